// The program started with arguments: no window, the same engine, a report and an exit code.
#include <windows.h>
#include <shellapi.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "app/cli_internal.h"
#include "zorvek_version.h"

namespace {

// Every bad-argument message starts with this, followed by the argument in quotes; the trailing
// space keeps the two apart in both languages.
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
    L"رموز الخروج: 0 تم ولم يبقَ شيء؛ 1 تم وبقيت عناصر (مؤجلة أو متغيرة أو متعذرة أو باقية)؛\r\n"
    L"2 وسائط غير صالحة؛ 3 تعذّر البدء (تنظيف آخر يعمل، أو تعذّر تحديد مجلد)؛ 4 أُوقف بـ Ctrl+C أو Ctrl+Break.\r\n"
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
    L"Exit codes: 0 done, nothing left behind; 1 done, items left (deferred, changed, failed or remained);\r\n"
    L"2 bad arguments; 3 could not start (another clean runs, a folder could not be resolved);\r\n"
    L"4 stopped by Ctrl+C or Ctrl+Break.\r\n",
};

}  // namespace

// Builds one message in the chosen language and writes it to standard error: for the argument
// "/drive:" it reads Bad argument "/drive:": then the parser's reason, then a line pointing to /?.
// A null argument prints as empty quotes. It always returns the bad-arguments code, so a caller
// can return its result directly.
int refuse_argument(const CliError& error, int language) {
    CliText message{};
    text_append_pair(&message, BAD_ARGUMENT, language);
    text_append(&message, L"\"");
    text_append(&message, error.argument ? error.argument : L"");
    text_append(&message, L"\": ");
    text_append_pair(&message, error.reason, language);
    text_append(&message, L"\r\n");
    text_append_pair(&message, SEE_HELP, language);
    text_append(&message, L"\r\n");
    // Nothing is written while the buffer is still null, and the text is freed either way.
    if (message.data) write_err(message.data);
    text_free(&message);
    return EXIT_BAD_ARGUMENTS;
}

// The same pattern for a message with no argument: one line in the given language, and the given
// exit code passed back unchanged.
int fail_with(const TextPair& text, int language, int code) {
    CliText message{};
    text_append_pair(&message, text, language);
    text_append(&message, L"\r\n");
    if (message.data) write_err(message.data);
    text_free(&message);
    return code;
}

// USAGE holds both languages, so the usage text prints in Arabic and in English whatever /lang
// says. It goes to standard output, while the error messages go to standard error.
void print_usage() {
    CliText text{};
    for (const wchar_t* part : USAGE) text_append(&text, part);
    write_out(text);
    text_free(&text);
}

// The output is opened before anything else, so that even an unreadable command line can still be
// reported.
int cli_main() {
    open_cli_output();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // argv[0] is the program itself, so fewer than two entries means there is no argument. That
    // case is treated like an unreadable command line, and the array is freed with LocalFree on
    // this path as on the others.
    if (!argv || argc < 2) {
        if (argv) LocalFree(argv);
        // No /lang has been parsed at this point, so the saved setting picks the language.
        return fail_with(TextPair{L"تعذّرت قراءة سطر الأوامر.", L"The command line could not be read."},
                         read_language_setting(), EXIT_BAD_ARGUMENTS);
    }
    CliOptions options{};
    CliError error{};
    // The program path in argv[0] is skipped.
    const int parsed = parse_cli_arguments(argc - 1, argv + 1, &options, &error);
    // The language falls back to the saved setting whenever options.language is left at
    // LANGUAGE_NOT_GIVEN, and that includes a failed parse.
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
    } else {
        // Every action not named above, such as a scan or a clean, goes to the cleaner run.
        code = run_cleaner(options, language);
    }
    // argv stays allocated until the chosen branch has returned.
    LocalFree(argv);
    return code;
}
