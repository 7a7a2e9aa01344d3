// What else on the machine may own a folder. Every place another program's records name is read
// once per job into one index of folders (and the names of other registered programs); each
// candidate folder is then judged against that index. Any one claim keeps a folder.
#include <windows.h>
#include <knownfolders.h>
#include <cwchar>

#include "fs/fs.h"
#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

constexpr wchar_t LONG_PATH_PREFIX[] = L"\\\\?\\";
constexpr wchar_t NT_PATH_PREFIX[] = L"\\??\\";

constexpr uint8_t ITEM_PATH = 0;
constexpr uint8_t ITEM_NAME = 1;
constexpr uint8_t ITEM_TOP_LEVEL = 2;   // a folder that holds many programs: it claims only itself

constexpr size_t MAX_TOP_LEVEL_FOLDERS = 16;
constexpr size_t PREFIX_SLOTS = 1024;   // a power of two
constexpr uint32_t RESOLVE_DEPTH = 3;

struct ClaimItem {
    uint32_t offset;   // into the pool
    uint16_t length;
    uint8_t source;
    uint8_t flags;
};

// A folder near the top of a drive as the file system reaches it: the same text when it is a
// plain folder, the link's target when it is a link (as C:\Documents and Settings is).
struct ResolvedPrefix {
    uint32_t used;
    uint32_t linked;
    wchar_t text[LEFTOVER_PATH_CHARS];
    wchar_t target[LEFTOVER_PATH_CHARS];
};

struct ClaimIndex {
    wchar_t* pool;
    size_t pool_used;
    size_t pool_capacity;
    ClaimItem* items;
    uint32_t count;
    uint32_t capacity;
    uint32_t* slots;   // item + 1 in the dedup table, 0 is empty
    uint32_t slot_count;
    uint32_t unreadable;   // one bit per ClaimSource
    ClaimScratch* scratch;
    wchar_t top_level[MAX_TOP_LEVEL_FOLDERS][LEFTOVER_PATH_CHARS];
    uint32_t top_level_count;
    wchar_t profiles[LEFTOVER_PATH_CHARS];
    wchar_t subst[26][LEFTOVER_PATH_CHARS];   // the folder a substituted drive stands for
    ResolvedPrefix* prefixes;                 // PREFIX_SLOTS of them
    wchar_t item[LEFTOVER_PATH_CHARS];
};

// Why a claimed folder is kept, by the source that names it; then why every folder is uncertain
// when that source could not be read. Parallel to ClaimSource.
static constexpr TextPair CLAIMED_BY[] = {
    {L"يسمّي برنامج مثبت آخر هذا المجلد أو ما بداخله", L"Another registered program names this folder or something in it"},
    {L"يسجّل Windows Installer مكونًا أو منتجًا آخر هنا", L"Windows Installer records a component or product of another package here"},
    {L"تعمل خدمة من هذا المجلد", L"A service runs from this folder"},
    {L"يسمّي إدخال App Paths هذا المجلد", L"An App Paths entry names this folder"},
    {L"يسمّي عدّاد الملفات المشتركة هذا المجلد", L"A shared file count (SharedDLLs) names this folder"},
    {L"يعمل برنامج من هذا المجلد الآن", L"A running program was started from this folder"},
    {L"يبدأ برنامج من هذا المجلد عند تسجيل الدخول", L"A program started at sign-in (Run/RunOnce) is in this folder"},
    {L"تعمل مهمة مجدولة من هذا المجلد", L"A scheduled task runs a program in this folder"},
    {L"خادم COM مسجل في هذا المجلد", L"A COM server is registered in this folder"},
    {L"يفتح اقتران ملف أو رابط برنامجًا في هذا المجلد", L"A file or link association opens a program in this folder"},
    {L"يشير اختصار في قائمة ابدأ أو سطح المكتب إلى هذا المجلد", L"A Start menu or desktop shortcut points into this folder"},
    {L"خط مثبت موجود في هذا المجلد", L"An installed font is in this folder"},
    {L"يسمّي متغير PATH هذا المجلد", L"The PATH names this folder"},
    {L"مضيف مراسلة أصلية لمتصفح موجود في هذا المجلد", L"A browser's native-messaging host is in this folder"},
};
static_assert(ARRAYSIZE(CLAIMED_BY) == CLAIM_SOURCE_COUNT);

