// Directory listing by handle: the record checks on crafted batches, and real directories of
// the test prefix listed through a chain's handle.
#include "zt.h"
#include "fixture.h"

#include "fs/fs.h"
#include "fs/fs_internal.h"

#include <cstring>
#include <cwchar>

namespace {

// Writes one FILE_ID_BOTH_DIR_INFO record; `name_bytes` of ~0u means the name's own length.
void put_record(uint8_t* buffer, uint64_t offset, uint32_t next, uint32_t attributes, const wchar_t* name,
                uint32_t name_bytes = ~0u) {
    // Unit count without the terminator; the bytes written below never include a terminating zero,
    // because the record states the name's length instead.
    const uint32_t length = static_cast<uint32_t>(wcslen(name));
    // An explicit byte count only makes the header disagree with the name: 3 is odd, while 16280
    // and 16282 claim a name that reaches the buffer's end or runs two bytes past it.
    if (name_bytes == ~0u) name_bytes = length * 2;
    uint8_t* record = buffer + offset;
    memcpy(record + DIR_RECORD_NEXT_OFFSET, &next, 4);
    memcpy(record + DIR_RECORD_ATTRIBUTES, &attributes, 4);
    memcpy(record + DIR_RECORD_NAME_BYTES, &name_bytes, 4);
    // Room from the name's start to the buffer's end. For a record at 16272 with the 104-byte
    // fixed part, 16384 - 16272 - 104 = 8, so "abcde" is cut to "abcd" while its header still
    // claims 10 bytes.
    const size_t room = LISTING_BUFFER_BYTES - offset - DIR_RECORD_FIXED_BYTES;
    // Stopping at room keeps a header that overstates its name from making the writer itself run
    // past the listing buffer.
    memcpy(record + DIR_RECORD_FIXED_BYTES, name, length * 2 < room ? length * 2 : room);
}

// A listing over a crafted batch that has already been fetched.
struct CraftedListing {
    DirectoryListing listing;
    // start_listing with a null handle still allocates the buffer, as the first test requires.
    // need_fetch and restart are then cleared so the next read parses what the test wrote instead
    // of fetching from the null handle, which fails.
    CraftedListing() {
        start_listing(&listing, nullptr);
        listing.need_fetch = 0;
        listing.restart = 0;
    }
    // end_listing frees the buffer as each case's listing goes out of scope.
    ~CraftedListing() { end_listing(&listing); }
};

// Writes count units and a terminator, so out must hold count + 1 units; the 300-unit arrays cover
// 255 and 256.
wchar_t* repeat(wchar_t* out, wchar_t unit, size_t count) {
    wmemset(out, unit, count);
    out[count] = 0;
    return out;
}

// Registers its own value as the stop flag for its lifetime; the destructor clears the
// registration, so later tests never read a flag left set or gone out of scope.
struct StopFlag {
    volatile int32_t value = 0;
    StopFlag() { set_stop_flag(&value); }
    ~StopFlag() { set_stop_flag(nullptr); }
};

// The handle returned belongs to the chain, so tests release it only through close_handle_chain.
// The identity and error from the open are dropped, since only success matters here.
bool open_listable(const wchar_t* path, HandleChain* chain, HANDLE* directory) {
    FileIdentity identity{};
    DWORD error = 0;
    *directory = open_handle_chain(path, chain, &identity, &error);
    return *directory != nullptr;
}

}  // namespace

