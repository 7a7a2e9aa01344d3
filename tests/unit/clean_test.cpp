// Verified deletion after a real scan of realistic fixtures: exactly the candidates go; files
// changed after the scan stay; failures are sampled with their stage; the caches of running
// browsers wait; a file made again at once counts as replaced; a stop leaves the file unmarked.
#include "zt.h"
#include "fixture.h"
#include "import_swap.h"
#include "profile_fixture.h"

#include <atomic>
#include <cwchar>

#include "engine/engine.h"
#include "fs/fs.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

namespace {

using zt::DAY;

// The body of OP_CLEAN, started as the window starts it: no stop request, progress from 0.
void run_clean() {
    // Both resets matter: a stop request left set by an earlier test would end this clean at once,
    // and check_outcomes_add_up compares files_processed with the number of files visited, so the
    // counter must start from zero.
    g_operation.stop_requested = 0;
    files_processed = 0;
    run_clean_body();
}

// Owns a handle held by a second process and releases it when the test's scope ends, so an early
// exit from a failed requirement still lets that process go.
struct HeldByOtherProcess {
    zt::HeldObject held{};
    ~HeldByOtherProcess() { zt::release(&held); }
};

// Every visited file lands in exactly one outcome, and the deleted ones are those proved gone.
void check_outcomes_add_up(const ScanSet& set, uint64_t visited) {
    // Each file visited by the clean must be counted in exactly one of these six outcomes. The
    // unverified and remained totals are not part of this sum; the tests check them on their own.
    ZT_CHECK_EQ(set.deferred.count + set.changed_count + set.failed_count + set.vanished.count + set.verified_absent.count +
                    set.replaced.count,
                visited);
    // A replaced file counts as deleted even though a file with its name exists again, so deleted
    // equals verified_absent plus replaced, in both count and bytes.
    ZT_CHECK_EQ(set.deleted.count, set.verified_absent.count + set.replaced.count);
    ZT_CHECK_EQ(set.deleted.bytes, set.verified_absent.bytes + set.replaced.bytes);
    // The progress counter must have advanced once per visited file, whatever the outcome.
    ZT_CHECK_EQ(static_cast<uint64_t>(files_processed), visited);
    uint64_t marked = 0;
    uint64_t marked_bytes = 0;
    // Walks every candidate directory and each of its files. The per-file deleted marks must agree
    // with the set's deleted totals, so no file is marked without being counted, and none is
    // counted without being marked.
    for (const CandidateDirectory* d = set.first_directory; d; d = d->next) {
        for (const CandidateFile* f = d->first_file; f; f = f->next) {
            marked += f->deleted;
            if (f->deleted) marked_bytes += f->size;
        }
    }
    ZT_CHECK_EQ(marked, set.deleted.count);
    ZT_CHECK_EQ(marked_bytes, set.deleted.bytes);
}

// Linear search of the error samples by path, compared with names_equal. It returns null when the
// path has no sample, and callers read that as code 0.
const ErrorSample* find_sample(const ScanSet& set, const wchar_t* path) {
    for (uint32_t i = 0; i < set.sample_count; ++i)
        if (names_equal(set.samples[i].path, path)) return &set.samples[i];
    return nullptr;
}

}  // namespace

ZT_TEST(clean_deletes_exactly_the_candidates_and_nothing_else) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFixture fixture;
    ZT_REQUIRE(fixture.ok());
    // The second argument is the drive letter, taken as the first character of the local profile
    // folder's path.
    zt::run_scan(0x3F, fixture.folders().path[zt::BASE_LOCAL][0]);
    ScanSet& set = g_operation.scan_set;
    const uint64_t found = static_cast<uint64_t>(fixture.count_expected(zt::EXPECT_FOUND));
    ZT_REQUIRE_EQ(set.candidates.count, found);
    // The scan's candidate totals and too-new count are copied before the clean, so the end of the
    // test can prove the clean left them alone.
    const CountAndBytes scanned = set.candidates;
    const int32_t too_new = set.too_new_count;

    // Whole-tree snapshots taken before and after the clean. Every path that disappeared must be a
    // planned EXPECT_FOUND file, and no path may appear.
    zt::PathSet before;
    zt::PathSet after;
    ZT_REQUIRE(fixture.tree().snapshot(&before));
    run_clean();
    ZT_REQUIRE(fixture.tree().snapshot(&after));

    // Gone: the candidates, all of them and nothing else. Nothing new appeared.
    for (int i = 0; i < before.size(); ++i) {
        // Paths the fixture did not plan come back null, so they count as non-candidates and must
        // survive.
        const zt::PlannedFile* planned = fixture.find(before.at(i));
        const bool candidate = planned && planned->expect == zt::EXPECT_FOUND;
        if (!ZT_CHECK_EQ(after.contains(before.at(i)), !candidate)) zt::print(L"  %ls\n", before.at(i));
    }
    for (int i = 0; i < after.size(); ++i)
        if (!ZT_CHECK(before.contains(after.at(i)))) zt::print(L"  appeared: %ls\n", after.at(i));
    // Together with the containment checks, this pins the exact number removed. For example, 120
    // files before and 40 found must leave exactly 80.
    ZT_CHECK_EQ(static_cast<uint64_t>(after.size()), before.size() - found);
    // The clean removes files only; every folder that held a planned file must still exist.
    for (int i = 0; i < fixture.count(); ++i) ZT_CHECK(zt::path_exists(fixture.file(i).directory));

    ZT_CHECK_EQ(set.verified_absent.count, found);
    ZT_CHECK_EQ(set.verified_absent.bytes, scanned.bytes);
    ZT_CHECK_EQ(set.deleted.count, found);
    ZT_CHECK_EQ(set.deleted.bytes, scanned.bytes);
    ZT_CHECK_EQ(set.deferred.count, 0ull);
    ZT_CHECK_EQ(set.changed_count, 0ull);
    ZT_CHECK_EQ(set.failed_count, 0ull);
    ZT_CHECK_EQ(set.replaced.count, 0ull);
    ZT_CHECK_EQ(set.unverified.count, 0ull);
    ZT_CHECK_EQ(set.remained.count, 0ull);
    ZT_CHECK_EQ(set.deferred_browser_mask, 0);
    // The samples are printed only when the count is wrong, to show which paths failed.
    if (!ZT_CHECK_EQ(set.sample_count, 0u)) zt::print_samples(set);
    check_outcomes_add_up(set, found);
    // The scan's own numbers stay as the scan left them.
    ZT_CHECK_EQ(set.candidates.count, scanned.count);
    ZT_CHECK_EQ(set.candidates.bytes, scanned.bytes);
    ZT_CHECK_EQ(set.too_new_count, too_new);
}

