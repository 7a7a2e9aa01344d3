// The main window's procedure and its message handlers.
#include <windows.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "ids.h"
#include "messages.h"
#include "tools/tools.h"
#include "worker/worker.h"

// Where every control stands, in design units; english_x where English puts it elsewhere.
// Creation and every later layout (a language or DPI change) read this one table.
struct ControlPlace {
    int id;
    int x, y, w, h;
    int english_x;
};
constexpr int SAME_X = -1;

static constexpr ControlPlace CONTROL_PLACES[] = {
    {IDC_NAV_CLEANER,       716, 122, 184, 64,  SAME_X},
    {IDC_NAV_DOWNLOAD,      716, 198, 184, 64,  SAME_X},
    {IDC_NAV_UNINSTALL,     716, 274, 184, 64,  SAME_X},
    {IDC_CATEGORY_BASE + 0, 137, 355, 540, 23,  25},
    {IDC_CATEGORY_BASE + 1, 137, 398, 540, 23,  25},
    {IDC_CATEGORY_BASE + 2, 137, 441, 540, 23,  25},
    {IDC_CATEGORY_BASE + 3, 137, 484, 540, 23,  25},
    {IDC_CATEGORY_BASE + 4, 137, 527, 540, 23,  25},
    {IDC_CATEGORY_BASE + 5, 137, 570, 540, 23,  25},
    {IDC_CARD_BASE + 0,     24,  122, 213, 106, SAME_X},
    {IDC_CARD_BASE + 1,     24,  122, 213, 106, SAME_X},
    {IDC_CARD_BASE + 2,     24,  122, 213, 106, SAME_X},
    {IDC_DETAILS_TEXT,      24,  355, 656, 258, SAME_X},
    {IDC_DETAILS,           211, 723, 92,  52,  SAME_X},
    {IDC_LANGUAGE,          716, 723, 184, 40,  SAME_X},
    {IDC_TEST_DELETION,     367, 79,  130, 23,  SAME_X},
    {IDC_NEXT_DRIVES,       490, 235, 190, 25,  SAME_X},
    {IDC_SCAN,              504, 723, 176, 52,  SAME_X},
    {IDC_CLEAN,             315, 723, 177, 52,  SAME_X},
    {IDC_OLD_UPDATES,       24,  723, 179, 52,  SAME_X},
};
static_assert(ARRAYSIZE(CONTROL_PLACES) == 3 + CATEGORY_COUNT + CARDS_PER_PAGE + 8);

// Both edges are scaled, so controls that meet at one DPI meet at every DPI. An unknown id
// gets an empty rectangle.
RECT control_rect(int id) {
    for (const ControlPlace& p : CONTROL_PLACES) {
        if (p.id != id) continue;
        const int x = (g_main.language == UI_ENGLISH && p.english_x != SAME_X) ? p.english_x : p.x;
        return {scale_units(x), scale_units(p.y), scale_units(x + p.w), scale_units(p.y + p.h)};
    }
    return {};
}

static HWND create_child(const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex_style, int id, HFONT font) {
    const RECT r = control_rect(id);
    HWND child = CreateWindowExW(ex_style, cls, text, style | WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, g_main.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 g_main.instance, nullptr);
    if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return child;
}

static HWND create_button(int id, HFONT font) {
    return create_child(L"BUTTON", label_of(id), WS_TABSTOP | BS_OWNERDRAW, 0, id, font);
}

static constexpr TextPair START_STATUS = {
    L"اختر القسم ثم افحص. عند التنظيف سيطلب البرنامج موافقتك لإغلاق المتصفحات.",
    L"Select a volume, then scan. Clean will ask permission to close browsers."};

// Controls are created in tab order; any that cannot be created fails the whole window.
LRESULT on_create(HWND window) {
    g_main.window = window;
    g_operation.main_window = window;
    const UiTheme& t = g_main.theme;
    for (int k = 0; k < 3; ++k) {
        g_main.nav_buttons[k] = create_button(IDC_NAV_CLEANER + k, t.font_label);
        if (!g_main.nav_buttons[k]) return -1;
    }
    for (int i = 0; i < CATEGORY_COUNT; ++i) {
        g_main.category_boxes[i] = create_child(L"BUTTON", text_for(CATEGORY_TEXTS[i].title, g_main.language),
                                                WS_TABSTOP | BS_RIGHT | BS_LEFTTEXT | BS_AUTOCHECKBOX, 0,
                                                IDC_CATEGORY_BASE + i, t.font_label);
        if (!g_main.category_boxes[i]) return -1;
        SendMessageW(g_main.category_boxes[i], BM_SETCHECK, BST_CHECKED, 0);
    }
    for (int k = 0; k < 3; ++k) {
        g_main.card_buttons[k] = create_child(L"BUTTON", L"", WS_TABSTOP | BS_OWNERDRAW, 0, IDC_CARD_BASE + k,
                                              t.font_body);
        if (!g_main.card_buttons[k]) return -1;
    }
    g_main.details_box = create_child(L"EDIT", L"",
                                      WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE,
                                      WS_EX_CLIENTEDGE, IDC_DETAILS_TEXT, t.font_body);
    if (!g_main.details_box) return -1;
    SendMessageW(g_main.details_box, EM_LIMITTEXT, 0x1FFFF, 0);
    ShowWindow(g_main.details_box, SW_HIDE);

    g_main.details_button = create_button(IDC_DETAILS, t.font_body);
    g_main.language_button = create_button(IDC_LANGUAGE, t.font_body);
    g_main.test_deletion_button = create_button(IDC_TEST_DELETION, t.font_body);
    g_main.next_drives_button = create_button(IDC_NEXT_DRIVES, t.font_body);
    g_main.scan_button = create_button(IDC_SCAN, t.font_button);
    g_main.clean_button = create_button(IDC_CLEAN, t.font_button);
    g_main.old_updates_button = create_button(IDC_OLD_UPDATES, t.font_button);
    if (!g_main.details_button || !g_main.language_button || !g_main.test_deletion_button ||
        !g_main.next_drives_button || !g_main.scan_button || !g_main.clean_button || !g_main.old_updates_button)
        return -1;

    if (!create_readouts()) return -1;
    apply_tab_order();
    let_cards_take_arrows();
    pass_dialog_keys(g_main.details_box);

    relabel_main_window();
    refresh_drives();
    set_status_pair(START_STATUS);
    update_controls();
    return 0;
}

