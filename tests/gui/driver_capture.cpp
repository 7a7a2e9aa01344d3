// Screenshots: the window's rectangle copied from the screen, saved as a 24-bit BMP or, for a
// path ending in ".png", as a PNG that needs no converter afterwards.
#include "driver.h"

#include "fixture.h"
#include "zt.h"

#include <cstring>
#include <cwchar>

namespace gui {
namespace {

// 24-bit rows, bottom-up as GetDIBits gives them, each padded to four bytes.
struct Pixels {
    BYTE* bgr;
    int width;
    int height;
    DWORD stride;
};

// The image is written as a file header, an info header and the pixel rows exactly as captured. A
// positive biHeight marks the rows as bottom-up, which is the order GetDIBits filled them in. Each
// row keeps its padding to four bytes.
bool save_bmp(const wchar_t* path, const Pixels& image) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = image.width;
    header.biHeight = image.height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // This is the padded row size times the row count. For example, 101 pixels wide gives a stride
    // of 304, so 50 rows give 15200 bytes.
    const DWORD bytes = image.stride * static_cast<DWORD>(image.height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // A 24-bit image has no palette, so the pixels start right after the two headers.
    file.bfOffBits = sizeof(file) + sizeof(header);
    file.bfSize = file.bfOffBits + bytes;
    HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(out, &file, sizeof(file), &written, nullptr) &&
                    WriteFile(out, &header, sizeof(header), &written, nullptr) &&
                    WriteFile(out, image.bgr, bytes, &written, nullptr);
    CloseHandle(out);
    return ok;
}

// The table is filled lazily by the first crc32 call and shared by every later call.
uint32_t g_crc_table[256];

// This is the table-driven CRC that each PNG chunk ends with. The incoming crc is un-inverted on
// entry and inverted again on return, so passing one call's result as the next call's crc
// continues the same checksum across two buffers.
uint32_t crc32(const BYTE* data, size_t length, uint32_t crc = 0) {
    // Entry 1 is non-zero once the table is built, so a zero there means the table has not been
    // built yet.
    if (g_crc_table[1] == 0) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            g_crc_table[n] = c;
        }
    }
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = g_crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put_be32(BYTE* at, uint32_t value) {
    at[0] = static_cast<BYTE>(value >> 24);
    at[1] = static_cast<BYTE>(value >> 16);
    at[2] = static_cast<BYTE>(value >> 8);
    at[3] = static_cast<BYTE>(value);
}

// The chunk is written as a big-endian length, the four-letter type, the data and a CRC over the
// type followed by the data. With a length of 0, data may be null: the CRC loop reads nothing and
// the data write is skipped.
bool write_chunk(HANDLE file, const char* type, const BYTE* data, uint32_t length) {
    BYTE head[8];
    put_be32(head, length);
    memcpy(head + 4, type, 4);
    BYTE tail[4];
    put_be32(tail, crc32(data, length, crc32(head + 4, 4)));
    DWORD written = 0;
    return WriteFile(file, head, 8, &written, nullptr) && (length == 0 || WriteFile(file, data, length, &written, nullptr)) &&
           WriteFile(file, tail, 4, &written, nullptr);
}

// An RGB PNG stored without compression: no library needed.
bool save_png(const wchar_t* path, const Pixels& image) {
    // Each PNG row is one filter byte plus three bytes per pixel.
    const size_t raw_length = static_cast<size_t>(image.height) * (1 + 3 * static_cast<size_t>(image.width));
    const size_t blocks = (raw_length + 65534) / 65535;
    // The stream is 2 header bytes, the raw data, 5 header bytes per stored block of at most 65535
    // bytes, and a 4-byte checksum. For example, 100×50 pixels gives a raw length of 15050 in 1
    // block, so 15061 bytes.
    const size_t z_length = 2 + raw_length + 5 * blocks + 4;
    BYTE* raw = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, raw_length));
    BYTE* z = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, z_length));
    // If either allocation fails, nothing is written and false is returned. Both frees below still
    // run.
    bool ok = raw && z;
    if (ok) {
        size_t at = 0;
        for (int y = 0; y < image.height; ++y) {
            // Filter type 0 leaves the row's bytes unchanged.
            raw[at++] = 0;
            // PNG rows run top-down, so output row 0 reads the last stored row of the bottom-up
            // buffer.
            const BYTE* row = image.bgr + static_cast<size_t>(image.height - 1 - y) * image.stride;
            for (int x = 0; x < image.width; ++x) {
                // The bytes are stored blue, green, red and are written out red, green, blue.
                raw[at++] = row[3 * x + 2];
                raw[at++] = row[3 * x + 1];
                raw[at++] = row[3 * x];
            }
        }
        size_t zat = 0;
        z[zat++] = 0x78;
        z[zat++] = 0x01;
        // This is the Adler-32 sum of the uncompressed bytes, which the stream stores at its end.
        uint32_t a = 1, b = 0;
        for (size_t i = 0; i < raw_length; ++i) {
            a = (a + raw[i]) % 65521;
            b = (b + a) % 65521;
        }
        for (size_t done = 0; done < raw_length;) {
            const size_t n = raw_length - done < 65535 ? raw_length - done : 65535;
            // The first header byte of a stored block marks whether it is the final block. It is
            // set to 1 only on the block that reaches raw_length.
            z[zat++] = done + n == raw_length ? 1 : 0;
            // The block's length and its ones' complement follow, each little-endian, unlike the
            // big-endian PNG fields.
            z[zat++] = static_cast<BYTE>(n);
            z[zat++] = static_cast<BYTE>(n >> 8);
            z[zat++] = static_cast<BYTE>(~n);
            z[zat++] = static_cast<BYTE>(~n >> 8);
            memcpy(z + zat, raw + done, n);
            zat += n;
            done += n;
        }
        // The checksum is written with b in the high half and a in the low half, big-endian.
        put_be32(z + zat, (b << 16) | a);
        zat += 4;
        BYTE header[13] = {};
        put_be32(header, static_cast<uint32_t>(image.width));
        put_be32(header + 4, static_cast<uint32_t>(image.height));
        // IHDR holds width, height, bit depth 8 and colour type 2 (truecolour). The three
        // remaining bytes (compression, filter and interlace) stay 0.
        header[8] = 8;
        header[9] = 2;
        static const BYTE signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        ok = file != INVALID_HANDLE_VALUE && WriteFile(file, signature, 8, &written, nullptr) &&
             write_chunk(file, "IHDR", header, 13) && write_chunk(file, "IDAT", z, static_cast<uint32_t>(zat)) &&
             write_chunk(file, "IEND", nullptr, 0);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    if (raw) HeapFree(GetProcessHeap(), 0, raw);
    if (z) HeapFree(GetProcessHeap(), 0, z);
    return ok;
}

