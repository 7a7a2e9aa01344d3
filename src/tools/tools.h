// The tools page: what the main window calls.
#pragma once
#include <windows.h>

// 1 while the tools page runs a download, a setup or an uninstall job.
[[nodiscard]] int tools_page_busy();
// Switches the tools page's language; 0 when the page refuses the switch.
[[nodiscard]] int set_tools_language(int language);
// Shows the tools page of a mode (1 download, 2 uninstall) over the cleaner page, or closes it
// for mode 0; 0 when the page could not be shown.
[[nodiscard]] int open_tools_page(HWND main_window, int mode, int language, int dpi, wchar_t drive_letter);
