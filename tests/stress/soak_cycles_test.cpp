// Long runs of the real program in one process: many scan-and-clean rounds, and many openings
// of the tools pages with language switches. After a warm-up, the kernel handles, GDI and
// USER objects and private bytes the program holds must come back to where they were; each
// round must still do its job, so a program that degrades as it leaks is caught too.
#include "driver.h"
#include "fixture.h"
#include "profile_fixture.h"
#include "zt.h"

#include <cstddef>
#include <cwchar>

#include "app/app_internal.h"
#include "ids.h"
#include "tools/tools_internal.h"
#include "worker/worker.h"

using zt::BASE_LOCAL;
using zt::BASE_ROAMING;
using zt::BASE_WINDOWS;
using zt::DAY;

namespace {

constexpr DWORD OPERATION_WAIT_MS = 60000;
constexpr DWORD STEP_WAIT_MS = 10000;
constexpr int DETAILS_CHARS = 140000;

// What may stay above the level measured after the warm-up once the rounds are over: a few
// objects that Windows (or Wine) creates lazily, and heap pages the allocator keeps. The GDI
// count also swings by up to 8 with the painting under way when it is read (200 rounds: level
// 204, peak 212), so one reading may be that much above another with nothing leaked; a leak of
// one object a round still shows in the full run, and a font lost per tools round in the short one.
constexpr int HANDLE_SLACK = 2;
constexpr int GDI_SLACK = 8;
constexpr int USER_SLACK = 1;
constexpr uint64_t PRIVATE_SLACK = 1ull << 20;

constexpr int BASE_TEMP = zt::BASE_COUNT;   // the temp path, beside the scan plan's own bases

struct RoundFile {
    int base;
    const wchar_t* relative;
    uint64_t size;
    uint64_t age;
};

// One file in each category; a browser cache among them, so every Clean also builds and frees
// the list of running browsers.
constexpr RoundFile ROUND_FILES[] = {
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Profile 77\\Cache\\Cache_Data\\data_1", 6000, 0},
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Profile 77\\GPUCache\\index",           2000, 0},
    {BASE_TEMP,    L"zvk-soak\\round.tmp",                                              7000, 8 * DAY},
    {BASE_TEMP,    L"zvk-soak\\nested\\trace.etl",                                      5000, 9 * DAY},
    {BASE_LOCAL,   L"D3DSCache\\zvk-soak\\shader.cache",                                3000, 0},
    {BASE_LOCAL,   L"CrashDumps\\zvk-soak.exe.77.dmp",                                  4000, 20 * DAY},
    {BASE_ROAMING, L"Code\\Cache\\Cache_Data\\f_05ca4c",                                 5000, 0},
    {BASE_WINDOWS, L"Logs\\CBS\\CbsPersist_zvksoak.cab",                                6000, 30 * DAY},
};
constexpr int ROUND_FILE_COUNT = static_cast<int>(ARRAYSIZE(ROUND_FILES));

// The round files' paths and the folders made for them, removed again however the test ends.
class RoundFiles {
public:
    RoundFiles() = default;
    RoundFiles(const RoundFiles&) = delete;
    RoundFiles& operator=(const RoundFiles&) = delete;
    ~RoundFiles() {
        for (const wchar_t* path : paths_) DeleteFileW(path);
    }

    [[nodiscard]] bool prepare() {
        zt::ProfileFolders folders{};
        if (!zt::read_profile_folders(&folders)) return false;
        wchar_t temp[zt::FIXTURE_PATH_CHARS];
        if (!zt::temp_folder(temp)) return false;
        for (int i = 0; i < ROUND_FILE_COUNT; ++i) {
            const RoundFile& file = ROUND_FILES[i];
            const wchar_t* base = file.base == BASE_TEMP ? temp : folders.path[file.base];
            if (!zt::join(paths_[i], base, file.relative)) return false;
            wchar_t parent[zt::FIXTURE_PATH_CHARS];
            wcscpy(parent, paths_[i]);
            *wcsrchr(parent, L'\\') = 0;
            if (!tree_.make_dirs(parent)) return false;
        }
        return true;
    }

    [[nodiscard]] bool plant() const {
        for (int i = 0; i < ROUND_FILE_COUNT; ++i) {
            if (!zt::make_file(paths_[i], ROUND_FILES[i].size)) {
                zt::print(L"  could not plant %ls: %lu\n", paths_[i], GetLastError());
                return false;
            }
            const FILETIME then = zt::time_ago(ROUND_FILES[i].age);
            if (ROUND_FILES[i].age && !zt::set_times(paths_[i], &then, &then)) return false;
        }
        return true;
    }

