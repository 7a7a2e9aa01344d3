// Work folders that a cancelled media tool setup left in the temporary folder. Cancel ends
// PowerShell through the job before the script's own clean-up runs, so the downloaded archives
// would stay; they go before the next setup. Only folders named exactly as the script names
// them, and inside them only plain files and folders, each through a verified handle: a link
// is never followed nor removed, and a folder holding one stays.
#include <windows.h>
#include <cwchar>

#include "fs/fs.h"
#include "fs/memory.h"
#include "tools/downloader_internal.h"

constexpr wchar_t WORK_FOLDER_PREFIX[] = L"zorvek-media-tools-";
constexpr size_t WORK_FOLDER_PREFIX_CHARS = ARRAYSIZE(WORK_FOLDER_PREFIX) - 1;
constexpr size_t WORK_FOLDER_ID_CHARS = 32;
// The script holds this file open without sharing while it runs.
constexpr wchar_t IN_USE_MARKER[] = L"in-use";
constexpr int WORK_TREE_DEPTH = 16;
constexpr DWORD NOT_ENTERED = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_RECALL_ON_OPEN |
                              FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS;

// "zorvek-media-tools-" and the 32 lower-case hex digits of [guid]::NewGuid().ToString('N').
int is_setup_work_folder_name(const wchar_t* name) {
    if (wcsncmp(name, WORK_FOLDER_PREFIX, WORK_FOLDER_PREFIX_CHARS) != 0) return 0;
    const wchar_t* id = name + WORK_FOLDER_PREFIX_CHARS;
    for (size_t i = 0; i < WORK_FOLDER_ID_CHARS; ++i) {
        const wchar_t c = id[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return 0;
    }
    return id[WORK_FOLDER_ID_CHARS] == 0;
}

static int is_gone(const wchar_t* prefixed) {
    if (GetFileAttributesW(prefixed) != INVALID_FILE_ATTRIBUTES) return 0;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

static int mark_for_deletion(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) != 0;
}

// A plain file of a directory whose chain the caller holds, through its own exclusive handle.
static int delete_plain_file(const wchar_t* path, uint32_t volume_serial) {
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    if (!prefixed_path(prefixed, path)) return 0;
    FileIdentity identity{};
    FILE_STANDARD_INFO standard{};
    DWORD error = 0;
    HANDLE file = open_verified_file_in(prefixed, volume_serial, 1, &identity, &standard, &error);
    if (!file) return 0;
    const int marked = mark_for_deletion(file);
    const BOOL closed = CloseHandle(file);
    return marked && closed && is_gone(prefixed);
}

static int remove_directory_tree(const wchar_t* path, int depth);

// Everything inside goes, or the first thing that cannot go ends the attempt; 1 when every
// entry went. The directory's identity comes back for its own removal.
static int empty_directory(const wchar_t* path, int depth, FileIdentity* identity_out) {
    HandleChain chain{};
    DWORD error = 0;
    HANDLE directory = open_handle_chain(path, &chain, identity_out, &error);
    if (!directory) return 0;
    wchar_t* child = alloc_zeroed<wchar_t>(PATH_BUFFER_CHARS);
    DirectoryListing listing{};
    start_listing(&listing, directory);
    int emptied = child != nullptr && listing.buffer != nullptr;
    wchar_t name[NAME_BUFFER_CHARS];
    uint32_t attributes = 0;
    while (emptied && next_directory_entry(&listing, name, &attributes)) {
        if ((attributes & NOT_ENTERED) || !join_path(child, path, name)) {
            emptied = 0;
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            emptied = depth > 1 && remove_directory_tree(child, depth - 1);
        } else {
            emptied = delete_plain_file(child, identity_out->volume_serial);
        }
    }
    if (listing.error != ERROR_NO_MORE_FILES) emptied = 0;
    end_listing(&listing);
    free_block(child);
    close_handle_chain(&chain);
    return emptied;
}

// The emptied directory goes through its own exclusive handle while its parent's chain is held
// by the caller. It must be the directory emptied (volume and file index: Wine moves a
// directory's creation time with its entries) and still be empty.
static int remove_directory_tree(const wchar_t* path, int depth) {
    FileIdentity emptied{};
    if (!empty_directory(path, depth, &emptied)) return 0;
    FileIdentity identity{};
    DWORD error = 0;
    HANDLE directory = open_for_delete(path, 1, &identity, &error);
    if (!directory) return 0;
    int marked = 0;
    if (identity.volume_serial == emptied.volume_serial && identity.index_high == emptied.index_high &&
        identity.index_low == emptied.index_low) {
        DirectoryListing listing{};
        start_listing(&listing, directory);
        wchar_t name[NAME_BUFFER_CHARS];
        uint32_t attributes = 0;
        if (listing.buffer && !next_directory_entry(&listing, name, &attributes) && listing.error == ERROR_NO_MORE_FILES)
            marked = mark_for_deletion(directory);
        end_listing(&listing);
    }
    const BOOL closed = CloseHandle(directory);
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    return marked && closed && prefixed_path(prefixed, path) && is_gone(prefixed);
}

// A setup that still runs holds its marker unshared: its folder is left alone.
static int is_in_use(const wchar_t* folder) {
    wchar_t marker[PATH_BUFFER_CHARS];
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    if (!join_path(marker, folder, IN_USE_MARKER) || !prefixed_path(prefixed, marker)) return 1;
    HANDLE probe = CreateFileW(prefixed, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(probe);
    return 0;
}

// The temporary folder by its long name, without a trailing separator: handle chains compare
// final paths, and %TEMP% often holds a short (8.3) user name.
static int temporary_folder(wchar_t* out) {
    wchar_t temp[PATH_BUFFER_CHARS];
    const DWORD length = GetTempPathW(ARRAYSIZE(temp), temp);
    if (length == 0 || length >= ARRAYSIZE(temp)) return 0;
    const DWORD long_length = GetLongPathNameW(temp, out, static_cast<DWORD>(PATH_BUFFER_CHARS));
    if (long_length == 0 || long_length >= PATH_BUFFER_CHARS) return 0;
    size_t end = long_length;
    while (end > 3 && out[end - 1] == L'\\') out[--end] = 0;
    return 1;
}

uint32_t remove_stale_setup_folders() {
    wchar_t* temp = alloc_zeroed<wchar_t>(2 * PATH_BUFFER_CHARS);
    if (!temp) return 0;
    wchar_t* folder = temp + PATH_BUFFER_CHARS;
    uint32_t removed = 0;
    HandleChain chain{};
    FileIdentity identity{};
    DWORD error = 0;
    HANDLE listed = temporary_folder(temp) ? open_handle_chain(temp, &chain, &identity, &error) : nullptr;
    if (listed) {
        DirectoryListing listing{};
        start_listing(&listing, listed);
        wchar_t name[NAME_BUFFER_CHARS];
        uint32_t attributes = 0;
        while (listing.buffer && next_directory_entry(&listing, name, &attributes)) {
            if (!is_setup_work_folder_name(name) || (attributes & (FILE_ATTRIBUTE_DIRECTORY | NOT_ENTERED)) != FILE_ATTRIBUTE_DIRECTORY)
                continue;
            if (!join_path(folder, temp, name) || is_in_use(folder)) continue;
            if (remove_directory_tree(folder, WORK_TREE_DEPTH)) ++removed;
        }
        end_listing(&listing);
        close_handle_chain(&chain);
    }
    free_block(temp);
    return removed;
}
