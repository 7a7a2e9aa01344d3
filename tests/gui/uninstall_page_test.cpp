// The uninstall page of the real program, driven from this second process as a person would:
// choosing a program, confirming its registered uninstaller, reading the traced evidence and
// the preview, removing the reviewed leftovers; and a running uninstaller holding the window.
// Screenshots of the page with its preview are saved in both languages.
#include "driver.h"
#include "zt.h"
#include "../unit/uninstall_fixture.h"

#include <tlhelp32.h>
#include <commctrl.h>
#include <cstring>
#include <cwchar>

#include "ids.h"
#include "tools/tools_internal.h"

using namespace uninstall_fixture;

namespace {

constexpr int MESSAGE_BOX_TEXT = 0xFFFF;
constexpr DWORD STEP_TIMEOUT_MS = 90000;

HWND find_page(const gui::App& app) {
    return FindWindowExW(app.window, nullptr, L"ZorvekToolsPage", nullptr);
}

using Text = zt::Text<2048>;

Text text_of(HWND page, int id) {
    Text text{};
    gui::text_of(GetDlgItem(page, id), text.value, ARRAYSIZE(text.value));
    return text;
}

wchar_t g_log[32800];

const wchar_t* log_text(HWND page) {
    gui::text_of(GetDlgItem(page, IDC_TOOLS_LOG), g_log, ARRAYSIZE(g_log));
    return g_log;
}

bool log_has_line(HWND page, const wchar_t* line) {
    const wchar_t* log = log_text(page);
    const size_t n = wcslen(line);
    for (const wchar_t* at = log; (at = wcsstr(at, line)) != nullptr; ++at) {
        const bool starts = at == log || at[-1] == L'\n';
        if (starts && at[n] == L'\r' && at[n + 1] == L'\n') return true;
    }
    return false;
}

bool enabled(HWND page, int id) {
    return IsWindowEnabled(GetDlgItem(page, id)) != FALSE;
}

// Waits until the status line of the page begins with `prefix`.
bool wait_status(HWND page, const wchar_t* prefix) {
    const ULONGLONG until = GetTickCount64() + STEP_TIMEOUT_MS;
    do {
        if (wcsncmp(text_of(page, IDC_TOOLS_STATUS).value, prefix, wcslen(prefix)) == 0) return true;
        Sleep(100);
    } while (GetTickCount64() < until);
    zt::print(L"    status: %ls\n", text_of(page, IDC_TOOLS_STATUS).value);
    return false;
}

// Chooses the program in the real list: the selection, then the notification the list sends.
// The list is read on the page's worker, so the program may take a moment to appear.
bool choose(const gui::App& app, HWND page, const wchar_t* name) {
    HWND list = GetDlgItem(page, IDC_PROGRAM_LIST);
    return gui::wait_until(STEP_TIMEOUT_MS, [&] { return gui::list_row_named(app, list, name) >= 0; }) &&
           gui::choose_listed(app, list, name);
}

void click(HWND page, int id) {
    PostMessageW(GetDlgItem(page, id), BM_CLICK, 0, 0);
}

struct Box {
    HWND window;
    wchar_t caption[128];
    wchar_t text[2048];
};

Box wait_box(const gui::App& app) {
    Box box{};
    box.window = gui::wait_message_box(app, 15000);
    if (!box.window) return box;
    gui::text_of(box.window, box.caption, ARRAYSIZE(box.caption));
    gui::text_of(GetDlgItem(box.window, MESSAGE_BOX_TEXT), box.text, ARRAYSIZE(box.text));
    return box;
}

bool shown(HWND page, int id) {
    return IsWindowVisible(GetDlgItem(page, id)) != FALSE;
}

// Whether a process runs from exactly this file.
bool runs_from(const wchar_t* image) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process) continue;
        wchar_t path[1024];
        DWORD length = ARRAYSIZE(path);
        found = QueryFullProcessImageNameW(process, 0, path, &length) && _wcsicmp(path, image) == 0;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

// ---- Screenshots ---------------------------------------------------------------------------

// <build>\screenshots\<name>, beside the program under test.
bool capture(const gui::App& app, const wchar_t* name) {
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    if (!gui::screenshot_path(path, name) || !gui::capture_window(app.window, path, 1000)) return false;
    zt::print(L"    saved %ls\n", path);
    return true;
}

Text root_line(const wchar_t* path, const wchar_t* evidence) {
    Text line{};
    _snwprintf(line.value, ARRAYSIZE(line.value), L"[PREVIEW] %ls | %ls", path, evidence);
    return line;
}

