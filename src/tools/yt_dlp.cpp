// The two phases of a download request with yt-dlp: inspect the link, then download it.
#include <windows.h>
#include <shobjidl.h>
#include <cwchar>

#include "fs/memory.h"
#include "tools/downloader_internal.h"
#include "tools/tools_internal.h"

static constexpr TextPair INVALID_LINK = {L"ألصق رابط ويب واحدًا يبدأ بـ HTTPS أو HTTP.",
                                          L"Paste one web link beginning with HTTPS or HTTP."};
static constexpr TextPair BAD_FOLDER = {L"اختر مجلد حفظ موجودًا.", L"Choose an existing destination folder."};
// Shown when has_path_variable finds a reference in the absolute folder path, even if that folder
// exists.
static constexpr TextPair VARIABLE_FOLDER = {
    L"مسار المجلد يحوي %NAME% أو $NAME، وسيستبدله yt-dlp ويحفظ في مكان آخر. اختر مجلدًا بدونه.",
    L"The folder path contains %NAME% or $NAME, which yt-dlp would replace and save elsewhere. Choose a folder without it."};
static constexpr TextPair TOOLS_INCOMPLETE = {L"أدوات التنزيل غير مكتملة.", L"Media tools are incomplete."};
static constexpr TextPair TOO_LONG = {L"الرابط أو المسار طويل جدًا.", L"The URL or path is too long."};
static constexpr TextPair YT_DLP_NOT_STARTED = {
    L"تعذّر تشغيل yt-dlp. افحص أدوات التنزيل وإصدار ويندوز.",
    L"Could not start yt-dlp. Check the media tools and Windows architecture."};
static constexpr TextPair INSPECTING = {L"جارٍ فحص الرابط…", L"Inspecting the link…"};
static constexpr TextPair DOWNLOADING = {L"جارٍ التنزيل…", L"Downloading…"};
// finish_yt_dlp shows this whenever a cancel was requested, whatever exit code the process
// returned.
static constexpr TextPair CANCELLED = {
    L"أُلغي الطلب. يمكن استئناف تنزيل غير مكتمل من الرابط نفسه.",
    L"Cancelled. You can retry the same link to resume a partial download."};
static constexpr TextPair RESOLUTIONS_READY = {
    L"الدقات جاهزة. اختر الدقة المطلوبة، ثم اضغط الزر الأحمر «اضغط للتحميل».",
    L"Resolutions are ready. Choose one, then press the red Click to download button."};
static constexpr TextPair CHOOSE_FOLDER_TITLE = {L"اختر المجلد", L"Choose a folder"};

constexpr size_t DENO_ARGUMENT_CHARS = 1032;
constexpr size_t SELECTOR_CHARS = 280;
// Fixed size of ArgumentList; a change that adds arguments to any phase must keep the total,
// including the program path and the link, within this count.
constexpr int MAX_YT_DLP_ARGUMENTS = 64;

// Passed in both phases: user configuration and plugins are ignored, only the first playlist item
// is taken, files are not overwritten and live streams are filtered out.
static constexpr const wchar_t* COMMON_ARGUMENTS[] = {
    L"--ignore-config", L"--no-plugin-dirs", L"--no-remote-components", L"--no-js-runtimes",
    L"--no-playlist",   L"--playlist-items", L"1",                      L"--no-overwrites",
    L"--socket-timeout", L"20",              L"--encoding",             L"utf-8",
    L"--no-colors",     L"--match-filter",   L"!is_live",               L"--windows-filenames",
};

// Inspection only simulates; each printed line starts with its own marker word, the title cut to
// 240 characters and the formats given as JSON with width, height and video codec.
static constexpr const wchar_t* INSPECTION_ARGUMENTS[] = {
    L"--simulate",
    L"--print", L"ZORVEK_SITE %(extractor_key)s \u2014 %(title).240s",
    L"--print", L"ZORVEK_FORMATS %(formats.:.{width,height,vcodec})j",
};

// --newline puts each progress update on its own line, at most every 0.15 seconds; after_move
// prints the final file path once the file is in place.
static constexpr const wchar_t* PROGRESS_ARGUMENTS[] = {
    L"--newline", L"--no-simulate", L"--progress",
    L"--progress-delta", L"0.15",
    L"--progress-template", L"download:ZORVEK_PROGRESS %(progress._percent_str)s",
    L"--progress-template", L"postprocess:ZORVEK_CONVERT %(progress.status)s",
    L"--print", L"after_move:ZORVEK_FILE %(filepath)s",
};

