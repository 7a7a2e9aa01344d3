// Which folders a removed program left behind, why each is tied to it, and whether anything
// else on the machine could own it too.
#include <windows.h>
#include <cwchar>
#include <cwctype>

#include "fs/fs.h"
#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

const wchar_t EVIDENCE_INSTALL_LOCATION[] = L"InstallLocation";
const wchar_t EVIDENCE_ICON_DIRECTORY[] = L"DisplayIcon executable directory";
const wchar_t EVIDENCE_PRODUCT_FOLDER[] = L"Exact product identifier in AppData";
const wchar_t EVIDENCE_PUBLISHER_FOLDER[] = L"Exact publisher / product identifier in AppData";

// Names that never identify one program: a folder of that name may belong to any of them.
static constexpr const wchar_t* GENERIC_NAMES[] = {
    L"app",       L"bin",        L"data",       L"cache",     L"config",    L"settings",  L"common",
    L"shared",    L"runtime",    L"temp",       L"programs",  L"software",  L"installer", L"install",
    L"setup",     L"update",     L"uninstall",  L"launcher",  L"unins000",  L"client",    L"player",
    L"helper",    L"service",    L"services",   L"main",      L"updater",   L"updates",   L"tools",
    L"utils",     L"plugins",    L"plugin",     L"addons",    L"extensions", L"lib",      L"logs",
    L"resources", L"server",     L"agent",      L"host",      L"core",      L"engine",    L"platform",
    L"x64",       L"x86",        L"win64",      L"win32",     L"default",   L"user data", L"packages",
    L"crashpad",  L"crash reports", L"downloads", L"browser", L"desktop",   L"profiles",  L"backup",
};
static_assert(ARRAYSIZE(GENERIC_NAMES) == 56);

// Values through which another registration names a place on disk.
static constexpr PathValue REGISTRATION_PATH_VALUES[] = {
    {L"InstallLocation",      PATH_FOLDER},
    {L"DisplayIcon",          PATH_FILE},
    {L"UninstallString",      PATH_COMMAND},
    {L"QuietUninstallString", PATH_COMMAND},
};

constexpr size_t MAX_IDENTIFIER_COPY = IDENTIFIER_CHARS - 1;
constexpr size_t REGISTRY_TEXT_CHARS = 1024;

int is_generic_name(const wchar_t* name) {
    for (const wchar_t* generic : GENERIC_NAMES)
        if (names_equal(name, generic)) return 1;
    return 0;
}

static int is_refused_identifier_unit(wchar_t unit) {
    if (unit < 0x20) return 1;
    switch (unit) {
    case L'"': case L'*': case L'/': case L':': case L'<':
    case L'>': case L'?': case L'\\': case L'|':
        return 1;
    default:
        return 0;
    }
}

static int refuse_identifier(wchar_t* destination) {
    destination[0] = 0;
    return 0;
}

// A version number after a space and anything in brackets are not part of the name, so
// "Contoso Editor 2.4 (x64)" becomes "Contoso Editor". `destination` holds IDENTIFIER_CHARS.
int make_identifier(wchar_t* destination, const wchar_t* text) {
    destination[0] = 0;
    while (*text == L' ') ++text;
    if (*text == 0 || *text == L'(') return 0;
    size_t length = 0;
    for (const wchar_t* at = text;;) {
        if (*at == L' ' && at[1] >= L'0' && at[1] <= L'9') break;
        if (is_refused_identifier_unit(*at)) return refuse_identifier(destination);
        destination[length++] = *at++;
        if (*at == 0 || *at == L'(') break;
        if (length == MAX_IDENTIFIER_COPY) return refuse_identifier(destination);
    }
    while (length > 0 && (destination[length - 1] == L'.' || destination[length - 1] == L' ')) --length;
    destination[length] = 0;
    if (length < 3 || length > MAX_IDENTIFIER_LENGTH || is_generic_name(destination))
        return refuse_identifier(destination);
    return 1;
}

