// Browser process detection, proved with real stand-in processes started under browser names.
#include "zt.h"
#include "import_swap.h"
#include "stand_ins.h"
#include "browser_list.h"

#include "browsers/browsers.h"
#include "browsers/browsers_internal.h"
#include "fs/memory.h"

#include <cwchar>

// Names the import slots that this module's calls to ProcessIdToSessionId go through, so
// ImportSwap can point them at a double and the code under test calls that double instead.
extern "C" BOOL(WINAPI* __imp_ProcessIdToSessionId)(DWORD, DWORD*);
// The same for OpenProcess; open_refused reaches the real function through a pointer copied from
// this slot before the swap.
extern "C" HANDLE(WINAPI* __imp_OpenProcess)(DWORD, BOOL, DWORD);

namespace {

using browser_list::find_entry;
using browser_list::ListHolder;

// Waits until OpenProcess no longer finds the id, i.e. the process object is gone.
bool wait_until_gone(DWORD pid) {
    // Gives up after 100 tries spaced 20 ms apart, about two seconds, and then returns false.
    for (int i = 0; i < 100; ++i) {
        // Opening with limited query rights still succeeds while any handle keeps the ended
        // process object alive, so success here means the id is still taken.
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) return true;
        CloseHandle(process);
        Sleep(20);
    }
    return false;
}

// Gives this process a real handle with SYNCHRONIZE and query rights, because list entries are
// closed by free_browser_list and waited on by count_running; the pseudo-handle from
// GetCurrentProcess is not an owned handle. Returns null if duplication fails.
HANDLE own_process_handle() {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &copy,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
        return nullptr;
    }
    return copy;
}

}  // namespace

// Expected values are browser indexes in table order, and -1 means no browser. Only the whole last
// path component counts, and only ASCII letters fold. So the Turkish dotless and dotted I, an
// umlaut and an invisible soft hyphen all fail to match.
ZT_TEST(browser_names_are_whole_file_names_in_any_letter_case) {
    struct Case { const wchar_t* path; int want; };
    static constexpr Case cases[] = {
        {L"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 0},
        {L"chrome.exe", 0},
        {L"C:\\x\\CHROME.EXE", 0},
        {L"C:\\x\\Chrome.Exe", 0},
        {L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", 1},
        {L"D:\\b\\Brave.exe", 2},
        {L"C:\\v\\vivaldi.exe", 3},
        {L"C:\\Users\\u\\AppData\\Local\\Programs\\Opera GX\\opera.exe", 4},
        {L"C:\\m\\FireFox.EXE", 5},
        {L"C:\\c\\chromium.exe", 6},
        {L"C:\\w\\waterfox.exe", 7},
        {L"C:\\l\\librewolf.exe", 8},
        {L"C:\\z\\ZEN.exe", 9},
        {L"C:\\f\\floorp.exe", 10},
        {L"C:\\p\\palemoon.exe", 11},
        {L"C:\\a\\arc.exe", 12},
        {L"C:\\x\\chrome.exe.bak", -1},
        {L"C:\\x\\xchrome.exe", -1},
        {L"C:\\x\\chrome", -1},
        {L"C:\\x\\chrome.ex", -1},
        {L"C:\\x\\chrome.exe ", -1},
        {L"C:\\chrome.exe\\launcher.exe", -1},
        {L"C:\\x\\msedgewebview2.exe", -1},
        {L"C:\\x\\opera_gx.exe", -1},
        {L"C:\\x\\", -1},
        {L"", -1},
        {L"C:\\m\\f\u0131refox.exe", -1},   // dotless i
        {L"C:\\m\\F\u0130REFOX.EXE", -1},   // dotted capital I
        {L"C:\\c\\chr\u00f6me.exe", -1},
        {L"C:\\c\\chr\u00adome.exe", -1},   // soft hyphen
    };
    // ZT_CHECK_EQ returns whether it passed, so the path is printed only for a failing case.
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(browser_index_of_image_path(c.path), c.want)) zt::print(L"  path: %ls\n", c.path);
    }
    // Index 4 covers both Opera and Opera GX under one display name.
    ZT_CHECK_EQ(browser_display_name(4), L"Opera / Opera GX");
    ZT_CHECK_EQ(browser_display_name(11), L"Pale Moon");
}

