// The old-updates cleanup against a test double put in place of the prefix's Dism.exe
// (helpers/dism_double.cpp, harness/dism_fixture.h): how it is started, how long it is waited
// for, and how its exit code and launch failures become the status. Wine's own stub is put
// back at the end.
#include "zt.h"
#include "fixture.h"
#include "dism_fixture.h"
#include "import_swap.h"

#include <shellapi.h>
#include <cwchar>

#include "fs/fs.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

namespace {

constexpr wchar_t PARAMETERS[] = L"/Online /Cleanup-Image /StartComponentCleanup /NoRestart";

// One call as the double recorded it, and whether it got to the end of its wait.
struct Record {
    wchar_t module[MAX_PATH];
    wchar_t command_line[2048];
    wchar_t directory[MAX_PATH];
    bool done;
};

bool copy_part(const wchar_t* from, const wchar_t* to, wchar_t* out, size_t capacity) {
    if (!from || !to || to < from || static_cast<size_t>(to - from) >= capacity) return false;
    wmemcpy(out, from, static_cast<size_t>(to - from));
    out[to - from] = 0;
    return true;
}

// The record of exactly one call: "<module>|<command line>|<directory>", maybe then "done".
bool read_record(const zt::DismFixture& dism, Record* r) {
    static char bytes[8192];
    static wchar_t text[8192];
    if (!dism.read_calls(GetCurrentProcessId(), bytes, sizeof(bytes))) return false;
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes, -1, text, ARRAYSIZE(text));
    if (n <= 0) return false;
    const wchar_t* end = wcsstr(text, L"\r\n");
    if (!end) return false;
    const wchar_t* first_bar = wcschr(text, L'|');
    const wchar_t* last_bar = first_bar;
    for (const wchar_t* at = first_bar; at && at < end; at = wcschr(at + 1, L'|')) last_bar = at;
    if (!first_bar || last_bar == first_bar || last_bar > end) return false;
    r->done = wcscmp(end + 2, L"done\r\n") == 0;
    return copy_part(text, first_bar, r->module, ARRAYSIZE(r->module)) &&
           copy_part(first_bar + 1, last_bar, r->command_line, ARRAYSIZE(r->command_line)) &&
           copy_part(last_bar + 1, end, r->directory, ARRAYSIZE(r->directory));
}

BOOL WINAPI refused_prompt(SHELLEXECUTEINFOW*) {
    SetLastError(ERROR_CANCELLED);
    return FALSE;
}

}  // namespace

ZT_TEST(exit_codes_become_statuses_after_an_exact_elevated_start) {
    zt::DismFixture dism;
    ZT_REQUIRE(dism.placed());
    const DWORD me = GetCurrentProcessId();
    g_operation.main_window = nullptr;

    struct Case { const char* request; DWORD code; UpdateCleanupStatus status; DWORD wait_ms; };
    static const Case cases[] = {
        {"0",        0,    UPDATE_FINISHED,          0},
        {"3010 400", 3010, UPDATE_RESTART_REQUESTED, 400},
        {"87",       87,   UPDATE_FAILED,            0},
        {"1",        1,    UPDATE_FAILED,            0},
    };
    for (const Case& c : cases) {
        dism.forget(me);
        ZT_REQUIRE(dism.answer(me, c.request));
        g_operation.update_status = UPDATE_FAILED;
        g_operation.update_error = 12345;
        const ULONGLONG started = GetTickCount64();
        run_update_cleanup();
        const ULONGLONG spent = GetTickCount64() - started;
        bool ok = ZT_CHECK_EQ(static_cast<uint32_t>(g_operation.update_status), static_cast<uint32_t>(c.status));
        ok &= ZT_CHECK_EQ(g_operation.update_error, c.code);
        ok &= ZT_CHECK(spent >= c.wait_ms);
        Record r{};
        ok &= ZT_CHECK(read_record(dism, &r));
        ok &= ZT_CHECK(names_equal(r.module, dism.tool()));
        ok &= ZT_CHECK_EQ(zt::arguments_of(r.command_line), PARAMETERS);
        ok &= ZT_CHECK(names_equal(r.directory, dism.system_dir()));
        ok &= ZT_CHECK(r.done);   // waited for to the end, never cut short
        if (!ok) zt::print(L"    exit code %lu; started as %ls in %ls\n", c.code, r.command_line, r.directory);
    }
}

ZT_TEST(a_missing_tool_is_not_started_and_keeps_the_launch_error) {
    zt::DismFixture dism(zt::DismFixture::MISSING);
    ZT_REQUIRE(dism.placed());
    ZT_REQUIRE_EQ(GetFileAttributesW(dism.tool()), INVALID_FILE_ATTRIBUTES);
    run_update_cleanup();
    const UpdateCleanupStatus status = g_operation.update_status;
    const uint32_t error = g_operation.update_error;
    ZT_CHECK_EQ(static_cast<uint32_t>(status), static_cast<uint32_t>(UPDATE_NOT_STARTED));
    ZT_CHECK_EQ(error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

// Wine's "runas" starts the program without any prompt, so a refusal cannot happen there;
// this process's import of ShellExecuteExW answers the way a refused prompt does on Windows.
using Launch = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
extern "C" Launch __imp_ShellExecuteExW;

ZT_TEST(a_refused_administrator_prompt_is_told_apart) {
    {
        zt::ImportSwap<Launch> refuse(&__imp_ShellExecuteExW, refused_prompt);
        run_update_cleanup();
    }
    ZT_CHECK_EQ(static_cast<uint32_t>(g_operation.update_status), static_cast<uint32_t>(UPDATE_PROMPT_CANCELLED));
    ZT_CHECK_EQ(g_operation.update_error, static_cast<uint32_t>(ERROR_CANCELLED));
}
