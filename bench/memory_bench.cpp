// Benchmark 5: the memory a scan set of 250,000 candidates costs, in a process of its own so
// that nothing else has grown its heap. The set is built record by record with the engine's
// own layout and allocation (2,500 Chromium cache folders of 100 files); scanning 250,000
// real files would take Wine over five minutes, and benchmark 1 reports the heap bytes per
// candidate of a real scan for comparison.
#include <windows.h>

#include <cwchar>

#include "bench.h"
#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"
#include "scan_records.h"

namespace {

// DIRECTORIES times FILES_PER_DIRECTORY gives 2,500 × 100 = 250,000 records, and wmain reports a
// failure unless the built count equals MAX_CANDIDATES exactly.
constexpr uint32_t DIRECTORIES = 2500;
constexpr uint32_t FILES_PER_DIRECTORY = 100;
// 64 << 20 is 67,108,864 bytes (64 MiB), the ceiling for the peak figure.
constexpr uint64_t TARGET_BYTES = 64ull << 20;
constexpr wchar_t CACHE_ROOT[] = L"Google\\Chrome\\User Data";
constexpr wchar_t CACHE_LEAF[] = L"Cache\\Cache_Data";
constexpr double MIB = 1024.0 * 1024.0;

// Each of the 2,500 directories gets one formatted path, one directory record and then 100 file
// records named by cache_name. The first failed add returns false and leaves the set partly built.
// name_units is only added to, so the caller must zero it.
[[nodiscard]] bool build_set(ScanSet* set, const wchar_t* local, uint64_t* name_units) {
    wchar_t path[1024];
    wchar_t name[64];
    uint32_t index = 0;
    for (uint32_t d = 0; d < DIRECTORIES; ++d) {
        // Profiles are numbered from 1, so d = 0 gives "<local>\Google\Chrome\User Data\Profile
        // 1\Cache\Cache_Data".
        bench::format(path, ARRAYSIZE(path), L"%ls\\%ls\\Profile %u\\%ls", local, CACHE_ROOT, d + 1, CACHE_LEAF);
        CandidateDirectory* directory = bench::add_directory_record(set, path);
        if (!directory) return false;
        // index is never reset between directories, so the file records get 0 to 249,999; d = 3, i
        // = 5 gives index 305.
        for (uint32_t i = 0; i < FILES_PER_DIRECTORY; ++i, ++index) {
            bench::cache_name(name, ARRAYSIZE(name), d, i);
            *name_units += wcslen(name);
            if (!bench::add_file_record(set, directory, name, index)) return false;
        }
    }
    // The drive letter is the first character of the local path, for example 'C' for
    // "C:\Users\...". It is only set when every record was added.
    set->drive_letter = local[0];
    return true;
}

}  // namespace

int wmain() {
    wchar_t local[1024];
    if (!bench::local_appdata(local)) {
        bench::fail(L"5: no local app data folder");
        return 1;
    }
    // The set is held in static storage rather than on wmain's stack.
    static ScanSet set;
    bench::progress(L"Benchmark 5: a set of %u x %u candidates\n", DIRECTORIES, FILES_PER_DIRECTORY);
    // Memory and heap figures are taken just before and just after build_set, so their differences
    // cover only building the set.
    const bench::MemoryFigures before = bench::memory_figures();
    const bench::HeapFigures heap_before = bench::heap_figures();
    uint64_t name_units = 0;
    const bool built = build_set(&set, local, &name_units);
    const bench::MemoryFigures after = bench::memory_figures();
    const bench::HeapFigures heap_after = bench::heap_figures();
    // The count is read even when building failed. A mismatch is recorded with fail, but the
    // figures are still printed, and the process exits with 1.
    const uint64_t candidates = set.candidates.count;
    if (!built || candidates != MAX_CANDIDATES)
        bench::fail(L"5: built %llu candidates, expected %llu", bench::ull(candidates), bench::ull(MAX_CANDIDATES));

    const uint64_t private_before = bench::private_bytes(before);
    const uint64_t private_after = bench::private_bytes(after);
    // The peak is the larger of PeakPagefileUsage and the private bytes measured after the build.
    const uint64_t peak = after.peak_pagefile_usage > private_after ? after.peak_pagefile_usage : private_after;
    // Private growth is divided over the candidates, so 40 MiB over 250,000 is about 168 B. With
    // no candidates the figure is 0 rather than a division by zero.
    const double per_candidate = candidates ? static_cast<double>(private_after - private_before) / candidates : 0;
    const double heap_per_candidate =
        candidates ? static_cast<double>(heap_after.busy_bytes - heap_before.busy_bytes) / candidates : 0;
    wchar_t value[256];
    bench::format(value, ARRAYSIZE(value), L"%.1f MiB (%.1f MiB before the set)", peak / MIB, private_before / MIB);
    bench::row(L"5", L"Peak private bytes with 250,000 candidates", value, L"<= 64 MiB",
               peak <= TARGET_BYTES ? bench::VERDICT_MET : bench::VERDICT_MISSED);
    bench::format(value, ARRAYSIZE(value), L"%.0f B private, %.0f B in heap blocks", per_candidate, heap_per_candidate);
    bench::row(L"5", L"Bytes per candidate", value, L"-", bench::VERDICT_INFO);
    bench::note(L"5", L"set built with the engine's record layout: %u directories x %u files, Chromium cache paths "
                      L"and names; compare the heap bytes per candidate of benchmark 1's real scan",
                DIRECTORIES, FILES_PER_DIRECTORY);
    bench::note(L"5", L"PrivateUsage %.1f -> %.1f MiB, PagefileUsage %.1f -> %.1f MiB, PeakPagefileUsage %.1f MiB, "
                      L"working set %.1f MiB",
                before.private_usage / MIB, after.private_usage / MIB, before.pagefile_usage / MIB,
                after.pagefile_usage / MIB, after.peak_pagefile_usage / MIB, after.working_set / MIB);
    bench::note(L"5", L"heap walk: %llu -> %llu busy blocks, %.1f -> %.1f MiB busy, %.1f -> %.1f MiB committed",
                bench::ull(heap_before.busy_blocks), bench::ull(heap_after.busy_blocks), heap_before.busy_bytes / MIB,
                heap_after.busy_bytes / MIB, heap_before.committed_bytes / MIB, heap_after.committed_bytes / MIB);
    // The average name length is the accumulated UTF-16 units divided by the candidates, giving
    // the per-name part of a file record's cost.
    bench::note(L"5", L"records: CandidateFile %u B + 2 B per name unit (names average %.1f units), "
                      L"CandidateDirectory %u B + 2 B per path unit",
                static_cast<unsigned>(sizeof(CandidateFile)),
                candidates ? static_cast<double>(name_units) / candidates : 0.0,
                static_cast<unsigned>(sizeof(CandidateDirectory)));
    // Freeing is timed only after every figure has been taken, so the release does not touch the
    // memory numbers.
    const double start = bench::now_seconds();
    clear_scan_set(&set);
    bench::note(L"5", L"clear_scan_set freed the set in %.1f ms", (bench::now_seconds() - start) * 1e3);
    return bench::failed() ? 1 : 0;
}
