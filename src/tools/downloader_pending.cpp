// The downloader's actions on the page. Until the downloader lands, its buttons do nothing,
// no tool is started from them, and every tool output line is plain log text.
#include <windows.h>

#include "tools/tools_internal.h"

int pick_folder(wchar_t* out) {
    out[0] = 0;
    return 0;
}

void start_yt_dlp(int inspect, int offer_setup) {}

void finish_yt_dlp(int kind, DWORD exit_code) {}

void start_media_tools_setup(int resume) {}

void finish_media_tools_setup(DWORD exit_code) {}

void finish_audio_check(DWORD exit_code) {}

void finish_audio_conversion(DWORD exit_code) {}

int handle_marker_line(const char* line, size_t length) {
    return 0;
}
