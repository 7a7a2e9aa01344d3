// Hostile uninstall registrations, written as real keys under HKCU in the test prefix: key names
// at and over the 300-character buffer, values of the wrong type, strings without a terminator
// or over their buffers, quotes and commas in DisplayIcon, and 5,000 entries at once. The list
// must load, keep to its buffers and the 2,048-entry table, and read only terminated text.
// Every key made here is deleted again, also those a crashed earlier run left behind.
#include "zt.h"
#include "fuzz_support.h"
#include "window_fixture.h"

#include <cwchar>
#include <initializer_list>

#include "tools/tools.h"
#include "tools/tools_internal.h"
#include "uninstall/uninstall_internal.h"

namespace {

// Every key these tests create starts with this text, so delete_hostile_keys can find this run's
// keys and those left by an interrupted run by comparing name prefixes alone.
constexpr wchar_t PREFIX[] = L"ZtHostile";
// Room for the longest stored form in the first test, which is 3 x 16 = 48 units plus a
// terminator, with ample space to spare.
constexpr size_t RAW_UNITS = 9000;

// One value as it is stored: any type, any bytes.
struct RawValue {
    const wchar_t* name;
    DWORD type;
    const void* data;
    DWORD bytes;
};

RawValue sz(const wchar_t* name, const wchar_t* text) {
    // The byte count includes the terminator: the value "1" is stored as (1 + 1) x 2 = 4 bytes.
    return {name, REG_SZ, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))};
}
// The text without its terminator, as some installers store it.
RawValue unterminated(const wchar_t* name, const wchar_t* text, DWORD type = REG_SZ) {
    // Only the text units are counted: "Zt Binary Name" is 14 units, so 28 bytes are stored and no
    // zero follows them in the registry.
    return {name, type, text, static_cast<DWORD>(wcslen(text) * sizeof(wchar_t))};
}
RawValue typed(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    return {name, type, data, bytes};
}

// Creates the key, or opens it if it exists, under UNINSTALL_KEY_PATH in HKCU's 64-bit view. Every
// value is attempted even after one fails, and the result is true only if all of them were
// written. status_out reports only the create step.
bool write_key(const wchar_t* key_name, std::initializer_list<RawValue> values, LONG* status_out = nullptr) {
    wchar_t path[1024];
    _snwprintf(path, ARRAYSIZE(path), L"%ls\\%ls", UNINSTALL_KEY_PATH, key_name);
    // _snwprintf leaves no terminator when the text fills the buffer, so the last unit is forced
    // to zero.
    path[ARRAYSIZE(path) - 1] = 0;
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                        nullptr, &key, nullptr);
    if (status_out) *status_out = status;
    if (status != ERROR_SUCCESS) return false;
    bool ok = true;
    for (const RawValue& v : values)
        ok &= RegSetValueExW(key, v.name, 0, v.type, static_cast<const BYTE*>(v.data), v.bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Deletes every uninstall key whose name starts with PREFIX; returns how many went.
int delete_hostile_keys() {
    HKEY uninstall = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH, 0, KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, &uninstall) !=
        ERROR_SUCCESS)
        return 0;
    int deleted = 0;
    // The index advances only when no key was removed at it, because deletion shifts the later
    // keys down by one.
    for (DWORD index = 0;;) {
        wchar_t name[1024];
        DWORD length = ARRAYSIZE(name);
        const LONG status = RegEnumKeyExW(uninstall, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        // Any other failure, such as a name longer than the 1024-unit buffer, passes over that
        // index rather than ending the walk.
        if (status != ERROR_SUCCESS) {
            ++index;
            continue;
        }
        // Compares only the first wcslen(PREFIX) units. RegDeleteTreeW also removes the key's
        // subkeys and values.
        if (wcsncmp(name, PREFIX, wcslen(PREFIX)) == 0 && RegDeleteTreeW(uninstall, name) == ERROR_SUCCESS) {
            ++deleted;
            continue;  // the next key moved to this index
        }
        ++index;
    }
    RegCloseKey(uninstall);
    return deleted;
}

struct UninstallPage {
    UninstallPage() {
        ok = open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_UNINSTALL, UI_ENGLISH, 96, L'C') != 0;
    }
    ~UninstallPage() { (void)open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_NONE, UI_ENGLISH, 96, L'C'); }
    bool ok;
};

