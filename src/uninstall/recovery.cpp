// The recovery folder: removed leftovers are moved here, one set per removal, each file with a
// record of where it came from and what it was, so a set can be put back; sets older than the
// keeping time are deleted by verified deletion.
#include <windows.h>
#include <knownfolders.h>
#include <sddl.h>
#include <cwchar>

#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

// A path below the user's local application data folder; open_recovery_folder creates its two
// parent levels first, because CreateDirectoryW makes only the last folder of a path.
constexpr wchar_t RECOVERY_RELATIVE[] = L"ZORVEK\\Cleaner\\Recovery";
constexpr wchar_t MANIFEST_NAME[] = L"set.txt";
constexpr wchar_t STORED_NAME[] = L"stored";
// The first line of every manifest; read_manifest refuses any file that does not begin with it.
constexpr wchar_t MANIFEST_HEADER[] = L"ZORVEK recovery set 1";
// 64 MiB; read_manifest checks a manifest's size against this before it allocates, which also
// keeps the byte count passed to ReadFile within a DWORD.
constexpr DWORD MAX_MANIFEST_BYTES = 64u * 1024u * 1024u;
// One manifest line holds a full origin path plus the fixed fields before it: a tag, two decimal
// numbers of at most 20 digits, four hex fields and seven tabs, which fit well within the extra
// 200.
constexpr size_t MANIFEST_LINE_CHARS = PATH_BUFFER_CHARS + 200;

// ---- Places --------------------------------------------------------------------------------

int recovery_folder_path(wchar_t* out) {
    wchar_t local[PATH_BUFFER_CHARS] = {};
    // An empty known-folder path is refused as well, or the recovery path would become relative to
    // the current directory.
    if (!get_known_folder_path(FOLDERID_LocalAppData, local) || local[0] == 0) return 0;
    return join_path(out, local, RECOVERY_RELATIVE);
}

static int make_directory(const wchar_t* path, SECURITY_ATTRIBUTES* security) {
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    if (!prefixed_path(prefixed, path)) return 0;
    // A name that already exists counts as made. It is not checked here, and an existing folder
    // keeps its own security, because CreateDirectoryW applies `security` only when it creates the
    // folder.
    return CreateDirectoryW(prefixed, security) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// A descriptor that lets only this user in, and lets nothing above it add anybody: moved files
// may be private data, and the folder holds them for weeks.
static PSECURITY_DESCRIPTOR only_this_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    // TOKEN_USER is followed by the SID in the same buffer, so it needs pointer alignment. If 256
    // bytes are too few, GetTokenInformation fails and the caller falls back to default security.
    alignas(8) unsigned char buffer[256];
    DWORD size = 0;
    const BOOL have_user = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
    CloseHandle(token);
    if (!have_user) return nullptr;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return nullptr;
    wchar_t text[200];
    // In SDDL, "P" protects the DACL from entries inherited from above. The one ACE grants this
    // SID full access and is inherited by the files and folders inside (OICI).
    const int n = swprintf(text, ARRAYSIZE(text), L"D:P(A;OICI;FA;;;%ls)", sid);
    // ConvertSidToStringSidW allocates the string with LocalAlloc, so it is released with
    // LocalFree as soon as it has been formatted.
    LocalFree(sid);
    if (n <= 0) return nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The descriptor is also allocated with LocalAlloc; the caller frees it with LocalFree.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr)) return nullptr;
    return descriptor;
}

