// The leftover removal racing a second process. A program's leftover folder is previewed as an
// owned tree, then fs_mutator.exe keeps changing it — files replaced, grown, held, made
// read-only, swapped for victim files, made again at once; subfolders and the root itself renamed
// and made again, held, swapped for a folder of victim files or for a link to the folder of
// victim files — between the preview and the removal and while the removal runs. Half the rounds
// go through the engine's owned-tree calls, half through the leftover worker's trace and removal
// with the program's ownership checks. After every round nothing outside the re-identified tree
// is gone: no victim, no file the mutator made or changed, no directory that was not one of the
// tree's own.
#include "zt.h"
#include "fixture.h"
#include "profile_fixture.h"
#include "race_fixture.h"

#include <knownfolders.h>
#include <cwchar>

#include "engine/engine.h"
#include "fs/fs.h"
#include "messages.h"
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_internal.h"
#include "worker/worker.h"

namespace {

constexpr uint64_t OLD = 30ull * 86400;

bool make_aged_file(const wchar_t* path, uint64_t size) {
    if (!zt::make_file(path, size)) return false;
    const FILETIME then = zt::time_ago(OLD);
    return zt::set_times(path, &then, &then);
}

// Relative entries of one leftover folder: a trailing '\' makes a directory. Files named *.dll
// and Cookies are never taken; they keep their folder and every folder above it.
constexpr const wchar_t* TREE[] = {
    L"r0.dat",        L"r1.dat",          L"r2.log",          L"plugin.dll",     L"Cookies",
    L"s0\\",          L"s0\\s0f0.dat",    L"s0\\s0f1.dat",    L"s0\\s0f2.bin",   L"s0\\s0f3.dat",
    L"s0\\n0\\",      L"s0\\n0\\n0f0.dat", L"s0\\n0\\n0f1.dat", L"s0\\n0\\n0f2.dat",
    L"s1\\",          L"s1\\s1f0.dat",    L"s1\\s1f1.dat",    L"s1\\s1f2.dat",
    L"s1\\n1\\",      L"s1\\n1\\m1\\",    L"s1\\n1\\m1\\m1f0.dat", L"s1\\n1\\m1\\m1f1.dat",
    L"s2\\",          L"s2\\s2f0.dat",    L"s2\\s2f1.dat",    L"s2\\s2f2.dat",   L"s2\\s2f3.dat",
    L"s3\\",
};

bool is_kept_name(const wchar_t* relative) {
    return wcsstr(relative, L".dll") || wcscmp(relative, L"Cookies") == 0;
}

uint64_t planned_files() {
    uint64_t n = 0;
    for (const wchar_t* entry : TREE)
        if (entry[wcslen(entry) - 1] != L'\\' && !is_kept_name(entry)) ++n;
    return n;
}

// Identifiers of the leftover flow may not hold digits; the round and process become letters.
void letters_of(unsigned long value, wchar_t* out, size_t capacity) {
    size_t n = 0;
    do {
        if (n + 1 >= capacity) break;
        out[n++] = static_cast<wchar_t>(L'a' + value % 26);
        value /= 26;
    } while (value);
    out[n] = 0;
}

class OwnedRound {
public:
    OwnedRound(int number, bool through_worker, zt::Random* random)
        : number_(number), through_worker_(through_worker), random_(random) {}
    ~OwnedRound() {
        if (vendor_[0]) (void)zt::remove_race_folder(vendor_);
        if (victims_[0]) (void)zt::remove_race_folder(victims_);
    }

