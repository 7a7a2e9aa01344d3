// The files a user names for a report (/log:, /details:). The program may run with more rights
// than the folder's owner (as SYSTEM under a management tool), so nothing on the way may
// redirect the write: the folder is opened level by level from the volume root and held, no
// link is followed, the file must be a plain disk file of its own, and a pipe server behind the
// name could only identify, never impersonate, the caller.
#include <windows.h>
#include <cwchar>

#include "cli/cli_internal.h"
#include "fs/fs.h"
#include "fs/memory.h"

namespace {

// Another run writing the same log holds it for a moment only.
constexpr DWORD BUSY_WAIT_MS = 5000;
constexpr DWORD BUSY_STEP_MS = 100;

bool is_device_path(const wchar_t* path) {
    const bool slash0 = path[0] == L'\\' || path[0] == L'/';
    const bool slash1 = path[1] == L'\\' || path[1] == L'/';
    if (slash0 && slash1 && (path[2] == L'.' || path[2] == L'?')) return true;
    return path[0] == L'\\' && path[1] == L'?' && path[2] == L'?';
}

// A volume root is a chain of one level; every other folder goes through open_handle_chain.
HANDLE open_folder_chain(const wchar_t* folder, HandleChain* chain, FileIdentity* identity, DWORD* error) {
    if (folder[3] != 0) return open_handle_chain(folder, chain, identity, error);
    const wchar_t root[] = {L'\\', L'\\', L'?', L'\\', folder[0], L':', L'\\', 0};
    if (GetDriveTypeW(root + 4) != DRIVE_FIXED) {
        *error = ERROR_INVALID_NAME;
        return nullptr;
    }
    HANDLE handle = open_verified(root, 1, 0, 0, identity, error);
    if (handle) chain->handles[chain->count++] = handle;
    return handle;
}

// The normalized final path must give back the requested one: no link, alias or other
// spelling between the name and the file.
bool is_at_path(HANDLE file, const wchar_t* prefixed, DWORD* error) {
    wchar_t final_path[PREFIXED_PATH_CHARS];
    const DWORD n = GetFinalPathNameByHandleW(file, final_path, ARRAYSIZE(final_path),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= ARRAYSIZE(final_path)) {
        *error = n == 0 ? GetLastError() : ERROR_INVALID_NAME;
        return false;
    }
    if (!names_equal(final_path, prefixed)) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    return true;
}

bool is_plain_disk_file(HANDLE file, uint32_t volume_serial, FileIdentity* identity, DWORD* error) {
    if (GetFileType(file) != FILE_TYPE_DISK) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    FILE_STANDARD_INFO standard{};
    if (!read_file_identity(file, volume_serial, identity, &standard, error)) return false;
    // A second name of the same data lies somewhere nobody checked.
    if ((identity->attributes & (FILE_ATTRIBUTE_DIRECTORY | UNENTERABLE_ATTRIBUTES)) != 0 || standard.Directory ||
        standard.DeletePending || identity->link_count != 1) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    return true;
}

}  // namespace

ReportOpen open_report_file(const wchar_t* path, ReportMode mode, ReportFile* report, DWORD* error) {
    *report = ReportFile{};
    *error = ERROR_INVALID_NAME;
    wchar_t full[PATH_BUFFER_CHARS];
    const DWORD n = GetFullPathNameW(path, static_cast<DWORD>(ARRAYSIZE(full)), full, nullptr);
    if (n == 0 || n >= ARRAYSIZE(full) || is_device_path(path) || is_device_path(full)) return REPORT_REFUSED;
    // A folder on a fixed drive, as the cleaner itself only works on those: no share, no pipe.
    const wchar_t letter = fold_ascii(full[0]);
    if (letter < L'a' || letter > L'z' || full[1] != L':' || full[2] != L'\\') return REPORT_REFUSED;
    wchar_t* slash = wcsrchr(full, L'\\');
    const wchar_t* name = slash + 1;
    if (!is_valid_component(name, wcslen(name))) return REPORT_REFUSED;
    wchar_t folder[PATH_BUFFER_CHARS];
    const size_t folder_length = slash == full + 2 ? 3 : static_cast<size_t>(slash - full);
    wmemcpy(folder, full, folder_length);
    folder[folder_length] = 0;
    (void)use_long_form(folder);

    FileIdentity folder_identity{};
    if (!open_folder_chain(folder, &report->folder, &folder_identity, error)) {
        close_report_file(report);
        if (*error == 0) *error = ERROR_INVALID_NAME;
        return REPORT_REFUSED;
    }
    wchar_t prefixed[PREFIXED_PATH_CHARS] = L"\\\\?\\";
    wchar_t* joined = prefixed + LONG_PREFIX_CHARS;
    if (!join_path(joined, folder, name)) {
        close_report_file(report);
        return REPORT_REFUSED;
    }
    // Opened as it is, never emptied here: that waits until the run is sure to go ahead.
    const DWORD access = mode == REPORT_APPEND ? FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE
                                               : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT |
                        SECURITY_IDENTIFICATION;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (DWORD waited = 0;; waited += BUSY_STEP_MS) {
        file = CreateFileW(prefixed, access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        *error = GetLastError();
        const bool busy = *error == ERROR_SHARING_VIOLATION || *error == ERROR_LOCK_VIOLATION;
        if (!busy || waited >= BUSY_WAIT_MS) {
            close_report_file(report);
            return busy ? REPORT_BUSY : REPORT_REFUSED;
        }
        Sleep(BUSY_STEP_MS);
    }
    report->file = file;
    if (!is_plain_disk_file(file, folder_identity.volume_serial, &report->identity, error) ||
        !is_at_path(file, prefixed, error)) {
        close_report_file(report);
        return REPORT_REFUSED;
    }
    *error = 0;
    return REPORT_OPENED;
}

int empty_report_file(ReportFile* report, DWORD* error) {
    FILE_END_OF_FILE_INFO end{};
    if (SetFileInformationByHandle(report->file, FileEndOfFileInfo, &end, sizeof(end))) {
        *error = 0;
        return 1;
    }
    *error = GetLastError();
    return 0;
}

// The file before the folders that hold it, the folders innermost first.
void close_report_file(ReportFile* report) {
    if (report->file && report->file != INVALID_HANDLE_VALUE) CloseHandle(report->file);
    report->file = nullptr;
    close_handle_chain(&report->folder);
}
