// The shipped executable: a 64-bit GUI image that imports only system DLLs, with its
// manifest, icon group and version resources.
#include "driver.h"
#include "zt.h"
#include "fixture.h"

#include <cstring>
#include <cwchar>

// Reads the headers as 64-bit from wherever the DOS header's e_lfanew points, and returns null
// only when the file is shorter than a DOS header or lacks its signature; the PE signature itself
// is checked by the test below.
static const IMAGE_NT_HEADERS64* nt_headers(const zt::FileBytes& image) {
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.bytes);
    if (image.size < sizeof(*dos) || dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.bytes + dos->e_lfanew);
}

// Turns a relative virtual address into a pointer into the file bytes: it finds the section whose
// range holds the address and adds the offset within that section to the section's file offset.
// For example, with VirtualAddress 0x2000 and PointerToRawData 0x600, address 0x2010 gives bytes +
// 0x610. It returns null when no section holds the address.
static const BYTE* at_rva(const zt::FileBytes& image, DWORD rva) {
    const IMAGE_NT_HEADERS64* nt = nt_headers(image);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->SizeOfRawData)
            return image.bytes + section->PointerToRawData + (rva - section->VirtualAddress);
    }
    return nullptr;
}

// A name counts as a system DLL only when a file of that name exists directly in the system
// directory. The directory must leave 80 characters for the backslash and the name, so an
// unreadable or overlong directory gives false.
static bool is_system_dll(const char* name) {
    wchar_t path[MAX_PATH];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH - 80) return false;
    _snwprintf(path + n, MAX_PATH - n - 1, L"\\%hs", name);
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// The first positional argument becomes the program under test only when no path is set yet, so
// every test calls this first.
static void prepare() {
    if (!gui::app_path()[0] && zt::positional(0)) gui::set_app_path(zt::positional(0));
}

ZT_TEST(executable_is_a_64_bit_gui_image_importing_only_system_dlls) {
    prepare();
    zt::FileBytes image;
    ZT_REQUIRE(zt::read_whole_file(gui::app_path(), &image));
    const IMAGE_NT_HEADERS64* nt = nt_headers(image);
    ZT_REQUIRE(nt && nt->Signature == IMAGE_NT_SIGNATURE);
    ZT_CHECK_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    ZT_CHECK_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    ZT_CHECK_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    // The import directory's address is mapped through the sections because the image is read as a
    // file, not loaded.
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at_rva(image, dir.VirtualAddress));
    ZT_REQUIRE(import != nullptr);
    int count = 0;
    // The descriptor array ends at the entry whose Name is zero. Each name not found in the system
    // directory fails one check and is printed.
    for (; import->Name; ++import, ++count) {
        auto* name = reinterpret_cast<const char*>(at_rva(image, import->Name));
        ZT_REQUIRE(name != nullptr);
        if (!ZT_CHECK(is_system_dll(name))) zt::print(L"    imports %hs\n", name);
    }
    ZT_CHECK(count > 0);
}

// Copies the resource's bytes and appends a terminator so strstr can search them. It fails when
// the resource is missing or too large: with capacity 8192, an 8191-byte manifest fits and an
// 8192-byte one does not.
static bool resource_text(HMODULE module, const wchar_t* type, const wchar_t* name, char* out, DWORD capacity) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return false;
    const DWORD size = SizeofResource(module, found);
    const void* data = LockResource(LoadResource(module, found));
    if (!data || size + 1 > capacity) return false;
    memcpy(out, data, size);
    out[size] = 0;
    return true;
}

