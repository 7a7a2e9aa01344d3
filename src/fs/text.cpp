// Bounded text composition: cursors, numbers and sizes.
#include "fs/text.h"

TextCursor make_cursor(wchar_t* buffer, uint64_t capacity) {
    TextCursor cursor{buffer, capacity};
    if (capacity > 0) buffer[0] = 0;
    return cursor;
}

// Stores while more than the terminator's unit is left, then terminates without advancing,
// so the next call overwrites the terminator. A full buffer drops the rest silently.
void append_text(TextCursor* cursor, const wchar_t* text) {
    if (!cursor || !cursor->next || cursor->remaining == 0) return;
    if (text) {
        for (; *text && cursor->remaining > 1; ++text) {
            *cursor->next++ = *text;
            --cursor->remaining;
        }
    }
    *cursor->next = 0;
}

void append_pair(TextCursor* arabic, TextCursor* english, const wchar_t* arabic_text, const wchar_t* english_text) {
    append_text(arabic, arabic_text);
    append_text(english, english_text);
}

void append_number(TextCursor* cursor, uint64_t value) {
    wchar_t digits[21];
    int at = 20;
    digits[at] = 0;
    do {
        digits[--at] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    append_text(cursor, digits + at);
}

static constexpr wchar_t LEFT_TO_RIGHT_ISOLATE[] = L"\u2066";
static constexpr wchar_t POP_DIRECTIONAL_ISOLATE[] = L"\u2069";

// Arabic lines read right to left; a path, a size with its unit or a Latin word inside one
// keeps its own left-to-right order only inside an isolate (LRI ... PDI), or its pieces trade
// places.
void begin_isolate(TextCursor* cursor, int language) {
    if (language != UI_ENGLISH) append_text(cursor, LEFT_TO_RIGHT_ISOLATE);
}

void end_isolate(TextCursor* cursor, int language) {
    if (language != UI_ENGLISH) append_text(cursor, POP_DIRECTIONAL_ISOLATE);
}

void append_isolated(TextCursor* cursor, const wchar_t* text, int language) {
    begin_isolate(cursor, language);
    append_text(cursor, text);
    end_isolate(cursor, language);
}

static constexpr const wchar_t* SIZE_UNITS[] = {L"B", L"KB", L"MB", L"GB", L"TB", L"PB"};

// The first decimal is cut off, never rounded: 2047 bytes are 1.9 KB.
void format_size(wchar_t* output, uint64_t bytes) {
    unsigned unit = 0;
    uint64_t value = bytes;
    if (bytes >= 1024) {
        for (unit = 1; unit <= 4; ++unit) {
            value = bytes >> (10 * unit);
            if (value < 1024) break;
        }
        if (unit > 4) {
            unit = 5;
            value = bytes >> 50;
        }
    }
    TextCursor cursor = make_cursor(output, SIZE_TEXT_CHARS);
    append_number(&cursor, value);
    if (unit > 0 && value < 100) {
        const unsigned shift = 10 * unit;
        const uint64_t rest = bytes & ((uint64_t{1} << shift) - 1);
        const uint64_t digit = (rest * 10) >> shift;
        append_text(&cursor, L".");
        append_number(&cursor, digit);
    }
    append_text(&cursor, L" ");
    append_text(&cursor, SIZE_UNITS[unit]);
}
