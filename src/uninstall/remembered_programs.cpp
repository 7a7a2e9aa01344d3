// The registrations seen at the last reading of the program list, kept in the user's local
// application data, so that a program removed some other way can still have its leftovers
// traced. The file is outside input: anyone who can write the user's folders can write it, so
// every record carries its own check and is read as a stranger's.
#include <windows.h>
#include <knownfolders.h>
#include <cwchar>

#include "fs/fs.h"
#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

// Layout, little-endian: the header, then `count` records, each its payload's length and check,
// then the payload: hive code, view, last seen, five text lengths, the five texts without
// terminators (key name, display name, publisher, install location, display icon).
constexpr char SEEN_MAGIC[8] = {'Z', 'R', 'V', 'K', 'S', 'E', 'E', 'N'};
constexpr uint32_t SEEN_VERSION = 1;
constexpr wchar_t SEEN_FOLDER[] = L"ZORVEK\\Cleaner";
constexpr wchar_t SEEN_FILE[] = L"programs-seen.bin";
constexpr wchar_t SEEN_DAMAGED_COPY[] = L"programs-seen.damaged";
constexpr uint32_t HIVE_CODE_USER = 1;
constexpr uint32_t HIVE_CODE_MACHINE = 2;
constexpr size_t SEEN_TEXTS = 5;
constexpr size_t HEADER_BYTES = 16;
constexpr size_t RECORD_HEAD_BYTES = 8;
constexpr size_t PAYLOAD_FIXED_BYTES = 4 + 4 + 8 + 2 * SEEN_TEXTS;
constexpr size_t MAX_PAYLOAD_BYTES =
    PAYLOAD_FIXED_BYTES + sizeof(wchar_t) * (KEY_NAME_CHARS + 420 + 256 + 2 * PATH_BUFFER_CHARS);
constexpr size_t MAX_SEEN_FILE_BYTES = HEADER_BYTES + MAX_REMEMBERED_PROGRAMS * (RECORD_HEAD_BYTES + MAX_PAYLOAD_BYTES);
// Another instance saving holds the file for a moment: it is asked for again a few times.
constexpr int BUSY_TRIES = 50;
constexpr DWORD BUSY_WAIT_MS = 100;
// A time later than this after now is not believed: the entry counts as seen now.
constexpr uint64_t FUTURE_SLACK = FILETIME_UNITS_PER_DAY;

// One reading at a time reads and writes the file, and a trace's forgetting waits for it, so
// an entry forgotten is never written back by a reading that loaded it before.
static SRWLOCK g_seen_lock = SRWLOCK_INIT;

class SeenLock {
public:
    SeenLock() { AcquireSRWLockExclusive(&g_seen_lock); }
    ~SeenLock() { ReleaseSRWLockExclusive(&g_seen_lock); }
    SeenLock(const SeenLock&) = delete;
    SeenLock& operator=(const SeenLock&) = delete;
};

static constexpr size_t SEEN_CAPACITIES[SEEN_TEXTS] = {KEY_NAME_CHARS, 420, 256, PATH_BUFFER_CHARS, PATH_BUFFER_CHARS};

static wchar_t* seen_text(ProgramEntry& entry, size_t which) {
    wchar_t* const texts[SEEN_TEXTS] = {entry.key_name, entry.display_name, entry.publisher, entry.install_location,
                                        entry.display_icon};
    return texts[which];
}

static const wchar_t* seen_text(const ProgramEntry& entry, size_t which) {
    return seen_text(const_cast<ProgramEntry&>(entry), which);
}

static_assert(sizeof(ProgramEntry::key_name) / sizeof(wchar_t) == KEY_NAME_CHARS &&
              sizeof(ProgramEntry::display_name) / sizeof(wchar_t) == 420 &&
              sizeof(ProgramEntry::publisher) / sizeof(wchar_t) == 256 &&
              sizeof(ProgramEntry::install_location) / sizeof(wchar_t) == PATH_BUFFER_CHARS &&
              sizeof(ProgramEntry::display_icon) / sizeof(wchar_t) == PATH_BUFFER_CHARS);

