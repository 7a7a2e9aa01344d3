// The clean racing a second process. A fixture in the Temp folder and in a Chrome profile's
// caches is scanned by the real scan plan; then fs_mutator.exe keeps changing it — files
// replaced, grown, held open, made read-only, swapped for victim files, made again at once;
// directories renamed and made again, held, swapped for a folder of victim files or for a link
// to the folder of victim files outside every category root —
// while OP_CLEAN runs on its own worker thread. After every round: whatever disappeared was a
// candidate counted deleted (or the mutator's own doing), everything the mutator made or changed
// is still there, no victim and no protected file is gone, every candidate has one outcome.
#include "zt.h"
#include "fixture.h"
#include "profile_fixture.h"
#include "race_fixture.h"

#include <cwchar>

#include "engine/engine.h"
#include "fs/fs.h"
#include "messages.h"
#include "worker/worker.h"

namespace {

constexpr int TEMP_DIRECTORIES = 5;
constexpr int FILES_PER_DIRECTORY = 8;
constexpr uint64_t OLD = 10 * zt::DAY;

// Times `age` seconds ago for both creation and last write.
bool make_aged_file(const wchar_t* path, uint64_t size, uint64_t age) {
    if (!zt::make_file(path, size)) return false;
    if (age == 0) return true;
    const FILETIME then = zt::time_ago(age);
    return zt::set_times(path, &then, &then);
}

struct Names {
    const wchar_t* const* names;
    size_t count;
};

constexpr const wchar_t* CACHE_NAMES[] = {L"index",    L"data_0",   L"data_1",   L"data_2",   L"data_3",  L"f_000001",
                                          L"f_000002", L"f_000003", L"f_000004", L"f_00000a", L"f_00000b"};
constexpr const wchar_t* GPU_NAMES[] = {L"index", L"data_0", L"data_1"};
// Never candidates: a protected name, a name no rule takes, and in Temp a file too new.
constexpr const wchar_t* TEMP_KEEP[] = {L"Cookies.tmp", L"keep.txt", L"History.log"};
constexpr const wchar_t* CACHE_KEEP[] = {L"Cookies", L"LOG", L"Login Data"};

class CleanRound {
public:
    CleanRound(int number, zt::Random* random) : number_(number), random_(random) {}
    ~CleanRound() {
        // From the Linux side: links are removed, never followed.
        if (temp_root_[0]) (void)zt::remove_race_folder(temp_root_);
        if (profile_[0]) (void)zt::remove_race_folder(profile_);
        if (victims_[0]) (void)zt::remove_race_folder(victims_);
    }

