// The main window's state and the functions its files share.
#pragma once
#include <windows.h>
#include <cstdint>
#include "browsers/browsers.h"
#include "engine/engine.h"
#include "fs/text.h"
#include "palette.h"
#include "tools/tools.h"

constexpr int DESIGN_DPI = 96;
constexpr int CLIENT_WIDTH_UNITS = 912;
constexpr int CLIENT_HEIGHT_UNITS = 795;
constexpr DWORD MAIN_WINDOW_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

struct UiTheme {
    HFONT font_label;
    HFONT font_button;
    HFONT font_body;
    HFONT font_counter;
    HFONT font_title;
    HBRUSH brush_background;
    HBRUSH brush_dark;
    HBRUSH brush_white;
    HBRUSH brush_border;
    HBRUSH brush_accent;
    HBRUSH brush_green;
    HBRUSH brush_track;
    HBRUSH brush_mint;
    HBRUSH brush_button;
    HBRUSH brush_button_dark;
    HBRUSH brush_focus;
};

constexpr int STATUS_CHARS = 360;

struct StatusLine {
    wchar_t arabic[STATUS_CHARS];
    wchar_t english[STATUS_CHARS];
};

constexpr uint32_t MAX_DRIVES = 26;
constexpr uint32_t CARDS_PER_PAGE = 3;
constexpr UINT_PTR TIMER_PROGRESS = 1;
constexpr UINT PROGRESS_TICK_MS = 60;

struct DriveEntry {
    wchar_t letter;
    uint64_t free_bytes;
    uint64_t total_bytes;
};

// What a drive card was last laid out with; a card whose face would not change is neither
// moved, retitled nor redrawn.
struct CardFace {
    int32_t shown;
    int32_t selected;
    RECT bounds;
    wchar_t text[180];
};

// The painted parts a screen reader reads: each is a small child that paints its part of the
// window and describes it (ids IDC_READOUT_BASE and on, in this order).
enum ReadoutIndex : int {
    READOUT_SELECTED_DRIVE,
    READOUT_COUNT_FOUND,
    READOUT_SIZE_FOUND,
    READOUT_PROGRESS,
    READOUT_STATUS,
    READOUT_COUNT,
};

// What the cleaner page holds between operations: the results on view, a step waiting for
// its confirmation, and whether Details shows its report in place of the category list.
enum ResultsOnView : int32_t {
    RESULTS_NONE,    // nothing counted, or the selection or the drive changed since
    RESULTS_SCAN,    // the last scan's candidates, which Clean removes
    RESULTS_CLEAN,   // what the last clean deleted
};
enum PendingConfirm : int32_t {
    PENDING_NONE,
    PENDING_CLEAN,
    PENDING_OLD_UPDATES,
};
enum DetailsView : int32_t {
    DETAILS_HIDDEN,
    DETAILS_SHOWN,
};
struct CleanerFlow {
    ResultsOnView results;
    PendingConfirm confirm;
    DetailsView details;
};

struct MainWindowState {
    // Process and frame
    HANDLE heap;
    HINSTANCE instance;
    HWND window;
    int32_t dpi;
    UiTheme theme;
    // Controls
    HWND scan_button;
    HWND clean_button;
    HWND old_updates_button;
    HWND language_button;
    HWND next_drives_button;
    HWND details_button;
    HWND test_deletion_button;
    HWND details_box;
    HWND category_boxes[6];
    HWND nav_buttons[3];
    HWND card_buttons[3];
    HWND readouts[READOUT_COUNT];
    HWND last_focus;
    // Language
    int32_t language;
    // Flow; TOOLS_PAGE_NONE is the cleaner page
    ToolsPageMode page;
    CleanerFlow flow;   // changed only through set_flow
    bool close_requested;
    uint32_t progress_phase;
    bool bar_full;
    CountAndBytes last_clean;
    BrowserSummary browser_summary;
    bool closure_checked;
    bool force_end_granted;
    bool rescan_after_closure;
    // Status
    StatusLine status;
    // Drives
    DriveEntry drives[MAX_DRIVES];
    uint32_t drive_count;
    uint32_t first_card;
    CardFace card_faces[3];
};

extern MainWindowState g_main;

