// The race suites' fixtures: the mutator process, object snapshots, delete marks and the round checks.
#include "race_fixture.h"

#include <cstring>
#include <cwchar>

#include "zt.h"
#include "unix_side.h"

namespace zt {

// Splits the counter into whole seconds and a remainder before scaling to microseconds, so the
// product with 1000000 stays far from overflow; with a frequency of 10000000 and a count of
// 25000003 it gives 2 * 1000000 + 5000003 * 1000000 / 10000000 = 2500000.
unsigned long long now_micros() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<unsigned long long>(now.QuadPart / frequency.QuadPart * 1000000 +
                                           now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

// Creates a message-only window (parent HWND_MESSAGE) that can receive posted messages but is
// never shown; the result of RegisterClassExW is not checked, so a later call with a class name
// already registered in this process still creates a window of the class registered first.
HWND message_window(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

// Two objects are the same only if volume, file index and creation time all match, so a later file
// given the index of a deleted one counts as another object.
bool same_key(const ObjectKey& a, const ObjectKey& b) {
    return a.volume == b.volume && a.index_high == b.index_high && a.index_low == b.index_low &&
           CompareFileTime(&a.creation, &b.creation) == 0;
}

// Puts the engine's identity of a scanned candidate into the key form used by snapshots, marks and
// the mutator report, so all of them compare with same_key.
ObjectKey key_of(const FileIdentity& identity) {
    return {identity.volume_serial, identity.index_high, identity.index_low, identity.creation_time};
}

// ---- snapshots -------------------------------------------------------------------------------

ObjectSnapshot::ObjectSnapshot()
    : objects_(static_cast<Object*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, CAPACITY * sizeof(Object)))) {}

ObjectSnapshot::~ObjectSnapshot() {
    if (objects_) HeapFree(GetProcessHeap(), 0, objects_);
}

bool ObjectSnapshot::add_object(const wchar_t* path, bool directory) {
    wchar_t full[FIXTURE_PATH_CHARS + 8];
    _snwprintf(full, ARRAYSIZE(full), L"\\\\?\\%ls", path);
    full[ARRAYSIZE(full) - 1] = 0;
    HANDLE h = CreateFileW(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | (directory ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    // A full or unallocated array sets overflowed_, which check_race_round treats as a failed
    // round, so a snapshot that lost objects cannot pass unnoticed.
    if (!objects_ || count_ >= CAPACITY) {
        overflowed_ = true;
        return false;
    }
    Object& o = objects_[count_++];
    // Same field order as key_of and the marks, so snapshot keys compare directly with same_key.
    o.key = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.ftCreationTime};
    o.directory = directory;
    wcsncpy(o.path, path, FIXTURE_PATH_CHARS - 1);
    o.path[FIXTURE_PATH_CHARS - 1] = 0;
    return true;
}

// Walks a tree depth-first, recording the root and then every child; a directory whose listing
// cannot be opened contributes only itself, and failures of single children are gathered in ok
// while the walk goes on.
bool ObjectSnapshot::add_tree(const wchar_t* root) {
    if (!add_object(root, true)) return false;
    wchar_t pattern[FIXTURE_PATH_CHARS + 8];
    _snwprintf(pattern, ARRAYSIZE(pattern), L"\\\\?\\%ls\\*", root);
    pattern[ARRAYSIZE(pattern) - 1] = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return true;
    bool ok = true;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        // Reparse points are neither recorded nor entered, so a link the mutator put in a
        // directory's place never leads the walk into the folder it points to.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        wchar_t child[FIXTURE_PATH_CHARS];
        // A child whose joined path would not fit is skipped without failing the walk.
        if (!join(child, root, found.cFileName)) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ok &= add_tree(child);
        else ok &= add_object(child, false);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return ok;
}

// Linear search over files only, matching the full key including creation time.
const ObjectSnapshot::Object* ObjectSnapshot::find_file(const ObjectKey& key) const {
    for (int i = 0; i < count_; ++i)
        if (!objects_[i].directory && same_key(objects_[i].key, key)) return &objects_[i];
    return nullptr;
}

// Unlike find_file, compares volume and index only, so a directory still counts as present when
// its creation time reads differently from before.
const ObjectSnapshot::Object* ObjectSnapshot::find_directory(const ObjectKey& key) const {
    for (int i = 0; i < count_; ++i) {
        const ObjectKey& k = objects_[i].key;
        if (objects_[i].directory && k.volume == key.volume && k.index_high == key.index_high && k.index_low == key.index_low)
            return &objects_[i];
    }
    return nullptr;
}

// ---- the mutator -------------------------------------------------------------------------------

MutatorPlan::MutatorPlan()
    : text_(static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, CAPACITY * sizeof(wchar_t)))) {}

