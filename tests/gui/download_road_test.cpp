// The whole download road with the real tools: the program, copied into the test prefix, gets
// the real Windows ffmpeg.exe (4.1) and ffprobe.exe (5.1) from the npm registry's packages (the
// download_server fixture copies them in), and as media-tools\yt-dlp.exe the test-only bridge
// (unix_tool_bridge), which runs Debian's yt-dlp. The bridge drops the options that the installed
// yt-dlp (2023.03.04) does not know (--no-plugin-dirs, --no-remote-components, --no-js-runtimes,
// --js-runtimes, --progress-delta) and --ffmpeg-location, so that Linux yt-dlp uses Linux ffmpeg
// for its own merging; the audio check and the AAC conversion run the Windows tools.
// A local HTTP server on 127.0.0.1 (tests/download_server.sh, a CTest fixture) serves two MP4
// files made by ffmpeg, one with Opus audio and one with AAC audio. The page is driven from this
// second process as a person would: paste the link, press Click to download, watch the status.
#include "driver.h"
#include "zt.h"
#include "fixture.h"

#include <commctrl.h>
#include <cstdio>
#include <cwchar>
#include <initializer_list>

#include "ids.h"
#include "tools/tools_internal.h"

namespace {

constexpr wchar_t ROAD_DIR[] = L"C:\\ztest\\download_road";
constexpr wchar_t APP_DIR[] = L"C:\\ztest\\download_road\\app";
constexpr wchar_t OUT_DIR[] = L"C:\\ztest\\download_road\\out";
constexpr wchar_t SHOTS_DIR[] = L"C:\\ztest\\download_road\\shots";
constexpr DWORD ROAD_TIMEOUT_MS = 120000;
constexpr wchar_t AUDIO_CODECS[] = L"-select_streams a -show_entries stream=codec_name";

using Text = zt::Text<2048>;

HWND g_page;

HWND page_control(int id) {
    return GetDlgItem(g_page, id);
}

Text text_of(int id) {
    Text text{};
    SendMessageTimeoutW(page_control(id), WM_GETTEXT, ARRAYSIZE(text.value), reinterpret_cast<LPARAM>(text.value),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

void set_text(int id, const wchar_t* text) {
    SendMessageW(page_control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

bool starts_with(const wchar_t* text, const wchar_t* prefix) {
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

int read_port() {
    char text[16] = {};
    HANDLE file = CreateFileW(L"C:\\ztest\\download_road\\server_port.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD got = 0;
    ReadFile(file, text, sizeof(text) - 1, &got, nullptr);
    CloseHandle(file);
    return atoi(text);
}

// The program and its tools, placed inside the test prefix.
bool place_program() {
    CreateDirectoryW(APP_DIR, nullptr);
    CreateDirectoryW(L"C:\\ztest\\download_road\\app\\media-tools", nullptr);
    CreateDirectoryW(OUT_DIR, nullptr);
    CreateDirectoryW(SHOTS_DIR, nullptr);
    wchar_t self[1024];
    const DWORD length = GetModuleFileNameW(nullptr, self, ARRAYSIZE(self));
    if (length == 0 || length >= ARRAYSIZE(self)) return false;
    *wcsrchr(self, L'\\') = 0;
    wchar_t bridge[1100];
    swprintf(bridge, ARRAYSIZE(bridge), L"%ls\\unix_tool_bridge.exe", self);
    if (!CopyFileW(bridge, L"C:\\ztest\\download_road\\app\\media-tools\\yt-dlp.exe", FALSE)) return false;
    for (const wchar_t* tool : {L"ffmpeg", L"ffprobe"}) {
        wchar_t source[1100];
        wchar_t target[1100];
        swprintf(source, ARRAYSIZE(source), L"%ls\\windows-tools\\%ls.exe", ROAD_DIR, tool);
        swprintf(target, ARRAYSIZE(target), L"%ls\\media-tools\\%ls.exe", APP_DIR, tool);
        if (!CopyFileW(source, target, FALSE)) return false;
    }
    if (!zt::positional(0)) return false;
    gui::set_app_path(zt::positional(0));
    wchar_t copy[1100];
    swprintf(copy, ARRAYSIZE(copy), L"%ls\\ZORVEK_CLEANER.exe", APP_DIR);
    if (!CopyFileW(gui::app_path(), copy, FALSE)) return false;
    gui::set_app_path(copy);
    return true;
}

// The main window as it is on the screen, into C:\ztest\download_road\shots\<name>.bmp; the
// fixture's stop step turns it into build/screenshots/<name>.png.
void screenshot(const gui::App& app, const wchar_t* name) {
    wchar_t path[1100];
    swprintf(path, ARRAYSIZE(path), L"%ls\\%ls.bmp", SHOTS_DIR, name);
    if (!gui::capture_window(app.window, path, 800)) zt::print(L"  screenshot %ls not saved\n", name);
}

// Every distinct status text shown until the page is idle with a final message.
struct Seen {
    Text texts[24];
    int count;
    int max_progress;
};

bool was_seen(const Seen& seen, const wchar_t* prefix) {
    for (int i = 0; i < seen.count; ++i) {
        if (starts_with(seen.texts[i].value, prefix)) return true;
    }
    return false;
}

bool is_final(const wchar_t* status) {
    return starts_with(status, L"Saved.") || starts_with(status, L"Could not") || starts_with(status, L"Audio conversion") ||
           starts_with(status, L"The operation") || starts_with(status, L"Media tools") || starts_with(status, L"Cancelled");
}

Seen watch_until_done() {
    Seen seen{};
    const ULONGLONG deadline = GetTickCount64() + ROAD_TIMEOUT_MS;
    while (GetTickCount64() < deadline) {
        const Text status = text_of(IDC_TOOLS_STATUS);
        if (seen.count == 0 || wcscmp(seen.texts[seen.count - 1].value, status.value) != 0) {
            if (seen.count < 24) seen.texts[seen.count++] = status;
        }
        const int position = static_cast<int>(SendMessageW(page_control(IDC_TOOLS_PROGRESS), PBM_GETPOS, 0, 0));
        if (position > seen.max_progress) seen.max_progress = position;
        if (seen.count > 1 && is_final(status.value) && IsWindowEnabled(page_control(IDC_TOOLS_DOWNLOAD))) break;
        Sleep(15);
    }
    for (int i = 0; i < seen.count; ++i) zt::print(L"  status: %ls\n", seen.texts[i].value);
    if (!starts_with(seen.texts[seen.count - 1].value, L"Saved."))
        zt::print(L"  log:\n%ls\n", text_of(IDC_TOOLS_LOG).value);
    return seen;
}

// What the real Windows ffprobe says about a file: the audio codecs, or the container's tags.
Text probe(const wchar_t* file, const wchar_t* selection) {
    Text result{};
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return result;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    wchar_t ffprobe[1100];
    swprintf(ffprobe, ARRAYSIZE(ffprobe), L"%ls\\media-tools\\ffprobe.exe", APP_DIR);
    wchar_t command[2400];
    swprintf(command, ARRAYSIZE(command),
             L"\"%ls\" -v error %ls -of flat -i \"%ls\"", ffprobe, selection, file);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(ffprobe, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                        &startup, &child);
    CloseHandle(write_end);
    if (started) {
        char bytes[2048] = {};
        DWORD total = 0;
        DWORD got = 0;
        while (total < sizeof(bytes) - 1 && ReadFile(read_end, bytes + total, sizeof(bytes) - 1 - total, &got, nullptr) && got > 0) {
            total += got;
        }
        WaitForSingleObject(child.hProcess, 30000);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        MultiByteToWideChar(CP_UTF8, 0, bytes, -1, result.value, ARRAYSIZE(result.value));
    }
    CloseHandle(read_end);
    return result;
}

// Posted, as a person's click would be, to the page's own button.
void press_download() {
    PostMessageW(page_control(IDC_TOOLS_DOWNLOAD), BM_CLICK, 0, 0);
    Sleep(50);
}

void choose_format(int index) {
    SendMessageW(page_control(IDC_TOOLS_FORMAT), CB_SETCURSEL, index, 0);
    SendMessageW(g_page, WM_COMMAND, MAKEWPARAM(IDC_TOOLS_FORMAT, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(page_control(IDC_TOOLS_FORMAT)));
}

}  // namespace

ZT_TEST(links_are_downloaded_checked_and_converted_with_the_real_tools) {
    const int port = read_port();
    ZT_REQUIRE(port > 0);
    ZT_REQUIRE(place_program());
    gui::set_language_string(L"english");
    gui::App app;
    ZT_REQUIRE(gui::start(&app));
    gui::click_and_wait(app, IDC_NAV_DOWNLOAD);
    g_page = FindWindowExW(app.window, nullptr, L"ZorvekToolsPage", nullptr);
    ZT_REQUIRE(g_page != nullptr);
    set_text(IDC_TOOLS_FOLDER, OUT_DIR);

    // Before: a pasted link, in both languages.
    wchar_t link[200];
    swprintf(link, ARRAYSIZE(link), L"http://127.0.0.1:%d/opus_clip.mp4", port);
    set_text(IDC_TOOLS_LINK, link);
    screenshot(app, L"download-before-english");
    gui::click_and_wait(app, IDC_LANGUAGE);
    g_page = FindWindowExW(app.window, nullptr, L"ZorvekToolsPage", nullptr);
    screenshot(app, L"download-before-arabic");
    gui::click_and_wait(app, IDC_LANGUAGE);
    g_page = FindWindowExW(app.window, nullptr, L"ZorvekToolsPage", nullptr);

    // Opus audio: inspected, downloaded, checked, converted to AAC and reported.
    press_download();
    Seen seen = watch_until_done();
    ZT_CHECK(was_seen(seen, L"Inspecting the link…"));
    ZT_CHECK(was_seen(seen, L"Downloading…"));
    ZT_CHECK(was_seen(seen, L"Checking the audio codec…"));
    ZT_CHECK(was_seen(seen, L"Converting audio to AAC and copying the original video…"));
    ZT_CHECK(starts_with(text_of(IDC_TOOLS_STATUS).value, L"Saved. Final file size "));
    ZT_CHECK_EQ(seen.max_progress, 100);
    const wchar_t opus_file[] = L"C:\\ztest\\download_road\\out\\opus_clip [opus_clip] NAxNA.mp4";
    ZT_CHECK(zt::file_size(opus_file) > 0);
    ZT_CHECK(wcsstr(probe(opus_file, AUDIO_CODECS).value, L"codec_name=\"aac\"") != nullptr);
    // The replacement was written by the Windows ffmpeg 4.1 (libavformat 58), not by Debian's
    // ffmpeg that made the served file.
    ZT_CHECK(wcsstr(probe(opus_file, L"-show_entries format_tags=encoder").value, L"encoder=\"Lavf58.") != nullptr);
    ZT_CHECK_EQ(zt::count_matching(L"C:\\ztest\\download_road\\out\\.zorvek-*"), 0);
    wchar_t size_message[200];
    swprintf(size_message, ARRAYSIZE(size_message), L"(%lld bytes).", zt::file_size(opus_file));
    ZT_CHECK(wcsstr(text_of(IDC_TOOLS_STATUS).value, size_message) != nullptr);
    screenshot(app, L"download-after-english");

    // AAC audio: checked and left exactly as served.
    swprintf(link, ARRAYSIZE(link), L"http://127.0.0.1:%d/aac_clip.mp4", port);
    set_text(IDC_TOOLS_LINK, link);
    press_download();
    seen = watch_until_done();
    ZT_CHECK(was_seen(seen, L"Checking the audio codec…"));
    ZT_CHECK(!was_seen(seen, L"Converting"));
    ZT_CHECK(starts_with(text_of(IDC_TOOLS_STATUS).value, L"Saved. Final file size "));
    ZT_CHECK_EQ(zt::file_size(L"C:\\ztest\\download_road\\out\\aac_clip [aac_clip] NAxNA.mp4"),
                zt::file_size(L"C:\\ztest\\download_road\\site\\aac_clip.mp4"));

    // MP3: the same inspected link as audio, reported without an audio check.
    choose_format(1);
    press_download();
    seen = watch_until_done();
    ZT_CHECK(!was_seen(seen, L"Inspecting the link…"));
    ZT_CHECK(!was_seen(seen, L"Checking the audio codec…"));
    ZT_CHECK(starts_with(text_of(IDC_TOOLS_STATUS).value, L"Saved. Final file size "));
    ZT_CHECK(zt::file_size(L"C:\\ztest\\download_road\\out\\aac_clip [aac_clip].mp3") > 0);

    gui::click_and_wait(app, IDC_LANGUAGE);
    g_page = FindWindowExW(app.window, nullptr, L"ZorvekToolsPage", nullptr);
    screenshot(app, L"download-after-arabic");
    gui::click_and_wait(app, IDC_LANGUAGE);
    ZT_CHECK_EQ(gui::close(&app), 0);
    gui::delete_language_value();
}
