// The uninstall page's list of programs: read on a worker thread so the page is usable at
// once, shown in a virtual list view that sorts by any column and filters as the user types,
// with the programs removed since the last reading in a group of their own at its end.
#include <windows.h>
#include <commctrl.h>
#include <cstdlib>
#include <cwchar>

#include "fs/memory.h"
#include "messages.h"
#include "uninstall/uninstall_internal.h"

// Each pair holds the Arabic text first and the English second, and tools_text picks the one for
// the page's language.
static constexpr TextPair READING = {L"جارٍ قراءة البرامج المثبتة…", L"Reading installed programs…"};
static constexpr TextPair NOT_READ = {L"تعذّرت قراءة البرامج المثبتة.", L"The installed programs could not be read."};
static constexpr TextPair REMOVED_GROUP = {L"أُزيلت منذ المرة السابقة", L"Removed since last time"};
static constexpr TextPair REMOVED_CHOSEN = {
    L"أُزيل هذا البرنامج منذ القراءة السابقة. اضغط «تتبع البقايا» أو Enter للبحث عمّا تركه.",
    L"This program was removed since the last reading. Press Trace leftovers or Enter to find what it left."};
static constexpr TextPair SEARCH_CUE = {L"ابحث بالاسم أو الناشر", L"Search by name or publisher"};
// The %u is filled with report.kept in log_seen_report.
static constexpr TextPair SEEN_DAMAGED_LINE = {
    L"ملف البرامج المسجّلة في القراءة السابقة تالف أو مقطوع: أُخذ منه %u برنامج، وحُفظ الملف التالف باسم programs-seen.damaged.",
    L"The file of programs seen at the last reading was damaged or cut short: %u programs were taken from it, and the "
    L"damaged file was kept as programs-seen.damaged."};
static constexpr TextPair SEEN_BUSY_LINE = {
    L"ملف البرامج المسجّلة في القراءة السابقة تستخدمه نافذة أخرى للزورفيك؛ لم يُقرأ ولم يُغيَّر هذه المرة.",
    L"Another ZORVEK window holds the file of programs seen at the last reading; it was neither read nor changed this time."};
static constexpr TextPair SEEN_NOT_SAVED_LINE = {
    L"تعذّر حفظ البرامج المسجّلة في هذه القراءة؛ قد لا تظهر البرامج التي تُزال بعدها.",
    L"The programs seen at this reading could not be saved; programs removed after it may not be listed."};

// Column indexes double as list view subitem numbers and as sort_column values, and COLUMN_COUNT
// bounds the loops and the click check.
enum ProgramColumn : int32_t {
    COLUMN_NAME = 0,
    COLUMN_PUBLISHER = 1,
    COLUMN_VERSION = 2,
    COLUMN_DATE = 3,
    COLUMN_SIZE = 4,
    COLUMN_COUNT = 5,
};

struct ColumnSpec {
    TextPair title;
    int share;   // of the list's width, in hundredths
    int format;
};

// The shares add up to 97, the divisor in prepare_columns, so together the columns fill the width
// left beside the scroll bar.
static constexpr ColumnSpec COLUMNS[COLUMN_COUNT] = {
    {{L"الاسم", L"Name"},                   32, LVCFMT_LEFT},
    {{L"الناشر", L"Publisher"},             22, LVCFMT_LEFT},
    {{L"الإصدار", L"Version"},              13, LVCFMT_LEFT},
    {{L"تاريخ التثبيت", L"Installed on"},   17, LVCFMT_LEFT},
    {{L"الحجم", L"Size"},                   13, LVCFMT_RIGHT},
};

// SEARCH_CHARS bounds the filter including its terminator, and CELL_CHARS bounds a text that can
// be searched or drawn, so a longer name or publisher never matches a search.
constexpr size_t SEARCH_CHARS = 128;
constexpr size_t CELL_CHARS = 440;
constexpr size_t LOG_LINE_CHARS = 400;
constexpr DWORD POST_RETRY_MS = 10;
// Row codes: a place in the program table, a removed program, or the removed group's heading.
constexpr uint32_t ROW_REMOVED = 0x80000000u;
// All three special codes also have the ROW_REMOVED bit set, so every test of that bit must rule
// them out first, as row_entry and chosen_removed_program do.
constexpr uint32_t ROW_GROUP = 0xFFFFFFFFu;
constexpr uint32_t ROW_READING = 0xFFFFFFFDu;
// Sized for PROGRAM_TABLE_ENTRIES installed rows, as many removed rows, and the one heading row.
constexpr uint32_t ROW_CAPACITY = 2 * PROGRAM_TABLE_ENTRIES + 1;
// Stands for no row selected or an index out of range, and row_entry gives null for it.
constexpr uint32_t NO_ROW = 0xFFFFFFFEu;

