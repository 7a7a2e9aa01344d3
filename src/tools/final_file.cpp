// After yt-dlp reports success: the saved file must lie directly in the chosen folder with the
// expected extension; an MP4 whose audio is not AAC is rewritten with AAC audio, and the rewrite
// replaces the download only if the download is unchanged since it was examined.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <cwchar>

#include "tools/downloader_internal.h"
#include "tools/tools_internal.h"

static constexpr TextPair NOT_VERIFIED = {L"تعذّر التحقق من الملف النهائي. راجع سجل التنزيل.",
                                          L"Could not verify the final file. Check the download log."};
static constexpr TextPair CHECK_NOT_STARTED = {
    L"تعذّر فحص ترميز الصوت. بقي الملف الأصلي في مجلد الحفظ.",
    L"Could not check the audio codec. The original file is still in the output folder."};
static constexpr TextPair CHECKING_AUDIO = {L"جارٍ التحقق من ترميز الصوت…", L"Checking the audio codec…"};
static constexpr TextPair AUDIO_NOT_PREPARED = {
    L"تعذّرت تهيئة الصوت. بقي ملف الفيديو الأصلي في مجلد الحفظ.",
    L"Could not prepare compatible audio. The original video is still in the output folder."};
static constexpr TextPair CONVERTING = {L"جارٍ تحويل الصوت إلى AAC مع حفظ الصورة الأصلية…",
                                        L"Converting audio to AAC and copying the original video…"};
static constexpr TextPair CONVERSION_NOT_DONE = {
    L"لم يكتمل تحويل الصوت. بقي ملف الفيديو الأصلي في مجلد الحفظ.",
    L"Audio conversion did not complete. The original video is still in the output folder."};
// The %ls slot takes the isolated MiB text and %llu the exact byte count, in the same order in
// both languages.
static constexpr TextPair SAVED_SIZE = {L"اكتمل الحفظ. حجم الملف النهائي %ls (%llu بايت).",
                                        L"Saved. Final file size %ls (%llu bytes)."};
static constexpr TextPair SAVED = {L"اكتمل الحفظ. افتح المجلد لعرض الملف.", L"Saved. Open the folder to see your file."};

constexpr size_t SIZE_MESSAGE_CHARS = 200;
constexpr size_t GUID_TEXT_CHARS = 40;

// This sets the bar to 100 directly, without set_download_progress's only-on-change check.
static void set_progress_full() {
    HWND bar = g_tools.page ? GetDlgItem(g_tools.page, IDC_TOOLS_PROGRESS) : nullptr;
    if (bar) SendMessageW(bar, PBM_SETPOS, 100, 0);
}

// An MP3 is reported at once. An MP4 goes on to an ffprobe run, whose outcome finish_audio_check
// handles.
void finish_download() {
    const int mp4 = format_selection() == FORMAT_MP4;
    if (!check_final_file(mp4)) {
        set_tools_status_pair(NOT_VERIFIED);
        return;
    }
    if (!mp4) {
        report_final_size();
        return;
    }
    if (!start_audio_check()) set_tools_status_pair(CHECK_NOT_STARTED);
}

// yt-dlp's word for where it saved is checked against the folder the user chose: directly
// inside it, no stream name, the expected extension, and an ordinary file.
int check_final_file(int expect_mp4) {
    // An empty name means no saved file was recorded.
    if (g_tools.final_file[0] == 0) return 0;
    wchar_t full[TOOLS_PATH_CHARS];
    // When the buffer is too small, GetFullPathNameW returns the size it needs, which is above
    // TOOLS_PATH_CHARS - 1, so a truncated path is rejected. Resolving "." and ".." here means a
    // name like folder\..\x cannot pass as inside the folder.
    const DWORD length = GetFullPathNameW(g_tools.final_file, ARRAYSIZE(full), full, nullptr);
    if (length == 0 || length > TOOLS_PATH_CHARS - 1) return 0;

    // Trailing backslashes are trimmed so that "D:\Videos\" and "D:\Videos" compare alike. Both
    // give folder_length 9, and full then needs a backslash at index 9 followed by at least one
    // character.
    size_t folder_length = wcslen(g_tools.output_folder);
    while (folder_length > 0 && g_tools.output_folder[folder_length - 1] == L'\\') --folder_length;
    if (length <= folder_length + 1 || full[folder_length] != L'\\') return 0;
    const wchar_t* name = full + folder_length + 1;
    // A further backslash would mean a subfolder, and a colon would name a stream.
    if (wcspbrk(name, L"\\:")) return 0;
    // The prefix comparison is ordinal and ignores case, as Windows paths do.
    if (CompareStringOrdinal(full, static_cast<int>(folder_length), g_tools.output_folder,
                             static_cast<int>(folder_length), TRUE) != CSTR_EQUAL) {
        return 0;
    }
    // Only the last dot counts, so "clip.mp4.part" fails the extension test.
    const wchar_t* extension = wcsrchr(name, L'.');
    if (!extension) return 0;
    const wchar_t* wanted = expect_mp4 ? L".mp4" : L".mp3";
    if (CompareStringOrdinal(extension, -1, wanted, -1, TRUE) != CSTR_EQUAL) return 0;
    if (!is_file_present(full)) return 0;
    // From here on, ffprobe, ffmpeg, the replacement and the size report all use the checked
    // absolute path.
    wcscpy_s(g_tools.final_file, ARRAYSIZE(g_tools.final_file), full);
    return 1;
}

