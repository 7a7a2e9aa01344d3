// The deletion self-test: a fixture written, then deleted the way a clean deletes.
#include <windows.h>

#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

// The terminating zero is written too, so each fixture holds 29 bytes; the static_assert keeps
// that count true.
static constexpr char FIXTURE_CONTENT[] = "ZORVEK private deletion test";   // 28 characters and the zero byte
static_assert(sizeof(FIXTURE_CONTENT) == 29);

// result.stage holds the last stage entered. A failed run stops with it at the failing step, and
// only a full pass reaches TEST_STAGE_PASSED.
enum TestStage : int32_t {
    TEST_STAGE_NAME = 1,
    TEST_STAGE_DIRECTORY = 2,
    TEST_STAGE_WRITE = 3,
    TEST_STAGE_SCAN = 4,
    TEST_STAGE_DELETE = 5,
    TEST_STAGE_COOKIES = 6,
    TEST_STAGE_RESCAN = 7,
    TEST_STAGE_PASSED = 8,
};

// Copies at most MAX_PATH_CHARS units and then terminates, so the destination needs room for one
// more.
static void copy_path(wchar_t* destination, const wchar_t* source) {
    size_t i = 0;
    for (; source[i] && i < MAX_PATH_CHARS; ++i) destination[i] = source[i];
    destination[i] = 0;
}

// CREATE_NEW refuses an existing file. *created is set as soon as the file exists, so cleanup
// deletes it even when the write or close then fails. Each failure stores GetLastError in
// result.error and returns 0.
int write_test_fixture(const wchar_t* path, int* created) {
    DeletionTestResult& result = g_operation.test_result;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result.error = GetLastError();
        return 0;
    }
    *created = 1;
    DWORD written = 0;
    if (!WriteFile(file, FIXTURE_CONTENT, sizeof(FIXTURE_CONTENT), &written, nullptr) ||
        written != sizeof(FIXTURE_CONTENT)) {
        result.error = GetLastError();
        CloseHandle(file);
        return 0;
    }
    if (!CloseHandle(file)) {
        result.error = GetLastError();
        return 0;
    }
    return 1;
}

// The *_created flags tell the cleanup which of the two paths it must delete.
struct TestFiles {
    wchar_t index[PATH_BUFFER_CHARS];
    wchar_t cookies[PATH_BUFFER_CHARS];
    int index_created;
    int cookies_created;
    ScanSet set;
};

// Scans, deletes and rescans the private directory; returns with `stage` at the step reached.
static void exercise(TestFiles* files, const wchar_t* directory) {
    DeletionTestResult& result = g_operation.test_result;
    result.stage = TEST_STAGE_WRITE;
    // The stage is already WRITE, so a path too long to join reports that stage with error 0.
    if (!join_path(files->index, directory, L"index") || !join_path(files->cookies, directory, L"Cookies")) return;
    if (!write_test_fixture(files->index, &files->index_created)) return;
    if (!write_test_fixture(files->cookies, &files->cookies_created)) return;

    ScanContext context{&files->set, {}, nullptr};
    GetSystemTimeAsFileTime(&context.scan_time);
    result.stage = TEST_STAGE_SCAN;
    // The scan must take exactly one candidate, "index", and must leave "Cookies" alone.
    scan_directory(&context, directory, CATEGORY_BROWSER_CACHE, BROWSER_SLOT_NONE, RULE_CHROMIUM_CACHE);
    result.planned_files = files->set.candidates.count;
    result.planned_bytes = files->set.candidates.bytes;
    const CandidateDirectory* first = files->set.first_directory;
    if (files->set.candidates.count != 1 || !first || !first->first_file || !names_equal(first->first_file->name, L"index"))
        return;

    result.stage = TEST_STAGE_DELETE;
    delete_verified(&files->set);
    result.deleted_files = files->set.deleted.count;
    result.deleted_bytes = files->set.deleted.bytes;
    // Both counts must be exactly one: the file was deleted, and it was then seen to be gone.
    if (files->set.deleted.count != 1 || files->set.verified_absent.count != 1) return;

    result.stage = TEST_STAGE_COOKIES;
    // INVALID_FILE_ATTRIBUTES has every bit set. A missing Cookies file therefore fails here too,
    // and GetLastError says why.
    if (GetFileAttributesW(files->cookies) & FILE_ATTRIBUTE_DIRECTORY) {   // INVALID_FILE_ATTRIBUTES included
        result.error = GetLastError();
        return;
    }

    result.stage = TEST_STAGE_RESCAN;
    const uint32_t drive_letter = files->set.drive_letter;
    // The drive letter is kept across clear_scan_set, so the rescan works on the same drive.
    clear_scan_set(&files->set);
    files->set.drive_letter = drive_letter;
    scan_directory(&context, directory, CATEGORY_BROWSER_CACHE, BROWSER_SLOT_NONE, RULE_CHROMIUM_CACHE);
    // The test passes only when the rescan finds no candidate and no inaccessible file.
    if (files->set.candidates.count == 0 && files->set.inaccessible_count == 0) {
        result.passed = 1;
        result.stage = TEST_STAGE_PASSED;
    }
}