// One reading of the registry, shared by the page and its worker; the last to let go frees it.
struct ProgramReading {
    // Starts at 2, one for the page and one for the worker, and release_reading frees the block
    // when it drops to zero.
    volatile LONG references;
    // Set by the worker once table, count, removed and report are final, and take_program_reading
    // ignores the reading until then.
    volatile LONG done;
    volatile LONG abandoned;   // the page let go: the worker ends as soon as it can
    // The page window captured when the reading started, which is where WM_PROGRAMS_READ is
    // posted.
    HWND page;
    ProgramEntry* table;
    uint32_t count;
    // Filled by remember_reading, and its entries pass to g_list.removed when the page takes the
    // reading.
    RemovedPrograms removed;
    SeenReport report;
};

struct ProgramListState {
    ProgramReading* reading;   // in flight, or null
    int32_t read;              // a reading has been taken
    int32_t quiet;             // the page changes the selection itself: no choice is made
    // Owned array of removed programs from the last reading taken, and a row code with ROW_REMOVED
    // indexes into it.
    RememberedProgram* removed;
    uint32_t removed_count;
    // Row codes in display order, allocated once at ROW_CAPACITY, of which only row_count are
    // valid.
    uint32_t* rows;
    uint32_t row_count;
    // A ProgramColumn, and zero from the zeroed state means the list starts sorted by name,
    // ascending.
    int32_t sort_column;
    int32_t descending;
    wchar_t filter[SEARCH_CHARS];
    HFONT heading_font;        // bold, made from `heading_base`, the list's own font
    HFONT heading_base;
};

// Lives for the process, and close_program_list zeroes it so the next page starts with no reading,
// no search and the default order.
static ProgramListState g_list;

// Registrations traced in this process, newest last: a reading that was under way during the
// trace still holds them as removed, and the file is rewritten without them on a thread of its own.
constexpr uint32_t TRACED_SLOTS = 16;

// The three values that identify a registration, and an empty key_name marks an unused slot.
struct TracedKey {
    HKEY hive;
    uint32_t view;
    wchar_t key_name[KEY_NAME_CHARS];
};

// A ring where g_traced_next only grows and is taken modulo TRACED_SLOTS, so the seventeenth trace
// overwrites the first.
static TracedKey g_traced[TRACED_SLOTS];
static uint32_t g_traced_next;

static void drop_traced_from_removed();

// ---- The reading -----------------------------------------------------------------------------

static void release_reading(ProgramReading* reading) {
    // Only the last holder frees, and the page nulls the pointers it has taken over, so only what
    // it left behind is freed here.
    if (InterlockedDecrement(&reading->references) != 0) return;
    free_block(reading->table);
    free_block(reading->removed.entries);
    free_block(reading);
}

static uint64_t time_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // FILETIME joined into one 64-bit count of 100-nanosecond intervals, high part above the low.
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The page takes the reading when the message comes; a page gone meanwhile has let go of it.
static DWORD WINAPI program_reader(void* parameter) {
    ProgramReading* reading = static_cast<ProgramReading*>(parameter);
    // Fills the reading's own table, so g_uninstall.programs, which the page shows, is untouched
    // while this runs.
    reading->count = collect_programs(reading->table, nullptr, nullptr);
    // A reading the page has let go of is not passed to remember_reading, and an ongoing call is
    // handed the flag too.
    if (!reading->abandoned)
        remember_reading(reading->table, reading->count, time_now(), &reading->removed, &reading->report,
                         &reading->abandoned);
    // Done is set before posting, so the page's handler finds the reading complete.
    InterlockedExchange(&reading->done, 1);
    // A failed post is retried every POST_RETRY_MS until it goes through or the window no longer
    // exists.
    while (!PostMessageW(reading->page, WM_PROGRAMS_READ, 0, 0)) {
        if (!IsWindow(reading->page)) break;
        Sleep(POST_RETRY_MS);
    }
    // The worker's own reference, and if the page has already abandoned or taken the reading, this
    // frees it.
    release_reading(reading);
    return 0;
}

static void abandon_reading() {
    if (!g_list.reading) return;
    // The flag is set before the page's reference is dropped, since the worker may still hold the
    // block and reads the flag.
    InterlockedExchange(&g_list.reading->abandoned, 1);
    release_reading(g_list.reading);
    g_list.reading = nullptr;
}

