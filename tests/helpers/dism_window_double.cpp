// Stands in for Windows' Dism.exe in the window tests: a test copies it over the prefix's own Dism.exe. It appends
// its command line and working directory to C:\ztest\dism-double\calls.txt, waits the
// milliseconds given after the exit code in C:\ztest\dism-double\exit-code.txt ("87 3000"),
// appends "done" and exits with that code (0 when the file is missing).
#include <windows.h>
#include <cwchar>
#include <cstdlib>

static constexpr wchar_t EXIT_CODE_FILE[] = L"C:\\ztest\\dism-double\\exit-code.txt";
static constexpr wchar_t CALLS_FILE[] = L"C:\\ztest\\dism-double\\calls.txt";

struct Choice {
    DWORD exit_code;
    DWORD delay_ms;
};

static Choice chosen() {
    Choice choice{};
    HANDLE file = CreateFileW(EXIT_CODE_FILE, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return choice;
    char text[32] = {};
    DWORD got = 0;
    ReadFile(file, text, sizeof(text) - 1, &got, nullptr);
    CloseHandle(file);
    char* rest = nullptr;
    choice.exit_code = static_cast<DWORD>(strtoul(text, &rest, 10));
    choice.delay_ms = static_cast<DWORD>(strtoul(rest, nullptr, 10));
    return choice;
}

static void record(const wchar_t* line, int n) {
    char bytes[8192];
    const int length = WideCharToMultiByte(CP_UTF8, 0, line, n, bytes, sizeof(bytes), nullptr, nullptr);
    HANDLE file = CreateFileW(CALLS_FILE, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

int wmain() {
    wchar_t directory[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, directory);
    wchar_t line[4096];
    const int n = _snwprintf(line, ARRAYSIZE(line), L"%ls|%ls\r\n", GetCommandLineW(), directory);
    if (n > 0) record(line, n);
    const Choice choice = chosen();
    Sleep(choice.delay_ms);
    record(L"done\r\n", 6);
    return static_cast<int>(choice.exit_code);
}
