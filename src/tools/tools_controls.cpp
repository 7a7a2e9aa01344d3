// The tools page's controls: the two tables, creation, enable rules, colours, status and log.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <cwchar>

#include "ids.h"
#include "palette.h"
#include "tools/tools_internal.h"

constexpr uint32_t LANG_ALIGN = 1;   // SS_LEFT in English, SS_RIGHT in Arabic
constexpr uint32_t TITLE_FONT = 2;
// Longer than every status text; a longer one is always set again.
constexpr size_t STATUS_COMPARE_CHARS = 512;

struct ToolsControl {
    int id;
    const wchar_t* window_class;
    DWORD style;
    uint32_t flags;
    int x, y, w, h;
    TextPair text;
};

constexpr DWORD EDIT_LINE = WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD EDIT_LOG = WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE;
constexpr DWORD STEP_BAND = SS_CENTER | SS_CENTERIMAGE;
constexpr TextPair NO_TEXT = {L"", L""};

// Created in this order, which is also the tab order.
static constexpr ToolsControl DOWNLOAD_CONTROLS[] = {
    {0,                          L"STATIC",            0,                                   LANG_ALIGN | TITLE_FONT, 24, 28,  656, 38,  {L"تحميل الفيديوهات والصوتيات", L"Download video and audio"}},
    {0,                          L"STATIC",            0,                                   LANG_ALIGN, 24,  76,  656, 26,  {L"انتبه! لا تنتهك حقوق الآخرين", L"Attention! Do not infringe other people's rights."}},
    {0,                          L"STATIC",            0,                                   LANG_ALIGN, 24,  114, 656, 24,  {L"١ — الصق الرابط في الخانة التالية، ثم اضغط الزر للتحميل.", L"1 — Paste your link below, then press the download button."}},
    {IDC_TOOLS_LINK,             L"EDIT",              EDIT_LINE,                           0,          24,  153, 456, 38,  NO_TEXT},
    {IDC_TOOLS_DOWNLOAD,         L"BUTTON",            WS_TABSTOP | BS_OWNERDRAW,           0,          492, 145, 188, 54,  {L"اضغط للتحميل", L"Click to download"}},
    {0,                          L"STATIC",            0,                                   LANG_ALIGN, 24,  212, 656, 43,  {L"٢ — اختر فيديو أو صوت MP3. لتغيير دقة الفيديو اضغط «عرض الدقات» أولًا.", L"2 — Choose video or MP3 audio. To change video resolution, first press Show resolutions."}},
    {IDC_TOOLS_FORMAT,           L"COMBOBOX",          WS_TABSTOP | CBS_DROPDOWNLIST,       0,          24,  266, 184, 144, NO_TEXT},
    {IDC_TOOLS_RESOLUTION,       L"COMBOBOX",          WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0,   218, 266, 294, 310, NO_TEXT},
    {IDC_TOOLS_SHOW_RESOLUTIONS, L"BUTTON",            WS_TABSTOP,                          0,          520, 259, 160, 44,  {L"عرض الدقات", L"Show resolutions"}},
    {0,                          L"STATIC",            0,                                   LANG_ALIGN, 24,  312, 656, 43,  {L"بدون اختيار دقة محددة، ينزّل البرنامج أفضل دقة أصلية متاحة. يتحول زر التحميل إلى الأحمر عندما يكون الرابط صالحًا.", L"Without a specific resolution, the best original quality is downloaded. The download button turns red when the link is valid."}},
    {0,                          L"STATIC",            0,                                   LANG_ALIGN, 24,  365, 656, 24,  {L"٣ — اختر مجلد الحفظ، ثم اضغط «اضغط للتحميل».", L"3 — Choose where to save, then press Click to download."}},
    {IDC_TOOLS_FOLDER,           L"EDIT",              EDIT_LINE,                           0,          24,  400, 504, 34,  NO_TEXT},
    {IDC_TOOLS_CHOOSE_FOLDER,    L"BUTTON",            WS_TABSTOP,                          0,          536, 394, 144, 46,  {L"اختيار مجلد", L"Choose folder"}},
    {IDC_TOOLS_VERSIONS,         L"STATIC",            0,                                   LANG_ALIGN, 24,  442, 496, 40,  NO_TEXT},
    {IDC_TOOLS_FIREFOX,          L"BUTTON",            WS_TABSTOP | BS_AUTOCHECKBOX,        0,          24,  486, 380, 26,  {L"استخدام تسجيل دخولي في فايرفوكس", L"Use my Firefox sign-in"}},
    {IDC_TOOLS_COOKIES,          L"BUTTON",            WS_TABSTOP | BS_AUTOCHECKBOX,        0,          412, 486, 268, 26,  {L"استخدام ملف كوكيز", L"Use a cookies file"}},
    {IDC_TOOLS_NIGHTLY,          L"BUTTON",            WS_TABSTOP | BS_AUTOCHECKBOX,        0,          528, 446, 152, 30,  {L"yt-dlp الليلي", L"Nightly yt-dlp"}},
    {IDC_TOOLS_LOG,              L"EDIT",              EDIT_LOG,                            0,          24,  518, 656, 114, NO_TEXT},
    {IDC_TOOLS_STATUS,           L"STATIC",            0,                                   LANG_ALIGN, 24,  655, 656, 62,  NO_TEXT},
    {IDC_TOOLS_PROGRESS,         L"msctls_progress32", 0,                                   0,          24,  640, 656, 8,   NO_TEXT},
    {IDC_TOOLS_SETUP,            L"BUTTON",            WS_TABSTOP,                          0,          24,  723, 166, 53,  {L"إعداد الأدوات", L"Tool setup"}},
    {IDC_TOOLS_OPEN_FOLDER,      L"BUTTON",            WS_TABSTOP,                          0,          198, 723, 178, 53,  {L"فتح مجلد الحفظ", L"Open save folder"}},
    {IDC_TOOLS_COPY_DETAILS,     L"BUTTON",            WS_TABSTOP,                          0,          384, 723, 166, 53,  {L"نسخ التفاصيل", L"Copy details"}},
    {IDC_TOOLS_CANCEL,           L"BUTTON",            WS_TABSTOP,                          0,          558, 723, 122, 53,  {L"إلغاء", L"Cancel"}},
};

