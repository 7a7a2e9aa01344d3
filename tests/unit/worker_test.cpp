// The operation worker: its thread, its one completion message, the retrying post,
// the shared progress counter and the stop request.
#include "zt.h"
#include "import_swap.h"

#include <atomic>

#include "messages.h"
#include "worker/worker.h"

static constexpr wchar_t TEST_WINDOW_CLASS[] = L"ZorvekWorkerTestWindow";

struct Received {
    int count;
    HWND window;
    WPARAM wparam;
    LPARAM lparam;
    DWORD thread;
};
static Received g_received;

// Records only the completion message and hands every other message to DefWindowProcW; because
// count is incremented rather than set, a second post shows up as 2 and a missing one as 0.
static LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_OPERATION_DONE) {
        g_received.count += 1;
        g_received.window = window;
        g_received.wparam = wparam;
        g_received.lparam = lparam;
        g_received.thread = GetCurrentThreadId();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// A real top-level window of this thread, never shown.
static HWND make_hidden_window() {
    // Static so the class is registered once per process; if registration fails, registered stays
    // 0, CreateWindowExW then returns null, and the tests' ZT_REQUIRE stops them.
    static ATOM registered = 0;
    if (!registered) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = test_window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = TEST_WINDOW_CLASS;
        registered = RegisterClassExW(&wc);
    }
    // The window belongs to the calling thread, so only that thread's pump dispatches its
    // messages, which is why the tests compare g_received.thread with their own thread id.
    return CreateWindowExW(0, TEST_WINDOW_CLASS, L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

static void drain_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Dispatches this thread's messages until `thread` has ended; whatever it posted is then
// already queued, so one more drain delivers all of it. Returns 0 on timeout.
static int pump_until_ended(HANDLE thread, DWORD timeout_ms) {
    // The deadline is absolute, so time spent dispatching counts against it: with 5000 ms, a call
    // begun at tick 1000 gives up once the tick count reaches 6000.
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return 0;
        // Wakes either when the thread handle is signalled (WAIT_OBJECT_0) or when input arrives
        // (WAIT_OBJECT_0 + 1); in both cases the queue is drained so posted messages are
        // dispatched.
        const DWORD wait = MsgWaitForMultipleObjects(1, &thread, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
        drain_messages();
        if (wait == WAIT_OBJECT_0) {
            drain_messages();
            return 1;
        }
    }
}

// The kind travels as the integer value of the thread parameter, not as a pointer to it, so
// nothing has to outlive this call; run_operation reads it back the same way.
static HANDLE start_operation(OperationKind kind) {
    return CreateThread(nullptr, 0, run_operation, reinterpret_cast<void*>(static_cast<uintptr_t>(kind)), 0, nullptr);
}

ZT_TEST(each_kind_ends_with_exactly_one_completion_message) {
    HWND window = make_hidden_window();
    // A second window of the same class, so a completion posted to the wrong window would be seen
    // as g_received.window == bystander.
    HWND bystander = make_hidden_window();
    ZT_REQUIRE(window && bystander);
    g_operation.main_window = window;
    static constexpr OperationKind kinds[] = {OP_SCAN, OP_CLEAN, OP_OLD_UPDATES, OP_DELETION_TEST,
                                              OP_CLOSE_BROWSERS, OP_END_BROWSERS};
    for (OperationKind kind : kinds) {
        // Reset before each kind so count reflects only that kind's messages.
        g_received = {};
        HANDLE thread = start_operation(kind);
        ZT_REQUIRE(thread);
        ZT_CHECK(pump_until_ended(thread, 5000));
        // Starts at 99 so a failed GetExitCodeThread cannot pass as exit code 0.
        DWORD exit_code = 99;
        ZT_CHECK(GetExitCodeThread(thread, &exit_code));
        ZT_CHECK_EQ(exit_code, 0u);
        CloseHandle(thread);
        if (!ZT_CHECK_EQ(g_received.count, 1)) zt::print(L"  kind %d\n", kind);
        ZT_CHECK(g_received.window == window);
        ZT_CHECK_EQ(g_received.wparam, static_cast<WPARAM>(kind));
        ZT_CHECK_EQ(g_received.lparam, static_cast<LPARAM>(0));
        ZT_CHECK_EQ(g_received.thread, GetCurrentThreadId());
    }
    DestroyWindow(bystander);
    DestroyWindow(window);
    g_operation.main_window = nullptr;
}

// Wine accepts posts without limit (200000 queued messages were taken in a trial), so a full
// queue cannot be produced there. Instead this process's import of PostMessageW is replaced
// by one that refuses the way a full queue does on Windows.
extern "C" BOOL(WINAPI* __imp_PostMessageW)(HWND, UINT, WPARAM, LPARAM);
using PostFunction = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

// Saved before the swap so refusing_post can forward to it and restore_posts can put it back.
static PostFunction g_real_post;
// Above 0 it counts down one per refusal, at 0 posts go through, and below 0 it is never
// decremented, so every post is refused.
static std::atomic<int> g_refusals_left;   // below 0: refuse for ever
static std::atomic<int> g_attempts;
static std::atomic<long long> g_first_attempt_ms;
static std::atomic<long long> g_last_attempt_ms;

// Milliseconds from the performance counter; multiplying before dividing keeps the precision, e.g.
// a count of 30,000,000 at 10,000,000 per second gives 3000 ms.
static long long now_ms() {
    LARGE_INTEGER count;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return count.QuadPart * 1000 / frequency.QuadPart;
}

// Every call is counted and timed; fetch_add returns 0 only for the first attempt after
// refuse_posts, so that one sets the start time. ERROR_NOT_ENOUGH_QUOTA is the error PostMessageW
// reports on Windows when the queue is full.
static BOOL WINAPI refusing_post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const long long now = now_ms();
    if (g_attempts.fetch_add(1) == 0) g_first_attempt_ms = now;
    g_last_attempt_ms = now;
    // With refusals 5, attempts one to five are refused and the sixth reaches the real
    // PostMessageW.
    if (g_refusals_left.load() != 0) {
        if (g_refusals_left.load() > 0) g_refusals_left.fetch_sub(1);
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return g_real_post(window, message, wparam, lparam);
}

// The real pointer is saved and the counters reset before the import is replaced, so no attempt is
// counted against a stale setup.
static void refuse_posts(int refusals) {
    g_real_post = __imp_PostMessageW;
    g_refusals_left = refusals;
    g_attempts = 0;
    zt::replace_import(&__imp_PostMessageW, refusing_post);
}

static void restore_posts() {
    zt::replace_import(&__imp_PostMessageW, g_real_post);
}

ZT_TEST(completion_is_posted_again_until_the_queue_takes_it) {
    HWND window = make_hidden_window();
    ZT_REQUIRE(window);
    g_operation.main_window = window;
    g_received = {};
    refuse_posts(5);
    HANDLE thread = start_operation(OP_CLEAN);
    // The import is restored before ZT_REQUIRE, so a failed start cannot leave every later post
    // refused.
    const int ended = thread && pump_until_ended(thread, 5000);
    restore_posts();
    ZT_REQUIRE(thread);
    CloseHandle(thread);
    ZT_CHECK(ended);
    // Six attempts: five refused, one accepted.
    ZT_CHECK_EQ(g_attempts.load(), 6);
    ZT_CHECK_EQ(g_received.count, 1);
    ZT_CHECK_EQ(g_received.wparam, static_cast<WPARAM>(OP_CLEAN));
    // Five refusals, each followed by a 10 ms pause: no busy loop.
    const long long spent = g_last_attempt_ms - g_first_attempt_ms;
    // Measured from first to last attempt, which spans the five pauses; 45 rather than 50 leaves
    // room for timer granularity.
    if (!ZT_CHECK(spent >= 45)) zt::print(L"  retries took %lld ms\n", spent);
    DestroyWindow(window);
    g_operation.main_window = nullptr;
}

struct PostRequest {
    HWND window;
    OperationKind kind;
};

// Calls post_operation_done directly, so the retry loop is seen without any operation around it.
static DWORD WINAPI post_on_thread(void* parameter) {
    const PostRequest* request = static_cast<const PostRequest*>(parameter);
    post_operation_done(request->window, request->kind);
    return 0;
}

ZT_TEST(retrying_stops_when_the_window_is_gone) {
    HWND window = make_hidden_window();
    ZT_REQUIRE(window);
    g_received = {};
    // Negative, so every post is refused and only the window's destruction can end the thread.
    refuse_posts(-1);
    PostRequest request{window, OP_SCAN};
    HANDLE thread = CreateThread(nullptr, 0, post_on_thread, &request, 0, nullptr);
    // Restores the import before ZT_REQUIRE can leave the test.
    if (!thread) restore_posts();
    ZT_REQUIRE(thread);
    // Still trying while the window lives...
    const DWORD early = WaitForSingleObject(thread, 200);
    const int attempts_while_alive = g_attempts.load();
    DestroyWindow(window);
    // ...and gives up once it is destroyed.
    const DWORD late = WaitForSingleObject(thread, 2000);
    const int attempts_at_end = g_attempts.load();
    // Counts taken 50 ms apart after the thread ended show no posting kept going.
    Sleep(50);
    const int attempts_after = g_attempts.load();
    restore_posts();
    CloseHandle(thread);
    // Removes whatever destroying the window left in this thread's queue.
    drain_messages();
    ZT_CHECK_EQ(early, static_cast<DWORD>(WAIT_TIMEOUT));
    // The bounds of 2 and 30 attempts in 200 ms catch both a loop that stopped and one that spins
    // without pausing.
    if (!ZT_CHECK(attempts_while_alive >= 2)) zt::print(L"  %d attempts in 200 ms\n", attempts_while_alive);
    if (!ZT_CHECK(attempts_while_alive <= 30)) zt::print(L"  %d attempts in 200 ms\n", attempts_while_alive);
    ZT_CHECK_EQ(late, static_cast<DWORD>(WAIT_OBJECT_0));
    ZT_CHECK_EQ(attempts_after, attempts_at_end);
    ZT_CHECK_EQ(g_received.count, 0);
}

// A manual-reset event, so one SetEvent releases all four counting threads together and they
// contend on the counter at once.
static HANDLE g_start_gate;
static constexpr int INCREMENTS_PER_THREAD = 2000000;

static DWORD WINAPI count_files(void*) {
    WaitForSingleObject(g_start_gate, INFINITE);
    for (int i = 0; i < INCREMENTS_PER_THREAD; ++i) count_file_processed();
    return 0;
}

ZT_TEST(files_processed_keeps_every_concurrent_increment) {
    constexpr int THREADS = 4;
    // 4 × 2,000,000 = 8,000,000, computed in 64 bits.
    constexpr uint64_t total = uint64_t{THREADS} * INCREMENTS_PER_THREAD;
    files_processed = 0;
    g_start_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ZT_REQUIRE(g_start_gate);
    HANDLE threads[THREADS] = {};
    for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, count_files, nullptr, 0, nullptr);
    for (HANDLE thread : threads) ZT_REQUIRE(thread);
    SetEvent(g_start_gate);
    // Read the way the window's paint does while the workers add.
    uint64_t previous = 0;
    int backwards = 0;
    int beyond = 0;
    // With bWaitAll TRUE and a zero timeout this polls until every thread has ended; each read
    // counts as backwards if it is lower than the previous one, and as beyond if it exceeds the
    // total.
    while (WaitForMultipleObjects(THREADS, threads, TRUE, 0) == WAIT_TIMEOUT) {
        const uint64_t seen = files_processed;
        backwards += seen < previous;
        beyond += seen > total;
        previous = seen;
    }
    for (HANDLE thread : threads) CloseHandle(thread);
    CloseHandle(g_start_gate);
    ZT_CHECK_EQ(backwards, 0);
    ZT_CHECK_EQ(beyond, 0);
    ZT_CHECK_EQ(static_cast<uint64_t>(files_processed), total);
    files_processed = 0;
}

// Spins for up to 3000 ms and returns 1 as soon as the reader reports a stop, or 0 at the
// deadline.
static DWORD WINAPI wait_for_stop(void*) {
    const ULONGLONG deadline = GetTickCount64() + 3000;
    while (GetTickCount64() < deadline) {
        if (is_stop_requested()) return 1;
    }
    return 0;
}

ZT_TEST(stop_request_reaches_the_shared_reader) {
    HWND window = make_hidden_window();
    ZT_REQUIRE(window);
    g_operation.main_window = window;
    // Pointed elsewhere first, so only the worker can make the reader follow the record.
    static volatile int32_t elsewhere = 1;
    // The reader now follows a flag of 1; a reading of 0 after the worker runs proves the worker
    // pointed it at g_operation.stop_requested.
    set_stop_flag(&elsewhere);
    ZT_CHECK_EQ(is_stop_requested(), 1);
    g_operation.stop_requested = 0;
    HANDLE thread = start_operation(OP_SCAN);
    ZT_REQUIRE(thread);
    ZT_CHECK(pump_until_ended(thread, 5000));
    CloseHandle(thread);
    ZT_CHECK_EQ(is_stop_requested(), 0);

    HANDLE poller = CreateThread(nullptr, 0, wait_for_stop, nullptr, 0, nullptr);
    ZT_REQUIRE(poller);
    // Gives the poller time to start reading before the flag changes.
    Sleep(50);
    g_operation.stop_requested = 1;
    ZT_CHECK_EQ(WaitForSingleObject(poller, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD seen = 0;
    ZT_CHECK(GetExitCodeThread(poller, &seen));
    ZT_CHECK_EQ(seen, 1u);
    CloseHandle(poller);
    ZT_CHECK_EQ(is_stop_requested(), 1);
    g_operation.stop_requested = 0;
    ZT_CHECK_EQ(is_stop_requested(), 0);
    DestroyWindow(window);
    g_operation.main_window = nullptr;
}

// ---- Records the window lets go of ---------------------------------------------------------

// One directory record with one file, both of an unusual size so that the heap walk below
// finds exactly these blocks.
static void add_record(ScanSet* set, void** blocks) {
    // Zeroed allocations leave every next and file pointer null; the 333 and 337 extra wide
    // characters give sizes that other blocks are unlikely to share.
    HANDLE heap = GetProcessHeap();
    auto* directory = static_cast<CandidateDirectory*>(
        HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(CandidateDirectory) + 333 * sizeof(wchar_t)));
    auto* file = static_cast<CandidateFile*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(CandidateFile) + 337 * sizeof(wchar_t)));
    directory->first_file = file;
    directory->last_file = file;
    // Appends at the tail; an empty set gets it as its first directory.
    if (set->last_directory) set->last_directory->next = directory; else set->first_directory = directory;
    set->last_directory = directory;
    set->candidates.count += 1;
    blocks[0] = directory;
    blocks[1] = file;
}

