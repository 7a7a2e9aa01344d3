// The command line's switches: exact names, any letter case, '/' or '-', values after ':'.
// A value is only ever taken as what its switch says; nothing in it reaches another switch.
#include <windows.h>
#include <cwchar>

#include "cli/cli_internal.h"
#include "engine/engine.h"

// Index c in this list is bit c of every category mask: parse_categories sets 1u << c for the id
// at c, and both reports walk the ids in this order. Reordering the ids changes which bit each
// name sets. The static_assert keeps the count equal to CATEGORY_COUNT.
const wchar_t* const CATEGORY_IDS[6] = {L"browser", L"temp", L"graphics", L"crash", L"apps", L"logs"};
static_assert(ARRAYSIZE(CATEGORY_IDS) == CATEGORY_COUNT);

namespace {

// Each enumerator must be the index of its own row in SWITCHES, because seen[] and
// SWITCHES[SW_HELP] index by id. The static_asserts check only the count and the help row.
enum SwitchId : int32_t {
    SW_SCAN, SW_CLEAN, SW_PROGRAMS, SW_SCHEDULE, SW_FORGET, SW_HELP,
    SW_CATEGORIES, SW_DRIVE, SW_JSON, SW_DETAILS, SW_LOG, SW_LANG, SW_YES,
    SW_COUNT,
};

// VALUE_OPTIONAL accepts the switch alone or with a non-empty value: "/schedule" passes,
// "/schedule:" is refused and "/schedule:daily" is parsed.
enum ValueRule : int32_t { VALUE_NONE, VALUE_REQUIRED, VALUE_OPTIONAL };

// Each action becomes one bit of an applies_to mask, so every CliAction value used here must be
// below 32.
constexpr uint32_t bit(CliAction action) { return 1u << action; }
constexpr uint32_t CLEANER_ACTIONS = bit(CLI_SCAN) | bit(CLI_CLEAN);
constexpr uint32_t ALL_ACTIONS =
    CLEANER_ACTIONS | bit(CLI_PROGRAMS) | bit(CLI_SCHEDULE) | bit(CLI_FORGET) | bit(CLI_HELP);

struct SwitchSpec {
    const wchar_t* name;
    SwitchId id;
    ValueRule value;
    CliAction action;       // CLI_NO_ACTION for an option
    // Left 0 for the action rows, because only the rows with CLI_NO_ACTION are checked against the
    // chosen action at the end of parsing.
    uint32_t applies_to;    // the actions an option goes with
};

// Lookup walks this table in order and compares the full name, so no switch can be reached by a
// prefix. The help aliases are tried only after every row here has failed.
static constexpr SwitchSpec SWITCHES[] = {
    {L"scan",       SW_SCAN,       VALUE_NONE,     CLI_SCAN,      0},
    {L"clean",      SW_CLEAN,      VALUE_NONE,     CLI_CLEAN,     0},
    {L"programs",   SW_PROGRAMS,   VALUE_NONE,     CLI_PROGRAMS,  0},
    {L"schedule",   SW_SCHEDULE,   VALUE_OPTIONAL, CLI_SCHEDULE,  0},
    {L"forget",     SW_FORGET,     VALUE_NONE,     CLI_FORGET,    0},
    {L"?",          SW_HELP,       VALUE_NONE,     CLI_HELP,      0},
    {L"categories", SW_CATEGORIES, VALUE_REQUIRED, CLI_NO_ACTION, CLEANER_ACTIONS},
    {L"drive",      SW_DRIVE,      VALUE_REQUIRED, CLI_NO_ACTION, CLEANER_ACTIONS},
    {L"json",       SW_JSON,       VALUE_NONE,     CLI_NO_ACTION, CLEANER_ACTIONS | bit(CLI_PROGRAMS) | bit(CLI_FORGET)},
    {L"details",    SW_DETAILS,    VALUE_REQUIRED, CLI_NO_ACTION, CLEANER_ACTIONS},
    {L"log",        SW_LOG,        VALUE_REQUIRED, CLI_NO_ACTION, CLEANER_ACTIONS},
    {L"lang",       SW_LANG,       VALUE_REQUIRED, CLI_NO_ACTION, ALL_ACTIONS},
    {L"yes",        SW_YES,        VALUE_NONE,     CLI_NO_ACTION, bit(CLI_FORGET)},
};
static_assert(ARRAYSIZE(SWITCHES) == SW_COUNT);
static_assert(SWITCHES[SW_HELP].id == SW_HELP);

constexpr TextPair NOT_A_SWITCH = {L"ليس مفتاحاً؛ تبدأ المفاتيح بـ / أو -.", L"not a switch; switches start with / or -."};
constexpr TextPair UNKNOWN_SWITCH = {L"مفتاح غير معروف.", L"unknown switch."};
constexpr TextPair GIVEN_TWICE = {L"ذُكر مرتين.", L"given twice."};
constexpr TextPair NEEDS_VALUE = {L"يحتاج إلى قيمة بعد النقطتين.", L"needs a value after the colon."};
constexpr TextPair TAKES_NO_VALUE = {L"لا يأخذ قيمة.", L"takes no value."};
constexpr TextPair SECOND_ACTION = {L"يُطلب إجراء واحد فقط من /scan و/clean و/programs و/schedule و/forget و/?.",
                                    L"only one of /scan, /clean, /programs, /schedule, /forget and /? may be given."};
constexpr TextPair NO_ACTION = {L"يلزم معه أحد الإجراءات /scan أو /clean أو /programs أو /schedule أو /forget أو /?.",
                                L"needs one of /scan, /clean, /programs, /schedule, /forget or /?."};
constexpr TextPair NOT_WITH_ACTION = {L"لا يصلح مع هذا الإجراء.", L"does not go with this action."};
constexpr TextPair BAD_CATEGORY = {L"الفئات المعروفة: browser وtemp وgraphics وcrash وapps وlogs، مفصولة بفواصل.",
                                   L"the categories are browser, temp, graphics, crash, apps and logs, comma-separated."};
constexpr TextPair BAD_DRIVE = {L"يُكتب القرص حرفاً واحداً، مثل /drive:C.", L"a drive is one letter, as in /drive:C."};
constexpr TextPair BAD_LANGUAGE = {L"اللغة en أو ar.", L"the language is en or ar."};
constexpr TextPair BAD_SCHEDULE = {L"الجدولة weekly أو daily أو off، أو /schedule وحده.",
                                   L"the schedule is weekly, daily or off, or /schedule alone."};

// ASCII letters fold; everything else must match exactly.
bool same_word(const wchar_t* a, size_t a_length, const wchar_t* b) {
    const size_t b_length = wcslen(b);
    if (a_length != b_length) return false;
    for (size_t i = 0; i < a_length; ++i) {
        wchar_t x = a[i];
        wchar_t y = b[i];
        if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
        if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
        if (x != y) return false;
    }
    return true;
}

// The other spellings of /? that people type first: /help, -h, --help.
static constexpr const wchar_t* HELP_ALIASES[] = {L"help", L"h", L"-help"};

// The name comes without its leading '/' or '-', so "-h" arrives as "h" and "--help" as "-help".
// Both aliases resolve to the same row as "/?", so "/? /help" counts as giving help twice.
const SwitchSpec* find_switch(const wchar_t* name, size_t length) {
    for (const SwitchSpec& spec : SWITCHES)
        if (same_word(name, length, spec.name)) return &spec;
    for (const wchar_t* alias : HELP_ALIASES)
        if (same_word(name, length, alias)) return &SWITCHES[SW_HELP];
    return nullptr;
}

// Comma-separated category ids; every item must be one.
bool parse_categories(const wchar_t* value, uint32_t* mask) {
    *mask = 0;
    const wchar_t* item = value;
    for (;;) {
        const wchar_t* comma = wcschr(item, L',');
        const size_t length = comma ? static_cast<size_t>(comma - item) : wcslen(item);
        int found = -1;
        // The ids are distinct, so at most one of them matches and found keeps that index.
        for (int c = 0; c < CATEGORY_COUNT; ++c)
            if (same_word(item, length, CATEGORY_IDS[c])) found = c;
        if (found < 0) return false;
        *mask |= 1u << found;
        if (!comma) return true;
        item = comma + 1;
    }
}

// "C", "C:" or "C:\".
bool parse_drive(const wchar_t* value, wchar_t* letter) {
    wchar_t first = value[0];
    if (first >= L'a' && first <= L'z') first = static_cast<wchar_t>(first - L'a' + L'A');
    if (first < L'A' || first > L'Z') return false;
    const wchar_t* rest = value + 1;
    if (*rest == L':') ++rest;
    if (*rest == L'\\' && value[1] == L':') ++rest;
    if (*rest) return false;
    *letter = first;
    return true;
}

// Called after the value rule has been checked, so SW_CATEGORIES, SW_DRIVE and SW_LANG always get
// a non-empty string, and SW_SCHEDULE gets either nullptr or a non-empty string. The paths are
// stored as pointers into argv and are not copied. The action switches without a value fall
// through to true.
bool parse_value(SwitchId id, const wchar_t* value, CliOptions* options) {
    switch (id) {
    case SW_CATEGORIES: return parse_categories(value, &options->category_mask);
    case SW_DRIVE: return parse_drive(value, &options->drive_letter);
    case SW_LANG:
        if (same_word(value, wcslen(value), L"en")) options->language = UI_ENGLISH;
        else if (same_word(value, wcslen(value), L"ar")) options->language = UI_ARABIC;
        else return false;
        return true;
    case SW_SCHEDULE:
        if (!value) options->schedule = SCHEDULE_QUERY;
        else if (same_word(value, wcslen(value), L"weekly")) options->schedule = SCHEDULE_WEEKLY;
        else if (same_word(value, wcslen(value), L"daily")) options->schedule = SCHEDULE_DAILY;
        else if (same_word(value, wcslen(value), L"off")) options->schedule = SCHEDULE_OFF;
        else return false;
        return true;
    case SW_DETAILS: options->details_path = value; return true;
    case SW_LOG: options->log_path = value; return true;
    case SW_JSON: options->json = 1; return true;
    case SW_YES: options->yes = 1; return true;
    default: return true;
    }
}

// Reached only when parse_value returned false, which only categories, drive, lang and schedule
// can do, so the default stands for schedule.
TextPair value_refusal(SwitchId id) {
    switch (id) {
    case SW_CATEGORIES: return BAD_CATEGORY;
    case SW_DRIVE: return BAD_DRIVE;
    case SW_LANG: return BAD_LANGUAGE;
    default: return BAD_SCHEDULE;
    }
}

// Records the whole argument as typed, then returns false so the caller can end parsing with one
// return. That false becomes 0 from parse_cli_arguments.
bool refuse(CliError* error, const wchar_t* argument, const TextPair& reason) {
    error->argument = argument;
    error->reason = reason;
    return false;
}

}  // namespace

