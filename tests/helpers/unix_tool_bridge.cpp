// Test only, never shipped. Placed as media-tools\yt-dlp.exe (the download road test runs the
// real Windows ffmpeg and ffprobe), it runs the Linux program of the same name (/usr/bin/<name>)
// through Wine's __wine_unix_spawnvp, because Wine cannot start a Linux program with a usable
// process handle, output or job. The program's output and error go to a file that the bridge
// follows and copies to its own standard output as it grows; its exit code comes back through a
// second file.
//
// On the way in, "C:\..." arguments become Unix paths and options that the installed yt-dlp
// (2023.03.04) does not know are dropped: --no-plugin-dirs, --no-remote-components,
// --no-js-runtimes, --js-runtimes <v>, --progress-delta <v>; --ffmpeg-location <v> is dropped too,
// since the Linux yt-dlp must use the Linux ffmpeg, not the Windows one in media-tools. On the way
// out, the path in a "ZORVEK_FILE /..." line becomes a Windows path again, and a marker that the
// installed yt-dlp prints without a line feed (its post-processing template ignores --newline)
// starts a line of its own, as a current yt-dlp prints it.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

typedef LONG(__cdecl* SpawnFn)(char* const argv[], int wait);
typedef char*(__cdecl* UnixNameFn)(const wchar_t* dos);
typedef wchar_t*(__cdecl* DosNameFn)(const char* unix_name);

static SpawnFn spawn_unix;
static UnixNameFn unix_name_of;
static DosNameFn dos_name_of;

static void write_out(const char* text, size_t length) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

static char* utf8_of(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    char* out = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<size_t>(n) + 1));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, n, nullptr, nullptr);
    return out;
}

static int is_dos_path(const wchar_t* text) {
    return ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) && text[1] == L':' &&
           text[2] == L'\\';
}

static char* converted_argument(const wchar_t* argument) {
    if (is_dos_path(argument)) {
        char* unix_path = unix_name_of(argument);
        if (unix_path) {
            // "dosdevices/c:" is a link to "drive_c"; yt-dlp's --windows-filenames would turn its
            // colon into "#" and write somewhere else.
            char* link = strstr(unix_path, "/dosdevices/c:/");
            if (link) {
                char* fixed = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, strlen(unix_path) + 16));
                memcpy(fixed, unix_path, static_cast<size_t>(link - unix_path));
                strcat(fixed, "/drive_c/");
                strcat(fixed, link + strlen("/dosdevices/c:/"));
                return fixed;
            }
            return unix_path;
        }
    }
    return utf8_of(argument);
}

struct DroppedOption {
    const wchar_t* name;
    int has_value;
};

static constexpr DroppedOption DROPPED[] = {
    {L"--no-plugin-dirs", 0}, {L"--no-remote-components", 0}, {L"--no-js-runtimes", 0},
    {L"--js-runtimes", 1},    {L"--progress-delta", 1},       {L"--ffmpeg-location", 1},
};

static char* const* g_spawn_argv;

static DWORD WINAPI run_program(void*) {
    spawn_unix(g_spawn_argv, 1);
    return 0;
}

// A finished line: a printed Unix path after the file marker goes back to its Windows form.
static void emit_line(char* line, size_t length) {
    static const char marker[] = "ZORVEK_FILE /";
    if (length >= sizeof(marker) - 1 && memcmp(line, marker, sizeof(marker) - 1) == 0) {
        char saved = line[length];
        line[length] = 0;
        wchar_t* dos = dos_name_of(line + 12);
        line[length] = saved;
        if (dos) {
            const wchar_t* shown = wcsncmp(dos, L"\\\\?\\", 4) == 0 ? dos + 4 : dos;
            char* text = utf8_of(shown);
            write_out("ZORVEK_FILE ", 12);
            write_out(text, strlen(text));
            return;
        }
    }
    write_out(line, length);
}

static char g_pending[1 << 20];
static size_t g_pending_length;

