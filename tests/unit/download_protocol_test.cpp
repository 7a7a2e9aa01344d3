// The download output protocol as the page sees it: bytes into lines, marker lines into progress,
// resolutions, the inspected state and the saved file's path; everything else into the log.
#include "zt.h"
#include "window_fixture.h"

#include <commctrl.h>
#include <cstring>
#include <cwchar>

#include "fs/memory.h"
#include "tools/downloader_internal.h"
#include "tools/tools.h"
#include "tools/tools_internal.h"

namespace {

struct Page {
    Page() {
        ok = open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_DOWNLOAD, UI_ENGLISH, 96, L'C') != 0;
    }
    ~Page() { zt::close_page(); }
    bool ok;
};

void feed(const char* bytes) {
    for (const char* b = bytes; *b; ++b) assemble_output_byte(static_cast<unsigned char>(*b));
}

void feed_line(const char* line) {
    feed(line);
    assemble_output_byte('\n');
}

int progress() {
    return static_cast<int>(SendMessageW(GetDlgItem(g_tools.page, IDC_TOOLS_PROGRESS), PBM_GETPOS, 0, 0));
}

using Text = zt::Text<4096>;

Text log_text() {
    Text text{};
    GetWindowTextW(GetDlgItem(g_tools.page, IDC_TOOLS_LOG), text.value, ARRAYSIZE(text.value));
    return text;
}

Text status_text() {
    Text text{};
    GetWindowTextW(GetDlgItem(g_tools.page, IDC_TOOLS_STATUS), text.value, ARRAYSIZE(text.value));
    return text;
}

void clear_log() {
    SetWindowTextW(GetDlgItem(g_tools.page, IDC_TOOLS_LOG), L"");
}

struct Expected {
    uint32_t width;
    uint32_t height;
};

bool table_is(const Expected* expected, uint32_t count) {
    if (g_tools.resolution_count != count) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (g_tools.resolutions[i].width != expected[i].width || g_tools.resolutions[i].height != expected[i].height) {
            return false;
        }
    }
    return true;
}

void show_table() {
    zt::print(L"  table (%u):", g_tools.resolution_count);
    for (uint32_t i = 0; i < g_tools.resolution_count; ++i) {
        zt::print(L" %ux%u", g_tools.resolutions[i].width, g_tools.resolutions[i].height);
    }
    zt::print(L"\n");
}

}  // namespace

ZT_TEST(formats_lines_become_an_ordered_table_without_duplicates_or_audio_only_formats) {
    struct Case {
        const char* text;
        Expected want[4];
        uint32_t count;
    };
    static const Case cases[] = {
        // The four-object example: no video in the second, the fourth repeats the first.
        {"[{\"width\": 1920, \"height\": 1080, \"vcodec\": \"avc1\"}, {\"width\": null, \"height\": null, \"vcodec\": \"none\"},"
         " {\"width\": 1280, \"height\": 720, \"vcodec\": \"vp9\"}, {\"width\": 1920, \"height\": 1080, \"vcodec\": \"vp9\"}]",
         {{1920, 1080}, {1280, 720}}, 2},
        // Portrait and landscape of equal area both stay, in arrival order.
        {"[{\"width\":1080,\"height\":1920,\"vcodec\":\"avc1\"},{\"width\":1920,\"height\":1080,\"vcodec\":\"avc1\"}]",
         {{1080, 1920}, {1920, 1080}}, 2},
        // Smaller first in the line, larger first in the table.
        {"[{\"width\":640,\"height\":360,\"vcodec\":\"avc1\"},{\"width\":3840,\"height\":2160,\"vcodec\":\"av01\"}]",
         {{3840, 2160}, {640, 360}}, 2},
        // 32769 and more, negative and null dimensions are not offered; 32768 is.
        {"[{\"width\":32769,\"height\":100,\"vcodec\":\"avc1\"},{\"width\":-640,\"height\":360,\"vcodec\":\"avc1\"},"
         "{\"width\":null,\"height\":360,\"vcodec\":\"avc1\"},{\"width\":32768,\"height\":2,\"vcodec\":\"avc1\"}]",
         {{32768, 2}}, 1},
        // Missing, empty, "none" and "unknown" codecs mean no video; "none2" is a codec.
        {"[{\"width\":10,\"height\":10},{\"width\":20,\"height\":20,\"vcodec\":\"\"},{\"width\":30,\"height\":30,\"vcodec\":null},"
         "{\"width\":40,\"height\":40,\"vcodec\":\"unknown\"},{\"width\":50,\"height\":50,\"vcodec\":\"none2\"}]",
         {{50, 50}}, 1},
        // A nested object's "}" ends the current object: its height never arrives.
        {"[{\"width\":800,\"extra\":{\"a\":1},\"height\":600,\"vcodec\":\"avc1\"},{\"width\":400,\"height\":300,\"vcodec\":\"h264\"}]",
         {{400, 300}}, 1},
        // Strings inside lists are passed over as if they were keys; escaped quotes stay inside strings.
        {"[{\"tags\":[\"x\",\"y\"],\"vcodec\":\"a\\\"}b\",\"width\":256,\"height\":144}]", {{256, 144}}, 1},
        // No "[" right after the marker: nothing at all.
        {" [{\"width\":1920,\"height\":1080,\"vcodec\":\"avc1\"}]", {}, 0},
        {"{\"width\":1920,\"height\":1080,\"vcodec\":\"avc1\"}", {}, 0},
        // The end of the line ends the list; an unfinished object is not offered.
        {"[{\"width\":1920,\"height\":1080,\"vcodec\":\"avc1\"},{\"width\":1280,\"height\":720,\"vcodec\":\"avc1\"",
         {{1920, 1080}}, 1},
        {"null", {}, 0},
        {"[]", {}, 0},
    };
    for (const Case& c : cases) {
        g_tools.resolution_count = 7;
        parse_formats_line(c.text);
        if (!ZT_CHECK(table_is(c.want, c.count))) {
            zt::print(L"  line: %hs\n", c.text);
            show_table();
        }
    }
}

