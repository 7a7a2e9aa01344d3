// The keyboard as a user's: keys typed into the program's window through the system's input.
#include "driver.h"

namespace gui {

namespace {

bool bring_forward(const App& app) {
    if (GetForegroundWindow() == app.window) return true;
    SetForegroundWindow(app.window);
    return wait_until(3000, [&] { return GetForegroundWindow() == app.window; });
}

void add_key(INPUT* inputs, int* n, WORD key, bool up) {
    INPUT& input = inputs[(*n)++];
    input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    if (key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
}

}  // namespace

bool press_key(const App& app, WORD key, bool shift) {
    if (!bring_forward(app)) return false;
    INPUT inputs[4];
    int n = 0;
    if (shift) add_key(inputs, &n, VK_SHIFT, false);
    add_key(inputs, &n, key, false);
    add_key(inputs, &n, key, true);
    if (shift) add_key(inputs, &n, VK_SHIFT, true);
    if (SendInput(static_cast<UINT>(n), inputs, sizeof(INPUT)) != static_cast<UINT>(n)) return false;
    settle(app);
    Sleep(30);
    settle(app);
    return true;
}

// Typed keys wait in the program's queue behind sent messages, so each Tab is seen taken by
// the focus moving on.
bool tab_to(const App& app, HWND target, int most_presses) {
    for (int i = 0; i < most_presses; ++i) {
        const HWND before = focused(app);
        if (before == target) return true;
        if (!press_key(app, VK_TAB)) return false;
        (void)wait_until(2000, [&] { return focused(app) != before; });
    }
    return focused(app) == target;
}

}  // namespace gui
