// What else on the machine may own a folder: every path another program's values name, its
// running processes, services, App Paths and shared DLL counts. Any one of them keeps a folder.
#include <windows.h>
#include <tlhelp32.h>
#include <cwchar>

#include "fs/fs.h"
#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

constexpr wchar_t SERVICES_KEY_PATH[] = L"SYSTEM\\CurrentControlSet\\Services";
constexpr wchar_t APP_PATHS_KEY_PATH[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
constexpr wchar_t SHARED_DLLS_KEY_PATH[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr wchar_t LONG_PATH_PREFIX[] = L"\\\\?\\";
constexpr wchar_t NT_PATH_PREFIX[] = L"\\??\\";
constexpr size_t SERVICE_NAME_CHARS = 300;

static constexpr PathValue SERVICE_VALUES[] = {
    {L"ImagePath", PATH_COMMAND},
};
static constexpr PathValue SERVICE_PARAMETER_VALUES[] = {
    {L"ServiceDll", PATH_FILE},
};
// The unnamed value is the program file; "Path" the folders it is started in.
static constexpr PathValue APP_PATH_VALUES[] = {
    {nullptr, PATH_FILE},
    {L"Path", PATH_FOLDER},
};

// Closes one registry key when it goes out of scope.
class ScopedKey {
public:
    ScopedKey() = default;
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    ~ScopedKey() {
        if (key_) RegCloseKey(key_);
    }
    [[nodiscard]] HKEY get() const { return key_; }
    [[nodiscard]] HKEY* out() { return &key_; }

private:
    HKEY key_ = nullptr;
};

static int is_blank(wchar_t unit) {
    return unit == L' ' || unit == L'\t';
}

static void drop_prefix(wchar_t* at, const wchar_t* prefix) {
    const size_t length = wcslen(prefix);
    if (wcsncmp(at, prefix, length) == 0) wmemmove(at, at + length, wcslen(at + length) + 1);
}

// Environment references expanded, "/" read as "\", blanks trimmed, and a long-path or NT
// prefix on the first path dropped. 0 when the expanded text does not fit.
static int normalized_text(const wchar_t* value, wchar_t* text) {
    text[0] = 0;
    const DWORD length = ExpandEnvironmentStringsW(value, text, static_cast<DWORD>(CLAIM_TEXT_CHARS));
    if (length == 0 || length > CLAIM_TEXT_CHARS) return 0;
    for (wchar_t* at = text; *at; ++at)
        if (*at == L'/') *at = L'\\';
    size_t start = 0;
    while (is_blank(text[start])) ++start;
    if (start) wmemmove(text, text + start, wcslen(text + start) + 1);
    size_t end = wcslen(text);
    while (end > 0 && is_blank(text[end - 1])) --end;
    text[end] = 0;
    wchar_t* first = text[0] == L'"' ? text + 1 : text;
    drop_prefix(first, LONG_PATH_PREFIX);
    drop_prefix(first, NT_PATH_PREFIX);
    return 1;
}

// A blank does not end a path: "Studio Pro" goes on from "Studio".
static int ends_path(wchar_t unit) {
    return unit == 0 || unit == L'"' || unit == L'\'' || unit == L',' || unit == L';';
}

// Wherever a drive path starts in the text, it names the root, something inside it, or a
// folder that holds it. Parameters and values that do not parse are read this way too.
static int text_mentions(const wchar_t* text, const wchar_t* root) {
    const size_t root_length = wcslen(root);
    if (root_length < 4) return 0;
    for (const wchar_t* at = text; *at; ++at) {
        if (at[1] != L':' || at[2] != L'\\') continue;
        size_t k = 0;
        while (k < root_length && at[k] && fold_ascii(at[k]) == fold_ascii(root[k])) ++k;
        if (k == root_length && (ends_path(at[k]) || at[k] == L'\\')) return 1;
        if (k < root_length && root[k] == L'\\' && ends_path(at[k])) return 1;
    }
    return 0;
}

// A file directly in a drive root claims no folder.
static int cut_to_folder(wchar_t* path) {
    wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash || slash - path < 3) return 0;
    *slash = 0;
    return 1;
}

static int unquoted_folder(const wchar_t* text, ClaimScratch* scratch) {
    wchar_t* plain = scratch->executable;
    if (text[0] == L'"') {
        const wchar_t* close = wcschr(text + 1, L'"');
        const size_t length = close ? static_cast<size_t>(close - text - 1) : wcslen(text + 1);
        if (length >= UNINSTALL_COMMAND_CHARS) return 0;
        wmemcpy(plain, text + 1, length);
        plain[length] = 0;
    } else {
        const size_t length = wcslen(text);
        if (length >= UNINSTALL_COMMAND_CHARS) return 0;
        wmemcpy(plain, text, length + 1);
    }
    return full_dos_path(plain, scratch->folder);
}

// The folder the normalized text names, into scratch->folder, in its long form when it exists.
static int claimed_folder(PathValueKind kind, ClaimScratch* scratch) {
    const wchar_t* text = scratch->text;
    int found = 0;
    switch (kind) {
    case PATH_FOLDER: found = unquoted_folder(text, scratch); break;
    case PATH_FILE: found = icon_file_path(text, scratch->folder) && cut_to_folder(scratch->folder); break;
    case PATH_COMMAND:
        found = parse_uninstall_command(text, scratch->executable, scratch->parameters) &&
                full_dos_path(scratch->executable, scratch->folder) && cut_to_folder(scratch->folder);
        break;
    }
    if (!found) return 0;
    const DWORD length = GetLongPathNameW(scratch->folder, scratch->long_folder, static_cast<DWORD>(LEFTOVER_PATH_CHARS));
    if (length > 0 && length < LEFTOVER_PATH_CHARS) wmemcpy(scratch->folder, scratch->long_folder, length + 1);
    return 1;
}

// 1 when the value claims the root: it names the root, something in it or a folder holding it,
// or it cannot be read at all. `value` may be scratch->raw.
int path_text_claims(const wchar_t* value, PathValueKind kind, const wchar_t* root, ClaimScratch* scratch) {
    if (!normalized_text(value, scratch->text)) return 1;
    if (scratch->text[0] == 0) return 0;
    if (text_mentions(scratch->text, root)) return 1;
    if (!claimed_folder(kind, scratch)) return 0;
    return path_within(root, scratch->folder) || path_within(scratch->folder, root);
}

// A text value that is there but cannot be read whole may name the root: it claims it. A value
// of another type names no path.
int value_claims(HKEY key, const wchar_t* name, PathValueKind kind, const wchar_t* root, ClaimScratch* scratch) {
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>((CLAIM_TEXT_CHARS - 1) * sizeof(wchar_t));
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(scratch->raw), &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return 0;
    if (status != ERROR_SUCCESS) return 1;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return 0;
    scratch->raw[bytes / sizeof(wchar_t)] = 0;
    return path_text_claims(scratch->raw, kind, root, scratch);
}

static int values_claim(HKEY key, const PathValue* values, size_t count, const wchar_t* root, ClaimScratch* scratch) {
    for (size_t i = 0; i < count; ++i)
        if (value_claims(key, values[i].name, values[i].kind, root, scratch)) return 1;
    return 0;
}

// ---- Services --------------------------------------------------------------------------------

// Windows closes a few of its own services' keys to standard users (its antivirus among them);
// those run from Windows' own folders, so a key closed to us is passed over rather than making
// every folder uncertain, which would leave nothing removable on a real machine.
static int service_claims(HKEY services, const wchar_t* name, const wchar_t* root, ClaimScratch* scratch) {
    ScopedKey service;
    LONG status = RegOpenKeyExW(services, name, 0, KEY_QUERY_VALUE, service.out());
    if (status == ERROR_ACCESS_DENIED || status == ERROR_FILE_NOT_FOUND) return 0;
    if (status != ERROR_SUCCESS) return 1;
    if (values_claim(service.get(), SERVICE_VALUES, ARRAYSIZE(SERVICE_VALUES), root, scratch)) return 1;
    ScopedKey parameters;
    status = RegOpenKeyExW(service.get(), L"Parameters", 0, KEY_QUERY_VALUE, parameters.out());
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_ACCESS_DENIED) return 0;
    if (status != ERROR_SUCCESS) return 1;
    return values_claim(parameters.get(), SERVICE_PARAMETER_VALUES, ARRAYSIZE(SERVICE_PARAMETER_VALUES), root, scratch);
}

