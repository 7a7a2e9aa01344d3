// /schedule: a Task Scheduler task of the current user, with no administrator rights, that runs
// "/clean /log:" into a file under the user's LocalAppData; /schedule alone tells what is there.
#include <windows.h>
#include <knownfolders.h>
#include <oleauto.h>
#include <sddl.h>
#include <taskschd.h>
#include <cwchar>

#include "cli/cli_internal.h"
#include "fs/fs.h"
#include "fs/memory.h"

namespace {

// {0F87369F-A4E5-4CFC-BD3E-73E6154572DD}, the Task Scheduler's class.
constexpr CLSID TASK_SCHEDULER_CLASS = {0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};
// The task name is this prefix followed by the user's SID in parentheses. registering, querying
// and deleting all compute it the same way.
constexpr wchar_t TASK_NAME_PREFIX[] = L"ZORVEK CLEANER scheduled clean ";
// The first component is created separately in log_path, because CreateDirectoryW makes only one
// level at a time. prepare_scheduled_log builds the same relative path to recognise the scheduled
// log.
constexpr wchar_t LOG_FOLDER[] = L"ZORVEK\\Cleaner";
constexpr wchar_t LOG_NAME[] = L"scheduled-clean.log";

constexpr TextPair REGISTERED_WEEKLY = {L"سُجّل تنظيف أسبوعي للمستخدم الحالي.", L"A weekly clean is registered for the current user."};
constexpr TextPair REGISTERED_DAILY = {L"سُجّل تنظيف يومي للمستخدم الحالي.", L"A daily clean is registered for the current user."};
constexpr TextPair REMOVED = {L"أُزيل التنظيف المجدول.", L"The scheduled clean was removed."};
constexpr TextPair NOTHING_REGISTERED = {L"لا يوجد تنظيف مجدول.", L"No scheduled clean is registered."};
constexpr TextPair IS_REGISTERED = {L"تنظيف مجدول: ", L"Scheduled clean: "};
constexpr TextPair WEEKLY = {L"أسبوعي", L"weekly"};
constexpr TextPair DAILY = {L"يومي", L"daily"};
constexpr TextPair OTHER = {L"بجدول آخر", L"another schedule"};
constexpr TextPair TASK_LINE = {L"المهمة: ", L"Task: "};
constexpr TextPair RUNS_LINE = {L"يشغّل: ", L"Runs: "};
constexpr TextPair LOG_LINE = {L"السجل: ", L"Log: "};
// This text is followed by the failing HRESULT in hexadecimal.
constexpr TextPair SCHEDULER_FAILED = {L"تعذّر الوصول إلى مجدول المهام؛ الرمز 0x",
                                       L"The Task Scheduler could not be used; code 0x"};
constexpr TextPair NO_LOG_FOLDER = {L"تعذّر تحديد مجلد السجل تحت LocalAppData.",
                                    L"The log folder under LocalAppData could not be resolved."};

// Releases a COM interface when it goes out of scope.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    // Releases the interface only if a COM call filled the pointer.
    ~ComRef() {
        if (p_) p_->Release();
    }
    // Passes the held pointer's address to a COM call that fills it. Use it only on an empty
    // ComRef, because an existing pointer would be overwritten without a Release.
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// Owns one BSTR and frees it with SysFreeString on destruction. A default-constructed Bstr holds
// null, which SysFreeString accepts.
class Bstr {
public:
    explicit Bstr(const wchar_t* text) : b_(SysAllocString(text)) {}
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b_); }
    BSTR get() const { return b_; }
    // Like ComRef::out, this is meant for an empty Bstr that an API call or an assignment fills.
    BSTR* out() { return &b_; }

private:
    BSTR b_ = nullptr;
};

class ComApartment {
public:
    // S_FALSE (already initialised on this thread) counts as success and must also be balanced. A
    // failure such as a different apartment mode is kept, so that TaskRoot::open can return it.
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    [[nodiscard]] HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// One task per user: the name carries the user's SID, which needs no escaping anywhere.
bool task_name(CliText* name) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    ScopedHandle token(raw);
    // A fixed 256-byte buffer holds the TOKEN_USER with its SID. It is aligned for the cast below,
    // and a larger result makes GetTokenInformation fail, so the function returns false.
    alignas(8) BYTE buffer[256];
    DWORD length = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &length)) return false;
    wchar_t* sid = nullptr;
    // The SID string is allocated by the system. It is copied into the name and then freed with
    // LocalFree.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return false;
    text_append(name, TASK_NAME_PREFIX);
    text_append(name, L"(");
    text_append(name, sid);
    text_append(name, L")");
    LocalFree(sid);
    // The function also returns false when appending to the name failed.
    return !name->failed;
}

