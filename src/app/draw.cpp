// Drawing helpers in design units, and the status line's text.
#include <windows.h>

#include "app/app_internal.h"

void fill_units(HDC dc, int x, int y, int w, int h, HBRUSH brush) {
    RECT r{scale_units(x), scale_units(y), scale_units(x + w), scale_units(y + h)};
    FillRect(dc, &r, brush);
}

void draw_text_units(HDC dc, const wchar_t* text, HFONT font, COLORREF colour, int x, int y, int w, int h, UINT format) {
    HGDIOBJ previous = SelectObject(dc, font);
    SetTextColor(dc, colour);
    SetBkMode(dc, TRANSPARENT);
    RECT r{scale_units(x), scale_units(y), scale_units(x + w), scale_units(y + h)};
    DrawTextW(dc, text, -1, &r, format | DT_NOPREFIX);
    if (previous) SelectObject(dc, previous);
}

static void copy_status_text(wchar_t* target, const wchar_t* text) {
    TextCursor cursor = make_cursor(target, STATUS_CHARS);
    append_text(&cursor, text);
}

// Both members are stored, so a language change shows the same message again.
void set_status(const wchar_t* arabic, const wchar_t* english) {
    copy_status_text(g_main.status.arabic, arabic);
    copy_status_text(g_main.status.english, english);
    if (g_main.window) InvalidateRect(g_main.window, nullptr, FALSE);
}

void set_status_pair(const TextPair& text) {
    set_status(text.arabic, text.english);
}
