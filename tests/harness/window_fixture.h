// Windows inside the test process: a plain top-level window standing in for the main window,
// message pumping with a deadline, and the tools page opened in this process.
#pragma once
#include <windows.h>

namespace zt {

// A visible top-level window of 912 x 795 with a language button; made once, then reused.
[[nodiscard]] HWND stand_in_main_window();
// Whether the stand-in's language button is enabled (the tools page disables it during a job).
[[nodiscard]] bool language_button_enabled();

// Dispatches this thread's messages until done() holds or timeout_ms passes; done()'s last answer.
[[nodiscard]] bool pump_until(bool (*done)(), DWORD timeout_ms);
void pump_for(DWORD milliseconds);

// The window text of a control, into `out` of `capacity` characters (empty when there is none).
void control_text(HWND parent, int id, wchar_t* out, int capacity);

// The tools page of this process: a control, whether it is enabled, a command as the control sends it.
[[nodiscard]] HWND control(int id);
[[nodiscard]] bool enabled(int id);
void send_command(int id, int notification = BN_CLICKED);
// Closes the page with no job and no child process left.
void close_page();

// The uninstall page's program list: waits until its reading is in; the row showing a name
// (-1 when none); a cell's text; chooses a row as a click would (false when the name is not shown).
[[nodiscard]] bool wait_programs_read(DWORD timeout_ms = 60000);
[[nodiscard]] int program_row(const wchar_t* name);
[[nodiscard]] int program_rows();
void program_cell(int row, int column, wchar_t* out, int capacity);
[[nodiscard]] bool choose_program(const wchar_t* name);
[[nodiscard]] int chosen_row();

}  // namespace zt