struct HeapBlock {
    void* data;
    SIZE_T bytes;
};

// Walks the whole process heap under its lock; a busy entry with the same address and size means
// the block is still allocated.
static bool is_busy(const HeapBlock& block) {
    HANDLE heap = GetProcessHeap();
    bool found = false;
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry))
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && entry.lpData == block.data && entry.cbData == block.bytes)
            found = true;
    HeapUnlock(heap);
    return found;
}

// Clearing a full set would hold the window's thread for a long while, so the window hands
// the records on; the next worker frees every one of them, from every set handed on.
ZT_TEST(records_the_window_lets_go_of_are_freed_by_the_next_worker) {
    HWND window = make_hidden_window();
    ZT_REQUIRE(window);
    g_operation.main_window = window;
    ScanSet first{};
    ScanSet second{};
    void* pointers[6] = {};
    add_record(&first, pointers);
    add_record(&first, pointers + 2);
    add_record(&second, pointers + 4);
    HeapBlock blocks[6];
    for (int i = 0; i < 6; ++i) {
        ZT_REQUIRE(pointers[i] != nullptr);
        // HeapSize gives the size HeapWalk reports as cbData for the same block.
        blocks[i] = {pointers[i], HeapSize(GetProcessHeap(), 0, pointers[i])};
        ZT_REQUIRE(is_busy(blocks[i]));
    }

    retire_scan_records(&first);
    retire_scan_records(&second);
    // Run on a set already emptied, so handed_on staying at 3 shows nothing was added twice.
    retire_scan_records(&first);   // nothing left to hand on
    ZT_CHECK(first.first_directory == nullptr && first.last_directory == nullptr);
    ZT_CHECK(second.first_directory == nullptr && second.last_directory == nullptr);
    ZT_CHECK_EQ(first.candidates.count, 2u);   // the counters stay for the window to show
    int handed_on = 0;
    // The cap of 10 stops the count if the list were ever to loop.
    for (const CandidateDirectory* d = g_operation.retired_directories; d && handed_on < 10; d = d->next) ++handed_on;
    ZT_CHECK_EQ(handed_on, 3);

    g_operation.category_mask = 0;
    HANDLE thread = start_operation(OP_SCAN);
    ZT_REQUIRE(thread);
    ZT_CHECK(pump_until_ended(thread, 5000));
    CloseHandle(thread);
    ZT_CHECK(g_operation.retired_directories == nullptr);
    for (const HeapBlock& block : blocks) ZT_CHECK(!is_busy(block));
    // Frees what the scan itself put into the shared set.
    clear_scan_set(&g_operation.scan_set);
    DestroyWindow(window);
    g_operation.main_window = nullptr;
}