static uint32_t fnv1a(const unsigned char* bytes, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

static void put32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

static uint32_t get32(const unsigned char* at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

static uint64_t get64(const unsigned char* at) {
    return static_cast<uint64_t>(get32(at)) | (static_cast<uint64_t>(get32(at + 4)) << 32);
}

int seen_file_path(wchar_t* path) {
    wchar_t base[PATH_BUFFER_CHARS] = {};
    if (!get_known_folder_path(FOLDERID_LocalAppData, base) || base[0] == 0) return 0;
    wchar_t folder[PATH_BUFFER_CHARS];
    return join_path(folder, base, SEEN_FOLDER) && join_path(path, folder, SEEN_FILE);
}

static int sibling_path(const wchar_t* path, const wchar_t* name, wchar_t* out) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash) return 0;
    wchar_t folder[PATH_BUFFER_CHARS];
    const size_t length = static_cast<size_t>(slash - path);
    if (length >= ARRAYSIZE(folder)) return 0;
    wmemcpy(folder, path, length);
    folder[length] = 0;
    return join_path(out, folder, name);
}

// The folder and its parent, made when missing.
static int make_seen_folder(const wchar_t* path) {
    wchar_t folder[PATH_BUFFER_CHARS];
    wcsncpy(folder, path, ARRAYSIZE(folder) - 1);
    folder[ARRAYSIZE(folder) - 1] = 0;
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (!slash) return 0;
    *slash = 0;
    wchar_t* parent = wcsrchr(folder, L'\\');
    if (!parent) return 0;
    *parent = 0;
    if (!CreateDirectoryW(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return 0;
    *parent = L'\\';
    return CreateDirectoryW(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

static size_t payload_bytes(const ProgramEntry& entry) {
    size_t bytes = PAYLOAD_FIXED_BYTES;
    for (size_t i = 0; i < SEEN_TEXTS; ++i) bytes += sizeof(wchar_t) * wcslen(seen_text(entry, i));
    return bytes;
}

static size_t write_record(unsigned char* at, const ProgramEntry& entry, uint64_t last_seen) {
    const size_t bytes = payload_bytes(entry);
    unsigned char* payload = at + RECORD_HEAD_BYTES;
    put32(payload, entry.hive == HKEY_LOCAL_MACHINE ? HIVE_CODE_MACHINE : HIVE_CODE_USER);
    put32(payload + 4, entry.view);
    put32(payload + 8, static_cast<uint32_t>(last_seen));
    put32(payload + 12, static_cast<uint32_t>(last_seen >> 32));
    unsigned char* text = payload + PAYLOAD_FIXED_BYTES;
    for (size_t i = 0; i < SEEN_TEXTS; ++i) {
        const wchar_t* value = seen_text(entry, i);
        const size_t length = wcslen(value);
        payload[16 + 2 * i] = static_cast<unsigned char>(length);
        payload[17 + 2 * i] = static_cast<unsigned char>(length >> 8);
        for (size_t c = 0; c < length; ++c) {
            *text++ = static_cast<unsigned char>(value[c]);
            *text++ = static_cast<unsigned char>(value[c] >> 8);
        }
    }
    put32(at, static_cast<uint32_t>(bytes));
    put32(at + 4, fnv1a(payload, bytes));
    return RECORD_HEAD_BYTES + bytes;
}

// This reading's table, each entry seen `now`, then the remembered entries with their own
// times. Written beside the file and moved over it, so a reader never sees half a file of ours.
static int save_seen_file(const ProgramEntry* table, uint32_t count, uint64_t now, const RememberedProgram* extra,
                          uint32_t extra_count) {
    if (count > MAX_REMEMBERED_PROGRAMS) count = MAX_REMEMBERED_PROGRAMS;
    if (extra_count > MAX_REMEMBERED_PROGRAMS - count) extra_count = MAX_REMEMBERED_PROGRAMS - count;
    wchar_t path[PATH_BUFFER_CHARS];
    // Each process writes its own new file: two windows saving at once never share one.
    wchar_t temporary_name[48];
    swprintf(temporary_name, ARRAYSIZE(temporary_name), L"programs-seen.%lu.new", GetCurrentProcessId());
    wchar_t temporary[PATH_BUFFER_CHARS];
    if (!seen_file_path(path) || !sibling_path(path, temporary_name, temporary) || !make_seen_folder(path)) return 0;
    size_t total = HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i) total += RECORD_HEAD_BYTES + payload_bytes(table[i]);
    for (uint32_t i = 0; i < extra_count; ++i) total += RECORD_HEAD_BYTES + payload_bytes(extra[i].entry);
    unsigned char* block = alloc_zeroed<unsigned char>(total);
    if (!block) return 0;
    memcpy(block, SEEN_MAGIC, sizeof(SEEN_MAGIC));
    put32(block + 8, SEEN_VERSION);
    put32(block + 12, count + extra_count);
    size_t at = HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i) at += write_record(block + at, table[i], now);
    for (uint32_t i = 0; i < extra_count; ++i) at += write_record(block + at, extra[i].entry, extra[i].last_seen);
    int saved = 0;
    {
        ScopedHandle file(CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        saved = file.valid() && WriteFile(file.get(), block, static_cast<DWORD>(total), &written, nullptr) &&
                written == total && FlushFileBuffers(file.get());
    }
    free_block(block);
    if (saved) saved = MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!saved) DeleteFileW(temporary);
    return saved;
}

int save_seen_programs(const RememberedProgram* entries, uint32_t count) {
    return save_seen_file(nullptr, 0, 0, entries, count);
}

// 1 when the payload is a whole, sound record; `out` is then filled.
static int parse_payload(const unsigned char* payload, size_t bytes, uint64_t now, RememberedProgram* out) {
    if (bytes < PAYLOAD_FIXED_BYTES || bytes > MAX_PAYLOAD_BYTES) return 0;
    ZeroMemory(out, sizeof(*out));
    ProgramEntry& entry = out->entry;
    const uint32_t hive = get32(payload);
    const uint32_t view = get32(payload + 4);
    if (hive != HIVE_CODE_USER && hive != HIVE_CODE_MACHINE) return 0;
    if (view != KEY_WOW64_64KEY && view != KEY_WOW64_32KEY) return 0;
    entry.hive = hive == HIVE_CODE_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    entry.view = view;
    out->last_seen = get64(payload + 8);
    if (out->last_seen > now + FUTURE_SLACK) out->last_seen = now;
    size_t at = PAYLOAD_FIXED_BYTES;
    for (size_t i = 0; i < SEEN_TEXTS; ++i) {
        const size_t length = payload[16 + 2 * i] | (static_cast<size_t>(payload[17 + 2 * i]) << 8);
        if (length >= SEEN_CAPACITIES[i] || at + 2 * length > bytes) return 0;
        wchar_t* text = seen_text(entry, i);
        for (size_t c = 0; c < length; ++c, at += 2) {
            text[c] = static_cast<wchar_t>(payload[at] | (payload[at + 1] << 8));
            if (text[c] == 0) return 0;
        }
        text[length] = 0;
    }
    return at == bytes && entry.key_name[0] != 0 && entry.display_name[0] != 0;
}

// Reads the whole file, at most MAX_SEEN_FILE_BYTES; 0 with `busy` set when another instance
// holds it, 0 with `absent` set when there is none.
static unsigned char* read_seen_file(const wchar_t* path, size_t* size, int* busy, int* absent) {
    *size = 0;
    *busy = 0;
    *absent = 0;
    for (int attempt = 0; attempt < BUSY_TRIES; ++attempt) {
        ScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        const DWORD error = file.valid() ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            Sleep(BUSY_WAIT_MS);
            continue;
        }
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            *absent = 1;
            return nullptr;
        }
        if (!file.valid()) return nullptr;
        LARGE_INTEGER length{};
        if (!GetFileSizeEx(file.get(), &length) || length.QuadPart < 0 ||
            static_cast<uint64_t>(length.QuadPart) > MAX_SEEN_FILE_BYTES) {
            // Too long to be ours: its length is not believed, only what fits is read.
            length.QuadPart = length.QuadPart < 0 ? 0 : static_cast<LONGLONG>(MAX_SEEN_FILE_BYTES);
        }
        const size_t wanted = static_cast<size_t>(length.QuadPart);
        unsigned char* block = alloc_zeroed<unsigned char>(wanted ? wanted : 1);
        if (!block) return nullptr;
        DWORD got = 0;
        if (wanted && !ReadFile(file.get(), block, static_cast<DWORD>(wanted), &got, nullptr)) got = 0;
        *size = got;
        return block;
    }
    *busy = 1;
    return nullptr;
}

