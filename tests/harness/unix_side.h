// The Linux side of the test prefix: Wine's Linux names for DOS paths, and Linux programs run
// on them, for what Wine cannot do itself (make a symbolic link, take write permission off a
// directory, remove names Win32 cannot address). Test only: it relies on Wine's own exports.
#pragma once
#include <windows.h>

namespace zt {

constexpr size_t UNIX_PATH_BYTES = 4096;

// The Linux path Wine gives a DOS path (the last name may not exist yet); false when Wine does
// not answer or the name does not fit `capacity` bytes.
[[nodiscard]] bool unix_name(const wchar_t* dos_path, char* out, size_t capacity);
// Runs a Linux program (`argv[0]` a full path, the list ending with nullptr) and waits for it;
// true when it ended with status 0.
[[nodiscard]] bool run_unix(const char* const* argv);
// A symbolic link at the DOS path `link` to the DOS path `target`.
[[nodiscard]] bool make_unix_link(const wchar_t* link, const wchar_t* target);

}  // namespace zt
