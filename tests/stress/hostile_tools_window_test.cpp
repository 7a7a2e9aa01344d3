// The download page against a yt-dlp that misbehaves: the real program, copied into the test
// prefix, gets media-tools\yt-dlp.exe (and the ffmpeg.exe it starts) as tests/helpers/hostile_tool,
// which floods the pipe (megabytes of short lines, 1 MiB lines, invalid UTF-8 with NULs and lone
// CRs, progress lines at full speed, marker lines far over every buffer, no final line feed) or
// hangs (silent; after some output; with a grandchild that hangs or floods, holding the pipe).
// Meanwhile a second thread of this test sends WM_NULL to the page and keeps the worst round trip:
// the window must keep answering, the log must stay within its limit, and whatever ends the job -
// the tool itself, Cancel, the program's close after a refused close, or the program's own end -
// must leave no process of the job running.
#include "driver.h"
#include "fixture.h"
#include "zt.h"

#include <tlhelp32.h>
#include <cstdio>
#include <cwchar>

#include "ids.h"
#include "fs/memory.h"
#include "tools/tools_internal.h"

namespace {

constexpr wchar_t APP_DIR[] = L"C:\\ztest\\hostile\\app";
constexpr wchar_t TOOLS_DIR[] = L"C:\\ztest\\hostile\\app\\media-tools";
constexpr wchar_t MODE_FILE[] = L"C:\\ztest\\hostile\\app\\media-tools\\yt-dlp.mode.txt";
constexpr wchar_t LINK_TEXT[] = L"https://hostile.example/watch?v=flood";

// A round trip this long means the window hung; the usual ones are a few milliseconds.
constexpr DWORD HUNG_MS = 2000;
constexpr DWORD JOB_END_MS = 120000;
constexpr int LOG_LIMIT_CHARS = 32768;
constexpr int MAX_JOB_PROCESSES = 8;

using Text = zt::Text<2048>;

// ---- The responsiveness probe -----------------------------------------------------------------

// Written by the probe thread only; read by the test after the probe stopped or between phases.
struct Probe {
    HWND page;
    volatile LONG stop;
    volatile LONG worst_ms;
    volatile LONG log_max_chars;
    volatile LONG round_trips;
    HANDLE thread;
};

Probe g_probe;

DWORD WINAPI probe_main(void*) {
    while (!g_probe.stop) {
        const ULONGLONG before = GetTickCount64();
        DWORD_PTR result = 0;
        SendMessageTimeoutW(g_probe.page, WM_NULL, 0, 0, SMTO_NORMAL, 3 * HUNG_MS, &result);
        const LONG took = static_cast<LONG>(GetTickCount64() - before);
        if (took > g_probe.worst_ms) g_probe.worst_ms = took;
        InterlockedIncrement(&g_probe.round_trips);
        HWND log = GetDlgItem(g_probe.page, IDC_TOOLS_LOG);
        DWORD_PTR length = 0;
        if (log && SendMessageTimeoutW(log, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 3 * HUNG_MS, &length) &&
            static_cast<LONG>(length) > g_probe.log_max_chars) {
            g_probe.log_max_chars = static_cast<LONG>(length);
        }
        Sleep(15);
    }
    return 0;
}

void start_probe(HWND page) {
    g_probe.page = page;
    g_probe.stop = 0;
    g_probe.worst_ms = 0;
    g_probe.log_max_chars = 0;
    g_probe.thread = CreateThread(nullptr, 0, probe_main, nullptr, 0, nullptr);
}

void stop_probe() {
    if (!g_probe.thread) return;
    InterlockedExchange(&g_probe.stop, 1);
    WaitForSingleObject(g_probe.thread, 20000);
    CloseHandle(g_probe.thread);
    g_probe.thread = nullptr;
}

// ---- The flood counter the doubles add to -------------------------------------------------------

volatile LONG64* g_flooded = nullptr;

bool open_flood_counter() {
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Local\\ZorvekHostileBytes");
    if (!mapping) return false;
    g_flooded = static_cast<volatile LONG64*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LONG64)));
    return g_flooded != nullptr;
}

// ---- The job's processes, found by where their image lives -----------------------------------

struct JobProcesses {
    HANDLE handles[MAX_JOB_PROCESSES];
    DWORD ids[MAX_JOB_PROCESSES];
    int count;
};

