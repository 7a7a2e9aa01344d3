// The entry of every test executable.
#include "zt.h"

int wmain(int argc, wchar_t** argv) {
    return zt::run_all(argc, argv);
}
