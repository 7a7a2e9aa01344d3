// The tools page as a person sees it: its controls and texts in both languages, what is enabled
// when, what survives a language change, the log's trimming and the download button's colours.
#include "zt.h"
#include "window_fixture.h"

#include <shlobj.h>
#include <cwchar>
#include <initializer_list>

#include "fs/memory.h"
#include "messages.h"
#include "tools/tools.h"
#include "tools/tools_internal.h"

namespace {

using zt::close_page;
using zt::control;
using zt::enabled;
using zt::language_button_enabled;
using zt::send_command;
using Text = zt::Text<1100>;

// Copies the control's text into a zero-filled 1100-character Text returned by value, so each
// caller compares `.value` at once and no buffer has to be freed.
Text text_of(int id) {
    Text text{};
    zt::control_text(g_tools.page, id, text.value, ARRAYSIZE(text.value));
    return text;
}

// The n-th child of the page in creation (tab) order.
HWND child_at(int n) {
    // Walks the sibling chain from the first child. If n runs past the last child it returns null,
    // and check_page turns that into a failed check instead of reading a bad handle.
    HWND child = GetWindow(g_tools.page, GW_CHILD);
    for (int i = 0; child && i < n; ++i) child = GetWindow(child, GW_HWNDNEXT);
    return child;
}

// Counts every direct child, not just the expected ones, so one extra or missing control fails
// check_page before any row is compared.
int child_count() {
    int count = 0;
    for (HWND child = GetWindow(g_tools.page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ++count;
    return count;
}

// A null window leaves the text empty because Text is zero-initialised; GetWindowTextW is not
// called for it.
Text window_text(HWND window) {
    Text text{};
    if (window) GetWindowTextW(window, text.value, ARRAYSIZE(text.value));
    return text;
}

// Reads one item of a combo box by index. An index out of range or an item too long for the buffer
// gives an empty Text.
Text combo_item(int id, int index) {
    Text text{};
    HWND combo = control(id);
    // CB_GETLBTEXTLEN returns a negative error for a bad index. The length check also keeps
    // CB_GETLBTEXT from writing more than the 1100-character buffer holds.
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
    if (length >= 0 && length < static_cast<LRESULT>(ARRAYSIZE(text.value))) {
        SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.value));
    }
    return text;
}

// open_tools_page takes the dpi before the drive letter. This wrapper puts the drive first, so
// tests can give a drive and keep the 96 dpi default.
bool open_page(int mode, int language, wchar_t drive = L'C', int dpi = 96) {
    return open_tools_page(zt::stand_in_main_window(), mode, language, dpi, drive) != 0;
}

// One row per page child, in creation order. An id of 0 marks a label that has no control id.
struct Expected {
    int id;
    const wchar_t* window_class;
    const wchar_t* english;
    const wchar_t* arabic;   // null: same as English
};

// What a person reads on the page, in creation order; null texts are not compared.
constexpr Expected DOWNLOAD_PAGE[] = {
    {0, L"Static", L"Download video and audio", L"تحميل الفيديوهات والصوتيات"},
    {0, L"Static", L"Attention! Do not infringe other people's rights.", L"انتبه! لا تنتهك حقوق الآخرين"},
    {0, L"Static", L"1 — Paste your link below, then press the download button.", L"١ — الصق الرابط في الخانة التالية، ثم اضغط الزر للتحميل."},
    {IDC_TOOLS_LINK, L"Edit", nullptr, nullptr},
    {IDC_TOOLS_DOWNLOAD, L"Button", L"Click to download", L"اضغط للتحميل"},
    {0, L"Static", L"2 — Choose video or MP3 audio. To change video resolution, first press Show resolutions.", L"٢ — اختر فيديو أو صوت MP3. لتغيير دقة الفيديو اضغط «عرض الدقات» أولًا."},
    {IDC_TOOLS_FORMAT, L"ComboBox", nullptr, nullptr},
    {IDC_TOOLS_RESOLUTION, L"ComboBox", nullptr, nullptr},
    {IDC_TOOLS_SHOW_RESOLUTIONS, L"Button", L"Show resolutions", L"عرض الدقات"},
    {0, L"Static", L"Without a specific resolution, the best original quality is downloaded. The download button turns red when the link is valid.", L"بدون اختيار دقة محددة، ينزّل البرنامج أفضل دقة أصلية متاحة. يتحول زر التحميل إلى الأحمر عندما يكون الرابط صالحًا."},
    {0, L"Static", L"3 — Choose where to save, then press Click to download.", L"٣ — اختر مجلد الحفظ، ثم اضغط «اضغط للتحميل»."},
    {IDC_TOOLS_FOLDER, L"Edit", nullptr, nullptr},
    {IDC_TOOLS_CHOOSE_FOLDER, L"Button", L"Choose folder", L"اختيار مجلد"},
    {IDC_TOOLS_VERSIONS, L"Static", nullptr, nullptr},
    {IDC_TOOLS_FIREFOX, L"Button", L"Use my Firefox sign-in", L"استخدام تسجيل دخولي في فايرفوكس"},
    {IDC_TOOLS_COOKIES, L"Button", L"Use a cookies file", L"استخدام ملف كوكيز"},
    {IDC_TOOLS_NIGHTLY, L"Button", L"Nightly yt-dlp", L"yt-dlp الليلي"},
    {IDC_TOOLS_LOG, L"Edit", L"", nullptr},
    {IDC_TOOLS_STATUS, L"Static", L"Start by pasting a link. Press the red button for a quick download, or use Show resolutions to choose quality.", L"ابدأ بلصق الرابط. للتحميل السريع اضغط الزر الأحمر؛ ولاختيار الدقة استخدم «عرض الدقات»."},
    {IDC_TOOLS_PROGRESS, L"msctls_progress32", nullptr, nullptr},
    {IDC_TOOLS_SETUP, L"Button", L"Tool setup", L"إعداد الأدوات"},
    {IDC_TOOLS_OPEN_FOLDER, L"Button", L"Open save folder", L"فتح مجلد الحفظ"},
    {IDC_TOOLS_COPY_DETAILS, L"Button", L"Copy details", L"نسخ التفاصيل"},
    {IDC_TOOLS_CANCEL, L"Button", L"Cancel", L"إلغاء"},
};

// The uninstall page's rows follow the same rules as DOWNLOAD_PAGE. An empty English text with a
// null Arabic text means the control must be empty in both languages.
constexpr Expected UNINSTALL_PAGE[] = {
    {0, L"Static", L"Uninstall programs", L"إزالة البرامج"},
    {IDC_TOOLS_STEP1, L"Static", L"1 — Standard program uninstall", L"١ — إزالة البرنامج الاعتيادية"},
    {0, L"Static", L"Choose the program to remove from the list below. Press Uninstall program and complete its removal wizard.", L"اختر البرنامج المراد إزالته من القائمة أدناه، ثم اضغط «إزالة البرنامج» وأكمل خطوات نافذته."},
    {0, L"Static", L"Search:", L"بحث:"},
    {IDC_PROGRAM_SEARCH, L"Edit", L"", nullptr},
    {IDC_PROGRAM_LIST, L"SysListView32", L"Installed programs", L"البرامج المثبتة"},
    {IDC_TOOLS_UNINSTALL, L"Button", L"Uninstall program", L"إزالة البرنامج"},
    {IDC_TOOLS_STOP_WAITING, L"Button", L"Stop waiting", L"إيقاف الانتظار"},
    {IDC_TOOLS_STEP2, L"Static", L"2 — Trace leftovers after uninstall", L"٢ — تتبع بقايا البرنامج بعد إزالته"},
    {0, L"Static", L"Tracing starts by itself after uninstall; Trace leftovers runs it again. Programs removed elsewhere are under Removed since last time.", L"يبدأ التتبع تلقائيًا بعد الإزالة، ويعيده «تتبع البقايا». البرامج المزالة بطريقة أخرى تحت «أُزيلت منذ المرة السابقة»."},
    {0, L"Static", L"Program whose leftovers will be checked:", L"البرنامج الذي ستُفحص بقاياه:"},
    {IDC_TOOLS_FOLDER, L"Edit", L"", nullptr},
    {IDC_TOOLS_ROWS, L"SysListView32", L"Leftover folders", L"مجلدات البقايا"},
    {IDC_TOOLS_LOG, L"Edit", L"", nullptr},
    {IDC_TOOLS_RECOVERY_SETS, L"ComboBox", nullptr, nullptr},
    {IDC_TOOLS_STATUS, L"Static", L"Target drive C: follow step 1 to uninstall, then review leftovers in the lower section.", L"القسم المستهدف \u2066C:\u2069 اتبع الخطوة الأولى لإزالة البرنامج، ثم راجع بقاياه في القسم السفلي."},
    {0, L"Static", L"3 — Tick the folders to remove, then press Remove reviewed leftovers and confirm. Shared or uncertain files are excluded.", L"٣ — حدّد المجلدات المراد إزالتها، ثم اضغط «حذف البقايا المعتمدة» وأكّد. تُستبعد الملفات المشتركة أو غير المؤكدة."},
    {IDC_TOOLS_TRACE, L"Button", L"Trace leftovers", L"تتبع البقايا"},
    {IDC_TOOLS_REMOVE, L"Button", L"Remove reviewed leftovers", L"حذف البقايا المعتمدة"},
    {IDC_TOOLS_RESTORE, L"Button", L"Restore", L"استعادة"},
    {IDC_TOOLS_EMPTY_RECOVERY, L"Button", L"Empty recovery", L"إفراغ الاسترداد"},
};

// What each class of text-bearing control carries in Arabic to read right to left from its
// right edge; English carries none of it. A bar shows no text.
struct ReadingStyle {
    // Only the Edit row has a nonzero style. check_reading_order tests the style bits only when
    // this is nonzero.
    const wchar_t* window_class;
    LONG style;
    LONG ex_style;
};
// Looked up by class name without regard to case. A class missing from this table fails
// check_reading_order, so a new kind of control on either page needs a row here.
constexpr ReadingStyle READING_STYLES[] = {
    {L"Static",            0,        WS_EX_RTLREADING},
    {L"Edit",              ES_RIGHT, WS_EX_RTLREADING | WS_EX_RIGHT},
    {L"ComboBox",          0,        WS_EX_RTLREADING | WS_EX_RIGHT},
    {L"Button",            0,        WS_EX_RTLREADING},
    {L"msctls_progress32", 0,        0},
    {L"SysListView32",     0,        WS_EX_LAYOUTRTL | WS_EX_RTLREADING},
};

// Masks the extended style down to the three direction bits, so bits such as WS_EX_CLIENTEDGE do
// not affect the comparison. In English all three must be clear.
void check_reading_order(HWND child, const wchar_t* window_class, int language) {
    const bool arabic = language == UI_ARABIC;
    for (const ReadingStyle& row : READING_STYLES) {
        if (_wcsicmp(row.window_class, window_class) != 0) continue;
        const LONG ex_style = GetWindowLongW(child, GWL_EXSTYLE) & (WS_EX_RTLREADING | WS_EX_RIGHT | WS_EX_LAYOUTRTL);
        if (!ZT_CHECK_EQ(ex_style, arabic ? row.ex_style : 0)) zt::print(L"  %ls %d\n", window_class, GetDlgCtrlID(child));
        if (row.style) ZT_CHECK_EQ(GetWindowLongW(child, GWL_STYLE) & row.style, arabic ? row.style : 0);
        // Only combo boxes go past this point. Their drop-down list is a separate window with its
        // own extended style, so the page must set the direction on the list as well.
        if (_wcsicmp(window_class, L"ComboBox") != 0) return;
        COMBOBOXINFO info{};
        info.cbSize = sizeof(info);
        // If the combo box info or its list window cannot be had, the check fails and the list is
        // not inspected.
        if (!ZT_CHECK(GetComboBoxInfo(child, &info) && info.hwndList)) return;
        // Only RTLREADING and RIGHT are compared here. Those are exactly the ComboBox row's bits,
        // so the expected value and the mask agree.
        ZT_CHECK_EQ(GetWindowLongW(info.hwndList, GWL_EXSTYLE) & (WS_EX_RTLREADING | WS_EX_RIGHT), arabic ? row.ex_style : 0);
        return;
    }
    // Reached only when no row matched. The negated string literal is always false, so this check
    // fails and names the problem in its message.
    ZT_CHECK(!"a class without a reading order");
}

// Compares the child count first, then each child by position: id, class, text in the chosen
// language, alignment, client edge and reading order. A missing child ends the loop, because every
// later position would be shifted.
void check_page(const Expected* rows, int count, int language) {
    ZT_CHECK_EQ(child_count(), count);
    for (int i = 0; i < count; ++i) {
        const Expected& row = rows[i];
        HWND child = child_at(i);
        if (!ZT_CHECK(child != nullptr)) return;
        ZT_CHECK_EQ(GetDlgCtrlID(child), row.id);
        wchar_t window_class[64] = {};
        GetClassNameW(child, window_class, ARRAYSIZE(window_class));
        if (!ZT_CHECK(_wcsicmp(window_class, row.window_class) == 0)) zt::print(L"  class %ls\n", window_class);
        // A null Arabic text means the English text is expected in both languages. A null English
        // text means the text is not compared at all. Example: the log row has English L"" and
        // Arabic null, so the log must be empty in both languages.
        const wchar_t* want = language == UI_ENGLISH || !row.arabic ? row.english : row.arabic;
        if (want) ZT_CHECK_EQ(static_cast<const wchar_t*>(window_text(child).value), want);
        // Plain texts follow the reading direction; the step bands stay centred.
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        // Unnamed labels and the status line must be SS_LEFT in English and SS_RIGHT in Arabic.
        // The step bands have their own ids, so they are not held to this.
        if (row.id == 0 || row.id == IDC_TOOLS_STATUS) {
            ZT_CHECK_EQ(style & SS_TYPEMASK, language == UI_ENGLISH ? SS_LEFT : SS_RIGHT);
        }
        // Fields and the rows of a list are sunk into the page.
        const bool edge = (GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
        // Exactly the Edit and SysListView32 rows must carry WS_EX_CLIENTEDGE. Any other control
        // that has it fails, and so does a field or list that lacks it.
        ZT_CHECK_EQ(edge, _wcsicmp(row.window_class, L"Edit") == 0 || _wcsicmp(row.window_class, L"SysListView32") == 0);
        check_reading_order(child, row.window_class, language);
    }
}

// Asks the shell for the user's Downloads folder. The path is copied only if it fits with its
// terminator, which is why the test uses the strict "less than" capacity.
bool downloads_folder(wchar_t* out, size_t capacity) {
    PWSTR path = nullptr;
    const bool ok = SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path)) && wcslen(path) < capacity;
    if (ok) wcscpy(out, path);
    // SHGetKnownFolderPath allocates the path with the COM allocator, so it is freed here whether
    // or not it was copied.
    CoTaskMemFree(path);
    return ok;
}

}  // namespace