    [[nodiscard]] bool build(zt::MutatorPlan* plan, zt::PathSet* planned) {
        zt::ProfileFolders folders;
        if (!zt::read_profile_folders(&folders)) return false;
        wchar_t temp[zt::FIXTURE_PATH_CHARS];
        if (!zt::temp_folder(temp)) return false;
        _snwprintf(temp_root_, ARRAYSIZE(temp_root_), L"%ls\\zt-race-%lu-%d", temp, GetCurrentProcessId(), number_);
        _snwprintf(profile_, ARRAYSIZE(profile_), L"%ls\\Google\\Chrome\\User Data\\Profile 9%lu%03d",
                   folders.path[zt::BASE_LOCAL], GetCurrentProcessId(), number_);
        _snwprintf(victims_, ARRAYSIZE(victims_), L"C:\\ztest\\race-victims-%lu-%d", GetCurrentProcessId(), number_);
        CreateDirectoryW(L"C:\\ztest", nullptr);
        if (!zt::make_dir(temp_root_) || !make_dirs(profile_) || !zt::make_dir(victims_)) return false;

        for (int d = 0; d < TEMP_DIRECTORIES; ++d) {
            wchar_t directory[zt::FIXTURE_PATH_CHARS];
            wchar_t name[32];
            _snwprintf(name, ARRAYSIZE(name), L"d%d", d);
            if (!zt::join(directory, temp_root_, name) || !zt::make_dir(directory)) return false;
            plan->add(L'D', directory);
            for (int i = 0; i < FILES_PER_DIRECTORY; ++i) {
                _snwprintf(name, ARRAYSIZE(name), L"a%d.tmp", i);
                if (!add_candidate(plan, planned, directory, name)) return false;
            }
            if (!add_kept(directory, TEMP_KEEP, ARRAYSIZE(TEMP_KEEP), OLD)) return false;
            wchar_t young[zt::FIXTURE_PATH_CHARS];
            if (!zt::join(young, directory, L"young.tmp") || !make_aged_file(young, 3000, 0)) return false;
        }
        wchar_t inner[zt::FIXTURE_PATH_CHARS];
        if (!zt::join(inner, temp_root_, L"d0\\inner") || !zt::make_dir(inner)) return false;
        plan->add(L'D', inner);
        static constexpr const wchar_t* inner_names[] = {L"b0.log", L"b1.log", L"b2.etl"};
        for (const wchar_t* name : inner_names)
            if (!add_candidate(plan, planned, inner, name)) return false;

        const struct {
            const wchar_t* relative;
            Names names;
        } caches[] = {
            {L"Cache\\Cache_Data", {CACHE_NAMES, ARRAYSIZE(CACHE_NAMES)}},
            {L"GPUCache", {GPU_NAMES, ARRAYSIZE(GPU_NAMES)}},
        };
        for (const auto& cache : caches) {
            wchar_t directory[zt::FIXTURE_PATH_CHARS];
            if (!zt::join(directory, profile_, cache.relative) || !make_dirs(directory)) return false;
            plan->add(L'D', directory);
            for (size_t i = 0; i < cache.names.count; ++i)
                if (!add_candidate(plan, planned, directory, cache.names.names[i])) return false;
            if (!add_kept(directory, CACHE_KEEP, ARRAYSIZE(CACHE_KEEP), 0)) return false;
        }

        // Victims carry the candidates' names, sizes and ages: if a link or a victim file in a
        // candidate's place were followed, they would pass every test of the name and the age.
        plan->add(L'V', victims_);
        static constexpr const wchar_t* victim_names[] = {L"a0.tmp", L"a1.tmp", L"a2.tmp", L"a3.tmp", L"a4.tmp",
                                                          L"a5.tmp", L"a6.tmp", L"a7.tmp", L"b0.log", L"b1.log",
                                                          L"b2.etl", L"index", L"data_0", L"data_1", L"data_2",
                                                          L"data_3", L"f_000001", L"f_00000a", L"inner"};
        for (const wchar_t* name : victim_names) {
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            if (!zt::join(path, victims_, name)) return false;
            if (wcscmp(name, L"inner") == 0) {
                if (!zt::make_dir(path)) return false;
                continue;
            }
            if (!make_aged_file(path, 4096, OLD)) return false;
        }
        // Folders of victims that may be moved in under a candidate directory's name.
        static constexpr const wchar_t* victim_folders[][4] = {
            {L"inner", L"b0.log", L"b1.log", L"b2.etl"},
            {L"temp", L"a0.tmp", L"a1.tmp", L"a5.tmp"},
            {L"cache", L"index", L"data_0", L"f_000001"},
        };
        for (const auto& folder : victim_folders) {
            wchar_t directory[zt::FIXTURE_PATH_CHARS];
            if (!zt::join(directory, victims_, folder[0])) return false;
            if (!zt::path_exists(directory) && !zt::make_dir(directory)) return false;
            for (int i = 1; i < 4; ++i) {
                wchar_t path[zt::FIXTURE_PATH_CHARS];
                if (!zt::join(path, directory, folder[i]) || !make_aged_file(path, 4096, OLD)) return false;
            }
            plan->add(L'U', directory);
        }
        wchar_t spare[zt::FIXTURE_PATH_CHARS];
        if (!zt::join(spare, victims_, L"spare") || !zt::make_dir(spare)) return false;
        for (int i = 0; i < 8; ++i) {
            wchar_t name[32];
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            _snwprintf(name, ARRAYSIZE(name), L"v%d.tmp", i);
            if (!zt::join(path, spare, name) || !make_aged_file(path, 4096, OLD)) return false;
            plan->add(L'W', path);
        }
        return true;
    }

    [[nodiscard]] bool snapshot(zt::ObjectSnapshot* s) const {
        return s->add_tree(temp_root_) && s->add_tree(profile_) && s->add_tree(victims_);
    }

private:
    bool make_dirs(const wchar_t* path) {
        wchar_t partial[zt::FIXTURE_PATH_CHARS];
        wcscpy(partial, path);
        for (wchar_t* p = partial + 3; *p; ++p) {
            if (*p != L'\\') continue;
            *p = 0;
            CreateDirectoryW(partial, nullptr);
            *p = L'\\';
        }
        CreateDirectoryW(partial, nullptr);
        return zt::path_exists(path);
    }

    bool add_candidate(zt::MutatorPlan* plan, zt::PathSet* planned, const wchar_t* directory, const wchar_t* name) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        if (!zt::join(path, directory, name) || !make_aged_file(path, 100 + random_->next(9000), OLD)) return false;
        plan->add(L'F', path);
        return planned->add(path);
    }

    static bool add_kept(const wchar_t* directory, const wchar_t* const* names, size_t count, uint64_t age) {
        for (size_t i = 0; i < count; ++i) {
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            if (!zt::join(path, directory, names[i]) || !make_aged_file(path, 2000, age)) return false;
        }
        return true;
    }

    int number_;
    zt::Random* random_;
    wchar_t temp_root_[zt::FIXTURE_PATH_CHARS]{};
    wchar_t profile_[zt::FIXTURE_PATH_CHARS]{};
    wchar_t victims_[zt::FIXTURE_PATH_CHARS]{};
};