// Every row writes one record at its offset, parses it with take_listing_record, and checks the
// outcome, the new offset and whether a fetch is now asked for.
ZT_TEST(each_record_is_checked_before_it_is_trusted) {
    static wchar_t name_255[300];
    static wchar_t name_256[300];
    repeat(name_255, L'n', 255);
    repeat(name_256, L'n', 256);
    struct Case {
        const char* what;
        uint64_t offset;
        uint32_t next;
        const wchar_t* name;
        uint32_t name_bytes;
        ListingRecord want;
        uint64_t want_offset;
        int32_t want_fetch;
    };
    // The sizes the rows rely on: a record is a 104-byte fixed part plus its name, rounded up to
    // 8, so "ab" needs 108 bytes and links at 112. 255 units take 510 + 104 = 614, rounded to 616.
    // 256 units fill 616 exactly but exceed the name limit, so they are skipped, not malformed.
    // Records at 16280 and 16272 end exactly at byte 16384. A malformed record leaves the offset
    // where it was, and so does a zero link, which also asks for a fetch.
    const Case cases[] = {
        {"plain entry", 0, 112, L"ab", ~0u, LISTING_RECORD_ENTRY, 112, 0},
        {"last entry of the batch", 0, 0, L"ab", ~0u, LISTING_RECORD_ENTRY, 0, 1},
        {"link exactly name + 104", 0, 112, L"abcd", ~0u, LISTING_RECORD_ENTRY, 112, 0},
        {"link to the very end", 0, 16384, L"ab", ~0u, LISTING_RECORD_ENTRY, 16384, 0},
        {"255-unit name", 0, 616, name_255, ~0u, LISTING_RECORD_ENTRY, 616, 0},
        {"256-unit name", 0, 616, name_256, ~0u, LISTING_RECORD_SKIPPED, 616, 0},
        {"empty name", 0, 112, L"", ~0u, LISTING_RECORD_SKIPPED, 112, 0},
        {"dot", 0, 112, L".", ~0u, LISTING_RECORD_SKIPPED, 112, 0},
        {"dot dot", 0, 112, L"..", ~0u, LISTING_RECORD_SKIPPED, 112, 0},
        {"trailing dot", 0, 112, L"a.", ~0u, LISTING_RECORD_SKIPPED, 112, 0},
        {"trailing space", 0, 112, L"a ", ~0u, LISTING_RECORD_SKIPPED, 112, 0},
        {"reserved unit", 0, 112, L"a:b", ~0u, LISTING_RECORD_SKIPPED, 112, 0},
        {"last fixed part that fits", 16280, 0, L"", ~0u, LISTING_RECORD_SKIPPED, 16280, 1},
        {"name filling the buffer", 16272, 0, L"abcd", ~0u, LISTING_RECORD_ENTRY, 16272, 1},
        {"huge name that still fits", 0, 0, L"", 16280, LISTING_RECORD_SKIPPED, 0, 1},
        {"link not a multiple of 8", 0, 116, L"ab", ~0u, LISTING_RECORD_MALFORMED, 0, 0},
        {"link shorter than the record", 0, 104, L"ab", ~0u, LISTING_RECORD_MALFORMED, 0, 0},
        {"link shorter than its name", 0, 112, L"abcde", ~0u, LISTING_RECORD_MALFORMED, 0, 0},
        {"link past the buffer", 0, 16392, L"ab", ~0u, LISTING_RECORD_MALFORMED, 0, 0},
        {"link past the buffer late", 8000, 8392, L"ab", ~0u, LISTING_RECORD_MALFORMED, 8000, 0},
        {"odd name length", 0, 112, L"ab", 3, LISTING_RECORD_MALFORMED, 0, 0},
        {"name past the buffer", 16272, 0, L"abcde", ~0u, LISTING_RECORD_MALFORMED, 16272, 0},
        {"name far past the buffer", 0, 0, L"", 16282, LISTING_RECORD_MALFORMED, 0, 0},
        {"record past the last fit", 16288, 0, L"", ~0u, LISTING_RECORD_MALFORMED, 16288, 0},
    };
    for (const Case& c : cases) {
        CraftedListing crafted;
        ZT_REQUIRE(crafted.listing.buffer != nullptr);
        // An offset past the last record position gets no record, since writing one there would
        // run off the buffer; the parser must refuse that offset by itself.
        if (c.offset <= LAST_RECORD_OFFSET) put_record(crafted.listing.buffer, c.offset, c.next, 0x20, c.name, c.name_bytes);
        crafted.listing.offset = c.offset;
        wchar_t name[NAME_BUFFER_CHARS];
        uint32_t attributes = 0;
        // Parses only the record at listing.offset. An accepted or skipped record moves the offset
        // by its link.
        const ListingRecord got = take_listing_record(&crafted.listing, name, &attributes);
        bool ok = ZT_CHECK_EQ(static_cast<int>(got), static_cast<int>(c.want));
        ok &= ZT_CHECK_EQ(crafted.listing.offset, c.want_offset);
        ok &= ZT_CHECK_EQ(crafted.listing.need_fetch, c.want_fetch);
        // Name and attributes are filled only for entries, so other outcomes are judged by kind,
        // offset and fetch flag alone.
        if (got == LISTING_RECORD_ENTRY) {
            ok &= ZT_CHECK_EQ(name, c.name);
            ok &= ZT_CHECK_EQ(attributes, 0x20u);
        }
        // Printed only when a check failed, naming the row.
        if (!ok) zt::print(L"    case: %hs\n", c.what);
    }
}

