// The uninstaller's text rules as tables, and the executable checks on real files of the test
// prefix: what a registered command line may run, and what never runs whatever it says.
#include "zt.h"
#include "fixture.h"

#include <cwchar>

#include "fs/fs.h"
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_internal.h"

namespace {

struct Parsed {
    wchar_t executable[UNINSTALL_COMMAND_CHARS];
    wchar_t parameters[UNINSTALL_COMMAND_CHARS];
};

Parsed g_parsed;

// A copy of the stand-in uninstaller under `name` in `directory`.
bool place_standin(const wchar_t* directory, const wchar_t* name, wchar_t* out) {
    wchar_t standin[zt::FIXTURE_PATH_CHARS];
    return zt::beside_test(standin, L"uninstaller_standin.exe") && zt::join(out, directory, name) &&
           CopyFileW(standin, out, FALSE);
}

// The checked path for `executable`, or an empty text when it is refused.
struct Checked {
    wchar_t path[LEFTOVER_PATH_CHARS];
};

Checked check(const wchar_t* executable) {
    Checked c{};
    if (!checked_uninstaller_path(executable, c.path)) c.path[0] = 0;
    return c;
}

}  // namespace

ZT_TEST(uninstall_commands_split_into_executable_and_parameters) {
    struct Case { const wchar_t* command; int ok; const wchar_t* executable; const wchar_t* parameters; };
    static const Case cases[] = {
        {L"\"C:\\Program Files\\Contoso Editor\\uninst.exe\" /S",  1, L"C:\\Program Files\\Contoso Editor\\uninst.exe", L" /S"},
        {L" \t\"C:\\a b\\u.exe\"",                                  1, L"C:\\a b\\u.exe",                                L""},
        {L"\"C:\\a b\\u.exe\"/S \"x\"",                             1, L"C:\\a b\\u.exe",                                L"/S \"x\""},
        {L"\"C:\\a b\\u.exe",                                       0, L"",                                              L""},
        {L"\"\" /S",                                                0, L"",                                              L""},
        {L"C:\\Program Files\\Contoso\\uninst.exe /S /x",           1, L"C:\\Program Files\\Contoso\\uninst.exe",        L" /S /x"},
        {L"C:\\Program Files\\Tool.exe Kit\\uninst.exe /S",         1, L"C:\\Program Files\\Tool.exe",                   L" Kit\\uninst.exe /S"},
        {L"C:\\Tools\\UNINST.EXE",                                  1, L"C:\\Tools\\UNINST.EXE",                         L""},
        {L"C:\\Tools\\u.exe\t/quiet",                               1, L"C:\\Tools\\u.exe",                              L"\t/quiet"},
        {L"C:\\Tools\\u.exe.bak /S",                                0, L"",                                              L""},
        {L"C:\\Tools\\u.exes /S",                                   0, L"",                                              L""},
        {L"C:\\Tools\\u.exe.bak\\real.exe /S",                      1, L"C:\\Tools\\u.exe.bak\\real.exe",                L" /S"},
        {L"MsiExec.exe /X{12345678-1234-1234-1234-123456789012}",  1, L"MsiExec.exe",                                   L" /X{12345678-1234-1234-1234-123456789012}"},
        {L"\\\\server\\share\\uninst.exe /S",                       1, L"\\\\server\\share\\uninst.exe",                 L" /S"},
        {L"",                                                       0, L"",                                              L""},
        {L"  \t ",                                                  0, L"",                                              L""},
        {L"uninstall everything",                                   0, L"",                                              L""},
    };
    for (const Case& c : cases) {
        const int ok = parse_uninstall_command(c.command, g_parsed.executable, g_parsed.parameters);
        bool good = ZT_CHECK_EQ(ok, c.ok);
        if (ok) {
            good &= ZT_CHECK_EQ(static_cast<const wchar_t*>(g_parsed.executable), c.executable);
            good &= ZT_CHECK_EQ(static_cast<const wchar_t*>(g_parsed.parameters), c.parameters);
        }
        if (!good) zt::print(L"    command: [%ls]\n", c.command);
    }
}

