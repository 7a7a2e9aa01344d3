// Verified deletion: each candidate deleted through its own handle, then proved gone.
#include <windows.h>

#include "browsers/browsers.h"
#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"

const wchar_t STAGE_OPEN_PARENTS[] = L"open parent directories";
const wchar_t STAGE_OPEN_FOR_DELETION[] = L"open for deletion";
const wchar_t STAGE_CHECK_FILE[] = L"check file information";
const wchar_t STAGE_MARK[] = L"mark for deletion";
const wchar_t STAGE_CLOSE[] = L"close delete handle";
const wchar_t STAGE_VERIFY[] = L"verify after deletion";

void reset_clean_outcomes(ScanSet* set) {
    set->sample_count = 0;
    set->deferred_browser_mask = 0;
    set->deleted = {};
    set->deferred = {};
    set->changed_count = 0;
    set->failed_count = 0;
    set->verified_absent = {};
    set->replaced = {};
    set->unverified = {};
    set->remained = {};
    set->vanished = {};
}

// Temporary files come and go by themselves: one already gone from where the scan saw it is
// neither deleted nor a failure.
static bool is_gone_error(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// After the delete handle is closed, the path must no longer lead to the same object.
static void verify_gone(ScanSet* set, CandidateFile* file, const wchar_t* prefixed, const FileIdentity& deleted) {
    set->stage = STAGE_VERIFY;
    const wchar_t* path = prefixed + LONG_PREFIX_CHARS;
    constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ScopedHandle probe(CreateFileW(prefixed, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!probe.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            add_to(&set->verified_absent, file->size);
            add_to(&set->deleted, file->size);
            file->deleted = 1;
            return;
        }
        add_to(&set->unverified, file->size);
        set->failed_count += 1;
        add_error_sample(set, path, error);
        return;
    }
    // Whatever is there now lies in the chain's directory, on its volume.
    FileIdentity now_there{};
    FILE_STANDARD_INFO standard{};
    DWORD query_error = 0;
    const int queried = read_file_identity(probe.get(), deleted.volume_serial, &now_there, &standard, &query_error);
    probe.reset();
    if (!queried) {
        add_to(&set->unverified, file->size);
        set->failed_count += 1;
        add_error_sample(set, path, query_error);
        return;
    }
    if (!same_object(now_there, deleted)) {
        add_to(&set->replaced, file->size);
        add_to(&set->deleted, file->size);
        file->deleted = 1;
        return;
    }
    add_to(&set->remained, file->size);
    set->failed_count += 1;
}

// The candidate through its own exclusive handle, opened in the directory the chain proved (and
// so on its volume), while it is still the file the scan found: same identity and state, one
// link, the same size, old enough. Otherwise no handle, with the file counted changed, vanished
// or failed.
HANDLE open_scanned_candidate(ScanSet* set, const CandidateDirectory* directory, const CandidateFile* file,
                              FILETIME now, wchar_t* prefixed, FileIdentity* opened) {
    wmemcpy(prefixed, L"\\\\?\\", LONG_PREFIX_CHARS + 1);
    wchar_t* path = prefixed + LONG_PREFIX_CHARS;
    size_t name_length = 0;
    while (file->name[name_length]) ++name_length;
    if (!is_valid_component(file->name, name_length) || !classify_name(directory->rule, file->name) ||
        !join_path(path, directory->path, file->name)) {
        set->changed_count += 1;
        return nullptr;
    }
    set->stage = STAGE_OPEN_FOR_DELETION;
    FILE_STANDARD_INFO info{};
    DWORD error = 0;
    ScopedHandle handle(open_verified_file_in(prefixed, directory->identity.volume_serial, 1, opened, &info, &error));
    if (!handle.valid()) {
        if (is_gone_error(error)) {
            add_to(&set->vanished, file->size);
            return nullptr;
        }
        set->failed_count += 1;
        add_error_sample(set, path, error);
        return nullptr;
    }
    set->stage = STAGE_CHECK_FILE;
    const uint64_t limit = age_limit(directory->rule);
    if (!same_file_state(file->identity, *opened) ||
        (limit != 0 && !is_old_enough(opened->creation_time, opened->last_write_time, now, limit)) ||
        info.AllocationSize.QuadPart < 0 || info.NumberOfLinks != 1 || info.DeletePending || info.Directory ||
        static_cast<uint64_t>(info.AllocationSize.QuadPart) != file->size) {
        set->changed_count += 1;
        return nullptr;
    }
    return handle.detach();
}

// Deletes one file of a usable directory through its own exclusive handle, then proves it gone.
static void delete_file(ScanSet* set, const CandidateDirectory* directory, CandidateFile* file, FILETIME now) {
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    FileIdentity opened{};
    ScopedHandle handle(open_scanned_candidate(set, directory, file, now, prefixed, &opened));
    if (!handle.valid()) return;
    const wchar_t* path = prefixed + LONG_PREFIX_CHARS;
    bool marked = false;
    if (is_stop_requested()) {
        // Closed unmarked and counted nowhere: the run ends here.
    } else {
        set->stage = STAGE_MARK;
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        if (SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, 1)) {
            marked = true;
        } else {
            const DWORD mark_error = GetLastError();
            set->failed_count += 1;
            add_error_sample(set, path, mark_error);
        }
    }
    set->stage = STAGE_CLOSE;
    const bool closed = handle.close();
    const DWORD close_error = closed ? 0 : GetLastError();
    if (!marked) return;
    if (!closed) {
        set->failed_count += 1;
        add_error_sample(set, path, close_error);
        return;
    }
    verify_gone(set, file, prefixed, opened);
}

// Deletes what the scan found and only what is still the same file. Every visited file
// lands in exactly one outcome; caches of browsers that run are left alone. The chain is kept
// from one directory to the next: consecutive directories share most of their ancestors.
void delete_verified(ScanSet* set) {
    KeptChain kept{};
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    reset_clean_outcomes(set);
    uint32_t last_slot = BROWSER_SLOT_NONE;
    uint32_t running = 0;
    for (CandidateDirectory* d = set->first_directory; d && !is_stop_requested(); d = d->next) {
        if (d->browser_slot != BROWSER_SLOT_NONE && d->browser_slot != last_slot) {
            running = get_running_browser_mask();
            last_slot = d->browser_slot;
        }
        const bool deferred = d->browser_slot != BROWSER_SLOT_NONE && (running & (1u << d->browser_slot)) != 0;
        set->stage = STAGE_OPEN_PARENTS;
        DWORD chain_error = 0;
        bool usable = false;
        if (!deferred && is_on_scan_drive(static_cast<wchar_t>(set->drive_letter), d->path)) {
            FileIdentity identity{};
            if (reopen_kept_chain(&kept, d->path, &identity, &chain_error)) {
                usable = same_object(d->identity, identity) != 0;
            } else if (!is_gone_error(chain_error)) {
                add_error_sample(set, d->path, chain_error);
            }
        }
        for (CandidateFile* f = d->first_file; f && !is_stop_requested(); f = f->next) {
            f->deleted = 0;
            if (deferred) {
                set->deferred_browser_mask |= static_cast<int32_t>(1u << d->browser_slot);
                add_to(&set->deferred, f->size);
            } else if (!usable) {
                if (is_gone_error(chain_error)) add_to(&set->vanished, f->size);
                else if (chain_error != 0) set->failed_count += 1;
                else set->changed_count += 1;
            } else {
                delete_file(set, d, f, now);
            }
            count_file_processed();
        }
    }
    // Released before anything else may want these directories exclusively.
    release_kept_chain(&kept);
}
