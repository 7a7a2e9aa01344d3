// The uninstall page at work in this process, on real uninstall keys and real folders of the
// test prefix: the program list, the launch of registered uninstallers, leftover tracing with
// its evidence and exclusions, and the reviewed removal.
#include "zt.h"
#include "fixture.h"
#include "import_swap.h"
#include "window_fixture.h"
#include "uninstall_fixture.h"
#include "stand_ins.h"

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <cstdio>
#include <cwchar>

#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"
#include "tools/tools.h"
#include "tools/tools_internal.h"
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_internal.h"

using namespace uninstall_fixture;

namespace {

// Upper bound for every wait on a page job or a reread of the list. It is passed to each
// pump_until call, so a hung uninstaller or trace fails its check after 90 s instead of blocking
// the run.
constexpr DWORD JOB_TIMEOUT_MS = 90000;

// ---- The page ------------------------------------------------------------------------------

using zt::close_page;
using zt::control;
using zt::enabled;
using zt::send_command;
using Text = zt::Text<1400>;

// Copies a tools-page control's text into a fresh 1400-character Text and returns it by value.
// Callers can keep one reading and compare it after later reads change the control.
Text text_of(int id) {
    Text text{};
    zt::control_text(g_tools.page, id, text.value, ARRAYSIZE(text.value));
    return text;
}

// One shared copy of the log control's text. Each log_text call overwrites it, so a pointer from
// an earlier call shows only the newest text.
wchar_t g_log[LOG_COPY_CHARS];

const wchar_t* log_text() {
    // The buffer is emptied first, so a failed or empty GetWindowTextW yields "" rather than the
    // previous log.
    g_log[0] = 0;
    GetWindowTextW(control(IDC_TOOLS_LOG), g_log, static_cast<int>(ARRAYSIZE(g_log)));
    return g_log;
}

// True only when `line` occupies a whole log line: it must start the log or follow "\n", and be
// followed at once by "\r\n". For the log "ab\r\nabc\r\n", "ab" matches at offset 0. "bc" is found
// at offset 5, but the character before it is 'a', so it is rejected. A last line without CRLF
// never matches.
bool log_has_line(const wchar_t* line) {
    const wchar_t* log = log_text();
    const size_t n = wcslen(line);
    // The search resumes one character past each hit rather than past the whole match. A later,
    // properly bounded occurrence is still found after an earlier partial one.
    for (const wchar_t* at = log; (at = wcsstr(at, line)) != nullptr; ++at) {
        const bool starts = at == log || at[-1] == L'\n';
        // When at[n] is the terminator, the && stops before at[n + 1] is read, so the check never
        // runs past the end of the log.
        if (starts && at[n] == L'\r' && at[n + 1] == L'\n') return true;
    }
    return false;
}

// Counts CRLF pairs, which equals the number of lines when every line ends with CRLF. A trailing
// fragment without one is not counted.
int log_line_count() {
    int lines = 0;
    // at advances by 2 past each pair, so "\r\n\r\n" counts two lines, not three.
    for (const wchar_t* at = log_text(); (at = wcsstr(at, L"\r\n")) != nullptr; at += 2) ++lines;
    return lines;
}

// The page as a person meets it once its list is read.
bool open_page(wchar_t drive = L'C', int language = UI_ENGLISH) {
    // Opens the uninstall page on the main window the test provides and then waits until its
    // program list has been read. When opening returns 0, the && skips the wait and the result is
    // false.
    return open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_UNINSTALL, language, 96, drive) != 0 &&
           zt::wait_programs_read();
}

// The page counts as idle only when no job is recorded and no child process handle is held. A
// finished job whose child is still tracked is therefore not yet idle.
bool idle() {
    return g_tools.job == TOOL_JOB_NONE && g_tools.child.process == nullptr;
}

// Pumps the message loop until idle() holds, giving up after JOB_TIMEOUT_MS; the result says which
// happened.
bool wait_idle() {
    return zt::pump_until(idle, JOB_TIMEOUT_MS);
}

// Counts exact, case-sensitive matches of the display name over everything the page listed. The
// same name from two hives or two keys counts once for each entry.
int listed_count(const wchar_t* name) {
    int count = 0;
    for (uint32_t i = 0; i < g_uninstall.program_count; ++i)
        if (wcscmp(g_uninstall.programs[i].display_name, name) == 0) ++count;
    return count;
}

// First listed entry with this exact name in this hive, or nullptr when there is none. Tests use
// it to check where an entry was read from.
const ProgramEntry* listed(const wchar_t* name, HKEY hive) {
    for (uint32_t i = 0; i < g_uninstall.program_count; ++i) {
        const ProgramEntry& entry = g_uninstall.programs[i];
        if (wcscmp(entry.display_name, name) == 0 && entry.hive == hive) return &entry;
    }
    return nullptr;
}

// Picks the program in the list as a person would; false when it is not listed.
bool choose(const wchar_t* name) {
    // Selects the row through the list control itself, so the page reacts through its own
    // selection handling rather than through a direct write to its state.
    return zt::choose_program(name);
}

// ---- This process's imports, answering in place of a person or of Windows ------------------

using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using ShellExecuteFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
// The import slots through which this process calls MessageBoxW and ShellExecuteExW. The
// ImportSwap members below are given each slot together with the function that answers in its
// place for as long as the holder object lives.
extern "C" MessageBoxFunction __imp_MessageBoxW;
extern "C" ShellExecuteFunction __imp_ShellExecuteExW;

// What answer_box last saw: how many boxes were shown since the last reset, their owner, their
// style flags, and the caption and text, cut to the buffers.
struct BoxSeen {
    int shown;
    HWND owner;
    UINT type;
    wchar_t caption[64];
    wchar_t text[2048];
};
BoxSeen g_box;
// The button answer_box reports as pressed. It stays IDNO until an AnsweredBoxes sets another.
int g_box_answer = IDNO;

// Stands in for MessageBoxW: it records the call and returns the preset answer without showing
// anything. A null caption or text is recorded as "".
int WINAPI answer_box(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    g_box.shown += 1;
    g_box.owner = owner;
    g_box.type = type;
    // Copying at most size - 1 characters leaves the last slot untouched. Since g_box is zeroed
    // when boxes start being answered, a cut caption or text still ends in a terminator.
    wcsncpy(g_box.caption, caption ? caption : L"", ARRAYSIZE(g_box.caption) - 1);
    wcsncpy(g_box.text, text ? text : L"", ARRAYSIZE(g_box.text) - 1);
    return g_box_answer;
}

// Message boxes of this process are answered with `answer` and recorded in g_box.
struct AnsweredBoxes {
    // Member initializers run before the constructor body, so the swap is in place before g_box is
    // cleared and the answer is set. Nothing in between shows a box.
    explicit AnsweredBoxes(int answer) { g_box = {}; g_box_answer = answer; }
    zt::ImportSwap<MessageBoxFunction> swap{&__imp_MessageBoxW, answer_box};
};

// Record of the last ShellExecuteExW call: mask, owner, show state and the verb, file, parameters
// and directory. The directory buffer holds only 16 characters, enough for the "(none)" the checks
// expect.
struct LaunchSeen {
    int calls;
    DWORD mask;
    HWND owner;
    int show;
    wchar_t verb[16];
    wchar_t file[1100];
    wchar_t parameters[4200];
    wchar_t directory[16];
};
LaunchSeen g_launch;

// What Windows answers when the person cancels an elevation prompt.
BOOL WINAPI refuse_launch(SHELLEXECUTEINFOW* info) {
    // Each call is counted, so a check of 0 proves the page started nothing at all.
    g_launch.calls += 1;
    g_launch.mask = info->fMask;
    g_launch.owner = info->hwnd;
    g_launch.show = info->nShow;
    wcsncpy(g_launch.verb, info->lpVerb ? info->lpVerb : L"", ARRAYSIZE(g_launch.verb) - 1);
    wcsncpy(g_launch.file, info->lpFile ? info->lpFile : L"", ARRAYSIZE(g_launch.file) - 1);
    wcsncpy(g_launch.parameters, info->lpParameters ? info->lpParameters : L"", ARRAYSIZE(g_launch.parameters) - 1);
    // A null lpDirectory is recorded as "(none)", so a missing directory can be told from an empty
    // one.
    wcsncpy(g_launch.directory, info->lpDirectory ? info->lpDirectory : L"(none)", ARRAYSIZE(g_launch.directory) - 1);
    // Leaving no process handle and failing with ERROR_CANCELLED gives the page a failed start
    // with nothing to wait on. This is the state it must report as a cancelled uninstaller.
    info->hProcess = nullptr;
    SetLastError(ERROR_CANCELLED);
    return FALSE;
}

struct RefusedLaunches {
    // Clears the launch record, so counts and texts belong only to the scope of this object.
    RefusedLaunches() { g_launch = {}; }
    zt::ImportSwap<ShellExecuteFunction> swap{&__imp_ShellExecuteExW, refuse_launch};
};

// ---- Folders -------------------------------------------------------------------------------

// A program that is no longer registered, as the target of a trace.
ProgramEntry unregistered_target(const wchar_t* name, const wchar_t* publisher, const wchar_t* location,
                                 const wchar_t* icon) {
    // Builds a target that the page did not read from the registry: HKCU, 64-bit view, and a key
    // name unique to this process. That key exists only if a test writes it, as the reinstall case
    // below does.
    ProgramEntry entry{};
    entry.hive = HKEY_CURRENT_USER;
    entry.view = KEY_WOW64_64KEY;
    // The key name is "ZtGone-" followed by the process id, so two runs at once do not share it.
    _snwprintf(entry.key_name, ARRAYSIZE(entry.key_name), L"ZtGone-%lu", GetCurrentProcessId());
    // The zeroed entry and the size - 1 limits keep every copied text terminated, even when a
    // value is longer than its field.
    wcsncpy(entry.display_name, name, ARRAYSIZE(entry.display_name) - 1);
    wcsncpy(entry.publisher, publisher, ARRAYSIZE(entry.publisher) - 1);
    wcsncpy(entry.install_location, location, ARRAYSIZE(entry.install_location) - 1);
    wcsncpy(entry.display_icon, icon, ARRAYSIZE(entry.display_icon) - 1);
    return entry;
}

// Makes `entry` the target and presses Trace leftovers; true when the trace ran to its end.
bool trace(const ProgramEntry& entry) {
    // Sets the target directly, bypassing the list, and shows its name in the program field.
    // Enable states are then refreshed, so the Trace button reflects the new target before the
    // command is sent.
    g_uninstall.target = entry;
    SetWindowTextW(control(IDC_TOOLS_FOLDER), entry.display_name);
    update_tools_enable_states();
    send_command(IDC_TOOLS_TRACE);
    // The job is read right after send_command, so the trace must have started while the command
    // was handled. Otherwise no wait happens and the result is false.
    return g_tools.job == TOOL_JOB_TRACE_LEFTOVERS && wait_idle();
}

// Finds a traced root by its path, compared without regard to case; nullptr when the trace did not
// list it.
const LeftoverRoot* root_at(const wchar_t* path) {
    const LeftoverResults& results = g_uninstall.leftovers;
    for (uint32_t i = 0; i < results.root_count; ++i)
        if (_wcsicmp(results.roots[i].path, path) == 0) return &results.roots[i];
    return nullptr;
}

// Builds the exact log line for one root: "[TAG] path | evidence". For example,
// root_line(L"PREVIEW", L"C:\\A", L"InstallLocation") gives "[PREVIEW] C:\\A | InstallLocation".
Text root_line(const wchar_t* tag, const wchar_t* path, const wchar_t* evidence) {
    Text line{};
    _snwprintf(line.value, ARRAYSIZE(line.value), L"[%ls] %ls | %ls", tag, path, evidence);
    return line;
}

// Exact comparison with the status control's whole text.
bool status_is(const wchar_t* want) {
    return wcscmp(text_of(IDC_TOOLS_STATUS).value, want) == 0;
}

// Prefix comparison, for statuses that go on with sizes that vary from run to run.
bool status_starts_with(const wchar_t* want) {
    return wcsncmp(text_of(IDC_TOOLS_STATUS).value, want, wcslen(want)) == 0;
}

// Status and log texts the page must show word for word. The checks compare them exactly, so any
// change in wording fails here.
constexpr wchar_t STILL_REGISTERED[] =
    L"The application is still registered. Complete uninstall or restart Windows if requested. "
    L"Checking again for up to 10 minutes while this page stays open.";
constexpr wchar_t RECHECK_ENDED[] =
    L"Stopped checking after 10 minutes: the application is still registered. Press Trace leftovers once it is removed.";
constexpr wchar_t NOT_COMPLETE[] = L"The registered uninstall is not complete. Finish it, then select Trace leftovers.";
constexpr wchar_t REFUSED[] = L"The registered uninstall command is unsupported. Use Windows Apps settings.";
constexpr wchar_t NOTHING_REMOVABLE[] =
    L"No verified removable leftovers on this volume. Shared or uncertain roots are preserved.";
constexpr wchar_t CLOSING_NOTE[] =
    L"Shared or uncertain roots, potentially shared components and protected sign-in stores are excluded.";

}  // namespace

// ---- The list ------------------------------------------------------------------------------

