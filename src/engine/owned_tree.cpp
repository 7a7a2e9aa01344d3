// A program's own folder tree: its allowed roots, the walk and the removal.
#include <windows.h>
#include <cwchar>
#include <knownfolders.h>

#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"

// Depth budget of one walk; each level down subtracts one. With 24, the root and up to 23 levels
// below it are listed, and a directory reached with 0 left is counted as inaccessible instead of
// being opened.
constexpr int OWNED_TREE_DEPTH = 24;
// Cap on directories opened in one walk. Once owned_directory_count reaches it, each further
// directory is counted as inaccessible, which also bounds the length of the OwnedDirectory list.
constexpr uint32_t MAX_OWNED_DIRECTORIES = 12000;

// One known folder under which an owned root may lie. may_hold_programs lets a first component
// named Programs through, but only when another component follows it.
struct OwnedRootFolder {
    const GUID* folder;
    bool may_hold_programs;
};

// Only the two application-data folders accept a root under Programs; the two Program Files
// folders do not.
static const OwnedRootFolder OWNED_ROOT_FOLDERS[] = {
    {&FOLDERID_LocalAppData,     true},
    {&FOLDERID_RoamingAppData,   true},
    {&FOLDERID_ProgramFiles,     false},
    {&FOLDERID_ProgramFilesX86,  false},
};

// Checks the components of `path` after `folder`; every one must be acceptable.
static bool components_acceptable(const wchar_t* rest, bool may_hold_programs) {
    // A component of up to 255 units fits with its terminator; the scan gives up when it reaches
    // 256 units.
    wchar_t component[256];
    int index = 0;
    const wchar_t* p = rest;
    for (;;) {
        size_t n = 0;
        // Scans to the next backslash or to the end; `rest` begins just after the folder's own
        // separator.
        while (p[n] && p[n] != L'\\') {
            if (++n >= 256) return false;
        }
        for (size_t i = 0; i < n; ++i) component[i] = p[i];
        component[n] = 0;
        // Every component, not just the last, must be valid and must be neither a shared-folder
        // name nor Temp.
        if (!is_valid_component(component, n) || is_shared_folder_name(component) || names_equal(component, L"Temp"))
            return false;
        // For example, LocalAppData\Programs\Tool passes, but LocalAppData\Programs alone and
        // LocalAppData\Vendor\Programs both fail. Under a Program Files folder, Programs fails at
        // any depth.
        if (names_equal(component, L"Programs") &&
            !(may_hold_programs && index == 0 && p[n] == L'\\' && p[n + 1] != 0))
            return false;
        p += n;
        // Only one separator is skipped. A trailing backslash therefore ends the check with
        // success, so "Vendor\" is accepted as a single component.
        if (*p == L'\\') ++p;
        if (*p == 0) return true;
        ++index;
    }
}

// Returns 1 at the first known folder whose path is a prefix of `path` and whose remainder passes
// the component check. The known folder itself is never a root, because a separator and at least
// one more unit must follow it.
int is_allowed_owned_root(const wchar_t* path) {
    for (const OwnedRootFolder& root : OWNED_ROOT_FOLDERS) {
        wchar_t folder[PATH_BUFFER_CHARS] = {};
        (void)get_known_folder_path(*root.folder, folder);
        const size_t n = wcslen(folder);
        // A known folder that came back empty is skipped rather than matched as an empty prefix.
        if (n == 0) continue;
        bool prefix = true;
        // The comparison folds ASCII case and stops at the path's terminator, so a shorter path
        // fails without reading past its end; path[n] is read only after the whole prefix matched.
        for (size_t i = 0; i < n && prefix; ++i) prefix = path[i] != 0 && fold_ascii(path[i]) == fold_ascii(folder[i]);
        if (!prefix || path[n] != L'\\' || path[n + 1] == 0) continue;
        if (components_acceptable(path + n + 1, root.may_hold_programs)) return 1;
    }
    return 0;
}

