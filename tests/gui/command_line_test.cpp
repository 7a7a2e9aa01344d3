// The program run with arguments, as a script or a scheduled task runs it: standard output on
// a pipe, standard error in a file, no window. The same fixtures as the window's clean road
// give the same numbers and leave the same files; bad arguments, a running browser, Ctrl+C,
// a second clean and the JSON's strictness are each checked on the real executable.
#include "cli_support.h"
#include "driver.h"
#include "fixture.h"
#include "json_check.h"
#include "profile_fixture.h"
#include "zt.h"

#include <cstddef>
#include <cwchar>
#include <string>

#include "app/app_internal.h"
#include "ids.h"
#include "fs/memory.h"
#include "worker/worker.h"
#include "zorvek_version.h"

using gui::BASE_LOCAL;
using gui::BASE_PROGRAM_DATA;
using gui::BASE_ROAMING;
using gui::BASE_TEMP;
using gui::BASE_WINDOWS;
using gui::STAYS;

namespace {

// Two minutes, the wait used for whole scans and cleans by wait_idle, wait_status, run_cli and
// CliRun::finish. A run that outlasts it is killed and finish returns ~0u, so every exit-code
// check that follows fails.
constexpr DWORD OPERATION_WAIT_MS = 120000;
const char* const CATEGORY_IDS_TEXT[] = {"browser", "temp", "graphics", "crash", "apps", "logs"};

// Browser caches, temporary files and crash reports, with what no clean may touch beside them.
constexpr gui::Planted ROAD[] = {
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\index",             1000,  0,  0},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\f_00ab9f",          9000,  0,  0},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Profile 2\\Code Cache\\js\\0123456789abcdef_0", 13000, 0,  0},
    {BASE_LOCAL,   L"Mozilla\\Firefox\\Profiles\\zvk.default\\cache2\\entries\\"
                   L"0123456789ABCDEF0123456789ABCDEF01234567",                                 17000, 0,  0},
    {BASE_TEMP,    L"zvk-cli\\old.tmp",                                                         21000, 8,  1},
    {BASE_TEMP,    L"zvk-cli\\nested\\deeper\\trace.etl",                                       25000, 30, 1},
    {BASE_WINDOWS, L"Temp\\zvk-cli\\setup.log",                                                 29000, 10, 1},
    {BASE_LOCAL,   L"CrashDumps\\app.exe.4242.dmp",                                             41000, 20, 3},
    {BASE_PROGRAM_DATA, L"Microsoft\\Windows\\WER\\ReportArchive\\AppCrash_zvkcli\\Report.wer", 45000, 20, 3},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\Cookies",           3000,  0,  STAYS},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\Login Data",                           3000,  0,  STAYS},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\System Profile\\Cache\\index",                  3000,  0,  STAYS},
    {BASE_TEMP,    L"zvk-cli\\fresh.tmp",                                                       3000,  0,  STAYS},
    {BASE_TEMP,    L"zvk-cli\\Cookies-backup\\kept.tmp",                                        3000,  30, STAYS},
    {BASE_LOCAL,   L"CrashDumps\\recent.dmp",                                                   3000,  2,  STAYS},
};
// ROAD_COUNT is taken from the array, so Existence and every loop over ROAD stay in step when rows
// are added; there are 15 rows now, nine meant to go and six marked STAYS.
constexpr int ROAD_COUNT = static_cast<int>(ARRAYSIZE(ROAD));

// Plants again what a clean removed; what it kept is still there.
bool replant(const gui::Bases& bases) {
    // A file that already exists is left untouched and is not planted again, so what a clean kept
    // keeps its contents and times. Only the missing files come back, at their size and at
    // age_days * gui::DAY (8 days for old.tmp). The first path that cannot be built or planted
    // returns false.
    for (const gui::Planted& file : ROAD) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        if (!gui::full_path(bases, file.base, file.relative, path)) return false;
        if (!gui::exists(path) && !gui::plant_file(path, file.size, file.age_days * gui::DAY)) return false;
    }
    return true;
}

// When parsing fails, the parser's error and the whole output decoded as UTF-8 are printed, so a
// failing test shows what the program actually wrote; callers either REQUIRE the result or skip
// the case.
bool parse_json(const std::string& out, zt::JsonDocument* doc) {
    if (doc->parse(out.data(), out.size())) return true;
    zt::print(L"  not strict JSON: %hs\n  output: %ls\n", doc->error(), gui::from_utf8(out).c_str());
    return false;
}

// A missing number yields ~0ull, all bits set, rather than 0, so a comparison with an expected
// count (or with 0ull) fails instead of passing by chance, and the path that was missing is named.
uint64_t json_number(const zt::JsonDocument& doc, const char* path) {
    uint64_t value = ~0ull;
    if (!doc.number(path, &value)) zt::print(L"  no number at %hs\n", path);
    return value;
}

bool contains(const std::wstring& text, const wchar_t* piece) {
    return text.find(piece) != std::wstring::npos;
}

// Windows PowerShell 5.1 reads a program's output in the console's code page: only ASCII
// arrives the same under every one.
bool all_ascii(const std::string& bytes) {
    // Each byte is read as unsigned char, so a UTF-8 lead byte such as 0xD9 compares as 217 and
    // fails the test; a plain char would be negative and pass the >= 0x80 check silently.
    for (unsigned char byte : bytes)
        if (byte >= 0x80) return false;
    return true;
}

// True only when the window went idle within OPERATION_WAIT_MS after the Scan click; the numbers
// are read from the window afterwards, so they must not be read mid-scan.
bool window_scan(gui::App* app) {
    gui::click_and_wait(*app, IDC_SCAN);
    return gui::wait_idle(app, OPERATION_WAIT_MS);
}

// Confirm deletion through the window; true once the clean has started.
bool window_start_clean(gui::App* app) {
    // The first Clean click only asks for review: the status must show the review prompt within 10
    // s. The second click confirms. A true result means the confirming click was sent, not that
    // anything was deleted yet.
    gui::click(*app, IDC_CLEAN);
    if (!gui::wait_status(app, L"Review the current count and size", 10000)) return false;
    gui::click(*app, IDC_CLEAN);
    return true;
}

// One flag per ROAD row in the same order, so the state after the window's clean and after the
// command line's clean can be compared row by row.
struct Existence {
    bool exists[ROAD_COUNT];
};

// A path that cannot be built counts as absent, because the && stops before gui::exists.
void read_existence(const gui::Bases& bases, Existence* e) {
    for (int i = 0; i < ROAD_COUNT; ++i) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        e->exists[i] = gui::full_path(bases, ROAD[i].base, ROAD[i].relative, path) && gui::exists(path);
    }
}

// The numbers the window shows after its scan, per category and in all.
struct WindowNumbers {
    // Indexed by category number as in CATEGORY_IDS_TEXT, copied from the window's
    // scan_set.category_totals.
    CountAndBytes categories[CATEGORY_COUNT];
    CountAndBytes candidates;
    int32_t inaccessible;
    int32_t partial;
    // Not filled by read_window_numbers: the scan test reads it from g_main's last_clean once the
    // window's clean has completed.
    CountAndBytes deleted;
};

bool read_window_numbers(gui::App* app, WindowNumbers* n) {
    // The OperationState block comes from alloc_zeroed and is released by free_block on both the
    // success and the failure path.
    OperationState* op = alloc_zeroed<OperationState>(1);
    if (!op) return false;
    // Copies sizeof(OperationState) bytes of the window process's g_operation from offset 0. Only
    // when the copy succeeded are the fields copied into n; on failure n keeps whatever it held.
    const bool read = gui::read_global(app, "g_operation", 0, op, sizeof(OperationState));
    if (read) {
        for (int c = 0; c < CATEGORY_COUNT; ++c) n->categories[c] = op->scan_set.category_totals[c];
        n->candidates = op->scan_set.candidates;
        n->inaccessible = op->scan_set.inaccessible_count;
        n->partial = op->scan_set.partial;
    }
    free_block(op);
    return read;
}

}  // namespace

// The usage text is checked once in full and then reused as the byte-for-byte reference for every
// other help spelling.
ZT_TEST(usage_in_both_languages_with_the_exit_codes) {
    std::string out;
    std::wstring err;
    // Asking for usage is no error: the exit code is 0.
    ZT_CHECK_EQ(gui::run_cli(L"/?", &out, &err), 0ul);
    const std::wstring text = gui::from_utf8(out);
    ZT_CHECK(contains(text, L"Exit codes: 0 done"));
    ZT_CHECK(contains(text, L"رموز الخروج: 0"));
    // The Arabic section comes before the English one; if either heading is missing, find returns
    // npos and the order check fails too.
    ZT_CHECK(text.find(L"رموز الخروج") < text.find(L"Exit codes"));
    // Every code the program returns is there, with every reason for 3.
    for (const wchar_t* piece : {L"; 1 done", L"; 2 bad", L"3 could not start", L"the Task Scheduler refused",
                                 L"4 stopped", L"5 done, but the report could not be written", L"رفض مجدول المهام",
                                 L"5 تم لكن تعذّرت كتابة التقرير", L"/forget  ", L"/yes  ", L"With /forget: 0",
                                 L"مع /forget: 0"})
        if (!ZT_CHECK(contains(text, piece))) zt::print(L"    missing: %ls\n", piece);
    // Usage writes nothing to standard error.
    ZT_CHECK(err.empty());
    // The spellings people type first give the same usage.
    for (const wchar_t* help : {L"-? /LANG:AR", L"/help", L"--help", L"-h", L"/H"}) {
        std::string again;
        if (!ZT_CHECK_EQ(gui::run_cli(help, &again, &err), 0ul)) zt::print(L"    %ls: %ls\n", help, err.c_str());
        ZT_CHECK(again == out);
    }
}

