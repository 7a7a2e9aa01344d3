// The work of each operation kind, called on the operation worker thread.
#pragma once

void run_scan_body();
void run_clean_body();
void run_old_updates_body();
void run_deletion_test_body();
void run_browser_closure_body(int force);
