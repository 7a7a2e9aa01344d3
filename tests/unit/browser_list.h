// Browser process lists in the browser tests: one owned for a test's scope, and its entries
// looked up by process id.
#pragma once
#include <windows.h>

#include "browsers/browsers.h"
#include "browsers/browsers_internal.h"

namespace browser_list {

// Owns a list made by build_browser_list or by hand.
class ListHolder {
public:
    explicit ListHolder(BrowserProcessList* list) : list_(list) {}
    ListHolder(const ListHolder&) = delete;
    ListHolder& operator=(const ListHolder&) = delete;
    ~ListHolder() { free_browser_list(list_); }
    [[nodiscard]] BrowserProcessList* get() const { return list_; }
    void reset(BrowserProcessList* list) {
        free_browser_list(list_);
        list_ = list;
    }

private:
    BrowserProcessList* list_;
};

// The entry for `pid`, or null.
inline BrowserProcess* find_entry(BrowserProcessList* list, DWORD pid) {
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->entries[i].pid == pid) return &list->entries[i];
    }
    return nullptr;
}

inline const BrowserProcess* find_entry(const BrowserProcessList* list, DWORD pid) {
    return find_entry(const_cast<BrowserProcessList*>(list), pid);
}

}  // namespace browser_list
