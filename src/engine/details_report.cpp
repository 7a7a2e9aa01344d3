// The Details view's text: everything known about the last browser check, the deletion test,
// the last scan or clean and the comparison with the clean before it.
#include <windows.h>

#include "browsers/browsers.h"
#include "engine/engine.h"
#include "fs/text.h"
#include "zorvek_version.h"

static constexpr wchar_t REPORT_TITLE[] = ZORVEK_PRODUCT_LINE L"\r\n";
static constexpr wchar_t LINE_END[] = L"\r\n";
static constexpr DWORD MODULE_PATH_CHARS = 2048;
static constexpr DWORD SYSTEM_MESSAGE_CHARS = 512;
static constexpr uint32_t REPORT_FILE_LINES = 200;

static constexpr TextPair CLOSURE_REMAINING = {L"إغلاق المتصفحات: عمليات متبقية ", L"Browser closure: remaining processes "};
static constexpr TextPair CLOSURE_UNCHECKED = {L"؛ تعذّر التحقق ", L"; could not check "};
static constexpr wchar_t CLOSURE_WINDOWS[] = L"; Windows: ";
static constexpr TextPair CLOSURE_CONSENT = {L"؛ تمت الموافقة على الإنهاء الإجباري: ", L"; force consent obtained: "};
static constexpr TextPair ANSWER_YES = {L"نعم", L"yes"};
static constexpr TextPair ANSWER_NO = {L"لا", L"no"};

static constexpr TextPair RUNNING_EXECUTABLE = {L"الملف التنفيذي المستخدم: ", L"Running executable: "};

static constexpr TextPair TEST_HEADING = {L"اختبار الحذف التجريبي: ", L"Private deletion test: "};
static constexpr TextPair TEST_STAGE = {L" | المرحلة: ", L" | Stage: "};
static constexpr wchar_t TEST_WINDOWS[] = L" | Windows: ";
static constexpr TextPair TEST_PLANNED = {L" | المفحوص: ", L" | Planned: "};
static constexpr TextPair TEST_DELETED = {L" | المحذوف المؤكد: ", L" | Verified deleted: "};
static constexpr TextPair TEST_STAGE_LEGEND = {
    L"المراحل: 1 تجهيز الملف؛ 2 تجهيز المجلد؛ 3 الكتابة؛ 4 الفحص؛ 5 الحذف والتحقق؛ 6 حماية Cookies؛ 7 إعادة الفحص؛ 8 نجاح.\r\n",
    L"Stages: 1 fixture creation; 2 directory; 3 writing; 4 scan; 5 delete and verify; 6 Cookies protection; 7 rescan; "
    L"8 pass.\r\n"};

static constexpr TextPair TARGET_VOLUME = {L"القسم المستهدف: ", L"Target volume: "};

static constexpr TextPair COMPARISON_SAME = {
    L"مقارنة بآخر جولة تنظيف، لنفس القسم والفئات:\r\nملفات بقيت بنفس المسار والهوية: ",
    L"Compared with the last cleanup, for the same volume and categories:\r\nSame paths and identities still present: "};
static constexpr TextPair COMPARISON_REPLACED = {L"\r\nنفس المسار ولكن هوية جديدة (أُعيد الإنشاء أو الاستبدال): ",
                                                 L"\r\nSame paths but new identities (recreated or replaced): "};
static constexpr TextPair COMPARISON_NEW = {L"\r\nمسارات لم تكن ضمن الجولة السابقة: ",
                                            L"\r\nPaths absent from the previous cleanup: "};
static constexpr TextPair COMPARISON_CAUTION = {L"\r\nتكرار الاسم وحده لا يعني أن الملف القديم لم يُحذف.\r\n",
                                                L"\r\nAn identical filename alone does not establish that deletion failed.\r\n"};
