// The user's side of the leftover flow: choosing the program, reading the preview with its
// evidence, and confirming the removal.
#include <windows.h>
#include <cwchar>

#include "engine/engine.h"
#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

// Each TextPair holds the Arabic text first and the English second, and tools_text picks one for
// the page's language; select_program shows this one as the status once a target is set.
static constexpr TextPair PROGRAM_CHOSEN = {
    L"أزل البرنامج أولًا. سيتتبع الزورفيك بقاياه تلقائيًا بعد اكتمال أداة الإزالة.",
    L"Uninstall first. ZORVEK will automatically trace leftovers when the uninstaller completes."};
// The arguments must arrive in this order and these types: files as unsigned long long, folders, a
// size string that is already isolated, then the skipped count. show_preview passes them that way.
static constexpr TextPair PREVIEW = {
    L"المعاينة: %llu ملف، %u مجلد، %ls، مستبعد: %u. راجع المسار قبل الحذف.",
    L"Preview: %llu files, %u folders, %ls, skipped: %u. Review the path before deleting."};
static constexpr TextPair ROOTS_HEADING = {L"المسارات المكتشفة تلقائيًا وأساس ربطها بالبرنامج:",
                                           L"Automatically discovered roots and ownership evidence:"};
// Appended after the list of roots, so it always closes the preview log.
static constexpr TextPair CLOSING_NOTE = {
    L"استُبعدت المسارات المشتركة أو غير المؤكدة والمكونات القابلة للمشاركة وبيانات الدخول المحمية.",
    L"Shared or uncertain roots, potentially shared components and protected sign-in stores are excluded."};
// show_nothing_removable shows this as the status, followed by the reason of the first root whose
// source could not be read, when there is one.
static constexpr TextPair NOTHING_REMOVABLE = {
    L"لم تُثبت بقايا قابلة للحذف في القسم المحدد. لا تُحذف المسارات المشتركة أو غير المؤكدة.",
    L"No verified removable leftovers on this volume. Shared or uncertain roots are preserved."};
// Heads the Yes/No box. The target's name, each ticked root's path and the ticked totals follow
// it.
static constexpr TextPair CONFIRM_REMOVAL = {
    L"نقل البقايا المحددة إلى مجلد الاسترداد؟ قد تتضمن إعدادات أو بيانات محلية. تُحفظ 30 يومًا ويعيدها زر «استعادة».",
    L"Move the ticked leftovers to recovery? They may include settings or local data. They are kept for 30 days; "
    L"Restore puts them back."};
// Filled with the ticked files and folders and a size that is already isolated, in that order.
static constexpr TextPair CONFIRM_TOTALS = {L"%llu ملف، %u مجلد، %ls", L"%llu files, %u folders, %ls"};
// Filled from the results after a removal job, before clear_leftovers zeroes them.
static constexpr TextPair REMOVAL_RESULT = {
    L"نُقل %llu ملف إلى مجلد الاسترداد وحُذف %u مجلد فارغ. تُحفظ 30 يومًا ويعيدها زر «استعادة». تبقى العناصر المحمية أو "
    L"المشغولة أو المتغيّرة.",
    L"Moved %llu files to recovery and removed %u empty folders. They are kept for 30 days; Restore puts them back. "
    L"Protected, busy or changed items are kept."};

// Root lines in the preview start with this tag or EXCLUDED_TAG, depending on root.excluded.
constexpr wchar_t PREVIEW_TAG[] = L"PREVIEW";
constexpr wchar_t EXCLUDED_TAG[] = L"EXCLUDED / SHARED OR UNCERTAIN";
// Caps the status and result lines. show_preview passes it as the swprintf limit, so its line is
// cut at this length even though its buffer is LOG_LINE_CHARS long.
constexpr size_t RESULT_TEXT_CHARS = 380;
constexpr size_t LOG_LINE_CHARS = 1400;
// The confirmation text is allocated on the heap at this size for each confirmation and freed once
// the box closes.
constexpr size_t CONFIRM_REMOVAL_CHARS = 8192;
// One budget shared by all roots, not granted per root. If the first root writes 70 file lines,
// the remaining roots get 30 between them.
constexpr uint32_t MAX_PREVIEW_FILE_LINES = 100;
// append_tree_files stops adding file lines once the log's length passes this count.
constexpr int PREVIEW_LOG_LIMIT = 31167;

