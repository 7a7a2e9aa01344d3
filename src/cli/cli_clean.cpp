// /scan and /clean: the window's own operations on the worker, without a window. A clean
// never closes a browser: verified deletion defers the caches of every browser that runs.
#include <windows.h>
#include <knownfolders.h>
#include <cwchar>

#include "app/app_internal.h"
#include "cli/cli_internal.h"
#include "engine/engine.h"
#include "fs/memory.h"
#include "worker/worker.h"
#include "zorvek_version.h"

namespace {

constexpr wchar_t PRODUCT_LINE[] = ZORVEK_PRODUCT_LINE;

constexpr TextPair SCANNING = {L"جارٍ الفحص… ", L"Scanning… "};
constexpr TextPair FILES_IN = {L" ملف في ", L" files in "};
constexpr TextPair FOLDERS = {L" مجلد", L" folders"};
constexpr TextPair CLEANING = {L"جارٍ التنظيف… ", L"Cleaning… "};
constexpr TextPair OF = {L" من ", L" of "};

constexpr TextPair SCAN_OF = {L"فحص القرص ", L"Scan of drive "};
constexpr TextPair CLEAN_OF = {L"تنظيف القرص ", L"Clean of drive "};
constexpr TextPair FILES = {L" ملف، ", L" files, "};
constexpr TextPair TOTAL = {L"المجموع: ", L"Total: "};
constexpr TextPair INACCESSIBLE = {L"عناصر متعذرة: ", L"Inaccessible items: "};
constexpr TextPair PARTIAL = {L"فحص جزئي: ", L"Partial scan: "};
constexpr TextPair PASSED_OVER = {L"مجلدات تُركت دون فحص (أعمق من 12 مستوى أو تغيّرت أثناء فحصها): ",
                                  L"Folders passed over (deeper than 12 levels, or changed while listed): "};
constexpr TextPair YES = {L"نعم", L"yes"};
constexpr TextPair NO = {L"لا", L"no"};
constexpr TextPair ERRORS = {L"أمثلة على المسارات المستبعدة مع رمز ويندوز:", L"Examples of skipped paths with the Windows error code:"};
constexpr TextPair STOPPED = {
    L"أُوقف (Ctrl+C أو Ctrl+Break أو إغلاق نافذة الأوامر أو تسجيل الخروج أو إيقاف التشغيل)؛ النتائج أعلاه جزئية.",
    L"Stopped (Ctrl+C, Ctrl+Break, the console closed, logoff or shutdown); the results above are partial."};
constexpr TextPair STARTED = {L" بدأ: ", L" started: "};
constexpr TextPair EXIT_CODE = {L"رمز الخروج: ", L"Exit code: "};

// id is the stable JSON key for a row, and label is the text shown for it in the plain report.
struct OutcomeRow {
    const wchar_t* id;
    TextPair label;
};
// The counters of verified deletion, in the order the JSON and the text give them.
constexpr OutcomeRow OUTCOME_ROWS[] = {
    {L"deleted",         {L"محذوف مؤكد", L"Deleted"}},
    {L"verified_absent", {L"تأكد اختفاؤه بعد إغلاق مقبض الحذف", L"Verified absent after the delete handle closed"}},
    {L"replaced",        {L"ظهر بديل بهوية مختلفة", L"Replaced by a different file at once"}},
    {L"remained",        {L"بقي الملف نفسه", L"Same file remained"}},
    {L"unverified",      {L"تعذّر التحقق من نتيجة الحذف", L"Deletion result not verified"}},
    {L"deferred",        {L"أُجّل بسبب متصفح مفتوح", L"Deferred while a browser was open"}},
    {L"changed",         {L"تغيّر بعد الفحص", L"Changed after the scan"}},
    {L"failed",          {L"تعذّر حذفه", L"Could not be deleted"}},
    {L"vanished",        {L"اختفى من تلقاء نفسه قبل حذفه", L"Gone by itself before its deletion"}},
};

// The values must be listed in the same order as OUTCOME_ROWS. The static_assert checks only that
// the counts agree, and row must be below that count.
uint64_t outcome_value(const ScanSet& set, size_t row) {
    const uint64_t values[] = {set.deleted.count,  set.verified_absent.count, set.replaced.count,
                               set.remained.count, set.unverified.count,      set.deferred.count,
                               set.changed_count,  set.failed_count,          set.vanished.count};
    static_assert(ARRAYSIZE(values) == ARRAYSIZE(OUTCOME_ROWS));
    return values[row];
}

constexpr TextPair NO_SYSTEM_DRIVE = {L"تعذّر تحديد قرص النظام.", L"The system drive could not be found."};
constexpr TextPair NOT_FIXED = {L"ليس قرصاً ثابتاً في هذا الحاسوب.", L"is not a fixed drive on this computer."};
constexpr TextPair NO_FOLDER = {L"تعذّر تحديد مجلد لازم للفحص: ", L"A folder the scan needs could not be resolved: "};
constexpr TextPair ANOTHER_CLEAN = {
    L"يجري تنظيف آخر الآن (نافذة البرنامج أو تنظيف مجدول). لم يُحذف شيء؛ أعد المحاولة بعد انتهائه.",
    L"Another clean is running (the program's window or a scheduled clean). Nothing was deleted; try again when it ends."};
constexpr TextPair NO_LOCK = {L"تعذّر التحقق من عدم وجود تنظيف آخر. لم يُحذف شيء.",
                              L"Could not make sure that no other clean runs. Nothing was deleted."};
constexpr TextPair NO_THREAD = {L"تعذّر بدء العملية.", L"Could not start the operation."};
constexpr TextPair NOT_A_FILE = {L"لا يمكن الكتابة إليه كملف؛ رمز ويندوز ", L"cannot be written as a file; Windows error "};
constexpr TextPair WRITE_FAILED = {L"تعذّرت الكتابة إلى ", L"Could not write to "};
constexpr TextPair FILE_BUSY = {L"ما زال برنامج آخر يكتب في الملف بعد انتظار بضع ثوانٍ؛ لم يُحذف شيء: ",
                                L"Another program still writes to the file after a few seconds' wait; nothing was deleted: "};

// Written by the console handler on its own thread and read by run_cleaner after each operation,
// hence volatile.
volatile int32_t g_stopped_by_user = 0;
// Set once the run's files are written; a closing console waits for it.
HANDLE g_reported = nullptr;
// Windows ends the process when the handler of a close, logoff or shutdown returns, and at
// the latest 5 seconds after a close: the stop and the log entry fit well inside that.
constexpr DWORD CLOSING_WAIT_MS = 4000;

// Every console signal only asks the worker to stop; the outcome so far is still reported. A
// closing console, a logoff or a shutdown ends the process when this returns, so it returns
// once the report is written.
BOOL WINAPI on_console_control(DWORD type) {
    g_stopped_by_user = 1;
    g_operation.stop_requested = 1;
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        if (g_reported) WaitForSingleObject(g_reported, CLOSING_WAIT_MS);
    }
    return TRUE;
}

