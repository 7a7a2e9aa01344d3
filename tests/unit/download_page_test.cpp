// Download requests on the real tools page with test-double tools that record their arguments and
// play scripted output: the exact yt-dlp, ffprobe and ffmpeg command lines, inspection, MP4 and MP3
// downloads, the audio check and conversion, the final file checks, missing tools with the setup
// offer and resume, and Cancel at every step.
#include "zt.h"
#include "fixture.h"
#include "window_fixture.h"
#include "download_prefix.h"

#include <commctrl.h>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "fs/memory.h"
#include "tools/downloader_internal.h"
#include "tools/tools.h"
#include "tools/tools_internal.h"

namespace {

constexpr wchar_t HOME_DIR[] = L"C:\\ztest\\download_page";
[[maybe_unused]] const int relaunched = zt::relaunch_inside_prefix(HOME_DIR);

constexpr wchar_t TOOLS_DIR[] = L"C:\\ztest\\download_page\\media-tools";
constexpr wchar_t OUT_DIR[] = L"C:\\ztest\\download_page\\out";
constexpr wchar_t DOUBLE_EXE[] = L"C:\\ztest\\download_page\\media_double.exe";
constexpr wchar_t SCRIPT_FILE[] = L"C:\\ztest\\download_page\\SETUP_MEDIA_TOOLS.ps1";
constexpr wchar_t LINK[] = L"https://example.com/watch?v=abc";
constexpr DWORD JOB_TIMEOUT_MS = 60000;

using zt::control;
using zt::send_command;
using Text = zt::Text<8192>;

bool job_idle() {
    return g_tools.job == TOOL_JOB_NONE && g_tools.child.process == nullptr;
}

bool converting() {
    return g_tools.job == TOOL_JOB_AUDIO_CONVERT;
}

bool downloading() {
    return g_tools.job == TOOL_JOB_DOWNLOAD;
}

bool setup_running() {
    return g_tools.job == TOOL_JOB_SETUP;
}

Text status_text() {
    Text text{};
    GetWindowTextW(control(IDC_TOOLS_STATUS), text.value, ARRAYSIZE(text.value));
    return text;
}

Text log_text() {
    Text text{};
    GetWindowTextW(control(IDC_TOOLS_LOG), text.value, ARRAYSIZE(text.value));
    return text;
}

void tool_path(wchar_t* out, const wchar_t* name, const wchar_t* suffix) {
    swprintf(out, 1024, L"%ls\\%ls%ls", TOOLS_DIR, name, suffix);
}

void write_utf8(const wchar_t* path, const char* text) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
}

// Text read whole, UTF-8 into UTF-16; empty when the file is missing.
Text read_file(const wchar_t* path) {
    Text text{};
    static char bytes[16384];
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    DWORD got = 0;
    ReadFile(file, bytes, sizeof(bytes) - 1, &got, nullptr);
    CloseHandle(file);
    bytes[got] = 0;
    MultiByteToWideChar(CP_UTF8, 0, bytes, -1, text.value, ARRAYSIZE(text.value));
    return text;
}

void set_script(const wchar_t* tool, const char* script) {
    wchar_t path[1024];
    tool_path(path, tool, L".script.txt");
    write_utf8(path, script);
}

Text recorded_args(const wchar_t* tool) {
    wchar_t path[1024];
    tool_path(path, tool, L".args.txt");
    return read_file(path);
}

void forget_args(const wchar_t* tool) {
    wchar_t path[1024];
    tool_path(path, tool, L".args.txt");
    DeleteFileW(path);
}

void install_tool(const wchar_t* tool) {
    wchar_t path[1024];
    tool_path(path, tool, L".exe");
    CopyFileW(DOUBLE_EXE, path, FALSE);
    forget_args(tool);
    set_script(tool, "");
}

// A tool the previous job ran can still be mapped for a moment after its process ended, and
// cannot be deleted meanwhile: the removal is retried until the file is gone.
void remove_tool(const wchar_t* tool) {
    wchar_t path[1024];
    tool_path(path, tool, L".exe");
    // Under Wine a file still running can be deleted and stays visible until it ends.
    for (int attempt = 0; attempt < 200; ++attempt) {
        DeleteFileW(path);
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return;
        Sleep(50);
    }
    zt::print(L"  could not remove %ls (error %lu)\n", path, GetLastError());
}

void install_all_tools() {
    CreateDirectoryW(TOOLS_DIR, nullptr);
    for (const wchar_t* tool : {L"yt-dlp", L"ffmpeg", L"ffprobe"}) install_tool(tool);
    remove_tool(L"deno");
}

