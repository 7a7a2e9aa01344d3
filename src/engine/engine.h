// Cleanup engine: what other subsystems call.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include "fs/text.h"

// ---- Categories and classification rules -------------------------------------------------
// Bit i of a category mask is category i, and check box i of the main window.
enum Category : int32_t {
    CATEGORY_BROWSER_CACHE = 0,
    CATEGORY_WINDOWS_TEMP = 1,
    CATEGORY_GRAPHICS = 2,
    CATEGORY_CRASH_REPORTS = 3,
    CATEGORY_APP_CACHES = 4,
    CATEGORY_WINDOWS_LOGS = 5,
};
constexpr int CATEGORY_COUNT = 6;

struct CategoryText {
    TextPair title;
    TextPair subtitle;
};
extern const CategoryText CATEGORY_TEXTS[CATEGORY_COUNT];

enum Rule : int32_t {
    RULE_CHROMIUM_CACHE = 0,
    RULE_CHROMIUM_INDEX_DIR = 1,
    RULE_FIREFOX_CACHE = 2,
    RULE_TEMP_FILES = 3,
    RULE_SHADER_CACHE = 4,
    RULE_THUMBNAIL_DB = 5,
    RULE_CRASH_DUMP = 6,
    RULE_ERROR_REPORT = 7,
    RULE_WINDOWS_LOG = 8,
    RULE_EVENT_ARCHIVE = 9,
    RULE_OWNED_FILE = 10,
};
constexpr int RULE_COUNT = 11;

// Minimum ages in FILETIME units (100 ns).
constexpr uint64_t AGE_7_DAYS = 7ULL * 86400 * 10000000;
constexpr uint64_t AGE_14_DAYS = 14ULL * 86400 * 10000000;

[[nodiscard]] int classify_name(int32_t rule, const wchar_t* name);
[[nodiscard]] int is_cache_block_name(const wchar_t* name, size_t length);
[[nodiscard]] uint64_t age_limit(int32_t rule);
[[nodiscard]] int is_old_enough(FILETIME creation, FILETIME last_write, FILETIME reference, uint64_t limit);

// ---- Progress of verified deletion -------------------------------------------------------
// Set to 0 by whoever starts a deletion run, advanced once per visited file, read by the
// main window with a plain load while a clean runs.
extern volatile uint64_t files_processed;
void count_file_processed();
