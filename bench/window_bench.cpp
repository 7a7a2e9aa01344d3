// Benchmarks 6 and 7, driving the real ZORVEK_CLEANER.exe from this second process:
//   6. round trips of SendMessageTimeout(WM_NULL) to the main window while a scan and a clean
//      of 100,000 temp files run through the Scan, Clean and Confirm deletion buttons;
//   7. time from process start to a visible main window, against a minimal window program.
// Usage: window_bench.exe [--directories N] APP MINIMAL MINIMAL_V6 (Unix paths are mapped
// onto Z:); N folders of 100 temp files make the fixture, 1,000 by default.
#include <windows.h>
#include <winternl.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "ids.h"
#include "bench.h"
#include "call_count.h"
#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"
#include "tools/tools.h"
#include "tools/tools_internal.h"

namespace {

// Class name find_window compares against, inside the started process, to pick out the program's
// main window.
constexpr wchar_t APP_CLASS[] = L"ZorvekCleanerMain";
// Both minimal programs register this one class name; they differ only in their manifest.
constexpr wchar_t MINIMAL_CLASS[] = L"ZorvekBenchMinimalWindow";
// Folder under the temp folder whose d0000, d0001, ... subfolders files_left counts.
constexpr wchar_t GUI_FIXTURE[] = L"zbench-gui";
// Set by --directories; benchmark 6 expects 100 files per folder (1,000 folders give 100,000
// files), profile_count makes one cache profile per ten, and benchmark 12 floods 4 MiB at 1,000 or
// more, else 1 MiB.
uint32_t g_directories = 1000;
// Timed starts per program; it also sizes each Program's arrays, so it caps runs.
constexpr int STARTUP_ROUNDS = 7;
constexpr double WORST_TARGET_MS = 50.0;
// A minimal-window round trip at or above this counts as a stall, and program samples overlapping
// it are left out of the "own" worst.
constexpr double STALL_MS = 10.0;
constexpr double STARTUP_TARGET = 1.2;
// How long run_operation waits for Scan to come back on: ten minutes.
constexpr DWORD OPERATION_LIMIT_MS = 600000;
// Each sampler holds three arrays of this many 16-byte samples, about 9.6 MB per phase.
constexpr size_t MAX_SAMPLES = 600000;   // per phase: 1 ms apart, enough for 10 minutes

// A leading '/' gets "Z:" put in front, then every '/' becomes '\'; "/tmp/app.exe" becomes
// "Z:\tmp\app.exe", while "C:/x.exe" only has its slash turned.
void windows_path(wchar_t* out, size_t capacity, const wchar_t* argument) {
    if (argument[0] == L'/') bench::format(out, capacity, L"Z:%ls", argument);
    else bench::format(out, capacity, L"%ls", argument);
    for (wchar_t* p = out; *p; ++p)
        if (*p == L'/') *p = L'\\';
}

// Passed to EnumWindows through its LPARAM: process id and class name go in, the matching window
// and its visibility come out.
struct Search {
    DWORD process_id;
    const wchar_t* class_name;
    HWND found;
    bool visible;
};

// Returning TRUE lets EnumWindows go on to the next top-level window; FALSE ends the enumeration
// at the first window of the right process and class.
BOOL CALLBACK find_window(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->process_id) return TRUE;
    wchar_t name[64];
    // A class name longer than 63 characters is cut short by GetClassNameW and so never compares
    // equal.
    if (!GetClassNameW(window, name, ARRAYSIZE(name)) || wcscmp(name, search->class_name) != 0) return TRUE;
    search->found = window;
    // Visibility is read at the moment of the match; the caller polls again until it turns true.
    search->visible = IsWindowVisible(window) != FALSE;
    return FALSE;
}

// Filled by start_and_wait; all three times count from the same instant just before
// CreateProcessW.
struct Started {
    PROCESS_INFORMATION process;
    HWND window;
    double created_seconds;    // from just before CreateProcessW to the main window's existence
    double visible_seconds;    // ... to the main window being visible
    double answering_seconds;  // ... and its first WM_NULL answered: the first paint is done
};

