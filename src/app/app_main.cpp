// The main window's globals and theme: DPI scaling, placement, fonts and brushes.
#include <windows.h>
#include <commctrl.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "ids.h"
#include "zorvek_version.h"

MainWindowState g_main;

static constexpr wchar_t START_TITLE[] = ZORVEK_PRODUCT_LINE L" — الزورفيك للتنظيف";

int scale_units(int v) {
    return (v * g_main.dpi + 48) / 96;
}

HFONT create_ui_font(int size, int weight) {
    return CreateFontW(-((size * g_main.dpi + 48) / 96), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       L"Segoe UI");
}

// The largest DPI at which the client area fits the work area less 32 by 50 pixels,
// never above the screen's own; a work area too small to give 1 leaves the DPI alone.
int effective_dpi(int screen_dpi, int work_width, int work_height) {
    int dpi = screen_dpi;
    const int nx = work_width * 96 - 3072;
    if (nx >= CLIENT_WIDTH_UNITS) {
        const int fx = nx / CLIENT_WIDTH_UNITS;
        if (fx < dpi) dpi = fx;
    }
    const int ny = work_height * 96 - 4800;
    if (ny >= CLIENT_HEIGHT_UNITS) {
        const int fy = ny / CLIENT_HEIGHT_UNITS;
        if (fy < dpi) dpi = fy;
    }
    return dpi;
}

// Centred in the work area; the caption never starts above the work area's top.
void centre_window(const RECT& work, int width, int height, int* x, int* y) {
    *x = work.left + (work.right - work.left - width) / 2;
    const int spare = work.bottom - work.top - height;
    *y = spare < 0 ? work.top : work.top + spare / 2;
}

struct FontSpec { int size; int weight; };
static constexpr FontSpec FONT_TABLE[] = {
    {17, FW_SEMIBOLD},   // font_label
    {18, FW_BOLD},       // font_button
    {14, FW_NORMAL},     // font_body
    {28, FW_BOLD},       // font_counter
    {22, FW_EXTRABOLD},  // font_title
};
static constexpr UiRole BRUSH_TABLE[] = {
    UI_WINDOW,       // brush_background
    UI_BAND,         // brush_dark
    UI_PANEL,        // brush_white
    UI_BORDER,       // brush_border
    UI_ACCENT,       // brush_accent
    UI_PROGRESS,     // brush_green
    UI_TRACK,        // brush_track
    UI_SOFT,         // brush_mint
    UI_BUTTON,       // brush_button
    UI_BUTTON_DARK,  // brush_button_dark
    UI_FOCUS,        // brush_focus
};

static constexpr HFONT UiTheme::*THEME_FONTS[] = {&UiTheme::font_label, &UiTheme::font_button, &UiTheme::font_body,
                                                  &UiTheme::font_counter, &UiTheme::font_title};
static constexpr HBRUSH UiTheme::*THEME_BRUSHES[] = {&UiTheme::brush_background, &UiTheme::brush_dark,
                                                    &UiTheme::brush_white,      &UiTheme::brush_border,
                                                    &UiTheme::brush_accent,     &UiTheme::brush_green,
                                                    &UiTheme::brush_track,      &UiTheme::brush_mint,
                                                    &UiTheme::brush_button,     &UiTheme::brush_button_dark,
                                                    &UiTheme::brush_focus};
static_assert(ARRAYSIZE(FONT_TABLE) == ARRAYSIZE(THEME_FONTS));
static_assert(ARRAYSIZE(BRUSH_TABLE) == ARRAYSIZE(THEME_BRUSHES));

// The only place brushes are made: in the palette the system's high-contrast setting asks for.
static void create_brushes(UiTheme* theme) {
    g_high_contrast = system_high_contrast();
    for (size_t i = 0; i < ARRAYSIZE(BRUSH_TABLE); ++i)
        theme->*THEME_BRUSHES[i] = CreateSolidBrush(ui_colour(BRUSH_TABLE[i]));
}

static void delete_brushes(UiTheme* theme) {
    for (HBRUSH UiTheme::*brush : THEME_BRUSHES) {
        if (theme->*brush) DeleteObject(theme->*brush);
        theme->*brush = nullptr;
    }
}

// Also made by the caption tests, which measure with the very fonts the window uses.
void create_theme() {
    for (size_t i = 0; i < ARRAYSIZE(FONT_TABLE); ++i)
        g_main.theme.*THEME_FONTS[i] = create_ui_font(FONT_TABLE[i].size, FONT_TABLE[i].weight);
    create_brushes(&g_main.theme);
}

// The fonts stay: the controls hold them.
void recolour_theme() {
    delete_brushes(&g_main.theme);
    create_brushes(&g_main.theme);
}

static void delete_theme_objects(UiTheme* theme) {
    for (HFONT UiTheme::*font : THEME_FONTS) {
        if (theme->*font) DeleteObject(theme->*font);
        theme->*font = nullptr;
    }
    delete_brushes(theme);
}

void delete_theme() {
    delete_theme_objects(&g_main.theme);
}

