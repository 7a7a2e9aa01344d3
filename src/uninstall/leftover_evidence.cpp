// Which folders a removed program left behind, why each is tied to it, and whether anything
// else on the machine could own it too.
#include <windows.h>
#include <cwchar>
#include <cwctype>

#include "fs/fs.h"
#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

const wchar_t EVIDENCE_INSTALL_LOCATION[] = L"InstallLocation";
const wchar_t EVIDENCE_ICON_DIRECTORY[] = L"DisplayIcon executable directory";
const wchar_t EVIDENCE_PRODUCT_FOLDER[] = L"Exact product identifier in AppData";
const wchar_t EVIDENCE_PUBLISHER_FOLDER[] = L"Exact publisher / product identifier in AppData";
const wchar_t EVIDENCE_LOCATION_NAME_FOLDER[] = L"Install folder name in AppData";
const wchar_t EVIDENCE_LOCATION_NAME_PUBLISHER_FOLDER[] = L"Publisher / install folder name in AppData";
const wchar_t EVIDENCE_ICON_NAME_FOLDER[] = L"Icon executable name in AppData";
const wchar_t EVIDENCE_ICON_NAME_PUBLISHER_FOLDER[] = L"Publisher / icon executable name in AppData";

const TextPair REASON_PUBLISHER_FOLDER = {L"مجلد باسم الناشر قد يضم برامج أخرى له",
                                          L"Named after the publisher, whose other programs may use it"};
const TextPair REASON_SAME_NAME = {L"برنامج مثبت آخر يحمل الاسم نفسه",
                                   L"Another registered program carries the same name"};
const TextPair REASON_COVERS_EXCLUDED = {L"يضم مجلدًا مستبعدًا", L"Holds a folder that is excluded"};
const TextPair REASON_NOT_OWNED_TREE = {L"موقع لا يُحذف منه (مجلد مشترك أو محمي أو خارج مجلدات البرامج)",
                                        L"Not a place leftovers are removed from (shared, protected or outside program folders)"};
const TextPair REASON_NO_MEMORY = {L"غير مؤكد: لا تكفي الذاكرة للتحقق", L"Uncertain: not enough memory to check"};

// Names that never identify one program: a folder of that name may belong to any of them.
static constexpr const wchar_t* GENERIC_NAMES[] = {
    L"app",       L"bin",        L"data",       L"cache",     L"config",    L"settings",  L"common",
    L"shared",    L"runtime",    L"temp",       L"programs",  L"software",  L"installer", L"install",
    L"setup",     L"update",     L"uninstall",  L"launcher",  L"unins000",  L"client",    L"player",
    L"helper",    L"service",    L"services",   L"main",      L"updater",   L"updates",   L"tools",
    L"utils",     L"plugins",    L"plugin",     L"addons",    L"extensions", L"lib",      L"logs",
    L"resources", L"server",     L"agent",      L"host",      L"core",      L"engine",    L"platform",
    L"x64",       L"x86",        L"win64",      L"win32",     L"default",   L"user data", L"packages",
    L"crashpad",  L"crash reports", L"downloads", L"browser", L"desktop",   L"profiles",  L"backup",
};
static_assert(ARRAYSIZE(GENERIC_NAMES) == 56);

constexpr size_t MAX_IDENTIFIER_COPY = IDENTIFIER_CHARS - 1;

int is_generic_name(const wchar_t* name) {
    for (const wchar_t* generic : GENERIC_NAMES)
        if (names_equal(name, generic)) return 1;
    return 0;
}

static int is_refused_identifier_unit(wchar_t unit) {
    if (unit < 0x20) return 1;
    switch (unit) {
    case L'"': case L'*': case L'/': case L':': case L'<':
    case L'>': case L'?': case L'\\': case L'|':
        return 1;
    default:
        return 0;
    }
}

static int refuse_identifier(wchar_t* destination) {
    destination[0] = 0;
    return 0;
}