ZT_TEST(the_list_reads_all_four_places_and_leaves_out_what_is_not_a_program) {
    // Registers programs in all four places the list reads: HKCU and HKLM, each in its 64-bit and
    // 32-bit views. It adds entries the list must leave out: a system component, no or an empty
    // uninstall command, an empty name, and the cleaner's own name.
    Registrations keys;
    const Value remove = text(L"UninstallString", L"\"C:\\ztest\\nowhere\\uninst.exe\" /S");
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtListAlpha", {text(L"DisplayName", L"Zt Alpha Tool"), remove}));
    ZT_REQUIRE(keys.add(HKCU_32, L"ZtListBeta", {text(L"DisplayName", L"Zt Beta Tool"), remove}));
    ZT_REQUIRE(keys.add(HKLM_64, L"ZtListGamma", {text(L"DisplayName", L"Zt Gamma Tool"), remove}));
    ZT_REQUIRE(keys.add(HKLM_32, L"ZtListDelta", {text(L"DisplayName", L"Zt Delta Tool"), remove}));
    // SystemComponent 1 hides an entry, while 0 leaves it listed like any other.
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtListHidden",
                        {text(L"DisplayName", L"Zt Hidden Tool"), remove, number(L"SystemComponent", 1)}));
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtListShown",
                        {text(L"DisplayName", L"Zt Shown Tool"), remove, number(L"SystemComponent", 0)}));
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtListNoCommand", {text(L"DisplayName", L"Zt No Command")}));
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtListEmptyCommand", {text(L"DisplayName", L"Zt Empty Command"),
                                                         text(L"UninstallString", L"")}));
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtListNoName", {text(L"DisplayName", L""), remove}));
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtListSelf", {text(L"DisplayName", L"zorvek Cleaner"), remove}));
    // One key name written in both views of HKLM must come out as one program, read from the
    // 64-bit view.
    for (const Place& place : {HKLM_64, HKLM_32})
        ZT_REQUIRE(keys.add(place, L"ZtListTwin", {text(L"DisplayName", L"Zt Twin Tool"), remove,
                                                   text(L"InstallLocation", L"C:\\Program Files\\Zt Twin")}));
    // The same key in HKCU and in HKLM is two programs, one for each hive.
    for (const Place& place : {HKCU_64, HKLM_64})
        ZT_REQUIRE(keys.add(place, L"ZtListBoth", {text(L"DisplayName", L"Zt Both Hives"), remove}));
    // A different key under the same display name in HKLM's 32-bit view is a program of its own.
    // Together with ZtListTwin, this is why "Zt Twin Tool" is counted twice.
    ZT_REQUIRE(keys.add(HKLM_32, L"ZtListTwinOther", {text(L"DisplayName", L"Zt Twin Tool"), remove,
                                                      text(L"InstallLocation", L"C:\\Program Files (x86)\\Zt Twin")}));
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtListIcon",
                        {text(L"DisplayName", L"Zt Icon Tool"), remove,
                         expandable(L"DisplayIcon", L"%SystemRoot%\\zt-icon.exe,0"),
                         expandable(L"InstallLocation", L"%ProgramFiles%\\Zt Icon Tool"),
                         text(L"Publisher", L"Zt Publisher")}));
    // Names of 420 and 419 characters. The list keeps the 419-character name and leaves out the
    // 420-character one, so its limit lies exactly between them.
    wchar_t long_name[430];
    wmemset(long_name, L'n', 420);
    long_name[420] = 0;
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtListLongName", {text(L"DisplayName", long_name), remove}));
    wchar_t longest_name[430];
    wmemset(longest_name, L'm', 419);
    longest_name[419] = 0;
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtListLongestName", {text(L"DisplayName", longest_name), remove}));

    ZT_REQUIRE(open_page());
    // The first group of names must each be listed exactly once; the second group must not be
    // listed at all.
    for (const wchar_t* name : {L"Zt Alpha Tool", L"Zt Beta Tool", L"Zt Gamma Tool", L"Zt Delta Tool",
                                L"Zt Shown Tool", L"Zt Icon Tool"}) {
        // On a failed check, the offending name is printed under the failure.
        if (!ZT_CHECK_EQ(listed_count(name), 1)) zt::print(L"    %ls\n", name);
    }
    ZT_CHECK_EQ(listed_count(longest_name), 1);
    for (const wchar_t* name : {L"Zt Hidden Tool", L"Zt No Command", L"Zt Empty Command", L"zorvek Cleaner",
                                static_cast<const wchar_t*>(long_name), L""}) {
        if (!ZT_CHECK_EQ(listed_count(name), 0)) zt::print(L"    %ls\n", name);
    }

    // Where each was found; the 32-bit view of HKLM is a place of its own.
    const ProgramEntry* delta = listed(L"Zt Delta Tool", HKEY_LOCAL_MACHINE);
    ZT_REQUIRE(delta != nullptr);
    ZT_CHECK_EQ(delta->view, static_cast<uint32_t>(KEY_WOW64_32KEY));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(delta->key_name), L"ZtListDelta");
    // HKCU\Software is one key in both views on Windows; the entry is found once either way.
    const ProgramEntry* beta = listed(L"Zt Beta Tool", HKEY_CURRENT_USER);
    ZT_REQUIRE(beta != nullptr);
    // Only printed, not checked: per the comment above, the HKCU entry is found once, whichever
    // view reports it.
    zt::print(L"    HKCU 32-bit entry found in view 0x%x\n", beta->view);

    // The same registration in both views of one hive is one program, read from the 64-bit
    // view; a different one under the same name, or the same in the other hive, is another.
    ZT_CHECK_EQ(listed_count(L"Zt Twin Tool"), 2);
    int twins_64 = 0;
    for (uint32_t i = 0; i < g_uninstall.program_count; ++i) {
        const ProgramEntry& e = g_uninstall.programs[i];
        // Matching the key name as well keeps ZtListTwinOther, which shares the display name, out
        // of this count.
        if (wcscmp(e.display_name, L"Zt Twin Tool") == 0 && wcscmp(e.key_name, L"ZtListTwin") == 0) {
            ZT_CHECK_EQ(e.view, static_cast<uint32_t>(KEY_WOW64_64KEY));
            ++twins_64;
        }
    }
    ZT_CHECK_EQ(twins_64, 1);
    ZT_CHECK_EQ(listed_count(L"Zt Both Hives"), 2);
    ZT_CHECK(listed(L"Zt Both Hives", HKEY_CURRENT_USER) != nullptr);
    ZT_CHECK(listed(L"Zt Both Hives", HKEY_LOCAL_MACHINE) != nullptr);

    // Expandable values arrive expanded.
    const ProgramEntry* icon = listed(L"Zt Icon Tool", HKEY_CURRENT_USER);
    ZT_REQUIRE(icon != nullptr);
    // The expected text comes from the test's own environment. Rejecting a remaining '%' stops two
    // unexpanded strings from comparing equal by accident.
    wchar_t expanded[1024];
    ZT_REQUIRE(ExpandEnvironmentStringsW(L"%SystemRoot%\\zt-icon.exe,0", expanded, ARRAYSIZE(expanded)) > 0);
    ZT_CHECK(wcschr(expanded, L'%') == nullptr);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(icon->display_icon), static_cast<const wchar_t*>(expanded));
    ZT_REQUIRE(ExpandEnvironmentStringsW(L"%ProgramFiles%\\Zt Icon Tool", expanded, ARRAYSIZE(expanded)) > 0);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(icon->install_location), static_cast<const wchar_t*>(expanded));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(icon->publisher), L"Zt Publisher");

    // The list shows every program once, by name in the user's order; programs other tests
    // removed since the last reading follow under their heading.
    const int heading = zt::program_row(L"Removed since last time");
    const int rows = heading >= 0 ? heading : zt::program_rows();
    ZT_CHECK_EQ(static_cast<uint32_t>(rows), g_uninstall.program_count);
    wchar_t before[430] = {};
    for (int row = 0; row < rows; ++row) {
        wchar_t shown[430] = {};
        zt::program_cell(row, 0, shown, ARRAYSIZE(shown));
        ZT_CHECK_EQ(listed_count(shown) > 0, true);
        // A case-insensitive comparison in the user's locale: each row must not sort after the row
        // below it, so the list runs in ascending order.
        if (row > 0) ZT_CHECK(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, before, -1, shown, -1) != CSTR_GREATER_THAN);
        wcscpy(before, shown);
    }

    // A refill clears the choice; the target stays until another program is chosen.
    ZT_REQUIRE(choose(L"Zt Alpha Tool"));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_FOLDER).value), L"Zt Alpha Tool");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_STATUS).value),
                L"Uninstall first. ZORVEK will automatically trace leftovers when the uninstaller completes.");
    ZT_CHECK(enabled(IDC_TOOLS_UNINSTALL) && enabled(IDC_TOOLS_TRACE));
    // A refill clears the row selection but keeps the target. Uninstall, which needs a chosen row,
    // goes grey while Trace stays available for the kept target.
    fill_program_list();
    ZT_REQUIRE(zt::wait_programs_read());
    ZT_CHECK_EQ(zt::chosen_row(), -1);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(g_uninstall.target.display_name), L"Zt Alpha Tool");
    ZT_CHECK(!enabled(IDC_TOOLS_UNINSTALL));
    ZT_CHECK(enabled(IDC_TOOLS_TRACE));
    close_page();
}

// ---- The registered uninstaller ------------------------------------------------------------

ZT_TEST(a_windows_installer_product_runs_msiexec_whatever_its_command_says) {
    // A product code used as the key name. With WindowsInstaller set to 1, the page must uninstall
    // through msiexec with this code, whatever UninstallString names.
    static constexpr wchar_t CODE[] = L"{5A1C0D3E-77B2-4F1A-9C3D-0123456789AB}";
    Registrations keys;
    ZT_REQUIRE(keys.add(HKCU_64, CODE, {text(L"DisplayName", L"Zt Installer Product"),
                                        text(L"UninstallString", L"\"C:\\ztest\\nowhere\\x.exe\" /S"),
                                        number(L"WindowsInstaller", 1)}));
    ZT_REQUIRE(open_page());
    ZT_REQUIRE(choose(L"Zt Installer Product"));
    {
        // Yes is answered to the question, and the launch is refused as a cancelled elevation
        // prompt would be.
        AnsweredBoxes boxes(IDYES);
        RefusedLaunches launches;
        send_command(IDC_TOOLS_UNINSTALL);
        ZT_CHECK_EQ(g_box.shown, 1);
        ZT_CHECK(g_box.owner == g_tools.page);
        // The exact flags the page passes to the box are pinned, as is its text with the program
        // name after a blank line.
        ZT_CHECK_EQ(g_box.type, static_cast<UINT>(0x124));
        ZT_CHECK_EQ(static_cast<const wchar_t*>(g_box.caption), L"ZORVEK CLEANER");
        ZT_CHECK_EQ(static_cast<const wchar_t*>(g_box.text),
                    L"Run the registered uninstaller for this application?\n\nZt Installer Product");
        ZT_REQUIRE_EQ(g_launch.calls, 1);
        wchar_t msiexec[MAX_PATH + 16];
        // Expected program: msiexec.exe in the system directory. n < MAX_PATH leaves room for the
        // 12-character suffix and its terminator inside the MAX_PATH + 16 buffer.
        const UINT n = GetSystemDirectoryW(msiexec, MAX_PATH);
        ZT_REQUIRE(n > 0 && n < MAX_PATH);
        wcscat(msiexec, L"\\msiexec.exe");
        ZT_CHECK_EQ(static_cast<const wchar_t*>(g_launch.file), static_cast<const wchar_t*>(msiexec));
        // Parameters are "/x" and the key name. The registered "/S" command is not used.
        ZT_CHECK_EQ(static_cast<const wchar_t*>(g_launch.parameters), L"/x {5A1C0D3E-77B2-4F1A-9C3D-0123456789AB}");
        ZT_CHECK_EQ(static_cast<const wchar_t*>(g_launch.verb), L"open");
        // The page passes no working directory.
        ZT_CHECK_EQ(static_cast<const wchar_t*>(g_launch.directory), L"(none)");
        ZT_CHECK_EQ(g_launch.mask, static_cast<DWORD>(0x540));
        ZT_CHECK_EQ(g_launch.show, SW_SHOWNORMAL);
        ZT_CHECK(g_launch.owner == g_tools.page);
    }
    // A refused elevation starts nothing, but the program is the target now.
    ZT_CHECK(idle());
    ZT_CHECK(status_is(L"The uninstaller could not start or was cancelled."));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(g_uninstall.target.key_name), CODE);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_FOLDER).value), L"Zt Installer Product");
    ZT_CHECK(enabled(IDC_TOOLS_UNINSTALL));

    // Without the Windows Installer mark the registered command is used, and this one names a
    // file that does not exist; nothing is asked and nothing is started.
    ZT_REQUIRE(write_entry(HKCU_64, CODE, {number(L"WindowsInstaller", 0)}));
    static const wchar_t* const refused_commands[] = {
        L"\"C:\\ztest\\nowhere\\x.exe\" /S",
        L"MsiExec.exe /X{5A1C0D3E-77B2-4F1A-9C3D-0123456789AB}",
        L"C:\\Windows\\System32\\msiexec.exe /X{5A1C0D3E-77B2-4F1A-9C3D-0123456789AB}",
        L"\\\\server\\share\\uninst.exe /S",
        L"cmd.exe /c del C:\\ztest",
    };
    for (const wchar_t* command : refused_commands) {
        ZT_REQUIRE(write_entry(HKCU_64, CODE, {text(L"UninstallString", command)}));
        // Clearing the status each round means REFUSED must be set again by this round's attempt.
        set_tools_status(L"");
        AnsweredBoxes boxes(IDYES);
        RefusedLaunches launches;
        // The program is chosen again after each rewrite of its command.
        ZT_REQUIRE(choose(L"Zt Installer Product"));
        send_command(IDC_TOOLS_UNINSTALL);
        // good collects every check of the round, so a failure prints the command that caused it.
        bool good = ZT_CHECK_EQ(g_box.shown, 0);
        good &= ZT_CHECK_EQ(g_launch.calls, 0);
        good &= ZT_CHECK(status_is(REFUSED));
        if (!good) zt::print(L"    command: %ls\n", command);
    }
    close_page();
}

