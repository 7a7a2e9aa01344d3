#!/usr/bin/env python3
"""Benchmark fixtures, made from the Linux side inside the throw-away Wine prefix.

Creating 100,000 files through Wine costs a server round trip per call; plain Linux calls
take a few seconds. Wine reports a Linux file's modification time as both its creation and
its last write time, so ages are set with os.utime. The names and counts must match
bench/engine_bench.cpp, bench/memory_bench.cpp and bench/window_bench.cpp.

  make_fixtures.py cache ROOT FIRST COUNT [FILES SIZE]
                                              ROOT/Profile N/Cache/Cache_Data, N = FIRST..FIRST+COUNT-1,
                                              100 Chromium cache names each, or FILES of SIZE bytes
  make_fixtures.py tree TEMP FILES            TEMP/zbench-tree: 12 levels, FILES temp files (50,000 in
                                              1,109 folders for the benchmark), 3 in 5 of them 30 days
                                              old, the others one day old
  make_fixtures.py flat TEMP NAME COUNT       TEMP/NAME/dNNNN: COUNT folders of 100 temp files, 30 days old
  make_fixtures.py wide TEMP NAME COUNT       the same with 48-character folder names, so that one level
                                              holds more names than the tree walk takes in one batch
"""
import os
import sys
import time

FILES_PER_DIRECTORY = 100
DAY = 86400
# Folders per parent at each level below the tree root: 1, 4, 16, 64, then 128 down to level 12
# (1,109 folders); a tree of fewer than 20,000 files keeps about as many files per folder
# with 1, 2, 4, 8, then 16 down to level 12 (143 folders).
TREE_FAN_OUT = [1, 4, 4, 4, 2, 1, 1, 1, 1, 1, 1, 1]
SMALL_TREE_FAN_OUT = [1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1]
TEMP_EXTENSIONS = [".tmp", ".temp", ".log", ".etl", ".dmp"]


def cache_name(directory, i):
    """Chromium cache names: the index, four block files, external and simple-cache entries."""
    if i == 0:
        return "index"
    if i <= 4:
        return "data_%d" % (i - 1)
    serial = directory * 1000 + i
    if i < 50:
        return "f_%06x" % serial
    return "%08x%08x_%d" % ((serial * 2654435761) & 0xFFFFFFFF, serial, i % 3)


def write_file(path, size, age_days=None):
    with open(path, "wb") as f:
        f.write(b"z" * size)
    if age_days is not None:
        stamp = time.time() - age_days * DAY
        os.utime(path, (stamp, stamp))


def make_cache(root, first, count, files=FILES_PER_DIRECTORY, size=None):
    for n in range(first, first + count):
        directory = os.path.join(root, "Profile %d" % n, "Cache", "Cache_Data")
        os.makedirs(directory, exist_ok=True)
        for i in range(files):
            write_file(os.path.join(directory, cache_name(n - 1, i)), size or 1 + (n * 37 + i * 101) % 4000)


def make_tree(temp, files):
    levels = [[os.path.join(temp, "zbench-tree")]]
    for fan_out in (TREE_FAN_OUT if files >= 20000 else SMALL_TREE_FAN_OUT)[1:]:
        levels.append([os.path.join(parent, "n%d" % k) for parent in levels[-1] for k in range(fan_out)])
    folders = [folder for level in levels for folder in level]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    for i in range(files):
        old = i % 5 < 3
        name = "zb%06d%s" % (i, TEMP_EXTENSIONS[(i // 5) % len(TEMP_EXTENSIONS)])
        write_file(os.path.join(folders[i % len(folders)], name), 1 + i % 3000, 30 if old else 1)
    return len(folders)


def make_flat(temp, name, count):
    for d in range(count):
        folder = os.path.join(temp, name, "d%04d" % d)
        os.makedirs(folder, exist_ok=True)
        for i in range(FILES_PER_DIRECTORY):
            write_file(os.path.join(folder, "zb%02d%s" % (i, TEMP_EXTENSIONS[i % len(TEMP_EXTENSIONS)])),
                       1 + (d * 7 + i) % 3000, 30)


def make_wide(temp, name, count):
    for d in range(count):
        folder = os.path.join(temp, name, "zbench-wide-level-folder-%04d-%s" % (d, "x" * 18))
        os.makedirs(folder, exist_ok=True)
        for i in range(FILES_PER_DIRECTORY):
            write_file(os.path.join(folder, "zb%02d%s" % (i, TEMP_EXTENSIONS[i % len(TEMP_EXTENSIONS)])),
                       1 + (d * 7 + i) % 3000, 30)


def main(argv):
    if len(argv) == 5 and argv[1] == "cache":
        make_cache(argv[2], int(argv[3]), int(argv[4]))
    elif len(argv) == 7 and argv[1] == "cache":
        make_cache(argv[2], int(argv[3]), int(argv[4]), int(argv[5]), int(argv[6]))
    elif len(argv) == 4 and argv[1] == "tree":
        make_tree(argv[2], int(argv[3]))
    elif len(argv) == 5 and argv[1] == "flat":
        make_flat(argv[2], argv[3], int(argv[4]))
    elif len(argv) == 5 and argv[1] == "wide":
        make_wide(argv[2], argv[3], int(argv[4]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
