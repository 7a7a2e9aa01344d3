// The window without a mouse and through a screen reader's eyes: a keyboard-only road in both
// languages, and the names and values assistive technology reads of every control.
#include <windows.h>
#include <oleacc.h>

#include <cwchar>

#include "driver.h"
#include "fixture.h"
#include "profile_fixture.h"
#include "zt.h"

#include "app/app_internal.h"
#include "ids.h"
#include "tools/tools_internal.h"

namespace {

// Sixty seconds is the limit for a scan or a confirmed clean to go idle, in both tests.
constexpr DWORD OPERATION_WAIT_MS = 60000;

// The letters of the extra drives the fixture made (never the host's own Z: root).
bool is_extra_drive(wchar_t letter) {
    // The loop stops at the first byte that is not a lowercase letter, so the letters must stand
    // together: a file reading "de" matches D and E only. A file that cannot be read means no
    // extra drives, and the card search below then fails.
    char letters[8] = {};
    if (!zt::read_text_file(L"C:\\ztest\\extra-drive-letters.txt", letters, sizeof(letters))) return false;
    for (const char* c = letters; *c >= 'a' && *c <= 'z'; ++c)
        if (static_cast<wchar_t>(*c - 'a' + L'A') == letter) return true;
    return false;
}

// A card whose text starts like "D: ..." gives L'D'; any other text gives 0, which is_extra_drive
// never matches.
wchar_t card_drive(const gui::App& app, int k) {
    wchar_t text[200];
    gui::text_of(gui::control(app, IDC_CARD_BASE + k), text, 200);
    return text[1] == L':' ? text[0] : 0;
}

// The Clean button's caption shows whether it is waiting for confirmation, so this is how the road
// sees the confirm step come and go.
bool caption_is(const gui::App& app, int id, const wchar_t* want) {
    wchar_t caption[64];
    gui::text_of(gui::control(app, id), caption, ARRAYSIZE(caption));
    return wcscmp(caption, want) == 0;
}

// The page is found by its window class, so null means the cleaner page is showing.
HWND tools_page(const gui::App& app) {
    return FindWindowExW(app.window, nullptr, TOOLS_PAGE_CLASS, nullptr);
}

// Tabs to a control, presses Enter on it and waits for what it does.
template <typename Done>
bool press(const gui::App& app, int id, Done done) {
    // The && chain stops at the first failed step, so Enter is never pressed on the wrong control;
    // each ZT_CHECK records its own failure.
    return ZT_CHECK(gui::tab_to(app, gui::control(app, id))) && ZT_CHECK(gui::press_key(app, VK_RETURN)) &&
           ZT_CHECK(gui::wait_until(10000, done));
}

// Same as press but without Tab: the key goes to whatever has focus now.
template <typename Done>
bool type_key(const gui::App& app, WORD key, Done done) {
    return ZT_CHECK(gui::press_key(app, key)) && ZT_CHECK(gui::wait_until(10000, done));
}

// A status that cannot be read never matches.
bool status_is(gui::App* app, const wchar_t* want) {
    wchar_t text[STATUS_CHARS];
    return gui::status(app, text, STATUS_CHARS) && wcscmp(text, want) == 0;
}

// A status that cannot be read never counts as changed, so a failed read cannot end the wait
// early.
bool status_changed(gui::App* app, const wchar_t* before) {
    wchar_t text[STATUS_CHARS];
    return gui::status(app, text, STATUS_CHARS) && wcscmp(text, before) != 0;
}

// One language's captions and keys; English moves to the next card with Right, Arabic with Left.
struct Road {
    const wchar_t* language;
    WORD toward_second_card;   // the arrow that moves to the card standing after the first
    const wchar_t* clean;
    const wchar_t* confirm;
    const wchar_t* cancelled;
    const wchar_t* title_after_switch;
};

// title_after_switch is the window title expected once the language button has been pressed in
// that road's language.
constexpr Road ROADS[] = {
    {L"english", VK_RIGHT, L"Clean", L"Confirm deletion", L"Cleanup cancelled.",
     L"ZORVEK CLEANER 1.3.5 x64 — الزورفيك للتنظيف"},
    {L"arabic", VK_LEFT, L"تنظيف", L"تأكيد الحذف", L"أُلغي طلب التنظيف.", L"ZORVEK CLEANER 1.3.5 x64"},
};

// Each road starts its own app, picks a card of a fixture drive, plants a nine-day-old file there
// and reaches every step by keyboard alone.
void keyboard_road(const Road& road) {
    zt::print(L"  road in %ls\n", road.language);
    gui::set_language_string(road.language);
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start(&app));
    // The first card after the system drive's that shows one of the fixture's drives.
    int target = 1;
    while (target < 3 && !is_extra_drive(card_drive(app, target))) ++target;
    // When no card after the first shows a fixture drive, each card's letter is printed, '?' for
    // none, before the requirement below stops the road.
    if (!ZT_CHECK(target < 3))
        for (int k = 0; k < 3; ++k) zt::print(L"    card %d: %lc\n", k, card_drive(app, k) ? card_drive(app, k) : L'?');
    ZT_REQUIRE(target < 3);
    const wchar_t second = card_drive(app, target);
    wchar_t planted[zt::FIXTURE_PATH_CHARS];
    _snwprintf(planted, ARRAYSIZE(planted), L"%lc:\\Temp\\zvk-keys\\old.tmp", second);
    // The old file is deleted first so the planting starts from nothing.
    DeleteFileW(planted);
    ZT_REQUIRE(gui::plant_file(planted, 4000, 9 * gui::DAY));
    wchar_t planted_folder[zt::FIXTURE_PATH_CHARS];
    _snwprintf(planted_folder, ARRAYSIZE(planted_folder), L"%lc:\\Temp\\zvk-keys", second);
    // The destructor removes the planted folder whichever return the function takes.
    struct Removal {
        const wchar_t* folder;
        ~Removal() { gui::remove_tree(folder); }
    } removal{planted_folder};

