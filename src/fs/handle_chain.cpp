// Verified opens and handle chains anchored at the volume root. Every directory on the way
// is held without delete sharing, so nothing examined can be moved or renamed behind us.
#include "fs/fs.h"
#include "fs/memory.h"

#include <winternl.h>
#include <cwchar>

static constexpr wchar_t LONG_PREFIX[] = L"\\\\?\\";
static_assert(ARRAYSIZE(LONG_PREFIX) - 1 == LONG_PREFIX_CHARS);

// A directory must be exactly a directory: not a reparse point, offline or a cloud placeholder;
// a file must have none of those, read-only and system included.
static_assert(DIRECTORY_TYPE_MASK == 0x441410 && FILE_TYPE_MASK == 0x441415);
static_assert(UNENTERABLE_ATTRIBUTES == 0x441400 && UNEXAMINABLE_ATTRIBUTES == 0x441405);

static int same_time(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

int same_object(const FileIdentity& a, const FileIdentity& b) {
    return a.volume_serial == b.volume_serial && a.index_high == b.index_high && a.index_low == b.index_low &&
           same_time(a.creation_time, b.creation_time);
}

int same_file_state(const FileIdentity& a, const FileIdentity& b) {
    return same_object(a, b) && same_time(a.last_write_time, b.last_write_time) && a.size_high == b.size_high &&
           a.size_low == b.size_low;
}

static FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    identity.attributes = info.dwFileAttributes;
    identity.creation_time = info.ftCreationTime;
    identity.last_access_time = info.ftLastAccessTime;
    identity.last_write_time = info.ftLastWriteTime;
    identity.volume_serial = info.dwVolumeSerialNumber;
    identity.size_high = info.nFileSizeHigh;
    identity.size_low = info.nFileSizeLow;
    identity.link_count = info.nNumberOfLinks;
    identity.index_high = info.nFileIndexHigh;
    identity.index_low = info.nFileIndexLow;
    return identity;
}

// A second hard link is another name for the same data, reachable from a place we never checked.
static int is_plain_object(const FileIdentity& identity, int is_directory) {
    if (is_directory) return (identity.attributes & DIRECTORY_TYPE_MASK) == FILE_ATTRIBUTE_DIRECTORY;
    return (identity.attributes & FILE_TYPE_MASK) == 0 && identity.link_count == 1;
}

// The normalized final path must give back the requested one; a short alias, a link in
// between or any other spelling the file system resolves is refused with 123.
static int is_at_requested_path(HANDLE handle, const wchar_t* requested, DWORD* error_out) {
    wchar_t final_path[PREFIXED_PATH_CHARS];
    const DWORD n = GetFinalPathNameByHandleW(handle, final_path, ARRAYSIZE(final_path),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
        *error_out = GetLastError();
        return 0;
    }
    if (n >= ARRAYSIZE(final_path)) {
        *error_out = ERROR_INVALID_NAME;
        return 0;
    }
    // A volume root may come back without its separator: "\\?\C:" for "\\?\C:\".
    if (n == 6 && wcslen(requested) == 7 && requested[6] == L'\\') {
        int same_volume = 1;
        for (int i = 0; i < 6; ++i)
            if (fold_ascii(final_path[i]) != fold_ascii(requested[i])) same_volume = 0;
        if (same_volume) {
            final_path[6] = L'\\';
            final_path[7] = 0;
        }
    }
    if (!names_equal(requested, final_path)) {
        *error_out = ERROR_INVALID_NAME;
        return 0;
    }
    return 1;
}

