// The Details report, compared line by line with its texts in both languages, for the states
// the window can be in: before a scan, after a scan, after a clean, after a deletion test and
// with a comparison against the previous clean.
#include "zt.h"

#include "engine/engine.h"
#include "fs/memory.h"
#include "fs/text.h"

#include <cwchar>
#include <initializer_list>

namespace {

// The expected text gets twice the report's room, so a report cut at REPORT_CHARS can be compared
// with the whole text it was cut from.
constexpr uint64_t EXPECTED_CHARS = 2 * REPORT_CHARS;
// The report writes this code as the decimal 536919791; having no system text, it is followed by
// no text line.
constexpr uint32_t NO_SYSTEM_TEXT_CODE = 0x2000BEEF;   // customer-defined: Windows has no text for it

// Arabic lines keep each path, size and English word left to right inside these isolates.
#define LRI L"\u2066"
#define PDI L"\u2069"

// A heap block of wide characters, freed with its owner.
class Block {
public:
    // The block is zero-filled, so a block nobody wrote to reads as an empty string; get() is null
    // when the allocation failed, and callers check it.
    explicit Block(uint64_t chars) : text_(alloc_zeroed<wchar_t>(chars)), chars_(chars) {}
    // Copying would leave two owners to free the same block.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { free_block(text_); }
    [[nodiscard]] wchar_t* get() const { return text_; }
    [[nodiscard]] uint64_t chars() const { return chars_; }

private:
    wchar_t* text_;
    uint64_t chars_;
};

// Scan sets built by hand, as the scan engine records them; freed by clear_scan_set.
class SetBuilder {
public:
    // Starts from one zeroed ScanSet, so every counter, list and sample count is zero until a test
    // sets it.
    SetBuilder() : set_(alloc_zeroed<ScanSet>(1)) {}
    SetBuilder(const SetBuilder&) = delete;
    SetBuilder& operator=(const SetBuilder&) = delete;
    // clear_scan_set releases the directory and file records the builder linked in, then the set's
    // own block is freed.
    ~SetBuilder() {
        if (set_) clear_scan_set(set_);
        free_block(set_);
    }
    [[nodiscard]] ScanSet* get() const { return set_; }
    ScanSet* operator->() const { return set_; }

    // Appends a directory record sized for its path; later file() calls attach to it, so
    // directories and their files must be added in the order the report should list them.
    void directory(const wchar_t* path) {
        const size_t length = wcslen(path);
        auto* record = reinterpret_cast<CandidateDirectory*>(
            alloc_zeroed<BYTE>(sizeof(CandidateDirectory) + length * sizeof(wchar_t)));
        // A failed allocation drops the record silently, and the next files then go to the
        // directory before it.
        if (!record) return;
        // Only the path's units are copied; the zero fill supplies the terminator.
        wmemcpy(record->path, path, length);
        if (set_->last_directory) set_->last_directory->next = record; else set_->first_directory = record;
        set_->last_directory = record;
    }

    // Adds a file to the most recent directory and raises the set's candidate count and bytes as a
    // scan would. deleted is the flag a clean result tags as [DELETED] or [SKIPPED]. With no
    // directory yet, nothing is added.
    void file(const wchar_t* name, uint64_t size, int32_t deleted = 0) {
        CandidateDirectory* owner = set_->last_directory;
        if (!owner) return;
        const size_t length = wcslen(name);
        auto* record = reinterpret_cast<CandidateFile*>(alloc_zeroed<BYTE>(sizeof(CandidateFile) + length * sizeof(wchar_t)));
        if (!record) return;
        wmemcpy(record->name, name, length);
        record->size = size;
        record->deleted = deleted;
        if (owner->last_file) owner->last_file->next = record; else owner->first_file = record;
        owner->last_file = record;
        set_->candidates.count += 1;
        set_->candidates.bytes += size;
    }

