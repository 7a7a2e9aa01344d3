// The leftover worker: traces the folders a removed program left on the target drive and scans
// them as owned trees, or removes the reviewed ones after checking their ownership again.
#include <windows.h>
#include <knownfolders.h>
#include <cwchar>

#include "engine/engine.h"
#include "fs/fs.h"
#include "fs/memory.h"
#include "messages.h"
#include "uninstall/uninstall_internal.h"

static constexpr TextPair UNINSTALL_NOT_COMPLETE = {
    L"لم يكتمل حذف البرنامج الاعتيادي بعد. أكمل أداة الإزالة ثم اضغط التتبع التلقائي.",
    L"The registered uninstall is not complete. Finish it, then select Trace leftovers."};
static constexpr TextPair TRACING_STARTED = {
    L"جارٍ تتبع مسار التثبيت ومجلدات البرنامج ومراجعة المراجع المشتركة…",
    L"Tracing install and application folders and checking shared references…"};
static constexpr TextPair REMOVAL_STARTED = {L"جارٍ إعادة التحقق من الملكية ثم حذف البقايا المعتمدة…",
                                             L"Rechecking ownership and removing approved leftovers…"};
static constexpr TextPair WORKER_NOT_STARTED = {L"تعذّر بدء العملية.", L"Could not start the operation."};

static const GUID* const APPLICATION_DATA_FOLDERS[] = {&FOLDERID_LocalAppData, &FOLDERID_RoamingAppData};

constexpr DWORD POST_RETRY_MS = 10;

// The leftover walks' own stop request, apart from the cleaner's: a Stop pressed on the cleaner
// page, or still set from a stopped scan, must not cut a trace or a removal short.
static volatile int32_t g_leftover_stop = 0;

// Both kinds start only once the target's registration is gone, so nothing is traced or
// removed for a program that is still (or again) installed.
void start_leftover_job(int kind) {
    if (kind != TOOL_JOB_TRACE_LEFTOVERS && kind != TOOL_JOB_REMOVE_LEFTOVERS) return;
    if (g_uninstall.target.display_name[0] == 0 || !registration_gone()) {
        set_tools_status(tools_text(UNINSTALL_NOT_COMPLETE));
        return;
    }
    g_uninstall.target_unregistered = 1;
    if (kind == TOOL_JOB_TRACE_LEFTOVERS) {
        clear_leftovers();
        clear_tools_log();
        append_log_line(g_uninstall.target.display_name);
        set_tools_job(TOOL_JOB_TRACE_LEFTOVERS, nullptr);
        set_tools_status(tools_text(TRACING_STARTED));
    } else {
        set_tools_job(TOOL_JOB_REMOVE_LEFTOVERS, nullptr);
        set_tools_status(tools_text(REMOVAL_STARTED));
    }
    update_tools_enable_states();
    g_uninstall.job_page = tools_page_window();
    g_uninstall.job_drive = tools_drive_letter();
    HANDLE thread = CreateThread(nullptr, 0, leftover_worker, reinterpret_cast<void*>(static_cast<INT_PTR>(kind)), 0,
                                 nullptr);
    if (thread) {
        CloseHandle(thread);
        return;
    }
    set_tools_job(TOOL_JOB_NONE, nullptr);
    set_tools_status(tools_text(WORKER_NOT_STARTED));
    update_tools_enable_states();
}

// "Name.exe" gives "Name"; anything but an .exe gives nothing.
static void icon_executable_identifier(const wchar_t* icon_file, wchar_t* identifier) {
    identifier[0] = 0;
    const wchar_t* slash = wcsrchr(icon_file, L'\\');
    const wchar_t* name = slash ? slash + 1 : icon_file;
    const size_t length = wcslen(name);
    if (length <= 4 || length >= IDENTIFIER_CHARS || !ends_with(name, L".exe")) return;
    wchar_t stem[IDENTIFIER_CHARS];
    wmemcpy(stem, name, length - 4);
    stem[length - 4] = 0;
    (void)make_identifier(identifier, stem);
}

// These roots have always been kept one character shorter than join_path allows: the joined
// path stays below MAX_PATH_CHARS.
static int join_root_path(wchar_t* destination, const wchar_t* directory, const wchar_t* name) {
    if (wcslen(directory) + 1 + wcslen(name) >= MAX_PATH_CHARS) return 0;
    return join_path(destination, directory, name);
}

// Where a name is looked for in the application data, and how firmly a folder of that name is
// the program's: its product name is strong evidence; the names of its install folder and its
// icon's program are weak (an add-on may borrow its host's icon or folder).
struct DataName {
    const wchar_t* identifier;
    RootStrength strength;
    const wchar_t* evidence;
    const wchar_t* publisher_evidence;
};