MutatorPlan::~MutatorPlan() {
    if (text_) HeapFree(GetProcessHeap(), 0, text_);
}

// Appends one line "tag path\r\n", e.g. add(L'D', L"C:\\x") writes "D C:\\x\r\n"; the 8 spare
// characters cover the tag, the space, the line end and the terminator, and an entry that would
// not fit is dropped without notice.
void MutatorPlan::add(wchar_t tag, const wchar_t* path) {
    if (!text_ || length_ + wcslen(path) + 8 >= CAPACITY) return;
    const int n = _snwprintf(text_ + length_, CAPACITY - length_ - 1, L"%lc %ls\r\n", tag, path);
    if (n > 0) length_ += static_cast<size_t>(n);
}

// Numbers travel in the same line format, so add_number(L'P', 4) writes "P 4\r\n".
void MutatorPlan::add_number(wchar_t tag, unsigned value) {
    wchar_t number[16];
    _snwprintf(number, ARRAYSIZE(number), L"%u", value);
    number[ARRAYSIZE(number) - 1] = 0;
    add(tag, number);
}

// 8192 entries each, the same bound stop() keeps when filling changed and removed.
MutatorReport::MutatorReport() {
    changed = static_cast<Entry*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 8192 * sizeof(Entry)));
    removed = static_cast<Entry*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 8192 * sizeof(Entry)));
}

MutatorReport::~MutatorReport() {
    if (changed) HeapFree(GetProcessHeap(), 0, changed);
    if (removed) HeapFree(GetProcessHeap(), 0, removed);
    if (text) HeapFree(GetProcessHeap(), 0, text);
}

// True if the mutator reported removing an object with this exact key, which excuses its absence
// from the later snapshot.
bool MutatorReport::was_removed_by_mutator(const ObjectKey& key) const {
    for (int i = 0; i < removed_count; ++i)
        if (same_key(removed[i].key, key)) return true;
    return false;
}

// Counts report lines of the form "<time> <change> <ok>" whose ok is 1 and whose time lies in the
// closed range [from, to]; with from 1000 and to 1500, "1200 rename 1" counts while "1200 rename
// 0" and "1600 rename 1" do not. Only lines starting with a digit are parsed, so C, R and N lines
// are skipped.
int MutatorReport::done_between(unsigned long long from, unsigned long long to) const {
    int n = 0;
    for (const wchar_t* line = text; line && *line;) {
        unsigned long long at = 0;
        wchar_t change[40] = {};
        int ok = 0;
        if (*line >= L'0' && *line <= L'9' && swscanf(line, L"%llu %39ls %d", &at, change, &ok) == 3 && ok == 1 &&
            at >= from && at <= to)
            ++n;
        line = wcschr(line, L'\n');
        if (line) ++line;
    }
    return n;
}

// Prints, for diagnosis, each timestamped report line that mentions path as a substring; each line
// is cut to 2399 characters and loses its trailing carriage return before the match.
void MutatorReport::print_lines_about(const wchar_t* path) const {
    if (!text) return;
    const wchar_t* line = text;
    while (*line) {
        const wchar_t* end = wcschr(line, L'\n');
        const size_t n = end ? static_cast<size_t>(end - line) : wcslen(line);
        wchar_t copy[2400];
        const size_t kept = n < ARRAYSIZE(copy) - 1 ? n : ARRAYSIZE(copy) - 1;
        wmemcpy(copy, line, kept);
        copy[kept] = 0;
        if (kept && copy[kept - 1] == L'\r') copy[kept - 1] = 0;
        if (copy[0] >= L'0' && copy[0] <= L'9' && wcsstr(copy, path)) print(L"      mutator: %ls\n", copy);
        if (!end) break;
        line = end + 1;
    }
}

