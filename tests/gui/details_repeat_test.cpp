// Repeated use in one run of the program: scan, clean, scan, clean, with a file held open by a
// second program in each clean. Details then tells the clean that just ended, once, and keeps
// no section of an earlier attempt; in Arabic it reads right to left with each path isolated.
#include "driver.h"
#include "fixture.h"
#include "profile_fixture.h"
#include "zt.h"

#include <cstddef>
#include <cwchar>

#include "app/app_internal.h"
#include "ids.h"
#include "fs/memory.h"
#include "worker/worker.h"

namespace {

constexpr DWORD OPERATION_WAIT_MS = 60000;
constexpr int DETAILS_CHARS = 140000;

constexpr gui::Planted FILES[] = {
    {gui::BASE_TEMP, L"zvk-repeat\\first.tmp", 4000, 9, 1},
    {gui::BASE_TEMP, L"zvk-repeat\\second.tmp", 6000, 9, 1},
    {gui::BASE_TEMP, L"zvk-repeat\\third.tmp", 8000, 9, 1},
};

int count_of(const wchar_t* text, const wchar_t* piece) {
    int count = 0;
    for (const wchar_t* at = text; (at = wcsstr(at, piece)) != nullptr; at += wcslen(piece)) ++count;
    return count;
}

bool scan(gui::App* app) {
    gui::click_and_wait(*app, IDC_SCAN);
    return gui::wait_idle(app, OPERATION_WAIT_MS);
}

// Clean through the confirmation, with `held` (if any) held open without delete sharing.
bool clean(gui::App* app, const wchar_t* held) {
    gui::click(*app, IDC_CLEAN);
    if (!gui::wait_status(app, L"Review the current count and size", 10000)) return false;
    zt::HeldObject holder{};
    DWORD error = 0;
    if (held && !zt::hold_open(&holder, held, FILE_SHARE_READ | FILE_SHARE_WRITE, &error)) return false;
    gui::click_and_wait(*app, IDC_CLEAN);
    const bool done = gui::wait_idle(app, OPERATION_WAIT_MS);
    if (held) zt::release(&holder);
    return done;
}

void open_details(const gui::App& app, wchar_t* text) {
    if (!gui::visible(app, IDC_DETAILS_TEXT)) gui::click_and_wait(app, IDC_DETAILS);
    gui::details_text(app, text, DETAILS_CHARS);
}

void close_details(const gui::App& app) {
    if (gui::visible(app, IDC_DETAILS_TEXT)) gui::click_and_wait(app, IDC_DETAILS);
}

// The outcome lines of the clean in the program's scan set, as Details must show them once.
bool check_outcome(gui::App* app, const wchar_t* details) {
    ScanSet* set = alloc_zeroed<ScanSet>(1);
    if (!set) return false;
    const bool read = gui::read_global(app, "g_operation", offsetof(OperationState, scan_set), set, sizeof(*set));
    wchar_t outcome[600];
    _snwprintf(outcome, ARRAYSIZE(outcome),
               L"Deferred while a browser was open: %llu\r\nChanged after the scan: %llu\r\nCould not be deleted: %llu\r\n"
               L"Path verified absent after closing the delete handle: %llu\r\n",
               set->deferred.count, set->changed_count, set->failed_count, set->verified_absent.count);
    free_block(set);
    return ZT_CHECK(read) && ZT_CHECK_EQ(count_of(details, outcome), 1);
}

}  // namespace

