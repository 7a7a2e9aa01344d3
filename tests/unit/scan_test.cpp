// The scan plan and the scan engine on realistic fixtures in the prefix's own user profile:
// what each category finds, what it must leave alone, overlapping roots, deep trees, another
// drive, running browsers, and the scan set's samples, paths and clearing.
#include "zt.h"
#include "fixture.h"
#include "profile_fixture.h"

#include <cstring>
#include <cstdio>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <knownfolders.h>
#include <shlobj.h>

#include "engine/engine.h"
#include "fs/fs.h"
#include "import_swap.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

extern "C" HRESULT(WINAPI* __imp_SHGetKnownFolderPath)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);

namespace {

using zt::DAY;

bool full_path(wchar_t* out, const CandidateDirectory* d, const CandidateFile* f) {
    return zt::join(out, d->path, f->name);
}

bool set_holds(const ScanSet& set, const wchar_t* path) {
    return zt::find_candidate(set, path) != nullptr;
}

wchar_t drive_of(const zt::ProfileFolders& folders) {
    return folders.path[zt::BASE_LOCAL][0];
}

}  // namespace

ZT_TEST(scan_finds_exactly_the_planned_candidates_of_every_category) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFixture fixture;
    ZT_REQUIRE(fixture.ok());
    zt::run_scan(0x3F, drive_of(fixture.folders()));
    const ScanSet& set = g_operation.scan_set;

    // Every candidate is a planned one, listed once, recorded with its folder's category,
    // browser slot and rule and with its allocation size.
    zt::PathSet seen;
    for (const CandidateDirectory* d = set.first_directory; d; d = d->next) {
        for (const CandidateFile* f = d->first_file; f; f = f->next) {
            wchar_t path[zt::FIXTURE_PATH_CHARS];
            ZT_REQUIRE(full_path(path, d, f));
            const zt::PlannedFile* planned = fixture.find(path);
            if (!ZT_CHECK(planned && planned->expect == zt::EXPECT_FOUND)) {
                zt::print(L"  unexpected candidate %ls\n", path);
                continue;
            }
            ZT_CHECK(!is_protected_name(f->name));
            if (!ZT_CHECK(!seen.contains(path))) zt::print(L"  listed twice: %ls\n", path);
            ZT_CHECK(seen.add(path));
            ZT_CHECK_EQ(static_cast<int>(d->category), planned->category);
            ZT_CHECK_EQ(d->browser_slot, planned->slot);
            ZT_CHECK_EQ(d->rule, planned->rule);
            ZT_CHECK_EQ(f->size, planned->allocation);
            ZT_CHECK_EQ(f->deleted, 0);
        }
    }
    for (int i = 0; i < fixture.count(); ++i) {
        const zt::PlannedFile& planned = fixture.file(i);
        if (planned.expect == zt::EXPECT_FOUND && !ZT_CHECK(seen.contains(planned.path)))
            zt::print(L"  missed %ls\n", planned.path);
    }
    ZT_CHECK_EQ(seen.size(), fixture.count_expected(zt::EXPECT_FOUND));

    uint64_t total_bytes = 0;
    for (int category = 0; category < CATEGORY_COUNT; ++category) {
        if (!ZT_CHECK_EQ(set.category_totals[category].count,
                         static_cast<uint64_t>(fixture.count_expected(zt::EXPECT_FOUND, category))))
            zt::print(L"  category %d\n", category);
        ZT_CHECK_EQ(set.category_totals[category].bytes, fixture.expected_bytes(category));
        ZT_CHECK(set.category_totals[category].count > 0);
        total_bytes += set.category_totals[category].bytes;
    }
    ZT_CHECK_EQ(set.candidates.count, static_cast<uint64_t>(seen.size()));
    ZT_CHECK_EQ(set.candidates.bytes, total_bytes);
    ZT_CHECK_EQ(set.candidates.bytes, fixture.expected_bytes(-1));

    // Files below the age limits, and the read-only and hard-linked ones, are counted once
    // although the user Temp folder is reached through two roots.
    ZT_CHECK_EQ(set.too_new_count, fixture.count_expected(zt::EXPECT_TOO_NEW));
    ZT_CHECK_EQ(set.inaccessible_count, fixture.count_expected(zt::EXPECT_REFUSED));
    ZT_CHECK_EQ(set.partial, 0);
    ZT_CHECK_EQ(set.running_browser_roots, 0);
    ZT_CHECK_EQ(static_cast<wchar_t>(set.drive_letter), drive_of(fixture.folders()));
    ZT_CHECK(set.stage == nullptr);
    int sampled = 0;
    for (int i = 0; i < fixture.count(); ++i) {
        const zt::PlannedFile& planned = fixture.file(i);
        if (!planned.sampled) continue;
        ++sampled;
        bool found = false;
        for (uint32_t s = 0; s < set.sample_count; ++s) {
            if (!names_equal(set.samples[s].path, planned.path)) continue;
            found = true;
            ZT_CHECK_EQ(set.samples[s].code, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
            ZT_CHECK_EQ(set.samples[s].stage, L"scan");
        }
        if (!ZT_CHECK(found)) zt::print(L"  no sample for %ls\n", planned.path);
    }
    if (!ZT_CHECK_EQ(set.sample_count, static_cast<uint32_t>(sampled))) zt::print_samples(set);
}

