// Pure rules of the application shell: DPI fitting, window placement, labels, size texts.
#include "zt.h"

#include "app/app.h"
#include "app/app_internal.h"
#include "ids.h"
#include "fs/text.h"

// The expected values are the smallest of the screen DPI, (width × 96 − 3072) / 912 and (height ×
// 96 − 4800) / 795, each truncated. If either fit comes out below 1, the screen DPI is kept. For
// example, 1366 × 728 at 144 gives fx = 128064 / 912 = 140 and fy = 65088 / 795 = 81, so the
// answer is 81.
ZT_TEST(dpi_fits_the_client_area_into_the_work_area) {
    struct Case { int screen_dpi, width, height, want; };
    static constexpr Case cases[] = {
        {144, 1366, 728, 81},   // fx = 140, fy = 81
        {96, 1920, 1040, 96},   // neither limit applies
        {192, 3840, 2100, 192},
        {120, 1280, 680, 76},   // the height decides: (65280 - 4800) / 795
        {96, 800, 1040, 80},    // the width decides: (76800 - 3072) / 912 = 80
        {96, 32, 50, 96},       // too small to give even 1: unchanged
        {96, 42, 59, 1},        // just enough for 1 in both directions
    };
    for (const Case& c : cases) ZT_CHECK_EQ(effective_dpi(c.screen_dpi, c.width, c.height), c.want);
}

// The expected values follow (units × dpi + 48) / 96 with integer division. At 81, 912 gives 73920
// / 96 = 770 and 795 gives 64443 / 96 = 671; at 96 every value comes back unchanged.
ZT_TEST(scale_units_rounds_at_the_effective_dpi) {
    // scale_units reads the shared g_main.dpi, so the test saves it here and restores it at the
    // end for the tests that follow.
    const int saved = g_main.dpi;
    g_main.dpi = 81;
    ZT_CHECK_EQ(scale_units(912), 770);
    ZT_CHECK_EQ(scale_units(795), 671);
    g_main.dpi = 96;
    ZT_CHECK_EQ(scale_units(912), 912);
    ZT_CHECK_EQ(scale_units(795), 795);
    g_main.dpi = 144;
    ZT_CHECK_EQ(scale_units(1), 2);   // (144 + 48) / 96
    ZT_CHECK_EQ(scale_units(-3), -4); // truncates toward zero: (-432 + 48) / 96
    g_main.dpi = saved;
}

// x is (work width − w) / 2 from the left edge and may fall left of the work area: (800 − 918) / 2
// + 100 = 41. y is centred the same way but held at the top edge: (600 − 824) / 2 + 50 = −62
// becomes 50.
ZT_TEST(window_is_centred_and_never_above_the_work_area) {
    struct Case { RECT work; int w, h, want_x, want_y; };
    static const Case cases[] = {
        {{0, 0, 1920, 1040}, 918, 824, 501, 108},
        {{100, 50, 900, 650}, 918, 824, 41, 50},    // narrower and lower than the window
        {{0, 0, 1366, 728}, 776, 700, 295, 14},
    };
    for (const Case& c : cases) {
        // Both outputs start at −1, so a call that leaves them unwritten fails the checks.
        int x = -1;
        int y = -1;
        centre_window(c.work, c.w, c.h, &x, &y);
        ZT_CHECK_EQ(x, c.want_x);
        ZT_CHECK_EQ(y, c.want_y);
    }
}

// label_of reads the shared g_main.language and g_main.flow, so each case sets both first. The
// last two cases show that an id with no label of its own, such as 999 or the details text, gets
// the language button's text.
ZT_TEST(labels_follow_language_and_state) {
    static constexpr CleanerFlow IDLE = {RESULTS_NONE, PENDING_NONE, DETAILS_HIDDEN};
    static constexpr CleanerFlow CONFIRMING = {RESULTS_NONE, PENDING_CLEAN, DETAILS_HIDDEN};
    static constexpr CleanerFlow DETAILS = {RESULTS_NONE, PENDING_NONE, DETAILS_SHOWN};
    struct Case { int language; CleanerFlow flow; int id; const wchar_t* want; };
    static const Case cases[] = {
        {UI_ENGLISH, IDLE, IDC_SCAN, L"Scan"},
        {UI_ENGLISH, CONFIRMING, IDC_SCAN, L"Cancel"},
        {UI_ARABIC, CONFIRMING, IDC_SCAN, L"إلغاء"},
        {UI_ARABIC, IDLE, IDC_SCAN, L"فحص"},
        {UI_ENGLISH, CONFIRMING, IDC_CLEAN, L"Confirm deletion"},
        {UI_ARABIC, IDLE, IDC_CLEAN, L"تنظيف"},
        {UI_ENGLISH, IDLE, IDC_OLD_UPDATES, L"Old updates"},
        {UI_ENGLISH, IDLE, IDC_LANGUAGE, L"العربية"},
        {UI_ARABIC, IDLE, IDC_LANGUAGE, L"English"},
        {UI_ARABIC, IDLE, IDC_NEXT_DRIVES, L"الأقسام التالية"},
        {UI_ENGLISH, DETAILS, IDC_DETAILS, L"Back"},
        {UI_ARABIC, IDLE, IDC_DETAILS, L"التفاصيل"},
        {UI_ENGLISH, IDLE, IDC_TEST_DELETION, L"Test deletion"},
        {UI_ENGLISH, IDLE, IDC_NAV_CLEANER, L"Clean"},
        {UI_ENGLISH, IDLE, IDC_NAV_DOWNLOAD, L"Download video & audio"},
        {UI_ARABIC, IDLE, IDC_NAV_DOWNLOAD, L"تحميل الفيديوهات\nوالصوتيات"},
        {UI_ARABIC, IDLE, IDC_NAV_UNINSTALL, L"إزالة البرامج"},
        {UI_ENGLISH, IDLE, 999, L"العربية"},
        {UI_ARABIC, IDLE, IDC_DETAILS_TEXT, L"English"},
    };
    for (const Case& c : cases) {
        g_main.language = c.language;
        g_main.flow = c.flow;
        ZT_CHECK_EQ(label_of(c.id), c.want);
    }
    // The flow goes back to idle for later tests, but the language stays as the last case left it.
    g_main.flow = IDLE;
    ZT_CHECK_EQ(main_window_title(UI_ENGLISH), L"ZORVEK CLEANER 1.3.5 x64");
    ZT_CHECK_EQ(main_window_title(UI_ARABIC), L"ZORVEK CLEANER 1.3.5 x64 — الزورفيك للتنظيف");
}

