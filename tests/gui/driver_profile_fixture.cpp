// Files planted where the scan plan looks, for the GUI tests, and removed again.
#include "profile_fixture.h"

#include <cwchar>

#include "driver.h"
#include "zt.h"

namespace gui {
namespace {

// One folder under a base, with the category that category_of_path reports for paths inside it.
struct Root {
    Base base;
    const wchar_t* relative;   // ends with a backslash, or is empty for the base itself
    int category;
};

// Rows are tried in order and the first match wins.
static constexpr Root CATEGORY_ROOTS[] = {
    {BASE_LOCAL,        L"Google\\Chrome\\User Data\\",    0},
    {BASE_LOCAL,        L"Microsoft\\Edge\\User Data\\",   0},
    {BASE_LOCAL,        L"BraveSoftware\\",                0},
    {BASE_LOCAL,        L"Vivaldi\\",                      0},
    {BASE_LOCAL,        L"Opera Software\\",               0},
    {BASE_LOCAL,        L"Mozilla\\Firefox\\Profiles\\",   0},
    {BASE_LOCAL,        L"Temp\\",                         1},
    {BASE_WINDOWS,      L"Temp\\",                         1},
    {BASE_DRIVE,        L"Temp\\",                         1},
    {BASE_TEMP,         L"",                               1},
    {BASE_LOCAL,        L"D3DSCache\\",                    2},
    {BASE_LOCAL,        L"NVIDIA\\",                       2},
    {BASE_LOCAL,        L"AMD\\",                          2},
    {BASE_LOCAL,        L"Microsoft\\Windows\\Explorer\\", 2},
    {BASE_LOCAL,        L"CrashDumps\\",                   3},
    {BASE_LOCAL,        L"Microsoft\\Windows\\WER\\",      3},
    {BASE_PROGRAM_DATA, L"Microsoft\\Windows\\WER\\",      3},
    {BASE_WINDOWS,      L"Minidump\\",                     3},
    {BASE_ROAMING,      L"",                               4},
    {BASE_WINDOWS,      L"Logs\\",                         5},
    {BASE_WINDOWS,      L"Panther\\",                      5},
    {BASE_WINDOWS,      L"System32\\winevt\\Logs\\",       5},
};

}  // namespace

// Fails if any folder lookup fails or the Windows folder does not fit. BASE_DRIVE is always drive
// C, wherever Windows is.
bool find_bases(Bases* bases) {
    if (!known_folder(FOLDERID_LocalAppData, bases->path[BASE_LOCAL]) ||
        !known_folder(FOLDERID_RoamingAppData, bases->path[BASE_ROAMING]) ||
        !known_folder(FOLDERID_ProgramData, bases->path[BASE_PROGRAM_DATA]) ||
        !zt::temp_folder(bases->path[BASE_TEMP]))
        return false;
    // GetWindowsDirectoryW returns the size it needs when the buffer is too small, so n at or
    // above the capacity means the path did not fit.
    const UINT n = GetWindowsDirectoryW(bases->path[BASE_WINDOWS], zt::FIXTURE_PATH_CHARS);
    if (n == 0 || n >= zt::FIXTURE_PATH_CHARS) return false;
    wcscpy(bases->path[BASE_DRIVE], L"C:");
    return true;
}

// An empty relative part stands for the base folder itself.
bool full_path(const Bases& bases, Base base, const wchar_t* relative, wchar_t* out) {
    if (!relative[0]) {
        wcscpy(out, bases.path[base]);
        return true;
    }
    return zt::join(out, bases.path[base], relative);
}

namespace {

// The topmost folders plant() had to make: unplant() removes those and what is below them once
// they are empty, and never a folder that was there before.
constexpr int MAX_MADE = 128;
// Shared by plant(), which fills it, and unplant(), which reads it and drops folders that are
// gone. Entries are full paths, and g_made_count of them are valid.
wchar_t g_made[MAX_MADE][zt::FIXTURE_PATH_CHARS];
int g_made_count;

// Records the topmost folder below the base that does not exist yet. That is the folder plant_file
// will create first, so this must run before plant_file. Example: base C:\U\L and path
// C:\U\L\A\B\f.txt, with A present and B missing, records C:\U\L\A\B. A folder already noted
// (compared case-insensitively) is not noted twice, and a full list notes nothing.
void note_first_missing_folder(const wchar_t* base, const wchar_t* path) {
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    const size_t length = wcslen(path);
    if (length >= ARRAYSIZE(folder)) return;
    // Starting one past the base's length skips the backslash that follows the base.
    for (size_t i = wcslen(base) + 1; i < length; ++i) {
        if (path[i] != L'\\') continue;
        wmemcpy(folder, path, i);
        folder[i] = 0;
        if (GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES) continue;
        for (int m = 0; m < g_made_count; ++m)
            if (_wcsicmp(g_made[m], folder) == 0) return;
        if (g_made_count < MAX_MADE) wcscpy(g_made[g_made_count++], folder);
        return;
    }
}

// A folder counts when it equals a noted folder or lies below one. The check on the next character
// keeps C:\X\Ab from matching C:\X\A.
bool was_made_here(const wchar_t* folder) {
    for (int m = 0; m < g_made_count; ++m) {
        const size_t n = wcslen(g_made[m]);
        if (_wcsnicmp(g_made[m], folder, n) == 0 && (folder[n] == 0 || folder[n] == L'\\')) return true;
    }
    return false;
}

}  // namespace

// Stops at the first failure and leaves the files planted before it in place.
bool plant(const Bases& bases, const Planted* files, int count) {
    for (int i = 0; i < count; ++i) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        if (!full_path(bases, files[i].base, files[i].relative, path)) return false;
        note_first_missing_folder(bases.path[files[i].base], path);
        // DAY scales age_days into the seconds plant_file takes.
        if (!plant_file(path, files[i].size, files[i].age_days * DAY)) {
            zt::print(L"  could not plant %ls: %lu\n", path, GetLastError());
            return false;
        }
    }
    return true;
}

