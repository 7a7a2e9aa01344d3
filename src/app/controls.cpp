// The main window's enable rules: which buttons and check boxes are usable now.
#include <windows.h>

#include <cwchar>

#include "app/app_internal.h"
#include "ids.h"
#include "tools/tools.h"
#include "worker/worker.h"

uint32_t selected_category_mask() {
    uint32_t mask = 0;
    for (int i = 0; i < CATEGORY_COUNT; ++i)
        if (g_main.category_boxes[i] && SendMessageW(g_main.category_boxes[i], BM_GETCHECK, 0, 0) == BST_CHECKED)
            mask |= 1u << i;
    return mask;
}

// The old-updates cleanup is offered only for the drive Windows runs from.
bool is_system_drive(wchar_t letter) {
    wchar_t system_dir[260];
    const UINT n = GetSystemDirectoryW(system_dir, ARRAYSIZE(system_dir));
    if (n < 1 || n > 259) return false;
    return letter != 0 && fold_ascii(system_dir[0]) == fold_ascii(letter);
}

// Buttons repaint themselves at once when enabled, disabled or retitled. An operation's start
// or end changes a dozen of them in one go; with drawing turned off for the change their
// repaints wait for WM_PAINT, one at a time, and the window answers in between.
void enable_control(HWND control, bool on) {
    if (!control || (IsWindowEnabled(control) != FALSE) == on) return;
    const bool visible = IsWindowVisible(control) != FALSE;
    if (visible) SendMessageW(control, WM_SETREDRAW, FALSE, 0);
    EnableWindow(control, on ? TRUE : FALSE);
    if (!visible) return;
    SendMessageW(control, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(control, nullptr, TRUE);
}

// The dialog manager takes "&x" in a control's text as the key that presses it: the "& " of
// "Download video & audio" would make Space press it wherever the focus is. Captions are kept
// with every "&" doubled, which the dialog manager and screen readers read as one "&"; the
// buttons are painted from their labels, not from this text. An unchanged caption is left alone.
void set_button_caption(HWND control, const wchar_t* label) {
    if (!control) return;
    wchar_t text[128];
    size_t at = 0;
    for (const wchar_t* c = label; *c && at + 2 < ARRAYSIZE(text); ++c) {
        if (*c == L'&') text[at++] = L'&';
        text[at++] = *c;
    }
    text[at] = 0;
    wchar_t current[128];
    const int n = GetWindowTextW(control, current, ARRAYSIZE(current));
    if (n > 0 && n < static_cast<int>(ARRAYSIZE(current)) - 1 && wcscmp(current, text) == 0) return;
    const bool visible = IsWindowVisible(control) != FALSE;
    if (visible) SendMessageW(control, WM_SETREDRAW, FALSE, 0);
    SetWindowTextW(control, text);
    if (!visible) return;
    SendMessageW(control, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(control, nullptr, TRUE);
}

// The one place that decides what the cleaner page shows: all of its controls only on the
// cleaner page, there the report in place of the category list while Details is open, a card
// for each drive of the page of drives on view, and Next drives while one page cannot hold them
// all. The step buttons name what pressing them does now. The readouts cover the painted parts,
// which only the cleaner page paints.
void show_cleaner_page_controls() {
    const bool cleaner = g_main.page == TOOLS_PAGE_NONE;
    const bool details = g_main.flow.details == DETAILS_SHOWN;
    const HWND page_buttons[] = {g_main.scan_button, g_main.clean_button, g_main.old_updates_button,
                                 g_main.details_button, g_main.test_deletion_button};
    for (HWND control : page_buttons) ShowWindow(control, cleaner ? SW_SHOW : SW_HIDE);
    for (HWND box : g_main.category_boxes) ShowWindow(box, (cleaner && !details) ? SW_SHOW : SW_HIDE);
    ShowWindow(g_main.details_box, (cleaner && details) ? SW_SHOW : SW_HIDE);
    const uint32_t cards = cleaner ? cards_on_page() : 0;
    for (uint32_t k = 0; k < CARDS_PER_PAGE; ++k)
        if (g_main.card_buttons[k]) ShowWindow(g_main.card_buttons[k], k < cards ? SW_SHOW : SW_HIDE);
    const bool more_drives = cleaner && more_drives_than_cards();
    if (g_main.next_drives_button) ShowWindow(g_main.next_drives_button, more_drives ? SW_SHOW : SW_HIDE);
    for (HWND readout : g_main.readouts) {
        if (!readout || (IsWindowVisible(readout) != FALSE) == cleaner) continue;
        ShowWindow(readout, cleaner ? SW_SHOWNA : SW_HIDE);
    }
    set_button_caption(g_main.scan_button, label_of(IDC_SCAN));
    set_button_caption(g_main.clean_button, label_of(IDC_CLEAN));
    set_button_caption(g_main.details_button, label_of(IDC_DETAILS));
}

// What can be used also depends on the running operation, so callers run update_controls once
// their whole change is made; what the page shows follows the flow at once.
void set_flow(CleanerFlow next) {
    g_main.flow = next;
    show_cleaner_page_controls();
    if (g_main.window) InvalidateRect(g_main.window, nullptr, FALSE);
}

// The one place that decides which controls of the cleaner page can be used.
void update_controls() {
    remember_focus();
    const bool busy = g_operation.busy != 0;
    const bool confirming = g_main.flow.confirm != PENDING_NONE;
    const bool free_to_act = !busy && !confirming;
    const bool scanned = g_main.flow.results == RESULTS_SCAN;

    enable_control(g_main.scan_button, !busy && (confirming || selected_category_mask() != 0));
    enable_control(g_main.clean_button,
                   !busy && (confirming || (scanned && g_operation.scan_set.candidates.count > 0)));
    enable_control(g_main.old_updates_button, free_to_act && is_system_drive(g_operation.drive_letter));
    enable_control(g_main.language_button, free_to_act && !tools_page_busy());
    enable_control(g_main.next_drives_button, free_to_act);
    layout_drive_cards();
    enable_control(g_main.details_button,
                   free_to_act && (g_main.flow.results != RESULTS_NONE || g_main.flow.details == DETAILS_SHOWN ||
                                   g_operation.test_result.started));
    enable_control(g_main.test_deletion_button, free_to_act);
    for (HWND box : g_main.category_boxes) enable_control(box, free_to_act);
    if (g_main.window) InvalidateRect(g_main.window, nullptr, FALSE);
    refresh_readouts();
    restore_focus();
}