// Records are trusted up to the first that fails its checks; everything after it is not. The
// entries are taken from the heap as many as the header promises and the file can hold.
static RememberedProgram* parse_seen_file(const unsigned char* block, size_t size, uint64_t now, uint32_t* kept,
                                          int* damaged) {
    *kept = 0;
    *damaged = 1;
    if (size < HEADER_BYTES || memcmp(block, SEEN_MAGIC, sizeof(SEEN_MAGIC)) != 0) return nullptr;
    if (get32(block + 8) != SEEN_VERSION) return nullptr;
    const uint32_t count = get32(block + 12);
    if (count > MAX_REMEMBERED_PROGRAMS || count > (size - HEADER_BYTES) / (RECORD_HEAD_BYTES + PAYLOAD_FIXED_BYTES))
        return nullptr;
    RememberedProgram* entries = alloc_zeroed<RememberedProgram>(count ? count : 1);
    if (!entries) return nullptr;
    size_t at = HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < RECORD_HEAD_BYTES) return entries;
        const size_t bytes = get32(block + at);
        const uint32_t check = get32(block + at + 4);
        if (bytes > size - at - RECORD_HEAD_BYTES) return entries;
        const unsigned char* payload = block + at + RECORD_HEAD_BYTES;
        if (fnv1a(payload, bytes) != check) return entries;
        if (!parse_payload(payload, bytes, now, &entries[*kept])) return entries;
        *kept += 1;
        at += RECORD_HEAD_BYTES + bytes;
    }
    *damaged = at != size;
    return entries;
}

