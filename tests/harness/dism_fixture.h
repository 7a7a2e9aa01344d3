// The prefix's Dism.exe replaced by tests/helpers/dism_double.exe, or taken away, for one
// test's scope; Wine's own program is put back afterwards under its very name.
#pragma once
#include <windows.h>

#include "fixture.h"

namespace zt {

class DismFixture {
public:
    enum Kind { DOUBLE, MISSING };
    explicit DismFixture(Kind kind = DOUBLE);
    ~DismFixture();
    DismFixture(const DismFixture&) = delete;
    DismFixture& operator=(const DismFixture&) = delete;

    [[nodiscard]] bool placed() const { return placed_; }
    [[nodiscard]] const wchar_t* tool() const { return tool_; }
    [[nodiscard]] const wchar_t* system_dir() const { return system_dir_; }

    // How the double answers the process `caller` that starts it: "<exit code> [milliseconds]".
    [[nodiscard]] bool answer(DWORD caller, const char* choice);
    // What the double wrote about calls from `caller` (UTF-8 lines, see the double); an empty
    // text and false while there were none.
    [[nodiscard]] bool read_calls(DWORD caller, char* out, DWORD capacity) const;
    // Removes the answer and the record for `caller`.
    void forget(DWORD caller);

private:
    static constexpr int MAX_CALLERS = 8;
    wchar_t system_dir_[MAX_PATH]{};
    wchar_t tool_[FIXTURE_PATH_CHARS]{};
    wchar_t backup_[FIXTURE_PATH_CHARS]{};
    DWORD callers_[MAX_CALLERS]{};
    int caller_count_ = 0;
    bool saved_ = false;
    bool preferred_ = false;
    bool placed_ = false;
};

}  // namespace zt
