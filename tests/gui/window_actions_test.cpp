// The window's other actions end to end: the private deletion test, Old updates with a
// stand-in Dism.exe, the drive cards with five fixed drives (two pages) in both reading
// directions, and the language switch while the details view is open.
#include "driver.h"
#include "dism_fixture.h"
#include "profile_fixture.h"
#include "zt.h"

#include <cstddef>
#include <cstring>
#include <cwchar>

#include "app/app_internal.h"
#include "ids.h"
#include "fs/memory.h"
#include "worker/worker.h"

namespace {

constexpr DWORD OPERATION_WAIT_MS = 60000;
constexpr int DETAILS_CHARS = 140000;

wchar_t selected_drive(gui::App* app) {
    return gui::selected_drive(*app);
}

// The progress strip full after an operation: its readout says 100%.
int32_t bar_full(gui::App* app) {
    gui::AccessibleFacts progress;
    if (!gui::read_readout(*app, READOUT_PROGRESS, &progress)) return -1;
    return wcscmp(progress.value, L"100%") == 0 ? 1 : 0;
}

// Names in the temporary folder that begin with "zvk", the deletion test's prefix.
int count_test_traces(const wchar_t* temp) {
    wchar_t pattern[zt::FIXTURE_PATH_CHARS];
    if (!zt::join(pattern, temp, L"zvk*")) return -1;
    return zt::count_matching(pattern);
}

int count_of(const char* text, const char* piece) {
    int count = 0;
    for (const char* at = text; (at = strstr(at, piece)) != nullptr; at += strlen(piece)) ++count;
    return count;
}

// The letter of the second fixed drive that the link fixture made from the Linux side.
wchar_t second_drive_letter() {
    char letter[4] = {};
    if (!zt::read_text_file(L"C:\\ztest\\unix-links\\second-drive-letter.txt", letter, sizeof(letter))) return 0;
    return (letter[0] >= 'a' && letter[0] <= 'z') ? static_cast<wchar_t>(letter[0] - 'a' + L'A') : 0;
}

// The card whose accessible text names the drive, or 0.
int card_of(const gui::App& app, wchar_t letter) {
    for (int k = 0; k < 3; ++k) {
        if (!gui::visible(app, IDC_CARD_BASE + k)) continue;
        wchar_t text[200];
        gui::text_of(gui::control(app, IDC_CARD_BASE + k), text, 200);
        if (text[0] == letter && text[1] == L':') return IDC_CARD_BASE + k;
    }
    return 0;
}

// The fixed drives as the program lists them: the system drive, then the others in letter order.
int list_fixed_drives(wchar_t* letters, int capacity) {
    int count = 0;
    auto take = [&](wchar_t letter) {
        const wchar_t root[4] = {letter, L':', L'\\', 0};
        ULARGE_INTEGER total{};
        if (count < capacity && GetDriveTypeW(root) == DRIVE_FIXED &&
            GetDiskFreeSpaceExW(root, nullptr, &total, nullptr) && total.QuadPart > 0)
            letters[count++] = letter;
    };
    take(L'C');
    const DWORD mask = GetLogicalDrives();
    for (int bit = 0; bit < 26; ++bit)
        if ((mask & (1u << bit)) && bit != 2) take(static_cast<wchar_t>(L'A' + bit));
    return count;
}

// The drive letters the extra-drive fixture made, each of which must be a fixed drive.
int extra_drive_count() {
    char letters[8] = {};
    if (!zt::read_text_file(L"C:\\ztest\\extra-drive-letters.txt", letters, sizeof(letters))) return 0;
    int count = 0;
    for (const char* c = letters; *c >= 'a' && *c <= 'z'; ++c, ++count) {
        const wchar_t root[4] = {static_cast<wchar_t>(*c - 'a' + L'A'), L':', L'\\', 0};
        if (GetDriveTypeW(root) != DRIVE_FIXED) return 0;
    }
    return count;
}

// The drive the first card of the page on view names, as a screen reader hears it.
wchar_t first_card_drive(const gui::App& app) {
    gui::AccessibleFacts card;
    return gui::read_accessible(gui::control(app, IDC_CARD_BASE), &card) ? card.name[0] : 0;
}

RECT card_rect(const gui::App& app, int k) {
    RECT r{};
    GetWindowRect(gui::control(app, IDC_CARD_BASE + k), &r);
    MapWindowPoints(nullptr, app.window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace

ZT_TEST(deletion_test_passes_leaves_no_trace_and_opens_details) {
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::temp_folder(temp));
    const int traces_before = count_test_traces(temp);
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start_english(&app));
    ZT_CHECK(!gui::enabled(app, IDC_DETAILS));

    gui::click_and_wait(app, IDC_TEST_DELETION);
    ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
    gui::check_status(&app, L"Real deletion and protection of the test Cookies file passed. See Details.");
    ZT_CHECK(gui::visible(app, IDC_DETAILS_TEXT));
    ZT_CHECK(!gui::visible(app, IDC_CATEGORY_BASE));
    ZT_CHECK(gui::focused(app) == gui::control(app, IDC_DETAILS_TEXT));
    ZT_CHECK(gui::enabled(app, IDC_DETAILS));
    wchar_t caption[64];
    gui::text_of(gui::control(app, IDC_DETAILS), caption, 64);
    ZT_CHECK_EQ(caption, L"Back");
    ZT_CHECK_EQ(bar_full(&app), 1);

    auto* details = alloc_zeroed<wchar_t>(DETAILS_CHARS);
    ZT_REQUIRE(details);
    gui::details_text(app, details, DETAILS_CHARS);
    static constexpr wchar_t RESULT[] =
        L"Private deletion test: PASS | Stage: 8 | Windows: 0 | Planned: 1 | Verified deleted: 1\r\n";
    const wchar_t* line = wcsstr(details, RESULT);
    if (ZT_CHECK(line != nullptr)) {
        // Next comes the private folder the test made, inside the temporary folder, and the legend.
        const wchar_t* path = line + wcslen(RESULT);
        const wchar_t* end = wcsstr(path, L"\r\n");
        ZT_REQUIRE(end != nullptr);
        wchar_t folder[zt::FIXTURE_PATH_CHARS] = {};
        wmemcpy(folder, path, static_cast<size_t>(end - path));
        ZT_CHECK(_wcsnicmp(folder, temp, wcslen(temp)) == 0);
        ZT_CHECK(wcsstr(folder, L"\\zvk") != nullptr);
        ZT_CHECK(!gui::exists(folder));
        ZT_CHECK(wcsncmp(end + 2, L"Stages: 1 fixture creation;", 27) == 0);
    } else {
        zt::print(L"%ls\n", details);
    }
    free_block(details);
    ZT_CHECK_EQ(count_test_traces(temp), traces_before);
    ZT_CHECK_EQ(gui::close(&app), 0);
}

ZT_TEST(old_updates_reports_what_dism_answered) {
    struct Case {
        const char* exit_code;
        const wchar_t* message;
        int32_t bar_full;
    };
    static constexpr Case cases[] = {
        {"0",    L"Windows finished cleaning up superseded update components.",                1},
        {"3010", L"Windows completed the cleanup and requested a restart.",                    1},
        {"87",   L"Windows reported that update cleanup could not finish. Error code 87.",     0},
    };
    zt::DismFixture dism;
    ZT_REQUIRE(dism.placed());

    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start_english(&app));
    const DWORD program = app.process.dwProcessId;   // the double answers the program that starts it
    ZT_REQUIRE(gui::enabled(app, IDC_OLD_UPDATES));

