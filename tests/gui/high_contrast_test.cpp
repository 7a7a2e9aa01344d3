// High contrast while the program runs: switched on, the window paints only with the system's
// colours (a scheme of unmistakable ones is set for the test), and none of the brand colours is
// left; switched off, the brand colours come back. Screenshot: screenshots/high-contrast.png.
//
// Wine 8 refuses SPI_SETHIGHCONTRAST (ERROR_INVALID_SPI_VALUE) and always answers "off" to
// SPI_GETHIGHCONTRAST. There the test answers for the system: the program's import of
// SystemParametersInfoW is pointed at a few bytes that report high contrast on and pass every
// other request on, and the window is sent the WM_SETTINGCHANGE Windows would broadcast.
// Wine also keeps each process's system colours as first read, so the scheme is set before
// the program starts.
#include "driver.h"
#include "fixture.h"
#include "zt.h"

#include <cstddef>
#include <cstring>
#include <cwchar>

#include "app/app_internal.h"
#include "ids.h"
#include "palette.h"

namespace {

struct SchemeColour {
    int element;
    COLORREF colour;
};

// Nothing like the brand palette, and every colour a different one.
constexpr SchemeColour SCHEME[] = {
    {COLOR_WINDOW,        RGB(0, 0, 0)},
    {COLOR_WINDOWTEXT,    RGB(255, 255, 0)},
    {COLOR_HIGHLIGHT,     RGB(0, 255, 255)},
    {COLOR_HIGHLIGHTTEXT, RGB(64, 0, 64)},
    {COLOR_BTNFACE,       RGB(0, 64, 0)},
    {COLOR_BTNTEXT,       RGB(255, 128, 255)},
    {COLOR_GRAYTEXT,      RGB(0, 255, 0)},
    {COLOR_HOTLIGHT,      RGB(255, 128, 0)},
};
constexpr int SYSTEM_COLOURS = COLOR_MENUBAR + 1;

// The system's colours as they were, put back however the test ends; the prefix is shared.
class SchemeGuard {
public:
    SchemeGuard() {
        for (int i = 0; i < SYSTEM_COLOURS; ++i) {
            elements_[i] = i;
            saved_[i] = GetSysColor(i);
        }
    }
    ~SchemeGuard() { SetSysColors(SYSTEM_COLOURS, elements_, saved_); }
    SchemeGuard(const SchemeGuard&) = delete;
    SchemeGuard& operator=(const SchemeGuard&) = delete;

private:
    int elements_[SYSTEM_COLOURS];
    COLORREF saved_[SYSTEM_COLOURS];
};

// mov rax, imm64 / jmp rax after the answer: see stub_bytes.
constexpr size_t STUB_BYTES = 42;

// cmp ecx, SPI_GETHIGHCONTRAST; jne pass; HIGHCONTRASTW.dwFlags = on and available;
// .lpszDefaultScheme = null; return TRUE; pass: jump to the real function.
void stub_bytes(BYTE* out, ULONG_PTR real) {
    const BYTE code[] = {
        0x81, 0xF9, SPI_GETHIGHCONTRAST, 0x00, 0x00, 0x00,              // cmp ecx, 0x42
        0x75, 0x16,                                                     // jne +22
        0x41, 0xC7, 0x40, 0x04, HCF_HIGHCONTRASTON | HCF_AVAILABLE, 0, 0, 0,  // mov dword [r8+4], 3
        0x49, 0xC7, 0x40, 0x08, 0x00, 0x00, 0x00, 0x00,                 // mov qword [r8+8], 0
        0xB8, 0x01, 0x00, 0x00, 0x00,                                   // mov eax, 1
        0xC3,                                                           // ret
        0x48, 0xB8,                                                     // mov rax, real
    };
    static_assert(sizeof(code) + 8 + 2 == STUB_BYTES);
    memcpy(out, code, sizeof(code));
    memcpy(out + sizeof(code), &real, 8);
    out[sizeof(code) + 8] = 0xFF;   // jmp rax
    out[sizeof(code) + 9] = 0xE0;
}

// Switches the program's view of the setting, by the system where it can and by its import
// slot where it cannot (Wine), and tells the window as Windows would.
class HighContrast {
public:
    explicit HighContrast(gui::App* app) : app_(app) {}
    ~HighContrast() { (void)set(false); }
    HighContrast(const HighContrast&) = delete;
    HighContrast& operator=(const HighContrast&) = delete;

