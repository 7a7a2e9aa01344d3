// Cleanup categories, the classification rules, and the age test.
#include "zt.h"

#include "engine/engine.h"

// Each of the six category rows must carry this exact English title, an Arabic title with at least
// one letter from the Arabic block, a pure ASCII English subtitle, and an Arabic subtitle that
// differs from the English one.
ZT_TEST(category_texts_keep_arabic_first_and_exact_english) {
    static constexpr const wchar_t* ENGLISH_TITLES[] = {
        L"Browser cache", L"Windows temporary files", L"Graphics and thumbnails",
        L"Old crash reports", L"Application caches", L"Old Windows logs",
    };
    // The loop assumes CATEGORY_COUNT is no larger than ENGLISH_TITLES; it indexes that array by
    // the same i.
    for (int i = 0; i < CATEGORY_COUNT; ++i) {
        const CategoryText& row = CATEGORY_TEXTS[i];
        ZT_CHECK_EQ(row.title.english, ENGLISH_TITLES[i]);
        int arabic_letters = 0;
        // The comparison adds 1 for each code unit in U+0600 to U+06FF and 0 otherwise, so the
        // count is the number of Arabic-block letters.
        for (const wchar_t* p = row.title.arabic; *p; ++p) arabic_letters += *p >= 0x0600 && *p <= 0x06FF;
        ZT_CHECK(arabic_letters > 0);
        // Every code unit must be below 0x80. Separators such as the middle dot are therefore
        // allowed only in the Arabic subtitle.
        for (const wchar_t* p = row.subtitle.english; *p; ++p) ZT_CHECK(*p < 0x80);
        // A mismatch here catches an Arabic subtitle that was filled with the English text instead
        // of its own.
        ZT_CHECK(lstrcmpW(row.subtitle.arabic, row.subtitle.english) != 0);
    }
    // The Arabic subtitle of this row is made of Latin browser names. That is why the
    // Arabic-letter count above is applied only to titles.
    ZT_CHECK_EQ(CATEGORY_TEXTS[CATEGORY_BROWSER_CACHE].subtitle.arabic,
                L"Chrome · Edge · Firefox · Brave · Vivaldi · Opera");
    ZT_CHECK_EQ(CATEGORY_TEXTS[CATEGORY_WINDOWS_LOGS].subtitle.english,
                L"Diagnostic logs and event archives at least 14 days old");
    ZT_CHECK_EQ(CATEGORY_TEXTS[CATEGORY_GRAPHICS].title.arabic, L"الرسوميات والمصغّرات");
}

// One classify_name expectation: the rule number, the file name, and the result wanted, 1 to
// accept and 0 to refuse.
struct RuleCase {
    int32_t rule;
    const wchar_t* name;
    int want;
};

// Runs each case through classify_name. ZT_CHECK_EQ reports failure through its return value, and
// the failing rule and name are then printed so the row can be found.
static void check_rule_cases(const RuleCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const RuleCase& c = cases[i];
        if (!ZT_CHECK_EQ(classify_name(c.rule, c.name), c.want)) zt::print(L"  rule %d, name \"%ls\"\n", c.rule, c.name);
    }
}

