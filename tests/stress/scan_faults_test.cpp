// Faults the cleaner must live through without losing its footing, made real by replacing
// this test executable's own imports of the system calls involved (the program's code is
// linked in, so it calls through the same slots): a process list that cannot be read, a
// listing buffer that cannot be allocated, known folders that cannot be resolved.
#include "import_swap.h"
#include "zt.h"
#include "fixture.h"
#include "profile_fixture.h"

#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <cwchar>

#include "browsers/browsers.h"
#include "engine/engine.h"
#include "fs/fs.h"
#include "worker/worker.h"

extern "C" {
// Each declaration names the import slot of a system call as a function-pointer variable; reading
// one gives its current target, and writing it redirects every call made through that slot.
extern HANDLE(WINAPI* __imp_CreateToolhelp32Snapshot)(DWORD, DWORD);
extern BOOL(WINAPI* __imp_Process32FirstW)(HANDLE, LPPROCESSENTRY32W);
extern BOOL(WINAPI* __imp_Process32NextW)(HANDLE, LPPROCESSENTRY32W);
extern LPVOID(WINAPI* __imp_HeapAlloc)(HANDLE, DWORD, SIZE_T);
extern HANDLE(WINAPI* __imp_CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
extern HRESULT(WINAPI* __imp_SHGetKnownFolderPath)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
}

namespace {

using zt::BASE_LOCAL;
using zt::BASE_PROGRAM_DATA;
using zt::BASE_ROAMING;
using zt::BASE_WINDOWS;
using zt::DAY;

// The real functions, taken before any slot is replaced.
const auto g_real_snapshot = __imp_CreateToolhelp32Snapshot;
// These copies are taken during static initialization, before any ImportSwap runs, so a
// replacement can still reach the real call while its slot points elsewhere; reading the slot at
// call time would return the replacement itself and recurse.
const auto g_real_first = __imp_Process32FirstW;
const auto g_real_next = __imp_Process32NextW;
const auto g_real_heap_alloc = __imp_HeapAlloc;
const auto g_real_create_file = __imp_CreateFileW;
const auto g_real_known_folder = __imp_SHGetKnownFolderPath;

// True when `path` is `folder` itself or lies below it, compared case-insensitively; checking the
// unit after the prefix keeps C:\Temp2 from matching the folder C:\Temp.
bool starts_with_path(const wchar_t* path, const wchar_t* folder) {
    const size_t n = wcslen(folder);
    return _wcsnicmp(path, folder, n) == 0 && (path[n] == L'\\' || path[n] == 0);
}

// ---- The process list ------------------------------------------------------------------------

enum ProcessListBreak { BREAK_SNAPSHOT, BREAK_FIRST, BREAK_NEXT };

// One way the process walk is broken: a label for the output, the step that fails, and the
// last-error code that step leaves for the code under test to report.
struct ProcessListFault {
    const wchar_t* what;
    ProcessListBreak at;
    DWORD error;
};

// Each case breaks one step and lets every earlier step run for real, so BREAK_NEXT still yields
// the one entry the real Process32FirstW read before the walk stops.
constexpr ProcessListFault PROCESS_LIST_FAULTS[] = {
    {L"no snapshot",                      BREAK_SNAPSHOT, ERROR_ACCESS_DENIED},
    {L"first process cannot be read",     BREAK_FIRST,    ERROR_PARTIAL_COPY},
    {L"walk breaks after the first step", BREAK_NEXT,     ERROR_GEN_FAILURE},
};

// Pointed at the current case by ProcessListBroken; every replacement reads it on each call to
// decide between failing and passing through.
const ProcessListFault* g_list_fault = nullptr;

// Stands in for CreateToolhelp32Snapshot: in the BREAK_SNAPSHOT case it sets the case's error and
// returns INVALID_HANDLE_VALUE, the failure value; in any other case it makes the real call.
HANDLE WINAPI broken_snapshot(DWORD flags, DWORD process_id) {
    if (g_list_fault->at != BREAK_SNAPSHOT) return g_real_snapshot(flags, process_id);
    SetLastError(g_list_fault->error);
    return INVALID_HANDLE_VALUE;
}

// In the BREAK_FIRST case the snapshot is real but reading its first entry fails with FALSE and
// the case's error, so the walk sees no process at all.
BOOL WINAPI broken_first(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    if (g_list_fault->at != BREAK_FIRST) return g_real_first(snapshot, entry);
    SetLastError(g_list_fault->error);
    return FALSE;
}

// In the BREAK_NEXT case every call fails, so the walk ends after the single entry the real first
// read returned.
BOOL WINAPI broken_next(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    if (g_list_fault->at != BREAK_NEXT) return g_real_next(snapshot, entry);
    SetLastError(g_list_fault->error);
    return FALSE;
}

// Holds one ImportSwap per step of the walk, so a single object on the stack covers the snapshot,
// the first read and the next read together.
class ProcessListBroken {
public:
    explicit ProcessListBroken(const ProcessListFault& fault)
        : snapshot_(&__imp_CreateToolhelp32Snapshot, broken_snapshot),
          first_(&__imp_Process32FirstW, broken_first),
          next_(&__imp_Process32NextW, broken_next) {
        // Only the address is stored, so `fault` must outlive the installed replacements; the test
        // passes an element of the static PROCESS_LIST_FAULTS table.
        g_list_fault = &fault;
    }

private:
    zt::ImportSwap<decltype(__imp_CreateToolhelp32Snapshot)> snapshot_;
    zt::ImportSwap<decltype(__imp_Process32FirstW)> first_;
    zt::ImportSwap<decltype(__imp_Process32NextW)> next_;
};

// A directory outside every browser carries BROWSER_SLOT_NONE; any other slot value is used as a
// bit index in the masks below.
bool is_browser_slot(uint32_t slot) { return slot != BROWSER_SLOT_NONE; }

// A file to plant: the profile base folder it goes under, its path below that base, and an age
// that make_file receives twice.
struct FaultFile {
    zt::Base base;
    const wchar_t* relative;
    uint64_t age;
};

// Joins each base folder with its relative path into `paths[i]` and makes a 3000-byte file there;
// it stops at the first failure, so on false the later entries of `paths` are unset.
bool make_fault_files(zt::FixtureTree* tree, const zt::ProfileFolders& folders, const FaultFile* files, int count,
                      wchar_t (*paths)[zt::FIXTURE_PATH_CHARS]) {
    for (int i = 0; i < count; ++i) {
        if (!zt::join(paths[i], folders.path[files[i].base], files[i].relative)) return false;
        if (!tree->make_file(paths[i], 3000, files[i].age, files[i].age)) return false;
    }
    return true;
}

// A file under this process's temp path, which the scan plan also walks.
bool make_temp_file(zt::FixtureTree* tree, const wchar_t* relative, uint64_t age, wchar_t* path) {
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    // Fails when the temp folder cannot be read, leaving `path` unset.
    if (!zt::temp_folder(temp)) return false;
    return zt::join(path, temp, relative) && tree->make_file(path, 3000, age, age);
}

// Caches of three browsers (a Chromium profile, the Opera root that is its own profile, a
// Firefox profile) and files of three other categories.
constexpr FaultFile BROWSER_FAULT_FILES[] = {
    {BASE_LOCAL,   L"Google\\Chrome\\User Data\\Profile 80\\Cache\\Cache_Data\\data_0", 0},
    {BASE_LOCAL,   L"Opera Software\\Opera Stable\\GPUCache\\index",                  0},
    {BASE_LOCAL,   L"Mozilla\\Firefox\\Profiles\\zvk80.default\\cache2\\entries\\"
                   L"0123456789ABCDEF0123456789ABCDEF01234567",                       0},
    {BASE_LOCAL,   L"CrashDumps\\zvk-list.exe.80.dmp",                                  20 * DAY},
    {BASE_ROAMING, L"Code\\Cache\\Cache_Data\\f_0080aa",                                 0},
};
// One slot more than the table, for the temp file that make_temp_file plants in the last entry of
// `paths`.
constexpr int BROWSER_FAULT_FILE_COUNT = static_cast<int>(ARRAYSIZE(BROWSER_FAULT_FILES)) + 1;  // and a temp file
// Entries 0 to 2 are browser caches; the test expects exactly those to land in browser
// directories, and every later entry, the temp file included, outside them.
constexpr int BROWSER_FILES_PLANTED = 3;

}  // namespace

// When nobody can say which browsers run, every browser is taken as running: the scan warns
// of each, the clean leaves every browser cache alone and still deletes everything else, and
// the list the window would ask consent for is missing or unchecked, so nothing is closed.
ZT_TEST(scan_and_clean_with_an_unreadable_process_list_defer_every_browser_directory) {
    // Checked before any fault is installed, so a nonzero mask later in the loop can only come
    // from the fault.
    ZT_REQUIRE_EQ(get_running_browser_mask(), 0u);   // no browser runs in the test prefix
    for (const ProcessListFault& fault : PROCESS_LIST_FAULTS) {
        zt::print(L"  process list fault: %ls\n", fault.what);
        zt::SharedScanSetCleaner cleaner;
        zt::ProfileFolders folders{};
        ZT_REQUIRE(zt::read_profile_folders(&folders));
        const wchar_t drive = folders.path[BASE_LOCAL][0];
        zt::FixtureTree tree;
        wchar_t paths[BROWSER_FAULT_FILE_COUNT][zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(make_fault_files(&tree, folders, BROWSER_FAULT_FILES, BROWSER_FAULT_FILE_COUNT - 1, paths));
        ZT_REQUIRE(make_temp_file(&tree, L"zvk-list\\old.tmp", 8 * DAY, paths[BROWSER_FAULT_FILE_COUNT - 1]));
        // Installed after the fixture files exist and kept until the end of this iteration, so the
        // mask query, build_browser_list and the scan all see the broken walk.
        ProcessListBroken broken(fault);

        // With the list unreadable, the mask must report every scanned browser as running rather
        // than none.
        ZT_CHECK_EQ(get_running_browser_mask(), ALL_SCAN_BROWSERS_MASK);
        uint32_t error = 0;
        BrowserProcessList* list = build_browser_list(&error);
        // Whatever step broke, its error must come through unchanged; a broken snapshot gives no
        // list at all, while a later failure still gives a list that counts unchecked entries and
        // keeps the error.
        ZT_CHECK_EQ(error, fault.error);
        if (fault.at == BREAK_SNAPSHOT) {
            ZT_CHECK(list == nullptr);
        } else if (ZT_CHECK(list != nullptr)) {
            ZT_CHECK(list->unchecked > 0);
            ZT_CHECK_EQ(list->last_error, fault.error);
        }
        // Called in both branches, including the snapshot case where the list is null.
        free_browser_list(list);

        zt::run_scan(0x3F, drive);
        ScanSet& set = g_operation.scan_set;
        ZT_CHECK_EQ(set.running_browser_roots, 6);   // seven roots, Opera's two counted once
        ZT_CHECK_EQ(set.partial, 0);
        uint64_t browser_files = 0;
        uint64_t browser_bytes = 0;
        uint32_t browser_slots = 0;
        // The file count, byte total and slots gathered here from browser directories are what the
        // clean is later expected to defer.
        for (const CandidateDirectory* d = set.first_directory; d; d = d->next) {
            if (!is_browser_slot(d->browser_slot)) continue;
            browser_slots |= 1u << d->browser_slot;
            for (const CandidateFile* f = d->first_file; f; f = f->next) {
                ++browser_files;
                browser_bytes += f->size;
            }
        }
        for (int i = 0; i < BROWSER_FAULT_FILE_COUNT; ++i) {
            const CandidateDirectory* owner = nullptr;
            const bool found = zt::find_candidate(set, paths[i], &owner) != nullptr;
            // When the file is not found, ZT_CHECK(found) fails and the || stops there, so `owner`
            // is never read while still null.
            if (!ZT_CHECK(found) || !ZT_CHECK_EQ(is_browser_slot(owner->browser_slot), i < BROWSER_FILES_PLANTED))
                zt::print(L"    %ls\n", paths[i]);
        }

        // The clean runs directly on the scan set, with the broken process list still installed.
        delete_verified(&set);
        // Every browser file must be deferred, with the deferred mask equal to exactly the slots
        // seen; every other candidate is deleted, and nothing fails or counts as changed.
        ZT_CHECK_EQ(set.deferred.count, browser_files);
        ZT_CHECK_EQ(set.deferred.bytes, browser_bytes);
        ZT_CHECK_EQ(set.deferred_browser_mask, browser_slots);
        ZT_CHECK_EQ(set.deleted.count, set.candidates.count - browser_files);
        ZT_CHECK_EQ(set.failed_count, 0ull);
        ZT_CHECK_EQ(set.changed_count, 0ull);
        // The disk must agree with the records: a browser file still exists and is unmarked, while
        // any other candidate is gone and marked deleted.
        for (const CandidateDirectory* d = set.first_directory; d; d = d->next) {
            for (const CandidateFile* f = d->first_file; f; f = f->next) {
                wchar_t path[zt::FIXTURE_PATH_CHARS];
                ZT_REQUIRE(zt::join(path, d->path, f->name));
                const bool kept = is_browser_slot(d->browser_slot);
                if (!ZT_CHECK_EQ(zt::path_exists(path), kept) || !ZT_CHECK_EQ(f->deleted, kept ? 0 : 1))
                    zt::print(L"    %ls\n", path);
            }
        }
    }
}

// ---- The listing buffer ----------------------------------------------------------------------

namespace {

// The directory most recently opened, and which of the listings started after opening it is
// refused its buffer.
struct ListingFault {
    // Full path of the directory whose listing is refused, compared case-insensitively with
    // last_opened.
    wchar_t directory[zt::FIXTURE_PATH_CHARS];
    int refused_listing;   // 1 = the first listing started right after this directory was opened
    // Counts listing-sized allocations made while `directory` was the last directory opened; the
    // refusal comes when this reaches refused_listing.
    int listings_seen;
    // Allocations actually refused; the test requires exactly one.
    int refused;
    wchar_t last_opened[zt::FIXTURE_PATH_CHARS];
};
// Reset at the start of each case so counts and the last path do not carry over.
ListingFault g_listing;

// Records the path of each open that uses FILE_FLAG_BACKUP_SEMANTICS, the flag that lets
// CreateFileW open a directory, then always makes the real open.
HANDLE WINAPI noting_create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE model) {
    // Only \\?\-prefixed names are recorded; for example \\?\C:\Base\CrashDumps is stored as
    // C:\Base\CrashDumps, the same form zt::join builds, and a name too long for the buffer leaves
    // the previous one in place.
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) && name && wcsncmp(name, L"\\\\?\\", 4) == 0 &&
        wcslen(name + 4) < ARRAYSIZE(g_listing.last_opened))
        wcscpy(g_listing.last_opened, name + 4);
    return g_real_create_file(name, access, share, security, disposition, flags, model);
}

