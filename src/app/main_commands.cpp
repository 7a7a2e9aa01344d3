// The main window's commands: scan, clean, confirmation, browser steps and page changes.
#include <windows.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "ids.h"
#include "browsers/browsers.h"
#include "tools/tools.h"
#include "worker/worker.h"

static constexpr TextPair CLEANUP_CANCELLED = {L"أُلغي طلب التنظيف.", L"Cleanup cancelled."};
static constexpr TextPair SELECTION_CHANGED = {L"تغيّر اختيار الفئات. اضغط «فحص» لتحديث النتائج.",
                                               L"The selection changed. Scan again to update the results."};
static constexpr TextPair COULD_NOT_START = {L"تعذّر بدء العملية. حاول مرة أخرى.",
                                             L"Could not start the operation. Try again."};
// Shown when take_clean_lock reports CLEAN_LOCK_BUSY. Any other failure to take the lock shows
// COULD_NOT_START instead.
static constexpr TextPair ANOTHER_CLEAN_RUNS = {
    L"يجري تنظيف آخر الآن (من سطر الأوامر أو تنظيف مجدول). حاول مرة أخرى بعد انتهائه.",
    L"Another clean is running (from the command line or a schedule). Try again when it ends."};
static constexpr TextPair CONFIRM_UPDATES = {
    L"سيزيل ويندوز بقايا التحديثات المستبدلة. يتطلب الإجراء صلاحية المسؤول ولا يتوفر تقدير للحجم.",
    L"Windows will remove superseded update components. Administrator approval is required. Size unavailable."};
static constexpr TextPair CONFIRM_CLEAN = {
    L"راجع العدد والحجم المحدّثين، ثم اضغط «تأكيد الحذف» لحذف الملفات المؤهلة نهائياً، أو «إلغاء».",
    L"Review the current count and size, then select Confirm deletion to permanently remove eligible files, or Cancel."};
static constexpr TextPair BROWSERS_UNCHECKED = {
    L"تعذّر التحقق من بعض المتصفحات. لم يبدأ الإغلاق أو الحذف. راجع «التفاصيل».",
    L"Some browsers could not be checked. No closure or deletion started. See Details."};
static constexpr TextPair CLOSURE_DECLINED = {L"أُلغيت موافقة إغلاق المتصفحات. لم يبدأ الحذف.",
                                              L"Browser closure was declined. No deletion started."};
static constexpr TextPair CLOSING_AFTER_UPDATES = {
    L"سيُغلق البرنامج بعد أن تنتهي أداة ويندوز من تنظيف التحديثات القديمة.",
    L"The program will close after Windows finishes update cleanup."};
static constexpr TextPair STOPPING_TO_CLOSE = {L"جارٍ إيقاف العملية قبل إغلاق البرنامج…",
                                               L"Stopping the operation before closing…"};

// Maps an operation kind to its start-up status. begin_operation shows the text of the row whose
// kind matches, and a kind without a row keeps the previous status.
struct StartText {
    int kind;
    TextPair text;
};
// Replaces the OP_SCAN start text when a scan runs with rescan_after_closure set.
static constexpr TextPair RESCAN_TEXT = {
    L"أُغلقت المتصفحات. جارٍ إعادة الفحص لتحديث الملفات والحجم قبل تأكيد الحذف…",
    L"Browsers closed. Rescanning to refresh the files and size before deletion confirmation…"};
static constexpr StartText START_TEXTS[] = {
    {OP_SCAN,           {L"جارٍ فحص الفئات المحددة…", L"Scanning the selected categories…"}},
    {OP_CLEAN,          {L"جارٍ تنظيف الملفات التي حدّدها الفحص…", L"Removing the files identified by the scan…"}},
    {OP_OLD_UPDATES,    {L"جارٍ تنظيف التحديثات القديمة عبر ويندوز. وافق على طلب المسؤول إذا ظهر.",
                         L"Windows is cleaning up old updates. Approve the administrator prompt if shown."}},
    {OP_DELETION_TEST,  {L"جارٍ اختبار الفحص والحذف على ملفات تجريبية خاصة بالبرنامج…",
                         L"Testing scan and deletion with the program's own temporary files…"}},
    {OP_CLOSE_BROWSERS, {L"جارٍ إغلاق المتصفحات بعد موافقتك. يرجى الانتظار…",
                         L"Closing browsers with your permission. Please wait…"}},
    {OP_END_BROWSERS,   {L"جارٍ إنهاء عمليات المتصفحات المتبقية بعد موافقتك الإضافية…",
                         L"Ending remaining browser processes with your additional permission…"}},
};