    // Records an error sample with its Windows code, stage text and path, up to MAX_ERROR_SAMPLES;
    // later ones are dropped. The path goes through swprintf, which cuts it to the sample's
    // buffer.
    void sample(uint32_t code, const wchar_t* stage, const wchar_t* path) {
        if (set_->sample_count >= MAX_ERROR_SAMPLES) return;
        ErrorSample& sample = set_->samples[set_->sample_count++];
        sample.code = code;
        sample.stage = stage;
        swprintf(sample.path, ARRAYSIZE(sample.path), L"%ls", path);
    }

private:
    ScanSet* set_;
};

// What a report is expected to hold: one line in each language, the running executable's
// line, or the system's text for an error code (in the system's language, so asked for here).
enum PieceKind { LINE, EXECUTABLE, SYSTEM_TEXT };

// One expected piece of a report: text holds the two language forms for LINE, and code holds the
// error code for SYSTEM_TEXT.
struct Piece {
    PieceKind kind;
    TextPair text;
    uint32_t code;
};

// line takes the Arabic text first, then the English; same gives both languages one text.
constexpr Piece line(const wchar_t* arabic, const wchar_t* english) { return {LINE, {arabic, english}, 0}; }
constexpr Piece same(const wchar_t* both) { return {LINE, {both, both}, 0}; }
constexpr Piece executable() { return {EXECUTABLE, {nullptr, nullptr}, 0}; }
constexpr Piece system_text(uint32_t code) { return {SYSTEM_TEXT, {nullptr, nullptr}, code}; }

// Writes one piece as the report would in the given language, each line ending in CR LF. The
// executable's path and the system's text are asked of Windows here, since neither is fixed; if
// either cannot be had, the piece adds nothing.
void append_expected(TextCursor* cursor, const Piece& piece, int language) {
    if (piece.kind == LINE) {
        append_text(cursor, text_for(piece.text, language));
        append_text(cursor, L"\r\n");
    } else if (piece.kind == EXECUTABLE) {
        wchar_t path[2048];
        const DWORD length = GetModuleFileNameW(nullptr, path, ARRAYSIZE(path));
        // A zero length or one that fills the buffer means no path or a cut one, so nothing is
        // written.
        if (length == 0 || length >= ARRAYSIZE(path)) return;
        // In Arabic the path sits inside an isolate so it reads left to right.
        append_text(cursor, language == UI_ENGLISH ? L"Running executable: " : L"الملف التنفيذي المستخدم: " LRI);
        append_text(cursor, path);
        append_text(cursor, language == UI_ENGLISH ? L"\r\n" : PDI L"\r\n");
    } else {
        wchar_t message[512];
        // Language 0 leaves the choice of language to the system, so this is the same text the
        // report gets for the code.
        if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, piece.code, 0, message,
                            ARRAYSIZE(message), nullptr)) {
            return;
        }
        // Windows ends its text with a line break, which stays outside the isolate.
        size_t end = wcslen(message);
        while (end > 0 && (message[end - 1] == L'\r' || message[end - 1] == L'\n')) --end;
        // The trailing breaks are cut off for the isolate, then put back after it, so a text
        // ending in CR LF gives a piece ending in CR LF CR LF, a blank line after it. In a text
        // without a break, end is the terminator's position, and restoring it leaves it as it was.
        const wchar_t first_break = message[end];
        message[end] = 0;
        if (language != UI_ENGLISH) append_text(cursor, LRI);
        append_text(cursor, message);
        if (language != UI_ENGLISH) append_text(cursor, PDI);
        message[end] = first_break;
        append_text(cursor, message + end);
        append_text(cursor, L"\r\n");
    }
}

// Writes all pieces, in order, into a block for one language.
template <size_t N>
void write_expected(const Block& block, const Piece (&pieces)[N], int language) {
    TextCursor cursor = make_cursor(block.get(), block.chars());
    for (const Piece& piece : pieces) append_expected(&cursor, piece, language);
}

// Writes the real report into the block, limited to the block's capacity.
void write_report(const Block& block, const DetailsInputs& inputs) {
    TextCursor cursor = make_cursor(block.get(), block.chars());
    write_details_report(&cursor, inputs);
}

// Prints the first line where the two differ, with its number, and answers whether they agree.
bool same_lines(const wchar_t* got, const wchar_t* want) {
    if (wcscmp(got, want) == 0) return true;
    size_t at = 0;
    size_t line_start = 0;
    int line_number = 1;
    while (got[at] && got[at] == want[at]) {
        if (got[at] == L'\n') {
            ++line_number;
            line_start = at + 1;
        }
        ++at;
    }
    wchar_t got_line[400];
    wchar_t want_line[400];
    swprintf(got_line, ARRAYSIZE(got_line), L"%.300ls", got + line_start);
    swprintf(want_line, ARRAYSIZE(want_line), L"%.300ls", want + line_start);
    for (wchar_t* text : {got_line, want_line}) {
        wchar_t* end = wcspbrk(text, L"\r\n");
        if (end) *end = 0;
    }
    zt::print(L"  line %d differs at column %d\n    got:  \"%ls\"\n    want: \"%ls\"\n", line_number,
              static_cast<int>(at - line_start), got_line, want_line);
    return false;
}

// Checks the report in English and in Arabic. inputs is a copy, so the language set here does not
// reach the caller. Each language gets fresh blocks, the report's only REPORT_CHARS long, so a
// report that does not fit fails the comparison.
template <size_t N>
void check_report(DetailsInputs inputs, const Piece (&pieces)[N]) {
    for (int language : {UI_ENGLISH, UI_ARABIC}) {
        inputs.language = language;
        Block got(REPORT_CHARS);
        Block want(EXPECTED_CHARS);
        // A failed allocation fails the check and stops both languages.
        if (!ZT_CHECK(got.get() && want.get())) return;
        write_report(got, inputs);
        write_expected(want, pieces, language);
        if (!ZT_CHECK(same_lines(got.get(), want.get()))) zt::print(L"  language %d\n", language);
    }
}

// Counts the CR LF separated lines that begin with prefix, the first line included; a null text
// counts none.
int count_lines_starting(const wchar_t* text, const wchar_t* prefix) {
    int count = 0;
    const size_t length = wcslen(prefix);
    for (const wchar_t* at = text; at && *at;) {
        if (wcsncmp(at, prefix, length) == 0) ++count;
        at = wcsstr(at, L"\r\n");
        if (at) at += 2;
    }
    return count;
}

}  // namespace

ZT_TEST(before_any_scan_the_report_has_the_title_executable_volume_and_empty_statistics) {
    SetBuilder current;
    SetBuilder last;
    ZT_REQUIRE(current.get() && last.get());
    DetailsInputs inputs{};
    inputs.current = current.get();
    inputs.last_cleaned = last.get();
    // Without a drive letter, the volume line ends after its label, with no isolate in Arabic. The
    // statistics line shows zeros, and the preview note is followed by a blank line and no files.
    static constexpr Piece no_drive[] = {
        same(L"ZORVEK CLEANER 1.3.5 x64"),
        executable(),
        line(L"القسم المستهدف: ", L"Target volume: "),
        line(L"المجلدات المفحوصة: 0 | ملفات أحدث من حد العمر: 0", L"Directories inspected: 0 | Files below age limit: 0"),
        line(L"معاينة أول 200 ملف؛ الحجم تقديري وقد توجد ملفات قيد الاستخدام.",
             L"First 200 files; estimated sizes may include busy files."),
        same(L""),
    };
    check_report(inputs, no_drive);

    // Without any set at all the report reads as for empty ones.
    inputs.current = nullptr;
    inputs.last_cleaned = nullptr;
    check_report(inputs, no_drive);
}

