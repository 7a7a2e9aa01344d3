// The uninstall page's program list in this process, over real uninstall keys as real
// installers write them: the page is usable while the list is read, the search filters by name
// or publisher as it is typed, and a click on a column heading sorts by that column.
#include "zt.h"
#include "fixture.h"
#include "window_fixture.h"
#include "uninstall_fixture.h"

#include <commctrl.h>
#include <cwchar>

#include "tools/tools.h"
#include "tools/tools_internal.h"
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_internal.h"

using namespace uninstall_fixture;

namespace {

using zt::close_page;
using zt::control;
using zt::enabled;

// What these installers write (version, date and size included); one has no date and no size,
// as NSIS installers often leave them out.
struct Installed {
    const wchar_t* key;
    const wchar_t* name;
    const wchar_t* publisher;
    const wchar_t* version;
    const wchar_t* date;   // null: not written
    DWORD size_kb;         // 0: not written
};
constexpr Installed INSTALLED[] = {
    {L"ZtList7Zip",    L"Zt 7-Zip 23.01 (x64)",       L"Igor Pavlov",             L"23.01",         L"20240105", 5640},
    {L"ZtListVlc",     L"Zt VLC media player",        L"VideoLAN",                L"3.0.20",        L"20231130", 171520},
    {L"ZtListNpp",     L"Zt Notepad++ (64-bit x64)",  L"Notepad++ Team",          L"8.6.2",         nullptr,     0},
    {L"ZtListGit",     L"Zt Git",                     L"The Git Development Community", L"2.43.0", L"20240112", 334848},
    {L"ZtListPython",  L"Zt Python 3.12.1 (64-bit)",  L"Python Software Foundation", L"3.12.1150.0", L"20231219", 101376},
    {L"ZtListArabic",  L"Zt محرر النصوص",             L"شركة الزيتون",            L"10.2",          L"20220301", 2048},
};

bool register_all(Registrations* keys) {
    bool ok = true;
    for (const Installed& p : INSTALLED) {
        ok &= keys->add(HKCU_64, p.key,
                        {text(L"DisplayName", p.name), text(L"Publisher", p.publisher), text(L"DisplayVersion", p.version),
                         text(L"InstallDate", p.date), text(L"UninstallString", L"\"C:\\Program Files\\Zt\\uninstall.exe\""),
                         p.size_kb ? number(L"EstimatedSize", p.size_kb) : text(L"EstimatedSize", nullptr)});
    }
    return ok;
}

// The names of our programs as the list shows them, top to bottom.
int shown_order(const wchar_t* (&names)[ARRAYSIZE(INSTALLED)]) {
    int found = 0;
    wchar_t shown[440];
    for (int row = 0, rows = zt::program_rows(); row < rows; ++row) {
        zt::program_cell(row, 0, shown, ARRAYSIZE(shown));
        for (const Installed& p : INSTALLED)
            if (wcscmp(shown, p.name) == 0 && found < static_cast<int>(ARRAYSIZE(INSTALLED))) names[found++] = p.name;
    }
    return found;
}

bool order_is(std::initializer_list<const wchar_t*> want) {
    const wchar_t* names[ARRAYSIZE(INSTALLED)] = {};
    const int found = shown_order(names);
    bool same = found == static_cast<int>(want.size());
    int i = 0;
    for (const wchar_t* name : want) same = same && i < found && wcscmp(names[i++], name) == 0;
    if (!same) {
        zt::print(L"    shown:");
        for (int k = 0; k < found; ++k) zt::print(L" [%ls]", names[k]);
        zt::print(L"\n");
    }
    return same;
}

// A click on a column's heading, as the mouse makes it.
void click_heading(int column) {
    HWND header = reinterpret_cast<HWND>(SendMessageW(control(IDC_PROGRAM_LIST), LVM_GETHEADER, 0, 0));
    RECT r{};
    SendMessageW(header, HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(&r));
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(header, WM_LBUTTONUP, 0, at);
    zt::pump_for(50);
}

void type_search(const wchar_t* text) {
    SetWindowTextW(control(IDC_PROGRAM_SEARCH), text);
    zt::pump_for(20);
}

bool open_uninstall_page(int language = UI_ENGLISH) {
    return open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_UNINSTALL, language, 96, L'C') != 0;
}

}  // namespace

