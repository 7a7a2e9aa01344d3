// The leftover preview as rows a person chooses from, on the real page in this process with real
// folders of the test prefix: ticks by strength, excluded rows that cannot be ticked, the keyboard,
// what a screen reader hears, both languages, and a removal that takes only the ticked roots.
#include "zt.h"
#include "fixture.h"
#include "import_swap.h"
#include "window_fixture.h"
#include "uninstall_fixture.h"

#include <aclapi.h>
#include <sddl.h>
#include <commctrl.h>
#include <oleacc.h>
#include <cwchar>

#include "engine/engine.h"
#include "fs/fs.h"
#include "tools/tools.h"
#include "tools/tools_internal.h"
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_internal.h"

using namespace uninstall_fixture;

namespace {

constexpr DWORD JOB_TIMEOUT_MS = 90000;

using zt::close_page;
using zt::control;
using zt::enabled;
using zt::send_command;

bool idle() {
    return g_tools.job == TOOL_JOB_NONE && g_tools.child.process == nullptr;
}

bool open_page(int language = UI_ENGLISH) {
    return open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_UNINSTALL, language, 96, L'C') != 0;
}

using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
extern "C" MessageBoxFunction __imp_MessageBoxW;

int g_boxes_shown;
int g_box_answer;
wchar_t g_box_text[8192];

int WINAPI answer_box(HWND, LPCWSTR text, LPCWSTR, UINT) {
    g_boxes_shown += 1;
    wcsncpy(g_box_text, text ? text : L"", ARRAYSIZE(g_box_text) - 1);
    return g_box_answer;
}

struct AnsweredBoxes {
    explicit AnsweredBoxes(int answer) {
        g_boxes_shown = 0;
        g_box_answer = answer;
        g_box_text[0] = 0;
    }
    zt::ImportSwap<MessageBoxFunction> swap{&__imp_MessageBoxW, answer_box};
};

ProgramEntry gone_program(const wchar_t* name) {
    ProgramEntry entry{};
    entry.hive = HKEY_CURRENT_USER;
    entry.view = KEY_WOW64_64KEY;
    _snwprintf(entry.key_name, ARRAYSIZE(entry.key_name), L"ZtReviewGone-%lu", GetCurrentProcessId());
    wcsncpy(entry.display_name, name, ARRAYSIZE(entry.display_name) - 1);
    wcsncpy(entry.publisher, L"Zt Review Labs", ARRAYSIZE(entry.publisher) - 1);
    return entry;
}

struct RootSpec {
    const wchar_t* path;
    const wchar_t* evidence;
    RootStrength strength;
};

// The roots as a trace would add them, each with the strength its evidence gives, then scanned
// and shown as after a trace.
void preview_roots(const ProgramEntry& target, const RootSpec* roots, size_t count) {
    clear_leftovers();
    g_uninstall.target = target;
    g_uninstall.target_unregistered = 1;
    g_uninstall.job_drive = L'C';
    for (size_t i = 0; i < count; ++i) add_leftover_root(roots[i].path, roots[i].evidence, roots[i].strength);
    scan_leftover_roots();
    show_leftover_outcome(TOOL_JOB_TRACE_LEFTOVERS);
}

int row_of_path(const wchar_t* path) {
    HWND rows = control(IDC_TOOLS_ROWS);
    const int count = static_cast<int>(SendMessageW(rows, LVM_GETITEMCOUNT, 0, 0));
    for (int item = 0; item < count; ++item) {
        wchar_t shown[zt::FIXTURE_PATH_CHARS] = {};
        ListView_GetItemText(rows, item, 0, shown, ARRAYSIZE(shown));
        if (wcsstr(shown, path) && wcslen(shown) <= wcslen(path) + 2) return item;
    }
    return -1;
}

struct Cell {
    wchar_t value[zt::FIXTURE_PATH_CHARS];
};

Cell cell(int item, int column) {
    Cell c{};
    ListView_GetItemText(control(IDC_TOOLS_ROWS), item, column, c.value, ARRAYSIZE(c.value));
    return c;
}

