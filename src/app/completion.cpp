// What the main window does when the worker reports an operation finished.
#include <windows.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "ids.h"
#include "browsers/browsers.h"
#include "worker/worker.h"

// Indexed by g_operation.update_status, so the order of entries must follow the status values. A
// status at or past the end of the table adds no text.
static constexpr TextPair UPDATE_RESULT_TEXTS[] = {
    {L"أكمل ويندوز تنظيف مكوّنات التحديثات القديمة.", L"Windows finished cleaning up superseded update components."},
    {L"أكمل ويندوز العملية وطلب إعادة تشغيل الحاسبة.", L"Windows completed the cleanup and requested a restart."},
    {L"أُلغي طلب صلاحية المسؤول.", L"The administrator prompt was cancelled."},
    {L"تعذّر تشغيل أداة تنظيف تحديثات ويندوز.", L"Could not start Windows update cleanup."},
    {L"أبلغت أداة ويندوز عن تعذّر إكمال تنظيف التحديثات.", L"Windows reported that update cleanup could not finish."},
};

// The three ways the browser step ends with no deletion started; each is passed to
// abort_browser_step.
static constexpr TextPair CLOSURE_UNVERIFIED = {
    L"تعذّر التحقق من إغلاق كل المتصفحات. لم يبدأ الحذف. راجع «التفاصيل».",
    L"Could not verify all browsers had closed. No deletion started. See Details."};
static constexpr TextPair END_DECLINED = {L"أُلغي إنهاء المتصفحات المتبقية. لم يبدأ الحذف.",
                                          L"Ending remaining browsers was declined. No deletion started."};
static constexpr TextPair BROWSERS_REMAIN = {
    L"ما زالت بعض المتصفحات تعمل أو أعادت التشغيل. لم يبدأ الحذف. راجع «التفاصيل».",
    L"Some browsers remain or restarted. No deletion started. See Details."};

// The status is built in both languages side by side, in fixed buffers of STATUS_CHARS. The cursor
// a writes into arabic and the cursor e into english, so start_message must run before anything is
// appended.
struct Message {
    wchar_t arabic[STATUS_CHARS];
    wchar_t english[STATUS_CHARS];
    TextCursor a;
    TextCursor e;
};

static void start_message(Message* m) {
    m->a = make_cursor(m->arabic, STATUS_CHARS);
    m->e = make_cursor(m->english, STATUS_CHARS);
}

static void add(Message* m, const TextPair& text) {
    append_pair(&m->a, &m->e, text.arabic, text.english);
}

static void add_number(Message* m, uint64_t value) {
    append_number(&m->a, value);
    append_number(&m->e, value);
}

// In the Arabic line the size stays "12.5 KB" only inside a left-to-right isolate.
static void add_size(Message* m, uint64_t bytes) {
    wchar_t size[SIZE_TEXT_CHARS];
    format_size(size, bytes);
    append_isolated(&m->a, size, UI_ARABIC);
    append_text(&m->e, size);
}

// The recheck after a closure decides the next step of the clean attempt.
static void after_browser_closure(int kind) {
    (void)summarize_browser_list(g_operation.browser_list, &g_main.browser_summary, BROWSER_NAMES_CHARS);
    // The first summary only keeps the error code of the list built before the closure. The list
    // is then rebuilt to see what runs now.
    const uint32_t old_error = g_main.browser_summary.last_error;
    free_browser_list(g_operation.browser_list);
    g_operation.browser_list = nullptr;
    uint32_t new_error = 0;
    g_operation.browser_list = build_browser_list(&new_error);
    (void)summarize_browser_list(g_operation.browser_list, &g_main.browser_summary, BROWSER_NAMES_CHARS);
    // The new summary's error is kept if it has one, then the old one, then the error from
    // building the list. For example, an old error of 5 with a new summary error of 0 and a build
    // error of 0 gives 5.
    if (g_main.browser_summary.last_error == 0) g_main.browser_summary.last_error = old_error ? old_error : new_error;

    // Without a list, or with any browser unchecked, the closure cannot be confirmed, so no
    // deletion starts.
    if (!g_operation.browser_list || g_main.browser_summary.unchecked > 0) {
        abort_browser_step(CLOSURE_UNVERIFIED.arabic, CLOSURE_UNVERIFIED.english);
    } else if (g_main.browser_summary.running == 0) {
        free_browser_list(g_operation.browser_list);
        g_operation.browser_list = nullptr;
        // Marks this scan so that focus_after goes on to the Clean confirmation once the scan
        // finishes.
        g_main.rescan_after_closure = true;
        show_details(DETAILS_HIDDEN);
        begin_operation(OP_SCAN);
    } else if (kind == OP_CLOSE_BROWSERS) {
        if (ask_browser_consent(g_main.window, CONSENT_FORCE_END, g_main.language, g_main.browser_summary)) {
            g_main.force_end_granted = true;
            begin_operation(OP_END_BROWSERS);
        } else {
            abort_browser_step(END_DECLINED.arabic, END_DECLINED.english);
        }
    } else {
        abort_browser_step(BROWSERS_REMAIN.arabic, BROWSERS_REMAIN.english);
    }
}

