// The uninstaller: installed programs, the registered uninstaller, leftover tracing and removal.
// This is where the tools page and the uninstaller meet: the page calls the actions below, and
// the uninstaller reaches the page only through the few page functions at the end.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <cstddef>
#include <cstdint>
#include "fs/fs.h"

#include "fs/text.h"

struct OwnedTree;

// The tools page's current job; nonzero means busy. The uninstaller runs kinds 6 to 8.
enum ToolJobKind : int32_t {
    TOOL_JOB_NONE = 0,
    TOOL_JOB_INSPECT = 1,
    TOOL_JOB_DOWNLOAD = 2,
    TOOL_JOB_AUDIO_CHECK = 3,
    TOOL_JOB_AUDIO_CONVERT = 4,
    TOOL_JOB_SETUP = 5,
    TOOL_JOB_UNINSTALLER = 6,
    TOOL_JOB_TRACE_LEFTOVERS = 7,
    TOOL_JOB_REMOVE_LEFTOVERS = 8,
};

constexpr uint32_t PROGRAM_TABLE_ENTRIES = 2048;
constexpr uint32_t MAX_LEFTOVER_ROOTS = 20;

// One program as its uninstall key registers it.
struct ProgramEntry {
    HKEY hive;
    uint32_t view;
    wchar_t key_name[300];
    wchar_t display_name[420];
    wchar_t install_location[PATH_BUFFER_CHARS];
    wchar_t publisher[256];
    wchar_t display_icon[PATH_BUFFER_CHARS];
    wchar_t display_version[64];
    wchar_t install_date[16];   // as registered, "YYYYMMDD" when the installer follows the rule
    uint32_t estimated_kb;      // EstimatedSize, 0 when absent
};

// How surely a root is the program's: a strong root is ticked for removal at first, a weak one
// only when the user ticks it.
enum RootStrength : uint32_t { ROOT_STRONG = 0, ROOT_WEAK = 1 };

struct LeftoverRoot {
    wchar_t path[PATH_BUFFER_CHARS];
    const wchar_t* evidence;
    OwnedTree* tree;
    uint32_t excluded;
    RootStrength strength;
    const TextPair* exclusion_reason;   // why the root is excluded; nullptr when it is not
    uint32_t ticked;                    // chosen for removal in the preview's rows
    uint32_t folders;                   // this root's own totals, from its scan
    uint64_t files;
    uint64_t bytes;
};

// What the ticked roots hold together.
struct LeftoverTotals {
    uint32_t roots;
    uint32_t folders;
    uint64_t files;
    uint64_t bytes;
};

struct LeftoverResults {
    LeftoverRoot roots[MAX_LEFTOVER_ROOTS];
    uint32_t root_count;
    uint32_t excluded_count;
    OwnedTree* first_tree;
    uint64_t files;
    uint64_t bytes;
    uint32_t folders;
    uint32_t skipped;
};

// The uninstall page's part of the tools page state, alive while that page is.
struct UninstallState {
    ProgramEntry* programs;
    uint32_t program_count;
    ProgramEntry target;
    LeftoverResults leftovers;
    int32_t target_unregistered;
    int32_t recheck_armed;
    uint32_t recheck_ticks;
    HWND job_page;
    wchar_t job_drive;
};

extern UninstallState g_uninstall;

// ---- What the tools page calls -------------------------------------------------------------
[[nodiscard]] int open_program_table();
void close_uninstall_flow(int leftover_worker_running);
void fill_program_list();
void show_program_list();
void take_program_reading();
[[nodiscard]] LRESULT program_list_notify(const NMHDR* header);
void filter_program_list();
[[nodiscard]] int programs_read();
void forget_traced_program();
void select_program();
void launch_uninstaller();
void finish_uninstaller();
void stop_waiting_for_uninstaller();
void recheck_registration();
void start_leftover_job(int kind);
void confirm_leftover_removal();
void show_leftover_outcome(int kind);
void clear_leftovers();
[[nodiscard]] int leftovers_removable();
// What the page shows and enables from the uninstaller's state.
[[nodiscard]] const ProgramEntry* chosen_program();
[[nodiscard]] const ProgramEntry* chosen_installed_program();
void select_listed_program(const ProgramEntry& kept);
[[nodiscard]] int has_uninstall_target();
[[nodiscard]] int leftover_removal_allowed();
[[nodiscard]] int has_leftover_preview();
[[nodiscard]] int registration_recheck_armed();
// The preview's rows (the list view of the page, made by the page).
void prepare_leftover_rows(HWND rows);
void fill_leftover_rows();
[[nodiscard]] LRESULT leftover_rows_notify(NMHDR* header);
[[nodiscard]] int leftover_row_name(HWND rows, int item, wchar_t* out, size_t capacity);
[[nodiscard]] int leftover_row_state(HWND rows, int item, int* ticked, int* choosable);
[[nodiscard]] LeftoverTotals ticked_leftover_totals();
// The recovery folder's sets (the page's combo box), Restore and Empty recovery.
void open_recovery();
void fill_recovery_sets();
void restore_chosen_set();
void confirm_empty_recovery();
[[nodiscard]] int has_recovery_sets();
// How many recovery sets there are and how much their files take, as their records say.
void count_recovery_sets(uint32_t* sets, uint64_t* bytes);
[[nodiscard]] int recovery_set_chosen();

// ---- Without a page --------------------------------------------------------------------------
// Every program the page would list, in registry order, with its uninstall command as
// registered; the visitor returns 0 to stop. The number visited.
using ProgramVisitor = int (*)(void* data, const ProgramEntry& entry, const wchar_t* uninstall_command);
uint32_t visit_installed_programs(ProgramVisitor visit, void* data);

// ---- The page's side, defined by the tools page --------------------------------------------
[[nodiscard]] HWND tools_page_window();
[[nodiscard]] HWND tools_program_list();
[[nodiscard]] HWND tools_program_search();
[[nodiscard]] HWND tools_leftover_rows();
[[nodiscard]] HWND tools_recovery_sets();
[[nodiscard]] int tools_dpi();
[[nodiscard]] int tools_page_busy();
[[nodiscard]] wchar_t tools_drive_letter();
[[nodiscard]] const wchar_t* tools_text(const TextPair& pair);
[[nodiscard]] int tools_language();
void set_tools_job(int kind, HANDLE process);
void set_tools_status(const wchar_t* text);
void set_target_field(const wchar_t* text);
void append_log_line(const wchar_t* text);
void clear_tools_log();
[[nodiscard]] int tools_log_length();
void update_tools_enable_states();