ZT_TEST(a_scan_result_lists_statistics_error_samples_and_untagged_files) {
    SetBuilder current;
    ZT_REQUIRE(current.get());
    current->directories_inspected = 12;
    current->too_new_count = 3;
    // Samples are listed in the order recorded; codes 5 and 32 are followed by their system text,
    // and the custom code by none.
    current.sample(5, STAGE_SCAN, L"C:\\Users\\u\\AppData\\Local\\Temp\\locked");
    current.sample(32, STAGE_OPEN_FOR_DELETION, L"C:\\Users\\u\\AppData\\Local\\Temp\\busy.tmp");
    current.sample(NO_SYSTEM_TEXT_CODE, STAGE_SCAN, L"C:\\Users\\u\\AppData\\Local\\Temp\\odd");
    current.directory(L"C:\\Users\\u\\AppData\\Local\\Temp");
    // 512 stays in bytes and 2048 shows as 2.0 KB. 1536000 is about 1.46 MB but shows as 1.4 MB,
    // so the decimal is cut, not rounded.
    current.file(L"a.tmp", 512);
    current.file(L"b.tmp", 2048);
    current.directory(L"C:\\Users\\u\\AppData\\Local\\Temp\\sub");
    current.file(L"c.log", 1536000);
    // Records of the clean before stay out of the list after a scan.
    SetBuilder last;
    ZT_REQUIRE(last.get());
    last.directory(L"C:\\old");
    last.file(L"gone.tmp", 1, 1);

    DetailsInputs inputs{};
    inputs.drive_letter = L'C';
    inputs.current = current.get();
    inputs.last_cleaned = last.get();
    // Each file line is the size, two spaces, then the directory joined to the name with a
    // separator.
    static constexpr Piece pieces[] = {
        same(L"ZORVEK CLEANER 1.3.5 x64"),
        executable(),
        line(L"القسم المستهدف: " LRI L"C:" PDI, L"Target volume: C:"),
        line(L"المجلدات المفحوصة: 12 | ملفات أحدث من حد العمر: 3", L"Directories inspected: 12 | Files below age limit: 3"),
        line(L"أمثلة على المسارات المستبعدة مع رمز ويندوز:", L"Examples of skipped paths with the Windows error code:"),
        line(L"5 " LRI L"[scan]" PDI L" " LRI L"C:\\Users\\u\\AppData\\Local\\Temp\\locked" PDI,
             L"5 [scan] C:\\Users\\u\\AppData\\Local\\Temp\\locked"),
        system_text(5),
        line(L"32 " LRI L"[open for deletion]" PDI L" " LRI L"C:\\Users\\u\\AppData\\Local\\Temp\\busy.tmp" PDI,
             L"32 [open for deletion] C:\\Users\\u\\AppData\\Local\\Temp\\busy.tmp"),
        system_text(32),
        line(L"536919791 " LRI L"[scan]" PDI L" " LRI L"C:\\Users\\u\\AppData\\Local\\Temp\\odd" PDI,
             L"536919791 [scan] C:\\Users\\u\\AppData\\Local\\Temp\\odd"),
        line(L"معاينة أول 200 ملف؛ الحجم تقديري وقد توجد ملفات قيد الاستخدام.",
             L"First 200 files; estimated sizes may include busy files."),
        same(L""),
        line(LRI L"512 B" PDI L"  " LRI L"C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp" PDI,
             L"512 B  C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp"),
        line(LRI L"2.0 KB" PDI L"  " LRI L"C:\\Users\\u\\AppData\\Local\\Temp\\b.tmp" PDI,
             L"2.0 KB  C:\\Users\\u\\AppData\\Local\\Temp\\b.tmp"),
        line(LRI L"1.4 MB" PDI L"  " LRI L"C:\\Users\\u\\AppData\\Local\\Temp\\sub\\c.log" PDI,
             L"1.4 MB  C:\\Users\\u\\AppData\\Local\\Temp\\sub\\c.log"),
    };
    check_report(inputs, pieces);
}