ZT_TEST(the_registered_file_runs_with_exactly_its_registered_parameters) {
    // The uninstaller lives in a folder and under a file name that both contain spaces, so the
    // page must take the quoted file name whole.
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"uninstall run"));
    wchar_t uninstaller[zt::FIXTURE_PATH_CHARS];
    wchar_t record[zt::FIXTURE_PATH_CHARS];
    // place_standin puts a program at that path. When given "record" and a file, it writes its
    // command line to that file, which read_record reads back below.
    ZT_REQUIRE(zt::join(uninstaller, dir, L"Contoso Tools\\un install.exe") && place_standin(uninstaller));
    ZT_REQUIRE(zt::join(record, dir, L"command line.txt"));
    wchar_t command[3 * zt::FIXTURE_PATH_CHARS];
    // Registered command: a quoted file, then parameters containing a quoted path and a quoted
    // option value. The program must receive these parameters exactly as written after the file
    // name.
    _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" record \"%ls\" /S --mode=\"quiet\"", uninstaller, record);
    Registrations keys;
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtRunTool", {text(L"DisplayName", L"Zt Run Tool"), text(L"UninstallString", command)}));
    ZT_REQUIRE(open_page());
    ZT_REQUIRE(choose(L"Zt Run Tool"));

    {
        // Declining changes nothing.
        AnsweredBoxes boxes(IDNO);
        // Declining shows one box, starts no job, and leaves no record file behind.
        send_command(IDC_TOOLS_UNINSTALL);
        ZT_CHECK_EQ(g_box.shown, 1);
        ZT_CHECK(idle());
        ZT_CHECK(!exists(record));
    }
    {
        AnsweredBoxes boxes(IDYES);
        send_command(IDC_TOOLS_UNINSTALL);
    }
    // Yes starts the uninstaller job, and the status points the user to the vendor's window.
    ZT_CHECK_EQ(g_tools.job, static_cast<int32_t>(TOOL_JOB_UNINSTALLER));
    ZT_CHECK(status_is(L"Complete removal in the vendor's window."));
    // While it runs the page takes no other action, and neither the main window's page nor
    // language switch gets through.
    for (int id : {IDC_PROGRAM_LIST, IDC_PROGRAM_SEARCH, IDC_TOOLS_UNINSTALL, IDC_TOOLS_TRACE, IDC_TOOLS_REMOVE}) ZT_CHECK(!enabled(id));
    ZT_CHECK(!zt::language_button_enabled());
    ZT_CHECK(tools_page_busy());
    // Both a language switch and opening another page are turned down with 0, and the program list
    // control still exists, so this page stays in place.
    ZT_CHECK_EQ(set_tools_language(UI_ARABIC), 0);
    ZT_CHECK_EQ(open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_DOWNLOAD, UI_ENGLISH, 96, L'C'), 0);
    ZT_CHECK(control(IDC_PROGRAM_LIST) != nullptr);
    // After the uninstaller ends, the page reads its list again; both waits must finish before the
    // record is read.
    ZT_REQUIRE(wait_idle());
    ZT_REQUIRE(zt::wait_programs_read());

    wchar_t line[2048];
    ZT_REQUIRE(read_record(record, line, ARRAYSIZE(line)));
    wchar_t want[3 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(want, ARRAYSIZE(want), L"record \"%ls\" /S --mode=\"quiet\"", record);
    // arguments_of removes the program part of the recorded line. What remains must equal the
    // registered parameters character for character.
    ZT_CHECK_EQ(arguments_of(line), static_cast<const wchar_t*>(want));

    // It did not remove its registration: the page watches the key for a while.
    ZT_CHECK(status_is(STILL_REGISTERED));
    ZT_CHECK_EQ(g_uninstall.recheck_armed, 1);
    ZT_CHECK_EQ(g_uninstall.target_unregistered, 0);
    ZT_CHECK_EQ(zt::chosen_row(), -1);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(g_uninstall.target.display_name), L"Zt Run Tool");
    // Ten minutes of the page's 120 ms ticks, then it says it stopped; tracing stays at hand.
    g_uninstall.recheck_ticks = 4997;
    recheck_registration();
    recheck_registration();
    ZT_CHECK_EQ(g_uninstall.recheck_armed, 1);
    ZT_CHECK(status_is(STILL_REGISTERED));
    recheck_registration();
    ZT_CHECK_EQ(g_uninstall.recheck_armed, 0);
    ZT_CHECK(status_is(RECHECK_ENDED));
    ZT_CHECK(idle() && enabled(IDC_TOOLS_TRACE));

    // Choosing a program again stops a running watch.
    g_uninstall.recheck_armed = 1;
    ZT_REQUIRE(choose(L"Zt Run Tool"));
    ZT_CHECK_EQ(g_uninstall.recheck_armed, 0);
    close_page();
    // remove_tree deletes the fresh directory together with the uninstaller and the record file.
    remove_tree(dir);
}

// ---- The whole road ------------------------------------------------------------------------

ZT_TEST(uninstall_then_trace_then_remove_only_what_the_program_owned) {
    zt::StableDirectoryTimes stable;
    // find_bases fills the Program Files, local and roaming application data folders under which
    // the trees of this test are made.
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    Folders folders;
    const wchar_t* program = folders.add(path_in(b.program_files, L"Contoso Editor"));
    const wchar_t* local = folders.add(path_in(b.local, L"Contoso Editor"));
    // The publisher folder holds shared.txt next to the product's roaming folder. Only the product
    // folder below it may go; the publisher folder must stay.
    const wchar_t* publisher = folders.add(path_in(b.roaming, L"Contoso"));
    const Path roaming = path_in(b.roaming, L"Contoso\\Contoso Editor");
    Path uninstaller = path_in(program, L"uninst.exe");
    ZT_REQUIRE(place_standin(uninstaller.value));
    // Names ending in a backslash are folders. Cookies and plugins\helper.dll are files the trace
    // must skip and the removal must keep.
    ZT_REQUIRE(build_tree(local, {L"settings.json", L"cache\\", L"cache\\a.bin", L"cache\\b.bin", L"Cookies",
                                  L"plugins\\", L"plugins\\helper.dll"}));
    ZT_REQUIRE(build_tree(publisher, {L"shared.txt"}));
    ZT_REQUIRE(build_tree(roaming.value, {L"profile.dat", L"logs\\", L"logs\\1.log"}));

    wchar_t command[2 * zt::FIXTURE_PATH_CHARS];
    // Given "remove" and a hive, view and key, the placed uninstaller deletes its own
    // registration. With the key gone, the page traces on its own.
    _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" remove HKCU 64 ZtContosoEditor", uninstaller.value);
    wchar_t icon[2 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(icon, ARRAYSIZE(icon), L"%ls,0", uninstaller.value);
    Registrations keys;
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtContosoEditor",
                        {text(L"DisplayName", L"Contoso Editor"), text(L"UninstallString", command),
                         text(L"Publisher", L"Contoso"), text(L"InstallLocation", program),
                         text(L"DisplayIcon", icon)}));

    ZT_REQUIRE(open_page());
    ZT_REQUIRE(choose(L"Contoso Editor"));
    ZT_CHECK(!enabled(IDC_TOOLS_REMOVE));
    {
        AnsweredBoxes boxes(IDYES);
        send_command(IDC_TOOLS_UNINSTALL);
        ZT_CHECK_EQ(g_box.shown, 1);
    }
    ZT_REQUIRE(g_tools.job == TOOL_JOB_UNINSTALLER);
    // The uninstaller ends, its key is gone, and tracing follows by itself.
    ZT_REQUIRE(zt::pump_until([] { return idle() && g_uninstall.leftovers.first_tree != nullptr; }, JOB_TIMEOUT_MS));
    ZT_CHECK(!entry_exists(HKCU_64, L"ZtContosoEditor"));
    ZT_CHECK_EQ(listed_count(L"Contoso Editor"), 0);
    ZT_CHECK_EQ(g_uninstall.target_unregistered, 1);

    // Six files are the program's, its own uninstaller among them; Cookies and the module are
    // not anybody's to remove.
    const LeftoverResults& results = g_uninstall.leftovers;
    // Three roots: the install folder, the local folder and the roaming product folder. Six files:
    // settings.json, cache\a.bin, cache\b.bin, profile.dat, logs\1.log and uninst.exe. Cookies and
    // helper.dll are the two skipped items.
    ZT_CHECK_EQ(results.root_count, 3u);
    ZT_CHECK_EQ(results.files, 6ull);
    ZT_CHECK_EQ(results.folders, 6u);
    ZT_CHECK_EQ(results.skipped, 2u);
    ZT_CHECK(results.bytes >= 5ull * 8192);
    wchar_t preview[400];
    // The preview gives sizes in MB to two decimals, computed as bytes / 1048576. The expected
    // text is built from the trace's own byte count.
    _snwprintf(preview, ARRAYSIZE(preview),
               L"Preview: 6 files, 6 folders, %.2f MB, skipped: 2. Review the path before deleting.",
               static_cast<double>(results.bytes) / 1048576.0);
    ZT_CHECK(status_is(preview));

    // The log: the name, the preview, the name again, the evidence of every root, the files.
    const wchar_t* log = log_text();
    // The log opens with the program name and its CRLF, which is 16 characters.
    ZT_CHECK(wcsncmp(log, L"Contoso Editor\r\n", 16) == 0);
    ZT_CHECK(log_has_line(preview));
    ZT_CHECK(log_has_line(L"Automatically discovered roots and ownership evidence:"));
    ZT_CHECK(log_has_line(root_line(L"PREVIEW", program, L"InstallLocation").value));
    ZT_CHECK(log_has_line(root_line(L"PREVIEW", local, L"Exact product identifier in AppData").value));
    ZT_CHECK(log_has_line(
        root_line(L"PREVIEW", roaming.value, L"Exact publisher / product identifier in AppData").value));
    for (const wchar_t* file : {L"settings.json", L"cache\\a.bin", L"cache\\b.bin"})
        ZT_CHECK(log_has_line(path_in(local, file).value));
    for (const wchar_t* file : {L"profile.dat", L"logs\\1.log"}) ZT_CHECK(log_has_line(path_in(roaming.value, file).value));
    ZT_CHECK(log_has_line(uninstaller.value));
    // Skipped files must not appear anywhere in the log, not just on lines of their own.
    ZT_CHECK(!wcsstr(log, L"Cookies"));
    ZT_CHECK(!wcsstr(log, L"helper.dll"));
    ZT_CHECK(log_has_line(CLOSING_NOTE));
    // 14 lines: the name, the preview, the name again, the evidence heading, three root lines, six
    // file lines and the closing note.
    ZT_CHECK_EQ(log_line_count(), 1 + 1 + 1 + 1 + 3 + 6 + 1);

    // Declining the removal keeps the preview.
    ZT_REQUIRE(enabled(IDC_TOOLS_REMOVE));
    {
        AnsweredBoxes boxes(IDNO);
        send_command(IDC_TOOLS_REMOVE);
        ZT_CHECK_EQ(g_box.shown, 1);
        // The removal question uses flags that differ from the uninstall question; both values are
        // pinned.
        ZT_CHECK_EQ(g_box.type, static_cast<UINT>(0x134));
        ZT_CHECK_EQ(static_cast<const wchar_t*>(g_box.caption), L"ZORVEK CLEANER");
        // Every ticked root by name, then their totals.
        wchar_t size[SIZE_TEXT_CHARS];
        // format_size gives the same size text the page puts in its question, so the expected text
        // matches it exactly.
        format_size(size, results.bytes);
        wchar_t want[2048];
        // The question lists the program name, each ticked root on its own line, then the file and
        // folder totals with the size.
        _snwprintf(want, ARRAYSIZE(want),
                   L"Move the ticked leftovers to recovery? They may include settings or local data. They are kept for 30 days; "
                   L"Restore puts them back.\n\n"
                   L"Contoso Editor\n\n%ls\n%ls\n%ls\n\n6 files, 6 folders, %ls",
                   program, local, roaming.value, size);
        ZT_CHECK_EQ(static_cast<const wchar_t*>(g_box.text), static_cast<const wchar_t*>(want));
    }
    // After No, the preview, its tree and the Remove button all remain.
    ZT_CHECK(idle() && results.first_tree != nullptr && enabled(IDC_TOOLS_REMOVE));
    {
        AnsweredBoxes boxes(IDYES);
        send_command(IDC_TOOLS_REMOVE);
    }
    ZT_CHECK_EQ(g_tools.job, static_cast<int32_t>(TOOL_JOB_REMOVE_LEFTOVERS));
    ZT_REQUIRE(wait_idle());

    // Only the owned files and the folders they emptied are gone.
    ZT_CHECK(status_is(L"Moved 6 files to recovery and removed 4 empty folders. They are kept for 30 days; Restore puts them back. "
                     L"Protected, busy or changed items are kept."));
    ZT_CHECK(log_has_line(L"Moved 6 files to recovery and removed 4 empty folders. They are kept for 30 days; Restore puts them back. "
                     L"Protected, busy or changed items are kept."));
    for (const wchar_t* gone : {L"settings.json", L"cache"}) ZT_CHECK(!exists_in(local, gone));
    for (const wchar_t* kept : {L"Cookies", L"plugins\\helper.dll"}) ZT_CHECK(exists_in(local, kept));
    ZT_CHECK(!exists(roaming.value));
    // The publisher's shared.txt survives, so the publisher folder above the removed product
    // folder survives with it.
    ZT_CHECK(exists_in(publisher, L"shared.txt"));
    ZT_CHECK(!exists(program));
    // A finished removal clears the results, so Remove goes grey until the next trace.
    ZT_CHECK(results.first_tree == nullptr && results.root_count == 0);
    ZT_CHECK(!enabled(IDC_TOOLS_REMOVE));
    close_page();
}