HANDLE open_verified(const wchar_t* prefixed_path, int is_directory, DWORD extra_access, int for_delete,
                     FileIdentity* identity_out, DWORD* error_out) {
    *identity_out = {};
    DWORD access = extra_access | FILE_READ_ATTRIBUTES;
    if (is_directory) access |= FILE_TRAVERSE;
    if (for_delete) access |= DELETE;
    DWORD share = 0;
    if (!for_delete) share = FILE_SHARE_READ | FILE_SHARE_WRITE | (is_directory ? 0 : FILE_SHARE_DELETE);
    DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
    if (is_directory) flags |= FILE_FLAG_BACKUP_SEMANTICS;

    ScopedHandle handle(CreateFileW(prefixed_path, access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) {
        *error_out = GetLastError();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        *error_out = GetLastError();
        return nullptr;
    }
    *identity_out = identity_of(info);
    if (!is_plain_object(*identity_out, is_directory)) {
        *error_out = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if (!is_at_requested_path(handle.get(), prefixed_path, error_out)) return nullptr;
    *error_out = 0;
    return handle.detach();
}

// GetFileInformationByHandle takes its fields from the file's basic, standard and internal
// (index) records, plus the volume's serial number, which under Wine costs a round trip to
// the mount manager for every call. A file checked to lie directly in a chain's directory
// is on that directory's volume, so the serial comes from the chain instead.
int read_file_identity(HANDLE file, uint32_t volume_serial, FileIdentity* identity_out,
                       FILE_STANDARD_INFO* standard_out, DWORD* error_out) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, standard_out, sizeof(*standard_out))) {
        *error_out = GetLastError();
        return 0;
    }
    IO_STATUS_BLOCK io{};
    FILE_INTERNAL_INFORMATION internal{};
    const NTSTATUS status = NtQueryInformationFile(file, &io, &internal, sizeof(internal), FileInternalInformation);
    if (status < 0) {
        *error_out = RtlNtStatusToDosError(status);
        return 0;
    }
    auto to_filetime = [](const LARGE_INTEGER& t) {
        FILETIME f;
        f.dwLowDateTime = static_cast<DWORD>(t.QuadPart & 0xFFFFFFFF);
        f.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t.QuadPart) >> 32);
        return f;
    };
    identity_out->attributes = basic.FileAttributes;
    identity_out->creation_time = to_filetime(basic.CreationTime);
    identity_out->last_access_time = to_filetime(basic.LastAccessTime);
    identity_out->last_write_time = to_filetime(basic.LastWriteTime);
    identity_out->volume_serial = volume_serial;
    identity_out->size_high = static_cast<uint32_t>(static_cast<uint64_t>(standard_out->EndOfFile.QuadPart) >> 32);
    identity_out->size_low = static_cast<uint32_t>(standard_out->EndOfFile.QuadPart & 0xFFFFFFFF);
    identity_out->link_count = standard_out->NumberOfLinks;
    identity_out->index_high = static_cast<uint32_t>(static_cast<uint64_t>(internal.IndexNumber.QuadPart) >> 32);
    identity_out->index_low = static_cast<uint32_t>(internal.IndexNumber.QuadPart & 0xFFFFFFFF);
    return 1;
}

