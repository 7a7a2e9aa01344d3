// Running the uninstaller a program registered, and only that: a Windows Installer product code
// goes to the system's msiexec.exe, anything else must name an existing .exe that is neither a
// shell, a script host nor a program of Windows itself.
#include <windows.h>
#include <shellapi.h>
#include <objbase.h>
#include <cwchar>

#include "fs/fs.h"
#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

static constexpr TextPair CONFIRM_UNINSTALL = {L"تشغيل أداة الإزالة الرسمية لهذا البرنامج؟\n\n%ls",
                                               L"Run the registered uninstaller for this application?\n\n%ls"};
static constexpr TextPair COMMAND_REFUSED = {
    L"أداة الإزالة المسجّلة غير مدعومة. استخدم إعدادات التطبيقات في ويندوز.",
    L"The registered uninstall command is unsupported. Use Windows Apps settings."};
static constexpr TextPair UNINSTALLER_STARTED = {L"أكمل الإزالة في نافذة البرنامج ثم عد إلى الزورفيك.",
                                                 L"Complete removal in the vendor's window."};
static constexpr TextPair UNINSTALLER_NOT_STARTED = {L"لم تبدأ أداة الإزالة أو أُلغي تشغيلها.",
                                                     L"The uninstaller could not start or was cancelled."};
static constexpr TextPair STILL_REGISTERED = {
    L"البرنامج ما زال مسجّلًا. أكمل الإزالة أو أعد تشغيل ويندوز عند الطلب. يستمر التحقق حتى ١٠ دقائق ما دامت هذه الصفحة مفتوحة.",
    L"The application is still registered. Complete uninstall or restart Windows if requested. "
    L"Checking again for up to 10 minutes while this page stays open."};
static constexpr TextPair STOPPED_WAITING = {
    L"توقف الانتظار؛ تبقى أداة الإزالة تعمل. تُتتبع البقايا عند زوال تسجيل البرنامج (يستمر التحقق حتى ١٠ دقائق ما دامت هذه الصفحة مفتوحة).",
    L"Stopped waiting; the uninstaller keeps running. Leftovers are traced once it is unregistered "
    L"(checked for up to 10 minutes while this page stays open)."};
static constexpr TextPair RECHECK_ENDED = {
    L"توقف التحقق بعد ١٠ دقائق والبرنامج ما زال مسجّلًا. اضغط «تتبع البقايا» بعد اكتمال إزالته.",
    L"Stopped checking after 10 minutes: the application is still registered. Press Trace leftovers once it is removed."};

// Programs that run whatever their command line says.
static constexpr const wchar_t* REFUSED_LAUNCHERS[] = {
    L"cmd.exe",     L"powershell.exe", L"pwsh.exe",  L"rundll32.exe", L"regsvr32.exe",
    L"wscript.exe", L"cscript.exe",    L"mshta.exe", L"msiexec.exe",
};

constexpr size_t CONFIRM_CHARS = 760;
constexpr size_t MSI_PARAMETERS_CHARS = 64;
// Installers that hand off to a copy of themselves in Temp can take minutes after the first
// process ends: the registration is watched for 10 minutes of the page's 120 ms ticks.
constexpr uint32_t RECHECK_TICK_MS = 120;
constexpr uint32_t RECHECK_TICKS = 10 * 60 * 1000 / RECHECK_TICK_MS;
static_assert(RECHECK_TICKS == 5000);
constexpr wchar_t LONG_PREFIX[] = L"\\\\?\\";
constexpr wchar_t UNC_PREFIX[] = L"\\\\?\\UNC\\";

static int is_hex_digit(wchar_t unit) {
    return (unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f') || (unit >= L'A' && unit <= L'F');
}

int is_product_code(const wchar_t* key_name) {
    if (wcslen(key_name) != 38 || key_name[0] != L'{' || key_name[37] != L'}') return 0;
    for (int i = 1; i < 37; ++i) {
        const int dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? key_name[i] != L'-' : !is_hex_digit(key_name[i])) return 0;
    }
    return 1;
}

static void copy_span(wchar_t* destination, const wchar_t* from, size_t length) {
    wmemcpy(destination, from, length);
    destination[length] = 0;
}

