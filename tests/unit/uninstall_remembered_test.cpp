// The programs remembered from the last reading, on the real file in the test prefix's local
// application data and real uninstall keys: a damaged or cut file keeps what was sound before
// the damage and keeps its bytes aside; a program gone since the last reading is offered with
// what it registered, for 90 days or until it was traced; a key still there is not gone.
#include "zt.h"
#include "fixture.h"
#include "uninstall_fixture.h"

#include <cwchar>
#include <cstring>
#include <vector>

#include "fs/memory.h"
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_internal.h"

using namespace uninstall_fixture;

namespace {

using Bytes = std::vector<unsigned char>;

Path seen_path() {
    Path p{};
    (void)seen_file_path(p.value);
    return p;
}

Path beside_seen(const wchar_t* name) {
    Path p = seen_path();
    wchar_t* slash = wcsrchr(p.value, L'\\');
    if (slash) wcscpy(slash + 1, name);
    return p;
}

bool read_bytes(const wchar_t* path, Bytes* out) {
    out->clear();
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    unsigned char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) out->insert(out->end(), chunk, chunk + got);
    CloseHandle(file);
    return true;
}

bool write_bytes(const wchar_t* path, const Bytes& bytes) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                      written == bytes.size());
    CloseHandle(file);
    return ok;
}

uint64_t now_units() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Registrations as real installers write them (their own names, publishers and paths).
struct Seen {
    const wchar_t* key;
    const wchar_t* name;
    const wchar_t* publisher;
    const wchar_t* location;
    const wchar_t* icon;
};
constexpr Seen SEVEN_ZIP = {L"7-Zip", L"7-Zip 23.01 (x64)", L"Igor Pavlov", L"C:\\Program Files\\7-Zip\\",
                            L"C:\\Program Files\\7-Zip\\7zFM.exe"};
constexpr Seen NOTEPAD = {L"Notepad++", L"Notepad++ (64-bit x64)", L"Notepad++ Team", L"C:\\Program Files\\Notepad++",
                          L"C:\\Program Files\\Notepad++\\notepad++.exe"};
constexpr Seen VLC = {L"VLC media player", L"VLC media player", L"VideoLAN", L"C:\\Program Files\\VideoLAN\\VLC",
                      L"C:\\Program Files\\VideoLAN\\VLC\\vlc.exe"};

RememberedProgram remembered(const Seen& seen, uint64_t last_seen, HKEY hive = HKEY_LOCAL_MACHINE,
                             uint32_t view = KEY_WOW64_64KEY) {
    RememberedProgram r{};
    r.entry.hive = hive;
    r.entry.view = view;
    wcscpy(r.entry.key_name, seen.key);
    wcscpy(r.entry.display_name, seen.name);
    wcscpy(r.entry.publisher, seen.publisher);
    wcscpy(r.entry.install_location, seen.location);
    wcscpy(r.entry.display_icon, seen.icon);
    r.last_seen = last_seen;
    return r;
}

