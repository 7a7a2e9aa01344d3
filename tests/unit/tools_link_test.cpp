// The link rule that colours and enables the download button.
#include "zt.h"

#include <cwchar>

#include "tools/tools_internal.h"

ZT_TEST(web_links_are_judged_after_trimming_paste_whitespace) {
    struct Case { const wchar_t* text; int valid; };
    static const Case cases[] = {
        {L"https://example.com/watch?v=abc", 1},
        {L"http://example.com", 1},
        {L" \t\r\nhttps://example.com/a\r\n \t", 1},        // paste whitespace on both sides
        {L"https://example.com/مرحبا", 1},                  // non-ASCII after the scheme is allowed
        {L"https://example.com?x#y", 1},
        {L"HTTPS://example.com", 0},                         // the scheme is compared exactly
        {L"ftp://example.com", 0},
        {L"https://", 0},
        {L"https:///path", 0},                               // empty host part
        {L"https://user@example.com/", 0},
        {L"https://exa%6Dple.com/", 0},
        {L"https://example.com/a@b%20c", 1},                 // "@" and "%" only matter in the host part
        {L"https://example.com/a b", 0},                      // a space anywhere after the scheme
        {L"https://example.com/a\"b", 0},
        {L"https://example.com/a\\b", 0},
        {L"https://example.com/a\x7F", 0},
        {L"https://example.com/\x0B", 0},
        {L"\x0Bhttps://example.com", 0},                     // vertical tab is not trimmed
        {L"", 0},
    };
    for (const Case& c : cases) {
        wchar_t text[256];
        wcscpy(text, c.text);
        trim_link_text(text);
        if (!ZT_CHECK_EQ(is_valid_web_link(text), c.valid)) zt::print(L"  link: [%ls]\n", c.text);
    }
}

ZT_TEST(trimming_removes_only_tab_line_breaks_and_spaces) {
    struct Case { const wchar_t* text; const wchar_t* want; };
    static const Case cases[] = {
        {L"  a b  ", L"a b"},
        {L"\r\n\t x \t\n\r", L"x"},
        {L" \t\r\n", L""},
        {L"\x3000x\x3000", L"\x3000x\x3000"},   // ideographic space stays
        {L"", L""},
    };
    for (const Case& c : cases) {
        wchar_t text[64];
        wcscpy(text, c.text);
        trim_link_text(text);
        ZT_CHECK_EQ(static_cast<const wchar_t*>(text), c.want);
    }
}
