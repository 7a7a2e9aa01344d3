// Text rules for names and paths. Only ASCII letters fold: a name that differs in the case of
// any other letter is another name, whatever the file system or the locale thinks.
#include "fs/fs.h"

#include <cwchar>
#include <shlobj.h>

wchar_t fold_ascii(wchar_t unit) {
    return (unit >= L'A' && unit <= L'Z') ? static_cast<wchar_t>(unit + 0x20) : unit;
}

int names_equal(const wchar_t* a, const wchar_t* b) {
    size_t i = 0;
    // A shorter `a` meets its terminator against a non-NUL unit of `b` and stops here.
    for (; b[i]; ++i)
        if (fold_ascii(a[i]) != fold_ascii(b[i])) return 0;
    return a[i] == 0;
}

int ends_with(const wchar_t* name, const wchar_t* suffix) {
    const size_t name_length = wcslen(name);
    const size_t suffix_length = wcslen(suffix);
    if (name_length < suffix_length) return 0;
    return names_equal(name + name_length - suffix_length, suffix);
}

static int is_reserved_unit(wchar_t unit) {
    if (unit < 0x20) return 1;
    switch (unit) {
    case L'"': case L'*': case L'/': case L':': case L'<':
    case L'>': case L'?': case L'\\': case L'|':
        return 1;
    default:
        return 0;
    }
}

// Device names such as con pass: every open carries the long-path prefix, which names the file.
int is_valid_component(const wchar_t* text, size_t length) {
    if (length < 1 || length > MAX_COMPONENT_CHARS) return 0;
    const wchar_t last = text[length - 1];
    if (last == L' ' || last == L'.') return 0;
    for (size_t i = 0; i < length; ++i)
        if (is_reserved_unit(text[i])) return 0;
    return 1;
}

static constexpr const wchar_t* PROTECTED_NAME_PREFIXES[] = {
    L"Cookies",        L"Login Data",     L"Local State",   L"Preferences",   L"Secure Preferences",
    L"Session",        L"Password",       L"Session Storage", L"Local Storage", L"IndexedDB",
    L"Service Worker", L"WebStorage",     L"Web Data",      L"History",       L"Bookmarks",
    L"logins.json",    L"key4.db",        L"key3.db",       L"cert9.db",      L"cookies.sqlite",
    L"sessionstore",   L"Token",          L"Credentials",   L"Vault",         L"Protect",
    L"tdata",          L"Wallet",         L"Recovery",      L"Backups",
};
static_assert(ARRAYSIZE(PROTECTED_NAME_PREFIXES) == 29);

static constexpr const wchar_t* SHARED_FOLDER_PREFIXES[] = {
    L"Common",  L"Shared",   L"Runtime",  L"Redist",        L"Framework",     L"Microsoft",
    L"Windows", L"Installer", L"Drivers", L"Google",        L"Mozilla",       L"BraveSoftware",
    L"Vivaldi", L"Opera Software", L"NVIDIA", L"Intel",     L"AMD",           L"Packages",
    L"ZORVEK",
};
static_assert(ARRAYSIZE(SHARED_FOLDER_PREFIXES) == 19);

// A name shorter than the prefix meets its terminator against a non-NUL unit and fails.
// The name may go on after the prefix with anything, as in the protected-name table.
int begins_with(const wchar_t* name, const wchar_t* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (fold_ascii(name[i]) != fold_ascii(prefix[i])) return 0;
    return 1;
}

template <size_t N>
static int begins_with_any(const wchar_t* name, const wchar_t* const (&prefixes)[N]) {
    for (const wchar_t* prefix : prefixes)
        if (begins_with(name, prefix)) return 1;
    return 0;
}

int is_protected_name(const wchar_t* name) {
    return begins_with_any(name, PROTECTED_NAME_PREFIXES);
}

int is_shared_folder_name(const wchar_t* name) {
    return begins_with_any(name, SHARED_FOLDER_PREFIXES) || is_protected_name(name);
}

int prefixed_path(wchar_t* destination, const wchar_t* path) {
    const size_t length = wcsnlen(path, MAX_PATH_CHARS + 1);
    if (length > MAX_PATH_CHARS) return 0;
    wmemcpy(destination, L"\\\\?\\", LONG_PREFIX_CHARS);
    wmemcpy(destination + LONG_PREFIX_CHARS, path, length + 1);
    return 1;
}

int join_path(wchar_t* destination, const wchar_t* directory, const wchar_t* name) {
    const size_t d = wcslen(directory);
    const size_t n = wcslen(name);
    if (d < 3 || n == 0 || d + n > MAX_PATH_CHARS - 1) return 0;
    size_t at = 0;
    for (size_t i = 0; i < d; ++i) destination[at++] = directory[i];
    if (directory[d - 1] != L'\\') destination[at++] = L'\\';
    for (size_t i = 0; i < n; ++i) destination[at++] = name[i];
    destination[at] = 0;
    return 1;
}

int is_on_scan_drive(wchar_t drive_letter, const wchar_t* path) {
    return path[0] && path[1] == L':' && path[2] == L'\\' && fold_ascii(path[0]) == fold_ascii(drive_letter);
}

// Windows hands out 8.3 aliases (C:\Users\ADMINI~1\...) from the environment and the
// registry, and the handle chain refuses every alias. The part of the path that exists is
// spelled out; a missing tail holds no alias and stays as it is.
int use_long_form(wchar_t* path) {
    const size_t length = wcsnlen(path, PATH_BUFFER_CHARS);
    if (length < 3 || length > MAX_PATH_CHARS || path[1] != L':' || path[2] != L'\\') return 0;
    wchar_t long_form[PATH_BUFFER_CHARS];
    for (size_t cut = length; cut > 3;) {
        const wchar_t kept = path[cut];
        path[cut] = 0;
        const DWORD n = GetLongPathNameW(path, long_form, ARRAYSIZE(long_form));
        path[cut] = kept;
        if (n > 0 && n < ARRAYSIZE(long_form)) {
            const size_t tail = length - cut;
            if (n + tail > MAX_PATH_CHARS) return 0;
            wmemmove(path + n, path + cut, tail + 1);
            wmemcpy(path, long_form, n);
            return 1;
        }
        do --cut; while (cut > 3 && path[cut] != L'\\');
    }
    return 0;
}

// An unresolvable or overlong folder leaves the caller's zero-filled buffer empty, so every
// later join with it fails instead of reaching some other place.
int get_known_folder_path(const GUID& folder_id, wchar_t* destination) {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(folder_id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    int copied = 0;
    if (SUCCEEDED(result) && path) {
        const size_t length = wcslen(path);
        if (length <= MAX_PATH_CHARS) {
            wmemcpy(destination, path, length + 1);
            (void)use_long_form(destination);
            copied = 1;
        }
    }
    if (path) CoTaskMemFree(path);
    return copied;
}