namespace {

// The scratch folder's name is built once per process and kept in a static buffer; the process id
// in it keeps test processes running side by side apart, and the function always returns true.
bool scratch_dir(wchar_t* out) {
    static wchar_t dir[FIXTURE_PATH_CHARS];
    if (!dir[0]) {
        CreateDirectoryW(L"C:\\ztest", nullptr);
        _snwprintf(dir, ARRAYSIZE(dir), L"C:\\ztest\\race-scratch-%lu", GetCurrentProcessId());
        dir[ARRAYSIZE(dir) - 1] = 0;
        CreateDirectoryW(dir, nullptr);
    }
    wcscpy(out, dir);
    return true;
}

// Writes the text as raw UTF-16 without a byte order mark, replacing any older file; length counts
// characters, not bytes, and a short write counts as failure.
bool write_utf16(const wchar_t* path, const wchar_t* text, size_t length) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, text, static_cast<DWORD>(length * sizeof(wchar_t)), &written, nullptr) &&
                    written == length * sizeof(wchar_t);
    CloseHandle(h);
    return ok;
}

// Parses a C or R line after its two-character tag: volume, index high and low, creation time high
// and low, the origin's index high and low and creation time high and low, then the time of the
// change, the created flag and the path. Fewer than 11 conversions reject the line; %n does not
// count toward that number.
bool parse_entry(const wchar_t* line, MutatorReport::Entry* entry) {
    unsigned long v[9];
    unsigned long long at = 0;
    int created = 0;
    int consumed = 0;
    if (swscanf(line + 2, L"%lu %lu %lu %lu %lu %lu %lu %lu %lu %llu %d %n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                &v[6], &v[7], &v[8], &at, &created, &consumed) < 11)
        return false;
    // FILETIME holds its low half first, so v[3], read as the high half, goes second; the origin
    // shares the volume of the key.
    entry->key = {v[0], v[1], v[2], {v[4], v[3]}};
    entry->origin = {v[0], v[5], v[6], {v[8], v[7]}};
    entry->at = at;
    entry->created = created;
    // The blank before %n skips spaces, so the path starts at its first non-blank character and
    // may itself contain spaces.
    wcsncpy(entry->path, line + 2 + consumed, FIXTURE_PATH_CHARS - 1);
    entry->path[FIXTURE_PATH_CHARS - 1] = 0;
    return true;
}

}  // namespace

// Ends a mutator that was started but never stopped: it is asked to stop, given 30 seconds, then
// terminated.
Mutator::~Mutator() {
    if (process_) {
        if (stop_) SetEvent(stop_);
        if (WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) TerminateProcess(process_, ~0u);
        CloseHandle(process_);
    }
    if (stop_) CloseHandle(stop_);
}

// Writes the plan to a scratch file, starts fs_mutator.exe with the plan path, report path, seed
// and the names of a ready and a stop event, and returns once the mutator signals ready. The
// counter makes plan, report and event names unique within this process, and the process id keeps
// them apart across processes.
bool Mutator::start(const MutatorPlan& plan, unsigned long long seed) {
    static LONG counter = 0;
    const LONG n = InterlockedIncrement(&counter);
    wchar_t dir[FIXTURE_PATH_CHARS];
    wchar_t plan_path[FIXTURE_PATH_CHARS];
    if (!scratch_dir(dir)) return false;
    _snwprintf(plan_path, ARRAYSIZE(plan_path), L"%ls\\plan-%ld.txt", dir, n);
    _snwprintf(report_path_, ARRAYSIZE(report_path_), L"%ls\\report-%ld.txt", dir, n);
    plan_path[ARRAYSIZE(plan_path) - 1] = 0;
    report_path_[ARRAYSIZE(report_path_) - 1] = 0;
    // A report left from an earlier run of the same name is deleted so stop() cannot read stale
    // lines.
    DeleteFileW(report_path_);
    if (!write_utf16(plan_path, plan.text(), plan.length())) return false;

    wchar_t ready_name[64];
    wchar_t stop_name[64];
    _snwprintf(ready_name, ARRAYSIZE(ready_name), L"zt-race-ready-%lu-%ld", GetCurrentProcessId(), n);
    _snwprintf(stop_name, ARRAYSIZE(stop_name), L"zt-race-stop-%lu-%ld", GetCurrentProcessId(), n);
    // Both events are manual-reset and start unsignaled; once set, they stay set for every waiter.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, stop_name);
    wchar_t exe[FIXTURE_PATH_CHARS];
    if (!ready || !stop_ || !beside_test(exe, L"fs_mutator.exe")) {
        if (ready) CloseHandle(ready);
        return false;
    }
    wchar_t command[3 * FIXTURE_PATH_CHARS + 256];
    _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" \"%ls\" \"%ls\" %llu %ls %ls", exe, plan_path, report_path_, seed,
               ready_name, stop_name);
    command[ARRAYSIZE(command) - 1] = 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(ready);
        return false;
    }
    // process_ is kept even when readiness fails, so stop() or the destructor still ends the
    // process.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    // Waiting on the process handle beside the ready event lets a mutator that exits before it is
    // ready end the wait at once instead of after the full two minutes.
    HANDLE waits[] = {ready, process_};
    // A loaded machine can take long to start a process under Wine.
    const DWORD which = WaitForMultipleObjects(2, waits, FALSE, 120000);
    CloseHandle(ready);
    DeleteFileW(plan_path);
    // Only the ready event counts as success; the process ending, a timeout or a failed wait lead
    // to the printed diagnosis and false.
    if (which == WAIT_OBJECT_0) return true;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    print(L"  fs_mutator did not get ready: wait %lu, exit code %lu, plan of %zu characters\n", which, code,
          plan.length());
    return false;
}

