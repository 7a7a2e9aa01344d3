// Starting, finding, clicking and closing the real program for the GUI tests.
#include "driver.h"

#include <cwchar>

#include "zt.h"

namespace gui {
namespace {

// Locates, starts, drives and ends the program under test from a second process, and edits its
// language setting in the registry. set_app_path fills the shared path buffer, which start reads
// to launch the program; start then waits for the main window by class name and stores the process
// and window in App, which every control helper reads. close and kill release the handles and
// reset App, so a kill after either does nothing. The message-box helpers search only windows of
// the program's primary thread.
wchar_t g_app_path[1024];
constexpr wchar_t SETTINGS_KEY[] = L"Software\\ZORVEK\\Cleaner";

// Carries the process to match into find_main and the window it finds back out.
struct FindData {
    DWORD process_id;
    HWND found;
};

BOOL CALLBACK find_main(HWND window, LPARAM param) {
    auto* data = reinterpret_cast<FindData*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // Windows of other processes are skipped; returning TRUE keeps the enumeration going.
    if (pid != data->process_id) return TRUE;
    wchar_t cls[64];
    if (GetClassNameW(window, cls, 64) && wcscmp(cls, L"ZorvekCleanerMain") == 0 && IsWindowVisible(window)) {
        // Returning FALSE stops EnumWindows at the first visible window of the main class.
        data->found = window;
        return FALSE;
    }
    return TRUE;
}

struct BoxData {
    DWORD thread_id;
    HWND found;
};

BOOL CALLBACK find_box(HWND window, LPARAM param) {
    auto* data = reinterpret_cast<BoxData*>(param);
    wchar_t cls[16];
    // "#32770" is the system dialog class that message boxes use.
    if (GetClassNameW(window, cls, 16) && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(window)) {
        data->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

void set_app_path(const wchar_t* argument) {
    if (argument[0] == L'/') {
        // A Unix path is mapped onto drive Z: with slashes turned round, so "/home/t/app.exe"
        // becomes "Z:\home\t\app.exe".
        _snwprintf(g_app_path, 1023, L"Z:%ls", argument);
        for (wchar_t* p = g_app_path; *p; ++p)
            if (*p == L'/') *p = L'\\';
    } else {
        _snwprintf(g_app_path, 1023, L"%ls", argument);
    }
    // _snwprintf leaves no terminator when it truncates, so the last slot is cleared by hand.
    g_app_path[1023] = 0;
}

const wchar_t* app_path() { return g_app_path; }

HWND find_main_window(DWORD process_id, DWORD wait_ms) {
    const ULONGLONG until = GetTickCount64() + wait_ms;
    // A do-while enumerates at least once even when wait_ms is 0, then polls every 50 ms.
    do {
        FindData data{process_id, nullptr};
        EnumWindows(find_main, reinterpret_cast<LPARAM>(&data));
        if (data.found) return data.found;
        Sleep(50);
    } while (GetTickCount64() < until);
    return nullptr;
}

HWND find_visible_window(DWORD process_id, DWORD wait_ms) {
    return zt::find_visible_window(process_id, wait_ms);
}

bool start(App* app, int show_state) {
    *app = {};
    // The first positional argument is used only when set_app_path has not already been called.
    if (!g_app_path[0] && zt::positional(0)) set_app_path(zt::positional(0));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show_state);
    wchar_t command[1100];
    // The path is quoted so that a path with spaces reaches the program as one argument.
    _snwprintf(command, 1099, L"\"%ls\"", g_app_path);
    command[1099] = 0;
    if (!CreateProcessW(g_app_path, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &app->process)) return false;
    // Waits up to 10 s for the program to go idle, then up to 20 s for its main window.
    WaitForInputIdle(app->process.hProcess, 10000);
    app->window = find_main_window(app->process.dwProcessId, 20000);
    if (!app->window) {
        // Without a main window the process is ended, so a failed start leaves nothing running.
        kill(app);
        return false;
    }
    settle(*app);
    return true;
}

int close(App* app, DWORD wait_ms) {
    if (!app->process.hProcess) return -1;
    if (app->window) PostMessageW(app->window, WM_CLOSE, 0, 0);
    // On a timeout the handles stay in App, so the caller can still kill the program.
    if (WaitForSingleObject(app->process.hProcess, wait_ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(app->process.hProcess, &code);
    CloseHandle(app->process.hThread);
    CloseHandle(app->process.hProcess);
    *app = {};
    return static_cast<int>(code);
}

void kill(App* app) {
    if (!app->process.hProcess) return;
    // Exit code 99 marks a forced end; the wait of up to 5 s lets the process finish before its
    // handles close.
    TerminateProcess(app->process.hProcess, 99);
    WaitForSingleObject(app->process.hProcess, 5000);
    CloseHandle(app->process.hThread);
    CloseHandle(app->process.hProcess);
    *app = {};
}

HWND control(const App& app, int id) { return GetDlgItem(app.window, id); }

void click(const App& app, int id) { PostMessageW(control(app, id), BM_CLICK, 0, 0); }

void click_and_wait(const App& app, int id) { SendMessageW(control(app, id), BM_CLICK, 0, 0); }

void text_of(HWND window, wchar_t* out, int capacity) {
    out[0] = 0;
    // The buffer is cleared first, so a null or unanswering window leaves an empty string.
    SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(out));
}

bool enabled(const App& app, int id) { return IsWindowEnabled(control(app, id)) != FALSE; }

bool visible(const App& app, int id) { return IsWindowVisible(control(app, id)) != FALSE; }

HWND focused(const App& app) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // Asks about the primary thread, the one started with the process; null when its state cannot
    // be read.
    if (!GetGUIThreadInfo(app.process.dwThreadId, &info)) return nullptr;
    return info.hwndFocus;
}

HWND wait_message_box(const App& app, DWORD wait_ms) {
    const ULONGLONG until = GetTickCount64() + wait_ms;
    do {
        BoxData data{app.process.dwThreadId, nullptr};
        EnumThreadWindows(app.process.dwThreadId, find_box, reinterpret_cast<LPARAM>(&data));
        if (data.found) return data.found;
        Sleep(50);
    } while (GetTickCount64() < until);
    return nullptr;
}

void answer_message_box(HWND box, int button_id) {
    // Posted rather than sent, so the test does not block while the box closes.
    PostMessageW(GetDlgItem(box, button_id), BM_CLICK, 0, 0);
}

// A message box shows its message in a static control with the id 0xFFFF.
void message_box_text(HWND box, wchar_t* out, int capacity) {
    out[0] = 0;
    GetDlgItemTextW(box, 0xFFFF, out, capacity);
}

void settle(const App& app) {
    DWORD_PTR result = 0;
    // WM_NULL is sent, so this returns once the window's thread has handled it, or after 5 s when
    // the thread does not answer.
    SendMessageTimeoutW(app.window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
}

void set_language_string(const wchar_t* text, DWORD type) {
    HKEY key = nullptr;
    // KEY_WOW64_64KEY selects the 64-bit registry view whatever the test's own bitness; the key is
    // created when missing.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    // The size counts the terminating null: "en" takes (2 + 1) * 2 = 6 bytes.
    RegSetValueExW(key, L"Language", 0, type, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void set_language_dword(DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, L"Language", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

void delete_language_value() {
    HKEY key = nullptr;
    // The key is opened, not created, so with no key there is nothing to delete and the call
    // returns.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, L"Language");
    RegCloseKey(key);
}

bool read_language_string(wchar_t* out, DWORD capacity) {
    // capacity is in characters and RegGetValueW wants bytes; RRF_RT_REG_SZ makes a value of any
    // other type fail.
    DWORD bytes = capacity * sizeof(wchar_t);
    out[0] = 0;
    return RegGetValueW(HKEY_CURRENT_USER, SETTINGS_KEY, L"Language", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr,
                        out, &bytes) == ERROR_SUCCESS;
}

}  // namespace gui