int start_audio_check() {
    wchar_t ffprobe[TOOLS_PATH_CHARS];
    if (!path_beside_module(ffprobe, FFPROBE_NAME)) return 0;
    // These attributes, saved before probing, are what replace_with_conversion later compares
    // against.
    if (!GetFileAttributesExW(g_tools.final_file, GetFileExInfoStandard, &g_tools.final_file_attributes)) return 0;
    // The flag is cleared before ffprobe runs, so only this check's result can lead to a
    // conversion.
    g_tools.audio_needs_conversion = 0;
    // The file-only protocol list and the forced mov demuxer read the download as a local MP4/MOV.
    // With a single audio stream selected, only codec names are printed.
    const wchar_t* const arguments[] = {
        ffprobe, L"-v", L"error", L"-protocol_whitelist", L"file", L"-f", L"mov", L"-select_streams", L"a",
        L"-show_entries", L"stream=codec_name", L"-of", L"flat", L"-i", g_tools.final_file,
    };
    if (!run_media_tool(ffprobe, arguments, ARRAYSIZE(arguments), TOOL_JOB_AUDIO_CHECK)) return 0;
    set_tools_status_pair(CHECKING_AUDIO);
    return 1;
}

void finish_audio_check(DWORD exit_code) {
    // A cancel counts as failure even after a clean exit, and the downloaded file is left as it
    // is.
    if (exit_code != 0 || g_tools.cancel_requested) {
        set_tools_status_pair(AUDIO_NOT_PREPARED);
    } else if (g_tools.audio_needs_conversion) {
        if (!start_audio_conversion()) set_tools_status_pair(AUDIO_NOT_PREPARED);
    } else {
        report_final_size();
    }
    update_tools_enable_states();
}

static void remove_temporary_file() {
    // The name is cleared whether the delete worked or not, so a second call deletes nothing.
    if (g_tools.temporary_file[0] != 0) DeleteFileW(g_tools.temporary_file);
    g_tools.temporary_file[0] = 0;
}

// The temporary name is reserved before ffmpeg runs, so it can never be someone else's file.
int start_audio_conversion() {
    wchar_t ffmpeg[TOOLS_PATH_CHARS];
    if (!path_beside_module(ffmpeg, FFMPEG_NAME)) return 0;
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) return 0;
    wchar_t guid_text[GUID_TEXT_CHARS];
    if (StringFromGUID2(guid, guid_text, ARRAYSIZE(guid_text)) == 0) return 0;

    // The temporary file sits in the output folder itself, so the final MoveFileExW replaces
    // within one folder.
    const int written = swprintf(g_tools.temporary_file, ARRAYSIZE(g_tools.temporary_file), L"%ls\\.zorvek-%ls.tmp",
                                 g_tools.output_folder, guid_text);
    // swprintf returns a negative value when the text does not fit, and any failure leaves no name
    // behind.
    if (written <= 0 || written > static_cast<int>(TOOLS_PATH_CHARS) - 1) {
        g_tools.temporary_file[0] = 0;
        return 0;
    }
    // CREATE_NEW fails if the name already exists. The empty file it leaves behind is what ffmpeg
    // overwrites, which -y permits.
    HANDLE reserved = CreateFileW(g_tools.temporary_file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
    if (reserved == INVALID_HANDLE_VALUE) {
        g_tools.temporary_file[0] = 0;
        return 0;
    }
    CloseHandle(reserved);

    // -map 0 with -c copy keeps every stream as it is, while -c:a overrides only the audio. -f mp4
    // is needed because the .tmp extension names no format.
    const wchar_t* const arguments[] = {
        ffmpeg,  L"-hide_banner", L"-loglevel", L"error", L"-nostdin", L"-y", L"-protocol_whitelist", L"file",
        L"-f",   L"mov",          L"-i",        g_tools.final_file,     L"-map", L"0", L"-c", L"copy", L"-c:a",
        L"aac",  L"-b:a",         L"192k",      L"-f",   L"mp4",        g_tools.temporary_file,
    };
    // The reserved empty file is removed when ffmpeg cannot start.
    if (!run_media_tool(ffmpeg, arguments, ARRAYSIZE(arguments), TOOL_JOB_AUDIO_CONVERT)) {
        remove_temporary_file();
        return 0;
    }
    set_tools_status_pair(CONVERTING);
    return 1;
}

