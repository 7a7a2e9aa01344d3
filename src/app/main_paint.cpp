// Painting the main window and its owner-drawn buttons.
#include <windows.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "ids.h"
#include "worker/worker.h"
#include "zorvek_version.h"

// One logo polygon: brush indexes the three-brush array built in draw_logo, and only the first
// count of the eleven points are used.
struct LogoPolygon {
    int brush;  // 0 accent, 1 white, 2 dark
    int count;
    POINT points[11];
};

// Logo outline in design units relative to the logo's own corner; draw_logo shifts every point by
// 26 units, so a point at {2, 51} lands at (28, 77) inside the header band.
static constexpr LogoPolygon LOGO_POLYGONS[] = {
    {0, 5, {{7, 37}, {2, 51}, {17, 46}, {20, 40}, {13, 33}}},
    {1, 11, {{5, 27}, {16, 15}, {25, 14}, {35, 6}, {50, 2}, {47, 17}, {39, 28}, {38, 37}, {26, 49}, {23, 37}, {15, 30}}},
    {2, 4, {{31, 17}, {37, 12}, {41, 16}, {36, 22}}},
};

// Fills the polygons with the null pen selected, so only the brush fill shows and no outline is
// drawn. It restores the pen and each brush it selected, leaving the DC as it found it.
static void draw_logo(HDC dc) {
    HBRUSH brushes[] = {g_main.theme.brush_accent, g_main.theme.brush_white, g_main.theme.brush_dark};
    HGDIOBJ previous_pen = SelectObject(dc, GetStockObject(NULL_PEN));
    for (const LogoPolygon& polygon : LOGO_POLYGONS) {
        POINT scaled[11];
        for (int i = 0; i < polygon.count; ++i) {
            // The offset is added before scaling, so the logo keeps its place relative to the
            // other design-unit coordinates at any DPI.
            scaled[i].x = scale_units(polygon.points[i].x + 26);
            scaled[i].y = scale_units(polygon.points[i].y + 26);
        }
        HGDIOBJ previous_brush = SelectObject(dc, brushes[polygon.brush]);
        Polygon(dc, scaled, polygon.count);
        SelectObject(dc, previous_brush);
    }
    SelectObject(dc, previous_pen);
}

// Arabic text gets right-to-left reading order and English gets no extra flag, so callers can OR
// the result into any format.
static UINT rtl_in_arabic() {
    return g_main.language == UI_ARABIC ? DT_RTLREADING : 0;
}

// Builds "Selected drive: X:" in one buffer and draws it at the same rectangle the selected-drive
// readout covers, so the readout's own repaint reproduces it exactly.
void draw_selected_drive(HDC dc) {
    wchar_t line[80];
    TextCursor c = make_cursor(line, ARRAYSIZE(line));
    append_text(&c, pick_text({L"القسم المختار: ", L"Selected drive: "}));
    // With no drive letter chosen, an em dash takes its place, giving "—:".
    const wchar_t letter[3] = {g_operation.drive_letter ? g_operation.drive_letter : L'\x2014', L':', 0};
    append_text(&c, letter);
    draw_text_units(dc, line, g_main.theme.font_body, ui_colour(UI_BAND_SOFT_TEXT), 92, 79, 250, 21, DT_SINGLELINE | rtl_in_arabic());
}

// The dark band spans 0..107 units, and the two-unit accent rule at 106 overlaps its last row, so
// the band ends in the accent colour.
static void draw_header(HDC dc) {
    const UiTheme& t = g_main.theme;
    fill_units(dc, 0, 0, 704, 107, t.brush_dark);
    fill_units(dc, 0, 106, 704, 2, t.brush_accent);
    draw_logo(dc);
    draw_text_units(dc, L"ZORVEK CLEANER", t.font_title, ui_colour(UI_BAND_TEXT), 92, 23, 250, 30, DT_SINGLELINE);
    draw_text_units(dc, ZORVEK_VERSION_LINE, t.font_body, ui_colour(UI_BAND_ACCENT_TEXT), 360, 26, 176, 24, DT_SINGLELINE);
    draw_text_units(dc, pick_text({L"تنظيف عميق لويندوز", L"Deep cleaning for Windows"}), t.font_body, ui_colour(UI_BAND_SOFT_TEXT), 92,
                    56, 248, 28, DT_SINGLELINE | rtl_in_arabic());
    // Right-aligned, so it ends at the band's right edge at 680 whatever the length of the text.
    draw_text_units(dc, pick_text({L"كلمات المرور وجلسات الدخول محمية", L"Saved passwords and sign-ins protected"}),
                    t.font_body, ui_colour(UI_BAND_SOFT_TEXT), 356, 52, 324, 23, DT_SINGLELINE | DT_RIGHT | rtl_in_arabic());
}