// Starts `exe` and polls every millisecond for its window of `class_name`: first for the
// window to exist (it does from WM_CREATE on), then for it to be visible.
[[nodiscard]] bool start_and_wait(const wchar_t* exe, const wchar_t* class_name, Started* started) {
    *started = {};
    // The command line is the quoted executable path alone, so the child sees its own path as its
    // first argument even when it holds spaces.
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    wchar_t command[1100];
    bench::format(command, ARRAYSIZE(command), L"\"%ls\"", exe);
    // The clock starts before CreateProcessW so process creation itself is part of every figure.
    const double start = bench::now_seconds();
    if (!CreateProcessW(exe, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started->process))
        return false;
    // Polls until the window is both found and visible; created_seconds is recorded only the first
    // time the window shows up, since it is still 0 until then.
    Search search{started->process.dwProcessId, class_name, nullptr, false};
    for (;;) {
        // find_window writes found only on a match, so it is cleared before each pass.
        search.found = nullptr;
        EnumWindows(find_window, reinterpret_cast<LPARAM>(&search));
        if (search.found && started->created_seconds == 0) started->created_seconds = bench::now_seconds() - start;
        if (search.found && search.visible) break;
        // Gives up after 30 s or once the process has exited; the 1 ms wait on the process handle
        // both paces the polling and detects the exit.
        if (bench::now_seconds() - start > 30 ||
            WaitForSingleObject(started->process.hProcess, 1) == WAIT_OBJECT_0)
            return false;
    }
    started->visible_seconds = bench::now_seconds() - start;
    started->window = search.found;
    DWORD_PTR result = 0;
    // WM_NULL does nothing, so its answer marks the moment the window's thread is back in its
    // message loop; the time is recorded even if the 10 s timeout runs out.
    SendMessageTimeoutW(started->window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
    started->answering_seconds = bench::now_seconds() - start;
    return true;
}

// Does nothing for a Started without a process. Otherwise it asks the window to close, waits 20 s,
// then terminates with exit code 99 and waits 5 s more, closes both handles and zeroes the record,
// so a second call is harmless.
void close_started(Started* started) {
    if (!started->process.hProcess) return;
    if (started->window) PostMessageW(started->window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(started->process.hProcess, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(started->process.hProcess, 99);
        WaitForSingleObject(started->process.hProcess, 5000);
    }
    CloseHandle(started->process.hThread);
    CloseHandle(started->process.hProcess);
    *started = {};
}

// The startup note prints the visible times as sorted after these medians are taken, and the code
// further down reads the last element as the worst after bench::percentile; it relies on
// percentile ordering the array in place.
double median(double* values, size_t count) { return bench::percentile(values, count, 0.5); }

// ---- 7. Startup ---------------------------------------------------------------------------

void run_startup_benchmark(const wchar_t* app, const wchar_t* minimal, const wchar_t* minimal_v6) {
    // Per-program timings; runs is both the count of successful timed starts and the next free
    // slot.
    struct Program {
        const wchar_t* exe;
        const wchar_t* class_name;
        double created[STARTUP_ROUNDS];
        double visible[STARTUP_ROUNDS];
        double answering[STARTUP_ROUNDS];
        int runs;
    };
    // The medians below index this array: 0 is the program, 1 the minimal window, 2 the minimal
    // window with the same manifest.
    Program programs[] = {
        {app, APP_CLASS, {}, {}, {}, 0},
        {minimal, MINIMAL_CLASS, {}, {}, {}, 0},
        {minimal_v6, MINIMAL_CLASS, {}, {}, {}, 0},
    };
    // One untimed start each first: the first start of an image reads it from disk.
    for (Program& program : programs) {
        // The warm-up start is closed whether or not its window appeared.
        Started started;
        if (start_and_wait(program.exe, program.class_name, &started)) close_started(&started);
        else close_started(&started);
    }
    // Rounds interleave the three programs, so a slow stretch of the machine hits all of them
    // instead of one. A failed start is reported and skipped, which can leave runs below
    // STARTUP_ROUNDS.
    for (int round = 0; round < STARTUP_ROUNDS; ++round) {
        for (Program& program : programs) {
            Started started;
            if (!start_and_wait(program.exe, program.class_name, &started)) {
                close_started(&started);
                bench::fail(L"7: %ls did not show its window", program.exe);
                continue;
            }
            program.created[program.runs] = started.created_seconds;
            program.visible[program.runs] = started.visible_seconds;
            program.answering[program.runs] = started.answering_seconds;
            program.runs += 1;
            close_started(&started);
        }
    }
    // If any program never started, no rows are written at all, which keeps the medians away from
    // an empty array.
    for (const Program& program : programs)
        if (program.runs == 0) return;
    double app_visible = median(programs[0].visible, programs[0].runs);
    double minimal_visible = median(programs[1].visible, programs[1].runs);
    double v6_visible = median(programs[2].visible, programs[2].runs);
    double app_answering = median(programs[0].answering, programs[0].runs);
    double minimal_answering = median(programs[1].answering, programs[1].runs);
    double app_created = median(programs[0].created, programs[0].runs);
    double minimal_created = median(programs[1].created, programs[1].runs);
    // For a visible median of 180 ms against 150 ms the ratio is 1.20, which still meets the 1.2
    // target.
    const double ratio = app_visible / minimal_visible;
    wchar_t value[256];
    bench::format(value, ARRAYSIZE(value), L"%.2f x (%.0f ms against %.0f ms)", ratio, app_visible * 1e3,
                  minimal_visible * 1e3);
    bench::row(L"7", L"Start to visible main window / minimal window program", value, L"<= 1.2 x",
               ratio <= STARTUP_TARGET ? bench::VERDICT_MET : bench::VERDICT_MISSED);
    // The second row compares against the minimal program that shares the program's manifest, so
    // the manifest's own start cost drops out; it is informational only.
    bench::format(value, ARRAYSIZE(value), L"%.2f x (%.0f ms against %.0f ms)", app_visible / v6_visible,
                  app_visible * 1e3, v6_visible * 1e3);
    bench::row(L"7", L"... against the minimal program with the same manifest", value, L"-", bench::VERDICT_INFO);
    bench::note(L"7", L"medians of %d starts each, interleaved, after one untimed start; window polled every 1 ms",
                STARTUP_ROUNDS);
    bench::note(L"7", L"start to main window created (WM_CREATE begins): program %.0f ms, minimal %.0f ms",
                app_created * 1e3, minimal_created * 1e3);
    bench::note(L"7", L"start to first WM_NULL answered (first paint done): program %.0f ms, minimal %.0f ms",
                app_answering * 1e3, minimal_answering * 1e3);
    for (const Program& program : programs) {
        wchar_t list[512] = {};
        size_t used = 0;
        // Each value is written at list + used into the room that is left, and used is recounted
        // with wcslen; only the first value has no ", " before it.
        for (int i = 0; i < program.runs; ++i) {
            bench::format(list + used, ARRAYSIZE(list) - used, L"%ls%.0f", i ? L", " : L"", program.visible[i] * 1e3);
            used = wcslen(list);
        }
        bench::note(L"7", L"%ls: visible after [%ls] ms (sorted)", program.exe, list);
    }
}

// ---- 6. Responsiveness during a scan and a clean -------------------------------------------

enum Phase { PHASE_IDLE, PHASE_SCAN, PHASE_CLEAN, PHASE_COUNT };
// Indexed by Phase; the static_assert keeps the names and the enum the same length.
constexpr const wchar_t* PHASE_NAMES[] = {L"idle", L"scan", L"clean"};
static_assert(ARRAYSIZE(PHASE_NAMES) == PHASE_COUNT);

// Which operation runs, and since when; written by the driving thread, read by the samplers.
struct PhaseClock {
    // Read by each sampler before every send to choose the bucket; written with
    // InterlockedExchange in enter_phase.
    volatile LONG phase;
    // Start of the current phase, which samplers subtract from a sample's begin to get its at.
    volatile double started;
    // Seconds spent in each phase, added up only by enter_phase on the driving thread.
    double lengths[PHASE_COUNT];
};

struct Sample {
    // Absolute time, so samples from two samplers can be checked for overlap.
    double begin;     // seconds on the performance counter
    float at;         // seconds since its phase began
    float round_trip; // milliseconds
};

// Sends WM_NULL to one window again and again, a millisecond apart, booking each round trip
// under the phase it began in.
struct Sampler {
    // Window sent WM_NULL; here the program's main window, the minimal window, or the download
    // page.
    HWND window;
    const PhaseClock* clock;
    // Set by stop_sampler; the loop checks it once per round trip.
    volatile LONG stop;
    // One array of MAX_SAMPLES per phase, filled from index 0 up to counts.
    Sample* samples[PHASE_COUNT];
    size_t counts[PHASE_COUNT];
    // Counts SendMessageTimeoutW failures, timeouts included.
    uint32_t timeouts;
};

DWORD WINAPI sample_round_trips(void* parameter) {
    auto* sampler = static_cast<Sampler*>(parameter);
    while (!sampler->stop) {
        // The phase is read before the send, so a round trip that straddles a phase change is
        // booked under the phase it began in.
        const int phase = sampler->clock->phase;
        const double start = bench::now_seconds();
        DWORD_PTR result = 0;
        // A failed or timed-out send is still recorded as a sample, with its round trip near
        // 10,000 ms for a timeout.
        if (!SendMessageTimeoutW(sampler->window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result)) sampler->timeouts += 1;
        const double end = bench::now_seconds();
        // Once a phase's array is full the round trips go on but are no longer kept.
        if (sampler->counts[phase] < MAX_SAMPLES) {
            Sample& sample = sampler->samples[phase][sampler->counts[phase]++];
            sample.begin = start;
            sample.at = static_cast<float>(start - sampler->clock->started);
            sample.round_trip = static_cast<float>((end - start) * 1e3);
        }
        // Leaves about a millisecond between the end of one round trip and the next send.
        Sleep(1);
    }
    return 0;
}

// Zeroes the sampler and allocates its three arrays before the thread starts. On failure it
// returns false with some arrays possibly allocated and the thread handle null, and the callers
// then run stop_sampler and free_sampler for their cleanup.
[[nodiscard]] bool start_sampler(Sampler* sampler, HWND window, const PhaseClock* clock, HANDLE* thread) {
    *sampler = {};
    sampler->window = window;
    sampler->clock = clock;
    for (Sample*& samples : sampler->samples) {
        samples = alloc_zeroed<Sample>(MAX_SAMPLES);
        if (!samples) return false;
    }
    *thread = CreateThread(nullptr, 0, sample_round_trips, sampler, 0, nullptr);
    return *thread != nullptr;
}

void stop_sampler(Sampler* sampler, HANDLE thread) {
    // The 30 s wait covers a send that is blocked for up to its 10 s timeout; the handle is closed
    // whether or not the thread has ended.
    InterlockedExchange(&sampler->stop, 1);
    if (thread) {
        WaitForSingleObject(thread, 30000);
        CloseHandle(thread);
    }
}

void free_sampler(Sampler* sampler) {
    for (Sample*& samples : sampler->samples) {
        // Pointers are set to null after freeing so the sampler no longer refers to the blocks.
        free_block(samples);
        samples = nullptr;
    }
}

// Adds the time since the last change to the outgoing phase, restarts the clock, and publishes the
// new phase last. Entering SCAN 1.0 s after IDLE began adds 1.0 s to lengths[PHASE_IDLE]; entering
// IDLE while already idle only adds the elapsed time to idle.
void enter_phase(PhaseClock* clock, Phase phase) {
    const double now = bench::now_seconds();
    clock->lengths[clock->phase] += now - clock->started;
    clock->started = now;
    InterlockedExchange(&clock->phase, phase);
}

// Round trips of the busy phases, sorted, in one block the caller frees.
struct BusyFigures {
    double* round_trips;
    size_t count;
    double worst;
    double p99;
};

// Copies the scan samples and then the clean samples into one array, takes the 99th percentile,
// and reads the worst as the last element once percentile has ordered it. The array holds at least
// one element even when count is 0, and then worst stays 0; if allocation fails, every field is
// zero and round_trips is null.
BusyFigures busy_figures(const Sampler& sampler) {
    BusyFigures figures{};
    const size_t count = sampler.counts[PHASE_SCAN] + sampler.counts[PHASE_CLEAN];
    figures.round_trips = alloc_zeroed<double>(count ? count : 1);
    if (!figures.round_trips) return figures;
    for (int phase = PHASE_SCAN; phase <= PHASE_CLEAN; ++phase)
        for (size_t i = 0; i < sampler.counts[phase]; ++i)
            figures.round_trips[figures.count++] = sampler.samples[phase][i].round_trip;
    figures.p99 = bench::percentile(figures.round_trips, figures.count, 0.99);
    figures.worst = figures.count ? figures.round_trips[figures.count - 1] : 0;
    return figures;
}

// The program's worst busy round trip among those during which the minimal window answered
// within `stall_ms` too: a delay both windows suffered at once is the machine's, not the
// program's.
double worst_own_delay(const Sampler& program, const Sampler& bystander, double stall_ms, size_t* excluded) {
    *excluded = 0;
    // Two passes over the minimal window's samples of every phase, idle included: the first counts
    // the stalls so one array can hold pointers to them, the second fills it.
    size_t stall_count = 0;
    for (int phase = 0; phase < PHASE_COUNT; ++phase)
        for (size_t k = 0; k < bystander.counts[phase]; ++k)
            if (bystander.samples[phase][k].round_trip >= stall_ms) stall_count += 1;
    const Sample** stalls = alloc_zeroed<const Sample*>(stall_count ? stall_count : 1);
    if (!stalls) return 0;
    size_t n = 0;
    for (int phase = 0; phase < PHASE_COUNT; ++phase)
        for (size_t k = 0; k < bystander.counts[phase]; ++k)
            if (bystander.samples[phase][k].round_trip >= stall_ms) stalls[n++] = &bystander.samples[phase][k];
    double worst = 0;
    // Each busy program sample is checked against every stall, so the work grows with their
    // product.
    for (int phase = PHASE_SCAN; phase <= PHASE_CLEAN; ++phase) {
        for (size_t i = 0; i < program.counts[phase]; ++i) {
            const Sample& mine = program.samples[phase][i];
            // round_trip is in milliseconds and begin in seconds, hence the division by 1e3.
            const double end = mine.begin + mine.round_trip / 1e3;
            bool shared = false;
            for (size_t k = 0; k < n && !shared; ++k)
                shared = stalls[k]->begin < end && stalls[k]->begin + stalls[k]->round_trip / 1e3 > mine.begin;
            if (shared) *excluded += 1;
            else if (mine.round_trip > worst) worst = mine.round_trip;
        }
    }
    free_block(stalls);
    return worst;
}

// Median, 99th percentile and worst of each phase, and when in the phase the worst ones came.
void note_phases(const wchar_t* who, const Sampler& sampler, const PhaseClock& clock, bool with_worst_times) {
    // For each phase with samples, copies the round trips, takes the 99th percentile, then reads
    // the median at count / 2 and the worst at count - 1 of the array that percentile has ordered.
    for (int phase = 0; phase < PHASE_COUNT; ++phase) {
        const size_t count = sampler.counts[phase];
        if (count == 0) continue;
        double* values = alloc_zeroed<double>(count);
        if (!values) continue;
        for (size_t i = 0; i < count; ++i) values[i] = sampler.samples[phase][i].round_trip;
        const double p99 = bench::percentile(values, count, 0.99);
        bench::note(L"6", L"%ls, %ls (%.1f s): %llu round trips, median %.2f ms, 99th percentile %.2f ms, worst %.2f ms",
                    who, PHASE_NAMES[phase], clock.lengths[phase], static_cast<unsigned long long>(count),
                    values[count / 2], p99, values[count - 1]);
        free_block(values);
        // The five slowest are listed only for the busy phases, and only when asked.
        if (!with_worst_times || phase == PHASE_IDLE) continue;
        // The five slowest, slowest first, with when they began.
        const Sample* slowest[5] = {};
        // Insertion into five slots kept slowest first. With slots [30, 20, -, -, -] and a new 25,
        // slot 0 keeps 30, 25 beats 20 at slot 1, the rest shift down, giving [30, 25, 20, -, -].
        // A sample equal to one already kept goes after it, so earlier samples win ties.
        for (const Sample* s = sampler.samples[phase]; s < sampler.samples[phase] + count; ++s) {
            for (int k = 0; k < 5; ++k) {
                if (slowest[k] && slowest[k]->round_trip >= s->round_trip) continue;
                for (int m = 4; m > k; --m) slowest[m] = slowest[m - 1];
                slowest[k] = s;
                break;
            }
        }
        wchar_t list[512] = {};
        size_t used = 0;
        for (const Sample* s : slowest) {
            // Slots fill from the front, so the first empty one ends the list.
            if (!s) break;
            bench::format(list + used, ARRAYSIZE(list) - used, L"%ls%.1f ms at %.2f s", used ? L", " : L"",
                          s->round_trip, s->at);
            used = wcslen(list);
        }
        bench::note(L"6", L"  slowest in the %ls (%.1f s long): %ls", PHASE_NAMES[phase], clock.lengths[phase], list);
    }
}

// Looks up a child control of the window by its id from ids.h.
HWND control(HWND window, int id) { return GetDlgItem(window, id); }

// Check box indexes of the categories the fixtures fill.
constexpr int BROWSER_CACHE_CATEGORY = 0;
// Offsets from IDC_CATEGORY_BASE of the two check boxes the fixtures fill; select_only_category
// leaves only the chosen one ticked.
constexpr int TEMP_CATEGORY = 1;

// Polls every 5 ms until the control's enabled state equals `enabled`, returning true at once if
// it already does and false when limit_ms runs out.
[[nodiscard]] bool wait_enabled(HWND window, int id, bool enabled, DWORD limit_ms) {
    const ULONGLONG until = GetTickCount64() + limit_ms;
    while (GetTickCount64() < until) {
        if ((IsWindowEnabled(control(window, id)) != FALSE) == enabled) return true;
        Sleep(5);
    }
    return false;
}

// Reads at most 127 characters of the control's text per poll; the buffer is emptied first so a
// failed read compares as an empty string.
[[nodiscard]] bool wait_text(HWND window, int id, const wchar_t* text, DWORD limit_ms) {
    const ULONGLONG until = GetTickCount64() + limit_ms;
    wchar_t now[128];
    while (GetTickCount64() < until) {
        now[0] = 0;
        SendMessageW(control(window, id), WM_GETTEXT, ARRAYSIZE(now), reinterpret_cast<LPARAM>(now));
        if (wcscmp(now, text) == 0) return true;
        Sleep(5);
    }
    return false;
}

// Runs one operation started by a click: waits for the window to turn busy (Scan disabled)
// and to come back (Scan enabled). Returns the seconds it took. The click is sent, so
// `click_ms` is how long the window's thread spent handling it (no message box follows these
// clicks).
[[nodiscard]] double run_operation(HWND window, int button, double* click_ms) {
    // The click's time counts toward the returned seconds, since both are measured from the same
    // start.
    const double start = bench::now_seconds();
    DWORD_PTR result = 0;
    SendMessageTimeoutW(control(window, button), BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &result);
    *click_ms = (bench::now_seconds() - start) * 1e3;
    // Up to 10 s for the window to turn busy, then up to OPERATION_LIMIT_MS for it to finish;
    // either timeout returns -1.
    if (!wait_enabled(window, IDC_SCAN, false, 10000)) return -1;
    if (!wait_enabled(window, IDC_SCAN, true, OPERATION_LIMIT_MS)) return -1;
    return bench::now_seconds() - start;
}

// Sums the files listed in temp\zbench-gui\d0000 through d0999 for 1,000 folders, four digits per
// folder index.
uint64_t files_left(const wchar_t* temp) {
    uint64_t files = 0;
    wchar_t folder[1100];
    for (uint32_t d = 0; d < g_directories; ++d) {
        bench::format(folder, ARRAYSIZE(folder), L"%ls\\%ls\\d%04u", temp, GUI_FIXTURE, d);
        files += bench::plain_directory(folder, bench::PLAIN_LIST);
    }
    return files;
}

// Only the category `keep` stays ticked: its folders hold the fixture. Each click is timed: the
// window clears its results and updates every control, the same work that starts and ends each
// operation.
void select_only_category(HWND window, int keep, double* slowest_click_ms, double* mean_click_ms, int* clicks_out) {
    int clicks = 0;
    double total = 0;
    *slowest_click_ms = 0;
    for (int i = 0; i < 6; ++i) {
        HWND box = control(window, IDC_CATEGORY_BASE + i);
        const bool checked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (checked == (i == keep)) continue;
        const double start = bench::now_seconds();
        SendMessageW(box, BM_CLICK, 0, 0);
        const double ms = (bench::now_seconds() - start) * 1e3;
        total += ms;
        clicks += 1;
        if (ms > *slowest_click_ms) *slowest_click_ms = ms;
    }
    *mean_click_ms = clicks ? total / clicks : 0;
    *clicks_out = clicks;
}

// Clean, then Confirm deletion, through the buttons once a scan has found files: the clean's
// seconds, or -1 when the window never asked for the confirmation. `clock`, when given, books
// the clean under its phase.
[[nodiscard]] double clean_and_confirm(HWND window, const wchar_t* number, PhaseClock* clock, double* clean_click_ms,
                                       double* confirm_click_ms) {
    // The first Clean click only has the window ask for confirmation, which it shows by changing
    // the button's text to "Confirm deletion"; the same button is then clicked again through
    // run_operation.
    const double click_start = bench::now_seconds();
    DWORD_PTR result = 0;
    SendMessageTimeoutW(control(window, IDC_CLEAN), BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &result);
    *clean_click_ms = (bench::now_seconds() - click_start) * 1e3;
    if (!wait_text(window, IDC_CLEAN, L"Confirm deletion", 10000)) return -1;
    bench::progress(L"  %ls: Clean, Confirm deletion\n", number);
    // Only the confirmed clean is booked under the clean phase; the first click and the wait for
    // the text stay idle.
    if (clock) enter_phase(clock, PHASE_CLEAN);
    const double seconds = run_operation(window, IDC_CLEAN, confirm_click_ms);
    if (clock) enter_phase(clock, PHASE_IDLE);
    return seconds;
}

// The lines of the Details text that carry the clean's outcome.
void note_details(HWND window, const wchar_t* number) {
    // The Details button is clicked once to read its text and once more at the end, putting it
    // back.
    SendMessageW(control(window, IDC_DETAILS), BM_CLICK, 0, 0);
    const int capacity = 140000;
    wchar_t* text = alloc_zeroed<wchar_t>(capacity);
    if (!text) return;
    // Reads up to 140,000 characters of the details into the zeroed block.
    SendMessageW(control(window, IDC_DETAILS_TEXT), WM_GETTEXT, capacity, reinterpret_cast<LPARAM>(text));
    static constexpr const wchar_t* KEYS[] = {L"Path verified absent", L"Directories inspected", L"Could not be deleted",
                                              L"Changed after the scan"};
    // Each CR LF is overwritten with a terminator so each line can be searched alone; a line that
    // holds two keys is noted twice.
    for (wchar_t* line = text; *line;) {
        wchar_t* end = wcsstr(line, L"\r\n");
        if (end) *end = 0;
        for (const wchar_t* key : KEYS)
            if (wcsstr(line, key)) bench::note(number, L"details: %ls", line);
        if (!end) break;
        line = end + 2;
    }
    free_block(text);
    SendMessageW(control(window, IDC_DETAILS), BM_CLICK, 0, 0);
}

// The minimal window program runs beside the cleaner and is sampled the same way: what it
// suffers is the machine's and Wine's share of every delay.
void run_responsiveness_benchmark(const wchar_t* app, const wchar_t* minimal) {
    wchar_t temp[1024];
    // Checks that the fixture is complete before starting anything: its count must be exactly 100
    // files per folder.
    if (!bench::temp_folder(temp)) {
        bench::fail(L"6: no temp folder");
        return;
    }
    const uint64_t files = uint64_t{g_directories} * 100;
    const uint64_t present = files_left(temp);
    if (present != files) {
        bench::fail(L"6: the temp fixture holds %llu files, expected %llu", static_cast<unsigned long long>(present),
                    static_cast<unsigned long long>(files));
        return;
    }
    Started started{};
    Started bystander{};
    // Both windows must appear; whichever did start is closed again on failure.
    if (!start_and_wait(app, APP_CLASS, &started) || !start_and_wait(minimal, MINIMAL_CLASS, &bystander)) {
        close_started(&started);
        close_started(&bystander);
        bench::fail(L"6: the program or the minimal window did not show its window");
        return;
    }
    HWND window = started.window;
    double slowest_category_ms = 0;
    double mean_category_ms = 0;
    int category_clicks = 0;
    // Only the temp category stays ticked, so the scan covers just the fixture; these clicks
    // happen before any sampling.
    select_only_category(window, TEMP_CATEGORY, &slowest_category_ms, &mean_category_ms, &category_clicks);

    PhaseClock clock{};
    // Sampling starts in the idle phase from this instant.
    clock.started = bench::now_seconds();
    Sampler program{};
    Sampler control_sampler{};
    HANDLE program_thread = nullptr;
    HANDLE control_thread = nullptr;
    if (!start_sampler(&program, window, &clock, &program_thread) ||
        !start_sampler(&control_sampler, bystander.window, &clock, &control_thread)) {
        bench::fail(L"6: no sampling threads");
        stop_sampler(&program, program_thread);
        stop_sampler(&control_sampler, control_thread);
        free_sampler(&program);
        free_sampler(&control_sampler);
        close_started(&started);
        close_started(&bystander);
        return;
    }
    // A second of idle samples before the scan gives each window a baseline.
    Sleep(1000);
    bench::progress(L"  6: Scan\n");
    enter_phase(&clock, PHASE_SCAN);
    double scan_click_ms = 0;
    double confirm_click_ms = 0;
    double clean_click_ms = 0;
    const double scan_seconds = run_operation(window, IDC_SCAN, &scan_click_ms);
    // Scan is back, so the following wait for Clean counts as idle.
    enter_phase(&clock, PHASE_IDLE);
    // Scan comes back a moment before Clean: the window enables them one after the other.
    const bool can_clean = scan_seconds > 0 && wait_enabled(window, IDC_CLEAN, true, 5000);
    const double clean_seconds =
        can_clean ? clean_and_confirm(window, L"6", &clock, &clean_click_ms, &confirm_click_ms) : -1;
    // Half a second of idle after the clean, and a final enter_phase so that tail is added to
    // idle's length.
    Sleep(500);
    enter_phase(&clock, PHASE_IDLE);
    stop_sampler(&program, program_thread);
    stop_sampler(&control_sampler, control_thread);
    // The details are read while the program is still running; it is closed only after.
    if (clean_seconds > 0) note_details(window, L"6");
    close_started(&started);
    close_started(&bystander);

    // Recounted after the program has closed: every fixture file must be gone.
    const uint64_t left = files_left(temp);
    if (scan_seconds <= 0 || clean_seconds <= 0 || left != 0)
        bench::fail(L"6: scan %.1f s, clean %.1f s, %llu files left (clean enabled %d)", scan_seconds, clean_seconds,
                    static_cast<unsigned long long>(left), can_clean);

    // The figures come from the scan and clean phases only; idle samples are left out.
    BusyFigures mine = busy_figures(program);
    BusyFigures theirs = busy_figures(control_sampler);
    wchar_t value[256];
    wchar_t figure[128];
    bench::format(value, ARRAYSIZE(value), L"worst %.1f ms, 99th percentile %.1f ms (%llu round trips)", mine.worst,
                  mine.p99, static_cast<unsigned long long>(mine.count));
    bench::format(figure, ARRAYSIZE(figure), L"WM_NULL round trip during a %llu-file scan and clean",
                  static_cast<unsigned long long>(files));
    bench::row(L"6", figure, value, L"worst <= 50 ms",
               mine.count && mine.worst <= WORST_TARGET_MS ? bench::VERDICT_MET : bench::VERDICT_MISSED);
    bench::format(value, ARRAYSIZE(value), L"worst %.1f ms, 99th percentile %.1f ms (%llu round trips)", theirs.worst,
                  theirs.p99, static_cast<unsigned long long>(theirs.count));
    bench::row(L"6", L"... the minimal window at the same time (the machine's share)", value, L"-",
               bench::VERDICT_INFO);
    size_t excluded = 0;
    const double own = worst_own_delay(program, control_sampler, STALL_MS, &excluded);
    bench::format(value, ARRAYSIZE(value), L"worst %.1f ms (%llu round trips overlapped a stall)", own,
                  static_cast<unsigned long long>(excluded));
    bench::row(L"6", L"... the program's, leaving out moments the minimal window stalled >= 10 ms", value,
               L"worst <= 50 ms", own <= WORST_TARGET_MS ? bench::VERDICT_MET : bench::VERDICT_MISSED);
    bench::format(value, ARRAYSIZE(value), L"scan %.1f s, clean %.1f s, %llu of %llu files left", scan_seconds,
                  clean_seconds, static_cast<unsigned long long>(left), static_cast<unsigned long long>(files));
    bench::row(L"6", L"Through the real buttons, Windows temporary files only", value, L"0 left",
               left == 0 && clean_seconds > 0 ? bench::VERDICT_MET : bench::VERDICT_MISSED);
    bench::note(L"6", L"the window's thread spent %.1f ms on the Scan click, %.1f ms on Clean, %.1f ms on Confirm "
                      L"deletion (each click sent and timed from this process)",
                scan_click_ms, clean_click_ms, confirm_click_ms);
    bench::note(L"6", L"a category check box click (results cleared, every control updated): mean %.1f ms, slowest "
                      L"%.1f ms, over %d clicks before the scan",
                mean_category_ms, slowest_category_ms, category_clicks);
    note_phases(L"program", program, clock, true);
    note_phases(L"minimal window", control_sampler, clock, true);
    // Only the program's timeouts are reported; the minimal window's are not.
    if (program.timeouts) bench::note(L"6", L"%u round trips timed out after 10 s", program.timeouts);
    free_block(mine.round_trips);
    free_block(theirs.round_trips);
    free_sampler(&program);
    free_sampler(&control_sampler);
}


// ---- 10 and 11. The whole clean and its scan, as a user runs them ---------------------------
// The program cleans Chrome caches of PROFILE_FILES small files per profile through its real
// buttons; then, in this process, the same work is done the plainest way over a twin of the
// same tree at the same depth: the listing alone, the scan's floor and a plain delete loop.

constexpr wchar_t CHROME_ROOT[] = L"Google\\Chrome\\User Data";
// A twin tree the plain passes run over, so the program's clean and the plain delete loop each
// have files of their own.
constexpr wchar_t TWIN_ROOT[] = L"Google\\Chrome Twin\\User Data";
// Probe tree for the breakdown: one profile per pass, because each deleting pass empties its
// profile.
constexpr wchar_t PROBE_ROOT[] = L"Google\\Chrome Probe\\User Data";
constexpr wchar_t CACHE_LEAF[] = L"Cache\\Cache_Data";
constexpr uint32_t PROFILE_FILES = 1000;
// Profiles 1 to 7 of the probe tree: 1 for the engine's scan and deletion, 2 and 5 for the plain
// loop, 3 and 6 for the pre-listed floor, 4 and 7 for the floor with a listing handle held.
constexpr uint32_t PROBE_PROFILES = 7;
constexpr double WHOLE_CLEAN_TARGET = 2.0;
constexpr double WINDOW_SCAN_TARGET = 1.3;
// Room for every path built in this part, the cache folder plus a file name.
constexpr size_t BENCH_PATH_CHARS = 1100;

// One cache profile per ten directories, at least one: 1,000 directories give 100 profiles, and 5
// directories still give 1.
uint32_t profile_count() { return g_directories / 10 ? g_directories / 10 : 1; }

// Builds <local>\<root>\Profile <n>\Cache\Cache_Data; profiles are numbered from 1.
void cache_folder(wchar_t* out, const wchar_t* local, const wchar_t* root, uint32_t profile) {
    bench::format(out, BENCH_PATH_CHARS, L"%ls\\%ls\\Profile %u\\%ls", local, root, profile, CACHE_LEAF);
}

// Sums the files listed in profiles first through first + count - 1.
uint64_t files_under(const wchar_t* local, const wchar_t* root, uint32_t first, uint32_t count) {
    uint64_t files = 0;
    wchar_t folder[BENCH_PATH_CHARS];
    for (uint32_t p = first; p < first + count; ++p) {
        cache_folder(folder, local, root, p);
        files += bench::plain_directory(folder, bench::PLAIN_LIST);
    }
    return files;
}

// The time covers the whole loop, path building included; done sums what plain_directory returns
// for each folder.
double plain_pass(const wchar_t* local, const wchar_t* root, uint32_t first, uint32_t count, bench::PlainWork work,
                  uint64_t* done) {
    *done = 0;
    wchar_t folder[BENCH_PATH_CHARS];
    const double start = bench::now_seconds();
    for (uint32_t p = first; p < first + count; ++p) {
        cache_folder(folder, local, root, p);
        *done += bench::plain_directory(folder, work);
    }
    return bench::now_seconds() - start;
}

// The engine's own floor: paths listed before the clock starts, then DeleteFileW alone; with
// `hold_listing`, a listing handle of the directory stays open meanwhile, as in the plain loop.
double prelisted_delete_pass(const wchar_t* local, const wchar_t* root, uint32_t profile, bool hold_listing,
                             uint64_t* done) {
    *done = 0;
    // Room for 320,000 wide characters: full paths of PROFILE_FILES files, each terminated and
    // packed one after the other.
    const size_t capacity = size_t{PROFILE_FILES} * 2 * 160;
    wchar_t* text = alloc_zeroed<wchar_t>(capacity);
    if (!text) return 0;
    wchar_t folder[BENCH_PATH_CHARS];
    cache_folder(folder, local, root, profile);
    wchar_t pattern[BENCH_PATH_CHARS + 8];
    bench::format(pattern, ARRAYSIZE(pattern), L"%ls\\*", folder);
    size_t used = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            // Directories are skipped, and so is any entry once there is no room for a path of
            // full length plus terminator; the listing still runs to the end.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || used + BENCH_PATH_CHARS + 2 > capacity) continue;
            bench::format(text + used, BENCH_PATH_CHARS, L"%ls\\%ls", folder, data.cFileName);
            used += wcslen(text + used) + 1;
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    // A second listing handle of the same folder, opened only when asked and kept open across
    // every delete.
    HANDLE held = hold_listing ? FindFirstFileW(pattern, &data) : INVALID_HANDLE_VALUE;
    const double start = bench::now_seconds();
    // Walks the packed paths one terminator past each; done counts only the deletes that
    // succeeded.
    for (size_t at = 0; at < used; at += wcslen(text + at) + 1)
        if (DeleteFileW(text + at)) *done += 1;
    const double seconds = bench::now_seconds() - start;
    if (held != INVALID_HANDLE_VALUE) FindClose(held);
    free_block(text);
    return seconds;
}

struct Counted {
    double seconds;
    bench::CallTally calls;
};

template <typename Work>
Counted counted_run(Work work) {
    // The tallies are read outside the timed span, so reading them adds nothing to seconds.
    bench::CallTally before;
    bench::CallTally after;
    bench::read_call_tally(&before);
    const double start = bench::now_seconds();
    work();
    Counted counted{};
    counted.seconds = bench::now_seconds() - start;
    bench::read_call_tally(&after);
    bench::subtract_tally(after, before, &counted.calls);
    return counted;
}

// Where the clean's time goes, call by call: the engine's scan and verified deletion of one
// probe profile, in this process with its imports counted, beside a plain loop over a second
// profile and the engine benchmark's pre-listed DeleteFileW floor over a third.
void note_clean_breakdown(const wchar_t* local) {
    // The probe tree must hold exactly 7,000 files, so every pass starts on a full profile.
    const uint64_t present = files_under(local, PROBE_ROOT, 1, PROBE_PROFILES);
    if (present != uint64_t{PROBE_PROFILES} * PROFILE_FILES) {
        bench::fail(L"10: the probe fixture holds %llu files", static_cast<unsigned long long>(present));
        return;
    }
    wchar_t folder[BENCH_PATH_CHARS];
    cache_folder(folder, local, PROBE_ROOT, 1);
    auto* set = alloc_zeroed<ScanSet>(1);
    auto* kept = alloc_zeroed<KeptChain>(1);
    if (!set || !kept) return;
    // The drive letter is the first character of the probe folder's path.
    set->drive_letter = folder[0];
    // The context carries the set the scan fills, a scan time, and the kept chain.
    ScanContext context{set, {}, kept};
    GetSystemTimeAsFileTime(&context.scan_time);
    const Counted scan = counted_run([&] { scan_directory(&context, folder, CATEGORY_BROWSER_CACHE, 0, RULE_CHROMIUM_CACHE); });
    // The kept chain is released before the deletion, so only the scan's time holds it.
    release_kept_chain(kept);
    const Counted verified = counted_run([&] { delete_verified(set); });
    uint64_t plain_done = 0;
    uint64_t prelisted_done = 0;
    const Counted plain = counted_run([&] { (void)plain_pass(local, PROBE_ROOT, 2, 1, bench::PLAIN_DELETE, &plain_done); });
    const Counted prelisted =
        counted_run([&] { (void)prelisted_delete_pass(local, PROBE_ROOT, 3, false, &prelisted_done); });
    // Which difference makes the pre-listed floor dearer: the same three loops again, each over
    // a profile of its own, the listing handle held open in the third.
    uint64_t done = 0;
    const double held_seconds = prelisted_delete_pass(local, PROBE_ROOT, 4, true, &done);
    const double plain_again = plain_pass(local, PROBE_ROOT, 5, 1, bench::PLAIN_DELETE, &done);
    const double prelisted_again = prelisted_delete_pass(local, PROBE_ROOT, 6, false, &done);
    const double held_again = prelisted_delete_pass(local, PROBE_ROOT, 7, true, &done);
    // Per-file figures divide by PROFILE_FILES, as each pass covers exactly one profile.
    const double files = PROFILE_FILES;
    bench::note(L"10", L"breakdown over one probe profile of %u files, in this process with the engine linked in:",
                PROFILE_FILES);
    bench::note(L"10", L"  scan %.1f us, verified deletion %.1f us, plain loop %.1f us, pre-listed DeleteFileW %.1f us "
                       L"per file; verified / plain %.2f x, pre-listed / plain %.2f x",
                scan.seconds * 1e6 / files, verified.seconds * 1e6 / files, plain.seconds * 1e6 / files,
                prelisted.seconds * 1e6 / files, verified.seconds / plain.seconds, prelisted.seconds / plain.seconds);
    bench::note(L"10", L"  per file again: plain loop %.1f us; pre-listed DeleteFileW %.1f us; pre-listed with a listing "
                       L"handle of the directory open %.1f us and %.1f us",
                plain_again * 1e6 / files, prelisted_again * 1e6 / files, held_seconds * 1e6 / files,
                held_again * 1e6 / files);
    bench::note(L"10", L"  outcomes: %llu candidates, %llu deleted, %llu proven absent, %llu failed, %llu changed; "
                       L"plain %llu, pre-listed %llu",
                static_cast<unsigned long long>(set->candidates.count), static_cast<unsigned long long>(set->deleted.count),
                static_cast<unsigned long long>(set->verified_absent.count),
                static_cast<unsigned long long>(set->failed_count), static_cast<unsigned long long>(set->changed_count),
                static_cast<unsigned long long>(plain_done), static_cast<unsigned long long>(prelisted_done));
    bench::print_groups(L"10", L"verified deletion", verified.calls, files, 1, verified.seconds);
    bench::print_tally(L"10", L"verified deletion calls", verified.calls, files, L"files", verified.seconds);
    bench::print_tally(L"10", L"plain loop calls", plain.calls, files, L"files", plain.seconds);
    bench::print_tally(L"10", L"pre-listed DeleteFileW calls", prelisted.calls, files, L"files", prelisted.seconds);
    bench::print_tally(L"11", L"scan calls (one directory)", scan.calls, files, L"files", scan.seconds);
    clear_scan_set(set);
    free_block(set);
    free_block(kept);
}

// The scan plan itself, browser caches only, over the very tree the window just scanned: the
// same directories, the same chain carried from one to the next, the same calls, counted.
void note_scan_plan_breakdown(uint64_t files, double window_scan_seconds) {
    ScanSet* set = &g_operation.scan_set;
    clear_scan_set(set);
    set_stop_flag(&g_operation.stop_requested);
    g_operation.stop_requested = 0;
    g_operation.category_mask = 1u << CATEGORY_BROWSER_CACHE;
    wchar_t local[BENCH_PATH_CHARS];
    if (!bench::local_appdata(local)) return;
    g_operation.drive_letter = local[0];
    // The comparison with the last clean is timed separately from the scan plan.
    const Counted plan = counted_run([] { scan_category_roots(); });
    const Counted compare = counted_run([] { compare_with_last_clean(); });
    bench::note(L"11", L"the scan plan in this process over the same tree: %.2f s (%.1f us per file; the window's scan "
                       L"%.1f us), %llu candidates in %d directories; comparison with the last clean %.3f s",
                plan.seconds, plan.seconds * 1e6 / static_cast<double>(files),
                window_scan_seconds * 1e6 / static_cast<double>(files),
                static_cast<unsigned long long>(set->candidates.count), set->directories_inspected, compare.seconds);
    bench::print_groups(L"11", L"scan plan", plan.calls, static_cast<double>(files), set->directories_inspected,
                        plan.seconds);
    bench::print_tally(L"11", L"scan plan calls", plan.calls, static_cast<double>(files), L"files", plan.seconds);
    clear_scan_set(set);
}

void run_whole_clean_benchmark(const wchar_t* app) {
    wchar_t local[BENCH_PATH_CHARS];
    if (!bench::local_appdata(local)) {
        bench::fail(L"10: no local app data folder");
        return;
    }
    // For 1,000 directories, 100 profiles of 1,000 files give 100,000 files in each tree.
    const uint32_t profiles = profile_count();
    const uint64_t files = uint64_t{profiles} * PROFILE_FILES;
    const uint64_t present = files_under(local, CHROME_ROOT, 1, profiles);
    const uint64_t twin_present = files_under(local, TWIN_ROOT, 1, profiles);
    if (present != files || twin_present != files) {
        bench::fail(L"10: the cache fixtures hold %llu and %llu files, expected %llu each",
                    static_cast<unsigned long long>(present), static_cast<unsigned long long>(twin_present),
                    static_cast<unsigned long long>(files));
        return;
    }
    // Counting is installed before the window is started, so it covers every counted pass in this
    // process that follows.
    bench::install_call_counting();
    Started started{};
    if (!start_and_wait(app, APP_CLASS, &started)) {
        close_started(&started);
        bench::fail(L"10: the program did not show its window");
        return;
    }
    HWND window = started.window;
    double slowest_ms = 0;
    double mean_ms = 0;
    int clicks = 0;
    select_only_category(window, BROWSER_CACHE_CATEGORY, &slowest_ms, &mean_ms, &clicks);
    bench::progress(L"  10: Scan of %llu cache files\n", static_cast<unsigned long long>(files));
    double click_ms = 0;
    const double scan_seconds = run_operation(window, IDC_SCAN, &click_ms);
    // The in-process scan plan runs between the window's scan and its clean, while the cache files
    // are still there.
    if (scan_seconds > 0) note_scan_plan_breakdown(files, scan_seconds);
    const double clean_seconds = scan_seconds > 0 && wait_enabled(window, IDC_CLEAN, true, 5000)
                                     ? clean_and_confirm(window, L"10", nullptr, &click_ms, &click_ms)
                                     : -1;
    if (clean_seconds > 0) note_details(window, L"10");
    close_started(&started);
    const uint64_t left = files_under(local, CHROME_ROOT, 1, profiles);
    // A failed or incomplete clean ends the benchmark before the twin is touched.
    if (scan_seconds <= 0 || clean_seconds <= 0 || left != 0) {
        bench::fail(L"10: scan %.1f s, clean %.1f s, %llu files left", scan_seconds, clean_seconds,
                    static_cast<unsigned long long>(left));
        return;
    }

    // The same tree's twin, right after, the plainest way.
    bench::progress(L"  10: the twin: listing, scan floor, plain delete loop\n");
    uint64_t listed = 0;
    uint64_t examined = 0;
    uint64_t deleted = 0;
    double list_seconds = 0;
    double floor_seconds = 0;
    double plain_seconds = 0;
    // Listing, then examining, then deleting: the deleting pass comes last because it empties the
    // twin.
    const Counted list_calls =
        counted_run([&] { list_seconds = plain_pass(local, TWIN_ROOT, 1, profiles, bench::PLAIN_LIST, &listed); });
    const Counted floor_calls =
        counted_run([&] { floor_seconds = plain_pass(local, TWIN_ROOT, 1, profiles, bench::PLAIN_EXAMINE, &examined); });
    const Counted plain_calls =
        counted_run([&] { plain_seconds = plain_pass(local, TWIN_ROOT, 1, profiles, bench::PLAIN_DELETE, &deleted); });
    if (listed != files || examined != files || deleted != files)
        bench::fail(L"10: the twin passes listed %llu, examined %llu, deleted %llu",
                    static_cast<unsigned long long>(listed), static_cast<unsigned long long>(examined),
                    static_cast<unsigned long long>(deleted));

    wchar_t value[256];
    wchar_t figure[256];
    // A clean of 3.0 s against a plain loop of 2.0 s gives 1.50 x, within the 2.0 x target.
    const double clean_ratio = clean_seconds / plain_seconds;
    bench::format(value, ARRAYSIZE(value), L"%.2f x (%.2f s against %.2f s)", clean_ratio, clean_seconds, plain_seconds);
    bench::format(figure, ARRAYSIZE(figure), L"Whole clean of %llu cache files through the window / plain delete loop",
                  static_cast<unsigned long long>(files));
    bench::row(L"10", figure, value, L"<= 2.0 x", clean_ratio <= WHOLE_CLEAN_TARGET ? bench::VERDICT_MET : bench::VERDICT_MISSED);
    // The window's scan is set against the examine pass over the twin: a listing that opens every
    // file.
    const double scan_ratio = scan_seconds / floor_seconds;
    bench::format(value, ARRAYSIZE(value), L"%.2f x (%.2f s against %.2f s)", scan_ratio, scan_seconds, floor_seconds);
    bench::row(L"11", L"Scan through the window / floor (list, open each file for basic, standard, index)", value,
               L"<= 1.3 x", scan_ratio <= WINDOW_SCAN_TARGET ? bench::VERDICT_MET : bench::VERDICT_MISSED);
    bench::format(value, ARRAYSIZE(value), L"%.2f s (scan %.2f x of it)", list_seconds, scan_seconds / list_seconds);
    bench::row(L"11", L"... the listing alone (FindFirstFileW, FindNextFileW)", value, L"-", bench::VERDICT_INFO);
    bench::note(L"10", L"%u profiles of %u files of 100 bytes; clean timed from the Confirm deletion click to Scan "
                       L"enabled again; the twin's plain loop (FindFirstFileW, DeleteFileW) ran right after",
                profiles, PROFILE_FILES);
    bench::note(L"10", L"per file: window clean %.1f us, plain loop %.1f us; window scan %.1f us, scan floor %.1f us, "
                       L"listing %.1f us",
                clean_seconds * 1e6 / files, plain_seconds * 1e6 / files, scan_seconds * 1e6 / files,
                floor_seconds * 1e6 / files, list_seconds * 1e6 / files);
    bench::print_tally(L"11", L"scan floor calls over the twin (NtQueryInformationFile for the index uncounted)",
                       floor_calls.calls, static_cast<double>(files), L"files", floor_calls.seconds);
    bench::print_tally(L"11", L"listing calls over the twin", list_calls.calls, static_cast<double>(files), L"files",
                       list_calls.seconds);
    bench::print_tally(L"10", L"plain delete loop calls over the twin", plain_calls.calls, static_cast<double>(files),
                       L"files", plain_calls.seconds);
    // The probe breakdown comes last, after every figure of the main run.
    note_clean_breakdown(local);
}

// ---- 12. Tool floods ------------------------------------------------------------------------
// A copy of the program gets tests/helpers/hostile_tool as its yt-dlp and ffmpeg; each flood
// of the stress test's cases runs through the resolutions button while the download page is
// sampled with WM_NULL as in benchmark 6, beside the minimal window.

constexpr wchar_t FLOOD_APP_DIR[] = L"C:\\zbench-flood";
// The tools folder inside the copy's own folder, where the copy looks for its media tools.
constexpr wchar_t FLOOD_TOOLS_DIR[] = L"C:\\zbench-flood\\media-tools";
constexpr wchar_t FLOOD_APP[] = L"C:\\zbench-flood\\ZORVEK_CLEANER.exe";
constexpr wchar_t FLOOD_MODE_FILE[] = L"C:\\zbench-flood\\media-tools\\yt-dlp.mode.txt";
// printf patterns filled with the flood's byte count before they are written to the mode file; the
// last takes a fixed amount, so the count passed to it goes unused.
constexpr const char* FLOOD_MODES[] = {"lines %lld", "long %lld",  "garbage %lld", "progress %lld",
                                       "markers %lld", "mixed %lld", "drip 131072"};
// Each flood gets three minutes to end.
constexpr DWORD FLOOD_END_MS = 180000;
// Longer than any launch measured here (75-255 ms on the window's thread, under load).
constexpr double LAUNCH_PHASE_SECONDS = 1.0;

// Folder creation ignores an existing folder, and the copies overwrite earlier ones; the same
// helper is copied under both tool names.
[[nodiscard]] bool place_flood_program(const wchar_t* app, const wchar_t* tool) {
    CreateDirectoryW(FLOOD_APP_DIR, nullptr);
    CreateDirectoryW(FLOOD_TOOLS_DIR, nullptr);
    return CopyFileW(app, FLOOD_APP, FALSE) &&
           CopyFileW(tool, L"C:\\zbench-flood\\media-tools\\yt-dlp.exe", FALSE) &&
           CopyFileW(tool, L"C:\\zbench-flood\\media-tools\\ffmpeg.exe", FALSE);
}

void write_flood_mode(const char* mode) {
    // The mode file is created or truncated and holds the mode text without a terminator.
    HANDLE file = CreateFileW(FLOOD_MODE_FILE, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, mode, static_cast<DWORD>(strlen(mode)), &written, nullptr);
    CloseHandle(file);
}

// The page counts as idle when Cancel is off and the resolutions button is on.
bool page_idle(HWND page) {
    return !IsWindowEnabled(GetDlgItem(page, IDC_TOOLS_CANCEL)) &&
           IsWindowEnabled(GetDlgItem(page, IDC_TOOLS_SHOW_RESOLUTIONS));
}

// Polls every 5 ms until the page's idle state equals `idle`, returning false when limit_ms runs
// out.
[[nodiscard]] bool wait_page(HWND page, bool idle, DWORD limit_ms) {
    const ULONGLONG until = GetTickCount64() + limit_ms;
    while (GetTickCount64() < until) {
        if (page_idle(page) == idle) return true;
        Sleep(5);
    }
    return false;
}

// ---- 12. Where a flood's time goes ------------------------------------------------------------
// The same floods once more inside this process, on a download page of its own made by the
// program's code, with the hostile tool started by run_media_tool: every message the page's
// timer tick sends to the log is timed by kind (a subclass counts the outermost one only), and
// so is each tick as a whole and each paint of the log, so the note says which edit costs what.

struct LogMessageCost {
    // Message whose handling time this row adds up; 0 marks the catch-all row.
    UINT message;
    const wchar_t* name;
    double seconds;
    double worst;
    unsigned count;
};

// Rows searched in order; the last row takes every message not named above. WM_PAINT rows are kept
// out of log_seconds, so a tick's log share counts edits only.
LogMessageCost g_log_costs[] = {
    {EM_REPLACESEL,       L"EM_REPLACESEL",     0, 0, 0},
    {EM_SETSEL,           L"EM_SETSEL",         0, 0, 0},
    {WM_SETTEXT,          L"WM_SETTEXT",        0, 0, 0},
    {WM_GETTEXTLENGTH,    L"WM_GETTEXTLENGTH",  0, 0, 0},
    {EM_GETLINECOUNT,     L"EM_GETLINECOUNT",   0, 0, 0},
    {EM_LINEINDEX,        L"EM_LINEINDEX",      0, 0, 0},
    {WM_WINDOWPOSCHANGED, L"hide/show",         0, 0, 0},
    {WM_PAINT,            L"WM_PAINT",          0, 0, 0},
    {0,                   L"other",             0, 0, 0},
};
// Nesting depth inside the subclass: only the outermost message is timed, so messages the edit
// sends to itself while handling one are part of that one's time.
int g_log_depth = 0;

// Linear search over the rows, falling back to the last, the "other" row.
LogMessageCost& log_cost_of(UINT message) {
    for (LogMessageCost& cost : g_log_costs)
        if (cost.message == message) return cost;
    return g_log_costs[ARRAYSIZE(g_log_costs) - 1];
}

// Passes every message on with DefSubclassProc and times only those arriving at depth 0, booking
// the time, count and worst under the message's row.
LRESULT CALLBACK timed_log_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
    if (g_log_depth > 0) return DefSubclassProc(edit, message, wparam, lparam);
    ++g_log_depth;
    const double before = bench::now_seconds();
    const LRESULT result = DefSubclassProc(edit, message, wparam, lparam);
    const double took = bench::now_seconds() - before;
    --g_log_depth;
    LogMessageCost& cost = log_cost_of(message);
    cost.seconds += took;
    cost.count += 1;
    if (took > cost.worst) cost.worst = took;
    return result;
}

void reset_log_costs() {
    // Zeroes time, worst and count of every row between floods.
    for (LogMessageCost& cost : g_log_costs) cost.seconds = cost.worst = 0, cost.count = 0;
}

// Sum of every row but WM_PAINT; a difference taken across one dispatch gives that message's edits
// to the log.
double log_seconds() {
    double total = 0;
    for (const LogMessageCost& cost : g_log_costs)
        if (cost.message != WM_PAINT) total += cost.seconds;
    return total;
}

struct TickFigures {
    unsigned ticks;
    unsigned log_timer_edits;
    double worst_log_timer;
    double worst_tick;
    double worst_tick_log;       // the log's share of the worst tick
    // Held as a double: 1 or 0.
    double worst_tick_finish;    // 1 when the worst tick ended the job
    double worst_paint;
    // Seconds the job's launch through run_media_tool took.
    double start;
    double seconds;
};

// One flood on this process's page, pumped here as the program's own loop would.
bool run_breakdown_flood(const wchar_t* tool, const wchar_t* kind, const wchar_t* amount, TickFigures* figures) {
    *figures = {};
    reset_log_costs();
    // The amount is the fourth argument only when given; the count passed is 4 or 3 to match.
    const wchar_t* arguments[] = {tool, L"--hostile", kind, amount};
    clear_tools_log();
    const double begun = bench::now_seconds();
    if (!run_media_tool(tool, arguments, amount ? 4 : 3, TOOL_JOB_INSPECT)) return false;
    figures->start = bench::now_seconds() - begun;
    // Costs are reset again after the launch, so log edits made while starting are left out.
    reset_log_costs();
    const ULONGLONG until = GetTickCount64() + FLOOD_END_MS;
    // Pumps this thread's messages until the job is over or three minutes pass, timing each
    // dispatch and sorting it by kind.
    while (g_tools.job != TOOL_JOB_NONE && GetTickCount64() < until) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            const bool timer = message.message == WM_TIMER && message.hwnd == g_tools.page;
            const bool tick = timer && message.wParam == TOOLS_TIMER_ID;
            const bool log_timer = timer && message.wParam == LOG_TIMER_ID;
            const bool paint = message.message == WM_PAINT && message.hwnd == GetDlgItem(g_tools.page, IDC_TOOLS_LOG);
            // The log's share of one dispatch is the change in log_seconds across it.
            const double log_before = log_seconds();
            const int job_before = g_tools.job;
            const double before = bench::now_seconds();
            TranslateMessage(&message);
            DispatchMessageW(&message);
            const double took = bench::now_seconds() - before;
            if (tick) {
                ++figures->ticks;
                if (took > figures->worst_tick) {
                    figures->worst_tick = took;
                    figures->worst_tick_log = log_seconds() - log_before;
                    // Records whether the worst tick was the one that ended the job.
                    figures->worst_tick_finish = job_before != TOOL_JOB_NONE && g_tools.job == TOOL_JOB_NONE;
                }
            }
            if (log_timer) {
                ++figures->log_timer_edits;
                if (took > figures->worst_log_timer) figures->worst_log_timer = took;
            }
            if (paint && took > figures->worst_paint) figures->worst_paint = took;
        }
        // Waits up to 20 ms for new input before the next pump.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    figures->seconds = bench::now_seconds() - begun;
    // True only if the job ended in time.
    return g_tools.job == TOOL_JOB_NONE;
}

