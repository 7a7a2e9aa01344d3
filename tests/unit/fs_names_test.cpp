// Text rules for names and paths: ASCII-only folding, component validity, the protected and
// shared name tables, path joining, the drive test and known folders.
#include "zt.h"
#include "fixture.h"

#include "fs/fs.h"

#include <cwchar>
#include <initializer_list>
#include <shlobj.h>

namespace {

// A run of `count` copies of `unit`, terminated, in `out`.
wchar_t* repeat(wchar_t* out, wchar_t unit, size_t count) {
    // The caller's buffer must hold count + 1 units, the terminator included; returning out lets a
    // call use the run in place, as in is_valid_component(repeat(long_name, L'n', 255), 255).
    wmemset(out, unit, count);
    out[count] = 0;
    return out;
}

}  // namespace

// Only 'A' to 'Z' move down by 0x20. '@' and '[' sit just below and above that range and must
// stay, as must digits, capitals above 0x7F and the zero terminator, so a folded name keeps its
// length and its end.
ZT_TEST(fold_ascii_folds_only_ascii_capitals) {
    struct Case { wchar_t unit, want; };
    static constexpr Case cases[] = {
        {L'A', L'a'}, {L'Z', L'z'}, {L'a', L'a'}, {L'@', L'@'}, {L'[', L'['},
        {L'0', L'0'}, {0x00C4, 0x00C4}, {0x0130, 0x0130}, {0x0410, 0x0410}, {0, 0},
    };
    // Both sides are cast to int so the check compares and reports numbers of one type rather than
    // wide characters.
    for (const Case& c : cases) ZT_CHECK_EQ(static_cast<int>(fold_ascii(c.unit)), static_cast<int>(c.want));
}

// A longer name never equals its own prefix, whichever side it is on, so the comparison has to run
// to both terminators; two empty names are equal, and only ASCII letters are folded, so capitals
// above 0x7F must match exactly.
ZT_TEST(names_equal_ignores_ascii_case_only) {
    struct Case { const wchar_t* a; const wchar_t* b; int want; };
    static const Case cases[] = {
        {L"INDEX", L"index", 1},
        {L"Index2", L"index", 0},
        {L"index", L"Index2", 0},
        {L"", L"", 1},
        {L"a", L"", 0},
        {L"", L"a", 0},
        {L"\u00C4rger", L"\u00E4rger", 0},   // Ä and ä: not ASCII, so different names
        {L"\u00C4rger", L"\u00C4RGER", 1},
        {L"[x]", L"{x}", 0},                 // '[' + 0x20 is '{', but '[' is no letter
        {L"C:\\Temp", L"c:\\TEMP", 1},
    };
    for (const Case& c : cases) {
        // The check's result is used so the pair is printed only when it fails.
        if (!ZT_CHECK_EQ(names_equal(c.a, c.b), c.want)) zt::print(L"    a=%ls b=%ls\n", c.a, c.b);
    }
}

// The suffix is compared with the last units of the name: a suffix longer than the name fails, the
// whole name may be the suffix, an earlier occurrence does not count, and an empty suffix matches
// any name.
ZT_TEST(ends_with_compares_the_tail_ignoring_ascii_case) {
    struct Case { const wchar_t* name; const wchar_t* suffix; int want; };
    static const Case cases[] = {
        {L"a.TMP", L".tmp", 1},
        {L"tmp", L".tmp", 0},
        {L".tmp", L".tmp", 1},
        {L"a.tmp.bak", L".tmp", 0},
        {L"x", L"", 1},
        {L"log.\u00C4", L".\u00E4", 0},
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(ends_with(c.name, c.suffix), c.want)) zt::print(L"    %ls / %ls\n", c.name, c.suffix);
    }
}

// Validity rests on characters and length alone: device names such as con pass, a trailing dot or
// space fails, '.' and '..' fail, control units such as tab and 0x1f fail, each listed reserved
// mark fails, and a name made of non-ASCII letters passes.
ZT_TEST(valid_components_are_short_plain_names) {
    struct Case { const wchar_t* text; int want; };
    static const Case cases[] = {
        {L"a", 1}, {L"con", 1}, {L"aux.txt", 1}, {L".hidden", 1}, {L"name with spaces", 1},
        {L"\u0645\u0644\u0641", 1},
        {L"", 0}, {L".", 0}, {L"..", 0}, {L"name.", 0}, {L"name ", 0},
        {L"a:b", 0}, {L"a?b", 0}, {L"a|b", 0}, {L"a\tb", 0}, {L"a\x1f", 0}, {L"a\"b", 0}, {L"a*b", 0},
        {L"a/b", 0}, {L"a\\b", 0}, {L"a<b", 0}, {L"a>b", 0},
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(is_valid_component(c.text, wcslen(c.text)), c.want)) zt::print(L"    [%ls]\n", c.text);
    }
    // 300 units leave room for both runs and their terminators; 255 units is the longest name
    // accepted and 256 is refused.
    wchar_t long_name[300];
    ZT_CHECK_EQ(is_valid_component(repeat(long_name, L'n', 255), 255), 1);
    ZT_CHECK_EQ(is_valid_component(repeat(long_name, L'n', 256), 256), 0);
    // Only `length` units count: a reserved unit or a final dot past them changes nothing.
    ZT_CHECK_EQ(is_valid_component(L"abc.", 3), 1);
    ZT_CHECK_EQ(is_valid_component(L"ab\\c", 2), 1);
    // A length of zero is refused even when the text behind it is not empty.
    ZT_CHECK_EQ(is_valid_component(L"ab", 0), 0);
}

