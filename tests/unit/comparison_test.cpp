// The comparison of a new scan with the last clean: the path hash and table size as pure
// rules, then real scan sets of fixture folders, cleaned by verified deletion in between.
#include "zt.h"
#include "fixture.h"

#include <cwchar>

#include "engine/engine.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

namespace {

constexpr uint32_t BROWSER_MASK = 1u << CATEGORY_BROWSER_CACHE;

// One scan of `dir` by the Chromium cache rule into `set`, cleared first.
void scan_into(ScanSet* set, const wchar_t* dir) {
    clear_scan_set(set);
    set->drive_letter = dir[0];
    ScanContext context{set, {}, nullptr};
    GetSystemTimeAsFileTime(&context.scan_time);
    scan_directory(&context, dir, CATEGORY_BROWSER_CACHE, BROWSER_SLOT_NONE, RULE_CHROMIUM_CACHE);
}

// What the window does when a clean completes: the set becomes the last cleaned one.
void keep_as_last_cleaned(uint32_t mask) {
    clear_scan_set(&g_operation.last_cleaned_set);
    g_operation.last_cleaned_set = g_operation.scan_set;
    g_operation.scan_set.first_directory = nullptr;
    g_operation.scan_set.last_directory = nullptr;
    clear_scan_set(&g_operation.scan_set);
    g_operation.last_cleaned_mask = mask;
}

void clear_both_sets() {
    clear_scan_set(&g_operation.scan_set);
    clear_scan_set(&g_operation.last_cleaned_set);
}

uint64_t size_of(const ScanSet& set, const wchar_t* name) {
    for (const CandidateDirectory* d = set.first_directory; d; d = d->next)
        for (const CandidateFile* f = d->first_file; f; f = f->next)
            if (wcscmp(f->name, name) == 0) return f->size;
    return ~0ull;
}

bool make_cache_files(const wchar_t* dir, int count) {
    for (int i = 0; i < count; ++i) {
        wchar_t name[16];
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        _snwprintf(name, ARRAYSIZE(name), L"f_%06x", i);
        if (!zt::join(path, dir, name) || !zt::make_file(path, 100 + 1000 * static_cast<uint64_t>(i))) return false;
    }
    return true;
}

bool pairs_are_zero(const ScanSet& set) {
    return set.same_as_last.count == 0 && set.same_as_last.bytes == 0 && set.replaced_since_last.count == 0 &&
           set.replaced_since_last.bytes == 0 && set.new_since_last.count == 0 && set.new_since_last.bytes == 0;
}

}  // namespace

// Reference values from an independent implementation of the same FNV-1a variant.
ZT_TEST(path_hash_folds_ascii_letters_only_and_hashes_whole_units) {
    struct Case { const wchar_t* directory; const wchar_t* name; uint64_t want; };
    static const Case cases[] = {
        {L"",           L"",         0x44BD87D473CD93EDull},   // the state right after the separator
        {L"C:\\Dir",    L"File.TMP", 0xA957C6567A912E2Aull},
        {L"c:\\dir",    L"file.tmp", 0xA957C6567A912E2Aull},
        {L"",           L"\u0414",   0x9BA5C700C6593C1Bull},   // Д: one unit, not two bytes
        {L"",           L"\u0434",   0x9BA5A700C65905BBull},   // д
        {L"C:\\Caf\u00C9", L"x",     0xC24243E3676979CBull},
        {L"C:\\Caf\u00E9", L"x",     0xD5BF63E402F900EBull},
        {L"C:\\a",      L"b",        0xD3893D14CC4ADF2Bull},
        {L"C:",         L"a\\b",     0xD3893D14CC4ADF2Bull},   // the hash is of the joined path
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(path_hash(c.directory, c.name), c.want))
            zt::print(L"    %ls | %ls\n", c.directory, c.name);
    }
}