namespace {

// Change is what the test does to a file between the scan and the clean. Outcome is the verdict
// the clean must reach for it.
enum Change { UNCHANGED, GROWN, WRITE_TIME_MOVED, RECREATED, MADE_READ_ONLY, HELD_OPEN, REMOVED };
enum Outcome { DELETED, CHANGED, FAILED, VANISHED };

// Wine reports a folder's last write time as its creation time, so adding or removing an entry
// makes it another folder to the identity test. Putting its times back keeps the test about the
// checks of each file, as on Windows, where a folder's creation time stays.
bool put_folder_times_back(const wchar_t* path, const FileIdentity& scanned) {
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory handle at all. Only write-attribute
    // access is asked for, with full sharing, and the null last-access time leaves that time as it
    // is.
    HANDLE folder = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    const bool ok = SetFileTime(folder, &scanned.creation_time, nullptr, &scanned.last_write_time) != 0;
    CloseHandle(folder);
    return ok;
}

// FILE_APPEND_DATA makes the one-byte write land at the end. The scanned write time is then set
// back, so only the size differs. For example, data_0 is made with 101 bytes, grows to 102 with
// the same write time, and must still be seen as changed.
bool grow_keeping_write_time(const wchar_t* path, const FileIdentity& scanned) {
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, "+", 1, &written, nullptr) && written == 1;
    ok = ok && SetFileTime(file, nullptr, nullptr, &scanned.last_write_time);
    CloseHandle(file);
    return ok;
}

}  // namespace