ZT_TEST(a_full_table_keeps_the_sixty_four_largest) {
    g_tools.resolution_count = 0;
    for (uint32_t i = 1; i <= 70; ++i) insert_resolution(i, 10);
    ZT_REQUIRE_EQ(g_tools.resolution_count, 64u);
    ZT_CHECK_EQ(g_tools.resolutions[0].width, 70u);
    ZT_CHECK_EQ(g_tools.resolutions[63].width, 7u);
    insert_resolution(1, 1);      // smaller than everything in a full table: dropped
    ZT_CHECK_EQ(g_tools.resolutions[63].width, 7u);
    insert_resolution(40, 10);    // a duplicate: dropped
    ZT_CHECK_EQ(g_tools.resolutions[30].width, 40u);
    ZT_CHECK_EQ(g_tools.resolutions[31].width, 39u);
    insert_resolution(100, 100);  // largest: first, and the smallest falls off
    ZT_CHECK_EQ(g_tools.resolution_count, 64u);
    ZT_CHECK_EQ(g_tools.resolutions[0].width, 100u);
    ZT_CHECK_EQ(g_tools.resolutions[63].width, 8u);
    g_tools.resolution_count = 0;
}

ZT_TEST(progress_lines_move_the_bar_and_are_not_logged) {
    Page page;
    ZT_REQUIRE(page.ok);
    g_tools.job = TOOL_JOB_DOWNLOAD;
    struct Case { const char* line; int want; };
    static const Case cases[] = {
        {"ZORVEK_PROGRESS  42.7%", 42},
        {"ZORVEK_PROGRESS 100.0%", 100},
        {"ZORVEK_PROGRESS   5%", 5},
        {"ZORVEK_PROGRESS N/A", 5},          // no number: unchanged
        {"ZORVEK_PROGRESS -3%", 5},
        {"ZORVEK_PROGRESS 250%", 100},      // capped
        {"ZORVEK_PROGRESS 99999999999999%", 100},
        {"ZORVEK_PROGRESS 0.0%", 0},
        {"zorvek_progress 50%", 0},           // markers are matched with their case
    };
    clear_log();
    for (const Case& c : cases) {
        feed_line(c.line);
        if (!ZT_CHECK_EQ(progress(), c.want)) zt::print(L"  line: %hs\n", c.line);
    }
    ZT_CHECK_EQ(static_cast<const wchar_t*>(log_text().value), L"zorvek_progress 50%\r\n");
}