ZT_TEST(only_a_braced_hexadecimal_key_name_is_a_product_code) {
    struct Case { const wchar_t* name; int want; };
    static const Case cases[] = {
        {L"{12345678-9ABC-DEF0-1234-56789abcdef0}",  1},
        {L"{00000000-0000-0000-0000-000000000000}",  1},
        {L"12345678-9ABC-DEF0-1234-56789abcdef0",    0},   // no braces
        {L"{12345678-9ABC-DEF0-1234-56789abcdef0",   0},
        {L"{12345678-9ABC-DEF0-1234-56789abcdef0}x", 0},
        {L"{1234567-89ABC-DEF0-1234-56789abcdef0}",  0},   // a dash in the wrong place
        {L"{12345678-9ABC-DEF0-1234-56789abcdefg}",  0},   // not hexadecimal
        {L"{12345678 9ABC-DEF0-1234-56789abcdef0}",  0},
        {L"Contoso Editor",                          0},
        {L"",                                        0},
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(is_product_code(c.name), c.want)) zt::print(L"    key: [%ls]\n", c.name);
    }
}

ZT_TEST(identifiers_keep_the_product_name_and_refuse_generic_ones) {
    struct Case { const wchar_t* text; const wchar_t* want; };
    static const Case cases[] = {
        {L"Contoso Editor 2.4 (x64)",   L"Contoso Editor"},
        {L"Tool (Beta)",                L"Tool"},
        {L"Editor 2",                   L"Editor"},
        {L"   Contoso Editor",          L"Contoso Editor"},
        {L"Contoso Editor...  ",        L"Contoso Editor"},
        {L"Contoso, Inc.",              L"Contoso, Inc"},
        {L"7-Zip 19.00 (x64 edition)",  L"7-Zip"},
        {L"Office365",                  L"Office365"},
        {L"Big  Space",                 L"Big  Space"},
        {L"App",                        L""},      // generic
        {L"Setup",                      L""},
        {L"data",                       L""},
        {L"UNINS000",                   L""},
        {L"Client",                     L""},      // folders any program may have
        {L"Player 2",                   L""},
        {L"helper",                     L""},
        {L"Service",                    L""},
        {L"Main",                       L""},
        {L"Updater (x64)",              L""},
        {L"Launcher",                   L""},
        {L"Setup 2.0",                  L""},      // generic once the version is gone
        {L"CE",                         L""},      // two letters
        {L"CE 2",                       L""},
        {L"(x64) Contoso",              L""},
        {L"",                           L""},
        {L"    ",                       L""},
        {L"Contoso/Editor",             L""},
        {L"Contoso:Editor",             L""},
        {L"Contoso\\Editor",            L""},
        {L"Contoso \"Editor\"",         L""},
        {L"Contoso|Editor",             L""},
        {L"Contoso\tEditor",            L""},
        {L"...",                        L""},
        // Other builds and editions of one product give its name.
        {L"Contoso Editor x64 5.1",     L"Contoso Editor"},
        {L"Contoso Editor v6.0",        L"Contoso Editor"},
        {L"Contoso Editor - 6.0",       L"Contoso Editor"},
        {L"Contoso Editor Community Edition 6", L"Contoso Editor"},
        {L"Contoso Editor Professional Edition", L"Contoso Editor"},
        {L"Contoso Editor 64-bit",      L"Contoso Editor"},
        {L"Contoso Editor 6.1.0-beta",  L"Contoso Editor"},
        {L"Contoso Editor (32-bit) 6",  L"Contoso Editor"},
        {L"Contoso Special Edition",    L"Contoso Special Edition"},   // not a kind of edition
        {L"Contoso 3D Print",           L"Contoso 3D Print"},          // a word, not a version
        {L"Contoso 3D Print 2",         L"Contoso 3D Print"},
        {L"Contoso 365",                L"Contoso"},
        {L"x64 Tools Suite",            L"Tools Suite"},
    };
    for (const Case& c : cases) {
        wchar_t identifier[IDENTIFIER_CHARS];
        const int ok = make_identifier(identifier, c.text);
        bool good = ZT_CHECK_EQ(ok, c.want[0] != 0 ? 1 : 0);
        good &= ZT_CHECK_EQ(static_cast<const wchar_t*>(identifier), c.want);
        if (!good) zt::print(L"    text: [%ls]\n", c.text);
    }
}

