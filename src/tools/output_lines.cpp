// A running tool's output, byte by byte, into lines: marker lines act, every other line is logged.
#include <windows.h>
#include <cwchar>

#include "tools/tools_internal.h"

constexpr size_t LOG_TEXT_BYTES = 1100;
constexpr int LOG_TEXT_CHARS = 1200;
// A log's worth of characters or lines wait to be shown: a tick that reads more keeps its
// newest lines only, which are all the log could hold.
constexpr size_t LOG_BATCH_CHARS = LOG_LIMIT_CHARS;
constexpr size_t LOG_BATCH_LINES = LOG_MAX_LINES;
// Room made at once when the batch is full, so the older lines are moved rarely.
constexpr size_t LOG_BATCH_SLACK_CHARS = 4096;
constexpr size_t LOG_BATCH_SLACK_LINES = 64;
// What one edit shows of the waiting lines. Under Wine the log lays out every line it is given
// again for each of its wrapped rows (a line of 1,100 characters costs about 35 ms at once, 80
// short lines about 10 ms), so an edit takes a few short lines, or a long line in parts of a
// few hundred characters; the log timer shows the rest, an edit at a time, between the
// window's other messages.
constexpr size_t LOG_EDIT_CHARS = 400;
constexpr size_t LOG_EDIT_LINES = 40;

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
    if (!handle_marker_line(g_tools.output_line, length)) {
        note_tool_line(g_tools.output_line, length);
        log_output_text(g_tools.output_line, length);
    }
    g_tools.output_line_length = 0;
}

// Lines logged while a tick drains the pipe wait here, and so does the last progress seen: a tool
// printing thousands of short lines a second would otherwise cost the window thousands of edits
// per tick and leave it unable to answer. Each edit shows the oldest waiting text, up to
// LOG_EDIT_CHARS; the log timer shows the rest. Only the newest lines can stay in the log, so
// when the batch is full its oldest lines are let go at once, and what the log holds then is
// older still.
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

// Where the waiting text shown in one edit ends: whole lines up to `limit` characters and
// `line_limit` lines, or, when the first line alone is longer, its first `limit` characters
// (never half of a surrogate pair), the rest of it waiting for the next edit.
static size_t shown_end(size_t limit, size_t line_limit, size_t* lines) {
    size_t end = 0;
    *lines = 0;
    while (end < g_log_batch_length && *lines < line_limit) {
        size_t next = end;
        while (next < g_log_batch_length && g_log_batch[next] != L'\n') ++next;
        if (next < g_log_batch_length) ++next;
        if (next > limit) break;
        end = next;
        ++*lines;
    }
    if (end > 0) return end;
    end = limit < g_log_batch_length ? limit : g_log_batch_length;
    if (end < g_log_batch_length && IS_HIGH_SURROGATE(g_log_batch[end - 1])) --end;
    return end;
}

// Shows the oldest waiting text, in one edit; after lines were let go, that edit replaces what
// the log held.
static void show_waiting_lines(size_t limit, size_t line_limit) {
    if (g_log_batch_length == 0) return;
    size_t lines = 0;
    const size_t end = shown_end(limit, line_limit, &lines);
    const wchar_t kept = end < g_log_batch_length ? g_log_batch[end] : 0;
    g_log_batch[end] = 0;
    if (g_log_batch_dropped) replace_log_with_block(g_log_batch, end);
    else append_log_block(g_log_batch, end);
    g_log_batch[end] = kept;
    g_log_batch_dropped = 0;
    g_log_batch_length -= end;
    g_log_batch_lines -= lines < g_log_batch_lines ? lines : g_log_batch_lines;
    wmemmove(g_log_batch, g_log_batch + end, g_log_batch_length);
}

// One edit's worth each time; the timer stops once nothing waits, and the log is painted then.
static void CALLBACK show_next_lines(HWND page, UINT, UINT_PTR, DWORD) {
    if (!g_tools.rebuilding) show_waiting_lines(LOG_EDIT_CHARS, LOG_EDIT_LINES);
    if (g_log_batch_length > 0) return;
    KillTimer(page, LOG_TIMER_ID);
    paint_log_if_owed();
}

int log_lines_waiting() {
    return g_log_batch_length > 0;
}

void begin_output_batch() {
    g_pending_progress = -1;
    g_batching = 1;
}

// A tick shows one edit's worth; the log timer goes on with the rest without waiting for the
// next tick, and, being a timer, only when the window has nothing else to do.
void end_output_batch() {
    g_batching = 0;
    show_waiting_lines(LOG_EDIT_CHARS, LOG_EDIT_LINES);
    if (g_log_batch_length == 0) paint_log_if_owed();
    else if (g_tools.page) SetTimer(g_tools.page, LOG_TIMER_ID, LOG_TIMER_MS, show_next_lines);
    if (g_pending_progress >= 0) set_download_progress(static_cast<unsigned>(g_pending_progress));
}

// A log cleared for a new job starts without the old job's lines.
void drop_waiting_lines() {
    g_log_batch_length = 0;
    g_log_batch_lines = 0;
    g_log_batch_dropped = 0;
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
        // Lines still waiting come first, whatever their number.
        show_waiting_lines(LOG_BATCH_CHARS, LOG_BATCH_LINES);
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
