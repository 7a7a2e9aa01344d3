// The application shell: what other subsystems call.
#pragma once
#include <windows.h>
#include "fs/text.h"

[[nodiscard]] int app_main(HINSTANCE instance, const wchar_t* command_line, int show_state);

// The member of a pair for the main window's current language.
[[nodiscard]] const wchar_t* pick_text(const TextPair& pair);
