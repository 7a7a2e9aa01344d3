// The program's language: the saved setting, the control labels and relabelling the window.
#include <windows.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "ids.h"
#include "tools/tools.h"
#include "worker/worker.h"
#include "zorvek_version.h"

// Per-user key under HKEY_CURRENT_USER. Reads and writes both try the 64-bit registry view first,
// then fall back to the process's default view.
static constexpr wchar_t SETTINGS_KEY[] = L"Software\\ZORVEK\\Cleaner";
static constexpr wchar_t LANGUAGE_VALUE[] = L"Language";

// Returns the Arabic or English member of a pair for the window's current language.
const wchar_t* pick_text(const TextPair& pair) {
    return text_for(pair, g_main.language);
}

// Masking with 0x3FF keeps the primary language of the LANGID, as PRIMARYLANGID does. Every Arabic
// regional variant therefore maps to UI_ARABIC, and any other language gets English.
static int system_language() {
    return (GetUserDefaultUILanguage() & 0x3FF) == LANG_ARABIC ? UI_ARABIC : UI_ENGLISH;
}

// A stored choice wins; anything unreadable or unknown follows the system UI language.
int read_language_setting() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0, KEY_WOW64_64KEY | KEY_QUERY_VALUE, &key) != ERROR_SUCCESS &&
        RegOpenKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return system_language();
    }
    // Only the first half of the buffer is offered: Wine expands a REG_EXPAND_SZ value into as
    // many characters as the offered size has bytes, whatever its length.
    wchar_t value[64] = {};
    // Offers 64 bytes, which is 32 characters of the 64-element buffer.
    DWORD bytes = static_cast<DWORD>(ARRAYSIZE(value) / 2 * sizeof(wchar_t));
    // Only string values pass the type filter. A value too long for the offered size fails the
    // read, and the code then falls through to the system language.
    const LSTATUS read = RegGetValueW(key, nullptr, LANGUAGE_VALUE, RRF_RT_REG_SZ, nullptr, value, &bytes);
    RegCloseKey(key);
    // Terminates the last element whatever the read wrote.
    value[ARRAYSIZE(value) - 1] = 0;
    if (read == ERROR_SUCCESS) {
        // Matching ignores case, so English, EN or Ar are accepted too. Any other text is treated
        // like a missing value.
        if (lstrcmpiW(value, L"english") == 0 || lstrcmpiW(value, L"en") == 0) return UI_ENGLISH;
        if (lstrcmpiW(value, L"arabic") == 0 || lstrcmpiW(value, L"ar") == 0) return UI_ARABIC;
    }
    return system_language();
}

// Best effort: if neither key view can be opened or created, the choice is simply not saved. Every
// language other than UI_ENGLISH is stored as arabic, which read_language_setting accepts.
void save_language_setting(int language) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WOW64_64KEY | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS &&
        RegCreateKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const wchar_t* text = language == UI_ENGLISH ? L"english" : L"arabic";
    // The byte size includes the terminating null.
    const DWORD bytes = static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(wchar_t));
    (void)RegSetValueExW(key, LANGUAGE_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    RegCloseKey(key);
}

// One candidate label for a control id. When condition is set, it must return true for the row to
// apply.
struct LabelRow {
    int id;
    bool (*condition)();
    TextPair text;
};

// Scan reads Cancel and Clean reads Confirm deletion while a confirmation is pending. Details
// reads Back while the report is open.
static bool when_confirming() { return g_main.flow.confirm != PENDING_NONE; }
static bool when_details() { return g_main.flow.details == DETAILS_SHOWN; }

// Rows are tried in order; a row without a condition always applies. The language button
// names the language it switches to, and every unknown id reads like it.
static constexpr LabelRow LABEL_TABLE[] = {
    {IDC_SCAN,          when_confirming, {L"إلغاء", L"Cancel"}},
    {IDC_SCAN,          nullptr,         {L"فحص", L"Scan"}},
    {IDC_CLEAN,         when_confirming, {L"تأكيد الحذف", L"Confirm deletion"}},
    {IDC_CLEAN,         nullptr,         {L"تنظيف", L"Clean"}},
    {IDC_OLD_UPDATES,   nullptr,         {L"تحديثات قديمة", L"Old updates"}},
    {IDC_LANGUAGE,      nullptr,         {L"English", L"العربية"}},
    {IDC_NEXT_DRIVES,   nullptr,         {L"الأقسام التالية", L"Next drives"}},
    {IDC_DETAILS,       when_details,    {L"رجوع", L"Back"}},
    {IDC_DETAILS,       nullptr,         {L"التفاصيل", L"Details"}},
    {IDC_TEST_DELETION, nullptr,         {L"اختبار الحذف", L"Test deletion"}},
    {IDC_NAV_CLEANER,   nullptr,         {L"تنظيف", L"Clean"}},
    {IDC_NAV_DOWNLOAD,  nullptr,         {L"تحميل الفيديوهات\nوالصوتيات", L"Download video & audio"}},
    {IDC_NAV_UNINSTALL, nullptr,         {L"إزالة البرامج", L"Uninstall programs"}},
};
static constexpr TextPair LANGUAGE_BUTTON_LABEL = {L"English", L"العربية"};