static constexpr TextPair PREVIOUS_DELETED = {L"نتيجة الجولة السابقة: محذوف مؤكد ", L"Previous cleanup: verified deleted "};
static constexpr TextPair PREVIOUS_DEFERRED = {L"؛ مؤجل بسبب متصفح مفتوح ", L"; deferred for open browsers "};
static constexpr TextPair PREVIOUS_FAILED = {L"؛ إخفاقات حذف أو تحقق ", L"; delete or verification failures "};

static constexpr TextPair CLEAN_DEFERRED = {L"أُجّل بسبب متصفح مفتوح: ", L"Deferred while a browser was open: "};
static constexpr TextPair CLEAN_CHANGED = {L"\r\nتغيّرت بعد الفحص: ", L"\r\nChanged after the scan: "};
static constexpr TextPair CLEAN_FAILED = {L"\r\nتعذّر حذفها: ", L"\r\nCould not be deleted: "};
static constexpr TextPair CLEAN_ABSENT = {L"تأكد اختفاء المسار بعد إغلاق مقبض الحذف: ",
                                          L"Path verified absent after closing the delete handle: "};
static constexpr TextPair CLEAN_REPLACED = {L"\r\nظهر بديل بهوية مختلفة فورًا: ",
                                            L"\r\nDifferent-identity replacement appeared immediately: "};
static constexpr TextPair CLEAN_REMAINED = {L"\r\nبقي الملف نفسه بعد طلب الحذف: ",
                                            L"\r\nSame identity remained after the delete request: "};
static constexpr TextPair CLEAN_VANISHED = {L"اختفى من تلقاء نفسه قبل حذفه: ",
                                            L"Gone by itself before its deletion: "};
static constexpr TextPair CLEAN_UNVERIFIED = {L"\r\nتعذّر التحقق من نتيجة الحذف: ",
                                              L"\r\nDeletion result could not be verified: "};

static constexpr TextPair SCAN_DIRECTORIES = {L"المجلدات المفحوصة: ", L"Directories inspected: "};
static constexpr TextPair SCAN_TOO_NEW = {L" | ملفات أحدث من حد العمر: ", L" | Files below age limit: "};
static constexpr TextPair SCAN_PASSED_OVER = {
    L"مجلدات تُركت دون فحص (أعمق من 12 مستوى أو تغيّرت أثناء فحصها): ",
    L"Folders passed over (deeper than 12 levels, or changed while listed): "};

static constexpr TextPair SAMPLES_HEADING = {L"أمثلة على المسارات المستبعدة مع رمز ويندوز:\r\n",
                                             L"Examples of skipped paths with the Windows error code:\r\n"};
static constexpr TextPair FILES_HEADING = {L"معاينة أول 200 ملف؛ الحجم تقديري وقد توجد ملفات قيد الاستخدام.\r\n\r\n",
                                           L"First 200 files; estimated sizes may include busy files.\r\n\r\n"};

static void put(TextCursor* cursor, const TextPair& pair, int language) {
    append_text(cursor, text_for(pair, language));
}

// The system's own text, in the system's language: the program's language does not apply.
static void append_system_message(TextCursor* cursor, uint32_t code, int language) {
    wchar_t message[SYSTEM_MESSAGE_CHARS];
    // FORMAT_MESSAGE_IGNORE_INSERTS leaves any placeholders in the system text as they are, since
    // no arguments are passed, and language id 0 lets the system choose the message language.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        message, ARRAYSIZE(message), nullptr);
    // A failed lookup, or a message long enough to fill the buffer, writes nothing, not even a
    // line end, so the sample line stands alone.
    if (length == 0 || length >= ARRAYSIZE(message)) return;
    // An isolate closes before the line breaks Windows ends its text with.
    DWORD text_end = length;
    while (text_end > 0 && (message[text_end - 1] == L'\r' || message[text_end - 1] == L'\n')) --text_end;
    // For "Access is denied.\r\n", length is 19 and text_end stops at 17, so the character saved
    // here is the '\r' that the next line replaces with a terminator.
    const wchar_t first_break = message[text_end];
    message[text_end] = 0;
    append_isolated(cursor, message, language);
    // Restoring the saved character makes message + text_end the stripped breaks again. When the
    // text had no breaks, it is the original terminator and the next append adds nothing.
    message[text_end] = first_break;
    append_text(cursor, message + text_end);
    // An extra line end follows the system's own breaks, so each message is set off from the next
    // sample.
    append_text(cursor, LINE_END);
}

