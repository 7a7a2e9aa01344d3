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

// Shared by the main window and the operation worker without locks: the window writes the
// inputs before it starts a thread and reads results only after WM_OPERATION_DONE.
struct OperationState {
    int32_t busy;
    OperationKind kind;
    volatile int32_t stop_requested;
    uint32_t category_mask;
    wchar_t drive_letter;
    uint32_t last_cleaned_mask;
    uint32_t update_error;
    BrowserProcessList* browser_list;
    HWND main_window;
};

extern OperationState g_operation;

// Thread procedure; the parameter carries the OperationKind.
DWORD WINAPI run_operation(void* parameter);
void post_operation_done(HWND window, OperationKind kind);