// Best audio-only format, falling back to the best combined one, extracted to MP3 at 192K.
static constexpr const wchar_t* MP3_ARGUMENTS[] = {
    L"-f", L"bestaudio/best", L"-x", L"--audio-format", L"mp3", L"--audio-quality", L"192K",
};

// Title is cut to 120 bytes and the id to 48, so a long title cannot push the name past path
// limits; the MP4 name adds width and height.
constexpr wchar_t MP3_TEMPLATE[] = L"%(title).120B [%(id).48B].%(ext)s";
constexpr wchar_t MP4_TEMPLATE[] = L"%(title).120B [%(id).48B] %(width)sx%(height)s.%(ext)s";

// Holds pointers only: the tables, ToolPaths, ArgumentTexts and g_tools strings they point into
// must outlive quote_arguments.
struct ArgumentList {
    const wchar_t* items[MAX_YT_DLP_ARGUMENTS];
    int count;
};

template <size_t N>
static void add_all(ArgumentList* list, const wchar_t* const (&items)[N]) {
    for (const wchar_t* item : items) list->items[list->count++] = item;
}

static void add(ArgumentList* list, const wchar_t* item) {
    list->items[list->count++] = item;
}

// Null when the page has not been created, so callers skip reading or writing that control.
static HWND page_control(int id) {
    return g_tools.page ? GetDlgItem(g_tools.page, id) : nullptr;
}

// The pickers are the shell's own; a cancelled dialog leaves the field as it was.
int pick_path(DWORD options, const TextPair& title, const COMDLG_FILTERSPEC* types, UINT type_count, wchar_t* out) {
    // Cleared first, so any failure or cancel returns 0 with an empty result.
    out[0] = 0;
    // COM is set up and torn down around each dialog, balanced by the CoUninitialize below.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) return 0;
    int picked = 0;
    IFileDialog* dialog = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                   reinterpret_cast<void**>(&dialog)))) {
        if (type_count) dialog->SetFileTypes(type_count, types);
        dialog->SetOptions(options);
        dialog->SetTitle(tools_text(title));
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->Show(g_tools.page)) && SUCCEEDED(dialog->GetResult(&item))) {
            PWSTR path = nullptr;
            // A path that would not fit TOOLS_PATH_CHARS including its terminator is dropped
            // rather than cut.
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && wcslen(path) <= TOOLS_PATH_CHARS - 1) {
                wcscpy_s(out, TOOLS_PATH_CHARS, path);
                picked = 1;
            }
            if (path) CoTaskMemFree(path);
            item->Release();
        }
        dialog->Release();
    }
    CoUninitialize();
    return picked;
}

int pick_folder(wchar_t* out) {
    return pick_path(FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST, CHOOSE_FOLDER_TITLE, nullptr, 0, out);
}

static int is_variable_name_start(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_' ||
           c == L'-' || c == L'{' || c == L'$';
}

// yt-dlp passes --paths through Python's expandvars, which on Windows replaces %NAME%, $NAME and
// ${NAME} and turns %% and $$ into one sign: a path where that could change anything.
int has_path_variable(const wchar_t* path) {
    // Two or more percent signs anywhere refuse the path: "C:\a%b%c" has two and is refused,
    // "C:\50%" has one and passes. A "$" followed by a name character, "{" or another "$" refuses
    // it, as in "C:\$Data".
    int percent_signs = 0;
    for (const wchar_t* p = path; *p; ++p) {
        if (*p == L'%') ++percent_signs;
        if (*p == L'$' && is_variable_name_start(p[1])) return 1;
    }
    return percent_signs >= 2;
}

enum FolderCheck : int {
    FOLDER_USABLE = 0,
    FOLDER_MISSING = 1,
    FOLDER_HAS_VARIABLE = 2,
};