ZT_TEST(a_clean_result_shows_the_outcome_the_deferred_browsers_and_tagged_files) {
    // After a clean the window has moved the records to the last cleaned set; the counters
    // and the samples stay in the current one.
    SetBuilder current;
    SetBuilder last;
    ZT_REQUIRE(current.get() && last.get());
    // Bits 0, 4 and 5 of the deferred mask name three browser slots, which the deferred line lists
    // in slot order.
    current->deferred = {4, 40960};
    current->deferred_browser_mask = (1 << 0) | (1 << 4) | (1 << 5);
    current->changed_count = 1;
    current->failed_count = 2;
    current->verified_absent = {9, 900};
    current->replaced = {1, 10};
    current->remained = {0, 0};
    current->unverified = {1, 10};
    current->directories_inspected = 40;
    current->too_new_count = 6;
    current.sample(5, STAGE_MARK, L"D:\\cache\\locked.bin");
    last.directory(L"D:\\cache");
    last.file(L"f_000001", 100, 1);
    last.file(L"f_000002", 4096, 0);
    last.directory(L"D:\\cache\\sub");
    last.file(L"data_1", 1048576, 1);

    DetailsInputs inputs{};
    inputs.showing_clean_result = 1;
    inputs.closure_checked = 1;
    inputs.force_end_granted = 1;
    inputs.browsers_running = 0;
    inputs.browsers_unchecked = 0;
    inputs.browsers_error = 5;
    inputs.browser_names = L"Chrome, Opera / Opera GX";
    inputs.drive_letter = L'D';
    inputs.current = current.get();
    inputs.last_cleaned = last.get();
    // With a clean result and a checked closure, the closure line comes right after the title,
    // then the names line, then the executable. The outcome counters follow the volume. The
    // statistics line and the preview note do not appear, although directories_inspected and
    // too_new_count are set. The files come from the last cleaned set, each tagged by its deleted
    // flag: 100 shows as 100 B, 4096 as 4.0 KB, 1048576 as 1.0 MB.
    static constexpr Piece pieces[] = {
        same(L"ZORVEK CLEANER 1.3.5 x64"),
        line(L"إغلاق المتصفحات: عمليات متبقية 0؛ تعذّر التحقق 0; Windows: 5؛ تمت الموافقة على الإنهاء الإجباري: نعم",
             L"Browser closure: remaining processes 0; could not check 0; Windows: 5; force consent obtained: yes"),
        line(LRI L"Chrome, Opera / Opera GX" PDI, L"Chrome, Opera / Opera GX"),
        executable(),
        line(L"القسم المستهدف: " LRI L"D:" PDI, L"Target volume: D:"),
        line(L"أُجّل بسبب متصفح مفتوح: 4  " LRI L"Chrome" PDI L"  " LRI L"Opera" PDI L"  " LRI L"Opera GX" PDI,
             L"Deferred while a browser was open: 4  Chrome  Opera  Opera GX"),
        line(L"تغيّرت بعد الفحص: 1", L"Changed after the scan: 1"),
        line(L"تعذّر حذفها: 2", L"Could not be deleted: 2"),
        line(L"تأكد اختفاء المسار بعد إغلاق مقبض الحذف: 9", L"Path verified absent after closing the delete handle: 9"),
        line(L"ظهر بديل بهوية مختلفة فورًا: 1", L"Different-identity replacement appeared immediately: 1"),
        line(L"بقي الملف نفسه بعد طلب الحذف: 0", L"Same identity remained after the delete request: 0"),
        line(L"تعذّر التحقق من نتيجة الحذف: 1", L"Deletion result could not be verified: 1"),
        line(L"أمثلة على المسارات المستبعدة مع رمز ويندوز:", L"Examples of skipped paths with the Windows error code:"),
        line(L"5 " LRI L"[mark for deletion]" PDI L" " LRI L"D:\\cache\\locked.bin" PDI,
             L"5 [mark for deletion] D:\\cache\\locked.bin"),
        system_text(5),
        line(LRI L"[DELETED]" PDI L" " LRI L"100 B" PDI L"  " LRI L"D:\\cache\\f_000001" PDI,
             L"[DELETED] 100 B  D:\\cache\\f_000001"),
        line(LRI L"[SKIPPED]" PDI L" " LRI L"4.0 KB" PDI L"  " LRI L"D:\\cache\\f_000002" PDI,
             L"[SKIPPED] 4.0 KB  D:\\cache\\f_000002"),
        line(LRI L"[DELETED]" PDI L" " LRI L"1.0 MB" PDI L"  " LRI L"D:\\cache\\sub\\data_1" PDI,
             L"[DELETED] 1.0 MB  D:\\cache\\sub\\data_1"),
    };
    check_report(inputs, pieces);

    // Every slot has its own name; the deferred line ends with the last one set.
    current->deferred_browser_mask = 0x7F;
    // check_report changed only its own copy, so the language is set again here.
    inputs.language = UI_ENGLISH;
    Block got(REPORT_CHARS);
    ZT_REQUIRE(got.get());
    write_report(got, inputs);
    ZT_CHECK(wcsstr(got.get(), L"\r\nDeferred while a browser was open: 4  Chrome  Edge  Brave  Vivaldi  Opera  Opera GX  "
                               L"Firefox\r\nChanged after the scan: 1\r\n") != nullptr);
}