// The log folder is made here, so the task's /log: finds it.
bool log_path(wchar_t* path) {
    wchar_t base[PATH_BUFFER_CHARS];
    if (!get_known_folder_path(FOLDERID_LocalAppData, base)) return false;
    wchar_t folder[PATH_BUFFER_CHARS];
    // The parent folder is created first, because CreateDirectoryW makes only one level. Errors
    // from both calls are ignored, since "already exists" is the usual case. Only a path that does
    // not fit the buffer stops the function.
    if (_snwprintf(folder, ARRAYSIZE(folder), L"%ls\\ZORVEK", base) >= static_cast<int>(ARRAYSIZE(folder))) return false;
    CreateDirectoryW(folder, nullptr);
    if (_snwprintf(folder, ARRAYSIZE(folder), L"%ls\\%ls", base, LOG_FOLDER) >= static_cast<int>(ARRAYSIZE(folder)))
        return false;
    CreateDirectoryW(folder, nullptr);
    const int n = _snwprintf(path, PATH_BUFFER_CHARS, L"%ls\\%ls", folder, LOG_NAME);
    // _snwprintf returns a negative number when the text does not fit, and a count equal to the
    // buffer size leaves no terminator, so both cases are rejected.
    return n > 0 && n < static_cast<int>(PATH_BUFFER_CHARS);
}

// One argument as CommandLineToArgvW reads it back: backslashes doubled only before a quote.
void append_quoted(CliText* text, const wchar_t* argument) {
    text_append(text, L"\"");
    for (const wchar_t* at = argument;; ++at) {
        size_t run = 0;
        while (at[run] == L'\\') ++run;
        const wchar_t after = at[run];
        const size_t doubled = after == 0 ? 2 * run : after == L'"' ? 2 * run + 1 : run;
        for (size_t k = 0; k < doubled; ++k) text_append(text, L"\\");
        if (after == 0) break;
        text_append_count(text, &after, 1);
        // Skips the counted backslashes, and the loop's ++at then moves past the character that
        // followed them.
        at += run;
    }
    text_append(text, L"\"");
}

// Escapes the five XML-special characters. append_element reads the same five entities back.
void append_xml(CliText* text, const wchar_t* value) {
    for (const wchar_t* at = value; *at; ++at) {
        switch (*at) {
        case L'&': text_append(text, L"&amp;"); break;
        case L'<': text_append(text, L"&lt;"); break;
        case L'>': text_append(text, L"&gt;"); break;
        case L'"': text_append(text, L"&quot;"); break;
        case L'\'': text_append(text, L"&apos;"); break;
        default: text_append_count(text, at, 1);
        }
    }
}

// Indexed by SYSTEMTIME::wDayOfWeek, where 0 is Sunday. The caller's % 7 keeps the index in range.
constexpr const wchar_t* DAY_ELEMENTS[] = {L"<Sunday/>", L"<Monday/>", L"<Tuesday/>", L"<Wednesday/>",
                                           L"<Thursday/>", L"<Friday/>", L"<Saturday/>"};

}  // namespace

// The task runs long after /schedule made the log folder, which may have gone meanwhile: a run
// that logs where the task logs makes it again, as /schedule did.
void prepare_scheduled_log(const wchar_t* log) {
    wchar_t full[PATH_BUFFER_CHARS];
    // GetFullPathNameW returns the size it needs when the buffer is too small, so a result at
    // least the buffer size means the path did not fit.
    const DWORD n = GetFullPathNameW(log, static_cast<DWORD>(ARRAYSIZE(full)), full, nullptr);
    if (n == 0 || n >= ARRAYSIZE(full)) return;
    wchar_t base[PATH_BUFFER_CHARS];
    if (!get_known_folder_path(FOLDERID_LocalAppData, base)) return;
    wchar_t expected[PATH_BUFFER_CHARS];
    const int length = _snwprintf(expected, ARRAYSIZE(expected), L"%ls\\%ls\\%ls", base, LOG_FOLDER, LOG_NAME);
    // Acts only when the given log resolves to exactly the path /schedule registers (compared with
    // names_equal). Any other log path is left alone.
    if (length <= 0 || length >= static_cast<int>(ARRAYSIZE(expected)) || !names_equal(full, expected)) return;
    wchar_t made[PATH_BUFFER_CHARS];
    (void)log_path(made);
}


