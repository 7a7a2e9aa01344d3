// Browser closure and consent, proved with real stand-in processes started under browser names
// and with the real consent dialog answered from a second thread.
#include "zt.h"
#include "stand_ins.h"
#include "browser_list.h"
#include "fixture.h"

#include "browsers/browsers.h"
#include "browsers/browsers_internal.h"
#include "fs/memory.h"
#include "fs/text.h"

#include <cwchar>

namespace {

using browser_list::find_entry;
using browser_list::ListHolder;

// Takes an entry out of the list, closing its handle, as if it had never been listed.
void drop_entry(BrowserProcessList* list, DWORD pid) {
    // Called after the list is built, to make a listed process look as if it had never been found.
    BrowserProcess* entry = find_entry(list, pid);
    if (!entry) return;
    // The list owns each entry's handle, so it is closed before the slot is overwritten by the
    // last entry. The order of entries is not kept.
    CloseHandle(entry->process);
    *entry = list->entries[list->count - 1];
    --list->count;
}

// A stop request raised by another thread after a delay, as the window does when it is closed.
volatile LONG g_stop = 0;

// The stop callback handed to close_browsers: it reports the flag that a DelayedStop thread
// raises.
int stop_requested() {
    return g_stop != 0;
}

// A stop callback that reports a stop already raised before the closure starts.
int always_stop() {
    return 1;
}

// The delay travels in the pointer's value itself, so nothing has to outlive the caller.
DWORD WINAPI raise_stop_later(void* delay) {
    Sleep(static_cast<DWORD>(reinterpret_cast<uintptr_t>(delay)));
    InterlockedExchange(&g_stop, 1);
    return 0;
}

// The flag is cleared when the thread starts. The destructor first waits for the thread, so the
// flag cannot be raised after the object is gone, and then clears the flag again so later tests
// begin with no stop.
class DelayedStop {
public:
    explicit DelayedStop(DWORD delay_ms) {
        InterlockedExchange(&g_stop, 0);
        thread_ = CreateThread(nullptr, 0, raise_stop_later, reinterpret_cast<void*>(static_cast<uintptr_t>(delay_ms)), 0,
                               nullptr);
    }
    DelayedStop(const DelayedStop&) = delete;
    DelayedStop& operator=(const DelayedStop&) = delete;
    ~DelayedStop() {
        if (thread_) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        InterlockedExchange(&g_stop, 0);
    }
    // False when CreateThread failed; no stop will then be raised.
    [[nodiscard]] bool started() const { return thread_ != nullptr; }

private:
    HANDLE thread_ = nullptr;
};

// A FILETIME counts 100-ns ticks split over two 32-bit halves; they are joined here into one count
// that can be compared.
uint64_t as_ticks(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

uint64_t now_ticks() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return as_ticks(now);
}

// Gives 0 when the times cannot be read; the caller requires a nonzero result before using it.
uint64_t exit_ticks(HANDLE process) {
    FILETIME created{}, exited{}, kernel_time{}, user_time{};
    if (!GetProcessTimes(process, &created, &exited, &kernel_time, &user_time)) return 0;
    return as_ticks(exited);
}

// 10000 ticks of 100 ns make one millisecond.
constexpr uint64_t TICKS_PER_MS = 10000;

}  // namespace

