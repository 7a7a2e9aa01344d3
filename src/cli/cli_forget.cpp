// /forget: removes what the program keeps of its own for the user (its settings key, its folder
// under LocalAppData with the recovery sets, its scheduled clean, and the ZORVEK key and folder
// above them once empty) after a confirmation, so an uninstall leaves nothing behind.
#include <windows.h>
#include <knownfolders.h>
#include <cwchar>

#include "app/app.h"
#include "cli/cli_internal.h"
#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"
#include "uninstall/uninstall.h"
#include "worker/worker.h"

namespace {

// Registry calls use these paths relative to HKEY_CURRENT_USER; the parent key above the settings
// key is deleted only after the settings key is gone and the parent then holds no subkeys and no
// values.
constexpr wchar_t SETTINGS_KEY[] = L"Software\\ZORVEK\\Cleaner";
constexpr wchar_t SETTINGS_PARENT_KEY[] = L"Software\\ZORVEK";
// The *_SHOWN forms only go into the confirmation box and the report, so the user sees which hive
// is meant; no registry call opens them.
constexpr wchar_t SETTINGS_SHOWN[] = L"HKCU\\Software\\ZORVEK\\Cleaner";
constexpr wchar_t SETTINGS_PARENT_SHOWN[] = L"HKCU\\Software\\ZORVEK";
// The lock file inside the folder: clean_running probes it, drop_lock_candidate keeps it out of
// the tree deletion, sweep_folders skips it, and delete_lock_file removes it last.
constexpr wchar_t LOCK_NAME[] = L"clean.lock";
// Only this many leftover items are stored with path and code; left_count keeps counting past it,
// so 15 leftovers give 12 named lines and "and more: 3".
constexpr uint32_t MAX_NAMED_LEFT = 12;

// Each TextPair holds an Arabic and an English wording; text_append_pair and text_for pick one by
// the run's language.
constexpr TextPair BOX_CAPTION = {L"ZORVEK CLEANER — إزالة كل شيء", L"ZORVEK CLEANER — remove everything"};
constexpr TextPair BOX_QUESTION = {L"هل تُزال كل البيانات التي يحفظها ZORVEK CLEANER لهذا المستخدم؟",
                                   L"Remove everything ZORVEK CLEANER keeps for this user?"};
constexpr TextPair BOX_KEY = {L"• مفتاح الإعدادات ", L"• The settings key "};
constexpr TextPair BOX_FOLDER = {L"• المجلد ", L"• The folder "};
constexpr TextPair BOX_FILES = {L" ملف، ", L" files, "};
// The recovery sentence is built from three pieces around the set count and its size, giving for
// example "  It holds 3 recovery sets (1.2 GB) of files moved from removed programs."
constexpr TextPair BOX_RECOVERY_1 = {L"  فيه ", L"  It holds "};
constexpr TextPair BOX_RECOVERY_2 = {L" من مجموعات الاسترداد (", L" recovery sets ("};
constexpr TextPair BOX_RECOVERY_3 = {L") بملفات نُقلت من برامج أُزيلت. تُحذف نهائياً ولا يمكن استرجاعها بعد ذلك.",
                                     L") of files moved from removed programs. They are deleted for good and can no "
                                     L"longer be restored."};
constexpr TextPair BOX_TASK = {L"• التنظيف المجدول في مجدول المهام", L"• The scheduled clean in the Task Scheduler"};
constexpr TextPair BOX_FINAL = {L"لا يمكن التراجع عن ذلك.", L"This cannot be undone."};

// Messages for runs that stop before anything is removed; each goes to fail_with, or is written on
// its own when the user answers No.
constexpr TextPair WINDOW_OPEN = {L"نافذة البرنامج مفتوحة؛ أغلقها ثم أعد المحاولة. لم يُحذف شيء.",
                                  L"The program's window is open; close it and try again. Nothing was removed."};
constexpr TextPair CLEAN_RUNS = {L"تنظيف يعمل الآن (من النافذة أو سطر الأوامر أو الجدولة)؛ أعد المحاولة عند انتهائه. لم يُحذف شيء.",
                                 L"A clean is running (from the window, the command line or a schedule); try again "
                                 L"when it ends. Nothing was removed."};
constexpr TextPair LOCK_FAILED = {L"تعذّر فتح قفل التنظيف؛ لم يُحذف شيء.",
                                  L"The clean lock could not be opened. Nothing was removed."};
constexpr TextPair NO_FOLDER = {L"تعذّر تحديد المجلد تحت LocalAppData؛ لم يُحذف شيء.",
                                L"The folder under LocalAppData could not be resolved. Nothing was removed."};
constexpr TextPair ANSWERED_NO = {L"لم يُحذف شيء.", L"Nothing was removed."};
constexpr TextPair NOTHING_THERE = {L"لم يكن هناك ما يُزال.", L"There was nothing to remove."};

// Pieces of the plain report; part_line joins a label, a name and one of the state endings below
// into one line.
constexpr TextPair KEY_LINE = {L"مفتاح الإعدادات ", L"Settings key "};
constexpr TextPair PARENT_KEY_LINE = {L"المفتاح ", L"Key "};
constexpr TextPair FOLDER_LINE = {L"المجلد ", L"Folder "};
constexpr TextPair PARENT_FOLDER_LINE = {L"المجلد ", L"Folder "};
constexpr TextPair TASK_LINE = {L"التنظيف المجدول ", L"Scheduled clean "};
constexpr TextPair WAS_REMOVED = {L": أُزيل.", L": removed."};
constexpr TextPair WAS_EMPTY_REMOVED = {L": أُزيل لأنه صار فارغاً.", L": removed, as it was empty."};
constexpr TextPair NOT_THERE = {L": غير موجود.", L": not there."};
constexpr TextPair NOT_REGISTERED = {L": غير مسجّل.", L": not registered."};
constexpr TextPair NOT_REMOVED = {L": تعذّرت إزالته؛ الرمز ", L": could not be removed; code "};
constexpr TextPair NOT_CHECKED = {L": تعذّر الوصول إلى مجدول المهام؛ الرمز 0x",
                                  L": the Task Scheduler could not be used; code 0x"};
// Chosen by folder_state, then followed by the removed file count and size, as in "Folder X:
// removed, 40 files (2 MB), among them 3 recovery sets."
constexpr TextPair FOLDER_REMOVED = {L": أُزيل، ", L": removed, "};
constexpr TextPair FOLDER_PARTLY = {L": بقي منه بعضه؛ أُزيل ", L": partly removed; removed "};
constexpr TextPair FILES_OF = {L" ملف (", L" files ("};
constexpr TextPair SETS_OF = {L")، منها ", L"), among them "};
constexpr TextPair SETS_END = {L" من مجموعات الاسترداد.", L" recovery sets."};
constexpr TextPair CLOSE_PLAIN = {L").", L")."};
constexpr TextPair LEFT_COUNT = {L" عنصر بقي:", L" items left:"};
constexpr TextPair LEFT_LINK = {L": رابط لا يُزال إلا بنفسه، فبقي وبقي هدفه كما هو؛ الرمز ",
                                L": a link that can only go by itself, so it and its target were left; code "};
constexpr TextPair LEFT_ITEM = {L": تعذّرت إزالته؛ الرمز ", L": could not be removed; code "};
constexpr TextPair LEFT_MORE = {L"  وعناصر أخرى: ", L"  and more: "};

// ABSENT means it was not there, KEPT that it was there and stayed (the user said No, or a parent
// still holds something else). The values index STATE_IDS, so both lists must keep the same order,
// and PART_ABSENT must stay 0 for the zeroed ForgetRun.
enum PartState : int32_t { PART_ABSENT, PART_REMOVED, PART_FAILED, PART_KEPT };
constexpr const wchar_t* STATE_IDS[] = {L"absent", L"removed", L"failed", L"kept"};

// One item that stayed behind; a nonzero link selects the LEFT_LINK wording and "link":true in the
// JSON.
struct LeftItem {
    wchar_t path[PATH_BUFFER_CHARS];
    DWORD code;
    int32_t link;
};

// All state of one /forget run, filled by the survey, the removal steps and read by both report
// writers; run_forget gets it zeroed, so any part never touched reads as PART_ABSENT with zero
// counts.
struct ForgetRun {
    int language;
    int32_t confirmed;
    // What was there before anything was removed.
    int32_t key_present;
    int32_t folder_present;
    // The scheduler's answer before anything is removed; task_error only means something when this
    // is TASK_UNKNOWN.
    TaskState task;
    HRESULT task_error;
    CliText task_name;
    // The Cleaner folder under LocalAppData and the folder above it, both built by folder_paths.
    wchar_t folder[PATH_BUFFER_CHARS];
    wchar_t parent_folder[PATH_BUFFER_CHARS];
    // The survey's totals, shown only in the question; the report uses removed_files and
    // removed_bytes from the deletion itself.
    uint64_t folder_files;
    uint64_t folder_bytes;
    uint32_t recovery_sets;
    uint64_t recovery_bytes;
    // What became of it.
    PartState key_state;
    DWORD key_error;
    PartState parent_key_state;
    PartState folder_state;
    PartState parent_folder_state;
    PartState task_state;
    uint64_t removed_files;
    uint64_t removed_bytes;
    uint32_t links_removed;
    // Can exceed MAX_NAMED_LEFT; only the first entries are stored in left.
    uint32_t left_count;
    LeftItem left[MAX_NAMED_LEFT];
};

// ---- What is there ---------------------------------------------------------------------------

bool settings_key_present() {
    // Read-only open in the 64-bit view, the same view the removal uses, so presence and deletion
    // look at the same key.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0, KEY_WOW64_64KEY | KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Fails when LocalAppData cannot be resolved or is empty, or either join overflows the buffer;
// run_forget then stops with NO_FOLDER before anything is looked at.
bool folder_paths(ForgetRun* run) {
    wchar_t local[PATH_BUFFER_CHARS];
    if (!get_known_folder_path(FOLDERID_LocalAppData, local) || local[0] == 0) return false;
    return join_path(run->parent_folder, local, L"ZORVEK") && join_path(run->folder, run->parent_folder, L"Cleaner");
}

// Anything at the path, or a path that cannot be asked about, counts as there.
bool path_present(const wchar_t* path) {
    // A path too long to prefix counts as present, and so does any query error other than not
    // found (access denied, for example), so such a folder is neither skipped nor reported as
    // absent.
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    if (!prefixed_path(prefixed, path)) return true;
    if (GetFileAttributesW(prefixed) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The folder's files as a clean of it would count them, and the recovery sets among them.
void survey_folder(ForgetRun* run) {
    // Only counting: the tree is freed at once, and remove_folder scans again after the clean lock
    // is taken.
    run->folder_present = path_present(run->folder);
    if (!run->folder_present) return;
    uint32_t directories = 0;
    uint32_t skipped = 0;
    OwnedTree* tree = scan_own_folder(run->folder, &run->folder_files, &run->folder_bytes, &directories, &skipped);
    free_owned_tree(tree);
    count_recovery_sets(&run->recovery_sets, &run->recovery_bytes);
}

// A clean holds the lock file open without sharing; opening it changes nothing and makes nothing.
bool clean_running(const ForgetRun& run) {
    // With the folder absent there is no lock file and no clean. Share mode 0 fails with a sharing
    // or lock violation while a clean holds the file; not found or any other error reads as no
    // clean running, and OPEN_EXISTING never creates the file.
    wchar_t lock[PATH_BUFFER_CHARS];
    if (!run.folder_present || !join_path(lock, run.folder, LOCK_NAME)) return false;
    HANDLE file = CreateFileW(lock, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    }
    CloseHandle(file);
    return false;
}

// ---- The confirmation ------------------------------------------------------------------------

void append_size(CliText* text, uint64_t bytes) {
    // The size text goes through format_size into a fixed buffer before being appended.
    wchar_t size[SIZE_TEXT_CHARS];
    format_size(size, bytes);
    text_append(text, size);
}

// Paths and numbers read left to right inside Arabic text.
void append_isolated_text(CliText* text, const wchar_t* piece, int language) {
    // U+2066 and U+2069 are the Unicode left-to-right isolate and pop directional isolate marks;
    // English text needs neither.
    if (language != UI_ENGLISH) text_append(text, L"\u2066");
    text_append(text, piece);
    if (language != UI_ENGLISH) text_append(text, L"\u2069");
}

// The console belongs to the shell that started the program, which goes on reading it, so the
// question is asked in a window: No is the default, and nothing is removed without a Yes.
bool confirmed(const ForgetRun& run) {
    // Only the parts found present get a line, so the question lists exactly what would go.
    const int language = run.language;
    CliText text{};
    text_append_pair(&text, BOX_QUESTION, language);
    text_append(&text, L"\r\n\r\n");
    if (run.key_present) {
        text_append_pair(&text, BOX_KEY, language);
        append_isolated_text(&text, SETTINGS_SHOWN, language);
        text_append(&text, L"\r\n");
    }
    if (run.folder_present) {
        text_append_pair(&text, BOX_FOLDER, language);
        append_isolated_text(&text, run.folder, language);
        text_append(&text, L": ");
        text_append_number(&text, run.folder_files);
        text_append_pair(&text, BOX_FILES, language);
        append_size(&text, run.folder_bytes);
        text_append(&text, L"\r\n");
        if (run.recovery_sets > 0) {
            text_append_pair(&text, BOX_RECOVERY_1, language);
            text_append_number(&text, run.recovery_sets);
            text_append_pair(&text, BOX_RECOVERY_2, language);
            append_size(&text, run.recovery_bytes);
            text_append_pair(&text, BOX_RECOVERY_3, language);
            text_append(&text, L"\r\n");
        }
    }
    if (run.task == TASK_PRESENT) {
        text_append_pair(&text, BOX_TASK, language);
        text_append(&text, L"\r\n");
    }
    text_append(&text, L"\r\n");
    text_append_pair(&text, BOX_FINAL, language);
    // MB_DEFBUTTON2 makes No the default button, so Enter alone declines; right-to-left reading
    // and alignment are added for Arabic.
    UINT style = MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND;
    if (language != UI_ENGLISH) style |= MB_RTLREADING | MB_RIGHT;
    // If building the text failed the box is never shown and the answer counts as No, so nothing
    // is removed on a partial question.
    const int answer = text.failed ? IDNO : MessageBoxW(nullptr, text.data, text_for(BOX_CAPTION, language), style);
    text_free(&text);
    return answer == IDYES;
}

// ---- Removing the folder ---------------------------------------------------------------------

void note_left(ForgetRun* run, const wchar_t* path, DWORD code, int link) {
    // A path already among the stored items is not noted twice; this check only reaches the stored
    // entries.
    for (uint32_t i = 0; i < run->left_count && i < MAX_NAMED_LEFT; ++i)
        if (names_equal(run->left[i].path, path)) return;
    if (run->left_count < MAX_NAMED_LEFT) {
        LeftItem& item = run->left[run->left_count];
        const size_t length = wcslen(path);
        wmemcpy(item.path, path, length < PATH_BUFFER_CHARS ? length + 1 : 0);
        item.path[PATH_BUFFER_CHARS - 1] = 0;
        // A zero code becomes ERROR_ACCESS_DENIED, so a named leftover never reports code 0.
        item.code = code ? code : ERROR_ACCESS_DENIED;
        item.link = link;
    }
    // Counted even when the array is full, which feeds the "and more" line.
    run->left_count += 1;
}

// REMOVED adds to links_removed, NOT_A_LINK sends the entry to why_left, KEPT is noted as a link
// that stayed.
enum LinkResult : int32_t { LINK_REMOVED, LINK_NOT_A_LINK, LINK_KEPT };

// A link goes only through a handle on the link itself: one that reports a name-surrogate
// reparse point (a symbolic link or a junction) and gives back its own path. Deleting through a
// handle on anything else would delete what the link points at, so that is never done.
LinkResult remove_link(const wchar_t* path, uint32_t listed_attributes, DWORD* error) {
    *error = 0;
    // A path too long to prefix cannot be opened as the link itself, so it is kept with
    // ERROR_FILENAME_EXCED_RANGE.
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    if (!prefixed_path(prefixed, path)) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return LINK_KEPT;
    }
    // DELETE with share mode 0 and FILE_FLAG_OPEN_REPARSE_POINT opens the link object, not its
    // target; FILE_FLAG_BACKUP_SEMANTICS lets directory links such as junctions be opened too.
    ScopedHandle link(CreateFileW(prefixed, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!link.valid()) {
        *error = GetLastError();
        // If the open fails, an entry the listing showed as a reparse point is a link that could
        // not be reached and stays; anything else is treated as a plain item.
        return (listed_attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? LINK_KEPT : LINK_NOT_A_LINK;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(link.get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
        *error = GetLastError();
        return LINK_KEPT;
    }
    wchar_t final_path[PREFIXED_PATH_CHARS];
    const DWORD n = GetFinalPathNameByHandleW(link.get(), final_path, ARRAYSIZE(final_path),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // The normalized final path must match the prefixed name exactly; a mismatch means the handle
    // is on some other object.
    const bool at_itself = n > 0 && n < ARRAYSIZE(final_path) && names_equal(final_path, prefixed);
    const bool is_link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag);
    if (!is_link || !at_itself) {
        // Listed as a link, or opened as another object than the name: either way a link whose
        // own handle cannot be had.
        const bool seen_as_link = (listed_attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !at_itself;
        *error = ERROR_CANT_ACCESS_FILE;
        return seen_as_link ? LINK_KEPT : LINK_NOT_A_LINK;
    }
    // The delete is only marked on this handle; the link itself goes when the handle closes, so a
    // failed close counts as kept.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(link.get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
        *error = GetLastError();
        return LINK_KEPT;
    }
    if (!link.close()) {
        *error = GetLastError();
        return LINK_KEPT;
    }
    // After the close the name must no longer answer; if it still does, the item is reported with
    // ERROR_FILE_EXISTS.
    if (GetFileAttributesW(prefixed) != INVALID_FILE_ATTRIBUTES) {
        *error = ERROR_FILE_EXISTS;
        return LINK_KEPT;
    }
    return LINK_REMOVED;
}

// Why a plain file stayed: what its own delete handle is refused with.
DWORD why_left(const wchar_t* path, uint32_t attributes) {
    // Probes without deleting: read-only or system files are answered with access denied directly;
    // otherwise the open's error is returned, and if the open succeeds the handle is closed and
    // access denied is reported anyway.
    wchar_t prefixed[PREFIXED_PATH_CHARS];
    if (!prefixed_path(prefixed, path)) return ERROR_FILENAME_EXCED_RANGE;
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM)) return ERROR_ACCESS_DENIED;
    HANDLE probe = CreateFileW(prefixed, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(probe);
    return ERROR_ACCESS_DENIED;
}

// A linear pass over the tree's directory list, comparing names with names_equal.
bool is_owned_directory(const OwnedTree* tree, const wchar_t* path) {
    for (const OwnedDirectory* d = tree->first_owned_directory; d; d = d->next)
        if (names_equal(d->path, path)) return true;
    return false;
}

// Everything still in the tree's folders after the verified deletion: links go as links, the
// rest is named with the reason its own delete handle gets.
void sweep_folders(ForgetRun* run, const OwnedTree* tree, const wchar_t* lock) {
    // The entry path lives on the heap; if that allocation fails the sweep does nothing and notes
    // nothing.
    wchar_t* entry = alloc_zeroed<wchar_t>(PATH_BUFFER_CHARS);
    if (!entry) return;
    for (const OwnedDirectory* d = tree->first_owned_directory; d; d = d->next) {
        HandleChain chain{};
        FileIdentity identity{};
        DWORD error = 0;
        // Each owned folder is reached through a held chain of handles; one already gone is not
        // noted, any other open failure is.
        HANDLE listed = open_handle_chain(d->path, &chain, &identity, &error);
        if (!listed) {
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) note_left(run, d->path, error, 0);
            continue;
        }
        DirectoryListing listing{};
        start_listing(&listing, listed);
        wchar_t name[NAME_BUFFER_CHARS];
        uint32_t attributes = 0;
        // A listing that could not allocate its buffer yields no entries.
        while (listing.buffer && next_directory_entry(&listing, name, &attributes)) {
            // The lock file is left for delete_lock_file, which runs after the sweep.
            if (!join_path(entry, d->path, name) || names_equal(entry, lock)) continue;
            // An entry counts as a folder here only when its masked attributes are
            // FILE_ATTRIBUTE_DIRECTORY alone; owned folders are skipped because the empty-folder
            // pass removes them.
            const bool directory = (attributes & DIRECTORY_TYPE_MASK) == FILE_ATTRIBUTE_DIRECTORY;
            if (directory && is_owned_directory(tree, entry)) continue;
            DWORD link_error = 0;
            const LinkResult result = remove_link(entry, attributes, &link_error);
            if (result == LINK_REMOVED) run->links_removed += 1;
            else if (result == LINK_KEPT) note_left(run, entry, link_error, 1);
            else note_left(run, entry, why_left(entry, attributes), 0);
        }
        end_listing(&listing);
        close_handle_chain(&chain);
    }
    free_block(entry);
}

// An empty folder goes through its own exclusive handle, under its parent's chain, only while
// it is still the folder that was seen (when `expected` is given) and lists nothing. The folder
// is matched by its volume and index alone: Wine reports a folder's inode change time as its
// creation time, which moves whenever an entry is removed from it.
bool remove_empty_folder(const wchar_t* path, const FileIdentity* expected, DWORD* error) {
    *error = 0;
    wchar_t parent[PATH_BUFFER_CHARS];
    const wchar_t* last = wcsrchr(path, L'\\');
    // A path needs a backslash after its first three characters; "C:\A\B", for example, gives the
    // parent "C:\A".
    if (!last || last - path < 3) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    const size_t parent_length = static_cast<size_t>(last - path) == 2 ? 3 : static_cast<size_t>(last - path);
    wmemcpy(parent, path, parent_length);
    parent[parent_length] = 0;
    HandleChain chain{};
    FileIdentity parent_identity{};
    // The parent's chain stays open while the folder is checked and marked, so the path above it
    // cannot be swapped in the meantime.
    if (!open_handle_chain(parent, &chain, &parent_identity, error)) return false;
    FileIdentity identity{};
    ScopedHandle folder(open_for_delete(path, 1, &identity, error));
    bool marked = false;
    // With no expected identity any folder at the path is accepted; otherwise volume serial and
    // index must both match.
    const bool same = !expected || (identity.volume_serial == expected->volume_serial &&
                                     identity.index_high == expected->index_high &&
                                     identity.index_low == expected->index_low);
    if (folder.valid() && same) {
        DirectoryListing listing{};
        start_listing(&listing, folder.get());
        wchar_t name[NAME_BUFFER_CHARS];
        uint32_t attributes = 0;
        // Empty only when the first read returns nothing and the listing ends with
        // ERROR_NO_MORE_FILES; a read error counts as not empty.
        if (listing.buffer && !next_directory_entry(&listing, name, &attributes) && listing.error == ERROR_NO_MORE_FILES) {
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            marked = SetFileInformationByHandle(folder.get(), FileDispositionInfo, &disposition, sizeof(disposition)) != 0;
            if (!marked) *error = GetLastError();
        } else {
            *error = ERROR_DIR_NOT_EMPTY;
        }
        end_listing(&listing);
    } else if (folder.valid()) {
        *error = ERROR_INVALID_NAME;
    }
    // The folder's handle goes before its parent's chain.
    const bool closed = folder.close();
    close_handle_chain(&chain);
    // Both the mark and the close must succeed, since the marked folder is only removed when its
    // handle closes.
    return marked && closed;
}

// The lock file is the last of the folder's files: released, then deleted through a verified
// handle of its own.
DWORD delete_lock_file(const wchar_t* lock) {
    // Reaching not found counts as success, since the file is then already gone.
    release_clean_lock();
    DWORD error = 0;
    FileIdentity identity{};
    ScopedHandle file(open_for_delete(lock, 0, &identity, &error));
    if (!file.valid()) return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition))) return GetLastError();
    return file.close() ? 0 : GetLastError();
}

// Takes the lock file out of the candidate set of the folder's own top level only, so
// remove_owned_tree leaves it while the lock is held.
void drop_lock_candidate(OwnedTree* tree, const wchar_t* root) {
    for (CandidateDirectory* d = tree->set.first_directory; d; d = d->next) {
        if (!names_equal(d->path, root)) continue;
        for (CandidateFile* f = d->first_file; f; f = f->next) {
            if (!names_equal(f->name, LOCK_NAME)) continue;
            (void)drop_candidate(&tree->set, f->identity);
            return;
        }
    }
}

// The clean lock is held from before the walk until only its own file is left.
void remove_folder(ForgetRun* run) {
    // If the lock path does not fit, nothing is touched: the folder is reported failed with its
    // own name as the leftover.
    wchar_t lock[PATH_BUFFER_CHARS];
    if (!join_path(lock, run->folder, LOCK_NAME)) {
        run->folder_state = PART_FAILED;
        note_left(run, run->folder, ERROR_FILENAME_EXCED_RANGE, 0);
        return;
    }
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint32_t directories = 0;
    uint32_t skipped = 0;
    // A second scan now that the lock is held; if it yields no tree, only an empty-folder removal
    // of the top folder is tried.
    OwnedTree* tree = scan_own_folder(run->folder, &files, &bytes, &directories, &skipped);
    if (tree) {
        drop_lock_candidate(tree, run->folder);
        uint64_t deleted = 0;
        uint32_t removed_directories = 0;
        remove_owned_tree(tree, &deleted, &removed_directories);
        // The report takes its counts from the tree's deleted tally, not from the local deleted
        // value.
        run->removed_files = tree->set.deleted.count;
        run->removed_bytes = tree->set.deleted.bytes;
        sweep_folders(run, tree, lock);
    }
    // Deleting the lock file after the sweep keeps it out of every earlier pass, and its failure
    // is named like any other leftover.
    const DWORD lock_error = delete_lock_file(lock);
    if (lock_error) note_left(run, lock, lock_error, 0);
    DWORD error = 0;
    if (tree) {
        // Deepest first, the folder itself last, as the walk listed them.
        for (const OwnedDirectory* d = tree->first_owned_directory; d; d = d->next)
            if (path_present(d->path)) (void)remove_empty_folder(d->path, &d->identity, &error);
    } else {
        (void)remove_empty_folder(run->folder, nullptr, &error);
    }
    free_owned_tree(tree);
    // The folder may be gone while other leftovers were noted, which still reports it as partly
    // removed.
    if (!path_present(run->folder)) {
        run->folder_state = run->left_count ? PART_FAILED : PART_REMOVED;
    } else {
        run->folder_state = PART_FAILED;
        // With the folder still there and nothing noted, the folder itself is named with the last
        // error, or ERROR_DIR_NOT_EMPTY, so the report always gives a reason.
        if (run->left_count == 0) note_left(run, run->folder, error ? error : ERROR_DIR_NOT_EMPTY, 0);
    }
    if (run->folder_state != PART_REMOVED) return;
    // The parent folder is tried only after a full removal, and stays KEPT when it is not empty or
    // cannot be removed.
    run->parent_folder_state = remove_empty_folder(run->parent_folder, nullptr, &error) ? PART_REMOVED : PART_KEPT;
}

// ---- Removing the key and the task -----------------------------------------------------------

void remove_settings_key(ForgetRun* run) {
    HKEY key = nullptr;
    // DELETE, enumerate, query and set-value rights are what RegDeleteTreeW needs to empty the
    // key.
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0,
                                   KEY_WOW64_64KEY | DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE,
                                   &key);
    if (status == ERROR_SUCCESS) {
        // With a null subkey RegDeleteTreeW clears the key's subkeys and values; RegDeleteKeyExW
        // then deletes the key itself. A key already gone counts as removed.
        status = RegDeleteTreeW(key, nullptr);
        RegCloseKey(key);
        if (status == ERROR_SUCCESS) status = RegDeleteKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, KEY_WOW64_64KEY, 0);
    }
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        run->key_state = PART_FAILED;
        run->key_error = static_cast<DWORD>(status);
        return;
    }
    run->key_state = PART_REMOVED;
    HKEY parent = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SETTINGS_PARENT_KEY, 0, KEY_WOW64_64KEY | KEY_QUERY_VALUE, &parent) != ERROR_SUCCESS)
        return;
    // Both counts start at 1, so a failed query can never look like an empty parent.
    DWORD subkeys = 1;
    DWORD values = 1;
    const LSTATUS read = RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                          nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(parent);
    // A parent that cannot be read or still holds anything is kept.
    if (read != ERROR_SUCCESS || subkeys != 0 || values != 0) {
        run->parent_key_state = PART_KEPT;
        return;
    }
    run->parent_key_state = RegDeleteKeyExW(HKEY_CURRENT_USER, SETTINGS_PARENT_KEY, KEY_WOW64_64KEY, 0) == ERROR_SUCCESS
                                ? PART_REMOVED
                                : PART_KEPT;
}

