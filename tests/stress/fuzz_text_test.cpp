// Randomized hostile texts through the pure text rules: name classification, web links, the
// uninstall command split, identifiers, icon paths and argument quoting. Every input sits against
// an inaccessible page, so a read past its terminator faults; every output buffer has guard
// units behind it. Results are held to the documented rules, not to the code that computes them.
#include "zt.h"
#include "fuzz_support.h"

#include <shellapi.h>
#include <cwchar>
#include <cwctype>
#include <initializer_list>

#include "engine/engine.h"
#include "fs/fs.h"
#include "tools/tools_internal.h"
#include "uninstall/uninstall_internal.h"

namespace {

using fuzz::GuardedBlock;
using fuzz::Random;

// Each test hashes its own label into this base with seed_for, so every suite draws its own
// repeatable stream; a different base changes every case of every suite at once.
constexpr uint64_t BASE_SEED = 0x5A4F52564B2D3031ull;  // fixed; printed with every suite

// Every suite in this file runs the same number of cases, taken from zt::scaled with 20000 and
// 500000 as its two figures.
long long case_count() {
    return zt::scaled(20000, 500000);
}

// A sample picked from `samples`, mutated or not, or a random text: the mix of every suite.
template <size_t N>
size_t next_input(Random& random, const wchar_t* const (&samples)[N], wchar_t* text, size_t capacity,
                  size_t longest) {
    // One call in four yields a purely random text, sized by random_length against `longest` and
    // clipped by random_text to `capacity` - 1 units.
    if (random.below(4) == 0) return fuzz::random_text(random, text, capacity, longest);
    const wchar_t* sample = samples[random.below(N)];
    size_t length = wcslen(sample);
    // A sample is clipped so its terminator still fits; a capacity smaller than a sample gives a
    // cut sample rather than an overflow.
    if (length >= capacity) length = capacity - 1;
    wmemcpy(text, sample, length);
    text[length] = 0;
    // Of the sample draws, one in five is kept unchanged, so 3/4 × 1/5 = 3/20 of all inputs are
    // the samples exactly as written.
    if (random.below(5) == 0) return length;
    // The rest are edited in place by mutate, which never grows the text past `capacity` units
    // including the terminator.
    return fuzz::mutate(random, text, length, capacity);
}

void report(const char* what, const wchar_t* input) {
    wchar_t shown[1400];
    zt::print(L"    %hs case #%llu: %ls\n", what, fuzz::g_case_number, fuzz::visible(input, shown, ARRAYSIZE(shown)));
}

// ---- classify_name -----------------------------------------------------------------------

// The rules as the category table words them, over a copy folded to ASCII lower case.
struct Folded {
    // Inputs reach this copy with at most 519 units (the classify test passes 520 as capacity), so
    // the 600 units always hold the folded name and its terminator.
    wchar_t text[600];
    size_t length;
    // The comparisons work on the folded text, so every pattern passed in must already be in lower
    // case.
    bool equals(const wchar_t* s) const { return wcscmp(text, s) == 0; }
    bool begins(const wchar_t* s) const { return wcsncmp(text, s, wcslen(s)) == 0; }
    bool ends(const wchar_t* s) const {
        const size_t n = wcslen(s);
        return length >= n && wcscmp(text + length - n, s) == 0;
    }
    template <size_t N>
    bool ends_any(const wchar_t* const (&list)[N]) const {
        for (const wchar_t* s : list)
            if (ends(s)) return true;
        return false;
    }
    // Only lower-case hex letters count, since A-F have already been folded.
    static bool hex(wchar_t u) { return (u >= L'0' && u <= L'9') || (u >= L'a' && u <= L'f'); }
    // A run that would pass `length` fails instead of reading beyond the name.
    bool hex_run(size_t from, size_t count) const {
        for (size_t i = from; i < from + count; ++i)
            if (i >= length || !hex(text[i])) return false;
        return true;
    }
};

// Sixteen hex units, an underscore, then either "s" alone or one or more digits:
// "0123456789abcdef_12" (length 19, rest "12") matches, "0123456789abcdef_1s" fails at the 's',
// and the folded "…_S" matches as "s".
bool cache_block(const Folded& f) {
    if (f.length < 18 || !f.hex_run(0, 16) || f.text[16] != L'_') return false;
    const wchar_t* rest = f.text + 17;
    if (wcscmp(rest, L"s") == 0) return true;
    for (const wchar_t* c = rest; *c; ++c)
        if (*c < L'0' || *c > L'9') return false;
    return true;  // rest is not empty: length >= 18
}

// "index", "data_0" to "data_3", "f_" plus six hex units, or a cache block; "f_0000001" has nine
// units, skips both length cases and fails as a cache block.
bool chromium_cache(const Folded& f) {
    if (f.equals(L"index")) return true;
    if (f.length == 6) return f.begins(L"data_") && f.text[5] >= L'0' && f.text[5] <= L'3';
    if (f.length == 8) return f.begins(L"f_") && f.hex_run(2, 6);
    return cache_block(f);
}

// An empty or protected name gives 0 under every rule, before the rule is looked at; rules outside
// 0 to 10 also give 0.
int expected_class(int32_t rule, const wchar_t* name) {
    if (name[0] == 0 || is_protected_name(name)) return 0;
    Folded f{};
    f.length = wcslen(name);
    if (f.length >= ARRAYSIZE(f.text)) return -1;  // not generated
    // Only A-Z are folded, terminator included, so "İNDEX" stays unmatched while "INDEX" matches
    // rule 0.
    for (size_t i = 0; i <= f.length; ++i) f.text[i] = (name[i] >= L'A' && name[i] <= L'Z') ? name[i] + 32 : name[i];
    static constexpr const wchar_t* TEMP[] = {L".tmp", L".temp", L".log", L".etl", L".dmp"};
    static constexpr const wchar_t* SHADER[] = {L".bin", L".toc", L".cache", L".blob", L".parc"};
    static constexpr const wchar_t* REPORT[] = {L".dmp", L".hdmp", L".mdmp"};
    static constexpr const wchar_t* LOGS[] = {L".log", L".etl", L".old"};
    static constexpr const wchar_t* MODULES[] = {L".dll", L".ocx", L".sys", L".ax", L".tlb", L".msi", L".msp"};
    switch (rule) {
    case 0: return chromium_cache(f);
    case 1: return f.equals(L"the-real-index") || f.equals(L"temp-index");
    case 2: return f.length == 40 && f.hex_run(0, 40);
    case 3: return f.ends_any(TEMP);
    case 4: return f.ends_any(SHADER) || chromium_cache(f);
    case 5: return (f.begins(L"thumbcache_") || f.begins(L"iconcache_")) && f.ends(L".db");
    // Rule 6 needs more than the bare extension: ".dmp" alone fails here yet matches rule 3, where
    // length 4 equals the suffix length.
    case 6: return f.length > 4 && f.ends(L".dmp");
    case 7: return f.equals(L"report.wer") || f.ends_any(REPORT);
    case 8: return f.ends_any(LOGS) || (f.begins(L"cbspersist_") && f.ends(L".cab"));
    case 9: return f.begins(L"archive-") && f.ends(L".evtx");
    // Rule 10 is the inverse form: any name not ending in one of the module extensions counts.
    case 10: return !f.ends_any(MODULES);
    default: return 0;
    }
}

// Most samples sit just inside or just outside one rule: "data_4", "f_0000001", "thumbcache.db"
// without its underscore, "Application.evtx" without "archive-", and a non-ASCII capital in
// "İNDEX".
constexpr const wchar_t* NAME_SAMPLES[] = {
    L"index", L"INDEX", L"index.bak", L"data_0", L"data_3", L"data_4", L"f_00ab9F", L"f_0000001",
    L"0123456789abcdef_0", L"0123456789ABCDEF_12", L"0123456789abcdef_S", L"0123456789abcdef_1s",
    L"the-real-index", L"temp-index", L"0123456789abcdef0123456789ABCDEF01234567", L"x.TMP", L"x.temp",
    L"Cookies.tmp", L"setupact.log", L"trace.etl", L"a.dmp", L".dmp", L"shader.cache", L"x.blob", L"y.parc",
    L"thumbcache_256.db", L"IconCache_wide.db", L"thumbcache.db", L"Report.wer", L"x.hdmp", L"x.MDMP",
    L"CbsPersist_20240101.cab", L"other.cab", L"x.old", L"Archive-Application-2024.evtx", L"Application.evtx",
    L"readme.txt", L"app.exe", L"app.DLL", L"setup.msi", L"x.ax", L"Login Data", L"History-journal",
    L"Local State", L"key4.db", L"سجل.log", L"ملف.tmp", L"\u202Egol.exe", L"a\xD800.dmp", L"İNDEX",
};

ZT_TEST(classify_name_follows_the_table_under_any_name_and_any_ascii_case) {
    fuzz::install_fault_report();
    fuzz::g_seed = fuzz::seed_for("classify_name", BASE_SEED);
    Random random(fuzz::g_seed);
    GuardedBlock block(8192);
    ZT_REQUIRE(block.valid());
    const long long cases = case_count();
    long long candidates = 0;
    long long protected_names = 0;
    int failures = 0;
    for (long long n = 0; n < cases && failures < 10; ++n) {
        fuzz::set_case("classify_name", static_cast<unsigned long long>(n));
        wchar_t text[600];
        // A capacity of 520 keeps every input below the 600 units that Folded and the flipped copy
        // hold.
        const size_t length = next_input(random, NAME_SAMPLES, text, 520, 300);
        const int32_t rule = static_cast<int32_t>(random.below(15)) - 2;  // -2 .. 12
        // The name is placed so its terminator is the last readable unit before the inaccessible
        // page; a read past it faults and report_fault names the case.
        const wchar_t* name = block.place_text(text, length);
        const int got = classify_name(rule, name);
        // The expected class is worked out from the unplaced copy, so nothing the call does to its
        // own input can sway it.
        const int want = expected_class(rule, text);
        // `candidates` adds up the results as they come, so it counts matches only while
        // classify_name returns 0 or 1.
        candidates += got;
        protected_names += is_protected_name(text) ? 1 : 0;
        bool ok = got == want;
        // Every rule ignores ASCII case only: flipping some ASCII letters changes nothing.
        wchar_t flipped[600];
        wmemcpy(flipped, text, length + 1);
        for (size_t i = 0; i < length; ++i) {
            const wchar_t lower = flipped[i] | 0x20;
            // Only units below 0x80 whose folded form is a-z are flipped, each with a chance of
            // one in two, so non-ASCII letters such as U+0130 never change.
            if (lower >= L'a' && lower <= L'z' && flipped[i] < 0x80 && random.chance(2)) flipped[i] ^= 0x20;
        }
        // The flipped copy has the same length, so it lands at the same address as the first
        // placement; that is harmless because `got` is already taken.
        const int got_flipped = classify_name(rule, block.place_text(flipped, length));
        ok = ok && got_flipped == got;
        if (!ok) {
            ++failures;
            ZT_CHECK(ok);
            zt::print(L"    rule %d: got %d, %d with flipped case, want %d\n", rule, got, got_flipped, want);
            report("classify_name", text);
        }
    }
    zt::print(L"  classify_name: seed 0x%llx, %lld cases, %lld candidates, %lld protected names\n",
              static_cast<unsigned long long>(fuzz::g_seed), cases, candidates, protected_names);
}

// ---- Web links ---------------------------------------------------------------------------

bool link_space(wchar_t u) {
    // Exactly the four units the trim check strips from both ends; other blanks such as U+00A0 or
    // U+3000 stay.
    return u == L'\t' || u == L'\n' || u == L'\r' || u == L' ';
}

// The documented link rule, stated as the reasons a link is refused.
bool link_acceptable(const wchar_t* text) {
    size_t scheme = 0;
    if (wcsncmp(text, L"https://", 8) == 0) scheme = 8;
    else if (wcsncmp(text, L"http://", 7) == 0) scheme = 7;
    else return false;
    const wchar_t* rest = text + scheme;
    size_t host = 0;
    while (rest[host] && rest[host] != L'/' && rest[host] != L'?' && rest[host] != L'#') ++host;
    if (host == 0) return false;
    for (size_t i = 0; i < host; ++i)
        if (rest[i] == L'@' || rest[i] == L'%') return false;
    // Any unit up to 0x20, a quote, a backslash or DEL anywhere refuses the link; units above
    // 0x7F, lone surrogates included, pass.
    for (const wchar_t* c = rest; *c; ++c)
        if (*c <= 0x20 || *c == L'"' || *c == L'\\' || *c == 0x7F) return false;
    return true;
}

constexpr const wchar_t* LINK_SAMPLES[] = {
    L"https://example.com/watch?v=abc123", L"http://a.b/c#d", L"  https://x.y/z \r\n", L"\t\nhttp://h/\t",
    L"https://user@host/x", L"https://h%41st/", L"https:///path", L"HTTPS://x.y", L"https://ex ample.com",
    L"https://host/a@b%20c", L"https://مثال.السعودية/مسار?ق=1", L"https://h/\"quoted\"", L"https://h/back\\slash",
    L"http://h?q", L"http://h#", L"https://", L"http:/h", L"https://h/\x7F", L"https://h/\xD800\xDC00",
    L"https://h/\u202E", L"https://" L"x.example.org/" L"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
};

ZT_TEST(links_are_trimmed_in_place_and_accepted_only_by_the_link_rule) {
    fuzz::install_fault_report();
    fuzz::g_seed = fuzz::seed_for("links", BASE_SEED);
    Random random(fuzz::g_seed);
    // The block holds up to LINK_CHARS + 64 units, more than any input of fewer than LINK_CHARS
    // units plus its terminator.
    GuardedBlock block((LINK_CHARS + 64) * sizeof(wchar_t));
    ZT_REQUIRE(block.valid());
    const long long cases = case_count();
    long long accepted = 0;
    int failures = 0;
    static wchar_t text[LINK_CHARS + 32];
    for (long long n = 0; n < cases && failures < 10; ++n) {
        fuzz::set_case("links", static_cast<unsigned long long>(n));
        // One case in fifty asks for a text of about 8190 units, which the capacity clips to
        // LINK_CHARS - 1, so texts at the buffer's limit come up often.
        const size_t length = next_input(random, LINK_SAMPLES, text, LINK_CHARS, random.chance(50) ? 8190 : 200);
        // What the trim must leave: the text between the leading and the trailing white space.
        size_t first = 0;
        while (first < length && link_space(text[first])) ++first;
        size_t last = length;
        while (last > first && link_space(text[last - 1])) --last;
        // Trimmed in place in a buffer that ends exactly after the terminator.
        wchar_t* placed = block.place_text(text, length);
        trim_link_text(placed);
        bool ok = wcslen(placed) == last - first && wmemcmp(placed, text + first, last - first) == 0;
        const int valid = is_valid_web_link(placed);
        accepted += valid;
        // Acceptance is judged on the trimmed text, so surrounding white space never decides
        // whether a link passes.
        ok = ok && (valid != 0) == link_acceptable(placed);
        if (valid) {
            // What the page hands to yt-dlp: a scheme in small letters, then no blank, control,
            // quote or backslash anywhere.
            ok = ok && (wcsncmp(placed, L"https://", 8) == 0 || wcsncmp(placed, L"http://", 7) == 0);
            for (const wchar_t* c = placed; *c; ++c) ok = ok && *c > 0x20 && *c != L'"' && *c != L'\\';
        }
        if (!ok) {
            ++failures;
            ZT_CHECK(ok);
            zt::print(L"    valid %d, trimmed length %zu, want %zu\n", valid, wcslen(placed), last - first);
            report("links", text);
        }
    }
    zt::print(L"  links: seed 0x%llx, %lld cases, %lld accepted\n", static_cast<unsigned long long>(fuzz::g_seed),
              cases, accepted);
}

// ---- The uninstall command split ---------------------------------------------------------

bool exe_at(const wchar_t* at) {
    // A case-insensitive ".exe" counts only when followed by the end, a space or a tab;
    // "C:\\x.exex /S" has no such spot.
    return _wcsnicmp(at, L".exe", 4) == 0 && (at[4] == 0 || at[4] == L' ' || at[4] == L'\t');
}

constexpr const wchar_t* COMMAND_SAMPLES[] = {
    L"\"C:\\Program Files\\Contoso\\uninst.exe\" /S", L"C:\\Program Files\\Contoso\\uninst.exe /S",
    L"  \t\"C:\\x.exe\"", L"\"C:\\no close.exe /S", L"\"\" /S", L"C:\\a.exe.exe\t/x", L"C:\\A.EXE",
    L"C:\\dir.exe\\tool.exe --uninstall", L"MsiExec.exe /X{00000000-0000-0000-0000-000000000000}",
    L"rundll32.exe shell32.dll,Control_RunDLL", L"C:\\x.exe\"quoted\"", L"\"C:\\Prog\"ram.exe\" x",
    L"C:\\برنامج\\إزالة.exe /صامت", L"C:\\x.exex /S", L"\\\\server\\share\\u.exe /q", L"   ", L"",
};

ZT_TEST(uninstall_commands_split_into_the_registered_file_and_its_parameters_unchanged) {
    fuzz::install_fault_report();
    fuzz::g_seed = fuzz::seed_for("parse_uninstall_command", BASE_SEED);
    Random random(fuzz::g_seed);
    // The block is sized beyond the text buffer, so every input fits with its terminator in front
    // of the inaccessible page.
    GuardedBlock block((UNINSTALL_COMMAND_CHARS + 1200) * sizeof(wchar_t));
    ZT_REQUIRE(block.valid());
    const long long cases = case_count();
    long long split = 0;
    int failures = 0;
    static wchar_t text[UNINSTALL_COMMAND_CHARS + 1100];
    static wchar_t executable[UNINSTALL_COMMAND_CHARS + fuzz::GUARD_UNITS];
    static wchar_t parameters[UNINSTALL_COMMAND_CHARS + fuzz::GUARD_UNITS];
    for (long long n = 0; n < cases && failures < 10; ++n) {
        fuzz::set_case("parse_uninstall_command", static_cast<unsigned long long>(n));
        // One case in forty may reach up to a few hundred units past UNINSTALL_COMMAND_CHARS, so
        // refusals for length come up.
        const size_t longest = random.chance(40) ? UNINSTALL_COMMAND_CHARS + 200 : 300;
        const size_t length = next_input(random, COMMAND_SAMPLES, text, ARRAYSIZE(text), longest);
        // arm_guard fills both buffers with 0xFDD0 and no NUL, so an output that is never
        // terminated fails terminated_within, and writes past the capacity fail guard_intact.
        fuzz::arm_guard(executable, UNINSTALL_COMMAND_CHARS);
        fuzz::arm_guard(parameters, UNINSTALL_COMMAND_CHARS);
        const int got = parse_uninstall_command(block.place_text(text, length), executable, parameters);
        split += got;
        // Guards and terminators are checked whatever the result, refusals included.
        bool ok = fuzz::guard_intact(executable, UNINSTALL_COMMAND_CHARS) &&
                  fuzz::guard_intact(parameters, UNINSTALL_COMMAND_CHARS) &&
                  fuzz::terminated_within(executable, UNINSTALL_COMMAND_CHARS) &&
                  fuzz::terminated_within(parameters, UNINSTALL_COMMAND_CHARS);
        const wchar_t* command = text;
        while (*command == L' ' || *command == L'\t') ++command;
        if (ok && got) {
            const size_t e = wcslen(executable);
            if (*command == L'"') {
                // The text between the quotes is the file; what follows the closing quote is
                // passed on exactly.
                ok = e > 0 && wcschr(executable, L'"') == nullptr && wcsncmp(command + 1, executable, e) == 0 &&
                     command[1 + e] == L'"' && wcscmp(command + 2 + e, parameters) == 0;
            } else {
                // Up to the first ".exe" that ends a word; the rest, separator included, unchanged.
                size_t first = 0;
                while (command[first] && !exe_at(command + first)) ++first;
                // For "C:\\a.exe.exe\t/x" the ".exe" at 4 is followed by '.', so the first
                // word-ending one is at 8: the file is "C:\\a.exe.exe" (e = 12) and the parameters
                // are "\t/x".
                ok = command[first] != 0 && e == first + 4 && wcsncmp(command, executable, e) == 0 &&
                     wcscmp(command + e, parameters) == 0;
            }
        } else if (ok) {
            // A refusal must leave both outputs empty.
            ok = executable[0] == 0 && parameters[0] == 0;
            // Refused only for a reason: nothing there, a missing closing quote or an empty
            // quoted file, no ".exe" that ends a word, or a command beyond any registry value read.
            const bool too_long = wcslen(command) >= UNINSTALL_COMMAND_CHARS;
            bool usable = false;
            if (*command == L'"') {
                const wchar_t* close = wcschr(command + 1, L'"');
                usable = close && close > command + 1;
            } else {
                for (const wchar_t* at = command; *at && !usable; ++at) usable = exe_at(at);
            }
            // A refusal passes only when the command is too long or has no usable file; a short
            // usable command must have been split.
            ok = ok && (too_long || !usable);
        }
        if (!ok) {
            ++failures;
            ZT_CHECK(ok);
            zt::print(L"    result %d\n", got);
            report("parse_uninstall_command", text);
        }
    }
    zt::print(L"  parse_uninstall_command: seed 0x%llx, %lld cases, %lld split\n",
              static_cast<unsigned long long>(fuzz::g_seed), cases, split);
}

// ---- Identifiers -------------------------------------------------------------------------

bool refused_identifier_unit(wchar_t u) {
    // Every control below 0x20 refuses, tab included, so "Tab\tName" has no identifier; NUL never
    // reaches here from the copy loop.
    return u < 0x20 || wcschr(L"\"*/:<>?\\|", u) != nullptr;
}

// A word that ends the name: an optional "v", a digit, then digits and dots up to a blank or
// "(", with a dot somewhere or digits only.
bool version_word(const wchar_t* at) {
    if (*at == L'v' || *at == L'V') ++at;
    // The second test keeps only ASCII digits, whatever iswdigit says of other units.
    if (!iswdigit(*at) || *at > L'9') return false;
    bool dot = false;
    bool letters = false;
    for (; *at && *at != L' ' && *at != L'('; ++at) {
        if (*at == L'.') dot = true;
        else if (*at < L'0' || *at > L'9') letters = true;
    }
    // "2.4" and "v6.0" have a dot and "6" has digits only, so they end the name; "3D" has a letter
    // and no dot, so "Contoso 3D Print" keeps its word.
    return dot || !letters;
}

// A word matches a name only at exactly the same length, compared without regard to case, so "x64"
// does not match inside "x64a".
bool one_of(const wchar_t* word, size_t n, std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names)
        if (wcslen(name) == n && _wcsnicmp(word, name, n) == 0) return true;
    return false;
}