// Each root owns its tree; first_tree is only a view of one of them.
void clear_leftovers() {
    LeftoverResults& results = g_uninstall.leftovers;
    // The loop is bounded by both the count and the array size, so a root_count above
    // MAX_LEFTOVER_ROOTS never indexes past the array.
    for (uint32_t i = 0; i < results.root_count && i < MAX_LEFTOVER_ROOTS; ++i) {
        // The trees are freed before the zeroing, because zeroing first would lose the only
        // pointers to them.
        if (results.roots[i].tree) free_owned_tree(results.roots[i].tree);
    }
    // Zeroing nulls first_tree, sets root_count to 0 and clears every tick, so
    // has_leftover_preview then returns 0.
    ZeroMemory(&results, sizeof(results));
    // The list view is refilled so it no longer shows roots that are gone.
    fill_leftover_rows();
}

// Removal needs a preview with folders in it, and a preview that skipped everything it found
// has nothing left to remove.
int leftovers_removable() {
    const LeftoverResults& results = g_uninstall.leftovers;
    const LeftoverTotals ticked = ticked_leftover_totals();
    // Without a preview, or when the ticked roots hold no folders at all, nothing can be removed.
    if (!results.first_tree || ticked.folders == 0) return 0;
    // Ticked roots with 0 files still count when nothing was skipped, because their empty folders
    // can go. With 0 ticked files and 3 skipped, the result is 0.
    return ticked.files != 0 || results.skipped == 0;
}

// Removal also waits for the target's registration to have been seen gone.
int leftover_removal_allowed() {
    // select_program resets target_unregistered to 0, so a new choice must be seen unregistered
    // again before removal is allowed.
    return g_uninstall.target_unregistered && leftovers_removable();
}

int has_leftover_preview() {
    return g_uninstall.leftovers.first_tree != nullptr;
}

int has_uninstall_target() {
    // An empty display name means no target. select_program fills it by copying the chosen entry.
    return g_uninstall.target.display_name[0] != 0;
}

void select_program() {
    // The old preview, the registration recheck and the unregistered flag are reset before the
    // choice is read. A null choice therefore leaves no stale preview, although the previous
    // target entry itself stays in place.
    clear_leftovers();
    disarm_registration_recheck();
    g_uninstall.target_unregistered = 0;
    const ProgramEntry* chosen = chosen_program();
    if (!chosen) return;
    // Struct assignment copies the whole entry into g_uninstall.target.
    g_uninstall.target = *chosen;
    set_target_field(g_uninstall.target.display_name);
    clear_tools_log();
    set_tools_status(tools_text(PROGRAM_CHOSEN));
}

// A line of paths and English tags keeps its left-to-right order in the Arabic log.
static void append_latin_log_line(const wchar_t* text) {
    // The buffer has two units more than LOG_LINE_CHARS, so a full-length line still fits once it
    // is isolated.
    wchar_t line[LOG_LINE_CHARS + 2];
    TextCursor cursor = make_cursor(line, ARRAYSIZE(line));
    append_isolated(&cursor, text, tools_language());
    append_log_line(line);
}

// Up to `budget` of the tree's files, while the log has room; the number written.
static uint32_t append_tree_files(const OwnedTree* tree, uint32_t budget) {
    wchar_t line[LOG_LINE_CHARS];
    uint32_t written = 0;
    // n walks the tree's candidates by position. The loop ends at the budget, when the log passes
    // its limit, or when candidate_path_at has nothing at n.
    for (uint64_t n = 0; written < budget; ++n) {
        // The length is checked before each line is added, so the log can end one line past the
        // limit.
        if (tools_log_length() > PREVIEW_LOG_LIMIT) break;
        if (!candidate_path_at(&tree->set, n, line, ARRAYSIZE(line))) break;
        append_latin_log_line(line);
        ++written;
    }
    return written;
}