static void draw_page_line(HDC dc) {
    const UiTheme& t = g_main.theme;
    // With no drives, the notice is drawn higher up, and the page line below is still drawn,
    // reading page 0.
    if (g_main.drive_count == 0)
        draw_text_units(dc, pick_text({L"مساحة الأقراص غير متاحة", L"Drive capacity unavailable"}), t.font_body,
                        ui_colour(UI_TEXT_MUTED), 24, 148, 656, 40, DT_CENTER | DT_SINGLELINE);
    wchar_t line[150];
    TextCursor c = make_cursor(line, ARRAYSIZE(line));
    append_text(&c, pick_text({L"اضغط بطاقة القسم لاختياره. الصفحة ", L"Select a drive card. Page "}));
    // The page number is one-based: with first_card 3 and CARDS_PER_PAGE 3, the line reads page 2.
    append_number(&c, g_main.drive_count == 0 ? 0 : g_main.first_card / CARDS_PER_PAGE + 1);
    append_text(&c, L" / ");
    // Adding 2 before dividing rounds up when CARDS_PER_PAGE is 3: 4 drives give (4+2)/3 = 2
    // pages.
    append_number(&c, (g_main.drive_count + 2) / CARDS_PER_PAGE);
    const UINT format = g_main.language == UI_ENGLISH ? DT_SINGLELINE : (DT_SINGLELINE | DT_RIGHT | DT_RTLREADING);
    draw_text_units(dc, line, t.font_body, ui_colour(UI_TEXT_MUTED), 24, 236, 450, 24, format);
}

// Fills the counter figures and their labels for both the painting and the readouts. The figures
// stay empty strings unless a clean is running or, when idle, some results exist, and callers show
// an em dash for an empty figure.
void read_counters(CounterTexts* out) {
    out->count[0] = 0;
    out->size[0] = 0;
    const bool busy = g_operation.busy != 0;
    const bool cleaning = busy && g_operation.kind == OP_CLEAN;
    const bool cleaned = g_main.flow.results == RESULTS_CLEAN;
    if (cleaning || (!busy && g_main.flow.results != RESULTS_NONE)) {
        // Idle after a clean, the totals of that clean are shown. During a clean, or after a scan,
        // the scan's candidate totals are shown.
        const CountAndBytes& source = (cleaned && !busy) ? g_main.last_clean : g_operation.scan_set.candidates;
        format_size(out->size, source.bytes);
        TextCursor c = make_cursor(out->count, ARRAYSIZE(out->count));
        append_number(&c, source.count);
    }
    // The labels depend only on the kind of results kept, not on whether an operation is running.
    out->count_label = cleaned ? TextPair{L"الملفات المحذوفة", L"Files deleted"}
                               : TextPair{L"ملفات قابلة للتنظيف", L"Files eligible for cleanup"};
    out->size_label = cleaned ? TextPair{L"المساحة المحرّرة تقديرياً", L"Estimated space recovered"}
                              : TextPair{L"المساحة المقدّرة للتحرير", L"Estimated reclaimable space"};
}

// Draws the framed box with a one-unit border, the divider at 352 and both halves. Each counter
// readout calls this whole function and is clipped to its own half.
void draw_counters(HDC dc) {
    const UiTheme& t = g_main.theme;
    fill_units(dc, 24, 268, 656, 76, t.brush_border);
    fill_units(dc, 25, 269, 654, 74, t.brush_white);
    fill_units(dc, 352, 279, 1, 53, t.brush_border);
    CounterTexts texts{};
    read_counters(&texts);
    const UINT centred = DT_CENTER | DT_SINGLELINE;
    // The count sits in the right half (365..668) and the size in the left (36..339), in both
    // languages.
    draw_text_units(dc, pick_text(texts.count_label), t.font_body, ui_colour(UI_TEXT_MUTED), 365, 275, 303, 22, centred);
    draw_text_units(dc, pick_text(texts.size_label), t.font_body, ui_colour(UI_TEXT_MUTED), 36, 275, 303, 22, centred);
    draw_text_units(dc, texts.size[0] ? texts.size : L"\x2014", t.font_counter, ui_colour(UI_FIGURE), 36, 297, 303,
                    38, centred);
    draw_text_units(dc, texts.count[0] ? texts.count : L"\x2014", t.font_counter, ui_colour(UI_FIGURE), 365, 297,
                    303, 38, centred);
}

