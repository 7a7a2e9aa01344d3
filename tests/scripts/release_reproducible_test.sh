#!/usr/bin/env bash
# Two clean builds of the same sources, in two build folders of different names, must give the
# same release byte for byte: zip, debug file and checksums. Then the release is read the way a
# careful user and a debugger read it: the checksums hold, the zip holds exactly what ships with
# the commit's time, the executable carries no debug information, no symbols and no time, and it
# names its debug file with the right CRC.
# Usage: release_reproducible_test.sh SOURCE_DIR WORK_DIR   (WORK_DIR/first/out is kept for the
# test that runs the zip in a clean prefix)
set -u
SRC=$1
WORK=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

build_release() {
  local dir=$WORK/$1
  rm -rf "$dir"
  echo "--- clean build in $dir"
  cmake -S "$SRC" -B "$dir" -DZORVEK_TESTS=OFF -DZORVEK_RELEASE_DIR="$dir/out" >"$dir.log" 2>&1 &&
    cmake --build "$dir" -j 2 --target release >>"$dir.log" 2>&1
  local status=$?
  if [ $status -ne 0 ]; then tail -40 "$dir.log"; fi
  return $status
}

mkdir -p "$WORK"
build_release first || { echo "FAIL: the first release build failed"; exit 1; }
build_release second-build-folder || { echo "FAIL: the second release build failed"; exit 1; }

A=$WORK/first/out
B=$WORK/second-build-folder/out
name=$(cd "$A" && ls *.zip 2>/dev/null)
case $name in
  ZORVEK_CLEANER-*-win-x64.zip) ;;
  *) echo "FAIL: no ZORVEK_CLEANER-<version>-win-x64.zip in $A (found: ${name:-nothing})"; exit 1 ;;
esac
base=${name%.zip}
for f in "$name" "$base.debug" SHA256SUMS; do
  if [ ! -f "$A/$f" ] || [ ! -f "$B/$f" ]; then fail "$f is missing from a release"; continue; fi
  cmp -s "$A/$f" "$B/$f" || fail "$f differs between the two builds"
done
if ! cmp -s "$A/$name" "$B/$name"; then
  # Say which entries differ, and for the executable which header fields.
  python3 - "$A/$name" "$B/$name" <<'EOF'
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
for x in a.infolist():
    y = b.getinfo(x.filename)
    if a.read(x) != b.read(y) or x.date_time != y.date_time:
        print(f"    differs: {x.filename}")
EOF
fi

