// Everything Windows records that names a program's place on disk, read into the claim index:
// other registrations (in every loaded user hive), Windows Installer components and products,
// services, App Paths, shared DLL counts, running processes, autostart values, scheduled tasks,
// COM servers, open commands of file and link classes, shortcuts, fonts, the PATH and the
// browsers' native-messaging hosts.
#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <taskschd.h>
#include <tlhelp32.h>
#include <winternl.h>
#include <cwchar>
#include <initializer_list>

#include "fs/fs.h"
#include "fs/memory.h"
#include "uninstall/uninstall_internal.h"

constexpr wchar_t SERVICES_KEY_PATH[] = L"SYSTEM\\CurrentControlSet\\Services";
constexpr wchar_t APP_PATHS_KEY_PATH[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
constexpr wchar_t SHARED_DLLS_KEY_PATH[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr wchar_t INSTALLER_DATA_KEY_PATH[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";
constexpr wchar_t CLASSES_KEY_PATH[] = L"Software\\Classes";
constexpr wchar_t CLSID_KEY_PATH[] = L"Software\\Classes\\CLSID";
constexpr wchar_t FONTS_KEY_PATH[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
constexpr wchar_t USER_ENVIRONMENT_KEY_PATH[] = L"Environment";
constexpr wchar_t MACHINE_ENVIRONMENT_KEY_PATH[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// HKEY_USERS also lists each user's classes hive as its SID followed by this suffix.
// claim_other_user_hives skips those entries.
constexpr wchar_t CLASSES_SUFFIX[] = L"_Classes";
// Registry key names are limited to 255 characters, so this buffer holds any subkey name.
constexpr size_t SUBKEY_NAME_CHARS = 300;
// Room for the OBJECT_NAME_INFORMATION that NtQueryObject writes, including the key's full kernel
// path.
constexpr size_t OBJECT_NAME_BYTES = 2048;
// Manifests and task files are read only up to this many bytes; anything after that is never seen.
constexpr DWORD MANIFEST_BYTES = 64 * 1024;
// Bounds the recursion into shortcut folders; deeper folders are not walked.
constexpr uint32_t MAX_SHORTCUT_DEPTH = 8;
// Bounds the recursion through Task Scheduler folders and through the Tasks folder on disk.
constexpr uint32_t MAX_TASK_FOLDER_DEPTH = 16;

// The four views the registry offers a program's records in, HKCU first.
static const UninstallPlace BOTH_HIVES_BOTH_VIEWS[] = {
    {HKEY_CURRENT_USER,  KEY_WOW64_64KEY},
    {HKEY_CURRENT_USER,  KEY_WOW64_32KEY},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
};

// The kind tells claim_registry_value how to read each value: as a folder, as a single file, or as
// a command line whose program path must be found.
static constexpr PathValue REGISTRATION_VALUES[] = {
    {L"InstallLocation",      PATH_FOLDER},
    {L"DisplayIcon",          PATH_FILE},
    {L"UninstallString",      PATH_COMMAND},
    {L"QuietUninstallString", PATH_COMMAND},
};
// Read from each Windows Installer product's InstallProperties subkey.
static constexpr PathValue INSTALL_PROPERTIES_VALUES[] = {
    {L"InstallLocation", PATH_FOLDER},
    {L"DisplayIcon",     PATH_FILE},
};
// A service's ImagePath is a command line, which can carry arguments after the program.
static constexpr PathValue SERVICE_VALUES[] = {
    {L"ImagePath", PATH_COMMAND},
};
// Read from the service's Parameters subkey; the named file is the DLL the service host loads.
static constexpr PathValue SERVICE_PARAMETER_VALUES[] = {
    {L"ServiceDll", PATH_FILE},
};
// The unnamed value is the program file; "Path" the folders it is started in.
static constexpr PathValue APP_PATH_VALUES[] = {
    {nullptr, PATH_FILE},
    {L"Path", PATH_LIST},
};
// For each CLSID, the unnamed value of each of these server subkeys is read. InprocServer32 names
// a DLL, and the other two name command lines.
static constexpr PathValue COM_SERVER_KEYS[] = {
    {L"LocalServer32",  PATH_COMMAND},
    {L"InprocServer32", PATH_FILE},
    {L"LocalServer",    PATH_COMMAND},
};
// Each Run key is read under all four hive and view places.
static constexpr const wchar_t* AUTOSTART_KEY_PATHS[] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run",
};
// Under each key, each host's subkey has an unnamed value that names its JSON manifest.
static constexpr const wchar_t* NATIVE_MESSAGING_KEY_PATHS[] = {
    L"Software\\Google\\Chrome\\NativeMessagingHosts",
    L"Software\\Chromium\\NativeMessagingHosts",
    L"Software\\Microsoft\\Edge\\NativeMessagingHosts",
    L"Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts",
    L"Software\\Vivaldi\\NativeMessagingHosts",
    L"Software\\Mozilla\\NativeMessagingHosts",
};
// The per-user and all-users Start menus and desktops, searched recursively for .lnk files.
static const GUID* const SHORTCUT_FOLDERS[] = {
    &FOLDERID_StartMenu, &FOLDERID_CommonStartMenu, &FOLDERID_Desktop, &FOLDERID_PublicDesktop,
};

// Closes one registry key when it goes out of scope.
class ScopedKey {
public:
    ScopedKey() = default;
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    ~ScopedKey() {
        if (key_) RegCloseKey(key_);
    }
    [[nodiscard]] HKEY get() const { return key_; }
    // Handed to RegOpenKeyExW to receive the key. Each ScopedKey here is filled by one open call
    // only.
    [[nodiscard]] HKEY* out() { return &key_; }

private:
    HKEY key_ = nullptr;
};

// Releases one COM interface when it goes out of scope.
template <typename T>
class ScopedInterface {
public:
    ScopedInterface() = default;
    ScopedInterface(const ScopedInterface&) = delete;
    ScopedInterface& operator=(const ScopedInterface&) = delete;
    ~ScopedInterface() {
        if (pointer_) pointer_->Release();
    }
    [[nodiscard]] T* get() const { return pointer_; }
    [[nodiscard]] T** out() { return &pointer_; }
    // For CoCreateInstance and QueryInterface, which take void**.
    [[nodiscard]] void** out_void() { return reinterpret_cast<void**>(&pointer_); }

private:
    T* pointer_ = nullptr;
};

// Frees one BSTR when it goes out of scope.
class ScopedBstr {
public:
    ScopedBstr() = default;
    ScopedBstr(const ScopedBstr&) = delete;
    ScopedBstr& operator=(const ScopedBstr&) = delete;
    // SysFreeString does nothing on a null BSTR, so an unfilled ScopedBstr is harmless to destroy.
    ~ScopedBstr() { SysFreeString(text_); }
    // It returns an empty string for a null BSTR, so claim_value_text always gets a non-null
    // pointer.
    [[nodiscard]] const wchar_t* get() const { return text_ ? text_ : L""; }
    [[nodiscard]] BSTR* out() { return &text_; }

private:
    BSTR text_ = nullptr;
};

static int absent(LONG status) {
    // A missing key or path means there is nothing to read, not that the source failed.
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

static void claim_values(ClaimIndex* index, HKEY key, const PathValue* values, size_t count, ClaimSource source) {
    // Every value shares the index's one scratch area, so the values are claimed one after
    // another.
    for (size_t i = 0; i < count; ++i)
        claim_registry_value(index, key, values[i].name, values[i].kind, source, claim_scratch(index));
}

// Visits every subkey of `parent` by name. A list that cannot be read to its end makes the source
// unreadable; the visitor opens what it needs itself.
template <typename Visit>
static void each_subkey(ClaimIndex* index, HKEY parent, ClaimSource source, Visit visit) {
    // The index grows until ERROR_NO_MORE_ITEMS. Any other status stops the walk and marks the
    // source unreadable, and that includes ERROR_MORE_DATA for a name too long for the buffer.
    for (DWORD i = 0;; ++i) {
        wchar_t name[SUBKEY_NAME_CHARS];
        DWORD length = ARRAYSIZE(name);
        const LONG status = RegEnumKeyExW(parent, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return;
        if (status != ERROR_SUCCESS) {
            mark_unreadable(index, source);
            return;
        }
        visit(name);
    }
}

// Opens `path` below `hive`; absent is nothing to read, any other failure leaves the source
// unreadable. 1 when the key is open.
static int open_source_key(ClaimIndex* index, HKEY hive, const wchar_t* path, REGSAM access, ClaimSource source,
                           ScopedKey* key) {
    const LONG status = RegOpenKeyExW(hive, path, 0, access, key->out());
    if (status == ERROR_SUCCESS) return 1;
    // Failures other than a missing key, access denied among them, mark the source unreadable.
    if (!absent(status)) mark_unreadable(index, source);
    return 0;
}

// The kernel's name of an open key: both views of HKCU\Software are one key and are read once.
struct KeyName {
    // Aligned to 8 because the OBJECT_NAME_INFORMATION written here starts with a UNICODE_STRING
    // that holds a pointer.
    alignas(8) unsigned char info[OBJECT_NAME_BYTES];
    // It points into info, so it is valid only while this KeyName lives and until key_name fills
    // it again.
    const wchar_t* text;
    size_t length;
};

static void key_name(HKEY key, KeyName* name) {
    // A length of 0 marks the name as unknown. same_key never matches an unknown name, so such a
    // key is always read.
    name->length = 0;
    ULONG returned = 0;
    // A negative NTSTATUS is a failure, which leaves the length at 0.
    if (NtQueryObject(key, ObjectNameInformation, name->info, sizeof(name->info), &returned) < 0) return;
    const UNICODE_STRING& text = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(name->info)->Name;
    if (!text.Buffer || text.Length == 0) return;
    name->text = text.Buffer;
    // UNICODE_STRING.Length counts bytes, so it is halved into characters.
    name->length = text.Length / sizeof(wchar_t);
}

static int same_key(const KeyName& a, const KeyName& b) {
    // Kernel paths are compared without regard to case, over exactly their shared length.
    return a.length != 0 && a.length == b.length && _wcsnicmp(a.text, b.text, a.length) == 0;
}

// ---- Other registrations -----------------------------------------------------------------------

static void claim_registrations_in(ClaimIndex* index, HKEY uninstall, REGSAM view) {
    each_subkey(index, uninstall, CLAIM_REGISTRATIONS, [&](const wchar_t* name) {
        ScopedKey entry;
        // An entry that cannot be opened marks the registrations unreadable, but the remaining
        // entries are still read.
        if (RegOpenKeyExW(uninstall, name, 0, KEY_READ | view, entry.out()) != ERROR_SUCCESS) {
            mark_unreadable(index, CLAIM_REGISTRATIONS);
            return;
        }
        claim_values(index, entry.get(), REGISTRATION_VALUES, ARRAYSIZE(REGISTRATION_VALUES), CLAIM_REGISTRATIONS);
        ClaimScratch* scratch = claim_scratch(index);
        wchar_t other[IDENTIFIER_CHARS];
        // The entry's DisplayName, when it yields an identifier, is recorded as another program's
        // name.
        if (read_string_value(entry.get(), L"DisplayName", scratch->raw, 1024) && make_identifier(other, scratch->raw))
            claim_program_name(index, other);
    });
}

// The user's own hive is HKCU; other users signed in (or whose hives a service loaded) are read
// too, as far as this user may read them.
static void claim_other_user_hives(ClaimIndex* index, const KeyName& own) {
    ScopedKey users;
    // If HKEY_USERS cannot be opened, the other users are passed over without marking anything
    // unreadable.
    if (RegOpenKeyExW(HKEY_USERS, nullptr, 0, KEY_READ, users.out()) != ERROR_SUCCESS) return;
    // The KeyName is over 2 KB, so it is allocated once on the heap and reused for every SID.
    KeyName* name = alloc_zeroed<KeyName>(1);
    if (!name) {
        mark_unreadable(index, CLAIM_REGISTRATIONS);
        return;
    }
    each_subkey(index, users.get(), CLAIM_REGISTRATIONS, [&](const wchar_t* sid) {
        if (ends_with(sid, CLASSES_SUFFIX)) return;
        wchar_t path[SUBKEY_NAME_CHARS + 80];
        // The path is the SID, then the Uninstall path below it.
        if (swprintf(path, ARRAYSIZE(path), L"%ls\\%ls", sid, UNINSTALL_KEY_PATH) <= 0) return;
        ScopedKey uninstall;
        // A user whose Uninstall key is missing or closed to this user is passed over silently.
        // Only the 64-bit view is read.
        if (RegOpenKeyExW(users.get(), path, 0, KEY_READ | KEY_WOW64_64KEY, uninstall.out()) != ERROR_SUCCESS) return;
        key_name(uninstall.get(), name);
        // names[0] is HKCU's 64-bit view. Its hive appears under HKEY_USERS too and was read
        // already in claim_registrations.
        if (same_key(*name, own)) return;
        claim_registrations_in(index, uninstall.get(), KEY_WOW64_64KEY);
    });
    free_block(name);
}

static void claim_registrations(ClaimIndex* index) {
    // The names are zeroed, so a place whose key did not open keeps length 0 and matches nothing.
    KeyName* names = alloc_zeroed<KeyName>(ARRAYSIZE(BOTH_HIVES_BOTH_VIEWS));
    if (!names) {
        mark_unreadable(index, CLAIM_REGISTRATIONS);
        return;
    }
    for (size_t place = 0; place < ARRAYSIZE(BOTH_HIVES_BOTH_VIEWS); ++place) {
        const UninstallPlace& where = BOTH_HIVES_BOTH_VIEWS[place];
        ScopedKey uninstall;
        if (!open_source_key(index, where.hive, UNINSTALL_KEY_PATH, KEY_READ | where.view, CLAIM_REGISTRATIONS,
                             &uninstall))
            continue;
        key_name(uninstall.get(), &names[place]);
        int read_before = 0;
        // A place is read only if no earlier place opened the same kernel key; the second HKCU
        // view, for example, is skipped when it resolves to the first.
        for (size_t before = 0; before < place; ++before) read_before |= same_key(names[before], names[place]);
        if (!read_before) claim_registrations_in(index, uninstall.get(), where.view);
    }
    // If HKCU did not open, names[0] has length 0, so the user's own hive under HKEY_USERS is read
    // here instead.
    claim_other_user_hives(index, names[0]);
    free_block(names);
}

// ---- Windows Installer -------------------------------------------------------------------------

// Each component key holds one value per product that uses it, the data naming the key file
// (or, ending in "\", the folder). A user's data closed to this user is passed over.
static void claim_installer_user(ClaimIndex* index, HKEY user_data) {
    ScopedKey components;
    // A missing or closed Components key only skips the components; the products are still read.
    if (RegOpenKeyExW(user_data, L"Components", 0, KEY_READ | KEY_WOW64_64KEY, components.out()) == ERROR_SUCCESS) {
        each_subkey(index, components.get(), CLAIM_INSTALLER, [&](const wchar_t* name) {
            ScopedKey component;
            // A component that cannot be opened is passed over without marking anything.
            if (RegOpenKeyExW(components.get(), name, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, component.out()) !=
                ERROR_SUCCESS)
                return;
            ClaimScratch* scratch = claim_scratch(index);
            for (DWORD i = 0;; ++i) {
                wchar_t value_name[64];
                DWORD name_length = ARRAYSIZE(value_name);
                DWORD type = 0;
                // The byte limit is two units short of the buffer, which leaves room for the
                // terminator written below.
                DWORD bytes = static_cast<DWORD>((CLAIM_TEXT_CHARS - 2) * sizeof(wchar_t));
                const LONG status = RegEnumValueW(component.get(), i, value_name, &name_length, nullptr, &type,
                                                  reinterpret_cast<BYTE*>(scratch->raw), &bytes);
                if (status == ERROR_NO_MORE_ITEMS) break;
                if (status != ERROR_SUCCESS) {
                    mark_unreadable(index, CLAIM_INSTALLER);
                    break;
                }
                // Only string data can name a path; values of other types are skipped.
                if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
                // Registry string data need not end in a terminator, so one is written after the
                // bytes returned.
                scratch->raw[bytes / sizeof(wchar_t)] = 0;
                claim_value_text(index, scratch->raw, PATH_FILE, CLAIM_INSTALLER, scratch);
            }
        });
    }
    ScopedKey products;
    if (RegOpenKeyExW(user_data, L"Products", 0, KEY_READ | KEY_WOW64_64KEY, products.out()) != ERROR_SUCCESS) return;
    each_subkey(index, products.get(), CLAIM_INSTALLER, [&](const wchar_t* name) {
        wchar_t path[SUBKEY_NAME_CHARS + 32];
        // The product's properties live in its InstallProperties subkey.
        if (swprintf(path, ARRAYSIZE(path), L"%ls\\InstallProperties", name) <= 0) return;
        ScopedKey properties;
        if (RegOpenKeyExW(products.get(), path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, properties.out()) != ERROR_SUCCESS)
            return;
        claim_values(index, properties.get(), INSTALL_PROPERTIES_VALUES, ARRAYSIZE(INSTALL_PROPERTIES_VALUES),
                     CLAIM_INSTALLER);
        ClaimScratch* scratch = claim_scratch(index);
        wchar_t other[IDENTIFIER_CHARS];
        if (read_string_value(properties.get(), L"DisplayName", scratch->raw, 1024) &&
            make_identifier(other, scratch->raw))
            claim_program_name(index, other);
    });
}

static void claim_installer(ClaimIndex* index) {
    ScopedKey user_data;
    if (!open_source_key(index, HKEY_LOCAL_MACHINE, INSTALLER_DATA_KEY_PATH, KEY_READ | KEY_WOW64_64KEY,
                         CLAIM_INSTALLER, &user_data))
        return;
    each_subkey(index, user_data.get(), CLAIM_INSTALLER, [&](const wchar_t* sid) {
        ScopedKey user;
        // A SID whose data this user cannot open is passed over silently, as the comment above
        // claim_installer_user says.
        if (RegOpenKeyExW(user_data.get(), sid, 0, KEY_READ | KEY_WOW64_64KEY, user.out()) == ERROR_SUCCESS)
            claim_installer_user(index, user.get());
    });
}

// ---- Services, App Paths, shared DLL counts, processes -----------------------------------------

// Windows closes a few of its own services' keys to standard users (its antivirus among them);
// those run from Windows' own folders, so a key closed to us is passed over rather than making
// every folder uncertain, which would leave nothing removable on a real machine.
static void claim_services(ClaimIndex* index) {
    ScopedKey services;
    // Here, unlike open_source_key, any failure to open Services, a missing key included, marks
    // the source unreadable.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SERVICES_KEY_PATH, 0, KEY_READ, services.out()) != ERROR_SUCCESS) {
        mark_unreadable(index, CLAIM_SERVICES);
        return;
    }
    each_subkey(index, services.get(), CLAIM_SERVICES, [&](const wchar_t* name) {
        ScopedKey service;
        const LONG status = RegOpenKeyExW(services.get(), name, 0, KEY_QUERY_VALUE, service.out());
        // Access denied and missing keys are passed over, as the function's comment explains. Any
        // other failure marks the source unreadable.
        if (status == ERROR_ACCESS_DENIED || absent(status)) return;
        if (status != ERROR_SUCCESS) {
            mark_unreadable(index, CLAIM_SERVICES);
            return;
        }
        claim_values(index, service.get(), SERVICE_VALUES, ARRAYSIZE(SERVICE_VALUES), CLAIM_SERVICES);
        ScopedKey parameters;
        // The Parameters subkey gets the same treatment: missing or closed is passed over, and any
        // other failure marks the source unreadable.
        const LONG opened = RegOpenKeyExW(service.get(), L"Parameters", 0, KEY_QUERY_VALUE, parameters.out());
        if (opened == ERROR_SUCCESS)
            claim_values(index, parameters.get(), SERVICE_PARAMETER_VALUES, ARRAYSIZE(SERVICE_PARAMETER_VALUES),
                         CLAIM_SERVICES);
        else if (opened != ERROR_ACCESS_DENIED && !absent(opened))
            mark_unreadable(index, CLAIM_SERVICES);
    });
}

// Each shared DLL value's name is a file path (a folder when it ends in "\"); its data only
// counts the programs sharing it.
static void claim_shared_dlls(ClaimIndex* index, HKEY shared_dlls) {
    ClaimScratch* scratch = claim_scratch(index);
    for (DWORD i = 0;; ++i) {
        // The length is in characters and only the value's name is fetched; its data, a count, is
        // not read.
        DWORD length = static_cast<DWORD>(CLAIM_TEXT_CHARS);
        const LONG status = RegEnumValueW(shared_dlls, i, scratch->raw, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return;
        if (status != ERROR_SUCCESS) {
            mark_unreadable(index, CLAIM_SHARED_DLLS);
            return;
        }
        claim_value_text(index, scratch->raw, PATH_FILE, CLAIM_SHARED_DLLS, scratch);
    }
}

static void claim_app_paths_and_shared_dlls(ClaimIndex* index) {
    for (const UninstallPlace& place : BOTH_HIVES_BOTH_VIEWS) {
        ScopedKey app_paths;
        // App Paths and SharedDLLs are each opened under all four places, and each can fail
        // without affecting the other.
        if (open_source_key(index, place.hive, APP_PATHS_KEY_PATH, KEY_READ | place.view, CLAIM_APP_PATHS, &app_paths)) {
            each_subkey(index, app_paths.get(), CLAIM_APP_PATHS, [&](const wchar_t* name) {
                ScopedKey entry;
                if (RegOpenKeyExW(app_paths.get(), name, 0, KEY_QUERY_VALUE | place.view, entry.out()) != ERROR_SUCCESS) {
                    mark_unreadable(index, CLAIM_APP_PATHS);
                    return;
                }
                claim_values(index, entry.get(), APP_PATH_VALUES, ARRAYSIZE(APP_PATH_VALUES), CLAIM_APP_PATHS);
            });
        }
        ScopedKey shared_dlls;
        if (open_source_key(index, place.hive, SHARED_DLLS_KEY_PATH, KEY_QUERY_VALUE | place.view, CLAIM_SHARED_DLLS,
                            &shared_dlls))
            claim_shared_dlls(index, shared_dlls.get());
    }
}

// Processes this user may not look into (the kernel's own, protected ones) show no path.
static void claim_processes(ClaimIndex* index) {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    // A failed snapshot, or a failure to read its first entry, marks the processes unreadable.
    if (!snapshot.valid() || !Process32FirstW(snapshot.get(), &entry)) {
        mark_unreadable(index, CLAIM_PROCESSES);
        return;
    }
    ClaimScratch* scratch = claim_scratch(index);
    do {
        ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        // Processes that cannot be opened are skipped, as the function's comment says, without
        // marking anything.
        if (!process.valid()) continue;
        DWORD length = static_cast<DWORD>(CLAIM_TEXT_CHARS);
        // The length goes in as the buffer's size and comes back as the length of the path.
        if (QueryFullProcessImageNameW(process.get(), 0, scratch->raw, &length))
            claim_value_text(index, scratch->raw, PATH_FILE, CLAIM_PROCESSES, scratch);
    } while (Process32NextW(snapshot.get(), &entry));
}

// ---- Autostart, COM servers, open commands, fonts, PATH -----------------------------------------

static void claim_all_values(ClaimIndex* index, HKEY key, PathValueKind kind, ClaimSource source) {
    ClaimScratch* scratch = claim_scratch(index);
    for (DWORD i = 0;; ++i) {
        wchar_t name[SUBKEY_NAME_CHARS];
        DWORD name_length = ARRAYSIZE(name);
        DWORD type = 0;
        // The limit leaves two units free, so the double terminator below always fits.
        DWORD bytes = static_cast<DWORD>((CLAIM_TEXT_CHARS - 2) * sizeof(wchar_t));
        const LONG status = RegEnumValueW(key, i, name, &name_length, nullptr, &type,
                                          reinterpret_cast<BYTE*>(scratch->raw), &bytes);
        if (status == ERROR_NO_MORE_ITEMS) return;
        if (status != ERROR_SUCCESS) {
            mark_unreadable(index, source);
            return;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) continue;
        const size_t units = bytes / sizeof(wchar_t);
        // Two terminators end a REG_MULTI_SZ list even when the data lacked them, and end any
        // single string too.
        scratch->raw[units] = 0;
        scratch->raw[units + 1] = 0;
        // The loop walks each string and stops at an empty one. For "a\0b\0\0" it claims "a" and
        // then "b". A single string is claimed once.
        for (size_t at = 0; at < units && scratch->raw[at]; at += wcslen(scratch->raw + at) + 1) {
            claim_value_text(index, scratch->raw + at, kind, source, scratch);
            if (type != REG_MULTI_SZ) break;
        }
    }
}

static void claim_autostart(ClaimIndex* index) {
    for (const UninstallPlace& place : BOTH_HIVES_BOTH_VIEWS) {
        for (const wchar_t* path : AUTOSTART_KEY_PATHS) {
            ScopedKey run;
            // The Run keys are read with PATH_COMMAND, because their values are command lines.
            if (open_source_key(index, place.hive, path, KEY_QUERY_VALUE | place.view, CLAIM_AUTOSTART, &run))
                claim_all_values(index, run.get(), PATH_COMMAND, CLAIM_AUTOSTART);
        }
    }
}

static void claim_com_servers(ClaimIndex* index) {
    for (const UninstallPlace& place : BOTH_HIVES_BOTH_VIEWS) {
        ScopedKey classes;
        if (!open_source_key(index, place.hive, CLSID_KEY_PATH, KEY_READ | place.view, CLAIM_COM, &classes)) continue;
        each_subkey(index, classes.get(), CLAIM_COM, [&](const wchar_t* clsid) {
            for (const PathValue& server : COM_SERVER_KEYS) {
                wchar_t path[SUBKEY_NAME_CHARS + 32];
                // A CLSID whose name makes the path overflow is passed over.
                if (swprintf(path, ARRAYSIZE(path), L"%ls\\%ls", clsid, server.name) <= 0) continue;
                ScopedKey key;
                if (RegOpenKeyExW(classes.get(), path, 0, KEY_QUERY_VALUE | place.view, key.out()) != ERROR_SUCCESS)
                    continue;
                // The server's unnamed value is the path or the command line.
                claim_registry_value(index, key.get(), nullptr, server.kind, CLAIM_COM, claim_scratch(index));
            }
        });
    }
}

// File types, protocols and applications name the program that opens them.
static void claim_open_commands(ClaimIndex* index) {
    for (const UninstallPlace& place : BOTH_HIVES_BOTH_VIEWS) {
        ScopedKey classes;
        if (!open_source_key(index, place.hive, CLASSES_KEY_PATH, KEY_READ | place.view, CLAIM_ASSOCIATIONS, &classes))
            continue;
        each_subkey(index, classes.get(), CLAIM_ASSOCIATIONS, [&](const wchar_t* name) {
            wchar_t path[SUBKEY_NAME_CHARS + 32];
            // Each class's shell\open\command key is tried directly. Classes without one are
            // passed over silently.
            if (swprintf(path, ARRAYSIZE(path), L"%ls\\shell\\open\\command", name) <= 0) return;
            ScopedKey command;
            if (RegOpenKeyExW(classes.get(), path, 0, KEY_QUERY_VALUE | place.view, command.out()) != ERROR_SUCCESS)
                return;
            claim_registry_value(index, command.get(), nullptr, PATH_COMMAND, CLAIM_ASSOCIATIONS, claim_scratch(index));
        });
    }
}

// A font value is a file name in the Fonts folder or, for fonts installed elsewhere, a full path.
static void claim_fonts(ClaimIndex* index) {
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        ScopedKey fonts;
        // Every font value is claimed as a file, whether it is a bare name or a full path.
        if (open_source_key(index, hive, FONTS_KEY_PATH, KEY_QUERY_VALUE | KEY_WOW64_64KEY, CLAIM_FONTS, &fonts))
            claim_all_values(index, fonts.get(), PATH_FILE, CLAIM_FONTS);
    }
}

static void claim_path_variable(ClaimIndex* index) {
    // No WOW64 view flag is set here, so each Environment key is opened in the default view.
    const UninstallPlace places[] = {{HKEY_CURRENT_USER, 0}, {HKEY_LOCAL_MACHINE, 0}};
    const wchar_t* const paths[] = {USER_ENVIRONMENT_KEY_PATH, MACHINE_ENVIRONMENT_KEY_PATH};
    for (size_t i = 0; i < ARRAYSIZE(places); ++i) {
        ScopedKey environment;
        // The Path value is claimed as a list of folders.
        if (open_source_key(index, places[i].hive, paths[i], KEY_QUERY_VALUE, CLAIM_PATH, &environment))
            claim_registry_value(index, environment.get(), L"Path", PATH_LIST, CLAIM_PATH, claim_scratch(index));
    }
}

// ---- Native-messaging hosts --------------------------------------------------------------------

// The host program a manifest names in its "path" member, JSON escapes undone; a relative
// path lies beside the manifest, whose folder is claimed already.
static void claim_manifest_host(ClaimIndex* index, const wchar_t* manifest) {
    // The share flags let the file be opened even while others have it open for writing or
    // deletion.
    ScopedHandle file(CreateFileW(manifest, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return;
    // One byte more than is read, so a full read still has room for its terminator.
    char* bytes = alloc_zeroed<char>(MANIFEST_BYTES + 1);
    if (!bytes) return;
    DWORD read = 0;
    if (ReadFile(file.get(), bytes, MANIFEST_BYTES, &read, nullptr)) {
        bytes[read] = 0;
        // The first quoted "path" anywhere in the text is taken as the key.
        const char* key = strstr(bytes, "\"path\"");
        // The search skips the 6 characters of "\"path\"" and looks for the quote that opens the
        // value.
        const char* open = key ? strchr(key + 6, '"') : nullptr;
        ClaimScratch* scratch = claim_scratch(index);
        size_t n = 0;
        // A backslash makes the next character literal, so "C:\\\\x" becomes "C:\x", and an
        // escaped quote does not end the value.
        for (const char* at = open ? open + 1 : nullptr; at && *at && *at != '"' && n + 1 < LEFTOVER_PATH_CHARS; ++at) {
            if (*at == '\\' && at[1]) ++at;
            scratch->piece[n++] = static_cast<unsigned char>(*at);
        }
        scratch->piece[n] = 0;
        // The manifest is UTF-8; a path outside ASCII is read again as UTF-8 text.
        if (n && open) {
            char utf8[LEFTOVER_PATH_CHARS];
            size_t m = 0;
            for (const char* at = open + 1; *at && *at != '"' && m + 1 < sizeof(utf8); ++at) {
                if (*at == '\\' && at[1]) ++at;
                utf8[m++] = *at;
            }
            utf8[m] = 0;
            // A return of 0 means the conversion failed, and then nothing is claimed.
            const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, scratch->raw, static_cast<int>(LEFTOVER_PATH_CHARS));
            if (units > 0) claim_value_text(index, scratch->raw, PATH_FILE, CLAIM_NATIVE_MESSAGING, scratch);
        }
    }
    free_block(bytes);
}

static void claim_native_messaging(ClaimIndex* index) {
    for (const UninstallPlace& place : BOTH_HIVES_BOTH_VIEWS) {
        for (const wchar_t* path : NATIVE_MESSAGING_KEY_PATHS) {
            ScopedKey hosts;
            if (!open_source_key(index, place.hive, path, KEY_READ | place.view, CLAIM_NATIVE_MESSAGING, &hosts))
                continue;
            each_subkey(index, hosts.get(), CLAIM_NATIVE_MESSAGING, [&](const wchar_t* name) {
                ScopedKey host;
                if (RegOpenKeyExW(hosts.get(), name, 0, KEY_QUERY_VALUE | place.view, host.out()) != ERROR_SUCCESS)
                    return;
                ClaimScratch* scratch = claim_scratch(index);
                wchar_t manifest[LEFTOVER_PATH_CHARS];
                // The host key's unnamed value is the manifest's path.
                if (!read_string_value(host.get(), nullptr, manifest, ARRAYSIZE(manifest))) return;
                // The manifest itself is claimed as a file before the host program it names.
                claim_value_text(index, manifest, PATH_FILE, CLAIM_NATIVE_MESSAGING, scratch);
                claim_manifest_host(index, manifest);
            });
        }
    }
}

// ---- Shortcuts ---------------------------------------------------------------------------------

static void claim_shortcut(ClaimIndex* index, IShellLinkW* link, IPersistFile* file, const wchar_t* path) {
    // The one shell link object is reused: each Load replaces the shortcut that was loaded before.
    if (FAILED(file->Load(path, STGM_READ))) return;
    ClaimScratch* scratch = claim_scratch(index);
    wchar_t text[LEFTOVER_PATH_CHARS];
    // Only S_OK is taken, because GetPath returns S_FALSE when the link has no path. SLGP_RAWPATH
    // asks for the path as stored, without expansion.
    if (link->GetPath(text, ARRAYSIZE(text), nullptr, SLGP_RAWPATH) == S_OK)
        claim_value_text(index, text, PATH_FILE, CLAIM_SHORTCUTS, scratch);
    if (SUCCEEDED(link->GetWorkingDirectory(text, ARRAYSIZE(text))))
        claim_value_text(index, text, PATH_FOLDER, CLAIM_SHORTCUTS, scratch);
    // Arguments can name paths, so they are read as a command line into the larger raw buffer.
    if (SUCCEEDED(link->GetArguments(scratch->raw, static_cast<int>(LEFTOVER_PATH_CHARS))))
        claim_value_text(index, scratch->raw, PATH_COMMAND, CLAIM_SHORTCUTS, scratch);
    int icon = 0;
    if (SUCCEEDED(link->GetIconLocation(text, ARRAYSIZE(text), &icon)))
        claim_value_text(index, text, PATH_FILE, CLAIM_SHORTCUTS, scratch);
}

static void claim_shortcut_folder(ClaimIndex* index, IShellLinkW* link, IPersistFile* file, const wchar_t* folder,
                                  uint32_t depth) {
    // The top folder is depth 0, so at most MAX_SHORTCUT_DEPTH levels below it are walked.
    if (depth > MAX_SHORTCUT_DEPTH) return;
    wchar_t pattern[LEFTOVER_PATH_CHARS];
    if (!join_path(pattern, folder, L"*")) return;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        wchar_t child[LEFTOVER_PATH_CHARS];
        if (!join_path(child, folder, found.cFileName)) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Reparse-point folders are not entered, so a junction that points back up the tree
            // cannot cause an endless walk.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                claim_shortcut_folder(index, link, file, child, depth + 1);
        } else if (ends_with(found.cFileName, L".lnk")) {
            claim_shortcut(index, link, file, child);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

static void claim_shortcuts(ClaimIndex* index) {
    ScopedInterface<IShellLinkW> link;
    ScopedInterface<IPersistFile> file;
    // One link object and its IPersistFile serve every shortcut. If either cannot be created, the
    // shortcuts are marked unreadable.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out_void())) ||
        FAILED(link.get()->QueryInterface(IID_IPersistFile, file.out_void()))) {
        mark_unreadable(index, CLAIM_SHORTCUTS);
        return;
    }
    for (const GUID* known : SHORTCUT_FOLDERS) {
        wchar_t folder[LEFTOVER_PATH_CHARS] = {};
        // A known folder whose path cannot be read, or is empty, is skipped.
        if (get_known_folder_path(*known, folder) && folder[0])
            claim_shortcut_folder(index, link.get(), file.get(), folder, 0);
    }
}

// ---- Scheduled tasks ---------------------------------------------------------------------------

static void claim_tasks_from_files(ClaimIndex* index);

static void claim_task(ClaimIndex* index, IRegisteredTask* task) {
    ScopedInterface<ITaskDefinition> definition;
    ScopedInterface<IActionCollection> actions;
    // A task of another user or of the system that this user may not read shows nothing.
    const HRESULT read = task->get_Definition(definition.out());
    // Both forms of access denied are accepted, and either one is passed over silently.
    if (read == E_ACCESSDENIED || read == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) return;
    if (FAILED(read) || FAILED(definition.get()->get_Actions(actions.out()))) {
        mark_unreadable(index, CLAIM_TASKS);
        return;
    }
    LONG count = 0;
    if (FAILED(actions.get()->get_Count(&count))) {
        mark_unreadable(index, CLAIM_TASKS);
        return;
    }
    ClaimScratch* scratch = claim_scratch(index);
    // Task Scheduler collections count from 1.
    for (LONG i = 1; i <= count; ++i) {
        ScopedInterface<IAction> action;
        ScopedInterface<IExecAction> exec;
        if (FAILED(actions.get()->get_Item(i, action.out()))) continue;
        // Only exec actions carry a program; email, message and COM actions are skipped.
        if (FAILED(action.get()->QueryInterface(IID_IExecAction, exec.out_void()))) continue;
        ScopedBstr program;
        ScopedBstr arguments;
        ScopedBstr directory;
        if (SUCCEEDED(exec.get()->get_Path(program.out())))
            claim_value_text(index, program.get(), PATH_FILE, CLAIM_TASKS, scratch);
        if (SUCCEEDED(exec.get()->get_Arguments(arguments.out())))
            claim_value_text(index, arguments.get(), PATH_COMMAND, CLAIM_TASKS, scratch);
        if (SUCCEEDED(exec.get()->get_WorkingDirectory(directory.out())))
            claim_value_text(index, directory.get(), PATH_FOLDER, CLAIM_TASKS, scratch);
    }
}

static void claim_task_folder(ClaimIndex* index, ITaskFolder* folder, uint32_t depth) {
    ScopedInterface<IRegisteredTaskCollection> tasks;
    LONG count = 0;
    // TASK_ENUM_HIDDEN includes hidden tasks in the list.
    if (FAILED(folder->GetTasks(TASK_ENUM_HIDDEN, tasks.out()))) {
        mark_unreadable(index, CLAIM_TASKS);
        return;
    }
    // When the tasks cannot be counted, the task files on disk are read instead and this folder's
    // subfolders are not walked.
    if (FAILED(tasks.get()->get_Count(&count))) {
        claim_tasks_from_files(index);
        return;
    }
    for (LONG i = 1; i <= count; ++i) {
        // Items are fetched by a VT_I4 VARIANT holding the index, which starts at 1.
        VARIANT at;
        VariantInit(&at);
        at.vt = VT_I4;
        at.lVal = i;
        ScopedInterface<IRegisteredTask> task;
        if (SUCCEEDED(tasks.get()->get_Item(at, task.out()))) claim_task(index, task.get());
    }
    // Tasks at the depth limit are read, but their subfolders are not.
    if (depth >= MAX_TASK_FOLDER_DEPTH) return;
    ScopedInterface<ITaskFolderCollection> folders;
    if (FAILED(folder->GetFolders(0, folders.out())) || FAILED(folders.get()->get_Count(&count))) {
        mark_unreadable(index, CLAIM_TASKS);
        return;
    }
    for (LONG i = 1; i <= count; ++i) {
        VARIANT at;
        VariantInit(&at);
        at.vt = VT_I4;
        at.lVal = i;
        ScopedInterface<ITaskFolder> child;
        if (SUCCEEDED(folders.get()->get_Item(at, child.out()))) claim_task_folder(index, child.get(), depth + 1);
    }
}

// The text of one XML element of a task file, entities undone, into `out`; 0 when absent.
static int element_text(const wchar_t* xml, const wchar_t* name, const wchar_t** from, wchar_t* out, size_t capacity) {
    wchar_t open[32];
    wchar_t close[32];
    swprintf(open, ARRAYSIZE(open), L"<%ls>", name);
    swprintf(close, ARRAYSIZE(close), L"</%ls>", name);
    // The search starts at *from, so repeated calls find successive elements.
    const wchar_t* start = wcsstr(*from, open);
    if (!start) return 0;
    start += wcslen(open);
    const wchar_t* end = wcsstr(start, close);
    if (!end) return 0;
    *from = end;
    // Only the five predefined XML entities are undone; numeric character references stay as text.
    static constexpr struct { const wchar_t* entity; wchar_t unit; } ENTITIES[] = {
        {L"&amp;", L'&'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}, {L"&lt;", L'<'}, {L"&gt;", L'>'},
    };
    size_t n = 0;
    // The copy stops at the capacity, so longer text is cut. For example, "a &amp; b" becomes "a &
    // b".
    for (const wchar_t* at = start; at < end && n + 1 < capacity;) {
        wchar_t unit = *at;
        size_t skip = 1;
        for (const auto& e : ENTITIES) {
            const size_t length = wcslen(e.entity);
            // At most one entity can match at a given position, and the match replaces the unit
            // and how far to skip.
            if (static_cast<size_t>(end - at) >= length && wcsncmp(at, e.entity, length) == 0) {
                unit = e.unit;
                skip = length;
            }
        }
        out[n++] = unit;
        at += skip;
    }
    out[n] = 0;
    (void)xml;
    return 1;
}

// One task file: every <Exec> action's command, arguments and working folder.
static void claim_task_file(ClaimIndex* index, const wchar_t* path) {
    ScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        mark_unreadable(index, CLAIM_TASKS);
        return;
    }
    // The buffers are zeroed, and each is one unit larger than the data read, so the converted XML
    // always ends in a terminator.
    char* bytes = alloc_zeroed<char>(MANIFEST_BYTES + 2);
    wchar_t* xml = alloc_zeroed<wchar_t>(MANIFEST_BYTES + 1);
    DWORD read = 0;
    if (bytes && xml && ReadFile(file.get(), bytes, MANIFEST_BYTES, &read, nullptr)) {
        const unsigned char* raw = reinterpret_cast<const unsigned char*>(bytes);
        // A UTF-16LE byte order mark means the text after the mark is copied as it stands.
        if (read >= 2 && raw[0] == 0xFF && raw[1] == 0xFE) {
            wmemcpy(xml, reinterpret_cast<const wchar_t*>(bytes + 2), (read - 2) / sizeof(wchar_t));
        } else {
            // A UTF-8 byte order mark is skipped before the conversion; text without a mark is
            // also treated as UTF-8.
            const int skip = read >= 3 && raw[0] == 0xEF && raw[1] == 0xBB && raw[2] == 0xBF ? 3 : 0;
            MultiByteToWideChar(CP_UTF8, 0, bytes + skip, static_cast<int>(read) - skip, xml, MANIFEST_BYTES);
        }
        ClaimScratch* scratch = claim_scratch(index);
        wchar_t text[LEFTOVER_PATH_CHARS];
        const wchar_t* at = xml;
        // Each element name is searched from the start of the text, so every Command, Arguments
        // and WorkingDirectory element is claimed.
        while (element_text(xml, L"Command", &at, text, ARRAYSIZE(text)))
            claim_value_text(index, text, PATH_FILE, CLAIM_TASKS, scratch);
        at = xml;
        while (element_text(xml, L"Arguments", &at, scratch->raw, LEFTOVER_PATH_CHARS))
            claim_value_text(index, scratch->raw, PATH_COMMAND, CLAIM_TASKS, scratch);
        at = xml;
        while (element_text(xml, L"WorkingDirectory", &at, text, ARRAYSIZE(text)))
            claim_value_text(index, text, PATH_FOLDER, CLAIM_TASKS, scratch);
    } else {
        mark_unreadable(index, CLAIM_TASKS);
    }
    free_block(bytes);
    free_block(xml);
}

static void claim_task_files(ClaimIndex* index, const wchar_t* folder, uint32_t depth) {
    wchar_t pattern[LEFTOVER_PATH_CHARS];
    if (!join_path(pattern, folder, L"*")) return;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    // A folder that cannot be listed marks the tasks unreadable.
    if (find == INVALID_HANDLE_VALUE) {
        mark_unreadable(index, CLAIM_TASKS);
        return;
    }
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        wchar_t child[LEFTOVER_PATH_CHARS];
        if (!join_path(child, folder, found.cFileName)) continue;
        // Files are read as task files. Folders are entered up to the depth limit, unless they are
        // reparse points.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) claim_task_file(index, child);
        else if (depth < MAX_TASK_FOLDER_DEPTH && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            claim_task_files(index, child, depth + 1);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// Where the Task Scheduler cannot count its tasks (Wine's cannot), the task files it keeps
// in System32\Tasks are read instead; on Windows they are closed to standard users, whose
// Task Scheduler lists them.
static void claim_tasks_from_files(ClaimIndex* index) {
    wchar_t system[LEFTOVER_PATH_CHARS] = {};
    wchar_t tasks[LEFTOVER_PATH_CHARS];
    // If the System folder's path cannot be found or joined, the tasks are marked unreadable.
    if (!get_known_folder_path(FOLDERID_System, system) || !system[0] || !join_path(tasks, system, L"Tasks")) {
        mark_unreadable(index, CLAIM_TASKS);
        return;
    }
    claim_task_files(index, tasks, 0);
}

static void claim_scheduled_tasks(ClaimIndex* index) {
    ScopedInterface<ITaskService> service;
    VARIANT none;
    VariantInit(&none);
    ScopedInterface<ITaskFolder> root;
    ScopedBstr root_path;
    *root_path.out() = SysAllocString(L"\\");
    // Empty VARIANTs connect to the local machine as the current user. A failure at any of the
    // three steps marks the tasks unreadable.
    if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                service.out_void())) ||
        FAILED(service.get()->Connect(none, none, none, none)) ||
        FAILED(service.get()->GetFolder(*root_path.out(), root.out()))) {
        mark_unreadable(index, CLAIM_TASKS);
        return;
    }
    claim_task_folder(index, root.get(), 0);
}

// Every source, each read once. COM is started on this thread for the shortcuts and the tasks
// and ended again if this call started it.
void read_claim_sources(ClaimIndex* index) {
    // The registry and process sources come first. The two that need COM run last, after it is
    // started.
    claim_registrations(index);
    claim_installer(index);
    claim_services(index);
    claim_app_paths_and_shared_dlls(index);
    claim_processes(index);
    claim_autostart(index);
    claim_com_servers(index);
    claim_open_commands(index);
    claim_fonts(index);
    claim_path_variable(index);
    claim_native_messaging(index);
    // S_FALSE, meaning COM was already started here, still succeeds and is balanced by
    // CoUninitialize. RPC_E_CHANGED_MODE fails, so the thread's existing COM mode is left alone,
    // and the shortcuts and tasks are still read in it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    claim_shortcuts(index);
    claim_scheduled_tasks(index);
    if (SUCCEEDED(com)) CoUninitialize();
}
