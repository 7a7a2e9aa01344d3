// Folders, files, times, handles and second processes for file-system tests.
#include "fixture.h"

#include <cwchar>

namespace zt {
namespace {

// Every fresh folder made by make_fresh_dir is placed directly under this root.
constexpr wchar_t FIXTURE_ROOT[] = L"C:\\ztest";
// One limit of 30 seconds is shared by three waits: run_helper waiting for its helper, hold_open
// waiting for the ready signal, and release waiting for the helper to exit.
constexpr DWORD HELPER_WAIT_MS = 30000;

// The buffer is FIXTURE_PATH_CHARS + 4 wide because the "\\?\" prefix adds four characters. A
// count that is negative or fills the whole buffer means the text was cut short, and the call
// fails instead of using a path with no terminator.
bool prefixed(wchar_t* out, const wchar_t* path) {
    const int n = _snwprintf(out, FIXTURE_PATH_CHARS + 4, L"\\\\?\\%ls", path);
    return n > 0 && n < static_cast<int>(FIXTURE_PATH_CHARS + 4);
}

// Starts <name>.exe from the test's own folder. The quoted program path is repeated as the first
// word of the command line because CreateProcessW passes that line to the child unchanged. The
// line is built in a writable buffer, which CreateProcessW requires, and no handles are inherited.
bool start_process(PROCESS_INFORMATION* process, const wchar_t* name, const wchar_t* arguments) {
    wchar_t file[32 + FIXTURE_PATH_CHARS];
    _snwprintf(file, ARRAYSIZE(file), L"%ls.exe", name);
    file[ARRAYSIZE(file) - 1] = 0;
    wchar_t exe[FIXTURE_PATH_CHARS];
    if (!beside_test(exe, file)) return false;
    wchar_t command[4096];
    const int n = _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" %ls", exe, arguments);
    if (n <= 0 || n >= static_cast<int>(ARRAYSIZE(command))) return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    return CreateProcessW(exe, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, process) != 0;
}

}  // namespace

// Both a negative count and one equal to FIXTURE_PATH_CHARS mean the path was truncated, possibly
// without a terminator, so either is reported as failure.
bool join(wchar_t* out, const wchar_t* directory, const wchar_t* name) {
    const int n = _snwprintf(out, FIXTURE_PATH_CHARS, L"%ls\\%ls", directory, name);
    return n > 0 && n < static_cast<int>(FIXTURE_PATH_CHARS);
}

// The counter is shared by all threads and incremented atomically. Together with the process id,
// this gives each call its own name, for example label "scan" in process 4120 on the third call
// gives C:\ztest\scan-4120-3. Failure to create the root is ignored because it usually exists
// already; make_dir fails if the new folder is already there, so a success always means a new
// folder.
bool make_fresh_dir(wchar_t* out, const wchar_t* label) {
    static LONG counter = 0;
    CreateDirectoryW(FIXTURE_ROOT, nullptr);
    const LONG n = InterlockedIncrement(&counter);
    const int written = _snwprintf(out, FIXTURE_PATH_CHARS, L"%ls\\%ls-%lu-%ld", FIXTURE_ROOT, label,
                                   GetCurrentProcessId(), n);
    if (written <= 0 || written >= static_cast<int>(FIXTURE_PATH_CHARS)) return false;
    return make_dir(out);
}

bool make_dir(const wchar_t* path) {
    wchar_t full[FIXTURE_PATH_CHARS + 4];
    return prefixed(full, path) && CreateDirectoryW(full, nullptr);
}

