// One clean from start to end through the real window: caches and temporary files planted in
// the user's own profile, Scan, the numbers per category, Clean, the confirmation, the files
// on disk afterwards (one held open by another program), the outcome in Details and the
// comparison of the next scan. Also the ways out of a confirmation and out of a running scan.
#include "driver.h"
#include "fixture.h"
#include "profile_fixture.h"
#include "zt.h"

#include <cstddef>
#include <cwchar>

#include "app/app_internal.h"
#include "ids.h"
#include "fs/memory.h"
#include "worker/worker.h"

using gui::BASE_DRIVE;
using gui::BASE_LOCAL;
using gui::BASE_PROGRAM_DATA;
using gui::BASE_ROAMING;
using gui::BASE_TEMP;
using gui::BASE_WINDOWS;
using gui::STAYS;

namespace {

constexpr DWORD OPERATION_WAIT_MS = 60000;
constexpr int DETAILS_CHARS = 140000;
constexpr int MAX_LISTED = 200;

constexpr gui::Planted ROAD[] = {
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\index",             1000,  0,  0},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\data_0",            5000,  0,  0},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\f_00ab9f",          9000,  0,  0},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Profile 2\\Code Cache\\js\\0123456789abcdef_0", 13000, 0,  0},
    {BASE_LOCAL,   L"Mozilla\\Firefox\\Profiles\\zvk.default\\cache2\\entries\\"
                   L"0123456789ABCDEF0123456789ABCDEF01234567",                                 17000, 0,  0},
    {BASE_TEMP,    L"zvk-road\\old.tmp",                                                        21000, 8,  1},
    {BASE_TEMP,    L"zvk-road\\nested\\deeper\\trace.etl",                                      25000, 30, 1},
    {BASE_WINDOWS, L"Temp\\zvk-road\\setup.log",                                                29000, 10, 1},
    {BASE_LOCAL,   L"D3DSCache\\zvk\\shader.cache",                                             33000, 0,  2},
    {BASE_LOCAL,   L"Microsoft\\Windows\\Explorer\\thumbcache_256.db",                          37000, 0,  2},
    {BASE_LOCAL,   L"CrashDumps\\app.exe.4242.dmp",                                             41000, 20, 3},
    {BASE_PROGRAM_DATA, L"Microsoft\\Windows\\WER\\ReportArchive\\AppCrash_zvk\\Report.wer",   45000, 20, 3},
    {BASE_ROAMING, L"Code\\Cache\\Cache_Data\\data_3",                                          49000, 0,  4},
    {BASE_ROAMING, L"discord\\GPUCache\\index",                                                 53000, 0,  4},
    {BASE_WINDOWS, L"Logs\\CBS\\CbsPersist_20240101.cab",                                       57000, 30, 5},
    {BASE_WINDOWS, L"System32\\winevt\\Logs\\Archive-Application-1.evtx",                      61000, 30, 5},
    // Sign-in stores, names no rule accepts, folders no root covers, files below the age limit.
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\Cookies",           3000,  0,  STAYS},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\readme.txt",        3000,  0,  STAYS},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\Login Data",                           3000,  0,  STAYS},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\System Profile\\Cache\\index",                  3000,  0,  STAYS},
    {BASE_TEMP,    L"zvk-road\\fresh.tmp",                                                      3000,  0,  STAYS},
    {BASE_TEMP,    L"zvk-road\\old.txt",                                                        3000,  30, STAYS},
    {BASE_TEMP,    L"zvk-road\\Cookies.tmp",                                                    3000,  30, STAYS},
    {BASE_TEMP,    L"zvk-road\\Cookies-backup\\kept.tmp",                                       3000,  30, STAYS},
    {BASE_LOCAL,   L"CrashDumps\\recent.dmp",                                                   3000,  2,  STAYS},
    {BASE_LOCAL,   L"Microsoft\\Windows\\Explorer\\thumbcache.db",                              3000,  0,  STAYS},
    {BASE_WINDOWS, L"Logs\\CBS\\other.cab",                                                     3000,  30, STAYS},
    {BASE_ROAMING, L"Slack\\Cache\\Cookies",                                                    3000,  0,  STAYS},
};
constexpr int ROAD_COUNT = static_cast<int>(ARRAYSIZE(ROAD));
constexpr int HELD = 5;   // the old temporary file, held open by a second process during the clean