// Signals the stop event, waits up to a minute for exit code 0, then reads the whole report into
// report->text and sorts its lines: "C " lines into changed, "R " lines into removed, the "N "
// line into attempts and done. Other lines stay only in text, where done_between and
// print_lines_about read them.
bool Mutator::stop(MutatorReport* report) {
    if (!process_) return false;
    SetEvent(stop_);
    DWORD code = ~0u;
    if (WaitForSingleObject(process_, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process_, &code);
    else TerminateProcess(process_, ~0u);
    CloseHandle(process_);
    process_ = nullptr;
    if (code != 0) {
        print(L"  fs_mutator ended with %lu\n", code);
        return false;
    }
    HANDLE h = CreateFileW(report_path_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    const DWORD bytes = static_cast<DWORD>(size.QuadPart);
    // Two extra zeroed characters past the file's bytes keep the text terminated, also for an
    // empty report, whose loop then ends at once.
    report->text = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes + 2 * sizeof(wchar_t)));
    DWORD read = 0;
    const bool ok = report->text && ReadFile(h, report->text, bytes, &read, nullptr) && read == bytes;
    CloseHandle(h);
    DeleteFileW(report_path_);
    // The report file is already deleted here, so a failed read also leaves nothing behind.
    if (!ok || !report->changed || !report->removed) return false;

    for (const wchar_t* line = report->text; *line;) {
        const wchar_t* end = wcschr(line, L'\n');
        wchar_t copy[2400];
        const size_t n = end ? static_cast<size_t>(end - line) : wcslen(line);
        const size_t kept = n < ARRAYSIZE(copy) - 1 ? n : ARRAYSIZE(copy) - 1;
        wmemcpy(copy, line, kept);
        copy[kept] = 0;
        if (kept && copy[kept - 1] == L'\r') copy[kept - 1] = 0;
        // Entries past 8192 of either kind are dropped silently; a line that fails to parse leaves
        // its slot free for the next.
        if (copy[0] == L'C' && copy[1] == L' ' && report->changed_count < 8192) {
            if (parse_entry(copy, &report->changed[report->changed_count])) ++report->changed_count;
        } else if (copy[0] == L'R' && copy[1] == L' ' && report->removed_count < 8192) {
            if (parse_entry(copy, &report->removed[report->removed_count])) ++report->removed_count;
        } else if (copy[0] == L'N' && copy[1] == L' ') {
            swscanf(copy + 2, L"%d %d", &report->attempts, &report->done);
        }
        if (!end) break;
        line = end + 1;
    }
    return true;
}

