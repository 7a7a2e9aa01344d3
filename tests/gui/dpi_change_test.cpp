// The window follows a change of DPI as Windows announces it when the window moves to a monitor
// of another scale (WM_DPICHANGED): the fit rule, the fonts, every control of the cleaner page
// and of both tools pages, the client area and the window's place, and back again to 96.
#include "driver.h"
#include "fixture.h"
#include "zt.h"
#include "../unit/uninstall_fixture.h"

#include <cstddef>
#include <cwchar>
#include <initializer_list>

#include "app/app_internal.h"
#include "ids.h"
#include "tools/tools_internal.h"

namespace {

// The design rectangles, written out here rather than read from the program; arabic_x where
// Arabic puts a control elsewhere.
struct Design {
    int id;
    int x, y, w, h;
    int arabic_x = 0;
};

constexpr Design MAIN_DESIGN[] = {
    {IDC_NAV_CLEANER, 716, 122, 184, 64},    {IDC_NAV_DOWNLOAD, 716, 198, 184, 64},
    {IDC_NAV_UNINSTALL, 716, 274, 184, 64},
    {IDC_CATEGORY_BASE + 0, 25, 355, 540, 23, 137}, {IDC_CATEGORY_BASE + 1, 25, 398, 540, 23, 137},
    {IDC_CATEGORY_BASE + 2, 25, 441, 540, 23, 137}, {IDC_CATEGORY_BASE + 3, 25, 484, 540, 23, 137},
    {IDC_CATEGORY_BASE + 4, 25, 527, 540, 23, 137}, {IDC_CATEGORY_BASE + 5, 25, 570, 540, 23, 137},
    {IDC_DETAILS_TEXT, 24, 355, 656, 258},
    {IDC_DETAILS, 211, 723, 92, 52},         {IDC_LANGUAGE, 716, 723, 184, 40},
    {IDC_TEST_DELETION, 367, 79, 130, 23},   {IDC_NEXT_DRIVES, 490, 235, 190, 25},
    {IDC_SCAN, 504, 723, 176, 52},           {IDC_CLEAN, 315, 723, 177, 52},
    {IDC_OLD_UPDATES, 24, 723, 179, 52},
    // The readouts over the painted selected drive, counters, progress strip and status line.
    {IDC_READOUT_BASE + READOUT_SELECTED_DRIVE, 92, 79, 250, 21},
    {IDC_READOUT_BASE + READOUT_COUNT_FOUND, 352, 268, 328, 76},
    {IDC_READOUT_BASE + READOUT_SIZE_FOUND, 24, 268, 328, 76},
    {IDC_READOUT_BASE + READOUT_PROGRESS, 24, 612, 656, 26},
    {IDC_READOUT_BASE + READOUT_STATUS, 24, 649, 656, 57},
};

// The tools pages, in creation order; the id-0 texts are matched in turn.
constexpr Design DOWNLOAD_DESIGN[] = {
    {0, 24, 28, 656, 38},     {0, 24, 76, 656, 26},     {0, 24, 114, 656, 24},
    {IDC_TOOLS_LINK, 24, 153, 456, 38},                 {IDC_TOOLS_DOWNLOAD, 492, 145, 188, 54},
    {0, 24, 212, 656, 43},    {IDC_TOOLS_FORMAT, 24, 266, 184, 144},
    {IDC_TOOLS_RESOLUTION, 218, 266, 294, 310},         {IDC_TOOLS_SHOW_RESOLUTIONS, 520, 259, 160, 44},
    {0, 24, 312, 656, 43},    {0, 24, 365, 656, 24},    {IDC_TOOLS_FOLDER, 24, 400, 504, 34},
    {IDC_TOOLS_CHOOSE_FOLDER, 536, 394, 144, 46},       {IDC_TOOLS_VERSIONS, 24, 442, 496, 40},
    {IDC_TOOLS_FIREFOX, 24, 486, 380, 26},              {IDC_TOOLS_COOKIES, 412, 486, 268, 26},
    {IDC_TOOLS_NIGHTLY, 528, 446, 152, 30},             {IDC_TOOLS_LOG, 24, 518, 656, 114},
    {IDC_TOOLS_STATUS, 24, 655, 656, 62},               {IDC_TOOLS_PROGRESS, 24, 640, 656, 8},
    {IDC_TOOLS_SETUP, 24, 723, 166, 53},                {IDC_TOOLS_OPEN_FOLDER, 198, 723, 178, 53},
    {IDC_TOOLS_COPY_DETAILS, 384, 723, 166, 53},        {IDC_TOOLS_CANCEL, 558, 723, 122, 53},
};
constexpr Design UNINSTALL_DESIGN[] = {
    {0, 24, 28, 656, 38},     {IDC_TOOLS_STEP1, 24, 72, 656, 30},                {0, 24, 106, 656, 42},
    {0, 24, 160, 74, 24},     {IDC_PROGRAM_SEARCH, 100, 154, 380, 32},           {IDC_PROGRAM_LIST, 24, 194, 656, 124},
    {IDC_TOOLS_UNINSTALL, 492, 150, 188, 40},           {IDC_TOOLS_STOP_WAITING, 492, 150, 188, 40},
    {IDC_TOOLS_STEP2, 24, 324, 656, 30},                {0, 24, 358, 656, 42},     {0, 24, 404, 656, 22},
    {IDC_TOOLS_FOLDER, 24, 428, 656, 30},               {IDC_TOOLS_ROWS, 24, 462, 656, 86},
    {IDC_TOOLS_LOG, 24, 552, 656, 40},                  {IDC_TOOLS_RECOVERY_SETS, 24, 598, 656, 200},
    {IDC_TOOLS_STATUS, 24, 674, 656, 46},               {0, 24, 632, 656, 40},
    {IDC_TOOLS_TRACE, 24, 723, 140, 53},                {IDC_TOOLS_REMOVE, 172, 723, 240, 53},
    {IDC_TOOLS_RESTORE, 420, 723, 104, 53},             {IDC_TOOLS_EMPTY_RECOVERY, 532, 723, 148, 53},
};

// A few rectangles in pixels, worked out by hand, so the rules below are checked too.
struct Literal {
    int dpi;
    int page;   // 0 the main window, 1 the download page, 2 the uninstall page, 3 the main window in Arabic
    int id;
    RECT r;
};
constexpr Literal LITERALS[] = {
    {96,  0, IDC_SCAN,              {504, 723, 680, 775}},
    {96,  0, IDC_CATEGORY_BASE + 5, {25, 570, 565, 593}},
    {96,  1, IDC_TOOLS_LOG,         {24, 518, 680, 632}},
    {108, 0, IDC_SCAN,              {567, 813, 765, 872}},
    {108, 0, IDC_CATEGORY_BASE + 5, {28, 641, 636, 667}},
    {108, 0, IDC_NAV_UNINSTALL,     {806, 308, 1013, 380}},
    {108, 1, IDC_TOOLS_LOG,         {27, 583, 765, 711}},
    {108, 2, IDC_TOOLS_REMOVE,      {194, 813, 464, 873}},
    {117, 0, IDC_SCAN,              {614, 881, 829, 945}},
    {117, 0, IDC_NAV_UNINSTALL,     {873, 334, 1097, 412}},
    {117, 3, IDC_CATEGORY_BASE,     {167, 433, 825, 461}},
    {108, 3, IDC_CATEGORY_BASE,     {154, 399, 762, 425}},
    {117, 1, IDC_TOOLS_LOG,         {29, 631, 829, 770}},
    {117, 2, IDC_TOOLS_REMOVE,      {210, 881, 503, 946}},
};

// The screen DPIs announced in turn: one too large for the test display (the window then takes
// the largest DPI that fits), one that fits as it is, and the design DPI again.
struct Step {
    int screen_dpi;
    const wchar_t* screenshot;   // per page: cleaner, download, uninstall
    const wchar_t* page_screenshot[2];
};
constexpr Step STEPS[] = {
    {144, L"dpi-144.png", {L"dpi-144-download.png", L"dpi-144-uninstall.png"}},
    {108, nullptr, {nullptr, nullptr}},
    {96, L"dpi-96.png", {nullptr, nullptr}},
};

// The main window's rule: both edges scaled, rounding halves up.
int units(int v, int dpi) { return (v * dpi + 48) / 96; }
RECT edges(int x, int y, int w, int h, int dpi) {
    return {units(x, dpi), units(y, dpi), units(x + w, dpi), units(y + h, dpi)};
}
// The tools page's rule: each of x, y, w, h scaled on its own.
RECT page_rect(const Design& d, int dpi) {
    const int x = MulDiv(d.x, dpi, 96);
    const int y = MulDiv(d.y, dpi, 96);
    return {x, y, x + MulDiv(d.w, dpi, 96), y + MulDiv(d.h, dpi, 96)};
}

// The largest DPI, at most the screen's, at which 912 x 795 units fit the work area less 32 by
// 50 pixels.
int fitted_dpi(int screen_dpi, const RECT& work) {
    const int room_w = work.right - work.left - 32;
    const int room_h = work.bottom - work.top - 50;
    int dpi = screen_dpi;
    while (dpi > 1 && (912 * dpi > room_w * 96 || 795 * dpi > room_h * 96)) --dpi;
    return dpi;
}

RECT rect_in(HWND control, HWND parent) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool same_rect(const RECT& a, const RECT& b, bool check_height = true) {
    return a.left == b.left && a.top == b.top && a.right == b.right && (!check_height || a.bottom == b.bottom);
}

void print_mismatch(const wchar_t* what, int id, const RECT& got, const RECT& want) {
    zt::print(L"    %ls %d: at (%ld,%ld)-(%ld,%ld), wanted (%ld,%ld)-(%ld,%ld)\n", what, id, got.left, got.top, got.right,
              got.bottom, want.left, want.top, want.right, want.bottom);
}

bool shown(HWND control) { return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

bool is_class(HWND window, const wchar_t* name) {
    wchar_t cls[64];
    return GetClassNameW(window, cls, ARRAYSIZE(cls)) && _wcsicmp(cls, name) == 0;
}

// Sends WM_DPICHANGED as Windows does, the suggested rectangle living in the program's memory.
bool announce_dpi(gui::App* app, int screen_dpi, RECT* suggested) {
    // Where Windows would put the window on the other monitor: its size there, at the top left
    // of that monitor's work area, which on the test display is this one's.
    RECT now{};
    GetWindowRect(app->window, &now);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!ZT_CHECK(GetMonitorInfoW(MonitorFromWindow(app->window, MONITOR_DEFAULTTONEAREST), &info))) return false;
    const LONG left = info.rcWork.left;
    const LONG top = info.rcWork.top;
    *suggested = {left, top, left + MulDiv(now.right - now.left, screen_dpi, 96),
                  top + MulDiv(now.bottom - now.top, screen_dpi, 96)};
    void* remote = VirtualAllocEx(app->process.hProcess, nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE,
                                  PAGE_READWRITE);
    if (!ZT_CHECK(remote != nullptr)) return false;
    SIZE_T written = 0;
    bool sent = WriteProcessMemory(app->process.hProcess, remote, suggested, sizeof(RECT), &written) &&
                written == sizeof(RECT);
    DWORD_PTR result = 0;
    if (sent)
        sent = SendMessageTimeoutW(app->window, WM_DPICHANGED, MAKEWPARAM(screen_dpi, screen_dpi),
                                   reinterpret_cast<LPARAM>(remote), SMTO_NORMAL, 10000, &result) != 0;
    VirtualFreeEx(app->process.hProcess, remote, 0, MEM_RELEASE);
    gui::settle(*app);
    return ZT_CHECK(sent);
}

// The height of one line in a multi-line edit control, which is the height of its font.
int line_height(HWND edit) {
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Wy\r\nWy"));
    const LRESULT first = SendMessageW(edit, EM_POSFROMCHAR, 0, 0);
    const LRESULT second = SendMessageW(edit, EM_POSFROMCHAR, 4, 0);
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    return static_cast<short>(HIWORD(second)) - static_cast<short>(HIWORD(first));
}

// The same height measured here with a font of the given character height.
int font_line_height(int char_height, int weight) {
    HFONT font = CreateFontW(-char_height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Segoe UI");
    HDC dc = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    return metrics.tmHeight;
}

// Every font handle a control may hold must be one of the fonts the program holds now. Wine
// may leave WM_GETFONT from another process unanswered; then only the edit boxes' line heights
// below speak for the fonts.
int g_fonts_answered = 0;
void check_font(HWND control, const HFONT* current, int count) {
    DWORD_PTR held = 0;
    if (!SendMessageTimeoutW(control, WM_GETFONT, 0, 0, SMTO_NORMAL, 5000, &held) || !held) return;
    ++g_fonts_answered;
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<HFONT>(held) == current[i]) return;
    ZT_CHECK(!"a control holds a font the program no longer has");
    zt::print(L"    control %d holds font %p\n", GetDlgCtrlID(control), reinterpret_cast<void*>(held));
}

// No two shown controls of one parent overlap.
void check_no_overlap(HWND parent, const wchar_t* where) {
    for (HWND a = GetWindow(parent, GW_CHILD); a; a = GetWindow(a, GW_HWNDNEXT)) {
        if (!shown(a)) continue;
        const RECT ra = rect_in(a, parent);
        for (HWND b = GetWindow(a, GW_HWNDNEXT); b; b = GetWindow(b, GW_HWNDNEXT)) {
            if (!shown(b)) continue;
            const RECT rb = rect_in(b, parent);
            RECT both{};
            if (!ZT_CHECK(!IntersectRect(&both, &ra, &rb)))
                zt::print(L"    %ls: controls %d and %d overlap\n", where, GetDlgCtrlID(a), GetDlgCtrlID(b));
        }
    }
}

void check_literals(HWND parent, int dpi, int page, int* applied) {
    for (const Literal& l : LITERALS) {
        if (l.dpi != dpi || l.page != page) continue;
        HWND control = GetDlgItem(parent, l.id);
        if (!ZT_CHECK(control != nullptr)) continue;
        ++*applied;
        const RECT got = rect_in(control, parent);
        if (!ZT_CHECK(same_rect(got, l.r))) print_mismatch(L"by hand", l.id, got, l.r);
    }
}

// The drive cards share the strip 664 units wide from x 24, 8 units apart, the first card at
// the reading start.
RECT card_rect(int k, int on_page, bool arabic, int dpi) {
    const int w = (664 - 8 * on_page) / on_page;
    const int slot = arabic ? on_page - 1 - k : k;
    return edges(24 + slot * (w + 8), 122, w, 106, dpi);
}

int cards_shown(HWND main) {
    int n = 0;
    for (int k = 0; k < 3; ++k)
        if (shown(GetDlgItem(main, IDC_CARD_BASE + k))) ++n;
    return n;
}

HWND check_main_window(gui::App* app, int dpi, bool arabic, const RECT& suggested) {
    HWND main = app->window;
    int32_t program_dpi = 0;
    ZT_CHECK(gui::read_global(app, "g_main", offsetof(MainWindowState, dpi), &program_dpi, sizeof(program_dpi)));
    ZT_CHECK_EQ(program_dpi, dpi);
    RECT client{};
    GetClientRect(main, &client);
    ZT_CHECK_EQ(client.right, units(912, dpi));
    ZT_CHECK_EQ(client.bottom, units(795, dpi));
    RECT frame{};
    GetWindowRect(main, &frame);
    ZT_CHECK_EQ(frame.left, suggested.left);
    ZT_CHECK_EQ(frame.top, suggested.top);

    UiTheme theme{};
    ZT_CHECK(gui::read_global(app, "g_main", offsetof(MainWindowState, theme), &theme, sizeof(theme)));
    const HFONT fonts[] = {theme.font_label, theme.font_button, theme.font_body, theme.font_counter, theme.font_title};
    const int on_page = cards_shown(main);
    HWND page = nullptr;
    int placed = 0;
    for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (is_class(child, L"ZorvekToolsPage")) {
            page = child;
            continue;
        }
        check_font(child, fonts, ARRAYSIZE(fonts));
        const int id = GetDlgCtrlID(child);
        RECT want{};
        if (id >= IDC_CARD_BASE && id < IDC_CARD_BASE + 3) {
            if (!shown(child)) continue;   // a hidden card is placed when it is shown
            want = card_rect(id - IDC_CARD_BASE, on_page, arabic, dpi);
        } else {
            const Design* design = nullptr;
            for (const Design& d : MAIN_DESIGN)
                if (d.id == id) design = &d;
            if (!ZT_CHECK(design != nullptr)) {
                zt::print(L"    a control the test does not know: %d\n", id);
                continue;
            }
            const int x = (arabic && design->arabic_x) ? design->arabic_x : design->x;
            want = edges(x, design->y, design->w, design->h, dpi);
        }
        ++placed;
        const RECT got = rect_in(child, main);
        if (!ZT_CHECK(same_rect(got, want))) print_mismatch(L"main control", id, got, want);
    }
    ZT_CHECK_EQ(placed, static_cast<int>(ARRAYSIZE(MAIN_DESIGN)) + on_page);
    check_no_overlap(main, L"main window");
    ZT_CHECK_EQ(line_height(GetDlgItem(main, IDC_DETAILS_TEXT)), font_line_height(units(14, dpi), FW_NORMAL));
    return page;
}

