// Operation worker: what the main window calls.
#pragma once
#include <windows.h>
#include <cstdint>
#include "engine/engine.h"
#include "fs/fs.h"

enum OperationKind : int32_t {
    OP_SCAN = 0,
    OP_CLEAN = 1,
    OP_OLD_UPDATES = 2,
    OP_DELETION_TEST = 3,
    OP_CLOSE_BROWSERS = 4,
    OP_END_BROWSERS = 5,
};

struct BrowserProcessList;

struct DeletionTestResult {
    int32_t started;
    int32_t passed;
    int32_t stage;
    uint32_t error;
    uint64_t planned_files;
    uint64_t planned_bytes;
    uint64_t deleted_files;
    uint64_t deleted_bytes;
    wchar_t path[PATH_BUFFER_CHARS];
};

enum UpdateCleanupStatus : uint32_t {
    UPDATE_FINISHED = 0,
    UPDATE_RESTART_REQUESTED = 1,
    UPDATE_PROMPT_CANCELLED = 2,
    UPDATE_NOT_STARTED = 3,
    UPDATE_FAILED = 4,
};


// Shared by the main window and the operation worker without locks: the window writes the
// inputs before it starts a thread and reads results only after WM_OPERATION_DONE.
struct OperationState {
    int32_t busy;
    OperationKind kind;
    volatile int32_t stop_requested;
    uint32_t category_mask;
    wchar_t drive_letter;
    ScanSet scan_set;
    ScanSet last_cleaned_set;
    uint32_t last_cleaned_mask;
    UpdateCleanupStatus update_status;
    uint32_t update_error;
    DeletionTestResult test_result;
    BrowserProcessList* browser_list;
    HWND main_window;
    // Records of sets the window let go of, freed by the next worker before its own work:
    // a quarter of a million records take the window's thread too long to free.
    CandidateDirectory* retired_directories;
};

extern OperationState g_operation;

// Thread procedure; the parameter carries the OperationKind.
DWORD WINAPI run_operation(void* parameter);
void post_operation_done(HWND window, OperationKind kind);
// Moves the set's records to `retired_directories`; the set keeps its counters.
void retire_scan_records(ScanSet* set);

// One clean at a time per user, shared by the window and the command line.
enum CleanLockResult : int32_t {
    CLEAN_LOCK_TAKEN = 0,
    CLEAN_LOCK_BUSY = 1,     // another clean runs
    CLEAN_LOCK_FAILED = 2,   // the lock could not be made or read
};
[[nodiscard]] CleanLockResult take_clean_lock();
// Where the lock file lies (PATH_BUFFER_CHARS), its folder made when missing; 0 when unknown.
[[nodiscard]] int clean_lock_path(wchar_t* path);
void release_clean_lock();