// Any difference in size, creation time or last-write time counts as a change.
static int same_state(const WIN32_FILE_ATTRIBUTE_DATA& now, const WIN32_FILE_ATTRIBUTE_DATA& saved) {
    return now.nFileSizeHigh == saved.nFileSizeHigh && now.nFileSizeLow == saved.nFileSizeLow &&
           CompareFileTime(&now.ftCreationTime, &saved.ftCreationTime) == 0 &&
           CompareFileTime(&now.ftLastWriteTime, &saved.ftLastWriteTime) == 0;
}

// A download that changed while ffmpeg worked belongs to someone else now: the copy is dropped.
static int replace_with_conversion() {
    if (!is_file_present(g_tools.final_file) || !is_file_present(g_tools.temporary_file)) return 0;
    WIN32_FILE_ATTRIBUTE_DATA now{};
    if (!GetFileAttributesExW(g_tools.final_file, GetFileExInfoStandard, &now)) return 0;
    if (!same_state(now, g_tools.final_file_attributes)) return 0;
    WIN32_FILE_ATTRIBUTE_DATA converted{};
    if (!GetFileAttributesExW(g_tools.temporary_file, GetFileExInfoStandard, &converted)) return 0;
    // An empty conversion result never replaces the download.
    if (converted.nFileSizeHigh == 0 && converted.nFileSizeLow == 0) return 0;
    return MoveFileExW(g_tools.temporary_file, g_tools.final_file, MOVEFILE_REPLACE_EXISTING) ? 1 : 0;
}

void finish_audio_conversion(DWORD exit_code) {
    if (exit_code != 0 || g_tools.cancel_requested) {
        remove_temporary_file();
        set_tools_status_pair(CONVERSION_NOT_DONE);
        update_tools_enable_states();
        return;
    }
    // The download is replaced by a single move. After a successful move the delete that follows
    // finds no temporary file, and after a failed one it removes the leftover copy.
    const int replaced = replace_with_conversion();
    remove_temporary_file();
    if (replaced) {
        report_final_size();
    } else {
        set_tools_status_pair(CONVERSION_NOT_DONE);
    }
    update_tools_enable_states();
}

void report_final_size() {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(g_tools.final_file, GetFileExInfoStandard, &data)) {
        // The two 32-bit halves are joined into the full 64-bit size.
        const unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        wchar_t mebibytes[32];
        // 1048576 bytes make one MiB, so 5242880 bytes shows as "5.00 MiB".
        swprintf(mebibytes, ARRAYSIZE(mebibytes), L"%.2f MiB", static_cast<double>(size) / 1048576.0);
        // This buffer is a little larger than the figure's to leave room for the isolate marks
        // that append_isolated adds in Arabic.
        wchar_t isolated[36];
        TextCursor cursor = make_cursor(isolated, ARRAYSIZE(isolated));
        append_isolated(&cursor, mebibytes, g_tools.language);
        wchar_t message[SIZE_MESSAGE_CHARS];
        swprintf(message, ARRAYSIZE(message), tools_text(SAVED_SIZE), isolated, size);
        set_tools_status(message);
        // The same sentence goes to the status line and to the log.
        append_log_line(message);
    } else {
        // When the size cannot be read, the plain saved message is shown instead.
        set_tools_status_pair(SAVED);
    }
    // The bar ends full on both paths.
    set_progress_full();
}
