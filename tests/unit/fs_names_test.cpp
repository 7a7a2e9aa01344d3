// Text rules for names and paths: ASCII-only folding, component validity, the protected and
// shared name tables, path joining, the drive test and known folders.
#include "zt.h"

#include "fs/fs.h"

#include <cwchar>
#include <shlobj.h>

namespace {

// A run of `count` copies of `unit`, terminated, in `out`.
wchar_t* repeat(wchar_t* out, wchar_t unit, size_t count) {
    wmemset(out, unit, count);
    out[count] = 0;
    return out;
}

}  // namespace

ZT_TEST(fold_ascii_folds_only_ascii_capitals) {
    struct Case { wchar_t unit, want; };
    static constexpr Case cases[] = {
        {L'A', L'a'}, {L'Z', L'z'}, {L'a', L'a'}, {L'@', L'@'}, {L'[', L'['},
        {L'0', L'0'}, {0x00C4, 0x00C4}, {0x0130, 0x0130}, {0x0410, 0x0410}, {0, 0},
    };
    for (const Case& c : cases) ZT_CHECK_EQ(static_cast<int>(fold_ascii(c.unit)), static_cast<int>(c.want));
}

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
        if (!ZT_CHECK_EQ(names_equal(c.a, c.b), c.want)) zt::print(L"    a=%ls b=%ls\n", c.a, c.b);
    }
}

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
    wchar_t long_name[300];
    ZT_CHECK_EQ(is_valid_component(repeat(long_name, L'n', 255), 255), 1);
    ZT_CHECK_EQ(is_valid_component(repeat(long_name, L'n', 256), 256), 0);
    // Only `length` units count: a reserved unit or a final dot past them changes nothing.
    ZT_CHECK_EQ(is_valid_component(L"abc.", 3), 1);
    ZT_CHECK_EQ(is_valid_component(L"ab\\c", 2), 1);
    ZT_CHECK_EQ(is_valid_component(L"ab", 0), 0);
}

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

ZT_TEST(join_path_adds_one_separator_and_keeps_within_1023_units) {
    wchar_t out[PATH_BUFFER_CHARS];
    ZT_CHECK_EQ(join_path(out, L"C:\\", L"x"), 1);
    ZT_CHECK_EQ(out, L"C:\\x");
    ZT_CHECK_EQ(join_path(out, L"C:\\dir", L"x"), 1);
    ZT_CHECK_EQ(out, L"C:\\dir\\x");
    ZT_CHECK_EQ(join_path(out, L"C:\\dir\\", L"x"), 1);
    ZT_CHECK_EQ(out, L"C:\\dir\\x");

    wmemcpy(out, L"untouched", 10);
    ZT_CHECK_EQ(join_path(out, L"C:", L"x"), 0);
    ZT_CHECK_EQ(join_path(out, L"", L"x"), 0);
    ZT_CHECK_EQ(join_path(out, L"C:\\dir", L""), 0);
    ZT_CHECK_EQ(out, L"untouched");

    // directory + name of 1022 units still fits with its separator; 1023 does not.
    wchar_t directory[PATH_BUFFER_CHARS] = L"C:\\";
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
    ZT_CHECK(is_on_scan_drive(L'c', path));
    ZT_CHECK(ends_with(path, L"\\AppData\\Local"));

    static constexpr GUID NO_SUCH_FOLDER = {0x2ad0cd5e, 0x1b1f, 0x4b36, {0x9e, 0x13, 0x5a, 0x6c, 0x11, 0x7a, 0x0f, 0x42}};
    wchar_t empty[PATH_BUFFER_CHARS] = {};
    ZT_CHECK_EQ(get_known_folder_path(NO_SUCH_FOLDER, empty), 0);
    ZT_CHECK_EQ(static_cast<int>(empty[0]), 0);
    wchar_t joined[PATH_BUFFER_CHARS];
    ZT_CHECK_EQ(join_path(joined, empty, L"Temp"), 0);
}