// Under an excluded root, why it is kept.
static void append_exclusion_reason(const LeftoverRoot& root) {
    // Only an excluded root with a reason gets a line; the reason is indented four spaces under
    // the root's own line.
    if (!root.excluded || !root.exclusion_reason) return;
    wchar_t line[LOG_LINE_CHARS];
    swprintf(line, ARRAYSIZE(line), L"    %ls", tools_text(*root.exclusion_reason));
    append_log_line(line);
}

static void show_preview() {
    const LeftoverResults& results = g_uninstall.leftovers;
    wchar_t megabytes[32];
    // Bytes are divided by 2^20 and shown to two decimals; for example, 5242880 bytes becomes
    // "5.00 MB".
    swprintf(megabytes, ARRAYSIZE(megabytes), L"%.2f MB", static_cast<double>(results.bytes) / 1048576.0);
    wchar_t size[36];
    TextCursor cursor = make_cursor(size, ARRAYSIZE(size));
    // The size is isolated so the digits and "MB" keep their order inside the Arabic sentence.
    append_isolated(&cursor, megabytes, tools_language());
    wchar_t line[LOG_LINE_CHARS];
    // RESULT_TEXT_CHARS, not the buffer's size, limits this line, so the status and its log copy
    // are cut at 380 characters.
    swprintf(line, RESULT_TEXT_CHARS, tools_text(PREVIEW), static_cast<unsigned long long>(results.files),
             results.folders, size, results.skipped);
    set_tools_status(line);
    append_log_line(line);
    // The target's name is logged only once its registration has been seen gone.
    if (g_uninstall.target_unregistered) append_log_line(g_uninstall.target.display_name);
    append_log_line(tools_text(ROOTS_HEADING));
    uint32_t file_lines = 0;
    // Every root is listed, excluded ones included, each with its tag, path and evidence.
    for (uint32_t i = 0; i < results.root_count; ++i) {
        const LeftoverRoot& root = results.roots[i];
        swprintf(line, ARRAYSIZE(line), L"[%ls] %ls | %ls", root.excluded ? EXCLUDED_TAG : PREVIEW_TAG, root.path,
                 root.evidence);
        append_latin_log_line(line);
        append_exclusion_reason(root);
        // Once the shared budget is spent, later roots show only their header line and any
        // exclusion reason.
        if (root.tree && file_lines < MAX_PREVIEW_FILE_LINES)
            file_lines += append_tree_files(root.tree, MAX_PREVIEW_FILE_LINES - file_lines);
    }
    append_log_line(tools_text(CLOSING_NOTE));
    fill_leftover_rows();
}

// The folders that were considered stay visible, so the user sees what was kept and why.
static void show_nothing_removable() {
    const LeftoverResults& results = g_uninstall.leftovers;
    // When a list could not be read, the status says which.
    const TextPair* unreadable = nullptr;
    // The first root whose reason is an unreadable-source reason decides which reason the status
    // names.
    for (uint32_t i = 0; i < results.root_count && !unreadable; ++i)
        if (is_unreadable_reason(results.roots[i].exclusion_reason)) unreadable = results.roots[i].exclusion_reason;
    wchar_t status[RESULT_TEXT_CHARS];
    if (unreadable) {
        // The two texts are joined with a single space into one status line.
        swprintf(status, ARRAYSIZE(status), L"%ls %ls", tools_text(NOTHING_REMOVABLE), tools_text(*unreadable));
        set_tools_status(status);
    } else {
        set_tools_status(tools_text(NOTHING_REMOVABLE));
    }
    // Only paths and reasons are logged here, because no file lines are shown when nothing is
    // removable.
    for (uint32_t i = 0; i < results.root_count; ++i) {
        append_latin_log_line(results.roots[i].path);
        append_exclusion_reason(results.roots[i]);
    }
    fill_leftover_rows();
}

