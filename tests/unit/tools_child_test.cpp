// Tool processes run by the tools page: all output arrives in the log, the last lines included;
// input is NUL; the job object ends a tool and whatever it started; Cancel ends a running job.
#include "zt.h"
#include "fixture.h"
#include "window_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "fs/memory.h"
#include "tools/tools.h"
#include "tools/tools_internal.h"

namespace {

using zt::close_page;
using zt::enabled;

constexpr DWORD JOB_TIMEOUT_MS = 60000;

bool job_idle() {
    return g_tools.job == TOOL_JOB_NONE && g_tools.child.process == nullptr;
}

bool standin_path(wchar_t* out) {
    return path_beside_module(out, L"tool_standin.exe") != 0;
}

// Runs the stand-in as the page's current job with the given mode and value.
bool run_standin(const wchar_t* mode, const wchar_t* value, int kind) {
    wchar_t path[TOOLS_PATH_CHARS];
    if (!standin_path(path)) return false;
    const wchar_t* arguments[] = {path, mode, value};
    return run_media_tool(path, arguments, value ? 3 : 2, kind) != 0;
}

// The log's whole text, from the heap.
wchar_t* log_text() {
    wchar_t* text = alloc_zeroed<wchar_t>(LOG_COPY_CHARS);
    if (text) GetWindowTextW(GetDlgItem(g_tools.page, IDC_TOOLS_LOG), text, static_cast<int>(LOG_COPY_CHARS));
    return text;
}

bool open_download_page() {
    return open_tools_page(zt::stand_in_main_window(), TOOLS_PAGE_DOWNLOAD, UI_ENGLISH, 96, L'C') != 0;
}

DWORD process_id_in_log(const wchar_t* marker) {
    wchar_t* text = log_text();
    if (!text) return 0;
    const wchar_t* at = wcsstr(text, marker);
    const DWORD id = at ? static_cast<DWORD>(wcstoul(at + wcslen(marker), nullptr, 10)) : 0;
    free_block(text);
    return id;
}

bool grandchild_reported() {
    return process_id_in_log(L"grandchild ") != 0;
}

}  // namespace

