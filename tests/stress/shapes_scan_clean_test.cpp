// Scans and cleans through the real operation worker in the test prefix's category roots, on
// names and shapes at the edges of the path rules: the longest names in several scripts, names
// Win32 cannot make (made from the Linux side), paths at and just past 1023 units, chains at and
// just past 63 levels, a scan set at its 250000-file limit, and folders that vanish while the
// scan runs. Whatever the shape: no crash, nothing but candidates deleted, every candidate in
// exactly one outcome, and an entry that cannot be reached whole is skipped, never reached by a
// cut path that names another file. The Linux side (shapes_unix.py beside this executable) is
// the independent witness: it lists the trees with inode numbers before and after each clean.
#include "zt.h"
#include "fixture.h"
#include "profile_fixture.h"
#include "unix_side.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"
#include "fs/text.h"
#include "messages.h"
#include "worker/worker.h"

namespace {

using zt::DAY;

// ---- The Linux side ----------------------------------------------------------------------

// Runs shapes_unix.py on the Linux side and converts DOS paths to the Unix paths it takes.
class UnixSide {
public:
    UnixSide() {
        wchar_t script[zt::FIXTURE_PATH_CHARS];
        ok_ = zt::beside_test(script, L"shapes_unix.py") && unix_path(script, &script_);
    }
    [[nodiscard]] bool ok() const { return ok_; }

    [[nodiscard]] bool unix_path(const std::wstring& dos, std::string* out) const {
        char name[zt::UNIX_PATH_BYTES];
        if (!zt::unix_name((L"\\\\?\\" + dos).c_str(), name, sizeof(name))) return false;
        *out = name;
        return true;
    }

    // The script with a command, a DOS root and further arguments (DOS paths when they start
    // with a drive letter); true when it ended with status 0.
    [[nodiscard]] bool run(const char* command, const std::wstring& root,
                           std::initializer_list<std::wstring> more = {}) const {
        std::vector<std::string> args = {"/usr/bin/python3", script_, command, {}};
        if (!unix_path(root, &args.back())) return false;
        for (const std::wstring& text : more) {
            std::string converted;
            if (text.size() > 2 && text[1] == L':') {
                if (!unix_path(text, &converted)) return false;
            } else {
                converted.assign(text.begin(), text.end());
            }
            args.push_back(converted);
        }
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        return zt::run_unix(argv.data());
    }

private:
    std::string script_;
    bool ok_ = false;
};

// A tree of this suite: made empty from the Windows side, so that it has a Unix name to hand
// over, and removed from the Linux side however the test ends (Win32 cannot remove the names it
// cannot address). Its parent folder goes too when the test had to make it.
class UnixTree {
public:
    UnixTree(const UnixSide& side, const std::wstring& root) : side_(side), root_(root) {
        parent_ = root_.substr(0, root_.rfind(L'\\'));
        parent_was_there_ = GetFileAttributesW(parent_.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!parent_was_there_) CreateDirectoryW(parent_.c_str(), nullptr);
        made_ = CreateDirectoryW(root_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
    }
    [[nodiscard]] bool made() const { return made_; }
    ~UnixTree() {
        if (!side_.run("remove", root_)) zt::print(L"  could not remove %ls\n", root_.c_str());
        if (!parent_was_there_) RemoveDirectoryW(parent_.c_str());
    }
    UnixTree(const UnixTree&) = delete;
    UnixTree& operator=(const UnixTree&) = delete;

private:
    const UnixSide& side_;
    std::wstring root_;
    std::wstring parent_;
    bool parent_was_there_ = false;
    bool made_ = false;
};

struct UnixEntry {
    char kind;            // 'f' or 'd'
    uint64_t inode;
    std::string relative; // bytes below the listed root, '/' between components
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool read_whole_file(const std::wstring& path, std::string* out) {
    ScopedHandle file(CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr));
    if (!file.valid()) return false;
    out->clear();
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), block, sizeof(block), &got, nullptr) && got > 0) out->append(block, got);
    return true;
}

