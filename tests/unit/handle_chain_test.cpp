// Handle chains and verified opens against the real file system of the test prefix: what
// opens, what is refused with which code, that failed chains leave no handle behind, and
// that a held chain keeps other processes from moving its directories.
#include "zt.h"
#include "fixture.h"

#include "fs/fs.h"

#include <cstdlib>
#include <cwchar>
#include <initializer_list>

namespace {

// Preset into every error out-parameter; no call here is expected to return it, so a check can
// tell whether a call wrote a code at all.
constexpr DWORD NOT_A_CODE = 0xDEADBEEF;
// Directory the link tests expect ready on C: it holds a directory link and its target, a file
// link, a file with a second hard link made from the Linux side and a file naming the RAM-disk
// drive letter.
constexpr wchar_t LINKS[] = L"C:\\ztest\\unix-links";

// What one try_chain call saw: the handle returned, the error written, the chain's count
// afterwards and the change in the process handle count once the chain is closed again.
struct ChainResult {
    HANDLE handle;
    DWORD error;
    uint32_t count;
    int leaked;
};

// Opens a chain, notes what came back and closes it again.
ChainResult try_chain(const wchar_t* path) {
    // The count is taken before the chain is built, and chain.count is preset to 77 so
    // expect_refused can see that a failed open resets it to 0.
    const int before = zt::count_open_handles();
    HandleChain chain;
    chain.count = 77;
    FileIdentity identity;
    ChainResult result{};
    result.error = NOT_A_CODE;
    result.handle = open_handle_chain(path, &chain, &identity, &result.error);
    result.count = chain.count;
    // Only a successful chain is closed here; a refused open must close its own levels, which
    // leaked then shows as 0.
    if (result.handle) close_handle_chain(&chain);
    result.leaked = zt::count_open_handles() - before;
    return result;
}

// A refusal returns a null handle, the expected code and an empty chain, and leaves the handle
// count as it was; the path is printed capped at 200 units so long paths stay readable.
bool expect_refused(const wchar_t* path, DWORD want_error) {
    const ChainResult r = try_chain(path);
    bool ok = ZT_CHECK(r.handle == nullptr);
    ok &= ZT_CHECK_EQ(r.error, want_error);
    ok &= ZT_CHECK_EQ(r.count, 0u);
    ok &= ZT_CHECK_EQ(r.leaked, 0);
    if (!ok) zt::print(L"    path: %.200ls\n", path);
    return ok;
}

// Windows refuses a link with the type test (5). Wine 8 follows a Unix symbolic link even
// with FILE_FLAG_OPEN_REPARSE_POINT and shows the target as a plain directory, so only the
// final-path check can catch it there (123).
DWORD link_refusal_code() {
    return zt::is_wine() ? ERROR_INVALID_NAME : ERROR_ACCESS_DENIED;
}

bool fresh(wchar_t* dir, const wchar_t* label) {
    return zt::make_fresh_dir(dir, label);
}

// Opens by the '\\?\' form with only attribute access and full sharing, so it reads a file without
// blocking anyone; full has four units more than a fixture path for the prefix, and its last unit
// is set to zero because _snwprintf writes no terminator when the text fills the buffer.
HANDLE open_plain(const wchar_t* path, DWORD flags) {
    wchar_t full[zt::FIXTURE_PATH_CHARS + 4];
    _snwprintf(full, ARRAYSIZE(full), L"\\\\?\\%ls", path);
    full[ARRAYSIZE(full) - 1] = 0;
    return CreateFileW(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// Reads the reference identity straight from GetFileInformationByHandle;
// FILE_FLAG_BACKUP_SEMANTICS lets a directory open and FILE_FLAG_OPEN_REPARSE_POINT reads a link
// itself rather than its target, and only the fields the identity comparisons use are filled.
bool read_identity(const wchar_t* path, FileIdentity* identity) {
    HANDLE h = open_plain(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    identity->volume_serial = info.dwVolumeSerialNumber;
    identity->index_high = info.nFileIndexHigh;
    identity->index_low = info.nFileIndexLow;
    identity->creation_time = info.ftCreationTime;
    identity->last_write_time = info.ftLastWriteTime;
    identity->size_high = info.nFileSizeHigh;
    identity->size_low = info.nFileSizeLow;
    return ok;
}

}  // namespace

// The leak checks below are only as good as the count they rest on.
ZT_TEST(handle_count_sees_a_handle_come_and_go) {
    const int before = zt::count_open_handles();
    // An unnamed manual-reset event is made only to add one handle and take it away again.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ZT_REQUIRE(event != nullptr);
    ZT_CHECK_EQ(zt::count_open_handles(), before + 1);
    CloseHandle(event);
    ZT_CHECK_EQ(zt::count_open_handles(), before);
}

// Per the cases, same_object depends only on volume, file index and creation time, and
// same_file_state adds last write time and size; attributes, last access time and link count
// change neither.
ZT_TEST(identity_comparisons_pick_their_fields) {
    FileIdentity base{};
    base.attributes = 0x20;
    base.creation_time = {100, 1};
    base.last_access_time = {200, 1};
    base.last_write_time = {300, 1};
    base.volume_serial = 0xABCD;
    base.size_high = 0;
    base.size_low = 4096;
    base.link_count = 1;
    base.index_high = 7;
    base.index_low = 9;

    // change is a lambda without captures, so it converts to a plain function pointer and the
    // table can be static.
    struct Case { const char* what; void (*change)(FileIdentity*); int object, state; };
    static const Case cases[] = {
        {"nothing", [](FileIdentity*) {}, 1, 1},
        {"attributes", [](FileIdentity* f) { f->attributes = 0x21; }, 1, 1},
        {"last access", [](FileIdentity* f) { f->last_access_time.dwLowDateTime++; }, 1, 1},
        {"link count", [](FileIdentity* f) { f->link_count = 2; }, 1, 1},
        {"last write", [](FileIdentity* f) { f->last_write_time.dwHighDateTime++; }, 1, 0},
        {"size low", [](FileIdentity* f) { f->size_low++; }, 1, 0},
        {"size high", [](FileIdentity* f) { f->size_high++; }, 1, 0},
        {"volume", [](FileIdentity* f) { f->volume_serial++; }, 0, 0},
        {"index high", [](FileIdentity* f) { f->index_high++; }, 0, 0},
        {"index low", [](FileIdentity* f) { f->index_low++; }, 0, 0},
        {"creation low", [](FileIdentity* f) { f->creation_time.dwLowDateTime++; }, 0, 0},
        {"creation high", [](FileIdentity* f) { f->creation_time.dwHighDateTime++; }, 0, 0},
    };
    for (const Case& c : cases) {
        FileIdentity other = base;
        c.change(&other);
        // same_object is checked in both orders, so it must not depend on which side is the base.
        bool ok = ZT_CHECK_EQ(same_object(base, other), c.object);
        ok &= ZT_CHECK_EQ(same_file_state(base, other), c.state);
        ok &= ZT_CHECK_EQ(same_object(other, base), c.object);
        if (!ok) zt::print(L"    changed: %hs\n", c.what);
    }
}

ZT_TEST(chain_opens_every_level_and_ignores_ascii_case) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t alpha[zt::FIXTURE_PATH_CHARS];
    wchar_t beta[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"chain"));
    ZT_REQUIRE(zt::join(alpha, dir, L"Alpha") && zt::make_dir(alpha));
    ZT_REQUIRE(zt::join(beta, alpha, L"Beta") && zt::make_dir(beta));
    FileIdentity direct{};
    ZT_REQUIRE(read_identity(beta, &direct));

    wchar_t asked[zt::FIXTURE_PATH_CHARS];
    // The tail is spelled in other ASCII case than the folders were made with, and below the drive
    // letter and the first letter of ztest change too.
    ZT_REQUIRE(zt::join(asked, dir, L"aLPHA\\bEtA"));
    asked[0] = L'c';
    asked[3] = L'Z';  // c:\Ztest\...
    const int before = zt::count_open_handles();
    HandleChain chain{};
    FileIdentity identity{};
    DWORD error = NOT_A_CODE;
    HANDLE target = open_handle_chain(asked, &chain, &identity, &error);
    ZT_REQUIRE(target != nullptr);
    ZT_CHECK_EQ(error, 0u);
    ZT_CHECK_EQ(chain.count, 5u);  // C:\, ztest, the fresh folder, Alpha, Beta
    ZT_CHECK(chain.handles[chain.count - 1] == target);
    // One new handle per level: the chain holds its five levels and nothing else.
    ZT_CHECK_EQ(zt::count_open_handles() - before, 5);
    // The identity from the chain names the same object as the one read directly.
    ZT_CHECK(same_object(identity, direct));
    ZT_CHECK_EQ(identity.attributes & FILE_ATTRIBUTE_DIRECTORY, static_cast<uint32_t>(FILE_ATTRIBUTE_DIRECTORY));

    // The target may be listed; a directory above it was opened for traversal only.
    alignas(8) uint8_t batch[4096];
    ZT_CHECK(GetFileInformationByHandleEx(target, FileIdBothDirectoryRestartInfo, batch, sizeof(batch)));
    ZT_CHECK(!GetFileInformationByHandleEx(chain.handles[3], FileIdBothDirectoryRestartInfo, batch, sizeof(batch)));

    close_handle_chain(&chain);
    // Closing resets count to 0 and gives back every handle.
    ZT_CHECK_EQ(chain.count, 0u);
    ZT_CHECK_EQ(zt::count_open_handles(), before);
}

ZT_TEST(volume_root_opens_and_a_one_level_chain_reaches_its_directory) {
    FileIdentity identity{};
    DWORD error = NOT_A_CODE;
    // The second argument asks for a directory (1) or a file (0), as the type test further down
    // shows; the volume root itself opens in the '\\?\' form.
    HANDLE root = open_verified(L"\\\\?\\c:\\", 1, 0, 0, &identity, &error);
    ZT_CHECK(root != nullptr);
    ZT_CHECK_EQ(error, 0u);
    // open_verified returns a single handle, not a chain, so it is closed directly.
    if (root) CloseHandle(root);

    // A chain to one level below the root holds two handles, the root and ztest.
    const ChainResult r = try_chain(L"C:\\ztest");
    ZT_CHECK(r.handle != nullptr);
    ZT_CHECK_EQ(r.count, 2u);
    ZT_CHECK_EQ(r.leaked, 0);
}

ZT_TEST(malformed_paths_and_other_drives_are_refused_before_any_open) {
    // Each path is refused by its form: a chain wants a drive letter, ':' and '\' followed by at
    // least one component, and neither the prefixed, UNC nor relative form.
    static const wchar_t* const paths[] = {
        L"", L"C", L"C:", L"C:\\", L"C:x\\y", L"C:/ztest", L"1:\\ztest", L"CC:\\ztest",
        L"\\\\?\\C:\\ztest", L"\\\\server\\share\\x", L"ztest\\x",
    };
    for (const wchar_t* path : paths) expect_refused(path, ERROR_INVALID_NAME);

    wchar_t too_long[1100] = L"C:\\";
    wmemset(too_long + 3, L'x', 1021);  // 1024 units
    too_long[1024] = 0;
    expect_refused(too_long, ERROR_INVALID_NAME);

    // A letter with no drive behind it, and a drive Wine reports as a RAM disk (not fixed).
    for (wchar_t letter = L'Z'; letter >= L'D'; --letter) {
        const wchar_t root[] = {letter, L':', L'\\', 0};
        // Only the first letter from Z down with no drive behind it is tried; if every letter has
        // a drive, this part checks nothing.
        if (GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) continue;
        const wchar_t path[] = {letter, L':', L'\\', L'x', 0};
        expect_refused(path, ERROR_INVALID_NAME);
        break;
    }
    // The fixture file's first byte is taken as the letter of a drive the platform reports as a
    // RAM disk.
    char letter_text[4] = {};
    HANDLE file = CreateFileW(L"C:\\ztest\\unix-links\\ram-drive-letter.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ZT_REQUIRE(file != INVALID_HANDLE_VALUE);
    DWORD read = 0;
    ZT_CHECK(ReadFile(file, letter_text, 1, &read, nullptr) && read == 1);
    CloseHandle(file);
    const wchar_t ram_root[] = {static_cast<wchar_t>(letter_text[0]), L':', L'\\', 0};
    const UINT type = GetDriveTypeW(ram_root);
    zt::print(L"  drive %ls has type %u\n", ram_root, type);
    // The drive must exist and not be fixed, so its refusal below comes from the drive type rather
    // than from a missing drive.
    ZT_CHECK(type != DRIVE_FIXED && type != DRIVE_NO_ROOT_DIR);
    const wchar_t ram_path[] = {ram_root[0], L':', L'\\', L's', L'y', L's', 0};
    expect_refused(ram_path, ERROR_INVALID_NAME);
}

ZT_TEST(invalid_components_are_refused_with_123) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t sub[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"components"));
    ZT_REQUIRE(zt::join(sub, dir, L"a") && zt::make_dir(sub));
    // Each tail puts an invalid component into the path: a leading separator, reserved marks, a
    // control unit, a trailing dot or space, '.' or '..' at any level, and a wildcard.
    static const wchar_t* const tails[] = {
        L"\\a", L"a/b", L"a:b", L"a|b", L"a\tb", L"a.", L"a ", L".", L"..", L"a\\..\\a", L"a\\.", L"*",
    };
    for (const wchar_t* tail : tails) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(path, dir, tail));
        expect_refused(path, ERROR_INVALID_NAME);
    }
    wchar_t name[300];
    // A 256-unit name, one over the component limit, is refused here as well.
    wmemset(name, L'n', 256);
    name[256] = 0;
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(path, dir, name));
    expect_refused(path, ERROR_INVALID_NAME);
    // The control: the same folder with a plain name opens.
    ZT_CHECK(try_chain(sub).handle != nullptr);
}