constexpr DWORD PROGRAM_LIST = WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_OWNERDATA;

static constexpr ToolsControl UNINSTALL_CONTROLS[] = {
    {0,                   L"STATIC",   0,                                                      LANG_ALIGN | TITLE_FONT, 24, 28, 656, 38, {L"إزالة البرامج", L"Uninstall programs"}},
    {IDC_TOOLS_STEP1,     L"STATIC",   STEP_BAND,                                              0,          24,  72,  656, 30,  {L"١ — إزالة البرنامج الاعتيادية", L"1 — Standard program uninstall"}},
    {0,                   L"STATIC",   0,                                                      LANG_ALIGN, 24,  106, 656, 42,  {L"اختر البرنامج المراد إزالته من القائمة أدناه، ثم اضغط «إزالة البرنامج» وأكمل خطوات نافذته.", L"Choose the program to remove from the list below. Press Uninstall program and complete its removal wizard."}},
    {0,                   L"STATIC",   0,                                                      LANG_ALIGN, 24,  160, 74,  24,  {L"بحث:", L"Search:"}},
    {IDC_PROGRAM_SEARCH,  L"EDIT",     EDIT_LINE,                                              0,          100, 154, 380, 32,  NO_TEXT},
    {IDC_PROGRAM_LIST,    WC_LISTVIEWW, PROGRAM_LIST,                                          0,          24,  194, 656, 124, {L"البرامج المثبتة", L"Installed programs"}},
    {IDC_TOOLS_UNINSTALL, L"BUTTON",   WS_TABSTOP,                                             0,          492, 150, 188, 40,  {L"إزالة البرنامج", L"Uninstall program"}},
    {IDC_TOOLS_STOP_WAITING, L"BUTTON", WS_TABSTOP,                                         0,          492, 150, 188, 40,  {L"إيقاف الانتظار", L"Stop waiting"}},
    {IDC_TOOLS_STEP2,     L"STATIC",   STEP_BAND,                                              0,          24,  324, 656, 30,  {L"٢ — تتبع بقايا البرنامج بعد إزالته", L"2 — Trace leftovers after uninstall"}},
    {0,                   L"STATIC",   0,                                                      LANG_ALIGN, 24,  358, 656, 42,  {L"يبدأ التتبع تلقائيًا بعد الإزالة، ويعيده «تتبع البقايا». البرامج المزالة بطريقة أخرى تحت «أُزيلت منذ المرة السابقة».", L"Tracing starts by itself after uninstall; Trace leftovers runs it again. Programs removed elsewhere are under Removed since last time."}},
    {0,                   L"STATIC",   0,                                                      LANG_ALIGN, 24,  404, 656, 22,  {L"البرنامج الذي ستُفحص بقاياه:", L"Program whose leftovers will be checked:"}},
    {IDC_TOOLS_FOLDER,    L"EDIT",     WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL,              0,          24,  428, 656, 30,  NO_TEXT},
    {IDC_TOOLS_ROWS,      WC_LISTVIEWW, WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER, 0, 24, 462, 656, 86, {L"مجلدات البقايا", L"Leftover folders"}},
    {IDC_TOOLS_LOG,       L"EDIT",     EDIT_LOG,                                               0,          24,  552, 656, 40,  NO_TEXT},
    {IDC_TOOLS_RECOVERY_SETS, L"COMBOBOX", WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST,       0,          24,  598, 656, 200, NO_TEXT},
    {IDC_TOOLS_STATUS,    L"STATIC",   0,                                                      LANG_ALIGN, 24,  674, 656, 46,  NO_TEXT},
    {0,                   L"STATIC",   0,                                                      LANG_ALIGN, 24,  632, 656, 40,  {L"٣ — حدّد المجلدات المراد إزالتها، ثم اضغط «حذف البقايا المعتمدة» وأكّد. تُستبعد الملفات المشتركة أو غير المؤكدة.", L"3 — Tick the folders to remove, then press Remove reviewed leftovers and confirm. Shared or uncertain files are excluded."}},
    {IDC_TOOLS_TRACE,     L"BUTTON",   WS_TABSTOP,                                             0,          24,  723, 140, 53,  {L"تتبع البقايا", L"Trace leftovers"}},
    {IDC_TOOLS_REMOVE,    L"BUTTON",   WS_TABSTOP,                                             0,          172, 723, 240, 53,  {L"حذف البقايا المعتمدة", L"Remove reviewed leftovers"}},
    {IDC_TOOLS_RESTORE,   L"BUTTON",   WS_TABSTOP,                                             0,          420, 723, 104, 53,  {L"استعادة", L"Restore"}},
    {IDC_TOOLS_EMPTY_RECOVERY, L"BUTTON", WS_TABSTOP,                                          0,          532, 723, 148, 53,  {L"إفراغ الاسترداد", L"Empty recovery"}},
};

