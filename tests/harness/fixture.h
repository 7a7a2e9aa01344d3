// Fixtures for file-system tests: fresh folders under C:\ztest in the test prefix, files with
// chosen sizes, attributes and times, open-handle counts, and second processes.
#pragma once
#include <windows.h>
#include <cstdint>

namespace zt {

constexpr size_t FIXTURE_PATH_CHARS = 1024;

// The temporary folder (GetTempPathW) without its closing '\'; `out` holds FIXTURE_PATH_CHARS.
[[nodiscard]] bool temp_folder(wchar_t* out);
// A new, empty C:\ztest\<label>-<process id>-<n>; `out` holds FIXTURE_PATH_CHARS.
[[nodiscard]] bool make_fresh_dir(wchar_t* out, const wchar_t* label);
// out = directory + '\' + name; `out` holds FIXTURE_PATH_CHARS.
[[nodiscard]] bool join(wchar_t* out, const wchar_t* directory, const wchar_t* name);

// These take DOS paths and add the long-path prefix, so names ending in a dot or a space work.
[[nodiscard]] bool make_dir(const wchar_t* path);
[[nodiscard]] bool make_file(const wchar_t* path, uint64_t size, DWORD attributes = 0);
// Makes the entries below `root`, which must exist: one ending in '\' is a directory (one already
// there is kept), any other a new file of `file_size` bytes. Parents come before their children.
[[nodiscard]] bool make_tree(const wchar_t* root, const wchar_t* const* entries, size_t count, uint64_t file_size);
[[nodiscard]] bool set_attributes(const wchar_t* path, DWORD attributes);
// Either time may be null to leave it alone.
[[nodiscard]] bool set_times(const wchar_t* path, const FILETIME* creation, const FILETIME* last_write);
[[nodiscard]] FILETIME time_ago(uint64_t seconds);

// Handles open in this process (Wine's GetProcessHandleCount always answers 0).
[[nodiscard]] int count_open_handles();
// Handles another process holds, from the system handle table; -1 when it cannot be read.
[[nodiscard]] int count_process_handles(DWORD process_id);

// A file beside the test executable (helpers are built there); `out` holds FIXTURE_PATH_CHARS.
[[nodiscard]] bool beside_test(wchar_t* out, const wchar_t* file_name);
// Runs tests/helpers/<name>.exe with `arguments` and waits; its exit code, or ~0u if it did not run.
[[nodiscard]] DWORD run_helper(const wchar_t* name, const wchar_t* arguments);

// A file or directory held open by a second process (hold_open.exe) until released.
struct HeldObject {
    HANDLE process;
    HANDLE release;
};
// GENERIC_READ with the given share mode; 0 with the helper's error code in *error_out.
[[nodiscard]] bool hold_open(HeldObject* held, const wchar_t* path, DWORD share, DWORD* error_out);
void release(HeldObject* held);

[[nodiscard]] bool is_wine();

// A file's size in bytes; -1 when it cannot be read.
[[nodiscard]] long long file_size(const wchar_t* path);
// How many names a FindFirstFileW pattern ("C:\\dir\\prefix*") matches.
[[nodiscard]] int count_matching(const wchar_t* pattern);
// A small file's bytes, NUL-terminated in `capacity`. It shares writing, so a poll never makes
// a program that appends to the file lose a line.
[[nodiscard]] bool read_text_file(const wchar_t* path, char* out, DWORD capacity);

// A whole file in memory, freed with the object.
struct FileBytes {
    BYTE* bytes = nullptr;
    DWORD size = 0;
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();
};
// The whole of a file below 4 GB; false when it cannot be opened or read in full.
[[nodiscard]] bool read_whole_file(const wchar_t* path, FileBytes* out);

// The command line after the program's own name, quoted or not, without leading spaces.
[[nodiscard]] const wchar_t* arguments_of(const wchar_t* command_line);

}  // namespace zt
