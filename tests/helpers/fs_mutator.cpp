// Keeps changing a cleanup fixture from a second process while the cleaner works on it:
//   fs_mutator <plan file> <report file> <seed> <ready event> <stop event>
// The plan (UTF-16 lines "<tag> <path>") names the candidate directories (D), the candidate
// files (F), the victim folder (V) with files (W) and folders (U) that may be moved in, and the
// longest pause between changes in milliseconds (P). Until the stop event is set the mutator picks changes at random: files
// replaced by new ones of the same name (deleted first, or renamed away and copied with the old
// times and size), grown, held open, made read-only and back, swapped for a victim file, made
// again as soon as they are gone; directories renamed away and made again with the same names,
// held open, swapped for a victim folder or for a Linux symbolic link to the victim folder; new
// files added. Only what Windows would let a program do
// is done through Windows; the link is made from the Linux side because Wine cannot make one.
//
// The report lists every change with its time, then what the cleaner must leave:
//   C <key> <origin> <time> <made> <path>   made (1) or changed (0) by us: the cleaner must leave it
//   R <key> <origin> <time> <made> <path>   removed by us
// where a key is <volume> <index high> <index low> <creation high> <creation low>, an origin (the
// key before our first change) <index high> <index low> <creation high> <creation low>.
//   N <attempts> <changes done>
#include <windows.h>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace {

constexpr int MAX_ITEMS = 512;
constexpr int MAX_KEYS = 8192;
constexpr int MAX_HOLDS = 6;
constexpr size_t PATH_CHARS = 1024;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Key {
    DWORD volume, index_high, index_low;
    FILETIME creation;
};

struct Item {
    wchar_t path[PATH_CHARS];
    int directory;   // index into g_dirs of the directory holding a file, -1 for none
    bool retired;    // a file now standing for a victim, or a directory now a link: left alone
};

struct Tracked {
    Key key;
    Key origin;            // the object's key before our first change to it
    unsigned long long at; // when we last changed it
    bool created;          // made by us, not changed from something that was there
    wchar_t path[PATH_CHARS];
    bool read_only_only;   // must stay only while it is read-only
};

struct Hold {
    HANDLE handle;
    ULONGLONG until;
};

Item g_dirs[MAX_ITEMS];
int g_dir_count;
Item g_files[MAX_ITEMS];
int g_file_count;
Item g_victims[MAX_ITEMS];
int g_victim_count;
int g_victims_used;
Item g_victim_dirs[MAX_ITEMS];
int g_victim_dir_count;
int g_victim_dirs_used;
wchar_t g_victim_dir[PATH_CHARS];
DWORD g_pause_ms = 3;

Tracked* g_changed;   // must survive
int g_changed_count;
Tracked* g_removed;   // removed by us
int g_removed_count;
Hold g_holds[MAX_HOLDS];

wchar_t* g_log;
size_t g_log_length;
constexpr size_t LOG_CHARS = 4 << 20;
ULONGLONG g_start_ms;
LARGE_INTEGER g_frequency, g_start_count;
unsigned long long g_rng;
int g_serial;

void log_line(const wchar_t* format, ...) {
    if (g_log_length + 2200 >= LOG_CHARS) return;
    va_list args;
    va_start(args, format);
    const int n = _vsnwprintf(g_log + g_log_length, 2100, format, args);
    va_end(args);
    if (n > 0) g_log_length += static_cast<size_t>(n);
    g_log[g_log_length++] = L'\r';
    g_log[g_log_length++] = L'\n';
}

// Microseconds of the machine's performance counter, which every process here shares, so the
// test can tell which changes fell inside the clean.
unsigned long long micros() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<unsigned long long>(now.QuadPart / g_frequency.QuadPart * 1000000 +
                                           now.QuadPart % g_frequency.QuadPart * 1000000 / g_frequency.QuadPart);
}

unsigned next_random(unsigned bound) {
    g_rng ^= g_rng << 13;
    g_rng ^= g_rng >> 7;
    g_rng ^= g_rng << 17;
    return bound ? static_cast<unsigned>(g_rng % bound) : 0;
}

bool key_of(HANDLE handle, Key* key) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    *key = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.ftCreationTime};
    return true;
}

bool same_key(const Key& a, const Key& b) {
    return a.volume == b.volume && a.index_high == b.index_high && a.index_low == b.index_low &&
           a.creation.dwLowDateTime == b.creation.dwLowDateTime && a.creation.dwHighDateTime == b.creation.dwHighDateTime;
}