// Under /json a refusal is still one strict JSON object, in plain ASCII: a script that pipes
// it to ConvertFrom-Json learns why, in the language asked for.
ZT_TEST(a_refusal_under_json_is_one_ascii_object_with_the_reason) {
    // One refusal under /json: the arguments, the action the JSON must report, the argument it
    // must quote and a piece of the message.
    struct Case {
        const wchar_t* arguments;
        const wchar_t* action;     // nullptr: JSON null
        const wchar_t* argument;
        const wchar_t* message;
    };
    // The second row puts /json before any action, so action must be JSON null; the last row puts
    // /lang:ar first and expects the Arabic message, showing that the language is taken before the
    // bad switch is reported.
    static constexpr Case CASES[] = {
        {L"/scan /json /sacn /lang:en",               L"scan",     L"/sacn",             L"Bad argument \"/sacn\": unknown switch."},
        {L"/json --bogus /lang:en",                   nullptr,     L"--bogus",           L"Bad argument \"--bogus\""},
        {L"/clean /json /drive:CD /lang:en",          L"clean",    L"/drive:CD",         L"a drive is one letter"},
        {L"/clean /json /log:NUL /lang:en",           L"clean",    L"/log:NUL",          L"cannot be written as a file"},
        {L"/json /programs /drive:C /lang:en",        L"programs", L"/drive:C",          L"does not go with this action"},
        {L"/lang:ar /scan /json /categories:cache",   L"scan",     L"/categories:cache", L"وسيط غير صالح \"/categories:cache\""},
    };
    for (const Case& c : CASES) {
        std::string out;
        std::wstring err;
        const DWORD code = gui::run_cli(c.arguments, &out, &err);
        // good accumulates every check, each ZT_CHECK returning its result, so all checks run and
        // one summary line with the case, stdout and stderr is printed when any failed.
        bool good = ZT_CHECK_EQ(code, 2ul);
        // Together with the Arabic message compared after parsing, this shows that non-ASCII text
        // reaches stdout only as JSON escapes, never as raw UTF-8 bytes.
        good = ZT_CHECK(all_ascii(out)) && good;
        zt::JsonDocument doc;
        good = ZT_CHECK(parse_json(out, &doc)) && good;
        std::wstring value;
        good = ZT_CHECK(doc.string("version", &value) && value == ZORVEK_VERSION_TEXT) && good;
        if (c.action) good = ZT_CHECK(doc.string("action", &value) && value == c.action) && good;
        else good = ZT_CHECK(doc.has("action") && !doc.string("action", &value)) && good;
        // The exit code also appears inside the object, as 2, matching the process exit code
        // checked above.
        good = ZT_CHECK_EQ(json_number(doc, "exit_code"), 2ull) && good;
        good = ZT_CHECK(doc.string("error.argument", &value) && value == c.argument) && good;
        good = ZT_CHECK(doc.string("error.message", &value) && contains(value, c.message)) && good;
        // Standard error still says it for a person.
        good = ZT_CHECK(contains(err, c.message)) && good;
        if (!good) zt::print(L"    %ls\n    out: %hs\n    err: %ls\n", c.arguments, out.c_str(), err.c_str());
    }
}

// Each case must exit 2 and quote the first argument found wrong in its message; standard output
// stays empty unless /json appears among the arguments.
ZT_TEST(every_bad_argument_exits_2_and_names_it) {
    struct Case {
        const wchar_t* arguments;
        const wchar_t* named;   // the argument as the message must quote it
    };
    // The rows cover misspelt or bare switches, a second action, a repeated switch, switches
    // without an action, malformed category lists and drives, an unknown language, values on
    // flags, switches that do not go with the action, unusable report paths, and /yes outside
    // /forget.
    static constexpr Case CASES[] = {
        {L"/sacn",                                  L"\"/sacn\""},
        {L"scan",                                   L"\"scan\""},
        {L"/",                                      L"\"/\""},
        {L"/scan /clean",                           L"\"/clean\""},
        {L"/? /programs",                           L"\"/programs\""},
        {L"/scan /json /json",                      L"\"/json\""},
        {L"/categories:temp",                       L"\"/categories:temp\""},
        {L"/json",                                  L"\"/json\""},
        {L"/scan /categories:temp,cookies",         L"\"/categories:temp,cookies\""},
        {L"/scan /categories:",                     L"\"/categories:\""},
        {L"/scan /categories:temp,,crash",          L"\"/categories:temp,,crash\""},
        {L"/scan /categories",                      L"\"/categories\""},
        {L"/scan /drive:CD",                        L"\"/drive:CD\""},
        {L"/scan /drive:1",                         L"\"/drive:1\""},
        {L"/scan /drive:q:",                        L"\"/drive:q:\""},
        {L"/scan /lang:fr",                         L"\"/lang:fr\""},
        {L"/scan /json:yes",                        L"\"/json:yes\""},
        {L"/clean:now",                             L"\"/clean:now\""},
        {L"/programs /drive:C",                     L"\"/drive:C\""},
        {L"/programs /log:C:\\ztest\\p.log",        L"\"/log:C:\\ztest\\p.log\""},
        {L"/schedule:monthly",                      L"\"/schedule:monthly\""},
        {L"/schedule:",                             L"\"/schedule:\""},
        {L"/schedule:weekly /json",                 L"\"/json\""},
        {L"/scan /details:",                        L"\"/details:\""},
        {L"/scan /log:NUL",                         L"\"/log:NUL\""},
        {L"/clean /log:\\\\.\\C:",                  L"\"/log:\\\\.\\C:\""},
        {L"/clean /details:C:\\zvk-no-such-folder\\d.txt", L"\"/details:C:\\zvk-no-such-folder\\d.txt\""},
        {L"/clean /details:C:\\windows",            L"\"/details:C:\\windows\""},
        {L"/clean /yes",                            L"\"/yes\""},
        {L"/yes /schedule:off",                     L"\"/yes\""},
        {L"/forget /categories:temp",               L"\"/categories:temp\""},
        {L"/forget /yes /yes",                      L"\"/yes\""},
    };
    for (const Case& c : CASES) {
        std::wstring arguments = c.arguments;
        // /lang:en goes last so every message is English and starts with "Bad argument "; /scan
        // /lang:fr still names /lang:fr, so the first wrong argument is reported even though a
        // valid /lang follows.
        arguments += L" /lang:en";
        std::string out;
        std::wstring err;
        const DWORD code = gui::run_cli(arguments.c_str(), &out, &err);
        bool good = ZT_CHECK_EQ(code, 2ul);
        good = ZT_CHECK(contains(err, L"Bad argument ") && contains(err, c.named)) && good;
        // Where /json is among the arguments, the refusal is a JSON object too.
        zt::JsonDocument refusal;
        // The search is on c.arguments, and a substring test: "/scan /json:yes" and
        // "/schedule:weekly /json" both contain "/json", so their stdout must parse as a JSON
        // object; every other case must leave stdout empty.
        if (wcsstr(c.arguments, L"/json")) good = ZT_CHECK(refusal.parse(out.data(), out.size())) && good;
        else good = ZT_CHECK(out.empty()) && good;
        if (!good) zt::print(L"    %ls -> %ls\n", c.arguments, err.c_str());
    }
    // The refusal speaks the chosen language, and nothing was deleted or written meanwhile.
    std::wstring err;
    // Standard output is not captured here (nullptr); only the Arabic message on standard error is
    // checked.
    ZT_CHECK_EQ(gui::run_cli(L"/lang:ar /scan /categories:cache", nullptr, &err), 2ul);
    if (!ZT_CHECK(contains(err, L"وسيط غير صالح \"/categories:cache\""))) zt::print(L"    %ls\n", err.c_str());
    // Letter case and '-' are the user's choice.
    std::string out;
    // Upper and mixed case, a leading '-' and a lower-case drive letter are accepted: the run
    // exits 0 and prints valid JSON.
    ZT_CHECK_EQ(gui::run_cli(L"-SCAN /Json /CATEGORIES:Crash /Drive:c", &out, &err), 0ul);
    zt::JsonDocument doc;
    ZT_CHECK(parse_json(out, &doc));
}

// The window's scan and clean of ROAD set the reference; after replanting, the command line's
// /scan and /clean must give the same counts and leave the same files.
ZT_TEST(scan_and_clean_give_the_windows_numbers_and_files) {
    gui::Bases bases{};
    ZT_REQUIRE(gui::find_bases(&bases));
    gui::Planting planting(bases, ROAD, ROAD_COUNT);
    ZT_REQUIRE(planting.planted());

    // The window's scan and clean of the fixture first.
    WindowNumbers window{};
    Existence after_window{};
    {
        gui::App app;
        gui::EndOnReturn end_app(&app);
        // The window is started in English on drive C:, the drive the command line scans when no
        // /drive is given (its JSON must say "C:").
        ZT_REQUIRE(gui::start_english(&app, L'C'));
        ZT_REQUIRE(window_scan(&app));
        ZT_REQUIRE(read_window_numbers(&app, &window));
        // At least one candidate is required, so that equal numbers below mean something.
        ZT_REQUIRE(window.candidates.count > 0);
        ZT_REQUIRE(window_start_clean(&app));
        ZT_REQUIRE(gui::wait_status(&app, L"Cleanup complete", OPERATION_WAIT_MS));
        // The deleted count and bytes come from g_main's last_clean, read at that field's offset
        // and size once the status says the clean completed.
        ZT_REQUIRE(gui::read_global(&app, "g_main", offsetof(MainWindowState, last_clean), &window.deleted,
                                    sizeof(window.deleted)));
        // Existence is recorded after the window's clean and before replanting, as the reference
        // for the command line's clean.
        read_existence(bases, &after_window);
        ZT_CHECK_EQ(gui::close(&app), 0);
    }
    // Only what the window removed is planted again, so the command line starts from the same
    // fixture the window saw.
    ZT_REQUIRE(replant(bases));

    // The command line's scan: the same numbers, in strict JSON with the documented fields.
    std::string out;
    std::wstring err;
    // out and err are reused by every run below; each run fills them anew.
    ZT_CHECK_EQ(gui::run_cli(L"/scan /json", &out, &err), 0ul);
    zt::JsonDocument doc;
    ZT_REQUIRE(parse_json(out, &doc));
    std::wstring drive;
    ZT_CHECK(doc.string("drive", &drive) && drive == L"C:");
    std::wstring version;
    ZT_CHECK(doc.string("version", &version) && version == ZORVEK_VERSION_TEXT);
    ZT_CHECK(doc.string("action", &version) && version == L"scan");
    bool partial = true;
    // partial starts as true; the check passes only if the key reads as a boolean and matches the
    // window's flag, which is an int there.
    ZT_CHECK(doc.boolean("partial", &partial) && partial == (window.partial != 0));
    ZT_CHECK_EQ(json_number(doc, "inaccessible"), static_cast<uint64_t>(window.inaccessible));
    ZT_CHECK_EQ(json_number(doc, "candidates.count"), window.candidates.count);
    ZT_CHECK_EQ(json_number(doc, "candidates.bytes"), window.candidates.bytes);
    // With no /categories, every category is listed; REQUIRE stops the test if not, since the loop
    // below indexes all of them.
    ZT_REQUIRE_EQ(doc.array_size("categories"), CATEGORY_COUNT);
    for (int c = 0; c < CATEGORY_COUNT; ++c) {
        char path[64];
        std::wstring id;
        snprintf(path, sizeof(path), "categories[%d].id", c);
        // The ASCII id is widened character by character into a wstring for comparison with the
        // parsed JSON string.
        ZT_CHECK(doc.string(path, &id) && id == std::wstring(CATEGORY_IDS_TEXT[c], CATEGORY_IDS_TEXT[c] + strlen(CATEGORY_IDS_TEXT[c])));
        snprintf(path, sizeof(path), "categories[%d].count", c);
        ZT_CHECK_EQ(json_number(doc, path), window.categories[c].count);
        snprintf(path, sizeof(path), "categories[%d].bytes", c);
        ZT_CHECK_EQ(json_number(doc, path), window.categories[c].bytes);
    }
    // A scan carries no outcome object and no errors.
    ZT_CHECK(!doc.has("outcome"));
    ZT_CHECK_EQ(doc.array_size("errors"), 0);
    // A scan deletes nothing: every ROAD file, whatever its category, still exists.
    for (const gui::Planted& file : ROAD) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(gui::full_path(bases, file.base, file.relative, path));
        ZT_CHECK(gui::exists(path));
    }

    // The clean: every outcome counter, and exactly the files the window removed are gone.
    ZT_CHECK_EQ(gui::run_cli(L"/clean /json", &out, &err), 0ul);
    ZT_REQUIRE(parse_json(out, &doc));
    // Every counter must be present, zero or not, so a script can read each key without first
    // testing for it.
    static constexpr const char* OUTCOME_KEYS[] = {"deleted", "verified_absent", "replaced", "remained",
                                                   "unverified", "deferred", "changed", "failed"};
    for (const char* key : OUTCOME_KEYS) {
        const std::string path = std::string("outcome.") + key;
        ZT_CHECK(doc.has(path.c_str()));
    }
    ZT_CHECK_EQ(json_number(doc, "candidates.count"), window.candidates.count);
    ZT_CHECK_EQ(json_number(doc, "outcome.deleted"), window.deleted.count);
    ZT_CHECK_EQ(json_number(doc, "outcome.deleted_bytes"), window.deleted.bytes);
    // Each deleted candidate is either verified absent or replaced, so the two counters add up to
    // deleted.
    ZT_CHECK_EQ(json_number(doc, "outcome.verified_absent") + json_number(doc, "outcome.replaced"),
                json_number(doc, "outcome.deleted"));
    // On this fixture nothing may be deferred, changed, failed or left behind.
    for (const char* key : {"outcome.deferred", "outcome.changed", "outcome.failed", "outcome.remained"})
        ZT_CHECK_EQ(json_number(doc, key), 0ull);
    Existence after_cli{};
    read_existence(bases, &after_cli);
    // Each row must match the window's result and exist exactly when marked STAYS: fresh.tmp (0
    // days) and recent.dmp (2 days) stay, while old.tmp (8 days) and the 20-day crash dumps go.
    for (int i = 0; i < ROAD_COUNT; ++i) {
        if (!ZT_CHECK_EQ(after_cli.exists[i], after_window.exists[i])) zt::print(L"    %ls\n", ROAD[i].relative);
        ZT_CHECK_EQ(after_cli.exists[i], ROAD[i].category == STAYS);
    }
    // Standard error of the last run is printed once, only when some check of this test failed.
    if (zt::current_failed()) zt::print(L"  stderr: %ls\n", err.c_str());
}