// The user Temp folder as the temp path, or the temp path elsewhere: the same files count once.
ZT_TEST(scan_visits_a_temp_folder_reached_through_two_roots_once) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    zt::FixtureTree tree;
    wchar_t user_temp[zt::FIXTURE_PATH_CHARS];
    wchar_t elsewhere[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(user_temp, folders.path[zt::BASE_LOCAL], L"Temp"));
    ZT_REQUIRE(zt::make_fresh_dir(elsewhere, L"scan-temp-elsewhere"));
    tree.adopt(elsewhere, true);
    struct Planted { const wchar_t* relative; uint64_t age; DWORD attributes; };
    static constexpr Planted planted[] = {
        {L"a.tmp", 9 * DAY, 0},                       // candidate
        {L"sub\\b.log", 9 * DAY, 0},                  // candidate
        {L"sub\\c.tmp", DAY, 0},                      // too new, beside a candidate
        {L"new-only\\d.tmp", DAY, 0},                 // too new, in a folder without candidates
        {L"new-only\\e.tmp", 9 * DAY, FILE_ATTRIBUTE_READONLY},   // unexaminable
        {L"new-only\\deeper\\f.etl", 2 * DAY, 0},     // too new
    };
    for (const Planted& p : planted) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(path, user_temp, p.relative) && tree.make_file(path, 10, p.age, p.age, p.attributes));
    }
    struct Counts { uint64_t candidates; uint64_t bytes; int32_t too_new; int32_t inaccessible; int32_t inspected; };
    Counts runs[2] = {};
    const wchar_t* temp_paths[2] = {user_temp, elsewhere};
    for (int i = 0; i < 2; ++i) {
        zt::TempPathOverride temp;
        ZT_REQUIRE(temp.point_to(temp_paths[i]));
        zt::run_scan(1u << CATEGORY_WINDOWS_TEMP, folders.path[zt::BASE_LOCAL][0]);
        const ScanSet& set = g_operation.scan_set;
        ZT_CHECK_EQ(set.partial, 0);
        runs[i] = {set.candidates.count, set.candidates.bytes, set.too_new_count, set.inaccessible_count,
                   set.directories_inspected};
    }
    const Counts& same = runs[0];
    const Counts& apart = runs[1];
    ZT_CHECK_EQ(same.candidates, 2ull);
    ZT_CHECK_EQ(same.too_new, 3);
    ZT_CHECK_EQ(same.inaccessible, 1);
    ZT_CHECK_EQ(apart.candidates, same.candidates);
    ZT_CHECK_EQ(apart.bytes, same.bytes);
    ZT_CHECK_EQ(apart.too_new, same.too_new);
    ZT_CHECK_EQ(apart.inaccessible, same.inaccessible);
    // Elsewhere, the temp path is one more (empty) folder to inspect; the user Temp tree, four
    // folders, is inspected once either way.
    ZT_CHECK_EQ(apart.inspected, same.inspected + 1);
    wchar_t windows_temp[zt::FIXTURE_PATH_CHARS];
    wchar_t drive_temp[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(windows_temp, folders.path[zt::BASE_WINDOWS], L"Temp"));
    ZT_REQUIRE(zt::join(drive_temp, folders.path[zt::BASE_DRIVE], L"Temp"));
    const int others = zt::path_exists(windows_temp) + zt::path_exists(drive_temp);
    ZT_CHECK_EQ(same.inspected, 4 + others);
}

// An unpacked package cache nests deeper than twelve levels: the folder below the twelfth is
// passed over (one inaccessible item, one sample naming it), the files above it stay
// candidates, and the scan goes on with the next root and the next category.
ZT_TEST(scan_passes_over_a_temp_tree_below_twelve_levels_and_goes_on) {
    struct Case { int levels; int passed_over; };
    static constexpr Case cases[] = {{12, 0}, {13, 1}, {17, 1}};
    for (const Case& c : cases) {
        zt::SharedScanSetCleaner cleaner;
        zt::ProfileFolders folders;
        ZT_REQUIRE(zt::read_profile_folders(&folders));
        zt::FixtureTree tree;
        wchar_t elsewhere[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::make_fresh_dir(elsewhere, L"scan-deep-temp"));
        tree.adopt(elsewhere, true);
        zt::TempPathOverride temp;
        ZT_REQUIRE(temp.point_to(elsewhere));

        // L\Temp\l1\...\lN, an old temp file on every level.
        wchar_t level[zt::FIXTURE_PATH_CHARS];
        wchar_t levels[18][zt::FIXTURE_PATH_CHARS];
        wchar_t files[18][zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(level, folders.path[zt::BASE_LOCAL], L"Temp"));
        for (int depth = 0; depth <= c.levels; ++depth) {
            if (depth > 0) {
                wchar_t name[8];
                _snwprintf(name, ARRAYSIZE(name), L"l%d", depth);
                wchar_t parent[zt::FIXTURE_PATH_CHARS];
                wcscpy(parent, level);
                ZT_REQUIRE(zt::join(level, parent, name));
            }
            wcscpy(levels[depth], level);
            ZT_REQUIRE(zt::join(files[depth], level, L"level.tmp") && tree.make_file(files[depth], 10, 9 * DAY, 9 * DAY));
        }
        // Roots the plan visits after the user Temp folder: the Windows Temp folder, a shader
        // cache and the thumbnail cache of the next category.
        wchar_t later_temp[zt::FIXTURE_PATH_CHARS];
        wchar_t later_shader[zt::FIXTURE_PATH_CHARS];
        wchar_t later_thumbs[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(later_temp, folders.path[zt::BASE_WINDOWS], L"Temp\\later.tmp"));
        ZT_REQUIRE(zt::join(later_shader, folders.path[zt::BASE_LOCAL], L"D3DSCache\\later\\later.bin"));
        ZT_REQUIRE(zt::join(later_thumbs, folders.path[zt::BASE_LOCAL], L"Microsoft\\Windows\\Explorer\\thumbcache_256.db"));
        ZT_REQUIRE(tree.make_file(later_temp, 10, 9 * DAY, 9 * DAY) && tree.make_file(later_shader, 10) &&
                   tree.make_file(later_thumbs, 10));

        zt::run_scan((1u << CATEGORY_WINDOWS_TEMP) | (1u << CATEGORY_GRAPHICS), folders.path[zt::BASE_LOCAL][0]);
        const ScanSet& set = g_operation.scan_set;
        if (!ZT_CHECK_EQ(set.partial, 0)) zt::print(L"  %d levels\n", c.levels);
        for (int depth = 0; depth <= c.levels; ++depth)
            if (!ZT_CHECK_EQ(set_holds(set, files[depth]), depth <= 12)) zt::print(L"  level %d of %d\n", depth, c.levels);
        ZT_CHECK(set_holds(set, later_temp));
        ZT_CHECK(set_holds(set, later_shader));
        ZT_CHECK(set_holds(set, later_thumbs));
        ZT_CHECK_EQ(set.candidates.count, static_cast<uint64_t>(13 + 3));
        ZT_CHECK_EQ(set.passed_over_count, c.passed_over);
        ZT_CHECK_EQ(set.inaccessible_count, c.passed_over);
        if (!ZT_CHECK_EQ(set.sample_count, static_cast<uint32_t>(c.passed_over))) zt::print_samples(set);
        if (c.passed_over && set.sample_count == 1) {
            ZT_CHECK_EQ(set.samples[0].code, static_cast<uint32_t>(ERROR_FILENAME_EXCED_RANGE));
            if (!ZT_CHECK(names_equal(set.samples[0].path, levels[13]))) zt::print(L"  %ls\n", set.samples[0].path);
        }
    }
}

