// Closing the user's browsers before their caches are cleaned: nothing is closed without the
// user's consent, and nothing is ended by force without a second one.
#include "browsers/browsers.h"
#include "browsers/browsers_internal.h"
#include "fs/memory.h"
#include "fs/text.h"
#include "zorvek_version.h"

struct ConsentTexts {
    TextPair header;
    TextPair question;
};

// Row 0 is the first consent (close politely), row 1 the second (end by force).
static constexpr ConsentTexts CONSENT_TEXTS[] = {
    {{L"سيغلق الزورفيك المتصفحات التالية قبل التنظيف:\r\n",
      L"ZORVEK will close these browsers before cleanup:\r\n"},
     {L"\r\n\r\nاحفظ عملك أولًا؛ قد تتوقف التنزيلات وتضيع بيانات غير محفوظة. سيطلب البرنامج الإغلاق العادي، ثم يعيد الفحص "
      L"ويعرض الحجم الجديد قبل تأكيد الحذف.\r\n\r\nهل توافق على إغلاق المتصفحات؟",
      L"\r\n\r\nSave your work first; downloads may stop and unsaved data may be lost. The program will request normal "
      L"closure, then rescan and show the updated size before deletion confirmation.\r\n\r\nAllow closing these browsers?"}},
    {{L"بقيت عمليات متصفحات مفتوحة أو تعمل في الخلفية:\r\n",
      L"Browser processes are still open or running in the background:\r\n"},
     {L"\r\n\r\nهل توافق على إنهائها إجباريًا؟ قد تفقد بيانات النماذج غير المحفوظة وتتوقف التنزيلات. اختيار «لا» يلغي "
      L"التنظيف؛ لن يتم إنهاؤها دون موافقتك.",
      L"\r\n\r\nAllow force-ending these processes? Unsaved form data may be lost and downloads may stop. No cancels "
      L"cleanup; processes will not be forced to end without permission."}},
};

static constexpr TextPair COUNT_LABEL = {L"\r\nعدد العمليات: ", L"\r\nProcesses: "};

// The main window's creation title, in both languages alike.
const wchar_t CONSENT_CAPTION[] = ZORVEK_PRODUCT_LINE L" — الزورفيك للتنظيف";

static constexpr DWORD WAIT_STEP_MS = 100;
static constexpr int POLITE_WAIT_STEPS = 100;
static constexpr int FORCED_WAIT_STEPS = 50;

// The names are read no further than their field, terminated or not.
void compose_browser_consent(wchar_t* buffer, uint32_t capacity, int force, int language, const BrowserSummary& summary) {
    if (!buffer || capacity == 0) return;
    const ConsentTexts& texts = CONSENT_TEXTS[force ? 1 : 0];
    wchar_t names[ARRAYSIZE(summary.names)];
    for (size_t i = 0; i < ARRAYSIZE(names); ++i) names[i] = summary.names[i];
    names[ARRAYSIZE(names) - 1] = 0;

    TextCursor cursor = make_cursor(buffer, capacity);
    append_text(&cursor, text_for(texts.header, language));
    append_text(&cursor, names);
    append_text(&cursor, text_for(COUNT_LABEL, language));
    append_number(&cursor, summary.running);
    append_text(&cursor, text_for(texts.question, language));
}

// No is the default, so Enter alone never closes or ends anything.
UINT consent_box_type(int language) {
    const UINT type = MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2;
    return language == UI_ENGLISH ? type : type | MB_RTLREADING | MB_RIGHT;
}

int ask_browser_consent(HWND owner, ConsentRound round, int language, const BrowserSummary& summary) {
    wchar_t text[CONSENT_TEXT_CHARS];
    compose_browser_consent(text, ARRAYSIZE(text), round == CONSENT_FORCE_END ? 1 : 0, language, summary);
    return MessageBoxW(owner, text, CONSENT_CAPTION, consent_box_type(language)) == IDYES ? 1 : 0;
}

// Only a zero wait that times out proves a process runs; a failed wait proves nothing, so
// such an entry is neither sent WM_CLOSE nor ended.
static int is_running(HANDLE process) {
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

static int stop_now(CancelCheck cancelled) {
    return cancelled && cancelled() != 0;
}

// Runs on the worker: it only posts, since a send would wait on a browser that may hang.
// The list's open handle keeps an entry's id from being reused while its process runs, so a
// window of that id belongs to the listed process.
BOOL CALLBACK post_close_to_window(HWND window, LPARAM context) {
    auto* list = reinterpret_cast<BrowserProcessList*>(context);
    if (!list || !IsWindowVisible(window)) return TRUE;
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(window, &pid)) return TRUE;
    for (uint32_t i = 0; i < list->count; ++i) {
        const BrowserProcess& entry = list->entries[i];
        if (entry.pid != pid || !is_running(entry.process)) continue;
        if (!PostMessageW(window, WM_CLOSE, 0, 0)) list->last_error = GetLastError();
        break;
    }
    return TRUE;
}

// The id is opened anew, so the process behind it must be proved to be the listed one: the
// same start, the user's own session and account, and the same browser image.
static int is_listed_process(HANDLE process, const BrowserProcess& entry) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel_time{};
    FILETIME user_time{};
    if (!GetProcessTimes(process, &created, &exited, &kernel_time, &user_time)) return 0;
    if (CompareFileTime(&created, &entry.created) != 0) return 0;
    if (same_session(entry.pid) != 1) return 0;
    if (same_user(process) != 1) return 0;
    return image_browser_index(process) == static_cast<int>(entry.browser);
}

static void end_listed_process(BrowserProcessList* list, const BrowserProcess& entry) {
    ScopedHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, entry.pid));
    if (!process.valid()) {
        list->last_error = GetLastError();
        return;
    }
    if (!is_listed_process(process.get(), entry)) {
        list->last_error = ERROR_ACCESS_DENIED;
        return;
    }
    if (!TerminateProcess(process.get(), 1)) list->last_error = GetLastError();
}

// Polls every 100 ms, so the wait ends within one step of the last listed process ending.
static void wait_for_exit(const BrowserProcessList* list, int steps, CancelCheck cancelled) {
    for (;;) {
        if (stop_now(cancelled)) return;
        if (count_running(list) == 0) return;
        Sleep(WAIT_STEP_MS);
        if (--steps <= 0) return;
    }
}

void close_browsers(BrowserProcessList* list, int force, CancelCheck cancelled) {
    if (!list || stop_now(cancelled)) return;
    if (!force) {
        if (!EnumWindows(post_close_to_window, reinterpret_cast<LPARAM>(list))) list->last_error = GetLastError();
        wait_for_exit(list, POLITE_WAIT_STEPS, cancelled);
        return;
    }
    for (uint32_t i = 0; i < list->count; ++i) {
        if (stop_now(cancelled)) return;
        const BrowserProcess& entry = list->entries[i];
        if (!is_running(entry.process)) continue;
        end_listed_process(list, entry);
    }
    wait_for_exit(list, FORCED_WAIT_STEPS, cancelled);
}