ZT_TEST(a_passed_and_a_failed_deletion_test_with_the_stage_legend) {
    SetBuilder current;
    ZT_REQUIRE(current.get());
    current->directories_inspected = 1;

    DetailsInputs inputs{};
    inputs.drive_letter = L'C';
    inputs.current = current.get();
    // A started test adds its result line, the path line and the stage legend between the
    // executable and the volume.
    inputs.test_started = 1;
    inputs.test_passed = 1;
    inputs.test_stage = 8;
    inputs.test_error = 0;
    inputs.test_planned_files = 3;
    inputs.test_deleted_files = 3;
    inputs.test_path = L"C:\\users\\u\\Temp\\ZORVEK-deletion-test-1234";
    static constexpr Piece passed[] = {
        same(L"ZORVEK CLEANER 1.3.5 x64"),
        executable(),
        line(L"اختبار الحذف التجريبي: PASS | المرحلة: 8 | Windows: 0 | المفحوص: 3 | المحذوف المؤكد: 3",
             L"Private deletion test: PASS | Stage: 8 | Windows: 0 | Planned: 3 | Verified deleted: 3"),
        line(LRI L"C:\\users\\u\\Temp\\ZORVEK-deletion-test-1234" PDI, L"C:\\users\\u\\Temp\\ZORVEK-deletion-test-1234"),
        line(L"المراحل: 1 تجهيز الملف؛ 2 تجهيز المجلد؛ 3 الكتابة؛ 4 الفحص؛ 5 الحذف والتحقق؛ 6 حماية Cookies؛ 7 إعادة الفحص؛ "
             L"8 نجاح.",
             L"Stages: 1 fixture creation; 2 directory; 3 writing; 4 scan; 5 delete and verify; 6 Cookies protection; "
             L"7 rescan; 8 pass."),
        line(L"القسم المستهدف: " LRI L"C:" PDI, L"Target volume: C:"),
        line(L"المجلدات المفحوصة: 1 | ملفات أحدث من حد العمر: 0", L"Directories inspected: 1 | Files below age limit: 0"),
        line(L"معاينة أول 200 ملف؛ الحجم تقديري وقد توجد ملفات قيد الاستخدام.",
             L"First 200 files; estimated sizes may include busy files."),
        same(L""),
    };
    check_report(inputs, passed);

    // A failed test, with a browser check that left processes and was refused the force consent.
    inputs.test_passed = 0;
    inputs.test_stage = 5;
    inputs.test_error = 32;
    inputs.test_deleted_files = 1;
    inputs.test_path = L"";
    // closure_checked gives the closure line even without a clean result. An empty names text and
    // an empty test path each still leave their line, now blank. Planned stays 3 from above.
    inputs.closure_checked = 1;
    inputs.force_end_granted = 0;
    inputs.browsers_running = 2;
    inputs.browsers_unchecked = 1;
    inputs.browsers_error = 87;
    inputs.browser_names = L"";
    static constexpr Piece failed[] = {
        same(L"ZORVEK CLEANER 1.3.5 x64"),
        line(L"إغلاق المتصفحات: عمليات متبقية 2؛ تعذّر التحقق 1; Windows: 87؛ تمت الموافقة على الإنهاء الإجباري: لا",
             L"Browser closure: remaining processes 2; could not check 1; Windows: 87; force consent obtained: no"),
        same(L""),
        executable(),
        line(L"اختبار الحذف التجريبي: FAIL | المرحلة: 5 | Windows: 32 | المفحوص: 3 | المحذوف المؤكد: 1",
             L"Private deletion test: FAIL | Stage: 5 | Windows: 32 | Planned: 3 | Verified deleted: 1"),
        same(L""),
        line(L"المراحل: 1 تجهيز الملف؛ 2 تجهيز المجلد؛ 3 الكتابة؛ 4 الفحص؛ 5 الحذف والتحقق؛ 6 حماية Cookies؛ 7 إعادة الفحص؛ "
             L"8 نجاح.",
             L"Stages: 1 fixture creation; 2 directory; 3 writing; 4 scan; 5 delete and verify; 6 Cookies protection; "
             L"7 rescan; 8 pass."),
        line(L"القسم المستهدف: " LRI L"C:" PDI, L"Target volume: C:"),
        line(L"المجلدات المفحوصة: 1 | ملفات أحدث من حد العمر: 0", L"Directories inspected: 1 | Files below age limit: 0"),
        line(L"معاينة أول 200 ملف؛ الحجم تقديري وقد توجد ملفات قيد الاستخدام.",
             L"First 200 files; estimated sizes may include busy files."),
        same(L""),
    };
    check_report(inputs, failed);
}

ZT_TEST(the_comparison_lines_count_against_the_previous_clean_with_its_samples) {
    SetBuilder current;
    SetBuilder last;
    ZT_REQUIRE(current.get() && last.get());
    // With comparison_done set, the comparison block follows the volume: the three counts without
    // their bytes, the caution line, then the last cleaned set's deleted, deferred and failed
    // counts and its samples.
    current->comparison_done = 1;
    current->same_as_last = {2, 200};
    current->replaced_since_last = {1, 100};
    current->new_since_last = {7, 700};
    current->directories_inspected = 5;
    current->too_new_count = 0;
    current.directory(L"C:\\Users\\u\\AppData\\Local\\Temp");
    // After a scan, the current set's file is listed plain, under the statistics.
    current.file(L"again.tmp", 10);
    last->deleted = {120, 12000};
    last->deferred = {4, 400};
    last->failed_count = 1;
    last.sample(5, STAGE_OPEN_FOR_DELETION, L"C:\\Users\\u\\AppData\\Local\\Temp\\held.tmp");
    last.sample(32, STAGE_VERIFY, L"C:\\Users\\u\\AppData\\Local\\Temp\\shared.tmp");

    DetailsInputs inputs{};
    inputs.drive_letter = L'C';
    inputs.current = current.get();
    inputs.last_cleaned = last.get();
    static constexpr Piece pieces[] = {
        same(L"ZORVEK CLEANER 1.3.5 x64"),
        executable(),
        line(L"القسم المستهدف: " LRI L"C:" PDI, L"Target volume: C:"),
        line(L"مقارنة بآخر جولة تنظيف، لنفس القسم والفئات:", L"Compared with the last cleanup, for the same volume and categories:"),
        line(L"ملفات بقيت بنفس المسار والهوية: 2", L"Same paths and identities still present: 2"),
        line(L"نفس المسار ولكن هوية جديدة (أُعيد الإنشاء أو الاستبدال): 1",
             L"Same paths but new identities (recreated or replaced): 1"),
        line(L"مسارات لم تكن ضمن الجولة السابقة: 7", L"Paths absent from the previous cleanup: 7"),
        line(L"تكرار الاسم وحده لا يعني أن الملف القديم لم يُحذف.",
             L"An identical filename alone does not establish that deletion failed."),
        line(L"نتيجة الجولة السابقة: محذوف مؤكد 120؛ مؤجل بسبب متصفح مفتوح 4؛ إخفاقات حذف أو تحقق 1",
             L"Previous cleanup: verified deleted 120; deferred for open browsers 4; delete or verification failures 1"),
        line(L"5 " LRI L"[open for deletion]" PDI L" " LRI L"C:\\Users\\u\\AppData\\Local\\Temp\\held.tmp" PDI,
             L"5 [open for deletion] C:\\Users\\u\\AppData\\Local\\Temp\\held.tmp"),
        system_text(5),
        line(L"32 " LRI L"[verify after deletion]" PDI L" " LRI L"C:\\Users\\u\\AppData\\Local\\Temp\\shared.tmp" PDI,
             L"32 [verify after deletion] C:\\Users\\u\\AppData\\Local\\Temp\\shared.tmp"),
        system_text(32),
        line(L"المجلدات المفحوصة: 5 | ملفات أحدث من حد العمر: 0", L"Directories inspected: 5 | Files below age limit: 0"),
        line(L"معاينة أول 200 ملف؛ الحجم تقديري وقد توجد ملفات قيد الاستخدام.",
             L"First 200 files; estimated sizes may include busy files."),
        same(L""),
        line(LRI L"10 B" PDI L"  " LRI L"C:\\Users\\u\\AppData\\Local\\Temp\\again.tmp" PDI,
             L"10 B  C:\\Users\\u\\AppData\\Local\\Temp\\again.tmp"),
    };
    check_report(inputs, pieces);
}