// More subfolder names than one level's block holds: the level is walked in batches, each
// listing the folder again after the last name walked, and every subfolder is still scanned.
ZT_TEST(scan_walks_every_subfolder_of_a_temp_level_wider_than_one_batch) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    zt::FixtureTree tree;
    wchar_t elsewhere[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(elsewhere, L"scan-wide-temp"));
    tree.adopt(elsewhere, true);
    zt::TempPathOverride temp;
    ZT_REQUIRE(temp.point_to(elsewhere));

    // 300 names of 150 characters: about three blocks of 16,384 characters.
    constexpr int WIDTH = 300;
    static wchar_t files[WIDTH][zt::FIXTURE_PATH_CHARS];
    for (int i = 0; i < WIDTH; ++i) {
        wchar_t name[160];
        _snwprintf(name, ARRAYSIZE(name), L"%04d", i);
        for (int at = 4; at < 150; ++at) name[at] = static_cast<wchar_t>(L'a' + at % 26);
        name[150] = 0;
        wchar_t folder[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(folder, elsewhere, name) && zt::join(files[i], folder, L"old.tmp"));
        ZT_REQUIRE(tree.make_file(files[i], 10, 9 * DAY, 9 * DAY));
    }
    wchar_t nested[zt::FIXTURE_PATH_CHARS];
    wchar_t last_folder[zt::FIXTURE_PATH_CHARS];
    wcscpy(last_folder, files[WIDTH - 1]);
    *wcsrchr(last_folder, L'\\') = 0;
    ZT_REQUIRE(zt::join(nested, last_folder, L"inner\\old.tmp") && tree.make_file(nested, 10, 9 * DAY, 9 * DAY));

    zt::run_scan(1u << CATEGORY_WINDOWS_TEMP, folders.path[zt::BASE_LOCAL][0]);
    const ScanSet& set = g_operation.scan_set;
    ZT_CHECK_EQ(set.partial, 0);
    int held = 0;
    for (const wchar_t* file : files) held += set_holds(set, file) ? 1 : 0;
    ZT_CHECK_EQ(held, WIDTH);
    ZT_CHECK(set_holds(set, nested));
}

extern "C" BOOL(WINAPI* __imp_GetFileInformationByHandleEx)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

namespace {

// Listings of one folder after its first, with chosen names gone from them: a subfolder that
// vanished between two batches of a wide level, as a temp folder's do on a real machine. A
// gone name is written as ".", which a listing passes over like a name that is not there.
struct VanishingNames {
    wchar_t folder[zt::FIXTURE_PATH_CHARS + 4];   // "\\?\" and the folder, as a final path reads
    int first;                                    // names "0first" to "0last" vanish
    int last;
    int restarts;
    int seen_in_order;                            // names of the first listing in ascending order
    int previous;
};
VanishingNames g_vanishing{};
BOOL(WINAPI* g_real_information)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) = nullptr;

BOOL WINAPI listing_with_vanished_names(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size) {
    const BOOL listed = g_real_information(handle, kind, buffer, size);
    if (!listed || (kind != FileIdBothDirectoryRestartInfo && kind != FileIdBothDirectoryInfo)) return listed;
    wchar_t path[zt::FIXTURE_PATH_CHARS + 8];
    const DWORD n = GetFinalPathNameByHandleW(handle, path, ARRAYSIZE(path), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= ARRAYSIZE(path) || !names_equal(path, g_vanishing.folder)) return listed;
    if (kind == FileIdBothDirectoryRestartInfo) g_vanishing.restarts += 1;
    auto* record = static_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);
    for (;;) {
        const bool numbered = record->FileNameLength >= 8 && record->FileName[0] >= L'0' && record->FileName[0] <= L'9';
        const int number = numbered ? _wtoi(std::wstring(record->FileName, 4).c_str()) : -1;
        if (g_vanishing.restarts == 1 && numbered) {
            g_vanishing.seen_in_order += number == g_vanishing.previous + 1 ? 1 : 0;
            g_vanishing.previous = number;
        }
        if (g_vanishing.restarts > 1 && numbered && number >= g_vanishing.first && number <= g_vanishing.last) {
            record->FileName[0] = L'.';
            record->FileNameLength = 2;
        }
        if (record->NextEntryOffset == 0) break;
        record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<BYTE*>(record) + record->NextEntryOffset);
    }
    return listed;
}

}  // namespace