// Single edits of the log through the program's own functions, each on a log first filled with
// `held` short lines (as the lines flood prints them), the median of three: what one edit costs
// against how much the log already holds.
enum LogEdit { EDIT_APPEND, EDIT_REPLACE, EDIT_RAW_APPEND };

// One single-edit case of the log, timed by note_log_edit_costs.
struct LogEditCase {
    const wchar_t* name;
    LogEdit edit;
    int held;     // short lines in the log before the edit
    int lines;    // lines the edit adds or sets
    int width;    // characters of each line the edit adds or sets
};

// Held lines are 4 characters wide; each case varies how much the log holds, how many lines the
// edit brings, and how wide they are.
constexpr LogEditCase LOG_EDIT_CASES[] = {
    {L"append 40 short lines to an empty log",     EDIT_APPEND,     0,    40,  4},
    {L"append 40 short lines to 200",              EDIT_APPEND,     200,  40,  4},
    {L"append 40 short lines to 390 (a cut)",      EDIT_APPEND,     390,  40,  4},
    {L"append 150 short lines to 200",             EDIT_APPEND,     200,  150, 4},
    {L"append 400 chars of one line to 200",       EDIT_APPEND,     200,  1,   400},
    {L"append 1,100 chars of one line to 200",     EDIT_APPEND,     200,  1,   1100},
    {L"append 5 lines of 79 chars to 200",         EDIT_APPEND,     200,  5,   79},
    {L"shown, unhidden: append 40 to 200",         EDIT_RAW_APPEND, 200,  40,  4},
    {L"replace 400 with 1 short line",             EDIT_REPLACE,    400,  1,   4},
    {L"replace 400 with 40 short lines",           EDIT_REPLACE,    400,  40,  4},
    {L"replace 400 with 400 short lines",          EDIT_REPLACE,    400,  400, 4},
    {L"replace 400 with 28 lines of 1,100 chars",  EDIT_REPLACE,    400,  28,  1100},
};