// The file list at the end of the details text: "[TAG] size  path" lines.
struct Listed {
    wchar_t tag[16];
    wchar_t size[SIZE_TEXT_CHARS];
    wchar_t path[zt::FIXTURE_PATH_CHARS];
};

struct FileList {
    Listed entries[MAX_LISTED + 1];
    int count;
};

// Reads every line that looks like a file line: an optional tag, a size, two spaces and a path
// on a drive. No other line of the report has that shape.
void parse_file_list(const wchar_t* text, FileList* list) {
    list->count = 0;
    for (const wchar_t* line = text; *line && list->count <= MAX_LISTED;) {
        const wchar_t* end = wcsstr(line, L"\r\n");
        const size_t length = end ? static_cast<size_t>(end - line) : wcslen(line);
        wchar_t copy[zt::FIXTURE_PATH_CHARS + 64];
        if (length < ARRAYSIZE(copy)) {
            wmemcpy(copy, line, length);
            copy[length] = 0;
            Listed entry{};
            wchar_t* rest = copy;
            if (rest[0] == L'[') {
                wchar_t* close = wcschr(rest, L']');
                if (close && close[1] == L' ' && close - rest < 15) {
                    wmemcpy(entry.tag, rest, static_cast<size_t>(close - rest + 1));
                    rest = close + 2;
                }
            }
            wchar_t* gap = wcsstr(rest, L"  ");
            if (gap && gap - rest < SIZE_TEXT_CHARS && gap[2] && gap[3] == L':' && gap[4] == L'\\') {
                wmemcpy(entry.size, rest, static_cast<size_t>(gap - rest));
                wcscpy(entry.path, gap + 2);
                list->entries[list->count++] = entry;
            }
        }
        if (!end) break;
        line = end + 2;
    }
}

const Listed* find_listed(const FileList& list, const wchar_t* path) {
    for (int i = 0; i < list.count; ++i)
        if (_wcsicmp(list.entries[i].path, path) == 0) return &list.entries[i];
    return nullptr;
}

// Heap blocks for the big buffers, freed when the test ends.
struct Buffers {
    wchar_t* details = alloc_zeroed<wchar_t>(DETAILS_CHARS);
    FileList* scanned = alloc_zeroed<FileList>(1);
    FileList* cleaned = alloc_zeroed<FileList>(1);
    OperationState* operation = alloc_zeroed<OperationState>(1);
    MainWindowState* main = alloc_zeroed<MainWindowState>(1);
    Buffers() = default;
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
    ~Buffers() {
        free_block(details);
        free_block(scanned);
        free_block(cleaned);
        free_block(operation);
        free_block(main);
    }
    [[nodiscard]] bool ready() const { return details && scanned && cleaned && operation && main; }
};

bool read_state(gui::App* app, Buffers* b) {
    return gui::read_global(app, "g_operation", 0, b->operation, sizeof(OperationState)) &&
           gui::read_global(app, "g_main", 0, b->main, sizeof(MainWindowState));
}

void open_details(gui::App* app, Buffers* b) {
    if (!gui::visible(*app, IDC_DETAILS_TEXT)) gui::click_and_wait(*app, IDC_DETAILS);
    gui::details_text(*app, b->details, DETAILS_CHARS);
}

void close_details(gui::App* app) {
    if (gui::visible(*app, IDC_DETAILS_TEXT)) gui::click_and_wait(*app, IDC_DETAILS);
}

bool scan(gui::App* app) {
    gui::click_and_wait(*app, IDC_SCAN);
    return gui::wait_idle(app, OPERATION_WAIT_MS);
}

// The controls a person can use, as {id, enabled} pairs.
struct Usable {
    int id;
    bool enabled;
};

void check_usable(const gui::App& app, const Usable* rows, int count) {
    for (int i = 0; i < count; ++i) {
        if (!ZT_CHECK_EQ(gui::enabled(app, rows[i].id), rows[i].enabled)) zt::print(L"    control %d\n", rows[i].id);
    }
}