namespace {

// BASE_TEMP\zvk-cli-deep\d2\...\dN: the relative path of level n (zvk-cli-deep is level 1).
std::wstring deep_level(int n) {
    // Level n has n components: deep_level(1) is "zvk-cli-deep", and deep_level(3) is
    // "zvk-cli-deep\d2\d3".
    std::wstring path = L"zvk-cli-deep";
    for (int level = 2; level <= n; ++level) path += L"\\d" + std::to_wstring(level);
    return path;
}

}  // namespace

// An unpacked package cache nests seventeen levels deep in the temp folder: the window and the
// command line pass over what lies below the twelfth level, name it, and go on to find the
// thumbnail cache and the crash dump of the categories scanned after it.
ZT_TEST(a_deep_tree_in_temp_is_passed_over_and_every_later_category_still_scanned) {
    gui::Bases bases{};
    ZT_REQUIRE(gui::find_bases(&bases));
    // Files at levels 1 and 12 are candidates and the ones at 13 and 17 are marked STAYS, so level
    // 12 is the deepest one that is listed; the thumbnail cache (category 2) and the crash dump
    // (category 3) test that the scan goes on.
    const std::wstring top = deep_level(1) + L"\\old.tmp";
    const std::wstring kept = deep_level(12) + L"\\level12.tmp";
    const std::wstring below = deep_level(13) + L"\\level13.tmp";
    const std::wstring bottom = deep_level(17) + L"\\level17.tmp";
    const gui::Planted deep[] = {
        {BASE_TEMP,  top.c_str(),    11000, 30, 1},
        {BASE_TEMP,  kept.c_str(),   12000, 30, 1},
        {BASE_TEMP,  below.c_str(),  13000, 30, STAYS},
        {BASE_TEMP,  bottom.c_str(), 17000, 30, STAYS},
        {BASE_LOCAL, L"Microsoft\\Windows\\Explorer\\thumbcache_256.db", 37000, 0, 2},
        {BASE_LOCAL, L"CrashDumps\\zvk-deep.exe.77.dmp", 41000, 20, 3},
    };
    gui::Planting planting(bases, deep, static_cast<int>(ARRAYSIZE(deep)));
    ZT_REQUIRE(planting.planted());
    wchar_t passed_over[zt::FIXTURE_PATH_CHARS];
    // The full path of the level-13 folder, which an errors[].path entry must name exactly.
    ZT_REQUIRE(gui::full_path(bases, BASE_TEMP, deep_level(13).c_str(), passed_over));

    WindowNumbers window{};
    {
        gui::App app;
        gui::EndOnReturn end_app(&app);
        ZT_REQUIRE(gui::start_english(&app, L'C'));
        ZT_REQUIRE(window_scan(&app));
        ZT_REQUIRE(read_window_numbers(&app, &window));
        wchar_t status[STATUS_CHARS];
        ZT_CHECK(gui::status(&app, status, STATUS_CHARS));
        // Passing over a deep folder is not a partial scan: partial stays 0 and the status shows
        // an inaccessible count instead of "Partial scan".
        ZT_CHECK_EQ(window.partial, 0);
        if (!ZT_CHECK(wcsstr(status, L"Partial scan") == nullptr && wcsstr(status, L"Inaccessible items: ") != nullptr))
            zt::print(L"    %ls\n", status);
        ZT_CHECK(window.inaccessible >= 1);
        // Categories 2 (graphics) and 3 (crash), scanned after temp, still find their planted
        // files.
        ZT_CHECK(window.categories[2].count >= 1 && window.categories[3].count >= 1);
        ZT_CHECK_EQ(gui::close(&app), 0);
    }

    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(folder, L"cli-deep"));
    wchar_t details[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(details, folder, L"details.txt"));
    // The details path is quoted, since it is built from a folder made by make_fresh_dir.
    std::wstring arguments = L"/scan /json /lang:en /details:\"";
    arguments += details;
    arguments += L"\"";
    std::string out;
    std::wstring err;
    // Something was not looked at: done, but not 0.
    ZT_CHECK_EQ(gui::run_cli(arguments.c_str(), &out, &err), 1ul);
    zt::JsonDocument doc;
    ZT_REQUIRE(parse_json(out, &doc));
    bool partial = true;
    ZT_CHECK(doc.boolean("partial", &partial) && !partial);
    // The whole subtree below level 12 counts once, as the level-13 folder, not once for each
    // folder beneath it.
    ZT_CHECK_EQ(json_number(doc, "passed_over"), 1ull);
    ZT_CHECK_EQ(json_number(doc, "inaccessible"), static_cast<uint64_t>(window.inaccessible));
    ZT_CHECK_EQ(json_number(doc, "exit_code"), 1ull);
    for (int c = 0; c < CATEGORY_COUNT; ++c) {
        char path[64];
        snprintf(path, sizeof(path), "categories[%d].count", c);
        if (!ZT_CHECK_EQ(json_number(doc, path), window.categories[c].count)) zt::print(L"    category %d\n", c);
    }
    bool named = false;
    // Searches errors for the entry whose path equals the passed-over folder, then checks its
    // Windows error code and its stage.
    for (int e = 0; e < doc.array_size("errors"); ++e) {
        char at[64];
        std::wstring value;
        snprintf(at, sizeof(at), "errors[%d].path", e);
        if (!doc.string(at, &value) || value != passed_over) continue;
        named = true;
        snprintf(at, sizeof(at), "errors[%d].code", e);
        ZT_CHECK_EQ(json_number(doc, at), static_cast<uint64_t>(ERROR_FILENAME_EXCED_RANGE));
        snprintf(at, sizeof(at), "errors[%d].stage", e);
        ZT_CHECK(doc.string(at, &value) && value == L"scan");
    }
    if (!ZT_CHECK(named)) zt::print(L"    no error names %ls\n    %hs\n", passed_over, out.c_str());
    // static keeps the 300000-byte buffer off the stack; the details test further down uses its
    // own buffer in the same way.
    static char bytes[300000];
    ZT_REQUIRE(zt::read_text_file(details, bytes, sizeof(bytes)));
    const std::wstring report = gui::from_utf8(bytes);
    // The report line carries the count and CRLF exactly as written.
    ZT_CHECK(contains(report, L"Folders passed over (deeper than 12 levels, or changed while listed): 1\r\n"));
    ZT_CHECK(contains(report, passed_over));
    if (zt::current_failed()) zt::print(L"  stderr: %ls\n", err.c_str());
}

// /categories must list only the chosen categories, each with the same count as in an unfiltered
// scan, and /drive must pick the volume.
ZT_TEST(categories_and_drive_select_what_is_scanned) {
    gui::Bases bases{};
    ZT_REQUIRE(gui::find_bases(&bases));
    gui::Planting planting(bases, ROAD, ROAD_COUNT);
    ZT_REQUIRE(planting.planted());
    struct Case {
        const wchar_t* arguments;
        uint32_t mask;
    };
    // Bit k stands for CATEGORY_IDS_TEXT[k]: "crash,browser" is (1<<3)|1 = 9, and the JSON must
    // list browser first, then crash, whatever order was typed.
    static constexpr Case CASES[] = {
        {L"/scan /json /categories:temp",                 1u << 1},
        {L"/scan /json /categories:crash,browser",        (1u << 3) | 1u},
        {L"/scan /json /categories:logs,apps,graphics /drive:C:\\", (1u << 5) | (1u << 4) | (1u << 2)},
    };
    std::string out;
    // An unfiltered scan is the reference; its categories array holds every category at its own
    // index.
    ZT_REQUIRE_EQ(gui::run_cli(L"/scan /json", &out, nullptr), 0ul);
    zt::JsonDocument all;
    ZT_REQUIRE(parse_json(out, &all));
    for (const Case& c : CASES) {
        std::wstring err;
        ZT_CHECK_EQ(gui::run_cli(c.arguments, &out, &err), 0ul);
        zt::JsonDocument doc;
        if (!parse_json(out, &doc)) continue;
        uint64_t expected_count = 0;
        int listed = 0;
        // listed is the position in the filtered array, k the position in the full one: for
        // crash,browser, listed 0 is k 0 and listed 1 is k 3.
        for (int k = 0; k < CATEGORY_COUNT; ++k) {
            if (!(c.mask & (1u << k))) continue;
            char path[64];
            snprintf(path, sizeof(path), "categories[%d].id", listed);
            std::wstring id;
            ZT_CHECK(doc.string(path, &id) && id == std::wstring(CATEGORY_IDS_TEXT[k], CATEGORY_IDS_TEXT[k] + strlen(CATEGORY_IDS_TEXT[k])));
            snprintf(path, sizeof(path), "categories[%d].count", listed);
            const uint64_t count = json_number(doc, path);
            snprintf(path, sizeof(path), "categories[%d].count", k);
            ZT_CHECK_EQ(count, json_number(all, path));
            expected_count += count;
            ++listed;
        }
        if (!ZT_CHECK_EQ(doc.array_size("categories"), listed)) zt::print(L"    %ls\n", c.arguments);
        // The total candidate count is the sum of the counts of the chosen categories only.
        ZT_CHECK_EQ(json_number(doc, "candidates.count"), expected_count);
    }
    // Another fixed drive holds none of the profile's folders: nothing outside its Temp is found.
    wchar_t drive_z[] = L"Z:\\";
    // Z: is scanned only where it is a fixed drive; otherwise a note records that only C: was
    // tried.
    if (GetDriveTypeW(drive_z) == DRIVE_FIXED) {
        ZT_CHECK_EQ(gui::run_cli(L"/scan /json /drive:z /categories:browser,crash", &out, nullptr), 0ul);
        zt::JsonDocument doc;
        if (parse_json(out, &doc)) {
            std::wstring drive;
            ZT_CHECK(doc.string("drive", &drive) && drive == L"Z:");
            // Browser and crash folders belong to the user's profile on C:, so Z: yields no
            // candidate of either.
            ZT_CHECK_EQ(json_number(doc, "candidates.count"), 0ull);
        }
    } else {
        zt::print(L"  Z: is not a fixed drive here (type %u); only C: was scanned\n", GetDriveTypeW(drive_z));
    }
}