// The task: the given day's weekday (or every day) at noon, as the signed-in user without
// elevation, started late if the computer was off, never on battery, at most two hours, never
// twice at once; it runs the executable with /clean /log: and the log path, both quoted.
void compose_task_xml(CliText* xml, ScheduleChoice choice, const wchar_t* executable, const wchar_t* log,
                      const SYSTEMTIME& now) {
    // The command and the arguments are built quoted first, then XML-escaped as they go into the
    // document.
    CliText command{};
    append_quoted(&command, executable);
    CliText arguments{};
    text_append(&arguments, L"/clean /log:");
    append_quoted(&arguments, log);
    // A failed side buffer marks the XML as failed. The caller checks that flag, even though
    // appending continues here.
    if (command.failed || arguments.failed) xml->failed = 1;
    wchar_t start[40];
    // The start boundary is noon of the current local day, with no zone, in the form
    // YYYY-MM-DDT12:00:00. The last character is reserved and set explicitly, because _snwprintf
    // leaves no terminator when it truncates.
    _snwprintf(start, ARRAYSIZE(start) - 1, L"%04u-%02u-%02uT12:00:00", now.wYear, now.wMonth, now.wDay);
    start[ARRAYSIZE(start) - 1] = 0;
    text_append(xml, L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
                     L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
                     L"<RegistrationInfo><Description>ZORVEK CLEANER: /clean</Description></RegistrationInfo>"
                     L"<Triggers><CalendarTrigger><StartBoundary>");
    text_append(xml, start);
    text_append(xml, L"</StartBoundary><Enabled>true</Enabled>");
    if (choice == SCHEDULE_WEEKLY) {
        text_append(xml, L"<ScheduleByWeek><DaysOfWeek>");
        // A weekly task fires on the same weekday as the day it was registered.
        text_append(xml, DAY_ELEMENTS[now.wDayOfWeek % 7]);
        text_append(xml, L"</DaysOfWeek><WeeksInterval>1</WeeksInterval></ScheduleByWeek>");
    } else {
        text_append(xml, L"<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>");
    }
    text_append(xml, L"</CalendarTrigger></Triggers>"
                     L"<Principals><Principal id=\"Author\"><LogonType>InteractiveToken</LogonType>"
                     L"<RunLevel>LeastPrivilege</RunLevel></Principal></Principals>"
                     L"<Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
                     L"<DisallowStartIfOnBatteries>true</DisallowStartIfOnBatteries>"
                     L"<StopIfGoingOnBatteries>true</StopIfGoingOnBatteries>"
                     L"<StartWhenAvailable>true</StartWhenAvailable>"
                     L"<ExecutionTimeLimit>PT2H</ExecutionTimeLimit><Enabled>true</Enabled></Settings>"
                     L"<Actions Context=\"Author\"><Exec><Command>");
    // Paths may contain & or <, so both values go through append_xml. A buffer with nothing
    // appended has null data and becomes an empty element.
    append_xml(xml, command.data ? command.data : L"");
    text_append(xml, L"</Command><Arguments>");
    append_xml(xml, arguments.data ? arguments.data : L"");
    text_append(xml, L"</Arguments></Exec></Actions></Task>");
    text_free(&command);
    text_free(&arguments);
}