ZT_TEST(download_page_shows_its_controls_in_both_languages) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_DOWNLOAD, UI_ENGLISH));
    // The page must be a direct child of the main window, with the class name the page registers,
    // and be the one recorded in g_tools.page.
    ZT_CHECK(FindWindowExW(zt::stand_in_main_window(), nullptr, L"ZorvekToolsPage", nullptr) == g_tools.page);
    check_page(DOWNLOAD_PAGE, ARRAYSIZE(DOWNLOAD_PAGE), UI_ENGLISH);
    // The maximum text lengths the page sets on its edits. The log's 32768 is the same bound the
    // trim test and the flood tests check against.
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_LINK), EM_GETLIMITTEXT, 0, 0)), 8191);
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_FOLDER), EM_GETLIMITTEXT, 0, 0)), 1023);
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_LOG), EM_GETLIMITTEXT, 0, 0)), 32768);
    ZT_CHECK((GetWindowLongW(control(IDC_TOOLS_LOG), GWL_STYLE) & ES_READONLY) != 0);
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_FORMAT), CB_GETCOUNT, 0, 0)), 2);
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_FORMAT), CB_GETCURSEL, 0, 0)), 0);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(combo_item(IDC_TOOLS_FORMAT, 0).value), L"MP4 video");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(combo_item(IDC_TOOLS_FORMAT, 1).value), L"MP3 audio");
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_RESOLUTION), CB_GETCOUNT, 0, 0)), 1);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(combo_item(IDC_TOOLS_RESOLUTION, 0).value),
                L"Best available original resolution");
    wchar_t downloads[1024];
    // The folder field starts as the user's Downloads folder. If the shell lookup fails, the check
    // records the failure and the comparison is skipped.
    if (ZT_CHECK(downloads_folder(downloads, ARRAYSIZE(downloads)))) {
        ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_FOLDER).value), static_cast<const wchar_t*>(downloads));
    }

    // The language is changed in place and then changed back. The second pass shows that an
    // Arabic-to-English switch restores every English text and clears the right-to-left bits.
    ZT_REQUIRE(set_tools_language(UI_ARABIC));
    check_page(DOWNLOAD_PAGE, ARRAYSIZE(DOWNLOAD_PAGE), UI_ARABIC);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(combo_item(IDC_TOOLS_FORMAT, 0).value), L"فيديو MP4");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(combo_item(IDC_TOOLS_FORMAT, 1).value), L"صوت MP3");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(combo_item(IDC_TOOLS_RESOLUTION, 0).value), L"أفضل دقة أصلية متاحة");
    ZT_REQUIRE(set_tools_language(UI_ENGLISH));
    check_page(DOWNLOAD_PAGE, ARRAYSIZE(DOWNLOAD_PAGE), UI_ENGLISH);
    close_page();
}

