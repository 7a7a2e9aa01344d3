// The built-in deletion test run for real in the test prefix's temporary folder: it passes and
// leaves nothing behind, and it fails at the right stage when the temporary folder is too long,
// a stop is requested, the scan takes the protected file, a candidate stays or the protected
// file goes.
#include "zt.h"
#include "deletion_faults.h"
#include "fixture.h"

#include <cwchar>

#include "engine/engine.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

namespace {

constexpr size_t MAX_NAMES = 256;

// The names in `dir` (which ends in a separator), joined into one '|'-separated text; empty on failure.
void list_names(const wchar_t* dir, wchar_t* out, size_t capacity) {
    out[0] = 0;
    wchar_t pattern[zt::FIXTURE_PATH_CHARS];
    _snwprintf(pattern, ARRAYSIZE(pattern), L"\\\\?\\%ls*", dir);
    pattern[ARRAYSIZE(pattern) - 1] = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return;
    size_t used = 0;
    do {
        const int n = _snwprintf(out + used, capacity - used, L"%ls|", found.cFileName);
        if (n < 0 || static_cast<size_t>(n) >= capacity - used) break;
        used += static_cast<size_t>(n);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// TMP and TEMP for this process, restored when it goes out of scope.
struct TempOverride {
    wchar_t tmp[zt::FIXTURE_PATH_CHARS] = {};
    wchar_t temp[zt::FIXTURE_PATH_CHARS] = {};
    explicit TempOverride(const wchar_t* folder) {
        GetEnvironmentVariableW(L"TMP", tmp, ARRAYSIZE(tmp));
        GetEnvironmentVariableW(L"TEMP", temp, ARRAYSIZE(temp));
        SetEnvironmentVariableW(L"TMP", folder);
        SetEnvironmentVariableW(L"TEMP", folder);
    }
    ~TempOverride() {
        SetEnvironmentVariableW(L"TMP", tmp[0] ? tmp : nullptr);
        SetEnvironmentVariableW(L"TEMP", temp[0] ? temp : nullptr);
    }
};

// A folder under `base` whose full path is exactly `length` units, made level by level.
bool make_folder_of_length(wchar_t* out, const wchar_t* base, size_t length) {
    wcscpy(out, base);
    size_t n = wcslen(out);
    while (n < length) {
        size_t part = length - n - 1;
        if (part > 100) part = 100;
        if (part == 0) return false;   // one unit left: no room for a separator and a name
        if (length - n - 1 - part == 1) part -= 1;   // never leave a single unit for the last level
        out[n] = L'\\';
        wmemset(out + n + 1, L'x', part);
        n += 1 + part;
        out[n] = 0;
        if (!zt::make_dir(out)) return false;
    }
    return n == length;
}

bool check_passed(const DeletionTestResult& result, const wchar_t* temp) {
    bool ok = ZT_CHECK_EQ(result.started, 1);
    ok &= ZT_CHECK_EQ(result.passed, 1);
    ok &= ZT_CHECK_EQ(result.stage, 8);
    ok &= ZT_CHECK_EQ(result.error, 0u);
    ok &= ZT_CHECK_EQ(result.planned_files, 1ull);
    ok &= ZT_CHECK_EQ(result.deleted_files, 1ull);
    ok &= ZT_CHECK_EQ(result.deleted_bytes, result.planned_bytes);
    // The path names the test's own folder in the temporary folder, which is gone again.
    ok &= ZT_CHECK(wcsncmp(result.path, temp, wcslen(temp)) == 0);
    ok &= ZT_CHECK(wcsncmp(result.path + wcslen(temp), L"zvk", 3) == 0);
    ok &= ZT_CHECK_EQ(GetFileAttributesW(result.path), INVALID_FILE_ATTRIBUTES);
    return ok;
}

}  // namespace

// Once in the prefix's own temporary folder, which other tests share, then in a private one
// that must be exactly as empty afterwards as before.
ZT_TEST(passes_on_a_healthy_prefix_and_leaves_no_trace) {
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(GetTempPathW(ARRAYSIZE(temp), temp) > 0);
    run_deletion_test();
    check_passed(g_operation.test_result, temp);

    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(folder, L"selftest-temp"));
    {
        TempOverride override_temp(folder);
        run_deletion_test();
    }
    wcscat(folder, L"\\");
    check_passed(g_operation.test_result, folder);
    wchar_t names[MAX_NAMES];
    list_names(folder, names, ARRAYSIZE(names));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(names), L".|..|");
}

