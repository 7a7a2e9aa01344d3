#!/usr/bin/env bash
# Builds ZORVEK CLEANER and runs it in a sandboxed Wine prefix of its own (build/run-prefix,
# made afresh each time, with its own HOME). With no display it runs under Xvfb, walks the
# window through its main states (idle, scanned, confirming, details), saves a PNG of each
# and names them; it exits nonzero when any of them could not be saved.
# ZORVEK_SCREENSHOT_DIR picks where the PNGs go (default: build/screenshots).
set -u
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages || exit 1
build_all || { echo "Build failed" >&2; exit 1; }

RUN_DIR="$BUILD_DIR/run-prefix"
EXE="$BUILD_DIR/ZORVEK_CLEANER.exe"
if [ -n "${DISPLAY:-}" ]; then
  make_prefix "$RUN_DIR" x11
  wine "$EXE"
  status=$?
  stop_prefix
  exit $status
fi

SHOT_DIR=${ZORVEK_SCREENSHOT_DIR:-$BUILD_DIR/screenshots}
STATES=(idle scanned confirming details)
mkdir -p "$SHOT_DIR" || { echo "Cannot make the screenshot folder $SHOT_DIR" >&2; exit 1; }
for state in "${STATES[@]}"; do rm -f "$SHOT_DIR/run-$state.bmp" "$SHOT_DIR/run-$state.png"; done

start_xvfb || exit 1
trap 'stop_prefix; stop_xvfb' EXIT
make_prefix "$RUN_DIR" x11
if ! wine "$BUILD_DIR/tests/bin/screenshot_tool.exe" "$EXE" system "$SHOT_DIR/run"; then
  echo "ZORVEK CLEANER did not run through its states under Xvfb; no screenshots" >&2
  exit 1
fi
saved=()
for state in "${STATES[@]}"; do
  bmp="$SHOT_DIR/run-$state.bmp" png="$SHOT_DIR/run-$state.png"
  if [ ! -s "$bmp" ] || ! convert "$bmp" "$png" || [ ! -s "$png" ]; then
    echo "Could not save the screenshot $png" >&2
    exit 1
  fi
  rm -f "$bmp"
  saved+=("$png")
done
echo "No display: ZORVEK CLEANER ran under Xvfb; screenshots saved:"
printf '  %s\n' "${saved[@]}"
