// Realistic cache, temp, crash-report and log files placed where the scan plan looks.
#include "profile_fixture.h"

#include <cwchar>
#include <knownfolders.h>

#include "engine/engine.h"
#include "fs/fs.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

namespace zt {
namespace {

bool long_form(wchar_t* out, const wchar_t* path) {
    // _snwprintf returns a negative count when it truncates, and a count equal to the buffer size
    // leaves no room for a terminator. The check below rejects both results.
    const int n = _snwprintf(out, FIXTURE_PATH_CHARS + 4, L"\\\\?\\%ls", path);
    return n > 0 && n < static_cast<int>(FIXTURE_PATH_CHARS + 4);
}

// Removes a directory the fixture made with everything inside it; links are removed, never followed.
void remove_tree(const wchar_t* directory) {
    // The buffer has room for the four-character prefix, the two-character "\*" suffix and a
    // terminator. The last slot is zeroed below because _snwprintf leaves a buffer that is filled
    // exactly without a terminator.
    wchar_t pattern[FIXTURE_PATH_CHARS + 8];
    if (_snwprintf(pattern, ARRAYSIZE(pattern), L"\\\\?\\%ls\\*", directory) <= 0) return;
    pattern[ARRAYSIZE(pattern) - 1] = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // Skipping the self and parent entries keeps the recursion from walking back into this
            // directory or climbing above it.
            if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
            wchar_t child[FIXTURE_PATH_CHARS];
            wchar_t child_long[FIXTURE_PATH_CHARS + 4];
            // A child whose joined or prefixed path does not fit is skipped and stays on disk. The
            // RemoveDirectoryW at the end then fails on the non-empty directory, and that failure
            // is ignored.
            if (!join(child, directory, found.cFileName) || !long_form(child_long, child)) continue;
            const DWORD attributes = found.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                remove_tree(child);
            } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                // This is a directory carrying a reparse point. RemoveDirectoryW removes the link
                // entry without entering it, so nothing outside the tree is touched.
                RemoveDirectoryW(child_long);
            } else {
                // Read-only is cleared first because DeleteFileW refuses read-only files, and the
                // fixture creates some of those.
                SetFileAttributesW(child_long, FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child_long);
            }
        } while (FindNextFileW(search, &found));
        // FindClose runs only when the search opened, and only after every entry has been handled.
        FindClose(search);
    }
    wchar_t directory_long[FIXTURE_PATH_CHARS + 4];
    if (!long_form(directory_long, directory)) return;
    // Asking for only the directory bit drops flags such as read-only from the directory before
    // RemoveDirectoryW runs. Both results are ignored, so a directory that is still in use or not
    // empty simply stays.
    SetFileAttributesW(directory_long, FILE_ATTRIBUTE_DIRECTORY);
    RemoveDirectoryW(directory_long);
}

// Copies path into out, which needs FIXTURE_PATH_CHARS characters and is cut short and terminated
// if longer, then ends it at the last backslash. Example: "C:\a\b.txt" becomes "C:\a" and "C:\x"
// becomes "C:". A path with no backslash comes back unchanged.
void parent_of(wchar_t* out, const wchar_t* path) {
    wcsncpy(out, path, FIXTURE_PATH_CHARS - 1);
    out[FIXTURE_PATH_CHARS - 1] = 0;
    wchar_t* slash = wcsrchr(out, L'\\');
    if (slash) *slash = 0;
}

// Appends the full path of every non-directory entry directly inside directory to files. Nested
// folders are not entered. A search that fails with ERROR_FILE_NOT_FOUND counts as success with
// nothing added, and any other opening error returns false.
bool list_files_in(const wchar_t* directory, PathSet* files) {
    wchar_t pattern[FIXTURE_PATH_CHARS + 8];
    if (_snwprintf(pattern, ARRAYSIZE(pattern), L"\\\\?\\%ls\\*", directory) <= 0) return false;
    pattern[ARRAYSIZE(pattern) - 1] = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool ok = true;
    do {
        // Directories, including directory links, are skipped, so only one level is listed.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        wchar_t path[FIXTURE_PATH_CHARS];
        // Once ok turns false, the short-circuit stops any further adds. The loop still runs to
        // the end so that FindClose is reached.
        ok = ok && join(path, directory, found.cFileName) && files->add(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

}  // namespace

// Fills every slot of folders, zeroed first, and returns false as soon as any one slot cannot be
// read. On failure the remaining slots stay empty.
bool read_profile_folders(ProfileFolders* folders) {
    *folders = {};
    if (!get_known_folder_path(FOLDERID_LocalAppData, folders->path[BASE_LOCAL])) return false;
    if (!get_known_folder_path(FOLDERID_RoamingAppData, folders->path[BASE_ROAMING])) return false;
    if (!get_known_folder_path(FOLDERID_ProgramData, folders->path[BASE_PROGRAM_DATA])) return false;
    // GetWindowsDirectoryW returns 0 on failure and the required size when the buffer is too
    // small, so n >= FIXTURE_PATH_CHARS means the path did not fit.
    const UINT n = GetWindowsDirectoryW(folders->path[BASE_WINDOWS], FIXTURE_PATH_CHARS);
    if (n == 0 || n >= FIXTURE_PATH_CHARS) return false;
    // The drive slot is the first character of the local app-data path plus a colon. Example:
    // "C:\Users\x\AppData\Local" gives "C:", so BASE_DRIVE rows resolve under that drive.
    const wchar_t drive[] = {folders->path[BASE_LOCAL][0], L':', 0};
    wcscpy(folders->path[BASE_DRIVE], drive);
    return true;
}

// Takes CAPACITY rows of FIXTURE_PATH_CHARS characters from the process heap, left uninitialized.
// If the allocation fails, paths_ stays null and every add returns false.
PathSet::PathSet()
    : paths_(static_cast<wchar_t(*)[FIXTURE_PATH_CHARS]>(
          HeapAlloc(GetProcessHeap(), 0, sizeof(wchar_t[FIXTURE_PATH_CHARS]) * CAPACITY))) {}

PathSet::~PathSet() {
    if (paths_) HeapFree(GetProcessHeap(), 0, paths_);
}

// Refuses to add when there is no heap block, when the set is full, or when the path would need
// more than FIXTURE_PATH_CHARS characters with its terminator. Duplicates are accepted, so callers
// that want distinct entries check contains first.
bool PathSet::add(const wchar_t* path) {
    if (!paths_ || count_ >= CAPACITY || wcslen(path) >= FIXTURE_PATH_CHARS) return false;
    wcscpy(paths_[count_++], path);
    return true;
}

// A linear scan that compares with names_equal. It costs one comparison per stored path.
bool PathSet::contains(const wchar_t* path) const {
    for (int i = 0; i < count_; ++i)
        if (names_equal(paths_[i], path)) return true;
    return false;
}

// HEAP_ZERO_MEMORY starts every entry with an empty path and a clear directory flag. A null
// entries_ makes remember refuse and the destructor do nothing.
FixtureTree::FixtureTree()
    : entries_(static_cast<Entry*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Entry) * CAPACITY))) {}