// A version after a space ("2.4", "6", "v6.0", "1.2-beta") and anything in brackets end the
// name; "3D" or "365" without a dot are words of it. Not in "7-Zip", at the start.
static int is_version_word(const wchar_t* at) {
    if (*at == L'v' || *at == L'V') ++at;
    if (*at < L'0' || *at > L'9') return 0;
    int dot = 0;
    int other = 0;
    for (; *at && *at != L' ' && *at != L'('; ++at) {
        if (*at == L'.') dot = 1;
        else if (*at < L'0' || *at > L'9') other = 1;
    }
    return dot || !other;
}

// Words that tell builds of one product apart, not products.
static constexpr const wchar_t* ARCHITECTURE_WORDS[] = {
    L"x64", L"x86", L"x86_64", L"amd64", L"arm64", L"64-bit", L"32-bit", L"64bit", L"32bit", L"-", L"\u2013",
};
static constexpr const wchar_t* EDITION_WORDS[] = {
    L"Community", L"Professional", L"Enterprise", L"Standard", L"Home", L"Ultimate", L"Express", L"Developer",
    L"Personal", L"Free",
};

static int word_is(const wchar_t* word, size_t length, const wchar_t* name) {
    return wcslen(name) == length && _wcsnicmp(word, name, length) == 0;
}

static int word_in(const wchar_t* word, size_t length, const wchar_t* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (word_is(word, length, names[i])) return 1;
    return 0;
}

// Architectures, dashes and "<kind> Edition" go, with the blanks before them; other blanks
// stay as written.
static size_t drop_build_words(wchar_t* text, size_t length) {
    size_t out = 0;
    size_t previous_start = SIZE_MAX;   // the last kept word in the output
    size_t previous_length = 0;
    for (size_t at = 0; at < length;) {
        size_t word = at;
        while (word < length && text[word] == L' ') ++word;
        size_t end = word;
        while (end < length && text[end] != L' ') ++end;
        const size_t n = end - word;
        if (n == 0) {
            break;
        }
        if (word_in(text + word, n, ARCHITECTURE_WORDS, ARRAYSIZE(ARCHITECTURE_WORDS))) {
            at = end;
            continue;
        }
        if (word_is(text + word, n, L"Edition") && previous_start != SIZE_MAX &&
            word_in(text + previous_start, previous_length, EDITION_WORDS, ARRAYSIZE(EDITION_WORDS))) {
            out = previous_start;
            while (out > 0 && text[out - 1] == L' ') --out;
            previous_start = SIZE_MAX;
            at = end;
            continue;
        }
        const size_t blanks = word - at;
        wmemmove(text + out, text + at, blanks + n);
        previous_start = out + blanks;
        previous_length = n;
        out += blanks + n;
        at = end;
    }
    // Trailing blanks are kept for the caller's trim.
    return out;
}

// "Contoso Editor 2.4 (x64)", "Contoso Editor x64 5.1", "Contoso Editor v6.0", "Contoso Editor -
// 6.0" and "Contoso Editor Community Edition 6" all become "Contoso Editor", so every edition
// of one product finds its shared folders. `destination` holds IDENTIFIER_CHARS.
int make_identifier(wchar_t* destination, const wchar_t* text) {
    destination[0] = 0;
    while (*text == L' ') ++text;
    if (*text == 0 || *text == L'(') return 0;
    size_t length = 0;
    for (const wchar_t* at = text;;) {
        if (*at == L' ' && is_version_word(at + 1)) break;
        if (is_refused_identifier_unit(*at)) return refuse_identifier(destination);
        destination[length++] = *at++;
        if (*at == 0 || *at == L'(') break;
        if (length == MAX_IDENTIFIER_COPY) return refuse_identifier(destination);
    }
    length = drop_build_words(destination, length);
    size_t lead = 0;
    while (lead < length && destination[lead] == L' ') ++lead;
    wmemmove(destination, destination + lead, length - lead);
    length -= lead;
    while (length > 0 && (destination[length - 1] == L'.' || destination[length - 1] == L' ' ||
                          destination[length - 1] == L'-'))
        --length;
    destination[length] = 0;
    if (length < 3 || length > MAX_IDENTIFIER_LENGTH || is_generic_name(destination))
        return refuse_identifier(destination);
    return 1;
}

