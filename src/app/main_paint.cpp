#include <windows.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "app/ids.h"

struct LogoPolygon {
    int brush;  // 0 accent, 1 white, 2 dark
    int count;
    POINT points[11];
};

static constexpr LogoPolygon LOGO_POLYGONS[] = {
    {0, 5, {{7, 37}, {2, 51}, {17, 46}, {20, 40}, {13, 33}}},
    {1, 11, {{5, 27}, {16, 15}, {25, 14}, {35, 6}, {50, 2}, {47, 17}, {39, 28}, {38, 37}, {26, 49}, {23, 37}, {15, 30}}},
    {2, 4, {{31, 17}, {37, 12}, {41, 16}, {36, 22}}},
};

static void draw_logo(HDC dc) {
    HBRUSH brushes[] = {g_main.theme.brush_accent, g_main.theme.brush_white, g_main.theme.brush_dark};
    HGDIOBJ previous_pen = SelectObject(dc, GetStockObject(NULL_PEN));
    for (const LogoPolygon& polygon : LOGO_POLYGONS) {
        POINT scaled[11];
        for (int i = 0; i < polygon.count; ++i) {
            scaled[i].x = scale_units(polygon.points[i].x + 26);
            scaled[i].y = scale_units(polygon.points[i].y + 26);
        }
        HGDIOBJ previous_brush = SelectObject(dc, brushes[polygon.brush]);
        Polygon(dc, scaled, polygon.count);
        SelectObject(dc, previous_brush);
    }
    SelectObject(dc, previous_pen);
}

static UINT rtl_in_arabic() {
    return g_main.language == UI_ARABIC ? DT_RTLREADING : 0;
}

static void draw_header(HDC dc) {
    const UiTheme& t = g_main.theme;
    fill_units(dc, 0, 0, 704, 107, t.brush_dark);
    fill_units(dc, 0, 106, 704, 2, t.brush_accent);
    draw_logo(dc);
    draw_text_units(dc, L"ZORVEK CLEANER", t.font_title, 0x00FFFFFF, 92, 23, 250, 30, DT_SINGLELINE);
    draw_text_units(dc, L"1.3.5 x64", t.font_body, 0x005CB9E7, 360, 26, 176, 24, DT_SINGLELINE);
    draw_text_units(dc, pick_text({L"تنظيف عميق لويندوز", L"Deep cleaning for Windows"}), t.font_body, 0x00E7F2DD, 92,
                    56, 248, 28, DT_SINGLELINE | rtl_in_arabic());
    draw_text_units(dc, pick_text({L"كلمات المرور وجلسات الدخول محمية", L"Saved passwords and sign-ins protected"}),
                    t.font_body, 0x00E7F2DD, 356, 52, 324, 23, DT_SINGLELINE | DT_RIGHT | rtl_in_arabic());
}

static void draw_status_panel(HDC dc) {
    const UiTheme& t = g_main.theme;
    fill_units(dc, 24, 649, 656, 57, t.brush_mint);
    const bool english = g_main.language == UI_ENGLISH;
    draw_text_units(dc, english ? g_main.status.english : g_main.status.arabic, t.font_body, TEXT_DARK, 37, 657, 630,
                    42, english ? DT_WORDBREAK : (DT_WORDBREAK | DT_RIGHT | DT_RTLREADING));
}

void paint_main_window(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    const UiTheme& t = g_main.theme;
    fill_units(dc, 0, 0, CLIENT_WIDTH_UNITS, CLIENT_HEIGHT_UNITS, t.brush_background);
    fill_units(dc, 704, 0, 208, 795, t.brush_dark);
    fill_units(dc, 704, 0, 2, 795, t.brush_accent);
    draw_text_units(dc, L"ZORVEK", t.font_title, 0x005CB9E7, 719, 24, 178, 34, DT_CENTER | DT_SINGLELINE);
    draw_text_units(dc, pick_text({L"أدوات الزورفيك", L"Windows tools"}), t.font_body, 0x00E7F2DD, 719, 61, 178, 28,
                    DT_CENTER | DT_SINGLELINE);
    if (g_main.page == 0) {
        draw_header(dc);
        draw_status_panel(dc);
    }
    EndPaint(window, &ps);
}