// Names match when they begin with a whole entry, ignoring ASCII case: 'cookies-journal' and
// 'COOKIES.bak' pass, 'Cookie', 'Login', 'key4' and 'Tok' fail because they stop short of the
// entry they resemble, and 'MyCookies' and 'Cache' fail because the entry must stand at the start.
ZT_TEST(protected_names_begin_with_a_table_entry) {
    struct Case { const wchar_t* name; int want; };
    static const Case cases[] = {
        {L"Cookies", 1}, {L"cookies-journal", 1}, {L"COOKIES.bak", 1}, {L"Login Data For Account", 1},
        {L"Session Storage", 1}, {L"key4.db", 1}, {L"Sessions", 1}, {L"Tokens.dat", 1}, {L"History Provider Cache", 1},
        {L"Backups", 1}, {L"tdata", 1}, {L"Secure Preferences", 1}, {L"sessionstore-backups", 1},
        {L"MyCookies", 0}, {L"Cache", 0}, {L"Cookie", 0}, {L"Login", 0}, {L"Backup", 0}, {L"", 0},
        {L"key4", 0}, {L"Tok", 0},
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(is_protected_name(c.name), c.want)) zt::print(L"    [%ls]\n", c.name);
    }
}

// Matching is by beginning, as for protected names: 'packages' passes in another case, 'Micro' and
// 'AM' stop short of an entry, a name holding an entry only in its middle fails, and 'Cookies'
// passes, so the protected entries count here too.
ZT_TEST(shared_folder_names_include_the_protected_ones) {
    struct Case { const wchar_t* name; int want; };
    static const Case cases[] = {
        {L"Microsoft", 1}, {L"MicrosoftEdge", 1}, {L"Microsoft.Windows.Search", 1}, {L"Intel", 1},
        {L"IntelGraphics", 1}, {L"AMD64", 1}, {L"Cookies", 1}, {L"zorvek", 1}, {L"Opera Software", 1},
        {L"packages", 1}, {L"Vault", 1},
        {L"Zoom", 0}, {L"Opera", 0}, {L"Micro", 0}, {L"AM", 0}, {L"MyMicrosoft", 0}, {L"", 0},
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(is_shared_folder_name(c.name), c.want)) zt::print(L"    [%ls]\n", c.name);
    }
}

// Every entry of the table, each by a folder name found on real machines, and the entry cut
// short by one unit, which must not match: a misspelt entry would let the owned-tree removal
// into a folder other programs share.
ZT_TEST(every_shared_folder_entry_matches_the_real_folders_it_stands_for) {
    struct Case { const wchar_t* entry; const wchar_t* real_name; };
    static constexpr Case cases[] = {
        {L"Common",         L"Common Files"},
        {L"Shared",         L"SharedDependencies"},
        {L"Runtime",        L"RuntimeBroker"},
        {L"Redist",         L"Redistributables"},
        {L"Framework",      L"Framework64"},
        {L"Microsoft",      L"Microsoft.NET"},
        {L"Windows",        L"WindowsApps"},
        {L"Installer",      L"Installer"},
        {L"Drivers",        L"Drivers"},
        {L"Google",         L"GoogleUpdater"},
        {L"Mozilla",        L"Mozilla Firefox"},
        {L"BraveSoftware",  L"BraveSoftware"},
        {L"Vivaldi",        L"Vivaldi"},
        {L"Opera Software", L"Opera Software"},
        {L"NVIDIA",         L"NVIDIA Corporation"},
        {L"Intel",          L"IntelGraphicsProfiles"},
        {L"AMD",            L"AMD"},
        {L"Packages",       L"Packages"},
        {L"ZORVEK",         L"ZORVEK"},
    };
    // The case count is fixed here, so a case cannot be dropped or added without this line
    // changing with it.
    static_assert(ARRAYSIZE(cases) == 19);
    for (const Case& c : cases) {
        wchar_t folded[64];
        const size_t length = wcslen(c.real_name);
        // The loop runs to i == length so the terminator is copied too; each real name is also
        // tried fully lowercased, which must still match.
        for (size_t i = 0; i <= length; ++i) folded[i] = fold_ascii(c.real_name[i]);
        wchar_t cut[64];
        const size_t entry_length = wcslen(c.entry);
        // The entry less its last unit, e.g. 'Common' becomes 'Commo'; every entry here has at
        // least three units, so entry_length - 1 stays positive.
        wmemcpy(cut, c.entry, entry_length - 1);
        cut[entry_length - 1] = 0;
        // The entry itself, the real folder name, its folded form and the cut entry are checked in
        // turn, and any failure prints the pair.
        bool ok = ZT_CHECK_EQ(is_shared_folder_name(c.entry), 1);
        ok &= ZT_CHECK_EQ(is_shared_folder_name(c.real_name), 1);
        ok &= ZT_CHECK_EQ(is_shared_folder_name(folded), 1);
        ok &= ZT_CHECK_EQ(is_shared_folder_name(cut), 0);
        if (!ok) zt::print(L"    entry [%ls], folder [%ls]\n", c.entry, c.real_name);
    }
}

