// The body of each operation kind. Each stays empty until the code it drives is written;
// run_operation posts the completion message whatever a body does.
#include <windows.h>

#include "worker/worker.h"
#include "worker/worker_internal.h"

// Scan the category roots of the selected drive, then compare with the last cleaned set.
void run_scan_body() {
}

// Verified deletion of every candidate in the current scan set.
void run_clean_body() {
}

// Windows' own component cleanup, elevated, waited for to its end.
void run_old_updates_body() {
}

// Scan and delete the program's own private temporary files.
void run_deletion_test_body() {
}

// Ask the listed browsers to close (force 0), or end the ones still running (force 1).
void run_browser_closure_body(int force) {
}