// Reads the same switch syntax as parse_cli_arguments but refuses nothing. Unknown words are
// skipped, the first action found wins, and /json is seen in any position, so this gives an answer
// even for arguments that parse_cli_arguments would refuse.
void peek_cli_intent(int argc, const wchar_t* const* argv, int32_t* json, CliAction* action) {
    *json = 0;
    *action = CLI_NO_ACTION;
    for (int i = 0; i < argc; ++i) {
        const wchar_t* argument = argv[i];
        // An empty argument yields its terminator here, so it is skipped and not read past.
        if (argument[0] != L'/' && argument[0] != L'-') continue;
        const wchar_t* name = argument + 1;
        const wchar_t* colon = wcschr(name, L':');
        const SwitchSpec* spec = find_switch(name, colon ? static_cast<size_t>(colon - name) : wcslen(name));
        if (!spec) continue;
        if (spec->id == SW_JSON) *json = 1;
        if (spec->action != CLI_NO_ACTION && *action == CLI_NO_ACTION) *action = spec->action;
    }
}

// Returns 1 when the arguments are accepted. It returns 0 on a refusal with error filled, and also
// 0 when there are no arguments at all. In that last case error stays zeroed, with no argument
// named.
int parse_cli_arguments(int argc, const wchar_t* const* argv, CliOptions* options, CliError* error) {
    *options = CliOptions{};
    options->language = LANGUAGE_NOT_GIVEN;
    *error = CliError{};
    // Keeps the argument text of each switch given, by id. It is used both to catch repeats and to
    // name the offending option in the check after the loop.
    const wchar_t* seen[SW_COUNT] = {};
    for (int i = 0; i < argc; ++i) {
        const wchar_t* argument = argv[i];
        if (argument[0] != L'/' && argument[0] != L'-') return refuse(error, argument, NOT_A_SWITCH);
        const wchar_t* name = argument + 1;
        const wchar_t* colon = wcschr(name, L':');
        const size_t name_length = colon ? static_cast<size_t>(colon - name) : wcslen(name);
        const SwitchSpec* spec = find_switch(name, name_length);
        if (!spec) return refuse(error, argument, UNKNOWN_SWITCH);
        // Repeats are refused before the value is looked at, so "/lang:en /lang:ar" names the
        // second argument even though both values are valid.
        if (seen[spec->id]) return refuse(error, argument, GIVEN_TWICE);
        seen[spec->id] = argument;
        const wchar_t* value = colon ? colon + 1 : nullptr;
        if (spec->value == VALUE_NONE && value) return refuse(error, argument, TAKES_NO_VALUE);
        if (spec->value == VALUE_REQUIRED && (!value || !*value)) return refuse(error, argument, NEEDS_VALUE);
        if (spec->value == VALUE_OPTIONAL && value && !*value) return refuse(error, argument, NEEDS_VALUE);
        // An action switch fixes options->action. Any later action switch is refused, while
        // options may come before or after it.
        if (spec->action != CLI_NO_ACTION) {
            if (options->action != CLI_NO_ACTION) return refuse(error, argument, SECOND_ACTION);
            options->action = spec->action;
        }
        if (!parse_value(spec->id, value, options)) return refuse(error, argument, value_refusal(spec->id));
        // The drive argument is kept as typed so that run_cleaner can name it if the drive turns
        // out not to be fixed.
        if (spec->id == SW_DRIVE) options->drive_argument = argument;
    }
    // Options given without any action are refused on the first argument: "/json" alone names
    // "/json".
    if (options->action == CLI_NO_ACTION) return argc > 0 ? refuse(error, argv[0], NO_ACTION) : 0;
    // Whether an option fits the action is checked only once all arguments are read, so "/json
    // /scan" is accepted. "/yes /scan" is refused naming "/yes", because yes goes only with
    // /forget.
    for (const SwitchSpec& spec : SWITCHES) {
        if (spec.action != CLI_NO_ACTION || !seen[spec.id]) continue;
        if (!(spec.applies_to & bit(options->action))) return refuse(error, seen[spec.id], NOT_WITH_ACTION);
    }
    return 1;
}
