// The media tools' versions: read by running each tool once on a thread of its own when the
// download page opens (and after a setup), shown on the page, copied into a bug report, and
// used to notice a yt-dlp too old for the sites it talks to.
#include <windows.h>
#include <cstring>
#include <cwchar>

#include "fs/memory.h"
#include "messages.h"
#include "tools/downloader_internal.h"
#include "tools/tools_internal.h"
#include "zorvek_version.h"

// Each pair is shown through tools_text, which picks the text for the page's language.
static constexpr TextPair NOT_INSTALLED = {L"غير مثبتة", L"not installed"};
static constexpr TextPair READING = {L"جارٍ قراءة إصدارات الأدوات…", L"Reading the tools' versions…"};
static constexpr TextPair NONE_INSTALLED = {L"أدوات التنزيل غير مثبتة. اضغط «إعداد الأدوات».",
                                            L"The media tools are not installed. Press Tool setup."};
// The %d is filled with the day count from yt_dlp_age_days in notice_stale_yt_dlp.
static constexpr TextPair STALE_YT_DLP = {
    L"جارٍ التنزيل… عمر yt-dlp المثبت %d يومًا، والمواقع تتغير كثيرًا. إن فشل التنزيل فاضغط «تحديث الأدوات».",
    L"Downloading… The installed yt-dlp is %d days old and sites change often. If this download fails, press Update tools."};
static constexpr TextPair COPIED = {L"نُسخ السجل وإصدارات الأدوات. ألصقها في بلاغك عن الخطأ.",
                                    L"The log and the tools' versions were copied. Paste them into your bug report."};
static constexpr TextPair NOT_COPIED = {L"تعذّر النسخ إلى الحافظة.", L"Could not copy to the clipboard."};

// One row per tool. The tool value doubles as the index of that tool's slot in a report and in
// g_tools.versions.
struct ToolVersionRow {
    MediaTool tool;
    const wchar_t* label;
    const wchar_t* relative_name;
    const wchar_t* argument;
};

// This order is the order of the page's line and of the bug report. Each label is also the prefix
// version_word strips from a tool's first line.
static constexpr ToolVersionRow VERSION_ROWS[] = {
    {TOOL_YT_DLP,  L"yt-dlp",  YT_DLP_NAME,  L"--version"},
    {TOOL_FFMPEG,  L"ffmpeg",  FFMPEG_NAME,  L"-version"},
    {TOOL_FFPROBE, L"ffprobe", FFPROBE_NAME, L"-version"},
    {TOOL_DENO,    L"deno",    DENO_NAME,    L"--version"},
};
// Every versions slot must have exactly one row, since rows index the slots by their tool value.
static_assert(ARRAYSIZE(VERSION_ROWS) == ARRAYSIZE(ToolsPageState{}.versions));

// A tool that does not answer within this time is ended; its version stays unknown.
constexpr DWORD VERSION_WAIT_MS = 20000;
// The tool writes into this buffer while it runs and is read only after it ends, so its version
// text has to fit here.
constexpr DWORD VERSION_PIPE_BYTES = 65536;
// Only this much of the output is read, and only its first line is kept.
constexpr size_t VERSION_OUTPUT_BYTES = 4096;
// A yt-dlp exactly 60 days old is not yet stale; 61 days is.
constexpr int STALE_DAYS = 60;

// Allocated on the reading thread and handed to the page's window through the message's LPARAM.
// Whoever ends up holding it frees it.
struct VersionReport {
    wchar_t versions[ARRAYSIZE(VERSION_ROWS)][VERSION_LINE_CHARS];
};

// The tool's first output line, or "?" when it ran but said nothing usable.
static void first_line_of(const char* output, DWORD length, wchar_t* out) {
    // The output has no terminating zero, so the scan is bounded by length and stops at the first
    // CR or LF.
    DWORD end = 0;
    while (end < length && output[end] != '\n' && output[end] != '\r') ++end;
    const int converted = end ? MultiByteToWideChar(CP_UTF8, 0, output, static_cast<int>(end), out,
                                                    static_cast<int>(VERSION_LINE_CHARS) - 1)
                              : 0;
    // A failed or empty conversion leaves converted at 0, so out becomes empty and is then
    // replaced by "?".
    out[converted > 0 ? converted : 0] = 0;
    if (out[0] == 0) wcscpy_s(out, VERSION_LINE_CHARS, L"?");
}