ZT_TEST(clean_leaves_what_changed_after_the_scan_and_samples_what_failed) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    zt::FixtureTree tree;
    wchar_t profile[zt::FIXTURE_PATH_CHARS];
    wchar_t cache[zt::FIXTURE_PATH_CHARS];
    wchar_t gpu[zt::FIXTURE_PATH_CHARS];
    wchar_t gpu_moved[zt::FIXTURE_PATH_CHARS];
    wchar_t js[zt::FIXTURE_PATH_CHARS];
    wchar_t wasm[zt::FIXTURE_PATH_CHARS];
    wchar_t wasm_moved[zt::FIXTURE_PATH_CHARS];
    // Every fixture path lives under the roaming "Code" folder, which the app-caches category
    // scans.
    ZT_REQUIRE(zt::join(profile, folders.path[zt::BASE_ROAMING], L"Code"));
    ZT_REQUIRE(zt::join(cache, profile, L"Cache\\Cache_Data") && zt::join(gpu, profile, L"GPUCache"));
    ZT_REQUIRE(zt::join(gpu_moved, profile, L"GPUCache-moved") && zt::join(js, profile, L"Code Cache\\js"));
    ZT_REQUIRE(zt::join(wasm, profile, L"Code Cache\\wasm") && zt::join(wasm_moved, profile, L"Code Cache\\wasm-moved"));

    struct FileCase { const wchar_t* name; Change change; Outcome outcome; DWORD sample; };
    static constexpr FileCase file_cases[] = {
        {L"index",    UNCHANGED,        DELETED, 0},
        {L"data_0",   GROWN,            CHANGED, 0},   // one byte more, the write time put back
        {L"data_1",   WRITE_TIME_MOVED, CHANGED, 0},   // same size, another write time
        {L"data_2",   RECREATED,        CHANGED, 0},   // removed and made again under its name
        {L"data_3",   MADE_READ_ONLY,   FAILED,  ERROR_ACCESS_DENIED},
        {L"f_00000a", HELD_OPEN,        FAILED,  ERROR_SHARING_VIOLATION},
        {L"f_00000b", REMOVED,          VANISHED, 0},   // gone by itself: neither deleted nor failed
    };
    // File i is made with 100 + i bytes, so no two of the seven files share a size.
    wchar_t paths[ARRAYSIZE(file_cases)][zt::FIXTURE_PATH_CHARS];
    for (size_t i = 0; i < ARRAYSIZE(file_cases); ++i)
        ZT_REQUIRE(zt::join(paths[i], cache, file_cases[i].name) && tree.make_file(paths[i], 100 + i));
    // Whole folders: one replaced by another of the same name and content, one held by another
    // program without sharing, one replaced by a file (its chain is refused with access denied),
    // and one removed with its files by someone else.
    wchar_t gone[zt::FIXTURE_PATH_CHARS];
    // A folder under another editor's profile, which is removed entirely before the clean.
    ZT_REQUIRE(zt::join(gone, folders.path[zt::BASE_ROAMING], L"Cursor\\GPUCache"));
    struct FolderCase { const wchar_t* path; const wchar_t* names[2]; };
    const FolderCase folder_cases[] = {
        {gpu,  {L"index", L"data_0"}},
        {js,   {L"index", L"0011223344556677_0"}},
        {wasm, {L"index", L"data_1"}},
        {gone, {L"index", L"data_2"}},
    };
    for (const FolderCase& folder : folder_cases) {
        for (const wchar_t* name : folder.names) {
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            ZT_REQUIRE(zt::join(path, folder.path, name) && tree.make_file(path, 50));
        }
    }

    // Only the app-caches category is scanned, so the candidates are exactly the files planted
    // here.
    zt::run_scan(1u << CATEGORY_APP_CACHES, folders.path[zt::BASE_LOCAL][0]);
    ScanSet& set = g_operation.scan_set;
    // Seven single files plus two files in each of four folders: 7 + 2 * 4 = 15 candidates.
    const uint64_t visited = ARRAYSIZE(file_cases) + 2 * ARRAYSIZE(folder_cases);
    ZT_REQUIRE_EQ(set.candidates.count, visited);

    HeldByOtherProcess held_file;
    HeldByOtherProcess held_folder;
    for (size_t i = 0; i < ARRAYSIZE(file_cases); ++i) {
        const CandidateFile* scanned = zt::find_candidate(set, paths[i]);
        ZT_REQUIRE(scanned != nullptr);
        // The hour-ago time is used only by the WRITE_TIME_MOVED case, which moves the write time
        // while the size stays the same.
        const FILETIME hour_ago = zt::time_ago(3600);
        DWORD error = 0;
        switch (file_cases[i].change) {
        case UNCHANGED:
            break;
        case GROWN:
            ZT_REQUIRE(grow_keeping_write_time(paths[i], scanned->identity));
            break;
        case WRITE_TIME_MOVED:
            ZT_REQUIRE(zt::set_times(paths[i], nullptr, &hour_ago));
            break;
        case RECREATED: {
            // The file is made again under the same name with the same 100 + i bytes, so only its
            // identity can tell it apart. The printout of whether the file index and creation time
            // match is diagnostic only; no check depends on it.
            ZT_REQUIRE(DeleteFileW(paths[i]) && zt::make_file(paths[i], 100 + i));
            HANDLE file = CreateFileW(paths[i], FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            BY_HANDLE_FILE_INFORMATION info{};
            if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info))
                zt::print(L"  recreated file: same file index %d, same creation time %d\n",
                          info.nFileIndexLow == scanned->identity.index_low &&
                              info.nFileIndexHigh == scanned->identity.index_high,
                          CompareFileTime(&info.ftCreationTime, &scanned->identity.creation_time) == 0);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            break;
        }
        case MADE_READ_ONLY:
            ZT_REQUIRE(zt::set_attributes(paths[i], FILE_ATTRIBUTE_READONLY));
            break;
        case HELD_OPEN:
            // A second process holds the file open. The clean's open for deletion must then fail
            // with a sharing violation, and the requirement below insists that the holder exists
            // even when hold_open reports an error.
            if (!zt::hold_open(&held_file.held, paths[i], FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &error))
                zt::print(L"  hold_open failed: %lu\n", error);
            ZT_REQUIRE(held_file.held.process != nullptr);
            break;
        case REMOVED:
            ZT_REQUIRE(DeleteFileW(paths[i]));
            break;
        }
    }
    // The third argument returns the directory record of Cache_Data. The REMOVED and RECREATED
    // cases changed that folder's entries, so its scanned times are put back.
    const CandidateDirectory* cache_record = nullptr;
    ZT_REQUIRE(zt::find_candidate(set, paths[0], &cache_record) && cache_record);
    ZT_REQUIRE(put_folder_times_back(cache, cache_record->identity));
    // GPUCache is moved aside and a new folder with the same two names is made in its place. Its
    // files must count as changed, and the moved originals must stay; adopt lets the tree also
    // remove the moved folder.
    ZT_REQUIRE(MoveFileW(gpu, gpu_moved));
    tree.adopt(gpu_moved, true);
    for (const wchar_t* name : folder_cases[0].names) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(path, gpu, name) && tree.make_file(path, 50));
    }
    DWORD error = 0;
    // Holding the js folder with no sharing makes the clean's open of its parent chain fail with a
    // sharing violation, so both of its files fail.
    if (!zt::hold_open(&held_folder.held, js, 0, &error)) zt::print(L"  hold_open failed: %lu\n", error);
    ZT_REQUIRE(held_folder.held.process != nullptr);
    // The wasm folder is moved away and a file takes its name, so the path to its files runs
    // through a file. The clean must refuse that chain, and the original files survive under
    // wasm-moved.
    ZT_REQUIRE(MoveFileW(wasm, wasm_moved));
    tree.adopt(wasm_moved, true);
    ZT_REQUIRE(tree.make_file(wasm, 50));
    // Another party deletes both files of the gone folder and then the folder itself; both files
    // must count as vanished.
    for (const wchar_t* name : folder_cases[3].names) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(path, gone, name) && DeleteFileW(path));
    }
    ZT_REQUIRE(RemoveDirectoryW(gone));

    run_clean();
    // The holders are released right after the clean, so the existence checks and the fixture's
    // removal no longer meet their handles.
    zt::release(&held_file.held);
    zt::release(&held_folder.held);

    for (size_t i = 0; i < ARRAYSIZE(file_cases); ++i) {
        const FileCase& c = file_cases[i];
        // A file stays unless it was deleted. The removed file is also absent, because it was
        // already gone before the clean.
        const bool stays = c.outcome != DELETED && c.change != REMOVED;
        if (!ZT_CHECK_EQ(zt::path_exists(paths[i]), stays)) zt::print(L"  %ls\n", c.name);
        const ErrorSample* sample = find_sample(set, paths[i]);
        // A case with sample 0 must have no sample at all; otherwise the code must match exactly.
        if (!ZT_CHECK_EQ(sample ? sample->code : 0u, static_cast<uint32_t>(c.sample))) zt::print(L"  %ls\n", c.name);
        if (sample) ZT_CHECK_EQ(sample->stage, L"open for deletion");
        ZT_CHECK_EQ(zt::find_candidate(set, paths[i])->deleted, c.outcome == DELETED ? 1 : 0);
    }
    // Nothing in the three folders was deleted; only the refused chains are sampled, once each.
    struct FolderOutcome { const wchar_t* path; uint32_t sample; };
    // The replaced folder counts as changed and the removed one as vanished, so neither is
    // sampled. The two refused chains are sampled once each, for four samples in all with the two
    // file failures.
    const FolderOutcome folder_outcomes[] = {
        {gpu, 0},
        {js, ERROR_SHARING_VIOLATION},
        {wasm, ERROR_ACCESS_DENIED},
        {gone, 0},
    };
    for (const FolderCase& folder : folder_cases) {
        if (folder.path == gone) continue;
        for (const wchar_t* name : folder.names) {
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            // The wasm files now live under wasm-moved. For GPUCache, both the new files and the
            // moved originals must exist.
            const wchar_t* directory = folder.path == wasm ? wasm_moved : folder.path;
            if (!ZT_CHECK(zt::join(path, directory, name) && zt::path_exists(path))) zt::print(L"  %ls\n", path);
            if (folder.path == gpu) ZT_CHECK(zt::join(path, gpu_moved, name) && zt::path_exists(path));
        }
    }
    for (const FolderOutcome& outcome : folder_outcomes) {
        const ErrorSample* sample = find_sample(set, outcome.path);
        if (!ZT_CHECK_EQ(sample ? sample->code : 0u, outcome.sample)) zt::print(L"  %ls\n", outcome.path);
        if (sample) ZT_CHECK_EQ(sample->stage, L"open parent directories");
    }
    // The file that took the wasm folder's name was no candidate and must still be there.
    ZT_CHECK(zt::path_exists(wasm));

    const CandidateFile* index = zt::find_candidate(set, paths[0]);
    ZT_CHECK_EQ(set.verified_absent.count, 1ull);
    ZT_CHECK_EQ(set.verified_absent.bytes, index->size);
    ZT_CHECK_EQ(set.changed_count, 5ull);       // three files and the two of the replaced folder
    ZT_CHECK_EQ(set.failed_count, 6ull);        // two files and the two of each refused folder
    ZT_CHECK_EQ(set.vanished.count, 3ull);      // the removed file and the two of the removed folder
    // Vanished bytes are f_00000b's scanned size plus the sizes of the gone folder's files. The
    // inner loop's condition skips every other directory at its first file.
    uint64_t vanished_bytes = zt::find_candidate(set, paths[6])->size;
    for (const CandidateDirectory* d = set.first_directory; d; d = d->next)
        for (const CandidateFile* f = d->first_file; f && names_equal(d->path, gone); f = f->next) vanished_bytes += f->size;
    ZT_CHECK_EQ(set.vanished.bytes, vanished_bytes);
    ZT_CHECK_EQ(set.replaced.count, 0ull);
    ZT_CHECK_EQ(set.unverified.count, 0ull);
    ZT_CHECK_EQ(set.remained.count, 0ull);
    ZT_CHECK_EQ(set.deferred.count, 0ull);
    // Two file failures and two refused folder chains make four samples.
    if (!ZT_CHECK_EQ(set.sample_count, 4u)) zt::print_samples(set);
    check_outcomes_add_up(set, visited);
}

