// A running tool's output, byte by byte, into lines: marker lines act, every other line is logged.
#include <windows.h>
#include <cwchar>

#include "tools/tools_internal.h"

constexpr size_t LOG_TEXT_BYTES = 1100;
constexpr int LOG_TEXT_CHARS = 1200;
// Several views of the log's newest lines: a tick that logs more shows its newest lines only.
// The log control measures every character added (about 2 us each under Wine), so this bounds
// one tick's edit to a few milliseconds, however fast a tool floods.
constexpr size_t LOG_BATCH_CHARS = 4096;
constexpr size_t LOG_BATCH_LINES = 60;
// Room made at once when the batch is full, so the older lines are moved rarely; a batch keeps
// room for the longest line logged.
constexpr size_t LOG_BATCH_SLACK_CHARS = 1536;
constexpr size_t LOG_BATCH_SLACK_LINES = 15;
static_assert(LOG_BATCH_CHARS - LOG_BATCH_SLACK_CHARS > LOG_TEXT_CHARS + 3);

// CR is dropped wherever it occurs, so CR LF and LF end lines alike; an overlong line keeps its start.
void assemble_output_byte(unsigned char byte) {
    if (byte == 0x0D) return;
    if (byte == 0x0A) {
        process_output_line();
        return;
    }
    if (g_tools.output_line_length + 1 <= OUTPUT_LINE_CAPACITY - 1) {
        g_tools.output_line[g_tools.output_line_length++] = static_cast<char>(byte);
    }
}

void process_output_line() {
    const size_t length = g_tools.output_line_length;
    if (length == 0) return;
    g_tools.output_line[length] = 0;
    if (!handle_marker_line(g_tools.output_line, length)) log_output_text(g_tools.output_line, length);
    g_tools.output_line_length = 0;
}

// Lines logged while one tick drains the pipe wait here and reach the log together, and so does
// the last progress seen: a tool printing thousands of short lines a second would otherwise cost
// the window thousands of edits per tick and leave it unable to answer. Only the newest lines of
// a tick can stay in the log, so when the batch is full its oldest lines are let go at once.
static wchar_t g_log_batch[LOG_BATCH_CHARS];
static size_t g_log_batch_length;
static int g_log_batch_dropped;
static int g_batching;
static size_t g_log_batch_lines;
static int g_pending_progress;

// The oldest whole lines go until the batch has room again.
static void drop_oldest_lines() {
    size_t drop = 0;
    size_t lines = g_log_batch_lines;
    while (drop < g_log_batch_length &&
           (g_log_batch_length - drop + LOG_BATCH_SLACK_CHARS > LOG_BATCH_CHARS ||
            lines + LOG_BATCH_SLACK_LINES > LOG_BATCH_LINES)) {
        while (drop < g_log_batch_length && g_log_batch[drop] != L'\n') ++drop;
        if (drop < g_log_batch_length) ++drop;
        --lines;
    }
    g_log_batch_length -= drop;
    g_log_batch_lines = lines;
    wmemmove(g_log_batch, g_log_batch + drop, g_log_batch_length);
    g_log_batch_dropped = 1;
}

void begin_output_batch() {
    g_log_batch_length = 0;
    g_log_batch_lines = 0;
    g_log_batch_dropped = 0;
    g_pending_progress = -1;
    g_batching = 1;
}

// Lines were let go in between: what the log held before is older still, so it goes too.
void end_output_batch() {
    g_batching = 0;
    if (g_log_batch_length > 0) {
        g_log_batch[g_log_batch_length] = 0;
        if (g_log_batch_dropped) replace_log_with_block(g_log_batch, g_log_batch_length);
        else append_log_block(g_log_batch, g_log_batch_length);
    }
    g_log_batch_length = 0;
    g_log_batch_lines = 0;
    if (g_pending_progress >= 0) set_download_progress(static_cast<unsigned>(g_pending_progress));
}

void note_output_progress(unsigned percent) {
    if (!g_batching) {
        set_download_progress(percent);
        return;
    }
    g_pending_progress = static_cast<int>(percent < 100 ? percent : 100);
}

// Invalid UTF-8 still reaches the log, as replacement characters. A NUL byte ends the logged
// text, as it would for a single line.
void log_output_text(const char* text, size_t length) {
    const int bytes = static_cast<int>(length < LOG_TEXT_BYTES ? length : LOG_TEXT_BYTES);
    if (bytes == 0) return;
    wchar_t wide[LOG_TEXT_CHARS];
    const int converted = MultiByteToWideChar(CP_UTF8, 0, text, bytes, wide, LOG_TEXT_CHARS - 1);
    if (converted <= 0) return;
    wide[converted] = 0;
    if (!g_batching) {
        append_log_line(wide);
        return;
    }
    const size_t line = wcslen(wide);
    if (g_log_batch_length + line + 3 > LOG_BATCH_CHARS || g_log_batch_lines + 1 > LOG_BATCH_LINES) drop_oldest_lines();
    wmemcpy(g_log_batch + g_log_batch_length, wide, line);
    g_log_batch_length += line;
    g_log_batch[g_log_batch_length++] = L'\r';
    g_log_batch[g_log_batch_length++] = L'\n';
    ++g_log_batch_lines;
}
