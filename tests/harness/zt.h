// A lean test harness for Windows test executables run under Wine.
// Each test is a function registered by ZT_TEST; checks record failures and go on,
// requirements return from the test at once.
#pragma once
#include <windows.h>
#include <cstdint>

namespace zt {

struct Case {
    const char* name;
    void (*run)();
    Case* next;
};

int register_case(Case* c);
void report_failure(const char* file, int line, const char* text);
void report_failure_values(const char* file, int line, const char* text, const wchar_t* got, const wchar_t* want);
bool current_failed();

// Renders a value for a failure message into a caller buffer of `capacity` characters.
void show(wchar_t* out, size_t capacity, long long v);
void show(wchar_t* out, size_t capacity, unsigned long long v);
void show(wchar_t* out, size_t capacity, const wchar_t* v);
void show(wchar_t* out, size_t capacity, const char* v);
inline void show(wchar_t* out, size_t capacity, int v) { show(out, capacity, static_cast<long long>(v)); }
inline void show(wchar_t* out, size_t capacity, long v) { show(out, capacity, static_cast<long long>(v)); }
inline void show(wchar_t* out, size_t capacity, unsigned v) { show(out, capacity, static_cast<unsigned long long>(v)); }
inline void show(wchar_t* out, size_t capacity, unsigned long v) { show(out, capacity, static_cast<unsigned long long>(v)); }
inline void show(wchar_t* out, size_t capacity, wchar_t* v) { show(out, capacity, static_cast<const wchar_t*>(v)); }

bool equal_values(const wchar_t* a, const wchar_t* b);
bool equal_values(wchar_t* a, const wchar_t* b);
bool equal_values(const wchar_t* a, wchar_t* b);
bool equal_values(wchar_t* a, wchar_t* b);
template <typename A, typename B>
bool equal_values(const A& a, const B& b) { return a == b; }

template <typename A, typename B>
bool check_equal(const char* file, int line, const char* text, const A& a, const B& b) {
    if (equal_values(a, b)) return true;
    wchar_t got[600];
    wchar_t want[600];
    show(got, 600, a);
    show(want, 600, b);
    report_failure_values(file, line, text, got, want);
    return false;
}

// A text returned by value (a window's, a file's), of at most Chars - 1 characters.
template <int Chars>
struct Text {
    wchar_t value[Chars];
};

// Runs the registered tests; the process's exit code.
int run_all(int argc, wchar_t** argv);
void set_arguments(int argc, wchar_t** argv);

// The test's command-line arguments other than --filter=, by position; null when absent.
const wchar_t* positional(int index);

// Messages written by tests go to standard output, UTF-8.
void print(const wchar_t* format, ...);

// Stress and soak suites run a short seed set by default (every test run, CI included) and
// their full size when ZORVEK_STRESS=full is set (scripts/stress.sh). `scaled` returns
// `short_size` or `full_size` accordingly.
bool full_size();
long long scaled(long long short_size, long long full_size);

}  // namespace zt

#define ZT_TEST(name)                                                       \
    static void name();                                                     \
    static zt::Case name##_case{#name, name, nullptr};                      \
    [[maybe_unused]] static int name##_registered = zt::register_case(&name##_case); \
    static void name()

#define ZT_CHECK(cond) \
    ((cond) ? true : (zt::report_failure(__FILE__, __LINE__, #cond), false))

#define ZT_CHECK_EQ(a, b) zt::check_equal(__FILE__, __LINE__, #a " == " #b, (a), (b))

#define ZT_REQUIRE(cond) \
    do { if (!ZT_CHECK(cond)) return; } while (0)

#define ZT_REQUIRE_EQ(a, b) \
    do { if (!ZT_CHECK_EQ(a, b)) return; } while (0)
