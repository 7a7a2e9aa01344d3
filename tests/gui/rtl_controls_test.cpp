// Arabic reads right to left in the child controls too, judged by the pixels: a mixed line of
// Arabic, Latin and a size in a left-to-right isolate is shown in the uninstall page's status
// line, and its ink, column by column, matches the line drawn here right to left with the same
// font, not the line drawn left to right. In English the same line comes out left to right.
// The main window's check boxes and details box carry the reading order in Arabic only.
#include "driver.h"
#include "zt.h"

#include <cstddef>
#include <cwchar>
#include <initializer_list>

#include "app/app_internal.h"
#include "ids.h"
#include "tools/tools_internal.h"

namespace {

constexpr wchar_t MIXED_LINE[] = L"المعاينة: 6 ملف، \u2066" L"0.27 MB\u2069 ZORVEK";
constexpr int MAX_WIDTH = 2048;

// Which columns of a strip have ink (a pixel far from the background).
struct Columns {
    int width = 0;
    bool ink[MAX_WIDTH] = {};
};

Columns ink_of(HDC dc, int left, int top, int width, int height) {
    Columns c;
    c.width = width < MAX_WIDTH ? width : MAX_WIDTH;
    const COLORREF background = GetPixel(dc, left + 1, top + 1);
    for (int x = 0; x < c.width; ++x) {
        for (int y = 0; y < height && !c.ink[x]; ++y) {
            const COLORREF p = GetPixel(dc, left + x, top + y);
            const int d = abs(GetRValue(p) - GetRValue(background)) + abs(GetGValue(p) - GetGValue(background)) +
                          abs(GetBValue(p) - GetBValue(background));
            c.ink[x] = d > 120;
        }
    }
    return c;
}

// The status line as it is on the screen.
Columns shown_ink(HWND control) {
    RECT r{};
    GetClientRect(control, &r);
    POINT origin{0, 0};
    ClientToScreen(control, &origin);
    HDC screen = GetDC(nullptr);
    Columns c = ink_of(screen, origin.x, origin.y, r.right, r.bottom);
    ReleaseDC(nullptr, screen);
    return c;
}

// The line drawn here as the static draws it (aligned as in the language, wrapping), in one
// reading order.
Columns drawn_ink(HWND control, int dpi, UINT alignment, UINT reading) {
    RECT r{};
    GetClientRect(control, &r);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
    HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
    // As the tools page makes its text font.
    HFONT font = CreateFontW(-MulDiv(16, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Segoe UI");
    HGDIOBJ old_font = SelectObject(memory, font);
    FillRect(memory, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(memory, RGB(0, 0, 0));
    SetBkMode(memory, TRANSPARENT);
    DrawTextW(memory, MIXED_LINE, -1, &r, alignment | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | reading);
    Columns c = ink_of(memory, 0, 0, r.right, r.bottom);
    SelectObject(memory, old_font);
    SelectObject(memory, old_bitmap);
    DeleteObject(font);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return c;
}

int differing_columns(const Columns& a, const Columns& b) {
    int n = 0;
    for (int x = 0; x < a.width && x < b.width; ++x) n += a.ink[x] != b.ink[x];
    return n;
}

int inked_columns(const Columns& a) {
    int n = 0;
    for (int x = 0; x < a.width; ++x) n += a.ink[x];
    return n;
}

HWND find_page(const gui::App& app) {
    return FindWindowExW(app.window, nullptr, L"ZorvekToolsPage", nullptr);
}

// Shows the line in the page's status and reports which drawing it matches.
void check_status_order(const gui::App& app, int dpi, bool arabic) {
    HWND page = find_page(app);
    if (!ZT_CHECK(page != nullptr)) return;
    HWND status = GetDlgItem(page, IDC_TOOLS_STATUS);
    if (!ZT_CHECK(status != nullptr)) return;
    ZT_CHECK(SendMessageW(status, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(MIXED_LINE)) != 0);
    RedrawWindow(status, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    gui::settle(app);
    Sleep(300);
    const Columns shown = shown_ink(status);
    const UINT alignment = arabic ? DT_RIGHT : DT_LEFT;
    const Columns right_to_left = drawn_ink(status, dpi, alignment, DT_RTLREADING);
    const Columns left_to_right = drawn_ink(status, dpi, alignment, 0);
    const int to_rtl = differing_columns(shown, right_to_left);
    const int to_ltr = differing_columns(shown, left_to_right);
    zt::print(L"    %ls: %d inked columns; %d differ from the right-to-left drawing, %d from the left-to-right\n",
              arabic ? L"Arabic" : L"English", inked_columns(shown), to_rtl, to_ltr);
    ZT_CHECK(inked_columns(shown) > 40);
    ZT_CHECK(differing_columns(right_to_left, left_to_right) > 20);   // the two orders do differ
    const int matched = arabic ? to_rtl : to_ltr;
    const int other = arabic ? to_ltr : to_rtl;
    ZT_CHECK(matched * 4 < other);
}

void check_main_window_order(const gui::App& app, bool arabic) {
    for (int i = 0; i < CATEGORY_COUNT; ++i) {
        const LONG ex = GetWindowLongW(gui::control(app, IDC_CATEGORY_BASE + i), GWL_EXSTYLE);
        ZT_CHECK_EQ(ex & WS_EX_RTLREADING, arabic ? WS_EX_RTLREADING : 0);
    }
    const LONG details = GetWindowLongW(gui::control(app, IDC_DETAILS_TEXT), GWL_EXSTYLE);
    ZT_CHECK_EQ(details & (WS_EX_RTLREADING | WS_EX_RIGHT), arabic ? (WS_EX_RTLREADING | WS_EX_RIGHT) : 0);
}

}  // namespace

ZT_TEST(arabic_controls_read_right_to_left_and_english_left_to_right) {
    gui::set_language_string(L"arabic");
    gui::App app;
    ZT_REQUIRE(gui::start(&app));
    gui::EndOnReturn end_app(&app);
    const int dpi = gui::window_dpi(app);
    ZT_REQUIRE(dpi > 0);
    check_main_window_order(app, true);
    gui::click_and_wait(app, IDC_NAV_UNINSTALL);
    gui::settle(app);
    check_status_order(app, dpi, true);

    // The switch rebuilds the page's controls in English.
    gui::click_and_wait(app, IDC_LANGUAGE);
    gui::settle(app);
    check_main_window_order(app, false);
    check_status_order(app, dpi, false);

    gui::click_and_wait(app, IDC_LANGUAGE);
    gui::settle(app);
    check_main_window_order(app, true);
    check_status_order(app, dpi, true);
    ZT_CHECK_EQ(gui::close(&app), 0);
    gui::set_language_string(L"english");
}