// Frees the enumerated browser list and clears the pointer, so g_operation holds no freed list
// afterwards.
static void drop_browser_list() {
    free_browser_list(g_operation.browser_list);
    g_operation.browser_list = nullptr;
}

// The browser check belongs to one clean attempt; a later report must not show an old one.
static void forget_browser_check() {
    // These fields feed the details report and the consent prompt. Resetting them keeps one
    // attempt's browser results out of the next one.
    g_main.closure_checked = false;
    g_main.force_end_granted = false;
    g_main.browser_summary = {};
}

// The records are left to the next operation's worker to free: a full set takes this thread
// too long. The rescan inside a clean attempt keeps that attempt's browser check.
void clear_results() {
    // The records are handed to retire_scan_records before the set is emptied; the order matters.
    retire_scan_records(&g_operation.scan_set);
    clear_scan_set(&g_operation.scan_set);
    if (!g_main.rescan_after_closure) forget_browser_check();
    // Calls set_flow directly rather than show_details, so hiding here does not rebuild the
    // report. A pending confirmation is kept.
    set_flow({RESULTS_NONE, g_main.flow.confirm, DETAILS_HIDDEN});
    g_main.bar_full = false;
}

// Ends a browser step that cannot go on. The list is dropped, any rescan planned after closure is
// cancelled, and the controls are refreshed to match.
void abort_browser_step(const wchar_t* arabic, const wchar_t* english) {
    drop_browser_list();
    g_main.rescan_after_closure = false;
    set_status(arabic, english);
    update_controls();
}

// Checks whether kind may start now. OP_SCAN has side effects: with at least one category
// selected, it clears the old results and records the mask the worker scans. A clean needs scan
// results with candidates, and old-update cleanup needs the system drive.
static bool preconditions_hold(int kind) {
    switch (kind) {
    case OP_SCAN: {
        const uint32_t mask = selected_category_mask();
        if (mask == 0) return false;
        clear_results();
        g_operation.category_mask = mask;
        return true;
    }
    case OP_CLEAN: return g_main.flow.results == RESULTS_SCAN && g_operation.scan_set.candidates.count > 0;
    case OP_OLD_UPDATES: return is_system_drive(g_operation.drive_letter);
    default: return true;
    }
}

void begin_operation(int kind) {
    // The busy check runs first, so a scan request during an operation never clears results.
    if (g_operation.busy || !preconditions_hold(kind)) return;
    if (kind == OP_CLEAN) {
        // The clean lock is taken before any state changes. A refusal therefore leaves everything
        // untouched apart from the status and controls.
        const CleanLockResult lock = take_clean_lock();
        if (lock != CLEAN_LOCK_TAKEN) {
            set_status_pair(lock == CLEAN_LOCK_BUSY ? ANOTHER_CLEAN_RUNS : COULD_NOT_START);
            update_controls();
            return;
        }
    }
    // The counters are reset before busy is set. update_controls runs before the thread starts, so
    // the controls are already disabled when the worker begins.
    g_operation.stop_requested = 0;
    files_processed = 0;
    g_main.progress_phase = 0;
    g_main.bar_full = false;
    g_operation.kind = static_cast<OperationKind>(kind);
    g_operation.busy = 1;
    update_controls();
    if (kind == OP_SCAN && g_main.rescan_after_closure) {
        set_status_pair(RESCAN_TEXT);
    } else {
        for (const StartText& row : START_TEXTS)
            if (row.kind == kind) set_status_pair(row.text);
    }
    // The kind reaches run_operation through the thread parameter, widened via INT_PTR. The handle
    // is closed at once and the thread is not waited on here; the progress timer drives repainting
    // while it runs.
    HANDLE thread = CreateThread(nullptr, 0, run_operation, reinterpret_cast<void*>(static_cast<INT_PTR>(kind)), 0,
                                 nullptr);
    if (thread) {
        CloseHandle(thread);
        SetTimer(g_main.window, TIMER_PROGRESS, PROGRESS_TICK_MS, nullptr);
        return;
    }
    // If the thread cannot be created, every step taken for this kind is undone: busy is cleared,
    // the clean lock released, the rescan flag reset and the browser list freed.
    g_operation.busy = 0;
    if (kind == OP_CLEAN) release_clean_lock();
    if (kind == OP_SCAN) g_main.rescan_after_closure = false;
    if (kind == OP_CLOSE_BROWSERS || kind == OP_END_BROWSERS) drop_browser_list();
    set_status_pair(COULD_NOT_START);
    update_controls();
}

