// Where the command line writes: the standard handles when a pipe or a file is set there,
// else the console of the process that started it; UTF-8 everywhere but on a console, which
// takes UTF-16 as it is.
#include <windows.h>
#include <cwchar>

#include "cli/cli_internal.h"
#include "fs/memory.h"

// ---- Growing text --------------------------------------------------------------------------

static bool text_reserve(CliText* text, size_t more) {
    // Once a block could not be had, every later append is dropped, so a partial text is never
    // extended past a gap.
    if (text->failed) return false;
    // The +1 keeps room for the terminator that each append writes.
    if (text->length + more + 1 <= text->capacity) return true;
    // Capacity starts at 4096 units and doubles. For example, length 4000 plus 200 more needs
    // 4201, so the capacity grows to 8192.
    size_t capacity = text->capacity ? text->capacity : 4096;
    while (capacity < text->length + more + 1) capacity *= 2;
    wchar_t* grown = alloc_zeroed<wchar_t>(capacity);
    if (!grown) {
        text->failed = 1;
        return false;
    }
    // Copies the terminator as well, so the grown text stays terminated even if the caller appends
    // nothing more.
    if (text->data) wmemcpy(grown, text->data, text->length + 1);
    free_block(text->data);
    text->data = grown;
    text->capacity = capacity;
    return true;
}

void text_append_count(CliText* text, const wchar_t* piece, size_t length) {
    if (!text_reserve(text, length)) return;
    wmemcpy(text->data + text->length, piece, length);
    text->length += length;
    text->data[text->length] = 0;
}

void text_append(CliText* text, const wchar_t* piece) {
    text_append_count(text, piece, wcslen(piece));
}

// 24 units hold the 20 decimal digits of the largest uint64_t with room to spare.
void text_append_number(CliText* text, uint64_t value) {
    wchar_t digits[24];
    TextCursor cursor = make_cursor(digits, ARRAYSIZE(digits));
    append_number(&cursor, value);
    text_append(text, digits);
}

void text_append_hex32(CliText* text, uint32_t value) {
    wchar_t code[16];
    // %08lX pads with zeros, so 5 prints as 00000005. The last unit is set to 0 by hand because
    // _snwprintf does not terminate a text that fills the count.
    _snwprintf(code, ARRAYSIZE(code) - 1, L"%08lX", static_cast<unsigned long>(value));
    code[ARRAYSIZE(code) - 1] = 0;
    text_append(text, code);
}

void text_append_pair(CliText* text, const TextPair& pair, int language) {
    text_append(text, text_for(pair, language));
}