// The documented reduction: leading spaces off, cut at " <version word>" or "(", refuse
// reserved units and more than 199 copied units; architectures, dashes and "<kind> Edition"
// dropped with the blanks before them; blanks off the front, trailing dots, spaces and dashes
// off the end, 3 to 150 units, not generic.
bool expected_identifier(const wchar_t* text, wchar_t* out) {
    // `out` is cleared first, so a refusal compares as an empty text against the identifier the
    // call left.
    out[0] = 0;
    while (*text == L' ') ++text;
    // A name of blanks only, or one that starts with "(" such as "(x64) Tool", is refused.
    if (*text == 0 || *text == L'(') return false;
    wchar_t copy[IDENTIFIER_CHARS + 8];
    size_t n = 0;
    for (const wchar_t* at = text;; ++at) {
        // The blank before a version word is not copied: "Contoso Editor 2.4 (x64)" is copied as
        // "Contoso Editor".
        if (*at == L' ' && version_word(at + 1)) break;
        if (refused_identifier_unit(*at)) return false;
        copy[n++] = *at;
        // Copying stops after the unit before the end or a "(", so "Name(" is copied as "Name".
        if (at[1] == 0 || at[1] == L'(') break;
        // The limit is checked only when more text follows, so 199 copied units ending the name
        // pass and a 200th is refused.
        if (n == 199) return false;
    }
    copy[n] = 0;
    size_t m = 0;
    // `last_word` is where the latest kept word starts in `out`; SIZE_MAX means there is none that
    // an "Edition" could remove.
    size_t last_word = SIZE_MAX;
    size_t last_length = 0;
    for (size_t i = 0; i < n;) {
        size_t start = i;
        while (start < n && copy[start] == L' ') ++start;
        size_t end = start;
        while (end < n && copy[end] != L' ') ++end;
        // Only trailing blanks remain, so the words are done.
        if (end == start) break;
        const wchar_t* word = copy + start;
        const size_t length = end - start;
        // Dropped words skip the blanks before them too, because `i` jumps past without writing:
        // "Contoso Editor -" becomes "Contoso Editor".
        if (one_of(word, length, {L"x64", L"x86", L"x86_64", L"amd64", L"arm64", L"64-bit", L"32-bit", L"64bit",
                                  L"32bit", L"-", L"\u2013"})) {
            i = end;
            continue;
        }
        if (one_of(word, length, {L"Edition"}) && last_word != SIZE_MAX &&
            one_of(out + last_word, last_length, {L"Community", L"Professional", L"Enterprise", L"Standard", L"Home",
                                                   L"Ultimate", L"Express", L"Developer", L"Personal", L"Free"})) {
            // "Edition" after a kind word removes both and the blanks before them: "Tool Free
            // Edition" gives "Tool", and "Contoso Editor Community Edition 6" (cut before "6")
            // gives "Contoso Editor".
            m = last_word;
            while (m > 0 && out[m - 1] == L' ') --m;
            // Reset so a second "Edition" cannot remove the word before the first one.
            last_word = SIZE_MAX;
            i = end;
            continue;
        }
        // The blanks between the previous word and this one are kept as they were, so inner
        // spacing survives.
        for (size_t k = i; k < start; ++k) out[m++] = L' ';
        last_word = m;
        last_length = length;
        for (size_t k = start; k < end; ++k) out[m++] = copy[k];
        i = end;
    }
    size_t first = 0;
    while (first < m && out[first] == L' ') ++first;
    size_t last = m;
    while (last > first && (out[last - 1] == L'.' || out[last - 1] == L' ' || out[last - 1] == L'-')) --last;
    const size_t length = last - first;
    wmemmove(out, out + first, length);
    out[length] = 0;
    // "Ab" is too short, "Abc" long enough; a name is also refused whenever is_generic_name says
    // so.
    if (length < 3 || length > 150 || is_generic_name(out)) {
        out[0] = 0;
        return false;
    }
    return true;
}