ZT_TEST(trailing_separator_fails_with_0_after_closing_what_it_opened) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"trailing"));
    ZT_REQUIRE(zt::join(path, dir, L"a") && zt::make_dir(path));
    // The separator after 'a' leaves an empty last component; that refusal has code 0 and must
    // still close the levels opened before it.
    wcscat(path, L"\\");
    expect_refused(path, 0);
    expect_refused(L"C:\\ztest\\", 0);
}

ZT_TEST(chain_reaches_63_levels_and_fails_with_0_at_64) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"deep"));
    // C:\ztest\deep-... is two levels; 62 more make 64.
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    wcscpy(path, dir);
    wchar_t at_63[zt::FIXTURE_PATH_CHARS] = {};
    // Levels 3 to 64 add 62 'd' folders, and at_63 keeps the path when it is 63 levels below the
    // root.
    for (int level = 3; level <= 64; ++level) {
        wcscat(path, L"\\d");
        ZT_REQUIRE(zt::make_dir(path));
        if (level == 63) wcscpy(at_63, path);
    }
    const ChainResult deep_enough = try_chain(at_63);
    ZT_CHECK(deep_enough.handle != nullptr);
    // 63 levels plus the root give 64 handles; the full path would need 65 and is refused with 0.
    ZT_CHECK_EQ(deep_enough.count, 64u);
    ZT_CHECK_EQ(deep_enough.error, 0u);
    ZT_CHECK_EQ(deep_enough.leaked, 0);
    expect_refused(path, 0);
}