// The accepted forms are exact "index" and "data_0" to "data_3"; "f_" with exactly six hex digits;
// and 16 hex digits, '_', then decimal digits or a single 's'. Letters fold case only in ASCII.
ZT_TEST(chromium_cache_rule) {
    static constexpr RuleCase cases[] = {
        {RULE_CHROMIUM_CACHE, L"index", 1},
        {RULE_CHROMIUM_CACHE, L"INDEX", 1},
        {RULE_CHROMIUM_CACHE, L"index.bak", 0},
        {RULE_CHROMIUM_CACHE, L"index-dir", 0},
        {RULE_CHROMIUM_CACHE, L"\x0131ndex", 0},   // dotless i: only ASCII folds
        {RULE_CHROMIUM_CACHE, L"data_0", 1},
        {RULE_CHROMIUM_CACHE, L"data_3", 1},
        {RULE_CHROMIUM_CACHE, L"DATA_1", 1},
        {RULE_CHROMIUM_CACHE, L"data_4", 0},
        {RULE_CHROMIUM_CACHE, L"data_10", 0},
        {RULE_CHROMIUM_CACHE, L"data_", 0},
        {RULE_CHROMIUM_CACHE, L"datax0", 0},
        {RULE_CHROMIUM_CACHE, L"f_00ab9F", 1},
        {RULE_CHROMIUM_CACHE, L"F_abcdef", 1},
        {RULE_CHROMIUM_CACHE, L"f_00ab9g", 0},
        {RULE_CHROMIUM_CACHE, L"f_0000001", 0},   // 9 units
        {RULE_CHROMIUM_CACHE, L"f_00001", 0},     // 7 units
        {RULE_CHROMIUM_CACHE, L"x_000001", 0},
        {RULE_CHROMIUM_CACHE, L"0123456789abcdef_0", 1},
        {RULE_CHROMIUM_CACHE, L"0123456789ABCDEF_12", 1},
        {RULE_CHROMIUM_CACHE, L"0123456789abcdef_S", 1},
        {RULE_CHROMIUM_CACHE, L"0123456789abcdef_s", 1},
        {RULE_CHROMIUM_CACHE, L"0123456789abcdef_", 0},     // 17 units
        {RULE_CHROMIUM_CACHE, L"0123456789abcdef_1s", 0},
        {RULE_CHROMIUM_CACHE, L"0123456789abcdef_ss", 0},
        {RULE_CHROMIUM_CACHE, L"0123456789abcdef_s1", 0},
        {RULE_CHROMIUM_CACHE, L"0123456789abcdeg_0", 0},
        {RULE_CHROMIUM_CACHE, L"0123456789abcdef-0", 0},
        {RULE_CHROMIUM_CACHE, L"0123456789abcde_00", 0},    // 15 digits, '_' one place early
        {RULE_CHROMIUM_CACHE, L"0123456789abcdef_\x0663", 0},  // Arabic-Indic three is no digit here
        {RULE_CHROMIUM_CACHE, L"readme.txt", 0},
        {RULE_CHROMIUM_CACHE, L"", 0},
    };
    // ARRAYSIZE gives the case count, so cases can be added to the table without touching this
    // call.
    check_rule_cases(cases, ARRAYSIZE(cases));
}

// The length argument is what the check reads. The 17-unit name with nothing after '_' is refused,
// and so is length 0.
ZT_TEST(cache_block_name_reads_only_the_given_length) {
    ZT_CHECK_EQ(is_cache_block_name(L"0123456789abcdef_0", 18), 1);
    // Six decimal digits after the underscore are still accepted, so the suffix is not limited to
    // one digit.
    ZT_CHECK_EQ(is_cache_block_name(L"0123456789abcdef_123456", 23), 1);
    ZT_CHECK_EQ(is_cache_block_name(L"0123456789abcdef_", 17), 0);
    ZT_CHECK_EQ(is_cache_block_name(L"", 0), 0);
    ZT_CHECK_EQ(is_cache_block_name(L"ffffffffffffffff_s", 18), 1);
    // U+0660 sits where a hex digit is required, and only ASCII hex digits are taken.
    ZT_CHECK_EQ(is_cache_block_name(L"fffffffffffffff\x0660_0", 18), 0);
}

