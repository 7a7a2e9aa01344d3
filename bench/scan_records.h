// Scan sets built in memory, record by record, exactly as the scan engine lays them out:
// one zero-filled heap block per directory and per file, sized to its text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/engine.h"

namespace bench {

// Appends a directory record to the set; null when the block cannot be allocated.
[[nodiscard]] CandidateDirectory* add_directory_record(ScanSet* set, const wchar_t* path);
// Appends a candidate with the given file index to the directory and counts it in the set.
[[nodiscard]] bool add_file_record(ScanSet* set, CandidateDirectory* directory, const wchar_t* name, uint32_t index);
// The i-th Chromium cache name of a directory, as bench/make_fixtures.py makes them.
void cache_name(wchar_t* out, size_t capacity, uint32_t directory, uint32_t i);

}  // namespace bench
