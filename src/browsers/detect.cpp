// Finding the current user's running browsers: the mask that scan and deletion consult,
// and the list of processes that the closure works on.
#include "browsers/browsers.h"
#include "browsers/browsers_internal.h"
#include "fs/fs.h"
#include "fs/memory.h"

#include <tlhelp32.h>

struct BrowserInfo {
    const wchar_t* image;
    const wchar_t* display;
    BrowserIndex browser;
};

static constexpr BrowserInfo BROWSER_TABLE[] = {
    {L"chrome.exe",    L"Chrome",           BROWSER_CHROME},
    {L"msedge.exe",    L"Edge",             BROWSER_EDGE},
    {L"brave.exe",     L"Brave",            BROWSER_BRAVE},
    {L"vivaldi.exe",   L"Vivaldi",          BROWSER_VIVALDI},
    {L"opera.exe",     L"Opera / Opera GX", BROWSER_OPERA},
    {L"firefox.exe",   L"Firefox",          BROWSER_FIREFOX},
    {L"chromium.exe",  L"Chromium",         BROWSER_CHROMIUM},
    {L"waterfox.exe",  L"Waterfox",         BROWSER_WATERFOX},
    {L"librewolf.exe", L"LibreWolf",        BROWSER_LIBREWOLF},
    {L"zen.exe",       L"Zen",              BROWSER_ZEN},
    {L"floorp.exe",    L"Floorp",           BROWSER_FLOORP},
    {L"palemoon.exe",  L"Pale Moon",        BROWSER_PALE_MOON},
    {L"arc.exe",       L"Arc",              BROWSER_ARC},
};
static_assert(ARRAYSIZE(BROWSER_TABLE) == BROWSER_COUNT);

// A row's place is its browser's index, which the process list and the scan slots keep.
static constexpr bool rows_stand_at_their_index() {
    for (uint32_t i = 0; i < BROWSER_COUNT; ++i)
        if (BROWSER_TABLE[i].browser != i) return false;
    return true;
}
static_assert(rows_stand_at_their_index());

static constexpr DWORD IMAGE_PATH_CHARS = 2048;
static constexpr DWORD TOKEN_USER_BYTES = 2048;

int same_session(DWORD pid) {
    DWORD own = 0;
    DWORD other = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &own)) return -1;
    if (!ProcessIdToSessionId(pid, &other)) return -1;
    return own == other ? 1 : 0;
}

// The error of the failing call is put back after the tokens are closed, so that the
// caller records why the owner could not be established, not what the closing left.
int same_user(HANDLE process) {
    alignas(TOKEN_USER) BYTE own_user[TOKEN_USER_BYTES];
    alignas(TOKEN_USER) BYTE other_user[TOKEN_USER_BYTES];
    HANDLE own_token = nullptr;
    HANDLE other_token = nullptr;
    DWORD size = 0;
    DWORD error = 0;
    int result = -1;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own_token)) {
        error = GetLastError();
    } else if (!OpenProcessToken(process, TOKEN_QUERY, &other_token)) {
        error = GetLastError();
    } else if (!GetTokenInformation(own_token, TokenUser, own_user, sizeof(own_user), &size)) {
        error = GetLastError();
    } else if (!GetTokenInformation(other_token, TokenUser, other_user, sizeof(other_user), &size)) {
        error = GetLastError();
    } else {
        const PSID own_sid = reinterpret_cast<TOKEN_USER*>(own_user)->User.Sid;
        const PSID other_sid = reinterpret_cast<TOKEN_USER*>(other_user)->User.Sid;
        result = EqualSid(own_sid, other_sid) ? 1 : 0;
    }
    if (other_token) CloseHandle(other_token);
    if (own_token) CloseHandle(own_token);
    if (result < 0) SetLastError(error);
    return result;
}

// The owner's SID decides, not the session: the same user's browser in another session (a
// second remote session, SSH, a task run whether the user is logged on or not) works in the
// same profile folders. A user's own processes open for that user in every session, so one
// that refuses in another session belongs to somebody else.
int is_user_process(DWORD pid) {
    ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (process.valid()) return same_user(process.get());
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && same_session(pid) == 0) return 0;
    SetLastError(error);
    return -1;
}

