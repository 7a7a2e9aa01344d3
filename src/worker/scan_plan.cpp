// The scan plan: which folders each category scans, browsers and temporary folders included.
#include <windows.h>
#include <knownfolders.h>

#include <cwchar>

#include "browsers/browsers.h"
#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

constexpr int MAX_TREE_DEPTH = 12;
constexpr int MAX_TREE_ROOTS = 32;

struct CacheSubfolder {
    const wchar_t* relative;
    uint32_t rule;
};

static constexpr CacheSubfolder CHROMIUM_CACHE_SUBFOLDERS[] = {
    {L"Cache",                        RULE_CHROMIUM_CACHE},
    {L"Cache\\Cache_Data",            RULE_CHROMIUM_CACHE},
    {L"Cache\\Cache_Data\\index-dir", RULE_CHROMIUM_INDEX_DIR},
    {L"Cache\\index-dir",             RULE_CHROMIUM_INDEX_DIR},
    {L"Code Cache\\js",               RULE_CHROMIUM_CACHE},
    {L"Code Cache\\js\\index-dir",    RULE_CHROMIUM_INDEX_DIR},
    {L"Code Cache\\wasm",             RULE_CHROMIUM_CACHE},
    {L"Code Cache\\wasm\\index-dir",  RULE_CHROMIUM_INDEX_DIR},
    {L"GPUCache",                     RULE_CHROMIUM_CACHE},
    {L"GPUCache\\index-dir",          RULE_CHROMIUM_INDEX_DIR},
};

static constexpr const wchar_t* GPU_CACHE_FOLDERS[] = {
    L"D3DSCache", L"NVIDIA\\DXCache", L"NVIDIA\\GLCache", L"AMD\\DxCache", L"AMD\\GLCache",
};

static constexpr const wchar_t* APP_CACHE_FOLDERS[] = {
    L"Code", L"Code - Insiders", L"Cursor", L"Slack", L"discord", L"discordcanary", L"discordptb",
    L"Microsoft\\Teams", L"Spotify",
};

struct ScanPlan {
    ScanContext context;
    uint32_t running_browsers;
    wchar_t local_appdata[PATH_BUFFER_CHARS];
    wchar_t windows_dir[PATH_BUFFER_CHARS];
    wchar_t roaming_appdata[PATH_BUFFER_CHARS];
    wchar_t program_data[PATH_BUFFER_CHARS];
    FileIdentity tree_roots[MAX_TREE_ROOTS];
    int tree_root_count;
    KeptChain kept;   // the handle chain, carried from one directory to the next
};

static ScanSet* plan_set(ScanPlan* plan) { return plan->context.set; }

static bool should_stop(ScanPlan* plan) {
    return plan_set(plan)->partial || is_stop_requested();
}

static bool is_plain_directory(DWORD attributes) {
    return (attributes & DIRECTORY_TYPE_MASK) == FILE_ATTRIBUTE_DIRECTORY;
}