ZT_TEST(clean_defers_every_cache_of_a_running_browser) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFixture fixture;
    ZT_REQUIRE(fixture.ok());
    zt::BrowserStandIns browsers;
    ZT_REQUIRE(browsers.start(L"chrome.exe") && browsers.start(L"opera.exe"));
    const wchar_t drive = fixture.folders().path[zt::BASE_LOCAL][0];
    zt::run_scan(1u << CATEGORY_BROWSER_CACHE, drive);
    ScanSet& set = g_operation.scan_set;
    // Two running browser processes are found.
    ZT_CHECK_EQ(set.running_browser_roots, 2);
    const uint64_t found = static_cast<uint64_t>(fixture.count_expected(zt::EXPECT_FOUND, CATEGORY_BROWSER_CACHE));
    ZT_REQUIRE_EQ(set.candidates.count, found);

    // Chrome is slot 0; Opera and Opera GX (slots 4 and 5) share one process.
    const auto waits = [](uint32_t slot) { return slot == 0 || slot == 4 || slot == 5; };
    uint64_t waiting = 0;
    uint64_t waiting_bytes = 0;
    for (int i = 0; i < fixture.count(); ++i) {
        const zt::PlannedFile& planned = fixture.file(i);
        if (planned.expect != zt::EXPECT_FOUND || planned.category != CATEGORY_BROWSER_CACHE || !waits(planned.slot))
            continue;
        ++waiting;
        // The waiting total uses the planned allocation size, the same measure the set's byte
        // totals are compared with.
        waiting_bytes += planned.allocation;
    }
    // Some files must wait and some must go, or the test could not tell deferral from a clean that
    // deletes nothing or everything.
    ZT_REQUIRE(waiting > 0 && waiting < found);

    run_clean();
    for (int i = 0; i < fixture.count(); ++i) {
        const zt::PlannedFile& planned = fixture.file(i);
        if (planned.expect != zt::EXPECT_FOUND || planned.category != CATEGORY_BROWSER_CACHE) continue;
        if (!ZT_CHECK_EQ(zt::path_exists(planned.path), waits(planned.slot))) zt::print(L"  %ls\n", planned.path);
        ZT_CHECK_EQ(zt::find_candidate(set, planned.path)->deleted, waits(planned.slot) ? 0 : 1);
    }
    ZT_CHECK_EQ(set.deferred.count, waiting);
    ZT_CHECK_EQ(set.deferred.bytes, waiting_bytes);
    // 0x31 sets bits 0, 4 and 5, one for each waiting slot.
    ZT_CHECK_EQ(set.deferred_browser_mask, 0x31);
    ZT_CHECK_EQ(set.verified_absent.count, found - waiting);
    ZT_CHECK_EQ(set.changed_count + set.failed_count, 0ull);
    if (!ZT_CHECK_EQ(set.sample_count, 0u)) zt::print_samples(set);
    check_outcomes_add_up(set, found);

    // Once the browsers have ended, the next scan and clean take their caches too.
    browsers.end_all();
    // The earlier clean deleted every file that did not wait, so the new scan must find exactly
    // the deferred ones.
    zt::run_scan(1u << CATEGORY_BROWSER_CACHE, drive);
    ZT_CHECK_EQ(set.running_browser_roots, 0);
    ZT_REQUIRE_EQ(set.candidates.count, waiting);
    run_clean();
    ZT_CHECK_EQ(set.verified_absent.count, waiting);
    ZT_CHECK_EQ(set.deferred.count, 0ull);
    ZT_CHECK_EQ(set.deferred_browser_mask, 0);
    check_outcomes_add_up(set, waiting);
}

