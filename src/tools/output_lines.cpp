// A running tool's output, byte by byte, into lines: marker lines act, every other line is logged.
#include <windows.h>

#include "tools/tools_internal.h"

constexpr size_t LOG_TEXT_BYTES = 1100;
constexpr int LOG_TEXT_CHARS = 1200;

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

// Invalid UTF-8 still reaches the log, as replacement characters.
void log_output_text(const char* text, size_t length) {
    const int bytes = static_cast<int>(length < LOG_TEXT_BYTES ? length : LOG_TEXT_BYTES);
    if (bytes == 0) return;
    wchar_t wide[LOG_TEXT_CHARS];
    const int converted = MultiByteToWideChar(CP_UTF8, 0, text, bytes, wide, LOG_TEXT_CHARS - 1);
    if (converted <= 0) return;
    wide[converted] = 0;
    append_log_line(wide);
}