ZT_TEST(repeated_scans_and_cleans_show_only_the_latest_clean_in_details) {
    gui::Bases bases{};
    ZT_REQUIRE(gui::find_bases(&bases));
    gui::Planting planting(bases, FILES, ARRAYSIZE(FILES));
    ZT_REQUIRE(planting.planted());
    wchar_t paths[ARRAYSIZE(FILES)][zt::FIXTURE_PATH_CHARS];
    for (size_t i = 0; i < ARRAYSIZE(FILES); ++i) ZT_REQUIRE(gui::full_path(bases, FILES[i].base, FILES[i].relative, paths[i]));
    wchar_t* details = alloc_zeroed<wchar_t>(DETAILS_CHARS);
    ZT_REQUIRE(details);
    gui::set_language_string(L"english");
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start(&app));

    // First round: the first file is held, so it stays and is sampled.
    ZT_REQUIRE(scan(&app));
    ZT_REQUIRE(clean(&app, paths[0]));
    ZT_CHECK(gui::exists(paths[0]) && !gui::exists(paths[1]));
    wchar_t held_first[zt::FIXTURE_PATH_CHARS + 40];
    wchar_t held_second[zt::FIXTURE_PATH_CHARS + 40];
    _snwprintf(held_first, ARRAYSIZE(held_first), L"32 [open for deletion] %ls\r\n", paths[0]);
    _snwprintf(held_second, ARRAYSIZE(held_second), L"32 [open for deletion] %ls\r\n", paths[1]);
    open_details(app, details);
    ZT_CHECK_EQ(count_of(details, held_first), 1);
    ZT_CHECK_EQ(count_of(details, L"Browser closure: remaining processes 0;"), 1);

    // Second round: the second file comes back and is held; the first one goes. The scan is
    // compared with the first clean.
    ZT_REQUIRE(gui::plant_file(paths[1], 6000, 9 * gui::DAY));
    ZT_REQUIRE(scan(&app));
    open_details(app, details);
    ZT_CHECK_EQ(count_of(details, L"Previous cleanup: verified deleted "), 1);
    ZT_CHECK_EQ(count_of(details, held_first), 1);
    ZT_REQUIRE(clean(&app, paths[1]));
    ZT_CHECK(!gui::exists(paths[0]) && gui::exists(paths[1]));

    open_details(app, details);
    if (!check_outcome(&app, details)) zt::print(L"%ls\n", details);
    ZT_CHECK_EQ(count_of(details, held_second), 1);
    ZT_CHECK_EQ(count_of(details, held_first), 0);
    ZT_CHECK_EQ(count_of(details, L"Previous cleanup:"), 0);
    ZT_CHECK_EQ(count_of(details, L"Compared with the last cleanup"), 0);
    ZT_CHECK_EQ(count_of(details, L"Examples of skipped paths with the Windows error code:\r\n"), 1);
    ZT_CHECK_EQ(count_of(details, L"Browser closure: remaining processes 0;"), 1);
    wchar_t tagged[zt::FIXTURE_PATH_CHARS + 40];
    _snwprintf(tagged, ARRAYSIZE(tagged), L"  %ls\r\n", paths[0]);
    ZT_CHECK_EQ(count_of(details, tagged), 1);
    ZT_CHECK(wcsstr(details, L"[DELETED] ") != nullptr && wcsstr(details, L"[SKIPPED] ") != nullptr);

    // Third round without browser caches: no browser check runs, so none is reported.
    close_details(app);
    gui::click_and_wait(app, IDC_CATEGORY_BASE + CATEGORY_BROWSER_CACHE);
    ZT_REQUIRE(gui::plant_file(paths[2], 8000, 9 * gui::DAY));
    ZT_REQUIRE(scan(&app));
    ZT_REQUIRE(clean(&app, nullptr));
    open_details(app, details);
    if (!check_outcome(&app, details)) zt::print(L"%ls\n", details);
    ZT_CHECK_EQ(count_of(details, L"Browser closure:"), 0);
    ZT_CHECK_EQ(count_of(details, held_second), 0);
    ZT_CHECK_EQ(count_of(details, L"Examples of skipped paths"), 0);

    // Arabic: the box reads right to left, and each path stays whole inside an isolate.
    gui::click_and_wait(app, IDC_LANGUAGE);
    gui::details_text(app, details, DETAILS_CHARS);
    const LONG_PTR style = GetWindowLongPtrW(gui::control(app, IDC_DETAILS_TEXT), GWL_EXSTYLE);
    ZT_CHECK((style & WS_EX_RTLREADING) != 0);
    ZT_CHECK((style & WS_EX_RIGHT) != 0);
    wchar_t isolated[zt::FIXTURE_PATH_CHARS + 8];
    _snwprintf(isolated, ARRAYSIZE(isolated), L"  \u2066%ls\u2069\r\n", paths[2]);
    if (!ZT_CHECK_EQ(count_of(details, isolated), 1)) zt::print(L"%ls\n", details);
    ZT_CHECK(wcsstr(details, L"\u2066[DELETED]\u2069 ") != nullptr);
    gui::click_and_wait(app, IDC_LANGUAGE);
    ZT_CHECK((GetWindowLongPtrW(gui::control(app, IDC_DETAILS_TEXT), GWL_EXSTYLE) & WS_EX_RTLREADING) == 0);

    free_block(details);
    ZT_CHECK_EQ(gui::close(&app), 0);
}
