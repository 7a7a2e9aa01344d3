// The tools page's state and the functions its files share.
#pragma once
#include <windows.h>
#include <shtypes.h>
#include <cstddef>
#include <cstdint>

#include "fs/fs.h"
#include "fs/text.h"
#include "tools/tools.h"
#include "uninstall/uninstall.h"

// ---- Control ids ---------------------------------------------------------------------------
constexpr int IDC_TOOLS_LINK = 301;
constexpr int IDC_TOOLS_FORMAT = 302;
constexpr int IDC_TOOLS_RESOLUTION = 303;
constexpr int IDC_TOOLS_FOLDER = 304;
constexpr int IDC_TOOLS_CHOOSE_FOLDER = 305;
constexpr int IDC_TOOLS_SHOW_RESOLUTIONS = 306;
constexpr int IDC_TOOLS_DOWNLOAD = 307;
constexpr int IDC_TOOLS_CANCEL = 308;
constexpr int IDC_TOOLS_OPEN_FOLDER = 309;
constexpr int IDC_TOOLS_STATUS = 310;
constexpr int IDC_TOOLS_LOG = 311;
constexpr int IDC_TOOLS_UNINSTALL = 313;
constexpr int IDC_TOOLS_TRACE = 314;
constexpr int IDC_TOOLS_REMOVE = 315;
constexpr int IDC_TOOLS_SETUP = 316;
constexpr int IDC_TOOLS_PROGRESS = 317;
constexpr int IDC_TOOLS_STEP1 = 318;
constexpr int IDC_TOOLS_STEP2 = 319;
constexpr int IDC_TOOLS_STOP_WAITING = 320;
// The download page's own additions: the tools' versions, the sign-in choices, the bug report.
constexpr int IDC_TOOLS_COPY_DETAILS = 330;
constexpr int IDC_TOOLS_VERSIONS = 331;
constexpr int IDC_TOOLS_FIREFOX = 332;
constexpr int IDC_TOOLS_COOKIES = 333;
constexpr int IDC_TOOLS_NIGHTLY = 334;
// The uninstall page's program list (340-349).
constexpr int IDC_PROGRAM_SEARCH = 340;
constexpr int IDC_PROGRAM_LIST = 341;
// The leftover preview's rows and the recovery controls.
constexpr int IDC_TOOLS_ROWS = 350;
constexpr int IDC_TOOLS_RECOVERY_SETS = 351;
constexpr int IDC_TOOLS_RESTORE = 352;
constexpr int IDC_TOOLS_EMPTY_RECOVERY = 353;

constexpr wchar_t TOOLS_PAGE_CLASS[] = L"ZorvekToolsPage";
constexpr UINT_PTR TOOLS_TIMER_ID = 1;
constexpr UINT TOOLS_TIMER_MS = 120;
// Runs while a tool's lines wait to be shown in the log, an edit each time.
constexpr UINT_PTR LOG_TIMER_ID = 2;
constexpr UINT LOG_TIMER_MS = 15;

// Format combo items.
constexpr int FORMAT_MP4 = 0;
constexpr int FORMAT_MP3 = 1;

// ---- Jobs (ToolJobKind is shared with the uninstaller) ---------------------------------
enum SetupResume : int32_t {
    RESUME_NONE = 0,
    RESUME_INSPECT = 1,
    RESUME_DOWNLOAD = 2,
};

// The one running tool: its process, the parent's end of its output pipe, and its job; only
// close_child_process closes them.
struct ChildProcess {
    HANDLE process;
    HANDLE read_end;
    HANDLE job;
};

