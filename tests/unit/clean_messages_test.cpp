// Every piece of the completion message and of Details that a person can meet, each made from a
// real state: files in the test prefix scanned and cleaned for real, a browser stand-in running,
// a second program holding a file, the update cleanup and the deletion test with the failures
// Windows would give them. One row per state; the window's own completion handler composes the
// message and its details box shows the report.
#include "zt.h"
#include "deletion_faults.h"
#include "fixture.h"
#include "import_swap.h"
#include "profile_fixture.h"

#include <shellapi.h>
#include <tlhelp32.h>
#include <cwchar>

#include "app/app.h"
#include "app/app_internal.h"
#include "engine/engine.h"
#include "fs/memory.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

// LRI and PDI are the Unicode left-to-right isolate and pop-directional-isolate marks. The Arabic
// messages wrap sizes and browser names in them so those keep left-to-right order.
#define LRI L"\u2066"
#define PDI L"\u2069"

using Launch = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
using Snapshot = HANDLE(WINAPI*)(DWORD, DWORD);
using SetByHandle = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
using Close = BOOL(WINAPI*)(HANDLE);
// These are the import slots through which the program calls the Windows functions. zt::ImportSwap
// puts a replacement into a slot for the lifetime of the swap object.
extern "C" Launch __imp_ShellExecuteExW;
extern "C" Snapshot __imp_CreateToolhelp32Snapshot;
extern "C" SetByHandle __imp_SetFileInformationByHandle;
extern "C" Close __imp_CloseHandle;
using Allocate = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
extern "C" Allocate __imp_HeapAlloc;

