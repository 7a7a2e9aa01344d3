// The command line: what its files share with each other and with their tests.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "fs/fs.h"
#include "fs/text.h"

// ---- Exit codes ----------------------------------------------------------------------------
enum CliExit : int {
    EXIT_DONE = 0,           // done, nothing left behind
    EXIT_ITEMS_LEFT = 1,     // done, some items deferred, changed, failed or remained
    EXIT_BAD_ARGUMENTS = 2,
    EXIT_NOT_STARTED = 3,    // another clean runs, or a folder could not be resolved
    EXIT_STOPPED = 4,        // Ctrl+C, Ctrl+Break, the console closed, logoff or shutdown
    EXIT_REPORT_LOST = 5,    // done, but the report could not be written (standard output, /log:, /details:)
};

// ---- Arguments -----------------------------------------------------------------------------
enum CliAction : int32_t {
    CLI_NO_ACTION = 0,
    CLI_SCAN = 1,
    CLI_CLEAN = 2,
    CLI_PROGRAMS = 3,
    CLI_SCHEDULE = 4,
    CLI_HELP = 5,
    CLI_FORGET = 6,
};

enum ScheduleChoice : int32_t {
    SCHEDULE_QUERY = 0,
    SCHEDULE_WEEKLY = 1,
    SCHEDULE_DAILY = 2,
    SCHEDULE_OFF = 3,
};

constexpr int LANGUAGE_NOT_GIVEN = -1;

// Values point into the argument vector, which outlives the run.
struct CliOptions {
    CliAction action;
    ScheduleChoice schedule;
    uint32_t category_mask;     // 0 when not given
    wchar_t drive_letter;       // upper case; 0 when not given
    const wchar_t* drive_argument;  // the /drive argument as typed, for a refusal
    int32_t json;
    int32_t yes;                // /yes: no confirmation asked
    int32_t language;           // UI_ENGLISH, UI_ARABIC or LANGUAGE_NOT_GIVEN
    const wchar_t* details_path;
    const wchar_t* log_path;
};

// The argument a refusal names, as the user typed it, and why.
struct CliError {
    const wchar_t* argument;
    TextPair reason;
};

// argv[0] is the first argument, not the program name. 1 when the arguments hold.
[[nodiscard]] int parse_cli_arguments(int argc, const wchar_t* const* argv, CliOptions* options, CliError* error);

// What the arguments ask for as far as they can be read, for a refusal: whether /json is among
// them and the action named first (CLI_NO_ACTION when none is).
void peek_cli_intent(int argc, const wchar_t* const* argv, int32_t* json, CliAction* action);

// The category ids of the command line and of the JSON, by Category.
extern const wchar_t* const CATEGORY_IDS[6];

// ---- Growing text ----------------------------------------------------------------------------
// A heap text that grows as needed; `failed` once a block could not be had, after which
// appends are dropped and the text stays terminated.
struct CliText {
    wchar_t* data;
    size_t length;
    size_t capacity;
    int32_t failed;
};

void text_append(CliText* text, const wchar_t* piece);
void text_append_count(CliText* text, const wchar_t* piece, size_t length);
void text_append_number(CliText* text, uint64_t value);
// Eight upper-case hex digits, as Windows shows an HRESULT.
void text_append_hex32(CliText* text, uint32_t value);
void text_append_pair(CliText* text, const TextPair& pair, int language);
// A JSON string literal, quotes included, in plain ASCII: escapes per RFC 8259, every unit
// outside printable ASCII as \uXXXX.
void text_append_json_string(CliText* text, const wchar_t* value);
void text_free(CliText* text);

// UTF-8 of UTF-16 text; a lone surrogate becomes U+FFFD. Returns the bytes written, at most
// `capacity`; a null `out` only counts.
[[nodiscard]] size_t utf8_from_utf16(const wchar_t* text, size_t length, char* out, size_t capacity);

// ---- Output ----------------------------------------------------------------------------------
// Standard output and error when they are set, else the parent's console.
void open_cli_output();
void write_out(const CliText& text);
// The same for a report whose delivery decides the exit code: 0 when standard output was set
// and a write to it failed (a closed pipe, a full disk) or the text could not be composed.
[[nodiscard]] int write_report(const CliText& text);
void write_err(const wchar_t* text);
// A progress line on standard error, only on a console, at most ten times a second.
void show_progress(const wchar_t* text);
void end_progress();
// Appends (or replaces) a user-named file with the text as UTF-8; 0 with *error set.
[[nodiscard]] int write_text_file(HANDLE file, const CliText& text, DWORD* error);

// ---- Report files ----------------------------------------------------------------------------
enum ReportMode : int32_t { REPORT_REPLACE, REPORT_APPEND };
enum ReportOpen : int32_t {
    REPORT_OPENED,
    REPORT_REFUSED,   // not a plain disk file reached without a link, or not there to be made
    REPORT_BUSY,      // another program still writes it after a few seconds' wait
};

// The file, and the chain of folders above it held while it is written.
struct ReportFile {
    HandleChain folder;
    HANDLE file;
    FileIdentity identity;
};

// Opens or makes the file without emptying it; *error says why when it is not opened.
[[nodiscard]] ReportOpen open_report_file(const wchar_t* path, ReportMode mode, ReportFile* report, DWORD* error);
[[nodiscard]] int empty_report_file(ReportFile* report, DWORD* error);
void close_report_file(ReportFile* report);

// ---- The actions -----------------------------------------------------------------------------
[[nodiscard]] int run_cleaner(const CliOptions& options, int language);
[[nodiscard]] int run_programs(const CliOptions& options, int language);
[[nodiscard]] int run_schedule(const CliOptions& options, int language);
[[nodiscard]] int run_forget(const CliOptions& options, int language);
// The current user's scheduled clean, as /schedule registers it. find_ appends the task's name;
// delete_ says what was there (TASK_UNKNOWN with *error when the scheduler refused).
enum TaskState : int32_t { TASK_ABSENT, TASK_PRESENT, TASK_UNKNOWN };
[[nodiscard]] TaskState find_scheduled_task(CliText* name, HRESULT* error);
[[nodiscard]] TaskState delete_scheduled_task(HRESULT* error);
void print_usage();
// Makes the scheduled clean's log folder when `log` is the task's own log and it is missing.
void prepare_scheduled_log(const wchar_t* log);
// The scheduled task's definition, for Task Scheduler's RegisterTask.
void compose_task_xml(CliText* xml, ScheduleChoice choice, const wchar_t* executable, const wchar_t* log,
                      const SYSTEMTIME& now);
// Under /json every refusal also prints one JSON object on standard output (`action`,
// `exit_code`, `error` with `message` and `argument`), so a script that parses it sees why.
void set_refusal_format(int32_t json, CliAction action);
// The JSON's fields shared by every object the command line prints: `version`, `action`.
void json_begin(CliText* text, CliAction action);
// "Bad argument: " / the Arabic, the argument in quotes, the reason; exit code 2.
[[nodiscard]] int refuse_argument(const CliError& error, int language);
// A message on standard error, in the language, and the exit code it goes with.
[[nodiscard]] int fail_with(const TextPair& message, int language, int code);