static void start_reading() {
    // Any reading still under way is dropped, so only the newest one ever reaches the page.
    abandon_reading();
    ProgramReading* reading = alloc_zeroed<ProgramReading>(1);
    if (reading) reading->table = alloc_zeroed<ProgramEntry>(PROGRAM_TABLE_ENTRIES);
    HANDLE thread = nullptr;
    if (reading && reading->table) {
        // Set before the thread starts, since the worker may release its reference at once.
        reading->references = 2;
        reading->page = tools_page_window();
        thread = CreateThread(nullptr, 0, program_reader, reading, 0, nullptr);
    }
    // Without a worker the new reading is freed whole and g_list.reading stays null.
    if (!thread) {
        if (reading) free_block(reading->table);
        free_block(reading);
        set_tools_status(tools_text(NOT_READ));
        return;
    }
    CloseHandle(thread);
    // A message from an earlier, abandoned reading then finds this one not yet done and is
    // ignored.
    g_list.reading = reading;
}

// ---- Rows ------------------------------------------------------------------------------------

static const ProgramEntry* row_entry(uint32_t code) {
    // Placeholder and empty codes share the ROW_REMOVED bit, so they are refused before it is
    // tested.
    if (code == ROW_GROUP || code == ROW_READING || code == NO_ROW) return nullptr;
    if (code & ROW_REMOVED) {
        const uint32_t index = code & ~ROW_REMOVED;
        return index < g_list.removed_count ? &g_list.removed[index].entry : nullptr;
    }
    // A plain code indexes the installed table, and a code past program_count gives null rather
    // than a stale entry.
    return g_uninstall.programs && code < g_uninstall.program_count ? &g_uninstall.programs[code] : nullptr;
}

static uint32_t row_code(int row) {
    // Negative or past-end rows, such as the -1 for no selection, map to NO_ROW.
    if (row < 0 || static_cast<uint32_t>(row) >= g_list.row_count || !g_list.rows) return NO_ROW;
    return g_list.rows[row];
}

static uint32_t selected_code() {
    HWND list = tools_program_list();
    if (!list) return NO_ROW;
    // Starting from -1 searches from before the first item, so this gives the first selected row.
    return row_code(static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)));
}

// Case is folded as the user's locale folds it; Arabic has none.
static int contains_folded(const wchar_t* text, const wchar_t* folded_needle, size_t needle_length) {
    wchar_t folded[CELL_CHARS];
    const size_t length = wcslen(text);
    // A text too long for the buffer never matches, and a needle longer than the text cannot be in
    // it.
    if (length >= ARRAYSIZE(folded) || needle_length > length) return 0;
    wmemcpy(folded, text, length + 1);
    // The caller folds the needle with the same function, so both sides are folded by the user's
    // locale.
    CharLowerBuffW(folded, static_cast<DWORD>(length));
    return wcsstr(folded, folded_needle) != nullptr;
}

static int matches_filter(const ProgramEntry& entry, const wchar_t* needle, size_t length) {
    // An empty search matches every program, otherwise the name or the publisher must contain it.
    return length == 0 || contains_folded(entry.display_name, needle, length) ||
           contains_folded(entry.publisher, needle, length);
}