ZT_TEST(uninstall_page_shows_its_controls_and_target_drive) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_UNINSTALL, UI_ENGLISH, L'C'));
    check_page(UNINSTALL_PAGE, ARRAYSIZE(UNINSTALL_PAGE), UI_ENGLISH);
    ZT_CHECK((GetWindowLongW(control(IDC_TOOLS_FOLDER), GWL_STYLE) & ES_READONLY) != 0);
    ZT_CHECK((GetWindowLongW(control(IDC_PROGRAM_LIST), GWL_STYLE) & (LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL)) ==
             (LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL));
    // Controls that belong only to the download page must not exist at all on the uninstall page,
    // so control() returns null for each of them.
    for (int id : {IDC_TOOLS_LINK, IDC_TOOLS_DOWNLOAD, IDC_TOOLS_CANCEL, IDC_TOOLS_PROGRESS, IDC_TOOLS_SETUP}) {
        ZT_CHECK(control(id) == nullptr);
    }
    ZT_REQUIRE(set_tools_language(UI_ARABIC));
    check_page(UNINSTALL_PAGE, ARRAYSIZE(UNINSTALL_PAGE), UI_ARABIC);
    ZT_REQUIRE(set_tools_language(UI_ENGLISH));
    check_page(UNINSTALL_PAGE, ARRAYSIZE(UNINSTALL_PAGE), UI_ENGLISH);

    // Without a drive letter the status shows a question mark in its place.
    ZT_REQUIRE(open_page(TOOLS_PAGE_UNINSTALL, UI_ENGLISH, 0));
    // Opened with drive 0, the status shows a question mark where the drive letter would be.
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_STATUS).value),
                L"Target drive ?: follow step 1 to uninstall, then review leftovers in the lower section.");
    // In the Arabic status the drive is wrapped in the Unicode left-to-right isolate U+2066 and
    // the pop isolate U+2069. This keeps "D:" in its own order inside the right-to-left sentence.
    ZT_REQUIRE(open_page(TOOLS_PAGE_UNINSTALL, UI_ARABIC, L'D'));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_STATUS).value),
                L"القسم المستهدف \u2066D:\u2069 اتبع الخطوة الأولى لإزالة البرنامج، ثم راجع بقاياه في القسم السفلي.");
    close_page();
}