// Each identifier is looked for directly in the base folder and below the publisher's folder.
static void add_application_data_roots(const DataName* names, size_t count) {
    wchar_t publisher[IDENTIFIER_CHARS];
    (void)make_identifier(publisher, g_uninstall.target.publisher);
    for (const GUID* folder : APPLICATION_DATA_FOLDERS) {
        wchar_t base[LEFTOVER_PATH_CHARS] = {};
        if (!get_known_folder_path(*folder, base) || base[0] == 0) continue;
        wchar_t publisher_folder[LEFTOVER_PATH_CHARS];
        const int have_publisher = publisher[0] && join_root_path(publisher_folder, base, publisher);
        for (size_t i = 0; i < count; ++i) {
            const DataName& name = names[i];
            if (name.identifier[0] == 0) continue;
            wchar_t candidate[LEFTOVER_PATH_CHARS];
            if (join_root_path(candidate, base, name.identifier))
                add_leftover_root(candidate, name.evidence, name.strength);
            if (have_publisher && !names_equal(publisher, name.identifier) &&
                join_root_path(candidate, publisher_folder, name.identifier)) {
                add_leftover_root(candidate, name.publisher_evidence, name.strength);
            }
        }
    }
}

static void trace_roots() {
    const ProgramEntry& target = g_uninstall.target;
    wchar_t product[IDENTIFIER_CHARS];
    wchar_t location_name[IDENTIFIER_CHARS] = {};
    wchar_t icon_name[IDENTIFIER_CHARS] = {};
    wchar_t location[LEFTOVER_PATH_CHARS];
    wchar_t icon[LEFTOVER_PATH_CHARS];
    (void)product_identifier(product, target);
    const int have_location = full_dos_path(target.install_location, location);
    if (have_location) (void)last_component_identifier(location, location_name);
    const int have_icon = icon_file_path(target.display_icon, icon);
    if (have_icon) icon_executable_identifier(icon, icon_name);

    if (have_location && location_name[0]) add_leftover_root(location, EVIDENCE_INSTALL_LOCATION, ROOT_STRONG);
    if (have_icon && icon_name[0]) {
        wchar_t* slash = wcsrchr(icon, L'\\');
        if (slash) *slash = 0;
        add_leftover_root(icon, EVIDENCE_ICON_DIRECTORY, ROOT_WEAK);
    }
    const DataName names[] = {
        {product,       ROOT_STRONG, EVIDENCE_PRODUCT_FOLDER,       EVIDENCE_PUBLISHER_FOLDER},
        {location_name, ROOT_WEAK,   EVIDENCE_LOCATION_NAME_FOLDER, EVIDENCE_LOCATION_NAME_PUBLISHER_FOLDER},
        {icon_name,     ROOT_WEAK,   EVIDENCE_ICON_NAME_FOLDER,     EVIDENCE_ICON_NAME_PUBLISHER_FOLDER},
    };
    add_application_data_roots(names, ARRAYSIZE(names));
}

// Candidates come only from what the program itself registered; the disk is never searched.
// Everything else on the machine is read once for the whole trace.
void trace_leftovers() {
    begin_claim_job();
    trace_roots();
    end_claim_job();
    scan_leftover_roots();
}

// Each root not excluded is scanned as an owned tree; strong roots start ticked for removal.
void scan_leftover_roots() {
    LeftoverResults& results = g_uninstall.leftovers;
    for (uint32_t i = 0; i < results.root_count; ++i) {
        LeftoverRoot& root = results.roots[i];
        if (root.excluded) continue;
        uint64_t files = 0;
        uint64_t bytes = 0;
        uint32_t folders = 0;
        uint32_t skipped = 0;
        root.tree = scan_owned_tree(root.path, g_uninstall.job_drive, &files, &bytes, &folders, &skipped);
        if (!root.tree) {
            root.excluded = 1;
            if (!root.exclusion_reason) root.exclusion_reason = &REASON_NOT_OWNED_TREE;
            results.excluded_count += 1;
            continue;
        }
        root.files = files;
        root.bytes = bytes;
        root.folders = folders;
        root.ticked = root.strength == ROOT_STRONG;
        if (!results.first_tree) results.first_tree = root.tree;
        results.files += files;
        results.bytes += bytes;
        results.folders += folders;
        results.skipped += skipped;
    }
    results.skipped += results.excluded_count;
}

static constexpr TextPair NO_RECOVERY_FOLDER = {
    L"بقي دون مساس: تعذّر إنشاء مجلد الاسترداد:",
    L"Kept untouched: the recovery folder could not be made:"};
