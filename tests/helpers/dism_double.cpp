// Stands in for Windows' Dism.exe: a test copies it over the prefix's own Dism.exe. It appends
// its command line and working directory to C:\ztest\dism-double\calls.txt and exits with the
// number written in C:\ztest\dism-double\exit-code.txt (0 when there is none).
#include <windows.h>
#include <cwchar>
#include <cstdlib>

static constexpr wchar_t EXIT_CODE_FILE[] = L"C:\\ztest\\dism-double\\exit-code.txt";
static constexpr wchar_t CALLS_FILE[] = L"C:\\ztest\\dism-double\\calls.txt";

static DWORD chosen_exit_code() {
    HANDLE file = CreateFileW(EXIT_CODE_FILE, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char digits[16] = {};
    DWORD got = 0;
    ReadFile(file, digits, sizeof(digits) - 1, &got, nullptr);
    CloseHandle(file);
    return static_cast<DWORD>(strtoul(digits, nullptr, 10));
}

static void record_call() {
    wchar_t directory[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, directory);
    wchar_t line[4096];
    const int n = _snwprintf(line, ARRAYSIZE(line), L"%ls|%ls\r\n", GetCommandLineW(), directory);
    if (n <= 0) return;
    char bytes[8192];
    const int length = WideCharToMultiByte(CP_UTF8, 0, line, n, bytes, sizeof(bytes), nullptr, nullptr);
    HANDLE file = CreateFileW(CALLS_FILE, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

int wmain() {
    record_call();
    return static_cast<int>(chosen_exit_code());
}