// The reading is held by another window's hold on the remembered file: meanwhile the page
// answers, says it is reading, and takes a search; the list then comes filtered.
ZT_TEST(the_page_is_usable_while_the_list_is_read) {
    Registrations keys;
    ZT_REQUIRE(register_all(&keys));
    wchar_t seen[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(seen_file_path(seen));
    // The file must exist for another window to hold it.
    ZT_REQUIRE(save_seen_programs(nullptr, 0));
    HANDLE held = CreateFileW(seen, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ZT_REQUIRE(held != INVALID_HANDLE_VALUE);
    const ULONGLONG opened_at = GetTickCount64();
    ZT_REQUIRE(open_uninstall_page());
    const ULONGLONG open_ms = GetTickCount64() - opened_at;
    zt::print(L"    page open in %llu ms\n", open_ms);
    ZT_CHECK(!programs_read());
    ZT_CHECK_EQ(zt::program_rows(), 1);
    wchar_t cell[440];
    zt::program_cell(0, 0, cell, ARRAYSIZE(cell));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(cell), L"Reading installed programs…");
    ZT_CHECK(enabled(IDC_PROGRAM_SEARCH) && enabled(IDC_PROGRAM_LIST));
    ZT_CHECK(!enabled(IDC_TOOLS_UNINSTALL));
    // Choosing the placeholder chooses no program.
    ZT_CHECK(!zt::choose_program(L"Reading installed programs…") || chosen_program() == nullptr);
    type_search(L"VIDEO");
    zt::pump_for(300);
    ZT_CHECK(!programs_read());
    CloseHandle(held);
    ZT_REQUIRE(zt::wait_programs_read());
    ZT_CHECK(order_is({L"Zt VLC media player"}));

    // Each column as the user reads it; an empty cell stays empty.
    type_search(L"zt ");
    const int row = zt::program_row(L"Zt 7-Zip 23.01 (x64)");
    ZT_REQUIRE(row >= 0);
    const wchar_t* const want[] = {L"Zt 7-Zip 23.01 (x64)", L"Igor Pavlov", L"23.01", L"2024-01-05", L"5.5 MB"};
    for (int column = 0; column < 5; ++column) {
        zt::program_cell(row, column, cell, ARRAYSIZE(cell));
        ZT_CHECK_EQ(static_cast<const wchar_t*>(cell), want[column]);
    }
    const int npp = zt::program_row(L"Zt Notepad++ (64-bit x64)");
    ZT_REQUIRE(npp >= 0);
    for (int column : {3, 4}) {
        zt::program_cell(npp, column, cell, ARRAYSIZE(cell));
        ZT_CHECK_EQ(static_cast<const wchar_t*>(cell), L"");
    }
    close_page();
}

// The search keeps what matches by name or by publisher, any case, Arabic too; the choice stays
// while its program is still shown.
ZT_TEST(the_search_filters_by_name_or_publisher_as_it_is_typed) {
    Registrations keys;
    ZT_REQUIRE(register_all(&keys));
    ZT_REQUIRE(open_uninstall_page());
    ZT_REQUIRE(zt::wait_programs_read());
    struct Case {
        const wchar_t* typed;
        std::initializer_list<const wchar_t*> shown;
    };
    const Case cases[] = {
        {L"zt git", {L"Zt Git"}},
        {L"PAVLOV", {L"Zt 7-Zip 23.01 (x64)"}},                      // by publisher
        {L"videolan", {L"Zt VLC media player"}},
        {L"الزيتون", {L"Zt محرر النصوص"}},                            // Arabic publisher
        {L"محرر", {L"Zt محرر النصوص"}},
        {L"python software", {L"Zt Python 3.12.1 (64-bit)"}},
        {L"zt no such program", {}},
    };
    for (const Case& c : cases) {
        zt::print(L"  \"%ls\"\n", c.typed);
        type_search(c.typed);
        ZT_CHECK(order_is(c.shown));
    }
    type_search(L"zt");
    ZT_REQUIRE(zt::choose_program(L"Zt Git"));
    ZT_CHECK(enabled(IDC_TOOLS_UNINSTALL));
    type_search(L"zt g");
    ZT_CHECK(zt::chosen_row() == zt::program_row(L"Zt Git"));
    ZT_CHECK(enabled(IDC_TOOLS_UNINSTALL));
    type_search(L"zt v");
    ZT_CHECK_EQ(zt::chosen_row(), -1);
    ZT_CHECK(!enabled(IDC_TOOLS_UNINSTALL));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(g_uninstall.target.display_name), L"Zt Git");

    // The search and the order survive a change of language.
    type_search(L"zt");
    click_heading(2);
    ZT_REQUIRE(set_tools_language(UI_ARABIC));
    ZT_CHECK(order_is({L"Zt Git", L"Zt VLC media player", L"Zt Python 3.12.1 (64-bit)", L"Zt Notepad++ (64-bit x64)",
                       L"Zt محرر النصوص", L"Zt 7-Zip 23.01 (x64)"}));
    wchar_t typed[64] = {};
    GetWindowTextW(control(IDC_PROGRAM_SEARCH), typed, ARRAYSIZE(typed));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(typed), L"zt");
    close_page();
}

