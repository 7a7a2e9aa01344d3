// Files in the test user's own profile (the program runs as the same user): caches and
// temporary files planted where the cleaner looks for them.
#include "driver.h"

#include <shlobj.h>
#include <cwchar>

#include "fixture.h"

namespace gui {

// Empties out first, so a failed lookup leaves an empty string. Then it copies the shell's path
// into out and frees the shell's buffer. It returns false when the copy is empty or fills all
// FIXTURE_PATH_CHARS, since a full buffer means the path did not fit.
bool known_folder(REFKNOWNFOLDERID id, wchar_t* out) {
    out[0] = 0;
    PWSTR path = nullptr;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) return false;
    const int n = _snwprintf(out, zt::FIXTURE_PATH_CHARS, L"%ls", path);
    CoTaskMemFree(path);
    return n > 0 && n < static_cast<int>(zt::FIXTURE_PATH_CHARS);
}

// Creates each missing ancestor in turn by cutting a copy of the path at every backslash. Errors
// on the intermediate folders are ignored; only the last folder decides the result, and a last
// folder that already exists counts as success.
bool make_dirs(const wchar_t* path) {
    wchar_t partial[zt::FIXTURE_PATH_CHARS];
    if (wcslen(path) >= ARRAYSIZE(partial)) return false;
    wcscpy(partial, path);
    // Starting three characters in skips a drive root such as C:\, which cannot be created.
    for (wchar_t* at = partial + 3; *at; ++at) {
        if (*at != L'\\') continue;
        *at = 0;
        CreateDirectoryW(partial, nullptr);
        *at = L'\\';
    }
    return CreateDirectoryW(partial, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// The folder is the path up to its last backslash, so a path with no backslash fails. After the
// file of size bytes is made, it is backdated to age_seconds ago; zero keeps the fresh times.
bool plant_file(const wchar_t* path, uint64_t size, uint64_t age_seconds) {
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    if (wcslen(path) >= ARRAYSIZE(folder)) return false;
    wcscpy(folder, path);
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (!slash) return false;
    *slash = 0;
    if (!make_dirs(folder) || !zt::make_file(path, size)) return false;
    if (age_seconds == 0) return true;
    const FILETIME then = zt::time_ago(age_seconds);
    return zt::set_times(path, &then, &then);
}

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Best effort: every failure is ignored, and a directory is removed only once its children are
// gone.
void remove_tree(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // Files and links are removed as themselves and never entered, so a directory link's target
    // survives. Clearing the attributes first lets read-only entries go.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(path);
        else DeleteFileW(path);
        return;
    }
    wchar_t pattern[zt::FIXTURE_PATH_CHARS];
    if (!zt::join(pattern, path, L"*")) return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
            wchar_t child[zt::FIXTURE_PATH_CHARS];
            if (zt::join(child, path, found.cFileName)) remove_tree(child);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path);
}

}  // namespace gui
