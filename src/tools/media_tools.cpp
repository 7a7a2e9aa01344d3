// The media tools beside the executable: present means an ordinary file, looked at anew each time.
#include <windows.h>

#include "tools/downloader_internal.h"
#include "tools/tools_internal.h"

// A directory or a link standing in the tool's place is not the tool.
int is_file_present(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

int format_selection() {
    HWND combo = g_tools.page ? GetDlgItem(g_tools.page, IDC_TOOLS_FORMAT) : nullptr;
    if (!combo) return FORMAT_MP4;
    return SendMessageW(combo, CB_GETCURSEL, 0, 0) == FORMAT_MP3 ? FORMAT_MP3 : FORMAT_MP4;
}

void set_tools_status_pair(const TextPair& pair) {
    set_tools_status(tools_text(pair));
}