bool is_tool_process(DWORD id) {
    ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process.valid()) return false;
    wchar_t image[1024];
    DWORD length = ARRAYSIZE(image);
    if (!QueryFullProcessImageNameW(process.get(), 0, image, &length)) return false;
    return _wcsnicmp(image, TOOLS_DIR, wcslen(TOOLS_DIR)) == 0;
}

// Adds every running process whose image is in media-tools and is not yet held.
void collect_tool_processes(JobProcesses* found) {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (!is_tool_process(entry.th32ProcessID)) continue;
        bool held = false;
        for (int i = 0; i < found->count; ++i) held = held || found->ids[i] == entry.th32ProcessID;
        if (held || found->count >= MAX_JOB_PROCESSES) continue;
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process) continue;
        found->handles[found->count] = process;
        found->ids[found->count++] = entry.th32ProcessID;
    }
}

int running_tool_processes() {
    JobProcesses now{};
    collect_tool_processes(&now);
    int running = 0;
    for (int i = 0; i < now.count; ++i) {
        if (WaitForSingleObject(now.handles[i], 0) == WAIT_TIMEOUT) ++running;
        CloseHandle(now.handles[i]);
    }
    return running;
}

// How many of the held processes have ended within wait_ms; the handles are released. Their
// exit codes go into `codes` (STILL_ACTIVE for one that still runs).
int ended_processes(JobProcesses* held, DWORD wait_ms, DWORD* codes) {
    int ended = 0;
    const ULONGLONG until = GetTickCount64() + wait_ms;
    for (int i = 0; i < held->count; ++i) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < until ? static_cast<DWORD>(until - now) : 0;
        if (WaitForSingleObject(held->handles[i], left) == WAIT_OBJECT_0) ++ended;
        codes[i] = STILL_ACTIVE;
        GetExitCodeProcess(held->handles[i], &codes[i]);
        CloseHandle(held->handles[i]);
    }
    held->count = 0;
    return ended;
}

// ---- The program ------------------------------------------------------------------------------

bool copy_beside_test(const wchar_t* name, const wchar_t* target) {
    wchar_t source[zt::FIXTURE_PATH_CHARS];
    return zt::beside_test(source, name) && CopyFileW(source, target, FALSE);
}

bool place_program() {
    CreateDirectoryW(L"C:\\ztest", nullptr);
    CreateDirectoryW(L"C:\\ztest\\hostile", nullptr);
    CreateDirectoryW(APP_DIR, nullptr);
    CreateDirectoryW(TOOLS_DIR, nullptr);
    if (!copy_beside_test(L"hostile_tool.exe", L"C:\\ztest\\hostile\\app\\media-tools\\yt-dlp.exe") ||
        !copy_beside_test(L"hostile_tool.exe", L"C:\\ztest\\hostile\\app\\media-tools\\ffmpeg.exe")) {
        return false;
    }
    if (!zt::positional(0)) return false;
    gui::set_app_path(zt::positional(0));
    wchar_t copy[1100];
    swprintf(copy, ARRAYSIZE(copy), L"%ls\\ZORVEK_CLEANER.exe", APP_DIR);
    if (!CopyFileW(gui::app_path(), copy, FALSE)) return false;
    gui::set_app_path(copy);
    return true;
}

void set_mode(const char* mode) {
    HANDLE file = CreateFileW(MODE_FILE, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, mode, static_cast<DWORD>(strlen(mode)), &written, nullptr);
    CloseHandle(file);
}

struct Session {
    gui::App app{};
    HWND page = nullptr;
};

HWND page_control(const Session& s, int id) {
    return GetDlgItem(s.page, id);
}

Text text_of(const Session& s, int id) {
    Text text{};
    SendMessageTimeoutW(page_control(s, id), WM_GETTEXT, ARRAYSIZE(text.value), reinterpret_cast<LPARAM>(text.value),
                        SMTO_NORMAL, 10000, nullptr);
    return text;
}

bool open_download_page(Session* s) {
    if (!gui::start(&s->app)) return false;
    gui::click_and_wait(s->app, IDC_NAV_DOWNLOAD);
    s->page = FindWindowExW(s->app.window, nullptr, L"ZorvekToolsPage", nullptr);
    if (!s->page) return false;
    SendMessageW(page_control(*s, IDC_TOOLS_LINK), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(LINK_TEXT));
    return true;
}