// Example: IDC_SCAN with nothing pending skips the Cancel row because its condition fails, and
// returns Scan from the next row. Each conditional row sits before the unconditional row of the
// same id, so it wins whenever it applies.
const wchar_t* label_of(int control_id) {
    for (const LabelRow& row : LABEL_TABLE) {
        if (row.id != control_id) continue;
        if (row.condition && !row.condition()) continue;
        return pick_text(row.text);
    }
    return pick_text(LANGUAGE_BUTTON_LABEL);
}

// The Arabic title adds an Arabic name after the product line. The English title is the product
// line alone.
static constexpr TextPair MAIN_TITLE = {ZORVEK_PRODUCT_LINE L" — الزورفيك للتنظيف", ZORVEK_PRODUCT_LINE};

const wchar_t* main_window_title(int language) {
    return text_for(MAIN_TITLE, language);
}

static void set_label(HWND control, int id) {
    set_button_caption(control, label_of(id));
}

// Both styles include WS_VISIBLE, which is why relabel_main_window runs layout_drive_cards
// afterwards.
static constexpr LONG CHECKBOX_STYLE_ENGLISH = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_LEFT | BS_AUTOCHECKBOX;
static constexpr LONG CHECKBOX_STYLE_ARABIC =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_RIGHT | BS_LEFTTEXT | BS_AUTOCHECKBOX;

// In Arabic the box stands at the right end and the text is right-aligned before it.
static void relabel_category_box(int i) {
    HWND box = g_main.category_boxes[i];
    if (!box) return;
    const bool english = g_main.language == UI_ENGLISH;
    SetWindowTextW(box, text_for(CATEGORY_TEXTS[i].title, g_main.language));
    // SetWindowLongPtrW replaces the whole style. WS_DISABLED therefore has to be added back here
    // when a confirmation is pending or an operation runs, or the box would become clickable.
    LONG style = english ? CHECKBOX_STYLE_ENGLISH : CHECKBOX_STYLE_ARABIC;
    if (g_main.flow.confirm != PENDING_NONE || g_operation.busy) style |= WS_DISABLED;
    SetWindowLongPtrW(box, GWL_STYLE, style);
    set_reading_order(box, g_main.language, WS_EX_RTLREADING);
    // After the style change the box is moved to its rect again. MoveWindow with repaint set also
    // redraws it with the new alignment.
    const RECT r = control_rect(IDC_CATEGORY_BASE + i);
    MoveWindow(box, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void relabel_main_window() {
    for (int k = 0; k < 3; ++k) set_label(g_main.nav_buttons[k], IDC_NAV_CLEANER + k);
    for (int i = 0; i < CATEGORY_COUNT; ++i) relabel_category_box(i);
    if (g_main.window) SetWindowTextW(g_main.window, main_window_title(g_main.language));
    set_label(g_main.scan_button, IDC_SCAN);
    set_label(g_main.clean_button, IDC_CLEAN);
    set_label(g_main.old_updates_button, IDC_OLD_UPDATES);
    set_label(g_main.language_button, IDC_LANGUAGE);
    set_label(g_main.test_deletion_button, IDC_TEST_DELETION);
    set_label(g_main.next_drives_button, IDC_NEXT_DRIVES);
    set_label(g_main.details_button, IDC_DETAILS);
    // Only the report box's reading order changes here. Its text is rebuilt on the next line when
    // the report is open, so the report appears in the new language.
    set_reading_order(g_main.details_box, g_main.language, WS_EX_RTLREADING | WS_EX_RIGHT);
    if (g_main.flow.details == DETAILS_SHOWN) show_details(DETAILS_SHOWN);
    // Relabelling gave the category boxes back their visible style; the page decides again.
    layout_drive_cards();
    if (g_main.window) InvalidateRect(g_main.window, nullptr, FALSE);
}

void toggle_language() {
    // Refused while anything runs or waits for an answer. The tools page is switched first; if it
    // refuses, neither g_main.language nor the saved setting changes.
    if (g_operation.busy || g_main.flow.confirm != PENDING_NONE || tools_page_busy()) return;
    const int next = 1 - g_main.language;
    if (!set_tools_language(next)) return;
    g_main.language = next;
    save_language_setting(next);
    relabel_main_window();
}
