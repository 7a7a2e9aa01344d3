// The stop request that long walks poll between entries.
#include "fs/fs.h"

static volatile int32_t* g_stop_flag = nullptr;

void set_stop_flag(volatile int32_t* flag) {
    g_stop_flag = flag;
}

void clear_stop_request() {
    if (g_stop_flag) *g_stop_flag = 0;
}

// A plain read: the flag only ever goes from 0 to 1 during a job, and seeing it one
// entry late only delays the stop by that entry.
int is_stop_requested() {
    return g_stop_flag && *g_stop_flag != 0;
}