// A file whose deletion is already pending goes when its last handle closes, whatever we do to
// it now: a change made to it then protects nothing.
bool delete_pending(HANDLE handle) {
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof(info)) && info.DeletePending;
}

bool key_at(const wchar_t* path, Key* key) {
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = key_of(h, key);
    CloseHandle(h);
    return ok;
}

unsigned long long micros();
void log_line(const wchar_t* format, ...);

// Files we deleted ourselves. Another handle (one of our holds) may keep such a file in place a
// while; a change made to it then protects nothing, since it goes when that handle closes.
Key g_deleted_keys[MAX_KEYS];
int g_deleted_key_count;

bool deleted_by_us(const Key& key) {
    for (int i = 0; i < g_deleted_key_count; ++i)
        if (same_key(g_deleted_keys[i], key)) return true;
    return false;
}

// `origin` is the key the object had before this change (the same key when the change keeps it);
// an object we made has none.
void track(Tracked* list, int* count, const Key& key, const wchar_t* path, bool read_only_only,
           const Key* origin = nullptr) {
    if (list == g_changed && (deleted_by_us(key) || (origin && deleted_by_us(*origin)))) {
        log_line(L"%llu doomed %ls", micros(), path);
        return;
    }
    for (int i = 0; i < *count; ++i) {
        if (same_key(list[i].key, key) || (origin && same_key(list[i].key, *origin))) {
            list[i].key = key;
            wcscpy(list[i].path, path);
            list[i].read_only_only = list[i].read_only_only && read_only_only;
            list[i].at = micros();
            return;
        }
    }
    if (*count >= MAX_KEYS) return;
    Tracked& t = list[*count];
    t.key = key;
    t.origin = origin ? *origin : key;
    t.created = origin == nullptr;
    t.at = micros();
    wcscpy(t.path, path);
    t.read_only_only = read_only_only;
    ++*count;
}

void untrack(Tracked* list, int* count, const Key& key, bool only_read_only) {
    for (int i = 0; i < *count; ++i) {
        if (!same_key(list[i].key, key)) continue;
        if (only_read_only && !list[i].read_only_only) return;
        list[i] = list[--*count];
        return;
    }
}

// `moved`: an object that was there before, now under another name; otherwise one we made.
void record_change(const wchar_t* path, bool moved = false) {
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    Key key;
    const bool pending = delete_pending(h);
    if (key_of(h, &key) && !pending) track(g_changed, &g_changed_count, key, path, false, moved ? &key : nullptr);
    if (pending) log_line(L"%llu doomed %ls", micros(), path);
    CloseHandle(h);
}

bool write_new_file(const wchar_t* path, DWORD size, const FILETIME* times) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    static char block[8192];
    bool ok = true;
    for (DWORD left = size; ok && left > 0;) {
        const DWORD chunk = left < sizeof(block) ? left : static_cast<DWORD>(sizeof(block));
        DWORD written = 0;
        ok = WriteFile(h, block, chunk, &written, nullptr) && written == chunk;
        left -= chunk;
    }
    if (ok && times) ok = SetFileTime(h, &times[0], nullptr, &times[1]) != 0;
    CloseHandle(h);
    return ok;
}

// Size and times of the object at `path`; false when it cannot be read.
bool shape_of(const wchar_t* path, DWORD* size, FILETIME* times) {
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    *size = info.nFileSizeLow;
    times[0] = info.ftCreationTime;
    times[1] = info.ftLastWriteTime;
    return true;
}

void aside_name(wchar_t* out, const wchar_t* path, const wchar_t* tag) {
    _snwprintf(out, PATH_CHARS, L"%ls.%ls-%d", path, tag, ++g_serial);
    out[PATH_CHARS - 1] = 0;
}

// Nothing below a directory that now stands for a victim folder is touched: through it, a change
// would reach the victims.
bool usable(const Item& item) {
    if (item.retired) return false;
    for (int i = 0; i < g_dir_count; ++i) {
        const size_t n = wcslen(g_dirs[i].path);
        if (g_dirs[i].retired && _wcsnicmp(g_dirs[i].path, item.path, n) == 0 && item.path[n] == L'\\') return false;
    }
    return true;
}

// ---- the changes ---------------------------------------------------------------------------