    // A confirmation first, with nothing scanned; cancelling it starts nothing.
    gui::click_and_wait(app, IDC_OLD_UPDATES);
    gui::check_status(&app, L"Windows will remove superseded update components. Administrator approval is required. "
                            L"Size unavailable.");
    ZT_CHECK(gui::enabled(app, IDC_CLEAN));
    ZT_CHECK(!gui::enabled(app, IDC_OLD_UPDATES));
    gui::click_and_wait(app, IDC_SCAN);
    gui::check_status(&app, L"Cleanup cancelled.");
    char calls[4096];
    ZT_CHECK(!dism.read_calls(program, calls, sizeof(calls)));

    for (const Case& c : cases) {
        ZT_REQUIRE(dism.answer(program, c.exit_code));
        gui::click_and_wait(app, IDC_OLD_UPDATES);
        wchar_t caption[64];
        gui::text_of(gui::control(app, IDC_CLEAN), caption, 64);
        ZT_CHECK_EQ(caption, L"Confirm deletion");
        gui::click_and_wait(app, IDC_CLEAN);
        ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
        gui::check_status(&app, c.message);
        ZT_CHECK_EQ(bar_full(&app), c.bar_full);
        ZT_CHECK(gui::focused(app) == gui::control(app, IDC_OLD_UPDATES));
    }
    ZT_REQUIRE(dism.read_calls(program, calls, sizeof(calls)));
    ZT_CHECK_EQ(count_of(calls, "/Online /Cleanup-Image /StartComponentCleanup /NoRestart|C:\\windows\\system32\r\n"), 3);
    ZT_CHECK_EQ(count_of(calls, "done\r\n"), 3);