static int services_claim(const wchar_t* root, ClaimScratch* scratch) {
    ScopedKey services;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SERVICES_KEY_PATH, 0, KEY_READ, services.out()) != ERROR_SUCCESS) return 1;
    for (DWORD index = 0;; ++index) {
        wchar_t name[SERVICE_NAME_CHARS];
        DWORD length = ARRAYSIZE(name);
        const LONG status = RegEnumKeyExW(services.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return 0;
        if (status != ERROR_SUCCESS) return 1;
        if (service_claims(services.get(), name, root, scratch)) return 1;
    }
}

// ---- App Paths and shared DLL counts, in both hives and views --------------------------------

static int app_paths_claim(HKEY app_paths, uint32_t view, const wchar_t* root, ClaimScratch* scratch) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[KEY_NAME_CHARS];
        DWORD length = ARRAYSIZE(name);
        const LONG status = RegEnumKeyExW(app_paths, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return 0;
        if (status != ERROR_SUCCESS) return 1;
        ScopedKey entry;
        if (RegOpenKeyExW(app_paths, name, 0, KEY_QUERY_VALUE | view, entry.out()) != ERROR_SUCCESS) return 1;
        if (values_claim(entry.get(), APP_PATH_VALUES, ARRAYSIZE(APP_PATH_VALUES), root, scratch)) return 1;
    }
}

