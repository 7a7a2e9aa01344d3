// The comparison of this clean with the one before it.
#include <windows.h>

#include "fs/fs.h"
#include "fs/memory.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

static constexpr uint64_t FNV_OFFSET = 0x14650FB0739D0383ull;
static constexpr uint64_t FNV_PRIME = 0x100000001B3ull;

// Only ASCII A to Z are folded, by adding 32 ('Q', 0x51, becomes 0x71, 'q'); every other unit is
// hashed as it stands.
static uint64_t fold_unit(wchar_t u) {
    return (u >= L'A' && u <= L'Z') ? static_cast<uint64_t>(u) + 32 : static_cast<uint64_t>(u);
}

// FNV-1a over whole UTF-16 units of directory + "\" + name, ASCII letters folded.
uint64_t path_hash(const wchar_t* directory, const wchar_t* name) {
    uint64_t s = FNV_OFFSET;
    for (const wchar_t* p = directory; *p; ++p) s = (s ^ fold_unit(*p)) * FNV_PRIME;
    s = (s ^ 0x5C) * FNV_PRIME;
    for (const wchar_t* p = name; *p; ++p) s = (s ^ fold_unit(*p)) * FNV_PRIME;
    return s;
}

// One slot of an open-addressed table of the last clean's files: a null file marks an empty slot,
// and the directory is kept so a hash hit can be checked against the full path.
struct Slot {
    const CandidateDirectory* directory;
    const CandidateFile* file;
};

// Smallest power of two, at least 16, that is at least twice the count: 100 files give 16, 32, 64,
// 128, then 256. Every slot can then be found with `& (capacity - 1)`.
uint64_t comparison_capacity(uint64_t file_count) {
    uint64_t capacity = 16;
    while (capacity < file_count * 2) capacity <<= 1;
    return capacity;
}

static bool same_candidate_identity(const FileIdentity& a, const FileIdentity& b) {
    return same_object(a, b) != 0;
}

// Drive letters are compared through fold_ascii, so 'c' and 'C' name the same drive.
static bool same_drive(uint32_t a, uint32_t b) {
    return fold_ascii(static_cast<wchar_t>(a)) == fold_ascii(static_cast<wchar_t>(b));
}

// Tells, for every new candidate, whether the last clean saw the very same file at that path,
// another file at that path, or nothing there.
void compare_with_last_clean() {
    ScanSet* current = &g_operation.scan_set;
    const ScanSet* last = &g_operation.last_cleaned_set;
    // Only a scan of the same categories, on the same drive, against a last set of 1 to
    // MAX_CANDIDATES files is compared. Otherwise the counters and comparison_done are left as
    // they were.
    if (g_operation.category_mask != g_operation.last_cleaned_mask) return;
    if (last->candidates.count < 1 || last->candidates.count > MAX_CANDIDATES) return;
    if (!same_drive(current->drive_letter, last->drive_letter)) return;

    const uint64_t capacity = comparison_capacity(last->candidates.count);
    const uint64_t mask = capacity - 1;
    // If the table cannot be had, nothing is compared and nothing is reset.
    Slot* table = alloc_zeroed<Slot>(static_cast<size_t>(capacity));
    if (!table) return;
    for (const CandidateDirectory* d = last->first_directory; d; d = d->next) {
        for (const CandidateFile* f = d->first_file; f; f = f->next) {
            uint64_t index = path_hash(d->path, f->name) & mask;
            while (table[index].file) index = (index + 1) & mask;
            table[index] = {d, f};
        }
    }

    // The three tallies are cleared only once the table exists, so every early return leaves them
    // unchanged.
    current->same_as_last = {};
    current->replaced_since_last = {};
    current->new_since_last = {};
    bool stopped = false;
    for (const CandidateDirectory* d = current->first_directory; d && !stopped; d = d->next) {
        for (const CandidateFile* f = d->first_file; f; f = f->next) {
            if (is_stop_requested()) {
                stopped = true;
                break;
            }
            uint64_t index = path_hash(d->path, f->name) & mask;
            CountAndBytes* outcome = &current->new_since_last;
            // Probing stops at the first empty slot. Slots whose hash merely collides are passed
            // over by comparing the directory and the name in full.
            for (; table[index].file; index = (index + 1) & mask) {
                const Slot& slot = table[index];
                if (!names_equal(slot.directory->path, d->path) || !names_equal(slot.file->name, f->name)) continue;
                outcome = same_candidate_identity(slot.file->identity, f->identity) ? &current->same_as_last
                                                                                    : &current->replaced_since_last;
                break;
            }
            add_to(outcome, f->size);
        }
    }
    // comparison_done is 1 only when every candidate was tallied and no stop was asked for by the
    // end. A stopped comparison keeps its partial tallies with done 0.
    current->comparison_done = (stopped || is_stop_requested()) ? 0 : 1;
    free_block(table);
}
