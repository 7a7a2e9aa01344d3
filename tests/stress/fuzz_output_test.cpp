// Randomized tool output through the download page's protocol: formats lists built to a known
// answer and then mangled, and byte streams of marker lines, CR, NUL, invalid UTF-8 and lines far
// over the line buffer, fed byte by byte to a real tools page. The line buffer must never
// overflow, every marker must act exactly as documented, and other lines must reach the log.
#include "zt.h"
#include "fuzz_support.h"
#include "window_fixture.h"

#include <commctrl.h>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "tools/downloader_internal.h"
#include "tools/tools.h"
#include "tools/tools_internal.h"

namespace {

using fuzz::GuardedBlock;
using fuzz::Random;

constexpr uint64_t BASE_SEED = 0x5A4F52564B2D3032ull;
constexpr size_t LINE_KEEPS = OUTPUT_LINE_CAPACITY - 1;  // bytes of one line that are kept

struct Page {
    Page() { ok = open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_DOWNLOAD, UI_ENGLISH, 96, L'C') != 0; }
    ~Page() {
        g_tools.job = TOOL_JOB_NONE;
        (void)open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_NONE, UI_ENGLISH, 96, L'C');
    }
    bool ok;
};

// A growing byte text with a fixed capacity.
struct Bytes {
    char* data;
    size_t length;
    size_t capacity;
    void add(const char* text) { add(text, strlen(text)); }
    void add(const char* text, size_t n) {
        if (length + n >= capacity) n = capacity - 1 - length;
        memcpy(data + length, text, n);
        length += n;
        data[length] = 0;
    }
    void add_char(char c) { add(&c, 1); }
};

// ---- Formats lists with a known answer -----------------------------------------------------

struct Dimensions {
    uint32_t width;
    uint32_t height;
};

// What one object's value texts mean to the documented scanner.
struct ObjectModel {
    uint32_t width = 0;
    uint32_t height = 0;
    bool video = false;
};

void add_number(Random& random, Bytes& out, uint32_t* dimension) {
    char text[64];
    switch (random.below(9)) {
    case 0: out.add("null"); return;
    case 1: snprintf(text, sizeof(text), "-%u", random.below(5000)); out.add(text); return;
    case 2: out.add("\"1920\""); return;  // a string is not a number
    case 3: out.add("99999999999999999999"); return;  // not believed: the value so far stays
    case 4: {
        const uint32_t v = 32760 + random.below(16);
        snprintf(text, sizeof(text), "%u", v);
        out.add(text);
        if (v < 32769) *dimension = v;
        return;
    }
    case 5: {  // a fraction: the digits before the point count
        const uint32_t v = random.below(4000);
        snprintf(text, sizeof(text), "%u.%u", v, random.below(100));
        out.add(text);
        *dimension = v;
        return;
    }
    default: {
        static constexpr uint32_t COMMON[] = {144, 240, 360, 480, 720, 1080, 1440, 2160, 256, 426, 640, 854, 1280, 1920,
                                              2560, 3840, 0, 1, 7680};
        const uint32_t v = random.chance(3) ? COMMON[random.below(ARRAYSIZE(COMMON))] : random.below(9000);
        snprintf(text, sizeof(text), "%u", v);
        out.add(text);
        *dimension = v;
        return;
    }
    }
}

void add_codec(Random& random, Bytes& out, bool* video) {
    static constexpr const char* CODECS[] = {"\"avc1.64001F\"", "\"vp9\"", "\"av01\"", "\"none\"", "\"unknown\"",
                                             "\"\"", "null", "\"none2\"", "\"a\\\"}b\"", "\"\\\\\"", "\"h264 \\u00e9\""};
    const char* codec = CODECS[random.below(ARRAYSIZE(CODECS))];
    out.add(codec);
    *video = codec[0] == '"' && codec[1] != '"' && strncmp(codec, "\"none\"", 6) != 0 &&
             strncmp(codec, "\"unknown\"", 9) != 0;
}

// Keys the scanner does not know, with values it must pass over.
void add_other(Random& random, Bytes& out) {
    static constexpr const char* OTHERS[] = {
        "\"format_id\": \"137\"", "\"fps\": 29.97", "\"tbr\": null", "\"note\": \"a, b: {c}\"",
        "\"tags\": [\"x\", \"y\"]", "\"url\": \"https://h/x?a=1&b=\\\"2\\\"\"", "\"ext\":\"mp4\"", "\"size\" :  12",
    };
    out.add(OTHERS[random.below(ARRAYSIZE(OTHERS))]);
}

