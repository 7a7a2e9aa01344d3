// Safe file-system access: what other subsystems call.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

// ---- Stop request ------------------------------------------------------------------------
// Long walks poll the stop request between entries; the operation worker points it at the
// flag the main window sets when it is closed during an operation.
void set_stop_flag(volatile int32_t* flag);
[[nodiscard]] int is_stop_requested();
// Work that starts on its own (the leftover walk) clears a request left from before.
void clear_stop_request();

// ---- Names and paths ---------------------------------------------------------------------
// Lengths count UTF-16 units. Every path buffer holds PATH_BUFFER_CHARS units.
constexpr size_t MAX_COMPONENT_CHARS = 255;
constexpr size_t MAX_PATH_CHARS = 1023;
constexpr size_t PATH_BUFFER_CHARS = MAX_PATH_CHARS + 1;
constexpr size_t NAME_BUFFER_CHARS = MAX_COMPONENT_CHARS + 1;
// "\\?\" followed by a full path and its terminator.
constexpr size_t LONG_PREFIX_CHARS = 4;
constexpr size_t PREFIXED_PATH_CHARS = LONG_PREFIX_CHARS + PATH_BUFFER_CHARS;

[[nodiscard]] wchar_t fold_ascii(wchar_t unit);
[[nodiscard]] int names_equal(const wchar_t* a, const wchar_t* b);
[[nodiscard]] int begins_with(const wchar_t* name, const wchar_t* prefix);
[[nodiscard]] int ends_with(const wchar_t* name, const wchar_t* suffix);
[[nodiscard]] int is_valid_component(const wchar_t* text, size_t length);
[[nodiscard]] int is_protected_name(const wchar_t* name);
[[nodiscard]] int is_shared_folder_name(const wchar_t* name);
[[nodiscard]] int join_path(wchar_t* destination, const wchar_t* directory, const wchar_t* name);
// `path` with the long-path prefix, into a buffer of PREFIXED_PATH_CHARS; 0 when it is too long.
[[nodiscard]] int prefixed_path(wchar_t* destination, const wchar_t* path);
[[nodiscard]] int is_on_scan_drive(wchar_t drive_letter, const wchar_t* path);
[[nodiscard]] int get_known_folder_path(const GUID& folder_id, wchar_t* destination);
// A path from the system or the environment, in place in its PATH_BUFFER_CHARS buffer, without
// 8.3 aliases; 0 leaves it as it was.
[[nodiscard]] int use_long_form(wchar_t* path);

// ---- Handle chains and file identity -----------------------------------------------------
// Cloud placeholders; mingw-w64's headers do not have them yet.
#ifndef FILE_ATTRIBUTE_RECALL_ON_OPEN
#define FILE_ATTRIBUTE_RECALL_ON_OPEN 0x00040000
#endif
#ifndef FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
#define FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS 0x00400000
#endif

// Attribute masks: what is never entered, what a directory and a file must not have.
constexpr DWORD UNENTERABLE_ATTRIBUTES = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE |
                                         FILE_ATTRIBUTE_RECALL_ON_OPEN | FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS;
constexpr DWORD DIRECTORY_TYPE_MASK = FILE_ATTRIBUTE_DIRECTORY | UNENTERABLE_ATTRIBUTES;
constexpr DWORD UNEXAMINABLE_ATTRIBUTES = UNENTERABLE_ATTRIBUTES | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD FILE_TYPE_MASK = FILE_ATTRIBUTE_DIRECTORY | UNEXAMINABLE_ATTRIBUTES;

// The fields of BY_HANDLE_FILE_INFORMATION, in its order.
struct FileIdentity {
    uint32_t attributes;
    FILETIME creation_time;
    FILETIME last_access_time;
    FILETIME last_write_time;
    uint32_t volume_serial;
    uint32_t size_high;
    uint32_t size_low;
    uint32_t link_count;
    uint32_t index_high;
    uint32_t index_low;
};

[[nodiscard]] int same_object(const FileIdentity& a, const FileIdentity& b);
[[nodiscard]] int same_file_state(const FileIdentity& a, const FileIdentity& b);

constexpr uint32_t MAX_CHAIN_HANDLES = 64;

// handles[0] is the volume root, each next one a level deeper.
struct HandleChain {
    HANDLE handles[MAX_CHAIN_HANDLES];
    uint32_t count;
};

// Handles come back as nullptr on failure; error_out is 0 on success.
[[nodiscard]] HANDLE open_verified(const wchar_t* prefixed_path, int is_directory, DWORD extra_access,
                                   int for_delete, FileIdentity* identity_out, DWORD* error_out);
[[nodiscard]] HANDLE open_handle_chain(const wchar_t* path, HandleChain* chain, FileIdentity* identity_out,
                                       DWORD* error_out);
void close_handle_chain(HandleChain* chain);
[[nodiscard]] HANDLE open_for_delete(const wchar_t* path, int is_directory, FileIdentity* identity_out,
                                     DWORD* error_out);
// A plain file directly inside the target directory of a verified chain, opened and checked
// like open_verified; the volume serial number is the directory's, which the chain proved.
// standard_out receives the file's FILE_STANDARD_INFO.
[[nodiscard]] HANDLE open_verified_file_in(const wchar_t* prefixed_path, uint32_t volume_serial, int for_delete,
                                           FileIdentity* identity_out, FILE_STANDARD_INFO* standard_out,
                                           DWORD* error_out);
// The identity of an open file on the volume with `volume_serial`, from the same per-file
// records GetFileInformationByHandle reads.
[[nodiscard]] int read_file_identity(HANDLE file, uint32_t volume_serial, FileIdentity* identity_out,
                                     FILE_STANDARD_INFO* standard_out, DWORD* error_out);

// A chain kept from one directory to the next during one operation: the levels the next
// path shares with the last one stay open and verified, only the differing tail is reopened.
// level_end[i] is where level i's path ends in `path`; listable has bit i set when level i
// was opened with FILE_LIST_DIRECTORY.
struct KeptChain {
    HandleChain chain;
    FileIdentity identities[MAX_CHAIN_HANDLES];
    uint32_t level_end[MAX_CHAIN_HANDLES];
    uint64_t listable;
    wchar_t path[PATH_BUFFER_CHARS];
};

// Same result and codes as open_handle_chain; on failure every level is closed. The handle
// stays owned by the kept chain.
[[nodiscard]] HANDLE reopen_kept_chain(KeptChain* kept, const wchar_t* path, FileIdentity* identity_out,
                                       DWORD* error_out);
void release_kept_chain(KeptChain* kept);

// ---- Directory listing by handle ---------------------------------------------------------
constexpr uint32_t LISTING_BUFFER_BYTES = 16384;

struct DirectoryListing {
    HANDLE directory;  // not owned
    uint8_t* buffer;   // LISTING_BUFFER_BYTES, owned
    uint64_t offset;
    int32_t need_fetch;
    int32_t restart;
    uint32_t error;
};

void start_listing(DirectoryListing* listing, HANDLE directory);
// name_out holds NAME_BUFFER_CHARS units. 0 at the end; then `error` tells why.
[[nodiscard]] int next_directory_entry(DirectoryListing* listing, wchar_t* name_out, uint32_t* attributes_out);
void end_listing(DirectoryListing* listing);
