// What the window shows that no control holds: its painted status line, and whether an
// operation still runs, as read through the readouts that describe them.
#include "driver.h"

#include <oleacc.h>

#include <cstddef>
#include <cwchar>

#include "app/app_internal.h"
#include "ids.h"
#include "worker/worker.h"
#include "zt.h"

namespace gui {

bool status(App* app, wchar_t* out, int capacity) {
    out[0] = 0;
    AccessibleFacts facts;
    if (!read_readout(*app, READOUT_STATUS, &facts)) return false;
    _snwprintf(out, static_cast<size_t>(capacity), L"%ls", facts.value);
    out[capacity - 1] = 0;
    return true;
}

bool busy(App* app) {
    AccessibleFacts facts;
    return !read_readout(*app, READOUT_PROGRESS, &facts) || (facts.state & STATE_SYSTEM_BUSY) != 0;
}

// A completion may start the next operation at once (a rescan after a browser closure), so
// idle counts only once the window has handled its queue and is still not busy.
bool wait_idle(App* app, DWORD wait_ms) {
    return wait_until(wait_ms, [&] {
        if (busy(app)) return false;
        settle(*app);
        return !busy(app);
    });
}

bool start_english(App* app, wchar_t drive) {
    set_language_string(L"english");
    if (!start(app)) {
        zt::print(L"  the program did not show its window (error %lu)\n", GetLastError());
        return false;
    }
    if (drive == 0) return true;
    const wchar_t selected = selected_drive(*app);
    if (selected == drive) return true;
    zt::print(L"  selected drive %lc\n", selected ? selected : L'?');
    return false;
}

void check_status(App* app, const wchar_t* want, std::source_location at) {
    wchar_t text[STATUS_CHARS];
    const int line = static_cast<int>(at.line());
    if (!status(app, text, STATUS_CHARS)) zt::report_failure(at.file_name(), line, "gui::status(app, text, STATUS_CHARS)");
    zt::check_equal(at.file_name(), line, "text == want", text, want);
}

bool wait_status(App* app, const wchar_t* prefix, DWORD wait_ms) {
    wchar_t text[STATUS_CHARS];
    const size_t length = wcslen(prefix);
    return wait_until(wait_ms, [&] { return status(app, text, STATUS_CHARS) && wcsncmp(text, prefix, length) == 0; });
}

void details_text(const App& app, wchar_t* out, int capacity) { text_of(control(app, IDC_DETAILS_TEXT), out, capacity); }

}  // namespace gui