    // Closing while Windows works waits for it: Dism.exe is never interrupted.
    ZT_REQUIRE(dism.answer(program, "0 3000"));
    gui::click_and_wait(app, IDC_OLD_UPDATES);
    gui::click_and_wait(app, IDC_CLEAN);
    ZT_REQUIRE(gui::wait_until(10000, [&] {
        return dism.read_calls(program, calls, sizeof(calls)) && count_of(calls, "/NoRestart|") == 4;
    }));
    PostMessageW(app.window, WM_CLOSE, 0, 0);
    // A sent message overtakes the posted close, so wait for the close to be handled.
    ZT_CHECK(gui::wait_status(&app, L"The program will close after Windows finishes update cleanup.", 10000));
    gui::check_status(&app, L"The program will close after Windows finishes update cleanup.");
    ZT_CHECK(IsWindowVisible(app.window));
    app.window = nullptr;   // already asked to close
    ZT_CHECK_EQ(gui::close(&app, 30000), 0);
    ZT_REQUIRE(dism.read_calls(program, calls, sizeof(calls)));
    ZT_CHECK_EQ(count_of(calls, "done\r\n"), 4);
    if (zt::current_failed()) zt::print(L"%hs\n", calls);
}

ZT_TEST(old_updates_only_for_the_system_drive) {
    const wchar_t second = second_drive_letter();
    ZT_REQUIRE(second != 0);
    wchar_t root[] = {second, L':', L'\\', 0};
    ZT_REQUIRE_EQ(GetDriveTypeW(root), static_cast<UINT>(DRIVE_FIXED));
    wchar_t planted[zt::FIXTURE_PATH_CHARS];
    _snwprintf(planted, ARRAYSIZE(planted), L"%lc:\\Temp\\zvk-second\\old.tmp", second);
    ZT_REQUIRE(gui::plant_file(planted, 5000, 9 * gui::DAY));

    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start_english(&app));
    ZT_CHECK_EQ(selected_drive(&app), L'C');
    ZT_CHECK(gui::enabled(app, IDC_OLD_UPDATES));
    const int second_card = card_of(app, second);
    const int system_card = card_of(app, L'C');
    if (!ZT_CHECK(second_card != 0 && system_card != 0)) {
        for (int k = 0; k < 3; ++k) {
            wchar_t text[200];
            gui::text_of(gui::control(app, IDC_CARD_BASE + k), text, 200);
            zt::print(L"    card %d visible %d: %ls\n", k, gui::visible(app, IDC_CARD_BASE + k), text);
        }
        return;
    }

    gui::click_and_wait(app, second_card);
    ZT_CHECK_EQ(selected_drive(&app), second);
    gui::check_status(&app, L"Selected drive changed. Scan to update this drive's results.");
    ZT_CHECK(!gui::enabled(app, IDC_OLD_UPDATES));
    // A click that reaches the disabled button anyway (Wine delivers BM_CLICK to it) does nothing.
    gui::click_and_wait(app, IDC_OLD_UPDATES);
    gui::check_status(&app, L"Selected drive changed. Scan to update this drive's results.");

    // On that drive only its own Temp folder is scanned.
    gui::click_and_wait(app, IDC_SCAN);
    ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
    gui::check_status(&app, L"Scan complete. Select Clean to remove the eligible files.");
    ZT_CHECK(!gui::enabled(app, IDC_OLD_UPDATES));
    auto* details = alloc_zeroed<wchar_t>(DETAILS_CHARS);
    ZT_REQUIRE(details);
    gui::click_and_wait(app, IDC_DETAILS);
    gui::details_text(app, details, DETAILS_CHARS);
    wchar_t expected[400];
    _snwprintf(expected, ARRAYSIZE(expected),
               L"Target volume: %lc:\r\nDirectories inspected: 2 | Files below age limit: 0\r\n"
               L"First 200 files; estimated sizes may include busy files.\r\n\r\n8.0 KB  %ls\r\n",
               second, planted);
    if (!ZT_CHECK(wcsstr(details, expected) != nullptr)) zt::print(L"%ls\n", details);
    free_block(details);

    gui::click_and_wait(app, system_card);
    ZT_CHECK_EQ(selected_drive(&app), L'C');
    ZT_CHECK(gui::enabled(app, IDC_OLD_UPDATES));
    ZT_CHECK(!gui::visible(app, IDC_DETAILS_TEXT));
    ZT_CHECK_EQ(gui::close(&app), 0);
    DeleteFileW(planted);
}

