// Benchmarks 6 and 7, driving the real ZORVEK_CLEANER.exe from this second process:
//   6. round trips of SendMessageTimeout(WM_NULL) to the main window while a scan and a clean
//      of 100,000 temp files run through the Scan, Clean and Confirm deletion buttons;
//   7. time from process start to a visible main window, against a minimal window program.
// Usage: window_bench.exe [--directories N] APP MINIMAL MINIMAL_V6 (Unix paths are mapped
// onto Z:); N folders of 100 temp files make the fixture, 1,000 by default.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "ids.h"
#include "bench.h"
#include "fs/memory.h"

namespace {

constexpr wchar_t APP_CLASS[] = L"ZorvekCleanerMain";
constexpr wchar_t MINIMAL_CLASS[] = L"ZorvekBenchMinimalWindow";
constexpr wchar_t GUI_FIXTURE[] = L"zbench-gui";
uint32_t g_directories = 1000;
constexpr int STARTUP_ROUNDS = 7;
constexpr double WORST_TARGET_MS = 50.0;
constexpr double STALL_MS = 10.0;
constexpr double STARTUP_TARGET = 1.5;
constexpr DWORD OPERATION_LIMIT_MS = 600000;
constexpr size_t MAX_SAMPLES = 600000;   // per phase: 1 ms apart, enough for 10 minutes

void windows_path(wchar_t* out, size_t capacity, const wchar_t* argument) {
    if (argument[0] == L'/') bench::format(out, capacity, L"Z:%ls", argument);
    else bench::format(out, capacity, L"%ls", argument);
    for (wchar_t* p = out; *p; ++p)
        if (*p == L'/') *p = L'\\';
}

struct Search {
    DWORD process_id;
    const wchar_t* class_name;
    HWND found;
    bool visible;
};

BOOL CALLBACK find_window(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->process_id) return TRUE;
    wchar_t name[64];
    if (!GetClassNameW(window, name, ARRAYSIZE(name)) || wcscmp(name, search->class_name) != 0) return TRUE;
    search->found = window;
    search->visible = IsWindowVisible(window) != FALSE;
    return FALSE;
}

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
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    wchar_t command[1100];
    bench::format(command, ARRAYSIZE(command), L"\"%ls\"", exe);
    const double start = bench::now_seconds();
    if (!CreateProcessW(exe, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started->process))
        return false;
    Search search{started->process.dwProcessId, class_name, nullptr, false};
    for (;;) {
        search.found = nullptr;
        EnumWindows(find_window, reinterpret_cast<LPARAM>(&search));
        if (search.found && started->created_seconds == 0) started->created_seconds = bench::now_seconds() - start;
        if (search.found && search.visible) break;
        if (bench::now_seconds() - start > 30 ||
            WaitForSingleObject(started->process.hProcess, 1) == WAIT_OBJECT_0)
            return false;
    }
    started->visible_seconds = bench::now_seconds() - start;
    started->window = search.found;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(started->window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
    started->answering_seconds = bench::now_seconds() - start;
    return true;
}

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

double median(double* values, size_t count) { return bench::percentile(values, count, 0.5); }

// ---- 7. Startup ---------------------------------------------------------------------------

void run_startup_benchmark(const wchar_t* app, const wchar_t* minimal, const wchar_t* minimal_v6) {
    struct Program {
        const wchar_t* exe;
        const wchar_t* class_name;
        double created[STARTUP_ROUNDS];
        double visible[STARTUP_ROUNDS];
        double answering[STARTUP_ROUNDS];
        int runs;
    };
    Program programs[] = {
        {app, APP_CLASS, {}, {}, {}, 0},
        {minimal, MINIMAL_CLASS, {}, {}, {}, 0},
        {minimal_v6, MINIMAL_CLASS, {}, {}, {}, 0},
    };
    // One untimed start each first: the first start of an image reads it from disk.
    for (Program& program : programs) {
        Started started;
        if (start_and_wait(program.exe, program.class_name, &started)) close_started(&started);
        else close_started(&started);
    }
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
    for (const Program& program : programs)
        if (program.runs == 0) return;
    double app_visible = median(programs[0].visible, programs[0].runs);
    double minimal_visible = median(programs[1].visible, programs[1].runs);
    double v6_visible = median(programs[2].visible, programs[2].runs);
    double app_answering = median(programs[0].answering, programs[0].runs);
    double minimal_answering = median(programs[1].answering, programs[1].runs);
    double app_created = median(programs[0].created, programs[0].runs);
    double minimal_created = median(programs[1].created, programs[1].runs);
    const double ratio = app_visible / minimal_visible;
    wchar_t value[256];
    bench::format(value, ARRAYSIZE(value), L"%.2f x (%.0f ms against %.0f ms)", ratio, app_visible * 1e3,
                  minimal_visible * 1e3);
    bench::row(L"7", L"Start to visible main window / minimal window program", value, L"<= 1.5 x",
               ratio <= STARTUP_TARGET ? bench::VERDICT_MET : bench::VERDICT_MISSED);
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
        for (int i = 0; i < program.runs; ++i) {
            bench::format(list + used, ARRAYSIZE(list) - used, L"%ls%.0f", i ? L", " : L"", program.visible[i] * 1e3);
            used = wcslen(list);
        }
        bench::note(L"7", L"%ls: visible after [%ls] ms (sorted)", program.exe, list);
    }
}