ZT_TEST(a_short_alias_is_refused_with_123) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t long_name[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"alias"));
    ZT_REQUIRE(zt::join(long_name, dir, L"A Rather Long Directory Name") && zt::make_dir(long_name));
    wchar_t alias[zt::FIXTURE_PATH_CHARS];
    // An 8.3 alias of the long folder; it has to differ from the long path before the refusal
    // means anything.
    const DWORD n = GetShortPathNameW(long_name, alias, ARRAYSIZE(alias));
    ZT_REQUIRE(n > 0 && n < ARRAYSIZE(alias));
    zt::print(L"  alias: %ls\n", alias);
    ZT_REQUIRE(!names_equal(alias, long_name));
    // The alias reaches the same folder, but the chain refuses a name that is not the folder's
    // own, while the long name opens.
    expect_refused(alias, ERROR_INVALID_NAME);
    ZT_CHECK(try_chain(long_name).handle != nullptr);
}

ZT_TEST(a_non_ascii_case_difference_is_refused_with_123) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t upper[zt::FIXTURE_PATH_CHARS];
    wchar_t lower[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"unicode"));
    // Only the capital form exists; the lowercase spelling differs in a unit above 0x7F, which the
    // chain does not fold, so it is refused even though it may reach the same folder.
    ZT_REQUIRE(zt::join(upper, dir, L"\u00C4rger") && zt::make_dir(upper));
    ZT_REQUIRE(zt::join(lower, dir, L"\u00E4rger"));
    ZT_CHECK(try_chain(upper).handle != nullptr);
    expect_refused(lower, ERROR_INVALID_NAME);
    wchar_t deeper[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(deeper, upper, L"inner") && zt::make_dir(deeper));
    ZT_REQUIRE(zt::join(deeper, lower, L"inner"));
    // The same mismatch in a middle level is refused the same way.
    expect_refused(deeper, ERROR_INVALID_NAME);
}