// Each card shows, names and selects its own list entry; in Arabic the first card of a page
// stands at the right. With five drives or more a later page holds wider cards, and Next drives
// wraps back to the first page. A card clicked on the last page is the drive then scanned.
ZT_TEST(drive_cards_page_mirror_and_select_their_own_drive) {
    ZT_REQUIRE_EQ(extra_drive_count(), 3);
    wchar_t drives[26];
    const int count = list_fixed_drives(drives, 26);
    ZT_REQUIRE(count >= 5);
    const int pages = (count + 2) / 3;
    struct Case { const wchar_t* language; bool mirrored; const wchar_t* volume_line; };
    static constexpr Case cases[] = {
        {L"english", false, L"Target volume: %lc:\r\n"},
        {L"arabic",  true,  L"القسم المستهدف: \u2066%lc:\u2069\r\n"},
    };
    for (const Case& c : cases) {
        gui::set_language_string(c.language);
        gui::App app;
        gui::EndOnReturn end_app(&app);
        ZT_REQUIRE(gui::start(&app));
        ZT_CHECK(gui::visible(app, IDC_NEXT_DRIVES));
        for (int page = 0; page <= pages; ++page) {
            const int first = (page % pages) * 3;
            ZT_CHECK_EQ(first_card_drive(app), drives[first]);
            const int n = count - first < 3 ? count - first : 3;
            const LONG width = (664 - 8 * n) / n;   // at 96 DPI, one unit is one pixel
            for (int k = 0; k < 3; ++k) {
                if (!ZT_CHECK_EQ(gui::visible(app, IDC_CARD_BASE + k), k < n)) continue;
                if (k >= n) continue;
                wchar_t text[200];
                gui::text_of(gui::control(app, IDC_CARD_BASE + k), text, 200);
                if (!ZT_CHECK_EQ(text[0], drives[first + k])) zt::print(L"    %ls page %d card %d: %ls\n", c.language, page, k, text);
                const RECT r = card_rect(app, k);
                const int slot = c.mirrored ? n - 1 - k : k;
                ZT_CHECK_EQ(r.left, 24 + slot * (width + 8));
                ZT_CHECK_EQ(r.right - r.left, width);
            }
            if (page < pages) gui::click_and_wait(app, IDC_NEXT_DRIVES);
        }
        // Every card on the first page selects its own drive, whatever side it stands on.
        for (int k = 2; k >= 0; --k) {
            gui::click_and_wait(app, IDC_CARD_BASE + k);
            ZT_CHECK_EQ(selected_drive(&app), drives[k]);
        }
        // The last card of the last page: the scan then runs on its drive.
        for (int page = 1; page < pages; ++page) gui::click_and_wait(app, IDC_NEXT_DRIVES);
        const int last = count - 1;
        gui::click_and_wait(app, IDC_CARD_BASE + last % 3);
        ZT_CHECK_EQ(selected_drive(&app), drives[last]);
        gui::click_and_wait(app, IDC_SCAN);
        ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
        gui::click_and_wait(app, IDC_DETAILS);
        auto* details = alloc_zeroed<wchar_t>(DETAILS_CHARS);
        ZT_REQUIRE(details);
        gui::details_text(app, details, DETAILS_CHARS);
        wchar_t volume[64];
        _snwprintf(volume, ARRAYSIZE(volume), c.volume_line, drives[last]);
        if (!ZT_CHECK(wcsstr(details, volume) != nullptr)) zt::print(L"%ls\n", details);
        free_block(details);
        ZT_CHECK_EQ(gui::close(&app), 0);
    }
    gui::delete_language_value();
}

