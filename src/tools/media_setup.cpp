// Fetching the media tools: the setup script runs under Windows PowerShell as an ordinary tool job,
// and a request that found the tools incomplete goes on once they are ready.
#include <windows.h>
#include <commctrl.h>
#include <cwchar>

#include "tools/downloader_internal.h"
#include "tools/tools_internal.h"

static constexpr TextPair SCRIPT_MISSING = {
    L"ملف إعداد الأدوات مفقود. أعد تثبيت الزورفيك من الحزمة الكاملة.",
    L"The tool setup script is missing. Reinstall from the complete setup package."};
static constexpr TextPair SETUP_CONSENT = {
    L"تنزيل أدوات الفيديو والصوت؟ يلزم اتصال بالإنترنت، وحجم التنزيل الأول نحو 181 ميغابايت.",
    L"Download the video and audio tools? Internet access is required. The first setup is about 181 MB."};
static constexpr TextPair UPDATE_CONSENT = {
    L"تحديث أدوات التنزيل؟\n\nنعم: جلب الأحدث فقط من yt-dlp وdeno (بضعة ميغابايتات)، وffmpeg إن كان مفقودًا.\nلا: إعادة تثبيت كل الأدوات (نحو 181 ميغابايت).\nإلغاء: لا يُنزَّل شيء.",
    L"Update the media tools?\n\nYes: fetch only what is newer for yt-dlp and deno (a few MB), and ffmpeg if it is missing.\nNo: reinstall every tool (about 181 MB).\nCancel: nothing is downloaded."};
static constexpr TextPair SETUP_NOT_STARTED = {
    L"تعذّر تشغيل الإعداد. جرّب SETUP_MEDIA_TOOLS.cmd من مجلد الزورفيك.",
    L"Could not start setup. Try SETUP_MEDIA_TOOLS.cmd in the ZORVEK folder."};
static constexpr TextPair SETUP_STARTED = {L"جارٍ إعداد أدوات التنزيل. تظهر مراحل الإعداد أدناه.",
                                           L"Preparing the download tools. Setup messages appear below."};
static constexpr TextPair SETUP_CANCELLED = {L"أُلغي إعداد أدوات التنزيل.", L"Media tool setup cancelled."};
static constexpr TextPair SETUP_FAILED = {L"تعذّر تجهيز أدوات التنزيل. راجع الخطأ أدناه.",
                                          L"Media tool setup failed. See the error below."};
static constexpr TextPair SETUP_READY = {L"أدوات التنزيل جاهزة.", L"Media tools are ready."};

constexpr wchar_t APP_TITLE[] = L"ZORVEK CLEANER";
constexpr wchar_t POWERSHELL_TAIL[] = L"\\WindowsPowerShell\\v1.0\\powershell.exe";
constexpr UINT SYSTEM_DIRECTORY_LIMIT = 975;

// Tools that are all there are updated: only what is newer is fetched, unless the user asks for
// everything again. A request that found tools missing gets the first setup's question.
static int ask_setup_mode(int resume, const wchar_t** mode) {
    const UINT reading = g_tools.language == UI_ARABIC ? MB_RTLREADING : 0;
    if (resume != RESUME_NONE || !media_tools_installed()) {
        *mode = L"Update";
        const UINT flags = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | reading;
        return MessageBoxW(g_tools.page, tools_text(SETUP_CONSENT), APP_TITLE, flags) == IDYES;
    }
    const int answer = MessageBoxW(g_tools.page, tools_text(UPDATE_CONSENT), APP_TITLE,
                                   MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1 | reading);
    if (answer == IDYES) *mode = L"Update";
    else if (answer == IDNO) *mode = L"Reinstall";
    else return 0;
    return 1;
}

void start_media_tools_setup(int resume) {
    wchar_t script[TOOLS_PATH_CHARS];
    if (!path_beside_module(script, SETUP_SCRIPT_NAME) || !is_file_present(script)) {
        set_tools_status_pair(SCRIPT_MISSING);
        return;
    }
    const wchar_t* mode = L"Update";
    if (!ask_setup_mode(resume, &mode)) return;

    wchar_t powershell[TOOLS_PATH_CHARS];
    const UINT length = GetSystemDirectoryW(powershell, static_cast<UINT>(TOOLS_PATH_CHARS));
    if (length == 0 || length > SYSTEM_DIRECTORY_LIMIT) return;
    wcscat_s(powershell, ARRAYSIZE(powershell), POWERSHELL_TAIL);

    const wchar_t* const arguments[] = {powershell, L"-NoProfile", L"-NonInteractive", L"-ExecutionPolicy",
                                        L"Bypass",  L"-File",      script,
                                        L"-Mode",   mode,          L"-Channel", nightly_chosen() ? L"nightly" : L"stable"};
    wchar_t command[SETUP_COMMAND_CHARS] = {};
    size_t position = 0;
    for (const wchar_t* argument : arguments) {
        if (!append_quoted_arg(command, ARRAYSIZE(command), &position, argument)) return;
    }
    (void)remove_stale_setup_folders();
    if (!start_child_process(powershell, command)) {
        set_tools_status_pair(SETUP_NOT_STARTED);
        return;
    }
    clear_tools_log();
    g_tools.output_line_length = 0;
    g_tools.cancel_requested = 0;
    g_tools.resume_after_setup = resume;
    g_tools.job = TOOL_JOB_SETUP;
    HWND bar = GetDlgItem(g_tools.page, IDC_TOOLS_PROGRESS);
    if (bar) SendMessageW(bar, PBM_SETPOS, 0, 0);
    set_tools_status_pair(SETUP_STARTED);
    update_tools_enable_states();
}

// A waiting request resumes without a second offer, so a setup that reports success without
// the tools cannot loop.
void finish_media_tools_setup(DWORD exit_code) {
    const int resume = g_tools.resume_after_setup;
    g_tools.resume_after_setup = RESUME_NONE;
    if (g_tools.cancel_requested) {
        // The job ended the script before its own clean-up: its folder goes now, not at the next setup.
        (void)remove_stale_setup_folders();
        set_tools_status_pair(SETUP_CANCELLED);
    } else if (exit_code != 0) {
        set_tools_status_pair(SETUP_FAILED);
    } else {
        g_tools.updated_here = 1;
        set_tools_status_pair(SETUP_READY);
        if (resume == RESUME_INSPECT) start_yt_dlp(LINK_INSPECT, SETUP_NOT_OFFERED);
        if (resume == RESUME_DOWNLOAD) start_yt_dlp(LINK_DOWNLOAD, SETUP_NOT_OFFERED);
    }
    // Whatever the script got to, the page shows the tools as they are now.
    start_reading_versions();
    update_tools_enable_states();
}
