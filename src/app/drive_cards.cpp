// The drive cards: listing the drives, laying out, drawing and choosing them.
#include <windows.h>

#include <cwchar>

#include "app/app.h"
#include "app/app_internal.h"
#include "ids.h"
#include "worker/worker.h"

// Short labels painted on each card beside its three figures. CARD_FIGURES below carries the
// spoken forms of the same words.
static constexpr TextPair TOTAL_LABEL = {L"الإجمالي", L"Total"};
static constexpr TextPair USED_LABEL = {L"المستخدم", L"Used"};
static constexpr TextPair FREE_LABEL = {L"المتبقي", L"Free"};
static constexpr TextPair SELECTED_LABEL = {L"محدد", L"Selected"};
// Shown by on_card_click, because clear_results has dropped the previous drive's scan and the user
// must scan again.
static constexpr TextPair DRIVE_CHANGED = {L"تغيّر القسم المختار. اضغط فحص لتحديث نتائج هذا القسم.",
                                           L"Selected drive changed. Scan to update this drive's results."};

static bool accept_drive(wchar_t upper, DriveEntry* entry) {
    wchar_t root[4] = {upper, L':', L'\\', 0};
    if (GetDriveTypeW(root) != DRIVE_FIXED) return false;
    ULARGE_INTEGER total{};
    ULARGE_INTEGER free_total{};
    // The third argument receives the volume's total free bytes, not the caller's quota (that slot
    // is passed as nullptr). This is the figure the cards show as Free.
    if (!GetDiskFreeSpaceExW(root, nullptr, &total, &free_total) || total.QuadPart == 0) return false;
    *entry = {upper, free_total.QuadPart, total.QuadPart};
    return true;
}

// The system drive first, then the other fixed drives in letter order.
void refresh_drives() {
    wchar_t system_letter = 0;
    wchar_t system_dir[260];
    // GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too small,
    // so only 1..259 means the path was copied. In that case its first character is the drive
    // letter, lowered by adding 32 (C becomes c).
    const UINT n = GetSystemDirectoryW(system_dir, ARRAYSIZE(system_dir));
    if (n >= 1 && n <= 259) {
        system_letter = system_dir[0];
        if (system_letter >= L'A' && system_letter <= L'Z') system_letter = static_cast<wchar_t>(system_letter + 32);
    }
    const DWORD mask = GetLogicalDrives();
    g_main.drive_count = 0;
    // visit takes a lowercase letter and maps it to its bit in the GetLogicalDrives mask (a is bit
    // 0, c is bit 2). Once MAX_DRIVES entries are stored, further drives are dropped.
    auto visit = [&](wchar_t lower) {
        const int bit = lower - L'a';
        if (!(mask & (1u << bit)) || g_main.drive_count >= MAX_DRIVES) return;
        DriveEntry entry{};
        // Entries store the uppercase letter, which is the form g_operation.drive_letter is
        // compared against everywhere in this file.
        if (accept_drive(static_cast<wchar_t>(L'A' + bit), &entry)) g_main.drives[g_main.drive_count++] = entry;
    };
    const bool has_system = system_letter >= L'a' && system_letter <= L'z';
    // Example: with the system directory on C, c is visited first and the loop then covers a, b, d
    // to z. For drives C, D and E the list reads C, D, E. Without a usable system letter every
    // letter is visited in order.
    if (has_system) visit(system_letter);
    for (wchar_t c = L'a'; c <= L'z'; ++c)
        if (!has_system || c != system_letter) visit(c);

    // The selection is kept when its drive is still listed. Otherwise it falls back to the first
    // entry (the system drive when that qualified), or to 0 when no fixed drive was found.
    bool selected_listed = false;
    for (uint32_t i = 0; i < g_main.drive_count; ++i)
        if (g_main.drives[i].letter == g_operation.drive_letter) selected_listed = true;
    if (g_main.drive_count == 0) g_operation.drive_letter = 0;
    else if (!selected_listed) g_operation.drive_letter = g_main.drives[0].letter;
    // A shorter list could leave first_card past the end, which would make cards_on_page return 0
    // and show no cards.
    if (g_main.first_card >= g_main.drive_count) g_main.first_card = 0;
    layout_drive_cards();
}