// Removes a planted tree when the test ends, however it ends, so a failure here leaves
// nothing for the next test to scan.
struct TreeRemoval {
    const wchar_t* path;
    ~TreeRemoval() { gui::remove_tree(path); }
};

}  // namespace

ZT_TEST(scan_clean_and_rescan_the_users_own_caches) {
    Buffers b;
    ZT_REQUIRE(b.ready());
    gui::Bases bases{};
    ZT_REQUIRE(gui::find_bases(&bases));
    gui::Planting planting(bases, ROAD, ROAD_COUNT);
    ZT_REQUIRE(planting.planted());
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start_english(&app, L'C'));

    // Scan: every planted candidate once, in its category, with its size on disk.
    ZT_REQUIRE(scan(&app));
    gui::check_status(&app, L"Scan complete. Select Clean to remove the eligible files.");
    ZT_CHECK(gui::focused(app) == gui::control(app, IDC_CLEAN));
    open_details(&app, &b);
    ZT_CHECK(wcsstr(b.details, L"First 200 files; estimated sizes may include busy files.\r\n\r\n") != nullptr);
    ZT_CHECK(wcsstr(b.details, L"Target volume: C:\r\n") != nullptr);
    parse_file_list(b.details, b.scanned);
    ZT_REQUIRE(read_state(&app, &b));
    const ScanSet& set = b.operation->scan_set;
    ZT_REQUIRE(set.candidates.count <= MAX_LISTED);
    ZT_CHECK_EQ(static_cast<uint64_t>(b.scanned->count), set.candidates.count);
    for (const gui::Planted& file : ROAD) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(gui::full_path(bases, file.base, file.relative, path));
        const Listed* listed = find_listed(*b.scanned, path);
        if (!ZT_CHECK_EQ(listed != nullptr, file.category != STAYS)) zt::print(L"    %ls\n", path);
        if (listed && !ZT_CHECK_EQ(gui::category_of_path(bases, path), file.category)) zt::print(L"    %ls\n", path);
    }
    CountAndBytes per_category[CATEGORY_COUNT] = {};
    for (int i = 0; i < b.scanned->count; ++i) {
        const Listed& entry = b.scanned->entries[i];
        const int category = gui::category_of_path(bases, entry.path);
        const uint64_t size = gui::allocation_size(entry.path);
        if (!ZT_CHECK(category >= 0 && size != ~0ull)) {
            zt::print(L"    %ls\n", entry.path);
            continue;
        }
        wchar_t size_text[SIZE_TEXT_CHARS];
        format_size(size_text, size);
        ZT_CHECK_EQ(entry.size, size_text);
        per_category[category].count += 1;
        per_category[category].bytes += size;
    }
    // The painted numbers per category and in the counters.
    for (int c = 0; c < CATEGORY_COUNT; ++c) {
        if (!ZT_CHECK_EQ(set.category_totals[c].count, per_category[c].count)) zt::print(L"    category %d\n", c);
        if (!ZT_CHECK_EQ(set.category_totals[c].bytes, per_category[c].bytes)) zt::print(L"    category %d\n", c);
        ZT_CHECK(per_category[c].count >= 2);
    }
    ZT_CHECK_EQ(b.operation->category_mask, 0x3Fu);
    ZT_CHECK_EQ(b.main->flow.results, RESULTS_SCAN);

    // Clean: no browser runs, so the confirmation of the numbers on screen follows at once.
    close_details(&app);
    gui::click(app, IDC_CLEAN);
    ZT_REQUIRE(gui::wait_status(&app, L"Review the current count and size", 10000));
    gui::check_status(&app, L"Review the current count and size, then select Confirm deletion to permanently remove "
                            L"eligible files, or Cancel.");
    wchar_t caption[64];
    gui::text_of(gui::control(app, IDC_CLEAN), caption, 64);
    ZT_CHECK_EQ(caption, L"Confirm deletion");
    gui::text_of(gui::control(app, IDC_SCAN), caption, 64);
    ZT_CHECK_EQ(caption, L"Cancel");
    static constexpr Usable CONFIRMING[] = {
        {IDC_SCAN, true},         {IDC_CLEAN, true},        {IDC_OLD_UPDATES, false},   {IDC_DETAILS, false},
        {IDC_TEST_DELETION, false}, {IDC_LANGUAGE, false},  {IDC_CATEGORY_BASE, false}, {IDC_CARD_BASE, false},
    };
    check_usable(app, CONFIRMING, ARRAYSIZE(CONFIRMING));
    for (const gui::Planted& file : ROAD) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(gui::full_path(bases, file.base, file.relative, path));
        ZT_CHECK(gui::exists(path));
    }

    // One candidate is held open by another program without delete sharing while the clean runs.
    wchar_t held_path[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(gui::full_path(bases, ROAD[HELD].base, ROAD[HELD].relative, held_path));
    const uint64_t held_size = gui::allocation_size(held_path);
    zt::HeldObject held{};
    DWORD hold_error = 0;
    ZT_REQUIRE(zt::hold_open(&held, held_path, FILE_SHARE_READ | FILE_SHARE_WRITE, &hold_error));
    gui::click_and_wait(app, IDC_CLEAN);
    const bool cleaned = gui::wait_idle(&app, OPERATION_WAIT_MS);
    zt::release(&held);
    ZT_REQUIRE(cleaned);
    gui::check_status(&app, L"Cleanup complete. Other files were skipped. See Details.");
    ZT_CHECK(gui::focused(app) == gui::control(app, IDC_SCAN));
    ZT_REQUIRE(read_state(&app, &b));
    ZT_CHECK(b.main->flow.results == RESULTS_CLEAN && b.main->bar_full);
    ZT_CHECK_EQ(b.main->last_clean.count, static_cast<uint64_t>(b.scanned->count - 1));
    ZT_CHECK_EQ(b.main->last_clean.bytes, b.operation->scan_set.candidates.bytes - held_size);
    static constexpr Usable AFTER_CLEAN[] = {
        {IDC_SCAN, true}, {IDC_CLEAN, false}, {IDC_DETAILS, true}, {IDC_OLD_UPDATES, true}, {IDC_LANGUAGE, true},
    };
    check_usable(app, AFTER_CLEAN, ARRAYSIZE(AFTER_CLEAN));

    // Exactly the listed candidates are gone, but the held one; everything else planted stays.
    for (int i = 0; i < b.scanned->count; ++i) {
        const bool is_held = _wcsicmp(b.scanned->entries[i].path, held_path) == 0;
        if (!ZT_CHECK_EQ(gui::exists(b.scanned->entries[i].path), is_held))
            zt::print(L"    %ls\n", b.scanned->entries[i].path);
    }
    for (const gui::Planted& file : ROAD) {
        if (file.category != STAYS) continue;
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(gui::full_path(bases, file.base, file.relative, path));
        if (!ZT_CHECK(gui::exists(path))) zt::print(L"    %ls\n", path);
    }

    // Details: the outcome section, and every file of the scan tagged as deleted.
    open_details(&app, &b);
    ZT_CHECK(wcsstr(b.details, L"First 200 files") == nullptr);
    ZT_CHECK(wcsstr(b.details, L"Directories inspected") == nullptr);
    ZT_CHECK(wcsstr(b.details, L"Deferred while a browser was open: 0\r\nChanged after the scan: 0\r\n"
                               L"Could not be deleted: 1\r\n") != nullptr);
    wchar_t expected[zt::FIXTURE_PATH_CHARS + 200];
    _snwprintf(expected, ARRAYSIZE(expected), L"Path verified absent after closing the delete handle: %d\r\n",
               b.scanned->count - 1);
    ZT_CHECK(wcsstr(b.details, expected) != nullptr);
    _snwprintf(expected, ARRAYSIZE(expected),
               L"Examples of skipped paths with the Windows error code:\r\n32 [open for deletion] %ls\r\n", held_path);
    if (!ZT_CHECK(wcsstr(b.details, expected) != nullptr)) zt::print(L"%ls\n", b.details);
    parse_file_list(b.details, b.cleaned);
    ZT_CHECK_EQ(b.cleaned->count, b.scanned->count);
    for (int i = 0; i < b.scanned->count; ++i) {
        const Listed* line = find_listed(*b.cleaned, b.scanned->entries[i].path);
        if (!ZT_CHECK(line != nullptr)) continue;
        const bool is_held = _wcsicmp(line->path, held_path) == 0;
        ZT_CHECK_EQ(line->tag, is_held ? L"[SKIPPED]" : L"[DELETED]");
        ZT_CHECK_EQ(line->size, b.scanned->entries[i].size);
    }

    // A file made again at a cleaned path is a replacement, not a failed deletion.
    wchar_t again[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(gui::full_path(bases, ROAD[0].base, ROAD[0].relative, again));
    ZT_REQUIRE(gui::plant_file(again, 1000, 3 * gui::DAY));
    ZT_REQUIRE(scan(&app));
    gui::check_status(&app, L"Scan complete. Select Clean to remove the eligible files. Same identities remaining: 1; "
                            L"replacement files: 1. See Details.");
    ZT_CHECK(!gui::visible(app, IDC_DETAILS_TEXT));
    open_details(&app, &b);
    wchar_t comparison[zt::FIXTURE_PATH_CHARS + 600];
    _snwprintf(comparison, ARRAYSIZE(comparison),
               L"Compared with the last cleanup, for the same volume and categories:\r\n"
               L"Same paths and identities still present: 1\r\n"
               L"Same paths but new identities (recreated or replaced): 1\r\n"
               L"Paths absent from the previous cleanup: 0\r\n"
               L"An identical filename alone does not establish that deletion failed.\r\n"
               L"Previous cleanup: verified deleted %d; deferred for open browsers 0; "
               L"delete or verification failures 1\r\n32 [open for deletion] %ls\r\n",
               b.scanned->count - 1, held_path);
    if (!ZT_CHECK(wcsstr(b.details, comparison) != nullptr)) zt::print(L"%ls\n", b.details);

    ZT_CHECK_EQ(gui::close(&app), 0);
}

namespace {

constexpr gui::Planted SMALL[] = {
    {BASE_TEMP, L"zvk-confirm\\one.tmp", 4000, 9,  1},
    {BASE_TEMP, L"zvk-confirm\\two.log", 8000, 20, 1},
};

bool all_exist(const gui::Bases& bases, const gui::Planted* files, int count) {
    for (int i = 0; i < count; ++i) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        if (!gui::full_path(bases, files[i].base, files[i].relative, path) || !gui::exists(path)) return false;
    }
    return true;
}

bool enter_confirmation(gui::App* app) {
    gui::click(*app, IDC_CLEAN);
    return gui::wait_status(app, L"Review the current count and size", 10000);
}

}  // namespace

