// Windows inside the test process: a plain top-level window standing in for the main window,
// and message pumping with a deadline.
#pragma once
#include <windows.h>

namespace zt {

// The main window's language button id, which child pages enable and disable.
constexpr int STAND_IN_LANGUAGE_BUTTON = 103;

// A visible top-level window of 912 x 795 with a language button; made once, then reused.
[[nodiscard]] HWND stand_in_main_window();

// Dispatches this thread's messages until done() holds or timeout_ms passes; done()'s last answer.
[[nodiscard]] bool pump_until(bool (*done)(), DWORD timeout_ms);
void pump_for(DWORD milliseconds);

// The window text of a control, into `out` of `capacity` characters (empty when there is none).
void control_text(HWND parent, int id, wchar_t* out, int capacity);

}  // namespace zt
