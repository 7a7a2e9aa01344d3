// The installed programs as the tools page lists them, read without a page: the same places,
// the same filter and the same rule for a program registered in both views (collect_programs).
#include <windows.h>

#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

uint32_t visit_installed_programs(ProgramVisitor visit, void* data) {
    ProgramEntry* table = alloc_zeroed<ProgramEntry>(PROGRAM_TABLE_ENTRIES);
    if (!table) return 0;
    const uint32_t count = collect_programs(table, visit, data);
    free_block(table);
    return count;
}