// The same checks as open_verified: the type test refuses links and mount points, and the
// final path, volume included, must give back the requested path, so the file is a child of
// the chain's directory and on its volume.
HANDLE open_verified_file_in(const wchar_t* prefixed_path, uint32_t volume_serial, int for_delete,
                             FileIdentity* identity_out, FILE_STANDARD_INFO* standard_out, DWORD* error_out) {
    *identity_out = {};
    *standard_out = {};
    const DWORD access = FILE_READ_ATTRIBUTES | (for_delete ? DELETE : 0);
    const DWORD share = for_delete ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ScopedHandle handle(
        CreateFileW(prefixed_path, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        *error_out = GetLastError();
        return nullptr;
    }
    if (!read_file_identity(handle.get(), volume_serial, identity_out, standard_out, error_out)) return nullptr;
    if (!is_plain_object(*identity_out, 0)) {
        *error_out = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if (!is_at_requested_path(handle.get(), prefixed_path, error_out)) return nullptr;
    *error_out = 0;
    return handle.detach();
}

void close_handle_chain(HandleChain* chain) {
    while (chain->count > 0) {
        --chain->count;
        CloseHandle(chain->handles[chain->count]);
    }
}

static HANDLE fail_chain(HandleChain* chain) {
    close_handle_chain(chain);
    return nullptr;
}

// Opens `prefixed` cut at `end` units, as one directory of the chain.
static HANDLE open_chain_level(wchar_t* prefixed, size_t end, DWORD extra_access, FileIdentity* identity_out,
                               DWORD* error_out) {
    const wchar_t kept = prefixed[end];
    prefixed[end] = 0;
    HANDLE handle = open_verified(prefixed, 1, extra_access, 0, identity_out, error_out);
    prefixed[end] = kept;
    return handle;
}

// Each directory is opened by itself, from the root down, so a link anywhere on the way is
// met as the object it is and never followed.
HANDLE open_handle_chain(const wchar_t* path, HandleChain* chain, FileIdentity* identity_out, DWORD* error_out) {
    *error_out = ERROR_INVALID_NAME;
    *identity_out = {};
    chain->count = 0;
    const size_t length = wcsnlen(path, MAX_PATH_CHARS + 1);
    if (length < 4 || length > MAX_PATH_CHARS) return nullptr;
    const wchar_t letter = fold_ascii(path[0]);
    if (letter < L'a' || letter > L'z' || path[1] != L':' || path[2] != L'\\') return nullptr;
    const wchar_t root[] = {path[0], L':', L'\\', 0};
    if (GetDriveTypeW(root) != DRIVE_FIXED) return nullptr;

    wchar_t prefixed[PREFIXED_PATH_CHARS];
    wmemcpy(prefixed, LONG_PREFIX, LONG_PREFIX_CHARS);
    wmemcpy(prefixed + LONG_PREFIX_CHARS, path, length + 1);

    HANDLE handle = open_chain_level(prefixed, LONG_PREFIX_CHARS + 3, 0, identity_out, error_out);
    if (!handle) return nullptr;
    chain->handles[chain->count++] = handle;

    size_t start = 3;
    for (;;) {
        if (chain->count >= MAX_CHAIN_HANDLES) {
            *error_out = 0;  // deeper than a chain reaches: nothing failed in Windows
            return fail_chain(chain);
        }
        size_t end = start;
        while (path[end] && path[end] != L'\\' && end - start <= MAX_COMPONENT_CHARS) ++end;
        *error_out = ERROR_INVALID_NAME;
        if (!is_valid_component(path + start, end - start)) return fail_chain(chain);
        const int is_last = path[end] == 0;
        handle = open_chain_level(prefixed, LONG_PREFIX_CHARS + end, is_last ? FILE_LIST_DIRECTORY : 0,
                                  identity_out, error_out);
        if (!handle) return fail_chain(chain);
        chain->handles[chain->count++] = handle;
        if (is_last) return handle;
        if (path[end + 1] == 0) {
            *error_out = 0;  // a trailing separator names no directory
            return fail_chain(chain);
        }
        start = end + 1;
    }
}

HANDLE open_for_delete(const wchar_t* path, int is_directory, FileIdentity* identity_out, DWORD* error_out) {
    *identity_out = {};
    const size_t length = wcsnlen(path, MAX_PATH_CHARS + 1);
    if (length > MAX_PATH_CHARS) {
        *error_out = ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    wchar_t prefixed[PREFIXED_PATH_CHARS] = {};
    wmemcpy(prefixed, LONG_PREFIX, LONG_PREFIX_CHARS);
    wmemcpy(prefixed + LONG_PREFIX_CHARS, path, length);
    return open_verified(prefixed, is_directory, is_directory ? FILE_LIST_DIRECTORY : 0, 1, identity_out, error_out);
}

void release_kept_chain(KeptChain* kept) {
    close_handle_chain(&kept->chain);
    kept->listable = 0;
    kept->path[0] = 0;
}

// Closes the levels from `level` down, innermost first.
static void drop_kept_levels(KeptChain* kept, uint32_t level) {
    while (kept->chain.count > level) {
        --kept->chain.count;
        CloseHandle(kept->chain.handles[kept->chain.count]);
        kept->listable &= ~(1ull << kept->chain.count);
    }
}

static void push_kept_level(KeptChain* kept, HANDLE handle, size_t end, int listable) {
    const uint32_t level = kept->chain.count++;
    kept->chain.handles[level] = handle;
    kept->level_end[level] = static_cast<uint32_t>(end);
    if (listable) kept->listable |= 1ull << level;
}

// Levels still open were verified at exactly their path and are held without delete sharing,
// so nobody can have moved or renamed them since: a level whose path is spelled the same, up
// to a separator or the end of the new path, is the same directory and is kept as it is.
// The root keeps its drive-type check too, so GetDriveTypeW runs once while the root is held.
static HANDLE reopen_kept_levels(KeptChain* kept, const wchar_t* path, FileIdentity* identity_out, DWORD* error_out) {
    *error_out = ERROR_INVALID_NAME;
    *identity_out = {};
    const size_t length = wcsnlen(path, MAX_PATH_CHARS + 1);
    if (length < 4 || length > MAX_PATH_CHARS) return nullptr;
    const wchar_t letter = fold_ascii(path[0]);
    if (letter < L'a' || letter > L'z' || path[1] != L':' || path[2] != L'\\') return nullptr;

    uint32_t keep = 0;
    while (keep < kept->chain.count) {
        const uint32_t end = kept->level_end[keep];
        if (end > length || wmemcmp(kept->path, path, end) != 0) break;
        if (path[end] != L'\\' && path[end] != 0) break;
        ++keep;
    }
    // A kept level that becomes the target must have been opened for listing.
    if (keep > 0 && path[kept->level_end[keep - 1]] == 0 && !(kept->listable & (1ull << (keep - 1)))) --keep;
    drop_kept_levels(kept, keep);
    wmemcpy(kept->path, path, length + 1);

    wchar_t prefixed[PREFIXED_PATH_CHARS];
    wmemcpy(prefixed, LONG_PREFIX, LONG_PREFIX_CHARS);
    wmemcpy(prefixed + LONG_PREFIX_CHARS, path, length + 1);
    if (kept->chain.count == 0) {
        const wchar_t root[] = {path[0], L':', L'\\', 0};
        if (GetDriveTypeW(root) != DRIVE_FIXED) return nullptr;
        HANDLE handle = open_chain_level(prefixed, LONG_PREFIX_CHARS + 3, 0, &kept->identities[0], error_out);
        if (!handle) return nullptr;
        push_kept_level(kept, handle, 2, 0);   // the root's text is "C:", its separator follows
    }
    for (;;) {
        const uint32_t level = kept->chain.count - 1;
        const size_t at = kept->level_end[level];
        if (path[at] == 0) {
            *identity_out = kept->identities[level];
            *error_out = 0;
            return kept->chain.handles[level];
        }
        if (level > 0 && path[at + 1] == 0) {
            *error_out = 0;  // a trailing separator names no directory
            return nullptr;
        }
        if (kept->chain.count >= MAX_CHAIN_HANDLES) {
            *error_out = 0;  // deeper than a chain reaches: nothing failed in Windows
            return nullptr;
        }
        const size_t start = at + 1;
        size_t end = start;
        while (path[end] && path[end] != L'\\' && end - start <= MAX_COMPONENT_CHARS) ++end;
        *error_out = ERROR_INVALID_NAME;
        if (!is_valid_component(path + start, end - start)) return nullptr;
        const int is_last = path[end] == 0;
        HANDLE handle = open_chain_level(prefixed, LONG_PREFIX_CHARS + end, is_last ? FILE_LIST_DIRECTORY : 0,
                                         &kept->identities[kept->chain.count], error_out);
        if (!handle) return nullptr;
        push_kept_level(kept, handle, end, is_last);
    }
}

// A failed chain holds nothing, like open_handle_chain: no level stays in the way of anybody
// who renames or removes what the failure was about.
HANDLE reopen_kept_chain(KeptChain* kept, const wchar_t* path, FileIdentity* identity_out, DWORD* error_out) {
    HANDLE handle = reopen_kept_levels(kept, path, identity_out, error_out);
    if (!handle) release_kept_chain(kept);
    return handle;
}