// `lines` lines of `width` characters each, CR LF after each, into a heap block.
wchar_t* made_lines(int lines, int width, int first) {
    // Each line takes width characters plus CR LF, and one more zeroed character ends the text;
    // with lines = 0 the result is an empty string.
    wchar_t* text = alloc_zeroed<wchar_t>(static_cast<size_t>(lines) * (width + 2) + 1);
    if (!text) return nullptr;
    wchar_t* at = text;
    for (int i = 0; i < lines; ++i) {
        // Lines are numbered from first, modulo 10,000, zero-padded on the left: made_lines(2, 4,
        // 200) gives "0200\r\n0201\r\n". Widths under four drop the high digits, and wider lines
        // get leading zeros.
        int number = (first + i) % 10000;
        for (int k = width - 1; k >= 0; --k) {
            at[k] = static_cast<wchar_t>(L'0' + number % 10);
            number /= 10;
        }
        at += width;
        *at++ = L'\r';
        *at++ = L'\n';
    }
    return text;
}

double timed_log_edit(HWND log, const LogEditCase& c, const wchar_t* held, const wchar_t* lines, double* paint) {
    // The held text is painted before the clock starts, so the timed paint covers only the edit's
    // effect.
    SetWindowTextW(log, held);
    UpdateWindow(log);
    const double before = bench::now_seconds();
    if (c.edit == EDIT_APPEND) {
        append_log_block(lines, wcslen(lines));
    } else if (c.edit == EDIT_REPLACE) {
        replace_log_with_block(lines, wcslen(lines));
    } else {
        // The raw append selects the end and replaces the empty selection, bypassing the program's
        // log functions.
        const int end = GetWindowTextLengthW(log);
        SendMessageW(log, EM_SETSEL, end, end);
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(lines));
    }
    const double edited = bench::now_seconds();
    UpdateWindow(log);
    *paint = bench::now_seconds() - edited;
    // The edit's seconds are returned and the paint's go through `paint`.
    return edited - before;
}