static uint64_t time_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The trusted entries, `count` of them (null when none); the report says what the file was.
static RememberedProgram* load_locked(uint64_t now, SeenReport* report, uint32_t* count) {
    *count = 0;
    report->state = SEEN_READ;
    report->kept = 0;
    wchar_t path[PATH_BUFFER_CHARS];
    if (!seen_file_path(path)) {
        report->state = SEEN_NOT_SAVED;
        return nullptr;
    }
    size_t size = 0;
    int busy = 0;
    int absent = 0;
    unsigned char* block = read_seen_file(path, &size, &busy, &absent);
    if (!block) {
        report->state = busy ? SEEN_BUSY : absent ? SEEN_FIRST : SEEN_DAMAGED;
        return nullptr;
    }
    int damaged = 0;
    RememberedProgram* entries = parse_seen_file(block, size, now, count, &damaged);
    free_block(block);
    report->kept = *count;
    if (damaged) {
        // Kept for whoever wants to look at it; the next save starts a sound file.
        report->state = SEEN_DAMAGED;
        wchar_t copy[PATH_BUFFER_CHARS];
        if (sibling_path(path, SEEN_DAMAGED_COPY, copy)) (void)MoveFileExW(path, copy, MOVEFILE_REPLACE_EXISTING);
    }
    return entries;
}

RememberedProgram* load_seen_programs(SeenReport* report, uint32_t* count) {
    SeenLock lock;
    return load_locked(time_now(), report, count);
}

// A registration is its key: where it was found and its name there.
int same_registration(const ProgramEntry& a, const ProgramEntry& b) {
    return a.hive == b.hive && a.view == b.view && _wcsicmp(a.key_name, b.key_name) == 0;
}

constexpr uint32_t SEEN_INDEX_SLOTS = 2 * MAX_REMEMBERED_PROGRAMS;   // a power of two
static_assert((SEEN_INDEX_SLOTS & (SEEN_INDEX_SLOTS - 1)) == 0 && SEEN_INDEX_SLOTS > PROGRAM_TABLE_ENTRIES);

static uint32_t registration_slot(const ProgramEntry& entry) {
    uint32_t hash = (entry.hive == HKEY_LOCAL_MACHINE ? 0x9e3779b9u : 2166136261u) ^ entry.view;
    for (const wchar_t* at = entry.key_name; *at; ++at) hash = (hash ^ towlower(*at)) * 16777619u;
    return hash & (SEEN_INDEX_SLOTS - 1);
}

// The table by registration; slots hold position + 1.
static void index_table(uint16_t* slots, const ProgramEntry* table, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t slot = registration_slot(table[i]);
        while (slots[slot]) slot = (slot + 1) & (SEEN_INDEX_SLOTS - 1);
        slots[slot] = static_cast<uint16_t>(i + 1);
    }
}