// ---- Sizes ---------------------------------------------------------------------------------
constexpr size_t LINK_CHARS = 8192;
constexpr size_t TOOLS_PATH_CHARS = PATH_BUFFER_CHARS;
constexpr size_t LOG_LIMIT_CHARS = 32768;
constexpr size_t LOG_COPY_CHARS = LOG_LIMIT_CHARS + 1;
constexpr int LOG_TRIM_ABOVE = 31268;
constexpr int LOG_TRIM_CHARS = 6000;
// Tool output in the log is bounded in lines too, counted as the tool printed them: every
// line the log holds makes its edits dearer under Wine. Ordinary lines of 80 characters reach
// the character limit first.
constexpr int LOG_MAX_LINES = 400;
constexpr int LOG_TRIM_LINES = 100;
constexpr size_t MEDIA_TOOL_COMMAND_CHARS = 3072;
constexpr size_t OUTPUT_LINE_CAPACITY = 262144;
constexpr size_t PIPE_READ_BYTES = 4096;
constexpr int PIPE_READS_PER_TICK = 32;
constexpr ULONGLONG PIPE_TICK_BUDGET_MS = 10;
constexpr uint32_t MAX_RESOLUTIONS = 64;
// One slot for each row of the longer control table.
constexpr size_t TOOLS_CONTROL_SLOTS = 28;
// The raw ERROR line kept to be shown when no plainer message is known.
constexpr size_t ERROR_LINE_BYTES = 400;
// One tool's version as shown, and its first line as copied into a bug report.
constexpr size_t VERSION_LINE_CHARS = 160;

struct Resolution {
    uint32_t width;
    uint32_t height;
};

// ---- The page's state ----------------------------------------------------------------------
struct ToolsPageState {
    HWND page;
    HFONT font_normal;
    HFONT font_title;
    HBRUSH brush_page;
    int32_t language;
    int32_t uninstall_mode;
    int32_t link_inspected;
    int32_t cancel_requested;
    int32_t audio_needs_conversion;
    int32_t dpi;
    int32_t job;
    // The tool's process is gone and its handles closed; the job is reported once the log
    // shows all it printed (see tools_timer_tick).
    bool report_pending;
    DWORD exit_code;
    int32_t resume_after_setup;
    wchar_t drive_letter;
    ChildProcess child;
    wchar_t inspected_link[LINK_CHARS];
    wchar_t output_folder[TOOLS_PATH_CHARS];
    wchar_t final_file[TOOLS_PATH_CHARS];
    wchar_t temporary_file[TOOLS_PATH_CHARS];
    WIN32_FILE_ATTRIBUTE_DATA final_file_attributes;
    Resolution resolutions[MAX_RESOLUTIONS];
    uint32_t resolution_count;
    char output_line[OUTPUT_LINE_CAPACITY];
    uint32_t output_line_length;
    HBRUSH brush_band_dark;
    HBRUSH brush_band_accent;
    int32_t rebuilding;
    int32_t download_after_inspect;
    // The controls made from the page's table, by row; null where one could not be made.
    HWND controls[TOOLS_CONTROL_SLOTS];
    // What yt-dlp's output said went wrong in the current job (tool_errors.cpp): the advice of
    // its first known ERROR and WARNING lines, and its last ERROR line as printed.
    int32_t error_advice;
    int32_t warning_advice;
    char last_error_line[ERROR_LINE_BYTES];
    // The tools' first version lines, read off the window's thread (tool_versions.cpp); empty
    // for a tool that is not installed. versions_read is set once a reading arrived.
    wchar_t versions[4][VERSION_LINE_CHARS];
    int32_t versions_read;
    // The stale-yt-dlp notice is given once per page; an update that ended well in this page
    // makes a later HTTP 403 offer the nightly builds.
    int32_t age_noticed;
    int32_t updated_here;
    // A tool is being started off the window's thread (child_process.cpp); the job is busy.
    int32_t launching;
    // The cookies file the user chose for this page (sign_in.cpp): its path only, never its content.
    wchar_t cookies_file[TOOLS_PATH_CHARS];
};

extern ToolsPageState g_tools;

