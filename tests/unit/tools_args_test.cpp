// Tool command lines: every argument comes back intact through CommandLineToArgvW, and paths
// beside the executable respect their 1024-character buffers.
#include "zt.h"

#include <shellapi.h>
#include <cwchar>

#include "fs/memory.h"
#include "tools/tools_internal.h"

namespace {

// Used as argument 0 of every generated command line. It has spaces, so it must be quoted to parse
// back as one argument, but it has no quote or trailing backslash, so the different argv[0]
// parsing rules of CommandLineToArgvW give the same result.
constexpr wchar_t TOOL_PATH[] = L"C:\\Program Files\\ZORVEK tools\\media-tools\\yt-dlp.exe";

// Deterministic, so a failure names a case that can be replayed.
struct Random {
    // The state must start nonzero, because every xorshift step maps zero to zero and next() would
    // then return only zero.
    uint64_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Returns 32 bits taken from bit 11 upward of the updated state, not the low bits.
        return static_cast<uint32_t>(state >> 11);
    }
    // n must be nonzero. The modulo bias is harmless because only reproducibility matters here.
    uint32_t below(uint32_t n) { return next() % n; }
};

// Pieces chosen for the quoting rule: quotes, runs of backslashes, white space, non-ASCII text
// (Arabic, an accented letter, a surrogate pair) and a bit of plain text.
constexpr const wchar_t* PIECES[] = {
    L"a", L"Z9", L" ", L"\t", L"\"", L"\\", L"\\\\", L"\\\\\\", L"\"\"", L"\\\"", L"é", L"عربي",
    L"\xD83D\xDE00", L"\n", L"x y", L"'", L"%(title)s", L"C:\\dir\\", L"--", L"=",
};

// Joins zero to eight random pieces, so an empty argument is a possible result. Building stops at
// the first piece that would not fit with the terminator, rather than skipping it.
void random_argument(Random* random, wchar_t* out, size_t capacity) {
    out[0] = 0;
    const uint32_t pieces = random->below(9);
    for (uint32_t i = 0; i < pieces; ++i) {
        const wchar_t* piece = PIECES[random->below(ARRAYSIZE(PIECES))];
        if (wcslen(out) + wcslen(piece) + 1 > capacity) break;
        wcscat(out, piece);
    }
}

// Parses `command` back and compares it with the arguments it was built from.
bool round_trips(const wchar_t* command, const wchar_t* const* arguments, int count) {
    int parsed_count = 0;
    // The parser returns one LocalAlloc block holding both the pointer array and the strings,
    // which is why a single LocalFree releases everything.
    LPWSTR* parsed = CommandLineToArgvW(command, &parsed_count);
    if (!parsed) return false;
    // A count mismatch short-circuits the loop, so parsed is never indexed past parsed_count.
    bool same = parsed_count == count;
    for (int i = 0; same && i < count; ++i) same = wcscmp(parsed[i], arguments[i]) == 0;
    LocalFree(parsed);
    return same;
}

}  // namespace

// Every argument is quoted, even an empty or plain one. Backslashes are doubled only before a
// quote or the closing quote. For example, in a\\"b the two backslashes become four, and one more
// escapes the quote, giving five.
ZT_TEST(quoting_follows_the_backslash_and_quote_rules) {
    struct Case { const wchar_t* argument; const wchar_t* quoted; };
    static const Case cases[] = {
        {L"", L"\"\""},
        {L"plain", L"\"plain\""},
        {L"two words", L"\"two words\""},
        {L"C:\\Users\\me\\Videos\\", L"\"C:\\Users\\me\\Videos\\\\\""},   // trailing backslash doubled
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},                          // a quote gets one backslash
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},                            // two backslashes before a quote: five
        {L"\\\\server\\share", L"\"\\\\server\\share\""},                // backslashes elsewhere stay as they are
        {L"\\", L"\"\\\\\""},
        {L"tab\there", L"\"tab\there\""},
    };
    for (const Case& c : cases) {
        wchar_t buffer[128];
        size_t position = 0;
        // With position 0 nothing precedes the argument: no separator is written, and the call
        // terminates the string itself.
        ZT_CHECK(append_quoted_arg(buffer, ARRAYSIZE(buffer), &position, c.argument));
        ZT_CHECK_EQ(static_cast<const wchar_t*>(buffer), c.quoted);
        ZT_CHECK_EQ(position, wcslen(c.quoted));
    }
}

