// Cleaning rules: which names each rule accepts and how old a file must be.
#include <windows.h>
#include <cwchar>

#include "engine/engine.h"
#include "fs/fs.h"

// Holds one title pair and one detail pair per category. The entries are in category index order,
// six of them for CATEGORY_COUNT.
const CategoryText CATEGORY_TEXTS[CATEGORY_COUNT] = {
    {{L"ذاكرة المتصفحات المؤقتة", L"Browser cache"},
     {L"Chrome · Edge · Firefox · Brave · Vivaldi · Opera",
      L"Chrome, Edge, Firefox, Brave, Vivaldi and Opera"}},
    {{L"ملفات ويندوز المؤقتة", L"Windows temporary files"},
     {L"ملفات مؤقتة وسجلات متداخلة أقدم من 7 أيام",
      L"Nested temporary files and logs at least 7 days old"}},
    {{L"الرسوميات والمصغّرات", L"Graphics and thumbnails"},
     {L"ذاكرة DirectX وبرامج تشغيل الرسوميات ومصغّرات المستكشف",
      L"DirectX, graphics driver and Explorer thumbnail caches"}},
    {{L"تقارير الأعطال القديمة", L"Old crash reports"},
     {L"تفريغات الأعطال وتقارير ويندوز منذ 14 يوماً فأكثر",
      L"Crash dumps and Windows reports at least 14 days old"}},
    {{L"ذاكرة التطبيقات المؤقتة", L"Application caches"},
     {L"VS Code · Cursor · Slack · Discord · Teams · Spotify",
      L"VS Code, Cursor, Slack, Discord, classic Teams and Spotify"}},
    {{L"سجلات ويندوز القديمة", L"Old Windows logs"},
     {L"سجلات التشخيص وأرشيف الأحداث الأقدم من 14 يوماً",
      L"Diagnostic logs and event archives at least 14 days old"}},
};

// Each list is matched against the end of the name with ends_with.
static constexpr const wchar_t* TEMP_SUFFIXES[] = {L".tmp", L".temp", L".log", L".etl", L".dmp"};
static constexpr const wchar_t* SHADER_SUFFIXES[] = {L".bin", L".toc", L".cache", L".blob", L".parc"};
static constexpr const wchar_t* ERROR_REPORT_SUFFIXES[] = {L".dmp", L".hdmp", L".mdmp"};
static constexpr const wchar_t* WINDOWS_LOG_SUFFIXES[] = {L".log", L".etl", L".old"};
// Code and installer files stay: a leftover folder may still be loaded from or serviced.
static constexpr const wchar_t* MODULE_SUFFIXES[] = {L".dll", L".ocx", L".sys", L".ax", L".tlb", L".msi", L".msp"};

// Indexed by rule number, so the order must follow the rule values. A 0 means no age requirement,
// and is_old_enough then accepts the file at once.
static constexpr uint64_t AGE_LIMITS[RULE_COUNT] = {
    0, 0, 0, AGE_7_DAYS, 0, 0, AGE_14_DAYS, AGE_14_DAYS, AGE_14_DAYS, AGE_14_DAYS, 0,
};

template <size_t N>
static int ends_with_any(const wchar_t* name, const wchar_t* const (&suffixes)[N]) {
    for (const wchar_t* suffix : suffixes) {
        if (ends_with(name, suffix)) return 1;
    }
    return 0;
}

static int is_hex_digit(wchar_t unit) {
    const wchar_t folded = fold_ascii(unit);
    return (folded >= L'0' && folded <= L'9') || (folded >= L'a' && folded <= L'f');
}

static int all_hex(const wchar_t* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!is_hex_digit(text[i])) return 0;
    }
    return 1;
}

// Chromium's simple cache names its blocks by a 16-digit hash, '_', and a stream number or 's'.
int is_cache_block_name(const wchar_t* name, size_t length) {
    // The minimum length is 18: 16 hex digits, '_', and at least one character. Example:
    // 0123456789abcdef_0 and 0123456789abcdef_s match, while 0123456789abcdef_0x does not.
    if (!name || length < 18) return 0;
    if (!all_hex(name, 16) || name[16] != L'_') return 0;
    const wchar_t* rest = name + 17;
    size_t digits = 0;
    while (rest[digits] >= L'0' && rest[digits] <= L'9') ++digits;
    if (digits > 0 && rest[digits] == 0) return 1;
    return names_equal(rest, L"s");
}