// GetTempPathW adds a separator to the folder, so a folder of n - 1 units gives n. At 247 the
// test gets past its first stage; how far it gets then depends on the path limits of
// CreateDirectoryW, which Windows and Wine draw differently.
ZT_TEST(a_temporary_path_longer_than_247_units_fails_at_the_first_stage) {
    static const size_t lengths[] = {248, 300, 247};
    for (size_t units : lengths) {
        wchar_t base[zt::FIXTURE_PATH_CHARS];
        wchar_t folder[zt::FIXTURE_PATH_CHARS];
        wchar_t names[MAX_NAMES];
        ZT_REQUIRE(zt::make_fresh_dir(base, L"selftest-long"));
        ZT_REQUIRE(make_folder_of_length(folder, base, units - 1));
        {
            TempOverride override_temp(folder);
            SetLastError(ERROR_ALREADY_EXISTS);   // left over from anything before
            run_deletion_test();
        }
        const DeletionTestResult& result = g_operation.test_result;
        bool ok = ZT_CHECK_EQ(result.started, 1);
        if (units > 247) {
            ok &= ZT_CHECK_EQ(result.stage, 1);
            ok &= ZT_CHECK_EQ(result.passed, 0);
            // Windows answers a long TMP with its length; Wine refuses one beyond MAX_PATH (206).
            ok &= ZT_CHECK(result.error == 0 || result.error == ERROR_FILENAME_EXCED_RANGE);
        } else {
            ok &= ZT_CHECK(result.stage > 1);
        }
        const size_t shown = wcslen(result.path);
        zt::print(L"  temporary path of %zu units: stage %d, error %lu at ...%ls\n", units, result.stage, result.error,
                  result.path + (shown > 40 ? shown - 40 : 0));
        wcscat(folder, L"\\");
        list_names(folder, names, ARRAYSIZE(names));
        ok &= ZT_CHECK_EQ(static_cast<const wchar_t*>(names), L".|..|");
        if (!ok) zt::print(L"    temporary path of %zu units\n", units);
    }
}

// Windows often gives the temporary folder by its 8.3 alias (C:\\Users\\ADMINI~1\\...). The handle
// chain refuses every alias, so the test must work on the long form of its own folder.
ZT_TEST(a_temporary_folder_given_by_its_short_alias_still_passes) {
    wchar_t base[zt::FIXTURE_PATH_CHARS];
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    wchar_t alias[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(base, L"selftest-short"));
    ZT_REQUIRE(zt::join(folder, base, L"Temporary Files Of A Long Name"));
    ZT_REQUIRE(zt::make_dir(folder));
    const DWORD n = GetShortPathNameW(folder, alias, ARRAYSIZE(alias));
    ZT_REQUIRE(n > 0 && n < ARRAYSIZE(alias));
    ZT_REQUIRE(wcscmp(alias, folder) != 0);
    {
        TempOverride override_temp(alias);
        run_deletion_test();
    }
    wcscat(folder, L"\\");
    const DeletionTestResult& result = g_operation.test_result;
    if (!check_passed(result, folder)) zt::print(L"    alias %ls: stage %d, error %lu\n", alias, result.stage, result.error);
    wchar_t names[MAX_NAMES];
    list_names(folder, names, ARRAYSIZE(names));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(names), L".|..|");
}

ZT_TEST(a_stop_request_makes_it_fail_and_still_clean_up) {
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(folder, L"selftest-stop"));
    set_stop_flag(&g_operation.stop_requested);
    g_operation.stop_requested = 1;
    {
        TempOverride override_temp(folder);
        run_deletion_test();
    }
    g_operation.stop_requested = 0;
    set_stop_flag(nullptr);
    const DeletionTestResult& result = g_operation.test_result;
    ZT_CHECK_EQ(result.started, 1);
    ZT_CHECK_EQ(result.passed, 0);
    ZT_CHECK_EQ(result.stage, 4);
    ZT_CHECK_EQ(result.planned_files, 0ull);
    wchar_t names[MAX_NAMES];
    wcscat(folder, L"\\");
    list_names(folder, names, ARRAYSIZE(names));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(names), L".|..|");
}