constexpr const wchar_t* IDENTIFIER_SAMPLES[] = {
    L"Contoso Editor 2.4 (x64)", L"Tool (Beta)", L"App", L"Setup", L"  Leading Spaces", L"Name...",
    L"A:B Tools", L"مشغل الوسائط 3", L"Contoso, Inc.", L"(x64) Tool", L"Ab", L"Abc", L"abc 1",
    L"Trailing   ", L"Tab\tName", L"Quote \"Q\" Tool", L"\u202Eloot reviled", L"x\xDC00yz", L"UNINS000",
    L"Runtime", L"Name 1.0", L"Name .0", L"Name(", L"ṠŦṜÂṄĞẸ Editor", L"Contoso Editor x64 5.1",
    L"Contoso Editor v6.0", L"Contoso Editor - 6.0", L"Contoso Editor Community Edition 6", L"Contoso 3D Print",
    L"64-bit Tool", L"Tool Free Edition",
};

ZT_TEST(identifiers_stay_in_their_buffer_and_follow_the_reduction_rule) {
    fuzz::install_fault_report();
    fuzz::g_seed = fuzz::seed_for("make_identifier", BASE_SEED);
    Random random(fuzz::g_seed);
    GuardedBlock block(4096);
    ZT_REQUIRE(block.valid());
    const long long cases = case_count();
    long long usable = 0;
    int failures = 0;
    for (long long n = 0; n < cases && failures < 10; ++n) {
        fuzz::set_case("make_identifier", static_cast<unsigned long long>(n));
        wchar_t text[1200];
        // One case in four asks for up to about 205 units, around the 199-unit copy limit.
        const size_t longest = random.chance(4) ? 205 : 60;
        const size_t length = next_input(random, IDENTIFIER_SAMPLES, text, ARRAYSIZE(text), longest);
        wchar_t identifier[IDENTIFIER_CHARS + fuzz::GUARD_UNITS];
        fuzz::arm_guard(identifier, IDENTIFIER_CHARS);
        const int got = make_identifier(identifier, block.place_text(text, length));
        wchar_t want[IDENTIFIER_CHARS + 8];
        const bool want_usable = expected_identifier(text, want);
        usable += got;
        bool ok = fuzz::guard_intact(identifier, IDENTIFIER_CHARS) &&
                  fuzz::terminated_within(identifier, IDENTIFIER_CHARS) && (got != 0) == want_usable &&
                  wcscmp(identifier, want) == 0;
        if (!ok) {
            ++failures;
            ZT_CHECK(ok);
            wchar_t shown[600];
            zt::print(L"    result %d, want %d; identifier %ls\n", got, want_usable ? 1 : 0,
                      fuzz::terminated_within(identifier, IDENTIFIER_CHARS)
                          ? fuzz::visible(identifier, shown, ARRAYSIZE(shown)) : L"(unterminated)");
            report("make_identifier", text);
        }
    }
    zt::print(L"  make_identifier: seed 0x%llx, %lld cases, %lld usable\n",
              static_cast<unsigned long long>(fuzz::g_seed), cases, usable);
}