// One formats list and the resolutions it documents, in arrival order.
size_t build_formats(Random& random, Bytes& out, Dimensions* offered, size_t most) {
    size_t count = 0;
    out.add("[");
    const uint32_t objects = random.chance(8) ? 60 + random.below(120) : random.below(12);
    for (uint32_t o = 0; o < objects; ++o) {
        if (o) out.add(random.chance(2) ? ", " : ",");
        out.add("{");
        ObjectModel model;
        const uint32_t keys = random.below(7);
        for (uint32_t k = 0; k < keys; ++k) {
            if (k) out.add(random.chance(2) ? ", " : ",");
            switch (random.below(4)) {
            case 0: out.add(random.chance(3) ? "\"width\" :\t" : "\"width\": "); add_number(random, out, &model.width); break;
            case 1: out.add("\"height\":"); add_number(random, out, &model.height); break;
            case 2: out.add("\"vcodec\": "); add_codec(random, out, &model.video); break;
            default: add_other(random, out); break;
            }
        }
        out.add("}");
        if (model.video && model.width && model.height && count < most) offered[count++] = {model.width, model.height};
    }
    if (!random.chance(10)) out.add("]");
    return count;
}

// The table a list must give: first arrivals only, largest area first, equal areas in arrival
// order, at most 64.
uint32_t expected_table(const Dimensions* offered, size_t count, Dimensions* table) {
    static Dimensions unique[512];
    size_t u = 0;
    for (size_t i = 0; i < count; ++i) {
        bool seen = false;
        for (size_t j = 0; j < u && !seen; ++j) seen = unique[j].width == offered[i].width && unique[j].height == offered[i].height;
        if (!seen) unique[u++] = offered[i];
    }
    for (size_t i = 1; i < u; ++i) {  // stable insertion sort by area, descending
        const Dimensions d = unique[i];
        const uint64_t area = static_cast<uint64_t>(d.width) * d.height;
        size_t j = i;
        while (j > 0 && static_cast<uint64_t>(unique[j - 1].width) * unique[j - 1].height < area) {
            unique[j] = unique[j - 1];
            --j;
        }
        unique[j] = d;
    }
    const uint32_t kept = static_cast<uint32_t>(u < MAX_RESOLUTIONS ? u : MAX_RESOLUTIONS);
    for (uint32_t i = 0; i < kept; ++i) table[i] = unique[i];
    return kept;
}

// Whatever the line: at most 64 entries, each believable, largest first, no two equal.
bool table_well_formed() {
    if (g_tools.resolution_count > MAX_RESOLUTIONS) return false;
    for (uint32_t i = 0; i < g_tools.resolution_count; ++i) {
        const Resolution& r = g_tools.resolutions[i];
        if (r.width == 0 || r.height == 0 || r.width > 32768 || r.height > 32768) return false;
        if (i > 0) {
            const Resolution& before = g_tools.resolutions[i - 1];
            if (static_cast<uint64_t>(before.width) * before.height < static_cast<uint64_t>(r.width) * r.height) return false;
        }
        for (uint32_t j = 0; j < i; ++j)
            if (g_tools.resolutions[j].width == r.width && g_tools.resolutions[j].height == r.height) return false;
    }
    return true;
}

void mangle(Random& random, Bytes& line) {
    static constexpr char HOSTILE[] = {'"', '\\', '{', '}', '[', ']', ':', ',', ' ', '\t', '0', '9', 0, '\x80', '\xff'};
    const uint32_t edits = 1 + random.below(6);
    for (uint32_t e = 0; e < edits && line.length > 0; ++e) {
        const size_t at = random.below(static_cast<uint32_t>(line.length));
        switch (random.below(3)) {
        case 0: line.data[at] = HOSTILE[random.below(sizeof(HOSTILE))]; break;
        case 1: line.data[at] = static_cast<char>(random.below(256)); break;
        default: line.length = at; line.data[at] = 0; break;  // cut anywhere, even inside a string
        }
    }
}

