// Owned trees on real folders of the test prefix's known folders: which roots are accepted,
// what the walk counts and leaves, and what the removal takes and refuses.
#include "zt.h"
#include "fixture.h"
#include "import_swap.h"
#include "unix_side.h"

#include <knownfolders.h>
#include <cwchar>

#include "engine/engine.h"
#include "fs/fs.h"

namespace {

// A scan's result: the tree scan_owned_tree returns and the four counts it writes, which stay
// untouched when the root is refused.
struct Tree {
    OwnedTree* tree;
    uint64_t files;
    uint64_t bytes;
    uint32_t directories;
    uint32_t skipped;
};

// Zeroes the whole buffer first, then requires a non-empty path, so a reported success that wrote
// nothing still fails.
bool local_app_data(wchar_t* out) {
    wmemset(out, 0, zt::FIXTURE_PATH_CHARS);
    return get_known_folder_path(FOLDERID_LocalAppData, out) && out[0];
}

// A new, empty LocalAppData\zt-<label>-<pid>-<n>\App; the folder above the root stays empty
// of anything else, so what survives a removal can be told exactly.
bool make_owned_root(wchar_t* root, const wchar_t* label) {
    // The counter and the process id keep every root of a run, and of separate runs, distinct, so
    // no test meets another's leftovers.
    static int counter = 0;
    wchar_t local[zt::FIXTURE_PATH_CHARS];
    wchar_t vendor[zt::FIXTURE_PATH_CHARS];
    if (!local_app_data(local)) return false;
    _snwprintf(vendor, ARRAYSIZE(vendor), L"%ls\\zt-%ls-%lu-%d", local, label, GetCurrentProcessId(), ++counter);
    // _snwprintf leaves the buffer unterminated when the text does not fit, so the last unit is
    // forced to zero; the same guard follows the formatting calls below.
    vendor[ARRAYSIZE(vendor) - 1] = 0;
    return zt::make_dir(vendor) && zt::join(root, vendor, L"App") && zt::make_dir(root);
}

// Files of the trees below are this size.
constexpr uint64_t TREE_FILE_BYTES = 1000;

bool exists(const wchar_t* root, const wchar_t* relative) {
    wchar_t path[zt::FIXTURE_PATH_CHARS + 4];
    if (relative) _snwprintf(path, ARRAYSIZE(path), L"\\\\?\\%ls\\%ls", root, relative);
    else _snwprintf(path, ARRAYSIZE(path), L"\\\\?\\%ls", root);
    path[ARRAYSIZE(path) - 1] = 0;
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

Tree scan(const wchar_t* root) {
    Tree t{};
    // The root's own first unit is passed as the drive letter, so the drive check matches here;
    // the refusal test passes other letters directly.
    t.tree = scan_owned_tree(root, root[0], &t.files, &t.bytes, &t.directories, &t.skipped);
    return t;
}

// Every check runs even after one fails, and the combined result lets ZT_REQUIRE stop a test whose
// scan went wrong.
bool check_scan(const Tree& t, uint64_t files, uint32_t directories, uint32_t skipped) {
    bool ok = ZT_CHECK(t.tree != nullptr);
    ok &= ZT_CHECK_EQ(t.files, files);
    ok &= ZT_CHECK_EQ(t.directories, directories);
    ok &= ZT_CHECK_EQ(t.skipped, skipped);
    return ok;
}

// Set before a scan to show the walk does not inherit a stop request from an earlier job.
volatile int32_t g_left_over_stop;

struct Removal {
    uint64_t deleted;
    uint32_t directories;
};

Removal remove(OwnedTree* tree) {
    // The outputs start as all ones, so a checked zero proves remove_owned_tree wrote them, even
    // for a null tree.
    Removal r{~0ull, ~0u};
    remove_owned_tree(tree, &r.deleted, &r.directories);
    return r;
}

// Wine keeps FILE_ATTRIBUTE_READONLY off directories and shows the Unix mode instead, so there
// the mode is changed from the Linux side.
bool make_read_only(const wchar_t* path) {
    if (!zt::is_wine()) return zt::set_attributes(path, FILE_ATTRIBUTE_READONLY);
    char unix_path[zt::UNIX_PATH_BYTES];
    if (!zt::unix_name(path, unix_path, sizeof(unix_path))) return false;
    // chmod a-w removes the write bit for owner, group and others.
    const char* const argv[] = {"/bin/chmod", "a-w", unix_path, nullptr};
    return zt::run_unix(argv);
}

bool is_inside(const wchar_t* path, const wchar_t* ancestor) {
    const size_t n = wcslen(ancestor);
    // The separator check keeps prefixes apart: "...\s11" starts with "...\s1" but does not lie
    // inside it.
    return wcsncmp(path, ancestor, n) == 0 && path[n] == L'\\';
}

}  // namespace

ZT_TEST(roots_are_accepted_only_strictly_inside_an_application_folder) {
    static const GUID* const folders[] = {&FOLDERID_LocalAppData, &FOLDERID_RoamingAppData,
                                                   &FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86};
    wchar_t bases[4][zt::FIXTURE_PATH_CHARS] = {};
    for (int i = 0; i < 4; ++i) ZT_REQUIRE(get_known_folder_path(*folders[i], bases[i]) && bases[i][0]);
    // Bases are indexed by these names; with NONE, rest is used as the whole path.
    enum { L = 0, R = 1, P = 2, X = 3, NONE = 4 };
    struct Case { int base; const wchar_t* rest; int want; };
    // A root must lie strictly below one of the four folders, with no empty component, at most one
    // trailing separator, no trailing dot, reserved unit or "..". Temp (in any case), Microsoft,
    // NVIDIA, Common Files and Cookies are refused where they appear here, while Temporary passes.
    // Programs passes only as the first component with a folder below it, and only under the two
    // AppData bases. LocalLow merely starts with LocalAppData's text.
    static const Case cases[] = {
        {L, L"\\Vendor\\App",           1},
        {L, L"\\Vendor",                1},
        {L, L"",                        0},   // the folder itself
        {L, L"\\",                      0},
        {L, L"\\Vendor\\App\\",         1},   // one trailing separator is tolerated
        {L, L"\\Vendor\\App\\\\",       0},
        {L, L"\\Vendor\\\\App",         0},
        {L, L"\\Temp\\App",             0},
        {L, L"\\App\\Temp",             0},
        {L, L"\\App\\tEMP\\Cache",      0},
        {L, L"\\Temporary\\App",        1},
        {L, L"\\Programs\\App",         1},
        {R, L"\\Programs\\App",         1},
        {L, L"\\Programs",              0},
        {L, L"\\Programs\\",            0},
        {L, L"\\App\\Programs",         0},
        {L, L"\\App\\Programs\\Cache",  0},
        {P, L"\\Programs\\App",         0},
        {X, L"\\Programs\\App",         0},
        {P, L"\\Common Files\\App",     0},
        {R, L"\\Microsoft\\App",        0},
        {L, L"\\NVIDIA\\App",           0},
        {L, L"\\Vendor\\Cookies",       0},   // protected names are never roots
        {P, L"\\Vendor\\App",           1},
        {X, L"\\Vendor\\App",           1},
        {L, L"Low\\Vendor\\App",        0},   // LocalLow only shares the beginning
        {L, L"\\Vendor\\App.",          0},
        {L, L"\\Ven:dor\\App",          0},
        {L, L"\\..\\..\\Vendor",        0},
        {NONE, L"C:\\ztest\\Vendor\\App", 0},
        {NONE, L"C:\\",                 0},
        {NONE, L"",                     0},
    };
    for (const Case& c : cases) {
        wchar_t path[2 * zt::FIXTURE_PATH_CHARS];
        _snwprintf(path, ARRAYSIZE(path), L"%ls%ls", c.base == NONE ? L"" : bases[c.base], c.rest);
        path[ARRAYSIZE(path) - 1] = 0;
        if (!ZT_CHECK_EQ(is_allowed_owned_root(path), c.want)) zt::print(L"    path: %ls\n", path);
    }

    // Only ASCII letters of the folder's own path fold.
    wchar_t path[2 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(path, ARRAYSIZE(path), L"%ls\\Vendor", bases[L]);
    // Folds every unit and expects the root still accepted, so the base comparison ignores ASCII
    // case.
    for (wchar_t* p = path; *p; ++p) *p = fold_ascii(*p);
    ZT_CHECK_EQ(is_allowed_owned_root(path), 1);

    // A component of 255 units is still one; 256 are not.
    static const size_t lengths[] = {255, 256};
    for (size_t units : lengths) {
        const size_t n = wcslen(bases[L]);
        wmemcpy(path, bases[L], n);
        path[n] = L'\\';
        wmemset(path + n + 1, L'v', units);
        path[n + 1 + units] = 0;
        if (!ZT_CHECK_EQ(is_allowed_owned_root(path), units == 255 ? 1 : 0)) zt::print(L"    %zu units\n", units);
    }
}

ZT_TEST(refused_roots_and_roots_on_another_drive_yield_no_tree) {
    wchar_t root[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(make_owned_root(root, L"drive"));
    static const wchar_t* const entries[] = {L"a.txt"};
    ZT_REQUIRE(zt::make_tree(root, entries, 1, TREE_FILE_BYTES));

    // Sentinels: a refused scan must leave every count at 77.
    uint64_t files = 77, bytes = 77;
    uint32_t directories = 77, skipped = 77;
    // A drive letter other than the one passed for the root, the AppData folder itself, and a path
    // outside every application folder must each yield no tree.
    ZT_CHECK(scan_owned_tree(root, L'D', &files, &bytes, &directories, &skipped) == nullptr);
    wchar_t local[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(local_app_data(local));
    ZT_CHECK(scan_owned_tree(local, local[0], &files, &bytes, &directories, &skipped) == nullptr);
    ZT_CHECK(scan_owned_tree(L"C:\\ztest", L'C', &files, &bytes, &directories, &skipped) == nullptr);
    ZT_CHECK_EQ(files, 77ull);
    ZT_CHECK_EQ(bytes, 77ull);
    ZT_CHECK_EQ(directories, 77u);
    ZT_CHECK_EQ(skipped, 77u);
    // Refused scans remove nothing.
    ZT_CHECK(exists(root, L"a.txt"));

    // The drive letter is compared without ASCII case, and a stop request left over from an
    // earlier job does not cut the walk short.
    set_stop_flag(&g_left_over_stop);
    g_left_over_stop = 1;
    root[0] = fold_ascii(root[0]);
    Tree t = scan(root);
    // Subtracting 32 undoes the fold, restoring the upper-case letter.
    root[0] = static_cast<wchar_t>(root[0] - 32);
    // One file, the root as the one directory, nothing skipped.
    check_scan(t, 1, 1, 0);
    // The scan clears the leftover request instead of stopping.
    ZT_CHECK_EQ(g_left_over_stop, 0);
    set_stop_flag(nullptr);
    free_owned_tree(t.tree);
    free_owned_tree(nullptr);
    // Both free_owned_tree and remove_owned_tree accept null, and the removal reports zeros.
    const Removal none = remove(nullptr);
    ZT_CHECK_EQ(none.deleted, 0ull);
    ZT_CHECK_EQ(none.directories, 0u);
}

// The text rule sees only the spelling; an 8.3 alias of a shared folder can pass it. The
// walk's handle chain refuses the alias, so nothing under it is ever listed or removed.
ZT_TEST(a_short_alias_of_a_shared_folder_leads_to_nothing_removable) {
    wchar_t local[zt::FIXTURE_PATH_CHARS];
    wchar_t shared[zt::FIXTURE_PATH_CHARS];
    wchar_t root[zt::FIXTURE_PATH_CHARS];
    wchar_t alias[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(local_app_data(local));
    _snwprintf(shared, ARRAYSIZE(shared), L"%ls\\SharedToolsFolder-%lu", local, GetCurrentProcessId());
    ZT_REQUIRE(zt::make_dir(shared));
    ZT_REQUIRE(zt::join(root, shared, L"App") && zt::make_dir(root));
    static const wchar_t* const entries[] = {L"a.txt"};
    ZT_REQUIRE(zt::make_tree(root, entries, 1, TREE_FILE_BYTES));
    // The text rule refuses the root under its long name.
    ZT_CHECK_EQ(is_allowed_owned_root(root), 0);
    // GetShortPathNameW returns the length without terminator, or the needed size when the buffer
    // is too small, so n must lie strictly between 0 and the buffer size.
    const DWORD n = GetShortPathNameW(root, alias, ARRAYSIZE(alias));
    ZT_REQUIRE(n > 0 && n < ARRAYSIZE(alias));
    // Without 8.3 names the alias equals the path, and there is nothing to test.
    ZT_REQUIRE(wcscmp(alias, root) != 0);

    Tree t = scan(alias);
    // Whether the alias passes depends on the short name the file system generated, so the outcome
    // is printed.
    zt::print(L"  %ls: %ls\n", alias, t.tree ? L"passes the text rule" : L"refused by the text rule");
    if (t.tree) {
        // An accepted alias leaves the root itself skipped: no files, no directories, one skipped
        // entry, and a removal that deletes nothing.
        check_scan(t, 0, 0, 1);
        const Removal r = remove(t.tree);
        ZT_CHECK_EQ(r.deleted, 0ull);
        ZT_CHECK_EQ(r.directories, 0u);
        free_owned_tree(t.tree);
    }
    // Either way the file under the real root survives.
    ZT_CHECK(exists(root, L"a.txt"));
}

ZT_TEST(protected_files_and_modules_stay_with_every_directory_above_them) {
    wchar_t root[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(make_owned_root(root, L"keep"));
    static const wchar_t* const entries[] = {
        L"readme.txt",
        L"bin\\",            L"bin\\plugin.dll",     L"bin\\x.dat",
        L"data\\",           L"data\\profile\\",     L"data\\profile\\Cookies", L"data\\profile\\cache.bin",
        L"data\\other\\",    L"data\\other\\a.txt",
        L"logs\\",
    };
    ZT_REQUIRE(zt::make_tree(root, entries, ARRAYSIZE(entries), TREE_FILE_BYTES));

    zt::StableDirectoryTimes stable;
    Tree t = scan(root);
    // Six directories: root, bin, data, profile, other and logs. Of six files, plugin.dll and
    // Cookies are skipped, leaving four counted files of 1000 bytes, so bytes is at least 4000.
    ZT_REQUIRE(check_scan(t, 4, 6, 2));
    ZT_CHECK(t.bytes >= 4000);
    // All four counted files are removal candidates, each in the app caches category.
    ZT_CHECK_EQ(t.tree->set.candidates.count, 4ull);
    ZT_CHECK_EQ(t.tree->set.category_totals[CATEGORY_APP_CACHES].count, 4ull);

    const Removal r = remove(t.tree);
    ZT_CHECK_EQ(r.deleted, 4ull);
    // Only other and logs go; bin, data, profile and the root each still hold a kept file or lie
    // above one.
    ZT_CHECK_EQ(r.directories, 2u);
    static const wchar_t* const kept[] = {L"bin\\plugin.dll", L"data\\profile\\Cookies"};
    static const wchar_t* const gone[] = {L"readme.txt", L"bin\\x.dat", L"data\\profile\\cache.bin",
                                          L"data\\other", L"logs"};
    for (const wchar_t* name : kept)
        if (!ZT_CHECK(exists(root, name))) zt::print(L"    missing: %ls\n", name);
    for (const wchar_t* name : gone)
        if (!ZT_CHECK(!exists(root, name))) zt::print(L"    still there: %ls\n", name);
    ZT_CHECK(exists(root, nullptr));
    free_owned_tree(t.tree);
}

// The tree is made from the Linux side by harness/unix_links.sh: App\keep.txt and App\link,
// a directory link to C:\ztest\unix-links\target.
ZT_TEST(a_directory_link_inside_is_skipped_and_never_entered) {
    wchar_t local[zt::FIXTURE_PATH_CHARS];
    wchar_t root[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(local_app_data(local));
    ZT_REQUIRE(zt::join(root, local, L"zt-linked\\App"));
    ZT_REQUIRE(exists(root, L"link\\sub\\inner.txt"));

    Tree t = scan(root);
    // One file (keep.txt), the root as the one directory, and the link counted as skipped without
    // being followed.
    ZT_REQUIRE(check_scan(t, 1, 1, 1));
    const Removal r = remove(t.tree);
    ZT_CHECK_EQ(r.deleted, 1ull);
    // The root is not removed because the link is still inside it.
    ZT_CHECK_EQ(r.directories, 0u);
    ZT_CHECK(!exists(root, L"keep.txt"));
    ZT_CHECK(exists(root, L"link"));
    // The link's target keeps its contents, showing the walk never entered it.
    ZT_CHECK(exists(L"C:\\ztest\\unix-links\\target", L"sub\\inner.txt"));
    free_owned_tree(t.tree);
}

ZT_TEST(a_root_replaced_between_scan_and_removal_is_left_alone) {
    wchar_t root[zt::FIXTURE_PATH_CHARS];
    wchar_t moved[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(make_owned_root(root, L"again"));
    static const wchar_t* const entries[] = {L"a.txt", L"sub\\", L"sub\\b.txt"};
    ZT_REQUIRE(zt::make_tree(root, entries, ARRAYSIZE(entries), TREE_FILE_BYTES));
    Tree t = scan(root);
    // Two files (a.txt, sub\b.txt) and two directories (root, sub).
    ZT_REQUIRE(check_scan(t, 2, 2, 0));

    // Moved away rather than deleted, so its directory can never lend the new one its identity.
    _snwprintf(moved, ARRAYSIZE(moved), L"%ls-old", root);
    ZT_REQUIRE(MoveFileW(root, moved));
    ZT_REQUIRE(zt::make_dir(root));
    // A new root at the same path with the same entries; the removal must tell it apart from the
    // one scanned.
    ZT_REQUIRE(zt::make_tree(root, entries, ARRAYSIZE(entries), TREE_FILE_BYTES));

    // A marker value: a removal that deletes nothing must leave files_processed as it is.
    files_processed = 123;
    const Removal r = remove(t.tree);
    ZT_CHECK_EQ(r.deleted, 0ull);
    ZT_CHECK_EQ(r.directories, 0u);
    ZT_CHECK_EQ(static_cast<uint64_t>(files_processed), 123ull);
    const wchar_t* const tops[] = {root, moved};
    // Both the replacement and the moved original keep all their entries.
    for (const wchar_t* top : tops) {
        ZT_CHECK(exists(top, L"a.txt"));
        ZT_CHECK(exists(top, L"sub\\b.txt"));
    }
    free_owned_tree(t.tree);
}

// Five files and six directories counting the root; s12 and s111 stay empty, and s111 follows s12
// because make_tree has already made s11.
const wchar_t* const FULL_TREE[] = {
    L"a.txt",       L"s1\\",            L"s1\\b.txt",   L"s1\\s11\\",  L"s1\\s11\\c.txt",
    L"s1\\s12\\",   L"s1\\s11\\s111\\", L"s2\\",        L"s2\\d.txt",  L"s2\\e.txt",
};

ZT_TEST(a_full_removal_takes_every_directory_children_first) {
    wchar_t root[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(make_owned_root(root, L"full"));
    ZT_REQUIRE(zt::make_tree(root, FULL_TREE, ARRAYSIZE(FULL_TREE), TREE_FILE_BYTES));
    zt::StableDirectoryTimes stable;
    Tree t = scan(root);
    ZT_REQUIRE(check_scan(t, 5, 6, 0));

    // The removal goes down this list: no directory may come before one inside it.
    uint32_t listed = 0;
    // Checks every pair: no directory later in the list lies inside an earlier one, so each is
    // reached only after all those below it.
    for (const OwnedDirectory* d = t.tree->first_owned_directory; d; d = d->next, ++listed)
        for (const OwnedDirectory* later = d->next; later; later = later->next)
            if (!ZT_CHECK(!is_inside(later->path, d->path))) zt::print(L"    %ls before %ls\n", d->path, later->path);
    ZT_CHECK_EQ(listed, t.directories);
    // The root comes last, since every other directory lies inside it.
    ZT_CHECK_EQ(t.tree->last_owned_directory->path, static_cast<const wchar_t*>(root));

    const Removal r = remove(t.tree);
    ZT_CHECK_EQ(r.deleted, 5ull);
    ZT_CHECK_EQ(r.directories, t.directories);
    // After this full removal files_processed equals the five deleted files.
    ZT_CHECK_EQ(static_cast<uint64_t>(files_processed), 5ull);
    ZT_CHECK(!exists(root, nullptr));
    wchar_t vendor[zt::FIXTURE_PATH_CHARS];
    wcscpy(vendor, root);
    *wcsrchr(vendor, L'\\') = 0;
    ZT_CHECK(exists(vendor, nullptr));
    free_owned_tree(t.tree);
}

// What Wine itself makes of it: every file goes, but of the directories only those that never
// changed, because a directory's creation time there moves with its entries.
ZT_TEST(under_wine_a_directory_whose_entries_changed_is_left) {
    // Returns at once outside Wine.
    if (!zt::is_wine()) return;
    wchar_t root[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(make_owned_root(root, L"wine"));
    ZT_REQUIRE(zt::make_tree(root, FULL_TREE, ARRAYSIZE(FULL_TREE), TREE_FILE_BYTES));
    Tree t = scan(root);
    ZT_REQUIRE(check_scan(t, 5, 6, 0));
    const Removal r = remove(t.tree);
    ZT_CHECK_EQ(r.deleted, 5ull);
    // Only s12 and s111 never had entries removed, so only they go; s11 and s2 lost files and
    // stay, and s1 and the root stay with them.
    ZT_CHECK_EQ(r.directories, 2u);
    ZT_CHECK(!exists(root, L"s1\\s12"));
    ZT_CHECK(!exists(root, L"s1\\s11\\s111"));
    ZT_CHECK(exists(root, L"s1\\s11"));
    ZT_CHECK(exists(root, L"s2"));
    free_owned_tree(t.tree);
}

// Root = level 1, then d02 .. d30, each level holding f.txt.
ZT_TEST(below_twenty_four_levels_nothing_is_opened_and_everything_above_stays) {
    wchar_t root[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(make_owned_root(root, L"deep"));
    // Indexes 1 to 30 are used; level[0] stays unset.
    wchar_t level[31][zt::FIXTURE_PATH_CHARS];
    wcscpy(level[1], root);
    for (int i = 1; i <= 30; ++i) {
        if (i > 1) {
            wchar_t name[8];
            _snwprintf(name, ARRAYSIZE(name), L"d%02d", i);
            ZT_REQUIRE(zt::join(level[i], level[i - 1], name) && zt::make_dir(level[i]));
        }
        static const wchar_t* const file[] = {L"f.txt"};
        ZT_REQUIRE(zt::make_tree(level[i], file, 1, TREE_FILE_BYTES));
    }

    zt::StableDirectoryTimes stable;
    Tree t = scan(root);
    // Levels 1 to 24 are walked, giving 24 files and 24 directories; d25 is counted once as
    // skipped and nothing below it is opened.
    ZT_REQUIRE(check_scan(t, 24, 24, 1));
    const Removal r = remove(t.tree);
    ZT_CHECK_EQ(r.deleted, 24ull);
    // Every walked directory still leads down to d25, so none can be removed.
    ZT_CHECK_EQ(r.directories, 0u);
    for (int i = 1; i <= 30; ++i) {
        const bool kept = exists(level[i], L"f.txt");
        // f.txt stays only from level 25 down, and every level's directory survives.
        if (!ZT_CHECK_EQ(kept, i > 24)) zt::print(L"    level %d\n", i);
        ZT_CHECK(exists(level[i], nullptr));
    }
    free_owned_tree(t.tree);
}

ZT_TEST(a_subfolder_made_read_only_after_the_scan_stays_and_so_does_the_root) {
    wchar_t root[zt::FIXTURE_PATH_CHARS];
    wchar_t locked[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(make_owned_root(root, L"ro"));
    static const wchar_t* const entries[] = {L"a.txt", L"locked\\", L"plain\\", L"plain\\c.txt"};
    ZT_REQUIRE(zt::make_tree(root, entries, ARRAYSIZE(entries), TREE_FILE_BYTES));
    zt::StableDirectoryTimes stable;
    Tree t = scan(root);
    // Two files (a.txt, plain\c.txt) and three directories (root, locked, plain).
    ZT_REQUIRE(check_scan(t, 2, 3, 0));

    ZT_REQUIRE(zt::join(locked, root, L"locked"));
    // Made read-only after the scan, so the removal meets a state the scan never saw.
    ZT_REQUIRE(make_read_only(locked));
    ZT_REQUIRE(GetFileAttributesW(locked) & FILE_ATTRIBUTE_READONLY);
    const Removal r = remove(t.tree);
    ZT_CHECK_EQ(r.deleted, 2ull);
    // Both files and plain go; locked stays, and the root stays because locked is still inside it.
    ZT_CHECK_EQ(r.directories, 1u);
    ZT_CHECK(exists(locked, nullptr));
    ZT_CHECK(!exists(root, L"plain"));
    ZT_CHECK(exists(root, nullptr));
    free_owned_tree(t.tree);
}

// The program's own folder is walked only at its one path, and only through its own entry: the
// leftover rules, which keep every program's removal out of ZORVEK's folders, still refuse it.
ZT_TEST(the_own_folder_is_taken_only_at_its_own_path) {
    wchar_t local[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(local_app_data(local));
    struct Case {
        const wchar_t* rest;
        bool local;
        bool want;
    };
    // Only the exact own path, in any ASCII case, is taken: not its parent, a child, a trailing
    // separator, a longer name, another vendor, or the same names under another folder.
    static constexpr Case CASES[] = {
        {L"\\ZORVEK\\Cleaner",            true,  true},
        {L"\\zorvek\\CLEANER",            true,  true},
        {L"\\ZORVEK",                     true,  false},
        {L"\\ZORVEK\\Cleaner\\Recovery",  true,  false},
        {L"\\ZORVEK\\Cleaner\\",          true,  false},
        {L"\\ZORVEK\\Cleaner2",           true,  false},
        {L"\\Vendor\\App",                true,  false},
        {L"C:\\ztest\\ZORVEK\\Cleaner",   false, false},
    };
    for (const Case& c : CASES) {
        wchar_t path[2 * zt::FIXTURE_PATH_CHARS];
        _snwprintf(path, ARRAYSIZE(path), L"%ls%ls", c.local ? local : L"", c.rest);
        path[ARRAYSIZE(path) - 1] = 0;
        uint64_t files = 0, bytes = 0;
        uint32_t directories = 0, skipped = 0;
        OwnedTree* own = scan_own_folder(path, &files, &bytes, &directories, &skipped);
        if (!ZT_CHECK_EQ(own != nullptr, c.want)) zt::print(L"    path: %ls\n", path);
        // own_folder marks a tree that came from scan_own_folder.
        if (own) ZT_CHECK_EQ(own->own_folder, 1);
        free_owned_tree(own);
        // The same path through the leftover scan must never give a tree where the own scan did.
        OwnedTree* leftover = scan_owned_tree(path, path[0], &files, &bytes, &directories, &skipped);
        if (!ZT_CHECK(leftover == nullptr || !c.want)) zt::print(L"    a leftover root: %ls\n", path);
        free_owned_tree(leftover);
    }
}
