// Work folders that cancelled media tool setups left in the temporary folder: which names are the
// setup script's own, and what their removal takes and what it leaves: folders of other names, a
// folder whose setup still runs (its marker held by a second process), a work folder name that is
// a link, and a work folder holding a link (both made from the Linux side, to a victim folder).
#include "zt.h"
#include "fixture.h"
#include "unix_side.h"

#include <cstdio>
#include <cwchar>

#include "tools/downloader_internal.h"

namespace {

constexpr wchar_t VICTIM[] = L"C:\\ztest\\setup_folders_victim";

struct Path {
    wchar_t value[zt::FIXTURE_PATH_CHARS];
};

Path in_temp(const wchar_t* name) {
    Path temp{};
    Path path{};
    (void)(zt::temp_folder(temp.value) && zt::join(path.value, temp.value, name));
    return path;
}

Path inside(const Path& folder, const wchar_t* name) {
    Path path{};
    (void)zt::join(path.value, folder.value, name);
    return path;
}

bool exists(const Path& path) {
    return GetFileAttributesW(path.value) != INVALID_FILE_ATTRIBUTES;
}

bool make_tree(const Path& root, const wchar_t* const* entries, size_t count) {
    return zt::make_dir(root.value) && zt::make_tree(root.value, entries, count, 1000);
}

}  // namespace

ZT_TEST(only_the_setup_scripts_own_folder_names_are_work_folders) {
    struct Case {
        const wchar_t* name;
        int want;
    };
    static const Case cases[] = {
        {L"zorvek-media-tools-0123456789abcdef0123456789abcdef",     1},
        {L"zorvek-media-tools-00000000000000000000000000000000",     1},
        {L"zorvek-media-tools-0123456789ABCDEF0123456789abcdef",     0},   // the script writes lower case
        {L"zorvek-media-tools-0123456789abcdef0123456789abcde",      0},   // 31 digits
        {L"zorvek-media-tools-0123456789abcdef0123456789abcdef0",    0},   // 33 digits
        {L"zorvek-media-tools-0123456789abcdef0123456789abcdeg",     0},
        {L"zorvek-media-tools-01234567-89ab-cdef-0123-456789abcdef", 0},
        {L"zorvek-media-tools-0123456789abcdef0123456789abcdef.old", 0},
        {L"zorvek-media-tools-0123456789abcdef0123456789abcdef ",    0},
        {L"Zorvek-Media-Tools-0123456789abcdef0123456789abcdef",     0},
        {L"xzorvek-media-tools-0123456789abcdef0123456789abcdef",    0},
        {L"zorvek-media-tools-",                                     0},
        {L"zorvek-media-tools",                                      0},
        {L"",                                                        0},
    };
    for (const Case& c : cases) {
        if (!ZT_CHECK_EQ(is_setup_work_folder_name(c.name), c.want)) zt::print(L"  name \"%ls\"\n", c.name);
    }
}

ZT_TEST(stale_work_folders_go_and_nothing_else_does) {
    static const wchar_t* const WORK_TREE[] = {
        L"in-use",
        L"yt-dlp.exe",
        L"ffmpeg.sha256",
        L"ffmpeg-master-latest-win64-gpl.zip",
        L"ffmpeg\\",
        L"ffmpeg\\ffmpeg-master-latest-win64-gpl\\",
        L"ffmpeg\\ffmpeg-master-latest-win64-gpl\\bin\\",
        L"ffmpeg\\ffmpeg-master-latest-win64-gpl\\bin\\ffmpeg.exe",
        L"ffmpeg\\ffmpeg-master-latest-win64-gpl\\bin\\ffprobe.exe",
        L"ffmpeg\\ffmpeg-master-latest-win64-gpl\\doc\\",
        L"ffmpeg\\ffmpeg-master-latest-win64-gpl\\doc\\ffmpeg.html",
        L"deno\\",
    };
    static const wchar_t* const ONE_FILE[] = {L"a.zip"};
    static const wchar_t* const VICTIM_TREE[] = {L"keep.txt", L"sub\\", L"sub\\keep.exe"};

    const Path stale = in_temp(L"zorvek-media-tools-0123456789abcdef0123456789abcd01");
    const Path running = in_temp(L"zorvek-media-tools-0123456789abcdef0123456789abcd02");
    const Path as_file = in_temp(L"zorvek-media-tools-0123456789abcdef0123456789abcd03");
    const Path linked = in_temp(L"zorvek-media-tools-0123456789abcdef0123456789abcd04");
    const Path holding_link = in_temp(L"zorvek-media-tools-0123456789abcdef0123456789abcd05");
    const Path upper = in_temp(L"zorvek-media-tools-0123456789ABCDEF0123456789ABCD06");
    const Path suffixed = in_temp(L"zorvek-media-tools-0123456789abcdef0123456789abcd07.old");
    const Path other = in_temp(L"other-media-tools-0123456789abcdef0123456789abcd08");
    Path victim{};
    wcscpy(victim.value, VICTIM);
    CreateDirectoryW(L"C:\\ztest", nullptr);

    ZT_REQUIRE(make_tree(stale, WORK_TREE, ARRAYSIZE(WORK_TREE)));
    ZT_REQUIRE(make_tree(running, WORK_TREE, ARRAYSIZE(WORK_TREE)));
    ZT_REQUIRE(zt::make_file(as_file.value, 10));
    ZT_REQUIRE(make_tree(upper, ONE_FILE, 1));
    ZT_REQUIRE(make_tree(suffixed, ONE_FILE, 1));
    ZT_REQUIRE(make_tree(other, ONE_FILE, 1));
    ZT_REQUIRE(make_tree(victim, VICTIM_TREE, ARRAYSIZE(VICTIM_TREE)));
    ZT_REQUIRE(zt::make_unix_link(linked.value, VICTIM));
    ZT_REQUIRE(make_tree(holding_link, ONE_FILE, 1));
    ZT_REQUIRE(zt::make_unix_link(inside(holding_link, L"link").value, VICTIM));
    ZT_REQUIRE(exists(inside(linked, L"keep.txt")));

    // A setup that still runs holds its marker open without sharing.
    zt::HeldObject held{};
    DWORD error = 0;
    ZT_REQUIRE(zt::hold_open(&held, inside(running, L"in-use").value, 0, &error));

    ZT_CHECK_EQ(remove_stale_setup_folders(), 1u);
    ZT_CHECK(!exists(stale));
    // Nothing of a running setup's folder is touched.
    for (const wchar_t* entry : WORK_TREE) ZT_CHECK(exists(inside(running, entry)));
    ZT_CHECK(exists(as_file));
    ZT_CHECK(exists(inside(upper, L"a.zip")));
    ZT_CHECK(exists(inside(suffixed, L"a.zip")));
    ZT_CHECK(exists(inside(other, L"a.zip")));
    // Links are neither followed nor removed; a folder holding one stays.
    ZT_CHECK(exists(linked));
    ZT_CHECK(exists(holding_link));
    ZT_CHECK(exists(inside(holding_link, L"link")));
    for (const wchar_t* kept : VICTIM_TREE) ZT_CHECK(exists(inside(victim, kept)));

    // Once the setup has ended, its folder is stale too.
    zt::release(&held);
    ZT_CHECK_EQ(remove_stale_setup_folders(), 1u);
    ZT_CHECK(!exists(running));
    ZT_CHECK(exists(holding_link));
    for (const wchar_t* kept : VICTIM_TREE) ZT_CHECK(exists(inside(victim, kept)));
    ZT_CHECK_EQ(remove_stale_setup_folders(), 0u);
}