ZT_TEST(cancel_and_closing_while_confirming_delete_nothing) {
    gui::Bases bases{};
    ZT_REQUIRE(gui::find_bases(&bases));
    gui::Planting planting(bases, SMALL, ARRAYSIZE(SMALL));
    ZT_REQUIRE(planting.planted());
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start_english(&app, L'C'));
    ZT_REQUIRE(scan(&app));
    ZT_REQUIRE(enter_confirmation(&app));

    // While confirming, the other pages and the drive cards stay out of reach.
    gui::click_and_wait(app, IDC_NAV_UNINSTALL);
    ZT_CHECK(FindWindowExW(app.window, nullptr, L"ZorvekToolsPage", nullptr) == nullptr);
    ZT_CHECK(gui::visible(app, IDC_CLEAN));

    gui::click_and_wait(app, IDC_SCAN);
    gui::check_status(&app, L"Cleanup cancelled.");
    wchar_t caption[64];
    gui::text_of(gui::control(app, IDC_SCAN), caption, 64);
    ZT_CHECK_EQ(caption, L"Scan");
    gui::text_of(gui::control(app, IDC_CLEAN), caption, 64);
    ZT_CHECK_EQ(caption, L"Clean");
    static constexpr Usable CANCELLED[] = {
        {IDC_SCAN, true}, {IDC_CLEAN, true}, {IDC_DETAILS, true}, {IDC_TEST_DELETION, true}, {IDC_CATEGORY_BASE, true},
    };
    check_usable(app, CANCELLED, ARRAYSIZE(CANCELLED));
    ZT_CHECK(all_exist(bases, SMALL, ARRAYSIZE(SMALL)));

    // Asked again and then closed: the window goes at once, deleting nothing.
    ZT_REQUIRE(enter_confirmation(&app));
    ZT_CHECK_EQ(gui::close(&app, 5000), 0);
    ZT_CHECK(all_exist(bases, SMALL, ARRAYSIZE(SMALL)));
}