namespace {

using SnapshotFunction = HANDLE(WINAPI*)(DWORD, DWORD);
using CloseFunction = BOOL(WINAPI*)(HANDLE);
using QueryFunction = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

// State shared between the import hooks and the tests that install them. g_recreate_result starts
// at ~0u so a helper that never ran cannot pass as success.
std::atomic<int> g_snapshots;
CloseFunction g_real_close;
QueryFunction g_real_query;
std::atomic<bool> g_watching;
FileIdentity g_watched;
wchar_t g_recreate_arguments[3 * zt::FIXTURE_PATH_CHARS];
DWORD g_recreate_result = ~0u;

// The process list cannot be read.
HANDLE WINAPI refuse_snapshot(DWORD, DWORD) {
    // Counts each read of the process list and fails it with access denied. The clean must then
    // treat every browser as possibly running.
    g_snapshots += 1;
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

// A program that makes its file again the moment it is deleted: right after the close of the
// watched file's delete handle, a second process moves a fresh file to the same name.
BOOL WINAPI close_then_recreate(HANDLE handle) {
    // The identity is read through the handle before the real close, while the handle is still
    // valid, by comparing volume serial and file index with the watched file.
    bool watched = false;
    if (g_watching) {
        BY_HANDLE_FILE_INFORMATION info;
        watched = GetFileInformationByHandle(handle, &info) && info.dwVolumeSerialNumber == g_watched.volume_serial &&
                  info.nFileIndexHigh == g_watched.index_high && info.nFileIndexLow == g_watched.index_low;
    }
    const BOOL closed = g_real_close(handle);
    // The error from the real close is kept and restored after the helper runs, so the caller sees
    // what the close itself left.
    const DWORD error = GetLastError();
    if (watched) {
        // Watching stops before the helper runs, so only the first close of the watched file
        // triggers the re-creation, and any later close, including those made while the helper
        // runs, passes straight through.
        g_watching = false;
        g_recreate_result = zt::run_helper(L"fs_attempt", g_recreate_arguments);
    }
    SetLastError(error);
    return closed;
}

// The window asks to stop just after the first file passed its last check.
BOOL WINAPI query_then_request_stop(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size) {
    // The real query runs first, so its result is untouched. Each FileStandardInfo query then
    // raises the stop request that the window would send.
    const BOOL ok = g_real_query(handle, kind, buffer, size);
    if (kind == FileStandardInfo) g_operation.stop_requested = 1;
    return ok;
}

}  // namespace

// These import table pointers are what ImportSwap replaces, so calls made through these imports by
// code in this image reach the hooks while a swap is in force.
extern "C" HANDLE(WINAPI* __imp_CreateToolhelp32Snapshot)(DWORD, DWORD);
extern "C" BOOL(WINAPI* __imp_CloseHandle)(HANDLE);
extern "C" BOOL(WINAPI* __imp_GetFileInformationByHandleEx)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

ZT_TEST(clean_defers_every_browser_cache_when_the_process_list_cannot_be_read) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    zt::FixtureTree tree;
    struct Planted { zt::Base base; const wchar_t* relative; bool waits; };
    // Three browser cache files that must wait, and one app cache file that must go, because no
    // browser owns it.
    static constexpr Planted planted[] = {
        {zt::BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\index", true},
        {zt::BASE_LOCAL,   L"Google\\Chrome\\User Data\\Default\\GPUCache\\data_0", true},
        {zt::BASE_LOCAL,   L"Mozilla\\Firefox\\Profiles\\a.default\\cache2\\entries\\0123456789abcdef0123456789abcdef01234567", true},
        {zt::BASE_ROAMING, L"Code\\GPUCache\\index", false},
    };
    wchar_t paths[ARRAYSIZE(planted)][zt::FIXTURE_PATH_CHARS];
    for (size_t i = 0; i < ARRAYSIZE(planted); ++i)
        ZT_REQUIRE(zt::join(paths[i], folders.path[planted[i].base], planted[i].relative) && tree.make_file(paths[i], 100));
    zt::run_scan((1u << CATEGORY_BROWSER_CACHE) | (1u << CATEGORY_APP_CACHES), folders.path[zt::BASE_LOCAL][0]);
    ScanSet& set = g_operation.scan_set;
    ZT_REQUIRE_EQ(set.candidates.count, static_cast<uint64_t>(ARRAYSIZE(planted)));

    g_snapshots = 0;
    {
        // The swap lasts only for the clean, so the checks that follow use the real snapshot
        // function.
        zt::ImportSwap<SnapshotFunction> patch(&__imp_CreateToolhelp32Snapshot, refuse_snapshot);
        run_clean();
    }
    for (size_t i = 0; i < ARRAYSIZE(planted); ++i)
        if (!ZT_CHECK_EQ(zt::path_exists(paths[i]), planted[i].waits)) zt::print(L"  %ls\n", paths[i]);
    ZT_CHECK_EQ(set.deferred.count, 3ull);
    // 0x41 sets bits 0 and 6.
    ZT_CHECK_EQ(set.deferred_browser_mask, 0x41);   // Chrome and Firefox
    ZT_CHECK_EQ(set.verified_absent.count, 1ull);
    // Read once for Chrome's two folders in a row, once for Firefox's, never for the editor's.
    ZT_CHECK_EQ(g_snapshots.load(), 2);
    check_outcomes_add_up(set, ARRAYSIZE(planted));
}

ZT_TEST(clean_counts_a_file_made_again_at_once_as_replaced) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    zt::FixtureTree tree;
    wchar_t index[zt::FIXTURE_PATH_CHARS];
    wchar_t busy[zt::FIXTURE_PATH_CHARS];
    wchar_t spare[zt::FIXTURE_PATH_CHARS];
    // spare-data lies outside GPUCache, so it is no candidate, and it later becomes the file that
    // takes data_0's name.
    ZT_REQUIRE(zt::join(index, folders.path[zt::BASE_ROAMING], L"Code\\GPUCache\\index"));
    ZT_REQUIRE(zt::join(busy, folders.path[zt::BASE_ROAMING], L"Code\\GPUCache\\data_0"));
    ZT_REQUIRE(zt::join(spare, folders.path[zt::BASE_ROAMING], L"Code\\spare-data"));
    ZT_REQUIRE(tree.make_file(index, 300) && tree.make_file(busy, 5000) && tree.make_file(spare, 10000));
    zt::run_scan(1u << CATEGORY_APP_CACHES, folders.path[zt::BASE_LOCAL][0]);
    ScanSet& set = g_operation.scan_set;
    ZT_REQUIRE_EQ(set.candidates.count, 2ull);
    const CandidateFile* watched = zt::find_candidate(set, busy);
    ZT_REQUIRE(watched != nullptr);
    // The spare's allocation is taken before the rename, so afterwards it proves the file now at
    // data_0 is the spare.
    const uint64_t spare_allocation = zt::allocation_size(spare);