// The index-folder rule accepts only the two exact names, in any ASCII case. The Firefox rule
// wants exactly 40 hex digits; 39, 41, or one 'g' refuses the name.
ZT_TEST(index_dir_and_firefox_rules) {
    static constexpr RuleCase cases[] = {
        {RULE_CHROMIUM_INDEX_DIR, L"the-real-index", 1},
        {RULE_CHROMIUM_INDEX_DIR, L"THE-REAL-INDEX", 1},
        {RULE_CHROMIUM_INDEX_DIR, L"temp-index", 1},
        {RULE_CHROMIUM_INDEX_DIR, L"the-real-index.tmp", 0},
        {RULE_CHROMIUM_INDEX_DIR, L"index", 0},
        {RULE_CHROMIUM_INDEX_DIR, L"data_0", 0},
        {RULE_FIREFOX_CACHE, L"0123456789abcdef0123456789ABCDEF01234567", 1},
        {RULE_FIREFOX_CACHE, L"0123456789abcdef0123456789abcdef0123456", 0},    // 39
        {RULE_FIREFOX_CACHE, L"0123456789abcdef0123456789abcdef012345678", 0},  // 41
        {RULE_FIREFOX_CACHE, L"0123456789abcdef0123456789abcdefg1234567", 0},
        {RULE_FIREFOX_CACHE, L"index", 0},
    };
    check_rule_cases(cases, ARRAYSIZE(cases));
}

// The temp rule matches a trailing extension in any case, even with an empty stem (".tmp"), but
// needs the dot. The shader rule adds its own extensions to the Chromium cache names. Thumbnail
// databases need the "thumbcache_" or "iconcache_" prefix including the underscore, and a final
// ".db".
ZT_TEST(temp_shader_and_thumbnail_rules) {
    static constexpr RuleCase cases[] = {
        {RULE_TEMP_FILES, L"x.TMP", 1},
        {RULE_TEMP_FILES, L"setup.temp", 1},
        {RULE_TEMP_FILES, L"install.log", 1},
        {RULE_TEMP_FILES, L"trace.ETL", 1},
        {RULE_TEMP_FILES, L"crash.dmp", 1},
        {RULE_TEMP_FILES, L".tmp", 1},
        {RULE_TEMP_FILES, L"x.tmp.txt", 0},
        {RULE_TEMP_FILES, L"tmp", 0},
        {RULE_TEMP_FILES, L"xtmp", 0},
        {RULE_TEMP_FILES, L"Cookies.tmp", 0},
        {RULE_TEMP_FILES, L"MyCookies.tmp", 1},   // protection is a prefix, not a substring
        {RULE_SHADER_CACHE, L"shader.cache", 1},
        {RULE_SHADER_CACHE, L"a.BIN", 1},
        {RULE_SHADER_CACHE, L"a.toc", 1},
        {RULE_SHADER_CACHE, L"a.blob", 1},
        {RULE_SHADER_CACHE, L"a.parc", 1},
        {RULE_SHADER_CACHE, L"index", 1},
        {RULE_SHADER_CACHE, L"data_2", 1},
        {RULE_SHADER_CACHE, L"0123456789abcdef_0", 1},
        {RULE_SHADER_CACHE, L"f_00ab9F", 1},
        {RULE_SHADER_CACHE, L"readme.txt", 0},
        {RULE_SHADER_CACHE, L"a.bin.old", 0},
        {RULE_THUMBNAIL_DB, L"thumbcache_256.db", 1},
        {RULE_THUMBNAIL_DB, L"IconCache_wide.db", 1},
        {RULE_THUMBNAIL_DB, L"THUMBCACHE_idx.DB", 1},
        {RULE_THUMBNAIL_DB, L"iconcache_.db", 1},
        {RULE_THUMBNAIL_DB, L"thumbcache.db", 0},
        {RULE_THUMBNAIL_DB, L"iconcache.db", 0},
        {RULE_THUMBNAIL_DB, L"thumbcache_256.db-wal", 0},
        {RULE_THUMBNAIL_DB, L"mythumbcache_1.db", 0},
        {RULE_THUMBNAIL_DB, L"thumbcache_256.bin", 0},
    };
    check_rule_cases(cases, ARRAYSIZE(cases));
}

