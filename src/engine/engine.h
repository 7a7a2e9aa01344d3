// Cleanup engine: what other subsystems call.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include "fs/fs.h"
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

// ---- Scan sets and the scan engine -------------------------------------------------------
constexpr uint64_t MAX_CANDIDATES = 250000;
constexpr uint32_t MAX_ERROR_SAMPLES = 6;
constexpr uint32_t BROWSER_SLOT_NONE = 8;

struct CountAndBytes {
    uint64_t count;
    uint64_t bytes;
};

// A count and its byte total always move together.
inline void add_to(CountAndBytes* pair, uint64_t size) {
    pair->count += 1;
    pair->bytes += size;
}

struct CandidateFile {
    CandidateFile* next;
    FileIdentity identity;
    uint64_t size;
    int32_t deleted;
    wchar_t name[1];   // sized for the name when allocated
};

struct CandidateDirectory {
    CandidateDirectory* next;
    CandidateFile* first_file;
    CandidateFile* last_file;
    FileIdentity identity;
    uint32_t category;
    uint32_t browser_slot;
    uint32_t rule;
    wchar_t path[1];   // sized for the path when allocated
};

struct ErrorSample {
    uint32_t code;
    const wchar_t* stage;
    wchar_t path[PATH_BUFFER_CHARS];
};

struct ScanSet {
    CandidateDirectory* first_directory;
    CandidateDirectory* last_directory;
    CountAndBytes category_totals[6];
    CountAndBytes candidates;
    CountAndBytes deleted;
    CountAndBytes deferred;
    uint64_t changed_count;
    uint64_t failed_count;
    CountAndBytes verified_absent;
    CountAndBytes replaced;
    CountAndBytes unverified;
    CountAndBytes remained;
    CountAndBytes same_as_last;
    CountAndBytes replaced_since_last;
    CountAndBytes new_since_last;
    int32_t comparison_done;
    int32_t inaccessible_count;
    int32_t running_browser_roots;
    int32_t deferred_browser_mask;
    int32_t partial;
    uint32_t drive_letter;
    int32_t too_new_count;
    int32_t directories_inspected;
    uint32_t sample_count;
    const wchar_t* stage;
    ErrorSample samples[MAX_ERROR_SAMPLES];
    // Folders whose contents were not looked at: deeper than a tree walk goes, or the rest of a
    // level that changed while it was walked. Each is also an inaccessible item.
    int32_t passed_over_count;
    // Candidates gone by themselves between the scan and their deletion (not found at the open).
    CountAndBytes vanished;
};

// `kept`, when set, carries the handle chain from one scanned directory to the next; its
// owner releases it when the run ends. Without it every directory opens a chain of its own.
struct ScanContext {
    ScanSet* set;
    FILETIME scan_time;
    KeptChain* kept;
};

extern const wchar_t STAGE_SCAN[];
extern const wchar_t STAGE_OPEN_PARENTS[];
extern const wchar_t STAGE_OPEN_FOR_DELETION[];
extern const wchar_t STAGE_CHECK_FILE[];
extern const wchar_t STAGE_MARK[];
extern const wchar_t STAGE_CLOSE[];
extern const wchar_t STAGE_VERIFY[];

void scan_directory(ScanContext* context, const wchar_t* directory, uint32_t category, uint32_t browser_slot, uint32_t rule);
// Called for every subdirectory entry of a listed directory, so a tree walk needs no listing
// of its own; also for a directory whose files were already taken through another root.
using SubdirectoryVisitor = void (*)(void* data, const wchar_t* name, uint32_t attributes);
void scan_directory_and_subdirectories(ScanContext* context, const wchar_t* directory, uint32_t category,
                                       uint32_t browser_slot, uint32_t rule, SubdirectoryVisitor visit, void* data);
void add_error_sample(ScanSet* set, const wchar_t* path, uint32_t code);
void report_scan_error(ScanSet* set, const wchar_t* path, uint32_t code);
// A folder whose contents the scan does not look at, with the reason as its sample's code.
void pass_over_folder(ScanSet* set, const wchar_t* path, uint32_t code);
void clear_scan_set(ScanSet* set);
// Frees a list of directory records and their files, from `first` on.
void free_candidate_directories(CandidateDirectory* first);
// Takes one file out of the set: a file the run itself writes is nobody's candidate.
int drop_candidate(ScanSet* set, const FileIdentity& identity);
[[nodiscard]] int candidate_path_at(const ScanSet* set, uint64_t n, wchar_t* destination, size_t capacity);