namespace {

// Thirty days is past both the 7- and 14-day limits, so files dated this way qualify under any
// rule's age test.
constexpr uint64_t OLD = 30 * zt::DAY;

// The folder of the current row, made fresh for it.
wchar_t g_folder[zt::FIXTURE_PATH_CHARS];

// Creates the file under the current row's folder and backdates its creation and write times by
// OLD. It returns false at the first step that fails.
bool make_old_file(const wchar_t* name, uint64_t size) {
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    if (!zt::join(path, g_folder, name) || !zt::make_file(path, size)) return false;
    const FILETIME then = zt::time_ago(OLD);
    return zt::set_times(path, &then, &then);
}

// On success, out holds the full path of the new folder.
bool make_sub(wchar_t* out, const wchar_t* name) {
    return zt::join(out, g_folder, name) && zt::make_dir(out);
}

// Empties the shared scan set and sets drive C on both the set and the operation, so every row
// starts from the same empty state.
void start_scan_set() {
    clear_scan_set(&g_operation.scan_set);
    g_operation.scan_set.drive_letter = L'C';
    g_operation.drive_letter = L'C';
}

// The scan time is taken now, so files made by make_old_file are 30 days older than the reference.
void scan(const wchar_t* directory, uint32_t category, uint32_t slot, uint32_t rule) {
    ScanContext context{&g_operation.scan_set, {}, nullptr};
    GetSystemTimeAsFileTime(&context.scan_time);
    scan_directory(&context, directory, category, slot, rule);
}

// A Chrome cache folder with two entries and, when asked, a temp folder with two old files.
bool scan_chrome_cache_and_temp(bool with_temp, wchar_t* temp_folder) {
    wchar_t cache[zt::FIXTURE_PATH_CHARS];
    if (!make_sub(cache, L"Cache_Data")) return false;
    if (!make_old_file(L"Cache_Data\\index", 3000) || !make_old_file(L"Cache_Data\\data_0", 9000)) return false;
    start_scan_set();
    scan(cache, CATEGORY_BROWSER_CACHE, 0, RULE_CHROMIUM_CACHE);
    if (!with_temp) return true;
    if (!make_sub(temp_folder, L"Temp") || !make_old_file(L"Temp\\held.tmp", 5000) ||
        !make_old_file(L"Temp\\gone.tmp", 7000))
        return false;
    scan(temp_folder, CATEGORY_WINDOWS_TEMP, BROWSER_SLOT_NONE, RULE_TEMP_FILES);
    return true;
}

// With a process named chrome.exe running, the browser entries are deferred. held.tmp is opened
// without delete sharing, so it cannot be deleted and is counted once, while gone.tmp is removed.
bool clean_with_chrome(bool hold_temp) {
    zt::BrowserStandIns chrome;
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    wchar_t held_path[zt::FIXTURE_PATH_CHARS];
    if (!scan_chrome_cache_and_temp(hold_temp, temp) || !chrome.start(L"chrome.exe")) return false;
    zt::HeldObject held{};
    DWORD error = 0;
    if (hold_temp && (!zt::join(held_path, temp, L"held.tmp") ||
                      !zt::hold_open(&held, held_path, FILE_SHARE_READ | FILE_SHARE_WRITE, &error)))
        return false;
    delete_verified(&g_operation.scan_set);
    // The hold is released only after delete_verified returns, so the open handle is in place for
    // the whole deletion pass.
    if (hold_temp) zt::release(&held);
    return true;
}

bool deferred_and_skipped() { return clean_with_chrome(true); }
bool all_deferred() { return clean_with_chrome(false); }

// An application that writes its file again the moment the old one is gone.
SetByHandle g_real_set;
// The saved original functions, the handle last marked for deletion, and its path. The extra 8
// units leave room for the "\\?\" prefix that VOLUME_NAME_DOS paths carry.
Close g_real_close;
HANDLE g_marked;
wchar_t g_marked_path[zt::FIXTURE_PATH_CHARS + 8];

// The real call runs first. The handle is remembered only when it succeeded in setting
// FileDispositionInfo, and the path is read now because the handle will not be usable after it is
// closed.
BOOL WINAPI mark_and_remember(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD bytes) {
    const BOOL marked = g_real_set(handle, kind, info, bytes);
    if (marked && kind == FileDispositionInfo &&
        GetFinalPathNameByHandleW(handle, g_marked_path, ARRAYSIZE(g_marked_path), VOLUME_NAME_DOS) > 0)
        g_marked = handle;
    return marked;
}

// Closing the marked handle lets the deletion finish, and CREATE_NEW then puts a new file with a
// different identity at the same path. g_marked is cleared first so that a later reuse of the same
// handle value does not create another file.
BOOL WINAPI close_and_recreate(HANDLE handle) {
    const BOOL closed = g_real_close(handle);
    if (closed && handle == g_marked) {
        g_marked = nullptr;
        HANDLE again = CreateFileW(g_marked_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (again != INVALID_HANDLE_VALUE) g_real_close(again);
    }
    return closed;
}

// Both swaps live until the function returns, so delete_verified runs with the two replacements in
// place.
bool replaced_at_once() {
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    if (!make_sub(temp, L"Temp") || !make_old_file(L"Temp\\rewritten.tmp", 4000)) return false;
    start_scan_set();
    scan(temp, CATEGORY_WINDOWS_TEMP, BROWSER_SLOT_NONE, RULE_TEMP_FILES);
    g_real_set = __imp_SetFileInformationByHandle;
    g_real_close = __imp_CloseHandle;
    g_marked = nullptr;
    zt::ImportSwap<SetByHandle> remember(&__imp_SetFileInformationByHandle, mark_and_remember);
    zt::ImportSwap<Close> recreate(&__imp_CloseHandle, close_and_recreate);
    delete_verified(&g_operation.scan_set);
    return true;
}

// The read-only attribute is set before the scan and cleared after it. The expected message counts
// this file as an inaccessible item and no file as below the age limit.
bool only_unexaminable() {
    wchar_t temp[zt::FIXTURE_PATH_CHARS];
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    if (!make_sub(temp, L"Temp") || !make_old_file(L"Temp\\locked.tmp", 4000)) return false;
    if (!zt::join(path, temp, L"locked.tmp") || !zt::set_attributes(path, FILE_ATTRIBUTE_READONLY)) return false;
    start_scan_set();
    scan(temp, CATEGORY_WINDOWS_TEMP, BROWSER_SLOT_NONE, RULE_TEMP_FILES);
    return zt::set_attributes(path, FILE_ATTRIBUTE_NORMAL);
}

// A temporary folder deeper than the scan plan walks, with an old file at its top.
bool too_deep() {
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    wcscpy(path, g_folder);
    for (int level = 0; level < 15; ++level) {
        wcscat(path, L"\\d");
        if (!zt::make_dir(path)) return false;
    }
    if (!make_old_file(L"top.tmp", 4000)) return false;
    zt::TempPathOverride temp;
    if (!temp.point_to(g_folder)) return false;
    zt::run_scan(1u << CATEGORY_WINDOWS_TEMP, L'C');
    // The drive letter is set again after run_scan, as start_scan_set does for the other rows.
    g_operation.scan_set.drive_letter = L'C';
    return true;
}

// The heap refuses the small blocks a candidate's record takes: the scan ends partial there.
Allocate g_real_heap_alloc = nullptr;
// Refuses every request under 256 bytes with ERROR_NOT_ENOUGH_MEMORY and passes larger ones to the
// saved HeapAlloc.
LPVOID WINAPI no_small_blocks(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (bytes < 256) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return g_real_heap_alloc(heap, flags, bytes);
}

bool out_of_memory() {
    if (!make_old_file(L"top.tmp", 4000)) return false;
    zt::TempPathOverride temp;
    if (!temp.point_to(g_folder)) return false;
    g_real_heap_alloc = __imp_HeapAlloc;
    {
        // The inner braces end the swap as soon as the scan returns, so later allocations use the
        // real heap again.
        zt::ImportSwap<Allocate> refuse(&__imp_HeapAlloc, no_small_blocks);
        zt::run_scan(1u << CATEGORY_WINDOWS_TEMP, L'C');
    }
    g_operation.scan_set.drive_letter = L'C';
    return true;
}

// ERROR_CANCELLED is the code the launch returns when the user declines the elevation prompt. It
// gives the "prompt was cancelled" message.
BOOL WINAPI refused_prompt(SHELLEXECUTEINFOW*) {
    SetLastError(ERROR_CANCELLED);
    return FALSE;
}

// Code 2 is the number the expected message shows as "Error code 2".
BOOL WINAPI missing_tool(SHELLEXECUTEINFOW*) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

bool prompt_cancelled() {
    zt::ImportSwap<Launch> refuse(&__imp_ShellExecuteExW, refused_prompt);
    run_update_cleanup();
    return true;
}

bool tool_not_started() {
    zt::ImportSwap<Launch> missing(&__imp_ShellExecuteExW, missing_tool);
    run_update_cleanup();
    return true;
}

// The injected fault gives the expected details line with stage 6 and Windows error 2.
bool self_test_failed() {
    zt::TempPathOverride temp;
    if (!temp.point_to(g_folder)) return false;
    zt::DeletionFaultScope fault(zt::FAULT_COOKIES_DELETED);
    run_deletion_test();
    return true;
}

// Code 5 is ERROR_ACCESS_DENIED, shown as "Windows: 5" in the refused-recheck details.
HANDLE WINAPI refused_snapshot(DWORD, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

// The recheck after a closure, as the completion handler runs it; the handler is called here.
zt::BrowserStandIns* g_chrome;

// Only the flags are set here; the snapshot is refused while the completion handler runs, so the
// recheck itself fails.
bool recheck_refused() {
    g_main.closure_checked = true;
    g_main.force_end_granted = false;
    return true;
}

// Consent to force an end is recorded, and chrome.exe is started again, so the recheck finds one
// remaining process.
bool chrome_still_runs() {
    g_main.closure_checked = true;
    g_main.force_end_granted = true;
    return g_chrome->start(L"chrome.exe");
}

struct Case {
    const wchar_t* name;
    // The operation code given to on_operation_done.
    int kind;
    // Builds the row's real state in g_folder. It returns false if any setup step failed.
    bool (*prepare)();
    const wchar_t* english;   // the whole message; "%ls" stands for the deferred size
    const wchar_t* arabic;
    const wchar_t* details_english;
    const wchar_t* details_arabic;
    // 1 expects the bar full, 0 expects it not full.
    int32_t bar_full;   // -1: not checked
};

// For the "no memory" row, a null english text makes the loop check only the partial-scan ending.
constexpr Case CASES[] = {
    {L"deferred and skipped", OP_CLEAN, deferred_and_skipped,
     L"Cleanup complete. Open browser cache deferred: %ls. Rescan and select Clean to request browser closure. Other "
     L"files were skipped. See Details.",
     L"اكتمل التنظيف. كاش متصفحات مفتوحة أُجِّل: " LRI L"%ls" PDI L". أعد الفحص واضغط «تنظيف» لطلب إغلاقها. توجد ملفات "
     L"أخرى مستبعَدة. راجع «التفاصيل».",
     L"Deferred while a browser was open: 2  Chrome\r\nChanged after the scan: 0\r\nCould not be deleted: 1\r\n",
     L"أُجّل بسبب متصفح مفتوح: 2  " LRI L"Chrome" PDI L"\r\nتغيّرت بعد الفحص: 0\r\nتعذّر حذفها: 1\r\n", 1},
    {L"all deferred", OP_CLEAN, all_deferred,
     L"No files were deleted this time. Open browser cache deferred: %ls. Rescan and select Clean to request browser "
     L"closure.",
     L"لم يُحذف أي ملف في هذه الجولة. كاش متصفحات مفتوحة أُجِّل: " LRI L"%ls" PDI L". أعد الفحص واضغط «تنظيف» لطلب "
     L"إغلاقها.",
     L"Path verified absent after closing the delete handle: 0\r\n", L"تأكد اختفاء المسار بعد إغلاق مقبض الحذف: 0\r\n", 1},
    {L"replaced at once", OP_CLEAN, replaced_at_once,
     L"Cleanup complete. Replacement files appeared during verification. See Details.",
     L"اكتمل التنظيف. أُنشئت ملفات بديلة أثناء التحقق. راجع التفاصيل.",
     L"\r\nDifferent-identity replacement appeared immediately: 1\r\n", L"\r\nظهر بديل بهوية مختلفة فورًا: 1\r\n", 1},
    {L"only unexaminable files", OP_SCAN, only_unexaminable,
     L"No confirmed results; some scan paths could not be checked. Inaccessible items: 1. See Details.",
     L"لا توجد نتائج مؤكدة؛ تعذّر فحص بعض المسارات. عناصر متعذرة: 1. راجع التفاصيل.",
     L"Directories inspected: 1 | Files below age limit: 0\r\n", L"المجلدات المفحوصة: 1 | ملفات أحدث من حد العمر: 0\r\n", 1},
    {L"too deep a temporary folder", OP_SCAN, too_deep,
     L"Scan complete. Select Clean to remove the eligible files. Inaccessible items: 1. See Details.",
     L"اكتمل الفحص. اضغط «تنظيف» لحذف الملفات المؤهلة. عناصر متعذرة: 1. راجع التفاصيل.",
     L"Folders passed over (deeper than 12 levels, or changed while listed): 1\r\n",
     L"مجلدات تُركت دون فحص (أعمق من 12 مستوى أو تغيّرت أثناء فحصها): 1\r\n", 1},
    {L"no memory for a candidate", OP_SCAN, out_of_memory, nullptr, nullptr, nullptr, nullptr, 1},
    {L"administrator prompt cancelled", OP_OLD_UPDATES, prompt_cancelled, L"The administrator prompt was cancelled.",
     L"أُلغي طلب صلاحية المسؤول.", nullptr, nullptr, 0},
    {L"update tool not started", OP_OLD_UPDATES, tool_not_started,
     L"Could not start Windows update cleanup. Error code 2.", L"تعذّر تشغيل أداة تنظيف تحديثات ويندوز. رمز الخطأ 2.",
     nullptr, nullptr, 0},
    {L"deletion test failed", OP_DELETION_TEST, self_test_failed,
     L"Deletion test did not pass. Open Details for the stage, Windows error and executable path.",
     L"لم ينجح اختبار الحذف. افتح «التفاصيل» لرقم المرحلة ورمز ويندوز ومسار البرنامج.",
     L"Private deletion test: FAIL | Stage: 6 | Windows: 2 | Planned: 1 | Verified deleted: 1\r\n",
     L"اختبار الحذف التجريبي: FAIL | المرحلة: 6 | Windows: 2 | المفحوص: 1 | المحذوف المؤكد: 1\r\n", 1},
    {L"browser recheck refused", OP_CLOSE_BROWSERS, recheck_refused,
     L"Could not verify all browsers had closed. No deletion started. See Details.",
     L"تعذّر التحقق من إغلاق كل المتصفحات. لم يبدأ الحذف. راجع «التفاصيل».",
     L"Browser closure: remaining processes 0; could not check 0; Windows: 5; force consent obtained: no\r\n",
     L"إغلاق المتصفحات: عمليات متبقية 0؛ تعذّر التحقق 0; Windows: 5؛ تمت الموافقة على الإنهاء الإجباري: لا\r\n", -1},
    {L"browser still running after ending", OP_END_BROWSERS, chrome_still_runs,
     L"Some browsers remain or restarted. No deletion started. See Details.",
     L"ما زالت بعض المتصفحات تعمل أو أعادت التشغيل. لم يبدأ الحذف. راجع «التفاصيل».",
     L"Browser closure: remaining processes 1; could not check 0; Windows: 0; force consent obtained: yes\r\nChrome\r\n",
     L"إغلاق المتصفحات: عمليات متبقية 1؛ تعذّر التحقق 0; Windows: 0؛ تمت الموافقة على الإنهاء الإجباري: نعم\r\n" LRI
     L"Chrome" PDI L"\r\n",
     -1},
};

// The report as the details box shows it in `language`.
void details_in(int language, wchar_t* out, int capacity) {
    // The language is set before showing so the box is filled in that language, and the box is
    // hidden again after the text is read.
    g_main.language = language;
    show_details(DETAILS_SHOWN);
    GetWindowTextW(g_main.details_box, out, capacity);
    show_details(DETAILS_HIDDEN);
}

// Clears everything a previous row could leave: browser list, closure flags, status, test and
// update results. 0x3F sets the low six bits of the category mask.
void reset_window_state() {
    free_browser_list(g_operation.browser_list);
    g_operation.browser_list = nullptr;
    g_main.closure_checked = false;
    g_main.force_end_granted = false;
    g_main.browser_summary = {};
    g_main.flow.results = RESULTS_NONE;
    g_main.status = {};
    g_operation.test_result = {};
    g_operation.update_status = UPDATE_FINISHED;
    g_operation.update_error = 0;
    g_operation.category_mask = 0x3F;
    start_scan_set();
}

}  // namespace

ZT_TEST(every_message_piece_comes_from_a_real_state_in_both_languages) {
    zt::SharedScanSetCleaner cleaner;
    zt::BrowserStandIns chrome;
    g_chrome = &chrome;
    // The edit control has no WS_VISIBLE style, so it only holds the report text for reading back.
    g_main.details_box = CreateWindowExW(0, L"EDIT", L"", ES_MULTILINE | ES_READONLY, 0, 0, 600, 400, nullptr, nullptr,
                                         GetModuleHandleW(nullptr), nullptr);
    ZT_REQUIRE(g_main.details_box);
    // Raises the control's text limit so a long report is not cut off before the wanted line.
    SendMessageW(g_main.details_box, EM_LIMITTEXT, 0x1FFFF, 0);
    wchar_t* details = alloc_zeroed<wchar_t>(REPORT_CHARS);
    ZT_REQUIRE(details);
    set_stop_flag(&g_operation.stop_requested);

    for (const Case& c : CASES) {
        reset_window_state();
        g_main.bar_full = c.bar_full != 1;   // the opposite of what the case expects, so a missed update shows
        // Each row gets a new folder, so files from one row cannot reach the next row's scan.
        ZT_REQUIRE(zt::make_fresh_dir(g_folder, L"messages"));
        bool ok = ZT_CHECK(c.prepare());
        // The snapshot is refused only around the handler call, so the preparation for this row is
        // unaffected.
        if (c.kind == OP_CLOSE_BROWSERS) {
            zt::ImportSwap<Snapshot> refuse(&__imp_CreateToolhelp32Snapshot, refused_snapshot);
            (void)on_operation_done(c.kind);
        } else {
            (void)on_operation_done(c.kind);
        }
        // Browser processes are ended after each row so the next row's browser check starts with
        // none running.
        chrome.end_all();

        wchar_t size[SIZE_TEXT_CHARS];
        // For the two Chrome rows, the deferred bytes are 3000 + 9000 = 12000, and this text fills
        // the "%ls" in both languages.
        format_size(size, g_operation.scan_set.deferred.bytes);
        wchar_t want[STATUS_CHARS];
        if (c.english) {
            // Rows without "%ls" ignore the extra argument, so one call covers every row.
            _snwprintf(want, ARRAYSIZE(want), c.english, size);
            ok &= ZT_CHECK_EQ(static_cast<const wchar_t*>(g_main.status.english), static_cast<const wchar_t*>(want));
            _snwprintf(want, ARRAYSIZE(want), c.arabic, size);
            ok &= ZT_CHECK_EQ(static_cast<const wchar_t*>(g_main.status.arabic), static_cast<const wchar_t*>(want));
        } else {
            // The partial scan (no memory): whatever else the prefix's temporary folders hold, it ends so.
            ok &= ZT_CHECK_EQ(g_operation.scan_set.partial, 1);
            ok &= ZT_CHECK(wcsstr(g_main.status.english, L" Partial scan. Scan again after cleanup.") != nullptr);
            ok &= ZT_CHECK(wcsstr(g_main.status.arabic, L" الفحص جزئي. أعد الفحص بعد التنظيف.") != nullptr);
        }
        if (c.bar_full >= 0) ok &= ZT_CHECK_EQ(g_main.bar_full, c.bar_full == 1);
        // Details are matched as a substring in each language, so other lines in the report do not
        // affect the row.
        if (c.details_english) {
            details_in(UI_ENGLISH, details, REPORT_CHARS);
            ok &= ZT_CHECK(wcsstr(details, c.details_english) != nullptr);
            if (!ok) zt::print(L"%ls\n", details);
            details_in(UI_ARABIC, details, REPORT_CHARS);
            ok &= ZT_CHECK(wcsstr(details, c.details_arabic) != nullptr);
            if (!ok) zt::print(L"%ls\n", details);
        }
        if (!ok) zt::print(L"    case: %ls\n      english: %ls\n      arabic: %ls\n", c.name, g_main.status.english,
                           g_main.status.arabic);
    }
    // Restores the shared globals and frees the buffer so that tests run later start from the
    // default state.
    reset_window_state();
    clear_scan_set(&g_operation.last_cleaned_set);
    g_main.language = UI_ENGLISH;
    set_stop_flag(nullptr);
    DestroyWindow(g_main.details_box);
    g_main.details_box = nullptr;
    free_block(details);
}