// Entries are made in the order given. A trailing '\' marks a directory: it is cut off before
// make_dir, and a directory that already exists counts as success. A file entry goes through
// make_file, which refuses an existing file.
bool make_tree(const wchar_t* root, const wchar_t* const* entries, size_t count, uint64_t file_size) {
    for (size_t i = 0; i < count; ++i) {
        wchar_t path[FIXTURE_PATH_CHARS];
        if (!join(path, root, entries[i])) return false;
        const size_t n = wcslen(path);
        if (path[n - 1] != L'\\') {
            if (!make_file(path, file_size)) return false;
            continue;
        }
        path[n - 1] = 0;
        if (!make_dir(path) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return true;
}

// GetTempPathW returns the length without the terminator, or the size it needs when the buffer is
// too small. A result of FIXTURE_PATH_CHARS or more therefore means the path did not fit.
bool temp_folder(wchar_t* out) {
    const DWORD n = GetTempPathW(static_cast<DWORD>(FIXTURE_PATH_CHARS), out);
    if (n == 0 || n >= FIXTURE_PATH_CHARS) return false;
    if (out[n - 1] == L'\\') out[n - 1] = 0;
    return true;
}

// CREATE_NEW makes the call fail on an existing file. Only the first byte of the block is 'z' and
// the rest are zeros. The size is written in 4096-byte chunks: for example, 10000 bytes are
// written as 4096, 4096 and 1808. Attributes are set only after the handle is closed, and 0 leaves
// them unchanged.
bool make_file(const wchar_t* path, uint64_t size, DWORD attributes) {
    wchar_t full[FIXTURE_PATH_CHARS + 4];
    if (!prefixed(full, path)) return false;
    HANDLE file = CreateFileW(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    static const char block[4096] = {'z'};
    bool ok = true;
    for (uint64_t left = size; ok && left > 0;) {
        const DWORD chunk = left < sizeof(block) ? static_cast<DWORD>(left) : static_cast<DWORD>(sizeof(block));
        DWORD written = 0;
        ok = WriteFile(file, block, chunk, &written, nullptr) && written == chunk;
        left -= chunk;
    }
    CloseHandle(file);
    return ok && (attributes == 0 || SetFileAttributesW(full, attributes));
}

bool set_attributes(const wchar_t* path, DWORD attributes) {
    wchar_t full[FIXTURE_PATH_CHARS + 4];
    return prefixed(full, path) && SetFileAttributesW(full, attributes);
}

// FILE_FLAG_BACKUP_SEMANTICS lets the call open a directory as well as a file. Full sharing means
// an object that another handle holds open can still have its times set. SetFileTime leaves any
// time whose pointer is null unchanged.
bool set_times(const wchar_t* path, const FILETIME* creation, const FILETIME* last_write) {
    wchar_t full[FIXTURE_PATH_CHARS + 4];
    if (!prefixed(full, path)) return false;
    HANDLE file = CreateFileW(full, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = SetFileTime(file, creation, nullptr, last_write) != 0;
    CloseHandle(file);
    return ok;
}

// FILETIME counts 100-nanosecond units, so a second is 10,000,000 of them. For example, 3600
// seconds moves the current time back by 36,000,000,000 units.
FILETIME time_ago(uint64_t seconds) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER value;
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    value.QuadPart -= seconds * 10000000ull;
    FILETIME result;
    result.dwLowDateTime = value.LowPart;
    result.dwHighDateTime = value.HighPart;
    return result;
}

namespace {

// The layout of one entry in the extended handle table. Only process_id is read.
struct SystemHandleEntry {
    void* object;
    ULONG_PTR process_id;
    ULONG_PTR handle_value;
    ULONG granted_access;
    USHORT creator_back_trace_index;
    USHORT object_type_index;
    ULONG handle_attributes;
    ULONG reserved;
};

struct SystemHandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    SystemHandleEntry entries[1];
};

// The information class that asks NtQuerySystemInformation for the extended handle table.
constexpr ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION = 64;
constexpr LONG STATUS_INFO_LENGTH_MISMATCH_CODE = static_cast<LONG>(0xC0000004);

// Counts one process's entries in the system handle table; -1 when it cannot be read.
int count_in_system_table(DWORD process_id) {
    using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    // The buffer starts at 64 KiB and doubles after each length-mismatch answer, for eight tries
    // at most, ending at 8 MiB. The table can grow between calls, so the buffer size is not taken
    // from `needed`.
    ULONG size = 1 << 16;
    for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
        void* buffer = HeapAlloc(GetProcessHeap(), 0, size);
        if (!buffer) return -1;
        ULONG needed = 0;
        const LONG status = query(SYSTEM_EXTENDED_HANDLE_INFORMATION, buffer, size, &needed);
        if (status == STATUS_INFO_LENGTH_MISMATCH_CODE) {
            HeapFree(GetProcessHeap(), 0, buffer);
            continue;
        }
        int mine = -1;
        // An NTSTATUS that is not negative means success. Any other status, apart from a length
        // mismatch, gives -1.
        if (status >= 0) {
            const auto* table = static_cast<const SystemHandleTable*>(buffer);
            mine = 0;
            for (ULONG_PTR i = 0; i < table->count; ++i)
                if (table->entries[i].process_id == process_id) ++mine;
        }
        HeapFree(GetProcessHeap(), 0, buffer);
        return mine;
    }
    return -1;
}

}  // namespace

// Wine's GetProcessHandleCount answers 0, so the system handle table is the next witness, and
// probing handle values (multiples of 4) the last.
int count_open_handles() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return static_cast<int>(count);
    const int listed = count_in_system_table(GetCurrentProcessId());
    if (listed > 0) return listed;
    int open = 0;
    // As a last resort, each multiple of 4 from 4 to 0xFFFC is probed, and every value that
    // GetHandleInformation accepts is counted as an open handle.
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
    }
    return open;
}