ZT_TEST(a_symbolic_link_anywhere_on_the_way_is_refused) {
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(path, LINKS, L"target\\sub"));
    ZT_REQUIRE(try_chain(path).handle != nullptr);  // the fixture is there

    // The expected code depends on the platform, as link_refusal_code explains.
    const DWORD want = link_refusal_code();
    ZT_REQUIRE(zt::join(path, LINKS, L"dir-link"));
    // The link itself and a path through it are both refused.
    expect_refused(path, want);
    ZT_REQUIRE(zt::join(path, LINKS, L"dir-link\\sub"));
    expect_refused(path, want);

    FileIdentity identity{};
    DWORD error = NOT_A_CODE;
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    _snwprintf(prefixed, ARRAYSIZE(prefixed), L"\\\\?\\%ls\\file-link.txt", LINKS);
    // A file link is refused both by a verified file open in the '\\?\' form and by
    // open_for_delete on the plain path, with the same code.
    HANDLE file = open_verified(prefixed, 0, 0, 0, &identity, &error);
    ZT_CHECK(file == nullptr);
    ZT_CHECK_EQ(error, want);
    if (file) CloseHandle(file);
    ZT_REQUIRE(zt::join(path, LINKS, L"file-link.txt"));
    file = open_for_delete(path, 0, &identity, &error);
    ZT_CHECK(file == nullptr);
    ZT_CHECK_EQ(error, want);
    if (file) CloseHandle(file);
}

ZT_TEST(a_missing_directory_passes_the_windows_code_through) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"missing"));
    ZT_REQUIRE(zt::join(path, dir, L"gone"));
    // One missing level gives ERROR_FILE_NOT_FOUND; below a missing level either not-found code is
    // accepted.
    expect_refused(path, ERROR_FILE_NOT_FOUND);
    ZT_REQUIRE(zt::join(path, dir, L"gone\\deeper"));
    const ChainResult r = try_chain(path);
    ZT_CHECK(r.handle == nullptr);
    ZT_CHECK(r.error == ERROR_FILE_NOT_FOUND || r.error == ERROR_PATH_NOT_FOUND);
    ZT_CHECK_EQ(r.leaked, 0);
}

ZT_TEST(the_type_test_refuses_a_file_as_a_directory_and_the_other_way_round) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t file_path[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"types"));
    ZT_REQUIRE(zt::join(file_path, dir, L"plain.bin") && zt::make_file(file_path, 10));
    FileIdentity identity{};
    DWORD error = NOT_A_CODE;
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    _snwprintf(prefixed, ARRAYSIZE(prefixed), L"\\\\?\\%ls", file_path);
    // Asking for a directory where a file stands is refused with ERROR_ACCESS_DENIED.
    HANDLE h = open_verified(prefixed, 1, 0, 0, &identity, &error);
    ZT_CHECK(h == nullptr);
    ZT_CHECK_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A chain ending in a file is refused the same way.
    expect_refused(file_path, ERROR_ACCESS_DENIED);

    _snwprintf(prefixed, ARRAYSIZE(prefixed), L"\\\\?\\%ls", dir);
    // And a directory asked for as a file is refused the same way.
    h = open_verified(prefixed, 0, 0, 0, &identity, &error);
    ZT_CHECK(h == nullptr);
    ZT_CHECK_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));

    _snwprintf(prefixed, ARRAYSIZE(prefixed), L"\\\\?\\%ls", file_path);
    h = open_verified(prefixed, 0, 0, 0, &identity, &error);
    ZT_CHECK(h != nullptr);
    ZT_CHECK_EQ(error, 0u);
    // make_file gave ten bytes and one name, which the identity must report.
    ZT_CHECK_EQ(identity.size_low, 10u);
    ZT_CHECK_EQ(identity.link_count, 1u);
    // A scan's handle shares delete: the file can still be deleted by its owner meanwhile.
    if (h) {
        // DELETE access with full sharing opens while h is held, which only works if h shares
        // delete.
        HANDLE other = CreateFileW(prefixed, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        ZT_CHECK(other != INVALID_HANDLE_VALUE);
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
        CloseHandle(h);
    }
}

ZT_TEST(an_offline_directory_on_the_way_is_refused_with_5) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t offline[zt::FIXTURE_PATH_CHARS];
    wchar_t inner[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"offline"));
    ZT_REQUIRE(zt::join(offline, dir, L"away") && zt::make_dir(offline));
    ZT_REQUIRE(zt::join(inner, offline, L"inner") && zt::make_dir(inner));
    // Sets the offline bit on 'away'; the next lines check the file system kept it.
    ZT_REQUIRE(zt::set_attributes(offline, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_OFFLINE));
    const DWORD kept = GetFileAttributesW(offline);
    zt::print(L"  attributes after setting offline: 0x%lx\n", kept);
    // Where the bit is dropped the test returns without a failure, since there is nothing to
    // refuse.
    if (kept == INVALID_FILE_ATTRIBUTES || !(kept & FILE_ATTRIBUTE_OFFLINE)) {
        zt::print(L"  the file system does not keep FILE_ATTRIBUTE_OFFLINE; nothing to check\n");
        return;
    }
    // The offline folder is refused both as the target and as a level above 'inner'.
    expect_refused(offline, ERROR_ACCESS_DENIED);
    expect_refused(inner, ERROR_ACCESS_DENIED);
}

