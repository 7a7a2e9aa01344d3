// This executable's import table entries replaced for one test's scope.
#include "import_swap.h"

#include "fixture.h"

using FileInfoQuery = BOOL(WINAPI*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
extern "C" FileInfoQuery __imp_GetFileInformationByHandle;

namespace zt {
namespace {

struct SeenDirectory {
    DWORD volume, index_high, index_low;
    FILETIME creation;
};
FileInfoQuery g_real_query;
SeenDirectory g_seen[16384];
LONG g_seen_count;
SRWLOCK g_seen_lock = SRWLOCK_INIT;

// Called from any thread of the test: a worker's scan or clean queries while the test looks on.
BOOL WINAPI query_with_stable_creation(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
    if (!g_real_query(handle, info)) return FALSE;
    if (!(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return TRUE;
    AcquireSRWLockExclusive(&g_seen_lock);
    bool found = false;
    for (LONG i = 0; i < g_seen_count && !found; ++i) {
        const SeenDirectory& seen = g_seen[i];
        if (seen.volume == info->dwVolumeSerialNumber && seen.index_high == info->nFileIndexHigh &&
            seen.index_low == info->nFileIndexLow) {
            info->ftCreationTime = seen.creation;
            found = true;
        }
    }
    if (!found && g_seen_count < static_cast<LONG>(ARRAYSIZE(g_seen)))
        g_seen[g_seen_count++] = {info->dwVolumeSerialNumber, info->nFileIndexHigh, info->nFileIndexLow,
                                  info->ftCreationTime};
    ReleaseSRWLockExclusive(&g_seen_lock);
    return TRUE;
}

}  // namespace

// The real query is kept before the swap: the replacement calls it.
StableDirectoryTimes::StableDirectoryTimes(bool wanted) : active_(wanted && is_wine()) {
    if (!active_) return;
    g_real_query = __imp_GetFileInformationByHandle;
    g_seen_count = 0;
    replace_import(&__imp_GetFileInformationByHandle, query_with_stable_creation);
}

StableDirectoryTimes::~StableDirectoryTimes() {
    if (active_) replace_import(&__imp_GetFileInformationByHandle, g_real_query);
}

}  // namespace zt