// Installers that hand off to a copy of themselves can take minutes: the key goes 150 s of the
// page's ticks after the first process ended, and the trace still starts by itself. The ticks
// are sent here rather than waited for; the second process removes the key when told to.
ZT_TEST(an_uninstaller_that_hands_off_is_traced_when_its_key_goes_minutes_later) {
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    Folders folders;
    const wchar_t* program = folders.add(path_in(b.program_files, L"Zt Handoff Tool"));
    const wchar_t* local = folders.add(path_in(b.local, L"Zt Handoff Tool"));
    Path uninstaller = path_in(program, L"unins000.exe");
    ZT_REQUIRE(place_standin(uninstaller.value));
    ZT_REQUIRE(build_tree(local, {L"state.bin"}));
    wchar_t event_name[64];
    // A name with the process id, so concurrent runs do not share the event.
    _snwprintf(event_name, ARRAYSIZE(event_name), L"ZtHandoffMayFinish-%lu", GetCurrentProcessId());
    // A manual-reset event created unset. The second uninstaller process waits for it before
    // removing the key.
    ScopedHandle may_finish(CreateEventW(nullptr, TRUE, FALSE, event_name));
    ZT_REQUIRE(may_finish.get() != nullptr);
    wchar_t command[2 * zt::FIXTURE_PATH_CHARS];
    // In handoff mode, the placed uninstaller is given the event name and the key to delete once
    // the event is set.
    _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" handoff %ls HKCU 64 ZtHandoffTool", uninstaller.value, event_name);
    Registrations keys;
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtHandoffTool", {text(L"DisplayName", L"Zt Handoff Tool"),
                                                    text(L"UninstallString", command),
                                                    text(L"InstallLocation", program)}));
    ZT_REQUIRE(open_page());
    ZT_REQUIRE(choose(L"Zt Handoff Tool"));
    {
        AnsweredBoxes boxes(IDYES);
        send_command(IDC_TOOLS_UNINSTALL);
    }
    ZT_REQUIRE(g_tools.job == TOOL_JOB_UNINSTALLER);
    // The first process has ended and the page is watching the key, which is still registered.
    ZT_REQUIRE(zt::pump_until([] { return idle() && g_uninstall.recheck_armed != 0; }, JOB_TIMEOUT_MS));
    ZT_CHECK(status_is(STILL_REGISTERED));
    // 150 s of timer ticks; at the page's 120 ms per tick, that is 1250 WM_TIMER messages.
    constexpr int TICKS_IN_150_SECONDS = 150 * 1000 / TOOLS_TIMER_MS;
    // Sending WM_TIMER with the page's timer id runs the registration check right away, so minutes
    // pass in a moment.
    for (int tick = 0; tick < TICKS_IN_150_SECONDS; ++tick) SendMessageW(g_tools.page, WM_TIMER, TOOLS_TIMER_ID, 0);
    // The key is still present, because the event has not been set. The watch continues, and Trace
    // stays available meanwhile.
    ZT_REQUIRE(entry_exists(HKCU_64, L"ZtHandoffTool"));
    ZT_CHECK_EQ(g_uninstall.recheck_armed, 1);
    ZT_CHECK(status_is(STILL_REGISTERED));
    ZT_CHECK(idle() && enabled(IDC_TOOLS_TRACE));

    // Setting the event lets the second process delete the key. The next check finds it gone,
    // stops watching and traces without being asked.
    SetEvent(may_finish.get());
    ZT_REQUIRE(zt::pump_until([] { return idle() && g_uninstall.leftovers.first_tree != nullptr; }, JOB_TIMEOUT_MS));
    ZT_CHECK_EQ(g_uninstall.recheck_armed, 0);
    ZT_CHECK_EQ(g_uninstall.target_unregistered, 1);
    // Two files (unins000.exe and state.bin) in two folders: the install folder and the local
    // folder.
    ZT_CHECK(status_starts_with(L"Preview: 2 files, 2 folders,"));
    ZT_CHECK(log_has_line(root_line(L"PREVIEW", local, L"Exact product identifier in AppData").value));
    ZT_CHECK(log_has_line(path_in(local, L"state.bin").value));
    ZT_CHECK(enabled(IDC_TOOLS_REMOVE));
    close_page();
}

// ---- What is never removed -----------------------------------------------------------------

ZT_TEST(shared_generic_foreign_and_linked_folders_are_never_removed) {
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    Folders folders;
    // NOT_LISTED: the trace must not list the folder at all. EXCLUDED: it lists the folder but
    // keeps it out of removal.
    enum Outcome { NOT_LISTED, EXCLUDED };
    struct Case {
        const wchar_t* why;
        const wchar_t* base;
        const wchar_t* folder;       // made under base, holding one file
        const wchar_t* name;
        const wchar_t* publisher;
        const wchar_t* other_name;   // another registered program, or null
        int other_claims;            // 0 by name, 1 by install location, 2 by icon file
        wchar_t drive;
        Outcome outcome;
    };
    // Each case makes one folder holding kept.txt and traces a target whose install location is
    // that folder. Some cases add another registered program that claims the folder by name, by
    // install location or by an icon inside it.
    const Case cases[] = {
        {L"named after the publisher",         b.local,         L"Contoso",           L"Contoso Viewer 2", L"Contoso",        nullptr, 0, L'C', EXCLUDED},
        {L"the publisher's first word",        b.local,         L"Contoso",           L"Contoso Viewer 2", L"Contoso, Inc.",  nullptr, 0, L'C', EXCLUDED},
        {L"another program's install folder",  b.local,         L"Zt Shared Thing",   L"Zt Shared Thing",  L"Fabrikam",       L"Zt Other Suite", 1, L'C', EXCLUDED},
        {L"another program's icon inside",     b.roaming,       L"Zt Icon Holder",    L"Zt Icon Holder",   L"Fabrikam",       L"Zt Other Viewer", 2, L'C', EXCLUDED},
        {L"another program of that name",      b.local,         L"Zt Widget Pro",     L"Zt Widget Pro 2",  L"Fabrikam",       L"Zt Widget Pro 3", 0, L'C', EXCLUDED},
        {L"under Common Files",                b.program_files, L"Common Files\\Zt Common Tool", L"Zt Common Tool", L"Fabrikam", nullptr, 0, L'C', EXCLUDED},
        {L"under Microsoft",                   b.roaming,       L"Microsoft\\Zt Ms Tool", L"Zt Ms Tool", L"Fabrikam",       nullptr, 0, L'C', EXCLUDED},
        {L"on another drive",                  b.local,         L"Zt Drive Tool",     L"Zt Drive Tool",    L"Fabrikam",       nullptr, 0, L'D', NOT_LISTED},
        {L"a generic name: Setup",             b.local,         L"Setup",             L"Setup",            L"Fabrikam",       nullptr, 0, L'C', NOT_LISTED},
        {L"a generic name: data",              b.local,         L"data",              L"Data 2",           L"Fabrikam",       nullptr, 0, L'C', NOT_LISTED},
        {L"two letters",                       b.local,         L"ZT",                L"ZT 2",             L"Fabrikam",       nullptr, 0, L'C', NOT_LISTED},
    };
    // One page serves every case; each trace replaces the previous results.
    ZT_REQUIRE(open_page());
    for (const Case& c : cases) {
        const Path folder = path_in(c.base, c.folder);
        folders.add(folder);
        ZT_REQUIRE(build_tree(folder.value, {L"kept.txt"}));
        Registrations keys;
        if (c.other_name) {
            wchar_t claim[zt::FIXTURE_PATH_CHARS + 16];
            // For an icon claim, the text points to bin\other.exe,0 inside the folder; otherwise
            // it is the folder itself. The value is passed only when the case claims that way, and
            // null otherwise.
            _snwprintf(claim, ARRAYSIZE(claim), c.other_claims == 2 ? L"%ls\\bin\\other.exe,0" : L"%ls", folder.value);
            ZT_REQUIRE(keys.add(HKLM_32, L"ZtOtherProgram",
                                {text(L"DisplayName", c.other_name), text(L"UninstallString", L"C:\\x\\u.exe"),
                                 text(L"InstallLocation", c.other_claims == 1 ? claim : nullptr),
                                 text(L"DisplayIcon", c.other_claims == 2 ? claim : nullptr)}));
        }
        // The page traces only the volume of this drive letter, so the D case, with its folder on
        // C, must not list it. The letter is set back to C after the loop.
        g_tools.drive_letter = c.drive;
        const ProgramEntry target = unregistered_target(c.name, c.publisher, folder.value, L"");
        bool good = ZT_CHECK(trace(target));
        const LeftoverRoot* root = root_at(folder.value);
        if (c.outcome == NOT_LISTED) {
            good &= ZT_CHECK(root == nullptr);
        } else {
            // An excluded root has no file tree, and the log still names its path.
            good &= ZT_CHECK(root != nullptr && root->excluded == 1 && root->tree == nullptr);
            good &= ZT_CHECK(log_has_line(folder.value));
        }
        // In every case nothing becomes removable: no tree, the nothing-removable status, and a
        // disabled Remove button.
        good &= ZT_CHECK(g_uninstall.leftovers.first_tree == nullptr);
        good &= ZT_CHECK(status_is(NOTHING_REMOVABLE));
        good &= ZT_CHECK(!enabled(IDC_TOOLS_REMOVE));
        // Even a removal forced past the button takes nothing.
        start_leftover_job(TOOL_JOB_REMOVE_LEFTOVERS);
        good &= ZT_CHECK(wait_idle());
        good &= ZT_CHECK(exists_in(folder.value, L"kept.txt"));
        // Any failed check of the case prints its description.
        if (!good) zt::print(L"    case: %ls\n", c.why);
    }
    g_tools.drive_letter = L'C';

    // A folder reached through a link and a folder that does not exist are not candidates.
    const ProgramEntry linked = unregistered_target(L"Zt Linked Tool", L"Fabrikam", L"C:\\ztest\\unix-links\\dir-link", L"");
    ZT_CHECK(trace(linked));
    ZT_CHECK_EQ(g_uninstall.leftovers.root_count, 0u);
    const ProgramEntry missing = unregistered_target(L"Zt Missing Tool", L"Fabrikam", L"C:\\Program Files\\Zt Missing Tool", L"");
    ZT_CHECK(trace(missing));
    ZT_CHECK_EQ(g_uninstall.leftovers.root_count, 0u);
    close_page();
}

// Two roots, one of them shared: only the other is previewed with its files and removed; a
// program installed again between the preview and the removal stops the removal.
ZT_TEST(the_preview_tags_each_root_and_the_removal_checks_again) {
    // Two product folders share the name "Zt Studio" in local and roaming data. Another program's
    // quoted icon points into the roaming one, so only the local one may be previewed and removed.
    zt::StableDirectoryTimes stable;
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    Folders folders;
    const wchar_t* program = folders.add(path_in(b.program_files, L"Zt Studio"));
    const wchar_t* local = folders.add(path_in(b.local, L"Zt Studio"));
    const wchar_t* shared = folders.add(path_in(b.roaming, L"Zt Studio"));
    ZT_REQUIRE(build_tree(program, {L"readme.txt"}));
    ZT_REQUIRE(build_tree(shared, {L"common.dat"}));
    ZT_REQUIRE(build_tree(local, {L"many\\"}));
    // 300 files, named file000.txt to file299.txt, more than the preview lists.
    for (int i = 0; i < 300; ++i) {
        wchar_t name[64];
        _snwprintf(name, ARRAYSIZE(name), L"many\\file%03d.txt", i);
        ZT_REQUIRE(build_tree(local, {name}));
    }
    Registrations keys;
    wchar_t other_icon[zt::FIXTURE_PATH_CHARS + 16];
    // The icon path is quoted, with no index, pointing to viewer.exe in the shared folder.
    _snwprintf(other_icon, ARRAYSIZE(other_icon), L"\"%ls\\viewer.exe\"", shared);
    ZT_REQUIRE(keys.add(HKCU_32, L"ZtStudioViewer", {text(L"DisplayName", L"Zt Viewer"),
                                                     text(L"UninstallString", L"C:\\x\\u.exe"),
                                                     text(L"DisplayIcon", other_icon)}));
    ZT_REQUIRE(open_page());
    // The target has no install location and no icon. Its folders are found by its name alone,
    // from "Zt Studio 5 (x64)" down to the "Zt Studio" folders in application data.
    const ProgramEntry target = unregistered_target(L"Zt Studio 5 (x64)", L"Fabrikam", L"", L"");
    ZT_REQUIRE(trace(target));
    const LeftoverRoot* kept = root_at(shared);
    const LeftoverRoot* owned = root_at(local);
    ZT_REQUIRE(kept != nullptr && owned != nullptr);
    ZT_CHECK(kept->excluded == 1 && owned->excluded == 0 && owned->tree != nullptr);
    // The Program Files folder is not a root: it is neither registered nor in application data.
    ZT_CHECK(root_at(program) == nullptr);   // neither registered nor named in application data
    ZT_CHECK_EQ(g_uninstall.leftovers.files, 300ull);
    ZT_CHECK_EQ(g_uninstall.leftovers.skipped, 1u);
    // The shared root is logged under the excluded tag with the same evidence as the previewed
    // one, and its common.dat is never listed.
    ZT_CHECK(log_has_line(root_line(L"EXCLUDED / SHARED OR UNCERTAIN", shared, L"Exact product identifier in AppData").value));
    ZT_CHECK(log_has_line(root_line(L"PREVIEW", local, L"Exact product identifier in AppData").value));
    // Exactly 100 of the 300 files are listed, all under the previewed root.
    int file_lines = 0;
    // Counts every "\many\file" in the log. Exactly 100 of the 300 files are printed, though all
    // 300 are counted.
    for (const wchar_t* at = log_text(); (at = wcsstr(at, L"\\many\\file")) != nullptr; ++at) ++file_lines;
    ZT_CHECK_EQ(file_lines, 100);
    ZT_CHECK(!wcsstr(log_text(), L"common.dat"));
    ZT_CHECK(enabled(IDC_TOOLS_REMOVE));

    // Installed again: the removal does not start and nothing goes.
    ZT_REQUIRE(keys.add(HKCU_64, target.key_name, {text(L"DisplayName", L"Zt Studio 5 (x64)"),
                                                   text(L"UninstallString", L"C:\\x\\u.exe")}));
    {
        AnsweredBoxes boxes(IDYES);
        send_command(IDC_TOOLS_REMOVE);
        ZT_CHECK_EQ(g_box.shown, 1);
    }
    ZT_CHECK(idle());
    ZT_CHECK(status_is(NOT_COMPLETE));
    ZT_CHECK(exists_in(local, L"many\\file000.txt"));
    // The worker itself checks again too, in case the key comes back after the start.
    remove_leftovers();
    ZT_CHECK_EQ(g_uninstall.leftovers.files, 0ull);
    ZT_CHECK(exists_in(local, L"many\\file299.txt"));

    // Gone again: the reviewed root is removed, the shared one stays.
    delete_entry(HKCU_64, target.key_name);
    ZT_REQUIRE(trace(target));
    {
        AnsweredBoxes boxes(IDYES);
        send_command(IDC_TOOLS_REMOVE);
    }
    ZT_REQUIRE(wait_idle());
    // Two empty folders go: many and the local folder itself; the shared roaming folder keeps
    // common.dat.
    ZT_CHECK(status_is(L"Moved 300 files to recovery and removed 2 empty folders. They are kept for 30 days; Restore puts them back. "
                     L"Protected, busy or changed items are kept."));
    ZT_CHECK(!exists(local));
    ZT_CHECK(exists_in(shared, L"common.dat"));
    close_page();
}

