// The program's private window messages.
#pragma once
#include <windows.h>

constexpr UINT WM_OPERATION_DONE = WM_APP + 1;   // operation worker -> main window
constexpr UINT WM_LEFTOVERS_DONE = WM_APP + 7;   // leftover worker -> tools page
constexpr UINT WM_TOOL_VERSIONS = WM_APP + 20;  // version reader -> tools page
constexpr UINT WM_CHILD_LAUNCHED = WM_APP + 21;  // tool launcher -> tools page
constexpr UINT WM_PROGRAMS_READ = WM_APP + 30;  // program list reader -> tools page
