// Stands in for yt-dlp, ffmpeg, ffprobe or PowerShell under any of those names. It writes its
// arguments, one per line in UTF-8, to "<name>.args.txt" beside itself, then plays
// "<name>.script.txt" from the same folder line by line:
//   @sleep <ms>               pauses
//   @make <bytes> <path>      writes a file of that many bytes
//   @make-last <bytes>        writes a file of that many bytes at the path of its last argument
//   @copy <from>|<to>         copies a file
//   @exit <code>              exits with that code
//   anything else             is printed to standard output with a line feed
// Without a script it exits with 0. Asked only for its version ("--version" or "-version", as
// the page asks each tool when it opens) it prints "<name>.version.txt" and records nothing, so
// the arguments a test looks at stay those of the run it started.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

static void write_out(const char* text, DWORD length) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
}

static int to_utf8(const wchar_t* text, char* out, int capacity) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, nullptr, nullptr);
    return n > 0 ? n - 1 : 0;
}

static void to_wide(const char* text, wchar_t* out, int capacity) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, capacity);
    if (n <= 0) out[0] = 0;
}

static int make_file(const wchar_t* path, long bytes) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char block[4096];
    memset(block, 'z', sizeof(block));
    while (bytes > 0) {
        const DWORD chunk = bytes < static_cast<long>(sizeof(block)) ? static_cast<DWORD>(bytes) : sizeof(block);
        DWORD written = 0;
        WriteFile(file, block, chunk, &written, nullptr);
        bytes -= static_cast<long>(chunk);
    }
    CloseHandle(file);
    return 1;
}

int wmain(int argc, wchar_t** argv) {
    wchar_t self[1024];
    const DWORD length = GetModuleFileNameW(nullptr, self, ARRAYSIZE(self));
    if (length == 0 || length >= ARRAYSIZE(self)) return 90;
    wchar_t* dot = wcsrchr(self, L'.');
    if (dot) *dot = 0;

    if (argc == 2 && (wcscmp(argv[1], L"--version") == 0 || wcscmp(argv[1], L"-version") == 0)) {
        wchar_t version_path[1100];
        swprintf(version_path, ARRAYSIZE(version_path), L"%ls.version.txt", self);
        HANDLE version = CreateFileW(version_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (version == INVALID_HANDLE_VALUE) return 0;
        static char said[4096];
        DWORD got = 0;
        ReadFile(version, said, sizeof(said), &got, nullptr);
        CloseHandle(version);
        write_out(said, got);
        return 0;
    }

    wchar_t args_path[1100];
    swprintf(args_path, ARRAYSIZE(args_path), L"%ls.args.txt", self);
    HANDLE args = CreateFileW(args_path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (args != INVALID_HANDLE_VALUE) {
        for (int i = 0; i < argc; ++i) {
            static char line[40000];
            const int n = to_utf8(argv[i], line, sizeof(line) - 1);
            line[n] = '\n';
            DWORD written = 0;
            WriteFile(args, line, static_cast<DWORD>(n + 1), &written, nullptr);
        }
        CloseHandle(args);
    }

    wchar_t script_path[1100];
    swprintf(script_path, ARRAYSIZE(script_path), L"%ls.script.txt", self);
    HANDLE script = CreateFileW(script_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (script == INVALID_HANDLE_VALUE) return 0;
    static char text[65536];
    DWORD got = 0;
    ReadFile(script, text, sizeof(text) - 1, &got, nullptr);
    CloseHandle(script);
    text[got] = 0;

    char* line = text;
    while (*line) {
        char* end = strchr(line, '\n');
        char* next = end ? end + 1 : line + strlen(line);
        if (end) *end = 0;
        if (end && end > line && end[-1] == '\r') end[-1] = 0;
        static wchar_t wide[2048];
        static wchar_t second[2048];
        if (strncmp(line, "@sleep ", 7) == 0) {
            Sleep(static_cast<DWORD>(atol(line + 7)));
        } else if (strncmp(line, "@exit ", 6) == 0) {
            return atoi(line + 6);
        } else if (strncmp(line, "@make-last ", 11) == 0) {
            if (!make_file(argv[argc - 1], atol(line + 11))) return 91;
        } else if (strncmp(line, "@make ", 6) == 0) {
            char* path = strchr(line + 6, ' ');
            if (!path) return 92;
            to_wide(path + 1, wide, ARRAYSIZE(wide));
            if (!make_file(wide, atol(line + 6))) return 93;
        } else if (strncmp(line, "@copy ", 6) == 0) {
            char* bar = strchr(line + 6, '|');
            if (!bar) return 94;
            *bar = 0;
            to_wide(line + 6, wide, ARRAYSIZE(wide));
            to_wide(bar + 1, second, ARRAYSIZE(second));
            if (!CopyFileW(wide, second, FALSE)) return 95;
        } else {
            write_out(line, static_cast<DWORD>(strlen(line)));
            write_out("\n", 1);
        }
        line = next;
    }
    return 0;
}