// Stores the directory's path inline after the record. The zeroed block leaves `next` null, and
// the tail pointer keeps each append constant-time.
static bool append_owned_directory(OwnedTree* tree, const wchar_t* path, const FileIdentity& identity) {
    const size_t length = wcslen(path);
    auto* record = reinterpret_cast<OwnedDirectory*>(alloc_zeroed<BYTE>(sizeof(OwnedDirectory) + length * sizeof(wchar_t)));
    if (!record) return false;
    record->identity = identity;
    for (size_t i = 0; i <= length; ++i) record->path[i] = path[i];
    if (tree->last_owned_directory) tree->last_owned_directory->next = record; else tree->first_owned_directory = record;
    tree->last_owned_directory = record;
    return true;
}

// Every directory is appended after all of its subdirectories, so the list ends with the root.
void walk_owned_tree(OwnedTree* tree, ScanContext* context, const wchar_t* directory, int depth) {
    ScanSet* set = &tree->set;
    // A stop or an earlier failure ends the walk quietly; nothing more is counted.
    if (set->partial || is_stop_requested()) return;
    if (depth == 0 || tree->owned_directory_count >= MAX_OWNED_DIRECTORIES) {
        set->inaccessible_count += 1;
        return;
    }
    HandleChain chain{};
    FileIdentity identity{};
    DWORD error = 0;
    // The chain opens and verifies every level of the path. `identity` is kept so that removal can
    // later prove it is deleting this same directory.
    HANDLE listed = open_handle_chain(directory, &chain, &identity, &error);
    if (!listed) {
        set->inaccessible_count += 1;
        return;
    }
    // Only directories that were actually opened count toward the cap.
    tree->owned_directory_count += 1;
    // The files that the owned-file rule accepts here become candidates under app caches; the loop
    // below only counts what stays behind.
    scan_directory(context, directory, CATEGORY_APP_CACHES, BROWSER_SLOT_NONE, RULE_OWNED_FILE);

    // The child path lives on the heap, which keeps each recursive frame small. If the allocation
    // fails, partial is set, and that ends this listing and every pending level.
    wchar_t* child = alloc_zeroed<wchar_t>(PATH_BUFFER_CHARS);
    if (!child) set->partial = 1;
    DirectoryListing listing{};
    start_listing(&listing, listed);
    if (child && listing.buffer && !set->partial) {
        wchar_t name[256];
        uint32_t attributes = 0;
        while (next_directory_entry(&listing, name, &attributes)) {
            // Outside the program's own folder, protected names are counted and left alone,
            // whether they are files or directories.
            if (!tree->own_folder && is_protected_name(name)) {
                set->inaccessible_count += 1;
            } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Shared-folder names, reparse points, offline or cloud-placeholder directories,
                // and joins that are too long are counted instead of entered.
                if ((!tree->own_folder && is_shared_folder_name(name)) || (attributes & UNENTERABLE_ATTRIBUTES) ||
                    !join_path(child, directory, name)) {
                    set->inaccessible_count += 1;
                } else {
                    walk_owned_tree(tree, context, child, depth - 1);
                }
            } else if (!classify_name(RULE_OWNED_FILE, name)) {
                set->inaccessible_count += 1;
            }
            if (set->partial) break;
        }
    }
    // A listing without a buffer is reported as out of memory. The normal end of a listing is not
    // counted.
    report_scan_error(set, directory, listing.buffer ? listing.error : ERROR_NOT_ENOUGH_MEMORY);
    end_listing(&listing);
    free_block(child);
    close_handle_chain(&chain);
    // The record is appended only after every subdirectory has been walked, which makes the list
    // post-order with the root last.
    if (!append_owned_directory(tree, directory, identity)) set->partial = 1;
}

