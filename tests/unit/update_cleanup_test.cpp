// The old-updates cleanup against a test double put in place of the prefix's Dism.exe
// (helpers/dism_double.cpp): how it is started, how long it is waited for, and how its exit
// code and launch failures become the status. Wine's own stub is put back at the end.
#include "zt.h"
#include "fixture.h"

#include <shellapi.h>
#include <cwchar>

#include "fs/fs.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

namespace {

constexpr wchar_t DOUBLE_DIR[] = L"C:\\ztest\\dism-double";
constexpr wchar_t PARAMETERS[] = L"/Online /Cleanup-Image /StartComponentCleanup /NoRestart";

struct Paths {
    wchar_t system_dir[MAX_PATH];
    wchar_t dism[zt::FIXTURE_PATH_CHARS];
    wchar_t stub_backup[zt::FIXTURE_PATH_CHARS];
    wchar_t double_exe[zt::FIXTURE_PATH_CHARS];
    wchar_t request[zt::FIXTURE_PATH_CHARS];
    wchar_t record[zt::FIXTURE_PATH_CHARS];
};

bool find_paths(Paths* p) {
    const UINT n = GetSystemDirectoryW(p->system_dir, ARRAYSIZE(p->system_dir));
    if (n == 0 || n >= ARRAYSIZE(p->system_dir)) return false;
    CreateDirectoryW(L"C:\\ztest", nullptr);
    CreateDirectoryW(DOUBLE_DIR, nullptr);
    const DWORD me = GetCurrentProcessId();
    _snwprintf(p->stub_backup, ARRAYSIZE(p->stub_backup), L"%ls\\stub-%lu.exe", DOUBLE_DIR, me);
    _snwprintf(p->request, ARRAYSIZE(p->request), L"%ls\\%lu.code", DOUBLE_DIR, me);
    _snwprintf(p->record, ARRAYSIZE(p->record), L"%ls\\%lu.record", DOUBLE_DIR, me);
    if (!zt::join(p->dism, p->system_dir, L"Dism.exe")) return false;
    // Put back under the very name it had (Wine's is "dism.exe").
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(p->dism, &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return zt::join(p->dism, p->system_dir, found.cFileName) && zt::beside_test(p->double_exe, L"dism_double.exe");
}

// Another test may be starting the stub at this moment, which holds the file for a blink.
bool copy_patiently(const wchar_t* from, const wchar_t* to) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (CopyFileW(from, to, FALSE)) return true;
        Sleep(100);
    }
    return false;
}