void note_log_edit_costs(HWND log) {
    for (const LogEditCase& c : LOG_EDIT_CASES) {
        // Held lines are numbered from 0 and the added lines from held on, so the numbers continue
        // across the two.
        wchar_t* held = made_lines(c.held, 4, 0);
        wchar_t* lines = made_lines(c.lines, c.width, c.held);
        // A failed allocation ends the whole series, not just this case.
        if (!held || !lines) {
            free_block(held);
            free_block(lines);
            return;
        }
        double edits[3];
        double paints[3];
        // Each of the three runs resets the log to the same held text, and the medians of edits
        // and paints are reported.
        for (int i = 0; i < 3; ++i) edits[i] = timed_log_edit(log, c, held, lines, &paints[i]);
        bench::note(L"12", L"  %-42ls %6.1f ms, then its paint %5.1f ms (%d wrapped lines after)", c.name,
                    bench::percentile(edits, 3, 0.5) * 1000, bench::percentile(paints, 3, 0.5) * 1000,
                    static_cast<int>(SendMessageW(log, EM_GETLINECOUNT, 0, 0)));
        free_block(held);
        free_block(lines);
    }
    // Leaves the log empty for the floods that follow.
    SetWindowTextW(log, L"");
}

// Same kinds, in the same order, as FLOOD_MODES.
constexpr const wchar_t* BREAKDOWN_KINDS[] = {L"lines", L"long", L"garbage", L"progress", L"markers", L"mixed", L"drip"};

