// The test harness: registration, checks, the run and its report.
#include "zt.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace zt {
namespace {

// Tests form a singly linked list in registration order, built by the static initializers that
// ZT_TEST expands to.
Case* g_first = nullptr;
Case* g_last = nullptr;
// This flag is reset by run_all before each test and raised by either report_failure function.
bool g_current_failed = false;

void write_utf8(const wchar_t* text) {
    char bytes[8192];
    // With -1 as the length, n counts the terminator, so n - 1 bytes are written. Text that needs
    // more than 8192 bytes gives 0, and nothing is written.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, static_cast<int>(sizeof(bytes)), nullptr, nullptr);
    if (n > 0) {
        fwrite(bytes, 1, static_cast<size_t>(n - 1), stdout);
        fflush(stdout);
    }
}

}  // namespace

int register_case(Case* c) {
    if (g_last) g_last->next = c; else g_first = c;
    g_last = c;
    // The result is 1 so that the call can initialize the static int declared by ZT_TEST.
    return 1;
}

bool current_failed() { return g_current_failed; }

bool full_size() {
    wchar_t value[16] = {};
    DWORD n = GetEnvironmentVariableW(L"ZORVEK_STRESS", value, 16);
    // The length check rejects a value that does not fit, since n is then the size needed. Only
    // the exact, case-sensitive text "full" counts.
    return n > 0 && n < 16 && wcscmp(value, L"full") == 0;
}

long long scaled(long long short_size, long long full_size_value) {
    // For example, scaled(100, 10000) gives 100 unless ZORVEK_STRESS=full is set.
    return full_size() ? full_size_value : short_size;
}

void print(const wchar_t* format, ...) {
    wchar_t text[4096];
    va_list args;
    va_start(args, format);
    _vsnwprintf(text, 4095, format, args);
    va_end(args);
    // The terminator is set by hand because a truncated _vsnwprintf leaves none.
    text[4095] = 0;
    write_utf8(text);
}

void report_failure(const char* file, int line, const char* text) {
    g_current_failed = true;
    print(L"  %hs:%d: check failed: %hs\n", file, line, text);
}

void report_failure_values(const char* file, int line, const char* text, const wchar_t* got, const wchar_t* want) {
    g_current_failed = true;
    print(L"  %hs:%d: check failed: %hs\n    got:  %ls\n    want: %ls\n", file, line, text, got, want);
}

void show(wchar_t* out, size_t capacity, long long v) { _snwprintf(out, capacity - 1, L"%lld", v); out[capacity - 1] = 0; }
void show(wchar_t* out, size_t capacity, unsigned long long v) { _snwprintf(out, capacity - 1, L"%llu", v); out[capacity - 1] = 0; }
void show(wchar_t* out, size_t capacity, const wchar_t* v) {
    // Null is shown unquoted, so it reads differently from an empty string shown as "".
    if (!v) { _snwprintf(out, capacity - 1, L"(null)"); out[capacity - 1] = 0; return; }
    _snwprintf(out, capacity - 1, L"\"%ls\"", v);
    out[capacity - 1] = 0;
}
void show(wchar_t* out, size_t capacity, const char* v) {
    _snwprintf(out, capacity - 1, L"\"%hs\"", v ? v : "(null)");
    out[capacity - 1] = 0;
}

static bool same_text(const wchar_t* a, const wchar_t* b) {
    // Two nulls count as equal, while a null and any text do not. The four overloads make wide
    // pointers compare as text rather than by address through the template.
    if (!a || !b) return a == b;
    return wcscmp(a, b) == 0;
}
bool equal_values(const wchar_t* a, const wchar_t* b) { return same_text(a, b); }
bool equal_values(wchar_t* a, const wchar_t* b) { return same_text(a, b); }
bool equal_values(const wchar_t* a, wchar_t* b) { return same_text(a, b); }
bool equal_values(wchar_t* a, wchar_t* b) { return same_text(a, b); }

}  // namespace zt

namespace zt {
namespace {
int g_argc = 0;
wchar_t** g_argv = nullptr;
}  // namespace

void set_arguments(int argc, wchar_t** argv) {
    g_argc = argc;
    g_argv = argv;
}

// Index 0 is the first argument after the program name. For example, with {exe, --filter=x, a, b},
// index 0 is a, index 1 is b, and index 2 is null.
const wchar_t* positional(int index) {
    int seen = 0;
    for (int i = 1; i < g_argc; ++i) {
        if (wcsncmp(g_argv[i], L"--filter=", 9) == 0) continue;
        if (seen++ == index) return g_argv[i];
    }
    return nullptr;
}

// Runs every registered test, or those whose name contains the text given with --filter=.
int run_all(int argc, wchar_t** argv) {
    set_arguments(argc, argv);
    // The filter is kept as UTF-8 because test names are narrow strings from #name; when several
    // --filter= arguments are given, the last one wins.
    char filter[256] = {};
    for (int i = 1; i < argc; ++i)
        if (wcsncmp(argv[i], L"--filter=", 9) == 0)
            WideCharToMultiByte(CP_UTF8, 0, argv[i] + 9, -1, filter, sizeof(filter), nullptr, nullptr);
    int ran = 0;
    int failed = 0;
    for (Case* c = g_first; c; c = c->next) {
        // Matching is a case-sensitive substring test on the test's name.
        if (filter[0] && !strstr(c->name, filter)) continue;
        g_current_failed = false;
        c->run();
        ++ran;
        if (g_current_failed) ++failed;
        print(L"[%ls] %hs\n", g_current_failed ? L"FAIL" : L" ok ", c->name);
    }
    print(L"%d tests, %d failed\n", ran, failed);
    // A run in which nothing ran also fails, so a filter that matches no test does not pass
    // silently.
    return (failed || ran == 0) ? 1 : 0;
}

}  // namespace zt