    // The hook watches data_0 by its scanned identity, and the helper is asked to rename
    // spare-data onto data_0's path.
    g_watched = watched->identity;
    _snwprintf(g_recreate_arguments, ARRAYSIZE(g_recreate_arguments), L"rename \"%ls\" \"%ls\"", spare, busy);
    g_recreate_result = ~0u;
    // The real close is saved before the swap, so the hook can still reach it.
    g_real_close = __imp_CloseHandle;
    {
        zt::ImportSwap<CloseFunction> patch(&__imp_CloseHandle, close_then_recreate);
        // Watching is on only while the clean runs, so closes made during setup cannot trigger the
        // re-creation.
        g_watching = true;
        run_clean();
        g_watching = false;
    }
    ZT_CHECK_EQ(g_recreate_result, 0u);
    ZT_CHECK(zt::path_exists(busy));
    ZT_CHECK(!zt::path_exists(spare));
    ZT_CHECK(!zt::path_exists(index));
    ZT_CHECK_EQ(zt::allocation_size(busy), spare_allocation);
    ZT_CHECK_EQ(set.replaced.count, 1ull);
    // The replaced bytes are the deleted original's scanned size, not the size of the file that
    // took its place.
    ZT_CHECK_EQ(set.replaced.bytes, watched->size);
    ZT_CHECK_EQ(watched->deleted, 1);
    ZT_CHECK_EQ(set.verified_absent.count, 1ull);
    ZT_CHECK_EQ(set.deleted.count, 2ull);
    ZT_CHECK_EQ(set.failed_count, 0ull);
    ZT_CHECK_EQ(set.remained.count, 0ull);
    if (!ZT_CHECK_EQ(set.sample_count, 0u)) zt::print_samples(set);
    check_outcomes_add_up(set, 2);
}

