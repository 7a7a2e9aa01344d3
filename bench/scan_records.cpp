// Scan sets built record by record in memory, laid out as the scan engine lays them out.
#include "scan_records.h"

#include <cwchar>

#include "bench.h"
#include "fs/memory.h"

namespace bench {

// The block is the fixed record plus one wide character per path character, and the copy takes
// length + 1 characters so the terminator comes along; for a 4-character path that is
// sizeof(CandidateDirectory) + 8 bytes. Every record gets the same browser-cache category, slot 0
// and cache rule.
CandidateDirectory* add_directory_record(ScanSet* set, const wchar_t* path) {
    const size_t length = wcslen(path);
    auto* record = reinterpret_cast<CandidateDirectory*>(
        alloc_zeroed<BYTE>(sizeof(CandidateDirectory) + length * sizeof(wchar_t)));
    if (!record) return nullptr;
    record->category = CATEGORY_BROWSER_CACHE;
    record->browser_slot = 0;
    record->rule = RULE_CHROMIUM_CACHE;
    wmemcpy(record->path, path, length + 1);
    // Appends at the tail: the first record becomes first_directory and each later one is linked
    // from the previous last, so the chain keeps call order.
    if (set->last_directory) set->last_directory->next = record; else set->first_directory = record;
    set->last_directory = record;
    return record;
}

// Each file gets the same identity apart from index_low, so files differ only by the index passed
// in, and each counts as 4,096 bytes; three calls add 3 to the counts and 12,288 to the byte
// totals of both the set and the browser-cache category.
bool add_file_record(ScanSet* set, CandidateDirectory* directory, const wchar_t* name, uint32_t index) {
    const size_t length = wcslen(name);
    auto* file = reinterpret_cast<CandidateFile*>(alloc_zeroed<BYTE>(sizeof(CandidateFile) + length * sizeof(wchar_t)));
    if (!file) return false;
    file->identity.attributes = FILE_ATTRIBUTE_ARCHIVE;
    file->identity.volume_serial = 0x5EED1234;
    file->identity.index_low = index;
    file->identity.creation_time = {0x0E5A1000u, 0x01DA0000u};
    file->identity.last_write_time = file->identity.creation_time;
    file->identity.link_count = 1;
    file->size = 4096;
    wmemcpy(file->name, name, length + 1);
    if (directory->last_file) directory->last_file->next = file; else directory->first_file = file;
    directory->last_file = file;
    set->candidates.count += 1;
    set->candidates.bytes += file->size;
    set->category_totals[CATEGORY_BROWSER_CACHE].count += 1;
    set->category_totals[CATEGORY_BROWSER_CACHE].bytes += file->size;
    return true;
}

// The index, four block files, external entries and simple-cache entries.
void cache_name(wchar_t* out, size_t capacity, uint32_t directory, uint32_t i) {
    // Index 0 gives "index", 1 to 4 give data_0 to data_3, 5 to 49 an f_ name of six hex digits,
    // and larger indexes a long hex name; for directory 2 and i = 7 the serial is 2,007, so the
    // name is f_0007d7.
    if (i == 0) { format(out, capacity, L"index"); return; }
    if (i <= 4) { format(out, capacity, L"data_%u", i - 1); return; }
    const uint32_t serial = directory * 1000 + i;
    if (i < 50) { format(out, capacity, L"f_%06x", serial); return; }
    // The product is computed in uint32_t and wraps modulo 2^32; the suffix cycles 0, 1, 2 as i
    // grows.
    format(out, capacity, L"%08x%08x_%u", serial * 2654435761u, serial, i % 3);
}

}  // namespace bench
