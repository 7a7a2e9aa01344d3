// yt-dlp's known ERROR and WARNING lines turned into a cause and a next step, in both languages.
// The raw line still goes to the log; only the status line says it plainly.
#include <windows.h>
#include <cstring>
#include <cwchar>

#include "tools/downloader_internal.h"
#include "tools/tools_internal.h"

// Each value indexes ADVICE_TEXTS, so the order here must match that table's rows. ADVICE_NONE,
// zero, also means "nothing recognised yet" in the g_tools advice fields.
enum ToolAdvice : int32_t {
    ADVICE_NONE = 0,
    ADVICE_SIGN_IN,
    ADVICE_FORBIDDEN,
    ADVICE_SCRIPT_RUNTIME,
    ADVICE_FORMAT,
    ADVICE_UNSUPPORTED,
    ADVICE_UNAVAILABLE,
    ADVICE_NOT_STARTED,
    ADVICE_GEO,
    ADVICE_FFMPEG,
};

// One row of KNOWN_LINES: a fixed phrase and the advice it leads to.
struct KnownLine {
    ToolAdvice advice;
    const char* words;   // found anywhere in the line, apostrophes read as ASCII
};

// The sites word these their own way and yt-dlp adds the video id in front; a part of the
// sentence that stays the same is matched. Earlier rows win.
static constexpr KnownLine KNOWN_LINES[] = {
    {ADVICE_SIGN_IN,        "Sign in to confirm you're not a bot"},
    {ADVICE_SIGN_IN,        "Sign in to confirm your age"},
    {ADVICE_SIGN_IN,        "inappropriate for some users"},
    {ADVICE_SIGN_IN,        "members-only"},
    {ADVICE_SIGN_IN,        "available to this channel's members"},
    {ADVICE_SIGN_IN,        "Private video"},
    {ADVICE_SIGN_IN,        "This video is private"},
    {ADVICE_SIGN_IN,        "--cookies-from-browser or --cookies"},
    {ADVICE_SIGN_IN,        "account cookies"},
    {ADVICE_SIGN_IN,        "login required"},
    {ADVICE_FORBIDDEN,      "HTTP Error 403"},
    {ADVICE_SCRIPT_RUNTIME, "No supported JavaScript runtime could be found"},
    {ADVICE_SCRIPT_RUNTIME, "n challenge solving failed"},
    {ADVICE_SCRIPT_RUNTIME, "Only images are available for download"},
    {ADVICE_FORMAT,         "Requested format is not available"},
    {ADVICE_UNSUPPORTED,    "Unsupported URL"},
    {ADVICE_GEO,            "available in your country"},
    {ADVICE_GEO,            "geo restriction"},
    {ADVICE_GEO,            "from your location"},
    {ADVICE_NOT_STARTED,    "This live event will begin"},
    {ADVICE_NOT_STARTED,    "Premieres in"},
    {ADVICE_UNAVAILABLE,    "Video unavailable"},
    {ADVICE_FFMPEG,         "ffmpeg not found"},
    {ADVICE_FFMPEG,         "ffprobe not found"},
    {ADVICE_FFMPEG,         "ffmpeg is not installed"},
};