// A fresh, empty output folder.
void reset_out_dir() {
    CreateDirectoryW(OUT_DIR, nullptr);
    wchar_t pattern[1024];
    swprintf(pattern, ARRAYSIZE(pattern), L"%ls\\*", OUT_DIR);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        wchar_t path[1024];
        swprintf(path, ARRAYSIZE(path), L"%ls\\%ls", OUT_DIR, found.cFileName);
        DeleteFileW(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

int temporary_files_left() {
    wchar_t pattern[1024];
    swprintf(pattern, ARRAYSIZE(pattern), L"%ls\\.zorvek-*", OUT_DIR);
    return zt::count_matching(pattern);
}

bool versions_read() {
    return g_tools.versions_read != 0;
}

// The page reads the tools' versions by running them when it opens; a test changes the tools
// only once they have answered.
struct Page {
    Page() {
        ok = open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_DOWNLOAD, UI_ENGLISH, 96, L'C') != 0;
        if (!ok) return;
        ok = zt::pump_until(versions_read, JOB_TIMEOUT_MS);
        SetWindowTextW(control(IDC_TOOLS_FOLDER), OUT_DIR);
        SetWindowTextW(control(IDC_TOOLS_LINK), LINK);
    }
    ~Page() { zt::close_page(); }
    bool ok;
};

void press(int id) {
    send_command(id, BN_CLICKED);
}

void select_item(int id, int index) {
    SendMessageW(control(id), CB_SETCURSEL, index, 0);
    send_command(id, CBN_SELCHANGE);
}

int progress() {
    return static_cast<int>(SendMessageW(control(IDC_TOOLS_PROGRESS), PBM_GETPOS, 0, 0));
}

// The arguments every yt-dlp run starts with, after its own path.
constexpr char COMMON[] =
    "--ignore-config\n--no-plugin-dirs\n--no-remote-components\n--no-js-runtimes\n--no-playlist\n--playlist-items\n1\n"
    "--no-overwrites\n--socket-timeout\n20\n--encoding\nutf-8\n--no-colors\n--match-filter\n!is_live\n--windows-filenames\n";

Text expected_args(const char* middle, const char* tail) {
    static char bytes[8192];
    snprintf(bytes, sizeof(bytes), "C:\\ztest\\download_page\\media-tools\\yt-dlp.exe\n%s%s%s", COMMON, middle, tail);
    Text text{};
    MultiByteToWideChar(CP_UTF8, 0, bytes, -1, text.value, ARRAYSIZE(text.value));
    return text;
}

constexpr char INSPECT_SCRIPT[] =
    "[generic] Extracting URL\n"
    "ZORVEK_SITE Generic \xE2\x80\x94 Clip\n"
    "ZORVEK_FORMATS [{\"width\": 640, \"height\": 360, \"vcodec\": \"avc1\"}, {\"width\": null, \"height\": null, \"vcodec\": \"none\"},"
    " {\"width\": 1280, \"height\": 720, \"vcodec\": \"vp9\"}]\n";

constexpr char DOWNLOAD_TAIL_START[] =
    "--ffmpeg-location\nC:\\ztest\\download_page\\media-tools\n--paths\nC:\\ztest\\download_page\\out\n-o\n";
constexpr char PROGRESS_PART[] =
    "--newline\n--no-simulate\n--progress\n--progress-delta\n0.15\n"
    "--progress-template\ndownload:ZORVEK_PROGRESS %(progress._percent_str)s\n"
    "--progress-template\npostprocess:ZORVEK_CONVERT %(progress.status)s\n"
    "--print\nafter_move:ZORVEK_FILE %(filepath)s\n";

constexpr wchar_t MP4_FILE[] = L"C:\\ztest\\download_page\\out\\Clip [abc] 1280x720.mp4";

// yt-dlp's download: progress, the file, the after-move line.
constexpr char MP4_DOWNLOAD_SCRIPT[] =
    "ZORVEK_PROGRESS  12.5%\n"
    "@make 2048 C:\\ztest\\download_page\\out\\Clip [abc] 1280x720.mp4\n"
    "ZORVEK_PROGRESS 100.0%\n"
    "ZORVEK_CONVERT finished\n"
    "ZORVEK_FILE C:\\ztest\\download_page\\out\\Clip [abc] 1280x720.mp4\n";

bool inspect(Page& page) {
    set_script(L"yt-dlp", INSPECT_SCRIPT);
    press(IDC_TOOLS_SHOW_RESOLUTIONS);
    return zt::pump_until(job_idle, JOB_TIMEOUT_MS) && g_tools.link_inspected;
}

// Returns true so that it can come first among InspectedPage's members, before the page opens.
bool install_tools_and_empty_output(void (*before_open)()) {
    install_all_tools();
    reset_out_dir();
    if (before_open) before_open();
    return true;
}

// Where most download tests begin: every tool installed, an empty output folder, then (after
// `before_open`, when given) the page open on the link and the link inspected.
struct InspectedPage {
    explicit InspectedPage(void (*before_open)() = nullptr)
        : arranged(install_tools_and_empty_output(before_open)) {}
    bool arranged;
    Page page;
    bool ok = page.ok && inspect(page);
};

// Gives each tool its script (null: the tool keeps the one it has) and presses Click to download.
void start_download(const char* yt_dlp, const char* ffprobe = nullptr, const char* ffmpeg = nullptr) {
    set_script(L"yt-dlp", yt_dlp);
    if (ffprobe) set_script(L"ffprobe", ffprobe);
    if (ffmpeg) set_script(L"ffmpeg", ffmpeg);
    press(IDC_TOOLS_DOWNLOAD);
}

// Answers the next message box of this process with a button, from a thread of its own.
struct BoxAnswer {
    int button;
    int answered;
    wchar_t text[512];
};

DWORD WINAPI answer_box(void* parameter) {
    BoxAnswer* answer = static_cast<BoxAnswer*>(parameter);
    for (int i = 0; i < 1000; ++i) {
        // Tests running beside this one show boxes of the same title: only this process's counts.
        HWND box = nullptr;
        DWORD pid = 0;
        while ((box = FindWindowExW(nullptr, box, L"#32770", L"ZORVEK CLEANER")) != nullptr) {
            GetWindowThreadProcessId(box, &pid);
            if (pid == GetCurrentProcessId()) break;
        }
        if (box) {
            HWND text = GetDlgItem(box, 0xFFFF);
            if (text) GetWindowTextW(text, answer->text, ARRAYSIZE(answer->text));
            PostMessageW(GetDlgItem(box, answer->button), BM_CLICK, 0, 0);
            answer->answered = 1;
            return 0;
        }
        Sleep(20);
    }
    return 0;
}

HANDLE answer_next_box(BoxAnswer* answer) {
    return CreateThread(nullptr, 0, answer_box, answer, 0, nullptr);
}

void install_setup_double(const char* script) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, ARRAYSIZE(system));
    wchar_t path[1024];
    swprintf(path, ARRAYSIZE(path), L"%ls\\WindowsPowerShell\\v1.0\\powershell.exe", system);
    CopyFileW(DOUBLE_EXE, path, FALSE);
    swprintf(path, ARRAYSIZE(path), L"%ls\\WindowsPowerShell\\v1.0\\powershell.script.txt", system);
    write_utf8(path, script);
    swprintf(path, ARRAYSIZE(path), L"%ls\\WindowsPowerShell\\v1.0\\powershell.args.txt", system);
    DeleteFileW(path);
    write_utf8(SCRIPT_FILE, "# stands in for the setup script\n");
}

// A work folder as the setup script leaves it in the temporary folder when it is ended.
void plant_work_folder(wchar_t* out, const wchar_t* id) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(ARRAYSIZE(temp), temp);
    swprintf(out, 1024, L"%lszorvek-media-tools-%ls", temp, id);
    CreateDirectoryW(out, nullptr);
    wchar_t file[1024];
    swprintf(file, ARRAYSIZE(file), L"%ls\\ffmpeg-master-latest-win64-gpl.zip", out);
    write_utf8(file, "archive");
}

bool present(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

Text setup_args() {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, ARRAYSIZE(system));
    wchar_t path[1024];
    swprintf(path, ARRAYSIZE(path), L"%ls\\WindowsPowerShell\\v1.0\\powershell.args.txt", system);
    return read_file(path);
}

}  // namespace

ZT_TEST(inspection_runs_yt_dlp_with_the_exact_arguments_and_offers_the_resolutions) {
    InspectedPage page;
    ZT_REQUIRE(page.ok);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(recorded_args(L"yt-dlp").value),
                static_cast<const wchar_t*>(expected_args(
                    "--simulate\n--print\nZORVEK_SITE %(extractor_key)s \xE2\x80\x94 %(title).240s\n"
                    "--print\nZORVEK_FORMATS %(formats.:.{width,height,vcodec})j\n",
                    "--\nhttps://example.com/watch?v=abc\n").value));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value),
                L"Resolutions are ready. Choose one, then press the red Click to download button.");
    HWND resolutions = control(IDC_TOOLS_RESOLUTION);
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(resolutions, CB_GETCOUNT, 0, 0)), 3);
    wchar_t item[80] = {};
    SendMessageW(resolutions, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(item), L"1280 \u00D7 720");
    ZT_CHECK(IsWindowEnabled(resolutions));
    ZT_CHECK(wcsstr(log_text().value, L"Generic \u2014 Clip") != nullptr);
}

ZT_TEST(an_mp4_at_a_chosen_resolution_is_downloaded_checked_and_reported) {
    InspectedPage page;
    ZT_REQUIRE(page.ok);
    select_item(IDC_TOOLS_RESOLUTION, 1);
    // A trailing backslash on the folder matches the files inside it as without.
    SetWindowTextW(control(IDC_TOOLS_FOLDER), L"C:\\ztest\\download_page\\out\\");
    start_download(MP4_DOWNLOAD_SCRIPT, "streams.stream.0.codec_name=\"aac\"\n");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Downloading…");
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));

    char middle[2048];
    // The folder reaches yt-dlp as its full path, the trailing backslash included.
    snprintf(middle, sizeof(middle), "%s%s%s%s",
             "--ffmpeg-location\nC:\\ztest\\download_page\\media-tools\n--paths\nC:\\ztest\\download_page\\out\\\n-o\n",
             "%(title).120B [%(id).48B] %(width)sx%(height)s.%(ext)s\n", PROGRESS_PART,
             "-f\nbv*[width=1280][height=720]+ba/bv*[width=1280][height=720]\n--merge-output-format\nmp4\n--recode-video\nmp4\n");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(recorded_args(L"yt-dlp").value),
                static_cast<const wchar_t*>(expected_args(middle, "--\nhttps://example.com/watch?v=abc\n").value));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(recorded_args(L"ffprobe").value),
                L"C:\\ztest\\download_page\\media-tools\\ffprobe.exe\n-v\nerror\n-protocol_whitelist\nfile\n-f\nmov\n"
                L"-select_streams\na\n-show_entries\nstream=codec_name\n-of\nflat\n-i\n"
                L"C:\\ztest\\download_page\\out\\Clip [abc] 1280x720.mp4\n");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(recorded_args(L"ffmpeg").value), L"");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Saved. Final file size 0.00 MiB (2048 bytes).");
    ZT_CHECK_EQ(zt::file_size(MP4_FILE), 2048);
    ZT_CHECK_EQ(progress(), 100);
    // The inspection survives the download: the same link can be fetched again without one.
    ZT_CHECK_EQ(g_tools.link_inspected, 1);
}