void remove_task(ForgetRun* run) {
    HRESULT error = S_OK;
    // delete_scheduled_task reports what was there; TASK_UNKNOWN becomes FAILED with its HRESULT.
    const TaskState was = delete_scheduled_task(&error);
    if (was == TASK_UNKNOWN) {
        run->task_state = PART_FAILED;
        run->task_error = error;
    } else {
        run->task_state = was == TASK_PRESENT ? PART_REMOVED : PART_ABSENT;
    }
}

// ---- The report ------------------------------------------------------------------------------

void part_line(CliText* text, const TextPair& what, const wchar_t* name, const TextPair& state, int language) {
    text_append_pair(text, what, language);
    text_append(text, name);
    text_append_pair(text, state, language);
    text_append(text, L"\r\n");
}

void write_plain(CliText* text, const ForgetRun& run) {
    const int language = run.language;
    // A failed key shows its registry status code; every other state gets a plain ending.
    if (run.key_state == PART_FAILED) {
        text_append_pair(text, KEY_LINE, language);
        text_append(text, SETTINGS_SHOWN);
        text_append_pair(text, NOT_REMOVED, language);
        text_append_number(text, run.key_error);
        text_append(text, L"\r\n");
    } else {
        part_line(text, KEY_LINE, SETTINGS_SHOWN, run.key_state == PART_REMOVED ? WAS_REMOVED : NOT_THERE, language);
    }
    // The parent key gets a line only when it was removed here.
    if (run.parent_key_state == PART_REMOVED)
        part_line(text, PARENT_KEY_LINE, SETTINGS_PARENT_SHOWN, WAS_EMPTY_REMOVED, language);

    // For every state other than absent, the folder line gives the removed counts; recovery_sets
    // is the survey's count from before removal.
    if (run.folder_state == PART_ABSENT) {
        part_line(text, FOLDER_LINE, run.folder, NOT_THERE, language);
    } else {
        text_append_pair(text, FOLDER_LINE, language);
        text_append(text, run.folder);
        text_append_pair(text, run.folder_state == PART_REMOVED ? FOLDER_REMOVED : FOLDER_PARTLY, language);
        text_append_number(text, run.removed_files);
        text_append_pair(text, FILES_OF, language);
        append_size(text, run.removed_bytes);
        if (run.recovery_sets > 0) {
            text_append_pair(text, SETS_OF, language);
            text_append_number(text, run.recovery_sets);
            text_append_pair(text, SETS_END, language);
        } else {
            text_append_pair(text, CLOSE_PLAIN, language);
        }
        text_append(text, L"\r\n");
        if (run.left_count > 0) {
            text_append(text, L"  ");
            text_append_number(text, run.left_count);
            text_append_pair(text, LEFT_COUNT, language);
            text_append(text, L"\r\n");
        }
        for (uint32_t i = 0; i < run.left_count && i < MAX_NAMED_LEFT; ++i) {
            text_append(text, L"  ");
            text_append(text, run.left[i].path);
            text_append_pair(text, run.left[i].link ? LEFT_LINK : LEFT_ITEM, language);
            text_append_number(text, run.left[i].code);
            text_append(text, L"\r\n");
        }
        if (run.left_count > MAX_NAMED_LEFT) {
            text_append_pair(text, LEFT_MORE, language);
            text_append_number(text, run.left_count - MAX_NAMED_LEFT);
            text_append(text, L"\r\n");
        }
    }
    if (run.parent_folder_state == PART_REMOVED)
        part_line(text, PARENT_FOLDER_LINE, run.parent_folder, WAS_EMPTY_REMOVED, language);

    // When no task was found the name may be empty, and an empty string is printed in its place.
    const wchar_t* task = run.task_name.data ? run.task_name.data : L"";
    if (run.task_state == PART_FAILED) {
        text_append_pair(text, TASK_LINE, language);
        text_append(text, task);
        text_append_pair(text, NOT_CHECKED, language);
        // The scheduler's HRESULT is printed as 32-bit hex after the "0x" in NOT_CHECKED.
        text_append_hex32(text, static_cast<uint32_t>(run.task_error));
        text_append(text, L"\r\n");
    } else {
        part_line(text, TASK_LINE, task, run.task_state == PART_REMOVED ? WAS_REMOVED : NOT_REGISTERED, language);
    }
    // Only when all three parts were absent; a failed scheduler check keeps this line out.
    if (run.key_state == PART_ABSENT && run.folder_state == PART_ABSENT && run.task_state == PART_ABSENT) {
        text_append_pair(text, NOTHING_THERE, language);
        text_append(text, L"\r\n");
    }
}