void delete_verified(ScanSet* set);
// What deletion and moves share: the outcome counters emptied, and one candidate opened through
// its own exclusive handle only while it is still the file the scan found (else none, counted).
void reset_clean_outcomes(ScanSet* set);
[[nodiscard]] HANDLE open_scanned_candidate(ScanSet* set, const CandidateDirectory* directory, const CandidateFile* file,
                                            FILETIME now, wchar_t* prefixed, FileIdentity* opened);

// Verified moves: each candidate renamed by its own handle, after the same checks as a
// deletion, to a place its caller names and then records. The rename never replaces anything
// and never leaves the file's volume. Moved files count as `deleted`.
struct MoveTarget {
    void* data;
    // The next file's new place, a "\\?\" path of at most PREFIXED_PATH_CHARS units; 0 when none.
    int (*next_place)(void* data, wchar_t* destination);
    // Records a file moved from `origin` with its identity at the new place; 0 when the record
    // could not be kept, and the file is then moved back.
    int (*record)(void* data, const wchar_t* origin, const FileIdentity& moved, uint64_t size);
};
extern const wchar_t STAGE_MOVE[];
extern const wchar_t STAGE_RECORD[];
void move_verified(ScanSet* set, const MoveTarget& target);
// Renames an open file (opened with DELETE access) to a "\\?\" path, never over anything.
[[nodiscard]] int rename_by_handle(HANDLE file, const wchar_t* destination);

// ---- Owned trees: a program's leftover folder, scanned and removed as a whole -----------
struct OwnedDirectory {
    OwnedDirectory* next;
    FileIdentity identity;
    wchar_t path[1];   // sized for the path when allocated
};

struct OwnedTree {
    ScanSet set;
    OwnedDirectory* first_owned_directory;
    OwnedDirectory* last_owned_directory;
    uint32_t owned_directory_count;
    int32_t own_folder;   // the program's own folder: every name in it is the program's
};

[[nodiscard]] int is_allowed_owned_root(const wchar_t* path);
[[nodiscard]] OwnedTree* scan_owned_tree(const wchar_t* root, wchar_t drive_letter, uint64_t* files_out, uint64_t* bytes_out,
                                         uint32_t* directories_out, uint32_t* skipped_out);
void walk_owned_tree(OwnedTree* tree, ScanContext* context, const wchar_t* directory, int depth);
// The program's own folder, LocalAppData\ZORVEK\Cleaner, walked as an owned tree; null for any
// other path. Its recovery sets and records are the program's whatever their names.
[[nodiscard]] OwnedTree* scan_own_folder(const wchar_t* root, uint64_t* files_out, uint64_t* bytes_out,
                                         uint32_t* directories_out, uint32_t* skipped_out);
void remove_owned_tree(OwnedTree* tree, uint64_t* deleted_out, uint32_t* removed_directories_out);
// As remove_owned_tree, with each file moved to `target` instead of deleted.
void move_owned_tree(OwnedTree* tree, const MoveTarget& target, uint64_t* moved_out, uint32_t* removed_directories_out);
void free_owned_tree(OwnedTree* tree);

// ---- Details report ----------------------------------------------------------------------
constexpr uint32_t REPORT_CHARS = 131072;

// Everything the report shows, handed down by the main window and only read.
struct DetailsInputs {
    int language;
    int32_t showing_clean_result;
    int32_t closure_checked;
    int32_t force_end_granted;
    uint32_t browsers_running;
    uint32_t browsers_unchecked;
    uint32_t browsers_error;
    const wchar_t* browser_names;
    int32_t test_started;
    int32_t test_passed;
    int32_t test_stage;
    uint32_t test_error;
    uint64_t test_planned_files;
    uint64_t test_deleted_files;
    const wchar_t* test_path;
    wchar_t drive_letter;   // 0 when no drive is selected
    const ScanSet* current;
    const ScanSet* last_cleaned;
};

void write_details_report(TextCursor* cursor, const DetailsInputs& inputs);
void append_error_samples(TextCursor* cursor, const ScanSet* set, int language = UI_ENGLISH);