// The leftover rules keep every program out of ZORVEK's folders; only this one path lets the
// program at its own.
static int is_own_folder(const wchar_t* path) {
    // The match is exact and case-folded against LocalAppData joined with the fixed subfolder, so
    // a subfolder of it does not match.
    wchar_t local[PATH_BUFFER_CHARS] = {};
    wchar_t own[PATH_BUFFER_CHARS];
    return get_known_folder_path(FOLDERID_LocalAppData, local) && local[0] &&
           join_path(own, local, L"ZORVEK\\Cleaner") && names_equal(own, path);
}

static int is_tree_root(const OwnedTree* tree, const wchar_t* path) {
    // Removal repeats the same root test that was used to start the scan.
    return tree->own_folder ? is_own_folder(path) : is_allowed_owned_root(path);
}

static OwnedTree* scan_tree(const wchar_t* root, wchar_t drive_letter, int32_t own_folder, uint64_t* files_out,
                            uint64_t* bytes_out, uint32_t* directories_out, uint32_t* skipped_out) {
    OwnedTree* tree = alloc_zeroed<OwnedTree>(1);
    if (!tree) return nullptr;
    tree->own_folder = own_folder;
    tree->set.drive_letter = drive_letter;
    // A root that is not on the requested drive yields no tree at all.
    if (!is_on_scan_drive(drive_letter, root)) {
        free_block(tree);
        return nullptr;
    }
    ScanContext context{&tree->set, {}, nullptr};
    // One scan time serves every age check in this walk.
    GetSystemTimeAsFileTime(&context.scan_time);
    clear_stop_request();
    // The walk starts on its own, so a stop request left over from earlier is cleared first.
    walk_owned_tree(tree, &context, root, OWNED_TREE_DEPTH);
    *files_out = tree->set.candidates.count;
    *bytes_out = tree->set.candidates.bytes;
    *directories_out = tree->owned_directory_count;
    *skipped_out = static_cast<uint32_t>(tree->set.inaccessible_count) + (tree->set.partial ? 1 : 0);
    return tree;
}

OwnedTree* scan_owned_tree(const wchar_t* root, wchar_t drive_letter, uint64_t* files_out, uint64_t* bytes_out,
                           uint32_t* directories_out, uint32_t* skipped_out) {
    // The length is checked before the root test; a path longer than 1023 units is refused.
    if (wcslen(root) > MAX_PATH_CHARS || !is_allowed_owned_root(root)) return nullptr;
    return scan_tree(root, drive_letter, 0, files_out, bytes_out, directories_out, skipped_out);
}

OwnedTree* scan_own_folder(const wchar_t* root, uint64_t* files_out, uint64_t* bytes_out, uint32_t* directories_out,
                           uint32_t* skipped_out) {
    if (wcslen(root) > MAX_PATH_CHARS || !is_own_folder(root)) return nullptr;
    // The drive letter is the root's first unit; this path is already exactly the own folder.
    return scan_tree(root, root[0], 1, files_out, bytes_out, directories_out, skipped_out);
}

