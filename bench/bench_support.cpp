// The benchmarks' shared pieces: timing, the table and its notes, percentiles, the plain loops.
#include "bench.h"

#include <knownfolders.h>
#include <winternl.h>
#include <psapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdarg>
#include <cwchar>

namespace bench {
namespace {

// Set by fail and never cleared, so one failed benchmark keeps failed() true for the rest of the
// process and makes wmain's exit code non-zero.
bool g_failed = false;

// Converts to UTF-8 so that scripts read one encoding whatever the console code page is. A length
// of -1 makes n include the terminator, so n - 1 bytes are written. When n is 0 nothing is
// written: the conversion failed, which includes text whose UTF-8 form does not fit in 16384
// bytes. When n is 1 the text was empty and nothing is written either.
void write_utf8(HANDLE stream, const wchar_t* text) {
    char bytes[16384];
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, static_cast<int>(sizeof(bytes)), nullptr, nullptr);
    if (n <= 1) return;
    DWORD written = 0;
    WriteFile(stream, bytes, static_cast<DWORD>(n - 1), &written, nullptr);
}

// Writes at most capacity - 1 characters and then terminates at the last slot itself, because
// _vsnwprintf leaves no terminator when the text fills the count. Text that is too long is cut,
// not rejected.
void vformat(wchar_t* out, size_t capacity, const wchar_t* format, va_list args) {
    _vsnwprintf(out, capacity - 1, format, args);
    out[capacity - 1] = 0;
}

}  // namespace

// The frequency is read on the first call and kept in a static. Results mean something only as
// differences between two calls.
double now_seconds() {
    static LARGE_INTEGER frequency{};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void format(wchar_t* out, size_t capacity, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    vformat(out, capacity, format, args);
    va_end(args);
}

// The verdict indexes the texts shifted by one: VERDICT_INFO (-1) prints "-", VERDICT_MISSED (0)
// prints "NOT MET" and VERDICT_MET (1) prints "met". Fields are separated by tabs, so a field that
// holds a tab would shift the columns the script reads.
void row(const wchar_t* number, const wchar_t* figure, const wchar_t* value, const wchar_t* target, Verdict verdict) {
    static constexpr const wchar_t* VERDICT_TEXTS[] = {L"-", L"NOT MET", L"met"};
    wchar_t line[2048];
    format(line, ARRAYSIZE(line), L"ROW\t%ls\t%ls\t%ls\t%ls\t%ls\n", number, figure, value, target,
           VERDICT_TEXTS[verdict + 1]);
    write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), line);
}

// Formats the caller's text first and then wraps it in the NOTE line. bench::format is written in
// full because the parameter named format hides the function inside this body.
void note(const wchar_t* number, const wchar_t* format, ...) {
    wchar_t text[4096];
    va_list args;
    va_start(args, format);
    vformat(text, ARRAYSIZE(text), format, args);
    va_end(args);
    wchar_t line[4200];
    bench::format(line, ARRAYSIZE(line), L"NOTE\t%ls\t%ls\n", number, text);
    write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), line);
}

// The FAIL line goes to standard output together with the rows and notes, so the script sees it,
// while progress goes to standard error.
void fail(const wchar_t* format, ...) {
    g_failed = true;
    wchar_t text[4096];
    va_list args;
    va_start(args, format);
    vformat(text, ARRAYSIZE(text), format, args);
    va_end(args);
    wchar_t line[4200];
    bench::format(line, ARRAYSIZE(line), L"FAIL\t%ls\n", text);
    write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), line);
}

bool failed() { return g_failed; }

void progress(const wchar_t* format, ...) {
    wchar_t text[2048];
    va_list args;
    va_start(args, format);
    vformat(text, ARRAYSIZE(text), format, args);
    va_end(args);
    write_utf8(GetStdHandle(STD_ERROR_HANDLE), text);
}

// If GetProcessMemoryInfo fails, every figure stays 0. The EX counters are passed through the
// plain structure's pointer, with cb and the size both set to the EX size.
MemoryFigures memory_figures() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    MemoryFigures figures{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof(counters)))
        return figures;
    figures.private_usage = counters.PrivateUsage;
    figures.pagefile_usage = counters.PagefileUsage;
    figures.peak_pagefile_usage = counters.PeakPagefileUsage;
    figures.working_set = counters.WorkingSetSize;
    return figures;
}

// For example, a PrivateUsage of 0 and a PagefileUsage of 40 MB give 40 MB.
uint64_t private_bytes(const MemoryFigures& figures) {
    return figures.private_usage != 0 ? figures.private_usage : figures.pagefile_usage;
}