ZT_TEST(open_for_delete_takes_only_a_plain_unshared_single_link_file) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"delete"));
    struct Case { const wchar_t* name; DWORD attributes; DWORD want; };
    // Hidden files are taken; read-only and system files are refused with ERROR_ACCESS_DENIED, and
    // no case may leave a handle behind.
    static const Case cases[] = {
        {L"plain.tmp", 0, 0},
        {L"hidden.tmp", FILE_ATTRIBUTE_HIDDEN, 0},
        {L"read-only.tmp", FILE_ATTRIBUTE_READONLY, ERROR_ACCESS_DENIED},
        {L"system.tmp", FILE_ATTRIBUTE_SYSTEM, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(path, dir, c.name) && zt::make_file(path, 100, c.attributes));
        const int before = zt::count_open_handles();
        FileIdentity identity{};
        DWORD error = NOT_A_CODE;
        HANDLE h = open_for_delete(path, 0, &identity, &error);
        bool ok = ZT_CHECK_EQ(h != nullptr, c.want == 0);
        ok &= ZT_CHECK_EQ(error, c.want);
        if (h) CloseHandle(h);
        ok &= ZT_CHECK_EQ(zt::count_open_handles(), before);
        if (!ok) zt::print(L"    %ls: attributes 0x%lx\n", c.name, GetFileAttributesW(path));
    }

    // Two names for one file, made by Windows and made from the Linux side.
    wchar_t first[zt::FIXTURE_PATH_CHARS];
    wchar_t second[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(first, dir, L"linked-a.tmp") && zt::make_file(first, 5));
    ZT_REQUIRE(zt::join(second, dir, L"linked-b.tmp"));
    ZT_REQUIRE(CreateHardLinkW(second, first, nullptr));
    // Both names made here and the Linux-made hard-a.txt are refused; link_count is still filled,
    // so the identity is read before the refusal.
    static const wchar_t* const hard_linked[] = {first, second, L"C:\\ztest\\unix-links\\hard-a.txt"};
    for (const wchar_t* path : hard_linked) {
        FileIdentity identity{};
        DWORD error = NOT_A_CODE;
        HANDLE h = open_for_delete(path, 0, &identity, &error);
        if (!ZT_CHECK(h == nullptr)) CloseHandle(h);
        if (!ZT_CHECK_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED))) zt::print(L"    %ls\n", path);
        ZT_CHECK_EQ(identity.link_count, 2u);
    }
}

ZT_TEST(open_for_delete_refuses_an_overlong_path_with_206) {
    wchar_t path[1100] = L"C:\\ztest\\";
    const size_t at = wcslen(path);
    // 'C:\ztest\' is 9 units, so 1015 'p' units bring the path to 1024, which open_for_delete
    // refuses with ERROR_FILENAME_EXCED_RANGE.
    wmemset(path + at, L'p', 1024 - at);
    path[1024] = 0;
    FileIdentity identity{};
    DWORD error = NOT_A_CODE;
    ZT_CHECK(open_for_delete(path, 0, &identity, &error) == nullptr);
    ZT_CHECK_EQ(error, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    // 1023 units is within range: the name is simply not there.
    path[1023] = 0;
    ZT_CHECK(open_for_delete(path, 0, &identity, &error) == nullptr);
    // The failure must then be a real code from the open, not the range code, the preset or 0.
    ZT_CHECK(error != ERROR_FILENAME_EXCED_RANGE && error != NOT_A_CODE && error != 0);
}

ZT_TEST(open_for_delete_is_exclusive_both_ways) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"exclusive"));
    ZT_REQUIRE(zt::join(path, dir, L"busy.tmp") && zt::make_file(path, 64));

    zt::HeldObject held{};
    DWORD error = 0;
    // A handle held elsewhere with full sharing makes open_for_delete fail with a sharing
    // violation, so it cannot share the file with any other open.
    ZT_REQUIRE(zt::hold_open(&held, path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &error));
    FileIdentity identity{};
    error = NOT_A_CODE;
    HANDLE h = open_for_delete(path, 0, &identity, &error);
    ZT_CHECK(h == nullptr);
    ZT_CHECK_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (h) CloseHandle(h);
    zt::release(&held);

    FileIdentity scanned{};
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    _snwprintf(prefixed, ARRAYSIZE(prefixed), L"\\\\?\\%ls", path);
    // A scan-style open is taken and closed first, recording the state the for-delete open is
    // compared with.
    HANDLE scan = open_verified(prefixed, 0, 0, 0, &scanned, &error);
    ZT_REQUIRE(scan != nullptr);
    CloseHandle(scan);

    h = open_for_delete(path, 0, &identity, &error);
    ZT_REQUIRE(h != nullptr);
    // Nothing changed in between, so the for-delete identity matches the state the scan open
    // recorded.
    ZT_CHECK_EQ(error, 0u);
    ZT_CHECK(same_file_state(identity, scanned));
    // While the for-delete handle is open, even a fully sharing open is refused.
    ZT_CHECK(!zt::hold_open(&held, path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &error));
    ZT_CHECK_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
}

