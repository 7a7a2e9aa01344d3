// The scan set: candidate files examined through their handles, error samples and paths.
#include <windows.h>
#include <cwchar>

#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"

// Stage given to a sample when the set has no stage of its own.
const wchar_t STAGE_SCAN[] = L"scan";

// Its LONG_PREFIX_CHARS units go at the front of each prefixed buffer, so paths beyond MAX_PATH
// can still be opened.
static constexpr wchar_t LONG_PATH_PREFIX[] = L"\\\\?\\";

// Writes `length` units and a terminator, so the destination needs room for length + 1 units.
static void copy_text(wchar_t* destination, const wchar_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i) destination[i] = text[i];
    destination[length] = 0;
}

// A code of 0 is ignored. A repeated code and path pair, compared with case folded, is dropped,
// and once MAX_ERROR_SAMPLES are held, further samples are dropped silently.
void add_error_sample(ScanSet* set, const wchar_t* path, uint32_t code) {
    if (code == 0) return;
    for (uint32_t i = 0; i < set->sample_count; ++i)
        if (set->samples[i].code == code && names_equal(set->samples[i].path, path)) return;
    if (set->sample_count >= MAX_ERROR_SAMPLES) return;
    ErrorSample& sample = set->samples[set->sample_count++];
    sample.code = code;
    sample.stage = set->stage ? set->stage : STAGE_SCAN;
    size_t length = wcslen(path);
    // A path too long for the sample is truncated so that it still fits with its terminator.
    if (length > ARRAYSIZE(sample.path) - 1) length = ARRAYSIZE(sample.path) - 1;
    copy_text(sample.path, path, length);
}

// Missing files and folders and the normal end of a listing are not failures.
void report_scan_error(ScanSet* set, const wchar_t* path, uint32_t code) {
    if (code == 0 || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_NO_MORE_FILES) return;
    // Every other code counts once toward inaccessible, even when its sample is dropped.
    set->inaccessible_count += 1;
    add_error_sample(set, path, code);
}

void pass_over_folder(ScanSet* set, const wchar_t* path, uint32_t code) {
    // A passed-over folder counts in both totals.
    set->passed_over_count += 1;
    set->inaccessible_count += 1;
    add_error_sample(set, path, code);
}

void free_candidate_directories(CandidateDirectory* first) {
    CandidateDirectory* directory = first;
    while (directory) {
        CandidateFile* file = directory->first_file;
        while (file) {
            // The next pointer is read before each block is freed.
            CandidateFile* next_file = file->next;
            free_block(file);
            file = next_file;
        }
        CandidateDirectory* next_directory = directory->next;
        free_block(directory);
        directory = next_directory;
    }
}

void clear_scan_set(ScanSet* set) {
    free_candidate_directories(set->first_directory);
    // Once the lists are freed, every count, sample and list pointer is zeroed, so the set starts
    // empty again.
    SecureZeroMemory(set, sizeof(*set));
}

// Index n counts files in list order, directory by directory, so each call walks from the start.
// The buffer needs the directory, a backslash, the name and a terminator; for example, 10 + 1 + 5
// + 1 = 17 units. Returns 0 when n is past the end or the path does not fit.
int candidate_path_at(const ScanSet* set, uint64_t n, wchar_t* destination, size_t capacity) {
    uint64_t index = 0;
    for (const CandidateDirectory* d = set->first_directory; d; d = d->next) {
        for (const CandidateFile* f = d->first_file; f; f = f->next, ++index) {
            if (index != n) continue;
            const size_t dir_length = wcslen(d->path);
            const size_t name_length = wcslen(f->name);
            if (dir_length + name_length + 2 > capacity) return 0;
            copy_text(destination, d->path, dir_length);
            destination[dir_length] = L'\\';
            copy_text(destination + dir_length + 1, f->name, name_length);
            return 1;
        }
    }
    return 0;
}