// Because the ++ comes last in the && chain, only allocations of exactly LISTING_BUFFER_BYTES made
// while the fault directory is the latest one opened advance the count; with refused_listing 1,
// the first such allocation returns null and later ones succeed.
LPVOID WINAPI refusing_heap_alloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (bytes == LISTING_BUFFER_BYTES && _wcsicmp(g_listing.last_opened, g_listing.directory) == 0 &&
        ++g_listing.listings_seen == g_listing.refused_listing) {
        ++g_listing.refused;
        return nullptr;
    }
    return g_real_heap_alloc(heap, flags, bytes);
}

// Indices into LISTING_FILES and bit positions in ListingCase::lost.
enum ListingFile { CRASH_DUMP, TOP_REPORT, NESTED_REPORT, CHROME_CACHE, LISTING_FILE_COUNT };

// The two WER files sit at the archive root and one level below it, so refusing the root loses
// both, while refusing the subfolder loses only the nested one.
constexpr FaultFile LISTING_FILES[LISTING_FILE_COUNT] = {
    {BASE_LOCAL, L"CrashDumps\\zvk-fault.exe.1.dmp",                                        20 * DAY},
    {BASE_LOCAL, L"Microsoft\\Windows\\WER\\ReportArchive\\zvk-top.mdmp",                   20 * DAY},
    {BASE_LOCAL, L"Microsoft\\Windows\\WER\\ReportArchive\\AppCrash_zvkfault\\Report.wer",  20 * DAY},
    {BASE_LOCAL, L"Google\\Chrome\\User Data\\Profile 78\\Cache\\Cache_Data\\data_0",        0},
};