    [[nodiscard]] bool build(zt::MutatorPlan* plan) {
        wchar_t local[zt::FIXTURE_PATH_CHARS] = {};
        if (!get_known_folder_path(FOLDERID_LocalAppData, local) || !local[0]) return false;
        wchar_t letters[32];
        letters_of(GetCurrentProcessId() * 1000ul + static_cast<unsigned long>(number_), letters, ARRAYSIZE(letters));
        if (through_worker_) {
            _snwprintf(publisher_, ARRAYSIZE(publisher_), L"ZtRace Vendor %ls", letters);
            _snwprintf(product_, ARRAYSIZE(product_), L"Zt Race Tool %ls", letters);
            _snwprintf(vendor_, ARRAYSIZE(vendor_), L"%ls\\%ls", local, publisher_);
            _snwprintf(root_, ARRAYSIZE(root_), L"%ls\\%ls", vendor_, product_);
        } else {
            _snwprintf(vendor_, ARRAYSIZE(vendor_), L"%ls\\zt-race-%lu-%d", local, GetCurrentProcessId(), number_);
            _snwprintf(root_, ARRAYSIZE(root_), L"%ls\\App", vendor_);
        }
        _snwprintf(victims_, ARRAYSIZE(victims_), L"C:\\ztest\\race-victims-o%lu-%d", GetCurrentProcessId(), number_);
        CreateDirectoryW(L"C:\\ztest", nullptr);
        if (!zt::make_dir(vendor_) || !zt::make_dir(root_) || !zt::make_dir(victims_)) return false;
        plan->add(L'D', root_);
        for (const wchar_t* entry : TREE) {
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            if (!zt::join(path, root_, entry)) return false;
            const size_t n = wcslen(path);
            if (path[n - 1] == L'\\') {
                path[n - 1] = 0;
                if (!zt::make_dir(path)) return false;
                plan->add(L'D', path);
                continue;
            }
            if (!make_aged_file(path, 100 + random_->next(9000))) return false;
            if (!is_kept_name(entry)) plan->add(L'F', path);
        }
        // Victims carry the names, sizes and ages of the tree's files.
        plan->add(L'V', victims_);
        static constexpr const wchar_t* victim_names[] = {L"r0.dat", L"r1.dat", L"s0f0.dat", L"s1f0.dat",
                                                          L"n0f0.dat", L"m1f0.dat", L"keep.txt"};
        for (const wchar_t* name : victim_names) {
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            if (!zt::join(path, victims_, name) || !make_aged_file(path, 4096)) return false;
        }
        // Folders of victims that may be moved in under a directory's name.
        static constexpr const wchar_t* victim_folders[][3] = {
            {L"n0", L"n0f0.dat", L"n0f1.dat"},
            {L"s1", L"s1f0.dat", L"s1f2.dat"},
        };
        for (const auto& folder : victim_folders) {
            wchar_t directory[zt::FIXTURE_PATH_CHARS];
            if (!zt::join(directory, victims_, folder[0]) || !zt::make_dir(directory)) return false;
            for (int i = 1; i < 3; ++i) {
                wchar_t path[zt::FIXTURE_PATH_CHARS];
                if (!zt::join(path, directory, folder[i]) || !make_aged_file(path, 4096)) return false;
            }
            plan->add(L'U', directory);
        }
        for (int i = 0; i < 6; ++i) {
            wchar_t name[32];
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            _snwprintf(name, ARRAYSIZE(name), L"spare%d.dat", i);
            if (!zt::join(path, victims_, name) || !make_aged_file(path, 4096)) return false;
            plan->add(L'W', path);
        }
        return true;
    }

