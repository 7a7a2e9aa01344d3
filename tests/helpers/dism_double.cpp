// Stands in for Dism.exe: a test puts it in place of the prefix's own (tests/harness/dism_double.h)
// and chooses its answer per caller, the process that starts it. In C:\ztest\dism-double:
//   <caller id>.code    "<exit code> [milliseconds to wait]", written by the test
//   <caller id>.calls   appended by this program, UTF-8: "<own path>|<command line>|<working
//                       directory>" when it starts, then "done" once it has waited
// It then exits with that code. Started by a process that chose nothing it records nothing and
// exits 0 at once, like Wine's own stub.
#include <windows.h>
#include <tlhelp32.h>
#include <cwchar>
#include <cstdlib>

static constexpr wchar_t FOLDER[] = L"C:\\ztest\\dism-double";

static DWORD parent_process_id() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD parent = 0;
    const DWORD me = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == me) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

static bool read_choice(const wchar_t* path, DWORD* code, DWORD* wait_ms) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char text[64] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, text, sizeof(text) - 1, &read, nullptr);
    CloseHandle(file);
    if (!ok || read == 0) return false;
    char* rest = nullptr;
    *code = strtoul(text, &rest, 10);
    *wait_ms = strtoul(rest, nullptr, 10);
    return true;
}

// Shares reading and writing, so a test may poll the file while a line is added.
static void record(const wchar_t* path, const wchar_t* line, int n) {
    static char bytes[16384];
    const int length = WideCharToMultiByte(CP_UTF8, 0, line, n, bytes, sizeof(bytes), nullptr, nullptr);
    if (length <= 0) return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

int wmain() {
    const DWORD caller = parent_process_id();
    wchar_t choice[MAX_PATH];
    wchar_t calls[MAX_PATH];
    _snwprintf(choice, ARRAYSIZE(choice), L"%ls\\%lu.code", FOLDER, caller);
    _snwprintf(calls, ARRAYSIZE(calls), L"%ls\\%lu.calls", FOLDER, caller);
    DWORD code = 0;
    DWORD wait_ms = 0;
    if (!read_choice(choice, &code, &wait_ms)) return 0;

    static wchar_t line[8192];
    wchar_t module[MAX_PATH] = {};
    wchar_t directory[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, ARRAYSIZE(module));
    GetCurrentDirectoryW(ARRAYSIZE(directory), directory);
    const int n = _snwprintf(line, ARRAYSIZE(line) - 1, L"%ls|%ls|%ls\r\n", module, GetCommandLineW(), directory);
    if (n > 0) record(calls, line, n);
    Sleep(wait_ms);
    record(calls, L"done\r\n", 6);
    return static_cast<int>(code);
}