ZT_TEST(consent_texts_are_exact_in_both_languages) {
    // force 0 selects the text for the first request for normal closure, and 1 the text asking to
    // force-end what is still running.
    struct Case {
        int force;
        int language;
        const wchar_t* names;
        uint32_t running;
        const wchar_t* want;
    };
    static constexpr Case cases[] = {
        {0, UI_ENGLISH, L"Chrome, Edge", 7,
         L"ZORVEK will close these browsers before cleanup:\r\nChrome, Edge\r\nProcesses: 7\r\n\r\nSave your work first; "
         L"downloads may stop and unsaved data may be lost. The program will request normal closure, then rescan and show "
         L"the updated size before deletion confirmation.\r\n\r\nAllow closing these browsers?"},
        {1, UI_ENGLISH, L"Firefox", 1,
         L"Browser processes are still open or running in the background:\r\nFirefox\r\nProcesses: 1\r\n\r\nAllow "
         L"force-ending these processes? Unsaved form data may be lost and downloads may stop. No cancels cleanup; "
         L"processes will not be forced to end without permission."},
        {0, UI_ARABIC, L"Opera / Opera GX", 12,
         L"سيغلق الزورفيك المتصفحات التالية قبل التنظيف:\r\nOpera / Opera GX\r\nعدد العمليات: 12\r\n\r\nاحفظ عملك أولًا؛ "
         L"قد تتوقف التنزيلات وتضيع بيانات غير محفوظة. سيطلب البرنامج الإغلاق العادي، ثم يعيد الفحص ويعرض الحجم الجديد قبل "
         L"تأكيد الحذف.\r\n\r\nهل توافق على إغلاق المتصفحات؟"},
        {1, UI_ARABIC, L"Edge, Firefox", 3,
         L"بقيت عمليات متصفحات مفتوحة أو تعمل في الخلفية:\r\nEdge, Firefox\r\nعدد العمليات: 3\r\n\r\nهل توافق على "
         L"إنهائها إجباريًا؟ قد تفقد بيانات النماذج غير المحفوظة وتتوقف التنزيلات. اختيار «لا» يلغي التنظيف؛ لن يتم "
         L"إنهاؤها دون موافقتك."},
        {1, UI_ENGLISH, L"", 0,
         L"Browser processes are still open or running in the background:\r\n\r\nProcesses: 0\r\n\r\nAllow force-ending "
         L"these processes? Unsaved form data may be lost and downloads may stop. No cancels cleanup; processes will not "
         L"be forced to end without permission."},
    };
    for (const Case& c : cases) {
        BrowserSummary summary{};
        summary.running = c.running;
        // Copies the names into the summary's fixed field, as a built summary would hold them.
        swprintf(summary.names, ARRAYSIZE(summary.names), L"%ls", c.names);
        wchar_t text[CONSENT_TEXT_CHARS];
        // The '#' fill shows any character the composer leaves unwritten and any missing
        // terminator.
        wmemset(text, L'#', ARRAYSIZE(text));
        compose_browser_consent(text, ARRAYSIZE(text), c.force, c.language, summary);
        if (!ZT_CHECK_EQ(text, c.want)) zt::print(L"  force %d, language %d\n", c.force, c.language);
    }

    // Cut where the buffer ends, always terminated, never beyond it.
    BrowserSummary summary{};
    summary.running = 2;
    swprintf(summary.names, ARRAYSIZE(summary.names), L"Chrome");
    wchar_t small[64];
    wmemset(small, L'#', ARRAYSIZE(small));
    // With room for 52, the 48-character heading, its CRLF and one letter of the names fill 51
    // slots and the terminator takes the last. small[52] must keep its '#'.
    compose_browser_consent(small, 52, 0, UI_ENGLISH, summary);
    ZT_CHECK_EQ(small, L"ZORVEK will close these browsers before cleanup:\r\nC");
    ZT_CHECK_EQ(static_cast<unsigned>(small[52]), static_cast<unsigned>(L'#'));

    // Names that fill their whole field without a terminator are read no further.
    wmemset(summary.names, L'x', ARRAYSIZE(summary.names));
    wchar_t text[CONSENT_TEXT_CHARS];
    compose_browser_consent(text, ARRAYSIZE(text), 0, UI_ENGLISH, summary);
    // The names are read for at most BROWSER_NAMES_CHARS − 1 characters. The process label
    // therefore starts after the 50 characters of heading and CRLF, plus that many names.
    const wchar_t* label = wcsstr(text, L"\r\nProcesses: 2\r\n");
    ZT_REQUIRE(label != nullptr);
    ZT_CHECK_EQ(static_cast<long long>(label - text), static_cast<long long>(50 + BROWSER_NAMES_CHARS - 1));

    // The Arabic box type is the English one with the extra bits 0x180000 set.
    ZT_CHECK_EQ(consent_box_type(UI_ENGLISH), 0x134u);
    ZT_CHECK_EQ(consent_box_type(UI_ARABIC), 0x180134u);
    // The caption equals the Arabic main window title checked in the application tests.
    ZT_CHECK_EQ(CONSENT_CAPTION, L"ZORVEK CLEANER 1.3.5 x64 — الزورفيك للتنظيف");
}