// "YYYYMMDD" with a plausible month and day, as the uninstall registry asks installers to write it.
static int is_plain_date(const wchar_t* text) {
    // Only the form is checked, so day 31 passes for any month while month 13 or day 00 fail.
    if (wcslen(text) != 8) return 0;
    for (int i = 0; i < 8; ++i)
        if (text[i] < L'0' || text[i] > L'9') return 0;
    const int month = (text[4] - L'0') * 10 + (text[5] - L'0');
    const int day = (text[6] - L'0') * 10 + (text[7] - L'0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Runs of digits compare by their value, so 10.2 comes after 9.7.
static int compare_versions(const wchar_t* a, const wchar_t* b) {
    while (*a && *b) {
        if (iswdigit(*a) && iswdigit(*b)) {
            while (*a == L'0') ++a;
            while (*b == L'0') ++b;
            size_t da = 0;
            size_t db = 0;
            while (iswdigit(a[da])) ++da;
            while (iswdigit(b[db])) ++db;
            // After the zeros a longer run is the bigger number, so 10.2 against 9.7 meets runs of
            // 2 and 1 digits and returns 1, while equal lengths compare digit by digit.
            if (da != db) return da < db ? -1 : 1;
            const int digits = wcsncmp(a, b, da);
            if (digits != 0) return digits;
            a += da;
            b += db;
            continue;
        }
        // Other characters compare without case.
        const wchar_t la = towlower(*a);
        const wchar_t lb = towlower(*b);
        if (la != lb) return la < lb ? -1 : 1;
        ++a;
        ++b;
    }
    // When one side runs out first the longer one sorts later, so 1.2 comes before 1.2.1.
    return *a ? 1 : *b ? -1 : 0;
}

static int compare_texts(const wchar_t* a, const wchar_t* b) {
    // An empty cell goes after every filled one, whichever way the column is sorted.
    if (a[0] == 0 || b[0] == 0) return 0;
    // CompareStringW answers 1, 2 or 3 for less, equal or greater, and subtracting CSTR_EQUAL
    // gives -1, 0 or 1.
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a, -1, b, -1) - CSTR_EQUAL;
}

// Decides only when exactly one side lacks the column's value, returning 1 when a is the empty one
// so it goes after; a date that is not plain counts as empty, as does a zero size, and the name
// column is never decided here.
static int empty_last(const ProgramEntry& a, const ProgramEntry& b, int column, int* decided) {
    *decided = 0;
    int a_empty = 0;
    int b_empty = 0;
    switch (column) {
    case COLUMN_PUBLISHER: a_empty = a.publisher[0] == 0; b_empty = b.publisher[0] == 0; break;
    case COLUMN_VERSION: a_empty = a.display_version[0] == 0; b_empty = b.display_version[0] == 0; break;
    case COLUMN_DATE: a_empty = !is_plain_date(a.install_date); b_empty = !is_plain_date(b.install_date); break;
    case COLUMN_SIZE: a_empty = a.estimated_kb == 0; b_empty = b.estimated_kb == 0; break;
    default: return 0;
    }
    if (a_empty == b_empty) return 0;
    *decided = 1;
    return a_empty ? 1 : -1;
}

static int compare_column(const ProgramEntry& a, const ProgramEntry& b, int column) {
    switch (column) {
    case COLUMN_PUBLISHER: return compare_texts(a.publisher, b.publisher);
    case COLUMN_VERSION: return compare_versions(a.display_version, b.display_version);
    // Plain dates have a fixed length and compare as text in date order; only pairs of non-plain
    // dates reach here as raw text.
    case COLUMN_DATE: return wcscmp(a.install_date, b.install_date);
    case COLUMN_SIZE: return a.estimated_kb < b.estimated_kb ? -1 : a.estimated_kb > b.estimated_kb ? 1 : 0;
    default: return 0;
    }
}

static int compare_rows(const void* left, const void* right) {
    const uint32_t a_code = *static_cast<const uint32_t*>(left);
    const uint32_t b_code = *static_cast<const uint32_t*>(right);
    // Only program rows are ever sorted, never the heading or reading codes, so row_entry gives an
    // entry here.
    const ProgramEntry& a = *row_entry(a_code);
    const ProgramEntry& b = *row_entry(b_code);
    int decided = 0;
    const int empty = empty_last(a, b, g_list.sort_column, &decided);
    // Returned before the direction is applied, so empty cells stay last in both directions.
    if (decided) return empty;
    int order = compare_column(a, b, g_list.sort_column);
    // Ties fall back to the name, and the name column itself is sorted only by this line.
    if (order == 0) order = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.display_name, -1, b.display_name, -1) - CSTR_EQUAL;
    if (g_list.descending) order = -order;
    // The last tie-break by row code comes after the flip, so equal rows keep one fixed order;
    // qsort alone keeps no order among equals.
    if (order == 0) order = a_code < b_code ? -1 : a_code > b_code ? 1 : 0;
    return order;
}

static void select_row_quietly(HWND list, int row) {
    // quiet stops on_item_changed from taking this change as the user's choice.
    g_list.quiet = 1;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = 0;
    // Index -1 applies the state to every item, clearing any selection and focus first.
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    if (row >= 0) {
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
        SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    }
    g_list.quiet = 0;
}

// Installed programs that match the search, in the chosen order, then the removed ones under
// their heading. `keep` is the row code to select again when it is still shown.
static void rebuild_rows(uint32_t keep) {
    HWND list = tools_program_list();
    // Allocated once and kept until close_program_list.
    if (!g_list.rows) g_list.rows = alloc_zeroed<uint32_t>(ROW_CAPACITY);
    if (!g_list.rows) return;
    wchar_t needle[SEARCH_CHARS];
    // The needle is a lowered copy, so g_list.filter keeps what the user typed.
    wcsncpy(needle, g_list.filter, ARRAYSIZE(needle) - 1);
    needle[ARRAYSIZE(needle) - 1] = 0;
    const size_t length = wcslen(needle);
    if (length) CharLowerBuffW(needle, static_cast<DWORD>(length));
    uint32_t count = 0;
    for (uint32_t i = 0; g_uninstall.programs && i < g_uninstall.program_count; ++i)
        if (matches_filter(g_uninstall.programs[i], needle, length)) g_list.rows[count++] = i;
    // Installed rows are sorted before the heading is placed, so they never mix with the heading
    // or the removed rows.
    qsort(g_list.rows, count, sizeof(uint32_t), compare_rows);
    const uint32_t group_at = count;
    g_list.rows[count++] = ROW_GROUP;
    for (uint32_t i = 0; i < g_list.removed_count; ++i)
        if (matches_filter(g_list.removed[i].entry, needle, length)) g_list.rows[count++] = ROW_REMOVED | i;
    // When no removed program matches, the heading is taken out again and count returns to
    // group_at.
    if (count == group_at + 1) {
        count = group_at;
    } else {
        // The removed rows are sorted on their own, after the heading.
        qsort(g_list.rows + group_at + 1, count - group_at - 1, sizeof(uint32_t), compare_rows);
    }
    // Until the first reading is in, the list says it is being read.
    if (!g_list.read && g_list.reading) {
        // Overwrites only the first row, and row_count of 1 hides the rest of the buffer.
        g_list.rows[0] = ROW_READING;
        count = 1;
    }
    g_list.row_count = count;
    if (!list) return;
    int keep_row = -1;
    for (uint32_t row = 0; keep != NO_ROW && row < count && keep_row < 0; ++row)
        if (g_list.rows[row] == keep) keep_row = static_cast<int>(row);
    // The new count may change the selection, and quiet keeps that from choosing a program.
    g_list.quiet = 1;
    // LVSICF_NOINVALIDATEALL avoids a full repaint here, and the InvalidateRect at the end
    // repaints once the selection is set.
    SendMessageW(list, LVM_SETITEMCOUNT, count, LVSICF_NOINVALIDATEALL);
    g_list.quiet = 0;
    // keep_row is -1 when `keep` is no longer shown, which leaves nothing selected.
    select_row_quietly(list, keep_row);
    InvalidateRect(list, nullptr, TRUE);
}

