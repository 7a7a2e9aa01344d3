// Runs ZORVEK_CLEANER.exe with arguments as a second process, its standard output on a pipe
// and its standard error in a file, the way a script or a scheduled task starts it.
#pragma once
#include <windows.h>
#include <string>

namespace gui {

class CliRun {
public:
    CliRun() = default;
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;
    ~CliRun();

    // `flags` go to CreateProcessW (CREATE_NEW_PROCESS_GROUP for the Ctrl+C tests).
    [[nodiscard]] bool start(const wchar_t* arguments, DWORD flags = 0);
    // Reads what is there; true once the process has ended and everything was read.
    bool pump(DWORD wait_ms);
    // Waits for the end; the exit code, or ~0u when it did not end within wait_ms (then killed).
    DWORD finish(DWORD wait_ms = 120000);
    [[nodiscard]] DWORD pid() const { return process_.dwProcessId; }
    [[nodiscard]] HANDLE process() const { return process_.hProcess; }

    std::string out;     // the raw bytes of standard output
    std::wstring err;    // standard error, decoded from UTF-8

private:
    void drain();
    PROCESS_INFORMATION process_{};
    HANDLE out_read_ = nullptr;
    HANDLE err_file_ = nullptr;
    wchar_t err_path_[1024]{};
    bool ended_ = false;
};

// Starts, waits and reads in one go; the exit code (~0u when it did not end in time).
DWORD run_cli(const wchar_t* arguments, std::string* out, std::wstring* err, DWORD wait_ms = 120000);

std::wstring from_utf8(const std::string& bytes);

// Suspends or resumes every thread of a process (a clean held still at a chosen moment).
bool suspend_process(DWORD pid, bool suspend);

}  // namespace gui
