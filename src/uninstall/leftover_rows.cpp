// The preview as rows: one per leftover root, with its check box, path, evidence and strength,
// file count and size. The user's ticks live in the roots; the list view only shows them.
#include <windows.h>
#include <commctrl.h>
#include <cwchar>

#include "uninstall/uninstall_internal.h"

static constexpr TextPair COLUMN_TITLES[] = {
    {L"المجلد",  L"Folder"},
    {L"الدليل",  L"Evidence"},
    {L"الملفات", L"Files"},
    {L"الحجم",   L"Size"},
};
// In the page's design units; together they fill the list less its scroll bar.
static constexpr int COLUMN_WIDTHS[] = {300, 210, 64, 74};
static_assert(ARRAYSIZE(COLUMN_TITLES) == ARRAYSIZE(COLUMN_WIDTHS));

static constexpr TextPair STRONG = {L"دليل قوي", L"strong"};
static constexpr TextPair WEAK = {L"دليل ضعيف", L"weak"};
static constexpr TextPair EXCLUDED = {L"مستبعد", L"excluded"};
static constexpr TextPair TICKED = {L"محدد للإزالة", L"ticked for removal"};
static constexpr TextPair NOT_TICKED = {L"غير محدد", L"not ticked"};
static constexpr TextPair FILES = {L"ملف", L"files"};
static constexpr TextPair SHARED_OR_UNCERTAIN = {L"مشترك أو غير مؤكد", L"shared or uncertain"};

constexpr size_t ROW_TEXT_CHARS = LEFTOVER_PATH_CHARS + 64;

// Set while the rows are being filled: the list view's own change notices then say nothing
// about what the user chose.
static int g_filling_rows = 0;

static const LeftoverRoot* root_of_item(HWND rows, int item) {
    LVITEMW lv{};
    lv.mask = LVIF_PARAM;
    lv.iItem = item;
    if (!SendMessageW(rows, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&lv))) return nullptr;
    const LeftoverResults& results = g_uninstall.leftovers;
    if (lv.lParam < 0 || static_cast<uint32_t>(lv.lParam) >= results.root_count) return nullptr;
    return &results.roots[lv.lParam];
}

// Only a root with a tree that no rule excluded can be chosen.
static int is_choosable(const LeftoverRoot& root) {
    return root.tree != nullptr && !root.excluded;
}

static const wchar_t* exclusion_text(const LeftoverRoot& root) {
    return tools_text(root.exclusion_reason ? *root.exclusion_reason : SHARED_OR_UNCERTAIN);
}

// "InstallLocation, strong" or "excluded: shared or uncertain".
static void evidence_text(const LeftoverRoot& root, TextCursor* cursor) {
    if (!is_choosable(root)) {
        append_text(cursor, tools_text(EXCLUDED));
        append_text(cursor, L": ");
        append_text(cursor, exclusion_text(root));
        return;
    }
    append_isolated(cursor, root.evidence ? root.evidence : L"", tools_language());
    append_text(cursor, tools_language() == UI_ENGLISH ? L", " : L"، ");
    append_text(cursor, tools_text(root.strength == ROOT_WEAK ? WEAK : STRONG));
}

static void size_text(const LeftoverRoot& root, TextCursor* cursor) {
    wchar_t size[SIZE_TEXT_CHARS];
    format_size(size, root.bytes);
    append_isolated(cursor, size, tools_language());
}

static void set_cell(HWND rows, int item, int column, const wchar_t* text) {
    LVITEMW lv{};
    lv.iSubItem = column;
    lv.pszText = const_cast<wchar_t*>(text);
    SendMessageW(rows, LVM_SETITEMTEXTW, item, reinterpret_cast<LPARAM>(&lv));
}

static void add_row(HWND rows, uint32_t index) {
    const LeftoverRoot& root = g_uninstall.leftovers.roots[index];
    wchar_t text[ROW_TEXT_CHARS];
    TextCursor cursor = make_cursor(text, ARRAYSIZE(text));
    append_isolated(&cursor, root.path, tools_language());
    LVITEMW lv{};
    lv.mask = LVIF_TEXT | LVIF_PARAM;
    lv.iItem = static_cast<int>(index);
    lv.pszText = text;
    lv.lParam = static_cast<LPARAM>(index);
    const int item = static_cast<int>(SendMessageW(rows, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&lv)));
    if (item < 0) return;
    cursor = make_cursor(text, ARRAYSIZE(text));
    evidence_text(root, &cursor);
    set_cell(rows, item, 1, text);
    if (is_choosable(root)) {
        cursor = make_cursor(text, ARRAYSIZE(text));
        append_number(&cursor, root.files);
        set_cell(rows, item, 2, text);
        cursor = make_cursor(text, ARRAYSIZE(text));
        size_text(root, &cursor);
        set_cell(rows, item, 3, text);
    }
    ListView_SetCheckState(rows, item, root.ticked ? TRUE : FALSE);
}

