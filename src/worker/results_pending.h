/*
 * Declares the record the deletion self-test fills, the status codes of the system update cleanup,
 * and the two entry points that run them.
 */
#pragma once
#include <windows.h>
#include <cstdint>

struct DeletionTestResult {
    int32_t started;
    int32_t passed;
    int32_t stage;
    uint32_t error;
    uint64_t planned_files;
    uint64_t planned_bytes;
    uint64_t deleted_files;
    uint64_t deleted_bytes;
    wchar_t path[1024];
};

enum UpdateCleanupStatus : uint32_t {
    UPDATE_FINISHED = 0,
    UPDATE_RESTART_REQUESTED = 1,
    UPDATE_PROMPT_CANCELLED = 2,
    UPDATE_NOT_STARTED = 3,
    UPDATE_FAILED = 4,
};

void run_deletion_test();
void run_update_cleanup();
