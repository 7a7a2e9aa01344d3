// Stands in for a badly behaved yt-dlp (or the ffmpeg it starts). It takes its behaviour from
// "<own name>.mode.txt" beside itself, or from "--hostile <mode> <value>" as its first arguments
// (how it starts its own child), so the program under test can run it with its usual arguments:
//   lines <bytes>       short lines of a few bytes each, as fast as the pipe takes them
//   long <bytes>        lines of 1 MiB, the last one without a line feed
//   garbage <bytes>     invalid UTF-8, NUL bytes and lines ended by CR alone, no final line feed
//   progress <bytes>    "ZORVEK_PROGRESS n.n%" lines
//   drip <bytes>        short lines in bursts of 1 KiB every 50 ms: slower than the page reads,
//                       so the log fills over many ticks
//   markers <bytes>     marker lines far longer than any buffer: formats, site, progress digits
//   mixed <bytes>       all of the above in turn, no final line feed
//   endless <kind>      the flood <kind> (one of the above) without end
//   silent              never prints, never ends
//   talk-then-hang      prints a few lines and half of one, then never ends
//   grandchild <mode>   starts "ffmpeg.exe" beside itself with <mode> ("silent" or "endless-lines"),
//                       sharing its output, prints "grandchild <id>", then never ends
//   orphan <mode>       the same, but exits at once after printing
// Every byte written is added to the 64-bit counter in the named mapping "Local\ZorvekHostileBytes"
// when the test made one, so the test knows how much was flooded even after a kill.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

constexpr DWORD NEVER_MS = 600000;
constexpr size_t CHUNK_BYTES = 65536;

volatile LONG64* g_counter = nullptr;
HANDLE g_out = nullptr;

void open_counter() {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"Local\\ZorvekHostileBytes");
    if (!mapping) return;
    g_counter = static_cast<volatile LONG64*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LONG64)));
}

// 0 once the pipe is gone (the reader closed it); the tool then ends like a real one would.
bool put(const char* bytes, size_t length) {
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(g_out, bytes, static_cast<DWORD>(length), &written, nullptr) || written == 0) return false;
        if (g_counter) InterlockedAdd64(g_counter, written);
        bytes += written;
        length -= written;
    }
    return true;
}

bool put_text(const char* text) {
    return put(text, strlen(text));
}

// One block of a flood kind into `out`; returns its length. `round` varies the content.
size_t fill_block(const char* kind, char* out, unsigned round) {
    size_t n = 0;
    if (strcmp(kind, "lines") == 0) {
        while (n + 16 < CHUNK_BYTES) n += static_cast<size_t>(snprintf(out + n, 16, "l%u\n", (round + static_cast<unsigned>(n)) % 997));
    } else if (strcmp(kind, "long") == 0) {
        memset(out, 'a' + static_cast<int>(round % 26), CHUNK_BYTES);
        n = CHUNK_BYTES;
        // A line feed every 16 blocks: lines of 1 MiB.
        if (round % 16 == 15) out[n - 1] = '\n';
    } else if (strcmp(kind, "garbage") == 0) {
        static const unsigned char PIECES[][8] = {
            {0xFF, 0xFE, 'x', 0}, {0xC0, 0x80, 'y', 0}, {0xE2, 0x82, '\r', 0}, {0x80, 0x80, 0x80, 0},
            {'\r', 'z', '\r', 0}, {0xF4, 0x90, 0x80, 0x80}, {0xED, 0xA0, 0x80, '\n'}, {0xEF, 0xBB, 0xBF, 0xF8},
        };
        for (unsigned i = round; n + 8 <= CHUNK_BYTES; ++i) {
            memcpy(out + n, PIECES[i % 8], 8);
            n += 8;
        }
    } else if (strcmp(kind, "progress") == 0) {
        while (n + 40 < CHUNK_BYTES) {
            n += static_cast<size_t>(snprintf(out + n, 40, "ZORVEK_PROGRESS %u.%u%%\n", (round + static_cast<unsigned>(n)) % 101, round % 10));
        }
    } else if (strcmp(kind, "markers") == 0) {
        // Each block is part of one long marker line; which marker depends on the round.
        const unsigned line = round / 8;
        const unsigned part = round % 8;
        static const char* const STARTS[] = {"ZORVEK_FORMATS [", "ZORVEK_SITE Hostile \xE2\x80\x94 ", "ZORVEK_PROGRESS ",
                                             "ZORVEK_CONVERT "};
        const char* start = STARTS[line % 4];
        if (part == 0) n += static_cast<size_t>(snprintf(out, 64, "%s", start));
        while (n + 80 < CHUNK_BYTES) {
            if (line % 4 == 0) {
                n += static_cast<size_t>(snprintf(out + n, 80, "{\"width\": %u, \"height\": %u, \"vcodec\": \"avc1\"}, ",
                                                  16 + (static_cast<unsigned>(n) + round) % 4000, 9 + (static_cast<unsigned>(n) * 7) % 3000));
            } else if (line % 4 == 2) {
                out[n++] = static_cast<char>('0' + n % 10);
            } else {
                // Arabic letters, two bytes each, so a cut can fall inside one.
                out[n++] = static_cast<char>(0xD8);
                out[n++] = static_cast<char>(0xB9);
            }
        }
        if (part == 7) out[n++] = '\n';
    }
    return n;
}