namespace {

// This is shared between the test thread and the dialog thread. The test fills force, language and
// summary before starting the thread; the thread writes owner and answer, and the test reads
// answer only after the thread has ended.
struct DialogRun {
    int force;
    int language;
    BrowserSummary summary;
    HWND owner;
    int answer;
};

// The dialog's thread: it owns the window the box belongs to, as the main window would.
DWORD WINAPI run_consent(void* context) {
    auto* run = static_cast<DialogRun*>(context);
    // The owner is created on the dialog thread, so the box belongs to that thread and
    // EnumThreadWindows on its id finds it.
    run->owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    // This blocks until the box is answered; owner may be null if the window could not be created.
    run->answer = ask_browser_consent(run->owner, static_cast<ConsentRound>(run->force), run->language, run->summary);
    if (run->owner) DestroyWindow(run->owner);
    return 0;
}

struct BoxSearch {
    HWND found;
};

// Stops the enumeration at the first window of the standard dialog class "#32770" and records it.
BOOL CALLBACK find_dialog(HWND window, LPARAM context) {
    wchar_t name[32];
    if (!GetClassNameW(window, name, ARRAYSIZE(name)) || wcscmp(name, L"#32770") != 0) return TRUE;
    reinterpret_cast<BoxSearch*>(context)->found = window;
    return FALSE;
}

// Polls 500 times, 20 ms apart, about 10 s in all. It returns only a box that is already visible,
// and null if none appears.
HWND wait_for_box(DWORD thread_id) {
    for (int i = 0; i < 500; ++i) {
        BoxSearch search{nullptr};
        EnumThreadWindows(thread_id, find_dialog, reinterpret_cast<LPARAM>(&search));
        if (search.found && IsWindowVisible(search.found)) return search.found;
        Sleep(20);
    }
    return nullptr;
}

enum Answer { CLICK_YES, CLICK_NO, PRESS_ENTER };

}  // namespace