// A line of paths and English tags in the Arabic log stands inside a left-to-right isolate.
Text isolated(const Text& line) {
    Text out{};
    _snwprintf(out.value, ARRAYSIZE(out.value), L"\u2066%ls\u2069", line.value);
    return out;
}

// ---- The rows and the recovery folder -----------------------------------------------------

bool row_ticked(HWND rows, int item) {
    const UINT state = static_cast<UINT>(SendMessageW(rows, LVM_GETITEMSTATE, item, LVIS_STATEIMAGEMASK));
    return (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

// A key as the focused list gets it from the keyboard.
void press(HWND control, WPARAM key) {
    PostMessageW(control, WM_KEYDOWN, key, 1);
    PostMessageW(control, WM_KEYUP, key, 0xC0000001);
}

template <typename Done>
bool wait_until(Done done) {
    const ULONGLONG until = GetTickCount64() + 10000;
    while (!done()) {
        if (GetTickCount64() > until) return false;
        Sleep(50);
    }
    return true;
}

// The one set in the recovery folder.
bool only_set(const wchar_t* recovery, wchar_t* out) {
    wchar_t pattern[zt::FIXTURE_PATH_CHARS];
    _snwprintf(pattern, ARRAYSIZE(pattern), L"%ls\\*", recovery);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    int sets = 0;
    do {
        if (found.cFileName[0] == L'.' || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        ++sets;
        _snwprintf(out, zt::FIXTURE_PATH_CHARS, L"%ls\\%ls", recovery, found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return sets == 1;
}

}  // namespace

// The road through the real window: uninstalled, traced, one strong root unticked and kept, the
// rest moved to recovery, brought back byte for byte by Restore, moved again, and a month later
// deleted when the page opens.
ZT_TEST(a_program_is_uninstalled_traced_previewed_and_its_leftovers_removed) {
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    const Path program = path_in(b.program_files, L"Contoso Editor");
    const Path local = path_in(b.local, L"Contoso Editor");
    const Path publisher = path_in(b.roaming, L"Contoso");
    const Path roaming = path_in(b.roaming, L"Contoso\\Contoso Editor");
    for (const Path* p : {&program, &local, &publisher}) remove_tree(p->value);
    remove_tree(path_in(b.local, L"ZORVEK\\Cleaner\\Recovery").value);
    const Path uninstaller = path_in(program.value, L"uninst.exe");
    ZT_REQUIRE(place_standin(uninstaller.value));
    ZT_REQUIRE(build_tree(local.value, {L"settings.json", L"cache\\", L"cache\\a.bin", L"cache\\b.bin", L"Cookies",
                                        L"plugins\\", L"plugins\\helper.dll"}));
    ZT_REQUIRE(build_tree(publisher.value, {L"shared.txt"}));
    ZT_REQUIRE(build_tree(roaming.value, {L"profile.dat", L"logs\\", L"logs\\1.log"}));
    wchar_t command[2 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" remove HKCU 64 ZtContosoEditor", uninstaller.value);
    Registrations keys;
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtContosoEditor",
                        {text(L"DisplayName", L"Contoso Editor"), text(L"UninstallString", command),
                         text(L"Publisher", L"Contoso"), text(L"InstallLocation", program.value)}));

    gui::set_language_string(L"english");
    gui::App app;
    ZT_REQUIRE(gui::start(&app));
    gui::click_and_wait(app, IDC_NAV_UNINSTALL);
    HWND page = find_page(app);
    ZT_REQUIRE(page != nullptr);
    ZT_CHECK(wait_status(page, L"Target drive C:"));
    ZT_REQUIRE(choose(app, page, L"Contoso Editor"));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(page, IDC_TOOLS_FOLDER).value), L"Contoso Editor");
    ZT_CHECK(enabled(page, IDC_TOOLS_UNINSTALL) && enabled(page, IDC_TOOLS_TRACE) && !enabled(page, IDC_TOOLS_REMOVE));

    click(page, IDC_TOOLS_UNINSTALL);
    Box box = wait_box(app);
    ZT_REQUIRE(box.window != nullptr);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(box.caption), L"ZORVEK CLEANER");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(box.text),
                L"Run the registered uninstaller for this application?\n\nContoso Editor");
    gui::answer_message_box(box.window, IDYES);

    // The uninstaller removes its key and ends; tracing starts by itself.
    ZT_REQUIRE(wait_status(page, L"Preview: 6 files, 6 folders, "));
    ZT_CHECK(!entry_exists(HKCU_64, L"ZtContosoEditor"));
    const wchar_t* log = log_text(page);
    ZT_CHECK(wcsncmp(log, L"Contoso Editor\r\n", 16) == 0);
    ZT_CHECK(log_has_line(page, text_of(page, IDC_TOOLS_STATUS).value));
    ZT_CHECK(log_has_line(page, L"Automatically discovered roots and ownership evidence:"));
    ZT_CHECK(log_has_line(page, root_line(program.value, L"InstallLocation").value));
    ZT_CHECK(log_has_line(page, root_line(local.value, L"Exact product identifier in AppData").value));
    ZT_CHECK(log_has_line(page, root_line(roaming.value, L"Exact publisher / product identifier in AppData").value));
    for (const wchar_t* file : {L"settings.json", L"cache\\a.bin", L"cache\\b.bin"})
        ZT_CHECK(log_has_line(page, path_in(local.value, file).value));
    ZT_CHECK(log_has_line(page, path_in(roaming.value, L"profile.dat").value));
    ZT_CHECK(log_has_line(page, uninstaller.value));
    ZT_CHECK(!wcsstr(log_text(page), L"Cookies") && !wcsstr(log_text(page), L"helper.dll"));
    ZT_CHECK(enabled(page, IDC_TOOLS_REMOVE));
    ZT_CHECK(capture(app, L"uninstall-english.png"));

    // The preview survives a language change; traced again by hand, it reads in Arabic, and
    // the removal follows in Arabic.
    gui::click_and_wait(app, IDC_LANGUAGE);
    page = find_page(app);
    ZT_REQUIRE(page != nullptr);
    ZT_CHECK(wait_status(page, L"المعاينة محفوظة. راجع النتائج قبل تأكيد حذف البقايا."));
    ZT_CHECK(log_has_line(page, root_line(local.value, L"Exact product identifier in AppData").value));
    ZT_CHECK(enabled(page, IDC_TOOLS_REMOVE));
    click(page, IDC_TOOLS_TRACE);
    ZT_REQUIRE(wait_status(page, L"المعاينة: 6 ملف، 6 مجلد، "));
    ZT_CHECK(log_has_line(page, L"المسارات المكتشفة تلقائيًا وأساس ربطها بالبرنامج:"));
    ZT_CHECK(log_has_line(page, isolated(root_line(roaming.value, L"Exact publisher / product identifier in AppData")).value));
    ZT_CHECK(enabled(page, IDC_TOOLS_REMOVE));
    ZT_CHECK(capture(app, L"uninstall-arabic.png"));

    // The program's own folder is the first row; the keyboard unticks it and it stays.
    HWND rows = GetDlgItem(page, IDC_TOOLS_ROWS);
    ZT_REQUIRE(rows != nullptr);
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(rows, LVM_GETITEMCOUNT, 0, 0)), 3);
    for (int item = 0; item < 3; ++item) ZT_CHECK_EQ(row_ticked(rows, item), true);
    press(rows, VK_HOME);
    press(rows, VK_SPACE);
    ZT_CHECK(wait_until([&rows] { return !row_ticked(rows, 0); }));
    ZT_CHECK(row_ticked(rows, 1) && row_ticked(rows, 2));
    const Path* const moved_paths[] = {&local, &roaming};
    static const wchar_t* const moved_files[] = {L"settings.json", L"cache\\a.bin", L"cache\\b.bin", L"profile.dat",
                                                 L"logs\\1.log"};
    zt::FileBytes before[ARRAYSIZE(moved_files)];
    for (size_t i = 0; i < ARRAYSIZE(moved_files); ++i)
        ZT_REQUIRE(zt::read_whole_file(path_in((i < 3 ? moved_paths[0] : moved_paths[1])->value, moved_files[i]).value,
                                       &before[i]));

    click(page, IDC_TOOLS_REMOVE);
    box = wait_box(app);
    ZT_REQUIRE(box.window != nullptr);
    wchar_t want_box[2048];
    _snwprintf(want_box, ARRAYSIZE(want_box),
               L"نقل البقايا المحددة إلى مجلد الاسترداد؟ قد تتضمن إعدادات أو بيانات محلية. تُحفظ 30 يومًا ويعيدها زر «استعادة»."
               L"\n\nContoso Editor\n\n\u2066%ls\u2069\n\u2066%ls\u2069\n\n5 ملف، 5 مجلد، ",
               local.value, roaming.value);
    ZT_CHECK(wcsncmp(box.text, want_box, wcslen(want_box)) == 0);
    if (zt::current_failed()) zt::print(L"    box: %ls\n", box.text);
    gui::answer_message_box(box.window, IDYES);
    ZT_REQUIRE(wait_status(page, L"نُقل 5 ملف إلى مجلد الاسترداد"));

    // The owned files went to recovery; the unticked root, Cookies, the module and their folders
    // stay. Windows also removes the folders the move emptied; Wine reports a folder's last write
    // as its creation time, so a folder whose files went no longer matches its recorded identity
    // and is left in place, empty.
    const bool wine = zt::is_wine();
    const wchar_t* want = wine ? L"نُقل 5 ملف إلى مجلد الاسترداد وحُذف 0 مجلد فارغ."
                               : L"نُقل 5 ملف إلى مجلد الاسترداد وحُذف 3 مجلد فارغ.";
    ZT_CHECK(wait_status(page, want));
    for (const wchar_t* gone : {L"settings.json", L"cache\\a.bin", L"cache\\b.bin"})
        ZT_CHECK(!exists_in(local.value, gone));
    ZT_CHECK(!exists_in(roaming.value, L"profile.dat") && !exists_in(roaming.value, L"logs\\1.log"));
    ZT_CHECK(exists(uninstaller.value));
    ZT_CHECK(exists_in(local.value, L"Cookies") && exists_in(local.value, L"plugins\\helper.dll"));
    ZT_CHECK(exists_in(publisher.value, L"shared.txt"));
    ZT_CHECK(!enabled(page, IDC_TOOLS_REMOVE));

    // Restore brings every file back byte for byte, with its folders.
    ZT_REQUIRE(enabled(page, IDC_TOOLS_RESTORE));
    click(page, IDC_TOOLS_RESTORE);
    ZT_REQUIRE(wait_status(page, L"أُعيد 5 ملف من Contoso Editor إلى أماكنها. بقي 0 في مجلد الاسترداد."));
    for (size_t i = 0; i < ARRAYSIZE(moved_files); ++i) {
        zt::FileBytes after;
        const Path file = path_in((i < 3 ? moved_paths[0] : moved_paths[1])->value, moved_files[i]);
        const bool same = zt::read_whole_file(file.value, &after) && after.size == before[i].size &&
                          memcmp(after.bytes, before[i].bytes, after.size) == 0;
        if (!ZT_CHECK(same)) zt::print(L"    not restored: %ls\n", file.value);
    }
    ZT_CHECK(!enabled(page, IDC_TOOLS_RESTORE));

    // Traced and removed once more, in English; a month later the set has expired and goes when
    // the page opens.
    gui::click_and_wait(app, IDC_LANGUAGE);
    page = find_page(app);
    ZT_REQUIRE(page != nullptr);
    click(page, IDC_TOOLS_TRACE);
    ZT_REQUIRE(wait_status(page, L"Preview: 6 files, "));
    click(page, IDC_TOOLS_REMOVE);
    box = wait_box(app);
    ZT_REQUIRE(box.window != nullptr);
    gui::answer_message_box(box.window, IDYES);
    ZT_REQUIRE(wait_status(page, L"Moved 6 files to recovery and removed "));
    ZT_CHECK(!exists(uninstaller.value));
    ZT_CHECK_EQ(gui::close(&app), 0);

    const Path recovery = path_in(b.local, L"ZORVEK\\Cleaner\\Recovery");
    wchar_t set[zt::FIXTURE_PATH_CHARS] = {};
    ZT_REQUIRE(only_set(recovery.value, set));
    const Path manifest = path_in(set, L"set.txt");
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const uint64_t then = ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - 31ULL * 86400 * 10000000;
    const FILETIME month_ago{static_cast<DWORD>(then), static_cast<DWORD>(then >> 32)};
    ZT_REQUIRE(zt::set_times(manifest.value, &month_ago, &month_ago));
    ZT_REQUIRE(gui::start(&app));
    gui::click_and_wait(app, IDC_NAV_UNINSTALL);
    page = find_page(app);
    ZT_REQUIRE(page != nullptr);
    ZT_CHECK(log_has_line(page, L"Deleted 1 recovery sets older than 30 days (6 files)."));
    ZT_CHECK(!exists(set));
    ZT_CHECK(!enabled(page, IDC_TOOLS_RESTORE) && !enabled(page, IDC_TOOLS_EMPTY_RECOVERY));
    ZT_CHECK_EQ(gui::close(&app), 0);
    for (const Path* p : {&program, &local, &publisher}) remove_tree(p->value);
}