ZT_TEST(closing_during_a_scan_stops_it_and_exits_0) {
    gui::Bases bases{};
    ZT_REQUIRE(gui::find_bases(&bases));
    wchar_t big[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(gui::full_path(bases, BASE_TEMP, L"zvk-big", big));
    gui::remove_tree(big);
    const TreeRemoval removal{big};
    for (int d = 0; d < 40; ++d) {
        for (int f = 0; f < 75; ++f) {
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            _snwprintf(path, ARRAYSIZE(path), L"%ls\\d%02d\\f%03d.tmp", big, d, f);
            ZT_REQUIRE(gui::plant_file(path, 10, 30 * gui::DAY));
        }
    }

    // A whole scan of the tree first, to know how long one takes on this machine. Details then
    // lists only the first 200 of its 3,000 files.
    Buffers b;
    ZT_REQUIRE(b.ready());
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start_english(&app, L'C'));
    ULONGLONG started = GetTickCount64();
    ZT_REQUIRE(scan(&app));
    const ULONGLONG whole_scan = GetTickCount64() - started;
    ZT_REQUIRE(read_state(&app, &b));
    ZT_CHECK_EQ(b.operation->scan_set.candidates.count, 3000ull);
    open_details(&app, &b);
    parse_file_list(b.details, b.scanned);
    ZT_CHECK_EQ(b.scanned->count, MAX_LISTED);
    for (int i = 0; i < b.scanned->count; ++i) ZT_CHECK(_wcsnicmp(b.scanned->entries[i].path, big, wcslen(big)) == 0);
    ZT_CHECK_EQ(gui::close(&app), 0);
    zt::print(L"  a whole scan took %llu ms\n", whole_scan);

    // The close must land while the scan runs. A scan that ends before the window takes the
    // close (a warm cache, a loaded machine) proves nothing: that round is run again with less
    // of a head start.
    bool closed_during_scan = false;
    bool still_shown = false;
    ULONGLONG to_exit = 0;
    for (int round = 0; round < 3 && !closed_during_scan; ++round) {
        ZT_REQUIRE(gui::start_english(&app, L'C'));
        gui::click_and_wait(app, IDC_SCAN);
        Sleep(static_cast<DWORD>(whole_scan / (10u << round)));
        started = GetTickCount64();
        // Sent, so it has been taken when the call returns: a close taken during the scan leaves
        // the window waiting for the worker, while one taken after it destroys the window at once.
        DWORD_PTR result = 0;
        SendMessageTimeoutW(app.window, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, &result);
        // The window goes within milliseconds of the scan stopping: too soon for a question the
        // window must answer (its accessible status), so the status is read from its memory here.
        bool close_requested = false;
        StatusLine line{};
        const bool read = gui::read_global(&app, "g_main", offsetof(MainWindowState, close_requested),
                                           &close_requested, sizeof(close_requested)) &&
                          gui::read_global(&app, "g_main", offsetof(MainWindowState, status), &line, sizeof(line));
        const wchar_t* text = line.english;
        // The scan stops within a file or two, so the window may be gone before it was read:
        // only a round read while the window waited counts.
        closed_during_scan = IsWindow(app.window) != FALSE && read;
        if (closed_during_scan) {
            ZT_CHECK(close_requested);
            ZT_CHECK_EQ(text, L"Stopping the operation before closing…");
        }
        still_shown = IsWindowVisible(app.window) != FALSE;
        app.window = nullptr;   // already asked to close
        ZT_CHECK_EQ(gui::close(&app, 30000), 0);
        to_exit = GetTickCount64() - started;
        if (!closed_during_scan) zt::print(L"  round %d: the window was gone before the close could be seen\n", round);
    }
    ZT_CHECK(closed_during_scan);
    // How much sooner than a whole scan the window closed depends on the machine's load, so it
    // is reported, not asserted; that the scan stops at its check points is proven by the unit tests.
    zt::print(L"  closing during the scan took %llu ms (a whole scan %llu ms); window %ls after the status\n", to_exit,
              whole_scan, still_shown ? L"still shown" : L"already closed");
}
