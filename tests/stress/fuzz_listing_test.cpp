// Crafted directory-listing batches: well-formed chains of records, then records with hostile
// link offsets and name lengths, in a 16 KiB buffer that ends exactly where an inaccessible page
// begins, read into a name buffer that ends against another. Each record must be taken, passed
// over or refused as the record checks say, and nothing may be read or written past either end.
#include "zt.h"
#include "fuzz_support.h"

#include <cstring>
#include <cwchar>

#include "fs/fs.h"
#include "fs/fs_internal.h"

namespace {

using fuzz::GuardedBlock;
using fuzz::Random;

constexpr uint64_t BASE_SEED = 0x5A4F52564B2D3033ull;
constexpr uint32_t BUFFER = LISTING_BUFFER_BYTES;
constexpr size_t NAME_UNITS = 256;

void put_u32(uint8_t* at, uint32_t value) {
    memcpy(at, &value, sizeof(value));
}

uint32_t get_u32(const uint8_t* at) {
    uint32_t value;
    memcpy(&value, at, sizeof(value));
    return value;
}

// A name for a record: plain, reserved characters, "." and "..", a trailing dot or space,
// surrogate halves, Arabic, or 255 / 256 units long.
size_t random_name(Random& random, wchar_t* name) {
    static constexpr const wchar_t* SAMPLES[] = {L".", L"..", L"a.", L"b ", L"con", L"a:b", L"x\ty", L"ملف.tmp",
                                                 L"\xD800", L"data_1", L"Cookies"};
    switch (random.below(6)) {
    case 0: {
        const wchar_t* s = SAMPLES[random.below(ARRAYSIZE(SAMPLES))];
        wcscpy(name, s);
        return wcslen(s);
    }
    case 1: {
        const size_t length = 254 + random.below(4);
        for (size_t i = 0; i < length; ++i) name[i] = static_cast<wchar_t>(L'a' + i % 26);
        name[length] = 0;
        return length;
    }
    default:
        return fuzz::random_text(random, name, 300, 40);
    }
}

// Lays out a chain of records from `start`; the last one's link is 0 unless the batch is cut
// short. Returns how many records were written.
int write_batch(Random& random, uint8_t* buffer, uint32_t start) {
    uint32_t offset = start;
    int records = 0;
    for (;;) {
        wchar_t name[320];
        const size_t length = random_name(random, name);
        const uint32_t name_bytes = static_cast<uint32_t>(length * 2);
        uint32_t size = (DIR_RECORD_FIXED_BYTES + name_bytes + 7) / 8 * 8;
        if (random.chance(6)) size += 8 * random.below(6);  // slack between records is allowed
        if (offset + DIR_RECORD_FIXED_BYTES + name_bytes > BUFFER) break;
        uint8_t* record = buffer + offset;
        memset(record, 0, DIR_RECORD_FIXED_BYTES);
        put_u32(record + DIR_RECORD_ATTRIBUTES, static_cast<uint32_t>(random.next()));
        put_u32(record + DIR_RECORD_NAME_BYTES, name_bytes);
        memcpy(record + DIR_RECORD_FIXED_BYTES, name, name_bytes);
        ++records;
        const bool last = offset + size + DIR_RECORD_FIXED_BYTES + 600 > BUFFER || random.chance(12);
        put_u32(record + DIR_RECORD_NEXT_OFFSET, last ? 0 : size);
        if (last) break;
        offset += size;
    }
    return records;
}

// Hostile values for the two fields the checks guard.
uint32_t hostile_value(Random& random, uint32_t offset, uint32_t name_bytes) {
    const uint32_t room = LAST_RECORD_OFFSET - offset;
    const uint32_t VALUES[] = {0, 1, 2, 7, 8, 103, 104, 105, 110, 112, 510, 511, 512, 0x7FFFFFFF, 0x80000000,
                               0xFFFFFFF8, 0xFFFFFFFF, room, room + 1, room + 2, BUFFER - offset, BUFFER - offset + 8,
                               name_bytes + 104, name_bytes + 103, name_bytes + 96, BUFFER, BUFFER * 2};
    return random.chance(4) ? static_cast<uint32_t>(random.next()) : VALUES[random.below(ARRAYSIZE(VALUES))];
}

void spoil(Random& random, uint8_t* buffer, uint32_t start) {
    // Walk the well-formed chain and spoil a few of its records.
    uint32_t offset = start;
    for (int steps = 0; steps < 200 && offset <= LAST_RECORD_OFFSET; ++steps) {
        uint8_t* record = buffer + offset;
        const uint32_t next = get_u32(record + DIR_RECORD_NEXT_OFFSET);
        const uint32_t name_bytes = get_u32(record + DIR_RECORD_NAME_BYTES);
        if (random.chance(3)) {
            if (random.chance(2)) put_u32(record + DIR_RECORD_NEXT_OFFSET, hostile_value(random, offset, name_bytes));
            else put_u32(record + DIR_RECORD_NAME_BYTES, hostile_value(random, offset, name_bytes));
        }
        if (random.chance(10)) buffer[random.below(BUFFER)] = static_cast<uint8_t>(random.next());
        if (next == 0) break;
        offset += next;
    }
}

enum Expect { TAKEN, PASSED, REFUSED };

// The record checks as documented, on the record at `offset`.
Expect expected_record(const uint8_t* buffer, uint64_t offset, wchar_t* name, uint32_t* attributes, uint64_t* next_out) {
    if (offset > LAST_RECORD_OFFSET) return REFUSED;
    const uint8_t* record = buffer + offset;
    const uint32_t next = get_u32(record + DIR_RECORD_NEXT_OFFSET);
    const uint32_t name_bytes = get_u32(record + DIR_RECORD_NAME_BYTES);
    if (name_bytes % 2 != 0 || name_bytes > LAST_RECORD_OFFSET - offset) return REFUSED;
    if (next != 0 && (next % 8 != 0 || next < static_cast<uint64_t>(name_bytes) + 104 || next > BUFFER - offset))
        return REFUSED;
    *next_out = next;
    if (name_bytes < 2 || name_bytes > 510) return PASSED;
    const size_t length = name_bytes / 2;
    memcpy(name, record + DIR_RECORD_FIXED_BYTES, name_bytes);
    name[length] = 0;
    if (name[length - 1] == L'.' || name[length - 1] == L' ') return PASSED;
    for (size_t i = 0; i < length; ++i)
        if (name[i] < 0x20 || wcschr(L"\"*/:<>?\\|", name[i])) return PASSED;
    *attributes = get_u32(record + DIR_RECORD_ATTRIBUTES);
    return TAKEN;
}

ZT_TEST(crafted_batches_are_read_record_by_record_and_never_past_either_buffer) {
    fuzz::install_fault_report();
    fuzz::g_seed = fuzz::seed_for("listing_records", BASE_SEED);
    Random random(fuzz::g_seed);
    GuardedBlock batch_block(BUFFER);
    GuardedBlock name_block(NAME_UNITS * sizeof(wchar_t));
    ZT_REQUIRE(batch_block.valid() && name_block.valid());
    uint8_t* buffer = batch_block.end_aligned(BUFFER);
    wchar_t* name_out = reinterpret_cast<wchar_t*>(name_block.end_aligned(NAME_UNITS * sizeof(wchar_t)));
    const long long cases = zt::scaled(20000, 500000);
    long long taken = 0;
    long long passed = 0;
    long long refused = 0;
    long long records = 0;
    int failures = 0;
    for (long long n = 0; n < cases && failures < 10; ++n) {
        fuzz::set_case("listing_records", static_cast<unsigned long long>(n));
        memset(buffer, random.chance(2) ? 0 : 0xEE, BUFFER);
        // Most batches start at 0; some cursors start deep inside, even beyond the last fixed part.
        uint64_t start = 0;
        if (random.chance(8)) start = 8ull * random.below(BUFFER / 8);
        if (random.chance(50)) start = LAST_RECORD_OFFSET + 1 + random.below(200);
        if (random.chance(200)) start = 0xFFFFFFFFull + random.below(1000);
        if (start <= LAST_RECORD_OFFSET) {
            records += write_batch(random, buffer, static_cast<uint32_t>(start));
            if (random.chance(2)) spoil(random, buffer, static_cast<uint32_t>(start));
        }
        DirectoryListing listing{};
        listing.buffer = buffer;
        listing.offset = start;
        bool ok = true;
        // Every accepted link moves at least 104 bytes, so a batch ends within 158 steps.
        for (int step = 0; ok && step < 200; ++step) {
            const uint64_t before = listing.offset;
            wchar_t want_name[NAME_UNITS + 8];
            uint32_t want_attributes = 0;
            uint64_t next = 0;
            const Expect want = expected_record(buffer, before, want_name, &want_attributes, &next);
            wmemset(name_out, 0xFDD0, NAME_UNITS);
            uint32_t attributes = 0xA5A5A5A5;
            const ListingRecord got = take_listing_record(&listing, name_out, &attributes);
            if (want == REFUSED) {
                ++refused;
                ok = got == LISTING_RECORD_MALFORMED && listing.offset == before;
                break;
            }
            ok = listing.offset == before + next && listing.need_fetch == (next == 0 ? 1 : 0);
            if (want == PASSED) {
                ++passed;
                ok = ok && got == LISTING_RECORD_SKIPPED && attributes == 0xA5A5A5A5;
            } else {
                ++taken;
                ok = ok && got == LISTING_RECORD_ENTRY && attributes == want_attributes &&
                     fuzz::terminated_within(name_out, NAME_UNITS) && wcscmp(name_out, want_name) == 0 &&
                     is_valid_component(name_out, wcslen(name_out));
            }
            if (next == 0) break;
            if (step == 199) ok = false;  // a chain that never ends
        }
        if (!ok) {
            ++failures;
            ZT_CHECK(ok);
            zt::print(L"    listing case #%lld: start %llu, offset now %llu\n", n, static_cast<unsigned long long>(start),
                      static_cast<unsigned long long>(listing.offset));
        }
    }
    zt::print(L"  listing records: seed 0x%llx, %lld batches, %lld records written, %lld taken, %lld passed over, "
              L"%lld refused\n",
              static_cast<unsigned long long>(fuzz::g_seed), cases, records, taken, passed, refused);
}

}  // namespace