// Each value's name is a file path; its data only counts the programs sharing it.
static int shared_dlls_claim(HKEY shared_dlls, const wchar_t* root, ClaimScratch* scratch) {
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(CLAIM_TEXT_CHARS);
        const LONG status =
            RegEnumValueW(shared_dlls, index, scratch->raw, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return 0;
        if (status != ERROR_SUCCESS) return 1;
        if (path_text_claims(scratch->raw, PATH_FILE, root, scratch)) return 1;
    }
}

static int registered_paths_claim(const wchar_t* root, ClaimScratch* scratch) {
    for (const UninstallPlace& place : UNINSTALL_PLACES) {
        ScopedKey app_paths;
        LONG status = RegOpenKeyExW(place.hive, APP_PATHS_KEY_PATH, 0, KEY_READ | place.view, app_paths.out());
        if (status == ERROR_SUCCESS) {
            if (app_paths_claim(app_paths.get(), place.view, root, scratch)) return 1;
        } else if (status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
            return 1;
        }
        ScopedKey shared_dlls;
        status = RegOpenKeyExW(place.hive, SHARED_DLLS_KEY_PATH, 0, KEY_QUERY_VALUE | place.view, shared_dlls.out());
        if (status == ERROR_SUCCESS) {
            if (shared_dlls_claim(shared_dlls.get(), root, scratch)) return 1;
        } else if (status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
            return 1;
        }
    }
    return 0;
}

// ---- Running processes -----------------------------------------------------------------------

// Processes this user may not look into (the kernel's own, protected ones) show no path.
static int process_claims(DWORD process_id, const wchar_t* root, ClaimScratch* scratch) {
    ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process.valid()) return 0;
    DWORD length = static_cast<DWORD>(CLAIM_TEXT_CHARS);
    if (!QueryFullProcessImageNameW(process.get(), 0, scratch->raw, &length)) return 0;
    return path_text_claims(scratch->raw, PATH_FILE, root, scratch);
}

static int processes_claim(const wchar_t* root, ClaimScratch* scratch) {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return 1;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot.get(), &entry)) return 1;
    do {
        if (process_claims(entry.th32ProcessID, root, scratch)) return 1;
    } while (Process32NextW(snapshot.get(), &entry));
    return 0;
}

// 1 when a service, an App Paths entry, a shared DLL count or a running process claims the
// root, or when one of those lists cannot be read.
int machine_claims(const wchar_t* root, ClaimScratch* scratch) {
    return services_claim(root, scratch) || registered_paths_claim(root, scratch) || processes_claim(root, scratch);
}