// Runs one tool hidden, in a job that ends it (and whatever it started) when it overstays.
// The pipe is large enough for a version text, so the tool never waits on it.
static void read_one_version(const wchar_t* application, const wchar_t* argument, wchar_t* out) {
    // Set first so that every early return below leaves "?": the tool is present but its version
    // is unknown.
    wcscpy_s(out, VERSION_LINE_CHARS, L"?");
    // CreateProcessW may write into its command line, so the command is built in a writable
    // buffer.
    wchar_t command[TOOLS_PATH_CHARS + 32] = {};
    size_t position = 0;
    if (!append_quoted_arg(command, ARRAYSIZE(command), &position, application) ||
        !append_quoted_arg(command, ARRAYSIZE(command), &position, argument)) {
        return;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // When the job handle closes at return, KILL_ON_JOB_CLOSE ends the tool and anything it
    // started. This also covers the timeout path.
    ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) return;
    HANDLE pipe_read = nullptr;
    HANDLE pipe_write = nullptr;
    if (!CreatePipe(&pipe_read, &pipe_write, &inheritable, VERSION_PIPE_BYTES)) return;
    ScopedHandle read_end(pipe_read);
    ScopedHandle write_end(pipe_write);
    // Only the write end is inherited, so the child never holds the end the parent reads from.
    if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return;
    // Standard input is NUL, so a tool that reads input gets end of file at once instead of
    // waiting.
    ScopedHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul.valid()) return;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.get();
    startup.hStdOutput = write_end.get();
    startup.hStdError = write_end.get();
    PROCESS_INFORMATION started{};
    // The process starts suspended so it is inside the job before it can run or start children.
    if (!CreateProcessW(application, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &started)) {
        return;
    }
    ScopedHandle thread(started.hThread);
    ScopedHandle process(started.hProcess);
    // 0xFFFFFFFF is ResumeThread's failure value. If the process cannot be joined to the job or
    // resumed, it is ended here.
    if (!AssignProcessToJobObject(job.get(), process.get()) || ResumeThread(thread.get()) == 0xFFFFFFFF) {
        TerminateProcess(process.get(), 1);
        return;
    }
    // The parent's copy of the write end is closed, so the child's inherited copy is the only one
    // left.
    write_end.reset();
    // A tool still running after VERSION_WAIT_MS leaves "?" in out, and the job's closing ends it.
    if (WaitForSingleObject(process.get(), VERSION_WAIT_MS) != WAIT_OBJECT_0) return;
    char output[VERSION_OUTPUT_BYTES];
    DWORD available = 0;
    DWORD got = 0;
    // Peeking first means ReadFile asks only for bytes already in the pipe and cannot block. At
    // most VERSION_OUTPUT_BYTES are taken.
    if (PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        const DWORD wanted = available < sizeof(output) ? available : static_cast<DWORD>(sizeof(output));
        if (!ReadFile(read_end.get(), output, wanted, &got, nullptr)) got = 0;
    }
    first_line_of(output, got, out);
}

// The page's window handle is all the thread knows of the page. A page gone by the time the
// report is ready cannot take it, and the thread frees it.
static DWORD WINAPI read_versions(void* parameter) {
    HWND page = static_cast<HWND>(parameter);
    // The block starts zeroed, so a tool that is not beside the program keeps an empty slot. The
    // page shows an empty slot as not installed, unlike "?".
    VersionReport* report = alloc_zeroed<VersionReport>(1);
    if (!report) return 0;
    for (const ToolVersionRow& row : VERSION_ROWS) {
        wchar_t path[TOOLS_PATH_CHARS];
        if (!path_beside_module(path, row.relative_name) || !is_file_present(path)) continue;
        read_one_version(path, row.argument, report->versions[row.tool]);
    }
    // Once posted, on_versions_read owns and frees the report. It is freed here only when the post
    // fails.
    if (!PostMessageW(page, WM_TOOL_VERSIONS, 0, reinterpret_cast<LPARAM>(report))) free_block(report);
    return 0;
}

