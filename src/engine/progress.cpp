// The shared count of files processed, which the window's progress reads.
#include <windows.h>

#include "engine/engine.h"

alignas(8) volatile uint64_t files_processed = 0;

// The main window reads the counter while the worker advances it, so the add must be atomic;
// the signed view of the same 64 bits is what the interlocked call takes.
void count_file_processed() {
    InterlockedIncrement64(reinterpret_cast<volatile LONG64*>(&files_processed));
}
