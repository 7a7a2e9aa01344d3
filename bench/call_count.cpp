// Counting and timing of this process's file-system and heap calls (see call_count.h).
#include "call_count.h"

#include <windows.h>
#include <tlhelp32.h>
#include <x86intrin.h>

#include "bench.h"

// The import slots of this executable, as the linker names them.
extern "C" {
// Each slot holds the address that a call through this executable's import goes to. Storing
// another address in a slot sends every such call, the engine's included, to the matching counted_
// function.
extern HANDLE(WINAPI* __imp_CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
extern BOOL(WINAPI* __imp_GetFileInformationByHandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
extern BOOL(WINAPI* __imp_GetFileInformationByHandleEx)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
extern DWORD(WINAPI* __imp_GetFinalPathNameByHandleW)(HANDLE, LPWSTR, DWORD, DWORD);
extern BOOL(WINAPI* __imp_SetFileInformationByHandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
extern BOOL(WINAPI* __imp_CloseHandle)(HANDLE);
extern UINT(WINAPI* __imp_GetDriveTypeW)(LPCWSTR);
extern HANDLE(WINAPI* __imp_FindFirstFileW)(LPCWSTR, LPWIN32_FIND_DATAW);
extern BOOL(WINAPI* __imp_FindNextFileW)(HANDLE, LPWIN32_FIND_DATAW);
extern BOOL(WINAPI* __imp_FindClose)(HANDLE);
extern BOOL(WINAPI* __imp_DeleteFileW)(LPCWSTR);
extern LPVOID(WINAPI* __imp_HeapAlloc)(HANDLE, DWORD, SIZE_T);
extern BOOL(WINAPI* __imp_HeapFree)(HANDLE, DWORD, LPVOID);
extern HANDLE(WINAPI* __imp_CreateToolhelp32Snapshot)(DWORD, DWORD);
}

namespace bench {
namespace {

// Running sums since install_call_counting, never reset. Callers take the difference of two copies
// instead.
CallTally g_tally;

// Handle values are small multiples of 4 in practice; a collision only misfiles one call.
constexpr size_t HANDLE_SLOTS = 65536;
// Holds a handle's TargetKind plus one, so a zero slot, which is how every slot starts, reads as
// TARGET_NONE.
uint8_t g_handle_targets[HANDLE_SLOTS];

// Drops the two low bits and keeps the next 16. For example, handle 0x1A4 goes to slot 0x69 (105),
// and any two handles 0x40000 apart share a slot.
size_t slot_of(HANDLE handle) { return (reinterpret_cast<uintptr_t>(handle) >> 2) & (HANDLE_SLOTS - 1); }

int target_of(HANDLE handle) {
    const uint8_t stored = g_handle_targets[slot_of(handle)];
    return stored == 0 ? TARGET_NONE : stored - 1;
}

// Overwrites whatever another handle had left in the same slot.
void remember(HANDLE handle, int target) { g_handle_targets[slot_of(handle)] = static_cast<uint8_t>(target + 1); }
void forget(HANDLE handle) { g_handle_targets[slot_of(handle)] = 0; }

// Adds one call, and the ticks since start, to the slot of that call and target. target must be
// below TARGET_KIND_COUNT; the values from target_of and the constants passed in keep it there.
void book(int call, int target, uint64_t start) {
    g_tally.calls[call][target] += 1;
    g_tally.ticks[call][target] += __rdtsc() - start;
}

// Seconds per time-stamp tick, measured against the performance counter since installation.
double g_start_seconds = 0;
// Both are set by install_call_counting and mark the start of the calibration span.
uint64_t g_start_ticks = 0;

// Calibrates the time-stamp counter on every call, against the performance counter over the whole
// span since installation, so a longer run gives a steadier figure. For example, 2 s over
// 6,000,000,000 ticks gives a third of a nanosecond per tick. With no ticks yet it returns 0.
double seconds_per_tick() {
    const double seconds = now_seconds() - g_start_seconds;
    const uint64_t ticks = __rdtsc() - g_start_ticks;
    return ticks == 0 ? 0 : seconds / static_cast<double>(ticks);
}

// The original import targets. replace_import fills each one before its slot points at the counted
// function, so the counted function always has somewhere to forward the call.
decltype(__imp_CreateFileW) real_create_file;
decltype(__imp_GetFileInformationByHandle) real_identity;
decltype(__imp_GetFileInformationByHandleEx) real_query;
decltype(__imp_GetFinalPathNameByHandleW) real_final_path;
decltype(__imp_SetFileInformationByHandle) real_set_information;
decltype(__imp_CloseHandle) real_close;
decltype(__imp_GetDriveTypeW) real_drive_type;
decltype(__imp_FindFirstFileW) real_find_first;
decltype(__imp_FindNextFileW) real_find_next;
decltype(__imp_FindClose) real_find_close;
decltype(__imp_DeleteFileW) real_delete_file;
decltype(__imp_HeapAlloc) real_heap_alloc;
decltype(__imp_HeapFree) real_heap_free;
decltype(__imp_CreateToolhelp32Snapshot) real_snapshot;

// The target is chosen from the open's own arguments. Backup semantics, which directory opens
// need, wins over delete access, and anything else is a file. For example, DELETE |
// FILE_READ_ATTRIBUTES without backup semantics is booked on TARGET_DELETE.
HANDLE WINAPI counted_create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE model) {
    const int target = (flags & FILE_FLAG_BACKUP_SEMANTICS) ? TARGET_DIRECTORY
                       : (access & DELETE)                  ? TARGET_DELETE
                                                            : TARGET_FILE;
    const uint64_t start = __rdtsc();
    HANDLE handle = real_create_file(name, access, share, security, disposition, flags, model);
    // Read straight after the real call and restored before returning, so a caller that checks
    // GetLastError sees the real call's error and nothing left by the booking.
    const DWORD error = GetLastError();
    // A failed open returns no handle, so only successful opens enter the handle table.
    if (handle == INVALID_HANDLE_VALUE) {
        book(CALL_OPEN_FAILED, target, start);
    } else {
        book(CALL_OPEN, target, start);
        remember(handle, target);
    }
    SetLastError(error);
    return handle;
}

BOOL WINAPI counted_identity(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
    const uint64_t start = __rdtsc();
    const BOOL done = real_identity(handle, info);
    const DWORD error = GetLastError();
    book(CALL_IDENTITY, target_of(handle), start);
    SetLastError(error);
    return done;
}

BOOL WINAPI counted_query(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD bytes) {
    const uint64_t start = __rdtsc();
    const BOOL done = real_query(handle, kind, buffer, bytes);
    const DWORD error = GetLastError();
    // These two classes read a directory's entries in batches. Every other class is booked under
    // CALL_STANDARD_INFO.
    const bool listing = kind == FileIdBothDirectoryInfo || kind == FileIdBothDirectoryRestartInfo;
    book(listing ? CALL_LIST_BATCH : CALL_STANDARD_INFO, target_of(handle), start);
    SetLastError(error);
    return done;
}

DWORD WINAPI counted_final_path(HANDLE handle, LPWSTR buffer, DWORD capacity, DWORD flags) {
    const uint64_t start = __rdtsc();
    const DWORD n = real_final_path(handle, buffer, capacity, flags);
    const DWORD error = GetLastError();
    book(CALL_FINAL_PATH, target_of(handle), start);
    SetLastError(error);
    return n;
}

// Booked as CALL_DISPOSITION whatever information class is being set.
BOOL WINAPI counted_set_information(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD bytes) {
    const uint64_t start = __rdtsc();
    const BOOL done = real_set_information(handle, kind, buffer, bytes);
    const DWORD error = GetLastError();
    book(CALL_DISPOSITION, target_of(handle), start);
    SetLastError(error);
    return done;
}

// The target is read and the slot cleared before the real close. A new handle with the same value
// can be issued once the close has run, and clearing afterwards would wipe that new handle's
// entry.
BOOL WINAPI counted_close(HANDLE handle) {
    const int target = target_of(handle);
    forget(handle);
    const uint64_t start = __rdtsc();
    const BOOL done = real_close(handle);
    const DWORD error = GetLastError();
    book(CALL_CLOSE, target, start);
    SetLastError(error);
    return done;
}

// There is no handle here, so the call is booked without a target.
UINT WINAPI counted_drive_type(LPCWSTR root) {
    const uint64_t start = __rdtsc();
    const UINT type = real_drive_type(root);
    book(CALL_DRIVE_TYPE, TARGET_NONE, start);
    return type;
}

// Find handles are not put in the handle table. The three find calls are always booked on
// TARGET_DIRECTORY, failed calls included.
HANDLE WINAPI counted_find_first(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    const uint64_t start = __rdtsc();
    HANDLE find = real_find_first(pattern, data);
    const DWORD error = GetLastError();
    book(CALL_FIND_FIRST, TARGET_DIRECTORY, start);
    SetLastError(error);
    return find;
}

BOOL WINAPI counted_find_next(HANDLE find, LPWIN32_FIND_DATAW data) {
    const uint64_t start = __rdtsc();
    const BOOL found = real_find_next(find, data);
    const DWORD error = GetLastError();
    book(CALL_FIND_NEXT, TARGET_DIRECTORY, start);
    SetLastError(error);
    return found;
}

BOOL WINAPI counted_find_close(HANDLE find) {
    const uint64_t start = __rdtsc();
    const BOOL done = real_find_close(find);
    book(CALL_FIND_CLOSE, TARGET_DIRECTORY, start);
    return done;
}

// Booked on TARGET_DELETE because the call deletes by name, with no handle to look up.
BOOL WINAPI counted_delete_file(LPCWSTR name) {
    const uint64_t start = __rdtsc();
    const BOOL done = real_delete_file(name);
    const DWORD error = GetLastError();
    book(CALL_DELETE_FILE, TARGET_DELETE, start);
    SetLastError(error);
    return done;
}

// Heap calls are booked whatever heap they use and whether or not they succeed.
LPVOID WINAPI counted_heap_alloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    const uint64_t start = __rdtsc();
    LPVOID block = real_heap_alloc(heap, flags, bytes);
    book(CALL_HEAP_ALLOC, TARGET_NONE, start);
    return block;
}

BOOL WINAPI counted_heap_free(HANDLE heap, DWORD flags, LPVOID block) {
    const uint64_t start = __rdtsc();
    const BOOL done = real_heap_free(heap, flags, block);
    book(CALL_HEAP_FREE, TARGET_NONE, start);
    return done;
}

// The snapshot handle is not remembered, so its CloseHandle is booked on TARGET_NONE, and the
// process-list group counts that close.
HANDLE WINAPI counted_snapshot(DWORD flags, DWORD process) {
    const uint64_t start = __rdtsc();
    HANDLE snapshot = real_snapshot(flags, process);
    const DWORD error = GetLastError();
    book(CALL_PROCESS_LIST, TARGET_NONE, start);
    SetLastError(error);
    return snapshot;
}

// The original target is saved first, so the counted function can forward as soon as the slot
// changes. The slot's page is made writable only for the store and then given back its old
// protection.
template <typename Function>
void replace_import(Function* slot, Function* keep, Function replacement) {
    *keep = *slot;
    DWORD old = 0;
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
    *slot = replacement;
    VirtualProtect(slot, sizeof(*slot), old, &old);
}

struct CallName {
    int call;
    const wchar_t* name;
};
// Sets the order of print_tally's rows. The static_assert after the table checks that the number
// of names matches CALL_KIND_COUNT.
constexpr CallName CALL_NAMES[] = {
    {CALL_OPEN,          L"CreateFileW"},
    {CALL_OPEN_FAILED,   L"CreateFileW (failed)"},
    {CALL_IDENTITY,      L"GetFileInformationByHandle"},
    {CALL_FINAL_PATH,    L"GetFinalPathNameByHandleW"},
    {CALL_STANDARD_INFO, L"GetFileInformationByHandleEx(FileBasicInfo, FileStandardInfo...)"},
    {CALL_LIST_BATCH,    L"GetFileInformationByHandleEx(FileIdBothDirectoryInfo)"},
    {CALL_DISPOSITION,   L"SetFileInformationByHandle(FileDispositionInfo)"},
    {CALL_CLOSE,         L"CloseHandle"},
    {CALL_DRIVE_TYPE,    L"GetDriveTypeW"},
    {CALL_FIND_FIRST,    L"FindFirstFileW"},
    {CALL_FIND_NEXT,     L"FindNextFileW"},
    {CALL_FIND_CLOSE,    L"FindClose"},
    {CALL_DELETE_FILE,   L"DeleteFileW"},
    {CALL_HEAP_ALLOC,    L"HeapAlloc"},
    {CALL_HEAP_FREE,     L"HeapFree"},
    {CALL_PROCESS_LIST,  L"CreateToolhelp32Snapshot"},
};
static_assert(ARRAYSIZE(CALL_NAMES) == CALL_KIND_COUNT);

// Indexed by TargetKind, so the order here must follow the enum.
constexpr const wchar_t* TARGET_NAMES[] = {L"directory", L"file", L"file for deletion", L"-"};
static_assert(ARRAYSIZE(TARGET_NAMES) == TARGET_KIND_COUNT);

}  // namespace

// The calibration start is taken before any slot is replaced, so seconds_per_tick covers all
// counted time. From the first replacement on, each of these calls in the process is booked.
void install_call_counting() {
    g_start_seconds = now_seconds();
    g_start_ticks = __rdtsc();
    replace_import(&__imp_CreateFileW, &real_create_file, counted_create_file);
    replace_import(&__imp_GetFileInformationByHandle, &real_identity, counted_identity);
    replace_import(&__imp_GetFileInformationByHandleEx, &real_query, counted_query);
    replace_import(&__imp_GetFinalPathNameByHandleW, &real_final_path, counted_final_path);
    replace_import(&__imp_SetFileInformationByHandle, &real_set_information, counted_set_information);
    replace_import(&__imp_CloseHandle, &real_close, counted_close);
    replace_import(&__imp_GetDriveTypeW, &real_drive_type, counted_drive_type);
    replace_import(&__imp_FindFirstFileW, &real_find_first, counted_find_first);
    replace_import(&__imp_FindNextFileW, &real_find_next, counted_find_next);
    replace_import(&__imp_FindClose, &real_find_close, counted_find_close);
    replace_import(&__imp_DeleteFileW, &real_delete_file, counted_delete_file);
    replace_import(&__imp_HeapAlloc, &real_heap_alloc, counted_heap_alloc);
    replace_import(&__imp_HeapFree, &real_heap_free, counted_heap_free);
    replace_import(&__imp_CreateToolhelp32Snapshot, &real_snapshot, counted_snapshot);
}

// Copies the running sums. Two copies taken around a piece of work and passed to subtract_tally
// give that piece's calls and ticks.
void read_call_tally(CallTally* out) { *out = g_tally; }

// Subtracts unsigned values slot by slot, so after must be read later than before.
void subtract_tally(const CallTally& after, const CallTally& before, CallTally* out) {
    for (int c = 0; c < CALL_KIND_COUNT; ++c) {
        for (int t = 0; t < TARGET_KIND_COUNT; ++t) {
            out->calls[c][t] = after.calls[c][t] - before.calls[c][t];
            out->ticks[c][t] = after.ticks[c][t] - before.ticks[c][t];
        }
    }
}

// Converts ticks with the calibration current at the time of the call, not the calibration at the
// time they were counted.
double tally_seconds(const CallTally& tally, int call, int target) {
    return static_cast<double>(tally.ticks[call][target]) * seconds_per_tick();
}

double total_tally_seconds(const CallTally& tally) {
    double seconds = 0;
    for (int c = 0; c < CALL_KIND_COUNT; ++c)
        for (int t = 0; t < TARGET_KIND_COUNT; ++t) seconds += tally_seconds(tally, c, t);
    return seconds;
}

uint64_t total_calls(const CallTally& tally) {
    uint64_t calls = 0;
    for (int c = 0; c < CALL_KIND_COUNT; ++c)
        for (int t = 0; t < TARGET_KIND_COUNT; ++t) calls += tally.calls[c][t];
    return calls;
}

// Prints one line per call and target that has calls; empty slots are skipped. "Per unit" divides
// calls by units, so 300,000 opens over 100,000 files print 3.00. Share is taken of total_seconds
// and is 0 when that is not positive. The last two lines give the counted sum and what
// total_seconds has beyond it.
void print_tally(const wchar_t* number, const wchar_t* title, const CallTally& tally, double units,
                 const wchar_t* unit_name, double total_seconds) {
    note(number, L"%ls (%.0f %ls, %.3f s):", title, units, unit_name, total_seconds);
    note(number, L"  %-54ls %-17ls %9ls %9ls %9ls %8ls %6ls", L"call", L"on", L"calls", L"per unit", L"us/call",
         L"s", L"share");
    for (const CallName& row : CALL_NAMES) {
        for (int t = 0; t < TARGET_KIND_COUNT; ++t) {
            const uint64_t calls = tally.calls[row.call][t];
            if (calls == 0) continue;
            const double seconds = tally_seconds(tally, row.call, t);
            note(number, L"  %-54ls %-17ls %9llu %9.2f %9.1f %8.3f %5.1f%%", row.name, TARGET_NAMES[t],
                 static_cast<unsigned long long>(calls), static_cast<double>(calls) / units,
                 seconds * 1e6 / static_cast<double>(calls), seconds,
                 total_seconds > 0 ? 100.0 * seconds / total_seconds : 0.0);
        }
    }
    const double counted = total_tally_seconds(tally);
    const double rest = total_seconds - counted;
    note(number, L"  %-54ls %-17ls %9llu %9.2f %9ls %8.3f %5.1f%%", L"all counted calls", L"",
         static_cast<unsigned long long>(total_calls(tally)), static_cast<double>(total_calls(tally)) / units, L"",
         counted, total_seconds > 0 ? 100.0 * counted / total_seconds : 0.0);
    note(number, L"  %-54ls %-17ls %9ls %9ls %9ls %8.3f %5.1f%%", L"own code and uncounted calls", L"", L"", L"", L"",
         rest, total_seconds > 0 ? 100.0 * rest / total_seconds : 0.0);
}

namespace {

struct GroupPart {
    int call;
    int target;   // TARGET_KIND_COUNT: every target
};

// A named sum of tally slots. count tells how many of the ten parts are set, and per_directory
// picks the divisor in print_groups.
struct Group {
    const wchar_t* name;
    bool per_directory;
    GroupPart parts[10];
    int count;
};

// A target value past the real ones, which part_seconds reads as every target of the call.
constexpr int ANY = TARGET_KIND_COUNT;
constexpr Group GROUPS[] = {
    {L"handle chain: open, identify, final path, close each level; drive type", true,
     {{CALL_OPEN, TARGET_DIRECTORY}, {CALL_OPEN_FAILED, TARGET_DIRECTORY}, {CALL_IDENTITY, TARGET_DIRECTORY},
      {CALL_FINAL_PATH, TARGET_DIRECTORY}, {CALL_CLOSE, TARGET_DIRECTORY}, {CALL_DRIVE_TYPE, ANY}}, 6},
    {L"listing: directory batches, FindFirstFileW/FindNextFileW", true,
     {{CALL_LIST_BATCH, ANY}, {CALL_FIND_FIRST, ANY}, {CALL_FIND_NEXT, ANY}, {CALL_FIND_CLOSE, ANY}}, 4},
    {L"browser process list", true, {{CALL_PROCESS_LIST, ANY}, {CALL_CLOSE, TARGET_NONE}}, 2},
    {L"open the file (CreateFileW), its close", false,
     {{CALL_OPEN, TARGET_FILE}, {CALL_OPEN, TARGET_DELETE}, {CALL_CLOSE, TARGET_FILE}, {CALL_CLOSE, TARGET_DELETE}}, 4},
    {L"file identity (GetFileInformationByHandle)", false,
     {{CALL_IDENTITY, TARGET_FILE}, {CALL_IDENTITY, TARGET_DELETE}}, 2},
    {L"file final-path check (GetFinalPathNameByHandleW)", false,
     {{CALL_FINAL_PATH, TARGET_FILE}, {CALL_FINAL_PATH, TARGET_DELETE}}, 2},
    {L"basic and standard information (FileBasicInfo, FileStandardInfo)", false, {{CALL_STANDARD_INFO, TARGET_FILE}, {CALL_STANDARD_INFO, TARGET_DELETE}}, 2},
    {L"mark for deletion (FileDispositionInfo)", false, {{CALL_DISPOSITION, ANY}}, 1},
    {L"proof of absence (the failed open)", false, {{CALL_OPEN_FAILED, TARGET_FILE}, {CALL_OPEN_FAILED, TARGET_DELETE}}, 2},
    {L"plain DeleteFileW", false, {{CALL_DELETE_FILE, ANY}}, 1},
    {L"allocation (HeapAlloc, HeapFree)", false, {{CALL_HEAP_ALLOC, ANY}, {CALL_HEAP_FREE, ANY}}, 2},
};

// For ANY, sums the call over every target; otherwise it reads the one slot.
double part_seconds(const CallTally& tally, const GroupPart& part) {
    if (part.target != ANY) return tally_seconds(tally, part.call, part.target);
    double seconds = 0;
    for (int t = 0; t < TARGET_KIND_COUNT; ++t) seconds += tally_seconds(tally, part.call, t);
    return seconds;
}

}  // namespace

// Groups with no time are left out. Each group's seconds are divided by directories or by files:
// 0.5 s of handle chain over 1,000 directories prints 500.0 us per directory. What no group covers
// is divided by files.
void print_groups(const wchar_t* number, const wchar_t* title, const CallTally& tally, double files,
                  double directories, double total_seconds) {
    note(number, L"%ls, by purpose (%.0f files in %.0f directories, %.3f s):", title, files, directories,
         total_seconds);
    double counted = 0;
    for (const Group& group : GROUPS) {
        double seconds = 0;
        for (int i = 0; i < group.count; ++i) seconds += part_seconds(tally, group.parts[i]);
        if (seconds <= 0) continue;
        counted += seconds;
        const double units = group.per_directory ? directories : files;
        note(number, L"  %-72ls %9.1f us per %-9ls %5.1f%%", group.name, seconds * 1e6 / units,
             group.per_directory ? L"directory" : L"file", total_seconds > 0 ? 100.0 * seconds / total_seconds : 0.0);
    }
    const double rest = total_seconds - counted;
    note(number, L"  %-72ls %9.1f us per %-9ls %5.1f%%", L"own code and uncounted calls", rest * 1e6 / files, L"file",
         total_seconds > 0 ? 100.0 * rest / total_seconds : 0.0);
}

}  // namespace bench
