// The tools page: what the main window calls.
#pragma once
#include <windows.h>

// The mode argument of open_tools_page; page button 150 + k stands for mode k.
enum ToolsPageMode : int {
    TOOLS_PAGE_NONE = 0,
    TOOLS_PAGE_DOWNLOAD = 1,
    TOOLS_PAGE_UNINSTALL = 2,
};

// 1 while the tools page runs a download, a setup or an uninstall job.
[[nodiscard]] int tools_page_busy();
// Switches the tools page's language; 0 when the page refuses the switch.
[[nodiscard]] int set_tools_language(int language);
// Lays the tools page out again at another DPI, with or without a job running.
void set_tools_dpi(int dpi);
// A read-only multi-line edit asks the dialog manager for every key: Tab would stay in it and
// Escape would make it close its parent window. After this it takes only its arrows and
// selection keys, so Tab moves on and Escape reaches the window.
void pass_dialog_keys(HWND read_only_edit);
// Shows the tools page of a mode (1 download, 2 uninstall) over the cleaner page, or closes it
// for mode 0; 0 when the page could not be shown.
[[nodiscard]] int open_tools_page(HWND main_window, int mode, int language, int dpi, wchar_t drive_letter);
// Remakes the tools page's brushes after the colours or the high-contrast setting changed, and
// repaints the page; nothing happens without a page.
void tools_colours_changed();
