// List views of the program read and driven from this process: the list's own messages carry
// their records through memory taken in the program's process.
#include "driver.h"

#include <commctrl.h>
#include <cwchar>

namespace gui {

namespace {

// A block in the program's process, released when it goes.
class RemoteBlock {
public:
    // The block is allocated in the target process. at() gives an address valid only there, to
    // hand to messages or to the read and write calls.
    RemoteBlock(HANDLE process, size_t bytes)
        : process_(process), at_(VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    ~RemoteBlock() {
        if (at_) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
    }
    // Copying is forbidden so that each block is released exactly once.
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;
    [[nodiscard]] bool valid() const { return at_ != nullptr; }
    [[nodiscard]] unsigned char* at(size_t offset = 0) const { return static_cast<unsigned char*>(at_) + offset; }
    [[nodiscard]] bool write(size_t offset, const void* data, size_t bytes) const {
        SIZE_T done = 0;
        // A partial transfer counts as failure.
        return WriteProcessMemory(process_, at(offset), data, bytes, &done) && done == bytes;
    }
    [[nodiscard]] bool read(size_t offset, void* data, size_t bytes) const {
        SIZE_T done = 0;
        return ReadProcessMemory(process_, at(offset), data, bytes, &done) && done == bytes;
    }

private:
    HANDLE process_;
    void* at_;
};

// This is the time each list message waits for a list that is not answering.
constexpr DWORD LIST_WAIT_MS = 10000;

}  // namespace

int list_rows(HWND list) {
    DWORD_PTR rows = 0;
    // The function returns -1 when the list does not answer in time.
    if (!SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, LIST_WAIT_MS, &rows)) return -1;
    return static_cast<int>(rows);
}

int selected_list_row(HWND list) {
    DWORD_PTR row = 0;
    // A start of -1 searches from the first row. When no row is selected, the list's -1 comes back
    // and is returned as -1.
    if (!SendMessageTimeoutW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED, SMTO_NORMAL, LIST_WAIT_MS, &row))
        return -1;
    return static_cast<int>(static_cast<LRESULT>(row));
}

void list_cell(const App& app, HWND list, int row, int column, wchar_t* out, int capacity) {
    out[0] = 0;
    if (capacity <= 0) return;
    const size_t text_bytes = static_cast<size_t>(capacity) * sizeof(wchar_t);
    // The remote block holds the LVITEMW record followed by room for capacity characters. The
    // record's text pointer points into that room, so the list writes the text where read can
    // fetch it.
    RemoteBlock block(app.process.hProcess, sizeof(LVITEMW) + text_bytes);
    if (!block.valid()) return;
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = reinterpret_cast<wchar_t*>(block.at(sizeof(LVITEMW)));
    item.cchTextMax = capacity;
    DWORD_PTR length = 0;
    if (!block.write(0, &item, sizeof(item)) ||
        !SendMessageTimeoutW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.at()),
                             SMTO_NORMAL, LIST_WAIT_MS, &length) ||
        !block.read(sizeof(LVITEMW), out, text_bytes)) {
        out[0] = 0;
        return;
    }
    // The last character is forced to a terminator, in case the text filled the whole buffer.
    out[capacity - 1] = 0;
}

int list_row_named(const App& app, HWND list, const wchar_t* name) {
    wchar_t shown[512];
    // A failed row count of -1 runs the loop zero times. The match is exact and case-sensitive on
    // the first column, so names of 512 characters or more never match.
    for (int row = 0, rows = list_rows(list); row < rows; ++row) {
        list_cell(app, list, row, 0, shown, ARRAYSIZE(shown));
        if (wcscmp(shown, name) == 0) return row;
    }
    return -1;
}

bool select_list_row(const App& app, HWND list, int row) {
    RemoteBlock block(app.process.hProcess, sizeof(LVITEMW));
    if (!block.valid()) return false;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    // The row is made both selected and focused.
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    DWORD_PTR done = 0;
    // Success requires reading the selection back. If an earlier row is also selected, the first
    // selected row differs and the result is false.
    return block.write(0, &state, sizeof(state)) &&
           SendMessageTimeoutW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.at()),
                               SMTO_NORMAL, LIST_WAIT_MS, &done) &&
           selected_list_row(list) == row;
}

bool choose_listed(const App& app, HWND list, const wchar_t* name) {
    const int row = list_row_named(app, list, name);
    return row >= 0 && select_list_row(app, list, row);
}

}  // namespace gui
