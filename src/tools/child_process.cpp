// Hidden tool processes: paths beside the executable, quoted command lines, a kill-on-close
// job per child, and one pipe for its output and error drained on the page's timer.
#include <windows.h>
#include <cwchar>

#include "fs/memory.h"
#include "messages.h"
#include "tools/tools_internal.h"

int path_beside_module(wchar_t* out, const wchar_t* relative_name) {
    out[0] = 0;
    const DWORD length = GetModuleFileNameW(nullptr, out, static_cast<DWORD>(TOOLS_PATH_CHARS));
    if (length == 0 || length >= TOOLS_PATH_CHARS) {
        out[0] = 0;
        return 0;
    }
    wchar_t* slash = wcsrchr(out, L'\\');
    if (!slash) {
        out[0] = 0;
        return 0;
    }
    const size_t index = static_cast<size_t>(slash - out);
    const size_t name_length = wcslen(relative_name);
    if (index + name_length + 1 > TOOLS_PATH_CHARS - 1) {
        out[0] = 0;
        return 0;
    }
    wmemcpy(slash + 1, relative_name, name_length + 1);
    return 1;
}

// Every argument is quoted, simple or not: backslashes count only before a quote or the
// closing quote, which is the rule CommandLineToArgvW and the C runtimes undo.
int append_quoted_arg(wchar_t* buffer, size_t capacity, size_t* position, const wchar_t* argument) {
    if (!argument) return 0;
    size_t at = *position;
    if (at + 4 >= capacity) return 0;
    if (at > 0) buffer[at++] = L' ';
    buffer[at++] = L'"';
    const wchar_t* next = argument;
    for (;;) {
        size_t run = 0;
        while (next[run] == L'\\') ++run;
        const wchar_t after = next[run];
        const size_t backslashes = after == 0 ? 2 * run : after == L'"' ? 2 * run + 1 : run;
        if (at + backslashes + 3 >= capacity) return 0;
        for (size_t k = 0; k < backslashes; ++k) buffer[at++] = L'\\';
        if (after == 0) break;
        buffer[at++] = after;
        next += run + 1;
    }
    buffer[at++] = L'"';
    buffer[at] = 0;
    *position = at;
    return 1;
}

static void close_if_open(HANDLE handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// The job is made before the child exists and the child starts suspended, so nothing it
// starts can run outside the job; closing the job handle ends the whole family. On return the
// scoped handles close in reverse order: thread, NUL, the pipe's write end, and on failure the
// read end and the job as well.
static int spawn_child(const wchar_t* application, wchar_t* command_line, ChildProcess* out) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof(inheritable);
    inheritable.lpSecurityDescriptor = nullptr;
    inheritable.bInheritHandle = TRUE;
    out->read_end = nullptr;

    ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) return 0;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // A job that would not kill on close could leave a cancelled tool running: no start then.
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) return 0;

    HANDLE pipe_read = nullptr;
    HANDLE pipe_write = nullptr;
    if (!CreatePipe(&pipe_read, &pipe_write, &inheritable, 0)) return 0;
    ScopedHandle read_end(pipe_read);
    ScopedHandle write_end(pipe_write);
    if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return 0;

    ScopedHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul.valid()) return 0;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.get();
    startup.hStdOutput = write_end.get();
    startup.hStdError = write_end.get();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(application, command_line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &started)) {
        return 0;
    }
    ScopedHandle thread(started.hThread);
    ScopedHandle process(started.hProcess);
    if (!AssignProcessToJobObject(job.get(), process.get()) || ResumeThread(thread.get()) == 0xFFFFFFFF) {
        TerminateProcess(process.get(), 1);
        return 0;
    }
    out->process = process.detach();
    out->read_end = read_end.detach();
    out->job = job.detach();
    return 1;
}

int start_child_process(const wchar_t* application, wchar_t* command_line) {
    return spawn_child(application, command_line, &g_tools.child);
}

// A launch in flight. The worker owns it, and the child's handles once they exist, until the
// page takes it with WM_CHILD_LAUNCHED; a page that is gone by then cannot, and the worker
// closes the handles, which ends the child with its job.
struct ChildLaunch {
    HWND page;
    wchar_t application[TOOLS_PATH_CHARS];
    wchar_t* command_line;
    ChildProcess child;
    int started;
};

static void free_launch(ChildLaunch* launch) {
    free_block(launch->command_line);
    free_block(launch);
}