bool more_drives_than_cards() {
    return g_main.drive_count > CARDS_PER_PAGE;
}

// The count is the number of drives from first_card onward, capped at CARDS_PER_PAGE. It is 0 when
// first_card is past the list.
uint32_t cards_on_page() {
    if (g_main.first_card >= g_main.drive_count) return 0;
    const uint32_t left = g_main.drive_count - g_main.first_card;
    return left < CARDS_PER_PAGE ? left : CARDS_PER_PAGE;
}

// Splits a 664-unit row into n cards, each followed by an 8-unit gap: n = 1 gives 656, n = 2 gives
// 324, n = 3 gives 213. n = 0 returns 0 so there is no division by zero.
static int card_width(uint32_t n) {
    return n == 0 ? 0 : static_cast<int>((664 - 8 * n) / n);
}

// Free is clamped to total, so used = total - free can never wrap below zero even if the two
// figures disagree.
static void drive_usage(const DriveEntry& d, uint64_t* used, uint64_t* free_bytes) {
    *free_bytes = d.free_bytes < d.total_bytes ? d.free_bytes : d.total_bytes;
    *used = d.total_bytes - *free_bytes;
}

static void append_size(TextCursor* c, uint64_t bytes) {
    wchar_t size[SIZE_TEXT_CHARS];
    format_size(size, bytes);
    append_isolated(c, size, g_main.language);
}

// The card's caption is what a screen reader says of it, the figures it paints in words:
// "C:, 251 GB total, 176 GB used, 75 GB free, selected".
struct CardFigure {
    TextPair before;
    TextPair after;
};
// In Arabic, an Arabic comma and the label come before the size. In English, a comma comes before
// the size and the label follows it. The row order must match figures in card_text; the
// static_assert checks only that the counts agree.
static constexpr CardFigure CARD_FIGURES[] = {
    {{L"\u060C الإجمالي ", L", "}, {L"", L" total"}},
    {{L"\u060C المستخدم ", L", "}, {L"", L" used"}},
    {{L"\u060C المتبقي ", L", "}, {L"", L" free"}},
};
static constexpr TextPair CARD_SELECTED = {L"\u060C محدد", L", selected"};

// Builds the letter, then total, used and free, each as before + size + after, then the selected
// note. layout_drive_cards uses the result as the button's window text.
static void card_text(const DriveEntry& d, bool selected, wchar_t* out, uint64_t capacity) {
    uint64_t used = 0;
    uint64_t free_bytes = 0;
    drive_usage(d, &used, &free_bytes);
    const uint64_t figures[] = {d.total_bytes, used, free_bytes};
    static_assert(ARRAYSIZE(figures) == ARRAYSIZE(CARD_FIGURES));
    const wchar_t letter[3] = {d.letter, L':', 0};
    TextCursor c = make_cursor(out, capacity);
    append_text(&c, letter);
    for (size_t i = 0; i < ARRAYSIZE(CARD_FIGURES); ++i) {
        append_text(&c, pick_text(CARD_FIGURES[i].before));
        append_size(&c, figures[i]);
        append_text(&c, pick_text(CARD_FIGURES[i].after));
    }
    if (selected) append_text(&c, pick_text(CARD_SELECTED));
}