// make_dirs records a parent before its children and make_file records a file after its folders,
// so walking the list backwards meets a file before the folder that holds it. Folders that already
// existed were never recorded, so only what the fixture made is removed.
FixtureTree::~FixtureTree() {
    if (!entries_) return;
    // Newest first: files before the directories that hold them, children before parents.
    for (int i = count_ - 1; i >= 0; --i) {
        const Entry& entry = entries_[i];
        if (entry.directory) {
            // A recorded directory goes with everything inside it, including files the program
            // under test may have left there.
            remove_tree(entry.path);
            continue;
        }
        wchar_t path_long[FIXTURE_PATH_CHARS + 4];
        // An entry whose prefixed path does not fit is skipped and stays on disk.
        if (!long_form(path_long, entry.path)) continue;
        SetFileAttributesW(path_long, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path_long);
    }
    HeapFree(GetProcessHeap(), 0, entries_);
}

// Returns false when there is no heap block, when the list is full, or when the path is too long.
// In those cases the destructor will not delete the path.
bool FixtureTree::remember(const wchar_t* path, bool directory) {
    if (!entries_ || count_ >= CAPACITY || wcslen(path) >= FIXTURE_PATH_CHARS) return false;
    wcscpy(entries_[count_].path, path);
    entries_[count_].directory = directory;
    ++count_;
    return true;
}

// Records a path the fixture created by other means, such as a hard link, so the destructor also
// removes it. A path the list cannot take is dropped without a report.
void FixtureTree::adopt(const wchar_t* path, bool directory) {
    (void)remember(path, directory);
}

// Creates each missing folder on path, outermost first, and records only the ones it creates. It
// starts at index 3 to skip the drive root. Example with "C:\a\b": end 4 stops at the backslash
// and yields "C:\a", then end 6, the full length, yields "C:\a\b". Paths shorter than three
// characters, such as "C:", are refused.
bool FixtureTree::make_dirs(const wchar_t* path) {
    wchar_t partial[FIXTURE_PATH_CHARS];
    const size_t length = wcslen(path);
    if (length < 3 || length >= FIXTURE_PATH_CHARS) return false;
    for (size_t end = 3; end <= length; ++end) {
        if (end < length && path[end] != L'\\') continue;
        wmemcpy(partial, path, end);
        partial[end] = 0;
        // A prefix that already exists is neither created nor recorded, so existing folders like
        // the real Temp survive the destructor.
        if (path_exists(partial)) continue;
        wchar_t partial_long[FIXTURE_PATH_CHARS + 4];
        if (!long_form(partial_long, partial) || !CreateDirectoryW(partial_long, nullptr)) return false;
        // On any failure, the folders created so far stay recorded, and the destructor still
        // removes them.
        if (!remember(partial, true)) return false;
    }
    return true;
}

// The steps run in order: create the parent folders, create the file at size bytes, record it,
// back-date its times, then set attributes. The file is recorded right after it is made, so a
// later failure still leaves it for the destructor to delete.
bool FixtureTree::make_file(const wchar_t* path, uint64_t size, uint64_t created_ago, uint64_t written_ago,
                            DWORD attributes) {
    wchar_t parent[FIXTURE_PATH_CHARS];
    parent_of(parent, path);
    if (!make_dirs(parent)) return false;
    if (!zt::make_file(path, size)) return false;
    if (!remember(path, false)) return false;
    // An age of zero leaves that timestamp as creation set it. Example: rewritten.tmp has
    // created_ago OLD and written_ago DAY, so both times are set. Files with both ages zero skip
    // set_times entirely.
    const FILETIME created = time_ago(created_ago);
    const FILETIME written = time_ago(written_ago);
    if ((created_ago || written_ago) &&
        !set_times(path, created_ago ? &created : nullptr, written_ago ? &written : nullptr))
        return false;
    // Zero attributes means the attributes are left as the file was created. Otherwise they are
    // applied after the times, as the last step.
    return attributes == 0 || set_attributes(path, attributes);
}

// Lists the files that are on disk now in every folder the tree touches. That means each recorded
// directory and the parent folder of each recorded file, one level deep, and it includes files the
// fixture did not make. files is cleared first.
bool FixtureTree::snapshot(PathSet* files) const {
    files->clear();
    PathSet directories;
    for (int i = 0; i < count_; ++i) {
        wchar_t directory[FIXTURE_PATH_CHARS];
        if (entries_[i].directory) wcscpy(directory, entries_[i].path);
        else parent_of(directory, entries_[i].path);
        // contains keeps each folder listed once even when many recorded files share it. A false
        // from add, for example when the set is full, ends the snapshot.
        if (!directories.contains(directory) && !directories.add(directory)) return false;
    }
    for (int i = 0; i < directories.size(); ++i)
        if (!list_files_in(directories.at(i), files)) return false;
    return true;
}

// True for anything whose attributes can be read, file or folder. False when the path is too long
// or its attributes cannot be read.
bool path_exists(const wchar_t* path) {
    wchar_t path_long[FIXTURE_PATH_CHARS + 4];
    return long_form(path_long, path) && GetFileAttributesW(path_long) != INVALID_FILE_ATTRIBUTES;
}

// Returns ~0 when the path is too long, the file cannot be opened, or the query fails. Opening
// with only FILE_READ_ATTRIBUTES and full sharing works on read-only files and on files others
// hold open. FILE_FLAG_OPEN_REPARSE_POINT measures a link itself rather than its target.
uint64_t allocation_size(const wchar_t* path) {
    wchar_t path_long[FIXTURE_PATH_CHARS + 4];
    if (!long_form(path_long, path)) return ~0ull;
    HANDLE file = CreateFileW(path_long, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ~0ull;
    FILE_STANDARD_INFO info{};
    const BOOL ok = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info));
    CloseHandle(file);
    // AllocationSize is the space the file takes on disk, not its byte length. With 4096-byte
    // clusters, a 4097-byte file reports 8192.
    return ok ? static_cast<uint64_t>(info.AllocationSize.QuadPart) : ~0ull;
}

// GetTempPathW reads TMP, then TEMP: both point at the directory, as a logon sets them.
static constexpr const wchar_t* TEMP_VARIABLES[] = {L"TMP", L"TEMP"};

// Points both temp variables at directory and returns true only if both changes succeed.
bool TempPathOverride::point_to(const wchar_t* directory) {
    bool all = true;
    for (int i = 0; i < 2; ++i) {
        // A variable's earlier value is read only while it is not marked as changed. A repeated
        // call after a successful change therefore keeps the value from before the first call, and
        // that is what the destructor restores.
        if (!changed_[i]) {
            const DWORD n = GetEnvironmentVariableW(TEMP_VARIABLES[i], saved_[i], FIXTURE_PATH_CHARS);
            // had_value_ is true only when a value was read into saved_. It is false when the
            // variable was unset or its value did not fit the buffer.
            had_value_[i] = n > 0 && n < FIXTURE_PATH_CHARS;
        }
        changed_[i] = SetEnvironmentVariableW(TEMP_VARIABLES[i], directory) != 0;
        all = all && changed_[i];
    }
    return all;
}