// A crash dump needs at least one unit before ".dmp" (five units in all). The error-report rule
// has no such minimum and also takes .hdmp and .mdmp. ".wer" is accepted only with the "Report"
// stem shown. Windows logs take a CbsPersist_ prefix with .cab or .log, plus .log, .etl and .old.
// Event archives need "Archive-" and a final ".evtx".
ZT_TEST(crash_report_and_log_rules) {
    static constexpr RuleCase cases[] = {
        {RULE_CRASH_DUMP, L".dmp", 0},       // 4 units
        {RULE_CRASH_DUMP, L"a.dmp", 1},
        {RULE_CRASH_DUMP, L"APP.DMP", 1},
        {RULE_CRASH_DUMP, L"a.hdmp", 0},
        {RULE_CRASH_DUMP, L"a.dmp.txt", 0},
        {RULE_CRASH_DUMP, L"a.log", 0},
        {RULE_ERROR_REPORT, L"Report.wer", 1},
        {RULE_ERROR_REPORT, L"REPORT.WER", 1},
        {RULE_ERROR_REPORT, L"Report.wer.bak", 0},
        {RULE_ERROR_REPORT, L"OldReport.wer", 0},
        {RULE_ERROR_REPORT, L"a.dmp", 1},
        {RULE_ERROR_REPORT, L".dmp", 1},     // no length rule here
        {RULE_ERROR_REPORT, L"a.HDMP", 1},
        {RULE_ERROR_REPORT, L"a.mdmp", 1},
        {RULE_ERROR_REPORT, L"WERInternalMetadata.xml", 0},
        {RULE_WINDOWS_LOG, L"CbsPersist_20240101.cab", 1},
        {RULE_WINDOWS_LOG, L"cbspersist_x.CAB", 1},
        {RULE_WINDOWS_LOG, L"CbsPersist_1.log", 1},
        {RULE_WINDOWS_LOG, L"setupact.log", 1},
        {RULE_WINDOWS_LOG, L"trace.etl", 1},
        {RULE_WINDOWS_LOG, L"setupapi.OLD", 1},
        {RULE_WINDOWS_LOG, L"other.cab", 0},
        {RULE_WINDOWS_LOG, L"CbsPersist_1.cab.tmp", 0},
        {RULE_WINDOWS_LOG, L"setup.txt", 0},
        {RULE_EVENT_ARCHIVE, L"Archive-Application-2024.evtx", 1},
        {RULE_EVENT_ARCHIVE, L"archive-System.EVTX", 1},
        {RULE_EVENT_ARCHIVE, L"Application.evtx", 0},
        {RULE_EVENT_ARCHIVE, L"Archive-Application.evt", 0},
        {RULE_EVENT_ARCHIVE, L"Archive_Application.evtx", 0},
    };
    check_rule_cases(cases, ARRAYSIZE(cases));
}

// The owned-file rule accepts any name except those ending in a module or installer extension,
// protected names, and the empty name. "a.dll.txt" passes because only the last extension counts.
ZT_TEST(owned_file_rule_keeps_modules_and_installers) {
    static constexpr RuleCase cases[] = {
        {RULE_OWNED_FILE, L"readme.txt", 1},
        {RULE_OWNED_FILE, L"app.exe", 1},
        {RULE_OWNED_FILE, L"settings", 1},
        {RULE_OWNED_FILE, L"a.dll.txt", 1},
        {RULE_OWNED_FILE, L"app.DLL", 0},
        {RULE_OWNED_FILE, L"ctl.ocx", 0},
        {RULE_OWNED_FILE, L"drv.sys", 0},
        {RULE_OWNED_FILE, L"filter.ax", 0},
        {RULE_OWNED_FILE, L"types.tlb", 0},
        {RULE_OWNED_FILE, L"setup.msi", 0},
        {RULE_OWNED_FILE, L"patch.MSP", 0},
        {RULE_OWNED_FILE, L"Login Data", 0},
        {RULE_OWNED_FILE, L"Tokens.dat", 0},
        {RULE_OWNED_FILE, L"", 0},
    };
    check_rule_cases(cases, ARRAYSIZE(cases));
}

