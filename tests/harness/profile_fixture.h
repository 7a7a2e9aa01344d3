// Fixtures for scan and clean tests: realistic cache, temp, crash-report and log files placed
// where the scan plan looks (the prefix's own user profile, ProgramData and Windows folder),
// aged and sized at will and removed again by the test that made them; browser stand-ins.
#pragma once
#include <windows.h>
#include <cstdint>

#include "engine/engine.h"
#include "fixture.h"
#include "stand_ins.h"
#include "zt.h"

namespace zt {

constexpr uint64_t HOUR = 3600;
constexpr uint64_t DAY = 24 * HOUR;

// The folders the scan plan starts from, read the way it reads them, and the drive ("C:").
enum Base : int { BASE_LOCAL, BASE_ROAMING, BASE_PROGRAM_DATA, BASE_WINDOWS, BASE_DRIVE, BASE_COUNT };
struct ProfileFolders {
    wchar_t path[BASE_COUNT][FIXTURE_PATH_CHARS];
};
[[nodiscard]] bool read_profile_folders(ProfileFolders* folders);

// A set of full paths, compared ignoring ASCII case.
class PathSet {
public:
    PathSet();
    ~PathSet();
    PathSet(const PathSet&) = delete;
    PathSet& operator=(const PathSet&) = delete;
    [[nodiscard]] bool add(const wchar_t* path);
    [[nodiscard]] bool contains(const wchar_t* path) const;
    [[nodiscard]] int size() const { return count_; }
    [[nodiscard]] const wchar_t* at(int i) const { return paths_[i]; }
    void clear() { count_ = 0; }

private:
    static constexpr int CAPACITY = 2048;
    wchar_t (*paths_)[FIXTURE_PATH_CHARS];
    int count_ = 0;
};

// Everything one test made. The destructor removes the files it made and every directory it
// had to create, with whatever ended up inside them; folders that were there before stay.
class FixtureTree {
public:
    FixtureTree();
    ~FixtureTree();
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    // The directory and every missing parent.
    [[nodiscard]] bool make_dirs(const wchar_t* path);
    // `size` bytes; the ages are seconds before now for the creation and last write times
    // (0 leaves a time as made). Parents are made as needed.
    [[nodiscard]] bool make_file(const wchar_t* path, uint64_t size, uint64_t created_ago = 0,
                                 uint64_t written_ago = 0, DWORD attributes = 0);
    // A file or directory the test made by other means, removed with the rest.
    void adopt(const wchar_t* path, bool directory);
    // Every file directly inside a directory this tree made or beside a file it made.
    [[nodiscard]] bool snapshot(PathSet* files) const;

private:
    struct Entry {
        wchar_t path[FIXTURE_PATH_CHARS];
        bool directory;
    };
    static constexpr int CAPACITY = 1024;
    [[nodiscard]] bool remember(const wchar_t* path, bool directory);
    Entry* entries_;
    int count_ = 0;
};

[[nodiscard]] bool path_exists(const wchar_t* path);
// AllocationSize of FILE_STANDARD_INFO; ~0 when the file cannot be queried.
[[nodiscard]] uint64_t allocation_size(const wchar_t* path);

// Points this process's temp path (TMP and TEMP) elsewhere for the life of the object.
class TempPathOverride {
public:
    TempPathOverride() = default;
    ~TempPathOverride();
    [[nodiscard]] bool point_to(const wchar_t* directory);
    TempPathOverride(const TempPathOverride&) = delete;
    TempPathOverride& operator=(const TempPathOverride&) = delete;

private:
    wchar_t saved_[2][FIXTURE_PATH_CHARS]{};
    bool had_value_[2]{};
    bool changed_[2]{};
};

// Copies of browser_standin.exe running under browser image names, without windows, in a
// fresh folder removed with them; two may share a name.
class BrowserStandIns {
public:
    BrowserStandIns();
    ~BrowserStandIns();
    BrowserStandIns(const BrowserStandIns&) = delete;
    BrowserStandIns& operator=(const BrowserStandIns&) = delete;
    [[nodiscard]] bool start(const wchar_t* image_name);
    // Ends them and lets go of them, so that no list of processes still shows one.
    void end_all();

private:
    wchar_t folder_[FIXTURE_PATH_CHARS]{};
    StandIns processes_;
};

// What the scan must make of one fixture file.
enum Expect : int {
    EXPECT_IGNORED,    // not a candidate, not counted: wrong name, protected, or not in a scanned folder
    EXPECT_FOUND,      // a candidate
    EXPECT_TOO_NEW,    // matches its rule but is below the age limit
    EXPECT_REFUSED,    // matches its rule but cannot be examined (read-only, a second hard link)
};

struct PlannedFile {
    wchar_t path[FIXTURE_PATH_CHARS];
    wchar_t directory[FIXTURE_PATH_CHARS];
    Expect expect;
    int category;        // of the scanned folder, -1 when the folder is not scanned
    uint32_t slot;
    uint32_t rule;
    uint64_t allocation; // measured once the file is in place
    bool sampled;        // refused with an error sample (code 5, stage "scan")
};

// Browser profiles of every Chromium browser, Opera and Firefox; temp trees; GPU and Explorer
// caches; crash dumps and error reports; application caches; Windows logs. The temp path of
// this process points at the user Temp folder for the fixture's life, so the two temp roots
// overlap as they usually do on Windows.
class ProfileFixture {
public:
    ProfileFixture();
    ~ProfileFixture();
    ProfileFixture(const ProfileFixture&) = delete;
    ProfileFixture& operator=(const ProfileFixture&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] int count() const { return count_; }
    [[nodiscard]] const PlannedFile& file(int i) const { return files_[i]; }
    [[nodiscard]] int count_expected(Expect expect, int category = -1) const;
    [[nodiscard]] uint64_t expected_bytes(int category) const;
    [[nodiscard]] const PlannedFile* find(const wchar_t* path) const;
    [[nodiscard]] const ProfileFolders& folders() const { return folders_; }
    [[nodiscard]] FixtureTree& tree() { return tree_; }

private:
    [[nodiscard]] bool build();
    [[nodiscard]] bool place(int folder, const wchar_t* name, uint32_t size, uint64_t created_ago,
                             uint64_t written_ago, uint32_t flags, Expect expect);
    ProfileFolders folders_{};
    FixtureTree tree_;
    TempPathOverride temp_;
    PlannedFile* files_ = nullptr;
    int count_ = 0;
    bool ok_ = false;
};

// The scan part of OP_SCAN as the window starts it: the selected categories and drive, no stop
// request, the shared scan set cleared first.
void run_scan(uint32_t category_mask, wchar_t drive_letter);

// Frees the shared scan set and drops a stop request however a test ends.
struct SharedScanSetCleaner {
    ~SharedScanSetCleaner();
};

// The candidate record at a full path, and its directory record.
[[nodiscard]] const CandidateFile* find_candidate(const ScanSet& set, const wchar_t* path,
                                                  const CandidateDirectory** owner = nullptr);
void print_samples(const ScanSet& set);

}  // namespace zt