static void add_candidate(ScanContext* context, CandidateDirectory** cursor, const wchar_t* directory, const wchar_t* name,
                          const FileIdentity& directory_identity, const FileIdentity& file_identity, uint64_t size,
                          uint32_t category, uint32_t browser_slot, uint32_t rule) {
    ScanSet* set = context->set;
    // A directory gets a record only when its first candidate arrives, so directories without
    // candidates have none. Later files from the same listing reuse *cursor.
    if (!*cursor) {
        const size_t length = wcslen(directory);
        auto* record = reinterpret_cast<CandidateDirectory*>(
            alloc_zeroed<BYTE>(sizeof(CandidateDirectory) + length * sizeof(wchar_t)));
        if (!record) {
            // Losing a record marks the set partial, and that file is skipped.
            set->partial = 1;
            return;
        }
        record->identity = directory_identity;
        record->category = category;
        record->browser_slot = browser_slot;
        record->rule = rule;
        copy_text(record->path, directory, length);
        if (set->last_directory) set->last_directory->next = record; else set->first_directory = record;
        set->last_directory = record;
        *cursor = record;
    }
    const size_t length = wcslen(name);
    auto* file = reinterpret_cast<CandidateFile*>(alloc_zeroed<BYTE>(sizeof(CandidateFile) + length * sizeof(wchar_t)));
    if (!file) {
        set->partial = 1;
        return;
    }
    file->identity = file_identity;
    file->size = size;
    copy_text(file->name, name, length);
    CandidateDirectory* owner = *cursor;
    if (owner->last_file) owner->last_file->next = file; else owner->first_file = file;
    owner->last_file = file;
    add_to(&set->candidates, size);
    add_to(&set->category_totals[category], size);
    // The file that reaches MAX_CANDIDATES is kept; partial then stops every listing loop.
    if (set->candidates.count >= MAX_CANDIDATES) set->partial = 1;
}

// Unlinks the first file with the same identity, repairs last_file, and takes the file out of both
// totals. Its directory record stays, even if it becomes empty.
int drop_candidate(ScanSet* set, const FileIdentity& identity) {
    for (CandidateDirectory* d = set->first_directory; d; d = d->next) {
        CandidateFile* previous = nullptr;
        for (CandidateFile* f = d->first_file; f; previous = f, f = f->next) {
            if (!same_object(f->identity, identity)) continue;
            if (previous) previous->next = f->next; else d->first_file = f->next;
            if (d->last_file == f) d->last_file = previous;
            set->candidates.count -= 1;
            set->candidates.bytes -= f->size;
            set->category_totals[d->category].count -= 1;
            set->category_totals[d->category].bytes -= f->size;
            free_block(f);
            return 1;
        }
    }
    return 0;
}

// Only directories that hold a record, meaning those that gave at least one candidate, are
// recognised here.
static bool already_scanned(const ScanSet* set, const FileIdentity& identity) {
    for (const CandidateDirectory* d = set->first_directory; d; d = d->next)
        if (same_object(d->identity, identity)) return true;
    return false;
}

