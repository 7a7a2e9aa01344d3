// Internals of the safe file-system access shared with its tests.
#pragma once
#include "fs/fs.h"

// FILE_ID_BOTH_DIR_INFO as read here: the fixed part ends where FileName begins.
constexpr uint32_t DIR_RECORD_NEXT_OFFSET = 0;
constexpr uint32_t DIR_RECORD_ATTRIBUTES = 56;
constexpr uint32_t DIR_RECORD_NAME_BYTES = 60;
constexpr uint32_t DIR_RECORD_FIXED_BYTES = 104;
constexpr uint32_t LAST_RECORD_OFFSET = LISTING_BUFFER_BYTES - DIR_RECORD_FIXED_BYTES;

enum ListingRecord { LISTING_RECORD_ENTRY, LISTING_RECORD_SKIPPED, LISTING_RECORD_MALFORMED };

// Checks the record at the listing's offset and moves past it.
[[nodiscard]] ListingRecord take_listing_record(DirectoryListing* listing, wchar_t* name_out,
                                                uint32_t* attributes_out);