ZT_TEST(mp3_uses_the_audio_arguments_and_is_reported_without_ffprobe) {
    InspectedPage page;
    ZT_REQUIRE(page.ok);
    select_item(IDC_TOOLS_RESOLUTION, 2);
    select_item(IDC_TOOLS_FORMAT, FORMAT_MP3);
    ZT_CHECK(!IsWindowEnabled(control(IDC_TOOLS_RESOLUTION)));
    start_download("@make 3000 C:\\ztest\\download_page\\out\\Clip [abc].mp3\n"
                   "ZORVEK_FILE C:\\ztest\\download_page\\out\\Clip [abc].mp3\n");
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    char middle[2048];
    snprintf(middle, sizeof(middle), "%s%s%s%s", DOWNLOAD_TAIL_START, "%(title).120B [%(id).48B].%(ext)s\n",
             PROGRESS_PART, "-f\nbestaudio/best\n-x\n--audio-format\nmp3\n--audio-quality\n192K\n");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(recorded_args(L"yt-dlp").value),
                static_cast<const wchar_t*>(expected_args(middle, "--\nhttps://example.com/watch?v=abc\n").value));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(recorded_args(L"ffprobe").value), L"");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Saved. Final file size 0.00 MiB (3000 bytes).");
}

ZT_TEST(a_download_without_a_chosen_resolution_asks_for_the_best_and_deno_is_passed_when_present) {
    InspectedPage page([] { install_tool(L"deno"); });
    ZT_REQUIRE(page.ok);
    start_download(MP4_DOWNLOAD_SCRIPT);
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    const Text args = recorded_args(L"yt-dlp");
    ZT_CHECK(wcsstr(args.value, L"--windows-filenames\n--js-runtimes\ndeno:C:\\ztest\\download_page\\media-tools\\deno.exe\n--ffmpeg-location\n") != nullptr);
    ZT_CHECK(wcsstr(args.value, L"\n-f\nbv*+ba/bv*\n--merge-output-format\n") != nullptr);
    ZT_CHECK_EQ(recorded_args(L"deno").value[0], L'\0');   // never started
    remove_tool(L"deno");
}

ZT_TEST(opus_audio_is_converted_and_replaces_the_download_leaving_no_temporary_file) {
    InspectedPage page;
    ZT_REQUIRE(page.ok);
    start_download(MP4_DOWNLOAD_SCRIPT, "streams.stream.0.codec_name=\"opus\"\n", "@make-last 5000\n");
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    const Text args = recorded_args(L"ffmpeg");
    const wchar_t prefix[] =
        L"C:\\ztest\\download_page\\media-tools\\ffmpeg.exe\n-hide_banner\n-loglevel\nerror\n-nostdin\n-y\n"
        L"-protocol_whitelist\nfile\n-f\nmov\n-i\nC:\\ztest\\download_page\\out\\Clip [abc] 1280x720.mp4\n-map\n0\n"
        L"-c\ncopy\n-c:a\naac\n-b:a\n192k\n-f\nmp4\nC:\\ztest\\download_page\\out\\.zorvek-{";
    ZT_CHECK(wcsncmp(args.value, prefix, wcslen(prefix)) == 0);
    const size_t length = wcslen(args.value);
    ZT_CHECK(length == wcslen(prefix) + 36 + wcslen(L"}.tmp\n") && wcscmp(args.value + length - 6, L"}.tmp\n") == 0);
    ZT_CHECK_EQ(zt::file_size(MP4_FILE), 5000);
    ZT_CHECK_EQ(temporary_files_left(), 0);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Saved. Final file size 0.00 MiB (5000 bytes).");
}

ZT_TEST(a_download_touched_during_the_conversion_is_not_replaced) {
    InspectedPage page;
    ZT_REQUIRE(page.ok);
    start_download(MP4_DOWNLOAD_SCRIPT, "streams.stream.0.codec_name=\"opus\"\n",
                   "@make-last 5000\n@sleep 1500\n");
    ZT_REQUIRE(zt::pump_until(converting, JOB_TIMEOUT_MS));
    HANDLE file = CreateFileW(MP4_FILE, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ZT_REQUIRE(file != INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart += 10000000ull * 3600;
    FILETIME later;
    later.dwLowDateTime = ticks.LowPart;
    later.dwHighDateTime = ticks.HighPart;
    ZT_CHECK(SetFileTime(file, nullptr, nullptr, &later));
    CloseHandle(file);
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    ZT_CHECK_EQ(zt::file_size(MP4_FILE), 2048);
    ZT_CHECK_EQ(temporary_files_left(), 0);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value),
                L"Audio conversion did not complete. The original video is still in the output folder.");
}

ZT_TEST(cancel_during_the_conversion_keeps_the_download_and_removes_the_temporary_file) {
    InspectedPage page;
    ZT_REQUIRE(page.ok);
    start_download(MP4_DOWNLOAD_SCRIPT, "streams.stream.0.codec_name=\"opus\"\n",
                   "@make-last 100\nconverting\n@sleep 60000\n");
    ZT_REQUIRE(zt::pump_until([] { return converting() && wcsstr(log_text().value, L"converting") != nullptr; },
                              JOB_TIMEOUT_MS));
    ZT_CHECK_EQ(temporary_files_left(), 1);
    const ULONGLONG start = GetTickCount64();
    press(IDC_TOOLS_CANCEL);
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    ZT_CHECK(GetTickCount64() - start < 20000);
    ZT_CHECK_EQ(zt::file_size(MP4_FILE), 2048);
    ZT_CHECK_EQ(temporary_files_left(), 0);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value),
                L"Audio conversion did not complete. The original video is still in the output folder.");
}

ZT_TEST(cancel_during_the_download_keeps_what_was_downloaded) {
    InspectedPage page;
    ZT_REQUIRE(page.ok);
    start_download("@make 700 C:\\ztest\\download_page\\out\\Clip [abc] 1280x720.mp4.part\n"
                   "ZORVEK_PROGRESS 37.0%\n@sleep 60000\n");
    ZT_REQUIRE(zt::pump_until([] { return downloading() && progress() == 37; }, JOB_TIMEOUT_MS));
    ZT_CHECK(IsWindowEnabled(control(IDC_TOOLS_CANCEL)));
    press(IDC_TOOLS_CANCEL);
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value),
                L"Cancelled. You can retry the same link to resume a partial download.");
    ZT_CHECK_EQ(zt::file_size(L"C:\\ztest\\download_page\\out\\Clip [abc] 1280x720.mp4.part"), 700);
    ZT_CHECK_EQ(g_tools.link_inspected, 1);
}