// Below 1024 bytes the count is shown whole. Above that it is shown in units of 1024, with one
// decimal cut rather than rounded below 100 and whole from 100 up: 2047 gives 1.9 KB, 104809024
// gives 99.9 MB and 123456789 gives 117 MB. PB is the largest unit, so UINT64_MAX gives 16383 PB.
ZT_TEST(format_size_cuts_the_first_decimal) {
    struct Case { uint64_t bytes; const wchar_t* want; };
    static constexpr Case cases[] = {
        {0, L"0 B"},
        {1023, L"1023 B"},
        {1024, L"1.0 KB"},
        {1536, L"1.5 KB"},
        {2047, L"1.9 KB"},
        {10239, L"9.9 KB"},
        {102400, L"100 KB"},
        {1048575, L"1023 KB"},
        {1048576, L"1.0 MB"},
        {123456789, L"117 MB"},
        {104809024, L"99.9 MB"},
        {uint64_t{1} << 50, L"1.0 PB"},
        {UINT64_MAX, L"16383 PB"},
    };
    for (const Case& c : cases) {
        wchar_t text[SIZE_TEXT_CHARS];
        format_size(text, c.bytes);
        ZT_CHECK_EQ(text, c.want);
    }
}

// The buffer of 8 holds 7 characters plus the terminator, so after "abc1234" remaining is 1, only
// the terminator's slot. Later appends then change nothing.
ZT_TEST(text_cursor_is_bounded_and_always_terminated) {
    wchar_t buffer[8];
    TextCursor cursor = make_cursor(buffer, 8);
    append_text(&cursor, L"abc");
    append_number(&cursor, 1234);
    ZT_CHECK_EQ(buffer, L"abc1234");
    append_text(&cursor, L"xyz");   // full: dropped
    ZT_CHECK_EQ(buffer, L"abc1234");
    ZT_CHECK_EQ(cursor.remaining, uint64_t{1});

    wchar_t arabic[6];
    wchar_t english[6];
    TextCursor a = make_cursor(arabic, 6);
    TextCursor e = make_cursor(english, 6);
    // append_pair writes its first text through the first cursor and its second through the
    // second.
    append_pair(&a, &e, L"", L"done");
    ZT_CHECK_EQ(arabic, L"");
    ZT_CHECK_EQ(english, L"done");
    // With 2 slots left, a number is cut to the digits that fit, here one, rather than dropped.
    append_number(&e, UINT64_MAX);
    ZT_CHECK_EQ(english, L"done1");

    wchar_t digits[24];
    TextCursor d = make_cursor(digits, 24);
    append_number(&d, UINT64_MAX);
    ZT_CHECK_EQ(digits, L"18446744073709551615");
}

// set_status takes the Arabic text first and the English second, and each is kept to 359
// characters. Text of exactly 359 stays whole; 360 loses its last character.
ZT_TEST(status_line_keeps_359_characters) {
    wchar_t long_text[400];
    // The 399 letters are never terminated at the end; the terminators at 359 and then 360 decide
    // the lengths given.
    for (int i = 0; i < 399; ++i) long_text[i] = static_cast<wchar_t>(L'a' + i % 26);
    long_text[359] = 0;
    set_status(L"", long_text);
    ZT_CHECK_EQ(lstrlenW(g_main.status.english), 359);
    long_text[359] = L'z';
    long_text[360] = 0;
    set_status(long_text, L"x");
    ZT_CHECK_EQ(lstrlenW(g_main.status.arabic), 359);
    ZT_CHECK_EQ(g_main.status.english, L"x");
}