// The product's name as an identifier, unless all that is left of it is the publisher's first
// word ("Contoso 2024" by "Contoso Ltd"): that names the publisher's folder, not the product's.
int product_identifier(wchar_t* destination, const ProgramEntry& program) {
    if (!make_identifier(destination, program.display_name)) return 0;
    const wchar_t* publisher = program.publisher;
    while (*publisher == L' ') ++publisher;
    size_t word = 0;
    while (publisher[word] && publisher[word] != L' ' && publisher[word] != L',') ++word;
    if (word && wcslen(destination) == word && _wcsnicmp(destination, publisher, word) == 0)
        return refuse_identifier(destination);
    wchar_t whole[IDENTIFIER_CHARS];
    if (make_identifier(whole, program.publisher) && names_equal(whole, destination))
        return refuse_identifier(destination);
    return 1;
}

// `destination` holds LEFTOVER_PATH_CHARS.
int full_dos_path(const wchar_t* path, wchar_t* destination) {
    destination[0] = 0;
    if (wcslen(path) <= 3 || path[1] != L':' || path[2] != L'\\') return 0;
    const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(LEFTOVER_PATH_CHARS), destination, nullptr);
    if (length < 4 || length > MAX_PATH_CHARS) {
        destination[0] = 0;
        return 0;
    }
    size_t end = length;
    while (end > 3 && destination[end - 1] == L'\\') --end;
    destination[end] = 0;
    // Installers often register 8.3 paths (C:\PROGRA~1\...), which the handle chain refuses.
    (void)use_long_form(destination);
    return 1;
}

// An icon index after the last comma, such as ",0" or ",-101".
static int is_icon_index(const wchar_t* after_comma) {
    if (*after_comma == L'-') ++after_comma;
    if (*after_comma == 0) return 0;
    for (; *after_comma; ++after_comma)
        if (*after_comma < L'0' || *after_comma > L'9') return 0;
    return 1;
}

int icon_file_path(const wchar_t* value, wchar_t* destination) {
    destination[0] = 0;
    const size_t length = wcslen(value);
    if (length == 0 || length >= LEFTOVER_PATH_CHARS) return 0;
    wchar_t file[LEFTOVER_PATH_CHARS];
    if (value[0] == L'"') {
        const wchar_t* close = wcschr(value + 1, L'"');
        if (!close) return 0;
        const size_t n = static_cast<size_t>(close - value - 1);
        wmemcpy(file, value + 1, n);
        file[n] = 0;
    } else {
        wmemcpy(file, value, length + 1);
        wchar_t* comma = wcsrchr(file, L',');
        if (comma && is_icon_index(comma + 1)) *comma = 0;
    }
    return full_dos_path(file, destination);
}

int path_within(const wchar_t* path, const wchar_t* root) {
    if (root[0] == 0) return 0;
    size_t i = 0;
    for (; root[i]; ++i)
        if (fold_ascii(path[i]) != fold_ascii(root[i])) return 0;
    return path[i] == 0 || path[i] == L'\\';
}

// `identifier` holds IDENTIFIER_CHARS; empty when the last component is not usable.
int last_component_identifier(const wchar_t* path, wchar_t* identifier) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    return make_identifier(identifier, slash ? slash + 1 : path);
}

// The claims of the running job, read once when it starts; a check outside a job reads its own.
static ClaimIndex* g_job_claims = nullptr;

void begin_claim_job() {
    end_claim_job();
    g_job_claims = new_claim_index();
    if (g_job_claims) read_claim_sources(g_job_claims);
}

void end_claim_job() {
    free_claim_index(g_job_claims);
    g_job_claims = nullptr;
}

