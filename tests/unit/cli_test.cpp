// The command line's pure parts: the switch table, the JSON strings and the scheduled task's
// command line, each read back the way its reader reads it.
#include <windows.h>
#include <shellapi.h>
#include <cwchar>
#include <string>

#include "cli/cli_internal.h"
#include "zt.h"

namespace {

// One accepted command line and the options it must parse into; mask, drive and json stay zero,
// and language stays LANGUAGE_NOT_GIVEN, when the line does not set them.
struct Good {
    const wchar_t* line;
    CliAction action;
    uint32_t mask;
    wchar_t drive;
    int json;
    int language;
};

// Switches match without regard to case and with either '/' or '-'. '/categories:temp,Crash,temp'
// gives 0x0A, two bits, so the repeated name adds nothing. '/drive:d:\' gives the upper-case
// letter D, with its trailing separator accepted. /yes is accepted together with /forget, in
// either order.
constexpr Good GOOD[] = {
    {L"/scan",                                 CLI_SCAN,     0,    0,    0, LANGUAGE_NOT_GIVEN},
    {L"-CLEAN /Json",                          CLI_CLEAN,    0,    0,    1, LANGUAGE_NOT_GIVEN},
    {L"/scan /categories:temp,Crash,temp",     CLI_SCAN,     0x0A, 0,    0, LANGUAGE_NOT_GIVEN},
    {L"/scan /categories:browser,temp,graphics,crash,apps,logs /drive:d:\\", CLI_SCAN, 0x3F, L'D', 0, LANGUAGE_NOT_GIVEN},
    {L"/clean /drive:e: /lang:AR",             CLI_CLEAN,    0,    L'E', 0, UI_ARABIC},
    {L"/programs /json /lang:en",              CLI_PROGRAMS, 0,    0,    1, UI_ENGLISH},
    {L"/schedule:Weekly",                      CLI_SCHEDULE, 0,    0,    0, LANGUAGE_NOT_GIVEN},
    {L"/?",                                    CLI_HELP,     0,    0,    0, LANGUAGE_NOT_GIVEN},
    {L"--help",                                CLI_HELP,     0,    0,    0, LANGUAGE_NOT_GIVEN},
    {L"/HELP /lang:ar",                        CLI_HELP,     0,    0,    0, UI_ARABIC},
    {L"-h",                                    CLI_HELP,     0,    0,    0, LANGUAGE_NOT_GIVEN},
    {L"/forget",                               CLI_FORGET,   0,    0,    0, LANGUAGE_NOT_GIVEN},
    {L"/YES -forget /json /lang:ar",           CLI_FORGET,   0,    0,    1, UI_ARABIC},
};

// One refused command line, with the index of the argument the refusal must point at, counted
// after the program name.
struct Bad {
    const wchar_t* line;
    int named;   // which argument the refusal names
};

// The index picks the argument that first breaks a rule: the second action in '/scan /scan' or
// '/categories:temp /scan /clean', or the stray word in '/scan extra'. It is the first argument
// when no action comes before it, as in '/lang:en /json' or '/yes'. An empty or pathed /drive:, a
// trailing comma in /categories:, /log: after a schedule, and /yes beside /clean are each refused
// at that switch.
constexpr Bad BAD[] = {
    {L"/scan /scan",              1},
    {L"/scan extra",              1},
    {L"/lang:en /json",           0},
    {L"/categories:temp /scan /clean", 2},
    {L"/scan /categories:Temp,",  1},
    {L"/scan /drive:",            1},
    {L"/scan /drive:C:\\x",       1},
    {L"/schedule:daily /lang:en /log:x", 2},
    {L"/? /json",                 1},
    {L"--help /?",                1},
    {L"---help",                  0},
    {L"/hel",                     0},
    {L"/scan /details",           1},
    {L"/scan /detail:x",          1},
    {L"/clean /yes",              1},
    {L"/yes /schedule",           0},
    {L"/yes",                     0},
    {L"/forget /yes:no",          1},
    {L"/forget /categories:temp", 1},
    {L"/forget /scan",            1},
};

// The arguments as the program sees them: CommandLineToArgvW after a program name.
struct Args {
    wchar_t** argv = nullptr;
    int argc = 0;
    // Puts a program name in front so the switches come back as argv[1] onward, which is what the
    // tests hand to the parser; argc counts the name too.
    explicit Args(const wchar_t* line) {
        std::wstring full = L"ZORVEK_CLEANER.exe ";
        full += line;
        argv = CommandLineToArgvW(full.c_str(), &argc);
    }
    // LocalFree releases the single block CommandLineToArgvW returned for the whole array.
    ~Args() { LocalFree(argv); }
};

// Runs the JSON escaper on a fresh text and copies the result out before freeing it; a text with
// no data reads as empty.
std::wstring json_of(const wchar_t* value) {
    CliText text{};
    text_append_json_string(&text, value);
    std::wstring out = text.data ? text.data : L"";
    text_free(&text);
    return out;
}

// The text of <tag>...</tag> with the XML entities undone.
std::wstring element(const std::wstring& xml, const wchar_t* tag) {
    const std::wstring open = std::wstring(L"<") + tag + L">";
    const std::wstring close = std::wstring(L"</") + tag + L">";
    const size_t from = xml.find(open);
    const size_t to = xml.find(close);
    if (from == std::wstring::npos || to == std::wstring::npos) return L"";
    std::wstring raw = xml.substr(from + open.size(), to - from - open.size());
    std::wstring out;
    // This is one left-to-right pass, so an entity's output is never scanned again: '&amp;lt;'
    // becomes '&lt;', not '<'. For example, 'Z &amp; Co &lt;x&gt;' reads back as 'Z & Co <x>'.
    for (size_t i = 0; i < raw.size();) {
        static const wchar_t* const ENTITIES[][2] = {{L"&amp;", L"&"}, {L"&lt;", L"<"}, {L"&gt;", L">"},
                                                     {L"&quot;", L"\""}, {L"&apos;", L"'"}};
        bool replaced = false;
        for (const auto& row : ENTITIES) {
            if (raw.compare(i, wcslen(row[0]), row[0]) == 0) {
                out += row[1];
                i += wcslen(row[0]);
                replaced = true;
                break;
            }
        }
        if (!replaced) out += raw[i++];
    }
    return out;
}

}  // namespace