// ---- 6. Responsiveness during a scan and a clean -------------------------------------------

enum Phase { PHASE_IDLE, PHASE_SCAN, PHASE_CLEAN, PHASE_COUNT };
constexpr const wchar_t* PHASE_NAMES[] = {L"idle", L"scan", L"clean"};
static_assert(ARRAYSIZE(PHASE_NAMES) == PHASE_COUNT);

// Which operation runs, and since when; written by the driving thread, read by the samplers.
struct PhaseClock {
    volatile LONG phase;
    volatile double started;
    double lengths[PHASE_COUNT];
};

struct Sample {
    double begin;     // seconds on the performance counter
    float at;         // seconds since its phase began
    float round_trip; // milliseconds
};

// Sends WM_NULL to one window again and again, a millisecond apart, booking each round trip
// under the phase it began in.
struct Sampler {
    HWND window;
    const PhaseClock* clock;
    volatile LONG stop;
    Sample* samples[PHASE_COUNT];
    size_t counts[PHASE_COUNT];
    uint32_t timeouts;
};

DWORD WINAPI sample_round_trips(void* parameter) {
    auto* sampler = static_cast<Sampler*>(parameter);
    while (!sampler->stop) {
        const int phase = sampler->clock->phase;
        const double start = bench::now_seconds();
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(sampler->window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result)) sampler->timeouts += 1;
        const double end = bench::now_seconds();
        if (sampler->counts[phase] < MAX_SAMPLES) {
            Sample& sample = sampler->samples[phase][sampler->counts[phase]++];
            sample.begin = start;
            sample.at = static_cast<float>(start - sampler->clock->started);
            sample.round_trip = static_cast<float>((end - start) * 1e3);
        }
        Sleep(1);
    }
    return 0;
}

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
    InterlockedExchange(&sampler->stop, 1);
    if (thread) {
        WaitForSingleObject(thread, 30000);
        CloseHandle(thread);
    }
}

void free_sampler(Sampler* sampler) {
    for (Sample*& samples : sampler->samples) {
        free_block(samples);
        samples = nullptr;
    }
}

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
    for (int phase = PHASE_SCAN; phase <= PHASE_CLEAN; ++phase) {
        for (size_t i = 0; i < program.counts[phase]; ++i) {
            const Sample& mine = program.samples[phase][i];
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
        if (!with_worst_times || phase == PHASE_IDLE) continue;
        // The five slowest, slowest first, with when they began.
        const Sample* slowest[5] = {};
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
            if (!s) break;
            bench::format(list + used, ARRAYSIZE(list) - used, L"%ls%.1f ms at %.2f s", used ? L", " : L"",
                          s->round_trip, s->at);
            used = wcslen(list);
        }
        bench::note(L"6", L"  slowest in the %ls (%.1f s long): %ls", PHASE_NAMES[phase], clock.lengths[phase], list);
    }
}

HWND control(HWND window, int id) { return GetDlgItem(window, id); }

[[nodiscard]] bool wait_enabled(HWND window, int id, bool enabled, DWORD limit_ms) {
    const ULONGLONG until = GetTickCount64() + limit_ms;
    while (GetTickCount64() < until) {
        if ((IsWindowEnabled(control(window, id)) != FALSE) == enabled) return true;
        Sleep(5);
    }
    return false;
}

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
    const double start = bench::now_seconds();
    DWORD_PTR result = 0;
    SendMessageTimeoutW(control(window, button), BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &result);
    *click_ms = (bench::now_seconds() - start) * 1e3;
    if (!wait_enabled(window, IDC_SCAN, false, 10000)) return -1;
    if (!wait_enabled(window, IDC_SCAN, true, OPERATION_LIMIT_MS)) return -1;
    return bench::now_seconds() - start;
}

uint64_t files_left(const wchar_t* temp) {
    uint64_t files = 0;
    wchar_t folder[1100];
    for (uint32_t d = 0; d < g_directories; ++d) {
        bench::format(folder, ARRAYSIZE(folder), L"%ls\\%ls\\d%04u", temp, GUI_FIXTURE, d);
        files += bench::count_files(folder);
    }
    return files;
}

