// Zero-filled blocks from the process heap, and a scoped kernel handle.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

template <typename T>
[[nodiscard]] inline T* alloc_zeroed(size_t count) {
    if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * sizeof(T)));
}

inline void free_block(void* block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

// Owns one kernel handle; both null and INVALID_HANDLE_VALUE count as empty.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE h) : handle_(h) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { reset(); }

    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr) {
        if (valid()) CloseHandle(handle_);
        handle_ = h;
    }
    // Closes now; false when there was nothing to close or CloseHandle failed (GetLastError
    // then holds why). Closing a delete handle is what deletes, so its result matters.
    [[nodiscard]] bool close() {
        const HANDLE h = detach();
        if (!h || h == INVALID_HANDLE_VALUE) return false;
        return CloseHandle(h) != 0;
    }
    [[nodiscard]] HANDLE detach() {
        HANDLE h = handle_;
        handle_ = nullptr;
        return h;
    }

private:
    HANDLE handle_ = nullptr;
};