bool ticked(int item) {
    return ListView_GetCheckState(control(IDC_TOOLS_ROWS), item) != 0;
}

// What a screen reader gets for a row through the list's accessible object.
struct Heard {
    wchar_t name[2048];
    LONG state;
    LONG role;
};

bool hear_row(int item, Heard* out) {
    *out = {};
    IAccessible* object = nullptr;
    const HRESULT found = AccessibleObjectFromWindow(control(IDC_TOOLS_ROWS), static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible), reinterpret_cast<void**>(&object));
    if (FAILED(found) || !object) return false;
    VARIANT child{};
    child.vt = VT_I4;
    child.lVal = item + 1;
    BSTR name = nullptr;
    VARIANT state{};
    VARIANT role{};
    const bool ok = SUCCEEDED(object->get_accName(child, &name)) && name &&
                    SUCCEEDED(object->get_accState(child, &state)) && SUCCEEDED(object->get_accRole(child, &role));
    if (name) {
        wcsncpy(out->name, name, ARRAYSIZE(out->name) - 1);
        SysFreeString(name);
    }
    out->state = state.vt == VT_I4 ? state.lVal : 0;
    out->role = role.vt == VT_I4 ? role.lVal : 0;
    object->Release();
    return ok;
}

// A key as the list view gets it when it has the focus.
void press_key(WPARAM key) {
    HWND rows = control(IDC_TOOLS_ROWS);
    SetFocus(rows);
    SendMessageW(rows, WM_KEYDOWN, key, 0);
    SendMessageW(rows, WM_CHAR, key, 0);
    SendMessageW(rows, WM_KEYUP, key, 0);
}