// The part's object is left open so callers can add fields; each call must be followed by a
// closing "}".
void json_part(CliText* text, const wchar_t* field, const wchar_t* path_field, const wchar_t* path, PartState state) {
    text_append(text, L",\"");
    text_append(text, field);
    text_append(text, L"\":{\"");
    text_append(text, path_field);
    text_append(text, L"\":");
    text_append_json_string(text, path);
    text_append(text, L",\"state\":\"");
    text_append(text, STATE_IDS[state]);
    text_append(text, L"\"");
}

// One JSON object on one line: exit code, whether the removal was confirmed, then one object per
// part, with the folder also holding counts and the named leftovers.
void write_json(CliText* text, const ForgetRun& run, int code) {
    json_begin(text, CLI_FORGET);
    text_append(text, L",\"exit_code\":");
    text_append_number(text, static_cast<uint32_t>(code));
    text_append(text, run.confirmed ? L",\"confirmed\":true" : L",\"confirmed\":false");
    json_part(text, L"settings_key", L"path", SETTINGS_SHOWN, run.key_state);
    text_append(text, L",\"code\":");
    text_append_number(text, run.key_error);
    text_append(text, L"}");
    json_part(text, L"settings_parent_key", L"path", SETTINGS_PARENT_SHOWN, run.parent_key_state);
    text_append(text, L"}");
    json_part(text, L"folder", L"path", run.folder, run.folder_state);
    text_append(text, L",\"files\":");
    text_append_number(text, run.removed_files);
    text_append(text, L",\"bytes\":");
    text_append_number(text, run.removed_bytes);
    text_append(text, L",\"recovery_sets\":");
    text_append_number(text, run.recovery_sets);
    text_append(text, L",\"recovery_bytes\":");
    text_append_number(text, run.recovery_bytes);
    text_append(text, L",\"links_removed\":");
    text_append_number(text, run.links_removed);
    text_append(text, L",\"left_count\":");
    text_append_number(text, run.left_count);
    text_append(text, L",\"left\":[");
    for (uint32_t i = 0; i < run.left_count && i < MAX_NAMED_LEFT; ++i) {
        text_append(text, i ? L",{\"path\":" : L"{\"path\":");
        text_append_json_string(text, run.left[i].path);
        text_append(text, L",\"code\":");
        text_append_number(text, run.left[i].code);
        text_append(text, run.left[i].link ? L",\"link\":true}" : L",\"link\":false}");
    }
    text_append(text, L"]}");
    json_part(text, L"parent_folder", L"path", run.parent_folder, run.parent_folder_state);
    text_append(text, L"}");
    json_part(text, L"task", L"name", run.task_name.data ? run.task_name.data : L"", run.task_state);
    text_append(text, L",\"code\":");
    // The task code is 0 unless the task part failed.
    text_append_number(text, static_cast<uint32_t>(run.task_state == PART_FAILED ? run.task_error : 0));
    text_append(text, L"}}\r\n");
}