// The names of a wide level that vanish while its first batch is walked: the walk resumes after
// the last name of the batch still listed, and no subfolder the listing still holds is missed;
// when the whole batch is gone there is no place to resume, and the rest of that level alone is
// passed over, named in a sample. Never a partial scan.
ZT_TEST(scan_goes_on_when_names_of_a_wide_level_vanish_between_batches) {
    // 300 names of 151 units with their terminators: 108 fit one block (0000 to 0107).
    constexpr int WIDTH = 300;
    constexpr int FIRST_BATCH = 108;
    struct Case {
        int first;
        int last;
        int found;          // subfolders whose file is a candidate
        int passed_over;
    };
    static constexpr Case CASES[] = {
        {107, 107, WIDTH,       0},   // the resume name itself
        {100, 107, WIDTH,       0},   // the batch's last eight
        {0,   107, FIRST_BATCH, 1},   // the whole batch
    };
    for (const Case& c : CASES) {
        zt::SharedScanSetCleaner cleaner;
        zt::ProfileFolders folders;
        ZT_REQUIRE(zt::read_profile_folders(&folders));
        zt::FixtureTree tree;
        wchar_t elsewhere[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::make_fresh_dir(elsewhere, L"scan-vanish-temp"));
        tree.adopt(elsewhere, true);
        zt::TempPathOverride temp;
        ZT_REQUIRE(temp.point_to(elsewhere));
        static wchar_t files[WIDTH][zt::FIXTURE_PATH_CHARS];
        for (int i = 0; i < WIDTH; ++i) {
            wchar_t name[160];
            _snwprintf(name, ARRAYSIZE(name), L"%04d", i);
            for (int at = 4; at < 150; ++at) name[at] = static_cast<wchar_t>(L'a' + at % 26);
            name[150] = 0;
            wchar_t folder[zt::FIXTURE_PATH_CHARS];
            ZT_REQUIRE(zt::join(folder, elsewhere, name) && zt::join(files[i], folder, L"old.tmp"));
            ZT_REQUIRE(tree.make_file(files[i], 10, 9 * DAY, 9 * DAY));
        }
        g_vanishing = VanishingNames{};
        _snwprintf(g_vanishing.folder, ARRAYSIZE(g_vanishing.folder), L"\\\\?\\%ls", elsewhere);
        g_vanishing.first = c.first;
        g_vanishing.last = c.last;
        g_vanishing.previous = -1;
        g_real_information = __imp_GetFileInformationByHandleEx;
        {
            zt::ImportSwap<BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)> swap(
                &__imp_GetFileInformationByHandleEx, listing_with_vanished_names);
            zt::run_scan(1u << CATEGORY_WINDOWS_TEMP, folders.path[zt::BASE_LOCAL][0]);
        }
        const ScanSet& set = g_operation.scan_set;
        ZT_REQUIRE_EQ(g_vanishing.seen_in_order, WIDTH);   // the listing gave the names in order
        ZT_CHECK(g_vanishing.restarts >= 2);
        ZT_CHECK_EQ(set.partial, 0);
        int held = 0;
        for (int i = 0; i < WIDTH; ++i) {
            const bool expected = i < c.found;
            if (!ZT_CHECK_EQ(set_holds(set, files[i]), expected)) zt::print(L"  %d to %d gone: folder %d\n", c.first, c.last, i);
            held += set_holds(set, files[i]) ? 1 : 0;
        }
        ZT_CHECK_EQ(held, c.found);
        ZT_CHECK_EQ(set.passed_over_count, c.passed_over);
        bool sampled = false;
        for (uint32_t i = 0; i < set.sample_count; ++i)
            sampled |= set.samples[i].code == ERROR_FILE_INVALID && names_equal(set.samples[i].path, elsewhere);
        ZT_CHECK_EQ(sampled, c.passed_over == 1);
        if (zt::current_failed()) zt::print_samples(set);
    }
}

namespace {

// Wine's struct mountmgr_unix_drive: how winecfg maps a drive letter to a Unix folder.
struct UnixDriveRequest {
    ULONG size;
    ULONG type;
    ULONG fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset;
    USHORT device_offset;
    USHORT label_offset;
};
static_assert(sizeof(UnixDriveRequest) == 32);
constexpr DWORD IOCTL_DEFINE_UNIX_DRIVE = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

// A second fixed drive for the life of the object, mapped through Wine's mount manager to a
// folder of the prefix beside drive_c (a folder inside drive_c would be reported back as C:).
class SecondFixedDrive {
public:
    SecondFixedDrive() { letter_ = map(); }
    ~SecondFixedDrive() {
        if (letter_) define(letter_, nullptr);
        if (folder_[0]) RemoveDirectoryW(folder_);
    }
    SecondFixedDrive(const SecondFixedDrive&) = delete;
    SecondFixedDrive& operator=(const SecondFixedDrive&) = delete;
    [[nodiscard]] wchar_t letter() const { return letter_; }

private:
    static bool define(wchar_t letter, const char* unix_folder) {
        HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (manager == INVALID_HANDLE_VALUE) return false;
        char buffer[sizeof(UnixDriveRequest) + 2048] = {};
        auto* request = reinterpret_cast<UnixDriveRequest*>(buffer);
        request->size = sizeof(UnixDriveRequest);
        request->type = unix_folder ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
        request->letter = letter;
        if (unix_folder) {
            const size_t length = strlen(unix_folder);
            if (length + 1 > sizeof(buffer) - sizeof(UnixDriveRequest)) {
                CloseHandle(manager);
                return false;
            }
            request->mount_point_offset = sizeof(UnixDriveRequest);
            memcpy(buffer + sizeof(UnixDriveRequest), unix_folder, length + 1);
            request->size += static_cast<ULONG>(length + 1);
        }
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(manager, IOCTL_DEFINE_UNIX_DRIVE, buffer, request->size, nullptr, 0,
                                        &returned, nullptr);
        CloseHandle(manager);
        return ok != 0;
    }

