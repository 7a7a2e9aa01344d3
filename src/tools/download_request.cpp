// The download page's link rule, its resolution list and its progress bar.
#include <windows.h>
#include <commctrl.h>
#include <cwchar>

#include "tools/tools_internal.h"

static constexpr TextPair BEST_RESOLUTION = {L"أفضل دقة أصلية متاحة", L"Best available original resolution"};
constexpr size_t RESOLUTION_TEXT_CHARS = 80;

static int is_link_space(wchar_t c) {
    return c == L'\t' || c == L'\n' || c == L'\r' || c == L' ';
}

// Only the white space a paste brings along is trimmed; anything else decides validity.
void trim_link_text(wchar_t* text) {
    size_t start = 0;
    while (is_link_space(text[start])) ++start;
    if (start > 0) wmemmove(text, text + start, wcslen(text + start) + 1);
    size_t length = wcslen(text);
    while (length > 0 && is_link_space(text[length - 1])) text[--length] = 0;
}

// One plain web address: no user information or escapes in the host, nothing a command
// line or a shell could read as a separator anywhere after the scheme.
int is_valid_web_link(const wchar_t* text) {
    const wchar_t* rest = nullptr;
    if (wcsncmp(text, L"https://", 8) == 0) {
        rest = text + 8;
    } else if (wcsncmp(text, L"http://", 7) == 0) {
        rest = text + 7;
    } else {
        return 0;
    }
    const size_t host_length = wcscspn(rest, L"/?#");
    if (host_length == 0) return 0;
    for (size_t i = 0; i < host_length; ++i) {
        if (rest[i] == L'@' || rest[i] == L'%') return 0;
    }
    for (const wchar_t* c = rest; *c; ++c) {
        if (*c < 0x21 || *c == L'"' || *c == L'\\' || *c == 0x7F) return 0;
    }
    return 1;
}

int read_link_field(wchar_t* buffer) {
    buffer[0] = 0;
    HWND link = g_tools.page ? GetDlgItem(g_tools.page, IDC_TOOLS_LINK) : nullptr;
    if (!link) return 0;
    GetWindowTextW(link, buffer, static_cast<int>(LINK_CHARS));
    trim_link_text(buffer);
    return is_valid_web_link(buffer);
}

void fill_resolution_list() {
    HWND combo = g_tools.page ? GetDlgItem(g_tools.page, IDC_TOOLS_RESOLUTION) : nullptr;
    if (!combo) return;
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(tools_text(BEST_RESOLUTION)));
    for (uint32_t i = 0; i < g_tools.resolution_count && i < MAX_RESOLUTIONS; ++i) {
        wchar_t size[RESOLUTION_TEXT_CHARS];
        swprintf(size, ARRAYSIZE(size), L"%u \u00D7 %u", g_tools.resolutions[i].width, g_tools.resolutions[i].height);
        wchar_t text[RESOLUTION_TEXT_CHARS + 2];
        TextCursor cursor = make_cursor(text, ARRAYSIZE(text));
        append_isolated(&cursor, size, g_tools.language);
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

// Progress lines can come thousands a second: the bar is only told of a change.
void set_download_progress(unsigned percent) {
    HWND bar = g_tools.page ? GetDlgItem(g_tools.page, IDC_TOOLS_PROGRESS) : nullptr;
    if (!bar) return;
    const unsigned position = percent < 100 ? percent : 100;
    if (static_cast<unsigned>(SendMessageW(bar, PBM_GETPOS, 0, 0)) != position) SendMessageW(bar, PBM_SETPOS, position, 0);
}
