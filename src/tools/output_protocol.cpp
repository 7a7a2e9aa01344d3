// What marker lines mean: progress, the formats list, post-processing, the site, the saved file,
// and ffprobe's codec lines during the audio check.
#include <windows.h>
#include <cstring>

#include "tools/downloader_internal.h"
#include "tools/tools_internal.h"

static constexpr TextPair PREPARING_FINAL_FILE = {L"جارٍ معالجة الملف النهائي…", L"Preparing the final file…"};

// Dimensions of 32769 or more are not believed: they leave the value read so far.
constexpr uint32_t DIMENSION_LIMIT = 32769;

static int starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

static int is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reading saturates well above every limit used, so long digit runs cannot wrap.
static uint32_t read_decimal(const char* text) {
    uint32_t value = 0;
    for (; is_digit(*text); ++text) {
        if (value < 100000000u) value = value * 10 + static_cast<uint32_t>(*text - '0');
    }
    return value;
}

static const char* skip_blanks(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

static int key_is(const char* key, size_t length, const char* name) {
    return length == strlen(name) && memcmp(key, name, length) == 0;
}

// Largest area first; equal areas keep their arrival order; a full table keeps the 64 largest.
void insert_resolution(uint32_t width, uint32_t height) {
    const uint64_t area = static_cast<uint64_t>(width) * height;
    uint32_t position = 0;
    for (; position < g_tools.resolution_count; ++position) {
        const Resolution& entry = g_tools.resolutions[position];
        if (static_cast<uint64_t>(entry.width) * entry.height < area) break;
        if (entry.width == width && entry.height == height) return;
    }
    if (position >= MAX_RESOLUTIONS) return;
    if (g_tools.resolution_count < MAX_RESOLUTIONS) ++g_tools.resolution_count;
    for (uint32_t i = g_tools.resolution_count - 1; i > position; --i) g_tools.resolutions[i] = g_tools.resolutions[i - 1];
    g_tools.resolutions[position] = {width, height};
}

// Made for the one shape yt-dlp prints for the formats template: a list of flat objects with
// width, height and vcodec. Anything else is passed over, never a reason to fail the job.
void parse_formats_line(const char* text) {
    g_tools.resolution_count = 0;
    if (*text != '[') return;
    const char* at = text + 1;
    for (;;) {
        while (*at && *at != '{' && *at != ']') ++at;
        if (*at != '{') return;
        ++at;
        uint32_t width = 0;
        uint32_t height = 0;
        int has_video = 0;
        for (;;) {
            while (*at && *at != '"' && *at != '}') ++at;
            if (*at == 0) return;
            if (*at == '}') {
                ++at;
                break;
            }
            const char* key = ++at;
            while (*at && *at != '"') ++at;
            if (*at == 0) return;
            const size_t key_length = static_cast<size_t>(at - key);
            const char* after_key = ++at;
            at = skip_blanks(at);
            // Not a key after all (a string inside a list): scanning goes on behind it.
            if (*at != ':') {
                at = after_key;
                continue;
            }
            at = skip_blanks(at + 1);
            if (key_is(key, key_length, "width") && is_digit(*at)) {
                const uint32_t value = read_decimal(at);
                if (value < DIMENSION_LIMIT) width = value;
            } else if (key_is(key, key_length, "vcodec")) {
                has_video = at[0] == '"' && at[1] != '"' && !starts_with(at, "\"none\"") &&
                            !starts_with(at, "\"unknown\"");
            } else if (key_is(key, key_length, "height") && is_digit(*at)) {
                const uint32_t value = read_decimal(at);
                if (value < DIMENSION_LIMIT) height = value;
            }
            if (*at == '"') {
                ++at;
                while (*at && *at != '"') {
                    if (*at == '\\' && at[1]) ++at;
                    ++at;
                }
                if (*at == 0) return;
                ++at;
            }
        }
        if (has_video && width != 0 && height != 0) insert_resolution(width, height);
    }
}

static void note_codec_line(const char* rest) {
    const char* dot = strchr(rest, '.');
    if (!dot || !starts_with(dot, ".codec_name=")) return;
    if (strcmp(dot + 12, "\"aac\"") != 0) g_tools.audio_needs_conversion = 1;
}

static void note_progress(const char* rest) {
    while (*rest == ' ') ++rest;
    if (is_digit(*rest)) note_output_progress(read_decimal(rest));
}

// The path is taken only when it is valid UTF-8 and fits; otherwise it stays empty and the
// final check refuses it. A NUL inside would cut it short into the name of another file.
static void note_final_file(const char* rest, size_t length) {
    g_tools.final_file[0] = 0;
    if (length == 0 || memchr(rest, 0, length)) return;
    const int converted = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, rest, static_cast<int>(length),
                                              g_tools.final_file, static_cast<int>(TOOLS_PATH_CHARS) - 1);
    if (converted <= 0) {
        g_tools.final_file[0] = 0;
        return;
    }
    g_tools.final_file[converted] = 0;
}

// 1 when the line was a marker and has been dealt with; 0 sends it to the log whole.
int handle_marker_line(const char* line, size_t length) {
    if (g_tools.job == TOOL_JOB_AUDIO_CHECK && starts_with(line, "streams.stream.")) {
        note_codec_line(line + 15);
        return 1;
    }
    if (starts_with(line, "ZORVEK_FORMATS ")) {
        parse_formats_line(line + 15);
        return 1;
    }
    if (starts_with(line, "ZORVEK_PROGRESS ")) {
        note_progress(line + 16);
        return 1;
    }
    if (starts_with(line, "ZORVEK_CONVERT ")) {
        set_tools_status_pair(PREPARING_FINAL_FILE);
        return 1;
    }
    if (starts_with(line, "ZORVEK_SITE ")) {
        g_tools.link_inspected = 1;
        log_output_text(line + 12, length - 12);
        return 1;
    }
    if (g_tools.job == TOOL_JOB_DOWNLOAD && starts_with(line, "ZORVEK_FILE ")) {
        note_final_file(line + 12, length - 12);
        log_output_text(line + 12, length - 12);
        return 1;
    }
    return 0;
}
