// Fixtures for the uninstaller's tests: uninstall keys in the test prefix's registry that go
// away again, program folders with files under the known folders, and the stand-in
// uninstaller copied where a program would keep its own.
#pragma once
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <cwchar>
#include <initializer_list>

#include "fixture.h"

namespace uninstall_fixture {

constexpr wchar_t UNINSTALL_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Where a registration lives: HKCU or HKLM, and the 64-bit or the 32-bit view.
struct Place {
    HKEY hive;
    REGSAM view;
    const wchar_t* hive_text;   // as the stand-in uninstaller takes it
    const wchar_t* view_text;
};
inline const Place HKCU_64 = {HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"HKCU", L"64"};
inline const Place HKCU_32 = {HKEY_CURRENT_USER, KEY_WOW64_32KEY, L"HKCU", L"32"};
inline const Place HKLM_64 = {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"HKLM", L"64"};
inline const Place HKLM_32 = {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"HKLM", L"32"};

// One value of an uninstall key; a null text leaves the value out.
struct Value {
    const wchar_t* name;
    const wchar_t* text;
    DWORD type;     // REG_SZ or REG_EXPAND_SZ for texts, REG_DWORD for numbers
    DWORD number;
};

inline Value text(const wchar_t* name, const wchar_t* value) { return {name, value, REG_SZ, 0}; }
inline Value expandable(const wchar_t* name, const wchar_t* value) { return {name, value, REG_EXPAND_SZ, 0}; }
inline Value number(const wchar_t* name, DWORD value) { return {name, L"", REG_DWORD, value}; }

inline bool key_path(wchar_t* out, size_t capacity, const wchar_t* key) {
    const int n = _snwprintf(out, capacity, L"%ls\\%ls", UNINSTALL_KEY, key);
    return n > 0 && static_cast<size_t>(n) < capacity;
}

inline bool write_entry(const Place& place, const wchar_t* key, std::initializer_list<Value> values) {
    wchar_t path[600];
    if (!key_path(path, ARRAYSIZE(path), key)) return false;
    HKEY entry = nullptr;
    if (RegCreateKeyExW(place.hive, path, 0, nullptr, 0, KEY_SET_VALUE | place.view, nullptr, &entry, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const Value& v : values) {
        if (!v.text) continue;
        if (v.type == REG_DWORD) {
            ok &= RegSetValueExW(entry, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number),
                                 sizeof(v.number)) == ERROR_SUCCESS;
        } else {
            ok &= RegSetValueExW(entry, v.name, 0, v.type, reinterpret_cast<const BYTE*>(v.text),
                                 static_cast<DWORD>((wcslen(v.text) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        }
    }
    RegCloseKey(entry);
    return ok;
}

inline bool entry_exists(const Place& place, const wchar_t* key) {
    wchar_t path[600];
    if (!key_path(path, ARRAYSIZE(path), key)) return false;
    HKEY entry = nullptr;
    if (RegOpenKeyExW(place.hive, path, 0, KEY_READ | place.view, &entry) != ERROR_SUCCESS) return false;
    RegCloseKey(entry);
    return true;
}

inline void delete_entry(const Place& place, const wchar_t* key) {
    wchar_t path[600];
    if (key_path(path, ARRAYSIZE(path), key)) RegDeleteKeyExW(place.hive, path, place.view, 0);
}

// Every key a test registers is deleted when the test's scope ends, whatever happened.
class Registrations {
public:
    Registrations() = default;
    Registrations(const Registrations&) = delete;
    Registrations& operator=(const Registrations&) = delete;
    ~Registrations() {
        for (int i = 0; i < count_; ++i) delete_entry(places_[i], keys_[i]);
    }
    bool add(const Place& place, const wchar_t* key, std::initializer_list<Value> values) {
        if (count_ >= 32) return false;
        places_[count_] = place;
        wcsncpy(keys_[count_], key, 299);
        keys_[count_][299] = 0;
        ++count_;
        return write_entry(place, key, values);
    }

private:
    Place places_[32] = {};
    wchar_t keys_[32][300] = {};
    int count_ = 0;
};

inline bool known_folder(const GUID& folder, wchar_t* out) {
    out[0] = 0;
    PWSTR path = nullptr;
    const bool ok = SUCCEEDED(SHGetKnownFolderPath(folder, 0, nullptr, &path)) && path &&
                    wcslen(path) < zt::FIXTURE_PATH_CHARS;
    if (ok) wcscpy(out, path);
    if (path) CoTaskMemFree(path);
    return ok;
}

// The known folders where programs and their leftovers live.
struct Bases {
    wchar_t local[zt::FIXTURE_PATH_CHARS];
    wchar_t roaming[zt::FIXTURE_PATH_CHARS];
    wchar_t program_files[zt::FIXTURE_PATH_CHARS];
};

inline bool find_bases(Bases* b) {
    return known_folder(FOLDERID_LocalAppData, b->local) && known_folder(FOLDERID_RoamingAppData, b->roaming) &&
           known_folder(FOLDERID_ProgramFiles, b->program_files);
}

struct Path {
    wchar_t value[zt::FIXTURE_PATH_CHARS];
};

inline Path path_in(const wchar_t* base, const wchar_t* relative) {
    Path p{};
    _snwprintf(p.value, ARRAYSIZE(p.value), L"%ls\\%ls", base, relative);
    p.value[ARRAYSIZE(p.value) - 1] = 0;
    return p;
}

inline bool exists(const wchar_t* path) {
    wchar_t full[zt::FIXTURE_PATH_CHARS + 8];
    _snwprintf(full, ARRAYSIZE(full), L"\\\\?\\%ls", path);
    full[ARRAYSIZE(full) - 1] = 0;
    return GetFileAttributesW(full) != INVALID_FILE_ATTRIBUTES;
}

inline bool exists_in(const wchar_t* root, const wchar_t* relative) {
    wchar_t path[zt::FIXTURE_PATH_CHARS];
    return zt::join(path, root, relative) && exists(path);
}

// Makes `root` and the entries below it; a trailing '\' makes a directory, anything else a
// file of 8192 bytes.
inline bool build_tree(const wchar_t* root, std::initializer_list<const wchar_t*> entries) {
    if (!exists(root) && SHCreateDirectoryExW(nullptr, root, nullptr) != ERROR_SUCCESS) return false;
    return zt::make_tree(root, entries.begin(), entries.size(), 8192);
}

// Deletes a test folder with everything in it; links are removed, never followed.
inline void remove_tree(const wchar_t* path) {
    wchar_t full[zt::FIXTURE_PATH_CHARS + 8];
    _snwprintf(full, ARRAYSIZE(full), L"\\\\?\\%ls", path);
    full[ARRAYSIZE(full) - 1] = 0;
    const DWORD attributes = GetFileAttributesW(full);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(full, FILE_ATTRIBUTE_NORMAL | (attributes & FILE_ATTRIBUTE_DIRECTORY));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(full);
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        wchar_t pattern[zt::FIXTURE_PATH_CHARS + 8];
        _snwprintf(pattern, ARRAYSIZE(pattern), L"%ls\\*", full);
        pattern[ARRAYSIZE(pattern) - 1] = 0;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(pattern, &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
                wchar_t child[zt::FIXTURE_PATH_CHARS];
                if (zt::join(child, path, found.cFileName)) remove_tree(child);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
    }
    RemoveDirectoryW(full);
}

// Folders a test made, deleted when its scope ends.
class Folders {
public:
    Folders() = default;
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;
    ~Folders() {
        for (int i = 0; i < count_; ++i) remove_tree(paths_[i].value);
    }
    const wchar_t* add(const Path& path) {
        remove_tree(path.value);
        if (count_ < 24) paths_[count_++] = path;
        return path.value;
    }

private:
    Path paths_[24] = {};
    int count_ = 0;
};

// A copy of the stand-in uninstaller at `path`, its folders made as needed.
inline bool place_standin(const wchar_t* path) {
    wchar_t standin[zt::FIXTURE_PATH_CHARS];
    if (!zt::beside_test(standin, L"uninstaller_standin.exe")) return false;
    wchar_t folder[zt::FIXTURE_PATH_CHARS];
    wcscpy(folder, path);
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (!slash) return false;
    *slash = 0;
    SHCreateDirectoryExW(nullptr, folder, nullptr);
    return CopyFileW(standin, path, FALSE) != 0;
}

using zt::arguments_of;

// The text of a UTF-16 file written by the stand-in's "record" mode; empty when absent.
inline bool read_record(const wchar_t* file, wchar_t* out, size_t capacity) {
    out[0] = 0;
    HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD read = 0;
    const BOOL ok = ReadFile(handle, out, static_cast<DWORD>((capacity - 1) * sizeof(wchar_t)), &read, nullptr);
    CloseHandle(handle);
    out[ok ? read / sizeof(wchar_t) : 0] = 0;
    return ok != 0;
}

// A stand-in uninstaller copied under Program Files as `name` and registered in HKCU under `key`;
// it runs until released (at the latest when the object goes).
class WaitingUninstaller {
public:
    WaitingUninstaller(const wchar_t* program_files, const wchar_t* name, const wchar_t* key)
        : program_(path_in(program_files, name)), uninstaller_(path_in(program_.value, L"uninst.exe")) {
        remove_tree(program_.value);
        wchar_t event_name[64];
        _snwprintf(event_name, ARRAYSIZE(event_name), L"ZtUninstallerMayEnd-%lu-%ls", GetCurrentProcessId(), key);
        event_name[ARRAYSIZE(event_name) - 1] = 0;
        may_end_ = CreateEventW(nullptr, TRUE, FALSE, event_name);
        wchar_t command[2 * zt::FIXTURE_PATH_CHARS];
        _snwprintf(command, ARRAYSIZE(command), L"\"%ls\" wait %ls", uninstaller_.value, event_name);
        ready_ = may_end_ && place_standin(uninstaller_.value) &&
                 keys_.add(HKCU_64, key, {text(L"DisplayName", name), text(L"UninstallString", command)});
    }
    WaitingUninstaller(const WaitingUninstaller&) = delete;
    WaitingUninstaller& operator=(const WaitingUninstaller&) = delete;
    ~WaitingUninstaller() {
        release();
        if (may_end_) CloseHandle(may_end_);
    }
    [[nodiscard]] bool ready() const { return ready_; }
    void release() {
        if (may_end_) SetEvent(may_end_);
    }
    const Path& program() const { return program_; }
    const Path& uninstaller() const { return uninstaller_; }

private:
    Path program_;
    Path uninstaller_;
    HANDLE may_end_ = nullptr;
    Registrations keys_;
    bool ready_ = false;
};

}  // namespace uninstall_fixture
