// Benchmarks 1 to 4, in one process so that every ratio compares figures of the same run:
//   1. scan_directory over a Chromium-style cache of 100,000 files in 1,000 directories,
//      against the floor of listing each directory and opening each file once;
//   2. delete_verified over the scanned set, against a plain DeleteFileW loop over a twin;
//   3. the scan plan's Windows temp category over a 12-level temp tree of 50,000 files;
//   4. compare_with_last_clean with 250,000 candidates in each set.
// The fixtures are made from the Linux side by bench/make_fixtures.py; the names and counts
// below must match it. `--directories N` scales benchmarks 1 to 3 (1,000 by default).
#include <windows.h>
#include <winternl.h>

#include <cwchar>

#include "bench.h"
#include "call_count.h"
#include "scan_records.h"
#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

namespace {

// The default scale of benchmarks 1 to 3. FULL_FILES, 100,000, is also the size benchmark 4 scales
// the scan time to.
constexpr uint32_t FULL_DIRECTORIES = 1000;
constexpr uint32_t FILES_PER_DIRECTORY = 100;
constexpr uint64_t FULL_FILES = uint64_t{FULL_DIRECTORIES} * FILES_PER_DIRECTORY;
// A cache directory is <local app data>\<root>\Profile N\<leaf>, with N counted from 1. The twin
// repeats the same shape under TWIN_ROOT.
constexpr wchar_t CACHE_ROOT[] = L"Google\\Chrome\\User Data";
constexpr wchar_t TWIN_ROOT[] = L"Google\\Chrome Twin\\User Data";
constexpr wchar_t CACHE_LEAF[] = L"Cache\\Cache_Data";
// Looked for directly under the temp folder.
constexpr wchar_t TREE_ROOT[] = L"zbench-tree";
// Per cache directory of the scale: 50 tree files, 30 of them old enough, 20 too new.
constexpr uint64_t TREE_OLD_PER_DIRECTORY = 30;
constexpr uint64_t TREE_NEW_PER_DIRECTORY = 20;
// Benchmark 2's chunk size, and also the smallest --directories value wmain accepts.
constexpr uint32_t DELETE_CHUNK_DIRECTORIES = 50;
// 2,500 directories of 100 files each give 250,000 candidates in each comparison set.
constexpr uint32_t COMPARE_DIRECTORIES = 2500;
constexpr uint64_t COMPARE_FILES = uint64_t{COMPARE_DIRECTORIES} * FILES_PER_DIRECTORY;

// Ratio targets of benchmarks 1 and 2, and benchmark 4's share of the scan time (5 %).
constexpr double SCAN_TARGET = 1.5;
constexpr double CLEAN_TARGET = 2.0;
constexpr double COMPARE_TARGET = 0.05;

// Characters in each path slot and path buffer here, the same 1024 that local_appdata and
// temp_folder fill.
constexpr size_t PATH_CHARS = 1024;

// The directory paths of one cache tree, PATH_CHARS each.
struct DirectoryList {
    wchar_t* paths;
    uint32_t count;
};

// Slot i starts i * 1024 characters into paths.
const wchar_t* path_at(const DirectoryList& list, uint32_t i) { return list.paths + size_t{i} * PATH_CHARS; }

// Makes one allocation of count * 1024 characters; 1,000 directories take 1,024,000 characters.
// Directory i is "Profile i+1", so the first ends in "Profile 1\Cache\Cache_Data". Returns false
// only when the allocation fails.
[[nodiscard]] bool make_cache_list(DirectoryList* list, const wchar_t* local, const wchar_t* root, uint32_t count) {
    list->count = count;
    list->paths = alloc_zeroed<wchar_t>(size_t{count} * PATH_CHARS);
    if (!list->paths) return false;
    for (uint32_t i = 0; i < count; ++i)
        bench::format(list->paths + size_t{i} * PATH_CHARS, PATH_CHARS, L"%ls\\%ls\\Profile %u\\%ls", local, root,
                      i + 1, CACHE_LEAF);
    return true;
}

// Counts the files, not the subfolders, of every directory in the list. It is used to check the
// fixtures before a benchmark and to count what is left after one.
[[nodiscard]] uint64_t files_in(const DirectoryList& list) {
    uint64_t files = 0;
    for (uint32_t i = 0; i < list.count; ++i) files += bench::plain_directory(path_at(list, i), bench::PLAIN_LIST);
    return files;
}

// Wall time and the calls made, summed over the pieces of one measured pass.
struct Timed {
    double seconds;
    bench::CallTally calls;
};

// The start of one timed piece: the clock and a copy of the call tally.
struct Stopwatch {
    double start;
    bench::CallTally before;
};

// The tally is copied before the clock is read, and stop_piece reads the clock before copying
// again, so both copies stay outside the timed span.
void start_piece(Stopwatch* watch) {
    bench::read_call_tally(&watch->before);
    watch->start = bench::now_seconds();
}

// Adds this piece's seconds and calls to timed. Many pieces of one pass add into the same Timed,
// which must therefore start zeroed.
void stop_piece(const Stopwatch& watch, Timed* timed) {
    timed->seconds += bench::now_seconds() - watch.start;
    bench::CallTally after;
    bench::read_call_tally(&after);
    bench::CallTally piece;
    bench::subtract_tally(after, watch.before, &piece);
    for (int c = 0; c < bench::CALL_KIND_COUNT; ++c) {
        for (int t = 0; t < bench::TARGET_KIND_COUNT; ++t) {
            timed->calls.calls[c][t] += piece.calls[c][t];
            timed->calls.ticks[c][t] += piece.ticks[c][t];
        }
    }
}

// Seconds a pass spent in GetFileInformationByHandle. Under Wine each call asks the mount
// manager, in another process, for the volume serial number: about a millisecond that Windows
// does not pay, and that hides every other difference between two passes.
double identity_seconds(const Timed& timed) {
    // Sums GetFileInformationByHandle's time over every target.
    double seconds = 0;
    for (int t = 0; t < bench::TARGET_KIND_COUNT; ++t) seconds += bench::tally_seconds(timed.calls, bench::CALL_IDENTITY, t);
    return seconds;
}

// Subtracts each side's GetFileInformationByHandle time and prints the ratio of what is left. For
// example, 30 s with 20 s of identity against 12 s with 8 s prints 2.50 x. The row is information
// only, with no verdict.
void row_without_identity(const wchar_t* number, const wchar_t* figure, const Timed& ours, const Timed& theirs) {
    const double ours_rest = ours.seconds - identity_seconds(ours);
    const double theirs_rest = theirs.seconds - identity_seconds(theirs);
    wchar_t value[256];
    bench::format(value, ARRAYSIZE(value), L"%.2f x (%.1f s against %.1f s)", ours_rest / theirs_rest, ours_rest,
                  theirs_rest);
    bench::row(number, figure, value, L"-", bench::VERDICT_INFO);
}

// ---- What single calls cost here ----------------------------------------------------------

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryInformationFileFunction = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
constexpr ULONG FILE_INTERNAL_INFORMATION_CLASS = 6;

// Names and handles for up to 100 files of one directory. The handles that the first timed open
// fills are read by the timed queries that follow it.
struct CallCostProbe {
    const wchar_t* directory;
    wchar_t names[FILES_PER_DIRECTORY][64];
    uint32_t count;
    HANDLE handles[FILES_PER_DIRECTORY];
    HANDLE directory_handle;
    NtCreateFileFunction nt_create_file;
    NtQueryInformationFileFunction nt_query_file;
};

// Gives "\\?\<directory>\<name><suffix>". out must hold PATH_CHARS + 8 characters, which every
// caller's buffer does.
void file_path(const CallCostProbe& probe, uint32_t i, const wchar_t* suffix, wchar_t* out) {
    bench::format(out, PATH_CHARS + 8, L"\\\\?\\%ls\\%ls%ls", probe.directory, probe.names[i], suffix);
}

// Runs `call` once per file of the probe and notes the mean time per call.
template <typename Call>
void time_call(CallCostProbe* probe, const wchar_t* label, Call call) {
    // note_call_costs returns before any timing when it found no file, so count is not zero here.
    const double start = bench::now_seconds();
    for (uint32_t i = 0; i < probe->count; ++i) call(probe, i);
    const double per_call = (bench::now_seconds() - start) / probe->count;
    bench::note(L"1", L"  %-62ls %8.1f us", label, per_call * 1e6);
}

// The same open that examine_file and floor_directory make.
HANDLE open_for_attributes(const CallCostProbe& probe, uint32_t i) {
    wchar_t path[PATH_CHARS + 8];
    file_path(probe, i, L"", path);
    return CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Skips both failed forms: INVALID_HANDLE_VALUE from CreateFileW, and null where NtCreateFile
// failed and left the slot as it was. Every slot ends null.
void close_all(CallCostProbe* probe) {
    for (uint32_t i = 0; i < probe->count; ++i) {
        if (probe->handles[i] != INVALID_HANDLE_VALUE && probe->handles[i]) CloseHandle(probe->handles[i]);
        probe->handles[i] = nullptr;
    }
}

// The calls the scan and the clean make, and cheaper calls that could stand in for some of
// them, each timed over the files of one fixture directory.
void note_call_costs(const wchar_t* directory) {
    // Runs with call counting installed but outside any Stopwatch piece, so these calls reach no
    // benchmark's figures.
    auto* probe = alloc_zeroed<CallCostProbe>(1);
    if (!probe) return;
    probe->directory = directory;
    wchar_t pattern[PATH_CHARS + 8];
    bench::format(pattern, ARRAYSIZE(pattern), L"\\\\?\\%ls\\*", directory);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        free_block(probe);
        return;
    }
    // Keeps at most 100 file names. format cuts a longer name at 63 characters.
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && probe->count < FILES_PER_DIRECTORY)
            bench::format(probe->names[probe->count++], 64, L"%ls", data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    probe->nt_create_file = reinterpret_cast<NtCreateFileFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
    probe->nt_query_file = reinterpret_cast<NtQueryInformationFileFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")));
    // Nothing is timed without a file or without both ntdll entry points.
    if (probe->count == 0 || !probe->nt_create_file || !probe->nt_query_file) {
        free_block(probe);
        return;
    }

    bench::note(L"1", L"cost of single calls, mean over the %u files of %ls:", probe->count, directory);
    // The order matters here. This step fills handles, the queries below read them, and the
    // CloseHandle step closes them and nulls the slots.
    time_call(probe, L"CreateFileW, file, read attributes (the scan's open)", [](CallCostProbe* p, uint32_t i) {
        p->handles[i] = open_for_attributes(*p, i);
    });
    time_call(probe, L"GetFileInformationByHandle", [](CallCostProbe* p, uint32_t i) {
        BY_HANDLE_FILE_INFORMATION info;
        (void)GetFileInformationByHandle(p->handles[i], &info);
    });
    time_call(probe, L"GetFileInformationByHandleEx(FileBasicInfo)", [](CallCostProbe* p, uint32_t i) {
        FILE_BASIC_INFO info;
        (void)GetFileInformationByHandleEx(p->handles[i], FileBasicInfo, &info, sizeof(info));
    });
    time_call(probe, L"GetFileInformationByHandleEx(FileStandardInfo)", [](CallCostProbe* p, uint32_t i) {
        FILE_STANDARD_INFO info;
        (void)GetFileInformationByHandleEx(p->handles[i], FileStandardInfo, &info, sizeof(info));
    });
    time_call(probe, L"GetFileInformationByHandleEx(FileIdInfo)", [](CallCostProbe* p, uint32_t i) {
        FILE_ID_INFO info;
        (void)GetFileInformationByHandleEx(p->handles[i], FileIdInfo, &info, sizeof(info));
    });
    time_call(probe, L"NtQueryInformationFile(FileInternalInformation): the file index", [](CallCostProbe* p, uint32_t i) {
        IO_STATUS_BLOCK io;
        LARGE_INTEGER index;
        (void)p->nt_query_file(p->handles[i], &io, &index, sizeof(index), FILE_INTERNAL_INFORMATION_CLASS);
    });
    time_call(probe, L"GetFileInformationByHandleEx(FileNameInfo): path within the volume",
              [](CallCostProbe* p, uint32_t i) {
                  // Room for FILE_NAME_INFO with a name of up to PATH_CHARS characters plus its
                  // header, aligned for the structure.
                  alignas(8) BYTE buffer[2 * PATH_CHARS + 16];
                  (void)GetFileInformationByHandleEx(p->handles[i], FileNameInfo, buffer, sizeof(buffer));
              });
    time_call(probe, L"GetFinalPathNameByHandleW, VOLUME_NAME_DOS (the scan's check)", [](CallCostProbe* p, uint32_t i) {
        wchar_t path[PATH_CHARS + 8];
        (void)GetFinalPathNameByHandleW(p->handles[i], path, ARRAYSIZE(path), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    time_call(probe, L"GetFinalPathNameByHandleW, VOLUME_NAME_NT", [](CallCostProbe* p, uint32_t i) {
        wchar_t path[PATH_CHARS + 8];
        (void)GetFinalPathNameByHandleW(p->handles[i], path, ARRAYSIZE(path), FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    });
    time_call(probe, L"CloseHandle, file", [](CallCostProbe* p, uint32_t i) {
        CloseHandle(p->handles[i]);
        p->handles[i] = nullptr;
    });

    wchar_t directory_path[PATH_CHARS + 8];
    bench::format(directory_path, ARRAYSIZE(directory_path), L"\\\\?\\%ls", directory);
    // Held open so the relative opens below can name files against it. CreateFileW needs backup
    // semantics to open a directory at all.
    probe->directory_handle = CreateFileW(directory_path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe->directory_handle != INVALID_HANDLE_VALUE) {
        // The name is the bare file name, relative to the held handle, and UNICODE_STRING lengths
        // count bytes without a terminator. FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE
        // access, which is asked for with it. A failed open leaves the slot null for close_all.
        time_call(probe, L"NtCreateFile relative to the held directory handle", [](CallCostProbe* p, uint32_t i) {
            UNICODE_STRING name;
            name.Buffer = p->names[i];
            name.Length = static_cast<USHORT>(wcslen(p->names[i]) * sizeof(wchar_t));
            name.MaximumLength = name.Length;
            OBJECT_ATTRIBUTES attributes;
            InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, p->directory_handle, nullptr);
            IO_STATUS_BLOCK io;
            HANDLE handle = nullptr;
            if (p->nt_create_file(&handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                  FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                                  nullptr, 0) >= 0)
                p->handles[i] = handle;
        });
        close_all(probe);
        // Opens the same directory once per file, to time one level of the scan's chain.
        time_call(probe, L"CreateFileW, directory, chain level", [](CallCostProbe* p, uint32_t i) {
            wchar_t path[PATH_CHARS + 8];
            bench::format(path, ARRAYSIZE(path), L"\\\\?\\%ls", p->directory);
            p->handles[i] = CreateFileW(path, FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr);
        });
        close_all(probe);
        CloseHandle(probe->directory_handle);
    }
    time_call(probe, L"GetFileAttributesW, existing file", [](CallCostProbe* p, uint32_t i) {
        wchar_t path[PATH_CHARS + 8];
        file_path(*p, i, L"", path);
        (void)GetFileAttributesW(path);
    });
    // The ".gone" suffix names a file next to each real one that is not expected to exist.
    time_call(probe, L"GetFileAttributesW, missing file", [](CallCostProbe* p, uint32_t i) {
        wchar_t path[PATH_CHARS + 8];
        file_path(*p, i, L".gone", path);
        (void)GetFileAttributesW(path);
    });
    time_call(probe, L"CreateFileW, missing file (the proof of absence)", [](CallCostProbe* p, uint32_t i) {
        wchar_t path[PATH_CHARS + 8];
        file_path(*p, i, L".gone", path);
        HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    });
    // The root is built from the directory's drive letter, for example "C:\".
    time_call(probe, L"GetDriveTypeW (once per chain)", [](CallCostProbe* p, uint32_t) {
        const wchar_t root[] = {p->directory[0], L':', L'\\', 0};
        (void)GetDriveTypeW(root);
    });
    free_block(probe);
}

// ---- 1. Scan against the floor -------------------------------------------------------------

// What any safe scanner pays at least for one directory: list it, open each file once for
// its attributes and read them through the handle.
uint64_t floor_directory(const wchar_t* directory) {
    // Opens with the same flags as the scan's open and counts a file only when it was opened and
    // identified.
    uint64_t opened = 0;
    wchar_t pattern[PATH_CHARS + 8];
    wchar_t path[PATH_CHARS + 8];
    bench::format(pattern, ARRAYSIZE(pattern), L"\\\\?\\%ls\\*", directory);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        bench::format(path, ARRAYSIZE(path), L"\\\\?\\%ls\\%ls", directory, data.cFileName);
        HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // A file that fails to open is skipped and not counted, so opened falls short of files and
        // run_scan_benchmark reports it.
        if (file == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(file, &info)) opened += 1;
        CloseHandle(file);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return opened;
}

struct ScanFigures {
    double scan_seconds;
    double floor_seconds;
    uint64_t files;
};

// Floor and scan take turns directory by directory, each going first every other time, so
// that a busy moment of the machine or a warm cache favours neither.
[[nodiscard]] bool run_scan_benchmark(ScanSet* set, const DirectoryList& cache, ScanFigures* figures) {
    // The expected count assumes exactly 100 files in each directory.
    const uint64_t files = uint64_t{cache.count} * FILES_PER_DIRECTORY;
    const uint64_t present = files_in(cache);
    // Every per-file figure divides by files, so a fixture with another count fails benchmark 1,
    // and benchmarks 2 to 4 do not run.
    if (present != files) {
        bench::fail(L"1: the cache fixture holds %llu files, expected %llu", bench::ull(present), bench::ull(files));
        return false;
    }
    // Times single calls on the first cache directory before the timed passes start.
    note_call_costs(path_at(cache, 0));

    clear_scan_set(set);
    // The scan plan carries one chain from directory to directory; so does this run.
    KeptChain* kept = alloc_zeroed<KeptChain>(1);
    // The chain is released and freed after the loop.
    if (!kept) return false;
    // scan_time is left empty here and filled on the next line.
    ScanContext context{set, {}, kept};
    GetSystemTimeAsFileTime(&context.scan_time);
    // The drive letter is taken from the first cache path, which, like the others, starts with the
    // local app data folder's drive.
    set->drive_letter = path_at(cache, 0)[0];
    // The heap is walked before and after the loop. The difference, divided by files, is the
    // bytes-per-candidate note.
    const bench::HeapFigures heap_before = bench::heap_figures();
    Timed floor{};
    Timed scan{};
    uint64_t opened = 0;
    for (uint32_t i = 0; i < cache.count; ++i) {
        if (i % 100 == 0) bench::progress(L"  1: directory %u of %u\n", i, cache.count);
        for (int turn = 0; turn < 2; ++turn) {
            Stopwatch watch;
            start_piece(&watch);
            // Even directories run the floor first and odd ones run the scan first: directory 0
            // goes floor then scan, directory 1 goes scan then floor.
            if ((turn == 0) == (i % 2 == 0)) {
                opened += floor_directory(path_at(cache, i));
                stop_piece(watch, &floor);
            } else {
                scan_directory(&context, path_at(cache, i), CATEGORY_BROWSER_CACHE, 0, RULE_CHROMIUM_CACHE);
                stop_piece(watch, &scan);
            }
        }
    }
    const bench::HeapFigures heap_after = bench::heap_figures();
    release_kept_chain(kept);
    free_block(kept);
    if (opened != files) bench::fail(L"1: the floor opened %llu files", bench::ull(opened));
    // The scan must have taken every file as a candidate, with none inaccessible and the set not
    // partial. Otherwise benchmark 1 fails and returns false, so benchmarks 2 to 4 are skipped.
    if (set->candidates.count != files || set->inaccessible_count != 0 || set->partial) {
        bench::fail(L"1: the scan found %llu candidates, %d inaccessible, partial %d", bench::ull(set->candidates.count),
                    set->inaccessible_count, set->partial);
        return false;
    }
    figures->scan_seconds = scan.seconds;
    figures->floor_seconds = floor.seconds;
    figures->files = files;
    // For example, a 1.2 s scan against a 1.0 s floor gives 1.20 x, which is met since it is at
    // most 1.5.
    const double ratio = scan.seconds / floor.seconds;
    wchar_t value[256];
    wchar_t figure[256];
    bench::format(value, ARRAYSIZE(value), L"%.2f x (scan %.1f s, floor %.1f s)", ratio, scan.seconds, floor.seconds);
    bench::format(figure, ARRAYSIZE(figure), L"Scan of %llu cache files in %u directories / floor", bench::ull(files),
                  cache.count);
    bench::row(L"1", figure, value, L"<= 1.5 x", bench::verdict(ratio <= SCAN_TARGET));
    bench::format(value, ARRAYSIZE(value), L"%.0f files/s (floor %.0f files/s)", files / scan.seconds,
                  files / floor.seconds);
    bench::row(L"1", L"Scan rate", value, L"-", bench::VERDICT_INFO);
    row_without_identity(L"1", L"... leaving out GetFileInformationByHandle's time on both sides", scan, floor);
    bench::note(L"1", L"one pass each, floor and scan taking turns directory by directory");
    // Counts the separators in the first cache path, which is the depth shown in the note.
    int depth = 0;
    for (const wchar_t* p = path_at(cache, 0); *p; ++p) depth += *p == L'\\';
    // Chain levels per directory are the successful directory opens divided by the number of
    // directories; a figure below the depth means some levels were kept from the directory before.
    bench::note(L"1", L"per file: scan %.1f us, floor %.1f us; %.1f chain levels opened per directory, the rest kept "
                      L"from the directory before (the cache folders lie %d levels below the root)",
                scan.seconds * 1e6 / files, floor.seconds * 1e6 / files,
                static_cast<double>(scan.calls.calls[bench::CALL_OPEN][bench::TARGET_DIRECTORY]) / cache.count, depth);
    bench::note(L"1", L"the real scan set's records: %.0f heap bytes per candidate (heap walk)",
                static_cast<double>(heap_after.busy_bytes - heap_before.busy_bytes) / files);
    bench::print_groups(L"1", L"floor", floor.calls, static_cast<double>(files), cache.count, floor.seconds);
    bench::print_groups(L"1", L"scan", scan.calls, static_cast<double>(files), cache.count, scan.seconds);
    bench::print_tally(L"1", L"floor calls", floor.calls, static_cast<double>(files), L"files", floor.seconds);
    bench::print_tally(L"1", L"scan calls", scan.calls, static_cast<double>(files), L"files", scan.seconds);
    return true;
}

// ---- 2. Verified deletion against a plain loop --------------------------------------------

// Full paths of every file of some twin directories, listed before the clock starts.
struct PathList {
    // Paths packed one after another, each followed by its terminator. used and capacity count
    // characters, not bytes.
    wchar_t* text;
    size_t used;
    size_t capacity;
    uint64_t count;
};

// Refills the list from the start. A path is added only while PATH_CHARS + 2 characters remain.
// When they run out, the listing of that directory stops, and each later directory stops at the
// same check.
void list_files(const DirectoryList& twin, uint32_t first, uint32_t end, PathList* list) {
    list->used = 0;
    list->count = 0;
    wchar_t pattern[PATH_CHARS + 8];
    for (uint32_t i = first; i < end; ++i) {
        bench::format(pattern, ARRAYSIZE(pattern), L"%ls\\*", path_at(twin, i));
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(pattern, &data);
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            if (list->used + PATH_CHARS + 2 > list->capacity) break;
            wchar_t* at = list->text + list->used;
            bench::format(at, PATH_CHARS, L"%ls\\%ls", path_at(twin, i), data.cFileName);
            list->used += wcslen(at) + 1;
            list->count += 1;
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
}

// Sums each outcome's count and bytes, so the checks and notes after the loop see the whole run,
// not only the last chunk.
void add_outcomes(ScanSet* total, const ScanSet& part) {
    auto add = [](CountAndBytes* a, const CountAndBytes& b) {
        a->count += b.count;
        a->bytes += b.bytes;
    };
    add(&total->deleted, part.deleted);
    add(&total->deferred, part.deferred);
    add(&total->verified_absent, part.verified_absent);
    add(&total->replaced, part.replaced);
    add(&total->unverified, part.unverified);
    add(&total->remained, part.remained);
    total->changed_count += part.changed_count;
    total->failed_count += part.failed_count;
}

// delete_verified runs over the scanned set in chunks of 50 directories, each chunk followed
// or preceded by the plain loop over the same 50 directories of the twin.
void run_clean_benchmark(ScanSet* set, const DirectoryList& cache, const DirectoryList& twin) {
    // The expected count assumes 100 files in each scanned directory.
    const uint64_t files = uint64_t{cache.count} * FILES_PER_DIRECTORY;
    // The twin must hold as many files as the scanned cache, so that both sides delete the same
    // number.
    const uint64_t twin_files = files_in(twin);
    if (twin_files != files) {
        bench::fail(L"2: the twin fixture holds %llu files, expected %llu", bench::ull(twin_files), bench::ull(files));
        return;
    }
    PathList plain_paths{};
    // 160 characters for each of a full chunk's 5,000 paths: 800,000 characters.
    plain_paths.capacity = size_t{DELETE_CHUNK_DIRECTORIES} * FILES_PER_DIRECTORY * 160;
    plain_paths.text = alloc_zeroed<wchar_t>(plain_paths.capacity);
    // One set, in static storage rather than on the stack, is reused for every chunk.
    static ScanSet part;
    if (!plain_paths.text) return;

    ScanSet outcome{};
    Timed verified{};
    Timed plain{};
    uint64_t plain_failures = 0;
    // Reset so that the note afterwards reports this benchmark's count alone.
    files_processed = 0;
    // Walks the scanned set's directory list one chunk at a time, in the order benchmark 1 scanned
    // the directories.
    CandidateDirectory* next = set->first_directory;
    for (uint32_t first = 0, chunk = 0; first < cache.count; first += DELETE_CHUNK_DIRECTORIES, ++chunk) {
        // The last chunk may be short: with 1,030 directories it runs from 1,000 to 1,030.
        const uint32_t end = first + DELETE_CHUNK_DIRECTORIES < cache.count ? first + DELETE_CHUNK_DIRECTORIES : cache.count;
        bench::progress(L"  2: directories %u to %u of %u\n", first, end, cache.count);
        // The chunk's directories, cut out of the set's list for the length of the call.
        part = {};
        part.drive_letter = set->drive_letter;
        part.first_directory = next;
        CandidateDirectory* last = next;
        // Steps end - first - 1 links from the chunk's first directory to its last. A list that
        // runs out first ends the whole loop.
        for (uint32_t i = first + 1; i < end && last; ++i) last = last->next;
        if (!last) break;
        next = last->next;
        // The chunk is cut off the rest of the list, so delete_verified sees only these
        // directories. The link is restored after both turns.
        last->next = nullptr;
        part.last_directory = last;
        // Listed before the clock starts, so the plain loop's time is only its DeleteFileW calls.
        list_files(twin, first, end, &plain_paths);

        for (int turn = 0; turn < 2; ++turn) {
            Stopwatch watch;
            start_piece(&watch);
            // Even chunks run delete_verified first and odd ones run the plain loop first, as
            // benchmark 1 alternates.
            if ((turn == 0) == (chunk % 2 == 0)) {
                delete_verified(&part);
                stop_piece(watch, &verified);
            } else {
                // Steps over each packed path by its length plus the terminator.
                for (size_t at = 0; at < plain_paths.used; at += wcslen(plain_paths.text + at) + 1)
                    if (!DeleteFileW(plain_paths.text + at)) plain_failures += 1;
                stop_piece(watch, &plain);
            }
        }
        // Relinks the chunk, so the set's list is whole again before the next chunk is cut.
        last->next = next;
        add_outcomes(&outcome, part);
        // The pointers are dropped before part is cleared, so clear_scan_set is not handed the
        // directories, which belong to set's list again.
        part.first_directory = nullptr;
        part.last_directory = nullptr;
        clear_scan_set(&part);
    }
    free_block(plain_paths.text);
    // After both passes both trees should be empty. What is left is counted for the proof and for
    // the note.
    const uint64_t left_verified = files_in(cache);
    const uint64_t left_plain = files_in(twin);

    // Proof needs every file deleted and verified absent, no file failed or changed, and nothing
    // left in the scanned tree.
    const bool proven = outcome.verified_absent.count == files && outcome.deleted.count == files &&
                        outcome.failed_count == 0 && outcome.changed_count == 0 && left_verified == 0;
    const double ratio = verified.seconds / plain.seconds;
    wchar_t value[256];
    wchar_t figure[256];
    bench::format(value, ARRAYSIZE(value), L"%.2f x (verified %.1f s, plain %.1f s)", ratio, verified.seconds,
                  plain.seconds);
    bench::format(figure, ARRAYSIZE(figure), L"delete_verified of %llu files / plain DeleteFileW loop", bench::ull(files));
    bench::row(L"2", figure, value, L"<= 2.0 x", bench::verdict(ratio <= CLEAN_TARGET));
    row_without_identity(L"2", L"... leaving out GetFileInformationByHandle's time", verified, plain);
    bench::format(value, ARRAYSIZE(value), L"%llu of %llu proven absent, %llu left on disk",
                  bench::ull(outcome.verified_absent.count), bench::ull(files), bench::ull(left_verified));
    bench::row(L"2", L"Every deleted file proven absent", value, L"all", bench::verdict(proven));
    bench::note(L"2", L"in chunks of %u directories, verified and plain taking turns; files_processed %llu",
                DELETE_CHUNK_DIRECTORIES, bench::ull(files_processed));
    bench::note(L"2", L"outcomes: deleted %llu, verified absent %llu, replaced %llu, changed %llu, failed %llu, "
                      L"deferred %llu; plain loop: %llu failures, %llu files left",
                bench::ull(outcome.deleted.count), bench::ull(outcome.verified_absent.count), bench::ull(outcome.replaced.count),
                bench::ull(outcome.changed_count), bench::ull(outcome.failed_count), bench::ull(outcome.deferred.count),
                bench::ull(plain_failures), bench::ull(left_plain));
    bench::note(L"2", L"per file: verified %.1f us, plain %.1f us", verified.seconds * 1e6 / files,
                plain.seconds * 1e6 / files);
    bench::print_groups(L"2", L"delete_verified", verified.calls, static_cast<double>(files), cache.count,
                        verified.seconds);
    bench::print_groups(L"2", L"plain loop", plain.calls, static_cast<double>(files), twin.count, plain.seconds);
    bench::print_tally(L"2", L"delete_verified calls", verified.calls, static_cast<double>(files), L"files",
                       verified.seconds);
    bench::print_tally(L"2", L"plain loop calls", plain.calls, static_cast<double>(files), L"files", plain.seconds);
}

// ---- 3. The temp category over a deep tree --------------------------------------------------

void run_tree_benchmark(const ScanFigures& scan, uint32_t directories) {
    // At the default scale: 30,000 old files plus 20,000 new ones, 50,000 in all.
    const uint64_t old_files = TREE_OLD_PER_DIRECTORY * directories;
    const uint64_t new_files = TREE_NEW_PER_DIRECTORY * directories;
    const uint64_t tree_files = old_files + new_files;
    wchar_t temp[PATH_CHARS];
    wchar_t tree[PATH_CHARS];
    if (!bench::temp_folder(temp)) {
        bench::fail(L"3: no temp folder");
        return;
    }
    bench::format(tree, ARRAYSIZE(tree), L"%ls\\%ls", temp, TREE_ROOT);
    // The tree is made beforehand outside this program; without it, benchmark 3 fails and returns.
    if (GetFileAttributesW(tree) == INVALID_FILE_ATTRIBUTES) {
        bench::fail(L"3: the tree fixture %ls is missing", tree);
        return;
    }
    bench::progress(L"  3: scan plan, Windows temporary files only\n");
    // Runs through the worker's own record, as the program's scan plan would. The stop flag is
    // pointed at g_operation's and cleared, and the category mask holds one bit.
    ScanSet* set = &g_operation.scan_set;
    clear_scan_set(set);
    set_stop_flag(&g_operation.stop_requested);
    g_operation.stop_requested = 0;
    g_operation.category_mask = 1u << CATEGORY_WINDOWS_TEMP;
    g_operation.drive_letter = temp[0];
    Timed run{};
    Stopwatch watch;
    start_piece(&watch);
    // The whole scan plan, with its root finding, is one timed piece.
    scan_category_roots();
    stop_piece(watch, &run);

    const uint64_t examined = set->candidates.count + static_cast<uint64_t>(set->too_new_count);
    // At least, rather than exactly, so that files the temp folder holds besides the tree still
    // let the check pass.
    const bool complete = set->candidates.count >= old_files && static_cast<uint64_t>(set->too_new_count) >= new_files &&
                          !set->partial;
    // Divided by the fixture's count and compared with benchmark 1's floor per file.
    const double per_file = run.seconds / static_cast<double>(tree_files);
    const double floor_per_file = scan.floor_seconds / static_cast<double>(scan.files);
    wchar_t value[256];
    wchar_t figure[256];
    bench::format(value, ARRAYSIZE(value), L"%.0f files/s (%.1f s)", tree_files / run.seconds, run.seconds);
    bench::format(figure, ARRAYSIZE(figure), L"Temp tree, 12 levels, %llu files, scan plan category 1", bench::ull(tree_files));
    bench::row(L"3", figure, value, L"-", bench::VERDICT_INFO);
    bench::format(value, ARRAYSIZE(value), L"%.2f x (%.1f us against %.1f us)", per_file / floor_per_file,
                  per_file * 1e6, floor_per_file * 1e6);
    bench::row(L"3", L"Temp tree time per file / benchmark 1 floor per file", value, L"-", bench::VERDICT_INFO);
    bench::format(value, ARRAYSIZE(value), L"%llu candidates, %d too new, %d directories, partial %d",
                  bench::ull(set->candidates.count), set->too_new_count, set->directories_inspected, set->partial);
    wchar_t target[128];
    bench::format(target, ARRAYSIZE(target), L">= %llu + %llu, not partial", bench::ull(old_files), bench::ull(new_files));
    bench::row(L"3", L"Temp tree found every file", value, target, bench::verdict(complete));
    bench::note(L"3", L"examined %llu files in %d directories: %.1f files per directory; inaccessible %d",
                bench::ull(examined), set->directories_inspected,
                set->directories_inspected ? static_cast<double>(examined) / set->directories_inspected : 0.0,
                set->inaccessible_count);
    bench::print_groups(L"3", L"scan plan", run.calls, static_cast<double>(tree_files), set->directories_inspected,
                        run.seconds);
    bench::print_tally(L"3", L"scan plan calls", run.calls, static_cast<double>(tree_files), L"files", run.seconds);
    // Leaves the worker's set empty for benchmark 4.
    clear_scan_set(set);
}

// ---- 4. The comparison with the last clean ---------------------------------------------------

// Of every 20 files of the new scan, one has a name the last clean never saw and one holds
// another file at the same path; the rest are the very same files.
[[nodiscard]] bool build_comparison_sets(ScanSet* last, ScanSet* current, const wchar_t* local) {
    wchar_t path[PATH_CHARS];
    wchar_t name[64];
    // Numbers every file across all directories, from 0 to 249,999.
    uint32_t index = 0;
    for (uint32_t d = 0; d < COMPARE_DIRECTORIES; ++d) {
        bench::format(path, ARRAYSIZE(path), L"%ls\\%ls\\Profile %u\\%ls", local, CACHE_ROOT, d + 1, CACHE_LEAF);
        // The same directory path is added to both sets.
        CandidateDirectory* old_directory = bench::add_directory_record(last, path);
        CandidateDirectory* new_dir = bench::add_directory_record(current, path);
        if (!old_directory || !new_dir) return false;
        for (uint32_t i = 0; i < FILES_PER_DIRECTORY; ++i, ++index) {
            bench::cache_name(name, ARRAYSIZE(name), d, i);
            if (!bench::add_file_record(last, old_directory, name, index)) return false;
            // Kind 0 (index 0, 20, 40, ...) gets a new name, kind 1 keeps the name but passes
            // another number, and the rest are identical. That gives 12,500 new, 12,500 replaced
            // and 237,500 the same.
            const uint32_t kind = index % 20;
            if (kind == 0) {
                // A name formed from the index instead of cache_name, one the last clean's set
                // never received.
                bench::format(name, ARRAYSIZE(name), L"f_%06x", 0xF00000u + index % 0xFFFFF);
                if (!bench::add_file_record(current, new_dir, name, index)) return false;
            } else {
                if (!bench::add_file_record(current, new_dir, name, kind == 1 ? index + 0x40000000u : index)) return false;
            }
        }
    }
    // Both sets are marked with the local app data folder's drive letter.
    last->drive_letter = local[0];
    current->drive_letter = local[0];
    return true;
}

void run_compare_benchmark(const ScanFigures& scan) {
    wchar_t local[PATH_CHARS];
    if (!bench::local_appdata(local)) {
        bench::fail(L"4: no local app data folder");
        return;
    }
    // Both worker sets are cleared first, since earlier benchmarks used scan_set.
    clear_scan_set(&g_operation.scan_set);
    clear_scan_set(&g_operation.last_cleaned_set);
    if (!build_comparison_sets(&g_operation.last_cleaned_set, &g_operation.scan_set, local)) {
        bench::fail(L"4: the comparison sets could not be allocated");
        clear_scan_set(&g_operation.scan_set);
        clear_scan_set(&g_operation.last_cleaned_set);
        return;
    }
    // The last clean's mask is set equal to the current one, so both sets stand for the same
    // category.
    g_operation.category_mask = 1u << CATEGORY_BROWSER_CACHE;
    g_operation.last_cleaned_mask = g_operation.category_mask;
    g_operation.stop_requested = 0;
    bench::progress(L"  4: compare_with_last_clean, %llu against %llu\n", bench::ull(g_operation.scan_set.candidates.count),
                    bench::ull(g_operation.last_cleaned_set.candidates.count));
    Timed best{};
    // Three runs; the fastest is kept whole, its calls with it.
    for (int round = 0; round < 3; ++round) {
        Timed run{};
        Stopwatch watch;
        start_piece(&watch);
        compare_with_last_clean();
        stop_piece(watch, &run);
        if (best.seconds == 0 || run.seconds < best.seconds) best = run;
    }
    const ScanSet& set = g_operation.scan_set;
    const uint64_t new_files = COMPARE_FILES / 20;
    // The counts come from the set after the last of the three runs.
    const bool right = set.comparison_done && set.new_since_last.count == new_files &&
                       set.replaced_since_last.count == new_files &&
                       set.same_as_last.count == COMPARE_FILES - 2 * new_files;
    // The target is against the scan of 100,000 files; a smaller run scales its scan up.
    const double scan_seconds = scan.scan_seconds * static_cast<double>(FULL_FILES) / static_cast<double>(scan.files);
    // The scan time is scaled to 100,000 files: 50,000 files in 0.6 s count as 1.2 s. The share is
    // then, for example, 30 ms against 1.2 s, which is 2.50 %, met below 5 %.
    const double share = best.seconds / scan_seconds;
    wchar_t value[256];
    bench::format(value, ARRAYSIZE(value), L"%.2f %% (%.1f ms against %.1f s)", share * 100, best.seconds * 1e3,
                  scan_seconds);
    bench::row(L"4", L"Comparison, 250,000 against 250,000 / benchmark 1 scan time", value, L"< 5 %",
               bench::verdict(share < COMPARE_TARGET));
    bench::format(value, ARRAYSIZE(value), L"same %llu, replaced %llu, new %llu, done %d", bench::ull(set.same_as_last.count),
                  bench::ull(set.replaced_since_last.count), bench::ull(set.new_since_last.count), set.comparison_done);
    bench::row(L"4", L"Comparison counts", value, L"237500 / 12500 / 12500", bench::verdict(right));
    bench::note(L"4", L"both sets built in memory with the engine's own records (one heap block per directory and "
                      L"per file, sized to its text), %u directories with Chromium cache paths; fastest of 3",
                COMPARE_DIRECTORIES);
    if (scan.files != FULL_FILES)
        bench::note(L"4", L"benchmark 1 ran with %llu files; its scan time is scaled to 100,000", bench::ull(scan.files));
    bench::note(L"4", L"%.0f ns per candidate of the new set, table of %llu slots", best.seconds * 1e9 / COMPARE_FILES,
                bench::ull(comparison_capacity(COMPARE_FILES)));
    bench::print_tally(L"4", L"comparison calls", best.calls, static_cast<double>(COMPARE_FILES), L"files",
                       best.seconds);
    // Both sets are emptied before benchmark 4 returns.
    clear_scan_set(&g_operation.scan_set);
    clear_scan_set(&g_operation.last_cleaned_set);
}

// Prints the two folders the fixtures go under, for scripts/bench.sh.
int print_folders() {
    // Runs before any fixture is needed, so the script can learn where to put them.
    wchar_t local[PATH_CHARS];
    wchar_t temp[PATH_CHARS];
    if (!bench::local_appdata(local) || !bench::temp_folder(temp)) return 1;
    wchar_t line[2 * PATH_CHARS + 40];
    bench::format(line, ARRAYSIZE(line), L"LOCAL\t%ls\nTEMP\t%ls\n", local, temp);
    DWORD written = 0;
    char bytes[4 * PATH_CHARS + 80];
    // The terminator is counted in n, so n - 1 bytes are written. Nothing is written if the
    // conversion fails.
    const int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof(bytes), nullptr, nullptr);
    if (n > 1) WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, static_cast<DWORD>(n - 1), &written, nullptr);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // --folders is checked first and returns its own exit code.
    if (argc > 1 && wcscmp(argv[1], L"--folders") == 0) return print_folders();
    uint32_t directories = FULL_DIRECTORIES;
    if (argc > 2 && wcscmp(argv[1], L"--directories") == 0) {
        // _wtoi returns 0 for text that is not a number, so such text, or any value below 50,
        // keeps 1,000 directories.
        const int asked = _wtoi(argv[2]);
        if (asked >= static_cast<int>(DELETE_CHUNK_DIRECTORIES)) directories = static_cast<uint32_t>(asked);
    }

    wchar_t local[PATH_CHARS];
    if (!bench::local_appdata(local)) {
        bench::fail(L"no local app data folder");
        return 1;
    }
    DirectoryList cache{};
    DirectoryList twin{};
    // The twin list has the same length, so both trees are walked directory for directory.
    if (!make_cache_list(&cache, local, CACHE_ROOT, directories) ||
        !make_cache_list(&twin, local, TWIN_ROOT, directories)) {
        bench::fail(L"out of memory");
        return 1;
    }
    // Installed after the path lists are built and before any benchmark. From here on, every
    // counted call of the process is booked.
    bench::install_call_counting();
    // The set is the worker's own record, as in the program.
    ScanSet* set = &g_operation.scan_set;
    ScanFigures scan{};
    bench::progress(L"Benchmark 1: scan against the floor\n");
    // Benchmarks 2 to 4 run only if benchmark 1 succeeded: 2 deletes the set that 1 scanned, and 3
    // and 4 compare against 1's figures.
    if (run_scan_benchmark(set, cache, &scan)) {
        bench::progress(L"Benchmark 2: verified deletion against a plain loop\n");
        run_clean_benchmark(set, cache, twin);
        bench::progress(L"Benchmark 3: temp tree through the scan plan\n");
        run_tree_benchmark(scan, directories);
        bench::progress(L"Benchmark 4: comparison with the last clean\n");
        run_compare_benchmark(scan);
    }
    clear_scan_set(set);
    free_block(cache.paths);
    free_block(twin.paths);
    // Non-zero when any benchmark called fail, including failed checks inside benchmarks that
    // still printed their rows.
    return bench::failed() ? 1 : 0;
}