// Both outputs hold UNINSTALL_COMMAND_CHARS, which is more than any registry command read here.
int parse_uninstall_command(const wchar_t* command, wchar_t* executable, wchar_t* parameters) {
    executable[0] = 0;
    parameters[0] = 0;
    while (*command == L' ' || *command == L'\t') ++command;
    if (*command == 0 || wcslen(command) >= UNINSTALL_COMMAND_CHARS) return 0;
    if (*command == L'"') {
        const wchar_t* close = wcschr(command + 1, L'"');
        if (!close || close == command + 1) return 0;
        copy_span(executable, command + 1, static_cast<size_t>(close - command - 1));
        copy_span(parameters, close + 1, wcslen(close + 1));
        return 1;
    }
    for (const wchar_t* at = command; *at; ++at) {
        if (_wcsnicmp(at, L".exe", 4) != 0) continue;
        const wchar_t after = at[4];
        if (after != 0 && after != L' ' && after != L'\t') continue;
        copy_span(executable, command, static_cast<size_t>(at + 4 - command));
        copy_span(parameters, at + 4, wcslen(at + 4));
        return 1;
    }
    return 0;
}

int is_refused_launcher(const wchar_t* file_name) {
    for (const wchar_t* launcher : REFUSED_LAUNCHERS)
        if (_wcsicmp(file_name, launcher) == 0) return 1;
    return 0;
}

// A drive-letter path to an .exe, short enough for the path buffers.
static int is_plain_exe_path(const wchar_t* path) {
    const size_t length = wcslen(path);
    return length >= 8 && length <= MAX_PATH_CHARS && path[1] == L':' && path[2] == L'\\' &&
           _wcsnicmp(path + length - 4, L".exe", 4) == 0;
}

static const wchar_t* file_name_of(const wchar_t* path) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

