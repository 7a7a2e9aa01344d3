// The tools page: what the main window calls.
#pragma once

// 1 while the tools page runs a download, a setup or an uninstall job.
[[nodiscard]] int tools_page_busy();
// Switches the tools page's language; 0 when the page refuses the switch.
[[nodiscard]] int set_tools_language(int language);