static bool is_high(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
static bool is_low(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Plain ASCII whatever the text: Windows PowerShell 5.1 decodes a program's output with the
// console's code page, so every other unit goes out as \uXXXX (a pair as two escapes).
void text_append_json_string(CliText* text, const wchar_t* value) {
    static constexpr wchar_t HEX[] = L"0123456789abcdef";
    text_append(text, L"\"");
    for (const wchar_t* at = value; *at; ++at) {
        const wchar_t unit = *at;
        const wchar_t* escape = nullptr;
        switch (unit) {
        case L'"': escape = L"\\\""; break;
        case L'\\': escape = L"\\\\"; break;
        case L'\b': escape = L"\\b"; break;
        case L'\f': escape = L"\\f"; break;
        case L'\n': escape = L"\\n"; break;
        case L'\r': escape = L"\\r"; break;
        case L'\t': escape = L"\\t"; break;
        default: break;
        }
        if (escape) {
            text_append(text, escape);
        } else if (unit < 0x20 || unit >= 0x7F) {
            const wchar_t coded[] = {L'\\', L'u', HEX[(unit >> 12) & 15], HEX[(unit >> 8) & 15],
                                     HEX[(unit >> 4) & 15], HEX[unit & 15], 0};
            text_append(text, coded);
        } else {
            text_append_count(text, at, 1);
        }
    }
    text_append(text, L"\"");
}

void text_free(CliText* text) {
    free_block(text->data);
    *text = CliText{};
}

// With a null `out`, or once `capacity` is reached, bytes are only counted. The return is then the
// full count, or `capacity` when output was cut.
size_t utf8_from_utf16(const wchar_t* text, size_t length, char* out, size_t capacity) {
    size_t written = 0;
    auto put = [&](uint32_t byte) {
        if (out && written < capacity) out[written] = static_cast<char>(byte);
        ++written;
    };
    for (size_t i = 0; i < length; ++i) {
        uint32_t code = text[i];
        if (is_high(text[i]) && i + 1 < length && is_low(text[i + 1])) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
            // written as four bytes.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (is_high(text[i]) || is_low(text[i])) {
            // A high unit without a following low one, or a low unit on its own, becomes U+FFFD,
            // which takes three bytes.
            code = 0xFFFD;
        }
        if (code < 0x80) {
            put(code);
        } else if (code < 0x800) {
            put(0xC0 | (code >> 6));
            put(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            put(0xE0 | (code >> 12));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        } else {
            put(0xF0 | (code >> 18));
            put(0x80 | ((code >> 12) & 0x3F));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        }
    }
    return written < capacity || !out ? written : capacity;
}

// ---- Output handles --------------------------------------------------------------------------

namespace {

// Filled once by open_cli_output and shared by every writer in this file.
struct CliOutput {
    HANDLE out;
    HANDLE err;
    // The CONOUT$ handle opened by open_cli_output. It is used for whichever standard handle was
    // not set.
    HANDLE console;          // CONOUT$ of the parent's console, owned
    ULONGLONG last_progress;
    int32_t progress_shown;
};

CliOutput g_output;

bool is_set(HANDLE handle) {
    // FILE_TYPE_UNKNOWN filters out a handle value that leads to no file, pipe or console.
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle && GetConsoleMode(handle, &mode) != 0;
}

// Console handles take UTF-16; pipes and files get UTF-8 in blocks. False when a write failed:
// a pipe whose reader has gone, a full disk. No handle at all is nobody asking.
bool write_to(HANDLE handle, const wchar_t* text, size_t length) {
    // A null handle means no output was set up. This counts as success, so a missing stream never
    // turns a run into exit code 5.
    if (!handle || length == 0) return true;
    if (is_console(handle)) {
        while (length > 0) {
            const DWORD chunk = length > 8192 ? 8192 : static_cast<DWORD>(length);
            DWORD done = 0;
            // A write that reports zero units done is treated as a failure; otherwise the loop
            // could repeat forever on a console that takes nothing.
            if (!WriteConsoleW(handle, text, chunk, &done, nullptr) || done == 0) return false;
            text += done;
            length -= done;
        }
        return true;
    }
    char bytes[16384];
    while (length > 0) {
        // Four bytes per unit at most; never split a surrogate pair.
        size_t chunk = length > 4096 ? 4096 : length;
        // Holds a trailing high surrogate back for the next block, so a pair is never split into
        // two U+FFFD characters.
        if (chunk < length && is_high(text[chunk - 1])) --chunk;
        const size_t count = utf8_from_utf16(text, chunk, bytes, sizeof(bytes));
        DWORD done = 0;
        // A short write counts as a failure, like a failed call.
        if (!WriteFile(handle, bytes, static_cast<DWORD>(count), &done, nullptr) || done != count) return false;
        text += chunk;
        length -= chunk;
    }
    return true;
}

}  // namespace

// The handles are read before the console is attached: attaching may replace unset ones.
void open_cli_output() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    g_output.out = is_set(out) ? out : nullptr;
    g_output.err = is_set(err) ? err : nullptr;
    // Attached even when both are set, so that Ctrl+C in that console reaches this process.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
    // Both streams already go somewhere, so no CONOUT$ is needed.
    if (g_output.out && g_output.err) return;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    g_output.console = console;
    if (!g_output.out) g_output.out = console;
    if (!g_output.err) g_output.err = console;
}

void write_out(const CliText& text) {
    (void)write_report(text);
}

int write_report(const CliText& text) {
    // A text that lost an append reports failure even when its remaining part could be written.
    if (text.failed) return 0;
    // An empty text that never got a block counts as delivered.
    return !text.data || write_to(g_output.out, text.data, text.length);
}

void write_err(const wchar_t* text) {
    // Clears any progress line first, so the message does not start in the middle of it.
    end_progress();
    (void)write_to(g_output.err, text, wcslen(text));
}

void show_progress(const wchar_t* text) {
    // Progress is shown only on a console, so a redirected standard error never gets
    // carriage-return lines.
    if (!is_console(g_output.err)) return;
    const ULONGLONG now = GetTickCount64();
    // The first line always shows. After it, lines closer than 100 ms apart are dropped, which
    // gives at most ten a second.
    if (g_output.progress_shown && now - g_output.last_progress < 100) return;
    g_output.last_progress = now;
    g_output.progress_shown = 1;
    wchar_t line[200];
    // The text is padded to 70 columns so that a shorter line covers a longer one before it. A
    // failed format (n ≤ 0) prints nothing.
    const int n = _snwprintf(line, ARRAYSIZE(line) - 1, L"\r%-70ls", text);
    if (n > 0) (void)write_to(g_output.err, line, static_cast<size_t>(n));
}

void end_progress() {
    if (!g_output.progress_shown) return;
    g_output.progress_shown = 0;
    wchar_t blank[80];
    blank[0] = L'\r';
    // A CR, then 71 spaces, then another CR covers the 70-column progress line and leaves the
    // cursor at the line's start.
    for (int i = 1; i < 72; ++i) blank[i] = L' ';
    blank[72] = L'\r';
    (void)write_to(g_output.err, blank, 73);
}

// Uses the same 4096-unit blocks and surrogate rule as write_to, but writes to the given file
// whether or not it is a console.
int write_text_file(HANDLE file, const CliText& text, DWORD* error) {
    *error = 0;
    const wchar_t* at = text.data;
    size_t length = text.length;
    char bytes[16384];
    while (at && length > 0) {
        size_t chunk = length > 4096 ? 4096 : length;
        if (chunk < length && is_high(at[chunk - 1])) --chunk;
        const size_t count = utf8_from_utf16(at, chunk, bytes, sizeof(bytes));
        DWORD done = 0;
        if (!WriteFile(file, bytes, static_cast<DWORD>(count), &done, nullptr) || done != count) {
            *error = GetLastError();
            // A short write can leave the last error at 0. It is then reported as
            // ERROR_WRITE_FAULT, so a failure always comes with a nonzero *error.
            if (*error == 0) *error = ERROR_WRITE_FAULT;
            return 0;
        }
        at += chunk;
        length -= chunk;
    }
    return 1;
}