// The ASCII rule, as for the mask: lstrcmpiW follows the user's locale and skips characters
// such as the soft hyphen, so it would take another program's "chr\u00adome.exe" for Chrome.
int browser_index_of_name(const wchar_t* name) {
    if (!name) return -1;
    for (uint32_t i = 0; i < BROWSER_COUNT; ++i) {
        if (names_equal(name, BROWSER_TABLE[i].image)) return static_cast<int>(i);
    }
    return -1;
}

int browser_index_of_image_path(const wchar_t* path) {
    if (!path) return -1;
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at; ++at) {
        if (*at == L'\\') name = at + 1;
    }
    return browser_index_of_name(name);
}

const wchar_t* browser_display_name(uint32_t browser) {
    return browser < BROWSER_COUNT ? BROWSER_TABLE[browser].display : L"";
}

int image_browser_index(HANDLE process) {
    wchar_t image[IMAGE_PATH_CHARS];
    DWORD length = ARRAYSIZE(image);
    if (!QueryFullProcessImageNameW(process, 0, image, &length)) return -1;
    return browser_index_of_image_path(image);
}

uint32_t scan_browser_bits(const wchar_t* exe_name) {
    const int browser = browser_index_of_name(exe_name);
    if (browser < 0) return 0;
    uint32_t bits = 0;
    // Opera and Opera GX share one process, so "opera.exe" sets two bits.
    for (uint32_t slot = 0; slot < SCAN_BROWSER_COUNT; ++slot) {
        if (SCAN_BROWSER_SLOTS[slot].browser == static_cast<uint32_t>(browser)) bits |= 1u << slot;
    }
    return bits;
}

// A process whose owner cannot be established counts as the user's: its browser's caches
// are then left alone rather than deleted under it.
uint32_t user_browser_bits(DWORD pid, const wchar_t* exe_name) {
    const uint32_t bits = scan_browser_bits(exe_name);
    if (bits == 0) return 0;
    return is_user_process(pid) != 0 ? bits : 0;
}

uint32_t get_running_browser_mask() {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return ALL_SCAN_BROWSERS_MASK;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    uint32_t mask = 0;
    BOOL more = Process32FirstW(snapshot.get(), &entry);
    while (more) {
        mask |= user_browser_bits(entry.th32ProcessID, entry.szExeFile);
        more = Process32NextW(snapshot.get(), &entry);
    }
    const DWORD end = GetLastError();
    return end == ERROR_NO_MORE_FILES ? mask : ALL_SCAN_BROWSERS_MASK;
}

// A process that ended while it was being inspected is simply gone, not unproved: only a
// process that still runs makes the list unchecked.
static void count_unchecked(BrowserProcessList* list, HANDLE process, DWORD error) {
    if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return;
    ++list->unchecked;
    list->last_error = error;
}

// OpenProcess and ProcessIdToSessionId answer ERROR_INVALID_PARAMETER for an id that no
// longer names a process: the process exited after the snapshot was taken.
static int process_is_gone(DWORD error) {
    return error == ERROR_INVALID_PARAMETER;
}

