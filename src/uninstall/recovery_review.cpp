// The user's side of the recovery folder: the list of sets, Restore, Empty recovery, and the
// deletion of expired sets when the page opens.
#include <windows.h>
#include <cwchar>

#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

// Each pair goes through tools_text, which yields the format string handed to swprintf, so both
// wordings in a pair must keep the same conversions in the same order, for example %u then %llu
// here.
static constexpr TextPair EXPIRED_DELETED = {
    L"حُذفت %u مجموعة استرداد أقدم من 30 يومًا (%llu ملف).",
    L"Deleted %u recovery sets older than 30 days (%llu files)."};
static constexpr TextPair RESTORED = {
    L"أُعيد %llu ملف من %ls إلى أماكنها. بقي %llu في مجلد الاسترداد.",
    L"Restored %llu files of %ls to their places. %llu stayed in recovery."};
static constexpr TextPair RESTORE_FAILED_TEXT = {L"تعذّرت قراءة مجموعة الاسترداد؛ لم يتغير شيء.",
                                                 L"The recovery set could not be read; nothing was changed."};
static constexpr TextPair KEPT_OCCUPIED = {L"بقي في الاسترداد: يوجد ملف الآن في مكانه:",
                                           L"Kept in recovery: a file now stands in its place:"};
static constexpr TextPair KEPT_CHANGED = {L"بقي في الاسترداد: تغيّر الملف المحفوظ:",
                                          L"Kept in recovery: the stored file has changed:"};
static constexpr TextPair KEPT_MISSING = {L"لم يعد الملف المحفوظ موجودًا:", L"The stored file is gone:"};
static constexpr TextPair KEPT_FAILED = {L"بقي في الاسترداد (الخطأ %u):", L"Kept in recovery (error %u):"};
static constexpr TextPair CONFIRM_EMPTY = {
    L"حذف كل ما في مجلد الاسترداد نهائيًا؟ لا يمكن التراجع عن ذلك.\n\n%u مجموعة، %llu ملف، %ls",
    L"Delete everything in recovery for good? This cannot be undone.\n\n%u sets, %llu files, %ls"};
static constexpr TextPair EMPTIED = {L"أُفرغ مجلد الاسترداد: حُذفت %u مجموعة (%llu ملف).",
                                     L"Recovery emptied: %u sets deleted (%llu files)."};
static constexpr TextPair NOT_ALL_DELETED = {L"تعذّر حذف %u مجموعة بالكامل؛ بقي ما لم يُتحقق منه.",
                                             L"%u sets could not be deleted entirely; what could not be verified stays."};
static constexpr TextPair SET_FILES = {L"%ls — %ls — %llu ملف، %ls", L"%ls — %ls — %llu files, %ls"};

constexpr size_t RECOVERY_TEXT_CHARS = 1200;

// A snapshot from the last fill_recovery_sets; each combo item's data is an index into it, so the
// array and the combo must always be refilled together.
static RecoverySet g_sets[MAX_RECOVERY_SETS];
static uint32_t g_set_count = 0;