// Draws one row per category, spaced 43 units from y = 396. Row 0 puts its subtitle at 378, its
// size at 358..383 and its separator rule at 396, under the check box placed at 355.
static void draw_category_rows(HDC dc) {
    const UiTheme& t = g_main.theme;
    const bool english = g_main.language == UI_ENGLISH;
    // Sizes appear only for finished scan results; while busy, or after a clean, every row shows
    // an em dash.
    const bool sizes_known = g_main.flow.results == RESULTS_SCAN && !g_operation.busy;
    for (int i = 0; i < CATEGORY_COUNT; ++i) {
        const int y = 396 + 43 * i;
        const wchar_t* subtitle = pick_text(CATEGORY_TEXTS[i].subtitle);
        if (english) {
            draw_text_units(dc, subtitle, t.font_body, ui_colour(UI_TEXT_MUTED), 50, y - 18, 519, 18, DT_SINGLELINE);
        } else {
            // The Arabic subtitle of the browser row is a list of Latin names.
            draw_text_units(dc, subtitle, t.font_body, ui_colour(UI_TEXT_MUTED), 134, y - 18, 519, 18,
                            DT_SINGLELINE | DT_RIGHT | (i > 0 ? DT_RTLREADING : 0));
        }
        wchar_t size[SIZE_TEXT_CHARS] = L"\x2014";
        // A category gets a size only when its bit is set in the operation's mask; row 2, for
        // example, needs the bit valued 4.
        if (sizes_known && (g_operation.category_mask & (1u << i)))
            format_size(size, g_operation.scan_set.category_totals[i].bytes);
        // The size column swaps sides with the language: right-aligned at 578..669 in English, and
        // at 29..120 otherwise.
        if (english) draw_text_units(dc, size, t.font_body, ui_colour(UI_TEXT), 578, y - 38, 91, 25, DT_RIGHT | DT_SINGLELINE | DT_VCENTER);
        else draw_text_units(dc, size, t.font_body, ui_colour(UI_TEXT), 29, y - 38, 91, 25, DT_SINGLELINE | DT_VCENTER);
        fill_units(dc, 24, y, 656, 1, t.brush_border);
    }
}

// Gives the percentage for both the bar and the progress readout. During a clean it is files
// processed over candidates, so 250 of 1000 gives 25, and it gives 0 when there are no candidates.
// Otherwise it reports 100 and returns true only when idle with the bar marked full.
bool progress_percent(uint64_t* percent) {
    if (g_operation.busy && g_operation.kind == OP_CLEAN) {
        const uint64_t total = g_operation.scan_set.candidates.count;
        const uint64_t done = files_processed;
        *percent = total == 0 ? 0 : done * 100 / total;
        return true;
    }
    *percent = 100;
    return !g_operation.busy && g_main.bar_full;
}

void draw_progress(HDC dc) {
    const UiTheme& t = g_main.theme;
    fill_units(dc, 24, 628, 656, 9, t.brush_border);
    uint64_t p = 0;
    // The determinate bar shows only during a clean, and progress_percent supplies its value.
    if (g_operation.busy && g_operation.kind == OP_CLEAN && progress_percent(&p)) {
        // Width in design units across the 656-unit track: 25 percent gives 164.
        const int w = static_cast<int>(p * 656 / 100);
        if (w >= 1) {
            if (g_main.language == UI_ENGLISH) fill_units(dc, 24, 628, w, 9, t.brush_green);
            else fill_units(dc, 680 - w, 628, w, 9, t.brush_green);
        }
        wchar_t percent[8];
        TextCursor c = make_cursor(percent, ARRAYSIZE(percent));
        append_number(&c, p);
        append_text(&c, L"%");
        draw_text_units(dc, percent, t.font_body, ui_colour(UI_FIGURE), 25, 612, 94, 16, DT_SINGLELINE);
    } else if (g_operation.busy) {
        // Any other busy work gets a sliding block. The phase folds into a triangle wave, with q
        // of 0..550 going out and 551..1099 coming back, so the offset stays within 0..550. The
        // 106-unit block therefore ends at most at 24+550+106 = 680, the end of the track.
        const uint32_t q = g_main.progress_phase % 1100;
        const int offset = static_cast<int>(q < 551 ? q : 1100 - q);
        fill_units(dc, 24 + offset, 628, 106, 9, t.brush_green);
    } else if (g_main.bar_full) {
        fill_units(dc, 24, 628, 656, 9, t.brush_green);
    }
}

