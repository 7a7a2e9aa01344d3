// Second programs a window test starts: copies of a helper under a chosen image name, held in a
// job that ends them all when the test lets go, so no failure path leaves one running.
#include "driver.h"

#include <cwchar>

#include "fixture.h"
#include "zt.h"

namespace gui {

StandIns::StandIns() {
    job_ = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_) SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
}

StandIns::~StandIns() {
    end_all();
    for (int i = 0; i < count_; ++i) CloseHandle(processes_[i]);
    if (job_) CloseHandle(job_);
}

int StandIns::start(const wchar_t* helper, const wchar_t* target, const wchar_t* arguments) {
    if (count_ >= MAX_STAND_INS) return -1;
    wchar_t source[zt::FIXTURE_PATH_CHARS];
    wchar_t file[64];
    _snwprintf(file, ARRAYSIZE(file), L"%ls.exe", helper);
    file[ARRAYSIZE(file) - 1] = 0;
    if (!zt::beside_test(source, file)) return -1;
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    wcscpy(folder, target);
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (!slash) return -1;
    *slash = 0;
    if (!make_dirs(folder)) return -1;
    if (!CopyFileW(source, target, FALSE)) {
        zt::print(L"  CopyFileW to %ls failed: %lu\n", target, GetLastError());
        return -1;
    }
    wchar_t command[2 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" %ls", target, arguments);
    command[ARRAYSIZE(command) - 1] = 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(target, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &info)) {
        zt::print(L"  CreateProcessW %ls failed: %lu\n", target, GetLastError());
        return -1;
    }
    if (job_ && !AssignProcessToJobObject(job_, info.hProcess))
        zt::print(L"  AssignProcessToJobObject failed: %lu\n", GetLastError());
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    processes_[count_] = info.hProcess;
    ids_[count_] = info.dwProcessId;
    return count_++;
}

bool StandIns::runs(int i) const { return WaitForSingleObject(processes_[i], 0) == WAIT_TIMEOUT; }

DWORD StandIns::exit_code(int i, DWORD wait_ms) const {
    if (WaitForSingleObject(processes_[i], wait_ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = 0;
    return GetExitCodeProcess(processes_[i], &code) ? code : ~0u;
}

// A stand-in with a window is ready once the window shows; one without is ready at once.
HWND StandIns::wait_window(int i, DWORD wait_ms) const { return find_visible_window(ids_[i], wait_ms); }

void StandIns::end_all() {
    for (int i = 0; i < count_; ++i) {
        if (runs(i)) TerminateProcess(processes_[i], 1);
        WaitForSingleObject(processes_[i], 10000);
    }
}

}  // namespace gui
