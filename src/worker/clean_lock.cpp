// One clean at a time per user, whether the window or the command line runs it: a named
// mutex in the session's own namespace. The scheduled clean runs with the user's interactive
// token, so in the same session; the global namespace would let any other user of the machine
// create the name first and refuse this user's every clean.
#include <windows.h>
#include <sddl.h>
#include <cwchar>

#include "fs/memory.h"
#include "worker/worker.h"

static HANDLE g_clean_lock = nullptr;

// "Local\ZORVEK_CLEANER_CLEAN_" and the user's SID; 0 when the SID cannot be read.
static int clean_lock_name(wchar_t* name, size_t capacity) {
    ScopedHandle token;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return 0;
    token.reset(raw);
    alignas(8) BYTE buffer[256];
    DWORD length = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &length)) return 0;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return 0;
    const int written = _snwprintf(name, capacity, L"Local\\ZORVEK_CLEANER_CLEAN_%ls", sid);
    LocalFree(sid);
    return written > 0 && static_cast<size_t>(written) < capacity;
}

// A mutex left by a process that ended mid-clean is abandoned, and taken over.
CleanLockResult take_clean_lock() {
    if (g_clean_lock) return CLEAN_LOCK_TAKEN;
    wchar_t name[160];
    if (!clean_lock_name(name, ARRAYSIZE(name))) return CLEAN_LOCK_FAILED;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (!mutex) return CLEAN_LOCK_FAILED;
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        g_clean_lock = mutex;
        return CLEAN_LOCK_TAKEN;
    }
    CloseHandle(mutex);
    return waited == WAIT_TIMEOUT ? CLEAN_LOCK_BUSY : CLEAN_LOCK_FAILED;
}

// Called on the thread that took the lock: a mutex belongs to its owning thread.
void release_clean_lock() {
    if (!g_clean_lock) return;
    ReleaseMutex(g_clean_lock);
    CloseHandle(g_clean_lock);
    g_clean_lock = nullptr;
}