// `destination` holds LEFTOVER_PATH_CHARS.
int full_dos_path(const wchar_t* path, wchar_t* destination) {
    destination[0] = 0;
    if (wcslen(path) <= 3 || path[1] != L':' || path[2] != L'\\') return 0;
    const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(LEFTOVER_PATH_CHARS), destination, nullptr);
    if (length < 4 || length > MAX_PATH_CHARS) {
        destination[0] = 0;
        return 0;
    }
    size_t end = length;
    while (end > 3 && destination[end - 1] == L'\\') --end;
    destination[end] = 0;
    // Installers often register 8.3 paths (C:\PROGRA~1\...), which the handle chain refuses.
    (void)use_long_form(destination);
    return 1;
}

// An icon index after the last comma, such as ",0" or ",-101".
static int is_icon_index(const wchar_t* after_comma) {
    if (*after_comma == L'-') ++after_comma;
    if (*after_comma == 0) return 0;
    for (; *after_comma; ++after_comma)
        if (*after_comma < L'0' || *after_comma > L'9') return 0;
    return 1;
}

int icon_file_path(const wchar_t* value, wchar_t* destination) {
    destination[0] = 0;
    const size_t length = wcslen(value);
    if (length == 0 || length >= LEFTOVER_PATH_CHARS) return 0;
    wchar_t file[LEFTOVER_PATH_CHARS];
    if (value[0] == L'"') {
        const wchar_t* close = wcschr(value + 1, L'"');
        if (!close) return 0;
        const size_t n = static_cast<size_t>(close - value - 1);
        wmemcpy(file, value + 1, n);
        file[n] = 0;
    } else {
        wmemcpy(file, value, length + 1);
        wchar_t* comma = wcsrchr(file, L',');
        if (comma && is_icon_index(comma + 1)) *comma = 0;
    }
    return full_dos_path(file, destination);
}

int path_within(const wchar_t* path, const wchar_t* root) {
    if (root[0] == 0) return 0;
    size_t i = 0;
    for (; root[i]; ++i)
        if (fold_ascii(path[i]) != fold_ascii(root[i])) return 0;
    return path[i] == 0 || path[i] == L'\\';
}

// `identifier` holds IDENTIFIER_CHARS; empty when the last component is not usable.
int last_component_identifier(const wchar_t* path, wchar_t* identifier) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    return make_identifier(identifier, slash ? slash + 1 : path);
}

// What one other registration says about `path`: 1 when any value of it names a path in the
// folder, or a folder holding it, or cannot be read; or when it carries the folder's name or
// the same product name.
static int entry_claims(HKEY entry, const wchar_t* path, const wchar_t* folder_name, const wchar_t* product,
                        ClaimScratch* scratch) {
    for (const PathValue& value : REGISTRATION_PATH_VALUES)
        if (value_claims(entry, value.name, value.kind, path, scratch)) return 1;
    wchar_t other[IDENTIFIER_CHARS];
    if (read_string_value(entry, L"DisplayName", scratch->raw, REGISTRY_TEXT_CHARS) &&
        make_identifier(other, scratch->raw)) {
        if (folder_name[0] && names_equal(folder_name, other)) return 1;
        if (product[0] && names_equal(product, other)) return 1;
    }
    return 0;
}

// 1 when any entry of one place claims the path, or the place cannot be read to its end.
static int place_claims(HKEY uninstall, uint32_t view, const wchar_t* path, const wchar_t* folder_name,
                        const wchar_t* product, ClaimScratch* scratch) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[KEY_NAME_CHARS];
        DWORD name_length = ARRAYSIZE(name);
        const LONG status = RegEnumKeyExW(uninstall, index, name, &name_length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return 0;
        if (status != ERROR_SUCCESS) return 1;
        HKEY entry = nullptr;
        if (RegOpenKeyExW(uninstall, name, 0, KEY_READ | view, &entry) != ERROR_SUCCESS) return 1;
        const int claims = entry_claims(entry, path, folder_name, product, scratch);
        RegCloseKey(entry);
        if (claims) return 1;
    }
}

