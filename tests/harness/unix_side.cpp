// Wine's Linux names and Linux programs started from the test side (see unix_side.h).
#include "unix_side.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace zt {
namespace {

using ToUnix = char*(CDECL*)(const wchar_t*);
using Spawn = LONG(CDECL*)(char* const*, int);

// Looks up an export of an already loaded module by name and casts it to F. The result is null
// when the export is absent.
template <typename F>
F wine_export(const wchar_t* module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), name)));
}

}  // namespace

bool unix_name(const wchar_t* dos_path, char* out, size_t capacity) {
    // Looked up once per process through the static.
    static const ToUnix to_unix = wine_export<ToUnix>(L"kernel32.dll", "wine_get_unix_file_name");
    if (capacity == 0) return false;
    out[0] = 0;
    if (!to_unix) return false;
    char* name = to_unix(dos_path);
    if (!name) return false;
    const size_t length = strlen(name);
    // The name is copied only when it fits with its terminator. The buffer from Wine is freed in
    // either case, and out stays empty on failure.
    const bool fits = length < capacity;
    if (fits) memcpy(out, name, length + 1);
    HeapFree(GetProcessHeap(), 0, name);
    return fits;
}

bool run_unix(const char* const* argv) {
    static const Spawn spawn = wine_export<Spawn>(L"ntdll.dll", "__wine_unix_spawnvp");
    // Succeeds only when the export exists and the spawn returns 0.
    return spawn && spawn(const_cast<char* const*>(argv), 1) == 0;
}

bool make_unix_link(const wchar_t* link, const wchar_t* target) {
    // Wine is asked only for the folder, which exists; the link's own name is added here.
    wchar_t parent[MAX_PATH * 4];
    const size_t length = wcslen(link);
    if (length >= ARRAYSIZE(parent)) return false;
    wmemcpy(parent, link, length + 1);
    // "C:\t\link" splits into the folder "C:\t" and the name "link".
    wchar_t* slash = wcsrchr(parent, L'\\');
    if (!slash) return false;
    *slash = 0;
    char unix_parent[UNIX_PATH_BYTES];
    char unix_target[UNIX_PATH_BYTES];
    char unix_link[UNIX_PATH_BYTES];
    if (!unix_name(parent, unix_parent, sizeof(unix_parent)) || !unix_name(target, unix_target, sizeof(unix_target)))
        return false;
    // %ls converts the wide link name to a narrow string, which is appended to the Unix folder
    // after a slash.
    const int written = _snprintf(unix_link, sizeof(unix_link), "%s/%ls", unix_parent, slash + 1);
    if (written <= 0 || static_cast<size_t>(written) >= sizeof(unix_link)) return false;
    const char* const argv[] = {"/bin/ln", "-s", unix_target, unix_link, nullptr};
    return run_unix(argv);
}

}  // namespace zt