ZT_TEST(switches_parse_into_options) {
    for (const Good& c : GOOD) {
        Args args(c.line);
        ZT_REQUIRE(args.argv != nullptr);
        CliOptions options{};
        CliError error{};
        // argc - 1 and argv + 1 skip the program name; a refusal is printed with the argument it
        // named, and the loop goes on to the next line.
        if (!ZT_CHECK(parse_cli_arguments(args.argc - 1, args.argv + 1, &options, &error))) {
            zt::print(L"    %ls refused at %ls\n", c.line, error.argument);
            continue;
        }
        ZT_CHECK_EQ(static_cast<int>(options.action), static_cast<int>(c.action));
        ZT_CHECK_EQ(options.category_mask, c.mask);
        ZT_CHECK_EQ(static_cast<int>(options.drive_letter), static_cast<int>(c.drive));
        ZT_CHECK_EQ(options.json, c.json);
        if (!ZT_CHECK_EQ(options.language, c.language)) zt::print(L"    %ls\n", c.line);
    }
}

ZT_TEST(a_refusal_names_the_argument_that_broke_the_rule) {
    for (const Bad& c : BAD) {
        Args args(c.line);
        ZT_REQUIRE(args.argv != nullptr);
        CliOptions options{};
        CliError error{};
        ZT_CHECK(!parse_cli_arguments(args.argc - 1, args.argv + 1, &options, &error));
        // The comparison is of pointers, so the refusal must point at the argv entry itself, not
        // at a copy of its text; each refusal must also carry a reason in both languages.
        if (!ZT_CHECK(error.argument == args.argv[1 + c.named])) zt::print(L"    %ls named %ls\n", c.line, error.argument);
        ZT_CHECK(error.reason.english && error.reason.arabic);
    }
}

