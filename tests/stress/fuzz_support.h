// Shared pieces of the randomized hostile-input suites: a small seeded generator, texts built
// from hostile units or from mutated valid samples, memory placed against an inaccessible page
// so any read or write past its end faults at once, and a fault report naming the case.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "zt.h"

namespace fuzz {

// splitmix64: tiny, fast, and the same sequence on every machine for a given seed.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. bound - 1; bound > 0.
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
    bool chance(uint32_t one_in) { return below(one_in) == 0; }
};

// What a fault report says about the case that was running.
inline char g_case_label[160] = "";
inline unsigned long long g_case_number = 0;
inline uint64_t g_seed = 0;
inline char g_case_detail[400] = "";  // optional: what the case was fed, for a fault report

inline void set_case(const char* label, unsigned long long number) {
    strncpy(g_case_label, label, sizeof(g_case_label) - 1);
    g_case_number = number;
}

// A crash inside the code under test would otherwise end the process without a word.
inline LONG WINAPI report_fault(EXCEPTION_POINTERS* info) {
    HMODULE module = nullptr;
    wchar_t module_name[MAX_PATH] = L"?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(info->ExceptionRecord->ExceptionAddress), &module))
        GetModuleFileNameW(module, module_name, MAX_PATH);
    zt::print(L"  FAULT 0x%08lx at %p (%ls + 0x%llx) in case %hs #%llu (seed 0x%llx)\n    %hs\n",
              info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress, module_name,
              static_cast<unsigned long long>(static_cast<uint8_t*>(info->ExceptionRecord->ExceptionAddress) -
                                              reinterpret_cast<uint8_t*>(module)),
              g_case_label, g_case_number, static_cast<unsigned long long>(g_seed), g_case_detail);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

inline void install_fault_report() {
    SetUnhandledExceptionFilter(report_fault);
}

// `bytes` of read-write memory whose last byte is the last one before a PAGE_NOACCESS page:
// `end_aligned(n)` hands out n bytes that end exactly at the inaccessible page.
class GuardedBlock {
public:
    explicit GuardedBlock(size_t bytes) {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        usable_ = (bytes + page - 1) / page * page;
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, usable_ + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!base_) return;
        DWORD old = 0;
        if (!VirtualProtect(base_ + usable_, page, PAGE_NOACCESS, &old)) {
            VirtualFree(base_, 0, MEM_RELEASE);
            base_ = nullptr;
        }
    }
    ~GuardedBlock() {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
    bool valid() const { return base_ != nullptr; }
    uint8_t* end_aligned(size_t bytes) { return bytes <= usable_ ? base_ + usable_ - bytes : nullptr; }
    // A wide text of `length` units plus its terminator, ending against the inaccessible page.
    wchar_t* place_text(const wchar_t* text, size_t length) {
        wchar_t* at = reinterpret_cast<wchar_t*>(end_aligned((length + 1) * sizeof(wchar_t)));
        if (!at) return nullptr;
        wmemcpy(at, text, length);
        at[length] = 0;
        return at;
    }
    char* place_bytes(const char* text, size_t length) {
        char* at = reinterpret_cast<char*>(end_aligned(length + 1));
        if (!at) return nullptr;
        memcpy(at, text, length);
        at[length] = 0;
        return at;
    }

private:
    uint8_t* base_ = nullptr;
    size_t usable_ = 0;
};

// An output buffer of `capacity` units followed by guard units that must stay untouched.
constexpr size_t GUARD_UNITS = 16;
constexpr wchar_t GUARD_UNIT = 0xFDD1;  // a noncharacter no routine has a reason to write

inline void arm_guard(wchar_t* buffer, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i) buffer[i] = 0xFDD0;
    for (size_t i = 0; i < GUARD_UNITS; ++i) buffer[capacity + i] = GUARD_UNIT;
}

inline bool guard_intact(const wchar_t* buffer, size_t capacity) {
    for (size_t i = 0; i < GUARD_UNITS; ++i)
        if (buffer[capacity + i] != GUARD_UNIT) return false;
    return true;
}

inline bool terminated_within(const wchar_t* buffer, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i)
        if (buffer[i] == 0) return true;
    return false;
}