// Expects a path such as "C:\Windows\system32". A result above 259 means the buffer was too small,
// and below 3 means it failed or is too short. In every such case it returns 0, which run_cleaner
// treats as no system drive.
wchar_t system_drive() {
    wchar_t system_dir[260];
    const UINT n = GetSystemDirectoryW(system_dir, ARRAYSIZE(system_dir));
    if (n < 3 || n > 259 || system_dir[1] != L':') return 0;
    wchar_t letter = system_dir[0];
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    return letter;
}

// The scan plan leaves a folder it cannot resolve out silently; asked for by name, a run
// without it would report less than there is.
const wchar_t* unresolved_base_folder() {
    struct Known {
        const GUID* id;
        const wchar_t* name;
    };
    static const Known KNOWN[] = {
        {&FOLDERID_LocalAppData, L"LocalAppData"},
        {&FOLDERID_RoamingAppData, L"RoamingAppData"},
        {&FOLDERID_ProgramData, L"ProgramData"},
    };
    wchar_t path[PATH_BUFFER_CHARS];
    for (const Known& known : KNOWN)
        if (!get_known_folder_path(*known.id, path)) return known.name;
    const UINT n = GetWindowsDirectoryW(path, static_cast<UINT>(ARRAYSIZE(path)));
    // GetWindowsDirectoryW returns 0 on failure, and the size it needs when the buffer is too
    // small, so both ends count as unresolved.
    if (n < 1 || n >= ARRAYSIZE(path)) return L"Windows";
    return nullptr;
}