// If the report cannot be written, EXIT_REPORT_LOST replaces the run's own exit code.
int report(const CliOptions& options, const ForgetRun& run, int code) {
    CliText text{};
    if (options.json) write_json(&text, run, code);
    else write_plain(&text, run);
    const int written = write_report(text);
    text_free(&text);
    return written ? code : EXIT_REPORT_LOST;
}

// A ZORVEK key or folder that stays (it holds something else) is said to be kept.
void note_parents_kept(ForgetRun* run) {
    // Only parents still ABSENT are raised to KEPT when they exist; one already removed keeps its
    // state.
    HKEY parent = nullptr;
    if (run->parent_key_state == PART_ABSENT &&
        RegOpenKeyExW(HKEY_CURRENT_USER, SETTINGS_PARENT_KEY, 0, KEY_WOW64_64KEY | KEY_QUERY_VALUE, &parent) == ERROR_SUCCESS) {
        RegCloseKey(parent);
        run->parent_key_state = PART_KEPT;
    }
    if (run->parent_folder_state == PART_ABSENT && path_present(run->parent_folder)) run->parent_folder_state = PART_KEPT;
}

// Said before anything goes: what is present stays "kept".
void keep_everything(ForgetRun* run) {
    // Used when the user says No: present parts are KEPT, and an unanswered scheduler query shows
    // as FAILED.
    run->key_state = run->key_present ? PART_KEPT : PART_ABSENT;
    run->folder_state = run->folder_present ? PART_KEPT : PART_ABSENT;
    run->task_state = run->task == TASK_PRESENT ? PART_KEPT : run->task == TASK_UNKNOWN ? PART_FAILED : PART_ABSENT;
    note_parents_kept(run);
}

