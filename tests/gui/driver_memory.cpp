// Reads the program's own globals out of its memory, by the addresses its symbol table gives.
#include "driver.h"
#include "fixture.h"

#include <tlhelp32.h>
#include <cstring>

namespace gui {
namespace {

// This is the cache size. Once it is full, lookups still work but read the file again each time.
constexpr int MAX_SYMBOLS = 16;

struct KnownSymbol {
    char name[64];
    DWORD rva;
};

KnownSymbol g_symbols[MAX_SYMBOLS];
int g_symbol_count = 0;

// The bounds are checked by subtraction, so a huge offset plus bytes cannot overflow past the
// size.
bool inside(const zt::FileBytes& image, size_t offset, size_t bytes) {
    return offset <= image.size && bytes <= image.size - offset;
}

// Walks the COFF symbol table that the linker leaves in the image; a value there counts from
// the start of the symbol's section.
DWORD find_rva(const zt::FileBytes& image, const char* symbol) {
    if (!inside(image, 0, sizeof(IMAGE_DOS_HEADER))) return 0;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.bytes);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || !inside(image, dos->e_lfanew, sizeof(IMAGE_NT_HEADERS64))) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.bytes + dos->e_lfanew);
    const IMAGE_FILE_HEADER& header = nt->FileHeader;
    const auto* sections = IMAGE_FIRST_SECTION(nt);
    const size_t table = header.PointerToSymbolTable;
    const size_t count = header.NumberOfSymbols;
    // The string table follows the symbol table directly, so its start and size come from the
    // table's end.
    if (table == 0 || !inside(image, table, count * IMAGE_SIZEOF_SYMBOL)) return 0;
    const char* strings = reinterpret_cast<const char*>(image.bytes + table + count * IMAGE_SIZEOF_SYMBOL);
    const size_t strings_size = image.size - (table + count * IMAGE_SIZEOF_SYMBOL);
    const size_t wanted = strlen(symbol);
    for (size_t i = 0; i < count; ++i) {
        const auto* entry = reinterpret_cast<const IMAGE_SYMBOL*>(image.bytes + table + i * IMAGE_SIZEOF_SYMBOL);
        // The buffer starts zeroed, so an 8-character short name, which has no terminator of its
        // own, still ends in one. Long names are cut at 63 characters.
        char name[64] = {};
        // A zero in the first four bytes marks a long name, whose other half is an offset into the
        // string table.
        if (entry->N.Name.Short != 0) {
            memcpy(name, entry->N.ShortName, 8);
        } else if (entry->N.Name.Long < strings_size) {
            strncpy(name, strings + entry->N.Name.Long, sizeof(name) - 1);
        }
        const bool match = strlen(name) == wanted && memcmp(name, symbol, wanted) == 0;
        // Section numbers count from 1. Zero and negative values are not real sections, so those
        // symbols are skipped.
        if (match && entry->SectionNumber > 0 && entry->SectionNumber <= header.NumberOfSections)
            return sections[entry->SectionNumber - 1].VirtualAddress + entry->Value;
        // The symbol's auxiliary records are skipped so that they are not read as symbols.
        i += entry->NumberOfAuxSymbols;
    }
    return 0;
}

// The function returns 0 when the name is not found. Only found names are cached, so a missing
// name rereads the whole file on each call.
DWORD symbol_rva(const char* symbol) {
    for (int i = 0; i < g_symbol_count; ++i)
        if (strcmp(g_symbols[i].name, symbol) == 0) return g_symbols[i].rva;
    zt::FileBytes image;
    DWORD rva = 0;
    if (zt::read_whole_file(app_path(), &image)) rva = find_rva(image, symbol);
    if (rva != 0 && g_symbol_count < MAX_SYMBOLS && strlen(symbol) < sizeof(g_symbols[0].name)) {
        strcpy(g_symbols[g_symbol_count].name, symbol);
        g_symbols[g_symbol_count++].rva = rva;
    }
    return rva;
}

// The first module of a process's module list is its executable.
ULONG_PTR image_base_of(DWORD process_id) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process_id);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    MODULEENTRY32W module{};
    module.dwSize = sizeof(module);
    const ULONG_PTR base = Module32FirstW(snapshot, &module) ? reinterpret_cast<ULONG_PTR>(module.modBaseAddr) : 0;
    CloseHandle(snapshot);
    return base;
}

}  // namespace

// The image base is looked up once and kept in app. The result is 0 when either the base or the
// symbol is unknown.
ULONG_PTR global_address(App* app, const char* symbol) {
    if (!app->process.hProcess) return 0;
    if (!app->image_base) app->image_base = image_base_of(app->process.dwProcessId);
    const DWORD rva = symbol_rva(symbol);
    return app->image_base && rva ? app->image_base + rva : 0;
}

bool read_global(App* app, const char* symbol, size_t offset, void* out, size_t bytes) {
    const ULONG_PTR base = global_address(app, symbol);
    if (!base) return false;
    SIZE_T got = 0;
    // offset reaches into the global, for example a field 8 bytes into a structure. Exactly bytes
    // bytes must be read for success.
    const auto* address = reinterpret_cast<const void*>(base + offset);
    return ReadProcessMemory(app->process.hProcess, address, out, bytes, &got) && got == bytes;
}

}  // namespace gui