// The operation runs on the window's worker procedure; this thread only watches it.
bool run_and_watch(OperationKind kind, int language) {
    HANDLE thread = CreateThread(nullptr, 0, run_operation, reinterpret_cast<void*>(static_cast<INT_PTR>(kind)), 0,
                                 nullptr);
    if (!thread) return false;
    const ScanSet& set = g_operation.scan_set;
    while (WaitForSingleObject(thread, 100) == WAIT_TIMEOUT) {
        wchar_t line[160];
        TextCursor cursor = make_cursor(line, ARRAYSIZE(line));
        if (kind == OP_SCAN) {
            append_text(&cursor, text_for(SCANNING, language));
            append_number(&cursor, set.candidates.count);
            append_text(&cursor, text_for(FILES_IN, language));
            append_number(&cursor, static_cast<uint32_t>(set.directories_inspected));
            append_text(&cursor, text_for(FOLDERS, language));
        } else {
            // For example, 50 of 200 files processed shows 25%. With no candidates the divisor
            // becomes 1, so an empty clean cannot divide by zero.
            const uint64_t total = set.candidates.count ? set.candidates.count : 1;
            append_text(&cursor, text_for(CLEANING, language));
            append_number(&cursor, files_processed * 100 / total);
            append_text(&cursor, L"% (");
            append_number(&cursor, files_processed);
            append_text(&cursor, text_for(OF, language));
            append_number(&cursor, set.candidates.count);
            append_text(&cursor, L")");
        }
        show_progress(line);
    }
    CloseHandle(thread);
    end_progress();
    return true;
}

// Writes the formatted size followed by the exact byte count in parentheses, ending in " B)".
void append_size(CliText* text, uint64_t bytes) {
    wchar_t size[SIZE_TEXT_CHARS];
    format_size(size, bytes);
    text_append(text, size);
    text_append(text, L" (");
    text_append_number(text, bytes);
    text_append(text, L" B)");
}

// Builds lines ending in CRLF. Only the categories in mask get a line, and the passed-over line
// appears only when its count is above 0. The outcome rows appear only for a clean, and only the
// first of them (deleted) also carries bytes. At most MAX_ERROR_SAMPLES samples are listed even if
// sample_count is larger.
void write_plain_report(CliText* text, const ScanSet& set, uint32_t mask, bool cleaned, bool stopped, int code,
                        int language) {
    text_append(text, PRODUCT_LINE);
    text_append(text, L"\r\n");
    text_append_pair(text, cleaned ? CLEAN_OF : SCAN_OF, language);
    const wchar_t drive[] = {static_cast<wchar_t>(set.drive_letter), L':', L'\r', L'\n', 0};
    text_append(text, drive);
    for (int c = 0; c < CATEGORY_COUNT; ++c) {
        if (!(mask & (1u << c))) continue;
        text_append(text, L"  ");
        text_append_pair(text, CATEGORY_TEXTS[c].title, language);
        text_append(text, L": ");
        text_append_number(text, set.category_totals[c].count);
        text_append_pair(text, FILES, language);
        append_size(text, set.category_totals[c].bytes);
        text_append(text, L"\r\n");
    }
    text_append_pair(text, TOTAL, language);
    text_append_number(text, set.candidates.count);
    text_append_pair(text, FILES, language);
    append_size(text, set.candidates.bytes);
    text_append(text, L"\r\n");
    text_append_pair(text, INACCESSIBLE, language);
    text_append_number(text, static_cast<uint32_t>(set.inaccessible_count));
    text_append(text, L"\r\n");
    if (set.passed_over_count > 0) {
        text_append_pair(text, PASSED_OVER, language);
        text_append_number(text, static_cast<uint32_t>(set.passed_over_count));
        text_append(text, L"\r\n");
    }
    text_append_pair(text, PARTIAL, language);
    text_append_pair(text, set.partial ? YES : NO, language);
    text_append(text, L"\r\n");
    if (cleaned) {
        for (size_t row = 0; row < ARRAYSIZE(OUTCOME_ROWS); ++row) {
            text_append_pair(text, OUTCOME_ROWS[row].label, language);
            text_append(text, L": ");
            text_append_number(text, outcome_value(set, row));
            if (row == 0) {
                text_append(text, L", ");
                append_size(text, set.deleted.bytes);
            }
            text_append(text, L"\r\n");
        }
    }
    if (set.sample_count > 0) {
        text_append_pair(text, ERRORS, language);
        text_append(text, L"\r\n");
        for (uint32_t i = 0; i < set.sample_count && i < MAX_ERROR_SAMPLES; ++i) {
            const ErrorSample& sample = set.samples[i];
            text_append_number(text, sample.code);
            text_append(text, L" [");
            // A sample without a stage is reported as a scan error.
            text_append(text, sample.stage ? sample.stage : STAGE_SCAN);
            text_append(text, L"] ");
            text_append(text, sample.path);
            text_append(text, L"\r\n");
        }
    }
    if (stopped) {
        text_append_pair(text, STOPPED, language);
        text_append(text, L"\r\n");
    }
    text_append_pair(text, EXIT_CODE, language);
    text_append_number(text, static_cast<uint32_t>(code));
    text_append(text, L"\r\n");
}