// The file that would really run, as the file system names it: short names, "/" separators,
// "..", and links on the way are all resolved, so the checks see what runs. A file reached
// through a network share comes back as a UNC path and is refused.
static int final_path_of(const wchar_t* path, wchar_t* checked) {
    checked[0] = 0;
    ScopedHandle file(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return 0;
    wchar_t final_path[LEFTOVER_PATH_CHARS + 8];
    const DWORD length = GetFinalPathNameByHandleW(file.get(), final_path, ARRAYSIZE(final_path),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= ARRAYSIZE(final_path)) return 0;
    if (_wcsnicmp(final_path, UNC_PREFIX, wcslen(UNC_PREFIX)) == 0) return 0;
    const wchar_t* local = final_path;
    if (wcsncmp(local, LONG_PREFIX, wcslen(LONG_PREFIX)) == 0) local += wcslen(LONG_PREFIX);
    if (!is_plain_exe_path(local)) return 0;
    wmemcpy(checked, local, wcslen(local) + 1);
    return 1;
}

// The shared Windows folder, also on a terminal server where each user has a private one.
static int is_in_windows_folder(const wchar_t* path) {
    wchar_t windows[LEFTOVER_PATH_CHARS];
    const UINT length = GetSystemWindowsDirectoryW(windows, ARRAYSIZE(windows));
    if (length == 0 || length >= ARRAYSIZE(windows)) return 1;
    return path_within(path, windows);
}

// `checked` (LEFTOVER_PATH_CHARS) receives the path to run. A colon after the drive would name
// a stream of a file rather than the file.
int checked_uninstaller_path(const wchar_t* executable, wchar_t* checked) {
    checked[0] = 0;
    if (!is_plain_exe_path(executable) || wcschr(executable + 2, L':')) return 0;
    const DWORD attributes = GetFileAttributesW(executable);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
    if (is_refused_launcher(file_name_of(executable))) return 0;
    if (!final_path_of(executable, checked)) return 0;
    if (wcschr(checked + 2, L':') || is_refused_launcher(file_name_of(checked)) || is_in_windows_folder(checked)) {
        checked[0] = 0;
        return 0;
    }
    return 1;
}

static int msiexec_route(const ProgramEntry& entry, wchar_t* executable, wchar_t* parameters) {
    static constexpr wchar_t MSIEXEC[] = L"\\msiexec.exe";
    const UINT length = GetSystemDirectoryW(executable, static_cast<UINT>(LEFTOVER_PATH_CHARS));
    if (length == 0 || length + 13 >= LEFTOVER_PATH_CHARS) return 0;
    wmemcpy(executable + length, MSIEXEC, ARRAYSIZE(MSIEXEC));
    swprintf(parameters, MSI_PARAMETERS_CHARS, L"/x %ls", entry.key_name);
    return 1;
}

static int command_route(HKEY key, wchar_t* executable, wchar_t* parameters) {
    wchar_t* command = alloc_zeroed<wchar_t>(UNINSTALL_COMMAND_CHARS);
    wchar_t* named = alloc_zeroed<wchar_t>(UNINSTALL_COMMAND_CHARS);
    const int usable = command && named && read_string_value(key, L"UninstallString", command, UNINSTALL_COMMAND_CHARS) &&
                 parse_uninstall_command(command, named, parameters) && checked_uninstaller_path(named, executable);
    free_block(command);
    free_block(named);
    return usable;
}

// `executable` holds LEFTOVER_PATH_CHARS and `parameters` UNINSTALL_COMMAND_CHARS.
static int choose_uninstaller(HKEY key, const ProgramEntry& entry, wchar_t* executable, wchar_t* parameters) {
    executable[0] = 0;
    parameters[0] = 0;
    if (read_dword_value(key, L"WindowsInstaller") != 0 && is_product_code(entry.key_name))
        return msiexec_route(entry, executable, parameters);
    return command_route(key, executable, parameters);
}

static int confirmed(const ProgramEntry& entry) {
    wchar_t text[CONFIRM_CHARS];
    swprintf(text, ARRAYSIZE(text), tools_text(CONFIRM_UNINSTALL), entry.display_name);
    return MessageBoxW(tools_page_window(), text, UNINSTALL_CAPTION, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
           IDYES;
}

// Started the normal way: an uninstaller that needs administrator rights asks Windows itself.
static HANDLE start_uninstaller(const wchar_t* executable, const wchar_t* parameters) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = tools_page_window();
    info.lpVerb = L"open";
    info.lpFile = executable;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    const BOOL launched = ShellExecuteExW(&info);
    if (SUCCEEDED(com)) CoUninitialize();
    if (!launched) return nullptr;
    return info.hProcess;
}

void disarm_registration_recheck() {
    g_uninstall.recheck_armed = 0;
    g_uninstall.recheck_ticks = 0;
}

// `parameters` holds UNINSTALL_COMMAND_CHARS. The key is read again at launch time: the list may
// be older than the registration.
static void launch_chosen(const ProgramEntry& chosen, wchar_t* parameters) {
    HKEY key = nullptr;
    if (open_program_key(chosen, &key) != ERROR_SUCCESS) {
        fill_program_list();
        update_tools_enable_states();
        return;
    }
    wchar_t executable[LEFTOVER_PATH_CHARS];
    const int usable = choose_uninstaller(key, chosen, executable, parameters);
    RegCloseKey(key);
    if (!usable) {
        set_tools_status(tools_text(COMMAND_REFUSED));
        return;
    }
    if (!confirmed(chosen)) return;

    clear_leftovers();
    g_uninstall.target_unregistered = 0;
    g_uninstall.target = chosen;
    disarm_registration_recheck();
    set_target_field(g_uninstall.target.display_name);
    HANDLE process = start_uninstaller(executable, parameters);
    if (process) {
        set_tools_job(TOOL_JOB_UNINSTALLER, process);
        set_tools_status(tools_text(UNINSTALLER_STARTED));
    } else {
        set_tools_status(tools_text(UNINSTALLER_NOT_STARTED));
    }
    update_tools_enable_states();
}

void launch_uninstaller() {
    const ProgramEntry* listed = chosen_installed_program();
    if (!listed) return;
    ProgramEntry* chosen = alloc_zeroed<ProgramEntry>(1);
    wchar_t* parameters = alloc_zeroed<wchar_t>(UNINSTALL_COMMAND_CHARS);
    if (chosen && parameters) {
        *chosen = *listed;
        launch_chosen(*chosen, parameters);
    }
    free_block(chosen);
    free_block(parameters);
}

static void arm_registration_recheck() {
    g_uninstall.recheck_armed = 1;
    g_uninstall.recheck_ticks = 0;
}

void finish_uninstaller() {
    g_uninstall.target_unregistered = registration_gone();
    fill_program_list();
    if (g_uninstall.target_unregistered) {
        start_leftover_job(TOOL_JOB_TRACE_LEFTOVERS);
        update_tools_enable_states();
        return;
    }
    arm_registration_recheck();
    set_tools_status(tools_text(STILL_REGISTERED));
}

// The page has let go of a running uninstaller; its registration is watched as after an end.
void stop_waiting_for_uninstaller() {
    fill_program_list();
    arm_registration_recheck();
    set_tools_status(tools_text(STOPPED_WAITING));
}

// Many uninstallers hand their work to a second process and end at once: the key is watched
// while the page stays open, for up to 10 minutes after the first one ended.
void recheck_registration() {
    if (registration_gone()) {
        disarm_registration_recheck();
        g_uninstall.target_unregistered = 1;
        fill_program_list();
        start_leftover_job(TOOL_JOB_TRACE_LEFTOVERS);
        return;
    }
    g_uninstall.recheck_ticks += 1;
    if (g_uninstall.recheck_ticks < RECHECK_TICKS) return;
    disarm_registration_recheck();
    set_tools_status(tools_text(RECHECK_ENDED));
}
