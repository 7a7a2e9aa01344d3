#!/usr/bin/env bash
# Builds ZORVEK CLEANER and runs it in a sandboxed Wine prefix of its own (build/run-prefix,
# made afresh each time, with its own HOME). With no display it runs under Xvfb, saves a
# screenshot of the window and says where.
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

start_xvfb || exit 1
trap 'stop_prefix; stop_xvfb' EXIT
make_prefix "$RUN_DIR" x11
SHOT="$BUILD_DIR/screenshots/run.png"
mkdir -p "$(dirname "$SHOT")"
wine "$BUILD_DIR/tests/bin/screenshot_tool.exe" "$EXE" system "$BUILD_DIR/screenshots/run.bmp" || exit 1
convert "$BUILD_DIR/screenshots/run.bmp" "$SHOT" && rm -f "$BUILD_DIR/screenshots/run.bmp"
echo "No display: ZORVEK CLEANER ran under Xvfb; screenshot saved to $SHOT"