static constexpr TextPair UNREADABLE[] = {
    {L"غير مؤكد: تعذّرت قراءة تسجيلات إلغاء التثبيت (Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall)",
     L"Uncertain: the uninstall registrations (Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall) could not be read"},
    {L"غير مؤكد: تعذّرت قراءة مكونات Windows Installer (Installer\\UserData)",
     L"Uncertain: the Windows Installer components (Installer\\UserData) could not be read"},
    {L"غير مؤكد: تعذّرت قراءة قائمة الخدمات (SYSTEM\\CurrentControlSet\\Services)",
     L"Uncertain: the list of services (SYSTEM\\CurrentControlSet\\Services) could not be read"},
    {L"غير مؤكد: تعذّرت قراءة App Paths", L"Uncertain: App Paths could not be read"},
    {L"غير مؤكد: تعذّرت قراءة عدّادات الملفات المشتركة (SharedDLLs)",
     L"Uncertain: the shared file counts (SharedDLLs) could not be read"},
    {L"غير مؤكد: تعذّرت قراءة قائمة البرامج العاملة", L"Uncertain: the list of running programs could not be read"},
    {L"غير مؤكد: تعذّرت قراءة برامج بدء التشغيل (Run/RunOnce)",
     L"Uncertain: the programs started at sign-in (Run/RunOnce) could not be read"},
    {L"غير مؤكد: تعذّرت قراءة المهام المجدولة", L"Uncertain: the scheduled tasks could not be read"},
    {L"غير مؤكد: تعذّرت قراءة خوادم COM (Classes\\CLSID)", L"Uncertain: the COM servers (Classes\\CLSID) could not be read"},
    {L"غير مؤكد: تعذّرت قراءة اقترانات الملفات (Classes)", L"Uncertain: the file associations (Classes) could not be read"},
    {L"غير مؤكد: تعذّرت قراءة اختصارات قائمة ابدأ وسطح المكتب",
     L"Uncertain: the Start menu and desktop shortcuts could not be read"},
    {L"غير مؤكد: تعذّرت قراءة قائمة الخطوط", L"Uncertain: the list of fonts could not be read"},
    {L"غير مؤكد: تعذّرت قراءة متغير PATH", L"Uncertain: the PATH could not be read"},
    {L"غير مؤكد: تعذّرت قراءة مضيفي المراسلة الأصلية للمتصفحات",
     L"Uncertain: the browsers' native-messaging hosts could not be read"},
};
static_assert(ARRAYSIZE(UNREADABLE) == CLAIM_SOURCE_COUNT);

// Folders that hold many programs. A record naming one of them says nothing about what is
// below it (an install location of C:\Program Files (x86)\ or %LOCALAPPDATA% would otherwise
// hold every leftover there); it still keeps that folder itself from being a root.
static const GUID* const TOP_LEVEL_FOLDERS[] = {
    &FOLDERID_Windows,           &FOLDERID_ProgramFiles,       &FOLDERID_ProgramFilesX86,
    &FOLDERID_ProgramFilesCommon, &FOLDERID_ProgramFilesCommonX86, &FOLDERID_ProgramData,
    &FOLDERID_Profile,           &FOLDERID_LocalAppData,       &FOLDERID_RoamingAppData,
    &FOLDERID_UserProgramFiles,  &FOLDERID_UserProfiles,       &FOLDERID_Public,
};
static_assert(ARRAYSIZE(TOP_LEVEL_FOLDERS) <= MAX_TOP_LEVEL_FOLDERS);

// ---- The index -----------------------------------------------------------------------------

static uint32_t folded_hash(const wchar_t* text, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ fold_ascii(text[i])) * 16777619u;
    return hash;
}