// ---- What the page calls ---------------------------------------------------------------------

static void show_sort_arrow(HWND list) {
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    if (!header) return;
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        if (!SendMessageW(header, HDM_GETITEMW, column, reinterpret_cast<LPARAM>(&item))) continue;
        // Both arrows are cleared on every column, then the sorted column gets the one for its
        // direction.
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (column == g_list.sort_column) item.fmt |= g_list.descending ? HDF_SORTDOWN : HDF_SORTUP;
        SendMessageW(header, HDM_SETITEMW, column, reinterpret_cast<LPARAM>(&item));
    }
}

// The columns in the page's language, sharing the list's width; the list and its heading carry
// a name for screen readers.
static void prepare_columns(HWND list) {
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
    RECT area{};
    GetClientRect(list, &area);
    // The scroll bar's width is kept free, so a full list needs no horizontal bar.
    const int width = area.right - area.left - GetSystemMetrics(SM_CXVSCROLL);
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        LVCOLUMNW spec{};
        spec.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        spec.fmt = COLUMNS[column].format;
        // With 970 pixels left the columns get 320, 220, 130, 170 and 130, which sum to the whole
        // 970 because the shares sum to 97.
        spec.cx = MulDiv(width, COLUMNS[column].share, 97);
        spec.pszText = const_cast<wchar_t*>(tools_text(COLUMNS[column].title));
        spec.iSubItem = column;
        SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&spec));
    }
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    wchar_t name[64] = {};
    // The header takes the list's own window text as its name.
    GetWindowTextW(list, name, ARRAYSIZE(name));
    if (header) SetWindowTextW(header, name);
    show_sort_arrow(list);
}

constexpr UINT_PTR ENTER_SUBCLASS_ID = 0x5A4C;

// The window's dialog keys would take Enter for a default button; in the list it chooses the row.
static LRESULT CALLBACK list_keys_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
    // Removed on WM_NCDESTROY, the last message the list gets, and the message still goes on to
    // the default below.
    if (message == WM_NCDESTROY) RemoveWindowSubclass(list, list_keys_proc, ENTER_SUBCLASS_ID);
    if (message != WM_GETDLGCODE) return DefSubclassProc(list, message, wparam, lparam);
    // The default code comes first, and only the wish for Enter is added to it.
    const LRESULT code = DefSubclassProc(list, message, wparam, lparam);
    const MSG* key = reinterpret_cast<const MSG*>(lparam);
    // DLGC_WANTMESSAGE makes the dialog manager deliver this Enter to the list, which activates
    // the row.
    if (key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN) return code | DLGC_WANTMESSAGE;
    return code;
}

// On a new page the list is read; on a page made again in another language what was read is
// shown again with the same search, order and choice.
void show_program_list() {
    HWND list = tools_program_list();
    HWND search = tools_program_search();
    if (!list) return;
    SetWindowSubclass(list, list_keys_proc, ENTER_SUBCLASS_ID, 0);
    prepare_columns(list);
    if (search) {
        SendMessageW(search, EM_LIMITTEXT, SEARCH_CHARS - 1, 0);
        SendMessageW(search, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(tools_text(SEARCH_CUE)));
        SetWindowTextW(search, g_list.filter);
    }
    // A reading already taken or still under way is reused rather than started again.
    if (!g_list.read && !g_list.reading) start_reading();
    rebuild_rows(NO_ROW);
}

