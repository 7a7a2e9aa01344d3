// The browser steps of a clean, driven through the real window with stand-in browsers: nothing
// is closed without the first consent, nothing is ended without the second, and a refusal at
// either deletes nothing.
#include "driver.h"
#include "profile_fixture.h"
#include "zt.h"

#include <cstddef>
#include <cwchar>

#include "app/app_internal.h"
#include "ids.h"
#include "worker/worker.h"

using gui::BASE_LOCAL;

namespace {

// This is the bound on how long a scan or clean may take to go idle.
constexpr DWORD OPERATION_WAIT_MS = 60000;
// The polite closure waits 10 s for a browser that ignores WM_CLOSE.
constexpr DWORD CLOSURE_WAIT_MS = 40000;
// This is the size of the details buffer, which check_closure_line keeps static so that it stays
// off the stack.
constexpr int DETAILS_CHARS = 140000;

// The fixture is two files in Chrome's default profile cache under local app data. The one named
// Cookies is marked gui::STAYS, and the tests expect it to survive a clean.
constexpr gui::Planted CACHE[] = {
    {BASE_LOCAL, L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\data_1", 6000, 0, 0},
    {BASE_LOCAL, L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\Cookies", 6000, 0, gui::STAYS},
};

// The box's text is the header followed directly by the question, and answer_consent joins the two
// parts to compare them.
struct Consent {
    const wchar_t* header;
    const wchar_t* question;
};

constexpr Consent FIRST = {
    L"ZORVEK will close these browsers before cleanup:\r\nChrome\r\nProcesses: 1",
    L"\r\n\r\nSave your work first; downloads may stop and unsaved data may be lost. The program will request normal "
    L"closure, then rescan and show the updated size before deletion confirmation.\r\n\r\nAllow closing these browsers?"};
// This box appears only when a browser is still running after the polite closure has given up.
constexpr Consent SECOND = {
    L"Browser processes are still open or running in the background:\r\nChrome\r\nProcesses: 1",
    L"\r\n\r\nAllow force-ending these processes? Unsaved form data may be lost and downloads may stop. No cancels "
    L"cleanup; processes will not be forced to end without permission."};

// The planted cache, removed again when the test ends.
struct Fixture {
    gui::Bases bases{};
    wchar_t cache_file[zt::FIXTURE_PATH_CHARS];
    wchar_t cookies[zt::FIXTURE_PATH_CHARS];
    Fixture() = default;
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    // Unplanting in the destructor removes the fixture even when a ZT_REQUIRE stops the test
    // early. Copying is deleted so the files are unplanted once.
    ~Fixture() { gui::unplant(bases, CACHE, ARRAYSIZE(CACHE)); }
};

// The checks short-circuit: if a base cannot be found or planting fails, the paths stay unfilled
// and the result is false.
bool prepare(Fixture* f) {
    return gui::find_bases(&f->bases) && gui::plant(f->bases, CACHE, ARRAYSIZE(CACHE)) &&
           gui::full_path(f->bases, CACHE[0].base, CACHE[0].relative, f->cache_file) &&
           gui::full_path(f->bases, CACHE[1].base, CACHE[1].relative, f->cookies);
}

// Waits for the consent box, checks its words and answers it.
bool answer_consent(gui::App* app, const Consent& consent, int button, DWORD wait_ms) {
    // The caller chooses the wait: 10 s for the first box, or CLOSURE_WAIT_MS for the second,
    // which comes only after the polite closure's own wait.
    HWND box = gui::wait_message_box(*app, wait_ms);
    if (!ZT_CHECK(box != nullptr)) return false;
    wchar_t text[2048];
    gui::message_box_text(box, text, ARRAYSIZE(text));
    wchar_t want[2048];
    _snwprintf(want, ARRAYSIZE(want), L"%ls%ls", consent.header, consent.question);
    // A mismatch is recorded, but the box is still answered so that the window is not left
    // blocked.
    ZT_CHECK_EQ(text, want);
    wchar_t caption[128];
    gui::text_of(box, caption, ARRAYSIZE(caption));
    ZT_CHECK_EQ(caption, L"ZORVEK CLEANER 1.3.5 x64 — الزورفيك للتنظيف");
    gui::answer_message_box(box, button);
    // The answer counts as given only once the box has gone, within 5 s.
    return gui::wait_until(5000, [&] { return !IsWindow(box); });
}

bool start_and_scan(gui::App* app) {
    gui::set_language_string(L"english");
    if (!gui::start(app)) return false;
    wchar_t drive = 0;
    // The drive letter is read from the running program's g_operation. The planted cache lies on
    // C:, so a different default drive fails the setup.
    if (!gui::read_global(app, "g_operation", offsetof(OperationState, drive_letter), &drive, sizeof(drive)) ||
        drive != L'C')
        return false;
    gui::click_and_wait(*app, IDC_SCAN);
    return gui::wait_idle(app, OPERATION_WAIT_MS);
}

void check_closure_line(gui::App* app, const wchar_t* line) {
    // The details text is printed in full on a miss, so the failure shows what the window actually
    // reported.
    static wchar_t details[DETAILS_CHARS];
    gui::click_and_wait(*app, IDC_DETAILS);
    gui::details_text(*app, details, DETAILS_CHARS);
    if (!ZT_CHECK(wcsstr(details, line) != nullptr)) zt::print(L"%ls\n", details);
    // The second click hides the details again, leaving the window as it was before.
    gui::click_and_wait(*app, IDC_DETAILS);
}

}  // namespace

ZT_TEST(first_consent_no_keeps_everything_yes_closes_rescans_and_confirms) {
    Fixture f;
    ZT_REQUIRE(prepare(&f));
    gui::StandIns browsers;
    const int chrome = browsers.start(L"browser_standin", L"C:\\ztest\\gui-consent\\polite\\chrome.exe", L"window");
    ZT_REQUIRE(chrome >= 0);
    ZT_REQUIRE(browsers.wait_window(chrome, 10000) != nullptr);

    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(start_and_scan(&app));
    gui::check_status(&app, L"Scan complete. Select Clean to remove the eligible files. Clean will ask permission to close "
                            L"browsers.");

    gui::click(app, IDC_CLEAN);
    // Answering No must leave everything as it was: the browser keeps running, the cache stays and
    // Clean remains enabled.
    ZT_REQUIRE(answer_consent(&app, FIRST, IDNO, 10000));
    ZT_CHECK(gui::wait_status(&app, L"Browser closure was declined. No deletion started.", 5000));
    ZT_CHECK(browsers.runs(chrome));
    ZT_CHECK(gui::exists(f.cache_file));
    ZT_CHECK(gui::enabled(app, IDC_CLEAN));
    check_closure_line(&app, L"Browser closure: remaining processes 1; could not check 0; Windows: 0; "
                             L"force consent obtained: no\r\nChrome\r\n");

    // Yes: the browser is asked to close, the drive is scanned again and the numbers confirmed.
    gui::click(app, IDC_CLEAN);
    ZT_REQUIRE(answer_consent(&app, FIRST, IDYES, 10000));
    ZT_CHECK_EQ(browsers.exit_code(chrome, 15000), 0u);
    ZT_REQUIRE(gui::wait_status(&app, L"Review the current count and size", CLOSURE_WAIT_MS));
    ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
    wchar_t caption[64];
    gui::text_of(gui::control(app, IDC_CLEAN), caption, 64);
    // After the rescan, the Clean button asks for confirmation and nothing has been deleted yet.
    ZT_CHECK_EQ(caption, L"Confirm deletion");
    ZT_CHECK(gui::exists(f.cache_file));

    // Confirming deletes the cache file, but the Cookies file stays.
    gui::click_and_wait(app, IDC_CLEAN);
    ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
    gui::check_status(&app, L"Cleanup complete.");
    ZT_CHECK(!gui::exists(f.cache_file));
    ZT_CHECK(gui::exists(f.cookies));
    // After the closure the line shows 0 remaining processes and an empty browser list, hence the
    // blank line.
    check_closure_line(&app, L"Browser closure: remaining processes 0; could not check 0; Windows: 0; "
                             L"force consent obtained: no\r\n\r\n");
    ZT_CHECK_EQ(gui::close(&app), 0);
}

ZT_TEST(a_browser_that_ignores_closing_needs_the_second_consent) {
    Fixture f;
    ZT_REQUIRE(prepare(&f));
    gui::StandIns browsers;
    const int chrome = browsers.start(L"browser_standin", L"C:\\ztest\\gui-consent\\stubborn\\chrome.exe", L"stubborn");
    ZT_REQUIRE(chrome >= 0);
    ZT_REQUIRE(browsers.wait_window(chrome, 10000) != nullptr);

    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(start_and_scan(&app));
    gui::click(app, IDC_CLEAN);
    ZT_REQUIRE(answer_consent(&app, FIRST, IDYES, 10000));
    ZT_CHECK(gui::wait_status(&app, L"Closing browsers with your permission. Please wait…", 5000));
    // Refusing the second consent stops the clean with the browser still running and the cache
    // still present.
    ZT_REQUIRE(answer_consent(&app, SECOND, IDNO, CLOSURE_WAIT_MS));
    ZT_CHECK(gui::wait_status(&app, L"Ending remaining browsers was declined. No deletion started.", 5000));
    ZT_CHECK(browsers.runs(chrome));
    ZT_CHECK(gui::exists(f.cache_file));
    check_closure_line(&app, L"Browser closure: remaining processes 1; could not check 0; Windows: 0; "
                             L"force consent obtained: no\r\nChrome\r\n");

    // Both consents given: the browser is ended by force, then the rescan leads to the confirmation.
    gui::click(app, IDC_CLEAN);
    ZT_REQUIRE(answer_consent(&app, FIRST, IDYES, 10000));
    ZT_REQUIRE(answer_consent(&app, SECOND, IDYES, CLOSURE_WAIT_MS));
    // The test expects exit code 1 for a forced end, where the polite closure gave 0.
    ZT_CHECK_EQ(browsers.exit_code(chrome, 15000), 1u);
    ZT_REQUIRE(gui::wait_status(&app, L"Review the current count and size", CLOSURE_WAIT_MS));
    ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
    // Clicking Scan at the confirmation step cancels the clean. The cache stays, but the closure
    // line still records the force consent.
    gui::click_and_wait(app, IDC_SCAN);
    gui::check_status(&app, L"Cleanup cancelled.");
    ZT_CHECK(gui::exists(f.cache_file));
    check_closure_line(&app, L"Browser closure: remaining processes 0; could not check 0; Windows: 0; "
                             L"force consent obtained: yes\r\n\r\n");
    ZT_CHECK_EQ(gui::close(&app), 0);
}

ZT_TEST(without_browser_caches_clean_asks_nothing) {
    Fixture f;
    ZT_REQUIRE(prepare(&f));
    gui::StandIns browsers;
    const int chrome = browsers.start(L"browser_standin", L"C:\\ztest\\gui-consent\\unasked\\chrome.exe", L"window");
    ZT_REQUIRE(chrome >= 0);
    ZT_REQUIRE(browsers.wait_window(chrome, 10000) != nullptr);

    gui::set_language_string(L"english");
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start(&app));
    // Untick every category, which leaves nothing to scan, then tick the temporary files alone.
    for (int i = 0; i < CATEGORY_COUNT; ++i) gui::click_and_wait(app, IDC_CATEGORY_BASE + i);
    // With no category ticked there is nothing to scan, so the Scan button is disabled.
    ZT_CHECK(!gui::enabled(app, IDC_SCAN));
    gui::check_status(&app, L"The selection changed. Scan again to update the results.");
    // Only the Windows temp category is left ticked, so no browser cache is selected.
    gui::click_and_wait(app, IDC_CATEGORY_BASE + CATEGORY_WINDOWS_TEMP);
    ZT_CHECK(gui::enabled(app, IDC_SCAN));
    ZT_CHECK(!gui::enabled(app, IDC_CLEAN));

    static constexpr gui::Planted TEMP_FILE[] = {{gui::BASE_TEMP, L"zvk-unasked\\old.tmp", 3000, 8, 1}};
    gui::Planting planting(f.bases, TEMP_FILE, 1);
    ZT_REQUIRE(planting.planted());
    gui::click_and_wait(app, IDC_SCAN);
    ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
    // The status lacks the browser sentence that the first test sees, because no browser category
    // is selected.
    gui::check_status(&app, L"Scan complete. Select Clean to remove the eligible files.");

    gui::click(app, IDC_CLEAN);
    // Clean goes straight to the review step; no consent box may appear within 500 ms.
    ZT_CHECK(gui::wait_status(&app, L"Review the current count and size", 10000));
    ZT_CHECK(gui::wait_message_box(app, 500) == nullptr);
    // Clicking Scan here cancels the pending confirmation before the closure state is read.
    gui::click_and_wait(app, IDC_SCAN);
    // The flag starts true so that a failed read cannot make the !closure_checked check pass by
    // accident.
    bool closure_checked = true;
    ZT_CHECK(gui::read_global(&app, "g_main", offsetof(MainWindowState, closure_checked), &closure_checked,
                              sizeof(closure_checked)));
    ZT_CHECK(!closure_checked);
    ZT_CHECK(browsers.runs(chrome));
    // The browser cache is outside the selected category, so it is left in place.
    ZT_CHECK(gui::exists(f.cache_file));
    ZT_CHECK_EQ(gui::close(&app), 0);
}
