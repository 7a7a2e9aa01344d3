// Download tests run from a copy of their executable inside the test prefix, so the media tools
// placed beside it (test doubles) and every file they make live in the prefix too.
#pragma once
#include <windows.h>
#include <cwchar>

namespace zt {

inline int relaunch_inside_prefix(const wchar_t* folder) {
    wchar_t self[1024];
    const DWORD length = GetModuleFileNameW(nullptr, self, ARRAYSIZE(self));
    if (length == 0 || length >= ARRAYSIZE(self)) return 0;
    const size_t folder_length = wcslen(folder);
    if (_wcsnicmp(self, folder, folder_length) == 0) return 0;
    wchar_t* slash = wcsrchr(self, L'\\');
    if (!slash) return 0;

    CreateDirectoryW(L"C:\\ztest", nullptr);
    CreateDirectoryW(folder, nullptr);
    wchar_t copy[1024];
    swprintf(copy, ARRAYSIZE(copy), L"%ls%ls", folder, slash);
    wchar_t double_source[1024];
    swprintf(double_source, ARRAYSIZE(double_source), L"%.*ls\\media_double.exe", static_cast<int>(slash - self), self);
    wchar_t double_copy[1024];
    swprintf(double_copy, ARRAYSIZE(double_copy), L"%ls\\media_double.exe", folder);
    if (!CopyFileW(self, copy, FALSE) || !CopyFileW(double_source, double_copy, FALSE)) ExitProcess(120);

    // The original arguments follow the copy's own path.
    const wchar_t* rest = GetCommandLineW();
    if (*rest == L'"') {
        rest = wcschr(rest + 1, L'"');
        rest = rest ? rest + 1 : L"";
    } else {
        while (*rest && *rest != L' ') ++rest;
    }
    static wchar_t command[8192];
    swprintf(command, ARRAYSIZE(command), L"\"%ls\"%ls", copy, rest);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(copy, command, nullptr, nullptr, TRUE, 0, nullptr, folder, &startup, &child)) ExitProcess(121);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 122;
    GetExitCodeProcess(child.hProcess, &code);
    ExitProcess(code);
}

}  // namespace zt
