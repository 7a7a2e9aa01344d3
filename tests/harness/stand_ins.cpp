// Helper programs started under chosen paths and image names.
#include "stand_ins.h"

#include <cwchar>

#include "fixture.h"
#include "zt.h"

namespace zt {
namespace {

// Carries the wanted process id into the EnumWindows callback and the first matching window back
// out of it.
struct WindowSearch {
    DWORD pid;
    HWND found;
};

// Returning TRUE lets enumeration go on past windows of other processes and hidden ones. Returning
// FALSE stops it at the first visible window of the wanted process that it reaches.
BOOL CALLBACK visible_window_of(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->pid || !IsWindowVisible(window)) return TRUE;
    search->found = window;
    return FALSE;
}

// Accepts a drive path such as "C:\x" or a path starting with "\\". Anything else is joined under
// folder_ by start. Short-circuiting stops it reading past the terminator of a one-character
// string.
bool is_absolute(const wchar_t* path) {
    return (path[0] && path[1] == L':' && path[2] == L'\\') || (path[0] == L'\\' && path[1] == L'\\');
}

// Every folder above `path` (a drive path), so a stand-in can sit in a folder named like a browser.
bool make_parents(const wchar_t* path) {
    // Rejects paths of three characters or fewer, which cannot name a file below a folder, and
    // paths that would be truncated.
    wchar_t folder[FIXTURE_PATH_CHARS];
    const int n = _snwprintf(folder, ARRAYSIZE(folder), L"%ls", path);
    if (n <= 3 || n >= static_cast<int>(ARRAYSIZE(folder))) return false;
    // Cuts off the file name, so "C:\a\b\x.exe" leaves "C:\a\b".
    wchar_t* last = wcsrchr(folder, L'\\');
    if (!last || last < folder + 2) return false;
    *last = 0;
    // Starts after the "C:\" root and cuts the string briefly at each backslash. This creates
    // "C:\a" before "C:\a\b", parents first. Failures are ignored because a folder may already
    // exist; the attribute check below decides the result.
    for (wchar_t* at = folder + 3; *at; ++at) {
        if (*at != L'\\') continue;
        *at = 0;
        CreateDirectoryW(folder, nullptr);
        *at = L'\\';
    }
    CreateDirectoryW(folder, nullptr);
    const DWORD attributes = GetFileAttributesW(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// The deadline is fixed once and the search polls every 20 ms. At least one search runs even when
// wait_ms is 0.
HWND find_visible_window(DWORD process_id, DWORD wait_ms) {
    const ULONGLONG until = GetTickCount64() + wait_ms;
    for (;;) {
        WindowSearch search{process_id, nullptr};
        EnumWindows(visible_window_of, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        if (GetTickCount64() >= until) return nullptr;
        Sleep(20);
    }
}

// Copies at most one character less than the buffer holds, so the zero-initialized last character
// stays a terminator even when the text is truncated. If making or configuring the job fails, job_
// stays null and every start with in_job fails.
StandIns::StandIns(const wchar_t* folder) {
    if (folder) _snwprintf(folder_, ARRAYSIZE(folder_) - 1, L"%ls", folder);
    job_ = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_ && !SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        zt::print(L"SetInformationJobObject failed: %lu\n", GetLastError());
        CloseHandle(job_);
        job_ = nullptr;
    }
}

// Processes first, then the job: closing the job kills whatever is still inside it.
StandIns::~StandIns() {
    end_all();
    // Handles are closed only after end_all has waited for each process.
    for (int i = 0; i < count_; ++i) forget(i);
    if (job_) CloseHandle(job_);
}

bool StandIns::place(const wchar_t* helper, const wchar_t* target) {
    wchar_t file[64];
    wchar_t source[FIXTURE_PATH_CHARS];
    // Source and target must both fit their buffers, or nothing is copied.
    const int n = _snwprintf(file, ARRAYSIZE(file), L"%ls.exe", helper);
    if (n <= 0 || n >= static_cast<int>(ARRAYSIZE(file)) || !beside_test(source, file)) return false;
    if (!make_parents(target)) {
        zt::print(L"cannot make the folders of %ls\n", target);
        return false;
    }
    // CopyFileW is told to fail when the target exists, and that case counts as success, so a copy
    // already at the target is reused.
    if (CopyFileW(source, target, TRUE)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS) return true;
    zt::print(L"CopyFileW to %ls failed: %lu\n", target, error);
    return false;
}

int StandIns::start(const wchar_t* helper, const wchar_t* relative_or_absolute, const wchar_t* arguments,
                    bool in_job) {
    // Indices are never reused, so at most 16 starts are allowed per object, including forgotten
    // ones.
    if (count_ >= MAX_STAND_INS) return -1;
    if (in_job && !job_) return -1;
    wchar_t target[FIXTURE_PATH_CHARS];
    if (is_absolute(relative_or_absolute) || !folder_[0]) {
        const int n = _snwprintf(target, ARRAYSIZE(target), L"%ls", relative_or_absolute);
        if (n <= 0 || n >= static_cast<int>(ARRAYSIZE(target))) return -1;
    } else if (!join(target, folder_, relative_or_absolute)) {
        return -1;
    }
    if (!place(helper, target)) return -1;
    wchar_t command[2 * FIXTURE_PATH_CHARS];
    // The program path is quoted so spaces in it survive. Null arguments leave only a trailing
    // space.
    const int n = _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" %ls", target, arguments ? arguments : L"");
    if (n <= 0 || n >= static_cast<int>(ARRAYSIZE(command))) return -1;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so it cannot run a moment outside it.
    if (!CreateProcessW(target, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED | DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &info)) {
        zt::print(L"CreateProcessW %ls failed: %lu\n", target, GetLastError());
        return -1;
    }
    // The process has not run yet, so terminating it here ends it before any of its code executes.
    if (in_job && !AssignProcessToJobObject(job_, info.hProcess)) {
        zt::print(L"AssignProcessToJobObject failed: %lu\n", GetLastError());
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return -1;
    }
    // The main thread handle is not needed once the process runs, so it is closed here.
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    // The returned index stays valid for operator[], runs, exit_code and end.
    children_[count_] = {info.hProcess, info.dwProcessId};
    return count_++;
}

int StandIns::start_browser(const wchar_t* target, const wchar_t* mode, bool in_job) {
    return start(L"browser_standin", target, mode, in_job);
}

// A zero-timeout wait that times out means the process still runs. A forgotten handle reads as not
// running.
bool StandIns::runs(int i) const {
    return i >= 0 && i < count_ && children_[i].process &&
           WaitForSingleObject(children_[i].process, 0) == WAIT_TIMEOUT;
}

// Returns ~0u for a bad index, a forgotten handle or a failed query.
DWORD StandIns::exit_code(int i, DWORD wait_ms) const {
    if (i < 0 || i >= count_ || !children_[i].process) return ~0u;
    if (WaitForSingleObject(children_[i].process, wait_ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = 0;
    return GetExitCodeProcess(children_[i].process, &code) ? code : ~0u;
}

// A stand-in with a window is ready once the window shows.
HWND StandIns::wait_window(int i, DWORD wait_ms) const {
    if (i < 0 || i >= count_) return nullptr;
    return find_visible_window(children_[i].pid, wait_ms);
}

// Terminates only a process that still runs, then waits up to 10 s for it to end. The handle is
// kept.
void StandIns::end(int i) {
    if (i < 0 || i >= count_ || !children_[i].process) return;
    if (WaitForSingleObject(children_[i].process, 0) == WAIT_TIMEOUT) TerminateProcess(children_[i].process, 1);
    WaitForSingleObject(children_[i].process, 10000);
}

void StandIns::end_all() {
    for (int i = 0; i < count_; ++i) end(i);
}

// The null marks the slot so later calls skip it. count_ is not reduced, so the other indices keep
// their meaning.
void StandIns::forget(int i) {
    if (i < 0 || i >= count_ || !children_[i].process) return;
    CloseHandle(children_[i].process);
    children_[i].process = nullptr;
}

}  // namespace zt