ZT_TEST(a_running_browser_keeps_its_cache_and_stays_open) {
    gui::Bases bases{};
    ZT_REQUIRE(gui::find_bases(&bases));
    gui::Planting planting(bases, ROAD, ROAD_COUNT);
    ZT_REQUIRE(planting.planted());
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(folder, L"cli-browser"));
    gui::StandIns stand_ins(folder);
    // Starts a process at the Chrome path with a window; the returned index is used to wait for
    // that window and to ask whether the process still runs.
    const int chrome = stand_ins.start_browser(L"Google\\Chrome\\Application\\chrome.exe", L"window");
    ZT_REQUIRE(chrome >= 0);
    ZT_REQUIRE(stand_ins.wait_window(chrome) != nullptr);

    std::string out;
    std::wstring err;
    // Exit 1 here, since the Chrome files are held back while the browser runs.
    ZT_CHECK_EQ(gui::run_cli(L"/clean /json /categories:browser,temp", &out, &err), 1ul);
    zt::JsonDocument doc;
    ZT_REQUIRE(parse_json(out, &doc));
    uint64_t chrome_files = 0;
    uint64_t other_files = 0;
    for (const gui::Planted& file : ROAD) {
        // Only browser (0) and temp (1) rows are counted, the categories named in the run.
        if (file.category != 0 && file.category != 1) continue;
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(gui::full_path(bases, file.base, file.relative, path));
        const bool is_chrome = wcsstr(file.relative, L"Google\\Chrome") != nullptr;
        chrome_files += is_chrome ? 1 : 0;
        other_files += is_chrome ? 0 : 1;
        // Chrome cache files must still exist and every other browser or temp row must be gone.
        if (!ZT_CHECK_EQ(gui::exists(path), is_chrome)) zt::print(L"    %ls\n", path);
    }
    // The counts in the JSON must match the files: Chrome's are deferred, the rest deleted.
    ZT_CHECK_EQ(json_number(doc, "outcome.deferred"), chrome_files);
    ZT_CHECK_EQ(json_number(doc, "outcome.deleted"), other_files);
    // The browser process still runs and its window, looked up again within 100 ms, is still a
    // window.
    ZT_CHECK(stand_ins.runs(chrome));
    ZT_CHECK(IsWindow(stand_ins.wait_window(chrome, 100)));
}

namespace {

// Names no quoting may break: Arabic, a lone surrogate, and shell and JSON specials.
const wchar_t* const HARD_NAMES[] = {
    L"ملف مؤقت قديم.tmp",
    L"lone-\xD800-high.tmp",
    L"lone-\xDC01-low.tmp",
    L"amp&semi;pct%back`tick'.tmp",
    L"emoji-\xD83D\xDE00.tmp",
};

// A program entry for the current user's Uninstall key, with values that stress quoting.
struct Registered {
    const wchar_t* key;
    const wchar_t* name;
    const wchar_t* publisher;
    const wchar_t* command;
    const wchar_t* version;   // "" when not registered, as the JSON then says
    const wchar_t* date;
    DWORD size_kb;            // 0 when not registered
};
// The first row has quotes and backslashes everywhere, the second Arabic text and no optional
// values, the third lone surrogates, a control character, a tab and the largest DWORD size,
// 4294967295.
const Registered PROGRAMS[] = {
    {L"ZvkCliQuotes", L"Quote \"inside\" and back\\slash", L"Pub \\\"lisher\"", L"\"C:\\Program Files\\Q\\un.exe\" /x \"a b\"", L"23.01", L"20240105", 5640},
    {L"ZvkCliArabic", L"برنامج عربي للاختبار", L"ناشر", L"C:\\برامج\\إزالة.exe", L"", L"", 0},
    {L"ZvkCliLone",   L"lone \xD800 and \xDFFF units", L"ctl\x01\ttab", L"C:\\x\\un.exe /s", L"1.0 \"beta\"", L"5.1.2024", 4294967295u},
};

// Deletes each key from the 64-bit view of HKEY_CURRENT_USER on scope exit; return values are not
// checked, so a key never created is no problem.
struct RegistryCleanup {
    ~RegistryCleanup() {
        for (const Registered& p : PROGRAMS) {
            std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
            key += p.key;
            RegDeleteKeyExW(HKEY_CURRENT_USER, key.c_str(), KEY_WOW64_64KEY, 0);
        }
    }
};

// The byte count includes the terminating NUL: a 4-character value such as the Arabic publisher
// becomes (4 + 1) * 2 = 10 bytes.
bool set_string(HKEY key, const wchar_t* name, const wchar_t* value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace

// Deletion errors and program entries with awkward names must still produce ASCII-only JSON whose
// strings decode back exactly.
ZT_TEST(json_stays_strict_for_hard_names) {
    // Error samples carry file paths: candidates held open by another program fail with 32.
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::temp_folder(temp));
    wchar_t root[zt::FIXTURE_PATH_CHARS];
    // The files go in their own folder under temp, removed before planting and again by removal at
    // scope exit.
    _snwprintf(root, ARRAYSIZE(root), L"%ls\\zvk-cli-names", temp);
    gui::remove_tree(root);
    struct Removal {
        const wchar_t* path;
        ~Removal() { gui::remove_tree(path); }
    } removal{root};
    zt::HeldObject held[ARRAYSIZE(HARD_NAMES)] = {};
    int planted = 0;
    std::wstring paths[ARRAYSIZE(HARD_NAMES)];
    for (size_t i = 0; i < ARRAYSIZE(HARD_NAMES); ++i) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        _snwprintf(path, ARRAYSIZE(path), L"%ls\\%ls", root, HARD_NAMES[i]);
        // A name the file system will not create is skipped with a note; at least three must be
        // planted, as the REQUIRE below demands.
        if (!gui::plant_file(path, 100, 30 * gui::DAY)) {
            zt::print(L"  Wine could not make a file named %ls (error %lu)\n", HARD_NAMES[i], GetLastError());
            continue;
        }
        DWORD error = 0;
        // Held with read and write sharing but not delete sharing, so opening the file for
        // deletion fails with 32, ERROR_SHARING_VIOLATION. held and paths are indexed by planted,
        // so they line up only for planted files.
        ZT_REQUIRE(zt::hold_open(&held[planted], path, FILE_SHARE_READ | FILE_SHARE_WRITE, &error));
        paths[planted++] = path;
    }
    ZT_REQUIRE(planted >= 3);
    std::string out;
    std::wstring err;
    // The handles are released as soon as the run returns, before any ZT_REQUIRE below can end the
    // test with them still open.
    const DWORD code = gui::run_cli(L"/clean /json /categories:temp", &out, &err);
    for (int i = 0; i < planted; ++i) zt::release(&held[i]);
    // Failed deletions make the clean exit 1.
    ZT_CHECK_EQ(code, 1ul);
    ZT_CHECK(all_ascii(out));
    zt::JsonDocument doc;
    ZT_REQUIRE(parse_json(out, &doc));
    const int errors = doc.array_size("errors");
    // Exactly one error entry per held file, no more.
    ZT_CHECK_EQ(errors, planted);
    for (int i = 0; i < planted; ++i) {
        bool found = false;
        for (int e = 0; e < errors; ++e) {
            char at[64];
            snprintf(at, sizeof(at), "errors[%d].path", e);
            std::wstring path;
            // The path must come back equal to the planted one, lone surrogates included, after
            // passing through ASCII-only JSON escapes.
            if (doc.string(at, &path) && path == paths[i]) {
                found = true;
                snprintf(at, sizeof(at), "errors[%d].code", e);
                ZT_CHECK_EQ(json_number(doc, at), 32ull);
                snprintf(at, sizeof(at), "errors[%d].stage", e);
                std::wstring stage;
                ZT_CHECK(doc.string(at, &stage) && stage == L"open_for_deletion");
                snprintf(at, sizeof(at), "errors[%d].stage_text", e);
                ZT_CHECK(doc.string(at, &stage) && stage == L"open for deletion");
            }
        }
        if (!ZT_CHECK(found)) zt::print(L"    %ls\n", paths[i].c_str());
    }