// The recovery folder, made when missing, proved a plain folder by a handle chain; its volume
// serial is where files may be moved from.
static int open_recovery_folder(wchar_t* out, uint32_t* volume_serial) {
    wchar_t local[PATH_BUFFER_CHARS] = {};
    wchar_t path[PATH_BUFFER_CHARS];
    if (!get_known_folder_path(FOLDERID_LocalAppData, local) || local[0] == 0) return 0;
    if (!join_path(path, local, L"ZORVEK") || !make_directory(path, nullptr)) return 0;
    if (!join_path(path, local, L"ZORVEK\\Cleaner") || !make_directory(path, nullptr)) return 0;
    if (!join_path(path, local, RECOVERY_RELATIVE)) return 0;
    // A null descriptor still lets the folder be made, with default security, so a failed token
    // query does not block recovery.
    PSECURITY_DESCRIPTOR descriptor = only_this_user();
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
    const int made = make_directory(path, descriptor ? &security : nullptr);
    // CreateDirectoryW does not keep the descriptor, so it can be freed right after the call.
    if (descriptor) LocalFree(descriptor);
    if (!made) return 0;
    HandleChain chain{};
    FileIdentity identity{};
    DWORD error = 0;
    // The chain is opened only to fill `identity`; the volume serial it reports is kept as the one
    // volume that files can be moved from.
    if (!open_handle_chain(path, &chain, &identity, &error)) return 0;
    close_handle_chain(&chain);
    *volume_serial = identity.volume_serial;
    // The path is copied with its terminator; `out` must hold PATH_BUFFER_CHARS.
    wmemcpy(out, path, wcslen(path) + 1);
    return 1;
}

// ---- Writing a set -------------------------------------------------------------------------

static int write_text(HANDLE file, const wchar_t* text) {
    const DWORD bytes = static_cast<DWORD>(wcslen(text) * sizeof(wchar_t));
    DWORD written = 0;
    // A short write counts as a failure as well, so a manifest line is either written whole or
    // reported as not written.
    return WriteFile(file, text, bytes, &written, nullptr) && written == bytes;
}

// Tabs and line ends would split a record; a name never needs them.
static void copy_field(wchar_t* out, size_t capacity, const wchar_t* text) {
    size_t n = 0;
    // Text is truncated to capacity - 1 characters, and each tab, CR or LF becomes a space, so
    // "a\tb" is stored as "a b".
    for (; text[n] && n + 1 < capacity; ++n) out[n] = (text[n] == L'\t' || text[n] == L'\r' || text[n] == L'\n') ? L' ' : text[n];
    out[n] = 0;
}

// Named by the time in UTC, so sets sort by age; a second set in the same second takes a number.
static int make_set_folder(RecoveryWriter* writer) {
    SYSTEMTIME now{};
    // GetSystemTime gives UTC, so names do not jump back when the local time zone or daylight
    // saving changes.
    GetSystemTime(&now);
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[64];
        // The fixed-width digits make names sort by time. The two-digit suffix runs from 00 to 99,
        // so the 101st set within one second fails.
        swprintf(name, ARRAYSIZE(name), L"%04u%02u%02u-%02u%02u%02u-%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                 now.wMinute, now.wSecond, attempt);
        if (!join_path(writer->set, writer->folder, name)) return 0;
        wchar_t prefixed[PREFIXED_PATH_CHARS];
        if (!prefixed_path(prefixed, writer->set)) return 0;
        if (CreateDirectoryW(prefixed, nullptr)) return 1;
        // Only a name clash leads to the next number; any other error ends the attempt.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return 0;
    }
    return 0;
}