// Plain ASCII out, whatever the names hold: a console code page cannot garble it.
ZT_TEST(json_strings_escape_per_the_standard_in_plain_ascii) {
    struct Case {
        const wchar_t* value;
        const wchar_t* json;
    };
    static constexpr Case CASES[] = {
        {L"plain",                  L"\"plain\""},
        {L"C:\\Temp\\a\"b\".tmp",    L"\"C:\\\\Temp\\\\a\\\"b\\\".tmp\""},
        {L"tab\tnl\ncr\r\x01\x1f",   L"\"tab\\tnl\\ncr\\r\\u0001\\u001f\""},
        {L"عربي",                   L"\"\\u0639\\u0631\\u0628\\u064a\""},
        {L"Intel\u00ae \u00e9t\u00e9",   L"\"Intel\\u00ae \\u00e9t\\u00e9\""},
        {L"pair \xD83D\xDE00 ok",    L"\"pair \\ud83d\\ude00 ok\""},
        {L"~ last ASCII",           L"\"~ last ASCII\""},
        {L"lone \xD800 high",        L"\"lone \\ud800 high\""},
        {L"lone \xDC00 low",         L"\"lone \\udc00 low\""},
        {L"end \xD83D",              L"\"end \\ud83d\""},
        {L"/slash\x7f",              L"\"/slash\\u007f\""},
    };
    for (const Case& c : CASES) {
        const std::wstring json = json_of(c.value);
        ZT_CHECK_EQ(json.c_str(), c.json);
        // Besides the exact text, each unit of the output must be printable ASCII.
        for (wchar_t unit : json) ZT_CHECK(unit >= 0x20 && unit < 0x7F);
    }
    // UTF-8: a pair is one four-byte sequence, a lone surrogate becomes U+FFFD.
    char bytes[16];
    // The pair D83D DE00 joins to one code point above FFFF, so it takes four bytes, F0 first and
    // 80 last.
    const wchar_t pair[] = {0xD83D, 0xDE00};
    ZT_CHECK_EQ(utf8_from_utf16(pair, 2, bytes, sizeof(bytes)), 4ull);
    ZT_CHECK(static_cast<unsigned char>(bytes[0]) == 0xF0 && static_cast<unsigned char>(bytes[3]) == 0x80);
    // DC00 alone has no partner; it becomes the three bytes of U+FFFD, EF first and BD last.
    const wchar_t lone[] = {0xDC00};
    ZT_CHECK_EQ(utf8_from_utf16(lone, 1, bytes, sizeof(bytes)), 3ull);
    ZT_CHECK(static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[2]) == 0xBD);
}

ZT_TEST(the_scheduled_command_line_reads_back_as_given) {
    struct Case {
        const wchar_t* executable;
        const wchar_t* log;
    };
    // The cases put XML-special characters, spaces and an apostrophe in the paths, use a UNC
    // executable, and end a log path in a separator; each must come back unchanged through XML and
    // command-line parsing.
    static constexpr Case CASES[] = {
        {L"C:\\Program Files\\Z & Co <x>\\ZORVEK_CLEANER.exe", L"C:\\Users\\a b\\AppData\\Local\\ZORVEK\\Cleaner\\scheduled-clean.log"},
        {L"C:\\zvk\\ZORVEK_CLEANER.exe",                       L"C:\\Users\\o'neil\\AppData\\Local\\ZORVEK\\Cleaner\\scheduled-clean.log"},
        {L"\\\\server\\share\\tools\\ZORVEK_CLEANER.exe",      L"C:\\odd\\ends\\with\\"},
    };
    // Only the fields set here are filled. wDayOfWeek 3 is the day the weekly trigger must name,
    // and the start boundary must be noon of the given day.
    SYSTEMTIME wednesday{};
    wednesday.wYear = 2025;
    wednesday.wMonth = 1;
    wednesday.wDay = 8;
    wednesday.wDayOfWeek = 3;
    for (const Case& c : CASES) {
        CliText xml{};
        compose_task_xml(&xml, SCHEDULE_WEEKLY, c.executable, c.log, wednesday);
        ZT_REQUIRE(xml.data != nullptr && !xml.failed);
        const std::wstring text = xml.data;
        text_free(&xml);
        // The task runs Command followed by Arguments, so the test joins them with a space and
        // splits them as Windows would; there must be 3 arguments: the executable, /clean and
        // /log: with the path.
        const std::wstring line = element(text, L"Command") + L" " + element(text, L"Arguments");
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
        ZT_REQUIRE(argv != nullptr);
        ZT_CHECK_EQ(argc, 3);
        // The element checks run only when the split gave three arguments, so a wrong count cannot
        // index past argv.
        if (argc == 3) {
            ZT_CHECK_EQ(static_cast<const wchar_t*>(argv[0]), c.executable);
            ZT_CHECK_EQ(static_cast<const wchar_t*>(argv[1]), L"/clean");
            ZT_CHECK_EQ(std::wstring(argv[2]).c_str(), (std::wstring(L"/log:") + c.log).c_str());
        }
        LocalFree(argv);
        ZT_CHECK(text.find(L"<ScheduleByWeek><DaysOfWeek><Wednesday/></DaysOfWeek>") != std::wstring::npos);
        ZT_CHECK(text.find(L"<StartBoundary>2025-01-08T12:00:00</StartBoundary>") != std::wstring::npos);
        ZT_CHECK(text.find(L"<LogonType>InteractiveToken</LogonType>") != std::wstring::npos);
    }
    // A daily schedule gets a one-day interval instead of a weekly day list.
    CliText daily{};
    compose_task_xml(&daily, SCHEDULE_DAILY, L"C:\\a.exe", L"C:\\b.log", wednesday);
    ZT_CHECK(daily.data && wcsstr(daily.data, L"<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>"));
    text_free(&daily);
}