static void copy_new_output(HANDLE file) {
    char block[8192];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof(block), &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) {
            if (g_pending_length < sizeof(g_pending) - 2) g_pending[g_pending_length++] = block[i];
            static const char marker[] = "ZORVEK_";
            const size_t marker_length = sizeof(marker) - 1;
            if (g_pending_length > marker_length &&
                memcmp(g_pending + g_pending_length - marker_length, marker, marker_length) == 0) {
                emit_line(g_pending, g_pending_length - marker_length);
                write_out("\n", 1);
                memcpy(g_pending, marker, marker_length);
                g_pending_length = marker_length;
            }
            if (block[i] == '\n') {
                emit_line(g_pending, g_pending_length - 1);
                write_out("\n", 1);
                g_pending_length = 0;
            }
        }
    }
}

int wmain(int argc, wchar_t** argv) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    spawn_unix = reinterpret_cast<SpawnFn>(GetProcAddress(ntdll, "__wine_unix_spawnvp"));
    unix_name_of = reinterpret_cast<UnixNameFn>(GetProcAddress(kernel, "wine_get_unix_file_name"));
    dos_name_of = reinterpret_cast<DosNameFn>(GetProcAddress(kernel, "wine_get_dos_file_name"));
    if (!spawn_unix || !unix_name_of || !dos_name_of) return 100;

    wchar_t self[1024];
    const DWORD length = GetModuleFileNameW(nullptr, self, ARRAYSIZE(self));
    if (length == 0 || length >= ARRAYSIZE(self)) return 101;
    wchar_t* name = wcsrchr(self, L'\\');
    name = name ? name + 1 : self;
    wchar_t* dot = wcsrchr(name, L'.');
    if (dot) *dot = 0;
    char program[256];
    snprintf(program, sizeof(program), "/usr/bin/%ls", name);

    wchar_t temp[MAX_PATH];
    GetTempPathW(ARRAYSIZE(temp), temp);
    wchar_t out_path[MAX_PATH + 64];
    wchar_t status_path[MAX_PATH + 64];
    swprintf(out_path, ARRAYSIZE(out_path), L"%lszorvek-bridge-%lu.out", temp, GetCurrentProcessId());
    swprintf(status_path, ARRAYSIZE(status_path), L"%lszorvek-bridge-%lu.status", temp, GetCurrentProcessId());
    DeleteFileW(status_path);
    HANDLE out = CreateFileW(out_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 102;

    static char* spawn_argv[256];
    int n = 0;
    spawn_argv[n++] = const_cast<char*>("/bin/sh");
    spawn_argv[n++] = const_cast<char*>("-c");
    spawn_argv[n++] = const_cast<char*>("out=$1; status=$2; shift 2; \"$@\" >>\"$out\" 2>&1; echo $? >\"$status\"");
    spawn_argv[n++] = const_cast<char*>("sh");
    spawn_argv[n++] = unix_name_of(out_path);
    spawn_argv[n++] = unix_name_of(status_path);
    spawn_argv[n++] = program;
    for (int i = 1; i < argc && n < 250; ++i) {
        int dropped = 0;
        for (const DroppedOption& option : DROPPED) {
            if (wcscmp(argv[i], option.name) == 0) {
                dropped = 1;
                i += option.has_value;
                break;
            }
        }
        if (!dropped) spawn_argv[n++] = converted_argument(argv[i]);
    }
    spawn_argv[n] = nullptr;
    g_spawn_argv = spawn_argv;

    HANDLE runner = CreateThread(nullptr, 0, run_program, nullptr, 0, nullptr);
    if (!runner) return 103;
    while (WaitForSingleObject(runner, 50) == WAIT_TIMEOUT) copy_new_output(out);
    copy_new_output(out);
    if (g_pending_length > 0) emit_line(g_pending, g_pending_length);
    CloseHandle(out);
    DeleteFileW(out_path);

    char status_text[32] = {};
    HANDLE status = CreateFileW(status_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (status == INVALID_HANDLE_VALUE) return 104;
    DWORD got = 0;
    ReadFile(status, status_text, sizeof(status_text) - 1, &got, nullptr);
    CloseHandle(status);
    DeleteFileW(status_path);
    return atoi(status_text);
}