// The folder is made absolute here, so yt-dlp and the final checks see the same path.
static int read_output_folder() {
    wchar_t field[TOOLS_PATH_CHARS] = {};
    HWND folder = page_control(IDC_TOOLS_FOLDER);
    if (folder) GetWindowTextW(folder, field, ARRAYSIZE(field));
    g_tools.output_folder[0] = 0;
    if (field[0] == 0) return FOLDER_MISSING;
    // Zero is a failure and a length above TOOLS_PATH_CHARS - 1 means the full path did not fit;
    // either counts as missing and leaves the stored folder empty.
    const DWORD length = GetFullPathNameW(field, ARRAYSIZE(g_tools.output_folder), g_tools.output_folder, nullptr);
    if (length == 0 || length > TOOLS_PATH_CHARS - 1) {
        g_tools.output_folder[0] = 0;
        return FOLDER_MISSING;
    }
    // Checked before existence, so an existing folder with a variable gets the specific message
    // rather than BAD_FOLDER.
    if (has_path_variable(g_tools.output_folder)) return FOLDER_HAS_VARIABLE;
    const DWORD attributes = GetFileAttributesW(g_tools.output_folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FOLDER_MISSING;
    return FOLDER_USABLE;
}

// A folder that can never be used is refused before a download starts, and before the
// inspection that such a download would begin with.
static int refuse_output_folder(int check) {
    // Sets the status matching the check and returns nonzero when the request must stop.
    if (check == FOLDER_HAS_VARIABLE) set_tools_status_pair(VARIABLE_FOLDER);
    if (check == FOLDER_MISSING) set_tools_status_pair(BAD_FOLDER);
    return check != FOLDER_USABLE;
}

struct ToolPaths {
    wchar_t yt_dlp[TOOLS_PATH_CHARS];
    wchar_t folder[TOOLS_PATH_CHARS];
    wchar_t ffmpeg[TOOLS_PATH_CHARS];
    wchar_t ffprobe[TOOLS_PATH_CHARS];
    wchar_t deno[TOOLS_PATH_CHARS];
};

// All five paths must compose; inspection needs only yt-dlp itself, a download also needs ffmpeg
// and ffprobe. Deno is never required here and is used only if present.
static int tools_ready(ToolPaths* paths, LinkStep step) {
    if (!path_beside_module(paths->yt_dlp, YT_DLP_NAME) || !path_beside_module(paths->folder, MEDIA_TOOLS_FOLDER) ||
        !path_beside_module(paths->ffmpeg, FFMPEG_NAME) || !path_beside_module(paths->ffprobe, FFPROBE_NAME) ||
        !path_beside_module(paths->deno, DENO_NAME)) {
        return 0;
    }
    if (!is_file_present(paths->yt_dlp)) return 0;
    if (step == LINK_INSPECT) return 1;
    return is_file_present(paths->ffmpeg) && is_file_present(paths->ffprobe);
}

// The link is read when it is inspected; a download takes the inspected one. A folder that can
// only fail is refused before anything runs; 0 when the request goes no further.
static int read_request(LinkStep step) {
    // A download reuses g_tools.inspected_link and only rereads and checks the folder.
    if (step == LINK_DOWNLOAD) return !refuse_output_folder(read_output_folder());
    HWND link = page_control(IDC_TOOLS_LINK);
    g_tools.inspected_link[0] = 0;
    if (link) GetWindowTextW(link, g_tools.inspected_link, static_cast<int>(LINK_CHARS));
    // The link is trimmed before validation, and the trimmed text is what later becomes the last
    // argument.
    trim_link_text(g_tools.inspected_link);
    if (!is_valid_web_link(g_tools.inspected_link)) {
        set_tools_status_pair(INVALID_LINK);
        return 0;
    }
    // When this inspection will go straight on to a download, only a variable folder stops it
    // here; a missing folder is caught by the download step's own read. The call also stores the
    // absolute folder as a side effect.
    if (g_tools.download_after_inspect && read_output_folder() == FOLDER_HAS_VARIABLE) {
        g_tools.download_after_inspect = 0;
        (void)refuse_output_folder(FOLDER_HAS_VARIABLE);
        return 0;
    }
    return 1;
}

// Arguments composed at run time; the list points into them.
struct ArgumentTexts {
    wchar_t deno_runtime[DENO_ARGUMENT_CHARS];
    wchar_t selector[SELECTOR_CHARS];
    const wchar_t* sign_in[2];
    int sign_in_count;
};

static const wchar_t* video_selector(ArgumentTexts* texts) {
    HWND combo = page_control(IDC_TOOLS_RESOLUTION);
    const LRESULT chosen = combo ? SendMessageW(combo, CB_GETCURSEL, 0, 0) : CB_ERR;
    // Entry 0, no selection (CB_ERR) or an index past the list fall back to the best video with
    // the best audio. Entry 2 picks resolutions[1]; at 1280x720 that gives
    // "bv*[width=1280][height=720]+ba/bv*[width=1280][height=720]", that video size with audio,
    // else the video alone.
    if (chosen >= 1 && static_cast<uint32_t>(chosen) <= g_tools.resolution_count) {
        const Resolution& r = g_tools.resolutions[chosen - 1];
        swprintf(texts->selector, ARRAYSIZE(texts->selector), L"bv*[width=%u][height=%u]+ba/bv*[width=%u][height=%u]",
                 r.width, r.height, r.width, r.height);
    } else {
        wcscpy_s(texts->selector, ARRAYSIZE(texts->selector), L"bv*+ba/bv*");
    }
    return texts->selector;
}

// The sign-in the user chose comes right after the common arguments, in both phases: the site
// asks for it as soon as the link is looked at.
static void build_arguments(ArgumentList* list, ArgumentTexts* texts, const ToolPaths& paths, LinkStep step) {
    // The program path goes first, as the command line's first item.
    add(list, paths.yt_dlp);
    add_all(list, COMMON_ARGUMENTS);
    if (is_file_present(paths.deno)) {
        const int written = swprintf(texts->deno_runtime, ARRAYSIZE(texts->deno_runtime), L"deno:%ls", paths.deno);
        // A negative return means the Deno path did not fit; the option is then left out and
        // yt-dlp runs with no JavaScript runtime.
        if (written > 0) {
            add(list, L"--js-runtimes");
            add(list, texts->deno_runtime);
        }
    }
    for (int i = 0; i < texts->sign_in_count; ++i) add(list, texts->sign_in[i]);
    if (step == LINK_INSPECT) {
        add_all(list, INSPECTION_ARGUMENTS);
    } else {
        // The format is read at download time, so the output template and the MP3 or MP4 arguments
        // always agree.
        const int mp3 = format_selection() == FORMAT_MP3;
        add(list, L"--ffmpeg-location");
        add(list, paths.folder);
        add(list, L"--paths");
        add(list, g_tools.output_folder);
        add(list, L"-o");
        add(list, mp3 ? MP3_TEMPLATE : MP4_TEMPLATE);
        add_all(list, PROGRESS_ARGUMENTS);
        if (mp3) {
            add_all(list, MP3_ARGUMENTS);
        } else {
            add(list, L"-f");
            add(list, video_selector(texts));
            add(list, L"--merge-output-format");
            add(list, L"mp4");
            add(list, L"--recode-video");
            add(list, L"mp4");
        }
    }
    // Everything after "--" is taken as a URL, so the link can never be read as an option.
    add(list, L"--");
    add(list, g_tools.inspected_link);
}

enum LaunchResult : int {
    LAUNCH_STARTED = 0,
    LAUNCH_TOO_LONG = 1,
    LAUNCH_NOT_STARTED = 2,
};

// position carries across items; 0 as soon as the quoted line would exceed YT_DLP_COMMAND_CHARS.
static int quote_arguments(wchar_t* command, const ArgumentList& list) {
    size_t position = 0;
    for (int i = 0; i < list.count; ++i) {
        if (!append_quoted_arg(command, YT_DLP_COMMAND_CHARS, &position, list.items[i])) return 0;
    }
    return 1;
}

// A new inspection forgets the resolutions of the last one; either run starts with an empty
// log, no final file and no progress.
static void begin_job(LinkStep step) {
    if (step == LINK_INSPECT) {
        g_tools.link_inspected = 0;
        g_tools.resolution_count = 0;
        // Called with the count at zero, after link_inspected is cleared, so no stale resolution
        // can be chosen while the new inspection runs.
        fill_resolution_list();
        g_tools.job = TOOL_JOB_INSPECT;
    } else {
        g_tools.job = TOOL_JOB_DOWNLOAD;
    }
    // Cleared before the launch so a cancel from an earlier job cannot mark this one as cancelled.
    g_tools.cancel_requested = 0;
    g_tools.final_file[0] = 0;
    g_tools.output_line_length = 0;
    forget_tool_lines();
    clear_tools_log();
    log_sign_in_used();
    set_download_progress(0);
    set_tools_status_pair(step == LINK_INSPECT ? INSPECTING : DOWNLOADING);
    if (step == LINK_DOWNLOAD) notice_stale_yt_dlp();
    update_tools_enable_states();
}

// The command line is too big for the stack. The job begins at once, so the page is busy and
// Cancel works while the worker starts yt-dlp; the launch takes the command block.
[[nodiscard]] static LaunchResult launch_yt_dlp(const wchar_t* application, const ArgumentList& list, LinkStep step) {
    wchar_t* command = alloc_zeroed<wchar_t>(YT_DLP_COMMAND_CHARS);
    if (!command) return LAUNCH_NOT_STARTED;
    // Quoting happens before begin_job, so a too-long request leaves the log, resolutions and job
    // state as they were.
    if (!quote_arguments(command, list)) {
        free_block(command);
        return LAUNCH_TOO_LONG;
    }
    begin_job(step);
    return launch_child_process(application, command) ? LAUNCH_STARTED : LAUNCH_NOT_STARTED;
}

// The launch failed after the job began: the page is idle again.
void yt_dlp_not_started() {
    // Clearing download_after_inspect stops a failed inspection from later chaining into a
    // download.
    g_tools.job = TOOL_JOB_NONE;
    g_tools.download_after_inspect = 0;
    set_tools_status_pair(YT_DLP_NOT_STARTED);
    update_tools_enable_states();
}

void start_yt_dlp(LinkStep step, SetupOffer offer) {
    // Order matters: the link and folder are read, the tools checked, sign-in arguments collected,
    // and only then the list built and launched.
    if (!read_request(step)) return;
    ToolPaths paths;
    if (!tools_ready(&paths, step)) {
        set_tools_status_pair(TOOLS_INCOMPLETE);
        // With the offer, setup is started with the step to resume, so the same request continues
        // after the tools arrive.
        if (offer == SETUP_OFFERED) start_media_tools_setup(step == LINK_INSPECT ? RESUME_INSPECT : RESUME_DOWNLOAD);
        return;
    }
    ArgumentList list{};
    ArgumentTexts texts;
    // The sign-in texts must be in place before build_arguments, which copies their pointers into
    // the list.
    if (!sign_in_arguments(texts.sign_in, &texts.sign_in_count)) return;
    build_arguments(&list, &texts, paths, step);
    const LaunchResult launched = launch_yt_dlp(paths.yt_dlp, list, step);
    if (launched == LAUNCH_TOO_LONG) set_tools_status_pair(TOO_LONG);
    if (launched == LAUNCH_NOT_STARTED) yt_dlp_not_started();
}

void finish_yt_dlp(int kind, DWORD exit_code) {
    const int inspection = kind == TOOL_JOB_INSPECT;
    // A cancel wins over every exit code and also forgets an inspection, so a download cannot
    // follow it.
    if (g_tools.cancel_requested) {
        g_tools.download_after_inspect = 0;
        if (inspection) g_tools.link_inspected = 0;
        set_tools_status_pair(CANCELLED);
    } else if (inspection && exit_code == 0 && g_tools.link_inspected) {
        fill_resolution_list();
        if (g_tools.download_after_inspect) {
            // Cleared before the nested start so the download's own finish does not chain again.
            g_tools.download_after_inspect = 0;
            start_yt_dlp(LINK_DOWNLOAD, SETUP_OFFERED);
        } else {
            if (!show_warning_advice()) set_tools_status_pair(RESOLUTIONS_READY);
        }
    } else if (inspection || exit_code != 0) {
        g_tools.download_after_inspect = 0;
        if (inspection) g_tools.link_inspected = 0;
        show_failure_advice();
    } else {
        // Only a download that exited with 0 and was not cancelled reaches this branch.
        finish_download();
    }
    // Runs last in every branch, including after a chained download has begun its job.
    update_tools_enable_states();
}
