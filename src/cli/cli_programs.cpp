// /programs: the installed programs the uninstaller page would offer, as text or JSON.
#include <windows.h>

#include "cli/cli_internal.h"
#include "uninstall/uninstall.h"

namespace {

// The three labels are written through text_append_pair with the caller's language, so each output
// line is in the same language as the rest of the command.
constexpr TextPair PUBLISHER = {L"  الناشر: ", L"  Publisher: "};
constexpr TextPair COMMAND = {L"  أمر الإزالة: ", L"  Uninstall command: "};
constexpr TextPair PROGRAMS = {L"البرامج المثبتة: ", L"Installed programs: "};

// State shared with add_program through the visitor's void pointer: the output buffer, the output
// mode, the language, and the number of entries written so far.
struct Listing {
    CliText* text;
    int json;
    int language;
    // Counts the entries written. It decides whether a JSON object needs a leading comma, and it
    // is the total printed at the end.
    uint32_t count;
};

// Called by visit_installed_programs once per program. It appends one JSON object or one text
// block and returns 0 once the buffer has failed, so that result goes back to the visitor.
int add_program(void* data, const ProgramEntry& entry, const wchar_t* command) {
    Listing* listing = static_cast<Listing*>(data);
    CliText* text = listing->text;
    if (listing->json) {
        // The comma goes before every object but the first, which keeps the array valid: with
        // count 0 it writes {"name":, and with count 2 it writes ,{"name":.
        text_append(text, listing->count > 0 ? L",{\"name\":" : L"{\"name\":");
        text_append_json_string(text, entry.display_name);
        text_append(text, L",\"publisher\":");
        text_append_json_string(text, entry.publisher);
        text_append(text, L",\"uninstall_command\":");
        text_append_json_string(text, command);
        // Only HKEY_LOCAL_MACHINE is reported as HKLM, and every other hive as HKCU. Likewise only
        // KEY_WOW64_32KEY is reported as view 32, and anything else as 64.
        text_append(text, entry.hive == HKEY_LOCAL_MACHINE ? L",\"hive\":\"HKLM\"" : L",\"hive\":\"HKCU\"");
        text_append(text, entry.view == KEY_WOW64_32KEY ? L",\"view\":32" : L",\"view\":64");
        text_append(text, L",\"key\":");
        text_append_json_string(text, entry.key_name);
        text_append(text, L",\"version\":");
        text_append_json_string(text, entry.display_version);
        text_append(text, L",\"install_date\":");
        text_append_json_string(text, entry.install_date);
        text_append(text, L",\"size_kb\":");
        text_append_number(text, entry.estimated_kb);
        text_append(text, L"}");
    } else {
        text_append(text, entry.display_name);
        text_append(text, L"\r\n");
        // The publisher line is left out when the publisher is empty, but the uninstall command
        // line is always written, even for an empty command.
        if (entry.publisher[0]) {
            text_append_pair(text, PUBLISHER, listing->language);
            text_append(text, entry.publisher);
            text_append(text, L"\r\n");
        }
        text_append_pair(text, COMMAND, listing->language);
        text_append(text, command);
        text_append(text, L"\r\n");
    }
    listing->count += 1;
    return !text->failed;
}

}  // namespace

// Builds the whole output in one buffer and writes it once. The exit code only reports whether
// that buffer failed.
int run_programs(const CliOptions& options, int language) {
    CliText text{};
    Listing listing{&text, options.json, language, 0};
    if (options.json) {
        // The JSON object that json_begin starts is continued here with the programs array, and
        // that array is closed after the visit.
        json_begin(&text, CLI_PROGRAMS);
        text_append(&text, L",\"programs\":[");
    }
    (void)visit_installed_programs(add_program, &listing);
    if (options.json) {
        text_append(&text, L"],\"count\":");
        text_append_number(&text, listing.count);
        text_append(&text, L"}\r\n");
    } else {
        text_append_pair(&text, PROGRAMS, language);
        text_append_number(&text, listing.count);
        text_append(&text, L"\r\n");
    }
    write_out(text);
    const int failed = text.failed;
    text_free(&text);
    return failed ? EXIT_NOT_STARTED : EXIT_DONE;
}
