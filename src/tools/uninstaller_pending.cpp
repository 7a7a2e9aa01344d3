// The uninstaller's actions on the page. Until the uninstaller lands, the program list stays
// empty, its buttons do nothing, and no leftover job ever starts.
#include <windows.h>

#include "tools/tools_internal.h"

void fill_program_list() {}

void select_program() {}

void launch_uninstaller() {}

void finish_uninstaller() {}

void recheck_registration() {}

void start_leftover_job(int kind) {}

void confirm_leftover_removal() {}

void show_leftover_outcome(int kind) {}
