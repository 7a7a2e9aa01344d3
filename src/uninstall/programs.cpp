// Installed programs as the Windows uninstall registry lists them, in both hives and both views.
#include <windows.h>
#include <winternl.h>
#include <cwchar>

#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

UninstallState g_uninstall;

const UninstallPlace UNINSTALL_PLACES[UNINSTALL_PLACE_COUNT] = {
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
// a scratch block of that size, and only a terminated text that fits is copied out. `scratch`
// holds 2 * capacity characters; what it held before does not matter, only the returned data
// is looked at.
int read_string_value(HKEY key, const wchar_t* name, wchar_t* buffer, DWORD capacity, wchar_t* scratch) {
    buffer[0] = 0;
    if (capacity == 0) return 0;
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
    return fits && length > 0;
}

int read_string_value(HKEY key, const wchar_t* name, wchar_t* buffer, DWORD capacity) {
    buffer[0] = 0;
    if (capacity == 0) return 0;
    wchar_t* scratch = alloc_zeroed<wchar_t>(2 * static_cast<size_t>(capacity));
    if (!scratch) return 0;
    const int read = read_string_value(key, name, buffer, capacity, scratch);
    free_block(scratch);
    return read;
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

int registration_recheck_armed() {
    return g_uninstall.recheck_armed;
}

// The same hive and the same registration seen through the other view is one program.
int same_program(const ProgramEntry& listed, const ProgramEntry& entry) {
    return listed.hive == entry.hive && _wcsicmp(listed.key_name, entry.key_name) == 0 &&
           _wcsicmp(listed.display_name, entry.display_name) == 0 &&
           _wcsicmp(listed.install_location, entry.install_location) == 0 &&
           _wcsicmp(listed.display_icon, entry.display_icon) == 0;
}

// The scratch block is sized for the longest value read into an entry or the command.
static_assert(sizeof(ProgramEntry::display_name) <= sizeof(ProgramScratch::command) &&
              sizeof(ProgramEntry::install_location) <= sizeof(ProgramScratch::command) &&
              sizeof(ProgramEntry::publisher) <= sizeof(ProgramScratch::command) &&
              sizeof(ProgramEntry::display_icon) <= sizeof(ProgramScratch::command) &&
              sizeof(ProgramScratch::value) == 2 * sizeof(ProgramScratch::command));

// Fills `entry` from its key and `scratch->command` with its uninstall command; 0 for a hidden
// component, an entry without a name or an uninstall command, and this program itself.
int read_program(HKEY key, ProgramEntry* entry, ProgramScratch* scratch) {
    if (read_dword_value(key, L"SystemComponent") != 0) return 0;
    wchar_t* value = scratch->value;
    const int listed =
        read_string_value(key, L"DisplayName", entry->display_name, ARRAYSIZE(entry->display_name), value) &&
        read_string_value(key, L"UninstallString", scratch->command, UNINSTALL_COMMAND_CHARS, value) &&
        _wcsicmp(entry->display_name, OWN_DISPLAY_NAME) != 0;
    if (!listed) return 0;
    (void)read_string_value(key, L"InstallLocation", entry->install_location, ARRAYSIZE(entry->install_location), value);
    (void)read_string_value(key, L"Publisher", entry->publisher, ARRAYSIZE(entry->publisher), value);
    (void)read_string_value(key, L"DisplayIcon", entry->display_icon, ARRAYSIZE(entry->display_icon), value);
    (void)read_string_value(key, L"DisplayVersion", entry->display_version, ARRAYSIZE(entry->display_version), value);
    (void)read_string_value(key, L"InstallDate", entry->install_date, ARRAYSIZE(entry->install_date), value);
    entry->estimated_kb = read_dword_value(key, L"EstimatedSize");
    return 1;
}

// Listed entries by a hash of their hive and key name, folded as _wcsicmp folds it, so that
// the duplicate test looks at the few entries that can match instead of every one before.
static_assert((PROGRAM_INDEX_SLOTS & (PROGRAM_INDEX_SLOTS - 1)) == 0 && PROGRAM_INDEX_SLOTS > PROGRAM_TABLE_ENTRIES);

static uint32_t program_slot(const ProgramEntry& entry) {
    uint32_t hash = entry.hive == HKEY_LOCAL_MACHINE ? 0x9e3779b9u : 2166136261u;
    for (const wchar_t* at = entry.key_name; *at; ++at) hash = (hash ^ towlower(*at)) * 16777619u;
    return hash & (PROGRAM_INDEX_SLOTS - 1);
}

// 1 when table[position] joins the index, 0 when the same program is listed already.
static int index_program(uint16_t* slots, const ProgramEntry* table, uint32_t position) {
    uint32_t slot = program_slot(table[position]);
    while (slots[slot]) {
        if (same_program(table[slots[slot] - 1], table[position])) return 0;
        slot = (slot + 1) & (PROGRAM_INDEX_SLOTS - 1);
    }
    slots[slot] = static_cast<uint16_t>(position + 1);
    return 1;
}

// 0 when `take` asked to stop.
static int collect_place(HKEY uninstall, const UninstallPlace& place, ProgramEntry* table, uint32_t* count,
                         ProgramScratch* scratch, ProgramVisitor take, void* data) {
    for (DWORD index = 0; *count < PROGRAM_TABLE_ENTRIES; ++index) {
        ProgramEntry& entry = table[*count];
        ZeroMemory(&entry, sizeof(entry));
        DWORD name_length = KEY_NAME_CHARS;
        const LONG status = RegEnumKeyExW(uninstall, index, entry.key_name, &name_length, nullptr, nullptr,
                                          nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return 1;
        entry.hive = place.hive;
        entry.view = place.view;
        HKEY key = nullptr;
        if (RegOpenKeyExW(uninstall, entry.key_name, 0, KEY_READ | place.view, &key) != ERROR_SUCCESS) continue;
        const int listed = read_program(key, &entry, scratch);
        RegCloseKey(key);
        if (!listed || !index_program(scratch->index, table, *count)) continue;
        *count += 1;
        if (take && !take(data, entry, scratch->command)) return 0;
    }
    return 1;
}

// The kernel's name of an open key, or an empty text when it cannot be told.
static void key_object_name(HKEY key, PlaceName* name) {
    name->length = 0;
    ULONG returned = 0;
    const NTSTATUS status = NtQueryObject(key, ObjectNameInformation, name->info, sizeof(name->info), &returned);
    if (status < 0) return;
    const UNICODE_STRING& text = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(name->info)->Name;
    if (!text.Buffer || text.Length == 0) return;
    name->text = text.Buffer;
    name->length = text.Length / sizeof(wchar_t);
}

static int read_before(const PlaceName* names, size_t place) {
    const PlaceName& name = names[place];
    if (name.length == 0) return 0;
    for (size_t before = 0; before < place; ++before) {
        const PlaceName& earlier = names[before];
        if (earlier.length == name.length && wmemcmp(earlier.text, name.text, name.length) == 0) return 1;
    }
    return 0;
}

// One pass over the four places: each key is opened once and its values read into one scratch
// block taken for the whole pass. Both views of a place can be the very same key (HKCU\Software
// is shared by them): read again, it would only give the programs of the first reading, which
// the duplicate test would then turn away one by one.
uint32_t collect_programs(ProgramEntry* table, ProgramVisitor take, void* data) {
    ProgramScratch* scratch = alloc_zeroed<ProgramScratch>(1);
    if (!scratch) return 0;
    uint32_t count = 0;
    for (size_t place = 0; place < UNINSTALL_PLACE_COUNT; ++place) {
        if (count >= PROGRAM_TABLE_ENTRIES) break;
        const UninstallPlace& where = UNINSTALL_PLACES[place];
        HKEY uninstall = nullptr;
        if (RegOpenKeyExW(where.hive, UNINSTALL_KEY_PATH, 0, KEY_READ | where.view, &uninstall) != ERROR_SUCCESS)
            continue;
        key_object_name(uninstall, &scratch->places[place]);
        const int go_on = read_before(scratch->places, place) ||
                          collect_place(uninstall, where, table, &count, scratch, take, data);
        RegCloseKey(uninstall);
        if (!go_on) break;
    }
    free_block(scratch);
    return count;
}

int open_program_table() {
    ZeroMemory(&g_uninstall, sizeof(g_uninstall));
    g_uninstall.programs = alloc_zeroed<ProgramEntry>(PROGRAM_TABLE_ENTRIES);
    return g_uninstall.programs != nullptr;
}

// A leftover worker still running owns the results and reads the target, so both stay.
void close_uninstall_flow(int leftover_worker_running) {
    close_program_list();
    free_block(g_uninstall.programs);
    g_uninstall.programs = nullptr;
    g_uninstall.program_count = 0;
    if (leftover_worker_running) return;
    clear_leftovers();
    ZeroMemory(&g_uninstall, sizeof(g_uninstall));
}
