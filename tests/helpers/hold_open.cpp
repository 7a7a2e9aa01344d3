// Holds a file or directory open for a test: hold_open <path> <share> <ready event> <release event>.
// Signals the ready event once the object is open and keeps it until the release event is set;
// if the open fails, exits at once with the Windows error code.
#include <windows.h>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 87;
    const DWORD share = wcstoul(argv[2], nullptr, 10);
    HANDLE object = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (object == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
    if (!ready || !release) return static_cast<int>(GetLastError());
    SetEvent(ready);
    WaitForSingleObject(release, 120000);
    CloseHandle(object);
    return 0;
}