    // Program names, publishers and commands come from the registry, where anything goes.
    RegistryCleanup cleanup;
    for (const Registered& p : PROGRAMS) {
        std::wstring path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
        path += p.key;
        HKEY key = nullptr;
        // KEY_WOW64_64KEY matches the view that RegistryCleanup deletes from.
        ZT_REQUIRE(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                                   nullptr, &key, nullptr) == ERROR_SUCCESS);
        bool written = set_string(key, L"DisplayName", p.name) && set_string(key, L"Publisher", p.publisher) &&
                       set_string(key, L"UninstallString", p.command);
        // Optional values are written only when non-empty or non-zero, so the Arabic entry has
        // none and its JSON must show "" and 0.
        if (p.version[0]) written = written && set_string(key, L"DisplayVersion", p.version);
        if (p.date[0]) written = written && set_string(key, L"InstallDate", p.date);
        if (p.size_kb)
            written = written && RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&p.size_kb),
                                                sizeof(p.size_kb)) == ERROR_SUCCESS;
        RegCloseKey(key);
        ZT_REQUIRE(written);
    }
    // The program list must exit 0 and be ASCII-only JSON carrying the version.
    ZT_CHECK_EQ(gui::run_cli(L"/programs /json", &out, &err), 0ul);
    ZT_CHECK(all_ascii(out));
    ZT_REQUIRE(parse_json(out, &doc));
    std::wstring version;
    ZT_CHECK(doc.string("version", &version) && version == ZORVEK_VERSION_TEXT);
    const int count = doc.array_size("programs");
    // count must equal the length of the programs array.
    ZT_CHECK_EQ(json_number(doc, "count"), static_cast<uint64_t>(count));
    for (const Registered& p : PROGRAMS) {
        bool found = false;
        // Stops at the first program whose name matches exactly, then checks every other field of
        // that entry.
        for (int i = 0; i < count && !found; ++i) {
            char at[64];
            snprintf(at, sizeof(at), "programs[%d].name", i);
            std::wstring name;
            if (!doc.string(at, &name) || name != p.name) continue;
            found = true;
            std::wstring value;
            snprintf(at, sizeof(at), "programs[%d].publisher", i);
            ZT_CHECK(doc.string(at, &value) && value == p.publisher);
            snprintf(at, sizeof(at), "programs[%d].uninstall_command", i);
            ZT_CHECK(doc.string(at, &value) && value == p.command);
            snprintf(at, sizeof(at), "programs[%d].version", i);
            ZT_CHECK(doc.string(at, &value) && value == p.version);
            snprintf(at, sizeof(at), "programs[%d].install_date", i);
            ZT_CHECK(doc.string(at, &value) && value == p.date);
            snprintf(at, sizeof(at), "programs[%d].size_kb", i);
            // 4294967295 must come back unchanged as a number.
            ZT_CHECK_EQ(json_number(doc, at), static_cast<uint64_t>(p.size_kb));
        }
        if (!ZT_CHECK(found)) zt::print(L"    %ls\n", p.key);
    }
    // The plain list names each program with its publisher and command.
    ZT_CHECK_EQ(gui::run_cli(L"/programs /lang:en", &out, &err), 0ul);
    const std::wstring text = gui::from_utf8(out);
    // The plain list uses CRLF and two-space indents, with the Arabic text in UTF-8.
    ZT_CHECK(contains(text, L"برنامج عربي للاختبار\r\n  Publisher: ناشر\r\n  Uninstall command: C:\\برامج\\إزالة.exe\r\n"));
}

// An Arabic scan writes its details file and log; an English clean then replaces the details and
// appends to the same log.
ZT_TEST(details_log_and_language) {
    gui::Bases bases{};
    ZT_REQUIRE(gui::find_bases(&bases));
    gui::Planting planting(bases, ROAD, ROAD_COUNT);
    ZT_REQUIRE(planting.planted());
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(folder, L"cli-files"));
    wchar_t details[zt::FIXTURE_PATH_CHARS];
    wchar_t log[zt::FIXTURE_PATH_CHARS];
    // The details file has an Arabic name and the log a name with a space; both are quoted in the
    // arguments.
    ZT_REQUIRE(zt::join(details, folder, L"تفاصيل الفحص.txt"));
    ZT_REQUIRE(zt::join(log, folder, L"clean log.txt"));
    std::wstring arguments = L"/scan /lang:ar /details:\"";
    arguments += details;
    arguments += L"\" /log:\"";
    arguments += log;
    arguments += L"\"";
    std::string out;
    std::wstring err;
    ZT_CHECK_EQ(gui::run_cli(arguments.c_str(), &out, &err), 0ul);
    const std::wstring scan_text = gui::from_utf8(out);
    ZT_CHECK(contains(scan_text, L"فحص القرص C:"));
    ZT_CHECK(contains(scan_text, L"ملفات ويندوز المؤقتة: "));
    static char bytes[300000];
    ZT_REQUIRE(zt::read_text_file(details, bytes, sizeof(bytes)));
    std::wstring report = gui::from_utf8(bytes);
    // rfind with position 0 checks that the report begins with the version header.
    ZT_CHECK(report.rfind(L"ZORVEK CLEANER 1.3.5 x64\r\n", 0) == 0);
    // In the Arabic report the drive is wrapped in U+2066 and U+2069, the Unicode left-to-right
    // isolate and its closing mark, so C: keeps its order inside right-to-left text.
    ZT_CHECK(contains(report, L"القسم المستهدف: \u2066C:\u2069\r\n"));
    ZT_CHECK(contains(report, L"معاينة أول 200 ملف"));

    // A clean in English appends to the same log and replaces the details.
    arguments = L"/clean /lang:en /categories:temp,crash /details:\"";
    arguments += details;
    arguments += L"\" /log:\"";
    arguments += log;
    arguments += L"\"";
    ZT_CHECK_EQ(gui::run_cli(arguments.c_str(), &out, &err), 0ul);
    ZT_REQUIRE(zt::read_text_file(details, bytes, sizeof(bytes)));
    report = gui::from_utf8(bytes);
    ZT_CHECK(contains(report, L"Target volume: C:\r\n"));
    ZT_CHECK(contains(report, L"Could not be deleted: 0\r\n"));
    ZT_CHECK(contains(report, L"[DELETED] "));
    ZT_CHECK(!contains(report, L"القسم المستهدف"));
    ZT_REQUIRE(zt::read_text_file(log, bytes, sizeof(bytes)));
    const std::wstring logged = gui::from_utf8(bytes);
    // The log starts with "---- " and has a second "---- " later, one entry for each run, so the
    // second run appended rather than overwrote.
    const size_t first = logged.find(L"---- ");
    ZT_CHECK(first == 0);
    ZT_CHECK(logged.find(L"---- ", first + 1) != std::wstring::npos);
    ZT_CHECK(contains(logged, L"فحص القرص C:"));
    ZT_CHECK(contains(logged, L"Clean of drive C:\r\n"));
    ZT_CHECK(contains(logged, L"Deleted: "));
    // The clean's entire standard output text also appears in the log.
    ZT_CHECK(contains(logged, gui::from_utf8(out).c_str()));
}