void focus_row(int item) {
    HWND rows = control(IDC_TOOLS_ROWS);
    ListView_SetItemState(rows, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(rows, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

}  // namespace

// Strong roots start ticked, weak ones not, an excluded one is greyed with its reason and cannot
// be ticked by mouse, keyboard or message; the user's ticks decide what the confirmation names and
// what the removal takes, and survive a switch of language, in which the rows read right to left.
ZT_TEST(the_rows_show_each_root_and_removal_takes_only_the_ticked_ones) {
    // The program's thread runs in a single-threaded apartment; accessible objects need one.
    ZT_REQUIRE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    zt::StableDirectoryTimes stable;
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    Folders folders;
    const wchar_t* local = folders.add(path_in(b.local, L"Zt Review Suite"));
    const wchar_t* roaming = folders.add(path_in(b.roaming, L"Zt Review Suite"));
    const wchar_t* publisher = folders.add(path_in(b.roaming, L"Zt Review Labs"));
    const Path below_publisher = path_in(publisher, L"Zt Review Suite");
    const wchar_t* weak = folders.add(path_in(b.local, L"Zt Review Icons"));
    const wchar_t* claimed = folders.add(path_in(b.local, L"Zt Review Shared"));
    ZT_REQUIRE(build_tree(local, {L"settings.json", L"cache\\", L"cache\\a.bin"}));
    ZT_REQUIRE(build_tree(roaming, {L"profile.dat"}));
    ZT_REQUIRE(build_tree(below_publisher.value, {L"sync.dat", L"state\\", L"state\\1.bin", L"state\\2.bin"}));
    ZT_REQUIRE(build_tree(weak, {L"icon.ico"}));
    ZT_REQUIRE(build_tree(claimed, {L"common.dat"}));
    Registrations keys;
    ZT_REQUIRE(keys.add(HKLM_64, L"ZtReviewClaimer", {text(L"DisplayName", L"Zt Review Neighbour"),
                                                      text(L"UninstallString", L"C:\\x\\u.exe"),
                                                      text(L"InstallLocation", claimed)}));

    enum Shown { STRONG_ROW, WEAK_ROW, EXCLUDED_ROW };
    struct Row {
        const wchar_t* path;
        const wchar_t* evidence;
        RootStrength strength;
        Shown shown;
        const wchar_t* evidence_cell;
        const wchar_t* files_cell;
        const wchar_t* size_cell;
    };
    const Row table[] = {
        {local,                 EVIDENCE_PRODUCT_FOLDER,   ROOT_STRONG, STRONG_ROW,   L"Exact product identifier in AppData, strong",             L"2", L"16.0 KB"},
        {roaming,               EVIDENCE_PRODUCT_FOLDER,   ROOT_STRONG, STRONG_ROW,   L"Exact product identifier in AppData, strong",             L"1", L"8.0 KB"},
        {below_publisher.value, EVIDENCE_PUBLISHER_FOLDER, ROOT_STRONG, STRONG_ROW,   L"Exact publisher / product identifier in AppData, strong", L"3", L"24.0 KB"},
        {weak,                  EVIDENCE_ICON_DIRECTORY,   ROOT_WEAK,   WEAK_ROW,     L"DisplayIcon executable directory, weak",                  L"1", L"8.0 KB"},
        {claimed,               EVIDENCE_PRODUCT_FOLDER,   ROOT_STRONG, EXCLUDED_ROW, L"excluded: Another registered program names this folder or something in it", L"", L""},
    };
    RootSpec specs[ARRAYSIZE(table)];
    for (size_t i = 0; i < ARRAYSIZE(table); ++i) specs[i] = {table[i].path, table[i].evidence, table[i].strength};

    ZT_REQUIRE(open_page());
    preview_roots(gone_program(L"Zt Review Suite"), specs, ARRAYSIZE(specs));
    HWND rows = control(IDC_TOOLS_ROWS);
    ZT_REQUIRE(rows != nullptr);
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(rows, LVM_GETITEMCOUNT, 0, 0)), static_cast<int>(ARRAYSIZE(table)));
    for (const Row& row : table) {
        const int item = row_of_path(row.path);
        bool good = ZT_CHECK(item >= 0);
        if (item < 0) continue;
        good &= ZT_CHECK_EQ(ticked(item), row.shown == STRONG_ROW);
        good &= ZT_CHECK_EQ(static_cast<const wchar_t*>(cell(item, 1).value), row.evidence_cell);
        good &= ZT_CHECK_EQ(static_cast<const wchar_t*>(cell(item, 2).value), row.files_cell);
        good &= ZT_CHECK_EQ(static_cast<const wchar_t*>(cell(item, 3).value), row.size_cell);
        // The whole row in one name, with its state; excluded rows are unavailable.
        Heard heard{};
        good &= ZT_CHECK(hear_row(item, &heard));
        wchar_t want[2048];
        if (row.shown == EXCLUDED_ROW) {
            _snwprintf(want, ARRAYSIZE(want), L"%ls, %ls", row.path, row.evidence_cell);
        } else {
            _snwprintf(want, ARRAYSIZE(want), L"%ls, %ls, %ls files, %ls, %ls", row.path, row.evidence_cell,
                       row.files_cell, row.size_cell, row.shown == STRONG_ROW ? L"ticked for removal" : L"not ticked");
        }
        good &= ZT_CHECK_EQ(static_cast<const wchar_t*>(heard.name), static_cast<const wchar_t*>(want));
        good &= ZT_CHECK_EQ(heard.role, static_cast<LONG>(ROLE_SYSTEM_LISTITEM));
        good &= ZT_CHECK_EQ((heard.state & STATE_SYSTEM_CHECKED) != 0, row.shown == STRONG_ROW);
        good &= ZT_CHECK_EQ((heard.state & STATE_SYSTEM_UNAVAILABLE) != 0, row.shown == EXCLUDED_ROW);
        if (!good) zt::print(L"    row: %ls\n", row.path);
    }

    // The excluded row refuses a tick, by message and by the space bar.
    const int excluded = row_of_path(claimed);
    ZT_REQUIRE(excluded >= 0);
    ListView_SetCheckState(rows, excluded, TRUE);
    ZT_CHECK(!ticked(excluded));
    focus_row(excluded);
    press_key(VK_SPACE);
    ZT_CHECK(!ticked(excluded));

    // The space bar unticks the roaming root and ticks the weak one.
    const int unticked = row_of_path(roaming);
    const int chosen = row_of_path(weak);
    focus_row(unticked);
    press_key(VK_SPACE);
    ZT_CHECK(!ticked(unticked));
    focus_row(chosen);
    press_key(VK_SPACE);
    ZT_CHECK(ticked(chosen));
    Heard heard{};
    ZT_CHECK(hear_row(unticked, &heard) && (heard.state & STATE_SYSTEM_CHECKED) == 0 &&
             wcsstr(heard.name, L", not ticked") != nullptr);

    // In Arabic the rows read right to left, the ticks stay, and the texts are Arabic.
    ZT_REQUIRE(set_tools_language(UI_ARABIC));
    rows = control(IDC_TOOLS_ROWS);
    ZT_CHECK((GetWindowLongPtrW(rows, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0);
    for (const Row& row : table) {
        const int item = row_of_path(row.path);
        if (!ZT_CHECK(item >= 0)) continue;
        const bool want = row.path == roaming ? false : row.shown != EXCLUDED_ROW;
        if (!ZT_CHECK_EQ(ticked(item), want)) zt::print(L"    row: %ls\n", row.path);
    }
    ZT_CHECK(wcsstr(cell(row_of_path(weak), 1).value, L"دليل ضعيف") != nullptr);
    ZT_CHECK(wcsstr(cell(row_of_path(claimed), 1).value, L"مستبعد") != nullptr);
    wchar_t title[64] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = title;
    column.cchTextMax = ARRAYSIZE(title);
    ZT_CHECK(SendMessageW(rows, LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&column)) &&
             wcscmp(title, L"المجلد") == 0);
    ZT_REQUIRE(set_tools_language(UI_ENGLISH));
    rows = control(IDC_TOOLS_ROWS);

    // The confirmation names the ticked roots and their totals, and nothing else.
    ZT_REQUIRE(enabled(IDC_TOOLS_REMOVE));
    {
        AnsweredBoxes boxes(IDNO);
        send_command(IDC_TOOLS_REMOVE);
        ZT_CHECK_EQ(g_boxes_shown, 1);
    }
    for (const wchar_t* named : {local, static_cast<const wchar_t*>(below_publisher.value), weak})
        if (!ZT_CHECK(wcsstr(g_box_text, named) != nullptr)) zt::print(L"    not named: %ls\n", named);
    for (const wchar_t* left_out : {roaming, claimed})
        if (!ZT_CHECK(wcsstr(g_box_text, left_out) == nullptr)) zt::print(L"    named: %ls\n", left_out);
    ZT_CHECK(wcsstr(g_box_text, L"\n\n6 files, 5 folders, 48.0 KB") != nullptr);

    // Unticking everything leaves nothing to remove.
    for (const Row& row : table) ListView_SetCheckState(rows, row_of_path(row.path), FALSE);
    ZT_CHECK(!enabled(IDC_TOOLS_REMOVE));
    for (const wchar_t* path : {local, static_cast<const wchar_t*>(below_publisher.value), weak})
        ListView_SetCheckState(rows, row_of_path(path), TRUE);
    ZT_CHECK(enabled(IDC_TOOLS_REMOVE));

    {
        AnsweredBoxes boxes(IDYES);
        send_command(IDC_TOOLS_REMOVE);
    }
    ZT_REQUIRE(zt::pump_until(idle, JOB_TIMEOUT_MS));
    for (const wchar_t* gone : {local, static_cast<const wchar_t*>(below_publisher.value), weak})
        if (!ZT_CHECK(!exists(gone))) zt::print(L"    kept: %ls\n", gone);
    ZT_CHECK(exists_in(roaming, L"profile.dat"));
    ZT_CHECK(exists_in(claimed, L"common.dat"));
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_ROWS), LVM_GETITEMCOUNT, 0, 0)), 0);
    close_page();
}

