// Runs the program with arguments: standard output on a pipe, standard error in a file.
#include "cli_support.h"

#include <tlhelp32.h>
#include <cwchar>

#include "driver.h"
#include "fixture.h"
#include "zt.h"

namespace gui {

CliRun::~CliRun() {
    // A child still running when the run is dropped is killed with exit code 99. It gets up to 5
    // seconds to go before its handles are closed.
    if (process_.hProcess && !ended_) {
        TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, 5000);
    }
    if (process_.hThread) CloseHandle(process_.hThread);
    if (process_.hProcess) CloseHandle(process_.hProcess);
    if (out_read_) CloseHandle(out_read_);
    if (err_file_) CloseHandle(err_file_);
    // err_path_ is non-empty only once start has named the file, so the temporary standard-error
    // file is removed only after start ran.
    if (err_path_[0]) DeleteFileW(err_path_);
}

bool CliRun::start(const wchar_t* arguments, DWORD flags) {
    // When no program path is set yet, the first positional argument supplies it.
    if (!app_path()[0] && zt::positional(0)) set_app_path(zt::positional(0));
    static LONG serial = 0;
    wchar_t temp[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temp)) return false;
    // The process id plus a counter shared by every run in this process keeps each run's error
    // file name distinct.
    _snwprintf(err_path_, ARRAYSIZE(err_path_) - 1, L"%lszvk-cli-err-%lu-%ld.txt", temp, GetCurrentProcessId(),
               InterlockedIncrement(&serial));
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out_write = nullptr;
    if (!CreatePipe(&out_read_, &out_write, &inherit, 1 << 16)) return false;
    // Only the write end passes to the child. The read end stays with this process alone.
    SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
    // The file is opened with the inheritable attributes, so the child writes to this same handle.
    // pump then reads it back through the same handle.
    err_file_ = CreateFileW(err_path_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (err_file_ == INVALID_HANDLE_VALUE) {
        err_file_ = nullptr;
        CloseHandle(out_write);
        return false;
    }
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out_write;
    si.hStdError = err_file_;
    std::wstring command = L"\"";
    command += app_path();
    command += L"\" ";
    command += arguments;
    // CreateProcessW takes a writable command line, so it gets a copy. The copy is refreshed
    // before the retry.
    std::wstring writable = command;
    BOOL made = CreateProcessW(app_path(), &writable[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &process_);
    // Wine's server now and then refuses a process creation under load with ERROR_INTERNAL_ERROR
    // before the program runs at all; one more try, said aloud, tells that apart from a program
    // that cannot start.
    if (!made && GetLastError() == ERROR_INTERNAL_ERROR) {
        zt::print(L"  starting %ls failed with %lu; trying once more\n", command.c_str(), GetLastError());
        Sleep(500);
        writable = command;
        made = CreateProcessW(app_path(), &writable[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &process_);
    }
    // The parent's write end is closed so that the pipe reports its end once the child exits.
    // Without this, the final read loop in pump would block for ever.
    CloseHandle(out_write);
    if (!made) zt::print(L"  could not start %ls: %lu\n", command.c_str(), GetLastError());
    return made != FALSE;
}

// The function reads only as many bytes as PeekNamedPipe reports waiting, so it never blocks while
// the child runs. It stops when the pipe is empty, closed or fails.
void CliRun::drain() {
    DWORD available = 0;
    while (out_read_ && PeekNamedPipe(out_read_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char buffer[8192];
        DWORD got = 0;
        if (!ReadFile(out_read_, buffer, sizeof(buffer), &got, nullptr) || got == 0) return;
        out.append(buffer, got);
    }
}

bool CliRun::pump(DWORD wait_ms) {
    drain();
    if (ended_) return true;
    const ULONGLONG until = GetTickCount64() + wait_ms;
    for (;;) {
        // Waiting in 20 ms steps and draining between them keeps the 64 KiB pipe from filling. A
        // full pipe would stall a child that writes a lot.
        const DWORD waited = WaitForSingleObject(process_.hProcess, 20);
        drain();
        if (waited == WAIT_OBJECT_0) break;
        // On a timeout the process is left running and false is returned, and ended_ stays false.
        if (GetTickCount64() >= until) return false;
    }
    // Whatever the process wrote before it ended is in the pipe now.
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(out_read_, buffer, sizeof(buffer), &got, nullptr) && got > 0) out.append(buffer, got);
    ended_ = true;
    std::string bytes;
    // The child's writes moved the shared file position, so it is reset to read the file from its
    // start.
    SetFilePointer(err_file_, 0, nullptr, FILE_BEGIN);
    while (ReadFile(err_file_, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
    err = from_utf8(bytes);
    return true;
}

DWORD CliRun::finish(DWORD wait_ms) {
    // ~0u stands for a run that never started or never ended in time. It is also left if the exit
    // code cannot be read.
    if (!process_.hProcess) return ~0u;
    if (!pump(wait_ms)) {
        zt::print(L"  the command line did not end within %lu ms\n", wait_ms);
        TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, 5000);
        ended_ = true;
        return ~0u;
    }
    DWORD code = ~0u;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

// The output and error text are copied out before the run's destructor closes the handles and
// deletes the error file.
DWORD run_cli(const wchar_t* arguments, std::string* out, std::wstring* err, DWORD wait_ms) {
    CliRun run;
    if (!run.start(arguments)) return ~0u;
    const DWORD code = run.finish(wait_ms);
    if (out) *out = run.out;
    if (err) *err = run.err;
    return code;
}

std::wstring from_utf8(const std::string& bytes) {
    // Empty input returns early, because a zero-length conversion has nothing to size.
    if (bytes.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], n);
    return text;
}

// The snapshot lists every thread on the system, and only threads owned by pid are touched.
// Suspensions nest, so each suspend needs a matching resume. The function returns true if at least
// one thread changed.
bool suspend_process(DWORD pid, bool suspend) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    int touched = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid) continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        const DWORD result = suspend ? SuspendThread(thread) : ResumeThread(thread);
        if (result != static_cast<DWORD>(-1)) ++touched;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return touched > 0;
}

}  // namespace gui