// Deleted through its own handle, so the object reported removed is the one that went.
bool replace_by_delete(Item& file) {
    HANDLE h = CreateFileW(file.path, DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    Key key;
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool ok = key_of(h, &key) && SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof(disposition));
    CloseHandle(h);
    if (!ok) return false;
    track(g_removed, &g_removed_count, key, file.path, false);
    untrack(g_changed, &g_changed_count, key, false);
    if (g_deleted_key_count < MAX_KEYS) g_deleted_keys[g_deleted_key_count++] = key;
    // A new file of another size with the times of now, as a program writing it again would.
    if (!write_new_file(file.path, 100 + next_random(9000), nullptr)) return true;
    record_change(file.path);
    return true;
}

// The old file moves aside and a copy with its name, size and both times takes its place.
bool replace_by_copy(Item& file) {
    DWORD size = 0;
    FILETIME times[2];
    if (!shape_of(file.path, &size, times)) return false;
    wchar_t aside[PATH_CHARS];
    aside_name(aside, file.path, L"old");
    if (!MoveFileExW(file.path, aside, 0)) return false;
    record_change(aside, true);
    if (write_new_file(file.path, size, times)) record_change(file.path);
    return true;
}

bool grow(Item& file) {
    HANDLE h = CreateFileW(file.path, FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, SHARE_ALL,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION before;
    bool ok = GetFileInformationByHandle(h, &before) != 0;
    static char block[8192];
    DWORD written = 0;
    const DWORD amount = 1 + next_random(6000);
    ok = ok && WriteFile(h, block, amount, &written, nullptr) && written == amount;
    // Half the time the write time is put back, so only the size tells.
    if (ok && next_random(2)) ok = SetFileTime(h, nullptr, nullptr, &before.ftLastWriteTime) != 0;
    Key key;
    const bool pending = delete_pending(h);
    if (pending) log_line(L"%llu doomed %ls", micros(), file.path);
    if (written > 0 && !pending && key_of(h, &key)) {
        // Wine gives a file's last write time as its creation time: the old key is gone by our hand.
        const Key old_key{before.dwVolumeSerialNumber, before.nFileIndexHigh, before.nFileIndexLow, before.ftCreationTime};
        if (!same_key(old_key, key)) {
            track(g_removed, &g_removed_count, old_key, file.path, false);
        }
        track(g_changed, &g_changed_count, key, file.path, false, &old_key);
        log_line(L"%llu grown %ls to index %lu time %lu:%lu", micros(), file.path, key.index_low,
                 key.creation.dwHighDateTime, key.creation.dwLowDateTime);
    }
    CloseHandle(h);
    return written > 0;
}

bool hold(const wchar_t* path, bool directory) {
    int slot = -1;
    for (int i = 0; i < MAX_HOLDS; ++i)
        if (!g_holds[i].handle) slot = i;
    if (slot < 0) return false;
    DWORD share = SHARE_ALL;
    DWORD access = directory ? FILE_LIST_DIRECTORY : GENERIC_READ;
    if (directory) share = next_random(2) ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    else if (next_random(3) == 0) share = FILE_SHARE_READ;
    // An indexer or a virus scanner looking at attributes only: no share mode keeps it out.
    else if (next_random(2) == 0) access = FILE_READ_ATTRIBUTES;
    HANDLE h = CreateFileW(path, access, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | (directory ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    g_holds[slot] = {h, GetTickCount64() + 1 + next_random(40)};
    return true;
}

void release_holds(bool all) {
    const ULONGLONG now = GetTickCount64();
    for (Hold& held : g_holds) {
        if (held.handle && (all || now >= held.until)) {
            CloseHandle(held.handle);
            held.handle = nullptr;
        }
    }
}

// The attribute is changed through a handle, so the key recorded is the object that changed.
bool flip_read_only(Item& file) {
    HANDLE h = CreateFileW(file.path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_BASIC_INFO basic{};
    Key key;
    bool ok = key_of(h, &key) && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic));
    const bool make_read_only = !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
    if (ok) {
        DWORD attributes = basic.FileAttributes & ~FILE_ATTRIBUTE_NORMAL;
        attributes = make_read_only ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
        basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
        basic.CreationTime.QuadPart = 0;   // 0 leaves every time as it is
        basic.LastAccessTime.QuadPart = 0;
        basic.LastWriteTime.QuadPart = 0;
        basic.ChangeTime.QuadPart = 0;
        ok = SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof(basic)) != 0;
    }
    const bool pending = delete_pending(h);
    if (pending) log_line(L"%llu doomed %ls", micros(), file.path);
    Key after{};
    if (ok && key_of(h, &after) && !same_key(after, key)) {
        track(g_removed, &g_removed_count, key, file.path, false);
        untrack(g_changed, &g_changed_count, key, false);
        key = after;
    }
    CloseHandle(h);
    if (!ok) return false;
    if (make_read_only && !pending) track(g_changed, &g_changed_count, key, file.path, true, &key);
    else untrack(g_changed, &g_changed_count, key, true);
    return true;
}

bool victim_into_place(Item& file) {
    if (g_victims_used >= g_victim_count) return false;
    wchar_t aside[PATH_CHARS];
    aside_name(aside, file.path, L"old");
    if (!MoveFileExW(file.path, aside, 0)) return false;
    record_change(aside, true);
    const Item& victim = g_victims[g_victims_used++];
    if (MoveFileExW(victim.path, file.path, 0)) {
        file.retired = true;
        log_line(L"%llu victim-placed %ls <- %ls", micros(), file.path, victim.path);
    }
    return true;
}

// A program making its file again the moment it is gone.
bool recreate(Item& file) {
    if (!write_new_file(file.path, 100 + next_random(5000), nullptr)) return false;
    record_change(file.path);
    return true;
}

// A victim folder moved in under the name of a directory of the fixture.
bool victim_directory_into_place(int index) {
    if (g_victim_dirs_used >= g_victim_dir_count) return false;
    Item& directory = g_dirs[index];
    wchar_t aside[PATH_CHARS];
    aside_name(aside, directory.path, L"moved");
    if (!MoveFileExW(directory.path, aside, 0)) return false;
    const Item& victim = g_victim_dirs[g_victim_dirs_used++];
    if (MoveFileExW(victim.path, directory.path, 0)) {
        directory.retired = true;
        log_line(L"%llu victim-folder-placed %ls <- %ls", micros(), directory.path, victim.path);
    }
    return true;
}

bool add_file(Item& directory, bool chromium) {
    wchar_t path[PATH_CHARS];
    if (chromium) _snwprintf(path, PATH_CHARS, L"%ls\\f_%06x", directory.path, 0xA00000u + ++g_serial);
    else _snwprintf(path, PATH_CHARS, L"%ls\\added-%d.tmp", directory.path, ++g_serial);
    path[PATH_CHARS - 1] = 0;
    FILETIME times[2];
    GetSystemTimeAsFileTime(&times[0]);
    ULARGE_INTEGER old{};
    old.LowPart = times[0].dwLowDateTime;
    old.HighPart = times[0].dwHighDateTime;
    old.QuadPart -= 30ull * 86400 * 10000000;
    times[0].dwLowDateTime = old.LowPart;
    times[0].dwHighDateTime = old.HighPart;
    times[1] = times[0];
    if (!write_new_file(path, 4096, times)) return false;
    record_change(path);
    return true;
}

// The directory moves aside; a new one of the same name gets copies of the files it had.
bool replace_directory(int index) {
    Item& directory = g_dirs[index];
    wchar_t aside[PATH_CHARS];
    aside_name(aside, directory.path, L"moved");
    if (!MoveFileExW(directory.path, aside, 0)) return false;
    if (!CreateDirectoryW(directory.path, nullptr)) return true;
    const size_t n = wcslen(directory.path);
    for (int i = 0; i < g_file_count; ++i) {
        const Item& file = g_files[i];
        if (file.directory != index) continue;
        wchar_t old_path[PATH_CHARS];
        _snwprintf(old_path, PATH_CHARS, L"%ls%ls", aside, file.path + n);
        old_path[PATH_CHARS - 1] = 0;
        DWORD size = 0;
        FILETIME times[2];
        if (shape_of(old_path, &size, times) && write_new_file(file.path, size, times)) record_change(file.path);
    }
    return true;
}

char* unix_name(const wchar_t* path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    static const auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return to_unix ? to_unix(path) : nullptr;
}

// The directory moves aside and a symbolic link to the victim folder takes its name.
bool swap_for_link(int index) {
    using Spawn = LONG(CDECL*)(char* const*, int);
    static const auto spawn = reinterpret_cast<Spawn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    Item& directory = g_dirs[index];
    if (!spawn || !g_victim_dir[0]) return false;
    wchar_t aside[PATH_CHARS];
    aside_name(aside, directory.path, L"moved");
    if (!MoveFileExW(directory.path, aside, 0)) return false;
    char* target = unix_name(g_victim_dir);
    char* link = unix_name(directory.path);
    bool linked = false;
    if (target && link) {
        char program[] = "/bin/ln";
        char flag[] = "-s";
        char* const argv[] = {program, flag, target, link, nullptr};
        linked = spawn(argv, 1) == 0;
    }
    if (target) HeapFree(GetProcessHeap(), 0, target);
    if (link) HeapFree(GetProcessHeap(), 0, link);
    if (linked) {
        directory.retired = true;
        log_line(L"%llu linked %ls -> %ls", micros(), directory.path, g_victim_dir);
    }
    return true;
}

enum Change {
    REPLACE_BY_DELETE, REPLACE_BY_COPY, GROW, HOLD_FILE, FLIP_READ_ONLY, VICTIM_INTO_PLACE, RECREATE,
    ADD_FILE, REPLACE_DIRECTORY, HOLD_DIRECTORY, SWAP_FOR_LINK, VICTIM_DIRECTORY_INTO_PLACE, CHANGE_KINDS
};
constexpr const wchar_t* CHANGE_NAMES[] = {
    L"replace-by-delete", L"replace-by-copy", L"grow", L"hold-file", L"flip-read-only", L"victim-into-place",
    L"recreate", L"add-file", L"replace-directory", L"hold-directory", L"swap-for-link", L"victim-folder-into-place",
};
static_assert(ARRAYSIZE(CHANGE_NAMES) == CHANGE_KINDS);
// File changes come often, whole directories now and then.
constexpr int CHANGE_WEIGHTS[] = {6, 6, 6, 5, 5, 2, 6, 2, 2, 2, 1, 1};
static_assert(ARRAYSIZE(CHANGE_WEIGHTS) == CHANGE_KINDS);

Change pick_change() {
    int total = 0;
    for (int w : CHANGE_WEIGHTS) total += w;
    int at = static_cast<int>(next_random(static_cast<unsigned>(total)));
    for (int i = 0; i < CHANGE_KINDS; ++i) {
        if (at < CHANGE_WEIGHTS[i]) return static_cast<Change>(i);
        at -= CHANGE_WEIGHTS[i];
    }
    return GROW;
}

bool is_chromium_directory(const Item& directory) {
    const wchar_t* name = wcsrchr(directory.path, L'\\');
    return name && (wcsstr(name, L"Cache_Data") || wcsstr(name, L"GPUCache"));
}

// One change on a random target; the target and the outcome go to the report.
bool change_once(int* done) {
    const Change change = pick_change();
    const bool on_file = change <= ADD_FILE - 1;
    const wchar_t* target = nullptr;
    bool ok = false;
    if (on_file) {
        if (g_file_count == 0) return false;
        Item& file = g_files[next_random(static_cast<unsigned>(g_file_count))];
        if (!usable(file)) return false;
        target = file.path;
        switch (change) {
        case REPLACE_BY_DELETE: ok = replace_by_delete(file); break;
        case REPLACE_BY_COPY: ok = replace_by_copy(file); break;
        case GROW: ok = grow(file); break;
        case HOLD_FILE: ok = hold(file.path, false); break;
        case FLIP_READ_ONLY: ok = flip_read_only(file); break;
        case VICTIM_INTO_PLACE: ok = victim_into_place(file); break;
        case RECREATE: ok = recreate(file); break;
        default: break;
        }
    } else {
        if (g_dir_count == 0) return false;
        const int index = static_cast<int>(next_random(static_cast<unsigned>(g_dir_count)));
        Item& directory = g_dirs[index];
        if (!usable(directory)) return false;
        target = directory.path;
        switch (change) {
        case ADD_FILE: ok = add_file(directory, is_chromium_directory(directory)); break;
        case REPLACE_DIRECTORY: ok = replace_directory(index); break;
        case HOLD_DIRECTORY: ok = hold(directory.path, true); break;
        case SWAP_FOR_LINK: ok = swap_for_link(index); break;
        case VICTIM_DIRECTORY_INTO_PLACE: ok = victim_directory_into_place(index); break;
        default: break;
        }
    }
    const DWORD error = ok ? 0 : GetLastError();
    log_line(L"%llu %ls %d %lu %ls", micros(), CHANGE_NAMES[change], ok ? 1 : 0, error, target);
    if (ok) ++*done;
    Key now;
    if (ok && on_file && key_at(target, &now))
        log_line(L"%llu now %ls index %lu time %lu:%lu", micros(), target, now.index_low, now.creation.dwHighDateTime,
                 now.creation.dwLowDateTime);
    return true;
}

bool read_plan(const wchar_t* file) {
    HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    static wchar_t text[1 << 20];
    DWORD read = 0;
    const BOOL ok = ReadFile(h, text, sizeof(text) - sizeof(wchar_t), &read, nullptr);
    CloseHandle(h);
    if (!ok) return false;
    text[read / sizeof(wchar_t)] = 0;
    for (wchar_t* line = text; line && *line;) {
        wchar_t* end = wcschr(line, L'\n');
        if (end) *end = 0;
        const size_t n = wcslen(line);
        if (n && line[n - 1] == L'\r') line[n - 1] = 0;
        if (wcslen(line) > 2 && line[1] == L' ') {
            const wchar_t* path = line + 2;
            switch (line[0]) {
            case L'D':
                if (g_dir_count < MAX_ITEMS) wcscpy(g_dirs[g_dir_count++].path, path);
                break;
            case L'F':
                if (g_file_count < MAX_ITEMS) {
                    Item& item = g_files[g_file_count++];
                    wcscpy(item.path, path);
                    item.directory = -1;
                    // The deepest listed directory that holds it.
                    size_t best = 0;
                    for (int i = 0; i < g_dir_count; ++i) {
                        const size_t d = wcslen(g_dirs[i].path);
                        if (d > best && _wcsnicmp(g_dirs[i].path, path, d) == 0 && path[d] == L'\\' && !wcschr(path + d + 1, L'\\')) {
                            best = d;
                            item.directory = i;
                        }
                    }
                }
                break;
            case L'V': wcscpy(g_victim_dir, path); break;
            case L'W':
                if (g_victim_count < MAX_ITEMS) wcscpy(g_victims[g_victim_count++].path, path);
                break;
            case L'U':
                if (g_victim_dir_count < MAX_ITEMS) wcscpy(g_victim_dirs[g_victim_dir_count++].path, path);
                break;
            case L'P': g_pause_ms = wcstoul(path, nullptr, 10); break;
            default: break;
            }
        }
        line = end ? end + 1 : nullptr;
    }
    return true;
}

void write_tracked(const wchar_t* tag, const Tracked* list, int count) {
    for (int i = 0; i < count; ++i) {
        const Key& k = list[i].key;
        const Key& o = list[i].origin;
        log_line(L"%ls %lu %lu %lu %lu %lu %lu %lu %lu %lu %llu %d %ls", tag, k.volume, k.index_high, k.index_low,
                 k.creation.dwHighDateTime, k.creation.dwLowDateTime, o.index_high, o.index_low,
                 o.creation.dwHighDateTime, o.creation.dwLowDateTime, list[i].at, list[i].created ? 1 : 0,
                 list[i].path);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) return 87;
    QueryPerformanceFrequency(&g_frequency);
    QueryPerformanceCounter(&g_start_count);
    g_rng = wcstoull(argv[3], nullptr, 10) * 2654435761ull + 0x9E3779B97F4A7C15ull;
    g_log = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, LOG_CHARS * sizeof(wchar_t)));
    g_changed = static_cast<Tracked*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, MAX_KEYS * sizeof(Tracked)));
    g_removed = static_cast<Tracked*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, MAX_KEYS * sizeof(Tracked)));
    if (!g_log || !g_changed || !g_removed) return 8;
    if (!read_plan(argv[1])) return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[4]);
    HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
    if (!ready || !stop) return static_cast<int>(GetLastError());
    SetEvent(ready);

    int attempts = 0;
    int done = 0;
    constexpr int MAX_ATTEMPTS = 20000;
    while (attempts < MAX_ATTEMPTS) {
        const DWORD pause = g_pause_ms ? next_random(g_pause_ms + 1) : 0;
        if (WaitForSingleObject(stop, pause) == WAIT_OBJECT_0) break;
        release_holds(false);
        if (change_once(&done)) ++attempts;
    }
    release_holds(true);
    write_tracked(L"C", g_changed, g_changed_count);
    write_tracked(L"R", g_removed, g_removed_count);
    log_line(L"N %d %d", attempts, done);

    HANDLE report = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (report == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    DWORD written = 0;
    const BOOL ok = WriteFile(report, g_log, static_cast<DWORD>(g_log_length * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(report);
    return ok ? 0 : 5;
}