// Every text field of every listed entry ends inside its buffer.
bool all_fields_terminated() {
    // Only the first program_count slots hold entries; slots past the count are not inspected.
    for (uint32_t i = 0; i < g_uninstall.program_count; ++i) {
        const ProgramEntry& e = g_uninstall.programs[i];
        if (!fuzz::terminated_within(e.key_name, ARRAYSIZE(e.key_name)) ||
            !fuzz::terminated_within(e.display_name, ARRAYSIZE(e.display_name)) ||
            !fuzz::terminated_within(e.install_location, ARRAYSIZE(e.install_location)) ||
            !fuzz::terminated_within(e.publisher, ARRAYSIZE(e.publisher)) ||
            !fuzz::terminated_within(e.display_icon, ARRAYSIZE(e.display_icon)))
            return false;
    }
    return true;
}

// Linear search by exact key name; it returns the first match or null.
const ProgramEntry* listed_by_key(const wchar_t* key_name) {
    for (uint32_t i = 0; i < g_uninstall.program_count; ++i)
        if (wcscmp(g_uninstall.programs[i].key_name, key_name) == 0) return &g_uninstall.programs[i];
    return nullptr;
}

// Writes exactly count units, head first, then letters picked by position. For example,
// repeated(out, 5, L"Zt") gives "Ztcde", since i = 2, 3, 4 map to 'c', 'd', 'e'. A head longer
// than count is cut, and out needs count + 1 units for the terminator.
wchar_t* repeated(wchar_t* out, size_t count, const wchar_t* head) {
    const size_t h = wcslen(head);
    for (size_t i = 0; i < count; ++i) out[i] = i < h ? head[i] : static_cast<wchar_t>(L'a' + i % 26);
    out[count] = 0;
    return out;
}

}  // namespace

