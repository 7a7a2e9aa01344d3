// Second processes a test starts: copies of a helper program (tests/helpers) under chosen
// paths and image names, such as browser_standin.exe posing as chrome.exe.
#pragma once
#include <windows.h>

namespace zt {

struct Child {
    HANDLE process;   // null once forgotten
    DWORD pid;
};

// The first visible top-level window of a process, waited for up to wait_ms; null if none.
[[nodiscard]] HWND find_visible_window(DWORD process_id, DWORD wait_ms);

// Stand-ins started by one test. They sit in a job that kills them when it closes, and the
// destructor ends every one that still runs, so no failure path leaves one behind; ending
// them is never left to the program under test.
class StandIns {
public:
    // Relative targets are placed under `folder`; absolute ones (a drive or "\\") as given.
    explicit StandIns(const wchar_t* folder = nullptr);
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;
    ~StandIns();

    // Copies tests/helpers/<helper>.exe to `target`, making its folders (a copy already there
    // is reused), and starts it with `arguments`; its index, or -1. Outside the job only when
    // a test needs the process object to go away with its last handle.
    [[nodiscard]] int start(const wchar_t* helper, const wchar_t* target, const wchar_t* arguments,
                            bool in_job = true);
    // browser_standin.exe in one of its modes: "sleep", "window", "stubborn", "exit <ms>".
    [[nodiscard]] int start_browser(const wchar_t* target, const wchar_t* mode = L"sleep", bool in_job = true);

    [[nodiscard]] const Child& operator[](int i) const { return children_[i]; }
    [[nodiscard]] int size() const { return count_; }
    [[nodiscard]] bool runs(int i) const;
    // The exit code once it has ended within wait_ms, else STILL_ACTIVE.
    [[nodiscard]] DWORD exit_code(int i, DWORD wait_ms = 5000) const;
    [[nodiscard]] HWND wait_window(int i, DWORD wait_ms = 5000) const;

    // Terminates one that still runs and waits for its end; the handle stays for exit_code.
    void end(int i);
    void end_all();
    // Drops this test's handle, so that only the process itself keeps its object alive.
    void forget(int i);

private:
    static constexpr int MAX_STAND_INS = 16;
    [[nodiscard]] bool place(const wchar_t* helper, const wchar_t* target);
    wchar_t folder_[1024]{};
    HANDLE job_ = nullptr;
    Child children_[MAX_STAND_INS]{};
    int count_ = 0;
};

}  // namespace zt
