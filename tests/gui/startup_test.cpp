// Starts the real program and checks what a person sees: the title in each language,
// the language button, the show state and the exit code.
#include "driver.h"
#include "zt.h"

#include "ids.h"

static constexpr wchar_t ENGLISH_TITLE[] = L"ZORVEK CLEANER 1.3.5 x64";
static constexpr wchar_t ARABIC_TITLE[] = L"ZORVEK CLEANER 1.3.5 x64 — الزورفيك للتنظيف";

static void title_of(const gui::App& app, wchar_t* out, int capacity) { gui::text_of(app.window, out, capacity); }

ZT_TEST(title_follows_the_stored_language) {
    struct Case { const wchar_t* stored; DWORD dword; const wchar_t* want; DWORD type = REG_SZ; };
    // The test prefix runs with an English system UI language, so unknown values give English.
    static const Case cases[] = {
        {L"english", 0, ENGLISH_TITLE},
        {L"EN", 0, ENGLISH_TITLE},
        {L"Arabic", 0, ARABIC_TITLE},
        {L"ar", 0, ARABIC_TITLE},
        {L"fr", 0, ENGLISH_TITLE},
        {L"english ", 0, ENGLISH_TITLE},
        {L"arabicarabicarabicarabicarabicarabicarab", 0, ENGLISH_TITLE},  // 40 characters
        {nullptr, 0, ENGLISH_TITLE},                                       // a REG_DWORD
        {L"ar", 0, ARABIC_TITLE, REG_EXPAND_SZ},
        // Expands to far more than any language name (Wine once wrote it past the buffer).
        {L"%PATH%%PATH%%PATH%%PATH%", 0, ENGLISH_TITLE, REG_EXPAND_SZ},
    };
    for (const Case& c : cases) {
        if (c.stored) gui::set_language_string(c.stored, c.type); else gui::set_language_dword(c.dword);
        gui::App app;
        ZT_REQUIRE(gui::start(&app));
        wchar_t title[200];
        title_of(app, title, 200);
        if (!ZT_CHECK_EQ(title, c.want)) zt::print(L"    stored: %ls\n", c.stored ? c.stored : L"(dword)");
        ZT_CHECK_EQ(gui::close(&app), 0);
    }
    gui::delete_language_value();
}

ZT_TEST(language_button_switches_stores_and_relabels_at_once) {
    gui::set_language_string(L"english");
    gui::App app;
    ZT_REQUIRE(gui::start(&app));
    wchar_t text[200];
    gui::text_of(gui::control(app, IDC_LANGUAGE), text, 200);
    ZT_CHECK_EQ(text, L"العربية");

    gui::click_and_wait(app, IDC_LANGUAGE);
    title_of(app, text, 200);
    ZT_CHECK_EQ(text, ARABIC_TITLE);
    ZT_CHECK(gui::read_language_string(text, 64));
    ZT_CHECK_EQ(text, L"arabic");
    gui::text_of(gui::control(app, IDC_LANGUAGE), text, 200);
    ZT_CHECK_EQ(text, L"English");
    gui::text_of(gui::control(app, IDC_NAV_UNINSTALL), text, 200);
    ZT_CHECK_EQ(text, L"إزالة البرامج");

    gui::click_and_wait(app, IDC_LANGUAGE);
    title_of(app, text, 200);
    ZT_CHECK_EQ(text, ENGLISH_TITLE);
    ZT_CHECK(gui::read_language_string(text, 64));
    ZT_CHECK_EQ(text, L"english");
    ZT_CHECK_EQ(gui::close(&app), 0);
}

ZT_TEST(start_up_never_writes_the_setting) {
    gui::delete_language_value();
    gui::App app;
    ZT_REQUIRE(gui::start(&app));
    ZT_CHECK_EQ(gui::close(&app), 0);
    wchar_t text[64];
    ZT_CHECK(!gui::read_language_string(text, 64));
}

// A shortcut set to "Minimized", "start /min" or a launcher asking for a hidden window: the
// program is started with STARTF_USESHOWWINDOW and the show state, and still opens normally.
ZT_TEST(minimised_start_still_shows_a_normal_window) {
    static constexpr int states[] = {SW_SHOWMINIMIZED, SW_MINIMIZE, SW_SHOWMINNOACTIVE, SW_HIDE, SW_SHOWMAXIMIZED};
    for (int state : states) {
        gui::App app;
        ZT_REQUIRE(gui::start(&app, state));
        if (!ZT_CHECK(IsWindowVisible(app.window) && !IsIconic(app.window) && !IsZoomed(app.window)))
            zt::print(L"    show state %d: visible %d, iconic %d, zoomed %d\n", state, IsWindowVisible(app.window),
                      IsIconic(app.window), IsZoomed(app.window));
        RECT client{};
        GetClientRect(app.window, &client);
        ZT_CHECK(client.right > 0 && client.bottom > 0);
        ZT_CHECK_EQ(gui::close(&app), 0);
    }
}

ZT_TEST(window_is_fixed_size_at_the_design_client_area) {
    gui::App app;
    ZT_REQUIRE(gui::start(&app));
    const LONG style = GetWindowLongW(app.window, GWL_STYLE);
    ZT_CHECK((style & WS_THICKFRAME) == 0);
    ZT_CHECK((style & WS_MAXIMIZEBOX) == 0);
    ZT_CHECK((style & WS_MINIMIZEBOX) != 0);
    RECT client{};
    GetClientRect(app.window, &client);
    // The test display is 1280 x 1024 at 96 DPI: the client area keeps its design size.
    ZT_CHECK_EQ(client.right, 912);
    ZT_CHECK_EQ(client.bottom, 795);
    ZT_CHECK_EQ(gui::close(&app), 0);
}