// Writes "key":{"count":N,"bytes":M}. The key is written without escaping, so it must be a plain
// fixed id.
void json_count_and_bytes(CliText* text, const wchar_t* key, const CountAndBytes& pair) {
    text_append(text, L"\"");
    text_append(text, key);
    text_append(text, L"\":{\"count\":");
    text_append_number(text, pair.count);
    text_append(text, L",\"bytes\":");
    text_append_number(text, pair.bytes);
    text_append(text, L"}");
}

// The stages of verified deletion by their stable ids; the phrase goes beside them.
struct StageId {
    const wchar_t* phrase;
    const wchar_t* id;
};
const StageId STAGE_IDS[] = {
    {STAGE_SCAN,              L"scan"},
    {STAGE_OPEN_PARENTS,      L"open_parents"},
    {STAGE_OPEN_FOR_DELETION, L"open_for_deletion"},
    {STAGE_CHECK_FILE,        L"check_file"},
    {STAGE_MARK,              L"mark_for_deletion"},
    {STAGE_CLOSE,             L"close_delete_handle"},
    {STAGE_VERIFY,            L"verify_after_deletion"},
};

const wchar_t* stage_id(const wchar_t* phrase) {
    for (const StageId& row : STAGE_IDS)
        if (wcscmp(row.phrase, phrase) == 0) return row.id;
    return L"other";
}