// At 144 dpi each size from the 96 dpi layout is scaled by 1.5 with MulDiv, which rounds half away
// from zero. For example, 704 becomes 1056, 795 becomes 1193 (from 1192.5), and 145 becomes 218.
ZT_TEST(page_and_controls_are_scaled_to_the_given_dpi) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_DOWNLOAD, UI_ENGLISH, L'C', 144));
    RECT page{};
    GetClientRect(g_tools.page, &page);
    ZT_CHECK_EQ(page.right, static_cast<LONG>(MulDiv(704, 144, 96)));
    ZT_CHECK_EQ(page.bottom, static_cast<LONG>(MulDiv(795, 144, 96)));
    RECT button{};
    GetWindowRect(control(IDC_TOOLS_DOWNLOAD), &button);
    // The RECT is passed as two POINTs, so both corners are converted from screen coordinates to
    // the page's client coordinates.
    MapWindowPoints(nullptr, g_tools.page, reinterpret_cast<POINT*>(&button), 2);
    ZT_CHECK_EQ(button.left, static_cast<LONG>(MulDiv(492, 144, 96)));
    ZT_CHECK_EQ(button.top, static_cast<LONG>(MulDiv(145, 144, 96)));
    ZT_CHECK_EQ(button.right - button.left, static_cast<LONG>(MulDiv(188, 144, 96)));
    ZT_CHECK_EQ(button.bottom - button.top, static_cast<LONG>(MulDiv(54, 144, 96)));
    close_page();
}

ZT_TEST(download_button_follows_the_link_as_it_is_typed) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_DOWNLOAD, UI_ENGLISH));
    // With an empty link the download button starts disabled.
    ZT_CHECK(!enabled(IDC_TOOLS_DOWNLOAD));
    struct Case { const wchar_t* link; bool valid; };
    static const Case cases[] = {
        {L"https://example.com/watch?v=1", true},
        {L"  https://example.com/v\r\n", true},
        {L"HTTPS://example.com", false},
        {L"https://user@example.com/", false},
        {L"https://example.com/a b", false},
        {L"", false},
        {L"http://example.com", true},
    };
    // Each case replaces the whole link text. The edit's change notification makes the page judge
    // the link again, so a result never depends on the case before it.
    for (const Case& c : cases) {
        SetWindowTextW(control(IDC_TOOLS_LINK), c.link);
        if (!ZT_CHECK_EQ(enabled(IDC_TOOLS_DOWNLOAD), c.valid)) zt::print(L"  link [%ls]\n", c.link);
    }
    close_page();
}