ZT_TEST(manifest_binds_common_controls_6_as_invoker_per_monitor_aware_on_windows_10) {
    prepare();
    // Loaded only as data and image resources, so resources can be read without running the
    // program's code.
    HMODULE module = LoadLibraryExW(gui::app_path(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ZT_REQUIRE(module != nullptr);
    // Static storage keeps the 8 KB buffer off the test's stack.
    static char manifest[8192];
    ZT_REQUIRE(resource_text(module, RT_MANIFEST, MAKEINTRESOURCEW(1), manifest, sizeof(manifest)));
    static const char* const wanted[] = {
        "name=\"ZORVEK.Cleaner\" version=\"1.3.5.0\"",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "level=\"asInvoker\" uiAccess=\"false\"",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>",
    };
    // Each fragment must appear as an exact substring, so attribute order and spacing in the
    // manifest must match these texts.
    for (const char* text : wanted)
        if (!ZT_CHECK(strstr(manifest, text) != nullptr)) zt::print(L"    missing %hs\n", text);
    FreeLibrary(module);
}

#pragma pack(push, 2)
// Packing to 2 bytes leaves no padding before the DWORD, which gives 14 bytes per entry and a
// 6-byte header in front.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved, type, count;
    // Only one element is declared; the test reads three, after first requiring the count to be 3.
    GroupIconEntry entries[1];
};
#pragma pack(pop)

ZT_TEST(icon_group_101_has_16_32_and_48_pixel_32_bit_images) {
    prepare();
    HMODULE module = LoadLibraryExW(gui::app_path(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ZT_REQUIRE(module != nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(101), RT_GROUP_ICON);
    ZT_REQUIRE(found != nullptr);
    auto* group = static_cast<const GroupIconHeader*>(LockResource(LoadResource(module, found)));
    ZT_REQUIRE(group != nullptr);
    ZT_REQUIRE_EQ(group->count, 3);
    static constexpr int sizes[] = {16, 32, 48};
    for (int i = 0; i < 3; ++i) {
        ZT_CHECK_EQ(group->entries[i].width, sizes[i]);
        ZT_CHECK_EQ(group->entries[i].height, sizes[i]);
        ZT_CHECK_EQ(group->entries[i].bit_count, 32);
    }
    // Loading a 32 by 32 image through the normal loader shows that the group resolves to a usable
    // icon.
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, 32, 32, 0));
    ZT_CHECK(icon != nullptr);
    if (icon) DestroyIcon(icon);
    FreeLibrary(module);
}

ZT_TEST(version_resource_names_the_product) {
    prepare();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(gui::app_path(), &ignored);
    ZT_REQUIRE(size > 0);
    // The block is sized by GetFileVersionInfoSizeW and zeroed before GetFileVersionInfoW fills
    // it.
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
    ZT_REQUIRE(GetFileVersionInfoW(gui::app_path(), 0, size, block));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query returns the fixed-size block of numeric versions.
    ZT_REQUIRE(VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&fixed), &length));
    ZT_CHECK_EQ(fixed->dwFileVersionMS, DWORD{0x00010003});
    ZT_CHECK_EQ(fixed->dwFileVersionLS, DWORD{0x00050000});
    ZT_CHECK_EQ(fixed->dwProductVersionMS, DWORD{0x00010003});
    ZT_CHECK_EQ(fixed->dwProductVersionLS, DWORD{0x00050000});
    struct Row { const wchar_t* key; const wchar_t* want; };
    static constexpr Row rows[] = {
        {L"\\StringFileInfo\\040904B0\\FileDescription", L"ZORVEK CLEANER"},
        {L"\\StringFileInfo\\040904B0\\ProductName", L"ZORVEK CLEANER"},
        {L"\\StringFileInfo\\040904B0\\OriginalFilename", L"ZORVEK_CLEANER.exe"},
        {L"\\StringFileInfo\\040904B0\\FileVersion", L"1.3.5.0"},
    };
    for (const Row& row : rows) {
        wchar_t* value = nullptr;
        // A key that cannot be queried counts as one failed check and skips the comparison,
        // leaving value null.
        if (!ZT_CHECK(VerQueryValueW(block, row.key, reinterpret_cast<void**>(&value), &length))) continue;
        ZT_CHECK_EQ(static_cast<const wchar_t*>(value), row.want);
    }
    // fixed and value point into this block, so they must not be used after it is freed.
    HeapFree(GetProcessHeap(), 0, block);
}