// Asked for after an uninstaller ends and when a chosen key is gone: read again. The list shows
// the last reading meanwhile, and the new one clears the choice.
void fill_program_list() {
    // start_reading drops any reading still in flight, and the table shown now stays until the new
    // one is taken.
    start_reading();
}

int programs_read() {
    // False while a newer reading is still under way, even after an earlier one was taken.
    return g_list.read && !g_list.reading;
}

static void log_seen_report(const SeenReport& report) {
    wchar_t line[LOG_LINE_CHARS];
    switch (report.state) {
    case SEEN_DAMAGED: swprintf(line, ARRAYSIZE(line), tools_text(SEEN_DAMAGED_LINE), report.kept); break;
    case SEEN_BUSY: swprintf(line, ARRAYSIZE(line), L"%ls", tools_text(SEEN_BUSY_LINE)); break;
    case SEEN_NOT_SAVED: swprintf(line, ARRAYSIZE(line), L"%ls", tools_text(SEEN_NOT_SAVED_LINE)); break;
    // Any other state adds no line.
    default: return;
    }
    append_log_line(line);
}

void take_program_reading() {
    ProgramReading* reading = g_list.reading;
    // Exchanging 1 for 1 changes nothing and only reads done, so a message whose reading is absent
    // or not done is ignored.
    if (!reading || InterlockedCompareExchange(&reading->done, 1, 1) == 0) return;
    g_list.reading = nullptr;
    // The reading's table replaces the old one, and nulling it in the reading keeps
    // release_reading from freeing it.
    free_block(g_uninstall.programs);
    g_uninstall.programs = reading->table;
    g_uninstall.program_count = reading->count;
    reading->table = nullptr;
    free_block(g_list.removed);
    g_list.removed = reading->removed.entries;
    g_list.removed_count = reading->removed.count;
    reading->removed.entries = nullptr;
    // Registrations traced while this reading ran may still be listed as removed, and they are
    // taken out here.
    drop_traced_from_removed();
    // Copied first, because the release may free the reading.
    const SeenReport report = reading->report;
    release_reading(reading);
    g_list.read = 1;
    // NO_ROW, as a new reading drops the choice.
    rebuild_rows(NO_ROW);
    log_seen_report(report);
    update_tools_enable_states();
}

void filter_program_list() {
    HWND search = tools_program_search();
    if (!search) return;
    wchar_t filter[SEARCH_CHARS] = {};
    GetWindowTextW(search, filter, ARRAYSIZE(filter));
    // An unchanged text changes nothing, so the selection and rows stay as they are.
    if (wcscmp(filter, g_list.filter) == 0) return;
    wmemcpy(g_list.filter, filter, ARRAYSIZE(filter));
    // The selected program stays selected if it still matches.
    rebuild_rows(selected_code());
    update_tools_enable_states();
}

const ProgramEntry* chosen_program() {
    return row_entry(selected_code());
}

const ProgramEntry* chosen_installed_program() {
    const uint32_t code = selected_code();
    // NO_ROW, the heading and the reading line carry the ROW_REMOVED bit too, so they also give
    // null here.
    return code & ROW_REMOVED ? nullptr : row_entry(code);
}

const RememberedProgram* chosen_removed_program() {
    const uint32_t code = selected_code();
    if (code == ROW_GROUP || code == ROW_READING || code == NO_ROW || !(code & ROW_REMOVED)) return nullptr;
    const uint32_t index = code & ~ROW_REMOVED;
    return index < g_list.removed_count ? &g_list.removed[index] : nullptr;
}

// The same registration, chosen again after the page was made anew.
void select_listed_program(const ProgramEntry& kept) {
    HWND list = tools_program_list();
    if (!list) return;
    for (uint32_t row = 0; row < g_list.row_count; ++row) {
        const ProgramEntry* entry = row_entry(g_list.rows[row]);
        // same_registration decides the match rather than the row's position, since the rows were
        // built anew.
        if (entry && same_registration(*entry, kept)) {
            select_row_quietly(list, static_cast<int>(row));
            return;
        }
    }
}

static int was_traced(const ProgramEntry& entry) {
    for (const TracedKey& traced : g_traced) {
        // Key names compare without case, and an empty slot never matches.
        if (traced.key_name[0] && traced.hive == entry.hive && traced.view == entry.view &&
            _wcsicmp(traced.key_name, entry.key_name) == 0)
            return 1;
    }
    return 0;
}

static void drop_traced_from_removed() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < g_list.removed_count; ++i)
        if (!was_traced(g_list.removed[i].entry)) g_list.removed[kept++] = g_list.removed[i];
    g_list.removed_count = kept;
}

static DWORD WINAPI forget_in_file(void* parameter) {
    // The copy is freed here once the file has been updated.
    ProgramEntry* entry = static_cast<ProgramEntry*>(parameter);
    forget_remembered_program(*entry);
    free_block(entry);
    return 0;
}