static int same_folded(const wchar_t* a, const wchar_t* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (fold_ascii(a[i]) != fold_ascii(b[i])) return 0;
    return 1;
}

template <typename T>
static int grow(T** block, uint32_t* capacity, size_t want) {
    if (want <= *capacity) return 1;
    size_t next = *capacity ? *capacity : 256;
    while (next < want) next *= 2;
    if (next > UINT32_MAX / 2) return 0;
    T* grown = *block ? static_cast<T*>(HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, *block, next * sizeof(T)))
                      : alloc_zeroed<T>(next);
    if (!grown) return 0;
    *block = grown;
    *capacity = static_cast<uint32_t>(next);
    return 1;
}

static int rehash(ClaimIndex* index, uint32_t slot_count) {
    uint32_t* slots = alloc_zeroed<uint32_t>(slot_count);
    if (!slots) return 0;
    for (uint32_t i = 0; i < index->count; ++i) {
        const ClaimItem& item = index->items[i];
        uint32_t at = folded_hash(index->pool + item.offset, item.length) & (slot_count - 1);
        while (slots[at]) at = (at + 1) & (slot_count - 1);
        slots[at] = i + 1;
    }
    free_block(index->slots);
    index->slots = slots;
    index->slot_count = slot_count;
    return 1;
}

// A claim that cannot be kept in memory could be the one that matters: the source becomes
// unreadable, so every folder stays.
static void add_item(ClaimIndex* index, const wchar_t* text, size_t length, ClaimSource source, uint8_t flags) {
    if (length == 0 || length > MAX_PATH_CHARS) return;
    if (index->count * 2 >= index->slot_count && !rehash(index, index->slot_count ? index->slot_count * 2 : 4096)) {
        mark_unreadable(index, source);
        return;
    }
    uint32_t at = folded_hash(text, length) & (index->slot_count - 1);
    for (; index->slots[at]; at = (at + 1) & (index->slot_count - 1)) {
        const ClaimItem& item = index->items[index->slots[at] - 1];
        if (item.length == length && (item.flags & ITEM_NAME) == (flags & ITEM_NAME) &&
            same_folded(index->pool + item.offset, text, length))
            return;
    }
    uint32_t pool_capacity = static_cast<uint32_t>(index->pool_capacity);
    if (!grow(&index->items, &index->capacity, index->count + 1) ||
        !grow(&index->pool, &pool_capacity, index->pool_used + length + 1)) {
        mark_unreadable(index, source);
        return;
    }
    index->pool_capacity = pool_capacity;
    ClaimItem& item = index->items[index->count];
    item.offset = static_cast<uint32_t>(index->pool_used);
    item.length = static_cast<uint16_t>(length);
    item.source = source;
    item.flags = flags;
    wmemcpy(index->pool + index->pool_used, text, length);
    index->pool[index->pool_used + length] = 0;
    index->pool_used += length + 1;
    index->slots[at] = ++index->count;
}

int is_unreadable_reason(const TextPair* reason) {
    return reason >= UNREADABLE && reason < UNREADABLE + CLAIM_SOURCE_COUNT;
}

void mark_unreadable(ClaimIndex* index, ClaimSource source) {
    index->unreadable |= 1u << source;
}

void claim_program_name(ClaimIndex* index, const wchar_t* identifier) {
    add_item(index, identifier, wcslen(identifier), CLAIM_REGISTRATIONS, ITEM_NAME);
}

ClaimScratch* claim_scratch(ClaimIndex* index) {
    return index->scratch;
}

uint32_t claim_item_count(const ClaimIndex* index) {
    return index->count;
}

int is_top_level_folder(const ClaimIndex* index, const wchar_t* path) {
    const size_t length = wcslen(path);
    if (length <= 3) return 1;
    for (uint32_t i = 0; i < index->top_level_count; ++i)
        if (names_equal(path, index->top_level[i])) return 1;
    // Each folder directly in the profiles folder is someone's profile.
    const size_t profiles = wcslen(index->profiles);
    return profiles > 3 && length > profiles + 1 && path_within(path, index->profiles) &&
           wcschr(path + profiles + 1, L'\\') == nullptr;
}