// ---- Icon paths --------------------------------------------------------------------------

// The file part of a DisplayIcon value by the documented rule, before it becomes a full path.
bool icon_file_part(const wchar_t* value, wchar_t* out) {
    const size_t length = wcslen(value);
    // An empty value or one of LEFTOVER_PATH_CHARS units or more gives nothing.
    if (length == 0 || length >= LEFTOVER_PATH_CHARS) return false;
    if (value[0] == L'"') {
        const wchar_t* close = wcschr(value + 1, L'"');
        // A quoted value takes the text up to the first closing quote; without one it gives
        // nothing, and "\"\",0" gives an empty file part.
        if (!close) return false;
        wmemcpy(out, value + 1, close - value - 1);
        out[close - value - 1] = 0;
        return true;
    }
    wcscpy(out, value);
    wchar_t* comma = wcsrchr(out, L',');
    // Only the last comma is looked at: "C:\\a,b\\c.exe" has no index after it and stays whole.
    if (!comma) return true;
    const wchar_t* digits = comma + 1;
    if (*digits == L'-') ++digits;
    // A comma with nothing or only "-" after it is kept, so "C:\\x\\y.exe," and "C:\\x\\y.exe,-"
    // stay whole.
    if (*digits == 0) return true;
    for (const wchar_t* d = digits; *d; ++d)
        if (*d < L'0' || *d > L'9') return true;
    *comma = 0;
    return true;
}