TempPathOverride::~TempPathOverride() {
    // Only variables this object changed are touched. A null value removes a variable for which no
    // earlier value was saved.
    for (int i = 0; i < 2; ++i)
        if (changed_[i]) SetEnvironmentVariableW(TEMP_VARIABLES[i], had_value_[i] ? saved_[i] : nullptr);
}

BrowserStandIns::BrowserStandIns() {
    // An empty folder_ marks the failure. start then refuses, and the destructor skips the folder
    // removal.
    if (!make_fresh_dir(folder_, L"standins")) folder_[0] = 0;
}

// The stand-ins end before their folder goes.
BrowserStandIns::~BrowserStandIns() {
    end_all();
    // remove_tree deletes the folder with each numbered subfolder and image inside it.
    if (folder_[0]) remove_tree(folder_);
}

void BrowserStandIns::end_all() {
    processes_.end_all();
    // Every index from 0 to size() - 1 is passed to forget after the processes have been ended.
    for (int i = 0; i < processes_.size(); ++i) processes_.forget(i);
}

// Each image gets its own subfolder, so two stand-ins may share a name.
bool BrowserStandIns::start(const wchar_t* image_name) {
    if (!folder_[0]) return false;
    wchar_t target[FIXTURE_PATH_CHARS];
    const int n = _snwprintf(target, ARRAYSIZE(target), L"%ls\\%d\\%ls", folder_, processes_.size(), image_name);
    if (n <= 0 || n >= static_cast<int>(ARRAYSIZE(target))) return false;
    // Only a non-negative result from start_browser counts as success.
    return processes_.start_browser(target) >= 0;
}

