// The command line: what the process entry calls.
#pragma once

// The program started with arguments: runs them without a window; the process's exit code.
[[nodiscard]] int cli_main();
