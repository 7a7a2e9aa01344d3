// Verified moves: each candidate renamed through its own handle to a place the caller names,
// after the same checks that guard a deletion, and recorded there before its handle closes.
#include <windows.h>
#include <cstddef>

#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"

const wchar_t STAGE_MOVE[] = L"move to recovery";
const wchar_t STAGE_RECORD[] = L"record the moved file";

// FILE_RENAME_INFO with room for a whole prefixed path.
struct RenameRequest {
    alignas(FILE_RENAME_INFO) unsigned char bytes[offsetof(FILE_RENAME_INFO, FileName) + PREFIXED_PATH_CHARS * sizeof(wchar_t)];
};

// Never over an existing file: a name already taken fails the rename and the file stays.
[[nodiscard]] int rename_by_handle(HANDLE file, const wchar_t* destination) {
    RenameRequest request{};
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(request.bytes);
    size_t length = 0;
    while (destination[length]) {
        if (++length >= PREFIXED_PATH_CHARS) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
    }
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    for (size_t i = 0; i <= length; ++i) info->FileName[i] = destination[i];
    const DWORD size = static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) + (length + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, info, size) != 0;
}

// Moves one file of a usable directory: opened exclusively, checked, renamed, identified at its
// new place and recorded; a record that cannot be kept sends the file back where it was.
static void move_file(ScanSet* set, const CandidateDirectory* directory, CandidateFile* file, const MoveTarget& target,
                      FILETIME now) {
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    FileIdentity opened{};
    ScopedHandle handle(open_scanned_candidate(set, directory, file, now, prefixed, &opened));
    if (!handle.valid()) return;
    const wchar_t* path = prefixed + LONG_PREFIX_CHARS;
    if (is_stop_requested()) return;   // closed untouched and counted nowhere: the run ends here
    set->stage = STAGE_MOVE;
    wchar_t destination[PREFIXED_PATH_CHARS];
    if (!target.next_place(target.data, destination)) {
        set->failed_count += 1;
        add_error_sample(set, path, ERROR_CANNOT_MAKE);
        return;
    }
    if (!rename_by_handle(handle.get(), destination)) {
        const DWORD move_error = GetLastError();
        set->failed_count += 1;
        add_error_sample(set, path, move_error);
        return;
    }
    set->stage = STAGE_RECORD;
    FileIdentity moved{};
    FILE_STANDARD_INFO moved_info{};
    DWORD record_error = 0;
    const int identified = read_file_identity(handle.get(), directory->identity.volume_serial, &moved, &moved_info,
                                              &record_error);
    if (identified && target.record(target.data, path, moved, file->size)) {
        add_to(&set->deleted, file->size);
        add_to(&set->verified_absent, file->size);
        file->deleted = 1;
        return;
    }
    // Unrecorded, the file could never be found again: it goes back under its own name.
    if (!identified) record_error = record_error ? record_error : ERROR_INVALID_DATA;
    else record_error = ERROR_WRITE_FAULT;
    set->failed_count += 1;
    add_error_sample(set, path, record_error);
    if (!rename_by_handle(handle.get(), prefixed)) add_to(&set->unverified, file->size);
}

// Directories are re-identified through the kept chain exactly as for a deletion; a directory
// that changed keeps all its files.
void move_verified(ScanSet* set, const MoveTarget& target) {
    KeptChain kept{};
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    reset_clean_outcomes(set);
    for (CandidateDirectory* d = set->first_directory; d && !is_stop_requested(); d = d->next) {
        set->stage = STAGE_OPEN_PARENTS;
        DWORD chain_error = 0;
        bool usable = false;
        if (is_on_scan_drive(static_cast<wchar_t>(set->drive_letter), d->path)) {
            FileIdentity identity{};
            if (reopen_kept_chain(&kept, d->path, &identity, &chain_error)) {
                usable = same_object(d->identity, identity) != 0;
            } else {
                add_error_sample(set, d->path, chain_error);
            }
        }
        for (CandidateFile* f = d->first_file; f && !is_stop_requested(); f = f->next) {
            f->deleted = 0;
            if (!usable) {
                if (chain_error != 0) set->failed_count += 1; else set->changed_count += 1;
            } else {
                move_file(set, d, f, target, now);
            }
            count_file_processed();
        }
    }
    release_kept_chain(&kept);
}
