// The body of each operation kind; run_operation posts the completion message whatever a
// body does.
#include <windows.h>

#include "browsers/browsers.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

// Scan the category roots of the selected drive, then compare with the last cleaned set.
void run_scan_body() {
    scan_category_roots();
    compare_with_last_clean();
}

// Verified deletion of every candidate in the current scan set.
void run_clean_body() {
    delete_verified(&g_operation.scan_set);
}

// Windows' own component cleanup, elevated, waited for to its end.
void run_old_updates_body() {
    run_update_cleanup();
}

// Scan and delete the program's own private temporary files.
void run_deletion_test_body() {
    run_deletion_test();
}

// Ask the listed browsers to close (force 0), or end the ones still running (force 1).
void run_browser_closure_body(int force) {
    close_browsers(g_operation.browser_list, force, is_stop_requested);
}