namespace {

// Many old temporary files in folders of 100, and the first file of each folder: the clean
// takes folders in turn, so one of those going is the sign that deletion has begun.
class BigTree {
public:
    // File i goes to d{i/100}\f{i%100}: i = 1234 gives d0012\f034.tmp, 30 days old and 10 bytes.
    // ok_ stays false if temp cannot be found or any file fails, so callers REQUIRE ok().
    explicit BigTree(const wchar_t* label, int files) : files_(files) {
        wchar_t temp[zt::FIXTURE_PATH_CHARS];
        if (!zt::temp_folder(temp)) return;
        // ARRAYSIZE - 1 leaves the last character as the zero from root_'s initializer, since
        // _snwprintf does not terminate a truncated result.
        _snwprintf(root_, ARRAYSIZE(root_) - 1, L"%ls\\%ls", temp, label);
        gui::remove_tree(root_);
        for (int i = 0; i < files; ++i) {
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            _snwprintf(path, ARRAYSIZE(path), L"%ls\\d%04d\\f%03d.tmp", root_, i / 100, i % 100);
            if (!gui::plant_file(path, 10, 30 * gui::DAY)) return;
        }
        ok_ = true;
    }
    // Removes the whole tree on scope exit, whether or not planting succeeded.
    ~BigTree() { gui::remove_tree(root_); }
    BigTree(const BigTree&) = delete;
    BigTree& operator=(const BigTree&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

    // There are as many folders as d * 100 < files allows: 1500 files give d0000 to d0014. A
    // missing f000 in any folder means deletion has reached that folder.
    [[nodiscard]] bool deletion_begun() const {
        for (int d = 0; d * 100 < files_; ++d) {
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            _snwprintf(path, ARRAYSIZE(path), L"%ls\\d%04d\\f000.tmp", root_, d);
            if (!gui::exists(path)) return true;
        }
        return false;
    }
    // Counts the remaining f*.tmp in every folder, for comparison with the run's deleted count.
    [[nodiscard]] int remaining() const {
        int count = 0;
        for (int d = 0; d * 100 < files_; ++d) {
            wchar_t pattern[zt::FIXTURE_PATH_CHARS];
            _snwprintf(pattern, ARRAYSIZE(pattern), L"%ls\\d%04d\\f*.tmp", root_, d);
            count += zt::count_matching(pattern);
        }
        return count;
    }

private:
    wchar_t root_[zt::FIXTURE_PATH_CHARS]{};
    int files_;
    bool ok_ = false;
};

// Polls every 5 ms until deletion is seen. With a run, its output is pumped for up to 10 ms each
// turn; if the process ended before any deletion was seen, false. With nullptr (the window's
// clean) it only polls.
bool wait_for_deletion(const BigTree& tree, gui::CliRun* run, DWORD wait_ms) {
    const ULONGLONG until = GetTickCount64() + wait_ms;
    while (GetTickCount64() < until) {
        if (tree.deletion_begun()) return true;
        if (run && run->pump(10)) return false;
        Sleep(5);
    }
    return false;
}

// A console of this test's own, which the program attaches to, for Ctrl+C; the test's
// standard handles (pipes to CTest) stay as they are.
bool share_a_console() {
    // AllocConsole points the standard handles at the new console, so the current ones are saved
    // and restored afterwards and the test's output still reaches its pipes.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    FreeConsole();
    const bool made = AllocConsole() != FALSE;
    // The error is read right after AllocConsole, before SetStdHandle can change the last error.
    const DWORD error = GetLastError();
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
    SetStdHandle(STD_INPUT_HANDLE, in);
    if (!made) {
        zt::print(L"  no console could be made for this test (error %lu)\n", error);
        return false;
    }
    // The signals are for the program; this test lives on.
    SetConsoleCtrlHandler(nullptr, TRUE);
    return true;
}

}  // namespace

// For each signal: start a big clean, wait until deletion has begun, send the signal, then require
// exit 4 and a report that matches the disk.
ZT_TEST(ctrl_c_stops_a_big_clean_with_a_consistent_outcome) {
    ZT_REQUIRE(share_a_console());
    // Ctrl+Break goes to the program's own process group; Ctrl+C reaches only a whole console.
    struct Signal {
        DWORD event;
        bool to_group;
        const wchar_t* name;
    };
    // Ctrl+Break goes to the child's own group, created with CREATE_NEW_PROCESS_GROUP; Ctrl+C goes
    // to group 0, so the child shares the console's group (flags 0).
    static constexpr Signal SIGNALS[] = {
        {CTRL_BREAK_EVENT, true, L"Ctrl+Break"},
        {CTRL_C_EVENT, false, L"Ctrl+C"},
    };
    // The file count comes from zt::scaled; it must be large enough for the clean to still be
    // running when the signal arrives.
    const int files = static_cast<int>(zt::scaled(5000, 100000));
    for (const Signal& signal : SIGNALS) {
        BigTree tree(L"zvk-cli-stop", files);
        ZT_REQUIRE(tree.ok());
        gui::CliRun run;
        ZT_REQUIRE(run.start(L"/clean /json /categories:temp", signal.to_group ? CREATE_NEW_PROCESS_GROUP : 0));
        // If deletion was never seen, or the run ended first, this signal is skipped with a
        // message.
        if (!ZT_CHECK(wait_for_deletion(tree, &run, OPERATION_WAIT_MS))) {
            zt::print(L"  %ls: the clean did not begin, or ended first: %ls\n", signal.name, run.err.c_str());
            continue;
        }
        // The list of console processes serves only the message below, telling whether the child
        // was attached; at most 16 ids are read.
        DWORD attached[16] = {};
        const DWORD attached_count = GetConsoleProcessList(attached, ARRAYSIZE(attached));
        bool child_attached = false;
        for (DWORD i = 0; i < attached_count && i < ARRAYSIZE(attached); ++i) child_attached |= attached[i] == run.pid();
        ULONGLONG asked = GetTickCount64();
        // For Ctrl+Break the child's pid is its group id; for Ctrl+C, 0 means every process on the
        // console.
        const BOOL sent = GenerateConsoleCtrlEvent(signal.event, signal.to_group ? run.pid() : 0);
        const DWORD send_error = GetLastError();
        DWORD early_code = STILL_ACTIVE;
        // A delivered signal stops the clean within milliseconds; waiting much longer for one
        // that Wine drops only lets the clean of the whole tree end first.
        if (sent && run.pump(300)) GetExitCodeProcess(run.process(), &early_code);
        // Exit 4 is the program's code for a stopped run.
        const bool delivered = early_code == 4;
        // Any other exit code here means the clean ended by itself before the signal, so this
        // signal proves nothing.
        if (!ZT_CHECK(early_code == STILL_ACTIVE || delivered)) {
            zt::print(L"  %ls: the clean ended before the signal took effect (exit %lu)\n", signal.name, early_code);
            continue;
        }
        // When the signal did not arrive, kernelbase's CtrlRoutine is started as a thread in the
        // child with the event as its parameter. The address found in this process is used in the
        // child, since kernelbase.dll is loaded at the same base in both.
        if (!delivered) {
            // The handler Windows runs for a console signal, started in the program as Windows does.
            zt::print(L"  %ls: Wine did not deliver it (sent %d, error %lu, program attached %d); "
                      L"starting the program's CtrlRoutine directly instead\n",
                      signal.name, sent ? 1 : 0, send_error, child_attached ? 1 : 0);
            auto* routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
                reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
            ZT_REQUIRE(routine != nullptr);
            // asked is reset so latency is measured from the thread's start, not from the send
            // that did nothing.
            asked = GetTickCount64();
            HANDLE thread = CreateRemoteThread(run.process(), nullptr, 0, routine,
                                               reinterpret_cast<void*>(static_cast<uintptr_t>(signal.event)), 0, nullptr);
            ZT_REQUIRE(thread != nullptr);
            CloseHandle(thread);
        }
        const DWORD code = run.finish(OPERATION_WAIT_MS);
        const ULONGLONG latency = GetTickCount64() - asked;
        zt::print(L"  %ls: %d files, stopped %llu ms after the request (%ls)\n", signal.name, files, latency,
                  delivered ? L"delivered by Wine" : L"stand-in");
        ZT_CHECK_EQ(code, 4ul);
        // Generous: a loaded two-core machine under Wine, measured from the request to the exit.
        ZT_CHECK(latency < 10000);
        zt::JsonDocument doc;
        if (!parse_json(run.out, &doc)) continue;
        bool stopped = false;
        ZT_CHECK(doc.boolean("stopped", &stopped) && stopped);
        const uint64_t candidates = json_number(doc, "candidates.count");
        const uint64_t deleted = json_number(doc, "outcome.deleted");
        // Only the tree's files are expected as candidates.
        ZT_CHECK_EQ(candidates, static_cast<uint64_t>(files));
        ZT_CHECK_EQ(deleted, json_number(doc, "outcome.verified_absent") + json_number(doc, "outcome.replaced"));
        // Stopped midway: some but not all candidates were deleted, and none failed or changed.
        ZT_CHECK(deleted > 0 && deleted < candidates);
        ZT_CHECK_EQ(json_number(doc, "outcome.failed") + json_number(doc, "outcome.changed"), 0ull);
        // What the report calls deleted is exactly what is gone from the disk.
        ZT_CHECK_EQ(static_cast<uint64_t>(tree.remaining()), candidates - deleted);
    }
}

// A clean in the window blocks one from the command line, and the reverse, while scans still run.
ZT_TEST(one_clean_at_a_time_between_the_window_and_the_command_line) {
    gui::Bases bases{};
    ZT_REQUIRE(gui::find_bases(&bases));
    gui::Planting planting(bases, ROAD, ROAD_COUNT);
    ZT_REQUIRE(planting.planted());

    // The window cleans, held still mid-clean: the command line is refused and deletes nothing.
    {
        // 1500 files keep the clean running long enough to suspend it after deletion has begun.
        BigTree tree(L"zvk-cli-lock", 1500);
        ZT_REQUIRE(tree.ok());
        gui::App app;
        gui::EndOnReturn end_app(&app);
        ZT_REQUIRE(gui::start_english(&app, L'C'));
        ZT_REQUIRE(window_scan(&app));
        ZT_REQUIRE(window_start_clean(&app));
        ZT_REQUIRE(wait_for_deletion(tree, nullptr, OPERATION_WAIT_MS));
        // The window's process is frozen mid-clean, so its hold on the clean stays in place while
        // the command line tries.
        ZT_REQUIRE(gui::suspend_process(app.process.dwProcessId, true));
        std::string out;
        std::wstring err;
        const DWORD english = gui::run_cli(L"/clean /json /categories:crash /lang:en", &out, &err);
        // Exit 3 with a JSON refusal whose error.argument is present but null: no argument was at
        // fault.
        ZT_CHECK_EQ(english, 3ul);
        if (!ZT_CHECK(contains(err, L"Another clean is running"))) zt::print(L"    %ls\n", err.c_str());
        zt::JsonDocument refusal;
        if (ZT_CHECK(parse_json(out, &refusal))) {
            std::wstring value;
            ZT_CHECK_EQ(json_number(refusal, "exit_code"), 3ull);
            ZT_CHECK(refusal.string("action", &value) && value == L"clean");
            ZT_CHECK(refusal.string("error.message", &value) && contains(value, L"Another clean is running"));
            ZT_CHECK(refusal.has("error.argument") && !refusal.string("error.argument", &value));
        }
        ZT_CHECK_EQ(gui::run_cli(L"/clean /categories:crash /lang:ar", &out, &err), 3ul);
        ZT_CHECK(contains(err, L"يجري تنظيف آخر الآن"));
        // A scan is no clean and still runs.
        ZT_CHECK_EQ(gui::run_cli(L"/scan /json /categories:crash", &out, &err), 0ul);
        ZT_REQUIRE(gui::suspend_process(app.process.dwProcessId, false));
        // The crash dumps (category 3), which the refused command-line run asked to clean, are
        // checked to still exist.
        for (const gui::Planted& file : ROAD) {
            if (file.category != 3) continue;
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            ZT_REQUIRE(gui::full_path(bases, file.base, file.relative, path));
            ZT_CHECK(gui::exists(path));
        }
        ZT_CHECK(gui::wait_status(&app, L"Cleanup complete", OPERATION_WAIT_MS));
        ZT_CHECK_EQ(gui::close(&app), 0);
    }
    // What the window's clean removed is planted again before the second half.
    ZT_REQUIRE(replant(bases));

    // The command line cleans, held still mid-clean: the window's Confirm deletion is refused.
    {
        BigTree tree(L"zvk-cli-lock", 1500);
        ZT_REQUIRE(tree.ok());
        gui::App app;
        gui::EndOnReturn end_app(&app);
        ZT_REQUIRE(gui::start_english(&app, L'C'));
        ZT_REQUIRE(window_scan(&app));
        gui::CliRun run;
        // The command line cleans temp only, so ROAD's crash dump is untouched by it and shows
        // whether the window deleted anything.
        ZT_REQUIRE(run.start(L"/clean /categories:temp"));
        ZT_REQUIRE(wait_for_deletion(tree, &run, OPERATION_WAIT_MS));
        // The command-line run is frozen mid-clean, keeping its hold while the window tries.
        ZT_REQUIRE(gui::suspend_process(run.pid(), true));
        ZT_REQUIRE(window_start_clean(&app));
        const bool refused = gui::wait_status(&app, L"Another clean is running", 10000);
        wchar_t status[STATUS_CHARS];
        ZT_CHECK(gui::status(&app, status, STATUS_CHARS));
        if (!ZT_CHECK(refused)) zt::print(L"    %ls\n", status);
        // The full status text, which also names the command line and a schedule as possible
        // holders.
        ZT_CHECK_EQ(status, L"Another clean is running (from the command line or a schedule). Try again when it ends.");
        // After the refusal the window is no longer busy.
        ZT_CHECK(!gui::busy(&app));
        // The same message in Arabic once the language is switched.
        gui::click_and_wait(app, IDC_LANGUAGE);
        ZT_CHECK(gui::status(&app, status, STATUS_CHARS));
        ZT_CHECK(wcsstr(status, L"يجري تنظيف آخر الآن") == status);
        gui::click_and_wait(app, IDC_LANGUAGE);
        wchar_t crash_dump[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(gui::full_path(bases, BASE_LOCAL, L"CrashDumps\\app.exe.4242.dmp", crash_dump));
        // The crash dump still exists, showing the window deleted nothing while refused.
        ZT_CHECK(gui::exists(crash_dump));
        ZT_REQUIRE(gui::suspend_process(run.pid(), false));
        // Resumed, the command-line clean finishes normally with exit 0.
        ZT_CHECK_EQ(run.finish(OPERATION_WAIT_MS), 0ul);
        // Once the command line is done, the window's Clean goes ahead.
        ZT_REQUIRE(window_start_clean(&app));
        // The second wait, 1 s, accepts a window clean that found nothing left to delete.
        ZT_CHECK(gui::wait_status(&app, L"Cleanup complete", OPERATION_WAIT_MS) ||
                 gui::wait_status(&app, L"No files were deleted", 1000));
        // The window's clean has now gone ahead and removed the crash dump.
        ZT_CHECK(!gui::exists(crash_dump));
        ZT_CHECK_EQ(gui::close(&app), 0);
    }
}

namespace {

// What Wine's Task Scheduler keeps of the program's task, for a failure message.
void print_stored_tasks() {
    // Prints each stored task file whose name starts with ZORVEK, to explain a failed schedule
    // step.
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(L"C:\\windows\\system32\\tasks\\ZORVEK*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        zt::print(L"    no task file under C:\\windows\\system32\\tasks\n");
        return;
    }
    do {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        _snwprintf(path, ARRAYSIZE(path), L"C:\\windows\\system32\\tasks\\%ls", found.cFileName);
        static char bytes[65536];
        // At most sizeof(bytes) - 2 bytes are read, leaving room for two terminating zeros.
        if (!zt::read_text_file(path, bytes, sizeof(bytes) - 2)) continue;
        const long long size = zt::file_size(path);
        // Two zero bytes go after the content so it ends as either narrow or UTF-16 text; when the
        // size is unknown or too large, bytes[0] and bytes[1] are zeroed and nothing is printed.
        bytes[size > 0 && size < 65534 ? size : 0] = 0;
        bytes[size > 0 && size < 65534 ? size + 1 : 1] = 0;
        // FF FE at the start marks UTF-16LE text, which is printed from just after those two
        // bytes.
        const bool utf16 = static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
        if (utf16) zt::print(L"    %ls:\n%ls\n", path, reinterpret_cast<const wchar_t*>(bytes + 2));
        else zt::print(L"    %ls:\n%hs\n", path, bytes);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

// Wine's Task Scheduler registers, finds and deletes a task, but keeps neither its trigger nor
// its command when it stores the definition; where those come back, they are checked too.
ZT_TEST(schedule_registers_tells_and_removes_the_users_task) {
    std::string out;
    std::wstring err;
    wchar_t local[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(gui::known_folder(FOLDERID_LocalAppData, local));
    std::wstring log = local;
    log += L"\\ZORVEK\\Cleaner\\scheduled-clean.log";
    // The command the weekly task must run: the quoted program path, /clean and the quoted
    // scheduled log.
    std::wstring runs = L"Runs: \"";
    runs += gui::app_path();
    runs += L"\" /clean /log:\"";
    runs += log;
    runs += L"\"";
    struct Step {
        const wchar_t* arguments;
        const wchar_t* says;
        const wchar_t* kind;   // the schedule /schedule names, when the scheduler kept it
    };
    // Steps run in order, each relying on the state left by the last: none, weekly, daily,
    // removed, then removing again reports that none is registered.
    const Step STEPS[] = {
        {L"/schedule /lang:en",        L"No scheduled clean is registered.", nullptr},
        {L"/schedule:weekly /lang:en", L"A weekly clean is registered for the current user.", nullptr},
        {L"/schedule /lang:en",        L"Scheduled clean: ", L"weekly"},
        {L"/schedule:daily /lang:en",  L"A daily clean is registered for the current user.", nullptr},
        {L"/schedule /lang:ar",        L"تنظيف مجدول: ", L"يومي"},
        {L"/schedule:off /lang:en",    L"The scheduled clean was removed.", nullptr},
        {L"/schedule /lang:en",        L"No scheduled clean is registered.", nullptr},
        {L"/schedule:off /lang:en",    L"No scheduled clean is registered.", nullptr},
    };
    for (const Step& step : STEPS) {
        const DWORD code = gui::run_cli(step.arguments, &out, &err);
        const std::wstring said = gui::from_utf8(out);
        bool good = ZT_CHECK_EQ(code, 0ul);
        // rfind with position 0 checks that the output starts with the expected sentence.
        good = ZT_CHECK(said.rfind(step.says, 0) == 0) && good;
        if (good && step.kind) {
            // "Runs:" followed by two spaces means the stored task came back with an empty
            // command; the trigger and command are checked only when that line is absent in both
            // languages.
            const bool kept = said.find(L"Runs:  ") == std::wstring::npos && said.find(L"يشغّل:  ") == std::wstring::npos;
            if (kept) {
                good = ZT_CHECK(contains(said, step.kind)) && good;
                // Only the weekly step checks the full command line.
                if (step.kind[0] == L'w') good = ZT_CHECK(contains(said, runs.c_str())) && good;
            } else {
                zt::print(L"  the scheduler kept neither the trigger nor the command of the task:\n%ls", said.c_str());
            }
        }
        // "/schedule" is nine characters, so index 9 is ':' or ' ': "/schedule:weekly" and
        // "/schedule:daily" must name the log path, while "/schedule:off" ('o' at 10) and
        // "/schedule /lang:en" do not.
        if (good && step.arguments[9] == L':' && step.arguments[10] != L'o') good = ZT_CHECK(contains(said, log.c_str()));
        if (!good) zt::print(L"    %ls -> %lu\n    out: %ls\n    err: %ls\n", step.arguments, code, said.c_str(), err.c_str());
        // After any failed step, the stored task files are printed as well.
        if (!good) print_stored_tasks();
    }
}

namespace {

// The whole file, NUL bytes and all (a planted file is zeros before a log appends to it),
// read while the program may still be writing it.
std::string file_text(const wchar_t* path) {
    // Every sharing mode is allowed, so the file can be read while the program still holds it open
    // for writing.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    // "<unreadable>" never equals expected content, so a file that cannot be opened fails the
    // comparisons.
    if (file == INVALID_HANDLE_VALUE) return "<unreadable>";
    std::string text;
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return text;
}

// with_file(L"/scan", L"/log:", L"C:\\a b.log") gives /scan /log:"C:\a b.log"; the switch name
// already ends in its colon.
std::wstring with_file(const wchar_t* arguments, const wchar_t* switch_name, const wchar_t* path) {
    std::wstring line = arguments;
    line += L" ";
    line += switch_name;
    line += L"\"";
    line += path;
    line += L"\"";
    return line;
}

}  // namespace

// A report file reached through a link, a second name of another file, or a pipe would let
// whoever made it direct the write of a run with more rights than theirs: each is refused
// before anything is scanned, and what lies behind it is left exactly as it was.
ZT_TEST(a_report_file_behind_a_link_or_a_pipe_is_refused_and_left_alone) {
    // The linked fixture files must exist beforehand, or the refusals below would prove nothing.
    ZT_REQUIRE(gui::exists(L"C:\\ztest\\unix-links\\file-link.txt"));
    struct Case {
        const wchar_t* switch_name;
        const wchar_t* path;
        const wchar_t* behind;     // the file the write would reach, unchanged afterwards
        const char* content;
    };
    // A file symlink, a second hard-link name, a file behind a directory link, a new file behind a
    // directory link, a named pipe and an administrative share path. content nullptr with a behind
    // path means that file must not come into being.
    static constexpr Case CASES[] = {
        {L"/details:", L"C:\\ztest\\unix-links\\file-link.txt",        L"C:\\ztest\\unix-links\\file.txt",   "file"},
        {L"/log:",     L"C:\\ztest\\unix-links\\file-link.txt",        L"C:\\ztest\\unix-links\\file.txt",   "file"},
        {L"/details:", L"C:\\ztest\\unix-links\\hard-b.txt",           L"C:\\ztest\\unix-links\\hard-a.txt", "hard"},
        {L"/details:", L"C:\\ztest\\unix-links\\dir-link\\sub\\inner.txt", L"C:\\ztest\\unix-links\\target\\sub\\inner.txt", "inner"},
        {L"/log:",     L"C:\\ztest\\unix-links\\dir-link\\made.log",   L"C:\\ztest\\unix-links\\target\\made.log", nullptr},
        {L"/log:",     L"\\\\localhost\\pipe\\zvk-report",             nullptr, nullptr},
        {L"/details:", L"\\\\127.0.0.1\\C$\\zvk-report.txt",           nullptr, nullptr},
    };
    for (const Case& c : CASES) {
        const std::wstring arguments = with_file(L"/scan /categories:crash /lang:en", c.switch_name, c.path);
        std::string out;
        std::wstring err;
        const DWORD code = gui::run_cli(arguments.c_str(), &out, &err);
        // Each must fail as a bad argument (2) with the same message.
        bool good = ZT_CHECK_EQ(code, 2ul);
        good = ZT_CHECK(contains(err, L"cannot be written as a file")) && good;
        // The file behind keeps exactly its old contents.
        if (c.behind && c.content) good = ZT_CHECK(file_text(c.behind) == c.content) && good;
        if (c.behind && !c.content) good = ZT_CHECK(!gui::exists(c.behind)) && good;
        if (!good) zt::print(L"    %ls -> %lu: %ls\n", arguments.c_str(), code, err.c_str());
    }
}

// The Details file is emptied only once the run goes ahead: a clean refused because another
// clean runs leaves yesterday's report as it was. The lock is a file in the user's own local
// application data, held without sharing, so a run of the same user in any session meets it.
ZT_TEST(a_refused_clean_leaves_the_details_file_and_the_lock_is_the_users_file) {
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(folder, L"cli-lockfile"));
    wchar_t details[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(details, folder, L"yesterday.txt"));
    {
        // Written with no sharing and closed at once; "yesterday" is 9 bytes, the whole content
        // later compared.
        HANDLE file = CreateFileW(details, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ZT_REQUIRE(file != INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ZT_CHECK(WriteFile(file, "yesterday", 9, &written, nullptr));
        CloseHandle(file);
    }
    wchar_t local[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(gui::known_folder(FOLDERID_LocalAppData, local));
    wchar_t lock[zt::FIXTURE_PATH_CHARS];
    // The lock file the program uses, in the user's local application data.
    ZT_REQUIRE(zt::join(lock, local, L"ZORVEK\\Cleaner\\clean.lock"));

    // Held as a clean in another session holds it.
    {
        wchar_t made[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(made, local, L"ZORVEK"));
        // Return values are ignored: the folders may already exist.
        CreateDirectoryW(made, nullptr);
        ZT_REQUIRE(zt::join(made, local, L"ZORVEK\\Cleaner"));
        CreateDirectoryW(made, nullptr);
    }
    // Opened with sharing 0, so the program's own open of the lock fails just as it would against
    // another running clean.
    HANDLE held = CreateFileW(lock, GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    ZT_REQUIRE(held != INVALID_HANDLE_VALUE);
    std::string out;
    std::wstring err;
    const std::wstring refused = with_file(L"/clean /categories:crash /lang:en", L"/details:", details);
    // Exit 3, and the details file still holds exactly "yesterday": it was not emptied before the
    // refusal.
    ZT_CHECK_EQ(gui::run_cli(refused.c_str(), &out, &err), 3ul);
    ZT_CHECK(contains(err, L"Another clean is running"));
    ZT_CHECK(file_text(details) == "yesterday");
    // Closed so the next run can take the lock.
    CloseHandle(held);

    // While a clean runs, the file is held without sharing: nobody else opens it.
    BigTree tree(L"zvk-cli-lockfile", 1500);
    ZT_REQUIRE(tree.ok());
    gui::CliRun run;
    ZT_REQUIRE(run.start(with_file(L"/clean /categories:temp", L"/details:", details).c_str()));
    ZT_REQUIRE(wait_for_deletion(tree, &run, OPERATION_WAIT_MS));
    // Even a request sharing everything fails with ERROR_SHARING_VIOLATION, since the running
    // clean holds the lock with no sharing.
    HANDLE second = CreateFileW(lock, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    const DWORD second_error = second == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    ZT_CHECK_EQ(second_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ZT_CHECK_EQ(run.finish(OPERATION_WAIT_MS), 0ul);
    // Once the run went ahead, the details file was rewritten and starts with the report header.
    ZT_CHECK(file_text(details).rfind("ZORVEK CLEANER", 0) == 0);

    // A run that ended mid-clean leaves nothing in the way of the next one.
    BigTree again(L"zvk-cli-lockfile", 1500);
    ZT_REQUIRE(again.ok());
    gui::CliRun killed;
    ZT_REQUIRE(killed.start(L"/clean /categories:temp"));
    ZT_REQUIRE(wait_for_deletion(again, &killed, OPERATION_WAIT_MS));
    // The run is killed mid-clean with exit code 9, which finish then returns.
    ZT_REQUIRE(TerminateProcess(killed.process(), 9));
    ZT_CHECK_EQ(killed.finish(10000), 9ul);
    // The next clean runs (exit 0) and deletes every file the killed run left, so nothing it held
    // stays in the way.
    ZT_CHECK_EQ(gui::run_cli(L"/clean /categories:temp", &out, &err), 0ul);
    ZT_CHECK_EQ(again.remaining(), 0);
}

// A log another run still writes is waited for, then refused as busy (3, not a bad argument).
ZT_TEST(a_busy_log_is_waited_for_then_refused_as_busy) {
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(folder, L"cli-busy"));
    wchar_t log[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(log, folder, L"clean.log"));
    // An empty log file, so the first run's hold has something to open.
    ZT_REQUIRE(zt::make_file(log, 0));
    const std::wstring arguments = with_file(L"/scan /categories:crash /lang:en", L"/log:", log);
    struct Case {
        DWORD release_after_ms;   // INFINITE: held all along
        DWORD code;
    };
    // Released after 1.5 s, the run waits and then succeeds (0); held throughout, it gives up as
    // busy (3).
    static constexpr Case CASES[] = {{1500, 0}, {INFINITE, 3}};
    for (const Case& c : CASES) {
        zt::HeldObject held{};
        DWORD error = 0;
        // Shared for reading only, so the program cannot open the log for writing while it is
        // held.
        ZT_REQUIRE(zt::hold_open(&held, log, FILE_SHARE_READ, &error));
        gui::CliRun run;
        const ULONGLONG started = GetTickCount64();
        ZT_REQUIRE(run.start(arguments.c_str()));
        if (c.release_after_ms != INFINITE) {
            Sleep(c.release_after_ms);
            zt::release(&held);
        }
        const DWORD code = run.finish(OPERATION_WAIT_MS);
        const ULONGLONG took = GetTickCount64() - started;
        // In the second case this is the first release; the first case releases again here.
        zt::release(&held);
        if (!ZT_CHECK_EQ(code, c.code)) zt::print(L"    %ls\n", run.err.c_str());
        if (c.code == 3) {
            ZT_CHECK(contains(run.err, L"Another program still writes to the file"));
            // A busy refusal comes only after at least 4 s of waiting.
            ZT_CHECK(took >= 4000);
        } else {
            // The run that got the log wrote its scan entry into it.
            ZT_CHECK(file_text(log).find("Scan of drive C:") != std::string::npos);
        }
    }
}

// The run's own log, kept in a temporary folder the clean empties, is written, not cleaned:
// an old log there is no candidate and no failure. The scheduled clean's log folder is made
// again when it has gone.
ZT_TEST(the_runs_own_log_is_never_its_candidate_and_the_scheduled_log_folder_is_made) {
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::temp_folder(temp));
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    _snwprintf(folder, ARRAYSIZE(folder), L"%ls\\zvk-cli-ownlog", temp);
    gui::remove_tree(folder);
    struct Removal {
        const wchar_t* path;
        ~Removal() { gui::remove_tree(path); }
    } removal{folder};
    wchar_t log[zt::FIXTURE_PATH_CHARS];
    wchar_t details[zt::FIXTURE_PATH_CHARS];
    wchar_t other[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(log, folder, L"run.log") && zt::join(details, folder, L"details.tmp") &&
               zt::join(other, folder, L"other.tmp"));
    // All three are 30 days old in a temp folder the clean empties; only other.tmp should go.
    for (const wchar_t* path : {log, details, other}) ZT_REQUIRE(gui::plant_file(path, 100, 30 * gui::DAY));
    std::wstring arguments = with_file(L"/clean /json /categories:temp", L"/log:", log);
    arguments += L" /details:\"";
    arguments += details;
    arguments += L"\"";
    std::string out;
    std::wstring err;
    ZT_CHECK_EQ(gui::run_cli(arguments.c_str(), &out, &err), 0ul);
    zt::JsonDocument doc;
    ZT_REQUIRE(parse_json(out, &doc));
    ZT_CHECK_EQ(json_number(doc, "outcome.failed"), 0ull);
    ZT_CHECK(gui::exists(log) && gui::exists(details));
    // The log and details files survive, nothing failed, and the ordinary old file was deleted.
    ZT_CHECK(!gui::exists(other));
    ZT_CHECK(file_text(log).find("Clean of drive C:") != std::string::npos);
    if (zt::current_failed()) zt::print(L"  %hs\n  %ls\n", out.c_str(), err.c_str());

    // The task logs to LocalAppData\ZORVEK\Cleaner\scheduled-clean.log.
    wchar_t local[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(gui::known_folder(FOLDERID_LocalAppData, local));
    wchar_t scheduled_folder[zt::FIXTURE_PATH_CHARS];
    wchar_t scheduled_log[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(scheduled_folder, local, L"ZORVEK\\Cleaner") &&
               zt::join(scheduled_log, scheduled_folder, L"scheduled-clean.log"));
    // The scheduled log folder is removed first, so the run must make it again.
    gui::remove_tree(scheduled_folder);
    ZT_REQUIRE(!gui::exists(scheduled_folder));
    ZT_CHECK_EQ(gui::run_cli(with_file(L"/clean /categories:crash", L"/log:", scheduled_log).c_str(), &out, &err), 0ul);
    ZT_CHECK(file_text(scheduled_log).find("Clean of drive C:") != std::string::npos);
    // Any other missing folder stays a bad argument.
    ZT_CHECK_EQ(gui::run_cli(L"/scan /categories:crash /log:C:\\zvk-no-such-folder\\x.log", &out, &err), 2ul);
    ZT_CHECK(!gui::exists(L"C:\\zvk-no-such-folder"));
}

// A candidate that went by itself between the scan and its turn is counted apart: neither
// deleted nor failed, and alone it does not make exit 1.
ZT_TEST(a_candidate_gone_by_itself_is_counted_apart_and_leaves_exit_0) {
    // 3000 files give folders d0000 to d0029; the clean takes them in turn, so d0029 is still
    // untouched when deletion is first seen.
    BigTree tree(L"zvk-cli-vanish", 3000);
    ZT_REQUIRE(tree.ok());
    gui::CliRun run;
    ZT_REQUIRE(run.start(L"/clean /json /categories:temp"));
    ZT_REQUIRE(wait_for_deletion(tree, &run, OPERATION_WAIT_MS));
    ZT_REQUIRE(gui::suspend_process(run.pid(), true));
    // The clean takes the folders in turn: the last folder is not reached yet.
    int removed = 0;
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::temp_folder(temp));
    wchar_t last[zt::FIXTURE_PATH_CHARS];
    _snwprintf(last, ARRAYSIZE(last), L"%ls\\zvk-cli-vanish\\d0029", temp);
    // Wine takes a folder whose entries changed for another folder (its creation time follows
    // the last write); NTFS keeps it. Its times are put back, as Windows would show them.
    HANDLE folder = CreateFileW(last, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ZT_REQUIRE(folder != INVALID_HANDLE_VALUE);
    FILETIME created{};
    FILETIME written{};
    ZT_CHECK(GetFileTime(folder, &created, nullptr, &written));
    // Removes the folder's files while the run is frozen; removed counts only successful deletes.
    for (int i = 0; i < 100; ++i) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        _snwprintf(path, ARRAYSIZE(path), L"%ls\\f%03d.tmp", last, i);
        removed += DeleteFileW(path) ? 1 : 0;
    }
    ZT_CHECK(SetFileTime(folder, &created, nullptr, &written));
    CloseHandle(folder);
    ZT_REQUIRE(gui::suspend_process(run.pid(), false));
    ZT_CHECK(removed > 0);
    ZT_CHECK_EQ(run.finish(OPERATION_WAIT_MS), 0ul);
    zt::JsonDocument doc;
    ZT_REQUIRE(parse_json(run.out, &doc));
    // Exactly the files removed here count as vanished; deleted and vanished together make up
    // every candidate, with no errors and no failures.
    ZT_CHECK_EQ(json_number(doc, "outcome.vanished"), static_cast<uint64_t>(removed));
    ZT_CHECK_EQ(json_number(doc, "outcome.failed"), 0ull);
    ZT_CHECK_EQ(json_number(doc, "outcome.deleted") + json_number(doc, "outcome.vanished"),
                json_number(doc, "candidates.count"));
    ZT_CHECK_EQ(doc.array_size("errors"), 0);
    ZT_CHECK_EQ(tree.remaining(), 0);
}

// Closing the console (or a logoff or shutdown) stops the clean; the log keeps the start line
// and the entry of the stopped run, written before the process is let go.
ZT_TEST(closing_the_console_stops_the_clean_and_the_log_tells) {
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(folder, L"cli-close"));
    wchar_t log[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(log, folder, L"clean.log"));
    // The file count comes from zt::scaled, so the clean is still running when the close event
    // arrives.
    const int files = static_cast<int>(zt::scaled(5000, 20000));
    BigTree tree(L"zvk-cli-close", files);
    ZT_REQUIRE(tree.ok());
    gui::CliRun run;
    ZT_REQUIRE(run.start(with_file(L"/clean /json /categories:temp /lang:en", L"/log:", log).c_str()));
    ZT_REQUIRE(wait_for_deletion(tree, &run, OPERATION_WAIT_MS));
    // The log's start line is already written once deletion has begun.
    ZT_CHECK(file_text(log).find(" started: /clean") != std::string::npos);
    // The handler Windows runs for the signal, started in the program as Windows does.
    auto* routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    ZT_REQUIRE(routine != nullptr);
    const ULONGLONG asked = GetTickCount64();
    // CtrlRoutine is started in the child with CTRL_CLOSE_EVENT, the event a closing console
    // sends.
    HANDLE thread = CreateRemoteThread(run.process(), nullptr, 0, routine,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(CTRL_CLOSE_EVENT)), 0, nullptr);
    ZT_REQUIRE(thread != nullptr);
    CloseHandle(thread);
    const DWORD code = run.finish(OPERATION_WAIT_MS);
    const ULONGLONG latency = GetTickCount64() - asked;
    zt::print(L"  closed: exit %lu after %llu ms\n", code, latency);
    ZT_CHECK(latency < 10000);
    const std::string logged = file_text(log);
    // The stopped run's log entry, with its reason and exit code 4, is written before the process
    // ends.
    ZT_CHECK(logged.find("Stopped (Ctrl+C, Ctrl+Break, the console closed") != std::string::npos);
    ZT_CHECK(logged.find("Exit code: 4") != std::string::npos);
    // What the log calls deleted is what is gone.
    const size_t at = logged.find("Deleted: ");
    ZT_REQUIRE(at != std::string::npos);
    // atoll reads the digits after "Deleted: " (9 characters) and stops at the first non-digit:
    // "Deleted: 1234" gives 1234.
    const long long deleted = atoll(logged.c_str() + at + 9);
    ZT_CHECK(deleted > 0 && deleted < files);
    // What the log calls deleted equals what left the disk: remaining files plus deleted equals
    // the planted count.
    ZT_CHECK_EQ(static_cast<long long>(tree.remaining()), files - deleted);
}