static int is_chromium_cache_name(const wchar_t* name, size_t length) {
    if (names_equal(name, L"index")) return 1;
    // Six characters means data_0 through data_3. Eight characters means f_ followed by six hex
    // digits.
    if (length == 6) return begins_with(name, L"data_") && name[5] >= L'0' && name[5] <= L'3';
    if (length == 8) return begins_with(name, L"f_") && all_hex(name + 2, 6);
    return is_cache_block_name(name, length);
}

// Protected names are tested before any rule: sign-in and profile stores live inside the very
// folders whose caches are cleaned.
int classify_name(int32_t rule, const wchar_t* name) {
    // Null and empty names never match. Protected names are rejected before any rule is consulted.
    if (!name || name[0] == 0) return 0;
    if (is_protected_name(name)) return 0;
    const size_t length = wcslen(name);
    switch (rule) {
    case RULE_CHROMIUM_CACHE:
        return is_chromium_cache_name(name, length);
    case RULE_CHROMIUM_INDEX_DIR:
        return names_equal(name, L"the-real-index") || names_equal(name, L"temp-index");
    case RULE_FIREFOX_CACHE:
        // The name must be exactly 40 hex digits.
        return length == 40 && all_hex(name, 40);
    case RULE_TEMP_FILES:
        return ends_with_any(name, TEMP_SUFFIXES);
    case RULE_SHADER_CACHE:
        return ends_with_any(name, SHADER_SUFFIXES) || is_chromium_cache_name(name, length);
    case RULE_THUMBNAIL_DB:
        return (begins_with(name, L"thumbcache_") || begins_with(name, L"iconcache_")) && ends_with(name, L".db");
    case RULE_CRASH_DUMP:
        // The length check rejects a name that is only the extension, .dmp.
        return length > 4 && ends_with(name, L".dmp");
    case RULE_ERROR_REPORT:
        return names_equal(name, L"Report.wer") || ends_with_any(name, ERROR_REPORT_SUFFIXES);
    case RULE_WINDOWS_LOG:
        return ends_with_any(name, WINDOWS_LOG_SUFFIXES) ||
               (begins_with(name, L"CbsPersist_") && ends_with(name, L".cab"));
    case RULE_EVENT_ARCHIVE:
        return begins_with(name, L"Archive-") && ends_with(name, L".evtx");
    case RULE_OWNED_FILE:
        // This rule is the inverse of the others: it accepts any name that is not a module or
        // installer file.
        return !ends_with_any(name, MODULE_SUFFIXES);
    default:
        return 0;
    }
}

uint64_t age_limit(int32_t rule) {
    // An out-of-range rule gets 0, which means no age requirement.
    if (rule < 0 || rule >= RULE_COUNT) return 0;
    return AGE_LIMITS[rule];
}

static uint64_t filetime_value(FILETIME time) {
    // The two halves combine into one count of 100-nanosecond ticks, which allows plain
    // subtraction and comparison.
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Both times must be old: a file rewritten recently is still in use even if created long ago.
// A zero time is unknown, never old.
int is_old_enough(FILETIME creation, FILETIME last_write, FILETIME reference, uint64_t limit) {
    if (limit == 0) return 1;
    const uint64_t now = filetime_value(reference);
    // A reference time smaller than the limit would underflow the subtraction, so such a file is
    // never old.
    if (now < limit) return 0;
    const uint64_t latest = now - limit;
    const uint64_t created = filetime_value(creation);
    const uint64_t written = filetime_value(last_write);
    if (created == 0 || written == 0) return 0;
    // Example: with a 14-day limit, the cutoff is the reference time minus 14 days. A file created
    // a year ago but written 3 days ago is after the cutoff, so it is kept.
    return created <= latest && written <= latest;
}