    // Another drive's card: Tab to the first card, arrows toward it, Space selects it.
    ZT_REQUIRE(gui::tab_to(app, gui::control(app, IDC_CARD_BASE)));
    // One arrow per card: for target 2, two presses, each waiting until focus lands on the
    // following card.
    for (int k = 0; k < target; ++k) {
        const HWND next = gui::control(app, IDC_CARD_BASE + k + 1);
        ZT_REQUIRE(type_key(app, road.toward_second_card, [&] { return gui::focused(app) == next; }));
    }
    // On failure type_key has already recorded it; the road prints what was selected and focused
    // and ends here.
    if (!type_key(app, VK_SPACE, [&] { return gui::selected_drive(app) == second; })) {
        wchar_t text[STATUS_CHARS];
        (void)gui::status(&app, text, STATUS_CHARS);
        zt::print(L"    selected %lc, focus on %d, status: %ls\n", gui::selected_drive(app),
                  GetDlgCtrlID(gui::focused(app)), text);
        return;
    }

    // Scan, Clean, Escape cancels the confirmation, Clean again and Enter confirms.
    wchar_t before[STATUS_CHARS];
    // The status before the scan is kept so the scan counts as started once the text differs.
    ZT_REQUIRE(gui::status(&app, before, STATUS_CHARS));
    ZT_REQUIRE(press(app, IDC_SCAN, [&] { return status_changed(&app, before); }));
    ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
    gui::AccessibleFacts count;
    // The found count is parsed as decimal and must include at least the planted file.
    ZT_REQUIRE(gui::read_readout(app, READOUT_COUNT_FOUND, &count));
    ZT_CHECK(wcstoull(count.value, nullptr, 10) >= 1);
    // First Clean only asks for confirmation; Escape must cancel and restore the plain caption.
    ZT_REQUIRE(press(app, IDC_CLEAN, [&] { return caption_is(app, IDC_CLEAN, road.confirm); }));
    ZT_REQUIRE(type_key(app, VK_ESCAPE, [&] { return status_is(&app, road.cancelled); }));
    ZT_CHECK(caption_is(app, IDC_CLEAN, road.clean));
    ZT_REQUIRE(press(app, IDC_CLEAN, [&] { return caption_is(app, IDC_CLEAN, road.confirm); }));
    // Focus has to stay on Clean so the Enter below confirms rather than pressing another control.
    ZT_REQUIRE(gui::focused(app) == gui::control(app, IDC_CLEAN));
    ZT_REQUIRE(type_key(app, VK_RETURN, [&] { return !caption_is(app, IDC_CLEAN, road.confirm); }));
    ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
    // The file being gone proves the clean reached the drive chosen by keyboard.
    ZT_CHECK(!gui::exists(planted));

