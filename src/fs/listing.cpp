// Directories are listed through the handle the chain verified, never by path, so the names
// seen belong to exactly that directory. Every record is checked before it is trusted.
#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fs/memory.h"

#include <cstring>

static_assert(offsetof(FILE_ID_BOTH_DIR_INFO, NextEntryOffset) == DIR_RECORD_NEXT_OFFSET);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFO, FileAttributes) == DIR_RECORD_ATTRIBUTES);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFO, FileNameLength) == DIR_RECORD_NAME_BYTES);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFO, FileName) == DIR_RECORD_FIXED_BYTES);

void start_listing(DirectoryListing* listing, HANDLE directory) {
    listing->directory = directory;
    listing->buffer = alloc_zeroed<uint8_t>(LISTING_BUFFER_BYTES);
    listing->offset = 0;
    listing->need_fetch = 1;
    listing->restart = 1;
    listing->error = listing->buffer ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

void end_listing(DirectoryListing* listing) {
    free_block(listing->buffer);
    listing->buffer = nullptr;
}

static uint32_t read_u32(const uint8_t* at) {
    uint32_t value;
    memcpy(&value, at, sizeof(value));
    return value;
}

// The file system fills the buffer, but a record is only believed once its name and its link
// to the next record lie inside the buffer: nothing is ever read past its end.
ListingRecord take_listing_record(DirectoryListing* listing, wchar_t* name_out, uint32_t* attributes_out) {
    const uint64_t offset = listing->offset;
    if (offset > LAST_RECORD_OFFSET) return LISTING_RECORD_MALFORMED;
    const uint8_t* record = listing->buffer + offset;
    const uint32_t next = read_u32(record + DIR_RECORD_NEXT_OFFSET);
    const uint32_t attributes = read_u32(record + DIR_RECORD_ATTRIBUTES);
    const uint32_t name_bytes = read_u32(record + DIR_RECORD_NAME_BYTES);
    if (name_bytes % 2 != 0) return LISTING_RECORD_MALFORMED;
    if (name_bytes > LAST_RECORD_OFFSET - offset) return LISTING_RECORD_MALFORMED;
    if (next != 0) {
        if (next % 8 != 0) return LISTING_RECORD_MALFORMED;
        if (next < name_bytes + DIR_RECORD_FIXED_BYTES) return LISTING_RECORD_MALFORMED;
        if (next > LISTING_BUFFER_BYTES - offset) return LISTING_RECORD_MALFORMED;
    }
    listing->offset = offset + next;
    listing->need_fetch = next == 0;

    if (name_bytes < 2 || name_bytes > MAX_COMPONENT_CHARS * 2) return LISTING_RECORD_SKIPPED;
    const size_t length = name_bytes / 2;
    memcpy(name_out, record + DIR_RECORD_FIXED_BYTES, name_bytes);
    name_out[length] = 0;
    // ".", "..", names ending in a dot or a space and names with reserved characters pass
    // silently: they are never candidates, never entered and never counted.
    if (!is_valid_component(name_out, length)) return LISTING_RECORD_SKIPPED;
    *attributes_out = attributes;
    return LISTING_RECORD_ENTRY;
}

// The first batch uses the restart class, so a handle that was listed before starts over.
int next_directory_entry(DirectoryListing* listing, wchar_t* name_out, uint32_t* attributes_out) {
    if (!listing->buffer) return 0;
    if (is_stop_requested()) return 0;
    for (;;) {
        if (listing->need_fetch) {
            const FILE_INFO_BY_HANDLE_CLASS batch_class =
                listing->restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
            if (!GetFileInformationByHandleEx(listing->directory, batch_class, listing->buffer,
                                              LISTING_BUFFER_BYTES)) {
                listing->error = GetLastError();  // ERROR_NO_MORE_FILES at the normal end
                return 0;
            }
            listing->offset = 0;
            listing->need_fetch = 0;
            listing->restart = 0;
        }
        switch (take_listing_record(listing, name_out, attributes_out)) {
        case LISTING_RECORD_ENTRY:
            return 1;
        case LISTING_RECORD_MALFORMED:
            if (!is_stop_requested()) listing->error = ERROR_INVALID_DATA;
            return 0;
        case LISTING_RECORD_SKIPPED:
            // A directory full of unacceptable names must still stop promptly.
            if (is_stop_requested()) return 0;
            break;
        }
    }
}