// Removes the files and then the folders planting made that are left empty, so a later test
// finds the profile as it was (empty folders would still be listed by its scans).
void unplant(const Bases& bases, const Planted* files, int count) {
    // An empty local base is what known_folder leaves after a failure, so nothing was planted
    // through these bases.
    if (!bases.path[BASE_LOCAL][0]) return;
    for (int i = 0; i < count; ++i) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        if (full_path(bases, files[i].base, files[i].relative, path)) DeleteFileW(path);
    }
    // Walks up from each file's folder and removes noted, empty folders. RemoveDirectoryW fails on
    // a folder that still has entries, so this stops at the first one that is shared or was there
    // before.
    for (int i = 0; i < count; ++i) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        if (!full_path(bases, files[i].base, files[i].relative, path)) continue;
        const size_t base_length = wcslen(bases.path[files[i].base]);
        // The walk never reaches the base folder itself.
        for (wchar_t* slash = wcsrchr(path, L'\\'); slash && static_cast<size_t>(slash - path) > base_length;
             slash = wcsrchr(path, L'\\')) {
            *slash = 0;
            if (!was_made_here(path) || !RemoveDirectoryW(path)) break;
        }
    }
    // Folders gone now are forgotten; one still in use by another planting stays noted.
    int kept = 0;
    // Compacts the list in place, keeping only the folders that still exist.
    for (int m = 0; m < g_made_count; ++m) {
        if (GetFileAttributesW(g_made[m]) == INVALID_FILE_ATTRIBUTES) continue;
        if (kept != m) wcscpy(g_made[kept], g_made[m]);
        ++kept;
    }
    g_made_count = kept;
}

// Returns the category of the first root whose full path is a case-insensitive prefix of path, or
// -1 if none matches. A root with an empty relative part gets a trailing backslash so that a
// sibling such as C:\Tmp2 does not match C:\Tmp.
int category_of_path(const Bases& bases, const wchar_t* path) {
    for (const Root& root : CATEGORY_ROOTS) {
        wchar_t prefix[zt::FIXTURE_PATH_CHARS];
        if (!full_path(bases, root.base, root.relative, prefix)) continue;
        if (!root.relative[0]) wcscat(prefix, L"\\");
        if (_wcsnicmp(path, prefix, wcslen(prefix)) == 0) return root.category;
    }
    return -1;
}

// Reads the space the file takes on disk, not its length, and returns all ones when the file
// cannot be opened or read. It opens the file for attributes only, with full sharing, so it works
// while others hold the file open.
uint64_t allocation_size(const wchar_t* path) {
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ~0ull;
    FILE_STANDARD_INFO info{};
    const bool ok = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info)) != 0;
    CloseHandle(file);
    return ok ? static_cast<uint64_t>(info.AllocationSize.QuadPart) : ~0ull;
}

}  // namespace gui