bool write_request(const Paths& p, const char* text) {
    HANDLE file = CreateFileW(p.request, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const DWORD length = static_cast<DWORD>(strlen(text));
    const bool ok = WriteFile(file, text, length, &written, nullptr) && written == length;
    CloseHandle(file);
    return ok;
}

struct Record {
    wchar_t module[MAX_PATH];
    wchar_t command_line[2048];
    wchar_t directory[MAX_PATH];
};

bool copy_line(const wchar_t** at, wchar_t* out, size_t capacity) {
    const wchar_t* end = wcschr(*at, L'\n');
    if (!end || static_cast<size_t>(end - *at) >= capacity) return false;
    wmemcpy(out, *at, static_cast<size_t>(end - *at));
    out[end - *at] = 0;
    *at = end + 1;
    return true;
}

bool read_record(const Paths& p, Record* r) {
    static wchar_t text[8192];
    HANDLE file = CreateFileW(p.record, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD read = 0;
    const BOOL ok = ReadFile(file, text, sizeof(text) - sizeof(wchar_t), &read, nullptr);
    CloseHandle(file);
    if (!ok) return false;
    text[read / sizeof(wchar_t)] = 0;
    const wchar_t* at = text;
    return copy_line(&at, r->module, ARRAYSIZE(r->module)) &&
           copy_line(&at, r->command_line, ARRAYSIZE(r->command_line)) &&
           copy_line(&at, r->directory, ARRAYSIZE(r->directory));
}

// The command line after the program's own name, quoted or not.
const wchar_t* arguments_of(const wchar_t* command_line) {
    const wchar_t* at = command_line;
    if (*at == L'"') {
        at = wcschr(at + 1, L'"');
        if (!at) return L"";
        ++at;
    } else {
        while (*at && *at != L' ') ++at;
    }
    while (*at == L' ') ++at;
    return at;
}

constexpr wchar_t WINE_OVERRIDES[] = L"Software\\Wine\\DllOverrides";

// Wine prefers its built-in program to a file of the same name in the system folder unless
// told otherwise for this name.
bool prefer_file_over_builtin(bool prefer) {
    if (!zt::is_wine()) return true;
    if (!prefer) return RegDeleteKeyValueW(HKEY_CURRENT_USER, WINE_OVERRIDES, L"dism.exe") == ERROR_SUCCESS;
    static constexpr wchar_t NATIVE[] = L"native";
    return RegSetKeyValueW(HKEY_CURRENT_USER, WINE_OVERRIDES, L"dism.exe", REG_SZ, NATIVE, sizeof(NATIVE)) ==
           ERROR_SUCCESS;
}

// The double stays in place only for the test's own scope.
struct DoubleInPlace {
    const Paths& paths;
    bool installed = false;
    explicit DoubleInPlace(const Paths& p) : paths(p) {
        installed = copy_patiently(p.dism, p.stub_backup) && copy_patiently(p.double_exe, p.dism) &&
                    prefer_file_over_builtin(true);
    }
    ~DoubleInPlace() {
        if (!prefer_file_over_builtin(false)) zt::report_failure(__FILE__, __LINE__, "override removed");
        if (!copy_patiently(paths.stub_backup, paths.dism)) zt::report_failure(__FILE__, __LINE__, "stub restored");
        DeleteFileW(paths.request);
        DeleteFileW(paths.record);
    }
};

BOOL WINAPI refused_prompt(SHELLEXECUTEINFOW*) {
    SetLastError(ERROR_CANCELLED);
    return FALSE;
}

}  // namespace

ZT_TEST(exit_codes_become_statuses_after_an_exact_elevated_start) {
    Paths p{};
    ZT_REQUIRE(find_paths(&p));
    DoubleInPlace swap(p);
    ZT_REQUIRE(swap.installed);
    g_operation.main_window = nullptr;

    struct Case { const char* request; DWORD code; UpdateCleanupStatus status; DWORD wait_ms; };
    static const Case cases[] = {
        {"0",        0,    UPDATE_FINISHED,          0},
        {"3010 400", 3010, UPDATE_RESTART_REQUESTED, 400},
        {"87",       87,   UPDATE_FAILED,            0},
        {"1",        1,    UPDATE_FAILED,            0},
    };
    for (const Case& c : cases) {
        DeleteFileW(p.record);
        ZT_REQUIRE(write_request(p, c.request));
        g_operation.update_status = UPDATE_FAILED;
        g_operation.update_error = 12345;
        const ULONGLONG started = GetTickCount64();
        run_update_cleanup();
        const ULONGLONG spent = GetTickCount64() - started;
        bool ok = ZT_CHECK_EQ(static_cast<uint32_t>(g_operation.update_status), static_cast<uint32_t>(c.status));
        ok &= ZT_CHECK_EQ(g_operation.update_error, c.code);
        ok &= ZT_CHECK(spent >= c.wait_ms);
        Record r{};
        ok &= ZT_CHECK(read_record(p, &r));
        ok &= ZT_CHECK(names_equal(r.module, p.dism));
        ok &= ZT_CHECK_EQ(arguments_of(r.command_line), PARAMETERS);
        ok &= ZT_CHECK(names_equal(r.directory, p.system_dir));
        if (!ok) zt::print(L"    exit code %lu; started as %ls in %ls\n", c.code, r.command_line, r.directory);
    }
}

ZT_TEST(a_missing_tool_is_not_started_and_keeps_the_launch_error) {
    Paths p{};
    ZT_REQUIRE(find_paths(&p));
    ZT_REQUIRE(copy_patiently(p.dism, p.stub_backup));
    ZT_REQUIRE(DeleteFileW(p.dism));
    run_update_cleanup();
    const UpdateCleanupStatus status = g_operation.update_status;
    const uint32_t error = g_operation.update_error;
    ZT_CHECK(copy_patiently(p.stub_backup, p.dism));
    ZT_CHECK_EQ(static_cast<uint32_t>(status), static_cast<uint32_t>(UPDATE_NOT_STARTED));
    ZT_CHECK_EQ(error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

// Wine's "runas" starts the program without any prompt, so a refusal cannot happen there;
// this process's import of ShellExecuteExW answers the way a refused prompt does on Windows.
extern "C" BOOL(WINAPI* __imp_ShellExecuteExW)(SHELLEXECUTEINFOW*);

ZT_TEST(a_refused_administrator_prompt_is_told_apart) {
    using Launch = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
    const Launch real = __imp_ShellExecuteExW;
    DWORD old = 0;
    VirtualProtect(&__imp_ShellExecuteExW, sizeof(void*), PAGE_READWRITE, &old);
    __imp_ShellExecuteExW = refused_prompt;
    run_update_cleanup();
    __imp_ShellExecuteExW = real;
    VirtualProtect(&__imp_ShellExecuteExW, sizeof(void*), old, &old);
    ZT_CHECK_EQ(static_cast<uint32_t>(g_operation.update_status), static_cast<uint32_t>(UPDATE_PROMPT_CANCELLED));
    ZT_CHECK_EQ(g_operation.update_error, static_cast<uint32_t>(ERROR_CANCELLED));
}