void append_error_samples(TextCursor* cursor, const ScanSet* set, int language) {
    if (!set) return;
    // At most MAX_ERROR_SAMPLES (6) entries are read, the size of samples, whatever sample_count
    // holds.
    const uint32_t count = set->sample_count < MAX_ERROR_SAMPLES ? set->sample_count : MAX_ERROR_SAMPLES;
    for (uint32_t i = 0; i < count; ++i) {
        const ErrorSample& sample = set->samples[i];
        append_number(cursor, sample.code);
        append_text(cursor, L" ");
        // The stage name and its brackets sit in one isolate, so the brackets stay around the name
        // within the surrounding text.
        begin_isolate(cursor, language);
        append_text(cursor, L"[");
        append_text(cursor, sample.stage);
        append_text(cursor, L"]");
        end_isolate(cursor, language);
        append_text(cursor, L" ");
        append_isolated(cursor, sample.path, language);
        append_text(cursor, LINE_END);
        // Each sample is followed by the system's text for its code, when the system has one.
        append_system_message(cursor, sample.code, language);
    }
}

static void append_browser_closure(TextCursor* cursor, const DetailsInputs& in) {
    const int language = in.language;
    // One line carries the remaining count, the unchecked count, the Windows code and the consent
    // answer, in that order.
    put(cursor, CLOSURE_REMAINING, language);
    append_number(cursor, in.browsers_running);
    put(cursor, CLOSURE_UNCHECKED, language);
    append_number(cursor, in.browsers_unchecked);
    // This label is the same in both languages, so it is plain text and not a TextPair.
    append_text(cursor, CLOSURE_WINDOWS);
    append_number(cursor, in.browsers_error);
    put(cursor, CLOSURE_CONSENT, language);
    put(cursor, in.force_end_granted ? ANSWER_YES : ANSWER_NO, language);
    append_text(cursor, LINE_END);
    // Browser names are written only when present, but the line end always follows, so this block
    // always takes two lines.
    if (in.browser_names && in.browser_names[0]) append_isolated(cursor, in.browser_names, language);
    append_text(cursor, LINE_END);
}

// A path that fills the whole buffer may have been cut, so only 1 to 2047 units count.
static void append_running_executable(TextCursor* cursor, int language) {
    wchar_t path[MODULE_PATH_CHARS];
    const DWORD length = GetModuleFileNameW(nullptr, path, ARRAYSIZE(path));
    if (length == 0 || length >= ARRAYSIZE(path)) return;
    put(cursor, RUNNING_EXECUTABLE, language);
    append_isolated(cursor, path, language);
    append_text(cursor, LINE_END);
}

static void append_deletion_test(TextCursor* cursor, const DetailsInputs& in) {
    const int language = in.language;
    put(cursor, TEST_HEADING, language);
    append_text(cursor, in.test_passed ? L"PASS" : L"FAIL");
    put(cursor, TEST_STAGE, language);
    // The stage is printed as a number, which the legend at the end of this block explains.
    append_number(cursor, static_cast<uint32_t>(in.test_stage));
    append_text(cursor, TEST_WINDOWS);
    append_number(cursor, in.test_error);
    put(cursor, TEST_PLANNED, language);
    append_number(cursor, in.test_planned_files);
    put(cursor, TEST_DELETED, language);
    append_number(cursor, in.test_deleted_files);
    append_text(cursor, LINE_END);
    // As with the browser names, an empty or null path still leaves its line end.
    if (in.test_path && in.test_path[0]) append_isolated(cursor, in.test_path, language);
    append_text(cursor, LINE_END);
    put(cursor, TEST_STAGE_LEGEND, language);
}