    // Wine refreshes its list of drive roots at most once a second.
    static bool resolves_to(wchar_t letter) {
        const wchar_t root[] = {L'\\', L'\\', L'?', L'\\', letter, L':', L'\\', 0};
        for (int attempt = 0; attempt < 40; ++attempt) {
            HANDLE handle = CreateFileW(root, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            wchar_t final_path[64] = {};
            if (handle != INVALID_HANDLE_VALUE) {
                GetFinalPathNameByHandleW(handle, final_path, ARRAYSIZE(final_path), 0);
                CloseHandle(handle);
            }
            if (fold_ascii(final_path[4]) == fold_ascii(letter) && final_path[5] == L':') return true;
            Sleep(100);
        }
        return false;
    }

    wchar_t map() {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        using ToUnix = char*(CDECL*)(const wchar_t*);
        using ToDos = wchar_t*(CDECL*)(const char*);
        const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
        const auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
        if (!to_unix || !to_dos) return 0;
        char* drive_c = to_unix(L"C:\\");
        if (!drive_c) return 0;
        char unix_folder[1024] = {};
        const char* cut = strstr(drive_c, "dosdevices/");
        if (cut) _snprintf(unix_folder, sizeof(unix_folder) - 1, "%.*szt-drive-%lu", static_cast<int>(cut - drive_c),
                           drive_c, GetCurrentProcessId());
        HeapFree(GetProcessHeap(), 0, drive_c);
        if (!cut) return 0;
        wchar_t* dos_folder = to_dos(unix_folder);
        if (!dos_folder) return 0;
        wcsncpy(folder_, dos_folder, ARRAYSIZE(folder_) - 1);
        HeapFree(GetProcessHeap(), 0, dos_folder);
        if (!CreateDirectoryW(folder_, nullptr)) {
            folder_[0] = 0;
            return 0;
        }
        for (wchar_t letter = L'D'; letter <= L'Q'; ++letter) {
            const wchar_t root[] = {letter, L':', L'\\', 0};
            if (GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) continue;
            if (!define(letter, unix_folder)) break;
            if (GetDriveTypeW(root) == DRIVE_FIXED && resolves_to(letter)) return letter;
            define(letter, nullptr);
            break;
        }
        RemoveDirectoryW(folder_);
        folder_[0] = 0;
        return 0;
    }

    wchar_t letter_ = 0;
    wchar_t folder_[zt::FIXTURE_PATH_CHARS] = {};
};

}  // namespace

ZT_TEST(scan_of_another_drive_finds_nothing_in_the_profile_categories) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFixture fixture;
    ZT_REQUIRE(fixture.ok());
    SecondFixedDrive drive;
    zt::BrowserStandIns browsers;
    ZT_REQUIRE(browsers.start(L"chrome.exe"));
    zt::FixtureTree tree;
    wchar_t letter = drive.letter();
    wchar_t old_file[] = L"?:\\Temp\\other.tmp";
    wchar_t new_file[] = L"?:\\Temp\\other-new.tmp";
    if (letter) {
        zt::print(L"  second fixed drive %lc:\n", letter);
        old_file[0] = new_file[0] = letter;
        ZT_REQUIRE(tree.make_file(old_file, 100, 9 * DAY, 9 * DAY) && tree.make_file(new_file, 100));
    } else {
        // No second drive could be mapped: a letter with no drive behind it stands in.
        for (letter = L'Q'; letter >= L'D'; --letter) {
            const wchar_t root[] = {letter, L':', L'\\', 0};
            if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) break;
        }
        zt::print(L"  no second fixed drive; %lc: has none\n", letter);
    }
    zt::run_scan(0x3F, letter);
    const ScanSet& set = g_operation.scan_set;
    for (int category = 0; category < CATEGORY_COUNT; ++category) {
        if (category == CATEGORY_WINDOWS_TEMP) continue;
        if (!ZT_CHECK_EQ(set.category_totals[category].count, 0ull)) zt::print(L"  category %d\n", category);
    }
    ZT_CHECK_EQ(set.running_browser_roots, 0);
    ZT_CHECK_EQ(set.partial, 0);
    if (!drive.letter()) return;
    // Only the drive's own Temp folder is scanned: not the profile's, not the temp path on C:.
    ZT_CHECK_EQ(set.candidates.count, 1ull);
    ZT_CHECK_EQ(set.category_totals[CATEGORY_WINDOWS_TEMP].count, 1ull);
    ZT_CHECK_EQ(set.category_totals[CATEGORY_WINDOWS_TEMP].bytes, zt::allocation_size(old_file));
    ZT_CHECK(set_holds(set, old_file));
    ZT_CHECK_EQ(set.too_new_count, 1);
    ZT_CHECK_EQ(set.directories_inspected, 1);
    ZT_CHECK_EQ(set.inaccessible_count, 0);
    if (!ZT_CHECK_EQ(set.sample_count, 0u)) zt::print_samples(set);
}

