// The application shell: what other subsystems call.
#pragma once
#include <windows.h>
#include "fs/text.h"

// The main window's class: one open window of the program is one window of this class.
inline constexpr wchar_t MAIN_CLASS_NAME[] = L"ZorvekCleanerMain";

[[nodiscard]] int app_main(HINSTANCE instance, const wchar_t* command_line, int show_state);

// The member of a pair for the main window's current language.
[[nodiscard]] const wchar_t* pick_text(const TextPair& pair);