void check_page(gui::App* app, HWND page, int dpi, bool uninstall) {
    const RECT got_page = rect_in(page, app->window);
    const RECT want_page{0, 0, MulDiv(704, dpi, 96), MulDiv(795, dpi, 96)};
    if (!ZT_CHECK(same_rect(got_page, want_page))) print_mismatch(L"page", 0, got_page, want_page);
    HFONT fonts[2] = {};
    ZT_CHECK(gui::read_global(app, "g_tools", offsetof(ToolsPageState, font_normal), fonts, sizeof(fonts)));
    const Design* table = uninstall ? UNINSTALL_DESIGN : DOWNLOAD_DESIGN;
    const size_t rows = uninstall ? ARRAYSIZE(UNINSTALL_DESIGN) : ARRAYSIZE(DOWNLOAD_DESIGN);
    size_t texts_seen = 0;
    size_t placed = 0;
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        check_font(child, fonts, 2);
        const int id = GetDlgCtrlID(child);
        const Design* design = nullptr;
        size_t texts = 0;
        for (size_t i = 0; i < rows && !design; ++i) {
            if (table[i].id != id) continue;
            if (id != 0 || texts++ == texts_seen) design = &table[i];
        }
        if (id == 0) ++texts_seen;
        if (!ZT_CHECK(design != nullptr)) {
            zt::print(L"    a page control the test does not know: %d\n", id);
            continue;
        }
        ++placed;
        // A combo box's height is its list's; the box itself is as tall as its font makes it.
        const RECT want = page_rect(*design, dpi);
        const RECT got = rect_in(child, page);
        if (!ZT_CHECK(same_rect(got, want, !is_class(child, L"ComboBox")))) print_mismatch(L"page control", id, got, want);
    }
    ZT_CHECK_EQ(placed, rows);
    check_no_overlap(page, uninstall ? L"uninstall page" : L"download page");
    ZT_CHECK_EQ(line_height(GetDlgItem(page, IDC_TOOLS_LOG)), font_line_height(MulDiv(16, dpi, 96), FW_NORMAL));
}

