// A sign-in for sites that ask for one: yt-dlp reads the user's Firefox cookies itself, or a
// cookies file the user chose. The program only names the browser or the file to yt-dlp; it
// never copies, logs or keeps a cookie, and the choice lasts while its box stays ticked.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <cstring>
#include <cwchar>

#include "fs/memory.h"
#include "tools/downloader_internal.h"
#include "tools/tools_internal.h"

static constexpr TextPair NO_FIREFOX = {
    L"لم يُعثر على ملف تعريف لفايرفوكس. متصفحات كروم وإيدج وأمثالها تقفل الكوكيز وتشفّرها على ويندوز، فلا تُستخدم. سجّل الدخول في فايرفوكس، أو استخدم ملف كوكيز.",
    L"No Firefox profile was found. Chrome, Edge and other Chromium browsers lock and encrypt their cookies on Windows, so they are not offered. Sign in with Firefox, or use a cookies file."};
static constexpr TextPair FIREFOX_CHOSEN = {
    L"سيقرأ yt-dlp تسجيل دخولك من فايرفوكس لكل تنزيل ما دام الخيار مفعّلًا. لا يحفظ البرنامج الكوكيز ولا ينسخها.",
    L"yt-dlp reads your Firefox sign-in for every download while this is ticked. The program never keeps or copies the cookies."};
static constexpr TextPair COOKIES_CHOSEN = {
    L"اختير ملف الكوكيز. يقرؤه yt-dlp وحده لكل تنزيل ما دام الخيار مفعّلًا.",
    L"Cookies file chosen. Only yt-dlp reads it, for every download while this is ticked."};
static constexpr TextPair BAD_COOKIES = {
    L"هذا الملف ليس ملف كوكيز بصيغة Netscape ‏(cookies.txt). صدّر الكوكيز بصيغة Netscape ثم اختره من جديد.",
    L"This file is not a cookies file in Netscape format (cookies.txt). Export the cookies in Netscape format, then choose it again."};
static constexpr TextPair COOKIES_GONE = {
    L"تعذّرت قراءة ملف الكوكيز المختار أو تغيّرت صيغته. اختره من جديد.",
    L"The chosen cookies file can no longer be read or is no longer in Netscape format. Choose it again."};
static constexpr TextPair COOKIES_TITLE = {L"اختر ملف الكوكيز (Netscape)", L"Choose a cookies file (Netscape format)"};
static constexpr TextPair SIGN_IN_FIREFOX = {L"تسجيل الدخول: من فايرفوكس", L"Sign-in: from Firefox"};
static constexpr TextPair SIGN_IN_FILE = {L"تسجيل الدخول: من ملف كوكيز", L"Sign-in: from a cookies file"};

// A cookies file bigger than this is not one a person exported.
constexpr DWORD COOKIES_FILE_LIMIT = 4u * 1024 * 1024;
constexpr int COOKIE_FIELDS = 7;

enum SignIn : int {
    SIGN_IN_NONE = 0,
    SIGN_IN_WITH_FIREFOX = 1,
    SIGN_IN_WITH_FILE = 2,
};

// What the last yt-dlp run was given, for the one log line that says so.
static SignIn g_sign_in_used;

static HWND page_control(int id) {
    return g_tools.page ? GetDlgItem(g_tools.page, id) : nullptr;
}

static bool ticked(int id) {
    HWND box = page_control(id);
    return box && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

static void set_ticked(int id, bool on) {
    HWND box = page_control(id);
    if (box) SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// yt-dlp looks for Firefox's cookie store in the profiles of the roaming application data.
int firefox_profile_exists() {
    PWSTR roaming = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming))) {
        if (roaming) CoTaskMemFree(roaming);
        return 0;
    }
    wchar_t pattern[TOOLS_PATH_CHARS];
    const int written = swprintf(pattern, ARRAYSIZE(pattern), L"%ls\\Mozilla\\Firefox\\Profiles\\*", roaming);
    CoTaskMemFree(roaming);
    if (written <= 0) return 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int exists = 0;
    const size_t folder_length = wcslen(pattern) - 1;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || found.cFileName[0] == L'.') continue;
        wchar_t store[TOOLS_PATH_CHARS];
        if (swprintf(store, ARRAYSIZE(store), L"%.*ls%ls\\cookies.sqlite", static_cast<int>(folder_length), pattern,
                     found.cFileName) > 0) {
            exists = is_file_present(store);
        }
    } while (!exists && FindNextFileW(search, &found));
    FindClose(search);
    return exists;
}

static bool is_flag(const char* field, size_t length) {
    return (length == 4 && memcmp(field, "TRUE", 4) == 0) || (length == 5 && memcmp(field, "FALSE", 5) == 0);
}

static bool is_number(const char* field, size_t length) {
    size_t at = length > 0 && field[0] == '-' ? 1 : 0;
    if (at == length) return false;
    for (; at < length; ++at)
        if (field[at] < '0' || field[at] > '9') return false;
    return true;
}

// domain, subdomains flag, path, secure flag, expiry, name, value: tab-separated, as the
// Netscape format has them. "#HttpOnly_" in front of the domain still makes a cookie line.
static bool is_cookie_line(const char* line, size_t length) {
    const char* field = line;
    const char* end = line + length;
    for (int index = 0; index < COOKIE_FIELDS; ++index) {
        const char* tab = static_cast<const char*>(memchr(field, '\t', static_cast<size_t>(end - field)));
        const bool last = index == COOKIE_FIELDS - 1;
        if (last != (tab == nullptr)) return false;
        const size_t field_length = static_cast<size_t>((last ? end : tab) - field);
        if (index == 0 && field_length == 0) return false;
        if ((index == 1 || index == 3) && !is_flag(field, field_length)) return false;
        if (index == 4 && !is_number(field, field_length)) return false;
        field = last ? end : tab + 1;
    }
    return true;
}