// Converts the UTC FILETIME to local time with the current time zone, giving "YYYY-MM-DD HH:MM"
// (16 characters, well inside the callers' 40); on failure it leaves an empty string so the caller
// can still compose its line.
static void local_date(const FILETIME& when, wchar_t* out, size_t capacity) {
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    out[0] = 0;
    if (!FileTimeToSystemTime(&when, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return;
    swprintf(out, capacity, L"%04u-%02u-%02u %02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute);
}

// Formats the byte count with format_size, then wraps it with append_isolated for the current
// language; callers give SIZE_TEXT_CHARS + 4 so the wrapping has room.
static void isolated_size(uint64_t bytes, wchar_t* out, size_t capacity) {
    wchar_t size[SIZE_TEXT_CHARS];
    format_size(size, bytes);
    TextCursor cursor = make_cursor(out, capacity);
    append_isolated(&cursor, size, tools_language());
}

// Newest first, the newest chosen.
void fill_recovery_sets() {
    // g_sets and g_set_count are refreshed even when there is no combo, so has_recovery_sets stays
    // correct without the page's controls.
    g_set_count = list_recovery_sets(g_sets, MAX_RECOVERY_SETS);
    HWND combo = tools_recovery_sets();
    if (!combo) return;
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    // Each item's data records its index in g_sets, so restore_chosen_set finds the right set even
    // if the combo reorders the strings.
    for (uint32_t i = 0; i < g_set_count; ++i) {
        const RecoverySet& set = g_sets[i];
        wchar_t date[40];
        local_date(set.created, date, ARRAYSIZE(date));
        wchar_t isolated_date[48];
        TextCursor cursor = make_cursor(isolated_date, ARRAYSIZE(isolated_date));
        append_isolated(&cursor, date, tools_language());
        wchar_t size[SIZE_TEXT_CHARS + 4];
        isolated_size(set.bytes, size, ARRAYSIZE(size));
        wchar_t text[RECOVERY_TEXT_CHARS];
        swprintf(text, ARRAYSIZE(text), tools_text(SET_FILES), set.program, isolated_date,
                 static_cast<unsigned long long>(set.files), size);
        const LRESULT item = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        // A negative result (CB_ERR or CB_ERRSPACE) means the string was not added, so no data is
        // attached.
        if (item >= 0) SendMessageW(combo, CB_SETITEMDATA, item, static_cast<LPARAM>(i));
    }
    if (g_set_count > 0) SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

int has_recovery_sets() {
    return g_set_count != 0;
}

int recovery_set_chosen() {
    HWND combo = tools_recovery_sets();
    // CB_GETCURSEL gives CB_ERR (-1) when nothing is selected; the count check also rejects a
    // selection left over after the list was emptied.
    return combo && SendMessageW(combo, CB_GETCURSEL, 0, 0) >= 0 && g_set_count != 0;
}

// Sets past their keeping time go when the page opens, and the log says so.
void open_recovery() {
    DeletedTotals totals{};
    // If the deletion call fails, nothing is logged; otherwise a line is written only when
    // something was deleted or could not be.
    if (delete_recovery_sets(1, &totals) && (totals.sets != 0 || totals.failed_sets != 0)) {
        wchar_t line[RECOVERY_TEXT_CHARS];
        swprintf(line, ARRAYSIZE(line), tools_text(EXPIRED_DELETED), totals.sets, static_cast<unsigned long long>(totals.files));
        append_log_line(line);
        if (totals.failed_sets != 0) {
            swprintf(line, ARRAYSIZE(line), tools_text(NOT_ALL_DELETED), totals.failed_sets);
            append_log_line(line);
        }
    }
    // The refill comes after the deletion so expired sets vanish from the list, and the enable
    // states are updated after the refill so they see the new count.
    fill_recovery_sets();
    update_tools_enable_states();
}

// Called for each file restore_recovery_set keeps; the context pointer is unused (nullptr is
// passed), and `error` appears only in the default case.
static void report_kept(void*, const wchar_t* origin, RestoreResult result, DWORD error) {
    wchar_t line[REMOVAL_NOTE_CHARS];
    TextCursor cursor = make_cursor(line, ARRAYSIZE(line));
    wchar_t reason[160];
    switch (result) {
    case RESTORE_OCCUPIED: append_text(&cursor, tools_text(KEPT_OCCUPIED)); break;
    case RESTORE_CHANGED: append_text(&cursor, tools_text(KEPT_CHANGED)); break;
    case RESTORE_MISSING: append_text(&cursor, tools_text(KEPT_MISSING)); break;
    default:
        swprintf(reason, ARRAYSIZE(reason), tools_text(KEPT_FAILED), error);
        append_text(&cursor, reason);
        break;
    }
    append_text(&cursor, L" ");
    append_isolated(&cursor, origin, tools_language());
    append_log_line(line);
}

void restore_chosen_set() {
    HWND combo = tools_recovery_sets();
    // CB_ERR is -1, so the single `item < 0` test covers both a missing combo and no selection.
    const LRESULT item = combo ? SendMessageW(combo, CB_GETCURSEL, 0, 0) : CB_ERR;
    if (item < 0) return;
    const LRESULT index = SendMessageW(combo, CB_GETITEMDATA, item, 0);
    // The stored index is checked against g_set_count so stale item data can never read past the
    // filled part of g_sets.
    if (index < 0 || static_cast<uint32_t>(index) >= g_set_count) return;
    const RecoverySet set = g_sets[index];
    // The wait cursor shows while the restore blocks the thread; the previous cursor is put back
    // afterwards.
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    RestoreTotals totals{};
    const int done = restore_recovery_set(set.name, report_kept, nullptr, &totals);
    SetCursor(previous);
    wchar_t line[RECOVERY_TEXT_CHARS];
    if (done) {
        swprintf(line, ARRAYSIZE(line), tools_text(RESTORED), static_cast<unsigned long long>(totals.restored), set.program,
                 static_cast<unsigned long long>(totals.kept));
    } else {
        // The fixed text is passed through "%ls" so that any % in a translation is never read as a
        // conversion.
        swprintf(line, ARRAYSIZE(line), L"%ls", tools_text(RESTORE_FAILED_TEXT));
    }
    set_tools_status(line);
    append_log_line(line);
    // The restored set may now hold fewer files or be gone, so the list is read again.
    fill_recovery_sets();
    update_tools_enable_states();
}

void confirm_empty_recovery() {
    // The totals come from the last fill of g_sets, not from a fresh listing.
    if (g_set_count == 0) return;
    uint64_t files = 0;
    uint64_t bytes = 0;
    // For example, sets of 10 and 5 files give 15 files, and their bytes are summed the same way
    // for the size shown.
    for (uint32_t i = 0; i < g_set_count; ++i) {
        files += g_sets[i].files;
        bytes += g_sets[i].bytes;
    }
    wchar_t size[SIZE_TEXT_CHARS + 4];
    isolated_size(bytes, size, ARRAYSIZE(size));
    wchar_t text[RECOVERY_TEXT_CHARS];
    swprintf(text, ARRAYSIZE(text), tools_text(CONFIRM_EMPTY), g_set_count, static_cast<unsigned long long>(files), size);
    // MB_DEFBUTTON2 makes No the default button, so pressing Enter does not delete anything.
    if (MessageBoxW(tools_page_window(), text, UNINSTALL_CAPTION, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) return;
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    DeletedTotals totals{};
    (void)delete_recovery_sets(0, &totals);
    SetCursor(previous);
    wchar_t line[RECOVERY_TEXT_CHARS];
    swprintf(line, ARRAYSIZE(line), tools_text(EMPTIED), totals.sets, static_cast<unsigned long long>(totals.files));
    set_tools_status(line);
    append_log_line(line);
    if (totals.failed_sets != 0) {
        swprintf(line, ARRAYSIZE(line), tools_text(NOT_ALL_DELETED), totals.failed_sets);
        append_log_line(line);
    }
    fill_recovery_sets();
    update_tools_enable_states();
}