// The one reading of a registry text: what it stored, terminated, or nothing when it does not
// fit; never what the buffer held before.
ZT_TEST(string_values_are_read_terminated_and_only_when_they_fit) {
    fuzz::install_fault_report();
    (void)delete_hostile_keys();
    // Capacity in units including the terminator, so at most 15 text units can fit. Fifteen units
    // plus the zero fill 16, while 16 units would need 17, which is why rows with 16 units expect
    // ABSENT even when unterminated.
    constexpr DWORD CAPACITY = 16;
    static wchar_t text[RAW_UNITS];
    // ABSENT needs a zero result and an empty buffer, FITS needs result 1 and the exact text, and
    // EITHER accepts both outcomes.
    enum Fit { ABSENT, FITS, EITHER };  // EITHER: a stray half unit may or may not count
    struct Case {
        DWORD type;
        size_t units;       // stored text units
        bool terminated;    // a terminator stored after them
        DWORD extra_bytes;  // an odd trailing byte
        Fit fit;
    };
    // Non-text types (REG_MULTI_SZ, REG_BINARY, REG_DWORD, REG_QWORD, REG_NONE) must read as
    // absent even when short. REG_DWORD with 2 units and REG_QWORD with 4 units give exactly 4 and
    // 8 bytes.
    static constexpr Case cases[] = {
        {REG_SZ, 5, true, 0, FITS},
        {REG_SZ, 5, false, 0, FITS},
        {REG_SZ, CAPACITY - 1, true, 0, FITS},
        {REG_SZ, CAPACITY - 1, false, 0, FITS},
        {REG_SZ, CAPACITY, true, 0, ABSENT},
        {REG_SZ, CAPACITY, false, 0, ABSENT},
        {REG_SZ, CAPACITY + 1, false, 0, ABSENT},
        {REG_SZ, 5, false, 1, EITHER},
        {REG_SZ, CAPACITY - 1, false, 1, EITHER},
        {REG_SZ, 3 * CAPACITY, true, 0, ABSENT},
        {REG_EXPAND_SZ, 5, false, 0, FITS},
        {REG_EXPAND_SZ, CAPACITY - 1, true, 0, FITS},
        {REG_EXPAND_SZ, CAPACITY, false, 0, ABSENT},
        {REG_EXPAND_SZ, CAPACITY, true, 0, ABSENT},
        {REG_EXPAND_SZ, CAPACITY + 4, true, 0, ABSENT},
        {REG_EXPAND_SZ, 2 * CAPACITY - 1, true, 0, ABSENT},
        {REG_EXPAND_SZ, 3 * CAPACITY, true, 0, ABSENT},
        {REG_MULTI_SZ, 5, true, 0, ABSENT},
        {REG_BINARY, 5, false, 0, ABSENT},
        {REG_DWORD, 2, false, 0, ABSENT},
        {REG_QWORD, 4, false, 0, ABSENT},
        {REG_NONE, 5, true, 0, ABSENT},
    };
    // Rows are numbered from 1; the number goes into the key name, so each of the 22 rows gets its
    // own key.
    int row = 0;
    for (const Case& c : cases) {
        ++row;
        (void)repeated(text, c.units, L"Zt");
        wchar_t key_name[64];
        _snwprintf(key_name, ARRAYSIZE(key_name), L"%ls-read-%lu-%d", PREFIX, GetCurrentProcessId(), row);
        // For example, row 1 stores (5 + 1) x 2 = 12 bytes, and row 8 stores 5 x 2 + 1 = 11 bytes.
        // The odd byte is the low byte of the zero that repeated wrote at text[units], so it is
        // always zero.
        const DWORD bytes = static_cast<DWORD>((c.units + (c.terminated ? 1 : 0)) * sizeof(wchar_t)) + c.extra_bytes;
        ZT_REQUIRE(write_key(key_name, {typed(L"Value", c.type, text, bytes)}));
        wchar_t path[256];
        _snwprintf(path, ARRAYSIZE(path), L"%ls\\%ls", UNINSTALL_KEY_PATH, key_name);
        HKEY key = nullptr;
        // Reads through a separate read-only handle, so the result comes from the stored value and
        // not from anything kept by the writer.
        ZT_REQUIRE(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) == ERROR_SUCCESS);
        // A buffer still holding an earlier, longer value.
        wchar_t buffer[CAPACITY + fuzz::GUARD_UNITS];  // guards cover 2 x CAPACITY
        fuzz::arm_guard(buffer, CAPACITY);
        // Each row checks this result against its Fit and, when nonzero, against the stored text.
        const int got = read_string_value(key, L"Value", buffer, CAPACITY);
        // The same value through a scratch block the caller keeps from one value to the next,
        // still full of an earlier text: the same result, and nothing written past the block.
        wchar_t scratch[2 * CAPACITY + fuzz::GUARD_UNITS];
        fuzz::arm_guard(scratch, 2 * CAPACITY);
        wchar_t again[CAPACITY + fuzz::GUARD_UNITS];
        fuzz::arm_guard(again, CAPACITY);
        // This is the five-argument form with the caller's scratch block. It must return the same
        // result and text as the plain form, and leave the guards of the scratch block and of
        // again untouched.
        const int got_again = read_string_value(key, L"Value", again, CAPACITY, scratch);
        RegCloseKey(key);
        // A read that writes into the guard units past CAPACITY, or leaves no zero inside the
        // first 16 units, fails the row whatever the result.
        bool ok = fuzz::guard_intact(buffer, CAPACITY) && fuzz::terminated_within(buffer, CAPACITY);
        const bool same_again = got_again == got && fuzz::guard_intact(scratch, 2 * CAPACITY) &&
                                fuzz::guard_intact(again, CAPACITY) && fuzz::terminated_within(again, CAPACITY) &&
                                fuzz::terminated_within(buffer, CAPACITY) && wcscmp(again, buffer) == 0;
        if (!same_again) zt::print(L"    row %d: %d through the kept scratch block, %d without\n", row, got_again, got);
        ok = ok && same_again;
        // A nonzero result must be exactly 1 and equal the stored text. Only rows with fewer than
        // 16 units may reach this point, so the cap on units only keeps want within its 17 units.
        if (got) {
            wchar_t want[CAPACITY + 1];
            (void)repeated(want, c.units < CAPACITY ? c.units : CAPACITY, L"Zt");
            ok = ok && c.fit != ABSENT && got == 1 && wcscmp(buffer, want) == 0;
        } else {
            // A zero result also needs an empty buffer, so a failed read must clear what the
            // buffer held before.
            ok = ok && c.fit != FITS && buffer[0] == 0;
        }
        // Counts overwritten guard units for the failure report only; the verdict already came
        // from guard_intact.
        int overrun = 0;
        for (size_t g = 0; g < fuzz::GUARD_UNITS; ++g) overrun += buffer[CAPACITY + g] != fuzz::GUARD_UNIT;
        // ZT_CHECK yields whether the check held, so details are printed only for failing rows.
        if (!ZT_CHECK(ok)) {
            wchar_t shown[200];
            zt::print(L"    row %d: type %lu, %zu units, terminated %d, odd byte %lu: result %d, %d guard units "
                      L"overwritten, text %ls\n", row, c.type, c.units, c.terminated ? 1 : 0, c.extra_bytes, got, overrun,
                      fuzz::terminated_within(buffer, CAPACITY) ? fuzz::visible(buffer, shown, ARRAYSIZE(shown))
                                                                 : L"(unterminated)");
        }
    }
    // Reports the number of rows run, which is 22 with the table above.
    zt::print(L"  read_string_value: %d stored forms\n", row);
    // Removes the keys this test made, so a later test starts without them.
    zt::print(L"  keys deleted: %d\n", delete_hostile_keys());
}