ZT_TEST(clean_stopped_after_the_checks_leaves_the_file_unmarked_and_uncounted) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    zt::FixtureTree tree;
    static constexpr const wchar_t* names[] = {L"index", L"data_0", L"data_1"};
    wchar_t paths[ARRAYSIZE(names)][zt::FIXTURE_PATH_CHARS];
    for (size_t i = 0; i < ARRAYSIZE(names); ++i) {
        wchar_t relative[64];
        _snwprintf(relative, ARRAYSIZE(relative), L"Code\\GPUCache\\%ls", names[i]);
        ZT_REQUIRE(zt::join(paths[i], folders.path[zt::BASE_ROAMING], relative) && tree.make_file(paths[i], 100));
    }
    zt::run_scan(1u << CATEGORY_APP_CACHES, folders.path[zt::BASE_LOCAL][0]);
    ScanSet& set = g_operation.scan_set;
    ZT_REQUIRE_EQ(set.candidates.count, 3ull);

    // The real query is saved before the swap, so the hook can still reach it.
    g_real_query = __imp_GetFileInformationByHandleEx;
    {
        zt::ImportSwap<QueryFunction> patch(&__imp_GetFileInformationByHandleEx, query_then_request_stop);
        run_clean();
    }
    // run_clean clears the stop request only at its start, so the hook's request is still set
    // afterwards.
    ZT_CHECK_EQ(g_operation.stop_requested, 1);
    // The file that passed its checks counts as processed, yet none of the outcome totals below
    // may count it.
    ZT_CHECK_EQ(static_cast<uint64_t>(files_processed), 1ull);
    ZT_CHECK_EQ(set.deleted.count + set.deferred.count + set.changed_count + set.failed_count + set.vanished.count +
                    set.verified_absent.count + set.replaced.count + set.unverified.count + set.remained.count,
                0ull);
    ZT_CHECK_EQ(set.sample_count, 0u);
    // Every file is still there, unmarked, and no handle was left open on any of them.
    for (const wchar_t* path : paths) {
        ZT_CHECK(zt::path_exists(path));
        ZT_CHECK_EQ(zt::find_candidate(set, path)->deleted, 0);
        // An open with DELETE access and no sharing succeeds only if no other handle is open on
        // the file, which shows that the stopped clean closed every handle it had opened.
        HANDLE exclusive = CreateFileW(path, DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (!ZT_CHECK(exclusive != INVALID_HANDLE_VALUE)) zt::print(L"  %ls: %lu\n", path, GetLastError());
        if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
    }
}