static int listed_now(const uint16_t* slots, const ProgramEntry* table, const ProgramEntry& entry) {
    for (uint32_t slot = registration_slot(entry); slots[slot]; slot = (slot + 1) & (SEEN_INDEX_SLOTS - 1))
        if (same_registration(table[slots[slot] - 1], entry)) return 1;
    return 0;
}

// A key that is still there, only no longer listed (a component now, or its command gone), is
// not a removed program: the trace would refuse it.
static int key_gone(const ProgramEntry& entry) {
    HKEY key = nullptr;
    const LONG status = open_program_key(entry, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

static int given_up(const volatile LONG* abandoned) {
    return abandoned && *abandoned != 0;
}

static uint32_t pick_removed(const RememberedProgram* seen, uint32_t seen_count, const ProgramEntry* table,
                             uint32_t count, uint64_t now, RememberedProgram* removed, uint32_t room,
                             const volatile LONG* abandoned) {
    uint16_t* slots = alloc_zeroed<uint16_t>(SEEN_INDEX_SLOTS);
    if (!slots) return 0;
    index_table(slots, table, count);
    const uint64_t oldest = now > REMEMBERED_DAYS * FILETIME_UNITS_PER_DAY ? now - REMEMBERED_DAYS * FILETIME_UNITS_PER_DAY : 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < seen_count && kept < room && !given_up(abandoned); ++i) {
        const RememberedProgram& entry = seen[i];
        if (entry.last_seen < oldest || listed_now(slots, table, entry.entry) || !key_gone(entry.entry)) continue;
        int twice = 0;
        for (uint32_t k = 0; k < kept && !twice; ++k) twice = same_registration(removed[k].entry, entry.entry);
        if (!twice) removed[kept++] = entry;
    }
    free_block(slots);
    return kept;
}

// The page's group shows the last removed first.
static void order_by_last_seen(RememberedProgram* entries, uint32_t count) {
    for (uint32_t i = 1; i < count; ++i) {
        for (uint32_t k = i; k > 0 && entries[k - 1].last_seen < entries[k].last_seen; --k) {
            RememberedProgram swap = entries[k];
            entries[k] = entries[k - 1];
            entries[k - 1] = swap;
        }
    }
}

void remember_reading(const ProgramEntry* table, uint32_t count, uint64_t now, RemovedPrograms* removed,
                      SeenReport* report, const volatile LONG* abandoned) {
    removed->entries = nullptr;
    removed->count = 0;
    SeenLock lock;
    uint32_t seen_count = 0;
    RememberedProgram* seen = load_locked(now, report, &seen_count);
    // A file another instance holds is left as it is: nothing is known of what it holds.
    if (report->state == SEEN_BUSY) return;
    const uint32_t room = seen_count < PROGRAM_TABLE_ENTRIES ? seen_count : PROGRAM_TABLE_ENTRIES;
    RememberedProgram* gone = alloc_zeroed<RememberedProgram>(room ? room : 1);
    const uint32_t gone_count = gone ? pick_removed(seen, seen_count, table, count, now, gone, room, abandoned) : 0;
    free_block(seen);
    // A page closed meanwhile wants nothing more: what was read is not written back half done.
    if (given_up(abandoned)) {
        free_block(gone);
        return;
    }
    order_by_last_seen(gone, gone_count);
    const int saved = gone || seen_count == 0 ? save_seen_file(table, count, now, gone, gone_count) : 0;
    if (!saved && report->state != SEEN_DAMAGED) report->state = SEEN_NOT_SAVED;
    if (gone_count == 0) {
        free_block(gone);
        return;
    }
    removed->entries = gone;
    removed->count = gone_count;
}

// After a trace the entry has served: it is dropped from the file.
void forget_remembered_program(const ProgramEntry& entry) {
    SeenLock lock;
    SeenReport report{};
    uint32_t count = 0;
    RememberedProgram* seen = load_locked(time_now(), &report, &count);
    if (!seen) return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (!same_registration(seen[i].entry, entry)) seen[kept++] = seen[i];
    if (kept != count || report.state == SEEN_DAMAGED) (void)save_seen_programs(seen, kept);
    free_block(seen);
}