// Rule numbers outside 0 to RULE_COUNT-1, including both int32 extremes, must refuse every name
// and have no age limit.
ZT_TEST(unknown_rules_accept_nothing) {
    static constexpr int32_t rules[] = {11, 12, -1, 1000, INT32_MIN, INT32_MAX};
    static constexpr const wchar_t* names[] = {L"index", L"readme.txt", L"a.tmp", L"a.dmp"};
    for (int32_t rule : rules) {
        for (const wchar_t* name : names) ZT_CHECK_EQ(classify_name(rule, name), 0);
        ZT_CHECK_EQ(age_limit(rule), uint64_t{0});
    }
    // A null name is refused even by the rule that accepts almost everything.
    ZT_CHECK_EQ(classify_name(RULE_OWNED_FILE, nullptr), 0);
}

// Names each rule would take by its pattern, if they were not protected.
ZT_TEST(protected_names_win_over_every_rule) {
    // A name is protected when it starts with a protected entry, in any case.
    // "cookies-journal.log" is caught by "Cookies", but "Cookie" is too short and "My Cookies"
    // does not start with it.
    static constexpr RuleCase cases[] = {
        {RULE_TEMP_FILES, L"Cookies.tmp", 0},
        {RULE_TEMP_FILES, L"cookies-journal.log", 0},
        {RULE_TEMP_FILES, L"History Provider Cache.log", 0},
        {RULE_SHADER_CACHE, L"Preferences.bin", 0},
        {RULE_SHADER_CACHE, L"Local State.cache", 0},
        {RULE_CRASH_DUMP, L"Session.dmp", 0},
        {RULE_CRASH_DUMP, L"LOGIN DATA.dmp", 0},
        {RULE_ERROR_REPORT, L"Password.mdmp", 0},
        {RULE_ERROR_REPORT, L"Vault.dmp", 0},
        {RULE_WINDOWS_LOG, L"Recovery.log", 0},
        {RULE_WINDOWS_LOG, L"Backups.old", 0},
        {RULE_OWNED_FILE, L"Login Data For Account", 0},
        {RULE_OWNED_FILE, L"Local Storage", 0},
        {RULE_OWNED_FILE, L"key4.db", 0},
        {RULE_OWNED_FILE, L"logins.json", 0},
        {RULE_OWNED_FILE, L"sessionstore-backups", 0},
        {RULE_OWNED_FILE, L"tdata", 0},
        {RULE_OWNED_FILE, L"Cache", 1},
        {RULE_OWNED_FILE, L"Cookie", 1},        // shorter than the entry
        {RULE_OWNED_FILE, L"My Cookies", 1},
    };
    check_rule_cases(cases, ARRAYSIZE(cases));

    // Each entry is joined with each suffix and tried under every rule. The longest, "Secure
    // Preferences" plus ".tmp", is 22 units and fits the 64-unit buffer.
    static constexpr const wchar_t* PROTECTED[] = {
        L"Cookies", L"Login Data", L"Local State", L"Preferences", L"Secure Preferences", L"Session",
        L"Password", L"Session Storage", L"Local Storage", L"IndexedDB", L"Service Worker", L"WebStorage",
        L"Web Data", L"History", L"Bookmarks", L"logins.json", L"key4.db", L"key3.db", L"cert9.db",
        L"cookies.sqlite", L"sessionstore", L"Token", L"Credentials", L"Vault", L"Protect", L"tdata",
        L"Wallet", L"Recovery", L"Backups",
    };
    static constexpr const wchar_t* SUFFIXES[] = {L".tmp", L".dmp", L".log", L".bin", L".txt"};
    for (const wchar_t* entry : PROTECTED) {
        for (const wchar_t* suffix : SUFFIXES) {
            wchar_t name[64];
            TextCursor cursor = make_cursor(name, ARRAYSIZE(name));
            append_text(&cursor, entry);
            append_text(&cursor, suffix);
            // Looping over all rule numbers means a newly added rule is covered without editing
            // this test.
            for (int32_t rule = 0; rule < RULE_COUNT; ++rule) {
                if (!ZT_CHECK_EQ(classify_name(rule, name), 0)) zt::print(L"  rule %d, name \"%ls\"\n", rule, name);
            }
        }
    }
}