bool decode_hex(const char* text, size_t length, std::string* out) {
    if (length % 2) return false;
    out->clear();
    for (size_t i = 0; i < length; i += 2) {
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// Lists `root` from the Linux side into a file of `work` and reads it back.
bool unix_listing(const UnixSide& side, const std::wstring& root, const std::wstring& work, const wchar_t* label,
                  std::vector<UnixEntry>* entries) {
    const std::wstring out = work + L"\\" + label + L".txt";
    std::string text;
    if (!side.run("list", root, {out}) || !read_whole_file(out, &text)) return false;
    entries->clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t first = line.find(' ');
        const size_t second = line.find(' ', first + 1);
        if (first != 1 || second == std::string::npos) return false;
        UnixEntry entry{line[0], strtoull(line.c_str() + 2, nullptr, 10), {}};
        if (!decode_hex(line.c_str() + second + 1, line.size() - second - 1, &entry.relative)) return false;
        entries->push_back(entry);
    }
    std::sort(entries->begin(), entries->end(),
              [](const UnixEntry& a, const UnixEntry& b) { return a.relative < b.relative; });
    return true;
}

// `entries` as unix_listing left them, ordered by path.
const UnixEntry* find_entry(const std::vector<UnixEntry>& entries, const std::string& relative) {
    const auto at = std::lower_bound(entries.begin(), entries.end(), relative,
                                     [](const UnixEntry& e, const std::string& r) { return e.relative < r; });
    return at != entries.end() && at->relative == relative ? &*at : nullptr;
}

uint64_t file_index(const FileIdentity& identity) {
    return (static_cast<uint64_t>(identity.index_high) << 32) | identity.index_low;
}

// Shows bytes of a Unix name with anything outside printable ASCII in hex.
std::wstring shown(const std::string& bytes) {
    std::wstring out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(c);
        } else {
            wchar_t hex[8];
            _snwprintf(hex, ARRAYSIZE(hex), L"\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// ---- The operation worker, started as the main window starts it --------------------------

constexpr wchar_t WINDOW_CLASS[] = L"ZorvekShapesTestWindow";
int g_done_messages = 0;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_OPERATION_DONE) {
        g_done_messages += 1;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND worker_window() {
    static HWND window = nullptr;
    if (window) return window;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = WINDOW_CLASS;
    RegisterClassExW(&wc);
    window = CreateWindowExW(0, WINDOW_CLASS, L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    return window;
}

// One operation on its own thread, this thread dispatching messages until the thread ends;
// true when it ended in time with exactly one completion message.
bool run_worker(OperationKind kind) {
    HWND window = worker_window();
    if (!window) return false;
    g_operation.main_window = window;
    g_operation.kind = kind;
    g_operation.stop_requested = 0;
    g_operation.busy = 1;
    files_processed = 0;
    g_done_messages = 0;
    HANDLE thread = CreateThread(nullptr, 0, run_operation, reinterpret_cast<void*>(static_cast<uintptr_t>(kind)), 0,
                                 nullptr);
    if (!thread) return false;
    const ULONGLONG deadline = GetTickCount64() + 3000 * 1000ull;
    bool ended = false;
    while (!ended) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            g_operation.stop_requested = 1;   // the worker winds down at its next check
            WaitForSingleObject(thread, INFINITE);
            break;
        }
        const DWORD wait = MsgWaitForMultipleObjects(1, &thread, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
        ended = wait == WAIT_OBJECT_0;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    CloseHandle(thread);
    g_operation.busy = 0;
    return ended && g_done_messages == 1;
}

// The selected categories and drive, the set cleared, as the window does before OP_SCAN.
void prepare_scan(uint32_t mask, wchar_t drive) {
    clear_scan_set(&g_operation.scan_set);
    g_operation.category_mask = mask;
    g_operation.drive_letter = drive;
}

// ---- What every scan and clean must satisfy ----------------------------------------------

uint64_t record_count(const ScanSet& set) {
    uint64_t n = 0;
    for (const CandidateDirectory* d = set.first_directory; d; d = d->next)
        for (const CandidateFile* f = d->first_file; f; f = f->next) ++n;
    return n;
}

// The records agree with the counters; no candidate path passes the path limit.
void check_scan_records(const ScanSet& set) {
    uint64_t count = 0;
    uint64_t bytes = 0;
    for (const CandidateDirectory* d = set.first_directory; d; d = d->next) {
        ZT_CHECK(d->first_file != nullptr);
        for (const CandidateFile* f = d->first_file; f; f = f->next) {
            ++count;
            bytes += f->size;
            const size_t length = wcslen(d->path) + 1 + wcslen(f->name);
            if (!ZT_CHECK(length <= MAX_PATH_CHARS)) zt::print(L"  %zu units: %ls\n", length, d->path);
            ZT_CHECK(is_valid_component(f->name, wcslen(f->name)));
        }
    }
    ZT_CHECK_EQ(count, set.candidates.count);
    ZT_CHECK_EQ(bytes, set.candidates.bytes);
    for (uint32_t i = 0; i < set.sample_count; ++i) {
        const uint32_t code = set.samples[i].code;
        ZT_CHECK(code != 0 && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && code != ERROR_NO_MORE_FILES);
        ZT_CHECK_EQ(set.samples[i].stage, L"scan");
    }
}

// Every visited file in exactly one outcome; the deleted ones are those proved gone.
void check_outcomes_add_up(const ScanSet& set) {
    const uint64_t visited = record_count(set);
    ZT_CHECK_EQ(set.deferred.count + set.changed_count + set.failed_count + set.vanished.count + set.verified_absent.count +
                    set.replaced.count,
                visited);
    ZT_CHECK_EQ(set.deleted.count, set.verified_absent.count + set.replaced.count);
    ZT_CHECK_EQ(set.deleted.bytes, set.verified_absent.bytes + set.replaced.bytes);
    ZT_CHECK(set.unverified.count + set.remained.count <= set.failed_count);
    ZT_CHECK_EQ(static_cast<uint64_t>(files_processed), visited);
    uint64_t marked = 0;
    for (const CandidateDirectory* d = set.first_directory; d; d = d->next)
        for (const CandidateFile* f = d->first_file; f; f = f->next) marked += f->deleted;
    ZT_CHECK_EQ(marked, set.deleted.count);
}

// The details report lists the first 200 records whole, with their tags after a clean, and
// the outcome counts.
void check_details_report(const ScanSet& set, int clean_result) {
    wchar_t* report = alloc_zeroed<wchar_t>(REPORT_CHARS);
    ZT_REQUIRE(report);
    DetailsInputs inputs{};
    inputs.language = UI_ENGLISH;
    inputs.showing_clean_result = clean_result;
    inputs.drive_letter = static_cast<wchar_t>(set.drive_letter);
    inputs.current = &set;
    inputs.last_cleaned = &set;
    TextCursor cursor = make_cursor(report, REPORT_CHARS);
    write_details_report(&cursor, inputs);
    int listed = 0;
    int missing = 0;
    for (const CandidateDirectory* d = set.first_directory; d && listed < 200; d = d->next) {
        for (const CandidateFile* f = d->first_file; f && listed < 200; f = f->next, ++listed) {
            wchar_t size[SIZE_TEXT_CHARS];
            format_size(size, f->size);
            std::wstring line = L"\r\n";
            if (clean_result) line += f->deleted ? L"[DELETED] " : L"[SKIPPED] ";
            line += std::wstring(size) + L"  " + d->path + L"\\" + f->name + L"\r\n";
            if (!wcsstr(report, line.c_str()) && missing++ < 3) {
                ZT_CHECK(!"a file line of the details report");
                zt::print(L"  missing line: %ls", line.c_str() + 2);
            }
        }
    }
    ZT_CHECK_EQ(missing, 0);
    wchar_t expected[160];
    if (clean_result) {
        _snwprintf(expected, ARRAYSIZE(expected), L"Changed after the scan: %llu\r\nCould not be deleted: %llu\r\n",
                   set.changed_count, set.failed_count);
        ZT_CHECK(wcsstr(report, expected) != nullptr);
        _snwprintf(expected, ARRAYSIZE(expected), L"Path verified absent after closing the delete handle: %llu\r\n",
                   set.verified_absent.count);
        ZT_CHECK(wcsstr(report, expected) != nullptr);
    } else {
        _snwprintf(expected, ARRAYSIZE(expected), L"Directories inspected: %d | Files below age limit: %d\r\n",
                   set.directories_inspected, set.too_new_count);
        ZT_CHECK(wcsstr(report, expected) != nullptr);
    }
    free_block(report);
}

// Records whose directory lies at or below `root`.
template <typename Visit>
void for_each_below(const ScanSet& set, const std::wstring& root, Visit visit) {
    for (const CandidateDirectory* d = set.first_directory; d; d = d->next) {
        const size_t n = root.size();
        if (wcsncmp(d->path, root.c_str(), n) != 0 || (d->path[n] != 0 && d->path[n] != L'\\')) continue;
        for (const CandidateFile* f = d->first_file; f; f = f->next) visit(d, f);
    }
}

}  // namespace

namespace {

// Paths of any length, made and probed through the long-path prefix.
bool make_dir_long(const std::wstring& path) {
    return CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr) != 0;
}

// An old temporary file: created and written nine days ago as far as its times tell.
bool make_old_file(const std::wstring& path, uint32_t size, DWORD* error_out = nullptr) {
    ScopedHandle file(CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (error_out) *error_out = file.valid() ? 0 : GetLastError();
    if (!file.valid()) return false;
    const std::string bytes(size, 'z');
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), size, &written, nullptr) || written != size) return false;
    const FILETIME old = zt::time_ago(9 * DAY);
    return SetFileTime(file.get(), &old, nullptr, &old) != 0;
}

bool exists_long(const std::wstring& path) {
    return GetFileAttributesW((L"\\\\?\\" + path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The file index of whatever a path names now; 0 when nothing can be opened there.
uint64_t index_at(const std::wstring& path) {
    ScopedHandle file(CreateFileW((L"\\\\?\\" + path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return 0;
    return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

size_t components(const std::wstring& path) {
    return static_cast<size_t>(std::count(path.begin(), path.end(), L'\\'));
}

// Why a file was not found: the chain to its folder and the verified open of the file itself.
void explain_missed(const std::wstring& path) {
    const std::wstring directory = path.substr(0, path.rfind(L'\\'));
    HandleChain chain{};
    FileIdentity identity{};
    DWORD chain_error = 0;
    const bool chained = open_handle_chain(directory.c_str(), &chain, &identity, &chain_error) != nullptr;
    close_handle_chain(&chain);
    DWORD file_error = 0;
    ScopedHandle file(open_verified((L"\\\\?\\" + path).c_str(), 0, 0, 0, &identity, &file_error));
    zt::print(L"    folder of %zu units chained %d (error %lu, %u levels); file opened %d (error %lu)\n",
              directory.size(), chained, chain_error, chain.count, file.valid(), file_error);
}

bool holds_sample(const ScanSet& set, uint32_t code, const std::wstring& path) {
    for (uint32_t i = 0; i < set.sample_count; ++i)
        if (set.samples[i].code == code && path == set.samples[i].path) return true;
    return false;
}


// A folder of exactly `length` units below `base`, made of components of at most 200 units;
// empty when it cannot be made.
std::wstring make_path_of(const std::wstring& base, size_t length, wchar_t fill) {
    std::wstring path = base;
    if (length < base.size() + 2) return {};
    while (length - path.size() > 201)
        if (!make_dir_long(path += L"\\" + std::wstring(200, fill))) return {};
    if (length - path.size() < 2) return {};
    if (!make_dir_long(path += L"\\" + std::wstring(length - path.size() - 1, fill))) return {};
    return path;
}

bool reports_final_path(const std::wstring& path) {
    ScopedHandle handle(CreateFileW((L"\\\\?\\" + path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    wchar_t final_path[1100];
    if (!handle.valid()) return false;
    const DWORD n = GetFinalPathNameByHandleW(handle.get(), final_path, ARRAYSIZE(final_path), 0);
    return n > 0 && n < ARRAYSIZE(final_path);
}

// Wine's GetFinalPathNameByHandleW answers only up to about MAX_PATH units (234 beyond), so
// there the verified open refuses every longer path. The longest path it still reports, up to
// MAX_PATH_CHARS (all of them on Windows), measured once in a scratch folder.
size_t final_path_reach(const UnixSide& side) {
    static size_t reach = 0;
    if (reach) return reach;
    wchar_t scratch[zt::FIXTURE_PATH_CHARS];
    if (!zt::make_fresh_dir(scratch, L"shapes-reach")) return 0;
    UnixTree tree(side, scratch);
    const std::wstring whole = make_path_of(scratch, MAX_PATH_CHARS, L'w');
    if (!whole.empty() && reports_final_path(whole)) return reach = MAX_PATH_CHARS;
    // Binary search between a length every platform reports and the longest.
    size_t good = 200;
    size_t bad = MAX_PATH_CHARS;
    while (bad - good > 1) {
        const size_t length = (good + bad) / 2;
        const std::wstring base = std::wstring(scratch) + L"\\" + std::to_wstring(length);
        if (!make_dir_long(base)) return 0;
        const std::wstring probe = make_path_of(base, length, L'c');
        if (probe.empty()) return 0;
        (reports_final_path(probe) ? good : bad) = length;
    }
    return reach = good;
}

}  // namespace

// Names Win32 cannot make and the longest names of several scripts, made from the Linux side
// in a graphics cache folder; the Linux listing before and after the clean is the witness.
ZT_TEST(clean_of_names_made_from_the_linux_side_deletes_exactly_the_candidates) {
    zt::SharedScanSetCleaner cleaner;
    UnixSide side;
    ZT_REQUIRE(side.ok());
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    wchar_t work[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(work, L"shapes-names-work"));
    zt::FixtureTree work_tree;
    work_tree.adopt(work, true);
    wchar_t root_text[zt::FIXTURE_PATH_CHARS];
    _snwprintf(root_text, ARRAYSIZE(root_text), L"%ls\\D3DSCache\\zt-shapes-names-%lu", folders.path[zt::BASE_LOCAL],
               GetCurrentProcessId());
    UnixTree tree(side, root_text);
    ZT_REQUIRE(tree.made());
    const std::wstring root = root_text;
    ZT_REQUIRE(side.run("names", root));
    std::string root_unix;
    ZT_REQUIRE(side.unix_path(root, &root_unix));

    // The script's own table: expectation letter and hex name per file.
    std::string expect_text;
    ZT_REQUIRE(read_whole_file(root + L"\\expect.txt", &expect_text));
    struct Expected { char expect; std::string name; };
    std::vector<Expected> expected;
    for (size_t at = 0; at < expect_text.size();) {
        size_t end = expect_text.find('\n', at);
        if (end == std::string::npos) end = expect_text.size();
        Expected e{expect_text[at], {}};
        ZT_REQUIRE(end > at + 2 && decode_hex(expect_text.c_str() + at + 2, end - at - 2, &e.name));
        expected.push_back(e);
        at = end + 1;
    }
    // Beyond what the platform reports as a final path, a name cannot be verified: refused
    // (counted, sampled) and left alone, never reached some other way.
    const size_t reach = final_path_reach(side);
    ZT_REQUIRE(reach > 0);
    int beyond_reach = 0;
    for (Expected& e : expected) {
        const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, e.name.data(),
                                              static_cast<int>(e.name.size()), nullptr, 0);
        if (e.expect == 'C' && units > 0 && root.size() + 1 + units > reach) {
            e.expect = 'K';
            ++beyond_reach;
        }
    }

    std::vector<UnixEntry> before;
    ZT_REQUIRE(unix_listing(side, root, work, L"before", &before));
    prepare_scan(1u << CATEGORY_GRAPHICS, folders.path[zt::BASE_LOCAL][0]);
    ZT_REQUIRE(run_worker(OP_SCAN));
    const ScanSet& set = g_operation.scan_set;
    ZT_CHECK_EQ(set.partial, 0);
    check_scan_records(set);
    check_details_report(set, 0);

    // Each candidate names, whole, the very file the Linux side made, and no file twice -- except
    // that Wine shows a name that is not UTF-8 with U+FFFD in place of the bad bytes, so beside a
    // file really named so, one listing holds the same name twice and both entries open that
    // one file (NTFS never lists a name twice). The clean must then delete it once and leave
    // the record of the other entry, and the file behind it, alone.
    struct Found { std::string relative; const CandidateFile* file; };
    int listed_twice = 0;
    std::vector<Found> found;
    for_each_below(set, root, [&](const CandidateDirectory* d, const CandidateFile* f) {
        const std::wstring full = std::wstring(d->path) + L"\\" + f->name;
        std::string unix;
        if (!ZT_CHECK(side.unix_path(full, &unix) && unix.compare(0, root_unix.size() + 1, root_unix + "/") == 0))
            return;
        const std::string relative = unix.substr(root_unix.size() + 1);
        const UnixEntry* entry = find_entry(before, relative);
        if (!ZT_CHECK(entry && entry->kind == 'f')) {
            zt::print(L"  candidate %ls names no file made\n", full.c_str());
            return;
        }
        if (!ZT_CHECK_EQ(file_index(f->identity), entry->inode)) zt::print(L"  other file at %ls\n", full.c_str());
        for (const Found& other : found) {
            if (other.relative != relative) continue;
            ++listed_twice;
            if (!ZT_CHECK(wcscmp(other.file->name, f->name) == 0 && wcschr(f->name, 0xFFFD)))
                zt::print(L"  candidate twice: %ls\n", full.c_str());
        }
        found.push_back({relative, f});
    });
    auto was_found = [&](const std::string& relative) {
        for (const Found& x : found)
            if (x.relative == relative) return true;
        return false;
    };
    int wine_dependent_found = 0;
    for (const Expected& e : expected) {
        const bool is_candidate = was_found(e.name);
        if (e.expect == 'C' && !ZT_CHECK(is_candidate)) zt::print(L"  not found: %ls\n", shown(e.name).c_str());
        if (e.expect == 'K' && !ZT_CHECK(!is_candidate)) zt::print(L"  taken: %ls\n", shown(e.name).c_str());
        if (e.expect == 'W') {
            wine_dependent_found += is_candidate;
            zt::print(L"  %ls: %ls\n", shown(e.name).c_str(), is_candidate ? L"a candidate" : L"passed over");
        }
    }

    ZT_REQUIRE(run_worker(OP_CLEAN));
    check_outcomes_add_up(set);
    check_details_report(set, 1);
    std::vector<UnixEntry> after;
    ZT_REQUIRE(unix_listing(side, root, work, L"after", &after));

    // Exactly the deleted candidates are gone, each as the inode it was found as.
    int gone = 0;
    for (const UnixEntry& e : before) {
        if (e.kind != 'f') continue;
        const UnixEntry* still = find_entry(after, e.relative);
        const bool vanished = !still || still->inode != e.inode;
        int deleted = 0;
        for (const Found& x : found)
            if (x.relative == e.relative) deleted += x.file->deleted;
        ZT_CHECK(deleted <= 1);
        gone += vanished;
        if (!ZT_CHECK_EQ(vanished, deleted == 1)) zt::print(L"  %ls: gone %d, deleted %d\n", shown(e.relative).c_str(), vanished, deleted);
    }
    for (const Expected& e : expected) {
        const UnixEntry* still = find_entry(after, e.name);
        if (e.expect == 'C' && !ZT_CHECK(!still)) zt::print(L"  left: %ls\n", shown(e.name).c_str());
        if (e.expect == 'K' && !ZT_CHECK(still)) zt::print(L"  removed: %ls\n", shown(e.name).c_str());
    }
    ZT_CHECK_EQ(set.failed_count, 0ull);
    ZT_CHECK_EQ(set.changed_count, static_cast<uint64_t>(listed_twice));
    ZT_CHECK(set.inaccessible_count >= beyond_reach);
    zt::print(L"  names made %zu, final paths reported up to %zu units, beyond that %d; candidates below the root "
              L"%zu (%d Wine-dependent, %d listed twice); deleted %llu (replaced %llu), files gone %d, changed %llu, "
              L"failed %llu, inaccessible %d\n",
              expected.size(), reach, beyond_reach, found.size(), wine_dependent_found, listed_twice,
              set.deleted.count, set.replaced.count, gone, set.changed_count, set.failed_count,
              set.inaccessible_count);
}

// A temp tree whose root sits 52 levels below C:\, so the walk reaches the chain's 63-level
// limit and one past it; folders and files at exactly 1023 units and one past; 255-unit names;
// and, in the drive's own Temp folder, files at the longest path the platform reports and one
// past it. What cannot be reached whole is refused and stays; nothing is reached by a cut path.
ZT_TEST(scan_and_clean_at_the_path_and_depth_limits_skip_what_does_not_fit_whole) {
    zt::SharedScanSetCleaner cleaner;
    UnixSide side;
    ZT_REQUIRE(side.ok());
    const size_t reach = final_path_reach(side);
    ZT_REQUIRE(reach > 0);
    wchar_t top[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(top, L"shapes-limits"));
    UnixTree tree(side, top);
    ZT_REQUIRE(tree.made());
    std::wstring root = top;
    while (components(root) < 52) ZT_REQUIRE(make_dir_long(root += L"\\k"));
    zt::TempPathOverride temp;
    ZT_REQUIRE(temp.point_to(root.c_str()));
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    const std::wstring edge_root = std::wstring(folders.path[zt::BASE_DRIVE]) + L"\\Temp\\zt-shapes-edge-" +
                                   std::to_wstring(GetCurrentProcessId());
    UnixTree edge_tree(side, edge_root);
    ZT_REQUIRE(edge_tree.made());

    std::vector<std::wstring> wanted;   // must be found and deleted
    std::vector<std::wstring> kept;     // must be passed over and stay
    int beyond_reach = 0;
    // A file the rules take, unless its path is longer than the platform reports.
    auto expect_taken = [&](const std::wstring& path) {
        if (path.size() <= reach) {
            wanted.push_back(path);
        } else {
            kept.push_back(path);
            ++beyond_reach;
        }
    };
    // Levels 52 to 66 below C:\, an old temp file on each; the chain ends at 63.
    std::wstring level = root;
    for (size_t depth = 52; depth <= 66; ++depth) {
        if (depth > 52) ZT_REQUIRE(make_dir_long(level += L"\\d"));
        const std::wstring file = level + L"\\level-" + std::to_wstring(depth) + L".tmp";
        ZT_REQUIRE(make_old_file(file, 10));
        if (depth <= MAX_CHAIN_HANDLES - 1) expect_taken(file); else kept.push_back(file);
    }
    // 255-unit names for a folder and a file.
    const std::wstring long_dir = root + L"\\" + std::wstring(255, L'n');
    ZT_REQUIRE(make_dir_long(long_dir));
    expect_taken(long_dir + L"\\" + std::wstring(251, L'f') + L".tmp");
    ZT_REQUIRE(make_old_file(long_dir + L"\\" + std::wstring(251, L'f') + L".tmp", 10));
    // Longer names cannot be made here: Linux allows 255 bytes, and 255 Arabic units are 510.
    struct Unmakeable { const wchar_t* what; std::wstring name; bool candidate; };
    const Unmakeable unmakeable[] = {
        {L"256 ASCII units", std::wstring(252, L'g') + L".tmp", false},
        {L"255 Arabic units", std::wstring(251, L'\u0645') + L".tmp", true},
        {L"254 units of emoji", std::wstring(), true},
    };
    std::wstring emoji;
    for (int i = 0; i < 125; ++i) emoji += L"\U0001F600";
    for (const Unmakeable& u : unmakeable) {
        const std::wstring path = root + L"\\" + (u.name.empty() ? emoji + L".tmp" : u.name);
        DWORD error = 0;
        if (make_old_file(path, 10, &error)) {
            zt::print(L"  a name of %ls could be made\n", u.what);
            if (u.candidate) expect_taken(path); else kept.push_back(path);
        } else {
            zt::print(L"  a name of %ls cannot be made here (error %lu)\n", u.what, error);
        }
    }
    // A folder of exactly 1000 units: a file path of 1023 units is taken; one of 1024 is
    // skipped with code 206, and the file its cut path would name stays untouched.
    const std::wstring p1000 = make_path_of(root, 1000, L'p');
    ZT_REQUIRE(p1000.size() == 1000);
    const std::wstring fits = p1000 + L"\\" + std::wstring(18, L'a') + L".tmp";
    expect_taken(fits);
    const std::wstring too_long = p1000 + L"\\" + std::wstring(19, L'b') + L".tmp";
    kept.push_back(too_long);
    kept.push_back(too_long.substr(0, MAX_PATH_CHARS));
    // Folders of 1023 units (listed; nothing inside can be joined) and of 1024 (never entered).
    const std::wstring p1023 = p1000 + L"\\" + std::wstring(22, L'r');
    const std::wstring p1024 = p1000 + L"\\" + std::wstring(23, L'r');
    ZT_REQUIRE(make_dir_long(p1023) && make_dir_long(p1024));
    kept.push_back(p1023 + L"\\x.tmp");
    kept.push_back(p1024 + L"\\x.tmp");
    // In the drive's Temp folder: a path at the reach and one past it.
    std::wstring edge = edge_root;
    if (reach - edge.size() - 1 > 250) edge = make_path_of(edge, reach - 200, L'e');
    ZT_REQUIRE(!edge.empty());
    const std::wstring at_reach = edge + L"\\" + std::wstring(reach - edge.size() - 5, L'z') + L".tmp";
    const std::wstring past_reach = edge + L"\\" + std::wstring(reach - edge.size() - 4, L'z') + L".tmp";
    expect_taken(at_reach);
    kept.push_back(past_reach);
    for (const std::wstring& file : {fits, too_long, too_long.substr(0, MAX_PATH_CHARS),
                                     p1023 + L"\\x.tmp", p1024 + L"\\x.tmp", at_reach, past_reach}) {
        if (!exists_long(file)) ZT_REQUIRE(make_old_file(file, 10));
    }
    for (const std::wstring& file : wanted) ZT_REQUIRE(exists_long(file));
    for (const std::wstring& file : kept) ZT_REQUIRE(exists_long(file));

    prepare_scan(1u << CATEGORY_WINDOWS_TEMP, folders.path[zt::BASE_LOCAL][0]);
    ZT_REQUIRE(run_worker(OP_SCAN));
    const ScanSet& set = g_operation.scan_set;
    ZT_CHECK_EQ(set.partial, 0);
    check_scan_records(set);
    check_details_report(set, 0);
    // 206 where a joined path would pass 1023 units -- when the platform lets the folder be
    // verified at all; beyond its reach the folder itself is refused.
    if (reach >= p1000.size()) ZT_CHECK(holds_sample(set, ERROR_FILENAME_EXCED_RANGE, p1000));
    if (reach >= p1023.size()) ZT_CHECK(holds_sample(set, ERROR_FILENAME_EXCED_RANGE, p1023));
    if (reach == MAX_PATH_CHARS) ZT_CHECK(holds_sample(set, ERROR_FILENAME_EXCED_RANGE, edge));
    ZT_CHECK(set.inaccessible_count >= 2);
    for (uint32_t i = 0; i < set.sample_count; ++i)
        zt::print(L"  scan sample: code %lu at a path of %zu units\n", set.samples[i].code, wcslen(set.samples[i].path));

    // Exactly the wanted files, each the very file at its path.
    std::vector<std::wstring> found;
    auto collect = [&](const CandidateDirectory* d, const CandidateFile* f) {
        const std::wstring full = std::wstring(d->path) + L"\\" + f->name;
        if (!ZT_CHECK(std::find(wanted.begin(), wanted.end(), full) != wanted.end()))
            zt::print(L"  unexpected candidate of %zu units\n", full.size());
        ZT_CHECK_EQ(file_index(f->identity), index_at(full));
        found.push_back(full);
    };
    for_each_below(set, top, collect);
    for_each_below(set, edge_root, collect);
    for (const std::wstring& w : wanted) {
        if (!ZT_CHECK(std::find(found.begin(), found.end(), w) != found.end())) {
            zt::print(L"  missed a file of %zu units, %zu levels\n", w.size(), components(w));
            explain_missed(w);
        }
    }
    size_t deepest = 0;
    for (const std::wstring& f : found) deepest = std::max(deepest, components(f) - 1);
    ZT_CHECK_EQ(deepest, static_cast<size_t>(MAX_CHAIN_HANDLES - 1));

    ZT_REQUIRE(run_worker(OP_CLEAN));
    check_outcomes_add_up(set);
    check_details_report(set, 1);
    auto deleted_all = [&](const CandidateDirectory*, const CandidateFile* f) { ZT_CHECK_EQ(f->deleted, 1); };
    for_each_below(set, top, deleted_all);
    for_each_below(set, edge_root, deleted_all);
    for (const std::wstring& w : wanted)
        if (!ZT_CHECK(!exists_long(w))) zt::print(L"  left: %zu units, %zu levels\n", w.size(), components(w));
    for (const std::wstring& k : kept)
        if (!ZT_CHECK(exists_long(k))) zt::print(L"  removed: %zu units, %zu levels\n", k.size(), components(k));
    zt::print(L"  limits: final paths reported up to %zu units; candidates %zu, deepest level taken %zu, "
              L"beyond reach %d, inaccessible %d, samples %u, deleted %llu, kept %zu\n",
              reach, found.size(), deepest, beyond_reach, set.inaccessible_count, set.sample_count,
              set.deleted.count, kept.size());
}

// The 250000-file limit: the scan ends partial with the last file kept and nothing after it,
// and the clean deletes exactly those. The short run seeds the set just below its limit.
ZT_TEST(scan_set_at_its_file_limit_is_partial_and_the_clean_takes_exactly_its_files) {
    zt::SharedScanSetCleaner cleaner;
    UnixSide side;
    ZT_REQUIRE(side.ok());
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    const long long folder_count = zt::scaled(3, 251);
    const long long per_folder = zt::scaled(4, 1000);
    const uint64_t seeded = zt::full_size() ? 0 : MAX_CANDIDATES - 5;
    wchar_t work[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(work, L"shapes-limit-work"));
    zt::FixtureTree work_tree;
    work_tree.adopt(work, true);
    wchar_t root_text[zt::FIXTURE_PATH_CHARS];
    _snwprintf(root_text, ARRAYSIZE(root_text), L"%ls\\D3DSCache\\zt-shapes-limit-%lu", folders.path[zt::BASE_LOCAL],
               GetCurrentProcessId());
    UnixTree tree(side, root_text);
    ZT_REQUIRE(tree.made());
    const std::wstring root = root_text;
    ULONGLONG started = GetTickCount64();
    ZT_REQUIRE(side.run("many", root, {std::to_wstring(folder_count), std::to_wstring(per_folder), L".bin"}));
    const ULONGLONG made_ms = GetTickCount64() - started;
    // Visited after the shader caches: must not be reached.
    zt::FixtureTree later;
    wchar_t later_file[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(later_file, folders.path[zt::BASE_LOCAL], L"Microsoft\\Windows\\Explorer\\thumbcache_zt.db"));
    ZT_REQUIRE(later.make_file(later_file, 10));
    std::vector<UnixEntry> before;
    ZT_REQUIRE(unix_listing(side, root, work, L"before", &before));

    prepare_scan(1u << CATEGORY_GRAPHICS, folders.path[zt::BASE_LOCAL][0]);
    g_operation.scan_set.candidates.count = seeded;
    g_operation.scan_set.category_totals[CATEGORY_GRAPHICS].count = seeded;
    started = GetTickCount64();
    ZT_REQUIRE(run_worker(OP_SCAN));
    const ULONGLONG scan_ms = GetTickCount64() - started;
    const ScanSet& set = g_operation.scan_set;
    const uint64_t records = record_count(set);
    ZT_CHECK_EQ(set.partial, 1);
    ZT_CHECK_EQ(set.candidates.count, MAX_CANDIDATES);
    ZT_CHECK_EQ(records, MAX_CANDIDATES - seeded);
    ZT_CHECK_EQ(set.category_totals[CATEGORY_GRAPHICS].count, MAX_CANDIDATES);
    ZT_CHECK(zt::find_candidate(set, later_file) == nullptr);
    uint64_t below = 0;
    for_each_below(set, root, [&](const CandidateDirectory*, const CandidateFile*) { ++below; });
    ZT_CHECK_EQ(below, records);
    check_details_report(set, 0);

    started = GetTickCount64();
    ZT_REQUIRE(run_worker(OP_CLEAN));
    const ULONGLONG clean_ms = GetTickCount64() - started;
    check_outcomes_add_up(set);
    ZT_CHECK_EQ(set.verified_absent.count, records);
    ZT_CHECK_EQ(set.failed_count + set.changed_count, 0ull);
    check_details_report(set, 1);
    ZT_CHECK(zt::path_exists(later_file));

    // The Linux side sees exactly the deleted inodes gone.
    std::vector<uint64_t> deleted;
    for_each_below(set, root, [&](const CandidateDirectory*, const CandidateFile* f) {
        if (f->deleted) deleted.push_back(file_index(f->identity));
    });
    std::sort(deleted.begin(), deleted.end());
    ZT_CHECK(std::adjacent_find(deleted.begin(), deleted.end()) == deleted.end());
    std::vector<UnixEntry> after;
    ZT_REQUIRE(unix_listing(side, root, work, L"after", &after));
    uint64_t files_before = 0;
    uint64_t files_after = 0;
    uint64_t wrongly_left = 0;
    for (const UnixEntry& e : before) files_before += e.kind == 'f';
    for (const UnixEntry& e : after) {
        if (e.kind != 'f') continue;
        ++files_after;
        wrongly_left += std::binary_search(deleted.begin(), deleted.end(), e.inode);
    }
    ZT_CHECK_EQ(files_before, static_cast<uint64_t>(folder_count * per_folder));
    ZT_CHECK_EQ(files_after, files_before - records);
    ZT_CHECK_EQ(wrongly_left, 0ull);
    zt::print(L"  limit: files made %llu in %llu ms, seeded %llu, taken %llu, scan %llu ms, deleted %llu in %llu ms, "
              L"left %llu\n",
              files_before, made_ms, seeded, records, scan_ms, set.deleted.count, clean_ms, files_after);
}

namespace {

// The removers begin once the scan has inspected its first folders (a plain read of a counter
// the worker writes: only timing depends on it).
void wait_for_scan_start() {
    const volatile int32_t* inspected = &g_operation.scan_set.directories_inspected;
    for (int i = 0; i < 3000 && *inspected < 2; ++i) Sleep(5);
}

// Removes every second folder of a Windows-made tree (w00001, w00003, ...), last first, until
// told to stop.
struct WindowsRemover {
    std::wstring root;
    int folders = 0;
    int per_folder = 0;
    volatile LONG stop = 0;
    int removed = 0;
    int refused = 0;

    static DWORD WINAPI run(void* parameter) {
        auto* self = static_cast<WindowsRemover*>(parameter);
        wait_for_scan_start();
        for (int i = self->folders - 1; i >= 0 && !self->stop; --i) {
            if (i % 2 == 0) continue;   // every second folder stays
            wchar_t folder[zt::FIXTURE_PATH_CHARS];
            _snwprintf(folder, ARRAYSIZE(folder), L"\\\\?\\%ls\\w%05d", self->root.c_str(), i);
            for (int n = 0; n < self->per_folder; ++n) {
                wchar_t file[zt::FIXTURE_PATH_CHARS + 16];
                _snwprintf(file, ARRAYSIZE(file), L"%ls\\f%05d.bin", folder, n);
                DeleteFileW(file);
            }
            if (RemoveDirectoryW(folder)) ++self->removed; else ++self->refused;
            Sleep(20);
        }
        return 0;
    }
};

struct UnixVanisher {
    const UnixSide* side;
    std::wstring root;
    std::wstring stop_file;
    bool ok = false;

    static DWORD WINAPI run(void* parameter) {
        auto* self = static_cast<UnixVanisher*>(parameter);
        wait_for_scan_start();
        self->ok = self->side->run("vanish", self->root, {self->stop_file, L"0.02"});
        return 0;
    }
};

}  // namespace

// Folders removed from the Linux side (past every share mode) and by Windows while the scan
// walks them; then the clean. Missing things stay silent in the scan; nothing but candidates
// goes, and every candidate lands in one outcome.
ZT_TEST(scan_and_clean_while_folders_vanish_from_both_sides) {
    zt::SharedScanSetCleaner cleaner;
    UnixSide side;
    ZT_REQUIRE(side.ok());
    zt::ProfileFolders folders;
    ZT_REQUIRE(zt::read_profile_folders(&folders));
    const int folder_count = static_cast<int>(zt::scaled(120, 2400));
    const int per_folder = static_cast<int>(zt::scaled(8, 40));
    wchar_t work[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(work, L"shapes-vanish-work"));
    zt::FixtureTree work_tree;
    work_tree.adopt(work, true);
    const std::wstring cache = std::wstring(folders.path[zt::BASE_LOCAL]) + L"\\D3DSCache";
    const std::wstring unix_root = cache + L"\\zt-shapes-vanish-unix-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring win_root = cache + L"\\zt-shapes-vanish-win-" + std::to_wstring(GetCurrentProcessId());
    UnixTree unix_tree(side, unix_root);
    UnixTree win_tree(side, win_root);
    ZT_REQUIRE(unix_tree.made() && win_tree.made());
    ZT_REQUIRE(side.run("many", unix_root, {std::to_wstring(folder_count), std::to_wstring(per_folder), L".bin"}));
    WindowsRemover remover;
    remover.root = win_root;
    remover.folders = folder_count / 3;
    remover.per_folder = per_folder;
    for (int i = 0; i < remover.folders; ++i) {
        wchar_t folder[zt::FIXTURE_PATH_CHARS];
        _snwprintf(folder, ARRAYSIZE(folder), L"%ls\\w%05d", win_root.c_str(), i);
        ZT_REQUIRE(zt::make_dir(folder));
        for (int n = 0; n < per_folder; ++n) {
            wchar_t file[zt::FIXTURE_PATH_CHARS];
            _snwprintf(file, ARRAYSIZE(file), L"%ls\\f%05d.bin", folder, n);
            ZT_REQUIRE(zt::make_file(file, 1));
        }
    }
    std::vector<UnixEntry> before;
    ZT_REQUIRE(unix_listing(side, unix_root, work, L"before", &before));

    UnixVanisher vanisher{&side, unix_root, std::wstring(work) + L"\\stop"};
    prepare_scan(1u << CATEGORY_GRAPHICS, folders.path[zt::BASE_LOCAL][0]);
    HANDLE threads[2] = {CreateThread(nullptr, 0, UnixVanisher::run, &vanisher, 0, nullptr),
                         CreateThread(nullptr, 0, WindowsRemover::run, &remover, 0, nullptr)};
    ZT_REQUIRE(threads[0] && threads[1]);
    const bool scanned = run_worker(OP_SCAN);
    remover.stop = 1;
    ZT_CHECK(zt::make_file(vanisher.stop_file.c_str(), 0));
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    ZT_REQUIRE(scanned);
    ZT_CHECK(vanisher.ok);
    const ScanSet& set = g_operation.scan_set;
    ZT_CHECK_EQ(set.partial, 0);
    check_scan_records(set);
    for (uint32_t i = 0; i < set.sample_count; ++i)
        zt::print(L"  scan sample: code %lu %ls\n", set.samples[i].code, set.samples[i].path);

    // Every candidate of the Linux tree was a file made there, found as itself.
    uint64_t unix_candidates = 0;
    uint64_t win_candidates = 0;
    for_each_below(set, unix_root, [&](const CandidateDirectory* d, const CandidateFile* f) {
        ++unix_candidates;
        std::wstring relative = std::wstring(d->path + unix_root.size() + 1) + L"/" + f->name;
        std::replace(relative.begin(), relative.end(), L'\\', L'/');
        const UnixEntry* entry = find_entry(before, std::string(relative.begin(), relative.end()));
        if (!ZT_CHECK(entry && entry->inode == file_index(f->identity))) zt::print(L"  %ls\n", relative.c_str());
    });
    for_each_below(set, win_root, [&](const CandidateDirectory*, const CandidateFile*) { ++win_candidates; });

    ZT_REQUIRE(run_worker(OP_CLEAN));
    check_outcomes_add_up(set);
    std::vector<UnixEntry> after;
    ZT_REQUIRE(unix_listing(side, unix_root, work, L"after", &after));
    std::vector<uint64_t> left;
    for (const UnixEntry& e : after)
        if (e.kind == 'f') left.push_back(e.inode);
    std::sort(left.begin(), left.end());
    for_each_below(set, unix_root, [&](const CandidateDirectory* d, const CandidateFile* f) {
        if (f->deleted && !ZT_CHECK(!std::binary_search(left.begin(), left.end(), file_index(f->identity))))
            zt::print(L"  marked deleted but still there: %ls\\%ls\n", d->path, f->name);
    });
    for_each_below(set, win_root, [&](const CandidateDirectory* d, const CandidateFile* f) {
        if (f->deleted) ZT_CHECK(!exists_long(std::wstring(d->path) + L"\\" + f->name));
    });
    // Folders nobody removed lose every candidate; the others' candidates fail or go.
    uint64_t in_kept_folders = 0;
    auto kept_folder_candidates_go = [&](const CandidateDirectory* d, const CandidateFile* f) {
        const size_t length = wcslen(d->path);
        if ((d->path[length - 1] - L'0') % 2 != 0) return;
        ++in_kept_folders;
        if (!ZT_CHECK_EQ(f->deleted, 1)) zt::print(L"  not deleted: %ls\\%ls\n", d->path, f->name);
    };
    for_each_below(set, unix_root, kept_folder_candidates_go);
    for_each_below(set, win_root, kept_folder_candidates_go);
    ZT_CHECK(in_kept_folders > 0);
    std::string gone_text;
    ZT_CHECK(read_whole_file(vanisher.stop_file + L".gone", &gone_text));
    zt::print(L"  vanish: folders removed from Linux %d of %d, by Windows %d (refused %d) of %d; candidates %llu "
              L"(Linux tree %llu, Windows tree %llu, in folders left alone %llu); deleted %llu, changed %llu, "
              L"failed %llu; inspected %d, inaccessible %d; files left %zu\n",
              atoi(gone_text.c_str()), folder_count, remover.removed, remover.refused, remover.folders,
              set.candidates.count, unix_candidates, win_candidates, in_kept_folders, set.deleted.count, set.changed_count,
              set.failed_count, set.directories_inspected, set.inaccessible_count, left.size());
    for (uint32_t i = 0; i < set.sample_count; ++i)
        zt::print(L"  clean sample: code %lu [%ls] %ls\n", set.samples[i].code, set.samples[i].stage, set.samples[i].path);
}