// A name that loses everything but the publisher's first word names the publisher's folder.
ZT_TEST(a_product_name_cut_to_its_publisher_is_no_identifier) {
    struct Case { const wchar_t* name; const wchar_t* publisher; const wchar_t* want; };
    static const Case cases[] = {
        {L"Contoso 2024",            L"Contoso Ltd",     L""},
        {L"Contoso 5.1 (x64)",       L"Contoso, Inc.",   L""},
        {L"Contoso x64 7",           L"Contoso",         L""},
        {L"Contoso 3D Print 2",      L"Contoso Ltd",     L"Contoso 3D Print"},
        {L"Contoso Editor 2",        L"Contoso Ltd",     L"Contoso Editor"},
        {L"Contoso 2024",            L"Fabrikam",        L"Contoso"},
        {L"Contoso 2024",            L"",                L"Contoso"},
    };
    for (const Case& c : cases) {
        ProgramEntry program{};
        wcsncpy(program.display_name, c.name, ARRAYSIZE(program.display_name) - 1);
        wcsncpy(program.publisher, c.publisher, ARRAYSIZE(program.publisher) - 1);
        wchar_t identifier[IDENTIFIER_CHARS];
        const int ok = product_identifier(identifier, program);
        bool good = ZT_CHECK_EQ(ok, c.want[0] != 0 ? 1 : 0);
        good &= ZT_CHECK_EQ(static_cast<const wchar_t*>(identifier), c.want);
        if (!good) zt::print(L"    name: [%ls] by [%ls]\n", c.name, c.publisher);
    }
}

ZT_TEST(identifier_length_limits) {
    wchar_t text[400];
    wchar_t identifier[IDENTIFIER_CHARS];
    wmemset(text, L'a', 150);
    text[150] = 0;
    ZT_CHECK(make_identifier(identifier, text));
    ZT_CHECK_EQ(wcslen(identifier), static_cast<size_t>(150));
    text[150] = L'a';
    text[151] = 0;
    ZT_CHECK(!make_identifier(identifier, text));
    ZT_CHECK_EQ(identifier[0], L'\0');
    // 199 units that end in a bracket are read in full, then cut to the name before it.
    wmemset(text, L'a', 120);
    wmemset(text + 120, L' ', 79);
    text[199] = L'(';
    text[200] = 0;
    ZT_CHECK(make_identifier(identifier, text));
    ZT_CHECK_EQ(wcslen(identifier), static_cast<size_t>(120));
    // 200 units with nothing to end them on the way are refused.
    wmemset(text, L'a', 120);
    wmemset(text + 120, L' ', 80);
    text[200] = L'b';
    text[201] = 0;
    ZT_CHECK(!make_identifier(identifier, text));
}

ZT_TEST(dos_paths_icon_files_and_containment) {
    struct FullCase { const wchar_t* path; const wchar_t* want; };
    static const FullCase full_cases[] = {
        {L"C:\\Program Files\\Contoso\\",       L"C:\\Program Files\\Contoso"},
        {L"C:\\Program Files\\Contoso\\\\\\",   L"C:\\Program Files\\Contoso"},
        {L"C:\\a\\..\\b\\.\\c",                 L"C:\\b\\c"},
        {L"C:\\Contoso. ",                      L"C:\\Contoso"},
        {L"C:\\",                               L""},
        {L"C:\\.",                              L""},   // only the drive root is left
        {L"C:Contoso",                          L""},
        {L"\\\\server\\share\\Contoso",         L""},
        {L"Contoso",                            L""},
        {L"",                                   L""},
        {L"\"C:\\Program Files\\Contoso\"",     L""},
    };
    for (const FullCase& c : full_cases) {
        wchar_t out[LEFTOVER_PATH_CHARS];
        const int ok = full_dos_path(c.path, out);
        bool good = ZT_CHECK_EQ(ok, c.want[0] != 0 ? 1 : 0);
        if (ok) good &= ZT_CHECK_EQ(static_cast<const wchar_t*>(out), c.want);
        if (!good) zt::print(L"    path: [%ls]\n", c.path);
    }
    // Installers often register the 8.3 form; the folder comes back by its long name, and a
    // program folder that is gone stays spelled as registered below it.
    wchar_t alias[LEFTOVER_PATH_CHARS];
    const DWORD n = GetShortPathNameW(L"C:\\Program Files", alias, ARRAYSIZE(alias));
    ZT_REQUIRE(n > 0 && n < ARRAYSIZE(alias));
    zt::print(L"  %ls\n", alias);
    ZT_CHECK(!names_equal(alias, L"C:\\Program Files"));
    wcscat(alias, L"\\Contoso\\");
    wchar_t out[LEFTOVER_PATH_CHARS];
    ZT_CHECK_EQ(full_dos_path(alias, out), 1);
    ZT_CHECK(names_equal(out, L"C:\\Program Files\\Contoso"));

    struct IconCase { const wchar_t* value; const wchar_t* want; };
    static const IconCase icon_cases[] = {
        {L"C:\\Program Files\\Contoso\\editor.exe,0",          L"C:\\Program Files\\Contoso\\editor.exe"},
        {L"C:\\Program Files\\Contoso\\editor.exe,-101",       L"C:\\Program Files\\Contoso\\editor.exe"},
        {L"C:\\Program Files\\Contoso\\editor.exe",            L"C:\\Program Files\\Contoso\\editor.exe"},
        {L"\"C:\\Program Files\\Contoso\\editor.exe\",0",      L"C:\\Program Files\\Contoso\\editor.exe"},
        {L"\"C:\\Program Files\\Contoso, Inc\\editor.exe\"",   L"C:\\Program Files\\Contoso, Inc\\editor.exe"},
        {L"C:\\Program Files\\Contoso, Inc\\editor.exe",       L"C:\\Program Files\\Contoso, Inc\\editor.exe"},
        {L"C:\\Program Files\\Contoso\\editor.exe,",           L"C:\\Program Files\\Contoso\\editor.exe,"},
        {L"C:\\Program Files\\Contoso\\editor.exe,1a",         L"C:\\Program Files\\Contoso\\editor.exe,1a"},
        {L"\"C:\\Program Files\\Contoso\\editor.exe",          L""},
        {L"%ProgramFiles%\\Contoso\\editor.exe,0",              L""},
        {L"",                                                   L""},
    };
    for (const IconCase& c : icon_cases) {
        wchar_t out[LEFTOVER_PATH_CHARS];
        const int ok = icon_file_path(c.value, out);
        bool good = ZT_CHECK_EQ(ok, c.want[0] != 0 ? 1 : 0);
        if (ok) good &= ZT_CHECK_EQ(static_cast<const wchar_t*>(out), c.want);
        if (!good) zt::print(L"    icon: [%ls]\n", c.value);
    }

    struct WithinCase { const wchar_t* path; const wchar_t* root; int want; };
    static const WithinCase within_cases[] = {
        {L"C:\\Program Files\\Contoso",           L"C:\\Program Files\\Contoso", 1},
        {L"c:\\PROGRAM FILES\\contoso\\Bin",      L"C:\\Program Files\\Contoso", 1},
        {L"C:\\Program Files\\Contoso Editor",    L"C:\\Program Files\\Contoso", 0},
        {L"C:\\Program Files",                    L"C:\\Program Files\\Contoso", 0},
        {L"C:\\Program Files\\Contoso",           L"",                           0},
    };
    for (const WithinCase& c : within_cases) {
        if (!ZT_CHECK_EQ(path_within(c.path, c.root), c.want)) zt::print(L"    [%ls] in [%ls]\n", c.path, c.root);
    }
}