// Examines one listed file through its own read-attributes handle; adds it when eligible.
static void examine_file(ScanContext* context, CandidateDirectory** cursor, const wchar_t* directory,
                         const FileIdentity& directory_identity, wchar_t* prefixed, const wchar_t* name,
                         uint64_t limit, uint32_t category, uint32_t browser_slot, uint32_t rule) {
    ScanSet* set = context->set;
    // The path is written after the prefix slot, so one buffer holds both the plain and the
    // prefixed form.
    wchar_t* path = prefixed + LONG_PREFIX_CHARS;
    if (!join_path(path, directory, name)) {
        report_scan_error(set, directory, ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    FileIdentity identity{};
    FILE_STANDARD_INFO info{};
    DWORD error = 0;
    // The file's standard information comes with its identity, read through its own handle.
    ScopedHandle file(open_verified_file_in(prefixed, directory_identity.volume_serial, 0, &identity, &info, &error));
    if (!file.valid()) {
        report_scan_error(set, path, error);
        return;
    }
    // A limit of 0 means the rule has no age test; files that are too new are counted separately
    // from inaccessible ones.
    if (limit != 0 && !is_old_enough(identity.creation_time, identity.last_write_time, context->scan_time, limit)) {
        set->too_new_count += 1;
        return;
    }
    // Files with a negative allocation, more than one link, a pending delete, or a directory flag
    // are counted and left out. The size recorded is the allocation size.
    if (info.AllocationSize.QuadPart < 0 || info.NumberOfLinks != 1 || info.DeletePending || info.Directory) {
        set->inaccessible_count += 1;
        return;
    }
    add_candidate(context, cursor, directory, name, directory_identity, identity,
                  static_cast<uint64_t>(info.AllocationSize.QuadPart), category, browser_slot, rule);
}

// Lists one directory through a verified handle chain and adds the files its rule accepts.
// Subdirectories are the caller's business: they go to `visit` when there is one.
void scan_directory_and_subdirectories(ScanContext* context, const wchar_t* directory, uint32_t category,
                                       uint32_t browser_slot, uint32_t rule, SubdirectoryVisitor visit, void* data) {
    ScanSet* set = context->set;
    if (set->partial || is_stop_requested() || !is_on_scan_drive(static_cast<wchar_t>(set->drive_letter), directory))
        return;
    HandleChain own_chain{};
    FileIdentity directory_identity{};
    DWORD error = 0;
    // With a kept chain in the context, the shared levels are reused and the handle belongs to
    // that chain; otherwise this call opens and closes its own.
    HANDLE listed = context->kept ? reopen_kept_chain(context->kept, directory, &directory_identity, &error)
                                  : open_handle_chain(directory, &own_chain, &directory_identity, &error);
    if (!listed) {
        report_scan_error(set, directory, error);
        return;
    }
    // Overlapping roots contribute a directory's files once; a tree walk still goes below it.
    const bool duplicate = already_scanned(set, directory_identity);
    if (duplicate && !visit) {
        close_handle_chain(&own_chain);
        return;
    }
    // A directory counts as inspected only the first time.
    if (!duplicate) set->directories_inspected += 1;

    DirectoryListing listing{};
    start_listing(&listing, listed);
    wchar_t prefixed[PREFIXED_PATH_CHARS] = {};
    // The prefix is written once; each file's path then overwrites only the part after it.
    copy_text(prefixed, LONG_PATH_PREFIX, LONG_PREFIX_CHARS);
    CandidateDirectory* cursor = nullptr;
    if (listing.buffer && !set->partial) {
        const uint64_t limit = age_limit(rule);
        wchar_t name[256];
        uint32_t attributes = 0;
        while (next_directory_entry(&listing, name, &attributes)) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Subdirectories go to the visitor even in a duplicate directory; without a
                // visitor they are ignored.
                if (visit) visit(data, name, attributes);
                continue;
            }
            // A duplicate directory contributes no files.
            if (duplicate || !classify_name(rule, name)) continue;
            // Read-only, system, reparse, offline and cloud-placeholder files are counted without
            // being opened.
            if (attributes & UNEXAMINABLE_ATTRIBUTES) {
                set->inaccessible_count += 1;
                continue;
            }
            examine_file(context, &cursor, directory, directory_identity, prefixed, name, limit, category,
                         browser_slot, rule);
            if (set->partial) break;
        }
    }
    // Any error that ended the listing is reported; the normal end is ignored by
    // report_scan_error.
    report_scan_error(set, directory, listing.error);
    end_listing(&listing);
    close_handle_chain(&own_chain);
}

void scan_directory(ScanContext* context, const wchar_t* directory, uint32_t category, uint32_t browser_slot,
                    uint32_t rule) {
    // Without a visitor, subdirectories are ignored, and a directory already scanned returns at
    // once.
    scan_directory_and_subdirectories(context, directory, category, browser_slot, rule, nullptr, nullptr);
}