static void close_launched(ChildProcess* child) {
    close_if_open(child->process);
    close_if_open(child->read_end);
    close_if_open(child->job);
}

static DWORD WINAPI launch_child(void* parameter) {
    ChildLaunch* launch = static_cast<ChildLaunch*>(parameter);
    launch->started = spawn_child(launch->application, launch->command_line, &launch->child);
    if (PostMessageW(launch->page, WM_CHILD_LAUNCHED, 0, reinterpret_cast<LPARAM>(launch))) return 0;
    if (launch->started) close_launched(&launch->child);
    free_launch(launch);
    return 0;
}

// CreateProcessW takes from tens to hundreds of milliseconds; the window's thread only hands
// the command line over. The command block becomes the launch's, started or not.
int launch_child_process(const wchar_t* application, wchar_t* command_line) {
    ChildLaunch* launch = alloc_zeroed<ChildLaunch>(1);
    if (!launch || wcslen(application) >= ARRAYSIZE(launch->application)) {
        free_block(launch);
        free_block(command_line);
        return 0;
    }
    launch->page = g_tools.page;
    wcscpy_s(launch->application, ARRAYSIZE(launch->application), application);
    launch->command_line = command_line;
    HANDLE thread = CreateThread(nullptr, 0, launch_child, launch, 0, nullptr);
    if (!thread) {
        free_launch(launch);
        return 0;
    }
    CloseHandle(thread);
    g_tools.launching = 1;
    return 1;
}

// The page owns the child from here. A Cancel pressed during the launch ends it at once.
int take_launched_child(LPARAM parameter) {
    ChildLaunch* launch = reinterpret_cast<ChildLaunch*>(parameter);
    g_tools.launching = 0;
    const int started = launch->started;
    if (started) g_tools.child = launch->child;
    free_launch(launch);
    if (started && g_tools.cancel_requested) g_tools.cancel_requested = TerminateJobObject(g_tools.child.job, 1) ? 1 : 0;
    return started;
}

int run_media_tool(const wchar_t* application, const wchar_t* const* arguments, int count, int kind) {
    wchar_t command[MEDIA_TOOL_COMMAND_CHARS] = {};
    size_t position = 0;
    for (int i = 0; i < count; ++i) {
        if (!append_quoted_arg(command, ARRAYSIZE(command), &position, arguments[i])) return 0;
    }
    if (!start_child_process(application, command)) return 0;
    g_tools.job = kind;
    g_tools.output_line_length = 0;
    return 1;
}

static int read_pipe_once(HANDLE pipe) {
    unsigned char buffer[PIPE_READ_BYTES];
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return 0;
    const DWORD wanted = available < PIPE_READ_BYTES ? available : static_cast<DWORD>(PIPE_READ_BYTES);
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, wanted, &got, nullptr) || got == 0) return 0;
    for (DWORD i = 0; i < got; ++i) assemble_output_byte(buffer[i]);
    return 1;
}

// At most 32 reads, and no more than PIPE_TICK_BUDGET_MS of reading, per tick keep the window
// responsive: thousands of tiny lines in 4 KB cost more than their bytes suggest. A faster tool
// waits on its full pipe. Once the tool has ended and its pipe is empty, an unterminated last
// line joins the waiting lines. True when the pipe was found empty.
int drain_child_output() {
    HANDLE pipe = g_tools.child.read_end;
    if (!pipe) return 1;
    const int ended = g_tools.child.process && WaitForSingleObject(g_tools.child.process, 0) == WAIT_OBJECT_0;
    const ULONGLONG started = GetTickCount64();
    begin_output_batch();
    int empty = 0;
    for (int read = 0; read < PIPE_READS_PER_TICK && !empty && GetTickCount64() - started < PIPE_TICK_BUDGET_MS; ++read)
        empty = !read_pipe_once(pipe);
    if (empty && ended) process_output_line();
    end_output_batch();
    return empty;
}

// The one place the child's handles are closed, whether it ended, was cancelled, was let go
// of or its page went. The job goes last: closing it ends whatever the tool left running.
void close_child_process() {
    close_if_open(g_tools.child.process);
    g_tools.child.process = nullptr;
    close_if_open(g_tools.child.read_end);
    g_tools.child.read_end = nullptr;
    close_if_open(g_tools.child.job);
    g_tools.child.job = nullptr;
}