// A root that already ends in a separator gets none added, and the same holds for any directory
// ending in one.
ZT_TEST(join_path_adds_one_separator_and_keeps_within_1023_units) {
    wchar_t out[PATH_BUFFER_CHARS];
    ZT_CHECK_EQ(join_path(out, L"C:\\", L"x"), 1);
    ZT_CHECK_EQ(out, L"C:\\x");
    ZT_CHECK_EQ(join_path(out, L"C:\\dir", L"x"), 1);
    ZT_CHECK_EQ(out, L"C:\\dir\\x");
    ZT_CHECK_EQ(join_path(out, L"C:\\dir\\", L"x"), 1);
    ZT_CHECK_EQ(out, L"C:\\dir\\x");

    // Ten units copy the word and its terminator, so the check below shows that none of the three
    // refused joins wrote into out.
    wmemcpy(out, L"untouched", 10);
    // A bare 'C:', an empty directory and an empty name are all refused.
    ZT_CHECK_EQ(join_path(out, L"C:", L"x"), 0);
    ZT_CHECK_EQ(join_path(out, L"", L"x"), 0);
    ZT_CHECK_EQ(join_path(out, L"C:\\dir", L""), 0);
    ZT_CHECK_EQ(out, L"untouched");

    // directory + name of 1022 units still fits with its separator; 1023 does not.
    wchar_t directory[PATH_BUFFER_CHARS] = L"C:\\";
    // The directory becomes 'C:\' plus 997 'd' units, 1000 in all; with its separator at index
    // 1000 a 22-unit name ends at index 1022, 1023 units, and a 23-unit name would need 1024,
    // which is refused.
    repeat(directory + 3, L'd', 1000 - 3);
    wchar_t name[64];
    ZT_CHECK_EQ(join_path(out, directory, repeat(name, L'n', 22)), 1);
    ZT_CHECK_EQ(wcslen(out), static_cast<size_t>(1023));
    ZT_CHECK_EQ(static_cast<int>(out[1000]), static_cast<int>(L'\\'));
    ZT_CHECK_EQ(static_cast<int>(out[1022]), static_cast<int>(L'n'));
    ZT_CHECK_EQ(join_path(out, directory, repeat(name, L'n', 23)), 0);

    // A directory that brings its own separator writes no second one: 1022 units in all.
    directory[999] = L'\\';
    ZT_CHECK_EQ(join_path(out, directory, repeat(name, L'n', 22)), 1);
    ZT_CHECK_EQ(wcslen(out), static_cast<size_t>(1022));
}

// The letter is compared ignoring ASCII case and must be followed by ':' and '\'; a bare 'C:', a
// forward slash, the '\\?\' form and a doubled letter all fail.
ZT_TEST(scan_drive_test_needs_letter_colon_and_backslash) {
    struct Case { wchar_t letter; const wchar_t* path; int want; };
    static const Case cases[] = {
        {L'c', L"C:\\Temp", 1}, {L'C', L"c:\\", 1}, {L'c', L"C:", 0}, {L'c', L"", 0}, {L'c', L"C", 0},
        {L'c', L"D:\\x", 0}, {L'c', L"C:/x", 0}, {L'c', L"\\\\?\\C:\\x", 0}, {L'c', L"CC:\\x", 0},
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(is_on_scan_drive(c.letter, c.path), c.want)) zt::print(L"    %lc [%ls]\n", c.letter, c.path);
    }
}