// These bits are scan slots, not 1 << browser index. Opera's single image sets two slots (0x10 and
// 0x20), and Firefox takes the next slot, 0x40. Browsers without scanned caches give 0 even though
// they are recognised by name.
ZT_TEST(mask_bits_follow_the_scan_slots_and_fold_ascii_letters_only) {
    struct Case { const wchar_t* name; uint32_t want; };
    static constexpr Case cases[] = {
        {L"chrome.exe", 0x01},
        {L"MSEDGE.EXE", 0x02},
        {L"Brave.exe", 0x04},
        {L"vivaldi.exe", 0x08},
        {L"opera.exe", 0x30},   // Opera and Opera GX share one process
        {L"OPERA.exe", 0x30},
        {L"FIREFOX.EXE", 0x40},
        {L"chromium.exe", 0},   // closed when running, but its caches are not scanned
        {L"zen.exe", 0},
        {L"chrome.exe.bak", 0},
        {L"chrome.ex", 0},
        {L"xchrome.exe", 0},
        {L"", 0},
        {L"f\u0131refox.exe", 0},   // dotless i: not an ASCII letter
        {L"F\u0130REFOX.EXE", 0},   // dotted capital I
        {L"vivald\u0130.exe", 0},
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(scan_browser_bits(c.name), c.want)) zt::print(L"  name: %ls\n", c.name);
    }
    // Seven scan slots, 0x01 through 0x40, make up the full mask.
    ZT_CHECK_EQ(ALL_SCAN_BROWSERS_MASK, 127u);
}

ZT_TEST(no_browser_running_gives_an_empty_list_and_no_error) {
    // Starts from a nonzero value so the check below proves that build_browser_list writes 0 on
    // success.
    uint32_t error = 99;
    ListHolder list(build_browser_list(&error));
    ZT_REQUIRE(list.get() != nullptr);
    ZT_CHECK_EQ(error, 0u);
    ZT_CHECK_EQ(list.get()->count, 0u);
    ZT_CHECK_EQ(list.get()->unchecked, 0u);
    ZT_CHECK_EQ(list.get()->last_error, 0u);
    ZT_CHECK_EQ(count_running(list.get()), 0u);
    ZT_CHECK_EQ(get_running_browser_mask(), 0u);

    BrowserSummary summary;
    // A fill pattern in every field proves that summarize_browser_list writes each of them, names
    // included, even for an empty list.
    memset(&summary, 0x55, sizeof(summary));
    ZT_CHECK_EQ(summarize_browser_list(list.get(), &summary, BROWSER_NAMES_CHARS), 0u);
    ZT_CHECK_EQ(summary.total, 0u);
    ZT_CHECK_EQ(summary.running, 0u);
    ZT_CHECK_EQ(summary.unchecked, 0u);
    ZT_CHECK_EQ(summary.last_error, 0u);
    ZT_CHECK_EQ(summary.names, L"");
}

ZT_TEST(running_mask_has_exactly_the_started_browsers_and_drops_them_when_they_end) {
    zt::StandIns children(L"C:\\ztest\\browsers\\mask");
    const int chrome = children.start_browser(L"chrome.exe");
    const int firefox = children.start_browser(L"FIREFOX.EXE");
    const int opera = children.start_browser(L"opera.exe");
    const int zen = children.start_browser(L"zen.exe");
    const int near1 = children.start_browser(L"chrome.exe.bak");
    const int near2 = children.start_browser(L"xchrome.exe");
    const int in_folder = children.start_browser(L"msedge.exe\\helper.exe");
    ZT_REQUIRE(chrome >= 0 && firefox >= 0 && opera >= 0 && zen >= 0 && near1 >= 0 && near2 >= 0 && in_folder >= 0);

    // 0x71 is Chrome 0x01 plus Opera's two slots 0x30 plus Firefox 0x40. Zen has no scan slot, and
    // the lookalike names and the folder named msedge.exe add nothing.
    ZT_CHECK_EQ(get_running_browser_mask(), 0x71u);
    children.end(chrome);
    // Each ending drops only its own slots: 0x71 minus 0x01 leaves 0x70, and removing Opera's 0x30
    // then leaves Firefox's 0x40.
    ZT_CHECK_EQ(get_running_browser_mask(), 0x70u);
    children.end(opera);
    ZT_CHECK_EQ(get_running_browser_mask(), 0x40u);
    children.end(firefox);
    ZT_CHECK_EQ(get_running_browser_mask(), 0u);
}