// HeapLock keeps other threads off the heap while it is walked; if the lock fails, all three
// figures are 0. Busy blocks count their data plus the heap's own overhead. Region entries carry
// each region's committed size, so committed_bytes is a sum over regions, not over blocks.
HeapFigures heap_figures() {
    HeapFigures figures{};
    HANDLE heap = GetProcessHeap();
    if (!HeapLock(heap)) return figures;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
            figures.busy_bytes += entry.cbData + entry.cbOverhead;
            figures.busy_blocks += 1;
        } else if (entry.wFlags & PROCESS_HEAP_REGION) {
            figures.committed_bytes += entry.Region.dwCommittedSize;
        }
    }
    HeapUnlock(heap);
    return figures;
}

// Copies only a non-empty path shorter than 1024 characters, so that the path and its terminator
// (length + 1 characters) fit in out. Once the call has succeeded, the shell's buffer is freed
// whether or not the path fits.
static bool known_folder(const GUID& id, wchar_t* out) {
    PWSTR path = nullptr;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) return false;
    const size_t length = wcslen(path);
    const bool fits = length > 0 && length < 1024;
    if (fits) wmemcpy(out, path, length + 1);
    CoTaskMemFree(path);
    return fits;
}

bool local_appdata(wchar_t* out) { return known_folder(FOLDERID_LocalAppData, out); }

bool temp_folder(wchar_t* out) {
    const DWORD n = GetTempPathW(1024, out);
    if (n < 4 || n > 1023) return false;
    if (out[n - 1] == L'\\') out[n - 1] = 0;
    return true;
}

// Sorts the caller's array in place. The index is p times count, rounded down and clamped to the
// last sample. With 10 samples, p of 0.5 picks index 5, the sixth smallest, and p of 1.0 gives 10,
// which is clamped to 9. No samples give 0.
double percentile(double* samples, size_t count, double p) {
    if (count == 0) return 0;
    std::sort(samples, samples + count);
    size_t index = static_cast<size_t>(p * static_cast<double>(count));
    if (index >= count) index = count - 1;
    return samples[index];
}

using NtQueryInformationFileFunction = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
// Passed as the information class argument of NtQueryInformationFile in examine_file.
constexpr ULONG FILE_INTERNAL_INFORMATION_CLASS = 6;

// Looked up in ntdll on the first call and kept in a static. It is null when the export is
// missing, and examine_file checks for that before calling through it.
static NtQueryInformationFileFunction nt_query_file() {
    static const auto query = reinterpret_cast<NtQueryInformationFileFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    return query;
}

// Opens for attributes only, with every share mode so that other handles on the file are not
// blocked, and with FILE_FLAG_OPEN_REPARSE_POINT so that a link is opened itself rather than
// followed. The three reads are chained with &&, so the first failure skips the rest. The handle
// is closed either way.
static bool examine_file(const wchar_t* path) {
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    IO_STATUS_BLOCK io;
    LARGE_INTEGER index;
    const bool read = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) &&
                      GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard)) &&
                      nt_query_file() && nt_query_file()(file, &io, &index, sizeof(index),
                                                         FILE_INTERNAL_INFORMATION_CLASS) >= 0;
    CloseHandle(file);
    return read;
}

// Only entries that are not directories count, so ".", ".." and subfolders are skipped. PLAIN_LIST
// does nothing per file and counts every listed file as done. *failures is added to and never
// reset, so a caller can sum it over several folders. A folder that cannot be listed returns 0.
uint64_t plain_directory(const wchar_t* directory, PlainWork work, uint64_t* failures) {
    constexpr size_t PLAIN_PATH_CHARS = 1100;
    wchar_t pattern[PLAIN_PATH_CHARS + 8];
    wchar_t path[PLAIN_PATH_CHARS + 8];
    format(pattern, ARRAYSIZE(pattern), L"%ls\\*", directory);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    uint64_t done = 0;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        format(path, ARRAYSIZE(path), L"%ls\\%ls", directory, data.cFileName);
        bool worked = true;
        if (work == PLAIN_DELETE) worked = DeleteFileW(path) != 0;
        else if (work == PLAIN_EXAMINE) worked = examine_file(path);
        if (worked) done += 1;
        else if (failures) *failures += 1;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return done;
}

// The result of RegisterClassW is not checked. When the class name is already registered, the call
// fails and the class registered first is used. WS_CLIPCHILDREN keeps the window's own painting
// off its child controls, and SW_SHOWNOACTIVATE shows the window without taking the focus.
HWND plain_window(const wchar_t* class_name, const wchar_t* title, DWORD style) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.lpszClassName = class_name;
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, class_name, title, style | WS_CLIPCHILDREN, 20, 20, 930, 840, nullptr, nullptr,
                                  window_class.hInstance, nullptr);
    if (window) ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

}  // namespace bench