namespace {

// These are per-file bits and may be combined. READ_ONLY creates the file with the read-only
// attribute. HARD_LINK adds a second name, the path plus "-twin", linked to the same file.
enum : uint32_t { PLAIN = 0, READ_ONLY = 1, HARD_LINK = 2 };
constexpr uint32_t NONE = BROWSER_SLOT_NONE;
// Category for folders the fixture fills although the plan should not read them. Every row with
// this category also has slot NONE and rule 0.
constexpr int NOT_SCANNED = -1;

// One row of FOLDERS. base picks the slot of ProfileFolders that path is joined under. category,
// slot and rule are copied onto each PlannedFile placed in that folder.
struct Folder {
    Base base;
    const wchar_t* path;
    int category;
    uint32_t slot;
    uint32_t rule;
};

// Each enumerator indexes the FOLDERS row at the same position. FOLDER_COUNT stays last, so it
// equals the row count.
enum FolderId : int {
    CHROME_CACHE_DATA, CHROME_CACHE, CHROME_INDEX_DIR, CHROME_JS, CHROME_JS_INDEX_DIR, CHROME_WASM,
    CHROME_GPU, CHROME_GPU_INDEX_DIR, CHROME_PROFILE, CHROME_USER_DATA, CHROME_SERVICE_WORKER, CHROME_CACHE_SUB,
    CHROME_P12_CACHE_DATA, CHROME_P12, CHROME_SYSTEM_PROFILE, CHROME_P1A, CHROME_BARE_PROFILE, CHROME_SPACE_PROFILE,
    CHROME_OLD_PROFILE, CHROME_GUEST,
    EDGE_CACHE_DATA, BRAVE_JS, VIVALDI_GPU, VIVALDI_WASM_INDEX_DIR, OPERA_CACHE_DATA, OPERA_NESTED, OPERA_GX_GPU,
    FIREFOX_ENTRIES, FIREFOX_PROFILE, FIREFOX_DOOMED, FIREFOX_OTHER_ENTRIES,
    USER_TEMP, USER_TEMP_SUB, USER_TEMP_DEEPER, USER_TEMP_ONLY_NEW, USER_TEMP_COOKIES, WINDOWS_TEMP, DRIVE_TEMP,
    D3D_CACHE, NVIDIA_DX, NVIDIA_GL_DEEP, AMD_DX, AMD_GL, EXPLORER, EXPLORER_SUB,
    CRASH_DUMPS, CRASH_DUMPS_SUB, WER_ARCHIVE, WER_QUEUE, MACHINE_WER_ARCHIVE, MACHINE_WER_QUEUE, MINIDUMP,
    CODE_CACHE_DATA, CODE_JS, CODE_GPU, CODE_PROFILE, CODE_LOCAL_STORAGE, DISCORD_CACHE_DATA, TEAMS_GPU,
    SLACK_INDEX_DIR, OTHER_APP_CACHE_DATA,
    CBS_LOGS, DISM_LOGS, UPDATE_LOGS, PANTHER, PANTHER_SUB, EVENT_LOGS, EVENT_LOGS_SUB,
    FOLDER_COUNT
};

#define CHROME L"Google\\Chrome\\User Data"
#define FIREFOX L"Mozilla\\Firefox\\Profiles"
// Some rows nest inside others, for example CHROME_CACHE_DATA and CHROME_INDEX_DIR under
// CHROME_CACHE. That lets one table describe both a scanned folder and the unscanned folders next
// to or beneath it.
static constexpr Folder FOLDERS[] = {
    {BASE_LOCAL,        CHROME L"\\Default\\Cache\\Cache_Data",                      0, 0, RULE_CHROMIUM_CACHE},
    {BASE_LOCAL,        CHROME L"\\Default\\Cache",                                  0, 0, RULE_CHROMIUM_CACHE},
    {BASE_LOCAL,        CHROME L"\\Default\\Cache\\Cache_Data\\index-dir",           0, 0, RULE_CHROMIUM_INDEX_DIR},
    {BASE_LOCAL,        CHROME L"\\Default\\Code Cache\\js",                         0, 0, RULE_CHROMIUM_CACHE},
    {BASE_LOCAL,        CHROME L"\\Default\\Code Cache\\js\\index-dir",              0, 0, RULE_CHROMIUM_INDEX_DIR},
    {BASE_LOCAL,        CHROME L"\\Default\\Code Cache\\wasm",                       0, 0, RULE_CHROMIUM_CACHE},
    {BASE_LOCAL,        CHROME L"\\Default\\GPUCache",                               0, 0, RULE_CHROMIUM_CACHE},
    {BASE_LOCAL,        CHROME L"\\Default\\GPUCache\\index-dir",                    0, 0, RULE_CHROMIUM_INDEX_DIR},
    {BASE_LOCAL,        CHROME L"\\Default",                                         NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        CHROME,                                                      NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        CHROME L"\\Default\\Service Worker\\CacheStorage\\3f1a",     NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        CHROME L"\\Default\\Cache\\Cache_Data\\sub",                 NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        CHROME L"\\Profile 12\\Cache\\Cache_Data",                   0, 0, RULE_CHROMIUM_CACHE},
    {BASE_LOCAL,        CHROME L"\\Profile 12",                                      NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        CHROME L"\\System Profile\\Cache\\Cache_Data",               NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        CHROME L"\\Profile 1a\\Cache\\Cache_Data",                   NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        CHROME L"\\Profile\\Cache\\Cache_Data",                      NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        CHROME L"\\Profile \\Cache\\Cache_Data",                     NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        CHROME L"\\Profile 1 (old)\\Cache\\Cache_Data",              NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        CHROME L"\\Guest Profile\\GPUCache",                         NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        L"Microsoft\\Edge\\User Data\\DEFAULT\\Cache\\Cache_Data",   0, 1, RULE_CHROMIUM_CACHE},
    {BASE_LOCAL,        L"BraveSoftware\\Brave-Browser\\User Data\\Profile 3\\Code Cache\\js", 0, 2, RULE_CHROMIUM_CACHE},
    {BASE_LOCAL,        L"Vivaldi\\User Data\\Default\\GPUCache",                    0, 3, RULE_CHROMIUM_CACHE},
    {BASE_LOCAL,        L"Vivaldi\\User Data\\Default\\Code Cache\\wasm\\index-dir", 0, 3, RULE_CHROMIUM_INDEX_DIR},
    {BASE_LOCAL,        L"Opera Software\\Opera Stable\\Cache\\Cache_Data",          0, 4, RULE_CHROMIUM_CACHE},
    {BASE_LOCAL,        L"Opera Software\\Opera Stable\\Default\\Cache\\Cache_Data", NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        L"Opera Software\\Opera GX Stable\\GPUCache",                0, 5, RULE_CHROMIUM_CACHE},
    {BASE_LOCAL,        FIREFOX L"\\k3x9a1b2.default-release\\cache2\\entries",      0, 6, RULE_FIREFOX_CACHE},
    {BASE_LOCAL,        FIREFOX L"\\k3x9a1b2.default-release",                       NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        FIREFOX L"\\k3x9a1b2.default-release\\cache2\\doomed",       NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        FIREFOX L"\\q7w2e3r4.dev-edition-default\\cache2\\entries",  0, 6, RULE_FIREFOX_CACHE},
    {BASE_LOCAL,        L"Temp",                                                     1, NONE, RULE_TEMP_FILES},
    {BASE_LOCAL,        L"Temp\\sub",                                                1, NONE, RULE_TEMP_FILES},
    {BASE_LOCAL,        L"Temp\\sub\\deeper",                                        1, NONE, RULE_TEMP_FILES},
    {BASE_LOCAL,        L"Temp\\only-new",                                           1, NONE, RULE_TEMP_FILES},
    {BASE_LOCAL,        L"Temp\\Cookies-backup",                                     NOT_SCANNED, NONE, 0},
    {BASE_WINDOWS,      L"Temp",                                                     1, NONE, RULE_TEMP_FILES},
    {BASE_DRIVE,        L"Temp",                                                     1, NONE, RULE_TEMP_FILES},
    {BASE_LOCAL,        L"D3DSCache\\5f3a9c2b",                                      2, NONE, RULE_SHADER_CACHE},
    {BASE_LOCAL,        L"NVIDIA\\DXCache",                                          2, NONE, RULE_SHADER_CACHE},
    {BASE_LOCAL,        L"NVIDIA\\GLCache\\app\\sub",                                2, NONE, RULE_SHADER_CACHE},
    {BASE_LOCAL,        L"AMD\\DxCache",                                             2, NONE, RULE_SHADER_CACHE},
    {BASE_LOCAL,        L"AMD\\GLCache",                                             2, NONE, RULE_SHADER_CACHE},
    {BASE_LOCAL,        L"Microsoft\\Windows\\Explorer",                             2, NONE, RULE_THUMBNAIL_DB},
    {BASE_LOCAL,        L"Microsoft\\Windows\\Explorer\\sub",                        NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        L"CrashDumps",                                               3, NONE, RULE_CRASH_DUMP},
    {BASE_LOCAL,        L"CrashDumps\\sub",                                          NOT_SCANNED, NONE, 0},
    {BASE_LOCAL,        L"Microsoft\\Windows\\WER\\ReportArchive\\AppCrash_app.exe_1", 3, NONE, RULE_ERROR_REPORT},
    {BASE_LOCAL,        L"Microsoft\\Windows\\WER\\ReportQueue\\AppHang_app.exe_2",  3, NONE, RULE_ERROR_REPORT},
    {BASE_PROGRAM_DATA, L"Microsoft\\Windows\\WER\\ReportArchive\\Kernel_1",         3, NONE, RULE_ERROR_REPORT},
    {BASE_PROGRAM_DATA, L"Microsoft\\Windows\\WER\\ReportQueue\\Critical_2",         3, NONE, RULE_ERROR_REPORT},
    {BASE_WINDOWS,      L"Minidump",                                                 3, NONE, RULE_CRASH_DUMP},
    {BASE_ROAMING,      L"Code\\Cache\\Cache_Data",                                  4, NONE, RULE_CHROMIUM_CACHE},
    {BASE_ROAMING,      L"Code\\Code Cache\\js",                                     4, NONE, RULE_CHROMIUM_CACHE},
    {BASE_ROAMING,      L"Code\\GPUCache",                                           4, NONE, RULE_CHROMIUM_CACHE},
    {BASE_ROAMING,      L"Code",                                                     NOT_SCANNED, NONE, 0},
    {BASE_ROAMING,      L"Code\\Local Storage\\leveldb",                             NOT_SCANNED, NONE, 0},
    {BASE_ROAMING,      L"discord\\Cache\\Cache_Data",                               4, NONE, RULE_CHROMIUM_CACHE},
    {BASE_ROAMING,      L"Microsoft\\Teams\\GPUCache",                               4, NONE, RULE_CHROMIUM_CACHE},
    {BASE_ROAMING,      L"Slack\\Cache\\Cache_Data\\index-dir",                      4, NONE, RULE_CHROMIUM_INDEX_DIR},
    {BASE_ROAMING,      L"SomeApp\\Cache\\Cache_Data",                               NOT_SCANNED, NONE, 0},
    {BASE_WINDOWS,      L"Logs\\CBS",                                                5, NONE, RULE_WINDOWS_LOG},
    {BASE_WINDOWS,      L"Logs\\DISM",                                               5, NONE, RULE_WINDOWS_LOG},
    {BASE_WINDOWS,      L"Logs\\WindowsUpdate",                                      5, NONE, RULE_WINDOWS_LOG},
    {BASE_WINDOWS,      L"Panther",                                                  5, NONE, RULE_WINDOWS_LOG},
    {BASE_WINDOWS,      L"Panther\\UnattendGC",                                      5, NONE, RULE_WINDOWS_LOG},
    {BASE_WINDOWS,      L"System32\\winevt\\Logs",                                   5, NONE, RULE_EVENT_ARCHIVE},
    {BASE_WINDOWS,      L"System32\\winevt\\Logs\\sub",                              NOT_SCANNED, NONE, 0},
};
#undef CHROME
#undef FIREFOX
// This catches a row added or removed without its enumerator. It does not catch two rows in the
// wrong order.
static_assert(ARRAYSIZE(FOLDERS) == FOLDER_COUNT);

// One file to create. created_ago and written_ago use the same unit as DAY and HOUR, and zero
// leaves that time unchanged. flags uses the PLAIN, READ_ONLY and HARD_LINK bits, and expect is
// the outcome the test plans for the file.
struct FixtureFile {
    FolderId folder;
    const wchar_t* name;
    uint32_t size;
    uint64_t created_ago;
    uint64_t written_ago;
    uint32_t flags;
    Expect expect;
};

// Thirty days is past both the seven-day and the fourteen-day ages the FILES groups state.
constexpr uint64_t OLD = 30 * DAY;
constexpr Expect IGNORED = EXPECT_IGNORED;
constexpr Expect FOUND = EXPECT_FOUND;
constexpr Expect TOO_NEW = EXPECT_TOO_NEW;
constexpr Expect REFUSED = EXPECT_REFUSED;

// build places every row in order, one file per row plus a twin for HARD_LINK rows. Age pairs
// bracket the limits by an hour: just-old.tmp at 7 * DAY + HOUR is FOUND and just-new.tmp at 7 *
// DAY - HOUR is TOO_NEW. rewritten.tmp, created OLD but written one DAY ago, is TOO_NEW.
static constexpr FixtureFile FILES[] = {
    // Chromium caches: no age limit. Profile stores sit beside the caches and in unscanned folders.
    {CHROME_CACHE,           L"index",                    4097,  0, 0, PLAIN, FOUND},
    {CHROME_CACHE,           L"data_1",                   9000,  0, 0, PLAIN, FOUND},
    {CHROME_CACHE,           L"f_0a1b2c",                 1,     0, 0, PLAIN, FOUND},
    {CHROME_INDEX_DIR,       L"the-real-index",           700,   0, 0, PLAIN, FOUND},
    {CHROME_INDEX_DIR,       L"temp-index",               0,     0, 0, PLAIN, FOUND},
    {CHROME_INDEX_DIR,       L"index",                    700,   0, 0, PLAIN, IGNORED},
    {CHROME_JS,              L"0011223344556677_0",       5000,  0, 0, PLAIN, FOUND},
    {CHROME_JS,              L"index",                    24,    0, 0, PLAIN, FOUND},
    {CHROME_JS_INDEX_DIR,    L"the-real-index",           300,   0, 0, PLAIN, FOUND},
    {CHROME_WASM,            L"index",                    24,    0, 0, PLAIN, FOUND},
    {CHROME_WASM,            L"wasm.bin",                 24,    0, 0, PLAIN, IGNORED},
    {CHROME_GPU,             L"data_0",                   8192,  0, 0, PLAIN, FOUND},
    {CHROME_GPU,             L"data_1",                   270,   0, 0, PLAIN, FOUND},
    {CHROME_GPU,             L"index",                    260,   0, 0, PLAIN, FOUND},
    {CHROME_GPU_INDEX_DIR,   L"temp-index",               30,    0, 0, PLAIN, FOUND},
    {CHROME_PROFILE,         L"Cookies",                  20480, 0, 0, PLAIN, IGNORED},
    {CHROME_PROFILE,         L"Login Data",               40960, 0, 0, PLAIN, IGNORED},
    {CHROME_PROFILE,         L"Preferences",              100,   0, 0, PLAIN, IGNORED},
    {CHROME_PROFILE,         L"History",                  100,   0, 0, PLAIN, IGNORED},
    {CHROME_PROFILE,         L"index",                    100,   0, 0, PLAIN, IGNORED},
    {CHROME_USER_DATA,       L"Local State",              100,   0, 0, PLAIN, IGNORED},
    {CHROME_USER_DATA,       L"index",                    100,   0, 0, PLAIN, IGNORED},
    {CHROME_SERVICE_WORKER,  L"index",                    100,   0, 0, PLAIN, IGNORED},
    {CHROME_SERVICE_WORKER,  L"data_0",                   100,   0, 0, PLAIN, IGNORED},
    {CHROME_CACHE_SUB,       L"data_1",                   100,   0, 0, PLAIN, IGNORED},
    {CHROME_P12_CACHE_DATA,  L"index",                    100,   0, 0, PLAIN, FOUND},
    {CHROME_P12_CACHE_DATA,  L"data_3",                   6000,  0, 0, PLAIN, FOUND},
    {CHROME_P12_CACHE_DATA,  L"Cookies",                  100,   0, 0, PLAIN, IGNORED},
    {CHROME_P12,             L"Cookies",                  100,   0, 0, PLAIN, IGNORED},
    {CHROME_P12,             L"Login Data",               100,   0, 0, PLAIN, IGNORED},
    {CHROME_SYSTEM_PROFILE,  L"index",                    100,   0, 0, PLAIN, IGNORED},
    {CHROME_SYSTEM_PROFILE,  L"data_0",                   100,   0, 0, PLAIN, IGNORED},
    {CHROME_P1A,             L"index",                    100,   0, 0, PLAIN, IGNORED},
    {CHROME_BARE_PROFILE,    L"index",                    100,   0, 0, PLAIN, IGNORED},
    {CHROME_SPACE_PROFILE,   L"index",                    100,   0, 0, PLAIN, IGNORED},
    {CHROME_OLD_PROFILE,     L"index",                    100,   0, 0, PLAIN, IGNORED},
    {CHROME_GUEST,           L"data_0",                   100,   0, 0, PLAIN, IGNORED},
    {EDGE_CACHE_DATA,        L"index",                    100,   0, 0, PLAIN, FOUND},
    {EDGE_CACHE_DATA,        L"data_1",                   4096,  0, 0, PLAIN, FOUND},
    {EDGE_CACHE_DATA,        L"Cookies",                  100,   0, 0, PLAIN, IGNORED},
    {BRAVE_JS,               L"a0b1c2d3e4f50617_0",       3000,  0, 0, PLAIN, FOUND},
    {VIVALDI_GPU,            L"data_2",                   100,   0, 0, PLAIN, FOUND},
    {VIVALDI_WASM_INDEX_DIR, L"the-real-index",           100,   0, 0, PLAIN, FOUND},
    {OPERA_CACHE_DATA,       L"index",                    100,   0, 0, PLAIN, FOUND},
    {OPERA_CACHE_DATA,       L"data_0",                   12000, 0, 0, PLAIN, FOUND},
    {OPERA_NESTED,           L"index",                    100,   0, 0, PLAIN, IGNORED},
    {OPERA_GX_GPU,           L"data_3",                   100,   0, 0, PLAIN, FOUND},
    {FIREFOX_ENTRIES,        L"0123456789abcdef0123456789abcdef01234567", 5000, 0, 0, PLAIN, FOUND},
    {FIREFOX_ENTRIES,        L"FEDCBA9876543210FEDCBA9876543210FEDCBA98", 100,  0, 0, PLAIN, FOUND},
    {FIREFOX_ENTRIES,        L"0123456789abcdef0123456789abcdef0123456",  100,  0, 0, PLAIN, IGNORED},
    {FIREFOX_ENTRIES,        L"0123456789abcdef0123456789abcdef012345678", 100, 0, 0, PLAIN, IGNORED},
    {FIREFOX_ENTRIES,        L"0123456789abcdef0123456789abcdef0123456g", 100,  0, 0, PLAIN, IGNORED},
    {FIREFOX_PROFILE,        L"cookies.sqlite",           100,   0, 0, PLAIN, IGNORED},
    {FIREFOX_PROFILE,        L"logins.json",              100,   0, 0, PLAIN, IGNORED},
    {FIREFOX_PROFILE,        L"key4.db",                  100,   0, 0, PLAIN, IGNORED},
    {FIREFOX_DOOMED,         L"00112233445566778899aabbccddeeff00112233", 100,  0, 0, PLAIN, IGNORED},
    {FIREFOX_OTHER_ENTRIES,  L"00112233445566778899AABBCCDDEEFF00112233", 2000, 0, 0, PLAIN, FOUND},

    // Temp trees: seven days, measured on the creation and the last write time alike.
    {USER_TEMP,              L"old.tmp",                  100,   8 * DAY, 8 * DAY, PLAIN, FOUND},
    {USER_TEMP,              L"legacy.TEMP",              5000,  OLD, OLD, PLAIN, FOUND},
    {USER_TEMP,              L"setup.log",                100,   8 * DAY, 8 * DAY, PLAIN, FOUND},
    {USER_TEMP,              L"trace.etl",                100,   8 * DAY, 8 * DAY, PLAIN, FOUND},
    {USER_TEMP,              L"crash.dmp",                100,   8 * DAY, 8 * DAY, PLAIN, FOUND},
    {USER_TEMP,              L"just-old.tmp",             100,   7 * DAY + HOUR, 7 * DAY + HOUR, PLAIN, FOUND},
    {USER_TEMP,              L"just-new.tmp",             100,   7 * DAY - HOUR, 7 * DAY - HOUR, PLAIN, TOO_NEW},
    {USER_TEMP,              L"fresh.tmp",                100,   0, 0, PLAIN, TOO_NEW},
    {USER_TEMP,              L"rewritten.tmp",            100,   OLD, DAY, PLAIN, TOO_NEW},
    {USER_TEMP,              L"notes.txt",                100,   OLD, OLD, PLAIN, IGNORED},
    {USER_TEMP,              L"x.tmp.txt",                100,   OLD, OLD, PLAIN, IGNORED},
    {USER_TEMP,              L"Cookies.tmp",              100,   OLD, OLD, PLAIN, IGNORED},
    {USER_TEMP,              L"History.log",              100,   OLD, OLD, PLAIN, IGNORED},
    {USER_TEMP,              L"locked.tmp",               100,   OLD, OLD, READ_ONLY, REFUSED},
    {USER_TEMP,              L"linked.tmp",               100,   OLD, OLD, HARD_LINK, REFUSED},
    {USER_TEMP_SUB,          L"nested.log",               100,   10 * DAY, 10 * DAY, PLAIN, FOUND},
    {USER_TEMP_DEEPER,       L"deep.tmp",                 7000,  20 * DAY, 20 * DAY, PLAIN, FOUND},
    {USER_TEMP_ONLY_NEW,     L"recent.tmp",               100,   DAY, DAY, PLAIN, TOO_NEW},
    {USER_TEMP_ONLY_NEW,     L"locked.log",               100,   OLD, OLD, READ_ONLY, REFUSED},
    {USER_TEMP_COOKIES,      L"inside.tmp",               100,   OLD, OLD, PLAIN, IGNORED},
    {WINDOWS_TEMP,           L"win.tmp",                  100,   10 * DAY, 10 * DAY, PLAIN, FOUND},
    {DRIVE_TEMP,             L"drive.tmp",                100,   10 * DAY, 10 * DAY, PLAIN, FOUND},

    // Graphics caches: no age limit.
    {D3D_CACHE,              L"shader.cache",             9000,  0, 0, PLAIN, FOUND},
    {D3D_CACHE,              L"a.bin",                    100,   0, 0, PLAIN, FOUND},
    {D3D_CACHE,              L"b.TOC",                    100,   0, 0, PLAIN, FOUND},
    {D3D_CACHE,              L"c.blob",                   100,   0, 0, PLAIN, FOUND},
    {D3D_CACHE,              L"d.parc",                   100,   0, 0, PLAIN, FOUND},
    {D3D_CACHE,              L"index",                    100,   0, 0, PLAIN, FOUND},
    {D3D_CACHE,              L"data_0",                   100,   0, 0, PLAIN, FOUND},
    {D3D_CACHE,              L"0011223344556677_s",       100,   0, 0, PLAIN, FOUND},
    {D3D_CACHE,              L"readme.txt",               100,   0, 0, PLAIN, IGNORED},
    {D3D_CACHE,              L"Preferences.bin",          100,   0, 0, PLAIN, IGNORED},
    {NVIDIA_DX,              L"x.bin",                    100,   0, 0, PLAIN, FOUND},
    {NVIDIA_GL_DEEP,         L"y.bin",                    100,   0, 0, PLAIN, FOUND},
    {AMD_DX,                 L"z.parc",                   100,   0, 0, PLAIN, FOUND},
    {AMD_GL,                 L"w.toc",                    100,   0, 0, PLAIN, FOUND},
    {EXPLORER,               L"thumbcache_256.db",        20000, 0, 0, PLAIN, FOUND},
    {EXPLORER,               L"IconCache_wide.db",        100,   0, 0, PLAIN, FOUND},
    {EXPLORER,               L"thumbcache.db",            100,   0, 0, PLAIN, IGNORED},
    {EXPLORER,               L"iconcache_16.dat",         100,   0, 0, PLAIN, IGNORED},
    {EXPLORER_SUB,           L"thumbcache_32.db",         100,   0, 0, PLAIN, IGNORED},

    // Crash reports: fourteen days.
    {CRASH_DUMPS,            L"app.exe.1234.dmp",         9000,  20 * DAY, 20 * DAY, PLAIN, FOUND},
    {CRASH_DUMPS,            L"recent.exe.99.dmp",        100,   13 * DAY, 13 * DAY, PLAIN, TOO_NEW},
    {CRASH_DUMPS,            L"rewritten.dmp",            100,   OLD, 13 * DAY, PLAIN, TOO_NEW},
    {CRASH_DUMPS,            L".dmp",                     100,   OLD, OLD, PLAIN, IGNORED},
    {CRASH_DUMPS_SUB,        L"nested.dmp",               100,   OLD, OLD, PLAIN, IGNORED},
    {WER_ARCHIVE,            L"Report.wer",               100,   15 * DAY, 15 * DAY, PLAIN, FOUND},
    {WER_ARCHIVE,            L"memory.hdmp",              9000,  15 * DAY, 15 * DAY, PLAIN, FOUND},
    {WER_ARCHIVE,            L"triage.mdmp",              100,   13 * DAY, 13 * DAY, PLAIN, TOO_NEW},
    {WER_ARCHIVE,            L"WERInternalMetadata.xml",  100,   OLD, OLD, PLAIN, IGNORED},
    {WER_QUEUE,              L"Report.wer",               100,   20 * DAY, 20 * DAY, PLAIN, FOUND},
    {MACHINE_WER_ARCHIVE,    L"Report.wer",               100,   OLD, OLD, PLAIN, FOUND},
    {MACHINE_WER_QUEUE,      L"mini.mdmp",                100,   OLD, OLD, PLAIN, FOUND},
    {MINIDUMP,               L"011524-1234-01.dmp",       5000,  20 * DAY, 20 * DAY, PLAIN, FOUND},
    {MINIDUMP,               L"fresh.dmp",                100,   2 * DAY, 2 * DAY, PLAIN, TOO_NEW},

    // Application caches: Chromium profiles without a browser.
    {CODE_CACHE_DATA,        L"index",                    100,   0, 0, PLAIN, FOUND},
    {CODE_CACHE_DATA,        L"data_0",                   100,   0, 0, PLAIN, FOUND},
    {CODE_CACHE_DATA,        L"f_00000a",                 5000,  0, 0, PLAIN, FOUND},
    {CODE_JS,                L"8899aabbccddeeff_0",       100,   0, 0, PLAIN, FOUND},
    {CODE_GPU,               L"data_1",                   100,   0, 0, PLAIN, FOUND},
    {CODE_PROFILE,           L"Cookies",                  100,   0, 0, PLAIN, IGNORED},
    {CODE_PROFILE,           L"Local State",              100,   0, 0, PLAIN, IGNORED},
    {CODE_PROFILE,           L"index",                    100,   0, 0, PLAIN, IGNORED},
    {CODE_LOCAL_STORAGE,     L"000003.log",               100,   0, 0, PLAIN, IGNORED},
    {DISCORD_CACHE_DATA,     L"data_2",                   100,   0, 0, PLAIN, FOUND},
    {TEAMS_GPU,              L"index",                    100,   0, 0, PLAIN, FOUND},
    {SLACK_INDEX_DIR,        L"the-real-index",           100,   0, 0, PLAIN, FOUND},
    {OTHER_APP_CACHE_DATA,   L"index",                    100,   0, 0, PLAIN, IGNORED},

    // Windows logs: fourteen days.
    {CBS_LOGS,               L"CBS.log",                  30000, 20 * DAY, 20 * DAY, PLAIN, FOUND},
    {CBS_LOGS,               L"CbsPersist_20240101.cab",  100,   20 * DAY, 20 * DAY, PLAIN, FOUND},
    {CBS_LOGS,               L"other.cab",                100,   20 * DAY, 20 * DAY, PLAIN, IGNORED},
    {CBS_LOGS,               L"new.log",                  100,   13 * DAY, 13 * DAY, PLAIN, TOO_NEW},
    {CBS_LOGS,               L"Password.log",             100,   20 * DAY, 20 * DAY, PLAIN, IGNORED},
    {DISM_LOGS,              L"dism.log",                 100,   OLD, OLD, PLAIN, FOUND},
    {UPDATE_LOGS,            L"WindowsUpdate.20240101.etl", 100, OLD, OLD, PLAIN, FOUND},
    {PANTHER,                L"setupact.log",             100,   OLD, OLD, PLAIN, FOUND},
    {PANTHER,                L"setup.old",                100,   OLD, OLD, PLAIN, FOUND},
    {PANTHER_SUB,            L"setuperr.log",             100,   OLD, OLD, PLAIN, FOUND},
    {EVENT_LOGS,             L"Archive-Application-2024.evtx", 4000, 20 * DAY, 20 * DAY, PLAIN, FOUND},
    {EVENT_LOGS,             L"Application.evtx",         100,   20 * DAY, 20 * DAY, PLAIN, IGNORED},
    {EVENT_LOGS,             L"Archive-System-1.evtx",    100,   13 * DAY, 13 * DAY, PLAIN, TOO_NEW},
    {EVENT_LOGS_SUB,         L"Archive-old.evtx",         100,   20 * DAY, 20 * DAY, PLAIN, IGNORED},
};

// Every name form a Chromium cache folder may hold, and whether rule 0 takes it.
struct NameForm {
    // The file name placed in CHROME_CACHE_DATA.
    const wchar_t* name;
    // True when the file is expected to be found, false when it is expected to be ignored.
    bool found;
};
// Twenty-one forms, each placed as its own file in CHROME_CACHE_DATA. build takes each form's size
// from FORM_SIZES by its index.
static constexpr NameForm CACHE_NAME_FORMS[] = {
    {L"index", true},                {L"index.bak", false},           {L"data_0", true},
    {L"data_1", true},               {L"data_2", true},               {L"data_3", true},
    {L"data_4", false},              {L"data_10", false},             {L"f_00ab9F", true},
    {L"f_00ab9g", false},            {L"f_0000001", false},           {L"0123456789abcdef_0", true},
    {L"0123456789ABCDEF_12", true},  {L"fedcba9876543210_s", true},   {L"00112233aabbccdd_S", true},
    {L"0123456789abcdef_", false},   {L"0123456789abcdef_1s", false}, {L"0123456789abcdeg_0", false},
    {L"Cookies", false},             {L"Login Data", false},          {L"Local State", false},
};
// Seven sizes, cycled by form index: form i gets FORM_SIZES[i % 7]. Example: forms 0, 7 and 14 get
// 0 bytes, and form 8, "f_00ab9F", gets 1 byte. Over 21 forms, each size is used three times.
static constexpr uint32_t FORM_SIZES[] = {0, 1, 700, 4096, 4097, 9000, 65537};

}  // namespace

