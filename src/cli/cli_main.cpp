// The program started with arguments: no window, the same engine, a report and an exit code.
#include <windows.h>
#include <shellapi.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "cli/cli.h"
#include "cli/cli_internal.h"
#include "zorvek_version.h"

namespace {

// Each TextPair holds the Arabic text first and the English second. The trailing space leaves room
// for the quoted argument that refuse_argument appends next.
constexpr TextPair BAD_ARGUMENT = {L"وسيط غير صالح ", L"Bad argument "};
constexpr TextPair SEE_HELP = {L"اكتب /? لعرض طريقة الاستخدام.", L"Type /? for the usage."};

// Arabic first, then English, as everywhere else in the program.
constexpr const wchar_t* USAGE[] = {
    ZORVEK_PRODUCT_LINE L" — سطر الأوامر\r\n"
    L"  ZORVEK_CLEANER.exe                  النافذة كما هي\r\n"
    L"  /scan                               فحص وتقرير لكل فئة: العدد والحجم والمجموع والعناصر المتعذرة\r\n"
    L"  /clean                              فحص ثم حذف موثَّق كما في زر «تنظيف»؛ لا يُغلق أي متصفح\r\n"
    L"  /categories:browser,temp,graphics,crash,apps,logs   الفئات (افتراضياً الست كلها)\r\n"
    L"  /drive:X                            القرص الثابت (افتراضياً قرص النظام)\r\n"
    L"  /json                               كائن JSON واحد على المخرج القياسي\r\n"
    L"  /details:FILE  /log:FILE            تقرير «التفاصيل» في ملف؛ إلحاق التقرير بملف سجل\r\n"
    L"  /lang:en|ar                         لغة النصوص (افتراضياً الإعداد المحفوظ)\r\n"
    L"  /programs                           البرامج المثبتة: الاسم والناشر وأمر الإزالة\r\n"
    L"  /schedule:weekly|daily|off          جدولة تنظيف للمستخدم الحالي؛ /schedule وحده يعرض الحالة\r\n"
    L"  /forget                             إزالة كل ما يحفظه البرنامج للمستخدم بعد تأكيد: مفتاح الإعدادات والمجلد\r\n"
    L"                                      تحت LocalAppData (مع مجموعات الاسترداد) والتنظيف المجدول\r\n"
    L"  /yes                                مع /forget وحده: بلا سؤال تأكيد (للنصوص وبرامج الإزالة)\r\n"
    L"  /?  /help  -h  --help               طريقة الاستخدام هذه\r\n"
    L"رموز الخروج: 0 تم ولم يبقَ شيء وفُحص كل شيء؛ 1 تم وبقيت عناصر (مؤجلة أو متغيرة أو تعذّر حذفها أو باقية)\r\n"
    L"أو لم تُفحص (متعذرة أو مجلدات تُركت أو فحص جزئي)؛ 2 وسائط غير صالحة؛ 3 تعذّر البدء (تنظيف آخر يعمل،\r\n"
    L"أو تعذّر تحديد مجلد، أو ملف /log: أو /details: مشغول، أو رفض مجدول المهام)؛ 4 أُوقف (Ctrl+C أو Ctrl+Break\r\n"
    L"أو إغلاق نافذة الأوامر أو تسجيل الخروج أو إيقاف التشغيل)؛ 5 تم لكن تعذّرت كتابة التقرير (المخرج القياسي\r\n"
    L"أو /log: أو /details:).\r\n"
    L"مع /forget: 0 أُزيل كل شيء أو لم يكن هناك شيء أو كان الجواب «لا» (لم يُحذف شيء)؛ 1 بقي جزء تعذّرت إزالته\r\n"
    L"(مذكور باسمه)؛ 3 تنظيف يعمل أو نافذة البرنامج مفتوحة (لم يُحذف شيء).\r\n"
    L"\r\n",
    ZORVEK_PRODUCT_LINE L" — command line\r\n"
    L"  ZORVEK_CLEANER.exe                  the window, unchanged\r\n"
    L"  /scan                               scan; per category the count and size, the total, inaccessible items\r\n"
    L"  /clean                              scan, then verified deletion as the window's Clean; never closes a browser\r\n"
    L"  /categories:browser,temp,graphics,crash,apps,logs   the categories (default: all six)\r\n"
    L"  /drive:X                            the fixed drive (default: the system drive)\r\n"
    L"  /json                               one JSON object on standard output\r\n"
    L"  /details:FILE  /log:FILE            the Details report into a file; append the report to a log file\r\n"
    L"  /lang:en|ar                         the language of the texts (default: the saved setting)\r\n"
    L"  /programs                           installed programs: name, publisher, uninstall command\r\n"
    L"  /schedule:weekly|daily|off          a scheduled clean for the current user; /schedule alone tells\r\n"
    L"  /forget                             after a confirmation, remove all the program keeps for the user: its\r\n"
    L"                                      settings key, its LocalAppData folder (recovery sets included), the task\r\n"
    L"  /yes                                with /forget only: no confirmation (for scripts and uninstallers)\r\n"
    L"  /?  /help  -h  --help               this usage\r\n"
    L"Exit codes: 0 done, nothing left behind and everything looked at; 1 done, but items were left (deferred,\r\n"
    L"changed, failed or remained) or not looked at (inaccessible, folders passed over, partial scan); 2 bad\r\n"
    L"arguments; 3 could not start (another clean runs, a folder could not be resolved, a /log: or /details: file\r\n"
    L"is busy, the Task Scheduler refused); 4 stopped (Ctrl+C, Ctrl+Break, the console closed, logoff or\r\n"
    L"shutdown); 5 done, but the report could not be written (standard output, /log:, /details:).\r\n"
    L"With /forget: 0 all removed, nothing there, or answered No (nothing removed); 1 a part could not be removed\r\n"
    L"(named); 3 a clean runs or the program's window is open (nothing removed).\r\n",
};

// Set by set_refusal_format before the arguments are parsed, so a refusal from any later step
// knows whether to add JSON and which action to name.
struct RefusalFormat {
    int32_t json;
    CliAction action;
};
// Until set_refusal_format runs, refusals print no JSON and would name no action.
RefusalFormat g_refusal = {0, CLI_NO_ACTION};

// The action ids of the JSON, by CliAction.
constexpr const wchar_t* ACTION_IDS[] = {nullptr, L"scan", L"clean", L"programs", L"schedule", L"help", L"forget"};
// Keeps ACTION_IDS in step with CliAction: an action added without its id stops the build instead
// of letting json_begin read past the table.
static_assert(ARRAYSIZE(ACTION_IDS) == CLI_FORGET + 1);

// The message as standard error has it, without its line end; no argument for a run that
// could not start.
void print_refusal_json(const wchar_t* message, size_t length, const wchar_t* argument, int code) {
    // Without /json, a refusal goes to standard error only. With it, trailing CR and LF units are
    // cut, so "text\r\n" of length 6 becomes length 4.
    if (!g_refusal.json) return;
    while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n')) --length;
    // The message is not terminated at `length`, so it is copied into a text of its own to get a
    // terminated string for the JSON escaping. A zero length or a failed block leaves line.data
    // null, which the message field then prints as "".
    CliText line{};
    text_append_count(&line, message, length);
    CliText json{};
    json_begin(&json, g_refusal.action);
    text_append(&json, L",\"exit_code\":");
    // For example, code 2 prints "exit_code":2, unquoted.
    text_append_number(&json, static_cast<uint32_t>(code));
    text_append(&json, L",\"error\":{\"message\":");
    text_append_json_string(&json, line.data ? line.data : L"");
    text_append(&json, L",\"argument\":");
    if (argument) text_append_json_string(&json, argument);
    else text_append(&json, L"null");
    // Closes the error object and then the object json_begin opened.
    text_append(&json, L"}}\r\n");
    // The delivery result is dropped: the caller has already chosen the exit code.
    write_out(json);
    text_free(&json);
    text_free(&line);
}

}  // namespace

