// Browser guard: what other subsystems call.
#pragma once
#include <windows.h>
#include <cstdint>

// ---- Browser process detection -----------------------------------------------------------
// Bit s of the running-browser mask is browser slot s of the scan plan (Chrome, Edge, Brave,
// Vivaldi, Opera, Opera GX, Firefox); all bits set means the process list could not be read.
constexpr uint32_t SCAN_BROWSER_COUNT = 7;
constexpr uint32_t ALL_SCAN_BROWSERS_MASK = (1u << SCAN_BROWSER_COUNT) - 1;

constexpr uint32_t BROWSER_COUNT = 13;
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
// 1 when the user answers Yes; force 1 asks the second consent.
[[nodiscard]] int ask_browser_consent(HWND owner, int force, int language, const BrowserSummary& summary);