void note_flood_breakdown(const wchar_t* tool, long long bytes) {
    // A plain top-level window of this process hosts a download page built by the program's own
    // code.
    HWND parent = bench::plain_window(L"ZorvekBenchFloodParent", L"Flood breakdown", WS_OVERLAPPEDWINDOW);
    if (!parent || !open_tools_page(parent, TOOLS_PAGE_DOWNLOAD, UI_ENGLISH, 96, L'C')) {
        bench::note(L"12", L"breakdown: no download page in this process");
        if (parent) DestroyWindow(parent);
        return;
    }
    HWND log = GetDlgItem(g_tools.page, IDC_TOOLS_LOG);
    bench::note(L"12", L"single edits of the shown log in this process:");
    // The single edits are timed before the subclass goes on.
    note_log_edit_costs(log);
    // Every message to the log goes through timed_log_proc until it is removed below.
    SetWindowSubclass(log, timed_log_proc, 0x5A42, 0);
    bench::note(L"12", L"breakdown in this process, the program's page and code, a tick every %u ms:", TOOLS_TIMER_MS);
    wchar_t amount[32];
    for (const wchar_t* kind : BREAKDOWN_KINDS) {
        // The drip flood always takes 131,072; the others take the benchmark's byte count.
        bench::format(amount, ARRAYSIZE(amount), L"%lld", wcscmp(kind, L"drip") == 0 ? 131072LL : bytes);
        TickFigures figures{};
        const bool ended = run_breakdown_flood(tool, kind, amount, &figures);
        wchar_t split[640];
        TextCursor cursor = make_cursor(split, ARRAYSIZE(split));
        // Builds the per-kind list through a text cursor, leaving out kinds that never occurred.
        for (const LogMessageCost& cost : g_log_costs) {
            if (cost.count == 0) continue;
            wchar_t part[96];
            bench::format(part, ARRAYSIZE(part), L"%ls %.1f ms/%u (worst %.1f); ", cost.name, cost.seconds * 1000,
                          cost.count, cost.worst * 1000);
            append_text(&cursor, part);
        }
        bench::note(L"12", L"  %-9ls %5.1f s, start %5.1f ms, %u ticks; worst tick %5.1f ms (log %5.1f ms%ls); "
                           L"%u log timer edits, worst %4.1f ms; worst log paint %4.1f ms; log %d chars%ls",
                    kind, figures.seconds, figures.start * 1000, figures.ticks, figures.worst_tick * 1000,
                    figures.worst_tick_log * 1000, figures.worst_tick_finish ? L", the job's last" : L"",
                    figures.log_timer_edits, figures.worst_log_timer * 1000, figures.worst_paint * 1000,
                    GetWindowTextLengthW(log), ended ? L"" : L"; did not end");
        bench::note(L"12", L"    log messages: %ls", split);
        // The tool's process is closed and the job cleared after every flood, ended or not, so the
        // next one starts on an idle page.
        close_child_process();
        g_tools.job = TOOL_JOB_NONE;
    }
    RemoveWindowSubclass(log, timed_log_proc, 0x5A42);
    (void)open_tools_page(parent, TOOLS_PAGE_NONE, UI_ENGLISH, 96, L'C');
    DestroyWindow(parent);
}