// A program traced once has served: whether it was chosen among the removed ones or traced
// after its uninstall, it is not offered again.
void forget_traced_program() {
    const ProgramEntry& target = g_uninstall.target;
    if (target.key_name[0] == 0) return;
    TracedKey& slot = g_traced[g_traced_next++ % TRACED_SLOTS];
    slot.hive = target.hive;
    slot.view = target.view;
    wcsncpy(slot.key_name, target.key_name, ARRAYSIZE(slot.key_name) - 1);
    slot.key_name[ARRAYSIZE(slot.key_name) - 1] = 0;
    // The thread gets its own copy of the target's fields rather than a pointer to
    // g_uninstall.target.
    ProgramEntry* copy = alloc_zeroed<ProgramEntry>(1);
    if (copy) {
        *copy = target;
        HANDLE thread = CreateThread(nullptr, 0, forget_in_file, copy, 0, nullptr);
        if (thread) {
            CloseHandle(thread);
        } else {
            // Without a thread the file is updated on this one.
            forget_in_file(copy);
        }
    }
    const uint32_t before = g_list.removed_count;
    drop_traced_from_removed();
    // Dropping shifts removed indexes, so a selected removed row's code may now name another
    // program, and the selection is kept only for an installed row.
    if (g_list.removed_count != before) rebuild_rows(selected_code() & ROW_REMOVED ? NO_ROW : selected_code());
}

void close_program_list() {
    // A reading in flight is abandoned, so its worker frees it when it ends.
    abandon_reading();
    if (g_list.heading_font) DeleteObject(g_list.heading_font);
    free_block(g_list.removed);
    free_block(g_list.rows);
    // Zeroing resets read, so the next show_program_list starts a new reading with an empty search
    // and the default order.
    ZeroMemory(&g_list, sizeof(g_list));
}

// ---- Notifications -------------------------------------------------------------------------

static void cell_text(const ProgramEntry& entry, int column, wchar_t* out, int capacity) {
    // Columns that format their value write into `text`, and the others point `shown` at the
    // entry's own field.
    wchar_t text[CELL_CHARS] = {};
    const wchar_t* shown = text;
    switch (column) {
    case COLUMN_NAME: shown = entry.display_name; break;
    case COLUMN_PUBLISHER: shown = entry.publisher; break;
    case COLUMN_VERSION: shown = entry.display_version; break;
    case COLUMN_DATE:
        if (is_plain_date(entry.install_date)) {
            // Writes YYYY-MM-DD from the eight digits.
            swprintf(text, ARRAYSIZE(text), L"%.4ls-%.2ls-%.2ls", entry.install_date, entry.install_date + 4,
                     entry.install_date + 6);
        } else {
            // A date in any other form is shown as written.
            shown = entry.install_date;
        }
        break;
    case COLUMN_SIZE:
        if (entry.estimated_kb) {
            wchar_t size[SIZE_TEXT_CHARS];
            // estimated_kb is in kilobytes, so it is turned into bytes for format_size, then
            // passed through append_isolated for the page's language.
            format_size(size, static_cast<uint64_t>(entry.estimated_kb) * 1024);
            TextCursor cursor = make_cursor(text, ARRAYSIZE(text));
            append_isolated(&cursor, size, tools_language());
        }
        break;
    default: break;
    }
    if (capacity <= 0) return;
    // Cut to the list's buffer and always terminated.
    wcsncpy(out, shown, static_cast<size_t>(capacity) - 1);
    out[capacity - 1] = 0;
}

static LRESULT on_display_info(NMLVDISPINFOW* info) {
    LVITEMW& item = info->item;
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return 0;
    // Empty by default, so the other cells of a heading row, or a row without an entry, draw
    // blank.
    item.pszText[0] = 0;
    const uint32_t code = row_code(item.iItem);
    if (code == ROW_GROUP || code == ROW_READING) {
        if (item.iSubItem == COLUMN_NAME) {
            wcsncpy(item.pszText, tools_text(code == ROW_GROUP ? REMOVED_GROUP : READING),
                    static_cast<size_t>(item.cchTextMax) - 1);
            item.pszText[item.cchTextMax - 1] = 0;
        }
        return 0;
    }
    const ProgramEntry* entry = row_entry(code);
    if (entry) cell_text(*entry, item.iSubItem, item.pszText, item.cchTextMax);
    return 0;
}

static void on_column_click(const NMLISTVIEW* click) {
    if (click->iSubItem < 0 || click->iSubItem >= COLUMN_COUNT) return;
    // Clicking the sorted column flips its direction, and another column starts ascending.
    if (click->iSubItem == g_list.sort_column) {
        g_list.descending = !g_list.descending;
    } else {
        g_list.sort_column = click->iSubItem;
        g_list.descending = 0;
    }
    HWND list = tools_program_list();
    if (list) show_sort_arrow(list);
    rebuild_rows(selected_code());
}