ZT_TEST(language_switch_rebuilds_the_open_details_in_the_other_language) {
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start_english(&app));
    gui::click_and_wait(app, IDC_SCAN);
    ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
    gui::click_and_wait(app, IDC_DETAILS);
    auto* details = alloc_zeroed<wchar_t>(DETAILS_CHARS);
    ZT_REQUIRE(details);

    struct Step {
        const wchar_t* title;
        const wchar_t* volume;
        const wchar_t* list_heading;
        const wchar_t* back;
        const wchar_t* status;
    };
    static constexpr Step steps[] = {
        {L"ZORVEK CLEANER 1.3.5 x64", L"Target volume: C:\r\n",
         L"First 200 files; estimated sizes may include busy files.\r\n", L"Back",
         L"No eligible files were found in the selected categories."},
        {L"ZORVEK CLEANER 1.3.5 x64 — الزورفيك للتنظيف", L"القسم المستهدف: \u2066C:\u2069\r\n",
         L"معاينة أول 200 ملف؛ الحجم تقديري وقد توجد ملفات قيد الاستخدام.\r\n", L"رجوع",
         L"لم يعثر الفحص على ملفات مؤهلة في الفئات المحددة."},
        {L"ZORVEK CLEANER 1.3.5 x64", L"Target volume: C:\r\n",
         L"First 200 files; estimated sizes may include busy files.\r\n", L"Back",
         L"No eligible files were found in the selected categories."},
    };
    for (size_t i = 0; i < ARRAYSIZE(steps); ++i) {
        const Step& step = steps[i];
        if (i > 0) gui::click_and_wait(app, IDC_LANGUAGE);
        wchar_t text[400];
        gui::text_of(app.window, text, ARRAYSIZE(text));
        ZT_CHECK_EQ(text, step.title);
        gui::details_text(app, details, DETAILS_CHARS);
        ZT_CHECK(wcsncmp(details, L"ZORVEK CLEANER 1.3.5 x64\r\n", 26) == 0);
        if (!ZT_CHECK(wcsstr(details, step.volume) != nullptr)) zt::print(L"%ls\n", details);
        ZT_CHECK(wcsstr(details, step.list_heading) != nullptr);
        gui::text_of(gui::control(app, IDC_DETAILS), text, ARRAYSIZE(text));
        ZT_CHECK_EQ(text, step.back);
        ZT_CHECK(gui::visible(app, IDC_DETAILS_TEXT));
        ZT_CHECK(!gui::visible(app, IDC_CATEGORY_BASE));
        ZT_CHECK(gui::status(&app, text, ARRAYSIZE(text)));
        ZT_CHECK_EQ(text, step.status);
    }
    free_block(details);
    ZT_CHECK_EQ(gui::close(&app), 0);
}