// A place that does not exist has nothing to say; one that cannot be opened may have.
static int places_claim(const wchar_t* path, const wchar_t* folder_name, const wchar_t* product,
                        ClaimScratch* scratch) {
    for (const UninstallPlace& place : UNINSTALL_PLACES) {
        HKEY uninstall = nullptr;
        const LONG status = RegOpenKeyExW(place.hive, UNINSTALL_KEY_PATH, 0, KEY_READ | place.view, &uninstall);
        if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) continue;
        if (status != ERROR_SUCCESS) return 1;
        const int claims = place_claims(uninstall, place.view, path, folder_name, product, scratch);
        RegCloseKey(uninstall);
        if (claims) return 1;
    }
    return 0;
}

// 1 = shared or uncertain: a folder named after the publisher, or one that any other
// registered program, service or running process could own. A check that cannot be completed counts as shared.
int is_shared_or_uncertain(const wchar_t* path) {
    const ProgramEntry& target = g_uninstall.target;
    wchar_t folder_name[IDENTIFIER_CHARS];
    wchar_t product[IDENTIFIER_CHARS];
    wchar_t publisher[IDENTIFIER_CHARS];
    (void)last_component_identifier(path, folder_name);
    (void)make_identifier(product, target.display_name);
    (void)make_identifier(publisher, target.publisher);
    if (publisher[0] && names_equal(folder_name, publisher)) return 1;
    // The first words of the publisher, as "Contoso" for "Contoso, Inc.".
    const size_t name_length = wcslen(folder_name);
    if (name_length && _wcsnicmp(target.publisher, folder_name, name_length) == 0 &&
        (target.publisher[name_length] == L' ' || target.publisher[name_length] == L','))
        return 1;
    ClaimScratch* scratch = alloc_zeroed<ClaimScratch>(1);
    const int shared = !scratch || places_claim(path, folder_name, product, scratch) || machine_claims(path, scratch);
    free_block(scratch);
    return shared;
}

static int is_plain_directory(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    return (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_DIRECTORY;
}

// A wider root replaces the narrower ones it covers; if any of those was judged shared, the
// wider one is too, or removing it would take the shared folder with it.
void add_leftover_root(const wchar_t* path, const wchar_t* evidence) {
    LeftoverResults& results = g_uninstall.leftovers;
    wchar_t full[LEFTOVER_PATH_CHARS];
    wchar_t identifier[IDENTIFIER_CHARS];
    if (!full_dos_path(path, full)) return;
    if (towupper(full[0]) != towupper(g_uninstall.job_drive)) return;
    if (!last_component_identifier(full, identifier)) return;
    if (!is_plain_directory(full)) return;
    for (uint32_t i = 0; i < results.root_count; ++i)
        if (path_within(full, results.roots[i].path)) return;

    uint32_t covered_excluded = 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < results.root_count; ++i) {
        if (path_within(results.roots[i].path, full)) {
            covered_excluded |= results.roots[i].excluded;
            continue;
        }
        if (kept != i) results.roots[kept] = results.roots[i];
        ++kept;
    }
    for (uint32_t i = kept; i < results.root_count; ++i) ZeroMemory(&results.roots[i], sizeof(results.roots[i]));
    results.root_count = kept;

    if (results.root_count == MAX_LEFTOVER_ROOTS) {
        results.excluded_count += 1;
        return;
    }
    LeftoverRoot& root = results.roots[results.root_count++];
    wmemcpy(root.path, full, wcslen(full) + 1);
    root.evidence = evidence;
    root.tree = nullptr;
    root.excluded = (covered_excluded || is_shared_or_uncertain(full)) ? 1 : 0;
    if (root.excluded) results.excluded_count += 1;
}