// ---- The recovery folder -------------------------------------------------------------------

namespace {

// A file of `size` bytes drawn from `seed`, so every file's content is its own.
bool write_content(const wchar_t* path, uint32_t seed, DWORD size) {
    wchar_t full[zt::FIXTURE_PATH_CHARS + 8];
    _snwprintf(full, ARRAYSIZE(full), L"\\\\?\\%ls", path);
    HANDLE file = CreateFileW(full, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    uint32_t state = seed * 2654435761u + 1;
    for (DWORD left = size; ok && left > 0;) {
        unsigned char block[4096];
        const DWORD chunk = left < sizeof(block) ? left : static_cast<DWORD>(sizeof(block));
        for (DWORD i = 0; i < chunk; ++i) {
            state = state * 1664525u + 1013904223u;
            block[i] = static_cast<unsigned char>(state >> 24);
        }
        DWORD written = 0;
        ok = WriteFile(file, block, chunk, &written, nullptr) && written == chunk;
        left -= chunk;
    }
    CloseHandle(file);
    return ok;
}

bool same_content(const wchar_t* path, uint32_t seed, DWORD size) {
    zt::FileBytes bytes;
    if (!zt::read_whole_file(path, &bytes) || bytes.size != size) return false;
    uint32_t state = seed * 2654435761u + 1;
    for (DWORD i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        if (bytes.bytes[i] != static_cast<unsigned char>(state >> 24)) return false;
    }
    return true;
}

struct Recovery {
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
};

Recovery recovery_place() {
    Recovery r{};
    Bases b{};
    if (find_bases(&b)) _snwprintf(r.folder, ARRAYSIZE(r.folder), L"%ls\\ZORVEK\\Cleaner\\Recovery", b.local);
    return r;
}

// Every set in the recovery folder goes, as a person would empty it.
void empty_recovery() {
    DeletedTotals totals{};
    (void)delete_recovery_sets(0, &totals);
    fill_recovery_sets();
}

int recovery_items() {
    return static_cast<int>(SendMessageW(control(IDC_TOOLS_RECOVERY_SETS), CB_GETCOUNT, 0, 0));
}

wchar_t g_log[LOG_COPY_CHARS];

const wchar_t* log_text() {
    g_log[0] = 0;
    GetWindowTextW(control(IDC_TOOLS_LOG), g_log, static_cast<int>(ARRAYSIZE(g_log)));
    return g_log;
}

bool status_starts_with(const wchar_t* want) {
    wchar_t status[1024] = {};
    zt::control_text(g_tools.page, IDC_TOOLS_STATUS, status, ARRAYSIZE(status));
    const bool same = wcsncmp(status, want, wcslen(want)) == 0;
    if (!same) zt::print(L"    status: %ls\n", status);
    return same;
}

bool remove_ticked() {
    AnsweredBoxes boxes(IDYES);
    send_command(IDC_TOOLS_REMOVE);
    return g_boxes_shown == 1 && zt::pump_until(idle, JOB_TIMEOUT_MS);
}

// The descriptor the recovery folder is made with, as text.
using CreateDirectoryFunction = BOOL(WINAPI*)(LPCWSTR, LPSECURITY_ATTRIBUTES);
extern "C" CreateDirectoryFunction __imp_CreateDirectoryW;
CreateDirectoryFunction g_create_directory = nullptr;
wchar_t g_recovery_security[200];

BOOL WINAPI record_folder(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    const size_t n = wcslen(path);
    if (n > 9 && _wcsicmp(path + n - 9, L"\\Recovery") == 0) {
        wchar_t* sddl = nullptr;
        g_recovery_security[0] = 0;
        if (security && security->lpSecurityDescriptor &&
            ConvertSecurityDescriptorToStringSecurityDescriptorW(security->lpSecurityDescriptor, SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
            wcsncpy(g_recovery_security, sddl, ARRAYSIZE(g_recovery_security) - 1);
            LocalFree(sddl);
        }
    }
    return g_create_directory(path, security);
}

// The system's function is kept before the swap puts the recorder in its place.
struct RecordedFolders {
    bool kept = (g_create_directory = __imp_CreateDirectoryW, g_recovery_security[0] = 0, true);
    zt::ImportSwap<CreateDirectoryFunction> swap{&__imp_CreateDirectoryW, record_folder};
};

// "D:P(A;OICI;FA;;;<this user>)": a protected list with one entry, this user's, for everything below.
bool this_user_sid(wchar_t* out, size_t capacity) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    alignas(8) unsigned char buffer[256];
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
    CloseHandle(token);
    wchar_t* sid = nullptr;
    if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return false;
    _snwprintf(out, capacity, L"D:P(A;OICI;FA;;;%ls)", sid);
    LocalFree(sid);
    return true;
}

struct Content {
    const wchar_t* relative;
    uint32_t seed;
    DWORD size;
};

}  // namespace

// The removal moves every file into one set that only this user can open; Restore puts each
// back byte for byte with its folders, except a file whose place is taken again, which stays in
// recovery and is named in the log until its place is free. A file held open stays where it is.
ZT_TEST(removed_leftovers_wait_in_recovery_and_restore_brings_them_back) {
    zt::StableDirectoryTimes stable;
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    Folders folders;
    const wchar_t* local = folders.add(path_in(b.local, L"Zt Recovery Tool"));
    const wchar_t* roaming = folders.add(path_in(b.roaming, L"Zt Recovery Tool"));
    ZT_REQUIRE(build_tree(local, {L"cache\\", L"cache\\deep\\"}));
    ZT_REQUIRE(build_tree(roaming, {L"held\\"}));
    const Content contents[] = {
        {L"settings.json",      11, 517},
        {L"cache\\a.bin",       12, 40000},
        {L"cache\\deep\\b.bin", 13, 4096},
        {L"cache\\deep\\c.txt", 14, 3},
    };
    for (const Content& c : contents) ZT_REQUIRE(write_content(path_in(local, c.relative).value, c.seed, c.size));
    const Path profile = path_in(roaming, L"profile.dat");
    const Path held = path_in(roaming, L"held\\busy.dat");
    ZT_REQUIRE(write_content(profile.value, 21, 9000));
    ZT_REQUIRE(write_content(held.value, 22, 100));

    ZT_REQUIRE(open_page());
    empty_recovery();
    const Recovery recovery = recovery_place();
    RemoveDirectoryW(recovery.folder);
    ZT_REQUIRE(!exists(recovery.folder));
    const RootSpec specs[] = {{local, EVIDENCE_PRODUCT_FOLDER, ROOT_STRONG}, {roaming, EVIDENCE_PRODUCT_FOLDER, ROOT_STRONG}};
    preview_roots(gone_program(L"Zt Recovery Tool"), specs, ARRAYSIZE(specs));
    ZT_REQUIRE_EQ(g_uninstall.leftovers.files, 6ull);
    zt::HeldObject holder{};
    DWORD hold_error = 0;
    ZT_REQUIRE(zt::hold_open(&holder, held.value, FILE_SHARE_READ, &hold_error));
    bool removed = false;
    {
        RecordedFolders recorded;
        removed = remove_ticked();
    }
    zt::release(&holder);
    ZT_REQUIRE(removed);

    // Five files moved, the busy one kept and named with its reason; the completion says how long.
    ZT_CHECK(status_starts_with(L"Moved 5 files to recovery and removed "));
    ZT_CHECK(wcsstr(log_text(), L"They are kept for 30 days; Restore puts them back.") != nullptr);
    wchar_t kept_line[zt::FIXTURE_PATH_CHARS + 80];
    _snwprintf(kept_line, ARRAYSIZE(kept_line), L"Kept in place (open for deletion, error 32): %ls", held.value);
    ZT_CHECK(wcsstr(log_text(), kept_line) != nullptr);
    ZT_CHECK(same_content(held.value, 22, 100));
    for (const Content& c : contents) ZT_CHECK(!exists_in(local, c.relative));
    ZT_CHECK(!exists(profile.value));

    // One set, listed with its program and totals; only this user may open the folder.
    ZT_REQUIRE_EQ(recovery_items(), 1);
    wchar_t item[600] = {};
    SendMessageW(control(IDC_TOOLS_RECOVERY_SETS), CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(item));
    ZT_CHECK(wcsncmp(item, L"Zt Recovery Tool — ", 19) == 0 && wcsstr(item, L" — 5 files, ") != nullptr);
    ZT_CHECK(enabled(IDC_TOOLS_RESTORE) && enabled(IDC_TOOLS_EMPTY_RECOVERY));
    // Wine keeps no descriptor on its folders, so what the folder was made with is checked.
    ZT_CHECK(exists(recovery.folder));
    wchar_t want_security[200];
    ZT_REQUIRE(this_user_sid(want_security, ARRAYSIZE(want_security)));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(g_recovery_security), static_cast<const wchar_t*>(want_security));

