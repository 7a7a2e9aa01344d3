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
constexpr size_t SETUP_COMMAND_CHARS = 2168;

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