// Proves the scan-and-delete path on two private files in a fresh directory of the temp folder,
// and removes everything it created.
void run_deletion_test() {
    DeletionTestResult& result = g_operation.test_result;
    // The whole record is zeroed first, so nothing from an earlier run survives into this one.
    SecureZeroMemory(&result, sizeof(result));
    result.started = 1;
    result.stage = TEST_STAGE_NAME;

    wchar_t temp[PATH_BUFFER_CHARS] = {};
    // A path that is merely too long is no Windows failure: report 0, not some earlier code.
    SetLastError(ERROR_SUCCESS);
    // GetTempPathW returns the length without the terminator, or the size it needs when the buffer
    // is too small. Only lengths 1 to 247 go on.
    const DWORD n = GetTempPathW(ARRAYSIZE(temp), temp);
    if (n < 1 || n > 247) {
        result.error = GetLastError();
        return;
    }
    wchar_t directory[PATH_BUFFER_CHARS] = {};
    // Unique value 0 makes GetTempFileNameW create an empty file with a fresh name. That file is
    // deleted below and its name reused for the directory.
    if (!GetTempFileNameW(temp, L"zvk", 0, directory)) {
        result.error = GetLastError();
        return;
    }
    // The temporary folder is often given by its 8.3 alias, which the handle chain refuses
    // like any other alias; the test works on the long form of its own name.
    wchar_t long_name[PATH_BUFFER_CHARS] = {};
    const DWORD long_length = GetLongPathNameW(directory, long_name, ARRAYSIZE(long_name));
    // The long form replaces the name only when it fits; otherwise the name stays as it was.
    if (long_length > 0 && long_length < ARRAYSIZE(long_name)) copy_path(directory, long_name);
    result.stage = TEST_STAGE_DIRECTORY;
    if (!DeleteFileW(directory) || !CreateDirectoryW(directory, nullptr)) {
        result.error = GetLastError();
        return;
    }
    // Every failure from here on removes the directory it created before returning.
    TestFiles* files = alloc_zeroed<TestFiles>(1);
    if (!files) {
        result.error = ERROR_NOT_ENOUGH_MEMORY;
        RemoveDirectoryW(directory);
        return;
    }
    // The first unit of the directory path is its drive letter.
    files->set.drive_letter = directory[0];
    copy_path(result.path, directory);

    HandleChain chain{};
    FileIdentity identity{};
    DWORD chain_error = 0;
    // The chain stays open for the whole exercise and is closed only after the fixtures are
    // deleted, just before the directory is removed.
    if (!open_handle_chain(directory, &chain, &identity, &chain_error)) {
        result.error = chain_error;
        RemoveDirectoryW(directory);
        free_block(files);
        return;
    }
    exercise(files, directory);
    // When exercise failed without an error code of its own, the first error sample of the scan
    // gives the code and the path.
    if (!result.passed && result.error == 0 && files->set.sample_count != 0) {
        result.error = files->set.samples[0].code;
        copy_path(result.path, files->set.samples[0].path);
    }
    // Cleanup runs whatever stage was reached. Scan records are cleared, then the fixtures are
    // deleted (one already gone just fails the call), then the chain is closed, the directory
    // removed and the block freed.
    clear_scan_set(&files->set);
    if (files->index_created) DeleteFileW(files->index);
    if (files->cookies_created) DeleteFileW(files->cookies);
    close_handle_chain(&chain);
    RemoveDirectoryW(directory);
    free_block(files);
}