static constexpr TextPair LINK_CUE = {L"الصق الرابط هنا", L"Paste link here"};
static constexpr TextPair RECOVERY_CUE = {L"مجموعات الاسترداد", L"Recovery sets"};
static constexpr TextPair FORMAT_ITEMS[] = {
    {L"فيديو MP4", L"MP4 video"},
    {L"صوت MP3", L"MP3 audio"},
};
static constexpr TextPair DOWNLOAD_START = {
    L"ابدأ بلصق الرابط. للتحميل السريع اضغط الزر الأحمر؛ ولاختيار الدقة استخدم «عرض الدقات».",
    L"Start by pasting a link. Press the red button for a quick download, or use Show resolutions to choose quality."};
static constexpr TextPair UNINSTALL_START = {
    L"القسم المستهدف %ls اتبع الخطوة الأولى لإزالة البرنامج، ثم راجع بقاياه في القسم السفلي.",
    L"Target drive %ls follow step 1 to uninstall, then review leftovers in the lower section."};
constexpr size_t UNINSTALL_START_CHARS = 240;

const wchar_t* tools_text(const TextPair& pair) {
    return text_for(pair, g_tools.language);
}

int tools_language() {
    return g_tools.language;
}

int tools_dpi() {
    return g_tools.dpi;
}

int scale_tools_units(int value) {
    return MulDiv(value, g_tools.dpi, 96);
}

struct ClassStyle {
    const wchar_t* window_class;
    DWORD ex_style;          // in both languages
    DWORD arabic_style;      // added in Arabic
    DWORD arabic_ex_style;   // added in Arabic
};

// In Arabic every control that shows text reads right to left from its right edge; the
// statics take their alignment from LANG_ALIGN in the tables, and a bar shows no text.
static constexpr ClassStyle CLASS_STYLES[] = {
    {L"STATIC",            0,                0,        WS_EX_RTLREADING},
    {L"EDIT",              WS_EX_CLIENTEDGE, ES_RIGHT, WS_EX_RTLREADING | WS_EX_RIGHT},
    {L"COMBOBOX",          0,                0,        WS_EX_RTLREADING | WS_EX_RIGHT},
    {L"BUTTON",            0,                0,        WS_EX_RTLREADING},
    {L"msctls_progress32", 0,                0,        0},
    {WC_LISTVIEWW,         WS_EX_CLIENTEDGE, 0,        WS_EX_LAYOUTRTL | WS_EX_RTLREADING},
};

