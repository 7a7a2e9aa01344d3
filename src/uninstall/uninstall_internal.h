// The uninstaller's own rules and steps, shared by its files and its tests.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "uninstall/uninstall.h"

constexpr wchar_t UNINSTALL_KEY_PATH[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t UNINSTALL_CAPTION[] = L"ZORVEK CLEANER";
constexpr size_t KEY_NAME_CHARS = 300;
constexpr size_t UNINSTALL_COMMAND_CHARS = 4096;
constexpr size_t LEFTOVER_PATH_CHARS = PATH_BUFFER_CHARS;
constexpr size_t IDENTIFIER_CHARS = 200;
constexpr size_t MAX_IDENTIFIER_LENGTH = 150;

// The four places programs register in, in the order they are read.
struct UninstallPlace {
    HKEY hive;
    uint32_t view;
};
constexpr size_t UNINSTALL_PLACE_COUNT = 4;
extern const UninstallPlace UNINSTALL_PLACES[UNINSTALL_PLACE_COUNT];

// ---- Installed programs --------------------------------------------------------------------
constexpr uint32_t PROGRAM_INDEX_SLOTS = 2 * PROGRAM_TABLE_ENTRIES;   // a power of two

constexpr size_t PLACE_NAME_BYTES = 2048;

// The kernel's name of one place's key, pointing into `info`; length 0 when unknown.
struct PlaceName {
    alignas(8) unsigned char info[PLACE_NAME_BYTES];
    const wchar_t* text;
    size_t length;
};

// Work space for one reading of the installed programs, taken from the heap once per reading.
struct ProgramScratch {
    wchar_t value[2 * UNINSTALL_COMMAND_CHARS];   // read_string_value's scratch for the longest value
    wchar_t command[UNINSTALL_COMMAND_CHARS];
    uint16_t index[PROGRAM_INDEX_SLOTS];            // table position + 1; 0 is empty
    PlaceName places[UNINSTALL_PLACE_COUNT];        // as UNINSTALL_PLACES
};

[[nodiscard]] int read_string_value(HKEY key, const wchar_t* name, wchar_t* buffer, DWORD capacity);
[[nodiscard]] int read_string_value(HKEY key, const wchar_t* name, wchar_t* buffer, DWORD capacity, wchar_t* scratch);
[[nodiscard]] DWORD read_dword_value(HKEY key, const wchar_t* name);
[[nodiscard]] int read_program(HKEY key, ProgramEntry* entry, ProgramScratch* scratch);
[[nodiscard]] int same_program(const ProgramEntry& listed, const ProgramEntry& entry);
[[nodiscard]] uint32_t collect_programs(ProgramEntry* table, ProgramVisitor take, void* data);
[[nodiscard]] LONG open_program_key(const ProgramEntry& entry, HKEY* key);
[[nodiscard]] int registration_gone();
void disarm_registration_recheck();

// ---- The registered uninstaller ------------------------------------------------------------
[[nodiscard]] int is_product_code(const wchar_t* key_name);
[[nodiscard]] int parse_uninstall_command(const wchar_t* command, wchar_t* executable, wchar_t* parameters);
[[nodiscard]] int is_refused_launcher(const wchar_t* file_name);
[[nodiscard]] int checked_uninstaller_path(const wchar_t* executable, wchar_t* checked);

// ---- Leftover evidence ---------------------------------------------------------------------
extern const wchar_t EVIDENCE_INSTALL_LOCATION[];
extern const wchar_t EVIDENCE_ICON_DIRECTORY[];
extern const wchar_t EVIDENCE_PRODUCT_FOLDER[];
extern const wchar_t EVIDENCE_PUBLISHER_FOLDER[];
extern const wchar_t EVIDENCE_LOCATION_NAME_FOLDER[];
extern const wchar_t EVIDENCE_LOCATION_NAME_PUBLISHER_FOLDER[];
extern const wchar_t EVIDENCE_ICON_NAME_FOLDER[];
extern const wchar_t EVIDENCE_ICON_NAME_PUBLISHER_FOLDER[];

extern const TextPair REASON_PUBLISHER_FOLDER;
extern const TextPair REASON_SAME_NAME;
extern const TextPair REASON_COVERS_EXCLUDED;
extern const TextPair REASON_NOT_OWNED_TREE;
extern const TextPair REASON_NO_MEMORY;

[[nodiscard]] int is_generic_name(const wchar_t* name);
[[nodiscard]] int make_identifier(wchar_t* destination, const wchar_t* text);
[[nodiscard]] int product_identifier(wchar_t* destination, const ProgramEntry& program);
[[nodiscard]] int full_dos_path(const wchar_t* path, wchar_t* destination);
[[nodiscard]] int icon_file_path(const wchar_t* value, wchar_t* destination);
[[nodiscard]] int path_within(const wchar_t* path, const wchar_t* root);
[[nodiscard]] int last_component_identifier(const wchar_t* path, wchar_t* identifier);
void add_leftover_root(const wchar_t* path, const wchar_t* evidence, RootStrength strength);
[[nodiscard]] const TextPair* ownership_doubt(const wchar_t* path);
[[nodiscard]] int is_shared_or_uncertain(const wchar_t* path);

// ---- Claims on a folder by anything else on the machine ----------------------------------
constexpr size_t CLAIM_TEXT_CHARS = 8192;

// How a value names a place: a folder, a file (an icon may carry ",index"), a command line
// whose executable's folder is meant, or a list of folders separated by ";".
enum PathValueKind : int32_t {
    PATH_FOLDER = 0,
    PATH_FILE = 1,
    PATH_COMMAND = 2,
    PATH_LIST = 3,
};

struct PathValue {
    const wchar_t* name;
    PathValueKind kind;
};

// Everything that can name a place on disk for another program; each is read once per job.
enum ClaimSource : uint8_t {
    CLAIM_REGISTRATIONS = 0,
    CLAIM_INSTALLER,
    CLAIM_SERVICES,
    CLAIM_APP_PATHS,
    CLAIM_SHARED_DLLS,
    CLAIM_PROCESSES,
    CLAIM_AUTOSTART,
    CLAIM_TASKS,
    CLAIM_COM,
    CLAIM_ASSOCIATIONS,
    CLAIM_SHORTCUTS,
    CLAIM_FONTS,
    CLAIM_PATH,
    CLAIM_NATIVE_MESSAGING,
    CLAIM_SOURCE_COUNT,
};

// Work space for reading values, taken from the heap once per job.
struct ClaimScratch {
    wchar_t raw[CLAIM_TEXT_CHARS];
    wchar_t text[CLAIM_TEXT_CHARS];
    wchar_t executable[UNINSTALL_COMMAND_CHARS];
    wchar_t parameters[UNINSTALL_COMMAND_CHARS];
    wchar_t folder[LEFTOVER_PATH_CHARS];
    wchar_t long_folder[LEFTOVER_PATH_CHARS];
    wchar_t piece[LEFTOVER_PATH_CHARS];
};

// Every place the machine names for other programs, and the names of the other registered
// programs, read once for one trace or removal.
struct ClaimIndex;

[[nodiscard]] ClaimIndex* new_claim_index();
void free_claim_index(ClaimIndex* index);
void read_claim_sources(ClaimIndex* index);
// What the machine says about `root`: nullptr when nothing claims it, else why it is kept.
[[nodiscard]] const TextPair* index_claims(const ClaimIndex* index, const wchar_t* root, const wchar_t* folder_name,
                                           const wchar_t* product);
// One value as a source names it; `value` may be the scratch's raw text.
void claim_value_text(ClaimIndex* index, const wchar_t* value, PathValueKind kind, ClaimSource source,
                      ClaimScratch* scratch);
void claim_registry_value(ClaimIndex* index, HKEY key, const wchar_t* name, PathValueKind kind, ClaimSource source,
                          ClaimScratch* scratch);
void claim_program_name(ClaimIndex* index, const wchar_t* identifier);
void mark_unreadable(ClaimIndex* index, ClaimSource source);
[[nodiscard]] ClaimScratch* claim_scratch(ClaimIndex* index);
[[nodiscard]] uint32_t claim_item_count(const ClaimIndex* index);
[[nodiscard]] int is_unreadable_reason(const TextPair* reason);
[[nodiscard]] int is_top_level_folder(const ClaimIndex* index, const wchar_t* path);

// The claim index of the running leftover job; a check outside a job reads its own.
void begin_claim_job();
void end_claim_job();

// ---- The leftover worker -------------------------------------------------------------------
DWORD WINAPI leftover_worker(void* parameter);
void trace_leftovers();
void scan_leftover_roots();
constexpr uint32_t MAX_REMOVAL_NOTES = 64;
constexpr size_t REMOVAL_NOTE_CHARS = PATH_BUFFER_CHARS + 200;
[[nodiscard]] uint32_t removal_note_count();
[[nodiscard]] const wchar_t* removal_note(uint32_t index);
void remove_leftovers();

// ---- The program list and the programs remembered from the last reading ----------------------
constexpr uint32_t MAX_REMEMBERED_PROGRAMS = 2 * PROGRAM_TABLE_ENTRIES;
constexpr uint64_t FILETIME_UNITS_PER_DAY = 24ull * 60 * 60 * 10000000;
constexpr uint64_t REMEMBERED_DAYS = 90;

// A registration as seen at some reading, and when it was last seen.
struct RememberedProgram {
    ProgramEntry entry;
    uint64_t last_seen;
};

// What became of the remembered file at one reading; the page logs all but SEEN_READ.
enum SeenFileState : int32_t {
    SEEN_READ = 0,        // read whole and saved again
    SEEN_FIRST = 1,       // there was none yet: nothing can have been removed
    SEEN_DAMAGED = 2,     // cut short or damaged: the entries before the damage were kept
    SEEN_BUSY = 3,        // another instance held it: neither read nor saved
    SEEN_NOT_SAVED = 4,   // read, but the new reading could not be saved
};

struct SeenReport {
    SeenFileState state;
    uint32_t kept;          // entries trusted from the file
};

// Removed programs handed to the page, most recently seen first.
struct RemovedPrograms {
    RememberedProgram* entries;
    uint32_t count;
};

[[nodiscard]] int seen_file_path(wchar_t* path);
[[nodiscard]] int save_seen_programs(const RememberedProgram* entries, uint32_t count);
// The entries trusted from the file, taken from the heap (null when none); the report says
// what was wrong with it.
[[nodiscard]] RememberedProgram* load_seen_programs(SeenReport* report, uint32_t* count);
// Remembers this reading, and hands back what was registered at an earlier one, is gone now
// and was last seen less than REMEMBERED_DAYS before `now`. Once `abandoned` (may be null) is
// set, it stops and leaves the file as it was.
void remember_reading(const ProgramEntry* table, uint32_t count, uint64_t now, RemovedPrograms* removed,
                      SeenReport* report, const volatile LONG* abandoned = nullptr);
void forget_remembered_program(const ProgramEntry& entry);
[[nodiscard]] int same_registration(const ProgramEntry& a, const ProgramEntry& b);
void close_program_list();
[[nodiscard]] const RememberedProgram* chosen_removed_program();
// ---- The recovery folder -------------------------------------------------------------------
constexpr uint32_t RECOVERY_KEEP_DAYS = 30;
constexpr uint32_t MAX_RECOVERY_SETS = 256;

// One removal's set being written: its folder, where its files go, and its record.
struct RecoveryWriter {
    wchar_t folder[PATH_BUFFER_CHARS];
    wchar_t set[PATH_BUFFER_CHARS];
    wchar_t stored[PATH_BUFFER_CHARS];
    HANDLE manifest;
    uint32_t volume_serial;
    int32_t open;
    uint64_t next_number;
    uint64_t last_number;
    uint64_t files;
    uint64_t bytes;
};

struct RecoverySet {
    wchar_t name[64];
    wchar_t program[420];
    FILETIME created;
    uint64_t files;
    uint64_t bytes;
};

enum RestoreResult : int32_t {
    RESTORE_DONE = 0,
    RESTORE_OCCUPIED = 1,   // a file stands at the old place now
    RESTORE_CHANGED = 2,    // the stored file is not the one that was moved
    RESTORE_MISSING = 3,    // the stored file is gone
    RESTORE_FAILED = 4,
};

struct RestoreTotals {
    uint64_t restored;
    uint64_t bytes;
    uint64_t kept;
    uint64_t missing;
};

struct DeletedTotals {
    uint32_t sets;
    uint32_t failed_sets;
    uint64_t files;
    uint64_t bytes;
};

using RestoreReport = void (*)(void* data, const wchar_t* origin, RestoreResult result, DWORD error);

[[nodiscard]] int recovery_folder_path(wchar_t* out);
[[nodiscard]] int begin_recovery_set(RecoveryWriter* writer, const wchar_t* program);
[[nodiscard]] MoveTarget recovery_target(RecoveryWriter* writer);
void end_recovery_set(RecoveryWriter* writer);
[[nodiscard]] uint32_t list_recovery_sets(RecoverySet* sets, uint32_t capacity);
[[nodiscard]] int restore_recovery_set(const wchar_t* set_name, RestoreReport report, void* data, RestoreTotals* totals);
[[nodiscard]] int delete_recovery_sets(int only_expired, DeletedTotals* totals);