void start_reading_versions() {
    // Only the download page shows versions. Without a page there is nothing to post to.
    if (!g_tools.page || g_tools.uninstall_mode) return;
    // Clearing versions_read before show_versions makes the page say the versions are being read.
    g_tools.versions_read = 0;
    show_versions();
    // The handle is closed at once; the thread keeps running and reports by message.
    HANDLE thread = CreateThread(nullptr, 0, read_versions, g_tools.page, 0, nullptr);
    if (thread) CloseHandle(thread);
}

LRESULT on_versions_read(LPARAM parameter) {
    VersionReport* report = reinterpret_cast<VersionReport*>(parameter);
    if (!report) return 0;
    // The report's slots match g_tools.versions tool for tool, so the whole array is copied in one
    // step.
    memcpy(g_tools.versions, report->versions, sizeof(g_tools.versions));
    free_block(report);
    g_tools.versions_read = 1;
    show_versions();
    return 0;
}

// "ffmpeg version 7.1-full_build Copyright ..." and "deno 2.1.4 (stable, ...)" show their
// version word only; yt-dlp prints nothing else.
static void version_word(const wchar_t* line, const wchar_t* label, wchar_t* out, size_t capacity) {
    const wchar_t* at = line;
    const size_t label_length = wcslen(label);
    if (wcsncmp(at, label, label_length) == 0 && at[label_length] == L' ') at += label_length + 1;
    if (wcsncmp(at, L"version ", 8) == 0) at += 8;
    size_t length = wcscspn(at, L" \t");
    // The word is cut to 40 characters and then to the capacity less one, so the terminating zero
    // always fits.
    if (length > 40) length = 40;
    if (length >= capacity) length = capacity - 1;
    wmemcpy(out, at, length);
    out[length] = 0;
}

// What the tool button says depends on whether there is anything to update.
int media_tools_installed() {
    wchar_t path[TOOLS_PATH_CHARS];
    // Only yt-dlp's presence is checked, and it decides between the Update and Setup captions.
    return path_beside_module(path, YT_DLP_NAME) && is_file_present(path);
}

static constexpr TextPair SETUP_CAPTION = {L"إعداد الأدوات", L"Tool setup"};
static constexpr TextPair UPDATE_CAPTION = {L"تحديث الأدوات", L"Update tools"};

// One line per tool would not fit: ffprobe comes from the ffmpeg build and is named only
// when it is missing.
void show_versions() {
    HWND shown = g_tools.page ? GetDlgItem(g_tools.page, IDC_TOOLS_VERSIONS) : nullptr;
    HWND setup = g_tools.page ? GetDlgItem(g_tools.page, IDC_TOOLS_SETUP) : nullptr;
    // The setup button's caption is refreshed even when the versions line is missing.
    if (setup) SetWindowTextW(setup, tools_text(media_tools_installed() ? UPDATE_CAPTION : SETUP_CAPTION));
    if (!shown) return;
    if (!g_tools.versions_read) {
        SetWindowTextW(shown, tools_text(READING));
        return;
    }
    bool any = false;
    // If every slot is empty, no tool was found, which differs from a tool that answered "?".
    for (const wchar_t* version : g_tools.versions) any = any || version[0] != 0;
    if (!any) {
        SetWindowTextW(shown, tools_text(NONE_INSTALLED));
        return;
    }
    wchar_t text[4 * VERSION_LINE_CHARS];
    TextCursor cursor = make_cursor(text, ARRAYSIZE(text));
    bool first = true;
    for (const ToolVersionRow& row : VERSION_ROWS) {
        const wchar_t* version = g_tools.versions[row.tool];
        // ffprobe is named only when its slot is empty, and then appears as "ffprobe" followed by
        // the not-installed text.
        if (row.tool == TOOL_FFPROBE && version[0] != 0) continue;
        wchar_t word[48];
        version_word(version, row.label, word, ARRAYSIZE(word));
        wchar_t entry[96];
        swprintf(entry, ARRAYSIZE(entry), L"%ls %ls", row.label, version[0] ? word : tools_text(NOT_INSTALLED));
        if (!first) append_text(&cursor, L"  \u00B7  ");
        append_isolated(&cursor, entry, g_tools.language);
        first = false;
    }
    SetWindowTextW(shown, text);
}