    [[nodiscard]] const wchar_t* path(int i) const { return paths_[i]; }

private:
    zt::FixtureTree tree_;
    wchar_t paths_[ROUND_FILE_COUNT][zt::FIXTURE_PATH_CHARS] = {};
};

void print_figures(const wchar_t* label, const gui::ProcessFigures& f) {
    zt::print(L"  %-6ls handles %d, GDI objects %d, USER objects %d, private bytes %llu\n", label, f.handles,
              f.gdi_objects, f.user_objects, static_cast<unsigned long long>(f.private_bytes));
}

void print_track(const wchar_t* what, int rounds, ULONGLONG started, const gui::ProcessFigures& after_warm_up,
                 const gui::FigureTrack& track) {
    zt::print(L"%ls: %d rounds in %llu ms (GDI from %ls, USER from %ls, memory from %ls)\n", what, rounds,
              GetTickCount64() - started, track.last.gdi_source, track.last.user_source, track.last.memory_source);
    print_figures(L"start", track.first);
    print_figures(L"warm", after_warm_up);
    print_figures(L"end", track.last);
    print_figures(L"peak", track.peak);
}

// The figures at the end of the rounds against those right after the warm-up.
void check_returned(const gui::ProcessFigures& warm, const gui::ProcessFigures& end) {
    ZT_CHECK(end.handles <= warm.handles + HANDLE_SLACK);
    if (warm.gdi_objects >= 0) ZT_CHECK(end.gdi_objects <= warm.gdi_objects + GDI_SLACK);
    ZT_CHECK(end.user_objects <= warm.user_objects + USER_SLACK);
    ZT_CHECK(end.private_bytes <= warm.private_bytes + PRIVATE_SLACK);
}

bool measure(const gui::App& app, gui::ProcessFigures* out) {
    gui::settle(app);
    return gui::measure_process(app.process.hProcess, app.process.dwProcessId, out);
}

// The soak measures the program's memory, so it reads the window from the readouts' captions:
// every accessible object Wine hands across processes keeps about 2 KB of the program's memory.
bool status_begins(gui::App* app, const wchar_t* prefix, DWORD wait_ms) {
    if (gui::wait_readout_caption(*app, READOUT_STATUS, prefix, wait_ms)) return true;
    wchar_t text[STATUS_CHARS];
    gui::readout_caption_value(*app, READOUT_STATUS, text, STATUS_CHARS);
    zt::print(L"  status: %ls\n", text);
    return false;
}

// Scan, look at the details, Clean, confirm; every planted file must be found and deleted.
bool scan_and_clean_round(gui::App* app, const RoundFiles& files, wchar_t* details, int round) {
    if (!ZT_CHECK(files.plant())) return false;
    gui::click_and_wait(*app, IDC_SCAN);
    if (!ZT_CHECK(status_begins(app, L"Scan complete. Select Clean", OPERATION_WAIT_MS))) return false;
    CountAndBytes found{};
    wchar_t counter[64];
    gui::readout_caption_value(*app, READOUT_COUNT_FOUND, counter, ARRAYSIZE(counter));
    found.count = wcstoull(counter, nullptr, 10);
    if (!ZT_CHECK(found.count >= static_cast<uint64_t>(ROUND_FILE_COUNT))) {
        zt::print(L"  round %d found %llu files\n", round, static_cast<unsigned long long>(found.count));
        return false;
    }

    // The report is built afresh each time it is shown.
    if (round % 3 == 0) {
        gui::click_and_wait(*app, IDC_DETAILS);
        gui::details_text(*app, details, DETAILS_CHARS);
        ZT_CHECK(wcsstr(details, L"Target volume: C:\r\n") != nullptr);
        gui::click_and_wait(*app, IDC_DETAILS);
    }

    gui::click(*app, IDC_CLEAN);
    if (!ZT_CHECK(status_begins(app, L"Review the current count and size", STEP_WAIT_MS))) return false;
    gui::click_and_wait(*app, IDC_CLEAN);
    if (!ZT_CHECK(status_begins(app, L"Cleanup complete.", OPERATION_WAIT_MS))) return false;
    bool all_gone = true;
    for (int i = 0; i < ROUND_FILE_COUNT; ++i) {
        if (!ZT_CHECK(!zt::path_exists(files.path(i)))) {
            zt::print(L"  round %d left %ls\n", round, files.path(i));
            all_gone = false;
        }
    }
    return all_gone;
}

// The child window that is the tools page, if one is shown.
HWND tools_page(const gui::App& app) {
    return FindWindowExW(app.window, nullptr, TOOLS_PAGE_CLASS, nullptr);
}

struct PageStep {
    int button;          // a page button or the language button
    int control_shown;   // a control of the page that must exist afterwards, 0 for the cleaner
    bool english_after;  // the language the step leaves
};

// One round: both tools in both languages, and back to the cleaner in the language it started.
constexpr PageStep PAGE_ROUND[] = {
    {IDC_NAV_DOWNLOAD,  IDC_TOOLS_DOWNLOAD, true},
    {IDC_LANGUAGE,      IDC_TOOLS_DOWNLOAD, false},
    {IDC_NAV_UNINSTALL, IDC_PROGRAM_LIST, false},
    {IDC_LANGUAGE,      IDC_PROGRAM_LIST, true},
    {IDC_NAV_CLEANER,   0,                  true},
    {IDC_LANGUAGE,      0,                  false},
    {IDC_LANGUAGE,      0,                  true},
};

bool page_round(gui::App* app, int round) {
    for (const PageStep& step : PAGE_ROUND) {
        gui::click_and_wait(*app, step.button);
        gui::settle(*app);
        const HWND page = tools_page(*app);
        // The language button names the other language.
        wchar_t switch_to[32];
        gui::text_of(gui::control(*app, IDC_LANGUAGE), switch_to, ARRAYSIZE(switch_to));
        const int32_t language = wcscmp(switch_to, L"English") == 0 ? 0 : (wcscmp(switch_to, L"العربية") == 0 ? 1 : -1);
        const bool shown_right = step.control_shown == 0 ? page == nullptr
                                                         : page && GetDlgItem(page, step.control_shown) != nullptr;
        if (!ZT_CHECK(shown_right) || !ZT_CHECK_EQ(language, step.english_after ? 1 : 0)) {
            zt::print(L"  round %d, button %d\n", round, step.button);
            return false;
        }
    }
    return ZT_CHECK(gui::visible(*app, IDC_SCAN));
}

// Runs `rounds` rounds in one program, measuring after each; after the warm-up rounds what
// the program holds must come back to the level it had then. False when the rounds did not all run.
template <typename Round>
bool soak(gui::App* app, const wchar_t* what, int rounds, Round round_body) {
    const int warm_up = 2;
    const ULONGLONG started = GetTickCount64();
    gui::FigureTrack track;
    gui::ProcessFigures figures{};
    gui::ProcessFigures after_warm_up{};
    if (!ZT_CHECK(measure(*app, &figures))) return false;
    track.add(figures);
    int done = 0;
    for (int round = 0; round < rounds; ++round) {
        if (!round_body(round)) break;
        ++done;
        if (!ZT_CHECK(measure(*app, &figures))) return false;
        track.add(figures);
        if (round + 1 == warm_up) after_warm_up = figures;
    }
    print_track(what, done, started, after_warm_up, track);
    if (!ZT_CHECK_EQ(done, rounds)) return false;
    check_returned(after_warm_up, track.last);
    return true;
}

}  // namespace

ZT_TEST(soak_scan_and_clean_rounds_give_back_handles_gdi_user_objects_and_memory) {
    RoundFiles files;
    ZT_REQUIRE(files.prepare());
    wchar_t* details = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, DETAILS_CHARS * sizeof(wchar_t)));
    ZT_REQUIRE(details != nullptr);
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start_english(&app, L'C'));
    const bool completed = soak(&app, L"scan and clean", static_cast<int>(zt::scaled(7, 200)),
                                [&](int round) { return scan_and_clean_round(&app, files, details, round); });
    HeapFree(GetProcessHeap(), 0, details);
    if (completed) ZT_CHECK_EQ(gui::close(&app), 0);
}

ZT_TEST(soak_tools_page_rounds_and_language_switches_give_back_what_they_take) {
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start_english(&app, L'C'));
    const bool completed =
        soak(&app, L"tools page", static_cast<int>(zt::scaled(10, 200)), [&](int round) { return page_round(&app, round); });
    if (completed) ZT_CHECK_EQ(gui::close(&app), 0);
}