ZT_TEST(scan_counts_each_running_browser_once_and_opera_once_for_both_roots) {
    struct Case { const wchar_t* images[3]; uint32_t mask; int want; };
    static constexpr Case cases[] = {
        {{},                                               0x01, 0},
        {{L"opera.exe"},                                   0x01, 1},
        {{L"chrome.exe", L"opera.exe", L"FIREFOX.EXE"},    0x01, 3},
        {{L"msedge.exe", L"msedge.exe", L"chromium.exe"},  0x01, 1},   // Chromium's caches are not scanned
        {{L"chrome.exe"},                                  0x3E, 0},   // browser caches not selected
    };
    for (const Case& c : cases) {
        zt::SharedScanSetCleaner cleaner;
        zt::BrowserStandIns browsers;
        for (const wchar_t* image : c.images)
            if (image) ZT_REQUIRE(browsers.start(image));
        zt::ProfileFolders folders;
        ZT_REQUIRE(zt::read_profile_folders(&folders));
        zt::run_scan(c.mask, folders.path[zt::BASE_LOCAL][0]);
        if (!ZT_CHECK_EQ(g_operation.scan_set.running_browser_roots, c.want))
            zt::print(L"  first image %ls\n", c.images[0] ? c.images[0] : L"(none)");
    }
}