ZT_TEST(resolution_list_needs_an_inspection_and_mp4) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_DOWNLOAD, UI_ENGLISH));
    SetWindowTextW(control(IDC_TOOLS_LINK), L"https://example.com/v");
    // A valid link alone does not enable the resolution list; an inspection must have happened
    // first.
    ZT_CHECK(!enabled(IDC_TOOLS_RESOLUTION));

    // As an inspection leaves it: two resolutions and the site seen.
    g_tools.resolutions[0] = {1920, 1080};
    // These fields are set directly, as a finished inspection would leave them, so no tool process
    // has to run.
    g_tools.resolutions[1] = {1280, 720};
    g_tools.resolution_count = 2;
    g_tools.link_inspected = 1;
    // The list holds the fixed "best available" item at index 0, then one item per resolution. Two
    // resolutions therefore give a count of 3.
    fill_resolution_list();
    update_tools_enable_states();
    ZT_CHECK(enabled(IDC_TOOLS_RESOLUTION));
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_RESOLUTION), CB_GETCOUNT, 0, 0)), 3);
    // A resolution is shown as width, the multiplication sign U+00D7, then height.
    ZT_CHECK_EQ(static_cast<const wchar_t*>(combo_item(IDC_TOOLS_RESOLUTION, 1).value), L"1920 \u00D7 1080");

    // CB_SETCURSEL sends no notification by itself, so send_command delivers CBN_SELCHANGE by
    // hand. Choosing MP3 must disable the list, and choosing MP4 again must enable it.
    SendMessageW(control(IDC_TOOLS_FORMAT), CB_SETCURSEL, FORMAT_MP3, 0);
    send_command(IDC_TOOLS_FORMAT, CBN_SELCHANGE);
    ZT_CHECK(!enabled(IDC_TOOLS_RESOLUTION));
    SendMessageW(control(IDC_TOOLS_FORMAT), CB_SETCURSEL, FORMAT_MP4, 0);
    send_command(IDC_TOOLS_FORMAT, CBN_SELCHANGE);
    ZT_CHECK(enabled(IDC_TOOLS_RESOLUTION));

    // Any edit of the link forgets the inspection, so the next press inspects again.
    g_tools.download_after_inspect = 1;
    // The edit's change notification resets the inspection, the pending download after inspection
    // and the resolution list. The list falls back to its single default item.
    SetWindowTextW(control(IDC_TOOLS_LINK), L"https://example.com/other");
    ZT_CHECK_EQ(g_tools.link_inspected, 0);
    ZT_CHECK_EQ(g_tools.download_after_inspect, 0);
    ZT_CHECK_EQ(g_tools.resolution_count, 0u);
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_RESOLUTION), CB_GETCOUNT, 0, 0)), 1);
    ZT_CHECK(!enabled(IDC_TOOLS_RESOLUTION));
    // The download button stays enabled because the new link is still valid; only the inspection
    // state was forgotten.
    ZT_CHECK(enabled(IDC_TOOLS_DOWNLOAD));
    close_page();
}

ZT_TEST(a_running_job_leaves_only_cancel_and_refuses_switching) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_DOWNLOAD, UI_ENGLISH));
    SetWindowTextW(control(IDC_TOOLS_LINK), L"https://example.com/v");
    // The controls that must be enabled on an idle download page with a valid link, and disabled
    // while a job runs.
    static constexpr int IDLE_CONTROLS[] = {IDC_TOOLS_LINK,          IDC_TOOLS_FORMAT,        IDC_TOOLS_FOLDER,
                                            IDC_TOOLS_CHOOSE_FOLDER, IDC_TOOLS_SHOW_RESOLUTIONS, IDC_TOOLS_DOWNLOAD,
                                            IDC_TOOLS_OPEN_FOLDER,   IDC_TOOLS_SETUP};
    for (int id : IDLE_CONTROLS) ZT_CHECK(enabled(id));
    ZT_CHECK(!enabled(IDC_TOOLS_CANCEL));
    ZT_CHECK(language_button_enabled());

    // A running download is simulated by setting the job directly; no child process exists. This
    // is why Cancel later finds no job object to end.
    g_tools.job = TOOL_JOB_DOWNLOAD;
    g_tools.link_inspected = 1;
    update_tools_enable_states();
    for (int id : IDLE_CONTROLS) {
        if (!ZT_CHECK(!enabled(id))) zt::print(L"  control %d\n", id);
    }
    ZT_CHECK(!enabled(IDC_TOOLS_RESOLUTION));
    ZT_CHECK(enabled(IDC_TOOLS_CANCEL));
    ZT_CHECK(!language_button_enabled());
    ZT_CHECK(tools_page_busy());

    // Busy: no language change, no page switch, and no command but Cancel acts.
    HWND page = g_tools.page;
    // A refused language change leaves every text as it was, and the Cancel text proves it.
    ZT_CHECK(!set_tools_language(UI_ARABIC));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_CANCEL).value), L"Cancel");
    ZT_CHECK(!open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_UNINSTALL, UI_ENGLISH, 96, L'C'));
    ZT_CHECK(!open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_NONE, UI_ENGLISH, 96, L'C'));
    ZT_CHECK(g_tools.page == page && IsWindow(page));
    // While busy, a link change notification is ignored, so the inspection is not forgotten.
    send_command(IDC_TOOLS_LINK, EN_CHANGE);
    ZT_CHECK_EQ(g_tools.link_inspected, 1);
    // Without a job object there is nothing to terminate, so Cancel stays available.
    send_command(IDC_TOOLS_CANCEL, BN_CLICKED);
    // cancel_requested stays 0 because no job object exists, and Cancel stays enabled.
    ZT_CHECK_EQ(g_tools.cancel_requested, 0);
    ZT_CHECK(enabled(IDC_TOOLS_CANCEL));

    // Clearing the job and updating the states must restore the idle controls exactly.
    g_tools.job = TOOL_JOB_NONE;
    update_tools_enable_states();
    for (int id : IDLE_CONTROLS) ZT_CHECK(enabled(id));
    ZT_CHECK(!enabled(IDC_TOOLS_CANCEL));
    ZT_CHECK(language_button_enabled());
    close_page();
}