ZT_TEST(hostile_registrations_are_listed_skipped_or_cut_as_the_list_rules_say) {
    fuzz::install_fault_report();
    (void)delete_hostile_keys();
    const DWORD pid = GetCurrentProcessId();
    // Holds the longest key name tried, 400 units, plus its terminator; it is rebuilt later
    // because each call to repeated overwrites it.
    static wchar_t key_text[600];
    const wchar_t* command = L"\"C:\\Program Files\\Zt Hostile\\uninst.exe\" /S";
    const RawValue remove = sz(L"UninstallString", command);
    const DWORD one = 1;
    const uint64_t one64 = 1;
    // sizeof counts both written zeros and the implicit one, which gives 17 units or 34 bytes.
    const wchar_t multi[] = L"Zt Multi\0Second\0";
    const unsigned char binary_one[] = {1, 0, 0, 0};

    // Key names around the 300-character name buffer: up to 299 fit, 300 and more are passed over.
    struct NameCase {
        size_t length;
        bool listed;
    };
    // Each name is exactly length units long, since repeated pads the head with letters up to that
    // count.
    static constexpr NameCase name_cases[] = {{255, true}, {256, true}, {299, true}, {300, false}, {301, false}, {400, false}};
    int names_made = 0;
    int names_refused_by_registry = 0;
    bool name_made[ARRAYSIZE(name_cases)] = {};
    for (size_t i = 0; i < ARRAYSIZE(name_cases); ++i) {
        wchar_t head[64];
        _snwprintf(head, ARRAYSIZE(head), L"%ls-%lu-name%zu-", PREFIX, pid, name_cases[i].length);
        wchar_t display[64];
        _snwprintf(display, ARRAYSIZE(display), L"Zt Long Key %zu", name_cases[i].length);
        LONG status = 0;
        // Names the registry will not create are counted as refused and skipped when the list is
        // checked, so only names that exist are judged.
        name_made[i] = write_key(repeated(key_text, name_cases[i].length, head), {sz(L"DisplayName", display), remove},
                                 &status);
        if (name_made[i]) ++names_made;
        else ++names_refused_by_registry;
    }

    // Names with quotes, commas, Arabic, a right-to-left mark, format directives and spaces.
    static constexpr const wchar_t* ODD_KEYS[] = {
        L"-odd-\"quoted\", with commas", L"-odd-برنامج تجريبي", L"-odd-\u202Eexe.live", L"-odd-%s%n%ls", L"-odd-trailing  ",
    };
    for (const wchar_t* odd : ODD_KEYS) {
        wchar_t key_name[128];
        // The key name doubles as the display name, which lets the later check confirm that the
        // odd characters survive unchanged into display_name.
        _snwprintf(key_name, ARRAYSIZE(key_name), L"%ls-%lu%ls", PREFIX, pid, odd);
        ZT_CHECK(write_key(key_name, {sz(L"DisplayName", key_name), remove}));
    }

    // One registration per row: its values, and what the list must make of it.
    struct EntryCase {
        const wchar_t* suffix;
        RawValue values[4];
        int value_count;
        bool listed;
        const wchar_t* display_name = nullptr;  // when listed; null: any terminated text
        const wchar_t* install_location = nullptr;
        const wchar_t* publisher = nullptr;
        const wchar_t* display_icon = nullptr;
    };
    // Each buffer holds its count plus the terminator that repeated appends. The rows below treat
    // 419, 4095 and 1023 units as the longest accepted name, command and location, and 1024 units
    // of icon as too long.
    wchar_t name419[420], name420[421], cmd4095[4096], cmd4096[4097], loc1023[1024], loc1024[1025], pub256[257],
        icon1024[1025];
    (void)repeated(name419, 419, L"Zt Name 419 ");
    (void)repeated(name420, 420, L"Zt Name 420 ");
    (void)repeated(cmd4095, 4095, L"C:\\Zt\\u.exe ");
    (void)repeated(cmd4096, 4096, L"C:\\Zt\\u.exe ");
    (void)repeated(loc1023, 1023, L"C:\\Zt\\");
    (void)repeated(loc1024, 1024, L"C:\\Zt\\");
    (void)repeated(pub256, 256, L"Zt Pub ");
    (void)repeated(icon1024, 1024, L"C:\\Zt\\i.exe,");
    wchar_t expanded_name[256];
    // %OS% expands only if that variable exists and is otherwise kept as written. Either way, the
    // REG_EXPAND_SZ row must match this result while the REG_SZ row keeps the literal text.
    ZT_REQUIRE(ExpandEnvironmentStringsW(L"Zt %OS% Tool", expanded_name, ARRAYSIZE(expanded_name)) > 0);
    // 26 bytes is "Zt %OS% Tool" (12 units) plus its terminator, times 2. An over-long display
    // name or uninstall command drops the whole entry, while an over-long or wrongly typed field
    // is listed as empty text. SystemComponent hides the entry only as the DWORD 1.
    const EntryCase entries[] = {
        {L"name-dword", {typed(L"DisplayName", REG_DWORD, &one, 4), remove}, 2, false},
        {L"name-multi", {typed(L"DisplayName", REG_MULTI_SZ, multi, sizeof(multi)), remove}, 2, false},
        {L"name-binary", {unterminated(L"DisplayName", L"Zt Binary Name", REG_BINARY), remove}, 2, false},
        {L"name-unterminated", {unterminated(L"DisplayName", L"Zt Unterminated"), remove}, 2, true, L"Zt Unterminated"},
        {L"name-expand", {sz(L"DisplayName", L"Zt %OS% Tool"), remove}, 2, true, L"Zt %OS% Tool"},
        {L"name-expand-typed", {typed(L"DisplayName", REG_EXPAND_SZ, L"Zt %OS% Tool", 26), remove}, 2, true, expanded_name},
        {L"name-419-unterminated", {unterminated(L"DisplayName", name419), remove}, 2, true, name419},
        {L"name-420-unterminated", {unterminated(L"DisplayName", name420), remove}, 2, false},
        {L"name-420", {sz(L"DisplayName", name420), remove}, 2, false},
        {L"command-multi", {sz(L"DisplayName", L"Zt Command Multi"), typed(L"UninstallString", REG_MULTI_SZ, multi, sizeof(multi))}, 2, false},
        {L"command-dword", {sz(L"DisplayName", L"Zt Command Dword"), typed(L"UninstallString", REG_DWORD, &one, 4)}, 2, false},
        {L"command-binary", {sz(L"DisplayName", L"Zt Command Binary"), unterminated(L"UninstallString", command, REG_BINARY)}, 2, false},
        {L"command-4095", {sz(L"DisplayName", L"Zt Command 4095"), sz(L"UninstallString", cmd4095)}, 2, true, L"Zt Command 4095"},
        {L"command-4096", {sz(L"DisplayName", L"Zt Command 4096"), sz(L"UninstallString", cmd4096)}, 2, false},
        {L"command-4096-unterminated", {sz(L"DisplayName", L"Zt Command 4096u"), unterminated(L"UninstallString", cmd4096)}, 2, false},
        {L"hidden-dword", {sz(L"DisplayName", L"Zt Hidden"), remove, typed(L"SystemComponent", REG_DWORD, &one, 4)}, 3, false},
        {L"hidden-text", {sz(L"DisplayName", L"Zt Hidden Text"), remove, sz(L"SystemComponent", L"1")}, 3, true, L"Zt Hidden Text"},
        {L"hidden-binary", {sz(L"DisplayName", L"Zt Hidden Binary"), remove, typed(L"SystemComponent", REG_BINARY, binary_one, 4)}, 3, true, L"Zt Hidden Binary"},
        {L"hidden-qword", {sz(L"DisplayName", L"Zt Hidden Qword"), remove, typed(L"SystemComponent", REG_QWORD, &one64, 8)}, 3, true, L"Zt Hidden Qword"},
        {L"long-fields", {sz(L"DisplayName", L"Zt Long Fields"), remove, sz(L"InstallLocation", loc1024), sz(L"Publisher", pub256)}, 4, true,
         L"Zt Long Fields", L"", L""},
        {L"longest-fields", {sz(L"DisplayName", L"Zt Longest Fields"), remove, sz(L"InstallLocation", loc1023), unterminated(L"DisplayIcon", icon1024)}, 4, true,
         L"Zt Longest Fields", loc1023, nullptr, L""},
        {L"wrong-fields", {sz(L"DisplayName", L"Zt Wrong Fields"), remove, unterminated(L"InstallLocation", L"C:\\Zt\\Bin", REG_BINARY),
                           typed(L"Publisher", REG_DWORD, &one, 4)}, 4, true, L"Zt Wrong Fields", L"", L""},
        // Expandable values over their buffers, the last field of the entry included.
        {L"name-expand-420", {typed(L"DisplayName", REG_EXPAND_SZ, name420, sizeof(name420)), remove}, 2, false},
        {L"command-expand-4096", {sz(L"DisplayName", L"Zt Command Expand"), typed(L"UninstallString", REG_EXPAND_SZ, cmd4096, sizeof(cmd4096))}, 2, false},
        {L"icon-expand-1024", {sz(L"DisplayName", L"Zt Icon Expand"), remove, typed(L"DisplayIcon", REG_EXPAND_SZ, icon1024, sizeof(icon1024))}, 3, true,
         L"Zt Icon Expand", nullptr, nullptr, L""},
        {L"publisher-expand-256", {sz(L"DisplayName", L"Zt Publisher Expand"), remove, typed(L"Publisher", REG_EXPAND_SZ, pub256, sizeof(pub256))}, 3, true,
         L"Zt Publisher Expand", nullptr, L"", L""},
        {L"icon-multi", {sz(L"DisplayName", L"Zt Icon Multi"), remove, typed(L"DisplayIcon", REG_MULTI_SZ, multi, sizeof(multi))}, 3, true,
         L"Zt Icon Multi", nullptr, nullptr, L""},
        {L"icon-quoted", {sz(L"DisplayName", L"Zt Icon Quoted"), remove, sz(L"DisplayIcon", L"\"C:\\Program Files\\Zt, Inc\\app.exe\",0")}, 3, true,
         L"Zt Icon Quoted", nullptr, nullptr, L"\"C:\\Program Files\\Zt, Inc\\app.exe\",0"},
        {L"icon-commas", {sz(L"DisplayName", L"Zt Icon Commas"), remove, sz(L"DisplayIcon", L"C:\\a,b\\c.exe,-101")}, 3, true,
         L"Zt Icon Commas", nullptr, nullptr, L"C:\\a,b\\c.exe,-101"},
        {L"icon-open-quote", {sz(L"DisplayName", L"Zt Icon Open"), remove, sz(L"DisplayIcon", L"\"C:\\x\\y.exe,1")}, 3, true,
         L"Zt Icon Open", nullptr, nullptr, L"\"C:\\x\\y.exe,1"},
        {L"icon-only-commas", {sz(L"DisplayName", L"Zt Icon Only Commas"), remove, unterminated(L"DisplayIcon", L",,,\"\",\"")}, 3, true,
         L"Zt Icon Only Commas", nullptr, nullptr, L",,,\"\",\""},
    };
    // initializer_list lengths are fixed where they are written, so the switch picks the call that
    // passes exactly value_count values; any count other than 2 or 3 writes all four.
    for (const EntryCase& e : entries) {
        wchar_t key_name[128];
        _snwprintf(key_name, ARRAYSIZE(key_name), L"%ls-%lu-%ls", PREFIX, pid, e.suffix);
        bool ok = false;
        switch (e.value_count) {
        case 2: ok = write_key(key_name, {e.values[0], e.values[1]}); break;
        case 3: ok = write_key(key_name, {e.values[0], e.values[1], e.values[2]}); break;
        default: ok = write_key(key_name, {e.values[0], e.values[1], e.values[2], e.values[3]}); break;
        }
        if (!ZT_CHECK(ok)) zt::print(L"    could not write %ls\n", e.suffix);
    }

    // The page is opened only after every key exists, so a single reading of the list sees all of
    // them.
    UninstallPage page;
    ZT_REQUIRE(page.ok);
    fill_program_list();
    // The test stops here unless the reading completes, since every later check reads g_uninstall.
    ZT_REQUIRE(zt::wait_programs_read());
    ZT_CHECK(all_fields_terminated());
    // Every program is a row; the programs removed since the last reading may follow them.
    ZT_CHECK(static_cast<uint32_t>(zt::program_rows()) >= g_uninstall.program_count);
    // Nothing was written past a heap block while the values were read.
    ZT_CHECK(HeapValidate(GetProcessHeap(), 0, nullptr));

    // Only names the registry accepted are checked; key_text is rebuilt for each because the loop
    // above left the last name in it.
    for (size_t i = 0; i < ARRAYSIZE(name_cases); ++i) {
        if (!name_made[i]) continue;
        wchar_t head[64];
        _snwprintf(head, ARRAYSIZE(head), L"%ls-%lu-name%zu-", PREFIX, pid, name_cases[i].length);
        const ProgramEntry* found = listed_by_key(repeated(key_text, name_cases[i].length, head));
        if (!ZT_CHECK_EQ(found != nullptr, name_cases[i].listed)) zt::print(L"    key name of %zu\n", name_cases[i].length);
        // A listed long name still opens its own key again.
        HKEY key = nullptr;
        if (found) {
            // A listed name of up to 299 units must open its key again through the stored key
            // name.
            ZT_CHECK_EQ(open_program_key(*found, &key), static_cast<LONG>(ERROR_SUCCESS));
            if (key) RegCloseKey(key);
        }
    }
    // Each odd name must be listed, and its display name must equal the name byte for byte.
    for (const wchar_t* odd : ODD_KEYS) {
        wchar_t key_name[128];
        _snwprintf(key_name, ARRAYSIZE(key_name), L"%ls-%lu%ls", PREFIX, pid, odd);
        const ProgramEntry* found = listed_by_key(key_name);
        if (!ZT_CHECK(found != nullptr && wcscmp(found->display_name, key_name) == 0)) zt::print(L"    key %ls\n", odd);
    }
    int listed = 0;
    int skipped = 0;
    // The listed and skipped tallies feed only the summary line; pass or fail comes from e.listed
    // and the field checks.
    for (const EntryCase& e : entries) {
        wchar_t key_name[128];
        _snwprintf(key_name, ARRAYSIZE(key_name), L"%ls-%lu-%ls", PREFIX, pid, e.suffix);
        const ProgramEntry* found = listed_by_key(key_name);
        (found ? listed : skipped) += 1;
        // The fields are compared only when listing matched the expectation, and null expectations
        // are passed over.
        bool ok = (found != nullptr) == e.listed;
        if (ok && found) {
            if (e.display_name) ok = ok && wcscmp(found->display_name, e.display_name) == 0;
            if (e.install_location) ok = ok && wcscmp(found->install_location, e.install_location) == 0;
            if (e.publisher) ok = ok && wcscmp(found->publisher, e.publisher) == 0;
            if (e.display_icon) ok = ok && wcscmp(found->display_icon, e.display_icon) == 0;
        }
        if (!ZT_CHECK(ok)) {
            wchar_t shown[300];
            zt::print(L"    %ls: listed %d (want %d)%ls%ls\n", e.suffix, found ? 1 : 0, e.listed ? 1 : 0,
                      found ? L", name " : L"", found ? fuzz::visible(found->display_name, shown, ARRAYSIZE(shown)) : L"");
        }
    }
    // What the leftover trace makes of the icon values: the file part, or nothing.
    struct IconCase {
        const wchar_t* value;
        const wchar_t* file;
    };
    // A quoted path yields the text inside the quotes, and an unquoted one yields everything
    // before the last comma. An unmatched quote, or a value made only of commas and quotes, must
    // yield empty text.
    static constexpr IconCase icons[] = {
        {L"\"C:\\Program Files\\Zt, Inc\\app.exe\",0", L"C:\\Program Files\\Zt, Inc\\app.exe"},
        {L"C:\\a,b\\c.exe,-101", L"C:\\a,b\\c.exe"},
        {L"\"C:\\x\\y.exe,1", L""},
        {L",,,\"\",\"", L""},
    };
    for (const IconCase& c : icons) {
        // The guard after LEFTOVER_PATH_CHARS must stay intact even for the longest input.
        wchar_t file[LEFTOVER_PATH_CHARS + fuzz::GUARD_UNITS];
        fuzz::arm_guard(file, LEFTOVER_PATH_CHARS);
        (void)icon_file_path(c.value, file);
        if (!ZT_CHECK(fuzz::guard_intact(file, LEFTOVER_PATH_CHARS) && wcscmp(file, c.file) == 0))
            zt::print(L"    DisplayIcon %ls gave %ls\n", c.value, file);
    }
    // The summary also counts names the registry refused, so a run on a registry that accepts
    // fewer long names shows why.
    zt::print(L"  hostile registrations: %d key names made (%d refused by the registry), %zu odd key names, "
              L"%d entries listed, %d skipped, %u programs in the list\n",
              names_made, names_refused_by_registry, ARRAYSIZE(ODD_KEYS), listed, skipped, g_uninstall.program_count);
    zt::print(L"  keys deleted: %d\n", delete_hostile_keys());
}