static void append_target_volume(TextCursor* cursor, const DetailsInputs& in) {
    put(cursor, TARGET_VOLUME, in.language);
    // A drive letter of 0 means no drive is selected: the label is written with nothing after it.
    if (in.drive_letter) {
        // For 'D' this builds the null-terminated "D:".
        const wchar_t drive[] = {in.drive_letter, L':', 0};
        append_isolated(cursor, drive, in.language);
    }
    append_text(cursor, LINE_END);
}

static void append_comparison(TextCursor* cursor, const ScanSet& current, const ScanSet& last, int language) {
    put(cursor, COMPARISON_SAME, language);
    // These three counts come from the current scan, which holds its comparison with the previous
    // clean.
    append_number(cursor, current.same_as_last.count);
    put(cursor, COMPARISON_REPLACED, language);
    append_number(cursor, current.replaced_since_last.count);
    put(cursor, COMPARISON_NEW, language);
    append_number(cursor, current.new_since_last.count);
    put(cursor, COMPARISON_CAUTION, language);
    put(cursor, PREVIOUS_DELETED, language);
    // The previous clean's own outcome is read from the last cleaned set.
    append_number(cursor, last.deleted.count);
    put(cursor, PREVIOUS_DEFERRED, language);
    append_number(cursor, last.deferred.count);
    put(cursor, PREVIOUS_FAILED, language);
    append_number(cursor, last.failed_count);
    append_text(cursor, LINE_END);
    // The previous clean's samples follow directly, with no SAMPLES_HEADING of their own.
    append_error_samples(cursor, &last, language);
}

static void append_passed_over(TextCursor* cursor, const ScanSet& set, int language) {
    // Nothing is written for zero, so this line appears only when it carries a count.
    if (set.passed_over_count == 0) return;
    put(cursor, SCAN_PASSED_OVER, language);
    append_number(cursor, static_cast<uint32_t>(set.passed_over_count));
    append_text(cursor, LINE_END);
}

static void append_clean_outcome(TextCursor* cursor, const ScanSet& set, int language) {
    put(cursor, CLEAN_DEFERRED, language);
    append_number(cursor, set.deferred.count);
    // Each set bit of deferred_browser_mask adds that slot's browser name. For mask 5, bits 0 and
    // 2 are set, so the names of slots 0 and 2 follow the count.
    for (uint32_t slot = 0; slot < SCAN_BROWSER_COUNT; ++slot) {
        if (!(static_cast<uint32_t>(set.deferred_browser_mask) & (1u << slot))) continue;
        append_text(cursor, L"  ");
        append_isolated(cursor, SCAN_BROWSER_SLOTS[slot].name, language);
    }
    // CLEAN_CHANGED and CLEAN_FAILED begin with a line break, so the deferred, changed and failed
    // counts each take their own line.
    put(cursor, CLEAN_CHANGED, language);
    append_number(cursor, set.changed_count);
    put(cursor, CLEAN_FAILED, language);
    append_number(cursor, set.failed_count);
    append_text(cursor, LINE_END);
    // The four verification counts follow in the same way: absent, replaced, remained, unverified.
    put(cursor, CLEAN_ABSENT, language);
    append_number(cursor, set.verified_absent.count);
    put(cursor, CLEAN_REPLACED, language);
    append_number(cursor, set.replaced.count);
    put(cursor, CLEAN_REMAINED, language);
    append_number(cursor, set.remained.count);
    put(cursor, CLEAN_UNVERIFIED, language);
    append_number(cursor, set.unverified.count);
    append_text(cursor, LINE_END);
    // Files that vanished before deletion are reported only when there were any.
    if (set.vanished.count != 0) {
        put(cursor, CLEAN_VANISHED, language);
        append_number(cursor, set.vanished.count);
        append_text(cursor, LINE_END);
    }
    // The passed-over line is shared with the scan view, through append_passed_over.
    append_passed_over(cursor, set, language);
}