// Indexed by ToolAdvice.
static constexpr TextPair ADVICE_TEXTS[] = {
    {L"", L""},
    {L"يطلب الموقع تسجيل الدخول (تحقق من أنك لست روبوتًا، أو فيديو للأعضاء أو خاص أو مقيّد بالعمر). فعّل «استخدام تسجيل دخولي في فايرفوكس» أو «استخدام ملف كوكيز»، ثم أعد المحاولة.",
     L"The site asks you to sign in (a bot check, or a members-only, private or age-restricted video). Tick \u201CUse my Firefox sign-in\u201D or \u201CUse a cookies file\u201D, then try again."},
    {L"رفض الموقع التنزيل (HTTP 403)، وغالبًا يلزم yt-dlp أحدث. اضغط «تحديث الأدوات»، ثم أعد المحاولة.",
     L"The site refused the download (HTTP 403); a newer yt-dlp is usually needed. Press Update tools, then try again."},
    {L"أداة deno مفقودة أو تعطلت، لذا قد تنقص بعض الصيغ (غالبًا الدقات الأعلى). اضغط زر الأدوات أدناه لتثبيتها.",
     L"deno is missing or failed, so some formats (often the higher resolutions) may be missing. Press the tools button below to install it."},
    {L"الدقة المختارة غير متاحة لهذا الفيديو. اختر دقة أخرى أو «أفضل دقة أصلية متاحة».",
     L"The chosen resolution is not available for this video. Choose another one, or Best available original resolution."},
    {L"هذا الرابط غير مدعوم: ليس صفحة فيديو يعرفها yt-dlp. تحقق من الرابط.",
     L"This link is not supported: it is not a video page yt-dlp knows. Check the link."},
    {L"الفيديو غير متاح: حذفه صاحبه أو أوقفه.", L"The video is unavailable: its owner removed it or made it unavailable."},
    {L"هذا البث لم يبدأ بعد. أعد المحاولة بعد بدئه.", L"This live event or premiere has not begun yet. Try again once it has started."},
    {L"الفيديو غير متاح في بلدك.", L"The video is not available in your country."},
    {L"تعذّر على yt-dlp استخدام ffmpeg أو ffprobe. اضغط زر الأدوات أدناه لتثبيتهما من جديد.",
     L"yt-dlp could not use ffmpeg or ffprobe. Press the tools button below to install them again."},
};
// Ties the text table to the enum: one text per value, up to ADVICE_FFMPEG. A value added after
// ADVICE_FFMPEG needs this check moved to it as well.
static_assert(ARRAYSIZE(ADVICE_TEXTS) == ADVICE_FFMPEG + 1);

// Used in place of the ordinary 403 advice when an update was already made here and the nightly
// build is not chosen.
static constexpr TextPair FORBIDDEN_AFTER_UPDATE = {
    L"ما زال الموقع يرفض التنزيل (HTTP 403) بعد التحديث. فعّل «yt-dlp الليلي» واضغط «تحديث الأدوات»، ثم أعد المحاولة.",
    L"The site still refuses the download (HTTP 403) after the update. Tick Nightly yt-dlp, press Update tools, then try again."};
// Filled by swprintf, so each language must keep exactly one %ls.
static constexpr TextPair OTHER_ERROR = {
    L"تعذّرت العملية. قالت الأداة: %ls — زر «نسخ التفاصيل» ينسخ السجل لبلاغ عن خطأ.",
    L"The operation did not complete. The tool said: %ls — Copy details copies the log for a bug report."};
static constexpr TextPair NOT_COMPLETED = {L"تعذّرت العملية. راجع رسالة الموقع أو الأداة أدناه.",
                                           L"The operation did not complete. See the site or tool message below."};

// Only the first 1100 bytes of a line are searched, so a phrase that begins later is not found.
constexpr size_t MATCH_BYTES = 1100;
constexpr size_t STATUS_CHARS = 700;
// Bounds the wide text of the raw ERROR line: at most 299 characters plus the terminator.
constexpr size_t SHOWN_ERROR_CHARS = 300;

// Compares against the given length, so the line need not be nul-terminated.
static int starts_with(const char* text, size_t length, const char* prefix) {
    const size_t n = strlen(prefix);
    return length >= n && memcmp(text, prefix, n) == 0;
}

// Current builds print a typographic apostrophe (U+2019), older ones an ASCII one.
static size_t fold_apostrophes(const char* line, size_t length, char* out, size_t capacity) {
    size_t at = 0;
    for (size_t i = 0; i < length && at + 1 < capacity; ++i) {
        // A match needs all three UTF-8 bytes of U+2019 inside the line. For example, the 8 bytes
        // of "you’re" fold to the 6 bytes of "you're".
        if (i + 2 < length && static_cast<unsigned char>(line[i]) == 0xE2 &&
            static_cast<unsigned char>(line[i + 1]) == 0x80 && static_cast<unsigned char>(line[i + 2]) == 0x99) {
            out[at++] = '\'';
            i += 2;
            continue;
        }
        // A NUL byte becomes a space, so strstr still sees the rest of the line.
        out[at++] = line[i] ? line[i] : ' ';
    }
    // The output is always terminated, holding at most capacity - 1 bytes.
    out[at] = 0;
    return at;
}

// Returns the advice of the first row, in table order, whose words occur in the folded line. It
// returns ADVICE_NONE when no row matches.
static ToolAdvice advice_for(const char* line, size_t length) {
    char folded[MATCH_BYTES + 1];
    fold_apostrophes(line, length < MATCH_BYTES ? length : MATCH_BYTES, folded, sizeof(folded));
    for (const KnownLine& known : KNOWN_LINES)
        if (strstr(folded, known.words)) return known.advice;
    return ADVICE_NONE;
}