// The completion message of the worker, as the main window would receive it.
int g_done_messages;
LRESULT CALLBACK completion_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_OPERATION_DONE && wparam == OP_CLEAN) {
        ++g_done_messages;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_completion_window() { return zt::message_window(L"ZtRaceCleanCompletion", completion_window_proc); }

// Starts OP_CLEAN as the main window starts it and waits for its completion message.
bool run_clean_operation(HWND window) {
    g_operation.main_window = window;
    g_operation.stop_requested = 0;
    files_processed = 0;
    g_done_messages = 0;
    HANDLE thread = CreateThread(nullptr, 0, run_operation, reinterpret_cast<void*>(static_cast<uintptr_t>(OP_CLEAN)), 0,
                                 nullptr);
    if (!thread) return false;
    const ULONGLONG deadline = GetTickCount64() + 300000;
    bool ended = false;
    while (!ended && GetTickCount64() < deadline) {
        const DWORD wait = MsgWaitForMultipleObjects(1, &thread, FALSE, 1000, QS_ALLINPUT);
        ended = wait == WAIT_OBJECT_0;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    CloseHandle(thread);
    g_operation.main_window = nullptr;
    return ended && g_done_messages == 1;
}

}  // namespace

ZT_TEST(race_clean_takes_only_unchanged_candidates_while_a_second_process_changes_them) {
    zt::SharedScanSetCleaner cleaner;
    HWND window = make_completion_window();
    ZT_REQUIRE(window != nullptr);
    zt::RaceFigures figures{};
    const int rounds = static_cast<int>(zt::scaled(5, 200));
    const ULONGLONG suite_start = GetTickCount64();
    unsigned long long scan_ms = 0;
    unsigned long long clean_ms = 0;
    for (int round = 0; round < rounds; ++round) {
        const unsigned long long seed = 0x5EED0000ull + static_cast<unsigned long long>(round) * 7919;
        zt::Random random(seed);
        // Even rounds see directories as NTFS keeps them; odd rounds as Wine reports them.
        {
            zt::StableDirectoryTimes stable(round % 2 == 0);
            CleanRound fixture(round, &random);
            zt::MutatorPlan plan;
            zt::PathSet planned;
            if (!ZT_CHECK(fixture.build(&plan, &planned))) break;
            // Pauses between changes: none, short, or a few milliseconds.
            static constexpr unsigned pauses[] = {0, 1, 4};
            plan.add_number(L'P', pauses[round % 3]);

            const ULONGLONG scan_start = GetTickCount64();
            zt::run_scan((1u << CATEGORY_BROWSER_CACHE) | (1u << CATEGORY_WINDOWS_TEMP), L'C');
            scan_ms += GetTickCount64() - scan_start;
            ScanSet& set = g_operation.scan_set;
            // The scan found exactly the planned candidates; nothing of anybody else is cleaned.
            uint64_t found = 0;
            for (const CandidateDirectory* d = set.first_directory; d; d = d->next) {
                for (const CandidateFile* f = d->first_file; f; f = f->next, ++found) {
                    wchar_t path[zt::FIXTURE_PATH_CHARS];
                    if (!ZT_CHECK(zt::join(path, d->path, f->name) && planned.contains(path)))
                        zt::print(L"    not planned: %ls\\%ls\n", d->path, f->name);
                }
            }
            if (!ZT_CHECK_EQ(found, static_cast<uint64_t>(planned.size()))) break;
            if (zt::current_failed()) break;

            zt::ObjectSnapshot before;
            ZT_REQUIRE(fixture.snapshot(&before));
            zt::MarkRecorder marks;
            zt::Mutator mutator;
            if (!ZT_CHECK(mutator.start(plan, seed))) {
                zt::print(L"    round %d, seed %llu\n", round, static_cast<unsigned long long>(seed));
                return;
            }
            // The clean starts at once, or after the mutator had a head start.
            Sleep(random.next(3) == 0 ? 0 : random.next(30));
            const unsigned long long clean_start = zt::now_micros();
            const bool cleaned = run_clean_operation(window);
            const unsigned long long clean_end = zt::now_micros();
            Sleep(random.next(10));
            zt::MutatorReport report;
            const bool reported = mutator.stop(&report);
            ZT_CHECK(cleaned);
            ZT_REQUIRE(reported);
            ZT_CHECK_EQ(static_cast<uint64_t>(files_processed), set.candidates.count);
            zt::ObjectSnapshot after;
            ZT_CHECK(fixture.snapshot(&after));
            const int failed_before = zt::current_failed();
            zt::check_race_round(set, nullptr, before, after, report, marks, set.candidates.count, &figures);
            figures.mutations_during += report.done_between(clean_start, clean_end);
            clean_ms += (clean_end - clean_start) / 1000;
            if (zt::current_failed() && !failed_before)
                zt::print(L"  round %d (seed %llu) broke an invariant\n", round, seed);
        }
        clear_scan_set(&g_operation.scan_set);
        if (zt::current_failed()) break;
    }
    DestroyWindow(window);
    figures.print_totals(L"clean");
    zt::print(L"  time: %llu ms scanning, %llu ms cleaning, %llu ms in all\n", scan_ms, clean_ms,
              static_cast<unsigned long long>(GetTickCount64() - suite_start));
}
