// The keyboard: tab order, Enter on the window's buttons, arrow keys between the drive cards,
// and keeping the focus on a usable control while operations disable the rest.
#include <windows.h>
#include <commctrl.h>

#include "app/app_internal.h"
#include "ids.h"

// Tab visits the cleaner page top to bottom, the command row in the order of the work, then
// the sidebar.
static constexpr int TAB_ORDER[] = {
    IDC_TEST_DELETION,
    IDC_CARD_BASE, IDC_CARD_BASE + 1, IDC_CARD_BASE + 2,
    IDC_NEXT_DRIVES,
    IDC_CATEGORY_BASE, IDC_CATEGORY_BASE + 1, IDC_CATEGORY_BASE + 2,
    IDC_CATEGORY_BASE + 3, IDC_CATEGORY_BASE + 4, IDC_CATEGORY_BASE + 5,
    IDC_DETAILS_TEXT,
    IDC_SCAN, IDC_CLEAN, IDC_DETAILS, IDC_OLD_UPDATES,
    IDC_NAV_CLEANER, IDC_NAV_DOWNLOAD, IDC_NAV_UNINSTALL,
    IDC_LANGUAGE,
};

// The dialog manager walks the children in z-order, so the order is set there.
void apply_tab_order() {
    HWND after = HWND_TOP;
    for (int id : TAB_ORDER) {
        HWND control = GetDlgItem(g_main.window, id);
        if (!control) continue;
        SetWindowPos(control, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
        after = control;
    }
}

static bool is_push_button(HWND control) {
    wchar_t class_name[16];
    if (GetClassNameW(control, class_name, ARRAYSIZE(class_name)) == 0 || lstrcmpiW(class_name, L"Button") != 0)
        return false;
    const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
}

// Owner-drawn buttons are not push buttons to the dialog manager, so Enter reaches the window
// as IDOK; it presses the focused button of the window or of the tools page, as Space does.
void press_focused_button() {
    HWND focus = GetFocus();
    if (!focus || !IsChild(g_main.window, focus) || !IsWindowEnabled(focus) || !IsWindowVisible(focus) ||
        !is_push_button(focus))
        return;
    SendMessageW(GetParent(focus), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                 reinterpret_cast<LPARAM>(focus));
}

// ---- Drive cards ---------------------------------------------------------------------------

static int visible_cards() {
    int n = 0;
    for (HWND card : g_main.card_buttons)
        if (card && IsWindowVisible(card)) ++n;
    return n;
}

// Left and Right follow the cards as they are seen (right to left in Arabic); Up and Down
// follow their order.
static int card_after_key(int card, UINT key) {
    const int n = visible_cards();
    const bool arabic = g_main.language == UI_ARABIC;
    int step = 0;
    switch (key) {
    case VK_LEFT: step = arabic ? 1 : -1; break;
    case VK_RIGHT: step = arabic ? -1 : 1; break;
    case VK_UP: step = -1; break;
    case VK_DOWN: step = 1; break;
    default: return -1;
    }
    const int next = card + step;
    return next >= 0 && next < n ? next : -1;
}

static UINT_PTR constexpr CARD_SUBCLASS_ID = 1;

static LRESULT CALLBACK card_key_proc(HWND card, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                      DWORD_PTR) {
    switch (message) {
    case WM_GETDLGCODE:
        return DefSubclassProc(card, message, wparam, lparam) | DLGC_WANTARROWS;
    case WM_KEYDOWN: {
        const int index = GetDlgCtrlID(card) - IDC_CARD_BASE;
        const int next = card_after_key(index, static_cast<UINT>(wparam));
        if (next < 0) break;
        HWND target = g_main.card_buttons[next];
        if (target && IsWindowEnabled(target)) SetFocus(target);
        return 0;
    }
    case WM_NCDESTROY: RemoveWindowSubclass(card, card_key_proc, CARD_SUBCLASS_ID); break;
    default: break;
    }
    return DefSubclassProc(card, message, wparam, lparam);
}

void let_cards_take_arrows() {
    for (HWND card : g_main.card_buttons)
        if (card) SetWindowSubclass(card, card_key_proc, CARD_SUBCLASS_ID, 0);
}

// ---- Focus ---------------------------------------------------------------------------------

static bool usable(HWND control) {
    return control && IsWindowVisible(control) && IsWindowEnabled(control);
}

void remember_focus() {
    HWND focus = GetFocus();
    if (focus && focus != g_main.window && IsChild(g_main.window, focus)) g_main.last_focus = focus;
}

// A control that loses the focus by being disabled leaves none; once the window is usable
// again the focus goes back to it, or to the first usable command.
void restore_focus() {
    if (!g_main.window || GetActiveWindow() != g_main.window) return;
    HWND focus = GetFocus();
    if (focus && focus != g_main.window && usable(focus)) return;
    if (usable(g_main.last_focus)) {
        SetFocus(g_main.last_focus);
        return;
    }
    HWND fallbacks[] = {g_main.scan_button, g_main.clean_button, g_main.nav_buttons[0], g_main.language_button};
    for (HWND control : fallbacks) {
        if (usable(control)) {
            SetFocus(control);
            return;
        }
    }
}