    [[nodiscard]] bool snapshot(zt::ObjectSnapshot* s) const { return s->add_tree(vendor_) && s->add_tree(victims_); }
    [[nodiscard]] const wchar_t* root() const { return root_; }
    [[nodiscard]] const wchar_t* vendor() const { return vendor_; }
    [[nodiscard]] const wchar_t* product() const { return product_; }
    [[nodiscard]] const wchar_t* publisher() const { return publisher_; }

private:
    int number_;
    bool through_worker_;
    zt::Random* random_;
    wchar_t vendor_[zt::FIXTURE_PATH_CHARS]{};
    wchar_t root_[zt::FIXTURE_PATH_CHARS]{};
    wchar_t victims_[zt::FIXTURE_PATH_CHARS]{};
    wchar_t publisher_[128]{};
    wchar_t product_[128]{};
};

// The leftover worker's completion, as the tools page would receive it.
int g_leftover_messages;
LRESULT CALLBACK page_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_LEFTOVERS_DONE) {
        ++g_leftover_messages;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_page_window() { return zt::message_window(L"ZtRaceOwnedPage", page_window_proc); }

// Runs one leftover job on its own worker thread and waits for its completion message.
bool run_leftover_job(int kind) {
    g_leftover_messages = 0;
    HANDLE thread = CreateThread(nullptr, 0, leftover_worker, reinterpret_cast<void*>(static_cast<INT_PTR>(kind)), 0,
                                 nullptr);
    if (!thread) return false;
    const ULONGLONG deadline = GetTickCount64() + 300000;
    bool ended = false;
    while (!ended && GetTickCount64() < deadline) {
        ended = MsgWaitForMultipleObjects(1, &thread, FALSE, 1000, QS_ALLINPUT) == WAIT_OBJECT_0;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    CloseHandle(thread);
    return ended && g_leftover_messages == 1;
}

constexpr uint64_t NOT_STARTED = 0xFEEDull;

}  // namespace

ZT_TEST(race_leftover_removal_takes_nothing_outside_the_reidentified_tree) {
    HWND page = make_page_window();
    ZT_REQUIRE(page != nullptr);
    set_stop_flag(&g_operation.stop_requested);
    g_operation.stop_requested = 0;
    zt::RaceFigures figures{};
    int roots_refused = 0;
    uint32_t directories_counted_but_kept = 0;
    const int rounds = static_cast<int>(zt::scaled(6, 200));
    for (int round = 0; round < rounds && !zt::current_failed(); ++round) {
        const unsigned long long seed = 0x0A1ED000ull + static_cast<unsigned long long>(round) * 104729;
        zt::Random random(seed);
        const bool through_worker = round % 2 == 1;
        // Rounds 0, 1 mod 4 see directories as NTFS keeps them; the others as Wine reports them.
        zt::StableDirectoryTimes stable(round % 4 < 2);
        OwnedRound fixture(round, through_worker, &random);
        zt::MutatorPlan plan;
        ZT_REQUIRE(fixture.build(&plan));
        static constexpr unsigned pauses[] = {0, 2, 5};
        plan.add_number(L'P', pauses[round % 3]);

        // The preview.
        OwnedTree* tree = nullptr;
        uint64_t files = 0, bytes = 0;
        uint32_t directories = 0, skipped = 0;
        if (through_worker) {
            g_uninstall = {};
            g_uninstall.target.hive = HKEY_CURRENT_USER;
            g_uninstall.target.view = KEY_WOW64_64KEY;
            _snwprintf(g_uninstall.target.key_name, ARRAYSIZE(g_uninstall.target.key_name), L"ZtRaceGone-%lu-%d",
                       GetCurrentProcessId(), round);
            wcscpy(g_uninstall.target.display_name, fixture.product());
            wcscpy(g_uninstall.target.publisher, fixture.publisher());
            g_uninstall.job_page = page;
            g_uninstall.job_drive = fixture.root()[0];
            ZT_REQUIRE(run_leftover_job(TOOL_JOB_TRACE_LEFTOVERS));
            const LeftoverResults& results = g_uninstall.leftovers;
            ZT_REQUIRE_EQ(results.root_count, 1u);
            if (!ZT_CHECK_EQ(static_cast<const wchar_t*>(results.roots[0].path), fixture.root()) || !ZT_CHECK(results.roots[0].tree != nullptr)) break;
            ZT_CHECK_EQ(results.roots[0].excluded, 0u);
            tree = results.roots[0].tree;
            files = results.files;
        } else {
            tree = scan_owned_tree(fixture.root(), fixture.root()[0], &files, &bytes, &directories, &skipped);
            ZT_REQUIRE(tree != nullptr);
        }
        ZT_CHECK_EQ(files, planned_files());

        zt::ObjectSnapshot before;
        ZT_REQUIRE(fixture.snapshot(&before));
        zt::MarkRecorder marks;
        zt::Mutator mutator;
        if (!ZT_CHECK(mutator.start(plan, seed))) {
            zt::print(L"    round %d, seed %llu\n", round, static_cast<unsigned long long>(seed));
            return;
        }
        // The removal starts at once, soon, or after the mutator had time for a root swap.
        static constexpr unsigned head_starts[] = {0, 15, 60};
        Sleep(random.next(head_starts[random.next(3)] + 1));
        files_processed = NOT_STARTED;
        uint64_t deleted = 0;
        uint32_t removed_directories = 0;
        bool removal_ran = true;
        const unsigned long long removal_start = zt::now_micros();
        if (through_worker) {
            removal_ran = run_leftover_job(TOOL_JOB_REMOVE_LEFTOVERS);
            deleted = g_uninstall.leftovers.files;
            removed_directories = g_uninstall.leftovers.folders;
        } else {
            remove_owned_tree(tree, &deleted, &removed_directories);
        }
        const unsigned long long removal_end = zt::now_micros();
        Sleep(random.next(10));
        zt::MutatorReport report;
        const bool reported = mutator.stop(&report);
        ZT_CHECK(removal_ran);
        ZT_REQUIRE(reported);
        zt::ObjectSnapshot after;
        ZT_CHECK(fixture.snapshot(&after));

        const bool visited = files_processed != NOT_STARTED;
        if (!visited) {
            ++roots_refused;
            ZT_CHECK_EQ(deleted, 0ull);
            ZT_CHECK_EQ(removed_directories, 0u);
        } else {
            ZT_CHECK_EQ(static_cast<uint64_t>(files_processed), tree->set.candidates.count);
            ZT_CHECK_EQ(deleted, tree->set.deleted.count);
        }
        ZT_CHECK(zt::path_exists(fixture.vendor()));
        const int failed_before = zt::current_failed();
        zt::check_race_round(tree->set, tree, before, after, report, marks, visited ? tree->set.candidates.count : 0,
                             &figures);
        figures.directories_removed += removed_directories;
        figures.mutations_during += report.done_between(removal_start, removal_end);
        // Wine lets a file be made in a directory whose deletion is pending, and then keeps the
        // directory; Windows refuses the file. Counted, not asserted.
        uint32_t gone_directories = 0;
        for (int i = 0; i < before.size(); ++i)
            if (before.at(i).directory && !after.find_directory(before.at(i).key)) ++gone_directories;
        if (gone_directories < removed_directories) directories_counted_but_kept += removed_directories - gone_directories;
        ZT_CHECK(gone_directories <= removed_directories);
        if (zt::current_failed() && !failed_before)
            zt::print(L"  round %d (seed %llu, %ls) broke an invariant\n", round, seed,
                      through_worker ? L"leftover worker" : L"owned tree");
        if (through_worker) clear_leftovers();
        else free_owned_tree(tree);
    }
    g_uninstall = {};
    set_stop_flag(nullptr);
    DestroyWindow(page);
    figures.print_totals(L"leftover removal");
    zt::print(L"  roots refused as a whole (moved or replaced before the removal): %d; directories counted removed "
              L"that a file made meanwhile kept: %u\n",
              roots_refused, directories_counted_but_kept);
}
