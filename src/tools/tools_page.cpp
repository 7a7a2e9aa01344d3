#include "tools/tools.h"

// Until the tools page exists there is no job to run and no page to relabel.
int tools_page_busy() {
    return 0;
}

int set_tools_language(int language) {
    (void)language;
    return 1;
}

int open_tools_page(HWND main_window, int mode, int language, int dpi, wchar_t drive_letter) {
    (void)main_window;
    (void)language;
    (void)dpi;
    (void)drive_letter;
    return mode == 0 ? 1 : 0;
}