uint32_t fnv1a(const unsigned char* bytes, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// Where record `index` starts in a sound file (its length word).
size_t record_at(const Bytes& file, int index) {
    size_t at = 16;
    for (int i = 0; i < index; ++i) {
        const uint32_t bytes = file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (static_cast<uint32_t>(file[at + 3]) << 24);
        at += 8 + bytes;
    }
    return at;
}

// The record's check made right again after a change to its payload: a writer that knows the
// layout, not line noise.
void reseal(Bytes* file, int index) {
    const size_t at = record_at(*file, index);
    const uint32_t bytes = (*file)[at] | ((*file)[at + 1] << 8) | ((*file)[at + 2] << 16) | (static_cast<uint32_t>((*file)[at + 3]) << 24);
    const uint32_t check = fnv1a(file->data() + at + 8, bytes);
    for (int i = 0; i < 4; ++i) (*file)[at + 4 + i] = static_cast<unsigned char>(check >> (8 * i));
}

void put32(Bytes* file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*file)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

struct Damage {
    const wchar_t* what;
    void (*apply)(Bytes* file);
    uint32_t kept;
    SeenFileState state;
};

// Payload offsets: hive 0, view 4, last seen 8, text lengths 16.., texts 26.. (key name first).
constexpr Damage DAMAGES[] = {
    {L"intact", [](Bytes*) {}, 3, SEEN_READ},
    {L"cut inside the third record", [](Bytes* f) { f->resize(record_at(*f, 2) + 20); }, 2, SEEN_DAMAGED},
    {L"cut inside the header", [](Bytes* f) { f->resize(10); }, 0, SEEN_DAMAGED},
    {L"empty", [](Bytes* f) { f->clear(); }, 0, SEEN_DAMAGED},
    {L"a flipped byte in the second name", [](Bytes* f) { (*f)[record_at(*f, 1) + 8 + 30] ^= 0x20; }, 1, SEEN_DAMAGED},
    {L"a header promising more records", [](Bytes* f) { put32(f, 12, 4); }, 3, SEEN_DAMAGED},
    {L"a header promising four billion", [](Bytes* f) { put32(f, 12, 0xFFFFFFFFu); }, 0, SEEN_DAMAGED},
    {L"another program's file", [](Bytes* f) { (*f)[0] = 'M'; }, 0, SEEN_DAMAGED},
    {L"a later version", [](Bytes* f) { put32(f, 8, 2); }, 0, SEEN_DAMAGED},
    {L"bytes after the last record", [](Bytes* f) { f->push_back(0); f->push_back(0); }, 3, SEEN_DAMAGED},
    {L"a sealed view that is no view", [](Bytes* f) { put32(f, record_at(*f, 1) + 8 + 4, 0x300); reseal(f, 1); }, 1, SEEN_DAMAGED},
    {L"a sealed hive that is no hive", [](Bytes* f) { put32(f, record_at(*f, 1) + 8, 7); reseal(f, 1); }, 1, SEEN_DAMAGED},
    {L"a sealed key name with a NUL inside",
     [](Bytes* f) { (*f)[record_at(*f, 1) + 8 + 26] = 0; (*f)[record_at(*f, 1) + 8 + 27] = 0; reseal(f, 1); }, 1, SEEN_DAMAGED},
    {L"a sealed text length past its record",
     [](Bytes* f) { (*f)[record_at(*f, 1) + 8 + 18] = 0xFF; (*f)[record_at(*f, 1) + 8 + 19] = 0x01; reseal(f, 1); }, 1, SEEN_DAMAGED},
    {L"a record longer than the file", [](Bytes* f) { put32(f, record_at(*f, 2), 0x7FFFFFFF); }, 2, SEEN_DAMAGED},
};

}  // namespace