// ---- What other programs on the machine claim ------------------------------------------------

namespace {

constexpr wchar_t SERVICES_KEY[] = L"SYSTEM\\CurrentControlSet\\Services";
constexpr wchar_t APP_PATHS_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
constexpr wchar_t SHARED_DLLS_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// Registry values a test wrote, taken away when its scope ends: the key too when the test made
// it, otherwise only the value.
class RegistryWrites {
public:
    RegistryWrites() = default;
    RegistryWrites(const RegistryWrites&) = delete;
    RegistryWrites& operator=(const RegistryWrites&) = delete;
    ~RegistryWrites() {
        for (int i = count_ - 1; i >= 0; --i) {
            const Write& w = writes_[i];
            if (w.created) {
                // The key is deleted for the view it was written in; the loop then moves on to the
                // earlier writes.
                RegDeleteKeyExW(w.hive, w.key, w.view, 0);
                continue;
            }
            HKEY key = nullptr;
            // A key that cannot be opened any more has nothing left to undo.
            if (RegOpenKeyExW(w.hive, w.key, 0, KEY_SET_VALUE | w.view, &key) != ERROR_SUCCESS) continue;
            // An empty recorded name stands for the key's default value, which RegDeleteValueW
            // takes as nullptr.
            RegDeleteValueW(key, w.name[0] ? w.name : nullptr);
            RegCloseKey(key);
        }
    }
    bool put(HKEY hive, REGSAM view, const wchar_t* key_path, const wchar_t* name, DWORD type, const void* data,
             DWORD bytes) {
        // Past 16 writes, put returns false without touching the registry, so the call's
        // ZT_REQUIRE fails instead of leaving a write that would not be undone.
        if (count_ >= 16) return false;
        Write& w = writes_[count_];
        w = Write{hive, view, {}, {}, false};
        // The entry is zeroed first and the texts are printed into size - 1 characters, so a cut
        // key path or name still ends in a terminator.
        _snwprintf(w.key, ARRAYSIZE(w.key) - 1, L"%ls", key_path);
        _snwprintf(w.name, ARRAYSIZE(w.name) - 1, L"%ls", name ? name : L"");
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(hive, key_path, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, &disposition) !=
            ERROR_SUCCESS)
            return false;
        // When an earlier write of this scope already touched the key, only that earlier write,
        // undone last, deletes the key. Later writes only delete their values.
        for (int i = 0; i < count_; ++i)
            if (writes_[i].hive == hive && writes_[i].view == view && _wcsicmp(writes_[i].key, key_path) == 0)
                disposition = REG_OPENED_EXISTING_KEY;   // undone with the earlier write
        w.created = disposition == REG_CREATED_NEW_KEY;
        // The write is counted before the value is set, so it is undone even when RegSetValueExW
        // fails.
        ++count_;
        const bool ok = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
        RegCloseKey(key);
        return ok;
    }
    // A list of texts (REG_MULTI_SZ) is given with "|" between its texts.
    bool put_text(HKEY hive, REGSAM view, const wchar_t* key_path, const wchar_t* name, DWORD type, const wchar_t* text) {
        // For a single text, the size includes its terminator: (length + 1) * sizeof(wchar_t).
        if (type != REG_MULTI_SZ)
            return put(hive, view, key_path, name, type, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
        wchar_t list[2 * zt::FIXTURE_PATH_CHARS + 2] = {};
        // The text is cut at 2 * FIXTURE_PATH_CHARS characters and each '|' becomes a terminator.
        // The zeroed buffer supplies two more, so "a|b" is stored as a, 0, b, 0, 0, which is (3 +
        // 2) * 2 bytes.
        const size_t length = wcslen(text) < 2 * zt::FIXTURE_PATH_CHARS ? wcslen(text) : 2 * zt::FIXTURE_PATH_CHARS;
        for (size_t i = 0; i < length; ++i) list[i] = text[i] == L'|' ? 0 : text[i];
        return put(hive, view, key_path, name, type, list, static_cast<DWORD>((length + 2) * sizeof(wchar_t)));
    }
    bool put_number(HKEY hive, REGSAM view, const wchar_t* key_path, const wchar_t* name, DWORD number) {
        // A REG_DWORD is stored as its four bytes.
        return put(hive, view, key_path, name, REG_DWORD, &number, sizeof(number));
    }

private:
    // One recorded write: where it went, which key and value it touched, and whether this scope
    // created the key.
    struct Write {
        HKEY hive;
        REGSAM view;
        wchar_t key[400];
        wchar_t name[600];
        bool created;
    };
    Write writes_[16] = {};
    int count_ = 0;
};

// A Start menu shortcut to `target`, made through the shell's own link object as installers
// make them, deleted again with its folder.
class StartMenuShortcut {
public:
    StartMenuShortcut() = default;
    StartMenuShortcut(const StartMenuShortcut&) = delete;
    StartMenuShortcut& operator=(const StartMenuShortcut&) = delete;
    ~StartMenuShortcut() {
        if (file_[0]) DeleteFileW(file_);
        if (folder_[0]) RemoveDirectoryW(folder_);
    }
    bool make(const wchar_t* target) {
        wchar_t programs[zt::FIXTURE_PATH_CHARS];
        if (!known_folder(FOLDERID_Programs, programs)) return false;
        // The size - 1 limits keep both paths terminated on a zeroed buffer, even when they are
        // cut.
        _snwprintf(folder_, ARRAYSIZE(folder_) - 1, L"%ls\\Zt Part", programs);
        _snwprintf(file_, ARRAYSIZE(file_) - 1, L"%ls\\Zt Part.lnk", folder_);
        // The result is not checked: a folder that already exists serves just as well, and the
        // save below fails if the folder is missing.
        SHCreateDirectoryExW(nullptr, folder_, nullptr);
        (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IShellLinkW* link = nullptr;
        IPersistFile* file = nullptr;
        // The chain stops at the first failed step. Whichever interfaces were obtained are
        // released below either way.
        bool saved = SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                                reinterpret_cast<void**>(&link))) &&
                     SUCCEEDED(link->SetPath(target)) && SUCCEEDED(link->SetArguments(L"--start")) &&
                     SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
                     SUCCEEDED(file->Save(file_, TRUE));
        if (file) file->Release();
        if (link) link->Release();
        // A successful save also has to leave the file on disk.
        return saved && exists(file_);
    }

private:
    wchar_t folder_[zt::FIXTURE_PATH_CHARS] = {};
    wchar_t file_[zt::FIXTURE_PATH_CHARS] = {};
};