ZT_TEST(arguments_separate_with_one_space_and_position_tracks_the_end) {
    wchar_t buffer[64];
    size_t position = 0;
    // Each call after the first adds one space before its quoted argument. The empty argument
    // still keeps its "" so it is not lost.
    ZT_REQUIRE(append_quoted_arg(buffer, ARRAYSIZE(buffer), &position, L"a"));
    ZT_REQUIRE(append_quoted_arg(buffer, ARRAYSIZE(buffer), &position, L""));
    ZT_REQUIRE(append_quoted_arg(buffer, ARRAYSIZE(buffer), &position, L"b c"));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(buffer), L"\"a\" \"\" \"b c\"");
    ZT_CHECK_EQ(position, wcslen(buffer));
}

ZT_TEST(generated_command_lines_parse_back_to_their_arguments) {
    // The seed is fixed so that a printed round number can be replayed exactly.
    Random random{0x9E3779B97F4A7C15ull};
    constexpr int MAX_ARGS = 7;
    wchar_t storage[MAX_ARGS][200];
    const wchar_t* arguments[MAX_ARGS];
    wchar_t* command = alloc_zeroed<wchar_t>(4096);
    ZT_REQUIRE(command);
    int failures = 0;
    // Stops after five failures to keep the log short, while still printing the command line of
    // each failing round.
    for (int round = 0; round < 3000 && failures < 5; ++round) {
        // count ranges from 1 to 7. Slot 0 is always the tool path, so a round has up to six
        // random arguments.
        const int count = 1 + static_cast<int>(random.below(MAX_ARGS));
        arguments[0] = TOOL_PATH;
        for (int i = 1; i < count; ++i) {
            random_argument(&random, storage[i], ARRAYSIZE(storage[i]));
            arguments[i] = storage[i];
        }
        size_t position = 0;
        bool built = true;
        // position restarts at 0 each round, so command is overwritten from the beginning rather
        // than appended to.
        for (int i = 0; i < count && built; ++i) built = append_quoted_arg(command, 4096, &position, arguments[i]);
        if (!built || !round_trips(command, arguments, count)) {
            ++failures;
            zt::print(L"round %d did not survive: %ls\n", round, command);
        }
    }
    ZT_CHECK_EQ(failures, 0);
    free_block(command);
}

// With too little room the call fails without writing past the capacity; with two units to
// spare beyond the terminator it always succeeds; whatever it accepts parses back.
ZT_TEST(capacity_is_never_overrun_and_enough_room_always_suffices) {
    Random random{42};
    // The whole buffer is filled with the sentinel, so any write at or past capacity shows up as a
    // changed unit.
    constexpr wchar_t SENTINEL = 0xABCD;
    wchar_t reference[512];
    wchar_t buffer[512];
    wchar_t argument[200];
    int problems = 0;
    for (int round = 0; round < 400 && problems < 5; ++round) {
        random_argument(&random, argument, ARRAYSIZE(argument));
        // Odd rounds start after a first argument, so the separating space is also checked against
        // the capacity.
        const wchar_t* first = round % 2 ? L"C:\\tool.exe" : nullptr;
        size_t start = 0;
        if (first) ZT_REQUIRE(append_quoted_arg(reference, ARRAYSIZE(reference), &start, first));
        size_t full = start;
        ZT_REQUIRE(append_quoted_arg(reference, ARRAYSIZE(reference), &full, argument));
        // Capacities run from room for only the existing terminator up to full+4. Condition 142
        // requires failure when capacity ≤ full and success from full+3. Either result is allowed
        // at full+1 and full+2, but an accepted result must be exact. For example, with full=10,
        // capacities 11 and 12 may fail, while 13 and 14 must succeed.
        for (size_t capacity = start + 1; capacity <= full + 4; ++capacity) {
            for (wchar_t& unit : buffer) unit = SENTINEL;
            // Only the prefix is copied, and it is terminated at start, just as a caller's buffer
            // would look.
            wmemcpy(buffer, reference, start);
            buffer[start] = 0;
            size_t position = start;
            const int ok = append_quoted_arg(buffer, capacity, &position, argument);
            bool overrun = false;
            for (size_t i = capacity; i < ARRAYSIZE(buffer); ++i) overrun = overrun || buffer[i] != SENTINEL;
            // full+1 units are compared so that the terminator is checked too.
            const bool exact = ok && position == full && wmemcmp(buffer, reference, full + 1) == 0;
            if (overrun || (ok && !exact) || (!ok && capacity >= full + 3) || (ok && capacity <= full)) {
                ++problems;
                zt::print(L"argument [%ls] capacity %llu: ok %d, position %llu of %llu, overrun %d\n", argument,
                          static_cast<unsigned long long>(capacity), ok, static_cast<unsigned long long>(position),
                          static_cast<unsigned long long>(full), overrun ? 1 : 0);
            }
            // A refused call must leave position where it was, so the caller can still use the
            // shorter command.
            if (!ok) ZT_CHECK_EQ(position, start);
        }
    }
    ZT_CHECK_EQ(problems, 0);
}