bool window_open() {
    // The program's main window is found by its class name.
    return FindWindowW(MAIN_CLASS_NAME, nullptr) != nullptr;
}

}  // namespace

int run_forget(const CliOptions& options, int language) {
    // Checked before anything is looked at, so an open window stops the run with no survey at all.
    if (window_open()) return fail_with(WINDOW_OPEN, language, EXIT_NOT_STARTED);
    ForgetRun* run = alloc_zeroed<ForgetRun>(1);
    // An allocation failure is reported with the NO_FOLDER message.
    if (!run) return fail_with(NO_FOLDER, language, EXIT_NOT_STARTED);
    run->language = language;
    int code = EXIT_DONE;
    if (!folder_paths(run)) {
        free_block(run);
        return fail_with(NO_FOLDER, language, EXIT_NOT_STARTED);
    }
    run->key_present = settings_key_present();
    survey_folder(run);
    run->task = find_scheduled_task(&run->task_name, &run->task_error);
    // A task whose state is unknown does not count, so with nothing else present the run skips the
    // question and the lock, marks the task FAILED and exits with EXIT_ITEMS_LEFT.
    const bool anything = run->key_present || run->folder_present || run->task == TASK_PRESENT;

    if (anything && clean_running(*run)) {
        code = fail_with(CLEAN_RUNS, language, EXIT_NOT_STARTED);
    } else if (anything && !options.yes && !confirmed(*run)) {
        keep_everything(run);
        if (!options.json) {
            CliText said{};
            text_append_pair(&said, ANSWERED_NO, language);
            text_append(&said, L"\r\n");
            // Plain output only says nothing was removed; JSON gets the full report with the kept
            // states and EXIT_DONE.
            code = write_report(said) ? EXIT_DONE : EXIT_REPORT_LOST;
            text_free(&said);
        } else {
            code = report(options, *run, EXIT_DONE);
        }
    } else if (anything && window_open()) {
        code = fail_with(WINDOW_OPEN, language, EXIT_NOT_STARTED);
    } else {
        run->confirmed = 1;
        // The lock is only taken when the folder exists; without it, CLEAN_LOCK_TAKEN stands in so
        // the removal goes ahead.
        const CleanLockResult lock = run->folder_present ? take_clean_lock() : CLEAN_LOCK_TAKEN;
        if (lock == CLEAN_LOCK_BUSY) {
            code = fail_with(CLEAN_RUNS, language, EXIT_NOT_STARTED);
        } else if (lock != CLEAN_LOCK_TAKEN) {
            code = fail_with(LOCK_FAILED, language, EXIT_NOT_STARTED);
        } else {
            // The task first, so no scheduled clean starts on a folder that is going.
            // A task the scheduler would not tell about was not in the question either.
            if (run->task == TASK_PRESENT) remove_task(run);
            else if (run->task == TASK_UNKNOWN) run->task_state = PART_FAILED;
            // The folder goes while the clean lock is held, and the settings key after it.
            if (run->folder_present) remove_folder(run);
            if (run->key_present) remove_settings_key(run);
            release_clean_lock();
            // Parents are checked after all removals, so one that still holds something else reads
            // as kept.
            note_parents_kept(run);
            // Any failed part makes the exit code EXIT_ITEMS_LEFT, even when everything else was
            // removed.
            const bool failed = run->key_state == PART_FAILED || run->folder_state == PART_FAILED ||
                                run->task_state == PART_FAILED;
            code = report(options, *run, failed ? EXIT_ITEMS_LEFT : EXIT_DONE);
        }
    }
    // The task name is freed on every path that gets this far.
    text_free(&run->task_name);
    free_block(run);
    return code;
}