// ---- removal of a round's folders ----------------------------------------------------------------

bool remove_race_folder(const wchar_t* path) {
    const bool under_ztest = _wcsnicmp(path, L"C:\\ztest\\", 9) == 0 && wcslen(path) > 9;
    const bool named_for_race = wcsstr(path, L"\\zt-race-") || wcsstr(path, L"\\ZtRace") ||
                                wcsstr(path, L"\\User Data\\Profile 9");
    if (!under_ztest && !named_for_race) return false;
    char unix_path[UNIX_PATH_BYTES];
    if (!unix_name(path, unix_path, sizeof(unix_path))) return false;
    // Only inside this test prefix's drive C.
    char prefix[FIXTURE_PATH_CHARS] = {};
    // GetEnvironmentVariableA returns the size needed when the value does not fit, so a length of
    // sizeof(prefix) or more means a cut value and is refused; a length of 0 or 1 refuses an unset
    // or one-character prefix.
    const DWORD prefix_length = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof(prefix));
    // The character after the prefix must be a slash, so a prefix /home/u/.wine does not accept
    // /home/u/.wine2/drive_c/x.
    const bool inside_prefix = prefix_length > 1 && prefix_length < sizeof(prefix) &&
                               strncmp(unix_path, prefix, prefix_length) == 0 && unix_path[prefix_length] == '/' &&
                               (strstr(unix_path, "/drive_c/") || strstr(unix_path, "/dosdevices/c:/"));
    // rm runs only when every guard above passed; otherwise the function returns false without
    // touching anything.
    const char* const argv[] = {"/bin/rm", "-rf", unix_path, nullptr};
    return inside_prefix && run_unix(argv);
}

// What is at `path` now, and where the object of `key` went if it is anywhere under the roots.
void describe_missing(const wchar_t* path, const ObjectKey& key, const ObjectSnapshot& after) {
    // Diagnosis for an object that should be there: the path is opened without following a link,
    // and its current index, creation time, size and attributes are printed next to the wanted
    // key.
    wchar_t full[FIXTURE_PATH_CHARS + 8];
    _snwprintf(full, ARRAYSIZE(full), L"\\\\?\\%ls", path);
    full[ARRAYSIZE(full) - 1] = 0;
    HANDLE h = CreateFileW(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        print(L"      wanted index %lu time %lu:%lu; the path is empty now (%lu)\n", key.index_low,
              key.creation.dwHighDateTime, key.creation.dwLowDateTime, GetLastError());
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        print(L"      wanted index %lu time %lu:%lu; the path holds index %lu time %lu:%lu size %lu attributes 0x%lx\n",
              key.index_low, key.creation.dwHighDateTime, key.creation.dwLowDateTime, info.nFileIndexLow,
              info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime, info.nFileSizeLow,
              info.dwFileAttributes);
    }
    // Looks for the index anywhere in the after-snapshot, ignoring creation time, which shows
    // either a move of the same file or another file holding its index.
    for (int i = 0; i < after.size(); ++i) {
        const ObjectSnapshot::Object& o = after.at(i);
        if (!o.directory && o.key.volume == key.volume && o.key.index_high == key.index_high &&
            o.key.index_low == key.index_low)
            print(L"      its index is at %ls with time %lu:%lu\n", o.path, o.key.creation.dwHighDateTime,
                  o.key.creation.dwLowDateTime);
    }
}

}  // namespace zt