ZT_TEST(language_change_keeps_what_the_user_entered_and_saw) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_DOWNLOAD, UI_ENGLISH));
    SetWindowTextW(control(IDC_TOOLS_LINK), L"https://example.com/keep");
    SetWindowTextW(control(IDC_TOOLS_FOLDER), L"C:\\ztest\\kept folder");
    append_log_line(L"first line");
    append_log_line(L"سطر ثان");
    g_tools.resolutions[0] = {3840, 2160};
    g_tools.resolutions[1] = {1920, 1080};
    g_tools.resolution_count = 2;
    g_tools.link_inspected = 1;
    fill_resolution_list();
    // Index 2 is the second resolution, 1920 × 1080, because index 0 is the default item.
    SendMessageW(control(IDC_TOOLS_RESOLUTION), CB_SETCURSEL, 2, 0);
    // MP3 is chosen without a notification. The update_tools_enable_states call after it brings
    // the enabled states into line.
    SendMessageW(control(IDC_TOOLS_FORMAT), CB_SETCURSEL, FORMAT_MP3, 0);
    update_tools_enable_states();

    ZT_REQUIRE(set_tools_language(UI_ARABIC));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_LINK).value), L"https://example.com/keep");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_FOLDER).value), L"C:\\ztest\\kept folder");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_LOG).value), L"first line\r\nسطر ثان\r\n");
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_FORMAT), CB_GETCURSEL, 0, 0)), FORMAT_MP3);
    // The chosen resolution index survives the rebuild of the controls, even though MP3 keeps the
    // list disabled.
    ZT_CHECK_EQ(static_cast<int>(SendMessageW(control(IDC_TOOLS_RESOLUTION), CB_GETCURSEL, 0, 0)), 2);
    ZT_CHECK_EQ(g_tools.link_inspected, 1);   // putting the link back is not an edit
    ZT_CHECK_EQ(g_tools.resolution_count, 2u);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_STATUS).value), L"اختر الدقة ثم اضغط الزر الأحمر للتحميل.");
    ZT_CHECK(!enabled(IDC_TOOLS_RESOLUTION));   // MP3 chosen
    ZT_CHECK(enabled(IDC_TOOLS_DOWNLOAD));

    // Back to English, then on the uninstall page: the chosen program's name, the log and the preview stay.
    ZT_REQUIRE(set_tools_language(UI_ENGLISH));
    // Opening the uninstall page replaces the download page. The log shown on the new page
    // contains only the preview line appended after the switch.
    ZT_REQUIRE(open_page(TOOLS_PAGE_UNINSTALL, UI_ENGLISH));
    SetWindowTextW(control(IDC_TOOLS_FOLDER), L"Contoso Editor 2");
    // The field and the target name are set separately; the language change must keep the field's
    // text.
    wcscpy(g_uninstall.target.display_name, L"Contoso Editor 2");
    append_log_line(L"preview line");
    static int fake_tree = 0;
    g_uninstall.leftovers.first_tree = reinterpret_cast<OwnedTree*>(&fake_tree);   // no roots own it
    g_uninstall.leftovers.folders = 1;
    ZT_REQUIRE(set_tools_language(UI_ARABIC));
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_FOLDER).value), L"Contoso Editor 2");
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_LOG).value), L"preview line\r\n");
    // The preview tree pointer survives the language change, and the status reports that the
    // preview was kept.
    ZT_CHECK(g_uninstall.leftovers.first_tree != nullptr);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(text_of(IDC_TOOLS_STATUS).value),
                L"المعاينة محفوظة. راجع النتائج قبل تأكيد حذف البقايا.");
    close_page();
    // Closing the page must clear first_tree. The test then ends with no tree pointer left in the
    // global state.
    ZT_CHECK(g_uninstall.leftovers.first_tree == nullptr);
}

ZT_TEST(uninstall_buttons_follow_the_chosen_program_and_the_preview) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_UNINSTALL, UI_ENGLISH));
    // The installed-programs list is read asynchronously. The test waits for that read before it
    // overwrites the first entry.
    ZT_REQUIRE(zt::wait_programs_read());
    ZT_CHECK(enabled(IDC_PROGRAM_LIST));
    ZT_CHECK(!enabled(IDC_TOOLS_UNINSTALL));
    ZT_CHECK(!enabled(IDC_TOOLS_TRACE));
    ZT_CHECK(!enabled(IDC_TOOLS_REMOVE));

    // A listed program, as the installed-programs list would show it.
    ZT_REQUIRE(g_uninstall.programs != nullptr);
    // Only the first entry is filled, and the count is cut to one, so the search can match only
    // this program.
    wcscpy(g_uninstall.programs[0].display_name, L"Contoso Editor 2");
    g_uninstall.program_count = 1;
    // The search text differs in case from the name. choose_program must still find the program
    // for the test to go on.
    SetWindowTextW(control(IDC_PROGRAM_SEARCH), L"contoso editor 2");
    ZT_REQUIRE(zt::choose_program(L"Contoso Editor 2"));
    ZT_CHECK(enabled(IDC_TOOLS_UNINSTALL));
    // Choosing it makes it the target, whose leftovers can then be traced.
    ZT_CHECK_EQ(static_cast<const wchar_t*>(g_uninstall.target.display_name), L"Contoso Editor 2");
    ZT_CHECK(enabled(IDC_TOOLS_TRACE));

    // One root of the preview; what counts is what its tick leaves to remove.
    struct Case { int unregistered; bool tree; uint32_t ticked; uint32_t folders; uint64_t files; uint32_t skipped; bool removable; };
    // One root stands for the whole preview, and its figures are also the totals. By these cases,
    // Remove needs a confirmed uninstall, a preview, a ticked root and at least one folder. It
    // also needs either files that were not all skipped or, when there are no files, nothing
    // skipped.
    static const Case cases[] = {
        {1, true,  1, 2, 10, 0, true},
        {1, true,  1, 2, 10, 3, true},    // some skipped, but files remain to remove
        {1, true,  1, 2, 0,  0, true},    // empty folders only
        {1, true,  1, 2, 0,  3, false},   // everything found was skipped
        {1, true,  1, 0, 10, 0, false},
        {1, true,  0, 2, 10, 0, false},   // the root is not ticked
        {1, false, 1, 2, 10, 0, false},   // no preview
        {0, true,  1, 2, 10, 0, false},   // the uninstall is not confirmed
    };
    static int fake_tree = 0;
    LeftoverResults& results = g_uninstall.leftovers;
    // Each case overwrites every field the rule reads, so no case depends on the one before it.
    for (const Case& c : cases) {
        g_uninstall.target_unregistered = c.unregistered;
        OwnedTree* tree = c.tree ? reinterpret_cast<OwnedTree*>(&fake_tree) : nullptr;
        results.first_tree = tree;
        results.root_count = 1;
        results.roots[0].tree = tree;
        results.roots[0].ticked = c.ticked;
        results.roots[0].folders = results.folders = c.folders;
        results.roots[0].files = results.files = c.files;
        results.skipped = c.skipped;
        update_tools_enable_states();
        ZT_CHECK_EQ(enabled(IDC_TOOLS_REMOVE), c.removable);
    }
    results.roots[0].tree = nullptr;   // not a tree to free

    // A change of the program field drops the preview.
    SetWindowTextW(control(IDC_TOOLS_FOLDER), L"Another program");
    // Editing the program field drops the preview, and with it the Remove button.
    ZT_CHECK(g_uninstall.leftovers.first_tree == nullptr);
    ZT_CHECK(!enabled(IDC_TOOLS_REMOVE));

    // While a leftover trace runs, the program list, the buttons and the program field are locked,
    // and so is the language button.
    g_tools.job = TOOL_JOB_TRACE_LEFTOVERS;
    update_tools_enable_states();
    for (int id : {IDC_PROGRAM_LIST, IDC_TOOLS_UNINSTALL, IDC_TOOLS_TRACE, IDC_TOOLS_REMOVE, IDC_TOOLS_FOLDER}) {
        ZT_CHECK(!enabled(id));
    }
    ZT_CHECK(!language_button_enabled());
    // The leftover worker's completion message makes the page idle again.
    SendMessageW(g_tools.page, WM_LEFTOVERS_DONE, 0, 0);
    // The completion message resets the job to none. The states are updated so Trace and the
    // language button work again.
    ZT_CHECK_EQ(g_tools.job, static_cast<int32_t>(TOOL_JOB_NONE));
    ZT_CHECK(enabled(IDC_TOOLS_TRACE));
    ZT_CHECK(language_button_enabled());
    close_page();
}

