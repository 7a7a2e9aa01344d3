// Browser guard: what other subsystems call.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string_view>

// ---- Browsers ----------------------------------------------------------------------------
// The browsers whose processes are closed before their caches go, in the order of their image
// names in BROWSER_TABLE (detect.cpp); BrowserProcess::browser and the scan slots hold these.
enum BrowserIndex : uint32_t {
    BROWSER_CHROME,
    BROWSER_EDGE,
    BROWSER_BRAVE,
    BROWSER_VIVALDI,
    BROWSER_OPERA,
    BROWSER_FIREFOX,
    BROWSER_CHROMIUM,
    BROWSER_WATERFOX,
    BROWSER_LIBREWOLF,
    BROWSER_ZEN,
    BROWSER_FLOORP,
    BROWSER_PALE_MOON,
    BROWSER_ARC,
    BROWSER_COUNT,
};

// ---- Browser slots of the scan plan ------------------------------------------------------
// How a browser's profiles are found under its root.
enum ProfileDiscovery : uint32_t { PROFILE_FOLDERS, ROOT_IS_PROFILE, EVERY_SUBFOLDER };

struct ScanBrowserSlot {
    const wchar_t* name;           // the same in both languages
    const wchar_t* profile_root;   // under local app data
    BrowserIndex browser;          // whose running process holds the caches
    ProfileDiscovery discovery;
};

// Slot s is bit s of the running-browser and deferred-browser masks.
inline constexpr ScanBrowserSlot SCAN_BROWSER_SLOTS[] = {
    {L"Chrome",   L"Google\\Chrome\\User Data",               BROWSER_CHROME,  PROFILE_FOLDERS},
    {L"Edge",     L"Microsoft\\Edge\\User Data",              BROWSER_EDGE,    PROFILE_FOLDERS},
    {L"Brave",    L"BraveSoftware\\Brave-Browser\\User Data", BROWSER_BRAVE,   PROFILE_FOLDERS},
    {L"Vivaldi",  L"Vivaldi\\User Data",                      BROWSER_VIVALDI, PROFILE_FOLDERS},
    {L"Opera",    L"Opera Software\\Opera Stable",            BROWSER_OPERA,   ROOT_IS_PROFILE},
    {L"Opera GX", L"Opera Software\\Opera GX Stable",         BROWSER_OPERA,   ROOT_IS_PROFILE},
    {L"Firefox",  L"Mozilla\\Firefox\\Profiles",              BROWSER_FIREFOX, EVERY_SUBFOLDER},
};
constexpr uint32_t SCAN_BROWSER_COUNT = sizeof(SCAN_BROWSER_SLOTS) / sizeof(SCAN_BROWSER_SLOTS[0]);

constexpr uint32_t scan_browser_slot(std::wstring_view name) {
    for (uint32_t slot = 0; slot < SCAN_BROWSER_COUNT; ++slot) {
        if (name == SCAN_BROWSER_SLOTS[slot].name) return slot;
    }
    return SCAN_BROWSER_COUNT;
}
constexpr uint32_t OPERA_GX_SLOT = scan_browser_slot(L"Opera GX");
static_assert(OPERA_GX_SLOT < SCAN_BROWSER_COUNT);

// ---- Browser process detection -----------------------------------------------------------
// All bits set means the process list could not be read.
constexpr uint32_t ALL_SCAN_BROWSERS_MASK = (1u << SCAN_BROWSER_COUNT) - 1;

constexpr uint32_t BROWSER_LIST_CAPACITY = 4096;
constexpr uint32_t BROWSER_NAMES_CHARS = 512;

struct BrowserProcess {
    HANDLE process;     // SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, owned by the list
    uint32_t pid;
    FILETIME created;   // tells this process apart from a later one that reuses its id
    uint32_t browser;   // browser index, 0 .. BROWSER_COUNT - 1
};

struct BrowserProcessList {
    BrowserProcess entries[BROWSER_LIST_CAPACITY];
    uint32_t count;
    uint32_t unchecked;
    uint32_t last_error;
};

struct BrowserSummary {
    uint32_t total;
    uint32_t running;
    uint32_t unchecked;
    uint32_t last_error;
    wchar_t names[BROWSER_NAMES_CHARS];
};

[[nodiscard]] uint32_t get_running_browser_mask();
[[nodiscard]] BrowserProcessList* build_browser_list(uint32_t* error);
[[nodiscard]] uint32_t count_running(const BrowserProcessList* list);
uint32_t summarize_browser_list(const BrowserProcessList* list, BrowserSummary* summary, uint32_t capacity);
void free_browser_list(BrowserProcessList* list);

// ---- Browser closure and consent ---------------------------------------------------------
// Nonzero stops a closure between its steps; the worker passes is_stop_requested.
using CancelCheck = int (*)();

// force 0 asks the listed browsers to close, force 1 ends those still running.
void close_browsers(BrowserProcessList* list, int force, CancelCheck cancelled);
// Which consent a closure step asks for: to close the listed browsers, then to end those still running.
enum ConsentRound : int {
    CONSENT_CLOSE = 0,
    CONSENT_FORCE_END = 1,
};
// 1 when the user answers Yes.
[[nodiscard]] int ask_browser_consent(HWND owner, ConsentRound round, int language, const BrowserSummary& summary);