constexpr const wchar_t* ICON_SAMPLES[] = {
    L"\"C:\\Program Files\\Contoso\\app.exe\",0", L"C:\\Program Files\\Contoso\\app.exe,-101",
    L"C:\\Program Files\\Contoso\\app.exe", L"C:\\a,b\\c.exe", L"C:\\x\\y.exe,", L"C:\\x\\y.exe,-",
    L"\"C:\\x\\y.exe", L"\"\",0", L"C:\\x\\y.ico,1,2", L"\\\\server\\share\\u.exe,0", L"C:\\..\\..\\x.exe",
    L"C:\\a\\b\\\\\\", L"C:\\a\\.\\b\\..\\c.exe,7", L"C:relative.exe", L"c:/forward/slashes.exe,0",
    L"C:\\برامج\\مشغل\\مشغل.exe,0", L"C:\\x\\y.exe,00000000000000000000000000000000000001", L"C:\\,0",
    L"\"C:\\with \"\"doubled\"\" quotes.exe\",0", L"C:\\x\\con", L"C:\\x\\name. . .",
};

ZT_TEST(icon_values_give_a_full_path_within_its_buffer_or_nothing) {
    fuzz::install_fault_report();
    fuzz::g_seed = fuzz::seed_for("icon_file_path", BASE_SEED);
    Random random(fuzz::g_seed);
    GuardedBlock block((LEFTOVER_PATH_CHARS + 200) * sizeof(wchar_t));
    ZT_REQUIRE(block.valid());
    const long long cases = case_count();
    long long paths = 0;
    long long devices = 0;
    int failures = 0;
    for (long long n = 0; n < cases && failures < 10; ++n) {
        fuzz::set_case("icon_file_path", static_cast<unsigned long long>(n));
        wchar_t text[LEFTOVER_PATH_CHARS + 150];
        // One case in ten may reach just past LEFTOVER_PATH_CHARS, so both sides of the length
        // limit come up.
        const size_t longest = random.chance(10) ? LEFTOVER_PATH_CHARS + 40 : 120;
        const size_t length = next_input(random, ICON_SAMPLES, text, ARRAYSIZE(text), longest);
        wchar_t path[LEFTOVER_PATH_CHARS + fuzz::GUARD_UNITS];
        fuzz::arm_guard(path, LEFTOVER_PATH_CHARS);
        const int got = icon_file_path(block.place_text(text, length), path);
        paths += got;
        bool ok = fuzz::guard_intact(path, LEFTOVER_PATH_CHARS) && fuzz::terminated_within(path, LEFTOVER_PATH_CHARS);
        wchar_t file[LEFTOVER_PATH_CHARS];
        wchar_t want[LEFTOVER_PATH_CHARS] = {};
        // The expected path pairs this file's rule with the program's own full_dos_path, so only
        // the step before the full path is checked independently.
        const int want_got = icon_file_part(text, file) && full_dos_path(file, want);
        ok = ok && got == want_got && wcscmp(path, want) == 0;
        if (ok && got) {
            // A full path of 4 to 1023 units without a trailing backslash; a drive path unless the
            // system named a device (Wine turns "C:\\x\\con" into "\\\\.\\con").
            const size_t p = wcslen(path);
            ok = p >= 4 && p <= 1023 && path[p - 1] != L'\\' &&
                 ((path[1] == L':' && path[2] == L'\\') || wcsncmp(path, L"\\\\.\\", 4) == 0);
            // Counts results whose second unit is not ':', the device names.
            devices += path[1] != L':';
        }
        if (!ok) {
            ++failures;
            ZT_CHECK(ok);
            wchar_t shown[1400];
            zt::print(L"    result %d want %d; path %ls\n", got, want_got,
                      fuzz::terminated_within(path, LEFTOVER_PATH_CHARS) ? fuzz::visible(path, shown, ARRAYSIZE(shown))
                                                                         : L"(unterminated)");
            report("icon_file_path", text);
        }
    }
    zt::print(L"  icon_file_path: seed 0x%llx, %lld cases, %lld paths (%lld of them device names)\n",
              static_cast<unsigned long long>(fuzz::g_seed), cases, paths, devices);
}