// cli_main calls this once, before parsing.
void set_refusal_format(int32_t json, CliAction action) {
    g_refusal = {json, action};
}

void json_begin(CliText* text, CliAction action) {
    text_append(text, L"{\"version\":");
    text_append_json_string(text, ZORVEK_VERSION_TEXT);
    text_append(text, L",\"action\":");
    // CLI_NO_ACTION maps to the table's null entry, and a value outside 0..6 maps to no entry;
    // both print "action":null.
    const wchar_t* id = action >= 0 && action < static_cast<int>(ARRAYSIZE(ACTION_IDS)) ? ACTION_IDS[action] : nullptr;
    if (id) text_append_json_string(text, id);
    else text_append(text, L"null");
}

// Builds two lines. Standard error gets both, but the JSON message gets only the first: the "Type
// /? for the usage." line is left out, and the first line's CR LF is trimmed there.
int refuse_argument(const CliError& error, int language) {
    CliText message{};
    text_append_pair(&message, BAD_ARGUMENT, language);
    text_append(&message, L"\"");
    text_append(&message, error.argument ? error.argument : L"");
    text_append(&message, L"\": ");
    text_append_pair(&message, error.reason, language);
    text_append(&message, L"\r\n");
    // Marks where the first line ends, including its CR LF, so the JSON can stop before the usage
    // hint.
    const size_t first_line = message.length;
    text_append_pair(&message, SEE_HELP, language);
    text_append(&message, L"\r\n");
    // With no block to hold the text, nothing is printed, but the exit code is still 2.
    if (message.data) {
        write_err(message.data);
        // A missing argument is passed as "" rather than null, so a JSON refusal from the
        // arguments always has a string "argument". Only fail_with prints null there.
        print_refusal_json(message.data, first_line, error.argument ? error.argument : L"", EXIT_BAD_ARGUMENTS);
    }
    text_free(&message);
    return EXIT_BAD_ARGUMENTS;
}

