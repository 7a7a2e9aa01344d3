#!/usr/bin/env python3
# The Linux side of the names-and-shapes suite (tests/stress/shapes_scan_clean_test.cpp), run
# by the test itself through Wine's unix spawn. It makes what Win32 cannot (names ending in a dot
# or a space, names with characters Windows reserves, bytes that are not UTF-8, a quarter of a
# million files in seconds), lists a tree with inode numbers as the independent witness of what
# a clean removed, and removes folders while a scan runs. It works only inside a throw-away test
# prefix with a throw-away HOME, and only below that prefix's drive_c.
import os
import shutil
import sys
import time

# (kind, name as bytes, expectation): "C" must be found and deleted, "K" must stay untouched,
# "W" depends on how Wine presents the name (deleted only if it came out as a candidate).
ARABIC = "ملف".encode()
NAMES = [
    ("f", b"plain.bin", "C"),
    ("f", b"MiXeD.BiN", "C"),
    ("f", b"a" * 251 + b".bin", "C"),                        # 255 units, the longest name
    ("f", (ARABIC * 42)[:250] + b".bin", "C"),               # 125 Arabic units: 254 bytes
    ("f", "缓".encode() * 83 + b".bin", "C"),                # 87 units, 253 bytes
    ("f", "😀".encode() * 62 + b".bin", "C"),                # 62 surrogate pairs, 252 bytes
    ("f", "Ab-ملف-缓存-😀-É.BIN".encode(), "C"),
    ("f", b"twin.bin", "C"),
    ("f", b"TWIN.bin", "C"),                                 # differs only in ASCII case
    ("f", "é.bin".encode(), "C"),
    ("f", "É.bin".encode(), "C"),                           # differs only in non-ASCII case
    ("f", b"pair.bin", "C"),
    ("f", b"pair.bin.", "K"),
    ("f", b"pair.bin ", "K"),
    ("f", b"pair.bin. ", "K"),
    ("f", b"pair.bin..", "K"),
    ("f", b"alone.bin.", "K"),
    ("f", b"alone.bin ", "K"),
    ("f", b"con", "K"),                                      # valid, but no rule takes it
    ("f", b"con.bin", "C"),
    ("f", b"Cookies.bin", "K"),                              # protected name
    ("d", b"dotdir.", "K"),
    ("f", b"dotdir./inner.bin", "K"),
    ("d", b"spacedir ", "K"),
    ("f", b"spacedir /inner.bin", "K"),
    ("d", b"Cookies", "K"),
    ("f", b"Cookies/inner.bin", "K"),
    ("d", b"sub.bin", "K"),                                  # a folder named like a candidate
    ("f", b"sub.bin/deep.bin", "C"),
    ("d", "مجلد-缓存-😀".encode(), "K"),
    ("f", "مجلد-缓存-😀".encode() + b"/x.bin", "C"),
    ("d", b"a" * 255, "K"),
    ("f", b"a" * 255 + b"/under-long.bin", "C"),
    ("f", b"a:b.bin", "W"),
    ("f", b"q?.bin", "W"),
    ("f", b"st*r.bin", "W"),
    ("f", b"p|pe.bin", "W"),
    ("f", b"lt<gt>.bin", "W"),
    ("f", b'quo"te.bin', "W"),
    ("f", b"back\\slash.bin", "W"),
    ("f", b"tab\t.bin", "W"),
    ("f", b"bad\xff.bin", "W"),
    ("f", b"bad\xef\xbf\xbd.bin", "C"),                     # the replacement character itself
    ("f", b"\xed\xa0\x80.bin", "W"),                        # an encoded lone surrogate
    ("f", b"PLAIN~1.BIN", "C"),
]


def refuse(message):
    print("shapes_unix.py: " + message, file=sys.stderr)
    sys.exit(125)


def guarded(path):
    prefix = os.environ.get("WINEPREFIX", "")
    home = os.environ.get("HOME", "")
    if not prefix or not os.path.isfile(os.path.join(prefix, ".zorvek-test-prefix")):
        refuse("no throw-away test prefix")
    if not home or not os.path.isfile(os.path.join(home, ".zorvek-test-home")):
        refuse("no throw-away HOME")
    drive_c = os.path.realpath(os.path.join(prefix, "drive_c")).encode()
    real = os.path.realpath(os.fsencode(path))
    if not real.startswith(drive_c + b"/"):
        refuse("outside the test prefix's drive_c: " + path)
    return real


def make_names(root):
    os.makedirs(root, exist_ok=True)
    for number, (kind, name, _) in enumerate(NAMES):
        path = os.path.join(root, name)
        if kind == "d":
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(b"z" * (number + 1))
    with open(os.path.join(root, b"expect.txt"), "wb") as f:
        for kind, name, expect in NAMES:
            if kind == "f":
                f.write(b"%s %s\n" % (expect.encode(), name.hex().encode()))


def make_many(root, folders, per_folder, suffix):
    os.makedirs(root, exist_ok=True)
    for d in range(folders):
        folder = os.path.join(root, b"d%05d" % d)
        os.mkdir(folder)
        for n in range(per_folder):
            fd = os.open(os.path.join(folder, b"f%05d%s" % (n, suffix)), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            os.write(fd, b"z")
            os.close(fd)


# "f|d <inode> <hex of the path relative to root>" for everything below root.
def list_tree(root, out):
    lines = []
    for parent, dirs, files in os.walk(root):
        for kind, names in (("d", dirs), ("f", files)):
            for name in names:
                path = os.path.join(parent, name)
                inode = os.lstat(path).st_ino
                lines.append(b"%s %d %s\n" % (kind.encode(), inode, os.path.relpath(path, root).hex().encode()))
    with open(out, "wb") as f:
        f.writelines(sorted(lines))


# Removes every second folder directly below root (d00001, d00003, ...), last name first, while
# a scan walks them; stops early when the stop file appears. Writes how many went.
def vanish(root, stop_file, pause):
    gone = 0
    for name in sorted(os.listdir(root), reverse=True):
        if os.path.exists(stop_file):
            break
        if int(name[1:]) % 2 == 0:
            continue
        path = os.path.join(root, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
            gone += 1
            time.sleep(pause)
    with open(stop_file + b".gone", "wb") as f:
        f.write(b"%d\n" % gone)


def main():
    if len(sys.argv) < 3:
        refuse("usage: names|many|list|vanish|remove ROOT ...")
    command, root = sys.argv[1], guarded(sys.argv[2])
    if command == "names":
        make_names(root)
    elif command == "many":
        make_many(root, int(sys.argv[3]), int(sys.argv[4]), os.fsencode(sys.argv[5]))
    elif command == "list":
        list_tree(root, guarded(sys.argv[3]))
    elif command == "vanish":
        vanish(root, guarded(sys.argv[3]), float(sys.argv[4]))
    elif command == "remove":
        # Only the trees this suite makes: their names begin with "zt-shapes" or "shapes-".
        base = os.path.basename(root)
        if not (base.startswith(b"zt-shapes") or base.startswith(b"shapes-")):
            refuse("not a tree of this suite")
        shutil.rmtree(root, ignore_errors=True)
    else:
        refuse("unknown command " + command)


if __name__ == "__main__":
    main()