struct ButtonColours {
    HBRUSH face;
    COLORREF text;
};

static ButtonColours button_colours(int id, bool pressed, bool disabled) {
    const UiTheme& t = g_main.theme;
    if (disabled) return {t.brush_track, TEXT_MUTED};
    switch (id) {
    case IDC_SCAN: return {t.brush_dark, 0x00FFFFFF};
    case IDC_CLEAN: return {pressed ? t.brush_dark : t.brush_green, 0x00FFFFFF};
    case IDC_OLD_UPDATES: return {pressed ? t.brush_dark : t.brush_mint, pressed ? COLORREF{0x00FFFFFF} : TEXT_DARK};
    case IDC_LANGUAGE: return {pressed ? t.brush_mint : t.brush_accent, 0x002A270E};
    case IDC_NEXT_DRIVES: return {pressed ? t.brush_track : t.brush_background, 0x0055680A};
    case IDC_DETAILS: return {t.brush_accent, 0x002A270E};
    case IDC_TEST_DELETION: return {pressed ? t.brush_mint : t.brush_accent, 0x002A270E};
    default: break;
    }
    if (g_main.page == id - IDC_NAV_CLEANER) return {t.brush_accent, 0x002A270E};
    return {pressed ? t.brush_accent : t.brush_green, COLORREF{pressed ? 0x002A270Eu : 0x00FFFFFFu}};
}

static HFONT button_font(int id) {
    switch (id) {
    case IDC_LANGUAGE:
    case IDC_NEXT_DRIVES:
    case IDC_TEST_DELETION: return g_main.theme.font_body;
    case IDC_NAV_CLEANER:
    case IDC_NAV_DOWNLOAD:
    case IDC_NAV_UNINSTALL: return g_main.theme.font_label;
    default: return g_main.theme.font_button;
    }
}

static bool is_owner_drawn_button(int id) {
    return (id >= IDC_SCAN && id <= IDC_DETAILS) || id == IDC_TEST_DELETION ||
           (id >= IDC_NAV_CLEANER && id <= IDC_NAV_UNINSTALL);
}

BOOL draw_button(const DRAWITEMSTRUCT* item) {
    const int id = static_cast<int>(item->CtlID);
    if (!is_owner_drawn_button(id)) return FALSE;
    const bool pressed = (item->itemState & ODS_SELECTED) != 0;
    const bool disabled = (item->itemState & ODS_DISABLED) != 0;
    const bool focused = (item->itemState & ODS_FOCUS) != 0;
    const ButtonColours colours = button_colours(id, pressed, disabled);
    HDC dc = item->hDC;
    RECT r = item->rcItem;
    if (focused && !disabled) {
        FillRect(dc, &r, g_main.theme.brush_accent);
        const int frame = scale_units(2);
        InflateRect(&r, -frame, -frame);
    }
    FillRect(dc, &r, colours.face);
    HGDIOBJ previous = SelectObject(dc, button_font(id));
    SetTextColor(dc, colours.text);
    SetBkMode(dc, TRANSPARENT);
    UINT format = DT_NOPREFIX | (g_main.language == UI_ARABIC ? DT_RTLREADING : 0);
    if (id == IDC_NAV_DOWNLOAD) {
        r.top += scale_units(12);
        r.left += scale_units(9);
        r.right -= scale_units(9);
        format |= DT_CENTER | DT_WORDBREAK;
    } else {
        format |= DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    }
    DrawTextW(dc, label_of(id), -1, &r, format);
    SelectObject(dc, previous);
    return TRUE;
}