// Used for failures that name no argument. The message is one line, and all of it, minus its line
// end, goes into the JSON.
int fail_with(const TextPair& text, int language, int code) {
    CliText message{};
    text_append_pair(&message, text, language);
    text_append(&message, L"\r\n");
    if (message.data) {
        write_err(message.data);
        print_refusal_json(message.data, message.length, nullptr, code);
    }
    text_free(&message);
    return code;
}

// Both languages are printed whatever the language setting, Arabic first. The output goes to
// standard output as plain text.
void print_usage() {
    CliText text{};
    for (const wchar_t* part : USAGE) text_append(&text, part);
    write_out(text);
    text_free(&text);
}

// Order matters. Output is opened first so that even a command line that cannot be read can be
// reported. The intent is peeked before parsing so a refusal from the parse itself already knows
// about /json. Every action the branches below do not name, /scan and /clean among them, goes to
// run_cleaner.
int cli_main() {
    open_cli_output();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // A count under two means only the program name, or nothing, came back.
    if (!argv || argc < 2) {
        if (argv) LocalFree(argv);
        return fail_with(TextPair{L"تعذّرت قراءة سطر الأوامر.", L"The command line could not be read."},
                         read_language_setting(), EXIT_BAD_ARGUMENTS);
    }
    CliOptions options{};
    CliError error{};
    int32_t json = 0;
    CliAction action = CLI_NO_ACTION;
    // argv[0] is the program name. It is skipped here so that both readers see the user's
    // arguments from index 0, as the header requires.
    peek_cli_intent(argc - 1, argv + 1, &json, &action);
    set_refusal_format(json, action);
    const int parsed = parse_cli_arguments(argc - 1, argv + 1, &options, &error);
    // /lang: takes precedence over the saved setting. A refusal from the parse is also printed in
    // this language.
    const int language = options.language != LANGUAGE_NOT_GIVEN ? options.language : read_language_setting();
    int code = EXIT_BAD_ARGUMENTS;
    if (!parsed) {
        code = refuse_argument(error, language);
    } else if (options.action == CLI_HELP) {
        print_usage();
        code = EXIT_DONE;
    } else if (options.action == CLI_PROGRAMS) {
        code = run_programs(options, language);
    } else if (options.action == CLI_SCHEDULE) {
        code = run_schedule(options, language);
    } else if (options.action == CLI_FORGET) {
        code = run_forget(options, language);
    } else {
        code = run_cleaner(options, language);
    }
    // Freed only after the action has run, because CliOptions points into this vector.
    LocalFree(argv);
    return code;
}
