// What the downloader's own files share: tool locations, the formats scanner, the final checks.
#pragma once
#include <windows.h>
#include <cstdint>

#include "fs/text.h"

// Relative to the executable's folder.
constexpr wchar_t MEDIA_TOOLS_FOLDER[] = L"media-tools";
constexpr wchar_t YT_DLP_NAME[] = L"media-tools\\yt-dlp.exe";
constexpr wchar_t FFMPEG_NAME[] = L"media-tools\\ffmpeg.exe";
constexpr wchar_t FFPROBE_NAME[] = L"media-tools\\ffprobe.exe";
constexpr wchar_t DENO_NAME[] = L"media-tools\\deno.exe";
constexpr wchar_t SETUP_SCRIPT_NAME[] = L"SETUP_MEDIA_TOOLS.ps1";

constexpr size_t YT_DLP_COMMAND_CHARS = 16384;
// The fixed arguments, two paths of up to 1023 characters each, and the mode and channel.
constexpr size_t SETUP_COMMAND_CHARS = 2216;

[[nodiscard]] int is_file_present(const wchar_t* path);
[[nodiscard]] int has_path_variable(const wchar_t* path);
[[nodiscard]] int format_selection();
void set_tools_status_pair(const TextPair& pair);

void parse_formats_line(const char* text);
void insert_resolution(uint32_t width, uint32_t height);

[[nodiscard]] int is_setup_work_folder_name(const wchar_t* name);
// Removes the work folders that cancelled setups left in the temporary folder; how many went.
uint32_t remove_stale_setup_folders();

void finish_download();
[[nodiscard]] int check_final_file(int expect_mp4);
[[nodiscard]] int start_audio_check();
[[nodiscard]] int start_audio_conversion();
void report_final_size();

// The sign-in (sign_in.cpp): checks a cookies file is in Netscape format, and takes it.
[[nodiscard]] int firefox_profile_exists();
[[nodiscard]] int is_netscape_cookies_text(const char* text, size_t length);
[[nodiscard]] int is_netscape_cookies_file(const wchar_t* path);
[[nodiscard]] int use_cookies_file(const wchar_t* path);

// The tools' versions (tool_versions.cpp).
enum MediaTool : int {
    TOOL_YT_DLP = 0,
    TOOL_FFMPEG = 1,
    TOOL_FFPROBE = 2,
    TOOL_DENO = 3,
};
// Days since the date a yt-dlp version names ("2025.01.15", a nightly's "2025.01.15.232755"),
// counted to `now`; -1 when the text names no date.
[[nodiscard]] int yt_dlp_age_days(const wchar_t* version, const FILETIME& now);