// The JSON object is written on a single line ending in CRLF. Every member after json_begin starts
// with a comma, so this relies on json_begin leaving the object open with at least one member in
// it.
void write_json_report(CliText* text, const ScanSet& set, uint32_t mask, bool cleaned, bool stopped, int code) {
    json_begin(text, cleaned ? CLI_CLEAN : CLI_SCAN);
    const wchar_t drive[] = {static_cast<wchar_t>(set.drive_letter), L':', 0};
    text_append(text, L",\"drive\":");
    text_append_json_string(text, drive);
    text_append(text, L",\"partial\":");
    text_append(text, set.partial ? L"true" : L"false");
    text_append(text, L",\"stopped\":");
    text_append(text, stopped ? L"true" : L"false");
    text_append(text, L",\"exit_code\":");
    text_append_number(text, static_cast<uint32_t>(code));
    text_append(text, L",\"inaccessible\":");
    text_append_number(text, static_cast<uint32_t>(set.inaccessible_count));
    text_append(text, L",\"passed_over\":");
    text_append_number(text, static_cast<uint32_t>(set.passed_over_count));
    text_append(text, L",");
    json_count_and_bytes(text, L"candidates", set.candidates);
    text_append(text, L",\"categories\":[");
    bool first = true;
    for (int c = 0; c < CATEGORY_COUNT; ++c) {
        if (!(mask & (1u << c))) continue;
        text_append(text, first ? L"{\"id\":" : L",{\"id\":");
        first = false;
        text_append_json_string(text, CATEGORY_IDS[c]);
        text_append(text, L",\"count\":");
        text_append_number(text, set.category_totals[c].count);
        text_append(text, L",\"bytes\":");
        text_append_number(text, set.category_totals[c].bytes);
        text_append(text, L"}");
    }
    text_append(text, L"]");
    // For a clean, the outcome object holds the rows in OUTCOME_ROWS order, followed by
    // deleted_bytes.
    if (cleaned) {
        text_append(text, L",\"outcome\":{");
        for (size_t row = 0; row < ARRAYSIZE(OUTCOME_ROWS); ++row) {
            if (row > 0) text_append(text, L",");
            text_append_json_string(text, OUTCOME_ROWS[row].id);
            text_append(text, L":");
            text_append_number(text, outcome_value(set, row));
        }
        text_append(text, L",\"deleted_bytes\":");
        text_append_number(text, set.deleted.bytes);
        text_append(text, L"}");
    }
    text_append(text, L",\"errors\":[");
    for (uint32_t i = 0; i < set.sample_count && i < MAX_ERROR_SAMPLES; ++i) {
        const ErrorSample& sample = set.samples[i];
        // Each error gives both the stable id of its stage and the stage text itself.
        const wchar_t* stage = sample.stage ? sample.stage : STAGE_SCAN;
        text_append(text, i > 0 ? L",{\"code\":" : L"{\"code\":");
        text_append_number(text, sample.code);
        text_append(text, L",\"stage\":");
        text_append_json_string(text, stage_id(stage));
        text_append(text, L",\"stage_text\":");
        text_append_json_string(text, stage);
        text_append(text, L",\"path\":");
        text_append_json_string(text, sample.path);
        text_append(text, L"}");
    }
    text_append(text, L"]}\r\n");
}

// The window's Details report of this run: a clean shows its outcome and its tagged files.
void write_details(CliText* text, const ScanSet& set, bool cleaned, int language) {
    wchar_t* report = alloc_zeroed<wchar_t>(REPORT_CHARS);
    if (!report) {
        text->failed = 1;
        return;
    }
    DetailsInputs inputs{};
    inputs.language = language;
    inputs.showing_clean_result = cleaned ? 1 : 0;
    inputs.drive_letter = static_cast<wchar_t>(set.drive_letter);
    inputs.current = &set;
    inputs.last_cleaned = cleaned ? &set : nullptr;
    TextCursor cursor = make_cursor(report, REPORT_CHARS);
    write_details_report(&cursor, inputs);
    text_append(text, report);
    free_block(report);
}

// A report that did not reach its reader leaves the run's outcome unknown to it; a stop still
// says the more important thing.
int report_lost(int code) {
    return code == EXIT_STOPPED ? code : EXIT_REPORT_LOST;
}

// Goes to the error stream. If the message could not be built, nothing is written.
void report_write_failure(const wchar_t* path, DWORD error, int language) {
    CliText message{};
    text_append_pair(&message, WRITE_FAILED, language);
    text_append(&message, path);
    text_append(&message, L" (");
    text_append_number(&message, error);
    text_append(&message, L")\r\n");
    if (message.data) write_err(message.data);
    text_free(&message);
}

// Names the argument as typed, switch included.
int refuse_file(const wchar_t* switch_name, const wchar_t* path, DWORD error, int language) {
    CliText argument{};
    text_append(&argument, switch_name);
    text_append(&argument, path);
    CliText reason{};
    text_append_pair(&reason, NOT_A_FILE, language);
    text_append_number(&reason, error);
    const wchar_t* none = L"";
    const int code = refuse_argument(CliError{argument.data ? argument.data : none,
                                              TextPair{reason.data ? reason.data : none, reason.data ? reason.data : none}},
                                     language);
    text_free(&argument);
    text_free(&reason);
    return code;
}

// "---- 2026-12-14 16:40:00", the line each log entry starts with.
void log_stamp(wchar_t* stamp, size_t capacity) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const int n = _snwprintf(stamp, capacity - 1, L"---- %04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth,
                             now.wDay, now.wHour, now.wMinute, now.wSecond);
    stamp[n > 0 ? n : 0] = 0;
}

