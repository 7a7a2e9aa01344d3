// Stands in for a media tool started by the tools page:
//   tool_standin.exe lines <n>        n lines to standard output and n to standard error, alternating,
//                                     then a last line on each without waiting, the error one with no
//                                     line feed, and exits with 0
//   tool_standin.exe late <ms>        one line, a pause of <ms>, then a burst of lines ending without a
//                                     line feed, and exits at once with 0
//   tool_standin.exe flood <n>        n numbered lines of 80 bytes as fast as the pipe takes them
//   tool_standin.exe short <n>        n numbered lines of a few bytes as fast as the pipe takes them,
//                                     then "short end" without a line feed
//   tool_standin.exe wide <n>         n numbered lines of 1,211 bytes, most of them emoji (four bytes
//                                     each, two UTF-16 units), then a short one without a line feed
//   tool_standin.exe stdin            reports what its standard input is and what reading it gives
//   tool_standin.exe spawn            starts "sleep" as its own child, prints that child's id, sleeps
//   tool_standin.exe sleep            sleeps for two minutes
//   tool_standin.exe exit <code>      exits with that code at once
// Writes go straight to the handles, unbuffered, so the order on the pipe is the order written.
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <cstring>

static void write_to(DWORD which, const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

static int run_lines(int count) {
    char line[64];
    for (int i = 0; i < count; ++i) {
        snprintf(line, sizeof(line), "out %d\n", i);
        write_to(STD_OUTPUT_HANDLE, line);
        snprintf(line, sizeof(line), "err %d\r\n", i);
        write_to(STD_ERROR_HANDLE, line);
    }
    write_to(STD_OUTPUT_HANDLE, "last out\n");
    write_to(STD_ERROR_HANDLE, "final words without a line feed");
    return 0;
}

static int run_late(int pause_ms) {
    write_to(STD_OUTPUT_HANDLE, "early\n");
    Sleep(static_cast<DWORD>(pause_ms));
    char line[64];
    for (int i = 0; i < 20; ++i) {
        snprintf(line, sizeof(line), "late %d\n", i);
        write_to(i % 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, line);
    }
    write_to(STD_ERROR_HANDLE, "late end");
    return 0;
}

static int run_flood(int count) {
    char line[96];
    for (int i = 0; i < count; ++i) {
        // 79 visible bytes and a line feed.
        snprintf(line, sizeof(line), "flood %06d %066d\n", i, 0);
        write_to(i % 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, line);
    }
    return 0;
}

static int run_short(int count) {
    char line[32];
    for (int i = 0; i < count; ++i) {
        snprintf(line, sizeof(line), "s%d\n", i);
        write_to(STD_OUTPUT_HANDLE, line);
    }
    write_to(STD_OUTPUT_HANDLE, "short end");
    return 0;
}

// An odd number of bytes before the emoji, so a cut after an even number of UTF-16 units falls
// inside a pair.
static int run_wide(int count) {
    static char line[1300];
    for (int i = 0; i < count; ++i) {
        int at = snprintf(line, sizeof(line), "wide %05d ", i);
        for (int k = 0; k < 300; ++k) {
            memcpy(line + at, "\xF0\x9F\x98\x80", 4);   // U+1F600
            at += 4;
        }
        line[at++] = '\n';
        line[at] = 0;
        write_to(STD_OUTPUT_HANDLE, line);
    }
    write_to(STD_OUTPUT_HANDLE, "wide end \xF0\x9F\x98\x80");
    return 0;
}

static int run_stdin() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const DWORD type = GetFileType(input);
    char buffer[16];
    DWORD got = 0;
    const BOOL ok = ReadFile(input, buffer, sizeof(buffer), &got, nullptr);
    const DWORD error = ok ? 0 : GetLastError();
    char line[128];
    snprintf(line, sizeof(line), "stdin valid=%d type=%lu read=%d bytes=%lu error=%lu\n",
             input && input != INVALID_HANDLE_VALUE ? 1 : 0, type, ok ? 1 : 0, got, error);
    write_to(STD_OUTPUT_HANDLE, line);
    return 0;
}

static int run_spawn() {
    wchar_t self[1024];
    const DWORD length = GetModuleFileNameW(nullptr, self, ARRAYSIZE(self));
    if (length == 0 || length >= ARRAYSIZE(self)) return 2;
    wchar_t command[1100];
    swprintf(command, ARRAYSIZE(command), L"\"%ls\" sleep", self);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(self, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child)) {
        return 3;
    }
    char line[64];
    snprintf(line, sizeof(line), "grandchild %lu\n", child.dwProcessId);
    write_to(STD_OUTPUT_HANDLE, line);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    Sleep(120000);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    const wchar_t* mode = argc > 1 ? argv[1] : L"";
    const int value = argc > 2 ? _wtoi(argv[2]) : 0;
    if (wcscmp(mode, L"lines") == 0) return run_lines(value);
    if (wcscmp(mode, L"late") == 0) return run_late(value);
    if (wcscmp(mode, L"flood") == 0) return run_flood(value);
    if (wcscmp(mode, L"short") == 0) return run_short(value);
    if (wcscmp(mode, L"wide") == 0) return run_wide(value);
    if (wcscmp(mode, L"stdin") == 0) return run_stdin();
    if (wcscmp(mode, L"spawn") == 0) return run_spawn();
    if (wcscmp(mode, L"sleep") == 0) {
        Sleep(120000);
        return 0;
    }
    if (wcscmp(mode, L"exit") == 0) return value;
    return 87;
}