bool busy(const Session& s) {
    return IsWindowEnabled(page_control(s, IDC_TOOLS_CANCEL)) ||
           !IsWindowEnabled(page_control(s, IDC_TOOLS_SHOW_RESOLUTIONS));
}

bool idle(const Session& s) {
    return !IsWindowEnabled(page_control(s, IDC_TOOLS_CANCEL)) &&
           IsWindowEnabled(page_control(s, IDC_TOOLS_SHOW_RESOLUTIONS));
}

// Starts an inspection with the hostile double as yt-dlp, as a person would press the button.
bool start_job(const Session& s, const char* mode) {
    set_mode(mode);
    PostMessageW(page_control(s, IDC_TOOLS_SHOW_RESOLUTIONS), BM_CLICK, 0, 0);
    return gui::wait_until(20000, [&] { return busy(s); });
}

// Waits until the job's processes (at least `expected` of them) run, and holds them.
bool hold_job_processes(JobProcesses* held, int expected) {
    return gui::wait_until(20000, [&] {
        collect_tool_processes(held);
        return held->count >= expected;
    });
}

bool starts_with(const wchar_t* text, const wchar_t* prefix) {
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

// ---- The cases --------------------------------------------------------------------------------

enum Ending {
    ENDS_ITSELF,     // the tool ends; the page reports the failed inspection
    CANCEL_PRESSED,  // Cancel ends every process of the job
    CLOSE_REFUSED,   // closing is refused while the job runs; Cancel, then close ends cleanly
    PROGRAM_ENDED,   // the program is ended from outside; its job ends with it
};

struct HostileCase {
    const char* mode;       // the double's mode; "%lld" takes the flood size
    int processes;          // processes of the job to see running before it is ended
    Ending ending;
    DWORD run_ms;           // how long the job runs before it is ended (unless it ends itself)
};

constexpr HostileCase CASES[] = {
    {"lines %lld",                 1, ENDS_ITSELF,    0},
    {"long %lld",                  1, ENDS_ITSELF,    0},
    {"garbage %lld",               1, ENDS_ITSELF,    0},
    {"progress %lld",              1, ENDS_ITSELF,    0},
    {"markers %lld",               1, ENDS_ITSELF,    0},
    {"mixed %lld",                 1, ENDS_ITSELF,    0},
    {"drip 131072",                1, ENDS_ITSELF,    0},
    {"silent",                     1, CANCEL_PRESSED, 1500},
    {"talk-then-hang",             1, CANCEL_PRESSED, 1500},
    {"endless mixed",              1, CANCEL_PRESSED, 3000},
    {"grandchild silent",          2, CANCEL_PRESSED, 1500},
    {"grandchild endless-lines",   2, CANCEL_PRESSED, 3000},
    // The tool ends and leaves a grandchild holding the pipe: the job ends with the tool, and
    // closing the job ends the grandchild, whether it floods or sleeps.
    {"orphan endless-lines",       0, ENDS_ITSELF,    0},
    {"orphan silent",              0, ENDS_ITSELF,    0},
    {"endless lines",              1, CLOSE_REFUSED,  2000},
    {"grandchild silent",          2, CLOSE_REFUSED,  1500},
    {"endless garbage",            1, PROGRAM_ENDED,  2000},
    {"grandchild endless-lines",   2, PROGRAM_ENDED,  2000},
};

struct Totals {
    long worst_ms = 0;
    long log_max_chars = 0;
    int processes_ended = 0;
    int cases = 0;
};

// One case on a fresh program; the figures go into `totals`.
void run_case(const HostileCase& c, long long flood_bytes, Totals* totals) {
    char mode[96];
    snprintf(mode, sizeof(mode), c.mode, flood_bytes);
    Session s;
    gui::EndOnReturn ender(&s.app);
    if (!ZT_CHECK(open_download_page(&s))) return;
    start_probe(s.page);
    JobProcesses held{};
    const ULONGLONG started = GetTickCount64();
    bool ok = ZT_CHECK(start_job(s, mode)) && ZT_CHECK(hold_job_processes(&held, c.processes));

    Text status{};
    bool ended_cleanly = false;
    if (ok && c.ending == ENDS_ITSELF) {
        ok = ZT_CHECK(gui::wait_until(JOB_END_MS, [&] { return idle(s); }));
        status = text_of(s, IDC_TOOLS_STATUS);
        ended_cleanly = ZT_CHECK(starts_with(status.value, L"The operation did not complete.") ||
                                 starts_with(status.value, L"Resolutions are ready."));
        // However long the marker lines, the table keeps at most 64 resolutions besides "Best".
        DWORD_PTR items = 0;
        SendMessageTimeoutW(page_control(s, IDC_TOOLS_RESOLUTION), CB_GETCOUNT, 0, 0, SMTO_NORMAL, 10000, &items);
        ZT_CHECK(items >= 1 && items <= 65);
    } else if (ok && (c.ending == CANCEL_PRESSED || c.ending == CLOSE_REFUSED)) {
        Sleep(c.run_ms);
        collect_tool_processes(&held);
        if (c.ending == CLOSE_REFUSED) {
            PostMessageW(s.app.window, WM_CLOSE, 0, 0);
            Sleep(1000);
            ZT_CHECK_EQ(WaitForSingleObject(s.app.process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
            ZT_CHECK(busy(s));
        }
        PostMessageW(page_control(s, IDC_TOOLS_CANCEL), BM_CLICK, 0, 0);
        ok = ZT_CHECK(gui::wait_until(JOB_END_MS, [&] { return idle(s); }));
        status = text_of(s, IDC_TOOLS_STATUS);
        ended_cleanly = ZT_CHECK(starts_with(status.value, L"Cancelled."));
    } else if (ok && c.ending == PROGRAM_ENDED) {
        Sleep(c.run_ms);
        collect_tool_processes(&held);
    }
    const long took = static_cast<long>(GetTickCount64() - started);
    stop_probe();

    if (c.ending == PROGRAM_ENDED) {
        gui::kill(&s.app);
    } else {
        ZT_CHECK_EQ(gui::close(&s.app), 0);
    }
    const int held_count = held.count;
    DWORD codes[MAX_JOB_PROCESSES] = {};
    const int ended = ended_processes(&held, 15000, codes);
    ZT_CHECK_EQ(ended, held_count);
    ZT_CHECK(gui::wait_until(15000, [] { return running_tool_processes() == 0; }));
    ZT_CHECK(g_probe.worst_ms < static_cast<LONG>(HUNG_MS));
    ZT_CHECK(g_probe.log_max_chars <= LOG_LIMIT_CHARS);
    if (!ended_cleanly && c.ending != PROGRAM_ENDED) {
        zt::print(L"  status: %ls\n", status.value);
        for (int i = 0; i < held_count; ++i) zt::print(L"  process %d exit code %lu\n", i, codes[i]);
    }
    zt::print(L"  %-28hs %6ld ms  worst round trip %4ld ms  log max %5ld chars  processes ended %d\n", mode, took,
              static_cast<long>(g_probe.worst_ms), static_cast<long>(g_probe.log_max_chars), ended);
    if (g_probe.worst_ms > totals->worst_ms) totals->worst_ms = g_probe.worst_ms;
    if (g_probe.log_max_chars > totals->log_max_chars) totals->log_max_chars = g_probe.log_max_chars;
    totals->processes_ended += ended;
    ++totals->cases;
}

}  // namespace

ZT_TEST(hostile_tool_output_and_hangs_leave_the_page_responsive_and_no_process_behind) {
    ZT_REQUIRE(place_program());
    ZT_REQUIRE(open_flood_counter());
    gui::set_language_string(L"english");
    const long long rounds = zt::scaled(1, 3);
    const long long flood_bytes = zt::scaled(1LL << 20, 16LL << 20);
    Totals totals;
    for (long long round = 0; round < rounds; ++round) {
        for (const HostileCase& c : CASES) {
            run_case(c, flood_bytes, &totals);
        }
    }
    zt::print(L"  rounds %lld, cases %d, bytes flooded %lld, worst round trip %ld ms, log max %ld chars, "
              L"processes ended %d\n",
              rounds, totals.cases, static_cast<long long>(*g_flooded), totals.worst_ms, totals.log_max_chars,
              totals.processes_ended);
    gui::delete_language_value();
}