// The import slot through which this executable's calls to SetFileInformationByHandle go; storing
// another function there redirects those calls until it is put back.
extern "C" BOOL(WINAPI* __imp_SetFileInformationByHandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

namespace zt {
namespace {

using SetInfo = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
// Marks kept per round; any mark beyond this only sets g_marks_overflowed.
constexpr int MARK_CAPACITY = 4096;
// State shared by the recorder and the replacement function: the saved original, the mark array
// allocated once and reused, its fill count and overflow flag; the lock guards appends made on the
// clean's worker thread.
SetInfo g_real_set_info;
Mark* g_marks;
LONG g_mark_count;
bool g_marks_overflowed;
SRWLOCK g_marks_lock = SRWLOCK_INIT;

// Stands in for SetFileInformationByHandle while a MarkRecorder lives. For a delete disposition
// with DeleteFile set, or any rename, it captures identity, size, attributes, link count and final
// path before the real call, since a successful rename changes what the handle reports, and stores
// the mark only if the real call succeeded.
BOOL WINAPI set_info_recording_marks(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
    // A rename takes the file from its place just as a delete disposition does (leftovers are
    // moved into recovery).
    const bool marking = (kind == FileDispositionInfo && size >= 1 && static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile) ||
                         kind == FileRenameInfo;
    Mark mark{};
    if (marking) {
        // The time is taken before the real call, so a mutator change made after the cleaner acted
        // carries a time at or after the mark's, as check_race_round compares.
        mark.at = now_micros();
        BY_HANDLE_FILE_INFORMATION state{};
        if (GetFileInformationByHandle(handle, &state)) {
            mark.key = {state.dwVolumeSerialNumber, state.nFileIndexHigh, state.nFileIndexLow, state.ftCreationTime};
            mark.size_high = state.nFileSizeHigh;
            mark.size_low = state.nFileSizeLow;
            mark.attributes = state.dwFileAttributes;
            mark.links = state.nNumberOfLinks;
        }
        if (!GetFinalPathNameByHandleW(handle, mark.path, FIXTURE_PATH_CHARS, 0)) mark.path[0] = 0;
    }
    const BOOL result = g_real_set_info(handle, kind, info, size);
    // Saved so the caller sees the real call's last error, not one left by the lock calls.
    const DWORD error = GetLastError();
    if (marking && result) {
        AcquireSRWLockExclusive(&g_marks_lock);
        if (g_marks && g_mark_count < MARK_CAPACITY) g_marks[g_mark_count++] = mark;
        else g_marks_overflowed = true;
        ReleaseSRWLockExclusive(&g_marks_lock);
    }
    SetLastError(error);
    return result;
}

// The import slot can be read-only, so it is made writable for the single pointer store and then
// given its old protection back.
void replace_set_info(SetInfo function) {
    DWORD old = 0;
    VirtualProtect(&__imp_SetFileInformationByHandle, sizeof(void*), PAGE_READWRITE, &old);
    __imp_SetFileInformationByHandle = function;
    VirtualProtect(&__imp_SetFileInformationByHandle, sizeof(void*), old, &old);
}

// Linear search of every candidate for the full key; owner, when given, receives the candidate's
// directory.
const CandidateFile* candidate_with_key(const ScanSet& set, const ObjectKey& key, const CandidateDirectory** owner) {
    for (const CandidateDirectory* d = set.first_directory; d; d = d->next) {
        for (const CandidateFile* f = d->first_file; f; f = f->next) {
            if (!same_key(key_of(f->identity), key)) continue;
            if (owner) *owner = d;
            return f;
        }
    }
    return nullptr;
}

// Matches by volume and index only; a null tree owns nothing, so in the clean suite, which passes
// nullptr, any directory mark fails the check.
bool is_owned_directory(const OwnedTree* owned, const ObjectKey& key) {
    if (!owned) return false;
    for (const OwnedDirectory* d = owned->first_owned_directory; d; d = d->next) {
        if (d->identity.volume_serial == key.volume && d->identity.index_high == key.index_high &&
            d->identity.index_low == key.index_low)
            return true;
    }
    return false;
}

}  // namespace

// Must exist before the clean starts for its marks to be recorded; the array survives between
// recorders, while count and overflow start again from zero.
MarkRecorder::MarkRecorder() {
    if (!g_marks) g_marks = static_cast<Mark*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, MARK_CAPACITY * sizeof(Mark)));
    g_mark_count = 0;
    g_marks_overflowed = false;
    g_real_set_info = __imp_SetFileInformationByHandle;
    replace_set_info(set_info_recording_marks);
}