// Every control to its rectangle at the current DPI; the drive cards, whose places depend on
// the drives listed, are laid out afresh by their own rule.
static void place_controls() {
    for (const ControlPlace& p : CONTROL_PLACES) {
        if (p.id >= IDC_CARD_BASE && p.id < IDC_CARD_BASE + static_cast<int>(CARDS_PER_PAGE)) continue;
        HWND control = GetDlgItem(g_main.window, p.id);
        const RECT r = control_rect(p.id);
        if (control) MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
    }
    for (CardFace& face : g_main.card_faces) face.shown = 0;
    layout_drive_cards();
    layout_readouts();
}

// The window moves to a monitor of another DPI, or the monitor's DPI changes. The DPI the
// window is drawn at follows the same fit rule as at start, against the new monitor's work
// area; the window keeps the suggested position and takes the size of its client area at the
// new DPI.
static LRESULT on_dpi_changed(HWND window, WPARAM wparam, const RECT* suggested) {
    const int frame_dpi = LOWORD(wparam);
    if (frame_dpi <= 0 || !suggested) return 0;
    HMONITOR monitor = MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST);
    const RECT work = monitor_work_area(monitor, frame_dpi);
    const int dpi = effective_dpi(frame_dpi, work.right - work.left, work.bottom - work.top);
    replace_theme(dpi);
    place_controls();
    set_tools_dpi(dpi);
    place_main_window(window, suggested->left, suggested->top, frame_dpi);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return 0;
}

// The reading order set on the DC reaches the box's caption even where the control itself
// ignores WS_EX_RTLREADING (Wine's check boxes do).
static LRESULT on_ctlcolor_button(HDC dc) {
    SetTextColor(dc, ui_colour(UI_TEXT));
    SetBkColor(dc, ui_colour(UI_WINDOW));
    if (g_main.language == UI_ARABIC) SetTextAlign(dc, GetTextAlign(dc) | TA_RTLREADING);
    return reinterpret_cast<LRESULT>(g_main.theme.brush_background);
}

// The category check boxes ask for their background here; anything else (the read-only
// details box asks too) keeps the system's colours.
static LRESULT on_ctlcolor_static(HWND window, WPARAM wparam, LPARAM lparam) {
    for (HWND box : g_main.category_boxes)
        if (box && reinterpret_cast<HWND>(lparam) == box) return on_ctlcolor_button(reinterpret_cast<HDC>(wparam));
    return DefWindowProcW(window, WM_CTLCOLORSTATIC, wparam, lparam);
}

// High contrast switched on or off, or the system's colours changed: the brushes are made again
// from the palette now asked for, and everything is painted again, the tools page too.
static LRESULT on_colours_changed(HWND window) {
    recolour_theme();
    tools_colours_changed();
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return 0;
}

static LRESULT on_setting_change(HWND window, WPARAM wparam, LPARAM lparam) {
    if (wparam == SPI_SETHIGHCONTRAST) return on_colours_changed(window);
    return DefWindowProcW(window, WM_SETTINGCHANGE, wparam, lparam);
}

static LRESULT on_draw_item(const DRAWITEMSTRUCT* item) {
    const int id = static_cast<int>(item->CtlID);
    if (id >= IDC_CARD_BASE && id < IDC_CARD_BASE + static_cast<int>(CARDS_PER_PAGE)) return draw_drive_card(item);
    return draw_button(item);
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: return on_create(window);
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: paint_main_window(window); return 0;
    case WM_CTLCOLORBTN: return on_ctlcolor_button(reinterpret_cast<HDC>(wparam));
    case WM_CTLCOLORSTATIC: return on_ctlcolor_static(window, wparam, lparam);
    case WM_DRAWITEM: return on_draw_item(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
    case WM_COMMAND: return on_command(window, message, wparam, lparam);
    case WM_TIMER: return on_timer(wparam);
    case WM_CLOSE: return on_close(window);
    case WM_SYSCOLORCHANGE: return on_colours_changed(window);
    case WM_SETTINGCHANGE: return on_setting_change(window, wparam, lparam);
    case WM_DPICHANGED: return on_dpi_changed(window, wparam, reinterpret_cast<const RECT*>(lparam));
    case WM_OPERATION_DONE: return on_operation_done(static_cast<int>(wparam));
    default: return DefWindowProcW(window, message, wparam, lparam);
    }
}