ZT_TEST(known_folders_resolve_and_unknown_ones_leave_the_buffer_empty) {
    wchar_t path[PATH_BUFFER_CHARS] = {};
    ZT_CHECK_EQ(get_known_folder_path(FOLDERID_LocalAppData, path), 1);
    // The local app data folder of the test machine is expected on drive C and to end in the usual
    // AppData\Local tail.
    ZT_CHECK(is_on_scan_drive(L'c', path));
    ZT_CHECK(ends_with(path, L"\\AppData\\Local"));

    // A GUID for which no known folder is expected; the buffer starts zeroed, so a zero first unit
    // afterwards shows the failed lookup wrote nothing into it.
    static constexpr GUID NO_SUCH_FOLDER = {0x2ad0cd5e, 0x1b1f, 0x4b36, {0x9e, 0x13, 0x5a, 0x6c, 0x11, 0x7a, 0x0f, 0x42}};
    wchar_t empty[PATH_BUFFER_CHARS] = {};
    ZT_CHECK_EQ(get_known_folder_path(NO_SUCH_FOLDER, empty), 0);
    ZT_CHECK_EQ(static_cast<int>(empty[0]), 0);
    wchar_t joined[PATH_BUFFER_CHARS];
    // An empty directory cannot be joined, so a caller that builds on a failed lookup gets a
    // refusal instead of a bare 'Temp'.
    ZT_CHECK_EQ(join_path(joined, empty, L"Temp"), 0);
}

// The 8.3 aliases Wine makes in the test prefix, as a real machine hands them out for a user
// folder longer than eight characters (C:\Users\ADMINI~1\AppData\Local\Temp).
ZT_TEST(long_form_spells_out_aliases_and_keeps_a_missing_tail) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"long-form"));
    // The levels are made from the top down, each after its parent, and the last one, the Temp
    // folder, is left in temp.
    for (const wchar_t* level : {L"Administrator", L"Administrator\\AppData", L"Administrator\\AppData\\Local",
                                 L"Administrator\\AppData\\Local\\Temp"})
        ZT_REQUIRE(zt::join(temp, dir, level) && zt::make_dir(temp));
    wchar_t alias[zt::FIXTURE_PATH_CHARS];
    // GetShortPathNameW returns the length without the terminator when the alias fits and the
    // needed size when it does not, so 0 < n < size means a whole alias was written.
    const DWORD n = GetShortPathNameW(temp, alias, ARRAYSIZE(alias));
    ZT_REQUIRE(n > 0 && n < ARRAYSIZE(alias));
    zt::print(L"  %ls\n", alias);
    // The test needs an alias that differs from the long path; where the file system made no short
    // names it stops here.
    ZT_REQUIRE(!names_equal(alias, temp));

    wchar_t with_slash[zt::FIXTURE_PATH_CHARS];
    wchar_t alias_with_slash[zt::FIXTURE_PATH_CHARS];
    wchar_t missing[zt::FIXTURE_PATH_CHARS];
    wchar_t alias_missing[zt::FIXTURE_PATH_CHARS];
    _snwprintf(with_slash, ARRAYSIZE(with_slash), L"%ls\\", temp);
    _snwprintf(alias_with_slash, ARRAYSIZE(alias_with_slash), L"%ls\\", alias);
    // A tail that does not exist is appended to both spellings, to show that the existing part is
    // expanded and the rest kept as written.
    ZT_REQUIRE(zt::join(missing, temp, L"not here\\deeper") && zt::join(alias_missing, alias, L"not here\\deeper"));
    struct Case { const wchar_t* path; int want; const wchar_t* result; };
    // Paths that are already long come back unchanged with 1, and a bare root or a relative path
    // comes back unchanged with 0; results are compared with names_equal, so ASCII case
    // differences in the system's spelling are accepted.
    const Case cases[] = {
        {alias,            1, temp},
        {alias_with_slash, 1, with_slash},      // GetTempPathW's form, separator kept
        {alias_missing,    1, missing},         // the part that exists is spelled out
        {temp,             1, temp},
        {L"C:\\",          0, L"C:\\"},
        {L"relative\\x",   0, L"relative\\x"},
    };
    for (const Case& c : cases) {
        // A full-size zeroed buffer for each case, since the long form grows beyond the alias it
        // replaces.
        wchar_t path[PATH_BUFFER_CHARS] = {};
        wcscpy(path, c.path);
        bool ok = ZT_CHECK_EQ(use_long_form(path), c.want);
        ok &= ZT_CHECK(names_equal(path, c.result));
        if (!ok) zt::print(L"    [%ls] gave [%ls]\n", c.path, path);
    }
}
