// What the program holds while it runs: kernel handles, GDI and USER objects, private bytes.
// Each figure comes from the best witness the platform offers; which one was used is kept.
#include "driver.h"
#include "fixture.h"

#include <psapi.h>
#include <winternl.h>
#include <cstddef>

namespace gui {
namespace {

// Every process's GDI objects sit in its own handle table, found through its PEB. Windows and
// Wine lay a 64-bit entry out the same way: the object, the owner, the handle's upper word, the
// type (0 for a free entry) and a user pointer.
struct GdiEntry {
    UINT64 object;
    USHORT owner_process;
    USHORT lock;
    USHORT unique;
    UCHAR type;
    UCHAR flags;
    UINT64 user_pointer;
};
static_assert(sizeof(GdiEntry) == 24);
constexpr size_t GDI_ENTRY_COUNT = 0x10000;
constexpr size_t PEB_GDI_TABLE_OFFSET = 0xF8;

using QueryProcess = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);

ULONG_PTR gdi_table_of(HANDLE process) {
    const auto query = reinterpret_cast<QueryProcess>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (!query) return 0;
    PROCESS_BASIC_INFORMATION basic{};
    if (query(process, ProcessBasicInformation, &basic, sizeof(basic), nullptr) < 0 || !basic.PebBaseAddress) return 0;
    ULONG_PTR table = 0;
    SIZE_T got = 0;
    const auto* at = reinterpret_cast<const BYTE*>(basic.PebBaseAddress) + PEB_GDI_TABLE_OFFSET;
    if (!ReadProcessMemory(process, at, &table, sizeof(table), &got) || got != sizeof(table)) return 0;
    return table;
}

// Entries in use in a process's table; -1 when it cannot be read.
int count_gdi_entries(HANDLE process, GdiEntry* scratch) {
    const ULONG_PTR table = gdi_table_of(process);
    if (!table) return -1;
    SIZE_T got = 0;
    const SIZE_T bytes = GDI_ENTRY_COUNT * sizeof(GdiEntry);
    if (!ReadProcessMemory(process, reinterpret_cast<const void*>(table), scratch, bytes, &got) || got != bytes)
        return -1;
    int used = 0;
    for (size_t i = 0; i < GDI_ENTRY_COUNT; ++i)
        if (scratch[i].type != 0) ++used;
    return used;
}

// The table is believed only once a brush made here shows up in this process's own table
// under its handle and leaves it again when deleted.
bool gdi_table_layout_holds() {
    const ULONG_PTR table = gdi_table_of(GetCurrentProcess());
    if (!table) return false;
    const auto* entries = reinterpret_cast<const volatile GdiEntry*>(table);
    HBRUSH brush = CreateSolidBrush(0x00123456);
    if (!brush) return false;
    const auto value = reinterpret_cast<ULONG_PTR>(brush);
    const volatile GdiEntry& entry = entries[value & 0xFFFF];
    const bool present = entry.type != 0 && entry.unique == ((value >> 16) & 0xFFFF);
    DeleteObject(brush);
    return present && entry.type == 0;
}

struct WindowTally {
    DWORD process_id;
    int count;
};

BOOL CALLBACK count_child(HWND window, LPARAM data) {
    auto* tally = reinterpret_cast<WindowTally*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == tally->process_id) ++tally->count;
    return TRUE;
}

BOOL CALLBACK count_top_level(HWND window, LPARAM data) {
    auto* tally = reinterpret_cast<WindowTally*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != tally->process_id) return TRUE;
    ++tally->count;
    EnumChildWindows(window, count_child, data);   // children at every depth
    return TRUE;
}

int g_gdi_layout = -1;   // unknown until first asked

}  // namespace

bool measure_process(HANDLE process, DWORD process_id, ProcessFigures* out) {
    *out = {};
    out->handles = zt::count_process_handles(process_id);

    out->gdi_objects = static_cast<int>(GetGuiResources(process, GR_GDIOBJECTS));
    out->gdi_source = L"GetGuiResources";
    if (out->gdi_objects == 0) {
        if (g_gdi_layout < 0) g_gdi_layout = gdi_table_layout_holds() ? 1 : 0;
        out->gdi_objects = -1;
        out->gdi_source = L"none";
        GdiEntry* scratch = static_cast<GdiEntry*>(
            VirtualAlloc(nullptr, GDI_ENTRY_COUNT * sizeof(GdiEntry), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (g_gdi_layout == 1 && scratch) {
            out->gdi_objects = count_gdi_entries(process, scratch);
            if (out->gdi_objects >= 0) out->gdi_source = L"GDI handle table";
        }
        if (scratch) VirtualFree(scratch, 0, MEM_RELEASE);
    }

    out->user_objects = static_cast<int>(GetGuiResources(process, GR_USEROBJECTS));
    out->user_source = L"GetGuiResources";
    if (out->user_objects == 0) {
        WindowTally tally{process_id, 0};
        EnumWindows(count_top_level, reinterpret_cast<LPARAM>(&tally));
        out->user_objects = tally.count;
        out->user_source = L"windows";
    }

    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof(memory);
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory)))
        return false;
    // Wine fills the counters of another process from what Linux tells of it and leaves
    // PrivateUsage at 0 there; its page-file usage is the process's anonymous memory.
    out->private_bytes = memory.PrivateUsage;
    out->memory_source = L"PrivateUsage";
    if (out->private_bytes == 0) {
        out->private_bytes = memory.PagefileUsage;
        out->memory_source = L"PagefileUsage";
    }
    return out->handles >= 0 && out->private_bytes > 0;
}

void FigureTrack::add(const ProcessFigures& figures) {
    if (samples == 0) first = figures;
    last = figures;
    if (samples == 0 || figures.handles > peak.handles) peak.handles = figures.handles;
    if (samples == 0 || figures.gdi_objects > peak.gdi_objects) peak.gdi_objects = figures.gdi_objects;
    if (samples == 0 || figures.user_objects > peak.user_objects) peak.user_objects = figures.user_objects;
    if (samples == 0 || figures.private_bytes > peak.private_bytes) peak.private_bytes = figures.private_bytes;
    ++samples;
}

}  // namespace gui
