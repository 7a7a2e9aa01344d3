// Installed programs as the Windows uninstall registry lists them, in both hives and both views.
#include <windows.h>
#include <cwchar>

#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

UninstallState g_uninstall;

const UninstallPlace UNINSTALL_PLACES[4] = {
    {HKEY_CURRENT_USER,  KEY_WOW64_64KEY},
    {HKEY_CURRENT_USER,  KEY_WOW64_32KEY},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
};

constexpr wchar_t OWN_DISPLAY_NAME[] = L"ZORVEK CLEANER";
constexpr size_t PROGRAM_KEY_PATH_CHARS = 500;

// RRF_RT_REG_SZ alone also takes a REG_EXPAND_SZ value and hands it over expanded; naming
// RRF_RT_REG_EXPAND_SZ as well without RRF_NOEXPAND is refused with ERROR_INVALID_PARAMETER.
// Wine's RegGetValueW expands into as many characters as the stated size has bytes, so an
// expanded value too long for the buffer can be written up to twice its size: the value lands in
// a scratch block of that size, and only a terminated text that fits is copied out.
int read_string_value(HKEY key, const wchar_t* name, wchar_t* buffer, DWORD capacity) {
    buffer[0] = 0;
    if (capacity == 0) return 0;
    wchar_t* scratch = alloc_zeroed<wchar_t>(2 * static_cast<size_t>(capacity));
    if (!scratch) return 0;
    DWORD bytes = capacity * static_cast<DWORD>(sizeof(wchar_t));
    const LSTATUS status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, scratch, &bytes);
    size_t length = capacity;
    if (status == ERROR_SUCCESS) {
        // The text ends at its terminator, or where the returned data ends when it has none.
        const size_t units = bytes / sizeof(wchar_t) < capacity ? bytes / sizeof(wchar_t) : capacity;
        length = 0;
        while (length < units && scratch[length] != 0) ++length;
    }
    // A text that fills the whole buffer has no room left for its terminator: it does not fit.
    const int fits = status == ERROR_SUCCESS && length < capacity;
    if (fits) {
        wmemcpy(buffer, scratch, length);
        buffer[length] = 0;
    }
    free_block(scratch);
    return fits && length > 0;
}

// 0 when the value is absent or not a 32-bit number.
DWORD read_dword_value(HKEY key, const wchar_t* name) {
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS) return 0;
    return value;
}

LONG open_program_key(const ProgramEntry& entry, HKEY* key) {
    *key = nullptr;
    wchar_t path[PROGRAM_KEY_PATH_CHARS];
    const int length = swprintf(path, ARRAYSIZE(path), L"%ls\\%ls", UNINSTALL_KEY_PATH, entry.key_name);
    if (length <= 0 || static_cast<size_t>(length) >= ARRAYSIZE(path)) return ERROR_INVALID_PARAMETER;
    return RegOpenKeyExW(entry.hive, path, 0, KEY_READ | entry.view, key);
}

