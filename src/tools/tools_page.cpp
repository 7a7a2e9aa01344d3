#include "tools/tools.h"

// Until the tools page exists there is no job to run and no page to relabel.
int tools_page_busy() {
    return 0;
}

int set_tools_language(int language) {
    (void)language;
    return 1;
}