// Frame and theme
[[nodiscard]] int scale_units(int v);
[[nodiscard]] HFONT create_ui_font(int size, int weight);
void create_theme();
void delete_theme();
// Remakes the brushes after the system's colours or its high-contrast setting changed.
void recolour_theme();
// Remakes the fonts and brushes for another DPI, handing the controls the new fonts first.
void replace_theme(int dpi);
[[nodiscard]] int effective_dpi(int screen_dpi, int work_width, int work_height);
[[nodiscard]] int monitor_dpi(HMONITOR monitor);
[[nodiscard]] RECT monitor_work_area(HMONITOR monitor, int dpi);
void centre_window(const RECT& work, int width, int height, int* x, int* y);
void place_main_window(HWND window, int x, int y, int frame_dpi);
LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Language
[[nodiscard]] int read_language_setting();
void save_language_setting(int language);
void toggle_language();
void relabel_main_window();
[[nodiscard]] const wchar_t* label_of(int control_id);
[[nodiscard]] const wchar_t* main_window_title(int language);

// Window, painting, drawing helpers
[[nodiscard]] LRESULT on_create(HWND window);
// A control's rectangle in the window at the current DPI and language.
[[nodiscard]] RECT control_rect(int id);
void paint_main_window(HWND window);
[[nodiscard]] BOOL draw_button(const DRAWITEMSTRUCT* item);
void fill_units(HDC dc, int x, int y, int w, int h, HBRUSH brush);
void draw_text_units(HDC dc, const wchar_t* text, HFONT font, COLORREF colour, int x, int y, int w, int h, UINT format);
void set_status(const wchar_t* arabic, const wchar_t* english);
void set_status_pair(const TextPair& text);
void update_controls();
// Shows and hides the cleaner page's controls, the drive cards among them, and names the step
// buttons, as the page on view, the drives and the cleaner's flow say.
void show_cleaner_page_controls();
// The one way the cleaner's flow changes; the page shows the new state at once.
void set_flow(CleanerFlow next);
// Sets a button's window text (what screen readers read) from its label; see controls.cpp.
void set_button_caption(HWND control, const wchar_t* label);
// Enables or disables a control, leaving its repaint to WM_PAINT.
void enable_control(HWND control, bool on);
[[nodiscard]] uint32_t selected_category_mask();
[[nodiscard]] bool is_system_drive(wchar_t letter);

// Painted parts, also drawn by the readouts that cover them
void draw_selected_drive(HDC dc);
void draw_counters(HDC dc);
void draw_progress(HDC dc);
void draw_status_panel(HDC dc);
struct CounterTexts {
    TextPair count_label;
    TextPair size_label;
    wchar_t count[24];   // empty while nothing is counted
    wchar_t size[SIZE_TEXT_CHARS];
};
void read_counters(CounterTexts* out);
// The clean's progress in percent; false while no clean runs and the bar is not full.
[[nodiscard]] bool progress_percent(uint64_t* percent);

// Assistive technology
struct ControlFacts {
    wchar_t name[STATUS_CHARS];
    wchar_t value[STATUS_CHARS];
    LONG role;         // 0 leaves the system's role
    LONG state;        // the bits of state_mask the window decides
    LONG state_mask;
};
// Fills the facts of a control as they are now; false for a control it does not describe.
using DescribeControl = bool (*)(HWND control, ControlFacts* facts);
// Answers WM_GETOBJECT for a control whose name, value, role and state come from `describe`.
[[nodiscard]] LRESULT answer_get_object(HWND control, WPARAM wparam, LPARAM lparam, DescribeControl describe);
[[nodiscard]] bool register_readout_class(HINSTANCE instance);
[[nodiscard]] bool create_readouts();
void layout_readouts();
// Repaints the readouts whose facts changed and tells assistive technology of the change.
void refresh_readouts();
void repaint_progress();

// Keyboard
void apply_tab_order();
void let_cards_take_arrows();
// Enter pressed on a focused push button (the dialog manager sends IDOK) presses that button.
void press_focused_button();
// Keeps the keyboard focus on a usable control while controls are enabled and disabled.
void remember_focus();
void restore_focus();

// Drive cards
void refresh_drives();
// How many drive cards the page of drives on view holds.
[[nodiscard]] uint32_t cards_on_page();
// Whether the drives need more than one page of cards (Next drives is there only then).
[[nodiscard]] bool more_drives_than_cards();
// Places the cards of the drives on view, then lets show_cleaner_page_controls show them.
void layout_drive_cards();
[[nodiscard]] BOOL draw_drive_card(const DRAWITEMSTRUCT* item);
void on_card_click(int card);
void on_next_drives();

// Commands and completion
[[nodiscard]] LRESULT on_command(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
[[nodiscard]] LRESULT on_timer(WPARAM timer);
[[nodiscard]] LRESULT on_close(HWND window);
[[nodiscard]] LRESULT on_operation_done(int kind);
void begin_operation(int kind);
void enter_confirmation(int kind);
void request_clean();
void abort_browser_step(const wchar_t* arabic, const wchar_t* english);
void clear_results();
void show_details(DetailsView view);
void set_reading_order(HWND control, int language, LONG_PTR right_to_left);
