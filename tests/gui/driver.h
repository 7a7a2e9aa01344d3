// Drives the real ZORVEK_CLEANER.exe from a second Windows process.
#pragma once
#include <windows.h>
#include <shlobj.h>
#include <cstdint>
#include <source_location>

#include "stand_ins.h"

namespace gui {

struct App {
    PROCESS_INFORMATION process;
    HWND window;
    ULONG_PTR image_base;   // where the program's image was loaded; found on first use
};

// The executable's Windows path from the test's first argument (a Unix path is mapped onto Z:).
void set_app_path(const wchar_t* argument);
const wchar_t* app_path();

// Starts the program with a show state and waits for its main window; 0 on failure.
[[nodiscard]] bool start(App* app, int show_state = SW_SHOWNORMAL);
// Starts the program in English; with a drive letter, also requires that drive selected at start
// (tests that clean ask for C:, the prefix's own drive, never Z:, the host's root).
[[nodiscard]] bool start_english(App* app, wchar_t drive = 0);
// Posts WM_CLOSE and waits for the exit; the exit code, or -1 when it did not end in time.
[[nodiscard]] int close(App* app, DWORD wait_ms = 10000);
// Ends the program at once (after a failure) and releases the handles.
void kill(App* app);

// Ends the program when a test returns early while it still runs.
class EndOnReturn {
public:
    explicit EndOnReturn(App* app) : app_(app) {}
    EndOnReturn(const EndOnReturn&) = delete;
    EndOnReturn& operator=(const EndOnReturn&) = delete;
    ~EndOnReturn() { kill(app_); }

private:
    App* app_;
};

[[nodiscard]] HWND find_main_window(DWORD process_id, DWORD wait_ms);
// Any visible top-level window of a process.
[[nodiscard]] HWND find_visible_window(DWORD process_id, DWORD wait_ms);
[[nodiscard]] HWND control(const App& app, int id);
void click(const App& app, int id);          // posted, so a modal box it opens does not block us
void click_and_wait(const App& app, int id); // sent: returns after the click was handled
void text_of(HWND window, wchar_t* out, int capacity);
[[nodiscard]] bool enabled(const App& app, int id);
[[nodiscard]] bool visible(const App& app, int id);
// The window that has the keyboard focus in the program's user-interface thread.
[[nodiscard]] HWND focused(const App& app);
// Types a key (with Shift held when asked) into the program, brought to the foreground first,
// through the system's keyboard input; false when it could not be typed. The program takes
// typed keys after the messages sent to it, so a caller waits for what the key does.
[[nodiscard]] bool press_key(const App& app, WORD key, bool shift = false);
// Presses Tab until `target` has the focus; false when it did not get it within the presses.
[[nodiscard]] bool tab_to(const App& app, HWND target, int most_presses = 40);

// A list view of the program: its rows, a cell's text, the selected row (-1 for none), and a row
// selected as a click would select it (the list tells its page itself).
[[nodiscard]] int list_rows(HWND list);
void list_cell(const App& app, HWND list, int row, int column, wchar_t* out, int capacity);
[[nodiscard]] int list_row_named(const App& app, HWND list, const wchar_t* name);
[[nodiscard]] int selected_list_row(HWND list);
[[nodiscard]] bool select_list_row(const App& app, HWND list, int row);
[[nodiscard]] bool choose_listed(const App& app, HWND list, const wchar_t* name);
// Waits for a message box owned by the program's thread; returns it or null.
[[nodiscard]] HWND wait_message_box(const App& app, DWORD wait_ms);
void answer_message_box(HWND box, int button_id);
// The message a message box shows.
void message_box_text(HWND box, wchar_t* out, int capacity);
// Lets the program's message queue settle.
void settle(const App& app);

// Polls `done` every 50 ms until it answers true or `wait_ms` have passed.
template <typename Done>
[[nodiscard]] bool wait_until(DWORD wait_ms, Done done) {
    const ULONGLONG until = GetTickCount64() + wait_ms;
    for (;;) {
        if (done()) return true;
        if (GetTickCount64() >= until) return false;
        Sleep(50);
    }
}

// What assistive technology reads of a control (its client object): name, value, role and state.
struct AccessibleFacts {
    wchar_t name[400];
    wchar_t value[400];
    long role;
    long state;
};
// False when the control has no accessible object or its name and state cannot be read.
[[nodiscard]] bool read_accessible(HWND control, AccessibleFacts* out);
// One of the main window's readouts (the painted selected drive, counters, progress and status
// line), by its index (ReadoutIndex in app/app_internal.h).
[[nodiscard]] bool read_readout(const App& app, int index, AccessibleFacts* out);
// A readout's value as its window text carries it ("Status: Scan complete…" gives "Scan
// complete…"). The text is read without asking the program anything, which leaves its memory
// alone (each accessible object Wine hands across processes keeps about 2 KB of it).
void readout_caption_value(const App& app, int index, wchar_t* out, int capacity);
// Waits until a readout's caption value begins with `prefix`.
[[nodiscard]] bool wait_readout_caption(const App& app, int index, const wchar_t* prefix, DWORD wait_ms);
// The drive the window says is selected; 0 when it says none or cannot be read.
[[nodiscard]] wchar_t selected_drive(const App& app);

// Copies `bytes` from the program's global variable `symbol`, starting `offset` bytes in. The
// status line and the counters are painted rather than held by controls, so a test reads the
// very fields the program paints from. The address comes from the executable's symbol table.
[[nodiscard]] bool read_global(App* app, const char* symbol, size_t offset, void* out, size_t bytes);
// Where the program's symbol lies in its memory (also an import slot, "__imp_Name"); 0 if unknown.
[[nodiscard]] ULONG_PTR global_address(App* app, const char* symbol);

// The status line, in the language shown, as the window tells assistive technology.
[[nodiscard]] bool status(App* app, wchar_t* out, int capacity);
// Checks that the English status line reads exactly `want`; a failure names the caller's line.
void check_status(App* app, const wchar_t* want, std::source_location at = std::source_location::current());
// True while an operation runs (the progress readout says busy), or the program cannot be read.
[[nodiscard]] bool busy(App* app);
// Waits until no operation runs and its completion has been handled; false after wait_ms.
[[nodiscard]] bool wait_idle(App* app, DWORD wait_ms);
// Waits until the English status line begins with `prefix`.
[[nodiscard]] bool wait_status(App* app, const wchar_t* prefix, DWORD wait_ms);
// The whole text of the details box.
void details_text(const App& app, wchar_t* out, int capacity);

// <build>\screenshots\<name>, beside the program under test (the folder is made); false when the
// path does not fit.
[[nodiscard]] bool screenshot_path(wchar_t* out, const wchar_t* name);
// The DPI the window is drawn at, read from its client width (912 units); 0 when it cannot be.
[[nodiscard]] int window_dpi(const App& app);

// Captures the window as it is on the screen, `paint_wait_ms` after asking it to repaint, into
// a 24-bit BMP file, or a PNG file when the path ends in ".png".
[[nodiscard]] bool capture_window(HWND window, const wchar_t* path, DWORD paint_wait_ms = 300);

// The test user's folders and files, which are the program's user's too. Paths hold
// zt::FIXTURE_PATH_CHARS characters; planted files get both times `age_seconds` in the past.
[[nodiscard]] bool known_folder(REFKNOWNFOLDERID id, wchar_t* out);
[[nodiscard]] bool make_dirs(const wchar_t* path);
[[nodiscard]] bool plant_file(const wchar_t* path, uint64_t size, uint64_t age_seconds);
[[nodiscard]] bool exists(const wchar_t* path);
// Removes a test's own tree; a link is removed itself, never followed.
void remove_tree(const wchar_t* path);

// The language value under HKCU\Software\ZORVEK\Cleaner.
void set_language_string(const wchar_t* text, DWORD type = REG_SZ);
void set_language_dword(DWORD value);
void delete_language_value();
[[nodiscard]] bool read_language_string(wchar_t* out, DWORD capacity);

// Copies of a helper program started under chosen paths, in a job that ends them all when the
// object goes (tests/harness/stand_ins.h).
using StandIns = zt::StandIns;

// What a process holds, each figure from the best witness the platform offers (Wine answers 0
// to GetGuiResources and to GetProcessHandleCount). -1 where no witness could be read.
struct ProcessFigures {
    int handles;                 // kernel handles, from the system handle table
    int gdi_objects;             // GetGuiResources, else the entries in use in its GDI handle table
    int user_objects;            // GetGuiResources, else its windows (top-level and child)
    uint64_t private_bytes;      // PrivateUsage of its memory counters, else PagefileUsage
    const wchar_t* gdi_source;   // which witness gave the GDI figure
    const wchar_t* user_source;  // which witness gave the USER figure
    const wchar_t* memory_source;
};
// False when the handle count or the memory figure could not be read.
[[nodiscard]] bool measure_process(HANDLE process, DWORD process_id, ProcessFigures* out);

// The first, last and largest figures of a series of measurements.
struct FigureTrack {
    ProcessFigures first{};
    ProcessFigures last{};
    ProcessFigures peak{};
    int samples = 0;
    void add(const ProcessFigures& figures);
};

}  // namespace gui