ZT_TEST(static_texts_get_their_colours) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_UNINSTALL, UI_ENGLISH));
    // A memory DC is enough, because only the state the page sets on the DC is read back.
    HDC dc = CreateCompatibleDC(nullptr);
    ZT_REQUIRE(dc);
    struct Case { HWND control; HBRUSH brush; COLORREF text; int mode; COLORREF background; };
    // The two step bands are opaque, and each uses the other's text colour as its background. The
    // status, the program field and an unnamed label draw transparently on the page brush. For
    // those, CLR_INVALID marks the background as not checked.
    const Case cases[] = {
        {control(IDC_TOOLS_STEP1), g_tools.brush_band_dark, 0x005CB9E7, OPAQUE, 0x002A270E},
        {control(IDC_TOOLS_STEP2), g_tools.brush_band_accent, 0x002A270E, OPAQUE, 0x005CB9E7},
        {control(IDC_TOOLS_STATUS), g_tools.brush_page, 0x002B2813, TRANSPARENT, CLR_INVALID},
        {control(IDC_TOOLS_FOLDER), g_tools.brush_page, 0x002B2813, TRANSPARENT, CLR_INVALID},
        {child_at(0), g_tools.brush_page, 0x002B2813, TRANSPARENT, CLR_INVALID},
    };
    for (const Case& c : cases) {
        // The DC's mode and text colour are reset before each message, so a value left by the
        // previous case cannot make a check pass.
        SetBkMode(dc, OPAQUE);
        SetTextColor(dc, 0);
        const LRESULT brush = SendMessageW(g_tools.page, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                           reinterpret_cast<LPARAM>(c.control));
        ZT_CHECK(brush != 0 && reinterpret_cast<HBRUSH>(brush) == c.brush);
        ZT_CHECK_EQ(static_cast<unsigned long>(GetTextColor(dc)), static_cast<unsigned long>(c.text));
        ZT_CHECK_EQ(GetBkMode(dc), c.mode);
        if (c.background != CLR_INVALID) {
            ZT_CHECK_EQ(static_cast<unsigned long>(GetBkColor(dc)), static_cast<unsigned long>(c.background));
        }
    }
    // The log keeps the system's colours.
    const LRESULT log_brush = SendMessageW(g_tools.page, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                           reinterpret_cast<LPARAM>(control(IDC_TOOLS_LOG)));
    // The read-only log also asks its parent for colours through WS_EX_CLIENTEDGE-free
    // WM_CTLCOLORSTATIC, and the page must not hand it the page brush.
    ZT_CHECK(reinterpret_cast<HBRUSH>(log_brush) != g_tools.brush_page);
    DeleteDC(dc);
    close_page();
}

ZT_TEST(download_button_colour_tells_busy_valid_and_pressed) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_DOWNLOAD, UI_ENGLISH));
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // A 60 by 30 bitmap is selected into the memory DC so the owner draw has real pixels that
    // GetPixel can read back.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 60, 30);
    ReleaseDC(nullptr, screen);
    ZT_REQUIRE(dc && bitmap);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    struct Case { int job; const wchar_t* link; UINT state; COLORREF colour; };
    static const Case cases[] = {
        {TOOL_JOB_NONE,     L"https://example.com/v", 0,                        0x00372FBE},
        {TOOL_JOB_NONE,     L"https://example.com/v", ODS_SELECTED,             0x00241B8C},
        {TOOL_JOB_NONE,     L"not a link",            0,                        0x00B06523},
        {TOOL_JOB_NONE,     L"",                      ODS_SELECTED,             0x008C4B14},
        {TOOL_JOB_DOWNLOAD, L"https://example.com/v", ODS_SELECTED | ODS_FOCUS, 0x007B7063},
        {TOOL_JOB_SETUP,    L"",                      0,                        0x007B7063},
    };
    for (const Case& c : cases) {
        // The job is cleared before the link is set, because a busy page ignores link edits. The
        // case's job is applied only afterwards, for the drawing.
        g_tools.job = TOOL_JOB_NONE;
        SetWindowTextW(control(IDC_TOOLS_LINK), c.link);
        g_tools.job = c.job;
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = IDC_TOOLS_DOWNLOAD;
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = c.state;
        item.hwndItem = control(IDC_TOOLS_DOWNLOAD);
        item.hDC = dc;
        item.rcItem = {0, 0, 60, 30};
        ZT_CHECK_EQ(SendMessageW(g_tools.page, WM_DRAWITEM, IDC_TOOLS_DOWNLOAD, reinterpret_cast<LPARAM>(&item)),
                    static_cast<LRESULT>(TRUE));
        // One pixel inside the button rectangle is read. In the busy cases the colour is the same
        // whatever the link or the pressed and focus state.
        ZT_CHECK_EQ(static_cast<unsigned long>(GetPixel(dc, 1, 1)), static_cast<unsigned long>(c.colour));
    }
    g_tools.job = TOOL_JOB_NONE;
    DRAWITEMSTRUCT other{};
    other.CtlType = ODT_BUTTON;
    other.CtlID = IDC_TOOLS_SETUP;
    other.hDC = dc;
    // The page returns FALSE for an owner-draw message about a control other than the download
    // button.
    ZT_CHECK_EQ(SendMessageW(g_tools.page, WM_DRAWITEM, IDC_TOOLS_SETUP, reinterpret_cast<LPARAM>(&other)),
                static_cast<LRESULT>(FALSE));
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
    close_page();
}