static void compose_test_result(Message* m) {
    if (g_operation.test_result.passed)
        add(m, {L"نجح اختبار الحذف الفعلي وحماية ملف Cookies التجريبي. راجع التفاصيل.",
                L"Real deletion and protection of the test Cookies file passed. See Details."});
    else
        add(m, {L"لم ينجح اختبار الحذف. افتح «التفاصيل» لرقم المرحلة ورمز ويندوز ومسار البرنامج.",
                L"Deletion test did not pass. Open Details for the stage, Windows error and executable path."});
}

static void compose_clean_result(Message* m) {
    ScanSet& set = g_operation.scan_set;
    // The deleted totals are copied out before the set is handed over below.
    g_main.last_clean = set.deleted;
    // A file that went by itself before its turn is no file skipped.
    const uint64_t not_deleted = set.candidates.count - set.deleted.count - set.vanished.count;
    // The cleaned set's records move to the last cleaned set for the next scan's comparison.
    retire_scan_records(&g_operation.last_cleaned_set);   // freed by the next worker
    clear_scan_set(&g_operation.last_cleaned_set);
    g_operation.last_cleaned_set = set;
    g_operation.last_cleaned_mask = g_operation.category_mask;
    set.first_directory = nullptr;
    set.last_directory = nullptr;
    // The results switch to clean results, the pending confirmation is kept and Details is hidden.
    set_flow({RESULTS_CLEAN, g_main.flow.confirm, DETAILS_HIDDEN});

    if (g_main.last_clean.count == 0) add(m, {L"لم يُحذف أي ملف في هذه الجولة.", L"No files were deleted this time."});
    else add(m, {L"اكتمل التنظيف.", L"Cleanup complete."});
    // Deferred files are subtracted before the skipped notice. With 6 not deleted and 6 deferred,
    // no "other files" sentence is added; with 7 not deleted it is.
    uint64_t deferred = 0;
    if (set.deferred.count > 0) {
        add(m, {L" كاش متصفحات مفتوحة أُجِّل: ", L" Open browser cache deferred: "});
        add_size(m, set.deferred.bytes);
        add(m, {L". أعد الفحص واضغط «تنظيف» لطلب إغلاقها.", L". Rescan and select Clean to request browser closure."});
        deferred = set.deferred.count;
    }
    if (deferred < not_deleted)
        add(m, {L" توجد ملفات أخرى مستبعَدة. راجع «التفاصيل».", L" Other files were skipped. See Details."});
    if (set.replaced.count > 0)
        add(m, {L" أُنشئت ملفات بديلة أثناء التحقق. راجع التفاصيل.",
                L" Replacement files appeared during verification. See Details."});
}

static void compose_update_result(Message* m) {
    const uint32_t status = g_operation.update_status;
    if (status < ARRAYSIZE(UPDATE_RESULT_TEXTS)) add(m, UPDATE_RESULT_TEXTS[status]);
    // The Windows error code is added only when the tool did not start or reported a failure.
    if (g_operation.update_error != 0 && (status == UPDATE_NOT_STARTED || status == UPDATE_FAILED)) {
        add(m, {L" رمز الخطأ ", L" Error code "});
        add_number(m, g_operation.update_error);
        add(m, {L".", L"."});
    }
}