ZT_TEST(crlf_and_lf_give_the_same_lines_and_a_lone_cr_does_not_end_one) {
    Page page;
    ZT_REQUIRE(page.ok);
    g_tools.job = TOOL_JOB_INSPECT;
    clear_log();
    feed("first\r\nsecond\nthi\rrd\r\n\r\n\nZORVEK_SITE Generic \xE2\x80\x94 A title\r\nlast");
    process_output_line();   // what the end of a tool does with its unterminated last line
    ZT_CHECK_EQ(static_cast<const wchar_t*>(log_text().value),
                L"first\r\nsecond\r\nthird\r\nGeneric \u2014 A title\r\nlast\r\n");
    ZT_CHECK_EQ(g_tools.link_inspected, 1);
    ZT_CHECK_EQ(g_tools.output_line_length, 0u);
}

ZT_TEST(the_saved_file_marker_takes_valid_utf8_only_and_is_logged_either_way) {
    Page page;
    ZT_REQUIRE(page.ok);
    g_tools.job = TOOL_JOB_DOWNLOAD;
    clear_log();
    feed_line("ZORVEK_FILE C:\\ztest\\out\\\xD9\x81\xD9\x8A\xD8\xAF\xD9\x8A\xD9\x88 [x].mp4");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(g_tools.final_file), L"C:\\ztest\\out\\\u0641\u064A\u062F\u064A\u0648 [x].mp4");
    feed_line("ZORVEK_FILE C:\\ztest\\out\\bad\xC3\x28name.mp4");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(g_tools.final_file), L"");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(log_text().value),
                L"C:\\ztest\\out\\\u0641\u064A\u062F\u064A\u0648 [x].mp4\r\nC:\\ztest\\out\\bad\uFFFD(name.mp4\r\n");
    // A NUL inside the path would name the file before it.
    wcscpy(g_tools.final_file, L"kept");
    for (const char b : "ZORVEK_FILE C:\\ztest\\out\\a.mp4\0.part") assemble_output_byte(static_cast<unsigned char>(b));
    assemble_output_byte('\n');
    ZT_CHECK_EQ(static_cast<const wchar_t*>(g_tools.final_file), L"");

    // Only a download names its saved file; elsewhere the line is plain text.
    g_tools.job = TOOL_JOB_INSPECT;
    wcscpy(g_tools.final_file, L"kept");
    feed_line("ZORVEK_FILE C:\\other.mp4");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(g_tools.final_file), L"kept");
    ZT_CHECK(wcsstr(log_text().value, L"ZORVEK_FILE C:\\other.mp4") != nullptr);
}

ZT_TEST(codec_lines_count_only_during_the_audio_check) {
    Page page;
    ZT_REQUIRE(page.ok);
    struct Case { int job; const char* line; int flagged; };
    static const Case cases[] = {
        {TOOL_JOB_AUDIO_CHECK, "streams.stream.0.codec_name=\"aac\"", 0},
        {TOOL_JOB_AUDIO_CHECK, "streams.stream.0.codec_name=\"opus\"", 1},
        {TOOL_JOB_AUDIO_CHECK, "streams.stream.12.codec_name=\"mp3\"", 1},
        {TOOL_JOB_AUDIO_CHECK, "streams.stream.0.codec_name=\"aac\" ", 1},
        {TOOL_JOB_AUDIO_CHECK, "streams.stream.0.codec_name=aac", 1},
        {TOOL_JOB_AUDIO_CHECK, "streams.stream.0.profile=\"LC\"", 0},
        {TOOL_JOB_DOWNLOAD, "streams.stream.0.codec_name=\"opus\"", 0},
    };
    for (const Case& c : cases) {
        g_tools.job = c.job;
        g_tools.audio_needs_conversion = 0;
        feed_line(c.line);
        if (!ZT_CHECK_EQ(g_tools.audio_needs_conversion, c.flagged)) zt::print(L"  line: %hs\n", c.line);
    }
}

ZT_TEST(an_overlong_line_keeps_its_start) {
    Page page;
    ZT_REQUIRE(page.ok);
    g_tools.job = TOOL_JOB_DOWNLOAD;
    for (size_t i = 0; i < OUTPUT_LINE_CAPACITY + 100; ++i) assemble_output_byte('a');
    ZT_CHECK_EQ(g_tools.output_line_length, static_cast<uint32_t>(OUTPUT_LINE_CAPACITY - 1));
    assemble_output_byte('\n');
    ZT_CHECK_EQ(g_tools.output_line_length, 0u);
}

ZT_TEST(the_convert_marker_shows_the_final_step) {
    Page page;
    ZT_REQUIRE(page.ok);
    g_tools.job = TOOL_JOB_DOWNLOAD;
    clear_log();
    feed_line("ZORVEK_CONVERT started");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(status_text().value), L"Preparing the final file…");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(log_text().value), L"");
}