ZT_TEST(log_drops_its_oldest_text_past_its_limit) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_DOWNLOAD, UI_ENGLISH));
    wchar_t* before = alloc_zeroed<wchar_t>(LOG_COPY_CHARS);
    wchar_t* after = alloc_zeroed<wchar_t>(LOG_COPY_CHARS);
    ZT_REQUIRE(before && after);
    // Hidden, because Wine repaints the log for every line; only its text is checked.
    ShowWindow(g_tools.page, SW_HIDE);
    // The log edit is read directly, so its text can be compared before and after each append.
    HWND log = control(IDC_TOOLS_LOG);
    bool trimmed = false;
    for (int n = 0; n < 450; ++n) {
        wchar_t line[120];
        // "line " (5), a 4-digit number, a space and 86 zero-padded digits make 96 characters.
        // With CR LF each append adds 98.
        swprintf(line, ARRAYSIZE(line), L"line %04d %086d", n, 0);   // 96 characters
        const int length = GetWindowTextLengthW(log);
        GetWindowTextW(log, before, static_cast<int>(LOG_COPY_CHARS));
        append_log_line(line);
        const int now = GetWindowTextLengthW(log);
        GetWindowTextW(log, after, static_cast<int>(LOG_COPY_CHARS));
        wchar_t want_tail[124];
        swprintf(want_tail, ARRAYSIZE(want_tail), L"%ls\r\n", line);
        ZT_CHECK(now <= 32768);
        // Whatever happened to the old text, the log must end with the new line and its CR LF.
        ZT_CHECK(now >= 98 && wcscmp(after + now - 98, want_tail) == 0);
        // The test expects a trim whenever the text before the append is longer than 31268
        // characters. The first 6000 characters are dropped, so for example a length of 31360
        // becomes 31360 − 6000 + 98 = 25458.
        if (length > 31268) {
            // The first 6000 characters went, everything after them stayed.
            trimmed = true;
            ZT_CHECK_EQ(now, length - 6000 + 98);
            // What remains must equal the old text from character 6000 on, so only the oldest part
            // is removed.
            ZT_CHECK(wcsncmp(after, before + 6000, static_cast<size_t>(length - 6000)) == 0);
        } else {
            ZT_CHECK_EQ(now, length + 98);
        }
        // Stops at the first failure, so one fault does not repeat hundreds of messages.
        if (zt::current_failed()) break;
    }
    // 450 lines of 98 characters come to 44100, far beyond 32768, so at least one trim must have
    // happened.
    ZT_CHECK(trimmed);
    free_block(before);
    free_block(after);
    close_page();
}

ZT_TEST(closing_the_page_destroys_it_and_clears_its_state) {
    ZT_REQUIRE(open_page(TOOLS_PAGE_UNINSTALL, UI_ENGLISH));
    HWND page = g_tools.page;
    ZT_CHECK(g_tools.font_normal != nullptr);
    ZT_CHECK(g_uninstall.programs != nullptr);
    // Opening TOOLS_PAGE_NONE closes the current page. The window, its fonts, its brushes, the
    // programs list and the uninstall mode must all be released or reset.
    ZT_CHECK(open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_NONE, UI_ENGLISH, 96, L'C'));
    ZT_CHECK(!IsWindow(page));
    ZT_CHECK(FindWindowExW(zt::stand_in_main_window(), nullptr, L"ZorvekToolsPage", nullptr) == nullptr);
    ZT_CHECK(g_tools.page == nullptr);
    ZT_CHECK(g_tools.font_normal == nullptr && g_tools.font_title == nullptr);
    ZT_CHECK(g_uninstall.programs == nullptr && g_tools.brush_band_dark == nullptr);
    ZT_CHECK_EQ(g_tools.uninstall_mode, 0);
    // Closing with no page is fine, and so is a language change with no page.
    ZT_CHECK(open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_NONE, UI_ENGLISH, 96, L'C'));
    ZT_CHECK(set_tools_language(UI_ARABIC));

    // Switching tools replaces one page with the other.
    ZT_REQUIRE(open_page(TOOLS_PAGE_DOWNLOAD, UI_ENGLISH));
    page = g_tools.page;
    // Opening the other tool destroys the old page. Only the new page's controls exist afterwards.
    ZT_REQUIRE(open_page(TOOLS_PAGE_UNINSTALL, UI_ENGLISH));
    ZT_CHECK(!IsWindow(page));
    ZT_CHECK(control(IDC_PROGRAM_LIST) != nullptr);
    ZT_CHECK(control(IDC_TOOLS_LINK) == nullptr);
    close_page();
}