    // Details, then the other language.
    ZT_REQUIRE(press(app, IDC_DETAILS, [&] { return gui::visible(app, IDC_DETAILS_TEXT); }));
    // Escape in the report neither closes the window nor keeps Tab in the box.
    ZT_REQUIRE(gui::tab_to(app, gui::control(app, IDC_DETAILS_TEXT)));
    ZT_REQUIRE(gui::press_key(app, VK_ESCAPE));
    gui::settle(app);
    // Escape in the report box must leave the window open and the report shown.
    ZT_REQUIRE(IsWindow(app.window) && gui::visible(app, IDC_DETAILS_TEXT));
    ZT_REQUIRE(press(app, IDC_LANGUAGE, [&] {
        wchar_t title[200];
        gui::text_of(app.window, title, ARRAYSIZE(title));
        return wcscmp(title, road.title_after_switch) == 0;
    }));

    // Each tools page and back; Tab passes through the open page on the way.
    ZT_REQUIRE(press(app, IDC_NAV_DOWNLOAD, [&] { return tools_page(app) && GetDlgItem(tools_page(app), IDC_TOOLS_LINK); }));
    // Nor does Escape in the tools log close the page.
    ZT_REQUIRE(gui::tab_to(app, GetDlgItem(tools_page(app), IDC_TOOLS_LOG)));
    // Escape in the log is pressed, and the page must still be there afterwards.
    ZT_REQUIRE(gui::press_key(app, VK_ESCAPE));
    gui::settle(app);
    ZT_REQUIRE(tools_page(app) != nullptr);
    ZT_REQUIRE(press(app, IDC_NAV_UNINSTALL,
                     [&] { return tools_page(app) && GetDlgItem(tools_page(app), IDC_PROGRAM_LIST); }));
    // Going back to the cleaner removes the tools page, and Scan is shown again.
    ZT_REQUIRE(press(app, IDC_NAV_CLEANER, [&] { return tools_page(app) == nullptr; }));
    ZT_CHECK(gui::visible(app, IDC_SCAN));
    ZT_CHECK_EQ(gui::close(&app), 0);
}

}  // namespace

// Both roads run in turn, each with its own app.
ZT_TEST(keyboard_alone_selects_scans_cleans_and_visits_every_page) {
    for (const Road& road : ROADS) keyboard_road(road);
}