ZT_TEST(consent_dialog_shows_the_text_defaults_to_no_and_returns_the_answer) {
    struct Case {
        int force;
        int language;
        Answer answer;
        int want;
    };
    static constexpr Case cases[] = {
        {0, UI_ENGLISH, CLICK_YES, 1},
        {0, UI_ENGLISH, CLICK_NO, 0},
        {1, UI_ENGLISH, PRESS_ENTER, 0},
        {1, UI_ARABIC, CLICK_YES, 1},
        {0, UI_ARABIC, PRESS_ENTER, 0},
        {1, UI_ARABIC, CLICK_NO, 0},
    };
    // Kept beyond the test, in case a dialog is never found and its thread outlives the test.
    static DialogRun runs[ARRAYSIZE(cases)];
    for (size_t i = 0; i < ARRAYSIZE(cases); ++i) {
        const Case& c = cases[i];
        zt::print(L"  force %d, language %d, answer %d\n", c.force, c.language, static_cast<int>(c.answer));
        DialogRun& run = runs[i];
        run.force = c.force;
        run.language = c.language;
        run.summary.running = 4;
        swprintf(run.summary.names, ARRAYSIZE(run.summary.names), L"Chrome, Firefox");
        // Set to −1 before each run, so a thread that never writes an answer fails the check
        // against 0 or 1.
        run.answer = -1;
        DWORD thread_id = 0;
        // The id lets the test find the box among that thread's windows; the handle is used to
        // wait for the thread's end.
        ScopedHandle thread(CreateThread(nullptr, 0, run_consent, &run, 0, &thread_id));
        ZT_REQUIRE(thread.valid());

        HWND box = wait_for_box(thread_id);
        ZT_REQUIRE(box != nullptr);
        ZT_CHECK(run.owner != nullptr);
        ZT_CHECK(GetWindow(box, GW_OWNER) == run.owner);

        wchar_t caption[256];
        GetWindowTextW(box, caption, ARRAYSIZE(caption));
        ZT_CHECK_EQ(caption, CONSENT_CAPTION);
        wchar_t want_text[CONSENT_TEXT_CHARS];
        compose_browser_consent(want_text, ARRAYSIZE(want_text), c.force, c.language, run.summary);
        wchar_t shown[CONSENT_TEXT_CHARS];
        // The box's message text is read from its control with id 0xFFFF and must match what
        // compose_browser_consent builds.
        GetDlgItemTextW(box, 0xFFFF, shown, ARRAYSIZE(shown));
        ZT_CHECK_EQ(shown, want_text);

        // No is the default push button and has the focus, so Enter answers No.
        HWND yes = GetDlgItem(box, IDYES);
        HWND no = GetDlgItem(box, IDNO);
        ZT_REQUIRE(yes != nullptr && no != nullptr);
        // Only Yes and No exist; there is no Cancel.
        ZT_CHECK(GetDlgItem(box, IDCANCEL) == nullptr);
        // The low four style bits hold the button type, so this tells the default push button from
        // a plain one.
        ZT_CHECK_EQ(GetWindowLongPtrW(no, GWL_STYLE) & 0xF, static_cast<LONG_PTR>(BS_DEFPUSHBUTTON));
        ZT_CHECK_EQ(GetWindowLongPtrW(yes, GWL_STYLE) & 0xF, static_cast<LONG_PTR>(BS_PUSHBUTTON));
        GUITHREADINFO focus{};
        focus.cbSize = sizeof(focus);
        ZT_CHECK(GetGUIThreadInfo(thread_id, &focus) && focus.hwndFocus == no);
        // Windows answers IDNO; Wine 8's message box never sets a default id and answers IDOK.
        const LRESULT default_id = SendMessageW(box, DM_GETDEFID, 0, 0);
        ZT_CHECK_EQ(static_cast<unsigned>(HIWORD(default_id)), static_cast<unsigned>(DC_HASDEFID));
        const int default_button = LOWORD(default_id);
        ZT_CHECK(default_button == IDNO || (zt::is_wine() && default_button == IDOK));

        if (c.answer == PRESS_ENTER) {
            // Enter is posted as a key press to the box; with No as the default, both Enter cases
            // expect 0.
            PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
            PostMessageW(box, WM_KEYUP, VK_RETURN, 0);
        } else {
            // Posting the click keeps the test thread from blocking while the dialog thread
            // handles it.
            PostMessageW(GetDlgItem(box, c.answer == CLICK_YES ? IDYES : IDNO), BM_CLICK, 0, 0);
        }
        // The dialog thread must end within 10 s; once it has, its answer can be read.
        ZT_REQUIRE_EQ(WaitForSingleObject(thread.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
        ZT_CHECK_EQ(run.answer, c.want);
    }
}

ZT_TEST(polite_closure_ends_windowed_browsers_and_leaves_other_programs_alone) {
    zt::StandIns children(L"C:\\ztest\\closure\\polite");
    const int chrome = children.start_browser(L"chrome.exe", L"window");
    const int edge = children.start_browser(L"msedge.exe", L"window");
    const int notes = children.start_browser(L"notes.exe", L"window");
    ZT_REQUIRE(chrome >= 0 && edge >= 0 && notes >= 0);
    ZT_REQUIRE(children.wait_window(chrome) != nullptr);
    ZT_REQUIRE(children.wait_window(edge) != nullptr);
    ZT_REQUIRE(children.wait_window(notes) != nullptr);

    uint32_t error = 0;
    ListHolder list(build_browser_list(&error));
    ZT_REQUIRE(list.get() != nullptr);
    ZT_REQUIRE_EQ(list.get()->count, 2u);
    ZT_CHECK_EQ(list.get()->unchecked, 0u);

    const ULONGLONG start = GetTickCount64();
    close_browsers(list.get(), 0, stop_requested);
    // Read as soon as the closure returns, so that the lag below measures its own wait.
    const uint64_t returned = now_ticks();
    const ULONGLONG elapsed = GetTickCount64() - start;
    zt::print(L"  polite closure took %llu ms\n", elapsed);

    ZT_CHECK(!children.runs(chrome));
    ZT_CHECK(!children.runs(edge));
    // Exit code 0 marks an end by normal closure; the forced tests expect 1.
    ZT_CHECK_EQ(children.exit_code(chrome), 0ul);
    ZT_CHECK_EQ(children.exit_code(edge), 0ul);
    ZT_CHECK(children.runs(notes));
    ZT_CHECK_EQ(list.get()->last_error, 0u);
    ZT_CHECK_EQ(count_running(list.get()), 0u);
    ZT_CHECK(elapsed < 10000);

    // The wait ends within one polling step of the last browser's end.
    const uint64_t chrome_exit = exit_ticks(children[chrome].process);
    const uint64_t edge_exit = exit_ticks(children[edge].process);
    const uint64_t last_exit = chrome_exit > edge_exit ? chrome_exit : edge_exit;
    ZT_REQUIRE(last_exit != 0);
    // Clamped at 0 in case the clock reads the return as earlier than the exit.
    const uint64_t lag_ms = returned > last_exit ? (returned - last_exit) / TICKS_PER_MS : 0;
    zt::print(L"  returned %llu ms after the last browser ended\n", static_cast<unsigned long long>(lag_ms));
    ZT_CHECK(lag_ms <= 400);
}

ZT_TEST(stubborn_and_background_browsers_outlast_the_polite_wait_and_are_ended_by_force) {
    zt::StandIns children(L"C:\\ztest\\closure\\forced");
    const int chrome = children.start_browser(L"chrome.exe", L"stubborn");
    // The stubborn one ignores WM_CLOSE and the sleeping one has no window, so the polite round
    // can end neither.
    const int firefox = children.start_browser(L"firefox.exe", L"sleep");
    ZT_REQUIRE(chrome >= 0 && firefox >= 0);
    ZT_REQUIRE(children.wait_window(chrome) != nullptr);

    uint32_t error = 0;
    ListHolder list(build_browser_list(&error));
    ZT_REQUIRE(list.get() != nullptr);
    ZT_REQUIRE_EQ(list.get()->count, 2u);

    ULONGLONG start = GetTickCount64();
    close_browsers(list.get(), 0, stop_requested);
    ULONGLONG elapsed = GetTickCount64() - start;
    zt::print(L"  polite closure took %llu ms\n", elapsed);
    // The polite round runs its whole wait before giving up, which the bounds put at about 10 s.
    ZT_CHECK(elapsed >= 9500 && elapsed < 13000);
    ZT_CHECK(children.runs(chrome));
    ZT_CHECK(children.runs(firefox));
    ZT_CHECK_EQ(list.get()->last_error, 0u);

    // The second dialog names both: the window that ignored WM_CLOSE and the windowless one.
    BrowserSummary summary{};
    summarize_browser_list(list.get(), &summary, BROWSER_NAMES_CHARS);
    ZT_CHECK_EQ(summary.running, 2u);
    // The names follow the order of the list: when the first entry has browser 0, Chrome comes
    // first.
    const wchar_t* want_names = list.get()->entries[0].browser == 0 ? L"Chrome, Firefox" : L"Firefox, Chrome";
    ZT_CHECK_EQ(summary.names, want_names);

    start = GetTickCount64();
    // The second round force-ends both; exit code 1 marks a forced end.
    close_browsers(list.get(), 1, stop_requested);
    elapsed = GetTickCount64() - start;
    zt::print(L"  forced closure took %llu ms\n", elapsed);
    ZT_CHECK(elapsed < 5000);
    ZT_CHECK_EQ(children.exit_code(chrome), 1ul);
    ZT_CHECK_EQ(children.exit_code(firefox), 1ul);
    ZT_CHECK_EQ(list.get()->last_error, 0u);
    ZT_CHECK_EQ(count_running(list.get()), 0u);
}

ZT_TEST(forced_closure_ends_only_processes_that_still_prove_to_be_the_listed_ones) {
    zt::StandIns children(L"C:\\ztest\\closure\\identity");
    const int altered_time = children.start_browser(L"chrome.exe", L"sleep");
    const int altered_image = children.start_browser(L"chrome.exe", L"sleep");
    const int holder = children.start_browser(L"chrome.exe", L"sleep");
    const int genuine = children.start_browser(L"chrome.exe", L"sleep");
    // Started a clock tick later, as a process that takes over a freed id would be.
    Sleep(100);
    const int reused = children.start_browser(L"chrome.exe", L"sleep");
    ZT_REQUIRE(altered_time >= 0 && altered_image >= 0 && holder >= 0 && reused >= 0 && genuine >= 0);

    uint32_t error = 0;
    ListHolder list(build_browser_list(&error));
    ZT_REQUIRE(list.get() != nullptr);
    ZT_REQUIRE_EQ(list.get()->count, 5u);
    // The later process is taken out of the list: only the id it took over points to it.
    const BrowserProcess* reused_entry = find_entry(list.get(), children[reused].pid);
    const BrowserProcess* holder_before = find_entry(list.get(), children[holder].pid);
    ZT_REQUIRE(reused_entry && holder_before);
    ZT_REQUIRE(CompareFileTime(&reused_entry->created, &holder_before->created) != 0);
    drop_entry(list.get(), children[reused].pid);
    BrowserProcess* time_entry = find_entry(list.get(), children[altered_time].pid);
    BrowserProcess* image_entry = find_entry(list.get(), children[altered_image].pid);
    BrowserProcess* holder_entry = find_entry(list.get(), children[holder].pid);
    ZT_REQUIRE(time_entry && image_entry && holder_entry);
    // Started one tick later than listed: another process than the one consented to.
    time_entry->created.dwLowDateTime ^= 1;
    // Listed as Firefox, but its image is chrome.exe.
    image_entry->browser = 5;
    // The listed process's id now names the later process, as after reuse.
    holder_entry->pid = children[reused].pid;
    // Five listed, one dropped: four remain, and only the genuine one still matches in every way.
    ZT_REQUIRE_EQ(list.get()->count, 4u);

    const ULONGLONG start = GetTickCount64();
    close_browsers(list.get(), 1, stop_requested);
    const ULONGLONG elapsed = GetTickCount64() - start;
    zt::print(L"  forced closure took %llu ms\n", elapsed);

    ZT_CHECK_EQ(children.exit_code(genuine), 1ul);
    ZT_CHECK(children.runs(altered_time));
    ZT_CHECK(children.runs(altered_image));
    ZT_CHECK(children.runs(holder));
    ZT_CHECK(children.runs(reused));
    // The entries refused for not matching leave ERROR_ACCESS_DENIED in last_error.
    ZT_CHECK_EQ(list.get()->last_error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    // The survivors keep the wait to its whole 5 s budget.
    ZT_CHECK(elapsed >= 4500 && elapsed < 8000);
    ZT_CHECK_EQ(count_running(list.get()), 3u);
}

ZT_TEST(a_process_that_cannot_be_reopened_is_recorded_and_the_rest_go_on) {
    zt::StandIns children(L"C:\\ztest\\closure\\reopen");
    const int listed = children.start_browser(L"msedge.exe", L"sleep");
    const int next = children.start_browser(L"msedge.exe", L"sleep");
    ZT_REQUIRE(listed >= 0 && next >= 0);

    uint32_t error = 0;
    ListHolder list(build_browser_list(&error));
    ZT_REQUIRE(list.get() != nullptr);
    ZT_REQUIRE_EQ(list.get()->count, 2u);
    BrowserProcess* entry = find_entry(list.get(), children[listed].pid);
    ZT_REQUIRE(entry != nullptr);
    // An id no process has: OpenProcess refuses it.
    entry->pid = 0xFFFFFFF0u;
    // Put it last so that its error is the one left in last_error.
    if (entry != &list.get()->entries[1]) {
        const BrowserProcess moved = *entry;
        *entry = list.get()->entries[1];
        list.get()->entries[1] = moved;
    }

    // The stop comes at 400 ms and must cut the forced wait short, which is why the elapsed time
    // must stay under 1500 ms.
    DelayedStop stop(400);
    ZT_REQUIRE(stop.started());
    const ULONGLONG start = GetTickCount64();
    close_browsers(list.get(), 1, stop_requested);
    const ULONGLONG elapsed = GetTickCount64() - start;
    zt::print(L"  forced closure with a stop request took %llu ms\n", elapsed);

    ZT_CHECK_EQ(children.exit_code(next), 1ul);
    ZT_CHECK(children.runs(listed));
    // OpenProcess on an id no process has fails with ERROR_INVALID_PARAMETER, and being last, that
    // error is the one kept.
    ZT_CHECK_EQ(list.get()->last_error, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    ZT_CHECK(elapsed < 1500);
}

ZT_TEST(a_stop_request_ends_the_closure_promptly) {
    zt::StandIns children(L"C:\\ztest\\closure\\stop");
    const int stubborn = children.start_browser(L"chrome.exe", L"stubborn");
    const int polite = children.start_browser(L"brave.exe", L"window");
    ZT_REQUIRE(stubborn >= 0 && polite >= 0);
    ZT_REQUIRE(children.wait_window(stubborn) != nullptr);
    ZT_REQUIRE(children.wait_window(polite) != nullptr);
    uint32_t error = 0;
    ListHolder list(build_browser_list(&error));
    ZT_REQUIRE(list.get() != nullptr);
    ZT_REQUIRE_EQ(list.get()->count, 2u);

    // Requested before the start: nothing is posted and nothing is ended.
    close_browsers(list.get(), 0, always_stop);
    close_browsers(list.get(), 1, always_stop);
    Sleep(1000);
    ZT_CHECK(children.runs(stubborn));
    ZT_CHECK(children.runs(polite));

    // Requested during the polite wait: it ends within a step, the stubborn browser still open.
    {
        DelayedStop stop(500);
        ZT_REQUIRE(stop.started());
        const ULONGLONG start = GetTickCount64();
        close_browsers(list.get(), 0, stop_requested);
        const ULONGLONG elapsed = GetTickCount64() - start;
        zt::print(L"  polite closure with a stop request after 500 ms took %llu ms\n", elapsed);
        // The stop at 500 ms must end the wait within a polling step; the lower bound shows it did
        // not end before the stop.
        ZT_CHECK(elapsed >= 400 && elapsed < 1500);
    }
    ZT_CHECK(children.runs(stubborn));
    // The polite browser closes normally during those 500 ms, so its exit code is 0.
    ZT_CHECK_EQ(children.exit_code(polite), 0ul);

    // No list: nothing to do.
    close_browsers(nullptr, 0, stop_requested);
    // With no list, close_browsers returns even when the stop callback is null.
    close_browsers(nullptr, 1, nullptr);
}