// Limits are in 100-nanosecond ticks: 7 days is 7 × 86400 × 10^7 = 6,048,000,000,000, and 14 days
// is twice that. The rule at index 3 uses 7 days, indices 6 to 9 use 14 days, and the rest have no
// limit.
ZT_TEST(age_limits_by_rule) {
    static constexpr uint64_t want[RULE_COUNT] = {
        0, 0, 0, 6048000000000ULL, 0, 0, 12096000000000ULL, 12096000000000ULL, 12096000000000ULL,
        12096000000000ULL, 0,
    };
    for (int32_t rule = 0; rule < RULE_COUNT; ++rule) ZT_CHECK_EQ(age_limit(rule), want[rule]);
    ZT_CHECK_EQ(AGE_7_DAYS, 6048000000000ULL);
    ZT_CHECK_EQ(AGE_14_DAYS, 12096000000000ULL);
}

// Splits a tick count into the low and high 32-bit halves that FILETIME stores. The cast keeps the
// low half, and the shift gives the high half.
static FILETIME filetime(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

// A file qualifies when both its creation and last-write times are nonzero, are at or before
// reference minus limit, and are compared as unsigned values. A zero limit accepts anything. A
// reference no later than the limit leaves only time 0, which is refused.
ZT_TEST(old_enough_boundaries) {
    // A reference whose boundary values have the low half's top bit set, so a sign-extending
    // join of the two halves would misjudge them.
    const uint64_t now = 0x01DA5000F0000000ULL;
    const uint64_t d14 = AGE_14_DAYS;
    const uint64_t d7 = AGE_7_DAYS;
    // A file whose times equal edge is exactly 14 days old, the oldest-allowed boundary.
    const uint64_t edge = now - d14;
    // The test stops here if the chosen reference would not exercise the sign-extension case
    // described above.
    ZT_REQUIRE((static_cast<DWORD>(edge) & 0x80000000u) != 0);
    // 400 days in ticks (400 × 86400 × 10^7), far older than either limit.
    const uint64_t long_ago = now - 400 * 86400ULL * 10000000;
    // The times, the reference clock and the limit are raw tick counts; filetime converts each one
    // before the call.
    struct Case { uint64_t created, written, reference, limit; int want; };
    const Case cases[] = {
        {edge, edge, now, d14, 1},                        // exactly at the limit qualifies
        {edge - 1, edge - 1, now, d14, 1},
        {edge + 1, edge, now, d14, 0},                    // one tick too new, creation
        {edge, edge + 1, now, d14, 0},                    // one tick too new, last write
        {long_ago, now - 13 * 86400ULL * 10000000, now, d14, 0},  // written 13 days ago
        {long_ago, long_ago, now, d14, 1},
        {0, long_ago, now, d14, 0},
        {long_ago, 0, now, d14, 0},
        {now + 1, long_ago, now, d14, 0},                 // created in the future
        {long_ago, now + 10 * d14, now, d14, 0},
        {0x8000000000000000ULL, long_ago, now, d14, 0},   // far future, negative if read signed
        {long_ago, 0xFFFFFFFFFFFFFFFFULL, now, d14, 0},
        {now - d7, now - d7, now, d7, 1},
        {now - d7 + 1, now - d7, now, d7, 0},
        {now - d7, now - d7, now, d14, 0},
        {0, 0, now, 0, 1},                                // no limit: anything goes
        {now + 5, now + 5, now, 0, 1},
        {1, 1, d14 - 1, d14, 0},                          // the clock is earlier than the limit
        {1, 1, d14, d14, 0},                              // only time 0 would do, and 0 is refused
        {1, 1, d14 + 1, d14, 1},
    };
    for (const Case& c : cases) {
        // The reference is passed in rather than read from the clock, so every boundary is exact
        // to the tick.
        const int got = is_old_enough(filetime(c.created), filetime(c.written), filetime(c.reference), c.limit);
        if (!ZT_CHECK_EQ(got, c.want)) {
            zt::print(L"  created %llu written %llu reference %llu limit %llu\n", c.created, c.written,
                      c.reference, c.limit);
        }
    }
}