ZT_TEST(a_saved_file_outside_the_folder_or_with_the_wrong_extension_is_not_verified) {
    reset_out_dir();
    CreateDirectoryW(L"C:\\ztest\\download_page\\out\\sub", nullptr);
    CreateDirectoryW(L"C:\\ztest\\download_page\\out\\folder.mp4", nullptr);
    CreateDirectoryW(L"C:\\ztest\\download_page\\outer", nullptr);
    for (const wchar_t* path : {L"C:\\ztest\\download_page\\out\\a.mp4", L"C:\\ztest\\download_page\\out\\sub\\b.mp4",
                                L"C:\\ztest\\download_page\\out\\c.mp3", L"C:\\ztest\\download_page\\out\\D.MP4",
                                L"C:\\ztest\\download_page\\outer\\e.mp4"}) {
        write_utf8(path, "data");
    }
    struct Case { const wchar_t* folder; const wchar_t* file; int mp4; int verified; };
    static const Case cases[] = {
        {OUT_DIR, L"C:\\ztest\\download_page\\out\\a.mp4", 1, 1},
        {L"C:\\ztest\\download_page\\out\\\\", L"C:\\ztest\\download_page\\out\\a.mp4", 1, 1},
        {L"c:\\ZTEST\\download_page\\OUT", L"C:\\ztest\\download_page\\out\\a.mp4", 1, 1},
        {OUT_DIR, L"C:\\ztest\\download_page\\out\\D.MP4", 1, 1},
        {OUT_DIR, L"C:\\ztest\\download_page\\out\\sub\\..\\a.mp4", 1, 1},
        {OUT_DIR, L"C:\\ztest\\download_page\\out\\c.mp3", 0, 1},
        {OUT_DIR, L"C:\\ztest\\download_page\\out\\sub\\b.mp4", 1, 0},    // in a subfolder
        {OUT_DIR, L"D:\\ztest\\download_page\\out\\a.mp4", 1, 0},         // on another drive
        {OUT_DIR, L"C:\\ztest\\download_page\\outer\\e.mp4", 1, 0},        // a sibling sharing the name's start
        {OUT_DIR, L"C:\\ztest\\download_page\\out\\a.mp4", 0, 0},          // MP3 expected
        {OUT_DIR, L"C:\\ztest\\download_page\\out\\c.mp3", 1, 0},          // MP4 expected
        {OUT_DIR, L"C:\\ztest\\download_page\\out\\a.mp4:hidden.mp4", 1, 0},
        {OUT_DIR, L"C:\\ztest\\download_page\\out\\folder.mp4", 1, 0},     // a directory
        {OUT_DIR, L"C:\\ztest\\download_page\\out\\missing.mp4", 1, 0},
        {OUT_DIR, L"C:\\ztest\\download_page\\out\\", 1, 0},
        {OUT_DIR, L"", 1, 0},
    };
    for (const Case& c : cases) {
        wcscpy(g_tools.output_folder, c.folder);
        wcscpy(g_tools.final_file, c.file);
        if (!ZT_CHECK_EQ(check_final_file(c.mp4), c.verified)) zt::print(L"  %ls in %ls\n", c.file, c.folder);
    }
}

ZT_TEST(a_marker_naming_a_file_in_a_subfolder_fails_the_download_check) {
    InspectedPage page([] { CreateDirectoryW(L"C:\\ztest\\download_page\\out\\sub", nullptr); });
    ZT_REQUIRE(page.ok);
    start_download("@make 10 C:\\ztest\\download_page\\out\\sub\\x.mp4\n"
                   "ZORVEK_FILE C:\\ztest\\download_page\\out\\sub\\x.mp4\n");
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Could not verify the final file. Check the download log.");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(recorded_args(L"ffprobe").value), L"");
}

ZT_TEST(missing_ffprobe_offers_setup_which_then_resumes_the_download_itself) {
    InspectedPage page;
    ZT_REQUIRE(page.ok);
    remove_tool(L"ffprobe");
    char script[1024];
    snprintf(script, sizeof(script),
             "Fetching tools\nZORVEK_PROGRESS 50%%\n@copy %ls|%ls\\ffprobe.exe\nTools ready\n@exit 0\n", DOUBLE_EXE, TOOLS_DIR);
    install_setup_double(script);
    set_script(L"yt-dlp", MP4_DOWNLOAD_SCRIPT);
    set_script(L"ffprobe", "streams.stream.0.codec_name=\"aac\"\n");
    forget_args(L"yt-dlp");

    BoxAnswer answer{IDYES, 0, {}};
    HANDLE answerer = answer_next_box(&answer);
    PostMessageW(g_tools.page, WM_COMMAND, MAKEWPARAM(IDC_TOOLS_DOWNLOAD, BN_CLICKED),
                 reinterpret_cast<LPARAM>(control(IDC_TOOLS_DOWNLOAD)));
    ZT_REQUIRE(zt::pump_until([] { return g_tools.job != TOOL_JOB_NONE; }, JOB_TIMEOUT_MS));
    WaitForSingleObject(answerer, 30000);
    CloseHandle(answerer);
    ZT_CHECK(answer.answered);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(answer.text),
                L"Download the video and audio tools? Internet access is required. The first setup is about 181 MB.");
    ZT_REQUIRE_EQ(g_tools.job, static_cast<int>(TOOL_JOB_SETUP));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Preparing the download tools. Setup messages appear below.");
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));

    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, ARRAYSIZE(system));
    wchar_t want[2048];
    swprintf(want, ARRAYSIZE(want),
             L"%ls\\WindowsPowerShell\\v1.0\\powershell.exe\n-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-File\n%ls\n"
             L"-Mode\nUpdate\n-Channel\nstable\n",
             system, SCRIPT_FILE);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(setup_args().value), static_cast<const wchar_t*>(want));
    // The download itself resumed, not a new inspection.
    ZT_CHECK(wcsstr(recorded_args(L"yt-dlp").value, L"--no-simulate") != nullptr);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Saved. Final file size 0.00 MiB (2048 bytes).");
}

ZT_TEST(setup_failure_cancel_and_refusal_show_their_messages) {
    install_all_tools();
    remove_tool(L"ffprobe");
    Page page;
    ZT_REQUIRE(page.ok);

    // Failure. A work folder that an earlier, cancelled setup left goes before the setup starts.
    wchar_t left_before[1024];
    plant_work_folder(left_before, L"00000000000000000000000000000001");
    install_setup_double("Downloading\nERROR: checksum mismatch\n@exit 3\n");
    BoxAnswer yes{IDYES, 0, {}};
    HANDLE answerer = answer_next_box(&yes);
    PostMessageW(g_tools.page, WM_COMMAND, MAKEWPARAM(IDC_TOOLS_SETUP, BN_CLICKED), 0);
    ZT_REQUIRE(zt::pump_until(setup_running, JOB_TIMEOUT_MS));
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    WaitForSingleObject(answerer, 30000);
    CloseHandle(answerer);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Media tool setup failed. See the error below.");
    ZT_CHECK(wcsstr(log_text().value, L"ERROR: checksum mismatch") != nullptr);
    ZT_CHECK(!present(left_before));

    // Cancel.
    install_setup_double("Downloading\n@sleep 60000\n");
    BoxAnswer again{IDYES, 0, {}};
    answerer = answer_next_box(&again);
    PostMessageW(g_tools.page, WM_COMMAND, MAKEWPARAM(IDC_TOOLS_SETUP, BN_CLICKED), 0);
    ZT_REQUIRE(zt::pump_until([] { return setup_running() && wcsstr(log_text().value, L"Downloading") != nullptr; },
                              JOB_TIMEOUT_MS));
    WaitForSingleObject(answerer, 30000);
    CloseHandle(answerer);
    // What the cancelled script downloaded so far goes as soon as it has been ended.
    wchar_t left_by_cancel[1024];
    plant_work_folder(left_by_cancel, L"00000000000000000000000000000002");
    press(IDC_TOOLS_CANCEL);
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Media tool setup cancelled.");
    ZT_CHECK(!present(left_by_cancel));

    // Refusal: nothing runs, nothing is said; a download then reports the missing tools.
    install_setup_double("@exit 0\n");
    ZT_REQUIRE(inspect(page));
    BoxAnswer no{IDNO, 0, {}};
    answerer = answer_next_box(&no);
    PostMessageW(g_tools.page, WM_COMMAND, MAKEWPARAM(IDC_TOOLS_DOWNLOAD, BN_CLICKED), 0);
    zt::pump_for(500);
    WaitForSingleObject(answerer, 30000);
    CloseHandle(answerer);
    zt::pump_for(300);
    ZT_CHECK(no.answered);
    ZT_CHECK(job_idle());
    ZT_CHECK_EQ(setup_args().value[0], L'\0');
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Media tools are incomplete.");
}