void run_flood_benchmark(const wchar_t* app, const wchar_t* minimal, const wchar_t* tool) {
    if (!place_flood_program(app, tool)) {
        bench::fail(L"12: the program and the hostile tool could not be placed in %ls", FLOOD_APP_DIR);
        return;
    }
    // 4LL << 20 is 4,194,304 bytes for 1,000 or more directories; otherwise 1,048,576.
    const long long bytes = g_directories >= 1000 ? 4LL << 20 : 1LL << 20;
    Started started{};
    Started bystander{};
    if (!start_and_wait(FLOOD_APP, APP_CLASS, &started) || !start_and_wait(minimal, MINIMAL_CLASS, &bystander)) {
        close_started(&started);
        close_started(&bystander);
        bench::fail(L"12: the program or the minimal window did not show its window");
        return;
    }
    DWORD_PTR result = 0;
    // Switches the program to its download page, then finds the page as a child of the main window
    // by its class.
    SendMessageTimeoutW(control(started.window, IDC_NAV_DOWNLOAD), BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &result);
    HWND page = FindWindowExW(started.window, nullptr, TOOLS_PAGE_CLASS, nullptr);
    if (!page) {
        close_started(&started);
        close_started(&bystander);
        bench::fail(L"12: no download page");
        return;
    }
    // Sets a link in the page's box for the resolutions request to use.
    SendMessageW(GetDlgItem(page, IDC_TOOLS_LINK), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"https://hostile.example/watch?v=flood"));
    double worst = 0;
    double worst_own = 0;
    double worst_start = 0;
    bool all_ended = true;
    for (const char* pattern : FLOOD_MODES) {
        char mode[64];
        // The mode text is built from the pattern and the byte count, then written for the tool
        // copy to find.
        snprintf(mode, sizeof(mode), pattern, bytes);
        write_flood_mode(mode);
        PhaseClock clock{};
        clock.started = bench::now_seconds();
        Sampler program{};
        Sampler control_sampler{};
        HANDLE program_thread = nullptr;
        HANDLE control_thread = nullptr;
        // New samplers for each flood: one on the page, one on the minimal window, sharing this
        // flood's clock.
        if (!start_sampler(&program, page, &clock, &program_thread) ||
            !start_sampler(&control_sampler, bystander.window, &clock, &control_thread)) {
            stop_sampler(&program, program_thread);
            stop_sampler(&control_sampler, control_thread);
            free_sampler(&program);
            free_sampler(&control_sampler);
            bench::fail(L"12: no sampling threads");
            break;
        }
        // The click and the tool's launch (booked as the "clean" phase here: the first second
        // after the click, in which a worker starts the tool), then the flood runs (the "scan"
        // phase) until the page is idle again.
        enter_phase(&clock, PHASE_CLEAN);
        const double start = bench::now_seconds();
        // Posted rather than sent, so this thread goes on without waiting for the page to handle
        // the click.
        PostMessageW(GetDlgItem(page, IDC_TOOLS_SHOW_RESOLUTIONS), BM_CLICK, 0, 0);
        // The page has up to 20 s to turn busy; the launch phase then runs out its full second.
        const bool started_job = wait_page(page, false, 20000);
        while (bench::now_seconds() - start < LAUNCH_PHASE_SECONDS) Sleep(5);
        enter_phase(&clock, PHASE_SCAN);
        // The flood phase lasts until the page is idle again, up to three minutes.
        const bool ended = started_job && wait_page(page, true, FLOOD_END_MS);
        const double seconds = bench::now_seconds() - start;
        enter_phase(&clock, PHASE_IDLE);
        stop_sampler(&program, program_thread);
        stop_sampler(&control_sampler, control_thread);
        all_ended = all_ended && ended;
        double start_worst = 0;
        // The worst round trip of the launch phase, reported on its own row.
        for (size_t i = 0; i < program.counts[PHASE_CLEAN]; ++i)
            if (program.samples[PHASE_CLEAN][i].round_trip > start_worst) start_worst = program.samples[PHASE_CLEAN][i].round_trip;
        if (start_worst > worst_start) worst_start = start_worst;
        const size_t start_count = program.counts[PHASE_CLEAN];
        // The launch samples are hidden while the flood figures are taken, so those cover the
        // flood alone, and put back afterwards.
        program.counts[PHASE_CLEAN] = 0;
        BusyFigures mine = busy_figures(program);
        size_t excluded = 0;
        const double own = worst_own_delay(program, control_sampler, STALL_MS, &excluded);
        program.counts[PHASE_CLEAN] = start_count;
        // Another process's edit answers GetWindowTextLengthW with 0 under Wine: the message is asked.
        DWORD_PTR log_length = 0;
        SendMessageTimeoutW(GetDlgItem(page, IDC_TOOLS_LOG), WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &log_length);
        const int log_chars = static_cast<int>(log_length);
        float worst_at = 0;
        float worst_seen = -1;
        // The first sample with the largest round trip wins, and at gives how far into the flood
        // it came.
        for (size_t i = 0; i < program.counts[PHASE_SCAN]; ++i) {
            if (program.samples[PHASE_SCAN][i].round_trip <= worst_seen) continue;
            worst_seen = program.samples[PHASE_SCAN][i].round_trip;
            worst_at = program.samples[PHASE_SCAN][i].at;
        }
        wchar_t wide_mode[64];
        // The mode text is widened for the note.
        MultiByteToWideChar(CP_UTF8, 0, mode, -1, wide_mode, ARRAYSIZE(wide_mode));
        bench::note(L"12", L"%-18ls %5.1f s: start %6.1f ms; flood worst %6.1f ms at %.2f s (%.1f ms leaving out %llu "
                           L"shared stalls), 99th percentile %5.1f ms over %llu round trips; log %d chars%ls",
                    wide_mode, seconds, start_worst, mine.worst, worst_at, own, static_cast<unsigned long long>(excluded),
                    mine.p99, static_cast<unsigned long long>(mine.count), log_chars, ended ? L"" : L"; did not end");
        if (mine.worst > worst) worst = mine.worst;
        if (own > worst_own) worst_own = own;
        free_block(mine.round_trips);
        free_sampler(&program);
        free_sampler(&control_sampler);
    }
    close_started(&started);
    close_started(&bystander);
    wchar_t value[256];
    bench::format(value, ARRAYSIZE(value), L"worst %.1f ms over %d floods of %lld bytes", worst,
                  static_cast<int>(ARRAYSIZE(FLOOD_MODES)), bytes);
    bench::row(L"12", L"WM_NULL round trip of the download page during tool floods", value, L"worst <= 50 ms",
               all_ended && worst <= WORST_TARGET_MS ? bench::VERDICT_MET : bench::VERDICT_MISSED);
    bench::format(value, ARRAYSIZE(value), L"worst %.1f ms", worst_start);
    bench::row(L"12", L"... from the click through the tool's launch (CreateProcessW on a worker)", value,
               L"worst <= 50 ms", worst_start <= WORST_TARGET_MS ? bench::VERDICT_MET : bench::VERDICT_MISSED);
    bench::format(value, ARRAYSIZE(value), L"worst %.1f ms", worst_own);
    bench::row(L"12", L"... leaving out moments the minimal window stalled >= 10 ms", value, L"worst <= 50 ms",
               all_ended && worst_own <= WORST_TARGET_MS ? bench::VERDICT_MET : bench::VERDICT_MISSED);
    if (!all_ended) bench::fail(L"12: a flood did not end within %u s", FLOOD_END_MS / 1000);
    // The in-process breakdown runs after the program and the minimal window have closed.
    note_flood_breakdown(tool, bytes);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // --directories N is read only as the first two arguments; a value that is zero, negative or
    // not a number leaves 1,000 but is still consumed.
    if (argc > 2 && wcscmp(argv[1], L"--directories") == 0) {
        if (_wtoi(argv[2]) > 0) g_directories = static_cast<uint32_t>(_wtoi(argv[2]));
        argc -= 2;
        argv += 2;
    }
    // Three paths are needed; a fourth, the helper tool, adds benchmark 12.
    if (argc < 4) {
        bench::fail(L"usage: window_bench.exe [--directories N] APP MINIMAL MINIMAL_V6 [HOSTILE_TOOL]");
        return 2;
    }
    wchar_t app[1100];
    wchar_t minimal[1100];
    wchar_t minimal_v6[1100];
    windows_path(app, ARRAYSIZE(app), argv[1]);
    windows_path(minimal, ARRAYSIZE(minimal), argv[2]);
    windows_path(minimal_v6, ARRAYSIZE(minimal_v6), argv[3]);
    bench::progress(L"Benchmark 6: responsiveness during a scan and a clean\n");
    // Runs benchmark 6, then 10 and 11, then 12 when the tool is given, and startup last.
    run_responsiveness_benchmark(app, minimal);
    bench::progress(L"Benchmarks 10 and 11: the whole clean and its scan through the window\n");
    run_whole_clean_benchmark(app);
    if (argc > 4) {
        wchar_t tool[1100];
        windows_path(tool, ARRAYSIZE(tool), argv[4]);
        bench::progress(L"Benchmark 12: tool floods on the download page\n");
        run_flood_benchmark(app, minimal, tool);
    }
    bench::progress(L"Benchmark 7: start-up against a minimal window program\n");
    run_startup_benchmark(app, minimal, minimal_v6);
    // Exit code 1 if any benchmark reported a failure, 2 for bad usage, else 0.
    return bench::failed() ? 1 : 0;
}
