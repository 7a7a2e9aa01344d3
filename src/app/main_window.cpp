// The main window's procedure and its message handlers.
#include <windows.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "app/ids.h"
#include "messages.h"
#include "worker/worker.h"

static HWND create_child(const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex_style, int x, int y, int w,
                         int h, int id, HFONT font) {
    HWND child = CreateWindowExW(ex_style, cls, text, style | WS_CHILD | WS_VISIBLE, scale_units(x), scale_units(y),
                                 scale_units(w), scale_units(h), g_main.window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_main.instance, nullptr);
    if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return child;
}

static HWND create_button(int id, int x, int y, int w, int h, HFONT font) {
    return create_child(L"BUTTON", label_of(id), WS_TABSTOP | BS_OWNERDRAW, 0, x, y, w, h, id, font);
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
        g_main.nav_buttons[k] = create_button(IDC_NAV_CLEANER + k, 716, 122 + 76 * k, 184, 64, t.font_label);
        if (!g_main.nav_buttons[k]) return -1;
    }
    for (int i = 0; i < CATEGORY_COUNT; ++i) {
        g_main.category_boxes[i] = create_child(L"BUTTON", text_for(CATEGORY_TEXTS[i].title, g_main.language),
                                                WS_TABSTOP | BS_RIGHT | BS_LEFTTEXT | BS_AUTOCHECKBOX, 0, 137,
                                                355 + 43 * i, 540, 23, IDC_CATEGORY_BASE + i, t.font_label);
        if (!g_main.category_boxes[i]) return -1;
        SendMessageW(g_main.category_boxes[i], BM_SETCHECK, BST_CHECKED, 0);
    }
    for (int k = 0; k < 3; ++k) {
        g_main.card_buttons[k] = create_child(L"BUTTON", L"", WS_TABSTOP | BS_OWNERDRAW, 0, 24, 122, 213, 106,
                                              IDC_CARD_BASE + k, t.font_body);
        if (!g_main.card_buttons[k]) return -1;
    }
    g_main.details_box = create_child(L"EDIT", L"",
                                      WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE,
                                      WS_EX_CLIENTEDGE, 24, 355, 656, 258, IDC_DETAILS_TEXT, t.font_body);
    if (!g_main.details_box) return -1;
    SendMessageW(g_main.details_box, EM_LIMITTEXT, 0x1FFFF, 0);
    ShowWindow(g_main.details_box, SW_HIDE);

    g_main.details_button = create_button(IDC_DETAILS, 211, 723, 92, 52, t.font_body);
    g_main.language_button = create_button(IDC_LANGUAGE, 716, 723, 184, 40, t.font_body);
    g_main.test_deletion_button = create_button(IDC_TEST_DELETION, 367, 79, 130, 23, t.font_body);
    g_main.next_drives_button = create_button(IDC_NEXT_DRIVES, 490, 235, 190, 25, t.font_body);
    g_main.scan_button = create_button(IDC_SCAN, 504, 723, 176, 52, t.font_button);
    g_main.clean_button = create_button(IDC_CLEAN, 315, 723, 177, 52, t.font_button);
    g_main.old_updates_button = create_button(IDC_OLD_UPDATES, 24, 723, 179, 52, t.font_button);
    if (!g_main.details_button || !g_main.language_button || !g_main.test_deletion_button ||
        !g_main.next_drives_button || !g_main.scan_button || !g_main.clean_button || !g_main.old_updates_button)
        return -1;

    if (!create_readouts()) return -1;
    apply_tab_order();
    let_cards_take_arrows();
    let_details_pass_keys();

    relabel_main_window();
    refresh_drives();
    set_status_pair(START_STATUS);
    update_controls();
    return 0;
}

static LRESULT on_ctlcolor_button(HDC dc) {
    SetTextColor(dc, COLOUR_TEXT_DARK);
    SetBkColor(dc, COLOUR_BACKGROUND);
    return reinterpret_cast<LRESULT>(g_main.theme.brush_background);
}

// The category check boxes ask for their background here; anything else (the read-only
// details box asks too) keeps the system's colours.
static LRESULT on_ctlcolor_static(HWND window, WPARAM wparam, LPARAM lparam) {
    for (HWND box : g_main.category_boxes)
        if (box && reinterpret_cast<HWND>(lparam) == box) return on_ctlcolor_button(reinterpret_cast<HDC>(wparam));
    return DefWindowProcW(window, WM_CTLCOLORSTATIC, wparam, lparam);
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
    case WM_OPERATION_DONE: return on_operation_done(static_cast<int>(wparam));
    default: return DefWindowProcW(window, message, wparam, lparam);
    }
}