    // Something stands at one old place again: that file stays in recovery, the rest come back.
    ZT_REQUIRE(build_tree(path_in(local, L"cache").value, {}));
    ZT_REQUIRE(write_content(path_in(local, L"cache\\a.bin").value, 99, 10));
    send_command(IDC_TOOLS_RESTORE);
    ZT_CHECK(status_starts_with(L"Restored 4 files of Zt Recovery Tool to their places. 1 stayed in recovery."));
    wchar_t occupied[zt::FIXTURE_PATH_CHARS + 80];
    _snwprintf(occupied, ARRAYSIZE(occupied), L"Kept in recovery: a file now stands in its place: %ls\\cache\\a.bin", local);
    ZT_CHECK(wcsstr(log_text(), occupied) != nullptr);
    ZT_CHECK(same_content(path_in(local, L"cache\\a.bin").value, 99, 10));
    for (const Content& c : contents) {
        if (c.seed == 12) continue;
        if (!ZT_CHECK(same_content(path_in(local, c.relative).value, c.seed, c.size))) zt::print(L"    %ls\n", c.relative);
    }
    ZT_CHECK(same_content(profile.value, 21, 9000));
    ZT_REQUIRE_EQ(recovery_items(), 1);
    SendMessageW(control(IDC_TOOLS_RECOVERY_SETS), CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(item));
    ZT_CHECK(wcsstr(item, L" — 1 files, ") != nullptr);

