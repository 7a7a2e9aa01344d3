// The tools page window: opening and closing, language change, commands, the job timer.
#include <windows.h>
#include <commctrl.h>
#include <cwchar>

#include "fs/memory.h"
#include "messages.h"
#include "palette.h"
#include "tools/tools.h"
#include "tools/tools_internal.h"

ToolsPageState g_tools;
static int g_page_class_registered = 0;

static constexpr TextPair PREVIEW_RETAINED = {L"المعاينة محفوظة. راجع النتائج قبل تأكيد حذف البقايا.",
                                              L"Preview retained. Review the results before confirming leftover removal."};
static constexpr TextPair CHOOSE_RESOLUTION = {L"اختر الدقة ثم اضغط الزر الأحمر للتحميل.",
                                               L"Choose a resolution, then press the red button to download."};

// The record is a few hundred kilobytes: cleared in place, never through a temporary.
static void clear_tools_state() {
    ZeroMemory(&g_tools, sizeof(g_tools));
}

struct PageBrush {
    HBRUSH ToolsPageState::*brush;
    UiRole role;
};

static constexpr PageBrush PAGE_BRUSHES[] = {
    {&ToolsPageState::brush_page,        UI_PANEL},
    {&ToolsPageState::brush_band_dark,   UI_BAND},
    {&ToolsPageState::brush_band_accent, UI_ACCENT},
};

// In the palette the main window last chose (g_high_contrast).
static void create_page_brushes() {
    for (const PageBrush& row : PAGE_BRUSHES) g_tools.*row.brush = CreateSolidBrush(ui_colour(row.role));
}

static void delete_page_brushes() {
    for (const PageBrush& row : PAGE_BRUSHES) {
        if (g_tools.*row.brush) DeleteObject(g_tools.*row.brush);
        g_tools.*row.brush = nullptr;
    }
}

// What opening made: the two fonts and the brushes.
static void release_page_resources() {
    if (g_tools.font_normal) DeleteObject(g_tools.font_normal);
    if (g_tools.font_title) DeleteObject(g_tools.font_title);
    delete_page_brushes();
}

