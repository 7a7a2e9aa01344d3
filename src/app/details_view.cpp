// The Details view: filling its inputs and showing or hiding the report.
#include <windows.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "ids.h"
#include "fs/memory.h"
#include "worker/worker.h"

static void write_report(TextCursor* cursor) {
    const OperationState& op = g_operation;
    const BrowserSummary& browsers = g_main.browser_summary;
    DetailsInputs inputs{};
    inputs.language = g_main.language;
    inputs.showing_clean_result = g_main.flow.results == RESULTS_CLEAN ? 1 : 0;
    inputs.closure_checked = g_main.closure_checked ? 1 : 0;
    inputs.force_end_granted = g_main.force_end_granted ? 1 : 0;
    inputs.browsers_running = browsers.running;
    inputs.browsers_unchecked = browsers.unchecked;
    inputs.browsers_error = browsers.last_error;
    inputs.browser_names = browsers.names;
    inputs.test_started = op.test_result.started;
    inputs.test_passed = op.test_result.passed;
    inputs.test_stage = op.test_result.stage;
    inputs.test_error = op.test_result.error;
    inputs.test_planned_files = op.test_result.planned_files;
    inputs.test_deleted_files = op.test_result.deleted_files;
    inputs.test_path = op.test_result.path;
    inputs.drive_letter = op.drive_letter;
    inputs.current = &op.scan_set;
    inputs.last_cleaned = &op.last_cleaned_set;
    write_details_report(cursor, inputs);
}

// Arabic text in a control reads right to left (from the right edge with WS_EX_RIGHT); the
// layout stays unmirrored.
void set_reading_order(HWND control, int language, LONG_PTR right_to_left) {
    if (!control) return;
    const LONG_PTR old_style = GetWindowLongPtrW(control, GWL_EXSTYLE);
    const LONG_PTR style = language == UI_ARABIC ? (old_style | right_to_left) : (old_style & ~right_to_left);
    if (style != old_style) SetWindowLongPtrW(control, GWL_EXSTYLE, style);
}

// Swaps the category list and the details box; the report is rebuilt from the current
// state every time the view opens.
void show_details(DetailsView view) {
    if (view == DETAILS_SHOWN) {
        wchar_t* report = alloc_zeroed<wchar_t>(REPORT_CHARS);
        if (report) {
            TextCursor cursor = make_cursor(report, REPORT_CHARS);
            write_report(&cursor);
            set_reading_order(g_main.details_box, g_main.language, WS_EX_RTLREADING | WS_EX_RIGHT);
            SetWindowTextW(g_main.details_box, report);
            free_block(report);
        }
    }
    set_flow({g_main.flow.results, g_main.flow.confirm, view});
}