int count_process_handles(DWORD process_id) {
    return count_in_system_table(process_id);
}

// The folder is copied out first because join writes into `out` while it reads the directory name,
// and the two must not share one buffer.
bool beside_test(wchar_t* out, const wchar_t* file_name) {
    const DWORD n = GetModuleFileNameW(nullptr, out, FIXTURE_PATH_CHARS);
    if (n == 0 || n >= FIXTURE_PATH_CHARS) return false;
    wchar_t* slash = wcsrchr(out, L'\\');
    if (!slash) return false;
    *slash = 0;
    wchar_t folder[FIXTURE_PATH_CHARS];
    wcscpy(folder, out);
    return join(out, folder, file_name);
}

// Returns ~0u when the helper could not be started. A helper still running after HELPER_WAIT_MS is
// terminated with exit code ~0u, so a timeout also gives ~0u.
DWORD run_helper(const wchar_t* name, const wchar_t* arguments) {
    PROCESS_INFORMATION process{};
    if (!start_process(&process, name, arguments)) return ~0u;
    DWORD code = ~0u;
    if (WaitForSingleObject(process.hProcess, HELPER_WAIT_MS) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, ~0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// The helper signals `ready` once it holds the object and keeps it until `release` is set.
bool hold_open(HeldObject* held, const wchar_t* path, DWORD share, DWORD* error_out) {
    // This counter is separate from make_fresh_dir's. Paired with the process id, it gives each
    // hold its own pair of event names.
    static LONG counter = 0;
    *held = {};
    *error_out = 0;
    wchar_t ready_name[64];
    wchar_t release_name[64];
    const LONG n = InterlockedIncrement(&counter);
    _snwprintf(ready_name, ARRAYSIZE(ready_name), L"zt-ready-%lu-%ld", GetCurrentProcessId(), n);
    _snwprintf(release_name, ARRAYSIZE(release_name), L"zt-release-%lu-%ld", GetCurrentProcessId(), n);
    // Both events are manual-reset and start unsignalled. The helper opens them by the names
    // passed on its command line.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name);
    HANDLE release_event = CreateEventW(nullptr, TRUE, FALSE, release_name);
    wchar_t arguments[FIXTURE_PATH_CHARS + 200];
    _snwprintf(arguments, ARRAYSIZE(arguments), L"\"%ls\" %lu %ls %ls", path, share, ready_name, release_name);
    arguments[ARRAYSIZE(arguments) - 1] = 0;
    PROCESS_INFORMATION process{};
    // GetLastError reports the error of whichever of the three calls failed.
    if (!ready || !release_event || !start_process(&process, L"hold_open", arguments)) {
        *error_out = GetLastError();
        if (ready) CloseHandle(ready);
        if (release_event) CloseHandle(release_event);
        return false;
    }
    CloseHandle(process.hThread);
    HANDLE waits[] = {ready, process.hProcess};
    // Index 0 means the helper is holding the object. Index 1 means the helper exited before that,
    // so its exit code becomes the error. A timeout terminates the helper. In every case the ready
    // event is closed; on success the process handle and the release event are handed to `held`.
    const DWORD which = WaitForMultipleObjects(2, waits, FALSE, HELPER_WAIT_MS);
    CloseHandle(ready);
    if (which != WAIT_OBJECT_0) {
        if (which == WAIT_OBJECT_0 + 1) GetExitCodeProcess(process.hProcess, error_out);
        else TerminateProcess(process.hProcess, ~0u);
        CloseHandle(process.hProcess);
        CloseHandle(release_event);
        return false;
    }
    held->process = process.hProcess;
    held->release = release_event;
    return true;
}

// Setting the release event lets the helper close its handle and exit. A helper that does not exit
// in time is terminated. `held` is zeroed afterwards, so a second call does nothing.
void release(HeldObject* held) {
    if (held->release) {
        SetEvent(held->release);
        CloseHandle(held->release);
    }
    if (held->process) {
        if (WaitForSingleObject(held->process, HELPER_WAIT_MS) != WAIT_OBJECT_0) TerminateProcess(held->process, ~0u);
        CloseHandle(held->process);
    }
    *held = {};
}

// True when ntdll exports wine_get_version, an export only Wine's ntdll provides.
bool is_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The high and low halves are combined: for example, high 1 and low 5 give 4294967301.
long long file_size(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Every match is counted, so a pattern like C:\dir\* also counts "." and "..".
int count_matching(const wchar_t* pattern) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do ++count; while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

// At most capacity - 1 bytes are read, which leaves room for the terminator written at `got`.
bool read_text_file(const wchar_t* path, char* out, DWORD capacity) {
    out[0] = 0;
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD got = 0;
    const bool ok = ReadFile(file, out, capacity - 1, &got, nullptr) != 0;
    out[got] = 0;
    CloseHandle(file);
    return ok;
}

FileBytes::~FileBytes() {
    if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
}

// Any earlier contents of `out` are freed first. A file of 4 GiB or more (high part not zero) is
// refused. An empty file still gets a 1-byte allocation, so `bytes` is not null on success.
bool read_whole_file(const wchar_t* path, FileBytes* out) {
    if (out->bytes) HeapFree(GetProcessHeap(), 0, out->bytes);
    out->bytes = nullptr;
    out->size = 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    bool ok = size != INVALID_FILE_SIZE && high == 0;
    if (ok) {
        out->bytes = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, size ? size : 1));
        DWORD got = 0;
        ok = out->bytes && ReadFile(file, out->bytes, size, &got, nullptr) && got == size;
        out->size = ok ? size : 0;
    }
    CloseHandle(file);
    return ok;
}

// With a quoted program name, reading resumes after the closing quote, and "" is returned if there
// is none. Otherwise the name ends at the first space. For example, "\"C:\a b\t.exe\"  -x" gives
// "-x".
const wchar_t* arguments_of(const wchar_t* command_line) {
    const wchar_t* at = command_line;
    if (*at == L'"') {
        at = wcschr(at + 1, L'"');
        if (!at) return L"";
        ++at;
    } else {
        while (*at && *at != L' ') ++at;
    }
    while (*at == L' ') ++at;
    return at;
}

}  // namespace zt