ZT_TEST(without_the_setup_script_the_missing_tools_are_reported_with_its_message) {
    install_all_tools();
    remove_tool(L"yt-dlp");
    DeleteFileW(SCRIPT_FILE);
    Page page;
    ZT_REQUIRE(page.ok);
    press(IDC_TOOLS_SHOW_RESOLUTIONS);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value),
                L"The tool setup script is missing. Reinstall from the complete setup package.");
    ZT_CHECK(job_idle());
}

ZT_TEST(folder_paths_that_yt_dlp_would_expand_are_recognised) {
    struct Case {
        const wchar_t* path;
        int want;
    };
    static const Case cases[] = {
        {L"C:\\Videos",                  0},
        {L"C:\\Videos\\%USERPROFILE%",   1},
        {L"C:\\%NAME%\\Videos",          1},
        {L"C:\\Videos\\100%%",           1},   // %% becomes one sign
        {L"C:\\Videos\\100% sure",       0},   // one sign alone stays
        {L"C:\\Videos\\50% or 60%",      1},   // "% or 60%" reads as a name
        {L"C:\\Videos\\$HOME",           1},
        {L"C:\\Videos\\${HOME}",         1},
        {L"C:\\Videos\\$_x",             1},
        {L"C:\\Videos\\$-x",             1},
        {L"C:\\Videos\\$9",              1},
        {L"C:\\Videos\\$$",              1},   // $$ becomes one sign
        {L"C:\\Videos\\cost$",           0},
        {L"C:\\Videos\\cost$ 5",         0},
        {L"C:\\Videos\\$.x",             0},
        {L"\\\\server\\share$\\Videos",  0},   // an administrative share
        {L"C:\\Videos\\\u0641\u064a\u062f\u064a\u0648$\u0641", 0},   // only ASCII names are expanded
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(has_path_variable(c.path), c.want)) zt::print(L"  path %ls\n", c.path);
    }
}

ZT_TEST(a_folder_whose_path_yt_dlp_would_expand_is_refused_before_anything_starts) {
    static const wchar_t* const folders[] = {L"C:\\ztest\\download_page\\out %TEMP%",
                                             L"C:\\ztest\\download_page\\$HOME"};
    InspectedPage page([] {
        for (const wchar_t* folder : folders) CreateDirectoryW(folder, nullptr);
    });
    ZT_REQUIRE(page.ok);
    for (const wchar_t* folder : folders) {
        forget_args(L"yt-dlp");
        SetWindowTextW(control(IDC_TOOLS_FOLDER), folder);
        press(IDC_TOOLS_DOWNLOAD);
        ZT_CHECK(job_idle());
        ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value),
                    L"The folder path contains %NAME% or $NAME, which yt-dlp would replace and save elsewhere. "
                    L"Choose a folder without it.");
        ZT_CHECK_EQ(recorded_args(L"yt-dlp").value[0], L'\0');
    }

    // A fresh link is not inspected first for a download that could not start.
    SetWindowTextW(control(IDC_TOOLS_LINK), L"https://example.com/watch?v=other");
    ZT_REQUIRE(!g_tools.link_inspected);
    ZT_REQUIRE(set_tools_language(UI_ARABIC));
    press(IDC_TOOLS_DOWNLOAD);
    ZT_CHECK(job_idle());
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value),
                L"مسار المجلد يحوي %NAME% أو $NAME، وسيستبدله yt-dlp ويحفظ في مكان آخر. اختر مجلدًا بدونه.");
    ZT_CHECK_EQ(recorded_args(L"yt-dlp").value[0], L'\0');
    ZT_CHECK_EQ(g_tools.download_after_inspect, 0);
}

// ---- What the page says about yt-dlp's failures, the sign-in, the versions -------------------