ZT_TEST(the_file_list_stops_at_200_files_across_directories) {
    SetBuilder set;
    ZT_REQUIRE(set.get());
    // These make 500 files in all, and 150 + 30 + 20 make the 200 listed, so the list ends at
    // f_000019 of d2. The deleted flag alternates, with even indexes at 0.
    static constexpr int per_directory[] = {150, 30, 320};
    for (int d = 0; d < 3; ++d) {
        wchar_t path[64];
        swprintf(path, ARRAYSIZE(path), L"C:\\cache\\d%d", d);
        set.directory(path);
        for (int f = 0; f < per_directory[d]; ++f) {
            wchar_t name[32];
            swprintf(name, ARRAYSIZE(name), L"f_%06d", f);
            set.file(name, 1024, f % 2);
        }
    }
    ZT_REQUIRE_EQ(set->candidates.count, 500ull);
    SetBuilder empty;
    ZT_REQUIRE(empty.get());

    // After a scan: 200 plain lines, the last being the 20th file of the third directory.
    DetailsInputs inputs{};
    inputs.language = UI_ENGLISH;
    inputs.current = set.get();
    inputs.last_cleaned = empty.get();
    Block got(REPORT_CHARS);
    ZT_REQUIRE(got.get());
    write_report(got, inputs);
    ZT_CHECK_EQ(count_lines_starting(got.get(), L"1.0 KB  C:\\cache\\d"), 200);
    ZT_CHECK_EQ(count_lines_starting(got.get(), L"1.0 KB  C:\\cache\\d2\\"), 20);
    // After a scan, no line carries a tag, whatever the records' deleted flags.
    ZT_CHECK_EQ(count_lines_starting(got.get(), L"["), 0);
    // The note, a blank line, and then the first file.
    const wchar_t* tail = L"busy files.\r\n\r\n1.0 KB  C:\\cache\\d0\\f_000000\r\n";
    ZT_CHECK(wcsstr(got.get(), tail) != nullptr);
    const size_t length = wcslen(got.get());
    const wchar_t* last_line = L"1.0 KB  C:\\cache\\d2\\f_000019\r\n";
    ZT_CHECK(length > wcslen(last_line) && wcscmp(got.get() + length - wcslen(last_line), last_line) == 0);

    // After a clean: the same records, now in the last cleaned set, tagged, without a heading.
    inputs.showing_clean_result = 1;
    inputs.current = empty.get();
    inputs.last_cleaned = set.get();
    // Reuses the block; the report starts again at its first unit.
    write_report(got, inputs);
    // The tags split 75/75, 15/15 and 10/10 across the three directories, so there are 100 of
    // each; f_000000 has flag 0 and comes first as SKIPPED.
    ZT_CHECK_EQ(count_lines_starting(got.get(), L"[DELETED] 1.0 KB  C:\\cache\\d"), 100);
    ZT_CHECK_EQ(count_lines_starting(got.get(), L"[SKIPPED] 1.0 KB  C:\\cache\\d"), 100);
    ZT_CHECK_EQ(count_lines_starting(got.get(), L"1.0 KB"), 0);
    ZT_CHECK(wcsstr(got.get(), L"First 200 files") == nullptr);
    ZT_CHECK(wcsstr(got.get(), L"\r\n[SKIPPED] 1.0 KB  C:\\cache\\d0\\f_000000\r\n[DELETED] 1.0 KB  C:\\cache\\d0\\f_000001\r\n") !=
             nullptr);
}