ZT_TEST(formats_lists_give_their_documented_table_and_mangled_ones_a_sane_table) {
    fuzz::install_fault_report();
    fuzz::g_seed = fuzz::seed_for("parse_formats_line", BASE_SEED);
    Random random(fuzz::g_seed);
    constexpr size_t MOST = 65536;
    GuardedBlock block(MOST + 1);
    ZT_REQUIRE(block.valid());
    static char storage[MOST];
    static Dimensions offered[512];
    static Dimensions want[MAX_RESOLUTIONS];
    const long long cases = zt::scaled(20000, 500000);
    long long exact = 0;
    long long mangled = 0;
    long long resolutions = 0;
    int failures = 0;
    for (long long n = 0; n < cases && failures < 10; ++n) {
        fuzz::set_case("parse_formats_line", static_cast<unsigned long long>(n));
        Bytes line{storage, 0, MOST};
        storage[0] = 0;
        size_t count = 0;
        const uint32_t kind = random.below(8);
        if (kind == 0) {  // random bytes, sometimes opening like a list
            const size_t length = random.below(400);
            if (random.chance(2)) line.add("[{");
            for (size_t i = 0; i < length; ++i) line.add_char(static_cast<char>(random.below(256)));
        } else {
            count = build_formats(random, line, offered, ARRAYSIZE(offered));
            if (kind == 1) mangle(random, line);
        }
        // The scanner stops at the first NUL, as it does in a real line.
        const size_t length = strlen(line.data);
        g_tools.resolution_count = static_cast<uint32_t>(random.below(70));
        parse_formats_line(block.place_bytes(line.data, length));
        bool ok = table_well_formed();
        resolutions += g_tools.resolution_count;
        if (kind >= 2) {
            ++exact;
            const uint32_t expected = expected_table(offered, count, want);
            ok = ok && g_tools.resolution_count == expected;
            for (uint32_t i = 0; ok && i < expected; ++i)
                ok = g_tools.resolutions[i].width == want[i].width && g_tools.resolutions[i].height == want[i].height;
            if (!ok) zt::print(L"    table of %u, want %u\n", g_tools.resolution_count, expected);
        } else {
            ++mangled;
        }
        if (!ok) {
            ++failures;
            ZT_CHECK(ok);
            zt::print(L"    parse_formats_line case #%lld: %.300hs\n", n, line.data);
        }
    }
    zt::print(L"  parse_formats_line: seed 0x%llx, %lld cases (%lld with a known answer, %lld mangled), %lld resolutions\n",
              static_cast<unsigned long long>(fuzz::g_seed), cases, exact, mangled, resolutions);
}

// ---- Byte streams into lines ---------------------------------------------------------------

int progress_position() {
    return static_cast<int>(SendMessageW(GetDlgItem(g_tools.page, IDC_TOOLS_PROGRESS), PBM_GETPOS, 0, 0));
}

bool starts(const char* line, size_t length, const char* marker) {
    const size_t m = strlen(marker);
    return length >= m && memcmp(line, marker, m) == 0;
}

// The number a progress line carries after its spaces, saturated; -1 when there is none.
long long progress_value(const char* rest, size_t length) {
    size_t i = 0;
    while (i < length && rest[i] == ' ') ++i;
    if (i >= length || rest[i] < '0' || rest[i] > '9') return -1;
    long long value = 0;
    for (; i < length && rest[i] >= '0' && rest[i] <= '9'; ++i)
        if (value < 1000) value = value * 10 + (rest[i] - '0');
    return value;
}

// The text that ends the log: the line's first 1100 bytes, converted, up to an embedded NUL.
bool log_ends_with(const char* text, size_t length) {
    static wchar_t log[LOG_LIMIT_CHARS + 2];
    static wchar_t want[1300];
    const int bytes = static_cast<int>(length < 1100 ? length : 1100);
    const int converted = MultiByteToWideChar(CP_UTF8, 0, text, bytes, want, 1200);
    if (converted <= 0) return true;
    want[converted] = 0;
    const size_t w = wcslen(want);
    const int got = GetWindowTextW(GetDlgItem(g_tools.page, IDC_TOOLS_LOG), log, ARRAYSIZE(log));
    const size_t l = got > 0 ? static_cast<size_t>(got) : 0;
    return l >= w + 2 && wmemcmp(log + l - w - 2, want, w) == 0 && log[l - 2] == L'\r' && log[l - 1] == L'\n';
}