ZT_TEST(open_for_delete_on_a_directory_is_exclusive_and_can_list) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t sub[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"deldir"));
    ZT_REQUIRE(zt::join(sub, dir, L"empty") && zt::make_dir(sub));
    FileIdentity identity{};
    DWORD error = NOT_A_CODE;
    // 1 asks for a directory, and the handle can list it.
    HANDLE h = open_for_delete(sub, 1, &identity, &error);
    ZT_REQUIRE(h != nullptr);
    ZT_CHECK_EQ(error, 0u);
    alignas(8) uint8_t batch[4096];
    ZT_CHECK(GetFileInformationByHandleEx(h, FileIdBothDirectoryRestartInfo, batch, sizeof(batch)));
    wchar_t moved[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(moved, dir, L"moved"));
    wchar_t arguments[3 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(arguments, ARRAYSIZE(arguments), L"rename \"%ls\" \"%ls\"", sub, moved);
    // fs_attempt runs in another process and returns the Windows code of its attempt; the rename
    // fails while h is held.
    ZT_CHECK_EQ(zt::run_helper(L"fs_attempt", arguments), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    // A file asked for as a directory and a directory as a file are both refused.
    h = open_for_delete(sub, 0, &identity, &error);
    ZT_CHECK(h == nullptr);
    ZT_CHECK_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

ZT_TEST(a_held_chain_keeps_its_directories_in_place) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t alpha[zt::FIXTURE_PATH_CHARS];
    wchar_t beta[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"held"));
    ZT_REQUIRE(zt::join(alpha, dir, L"alpha") && zt::make_dir(alpha));
    ZT_REQUIRE(zt::join(beta, alpha, L"beta") && zt::make_dir(beta));

    HandleChain chain{};
    FileIdentity identity{};
    DWORD error = NOT_A_CODE;
    HANDLE target = open_handle_chain(beta, &chain, &identity, &error);
    ZT_REQUIRE(target != nullptr);

    // Every level of the chain, the fresh folder included, refuses a rename from another process,
    // and the held target refuses removal.
    const wchar_t* const levels[] = {dir, alpha, beta};
    for (const wchar_t* level : levels) {
        wchar_t arguments[3 * zt::FIXTURE_PATH_CHARS];
        _snwprintf(arguments, ARRAYSIZE(arguments), L"rename \"%ls\" \"%ls-moved\"", level, level);
        if (!ZT_CHECK_EQ(zt::run_helper(L"fs_attempt", arguments), static_cast<DWORD>(ERROR_SHARING_VIOLATION)))
            zt::print(L"    rename of %ls\n", level);
    }
    wchar_t arguments[3 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(arguments, ARRAYSIZE(arguments), L"rmdir \"%ls\"", beta);
    ZT_CHECK_EQ(zt::run_helper(L"fs_attempt", arguments), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    close_handle_chain(&chain);
    // Once the chain is closed the same changes go through.
    _snwprintf(arguments, ARRAYSIZE(arguments), L"rename \"%ls\" \"%ls-moved\"", alpha, alpha);
    // After closing, alpha can be renamed, so the refusals came from the chain's handles.
    ZT_CHECK_EQ(zt::run_helper(L"fs_attempt", arguments), 0u);
}

// ---- A chain kept from one directory to the next -------------------------------------------

// Every path of the walk, asked of a kept chain, must give what a chain of its own gives: the
// same answer, code and directory, and a target that can be listed, whichever levels were
// kept from the call before; the kept chain holds exactly its own levels, nothing more.
ZT_TEST(a_kept_chain_answers_each_path_like_a_chain_of_its_own) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"kept"));
    static const wchar_t* const made[] = {L"alpha", L"alpha\\beta", L"alpha\\beta\\deep", L"alpha\\gamma", L"other"};
    for (const wchar_t* name : made) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(path, dir, name) && zt::make_dir(path));
    }
    wchar_t file[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(file, dir, L"alpha\\plain.txt") && zt::make_file(file, 10));

    // Each step after the one above it: deeper, a sibling, back up to a level that was opened
    // for traversal only, the same again, missing, through a file, malformed, a trailing
    // separator, another spelling, and back after failures.
    static const wchar_t* const walk[] = {
        L"alpha\\beta\\deep", L"alpha\\gamma", L"alpha", L"alpha", L"alpha\\beta\\deep", L"alpha\\beta",
        L"alpha\\missing", L"alpha\\missing\\deeper", L"alpha\\beta", L"alpha\\plain.txt", L"alpha\\plain.txt\\x",
        L"alpha\\\\beta", L"alpha\\beta\\", L"ALPHA\\Beta", L"other", L"alpha\\beta\\deep", L"alpha",
    };
    // calloc gives a zeroed KeptChain, the state every kept chain in these tests starts from; it
    // is released and freed at the end.
    KeptChain* kept = static_cast<KeptChain*>(calloc(1, sizeof(KeptChain)));
    ZT_REQUIRE(kept != nullptr);
    const int before = zt::count_open_handles();
    for (const wchar_t* step : walk) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(path, dir, step));
        HandleChain chain{};
        FileIdentity want{};
        DWORD own_error = NOT_A_CODE;
        // A separate chain is opened for the same path as the reference answer; its handles are
        // closed before the count is compared.
        HANDLE own_handle = open_handle_chain(path, &chain, &want, &own_error);

        FileIdentity identity{};
        DWORD error = NOT_A_CODE;
        HANDLE target = reopen_kept_chain(kept, path, &identity, &error);
        bool ok = ZT_CHECK_EQ(target != nullptr, own_handle != nullptr);
        ok &= ZT_CHECK_EQ(error, own_error);
        if (target && own_handle) {
            ok &= ZT_CHECK(same_object(identity, want));
            // The target must be the kept chain's last level.
            ok &= ZT_CHECK(target == kept->chain.handles[kept->chain.count - 1]);
            alignas(8) uint8_t batch[4096];
            ok &= ZT_CHECK(GetFileInformationByHandleEx(target, FileIdBothDirectoryRestartInfo, batch, sizeof(batch)));
        }
        if (own_handle) close_handle_chain(&chain);
        // With the reference chain closed, the handles left open are exactly the kept chain's
        // levels.
        ok &= ZT_CHECK_EQ(zt::count_open_handles() - before, static_cast<int>(kept->chain.count));
        // A failed chain holds nothing, whatever the call before had opened.
        if (!target) ok &= ZT_CHECK_EQ(zt::count_open_handles(), before);
        if (!ok) zt::print(L"    step %ls\n", step);
    }
    // Releasing closes the kept levels and resets count; the memory itself is freed separately.
    release_kept_chain(kept);
    ZT_CHECK_EQ(kept->chain.count, 0u);
    ZT_CHECK_EQ(zt::count_open_handles(), before);
    free(kept);
}