static bool read_number(const wchar_t** at, int* value) {
    // On success the cursor stops after the digits. Accumulation stops once the value reaches
    // 100000, so with "1234567" it halts at 123456, leaving "7" for the caller's next check.
    if (**at < L'0' || **at > L'9') return false;
    *value = 0;
    while (**at >= L'0' && **at <= L'9' && *value < 100000) *value = *value * 10 + (*(*at)++ - L'0');
    return true;
}

// The result is -1 when the version is not a year.month.day date, 0 for a release date later than
// now, and otherwise the whole days elapsed.
int yt_dlp_age_days(const wchar_t* version, const FILETIME& now) {
    const wchar_t* at = version;
    int year = 0;
    int month = 0;
    int day = 0;
    // A fourth dot-separated part is accepted and ignored. Anything else after the day, such as a
    // letter, gives -1.
    if (!read_number(&at, &year) || *at++ != L'.' || !read_number(&at, &month) || *at++ != L'.' ||
        !read_number(&at, &day) || (*at != 0 && *at != L'.')) {
        return -1;
    }
    SYSTEMTIME released{};
    released.wYear = static_cast<WORD>(year);
    released.wMonth = static_cast<WORD>(month);
    released.wDay = static_cast<WORD>(day);
    FILETIME release_time;
    // SystemTimeToFileTime fails for an impossible month or day, such as month 13, and that also
    // gives -1.
    if (year < 2000 || year > 9999 || !SystemTimeToFileTime(&released, &release_time)) return -1;
    ULARGE_INTEGER from{};
    from.LowPart = release_time.dwLowDateTime;
    from.HighPart = release_time.dwHighDateTime;
    ULARGE_INTEGER to{};
    to.LowPart = now.dwLowDateTime;
    to.HighPart = now.dwHighDateTime;
    if (to.QuadPart < from.QuadPart) return 0;
    // FILETIME counts 100-nanosecond ticks, so a day is 864000000000 ticks, and a difference of
    // 1728000000000 ticks gives 2.
    return static_cast<int>((to.QuadPart - from.QuadPart) / (10000000ull * 86400));
}

// Once per page: the notice rides on the download's own status, which it replaces.
void notice_stale_yt_dlp() {
    // The check waits for the versions to be read and happens at most once per page.
    if (g_tools.age_noticed || !g_tools.versions_read) return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const int days = yt_dlp_age_days(g_tools.versions[TOOL_YT_DLP], now);
    // An unparsable version gives -1 and so never raises the notice.
    if (days <= STALE_DAYS) return;
    g_tools.age_noticed = 1;
    wchar_t status[300];
    swprintf(status, ARRAYSIZE(status), tools_text(STALE_YT_DLP), days);
    set_tools_status(status);
}

// ---- The bug report ------------------------------------------------------------------------

static bool put_on_clipboard(const wchar_t* text, size_t length) {
    // The block needs room for length characters plus a terminating zero.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (length + 1) * sizeof(wchar_t));
    if (!block) return false;
    wchar_t* copy = static_cast<wchar_t*>(GlobalLock(block));
    if (!copy) {
        GlobalFree(block);
        return false;
    }
    wmemcpy(copy, text, length);
    copy[length] = 0;
    GlobalUnlock(block);
    if (!OpenClipboard(g_tools.page)) {
        GlobalFree(block);
        return false;
    }
    // EmptyClipboard clears the old contents and makes this page the clipboard's owner before the
    // new text goes in.
    EmptyClipboard();
    const bool put = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    CloseClipboard();
    // After SetClipboardData succeeds, the system owns the block. It is freed here only when
    // handing it over failed.
    if (!put) GlobalFree(block);
    return put;
}

