// What the benchmark programs share: a clock, the result lines scripts/bench.sh turns into
// its table, process memory figures, and the places the fixtures live.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

namespace bench {

// Seconds on the performance counter.
[[nodiscard]] double now_seconds();

enum Verdict { VERDICT_INFO = -1, VERDICT_MISSED = 0, VERDICT_MET = 1 };
[[nodiscard]] inline Verdict verdict(bool met) { return met ? VERDICT_MET : VERDICT_MISSED; }
// For the %llu of the printed figures.
[[nodiscard]] inline unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// One row of the final table: "ROW<TAB>number<TAB>figure<TAB>value<TAB>target<TAB>verdict".
void row(const wchar_t* number, const wchar_t* figure, const wchar_t* value, const wchar_t* target, Verdict verdict);
// Free text under the table, prefixed with the benchmark's number.
void note(const wchar_t* number, const wchar_t* format, ...);
// A benchmark that could not run as designed: printed, and the program exits non-zero.
void fail(const wchar_t* format, ...);
[[nodiscard]] bool failed();
// Progress for the person waiting, on standard error.
void progress(const wchar_t* format, ...);
// The plainest loop over one folder's files, the floor the program is measured against: list
// them with FindFirstFileW and, for each file, nothing more, or one open for its basic, standard
// and internal (index) information, or DeleteFileW. The files done; `failures`, when given,
// counts the files the work failed on.
enum PlainWork { PLAIN_LIST, PLAIN_EXAMINE, PLAIN_DELETE };
uint64_t plain_directory(const wchar_t* directory, PlainWork work, uint64_t* failures = nullptr);
// Counted formatting into a caller buffer of `capacity` characters; always terminated.
void format(wchar_t* out, size_t capacity, const wchar_t* format, ...);

// Process memory as the system reports it (GetProcessMemoryInfo). Wine 8 leaves PrivateUsage
// at 0 and reports the resident anonymous memory as PagefileUsage, with the peak equal to it.
struct MemoryFigures {
    uint64_t private_usage;
    uint64_t pagefile_usage;
    uint64_t peak_pagefile_usage;
    uint64_t working_set;
};
// PrivateUsage, or PagefileUsage where the system leaves PrivateUsage empty.
[[nodiscard]] uint64_t private_bytes(const MemoryFigures& figures);
[[nodiscard]] MemoryFigures memory_figures();
// Bytes in busy blocks of the process heap, and what the heap has committed, by walking it.
struct HeapFigures {
    uint64_t busy_bytes;
    uint64_t busy_blocks;
    uint64_t committed_bytes;
};
[[nodiscard]] HeapFigures heap_figures();

// The fixtures are made from the Linux side inside the throw-away prefix under these folders;
// `out` holds 1024 characters, without a trailing separator.
[[nodiscard]] bool local_appdata(wchar_t* out);
[[nodiscard]] bool temp_folder(wchar_t* out);

// Sorts `samples` and returns the value below which the fraction `p` of them lie.
[[nodiscard]] double percentile(double* samples, size_t count, double p);

// A plain shown top-level window of the main window's size, to hold controls under test;
// nullptr when it cannot be made.
[[nodiscard]] HWND plain_window(const wchar_t* class_name, const wchar_t* title, DWORD style);

}  // namespace bench