// The drive a `subst` made stands for a folder: "\??\C:\Work" for S:.
static void read_substituted_drives(ClaimIndex* index) {
    wchar_t device[3] = L"A:";
    wchar_t target[LEFTOVER_PATH_CHARS];
    for (int letter = 0; letter < 26; ++letter) {
        device[0] = static_cast<wchar_t>(L'A' + letter);
        const DWORD length = QueryDosDeviceW(device, target, static_cast<DWORD>(ARRAYSIZE(target)));
        if (length == 0 || wcsncmp(target, NT_PATH_PREFIX, 4) != 0) continue;
        const wchar_t* folder = target + 4;
        if (wcslen(folder) < 3 || folder[1] != L':' || folder[2] != L'\\') continue;
        wcsncpy(index->subst[letter], folder, LEFTOVER_PATH_CHARS - 1);
        size_t end = wcslen(index->subst[letter]);
        while (end > 3 && index->subst[letter][end - 1] == L'\\') index->subst[letter][--end] = 0;
    }
}

ClaimIndex* new_claim_index() {
    ClaimIndex* index = alloc_zeroed<ClaimIndex>(1);
    if (!index) return nullptr;
    index->scratch = alloc_zeroed<ClaimScratch>(1);
    index->prefixes = alloc_zeroed<ResolvedPrefix>(PREFIX_SLOTS);
    if (!index->scratch || !index->prefixes || !rehash(index, 4096)) {
        free_claim_index(index);
        return nullptr;
    }
    for (const GUID* folder : TOP_LEVEL_FOLDERS) {
        wchar_t* path = index->top_level[index->top_level_count];
        if (get_known_folder_path(*folder, path) && path[0]) index->top_level_count += 1;
    }
    wchar_t profile[LEFTOVER_PATH_CHARS] = {};
    if (get_known_folder_path(FOLDERID_Profile, profile) && profile[0]) {
        wmemcpy(index->profiles, profile, wcslen(profile) + 1);
        if (wchar_t* slash = wcsrchr(index->profiles, L'\\')) *slash = 0;
    }
    read_substituted_drives(index);
    return index;
}

void free_claim_index(ClaimIndex* index) {
    if (!index) return;
    free_block(index->pool);
    free_block(index->items);
    free_block(index->slots);
    free_block(index->scratch);
    free_block(index->prefixes);
    free_block(index);
}

// ---- Naming the object, not only the text --------------------------------------------------

// The final path of an existing folder, without the long-path prefix; 0 when it cannot be told.
static int final_folder_path(const wchar_t* path, wchar_t* destination) {
    ScopedHandle folder(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.valid()) return 0;
    wchar_t final_path[LEFTOVER_PATH_CHARS + 8];
    const DWORD length = GetFinalPathNameByHandleW(folder.get(), final_path, ARRAYSIZE(final_path),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= ARRAYSIZE(final_path)) return 0;
    const wchar_t* local = final_path;
    if (wcsncmp(local, LONG_PATH_PREFIX, 4) == 0) local += 4;
    if (wcslen(local) < 3 || local[1] != L':' || wcslen(local) >= LEFTOVER_PATH_CHARS) return 0;
    wmemcpy(destination, local, wcslen(local) + 1);
    return 1;
}

// The first few folders of a path are looked at once each: a link there (a junction such as
// C:\Documents and Settings, a folder moved elsewhere) is replaced by what it links to.
static const ResolvedPrefix* resolved_prefix(ClaimIndex* index, const wchar_t* path, size_t length) {
    const uint32_t hash = folded_hash(path, length);
    for (uint32_t probe = 0; probe < PREFIX_SLOTS; ++probe) {
        ResolvedPrefix& slot = index->prefixes[(hash + probe) & (PREFIX_SLOTS - 1)];
        if (slot.used) {
            if (wcslen(slot.text) == length && same_folded(slot.text, path, length)) return &slot;
            continue;
        }
        slot.used = 1;
        wmemcpy(slot.text, path, length);
        slot.text[length] = 0;
        const DWORD attributes = GetFileAttributesW(slot.text);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && final_folder_path(slot.text, slot.target) &&
            !names_equal(slot.target, slot.text))
            slot.linked = 1;
        return &slot;
    }
    return nullptr;
}