// <build>\screenshots\<name>, beside the program under test.
void capture(const gui::App& app, const wchar_t* name) {
    if (!name) return;
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    if (gui::screenshot_path(path, name) && gui::capture_window(app.window, path, 800)) zt::print(L"    saved %ls\n", path);
}

// page: 0 the cleaner, else the tools page of that mode (1 download, 2 uninstall), open.
void follow_steps(gui::App& app, int page, bool arabic, bool screenshots) {
    int literals = 0;
    for (const Step& step : STEPS) {
        RECT suggested{};
        ZT_REQUIRE(announce_dpi(&app, step.screen_dpi, &suggested));
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        ZT_REQUIRE(GetMonitorInfoW(MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST), &info));
        const int dpi = fitted_dpi(step.screen_dpi, info.rcWork);
        zt::print(L"  page %d, screen %d DPI: the window should run at %d DPI\n", page, step.screen_dpi, dpi);
        HWND tools = check_main_window(&app, dpi, arabic, suggested);
        check_literals(app.window, dpi, arabic ? 3 : 0, &literals);
        ZT_CHECK_EQ(tools != nullptr, page != 0);
        if (tools) {
            check_page(&app, tools, dpi, page == 2);
            check_literals(tools, dpi, page, &literals);
        }
        if (screenshots) capture(app, page == 0 ? step.screenshot : step.page_screenshot[page - 1]);
    }
    ZT_CHECK(literals >= 2);
    zt::print(L"    %d fonts named across processes\n", g_fonts_answered);
}