// Only the Windows temporary files category stays ticked: its folders hold the fixture. Each
// click is timed: the window clears its results and updates every control, the same work
// that starts and ends each operation.
void select_only_temp_files(HWND window, double* slowest_click_ms, double* mean_click_ms, int* clicks_out) {
    int clicks = 0;
    double total = 0;
    *slowest_click_ms = 0;
    for (int i = 0; i < 6; ++i) {
        HWND box = control(window, IDC_CATEGORY_BASE + i);
        const bool checked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (checked == (i == 1)) continue;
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

// The lines of the Details text that carry the clean's outcome.
void note_details(HWND window) {
    SendMessageW(control(window, IDC_DETAILS), BM_CLICK, 0, 0);
    const int capacity = 140000;
    wchar_t* text = alloc_zeroed<wchar_t>(capacity);
    if (!text) return;
    SendMessageW(control(window, IDC_DETAILS_TEXT), WM_GETTEXT, capacity, reinterpret_cast<LPARAM>(text));
    static constexpr const wchar_t* KEYS[] = {L"Path verified absent", L"Directories inspected", L"Could not be deleted",
                                              L"Changed after the scan"};
    for (wchar_t* line = text; *line;) {
        wchar_t* end = wcsstr(line, L"\r\n");
        if (end) *end = 0;
        for (const wchar_t* key : KEYS)
            if (wcsstr(line, key)) bench::note(L"6", L"details: %ls", line);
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
    select_only_temp_files(window, &slowest_category_ms, &mean_category_ms, &category_clicks);

    PhaseClock clock{};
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
    Sleep(1000);
    bench::progress(L"  6: Scan\n");
    enter_phase(&clock, PHASE_SCAN);
    double scan_click_ms = 0;
    double confirm_click_ms = 0;
    double clean_click_ms = 0;
    const double scan_seconds = run_operation(window, IDC_SCAN, &scan_click_ms);
    enter_phase(&clock, PHASE_IDLE);
    // Scan comes back a moment before Clean: the window enables them one after the other.
    const bool can_clean = scan_seconds > 0 && wait_enabled(window, IDC_CLEAN, true, 5000);
    double clean_seconds = -1;
    if (scan_seconds > 0 && can_clean) {
        const double click_start = bench::now_seconds();
        DWORD_PTR result = 0;
        SendMessageTimeoutW(control(window, IDC_CLEAN), BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &result);
        clean_click_ms = (bench::now_seconds() - click_start) * 1e3;
        if (wait_text(window, IDC_CLEAN, L"Confirm deletion", 10000)) {
            bench::progress(L"  6: Clean, Confirm deletion\n");
            enter_phase(&clock, PHASE_CLEAN);
            clean_seconds = run_operation(window, IDC_CLEAN, &confirm_click_ms);
            enter_phase(&clock, PHASE_IDLE);
        }
    }
    Sleep(500);
    enter_phase(&clock, PHASE_IDLE);
    stop_sampler(&program, program_thread);
    stop_sampler(&control_sampler, control_thread);
    if (clean_seconds > 0) note_details(window);
    close_started(&started);
    close_started(&bystander);

    const uint64_t left = files_left(temp);
    if (scan_seconds <= 0 || clean_seconds <= 0 || left != 0)
        bench::fail(L"6: scan %.1f s, clean %.1f s, %llu files left (clean enabled %d)", scan_seconds, clean_seconds,
                    static_cast<unsigned long long>(left), can_clean);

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
    if (program.timeouts) bench::note(L"6", L"%u round trips timed out after 10 s", program.timeouts);
    free_block(mine.round_trips);
    free_block(theirs.round_trips);
    free_sampler(&program);
    free_sampler(&control_sampler);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 2 && wcscmp(argv[1], L"--directories") == 0) {
        if (_wtoi(argv[2]) > 0) g_directories = static_cast<uint32_t>(_wtoi(argv[2]));
        argc -= 2;
        argv += 2;
    }
    if (argc < 4) {
        bench::fail(L"usage: window_bench.exe [--directories N] APP MINIMAL MINIMAL_V6");
        return 2;
    }
    wchar_t app[1100];
    wchar_t minimal[1100];
    wchar_t minimal_v6[1100];
    windows_path(app, ARRAYSIZE(app), argv[1]);
    windows_path(minimal, ARRAYSIZE(minimal), argv[2]);
    windows_path(minimal_v6, ARRAYSIZE(minimal_v6), argv[3]);
    bench::progress(L"Benchmark 6: responsiveness during a scan and a clean\n");
    run_responsiveness_benchmark(app, minimal);
    bench::progress(L"Benchmark 7: start-up against a minimal window program\n");
    run_startup_benchmark(app, minimal, minimal_v6);
    return bench::failed() ? 1 : 0;
}