ZT_TEST(all_output_arrives_in_order_with_the_unterminated_last_line) {
    ZT_REQUIRE(open_download_page());
    ZT_REQUIRE(run_standin(L"lines", L"150", TOOL_JOB_SETUP));
    ZT_CHECK_EQ(g_tools.job, static_cast<int32_t>(TOOL_JOB_SETUP));
    ZT_CHECK(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    ZT_CHECK(g_tools.child.read_end == nullptr && g_tools.child.job == nullptr);

    wchar_t* want = alloc_zeroed<wchar_t>(LOG_COPY_CHARS);
    ZT_REQUIRE(want);
    TextCursor cursor = make_cursor(want, LOG_COPY_CHARS);
    for (int i = 0; i < 150; ++i) {
        append_text(&cursor, L"out ");
        append_number(&cursor, static_cast<uint64_t>(i));
        append_text(&cursor, L"\r\nerr ");
        append_number(&cursor, static_cast<uint64_t>(i));
        append_text(&cursor, L"\r\n");
    }
    append_text(&cursor, L"last out\r\nfinal words without a line feed\r\n");
    wchar_t* got = log_text();
    ZT_REQUIRE(got);
    ZT_CHECK_EQ(static_cast<const wchar_t*>(got), static_cast<const wchar_t*>(want));
    free_block(got);
    free_block(want);
    close_page();
}

// Lines written in the last moment before the exit, at pauses that put the exit at different
// points of the 120 ms timer, are never lost.
ZT_TEST(lines_written_just_before_exit_are_not_lost) {
    ZT_REQUIRE(open_download_page());
    wchar_t want[600];
    TextCursor cursor = make_cursor(want, ARRAYSIZE(want));
    append_text(&cursor, L"early\r\n");
    for (int i = 0; i < 20; ++i) {
        append_text(&cursor, L"late ");
        append_number(&cursor, static_cast<uint64_t>(i));
        append_text(&cursor, L"\r\n");
    }
    append_text(&cursor, L"late end\r\n");
    static const wchar_t* const PAUSES[] = {L"0", L"35", L"70", L"100", L"118", L"125", L"160", L"245", L"361"};
    for (const wchar_t* pause : PAUSES) {
        clear_tools_log();
        ZT_REQUIRE(run_standin(L"late", pause, TOOL_JOB_SETUP));
        ZT_CHECK(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
        wchar_t* got = log_text();
        ZT_REQUIRE(got);
        if (!ZT_CHECK_EQ(static_cast<const wchar_t*>(got), static_cast<const wchar_t*>(want))) {
            zt::print(L"  pause %ls ms\n", pause);
        }
        free_block(got);
    }
    close_page();
}

// 128 KB fill the 4 KB pipe many times over: the tool waits on its full pipe, the page reads
// it over many ticks, and the end of the output still arrives. The page is hidden because
// Wine repaints the log for every line (about 45 ms each); the text is what counts here.
ZT_TEST(output_beyond_many_ticks_of_reads_arrives_to_its_end) {
    ZT_REQUIRE(open_download_page());
    ShowWindow(g_tools.page, SW_HIDE);
    ZT_REQUIRE(run_standin(L"flood", L"1600", TOOL_JOB_SETUP));
    ZT_CHECK(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    wchar_t* got = log_text();
    ZT_REQUIRE(got);
    const size_t length = wcslen(got);
    ZT_CHECK(length <= 32768);
    // Every line left in the trimmed log is whole and follows the one before it.
    int previous = -1;
    int lines = 0;
    bool ordered = true;
    for (const wchar_t* line = wcsstr(got, L"flood "); line; line = wcsstr(line + 1, L"flood ")) {
        const int number = static_cast<int>(wcstol(line + 6, nullptr, 10));
        if (previous >= 0 && number != previous + 1) ordered = false;
        const wchar_t* end = wcsstr(line, L"\r\n");
        if (!end || end - line != 79) ordered = false;
        previous = number;
        ++lines;
    }
    ZT_CHECK(ordered);
    ZT_CHECK_EQ(previous, 1599);
    ZT_CHECK(lines > 300);
    free_block(got);
    close_page();
}

namespace {

// Floods read a tick at a time by hand, so every edit of the log can be looked at: short lines
// far over the line limit, and long lines of emoji far over the character limit, shown in parts.
struct FloodCase {
    const wchar_t* mode;
    int lines;
    size_t newest_kept;   // lines the log must keep at the end, the newest
};

constexpr FloodCase FLOOD_CASES[] = {
    {L"short", 3000, LOG_MAX_LINES - LOG_TRIM_LINES},
    {L"wide",  120,  40},
};

// One line as the stand-in prints it, without its line feed; `line` is the last one.
size_t standin_line(const FloodCase& c, int line, char* out) {
    if (line == c.lines) {
        const char* last = wcscmp(c.mode, L"short") == 0 ? "short end" : "wide end \xF0\x9F\x98\x80";
        strcpy(out, last);
        return strlen(last);
    }
    if (wcscmp(c.mode, L"short") == 0) return static_cast<size_t>(sprintf(out, "s%d", line));
    int at = sprintf(out, "wide %05d ", line);
    for (int k = 0; k < 300; ++k, at += 4) memcpy(out + at, "\xF0\x9F\x98\x80", 4);
    return static_cast<size_t>(at);
}

// Everything the log would show with no limits: each line's first 1,100 bytes, converted.
wchar_t* whole_flood_text(const FloodCase& c, size_t* length) {
    const size_t capacity = static_cast<size_t>(c.lines + 1) * 1204 + 1;
    wchar_t* text = alloc_zeroed<wchar_t>(capacity);
    if (!text) return nullptr;
    static char line[1300];
    size_t at = 0;
    for (int i = 0; i <= c.lines; ++i) {
        const size_t bytes = standin_line(c, i, line);
        at += static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, line, static_cast<int>(bytes < 1100 ? bytes : 1100),
                                                      text + at, 1200));
        text[at++] = L'\r';
        text[at++] = L'\n';
    }
    *length = at;
    return text;
}

size_t count_lines(const wchar_t* text) {
    size_t lines = 0;
    for (; *text; ++text) lines += *text == L'\n';
    return lines;
}

}  // namespace

ZT_TEST(floods_leave_the_newest_lines_whole_and_in_order_and_never_half_a_character) {
    ZT_REQUIRE(open_download_page());
    for (const FloodCase& c : FLOOD_CASES) {
        clear_tools_log();
        size_t whole_length = 0;
        wchar_t* whole = whole_flood_text(c, &whole_length);
        ZT_REQUIRE(whole);
        wchar_t count[16];
        swprintf(count, ARRAYSIZE(count), L"%d", c.lines);
        ZT_REQUIRE(run_standin(c.mode, count, TOOL_JOB_SETUP));
        const ULONGLONG deadline = GetTickCount64() + JOB_TIMEOUT_MS;
        size_t most_chars = 0;
        size_t most_lines = 0;
        int half_characters = 0;
        for (;;) {
            const bool ended = WaitForSingleObject(g_tools.child.process, 0) == WAIT_OBJECT_0;
            const int drained = drain_child_output();
            wchar_t* shown = log_text();
            ZT_REQUIRE(shown);
            const size_t length = wcslen(shown);
            if (length > most_chars) most_chars = length;
            if (count_lines(shown) > most_lines) most_lines = count_lines(shown);
            if (length > 0 && IS_HIGH_SURROGATE(shown[length - 1])) ++half_characters;
            free_block(shown);
            if ((drained && ended && !log_lines_waiting()) || GetTickCount64() > deadline) break;
        }
        close_child_process();
        g_tools.job = TOOL_JOB_NONE;
        ZT_CHECK(most_chars <= LOG_LIMIT_CHARS);
        ZT_CHECK(most_lines <= static_cast<size_t>(LOG_MAX_LINES));
        ZT_CHECK_EQ(half_characters, 0);
        // What the log ends with is the end of everything printed, from the start of a line.
        wchar_t* shown = log_text();
        ZT_REQUIRE(shown);
        const size_t length = wcslen(shown);
        const bool tail = length <= whole_length && wcscmp(whole + whole_length - length, shown) == 0 &&
                          (length == whole_length || whole[whole_length - length - 1] == L'\n');
        if (!ZT_CHECK(tail)) {
            zt::print(L"  %ls: the log is not the end of the output, %llu chars\n", c.mode,
                      static_cast<unsigned long long>(length));
        }
        if (!ZT_CHECK(count_lines(shown) >= c.newest_kept)) {
            zt::print(L"  %ls: the log keeps %llu lines\n", c.mode, static_cast<unsigned long long>(count_lines(shown)));
        }
        free_block(shown);
        free_block(whole);
    }
    close_page();
}

ZT_TEST(standard_input_is_the_nul_device) {
    ZT_REQUIRE(open_download_page());
    ZT_REQUIRE(run_standin(L"stdin", nullptr, TOOL_JOB_SETUP));
    ZT_CHECK(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    wchar_t* got = log_text();
    ZT_REQUIRE(got);
    zt::print(L"  %ls", got);
    // Reading gives end of input at once, never a wait and never the page's own input.
    ZT_CHECK(wcsstr(got, L"stdin valid=1 ") == got);
    ZT_CHECK(wcsstr(got, L" read=1 bytes=0 error=0\r\n") != nullptr);
    free_block(got);
    close_page();
}

ZT_TEST(closing_the_job_ends_the_tool_and_the_process_it_started) {
    ZT_REQUIRE(open_download_page());
    ZT_REQUIRE(run_standin(L"spawn", nullptr, TOOL_JOB_DOWNLOAD));
    // Read the pipe by hand, without the timer, until the grandchild's id is in the log.
    const ULONGLONG deadline = GetTickCount64() + 20000;
    while (!grandchild_reported() && GetTickCount64() < deadline) {
        (void)drain_child_output();
        Sleep(20);
    }
    const DWORD grandchild_id = process_id_in_log(L"grandchild ");
    ZT_REQUIRE(grandchild_id != 0);
    ScopedHandle grandchild(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, grandchild_id));
    HANDLE child_copy = nullptr;
    ZT_REQUIRE(DuplicateHandle(GetCurrentProcess(), g_tools.child.process, GetCurrentProcess(), &child_copy,
                               SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
    ScopedHandle child(child_copy);
    ZT_REQUIRE(grandchild.valid());
    ZT_CHECK_EQ(WaitForSingleObject(grandchild.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    CloseHandle(g_tools.child.job);
    g_tools.child.job = nullptr;
    const HANDLE both[] = {child.get(), grandchild.get()};
    ZT_CHECK_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), static_cast<DWORD>(WAIT_OBJECT_0));

    // The page then sees its tool gone and becomes idle.
    ZT_CHECK(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    ZT_CHECK(g_tools.child.read_end == nullptr);
    close_page();
}

ZT_TEST(cancel_ends_the_whole_job_once_and_the_page_becomes_idle) {
    ZT_REQUIRE(open_download_page());
    SetWindowTextW(GetDlgItem(g_tools.page, IDC_TOOLS_LINK), L"https://example.com/v");
    ZT_REQUIRE(run_standin(L"spawn", nullptr, TOOL_JOB_DOWNLOAD));
    g_tools.download_after_inspect = 1;
    update_tools_enable_states();
    ZT_CHECK(zt::pump_until(grandchild_reported, 20000));
    ZT_CHECK(enabled(IDC_TOOLS_CANCEL));
    ZT_CHECK(!enabled(IDC_TOOLS_LINK) && !enabled(IDC_TOOLS_DOWNLOAD) && !enabled(IDC_TOOLS_SETUP));
    ZT_CHECK(!zt::language_button_enabled());

    const DWORD grandchild_id = process_id_in_log(L"grandchild ");
    ScopedHandle grandchild(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, grandchild_id));
    HANDLE child_copy = nullptr;
    ZT_REQUIRE(DuplicateHandle(GetCurrentProcess(), g_tools.child.process, GetCurrentProcess(), &child_copy,
                               SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
    ScopedHandle child(child_copy);

    HWND cancel = GetDlgItem(g_tools.page, IDC_TOOLS_CANCEL);
    SendMessageW(g_tools.page, WM_COMMAND, MAKEWPARAM(IDC_TOOLS_CANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    ZT_CHECK_EQ(g_tools.cancel_requested, 1);
    ZT_CHECK_EQ(g_tools.download_after_inspect, 0);
    ZT_CHECK(!enabled(IDC_TOOLS_CANCEL));
    SendMessageW(g_tools.page, WM_COMMAND, MAKEWPARAM(IDC_TOOLS_CANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    ZT_CHECK_EQ(g_tools.cancel_requested, 1);

    ZT_CHECK(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    DWORD code = 0;
    ZT_CHECK(GetExitCodeProcess(child.get(), &code) && code == 1);
    if (grandchild.valid()) {
        ZT_CHECK_EQ(WaitForSingleObject(grandchild.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
        ZT_CHECK(GetExitCodeProcess(grandchild.get(), &code) && code == 1);
    }
    ZT_CHECK(enabled(IDC_TOOLS_LINK) && enabled(IDC_TOOLS_DOWNLOAD) && !enabled(IDC_TOOLS_CANCEL));
    ZT_CHECK(zt::language_button_enabled());
    close_page();
}

// The uninstaller runs as a bare process, without pipe or job: its end alone finishes the job.
ZT_TEST(a_bare_process_job_finishes_when_the_process_ends) {
    ZT_REQUIRE(open_download_page());
    wchar_t path[TOOLS_PATH_CHARS];
    ZT_REQUIRE(standin_path(path));
    wchar_t command[1200];
    swprintf(command, ARRAYSIZE(command), L"\"%ls\" exit 3", path);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ZT_REQUIRE(CreateProcessW(path, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                              &started));
    CloseHandle(started.hThread);
    g_tools.child.process = started.hProcess;
    g_tools.job = TOOL_JOB_UNINSTALLER;
    update_tools_enable_states();
    ZT_CHECK(zt::pump_until(job_idle, JOB_TIMEOUT_MS));
    ZT_CHECK(enabled(IDC_TOOLS_SETUP));
    close_page();
}

ZT_TEST(a_tool_that_cannot_start_leaves_nothing_open) {
    const int handles_before = zt::count_open_handles();
    wchar_t command[] = L"\"C:\\ztest\\no such tool.exe\" --version";
    ZT_CHECK(!start_child_process(L"C:\\ztest\\no such tool.exe", command));
    ZT_CHECK(g_tools.child.process == nullptr && g_tools.child.read_end == nullptr && g_tools.child.job == nullptr);
    ZT_CHECK_EQ(zt::count_open_handles(), handles_before);
    ZT_CHECK_EQ(g_tools.job, static_cast<int32_t>(TOOL_JOB_NONE));
}