// A task that runs `program`, as Windows keeps it: a UTF-16 XML file in System32\\Tasks. Wine's
// Task Scheduler neither lists tasks through its API nor keeps the actions of a task
// registered through it, so the file is written as Windows writes it.
class ScheduledTask {
public:
    ScheduledTask() = default;
    ScheduledTask(const ScheduledTask&) = delete;
    ScheduledTask& operator=(const ScheduledTask&) = delete;
    ~ScheduledTask() {
        if (file_[0]) DeleteFileW(file_);
    }
    // Writes the task file "Zt Part Updater", with no extension, under System32\Tasks. It holds an
    // Exec action whose Command is `program` and whose Arguments are "--update".
    bool make(const wchar_t* program) {
        wchar_t system[zt::FIXTURE_PATH_CHARS];
        if (!known_folder(FOLDERID_System, system)) return false;
        _snwprintf(file_, ARRAYSIZE(file_) - 1, L"%ls\\Tasks\\Zt Part Updater", system);
        wchar_t xml[3 * zt::FIXTURE_PATH_CHARS];
        // The text begins with a byte-order mark, and _snwprintf returns the number of characters
        // written without the terminator. A result that is cut off returns a negative number, so n
        // <= 0 rejects it.
        const int n = _snwprintf(xml, ARRAYSIZE(xml) - 1,
                   L"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
                   L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
                   L"  <Settings><Enabled>true</Enabled></Settings>\r\n"
                   L"  <Actions Context=\"Author\">\r\n"
                   L"    <Exec>\r\n      <Command>%ls</Command>\r\n      <Arguments>--update</Arguments>\r\n    </Exec>\r\n"
                   L"  </Actions>\r\n</Task>\r\n",
                   program);
        if (n <= 0) return false;
        // CREATE_ALWAYS replaces a file left over from an earlier run.
        HANDLE file = CreateFileW(file_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        // Only the n characters are written, without a terminator, as bytes = n * 2.
        const DWORD bytes = static_cast<DWORD>(n) * sizeof(wchar_t);
        const bool ok = WriteFile(file, xml, bytes, &written, nullptr) && written == bytes;
        CloseHandle(file);
        return ok;
    }

private:
    wchar_t file_[zt::FIXTURE_PATH_CHARS] = {};
};

// A browser's native-messaging host: its manifest beside the temporary files, naming the host
// program in its "path" member with JSON's escaped backslashes, and the key that points to it.
class NativeHost {
public:
    NativeHost() = default;
    NativeHost(const NativeHost&) = delete;
    NativeHost& operator=(const NativeHost&) = delete;
    ~NativeHost() {
        if (manifest_[0]) DeleteFileW(manifest_);
    }
    // Writes the manifest and the registry value pointing to it; the value is recorded in
    // `writes`, so it is undone with them.
    bool make(RegistryWrites* writes, const wchar_t* program);

private:
    wchar_t manifest_[zt::FIXTURE_PATH_CHARS] = {};
};

// A service as the service control manager registers one.
bool add_service(RegistryWrites* writes, const wchar_t* name, const wchar_t* image_path) {
    wchar_t key[200];
    _snwprintf(key, ARRAYSIZE(key), L"%ls\\%ls", SERVICES_KEY, name);
    return writes->put_text(HKEY_LOCAL_MACHINE, 0, key, L"ImagePath", REG_EXPAND_SZ, image_path) &&
           writes->put_number(HKEY_LOCAL_MACHINE, 0, key, L"Type", SERVICE_WIN32_OWN_PROCESS) &&
           writes->put_number(HKEY_LOCAL_MACHINE, 0, key, L"Start", SERVICE_DEMAND_START) &&
           writes->put_number(HKEY_LOCAL_MACHINE, 0, key, L"ErrorControl", SERVICE_ERROR_NORMAL) &&
           writes->put_text(HKEY_LOCAL_MACHINE, 0, key, L"ObjectName", REG_SZ, L"LocalSystem");
}

// Case-insensitive prefix test that also requires a backslash right after the prefix. "C:\A"
// therefore starts "C:\A\x" but not "C:\AB\x". A path shorter than the prefix fails in _wcsnicmp
// before path[len] is read.
bool path_starts(const wchar_t* path, const wchar_t* start) {
    return _wcsnicmp(path, start, wcslen(start)) == 0 && path[wcslen(start)] == L'\\';
}

bool NativeHost::make(RegistryWrites* writes, const wchar_t* program) {
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    if (!GetTempPathW(ARRAYSIZE(temp), temp)) return false;
    // GetTempPathW ends its result with a backslash, so the file name is appended directly.
    _snwprintf(manifest_, ARRAYSIZE(manifest_) - 1, L"%lszt.part.host.json", temp);
    char json[4 * zt::FIXTURE_PATH_CHARS];
    int n = snprintf(json, sizeof(json), "{\n  \"name\": \"com.zt.part\",\n  \"path\": \"");
    // Each backslash is written twice, as JSON needs, and each UTF-16 unit is converted to at most
    // 4 UTF-8 bytes. Stopping when n + 8 reaches the buffer size leaves room for an escape, a
    // character and the closing text.
    for (const wchar_t* at = program; *at && n + 8 < static_cast<int>(sizeof(json)); ++at) {
        if (*at == L'\\') json[n++] = '\\';
        n += WideCharToMultiByte(CP_UTF8, 0, at, 1, json + n, 4, nullptr, nullptr);
    }
    // The closing members are printed into what is left of the buffer, and n grows by their
    // length.
    n += snprintf(json + n, sizeof(json) - n, "\",\n  \"type\": \"stdio\"\n}\n");
    HANDLE file = CreateFileW(manifest_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // The manifest is written as its n bytes of UTF-8, with no terminator.
    const bool ok = WriteFile(file, json, static_cast<DWORD>(n), &written, nullptr) && written == static_cast<DWORD>(n);
    CloseHandle(file);
    // The host key's default value (name nullptr) is the manifest path, stored in the 64-bit view
    // of HKCU.
    return ok && writes->put_text(HKEY_CURRENT_USER, KEY_WOW64_64KEY,
                                  L"Software\\Google\\Chrome\\NativeMessagingHosts\\com.zt.part", nullptr, REG_SZ,
                                  manifest_);
}

// `pattern` with "<root>" replaced by `root`, "<base>" by the folder holding it, "<part>" by
// root\Part and "<part/>" by the same written with forward slashes.
struct Filled {
    wchar_t value[2 * zt::FIXTURE_PATH_CHARS];
};

// Besides the patterns above, "<short>" gives root\Part in its 8.3 form and "<linked>" gives it
// through the test prefix's link to local application data. For root "L\Zt Fabrikam\Zt Claimed
// Thing", <base> is "L\Zt Fabrikam" and <part/> is "L/Zt Fabrikam/Zt Claimed Thing/Part".
Filled fill(const wchar_t* pattern, const wchar_t* root) {
    Filled out{};
    wchar_t part[zt::FIXTURE_PATH_CHARS];
    _snwprintf(part, ARRAYSIZE(part), L"%ls\\Part", root);
    wchar_t slashed[zt::FIXTURE_PATH_CHARS];
    wcscpy(slashed, part);
    for (wchar_t* at = slashed; *at; ++at)
        if (*at == L'\\') *at = L'/';
    wchar_t base[zt::FIXTURE_PATH_CHARS];
    wcscpy(base, root);
    // Cutting at the last backslash gives the folder holding root; a root without a backslash
    // stays whole.
    if (wchar_t* slash = wcsrchr(base, L'\\')) *slash = 0;
    // The part in its 8.3 form, and through a link to the local application data.
    wchar_t short_part[zt::FIXTURE_PATH_CHARS] = {};
    // GetShortPathNameW needs Part to exist, which the loop's build_tree ensures. If it fails, the
    // long path is used.
    if (!GetShortPathNameW(part, short_part, ARRAYSIZE(short_part))) wcscpy(short_part, part);
    wchar_t local[zt::FIXTURE_PATH_CHARS] = {};
    wchar_t linked[zt::FIXTURE_PATH_CHARS] = {};
    // <linked> is filled only when Part lies under local application data. The rest of its path is
    // appended to the link; otherwise it is replaced by "".
    if (known_folder(FOLDERID_LocalAppData, local) && path_starts(part, local))
        _snwprintf(linked, ARRAYSIZE(linked) - 1, L"C:\\ztest\\unix-links\\local-link%ls", part + wcslen(local));
    size_t n = 0;
    // The output is capped at its buffer, one character short so the terminator fits. A longer
    // result is cut silently.
    for (const wchar_t* at = pattern; *at && n + 1 < ARRAYSIZE(out.value);) {
        const wchar_t* with = nullptr;
        size_t skip = 0;
        if (wcsncmp(at, L"<root>", 6) == 0) { with = root; skip = 6; }
        else if (wcsncmp(at, L"<base>", 6) == 0) { with = base; skip = 6; }
        else if (wcsncmp(at, L"<part>", 6) == 0) { with = part; skip = 6; }
        else if (wcsncmp(at, L"<part/>", 7) == 0) { with = slashed; skip = 7; }
        else if (wcsncmp(at, L"<short>", 7) == 0) { with = short_part; skip = 7; }
        else if (wcsncmp(at, L"<linked>", 8) == 0) { with = linked; skip = 8; }
        // Text that is not a placeholder is copied one character at a time.
        if (!with) {
            out.value[n++] = *at++;
            continue;
        }
        for (const wchar_t* w = with; *w && n + 1 < ARRAYSIZE(out.value); ++w) out.value[n++] = *w;
        at += skip;
    }
    out.value[n] = 0;
    return out;
}

}  // namespace

// Every way another program names a place inside a leftover folder keeps that folder whole:
// the values of its uninstall registration however they are written, App Paths, shared DLL
// counts, services and running programs. Names that only look alike claim nothing.
ZT_TEST(every_path_another_program_names_keeps_the_folder) {
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    Folders folders;
    // The claimed root sits under a publisher folder, so "<base>" names the publisher folder
    // holding it.
    const wchar_t* publisher = folders.add(path_in(b.local, L"Zt Fabrikam"));
    const Path claimed = path_in(publisher, L"Zt Claimed Thing");
    const wchar_t* root = claimed.value;
    wchar_t uninstall_key[200];
    _snwprintf(uninstall_key, ARRAYSIZE(uninstall_key), L"%ls\\ZtPartPlugin", UNINSTALL_KEY);
    wchar_t app_path_key[200];
    _snwprintf(app_path_key, ARRAYSIZE(app_path_key), L"%ls\\ztpart.exe", APP_PATHS_KEY);
    // Where each case writes the text that names a place in the root: a value of another program's
    // uninstall key, App Paths, SharedDLLs, a service, a running process, a value of a hive, a
    // shortcut, a task, a native host, or nowhere at all.
    enum Where { UNINSTALL_ENTRY, APP_PATH, SHARED_DLL, SERVICE, RUNNING, NONE, HKCU_VALUE, HKLM_VALUE, HKU_VALUE,
                 SHORTCUT, TASK, NATIVE_HOST };
    struct Case {
        const wchar_t* why;
        Where where;
        const wchar_t* name;      // the value's name; for a shared DLL the pattern of its path
        DWORD type;
        const wchar_t* pattern;   // the value's text; "|" separates the texts of a list
        bool claims;
        const wchar_t* key = nullptr;   // for a value in a hive: the key below it
    };
    constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    constexpr wchar_t RUN_ONCE_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    constexpr wchar_t LOCAL_SERVER_KEY[] = L"Software\\Classes\\CLSID\\{3F2A7C1D-9B4E-4D6A-8E21-5C7B9A0D1E2F}\\LocalServer32";
    constexpr wchar_t INPROC_SERVER_KEY[] = L"Software\\Classes\\CLSID\\{4A3B8D2E-0C5F-4E7B-9F32-6D8CAB1E2F30}\\InprocServer32";
    constexpr wchar_t OPEN_COMMAND_KEY[] = L"Software\\Classes\\ztpart\\shell\\open\\command";
    constexpr wchar_t FONTS_KEY[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
    // Windows Installer's record of a component of another package, packed codes as it writes them.
    constexpr wchar_t COMPONENT_KEY[] =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components\\14E8D2B6A5C0B7E4F931BA21DC43FE65";
    constexpr wchar_t PRODUCT_KEY[] =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\25F9E3C7B6D1C8F50A42CB32ED54AF76\\InstallProperties";
    // A value under another user's hive in HKEY_USERS, in an uninstall key of that user.
    constexpr wchar_t OTHER_USER_KEY[] =
        L"S-1-5-21-3623811015-3361044348-30300820-1013\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZtPartOther";
    // A case with claims true must leave the root excluded, with both files kept. A false case
    // must leave the root removable, and the forced removal below must take both files.
    const Case cases[] = {
        {L"a plug-in's quoted uninstall command",  UNINSTALL_ENTRY, L"UninstallString",      REG_SZ,        L"\"<part>\\uninst.exe\" /S",                          true},
        {L"a quiet command without quotes",        UNINSTALL_ENTRY, L"QuietUninstallString", REG_SZ,        L"<part>\\uninst.exe /quiet",                          true},
        {L"an install location with slashes",      UNINSTALL_ENTRY, L"InstallLocation",      REG_SZ,        L"<part/>/",                                           true},
        {L"an install location in quotes",         UNINSTALL_ENTRY, L"InstallLocation",      REG_SZ,        L"\"<part>\"",                                         true},
        {L"a plain string with a variable",        UNINSTALL_ENTRY, L"InstallLocation",      REG_SZ,        L"%LOCALAPPDATA%\\Zt Fabrikam\\Zt Claimed Thing\\Part", true},
        {L"an expandable icon with an index",      UNINSTALL_ENTRY, L"DisplayIcon",          REG_EXPAND_SZ, L"%LOCALAPPDATA%\\Zt Fabrikam\\Zt Claimed Thing\\Part\\part.exe,0", true},
        {L"the suite's uninstaller holding it",    UNINSTALL_ENTRY, L"UninstallString",      REG_SZ,        L"\"<base>\\unins000.exe\" /S",                       true},
        {L"a command naming no executable",        UNINSTALL_ENTRY, L"UninstallString",      REG_SZ,        L"<part>\\uninstall --remove",                         true},
        {L"a library handed to rundll32",          UNINSTALL_ENTRY, L"UninstallString",      REG_SZ,        L"rundll32.exe \"<part>\\part.dll\",Uninstall",        true},
        {L"an App Paths program",                  APP_PATH,        nullptr,                 REG_SZ,        L"<part>\\ztpart.exe",                                 true},
        {L"an App Paths folder list",              APP_PATH,        L"Path",                 REG_SZ,        L"<part>;C:\\ztest",                                   true},
        {L"a shared DLL count",                    SHARED_DLL,      L"<part>\\part.dll",     REG_DWORD,     nullptr,                                               true},
        {L"a service's image",                     SERVICE,         L"ImagePath",            REG_EXPAND_SZ, L"\"<part>\\partsvc.exe\" -service",                   true},
        {L"a running program",                     RUNNING,         nullptr,                 0,             L"<part>\\ztpart.exe",                                 true},
        {L"a sign-in autostart command",           HKCU_VALUE,      L"ZtPart",               REG_SZ,        L"\"<part>\\ztpart.exe\" --tray",                     true, RUN_KEY},
        {L"a run-once command with blanks",        HKLM_VALUE,      L"ZtPart",               REG_SZ,        L"<part>\\ztpart.exe --finish now",                   true, RUN_ONCE_KEY},
        {L"a COM local server",                    HKCU_VALUE,      nullptr,                 REG_SZ,        L"\"<part>\\ztpart.exe\" -Embedding",                 true, LOCAL_SERVER_KEY},
        {L"a COM in-process server",               HKLM_VALUE,      nullptr,                 REG_EXPAND_SZ, L"%LOCALAPPDATA%\\Zt Fabrikam\\Zt Claimed Thing\\Part\\part.dll", true, INPROC_SERVER_KEY},
        {L"a link protocol's open command",        HKCU_VALUE,      nullptr,                 REG_SZ,        L"\"<part>\\ztpart.exe\" \"%1\"",                     true, OPEN_COMMAND_KEY},
        {L"a font installed for this user",        HKCU_VALUE,      L"Zt Part Sans (TrueType)", REG_SZ,     L"<part>\\ztpart.ttf",                                true, FONTS_KEY},
        {L"the user's PATH",                       HKCU_VALUE,      L"Path",                 REG_EXPAND_SZ, L"C:\\ztest;<part>\\bin;%SystemRoot%",                true, L"Environment"},
        {L"a Windows Installer component",         HKLM_VALUE,      L"25F9E3C7B6D1C8F50A42CB32ED54AF76", REG_SZ, L"<part>\\part.dll",                          true, COMPONENT_KEY},
        {L"a component that is a folder",          HKLM_VALUE,      L"25F9E3C7B6D1C8F50A42CB32ED54AF76", REG_SZ, L"<part>\\",                                  true, COMPONENT_KEY},
        {L"a package's install location",          HKLM_VALUE,      L"InstallLocation",      REG_SZ,        L"<part>\\",                                          true, PRODUCT_KEY},
        {L"another user's registration",           HKU_VALUE,       L"InstallLocation",      REG_SZ,        L"<part>",                                             true, OTHER_USER_KEY},
        {L"a list of texts",                       UNINSTALL_ENTRY, L"InstallLocation",      REG_MULTI_SZ,  L"C:\\ztest|<part>",                                  true},
        {L"an 8.3 name in the parameters",         UNINSTALL_ENTRY, L"UninstallString",      REG_SZ,        L"rundll32.exe <short>\\part.dll,Uninstall",            true},
        {L"a path through a linked folder",        UNINSTALL_ENTRY, L"UninstallString",      REG_SZ,        L"\"<linked>\\uninst.exe\" /S",                       true},
        {L"a Start menu shortcut",                 SHORTCUT,        nullptr,                 0,             L"<part>\\ztpart.exe",                                true},
        {L"a scheduled task's action",             TASK,            nullptr,                 0,             L"<part>\\ztpart.exe",                                true},
        {L"a native-messaging host's manifest",    NATIVE_HOST,     nullptr,                 0,             L"<part>\\ztpart-host.exe",                           true},
        {L"a sibling folder whose name goes on",   UNINSTALL_ENTRY, L"InstallLocation",      REG_SZ,        L"<root> Two",                                         false},
        // Folders that hold many programs claim nothing below them.
        {L"an install location of the local application data", UNINSTALL_ENTRY, L"InstallLocation", REG_EXPAND_SZ, L"%LOCALAPPDATA%\\",                  false},
        {L"an install location of the user's profile", UNINSTALL_ENTRY, L"InstallLocation",  REG_EXPAND_SZ, L"%USERPROFILE%",                                    false},
        {L"an install location of the drive",      UNINSTALL_ENTRY, L"InstallLocation",      REG_SZ,        L"C:\\",                                             false},
        {L"a program directly in the application data", HKCU_VALUE, L"ZtPart",              REG_SZ,        L"\"%LOCALAPPDATA%\\ztpart.exe\" --tray",           false, RUN_KEY},
        {L"a shared DLL count naming a sibling folder", SHARED_DLL, L"<base>\\Zt Sibling\\", REG_DWORD,   nullptr,                                               false},
        {L"a folder before a command's options",   HKCU_VALUE,      L"ZtPart",               REG_SZ,        L"explorer.exe <root> /select",                         true, RUN_KEY},
        {L"the system's installer by name",        UNINSTALL_ENTRY, L"UninstallString",      REG_SZ,        L"MsiExec.exe /X{5A1C0D3E-77B2-4F1A-9C3D-0123456789AB}", false},
        {L"nothing at all",                        NONE,            nullptr,                 0,             nullptr,                                               false},
    };
    ZT_REQUIRE(open_page());
    for (const Case& c : cases) {
        // The root is rebuilt each round, because every unclaimed case removes its files.
        folders.add(path_in(b.local, L"Zt Fabrikam"));
        ZT_REQUIRE(build_tree(root, {L"own.txt", L"Part\\", L"Part\\part.dat"}));
        // These objects live for one round, so each case's registry values, processes, shortcut,
        // task file and manifest are gone before the next case traces.
        RegistryWrites writes;
        zt::StandIns stand_ins;
        StartMenuShortcut shortcut;
        ScheduledTask task;
        NativeHost host;
        // Cases without a pattern get an empty text.
        const Filled value = fill(c.pattern ? c.pattern : L"", root);
        bool made = true;
        switch (c.where) {
        case UNINSTALL_ENTRY:
            // The other program's uninstall key gets a DisplayName before the value under test is
            // written.
            made = writes.put_text(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, uninstall_key, L"DisplayName", REG_SZ, L"Zt Part Plugin") &&
                   writes.put_text(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, uninstall_key, c.name, c.type, value.value);
            break;
        case APP_PATH: made = writes.put_text(HKEY_CURRENT_USER, KEY_WOW64_64KEY, app_path_key, c.name, c.type, value.value); break;
        case SHARED_DLL:
            // For a shared DLL, the value's name is the filled path and its count is 1, in HKLM's
            // 32-bit view.
            made = writes.put_number(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, SHARED_DLLS_KEY, fill(c.name, root).value, 1);
            break;
        case SERVICE: made = add_service(&writes, L"ZtPartService", value.value); break;
        // A process running from the filled path; a negative result means it did not start.
        case RUNNING: made = stand_ins.start(L"browser_standin", value.value, L"sleep") >= 0; break;
        case NONE: break;
        case HKCU_VALUE:
        case HKLM_VALUE:
        case HKU_VALUE: {
            // The hive follows the case's Where, and the value goes in the 64-bit view under the
            // case's key.
            const HKEY hive = c.where == HKCU_VALUE ? HKEY_CURRENT_USER
                              : c.where == HKLM_VALUE ? HKEY_LOCAL_MACHINE : HKEY_USERS;
            made = writes.put_text(hive, KEY_WOW64_64KEY, c.key, c.name, c.type, value.value);
            break;
        }
        case SHORTCUT: made = shortcut.make(value.value); break;
        case TASK: made = task.make(value.value); break;
        case NATIVE_HOST: made = host.make(&writes, value.value); break;
        }
        ZT_REQUIRE(made);
        const ProgramEntry target = unregistered_target(L"Zt Claimed Thing", L"Zt Fabrikam", L"", L"");
        bool good = ZT_CHECK(trace(target));
        const LeftoverRoot* found = root_at(root);
        good &= ZT_CHECK(found != nullptr);
        // The root must be found in every case, and its exclusion must match whether the case
        // claims it.
        if (found) good &= ZT_CHECK_EQ(found->excluded, c.claims ? 1u : 0u);
        // The removal is forced even for excluded roots, so a claim must hold in the worker as
        // well as in the preview.
        start_leftover_job(TOOL_JOB_REMOVE_LEFTOVERS);
        good &= ZT_CHECK(wait_idle());
        // Both files survive exactly when the folder is claimed: whole folders are kept or
        // removed, never split.
        good &= ZT_CHECK_EQ(exists_in(root, L"Part\\part.dat"), c.claims);
        good &= ZT_CHECK_EQ(exists_in(root, L"own.txt"), c.claims);
        // On failure, the case and the whole log are printed.
        if (!good) zt::print(L"    case: %ls\n    log: %ls\n", c.why, log_text());
    }
    close_page();
}

// Two plug-ins inside a removed program's install folder, one registered only by its uninstall
// command and one by an install location written with "/"; a helper of another program running
// from its roaming folder; a service installed in its folder under the publisher. Not one of
// their files goes; the program's own leftovers in its local folder do.
ZT_TEST(a_removed_programs_folders_keep_what_other_programs_have_in_them) {
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    Folders folders;
    const wchar_t* program = folders.add(path_in(b.program_files, L"Zt Studio Pro"));
    const wchar_t* local = folders.add(path_in(b.local, L"Zt Studio Pro"));
    const wchar_t* roaming = folders.add(path_in(b.roaming, L"Zt Studio Pro"));
    const wchar_t* publisher = folders.add(path_in(b.local, L"Zt Fabrikam"));
    const Path below_publisher = path_in(publisher, L"Zt Studio Pro");
    ZT_REQUIRE(build_tree(program, {L"studio.dat", L"Plugins\\", L"Plugins\\Zt Reverb\\", L"Plugins\\Zt Reverb\\reverb.dat",
                                L"Plugins\\Zt Delay\\", L"Plugins\\Zt Delay\\delay.dat"}));
    ZT_REQUIRE(build_tree(local, {L"settings.json", L"cache\\", L"cache\\a.bin"}));
    ZT_REQUIRE(build_tree(roaming, {L"profile.dat", L"Sync\\", L"Sync\\state.dat"}));
    ZT_REQUIRE(build_tree(below_publisher.value, {L"cache.dat", L"Service\\", L"Service\\service.dat"}));
    const Path uninstaller = path_in(program, L"uninst.exe");
    const Path reverb_uninstaller = path_in(program, L"Plugins\\Zt Reverb\\uninst.exe");
    const Path service_image = path_in(below_publisher.value, L"Service\\ztsyncsvc.exe");
    for (const Path* p : {&uninstaller, &reverb_uninstaller, &service_image}) ZT_REQUIRE(place_standin(p->value));

    Registrations keys;
    wchar_t command[2 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" remove HKCU 64 ZtStudioPro", uninstaller.value);
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtStudioPro", {text(L"DisplayName", L"Zt Studio Pro 4.2"),
                                                  text(L"Publisher", L"Zt Fabrikam"),
                                                  text(L"UninstallString", command),
                                                  text(L"InstallLocation", program)}));
    _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" /S", reverb_uninstaller.value);
    ZT_REQUIRE(keys.add(HKLM_64, L"ZtReverbPlugin", {text(L"DisplayName", L"Zt Reverb"),
                                                     text(L"UninstallString", command)}));
    wchar_t delay_location[zt::FIXTURE_PATH_CHARS];
    // The install location is written with forward slashes throughout: a "/" suffix is appended,
    // and the loop turns every backslash of the Program Files path into "/".
    _snwprintf(delay_location, ARRAYSIZE(delay_location), L"%ls/Plugins/Zt Delay/", program);
    for (wchar_t* at = delay_location; *at; ++at)
        if (*at == L'\\') *at = L'/';
    // The MSI-style plug-in, registered in HKLM's 32-bit view under its product code, claims its
    // folder only through this slashed install location.
    ZT_REQUIRE(keys.add(HKLM_32, L"{6B2D8E41-0C5A-4E7B-9F13-AB12CD34EF56}",
                        {text(L"DisplayName", L"Zt Delay"), number(L"WindowsInstaller", 1),
                         text(L"UninstallString", L"MsiExec.exe /X{6B2D8E41-0C5A-4E7B-9F13-AB12CD34EF56}"),
                         text(L"InstallLocation", delay_location)}));
    RegistryWrites writes;
    wchar_t image_path[2 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(image_path, ARRAYSIZE(image_path), L"\"%ls\" -run", service_image.value);
    // The sync service's image lies in the folder below the publisher, so that folder must be
    // kept.
    ZT_REQUIRE(add_service(&writes, L"ZtStudioSync", image_path));
    zt::StandIns stand_ins;
    const Path helper = path_in(roaming, L"Sync\\ztsync.exe");
    // The helper runs from the roaming folder, so that folder must be kept.
    ZT_REQUIRE(stand_ins.start(L"browser_standin", helper.value, L"sleep") >= 0);

    ZT_REQUIRE(open_page());
    ZT_REQUIRE(choose(L"Zt Studio Pro 4.2"));
    {
        AnsweredBoxes boxes(IDYES);
        send_command(IDC_TOOLS_UNINSTALL);
    }
    // The uninstaller removes the program's key, and the page then traces on its own; the wait
    // ends once it has noticed the key is gone and is idle.
    ZT_REQUIRE(zt::pump_until([] { return idle() && g_uninstall.target_unregistered == 1; }, JOB_TIMEOUT_MS));
    const LeftoverResults& results = g_uninstall.leftovers;
    // The install folder (the plug-ins), the roaming folder (the running helper) and the folder
    // below the publisher (the service) must each be excluded, with no tree.
    for (const wchar_t* kept : {program, roaming, static_cast<const wchar_t*>(below_publisher.value)}) {
        const LeftoverRoot* root = root_at(kept);
        if (!ZT_CHECK(root != nullptr && root->excluded == 1 && root->tree == nullptr)) zt::print(L"    root: %ls\n", kept);
    }
    const LeftoverRoot* owned = root_at(local);
    ZT_REQUIRE(owned != nullptr);
    ZT_CHECK(owned->excluded == 0 && owned->tree != nullptr);
    // Only settings.json and cache\a.bin of the local folder are previewed.
    ZT_CHECK_EQ(results.files, 2ull);
    ZT_CHECK(status_starts_with(L"Preview: 2 files, 2 folders,"));
    ZT_CHECK(log_has_line(root_line(L"EXCLUDED / SHARED OR UNCERTAIN", program, L"InstallLocation").value));
    ZT_CHECK(log_has_line(root_line(L"PREVIEW", local, L"Exact product identifier in AppData").value));
    {
        AnsweredBoxes boxes(IDYES);
        send_command(IDC_TOOLS_REMOVE);
    }
    ZT_REQUIRE(wait_idle());
    ZT_CHECK(status_starts_with(L"Moved 2 files to recovery and "));
    ZT_CHECK(!exists_in(local, L"settings.json") && !exists_in(local, L"cache\\a.bin"));
    // After the removal, every file of the three kept folders must remain, including the
    // uninstaller of the removed program itself, since its folder is excluded.
    for (const wchar_t* file : {L"studio.dat", L"uninst.exe", L"Plugins\\Zt Reverb\\reverb.dat",
                                L"Plugins\\Zt Reverb\\uninst.exe", L"Plugins\\Zt Delay\\delay.dat"})
        if (!ZT_CHECK(exists_in(program, file))) zt::print(L"    lost: %ls\n", file);
    for (const wchar_t* file : {L"profile.dat", L"Sync\\state.dat", L"Sync\\ztsync.exe"})
        if (!ZT_CHECK(exists_in(roaming, file))) zt::print(L"    lost: %ls\n", file);
    for (const wchar_t* file : {L"cache.dat", L"Service\\service.dat", L"Service\\ztsyncsvc.exe"})
        if (!ZT_CHECK(exists_in(below_publisher.value, file))) zt::print(L"    lost: %ls\n", file);
    close_page();
}