static ClassStyle class_style(const wchar_t* window_class) {
    for (const ClassStyle& row : CLASS_STYLES)
        if (wcscmp(row.window_class, window_class) == 0) return row;
    return {window_class, 0, 0, 0};
}

// A combo box makes its drop-down list itself, which reads as the box does.
static void match_list_reading_order(HWND combo, DWORD ex_style) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    if (!GetComboBoxInfo(combo, &info) || !info.hwndList) return;
    const LONG_PTR order = WS_EX_RTLREADING | WS_EX_RIGHT;
    const LONG_PTR old_style = GetWindowLongPtrW(info.hwndList, GWL_EXSTYLE);
    SetWindowLongPtrW(info.hwndList, GWL_EXSTYLE, (old_style & ~order) | (ex_style & order));
}

// Each of x, y, w and h is scaled on its own.
static RECT tools_rect(const ToolsControl& c) {
    const int x = scale_tools_units(c.x);
    const int y = scale_tools_units(c.y);
    return {x, y, x + scale_tools_units(c.w), y + scale_tools_units(c.h)};
}

static HWND create_tools_control(const wchar_t* window_class, const wchar_t* text, DWORD style, int id,
                                 const RECT& r) {
    const ClassStyle styles = class_style(window_class);
    const bool arabic = g_tools.language == UI_ARABIC;
    const DWORD ex_style = styles.ex_style | (arabic ? styles.arabic_ex_style : 0);
    style |= arabic ? styles.arabic_style : 0;
    // A check box reads from the right in Arabic, its box on the right, as the main window's do.
    if (arabic && wcscmp(window_class, L"BUTTON") == 0 && (style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
        style |= BS_RIGHT | BS_LEFTTEXT;
    HWND control = CreateWindowExW(ex_style, window_class, text, style | WS_CHILD | WS_VISIBLE, r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, g_tools.page,

                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                   nullptr);
    if (!control) return nullptr;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(g_tools.font_normal), TRUE);
    if (wcscmp(window_class, L"COMBOBOX") == 0) match_list_reading_order(control, ex_style);
    return control;
}

static UINT_PTR constexpr PASS_KEYS_SUBCLASS_ID = 0x5A4B;

static LRESULT CALLBACK pass_keys_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                       DWORD_PTR) {
    switch (message) {
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_HASSETSEL | DLGC_WANTCHARS;
    case WM_NCDESTROY: RemoveWindowSubclass(edit, pass_keys_proc, PASS_KEYS_SUBCLASS_ID); break;
    default: break;
    }
    return DefSubclassProc(edit, message, wparam, lparam);
}

void pass_dialog_keys(HWND read_only_edit) {
    if (read_only_edit) SetWindowSubclass(read_only_edit, pass_keys_proc, PASS_KEYS_SUBCLASS_ID, 0);
}

static HWND tools_control(int id) {
    return g_tools.page ? GetDlgItem(g_tools.page, id) : nullptr;
}

static void set_downloads_folder() {
    PWSTR downloads = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &downloads))) {
        SetWindowTextW(tools_control(IDC_TOOLS_FOLDER), downloads);
    }
    if (downloads) CoTaskMemFree(downloads);
}

static void set_download_fields() {
    SendMessageW(tools_control(IDC_TOOLS_LINK), EM_LIMITTEXT, LINK_CHARS - 1, 0);
    SendMessageW(tools_control(IDC_TOOLS_LINK), EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(tools_text(LINK_CUE)));
    HWND format = tools_control(IDC_TOOLS_FORMAT);
    for (const TextPair& item : FORMAT_ITEMS) {
        SendMessageW(format, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(tools_text(item)));
    }
    SendMessageW(format, CB_SETCURSEL, FORMAT_MP4, 0);
    fill_resolution_list();
    SendMessageW(tools_control(IDC_TOOLS_FOLDER), EM_LIMITTEXT, TOOLS_PATH_CHARS - 1, 0);
    SendMessageW(tools_control(IDC_TOOLS_LOG), EM_LIMITTEXT, LOG_LIMIT_CHARS, 0);
    set_downloads_folder();
    set_tools_status(tools_text(DOWNLOAD_START));
    set_nightly_control();
    set_sign_in_controls();
    show_versions();
}

