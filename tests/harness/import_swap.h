// Entries of this executable's import table replaced for a test's scope, so that a call the
// program makes answers the way Windows would where Wine cannot (a refused prompt, a full
// queue) or a person would (a message box).
#pragma once
#include <windows.h>

namespace zt {

// Writes one slot (`&__imp_Name`) of the table, which is read-only between writes.
template <typename Function>
void replace_import(Function* slot, Function value) {
    DWORD old = 0;
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof(*slot), old, &old);
}

// The slot replaced for the object's life.
template <typename Function>
class ImportSwap {
public:
    ImportSwap(Function* slot, Function replacement) : slot_(slot), saved_(*slot) {
        replace_import(slot_, replacement);
    }
    ImportSwap(const ImportSwap&) = delete;
    ImportSwap& operator=(const ImportSwap&) = delete;
    ~ImportSwap() { replace_import(slot_, saved_); }

private:
    Function* slot_;
    Function saved_;
};

// Wine 8 reports a directory's last write time as its creation time (it does not read the
// birth time), so a directory whose entries changed looks like another object and is never
// removed. NTFS keeps the creation time: while one of these is alive under Wine, this
// process's GetFileInformationByHandle answers with the first creation time it saw for each
// directory. Elsewhere it changes nothing.
class StableDirectoryTimes {
public:
    explicit StableDirectoryTimes(bool wanted = true);
    ~StableDirectoryTimes();
    StableDirectoryTimes(const StableDirectoryTimes&) = delete;
    StableDirectoryTimes& operator=(const StableDirectoryTimes&) = delete;

private:
    bool active_;
};

}  // namespace zt