namespace {

void set_version(const wchar_t* tool, const char* text) {
    wchar_t path[1024];
    tool_path(path, tool, L".version.txt");
    if (text) write_utf8(path, text);
    else DeleteFileW(path);
}

// One inspection whose yt-dlp prints `lines` and exits with `exit_code`.
void run_inspection(const char* lines, int exit_code) {
    char script[4096];
    snprintf(script, sizeof(script), "%s@exit %d\n", lines, exit_code);
    set_script(L"yt-dlp", script);
    press(IDC_TOOLS_SHOW_RESOLUTIONS);
}

// The lines as yt-dlp prints them (see PLATFORM.md): any video id, either apostrophe.
constexpr char FORMATS_LINES[] =
    "ZORVEK_SITE Youtube \xE2\x80\x94 Clip\n"
    "ZORVEK_FORMATS [{\"width\": 640, \"height\": 360, \"vcodec\": \"avc1\"}]\n";

struct AdviceCase {
    const char* lines;
    int exit_code;
    const wchar_t* english;
    const wchar_t* arabic_start;
    const wchar_t* logged;   // the raw line, kept in the log
};

const AdviceCase ADVICE_CASES[] = {
    {"[youtube] dQw4w9WgXcQ: Downloading webpage\n"
     "ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you\xE2\x80\x99re not a bot. Use --cookies-from-browser or --cookies "
     "for the authentication. See  https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp  for how to "
     "manually pass cookies. Also see  https://github.com/yt-dlp/yt-dlp/wiki/Extractors#exporting-youtube-cookies  for tips "
     "on effectively exporting YouTube cookies\n",
     1,
     L"The site asks you to sign in (a bot check, or a members-only, private or age-restricted video). Tick \u201CUse my "
     L"Firefox sign-in\u201D or \u201CUse a cookies file\u201D, then try again.",
     L"يطلب الموقع تسجيل الدخول", L"Sign in to confirm you\u2019re not a bot"},
    {"ERROR: [youtube] x-_9Zq1: Sign in to confirm you\xE2\x80\x99re not a bot. This helps protect our community. Learn more\n",
     1, L"The site asks you to sign in (a bot check, or a members-only, private or age-restricted video). Tick \u201CUse my "
        L"Firefox sign-in\u201D or \u201CUse a cookies file\u201D, then try again.",
     L"يطلب الموقع تسجيل الدخول", L"x-_9Zq1: Sign in to confirm you\u2019re not a bot"},
    {"ERROR: [youtube] x-_9Zq1: Sign in to confirm you're not a bot. This helps protect our community. Learn more\n",
     1, L"The site asks you to sign in (a bot check, or a members-only, private or age-restricted video). Tick \u201CUse my "
        L"Firefox sign-in\u201D or \u201CUse a cookies file\u201D, then try again.",
     L"يطلب الموقع تسجيل الدخول", L"x-_9Zq1: Sign in to confirm you're not a bot"},
    {"ERROR: [youtube] Ab3: Sign in to confirm your age. This video may be inappropriate for some users. Use "
     "--cookies-from-browser or --cookies for the authentication.\n",
     1, nullptr, L"يطلب الموقع تسجيل الدخول", L"Sign in to confirm your age"},
    {"ERROR: [youtube] Ab3: Private video. Sign in if you've been granted access to this video. Use "
     "--cookies-from-browser or --cookies for the authentication.\n",
     1, nullptr, L"يطلب الموقع تسجيل الدخول", L"Private video"},
    {"ERROR: [youtube] Ab3: Join this channel to get access to members-only content like this video, and other "
     "exclusive perks.\n",
     1, nullptr, L"يطلب الموقع تسجيل الدخول", L"members-only content"},
    {"ERROR: unable to download video data: HTTP Error 403: Forbidden\n", 1,
     L"The site refused the download (HTTP 403); a newer yt-dlp is usually needed. Press Update tools, then try again.",
     L"رفض الموقع التنزيل (HTTP 403)", L"ERROR: unable to download video data: HTTP Error 403: Forbidden"},
    {"WARNING: [youtube] No supported JavaScript runtime could be found. Only deno is enabled by default; to use "
     "another runtime add  --js-runtimes RUNTIME[:PATH]  to your command/config. YouTube extraction without a JS "
     "runtime has been deprecated, and some formats may be missing. See  "
     "https://github.com/yt-dlp/yt-dlp/wiki/EJS  for details on installing one\n",
     1, L"deno is missing or failed, so some formats (often the higher resolutions) may be missing. Press the tools "
        L"button below to install it.",
     L"أداة deno مفقودة أو تعطلت", L"No supported JavaScript runtime could be found"},
    {"WARNING: [youtube] kJQP7kiw5Fk: n challenge solving failed: Some formats may be missing. Ensure you have a "
     "supported JavaScript runtime and challenge solver script distribution installed.\n"
     "WARNING: Only images are available for download. use --list-formats to see them\n"
     "ERROR: [youtube] kJQP7kiw5Fk: Requested format is not available. Use --list-formats for a list of available "
     "formats\n",
     1, L"The chosen resolution is not available for this video. Choose another one, or Best available original "
        L"resolution.",
     L"الدقة المختارة غير متاحة", L"n challenge solving failed"},
    {"ERROR: Unsupported URL: https://example.com/watch?v=abc\n", 1,
     L"This link is not supported: it is not a video page yt-dlp knows. Check the link.", L"هذا الرابط غير مدعوم",
     L"ERROR: Unsupported URL"},
    {"ERROR: [youtube] Zz9: Video unavailable. This video has been removed by the uploader\n", 1,
     L"The video is unavailable: its owner removed it or made it unavailable.", L"الفيديو غير متاح:",
     L"Video unavailable"},
    {"ERROR: [youtube] Zz9: This live event will begin in 3 hours.\n", 1,
     L"This live event or premiere has not begun yet. Try again once it has started.", L"هذا البث لم يبدأ بعد",
     L"This live event will begin"},
    {"ERROR: [youtube] Zz9: The uploader has not made this video available in your country\n", 1,
     L"The video is not available in your country.", L"الفيديو غير متاح في بلدك", L"available in your country"},
    {"ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or provide the path using "
     "--ffmpeg-location\n",
     1, L"yt-dlp could not use ffmpeg or ffprobe. Press the tools button below to install them again.",
     L"تعذّر على yt-dlp استخدام ffmpeg", L"ffprobe and ffmpeg not found"},
    // Any other ERROR: the last one as printed, and the way to report it.
    {"ERROR: [generic] first\nERROR: [generic] Unable to extract title; please report this issue\n", 1,
     L"The operation did not complete. The tool said: ERROR: [generic] Unable to extract title; please report this "
     L"issue \u2014 Copy details copies the log for a bug report.",
     L"تعذّرت العملية. قالت الأداة: \u2066ERROR: [generic] Unable to extract title", L"Unable to extract title"},
    {"plain words\n", 1, L"The operation did not complete. See the site or tool message below.",
     L"تعذّرت العملية. راجع رسالة الموقع", L"plain words"},
    // A warning on an inspection that worked says which formats may be missing.
    {"WARNING: [youtube] Ab3: n challenge solving failed: Some formats may be missing.\n", 0,
     L"deno is missing or failed, so some formats (often the higher resolutions) may be missing. Press the tools "
     L"button below to install it.",
     L"أداة deno مفقودة أو تعطلت", L"n challenge solving failed"},
};

bool starts_with_text(const wchar_t* text, const wchar_t* prefix) {
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

}  // namespace

ZT_TEST(yt_dlp_failures_show_their_cause_and_next_step_in_both_languages_and_keep_the_raw_line) {
    install_all_tools();
    Page page;
    ZT_REQUIRE(page.ok);
    for (int language : {UI_ENGLISH, UI_ARABIC}) {
        ZT_REQUIRE(set_tools_language(language));
        for (const AdviceCase& c : ADVICE_CASES) {
            char lines[3072];
            snprintf(lines, sizeof(lines), "%s%s", c.exit_code == 0 ? FORMATS_LINES : "", c.lines);
            run_inspection(lines, c.exit_code);
            ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
            const Text status = status_text();
            bool ok = true;
            if (language == UI_ENGLISH && c.english) ok = ZT_CHECK_EQ(static_cast<const wchar_t*>(status.value), c.english);
            if (language == UI_ARABIC) ok = ZT_CHECK(starts_with_text(status.value, c.arabic_start));
            ok = ZT_CHECK(wcsstr(log_text().value, c.logged) != nullptr) && ok;
            ZT_CHECK_EQ(g_tools.link_inspected, c.exit_code == 0 ? 1 : 0);
            if (!ok) zt::print(L"  case %.60hs\n  status %ls\n", c.lines, status.value);
        }
    }
    ZT_REQUIRE(set_tools_language(UI_ENGLISH));
}

ZT_TEST(a_refusal_after_an_update_offers_the_nightly_builds_and_the_choice_is_remembered) {
    install_all_tools();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\ZORVEK\\Cleaner", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"YtDlpChannel");
        RegCloseKey(key);
    }
    {
        Page page;
        ZT_REQUIRE(page.ok);
        HWND nightly = control(IDC_TOOLS_NIGHTLY);
        ZT_CHECK(!IsWindowVisible(nightly));
        run_inspection("ERROR: unable to download video data: HTTP Error 403: Forbidden\n", 1);
        ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
        ZT_CHECK(!IsWindowVisible(nightly));   // first the stable update is offered

        g_tools.updated_here = 1;   // as after a setup that ended well
        run_inspection("ERROR: unable to download video data: HTTP Error 403: Forbidden\n", 1);
        ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
        ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value),
                    L"The site still refuses the download (HTTP 403) after the update. Tick Nightly yt-dlp, press Update "
                    L"tools, then try again.");
        ZT_CHECK(IsWindowVisible(nightly));
        SendMessageW(nightly, BM_SETCHECK, BST_CHECKED, 0);
        send_command(IDC_TOOLS_NIGHTLY);
    }
    // Remembered beside the language, and passed to the setup script.
    Page page;
    ZT_REQUIRE(page.ok);
    ZT_CHECK(IsWindowVisible(control(IDC_TOOLS_NIGHTLY)));
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_NIGHTLY), BM_GETCHECK, 0, 0)), BST_CHECKED);
    install_setup_double("@exit 0\n");
    BoxAnswer yes{IDYES, 0, {}};
    HANDLE answerer = answer_next_box(&yes);
    PostMessageW(g_tools.page, WM_COMMAND, MAKEWPARAM(IDC_TOOLS_SETUP, BN_CLICKED), 0);
    ZT_REQUIRE(zt::pump_until(setup_running, JOB_TIMEOUT_MS));
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    WaitForSingleObject(answerer, 30000);
    CloseHandle(answerer);
    // The tools are there, so the question is the update's: Yes updates, No reinstalls.
    ZT_CHECK(wcsstr(yes.text, L"Yes: fetch only what is newer") != nullptr);
    ZT_CHECK(wcsstr(setup_args().value, L"\n-File\nC:\\ztest\\download_page\\SETUP_MEDIA_TOOLS.ps1\n-Mode\nUpdate\n-Channel\nnightly\n") != nullptr);
    ZT_CHECK_EQ(g_tools.updated_here, 1);
    SendMessageW(control(IDC_TOOLS_NIGHTLY), BM_SETCHECK, BST_UNCHECKED, 0);
    send_command(IDC_TOOLS_NIGHTLY);
    ZT_CHECK_EQ(nightly_chosen(), 0);
}

