// Benchmark 13: a leftover folder moved into a recovery set, file by file through its own
// verified handle with a record each, against the verified deletion of a twin of it.
//   --files COUNT: two twin trees of COUNT files in 50 folders under the local application data.
#include <windows.h>
#include <knownfolders.h>
#include <cwchar>

#include "bench.h"
#include "engine/engine.h"
#include "fs/fs.h"
#include "uninstall/uninstall_internal.h"

namespace {

// The move may take at most 1.5 times as long as the verified deletion of its twin.
constexpr double MOVE_TARGET = 1.5;
constexpr uint32_t FOLDERS = 50;

// This creates root, which fails if it already exists, then folder00 to folder49 under it, and
// deals the file numbers round-robin. Folder f gets f, f + 50, f + 100 and so on below files, so
// 10,000 files give 200 per folder and file 123 is folder23\state000123.dat. The first failure
// returns false and leaves the partial tree.
bool make_twin(const wchar_t* root, uint32_t files) {
    if (!CreateDirectoryW(root, nullptr)) return false;
    // Every file gets the same 700 bytes: a 'z' followed by zeros.
    static const char content[700] = {'z'};
    for (uint32_t folder = 0; folder < FOLDERS; ++folder) {
        wchar_t directory[PATH_BUFFER_CHARS];
        bench::format(directory, ARRAYSIZE(directory), L"%ls\\folder%02u", root, folder);
        if (!CreateDirectoryW(directory, nullptr)) return false;
        for (uint32_t n = folder; n < files; n += FOLDERS) {
            wchar_t file[PATH_BUFFER_CHARS];
            bench::format(file, ARRAYSIZE(file), L"%ls\\state%06u.dat", directory, n);
            // CREATE_NEW fails on an existing file, so a name reused within the tree stops the
            // build.
            HANDLE handle = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE) return false;
            DWORD written = 0;
            // A short write counts as a failure. The handle is closed before the result is
            // checked, so it is closed on both paths.
            const bool ok = WriteFile(handle, content, sizeof(content), &written, nullptr) && written == sizeof(content);
            CloseHandle(handle);
            if (!ok) return false;
        }
    }
    return true;
}

// Only the file count is kept. The byte, folder and skipped counts are discarded, and the drive
// letter is the root's first character.
OwnedTree* scan_twin(const wchar_t* root, uint64_t* files) {
    uint64_t bytes = 0;
    uint32_t folders = 0;
    uint32_t skipped = 0;
    return scan_owned_tree(root, root[0], files, &bytes, &folders, &skipped);
}

struct Timed {
    double seconds;
    uint64_t files;
};

// Only remove_owned_tree is inside the timing, and its count of removed folders is dropped.
Timed time_deletion(OwnedTree* tree) {
    uint64_t deleted = 0;
    uint32_t removed = 0;
    const double start = bench::now_seconds();
    remove_owned_tree(tree, &deleted, &removed);
    return {bench::now_seconds() - start, deleted};
}

// The writer is zeroed on the process heap. The timing covers beginning, filling and ending the
// recovery set together, so opening and closing the set count as move time. If begin_recovery_set
// fails, the elapsed time comes back with 0 files, and the completeness row then fails.
Timed time_move(OwnedTree* tree) {
    RecoveryWriter* writer = static_cast<RecoveryWriter*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(RecoveryWriter)));
    // An allocation failure returns 0 seconds, which makes the ratio 0, and the verdict requires a
    // ratio above 0.
    if (!writer) return {0, 0};
    uint64_t moved = 0;
    uint32_t removed = 0;
    const double start = bench::now_seconds();
    if (begin_recovery_set(writer, L"Zt Bench Program")) {
        move_owned_tree(tree, recovery_target(writer), &moved, &removed);
        end_recovery_set(writer);
    }
    const double seconds = bench::now_seconds() - start;
    HeapFree(GetProcessHeap(), 0, writer);
    return {seconds, moved};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The default is 10,000 files. "--files" is only read when a value follows it, and a
    // non-numeric value becomes 0 through _wtoi.
    uint32_t files = 10000;
    for (int i = 1; i + 1 < argc; ++i)
        if (wcscmp(argv[i], L"--files") == 0) files = static_cast<uint32_t>(_wtoi(argv[i + 1]));
    wchar_t local[PATH_BUFFER_CHARS] = {};
    if (!get_known_folder_path(FOLDERID_LocalAppData, local)) {
        bench::fail(L"13: no local application data folder");
        return 1;
    }
    wchar_t moved_root[PATH_BUFFER_CHARS];
    wchar_t deleted_root[PATH_BUFFER_CHARS];
    // Named for this run: under Wine the emptied folders of an earlier run stay behind.
    bench::format(moved_root, ARRAYSIZE(moved_root), L"%ls\\Zt Bench Moved %lu", local, GetCurrentProcessId());
    bench::format(deleted_root, ARRAYSIZE(deleted_root), L"%ls\\Zt Bench Deleted %lu", local, GetCurrentProcessId());
    bench::progress(L"13: making two trees of %u files\n", files);
    if (!make_twin(moved_root, files) || !make_twin(deleted_root, files)) {
        bench::fail(L"13: the twin trees could not be made under %ls", local);
        return 1;
    }
    uint64_t moved_files = 0;
    uint64_t deleted_files = 0;
    // Both trees are scanned before either timing starts, so scanning is in neither figure.
    OwnedTree* to_move = scan_twin(moved_root, &moved_files);
    OwnedTree* to_delete = scan_twin(deleted_root, &deleted_files);
    // Each scan must count exactly the requested files, or nothing is timed.
    if (!to_move || !to_delete || moved_files != files || deleted_files != files) {
        bench::fail(L"13: the twins scanned as %llu and %llu files of %u", bench::ull(moved_files), bench::ull(deleted_files), files);
        return 1;
    }
    bench::progress(L"13: deleting one twin, moving the other\n");
    // The deletion always runs before the move.
    const Timed deletion = time_deletion(to_delete);
    const Timed move = time_move(to_move);
    free_owned_tree(to_move);
    free_owned_tree(to_delete);
    DeletedTotals purged{};
    (void)delete_recovery_sets(0, &purged);

    // A 3.0 s move against a 2.5 s deletion gives 1.20 x, which meets the target. A deletion time
    // of 0 gives a ratio of 0, which fails the verdict.
    const double ratio = deletion.seconds > 0 ? move.seconds / deletion.seconds : 0;
    wchar_t figure[200];
    wchar_t value[200];
    bench::format(figure, ARRAYSIZE(figure), L"Move to recovery of %u files / verified deletion of a twin", files);
    bench::format(value, ARRAYSIZE(value), L"%.2f x (move %.2f s, deletion %.2f s)", ratio, move.seconds, deletion.seconds);
    bench::row(L"13", figure, value, L"<= 1.5 x", bench::verdict(ratio > 0 && ratio <= MOVE_TARGET));
    bench::format(value, ARRAYSIZE(value), L"moved %llu, deleted %llu of %u", bench::ull(move.files), bench::ull(deletion.files), files);
    // Complete only when the moved, deleted and purged counts all equal the requested file count.
    const bool complete = move.files == files && deletion.files == files && purged.files == files;
    bench::row(L"13", L"Every file moved, deleted, and purged from recovery", value, L"all", bench::verdict(complete));
    return bench::failed() ? 1 : 0;
}
