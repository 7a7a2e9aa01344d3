// The old-updates cleanup: Windows' servicing tool, run elevated, removes superseded update components.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "fs/fs.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

static constexpr wchar_t DISM_PARAMETERS[] = L"/Online /Cleanup-Image /StartComponentCleanup /NoRestart";
static constexpr DWORD EXIT_RESTART_REQUIRED = 3010;

// Has Windows' own servicing tool remove superseded update components, elevated, and waits
// for it however long it takes; only its exit code is read.
void run_update_cleanup() {
    // The status is reset before any early return, so a failed directory lookup, path join or COM
    // start reports UPDATE_NOT_STARTED with error 0.
    g_operation.update_status = UPDATE_NOT_STARTED;
    g_operation.update_error = 0;
    wchar_t system_dir[260] = {};
    const UINT n = GetSystemDirectoryW(system_dir, ARRAYSIZE(system_dir));
    // Zero means the call failed, and a result above 259 is the length it needed, so the buffer
    // was too short and the tool is not started.
    if (n < 1 || n > 259) return;
    wchar_t dism[PATH_BUFFER_CHARS] = {};
    if (!join_path(dism, system_dir, L"Dism.exe")) return;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) return;

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOCLOSEPROCESS returns the handle to wait on. NOASYNC lets the launch finish before
    // CoUninitialize runs. FLAG_NO_UI keeps the shell from showing error boxes.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = g_operation.main_window;
    // The runas verb asks for elevation through a consent prompt, and declining it fails the
    // launch with ERROR_CANCELLED.
    info.lpVerb = L"runas";
    info.lpFile = dism;
    info.lpParameters = DISM_PARAMETERS;
    info.lpDirectory = system_dir;
    info.nShow = SW_HIDE;
    const BOOL launched = ShellExecuteExW(&info);
    if (!launched) {
        g_operation.update_error = GetLastError();
        if (g_operation.update_error == ERROR_CANCELLED) g_operation.update_status = UPDATE_PROMPT_CANCELLED;
    }
    CoUninitialize();
    // A launch can succeed without yielding a process handle, and then there is nothing to wait
    // on.
    if (!launched || !info.hProcess) return;

    DWORD code = 0;
    // The exit code is mapped as follows: 3010 becomes UPDATE_RESTART_REQUESTED, 0 becomes
    // UPDATE_FINISHED, and any other value becomes UPDATE_FAILED, with the code kept in
    // update_error.
    if (WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &code)) {
        g_operation.update_error = code;
        g_operation.update_status = code == EXIT_RESTART_REQUIRED ? UPDATE_RESTART_REQUESTED
                                    : code == 0                  ? UPDATE_FINISHED
                                                                 : UPDATE_FAILED;
    } else {
        // If the wait or the exit code read fails, the status stays UPDATE_NOT_STARTED and the
        // system error is kept instead.
        g_operation.update_error = GetLastError();
    }
    CloseHandle(info.hProcess);
}