// Most of a profile's cache folders do not exist, and a chain that fails lets go of every level,
// so asking it for a missing folder made the next folder open its chain again from the root
// (about 2 ms a level under Wine). A plain look passes a missing folder over first; whatever
// exists, or cannot be looked at, is opened and checked level by level by the chain as before.
[[nodiscard]] static bool is_surely_missing(const wchar_t* path) {
    wchar_t prefixed[PREFIXED_PATH_CHARS] = L"\\\\?\\";
    const size_t length = wcsnlen(path, PATH_BUFFER_CHARS);
    if (length >= PATH_BUFFER_CHARS) return false;
    wmemcpy(prefixed + LONG_PREFIX_CHARS, path, length + 1);
    if (GetFileAttributesW(prefixed) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

static void scan_folder_under(ScanPlan* plan, const wchar_t* base, const wchar_t* relative, uint32_t category,
                              uint32_t slot, uint32_t rule) {
    wchar_t* path = alloc_zeroed<wchar_t>(PATH_BUFFER_CHARS);
    if (!path) {
        plan_set(plan)->partial = 1;
        return;
    }
    if (join_path(path, base, relative) && !is_surely_missing(path))
        scan_directory(&plan->context, path, category, slot, rule);
    free_block(path);
}

static void scan_tree(ScanPlan* plan, const wchar_t* directory, uint32_t category, uint32_t rule, int depth);

// The user Temp folder is usually also the temp path. The duplicate test of the scan engine
// only knows directories that produced candidates, so walking such a root a second time would
// count its too-new and unexaminable files again; a root already walked whole is skipped.
[[nodiscard]] static bool is_walked_root(ScanPlan* plan, const wchar_t* directory) {
    FileIdentity identity{};
    DWORD error = 0;
    if (!reopen_kept_chain(&plan->kept, directory, &identity, &error)) return false;
    for (int i = 0; i < plan->tree_root_count; ++i)
        if (same_object(plan->tree_roots[i], identity)) return true;
    if (plan->tree_root_count < MAX_TREE_ROOTS) plan->tree_roots[plan->tree_root_count++] = identity;
    return false;
}

static void scan_tree_root(ScanPlan* plan, const wchar_t* directory, uint32_t category, uint32_t rule) {
    if (should_stop(plan) || !is_on_scan_drive(static_cast<wchar_t>(plan_set(plan)->drive_letter), directory)) return;
    if (is_walked_root(plan, directory)) return;
    scan_tree(plan, directory, category, rule, MAX_TREE_DEPTH);
}

static void scan_tree_under(ScanPlan* plan, const wchar_t* base, const wchar_t* relative, uint32_t category,
                            uint32_t rule) {
    wchar_t* path = alloc_zeroed<wchar_t>(PATH_BUFFER_CHARS);
    if (!path) {
        plan_set(plan)->partial = 1;
        return;
    }
    if (join_path(path, base, relative)) scan_tree_root(plan, path, category, rule);
    free_block(path);
}

// The plain subdirectories a tree walk goes on into, gathered while the scan engine lists
// their parent, so each directory of a tree is chained and listed once. The block has a fixed
// size, so a level holds the same memory however wide it is: a wider level is walked in
// batches, each taken by listing the directory again after the last name walked.
constexpr size_t CHILD_BLOCK_CHARS = 16384;
// A batch's last names may vanish one after another while the level is listed again.
constexpr int MAX_RESUME_ATTEMPTS = 3;

// Why a folder's contents were not looked at, as its error sample tells: deeper than a walk
// goes, or the rest of a level that became another folder, or lost its place, meanwhile.
constexpr uint32_t PASSED_OVER_TOO_DEEP = ERROR_FILENAME_EXCED_RANGE;
constexpr uint32_t PASSED_OVER_CHANGED = ERROR_FILE_INVALID;

struct ChildNames {
    wchar_t* text;   // terminated names, one after another
    size_t used;
    const wchar_t* resume_after;   // while set, entries up to and including this name are skipped
    ScanSet* set;
    const wchar_t* directory;      // the directory listed, to name a folder passed over
    int depth;
    bool resumed;
    bool more;       // a name did not fit: the level continues in another batch
};

static void collect_child(void* data, const wchar_t* name, uint32_t attributes) {
    auto* children = static_cast<ChildNames*>(data);
    if (!is_plain_directory(attributes) || is_protected_name(name) || children->more) return;
    if (children->resume_after && !children->resumed) {
        children->resumed = wcscmp(name, children->resume_after) == 0;
        return;
    }
    // An unpacked package cache nests deeper than any cache the plan knows: the folder below
    // the last level is named and passed over, and the walk goes on beside it.
    if (children->depth == 0) {
        wchar_t path[PATH_BUFFER_CHARS];
        pass_over_folder(children->set, join_path(path, children->directory, name) ? path : children->directory,
                         PASSED_OVER_TOO_DEEP);
        return;
    }
    const size_t length = wcslen(name) + 1;
    if (children->used + length > CHILD_BLOCK_CHARS) {
        children->more = true;
        return;
    }
    wmemcpy(children->text + children->used, name, length);
    children->used += length;
}

// Lists a directory handle to its end, or until `*stop` is set; 0 at the normal end.
[[nodiscard]] static DWORD list_entries(HANDLE listed, SubdirectoryVisitor visit, void* data, const bool* stop) {
    DirectoryListing listing{};
    start_listing(&listing, listed);
    wchar_t name[NAME_BUFFER_CHARS];
    uint32_t attributes = 0;
    while (listing.buffer && !*stop && next_directory_entry(&listing, name, &attributes)) visit(data, name, attributes);
    DWORD error = listing.buffer ? listing.error : ERROR_NOT_ENOUGH_MEMORY;
    if (*stop || error == ERROR_NO_MORE_FILES) error = 0;
    end_listing(&listing);
    return error;
}

// The directory again through the kept chain, which still holds the one the first listing went
// through or opens it anew, when it must prove the same identity. A level gone is walked to its
// end; one that became another folder is passed over from here on.
[[nodiscard]] static HANDLE relist_level(ScanPlan* plan, const wchar_t* directory, const FileIdentity& identity) {
    ScanSet* set = plan_set(plan);
    FileIdentity now{};
    DWORD error = 0;
    HANDLE listed = reopen_kept_chain(&plan->kept, directory, &now, &error);
    if (!listed) {
        report_scan_error(set, directory, error);
        return nullptr;
    }
    if (!same_object(identity, now)) {
        pass_over_folder(set, directory, PASSED_OVER_CHANGED);
        return nullptr;
    }
    return listed;
}

// The batch just walked, searched for the last of its names the level still lists.
struct BatchSurvivor {
    const wchar_t* batch;
    size_t used;
    wchar_t* last;
    bool found;
};

static void note_survivor(void* data, const wchar_t* name, uint32_t attributes) {
    auto* survivor = static_cast<BatchSurvivor*>(data);
    if (!is_plain_directory(attributes) || is_protected_name(name)) return;
    for (size_t at = 0; at < survivor->used; at += wcslen(survivor->batch + at) + 1) {
        if (wcscmp(survivor->batch + at, name) != 0) continue;
        wmemcpy(survivor->last, name, wcslen(name) + 1);
        survivor->found = true;
        return;
    }
}

// The next batch of a level wider than one block: listed again, resumed after `last`, the last
// name walked. Names keep their order in a listing, so when `last` has vanished meanwhile the
// walk resumes after the last name of the batch still there, and no name is walked twice; a
// batch gone whole leaves no place to resume, and the rest of the level is passed over. A
// failure ends this level only: false, and the walk goes on with the next folder.
[[nodiscard]] static bool list_next_batch(ScanPlan* plan, const wchar_t* directory, const FileIdentity& identity,
                                          ChildNames* children, wchar_t* last) {
    ScanSet* set = plan_set(plan);
    const size_t batch_used = children->used;
    for (int attempt = 0; attempt < MAX_RESUME_ATTEMPTS; ++attempt) {
        HANDLE listed = relist_level(plan, directory, identity);
        if (!listed) return false;
        children->used = 0;
        children->more = false;
        children->resumed = false;
        children->resume_after = last;
        DWORD error = list_entries(listed, collect_child, children, &children->more);
        if (error == 0 && children->resumed) return true;
        if (error != 0) {
            if (error == ERROR_NOT_ENOUGH_MEMORY) set->partial = 1;
            else report_scan_error(set, directory, error);
            return false;
        }
        // Until it resumed, the listing collected nothing: the block still holds the batch.
        listed = relist_level(plan, directory, identity);
        if (!listed) return false;
        BatchSurvivor survivor{children->text, batch_used, last, false};
        const bool never = false;
        error = list_entries(listed, note_survivor, &survivor, &never);
        if (error != 0) {
            if (error == ERROR_NOT_ENOUGH_MEMORY) set->partial = 1;
            else report_scan_error(set, directory, error);
            return false;
        }
        if (!survivor.found) break;
    }
    pass_over_folder(set, directory, PASSED_OVER_CHANGED);
    return false;
}

// Scans a directory and, through the same verified chain, every plain subdirectory down to
// `depth` more levels; what lies deeper is passed over, and the walk goes on.
static void scan_tree(ScanPlan* plan, const wchar_t* directory, uint32_t category, uint32_t rule, int depth) {
    ScanSet* set = plan_set(plan);
    if (should_stop(plan) || !is_on_scan_drive(static_cast<wchar_t>(set->drive_letter), directory)) return;
    ChildNames children{};
    children.depth = depth;
    children.set = set;
    children.directory = directory;
    children.text = alloc_zeroed<wchar_t>(CHILD_BLOCK_CHARS);
    wchar_t* child = alloc_zeroed<wchar_t>(PATH_BUFFER_CHARS);
    wchar_t* last = alloc_zeroed<wchar_t>(NAME_BUFFER_CHARS);
    if (!children.text || !child || !last) {
        set->partial = 1;
    } else {
        scan_directory_and_subdirectories(&plan->context, directory, category, BROWSER_SLOT_NONE, rule, collect_child,
                                          &children);
    }
    // The identity the later batches must find again; taken while the chain still holds the
    // directory just listed, so no level is reopened for it.
    FileIdentity identity{};
    bool identified = false;
    if (children.more && !set->partial) {
        DWORD error = 0;
        identified = reopen_kept_chain(&plan->kept, directory, &identity, &error) != nullptr;
        if (!identified) report_scan_error(set, directory, error);
    }
    bool walking = !set->partial;
    while (walking) {
        for (size_t at = 0; at < children.used && !should_stop(plan); at += wcslen(children.text + at) + 1)
            if (join_path(child, directory, children.text + at)) scan_tree(plan, child, category, rule, depth - 1);
        if (!children.more || !identified || should_stop(plan)) break;
        // The last name of the batch, found again in the next listing, is where it resumes.
        size_t previous = 0;
        for (size_t i = 0; i < children.used; i += wcslen(children.text + i) + 1) previous = i;
        wmemcpy(last, children.text + previous, wcslen(children.text + previous) + 1);   // a listed name fits
        walking = list_next_batch(plan, directory, identity, &children, last);
    }
    free_block(last);
    free_block(child);
    free_block(children.text);
}

static void scan_profile_caches(ScanPlan* plan, const wchar_t* profile, uint32_t slot, uint32_t category) {
    for (const CacheSubfolder& row : CHROMIUM_CACHE_SUBFOLDERS) {
        if (should_stop(plan)) return;
        scan_folder_under(plan, profile, row.relative, category, slot, row.rule);
    }
}

// "Default" or "Profile " followed by one or more ASCII digits and nothing else.
static bool is_chromium_profile_name(const wchar_t* name) {
    if (names_equal(name, L"Default")) return true;
    static constexpr wchar_t PREFIX[] = L"profile ";
    int i = 0;
    for (; PREFIX[i]; ++i)
        if (fold_ascii(name[i]) != PREFIX[i]) return false;
    if (name[i] == 0) return false;
    for (; name[i]; ++i)
        if (name[i] < L'0' || name[i] > L'9') return false;
    return true;
}

// Lists a browser's profile root by handle and scans the caches of each profile it holds.
// The root has a chain of its own: a cache folder that is missing fails the kept chain, which
// then lets go of every level, the listed root included.
static void scan_browser_profiles(ScanPlan* plan, const wchar_t* root, uint32_t slot) {
    ScanSet* set = plan_set(plan);
    if (should_stop(plan)) return;
    HandleChain chain{};
    FileIdentity identity{};
    DWORD error = 0;
    HANDLE listed = open_handle_chain(root, &chain, &identity, &error);
    if (!listed) {
        report_scan_error(set, root, error);
        return;
    }
    wchar_t* profile = alloc_zeroed<wchar_t>(PATH_BUFFER_CHARS);
    if (!profile) set->partial = 1;
    DirectoryListing listing{};
    start_listing(&listing, listed);
    if (profile && listing.buffer) {
        wchar_t name[256];
        uint32_t attributes = 0;
        while (next_directory_entry(&listing, name, &attributes)) {
            if (is_plain_directory(attributes)) {
                if (SCAN_BROWSER_SLOTS[slot].discovery == EVERY_SUBFOLDER) {
                    if (join_path(profile, root, name))
                        scan_folder_under(plan, profile, L"cache2\\entries", CATEGORY_BROWSER_CACHE, slot,
                                          RULE_FIREFOX_CACHE);
                } else if (is_chromium_profile_name(name) && join_path(profile, root, name)) {
                    scan_profile_caches(plan, profile, slot, CATEGORY_BROWSER_CACHE);
                }
            }
            if (set->partial) break;
        }
    }
    report_scan_error(set, root, listing.buffer ? listing.error : ERROR_NOT_ENOUGH_MEMORY);
    end_listing(&listing);
    free_block(profile);
    close_handle_chain(&chain);
}

static void scan_browser_caches(ScanPlan* plan, wchar_t* path) {
    ScanSet* set = plan_set(plan);
    plan->running_browsers = get_running_browser_mask();
    for (uint32_t slot = 0; slot < SCAN_BROWSER_COUNT; ++slot) {
        if (should_stop(plan)) break;
        if (!join_path(path, plan->local_appdata, SCAN_BROWSER_SLOTS[slot].profile_root)) continue;
        if (!is_on_scan_drive(static_cast<wchar_t>(set->drive_letter), path)) continue;
        // Opera and Opera GX share one process name: count the pair once.
        if ((plan->running_browsers & (1u << slot)) && slot != OPERA_GX_SLOT) set->running_browser_roots += 1;
        if (SCAN_BROWSER_SLOTS[slot].discovery == ROOT_IS_PROFILE) {
            scan_profile_caches(plan, path, slot, CATEGORY_BROWSER_CACHE);
        } else {
            scan_browser_profiles(plan, path, slot);
        }
    }
}

static void scan_windows_temp(ScanPlan* plan) {
    scan_tree_under(plan, plan->local_appdata, L"Temp", CATEGORY_WINDOWS_TEMP, RULE_TEMP_FILES);
    scan_tree_under(plan, plan->windows_dir, L"Temp", CATEGORY_WINDOWS_TEMP, RULE_TEMP_FILES);
    wchar_t drive_temp[] = L"A:\\Temp";
    drive_temp[0] = static_cast<wchar_t>(plan_set(plan)->drive_letter);
    scan_tree_root(plan, drive_temp, CATEGORY_WINDOWS_TEMP, RULE_TEMP_FILES);
    wchar_t* temp = alloc_zeroed<wchar_t>(PATH_BUFFER_CHARS);
    if (!temp) {
        plan_set(plan)->partial = 1;
        return;
    }
    const DWORD n = GetTempPathW(PATH_BUFFER_CHARS, temp);
    if (n >= 1 && n <= MAX_PATH_CHARS) {
        if (temp[n - 1] == L'\\') temp[n - 1] = 0;
        (void)use_long_form(temp);
        scan_tree_root(plan, temp, CATEGORY_WINDOWS_TEMP, RULE_TEMP_FILES);
    }
    free_block(temp);
}

static void scan_graphics(ScanPlan* plan) {
    for (const wchar_t* folder : GPU_CACHE_FOLDERS)
        scan_tree_under(plan, plan->local_appdata, folder, CATEGORY_GRAPHICS, RULE_SHADER_CACHE);
    scan_folder_under(plan, plan->local_appdata, L"Microsoft\\Windows\\Explorer", CATEGORY_GRAPHICS,
                      BROWSER_SLOT_NONE, RULE_THUMBNAIL_DB);
}

static void scan_crash_reports(ScanPlan* plan) {
    scan_folder_under(plan, plan->local_appdata, L"CrashDumps", CATEGORY_CRASH_REPORTS, BROWSER_SLOT_NONE,
                      RULE_CRASH_DUMP);
    scan_tree_under(plan, plan->local_appdata, L"Microsoft\\Windows\\WER\\ReportArchive", CATEGORY_CRASH_REPORTS,
                    RULE_ERROR_REPORT);
    scan_tree_under(plan, plan->local_appdata, L"Microsoft\\Windows\\WER\\ReportQueue", CATEGORY_CRASH_REPORTS,
                    RULE_ERROR_REPORT);
    scan_tree_under(plan, plan->program_data, L"Microsoft\\Windows\\WER\\ReportArchive", CATEGORY_CRASH_REPORTS,
                    RULE_ERROR_REPORT);
    scan_tree_under(plan, plan->program_data, L"Microsoft\\Windows\\WER\\ReportQueue", CATEGORY_CRASH_REPORTS,
                    RULE_ERROR_REPORT);
    scan_folder_under(plan, plan->windows_dir, L"Minidump", CATEGORY_CRASH_REPORTS, BROWSER_SLOT_NONE,
                      RULE_CRASH_DUMP);
}

static void scan_app_caches(ScanPlan* plan, wchar_t* path) {
    for (const wchar_t* folder : APP_CACHE_FOLDERS) {
        if (should_stop(plan)) break;
        if (join_path(path, plan->roaming_appdata, folder))
            scan_profile_caches(plan, path, BROWSER_SLOT_NONE, CATEGORY_APP_CACHES);
    }
}

static void scan_windows_logs(ScanPlan* plan) {
    scan_tree_under(plan, plan->windows_dir, L"Logs\\CBS", CATEGORY_WINDOWS_LOGS, RULE_WINDOWS_LOG);
    scan_tree_under(plan, plan->windows_dir, L"Logs\\DISM", CATEGORY_WINDOWS_LOGS, RULE_WINDOWS_LOG);
    scan_tree_under(plan, plan->windows_dir, L"Logs\\WindowsUpdate", CATEGORY_WINDOWS_LOGS, RULE_WINDOWS_LOG);
    scan_tree_under(plan, plan->windows_dir, L"Panther", CATEGORY_WINDOWS_LOGS, RULE_WINDOWS_LOG);
    scan_folder_under(plan, plan->windows_dir, L"System32\\winevt\\Logs", CATEGORY_WINDOWS_LOGS, BROWSER_SLOT_NONE,
                      RULE_EVENT_ARCHIVE);
}

// Turns the category selection into the fixed list of folders on the selected drive.
void scan_category_roots() {
    ScanSet* set = &g_operation.scan_set;
    set->drive_letter = g_operation.drive_letter;
    const uint32_t mask = g_operation.category_mask;
    ScanPlan* plan = alloc_zeroed<ScanPlan>(1);
    wchar_t* path = alloc_zeroed<wchar_t>(PATH_BUFFER_CHARS);
    if (!plan || !path) {
        set->partial = 1;
        free_block(plan);
        free_block(path);
        return;
    }
    plan->context.set = set;
    plan->context.kept = &plan->kept;
    GetSystemTimeAsFileTime(&plan->context.scan_time);
    (void)get_known_folder_path(FOLDERID_LocalAppData, plan->local_appdata);
    (void)get_known_folder_path(FOLDERID_RoamingAppData, plan->roaming_appdata);
    (void)get_known_folder_path(FOLDERID_ProgramData, plan->program_data);
    const UINT n = GetWindowsDirectoryW(plan->windows_dir, PATH_BUFFER_CHARS);
    if (n < 1 || n > MAX_PATH_CHARS) plan->windows_dir[0] = 0;
    (void)use_long_form(plan->windows_dir);

    if (mask & (1u << CATEGORY_BROWSER_CACHE)) scan_browser_caches(plan, path);
    if (mask & (1u << CATEGORY_WINDOWS_TEMP)) scan_windows_temp(plan);
    if (mask & (1u << CATEGORY_GRAPHICS)) scan_graphics(plan);
    if (mask & (1u << CATEGORY_CRASH_REPORTS)) scan_crash_reports(plan);
    if (mask & (1u << CATEGORY_APP_CACHES)) scan_app_caches(plan, path);
    if (mask & (1u << CATEGORY_WINDOWS_LOGS)) scan_windows_logs(plan);

    release_kept_chain(&plan->kept);
    free_block(path);
    free_block(plan);
}
