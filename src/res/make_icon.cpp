// Draws the program icon (16, 32 and 48 pixels, 32-bit with alpha) from the logo polygons
// that the main window paints in its header, and writes it as an .ico file.
// Built and run on the build machine.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Points are in logo units, about 0 to 51 across, which render scales into each icon size.
struct Point { double x, y; };
struct Colour { uint8_t r, g, b; };
struct Shape { Colour colour; std::vector<Point> points; };

// These are the palette's COLOUR_DARK and COLOUR_ACCENT written as plain r, g, b, whereas a
// COLORREF stores them as 0x00BBGGRR.
const Colour DARK{14, 39, 42};
const Colour ACCENT{231, 185, 92};
const Colour WHITE{255, 255, 255};

// The shapes are tested in order and a later match overrides an earlier one, so the small dark
// shape cuts through the white one. A sample outside every shape keeps the dark background.
const std::vector<Shape> LOGO = {
    {ACCENT, {{7, 37}, {2, 51}, {17, 46}, {20, 40}, {13, 33}}},
    {WHITE, {{5, 27}, {16, 15}, {25, 14}, {35, 6}, {50, 2}, {47, 17}, {39, 28}, {38, 37}, {26, 49}, {23, 37}, {15, 30}}},
    {DARK, {{31, 17}, {37, 12}, {41, 16}, {36, 22}}},
};

// This is an even-odd crossing test. Each edge from poly[j] to poly[i] is checked, with j starting
// at the last point so the outline closes. An edge that straddles the line at y has its crossing x
// interpolated, and an odd number of crossings to the right means inside. The division is reached
// only for a straddling edge, so its divisor is never zero. The polygon needs at least one point.
bool inside(const std::vector<Point>& poly, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Point& a = poly[i];
        const Point& b = poly[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// A dark rounded square with the logo on it; 8 x 8 samples a pixel.
bool inside_background(int size, double x, double y) {
    // Clamping the point into the square shrunk by r finds its nearest point on that inner square,
    // and the sample counts when it lies within r of it. For size 32, r is 5.76, so the sample at
    // (0.5, 0.5) clamps to (5.76, 5.76). That is about 7.4 away, which is outside the corner.
    const double r = size * 0.18;
    const double cx = x < r ? r : (x > size - r ? size - r : x);
    const double cy = y < r ? r : (y > size - r ? size - r : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

std::vector<uint8_t> render(int size) {
    std::vector<uint8_t> bgra(static_cast<size_t>(size) * size * 4);
    const int n = 8;
    // Each side gets a 10% margin. For size 48 the margin is 4.8 and the scale is (48 - 9.6) / 50
    // = 0.768 pixels per logo unit.
    const double margin = size * 0.1;
    const double scale = (size - 2 * margin) / 50.0;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            // Colour sums and a gather only samples inside the rounded square. Their ratio is the
            // average covered colour, and a over 64 is the coverage.
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    const double x = px + (sx + 0.5) / n;
                    const double y = py + (sy + 0.5) / n;
                    if (!inside_background(size, x, y)) continue;
                    Colour c = DARK;
                    // This maps the sample back into logo units. A pixel at the margin lands on
                    // logo unit 1 across and 1.5 down.
                    const double lx = (x - margin) / scale + 1;
                    const double ly = (y - margin) / scale + 1.5;
                    for (const Shape& s : LOGO)
                        if (inside(s.points, lx, ly)) c = s.colour;
                    r += c.r; g += c.g; b += c.b; a += 1;
                }
            }
            uint8_t* out = &bgra[(static_cast<size_t>(size - 1 - py) * size + px) * 4];  // bottom-up rows
            const double total = n * n;
            // Premultiplied samples averaged, then stored straight (not premultiplied) as icons expect.
            out[0] = a > 0 ? static_cast<uint8_t>(b / a + 0.5) : 0;
            out[1] = a > 0 ? static_cast<uint8_t>(g / a + 0.5) : 0;
            out[2] = a > 0 ? static_cast<uint8_t>(r / a + 0.5) : 0;
            // With 48 of 64 samples covered, 255 * 0.75 + 0.5 gives 191 once truncated.
            out[3] = static_cast<uint8_t>(255.0 * a / total + 0.5);
        }
    }
    return bgra;
}

// ICO and BITMAPINFOHEADER fields are little-endian, so the low byte goes first.
void put16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(x & 0xFF); v.push_back((x >> 8) & 0xFF); }
void put32(std::vector<uint8_t>& v, uint32_t x) { put16(v, x & 0xFFFF); put16(v, x >> 16); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.ico\n");
        return 2;
    }
    const int sizes[] = {16, 32, 48};
    std::vector<std::vector<uint8_t>> images;
    for (int size : sizes) {
        std::vector<uint8_t> image;
        // Each AND-mask row holds one bit per pixel, padded to 32 bits. Sizes 16 and 32 take 4
        // bytes a row, and 48 takes 8.
        const uint32_t mask_row = ((size + 31) / 32) * 4;
        // The 40-byte header holds the width and then a doubled height, because icon images count
        // the colour rows and the mask rows together. Then come one plane, 32 bits, no
        // compression, the byte count of pixels plus mask, and four zero fields.
        put32(image, 40);
        put32(image, size);
        put32(image, size * 2);
        put16(image, 1);
        put16(image, 32);
        put32(image, 0);
        put32(image, size * size * 4 + mask_row * size);
        put32(image, 0); put32(image, 0); put32(image, 0); put32(image, 0);
        std::vector<uint8_t> pixels = render(size);
        image.insert(image.end(), pixels.begin(), pixels.end());
        // An all-zero mask marks no pixel as masked out, which leaves transparency to the alpha
        // channel.
        image.insert(image.end(), mask_row * size, 0);
        images.push_back(image);
    }
    std::vector<uint8_t> file;
    // The icon directory holds reserved 0, type 1 for an icon, and three images.
    put16(file, 0);
    put16(file, 1);
    put16(file, 3);
    // The directory takes 6 bytes plus one 16-byte entry per image, so the first image starts at
    // 54.
    uint32_t offset = 6 + 16 * 3;
    for (size_t i = 0; i < images.size(); ++i) {
        file.push_back(static_cast<uint8_t>(sizes[i]));
        file.push_back(static_cast<uint8_t>(sizes[i]));
        file.push_back(0);
        file.push_back(0);
        put16(file, 1);
        put16(file, 32);
        put32(file, static_cast<uint32_t>(images[i].size()));
        put32(file, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
    FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    // The run succeeds only if every byte was written and fclose also succeeds, since closing
    // flushes buffered data and can fail there.
    const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return (std::fclose(out) == 0 && ok) ? 0 : 1;
}