// Each heading sorts by its column, a second click the other way; versions by their numbers,
// dates and sizes by value, empty cells last either way.
ZT_TEST(a_click_on_a_heading_sorts_by_that_column) {
    Registrations keys;
    ZT_REQUIRE(register_all(&keys));
    ZT_REQUIRE(open_uninstall_page());
    ZT_REQUIRE(zt::wait_programs_read());
    type_search(L"zt ");
    ZT_CHECK(order_is({L"Zt 7-Zip 23.01 (x64)", L"Zt Git", L"Zt Notepad++ (64-bit x64)", L"Zt Python 3.12.1 (64-bit)",
                       L"Zt VLC media player", L"Zt محرر النصوص"}));
    struct Case {
        int column;
        std::initializer_list<const wchar_t*> order;
    };
    const Case cases[] = {
        {0, {L"Zt محرر النصوص", L"Zt VLC media player", L"Zt Python 3.12.1 (64-bit)", L"Zt Notepad++ (64-bit x64)",
             L"Zt Git", L"Zt 7-Zip 23.01 (x64)"}},                                                    // name, descending
        {2, {L"Zt Git", L"Zt VLC media player", L"Zt Python 3.12.1 (64-bit)", L"Zt Notepad++ (64-bit x64)",
             L"Zt محرر النصوص", L"Zt 7-Zip 23.01 (x64)"}},                                            // 2.43 < 3.0.20 < 3.12 < 8.6 < 10.2 < 23.01
        {2, {L"Zt 7-Zip 23.01 (x64)", L"Zt محرر النصوص", L"Zt Notepad++ (64-bit x64)", L"Zt Python 3.12.1 (64-bit)",
             L"Zt VLC media player", L"Zt Git"}},
        {3, {L"Zt محرر النصوص", L"Zt VLC media player", L"Zt Python 3.12.1 (64-bit)", L"Zt 7-Zip 23.01 (x64)",
             L"Zt Git", L"Zt Notepad++ (64-bit x64)"}},                                               // dates; none last
        {3, {L"Zt Git", L"Zt 7-Zip 23.01 (x64)", L"Zt Python 3.12.1 (64-bit)", L"Zt VLC media player",
             L"Zt محرر النصوص", L"Zt Notepad++ (64-bit x64)"}},
        {4, {L"Zt محرر النصوص", L"Zt 7-Zip 23.01 (x64)", L"Zt Python 3.12.1 (64-bit)", L"Zt VLC media player",
             L"Zt Git", L"Zt Notepad++ (64-bit x64)"}},                                               // sizes; none last
        {1, {L"Zt 7-Zip 23.01 (x64)", L"Zt Notepad++ (64-bit x64)", L"Zt Python 3.12.1 (64-bit)", L"Zt Git",
             L"Zt VLC media player", L"Zt محرر النصوص"}},                                             // publisher
    };
    for (const Case& c : cases) {
        zt::print(L"  column %d\n", c.column);
        click_heading(c.column);
        ZT_CHECK(order_is(c.order));
    }
    close_page();
}