ZT_TEST(refused_launchers_are_refused_by_name_in_any_case) {
    static const wchar_t* const refused[] = {
        L"cmd.exe", L"CMD.EXE", L"powershell.exe", L"PowerShell.exe", L"pwsh.exe", L"rundll32.exe",
        L"regsvr32.exe", L"wscript.exe", L"cscript.exe", L"mshta.exe", L"msiexec.exe", L"MsiExec.exe",
    };
    for (const wchar_t* name : refused) {
        if (!ZT_CHECK(is_refused_launcher(name))) zt::print(L"    %ls\n", name);
    }
    static const wchar_t* const allowed[] = {L"uninst.exe", L"unins000.exe", L"cmd.exe.exe", L"xcmd.exe"};
    for (const wchar_t* name : allowed) {
        if (!ZT_CHECK(!is_refused_launcher(name))) zt::print(L"    %ls\n", name);
    }
}

// Real files: an uninstaller beside copies of the refused programs under their names, and
// the ways a command line could try to reach a program other than the one it names.
ZT_TEST(only_an_existing_plain_exe_outside_windows_runs) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"uninstall exe"));
    wchar_t uninstaller[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(place_standin(dir, L"uninst.exe", uninstaller));
    wchar_t copy[zt::FIXTURE_PATH_CHARS];
    static const wchar_t* const copies[] = {L"wscript.exe", L"cmd.exe", L"powershell.exe", L"mshta.exe"};
    for (const wchar_t* name : copies) ZT_REQUIRE(place_standin(dir, name, copy));
    wchar_t folder_exe[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(folder_exe, dir, L"folder.exe") && zt::make_dir(folder_exe));
    wchar_t text_file[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(text_file, dir, L"notes.txt") && zt::make_file(text_file, 10));

    ZT_CHECK_EQ(static_cast<const wchar_t*>(check(uninstaller).path), static_cast<const wchar_t*>(uninstaller));

    wchar_t path[2048];
    struct Case { const wchar_t* format; const wchar_t* why; };
    static const Case refused[] = {
        {L"%ls\\wscript.exe",           L"a script host"},
        {L"%ls\\WScript.EXE",           L"a script host in other letters"},
        {L"%ls\\cmd.exe",               L"a shell"},
        {L"%ls\\powershell.exe",        L"a shell"},
        {L"%ls\\mshta.exe",             L"a script host"},
        {L"%ls\\missing.exe",           L"a missing file"},
        {L"%ls\\folder.exe",            L"a directory"},
        {L"%ls\\notes.txt",             L"not an .exe"},
        {L"%ls\\uninst.exe:evil.exe",   L"a stream of a file"},
        {L"%ls\\..\\ztest-missing\\uninst.exe", L"a missing file reached through .."},
    };
    for (const Case& c : refused) {
        swprintf(path, ARRAYSIZE(path), c.format, dir);
        if (!ZT_CHECK_EQ(static_cast<const wchar_t*>(check(path).path), L"")) zt::print(L"    %ls: %ls\n", c.why, path);
    }

    // A path that reaches a refused program by another spelling is judged by what it reaches.
    swprintf(path, ARRAYSIZE(path), L"%ls/cmd.exe", dir);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(check(path).path), L"");
    swprintf(path, ARRAYSIZE(path), L"%ls/uninst.exe", dir);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(check(path).path), static_cast<const wchar_t*>(uninstaller));
    const wchar_t* last = wcsrchr(dir, L'\\');
    swprintf(path, ARRAYSIZE(path), L"%ls\\..\\%ls\\uninst.exe", dir, last + 1);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(check(path).path), static_cast<const wchar_t*>(uninstaller));
    wchar_t powershell[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(powershell, dir, L"powershell.exe"));
    wchar_t short_path[zt::FIXTURE_PATH_CHARS];
    const DWORD short_length = GetShortPathNameW(powershell, short_path, ARRAYSIZE(short_path));
    if (short_length > 0 && short_length < ARRAYSIZE(short_path) && _wcsicmp(short_path, powershell) != 0) {
        zt::print(L"    short name: %ls\n", short_path);
        ZT_CHECK_EQ(static_cast<const wchar_t*>(check(short_path).path), L"");
        // The same spelling of an allowed file runs under its long name.
        ZT_REQUIRE(GetShortPathNameW(uninstaller, short_path, ARRAYSIZE(short_path)) > 0);
        ZT_CHECK_EQ(static_cast<const wchar_t*>(check(short_path).path), static_cast<const wchar_t*>(uninstaller));
    } else {
        zt::print(L"    no short name for %ls\n", powershell);
    }

    static const wchar_t* const outside[] = {
        L"\\\\server\\share\\uninst.exe",     // a network path has no drive letter
        L"\\\\?\\C:\\ztest\\uninst.exe",
        L"uninst.exe",
        L"msiexec.exe",
        L"C:uninst.exe",
        L"C:\\.exe",                           // seven characters: too short to name a file
    };
    for (const wchar_t* text : outside) {
        if (!ZT_CHECK_EQ(static_cast<const wchar_t*>(check(text).path), L"")) zt::print(L"    %ls\n", text);
    }
    wchar_t long_path[1100];
    wmemset(long_path, L'a', ARRAYSIZE(long_path));
    wcscpy(long_path, L"C:\\");
    long_path[3] = L'a';
    wcscpy(long_path + 1020, L".exe");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(check(long_path).path), L"");
}

