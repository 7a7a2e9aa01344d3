// One clean at a time per user, whether the window or the command line runs it, in every
// session of that user: a lock file in the user's own local application data, held open
// without sharing for the length of the clean. Nobody else can make a file there first, and
// a process that ends mid-clean lets go of it with its last handle.
#include <windows.h>
#include <knownfolders.h>

#include "fs/fs.h"
#include "fs/memory.h"
#include "worker/worker.h"

static HANDLE g_clean_lock = nullptr;

// LocalAppData\ZORVEK\Cleaner, made when missing; 0 when the known folder cannot be had.
int clean_lock_path(wchar_t* path) {
    wchar_t folder[PATH_BUFFER_CHARS];
    if (!get_known_folder_path(FOLDERID_LocalAppData, folder)) return 0;
    wchar_t program[PATH_BUFFER_CHARS];
    if (!join_path(program, folder, L"ZORVEK") || !join_path(folder, program, L"Cleaner")) return 0;
    CreateDirectoryW(program, nullptr);
    CreateDirectoryW(folder, nullptr);
    return join_path(path, folder, L"clean.lock");
}

// The file is opened for reading, which is what sharing is checked against; nothing is ever
// written to it, and a link in its place is opened as itself.
CleanLockResult take_clean_lock() {
    if (g_clean_lock) return CLEAN_LOCK_TAKEN;
    wchar_t path[PATH_BUFFER_CHARS];
    if (!clean_lock_path(path)) return CLEAN_LOCK_FAILED;
    HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? CLEAN_LOCK_BUSY : CLEAN_LOCK_FAILED;
    }
    g_clean_lock = file;
    return CLEAN_LOCK_TAKEN;
}

void release_clean_lock() {
    if (!g_clean_lock) return;
    CloseHandle(g_clean_lock);
    g_clean_lock = nullptr;
}