// ---- Argument quoting --------------------------------------------------------------------

// The length an argument takes once quoted, leading space not included.
size_t quoted_length(const wchar_t* argument) {
    // Two units for the quotes; a backslash run is counted until the unit after it decides its
    // cost.
    size_t length = 2;
    size_t run = 0;
    for (const wchar_t* c = argument;; ++c) {
        if (*c == L'\\') {
            ++run;
            continue;
        }
        // A run at the end is doubled, because the closing quote follows it.
        if (*c == 0) return length + 2 * run;
        // A run before a quote is doubled plus one escaping backslash; before any other unit it
        // stays: "a\\\\\"b" takes 2 + 1 + 6 + 1 = 10.
        length += (*c == L'"' ? 2 * run + 1 : run) + 1;
        run = 0;
    }
}

constexpr const wchar_t* ARGUMENT_SAMPLES[] = {
    L"", L"plain", L"two words", L"C:\\Users\\me\\Videos\\", L"say \"hi\"", L"a\\\\\"b", L"\\\\server\\share",
    L"\\", L"\"", L"\\\"", L"tab\there", L"%(title).120B [%(id).48B].%(ext)s", L"https://h/?a=1&b=\"2\"",
    L"bv*[width=1920][height=1080]+ba/bv*", L"مجلد\\ملف \"عربي\"\\", L"\xD800", L"\xDC00\\\\", L"\r\n",
};