ZT_TEST(an_overlong_report_is_cut_at_the_capacity_and_stays_terminated) {
    // 200 files in a directory with a 1000-unit path make about 206,000 units.
    wchar_t path[1001];
    swprintf(path, ARRAYSIZE(path), L"C:\\");
    // Indexes 3 to 999 are 'p' with a separator at each multiple of 50, so the path has 1000 units
    // and each of the 200 file lines is longer than that.
    for (int i = 3; i < 1000; ++i) path[i] = (i % 50 == 0) ? L'\\' : L'p';
    path[1000] = 0;
    SetBuilder set;
    SetBuilder empty;
    ZT_REQUIRE(set.get() && empty.get());
    set.directory(path);
    for (int f = 0; f < 200; ++f) {
        wchar_t name[32];
        swprintf(name, ARRAYSIZE(name), L"f_%06d", f);
        set.file(name, 1);
    }
    DetailsInputs inputs{};
    // The report is in Arabic, so the isolates around sizes and paths count toward the length too.
    inputs.language = UI_ARABIC;
    inputs.drive_letter = L'C';
    inputs.current = set.get();
    inputs.last_cleaned = empty.get();

    Block whole(EXPECTED_CHARS);
    Block cut(REPORT_CHARS + 16);
    ZT_REQUIRE(whole.get() && cut.get());
    write_report(whole, inputs);
    const size_t whole_length = wcslen(whole.get());
    ZT_CHECK(whole_length > REPORT_CHARS);
    ZT_CHECK_EQ(count_lines_starting(whole.get(), LRI L"1 B" PDI L"  " LRI L"C:\\"), 200);

    // The '#' fill shows any unit written past the cursor's capacity, which is REPORT_CHARS of the
    // REPORT_CHARS + 16 allocated.
    wmemset(cut.get(), L'#', cut.chars());
    TextCursor cursor = make_cursor(cut.get(), REPORT_CHARS);
    write_details_report(&cursor, inputs);
    // The cut report keeps REPORT_CHARS - 1 units, equal to the whole report's first ones, and its
    // terminator takes the last unit; the unit just past it stays '#'.
    ZT_CHECK_EQ(wcslen(cut.get()), static_cast<size_t>(REPORT_CHARS - 1));
    ZT_CHECK(wmemcmp(cut.get(), whole.get(), REPORT_CHARS - 1) == 0);
    ZT_CHECK_EQ(static_cast<unsigned>(cut.get()[REPORT_CHARS]), static_cast<unsigned>(L'#'));

    // Tiny buffers: the start of the title, or nothing, and never a unit beyond.
    struct Case { uint64_t capacity; const wchar_t* want; };
    // Capacity 10 keeps the title's first 9 units, 2 keeps one, and 1 leaves only the terminator.
    static constexpr Case cases[] = {{10, L"ZORVEK CL"}, {2, L"Z"}, {1, L""}};
    for (const Case& c : cases) {
        wchar_t small[16];
        wmemset(small, L'#', ARRAYSIZE(small));
        TextCursor tiny = make_cursor(small, c.capacity);
        write_details_report(&tiny, inputs);
        ZT_CHECK_EQ(small, c.want);
        ZT_CHECK_EQ(static_cast<unsigned>(small[c.capacity]), static_cast<unsigned>(L'#'));
    }
}

ZT_TEST(error_samples_show_code_stage_path_and_the_system_text) {
    wchar_t denied[512];
    wchar_t sharing[512];
    wchar_t none[512];
    // The system texts are fetched as append_expected does, to build the wanted text; the custom
    // code must have none, or its expected line would be wrong.
    const DWORD denied_length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0,
                                               denied, ARRAYSIZE(denied), nullptr);
    const DWORD sharing_length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 32, 0,
                                                sharing, ARRAYSIZE(sharing), nullptr);
    ZT_REQUIRE(denied_length > 0 && sharing_length > 0);
    ZT_CHECK_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, NO_SYSTEM_TEXT_CODE, 0,
                               none, ARRAYSIZE(none), nullptr),
                0ul);
    zt::print(L"  system text for 5: \"%ls\"\n  system text for 32: \"%ls\"\n", denied, sharing);

    SetBuilder set;
    ZT_REQUIRE(set.get());
    set.sample(5, STAGE_OPEN_FOR_DELETION, L"C:\\a\\held.tmp");
    set.sample(NO_SYSTEM_TEXT_CODE, STAGE_SCAN, L"C:\\a\\odd");
    set.sample(32, STAGE_CLOSE, L"C:\\a\\shared.tmp");

    // append_error_samples takes no language, and the wanted text is the English form without
    // isolates: each sample line, then the system text with its own break plus CR LF, with none
    // after the custom code.
    wchar_t want[2048];
    swprintf(want, ARRAYSIZE(want),
             L"5 [open for deletion] C:\\a\\held.tmp\r\n%ls\r\n"
             L"536919791 [scan] C:\\a\\odd\r\n"
             L"32 [close delete handle] C:\\a\\shared.tmp\r\n%ls\r\n",
             denied, sharing);
    wchar_t got[2048];
    TextCursor cursor = make_cursor(got, ARRAYSIZE(got));
    // The '>' written first must survive, so the samples go after what the cursor already holds.
    append_text(&cursor, L">");
    append_error_samples(&cursor, set.get());
    ZT_CHECK_EQ(got[0], L'>');
    ZT_CHECK(same_lines(got + 1, want));

    // No samples, or no set: nothing at all.
    SetBuilder empty;
    ZT_REQUIRE(empty.get());
    // An empty set and a null set both append nothing, leaving an empty string.
    cursor = make_cursor(got, ARRAYSIZE(got));
    append_error_samples(&cursor, empty.get());
    append_error_samples(&cursor, nullptr);
    ZT_CHECK_EQ(got, L"");
}