void add_browser_process(BrowserProcessList* list, DWORD pid, const wchar_t* exe_name) {
    const int browser = browser_index_of_name(exe_name);
    if (browser < 0) return;

    const int session = same_session(pid);
    if (session == 0) return;
    if (session < 0) {
        const DWORD error = GetLastError();
        if (!process_is_gone(error)) count_unchecked(list, nullptr, error);
        return;
    }

    ScopedHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) {
        const DWORD error = GetLastError();
        if (!process_is_gone(error)) count_unchecked(list, nullptr, error);
        return;
    }

    const int user = same_user(process.get());
    if (user == 0) return;
    if (user < 0) {
        count_unchecked(list, process.get(), GetLastError());
        return;
    }

    // A failed wait proves nothing about the process, so it is not taken as an exit.
    const DWORD wait = WaitForSingleObject(process.get(), 0);
    if (wait == WAIT_OBJECT_0) return;
    if (wait != WAIT_TIMEOUT) {
        count_unchecked(list, process.get(), GetLastError());
        return;
    }

    // The snapshot's name is only what the process was started as; the image must agree.
    if (image_browser_index(process.get()) != browser) {
        count_unchecked(list, process.get(), GetLastError());
        return;
    }

    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel_time{};
    FILETIME user_time{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel_time, &user_time)) {
        count_unchecked(list, process.get(), GetLastError());
        return;
    }

    if (list->count >= BROWSER_LIST_CAPACITY) {
        ++list->unchecked;
        list->last_error = ERROR_MORE_DATA;
        return;
    }
    BrowserProcess& entry = list->entries[list->count];
    entry.process = process.detach();
    entry.pid = pid;
    entry.created = created;
    entry.browser = static_cast<uint32_t>(browser);
    ++list->count;
}

BrowserProcessList* build_browser_list(uint32_t* error) {
    uint32_t ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    BrowserProcessList* list = alloc_zeroed<BrowserProcessList>(1);
    if (!list) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
        *error = GetLastError();
        free_block(list);
        return nullptr;
    }

    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    BOOL more = Process32FirstW(snapshot.get(), &entry);
    while (more) {
        add_browser_process(list, entry.th32ProcessID, entry.szExeFile);
        more = Process32NextW(snapshot.get(), &entry);
    }
    const DWORD end = GetLastError();
    snapshot.reset();

    if (end == ERROR_NO_MORE_FILES) {
        *error = list->last_error;
    } else {
        ++list->unchecked;
        list->last_error = end;
        *error = end;
    }
    return list;
}

// A failed wait counts as running: nothing is taken as closed without proof.
static int still_runs(HANDLE process) {
    return WaitForSingleObject(process, 0) != WAIT_OBJECT_0;
}

uint32_t count_running(const BrowserProcessList* list) {
    if (!list) return 0;
    uint32_t running = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (still_runs(list->entries[i].process)) ++running;
    }
    return running;
}

// A name goes in only with its separator and at least its first letter, so that a full
// buffer never glues two names together or ends in a dangling ", ".
static int append_browser_name(wchar_t* names, uint32_t capacity, uint32_t* length, const wchar_t* name) {
    const uint32_t separator = *length > 0 ? 2 : 0;
    if (!name[0] || *length + separator + 2 > capacity) return 0;
    if (separator) {
        names[(*length)++] = L',';
        names[(*length)++] = L' ';
    }
    for (; *name && *length + 1 < capacity; ++name) names[(*length)++] = *name;
    names[*length] = 0;
    return 1;
}

uint32_t summarize_browser_list(const BrowserProcessList* list, BrowserSummary* summary, uint32_t capacity) {
    if (!summary) return 0;
    summary->total = 0;
    summary->running = 0;
    summary->unchecked = 0;
    summary->last_error = 0;
    if (capacity > ARRAYSIZE(summary->names)) capacity = ARRAYSIZE(summary->names);
    if (capacity != 0) summary->names[0] = 0;
    if (!list) return 0;

    summary->total = list->count;
    summary->unchecked = list->unchecked;
    summary->last_error = list->last_error;
    // One wait per entry serves both the count and the names, so the two always agree.
    uint32_t named = 0;
    uint32_t length = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const BrowserProcess& entry = list->entries[i];
        if (!still_runs(entry.process)) continue;
        ++summary->running;
        if (entry.browser >= BROWSER_COUNT) continue;
        const uint32_t bit = 1u << entry.browser;
        if (named & bit) continue;
        if (append_browser_name(summary->names, capacity, &length, BROWSER_TABLE[entry.browser].display)) named |= bit;
    }
    return named;
}

void free_browser_list(BrowserProcessList* list) {
    if (!list) return;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->entries[i].process) CloseHandle(list->entries[i].process);
    }
    free_block(list);
}
