// The work of each operation kind, called on the operation worker thread.
#pragma once

void run_scan_body();
void run_clean_body();
void run_old_updates_body();
void run_deletion_test_body();
void run_browser_closure_body(int force);

void scan_category_roots();
void compare_with_last_clean();
[[nodiscard]] uint64_t path_hash(const wchar_t* directory, const wchar_t* name);
[[nodiscard]] uint64_t comparison_capacity(uint64_t file_count);
void run_deletion_test();
[[nodiscard]] int write_test_fixture(const wchar_t* path, int* created);
void run_update_cleanup();