(cd "$A" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files beside it"
[ "$(wc -l <"$A/SHA256SUMS")" -eq 2 ] || fail "SHA256SUMS should list the zip and the debug file"

if git -C "$SRC" rev-parse HEAD >/dev/null 2>&1; then
  epoch=${SOURCE_DATE_EPOCH:-$(git -C "$SRC" log -1 --format=%ct)}
else
  epoch=${SOURCE_DATE_EPOCH:-}
fi

python3 - "$A/$name" "$A/$base.debug" "$epoch" "$WORK" "$SRC" <<'EOF' || failures=$((failures + 1))
import struct, sys, time, zipfile, zlib
zip_path, debug_path, epoch, work, src = sys.argv[1:6]
bad = []
archive = zipfile.ZipFile(zip_path)
names = [i.filename for i in archive.infolist()]
want = ["ZORVEK_CLEANER.exe", "SETUP_MEDIA_TOOLS.ps1", "SETUP_MEDIA_TOOLS.cmd", "README.txt", "LICENSE.txt"]
if names != want:
    bad.append(f"the zip holds {names}, not {want}")
if epoch:
    t = time.gmtime(int(epoch))
    stamp = (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)
    for i in archive.infolist():
        if i.date_time != stamp:
            bad.append(f"{i.filename} is dated {i.date_time}, not the commit's {stamp}")
for i in archive.infolist():
    if i.extra:
        bad.append(f"{i.filename} carries extra fields {i.extra!r}")
    data = archive.read(i)
    for path in (work, src):
        if path.encode() in data:
            bad.append(f"{i.filename} holds the build path {path}")

exe = archive.read("ZORVEK_CLEANER.exe")
nt = struct.unpack_from("<I", exe, 0x3C)[0]
machine, sections, stamp_pe, symbols, nsymbols, optsize = struct.unpack_from("<HHIIIH", exe, nt + 4)
if stamp_pe != 0:
    bad.append(f"the executable's header carries the time {stamp_pe}")
if nsymbols != 0:
    bad.append(f"the executable keeps a symbol table ({nsymbols} symbols)")
table = nt + 24 + optsize
# The debug link: the debug file's bare name, padding to four bytes, its CRC-32.
for n in range(sections):
    entry = table + 40 * n
    size, _, raw_size, raw_at = struct.unpack_from("<IIII", exe, entry + 8)
    content = exe[raw_at:raw_at + raw_size]
    if content.startswith(b"ZORVEK_CLEANER-") and b".debug\0" in content[:80]:
        link_name = content[:content.index(b"\0")].decode()
        crc_at = (len(link_name) + 1 + 3) & ~3
        crc = struct.unpack_from("<I", content, crc_at)[0]
        with open(debug_path, "rb") as f:
            want_crc = zlib.crc32(f.read()) & 0xFFFFFFFF
        if link_name != debug_path.rsplit("/", 1)[-1]:
            bad.append(f"the debug link names {link_name}")
        if crc != want_crc:
            bad.append(f"the debug link's CRC {crc:08x} is not the debug file's {want_crc:08x}")
        break
else:
    bad.append("the executable has no debug link")
if len(exe) > 800_000:
    bad.append(f"the executable is {len(exe)} bytes: debug information left in?")

readme = archive.read("README.txt")
text = readme[3:].decode("utf-8", "replace")
if not readme.startswith(b"\xef\xbb\xbf"):
    bad.append("README.txt has no byte-order mark")
if b"\n" in readme.replace(b"\r\n", b""):
    bad.append("README.txt has lines that do not end in CR LF")
version = zip_path.rsplit("/", 1)[-1][len("ZORVEK_CLEANER-"):-len("-win-x64.zip")]
for needle in (f"ZORVEK CLEANER {version}", "/forget", "Get-FileHash", "certutil -hashfile",
               "%LOCALAPPDATA%\\ZORVEK\\Cleaner", "HKEY_CURRENT_USER\\Software\\ZORVEK\\Cleaner",
               "ما لا يلمسه أبداً", "إزالته كلياً"):
    if needle not in text:
        bad.append(f"README.txt does not say {needle!r}")
if b"MIT License" not in archive.read("LICENSE.txt"):
    bad.append("LICENSE.txt is not the licence")
for line in bad:
    print(f"FAIL: {line}")
sys.exit(1 if bad else 0)
EOF

# Section names longer than eight letters live in a string table; objdump reads them.
unpacked=$WORK/unpacked
rm -rf "$unpacked" && mkdir -p "$unpacked"
python3 -m zipfile -e "$A/$name" "$unpacked"
sections=$(x86_64-w64-mingw32-objdump -h "$unpacked/ZORVEK_CLEANER.exe" | awk '$1 ~ /^[0-9]+$/ {print $2}')
echo "$sections" | grep -q '^\.debug' && fail "the executable keeps debug sections: $(echo $sections)"
echo "$sections" | grep -qx '\.gnu_debuglink' || fail "the executable has no .gnu_debuglink section"
x86_64-w64-mingw32-objdump -h "$A/$base.debug" | grep -q ' \.debug_info ' ||
  fail "the debug file holds no debug information"

if [ $failures -ne 0 ]; then exit 1; fi
echo "release: two clean builds gave the same $name, debug file and checksums; contents checked"