// `path` (LEFTOVER_PATH_CHARS) as the folder it reaches: a substituted drive replaced by its
// folder, short names by long ones, and a link near the top by its target.
static void name_the_object(ClaimIndex* index, wchar_t* path) {
    const wchar_t drive = static_cast<wchar_t>(towupper(path[0]));
    if (drive >= L'A' && drive <= L'Z' && index->subst[drive - L'A'][0]) {
        wchar_t joined[LEFTOVER_PATH_CHARS];
        const int n = swprintf(joined, ARRAYSIZE(joined), L"%ls%ls", index->subst[drive - L'A'], path + 2);
        if (n > 0 && static_cast<size_t>(n) <= MAX_PATH_CHARS) wmemcpy(path, joined, static_cast<size_t>(n) + 1);
    }
    if (wcschr(path, L'~')) (void)use_long_form(path);
    size_t end = 3;
    for (uint32_t depth = 0; depth < RESOLVE_DEPTH && path[end]; ++depth) {
        while (path[end] && path[end] != L'\\') ++end;
        const ResolvedPrefix* prefix = resolved_prefix(index, path, end);
        if (prefix && prefix->linked) {
            wchar_t joined[LEFTOVER_PATH_CHARS];
            const int n = swprintf(joined, ARRAYSIZE(joined), L"%ls%ls", prefix->target, path + end);
            if (n > 0 && static_cast<size_t>(n) <= MAX_PATH_CHARS) wmemcpy(path, joined, static_cast<size_t>(n) + 1);
            return;
        }
        if (path[end]) ++end;
    }
}

// A drive path as the index keeps it: full, without trailing backslashes, its object named.
static void add_path(ClaimIndex* index, const wchar_t* path, ClaimSource source) {
    wchar_t* full = index->item;
    if (wcslen(path) < 3 || path[1] != L':' || path[2] != L'\\') return;
    const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(LEFTOVER_PATH_CHARS), full, nullptr);
    if (length < 3 || length > MAX_PATH_CHARS) return;
    size_t end = length;
    while (end > 3 && full[end - 1] == L'\\') --end;
    full[end] = 0;
    name_the_object(index, full);
    add_item(index, full, wcslen(full), source, is_top_level_folder(index, full) ? ITEM_TOP_LEVEL : ITEM_PATH);
}

// ---- Reading what a value names --------------------------------------------------------------

static int is_blank(wchar_t unit) {
    return unit == L' ' || unit == L'\t';
}

static void drop_prefix(wchar_t* at, const wchar_t* prefix) {
    const size_t length = wcslen(prefix);
    if (wcsncmp(at, prefix, length) == 0) wmemmove(at, at + length, wcslen(at + length) + 1);
}

// Environment references expanded, "/" read as "\", blanks trimmed, and a long-path or NT
// prefix on the first path dropped. 0 when the expanded text does not fit.
static int normalized_text(const wchar_t* value, wchar_t* text) {
    text[0] = 0;
    const DWORD length = ExpandEnvironmentStringsW(value, text, static_cast<DWORD>(CLAIM_TEXT_CHARS));
    if (length == 0 || length > CLAIM_TEXT_CHARS) return 0;
    for (wchar_t* at = text; *at; ++at)
        if (*at == L'/') *at = L'\\';
    size_t start = 0;
    while (is_blank(text[start])) ++start;
    if (start) wmemmove(text, text + start, wcslen(text + start) + 1);
    size_t end = wcslen(text);
    while (end > 0 && is_blank(text[end - 1])) --end;
    text[end] = 0;
    wchar_t* first = text[0] == L'"' ? text + 1 : text;
    drop_prefix(first, LONG_PATH_PREFIX);
    drop_prefix(first, NT_PATH_PREFIX);
    return 1;
}