// The status text wraps within its 42-unit height, right-aligned with right-to-left reading in
// Arabic.
void draw_status_panel(HDC dc) {
    const UiTheme& t = g_main.theme;
    fill_units(dc, 24, 649, 656, 57, t.brush_mint);
    const bool english = g_main.language == UI_ENGLISH;
    draw_text_units(dc, english ? g_main.status.english : g_main.status.arabic, t.font_body, ui_colour(UI_SOFT_TEXT), 37, 657, 630,
                    42, english ? DT_WORDBREAK : (DT_WORDBREAK | DT_RIGHT | DT_RTLREADING));
}

// Paints everything but the controls, in a fixed order; nothing here allocates.
void paint_main_window(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    const UiTheme& t = g_main.theme;
    // The whole client area is filled here because the window skips WM_ERASEBKGND; without this
    // fill, pixels from an earlier layout would remain.
    fill_units(dc, 0, 0, CLIENT_WIDTH_UNITS, CLIENT_HEIGHT_UNITS, t.brush_background);
    // The sidebar panel runs from x 704 across 208 units, with a two-unit accent rule on its left
    // edge.
    fill_units(dc, 704, 0, 208, 795, t.brush_dark);
    fill_units(dc, 704, 0, 2, 795, t.brush_accent);
    draw_text_units(dc, L"ZORVEK", t.font_title, ui_colour(UI_BAND_ACCENT_TEXT), 719, 24, 178, 34, DT_CENTER | DT_SINGLELINE);
    draw_text_units(dc, pick_text({L"أدوات الزورفيك", L"Windows tools"}), t.font_body, ui_colour(UI_BAND_SOFT_TEXT), 719, 61, 178, 28,
                    DT_CENTER | DT_SINGLELINE);
    // The cleaner page is drawn only when no tools page is shown; otherwise only the background
    // and sidebar are painted here.
    if (g_main.page == TOOLS_PAGE_NONE) {
        draw_header(dc);
        draw_selected_drive(dc);
        draw_page_line(dc);
        draw_counters(dc);
        // Category rows are painted only while the details text is hidden, since the details box
        // occupies the same area.
        if (g_main.flow.details == DETAILS_HIDDEN) draw_category_rows(dc);
        draw_progress(dc);
        draw_status_panel(dc);
    }
    EndPaint(window, &ps);
    // After painting, the readouts compare what they show now with what they last showed, then
    // repaint and announce any change.
    refresh_readouts();
}

// A face brush and a text colour, chosen per button and per state.
struct ButtonColours {
    HBRUSH face;
    COLORREF text;
};

