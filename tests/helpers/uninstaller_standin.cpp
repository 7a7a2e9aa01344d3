// Stands in for a program's registered uninstaller; "place" is HKCU or HKLM, "view" 64 or 32:
//   uninstaller_standin.exe remove <place> <view> <key>          deletes its uninstall key, exits 0
//   uninstaller_standin.exe handoff <ms> <place> <view> <key>    starts "later" as a second process
//                                                               and exits at once, as many
//                                                               uninstallers do
//   uninstaller_standin.exe later <ms> <place> <view> <key>      waits <ms>, then deletes the key;
//                                                               <ms> may instead name an event to
//                                                               wait for (ten minutes at most)
//   uninstaller_standin.exe record <file> [anything...]          writes its command line to <file>
//                                                               (UTF-16), exits 0
//   uninstaller_standin.exe wait <event>                         exits once the named event is set
//                                                               (two minutes at most)
#include <windows.h>
#include <cwchar>
#include <cstdlib>

static constexpr wchar_t UNINSTALL_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

static int delete_registration(const wchar_t* place, const wchar_t* view, const wchar_t* key) {
    HKEY hive = wcscmp(place, L"HKLM") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const REGSAM view_flag = wcscmp(view, L"32") == 0 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    wchar_t path[600];
    swprintf(path, ARRAYSIZE(path), L"%ls\\%ls", UNINSTALL_KEY, key);
    return RegDeleteKeyExW(hive, path, view_flag, 0) == ERROR_SUCCESS ? 0 : 4;
}

static int hand_off(wchar_t** argv) {
    wchar_t self[1024];
    const DWORD length = GetModuleFileNameW(nullptr, self, ARRAYSIZE(self));
    if (length == 0 || length >= ARRAYSIZE(self)) return 2;
    wchar_t command[1700];
    swprintf(command, ARRAYSIZE(command), L"\"%ls\" later %ls %ls %ls \"%ls\"", self, argv[2], argv[3], argv[4],
             argv[5]);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(self, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child))
        return 3;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return 0;
}

static int record(const wchar_t* file) {
    const wchar_t* line = GetCommandLineW();
    HANDLE out = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 5;
    DWORD written = 0;
    const DWORD bytes = static_cast<DWORD>(wcslen(line) * sizeof(wchar_t));
    const BOOL ok = WriteFile(out, line, bytes, &written, nullptr);
    CloseHandle(out);
    return ok && written == bytes ? 0 : 6;
}

static int wait_for(const wchar_t* name) {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (!event) return 7;
    const DWORD waited = WaitForSingleObject(event, 120000);
    CloseHandle(event);
    return waited == WAIT_OBJECT_0 ? 0 : 8;
}

// A number of milliseconds, or the name of an event that says when.
static void wait_later(const wchar_t* when) {
    if (*when >= L'0' && *when <= L'9') {
        Sleep(static_cast<DWORD>(_wtoi(when)));
        return;
    }
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, when);
    if (!event) return;
    WaitForSingleObject(event, 600000);
    CloseHandle(event);
}

int wmain(int argc, wchar_t** argv) {
    const wchar_t* mode = argc > 1 ? argv[1] : L"";
    if (wcscmp(mode, L"remove") == 0 && argc == 5) return delete_registration(argv[2], argv[3], argv[4]);
    if (wcscmp(mode, L"handoff") == 0 && argc == 6) return hand_off(argv);
    if (wcscmp(mode, L"later") == 0 && argc == 6) {
        wait_later(argv[2]);
        return delete_registration(argv[3], argv[4], argv[5]);
    }
    if (wcscmp(mode, L"record") == 0 && argc >= 3) return record(argv[2]);
    if (wcscmp(mode, L"wait") == 0 && argc == 3) return wait_for(argv[2]);
    return 87;
}