    // Its place free again, the last file comes back and the set is gone.
    remove_tree(path_in(local, L"cache\\a.bin").value);
    send_command(IDC_TOOLS_RESTORE);
    ZT_CHECK(status_starts_with(L"Restored 1 files of Zt Recovery Tool to their places. 0 stayed in recovery."));
    ZT_CHECK(same_content(path_in(local, L"cache\\a.bin").value, 12, 40000));
    ZT_CHECK_EQ(recovery_items(), 0);
    ZT_CHECK(!enabled(IDC_TOOLS_RESTORE) && !enabled(IDC_TOOLS_EMPTY_RECOVERY));
    close_page();
}

// Sets older than 30 days go by verified deletion when the page opens, and the log says so;
// younger ones stay until Empty recovery is confirmed. Without a recovery folder nothing moves.
ZT_TEST(expired_sets_go_when_the_page_opens_and_emptying_asks_first) {
    zt::StableDirectoryTimes stable;
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    Folders folders;
    const wchar_t* old_tool = folders.add(path_in(b.local, L"Zt Expired Tool"));
    const wchar_t* new_tool = folders.add(path_in(b.local, L"Zt Fresh Tool"));
    ZT_REQUIRE(build_tree(old_tool, {L"a.dat", L"b.dat", L"sub\\", L"sub\\c.dat"}));
    ZT_REQUIRE(build_tree(new_tool, {L"d.dat"}));
    ZT_REQUIRE(open_page());
    empty_recovery();
    const RootSpec old_root[] = {{old_tool, EVIDENCE_PRODUCT_FOLDER, ROOT_STRONG}};
    preview_roots(gone_program(L"Zt Expired Tool"), old_root, 1);
    ZT_REQUIRE(remove_ticked());
    const RootSpec new_root[] = {{new_tool, EVIDENCE_PRODUCT_FOLDER, ROOT_STRONG}};
    preview_roots(gone_program(L"Zt Fresh Tool"), new_root, 1);
    ZT_REQUIRE(remove_ticked());
    RecoverySet sets[4];
    ZT_REQUIRE_EQ(list_recovery_sets(sets, 4), 2u);
    const RecoverySet& expired = wcscmp(sets[0].program, L"Zt Expired Tool") == 0 ? sets[0] : sets[1];
    const RecoverySet& fresh = &expired == &sets[0] ? sets[1] : sets[0];
    const Recovery recovery = recovery_place();
    wchar_t expired_set[zt::FIXTURE_PATH_CHARS];
    wchar_t fresh_set[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(expired_set, recovery.folder, expired.name) && zt::join(fresh_set, recovery.folder, fresh.name));

    // A set written 31 days ago, and one 29 days ago: only the first has expired.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto days_ago = [&now](uint64_t days) {
        const uint64_t t = ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - days * 86400ULL * 10000000ULL;
        return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    };
    const FILETIME day31 = days_ago(31);
    const FILETIME day29 = days_ago(29);
    ZT_REQUIRE(zt::set_times(path_in(expired_set, L"set.txt").value, &day31, &day31));
    ZT_REQUIRE(zt::set_times(path_in(fresh_set, L"set.txt").value, &day29, &day29));
    close_page();
    ZT_REQUIRE(open_page());
    ZT_CHECK(wcsstr(log_text(), L"Deleted 1 recovery sets older than 30 days (3 files).") != nullptr);
    ZT_CHECK(!exists(expired_set));
    ZT_CHECK(exists_in(fresh_set, L"set.txt"));
    ZT_CHECK_EQ(recovery_items(), 1);

    // Emptying asks; No keeps everything, Yes deletes the rest.
    {
        AnsweredBoxes boxes(IDNO);
        send_command(IDC_TOOLS_EMPTY_RECOVERY);
        ZT_CHECK_EQ(g_boxes_shown, 1);
        ZT_CHECK(wcsncmp(g_box_text, L"Delete everything in recovery for good? This cannot be undone.\n\n1 sets, 1 files, ", 80) == 0);
    }
    ZT_CHECK(exists_in(fresh_set, L"set.txt"));
    {
        AnsweredBoxes boxes(IDYES);
        send_command(IDC_TOOLS_EMPTY_RECOVERY);
    }
    ZT_CHECK(status_starts_with(L"Recovery emptied: 1 sets deleted (1 files)."));
    ZT_CHECK(!exists(fresh_set));
    ZT_CHECK_EQ(recovery_items(), 0);

    // A file standing where the recovery folder belongs: the root stays whole and the log says why.
    ZT_REQUIRE(RemoveDirectoryW(recovery.folder));
    ZT_REQUIRE(zt::make_file(recovery.folder, 10));
    ZT_REQUIRE(build_tree(new_tool, {L"e.dat"}));
    preview_roots(gone_program(L"Zt Fresh Tool"), new_root, 1);
    const bool removed = remove_ticked();
    remove_tree(recovery.folder);
    ZT_REQUIRE(removed);
    ZT_CHECK(status_starts_with(L"Moved 0 files to recovery and removed 0 empty folders."));
    wchar_t why[zt::FIXTURE_PATH_CHARS + 80];
    _snwprintf(why, ARRAYSIZE(why), L"Kept untouched: the recovery folder could not be made: %ls", new_tool);
    ZT_CHECK(wcsstr(log_text(), why) != nullptr);
    ZT_CHECK(exists_in(new_tool, L"e.dat"));
    close_page();
}
