// The readouts: small children over the painted selected drive, counters, progress strip and
// status line. Each paints its part of the window with the window's own drawing code and tells
// assistive technology what it shows, and when that changes.
#include <windows.h>
#include <oleacc.h>

#include <cwchar>

#include "app/app.h"
#include "app/app_internal.h"
#include "ids.h"
#include "worker/worker.h"

// Registration and creation both use this one string to find the class.
static constexpr wchar_t READOUT_CLASS_NAME[] = L"ZorvekReadout";

// Fills the header band's dark colour behind the text before drawing it, because the readout
// repaints on its own and skips erasing; clipping keeps the fill inside the readout.
static void paint_selected_drive(HDC dc) {
    fill_units(dc, 0, 0, 704, 106, g_main.theme.brush_dark);
    draw_selected_drive(dc);
}

// Clears the strip from 612 to 638, covering both the percent text above the track and the 9-unit
// track itself, so a shorter bar or percentage leaves nothing behind.
static void paint_progress_strip(HDC dc) {
    fill_units(dc, 24, 612, 656, 26, g_main.theme.brush_background);
    draw_progress(dc);
}

// One readout. Its index is both its slot in g_main.readouts and its offset from IDC_READOUT_BASE;
// paint draws in main-window coordinates; role is the accessibility role reported for it.
struct ReadoutRow {
    int index;
    int x, y, w, h;   // design units in the main window's client area
    void (*paint)(HDC dc);
    LONG role;
};

// The two counters share the framed box; each half paints the whole box clipped to itself.
static constexpr ReadoutRow READOUT_TABLE[] = {
    {READOUT_SELECTED_DRIVE, 92, 79, 250, 21, paint_selected_drive, ROLE_SYSTEM_STATICTEXT},
    {READOUT_COUNT_FOUND, 352, 268, 328, 76, draw_counters, ROLE_SYSTEM_STATICTEXT},
    {READOUT_SIZE_FOUND, 24, 268, 328, 76, draw_counters, ROLE_SYSTEM_STATICTEXT},
    {READOUT_PROGRESS, 24, 612, 656, 26, paint_progress_strip, ROLE_SYSTEM_PROGRESSBAR},
    {READOUT_STATUS, 24, 649, 656, 57, draw_status_panel, ROLE_SYSTEM_STATUSBAR},
};
// The table must hold exactly one row per readout slot.
static_assert(ARRAYSIZE(READOUT_TABLE) == READOUT_COUNT);

static constexpr TextPair SELECTED_DRIVE_NAME = {L"القسم المختار", L"Selected drive"};
static constexpr TextPair PROGRESS_NAME = {L"التقدم", L"Progress"};
static constexpr TextPair STATUS_NAME = {L"الحالة", L"Status"};

// Finds the row by the control's id; a window whose id matches no row gives null.
static const ReadoutRow* row_of(HWND control) {
    const int index = GetDlgCtrlID(control) - IDC_READOUT_BASE;
    for (const ReadoutRow& row : READOUT_TABLE)
        if (row.index == index) return &row;
    return nullptr;
}

// Writes through a cursor sized at STATUS_CHARS, so every target must have at least that much
// room.
static void copy_text(wchar_t* target, const wchar_t* text) {
    TextCursor cursor = make_cursor(target, STATUS_CHARS);
    append_text(&cursor, text);
}

// Fills in what assistive technology is told about a readout, and returns false for a window that
// is not one.
static bool describe_readout(HWND control, ControlFacts* facts) {
    const ReadoutRow* row = row_of(control);
    if (!row) return false;
    *facts = {};
    facts->role = row->role;
    facts->state = STATE_SYSTEM_READONLY;
    // Busy is in the mask, so the busy bit counts whether it is set or clear.
    facts->state_mask = STATE_SYSTEM_READONLY | STATE_SYSTEM_BUSY;
    CounterTexts counters{};
    switch (row->index) {
    case READOUT_SELECTED_DRIVE: {
        copy_text(facts->name, pick_text(SELECTED_DRIVE_NAME));
        // Unlike the painted line, there is no em dash here: with no letter, the value stays
        // empty.
        const wchar_t letter[3] = {g_operation.drive_letter, L':', 0};
        if (g_operation.drive_letter) copy_text(facts->value, letter);
        break;
    }
    case READOUT_COUNT_FOUND:
        read_counters(&counters);
        copy_text(facts->name, pick_text(counters.count_label));
        copy_text(facts->value, counters.count);
        break;
    case READOUT_SIZE_FOUND:
        read_counters(&counters);
        copy_text(facts->name, pick_text(counters.size_label));
        copy_text(facts->value, counters.size);
        break;
    case READOUT_PROGRESS: {
        copy_text(facts->name, pick_text(PROGRESS_NAME));
        uint64_t percent = 0;
        // Progress has a value only when progress_percent returns true, that is during a clean, or
        // when idle with the bar full.
        if (progress_percent(&percent)) {
            TextCursor cursor = make_cursor(facts->value, STATUS_CHARS);
            append_number(&cursor, percent);
            append_text(&cursor, L"%");
        }
        // Busy covers any running operation, so the sliding bar still reports busy.
        if (g_operation.busy) facts->state |= STATE_SYSTEM_BUSY;
        break;
    }
    case READOUT_STATUS:
        copy_text(facts->name, pick_text(STATUS_NAME));
        copy_text(facts->value, g_main.language == UI_ENGLISH ? g_main.status.english : g_main.status.arabic);
        break;
    default: return false;
    }
    return true;
}