// "---- <time> started: /clean ..." with the arguments as given.
void write_start_line(HANDLE log, const CliOptions& options, int language) {
    wchar_t stamp[40];
    log_stamp(stamp, ARRAYSIZE(stamp));
    CliText line{};
    text_append(&line, stamp);
    text_append_pair(&line, STARTED, language);
    text_append(&line, options.action == CLI_CLEAN ? L"/clean" : L"/scan");
    for (int c = 0; c < CATEGORY_COUNT; ++c) {
        if (!(options.category_mask & (1u << c))) continue;
        text_append(&line, L" ");
        text_append(&line, CATEGORY_IDS[c]);
    }
    text_append(&line, L"\r\n");
    DWORD error = 0;
    (void)write_text_file(log, line, &error);   // the entry at the end reports a failing log
    text_free(&line);
}

// A file still busy is no bad argument: the run could not start (3). Anything else is (2).
int refuse_report(const wchar_t* switch_name, const wchar_t* path, ReportOpen opened, DWORD error, int language) {
    if (opened != REPORT_BUSY) return refuse_file(switch_name, path, error, language);
    CliText message{};
    text_append_pair(&message, FILE_BUSY, language);
    text_append(&message, path);
    const wchar_t* text = message.data ? message.data : L"";
    const int code = fail_with(TextPair{text, text}, language, EXIT_NOT_STARTED);
    text_free(&message);
    return code;
}

// Closes its file and the folders above it however the run ends.
struct ScopedReport {
    ReportFile report{};
    ScopedReport() = default;
    ScopedReport(const ScopedReport&) = delete;
    ScopedReport& operator=(const ScopedReport&) = delete;
    ~ScopedReport() { close_report_file(&report); }
    [[nodiscard]] bool is_open() const { return report.file != nullptr; }
};

}  // namespace

