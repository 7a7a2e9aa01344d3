#!/usr/bin/env bash
# The README's run command as a user without a display runs it: it leaves every screenshot it
# names as a real PNG of the window, and exits nonzero, saying why, when it cannot save one.
# Usage: run_command_test.sh BUILD_DIR
set -u
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$1
work=$(mktemp -d "$BUILD/run-command-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run_command SHOT_DIR LOG: the README's first command, with no display, as a user types it.
run_command() {
  env -u DISPLAY -u WINEPREFIX ZORVEK_BUILD_DIR="$BUILD" ZORVEK_SCREENSHOT_DIR="$1" \
    bash "$ROOT/scripts/run.sh" >"$2" 2>&1
}

# A plain run: exit 0 and every named file a PNG of the whole window.
run_command "$work/shots" "$work/ok.log"
status=$?
[ $status -eq 0 ] || fail "the run command exited $status"
mapfile -t named < <(sed -n '/screenshots saved:/,$ s/^  //p' "$work/ok.log")
[ ${#named[@]} -eq 4 ] || fail "the run command named ${#named[@]} screenshots, not 4"
for png in "${named[@]}"; do
  case $png in "$work/shots/"*) ;; *) fail "$png is not in the screenshot folder asked for" ;; esac
  read -r format width height < <(identify -format '%m %w %h\n' "$png" 2>/dev/null | head -1)
  if [ "${format:-}" != PNG ] || [ "${width:-0}" -lt 600 ] || [ "${height:-0}" -lt 500 ]; then
    fail "$png is not a PNG of the window (${format:-missing} ${width:-?}x${height:-?})"
  fi
done
[ -z "$(find "$work/shots" -name '*.bmp')" ] || fail "intermediate BMPs were left behind"

# A screenshot that cannot be written: a nonzero exit that names it, and no claim of success.
mkdir -p "$work/blocked/run-details.png"
run_command "$work/blocked" "$work/blocked.log"
status=$?
[ $status -ne 0 ] || fail "the run command exited 0 although run-details.png could not be written"
grep -q "Could not save the screenshot .*run-details.png" "$work/blocked.log" ||
  fail "the failed run did not name the screenshot it could not save"
! grep -q "screenshots saved" "$work/blocked.log" || fail "the failed run still claimed its screenshots"

if [ $failures -ne 0 ]; then
  echo "--- run log"; cat "$work/ok.log"; echo "--- blocked run log"; cat "$work/blocked.log"
  exit 1
fi
echo "run command: ${#named[@]} screenshots saved and checked; a blocked one fails the run"