ProfileFixture::ProfileFixture() {
    // 512 zeroed PlannedFile slots. place uses the same limit, so the two literals must agree, and
    // FILES plus the name forms must fit within it.
    files_ = static_cast<PlannedFile*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PlannedFile) * 512));
    // ok_ is false when the allocation fails or when build stops partway. Files already made are
    // still recorded in tree_ and removed by its destructor.
    ok_ = files_ && build();
}

ProfileFixture::~ProfileFixture() {
    // After this body, the member destructors run. They remove the files and folders recorded in
    // tree_ and restore the temp variables changed through temp_.
    if (files_) HeapFree(GetProcessHeap(), 0, files_);
}

// Makes one file and records what the test expects of it. Returns false without counting the slot
// when the path does not fit, creation fails, or the twin link fails. count_ advances only at the
// end, so a failed slot is overwritten by the next call.
bool ProfileFixture::place(int folder_id, const wchar_t* name, uint32_t size, uint64_t created_ago,
                           uint64_t written_ago, uint32_t flags, Expect expect) {
    if (count_ >= 512) return false;
    const Folder& folder = FOLDERS[folder_id];
    PlannedFile& file = files_[count_];
    // The folder is the base slot joined with the row's relative path. Example: BASE_LOCAL with
    // "Temp" gives the local app-data Temp folder, and the file name is joined under that.
    if (!join(file.directory, folders_.path[folder.base], folder.path) || !join(file.path, file.directory, name))
        return false;
    // Only READ_ONLY maps to an attribute. HARD_LINK is handled after the file exists.
    const DWORD attributes = (flags & READ_ONLY) ? FILE_ATTRIBUTE_READONLY : 0;
    if (!tree_.make_file(file.path, size, created_ago, written_ago, attributes)) {
        print(L"  could not make %ls: %lu\n", file.path, GetLastError());
        return false;
    }
    if (flags & HARD_LINK) {
        wchar_t twin[FIXTURE_PATH_CHARS];
        // The twin is the full path with "-twin" appended, so it sits beside the original in the
        // same folder.
        if (_snwprintf(twin, ARRAYSIZE(twin), L"%ls-twin", file.path) <= 0) return false;
        if (!CreateHardLinkW(twin, file.path, nullptr)) {
            print(L"  could not link %ls: %lu\n", twin, GetLastError());
            return false;
        }
        // The twin is recorded for deletion but never becomes a PlannedFile, so find returns null
        // for it and the counts never include it.
        tree_.adopt(twin, false);
    }
    file.expect = expect;
    file.category = folder.category;
    file.slot = folder.slot;
    file.rule = folder.rule;
    // Measured after the attributes are set, on the file as created. The value is ~0 if the
    // measurement fails.
    file.allocation = allocation_size(file.path);
    // Set only for hard-linked files.
    file.sampled = (flags & HARD_LINK) != 0;
    ++count_;
    return true;
}