// An uninstaller that never ends holds everything until the person stops waiting for it; then
// the page is free and the window closes, and the uninstaller goes on running.
ZT_TEST(a_running_uninstaller_holds_the_window_until_the_page_stops_waiting) {
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    WaitingUninstaller waiting(b.program_files, L"Zt Waiting Tool", L"ZtWaitingTool");
    ZT_REQUIRE(waiting.ready());
    const Path& program = waiting.program();
    const Path& uninstaller = waiting.uninstaller();

    gui::set_language_string(L"english");
    gui::App app;
    ZT_REQUIRE(gui::start(&app));
    wchar_t title[200];
    gui::text_of(app.window, title, ARRAYSIZE(title));
    gui::click_and_wait(app, IDC_NAV_UNINSTALL);
    HWND page = find_page(app);
    ZT_REQUIRE(page != nullptr);
    ZT_REQUIRE(choose(app, page, L"Zt Waiting Tool"));
    click(page, IDC_TOOLS_UNINSTALL);
    Box box = wait_box(app);
    ZT_REQUIRE(box.window != nullptr);
    gui::answer_message_box(box.window, IDYES);
    ZT_REQUIRE(wait_status(page, L"Complete removal in the vendor's window."));
    ZT_CHECK(!enabled(page, IDC_TOOLS_UNINSTALL) && !enabled(page, IDC_PROGRAM_LIST));
    ZT_CHECK(!gui::enabled(app, IDC_LANGUAGE));
    // Stop waiting stands where Uninstall program stood.
    ZT_CHECK(shown(page, IDC_TOOLS_STOP_WAITING) && enabled(page, IDC_TOOLS_STOP_WAITING));
    ZT_CHECK(!shown(page, IDC_TOOLS_UNINSTALL));

    // Closing, another page and another language are all refused while it runs.
    PostMessageW(app.window, WM_CLOSE, 0, 0);
    gui::settle(app);
    ZT_CHECK_EQ(WaitForSingleObject(app.process.hProcess, 1500), static_cast<DWORD>(WAIT_TIMEOUT));
    ZT_CHECK(IsWindowVisible(app.window));
    gui::click_and_wait(app, IDC_NAV_CLEANER);
    ZT_CHECK(find_page(app) == page && IsWindowVisible(page));
    SendMessageW(app.window, WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE, BN_CLICKED),
                 reinterpret_cast<LPARAM>(gui::control(app, IDC_LANGUAGE)));
    wchar_t now[200];
    gui::text_of(app.window, now, ARRAYSIZE(now));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(now), static_cast<const wchar_t*>(title));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(page, IDC_TOOLS_STATUS).value),
                L"Complete removal in the vendor's window.");

    click(page, IDC_TOOLS_STOP_WAITING);
    ZT_CHECK(wait_status(page, L"Stopped waiting; the uninstaller keeps running."));
    ZT_CHECK(gui::enabled(app, IDC_LANGUAGE) && enabled(page, IDC_PROGRAM_LIST) && enabled(page, IDC_TOOLS_TRACE));
    ZT_CHECK(shown(page, IDC_TOOLS_UNINSTALL) && !shown(page, IDC_TOOLS_STOP_WAITING));
    ZT_CHECK(runs_from(uninstaller.value));
    if (!ZT_CHECK_EQ(gui::close(&app), 0)) gui::kill(&app);
    ZT_CHECK(runs_from(uninstaller.value));
    waiting.release();
    ZT_CHECK(gui::wait_until(15000, [&] { return !runs_from(uninstaller.value); }));
    remove_tree(program.value);
}

