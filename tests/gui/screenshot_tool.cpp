// Starts the program in a chosen language, captures its window from the screen into a
// 24-bit BMP and closes it again. Usage: screenshot_tool APP.exe english|arabic|system OUT.bmp
#include "driver.h"
#include "zt.h"

#include <cstdio>
#include <cwchar>

static bool save_bmp(const wchar_t* path, HDC dc, HBITMAP bitmap, int width, int height) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    const DWORD row = static_cast<DWORD>((width * 3 + 3) & ~3);
    const DWORD bytes = row * static_cast<DWORD>(height);
    auto* pixels = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
    if (!pixels) return false;
    BITMAPINFO info{};
    info.bmiHeader = header;
    const bool got = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels, &info, DIB_RGB_COLORS) != 0;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(header);
    file.bfSize = file.bfOffBits + bytes;
    bool ok = false;
    HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (got && out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ok = WriteFile(out, &file, sizeof(file), &written, nullptr) &&
             WriteFile(out, &header, sizeof(header), &written, nullptr) &&
             WriteFile(out, pixels, bytes, &written, nullptr);
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    HeapFree(GetProcessHeap(), 0, pixels);
    return ok;
}

static bool capture(HWND window, const wchar_t* path) {
    RECT r{};
    GetWindowRect(window, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, previous);
    const bool ok = save_bmp(path, memory, bitmap, width, height);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fwprintf(stderr, L"usage: screenshot_tool APP.exe english|arabic|system OUT.bmp\n");
        return 2;
    }
    gui::set_app_path(argv[1]);
    if (wcscmp(argv[2], L"system") != 0) gui::set_language_string(argv[2]);
    gui::App app;
    if (!gui::start(&app)) {
        fwprintf(stderr, L"screenshot_tool: the main window did not appear\n");
        return 1;
    }
    SetForegroundWindow(app.window);
    RedrawWindow(app.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(1500);
    gui::settle(app);
    const bool ok = capture(app.window, argv[3]);
    const int code = gui::close(&app);
    if (!ok) fwprintf(stderr, L"screenshot_tool: could not save %ls\n", argv[3]);
    return ok && code == 0 ? 0 : 1;
}