static void set_uninstall_fields() {
    SendMessageW(tools_control(IDC_TOOLS_FOLDER), EM_LIMITTEXT, TOOLS_PATH_CHARS - 1, 0);
    SendMessageW(tools_control(IDC_TOOLS_LOG), EM_LIMITTEXT, LOG_LIMIT_CHARS, 0);
    prepare_leftover_rows(tools_control(IDC_TOOLS_ROWS));
    SendMessageW(tools_control(IDC_TOOLS_RECOVERY_SETS), CB_SETCUEBANNER, 0,
                 reinterpret_cast<LPARAM>(tools_text(RECOVERY_CUE)));
    fill_recovery_sets();
    const wchar_t drive[3] = {g_tools.drive_letter ? g_tools.drive_letter : L'?', L':', 0};
    wchar_t isolated[8];
    TextCursor cursor = make_cursor(isolated, ARRAYSIZE(isolated));
    append_isolated(&cursor, drive, g_tools.language);
    wchar_t status[UNINSTALL_START_CHARS];
    swprintf(status, ARRAYSIZE(status), tools_text(UNINSTALL_START), isolated);
    set_tools_status(status);
    show_program_list();
}

static_assert(ARRAYSIZE(DOWNLOAD_CONTROLS) <= TOOLS_CONTROL_SLOTS && ARRAYSIZE(UNINSTALL_CONTROLS) <= TOOLS_CONTROL_SLOTS);

static const ToolsControl* page_table(size_t* count) {
    *count = g_tools.uninstall_mode ? ARRAYSIZE(UNINSTALL_CONTROLS) : ARRAYSIZE(DOWNLOAD_CONTROLS);
    return g_tools.uninstall_mode ? UNINSTALL_CONTROLS : DOWNLOAD_CONTROLS;
}

// 0 when a control could not be made: a page with holes in it is not shown.
int create_tools_controls() {
    size_t count = 0;
    const ToolsControl* table = page_table(&count);
    const DWORD lang_style = g_tools.language == UI_ENGLISH ? SS_LEFT : SS_RIGHT;
    int complete = 1;
    for (HWND& slot : g_tools.controls) slot = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const ToolsControl& c = table[i];
        const DWORD style = c.style | ((c.flags & LANG_ALIGN) ? lang_style : 0);
        HWND control = create_tools_control(c.window_class, tools_text(c.text), style, c.id, tools_rect(c));
        g_tools.controls[i] = control;
        if (!control) {
            complete = 0;
            continue;
        }
        if (c.flags & TITLE_FONT) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(g_tools.font_title), TRUE);
        if (c.id == IDC_TOOLS_LOG) pass_dialog_keys(control);
        if (c.id == IDC_TOOLS_ROWS) describe_leftover_rows(control);
    }
    if (g_tools.uninstall_mode) {
        set_uninstall_fields();
    } else {
        set_download_fields();
    }
    SetTimer(g_tools.page, TOOLS_TIMER_ID, TOOLS_TIMER_MS, nullptr);
    update_tools_enable_states();
    return complete;
}

static bool made_from_table(HWND control) {
    for (HWND made : g_tools.controls)
        if (made && made == control) return true;
    return false;
}

// A child the table did not make keeps its place and size in proportion to the DPI.
static void scale_other_control(HWND control, int old_dpi) {
    RECT r{};
    if (old_dpi <= 0 || !GetWindowRect(control, &r)) return;
    MapWindowPoints(nullptr, g_tools.page, reinterpret_cast<POINT*>(&r), 2);
    auto scale = [old_dpi](LONG v) { return MulDiv(v, g_tools.dpi, old_dpi); };
    MoveWindow(control, scale(r.left), scale(r.top), scale(r.right - r.left), scale(r.bottom - r.top), FALSE);
}