// The order is: check the drive and folders, open the files, take the lock for a clean, log the
// start, install the handler, scan, drop the run's own files, clean, release the lock, then write
// the files, then standard output. The last step sets g_reported. A refusal before the files are
// opened leaves no file touched.
int run_cleaner(const CliOptions& options, int language) {
    const bool clean = options.action == CLI_CLEAN;
    // An empty mask means every category: with 6 categories, (1u << 6) - 1 is 63.
    const uint32_t mask = options.category_mask ? options.category_mask : (1u << CATEGORY_COUNT) - 1;
    wchar_t drive = options.drive_letter;
    if (drive) {
        const wchar_t root[] = {drive, L':', L'\\', 0};
        if (GetDriveTypeW(root) != DRIVE_FIXED) {
            return refuse_argument(CliError{options.drive_argument, NOT_FIXED}, language);
        }
    } else {
        drive = system_drive();
        if (!drive) return fail_with(NO_SYSTEM_DRIVE, language, EXIT_NOT_STARTED);
    }
    if (const wchar_t* folder = unresolved_base_folder()) {
        CliText message{};
        text_append_pair(&message, NO_FOLDER, language);
        text_append(&message, folder);
        text_append(&message, L"\r\n");
        if (message.data) write_err(message.data);
        text_free(&message);
        return EXIT_NOT_STARTED;
    }

    // The named files are opened, not yet emptied, before anything is scanned: a path that
    // cannot be written refuses the run before a file is deleted or a report is lost.
    DWORD error = 0;
    ScopedReport details;
    ScopedReport log;
    if (options.details_path) {
        const ReportOpen opened = open_report_file(options.details_path, REPORT_REPLACE, &details.report, &error);
        if (opened != REPORT_OPENED) return refuse_report(L"/details:", options.details_path, opened, error, language);
    }
    if (options.log_path) {
        prepare_scheduled_log(options.log_path);
        const ReportOpen opened = open_report_file(options.log_path, REPORT_APPEND, &log.report, &error);
        if (opened != REPORT_OPENED) return refuse_report(L"/log:", options.log_path, opened, error, language);
    }

    if (clean) {
        // The lock is taken only after both files are open, so a refused path never holds it. It
        // then covers both the scan and the clean.
        const CleanLockResult lock = take_clean_lock();
        if (lock == CLEAN_LOCK_BUSY) return fail_with(ANOTHER_CLEAN, language, EXIT_NOT_STARTED);
        if (lock != CLEAN_LOCK_TAKEN) return fail_with(NO_LOCK, language, EXIT_NOT_STARTED);
    }

    // A log shows a run that was started, even one the system ended before its last line.
    if (log.is_open()) write_start_line(log.report.file, options, language);

    // A process started in a new group has Ctrl+C turned off; the handler wants it on.
    g_reported = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(on_console_control, TRUE);
    // The worker reads its inputs from g_operation, so they are reset and filled before each run.
    // No main window is set for this run.
    g_operation.stop_requested = 0;
    g_operation.category_mask = mask;
    g_operation.drive_letter = drive;
    g_operation.main_window = nullptr;
    clear_scan_set(&g_operation.scan_set);
    files_processed = 0;

    // A stop asked for after an operation has ended changes nothing in its outcome.
    bool started = run_and_watch(OP_SCAN, language);
    // A stop during the scan means no clean is started.
    bool stopped = g_stopped_by_user != 0;
    // The run's own log and Details file are written to, never cleaned, wherever they lie.
    if (details.is_open()) (void)drop_candidate(&g_operation.scan_set, details.report.identity);
    if (log.is_open()) (void)drop_candidate(&g_operation.scan_set, log.report.identity);
    bool cleaned = false;
    if (started && clean && !stopped) {
        started = run_and_watch(OP_CLEAN, language);
        cleaned = started;
        // A request that came when every file had been taken stopped nothing.
        stopped = g_stopped_by_user != 0 && files_processed < g_operation.scan_set.candidates.count;
    }
    // The lock is released before any reporting, and also when a thread could not be started.
    if (clean) release_clean_lock();
    if (!started) return fail_with(NO_THREAD, language, EXIT_NOT_STARTED);

    const ScanSet& set = g_operation.scan_set;
    int code = EXIT_DONE;
    // A stop takes precedence over items left. A clean counts as complete only when deleted plus
    // vanished reaches the candidates: 90 deleted and 5 vanished of 100 gives EXIT_ITEMS_LEFT.
    if (stopped) {
        code = EXIT_STOPPED;
    } else if (set.partial || set.inaccessible_count > 0) {
        code = EXIT_ITEMS_LEFT;   // not everything was looked at
    } else if (cleaned && set.deleted.count + set.vanished.count < set.candidates.count) {
        code = EXIT_ITEMS_LEFT;
    }

    // The files first, so that the report on standard output tells whether they were written.
    if (details.is_open()) {
        CliText text{};
        write_details(&text, set, cleaned, language);
        // The Details file is emptied only now, so its previous content survives until the new
        // report has been built.
        if (text.failed || !empty_report_file(&details.report, &error) ||
            !write_text_file(details.report.file, text, &error)) {
            report_write_failure(options.details_path, error, language);
            code = report_lost(code);
        }
        text_free(&text);
    }
    if (log.is_open()) {
        CliText plain{};
        // The log always gets the plain text, even with /json. Its exit code already counts a lost
        // Details file, but not a failure on standard output.
        write_plain_report(&plain, set, mask, clean, stopped, code, language);
        wchar_t stamp[40];
        log_stamp(stamp, ARRAYSIZE(stamp));
        CliText entry{};
        text_append(&entry, stamp);
        text_append(&entry, L"\r\n");
        text_append(&entry, plain.data ? plain.data : L"");
        if (plain.failed || entry.failed || !write_text_file(log.report.file, entry, &error)) {
            report_write_failure(options.log_path, error, language);
            code = report_lost(code);
        }
        text_free(&entry);
        text_free(&plain);
    }
    CliText report{};
    if (options.json) {
        write_json_report(&report, set, mask, clean, stopped, code);
    } else {
        write_plain_report(&report, set, mask, clean, stopped, code, language);
    }
    // A failed write to standard output also turns the code into a lost report, unless the run was
    // stopped.
    if (!write_report(report)) code = report_lost(code);
    text_free(&report);
    // Set last, so a closing console lets the process end only after every report has been
    // written.
    if (g_reported) SetEvent(g_reported);
    return code;
}
