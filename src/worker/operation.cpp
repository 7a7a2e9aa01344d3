// The operation worker thread: runs one operation and posts its end to the window.
#include <windows.h>

#include "messages.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

OperationState g_operation = {};

// Every kind ends with exactly one completion message, whatever its body did: the window
// stays busy until it arrives.
DWORD WINAPI run_operation(void* parameter) {
    const OperationKind kind = static_cast<OperationKind>(reinterpret_cast<uintptr_t>(parameter));
    HWND window = g_operation.main_window;
    set_stop_flag(&g_operation.stop_requested);
    free_candidate_directories(g_operation.retired_directories);
    g_operation.retired_directories = nullptr;

    if (kind == OP_CLEAN) {
        run_clean_body();
    } else if (kind == OP_CLOSE_BROWSERS || kind == OP_END_BROWSERS) {
        run_browser_closure_body(kind == OP_END_BROWSERS);
    } else if (kind == OP_DELETION_TEST) {
        run_deletion_test_body();
    } else if (kind == OP_OLD_UPDATES) {
        run_old_updates_body();
    } else if (kind == OP_SCAN) {
        run_scan_body();
    }

    post_operation_done(window, kind);
    return 0;
}

void retire_scan_records(ScanSet* set) {
    if (!set->first_directory) return;
    set->last_directory->next = g_operation.retired_directories;
    g_operation.retired_directories = set->first_directory;
    set->first_directory = nullptr;
    set->last_directory = nullptr;
}

// A full queue refuses the post; the window reads results only after this message, so keep
// trying until it is taken or the window is gone.
void post_operation_done(HWND window, OperationKind kind) {
    while (!PostMessageW(window, WM_OPERATION_DONE, static_cast<WPARAM>(kind), 0)) {
        if (!IsWindow(window)) return;
        Sleep(10);
    }
}
