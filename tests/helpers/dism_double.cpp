// Stands in for Dism.exe in update-cleanup tests. The test that starts it (its parent process)
// writes C:\ztest\dism-double\<parent id>.code with "<exit code> [milliseconds to wait]"; this
// program then writes <parent id>.record — its own path, its command line and its working
// directory, one per line, UTF-16 — waits, and exits with that code. Started by anybody else
// it does nothing and exits 0, like Wine's own stub.
#include <windows.h>
#include <tlhelp32.h>
#include <cwchar>
#include <cstdio>
#include <cstdlib>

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

static bool read_request(const wchar_t* path, DWORD* code, DWORD* wait_ms) {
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

int wmain(int, wchar_t**) {
    const DWORD parent = parent_process_id();
    wchar_t request[MAX_PATH];
    wchar_t record[MAX_PATH];
    _snwprintf(request, ARRAYSIZE(request), L"C:\\ztest\\dism-double\\%lu.code", parent);
    _snwprintf(record, ARRAYSIZE(record), L"C:\\ztest\\dism-double\\%lu.record", parent);
    DWORD code = 0;
    DWORD wait_ms = 0;
    if (!read_request(request, &code, &wait_ms)) return 0;

    static wchar_t text[8192];
    wchar_t module[MAX_PATH] = {};
    wchar_t directory[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, ARRAYSIZE(module));
    GetCurrentDirectoryW(ARRAYSIZE(directory), directory);
    const int n = _snwprintf(text, ARRAYSIZE(text) - 1, L"%ls\n%ls\n%ls\n", module, GetCommandLineW(), directory);
    HANDLE file = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (n > 0) WriteFile(file, text, static_cast<DWORD>(n) * sizeof(wchar_t), &written, nullptr);
        CloseHandle(file);
    }
    Sleep(wait_ms);
    return static_cast<int>(code);
}