// Shows the confirmation for a kind without starting it; the answer arrives through
// on_confirming_command. Old-update cleanup needs no scan results. A clean needs a scan with at
// least one candidate and otherwise does nothing.
void enter_confirmation(int kind) {
    if (kind == OP_OLD_UPDATES) {
        set_flow({g_main.flow.results, PENDING_OLD_UPDATES, g_main.flow.details});
        set_status_pair(CONFIRM_UPDATES);
        update_controls();
        return;
    }
    if (g_main.flow.results != RESULTS_SCAN || g_operation.scan_set.candidates.count == 0) return;
    set_flow({g_main.flow.results, PENDING_CLEAN, g_main.flow.details});
    set_status_pair(CONFIRM_CLEAN);
    update_controls();
}

// Browser caches are cleaned only after the running browsers were closed with consent.
void request_clean() {
    // The browser step is skipped when the scan did not include browser caches. Otherwise:
    // enumerate the browsers, stop if any could not be checked, go straight to confirmation when
    // none are running, and otherwise ask consent before closing them.
    if (g_operation.busy || g_main.flow.results != RESULTS_SCAN || g_operation.scan_set.candidates.count == 0) return;
    forget_browser_check();
    if (!(g_operation.category_mask & (1u << CATEGORY_BROWSER_CACHE))) {
        enter_confirmation(OP_CLEAN);
        return;
    }
    drop_browser_list();
    g_main.closure_checked = true;
    uint32_t error = 0;
    // error receives the enumeration's error code. It is copied into the summary only when
    // nonzero, so a zero does not overwrite a last_error set by summarize_browser_list.
    g_operation.browser_list = build_browser_list(&error);
    (void)summarize_browser_list(g_operation.browser_list, &g_main.browser_summary, BROWSER_NAMES_CHARS);
    // A missing list or any unchecked browser stops the attempt before anything is closed or
    // deleted.
    if (!g_operation.browser_list || g_main.browser_summary.unchecked > 0) {
        if (error != 0) g_main.browser_summary.last_error = error;
        abort_browser_step(BROWSERS_UNCHECKED.arabic, BROWSERS_UNCHECKED.english);
        return;
    }
    if (g_main.browser_summary.running == 0) {
        drop_browser_list();
        enter_confirmation(OP_CLEAN);
        return;
    }
    // Consent starts OP_CLOSE_BROWSERS, which uses the list that was kept. Refusal drops the list
    // and reports the decline.
    if (ask_browser_consent(g_main.window, CONSENT_CLOSE, g_main.language, g_main.browser_summary)) {
        begin_operation(OP_CLOSE_BROWSERS);
    } else {
        abort_browser_step(CLOSURE_DECLINED.arabic, CLOSURE_DECLINED.english);
    }
}

static void on_page_button(int id) {
    // mode is the offset from IDC_NAV_CLEANER and is compared with g_main.page as a ToolsPageMode,
    // so the nav ids must stay in the enum's order. Clicking the page already shown does nothing.
    const int mode = id - IDC_NAV_CLEANER;
    if (g_main.flow.confirm != PENDING_NONE || g_operation.busy || tools_page_busy() || mode == g_main.page) return;
    const int opened = open_tools_page(g_main.window, mode, g_main.language, g_main.dpi, g_operation.drive_letter);
    // If the page fails to open, the window falls back to the cleaner page.
    g_main.page = opened ? static_cast<ToolsPageMode>(mode) : TOOLS_PAGE_NONE;
    layout_drive_cards();   // the cleaner page's cards, then all that page shows
    for (HWND nav : g_main.nav_buttons) InvalidateRect(nav, nullptr, FALSE);
    InvalidateRect(g_main.window, nullptr, TRUE);
}

static void on_confirming_command(int id) {
    // The pending state is cleared before begin_operation runs, so the started operation and the
    // label refresh both see no confirmation pending.
    const CleanerFlow answered = {g_main.flow.results, PENDING_NONE, g_main.flow.details};
    if (id == IDC_CLEAN) {
        // The confirmed operation depends on what was pending: old-update cleanup or a clean. In
        // this state IDC_SCAN carries the Cancel label, and any other id is ignored.
        const int kind = g_main.flow.confirm == PENDING_OLD_UPDATES ? OP_OLD_UPDATES : OP_CLEAN;
        set_flow(answered);
        begin_operation(kind);
        if (!g_operation.busy) update_controls();   // a refused start must not leave "Confirm deletion" showing
    } else if (id == IDC_SCAN) {
        set_flow(answered);
        set_status_pair(CLEANUP_CANCELLED);
        update_controls();
    }
}