// Floods `total` bytes of `kind` (every kind in turn for "mixed"); false once the pipe is gone.
bool flood(const char* kind, long long total) {
    static char block[CHUNK_BYTES + 128];
    static const char* const KINDS[] = {"lines", "long", "garbage", "progress", "markers"};
    const bool mixed = strcmp(kind, "mixed") == 0;
    long long sent = 0;
    for (unsigned round = 0; total < 0 || sent < total; ++round) {
        const bool drip = strcmp(kind, "drip") == 0;
        const char* this_kind = mixed ? KINDS[(round / 16) % 5] : drip ? "lines" : kind;
        size_t n = fill_block(this_kind, block, round);
        if (drip) {
            n = 1024;
            block[n - 1] = '\n';
            Sleep(50);
        }
        if (n == 0) return true;
        if (total >= 0 && static_cast<long long>(n) > total - sent) n = static_cast<size_t>(total - sent);
        // No final line feed: the last byte of a finite flood is never one.
        if (total >= 0 && sent + static_cast<long long>(n) == total && n > 0 && (block[n - 1] == '\n' || block[n - 1] == '\r')) {
            block[n - 1] = 'e';
        }
        if (!put(block, n)) return false;
        sent += static_cast<long long>(n);
    }
    return true;
}

int start_grandchild(const char* mode) {
    wchar_t self[1024];
    const DWORD length = GetModuleFileNameW(nullptr, self, ARRAYSIZE(self));
    if (length == 0 || length >= ARRAYSIZE(self)) return 0;
    wchar_t* slash = wcsrchr(self, L'\\');
    if (!slash) return 0;
    wchar_t target[1100];
    swprintf(target, ARRAYSIZE(target), L"%.*ls\\ffmpeg.exe", static_cast<int>(slash - self), self);
    wchar_t command[1300];
    const bool endless = strcmp(mode, "endless-lines") == 0;
    swprintf(command, ARRAYSIZE(command), L"\"%ls\" --hostile %ls", target, endless ? L"endless lines" : L"silent");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = g_out;
    startup.hStdError = g_out;
    PROCESS_INFORMATION child{};
    // Inherited handles: the grandchild holds the output pipe open as ffmpeg would.
    if (!CreateProcessW(target, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child)) {
        return 0;
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return static_cast<int>(child.dwProcessId);
}

int run(const char* mode, const char* value) {
    if (strcmp(mode, "silent") == 0) {
        Sleep(NEVER_MS);
        return 0;
    }
    if (strcmp(mode, "talk-then-hang") == 0) {
        put_text("[generic] Extracting URL\n[generic] hostile: Downloading webpage\nWARNING: half a line");
        Sleep(NEVER_MS);
        return 0;
    }
    if (strcmp(mode, "endless") == 0) return flood(value, -1) ? 0 : 1;
    if (strcmp(mode, "grandchild") == 0 || strcmp(mode, "orphan") == 0) {
        const int id = start_grandchild(value);
        if (id == 0) return 3;
        char line[64];
        snprintf(line, sizeof(line), "grandchild %d\n", id);
        put_text(line);
        if (strcmp(mode, "orphan") == 0) return 0;
        Sleep(NEVER_MS);
        return 0;
    }
    return flood(mode, atoll(value)) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
    open_counter();
    char mode[64] = {};
    char value[64] = {};
    if (argc >= 3 && wcscmp(argv[1], L"--hostile") == 0) {
        WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, mode, sizeof(mode) - 1, nullptr, nullptr);
        if (argc >= 4) WideCharToMultiByte(CP_UTF8, 0, argv[3], -1, value, sizeof(value) - 1, nullptr, nullptr);
        return run(mode, value);
    }
    wchar_t path[1100];
    const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    if (length == 0 || length >= 1024) return 90;
    wchar_t* dot = wcsrchr(path, L'.');
    if (dot) *dot = 0;
    wcscat(path, L".mode.txt");
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 91;
    char text[128] = {};
    DWORD got = 0;
    ReadFile(file, text, sizeof(text) - 1, &got, nullptr);
    CloseHandle(file);
    if (sscanf(text, "%63s %63s", mode, value) < 1) return 92;
    return run(mode, value);
}