ZT_TEST(the_versions_are_read_off_the_window_thread_shown_copied_and_an_old_yt_dlp_is_noticed_once) {
    install_all_tools();
    set_version(L"yt-dlp", "2023.03.04\n");
    set_version(L"ffmpeg", "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\r\nbuilt with gcc 12\r\n");
    set_version(L"ffprobe", "ffprobe version 5.1.9-0+deb12u1 Copyright (c) 2007-2026 the FFmpeg developers\n");
    reset_out_dir();
    Page page;
    ZT_REQUIRE(page.ok);
    ZT_REQUIRE(zt::pump_until(versions_read, JOB_TIMEOUT_MS));
    Text shown{};
    GetWindowTextW(control(IDC_TOOLS_VERSIONS), shown.value, ARRAYSIZE(shown.value));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(shown.value),
                L"yt-dlp 2023.03.04  \u00B7  ffmpeg 5.1.9-0+deb12u1  \u00B7  deno not installed");
    Text caption{};
    GetWindowTextW(control(IDC_TOOLS_SETUP), caption.value, ARRAYSIZE(caption.value));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(caption.value), L"Update tools");

    // Older than 60 days at the start of a download: said once per page.
    ZT_REQUIRE(inspect(page));
    start_download("@sleep 300\n" "@exit 1\n");
    ZT_CHECK(starts_with_text(status_text().value, L"Downloading… The installed yt-dlp is "));
    ZT_CHECK(wcsstr(status_text().value, L" days old and sites change often. If this download fails, press Update tools.") != nullptr);
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    start_download("[download] Destination: Clip [abc].mp4\n@sleep 300\n@exit 1\n");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Downloading…");
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));

    // Copy details: the versions as the tools printed them, then the log.
    send_command(IDC_TOOLS_COPY_DETAILS);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value),
                L"The log and the tools' versions were copied. Paste them into your bug report.");
    Text copied{};
    if (ZT_CHECK(OpenClipboard(nullptr))) {
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        const wchar_t* text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
        if (text) {
            wcsncpy(copied.value, text, ARRAYSIZE(copied.value) - 1);
            GlobalUnlock(data);
        }
        CloseClipboard();
    }
    ZT_CHECK(wcsstr(copied.value, L"\r\nyt-dlp: 2023.03.04\r\nffmpeg: ffmpeg version 5.1.9-0+deb12u1 Copyright (c) "
                                  L"2000-2026 the FFmpeg developers\r\nffprobe: ffprobe version 5.1.9-0+deb12u1") != nullptr);
    ZT_CHECK(wcsstr(copied.value, L"\r\ndeno: not installed\r\n") != nullptr);
    ZT_CHECK(wcsstr(copied.value, L"\r\n\r\n[download] Destination: Clip [abc].mp4\r\n") != nullptr);

    // Without yt-dlp there is nothing to update.
    remove_tool(L"yt-dlp");
    set_version(L"ffmpeg", nullptr);
    set_version(L"ffprobe", nullptr);
    set_version(L"yt-dlp", nullptr);
    Page bare;
    ZT_REQUIRE(bare.ok);
    ZT_REQUIRE(zt::pump_until(versions_read, JOB_TIMEOUT_MS));
    GetWindowTextW(control(IDC_TOOLS_VERSIONS), shown.value, ARRAYSIZE(shown.value));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(shown.value), L"yt-dlp not installed  \u00B7  ffmpeg ?  \u00B7  deno not installed");
    GetWindowTextW(control(IDC_TOOLS_SETUP), caption.value, ARRAYSIZE(caption.value));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(caption.value), L"Tool setup");
}

ZT_TEST(the_age_of_a_yt_dlp_version_is_counted_from_the_date_it_names) {
    SYSTEMTIME day{};
    day.wYear = 2025;
    day.wMonth = 3;
    day.wDay = 16;
    FILETIME now;
    ZT_REQUIRE(SystemTimeToFileTime(&day, &now));
    struct Case { const wchar_t* version; int days; };
    static const Case cases[] = {
        {L"2025.03.16", 0},  {L"2025.01.15", 60},  {L"2025.01.14", 61}, {L"2025.01.14.232755", 61},
        {L"2024.03.16", 365}, {L"2023.03.04", 743}, {L"2026.01.01", 0},  {L"", -1},
        {L"?", -1},          {L"2025.13.01", -1},  {L"2025.01", -1},    {L"2025-01-15", -1},
        {L"1999.01.01", -1},
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(yt_dlp_age_days(c.version, now), c.days)) zt::print(L"  version %ls\n", c.version);
    }
}