void layout_drive_cards() {
    const uint32_t n = cards_on_page();
    // While a tools page is open no card counts as placed, so every face below is marked unshown.
    const uint32_t placed = g_main.page == TOOLS_PAGE_NONE ? n : 0;
    const int w = card_width(n);
    for (uint32_t k = 0; k < CARDS_PER_PAGE; ++k) {
        HWND card = g_main.card_buttons[k];
        if (!card) continue;
        CardFace& face = g_main.card_faces[k];
        if (k >= placed) {
            // Clearing shown forces a full move, retitle and repaint the next time this card is
            // placed.
            face.shown = 0;
            continue;
        }
        // Arabic mirrors the row. With n = 3, card 0 takes slot 2 at x = 24 + 2 × 221 = 466, the
        // right end. In English it sits at x = 24.
        const uint32_t slot = g_main.language == UI_ARABIC ? n - 1 - k : k;
        const int x = 24 + static_cast<int>(slot) * (w + 8);
        const RECT bounds = {scale_units(x), scale_units(122), scale_units(x + w), scale_units(122 + 106)};
        // Card k always shows drives[first_card + k]. k is below cards_on_page, which keeps this
        // index below drive_count.
        const DriveEntry& drive = g_main.drives[g_main.first_card + k];
        const int32_t selected = drive.letter == g_operation.drive_letter;
        wchar_t text[180];
        card_text(drive, selected != 0, text, ARRAYSIZE(text));
        // Enabling is the only change on most calls (every operation start and end).
        enable_control(card, !g_operation.busy && g_main.flow.confirm == PENDING_NONE);
        // The face cache skips MoveWindow, SetWindowTextW and the repaint when nothing drawn has
        // changed. A call that only toggles enabling therefore leaves the cards alone.
        if (face.shown && IsWindowVisible(card) && face.selected == selected && EqualRect(&face.bounds, &bounds) &&
            wcscmp(face.text, text) == 0)
            continue;
        MoveWindow(card, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
        SetWindowTextW(card, text);
        InvalidateRect(card, nullptr, FALSE);
        face.shown = 1;
        face.selected = selected;
        face.bounds = bounds;
        // The cached copy is bounded by the size of face.text and is always terminated.
        const size_t length = wcsnlen(text, ARRAYSIZE(face.text) - 1);
        wmemcpy(face.text, text, length);
        face.text[length] = 0;
    }
    show_cleaner_page_controls();
}

// Draws in the card's own coordinates, in design units like the rest of the window.
static void fill_card(HDC dc, int x, int y, int w, int h, HBRUSH brush) {
    fill_units(dc, x, y, w, h, brush);
}

// Owner-draw handler for one card, working in the card's own coordinates from 0,0. A position past
// the current page paints nothing but still reports the item as handled.
BOOL draw_drive_card(const DRAWITEMSTRUCT* item) {
    const uint32_t k = item->CtlID - IDC_CARD_BASE;
    const uint32_t n = cards_on_page();
    if (k >= n) return TRUE;
    const DriveEntry& d = g_main.drives[g_main.first_card + k];
    const int w = card_width(n);
    uint64_t used = 0;
    uint64_t free_bytes = 0;
    drive_usage(d, &used, &free_bytes);
    const UiTheme& t = g_main.theme;
    HDC dc = item->hDC;
    const bool selected = d.letter == g_operation.drive_letter;
    const bool focus_cue = (item->itemState & ODS_FOCUS) && !(item->itemState & ODS_NOFOCUSRECT);
    // The whole card is filled in the frame colour, then covered from 2 units in by the dark fill,
    // leaving a 2-unit border. The border is accent when selected, the focus colour when focused,
    // and otherwise the same dark as the inside.
    HBRUSH frame = selected ? t.brush_accent : (focus_cue ? t.brush_focus : t.brush_dark);
    fill_card(dc, 0, 0, w, 106, frame);
    fill_card(dc, 2, 2, w - 4, 102, t.brush_dark);
    // These three fills form the small drive glyph: an accent box, its dark inside and a small
    // accent mark.
    fill_card(dc, 10, 12, 24, 15, t.brush_accent);
    fill_card(dc, 12, 14, 20, 10, t.brush_dark);
    fill_card(dc, 27, 20, 3, 2, t.brush_accent);
    const wchar_t letter[3] = {d.letter, L':', 0};
    draw_text_units(dc, letter, t.font_button, ui_colour(UI_BAND_TEXT), 41, 7, 38, 27, DT_SINGLELINE | DT_VCENTER);
    if (selected) draw_text_units(dc, pick_text(SELECTED_LABEL), t.font_body, ui_colour(UI_BAND_ACCENT_TEXT), 80, 9, w - 90, 24,
                                  DT_SINGLELINE | DT_RIGHT);
    // The rows are total, used and free at y = 36, 54 and 72. Only the used value is drawn in the
    // accent colour.
    const TextPair* labels[3] = {&TOTAL_LABEL, &USED_LABEL, &FREE_LABEL};
    const uint64_t values[3] = {d.total_bytes, used, free_bytes};
    const bool english = g_main.language == UI_ENGLISH;
    for (int r = 0; r < 3; ++r) {
        const int y = 36 + 18 * r;
        wchar_t size[SIZE_TEXT_CHARS];
        format_size(size, values[r]);
        const COLORREF value_colour = ui_colour(r == 1 ? UI_BAND_ACCENT_TEXT : UI_BAND_TEXT);
        // English puts the labels at the left and right-aligns the values. Arabic mirrors this:
        // the label is right-aligned at w - 91 with right-to-left reading, and the value starts at
        // x = 10.
        if (english) {
            draw_text_units(dc, pick_text(*labels[r]), t.font_body, ui_colour(UI_BAND_SOFT_TEXT), 10, y, 81, 19, DT_SINGLELINE);
            draw_text_units(dc, size, t.font_body, value_colour, 94, y, w - 104, 19, DT_SINGLELINE | DT_RIGHT);
        } else {
            draw_text_units(dc, pick_text(*labels[r]), t.font_body, ui_colour(UI_BAND_SOFT_TEXT), w - 91, y, 81, 19,
                            DT_SINGLELINE | DT_RIGHT | DT_RTLREADING);
            draw_text_units(dc, size, t.font_body, value_colour, 10, y, w - 104, 19, DT_SINGLELINE);
        }
    }
    // Both values are shifted together until u x b cannot overflow.
    const int b = w - 20;
    uint64_t total = d.total_bytes;
    uint64_t u = used;
    // Example: a total of 256,000,000,000 bytes with 176,000,000,000 used. One shift gives
    // 1,000,000,000 and 687,500,000, and the loop stops because the total is no longer above a
    // billion. With three cards b = 193, so f = 687,500,000 × 193 / 1,000,000,000 = 132 units of
    // accent.
    while (total > 1000000000ull) {
        total >>= 8;
        u >>= 8;
    }
    // The track is drawn first across the full bar width. The accent part goes over it only when
    // it rounds to at least one unit.
    fill_card(dc, 10, 95, b, 3, t.brush_track);
    if (total > 0) {
        const uint64_t f = u * static_cast<uint64_t>(b) / total;
        if (f > 0) fill_card(dc, 10, 95, static_cast<int>(f), 3, t.brush_accent);
    }
    // A selected card keeps its accent frame; the focus shows as a dotted frame inside it.
    if (focus_cue) {
        // The focus rectangle is inset 4 units so it falls inside the 2-unit frame on every side.
        RECT cue{scale_units(4), scale_units(4), scale_units(w - 4), scale_units(102)};
        SetTextColor(dc, ui_colour(UI_BAND_TEXT));
        SetBkColor(dc, ui_colour(UI_BAND));
        DrawFocusRect(dc, &cue);
    }
    return TRUE;
}

// card is the position on the page, so first_card is added to get the drive index. An out-of-range
// position or a click on the already selected drive does nothing. A real change discards the
// previous drive's results and closes the details view.
void on_card_click(int card) {
    const uint32_t index = g_main.first_card + static_cast<uint32_t>(card);
    if (index >= g_main.drive_count || g_main.drives[index].letter == g_operation.drive_letter) return;
    g_operation.drive_letter = g_main.drives[index].letter;
    clear_results();
    show_details(DETAILS_HIDDEN);
    set_status_pair(DRIVE_CHANGED);
    update_controls();
}

void on_next_drives() {
    // Pages forward and wraps. If a page holds three cards and there are five drives, first_card
    // goes 0, 3, then back to 0.
    g_main.first_card += CARDS_PER_PAGE;
    if (g_main.first_card >= g_main.drive_count) g_main.first_card = 0;
    layout_drive_cards();
    // The whole window is invalidated as well, not only the relaid cards.
    InvalidateRect(g_main.window, nullptr, FALSE);
}