// One generated line: its kind decides what it starts with; its body is hostile.
void build_line(Random& random, Bytes& out, int job) {
    static constexpr const char* MARKERS[] = {
        "ZORVEK_PROGRESS ", "ZORVEK_PROGRESS", "ZORVEK_FORMATS ", "ZORVEK_CONVERT ", "ZORVEK_SITE ", "ZORVEK_FILE ",
        "streams.stream.", "streams.stream.0.codec_name=", "zorvek_progress ", "[download] ", "",
    };
    (void)job;
    out.add(MARKERS[random.below(ARRAYSIZE(MARKERS))]);
    switch (random.below(8)) {
    case 0: {
        char number[32];
        snprintf(number, sizeof(number), "%*s%u.%u%%", static_cast<int>(random.below(4)), "", random.below(130),
                 random.below(10));
        out.add(number);
        break;
    }
    case 1: out.add(random.chance(2) ? "\"aac\"" : "\"opus\""); break;
    case 2: out.add("YouTube \xE2\x80\x94 \xD8\xB9\xD9\x86\xD9\x88\xD8\xA7\xD9\x86 title"); break;  // em dash, Arabic
    case 3: out.add("C:\\Users\\me\\Videos\\clip [abc].mp4"); break;
    case 4: out.add("C:\\x\\\xC3\x28 invalid.mp4"); break;  // invalid UTF-8
    case 5: out.add("[{\"width\":1920,\"height\":1080,\"vcodec\":\"avc1\"}]"); break;
    default: {
        const uint32_t length = random.chance(100) ? 1100 + random.below(3000) : random.below(80);
        // ASCII, controls, NUL, and bytes that never start a valid UTF-8 sequence. Random valid
        // sequences are left out: Wine's gdi32 faults laying out some rare letters in the log's
        // edit control (U+02E1 among replacement characters did it), whatever the program does.
        for (uint32_t i = 0; i < length; ++i) {
            char c;
            switch (random.below(3)) {
            case 0: c = static_cast<char>(0x80 + random.below(0x40)); break;  // stray continuation bytes
            case 1: c = static_cast<char>(random.chance(2) ? 0xC0 + random.below(2) : 0xF5 + random.below(11)); break;
            default: c = static_cast<char>(random.below(0x80)); break;
            }
            if (c == '\n') c = random.chance(2) ? '\r' : 'N';  // line feeds come from the stream's structure
            out.add_char(c);
        }
        break;
    }
    }
}