ZT_TEST(table_is_a_power_of_two_at_least_16_and_at_least_twice_the_files) {
    struct Case { uint64_t files; uint64_t slots; };
    static const Case cases[] = {
        {1, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 64}, {250000, 524288},
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(comparison_capacity(c.files), c.slots)) zt::print(L"    files %llu\n", c.files);
    }
}

// A file the clean could not delete is the same file afterwards; a file deleted and made
// again at the same path is another one; a file the clean never saw is new.
ZT_TEST(rescan_after_a_clean_tells_same_replaced_and_new_files_apart) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"cmp-clean"));
    ZT_REQUIRE(make_cache_files(dir, 12));
    ScanSet& scan = g_operation.scan_set;
    scan_into(&scan, dir);
    ZT_REQUIRE_EQ(scan.candidates.count, 12ull);

    wchar_t held_path[zt::FIXTURE_PATH_CHARS];
    wchar_t remade_path[zt::FIXTURE_PATH_CHARS];
    wchar_t new_path[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(held_path, dir, L"f_000003"));
    ZT_REQUIRE(zt::join(remade_path, dir, L"f_000005"));
    ZT_REQUIRE(zt::join(new_path, dir, L"f_0000ff"));
    zt::HeldObject held{};
    DWORD hold_error = 0;
    ZT_REQUIRE(zt::hold_open(&held, held_path, FILE_SHARE_READ, &hold_error));
    delete_verified(&scan);
    zt::release(&held);
    ZT_REQUIRE_EQ(scan.deleted.count, 11ull);
    ZT_REQUIRE_EQ(scan.failed_count, 1ull);
    const uint64_t held_size = size_of(scan, L"f_000003");
    keep_as_last_cleaned(BROWSER_MASK);

    // Linux may hand the freed inode number straight back; another creation time keeps the
    // remade file a different object, as a new file index would on Windows.
    ZT_REQUIRE(zt::make_file(remade_path, 5000));
    const FILETIME earlier = zt::time_ago(86400);
    ZT_REQUIRE(zt::set_times(remade_path, &earlier, nullptr));
    ZT_REQUIRE(zt::make_file(new_path, 7000));

    g_operation.category_mask = BROWSER_MASK;
    scan_into(&scan, dir);
    ZT_REQUIRE_EQ(scan.candidates.count, 3ull);
    compare_with_last_clean();
    ZT_CHECK_EQ(scan.comparison_done, 1);
    ZT_CHECK_EQ(scan.same_as_last.count, 1ull);
    ZT_CHECK_EQ(scan.same_as_last.bytes, held_size);
    ZT_CHECK_EQ(scan.replaced_since_last.count, 1ull);
    ZT_CHECK_EQ(scan.replaced_since_last.bytes, size_of(scan, L"f_000005"));
    ZT_CHECK_EQ(scan.new_since_last.count, 1ull);
    ZT_CHECK_EQ(scan.new_since_last.bytes, size_of(scan, L"f_0000ff"));
    clear_both_sets();
}