void prepare_leftover_rows(HWND rows) {
    if (!rows) return;
    SendMessageW(rows, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP | LVS_EX_DOUBLEBUFFER);
    for (size_t i = 0; i < ARRAYSIZE(COLUMN_TITLES); ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        column.fmt = i >= 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        column.cx = MulDiv(COLUMN_WIDTHS[i], tools_dpi(), 96);
        column.pszText = const_cast<wchar_t*>(tools_text(COLUMN_TITLES[i]));
        column.iSubItem = static_cast<int>(i);
        SendMessageW(rows, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    // The column header is a window of its own; it reads as the list it heads.
    wchar_t label[64] = {};
    GetWindowTextW(rows, label, ARRAYSIZE(label));
    HWND header = reinterpret_cast<HWND>(SendMessageW(rows, LVM_GETHEADER, 0, 0));
    if (header) SetWindowTextW(header, label);
    fill_leftover_rows();
}

// Every root the trace considered, excluded ones too, so the user sees what stays and why.
void fill_leftover_rows() {
    HWND rows = tools_leftover_rows();
    if (!rows) return;
    g_filling_rows = 1;
    SendMessageW(rows, LVM_DELETEALLITEMS, 0, 0);
    const LeftoverResults& results = g_uninstall.leftovers;
    if (results.first_tree || results.root_count != 0) {
        for (uint32_t i = 0; i < results.root_count && i < MAX_LEFTOVER_ROOTS; ++i) add_row(rows, i);
    }
    g_filling_rows = 0;
}

// A row's state image is its check box: index 2 ticked, 1 not.
static int ticks_row(const NMLISTVIEW* change) {
    return (change->uChanged & LVIF_STATE) && (change->uNewState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2) &&
           (change->uOldState & LVIS_STATEIMAGEMASK) != INDEXTOSTATEIMAGEMASK(2);
}

static LRESULT on_row_changing(HWND rows, const NMLISTVIEW* change) {
    if (g_filling_rows || !ticks_row(change)) return FALSE;
    const LeftoverRoot* root = root_of_item(rows, change->iItem);
    // An excluded root, or any root while a job runs, cannot be ticked.
    return (!root || !is_choosable(*root) || tools_page_busy()) ? TRUE : FALSE;
}

static LRESULT on_row_changed(HWND rows, const NMLISTVIEW* change) {
    if (g_filling_rows || !(change->uChanged & LVIF_STATE)) return 0;
    if (((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) == 0) return 0;
    const LeftoverRoot* shown = root_of_item(rows, change->iItem);
    if (!shown) return 0;
    LeftoverRoot& root = g_uninstall.leftovers.roots[shown - g_uninstall.leftovers.roots];
    root.ticked = is_choosable(root) && (change->uNewState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
    update_tools_enable_states();
    return 0;
}

// Excluded rows are drawn in the system's grey for unavailable text.
static LRESULT on_rows_custom_draw(HWND rows, NMLVCUSTOMDRAW* draw) {
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
    const LeftoverRoot* root = root_of_item(rows, static_cast<int>(draw->nmcd.dwItemSpec));
    if (root && !is_choosable(*root)) draw->clrText = GetSysColor(COLOR_GRAYTEXT);
    return CDRF_DODEFAULT;
}

LRESULT leftover_rows_notify(NMHDR* header) {
    HWND rows = header->hwndFrom;
    switch (header->code) {
    case LVN_ITEMCHANGING: return on_row_changing(rows, reinterpret_cast<const NMLISTVIEW*>(header));
    case LVN_ITEMCHANGED: return on_row_changed(rows, reinterpret_cast<const NMLISTVIEW*>(header));
    case NM_CUSTOMDRAW: return on_rows_custom_draw(rows, reinterpret_cast<NMLVCUSTOMDRAW*>(header));
    default: return 0;
    }
}

// What a screen reader says for a row: path, evidence and strength, files and size, and whether
// it is ticked (or why it is excluded).
int leftover_row_name(HWND rows, int item, wchar_t* out, size_t capacity) {
    const LeftoverRoot* root = root_of_item(rows, item);
    if (!root || capacity == 0) return 0;
    const wchar_t* comma = tools_language() == UI_ENGLISH ? L", " : L"، ";
    TextCursor cursor = make_cursor(out, capacity);
    append_isolated(&cursor, root->path, tools_language());
    append_text(&cursor, comma);
    evidence_text(*root, &cursor);
    if (is_choosable(*root)) {
        append_text(&cursor, comma);
        append_number(&cursor, root->files);
        append_text(&cursor, L" ");
        append_text(&cursor, tools_text(FILES));
        append_text(&cursor, comma);
        size_text(*root, &cursor);
        append_text(&cursor, comma);
        append_text(&cursor, tools_text(root->ticked ? TICKED : NOT_TICKED));
    }
    return 1;
}

int leftover_row_state(HWND rows, int item, int* ticked, int* choosable) {
    const LeftoverRoot* root = root_of_item(rows, item);
    if (!root) return 0;
    *ticked = root->ticked != 0;
    *choosable = is_choosable(*root);
    return 1;
}

LeftoverTotals ticked_leftover_totals() {
    LeftoverTotals totals{};
    const LeftoverResults& results = g_uninstall.leftovers;
    for (uint32_t i = 0; i < results.root_count && i < MAX_LEFTOVER_ROOTS; ++i) {
        const LeftoverRoot& root = results.roots[i];
        if (!root.ticked || !is_choosable(root)) continue;
        totals.roots += 1;
        totals.files += root.files;
        totals.bytes += root.bytes;
        totals.folders += root.folders;
    }
    return totals;
}