static void on_idle_command(int id) {
    switch (id) {
    // The report is hidden before the scan starts because the scan replaces the results it
    // describes.
    case IDC_SCAN: show_details(DETAILS_HIDDEN); begin_operation(OP_SCAN); return;
    case IDC_CLEAN: request_clean(); return;
    case IDC_OLD_UPDATES:
        // A click on the disabled button can still arrive (BM_CLICK is delivered regardless).
        if (is_system_drive(g_operation.drive_letter)) enter_confirmation(OP_OLD_UPDATES);
        return;
    case IDC_DETAILS:
        show_details(g_main.flow.details == DETAILS_SHOWN ? DETAILS_HIDDEN : DETAILS_SHOWN);
        update_controls();
        return;
    case IDC_TEST_DELETION: begin_operation(OP_DELETION_TEST); return;
    default: break;
    }
    // After a category checkbox changes, the current scan no longer matches the selection, so its
    // results are dropped.
    if (id >= IDC_CATEGORY_BASE && id < IDC_CATEGORY_BASE + CATEGORY_COUNT) {
        clear_results();
        set_status_pair(SELECTION_CHANGED);
        update_controls();
    }
}

LRESULT on_command(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Dispatch order: the page buttons and the language button work on any page. Enter and Escape
    // arrive as IDOK and IDCANCEL with lparam 0, which marks them as not coming from a control.
    // Everything after them applies only to the cleaner page.
    const int id = LOWORD(wparam);
    const bool clicked = HIWORD(wparam) == BN_CLICKED;
    if (id >= IDC_NAV_CLEANER && id <= IDC_NAV_UNINSTALL && clicked) {
        on_page_button(id);
        return 0;
    }
    if (id == IDC_LANGUAGE && clicked) {
        toggle_language();
        return 0;
    }
    if (id == IDOK && lparam == 0) {
        press_focused_button();
        return 0;
    }
    // Escape answers a pending confirmation as Cancel does.
    if (id == IDCANCEL && lparam == 0) {
        const bool confirming =
            g_main.page == TOOLS_PAGE_NONE && g_main.flow.confirm != PENDING_NONE && !g_operation.busy;
        if (confirming) on_confirming_command(IDC_SCAN);
        return 0;
    }
    if (g_main.page != TOOLS_PAGE_NONE) return 0;
    // Notifications other than clicks go to the default procedure.
    if (!clicked) return DefWindowProcW(window, message, wparam, lparam);
    // Paging and drive cards respond only when no operation runs and nothing awaits confirmation.
    const bool free_to_act = !g_operation.busy && g_main.flow.confirm == PENDING_NONE;
    if (id == IDC_NEXT_DRIVES) {
        if (free_to_act && more_drives_than_cards()) on_next_drives();
        return 0;
    }
    if (id >= IDC_CARD_BASE && id < IDC_CARD_BASE + static_cast<int>(CARDS_PER_PAGE)) {
        if (free_to_act) on_card_click(id - IDC_CARD_BASE);
        return 0;
    }
    // While busy, clicks on the remaining buttons are passed to the default procedure and have no
    // effect here.
    if (g_operation.busy) return DefWindowProcW(window, message, wparam, lparam);
    // With a confirmation pending, Clean and Scan take their Confirm deletion and Cancel meanings.
    if (g_main.flow.confirm != PENDING_NONE) on_confirming_command(id);
    else on_idle_command(id);
    return 0;
}

LRESULT on_timer(WPARAM timer) {
    if (timer == TIMER_PROGRESS && g_operation.busy) {
        // Each tick advances the animation phase by 11 and refreshes the bar and readouts. A tick
        // that arrives when no operation runs changes nothing.
        g_main.progress_phase += 11;
        repaint_progress();
        refresh_readouts();
    }
    return 0;
}

// Closing waits for a running operation (stopping it, except Windows' update cleanup) and
// is refused while the tools page runs a job.
LRESULT on_close(HWND window) {
    // Returning 0 without calling DestroyWindow refuses the close for now.
    if (tools_page_busy()) return 0;
    if (g_operation.busy) {
        // The request is only recorded here; the window is not destroyed while the operation runs.
        g_main.close_requested = true;
        // Windows' update cleanup is not asked to stop. Every other kind is asked to stop through
        // stop_requested.
        if (g_operation.kind == OP_OLD_UPDATES) {
            set_status_pair(CLOSING_AFTER_UPDATES);
        } else {
            g_operation.stop_requested = 1;
            set_status_pair(STOPPING_TO_CLOSE);
        }
        return 0;
    }
    DestroyWindow(window);
    return 0;
}