ZT_TEST(other_categories_another_drive_or_an_empty_clean_give_no_comparison) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"cmp-none"));
    ZT_REQUIRE(make_cache_files(dir, 2));
    scan_into(&g_operation.scan_set, dir);
    ZT_REQUIRE_EQ(g_operation.scan_set.candidates.count, 2ull);
    keep_as_last_cleaned(BROWSER_MASK);

    struct Case { const char* what; uint32_t new_mask; wchar_t last_drive; int done; };
    static const Case cases[] = {
        {"same categories and drive",   BROWSER_MASK,                        L'C', 1},
        {"drive letter in lower case",  BROWSER_MASK,                        L'c', 1},
        {"one more category",           BROWSER_MASK | 1u << CATEGORY_GRAPHICS, L'C', 0},
        {"another category",            1u << CATEGORY_WINDOWS_TEMP,         L'C', 0},
        {"another drive",               BROWSER_MASK,                        L'D', 0},
    };
    for (const Case& c : cases) {
        g_operation.last_cleaned_set.drive_letter = c.last_drive;
        g_operation.category_mask = c.new_mask;
        scan_into(&g_operation.scan_set, dir);
        compare_with_last_clean();
        const ScanSet& scan = g_operation.scan_set;
        bool ok = ZT_CHECK_EQ(scan.comparison_done, c.done);
        ok &= ZT_CHECK_EQ(scan.same_as_last.count, c.done ? 2ull : 0ull);
        if (!c.done) ok &= ZT_CHECK(pairs_are_zero(scan));
        if (!ok) zt::print(L"    case: %hs\n", c.what);
    }

    clear_scan_set(&g_operation.last_cleaned_set);
    g_operation.category_mask = BROWSER_MASK;
    scan_into(&g_operation.scan_set, dir);
    compare_with_last_clean();
    ZT_CHECK_EQ(g_operation.scan_set.comparison_done, 0);
    ZT_CHECK(pairs_are_zero(g_operation.scan_set));
    clear_both_sets();
}

// The recorded path of the last clean is respelled in place: ASCII case still matches,
// another case of a non-ASCII letter is another path.
ZT_TEST(paths_match_across_ascii_case_but_not_across_other_case) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"cmp-\u00E4"));
    ZT_REQUIRE(make_cache_files(dir, 3));
    scan_into(&g_operation.scan_set, dir);
    keep_as_last_cleaned(BROWSER_MASK);
    g_operation.category_mask = BROWSER_MASK;
    CandidateDirectory* last_dir = g_operation.last_cleaned_set.first_directory;
    ZT_REQUIRE(last_dir != nullptr);

    for (wchar_t* p = last_dir->path; *p; ++p)
        if (*p >= L'a' && *p <= L'z') *p = static_cast<wchar_t>(*p - 32);
    for (CandidateFile* f = last_dir->first_file; f; f = f->next)
        for (wchar_t* p = f->name; *p; ++p)
            if (*p >= L'a' && *p <= L'z') *p = static_cast<wchar_t>(*p - 32);
    scan_into(&g_operation.scan_set, dir);
    compare_with_last_clean();
    ZT_CHECK_EQ(g_operation.scan_set.comparison_done, 1);
    ZT_CHECK_EQ(g_operation.scan_set.same_as_last.count, 3ull);
    ZT_CHECK_EQ(g_operation.scan_set.new_since_last.count, 0ull);

    wchar_t* umlaut = wcschr(last_dir->path, L'\u00E4');
    ZT_REQUIRE(umlaut != nullptr);
    *umlaut = L'\u00C4';
    scan_into(&g_operation.scan_set, dir);
    compare_with_last_clean();
    ZT_CHECK_EQ(g_operation.scan_set.comparison_done, 1);
    ZT_CHECK_EQ(g_operation.scan_set.same_as_last.count, 0ull);
    ZT_CHECK_EQ(g_operation.scan_set.new_since_last.count, 3ull);
    clear_both_sets();
}

ZT_TEST(a_stop_request_leaves_the_comparison_undone) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"cmp-stop"));
    ZT_REQUIRE(make_cache_files(dir, 4));
    scan_into(&g_operation.scan_set, dir);
    keep_as_last_cleaned(BROWSER_MASK);
    g_operation.category_mask = BROWSER_MASK;
    scan_into(&g_operation.scan_set, dir);
    ZT_REQUIRE_EQ(g_operation.scan_set.candidates.count, 4ull);

    set_stop_flag(&g_operation.stop_requested);
    g_operation.stop_requested = 1;
    compare_with_last_clean();
    g_operation.stop_requested = 0;
    set_stop_flag(nullptr);
    ZT_CHECK_EQ(g_operation.scan_set.comparison_done, 0);
    ZT_CHECK_EQ(g_operation.scan_set.same_as_last.count, 0ull);
    clear_both_sets();
}
