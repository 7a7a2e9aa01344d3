// Browser guard internals shared by detection, closure and their tests.
#pragma once
#include "browsers/browsers.h"

// 1 same, 0 different, -1 not established (the Windows error stays in GetLastError).
[[nodiscard]] int same_session(DWORD pid);
[[nodiscard]] int same_user(HANDLE process);
[[nodiscard]] int is_user_process(DWORD pid);

// Browser index of a process's image file, or -1.
[[nodiscard]] int image_browser_index(HANDLE process);
[[nodiscard]] int browser_index_of_name(const wchar_t* name);
[[nodiscard]] int browser_index_of_image_path(const wchar_t* path);
[[nodiscard]] const wchar_t* browser_display_name(uint32_t browser);

// Running-browser mask bits that a process named `exe_name` stands for.
[[nodiscard]] uint32_t scan_browser_bits(const wchar_t* exe_name);
[[nodiscard]] uint32_t user_browser_bits(DWORD pid, const wchar_t* exe_name);

// Inspects one process of a snapshot and lists it, counts it as unchecked, or ignores it.
void add_browser_process(BrowserProcessList* list, DWORD pid, const wchar_t* exe_name);

// The consent dialogs: their text, caption and message-box type.
constexpr uint32_t CONSENT_TEXT_CHARS = 2048;
extern const wchar_t CONSENT_CAPTION[];
void compose_browser_consent(wchar_t* buffer, uint32_t capacity, int force, int language, const BrowserSummary& summary);
[[nodiscard]] UINT consent_box_type(int language);

// EnumWindows callback of the polite closure; the LPARAM is the BrowserProcessList.
BOOL CALLBACK post_close_to_window(HWND window, LPARAM list);