// The levels a kept chain shares with the next directory stay held, so they still cannot be
// moved; the level it left is closed and can be.
ZT_TEST(a_kept_chain_holds_the_shared_levels_and_lets_the_old_tail_go) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t alpha[zt::FIXTURE_PATH_CHARS];
    wchar_t beta[zt::FIXTURE_PATH_CHARS];
    wchar_t gamma[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"kept-held"));
    ZT_REQUIRE(zt::join(alpha, dir, L"alpha") && zt::make_dir(alpha));
    ZT_REQUIRE(zt::join(beta, alpha, L"beta") && zt::make_dir(beta));
    ZT_REQUIRE(zt::join(gamma, alpha, L"gamma") && zt::make_dir(gamma));
    KeptChain* kept = static_cast<KeptChain*>(calloc(1, sizeof(KeptChain)));
    ZT_REQUIRE(kept != nullptr);
    FileIdentity identity{};
    DWORD error = NOT_A_CODE;
    // After beta then gamma, the chain shares alpha and the levels above it with the first path
    // and has let beta go.
    ZT_REQUIRE(reopen_kept_chain(kept, beta, &identity, &error) != nullptr);
    ZT_REQUIRE(reopen_kept_chain(kept, gamma, &identity, &error) != nullptr);

    struct Case { const wchar_t* path; DWORD want; };
    // alpha and gamma stay held; beta was closed when the chain moved on and can be renamed.
    const Case cases[] = {{alpha, ERROR_SHARING_VIOLATION}, {gamma, ERROR_SHARING_VIOLATION}, {beta, 0}};
    for (const Case& c : cases) {
        wchar_t arguments[3 * zt::FIXTURE_PATH_CHARS];
        _snwprintf(arguments, ARRAYSIZE(arguments), L"rename \"%ls\" \"%ls-moved\"", c.path, c.path);
        if (!ZT_CHECK_EQ(zt::run_helper(L"fs_attempt", arguments), c.want)) zt::print(L"    rename of %ls\n", c.path);
    }
    release_kept_chain(kept);
    wchar_t arguments[3 * zt::FIXTURE_PATH_CHARS];
    _snwprintf(arguments, ARRAYSIZE(arguments), L"rename \"%ls\" \"%ls-moved\"", alpha, alpha);
    // After release alpha can be renamed as well.
    ZT_CHECK_EQ(zt::run_helper(L"fs_attempt", arguments), 0u);
    free(kept);
}

// However a kept chain fails, none of its levels stays held: another process can rename each
// directory it had opened on the way, its root's first level included.
ZT_TEST(a_failed_kept_chain_lets_every_level_go) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    wchar_t alpha[zt::FIXTURE_PATH_CHARS];
    wchar_t beta[zt::FIXTURE_PATH_CHARS];
    wchar_t file[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"kept-failed"));
    ZT_REQUIRE(zt::join(alpha, dir, L"alpha") && zt::make_dir(alpha));
    ZT_REQUIRE(zt::join(beta, alpha, L"beta") && zt::make_dir(beta));
    ZT_REQUIRE(zt::join(file, beta, L"plain.txt") && zt::make_file(file, 10));
    struct Case { const wchar_t* what; const wchar_t* tail; DWORD error; };
    static constexpr Case cases[] = {
        {L"missing",            L"missing",              ERROR_FILE_NOT_FOUND},
        {L"missing, deeper",    L"missing\\deeper",      ERROR_PATH_NOT_FOUND},
        {L"a file on the way",  L"plain.txt\\x",         ERROR_ACCESS_DENIED},
        {L"trailing separator", L"",                     0},
        {L"malformed",          L"a|b",                  ERROR_INVALID_NAME},
    };
    KeptChain* kept = static_cast<KeptChain*>(calloc(1, sizeof(KeptChain)));
    ZT_REQUIRE(kept != nullptr);
    const int before = zt::count_open_handles();
    for (const Case& c : cases) {
        FileIdentity identity{};
        DWORD error = NOT_A_CODE;
        // Each case first holds beta through the kept chain, so the failing call below starts from
        // held levels.
        ZT_REQUIRE(reopen_kept_chain(kept, beta, &identity, &error) != nullptr);
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        // An empty tail leaves a trailing separator after beta.
        _snwprintf(path, ARRAYSIZE(path), L"%ls\\%ls", beta, c.tail);
        bool ok = ZT_CHECK(reopen_kept_chain(kept, path, &identity, &error) == nullptr);
        // Wine may answer a missing parent with either code, as for a chain of its own.
        if (c.error == ERROR_PATH_NOT_FOUND) ok &= ZT_CHECK(error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND);
        else ok &= ZT_CHECK_EQ(error, c.error);
        // A failure leaves the kept chain empty and the handle count where it was.
        ok &= ZT_CHECK_EQ(kept->chain.count, 0u);
        ok &= ZT_CHECK_EQ(zt::count_open_handles(), before);
        for (const wchar_t* level : {dir, alpha, beta}) {
            wchar_t moved[zt::FIXTURE_PATH_CHARS];
            wchar_t arguments[3 * zt::FIXTURE_PATH_CHARS];
            _snwprintf(moved, ARRAYSIZE(moved), L"%ls-moved", level);
            _snwprintf(arguments, ARRAYSIZE(arguments), L"rename \"%ls\" \"%ls\"", level, moved);
            // Each level is renamed by another process and moved back with MoveFileW, so the next
            // case finds the same paths.
            ok &= ZT_CHECK_EQ(zt::run_helper(L"fs_attempt", arguments), 0u);
            ok &= ZT_CHECK(MoveFileW(moved, level) != 0);
        }
        if (!ok) zt::print(L"    %ls\n", c.what);
    }
    release_kept_chain(kept);
    free(kept);
}

// ---- Files inside a chain's directory -------------------------------------------------------