namespace {

constexpr wchar_t COOKIES_FILE[] = L"C:\\ztest\\download_page\\cookies.txt";
constexpr char NETSCAPE_COOKIES[] =
    "# Netscape HTTP Cookie File\n"
    "# This file is generated by yt-dlp.  Do not edit.\n"
    "\n"
    ".youtube.com\tTRUE\t/\tTRUE\t1767225600\tPREF\tf6=40000000&tz=Europe.Berlin\n"
    "#HttpOnly_.youtube.com\tTRUE\t/\tTRUE\t1767225600\tVISITOR_INFO1_LIVE\tsecret-cookie-value\n";

void make_firefox_profile(bool with_store) {
    wchar_t roaming[MAX_PATH];
    ZT_REQUIRE(GetEnvironmentVariableW(L"APPDATA", roaming, ARRAYSIZE(roaming)) > 0);
    wchar_t path[1024];
    for (const wchar_t* part : {L"\\Mozilla", L"\\Mozilla\\Firefox", L"\\Mozilla\\Firefox\\Profiles",
                                L"\\Mozilla\\Firefox\\Profiles\\k3x9.default-release"}) {
        swprintf(path, ARRAYSIZE(path), L"%ls%ls", roaming, part);
        CreateDirectoryW(path, nullptr);
    }
    swprintf(path, ARRAYSIZE(path), L"%ls\\Mozilla\\Firefox\\Profiles\\k3x9.default-release\\cookies.sqlite", roaming);
    if (with_store) write_utf8(path, "SQLite format 3");
    else DeleteFileW(path);
}

bool checkbox_ticked(int id) {
    return SendMessageW(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void tick(int id) {
    SendMessageW(control(id), BM_SETCHECK, BST_CHECKED, 0);
    send_command(id);
}

}  // namespace

ZT_TEST(cookies_files_are_taken_only_in_netscape_format) {
    struct Case { const char* text; int valid; };
    static const Case cases[] = {
        {NETSCAPE_COOKIES, 1},
        {"\xEF\xBB\xBF# HTTP Cookie File\r\n.example.com\tFALSE\t/\tFALSE\t0\tid\t1\r\n", 1},   // BOM, CRLF, session cookie
        {"example.com\tFALSE\t/path\tTRUE\t-1\tname\t\n", 1},                                   // empty value
        {"# Netscape HTTP Cookie File\n# only comments\n", 0},
        {"", 0},
        {"[{\"domain\": \".youtube.com\", \"name\": \"PREF\", \"value\": \"f6=4\"}]\n", 0},       // an extension's JSON
        {".youtube.com TRUE / TRUE 1767225600 PREF f6=4\n", 0},                                   // spaces, not tabs
        {".youtube.com\tTRUE\t/\tTRUE\t1767225600\tPREF\n", 0},                                   // six fields
        {".youtube.com\tTRUE\t/\tTRUE\t1767225600\tPREF\tx\textra\n", 0},                         // eight
        {".youtube.com\tyes\t/\tTRUE\t1767225600\tPREF\tx\n", 0},                                 // not a flag
        {".youtube.com\tTRUE\t/\tTRUE\tsoon\tPREF\tx\n", 0},                                      // expiry not a number
        {"\tTRUE\t/\tTRUE\t0\tPREF\tx\n", 0},                                                     // no domain
        {NETSCAPE_COOKIES + 0, 1},
    };
    for (const Case& c : cases) {
        write_utf8(COOKIES_FILE, c.text);
        if (!ZT_CHECK_EQ(is_netscape_cookies_file(COOKIES_FILE), c.valid)) zt::print(L"  file %.50hs\n", c.text);
    }
    DeleteFileW(COOKIES_FILE);
    ZT_CHECK_EQ(is_netscape_cookies_file(COOKIES_FILE), 0);   // missing
}

ZT_TEST(the_sign_in_adds_exactly_its_arguments_and_the_log_says_only_that_one_was_used) {
    install_all_tools();
    make_firefox_profile(false);
    Page page;
    ZT_REQUIRE(page.ok);
    const Text plain = expected_args(
        "--simulate\n--print\nZORVEK_SITE %(extractor_key)s \xE2\x80\x94 %(title).240s\n"
        "--print\nZORVEK_FORMATS %(formats.:.{width,height,vcodec})j\n",
        "--\nhttps://example.com/watch?v=abc\n");
    const wchar_t* inspection_tail = wcsstr(plain.value, L"--simulate\n");
    ZT_REQUIRE(inspection_tail != nullptr);
    const int head = static_cast<int>(inspection_tail - plain.value);

    // No Firefox profile: the box does not stay ticked, and the status says why.
    tick(IDC_TOOLS_FIREFOX);
    ZT_CHECK(!checkbox_ticked(IDC_TOOLS_FIREFOX));
    ZT_CHECK(starts_with_text(status_text().value, L"No Firefox profile was found. Chrome, Edge and other Chromium"));

    struct Case {
        const wchar_t* name;
        void (*choose)();
        const wchar_t* inserted;   // between the common arguments and the inspection's own
        const wchar_t* logged;
    };
    static const Case cases[] = {
        {L"none", [] {}, L"", nullptr},
        {L"firefox", [] { make_firefox_profile(true); tick(IDC_TOOLS_FIREFOX); },
         L"--cookies-from-browser\nfirefox\n", L"Sign-in: from Firefox"},
        {L"file", [] { write_utf8(COOKIES_FILE, NETSCAPE_COOKIES); ZT_CHECK(use_cookies_file(COOKIES_FILE)); },
         L"--cookies\nC:\\ztest\\download_page\\cookies.txt\n", L"Sign-in: from a cookies file"},
    };
    for (const Case& c : cases) {
        c.choose();
        forget_args(L"yt-dlp");
        ZT_REQUIRE(inspect(page));
        wchar_t want[8192];
        swprintf(want, ARRAYSIZE(want), L"%.*ls%ls%ls", head, plain.value, c.inserted, inspection_tail);
        if (!ZT_CHECK_EQ(static_cast<const wchar_t*>(recorded_args(L"yt-dlp").value), static_cast<const wchar_t*>(want)))
            zt::print(L"  sign-in %ls\n", c.name);
        const Text log = log_text();
        if (c.logged) ZT_CHECK(wcsstr(log.value, c.logged) != nullptr);
        ZT_CHECK(wcsstr(log.value, L"secret-cookie-value") == nullptr && wcsstr(log.value, L"cookies.txt") == nullptr);
    }
    // The two ways exclude each other: choosing the file unticked Firefox.
    ZT_CHECK(!checkbox_ticked(IDC_TOOLS_FIREFOX));
    ZT_CHECK(checkbox_ticked(IDC_TOOLS_COOKIES));

    // The file is checked again before each use: one no longer in Netscape format starts nothing.
    write_utf8(COOKIES_FILE, "[{\"name\": \"PREF\"}]\n");
    forget_args(L"yt-dlp");
    press(IDC_TOOLS_SHOW_RESOLUTIONS);
    ZT_CHECK(job_idle());
    ZT_CHECK_EQ(recorded_args(L"yt-dlp").value[0], L'\0');
    ZT_CHECK(!checkbox_ticked(IDC_TOOLS_COOKIES));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value),
                L"The chosen cookies file can no longer be read or is no longer in Netscape format. Choose it again.");
    // A file refused when chosen is not taken.
    ZT_CHECK(!use_cookies_file(COOKIES_FILE));
    ZT_CHECK(!checkbox_ticked(IDC_TOOLS_COOKIES));
    DeleteFileW(COOKIES_FILE);
    make_firefox_profile(false);
}

ZT_TEST(yt_dlp_starts_off_the_window_thread_and_cancel_during_the_launch_ends_it) {
    InspectedPage page;
    ZT_REQUIRE(page.ok);
    // The click returns with the job begun and the page busy, before any process exists.
    start_download("[download] started\n@sleep 60000\n");
    ZT_CHECK(downloading());
    ZT_CHECK_EQ(g_tools.launching, 1);
    ZT_CHECK(g_tools.child.process == nullptr);
    ZT_CHECK(IsWindowEnabled(control(IDC_TOOLS_CANCEL)));
    ZT_CHECK(!IsWindowEnabled(control(IDC_TOOLS_DOWNLOAD)));
    const ULONGLONG start = GetTickCount64();
    press(IDC_TOOLS_CANCEL);
    ZT_CHECK(!IsWindowEnabled(control(IDC_TOOLS_CANCEL)));
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    ZT_CHECK(GetTickCount64() - start < 20000);
    ZT_CHECK_EQ(g_tools.launching, 0);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value),
                L"Cancelled. You can retry the same link to resume a partial download.");

    // Without the cancel the launched tool runs and is finished as before.
    start_download(MP4_DOWNLOAD_SCRIPT, "streams.stream.0.codec_name=\"aac\"\n");
    ZT_REQUIRE(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Saved. Final file size 0.00 MiB (2048 bytes).");
}