// Only a key that is plainly not there counts as gone; any other failure may be a passing one.
int registration_gone() {
    HKEY key = nullptr;
    const LONG status = open_program_key(g_uninstall.target, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

int chosen_program_index() {
    HWND list = tools_program_list();
    if (!list || !g_uninstall.programs) return -1;
    const LRESULT selection = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (selection < 0) return -1;
    const LRESULT index = SendMessageW(list, CB_GETITEMDATA, selection, 0);
    if (index == CB_ERR || index < 0 || static_cast<uint64_t>(index) >= g_uninstall.program_count) return -1;
    return static_cast<int>(index);
}

const ProgramEntry* chosen_program() {
    const int index = chosen_program_index();
    return index < 0 ? nullptr : &g_uninstall.programs[index];
}

// An item's data is its program's place in the table.
const ProgramEntry* listed_program(LRESULT item_data) {
    if (!g_uninstall.programs || item_data == CB_ERR || item_data < 0 ||
        static_cast<uint64_t>(item_data) >= g_uninstall.program_count) {
        return nullptr;
    }
    return &g_uninstall.programs[item_data];
}

int registration_recheck_armed() {
    return g_uninstall.recheck_armed;
}

// The same hive and the same registration seen through the other view is one program.
int listed_before(const ProgramEntry* table, uint32_t count, const ProgramEntry& entry) {
    for (uint32_t i = 0; i < count; ++i) {
        const ProgramEntry& listed = table[i];
        if (listed.hive == entry.hive && _wcsicmp(listed.key_name, entry.key_name) == 0 &&
            _wcsicmp(listed.display_name, entry.display_name) == 0 &&
            _wcsicmp(listed.install_location, entry.install_location) == 0 &&
            _wcsicmp(listed.display_icon, entry.display_icon) == 0)
            return 1;
    }
    return 0;
}

// Fills `entry` from its key; 0 for a hidden component, an entry without a name or an
// uninstall command, and this program itself.
int read_program(HKEY key, ProgramEntry* entry) {
    if (read_dword_value(key, L"SystemComponent") != 0) return 0;
    wchar_t* command = alloc_zeroed<wchar_t>(UNINSTALL_COMMAND_CHARS);
    if (!command) return 0;
    const int listed = read_string_value(key, L"DisplayName", entry->display_name, ARRAYSIZE(entry->display_name)) &&
                       read_string_value(key, L"UninstallString", command, UNINSTALL_COMMAND_CHARS) &&
                       _wcsicmp(entry->display_name, OWN_DISPLAY_NAME) != 0;
    free_block(command);
    if (!listed) return 0;
    (void)read_string_value(key, L"InstallLocation", entry->install_location, ARRAYSIZE(entry->install_location));
    (void)read_string_value(key, L"Publisher", entry->publisher, ARRAYSIZE(entry->publisher));
    (void)read_string_value(key, L"DisplayIcon", entry->display_icon, ARRAYSIZE(entry->display_icon));
    return 1;
}

// Listed entries by a hash of their hive and key name, folded as _wcsicmp folds it, so that
// the duplicate test looks at the few entries that can match instead of every one before.
constexpr uint32_t PROGRAM_INDEX_SLOTS = 2 * PROGRAM_TABLE_ENTRIES;   // a power of two
static_assert((PROGRAM_INDEX_SLOTS & (PROGRAM_INDEX_SLOTS - 1)) == 0);

struct ProgramIndex {
    uint16_t slots[PROGRAM_INDEX_SLOTS];   // table position + 1; 0 is empty
};

static uint32_t program_slot(const ProgramEntry& entry) {
    uint32_t hash = entry.hive == HKEY_LOCAL_MACHINE ? 0x9e3779b9u : 2166136261u;
    for (const wchar_t* at = entry.key_name; *at; ++at) hash = (hash ^ towlower(*at)) * 16777619u;
    return hash & (PROGRAM_INDEX_SLOTS - 1);
}

// The first free slot of the entry's probe run, or PROGRAM_INDEX_SLOTS when it is listed.
static uint32_t free_slot_for(const ProgramIndex& index, const ProgramEntry& entry) {
    uint32_t slot = program_slot(entry);
    while (index.slots[slot]) {
        if (listed_before(g_uninstall.programs + (index.slots[slot] - 1), 1, entry)) return PROGRAM_INDEX_SLOTS;
        slot = (slot + 1) & (PROGRAM_INDEX_SLOTS - 1);
    }
    return slot;
}

static void list_program(HWND list, ProgramIndex* index, const ProgramEntry& entry) {
    const uint32_t slot = free_slot_for(*index, entry);
    if (slot == PROGRAM_INDEX_SLOTS) return;
    const LRESULT item = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.display_name));
    if (item < 0) return;
    g_uninstall.programs[g_uninstall.program_count] = entry;
    SendMessageW(list, CB_SETITEMDATA, item, g_uninstall.program_count);
    g_uninstall.program_count += 1;
    index->slots[slot] = static_cast<uint16_t>(g_uninstall.program_count);
}

static void list_place(HWND list, ProgramIndex* listed_index, HKEY uninstall, const UninstallPlace& place,
                       ProgramEntry* entry) {
    for (DWORD index = 0; g_uninstall.program_count < PROGRAM_TABLE_ENTRIES; ++index) {
        ZeroMemory(entry, sizeof(*entry));
        DWORD name_length = KEY_NAME_CHARS;
        const LONG status = RegEnumKeyExW(uninstall, index, entry->key_name, &name_length, nullptr, nullptr,
                                          nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return;
        entry->hive = place.hive;
        entry->view = place.view;
        HKEY key = nullptr;
        if (RegOpenKeyExW(uninstall, entry->key_name, 0, KEY_READ | place.view, &key) != ERROR_SUCCESS) continue;
        const int listed = read_program(key, entry);
        RegCloseKey(key);
        if (listed) list_program(list, listed_index, *entry);
    }
}

// The table keeps the registry's order; the sorted combo box finds entries by item data.
void fill_program_list() {
    HWND list = tools_program_list();
    if (list) SendMessageW(list, CB_RESETCONTENT, 0, 0);
    g_uninstall.program_count = 0;
    if (!list || !g_uninstall.programs) return;
    ProgramEntry* entry = alloc_zeroed<ProgramEntry>(1);
    ProgramIndex* index = alloc_zeroed<ProgramIndex>(1);
    if (!entry || !index) {
        free_block(index);
        free_block(entry);
        return;
    }
    for (const UninstallPlace& place : UNINSTALL_PLACES) {
        if (g_uninstall.program_count >= PROGRAM_TABLE_ENTRIES) break;
        HKEY uninstall = nullptr;
        if (RegOpenKeyExW(place.hive, UNINSTALL_KEY_PATH, 0, KEY_READ | place.view, &uninstall) != ERROR_SUCCESS)
            continue;
        list_place(list, index, uninstall, place, entry);
        RegCloseKey(uninstall);
    }
    free_block(index);
    free_block(entry);
}

int open_program_table() {
    ZeroMemory(&g_uninstall, sizeof(g_uninstall));
    g_uninstall.programs = alloc_zeroed<ProgramEntry>(PROGRAM_TABLE_ENTRIES);
    return g_uninstall.programs != nullptr;
}

// A leftover worker still running owns the results and reads the target, so both stay.
void close_uninstall_flow(int leftover_worker_running) {
    free_block(g_uninstall.programs);
    g_uninstall.programs = nullptr;
    g_uninstall.program_count = 0;
    if (leftover_worker_running) return;
    clear_leftovers();
    ZeroMemory(&g_uninstall, sizeof(g_uninstall));
}
