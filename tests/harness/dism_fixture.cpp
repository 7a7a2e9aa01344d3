// The prefix's Dism.exe swapped for a test double, or taken away, for one test's scope.
#include "dism_fixture.h"

#include <cstring>
#include <cwchar>

#include "zt.h"

namespace zt {
namespace {

constexpr wchar_t DOUBLE_DIR[] = L"C:\\ztest\\dism-double";
constexpr wchar_t WINE_OVERRIDES[] = L"Software\\Wine\\DllOverrides";

// Another test may be starting the tool at this moment, which holds the file for a blink.
bool copy_patiently(const wchar_t* from, const wchar_t* to) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (CopyFileW(from, to, FALSE)) return true;
        Sleep(100);
    }
    return false;
}

// Wine starts its built-in Dism.exe whatever file lies in the system folder, unless told to
// prefer the file for this name.
bool prefer_file_over_builtin(bool prefer) {
    if (!is_wine()) return true;
    if (!prefer) return RegDeleteKeyValueW(HKEY_CURRENT_USER, WINE_OVERRIDES, L"dism.exe") == ERROR_SUCCESS;
    static constexpr wchar_t NATIVE[] = L"native";
    return RegSetKeyValueW(HKEY_CURRENT_USER, WINE_OVERRIDES, L"dism.exe", REG_SZ, NATIVE, sizeof(NATIVE)) ==
           ERROR_SUCCESS;
}

bool caller_file(wchar_t* out, DWORD caller, const wchar_t* extension) {
    const int n = _snwprintf(out, FIXTURE_PATH_CHARS, L"%ls\\%lu.%ls", DOUBLE_DIR, caller, extension);
    return n > 0 && n < static_cast<int>(FIXTURE_PATH_CHARS);
}

}  // namespace

DismFixture::DismFixture(Kind kind) {
    const UINT n = GetSystemDirectoryW(system_dir_, ARRAYSIZE(system_dir_));
    if (n == 0 || n >= ARRAYSIZE(system_dir_)) return;
    CreateDirectoryW(L"C:\\ztest", nullptr);
    CreateDirectoryW(DOUBLE_DIR, nullptr);
    wchar_t backup_name[64];
    _snwprintf(backup_name, ARRAYSIZE(backup_name), L"stub-%lu.exe", GetCurrentProcessId());
    backup_name[ARRAYSIZE(backup_name) - 1] = 0;
    wchar_t double_exe[FIXTURE_PATH_CHARS];
    if (!join(tool_, system_dir_, L"Dism.exe") || !join(backup_, DOUBLE_DIR, backup_name) ||
        !beside_test(double_exe, L"dism_double.exe"))
        return;
    // Put back under the very name it had (Wine's is "dism.exe").
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(tool_, &found);
    if (find == INVALID_HANDLE_VALUE) return;
    FindClose(find);
    if (!join(tool_, system_dir_, found.cFileName)) return;
    saved_ = copy_patiently(tool_, backup_);
    if (!saved_) return;
    if (kind == MISSING) {
        placed_ = DeleteFileW(tool_) != 0;
        return;
    }
    preferred_ = prefer_file_over_builtin(true);
    placed_ = preferred_ && copy_patiently(double_exe, tool_);
}

// The override goes before Wine's program comes back, so that nothing starts a mix of both.
DismFixture::~DismFixture() {
    if (preferred_ && !prefer_file_over_builtin(false)) report_failure(__FILE__, __LINE__, "Dism override removed");
    if (saved_ && !copy_patiently(backup_, tool_)) report_failure(__FILE__, __LINE__, "Dism.exe restored");
    if (saved_) DeleteFileW(backup_);
    for (int i = 0; i < caller_count_; ++i) forget(callers_[i]);
}

bool DismFixture::answer(DWORD caller, const char* choice) {
    wchar_t path[FIXTURE_PATH_CHARS];
    if (!caller_file(path, caller, L"code")) return false;
    bool known = false;
    for (int i = 0; i < caller_count_; ++i) known = known || callers_[i] == caller;
    if (!known) {
        if (caller_count_ >= MAX_CALLERS) return false;
        callers_[caller_count_++] = caller;
    }
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const DWORD length = static_cast<DWORD>(strlen(choice));
    const bool ok = WriteFile(file, choice, length, &written, nullptr) && written == length;
    CloseHandle(file);
    return ok;
}

bool DismFixture::read_calls(DWORD caller, char* out, DWORD capacity) const {
    out[0] = 0;
    wchar_t path[FIXTURE_PATH_CHARS];
    return caller_file(path, caller, L"calls") && read_text_file(path, out, capacity) && out[0] != 0;
}

void DismFixture::forget(DWORD caller) {
    wchar_t path[FIXTURE_PATH_CHARS];
    if (caller_file(path, caller, L"calls")) DeleteFileW(path);
    if (caller_file(path, caller, L"code")) DeleteFileW(path);
}

}  // namespace zt