// Painted in the main window's coordinates, so the drawing code is the window's own.
static void on_readout_paint(HWND control) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(control, &ps);
    const ReadoutRow* row = row_of(control);
    // Nothing is drawn before the main window exists or for a window with no row, but BeginPaint
    // and EndPaint still validate the region.
    if (dc && row && g_main.window) {
        POINT origin{0, 0};
        MapWindowPoints(control, g_main.window, &origin, 1);
        // The child's origin in main-window coordinates becomes a negative viewport origin. With
        // the progress readout at (24, 612), main-window drawing at (24, 628) lands at the child's
        // (0, 16).
        SetViewportOrgEx(dc, -origin.x, -origin.y, nullptr);
        row->paint(dc);
    }
    EndPaint(control, &ps);
}

static LRESULT CALLBACK readout_proc(HWND control, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: on_readout_paint(control); return 0;
    case WM_ERASEBKGND: return 1;
    // Hit-testing passes to the window beneath, so clicks over a readout reach the main window.
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_GETOBJECT: return answer_get_object(control, wparam, lparam, describe_readout);
    default: return DefWindowProcW(control, message, wparam, lparam);
    }
}

// Must succeed before create_readouts, which creates windows of this class by name. No background
// brush is set, since every paint covers its own area.
bool register_readout_class(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = readout_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = READOUT_CLASS_NAME;
    return RegisterClassExW(&wc) != 0;
}

// Scales both edges the same way as the main window's controls, so readouts stay over their
// painted areas at any DPI.
static RECT readout_rect(const ReadoutRow& row) {
    return {scale_units(row.x), scale_units(row.y), scale_units(row.x + row.w), scale_units(row.y + row.h)};
}

// The window text says what a reader without the object hears: "Status: Scan complete…".
static void set_caption(HWND control, const ControlFacts& facts) {
    // Twice STATUS_CHARS, to hold the name, the separator and the value.
    wchar_t caption[STATUS_CHARS * 2];
    TextCursor cursor = make_cursor(caption, ARRAYSIZE(caption));
    append_text(&cursor, facts.name);
    if (facts.value[0]) {
        append_text(&cursor, L": ");
        append_text(&cursor, facts.value);
    }
    SetWindowTextW(control, caption);
}

// Stops at the first readout that can't be created and returns false, leaving the earlier ones in
// place. Each readout starts with a caption built from its current facts.
bool create_readouts() {
    for (const ReadoutRow& row : READOUT_TABLE) {
        const RECT r = readout_rect(row);
        ControlFacts facts{};
        HWND control = CreateWindowExW(0, READOUT_CLASS_NAME, L"", WS_CHILD | WS_VISIBLE, r.left, r.top,
                                       r.right - r.left, r.bottom - r.top, g_main.window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_READOUT_BASE + row.index)),
                                       g_main.instance, nullptr);
        if (!control) return false;
        g_main.readouts[row.index] = control;
        // g_shown is left zeroed, so the first refresh_readouts treats any non-empty name or value
        // as a change and announces it.
        if (describe_readout(control, &facts)) set_caption(control, facts);
    }
    return true;
}

void layout_readouts() {
    for (const ReadoutRow& row : READOUT_TABLE) {
        HWND control = g_main.readouts[row.index];
        if (!control) continue;
        const RECT r = readout_rect(row);
        // Repaints on the move, since the painted area under it has moved too.
        MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
}

// What each readout last showed; a change repaints it and raises the matching event.
static ControlFacts g_shown[READOUT_COUNT];

// Compares each readout's facts with what it last showed. Only a change updates the caption and
// repaints without erasing, and each part that changed raises its own name, value or state event.
void refresh_readouts() {
    for (const ReadoutRow& row : READOUT_TABLE) {
        HWND control = g_main.readouts[row.index];
        if (!control) continue;
        ControlFacts now{};
        if (!describe_readout(control, &now)) continue;
        ControlFacts& shown = g_shown[row.index];
        const bool name_changed = wcscmp(now.name, shown.name) != 0;
        const bool value_changed = wcscmp(now.value, shown.value) != 0;
        const bool state_changed = now.state != shown.state;
        if (!name_changed && !value_changed && !state_changed) continue;
        shown = now;
        if (name_changed || value_changed) set_caption(control, now);
        InvalidateRect(control, nullptr, FALSE);
        if (name_changed) NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
        if (value_changed) NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
        if (state_changed) NotifyWinEvent(EVENT_OBJECT_STATECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
    }
}

// Only repaints; g_shown and the events are left to refresh_readouts.
void repaint_progress() {
    if (g_main.readouts[READOUT_PROGRESS]) InvalidateRect(g_main.readouts[READOUT_PROGRESS], nullptr, FALSE);
}
