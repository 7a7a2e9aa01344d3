// Tries one change to the file system from a second process and exits with its Windows error
// code (0 on success): fs_attempt rename <from> <to> | delete <file> | rmdir <directory>.
#include <windows.h>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && wcscmp(argv[1], L"rename") == 0)
        return MoveFileExW(argv[2], argv[3], 0) ? 0 : static_cast<int>(GetLastError());
    if (argc == 3 && wcscmp(argv[1], L"delete") == 0)
        return DeleteFileW(argv[2]) ? 0 : static_cast<int>(GetLastError());
    if (argc == 3 && wcscmp(argv[1], L"rmdir") == 0)
        return RemoveDirectoryW(argv[2]) ? 0 : static_cast<int>(GetLastError());
    return 87;
}