// Writes 5,000 keys and checks that reading the list stops at PROGRAM_TABLE_ENTRIES, with correct
// key names and icon lengths for this run's entries.
ZT_TEST(five_thousand_registrations_fill_the_table_to_its_limit_and_no_further) {
    fuzz::install_fault_report();
    (void)delete_hostile_keys();
    const DWORD pid = GetCurrentProcessId();
    constexpr int ENTRIES = 5000;
    // The DWORD subtraction below stays correct across a GetTickCount wraparound, because it is
    // done modulo 2^32.
    const DWORD started = GetTickCount();
    int written = 0;
    for (int i = 0; i < ENTRIES; ++i) {
        wchar_t key_name[80];
        wchar_t display[80];
        _snwprintf(key_name, ARRAYSIZE(key_name), L"%ls-%lu-bulk-%05d", PREFIX, pid, i);
        _snwprintf(display, ARRAYSIZE(display), L"Zt Bulk %05d", i);
        // Every seventh one also has a long, unterminated icon value.
        static wchar_t icon[1100];
        (void)repeated(icon, 1000 + i % 40, L"\"C:\\Zt Bulk\\app.exe\",");
        if (i % 7 == 0 ? write_key(key_name, {sz(L"DisplayName", display), sz(L"UninstallString", L"C:\\Zt\\u.exe /S"),
                                              unterminated(L"DisplayIcon", icon)})
                       : write_key(key_name, {sz(L"DisplayName", display), sz(L"UninstallString", L"C:\\Zt\\u.exe /S")}))
            ++written;
    }
    // Timing for the summary line only; no check depends on it.
    const DWORD written_ms = GetTickCount() - started;
    ZT_CHECK_EQ(written, ENTRIES);
    {
        UninstallPage page;
        ZT_REQUIRE(page.ok);
        const DWORD fill_started = GetTickCount();
        fill_program_list();
        // Allows 120,000 ms for the larger list instead of the default wait.
        ZT_REQUIRE(zt::wait_programs_read(120000));
        const DWORD fill_ms = GetTickCount() - fill_started;
        // More than enough keys exist, so the count must equal the table size exactly.
        ZT_CHECK_EQ(g_uninstall.program_count, PROGRAM_TABLE_ENTRIES);
        ZT_CHECK(static_cast<uint32_t>(zt::program_rows()) >= g_uninstall.program_count);
        ZT_CHECK(all_fields_terminated());
        int matching = 0;
        int icons = 0;
        for (uint32_t i = 0; i < g_uninstall.program_count; ++i) {
            const ProgramEntry& e = g_uninstall.programs[i];
            int number = -1;
            // Entries whose display name does not parse as a bulk name are passed over. The key
            // name comparison then counts only keys of this process.
            if (swscanf(e.display_name, L"Zt Bulk %d", &number) == 1) {
                wchar_t key_name[80];
                _snwprintf(key_name, ARRAYSIZE(key_name), L"%ls-%lu-bulk-%05d", PREFIX, pid, number);
                matching += wcscmp(key_name, e.key_name) == 0;
                // 1,023 units fit the icon buffer with the terminator added; more are left out.
                const size_t icon_units = number % 7 == 0 ? static_cast<size_t>(1000 + number % 40) : 0;
                ZT_CHECK_EQ(wcslen(e.display_icon), icon_units <= 1023 ? icon_units : 0);
                if (e.display_icon[0]) ++icons;
            }
        }
        // Programs already registered in the prefix may come first; the rest are ours, each
        // under its own key.
        ZT_CHECK(matching >= static_cast<int>(PROGRAM_TABLE_ENTRIES) - 64);
        // Prints written and listed counts with their times, for comparing runs.
        zt::print(L"  bulk registrations: %d written in %lu ms, %u listed in %lu ms (%d of ours, %d with an icon)\n",
                  written, written_ms, g_uninstall.program_count, fill_ms, matching, icons);
    }
    // Deletes all 5,000 keys, along with any earlier ones under the prefix, and reports the count.
    zt::print(L"  keys deleted: %d\n", delete_hostile_keys());
}
