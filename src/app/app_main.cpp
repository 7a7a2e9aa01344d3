// The main window's globals and theme: DPI scaling, placement, fonts and brushes.
#include <windows.h>
#include <commctrl.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "app/ids.h"
#include "zorvek_version.h"

MainWindowState g_main;

static constexpr wchar_t MAIN_CLASS_NAME[] = L"ZorvekCleanerMain";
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
static constexpr COLORREF BRUSH_TABLE[] = {
    COLOUR_BACKGROUND,  // brush_background
    COLOUR_DARK,  // brush_dark
    COLOUR_WHITE,  // brush_white
    COLOUR_BORDER,  // brush_border
    COLOUR_ACCENT,  // brush_accent
    COLOUR_GREEN,  // brush_green
    COLOUR_TRACK,  // brush_track
    COLOUR_MINT,  // brush_mint
};

static HFONT* theme_fonts[] = {&g_main.theme.font_label, &g_main.theme.font_button, &g_main.theme.font_body,
                               &g_main.theme.font_counter, &g_main.theme.font_title};
static HBRUSH* theme_brushes[] = {&g_main.theme.brush_background, &g_main.theme.brush_dark,
                                  &g_main.theme.brush_white,      &g_main.theme.brush_border,
                                  &g_main.theme.brush_accent,     &g_main.theme.brush_green,
                                  &g_main.theme.brush_track,      &g_main.theme.brush_mint};
static_assert(ARRAYSIZE(FONT_TABLE) == ARRAYSIZE(theme_fonts));
static_assert(ARRAYSIZE(BRUSH_TABLE) == ARRAYSIZE(theme_brushes));

// Also made by the caption tests, which measure with the very fonts the window uses.
void create_theme() {
    for (size_t i = 0; i < ARRAYSIZE(FONT_TABLE); ++i) *theme_fonts[i] = create_ui_font(FONT_TABLE[i].size, FONT_TABLE[i].weight);
    for (size_t i = 0; i < ARRAYSIZE(BRUSH_TABLE); ++i) *theme_brushes[i] = CreateSolidBrush(BRUSH_TABLE[i]);
}

void delete_theme() {
    for (HFONT* font : theme_fonts) {
        if (*font) DeleteObject(*font);
        *font = nullptr;
    }
    for (HBRUSH* brush : theme_brushes) {
        if (*brush) DeleteObject(*brush);
        *brush = nullptr;
    }
}

static int screen_dpi() {
    HDC screen = GetDC(nullptr);
    if (!screen) return DESIGN_DPI;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : DESIGN_DPI;
}

static RECT read_work_area(int dpi) {
    RECT work{0, 0, (dpi * 1040 + 48) / 96, (dpi * 780 + 48) / 96};
    RECT read{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &read, 0)) work = read;
    return work;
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

[[nodiscard]] static HWND create_main_window(HINSTANCE instance, const RECT& work) {
    RECT frame{0, 0, scale_units(CLIENT_WIDTH_UNITS), scale_units(CLIENT_HEIGHT_UNITS)};
    AdjustWindowRectEx(&frame, MAIN_WINDOW_STYLE, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int x = 0;
    int y = 0;
    centre_window(work, width, height, &x, &y);
    return CreateWindowExW(0, MAIN_CLASS_NAME, START_TITLE, MAIN_WINDOW_STYLE, x, y, width, height, nullptr, nullptr,
                           instance, nullptr);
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
    SetProcessDPIAware();

    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    g_main.dpi = screen_dpi();
    const RECT work = read_work_area(g_main.dpi);
    g_main.dpi = effective_dpi(g_main.dpi, work.right - work.left, work.bottom - work.top);

    create_theme();
    // Assistive technology reaches the readouts through COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (!register_main_class(instance) || !register_readout_class(instance)) return 1;
    HWND window = create_main_window(instance, work);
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