// The comparison ignores case, so "shot.PNG" also gets a PNG. Any other path, including one
// shorter than four characters, gets a BMP.
bool ends_with_png(const wchar_t* path) {
    const size_t n = wcslen(path);
    return n >= 4 && _wcsicmp(path + n - 4, L".png") == 0;
}

}  // namespace

// PrintWindow misses child controls under Wine, so the pixels come from the screen, once the
// window has repainted and answered a message.
bool capture_window(HWND window, const wchar_t* path, DWORD paint_wait_ms) {
    SetForegroundWindow(window);
    // RDW_UPDATENOW makes the window and all its children paint before the call returns.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(paint_wait_ms);
    DWORD_PTR answer = 0;
    // WM_NULL returns only once the window's thread has handled it, which shows the thread is past
    // its queued work. The result is ignored, and after 5 seconds the capture goes ahead anyway.
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer);
    RECT r{};
    // GetWindowRect gives screen coordinates. The copy below reads those screen pixels, so
    // anything lying over the window is captured too.
    if (!GetWindowRect(window, &r)) return false;
    Pixels image{nullptr, r.right - r.left, r.bottom - r.top, 0};
    if (image.width <= 0 || image.height <= 0) return false;
    // Each row is rounded up to a multiple of four bytes, the layout GetDIBits writes.
    image.stride = static_cast<DWORD>((image.width * 3 + 3) & ~3);
    image.bgr = static_cast<BYTE*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<size_t>(image.stride) * image.height));
    if (!image.bgr) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, image.width, image.height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, image.width, image.height, screen, r.left, r.top, SRCCOPY);
    // The bitmap is selected out of the memory DC again before GetDIBits reads from it.
    SelectObject(memory, previous);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = image.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const bool got =
        GetDIBits(memory, bitmap, 0, static_cast<UINT>(image.height), image.bgr, &info, DIB_RGB_COLORS) != 0;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Saving is attempted only if the pixels were read. The buffer is freed whichever way this
    // ends.
    const bool ok = got && (ends_with_png(path) ? save_png(path, image) : save_bmp(path, image));
    HeapFree(GetProcessHeap(), 0, image.bgr);
    return ok;
}

// The folder is a "screenshots" folder beside the program's executable. out must be large enough
// for the joined path, and false means app_path has no backslash.
bool screenshot_path(wchar_t* out, const wchar_t* name) {
    wcscpy(out, app_path());
    wchar_t* slash = wcsrchr(out, L'\\');
    if (!slash) return false;
    wcscpy(slash + 1, L"screenshots");
    // A failure here, such as when the folder already exists, is ignored.
    CreateDirectoryW(out, nullptr);
    return zt::join(out, out, name);
}

// The function searches 48 to 480 for the dpi whose scaled width, rounded to the nearest value,
// equals the client width. For example, a width of 1140 gives (912·120+48)/96 = 1140, so 120. It
// returns 0 when no dpi matches or the window cannot be read.
int window_dpi(const App& app) {
    RECT client{};
    if (!GetClientRect(app.window, &client)) return 0;
    for (int dpi = 48; dpi <= 480; ++dpi)
        if ((912 * dpi + 48) / 96 == client.right) return dpi;
    return 0;
}

}  // namespace gui
