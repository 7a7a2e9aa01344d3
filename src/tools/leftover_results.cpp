// The leftover results the page keeps between a trace and a removal.
#include <windows.h>

#include "engine/engine.h"
#include "tools/tools_internal.h"

// Each root owns its tree; first_tree is only a view of one of them.
void clear_leftovers() {
    LeftoverResults& results = g_tools.leftovers;
    for (uint32_t i = 0; i < results.root_count && i < MAX_LEFTOVER_ROOTS; ++i) {
        if (results.roots[i].tree) free_owned_tree(results.roots[i].tree);
    }
    ZeroMemory(&results, sizeof(results));
}

// Removal needs a preview with folders in it, and a preview that skipped everything it found
// has nothing left to remove.
int leftovers_removable() {
    const LeftoverResults& results = g_tools.leftovers;
    if (!results.first_tree || results.folders == 0) return 0;
    return results.files != 0 || results.skipped == 0;
}
