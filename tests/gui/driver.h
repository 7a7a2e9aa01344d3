// Drives the real ZORVEK_CLEANER.exe from a second Windows process.
#pragma once
#include <windows.h>

namespace gui {

struct App {
    PROCESS_INFORMATION process;
    HWND window;
};

// The executable's Windows path from the test's first argument (a Unix path is mapped onto Z:).
void set_app_path(const wchar_t* argument);
const wchar_t* app_path();

// Starts the program with a show state and waits for its main window; 0 on failure.
[[nodiscard]] bool start(App* app, int show_state = SW_SHOWNORMAL);
// Posts WM_CLOSE and waits for the exit; the exit code, or -1 when it did not end in time.
[[nodiscard]] int close(App* app, DWORD wait_ms = 10000);
// Ends the program at once (after a failure) and releases the handles.
void kill(App* app);

[[nodiscard]] HWND find_main_window(DWORD process_id, DWORD wait_ms);
[[nodiscard]] HWND control(const App& app, int id);
void click(const App& app, int id);          // posted, so a modal box it opens does not block us
void click_and_wait(const App& app, int id); // sent: returns after the click was handled
void text_of(HWND window, wchar_t* out, int capacity);
[[nodiscard]] bool enabled(const App& app, int id);
// Waits for a message box owned by the program's thread; returns it or null.
[[nodiscard]] HWND wait_message_box(const App& app, DWORD wait_ms);
void answer_message_box(HWND box, int button_id);
// Lets the program's message queue settle.
void settle(const App& app);

// The language value under HKCU\Software\ZORVEK\Cleaner.
void set_language_string(const wchar_t* text);
void set_language_dword(DWORD value);
void delete_language_value();
[[nodiscard]] bool read_language_string(wchar_t* out, DWORD capacity);

}  // namespace gui
