#!/usr/bin/env bash
# Makes the release (the zip, its SHA256SUMS and the debug file, in dist/) and checks it as a
# user would before trusting it: the checksums hold, and the executable unpacked from the zip
# starts in a throw-away Wine prefix and HOME (/? exits 0 and names the release's version).
set -u
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages || exit 1
build_all || { echo "Build failed" >&2; exit 1; }
cmake --build "$BUILD_DIR" --target release || { echo "The release could not be made" >&2; exit 1; }

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD_DIR/CMakeCache.txt" | head -1; }
DIST=$(cache_value ZORVEK_RELEASE_DIR)
VERSION=$(cache_value CMAKE_PROJECT_VERSION)
NAME=ZORVEK_CLEANER-$VERSION-win-x64
[ -f "$DIST/$NAME.zip" ] || { echo "No $NAME.zip in $DIST" >&2; exit 1; }

echo "Checking $DIST/SHA256SUMS"
(cd "$DIST" && sha256sum -c SHA256SUMS) || { echo "SHA256SUMS does not match the release" >&2; exit 1; }

CHECK_DIR="$BUILD_DIR/release-check"
make_prefix "$CHECK_DIR" null
trap 'stop_prefix; rm -rf "$CHECK_DIR"' EXIT
mkdir -p "$WINEPREFIX/drive_c/Release"
python3 -m zipfile -e "$DIST/$NAME.zip" "$WINEPREFIX/drive_c/Release" || { echo "The zip could not be unpacked" >&2; exit 1; }
wine 'C:\Release\ZORVEK_CLEANER.exe' '/?' >"$CHECK_DIR/usage.txt" 2>&1 </dev/null
status=$?
if [ $status -ne 0 ] || ! grep -q "ZORVEK CLEANER $VERSION x64" "$CHECK_DIR/usage.txt"; then
  echo "The released executable did not start as it should (/? exited $status):" >&2
  head -5 "$CHECK_DIR/usage.txt" >&2
  exit 1
fi
echo "Release checked: $DIST/$NAME.zip starts (/? exits 0), SHA256SUMS matches."
