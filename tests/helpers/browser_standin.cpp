// Stands in for a browser: tests copy it under a browser's image name and start it.
//   browser_standin.exe                 a visible top-level window that closes on WM_CLOSE
//   browser_standin.exe stubborn        a visible window that ignores WM_CLOSE
//   browser_standin.exe sleep           no window at all, like a browser's background process
//   browser_standin.exe exit <ms>       no window; ends by itself after <ms> milliseconds
// Every mode also ends when its parent's job object closes, so a failed test leaves nothing behind.
#include <windows.h>
#include <cwchar>
#include <cstdlib>

static int g_ignore_close = 0;

static LRESULT CALLBACK standin_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CLOSE:
        if (g_ignore_close) return 0;
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

static int run_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = standin_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = L"ZorvekBrowserStandIn";
    if (!RegisterClassW(&window_class)) return 2;
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Browser stand-in", WS_OVERLAPPEDWINDOW,
                                  40, 40, 320, 200, nullptr, nullptr, window_class.hInstance, nullptr);
    if (!window) return 3;
    ShowWindow(window, SW_SHOWNOACTIVATE);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    const wchar_t* mode = argc > 1 ? argv[1] : L"window";
    if (wcscmp(mode, L"sleep") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    if (wcscmp(mode, L"exit") == 0) {
        Sleep(argc > 2 ? static_cast<DWORD>(wcstoul(argv[2], nullptr, 10)) : 0);
        return 0;
    }
    g_ignore_close = wcscmp(mode, L"stubborn") == 0;
    return run_window();
}
