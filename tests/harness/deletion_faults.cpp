// Faults made to happen inside the deletion self-test (see deletion_faults.h).
#include "deletion_faults.h"

#include <cwchar>

#include "fixture.h"
#include "import_swap.h"

using FileOpener = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using QueryByHandle = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
using SetByHandle = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
using FinalPath = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
// The import slots through which this module reaches these four calls; replace_import swaps them,
// and the g_ pointers below keep the originals.
extern "C" FileOpener __imp_CreateFileW;
extern "C" QueryByHandle __imp_GetFileInformationByHandleEx;
extern "C" SetByHandle __imp_SetFileInformationByHandle;
extern "C" FinalPath __imp_GetFinalPathNameByHandleW;

namespace zt {
namespace {

// The file the self-test must protect; the scan hooks show it as DISGUISE and map DISGUISE back to
// it on open.
constexpr wchar_t PROTECTED[] = L"Cookies";
constexpr wchar_t DISGUISE[] = L"data_1";   // a name the Chromium cache rule accepts
constexpr wchar_t CANDIDATE[] = L"index";

// Real functions captured in the constructor before any swap, so each hook forwards to them and
// not to itself.
FileOpener g_open;
QueryByHandle g_query;
SetByHandle g_set;
FinalPath g_final_path;
// g_held is meaningful only while g_holding is true.
HeldObject g_held;
bool g_holding;

// Example: "C:\t\index" with "index" gives length 10 and name_length 5, so path[4] must be a
// backslash and the tail "index" matches case-insensitively; a bare "index" fails because length
// must exceed name_length.
bool has_last_component(const wchar_t* path, const wchar_t* name) {
    const size_t length = wcslen(path);
    const size_t name_length = wcslen(name);
    return length > name_length && path[length - name_length - 1] == L'\\' &&
           _wcsicmp(path + length - name_length, name) == 0;
}

// `path` with its last component replaced by `name`, into `out` of FIXTURE_PATH_CHARS + 8.
bool with_last_component(wchar_t* out, const wchar_t* path, const wchar_t* name) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash) return false;
    const size_t keep = static_cast<size_t>(slash - path) + 1;
    // out holds FIXTURE_PATH_CHARS + 8 characters, and >= keeps one of them for the terminator.
    if (keep + wcslen(name) >= FIXTURE_PATH_CHARS + 8) return false;
    wmemcpy(out, path, keep);
    wcscpy(out + keep, name);
    return true;
}

HANDLE WINAPI open_disguised(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                             DWORD flags, HANDLE templ) {
    wchar_t real[FIXTURE_PATH_CHARS + 8];
    // A path ending in data_1 opens Cookies in the same folder, so the file the scan listed as
    // cache is the protected one; a null path passes through unchanged.
    if (path && has_last_component(path, DISGUISE) && with_last_component(real, path, PROTECTED)) path = real;
    return g_open(path, access, share, security, disposition, flags, templ);
}

BOOL WINAPI list_disguised(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD bytes) {
    if (!g_query(handle, kind, buffer, bytes)) return FALSE;
    // Only directory-listing classes are rewritten; every other query returns as the real call
    // left it.
    if (kind != FileIdBothDirectoryInfo && kind != FileIdBothDirectoryRestartInfo) return TRUE;
    for (auto* record = static_cast<BYTE*>(buffer);;) {
        auto* entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(record);
        // FileName has no terminator, so the byte length is checked before comparing; DISGUISE is
        // shorter than PROTECTED, so the new name fits in the same record.
        if (entry->FileNameLength == wcslen(PROTECTED) * sizeof(wchar_t) &&
            wcsncmp(entry->FileName, PROTECTED, wcslen(PROTECTED)) == 0) {
            wmemcpy(entry->FileName, DISGUISE, wcslen(DISGUISE));
            entry->FileNameLength = static_cast<DWORD>(wcslen(DISGUISE) * sizeof(wchar_t));
        }
        // A zero offset marks the last record in the buffer.
        if (entry->NextEntryOffset == 0) break;
        record += entry->NextEntryOffset;
    }
    return TRUE;
}

