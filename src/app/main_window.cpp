#include <windows.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "app/ids.h"

static HWND create_child(const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex_style, int x, int y, int w,
                         int h, int id, HFONT font) {
    HWND child = CreateWindowExW(ex_style, cls, text, style | WS_CHILD | WS_VISIBLE, scale_units(x), scale_units(y),
                                 scale_units(w), scale_units(h), g_main.window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_main.instance, nullptr);
    if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return child;
}

static constexpr TextPair START_STATUS = {
    L"اختر القسم ثم افحص. عند التنظيف سيطلب البرنامج موافقتك لإغلاق المتصفحات.",
    L"Select a volume, then scan. Clean will ask permission to close browsers."};

LRESULT on_create(HWND window) {
    g_main.window = window;
    for (int k = 0; k < 3; ++k) {
        g_main.nav_buttons[k] = create_child(L"BUTTON", label_of(IDC_NAV_CLEANER + k), WS_TABSTOP | BS_OWNERDRAW, 0,
                                             716, 122 + 76 * k, 184, 64, IDC_NAV_CLEANER + k, g_main.theme.font_label);
        if (!g_main.nav_buttons[k]) return -1;
    }
    g_main.language_button = create_child(L"BUTTON", L"", WS_TABSTOP | BS_OWNERDRAW, 0, 716, 723, 184, 40,
                                          IDC_LANGUAGE, g_main.theme.font_body);
    if (!g_main.language_button) return -1;
    relabel_main_window();
    set_status(START_STATUS.arabic, START_STATUS.english);
    return 0;
}

static LRESULT on_command(WPARAM wparam) {
    switch (LOWORD(wparam)) {
    case IDC_LANGUAGE: toggle_language(); break;
    default: break;
    }
    return 0;
}

static LRESULT on_close(HWND window) {
    DestroyWindow(window);
    return 0;
}

static LRESULT on_ctlcolor_button(HDC dc) {
    SetTextColor(dc, TEXT_DARK);
    SetBkColor(dc, 0x00F6F9F7);
    return reinterpret_cast<LRESULT>(g_main.theme.brush_background);
}

static LRESULT on_draw_item(const DRAWITEMSTRUCT* item) {
    return draw_button(item);
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: return on_create(window);
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: paint_main_window(window); return 0;
    case WM_CTLCOLORBTN: return on_ctlcolor_button(reinterpret_cast<HDC>(wparam));
    case WM_DRAWITEM: return on_draw_item(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
    case WM_COMMAND: return on_command(wparam);
    case WM_CLOSE: return on_close(window);
    default: return DefWindowProcW(window, message, wparam, lparam);
    }
}