// Why `path` may not be the removed program's alone: nullptr when nothing else may own it.
// A check that cannot be completed counts as uncertain.
const TextPair* ownership_doubt(const wchar_t* path) {
    const ProgramEntry& target = g_uninstall.target;
    wchar_t folder_name[IDENTIFIER_CHARS];
    wchar_t product[IDENTIFIER_CHARS];
    wchar_t publisher[IDENTIFIER_CHARS];
    (void)last_component_identifier(path, folder_name);
    (void)product_identifier(product, target);
    (void)make_identifier(publisher, target.publisher);
    if (publisher[0] && names_equal(folder_name, publisher)) return &REASON_PUBLISHER_FOLDER;
    // The first words of the publisher, as "Contoso" for "Contoso, Inc.".
    const size_t name_length = wcslen(folder_name);
    if (name_length && _wcsnicmp(target.publisher, folder_name, name_length) == 0 &&
        (target.publisher[name_length] == L' ' || target.publisher[name_length] == L','))
        return &REASON_PUBLISHER_FOLDER;
    if (g_job_claims) return index_claims(g_job_claims, path, folder_name, product);
    ClaimIndex* own = new_claim_index();
    if (!own) return &REASON_NO_MEMORY;
    read_claim_sources(own);
    const TextPair* reason = index_claims(own, path, folder_name, product);
    free_claim_index(own);
    return reason;
}

int is_shared_or_uncertain(const wchar_t* path) {
    return ownership_doubt(path) != nullptr;
}

static int is_plain_directory(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    return (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_DIRECTORY;
}

// A wider root replaces the narrower ones it covers; if any of those was judged shared, the
// wider one is too, or removing it would take the shared folder with it. A weak root never
// replaces a strong one, and a folder that holds many programs is never a root.
void add_leftover_root(const wchar_t* path, const wchar_t* evidence, RootStrength strength) {
    LeftoverResults& results = g_uninstall.leftovers;
    wchar_t full[LEFTOVER_PATH_CHARS];
    wchar_t identifier[IDENTIFIER_CHARS];
    if (!full_dos_path(path, full)) return;
    if (towupper(full[0]) != towupper(g_uninstall.job_drive)) return;
    if (!last_component_identifier(full, identifier)) return;
    if (!is_plain_directory(full)) return;
    ClaimIndex* own = g_job_claims ? nullptr : new_claim_index();
    const int top_level = is_top_level_folder(g_job_claims ? g_job_claims : own, full);
    free_claim_index(own);
    if (top_level) return;
    for (uint32_t i = 0; i < results.root_count; ++i)
        if (path_within(full, results.roots[i].path)) return;
    if (strength == ROOT_WEAK) {
        for (uint32_t i = 0; i < results.root_count; ++i)
            if (results.roots[i].strength == ROOT_STRONG && path_within(results.roots[i].path, full)) return;
    }

    uint32_t covered_excluded = 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < results.root_count; ++i) {
        if (path_within(results.roots[i].path, full)) {
            // The covered root's exclusion passes to the wider one and is counted there once.
            covered_excluded |= results.roots[i].excluded;
            if (results.roots[i].excluded) results.excluded_count -= 1;
            continue;
        }
        if (kept != i) results.roots[kept] = results.roots[i];
        ++kept;
    }
    for (uint32_t i = kept; i < results.root_count; ++i) ZeroMemory(&results.roots[i], sizeof(results.roots[i]));
    results.root_count = kept;

    if (results.root_count == MAX_LEFTOVER_ROOTS) {
        results.excluded_count += 1;
        return;
    }
    LeftoverRoot& root = results.roots[results.root_count++];
    wmemcpy(root.path, full, wcslen(full) + 1);
    root.evidence = evidence;
    root.tree = nullptr;
    root.strength = strength;
    root.exclusion_reason = covered_excluded ? &REASON_COVERS_EXCLUDED : ownership_doubt(full);
    root.excluded = root.exclusion_reason ? 1 : 0;
    if (root.excluded) results.excluded_count += 1;
}