ZT_TEST(a_malformed_record_ends_the_listing_with_13_after_the_good_ones) {
    CraftedListing crafted;
    uint8_t* buffer = crafted.listing.buffer;
    ZT_REQUIRE(buffer != nullptr);
    // "." is skipped. "Cache" at 112 (10-byte name, link 120) and "data_1" at 232 come out. The
    // link of 100 at 352 is below the fixed part and not a multiple of 8, so the record at 452 is
    // never reached.
    put_record(buffer, 0, 112, FILE_ATTRIBUTE_DIRECTORY, L".");
    put_record(buffer, 112, 120, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, L"Cache");
    put_record(buffer, 232, 120, FILE_ATTRIBUTE_ARCHIVE, L"data_1");
    put_record(buffer, 352, 100, FILE_ATTRIBUTE_ARCHIVE, L"x");  // shorter than a record
    put_record(buffer, 452, 0, FILE_ATTRIBUTE_ARCHIVE, L"never");
    wchar_t name[NAME_BUFFER_CHARS];
    uint32_t attributes = 0;
    ZT_REQUIRE(next_directory_entry(&crafted.listing, name, &attributes));
    ZT_CHECK_EQ(name, L"Cache");
    ZT_CHECK_EQ(attributes, static_cast<uint32_t>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
    ZT_REQUIRE(next_directory_entry(&crafted.listing, name, &attributes));
    ZT_CHECK_EQ(name, L"data_1");
    // A malformed record is not skipped: the listing stops with false and error 13,
    // ERROR_INVALID_DATA, after the good entries.
    ZT_CHECK(!next_directory_entry(&crafted.listing, name, &attributes));
    ZT_CHECK_EQ(crafted.listing.error, static_cast<uint32_t>(ERROR_INVALID_DATA));
}

ZT_TEST(a_chain_of_links_that_walks_off_the_buffer_ends_with_13) {
    // Every link is well formed on its own, but the last one lands beyond the last fixed part.
    CraftedListing crafted;
    uint8_t* buffer = crafted.listing.buffer;
    ZT_REQUIRE(buffer != nullptr);
    uint64_t offset = 0;
    int written = 0;
    // Records go at 0 and 8000; from 16000 a further 8000 would pass the last record position, so
    // the loop stops there.
    while (offset + 8000 <= LAST_RECORD_OFFSET) {
        put_record(buffer, offset, 8000, 0x20, L"step");
        offset += 8000;
        ++written;
    }
    // This link of 384 is a multiple of 8, longer than the record, and lands exactly at the
    // buffer's end, which a single record check accepts (the "link to the very end" row). Only the
    // next read, at an offset where no fixed part fits, is malformed, so all three records come
    // out first.
    put_record(buffer, offset, LISTING_BUFFER_BYTES - static_cast<uint32_t>(offset), 0x20, L"step");
    ++written;
    wchar_t name[NAME_BUFFER_CHARS];
    uint32_t attributes = 0;
    int seen = 0;
    while (next_directory_entry(&crafted.listing, name, &attributes)) ++seen;
    // seen includes the record whose link leads off the buffer.
    ZT_CHECK_EQ(seen, written);
    ZT_CHECK_EQ(crafted.listing.error, static_cast<uint32_t>(ERROR_INVALID_DATA));
}

ZT_TEST(an_empty_directory_ends_at_once_with_18) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"empty"));
    HandleChain chain{};
    HANDLE directory = nullptr;
    ZT_REQUIRE(open_listable(dir, &chain, &directory));
    DirectoryListing listing;
    start_listing(&listing, directory);
    // Starting fetches nothing, so no error is recorded yet.
    ZT_CHECK_EQ(listing.error, 0u);
    wchar_t name[NAME_BUFFER_CHARS];
    uint32_t attributes = 0;
    // No entry comes out of an empty directory (any dot entries listed are skipped), so the first
    // call already ends with ERROR_NO_MORE_FILES (18).
    ZT_CHECK(!next_directory_entry(&listing, name, &attributes));
    ZT_CHECK_EQ(listing.error, static_cast<uint32_t>(ERROR_NO_MORE_FILES));
    end_listing(&listing);
    // end_listing frees the buffer and clears the pointer.
    ZT_CHECK(listing.buffer == nullptr);
    // The listing never closes the directory it was given.
    DWORD flags = 0;
    // GetHandleInformation fails on a closed handle, so success shows the directory is still open
    // after end_listing.
    ZT_CHECK(GetHandleInformation(directory, &flags));
    close_handle_chain(&chain);
}

