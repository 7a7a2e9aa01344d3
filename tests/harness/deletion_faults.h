// Faults made to happen for real inside the deletion self-test, through this test executable's
// own imports: each one is what a broken scan, a broken deletion or another program would do.
#pragma once
#include <windows.h>

namespace zt {

enum DeletionFault : int {
    FAULT_SCAN_TAKES_COOKIES,   // the listing shows the protected "Cookies" under a cache name
    FAULT_INDEX_HELD,           // a second program holds "index" without delete sharing
    FAULT_COOKIES_DELETED,      // marking "index" for deletion removes "Cookies" beside it
};

// The fault is in place for the object's life; release() lets go of a held file early.
class DeletionFaultScope {
public:
    explicit DeletionFaultScope(DeletionFault fault);
    ~DeletionFaultScope();
    DeletionFaultScope(const DeletionFaultScope&) = delete;
    DeletionFaultScope& operator=(const DeletionFaultScope&) = delete;
    void release();

private:
    DeletionFault fault_;
};

}  // namespace zt
