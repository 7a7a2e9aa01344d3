// Every caption of the main window and of both tools pages fits its control, in both languages,
// at 96 DPI and with the screen set to 144 DPI. Each caption is measured here with the font its
// control really uses (the one WM_GETFONT names, made again in this process by the same code at
// the program's DPI) against the room the control gives it. The test prefix's DejaVu Sans runs
// wider than Segoe UI, and a margin is kept besides, so what fits here fits on Windows.
#include "driver.h"
#include "zt.h"

#include <cstddef>
#include <cwchar>
#include <initializer_list>

#include "app/app_internal.h"
#include "ids.h"
#include "tools/tools_internal.h"

namespace {

constexpr int MARGIN_UNITS = 4;   // kept free beside every caption
constexpr int TEXT_CHARS = 1024;
constexpr wchar_t DESKTOP_KEY[] = L"Control Panel\\Desktop";
// The test display (1280 x 1024) is too small for the window at 144 DPI, and the program
// lowers its DPI to fit; a desktop of its own, as large as a 144 DPI screen, lets it keep 144.
constexpr wchar_t LARGE_DESKTOP[] = L"zorvek-large";
constexpr wchar_t LARGE_DESKTOP_SIZE[] = L"1600x1400";
constexpr wchar_t WINE_DESKTOPS_KEY[] = L"Software\\Wine\\Explorer\\Desktops";

// The fonts of the program, by handle there and made again here.
struct Fonts {
    int dpi;
    HFONT remote[7];
    HFONT local[7];
};

int scaled(const Fonts& f, int units) { return (units * f.dpi + 48) / 96; }

HFONT page_font(int size, int weight, int dpi) {
    // As the tools page makes its two fonts.
    return CreateFontW(-MulDiv(size, dpi, 96), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Segoe UI");
}

bool read_fonts(gui::App* app, Fonts* f) {
    *f = {};
    int32_t dpi = 0;
    UiTheme theme{};
    if (!gui::read_global(app, "g_main", offsetof(MainWindowState, dpi), &dpi, sizeof(dpi)) ||
        !gui::read_global(app, "g_main", offsetof(MainWindowState, theme), &theme, sizeof(theme)) || dpi <= 0)
        return false;
    f->dpi = dpi;
    g_main.dpi = dpi;
    create_theme();
    const HFONT UiTheme::*members[] = {&UiTheme::font_label, &UiTheme::font_button, &UiTheme::font_body,
                                       &UiTheme::font_counter, &UiTheme::font_title};
    for (size_t i = 0; i < ARRAYSIZE(members); ++i) {
        f->remote[i] = theme.*members[i];
        f->local[i] = g_main.theme.*members[i];
    }
    return true;
}

// The tools page's fonts exist only while a page is shown.
bool read_page_fonts(gui::App* app, Fonts* f) {
    HFONT fonts[2] = {};
    if (!gui::read_global(app, "g_tools", offsetof(ToolsPageState, font_normal), fonts, sizeof(fonts))) return false;
    for (int i = 5; i < 7; ++i)
        if (f->local[i]) DeleteObject(f->local[i]);
    f->remote[5] = fonts[0];
    f->remote[6] = fonts[1];
    f->local[5] = page_font(16, FW_NORMAL, f->dpi);
    f->local[6] = page_font(26, FW_BOLD, f->dpi);
    return true;
}

void release_fonts(Fonts* f) {
    delete_theme();
    for (int i = 5; i < 7; ++i)
        if (f->local[i]) DeleteObject(f->local[i]);
    *f = {};
}

// The font each main-window control is created with, for when WM_GETFONT cannot be asked
// across processes (Wine answers it only inside the program).
enum FontIndex { LABEL = 0, BUTTON = 1, BODY = 2, PAGE_NORMAL = 5, PAGE_TITLE = 6 };
int created_font(int id) {
    if (id >= IDC_NAV_CLEANER && id <= IDC_NAV_UNINSTALL) return LABEL;
    if (id >= IDC_CATEGORY_BASE && id < IDC_CATEGORY_BASE + CATEGORY_COUNT) return LABEL;
    if (id == IDC_SCAN || id == IDC_CLEAN || id == IDC_OLD_UPDATES) return BUTTON;
    return BODY;
}

// The font the control uses: the one WM_GETFONT names, else the one it was created with (on
// the tools page the title font for the title, which stands at the top).
HFONT local_font(const Fonts& f, HWND control) {
    DWORD_PTR remote = 0;
    if (SendMessageTimeoutW(control, WM_GETFONT, 0, 0, SMTO_NORMAL, 5000, &remote) && remote) {
        for (int i = 0; i < 7; ++i)
            if (f.remote[i] == reinterpret_cast<HFONT>(remote)) return f.local[i];
        return nullptr;
    }
    HWND parent = GetParent(control);
    wchar_t cls[32];
    if (GetClassNameW(parent, cls, ARRAYSIZE(cls)) && wcscmp(cls, L"ZorvekCleanerMain") == 0)
        return f.local[created_font(GetDlgCtrlID(control))];
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return f.local[r.top == MulDiv(28, f.dpi, 96) ? PAGE_TITLE : PAGE_NORMAL];
}

int g_measured = 0;

// One caption against the room its control gives it. A wrapping caption is laid out in the
// room's width less the margin and must not grow taller than the room.
bool check_fit(const Fonts& f, const wchar_t* where, const wchar_t* text, HFONT font, bool wraps, int room_w,
               int room_h) {
    if (!text[0]) return true;
    ++g_measured;
    if (!ZT_CHECK(font != nullptr)) {
        zt::print(L"    %ls: no known font for \"%ls\"\n", where, text);
        return false;
    }
    const int margin = scaled(f, MARGIN_UNITS);
    HDC dc = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    RECT r{0, 0, wraps ? room_w - margin : 30000, 0};
    DrawTextW(dc, text, -1, &r, DT_CALCRECT | DT_NOPREFIX | (wraps ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    const bool fits = r.right + margin <= room_w && r.bottom <= room_h;
    if (!ZT_CHECK(fits))
        zt::print(L"    %ls at %d DPI: \"%ls\" needs %ld x %ld (+%d), room %d x %d\n", where, f.dpi, text, r.right,
                  r.bottom, margin, room_w, room_h);
    return fits;
}

SIZE size_of(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    return {r.right - r.left, r.bottom - r.top};
}

void check_owner_drawn_button(const Fonts& f, HWND button, int id, int language) {
    const SIZE s = size_of(button);
    const int frame = scaled(f, 2);   // the focus frame
    int room_w = s.cx - 2 * frame;
    int room_h = s.cy - 2 * frame;
    const bool sidebar = id >= IDC_NAV_CLEANER && id <= IDC_NAV_UNINSTALL;
    if (sidebar) room_w -= 2 * scaled(f, 6);   // wrapped 6 units in from each side
    // Every caption the button can show: confirming or not, details open or not.
    static constexpr CleanerFlow FLOWS[] = {
        {RESULTS_NONE, PENDING_NONE,  DETAILS_HIDDEN},
        {RESULTS_NONE, PENDING_CLEAN, DETAILS_HIDDEN},
        {RESULTS_NONE, PENDING_NONE,  DETAILS_SHOWN},
        {RESULTS_NONE, PENDING_CLEAN, DETAILS_SHOWN},
    };
    g_main.language = language;
    for (const CleanerFlow& flow : FLOWS) {
        g_main.flow = flow;
        wchar_t where[32];
        _snwprintf(where, ARRAYSIZE(where), L"button %d", id);
        check_fit(f, where, label_of(id), local_font(f, button), sidebar, room_w, room_h);
    }
    g_main.flow = {};
}

// A check box's caption stands beside the box and its gap.
void check_check_box(const Fonts& f, HWND box, int id) {
    const SIZE s = size_of(box);
    wchar_t text[TEXT_CHARS];
    gui::text_of(box, text, TEXT_CHARS);
    wchar_t where[32];
    _snwprintf(where, ARRAYSIZE(where), L"check box %d", id);
    check_fit(f, where, text, local_font(f, box), false, s.cx - scaled(f, 13 + 6), s.cy);
}

// The card's painted texts: its letter, "Selected", and the three labels with their values,
// which the card's window text also holds ("C:, 10 GB total, 2.0 GB used, 8.0 GB free" and, in
// Arabic, "C:، الإجمالي ⁦10 GB⁩، المستخدم ⁦2.0 GB⁩، المتبقي ⁦8.0 GB⁩").
void card_value(const wchar_t* text, int i, int language, wchar_t* size) {
    static constexpr const wchar_t* ENGLISH_AFTER[] = {L" total", L" used", L" free"};
    static constexpr const wchar_t* ARABIC_BEFORE[] = {L"الإجمالي \u2066", L"المستخدم \u2066", L"المتبقي \u2066"};
    size[0] = 0;
    if (language == UI_ENGLISH) {
        const wchar_t* end = wcsstr(text, ENGLISH_AFTER[i]);
        if (!end) return;
        const wchar_t* begin = end;
        while (begin > text && begin[-1] != L' ') --begin;
        wcsncpy(size, begin, static_cast<size_t>(end - begin));
        size[end - begin] = 0;
        return;
    }
    const wchar_t* begin = wcsstr(text, ARABIC_BEFORE[i]);
    if (!begin) return;
    begin += wcslen(ARABIC_BEFORE[i]);
    const wchar_t* end = wcschr(begin, L'\u2069');
    if (!end || end - begin >= SIZE_TEXT_CHARS) return;
    wcsncpy(size, begin, static_cast<size_t>(end - begin));
    size[end - begin] = 0;
}

void check_card(const Fonts& f, HWND card, int language) {
    static constexpr TextPair LABELS[] = {{L"الإجمالي", L"Total"}, {L"المستخدم", L"Used"}, {L"المتبقي", L"Free"}};
    const SIZE s = size_of(card);
    const int w = (s.cx * 96 + f.dpi / 2) / f.dpi;   // in units, as the card draws
    wchar_t text[200];
    gui::text_of(card, text, 200);
    const HFONT body = g_main.theme.font_body;
    const wchar_t letter[3] = {text[0], text[1], 0};
    check_fit(f, L"card letter", letter, g_main.theme.font_button, false, scaled(f, 38), scaled(f, 27));
    check_fit(f, L"card", language == UI_ENGLISH ? L"Selected" : L"محدد", body, false, scaled(f, w - 90),
              scaled(f, 24));
    for (size_t i = 0; i < ARRAYSIZE(LABELS); ++i) {
        check_fit(f, L"card label", text_for(LABELS[i], language), body, false, scaled(f, 81), scaled(f, 19));
        wchar_t size[SIZE_TEXT_CHARS];
        card_value(text, static_cast<int>(i), language, size);
        if (!ZT_CHECK(size[0] != 0)) zt::print(L"  card text: %ls\n", text);
        check_fit(f, L"card value", size, body, false, scaled(f, w - 104), scaled(f, 19));
    }
}

struct ChildWalk {
    const Fonts* fonts;
    HWND main;
    int language;
    int seen;
};

// Standard controls of the tools page: statics wrap unless centred on one line, push buttons
// keep their edges and focus frame free, combo boxes their drop-down arrow.
void check_page_control(const Fonts& f, HWND control) {
    wchar_t cls[32];
    GetClassNameW(control, cls, ARRAYSIZE(cls));
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const SIZE s = size_of(control);
    const HFONT font = local_font(f, control);
    wchar_t where[64];
    _snwprintf(where, ARRAYSIZE(where), L"page %ls %d", cls, GetDlgCtrlID(control));
    wchar_t text[TEXT_CHARS];
    if (_wcsicmp(cls, L"Static") == 0) {
        gui::text_of(control, text, TEXT_CHARS);
        check_fit(f, where, text, font, (style & SS_CENTERIMAGE) == 0, s.cx, s.cy);
    } else if (_wcsicmp(cls, L"Button") == 0) {
        gui::text_of(control, text, TEXT_CHARS);
        check_fit(f, where, text, font, false, s.cx - 2 * scaled(f, 4), s.cy - 2 * scaled(f, 3));
    } else if (_wcsicmp(cls, L"ComboBox") == 0) {
        const int count = static_cast<int>(SendMessageW(control, CB_GETCOUNT, 0, 0));
        COMBOBOXINFO info{};
        info.cbSize = sizeof(info);
        const int arrow = GetComboBoxInfo(control, &info) ? info.rcButton.right - info.rcButton.left : scaled(f, 17);
        for (int i = 0; i < count && i < 64; ++i) {
            if (SendMessageW(control, CB_GETLBTEXTLEN, i, 0) >= TEXT_CHARS) continue;
            SendMessageW(control, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            check_fit(f, where, text, font, false, s.cx - arrow - 2 * scaled(f, 3), s.cy);
        }
    }
}

// Shown when it and every parent up to the main window are; Wine's IsWindowVisible answers
// false for every window of another desktop.
bool shown(HWND control, HWND main) {
    for (HWND w = control; w && w != main; w = GetParent(w))
        if (!(GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE)) return false;
    return true;
}

BOOL CALLBACK visit_child(HWND control, LPARAM param) {
    auto* walk = reinterpret_cast<ChildWalk*>(param);
    if (!shown(control, walk->main)) return TRUE;
    const Fonts& f = *walk->fonts;
    const int id = GetDlgCtrlID(control);
    ++walk->seen;
    if (GetParent(control) != walk->main) {
        check_page_control(f, control);
    } else if (id >= IDC_CATEGORY_BASE && id < IDC_CATEGORY_BASE + CATEGORY_COUNT) {
        check_check_box(f, control, id);
    } else if (id >= IDC_CARD_BASE && id < IDC_CARD_BASE + 3) {
        check_card(f, control, walk->language);
    } else if ((GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW) {
        check_owner_drawn_button(f, control, id, walk->language);
    }
    return TRUE;
}

int check_window(const Fonts& f, const gui::App& app, int language) {
    ChildWalk walk{&f, app.window, language, 0};
    EnumChildWindows(app.window, visit_child, reinterpret_cast<LPARAM>(&walk));
    return walk.seen;
}

void set_screen_dpi(DWORD dpi) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, DESKTOP_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    if (dpi) RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));
    else RegDeleteValueW(key, L"LogPixels");
    RegCloseKey(key);
}

void set_string(const wchar_t* key_path, const wchar_t* name, const wchar_t* value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

struct DesktopFind {
    DWORD process_id;
    HWND found;
};

BOOL CALLBACK find_on_desktop(HWND window, LPARAM param) {
    auto* find = reinterpret_cast<DesktopFind*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t cls[64];
    if (pid == find->process_id && GetClassNameW(window, cls, 64) && wcscmp(cls, L"ZorvekCleanerMain") == 0 &&
        IsWindowVisible(window)) {
        find->found = window;
        return FALSE;
    }
    return TRUE;
}

// Starts the program on the large desktop and finds its window there.
bool start_on_large_desktop(gui::App* app) {
    *app = {};
    set_string(WINE_DESKTOPS_KEY, LARGE_DESKTOP, LARGE_DESKTOP_SIZE);
    wchar_t desktop[64];
    _snwprintf(desktop, ARRAYSIZE(desktop), L"%ls", LARGE_DESKTOP);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.lpDesktop = desktop;
    wchar_t command[1100];
    _snwprintf(command, ARRAYSIZE(command), L"\"%ls\"", gui::app_path());
    command[ARRAYSIZE(command) - 1] = 0;
    if (!CreateProcessW(gui::app_path(), command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &app->process))
        return false;
    WaitForInputIdle(app->process.hProcess, 10000);
    DesktopFind find{app->process.dwProcessId, nullptr};
    const bool found = gui::wait_until(20000, [&] {
        HDESK handle = OpenDesktopW(LARGE_DESKTOP, 0, FALSE, DESKTOP_READOBJECTS | DESKTOP_ENUMERATE);
        if (!handle) return false;
        EnumDesktopWindows(handle, find_on_desktop, reinterpret_cast<LPARAM>(&find));
        CloseDesktop(handle);
        // Wine lists no window of another desktop; the window with the focus leads to it.
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        if (!find.found && GetGUIThreadInfo(app->process.dwThreadId, &info) && info.hwndFocus)
            find.found = GetAncestor(info.hwndFocus, GA_ROOT);
        return find.found != nullptr;
    });
    if (!found) {
        HDESK handle = OpenDesktopW(LARGE_DESKTOP, 0, FALSE, DESKTOP_READOBJECTS | DESKTOP_ENUMERATE);
        zt::print(L"    no window on the desktop %ls (opened: %d, error %lu)\n", LARGE_DESKTOP, handle != nullptr,
                  GetLastError());
        if (handle) CloseDesktop(handle);
        gui::kill(app);
        return false;
    }
    app->window = find.found;
    gui::settle(*app);
    return true;
}

// The window of the large desktop, asked for on a thread of its own that joins that desktop.
DWORD WINAPI find_large_desktop_window(void* out) {
    HDESK desktop = OpenDesktopW(LARGE_DESKTOP, 0, FALSE, GENERIC_ALL);
    if (desktop && SetThreadDesktop(desktop)) *static_cast<HWND*>(out) = GetDesktopWindow();
    if (desktop) CloseDesktop(desktop);
    return 0;
}

// Once the program is gone the large desktop is closed and its process waited for. Wine keeps
// that desktop's size as the display's until its server restarts (see tests/CMakeLists.txt).
void close_large_desktop() {
    HWND window = nullptr;
    HANDLE thread = CreateThread(nullptr, 0, find_large_desktop_window, &window, 0, nullptr);
    if (!ZT_CHECK(thread != nullptr)) return;
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    if (!ZT_CHECK(window != nullptr && window != GetDesktopWindow())) return;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (!ZT_CHECK(process != nullptr)) return;
    ZT_CHECK(WaitForSingleObject(process, 10000) == WAIT_OBJECT_0);
    CloseHandle(process);
}

void check_all_pages(DWORD screen_dpi, int language) {
    gui::set_language_string(language == UI_ENGLISH ? L"english" : L"arabic");
    if (screen_dpi != 96) set_screen_dpi(screen_dpi);
    gui::App app;
    gui::EndOnReturn end_app(&app);
    if (!gui::app_path()[0]) gui::set_app_path(zt::positional(0));
    const bool started = screen_dpi == 96 ? gui::start(&app) : start_on_large_desktop(&app);
    set_screen_dpi(0);   // read once at the program's start; later programs get the default
    ZT_REQUIRE(started);
    Fonts f{};
    ZT_REQUIRE(read_fonts(&app, &f));
    zt::print(L"  %ls, screen %lu DPI: the window runs at %d DPI\n", language == UI_ENGLISH ? L"English" : L"Arabic",
              screen_dpi, f.dpi);
    ZT_CHECK_EQ(f.dpi, static_cast<int>(screen_dpi));
    ZT_CHECK(check_window(f, app, language) >= 15);
    for (int id : {IDC_NAV_DOWNLOAD, IDC_NAV_UNINSTALL}) {
        gui::click_and_wait(app, id);
        gui::settle(app);
        if (!ZT_CHECK(read_page_fonts(&app, &f))) continue;
        ZT_CHECK(check_window(f, app, language) >= 10);
    }
    zt::print(L"    %d captions measured\n", g_measured);
    g_measured = 0;
    release_fonts(&f);
    ZT_CHECK_EQ(gui::close(&app), 0);
    if (screen_dpi != 96) close_large_desktop();
}

}  // namespace

ZT_TEST(captions_fit_at_96_dpi) {
    for (int language : {UI_ENGLISH, UI_ARABIC}) check_all_pages(96, language);
}

ZT_TEST(captions_fit_at_144_dpi) {
    for (int language : {UI_ENGLISH, UI_ARABIC}) check_all_pages(144, language);
}