namespace {

// The accessible names expected in one language.
struct Names {
    const wchar_t* language;
    const wchar_t* card_start;       // the selected C: card's name begins so
    const wchar_t* card_selected;    // and ends so
    const wchar_t* count_name;
    const wchar_t* size_name;
    const wchar_t* drive_name;
    const wchar_t* progress_name;
    const wchar_t* status_name;
    const wchar_t* scan;
    const wchar_t* language_button;
};

constexpr Names ENGLISH_NAMES = {L"english", L"C:, ", L", selected", L"Files eligible for cleanup",
                                 L"Estimated reclaimable space", L"Selected drive", L"Progress", L"Status",
                                 L"Scan", L"العربية"};
constexpr Names ARABIC_NAMES = {L"arabic", L"C:\u060C الإجمالي \u2066", L"\u060C محدد", L"ملفات قابلة للتنظيف",
                                L"المساحة المقدّرة للتحرير", L"القسم المختار", L"التقدم", L"الحالة", L"فحص",
                                L"English"};

// The n >= m test keeps the pointer inside the string; an empty tail always matches.
bool ends_with(const wchar_t* text, const wchar_t* tail) {
    const size_t n = wcslen(text);
    const size_t m = wcslen(tail);
    return n >= m && wcscmp(text + n - m, tail) == 0;
}

struct Visit {
    int checked;
    int unnamed;
};

// Every visible control has a name, but those Windows names by the text that stands before them
// (edit and combo boxes, progress bars: Wine's accessible objects leave them unnamed).
BOOL CALLBACK check_named(HWND control, LPARAM data) {
    // These classes are skipped whatever their name, so they are neither checked nor counted
    // unnamed.
    static constexpr const wchar_t* NAMED_BY_LABEL[] = {L"Edit", L"ComboBox", L"msctls_progress32"};
    auto* visit = reinterpret_cast<Visit*>(data);
    wchar_t cls[32];
    GetClassNameW(control, cls, ARRAYSIZE(cls));
    // Hidden controls are skipped before counting, so pages not on screen add nothing.
    if (!IsWindowVisible(control)) return TRUE;
    for (const wchar_t* labelled : NAMED_BY_LABEL)
        if (lstrcmpiW(cls, labelled) == 0) return TRUE;
    gui::AccessibleFacts facts;
    ++visit->checked;
    // A failed read counts as unnamed as well as an empty name.
    if (!gui::read_accessible(control, &facts) || facts.name[0] == 0) {
        ++visit->unnamed;
        zt::print(L"    control %d (%ls) has no accessible name\n", GetDlgCtrlID(control), cls);
    }
    // TRUE keeps the enumeration going, so every unnamed control is printed, not only the first.
    return TRUE;
}

// Every control of both tools pages has a name too.
void check_tools_pages_named(const gui::App& app) {
    // Each tools page is opened and its children enumerated; at least eight named controls are
    // expected on each.
    for (int nav : {IDC_NAV_DOWNLOAD, IDC_NAV_UNINSTALL}) {
        gui::click_and_wait(app, nav);
        const HWND page = FindWindowExW(app.window, nullptr, TOOLS_PAGE_CLASS, nullptr);
        if (!ZT_CHECK(page != nullptr)) continue;
        Visit visit{};
        EnumChildWindows(page, check_named, reinterpret_cast<LPARAM>(&visit));
        ZT_CHECK(visit.checked >= 8);
        ZT_CHECK_EQ(visit.unnamed, 0);
    }
    // Back to the cleaner page so later checks find its controls.
    gui::click_and_wait(app, IDC_NAV_CLEANER);
}

void check_names(const gui::App& app, const Names& want, const wchar_t* status_text) {
    zt::print(L"  names in %ls\n", want.language);
    Visit visit{};
    // EnumChildWindows visits every descendant of the main window, cards and readouts included; at
    // least twenty must be checked.
    EnumChildWindows(app.window, check_named, reinterpret_cast<LPARAM>(&visit));
    ZT_CHECK(visit.checked >= 20);
    ZT_CHECK_EQ(visit.unnamed, 0);

    for (int k = 0; k < 3; ++k) {
        if (!gui::visible(app, IDC_CARD_BASE + k)) continue;
        gui::AccessibleFacts card;
        ZT_REQUIRE(gui::read_accessible(gui::control(app, IDC_CARD_BASE + k), &card));
        const bool system = card.name[0] == L'C';
        if (system) ZT_CHECK(wcsncmp(card.name, want.card_start, wcslen(want.card_start)) == 0);
        // ZT_CHECK_EQ against system fails both when the C: card lacks the selected ending and
        // when another card carries it.
        if (!ZT_CHECK_EQ(ends_with(card.name, want.card_selected), system)) zt::print(L"    %ls\n", card.name);
    }
    gui::AccessibleFacts facts;
    ZT_REQUIRE(gui::read_readout(app, READOUT_SELECTED_DRIVE, &facts));
    ZT_CHECK_EQ(facts.name, want.drive_name);
    // The drive value is "C:" in both languages.
    ZT_CHECK_EQ(facts.value, L"C:");
    ZT_REQUIRE(gui::read_readout(app, READOUT_COUNT_FOUND, &facts));
    ZT_CHECK_EQ(facts.name, want.count_name);
    // The count starts with a digit and the size ends with "B", whatever their values.
    ZT_CHECK(facts.value[0] >= L'0' && facts.value[0] <= L'9');
    ZT_REQUIRE(gui::read_readout(app, READOUT_SIZE_FOUND, &facts));
    ZT_CHECK_EQ(facts.name, want.size_name);
    ZT_CHECK(ends_with(facts.value, L"B"));
    ZT_REQUIRE(gui::read_readout(app, READOUT_PROGRESS, &facts));
    ZT_CHECK_EQ(facts.name, want.progress_name);
    ZT_CHECK_EQ(facts.role, static_cast<long>(ROLE_SYSTEM_PROGRESSBAR));
    // Once idle, the progress bar must no longer report busy.
    ZT_CHECK((facts.state & STATE_SYSTEM_BUSY) == 0);
    ZT_REQUIRE(gui::read_readout(app, READOUT_STATUS, &facts));
    ZT_CHECK_EQ(facts.name, want.status_name);
    ZT_CHECK_EQ(facts.role, static_cast<long>(ROLE_SYSTEM_STATUSBAR));
    // A null status_text skips the value check, used after a language switch.
    if (status_text) ZT_CHECK_EQ(facts.value, status_text);
    wchar_t caption[STATUS_CHARS];
    gui::readout_caption_value(app, READOUT_STATUS, caption, STATUS_CHARS);
    // The visible caption must equal what the screen reader is told.
    ZT_CHECK_EQ(caption, facts.value);
    ZT_REQUIRE(gui::read_accessible(gui::control(app, IDC_SCAN), &facts));
    ZT_CHECK_EQ(facts.name, want.scan);
    ZT_REQUIRE(gui::read_accessible(gui::control(app, IDC_LANGUAGE), &facts));
    ZT_CHECK_EQ(facts.name, want.language_button);
}

// Value changes reach a screen reader as events from the readout that changed.
struct Heard {
    HWND watched;
    int events;
};
// A WinEvent callback gets no context pointer, so the watched window and the count live in this
// global.
Heard g_heard{};

void CALLBACK on_event(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD) {
    // Only events from the status readout's own client object count, not its children or other
    // windows.
    if (window == g_heard.watched && object == OBJID_CLIENT && child == CHILDID_SELF) ++g_heard.events;
}

}  // namespace

