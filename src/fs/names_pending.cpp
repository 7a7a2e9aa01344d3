/*
 * ASCII-only case folding underlies every comparison here. names_equal folds both strings unit by
 * unit, ends_with applies it to the tail of a name, and is_protected_name tests each table entry
 * as a prefix. A null argument yields 0 rather than a match.
 */
#include <windows.h>

#include "fs/names_pending.h"

// Only 'A' to 'Z' fold: a locale's case table would let two different names on disk compare equal.
wchar_t fold_ascii(wchar_t unit) {
    return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit + 0x20) : unit;
}

int names_equal(const wchar_t* a, const wchar_t* b) {
    if (!a || !b) return 0;
    size_t i = 0;
    // Walks b to its terminator: "ab" against "AB" gives 1, "abc" against "ab" fails the final
    // check, and "a" against "ab" fails at its NUL.
    for (; b[i]; ++i) {
        if (fold_ascii(a[i]) != fold_ascii(b[i])) return 0;
    }
    return a[i] == 0;
}

int ends_with(const wchar_t* name, const wchar_t* suffix) {
    if (!name || !suffix) return 0;
    const size_t n = wcslen(name);
    const size_t s = wcslen(suffix);
    if (n < s) return 0;
    // "Log.TXT" with ".txt": n is 7 and s is 4, so the compare starts at index 3 and returns 1.
    return names_equal(name + (n - s), suffix);
}

// Browser-profile and credential stores: a name that merely begins with one of these is kept.
static constexpr const wchar_t* PROTECTED_NAME_PREFIXES[] = {
    L"Cookies",         L"Login Data",     L"Local State",    L"Preferences",  L"Secure Preferences",
    L"Session",         L"Password",       L"Session Storage", L"Local Storage", L"IndexedDB",
    L"Service Worker",  L"WebStorage",     L"Web Data",       L"History",      L"Bookmarks",
    L"logins.json",     L"key4.db",        L"key3.db",        L"cert9.db",     L"cookies.sqlite",
    L"sessionstore",    L"Token",          L"Credentials",    L"Vault",        L"Protect",
    L"tdata",           L"Wallet",         L"Recovery",       L"Backups",
};
static_assert(ARRAYSIZE(PROTECTED_NAME_PREFIXES) == 29);

static int begins_with_entry(const wchar_t* name, const wchar_t* entry) {
    // The name may continue past the entry, so "Cookies-journal" matches "Cookies"; a shorter name
    // fails at its terminator and is never read beyond it.
    for (size_t i = 0; entry[i]; ++i) {
        if (fold_ascii(name[i]) != fold_ascii(entry[i])) return 0;
    }
    return 1;
}

int is_protected_name(const wchar_t* name) {
    if (!name) return 0;
    for (const wchar_t* entry : PROTECTED_NAME_PREFIXES) {
        if (begins_with_entry(name, entry)) return 1;
    }
    return 0;
}