// Every child holding one of the old fonts gets its new one first, so none is left with a font
// about to be deleted; then each control goes to its row's rectangle at the page's new DPI.
// Existing controls are moved, never made again, so a running job keeps its controls.
void place_tools_controls(HFONT old_normal, HFONT old_title, int old_dpi) {
    for (HWND child = GetWindow(g_tools.page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const HFONT held = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
        HFONT font = nullptr;
        if (held && held == old_title) font = g_tools.font_title;
        else if (held && held == old_normal) font = g_tools.font_normal;
        if (font) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (!made_from_table(child)) scale_other_control(child, old_dpi);
    }
    size_t count = 0;
    const ToolsControl* table = page_table(&count);
    for (size_t i = 0; i < count; ++i) {
        if (!g_tools.controls[i]) continue;
        const RECT r = tools_rect(table[i]);
        MoveWindow(g_tools.controls[i], r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
    }
}

static void enable_control(int id, int enabled) {
    HWND control = tools_control(id);
    if (control) EnableWindow(control, enabled ? TRUE : FALSE);
}

static void show_control(int id, int shown) {
    HWND control = tools_control(id);
    if (control) ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
}

static constexpr int IDLE_ONLY_CONTROLS[] = {
    IDC_TOOLS_LINK, IDC_TOOLS_FORMAT, IDC_TOOLS_FOLDER, IDC_TOOLS_CHOOSE_FOLDER, IDC_TOOLS_SHOW_RESOLUTIONS,
    IDC_PROGRAM_SEARCH, IDC_PROGRAM_LIST, IDC_TOOLS_UNINSTALL, IDC_TOOLS_TRACE, IDC_TOOLS_OPEN_FOLDER, IDC_TOOLS_SETUP,
    IDC_TOOLS_ROWS, IDC_TOOLS_COPY_DETAILS, IDC_TOOLS_FIREFOX, IDC_TOOLS_COOKIES, IDC_TOOLS_NIGHTLY,
};

void update_tools_enable_states() {
    if (!g_tools.page) return;
    const int idle = g_tools.job == TOOL_JOB_NONE;
    for (int id : IDLE_ONLY_CONTROLS) enable_control(id, idle);
    if (g_tools.uninstall_mode) {
        enable_control(IDC_TOOLS_REMOVE, idle && leftover_removal_allowed());
        enable_control(IDC_TOOLS_TRACE, idle && has_uninstall_target());
        enable_control(IDC_TOOLS_RECOVERY_SETS, idle && has_recovery_sets());
        enable_control(IDC_TOOLS_RESTORE, idle && recovery_set_chosen());
        enable_control(IDC_TOOLS_EMPTY_RECOVERY, idle && has_recovery_sets());
        enable_control(IDC_TOOLS_UNINSTALL, idle && chosen_installed_program() != nullptr);
        // Stop waiting takes the Uninstall button's place while the uninstaller runs.
        const int waiting = g_tools.job == TOOL_JOB_UNINSTALLER;
        enable_control(IDC_TOOLS_STOP_WAITING, waiting);
        show_control(IDC_TOOLS_STOP_WAITING, waiting);
        show_control(IDC_TOOLS_UNINSTALL, !waiting);
    } else {
        const LRESULT format = SendMessageW(tools_control(IDC_TOOLS_FORMAT), CB_GETCURSEL, 0, 0);
        enable_control(IDC_TOOLS_RESOLUTION,
                       idle && format == FORMAT_MP4 && g_tools.link_inspected && g_tools.resolution_count > 0);
        wchar_t link[LINK_CHARS];
        enable_control(IDC_TOOLS_DOWNLOAD, idle && read_link_field(link));
        HWND download = tools_control(IDC_TOOLS_DOWNLOAD);
        if (download) InvalidateRect(download, nullptr, FALSE);
        enable_control(IDC_TOOLS_CANCEL, !idle && !g_tools.cancel_requested);
    }
    // The main window's language button stays disabled while a job runs.
    HWND main_window = GetParent(g_tools.page);
    HWND language = main_window ? GetDlgItem(main_window, IDC_LANGUAGE) : nullptr;
    if (language) EnableWindow(language, idle ? TRUE : FALSE);
}

static constexpr TextPair DOWNLOAD_LABEL = {L"اضغط للتحميل", L"Click to download"};

struct DownloadFace {
    UiRole face;
    UiRole pressed_face;
    UiRole text;
};

// The colour tells at a glance whether the link is usable; validity is read afresh each paint.
static DownloadFace download_face() {
    wchar_t link[LINK_CHARS];
    if (g_tools.job != TOOL_JOB_NONE) return {UI_BUSY, UI_BUSY, UI_BUSY_TEXT};
    if (read_link_field(link)) return {UI_GO, UI_GO_PRESSED, UI_GO_TEXT};
    return {UI_WAITING, UI_WAITING_PRESSED, UI_BUTTON_TEXT};
}

BOOL draw_download_button(const DRAWITEMSTRUCT* item) {
    if (item->CtlID != static_cast<UINT>(IDC_TOOLS_DOWNLOAD)) return FALSE;
    const int pressed = (item->itemState & ODS_SELECTED) != 0;
    const DownloadFace face = download_face();
    RECT area = item->rcItem;
    HBRUSH fill = CreateSolidBrush(ui_colour(pressed ? face.pressed_face : face.face));
    if (fill) {
        FillRect(item->hDC, &area, fill);
        DeleteObject(fill);
    }
    SetBkMode(item->hDC, TRANSPARENT);
    SetTextColor(item->hDC, ui_colour(face.text));
    HGDIOBJ previous = SelectObject(item->hDC, g_tools.font_normal);
    const UINT reading = g_tools.language == UI_ARABIC ? DT_RTLREADING : 0;
    DrawTextW(item->hDC, tools_text(DOWNLOAD_LABEL), -1, &area, DT_SINGLELINE | DT_VCENTER | DT_CENTER | reading);
    SelectObject(item->hDC, previous);
    if ((item->itemState & ODS_FOCUS) && !(item->itemState & ODS_NOFOCUSRECT)) {
        InflateRect(&area, -3, -3);
        DrawFocusRect(item->hDC, &area);
    }
    return TRUE;
}

// Wine's static, button and combo box controls ignore WS_EX_RTLREADING; the reading order set
// on the DC they are about to draw with reaches their text all the same.
static void set_reading_order(HDC dc) {
    if (g_tools.language == UI_ARABIC) SetTextAlign(dc, GetTextAlign(dc) | TA_RTLREADING);
}

LRESULT tools_control_colours(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    set_reading_order(reinterpret_cast<HDC>(wparam));
    return DefWindowProcW(page, message, wparam, lparam);
}

LRESULT tools_static_colours(HWND page, WPARAM wparam, LPARAM lparam) {
    HDC dc = reinterpret_cast<HDC>(wparam);
    set_reading_order(dc);
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
    if (id == IDC_TOOLS_LOG) return DefWindowProcW(page, WM_CTLCOLORSTATIC, wparam, lparam);
    if (id == IDC_TOOLS_STEP1 || id == IDC_TOOLS_STEP2) {
        const int dark = id == IDC_TOOLS_STEP1;
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, ui_colour(dark ? UI_BAND : UI_ACCENT));
        SetTextColor(dc, ui_colour(dark ? UI_BAND_ACCENT_TEXT : UI_ACCENT_TEXT));
        return reinterpret_cast<LRESULT>(dark ? g_tools.brush_band_dark : g_tools.brush_band_accent);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ui_colour(UI_TEXT));
    return reinterpret_cast<LRESULT>(g_tools.brush_page);
}

// A text already shown is not set again: a tool can repeat the same marker thousands of times
// a second, and every setting repaints the line.
void set_tools_status(const wchar_t* text) {
    HWND status = tools_control(IDC_TOOLS_STATUS);
    if (!status) return;
    wchar_t shown[STATUS_COMPARE_CHARS];
    const int length = GetWindowTextW(status, shown, ARRAYSIZE(shown));
    if (length > 0 && length < static_cast<int>(ARRAYSIZE(shown)) - 1 && wcscmp(shown, text) == 0) return;
    SetWindowTextW(status, text);
}

// Wine redraws the log's scroll bar at once for every change to it while the log shows, about
// 6 ms a time and several times an edit, so each edit cost 35-45 ms; hidden for the length of
// an edit the log only keeps its state, and is painted afterwards. Painting it costs 10-20 ms,
// so while a tool's lines still wait to be shown it is painted at most every LOG_PAINT_MS and
// once they are all shown. A log with the keyboard focus stays shown, since hiding it would
// take the focus away.
constexpr ULONGLONG LOG_PAINT_MS = 250;
static ULONGLONG g_log_painted_at;
static bool g_log_paint_owed;

static void paint_log(HWND log) {
    RedrawWindow(log, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    g_log_painted_at = GetTickCount64();
    g_log_paint_owed = false;
}

void paint_log_if_owed() {
    HWND log = tools_control(IDC_TOOLS_LOG);
    if (log && g_log_paint_owed) paint_log(log);
}

class HiddenWhileEdited {
public:
    explicit HiddenWhileEdited(HWND log) : log_(log), hidden_(IsWindowVisible(log) && GetFocus() != log) {
        if (hidden_) SetWindowPos(log_, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | QUIET);
    }
    ~HiddenWhileEdited() {
        if (!hidden_) return;
        SetWindowPos(log_, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | QUIET);
        if (!log_lines_waiting() || GetTickCount64() - g_log_painted_at >= LOG_PAINT_MS) paint_log(log_);
        else g_log_paint_owed = true;
    }
    HiddenWhileEdited(const HiddenWhileEdited&) = delete;
    HiddenWhileEdited& operator=(const HiddenWhileEdited&) = delete;

private:
    // Hidden and shown again in place, nothing redrawn meanwhile: the log alone is painted later.
    static constexpr UINT QUIET = SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER;
    HWND log_;
    bool hidden_;
};

// The oldest text goes in one block, so a long run keeps its latest lines within the limit.
void append_log_line(const wchar_t* text) {
    HWND log = tools_control(IDC_TOOLS_LOG);
    if (!log) return;
    HiddenWhileEdited hidden(log);
    if (GetWindowTextLengthW(log) > LOG_TRIM_ABOVE) {
        SendMessageW(log, EM_SETSEL, 0, LOG_TRIM_CHARS);
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    const int length = GetWindowTextLengthW(log);
    SendMessageW(log, EM_SETSEL, length, length);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"\r\n"));
}

static size_t count_line_feeds(const wchar_t* text, size_t length) {
    size_t lines = 0;
    for (size_t i = 0; i < length; ++i) lines += text[i] == L'\n';
    return lines;
}

// Where the text after its first `lines` line feeds begins; `length` when it has fewer.
static size_t after_line_feeds(const wchar_t* text, size_t length, size_t lines) {
    size_t at = 0;
    for (; at < length && lines > 0; ++at) lines -= text[at] == L'\n';
    return lines == 0 ? at : length;
}

// The log's text, read to count its lines as the tool printed them: the control itself counts
// the rows they wrap into.
static wchar_t g_log_copy[LOG_COPY_CHARS];

// Text, each line ending in CR LF, added in one edit; a long line may come in parts, its end
// in a later edit. Only the block's last LOG_TRIM_ABOVE characters can stay; the oldest lines
// make room, whole, at least LOG_TRIM_CHARS characters at a time as for single lines, and at
// least LOG_TRIM_LINES lines at a time once the log would hold more than LOG_MAX_LINES.
void append_log_block(const wchar_t* text, size_t length) {
    HWND log = tools_control(IDC_TOOLS_LOG);
    if (!log || length == 0) return;
    if (length > static_cast<size_t>(LOG_TRIM_ABOVE)) {
        text += length - LOG_TRIM_ABOVE;
        length = LOG_TRIM_ABOVE;
    }
    const int copied = GetWindowTextW(log, g_log_copy, static_cast<int>(ARRAYSIZE(g_log_copy)));
    const size_t current = copied > 0 ? static_cast<size_t>(copied) : 0;
    size_t cut = 0;
    if (current + length > static_cast<size_t>(LOG_TRIM_ABOVE)) {
        size_t chars = current + length - LOG_TRIM_ABOVE;
        if (chars < static_cast<size_t>(LOG_TRIM_CHARS)) chars = LOG_TRIM_CHARS;
        if (chars > current) chars = current;
        // Up to the end of the line the cut falls in, so the log starts with a whole line.
        const size_t inside_line = chars > 0 && g_log_copy[chars - 1] != L'\n';
        cut = chars + after_line_feeds(g_log_copy + chars, current - chars, inside_line);
    }
    const size_t total_lines = count_line_feeds(g_log_copy, current) + count_line_feeds(text, length);
    if (current > 0 && total_lines > static_cast<size_t>(LOG_MAX_LINES)) {
        const size_t line_cut = after_line_feeds(g_log_copy, current, total_lines - LOG_MAX_LINES + LOG_TRIM_LINES);
        if (line_cut > cut) cut = line_cut;
    }
    HiddenWhileEdited hidden(log);
    if (cut > 0) {
        SendMessageW(log, EM_SETSEL, 0, static_cast<LPARAM>(cut));
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    const int end = GetWindowTextLengthW(log);
    SendMessageW(log, EM_SETSEL, end, end);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

// Lines were let go before this block, so what the log holds is older still: it goes in the same
// edit that puts the block in, the caret and the view ending at the newest line.
void replace_log_with_block(const wchar_t* text, size_t length) {
    HWND log = tools_control(IDC_TOOLS_LOG);
    if (!log) return;
    if (length > static_cast<size_t>(LOG_TRIM_ABOVE)) text += length - LOG_TRIM_ABOVE;
    HiddenWhileEdited hidden(log);
    SendMessageW(log, EM_SETSEL, 0, -1);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

void clear_tools_log() {
    drop_waiting_lines();
    HWND log = tools_control(IDC_TOOLS_LOG);
    if (!log) return;
    HiddenWhileEdited hidden(log);
    SetWindowTextW(log, L"");
}