ZT_TEST(names_the_rules_refuse_are_passed_over_silently) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"oddnames"));
    static const wchar_t* const odd[] = {L"ends with dot.", L"ends with space ", L"dir."};
    for (const wchar_t* name : odd) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(path, dir, name));
        // The second unit picks the kind: "dir." has 'i' there and becomes a directory, the other
        // two become 3-byte files.
        ZT_REQUIRE(name[1] == L'i' ? zt::make_dir(path) : zt::make_file(path, 3));
    }
    HandleChain chain{};
    HANDLE directory = nullptr;
    ZT_REQUIRE(open_listable(dir, &chain, &directory));
    DirectoryListing listing;
    start_listing(&listing, directory);
    wchar_t name[NAME_BUFFER_CHARS];
    uint32_t attributes = 0;
    // Every name here ends in a dot or a space, so any returned entry is a failure; it is printed
    // to show which name got through.
    const int returned = next_directory_entry(&listing, name, &attributes);
    if (!ZT_CHECK(!returned)) zt::print(L"    returned: [%ls]\n", name);
    ZT_CHECK_EQ(listing.error, static_cast<uint32_t>(ERROR_NO_MORE_FILES));
    end_listing(&listing);
    close_handle_chain(&chain);
}

ZT_TEST(names_and_attributes_come_through_as_listed) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"names"));
    wchar_t name_255[300];
    repeat(name_255, L'l', 255);
    struct Entry { const wchar_t* name; int is_directory; int seen; };
    // Unusual names that must still come through: non-ASCII units, the device name "con", a
    // 255-unit name and a leading dot.
    Entry entries[] = {
        {L"one.txt", 0, 0}, {L"Sub Folder", 1, 0}, {L"\u0645\u0644\u0641.log", 0, 0}, {L"con", 0, 0},
        {name_255, 0, 0}, {L".hidden", 1, 0},
    };
    for (const Entry& e : entries) {
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(path, dir, e.name));
        ZT_REQUIRE(e.is_directory ? zt::make_dir(path) : zt::make_file(path, 1));
    }
    HandleChain chain{};
    HANDLE directory = nullptr;
    ZT_REQUIRE(open_listable(dir, &chain, &directory));
    DirectoryListing listing;
    start_listing(&listing, directory);
    wchar_t name[NAME_BUFFER_CHARS];
    uint32_t attributes = 0;
    int returned = 0;
    while (next_directory_entry(&listing, name, &attributes)) {
        ++returned;
        bool known = false;
        // A match bumps seen, and the directory bit must agree with how the entry was made; a name
        // matching no row counts as unexpected.
        for (Entry& e : entries) {
            if (wcscmp(e.name, name) != 0) continue;
            known = true;
            ++e.seen;
            ZT_CHECK_EQ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, e.is_directory != 0);
        }
        if (!ZT_CHECK(known)) zt::print(L"    unexpected: [%ls]\n", name);
    }
    ZT_CHECK_EQ(listing.error, static_cast<uint32_t>(ERROR_NO_MORE_FILES));
    // The total must equal the table size and each row must be seen exactly once, so nothing is
    // dropped or repeated.
    ZT_CHECK_EQ(returned, static_cast<int>(ARRAYSIZE(entries)));
    for (const Entry& e : entries) {
        // %.40ls keeps the report for the 255-unit name short.
        if (!ZT_CHECK_EQ(e.seen, 1)) zt::print(L"    %.40ls\n", e.name);
    }
    end_listing(&listing);
    close_handle_chain(&chain);
}

ZT_TEST(five_thousand_entries_come_out_once_each_across_batches_and_again_after_a_restart) {
    constexpr int COUNT = 5000;
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"many"));
    for (int i = 0; i < COUNT; ++i) {
        wchar_t name[64];
        // Each name is 36 units, so a record takes 104 + 72 = 176 bytes and at most 93 fit in
        // 16384 bytes; 5000 entries need many batches.
        _snwprintf(name, ARRAYSIZE(name), L"entry-%05d-with-a-longer-name.cache", i);
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(path, dir, name) && zt::make_file(path, 0));
    }
    HandleChain chain{};
    HANDLE directory = nullptr;
    ZT_REQUIRE(open_listable(dir, &chain, &directory));

    // A first listing that stops early leaves the handle's cursor batches ahead.
    DirectoryListing partial;
    start_listing(&partial, directory);
    wchar_t name[NAME_BUFFER_CHARS];
    uint32_t attributes = 0;
    // Reads 200 entries, more than one batch holds, then abandons the listing with the handle's
    // cursor moved on.
    for (int i = 0; i < 200; ++i) ZT_REQUIRE(next_directory_entry(&partial, name, &attributes));
    end_listing(&partial);

    static unsigned char seen[COUNT];
    memset(seen, 0, sizeof(seen));
    DirectoryListing listing;
    // A new listing on the same handle must still start from the first entry; start_listing sets
    // restart for that, as the stop test shows.
    start_listing(&listing, directory);
    int returned = 0;
    int strangers = 0;
    while (next_directory_entry(&listing, name, &attributes)) {
        ++returned;
        int index = -1;
        // The index comes from the five-digit field; a name that does not parse, or an index out
        // of range, counts as a stranger.
        if (swscanf(name, L"entry-%05d-", &index) != 1 || index < 0 || index >= COUNT) {
            ++strangers;
            continue;
        }
        ++seen[index];
    }
    ZT_CHECK_EQ(listing.error, static_cast<uint32_t>(ERROR_NO_MORE_FILES));
    ZT_CHECK_EQ(returned, COUNT);
    ZT_CHECK_EQ(strangers, 0);
    int missing = 0;
    int repeated = 0;
    // A count of 0 is a dropped entry, and above 1 an entry repeated across batch boundaries.
    for (unsigned char s : seen) {
        if (s == 0) ++missing;
        if (s > 1) ++repeated;
    }
    ZT_CHECK_EQ(missing, 0);
    ZT_CHECK_EQ(repeated, 0);
    end_listing(&listing);
    close_handle_chain(&chain);
}