// Units that break naive text code: controls, quotes, separators, surrogate halves, right-to-
// left and Arabic letters, noncharacters, and letters whose case only Unicode knows.
inline constexpr wchar_t HOSTILE_UNITS[] = {
    L'\t', L'\n', L'\r', 0x01, 0x1F, 0x7F, L' ', L'"', L'\\', L'/', L':', L'*', L'?', L'<', L'>', L'|',
    L',', L'.', L'-', L'(', L')', L'[', L']', L'{', L'}', L'%', L'@', L'#', L'&', L'=', L'_', L'\'',
    0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x200F, 0x202E, 0x061F, 0x0627, 0x0644, 0x0661, 0xFEFF, 0xFFFD,
    0xFFFF, 0x00C9, 0x00E9, 0x0130, 0x0131, 0x212A, 0x00A0, 0x3000, L'0', L'9', L'a', L'Z', L'e', L'x',
};

inline wchar_t random_unit(Random& random) {
    switch (random.below(5)) {
    case 0: return HOSTILE_UNITS[random.below(ARRAYSIZE(HOSTILE_UNITS))];
    case 1: return static_cast<wchar_t>(0x20 + random.below(0x5F));     // printable ASCII
    case 2: return static_cast<wchar_t>(0x0600 + random.below(0x100));  // Arabic block
    case 3: return static_cast<wchar_t>(0xD800 + random.below(0x800));  // lone surrogate halves
    default: return static_cast<wchar_t>(1 + random.below(0xFFFF));     // anything but NUL
    }
}

// Random length biased to short texts, with the occasional very long one.
inline size_t random_length(Random& random, size_t longest) {
    size_t length;
    switch (random.below(8)) {
    case 0: length = random.below(4); break;
    case 1: length = longest - 4 + random.below(8); break;  // around the limit, both sides
    case 2: length = random.below(static_cast<uint32_t>(longest + 64)); break;
    default: length = random.below(48); break;
    }
    return length;
}

// Replaces, inserts, deletes or duplicates units of a NUL-terminated text in place; `capacity`
// is the buffer's size in units, terminator included.
inline size_t mutate(Random& random, wchar_t* text, size_t length, size_t capacity) {
    const uint32_t edits = 1 + random.below(4);
    for (uint32_t e = 0; e < edits; ++e) {
        const size_t at = length ? random.below(static_cast<uint32_t>(length + 1)) : 0;
        switch (random.below(6)) {
        case 0:
            if (at < length) text[at] = random_unit(random);
            break;
        case 1:
            if (length + 1 < capacity) {
                wmemmove(text + at + 1, text + at, length - at);
                text[at] = random_unit(random);
                ++length;
            }
            break;
        case 2:
            if (at < length) {
                wmemmove(text + at, text + at + 1, length - at - 1);
                --length;
            }
            break;
        case 3:  // flip the ASCII case of one letter
            if (at < length && ((text[at] | 0x20) >= L'a' && (text[at] | 0x20) <= L'z')) text[at] ^= 0x20;
            break;
        case 4: {  // repeat a slice, which makes long runs of quotes, backslashes or digits
            const size_t span = 1 + random.below(8);
            const size_t copies = 1 + random.below(40);
            for (size_t c = 0; c < copies && at + span <= length && length + span < capacity; ++c) {
                wmemmove(text + at + span, text + at, length - at);
                length += span;
            }
            break;
        }
        default:
            if (at < length) length = at;  // cut short
            break;
        }
    }
    text[length] = 0;
    return length;
}

// Fills `text` (capacity units, terminator included) with random units; returns the length.
inline size_t random_text(Random& random, wchar_t* text, size_t capacity, size_t longest) {
    size_t length = random_length(random, longest);
    if (length >= capacity) length = capacity - 1;
    for (size_t i = 0; i < length; ++i) text[i] = random_unit(random);
    text[length] = 0;
    return length;
}

// A text for a failure message: printable ASCII as is, everything else as \uXXXX, cut short.
inline const wchar_t* visible(const wchar_t* text, wchar_t* out, size_t capacity) {
    size_t at = 0;
    for (size_t i = 0; text[i] && at + 8 < capacity; ++i) {
        if (text[i] >= 0x20 && text[i] < 0x7F) {
            out[at++] = text[i];
        } else {
            _snwprintf(out + at, 7, L"\\u%04X", static_cast<unsigned>(text[i]));
            at += 6;
        }
        if (i > 160) {
            out[at++] = L'…';
            break;
        }
    }
    out[at] = 0;
    return out;
}

inline uint64_t seed_for(const char* suite, uint64_t base) {
    uint64_t h = base;
    for (const char* c = suite; *c; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 0x100000001B3ull;
    return h;
}

}  // namespace fuzz
