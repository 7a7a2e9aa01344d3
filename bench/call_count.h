// Counts and times the file-system and heap calls this process makes, by replacing its own
// imports of them: the engine is linked in statically, so its calls pass through the same
// import slots. Handles are remembered by what they were opened as, so that a query or a
// close is booked on a directory, a scanned file or a file opened for deletion.
#pragma once
#include <cstdint>

namespace bench {

enum CallKind : int {
    CALL_OPEN,            // CreateFileW that succeeded
    CALL_OPEN_FAILED,     // CreateFileW that failed (for example the proof of absence)
    CALL_IDENTITY,        // GetFileInformationByHandle
    CALL_FINAL_PATH,      // GetFinalPathNameByHandleW
    CALL_STANDARD_INFO,   // GetFileInformationByHandleEx, any class but the listing ones
    CALL_LIST_BATCH,      // GetFileInformationByHandleEx(FileIdBothDirectory[Restart]Info)
    CALL_DISPOSITION,     // SetFileInformationByHandle
    CALL_CLOSE,           // CloseHandle
    CALL_DRIVE_TYPE,      // GetDriveTypeW
    CALL_FIND_FIRST,      // FindFirstFileW
    CALL_FIND_NEXT,       // FindNextFileW
    CALL_FIND_CLOSE,      // FindClose
    CALL_DELETE_FILE,     // DeleteFileW
    CALL_HEAP_ALLOC,      // HeapAlloc
    CALL_HEAP_FREE,       // HeapFree
    CALL_PROCESS_LIST,    // CreateToolhelp32Snapshot
    CALL_KIND_COUNT
};

enum TargetKind : int {
    TARGET_DIRECTORY,     // opened with backup semantics
    TARGET_FILE,          // a file opened without delete access
    TARGET_DELETE,        // a file opened with delete access
    TARGET_NONE,          // no handle, or one this table did not see opened
    TARGET_KIND_COUNT
};

struct CallTally {
    uint64_t calls[CALL_KIND_COUNT][TARGET_KIND_COUNT];
    uint64_t ticks[CALL_KIND_COUNT][TARGET_KIND_COUNT];
};

// Replaces the imports; call once, before the work to be measured.
void install_call_counting();
void read_call_tally(CallTally* out);
// after − before, slot by slot.
void subtract_tally(const CallTally& after, const CallTally& before, CallTally* out);
[[nodiscard]] double tally_seconds(const CallTally& tally, int call, int target);
[[nodiscard]] double total_tally_seconds(const CallTally& tally);
[[nodiscard]] uint64_t total_calls(const CallTally& tally);
// Prints, as notes of benchmark `number`, every slot in use: calls, calls per unit, time per
// call and share of `total_seconds`, then what is left for the program's own code.
void print_tally(const wchar_t* number, const wchar_t* title, const CallTally& tally, double units,
                 const wchar_t* unit_name, double total_seconds);

// The same calls gathered by what they are for: per directory the handle chain (every level
// opened, identified, checked against its path and closed, and the drive type), the listing
// and the browser process list; per file the open with its identity and path checks, the
// extra queries, the delete mark, the proof of absence, plain deletes and allocation.
void print_groups(const wchar_t* number, const wchar_t* title, const CallTally& tally, double files,
                  double directories, double total_seconds);

}  // namespace bench