static void show_removal_result() {
    const LeftoverResults& results = g_uninstall.leftovers;
    wchar_t line[RESULT_TEXT_CHARS];
    // results still holds the counts the removal job left, which clear_leftovers erases a few
    // lines later.
    swprintf(line, ARRAYSIZE(line), tools_text(REMOVAL_RESULT), static_cast<unsigned long long>(results.files),
             results.folders);
    set_tools_status(line);
    append_log_line(line);
    // Each note the removal recorded gets its own log line, after the summary.
    for (uint32_t i = 0; i < removal_note_count(); ++i) append_log_line(removal_note(i));
    // Clearing ends the preview and empties the rows. The recovery sets are then refilled so
    // Restore can see the files just moved.
    clear_leftovers();
    fill_recovery_sets();
}

void show_leftover_outcome(int kind) {
    const LeftoverResults& results = g_uninstall.leftovers;
    if (kind == TOOL_JOB_REMOVE_LEFTOVERS) {
        show_removal_result();
    } else if (kind == TOOL_JOB_TRACE_LEFTOVERS && results.first_tree && results.folders != 0) {
        show_preview();
    } else if (kind == TOOL_JOB_TRACE_LEFTOVERS) {
        show_nothing_removable();
    }
    update_tools_enable_states();
}

// The confirmation names every ticked root and what they hold together; nothing unticked goes.
void confirm_leftover_removal() {
    const LeftoverResults& results = g_uninstall.leftovers;
    // The same test as leftovers_removable, so a stale click with nothing removable shows no box.
    if (!results.first_tree || !leftovers_removable()) return;
    const LeftoverTotals ticked = ticked_leftover_totals();
    // If the allocation fails, no box is shown and nothing is removed.
    wchar_t* text = alloc_zeroed<wchar_t>(CONFIRM_REMOVAL_CHARS);
    if (!text) return;
    TextCursor cursor = make_cursor(text, CONFIRM_REMOVAL_CHARS);
    append_text(&cursor, tools_text(CONFIRM_REMOVAL));
    append_text(&cursor, L"\n\n");
    append_text(&cursor, g_uninstall.target.display_name);
    append_text(&cursor, L"\n");
    for (uint32_t i = 0; i < results.root_count; ++i) {
        const LeftoverRoot& root = results.roots[i];
        // This is the same filter ticked_leftover_totals applies (ticked, with a tree, not
        // excluded), so the listed paths match the totals below them.
        if (!root.ticked || !root.tree || root.excluded) continue;
        append_text(&cursor, L"\n");
        append_isolated(&cursor, root.path, tools_language());
    }
    wchar_t size[SIZE_TEXT_CHARS];
    format_size(size, ticked.bytes);
    wchar_t isolated[SIZE_TEXT_CHARS + 4];
    TextCursor size_cursor = make_cursor(isolated, ARRAYSIZE(isolated));
    append_isolated(&size_cursor, size, tools_language());
    wchar_t totals[RESULT_TEXT_CHARS];
    swprintf(totals, ARRAYSIZE(totals), tools_text(CONFIRM_TOTALS), static_cast<unsigned long long>(ticked.files),
             ticked.folders, isolated);
    append_text(&cursor, L"\n\n");
    append_text(&cursor, totals);
    // MB_DEFBUTTON2 makes No the default button, so pressing Enter does not confirm the removal.
    const int answer = MessageBoxW(tools_page_window(), text, UNINSTALL_CAPTION, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    free_block(text);
    // The removal job starts only on an explicit Yes; No or closing the box does nothing.
    if (answer == IDYES) start_leftover_job(TOOL_JOB_REMOVE_LEFTOVERS);
}