// The identity read from a file's own records must be the one GetFileInformationByHandle
// gives, field for field, or scan records and deletion checks would disagree; and the open
// refuses what open_verified refuses.
ZT_TEST(a_file_opened_in_a_chain_has_the_identity_windows_reports_and_the_same_refusals) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(fresh(dir, L"in-chain"));
    wchar_t first[zt::FIXTURE_PATH_CHARS];
    wchar_t second[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(first, dir, L"linked-a.tmp") && zt::make_file(first, 5));
    ZT_REQUIRE(zt::join(second, dir, L"linked-b.tmp") && CreateHardLinkW(second, first, nullptr));
    wchar_t alias_target[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(alias_target, dir, L"A Rather Long File Name.tmp") && zt::make_file(alias_target, 3));
    wchar_t alias[zt::FIXTURE_PATH_CHARS];
    const DWORD n = GetShortPathNameW(alias_target, alias, ARRAYSIZE(alias));
    // The short alias must differ from the long name for its case to mean anything.
    ZT_REQUIRE(n > 0 && n < ARRAYSIZE(alias) && !names_equal(alias, alias_target));

    struct Case { const wchar_t* name; uint64_t size; DWORD attributes; DWORD want; const wchar_t* whole_path; };
    // attributes ~0u marks a case with nothing to make: the alias names an existing file and
    // gone.tmp must not exist.
    const Case cases[] = {
        {L"plain.tmp", 5000, 0, 0},
        {L"empty.tmp", 0, 0, 0},
        {L"hidden.tmp", 70000, FILE_ATTRIBUTE_HIDDEN, 0},
        {L"read-only.tmp", 100, FILE_ATTRIBUTE_READONLY, ERROR_ACCESS_DENIED},
        {L"system.tmp", 100, FILE_ATTRIBUTE_SYSTEM, ERROR_ACCESS_DENIED},
        {L"linked-a.tmp", 0, 0, ERROR_ACCESS_DENIED},
        {L"sub", 0, FILE_ATTRIBUTE_DIRECTORY, ERROR_ACCESS_DENIED},
        {L"short alias", 0, ~0u, ERROR_INVALID_NAME, alias},
        {L"gone.tmp", 0, ~0u, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        // The alias case uses its whole path rather than a name in the fresh folder.
        if (c.whole_path) _snwprintf(path, ARRAYSIZE(path), L"%ls", c.whole_path);
        else ZT_REQUIRE(zt::join(path, dir, c.name));
        // Directories are made, files with a size are made, and an empty file only if missing, so
        // linked-a.tmp keeps the second name made above.
        if (c.attributes == FILE_ATTRIBUTE_DIRECTORY) ZT_REQUIRE(zt::make_dir(path));
        else if (c.attributes != ~0u && c.size) ZT_REQUIRE(zt::make_file(path, c.size, c.attributes));
        else if (c.attributes != ~0u && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
            ZT_REQUIRE(zt::make_file(path, 0, c.attributes));
        wchar_t prefixed[PREFIXED_PATH_CHARS];
        _snwprintf(prefixed, ARRAYSIZE(prefixed), L"\\\\?\\%ls", path);
        for (int for_delete = 0; for_delete <= 1; ++for_delete) {
            const int before = zt::count_open_handles();
            FileIdentity identity{};
            FILE_STANDARD_INFO standard{};
            DWORD error = NOT_A_CODE;
            // The volume serial is passed in and must come back in the identity unchanged;
            // for_delete is tried off and on with the same expected refusals.
            HANDLE h = open_verified_file_in(prefixed, 0x5EA1u, for_delete, &identity, &standard, &error);
            bool ok = ZT_CHECK_EQ(h != nullptr, c.want == 0);
            ok &= ZT_CHECK_EQ(error, c.want);
            if (h) {
                // Each identity field is compared with what GetFileInformationByHandle reports for
                // the same handle.
                BY_HANDLE_FILE_INFORMATION info{};
                ok &= ZT_CHECK(GetFileInformationByHandle(h, &info));
                ok &= ZT_CHECK_EQ(identity.volume_serial, 0x5EA1u);
                ok &= ZT_CHECK_EQ(identity.attributes, static_cast<uint32_t>(info.dwFileAttributes));
                ok &= ZT_CHECK(CompareFileTime(&identity.creation_time, &info.ftCreationTime) == 0);
                ok &= ZT_CHECK(CompareFileTime(&identity.last_access_time, &info.ftLastAccessTime) == 0);
                ok &= ZT_CHECK(CompareFileTime(&identity.last_write_time, &info.ftLastWriteTime) == 0);
                ok &= ZT_CHECK_EQ(identity.size_high, static_cast<uint32_t>(info.nFileSizeHigh));
                ok &= ZT_CHECK_EQ(identity.size_low, static_cast<uint32_t>(info.nFileSizeLow));
                ok &= ZT_CHECK_EQ(identity.link_count, static_cast<uint32_t>(info.nNumberOfLinks));
                ok &= ZT_CHECK_EQ(identity.index_high, static_cast<uint32_t>(info.nFileIndexHigh));
                ok &= ZT_CHECK_EQ(identity.index_low, static_cast<uint32_t>(info.nFileIndexLow));
                // standard must report the size the file was made with and an allocation no
                // smaller than it.
                ok &= ZT_CHECK_EQ(static_cast<uint64_t>(standard.EndOfFile.QuadPart), c.size);
                ok &= ZT_CHECK(standard.AllocationSize.QuadPart >= standard.EndOfFile.QuadPart);
                CloseHandle(h);
            }
            // Opened or refused, the call must leave no handle once h is closed.
            ok &= ZT_CHECK_EQ(zt::count_open_handles(), before);
            if (!ok) zt::print(L"    %ls, for delete %d\n", c.name, for_delete);
        }
    }
}