namespace {

using ClockFunction = void(WINAPI*)(LPFILETIME);
// The real clock is saved before the swap, so the hook can read the true time.
ClockFunction g_real_clock;

// The clock corrected back three days between the scan and the clean, as a time sync does on a
// machine whose clock ran ahead.
void WINAPI clock_set_back(LPFILETIME now) {
    // Reads the real time and moves it back three days. The FILETIME halves are joined in a
    // ULARGE_INTEGER for 64-bit subtraction, and DAY seconds are scaled by 10,000,000 ticks of 100
    // ns each.
    g_real_clock(now);
    ULARGE_INTEGER value{};
    value.LowPart = now->dwLowDateTime;
    value.HighPart = now->dwHighDateTime;
    value.QuadPart -= 3 * DAY * 10000000ull;
    now->dwLowDateTime = value.LowPart;
    now->dwHighDateTime = value.HighPart;
}

}  // namespace

extern "C" void(WINAPI* __imp_GetSystemTimeAsFileTime)(LPFILETIME);

// The age limit is checked again against the clean's own start: a crash dump that is younger
// than 14 days by then stays, counted as changed, whether its times were set young after the
// scan or the clock went back; one that is still old enough goes.
ZT_TEST(clean_leaves_a_file_that_became_too_new_after_the_scan) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    zt::FixtureTree tree;
    enum Change { NONE, TIMES_SET_YOUNG };
    struct Case { const wchar_t* name; uint64_t age; Change change; bool deleted; };
    // After the clock moves back three days, the 20-day dump is 17 days old and goes, while the
    // 15-day dump is 12 days old and stays. The dump whose times were set to an hour ago also
    // stays, so two are counted as changed.
    static constexpr Case cases[] = {
        {L"editor.exe.4120.dmp", 20 * DAY, NONE,            true},    // still 17 days old for the clean
        {L"editor.exe.5532.dmp", 20 * DAY, TIMES_SET_YOUNG, false},   // written an hour ago
        {L"editor.exe.6008.dmp", 15 * DAY, NONE,            false},   // 12 days old for the clean
    };
    wchar_t paths[ARRAYSIZE(cases)][zt::FIXTURE_PATH_CHARS];
    for (size_t i = 0; i < ARRAYSIZE(cases); ++i) {
        wchar_t relative[64];
        _snwprintf(relative, ARRAYSIZE(relative), L"CrashDumps\\%ls", cases[i].name);
        ZT_REQUIRE(zt::join(paths[i], folders.path[zt::BASE_LOCAL], relative));
        // Each dump is 3000 bytes, with creation and write times both set to the case's age.
        ZT_REQUIRE(tree.make_file(paths[i], 3000, cases[i].age, cases[i].age));
    }
    zt::run_scan(1u << CATEGORY_CRASH_REPORTS, folders.path[zt::BASE_LOCAL][0]);
    ScanSet& set = g_operation.scan_set;
    ZT_REQUIRE_EQ(set.candidates.count, static_cast<uint64_t>(ARRAYSIZE(cases)));

    const FILETIME hour_ago = zt::time_ago(3600);
    for (size_t i = 0; i < ARRAYSIZE(cases); ++i)
        if (cases[i].change == TIMES_SET_YOUNG) ZT_REQUIRE(zt::set_times(paths[i], &hour_ago, &hour_ago));
    g_real_clock = __imp_GetSystemTimeAsFileTime;
    {
        // The clock is set back only for the clean; the scan saw the real time and judged all
        // three dumps old enough.
        zt::ImportSwap<ClockFunction> patch(&__imp_GetSystemTimeAsFileTime, clock_set_back);
        run_clean();
    }
    for (size_t i = 0; i < ARRAYSIZE(cases); ++i) {
        bool ok = ZT_CHECK_EQ(zt::path_exists(paths[i]), !cases[i].deleted);
        ok &= ZT_CHECK_EQ(zt::find_candidate(set, paths[i])->deleted, cases[i].deleted ? 1 : 0);
        if (!ok) zt::print(L"  %ls\n", cases[i].name);
    }
    ZT_CHECK_EQ(set.verified_absent.count, 1ull);
    ZT_CHECK_EQ(set.changed_count, 2ull);
    ZT_CHECK_EQ(set.failed_count, 0ull);
    if (!ZT_CHECK_EQ(set.sample_count, 0u)) zt::print_samples(set);
    check_outcomes_add_up(set, ARRAYSIZE(cases));
}