// A program installed since the preview that now claims a folder keeps that folder.
ZT_TEST(a_folder_claimed_since_the_preview_is_left_alone) {
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    Folders folders;
    const wchar_t* local = folders.add(path_in(b.local, L"Zt Claimed Tool"));
    ZT_REQUIRE(build_tree(local, {L"a.txt", L"b.txt"}));
    ZT_REQUIRE(open_page());
    // Traced without a registration, the local folder is found by the name alone, with two files.
    const ProgramEntry target = unregistered_target(L"Zt Claimed Tool", L"Fabrikam", L"", L"");
    ZT_REQUIRE(trace(target));
    ZT_REQUIRE(g_uninstall.leftovers.files == 2);
    Registrations keys;
    // After the preview, a newly installed program names the folder as its install location. The
    // removal then moves nothing and reports zeros.
    ZT_REQUIRE(keys.add(HKLM_64, L"ZtClaimer", {text(L"DisplayName", L"Zt Newcomer"),
                                               text(L"UninstallString", L"C:\\x\\u.exe"),
                                               text(L"InstallLocation", local)}));
    {
        AnsweredBoxes boxes(IDYES);
        send_command(IDC_TOOLS_REMOVE);
    }
    ZT_REQUIRE(wait_idle());
    ZT_CHECK(status_is(L"Moved 0 files to recovery and removed 0 empty folders. They are kept for 30 days; Restore puts them back. "
                     L"Protected, busy or changed items are kept."));
    ZT_CHECK(exists_in(local, L"a.txt") && exists_in(local, L"b.txt"));
    close_page();
}

// Choosing another program, or editing the program field, discards the preview at once.
ZT_TEST(another_choice_discards_the_preview) {
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    Folders folders;
    const wchar_t* local = folders.add(path_in(b.local, L"Zt Fleeting Tool"));
    ZT_REQUIRE(build_tree(local, {L"a.txt"}));
    Registrations keys;
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtNextTool", {text(L"DisplayName", L"Zt Next Tool"),
                                                 text(L"UninstallString", L"C:\\x\\u.exe")}));
    ZT_REQUIRE(open_page());
    const ProgramEntry target = unregistered_target(L"Zt Fleeting Tool", L"Fabrikam", L"", L"");
    ZT_REQUIRE(trace(target));
    ZT_REQUIRE(g_uninstall.leftovers.first_tree != nullptr);
    ZT_CHECK(enabled(IDC_TOOLS_REMOVE));
    // Choosing another program clears the results, the unregistered flag, the Remove button and
    // the log, and deletes no file.
    ZT_REQUIRE(choose(L"Zt Next Tool"));
    ZT_CHECK(g_uninstall.leftovers.first_tree == nullptr && g_uninstall.leftovers.root_count == 0);
    ZT_CHECK_EQ(g_uninstall.target_unregistered, 0);
    ZT_CHECK(!enabled(IDC_TOOLS_REMOVE));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(log_text()), L"");
    ZT_CHECK(exists_in(local, L"a.txt"));
    close_page();
}

// ---- Registration styles seen on real machines ---------------------------------------------