// A program the list has seen, then removed some other way (its key deleted from outside, as
// Windows Settings or its own uninstaller would), shows under "Removed since last time" the next
// time the list is read; chosen there it is traced with what it registered, and once traced
// it is not offered again.
ZT_TEST(a_program_removed_elsewhere_is_listed_as_removed_and_its_leftovers_traced) {
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    const Path program = path_in(b.program_files, L"Fabrikam Notes");
    const Path local = path_in(b.local, L"Fabrikam Notes");
    for (const Path* p : {&program, &local}) remove_tree(p->value);
    ZT_REQUIRE(build_tree(program.value, {L"notes.exe", L"lang\\", L"lang\\ar.dll"}));
    ZT_REQUIRE(build_tree(local.value, {L"settings.ini", L"cache\\", L"cache\\index.db"}));
    const Path icon = path_in(program.value, L"notes.exe");
    const Path uninstaller = path_in(program.value, L"uninst.exe");
    wchar_t command[2 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" /S", uninstaller.value);
    Registrations keys;
    ZT_REQUIRE(keys.add(HKCU_64, L"ZtFabrikamNotes",
                        {text(L"DisplayName", L"Fabrikam Notes"), text(L"UninstallString", command),
                         text(L"Publisher", L"Fabrikam"), text(L"DisplayVersion", L"4.2.1"),
                         text(L"InstallLocation", program.value), text(L"DisplayIcon", icon.value)}));

    gui::set_language_string(L"english");
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start(&app));
    gui::click_and_wait(app, IDC_NAV_UNINSTALL);
    HWND page = find_page(app);
    ZT_REQUIRE(page != nullptr);
    HWND list = GetDlgItem(page, IDC_PROGRAM_LIST);
    ZT_REQUIRE(gui::wait_until(STEP_TIMEOUT_MS, [&] { return gui::list_row_named(app, list, L"Fabrikam Notes") >= 0; }));
    gui::click_and_wait(app, IDC_NAV_CLEANER);

    // Removed from outside while the page was closed.
    delete_entry(HKCU_64, L"ZtFabrikamNotes");
    gui::click_and_wait(app, IDC_NAV_UNINSTALL);
    page = find_page(app);
    ZT_REQUIRE(page != nullptr);
    list = GetDlgItem(page, IDC_PROGRAM_LIST);
    int heading = -1;
    ZT_REQUIRE(gui::wait_until(STEP_TIMEOUT_MS, [&] {
        heading = gui::list_row_named(app, list, L"Removed since last time");
        return heading >= 0;
    }));
    const int row = gui::list_row_named(app, list, L"Fabrikam Notes");
    ZT_REQUIRE(row > heading);
    wchar_t cell[200];
    gui::list_cell(app, list, row, 1, cell, ARRAYSIZE(cell));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(cell), L"Fabrikam");
    ZT_CHECK(gui::select_list_row(app, list, row));
    ZT_CHECK(wait_status(page, L"This program was removed since the last reading."));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(page, IDC_TOOLS_FOLDER).value), L"Fabrikam Notes");
    ZT_CHECK(!enabled(page, IDC_TOOLS_UNINSTALL) && enabled(page, IDC_TOOLS_TRACE));

    // Enter on it traces it, with the remembered registration as the target, exactly as after
    // an uninstall.
    ZT_REQUIRE(gui::tab_to(app, list));
    ZT_CHECK_EQ(gui::selected_list_row(list), row);
    ZT_REQUIRE(gui::press_key(app, VK_RETURN));
    ZT_REQUIRE(wait_status(page, L"Preview: 3 files, "));
    ZT_CHECK(log_has_line(page, L"Fabrikam Notes"));
    ZT_CHECK(log_has_line(page, root_line(program.value, L"InstallLocation").value));
    ZT_CHECK(log_has_line(page, root_line(local.value, L"Exact product identifier in AppData").value));
    ZT_CHECK(log_has_line(page, path_in(local.value, L"cache\\index.db").value));
    ZT_CHECK(log_has_line(page, icon.value));
    ZT_CHECK(!wcsstr(log_text(page), L"ar.dll"));
    ZT_CHECK(enabled(page, IDC_TOOLS_REMOVE));
    ZT_CHECK(capture(app, L"uninstall-removed-since-last-time.png"));
    ZT_CHECK(gui::wait_until(STEP_TIMEOUT_MS, [&] { return gui::list_row_named(app, list, L"Fabrikam Notes") < 0; }));

    // Traced once, it is not offered again.
    gui::click_and_wait(app, IDC_NAV_CLEANER);
    gui::click_and_wait(app, IDC_NAV_UNINSTALL);
    page = find_page(app);
    ZT_REQUIRE(page != nullptr);
    list = GetDlgItem(page, IDC_PROGRAM_LIST);
    ZT_REQUIRE(gui::wait_until(STEP_TIMEOUT_MS, [&] { return gui::list_row_named(app, list, L"Reading installed programs…") < 0; }));
    ZT_CHECK(gui::list_row_named(app, list, L"Fabrikam Notes") < 0);
    ZT_CHECK_EQ(gui::close(&app), 0);
    for (const Path* p : {&program, &local}) remove_tree(p->value);
}