// The disabled state wins over every other. Buttons without a case of their own fall to the end:
// the one whose offset from IDC_NAV_CLEANER equals the current page keeps the accent colours, and
// the rest turn accent only while pressed.
static ButtonColours button_colours(int id, bool pressed, bool disabled) {
    const UiTheme& t = g_main.theme;
    if (disabled) return {t.brush_track, ui_colour(UI_DISABLED_TEXT)};
    const COLORREF on_button = ui_colour(UI_BUTTON_TEXT);
    const COLORREF on_accent = ui_colour(UI_ACCENT_TEXT);
    switch (id) {
    case IDC_SCAN: return {t.brush_button_dark, on_button};
    case IDC_CLEAN: return {pressed ? t.brush_button_dark : t.brush_button, on_button};
    case IDC_OLD_UPDATES: return {pressed ? t.brush_button_dark : t.brush_mint, pressed ? on_button : ui_colour(UI_SOFT_TEXT)};
    case IDC_LANGUAGE: return pressed ? ButtonColours{t.brush_mint, ui_colour(UI_SOFT_DARK_TEXT)} : ButtonColours{t.brush_accent, on_accent};
    case IDC_NEXT_DRIVES: return {pressed ? t.brush_track : t.brush_background, ui_colour(UI_LINK)};
    case IDC_DETAILS: return {t.brush_accent, on_accent};
    case IDC_TEST_DELETION: return pressed ? ButtonColours{t.brush_mint, ui_colour(UI_SOFT_DARK_TEXT)} : ButtonColours{t.brush_accent, on_accent};
    default: break;
    }
    if (g_main.page == id - IDC_NAV_CLEANER) return {t.brush_accent, on_accent};
    return {pressed ? t.brush_accent : t.brush_button, pressed ? on_accent : on_button};
}

// A button is drawn in the font it was given, so its caption is measured and drawn alike.
static HFONT button_font(HWND button) {
    // WM_GETFONT yields null when the control uses the system font, so the theme's body font is
    // the fallback.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0));
    return font ? font : g_main.theme.font_body;
}

// Only ids in these ranges are drawn here; any other id goes back to the caller as FALSE.
static bool is_owner_drawn_button(int id) {
    return (id >= IDC_SCAN && id <= IDC_DETAILS) || id == IDC_TEST_DELETION ||
           (id >= IDC_NAV_CLEANER && id <= IDC_NAV_UNINSTALL);
}

// Design units kept clear at each side of a sidebar caption.
constexpr int NAV_CAPTION_INSET = 6;

BOOL draw_button(const DRAWITEMSTRUCT* item) {
    const int id = static_cast<int>(item->CtlID);
    if (!is_owner_drawn_button(id)) return FALSE;
    const bool pressed = (item->itemState & ODS_SELECTED) != 0;
    const bool disabled = (item->itemState & ODS_DISABLED) != 0;
    // The focus frame is skipped when the control asks for focus rectangles to be hidden.
    const bool focused = (item->itemState & ODS_FOCUS) != 0 && !(item->itemState & ODS_NOFOCUSRECT);
    const ButtonColours colours = button_colours(id, pressed, disabled);
    HDC dc = item->hDC;
    RECT r = item->rcItem;
    // A focused button shows an accent frame: the full rectangle is filled first, then the face is
    // drawn two units inside it.
    if (focused && !disabled) {
        FillRect(dc, &r, g_main.theme.brush_accent);
        const int frame = scale_units(2);
        InflateRect(&r, -frame, -frame);
    }
    FillRect(dc, &r, colours.face);
    HGDIOBJ previous = SelectObject(dc, button_font(item->hwndItem));
    SetTextColor(dc, colours.text);
    SetBkMode(dc, TRANSPARENT);
    // DT_NOPREFIX keeps any ampersand in a label as literal text.
    UINT format = DT_NOPREFIX | DT_CENTER | (g_main.language == UI_ARABIC ? DT_RTLREADING : 0);
    if (id >= IDC_NAV_CLEANER && id <= IDC_NAV_UNINSTALL) {
        // A sidebar caption may take two lines where its font runs wide; the block is centred.
        r.left += scale_units(NAV_CAPTION_INSET);
        r.right -= scale_units(NAV_CAPTION_INSET);
        RECT block = r;
        // DT_CALCRECT only measures, wrapping within the inset width and setting the height of
        // block. DT_VCENTER works only with DT_SINGLELINE, so wrapped captions are centred by
        // hand: at 64 pixels high with a 36-pixel block, the top moves down 14.
        DrawTextW(dc, label_of(id), -1, &block, format | DT_WORDBREAK | DT_CALCRECT);
        const int spare = (r.bottom - r.top) - (block.bottom - block.top);
        // A block taller than the button stays top-aligned rather than being pushed above it.
        if (spare > 0) r.top += spare / 2;
        format |= DT_WORDBREAK;
    } else {
        format |= DT_VCENTER | DT_SINGLELINE;
    }
    DrawTextW(dc, label_of(id), -1, &r, format);
    // Restores the font, so the DC goes back with what it had.
    SelectObject(dc, previous);
    return TRUE;
}