// Each damage keeps exactly the sound records before it, says so, and keeps the damaged bytes
// as they were under their own name; a sound file is read whole and left where it is.
ZT_TEST(a_damaged_or_cut_file_keeps_what_was_sound_and_its_bytes) {
    const uint64_t now = now_units();
    const RememberedProgram sound[] = {remembered(SEVEN_ZIP, now), remembered(NOTEPAD, now - 5 * FILETIME_UNITS_PER_DAY),
                                       remembered(VLC, now, HKEY_CURRENT_USER, KEY_WOW64_32KEY)};
    const Path file = seen_path();
    const Path damaged_copy = beside_seen(L"programs-seen.damaged");
    ZT_REQUIRE(save_seen_programs(sound, 3));
    Bytes written;
    ZT_REQUIRE(read_bytes(file.value, &written));
    for (const Damage& damage : DAMAGES) {
        zt::print(L"  %ls\n", damage.what);
        DeleteFileW(damaged_copy.value);
        Bytes bytes = written;
        damage.apply(&bytes);
        ZT_REQUIRE(write_bytes(file.value, bytes));
        SeenReport report{};
        uint32_t count = 0;
        RememberedProgram* loaded = load_seen_programs(&report, &count);
        ZT_CHECK_EQ(count, damage.kept);
        ZT_CHECK_EQ(report.kept, damage.kept);
        ZT_CHECK_EQ(static_cast<int>(report.state), static_cast<int>(damage.state));
        for (uint32_t i = 0; i < count && loaded; ++i) {
            const ProgramEntry& got = loaded[i].entry;
            const ProgramEntry& want = sound[i].entry;
            ZT_CHECK(got.hive == want.hive && got.view == want.view && loaded[i].last_seen == sound[i].last_seen);
            ZT_CHECK_EQ(static_cast<const wchar_t*>(got.key_name), static_cast<const wchar_t*>(want.key_name));
            ZT_CHECK_EQ(static_cast<const wchar_t*>(got.install_location), static_cast<const wchar_t*>(want.install_location));
            ZT_CHECK_EQ(static_cast<const wchar_t*>(got.display_icon), static_cast<const wchar_t*>(want.display_icon));
            ZT_CHECK_EQ(static_cast<const wchar_t*>(got.display_name), static_cast<const wchar_t*>(want.display_name));
            ZT_CHECK_EQ(static_cast<const wchar_t*>(got.publisher), static_cast<const wchar_t*>(want.publisher));
        }
        free_block(loaded);
        Bytes kept_aside;
        const bool aside = read_bytes(damaged_copy.value, &kept_aside);
        ZT_CHECK_EQ(aside, damage.state == SEEN_DAMAGED);
        if (aside) ZT_CHECK(kept_aside == bytes);
        ZT_CHECK_EQ(exists(file.value), damage.state == SEEN_READ);
    }

    // A time far ahead of the clock is not believed; a file another window holds is left alone.
    RememberedProgram ahead = remembered(SEVEN_ZIP, now + 400 * FILETIME_UNITS_PER_DAY);
    ZT_REQUIRE(save_seen_programs(&ahead, 1));
    SeenReport report{};
    uint32_t count = 0;
    RememberedProgram* loaded = load_seen_programs(&report, &count);
    ZT_REQUIRE(count == 1 && loaded);
    ZT_CHECK(loaded[0].last_seen <= now_units() && loaded[0].last_seen >= now);
    free_block(loaded);
    HANDLE held = CreateFileW(file.value, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ZT_REQUIRE(held != INVALID_HANDLE_VALUE);
    RemovedPrograms removed{};
    remember_reading(nullptr, 0, now, &removed, &report);
    CloseHandle(held);
    ZT_CHECK_EQ(static_cast<int>(report.state), static_cast<int>(SEEN_BUSY));
    ZT_CHECK(removed.entries == nullptr && removed.count == 0);
    Bytes after;
    ZT_REQUIRE(read_bytes(file.value, &after));
    ZT_CHECK_EQ(after.size() > 16, true);
    DeleteFileW(file.value);
    DeleteFileW(damaged_copy.value);
}

namespace {

struct Reading {
    ProgramEntry* table = alloc_zeroed<ProgramEntry>(PROGRAM_TABLE_ENTRIES);
    uint32_t count = 0;
    RemovedPrograms removed{};
    SeenReport report{};
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    explicit Reading(uint64_t now) {
        if (!table) return;
        count = collect_programs(table, nullptr, nullptr);
        remember_reading(table, count, now, &removed, &report);
    }
    ~Reading() {
        free_block(table);
        free_block(removed.entries);
    }
    const RememberedProgram* gone(const wchar_t* key) const {
        for (uint32_t i = 0; i < removed.count; ++i)
            if (wcscmp(removed.entries[i].entry.key_name, key) == 0) return &removed.entries[i];
        return nullptr;
    }
};

void register_seen(Registrations* keys, const Place& place, const Seen& seen) {
    ZT_CHECK(keys->add(place, seen.key,
                       {text(L"DisplayName", seen.name), text(L"Publisher", seen.publisher),
                        text(L"InstallLocation", seen.location), text(L"DisplayIcon", seen.icon),
                        text(L"UninstallString", L"\"C:\\Program Files\\Zt\\uninstall.exe\"")}));
}

}  // namespace

// Removed since the last reading: the registration with what it registered; not a key still
// there; for 90 days from when it was last seen; never again once forgotten.
ZT_TEST(a_program_gone_since_the_last_reading_is_offered_until_traced_or_90_days) {
    DeleteFileW(seen_path().value);
    const uint64_t now = now_units();
    Registrations keys;
    register_seen(&keys, HKLM_64, SEVEN_ZIP);
    register_seen(&keys, HKCU_64, NOTEPAD);
    register_seen(&keys, HKLM_32, VLC);
    {
        Reading first(now);
        ZT_CHECK_EQ(static_cast<int>(first.report.state), static_cast<int>(SEEN_FIRST));
        ZT_CHECK_EQ(first.removed.count, 0u);
    }
    // Removed from outside: 7-Zip's key goes; Notepad++ stays a key but is no program any more.
    delete_entry(HKLM_64, SEVEN_ZIP.key);
    ZT_REQUIRE(write_entry(HKCU_64, NOTEPAD.key, {number(L"SystemComponent", 1)}));
    {
        Reading second(now + FILETIME_UNITS_PER_DAY);
        ZT_CHECK_EQ(static_cast<int>(second.report.state), static_cast<int>(SEEN_READ));
        const RememberedProgram* seven = second.gone(SEVEN_ZIP.key);
        ZT_REQUIRE(seven != nullptr);
        ZT_CHECK(seven->entry.hive == HKEY_LOCAL_MACHINE && seven->entry.view == KEY_WOW64_64KEY);
        ZT_CHECK_EQ(static_cast<const wchar_t*>(seven->entry.display_name), SEVEN_ZIP.name);
        ZT_CHECK_EQ(static_cast<const wchar_t*>(seven->entry.install_location), SEVEN_ZIP.location);
        ZT_CHECK_EQ(static_cast<const wchar_t*>(seven->entry.display_icon), SEVEN_ZIP.icon);
        ZT_CHECK_EQ(static_cast<const wchar_t*>(seven->entry.publisher), SEVEN_ZIP.publisher);
        ZT_CHECK(seven->last_seen == now);
        ZT_CHECK(second.gone(NOTEPAD.key) == nullptr);
        ZT_CHECK(second.gone(VLC.key) == nullptr);
    }
    // Still offered 89 days after it was last seen, not after 91, and not again after that.
    {
        Reading later(now + 89 * FILETIME_UNITS_PER_DAY);
        ZT_CHECK(later.gone(SEVEN_ZIP.key) != nullptr);
    }
    {
        Reading too_late(now + 91 * FILETIME_UNITS_PER_DAY);
        ZT_CHECK(too_late.gone(SEVEN_ZIP.key) == nullptr);
    }
    {
        Reading after(now + 2 * FILETIME_UNITS_PER_DAY);
        ZT_CHECK(after.gone(SEVEN_ZIP.key) == nullptr);
    }
    // VLC removed from outside, traced, forgotten: the next reading does not offer it again.
    delete_entry(HKLM_32, VLC.key);
    {
        Reading third(now + 3 * FILETIME_UNITS_PER_DAY);
        const RememberedProgram* vlc = third.gone(VLC.key);
        ZT_REQUIRE(vlc != nullptr);
        ZT_CHECK(vlc->entry.view == KEY_WOW64_32KEY);
        forget_remembered_program(vlc->entry);
    }
    {
        Reading fourth(now + 4 * FILETIME_UNITS_PER_DAY);
        ZT_CHECK(fourth.gone(VLC.key) == nullptr);
    }
    // Reinstalled, it is a program again and no longer removed.
    register_seen(&keys, HKLM_64, SEVEN_ZIP);
    {
        Reading fifth(now + 5 * FILETIME_UNITS_PER_DAY);
        ZT_CHECK(fifth.gone(SEVEN_ZIP.key) == nullptr);
    }
    DeleteFileW(seen_path().value);
}