void tools_colours_changed() {
    if (!g_tools.page) return;
    delete_page_brushes();
    create_page_brushes();
    HWND progress = GetDlgItem(g_tools.page, IDC_TOOLS_PROGRESS);
    if (progress) SendMessageW(progress, WM_SYSCOLORCHANGE, 0, 0);
    RedrawWindow(g_tools.page, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

int tools_page_busy() {
    return g_tools.job != TOOL_JOB_NONE;
}

static HWND page_control(int id) {
    return g_tools.page ? GetDlgItem(g_tools.page, id) : nullptr;
}

// ---- What the uninstaller uses of the page ------------------------------------------------

HWND tools_page_window() {
    return g_tools.page;
}

HWND tools_program_list() {
    return page_control(IDC_PROGRAM_LIST);
}

HWND tools_program_search() {
    return page_control(IDC_PROGRAM_SEARCH);
}

HWND tools_leftover_rows() {
    return page_control(IDC_TOOLS_ROWS);
}

HWND tools_recovery_sets() {
    return page_control(IDC_TOOLS_RECOVERY_SETS);
}

wchar_t tools_drive_letter() {
    return g_tools.drive_letter;
}

// Only an idle page takes a job; a job with a process is finished by the timer when it ends.
void set_tools_job(int kind, HANDLE process) {
    g_tools.job = kind;
    g_tools.child.process = process;
}

void set_target_field(const wchar_t* text) {
    HWND field = page_control(IDC_TOOLS_FOLDER);
    if (field) SetWindowTextW(field, text);
}

int tools_log_length() {
    HWND log = page_control(IDC_TOOLS_LOG);
    return log ? GetWindowTextLengthW(log) : 0;
}

// ---- Window procedure -----------------------------------------------------------------------

static LRESULT on_create(HWND window) {
    g_tools.page = window;
    if (!create_tools_controls()) return -1;
    start_reading_versions();
    return 0;
}

// A page destroyed with a tool still running closes the job, which ends the tool too. A
// leftover worker still running owns the results, so they are not freed under it.
static LRESULT on_destroy(HWND window) {
    KillTimer(window, TOOLS_TIMER_ID);
    close_child_process();
    drop_waiting_lines();
    close_uninstall_flow(g_tools.job == TOOL_JOB_TRACE_LEFTOVERS || g_tools.job == TOOL_JOB_REMOVE_LEFTOVERS);
    release_page_resources();
    clear_tools_state();
    return 0;
}

static void on_link_changed() {
    g_tools.download_after_inspect = 0;
    g_tools.link_inspected = 0;
    g_tools.resolution_count = 0;
    fill_resolution_list();
    update_tools_enable_states();
}

static void on_choose_folder() {
    wchar_t folder[TOOLS_PATH_CHARS];
    if (pick_folder(folder)) SetWindowTextW(page_control(IDC_TOOLS_FOLDER), folder);
}

static void on_download_pressed() {
    if (g_tools.link_inspected) {
        start_yt_dlp(LINK_DOWNLOAD, SETUP_OFFERED);
        return;
    }
    g_tools.download_after_inspect = 1;
    start_yt_dlp(LINK_INSPECT, SETUP_OFFERED);
}

static void on_open_folder(HWND page) {
    wchar_t folder[TOOLS_PATH_CHARS] = {};
    GetWindowTextW(page_control(IDC_TOOLS_FOLDER), folder, ARRAYSIZE(folder));
    const DWORD attributes = GetFileAttributesW(folder);
    if (folder[0] == 0 || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    ShellExecuteW(page, L"open", folder, nullptr, nullptr, SW_SHOWNORMAL);
}

// A second press finds cancel already requested, so only one termination is ever sent.
// During a launch there is no job object yet: the request waits for the child, which the
// page then ends as soon as it takes it (take_launched_child).
static void on_cancel() {
    if (g_tools.cancel_requested) return;
    if (g_tools.launching) {
        g_tools.download_after_inspect = 0;
        g_tools.cancel_requested = 1;
        update_tools_enable_states();
        return;
    }
    if (!g_tools.child.job) return;
    g_tools.download_after_inspect = 0;
    g_tools.cancel_requested = TerminateJobObject(g_tools.child.job, 1) ? 1 : 0;
    update_tools_enable_states();
}

// The uninstaller keeps running on its own; the page only lets go of its process.
static void on_stop_waiting() {
    if (g_tools.job != TOOL_JOB_UNINSTALLER) return;
    close_child_process();
    g_tools.job = TOOL_JOB_NONE;
    stop_waiting_for_uninstaller();
    update_tools_enable_states();
}

static LRESULT on_command(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    if (g_tools.rebuilding) return 0;
    const int id = LOWORD(wparam);
    const int notification = HIWORD(wparam);
    if (tools_page_busy()) {
        if (id == IDC_TOOLS_CANCEL) on_cancel();
        if (id == IDC_TOOLS_STOP_WAITING) on_stop_waiting();
        return 0;
    }
    switch (id) {
    case IDC_TOOLS_LINK:
        if (notification == EN_CHANGE) on_link_changed();
        return 0;
    case IDC_TOOLS_FORMAT: update_tools_enable_states(); return 0;
    case IDC_TOOLS_FOLDER:
        if (notification == EN_CHANGE && g_tools.uninstall_mode) {
            clear_leftovers();
            update_tools_enable_states();
        }
        return 0;
    case IDC_TOOLS_CHOOSE_FOLDER: on_choose_folder(); return 0;
    case IDC_TOOLS_SHOW_RESOLUTIONS:
        g_tools.download_after_inspect = 0;
        start_yt_dlp(LINK_INSPECT, SETUP_OFFERED);
        return 0;
    case IDC_TOOLS_DOWNLOAD: on_download_pressed(); return 0;
    case IDC_TOOLS_OPEN_FOLDER: on_open_folder(page); return 0;
    case IDC_PROGRAM_SEARCH:
        if (notification == EN_CHANGE) filter_program_list();
        return 0;
    case IDC_TOOLS_UNINSTALL: launch_uninstaller(); return 0;
    case IDC_TOOLS_TRACE: start_leftover_job(TOOL_JOB_TRACE_LEFTOVERS); return 0;
    case IDC_TOOLS_REMOVE: confirm_leftover_removal(); return 0;
    case IDC_TOOLS_SETUP: start_media_tools_setup(RESUME_NONE); return 0;
    case IDC_TOOLS_RECOVERY_SETS: update_tools_enable_states(); return 0;
    case IDC_TOOLS_RESTORE: restore_chosen_set(); return 0;
    case IDC_TOOLS_EMPTY_RECOVERY: confirm_empty_recovery(); return 0;
    case IDC_TOOLS_COPY_DETAILS: copy_details_to_clipboard(); return 0;
    case IDC_TOOLS_FIREFOX: on_firefox_toggled(); return 0;
    case IDC_TOOLS_COOKIES: on_cookies_toggled(); return 0;
    case IDC_TOOLS_NIGHTLY: on_nightly_toggled(); return 0;
    default: return DefWindowProcW(page, message, wparam, lparam);
    }
}

static void complete_job(int kind, DWORD exit_code) {
    switch (kind) {
    case TOOL_JOB_INSPECT:
    case TOOL_JOB_DOWNLOAD: finish_yt_dlp(kind, exit_code); break;
    case TOOL_JOB_AUDIO_CHECK: finish_audio_check(exit_code); break;
    case TOOL_JOB_AUDIO_CONVERT: finish_audio_conversion(exit_code); break;
    case TOOL_JOB_SETUP: finish_media_tools_setup(exit_code); break;
    case TOOL_JOB_UNINSTALLER: finish_uninstaller(); break;
    default: break;
    }
}

// The job is idle before its completion runs, so a completion may start the next job. An
// unterminated last line of output counts too, so it is taken before the pipe closes.
// The tool has ended and its pipe is empty: its handles go at once, and closing the job ends
// whatever it left running (a child of its still writing into the pipe would otherwise keep
// the job alive for as long as it writes). The job is reported later, by finish_tool_job.
static void end_tool_process() {
    DWORD exit_code = 1;
    if (!GetExitCodeProcess(g_tools.child.process, &exit_code)) exit_code = 1;
    if (g_tools.child.read_end) process_output_line();
    close_child_process();
    g_tools.exit_code = exit_code;
    g_tools.report_pending = true;
}

static void finish_tool_job() {
    g_tools.report_pending = false;
    const int kind = g_tools.job;
    g_tools.job = TOOL_JOB_NONE;
    complete_job(kind, g_tools.exit_code);
    update_tools_enable_states();
}

// The end of the process is looked at before the pipe is read: output written just before the
// exit is then already in the pipe, and an empty pipe after an ended process means all of it
// was read. The log shows waiting lines a few at a time; the job's outcome and its closing
// lines come once it shows them all, so they follow the tool's last line.
void tools_timer_tick() {
    if (g_tools.rebuilding) return;
    if (g_tools.child.process) {
        const int ended = WaitForSingleObject(g_tools.child.process, 0) == WAIT_OBJECT_0;
        const int empty = drain_child_output();
        if (empty && ended) end_tool_process();
    }
    if (g_tools.report_pending && !log_lines_waiting()) finish_tool_job();
    if (registration_recheck_armed() && g_tools.job == TOOL_JOB_NONE) recheck_registration();
}

static LRESULT on_leftovers_done() {
    const int kind = g_tools.job;
    g_tools.job = TOOL_JOB_NONE;
    show_leftover_outcome(kind);
    if (kind == TOOL_JOB_TRACE_LEFTOVERS) forget_traced_program();
    update_tools_enable_states();
    return 0;
}

// The program list answers what it shows at any time, busy or not; while the page is made
// again in another language, the old lists going away change no choice.
static LRESULT on_notify(NMHDR* header) {
    if (header->idFrom == static_cast<UINT_PTR>(IDC_TOOLS_ROWS))
        return g_tools.rebuilding ? 0 : leftover_rows_notify(header);
    if (header->idFrom != static_cast<UINT_PTR>(IDC_PROGRAM_LIST)) return 0;
    if (g_tools.rebuilding && header->code != LVN_GETDISPINFOW) return 0;
    return program_list_notify(header);
}

static LRESULT on_child_launched(LPARAM launch) {
    if (!take_launched_child(launch)) yt_dlp_not_started();
    return 0;
}

static LRESULT on_draw_item(const DRAWITEMSTRUCT* item) {
    return draw_download_button(item);
}

static LRESULT on_erase_background(HWND window, HDC dc) {
    RECT area{};
    GetClientRect(window, &area);
    FillRect(dc, &area, g_tools.brush_page);
    return 1;
}

static LRESULT CALLBACK tools_page_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: return on_create(window);
    case WM_DESTROY: return on_destroy(window);
    case WM_DRAWITEM: return on_draw_item(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
    case WM_COMMAND: return on_command(window, message, wparam, lparam);
    case WM_NOTIFY: return on_notify(reinterpret_cast<NMHDR*>(lparam));
    case WM_TIMER: tools_timer_tick(); return 0;
    case WM_ERASEBKGND: return on_erase_background(window, reinterpret_cast<HDC>(wparam));
    case WM_CTLCOLORSTATIC: return tools_static_colours(window, wparam, lparam);
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX: return tools_control_colours(window, message, wparam, lparam);
    case WM_LEFTOVERS_DONE: return on_leftovers_done();
    case WM_PROGRAMS_READ: take_program_reading(); return 0;
    case WM_TOOL_VERSIONS: return on_versions_read(lparam);
    case WM_CHILD_LAUNCHED: return on_child_launched(lparam);
    default: return DefWindowProcW(window, message, wparam, lparam);
    }
}

// ---- Opening -------------------------------------------------------------------------------

static int register_page_class() {
    if (g_page_class_registered) return 1;
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&controls);
    WNDCLASSEXW page_class{};
    page_class.cbSize = sizeof(page_class);
    page_class.style = 0;
    page_class.lpfnWndProc = tools_page_proc;
    page_class.hInstance = GetModuleHandleW(nullptr);
    page_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    page_class.hbrBackground = nullptr;   // painted with the page brush (WM_ERASEBKGND)
    page_class.lpszClassName = TOOLS_PAGE_CLASS;
    if (!RegisterClassExW(&page_class)) return 0;
    g_page_class_registered = 1;
    return 1;
}

static HFONT create_page_font(int size, int weight) {
    return CreateFontW(-MulDiv(size, g_tools.dpi, 96), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Segoe UI");
}

// Whatever was made before the failure is released; a window that did get as far as
// WM_DESTROY has already released everything and cleared the state.
static int fail_open() {
    close_uninstall_flow(0);
    release_page_resources();
    clear_tools_state();
    return 0;
}

int open_tools_page(HWND main_window, int mode, int language, int dpi, wchar_t drive_letter) {
    if (tools_page_busy()) return 0;
    if (g_tools.page) DestroyWindow(g_tools.page);
    if (mode == TOOLS_PAGE_NONE) return 1;
    if (mode != TOOLS_PAGE_DOWNLOAD && mode != TOOLS_PAGE_UNINSTALL) return 0;
    if (!register_page_class()) return 0;

    clear_tools_state();
    g_tools.language = language;
    g_tools.uninstall_mode = mode == TOOLS_PAGE_UNINSTALL;
    g_tools.dpi = dpi;
    g_tools.drive_letter = drive_letter;
    g_tools.font_normal = create_page_font(16, FW_NORMAL);
    g_tools.font_title = create_page_font(26, FW_BOLD);
    create_page_brushes();
    if (g_tools.uninstall_mode && !open_program_table()) return fail_open();
    HWND page = CreateWindowExW(WS_EX_CONTROLPARENT, TOOLS_PAGE_CLASS, L"",
                                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, MulDiv(704, dpi, 96),
                                MulDiv(795, dpi, 96), main_window, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!page) return fail_open();
    if (g_tools.uninstall_mode) open_recovery();
    return 1;
}

// ---- DPI -----------------------------------------------------------------------------------

// The page follows the main window's DPI. A closed page has nothing to follow: opening takes
// the DPI afresh. New fonts that cannot be made leave the page as it was.
void set_tools_dpi(int dpi) {
    if (!g_tools.page || dpi <= 0 || dpi == g_tools.dpi) return;
    const int old_dpi = g_tools.dpi;
    g_tools.dpi = dpi;
    HFONT normal = create_page_font(16, FW_NORMAL);
    HFONT title = create_page_font(26, FW_BOLD);
    if (!normal || !title) {
        if (normal) DeleteObject(normal);
        if (title) DeleteObject(title);
        g_tools.dpi = old_dpi;
        return;
    }
    const HFONT old_normal = g_tools.font_normal;
    const HFONT old_title = g_tools.font_title;
    g_tools.font_normal = normal;
    g_tools.font_title = title;
    place_tools_controls(old_normal, old_title, old_dpi);
    if (old_normal) DeleteObject(old_normal);
    if (old_title) DeleteObject(old_title);
    SetWindowPos(g_tools.page, nullptr, 0, 0, MulDiv(704, dpi, 96), MulDiv(795, dpi, 96),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(g_tools.page, nullptr, TRUE);
}

// ---- Language ------------------------------------------------------------------------------

static int selection_of(int id) {
    HWND combo = page_control(id);
    return combo ? static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)) : CB_ERR;
}

// The chosen program, identified by where it is registered, not by its place in the list.
static int kept_program(ProgramEntry* kept) {
    const ProgramEntry* chosen = chosen_program();
    if (!chosen) return 0;
    *kept = *chosen;
    return 1;
}

static void destroy_page_controls() {
    HWND child = nullptr;
    while ((child = GetWindow(g_tools.page, GW_CHILD)) != nullptr) {
        if (!DestroyWindow(child)) return;
    }
}

static void set_text_of(int id, const wchar_t* text) {
    HWND control = page_control(id);
    if (control) SetWindowTextW(control, text);
}

static void get_text_of(int id, wchar_t* buffer, int capacity) {
    buffer[0] = 0;
    HWND control = page_control(id);
    if (control) GetWindowTextW(control, buffer, capacity);
}

// Controls are made again in the new language; what the user typed, chose and was shown
// survives, and the rebuilding flag keeps the refill from counting as the user's edits.
int set_tools_language(int language) {
    if (tools_page_busy()) return 0;
    if (!g_tools.page) {
        g_tools.language = language;
        return 1;
    }
    wchar_t* log = alloc_zeroed<wchar_t>(LOG_COPY_CHARS);
    if (!log) return 0;
    wchar_t link[LINK_CHARS];
    wchar_t folder[TOOLS_PATH_CHARS];
    get_text_of(IDC_TOOLS_LINK, link, ARRAYSIZE(link));
    get_text_of(IDC_TOOLS_FOLDER, folder, ARRAYSIZE(folder));
    get_text_of(IDC_TOOLS_LOG, log, static_cast<int>(LOG_COPY_CHARS));
    const int format = selection_of(IDC_TOOLS_FORMAT);
    const int resolution = selection_of(IDC_TOOLS_RESOLUTION);
    ProgramEntry kept{};
    const int have_kept = g_tools.uninstall_mode && kept_program(&kept);

    g_tools.rebuilding = 1;
    g_tools.language = language;
    destroy_page_controls();
    (void)create_tools_controls();
    set_text_of(IDC_TOOLS_LINK, link);
    set_text_of(IDC_TOOLS_FOLDER, folder);
    set_text_of(IDC_TOOLS_LOG, log);
    free_block(log);

    if (g_tools.uninstall_mode) {
        if (have_kept) select_listed_program(kept);
        if (has_leftover_preview()) set_tools_status(tools_text(PREVIEW_RETAINED));
    } else {
        if (format >= 0) SendMessageW(page_control(IDC_TOOLS_FORMAT), CB_SETCURSEL, format, 0);
        if (resolution >= 0) SendMessageW(page_control(IDC_TOOLS_RESOLUTION), CB_SETCURSEL, resolution, 0);
        if (g_tools.link_inspected) set_tools_status(tools_text(CHOOSE_RESOLUTION));
    }
    g_tools.rebuilding = 0;
    update_tools_enable_states();
    return 1;
}
