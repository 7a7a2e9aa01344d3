// The installed programs as the tools page lists them, read without a page: the same places,
// the same filter (read_program), the same rule for a program registered in both views.
#include <windows.h>
#include <cwchar>

#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

uint32_t visit_installed_programs(ProgramVisitor visit, void* data) {
    ProgramEntry* table = alloc_zeroed<ProgramEntry>(PROGRAM_TABLE_ENTRIES);
    wchar_t* command = alloc_zeroed<wchar_t>(UNINSTALL_COMMAND_CHARS);
    uint32_t count = 0;
    int go_on = table && command;
    for (const UninstallPlace& place : UNINSTALL_PLACES) {
        if (!go_on || count >= PROGRAM_TABLE_ENTRIES) break;
        HKEY uninstall = nullptr;
        if (RegOpenKeyExW(place.hive, UNINSTALL_KEY_PATH, 0, KEY_READ | place.view, &uninstall) != ERROR_SUCCESS)
            continue;
        for (DWORD index = 0; go_on && count < PROGRAM_TABLE_ENTRIES; ++index) {
            ProgramEntry& entry = table[count];
            ZeroMemory(&entry, sizeof(entry));
            DWORD name_length = KEY_NAME_CHARS;
            const LONG status = RegEnumKeyExW(uninstall, index, entry.key_name, &name_length, nullptr, nullptr,
                                              nullptr, nullptr);
            if (status == ERROR_MORE_DATA) continue;
            if (status != ERROR_SUCCESS) break;
            entry.hive = place.hive;
            entry.view = place.view;
            HKEY key = nullptr;
            if (RegOpenKeyExW(uninstall, entry.key_name, 0, KEY_READ | place.view, &key) != ERROR_SUCCESS) continue;
            const int listed = read_program(key, &entry) &&
                               read_string_value(key, L"UninstallString", command, UNINSTALL_COMMAND_CHARS);
            RegCloseKey(key);
            if (!listed || listed_before(table, count, entry)) continue;
            count += 1;
            go_on = visit(data, entry, command);
        }
        RegCloseKey(uninstall);
    }
    free_block(command);
    free_block(table);
    return count;
}
