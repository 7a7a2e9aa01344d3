#!/usr/bin/env python3
"""Makes the release a user downloads: NAME.zip, NAME.debug and SHA256SUMS in one folder.

The zip holds the stripped executable and the files that ship beside it, in the order given;
the debug information goes into NAME.debug, which the executable names in its .gnu_debuglink
section. Nothing in the output depends on the clock, the build folder or the user: every zip
entry carries the commit's time (SOURCE_DATE_EPOCH when set, else the commit date of the
sources), fixed attributes and no extra fields, so two builds of one commit give the same bytes.

Usage: make_release.py --objcopy OBJCOPY --exe BUILT.exe --name NAME --out DIR --source SRC
                       ENTRY=FILE [ENTRY=FILE ...]
An ENTRY ending in .txt is a text for Notepad: its lines end in CR LF, and README.txt starts
with a byte-order mark so that every editor reads its Arabic as UTF-8.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time
import zipfile

EXE_ENTRY = "ZORVEK_CLEANER.exe"


def fail(message):
    print(f"make_release: {message}", file=sys.stderr)
    sys.exit(1)


def source_date_epoch(source):
    value = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if value:
        if not value.isdigit():
            fail(f"SOURCE_DATE_EPOCH is not a number of seconds: {value!r}")
        return int(value)
    try:
        out = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        fail("the sources are not a git checkout with a commit: set SOURCE_DATE_EPOCH "
             "to the release's time in seconds since 1970")


def zip_time(epoch):
    # Zip entries keep local date and time fields with two-second steps and no zone; they are
    # written in UTC so the bytes do not depend on the build machine's zone.
    t = time.gmtime(max(epoch, 315532800))  # 1980-01-01, the earliest a zip entry can say
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)


def as_windows_text(data, entry):
    text = data.decode("utf-8")
    if text.startswith("\ufeff"):
        text = text[1:]
    text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    out = text.encode("utf-8")
    if entry.lower() == "readme.txt":
        out = b"\xef\xbb\xbf" + out
    return out


def run(command, cwd=None):
    # objcopy writes the current time into every PE header it writes unless SOURCE_DATE_EPOCH
    # says otherwise; 0 keeps the header as the linker left it (--no-insert-timestamp).
    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    result = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{' '.join(command)} failed:\n{result.stderr.strip()}")


def pe_time_stamp(path):
    with open(path, "rb") as f:
        header = f.read(4096)
    if header[:2] != b"MZ":
        fail(f"not a PE image: {path}")
    nt = int.from_bytes(header[0x3C:0x40], "little")
    if header[nt:nt + 4] != b"PE\0\0":
        fail(f"not a PE image: {path}")
    return int.from_bytes(header[nt + 8:nt + 12], "little")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("entries", nargs="*", metavar="ENTRY=FILE")
    args = parser.parse_args()

    entries = []
    for item in args.entries:
        entry, sep, path = item.partition("=")
        if not sep or not entry or not os.path.isfile(path):
            fail(f"not an ENTRY=FILE pair naming a file: {item!r}")
        entries.append((entry, path))
    if not os.path.isfile(args.exe):
        fail(f"the executable is missing: {args.exe}")
    epoch = source_date_epoch(args.source)

    os.makedirs(args.out, exist_ok=True)
    zip_name = f"{args.name}.zip"
    debug_name = f"{args.name}.debug"
    # Everything is made in a folder of its own beside the output and moved in at the end, so
    # a failed run never leaves a zip that looks finished next to checksums of another.
    with tempfile.TemporaryDirectory(prefix=".release-", dir=args.out) as work:
        debug_path = os.path.join(work, debug_name)
        stripped = os.path.join(work, EXE_ENTRY)
        run([args.objcopy, "--only-keep-debug", args.exe, debug_path])
        # The link names the debug file by its bare name and carries its CRC, so a debugger
        # finds it beside the executable and knows it belongs to this build.
        run([args.objcopy, "--strip-all", f"--add-gnu-debuglink={debug_name}", args.exe, stripped], cwd=work)

        for path in (debug_path, stripped):
            if pe_time_stamp(path) != 0:
                fail(f"{args.objcopy} wrote a time into {os.path.basename(path)}; the release would "
                     "differ from build to build")

        files = [(EXE_ENTRY, stripped)] + entries
        names = [entry for entry, _ in files]
        if len(set(n.lower() for n in names)) != len(names):
            fail(f"two entries share a name: {names}")
        zip_path = os.path.join(work, zip_name)
        stamp = zip_time(epoch)
        with zipfile.ZipFile(zip_path, "w") as archive:
            for entry, path in files:
                with open(path, "rb") as f:
                    data = f.read()
                if entry.lower().endswith(".txt"):
                    data = as_windows_text(data, entry)
                info = zipfile.ZipInfo(entry, date_time=stamp)
                info.create_system = 0      # MS-DOS attributes, whatever system builds it
                info.external_attr = 0x20   # FILE_ATTRIBUTE_ARCHIVE, as Windows' own zips have
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, data, compresslevel=9)

        sums = "".join(f"{sha256(os.path.join(work, n))}  {n}\n" for n in sorted([zip_name, debug_name]))
        with open(os.path.join(work, "SHA256SUMS"), "w", newline="\n") as f:
            f.write(sums)
        for name in (debug_name, zip_name, "SHA256SUMS"):
            os.replace(os.path.join(work, name), os.path.join(args.out, name))

    print(f"Release {args.name} (time {epoch}) in {args.out}:")
    print(sums, end="")


if __name__ == "__main__":
    main()
