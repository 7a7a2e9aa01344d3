// The program's colours, shared by the main window and the tools page (COLORREF is 0x00BBGGRR).
#pragma once
#include <windows.h>

constexpr COLORREF COLOUR_BACKGROUND = 0x00F6F9F7;
constexpr COLORREF COLOUR_DARK = 0x002A270E;
constexpr COLORREF COLOUR_WHITE = 0x00FFFFFF;
constexpr COLORREF COLOUR_BORDER = 0x00DEE3DA;
constexpr COLORREF COLOUR_ACCENT = 0x005CB9E7;
constexpr COLORREF COLOUR_GREEN = 0x0055680A;
constexpr COLORREF COLOUR_TRACK = 0x00E2E7E0;
constexpr COLORREF COLOUR_MINT = 0x00E7F2DD;
constexpr COLORREF COLOUR_TEXT_DARK = 0x002B2813;
constexpr COLORREF COLOUR_TEXT_MUTED = 0x00585640;
// The download button: red for a usable link, blue without one, grey while a tool runs.
constexpr COLORREF COLOUR_GO = 0x00372FBE;
constexpr COLORREF COLOUR_GO_PRESSED = 0x00241B8C;
constexpr COLORREF COLOUR_WAITING = 0x00B06523;
constexpr COLORREF COLOUR_WAITING_PRESSED = 0x008C4B14;
constexpr COLORREF COLOUR_BUSY = 0x007B7063;

// What a colour is for. A fill role and the text roles drawn on it pair up in both palettes,
// so text always stands on the colour it was chosen for.
enum UiRole : int {
    // Fills
    UI_WINDOW,            // the window's background
    UI_BAND,              // the dark header, sidebar and drive cards
    UI_PANEL,             // the white counters panel and the tools page
    UI_BORDER,            // frames, rules and the progress track
    UI_ACCENT,            // accent rules, selection, focus frames, accent buttons
    UI_PROGRESS,          // the progress fill
    UI_TRACK,             // disabled button faces, the card's usage track
    UI_SOFT,              // the status panel and the soft buttons
    UI_BUTTON,            // green button faces
    UI_BUTTON_DARK,       // dark button faces
    UI_FOCUS,             // a focused card's frame
    UI_GO,                // the download button with a usable link
    UI_GO_PRESSED,
    UI_WAITING,           // the download button without a link
    UI_WAITING_PRESSED,
    UI_BUSY,              // the download button while a tool runs
    // Texts
    UI_TEXT,              // on UI_WINDOW and UI_PANEL
    UI_TEXT_MUTED,        // on UI_WINDOW and UI_PANEL
    UI_FIGURE,            // the counters' figures, on UI_PANEL and UI_WINDOW
    UI_LINK,              // a link-like button's caption, on UI_WINDOW and UI_TRACK
    UI_BAND_TEXT,         // on UI_BAND
    UI_BAND_SOFT_TEXT,    // on UI_BAND
    UI_BAND_ACCENT_TEXT,  // on UI_BAND
    UI_ACCENT_TEXT,       // on UI_ACCENT
    UI_BUTTON_TEXT,       // on UI_BUTTON, UI_BUTTON_DARK and UI_WAITING
    UI_SOFT_TEXT,         // on UI_SOFT
    UI_SOFT_DARK_TEXT,    // on UI_SOFT, for captions that are dark on the accent face
    UI_DISABLED_TEXT,     // on UI_TRACK
    UI_GO_TEXT,           // on UI_GO
    UI_BUSY_TEXT,         // on UI_BUSY
    UI_ROLE_COUNT
};

struct RoleColour {
    COLORREF brand;
    int system;   // the GetSysColor index used in high contrast
};

// One row per role, in the enum's order: the brand colour, and the system colour of the same
// kind that replaces it when the user has asked for high contrast.
inline constexpr RoleColour ROLE_COLOURS[] = {
    {COLOUR_BACKGROUND,      COLOR_WINDOW},         // UI_WINDOW
    {COLOUR_DARK,            COLOR_WINDOW},         // UI_BAND
    {COLOUR_WHITE,           COLOR_WINDOW},         // UI_PANEL
    {COLOUR_BORDER,          COLOR_WINDOWTEXT},     // UI_BORDER
    {COLOUR_ACCENT,          COLOR_HIGHLIGHT},      // UI_ACCENT
    {COLOUR_GREEN,           COLOR_HIGHLIGHT},      // UI_PROGRESS
    {COLOUR_TRACK,           COLOR_BTNFACE},        // UI_TRACK
    {COLOUR_MINT,            COLOR_BTNFACE},        // UI_SOFT
    {COLOUR_GREEN,           COLOR_BTNFACE},        // UI_BUTTON
    {COLOUR_DARK,            COLOR_BTNFACE},        // UI_BUTTON_DARK
    {COLOUR_MINT,            COLOR_WINDOWTEXT},     // UI_FOCUS
    {COLOUR_GO,              COLOR_HIGHLIGHT},      // UI_GO
    {COLOUR_GO_PRESSED,      COLOR_HIGHLIGHT},      // UI_GO_PRESSED
    {COLOUR_WAITING,         COLOR_BTNFACE},        // UI_WAITING
    {COLOUR_WAITING_PRESSED, COLOR_BTNFACE},        // UI_WAITING_PRESSED
    {COLOUR_BUSY,            COLOR_BTNFACE},        // UI_BUSY
    {COLOUR_TEXT_DARK,       COLOR_WINDOWTEXT},     // UI_TEXT
    {COLOUR_TEXT_MUTED,      COLOR_WINDOWTEXT},     // UI_TEXT_MUTED
    {COLOUR_GREEN,           COLOR_WINDOWTEXT},     // UI_FIGURE
    {COLOUR_GREEN,           COLOR_HOTLIGHT},       // UI_LINK
    {COLOUR_WHITE,           COLOR_WINDOWTEXT},     // UI_BAND_TEXT
    {COLOUR_MINT,            COLOR_WINDOWTEXT},     // UI_BAND_SOFT_TEXT
    {COLOUR_ACCENT,          COLOR_WINDOWTEXT},     // UI_BAND_ACCENT_TEXT
    {COLOUR_DARK,            COLOR_HIGHLIGHTTEXT},  // UI_ACCENT_TEXT
    {COLOUR_WHITE,           COLOR_BTNTEXT},        // UI_BUTTON_TEXT
    {COLOUR_TEXT_DARK,       COLOR_BTNTEXT},        // UI_SOFT_TEXT
    {COLOUR_DARK,            COLOR_BTNTEXT},        // UI_SOFT_DARK_TEXT
    {COLOUR_TEXT_MUTED,      COLOR_GRAYTEXT},       // UI_DISABLED_TEXT
    {COLOUR_WHITE,           COLOR_HIGHLIGHTTEXT},  // UI_GO_TEXT
    {COLOUR_WHITE,           COLOR_GRAYTEXT},       // UI_BUSY_TEXT
};
static_assert(sizeof(ROLE_COLOURS) / sizeof(ROLE_COLOURS[0]) == UI_ROLE_COUNT);

// Which palette the process paints with: set from the system's setting whenever the theme is
// made, so both pages follow it.
inline int g_high_contrast = 0;

[[nodiscard]] inline bool system_high_contrast() {
    HIGHCONTRASTW setting{};
    setting.cbSize = sizeof(setting);
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(setting), &setting, 0) &&
           (setting.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

[[nodiscard]] inline COLORREF ui_colour(UiRole role) {
    const RoleColour& row = ROLE_COLOURS[role];
    return g_high_contrast ? GetSysColor(row.system) : row.brand;
}
