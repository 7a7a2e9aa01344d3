// Benchmarks 8 and 9, each run alone by scripts/bench.sh:
//   8. --real-files FOLDERS: the scan plan over a temp level of FOLDERS folders of 100 old files
//      (251,000 at full size, one level wider than a batch of names), which ends partial at the
//      candidate limit, its peak memory, and delete_verified of what it found against a plain
//      FindFirstFileW + DeleteFileW loop over a twin tree of the same shape;
//   9. --programs COUNT: COUNT uninstall registrations written in both hives and both views; the
//      uninstall page's click until it is usable and until its list is read, against a bare walk
//      of the same keys reading the same values.
//  14. --claims COMPONENTS: COMPONENTS Windows Installer component values (five products to a
//      component key) and a COM class for every thirty of them written in the registry, then one
//      reading of everything that may claim a leftover folder, as a trace does once, against a
//      bare walk of the same keys and values.
// The file fixtures are made from the Linux side by bench/make_fixtures.py ("wide" and "flat").
#include <windows.h>
#include <winternl.h>

#include <cstdlib>
#include <cwchar>

#include "bench.h"
#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"
#include "tools/tools.h"
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_internal.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

namespace {

// The folders argument is multiplied by this, so 2,510 folders make 251,000 files.
constexpr uint32_t FILES_PER_FOLDER = 100;
constexpr wchar_t WIDE_ROOT[] = L"zbench-real";
constexpr wchar_t TWIN_ROOT[] = L"zbench-real-twin";
// The clean takes up to 25 of the set's directories per chunk.
constexpr uint32_t CHUNK_FOLDERS = 25;
constexpr uint64_t MEMORY_TARGET_BYTES = 64ull << 20;
constexpr double CLEAN_TARGET = 2.0;
constexpr double PAGE_TARGET_SECONDS = 0.100;
constexpr double PAGE_RATIO_TARGET = 1.5;
constexpr int PAGE_ROUNDS = 5;
constexpr size_t PATH_CHARS = 1024;

// ---- 8. 250,000 real files -------------------------------------------------------------------

void add_outcomes(ScanSet* total, const ScanSet& part) {
    // Only the counts of each outcome are added. The records stay in part and are released when
    // part is cleared.
    total->deleted.count += part.deleted.count;
    total->verified_absent.count += part.verified_absent.count;
    total->deferred.count += part.deferred.count;
    total->replaced.count += part.replaced.count;
    total->unverified.count += part.unverified.count;
    total->remained.count += part.remained.count;
    total->changed_count += part.changed_count;
    total->failed_count += part.failed_count;
}

// The expected count is capped at MAX_CANDIDATES, and the set must end partial exactly when the
// files exceed it. For example, 1,000 folders give 100,000 files, all of them expected and partial
// 0.
void run_real_files(uint32_t folders) {
    const uint64_t files = uint64_t{folders} * FILES_PER_FOLDER;
    const uint64_t expected = files > MAX_CANDIDATES ? MAX_CANDIDATES : files;
    wchar_t temp[PATH_CHARS];
    wchar_t local[PATH_CHARS];
    if (!bench::temp_folder(temp) || !bench::local_appdata(local)) {
        bench::fail(L"8: no temp or local app data folder");
        return;
    }
    bench::progress(L"  8: scan plan over %llu files\n", bench::ull(files));
    const bench::MemoryFigures before = bench::memory_figures();
    // This works on the global operation's set, cleared first so that nothing from before is
    // counted.
    ScanSet* set = &g_operation.scan_set;
    clear_scan_set(set);
    // scan_category_roots takes no arguments, so its inputs are placed on g_operation first: a
    // cleared stop flag, only the Windows temp category in the mask, and the temp folder's drive
    // letter.
    set_stop_flag(&g_operation.stop_requested);
    g_operation.stop_requested = 0;
    g_operation.category_mask = 1u << CATEGORY_WINDOWS_TEMP;
    g_operation.drive_letter = temp[0];
    const double scan_start = bench::now_seconds();
    scan_category_roots();
    const double scan_seconds = bench::now_seconds() - scan_start;
    const bench::MemoryFigures after = bench::memory_figures();
    // As in benchmark 5, the peak is the larger of PeakPagefileUsage and the private bytes after
    // the scan.
    uint64_t peak = after.peak_pagefile_usage > bench::private_bytes(after) ? after.peak_pagefile_usage
                                                                            : bench::private_bytes(after);
    const uint64_t found = set->candidates.count;
    const bool partial_expected = files > MAX_CANDIDATES;
    wchar_t value[256];
    wchar_t figure[256];
    wchar_t target[128];
    bench::format(figure, ARRAYSIZE(figure), L"Scan plan over %llu real temp files in %u folders", bench::ull(files), folders);
    bench::format(value, ARRAYSIZE(value), L"%llu candidates, partial %d (%.1f s, %.0f files/s)", bench::ull(found),
                  set->partial, scan_seconds, found / scan_seconds);
    bench::format(target, ARRAYSIZE(target), L"%llu, partial %d", bench::ull(expected), partial_expected ? 1 : 0);
    // The verdict needs both the exact count and a partial flag matching the expectation.
    bench::row(L"8", figure, value, target,
               bench::verdict(found == expected && (set->partial != 0) == partial_expected));
    bench::format(value, ARRAYSIZE(value), L"%.1f MiB (%.1f MiB before the scan)", peak / 1048576.0,
                  bench::private_bytes(before) / 1048576.0);
    bench::row(L"8", L"Peak memory of the process with the set held", value, L"<= 64 MiB",
               bench::verdict(peak <= MEMORY_TARGET_BYTES));
    bench::note(L"8", L"scan: %d directories inspected, %d too new, %d inaccessible", set->directories_inspected,
                set->too_new_count, set->inaccessible_count);

    // The clean: chunks of the set's folders and as many twin folders, taking turns.
    wchar_t* twin = alloc_zeroed<wchar_t>(PATH_CHARS);
    // The twin path buffer is allocated on the heap. If allocation fails, the clean and its rows
    // are skipped.
    if (!twin) return;
    ScanSet outcome{};
    // One static part is reused for every chunk and reset at the top of each.
    static ScanSet part;
    double verified_seconds = 0;
    double plain_seconds = 0;
    uint64_t plain_deleted = 0;
    uint64_t plain_failures = 0;
    uint32_t twin_next = 0;
    CandidateDirectory* next = set->first_directory;
    // Each chunk cuts up to 25 directories out of the set's list, cleans them as part, and links
    // them back. Sixty directories would run as chunks of 25, 25 and 10.
    for (uint32_t chunk = 0; next; ++chunk) {
        if (chunk % 20 == 0) bench::progress(L"  8: clean chunk %u\n", chunk);
        part = {};
        part.drive_letter = set->drive_letter;
        part.first_directory = next;
        CandidateDirectory* last = next;
        uint32_t taken = 1;
        for (; taken < CHUNK_FOLDERS && last->next; ++taken) last = last->next;
        next = last->next;
        // Cutting the link here makes delete_verified stop at the end of the chunk.
        last->next = nullptr;
        part.last_directory = last;
        for (int turn = 0; turn < 2; ++turn) {
            const double start = bench::now_seconds();
            // Even chunks run the verified clean first and odd chunks the plain loop first, so
            // neither side always goes first.
            if ((turn == 0) == (chunk % 2 == 0)) {
                delete_verified(&part);
                verified_seconds += bench::now_seconds() - start;
            } else {
                // Twin folders d0000, d0001 and onward under the local app data are used in the
                // same number as the chunk's directories. twin_next carries across chunks, so each
                // twin folder is deleted once.
                for (uint32_t k = 0; k < taken; ++k, ++twin_next) {
                    bench::format(twin, PATH_CHARS, L"%ls\\%ls\\d%04u", local, TWIN_ROOT, twin_next);
                    plain_deleted += bench::plain_directory(twin, bench::PLAIN_DELETE, &plain_failures);
                }
                plain_seconds += bench::now_seconds() - start;
            }
        }
        // The chunk is linked back so that set keeps its whole list for the final clear_scan_set.
        last->next = next;
        add_outcomes(&outcome, part);
        // part loses its directory pointers before being cleared, so clearing it does not reach
        // records that are still linked in set.
        part.first_directory = nullptr;
        part.last_directory = nullptr;
        clear_scan_set(&part);
    }
    free_block(twin);
    // A verified time of 30 s against a plain time of 20 s gives 1.50 x, within the 2.0 target.
    const double ratio = verified_seconds / plain_seconds;
    // Proven only when every found file was both deleted and verified absent, with no failures and
    // no changes.
    const bool proven = outcome.verified_absent.count == found && outcome.deleted.count == found &&
                        outcome.failed_count == 0 && outcome.changed_count == 0;
    bench::format(figure, ARRAYSIZE(figure), L"Clean of those %llu files / FindFirstFileW + DeleteFileW loop", bench::ull(found));
    bench::format(value, ARRAYSIZE(value), L"%.2f x (verified %.1f s, plain %.1f s over %llu files)", ratio,
                  verified_seconds, plain_seconds, bench::ull(plain_deleted));
    // The ratio must be met, and the plain loop must have deleted as many files as the scan found.
    bench::row(L"8", figure, value, L"<= 2.0 x", bench::verdict(ratio <= CLEAN_TARGET && plain_deleted == found));
    bench::format(value, ARRAYSIZE(value), L"%llu of %llu proven absent", bench::ull(outcome.verified_absent.count), bench::ull(found));
    bench::row(L"8", L"Every cleaned file proven absent", value, L"all", bench::verdict(proven));
    bench::note(L"8", L"outcomes: deleted %llu, verified absent %llu, replaced %llu, changed %llu, failed %llu; "
                      L"plain loop: %llu failures; per file: verified %.1f us, plain %.1f us",
                bench::ull(outcome.deleted.count), bench::ull(outcome.verified_absent.count), bench::ull(outcome.replaced.count),
                bench::ull(outcome.changed_count), bench::ull(outcome.failed_count), bench::ull(plain_failures),
                verified_seconds * 1e6 / (found ? found : 1), plain_seconds * 1e6 / (plain_deleted ? plain_deleted : 1));
    clear_scan_set(set);
}

// ---- 9. Installed programs -------------------------------------------------------------------

struct Place {
    // The root key that a registration is written under.
    HKEY hive;
    // A KEY_WOW64 view flag, ORed into the access mask of each call.
    REGSAM view;
};
// Both hives in both views. Registration i uses entry i % 4, so place 0 is HKCU 64-bit and place 3
// is HKLM 32-bit.
const Place WRITE_PLACES[] = {
    {HKEY_CURRENT_USER,  KEY_WOW64_64KEY},
    {HKEY_CURRENT_USER,  KEY_WOW64_32KEY},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
};

[[nodiscard]] bool set_text(HKEY key, const wchar_t* name, const wchar_t* text) {
    // The size includes the terminating null, so "1.0.0" is 6 units, or 12 bytes.
    const DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
}

// Registration i goes to place i % 4, with the values a real installer writes.
[[nodiscard]] bool write_registrations(uint32_t count) {
    // Key names carry an 8-digit padded index, so i = 7 writes {ZBENCH-00000007-...} in place 3,
    // the HKLM 32-bit view. The first failure returns false, and the caller deletes all count
    // names.
    wchar_t path[400];
    wchar_t text[400];
    for (uint32_t i = 0; i < count; ++i) {
        const Place& place = WRITE_PLACES[i % 4];
        bench::format(path, ARRAYSIZE(path), L"%ls\\{ZBENCH-%08u-0000-0000-0000-000000000000}", UNINSTALL_KEY_PATH, i);
        HKEY key = nullptr;
        if (RegCreateKeyExW(place.hive, path, 0, nullptr, 0, KEY_SET_VALUE | place.view, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return false;
        // The && chain skips the remaining values after the first failure. The key is closed
        // before returning either way.
        bool ok = true;
        bench::format(text, ARRAYSIZE(text), L"Bench Program %05u", i);
        ok = ok && set_text(key, L"DisplayName", text);
        bench::format(text, ARRAYSIZE(text), L"\"C:\\Program Files\\Bench %05u\\uninst.exe\" /S", i);
        ok = ok && set_text(key, L"UninstallString", text);
        bench::format(text, ARRAYSIZE(text), L"C:\\Program Files\\Bench %05u", i);
        ok = ok && set_text(key, L"InstallLocation", text);
        ok = ok && set_text(key, L"Publisher", L"Bench Publisher");
        bench::format(text, ARRAYSIZE(text), L"C:\\Program Files\\Bench %05u\\app.exe,0", i);
        ok = ok && set_text(key, L"DisplayIcon", text);
        ok = ok && set_text(key, L"DisplayVersion", L"1.0.0");
        ok = ok && set_text(key, L"InstallDate", L"20240105");
        // Sizes differ per registration: i = 5 writes 1029 KB.
        const DWORD size_kb = 1024 + i;
        ok = ok && RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size_kb),
                                  sizeof(size_kb)) == ERROR_SUCCESS;
        RegCloseKey(key);
        if (!ok) return false;
    }
    return true;
}

// The names and places are the same as in write_registrations. Results are ignored, so this also
// covers a partly written batch.
void delete_registrations(uint32_t count) {
    wchar_t path[400];
    for (uint32_t i = 0; i < count; ++i) {
        const Place& place = WRITE_PLACES[i % 4];
        bench::format(path, ARRAYSIZE(path), L"%ls\\{ZBENCH-%08u-0000-0000-0000-000000000000}", UNINSTALL_KEY_PATH, i);
        (void)RegDeleteKeyExW(place.hive, path, place.view, 0);
    }
}

// What any reader of the list pays at least: every subkey name of the four places.
uint32_t bare_walk() {
    // This walks UNINSTALL_PLACES rather than WRITE_PLACES and counts only names. A place that
    // does not open is passed over.
    uint32_t names = 0;
    for (const UninstallPlace& place : UNINSTALL_PLACES) {
        HKEY uninstall = nullptr;
        if (RegOpenKeyExW(place.hive, UNINSTALL_KEY_PATH, 0, KEY_READ | place.view, &uninstall) != ERROR_SUCCESS)
            continue;
        wchar_t name[KEY_NAME_CHARS];
        for (DWORD index = 0;; ++index) {
            DWORD length = KEY_NAME_CHARS;
            const LONG status = RegEnumKeyExW(uninstall, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            // A name too long for the buffer is skipped and the next index is tried. Any other
            // error, including the end of the list, stops this place.
            if (status == ERROR_MORE_DATA) continue;
            if (status != ERROR_SUCCESS) break;
            names += 1;
        }
        RegCloseKey(uninstall);
    }
    return names;
}

// The steps of one fill, timed alone over the same keys, for the breakdown under the table;
// beside the values as the program reads them, the same values as bare RegQueryValueExW calls
// into a buffer on the stack: what any reader of them pays.
struct Breakdown {
    // The Breakdown fields are seconds summed over every key of one pass, except walk, which times
    // a whole bare_walk, and keys, which counts the subkeys that opened.
    double enumerate;
    double open;
    double values;
    double bare_values;
    double close;
    double walk;
    uint32_t keys;
};

// There are nine names, and SystemComponent is one the benchmark never writes, so its reads find
// nothing.
constexpr const wchar_t* READ_VALUES[] = {L"SystemComponent", L"DisplayName",    L"UninstallString",
                                          L"InstallLocation", L"Publisher",      L"DisplayIcon",
                                          L"DisplayVersion",  L"InstallDate",    L"EstimatedSize"};

void bare_value_reads(HKEY key) {
    // A single static buffer serves every read, and the results and types are ignored: only the
    // cost of the calls matters.
    static BYTE data[2 * UNINSTALL_COMMAND_CHARS * sizeof(wchar_t)];
    for (const wchar_t* name : READ_VALUES) {
        DWORD type = 0;
        DWORD bytes = sizeof(data);
        (void)RegQueryValueExW(key, name, nullptr, &type, data, &bytes);
    }
}

// The places the page reads: a key already read through the other view is passed over.
[[nodiscard]] bool seen_before(HKEY key, wchar_t (*seen)[400], size_t place) {
    // The kernel name of the opened key is stored in seen[place] and compared with the names of
    // earlier places. A match means the same key was reached through the other view. The entry is
    // emptied first, so a failed query leaves nothing to match.
    alignas(8) unsigned char info[2048];
    ULONG returned = 0;
    seen[place][0] = 0;
    // A negative NTSTATUS is a failure, and the place is then treated as new.
    if (NtQueryObject(key, ObjectNameInformation, info, sizeof(info), &returned) < 0) return false;
    const UNICODE_STRING& name = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(info)->Name;
    // UNICODE_STRING Length is in bytes, so 120 bytes are 60 characters.
    const size_t length = name.Length / sizeof(wchar_t);
    // The name and its terminator must fit in the 400-character slot.
    if (!name.Buffer || length == 0 || length >= ARRAYSIZE(seen[place])) return false;
    wmemcpy(seen[place], name.Buffer, length);
    seen[place][length] = 0;
    for (size_t before = 0; before < place; ++before)
        if (wcscmp(seen[before], seen[place]) == 0) return true;
    return false;
}

// This makes one reading like the page's, with each step timed on its own and added into steps,
// which the caller zero-initializes. entry->key_name doubles as the enumeration buffer. Each key
// is read twice, once by read_program and once by bare calls.
void time_steps(Breakdown* steps) {
    ProgramEntry* entry = alloc_zeroed<ProgramEntry>(1);
    ProgramScratch* scratch = alloc_zeroed<ProgramScratch>(1);
    if (!entry || !scratch) {
        free_block(scratch);
        free_block(entry);
        return;
    }
    const double walked_at = bench::now_seconds();
    (void)bare_walk();
    steps->walk = bench::now_seconds() - walked_at;
    wchar_t seen[UNINSTALL_PLACE_COUNT][400];
    for (size_t where = 0; where < UNINSTALL_PLACE_COUNT; ++where) {
        const UninstallPlace& place = UNINSTALL_PLACES[where];
        HKEY uninstall = nullptr;
        if (RegOpenKeyExW(place.hive, UNINSTALL_KEY_PATH, 0, KEY_READ | place.view, &uninstall) != ERROR_SUCCESS)
            continue;
        // A place already reached through the other view is closed and passed over, as the page
        // does.
        if (seen_before(uninstall, seen, where)) {
            RegCloseKey(uninstall);
            continue;
        }
        for (DWORD index = 0;; ++index) {
            double t = bench::now_seconds();
            DWORD length = KEY_NAME_CHARS;
            const LONG status = RegEnumKeyExW(uninstall, index, entry->key_name, &length, nullptr, nullptr, nullptr,
                                              nullptr);
            steps->enumerate += bench::now_seconds() - t;
            if (status == ERROR_MORE_DATA) continue;
            if (status != ERROR_SUCCESS) break;
            t = bench::now_seconds();
            HKEY key = nullptr;
            const LONG opened = RegOpenKeyExW(uninstall, entry->key_name, 0, KEY_READ | place.view, &key);
            steps->open += bench::now_seconds() - t;
            if (opened != ERROR_SUCCESS) continue;
            steps->keys += 1;
            t = bench::now_seconds();
            (void)read_program(key, entry, scratch);
            steps->values += bench::now_seconds() - t;
            t = bench::now_seconds();
            bare_value_reads(key);
            steps->bare_values += bench::now_seconds() - t;
            t = bench::now_seconds();
            RegCloseKey(key);
            steps->close += bench::now_seconds() - t;
        }
        RegCloseKey(uninstall);
    }
    free_block(scratch);
    free_block(entry);
}

// This dispatches every waiting message and returns as soon as the queue is empty, without
// blocking.
void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The median is the 0.5 percentile of the first count samples.
double median(double* samples, int count) { return bench::percentile(samples, static_cast<size_t>(count), 0.5); }

// The page opened and closed again with only the prefix's own registrations: what the page
// costs besides its list.
double empty_page_seconds(HWND main_window) {
    // The page is opened and closed five times with the queue pumped around each opening, so
    // timing starts with no waiting messages.
    double samples[PAGE_ROUNDS];
    for (double& sample : samples) {
        pump();
        const double start = bench::now_seconds();
        // Only the opening is timed. Closing it with TOOLS_PAGE_NONE falls outside the sample.
        const int opened = open_tools_page(main_window, TOOLS_PAGE_UNINSTALL, 0, 96, L'C');
        sample = bench::now_seconds() - start;
        pump();
        if (!opened) bench::fail(L"9: the uninstall page did not open");
        (void)open_tools_page(main_window, TOOLS_PAGE_NONE, 0, 96, L'C');
    }
    return median(samples, PAGE_ROUNDS);
}

// The walk every reader of the list pays at least: each subkey name of the places the page
// reads, each key opened, the same values read by bare RegQueryValueExW calls, and closed.
uint32_t bare_walk_reading_values() {
    // This is bare_walk plus opening each key and reading READ_VALUES, and it passes over
    // duplicate places as the page does. It returns the number of keys that opened.
    uint32_t keys = 0;
    wchar_t seen[UNINSTALL_PLACE_COUNT][400];
    for (size_t where = 0; where < UNINSTALL_PLACE_COUNT; ++where) {
        const UninstallPlace& place = UNINSTALL_PLACES[where];
        HKEY uninstall = nullptr;
        if (RegOpenKeyExW(place.hive, UNINSTALL_KEY_PATH, 0, KEY_READ | place.view, &uninstall) != ERROR_SUCCESS)
            continue;
        if (seen_before(uninstall, seen, where)) {
            RegCloseKey(uninstall);
            continue;
        }
        wchar_t name[KEY_NAME_CHARS];
        for (DWORD index = 0;; ++index) {
            DWORD length = KEY_NAME_CHARS;
            const LONG status = RegEnumKeyExW(uninstall, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_MORE_DATA) continue;
            if (status != ERROR_SUCCESS) break;
            HKEY key = nullptr;
            if (RegOpenKeyExW(uninstall, name, 0, KEY_READ | place.view, &key) != ERROR_SUCCESS) continue;
            bare_value_reads(key);
            RegCloseKey(key);
            keys += 1;
        }
        RegCloseKey(uninstall);
    }
    return keys;
}

bool page_list_read() {
    return programs_read() != 0;
}

// Pumps the page's messages until its list is in; false after a minute.
bool wait_list_read() {
    // The loop waits up to 5 ms for input, then pumps, until programs_read reports the list or 60
    // s pass.
    const double until = bench::now_seconds() + 60.0;
    while (!page_list_read()) {
        if (bench::now_seconds() > until) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        pump();
    }
    return true;
}

// The main window is made, the empty page is timed, and the registrations are written. Five rounds
// then alternate the page with the bare walks, followed by one step breakdown. Only after the
// registrations are deleted are the medians reported.
void run_programs(uint32_t count) {
    HWND main_window = bench::plain_window(L"ZBenchMainWindow", L"Bench main window", WS_OVERLAPPED | WS_CAPTION);
    if (!main_window) {
        bench::fail(L"9: no main window");
        return;
    }
    // The empty-page time is measured before any registration is written.
    const double empty_page_s = empty_page_seconds(main_window);
    bench::progress(L"  9: writing %u registrations\n", count);
    if (!write_registrations(count)) {
        bench::fail(L"9: could not write the registrations");
        // A partly written batch is removed by deleting all count names.
        delete_registrations(count);
        DestroyWindow(main_window);
        return;
    }
    double usable[PAGE_ROUNDS];
    double complete[PAGE_ROUNDS];
    double answer[PAGE_ROUNDS];
    double collect[PAGE_ROUNDS];
    double remember[PAGE_ROUNDS];
    double walk[PAGE_ROUNDS];
    double values_walk[PAGE_ROUNDS];
    uint32_t listed = 0;
    uint32_t names = 0;
    uint32_t keys = 0;
    for (int round = 0; round < PAGE_ROUNDS; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            pump();
            // Even rounds run the page first and odd rounds the walks first.
            if ((turn == 0) == (round % 2 == 0)) {
                // The click's work on the window's thread: the page made and shown, its list asked
                // for; then the longest the page takes to answer while the list is read.
                const double start = bench::now_seconds();
                const int opened = open_tools_page(main_window, TOOLS_PAGE_UNINSTALL, 0, 96, L'C');
                usable[round] = bench::now_seconds() - start;
                if (!opened) bench::fail(L"9: the uninstall page did not open");
                double slowest = 0;
                // Until the list is read, WM_NULL is sent to the page with a 5 s timeout. The
                // round trip shows how long the page's thread takes to answer, and the slowest is
                // kept.
                while (opened && !page_list_read() && bench::now_seconds() - start < 60.0) {
                    const double asked = bench::now_seconds();
                    DWORD_PTR result = 0;
                    SendMessageTimeoutW(tools_page_window(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
                    const double took = bench::now_seconds() - asked;
                    if (took > slowest) slowest = took;
                    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
                    pump();
                }
                answer[round] = slowest;
                // If the list is still not in, up to another minute is waited before the round's
                // completion time is taken.
                if (opened && !wait_list_read()) bench::fail(L"9: the list was not read within a minute");
                complete[round] = bench::now_seconds() - start;
                // This keeps the page's program count from the latest page round.
                listed = g_uninstall.program_count;
                (void)open_tools_page(main_window, TOOLS_PAGE_NONE, 0, 96, L'C');
                // The reading alone, into a table of its own, and the remembering alone.
                ProgramEntry* table = alloc_zeroed<ProgramEntry>(PROGRAM_TABLE_ENTRIES);
                // The registry reading is timed alone into a separate table. If the table cannot
                // be allocated, the count is 0.
                const double read = bench::now_seconds();
                const uint32_t read_count = table ? collect_programs(table, nullptr, nullptr) : 0;
                collect[round] = bench::now_seconds() - read;
                RemovedPrograms removed{};
                SeenReport report{};
                const double kept = bench::now_seconds();
                FILETIME now{};
                GetSystemTimeAsFileTime(&now);
                // The FILETIME halves are joined into one 64-bit count: high << 32 | low.
                remember_reading(table, read_count, (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime,
                                 &removed, &report);
                remember[round] = bench::now_seconds() - kept;
                // The removed entries from remember_reading are freed here along with the table.
                free_block(removed.entries);
                free_block(table);
            } else {
                double start = bench::now_seconds();
                names = bare_walk();
                walk[round] = bench::now_seconds() - start;
                start = bench::now_seconds();
                keys = bare_walk_reading_values();
                values_walk[round] = bench::now_seconds() - start;
            }
        }
    }
    Breakdown steps{};
    time_steps(&steps);
    DestroyWindow(main_window);
    delete_registrations(count);

    const double usable_s = median(usable, PAGE_ROUNDS);
    const double complete_s = median(complete, PAGE_ROUNDS);
    const double answer_s = median(answer, PAGE_ROUNDS);
    const double walk_s = median(walk, PAGE_ROUNDS);
    const double values_walk_s = median(values_walk, PAGE_ROUNDS);
    const double collect_s = median(collect, PAGE_ROUNDS);
    const double remember_s = median(remember, PAGE_ROUNDS);
    wchar_t value[256];
    wchar_t figure[256];
    bench::format(figure, ARRAYSIZE(figure), L"Uninstall page usable after the click, %u registrations", count);
    bench::format(value, ARRAYSIZE(value), L"%.0f ms (slowest answer while reading %.0f ms)", usable_s * 1e3,
                  answer_s * 1e3);
    // Usable only when both the opening time and the slowest answer during reading are within 100
    // ms.
    bench::row(L"9", figure, value, L"<= 100 ms",
               bench::verdict(usable_s <= PAGE_TARGET_SECONDS && answer_s <= PAGE_TARGET_SECONDS));
    // A 300 ms list against a 250 ms walk reading the values gives 1.20 x.
    bench::format(value, ARRAYSIZE(value), L"%.2f x (list %.0f ms, walk of %u keys reading the same values %.0f ms)",
                  complete_s / values_walk_s, complete_s * 1e3, keys, values_walk_s * 1e3);
    bench::format(figure, ARRAYSIZE(figure), L"Program list complete (%u listed) / bare walk reading the same values", listed);
    bench::row(L"9", figure, value, L"<= 1.5 x", bench::verdict(complete_s / values_walk_s <= PAGE_RATIO_TARGET));
    bench::note(L"9", L"medians of %d rounds, page and walks taking turns; of the list's time, reading the registry "
                      L"alone %.0f ms and remembering the reading (the file in LocalAppData) alone %.0f ms; the walk of "
                      L"the %u names alone %.0f ms; the page with no registrations of the benchmark: %.0f ms",
                PAGE_ROUNDS, collect_s * 1e3, remember_s * 1e3, names, walk_s * 1e3, empty_page_s * 1e3);
    bench::note(L"9", L"one reading step by step over the %u keys the page reads: enumerate %.0f ms, open keys %.0f ms, read values "
                      L"%.0f ms (the same %zu values as bare RegQueryValueExW calls: %.0f ms), close %.0f ms",
                steps.keys, steps.enumerate * 1e3, steps.open * 1e3, steps.values * 1e3, ARRAYSIZE(READ_VALUES),
                steps.bare_values * 1e3, steps.close * 1e3);
}

// ---- 14. Everything that may claim a leftover folder ------------------------------------------

constexpr wchar_t BENCH_COMPONENTS_KEY[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components";
// COM classes are written under HKCU, unlike the components under HKLM.
constexpr wchar_t BENCH_CLASSES_KEY[] = L"Software\\Classes\\CLSID";
// Five values per component and a class for every six components make a class per thirty values.
// --claims 30000 gives 6,000 component keys and 1,000 classes.
constexpr uint32_t VALUES_PER_COMPONENT = 5;
constexpr uint32_t COMPONENTS_PER_CLASS = 6;
constexpr double CLAIMS_RATIO_TARGET = 3.0;

// The name is "ZB" plus a 30-digit padded index, 32 characters in all, so 7 becomes ZB followed by
// 29 zeros and a 7.
void component_name(wchar_t* out, size_t capacity, uint32_t i) {
    bench::format(out, capacity, L"ZB%030u", i);
}

void class_name(wchar_t* out, size_t capacity, uint32_t i) {
    // Each class path ends in an InprocServer32 subkey, whose default value names the server file.
    bench::format(out, capacity, L"{ZB%08u-0000-4000-8000-000000000000}\\InprocServer32", i);
}

// With remove set, the same names are deleted instead, and results are ignored. When writing, only
// a failure to create a key returns false; value writes are not checked.
bool write_claim_keys(uint32_t components, uint32_t classes, bool remove) {
    for (uint32_t i = 0; i < components; ++i) {
        wchar_t path[400];
        wchar_t name[64];
        component_name(name, ARRAYSIZE(name), i);
        bench::format(path, ARRAYSIZE(path), L"%ls\\%ls", BENCH_COMPONENTS_KEY, name);
        if (remove) {
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY, 0);
            continue;
        }
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return false;
        for (uint32_t v = 0; v < VALUES_PER_COMPONENT; ++v) {
            wchar_t product[64];
            wchar_t file[300];
            // Every component key gets the same five value names. The data varies: i = 401, v = 2
            // gives "...ZBench Vendor 1\Product 2\bin\module401.dll".
            bench::format(product, ARRAYSIZE(product), L"ZBPRODUCT%023u", v);
            bench::format(file, ARRAYSIZE(file), L"C:\\Program Files\\ZBench Vendor %u\\Product %u\\bin\\module%u.dll",
                          i % 400, v, i);
            RegSetValueExW(key, product, 0, REG_SZ, reinterpret_cast<const BYTE*>(file),
                           static_cast<DWORD>((wcslen(file) + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key);
    }
    for (uint32_t i = 0; i < classes; ++i) {
        wchar_t path[400];
        wchar_t name[96];
        class_name(name, ARRAYSIZE(name), i);
        bench::format(path, ARRAYSIZE(path), L"%ls\\%ls", BENCH_CLASSES_KEY, name);
        if (remove) {
            RegDeleteKeyExW(HKEY_CURRENT_USER, path, KEY_WOW64_64KEY, 0);
            *wcsrchr(path, L'\\') = 0;
            RegDeleteKeyExW(HKEY_CURRENT_USER, path, KEY_WOW64_64KEY, 0);
            continue;
        }
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return false;
        wchar_t file[300];
        bench::format(file, ARRAYSIZE(file), L"C:\\Program Files\\ZBench Vendor %u\\com%u.dll", i % 400, i);
        // A null value name writes the key's default value.
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(file),
                       static_cast<DWORD>((wcslen(file) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    return true;
}

// The same keys with the plainest calls: every component's values and every class's server.
uint64_t bare_claim_walk(HKEY hive, const wchar_t* path, bool values) {
    HKEY parent = nullptr;
    if (RegOpenKeyExW(hive, path, 0, KEY_READ | KEY_WOW64_64KEY, &parent) != ERROR_SUCCESS) return 0;
    uint64_t read = 0;
    for (DWORD i = 0;; ++i) {
        wchar_t name[300];
        DWORD length = ARRAYSIZE(name);
        // Any enumeration error, including a name longer than 300 characters, ends the walk.
        if (RegEnumKeyExW(parent, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY key = nullptr;
        // The 15 appended characters must fit within the 300-character name buffer.
        if (!values) wcscat(name, L"\\InprocServer32");
        if (RegOpenKeyExW(parent, name, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) continue;
        for (DWORD v = 0;; ++v) {
            wchar_t value_name[64];
            DWORD name_length = ARRAYSIZE(value_name);
            wchar_t data[1024];
            DWORD bytes = sizeof(data);
            // A value whose name or data does not fit the buffers ends that key's values early.
            if (RegEnumValueW(key, v, value_name, &name_length, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &bytes) !=
                ERROR_SUCCESS)
                break;
            ++read;
        }
        RegCloseKey(key);
    }
    RegCloseKey(parent);
    return read;
}

void run_claims(uint32_t values) {
    // Integer division: 31 values give 6 components and 1 class.
    const uint32_t components = values / VALUES_PER_COMPONENT;
    const uint32_t classes = components / COMPONENTS_PER_CLASS;
    bench::progress(L"  14: writing %u component keys and %u classes\n", components, classes);
    if (!write_claim_keys(components, classes, false)) {
        bench::fail(L"14: could not write the keys");
        (void)write_claim_keys(components, classes, true);
        return;
    }
    double index_s[PAGE_ROUNDS];
    double walk_s[PAGE_ROUNDS];
    uint32_t items = 0;
    uint64_t walked = 0;
    for (int round = 0; round < PAGE_ROUNDS; ++round) {
        double start = bench::now_seconds();
        // Building, reading and counting the index are all timed, and freeing it is not.
        // free_claim_index is called even when new_claim_index returned null.
        ClaimIndex* index = new_claim_index();
        if (index) {
            read_claim_sources(index);
            items = claim_item_count(index);
        }
        index_s[round] = bench::now_seconds() - start;
        free_claim_index(index);
        start = bench::now_seconds();
        walked = bare_claim_walk(HKEY_LOCAL_MACHINE, BENCH_COMPONENTS_KEY, true) +
                 bare_claim_walk(HKEY_CURRENT_USER, BENCH_CLASSES_KEY, false);
        walk_s[round] = bench::now_seconds() - start;
    }
    (void)write_claim_keys(components, classes, true);
    const double index_m = median(index_s, PAGE_ROUNDS);
    const double walk_m = median(walk_s, PAGE_ROUNDS);
    wchar_t value[256];
    bench::format(value, ARRAYSIZE(value), L"%.2f x (all sources %.0f ms, bare walk of %llu values %.0f ms)",
                  index_m / walk_m, index_m * 1e3, bench::ull(walked), walk_m * 1e3);
    bench::row(L"14", L"Claims read once for a trace / bare walk of the same keys", value, L"<= 3 x",
               bench::verdict(index_m / walk_m <= CLAIMS_RATIO_TARGET));
    bench::note(L"14", L"medians of %d rounds; %u component values in %u keys, %u COM classes; the index kept %u "
                       L"distinct folders and names; the sources beyond these keys (services, classes' open "
                       L"commands, shortcuts, processes) are read too and are in the first figure",
                PAGE_ROUNDS, components * VALUES_PER_COMPONENT, components, classes, items);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The mode comes from the first argument, and a value must follow it. _wtoi turns a
    // non-numeric value into 0.
    if (argc > 2 && wcscmp(argv[1], L"--real-files") == 0) {
        run_real_files(static_cast<uint32_t>(_wtoi(argv[2])));
    } else if (argc > 2 && wcscmp(argv[1], L"--programs") == 0) {
        run_programs(static_cast<uint32_t>(_wtoi(argv[2])));
    } else if (argc > 2 && wcscmp(argv[1], L"--claims") == 0) {
        run_claims(static_cast<uint32_t>(_wtoi(argv[2])));
    } else {
        // Usage errors exit with 2. Otherwise the exit code is 1 when any failure was recorded and
        // 0 when none was.
        fwprintf(stderr, L"usage: scale_bench --real-files FOLDERS | --programs COUNT | --claims VALUES\n");
        return 2;
    }
    return bench::failed() ? 1 : 0;
}