static int ends_path(wchar_t unit) {
    return unit == 0 || unit == L'"' || unit == L'\'' || unit == L',' || unit == L';' || unit == L'|';
}

static int exists(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// In a command line a blank ends a path only where the path so far exists and the text after
// the blank does not go on to an existing name: "C:\Tools\run.exe -x" ends at "run.exe", while
// "C:\Program Files\Zt Studio Pro\x.exe" goes on through its blanks.
static size_t command_path_end(wchar_t* piece, size_t length) {
    for (size_t i = 3; i < length; ++i) {
        if (!is_blank(piece[i])) continue;
        piece[i] = 0;
        const int here = exists(piece);
        piece[i] = L' ';
        if (!here) continue;
        size_t next = i + 1;
        while (next < length && piece[next] != L'\\') ++next;
        // An option such as "/select", read with "\" for "/", names nothing after the blank.
        if (next == i + 1) return i;
        const wchar_t kept = piece[next];
        piece[next] = 0;
        const int goes_on = exists(piece);
        piece[next] = kept;
        if (!goes_on) return i;
    }
    return length;
}

// Wherever a drive path starts in the text, it is a claim: up to the next quote, comma or
// semicolon, and in a command line up to a blank that ends it.
static void claim_mentions(ClaimIndex* index, const wchar_t* text, int command, ClaimSource source) {
    wchar_t* piece = index->scratch->piece;
    for (const wchar_t* at = text; *at; ++at) {
        if (at[1] != L':' || at[2] != L'\\' || !iswalpha(at[0])) continue;
        if (at != text && iswalnum(at[-1])) continue;
        size_t length = 0;
        while (!ends_path(at[length]) && length + 1 < LEFTOVER_PATH_CHARS) ++length;
        wmemcpy(piece, at, length);
        piece[length] = 0;
        if (command) length = command_path_end(piece, length);
        while (length > 3 && is_blank(piece[length - 1])) --length;
        piece[length] = 0;
        add_path(index, piece, source);
        at += length ? length - 1 : 0;
    }
}

// A file directly in a drive root claims no folder.
static int cut_to_folder(wchar_t* path) {
    wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash || slash - path < 3) return 0;
    *slash = 0;
    return 1;
}

static int unquoted(const wchar_t* text, wchar_t* plain) {
    if (text[0] == L'"') {
        const wchar_t* close = wcschr(text + 1, L'"');
        const size_t length = close ? static_cast<size_t>(close - text - 1) : wcslen(text + 1);
        if (length >= LEFTOVER_PATH_CHARS) return 0;
        wmemcpy(plain, text + 1, length);
        plain[length] = 0;
        return 1;
    }
    const size_t length = wcslen(text);
    if (length >= LEFTOVER_PATH_CHARS) return 0;
    wmemcpy(plain, text, length + 1);
    return 1;
}

// The folder one normalized path names, into scratch->folder: a folder as it is, a file's
// folder. A path ending in "\" is a folder whatever the value usually holds.
static int named_folder(const wchar_t* text, PathValueKind kind, ClaimScratch* scratch) {
    wchar_t* plain = scratch->executable;
    if (!unquoted(text, plain)) return 0;
    const size_t length = wcslen(plain);
    const int folder = kind == PATH_FOLDER || (length > 0 && plain[length - 1] == L'\\');
    if (folder) {
        wmemcpy(scratch->folder, plain, length + 1);
        return 1;
    }
    // An icon's index after the last comma, as ",0" or ",-101", is not part of the file.
    if (text[0] != L'"') {
        if (wchar_t* comma = wcsrchr(plain, L',')) {
            const wchar_t* digits = comma[1] == L'-' ? comma + 2 : comma + 1;
            if (*digits && wcsspn(digits, L"0123456789") == wcslen(digits)) *comma = 0;
        }
    }
    wmemcpy(scratch->folder, plain, wcslen(plain) + 1);
    return cut_to_folder(scratch->folder);
}