namespace {

// Writes the message and the HRESULT to standard error. It always returns EXIT_NOT_STARTED, so
// callers can return its result directly.
int scheduler_failed(HRESULT result, int language) {
    CliText message{};
    text_append_pair(&message, SCHEDULER_FAILED, language);
    text_append_hex32(&message, static_cast<uint32_t>(result));
    text_append(&message, L"\r\n");
    if (message.data) write_err(message.data);
    text_free(&message);
    return EXIT_NOT_STARTED;
}

void say(const TextPair& pair, int language) {
    CliText text{};
    text_append_pair(&text, pair, language);
    text_append(&text, L"\r\n");
    write_out(text);
    text_free(&text);
}

// The text between <tag> and </tag> of the registered XML, its entities read back.
void append_element(CliText* text, const wchar_t* xml, const wchar_t* open, const wchar_t* close) {
    // Only the first occurrence of the tag is used. A missing opening or closing tag appends
    // nothing.
    const wchar_t* from = wcsstr(xml, open);
    if (!from) return;
    from += wcslen(open);
    const wchar_t* to = wcsstr(from, close);
    if (!to) return;
    static constexpr struct {
        const wchar_t* entity;
        const wchar_t* text;
    } ENTITIES[] = {{L"&amp;", L"&"}, {L"&lt;", L"<"}, {L"&gt;", L">"}, {L"&quot;", L"\""}, {L"&apos;", L"'"}};
    while (from < to) {
        bool replaced = false;
        for (const auto& row : ENTITIES) {
            const size_t length = wcslen(row.entity);
            // The length check keeps an entity match inside the element. For example, a&amp;b
            // between the tags becomes a&b.
            if (static_cast<size_t>(to - from) >= length && wcsncmp(from, row.entity, length) == 0) {
                text_append(text, row.text);
                from += length;
                replaced = true;
                break;
            }
        }
        if (!replaced) text_append_count(text, from++, 1);
    }
}

int tell_registered(ITaskFolder* folder, BSTR name, int language) {
    ComRef<IRegisteredTask> task;
    const HRESULT found = folder->GetTask(name, task.out());
    // A missing task is a normal answer: it is reported on standard output with EXIT_DONE, not as
    // a scheduler error.
    if (found == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || found == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
        say(NOTHING_REGISTERED, language);
        return EXIT_DONE;
    }
    if (FAILED(found)) return scheduler_failed(found, language);
    Bstr xml;
    const HRESULT read = task->get_Xml(xml.out());
    // A call that succeeds but returns no XML is reported as E_FAIL.
    if (FAILED(read) || !xml.get()) return scheduler_failed(FAILED(read) ? read : E_FAIL, language);
    CliText text{};
    text_append_pair(&text, IS_REGISTERED, language);
    // The kind is read from whichever schedule element the registered XML contains, so a task
    // whose trigger was changed elsewhere is reported as another schedule.
    text_append_pair(&text,
                     wcsstr(xml.get(), L"<ScheduleByWeek") ? WEEKLY : wcsstr(xml.get(), L"<ScheduleByDay") ? DAILY : OTHER,
                     language);
    text_append(&text, L"\r\n");
    text_append_pair(&text, TASK_LINE, language);
    text_append(&text, name);
    text_append(&text, L"\r\n");
    text_append_pair(&text, RUNS_LINE, language);
    // The Runs line shows the command and arguments as they are registered, not as they would be
    // composed now.
    append_element(&text, xml.get(), L"<Command>", L"</Command>");
    text_append(&text, L" ");
    append_element(&text, xml.get(), L"<Arguments>", L"</Arguments>");
    text_append(&text, L"\r\n");
    write_out(text);
    text_free(&text);
    return EXIT_DONE;
}

}  // namespace

namespace {

// The scheduler's root folder and the user's task name, opened once for a run; COM stays
// initialised while they are held.
struct TaskRoot {
    // Declared first so it is destroyed last. Members are destroyed in reverse order, so the
    // service, folder and name are released while COM is still initialised.
    ComApartment apartment;
    ComRef<ITaskService> service;
    ComRef<ITaskFolder> folder;
    Bstr task;

    // The task name is computed before COM is checked, so the name is available even when the
    // scheduler cannot be reached. find_scheduled_task relies on this.
    [[nodiscard]] HRESULT open() {
        CliText name{};
        if (!task_name(&name)) {
            text_free(&name);
            const DWORD error = GetLastError();
            // A failure with no last error comes from the name buffer, so it is reported as out of
            // memory.
            return HRESULT_FROM_WIN32(error ? error : ERROR_NOT_ENOUGH_MEMORY);
        }
        *task.out() = SysAllocString(name.data);
        text_free(&name);
        if (!task.get()) return E_OUTOFMEMORY;
        if (FAILED(apartment.result())) return apartment.result();
        HRESULT result = CoCreateInstance(TASK_SCHEDULER_CLASS, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskService),
                                          reinterpret_cast<void**>(service.out()));
        if (FAILED(result)) return result;
        VARIANT empty;
        VariantInit(&empty);
        // Empty VARIANTs connect to the local scheduler as the current user.
        result = service->Connect(empty, empty, empty, empty);
        if (FAILED(result)) return result;
        Bstr root(L"\\");
        // Tasks are kept in the root folder, "\".
        return service->GetFolder(root.get(), folder.out());
    }
};