ZT_TEST(screen_reader_names_and_values_in_both_languages) {
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    wchar_t planted[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::temp_folder(temp));
    ZT_REQUIRE(zt::join(planted, temp, L"zvk-names\\old.tmp"));
    ZT_REQUIRE(gui::plant_file(planted, 3000, 9 * gui::DAY));
    wchar_t planted_folder[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(planted_folder, temp, L"zvk-names"));
    // Later tests count the temporary folder's files exactly: nothing of this one stays.
    struct Removal {
        const wchar_t* folder;
        ~Removal() { gui::remove_tree(folder); }
    } removal{planted_folder};
    gui::App app;
    gui::EndOnReturn end_app(&app);
    ZT_REQUIRE(gui::start_english(&app, L'C'));
    // The watched window is set before the hook so no event is matched against a stale handle.
    g_heard = {gui::control(app, IDC_READOUT_BASE + READOUT_STATUS), 0};
    // The hook is out of context and limited to the app's process; its events arrive through this
    // thread's messages, hence the message pump below.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, on_event,
                                         app.process.dwProcessId, 0, WINEVENT_OUTOFCONTEXT);
    gui::click(app, IDC_SCAN);
    ZT_REQUIRE(gui::wait_idle(&app, OPERATION_WAIT_MS));
    // Without a hook the events cannot be checked; the error is printed and the name checks still
    // run.
    if (hook) {
        MSG msg;
        const bool heard = gui::wait_until(3000, [&] {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            return g_heard.events >= 2;   // the scan's start and its end
        });
        ZT_CHECK(heard);
        UnhookWinEvent(hook);
    } else {
        zt::print(L"  no event hook could be set (error %lu)\n", GetLastError());
    }
    check_names(app, ENGLISH_NAMES, L"Scan complete. Select Clean to remove the eligible files.");
    check_tools_pages_named(app);
    // Switching language twice checks Arabic names and then English again, status text skipped
    // after each switch.
    gui::click_and_wait(app, IDC_LANGUAGE);
    check_names(app, ARABIC_NAMES, nullptr);
    check_tools_pages_named(app);
    gui::click_and_wait(app, IDC_LANGUAGE);
    check_names(app, ENGLISH_NAMES, nullptr);
    ZT_CHECK_EQ(gui::close(&app), 0);
}