ZT_TEST(tiny_buffers_and_missing_arguments_are_refused) {
    wchar_t buffer[8] = {};
    size_t position = 0;
    // An empty argument needs three units ("" plus the terminator). With two units to spare,
    // capacity 5 is the first that is accepted.
    for (size_t capacity = 0; capacity <= 4; ++capacity) {
        ZT_CHECK(!append_quoted_arg(buffer, capacity, &position, L""));
    }
    ZT_CHECK(append_quoted_arg(buffer, 5, &position, L""));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(buffer), L"\"\"");
    position = 0;
    // A null argument is refused even when there is ample room.
    ZT_CHECK(!append_quoted_arg(buffer, ARRAYSIZE(buffer), &position, nullptr));
}

ZT_TEST(paths_beside_the_executable_fit_their_buffer) {
    wchar_t module[1024];
    const DWORD length = GetModuleFileNameW(nullptr, module, ARRAYSIZE(module));
    ZT_REQUIRE(length > 0 && length < ARRAYSIZE(module));
    // This is the index of the last backslash. The directory prefix excludes it, and the expected
    // path adds it back.
    const size_t slash = static_cast<size_t>(wcsrchr(module, L'\\') - module);

    wchar_t out[TOOLS_PATH_CHARS];
    ZT_REQUIRE(path_beside_module(out, L"media-tools\\yt-dlp.exe"));
    wchar_t want[1100];
    swprintf(want, ARRAYSIZE(want), L"%.*ls\\media-tools\\yt-dlp.exe", static_cast<int>(slash), module);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(out), static_cast<const wchar_t*>(want));

    // The longest name that still fits makes a path of exactly 1023 characters.
    wchar_t name[1100];
    // The path length is slash + 1 + the name length, so a name of 1022 - slash characters gives
    // 1023 characters plus the terminator.
    const size_t longest = 1022 - slash;
    for (size_t i = 0; i < longest; ++i) name[i] = L'n';
    name[longest] = 0;
    ZT_CHECK(path_beside_module(out, name));
    ZT_CHECK_EQ(wcslen(out), static_cast<size_t>(1023));
    // One more character makes the path 1024 characters long, which leaves no room for the
    // terminator. The call must refuse it and leave out empty.
    name[longest] = L'n';
    name[longest + 1] = 0;
    ZT_CHECK(!path_beside_module(out, name));
    ZT_CHECK(out[0] == 0);
}

ZT_TEST(a_command_line_that_does_not_fit_starts_nothing) {
    wchar_t helper[1024];
    ZT_REQUIRE(path_beside_module(helper, L"tool_standin.exe"));
    // 3100 characters is enough to push the command line past what run_media_tool accepts.
    wchar_t* long_argument = alloc_zeroed<wchar_t>(3200);
    ZT_REQUIRE(long_argument);
    for (int i = 0; i < 3100; ++i) long_argument[i] = L'x';
    const wchar_t* arguments[] = {helper, L"exit", long_argument};
    // job is reset first, so the check after the call shows whether the refused call changed any
    // shared state.
    g_tools.job = TOOL_JOB_NONE;
    ZT_CHECK(!run_media_tool(helper, arguments, 3, TOOL_JOB_DOWNLOAD));
    ZT_CHECK_EQ(g_tools.job, static_cast<int32_t>(TOOL_JOB_NONE));
    ZT_CHECK(g_tools.child.process == nullptr);
    ZT_CHECK(g_tools.child.read_end == nullptr);
    ZT_CHECK(g_tools.child.job == nullptr);
    free_block(long_argument);
}