// The steps run in a fixed order: the recovery folder, the set folder, the stored folder, then the
// manifest. After any failure end_recovery_set removes whatever empty folders were made, since no
// file has been recorded yet.
int begin_recovery_set(RecoveryWriter* writer, const wchar_t* program) {
    ZeroMemory(writer, sizeof(*writer));
    if (!open_recovery_folder(writer->folder, &writer->volume_serial)) return 0;
    if (!make_set_folder(writer)) return 0;
    wchar_t manifest[PREFIXED_PATH_CHARS];
    // The long-path prefix that prefixed_path wrote stays in place, and join_path writes the full
    // manifest path after it.
    if (!join_path(writer->stored, writer->set, STORED_NAME) || !make_directory(writer->stored, nullptr) ||
        !prefixed_path(manifest, writer->set) || !join_path(manifest + LONG_PREFIX_CHARS, writer->set, MANIFEST_NAME)) {
        end_recovery_set(writer);
        return 0;
    }
    // CREATE_NEW never reuses an existing manifest. FILE_SHARE_READ lets the set be listed while
    // it is still being written.
    writer->manifest = CreateFileW(manifest, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The handle is normalised to null, so end_recovery_set and the check below need to test only
    // one value.
    if (writer->manifest == INVALID_HANDLE_VALUE) writer->manifest = nullptr;
    wchar_t name[420];
    copy_field(name, ARRAYSIZE(name), program);
    wchar_t line[MANIFEST_LINE_CHARS];
    // Every manifest starts with the header line and then the program line; file lines follow as
    // files are recorded.
    swprintf(line, ARRAYSIZE(line), L"%ls\r\nprogram\t%ls\r\n", MANIFEST_HEADER, name);
    if (!writer->manifest || !write_text(writer->manifest, line)) {
        end_recovery_set(writer);
        return 0;
    }
    // A set counts as open only once its manifest has its first lines; next_recovery_place hands
    // out no place before that.
    writer->open = 1;
    return 1;
}

static int next_recovery_place(void* data, wchar_t* destination) {
    auto* writer = static_cast<RecoveryWriter*>(data);
    if (!writer->open) return 0;
    // Stored files are named 0, 1, 2 and so on, because the writer starts zeroed. The number
    // handed out is remembered, so that the record written next for the moved file carries the
    // same number.
    writer->last_number = writer->next_number++;
    wchar_t name[24];
    swprintf(name, ARRAYSIZE(name), L"%llu", static_cast<unsigned long long>(writer->last_number));
    wmemcpy(destination, L"\\\\?\\", LONG_PREFIX_CHARS);
    return join_path(destination + LONG_PREFIX_CHARS, writer->stored, name);
}

static uint64_t filetime_value(const FILETIME& t) {
    // A FILETIME joined into one 64-bit count of 100-nanosecond units, so it can be written as one
    // hex field and subtracted.
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

static int record_recovered_file(void* data, const wchar_t* origin, const FileIdentity& moved, uint64_t size) {
    auto* writer = static_cast<RecoveryWriter*>(data);
    wchar_t line[MANIFEST_LINE_CHARS];
    // The fields are: tag, stored number (decimal), volume serial, file index high then low as 16
    // hex digits, creation and last-write times as 16 hex digits each, size (decimal), and origin.
    // Origin comes last, so parse_file_line takes it as the rest of the line.
    const int n = swprintf(line, ARRAYSIZE(line), L"file\t%llu\t%08x\t%08x%08x\t%016llx\t%016llx\t%llu\t%ls\r\n",
                           static_cast<unsigned long long>(writer->last_number), moved.volume_serial, moved.index_high,
                           moved.index_low, static_cast<unsigned long long>(filetime_value(moved.creation_time)),
                           static_cast<unsigned long long>(filetime_value(moved.last_write_time)),
                           static_cast<unsigned long long>(size), origin);
    if (n <= 0 || !write_text(writer->manifest, line)) return 0;
    // `files` counts only lines that were written; end_recovery_set deletes the set when this
    // count is still 0.
    writer->files += 1;
    writer->bytes += size;
    return 1;
}

MoveTarget recovery_target(RecoveryWriter* writer) {
    // The writer is handed to both callbacks as their `data`.
    return MoveTarget{writer, next_recovery_place, record_recovered_file};
}

// A set that took nothing is not kept.
void end_recovery_set(RecoveryWriter* writer) {
    if (writer->manifest) {
        // The manifest is flushed before it is closed, so the records of files already moved are
        // on disk.
        FlushFileBuffers(writer->manifest);
        CloseHandle(writer->manifest);
        writer->manifest = nullptr;
    }
    writer->open = 0;
    // A set with recorded files is kept. When no set folder was ever made, there is nothing to
    // remove.
    if (writer->files != 0 || writer->set[0] == 0) return;
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    // The order matters because RemoveDirectoryW removes only empty folders: first the manifest,
    // then the stored folder, then the set folder.
    if (prefixed_path(prefixed, writer->set) && join_path(prefixed + LONG_PREFIX_CHARS, writer->set, MANIFEST_NAME))
        DeleteFileW(prefixed);
    if (writer->stored[0] && prefixed_path(prefixed, writer->stored)) RemoveDirectoryW(prefixed);
    if (prefixed_path(prefixed, writer->set)) RemoveDirectoryW(prefixed);
}

// ---- Reading a set -------------------------------------------------------------------------

struct Manifest {
    wchar_t* text;    // the whole file, terminated
    // The length in characters, without the terminator.
    size_t length;
};

static void free_manifest(Manifest* manifest) {
    free_block(manifest->text);
    manifest->text = nullptr;
}

static int read_manifest(const wchar_t* set, Manifest* out, FILETIME* created) {
    out->text = nullptr;
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    if (!prefixed_path(prefixed, set) || !join_path(prefixed + LONG_PREFIX_CHARS, set, MANIFEST_NAME)) return 0;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link at the manifest's name itself rather than what it
    // points to.
    ScopedHandle file(CreateFileW(prefixed, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return 0;
    LARGE_INTEGER size{};
    FILE_BASIC_INFO basic{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > MAX_MANIFEST_BYTES ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof(basic)))
        return 0;
    // The manifest's creation time stands for the set's age: it sorts the sets and decides when a
    // set has expired.
    created->dwLowDateTime = static_cast<DWORD>(basic.CreationTime.QuadPart & 0xFFFFFFFF);
    created->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(basic.CreationTime.QuadPart) >> 32);
    // An odd trailing byte is dropped; for example, 201 bytes give 100 characters.
    const size_t chars = static_cast<size_t>(size.QuadPart) / sizeof(wchar_t);
    // The zeroed extra character terminates the text.
    out->text = alloc_zeroed<wchar_t>(chars + 1);
    if (!out->text) return 0;
    DWORD read = 0;
    // Only a complete read that starts with the header is accepted; on failure the text is freed
    // and left null.
    if (!ReadFile(file.get(), out->text, static_cast<DWORD>(chars * sizeof(wchar_t)), &read, nullptr) ||
        read != chars * sizeof(wchar_t) || wcsncmp(out->text, MANIFEST_HEADER, wcslen(MANIFEST_HEADER)) != 0) {
        free_manifest(out);
        return 0;
    }
    out->length = chars;
    return 1;
}

// One line at a time, its end replaced by a terminator; null after the last.
static wchar_t* next_line(wchar_t** cursor) {
    wchar_t* line = *cursor;
    // A null cursor or one at the terminator ends the walk.
    if (!line || *line == 0) return nullptr;
    // Only CR LF ends a line, so a lone LF stays inside its line. A last line without CR LF moves
    // the cursor to the terminator, so the next call returns null.
    wchar_t* end = wcsstr(line, L"\r\n");
    if (end) {
        *end = 0;
        *cursor = end + 2;
    } else {
        *cursor = line + wcslen(line);
    }
    return line;
}

struct FileRecord {
    uint64_t number;
    FileIdentity identity;
    uint64_t size;
    // Points into the manifest text, so it is valid only while that text lives.
    const wchar_t* origin;
};

static uint64_t hex_field(const wchar_t* text, const wchar_t** end) {
    wchar_t* stop = nullptr;
    // `end` is set to the first character not used as a hex digit, so the caller can require a tab
    // there.
    const uint64_t value = wcstoull(text, &stop, 16);
    *end = stop;
    return value;
}

// Every numeric field must be followed by a tab, and the origin must not be empty. A malformed
// line returns 0, and callers treat it as a line that is not a file record.
static int parse_file_line(const wchar_t* line, FileRecord* record) {
    if (wcsncmp(line, L"file\t", 5) != 0) return 0;
    const wchar_t* at = line + 5;
    wchar_t* stop = nullptr;
    record->number = wcstoull(at, &stop, 10);
    if (*stop != L'\t') return 0;
    at = stop + 1;
    const wchar_t* end = nullptr;
    record->identity = {};
    // Only the low 32 bits of the parsed value are kept, matching the 8-digit field that was
    // written.
    record->identity.volume_serial = static_cast<uint32_t>(hex_field(at, &end));
    if (*end != L'\t') return 0;
    const uint64_t index = hex_field(end + 1, &end);
    if (*end != L'\t') return 0;
    record->identity.index_high = static_cast<uint32_t>(index >> 32);
    record->identity.index_low = static_cast<uint32_t>(index);
    const uint64_t created = hex_field(end + 1, &end);
    if (*end != L'\t') return 0;
    const uint64_t written = hex_field(end + 1, &end);
    if (*end != L'\t') return 0;
    record->identity.creation_time = {static_cast<DWORD>(created), static_cast<DWORD>(created >> 32)};
    record->identity.last_write_time = {static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
    record->size = wcstoull(end + 1, &stop, 10);
    if (*stop != L'\t' || stop[1] == 0) return 0;
    record->origin = stop + 1;
    return 1;
}

// The name must fit `set->name`. The header was already checked by read_manifest, so its line is
// skipped. Lines that are neither a program line nor a file line do not count.
static int summarize_set(const wchar_t* folder, const wchar_t* name, RecoverySet* set) {
    ZeroMemory(set, sizeof(*set));
    wchar_t path[PATH_BUFFER_CHARS];
    if (wcslen(name) >= ARRAYSIZE(set->name) || !join_path(path, folder, name)) return 0;
    Manifest manifest{};
    if (!read_manifest(path, &manifest, &set->created)) return 0;
    wmemcpy(set->name, name, wcslen(name) + 1);
    wchar_t* cursor = manifest.text;
    (void)next_line(&cursor);
    for (wchar_t* line = next_line(&cursor); line; line = next_line(&cursor)) {
        FileRecord record{};
        if (wcsncmp(line, L"program\t", 8) == 0) {
            copy_field(set->program, ARRAYSIZE(set->program), line + 8);
        } else if (parse_file_line(line, &record)) {
            set->files += 1;
            set->bytes += record.size;
        }
    }
    free_manifest(&manifest);
    return 1;
}

// Newest first.
uint32_t list_recovery_sets(RecoverySet* sets, uint32_t capacity) {
    wchar_t folder[PATH_BUFFER_CHARS];
    wchar_t pattern[PREFIXED_PATH_CHARS];
    if (!recovery_folder_path(folder) || !prefixed_path(pattern, folder) ||
        !join_path(pattern + LONG_PREFIX_CHARS, folder, L"*"))
        return 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    uint32_t count = 0;
    do {
        // Only entries whose masked attributes equal FILE_ATTRIBUTE_DIRECTORY alone are read as
        // sets.
        const DWORD kind = found.dwFileAttributes & DIRECTORY_TYPE_MASK;
        // This also skips "." and "..", and any other name that begins with a dot.
        if (kind != FILE_ATTRIBUTE_DIRECTORY || found.cFileName[0] == L'.') continue;
        RecoverySet set{};
        if (!summarize_set(folder, found.cFileName, &set)) continue;
        // This insertion keeps the `capacity` newest sets in descending order of creation. With
        // capacity 2 and times 5, 9, 7, the list goes [5], then [9,5], and then 5 falls off the
        // end to give [9,7].
        uint32_t at = count < capacity ? count : capacity;
        while (at > 0 && CompareFileTime(&sets[at - 1].created, &set.created) < 0) {
            if (at < capacity) sets[at] = sets[at - 1];
            --at;
        }
        if (at < capacity) sets[at] = set;
        // The count never exceeds capacity; older sets beyond it are not listed.
        if (count < capacity) ++count;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return count;
}

void count_recovery_sets(uint32_t* sets, uint64_t* bytes) {
    *sets = 0;
    *bytes = 0;
    RecoverySet* listed = alloc_zeroed<RecoverySet>(MAX_RECOVERY_SETS);
    if (!listed) return;
    *sets = list_recovery_sets(listed, MAX_RECOVERY_SETS);
    for (uint32_t i = 0; i < *sets; ++i) *bytes += listed[i].bytes;
    free_block(listed);
}

// ---- Putting a set back --------------------------------------------------------------------

// Every missing folder on the way to `path`'s parent, from the top down.
static int make_parent_folders(const wchar_t* path) {
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    if (!prefixed_path(prefixed, path)) return 0;
    wchar_t* last = wcsrchr(prefixed, L'\\');
    // Paths such as "\\?\C:\x" end here, because their last separator is at index 6, the drive
    // root.
    if (!last || last - prefixed <= static_cast<ptrdiff_t>(LONG_PREFIX_CHARS + 2)) return 0;
    // The walk starts just after "\\?\C:\". It cuts the path at each separator up to the last one,
    // so each parent level is checked or created from the top down.
    for (wchar_t* at = prefixed + LONG_PREFIX_CHARS + 3; at <= last; ++at) {
        if (*at != L'\\') continue;
        *at = 0;
        const DWORD attributes = GetFileAttributesW(prefixed);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!CreateDirectoryW(prefixed, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return 0;
        } else if ((attributes & DIRECTORY_TYPE_MASK) != FILE_ATTRIBUTE_DIRECTORY) {
            // An existing level that is not a plain folder sets ERROR_DIRECTORY, so the caller's
            // GetLastError explains the failure.
            SetLastError(ERROR_DIRECTORY);
            return 0;
        }
        *at = L'\\';
    }
    return 1;
}

// The stored file goes back only when it is still the file that was moved and nothing stands at
// its old place; otherwise it stays in recovery and the reason is told.
static RestoreResult restore_file(const wchar_t* stored, const FileRecord& record, DWORD* error_out) {
    *error_out = 0;
    wchar_t name[24];
    swprintf(name, ARRAYSIZE(name), L"%llu", static_cast<unsigned long long>(record.number));
    wchar_t source[PREFIXED_PATH_CHARS];
    wchar_t origin[PREFIXED_PATH_CHARS];
    if (!prefixed_path(source, stored) || !join_path(source + LONG_PREFIX_CHARS, stored, name) ||
        !prefixed_path(origin, record.origin))
        return RESTORE_FAILED;
    // Share mode 0 keeps the stored file to this handle during the checks and the rename. DELETE
    // access is what a rename by handle needs.
    ScopedHandle file(CreateFileW(source, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        *error_out = GetLastError();
        // Only a stored file that no longer exists is reported as missing; its line is then
        // dropped from the manifest.
        return *error_out == ERROR_FILE_NOT_FOUND ? RESTORE_MISSING : RESTORE_FAILED;
    }
    FileIdentity now{};
    FILE_STANDARD_INFO standard{};
    if (!read_file_identity(file.get(), record.identity.volume_serial, &now, &standard, error_out)) return RESTORE_FAILED;
    // A file whose identity differs from the record, or a directory, stays in recovery.
    if (!same_object(now, record.identity) || standard.Directory) return RESTORE_CHANGED;
    // Anything already at the origin, whether a file or a folder, blocks the restore, so nothing
    // is overwritten.
    if (GetFileAttributesW(origin) != INVALID_FILE_ATTRIBUTES) return RESTORE_OCCUPIED;
    if (!make_parent_folders(record.origin)) {
        *error_out = GetLastError();
        return RESTORE_FAILED;
    }
    if (!rename_by_handle(file.get(), origin)) {
        *error_out = GetLastError();
        // Something created at the origin after the check above still counts as occupied, not as a
        // failure.
        return (*error_out == ERROR_ALREADY_EXISTS || *error_out == ERROR_FILE_EXISTS) ? RESTORE_OCCUPIED : RESTORE_FAILED;
    }
    return RESTORE_DONE;
}

// Rewrites the manifest in place with the files that stay, keeping its creation time (the
// set's age).
static int keep_manifest_lines(const wchar_t* set, const wchar_t* text) {
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    if (!prefixed_path(prefixed, set) || !join_path(prefixed + LONG_PREFIX_CHARS, set, MANIFEST_NAME)) return 0;
    // OPEN_EXISTING rewrites the same file, so its creation time, and with it the set's age,
    // stays. Share mode 0 keeps other readers out while the file is shorter than its old length.
    ScopedHandle file(CreateFileW(prefixed, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return 0;
    const int written = write_text(file.get(), text);
    // SetEndOfFile cuts off the old tail that lies beyond the shorter text.
    return written && SetEndOfFile(file.get()) && FlushFileBuffers(file.get());
}

static void remove_set_folders(const wchar_t* set) {
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    if (!prefixed_path(prefixed, set)) return;
    // RemoveDirectoryW fails on a folder that is not empty, so folders that still hold kept files
    // stay.
    if (join_path(prefixed + LONG_PREFIX_CHARS, set, STORED_NAME)) RemoveDirectoryW(prefixed);
    if (prefixed_path(prefixed, set)) RemoveDirectoryW(prefixed);
}

int restore_recovery_set(const wchar_t* set_name, RestoreReport report, void* data, RestoreTotals* totals) {
    *totals = {};
    wchar_t folder[PATH_BUFFER_CHARS];
    wchar_t set[PATH_BUFFER_CHARS];
    wchar_t stored[PATH_BUFFER_CHARS];
    if (!recovery_folder_path(folder) || !join_path(set, folder, set_name) || !join_path(stored, set, STORED_NAME)) return 0;
    Manifest manifest{};
    FILETIME created{};
    if (!read_manifest(set, &manifest, &created)) return 0;
    // What stays is written back: the header, the program line and the files kept.
    wchar_t* kept = alloc_zeroed<wchar_t>(manifest.length + 1);
    if (!kept) {
        free_manifest(&manifest);
        return 0;
    }
    // The kept text is built from lines of the manifest, so it is sized to the manifest.
    TextCursor cursor = make_cursor(kept, manifest.length + 1);
    wchar_t* at = manifest.text;
    for (wchar_t* line = next_line(&at); line; line = next_line(&at)) {
        FileRecord record{};
        // The header, the program line and any line that does not parse are written back
        // unchanged.
        if (!parse_file_line(line, &record)) {
            append_text(&cursor, line);
            append_text(&cursor, L"\r\n");
            continue;
        }
        DWORD error = 0;
        const RestoreResult result = restore_file(stored, record, &error);
        // A restored file's line is dropped, so a later restore does not try it again.
        if (result == RESTORE_DONE) {
            totals->restored += 1;
            totals->bytes += record.size;
            continue;
        }
        // A missing stored file is dropped from the manifest too, but it is reported rather than
        // counted as kept.
        if (result == RESTORE_MISSING) {
            totals->missing += 1;
        } else {
            totals->kept += 1;
            append_text(&cursor, line);
            append_text(&cursor, L"\r\n");
        }
        // Every file that did not come back is reported with its result and error.
        if (report) report(data, record.origin, result, error);
    }
    // When nothing stays, the manifest is deleted and the folders are removed. Unrecorded files in
    // the stored folder would keep those folders in place.
    if (totals->kept == 0) {
        wchar_t prefixed[PREFIXED_PATH_CHARS];
        if (prefixed_path(prefixed, set) && join_path(prefixed + LONG_PREFIX_CHARS, set, MANIFEST_NAME)) DeleteFileW(prefixed);
        remove_set_folders(set);
    } else {
        (void)keep_manifest_lines(set, kept);
    }
    free_block(kept);
    free_manifest(&manifest);
    // Returns 1 once the manifest has been read, whatever the outcome for each file.
    return 1;
}

// ---- Deleting sets -------------------------------------------------------------------------

// Through the cleaner's verified deletion: the stored files and the record, each by its own
// handle and proved gone; then the emptied folders.
static int delete_set(const wchar_t* set, DeletedTotals* totals) {
    wchar_t stored[PATH_BUFFER_CHARS];
    if (!join_path(stored, set, STORED_NAME)) return 0;
    ScanSet* scan = alloc_zeroed<ScanSet>(1);
    if (!scan) return 0;
    // The drive letter comes from the first character of the set path in upper case; for example,
    // 'c' gives 'C'.
    scan->drive_letter = static_cast<uint32_t>(fold_ascii(set[0]) - L'a' + L'A');
    ScanContext context{scan, {}, nullptr};
    GetSystemTimeAsFileTime(&context.scan_time);
    clear_stop_request();
    // Both folders go through the same scan, so the manifest is deleted by the same verified
    // deletion as the stored files.
    scan_directory(&context, stored, CATEGORY_APP_CACHES, BROWSER_SLOT_NONE, RULE_OWNED_FILE);
    scan_directory(&context, set, CATEGORY_APP_CACHES, BROWSER_SLOT_NONE, RULE_OWNED_FILE);
    files_processed = 0;
    delete_verified(scan);
    // The set's own record is not one of the files it kept.
    for (const CandidateDirectory* d = scan->first_directory; d; d = d->next) {
        if (_wcsicmp(d->path, stored) != 0) continue;
        for (const CandidateFile* f = d->first_file; f; f = f->next) {
            if (!f->deleted) continue;
            totals->files += 1;
            totals->bytes += f->size;
        }
    }
    clear_scan_set(scan);
    free_block(scan);
    remove_set_folders(set);
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    // A set counts as deleted only when its folder no longer exists afterwards.
    return prefixed_path(prefixed, set) && GetFileAttributesW(prefixed) == INVALID_FILE_ATTRIBUTES;
}

static uint64_t age_of(const FILETIME& created, const FILETIME& now) {
    const uint64_t a = filetime_value(created);
    const uint64_t b = filetime_value(now);
    // A clock set earlier than the creation time gives an age of 0, so such a set is not expired.
    return b > a ? b - a : 0;
}

int delete_recovery_sets(int only_expired, DeletedTotals* totals) {
    *totals = {};
    wchar_t folder[PATH_BUFFER_CHARS];
    if (!recovery_folder_path(folder)) return 0;
    RecoverySet* sets = alloc_zeroed<RecoverySet>(MAX_RECOVERY_SETS);
    if (!sets) return 0;
    // Only the newest MAX_RECOVERY_SETS sets are seen, so older sets beyond that are not deleted
    // in this call.
    const uint32_t count = list_recovery_sets(sets, MAX_RECOVERY_SETS);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    for (uint32_t i = 0; i < count; ++i) {
        // The age is compared in FILETIME's 100-nanosecond units.
        if (only_expired && age_of(sets[i].created, now) < RECOVERY_KEEP_DAYS * FILETIME_UNITS_PER_DAY) continue;
        wchar_t set[PATH_BUFFER_CHARS];
        if (!join_path(set, folder, sets[i].name)) continue;
        // Totals add up across sets; a set whose folder still stands is counted as failed.
        if (delete_set(set, totals)) totals->sets += 1;
        else totals->failed_sets += 1;
    }
    free_block(sets);
    return 1;
}