// ---- Page frame (the functions the uninstaller also uses are in uninstall/uninstall.h) -------
[[nodiscard]] int scale_tools_units(int value);
[[nodiscard]] int create_tools_controls();
void place_tools_controls(HFONT old_normal, HFONT old_title, int old_dpi);
[[nodiscard]] BOOL draw_download_button(const DRAWITEMSTRUCT* item);
[[nodiscard]] LRESULT tools_static_colours(HWND page, WPARAM wparam, LPARAM lparam);
[[nodiscard]] LRESULT tools_control_colours(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
void tools_timer_tick();
// Gives the preview's rows an accessible object that names each row as a whole.
void describe_leftover_rows(HWND rows);

// ---- Child processes -----------------------------------------------------------------------
[[nodiscard]] int path_beside_module(wchar_t* out, const wchar_t* relative_name);
[[nodiscard]] int append_quoted_arg(wchar_t* buffer, size_t capacity, size_t* position, const wchar_t* argument);
[[nodiscard]] int start_child_process(const wchar_t* application, wchar_t* command_line);
// Starts the child on a worker; `command_line` is a heap block the launch takes. 0 when no
// worker could start (the block is freed then too).
[[nodiscard]] int launch_child_process(const wchar_t* application, wchar_t* command_line);
// The page takes the launched child's handles; 0 when it did not start.
[[nodiscard]] int take_launched_child(LPARAM launch);
[[nodiscard]] int run_media_tool(const wchar_t* application, const wchar_t* const* arguments, int count, int kind);
[[nodiscard]] int drain_child_output();
void close_child_process();

// ---- Tool output ---------------------------------------------------------------------------
void assemble_output_byte(unsigned char byte);
void process_output_line();
void log_output_text(const char* text, size_t length);
void begin_output_batch();
void end_output_batch();
// 1 while lines read from a tool still wait to be shown in the log.
[[nodiscard]] int log_lines_waiting();
// The log was edited without being painted (see tools_controls.cpp): it is painted now.
void paint_log_if_owed();
void note_output_progress(unsigned percent);
void append_log_block(const wchar_t* text, size_t length);
void drop_waiting_lines();
// `text` is terminated at `length`; it takes the place of everything the log held.
void replace_log_with_block(const wchar_t* text, size_t length);

// ---- Download request ----------------------------------------------------------------------
void trim_link_text(wchar_t* text);
[[nodiscard]] int is_valid_web_link(const wchar_t* text);
[[nodiscard]] int read_link_field(wchar_t* buffer);
void fill_resolution_list();
void set_download_progress(unsigned percent);

// What a run of yt-dlp does: look at the link and list its resolutions, or download it.
enum LinkStep : int32_t {
    LINK_DOWNLOAD = 0,
    LINK_INSPECT = 1,
};

// Whether missing media tools start their setup, which then runs the same step again.
enum SetupOffer : int32_t {
    SETUP_NOT_OFFERED = 0,
    SETUP_OFFERED = 1,
};

// The downloader's actions.
[[nodiscard]] int pick_folder(wchar_t* out);
[[nodiscard]] int pick_path(DWORD options, const TextPair& title, const COMDLG_FILTERSPEC* types, UINT type_count,
                            wchar_t* out);
void start_yt_dlp(LinkStep step, SetupOffer offer);
void finish_yt_dlp(int kind, DWORD exit_code);
void yt_dlp_not_started();
void start_media_tools_setup(int resume);
void finish_media_tools_setup(DWORD exit_code);
void finish_audio_check(DWORD exit_code);
void finish_audio_conversion(DWORD exit_code);
[[nodiscard]] int handle_marker_line(const char* line, size_t length);

// ---- What the download page adds: advice on errors, versions and updates, sign-in -------------
// Notes a yt-dlp ERROR or WARNING line of the running inspection or download.
void note_tool_line(const char* line, size_t length);
void forget_tool_lines();
// The status of a failed inspection or download; a successful inspection's when a warning explains it.
void show_failure_advice();
[[nodiscard]] int show_warning_advice();
void copy_details_to_clipboard();
void start_reading_versions();
[[nodiscard]] LRESULT on_versions_read(LPARAM report);
void show_versions();
[[nodiscard]] int media_tools_installed();
void notice_stale_yt_dlp();
[[nodiscard]] int nightly_chosen();
void on_nightly_toggled();
void set_nightly_control();
void on_firefox_toggled();
void on_cookies_toggled();
void set_sign_in_controls();
// The sign-in arguments of the next yt-dlp run; 0 when a chosen cookies file is no longer usable.
[[nodiscard]] int sign_in_arguments(const wchar_t** items, int* count);
void log_sign_in_used();