// Every control of the window is handed its font at the new DPI before the old fonts are
// deleted, so no control ever holds a deleted font. Controls of the tools page hold the page's
// own fonts and are left to it.
void replace_theme(int dpi) {
    UiTheme old = g_main.theme;
    g_main.dpi = dpi;
    create_theme();
    for (HWND child = GetWindow(g_main.window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const HFONT held = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
        for (HFONT UiTheme::*font : THEME_FONTS) {
            if (!held || held != old.*font) continue;
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(g_main.theme.*font), FALSE);
            break;
        }
    }
    delete_theme_objects(&old);
}

static int screen_dpi() {
    HDC screen = GetDC(nullptr);
    if (!screen) return DESIGN_DPI;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : DESIGN_DPI;
}

// Looked up by name: Windows 10 before its 1607 update lacks the ...ForDpi functions.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
constexpr int MDT_EFFECTIVE_DPI_VALUE = 0;

template <typename Fn>
static Fn system_function(const wchar_t* module_name, const char* name) {
    HMODULE module = GetModuleHandleW(module_name);
    if (!module) module = LoadLibraryExW(module_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The monitor's own DPI, which a per-monitor aware window is drawn at; the screen's where the
// system cannot tell.
int monitor_dpi(HMONITOR monitor) {
    static const auto get_dpi = system_function<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0;
    UINT y = 0;
    if (monitor && get_dpi && SUCCEEDED(get_dpi(monitor, MDT_EFFECTIVE_DPI_VALUE, &x, &y)) && x > 0)
        return static_cast<int>(x);
    return screen_dpi();
}

RECT monitor_work_area(HMONITOR monitor, int dpi) {
    RECT work{0, 0, (dpi * 1040 + 48) / 96, (dpi * 780 + 48) / 96};
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    RECT read{};
    if (monitor && GetMonitorInfoW(monitor, &info)) work = info.rcWork;
    else if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &read, 0)) work = read;
    return work;
}

// The frame around the client area as the system draws it at a monitor's DPI.
static SIZE frame_size(int frame_dpi) {
    static const auto adjust = system_function<AdjustWindowRectExForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
    RECT frame{0, 0, scale_units(CLIENT_WIDTH_UNITS), scale_units(CLIENT_HEIGHT_UNITS)};
    if (!adjust || !adjust(&frame, MAIN_WINDOW_STYLE, FALSE, 0, static_cast<UINT>(frame_dpi)))
        AdjustWindowRectEx(&frame, MAIN_WINDOW_STYLE, FALSE, 0);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// The client area comes out at the design size whatever the frame: where the system draws the
// frame at another DPI than the one asked for (Wine keeps one for every window), the client
// area is measured and the difference made up once.
void place_main_window(HWND window, int x, int y, int frame_dpi) {
    const SIZE size = frame_size(frame_dpi);
    SetWindowPos(window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    if (IsIconic(window) || !GetClientRect(window, &client)) return;
    const int dx = scale_units(CLIENT_WIDTH_UNITS) - client.right;
    const int dy = scale_units(CLIENT_HEIGHT_UNITS) - client.bottom;
    if (dx != 0 || dy != 0)
        SetWindowPos(window, nullptr, 0, 0, size.cx + dx, size.cy + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

[[nodiscard]] static bool register_main_class(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = main_window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = MAIN_CLASS_NAME;
    return RegisterClassExW(&wc) != 0;
}

[[nodiscard]] static HWND create_main_window(HINSTANCE instance, const RECT& work, int frame_dpi) {
    const SIZE size = frame_size(frame_dpi);
    int x = 0;
    int y = 0;
    centre_window(work, size.cx, size.cy, &x, &y);
    return CreateWindowExW(0, MAIN_CLASS_NAME, START_TITLE, MAIN_WINDOW_STYLE, x, y, size.cx, size.cy, nullptr,
                           nullptr, instance, nullptr);
}

// Windows applies the start-up show state of a shortcut or "start /min" to the first
// ShowWindow call whatever it asks; that call takes it, and the second shows the window normally.
static void show_first_time(HWND window) {
    ShowWindow(window, SW_SHOWDEFAULT);
    ShowWindow(window, SW_SHOWNORMAL);
}

static void teardown() {
    delete_theme();
}

// The program takes no options and always shows its window normally, so neither the
// command line nor the start-up show state is used (the system applies the latter itself).
int app_main(HINSTANCE instance, const wchar_t* command_line, int show_state) {
    (void)command_line;
    (void)show_state;
    g_main.heap = GetProcessHeap();
    g_main.instance = instance;
    g_main.language = read_language_setting();

    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    // The manifest makes the process per-monitor aware; the window opens on the primary monitor,
    // at that monitor's DPI, and follows later changes (WM_DPICHANGED).
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    const int frame_dpi = monitor_dpi(monitor);
    const RECT work = monitor_work_area(monitor, frame_dpi);
    g_main.dpi = effective_dpi(frame_dpi, work.right - work.left, work.bottom - work.top);

    create_theme();
    // Assistive technology reaches the readouts through COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (!register_main_class(instance) || !register_readout_class(instance)) return 1;
    HWND window = create_main_window(instance, work, frame_dpi);
    if (!window) return 1;

    show_first_time(window);
    UpdateWindow(window);
    if (g_main.scan_button) SetFocus(g_main.scan_button);

    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        if (!IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    teardown();
    if (SUCCEEDED(com)) CoUninitialize();
    return got == 0 ? 0 : 1;
}