struct ListingCase {
    const wchar_t* what;
    const wchar_t* directory;   // under local app data
    int refused_listing;
    unsigned lost;              // the files (1 << ListingFile) the refused listing would have led to
};

// A folder scanned alone, a tree root (one listing gives its files and its subfolders, so
// nothing below it is reached), a subfolder of a tree, and a browser's profile root listed to
// find its profiles.
constexpr ListingCase LISTING_CASES[] = {
    {L"single folder",         L"CrashDumps",                                               1, 1u << CRASH_DUMP},
    {L"tree root",             L"Microsoft\\Windows\\WER\\ReportArchive",                   1,
     (1u << TOP_REPORT) | (1u << NESTED_REPORT)},
    {L"folder inside a tree",  L"Microsoft\\Windows\\WER\\ReportArchive\\AppCrash_zvkfault", 1, 1u << NESTED_REPORT},
    {L"browser profile root",  L"Google\\Chrome\\User Data",                                1, 1u << CHROME_CACHE},
};

// Scanning only the browser cache and crash report categories is enough to reach every planted
// file.
constexpr uint32_t LISTING_MASK = (1u << CATEGORY_BROWSER_CACHE) | (1u << CATEGORY_CRASH_REPORTS);

}  // namespace

// A directory whose listing buffer cannot be had contributes nothing and is reported once,
// with code 8 at the scan stage; every other directory is still scanned and the scan is whole.
ZT_TEST(scan_reports_a_listing_buffer_it_cannot_allocate_once_with_code_8) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFolders folders{};
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    const wchar_t drive = folders.path[BASE_LOCAL][0];
    zt::FixtureTree tree;
    wchar_t paths[LISTING_FILE_COUNT][zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(make_fault_files(&tree, folders, LISTING_FILES, LISTING_FILE_COUNT, paths));

    // A first scan without any fault gives the baseline counts of inaccessible items and samples,
    // which the real profile may already make nonzero, and shows that every planted file is found.
    zt::run_scan(LISTING_MASK, drive);
    const uint32_t usual_inaccessible = g_operation.scan_set.inaccessible_count;
    const uint32_t usual_samples = g_operation.scan_set.sample_count;
    for (const wchar_t* path : paths) ZT_REQUIRE(zt::find_candidate(g_operation.scan_set, path) != nullptr);

    for (const ListingCase& c : LISTING_CASES) {
        zt::print(L"  refused listing: %ls\n", c.what);
        // Aggregate initialization clears the counters and the last-opened path for this case.
        g_listing = {};
        ZT_REQUIRE(zt::join(g_listing.directory, folders.path[BASE_LOCAL], c.directory));
        g_listing.refused_listing = c.refused_listing;
        {
            // The braces end both swaps' scope right after the scan, so the checks below run while
            // the real calls are in place.
            zt::ImportSwap<decltype(__imp_CreateFileW)> opens(&__imp_CreateFileW, noting_create_file);
            zt::ImportSwap<decltype(__imp_HeapAlloc)> allocations(&__imp_HeapAlloc, refusing_heap_alloc);
            zt::run_scan(LISTING_MASK, drive);
        }
        // A REQUIRE, because without the refusal the rest of the case would test nothing.
        ZT_REQUIRE_EQ(g_listing.refused, 1);
        const ScanSet& set = g_operation.scan_set;
        // A file must be missing exactly when its bit is in `lost`; the tree-root case sets bits 1
        // and 2, so TOP_REPORT and NESTED_REPORT must be gone while CRASH_DUMP and CHROME_CACHE
        // are still found.
        for (int i = 0; i < LISTING_FILE_COUNT; ++i) {
            const bool found = zt::find_candidate(set, paths[i]) != nullptr;
            if (!ZT_CHECK_EQ(found, (c.lost & (1u << i)) == 0)) zt::print(L"    %ls\n", paths[i]);
        }
        ZT_CHECK_EQ(set.partial, 0);
        // Exactly one more inaccessible item and one more sample than the baseline, so the refused
        // directory is reported once and nothing else newly fails.
        ZT_CHECK_EQ(set.inaccessible_count, usual_inaccessible + 1);
        if (!ZT_CHECK_EQ(set.sample_count, usual_samples + 1)) zt::print_samples(set);
        bool sampled = false;
        for (uint32_t s = 0; s < set.sample_count; ++s) {
            if (_wcsicmp(set.samples[s].path, g_listing.directory) != 0) continue;
            sampled = true;
            // ERROR_NOT_ENOUGH_MEMORY is the code 8 named in the test.
            ZT_CHECK_EQ(set.samples[s].code, static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
            ZT_CHECK_EQ(set.samples[s].stage, L"scan");
        }
        if (!ZT_CHECK(sampled)) zt::print_samples(set);
    }
}

// ---- Known folders ---------------------------------------------------------------------------

namespace {

// Bit i set makes the lookup of KNOWN_FOLDER_IDS[i] fail; zero lets every lookup through.
uint32_t g_unresolved = 0;   // bit per entry of KNOWN_FOLDER_IDS

// Order matters: bit 0 is local app data, bit 1 roaming, bit 2 program data, matching the
// constants below and the base mapping in the check loop.
const GUID* const KNOWN_FOLDER_IDS[] = {&FOLDERID_LocalAppData, &FOLDERID_RoamingAppData, &FOLDERID_ProgramData};
constexpr uint32_t LOCAL_UNRESOLVED = 1;
constexpr uint32_t ROAMING_UNRESOLVED = 2;
constexpr uint32_t PROGRAM_DATA_UNRESOLVED = 4;

// Fails a lookup of a masked folder with ERROR_FILE_NOT_FOUND as an HRESULT and a null out path;
// any other id, and every id while g_unresolved is 0, goes to the real function.
HRESULT WINAPI unresolving_known_folder(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path) {
    for (size_t i = 0; i < ARRAYSIZE(KNOWN_FOLDER_IDS); ++i) {
        if ((g_unresolved & (1u << i)) && IsEqualGUID(id, *KNOWN_FOLDER_IDS[i])) {
            *path = nullptr;
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
    }
    return g_real_known_folder(id, flags, token, path);
}

// KF_TEMP_FILE comes last and has no entry in KNOWN_FOLDER_FILES; the test fills its path
// separately.
enum KnownFolderFile { KF_CRASH_DUMP, KF_CHROME_CACHE, KF_APP_CACHE, KF_QUEUED_REPORT, KF_WINDOWS_LOG, KF_TEMP_FILE,
                       KF_FILE_COUNT };

// No case lists KF_WINDOWS_LOG or KF_TEMP_FILE as lost, so both must be found whatever folders
// fail to resolve.
constexpr FaultFile KNOWN_FOLDER_FILES[KF_FILE_COUNT - 1] = {
    {BASE_LOCAL,        L"CrashDumps\\zvk-known.exe.2.dmp",                                      20 * DAY},
    {BASE_LOCAL,        L"Google\\Chrome\\User Data\\Profile 79\\Cache\\Cache_Data\\data_2",      0},
    {BASE_ROAMING,      L"Code\\Cache\\Cache_Data\\f_00c0de",                                     0},
    {BASE_PROGRAM_DATA, L"Microsoft\\Windows\\WER\\ReportQueue\\AppCrash_zvkknown\\Report.wer",   20 * DAY},
    {BASE_WINDOWS,      L"Logs\\DISM\\zvk-known.log",                                            30 * DAY},
};

struct KnownFolderCase {
    const wchar_t* what;
    uint32_t unresolved;
    uint32_t lost_files;   // bit per KnownFolderFile
};

// The all-three case expects the union of the single cases' losses.
constexpr KnownFolderCase KNOWN_FOLDER_CASES[] = {
    {L"local app data",   LOCAL_UNRESOLVED,        (1u << KF_CRASH_DUMP) | (1u << KF_CHROME_CACHE)},
    {L"roaming app data", ROAMING_UNRESOLVED,      1u << KF_APP_CACHE},
    {L"program data",     PROGRAM_DATA_UNRESOLVED, 1u << KF_QUEUED_REPORT},
    {L"all three",        LOCAL_UNRESOLVED | ROAMING_UNRESOLVED | PROGRAM_DATA_UNRESOLVED,
                          (1u << KF_CRASH_DUMP) | (1u << KF_CHROME_CACHE) | (1u << KF_APP_CACHE) |
                              (1u << KF_QUEUED_REPORT)},
};

}  // namespace

// A base folder that cannot be resolved takes its roots out of the scan without a word: no
// inaccessible item, no sample, no partial scan; the Windows folder and the temp path still
// give their files.
ZT_TEST(scan_skips_the_roots_of_an_unresolvable_known_folder_silently) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFolders folders{};
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    const wchar_t drive = folders.path[BASE_LOCAL][0];
    zt::FixtureTree tree;
    wchar_t paths[KF_FILE_COUNT][zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(make_fault_files(&tree, folders, KNOWN_FOLDER_FILES, KF_FILE_COUNT - 1, paths));
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::temp_folder(temp));
    // The scan is run for one drive, so the temp path must share that drive letter for its file to
    // be expected.
    ZT_REQUIRE(temp[0] == drive);
    ZT_REQUIRE(zt::join(paths[KF_TEMP_FILE], temp, L"zvk-known\\old.tmp"));
    ZT_REQUIRE(tree.make_file(paths[KF_TEMP_FILE], 3000, 8 * DAY, 8 * DAY));

    zt::run_scan(0x3F, drive);
    const uint32_t usual_inaccessible = g_operation.scan_set.inaccessible_count;
    const uint32_t usual_samples = g_operation.scan_set.sample_count;
    for (const wchar_t* path : paths) {
        if (!ZT_CHECK(zt::find_candidate(g_operation.scan_set, path) != nullptr)) zt::print(L"    %ls\n", path);
    }
    // Stops before the cases if the baseline already missed a file, since every later check
    // assumes all six were found.
    ZT_REQUIRE(!zt::current_failed());

    for (const KnownFolderCase& c : KNOWN_FOLDER_CASES) {
        zt::print(L"  unresolved: %ls\n", c.what);
        g_unresolved = c.unresolved;
        {
            zt::ImportSwap<decltype(__imp_SHGetKnownFolderPath)> known(&__imp_SHGetKnownFolderPath,
                                                                   unresolving_known_folder);
            zt::run_scan(0x3F, drive);
        }
        // Cleared right after the scan so no later lookup in this test sees the case's mask.
        g_unresolved = 0;
        const ScanSet& set = g_operation.scan_set;
        for (int i = 0; i < KF_FILE_COUNT; ++i) {
            const bool found = zt::find_candidate(set, paths[i]) != nullptr;
            if (!ZT_CHECK_EQ(found, (c.lost_files & (1u << i)) == 0)) zt::print(L"    %ls\n", paths[i]);
        }
        // Unlike a refused listing, an unresolved folder must add no inaccessible item and no
        // sample, so the counts equal the baseline exactly.
        ZT_CHECK_EQ(set.partial, 0);
        ZT_CHECK_EQ(set.inaccessible_count, usual_inaccessible);
        if (!ZT_CHECK_EQ(set.sample_count, usual_samples)) zt::print_samples(set);
        // Nothing under an unresolved folder is reached by another way.
        for (const CandidateDirectory* d = set.first_directory; d; d = d->next) {
            // Directories under the temp path are skipped because that path may itself lie under
            // local app data, where its files are still expected.
            if (starts_with_path(d->path, temp)) continue;
            for (size_t b = 0; b < ARRAYSIZE(KNOWN_FOLDER_IDS); ++b) {
                if (!(c.unresolved & (1u << b))) continue;
                // Maps the bit index to a ProfileFolders base: 0 is local, 1 roaming, and anything
                // else program data.
                const int base = b == 0 ? BASE_LOCAL : b == 1 ? BASE_ROAMING : BASE_PROGRAM_DATA;
                if (!ZT_CHECK(!starts_with_path(d->path, folders.path[base]))) zt::print(L"    %ls\n", d->path);
            }
        }
    }
}
