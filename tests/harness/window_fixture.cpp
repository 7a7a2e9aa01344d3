// Windows inside the test process: a stand-in main window, pumping with a deadline, the tools page.
#include "window_fixture.h"

#include <commctrl.h>
#include <cwchar>

#include "ids.h"
#include "tools/tools.h"
#include "tools/tools_internal.h"

namespace zt {

// Every message goes to default handling, so a WM_CLOSE destroys the window and the next
// stand_in_main_window call makes a new one.
static LRESULT CALLBACK stand_in_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND stand_in_main_window() {
    // The handle is kept across calls; the IsWindow check lets a destroyed window be made again
    // instead of a stale handle being returned.
    static HWND window = nullptr;
    if (window && IsWindow(window)) return window;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = stand_in_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.lpszClassName = L"ZtStandInMainWindow";
    // On a second creation the class is already registered, so this call fails; that result is
    // ignored and the class from the first call still serves.
    RegisterClassW(&window_class);
    window = CreateWindowExW(0, window_class.lpszClassName, L"Stand-in main window",
                             WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, 20, 20, 930, 840, nullptr,
                             nullptr, window_class.hInstance, nullptr);
    if (!window) return nullptr;
    // The child carries IDC_LANGUAGE as its id so that GetDlgItem in language_button_enabled finds
    // it.
    CreateWindowExW(0, L"BUTTON", L"Language", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 716, 723, 184, 40, window,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LANGUAGE)), window_class.hInstance,
                    nullptr);
    // The window is shown without being activated, so it does not take focus.
    ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

bool language_button_enabled() {
    // Calling stand_in_main_window here may create the window if none exists yet.
    return IsWindowEnabled(GetDlgItem(stand_in_main_window(), IDC_LANGUAGE)) != FALSE;
}

static void dispatch_pending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// done() is asked after every message: under load the page's timers can keep the queue from
// ever running dry, and a job can start and end within one such stretch.
bool pump_until(bool (*done)(), DWORD timeout_ms) {
    // For example, with a timeout of 1000 ms and an idle queue, the loop wakes about every 20 ms,
    // roughly 50 times, before giving done() its last say.
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
            if (done()) return true;
        }
        if (done()) return true;
        if (GetTickCount64() >= deadline) return done();
        // This waits up to 20 ms for any new input or posted message, so an idle wait sleeps
        // instead of spinning, and timers still wake it.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Unlike pump_until, this has no condition: it dispatches for the whole span, waking at least
// every 10 ms.
void pump_for(DWORD milliseconds) {
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    while (GetTickCount64() < deadline) {
        dispatch_pending();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void control_text(HWND parent, int id, wchar_t* out, int capacity) {
    // The buffer is emptied first, so a missing control leaves an empty string rather than old
    // contents.
    out[0] = 0;
    HWND control = GetDlgItem(parent, id);
    if (control) GetWindowTextW(control, out, capacity);
}

HWND control(int id) {
    // Lookups go through the page in g_tools, so they find controls only while that page is open.
    return GetDlgItem(g_tools.page, id);
}

bool enabled(int id) {
    HWND window = control(id);
    return window && IsWindowEnabled(window);
}

void send_command(int id, int notification) {
    // The control's own handle goes in lParam, as in a real notification; SendMessageW runs the
    // page's handler before this returns.
    SendMessageW(g_tools.page, WM_COMMAND, MAKEWPARAM(id, notification), reinterpret_cast<LPARAM>(control(id)));
}

// A page is closed only when no job runs, so a test that ended early still gets its page closed.
void close_page() {
    close_child_process();
    g_tools.job = TOOL_JOB_NONE;
    (void)open_tools_page(stand_in_main_window(), TOOLS_PAGE_NONE, UI_ENGLISH, 96, L'C');
}

// This adapter exists because pump_until takes a plain function with no arguments.
static bool list_read() {
    return programs_read() != 0;
}

bool wait_programs_read(DWORD timeout_ms) {
    return pump_until(list_read, timeout_ms);
}

int program_rows() {
    return static_cast<int>(SendMessageW(control(IDC_PROGRAM_LIST), LVM_GETITEMCOUNT, 0, 0));
}

void program_cell(int row, int column, wchar_t* out, int capacity) {
    out[0] = 0;
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = out;
    item.cchTextMax = capacity;
    // LVM_GETITEMTEXTW copies at most cchTextMax characters, terminator included, into pszText.
    SendMessageW(control(IDC_PROGRAM_LIST), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

int program_row(const wchar_t* name) {
    // A name that does not fit in 440 characters is cut short here and so never matches; the
    // comparison is exact and case-sensitive, and the first matching row wins.
    wchar_t shown[440];
    for (int row = 0, rows = program_rows(); row < rows; ++row) {
        program_cell(row, 0, shown, ARRAYSIZE(shown));
        if (wcscmp(shown, name) == 0) return row;
    }
    return -1;
}

// The list tells the page of the new selection itself, as after a click.
bool choose_program(const wchar_t* name) {
    const int row = program_row(name);
    if (row < 0) return false;
    HWND list = control(IDC_PROGRAM_LIST);
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    // Success is judged by reading the selection back, so false also covers a row that exists but
    // did not become selected.
    return chosen_row() == row;
}

int chosen_row() {
    // Searching from -1 with LVNI_SELECTED gives the first selected row, or -1 when none is
    // selected.
    return static_cast<int>(SendMessageW(control(IDC_PROGRAM_LIST), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

}  // namespace zt