namespace {

// Runs Windows Installer as installers do; true when it ended with success.
bool run_msiexec(const wchar_t* arguments) {
    // msiexec.exe is found through the usual search, and the command buffer is writable as
    // CreateProcessW needs. The wait lasts 180 s. Only an exit code of 0 within that time counts
    // as success; a failed GetExitCodeProcess leaves the code at 1.
    wchar_t command[2 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(command, ARRAYSIZE(command) - 1, L"msiexec.exe %ls", arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return false;
    const bool ended = WaitForSingleObject(process.hProcess, 180000) == WAIT_OBJECT_0;
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended && code == 0;
}

// A real package built by wixl beside the test, installed for the scope by msiexec.
class InstalledPackage {
public:
    InstalledPackage() = default;
    InstalledPackage(const InstalledPackage&) = delete;
    InstalledPackage& operator=(const InstalledPackage&) = delete;
    ~InstalledPackage() {
        // No package path means nothing was installed. The path is set before the install runs, so
        // a failed install is still followed by a quiet /x.
        if (!package_[0]) return;
        wchar_t arguments[zt::FIXTURE_PATH_CHARS + 16];
        _snwprintf(arguments, ARRAYSIZE(arguments) - 1, L"/x \"%ls\" /qn", package_);
        (void)run_msiexec(arguments);
    }
    bool install(const wchar_t* file_name) {
        // A null file name means the style needs no package, and that is success.
        if (!file_name) return true;
        // beside_test gives the package's path next to the test program, and /qn installs it
        // without any interface.
        if (!zt::beside_test(package_, file_name)) return false;
        wchar_t arguments[zt::FIXTURE_PATH_CHARS + 16];
        _snwprintf(arguments, ARRAYSIZE(arguments) - 1, L"/i \"%ls\" /qn", package_);
        return run_msiexec(arguments);
    }

private:
    wchar_t package_[zt::FIXTURE_PATH_CHARS] = {};
};

// "<pf>", "<local>" and "<roaming>" replaced by the known folders.
Path placed(const Bases& b, const wchar_t* pattern) {
    Path out{};
    size_t n = 0;
    for (const wchar_t* at = pattern; *at && n + 1 < ARRAYSIZE(out.value);) {
        const wchar_t* with = nullptr;
        size_t skip = 0;
        if (wcsncmp(at, L"<pf>", 4) == 0) { with = b.program_files; skip = 4; }
        else if (wcsncmp(at, L"<local>", 7) == 0) { with = b.local; skip = 7; }
        else if (wcsncmp(at, L"<roaming>", 9) == 0) { with = b.roaming; skip = 9; }
        if (!with) {
            out.value[n++] = *at++;
            continue;
        }
        for (const wchar_t* w = with; *w && n + 1 < ARRAYSIZE(out.value); ++w) out.value[n++] = *w;
        at += skip;
    }
    out.value[n] = 0;
    return out;
}

}  // namespace

// How real installers register programs, each with the program traced after its uninstall:
// not one file of a program that stays goes, and the traced program's own leftovers do.
ZT_TEST(real_registration_styles_keep_what_stays_and_remove_what_went) {
    zt::StableDirectoryTimes stable;
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    // Another program that stays registered, claiming by its name, its install location, its icon
    // or a SharedDLLs count. Null fields are left out.
    struct Other { const wchar_t* name; const wchar_t* location; const wchar_t* icon; const wchar_t* shared_dll; };
    struct Style {
        const wchar_t* why;
        const wchar_t* package;           // a real package installed first, or null
        const wchar_t* folders[4];        // removed before and after the case
        const wchar_t* files[6];          // made for the case
        Other other;                      // another program that stays registered
        const wchar_t* name;              // the traced program
        const wchar_t* publisher;
        const wchar_t* location;
        const wchar_t* icon;
        const wchar_t* stays[4];
        const wchar_t* goes[3];
        // When set, this root must be excluded with a reason recorded, not only left weak.
        const wchar_t* claimed = nullptr; // a root that must be listed as claimed, not merely weak
    };
    // Each style lists the files that must stay and those that must go after the trace, and the
    // removal when one is allowed. Controls show that names that only start alike, or a count
    // naming a folder inside, do not protect the folder.
    static const Style styles[] = {
        {L"a packaged plug-in inside its host's folder", L"zt_reverb_plugin.msi",
         {L"<pf>\\Zt Host Studio", L"<local>\\Zt Host Studio"},
         {L"<pf>\\Zt Host Studio\\host.dat", L"<local>\\Zt Host Studio\\settings.ini"},
         {},
         L"Zt Host Studio 2", L"Zt Fabrikam", L"<pf>\\Zt Host Studio", L"",
         {L"<pf>\\Zt Host Studio\\Plugins\\Zt Reverb\\reverb.preset"},
         {L"<local>\\Zt Host Studio\\settings.ini"},
         L"<pf>\\Zt Host Studio"},
        {L"an add-on that borrows its host's icon", L"zt_paint.msi",
         {L"<pf>\\ZtPaint3", L"<roaming>\\ztpaint", L"<local>\\Zt Paint Brushes"},
         {L"<roaming>\\ztpaint\\prefs.ini", L"<local>\\Zt Paint Brushes\\brushes.dat"},
         {},
         L"Zt Paint Brushes", L"Zt Fabrikam", L"", L"<pf>\\ZtPaint3\\ztpaint.exe,0",
         {L"<pf>\\ZtPaint3\\ztpaint.exe", L"<pf>\\ZtPaint3\\brushes.cfg", L"<roaming>\\ztpaint\\prefs.ini"},
         {L"<local>\\Zt Paint Brushes\\brushes.dat"},
         L"<pf>\\ZtPaint3"},
        {L"an edition whose icon is the suite's shared folder", nullptr,
         {L"<pf>\\Zt Suite"},
         {L"<pf>\\Zt Suite\\suite.exe", L"<pf>\\Zt Suite\\Writer\\writer.dat", L"<pf>\\Zt Suite\\Calc\\calc.dat"},
         {L"Zt Suite Calc", L"<pf>\\Zt Suite\\Calc", nullptr, nullptr},
         L"Zt Suite Writer", L"Zt Fabrikam", L"<pf>\\Zt Suite\\Writer", L"\"<pf>\\Zt Suite\\suite.exe\"",
         {L"<pf>\\Zt Suite\\suite.exe", L"<pf>\\Zt Suite\\Calc\\calc.dat"},
         {L"<pf>\\Zt Suite\\Writer\\writer.dat"}},
        {L"another edition: architecture and version", nullptr,
         {L"<roaming>\\Contoso Zt Editor", L"<pf>\\CZE51"},
         {L"<roaming>\\Contoso Zt Editor\\shared.cfg", L"<pf>\\CZE51\\editor.dat"},
         {L"Contoso Zt Editor x64 6.0", nullptr, nullptr, nullptr},
         L"Contoso Zt Editor 5.1", L"Contoso", L"<pf>\\CZE51", L"",
         // Another edition carries the product's name: every folder of this one stays.
         {L"<roaming>\\Contoso Zt Editor\\shared.cfg", L"<pf>\\CZE51\\editor.dat"},
         {}},
        {L"another edition: a v before the version", nullptr,
         {L"<roaming>\\Contoso Zt Editor"},
         {L"<roaming>\\Contoso Zt Editor\\shared.cfg"},
         {L"Contoso Zt Editor v6.0", nullptr, nullptr, nullptr},
         L"Contoso Zt Editor 5.1", L"Contoso", L"", L"",
         {L"<roaming>\\Contoso Zt Editor\\shared.cfg"},
         {}},
        {L"another edition: a dash before the version", nullptr,
         {L"<roaming>\\Contoso Zt Editor"},
         {L"<roaming>\\Contoso Zt Editor\\shared.cfg"},
         {L"Contoso Zt Editor - 6.0", nullptr, nullptr, nullptr},
         L"Contoso Zt Editor 5.1", L"Contoso", L"", L"",
         {L"<roaming>\\Contoso Zt Editor\\shared.cfg"},
         {}},
        {L"another edition: a named edition", nullptr,
         {L"<roaming>\\Contoso Zt Editor"},
         {L"<roaming>\\Contoso Zt Editor\\shared.cfg"},
         {L"Contoso Zt Editor Community Edition 6", nullptr, nullptr, nullptr},
         L"Contoso Zt Editor 5.1", L"Contoso", L"", L"",
         {L"<roaming>\\Contoso Zt Editor\\shared.cfg"},
         {}},
        {L"control: a program that only starts alike", nullptr,
         {L"<roaming>\\Contoso Zt Editor"},
         {L"<roaming>\\Contoso Zt Editor\\shared.cfg"},
         {L"Contoso Zt Editorial 6", nullptr, nullptr, nullptr},
         L"Contoso Zt Editor 5.1", L"Contoso", L"", L"",
         {},
         {L"<roaming>\\Contoso Zt Editor\\shared.cfg"}},
        {L"a product whose name goes on after a digit", nullptr,
         {L"<local>\\Contoso 3D Print", L"<local>\\Contoso"},
         {L"<local>\\Contoso 3D Print\\print.cfg", L"<local>\\Contoso\\brand.dat"},
         {},
         L"Contoso 3D Print 2", L"Contoso Ltd", L"", L"",
         {L"<local>\\Contoso\\brand.dat"},
         {L"<local>\\Contoso 3D Print\\print.cfg"}},
        {L"a registration whose location is all of Program Files", nullptr,
         {L"<pf>\\Zt Odd Victim", L"<local>\\Zt Odd Victim"},
         {L"<pf>\\Zt Odd Victim\\odd.dat", L"<local>\\Zt Odd Victim\\odd.ini"},
         {L"Zt Odd Registration", L"<pf>\\", nullptr, nullptr},
         L"Zt Odd Victim", L"Zt Fabrikam", L"<pf>\\Zt Odd Victim", L"",
         {},
         {L"<pf>\\Zt Odd Victim\\odd.dat", L"<local>\\Zt Odd Victim\\odd.ini"}},
        {L"a registration whose location is the local application data", nullptr,
         {L"<local>\\Zt Odd Victim"},
         {L"<local>\\Zt Odd Victim\\odd.ini"},
         {L"Zt Odd Registration", L"%LOCALAPPDATA%", nullptr, nullptr},
         L"Zt Odd Victim", L"Zt Fabrikam", L"", L"",
         {},
         {L"<local>\\Zt Odd Victim\\odd.ini"}},
        {L"a shared DLL count naming a sibling folder", nullptr,
         {L"<pf>\\Zt Odd Victim", L"<pf>\\Zt Odd Runtime"},
         {L"<pf>\\Zt Odd Victim\\odd.dat", L"<pf>\\Zt Odd Runtime\\runtime.dll"},
         {nullptr, nullptr, nullptr, L"<pf>\\Zt Odd Runtime\\"},
         L"Zt Odd Victim", L"Zt Fabrikam", L"<pf>\\Zt Odd Victim", L"",
         {L"<pf>\\Zt Odd Runtime\\runtime.dll"},
         {L"<pf>\\Zt Odd Victim\\odd.dat"}},
        {L"control: a shared DLL count naming a folder inside", nullptr,
         {L"<pf>\\Zt Odd Victim"},
         {L"<pf>\\Zt Odd Victim\\odd.dat", L"<pf>\\Zt Odd Victim\\Shared\\runtime.dll"},
         {nullptr, nullptr, nullptr, L"<pf>\\Zt Odd Victim\\Shared\\"},
         L"Zt Odd Victim", L"Zt Fabrikam", L"<pf>\\Zt Odd Victim", L"",
         {L"<pf>\\Zt Odd Victim\\odd.dat", L"<pf>\\Zt Odd Victim\\Shared\\runtime.dll"},
         {}},
    };
    ZT_REQUIRE(open_page());
    for (const Style& s : styles) {
        // Folders are removed before each style too, so a previous run's files cannot decide the
        // outcome.
        for (const wchar_t* folder : s.folders)
            if (folder) remove_tree(placed(b, folder).value);
        InstalledPackage package;
        bool good = ZT_CHECK(package.install(s.package));
        // Each file is made by splitting its path into the folder and the last name.
        for (const wchar_t* file : s.files) {
            if (!file) continue;
            const Path path = placed(b, file);
            wchar_t folder[zt::FIXTURE_PATH_CHARS];
            wcscpy(folder, path.value);
            *wcsrchr(folder, L'\\') = 0;
            good &= ZT_CHECK(build_tree(folder, {wcsrchr(path.value, L'\\') + 1}));
        }
        Registrations keys;
        RegistryWrites writes;
        if (s.other.name) {
            // The other program sits in HKLM's 64-bit view. Its location is stored as expandable,
            // so "%LOCALAPPDATA%" reaches the page as the folder itself.
            good &= ZT_CHECK(keys.add(HKLM_64, L"ZtOtherStyle",
                                      {text(L"DisplayName", s.other.name), text(L"UninstallString", L"C:\\x\\u.exe"),
                                       expandable(L"InstallLocation", s.other.location ? placed(b, s.other.location).value : nullptr),
                                       text(L"DisplayIcon", s.other.icon ? placed(b, s.other.icon).value : nullptr)}));
        }
        // The count is written in HKLM's 64-bit view, where the earlier test used the 32-bit one.
        if (s.other.shared_dll)
            good &= ZT_CHECK(writes.put_number(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, SHARED_DLLS_KEY,
                                               placed(b, s.other.shared_dll).value, 1));
        const ProgramEntry target = unregistered_target(s.name, s.publisher, placed(b, s.location).value,
                                                        placed(b, s.icon).value);
        good &= ZT_CHECK(trace(target));
        if (s.claimed) {
            const LeftoverRoot* root = root_at(placed(b, s.claimed).value);
            good &= ZT_CHECK(root != nullptr && root->excluded == 1 && root->exclusion_reason != nullptr);
        }
        // The removal runs only when the page allows it. Styles where everything stays leave
        // nothing removable, and the checks below still apply.
        if (leftover_removal_allowed()) {
            AnsweredBoxes boxes(IDYES);
            send_command(IDC_TOOLS_REMOVE);
            good &= ZT_CHECK(wait_idle());
        }
        // A missing file that should stay is printed as lost, and a file still present that should
        // be gone is printed as left.
        for (const wchar_t* file : s.stays)
            if (file && !ZT_CHECK(exists(placed(b, file).value))) { good = false; zt::print(L"    lost: %ls\n", file); }
        for (const wchar_t* file : s.goes)
            if (file && !ZT_CHECK(!exists(placed(b, file).value))) { good = false; zt::print(L"    left: %ls\n", file); }
        if (!good) {
            zt::print(L"    case: %ls\n", s.why);
            zt::print(L"    log: %ls\n", log_text());
        }
        // The style's folders are removed again, so the next style starts without them.
        for (const wchar_t* folder : s.folders)
            if (folder) remove_tree(placed(b, folder).value);
    }
    close_page();
}