ZT_TEST(quoted_arguments_round_trip_through_CommandLineToArgvW_or_do_not_fit) {
    fuzz::install_fault_report();
    fuzz::g_seed = fuzz::seed_for("append_quoted_arg", BASE_SEED);
    Random random(fuzz::g_seed);
    const long long cases = case_count();
    long long appended = 0;
    long long refused = 0;
    int failures = 0;
    constexpr size_t MOST = 20000;
    static wchar_t buffer[MOST + fuzz::GUARD_UNITS];
    // Slot 0 holds the program path; slots 1 to 3 hold up to 4199 hostile units each.
    static wchar_t arguments[4][4200];
    for (long long n = 0; n < cases && failures < 10; ++n) {
        fuzz::set_case("append_quoted_arg", static_cast<unsigned long long>(n));
        // The program's own path first, as every tool command line has it, then one to three
        // hostile arguments.
        const int count = 2 + static_cast<int>(random.below(3));
        wcscpy(arguments[0], L"C:\\Program Files\\ZORVEK\\media-tools\\yt-dlp.exe");
        // `needed` adds one blank before each argument after the first.
        size_t needed = quoted_length(arguments[0]);
        for (int a = 1; a < count; ++a) {
            // One argument in thirty may run to about 4000 units, enough that a run of backslashes
            // can push the line past MOST.
            const size_t longest = random.chance(30) ? 4000 : 40;
            (void)next_input(random, ARGUMENT_SAMPLES, arguments[a], ARRAYSIZE(arguments[a]), longest);
            needed += 1 + quoted_length(arguments[a]);
        }
        // Room to spare, or capacities around the exact fit.
        size_t capacity = random.chance(2) ? MOST : needed + 4 - random.below(8);
        if (capacity < 1) capacity = 1;
        if (capacity > MOST) capacity = MOST;
        fuzz::arm_guard(buffer, capacity);
        size_t position = 0;
        // Appending stops at the first refusal; `last_good` keeps the position after the last
        // success, so a refused append must leave `position` where it was.
        int all = 1;
        size_t last_good = 0;
        for (int a = 0; a < count && all; ++a) {
            all = append_quoted_arg(buffer, capacity, &position, arguments[a]);
            if (all) last_good = position;
        }
        bool ok = fuzz::guard_intact(buffer, capacity) && position == last_good;
        // Every write leaves one unit to spare behind the terminator, so the line fits exactly
        // when its length plus two is below the capacity.
        ok = ok && (all != 0) == (needed + 2 < capacity);
        if (ok && all) {
            ++appended;
            // The position must land exactly on the computed length, with the terminator there.
            ok = position == needed && buffer[position] == 0;
            int parsed_count = 0;
            // Parsing back must give the same count and texts; the first argument has no quotes,
            // so the special rules for a program name read it the same way.
            LPWSTR* parsed = CommandLineToArgvW(buffer, &parsed_count);
            ok = ok && parsed && parsed_count == count;
            for (int a = 0; ok && a < count; ++a) ok = wcscmp(parsed[a], arguments[a]) == 0;
            // CommandLineToArgvW returns one LocalAlloc block, freed with LocalFree.
            if (parsed) LocalFree(parsed);
        } else if (ok) {
            ++refused;
        }
        if (!ok) {
            ++failures;
            ZT_CHECK(ok);
            zt::print(L"    capacity %zu, needed %zu, result %d, position %zu\n", capacity, needed, all, position);
            // Only the hostile arguments are reported; slot 0 is always the same path.
            for (int a = 1; a < count; ++a) report("append_quoted_arg", arguments[a]);
        }
    }
    zt::print(L"  append_quoted_arg: seed 0x%llx, %lld cases, %lld command lines built, %lld refused as too long\n",
              static_cast<unsigned long long>(fuzz::g_seed), cases, appended, refused);
}

}  // namespace