// A program newly selected becomes the target; the removed group's heading is no program.
static void on_item_changed(const NMLISTVIEW* change) {
    if (g_list.quiet) return;
    // Only a change into the selected state counts, not the deselection that comes with it nor a
    // focus change.
    const int selected = change->iItem >= 0 && (change->uChanged & LVIF_STATE) &&
                         (change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED);
    // The heading and reading rows have no entry, so selecting them chooses nothing.
    if (selected && row_entry(row_code(change->iItem))) {
        select_program();
        if (chosen_removed_program()) set_tools_status(tools_text(REMOVED_CHOSEN));
    }
    update_tools_enable_states();
}

// Enter or a double click: the uninstaller for an installed program, the trace for a removed one.
static void on_item_activate() {
    if (chosen_removed_program()) {
        start_leftover_job(TOOL_JOB_TRACE_LEFTOVERS);
    } else if (chosen_installed_program()) {
        launch_uninstaller();
    }
}

// Typing in the list finds the next program whose name begins so.
static LRESULT on_find_item(const NMLVFINDITEMW* find) {
    // Only string searches are answered, and -1 tells the list nothing was found.
    if (!(find->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) || !find->lvfi.psz || g_list.row_count == 0) return -1;
    const size_t length = wcslen(find->lvfi.psz);
    // The search starts at iStart when it is a valid row, else at the top, and wraps once round
    // the list.
    const uint32_t start = find->iStart >= 0 && static_cast<uint32_t>(find->iStart) < g_list.row_count
                               ? static_cast<uint32_t>(find->iStart) : 0;
    for (uint32_t step = 0; step < g_list.row_count; ++step) {
        const uint32_t row = (start + step) % g_list.row_count;
        const ProgramEntry* entry = row_entry(g_list.rows[row]);
        // Compares the first `length` characters of the name without case, and a name shorter than
        // the typed text gives a shorter span that cannot match.
        if (entry && CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, entry->display_name,
                                    static_cast<int>(wcsnlen(entry->display_name, length)), find->lvfi.psz,
                                    static_cast<int>(length)) == CSTR_EQUAL)
            return static_cast<LRESULT>(row);
    }
    return -1;
}

// The list's font in bold, made again when the list's font changes (a new DPI).
static HFONT heading_font(HWND list) {
    const HFONT base = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
    // Cached by the base font's handle, so the bold font is reused while the list keeps the same
    // font.
    if (g_list.heading_font && base == g_list.heading_base) return g_list.heading_font;
    if (g_list.heading_font) DeleteObject(g_list.heading_font);
    g_list.heading_font = nullptr;
    g_list.heading_base = base;
    LOGFONTW shape{};
    // On failure the cache holds no font and the row is drawn in the normal font.
    if (!base || !GetObjectW(base, sizeof(shape), &shape)) return nullptr;
    shape.lfWeight = FW_BOLD;
    g_list.heading_font = CreateFontIndirectW(&shape);
    return g_list.heading_font;
}

// The removed group's heading and the reading line are no programs: they stand out in bold.
static LRESULT on_custom_draw(NMLVCUSTOMDRAW* draw) {
    // Asking for item notifications at prepaint is what makes the list send CDDS_ITEMPREPAINT.
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
    const uint32_t code = row_code(static_cast<int>(draw->nmcd.dwItemSpec));
    if (code != ROW_GROUP && code != ROW_READING) return CDRF_DODEFAULT;
    HFONT bold = heading_font(draw->nmcd.hdr.hwndFrom);
    if (!bold) return CDRF_DODEFAULT;
    SelectObject(draw->nmcd.hdc, bold);
    // CDRF_NEWFONT tells the list a font was selected for this row.
    return CDRF_NEWFONT;
}

// Handles the notifications the page passes on from the list, and any other code returns 0.
LRESULT program_list_notify(const NMHDR* header) {
    switch (header->code) {
    // Each notification structure begins with NMHDR, so the header is cast back to the full
    // structure.
    case NM_CUSTOMDRAW: return on_custom_draw(reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(header)));
    case LVN_GETDISPINFOW: return on_display_info(reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(header)));
    case LVN_COLUMNCLICK: on_column_click(reinterpret_cast<const NMLISTVIEW*>(header)); return 0;
    case LVN_ITEMCHANGED: on_item_changed(reinterpret_cast<const NMLISTVIEW*>(header)); return 0;
    case LVN_ITEMACTIVATE: on_item_activate(); return 0;
    case LVN_ODFINDITEMW: return on_find_item(reinterpret_cast<const NMLVFINDITEMW*>(header));
    default: return 0;
    }
}