// The program's version, each tool's first version line as the tool printed it, then the log.
void copy_details_to_clipboard() {
    // The header gets room for several version lines. The log gets its own LOG_COPY_CHARS after
    // it.
    constexpr size_t HEAD_CHARS = 8 * VERSION_LINE_CHARS;
    wchar_t* report = alloc_zeroed<wchar_t>(HEAD_CHARS + LOG_COPY_CHARS);
    if (!report) {
        set_tools_status_pair(NOT_COPIED);
        return;
    }
    // The cursor is bounded to the header's space, so the header cannot reach into the room kept
    // for the log.
    TextCursor cursor = make_cursor(report, HEAD_CHARS);
    append_text(&cursor, ZORVEK_PRODUCT_LINE);
    append_text(&cursor, L"\r\n");
    for (const ToolVersionRow& row : VERSION_ROWS) {
        append_text(&cursor, row.label);
        append_text(&cursor, L": ");
        const wchar_t* version = g_tools.versions[row.tool];
        // There are three cases: the versions are not read yet, the slot is empty (not installed),
        // or the tool's whole first line as printed, not just its version word.
        append_text(&cursor, !g_tools.versions_read ? L"(not read yet)" : version[0] ? version : L"not installed");
        append_text(&cursor, L"\r\n");
    }
    append_text(&cursor, L"\r\n");
    // The block was zeroed, so wcslen finds the end of the header.
    size_t length = wcslen(report);
    HWND log = GetDlgItem(g_tools.page, IDC_TOOLS_LOG);
    // The log is read straight after the header, and its character count extends the length passed
    // to the clipboard.
    if (log) length += static_cast<size_t>(GetWindowTextW(log, report + length, static_cast<int>(LOG_COPY_CHARS)));
    set_tools_status_pair(put_on_clipboard(report, length) ? COPIED : NOT_COPIED);
    free_block(report);
}

// ---- The nightly builds, remembered beside the language ----------------------------------

static constexpr wchar_t SETTINGS_KEY[] = L"Software\\ZORVEK\\Cleaner";
static constexpr wchar_t CHANNEL_VALUE[] = L"YtDlpChannel";

int nightly_chosen() {
    wchar_t value[16] = {};
    // One character is held back, so the zeroed buffer always ends in a zero. A longer stored
    // value fails the read and counts as stable.
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, SETTINGS_KEY, CHANNEL_VALUE, RRF_RT_REG_SZ, nullptr, value, &bytes) !=
        ERROR_SUCCESS) {
        return 0;
    }
    // The stored text is compared without regard to case, and anything other than "nightly" means
    // stable.
    return lstrcmpiW(value, L"nightly") == 0;
}

static void save_channel(bool nightly) {
    HKEY key = nullptr;
    // The key is created if missing. When it cannot be opened the choice is not remembered, and
    // nothing reports it.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    // The stored size counts the terminating zero, as REG_SZ data should.
    const wchar_t* text = nightly ? L"nightly" : L"stable";
    (void)RegSetValueExW(key, CHANNEL_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                         static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void on_nightly_toggled() {
    HWND box = GetDlgItem(g_tools.page, IDC_TOOLS_NIGHTLY);
    // The check box's state at the moment of the click is what gets saved.
    if (box) save_channel(SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED);
}

// The nightly box shows once it matters: when chosen before, or offered after a refusal.
void set_nightly_control() {
    HWND box = GetDlgItem(g_tools.page, IDC_TOOLS_NIGHTLY);
    if (!box) return;
    const int chosen = nightly_chosen();
    SendMessageW(box, BM_SETCHECK, chosen ? BST_CHECKED : BST_UNCHECKED, 0);
    // The box is shown here only when nightly was stored before; otherwise it is hidden.
    ShowWindow(box, chosen ? SW_SHOWNA : SW_HIDE);
}