    [[nodiscard]] bool set(bool on) {
        if (on == on_) return true;
        HIGHCONTRASTW setting{};
        setting.cbSize = sizeof(setting);
        setting.dwFlags = on ? HCF_HIGHCONTRASTON : 0;
        if (!by_slot_ && SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(setting), &setting, SPIF_SENDCHANGE)) {
            on_ = on;
            return true;
        }
        if (!point_slot(on)) return false;
        by_slot_ = on;
        on_ = on;
        DWORD_PTR answer = 0;
        return SendMessageTimeoutW(app_->window, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0, SMTO_NORMAL, 5000, &answer) != 0;
    }

private:
    bool point_slot(bool on) {
        HANDLE process = app_->process.hProcess;
        const ULONG_PTR slot = gui::global_address(app_, "__imp_SystemParametersInfoW");
        if (!slot || !process) return false;
        if (!real_ && !ReadProcessMemory(process, reinterpret_cast<void*>(slot), &real_, sizeof(real_), nullptr))
            return false;
        if (on && !stub_) {
            BYTE code[STUB_BYTES];
            stub_bytes(code, real_);
            stub_ = VirtualAllocEx(process, nullptr, sizeof(code), MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
            if (!stub_ || !WriteProcessMemory(process, stub_, code, sizeof(code), nullptr)) return false;
        }
        const ULONG_PTR target = on ? reinterpret_cast<ULONG_PTR>(stub_) : real_;
        DWORD old = 0;
        void* at = reinterpret_cast<void*>(slot);
        if (!VirtualProtectEx(process, at, sizeof(target), PAGE_READWRITE, &old)) return false;
        const bool written = WriteProcessMemory(process, at, &target, sizeof(target), nullptr) != 0;
        VirtualProtectEx(process, at, sizeof(target), old, &old);
        return written;
    }

    gui::App* app_;
    bool on_ = false;
    bool by_slot_ = false;
    ULONG_PTR real_ = 0;
    void* stub_ = nullptr;
};

// The client area as on the screen, top-down, 0x00BBGGRR like COLORREF.
struct Client {
    int width = 0;
    int height = 0;
    COLORREF* pixels = nullptr;
    ~Client() {
        if (pixels) HeapFree(GetProcessHeap(), 0, pixels);
    }
    COLORREF at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

bool grab_client(HWND window, Client* out) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(500);
    RECT r{};
    GetClientRect(window, &r);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    out->width = r.right;
    out->height = r.bottom;
    out->pixels = static_cast<COLORREF*>(
        HeapAlloc(GetProcessHeap(), 0, sizeof(COLORREF) * static_cast<size_t>(out->width) * out->height));
    if (!out->pixels || out->width <= 0 || out->height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, out->width, out->height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, out->width, out->height, screen, origin.x, origin.y, SRCCOPY);
    SelectObject(memory, previous);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = out->width;
    info.bmiHeader.biHeight = -out->height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const bool got = GetDIBits(memory, bitmap, 0, static_cast<UINT>(out->height), out->pixels, &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // GetDIBits gives 0x00RRGGBB; COLORREF is 0x00BBGGRR.
    for (size_t i = 0; got && i < static_cast<size_t>(out->width) * out->height; ++i) {
        const COLORREF p = out->pixels[i] & 0xFFFFFF;
        out->pixels[i] = RGB(GetBValue(p), GetGValue(p), GetRValue(p));
    }
    return got;
}

// Each channel between those of the two colours: what antialiased text leaves between them.
bool between(COLORREF p, COLORREF a, COLORREF b) {
    const int pc[3] = {GetRValue(p), GetGValue(p), GetBValue(p)};
    const int ac[3] = {GetRValue(a), GetGValue(a), GetBValue(a)};
    const int bc[3] = {GetRValue(b), GetGValue(b), GetBValue(b)};
    for (int c = 0; c < 3; ++c) {
        const int low = ac[c] < bc[c] ? ac[c] : bc[c];
        const int high = ac[c] < bc[c] ? bc[c] : ac[c];
        if (pc[c] < low - 2 || pc[c] > high + 2) return false;
    }
    return true;
}

struct Census {
    long system = 0;      // exactly a system colour
    long blended = 0;     // between two of them
    long foreign = 0;     // neither
    long brand = 0;       // exactly a brand colour that is no system colour
    COLORREF first_foreign = CLR_INVALID;
    COLORREF first_brand = CLR_INVALID;
};

Census take_census(const Client& client) {
    COLORREF system[SYSTEM_COLOURS];
    for (int i = 0; i < SYSTEM_COLOURS; ++i) system[i] = GetSysColor(i);
    auto is_system = [&](COLORREF p) {
        for (COLORREF s : system)
            if (s == p) return true;
        return false;
    };
    Census census;
    COLORREF last = CLR_INVALID;
    int last_kind = 0;   // runs of one colour are common: 1 system, 2 blended, 3 foreign
    for (int y = 0; y < client.height; ++y) {
        for (int x = 0; x < client.width; ++x) {
            const COLORREF p = client.at(x, y);
            if (p != last) {
                last = p;
                last_kind = 3;
                if (is_system(p)) last_kind = 1;
                for (int a = 0; a < SYSTEM_COLOURS && last_kind == 3; ++a)
                    for (int b = a + 1; b < SYSTEM_COLOURS && last_kind == 3; ++b)
                        if (between(p, system[a], system[b])) last_kind = 2;
                if (last_kind != 1) {
                    for (const RoleColour& role : ROLE_COLOURS)
                        if (role.brand == p) {
                            ++census.brand;
                            if (census.first_brand == CLR_INVALID) census.first_brand = p;
                        }
                }
            } else if (last_kind != 1) {
                for (const RoleColour& role : ROLE_COLOURS)
                    if (role.brand == p) ++census.brand;
            }
            if (last_kind == 1) ++census.system;
            if (last_kind == 2) ++census.blended;
            if (last_kind == 3) {
                ++census.foreign;
                if (census.first_foreign == CLR_INVALID) census.first_foreign = p;
            }
        }
    }
    return census;
}

// Places inside plain fills of the cleaner page, in design units, and what fills them.
struct Sample {
    const wchar_t* what;
    int x, y;
    UiRole role;
};
constexpr Sample SAMPLES[] = {
    {L"background",     692, 400, UI_WINDOW},
    {L"header band",    690, 5,   UI_BAND},
    {L"sidebar",        810, 600, UI_BAND},
    {L"sidebar rule",   704, 500, UI_ACCENT},
    {L"counters panel", 30,  272, UI_PANEL},
    {L"status panel",   30,  652, UI_SOFT},
};

COLORREF expected(UiRole role, bool high_contrast) {
    return high_contrast ? GetSysColor(ROLE_COLOURS[role].system) : ROLE_COLOURS[role].brand;
}

void check_samples(const Client& client, int dpi, bool high_contrast) {
    for (const Sample& s : SAMPLES) {
        const int x = (s.x * dpi + 48) / 96;
        const int y = (s.y * dpi + 48) / 96;
        if (!ZT_CHECK(x < client.width && y < client.height)) continue;
        const COLORREF want = expected(s.role, high_contrast);
        if (!ZT_CHECK_EQ(static_cast<unsigned long>(client.at(x, y)), static_cast<unsigned long>(want)))
            zt::print(L"    %ls at %d,%d (high contrast %d)\n", s.what, x, y, high_contrast);
    }
}

}  // namespace

ZT_TEST(high_contrast_paints_with_system_colours_and_brand_colours_return_after) {
    SchemeGuard restore_scheme;
    int elements[ARRAYSIZE(SCHEME)];
    COLORREF colours[ARRAYSIZE(SCHEME)];
    for (size_t i = 0; i < ARRAYSIZE(SCHEME); ++i) {
        elements[i] = SCHEME[i].element;
        colours[i] = SCHEME[i].colour;
    }
    ZT_REQUIRE(SetSysColors(ARRAYSIZE(SCHEME), elements, colours));
    ZT_REQUIRE(GetSysColor(COLOR_WINDOW) == SCHEME[0].colour);

    gui::set_language_string(L"english");
    gui::App app;
    ZT_REQUIRE(gui::start(&app));
    gui::EndOnReturn end_app(&app);
    const int dpi = gui::window_dpi(app);
    ZT_REQUIRE(dpi > 0);
    {
        Client brand;
        ZT_REQUIRE(grab_client(app.window, &brand));
        check_samples(brand, dpi, false);
    }

    HighContrast contrast(&app);
    ZT_REQUIRE(contrast.set(true));
    gui::settle(app);
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    if (ZT_CHECK(gui::screenshot_path(path, L"high-contrast.png"))) ZT_CHECK(gui::capture_window(app.window, path, 500));
    {
        Client shown;
        ZT_REQUIRE(grab_client(app.window, &shown));
        check_samples(shown, dpi, true);
        const Census census = take_census(shown);
        const long all = static_cast<long>(shown.width) * shown.height;
        zt::print(L"    %ld pixels: %ld system colours, %ld blends of two, %ld other, %ld brand\n", all, census.system,
                  census.blended, census.foreign, census.brand);
        if (!ZT_CHECK_EQ(census.brand, 0L)) zt::print(L"    brand colour %06lx\n", census.first_brand);
        if (!ZT_CHECK_EQ(census.foreign, 0L)) zt::print(L"    other colour %06lx\n", census.first_foreign);
        ZT_CHECK(census.system * 10 >= all * 9);
    }
    // The tools page follows too.
    gui::click_and_wait(app, IDC_NAV_UNINSTALL);
    gui::settle(app);
    {
        Client page;
        ZT_REQUIRE(grab_client(app.window, &page));
        const Census census = take_census(page);
        if (!ZT_CHECK_EQ(census.brand, 0L)) zt::print(L"    tools page: brand colour %06lx\n", census.first_brand);
        ZT_CHECK_EQ(page.at(10, 10), GetSysColor(COLOR_WINDOW));
    }
    gui::click_and_wait(app, IDC_NAV_CLEANER);

    ZT_REQUIRE(contrast.set(false));
    gui::settle(app);
    {
        Client brand;
        ZT_REQUIRE(grab_client(app.window, &brand));
        check_samples(brand, dpi, false);
    }
    ZT_CHECK_EQ(gui::close(&app), 0);
}