bool ProfileFixture::build() {
    // The profile folders are needed first, because every place call joins its path onto one of
    // them.
    if (!read_profile_folders(&folders_)) return false;
    for (const FixtureFile& f : FILES)
        if (!place(f.folder, f.name, f.size, f.created_ago, f.written_ago, f.flags, f.expect)) return false;
    // The name forms follow the FILES rows, each in CHROME_CACHE_DATA with no age. Its found flag
    // picks EXPECT_FOUND or EXPECT_IGNORED.
    for (size_t i = 0; i < ARRAYSIZE(CACHE_NAME_FORMS); ++i) {
        const NameForm& form = CACHE_NAME_FORMS[i];
        if (!place(CHROME_CACHE_DATA, form.name, FORM_SIZES[i % ARRAYSIZE(FORM_SIZES)], 0, 0, PLAIN,
                   form.found ? EXPECT_FOUND : EXPECT_IGNORED))
            return false;
    }
    wchar_t user_temp[FIXTURE_PATH_CHARS];
    // The temp variables are changed last, after every file exists. They point at BASE_LOCAL\Temp,
    // the same folder the USER_TEMP rows filled.
    return join(user_temp, folders_.path[BASE_LOCAL], L"Temp") && temp_.point_to(user_temp);
}

// Counts planned files with the given outcome. A negative category counts every category. Example:
// count_expected(EXPECT_TOO_NEW, -1) counts all TOO_NEW files, while count_expected(EXPECT_FOUND,
// 3) counts only FOUND files whose folder has category 3.
int ProfileFixture::count_expected(Expect expect, int category) const {
    int n = 0;
    for (int i = 0; i < count_; ++i)
        if (files_[i].expect == expect && (category < 0 || files_[i].category == category)) ++n;
    return n;
}