ZT_TEST(a_stop_request_ends_the_listing_with_error_0) {
    wchar_t dir[zt::FIXTURE_PATH_CHARS];
    ZT_REQUIRE(zt::make_fresh_dir(dir, L"stop"));
    for (int i = 0; i < 10; ++i) {
        wchar_t file_name[16];
        _snwprintf(file_name, ARRAYSIZE(file_name), L"f%d", i);
        wchar_t path[zt::FIXTURE_PATH_CHARS];
        ZT_REQUIRE(zt::join(path, dir, file_name) && zt::make_file(path, 0));
    }
    HandleChain chain{};
    HANDLE directory = nullptr;
    ZT_REQUIRE(open_listable(dir, &chain, &directory));
    StopFlag stop;
    wchar_t name[NAME_BUFFER_CHARS];
    uint32_t attributes = 0;

    DirectoryListing listing;
    start_listing(&listing, directory);
    ZT_CHECK(next_directory_entry(&listing, name, &attributes));
    // Set only after a first entry came out, so the stop is met partway through the listing.
    stop.value = 1;
    ZT_CHECK(!next_directory_entry(&listing, name, &attributes));
    // A stop ends the listing with error 0, which tells it apart from the end of the directory
    // (18) and from a failed fetch.
    ZT_CHECK_EQ(listing.error, 0u);
    end_listing(&listing);

    // Requested before the first batch: nothing is fetched at all.
    start_listing(&listing, directory);
    // need_fetch and restart are still 1, showing the stop was seen before any fetch was tried.
    ZT_CHECK(!next_directory_entry(&listing, name, &attributes));
    ZT_CHECK_EQ(listing.error, 0u);
    ZT_CHECK_EQ(listing.need_fetch, 1);
    ZT_CHECK_EQ(listing.restart, 1);
    end_listing(&listing);

    close_handle_chain(&chain);
}

ZT_TEST(a_failed_fetch_reports_the_windows_code) {
    DirectoryListing listing;
    // The fetch is tried on a null handle, and the Windows code ERROR_INVALID_HANDLE is left in
    // listing.error.
    start_listing(&listing, nullptr);
    wchar_t name[NAME_BUFFER_CHARS];
    uint32_t attributes = 0;
    ZT_CHECK(!next_directory_entry(&listing, name, &attributes));
    ZT_CHECK_EQ(listing.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    end_listing(&listing);

    // A handle without list access cannot be listed: the code comes from Windows.
    HandleChain chain{};
    HANDLE directory = nullptr;
    ZT_REQUIRE(open_listable(L"C:\\ztest\\unix-links\\target\\sub", &chain, &directory));
    // The entry before the chain's last is the handle one step above "sub", the folder that holds
    // it.
    start_listing(&listing, chain.handles[chain.count - 2]);
    ZT_CHECK(!next_directory_entry(&listing, name, &attributes));
    // The exact code is whatever Windows reports, so it is printed and only its kind is checked.
    zt::print(L"  listing a traverse-only handle: %lu\n", listing.error);
    // Any nonzero code other than the end (18) and the malformed-record code (13) shows the
    // failure came from the fetch itself.
    ZT_CHECK(listing.error != 0 && listing.error != ERROR_NO_MORE_FILES && listing.error != ERROR_INVALID_DATA);
    end_listing(&listing);
    close_handle_chain(&chain);
}
