// Starts the program in a chosen language and captures its main states from the screen into
// 24-bit BMPs: idle, after a scan of a few planted files, confirming, and the details view.
// Usage: screenshot_tool APP.exe english|arabic|system OUT_PREFIX  (writes OUT_PREFIX-<state>.bmp)
#include "driver.h"
#include "profile_fixture.h"
#include "zt.h"

#include <cstddef>
#include <cstdio>
#include <cwchar>

#include "app/app_internal.h"
#include "ids.h"

namespace {

// A scan has up to one minute to finish before the scanned state is captured.
constexpr DWORD OPERATION_WAIT_MS = 60000;

// These files are planted before the program starts, so the scanned and confirming captures show
// found items.
constexpr gui::Planted SHOWN[] = {
    {gui::BASE_LOCAL, L"Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\data_2",   300000, 0,  0},
    {gui::BASE_TEMP,  L"zvk-screenshot\\setup.tmp",                                       90000,  9,  1},
    {gui::BASE_TEMP,  L"zvk-screenshot\\install.log",                                     40000,  30, 1},
    {gui::BASE_LOCAL, L"Microsoft\\Windows\\Explorer\\thumbcache_96.db",                   1200000, 0, 2},
};

// Builds PREFIX-state.bmp. The last character is forced to zero because _snwprintf leaves an
// overlong path unterminated. The window settles before capture so the shot shows finished
// drawing.
bool capture_state(const gui::App& app, const wchar_t* prefix, const wchar_t* state) {
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    _snwprintf(path, ARRAYSIZE(path), L"%ls-%ls.bmp", prefix, state);
    path[ARRAYSIZE(path) - 1] = 0;
    gui::settle(app);
    if (gui::capture_window(app.window, path)) return true;
    fwprintf(stderr, L"screenshot_tool: could not save %ls\n", path);
    return false;
}

// Each state depends on the previous one, so the first failed step ends the run. The scan button
// doubles as Cancel while confirming.
bool take_all(gui::App* app, const wchar_t* prefix) {
    if (!capture_state(*app, prefix, L"idle")) return false;
    gui::click_and_wait(*app, IDC_SCAN);
    if (!gui::wait_idle(app, OPERATION_WAIT_MS) || !capture_state(*app, prefix, L"scanned")) return false;
    gui::click(*app, IDC_CLEAN);
    // The Clean button's caption changes when confirmation is asked, in either language, within
    // ten seconds.
    const bool confirming = gui::wait_until(10000, [&] {
        // Confirming, the Clean button asks for the confirmation.
        wchar_t caption[64];
        gui::text_of(gui::control(*app, IDC_CLEAN), caption, ARRAYSIZE(caption));
        return wcscmp(caption, L"Confirm deletion") == 0 || wcscmp(caption, L"تأكيد الحذف") == 0;
    });
    if (!confirming || !capture_state(*app, prefix, L"confirming")) return false;
    gui::click_and_wait(*app, IDC_SCAN);   // Cancel
    gui::click_and_wait(*app, IDC_DETAILS);
    return capture_state(*app, prefix, L"details");
}

}  // namespace

// Returns 2 for wrong usage, and 1 when setup, a capture or the program's exit code fails.
int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fwprintf(stderr, L"usage: screenshot_tool APP.exe english|arabic|system OUT_PREFIX\n");
        return 2;
    }
    gui::set_app_path(argv[1]);
    // With "system", the stored language is left as it is.
    if (wcscmp(argv[2], L"system") != 0) gui::set_language_string(argv[2]);
    gui::Bases bases{};
    if (!gui::find_bases(&bases)) return 1;
    gui::Planting planting(bases, SHOWN, ARRAYSIZE(SHOWN));
    // If planting fails, the run ends before the program starts.
    if (!planting.planted()) return 1;
    gui::App app;
    gui::EndOnReturn end_app(&app);
    if (!gui::start(&app)) {
        fwprintf(stderr, L"screenshot_tool: the main window did not appear\n");
        return 1;
    }
    const bool ok = take_all(&app, argv[3]);
    const int code = gui::close(&app);
    return ok && code == 0 ? 0 : 1;
}