ZT_TEST(tool_output_streams_become_bounded_lines_whose_markers_act_as_documented) {
    fuzz::install_fault_report();
    fuzz::g_seed = fuzz::seed_for("output_lines", BASE_SEED);
    Random random(fuzz::g_seed);
    Page page;
    ZT_REQUIRE(page.ok);
    // Every line goes through the real edit control, which lays its text out again on each
    // append under Wine: fewer lines in the short set, and the log emptied now and then.
    const long long cases = zt::scaled(1500, 200000);
    const DWORD started = GetTickCount();
    static char storage[LINE_KEEPS + 64];
    static char raw[8192];
    long long lines = 0;
    long long huge = 0;
    long long markers_seen = 0;
    long long logs_checked = 0;
    int failures = 0;
    static const int JOBS[] = {TOOL_JOB_INSPECT, TOOL_JOB_DOWNLOAD, TOOL_JOB_AUDIO_CHECK, TOOL_JOB_SETUP};
    g_tools.output_line_length = 0;
    for (long long n = 0; n < cases && failures < 10; ++n) {
        fuzz::set_case("output_lines", static_cast<unsigned long long>(n));
        g_tools.job = JOBS[random.below(ARRAYSIZE(JOBS))];
        if (n % 300 == 299) SetWindowTextW(GetDlgItem(g_tools.page, IDC_TOOLS_LOG), L"");
        // The line as the stream carries it, CRs and all, then what the assembler must keep.
        Bytes stream{raw, 0, sizeof(raw)};
        build_line(random, stream, g_tools.job);
        if (random.chance(3)) stream.add("\r");
        Bytes line{storage, 0, sizeof(storage)};
        const bool giant = random.chance(400);
        if (giant) {
            // Far over the line buffer: the start is kept, the rest is dropped.
            ++huge;
            const size_t extra = LINE_KEEPS + 1000 + random.below(50000);
            for (size_t i = 0; i < extra; ++i) {
                const char c = static_cast<char>('a' + i % 26);
                assemble_output_byte(static_cast<unsigned char>(c));
                if (line.length < LINE_KEEPS) line.add_char(c);
            }
        }
        for (size_t i = 0; i < stream.length; ++i)
            if (stream.data[i] != '\r' && line.length < LINE_KEEPS) line.add_char(stream.data[i]);
        snprintf(fuzz::g_case_detail, sizeof(fuzz::g_case_detail), "job %d, %zu bytes%s: %.200s", g_tools.job,
                 stream.length, giant ? " after a giant start" : "", stream.data);
        // Markers are matched against a state that shows whether they acted.
        const int sentinel = static_cast<int>(random.below(101));
        set_download_progress(static_cast<unsigned>(sentinel));
        g_tools.link_inspected = 0;
        g_tools.audio_needs_conversion = 0;
        wmemset(g_tools.final_file, L'Q', TOOLS_PATH_CHARS - 1);
        g_tools.final_file[TOOLS_PATH_CHARS - 1] = 0;
        for (size_t i = 0; i < stream.length; ++i) {
            assemble_output_byte(static_cast<unsigned char>(stream.data[i]));
            if (g_tools.output_line_length > LINE_KEEPS) break;
        }
        bool ok = g_tools.output_line_length <= LINE_KEEPS;
        ok = ok && g_tools.output_line_length == line.length;
        // The line ends with LF, or with the flush at the end of the tool.
        if (random.chance(20)) process_output_line();
        else assemble_output_byte('\n');
        ++lines;
        ok = ok && g_tools.output_line_length == 0;

        const char* text = line.data;
        const size_t length = line.length;
        const bool audio_line = g_tools.job == TOOL_JOB_AUDIO_CHECK && starts(text, length, "streams.stream.");
        if (length == 0) {
            ok = ok && progress_position() == sentinel && !g_tools.link_inspected;
        } else if (audio_line) {
            ++markers_seen;
            // The first "." after the prefix must begin ".codec_name="; then anything but "aac".
            const char* rest = text + 15;
            const char* dot = static_cast<const char*>(memchr(rest, '.', strlen(rest)));
            const bool codec = dot && strncmp(dot, ".codec_name=", 12) == 0;
            const bool convert = codec && strcmp(dot + 12, "\"aac\"") != 0;
            ok = ok && g_tools.audio_needs_conversion == (convert ? 1 : 0);
        } else if (starts(text, length, "ZORVEK_FORMATS ")) {
            ++markers_seen;
            ok = ok && table_well_formed();
        } else if (starts(text, length, "ZORVEK_PROGRESS ")) {
            ++markers_seen;
            const long long value = progress_value(text + 16, strnlen(text + 16, length - 16));
            ok = ok && progress_position() == (value < 0 ? sentinel : (value > 100 ? 100 : static_cast<int>(value)));
        } else if (starts(text, length, "ZORVEK_CONVERT ")) {
            ++markers_seen;
            ok = ok && progress_position() == sentinel;
        } else if (starts(text, length, "ZORVEK_SITE ")) {
            ++markers_seen;
            ok = ok && g_tools.link_inspected == 1;
        } else if (g_tools.job == TOOL_JOB_DOWNLOAD && starts(text, length, "ZORVEK_FILE ")) {
            ++markers_seen;
            // Strict UTF-8 that fits 1023 characters, or nothing.
            wchar_t want[TOOLS_PATH_CHARS] = {};
            const int converted = length > 12 ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text + 12,
                                                                     static_cast<int>(length - 12), want,
                                                                     static_cast<int>(TOOLS_PATH_CHARS) - 1)
                                              : 0;
            want[converted > 0 && !memchr(text + 12, 0, length - 12) ? converted : 0] = 0;
            ok = ok && fuzz::terminated_within(g_tools.final_file, TOOLS_PATH_CHARS) &&
                 wcscmp(g_tools.final_file, want) == 0;
            if (ok && random.chance(10)) {
                ++logs_checked;
                ok = log_ends_with(text + 12, length - 12);
            }
        } else {
            // Not a marker: nothing acted, and the log shows the line.
            ok = ok && progress_position() == sentinel && !g_tools.link_inspected && !g_tools.audio_needs_conversion;
            if (ok && (random.chance(25) || giant)) {
                ++logs_checked;
                ok = log_ends_with(text, length);
            }
        }
        if (!ok) {
            ++failures;
            ZT_CHECK(ok);
            zt::print(L"    output_lines case #%lld, job %d, line of %zu bytes: %.200hs\n", n, g_tools.job, length, text);
        }
    }
    g_tools.job = TOOL_JOB_NONE;
    zt::print(L"  output lines: seed 0x%llx, %lld lines (%lld over the line buffer), %lld marker lines, %lld log checks, "
              L"%lu ms\n",
              static_cast<unsigned long long>(fuzz::g_seed), lines, huge, markers_seen, logs_checked,
              GetTickCount() - started);
}

}  // namespace
