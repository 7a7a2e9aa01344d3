// /forget on the real executable: the settings key, the LocalAppData folder with a recovery set
// and a task registered through /schedule:weekly, all made for real in the test prefix, then
// removed, refused (a clean holds the lock, the window is open), or kept (answered No, a file held
// open elsewhere, a link inside that must not be followed).
#include "cli_support.h"
#include "driver.h"
#include "fixture.h"
#include "json_check.h"
#include "unix_side.h"
#include "zt.h"

#include <cwchar>
#include <string>

namespace {

constexpr wchar_t SETTINGS_KEY[] = L"Software\\ZORVEK\\Cleaner";
constexpr wchar_t SETTINGS_PARENT_KEY[] = L"Software\\ZORVEK";

bool contains(const std::wstring& text, const wchar_t* piece) {
    return text.find(piece) != std::wstring::npos;
}

bool key_exists(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, name, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool set_value(const wchar_t* name, const wchar_t* text) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                          static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool write_utf16(const wchar_t* path, const wchar_t* text) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD bytes = static_cast<DWORD>(wcslen(text) * sizeof(wchar_t));
    DWORD written = 0;
    const bool ok = WriteFile(file, text, bytes, &written, nullptr) && written == bytes;
    CloseHandle(file);
    return ok;
}

// Everything the program writes of its own, where it writes it.
struct Footprint {
    wchar_t parent[zt::FIXTURE_PATH_CHARS];    // LocalAppData\ZORVEK
    wchar_t folder[zt::FIXTURE_PATH_CHARS];    // LocalAppData\ZORVEK\Cleaner
    wchar_t seen[zt::FIXTURE_PATH_CHARS];      // programs-seen.bin
    wchar_t log[zt::FIXTURE_PATH_CHARS];       // scheduled-clean.log
    wchar_t set[zt::FIXTURE_PATH_CHARS];       // one recovery set
    wchar_t stored[zt::FIXTURE_PATH_CHARS];    // the one file it holds
};

bool footprint_paths(Footprint* f) {
    wchar_t local[zt::FIXTURE_PATH_CHARS];
    return gui::known_folder(FOLDERID_LocalAppData, local) && zt::join(f->parent, local, L"ZORVEK") &&
           zt::join(f->folder, f->parent, L"Cleaner") && zt::join(f->seen, f->folder, L"programs-seen.bin") &&
           zt::join(f->log, f->folder, L"scheduled-clean.log") &&
           zt::join(f->set, f->folder, L"Recovery\\20260102-030405-00") &&
           zt::join(f->stored, f->set, L"stored\\0");
}

// The settings key with both its values, the folder with its files and a recovery set laid out
// as a removal leaves one (its record names one moved file of 5000 bytes), and, when asked, the
// scheduled clean registered by the program itself.
bool plant_footprint(Footprint* f, bool with_task) {
    if (!footprint_paths(f)) return false;
    if (!set_value(L"Language", L"en") || !set_value(L"YtDlpChannel", L"stable")) return false;
    wchar_t stored_folder[zt::FIXTURE_PATH_CHARS];
    if (!zt::join(stored_folder, f->set, L"stored") || !gui::make_dirs(stored_folder)) return false;
    if (!gui::plant_file(f->seen, 300, 0) || !gui::plant_file(f->log, 700, 0) || !gui::plant_file(f->stored, 5000, 86400))
        return false;
    wchar_t record[zt::FIXTURE_PATH_CHARS];
    if (!zt::join(record, f->set, L"set.txt")) return false;
    if (!write_utf16(record, L"ZORVEK recovery set 1\r\nprogram\tZT Forget App\r\n"
                             L"file\t0\t00000000\t0000000000000000\t0000000000000000\t0000000000000000\t5000\t"
                             L"C:\\ztest\\forget-app\\data.bin\r\n"))
        return false;
    if (!with_task) return true;
    std::string out;
    std::wstring err;
    return gui::run_cli(L"/schedule:weekly /lang:en", &out, &err) == 0;
}

bool task_registered() {
    std::string out;
    std::wstring err;
    if (gui::run_cli(L"/schedule /lang:en", &out, &err) != 0) return true;
    return gui::from_utf8(out).rfind(L"Scheduled clean: ", 0) == 0;
}

// Each part of the footprint still there, as a test reads it.
struct Present {
    bool key;
    bool parent_key;
    bool folder;
    bool parent_folder;
    bool seen;
    bool log;
    bool stored;
};

Present read_present(const Footprint& f) {
    return {key_exists(SETTINGS_KEY), key_exists(SETTINGS_PARENT_KEY), gui::exists(f.folder), gui::exists(f.parent),
            gui::exists(f.seen),      gui::exists(f.log),              gui::exists(f.stored)};
}

bool all_present(const Present& p) {
    return p.key && p.parent_key && p.folder && p.parent_folder && p.seen && p.log && p.stored;
}

bool none_present(const Present& p) {
    return !p.key && !p.parent_key && !p.folder && !p.parent_folder && !p.seen && !p.log && !p.stored;
}

void print_present(const Present& p) {
    zt::print(L"    key %d, ZORVEK key %d, folder %d, ZORVEK folder %d, seen %d, log %d, stored %d\n", p.key,
              p.parent_key, p.folder, p.parent_folder, p.seen, p.log, p.stored);
}

// Leaves nothing of a test's footprint for the next one, whatever the program did.
void clear_footprint() {
    Footprint f{};
    if (!footprint_paths(&f)) return;
    gui::remove_tree(f.folder);
    RemoveDirectoryW(f.parent);
    RegDeleteTreeW(HKEY_CURRENT_USER, SETTINGS_PARENT_KEY);
    std::string out;
    std::wstring err;
    (void)gui::run_cli(L"/schedule:off", &out, &err);
}

bool parse_json(const std::string& out, zt::JsonDocument* doc) {
    if (doc->parse(out.data(), out.size())) return true;
    zt::print(L"  not strict JSON: %hs\n  output: %ls\n", doc->error(), gui::from_utf8(out).c_str());
    return false;
}

std::wstring json_text(const zt::JsonDocument& doc, const char* path) {
    std::wstring value;
    if (!doc.string(path, &value)) return L"<none>";
    return value;
}

uint64_t json_number(const zt::JsonDocument& doc, const char* path) {
    uint64_t value = ~0ull;
    (void)doc.number(path, &value);
    return value;
}

// A message box the command line shows: a dialog-class top-level window of that process.
struct BoxSearch {
    DWORD process_id;
    HWND found;
};

BOOL CALLBACK find_process_box(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<BoxSearch*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t cls[64];
    if (pid == search->process_id && IsWindowVisible(window) && GetClassNameW(window, cls, ARRAYSIZE(cls)) &&
        wcscmp(cls, L"#32770") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND wait_process_box(gui::CliRun* run, DWORD wait_ms) {
    HWND box = nullptr;
    (void)gui::wait_until(wait_ms, [&] {
        BoxSearch search{run->pid(), nullptr};
        EnumWindows(find_process_box, reinterpret_cast<LPARAM>(&search));
        box = search.found;
        if (!box) run->pump(0);
        return box != nullptr;
    });
    return box;
}

}  // namespace

// /forget /yes takes the key (and the ZORVEK key above it), the folder with its recovery set
// (and the ZORVEK folder above it) and the registered task; the next run finds nothing. The same
// under /json, read as a script reads it.
ZT_TEST(forget_removes_key_folder_and_task_and_a_second_run_finds_nothing) {
    struct Case {
        const wchar_t* arguments;
        bool json;
    };
    static constexpr Case CASES[] = {
        {L"/forget /yes /lang:en", false},
        {L"-FORGET /json /Yes /lang:en", true},
    };
    for (const Case& c : CASES) {
        clear_footprint();
        Footprint f{};
        ZT_REQUIRE(plant_footprint(&f, true));
        ZT_REQUIRE(all_present(read_present(f)));
        ZT_REQUIRE(task_registered());

        std::string out;
        std::wstring err;
        const DWORD code = gui::run_cli(c.arguments, &out, &err);
        const std::wstring said = gui::from_utf8(out);
        bool good = ZT_CHECK_EQ(code, 0ul);
        const Present after = read_present(f);
        good = ZT_CHECK(none_present(after)) && good;
        good = ZT_CHECK(!task_registered()) && good;
        if (c.json) {
            zt::JsonDocument doc;
            good = ZT_CHECK(parse_json(out, &doc)) && good;
            good = ZT_CHECK(json_text(doc, "action") == L"forget") && good;
            good = ZT_CHECK_EQ(json_number(doc, "exit_code"), 0ull) && good;
            good = ZT_CHECK(json_text(doc, "settings_key.state") == L"removed") && good;
            good = ZT_CHECK(json_text(doc, "settings_parent_key.state") == L"removed") && good;
            good = ZT_CHECK(json_text(doc, "folder.state") == L"removed") && good;
            good = ZT_CHECK(json_text(doc, "folder.path") == f.folder) && good;
            good = ZT_CHECK(json_text(doc, "parent_folder.state") == L"removed") && good;
            good = ZT_CHECK(json_text(doc, "task.state") == L"removed") && good;
            // programs-seen.bin, scheduled-clean.log, the set's record and its stored file.
            good = ZT_CHECK_EQ(json_number(doc, "folder.files"), 4ull) && good;
            good = ZT_CHECK_EQ(json_number(doc, "folder.recovery_sets"), 1ull) && good;
            good = ZT_CHECK_EQ(json_number(doc, "folder.recovery_bytes"), 5000ull) && good;
            good = ZT_CHECK_EQ(doc.array_size("folder.left"), 0) && good;
        } else {
            good = ZT_CHECK(contains(said, L"Settings key HKCU\\Software\\ZORVEK\\Cleaner: removed.")) && good;
            good = ZT_CHECK(contains(said, L"Key HKCU\\Software\\ZORVEK: removed, as it was empty.")) && good;
            const std::wstring folder_line = std::wstring(L"Folder ") + f.folder + L": removed, 4 files (";
            good = ZT_CHECK(contains(said, folder_line.c_str())) && good;
            good = ZT_CHECK(contains(said, L"among them 1 recovery sets.")) && good;
            good = ZT_CHECK(contains(said, L"Scheduled clean ZORVEK CLEANER scheduled clean (")) && good;
            good = ZT_CHECK(contains(said, L"): removed.")) && good;
        }
        if (!good) {
            print_present(after);
            zt::print(L"    %ls -> %lu\n    out: %ls\n    err: %ls\n", c.arguments, code, said.c_str(), err.c_str());
        }

        // With nothing left there is nothing to confirm: no question waits for an answer.
        const DWORD again = gui::run_cli(c.json ? L"/forget /yes /json /lang:en" : L"/forget /lang:en", &out, &err, 30000);
        const std::wstring second = gui::from_utf8(out);
        good = ZT_CHECK_EQ(again, 0ul);
        if (c.json) {
            zt::JsonDocument doc;
            good = ZT_CHECK(parse_json(out, &doc)) && good;
            for (const char* part : {"settings_key.state", "folder.state", "task.state"})
                good = ZT_CHECK(json_text(doc, part) == L"absent") && good;
        } else {
            good = ZT_CHECK(contains(second, L"Settings key HKCU\\Software\\ZORVEK\\Cleaner: not there.")) && good;
            good = ZT_CHECK(contains(second, L": not registered.")) && good;
            good = ZT_CHECK(contains(second, L"There was nothing to remove.")) && good;
        }
        // Asking changed nothing: no lock file, no folder made by the run itself.
        good = ZT_CHECK(none_present(read_present(f))) && good;
        if (!good) zt::print(L"    second run -> %lu\n    out: %ls\n    err: %ls\n", again, second.c_str(), err.c_str());
    }
    clear_footprint();
}

// While a clean holds the lock, or the window is open, nothing goes: exit 3 and a reason, and
// every part is still there after it.
ZT_TEST(a_running_clean_or_an_open_window_refuses_and_keeps_everything) {
    clear_footprint();
    Footprint f{};
    ZT_REQUIRE(plant_footprint(&f, false));
    wchar_t lock[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(lock, f.folder, L"clean.lock"));
    {
        // The lock as a clean holds it: open without sharing.
        HANDLE held = CreateFileW(lock, GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
        ZT_REQUIRE(held != INVALID_HANDLE_VALUE);
        for (const wchar_t* arguments : {L"/forget /yes /lang:en", L"/forget /yes /json /lang:en"}) {
            std::string out;
            std::wstring err;
            const DWORD code = gui::run_cli(arguments, &out, &err);
            bool good = ZT_CHECK_EQ(code, 3ul);
            good = ZT_CHECK(contains(err, L"A clean is running")) && good;
            good = ZT_CHECK(contains(err, L"Nothing was removed.")) && good;
            good = ZT_CHECK(all_present(read_present(f))) && good;
            if (arguments[14] == L'j') {
                zt::JsonDocument doc;
                good = ZT_CHECK(parse_json(out, &doc)) && good;
                good = ZT_CHECK(json_text(doc, "action") == L"forget") && good;
                good = ZT_CHECK_EQ(json_number(doc, "exit_code"), 3ull) && good;
            }
            if (!good) zt::print(L"    %ls -> %lu\n    out: %hs\n    err: %ls\n", arguments, code, out.c_str(), err.c_str());
        }
        CloseHandle(held);
    }
    {
        gui::App app{};
        ZT_REQUIRE(gui::start_english(&app));
        gui::EndOnReturn end(&app);
        std::string out;
        std::wstring err;
        const DWORD code = gui::run_cli(L"/forget /yes /lang:en", &out, &err);
        bool good = ZT_CHECK_EQ(code, 3ul);
        good = ZT_CHECK(contains(err, L"The program's window is open")) && good;
        good = ZT_CHECK(all_present(read_present(f))) && good;
        if (!good) zt::print(L"    window open -> %lu\n    out: %hs\n    err: %ls\n", code, out.c_str(), err.c_str());
        ZT_CHECK_EQ(gui::close(&app), 0);
    }
    clear_footprint();
}

// The question is a message box naming what goes, the recovery set with it; No is its default,
// and answered No from another process it removes nothing. Answered Yes, everything goes.
ZT_TEST(the_confirmation_names_what_goes_and_no_keeps_everything) {
    struct Case {
        const wchar_t* arguments;
        int answer;
        const wchar_t* question;
        const wchar_t* recovery;
    };
    static constexpr Case CASES[] = {
        {L"/forget /lang:en", IDNO,  L"Remove everything ZORVEK CLEANER keeps", L"1 recovery sets ("},
        {L"/forget /lang:ar", IDNO,  L"هل تُزال كل البيانات", L"تُحذف نهائياً"},
        {L"/forget /lang:en", IDYES, L"Remove everything ZORVEK CLEANER keeps", L"deleted for good"},
    };
    for (const Case& c : CASES) {
        clear_footprint();
        Footprint f{};
        ZT_REQUIRE(plant_footprint(&f, false));
        gui::CliRun run;
        ZT_REQUIRE(run.start(c.arguments));
        const HWND box = wait_process_box(&run, 30000);
        if (!ZT_CHECK(box != nullptr)) {
            zt::print(L"    no confirmation from %ls\n", c.arguments);
            (void)run.finish(1000);
            continue;
        }
        wchar_t text[4096];
        gui::message_box_text(box, text, ARRAYSIZE(text));
        const std::wstring shown = text;
        bool good = ZT_CHECK(contains(shown, c.question));
        good = ZT_CHECK(contains(shown, L"HKCU\\Software\\ZORVEK\\Cleaner")) && good;
        good = ZT_CHECK(contains(shown, f.folder)) && good;
        good = ZT_CHECK(contains(shown, c.recovery)) && good;
        // Enter would answer No.
        const LONG_PTR no_style = GetWindowLongPtrW(GetDlgItem(box, IDNO), GWL_STYLE);
        good = ZT_CHECK((no_style & BS_DEFPUSHBUTTON) == BS_DEFPUSHBUTTON) && good;
        gui::answer_message_box(box, c.answer);
        const DWORD code = run.finish(60000);
        const std::wstring said = gui::from_utf8(run.out);
        good = ZT_CHECK_EQ(code, 0ul) && good;
        const Present after = read_present(f);
        if (c.answer == IDNO) {
            good = ZT_CHECK(all_present(after)) && good;
            good = ZT_CHECK(contains(said, c.arguments[14] == L'e' ? L"Nothing was removed." : L"لم يُحذف شيء.")) && good;
        } else {
            good = ZT_CHECK(none_present(after)) && good;
        }
        if (!good) {
            print_present(after);
            zt::print(L"    %ls -> %lu\n    box: %ls\n    out: %ls\n    err: %ls\n", c.arguments, code, text, said.c_str(),
                      run.err.c_str());
        }
    }
    clear_footprint();
}

// A file another program holds open without delete sharing is named with its error and stays;
// everything else still goes, and the run exits 1. Once it is let go, a second run takes it.
ZT_TEST(a_file_held_open_elsewhere_is_named_and_the_rest_goes) {
    clear_footprint();
    Footprint f{};
    ZT_REQUIRE(plant_footprint(&f, false));
    zt::HeldObject held{};
    DWORD error = 0;
    ZT_REQUIRE(zt::hold_open(&held, f.seen, FILE_SHARE_READ | FILE_SHARE_WRITE, &error));
    std::string out;
    std::wstring err;
    const DWORD code = gui::run_cli(L"/forget /yes /lang:en", &out, &err);
    zt::release(&held);
    const std::wstring said = gui::from_utf8(out);
    const Present after = read_present(f);
    bool good = ZT_CHECK_EQ(code, 1ul);
    const std::wstring named = std::wstring(f.seen) + L": could not be removed; code 32";
    good = ZT_CHECK(contains(said, named.c_str())) && good;
    good = ZT_CHECK(contains(said, L"partly removed; removed 3 files")) && good;
    good = ZT_CHECK(after.seen && after.folder && !after.log && !after.stored && !after.key) && good;
    if (!good) {
        print_present(after);
        zt::print(L"    -> %lu\n    out: %ls\n    err: %ls\n", code, said.c_str(), err.c_str());
    }
    const DWORD again = gui::run_cli(L"/forget /yes /lang:en", &out, &err);
    ZT_CHECK_EQ(again, 0ul);
    if (!ZT_CHECK(none_present(read_present(f)))) zt::print(L"    second run: %ls\n", gui::from_utf8(out).c_str());
    clear_footprint();
}

// A directory link and a file link inside the folder, pointing outside it: what they point at
// survives. Windows removes each link as itself; Wine opens the target through any handle on a
// link, so there the links stay, named, and the run exits 1. The rest goes either way.
ZT_TEST(links_inside_the_folder_are_never_followed) {
    clear_footprint();
    Footprint f{};
    ZT_REQUIRE(plant_footprint(&f, false));
    wchar_t outside[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(outside, L"forget-outside"));
    wchar_t inner[zt::FIXTURE_PATH_CHARS];
    wchar_t target_file[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(inner, outside, L"inner.txt") && zt::join(target_file, outside, L"file.txt"));
    ZT_REQUIRE(zt::make_file(inner, 100) && zt::make_file(target_file, 100));
    wchar_t dir_link[zt::FIXTURE_PATH_CHARS];
    wchar_t file_link[zt::FIXTURE_PATH_CHARS];
    wchar_t deep_link[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::join(dir_link, f.folder, L"linked-folder") && zt::join(file_link, f.folder, L"linked-file.txt") &&
               zt::join(deep_link, f.set, L"stored\\linked-folder"));
    ZT_REQUIRE(zt::make_unix_link(dir_link, outside));
    ZT_REQUIRE(zt::make_unix_link(file_link, target_file));
    ZT_REQUIRE(zt::make_unix_link(deep_link, outside));

    std::string out;
    std::wstring err;
    const DWORD code = gui::run_cli(L"/forget /yes /json /lang:en", &out, &err);
    const Present after = read_present(f);
    bool good = ZT_CHECK(gui::exists(inner) && gui::exists(target_file) && gui::exists(outside));
    good = ZT_CHECK(!after.key && !after.seen && !after.log && !after.stored) && good;
    zt::JsonDocument doc;
    good = ZT_CHECK(parse_json(out, &doc)) && good;
    const uint64_t left = json_number(doc, "folder.left_count");
    const uint64_t links_removed = json_number(doc, "folder.links_removed");
    good = ZT_CHECK_EQ(left + links_removed, 3ull) && good;
    if (left == 0) {
        good = ZT_CHECK_EQ(code, 0ul) && good;
        good = ZT_CHECK(!after.folder) && good;
    } else {
        good = ZT_CHECK_EQ(code, 1ul) && good;
        good = ZT_CHECK(json_text(doc, "folder.state") == L"failed") && good;
        for (int i = 0; i < static_cast<int>(left) && i < 3; ++i) {
            char field[64];
            _snprintf(field, sizeof(field), "folder.left[%d].link", i);
            bool link = false;
            good = ZT_CHECK(doc.boolean(field, &link) && link) && good;
        }
        const std::wstring said = gui::from_utf8(out);
        std::wstring escaped;
        for (const wchar_t* at = dir_link; *at; ++at) escaped += *at == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, *at);
        good = ZT_CHECK(contains(said, escaped.c_str())) && good;
    }
    if (!good) {
        print_present(after);
        zt::print(L"    -> %lu\n    out: %hs\n    err: %ls\n", code, out.c_str(), err.c_str());
    }
    // The links go from the Linux side, never through a Windows handle, which would reach the
    // target.
    for (const wchar_t* link : {deep_link, file_link, dir_link}) {
        char unix_path[zt::UNIX_PATH_BYTES];
        if (!zt::unix_name(link, unix_path, sizeof(unix_path))) continue;
        const char* const argv[] = {"/bin/rm", "-f", unix_path, nullptr};
        (void)zt::run_unix(argv);
    }
    ZT_CHECK(gui::exists(inner) && gui::exists(target_file));
    clear_footprint();
    gui::remove_tree(outside);
}