static void append_scan_statistics(TextCursor* cursor, const ScanSet& set, int language) {
    put(cursor, SCAN_DIRECTORIES, language);
    // The int32 counters are cast for append_number, which takes unsigned values.
    append_number(cursor, static_cast<uint32_t>(set.directories_inspected));
    put(cursor, SCAN_TOO_NEW, language);
    append_number(cursor, static_cast<uint32_t>(set.too_new_count));
    append_text(cursor, LINE_END);
    append_passed_over(cursor, set, language);
}

// After a clean the window has moved the file records to the last cleaned set, so the list
// is read from there and each line says what became of its file.
static void append_file_list(TextCursor* cursor, const ScanSet& set, int tagged, int language) {
    uint32_t lines = 0;
    // Directories are walked in list order, and files within each directory in their list order.
    for (const CandidateDirectory* directory = set.first_directory; directory; directory = directory->next) {
        for (const CandidateFile* file = directory->first_file; file; file = file->next) {
            // The post-increment lets files 0 to 199 through; on the 201st file the count is
            // already 200 and the walk returns, so at most 200 lines are written.
            if (lines++ >= REPORT_FILE_LINES) return;
            if (tagged) {
                // Only a deleted value of exactly 1 is tagged DELETED; every other value,
                // including 0, is tagged SKIPPED.
                append_isolated(cursor, file->deleted == 1 ? L"[DELETED]" : L"[SKIPPED]", language);
                append_text(cursor, L" ");
            }
            wchar_t size[SIZE_TEXT_CHARS];
            // format_size writes the size as text into a buffer of SIZE_TEXT_CHARS units.
            format_size(size, file->size);
            append_isolated(cursor, size, language);
            append_text(cursor, L"  ");
            // The directory, a backslash and the file name are joined inside one isolate, so the
            // whole path reads as a single unit.
            begin_isolate(cursor, language);
            append_text(cursor, directory->path);
            append_text(cursor, L"\\");
            append_text(cursor, file->name);
            end_isolate(cursor, language);
            append_text(cursor, LINE_END);
        }
    }
}

void write_details_report(TextCursor* cursor, const DetailsInputs& in) {
    // A null set pointer is replaced by a static zeroed set, so every count prints as zero and the
    // file list is empty.
    static const ScanSet EMPTY_SET = {};
    const ScanSet& current = in.current ? *in.current : EMPTY_SET;
    const ScanSet& last = in.last_cleaned ? *in.last_cleaned : EMPTY_SET;
    const int language = in.language;

    // The sections follow in a fixed order: title, browser closure, executable, deletion test,
    // volume, comparison, outcome or statistics, samples, then files.
    append_text(cursor, REPORT_TITLE);
    // The closure and test sections appear only once those checks have been made.
    if (in.closure_checked) append_browser_closure(cursor, in);
    append_running_executable(cursor, language);
    if (in.test_started) append_deletion_test(cursor, in);
    append_target_volume(cursor, in);
    // The comparison belongs to the scan it was made with; once that scan's files are cleaned,
    // the last cleaned set is this very clean and no longer the one the scan was compared with.
    if (current.comparison_done && !in.showing_clean_result) append_comparison(cursor, current, last, language);
    // The clean outcome and the scan statistics are alternatives, chosen by the same flag that
    // picks the file list below.
    if (in.showing_clean_result) {
        append_clean_outcome(cursor, current, language);
    } else {
        append_scan_statistics(cursor, current, language);
    }
    // The samples heading is written only when the current set has samples to show.
    if (current.sample_count != 0) {
        put(cursor, SAMPLES_HEADING, language);
        append_error_samples(cursor, &current, language);
    }
    if (!in.showing_clean_result) put(cursor, FILES_HEADING, language);
    // In the clean view the list comes from the last cleaned set with DELETED or SKIPPED tags;
    // otherwise it comes from the current scan, untagged.
    append_file_list(cursor, in.showing_clean_result ? last : current, in.showing_clean_result, language);
}