static constexpr TextPair OTHER_VOLUME = {
    L"بقي دون مساس: ليس على قسم مجلد الاسترداد، ولا تُنسخ الملفات بين الأقسام:",
    L"Kept untouched: not on the recovery folder's volume, and files are never copied between volumes:"};
static constexpr TextPair FILE_KEPT = {L"بقي في مكانه (%ls، الخطأ %u):", L"Kept in place (%ls, error %u):"};
static constexpr TextPair CHANGED_KEPT = {L"بقي %llu ملف تغيّر منذ المعاينة في مكانه.",
                                         L"%llu files that changed since the preview were kept in place."};

// What the removal has to tell beyond its totals, written by the worker and shown by the page
// once the worker is done.
static wchar_t g_removal_notes[MAX_REMOVAL_NOTES][REMOVAL_NOTE_CHARS];
static uint32_t g_removal_note_count = 0;

static void add_removal_note(const wchar_t* text, const wchar_t* path) {
    if (g_removal_note_count >= MAX_REMOVAL_NOTES) return;
    TextCursor cursor = make_cursor(g_removal_notes[g_removal_note_count++], REMOVAL_NOTE_CHARS);
    append_text(&cursor, text);
    if (!path) return;
    append_text(&cursor, L" ");
    append_isolated(&cursor, path, tools_language());
}

uint32_t removal_note_count() {
    return g_removal_note_count;
}

const wchar_t* removal_note(uint32_t index) {
    return index < g_removal_note_count ? g_removal_notes[index] : L"";
}

// Each file that could not be moved stays where it was; the log says which and why.
static void note_kept_files(const ScanSet& set) {
    for (uint32_t i = 0; i < set.sample_count && i < MAX_ERROR_SAMPLES; ++i) {
        wchar_t text[200];
        swprintf(text, ARRAYSIZE(text), tools_text(FILE_KEPT), set.samples[i].stage ? set.samples[i].stage : L"",
                 set.samples[i].code);
        add_removal_note(text, set.samples[i].path);
    }
    if (set.changed_count == 0) return;
    wchar_t text[200];
    swprintf(text, ARRAYSIZE(text), tools_text(CHANGED_KEPT), static_cast<unsigned long long>(set.changed_count));
    add_removal_note(text, nullptr);
}

// Ownership is judged again right before each folder goes: a program installed since the
// preview may now share it. Nothing is deleted here: every file is moved into one recovery set
// on its own volume, and a root that cannot be moved stays whole.
void remove_leftovers() {
    LeftoverResults& results = g_uninstall.leftovers;
    results.files = 0;
    results.folders = 0;
    g_removal_note_count = 0;
    if (!registration_gone()) return;
    begin_claim_job();
    RecoveryWriter* writer = alloc_zeroed<RecoveryWriter>(1);
    const int have_set = writer && begin_recovery_set(writer, g_uninstall.target.display_name);
    for (uint32_t i = 0; i < results.root_count; ++i) {
        LeftoverRoot& root = results.roots[i];
        if (!root.tree || root.excluded || !root.ticked) continue;
        if (is_shared_or_uncertain(root.path)) continue;
        if (!have_set) {
            add_removal_note(tools_text(NO_RECOVERY_FOLDER), root.path);
            continue;
        }
        const OwnedDirectory* top = root.tree->last_owned_directory;
        if (!top || top->identity.volume_serial != writer->volume_serial) {
            add_removal_note(tools_text(OTHER_VOLUME), root.path);
            continue;
        }
        uint64_t moved = 0;
        uint32_t removed = 0;
        move_owned_tree(root.tree, recovery_target(writer), &moved, &removed);
        note_kept_files(root.tree->set);
        results.files += moved;
        results.folders += removed;
    }
    end_claim_job();
    if (writer) {
        end_recovery_set(writer);
        free_block(writer);
    }
}

// The page reads the results only after this message, so the post is retried until the page
// takes it or is gone.
DWORD WINAPI leftover_worker(void* parameter) {
    const int kind = static_cast<int>(reinterpret_cast<INT_PTR>(parameter));
    HWND page = g_uninstall.job_page;
    set_stop_flag(&g_leftover_stop);
    clear_stop_request();
    if (kind == TOOL_JOB_TRACE_LEFTOVERS) {
        trace_leftovers();
    } else {
        remove_leftovers();
    }
    while (!PostMessageW(page, WM_LEFTOVERS_DONE, 0, 0)) {
        if (!IsWindow(page)) break;
        Sleep(POST_RETRY_MS);
    }
    return 0;
}
