#!/usr/bin/env bash
# The release zip as a user meets it: unpacked into a clean Wine prefix that has never seen the
# program, its executable (stripped) shows the usage and exits 0, scans from the command line,
# opens and closes its window, and carries the version its file name says in its usage, its JSON,
# its version resource and its manifest.
# Usage: release_zip_test.sh RELEASE_DIR TEST_BIN_DIR WORK_DIR
set -u
RELEASE=$1
BIN=$2
WORK=$3
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

zip=$(ls "$RELEASE"/ZORVEK_CLEANER-*-win-x64.zip 2>/dev/null | head -1)
[ -n "$zip" ] || { echo "FAIL: no release zip in $RELEASE"; exit 1; }
base=$(basename "$zip" .zip)
version=${base#ZORVEK_CLEANER-}
version=${version%-win-x64}

# A prefix and HOME of this test alone; the suite's own prefix stays as it is.
source "$ROOT/scripts/common.sh"
make_prefix "$WORK/clean-prefix" x11
trap 'stop_prefix; rm -rf "$WORK/clean-prefix"' EXIT

folder="$WINEPREFIX/drive_c/Tools/$base"
mkdir -p "$folder"
python3 -m zipfile -e "$zip" "$folder" || { echo "FAIL: the zip could not be unpacked"; exit 1; }
exe="C:\\Tools\\$base\\ZORVEK_CLEANER.exe"

out=$WORK/usage.txt
wine "$exe" '/?' >"$out" 2>&1 </dev/null
status=$?
[ $status -eq 0 ] || fail "/? exited $status"
grep -q "ZORVEK CLEANER $version x64" "$out" || fail "the usage does not name version $version: $(head -c 300 "$out")"

wine "$exe" /scan /json /categories:temp,crash >"$WORK/scan.json" 2>"$WORK/scan.err" </dev/null
status=$?
[ $status -eq 0 ] || [ $status -eq 1 ] || fail "/scan exited $status: $(head -c 300 "$WORK/scan.err")"
python3 - "$WORK/scan.json" "$version" <<'EOF' || fail "the scan's JSON is not the release's"
import json, sys
report = json.load(open(sys.argv[1], encoding="ascii"))
assert report["version"] == sys.argv[2], report["version"]
assert report["action"] == "scan" and "candidates" in report, report
EOF

# The window and the image, by the suite's own tests pointed at the unpacked executable.
for test in startup_test resources_test; do
  bash "$ROOT/tests/wine-exec" "$BIN/$test.exe" "$exe" >"$WORK/$test.log" 2>&1 ||
    { fail "$test failed on the release's executable"; cat "$WORK/$test.log"; }
done

[ $failures -eq 0 ] || exit 1
echo "release zip: $base runs from a clean prefix (usage, scan, window, resources; version $version)"
