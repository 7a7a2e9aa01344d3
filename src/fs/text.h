// Two-language texts and bounded text writers, shared by every subsystem.
#pragma once
#include <cstdint>

// One visible string in both languages, Arabic first.
struct TextPair {
    const wchar_t* arabic;
    const wchar_t* english;
};

constexpr int UI_ARABIC = 0;
constexpr int UI_ENGLISH = 1;

// Picks the member for a language flag (1 English, 0 Arabic).
[[nodiscard]] inline const wchar_t* text_for(const TextPair& pair, int language) {
    return language == UI_ENGLISH ? pair.english : pair.arabic;
}

// A bounded writer: `remaining` counts the units left, the terminator's included.
struct TextCursor {
    wchar_t* next;
    uint64_t remaining;
};

[[nodiscard]] TextCursor make_cursor(wchar_t* buffer, uint64_t capacity);
void append_text(TextCursor* cursor, const wchar_t* text);
void append_pair(TextCursor* arabic, TextCursor* english, const wchar_t* arabic_text, const wchar_t* english_text);
void append_number(TextCursor* cursor, uint64_t value);
// Left-to-right isolates in Arabic text (nothing in English).
void begin_isolate(TextCursor* cursor, int language);
void end_isolate(TextCursor* cursor, int language);
void append_isolated(TextCursor* cursor, const wchar_t* text, int language);

constexpr int SIZE_TEXT_CHARS = 24;
void format_size(wchar_t* output, uint64_t bytes);