// Windows Installer writes a component whose source is kept as "C?\..." instead of "C:\...".
static void installer_drive_mark(wchar_t* text) {
    if (iswalpha(text[0]) && text[1] == L'?' && text[2] == L'\\') text[1] = L':';
}

void claim_value_text(ClaimIndex* index, const wchar_t* value, PathValueKind kind, ClaimSource source,
                      ClaimScratch* scratch) {
    if (!normalized_text(value, scratch->text)) {
        mark_unreadable(index, source);
        return;
    }
    wchar_t* text = scratch->text;
    if (text[0] == 0) return;
    installer_drive_mark(text);
    switch (kind) {
    case PATH_FOLDER:
    case PATH_FILE:
        // The folder covers the whole value; only a value that does not read as one path is
        // searched for paths, so a hundred thousand component files come to their folders.
        if (named_folder(text, kind, scratch)) add_path(index, scratch->folder, source);
        else claim_mentions(index, text, 0, source);
        break;
    case PATH_COMMAND:
        if (parse_uninstall_command(text, scratch->executable, scratch->parameters) &&
            wcslen(scratch->executable) < LEFTOVER_PATH_CHARS) {
            wmemcpy(scratch->folder, scratch->executable, wcslen(scratch->executable) + 1);
            if (cut_to_folder(scratch->folder)) add_path(index, scratch->folder, source);
        }
        claim_mentions(index, text, 1, source);
        break;
    case PATH_LIST:
        for (wchar_t* part = text; part && *part;) {
            wchar_t* next = wcschr(part, L';');
            if (next) *next++ = 0;
            while (is_blank(*part)) ++part;
            if (named_folder(part, PATH_FOLDER, scratch)) add_path(index, scratch->folder, source);
            part = next;
        }
        break;
    }
}

// A text value that is there but cannot be read whole may name anything: its source becomes
// unreadable. A list of texts gives each of them; any other type names no path.
void claim_registry_value(ClaimIndex* index, HKEY key, const wchar_t* name, PathValueKind kind, ClaimSource source,
                          ClaimScratch* scratch) {
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>((CLAIM_TEXT_CHARS - 2) * sizeof(wchar_t));
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(scratch->raw), &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return;
    if (status != ERROR_SUCCESS) {
        mark_unreadable(index, source);
        return;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return;
    const size_t units = bytes / sizeof(wchar_t);
    scratch->raw[units] = 0;
    scratch->raw[units + 1] = 0;
    if (type != REG_MULTI_SZ) {
        claim_value_text(index, scratch->raw, kind, source, scratch);
        return;
    }
    // claim_value_text reads its value once, before it uses any other scratch space.
    for (size_t at = 0; at < units && scratch->raw[at]; at += wcslen(scratch->raw + at) + 1)
        claim_value_text(index, scratch->raw + at, kind, source, scratch);
}

// ---- Judging one folder ----------------------------------------------------------------------

const TextPair* index_claims(const ClaimIndex* index, const wchar_t* root, const wchar_t* folder_name,
                             const wchar_t* product) {
    for (uint32_t source = 0; source < CLAIM_SOURCE_COUNT; ++source)
        if (index->unreadable & (1u << source)) return &UNREADABLE[source];
    for (uint32_t i = 0; i < index->count; ++i) {
        const ClaimItem& item = index->items[i];
        const wchar_t* text = index->pool + item.offset;
        if (item.flags & ITEM_NAME) {
            if ((folder_name[0] && names_equal(folder_name, text)) || (product[0] && names_equal(product, text)))
                return &REASON_SAME_NAME;
            continue;
        }
        // What it names lies in the folder, or holds it (unless it holds many programs).
        if (path_within(text, root)) return &CLAIMED_BY[item.source];
        if (!(item.flags & ITEM_TOP_LEVEL) && path_within(root, text)) return &CLAIMED_BY[item.source];
    }
    return nullptr;
}