// An empty directory is removed through its own exclusive handle, under its parent's chain.
static bool remove_empty_directory(const OwnedTree* tree, const OwnedDirectory* d) {
    // The recorded path must still be on the scan's drive.
    if (!is_on_scan_drive(static_cast<wchar_t>(tree->set.drive_letter), d->path)) return false;
    const size_t length = wcslen(d->path);
    size_t separator = length;
    while (separator > 0 && d->path[separator - 1] != L'\\') --separator;
    // The last backslash splits off the parent. A parent shorter than 3 units, such as "C:" for
    // "C:\A", is refused, so nothing directly under a drive root is removed.
    if (separator == 0 || separator - 1 < 3) return false;
    wchar_t parent[PATH_BUFFER_CHARS];
    for (size_t i = 0; i < separator - 1; ++i) parent[i] = d->path[i];
    parent[separator - 1] = 0;

    HandleChain chain{};
    FileIdentity parent_identity{};
    DWORD error = 0;
    // The parent's chain stays open while its child is opened and checked.
    if (!open_handle_chain(parent, &chain, &parent_identity, &error)) return false;
    FileIdentity identity{};
    ScopedHandle handle(open_for_delete(d->path, 1, &identity, &error));
    if (!handle.valid()) {
        close_handle_chain(&chain);
        return false;
    }
    bool marked = false;
    // The directory must be the same object that was recorded during the scan, and it must be
    // neither read-only nor system.
    if (same_object(identity, d->identity) && (identity.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM)) == 0) {
        DirectoryListing listing{};
        start_listing(&listing, handle.get());
        wchar_t name[256];
        uint32_t attributes = 0;
        // It counts as empty only when the first read returns no entry and the error says the
        // listing has ended; any other failure leaves the directory in place.
        if (listing.buffer && !next_directory_entry(&listing, name, &attributes) && listing.error == ERROR_NO_MORE_FILES) {
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            // The delete disposition takes effect when the handle closes, so success needs both a
            // mark and a successful close.
            marked = SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, 1) != 0;
        }
        end_listing(&listing);
    }
    // The directory's handle goes before its parent's chain.
    const bool closed = handle.close();
    close_handle_chain(&chain);
    return marked && closed;
}

// The root must still be the folder the scan saw; the chain holds it while the files go.
static bool open_same_root(const OwnedTree* tree, HandleChain* chain) {
    // The list is post-order, so its last record is the walk's root.
    if (!tree || !tree->last_owned_directory) return false;
    const OwnedDirectory* root = tree->last_owned_directory;
    // The root rule is checked again on the recorded path.
    if (!is_tree_root(tree, root->path)) return false;
    FileIdentity identity{};
    DWORD error = 0;
    if (!open_handle_chain(root->path, chain, &identity, &error)) return false;
    // On a match, the chain is left open for the caller, who closes it.
    if (same_object(identity, root->identity)) return true;
    close_handle_chain(chain);
    return false;
}

static uint32_t remove_emptied_directories(const OwnedTree* tree) {
    uint32_t removed = 0;
    // The walk goes from first to last, children before parents. If A holds only B, B goes first,
    // and A is then empty and goes too.
    for (const OwnedDirectory* d = tree->first_owned_directory; d; d = d->next)
        if (remove_empty_directory(tree, d)) removed += 1;
    return removed;
}

void remove_owned_tree(OwnedTree* tree, uint64_t* deleted_out, uint32_t* removed_directories_out) {
    *deleted_out = 0;
    *removed_directories_out = 0;
    HandleChain chain{};
    if (!open_same_root(tree, &chain)) return;
    // The shared progress count restarts for this pass.
    files_processed = 0;
    delete_verified(&tree->set);
    // The root chain is closed before the directories are removed, since each removal opens its
    // own handles.
    close_handle_chain(&chain);
    *deleted_out = tree->set.deleted.count;
    *removed_directories_out = remove_emptied_directories(tree);
}

void move_owned_tree(OwnedTree* tree, const MoveTarget& target, uint64_t* moved_out, uint32_t* removed_directories_out) {
    *moved_out = 0;
    *removed_directories_out = 0;
    HandleChain chain{};
    if (!open_same_root(tree, &chain)) return;
    files_processed = 0;
    move_verified(&tree->set, target);
    close_handle_chain(&chain);
    *moved_out = tree->set.deleted.count;
    *removed_directories_out = remove_emptied_directories(tree);
}

void free_owned_tree(OwnedTree* tree) {
    // A null tree is accepted; the scan set is cleared before the directory records are freed.
    if (!tree) return;
    clear_scan_set(&tree->set);
    OwnedDirectory* d = tree->first_owned_directory;
    while (d) {
        OwnedDirectory* next = d->next;
        free_block(d);
        d = next;
    }
    free_block(tree);
}