// Puts back the function saved at construction.
MarkRecorder::~MarkRecorder() { replace_set_info(g_real_set_info); }
int MarkRecorder::count() const { return g_mark_count; }
const Mark& MarkRecorder::at(int i) const { return g_marks[i]; }
// An array that could not be allocated counts as overflow, so a round without mark storage cannot
// pass.
bool MarkRecorder::overflowed() const { return g_marks_overflowed || !g_marks; }

// Returns the first mark whose directory flag, volume and index match; files must also match the
// creation time, directories need not.
const Mark* MarkRecorder::find(const ObjectKey& key, bool directory) const {
    for (int i = 0; i < g_mark_count; ++i) {
        const ObjectKey& k = g_marks[i].key;
        const bool is_directory = (g_marks[i].attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (is_directory != directory || k.volume != key.volume || k.index_high != key.index_high ||
            k.index_low != key.index_low)
            continue;
        if (directory || CompareFileTime(&k.creation, &key.creation) == 0) return &g_marks[i];
    }
    return nullptr;
}

// Checks one round: every mark is on an unchanged candidate or an owned directory; everything gone
// since the before-snapshot was marked or removed by the mutator; everything the mutator made or
// changed is still present unless it changed a file already marked; every candidate counted
// deleted was marked and is really gone; the outcome counters add up to visited.
void check_race_round(const ScanSet& set, const OwnedTree* owned, const ObjectSnapshot& before,
                             const ObjectSnapshot& after, const MutatorReport& report, const MarkRecorder& marks,
                             uint64_t visited, RaceFigures* figures) {
    // Any overflowed store fails the round, since each check below would otherwise miss objects.
    ZT_CHECK(!before.overflowed() && !after.overflowed() && !marks.overflowed());
    // Marked: an unchanged candidate, or one of the tree's own directories.
    for (int i = 0; i < marks.count(); ++i) {
        const Mark& m = marks.at(i);
        if (m.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!ZT_CHECK(is_owned_directory(owned, m.key))) print(L"    marked a directory never owned: %ls\n", m.path);
            continue;
        }
        const CandidateFile* f = candidate_with_key(set, m.key, nullptr);
        if (!ZT_CHECK(f != nullptr)) {
            print(L"    marked, never a candidate: %ls\n", m.path);
            continue;
        }
        // Unchanged means the state at marking equals the scanned size and creation time, with a
        // single link and none of read-only, system or reparse point.
        const bool unchanged = m.size_high == f->identity.size_high && m.size_low == f->identity.size_low &&
                               CompareFileTime(&m.key.creation, &f->identity.creation_time) == 0 && m.links == 1 &&
                               (m.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                                                FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
        if (!ZT_CHECK(unchanged)) {
            print(L"    marked after a change: %ls (size %lu, scanned %lu, attributes 0x%lx, links %lu)\n", m.path,
                  m.size_low, f->identity.size_low, m.attributes, m.links);
            report.print_lines_about(m.path);
        }
    }
    // Gone since before the mutator started: marked by the cleaner, or the mutator's own doing.
    for (int i = 0; i < before.size(); ++i) {
        const ObjectSnapshot::Object& o = before.at(i);
        if (o.directory) {
            if (after.find_directory(o.key)) continue;
            if (!ZT_CHECK(marks.find(o.key, true) != nullptr)) {
                print(L"    directory gone, never marked: %ls\n", o.path);
                report.print_lines_about(o.path);
            }
            continue;
        }
        // A file is excused if its key is still anywhere in the after-snapshot, wherever it moved,
        // or if the mutator reported removing it.
        if (after.find_file(o.key) || report.was_removed_by_mutator(o.key)) continue;
        if (!ZT_CHECK(marks.find(o.key, false) != nullptr)) {
            print(L"    gone, never marked: %ls\n", o.path);
            describe_missing(o.path, o.key, after);
            report.print_lines_about(o.path);
        }
    }
    // Made or changed by the mutator: never the cleaner's to take, unless the change reached a
    // file the cleaner had marked already.
    for (int i = 0; i < report.changed_count; ++i) {
        const MutatorReport::Entry& e = report.changed[i];
        if (after.find_file(e.key)) continue;
        // A file the mutator created has no origin that could have been marked, so it is never
        // excused; otherwise the origin's mark must come no later than the change.
        const Mark* earlier = e.created ? nullptr : marks.find(e.origin, false);
        if (earlier && earlier->at <= e.at) {
            if (figures) figures->changes_on_marked += 1;
            continue;
        }
        ZT_CHECK(false);
        print(L"    changed by the mutator, then gone: %ls\n", e.path);
        describe_missing(e.path, e.key, after);
        report.print_lines_about(e.path);
    }
    // Counted deleted: marked, and really gone.
    uint64_t counted = 0;
    for (const CandidateDirectory* d = set.first_directory; d; d = d->next) {
        for (const CandidateFile* f = d->first_file; f; f = f->next) {
            if (f->deleted != 1) continue;
            ++counted;
            const ObjectKey key = key_of(f->identity);
            if (!ZT_CHECK(marks.find(key, false) != nullptr))
                print(L"    counted deleted, never marked: %ls\\%ls\n", d->path, f->name);
            // A marked file that is still present is excused only when the mutator changed it, as
            // origin or as result, at or after the time of its mark.
            if (!after.find_file(key)) continue;
            // Still there although the path was proved free of it: the mutator moved or changed the
            // file after it was marked (Windows refuses that, Wine lets it through).
            const Mark* mark = marks.find(key, false);
            bool touched_after_mark = false;
            for (int i = 0; mark && i < report.changed_count && !touched_after_mark; ++i) {
                const MutatorReport::Entry& e = report.changed[i];
                touched_after_mark = !e.created && (same_key(e.origin, key) || same_key(e.key, key)) && e.at >= mark->at;
            }
            if (touched_after_mark) {
                if (figures) figures->changes_on_marked += 1;
                continue;
            }
            ZT_CHECK(false);
            wchar_t path[FIXTURE_PATH_CHARS];
            if (!join(path, d->path, f->name)) continue;
            print(L"    counted deleted, still there: %ls\n", path);
            describe_missing(path, key, after);
            report.print_lines_about(path);
        }
    }
    // Every visited candidate in exactly one outcome; deleted = proved absent + replaced.
    ZT_CHECK_EQ(set.deferred.count + set.changed_count + set.failed_count + set.vanished.count + set.verified_absent.count +
                    set.replaced.count,
                visited);
    // Deleted splits into proved absent and replaced, in count and in bytes, and the candidates
    // flagged deleted must number the same.
    ZT_CHECK_EQ(set.deleted.count, set.verified_absent.count + set.replaced.count);
    ZT_CHECK_EQ(set.deleted.bytes, set.verified_absent.bytes + set.replaced.bytes);
    ZT_CHECK_EQ(counted, set.deleted.count);
    // Unverified and remained are kinds of failure, so together they cannot exceed failed_count.
    ZT_CHECK(set.unverified.count + set.remained.count <= set.failed_count);
    if (figures) {
        figures->add(set, report);
        figures->marks += marks.count();
    }
}

// Adds one round's counters to the suite totals; must_stay counts every object the mutator
// reported as made or changed.
void RaceFigures::add(const ScanSet& set, const MutatorReport& report) {
    rounds += 1;
    attempts += report.attempts;
    mutations += report.done;
    candidates += set.candidates.count;
    verified_absent += set.verified_absent.count;
    replaced += set.replaced.count;
    changed += set.changed_count;
    failed += set.failed_count;
    deferred += set.deferred.count;
    must_stay += static_cast<uint64_t>(report.changed_count);
}

// Prints the totals of all rounds on one line, naming the suite.
void RaceFigures::print_totals(const wchar_t* suite) const {
    print(L"  %ls: %d rounds, %lld mutations done of %lld tried, %llu candidates: %llu proved absent, "
          L"%llu replaced, %llu changed, %llu failed, %llu deferred; %llu objects the mutator made or changed; "
          L"%lld mutations while the cleaner ran, %lld on files already marked; %lld marks; %u directories removed\n",
          suite, rounds, mutations, attempts, candidates, verified_absent, replaced, changed, failed, deferred,
          must_stay, mutations_during, changes_on_marked, marks, directories_removed);
}

}  // namespace zt
