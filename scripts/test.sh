#!/usr/bin/env bash
# Builds everything and runs every test under Wine, in a throw-away prefix and HOME
# made under the build tree for this run, with a private Xvfb display.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages || exit 1
ensure_windows_media_tools
build_all || { echo "Build failed" >&2; exit 1; }

RUN_DIR="$BUILD_DIR/test-run"
unset DISPLAY
start_xvfb || exit 1
trap 'stop_prefix; stop_xvfb' EXIT
echo "Preparing a throw-away Wine prefix in $RUN_DIR"
make_prefix "$RUN_DIR" x11
cd "$BUILD_DIR" && ctest --output-on-failure -j 2 "$@"
status=$?
echo "Screenshots: $BUILD_DIR/screenshots"
exit $status