// A clean of a scan that was compared with the clean before: the window copied the cleaned set,
// samples included, into the last cleaned set, so that set is this clean now. The report shows
// the clean once and leaves out the comparison, whose previous clean is gone.
ZT_TEST(after_a_clean_of_a_compared_scan_the_report_shows_that_clean_once) {
    SetBuilder current;
    SetBuilder last;
    ZT_REQUIRE(current.get() && last.get());
    for (SetBuilder* set : {&current, &last}) {
        (*set)->comparison_done = 1;
        (*set)->same_as_last = {1, 4096};
        (*set)->deleted = {1, 4096};
        (*set)->failed_count = 1;
        (*set)->verified_absent = {1, 4096};
        set->sample(32, STAGE_OPEN_FOR_DELETION, L"C:\\t\\held.tmp");
    }
    last.directory(L"C:\\t");
    last.file(L"held.tmp", 4096, 0);
    last.file(L"gone.tmp", 4096, 1);

    DetailsInputs inputs{};
    inputs.showing_clean_result = 1;
    inputs.drive_letter = L'C';
    inputs.current = current.get();
    inputs.last_cleaned = last.get();
    // The comparison lines and the previous-clean line are absent, and the one sample is listed
    // once; the tagged files come from the last cleaned set in record order.
    static constexpr Piece pieces[] = {
        same(L"ZORVEK CLEANER 1.3.5 x64"),
        executable(),
        line(L"القسم المستهدف: " LRI L"C:" PDI, L"Target volume: C:"),
        line(L"أُجّل بسبب متصفح مفتوح: 0", L"Deferred while a browser was open: 0"),
        line(L"تغيّرت بعد الفحص: 0", L"Changed after the scan: 0"),
        line(L"تعذّر حذفها: 1", L"Could not be deleted: 1"),
        line(L"تأكد اختفاء المسار بعد إغلاق مقبض الحذف: 1", L"Path verified absent after closing the delete handle: 1"),
        line(L"ظهر بديل بهوية مختلفة فورًا: 0", L"Different-identity replacement appeared immediately: 0"),
        line(L"بقي الملف نفسه بعد طلب الحذف: 0", L"Same identity remained after the delete request: 0"),
        line(L"تعذّر التحقق من نتيجة الحذف: 0", L"Deletion result could not be verified: 0"),
        line(L"أمثلة على المسارات المستبعدة مع رمز ويندوز:", L"Examples of skipped paths with the Windows error code:"),
        line(L"32 " LRI L"[open for deletion]" PDI L" " LRI L"C:\\t\\held.tmp" PDI, L"32 [open for deletion] C:\\t\\held.tmp"),
        system_text(32),
        line(LRI L"[SKIPPED]" PDI L" " LRI L"4.0 KB" PDI L"  " LRI L"C:\\t\\held.tmp" PDI, L"[SKIPPED] 4.0 KB  C:\\t\\held.tmp"),
        line(LRI L"[DELETED]" PDI L" " LRI L"4.0 KB" PDI L"  " LRI L"C:\\t\\gone.tmp" PDI, L"[DELETED] 4.0 KB  C:\\t\\gone.tmp"),
    };
    check_report(inputs, pieces);
}

// Folders the scan passed over and files gone by themselves before their turn are told only
// when there were some, in the language of the report, after a scan and after a clean.
ZT_TEST(folders_passed_over_and_files_gone_by_themselves_are_told_when_there_are_some) {
    struct Case {
        int32_t passed_over;
        uint64_t vanished;
        int32_t clean_result;
    };
    // Each case gives the folders passed over, the vanished files and whether a clean result
    // shows. The passed-over line is wanted whenever its count is above zero, but the gone line
    // only for a nonzero count in a clean result, which {0, 7, 1} shows alone.
    static constexpr Case CASES[] = {{0, 0, 0}, {3, 0, 0}, {0, 0, 1}, {2, 5, 1}, {0, 7, 1}};
    static constexpr TextPair PASSED = {L"مجلدات تُركت دون فحص (أعمق من 12 مستوى أو تغيّرت أثناء فحصها): ",
                                        L"Folders passed over (deeper than 12 levels, or changed while listed): "};
    static constexpr TextPair GONE = {L"اختفى من تلقاء نفسه قبل حذفه: ", L"Gone by itself before its deletion: "};
    for (const Case& c : CASES) {
        SetBuilder current;
        ZT_REQUIRE(current.get());
        current->passed_over_count = c.passed_over;
        current->inaccessible_count = c.passed_over;
        // Only the count of vanished files is printed, not their bytes.
        current->vanished = {c.vanished, c.vanished * 4096};
        DetailsInputs inputs{};
        inputs.drive_letter = L'C';
        inputs.current = current.get();
        inputs.showing_clean_result = c.clean_result;
        for (int language : {UI_ENGLISH, UI_ARABIC}) {
            inputs.language = language;
            Block got(REPORT_CHARS);
            write_report(got, inputs);
            wchar_t passed[160];
            wchar_t gone[160];
            swprintf(passed, ARRAYSIZE(passed), L"%ls%d\r\n", text_for(PASSED, language), c.passed_over);
            swprintf(gone, ARRAYSIZE(gone), L"%ls%llu\r\n", text_for(GONE, language), c.vanished);
            // Each line is looked for whole, with its number and CR LF, so a wrong count fails as
            // well.
            bool good = ZT_CHECK_EQ(wcsstr(got.get(), passed) != nullptr, c.passed_over > 0);
            good = ZT_CHECK_EQ(wcsstr(got.get(), gone) != nullptr, c.vanished > 0 && c.clean_result) && good;
            if (!good) zt::print(L"  %d %llu %d:\n%ls\n", c.passed_over, c.vanished, c.clean_result, got.get());
        }
    }
}