// Sums allocation sizes, not requested sizes, of the files expected to be found. A negative
// category sums across all categories.
uint64_t ProfileFixture::expected_bytes(int category) const {
    uint64_t bytes = 0;
    for (int i = 0; i < count_; ++i)
        if (files_[i].expect == EXPECT_FOUND && (category < 0 || files_[i].category == category))
            bytes += files_[i].allocation;
    return bytes;
}

// Returns the first planned file whose path matches under names_equal. Returns nullptr for any
// other path, including hard-link twins.
const PlannedFile* ProfileFixture::find(const wchar_t* path) const {
    for (int i = 0; i < count_; ++i)
        if (names_equal(files_[i].path, path)) return &files_[i];
    return nullptr;
}

// Writes the g_operation fields the scan reads before scan_category_roots runs. category_mask,
// drive_letter and stop_requested are written on every call, so none of them carries over from an
// earlier test. set_stop_flag gets the address of the reset flag.
void run_scan(uint32_t category_mask, wchar_t drive_letter) {
    clear_scan_set(&g_operation.scan_set);
    g_operation.category_mask = category_mask;
    g_operation.drive_letter = drive_letter;
    g_operation.stop_requested = 0;
    set_stop_flag(&g_operation.stop_requested);
    scan_category_roots();
}