// Only yt-dlp's runs are read this way: the setup script and ffmpeg have messages of their own.
void note_tool_line(const char* line, size_t length) {
    // Lines from other jobs are ignored, so their wording cannot set advice.
    if (g_tools.job != TOOL_JOB_INSPECT && g_tools.job != TOOL_JOB_DOWNLOAD) return;
    if (starts_with(line, length, "ERROR:")) {
        // Only the latest ERROR line is kept as text, cut to ERROR_LINE_BYTES - 1 bytes.
        const size_t kept = length < ERROR_LINE_BYTES - 1 ? length : ERROR_LINE_BYTES - 1;
        memcpy(g_tools.last_error_line, line, kept);
        g_tools.last_error_line[kept] = 0;
        // The first ERROR line that is recognised fixes the advice. Lines that are not recognised
        // leave the field at ADVICE_NONE, so a later ERROR line can still set it.
        if (g_tools.error_advice == ADVICE_NONE) g_tools.error_advice = advice_for(line, length);
    } else if (starts_with(line, length, "WARNING:") && g_tools.warning_advice == ADVICE_NONE) {
        // Likewise, the first recognised WARNING line wins.
        g_tools.warning_advice = advice_for(line, length);
    }
}

// Must run between runs. Advice is set only while a field is ADVICE_NONE, so an earlier run's
// advice would otherwise stick.
void forget_tool_lines() {
    g_tools.error_advice = ADVICE_NONE;
    g_tools.warning_advice = ADVICE_NONE;
    g_tools.last_error_line[0] = 0;
}

static void show_advice(int advice) {
    // A 403 that remains after this program's own update suggests the nightly build and shows its
    // box without activating it.
    if (advice == ADVICE_FORBIDDEN && g_tools.updated_here && !nightly_chosen()) {
        set_tools_status_pair(FORBIDDEN_AFTER_UPDATE);
        HWND nightly = GetDlgItem(g_tools.page, IDC_TOOLS_NIGHTLY);
        if (nightly) ShowWindow(nightly, SW_SHOWNA);
        return;
    }
    // advice must lie between ADVICE_NONE and ADVICE_FFMPEG, since it indexes ADVICE_TEXTS
    // directly.
    set_tools_status_pair(ADVICE_TEXTS[advice]);
}

// An ERROR line says why the run failed; a warning (deno missing) may explain it when none did.
// A line nobody knows is shown as yt-dlp printed it, with the way to report it.
void show_failure_advice() {
    // Order of precedence: a known ERROR, then a known WARNING, then the raw ERROR line, then the
    // generic text.
    if (g_tools.error_advice != ADVICE_NONE) return show_advice(g_tools.error_advice);
    if (g_tools.warning_advice != ADVICE_NONE) return show_advice(g_tools.warning_advice);
    if (g_tools.last_error_line[0] == 0) return set_tools_status_pair(NOT_COMPLETED);
    wchar_t said[SHOWN_ERROR_CHARS];
    // With -1, the terminator is converted too, within 299 characters. On failure the result is 0,
    // which leaves an empty text.
    const int converted = MultiByteToWideChar(CP_UTF8, 0, g_tools.last_error_line, -1, said, ARRAYSIZE(said) - 1);
    said[converted > 0 ? converted : 0] = 0;
    // Keeps said terminated whatever the conversion wrote.
    said[ARRAYSIZE(said) - 1] = 0;
    wchar_t isolated[SHOWN_ERROR_CHARS + 4];
    TextCursor cursor = make_cursor(isolated, ARRAYSIZE(isolated));
    append_isolated(&cursor, said, g_tools.language);
    wchar_t status[STATUS_CHARS];
    // The formatted status is bounded by STATUS_CHARS, that is 700 wide characters.
    swprintf(status, ARRAYSIZE(status), tools_text(OTHER_ERROR), isolated);
    set_tools_status(status);
}

// 1 when a warning of a successful inspection was worth the status line (formats may be missing).
int show_warning_advice() {
    // When no warning was recognised, the status line is left as it is.
    if (g_tools.warning_advice == ADVICE_NONE) return 0;
    show_advice(g_tools.warning_advice);
    return 1;
}
