// Caches, temporary files and logs planted in the test user's own profile and Windows folder,
// where the cleaner looks for them, with the category each one should land in.
#pragma once
#include <windows.h>
#include <cstdint>

#include "fixture.h"

namespace gui {

enum Base { BASE_LOCAL, BASE_ROAMING, BASE_PROGRAM_DATA, BASE_WINDOWS, BASE_TEMP, BASE_DRIVE, BASE_COUNT };

constexpr int STAYS = -1;   // a planted file that no scan may list and no clean may touch
constexpr uint64_t DAY = 86400;

struct Planted {
    Base base;
    const wchar_t* relative;
    uint64_t size;
    uint64_t age_days;
    int category;   // the category it is eligible in, or STAYS
};

struct Bases {
    wchar_t path[BASE_COUNT][zt::FIXTURE_PATH_CHARS];
};

[[nodiscard]] bool find_bases(Bases* bases);
[[nodiscard]] bool full_path(const Bases& bases, Base base, const wchar_t* relative, wchar_t* out);
[[nodiscard]] bool plant(const Bases& bases, const Planted* files, int count);
void unplant(const Bases& bases, const Planted* files, int count);

// Plants files for one test and removes them again when the test ends, however it ends.
class Planting {
public:
    Planting(const Bases& bases, const Planted* files, int count) : bases_(bases), files_(files), count_(count) {
        planted_ = plant(bases, files, count);
    }
    Planting(const Planting&) = delete;
    Planting& operator=(const Planting&) = delete;
    ~Planting() { unplant(bases_, files_, count_); }
    [[nodiscard]] bool planted() const { return planted_; }

private:
    const Bases& bases_;
    const Planted* files_;
    int count_;
    bool planted_ = false;
};

// The category whose roots hold `path`, or -1: the scan plan's roots, as a person would list them.
[[nodiscard]] int category_of_path(const Bases& bases, const wchar_t* path);

// A file's size as the cleaner counts it: its allocation on disk; ~0 when it cannot be read.
[[nodiscard]] uint64_t allocation_size(const wchar_t* path);

}  // namespace gui