// The programs of Windows itself never run from a registered command, by name or by place.
ZT_TEST(programs_of_windows_are_refused_even_by_full_path) {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, ARRAYSIZE(system));
    ZT_REQUIRE(n > 0 && n < ARRAYSIZE(system));
    static const wchar_t* const names[] = {L"wscript.exe", L"cscript.exe", L"mshta.exe", L"cmd.exe",
                                           L"rundll32.exe", L"regsvr32.exe", L"msiexec.exe", L"notepad.exe",
                                           L"reg.exe"};
    int present = 0;
    for (const wchar_t* name : names) {
        wchar_t path[MAX_PATH + 32];
        swprintf(path, ARRAYSIZE(path), L"%ls\\%ls", system, name);
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) continue;
        ++present;
        if (!ZT_CHECK_EQ(static_cast<const wchar_t*>(check(path).path), L"")) zt::print(L"    %ls\n", path);
    }
    ZT_CHECK(present >= 3);
    wchar_t windows[MAX_PATH + 32];
    const UINT w = GetWindowsDirectoryW(windows, MAX_PATH);
    ZT_REQUIRE(w > 0 && w < MAX_PATH);
    wcscat(windows, L"\\regedit.exe");
    if (GetFileAttributesW(windows) != INVALID_FILE_ATTRIBUTES) ZT_CHECK_EQ(static_cast<const wchar_t*>(check(windows).path), L"");
}