ZT_TEST(scan_samples_keep_the_first_six_distinct_failures) {
    static ScanSet set;
    clear_scan_set(&set);
    struct Step { const wchar_t* path; uint32_t code; uint32_t samples_after; };
    static constexpr Step steps[] = {
        {L"C:\\a", 0, 0},           // no code, no sample
        {L"C:\\a", 5, 1},
        {L"c:\\A", 5, 1},           // the same failure: ASCII case does not count
        {L"C:\\a", 32, 2},          // the same path with another code
        {L"C:\\b", 5, 3},
        {L"C:\\\u00e4", 5, 4},      // only ASCII letters fold: these two are different paths
        {L"C:\\\u00c4", 5, 5},
        {L"C:\\c", 2, 6},           // add_error_sample takes every code but 0
        {L"C:\\d", 5, 6},           // a seventh distinct failure is not kept
        {L"C:\\a", 5, 6},
    };
    for (const Step& step : steps) {
        add_error_sample(&set, step.path, step.code);
        if (!ZT_CHECK_EQ(set.sample_count, step.samples_after)) zt::print(L"  %ls %lu\n", step.path, step.code);
    }
    static constexpr Step kept[] = {
        {L"C:\\a", 5, 0}, {L"C:\\a", 32, 0}, {L"C:\\b", 5, 0}, {L"C:\\\u00e4", 5, 0}, {L"C:\\\u00c4", 5, 0},
        {L"C:\\c", 2, 0},
    };
    for (uint32_t i = 0; i < ARRAYSIZE(kept); ++i) {
        ZT_CHECK_EQ(set.samples[i].path, kept[i].path);
        ZT_CHECK_EQ(set.samples[i].code, kept[i].code);
        ZT_CHECK_EQ(set.samples[i].stage, L"scan");
    }

    // report_scan_error counts every reportable failure, sampled or not, and never a missing
    // file, a missing folder or the end of a listing.
    clear_scan_set(&set);
    set.stage = STAGE_MARK;
    struct Report { uint32_t code; int counted; };
    static constexpr Report reports[] = {
        {0, 0}, {ERROR_FILE_NOT_FOUND, 0}, {ERROR_PATH_NOT_FOUND, 0}, {ERROR_NO_MORE_FILES, 0},
        {ERROR_ACCESS_DENIED, 1}, {ERROR_SHARING_VIOLATION, 1}, {ERROR_NOT_ENOUGH_MEMORY, 1},
        {ERROR_INVALID_NAME, 1}, {ERROR_FILENAME_EXCED_RANGE, 1}, {ERROR_INVALID_DATA, 1}, {ERROR_NOT_READY, 1},
    };
    int counted = 0;
    for (const Report& report : reports) {
        report_scan_error(&set, L"C:\\x", report.code);
        counted += report.counted;
        if (!ZT_CHECK_EQ(set.inaccessible_count, counted)) zt::print(L"  code %lu\n", report.code);
    }
    ZT_CHECK_EQ(set.sample_count, 6u);
    ZT_CHECK_EQ(set.samples[0].code, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    ZT_CHECK(set.samples[0].stage == STAGE_MARK);
    ZT_CHECK_EQ(set.samples[5].code, static_cast<uint32_t>(ERROR_INVALID_DATA));
    clear_scan_set(&set);
}

ZT_TEST(scan_set_paths_by_number_and_clearing) {
    wchar_t root[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(root, L"scan-paths"));
    zt::FixtureTree tree;
    tree.adopt(root, true);
    struct Planted { const wchar_t* directory; const wchar_t* name; };
    static constexpr Planted planted[] = {
        {L"first", L"data_0"}, {L"first", L"index"}, {L"second-with-a-longer-name", L"f_00000a"},
    };
    wchar_t paths[3][zt::FIXTURE_PATH_CHARS];
    for (int i = 0; i < 3; ++i) {
        wchar_t directory[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(directory, root, planted[i].directory));
        ZT_REQUIRE(zt::join(paths[i], directory, planted[i].name) && tree.make_file(paths[i], 10));
    }
    wchar_t linked[zt::FIXTURE_PATH_CHARS];
    wchar_t twin[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(linked, root, L"first\\data_1") && tree.make_file(linked, 10));
    ZT_REQUIRE(zt::join(twin, root, L"first\\twin") && CreateHardLinkW(twin, linked, nullptr));
    tree.adopt(twin, false);

    static ScanSet set;
    clear_scan_set(&set);
    set.drive_letter = root[0];
    ScanContext context{&set, {}, nullptr};
    GetSystemTimeAsFileTime(&context.scan_time);
    for (const wchar_t* name : {L"first", L"second-with-a-longer-name"}) {
        wchar_t directory[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(directory, root, name));
        scan_directory(&context, directory, CATEGORY_APP_CACHES, BROWSER_SLOT_NONE, RULE_CHROMIUM_CACHE);
    }
    ZT_REQUIRE_EQ(set.candidates.count, 3ull);
    ZT_CHECK_EQ(set.sample_count, 1u);   // the second link

    // Directories in the order they produced candidates; the two of "first" in either order.
    wchar_t got[3][zt::FIXTURE_PATH_CHARS];
    for (uint64_t n = 0; n < 3; ++n) ZT_REQUIRE(candidate_path_at(&set, n, got[n], zt::FIXTURE_PATH_CHARS));
    const bool in_order = wcscmp(got[0], paths[0]) == 0;
    ZT_CHECK_EQ(got[0], in_order ? paths[0] : paths[1]);
    ZT_CHECK_EQ(got[1], in_order ? paths[1] : paths[0]);
    ZT_CHECK_EQ(got[2], paths[2]);

    const size_t length = wcslen(paths[2]);
    struct Case { uint64_t n; size_t capacity; int want; };
    const Case cases[] = {
        {2, length + 1, 1},   // exactly the path and its terminator
        {2, length, 0},       // one unit too small
        {2, 0, 0},
        {3, zt::FIXTURE_PATH_CHARS, 0},   // n equal to the number of candidates
        {~0ull, zt::FIXTURE_PATH_CHARS, 0},
    };
    for (const Case& c : cases) {
        wchar_t out[zt::FIXTURE_PATH_CHARS];
        wmemset(out, L'#', ARRAYSIZE(out));
        if (!ZT_CHECK_EQ(candidate_path_at(&set, c.n, out, c.capacity), c.want))
            zt::print(L"  n %llu capacity %zu\n", c.n, c.capacity);
        if (c.want) ZT_CHECK_EQ(out, paths[2]);
    }

    // Clearing frees the records and leaves every field zero, samples and stage included.
    set.stage = STAGE_VERIFY;
    set.partial = 1;
    clear_scan_set(&set);
    static const ScanSet zero{};
    ZT_CHECK(memcmp(&set, &zero, sizeof(set)) == 0);
    ZT_CHECK_EQ(candidate_path_at(&set, 0, got[0], zt::FIXTURE_PATH_CHARS), 0);
    clear_scan_set(&set);
    ZT_CHECK(memcmp(&set, &zero, sizeof(set)) == 0);
}

// The links of the harness (made from the Linux side): a directory symbolic link beside a plain
// tree, and two names of one file. As a temp tree, the link is passed over, never entered.
ZT_TEST(scan_never_enters_a_linked_folder_of_a_temp_tree) {
    zt::SharedScanSetCleaner cleaner;
    static constexpr wchar_t LINKS[] = L"C:\\ztest\\unix-links";
    static constexpr wchar_t TARGET[] = L"C:\\ztest\\unix-links\\target";
    ZT_REQUIRE(zt::path_exists(LINKS));
    const DWORD link_attributes = GetFileAttributesW(L"C:\\ztest\\unix-links\\dir-link");
    zt::print(L"  dir-link attributes 0x%lx\n", link_attributes);
    int32_t inspected[2] = {};
    const wchar_t* temp_paths[2] = {LINKS, TARGET};
    for (int i = 0; i < 2; ++i) {
        zt::TempPathOverride temp;
        ZT_REQUIRE(temp.point_to(temp_paths[i]));
        zt::run_scan(1u << CATEGORY_WINDOWS_TEMP, L'C');
        const ScanSet& set = g_operation.scan_set;
        ZT_CHECK_EQ(set.inaccessible_count, 0);
        if (!ZT_CHECK_EQ(set.sample_count, 0u)) zt::print_samples(set);
        ZT_CHECK_EQ(set.partial, 0);
        inspected[i] = set.directories_inspected;
    }
    // unix-links, target, target\sub against target, target\sub: the link adds nothing.
    ZT_CHECK_EQ(inspected[0], inspected[1] + 1);
}

ZT_TEST(scan_reports_a_folder_it_cannot_open_once_and_a_missing_one_never) {
    zt::SharedScanSetCleaner cleaner;
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    zt::FixtureTree tree;
    wchar_t crash_dumps[zt::FIXTURE_PATH_CHARS];
    wchar_t shader_cache[zt::FIXTURE_PATH_CHARS];
    wchar_t shader_file[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(crash_dumps, folders.path[zt::BASE_LOCAL], L"CrashDumps"));
    ZT_REQUIRE(zt::join(shader_cache, folders.path[zt::BASE_LOCAL], L"D3DSCache"));
    ZT_REQUIRE(zt::join(shader_file, shader_cache, L"a.bin"));
    // A file where a folder of the plan belongs fails the chain's type test (5); a tree root
    // held by another program without sharing cannot be listed (32). The other roots of both
    // categories do not exist and stay silent.
    ZT_REQUIRE(tree.make_file(crash_dumps, 10, 20 * DAY, 20 * DAY));
    ZT_REQUIRE(tree.make_file(shader_file, 10));
    zt::HeldObject held{};
    DWORD error = 0;
    ZT_REQUIRE(zt::hold_open(&held, shader_cache, 0, &error));
    zt::run_scan((1u << CATEGORY_GRAPHICS) | (1u << CATEGORY_CRASH_REPORTS), folders.path[zt::BASE_LOCAL][0]);
    zt::release(&held);
    const ScanSet& set = g_operation.scan_set;
    ZT_CHECK_EQ(set.candidates.count, 0ull);
    ZT_CHECK_EQ(set.inaccessible_count, 2);
    if (set.sample_count != 2) zt::print_samples(set);
    ZT_REQUIRE_EQ(set.sample_count, 2u);
    struct Want { const wchar_t* path; uint32_t code; };
    const Want wants[] = {{shader_cache, ERROR_SHARING_VIOLATION}, {crash_dumps, ERROR_ACCESS_DENIED}};
    for (uint32_t i = 0; i < 2; ++i) {
        ZT_CHECK_EQ(set.samples[i].path, wants[i].path);
        ZT_CHECK_EQ(set.samples[i].code, wants[i].code);
        ZT_CHECK_EQ(set.samples[i].stage, L"scan");
    }
    ZT_CHECK_EQ(set.directories_inspected, 0);
}

namespace {

const auto g_real_known_folder = __imp_SHGetKnownFolderPath;
const wchar_t* g_short_local_appdata = nullptr;

// Local app data as Windows gives it when the profile folder's name is longer than 8.3 allows
// and the registry holds the alias (%USERPROFILE% expanded to C:\Users\ADMINI~1).
HRESULT WINAPI known_folder_by_alias(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path) {
    if (!IsEqualGUID(id, FOLDERID_LocalAppData)) return g_real_known_folder(id, flags, token, path);
    const size_t bytes = (wcslen(g_short_local_appdata) + 1) * sizeof(wchar_t);
    *path = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
    if (!*path) return E_OUTOFMEMORY;
    memcpy(*path, g_short_local_appdata, bytes);
    return S_OK;
}

}  // namespace

// A profile folder named "Administrator" has the 8.3 alias ADMINI~1, and that is how the temp
// path and known folders come on many machines. The roots are walked by their long names:
// nothing is reported unreadable, the old files are found and the clean takes them.
ZT_TEST(scan_walks_roots_given_by_their_8_3_alias_and_the_clean_takes_their_old_files) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t local[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"scan-alias"));
    ZT_REQUIRE(zt::join(local, dir, L"Administrator\\AppData\\Local"));
    enum Source { TEMP_VARIABLES, KNOWN_FOLDER };
    struct Case { Source source; uint32_t category; const wchar_t* root; const wchar_t* old_file; const wchar_t* new_file; };
    static constexpr Case cases[] = {
        {TEMP_VARIABLES, CATEGORY_WINDOWS_TEMP,  L"Temp",       L"old\\setup-log.tmp",    L"new.tmp"},
        {KNOWN_FOLDER,   CATEGORY_CRASH_REPORTS, L"CrashDumps", L"editor.exe.4120.dmp",    L"editor.exe.5532.dmp"},
    };
    zt::FixtureTree tree;
    tree.adopt(dir, true);
    for (const Case& c : cases) {
        zt::SharedScanSetCleaner cleaner;
        wchar_t root[zt::FIXTURE_PATH_CHARS];
        wchar_t old_file[zt::FIXTURE_PATH_CHARS];
        wchar_t new_file[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(root, local, c.root));
        ZT_REQUIRE(zt::join(old_file, root, c.old_file) && tree.make_file(old_file, 4096, 20 * DAY, 20 * DAY));
        ZT_REQUIRE(zt::join(new_file, root, c.new_file) && tree.make_file(new_file, 4096, DAY, DAY));
        wchar_t alias[zt::FIXTURE_PATH_CHARS];
        const wchar_t* aliased = c.source == KNOWN_FOLDER ? local : root;
        const DWORD n = GetShortPathNameW(aliased, alias, ARRAYSIZE(alias));
        ZT_REQUIRE(n > 0 && n < ARRAYSIZE(alias));
        zt::print(L"  %ls\n", alias);
        ZT_REQUIRE(!names_equal(alias, aliased));

        {
            zt::TempPathOverride temp;
            g_short_local_appdata = alias;
            zt::ImportSwap<decltype(__imp_SHGetKnownFolderPath)> known(
                &__imp_SHGetKnownFolderPath, c.source == KNOWN_FOLDER ? known_folder_by_alias : g_real_known_folder);
            if (c.source == TEMP_VARIABLES) ZT_REQUIRE(temp.point_to(alias));
            zt::run_scan(1u << c.category, dir[0]);
        }
        ScanSet& set = g_operation.scan_set;
        if (!ZT_CHECK_EQ(set.sample_count, 0u)) zt::print_samples(set);
        ZT_CHECK_EQ(set.inaccessible_count, 0);
        ZT_CHECK_EQ(set.partial, 0);
        // The prefix's own temp folders are scanned too; only this root's files are checked.
        ZT_CHECK(set_holds(set, old_file));
        ZT_CHECK(!set_holds(set, new_file));
        ZT_CHECK(set.too_new_count >= 1);

        g_operation.stop_requested = 0;
        files_processed = 0;
        run_clean_body();
        ZT_CHECK_EQ(set.verified_absent.count, set.candidates.count);
        if (!ZT_CHECK_EQ(set.sample_count, 0u)) zt::print_samples(set);
        ZT_CHECK(!zt::path_exists(old_file));
        ZT_CHECK(zt::path_exists(new_file));
    }
}