// Each fault happens for real while the test runs; the test must say FAIL at the stage that
// caught it, with what Windows answered, and the report must print exactly that.
ZT_TEST(a_taken_protected_file_a_remaining_candidate_or_a_lost_protected_file_fail_the_test) {
    struct Case {
        zt::DeletionFault fault;
        int32_t stage;
        uint32_t error;
        uint64_t planned;
        uint64_t deleted;
        const wchar_t* left;   // what stays in the temporary folder when the fault is gone
        const wchar_t* line;
    };
    static constexpr Case cases[] = {
        {zt::FAULT_SCAN_TAKES_COOKIES, 4, 0, 2, 0, L".|..|",
         L"Private deletion test: FAIL | Stage: 4 | Windows: 0 | Planned: 2 | Verified deleted: 0\r\n"},
        {zt::FAULT_INDEX_HELD, 5, ERROR_SHARING_VIOLATION, 1, 0, L".|..|index|",
         L"Private deletion test: FAIL | Stage: 5 | Windows: 32 | Planned: 1 | Verified deleted: 0\r\n"},
        {zt::FAULT_COOKIES_DELETED, 6, ERROR_FILE_NOT_FOUND, 1, 1, L".|..|",
         L"Private deletion test: FAIL | Stage: 6 | Windows: 2 | Planned: 1 | Verified deleted: 1\r\n"},
    };
    for (const Case& c : cases) {
        wchar_t folder[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::make_fresh_dir(folder, L"selftest-fault"));
        {
            TempOverride override_temp(folder);
            zt::DeletionFaultScope fault(c.fault);
            run_deletion_test();
        }
        const DeletionTestResult& result = g_operation.test_result;
        bool ok = ZT_CHECK_EQ(result.started, 1);
        ok &= ZT_CHECK_EQ(result.passed, 0);
        ok &= ZT_CHECK_EQ(result.stage, c.stage);
        ok &= ZT_CHECK_EQ(result.error, c.error);
        ok &= ZT_CHECK_EQ(result.planned_files, c.planned);
        ok &= ZT_CHECK_EQ(result.deleted_files, c.deleted);
        // A held candidate is named by its own path, taken from the deletion's error sample.
        const bool names_index = wcsstr(result.path, L"\\index") != nullptr;
        ok &= ZT_CHECK_EQ(names_index, c.fault == zt::FAULT_INDEX_HELD);

        DetailsInputs inputs{};
        inputs.language = UI_ENGLISH;
        inputs.test_started = result.started;
        inputs.test_passed = result.passed;
        inputs.test_stage = result.stage;
        inputs.test_error = result.error;
        inputs.test_planned_files = result.planned_files;
        inputs.test_deleted_files = result.deleted_files;
        inputs.test_path = result.path;
        wchar_t report[8192];
        TextCursor cursor = make_cursor(report, ARRAYSIZE(report));
        write_details_report(&cursor, inputs);
        ok &= ZT_CHECK(wcsstr(report, c.line) != nullptr);

        // The held file stays behind in the test's own folder; nothing else does.
        wchar_t test_folder[zt::FIXTURE_PATH_CHARS];
        wcscpy(test_folder, result.path);
        if (names_index) *wcsrchr(test_folder, L'\\') = 0;
        wcscat(test_folder, L"\\");
        wchar_t names[MAX_NAMES];
        list_names(test_folder, names, ARRAYSIZE(names));
        if (names_index || names[0]) ok &= ZT_CHECK_EQ(static_cast<const wchar_t*>(names), c.left);
        wchar_t index[zt::FIXTURE_PATH_CHARS];
        if (zt::join(index, test_folder, L"index")) DeleteFileW(index);
        test_folder[wcslen(test_folder) - 1] = 0;
        RemoveDirectoryW(test_folder);
        wcscat(folder, L"\\");
        list_names(folder, names, ARRAYSIZE(names));
        ok &= ZT_CHECK_EQ(static_cast<const wchar_t*>(names), L".|..|");
        if (!ok) zt::print(L"    fault %d: stage %d, error %lu, path %ls\n", c.fault, result.stage, result.error, result.path);
    }
}