[[nodiscard]] bool start_on_page(gui::App* app, int page, bool arabic) {
    if (arabic) gui::set_language_string(L"arabic");
    if (!ZT_CHECK(arabic ? gui::start(app) : gui::start_english(app))) return false;
    if (page != 0) gui::click_and_wait(*app, IDC_NAV_CLEANER + page);
    gui::settle(*app);
    return true;
}

}  // namespace

ZT_TEST(pages_follow_dpi_changes) {
    struct Run {
        int page;
        bool arabic;
    };
    for (const Run run : {Run{0, false}, Run{0, true}, Run{1, false}, Run{2, false}}) {
        gui::App app;
        gui::EndOnReturn end_app(&app);
        ZT_REQUIRE(start_on_page(&app, run.page, run.arabic));
        follow_steps(app, run.page, run.arabic, !run.arabic);
        ZT_CHECK_EQ(gui::close(&app), 0);
    }
}

// The page is moved, not made again, while a job runs: here an uninstaller the page waits for.
ZT_TEST(uninstall_page_follows_dpi_changes_while_an_uninstaller_runs) {
    using namespace uninstall_fixture;
    Bases b{};
    ZT_REQUIRE(find_bases(&b));
    WaitingUninstaller waiting(b.program_files, L"Zt Dpi Waiting Tool", L"ZtDpiWaitingTool");
    ZT_REQUIRE(waiting.ready());
    const Path& program = waiting.program();
    const Path& uninstaller = waiting.uninstaller();

    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(start_on_page(&app, 2, false));
    HWND page = FindWindowExW(app.window, nullptr, L"ZorvekToolsPage", nullptr);
    ZT_REQUIRE(page != nullptr);
    HWND list = GetDlgItem(page, IDC_PROGRAM_LIST);
    ZT_REQUIRE(gui::wait_until(60000, [&] { return gui::list_row_named(app, list, L"Zt Dpi Waiting Tool") >= 0; }));
    ZT_REQUIRE(gui::choose_listed(app, list, L"Zt Dpi Waiting Tool"));
    PostMessageW(GetDlgItem(page, IDC_TOOLS_UNINSTALL), BM_CLICK, 0, 0);
    HWND box = gui::wait_message_box(app, 15000);
    ZT_REQUIRE(box != nullptr);
    gui::answer_message_box(box, IDYES);
    HWND stop = GetDlgItem(page, IDC_TOOLS_STOP_WAITING);
    ZT_REQUIRE(gui::wait_until(30000, [&] { return IsWindowVisible(stop) != FALSE; }));
    HWND log = GetDlgItem(page, IDC_TOOLS_LOG);

    follow_steps(app, 2, false, false);
    ZT_CHECK(FindWindowExW(app.window, nullptr, L"ZorvekToolsPage", nullptr) == page);
    ZT_CHECK(GetDlgItem(page, IDC_TOOLS_LOG) == log && GetDlgItem(page, IDC_TOOLS_STOP_WAITING) == stop);
    ZT_CHECK(IsWindowVisible(stop) && IsWindowEnabled(stop));

    PostMessageW(stop, BM_CLICK, 0, 0);
    ZT_CHECK(gui::wait_until(15000, [&] { return !IsWindowVisible(stop); }));
    ZT_CHECK_EQ(gui::close(&app), 0);
    waiting.release();
    ZT_CHECK(gui::wait_until(15000, [&] {
        return DeleteFileW(uninstaller.value) || GetLastError() == ERROR_FILE_NOT_FOUND;
    }));
    remove_tree(program.value);
}