bool is_not_found(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

}  // namespace

// The name is appended whenever it could be computed, even if opening the scheduler failed. The
// error stays S_OK unless TASK_UNKNOWN is returned.
TaskState find_scheduled_task(CliText* name, HRESULT* error) {
    *error = S_OK;
    TaskRoot root;
    const HRESULT opened = root.open();
    if (root.task.get()) text_append(name, root.task.get());
    if (FAILED(opened)) {
        *error = opened;
        return TASK_UNKNOWN;
    }
    ComRef<IRegisteredTask> task;
    const HRESULT found = root.folder->GetTask(root.task.get(), task.out());
    if (is_not_found(found)) return TASK_ABSENT;
    if (FAILED(found)) {
        *error = found;
        return TASK_UNKNOWN;
    }
    return TASK_PRESENT;
}

// TASK_PRESENT here means the task existed and is now deleted. A not-found result, whether from
// opening or from deleting, gives TASK_ABSENT.
TaskState delete_scheduled_task(HRESULT* error) {
    *error = S_OK;
    TaskRoot root;
    HRESULT result = root.open();
    if (SUCCEEDED(result)) result = root.folder->DeleteTask(root.task.get(), 0);
    if (is_not_found(result)) return TASK_ABSENT;
    if (FAILED(result)) {
        *error = result;
        return TASK_UNKNOWN;
    }
    return TASK_PRESENT;
}

int run_schedule(const CliOptions& options, int language) {
    TaskRoot root;
    HRESULT result = root.open();
    if (FAILED(result)) return scheduler_failed(result, language);
    ITaskFolder* folder = root.folder.get();
    const Bstr& task = root.task;
    VARIANT empty;
    VariantInit(&empty);

    // A plain /schedule only reports what is registered, and /schedule off deletes the task.
    // Neither needs the executable path or the log folder.
    if (options.schedule == SCHEDULE_QUERY) return tell_registered(folder, task.get(), language);
    if (options.schedule == SCHEDULE_OFF) {
        result = folder->DeleteTask(task.get(), 0);
        if (is_not_found(result)) {
            say(NOTHING_REGISTERED, language);
            return EXIT_DONE;
        }
        if (FAILED(result)) return scheduler_failed(result, language);
        say(REMOVED, language);
        return EXIT_DONE;
    }

    wchar_t executable[PATH_BUFFER_CHARS];
    const DWORD length = GetModuleFileNameW(nullptr, executable, static_cast<DWORD>(ARRAYSIZE(executable)));
    // GetModuleFileNameW returns the buffer size when the path was truncated, so that case is
    // rejected too.
    if (length == 0 || length >= ARRAYSIZE(executable)) return scheduler_failed(HRESULT_FROM_WIN32(GetLastError()), language);
    wchar_t log[PATH_BUFFER_CHARS];
    // log_path creates the log folders before the task is registered, so the first run can open
    // its log.
    if (!log_path(log)) return fail_with(NO_LOG_FOLDER, language, EXIT_NOT_STARTED);
    CliText xml{};
    SYSTEMTIME now{};
    GetLocalTime(&now);
    compose_task_xml(&xml, options.schedule, executable, log, now);
    const bool composed = !xml.failed;
    Bstr definition(composed ? xml.data : L"");
    text_free(&xml);
    if (!composed) return scheduler_failed(E_OUTOFMEMORY, language);

    ComRef<IRegisteredTask> registered;
    VARIANT no_sddl;
    VariantInit(&no_sddl);
    // TASK_CREATE_OR_UPDATE replaces a task of the same name, so running /schedule again switches
    // between daily and weekly instead of failing. The interactive token runs the task only while
    // the user is signed in.
    result = folder->RegisterTask(task.get(), definition.get(), TASK_CREATE_OR_UPDATE, empty, empty,
                                  TASK_LOGON_INTERACTIVE_TOKEN, no_sddl, registered.out());
    if (FAILED(result)) return scheduler_failed(result, language);
    say(options.schedule == SCHEDULE_WEEKLY ? REGISTERED_WEEKLY : REGISTERED_DAILY, language);
    CliText where{};
    text_append_pair(&where, LOG_LINE, language);
    text_append(&where, log);
    text_append(&where, L"\r\n");
    write_out(where);
    text_free(&where);
    return EXIT_DONE;
}
