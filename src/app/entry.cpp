// The process entry: with arguments the command line runs without a window; without, it hands
// the instance, the command line after the program name and the start-up show state to app_main.
#include <windows.h>
#include "app/app.h"
#include "cli/cli.h"

static const wchar_t* skip_program_name(const wchar_t* line) {
    if (!line) return L"";
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    GetStartupInfoW(&startup);
    const int show_state = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    const wchar_t* arguments = skip_program_name(GetCommandLineW());
    if (*arguments) return cli_main();
    return app_main(instance, arguments, show_state);
}
