// Fixtures for the race suites: a second process (fs_mutator.exe) that keeps changing a fixture
// while the cleaner works on it, snapshots of every object under a few folders by identity, and
// the removal of a round's folders from the Linux side (links are removed, never followed).
#pragma once
#include <windows.h>
#include <cstdint>

#include "engine/engine.h"
#include "fixture.h"
#include "import_swap.h"

namespace zt {

// What tells one file-system object from another here: volume, file index and creation time.
struct ObjectKey {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
    FILETIME creation;
};
[[nodiscard]] bool same_key(const ObjectKey& a, const ObjectKey& b);
[[nodiscard]] ObjectKey key_of(const FileIdentity& identity);

// Every file and directory below some folders (the folders themselves included), by identity.
// Links are listed by name only and never entered.
class ObjectSnapshot {
public:
    struct Object {
        ObjectKey key;
        bool directory;
        wchar_t path[FIXTURE_PATH_CHARS];
    };
    ObjectSnapshot();
    ~ObjectSnapshot();
    ObjectSnapshot(const ObjectSnapshot&) = delete;
    ObjectSnapshot& operator=(const ObjectSnapshot&) = delete;

    [[nodiscard]] bool add_tree(const wchar_t* root);
    [[nodiscard]] int size() const { return count_; }
    [[nodiscard]] const Object& at(int i) const { return objects_[i]; }
    // A file with this key; null when none.
    [[nodiscard]] const Object* find_file(const ObjectKey& key) const;
    // A directory with this volume and index (directories are matched without their times).
    [[nodiscard]] const Object* find_directory(const ObjectKey& key) const;
    [[nodiscard]] bool overflowed() const { return overflowed_; }

private:
    static constexpr int CAPACITY = 8192;
    bool add_object(const wchar_t* path, bool directory);
    Object* objects_;
    int count_ = 0;
    bool overflowed_ = false;
};

// The mutator's account of one round, parsed from its report.
struct MutatorReport {
    struct Entry {
        ObjectKey key;
        ObjectKey origin;             // the key before the mutator's first change to it
        unsigned long long at;        // when the mutator last changed it (now_micros)
        int created;                  // made by the mutator, not changed from an object that was there
        wchar_t path[FIXTURE_PATH_CHARS];
    };
    Entry* changed = nullptr;   // made or changed by the mutator: the cleaner must leave them
    int changed_count = 0;
    Entry* removed = nullptr;   // removed by the mutator itself
    int removed_count = 0;
    int attempts = 0;
    int done = 0;
    wchar_t* text = nullptr;    // the whole report, for the lines about one path
    MutatorReport();
    ~MutatorReport();
    MutatorReport(const MutatorReport&) = delete;
    MutatorReport& operator=(const MutatorReport&) = delete;
    [[nodiscard]] bool was_removed_by_mutator(const ObjectKey& key) const;
    // Changes done between two moments of now_micros().
    [[nodiscard]] int done_between(unsigned long long from, unsigned long long to) const;
    // Prints every timed line of the report that names `path`.
    void print_lines_about(const wchar_t* path) const;
};

// The performance counter in microseconds, as the mutator writes its times.
[[nodiscard]] unsigned long long now_micros();

// A plan for the mutator, written line by line (see tests/helpers/fs_mutator.cpp).
class MutatorPlan {
public:
    MutatorPlan();
    ~MutatorPlan();
    MutatorPlan(const MutatorPlan&) = delete;
    MutatorPlan& operator=(const MutatorPlan&) = delete;
    void add(wchar_t tag, const wchar_t* path);
    void add_number(wchar_t tag, unsigned value);
    [[nodiscard]] const wchar_t* text() const { return text_; }
    [[nodiscard]] size_t length() const { return length_; }

private:
    static constexpr size_t CAPACITY = 1 << 19;
    wchar_t* text_;
    size_t length_ = 0;
};

// fs_mutator.exe started on a plan; it changes the fixture until `stop` is called.
class Mutator {
public:
    Mutator() = default;
    ~Mutator();
    Mutator(const Mutator&) = delete;
    Mutator& operator=(const Mutator&) = delete;
    [[nodiscard]] bool start(const MutatorPlan& plan, unsigned long long seed);
    // Stops it, waits for it and reads its report.
    [[nodiscard]] bool stop(MutatorReport* report);

private:
    HANDLE process_ = nullptr;
    HANDLE stop_ = nullptr;
    wchar_t report_path_[FIXTURE_PATH_CHARS]{};
};

// A message-only window of class `name` whose messages go to `procedure`: what a worker reports
// its completion to, standing in for the window that started it.
[[nodiscard]] HWND message_window(const wchar_t* name, WNDPROC procedure);

// Removes a round's folder with everything in it from the Linux side (rm -rf never follows a
// link). Only folders under C:\ztest or named zt-race... inside the test prefix are accepted.
[[nodiscard]] bool remove_race_folder(const wchar_t* path);

// Every delete disposition this process sets while one is alive, and every rename, with the state
// of the object at that moment: what the cleaner decided to delete or move away, exactly as it was
// when it decided. The cleaner
// runs in this process, so its calls go through this executable's import of
// SetFileInformationByHandle.
struct Mark {
    unsigned long long at;   // now_micros() just before the disposition was set
    ObjectKey key;
    DWORD size_high, size_low;
    DWORD attributes;
    DWORD links;
    wchar_t path[FIXTURE_PATH_CHARS];
};
class MarkRecorder {
public:
    MarkRecorder();
    ~MarkRecorder();
    MarkRecorder(const MarkRecorder&) = delete;
    MarkRecorder& operator=(const MarkRecorder&) = delete;
    [[nodiscard]] int count() const;
    [[nodiscard]] const Mark& at(int i) const;
    // The mark on the object with this key (a directory's without its time); null when none.
    [[nodiscard]] const Mark* find(const ObjectKey& key, bool directory) const;
    [[nodiscard]] bool overflowed() const;
};

// Figures of the rounds run so far, printed at the end of a suite.
struct RaceFigures {
    int rounds;
    long long attempts;
    long long mutations;
    long long mutations_during;   // done while the clean or the removal ran
    uint64_t candidates;
    uint64_t verified_absent;
    uint64_t replaced;
    uint64_t changed;
    uint64_t failed;
    uint64_t deferred;
    uint64_t must_stay;
    uint32_t directories_removed;
    long long marks;
    long long changes_on_marked;   // the mutator's changes that reached a file already marked (Wine lets them)
    void add(const ScanSet& set, const MutatorReport& report);
    void print_totals(const wchar_t* suite) const;
};

// The invariants of a round in which `set` was cleaned while the mutator changed its objects:
// - every object marked for deletion was, at that moment, a candidate unchanged since its scan
//   (identity, size, a single link, not read-only) or one of `owned`'s directories;
// - whatever was there before and is gone was marked, or removed by the mutator itself;
// - whatever the mutator made or changed (its report) is still there, unless the change reached
//   a file the cleaner had already marked (Windows refuses such changes, Wine lets them through);
//   every victim and protected file is still there;
// - nothing counted deleted is still there;
// - every visited candidate lands in exactly one outcome.
// Each violation is a failed check with the path and the mutator's lines about it. `visited` is
// the number of candidates the run visited (all of them unless it was refused as a whole).
void check_race_round(const ScanSet& set, const OwnedTree* owned, const ObjectSnapshot& before,
                      const ObjectSnapshot& after, const MutatorReport& report, const MarkRecorder& marks,
                      uint64_t visited, RaceFigures* figures);

// A small deterministic generator for seeds, sizes and pauses.
struct Random {
    unsigned long long state;
    explicit Random(unsigned long long seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    unsigned next(unsigned bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return bound ? static_cast<unsigned>(state % bound) : 0;
    }
};

}  // namespace zt