// Clears the global scan set and resets the stop flag when the cleaner leaves scope. Results left
// by one test then do not reach the next.
SharedScanSetCleaner::~SharedScanSetCleaner() {
    clear_scan_set(&g_operation.scan_set);
    g_operation.stop_requested = 0;
}

// Walks every candidate directory and each of its files, rebuilds each full path with join, and
// compares it to path with names_equal. Returns the first match and, when owner is given, stores
// the directory that holds it. Returns nullptr and leaves owner unchanged when nothing matches or
// no joined path fits.
const CandidateFile* find_candidate(const ScanSet& set, const wchar_t* path, const CandidateDirectory** owner) {
    for (const CandidateDirectory* d = set.first_directory; d; d = d->next) {
        for (const CandidateFile* f = d->first_file; f; f = f->next) {
            wchar_t candidate[FIXTURE_PATH_CHARS];
            if (!join(candidate, d->path, f->name) || !names_equal(candidate, path)) continue;
            if (owner) *owner = d;
            return f;
        }
    }
    return nullptr;
}

void print_samples(const ScanSet& set) {
    // Bounded by both sample_count and MAX_ERROR_SAMPLES. A count above that limit prints only the
    // first MAX_ERROR_SAMPLES samples.
    for (uint32_t i = 0; i < set.sample_count && i < MAX_ERROR_SAMPLES; ++i)
        print(L"  sample %lu at %ls: %ls\n", set.samples[i].code, set.samples[i].stage, set.samples[i].path);
}

}  // namespace zt
