// Safe file-system access: what other subsystems call.
#pragma once
#include <windows.h>
#include <cstdint>

// ---- Stop request ------------------------------------------------------------------------
// Long walks poll the stop request between entries; the operation worker points it at the
// flag the main window sets when it is closed during an operation.
void set_stop_flag(const volatile int32_t* flag);
[[nodiscard]] int is_stop_requested();

// ---- Names and paths ---------------------------------------------------------------------

// ---- Handle chains and file identity -----------------------------------------------------

// ---- Directory listing by handle ---------------------------------------------------------