// Every line is empty, a comment or a cookie line, and at least one is a cookie: what yt-dlp
// loads without skipping anything. A browser extension's JSON export fails here, not in yt-dlp.
int is_netscape_cookies_text(const char* text, size_t length) {
    if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        length -= 3;
    }
    int cookies = 0;
    size_t start = 0;
    while (start < length) {
        const char* line = text + start;
        const char* feed = static_cast<const char*>(memchr(line, '\n', length - start));
        size_t line_length = feed ? static_cast<size_t>(feed - line) : length - start;
        start += line_length + 1;
        if (line_length > 0 && line[line_length - 1] == '\r') --line_length;
        if (line_length == 0) continue;
        if (memchr(line, 0, line_length)) return 0;
        const bool http_only = line_length > 10 && memcmp(line, "#HttpOnly_", 10) == 0;
        if (line[0] == '#' && !http_only) continue;
        if (!is_cookie_line(http_only ? line + 10 : line, http_only ? line_length - 10 : line_length)) return 0;
        ++cookies;
    }
    return cookies > 0;
}

// The file is read to be checked and the copy wiped at once; nothing of it is kept.
int is_netscape_cookies_file(const wchar_t* path) {
    ScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return 0;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 || size.QuadPart > COOKIES_FILE_LIMIT) return 0;
    const DWORD bytes = static_cast<DWORD>(size.QuadPart);
    char* text = alloc_zeroed<char>(bytes);
    if (!text) return 0;
    DWORD got = 0;
    const int valid = ReadFile(file.get(), text, bytes, &got, nullptr) && got == bytes && is_netscape_cookies_text(text, got);
    SecureZeroMemory(text, bytes);
    free_block(text);
    return valid;
}

static int pick_cookies_file(wchar_t* out) {
    const COMDLG_FILTERSPEC types[] = {{L"cookies.txt", L"*.txt"}, {L"*", L"*.*"}};
    return pick_path(FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST, COOKIES_TITLE, types,
                     ARRAYSIZE(types), out);
}

// 1 when the file is taken; otherwise the box is unticked and the status says why.
int use_cookies_file(const wchar_t* path) {
    g_tools.cookies_file[0] = 0;
    if (!is_netscape_cookies_file(path)) {
        set_ticked(IDC_TOOLS_COOKIES, false);
        set_tools_status_pair(BAD_COOKIES);
        return 0;
    }
    wcscpy_s(g_tools.cookies_file, ARRAYSIZE(g_tools.cookies_file), path);
    set_ticked(IDC_TOOLS_COOKIES, true);
    set_ticked(IDC_TOOLS_FIREFOX, false);
    set_tools_status_pair(COOKIES_CHOSEN);
    return 1;
}

// The two ways exclude each other: yt-dlp writes the cookies it ends with back into a cookies
// file, and with both it would write the browser's there.
void on_firefox_toggled() {
    if (!ticked(IDC_TOOLS_FIREFOX)) return;
    if (!firefox_profile_exists()) {
        set_ticked(IDC_TOOLS_FIREFOX, false);
        set_tools_status_pair(NO_FIREFOX);
        return;
    }
    set_ticked(IDC_TOOLS_COOKIES, false);
    g_tools.cookies_file[0] = 0;
    set_tools_status_pair(FIREFOX_CHOSEN);
}

void on_cookies_toggled() {
    if (!ticked(IDC_TOOLS_COOKIES)) {
        g_tools.cookies_file[0] = 0;
        return;
    }
    wchar_t path[TOOLS_PATH_CHARS];
    if (!pick_cookies_file(path)) {
        set_ticked(IDC_TOOLS_COOKIES, false);
        return;
    }
    (void)use_cookies_file(path);
}

// After the page's controls were made again (a language change), the boxes show what holds.
void set_sign_in_controls() {
    set_ticked(IDC_TOOLS_COOKIES, g_tools.cookies_file[0] != 0);
}

// The file is checked again right before yt-dlp gets it: it may have been replaced meanwhile.
int sign_in_arguments(const wchar_t** items, int* count) {
    *count = 0;
    g_sign_in_used = SIGN_IN_NONE;
    if (ticked(IDC_TOOLS_FIREFOX)) {
        items[(*count)++] = L"--cookies-from-browser";
        items[(*count)++] = L"firefox";
        g_sign_in_used = SIGN_IN_WITH_FIREFOX;
        return 1;
    }
    if (!ticked(IDC_TOOLS_COOKIES) || g_tools.cookies_file[0] == 0) return 1;
    if (!is_netscape_cookies_file(g_tools.cookies_file)) {
        g_tools.cookies_file[0] = 0;
        set_ticked(IDC_TOOLS_COOKIES, false);
        set_tools_status_pair(COOKIES_GONE);
        return 0;
    }
    items[(*count)++] = L"--cookies";
    items[(*count)++] = g_tools.cookies_file;
    g_sign_in_used = SIGN_IN_WITH_FILE;
    return 1;
}

void log_sign_in_used() {
    if (g_sign_in_used == SIGN_IN_WITH_FIREFOX) append_log_line(tools_text(SIGN_IN_FIREFOX));
    if (g_sign_in_used == SIGN_IN_WITH_FILE) append_log_line(tools_text(SIGN_IN_FILE));
}