static void compose_scan_result(Message* m) {
    const ScanSet& set = g_operation.scan_set;
    // Unlike a clean, a scan leaves the Details state as it was.
    set_flow({RESULTS_SCAN, g_main.flow.confirm, g_main.flow.details});
    if (set.candidates.count > 0)
        add(m, {L"اكتمل الفحص. اضغط «تنظيف» لحذف الملفات المؤهلة.",
                L"Scan complete. Select Clean to remove the eligible files."});
    else if (set.inaccessible_count > 0)
        add(m, {L"لا توجد نتائج مؤكدة؛ تعذّر فحص بعض المسارات.",
                L"No confirmed results; some scan paths could not be checked."});
    else
        add(m, {L"لم يعثر الفحص على ملفات مؤهلة في الفئات المحددة.",
                L"No eligible files were found in the selected categories."});
    if (set.running_browser_roots > 0)
        add(m, {L" سيطلب البرنامج موافقتك لإغلاق المتصفحات عند التنظيف.", L" Clean will ask permission to close browsers."});
    if (set.inaccessible_count > 0) {
        add(m, {L" عناصر متعذرة: ", L" Inaccessible items: "});
        add_number(m, static_cast<uint64_t>(set.inaccessible_count));
        add(m, {L". راجع التفاصيل.", L". See Details."});
    }
    if (set.partial) add(m, {L" الفحص جزئي. أعد الفحص بعد التنظيف.", L" Partial scan. Scan again after cleanup."});
    // The comparison is with the last cleaned set; same_as_last and replaced_since_last count
    // against it.
    if (set.comparison_done) {
        add(m, {L" بقي بنفس الهوية: ", L" Same identities remaining: "});
        add_number(m, set.same_as_last.count);
        add(m, {L"؛ ملفات بديلة: ", L"; replacement files: "});
        add_number(m, set.replaced_since_last.count);
        add(m, {L". التفاصيل تبيّن الفرق.", L". See Details."});
    }
}

static void focus_after(int kind) {
    // A scan started after the browsers closed goes on to the Clean confirmation, and then falls
    // through to the usual focus choice.
    if (kind == OP_SCAN && g_main.rescan_after_closure) {
        g_main.rescan_after_closure = false;
        enter_confirmation(OP_CLEAN);
    } else if (kind == OP_DELETION_TEST) {
        show_details(DETAILS_SHOWN);
        update_controls();
        SetFocus(g_main.details_box);
        return;
    } else if (kind == OP_OLD_UPDATES) {
        SetFocus(g_main.old_updates_button);
        return;
    }
    // Clean gets the focus only when scan results hold candidates; otherwise Scan does.
    const bool can_clean = g_main.flow.results == RESULTS_SCAN && g_operation.scan_set.candidates.count > 0;
    SetFocus(can_clean ? g_main.clean_button : g_main.scan_button);
}

LRESULT on_operation_done(int kind) {
    // The timer is stopped and busy cleared before any early return below.
    KillTimer(g_main.window, TIMER_PROGRESS);
    g_operation.busy = 0;
    // The clean lock is released before the close check, so destroying the window does not skip
    // it.
    if (kind == OP_CLEAN) release_clean_lock();
    if (g_main.close_requested) {
        DestroyWindow(g_main.window);
        return 0;
    }
    // The browser steps compose no status of their own; after_browser_closure decides what comes
    // next.
    if (kind == OP_CLOSE_BROWSERS || kind == OP_END_BROWSERS) {
        after_browser_closure(kind);
        return 0;
    }
    Message m;
    start_message(&m);
    switch (kind) {
    case OP_DELETION_TEST: compose_test_result(&m); break;
    case OP_CLEAN: compose_clean_result(&m); break;
    case OP_OLD_UPDATES: compose_update_result(&m); break;
    // Any kind not listed, OP_SCAN among them, gets the scan result.
    default: compose_scan_result(&m); break;
    }
    // An update status at or past UPDATE_PROMPT_CANCELLED leaves the bar less than full; every
    // other outcome fills it.
    const bool update_failed = kind == OP_OLD_UPDATES && g_operation.update_status >= UPDATE_PROMPT_CANCELLED;
    g_main.bar_full = !update_failed;
    // Drives are refreshed after every kind except a scan.
    if (kind != OP_SCAN) refresh_drives();
    set_status(m.arabic, m.english);
    update_controls();
    focus_after(kind);
    return 0;
}