ZT_TEST(list_holds_each_browser_with_an_open_handle_and_the_summary_agrees) {
    zt::StandIns children(L"C:\\ztest\\browsers\\list");
    const int edge1 = children.start_browser(L"msedge.exe");
    const int edge2 = children.start_browser(L"msedge.exe");
    const int firefox = children.start_browser(L"FIREFOX.EXE");
    const int near1 = children.start_browser(L"chrome.exe.bak");
    const int near2 = children.start_browser(L"xchrome.exe");
    const int in_folder = children.start_browser(L"chrome.exe\\notes.exe");
    ZT_REQUIRE(edge1 >= 0 && edge2 >= 0 && firefox >= 0 && near1 >= 0 && near2 >= 0 && in_folder >= 0);

    uint32_t error = 99;
    ListHolder list(build_browser_list(&error));
    ZT_REQUIRE(list.get() != nullptr);
    ZT_CHECK_EQ(error, 0u);
    ZT_CHECK_EQ(list.get()->unchecked, 0u);
    // Two Edge processes and one Firefox; the lookalikes and the program inside a folder called
    // chrome.exe are not listed.
    ZT_REQUIRE_EQ(list.get()->count, 3u);

    struct Want { int child; uint32_t browser; };
    const Want wants[] = {{edge1, 1}, {edge2, 1}, {firefox, 5}};
    for (const Want& want : wants) {
        const zt::Child& child = children[want.child];
        const BrowserProcess* entry = find_entry(list.get(), child.pid);
        if (!ZT_CHECK(entry != nullptr)) continue;
        ZT_CHECK_EQ(entry->browser, want.browser);
        // WAIT_TIMEOUT shows the entry's handle has SYNCHRONIZE access and refers to a live
        // process.
        ZT_CHECK_EQ(WaitForSingleObject(entry->process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        ZT_CHECK_EQ(GetProcessId(entry->process), child.pid);
        FILETIME created{}, exited{}, kernel_time{}, user_time{};
        ZT_CHECK(GetProcessTimes(child.process, &created, &exited, &kernel_time, &user_time));
        // Matching creation times tie the entry to this exact process, not only to its id.
        ZT_CHECK_EQ(CompareFileTime(&created, &entry->created), 0L);
    }

    // Names follow the order of each browser's first entry in the list.
    const uint32_t first = list.get()->entries[0].browser;
    // Snapshot order is not fixed, so the expected text follows whichever browser was listed
    // first; duplicate Edge entries give one name.
    const wchar_t* want_names = first == 1 ? L"Edge, Firefox" : L"Firefox, Edge";
    BrowserSummary summary{};
    // The summary's return value has bit 1 << browser index for each running browser, here Edge
    // (1) and Firefox (5), unlike the scan-slot mask.
    ZT_CHECK_EQ(summarize_browser_list(list.get(), &summary, BROWSER_NAMES_CHARS), (1u << 1) | (1u << 5));
    ZT_CHECK_EQ(summary.total, 3u);
    ZT_CHECK_EQ(summary.running, 3u);
    ZT_CHECK_EQ(summary.running, count_running(list.get()));
    ZT_CHECK_EQ(summary.unchecked, 0u);
    ZT_CHECK_EQ(summary.names, want_names);

    children.end(firefox);
    // The list is not rebuilt, so total stays 3 and only the per-handle running test changes.
    ZT_CHECK_EQ(count_running(list.get()), 2u);
    ZT_CHECK_EQ(summarize_browser_list(list.get(), &summary, BROWSER_NAMES_CHARS), 1u << 1);
    ZT_CHECK_EQ(summary.total, 3u);
    ZT_CHECK_EQ(summary.running, 2u);
    ZT_CHECK_EQ(summary.names, L"Edge");

    children.end(edge1);
    children.end(edge2);
    ZT_CHECK_EQ(count_running(list.get()), 0u);
    ZT_CHECK_EQ(summarize_browser_list(list.get(), &summary, BROWSER_NAMES_CHARS), 0u);
    ZT_CHECK_EQ(summary.running, 0u);
    ZT_CHECK_EQ(summary.names, L"");
}

ZT_TEST(free_browser_list_closes_every_handle) {
    zt::StandIns children(L"C:\\ztest\\browsers\\free");
    ZT_REQUIRE(children.start_browser(L"chrome.exe") >= 0);
    ZT_REQUIRE(children.start_browser(L"Brave.exe") >= 0);
    ZT_REQUIRE(children.start_browser(L"arc.exe") >= 0);

    DWORD before = 0;
    ZT_REQUIRE(GetProcessHandleCount(GetCurrentProcess(), &before));
    uint32_t error = 0;
    BrowserProcessList* list = build_browser_list(&error);
    ZT_REQUIRE(list != nullptr);
    ZT_CHECK_EQ(list->count, 3u);
    HANDLE handles[3]{};
    for (uint32_t i = 0; i < list->count && i < 3; ++i) {
        handles[i] = list->entries[i].process;
        DWORD flags = 0;
        ZT_CHECK(GetHandleInformation(handles[i], &flags));
    }
    DWORD during = 0;
    ZT_CHECK(GetProcessHandleCount(GetCurrentProcess(), &during));

    free_browser_list(list);
    DWORD after = 0;
    ZT_CHECK(GetProcessHandleCount(GetCurrentProcess(), &after));
    // Wine 8 answers 0 for the handle count; on Windows the counts prove the release too.
    if (before != 0) {
        // The list's three handles are the only ones that build_browser_list leaves open, and
        // freeing the list returns the count to its start.
        ZT_CHECK_EQ(during, before + 3);
        ZT_CHECK_EQ(after, before);
    }
    for (HANDLE handle : handles) {
        DWORD flags = 0;
        SetLastError(0);
        // A closed handle fails GetHandleInformation with ERROR_INVALID_HANDLE, which shows
        // free_browser_list closed each one.
        ZT_CHECK(!GetHandleInformation(handle, &flags));
        ZT_CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // Freeing a null list must be accepted without effect.
    free_browser_list(nullptr);
}

ZT_TEST(a_process_that_ended_before_inspection_is_neither_listed_nor_unchecked) {
    zt::StandIns children(L"C:\\ztest\\browsers\\ended");
    // Still referenced by our handle: it can be opened, but it has ended.
    const int held = children.start_browser(L"chrome.exe", L"exit 0");
    // No handle left anywhere: its id no longer opens.
    const int gone = children.start_browser(L"msedge.exe", L"exit 0", false);
    ZT_REQUIRE(held >= 0 && gone >= 0);
    ZT_REQUIRE_EQ(WaitForSingleObject(children[held].process, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    ZT_REQUIRE_EQ(WaitForSingleObject(children[gone].process, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    const DWORD gone_pid = children[gone].pid;
    // Drops the harness's last handle so the process object can vanish, then confirms its id no
    // longer opens.
    children.forget(gone);
    ZT_CHECK(wait_until_gone(gone_pid));

    BrowserProcessList* raw = alloc_zeroed<BrowserProcessList>(1);
    ZT_REQUIRE(raw != nullptr);
    ListHolder list(raw);
    // Neither an ended process nor a vanished one is added, and neither raises the unchecked count
    // or records an error.
    add_browser_process(raw, children[held].pid, L"chrome.exe");
    add_browser_process(raw, gone_pid, L"msedge.exe");
    ZT_CHECK_EQ(raw->count, 0u);
    ZT_CHECK_EQ(raw->unchecked, 0u);
    ZT_CHECK_EQ(raw->last_error, 0u);

    // A vanished id answers ERROR_INVALID_PARAMETER, which is how the list tells it apart.
    SetLastError(0);
    ZT_CHECK_EQ(same_session(gone_pid), -1);
    ZT_CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The mask cannot prove whose a vanished process was, so it keeps its browser's caches.
    ZT_CHECK_EQ(is_user_process(gone_pid), -1);
    // With ownership unproved (-1), the mask still reports Edge's scan slot 0x02.
    ZT_CHECK_EQ(user_browser_bits(gone_pid, L"msedge.exe"), 0x02u);
}

ZT_TEST(a_process_whose_image_is_not_its_snapshot_name_is_unchecked) {
    zt::StandIns children(L"C:\\ztest\\browsers\\image");
    const int other = children.start_browser(L"notes.exe");
    const int chrome = children.start_browser(L"chrome.exe");
    const int firefox = children.start_browser(L"FireFox.Exe");
    ZT_REQUIRE(other >= 0 && chrome >= 0 && firefox >= 0);

    // Reads the image file of the process behind the handle and matches it as a browser name:
    // Chrome gives 0 and Firefox in mixed case gives 5.
    ZT_CHECK_EQ(image_browser_index(children[chrome].process), 0);
    ZT_CHECK_EQ(image_browser_index(children[firefox].process), 5);
    ZT_CHECK_EQ(image_browser_index(children[other].process), -1);
    // The test program's own image is not a browser name, so it gives -1.
    ZT_CHECK_EQ(image_browser_index(GetCurrentProcess()), -1);
    ScopedHandle no_query(OpenProcess(SYNCHRONIZE, FALSE, children[chrome].pid));
    ZT_REQUIRE(no_query.valid());
    // A handle without query rights cannot read the image, and that gives -1, not an error.
    ZT_CHECK_EQ(image_browser_index(no_query.get()), -1);

    BrowserProcessList* raw = alloc_zeroed<BrowserProcessList>(1);
    ZT_REQUIRE(raw != nullptr);
    ListHolder list(raw);
    // A snapshot name that is no browser is skipped before any image check, so unchecked stays 0.
    add_browser_process(raw, children[other].pid, L"notes.exe");
    ZT_CHECK_EQ(raw->count, 0u);
    ZT_CHECK_EQ(raw->unchecked, 0u);
    // A process listed as "chrome.exe" whose image file is notes.exe is not proved to be Chrome.
    add_browser_process(raw, children[other].pid, L"chrome.exe");
    ZT_CHECK_EQ(raw->count, 0u);
    ZT_CHECK_EQ(raw->unchecked, 1u);
    // Listed under another browser's name than its image: not proved either.
    add_browser_process(raw, children[chrome].pid, L"msedge.exe");
    ZT_CHECK_EQ(raw->count, 0u);
    ZT_CHECK_EQ(raw->unchecked, 2u);
    // The snapshot name and the image agree when case is ignored, so the entry is added and
    // unchecked does not grow.
    add_browser_process(raw, children[chrome].pid, L"CHROME.EXE");
    ZT_CHECK_EQ(raw->count, 1u);
    ZT_CHECK_EQ(raw->unchecked, 2u);
}

ZT_TEST(owner_and_session_checks) {
    zt::StandIns children(L"C:\\ztest\\browsers\\owner");
    const int chrome = children.start_browser(L"chrome.exe");
    ZT_REQUIRE(chrome >= 0);

    // Both helpers answer 1 for yes, 0 for no and -1 when the answer cannot be established.
    ZT_CHECK_EQ(same_session(GetCurrentProcessId()), 1);
    ZT_CHECK_EQ(same_session(children[chrome].pid), 1);
    ZT_CHECK_EQ(same_user(GetCurrentProcess()), 1);
    ZT_CHECK_EQ(same_user(children[chrome].process), 1);
    ZT_CHECK_EQ(is_user_process(GetCurrentProcessId()), 1);
    ZT_CHECK_EQ(is_user_process(children[chrome].pid), 1);

    // Not established: -1, with the failing call's error left for the caller.
    SetLastError(0);
    // A null handle and an event handle both fail the user check with ERROR_INVALID_HANDLE left
    // for the caller.
    ZT_CHECK_EQ(same_user(nullptr), -1);
    ZT_CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ScopedHandle not_a_process(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ZT_REQUIRE(not_a_process.valid());
    SetLastError(0);
    ZT_CHECK_EQ(same_user(not_a_process.get()), -1);
    ZT_CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // Windows refuses the token of a handle without query access (5); Wine 8 hands it out.
    ScopedHandle no_query(OpenProcess(SYNCHRONIZE, FALSE, children[chrome].pid));
    ZT_REQUIRE(no_query.valid());
    SetLastError(0);
    const int answer = same_user(no_query.get());
    const DWORD error = GetLastError();
    // Either outcome is accepted; the line printed after it records which one this platform gave.
    ZT_CHECK(answer == 1 || (answer == -1 && error == ERROR_ACCESS_DENIED));
    zt::print(L"  same_user without query access: %d, error %lu\n", answer, error);
}

namespace {

// Wine makes no second logon session: these doubles report one for a chosen process, and the
// refusal Windows gives another user who opens it.
DWORD g_elsewhere_pid = 0;
// Set per case so open_refused refuses only while a case asks for it.
bool g_open_refused = false;
// Copies of the real import slots, taken before any swap, so the doubles can forward every other
// process id.
BOOL(WINAPI* g_real_session_id)(DWORD, DWORD*) = nullptr;
HANDLE(WINAPI* g_real_open_process)(DWORD, BOOL, DWORD) = nullptr;

// Reports a different session for the chosen process only; all other ids go to the real function.
BOOL WINAPI session_elsewhere(DWORD pid, DWORD* session) {
    if (pid != g_elsewhere_pid) return g_real_session_id(pid, session);
    *session = 7;
    return TRUE;
}

// Imitates the access refusal another user's process gives, and only for the chosen id while the
// flag is set.
HANDLE WINAPI open_refused(DWORD access, BOOL inherit, DWORD pid) {
    if (pid != g_elsewhere_pid || !g_open_refused) return g_real_open_process(access, inherit, pid);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

}  // namespace

// A clean run over SSH, by a task that runs whether the user is logged on or not, or in a second
// remote session sees the user's browser in another session: it uses the same profile, so its
// caches are deferred as for one in this session. A process that the user cannot even open
// there belongs to another user.
ZT_TEST(the_users_browser_in_another_session_counts_as_running) {
    zt::StandIns children(L"C:\\ztest\\browsers\\session");
    const int chrome = children.start_browser(L"chrome.exe");
    ZT_REQUIRE(chrome >= 0);
    g_elsewhere_pid = children[chrome].pid;
    // These copies must be taken before the first ImportSwap, or the doubles would forward to
    // themselves.
    g_real_session_id = __imp_ProcessIdToSessionId;
    g_real_open_process = __imp_OpenProcess;
    struct Case {
        bool other_session;
        bool open_refused;
        int owner;        // is_user_process
        uint32_t mask;
    };
    // An open that succeeds in another session proves the same user. A refused open in another
    // session proves another user, whose browser is left out. A refused open in this session
    // proves nothing, so the process still counts as the user's.
    static constexpr Case CASES[] = {
        {false, false, 1,  0x01u},
        {true,  false, 1,  0x01u},   // the same user elsewhere
        {true,  true,  0,  0u},      // another user's, in their own session
        {false, true,  -1, 0x01u},   // unproved here: counted as the user's
    };
    for (const Case& c : CASES) {
        g_open_refused = c.open_refused;
        // The conditional makes both choices plain function pointers, so one ImportSwap type
        // covers both.
        auto* session_function = c.other_session ? session_elsewhere : g_real_session_id;
        // Both swaps live for one loop pass, so each case starts from the real import slots again.
        zt::ImportSwap<BOOL(WINAPI*)(DWORD, DWORD*)> session(&__imp_ProcessIdToSessionId, session_function);
        zt::ImportSwap<HANDLE(WINAPI*)(DWORD, BOOL, DWORD)> open(&__imp_OpenProcess, open_refused);
        ZT_CHECK_EQ(same_session(g_elsewhere_pid), c.other_session ? 0 : 1);
        bool good = ZT_CHECK_EQ(is_user_process(g_elsewhere_pid), c.owner);
        good = ZT_CHECK_EQ(get_running_browser_mask(), c.mask) && good;
        if (!good) zt::print(L"    other session %d, open refused %d\n", c.other_session, c.open_refused);
    }
    // Clears the shared flag so no later call through open_refused is refused.
    g_open_refused = false;
}

ZT_TEST(a_failed_wait_counts_as_running) {
    zt::StandIns children(L"C:\\ztest\\browsers\\wait");
    const int chrome = children.start_browser(L"chrome.exe");
    const int ended = children.start_browser(L"firefox.exe", L"exit 0");
    ZT_REQUIRE(chrome >= 0 && ended >= 0);
    ZT_REQUIRE_EQ(WaitForSingleObject(children[ended].process, 10000), static_cast<DWORD>(WAIT_OBJECT_0));

    BrowserProcessList* raw = alloc_zeroed<BrowserProcessList>(1);
    ZT_REQUIRE(raw != nullptr);
    ListHolder list(raw);
    // Without SYNCHRONIZE every wait on the handle fails.
    raw->entries[0] = {OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, children[chrome].pid),
                       children[chrome].pid, {}, 0};
    // The fields are handle, pid, creation time and browser index. This entry has an ended process
    // and a handle that can be waited on, so it counts as not running.
    raw->entries[1] = {OpenProcess(SYNCHRONIZE, FALSE, children[ended].pid), children[ended].pid, {}, 5};
    raw->count = 2;
    ZT_REQUIRE(raw->entries[0].process != nullptr && raw->entries[1].process != nullptr);
    // The first entry's handle lacks SYNCHRONIZE, so the wait fails instead of timing out;
    // count_running still counts it.
    ZT_CHECK_EQ(WaitForSingleObject(raw->entries[0].process, 0), static_cast<DWORD>(WAIT_FAILED));

    ZT_CHECK_EQ(count_running(raw), 1u);
    BrowserSummary summary{};
    // Only Chrome (index 0, bit 1 << 0) counts as running; the ended Firefox adds no bit and no
    // name.
    ZT_CHECK_EQ(summarize_browser_list(raw, &summary, BROWSER_NAMES_CHARS), 1u);
    ZT_CHECK_EQ(summary.total, 2u);
    ZT_CHECK_EQ(summary.running, 1u);
    ZT_CHECK_EQ(summary.names, L"Chrome");
}

ZT_TEST(summary_names_are_cut_cleanly_at_the_capacity) {
    ListHolder list(alloc_zeroed<BrowserProcessList>(1));
    ZT_REQUIRE(list.get() != nullptr);
    zt::StandIns children(L"C:\\ztest\\browsers\\names");
    const int ended = children.start_browser(L"chrome.exe", L"exit 0");
    ZT_REQUIRE(ended >= 0);
    ZT_REQUIRE_EQ(WaitForSingleObject(children[ended].process, 10000), static_cast<DWORD>(WAIT_OBJECT_0));

    // Chrome has ended; Edge twice, then Firefox and Opera run (this process stands for them).
    static constexpr uint32_t browsers[] = {0, 1, 1, 5, 4};
    BrowserProcessList* raw = list.get();
    for (uint32_t i = 0; i < ARRAYSIZE(browsers); ++i) {
        HANDLE handle = nullptr;
        if (i == 0) {
            // A duplicate with SYNCHRONIZE of the ended child's handle makes the Chrome entry
            // count as not running.
            DuplicateHandle(GetCurrentProcess(), children[ended].process, GetCurrentProcess(), &handle, SYNCHRONIZE,
                            FALSE, 0);
        } else {
            // Each running entry gets its own handle to this process, since freeing the list
            // closes every entry.
            handle = own_process_handle();
        }
        ZT_REQUIRE(handle != nullptr);
        raw->entries[i] = {handle, 0, {}, browsers[i]};
        raw->count = i + 1;
    }
    // Arbitrary values that the summary must copy through unchanged for every capacity.
    raw->unchecked = 7;
    raw->last_error = 234;

    struct Case { uint32_t capacity; const wchar_t* want; uint32_t mask; };
    // Capacity includes the terminator. The full text is 31 characters, so 32 fits it. With
    // capacity 17, 16 characters remain, ending at "O". With 16, only 15 remain, which cannot hold
    // ", " plus a letter after the 13 of "Edge, Firefox", so Opera is dropped along with its bit
    // 0x10. The mask carries only browsers whose name at least partly appears.
    static constexpr Case cases[] = {
        {512, L"Edge, Firefox, Opera / Opera GX", 0x32},
        {100000, L"Edge, Firefox, Opera / Opera GX", 0x32},   // never beyond the names field
        {32, L"Edge, Firefox, Opera / Opera GX", 0x32},       // exactly fits with its terminator
        {31, L"Edge, Firefox, Opera / Opera G", 0x32},
        {17, L"Edge, Firefox, O", 0x32},
        {16, L"Edge, Firefox", 0x22},                         // no room for ", " and a letter
        {15, L"Edge, Firefox", 0x22},
        {14, L"Edge, Firefox", 0x22},
        {13, L"Edge, Firefo", 0x22},
        {8, L"Edge, F", 0x22},
        {7, L"Edge", 0x02},
        {6, L"Edge", 0x02},
        {5, L"Edge", 0x02},
        {3, L"Ed", 0x02},
        {1, L"", 0},
    };
    for (const Case& c : cases) {
        BrowserSummary summary;
        memset(&summary, 0x55, sizeof(summary));
        ZT_CHECK_EQ(summarize_browser_list(raw, &summary, c.capacity), c.mask);
        ZT_CHECK_EQ(summary.names, c.want);
        ZT_CHECK_EQ(summary.total, 5u);
        ZT_CHECK_EQ(summary.running, 4u);
        ZT_CHECK_EQ(summary.unchecked, 7u);
        ZT_CHECK_EQ(summary.last_error, 234u);
    }

    // Capacity 0 leaves the names alone; no list clears the numbers and the names.
    BrowserSummary summary;
    memset(&summary, 0x55, sizeof(summary));
    // The numbers are still filled in, but with capacity 0 the names buffer is not touched.
    ZT_CHECK_EQ(summarize_browser_list(raw, &summary, 0), 0u);
    ZT_CHECK_EQ(summary.running, 4u);
    // The first character still holds the fill pattern, which proves nothing was written.
    ZT_CHECK_EQ(static_cast<unsigned>(summary.names[0]), 0x5555u);
    // A null list zeroes every count, empties the names and returns no bits.
    ZT_CHECK_EQ(summarize_browser_list(nullptr, &summary, 512), 0u);
    ZT_CHECK_EQ(summary.total, 0u);
    ZT_CHECK_EQ(summary.running, 0u);
    ZT_CHECK_EQ(summary.unchecked, 0u);
    ZT_CHECK_EQ(summary.last_error, 0u);
    ZT_CHECK_EQ(summary.names, L"");
    ZT_CHECK_EQ(count_running(nullptr), 0u);
}

ZT_TEST(stand_in_windows_close_on_wm_close_unless_stubborn) {
    zt::StandIns children(L"C:\\ztest\\browsers\\windows");
    // Started as a child with a window; the argument after the browser name sets how it behaves,
    // here ending on WM_CLOSE.
    const int polite = children.start_browser(L"chrome.exe", L"window");
    // This child ignores WM_CLOSE and keeps running.
    const int stubborn = children.start_browser(L"msedge.exe", L"stubborn");
    ZT_REQUIRE(polite >= 0 && stubborn >= 0);
    HWND polite_window = children.wait_window(polite);
    HWND stubborn_window = children.wait_window(stubborn);
    ZT_REQUIRE(polite_window != nullptr && stubborn_window != nullptr);

    uint32_t error = 0;
    ListHolder list(build_browser_list(&error));
    ZT_REQUIRE(list.get() != nullptr);
    // Window children are listed as browsers like any other.
    ZT_CHECK_EQ(list.get()->count, 2u);
    ZT_CHECK_EQ(list.get()->unchecked, 0u);

    ZT_CHECK(PostMessageW(polite_window, WM_CLOSE, 0, 0));
    ZT_CHECK(PostMessageW(stubborn_window, WM_CLOSE, 0, 0));
    ZT_CHECK_EQ(WaitForSingleObject(children[polite].process, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    // One second without exit is taken as proof that the stubborn child ignored WM_CLOSE.
    ZT_CHECK_EQ(WaitForSingleObject(children[stubborn].process, 1000), static_cast<DWORD>(WAIT_TIMEOUT));
    // The list built before the messages sees the polite child end through its open handle.
    ZT_CHECK_EQ(count_running(list.get()), 1u);
}