DWORD WINAPI final_path_disguised(HANDLE handle, LPWSTR out, DWORD capacity, DWORD flags) {
    const DWORD n = g_final_path(handle, out, capacity, flags);
    // A failed call, or one whose result did not fit in capacity, is returned untouched.
    if (n == 0 || n >= capacity || !has_last_component(out, PROTECTED)) return n;
    wchar_t shown[FIXTURE_PATH_CHARS + 8];
    if (!with_last_component(shown, out, DISGUISE) || wcslen(shown) >= capacity) return n;
    wcscpy(out, shown);
    return static_cast<DWORD>(wcslen(out));
}

// The first look at "index" after it was written is the scan's: from then on it is held.
HANDLE WINAPI open_and_hold(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                            DWORD flags, HANDLE templ) {
    // Only the first OPEN_EXISTING of "index" takes the hold; if hold_open fails, g_holding stays
    // false and the next such open tries again.
    if (!g_holding && path && disposition == OPEN_EXISTING && has_last_component(path, CANDIDATE)) {
        DWORD error = 0;
        g_holding = hold_open(&g_held, path, FILE_SHARE_READ | FILE_SHARE_WRITE, &error);
    }
    return g_open(path, access, share, security, disposition, flags, templ);
}

BOOL WINAPI mark_and_delete_beside(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD bytes) {
    const BOOL marked = g_set(handle, kind, info, bytes);
    // Only a successful disposition mark triggers the side deletion; other set calls return as is.
    if (!marked || kind != FileDispositionInfo) return marked;
    wchar_t path[FIXTURE_PATH_CHARS + 8];
    wchar_t beside[FIXTURE_PATH_CHARS + 8];
    const DWORD n = g_final_path(handle, path, ARRAYSIZE(path), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // Removes Cookies beside the marked file, so the protected file disappears while the deletion
    // runs.
    if (n > 0 && n < ARRAYSIZE(path) && with_last_component(beside, path, PROTECTED)) DeleteFileW(beside);
    // Clears any error DeleteFileW left, so the caller sees only the mark's success.
    SetLastError(ERROR_SUCCESS);
    return marked;
}

}  // namespace

DeletionFaultScope::DeletionFaultScope(DeletionFault fault) : fault_(fault) {
    // All four originals are captured whatever the fault, so the destructor can write every slot
    // back.
    g_open = __imp_CreateFileW;
    g_query = __imp_GetFileInformationByHandleEx;
    g_set = __imp_SetFileInformationByHandle;
    g_final_path = __imp_GetFinalPathNameByHandleW;
    g_holding = false;
    switch (fault_) {
    case FAULT_SCAN_TAKES_COOKIES:
        replace_import(&__imp_CreateFileW, open_disguised);
        replace_import(&__imp_GetFileInformationByHandleEx, list_disguised);
        replace_import(&__imp_GetFinalPathNameByHandleW, final_path_disguised);
        break;
    case FAULT_INDEX_HELD: replace_import(&__imp_CreateFileW, open_and_hold); break;
    case FAULT_COOKIES_DELETED: replace_import(&__imp_SetFileInformationByHandle, mark_and_delete_beside); break;
    }
}

// A second call does nothing, since g_holding is already false.
void DeletionFaultScope::release() {
    if (g_holding) zt::release(&g_held);
    g_holding = false;
}

DeletionFaultScope::~DeletionFaultScope() {
    release();
    // Every slot is restored, including those this fault never swapped, which get their own value
    // back.
    replace_import(&__imp_CreateFileW, g_open);
    replace_import(&__imp_GetFileInformationByHandleEx, g_query);
    replace_import(&__imp_SetFileInformationByHandle, g_set);
    replace_import(&__imp_GetFinalPathNameByHandleW, g_final_path);
}

}  // namespace zt
