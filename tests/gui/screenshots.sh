#!/usr/bin/env bash
# Saves PNG screenshots of the main window's states (idle, scanned, confirming, details) in
# English and in Arabic under the build tree.
set -u
tool=$1 app=$2 out=$3
mkdir -p "$out"
status=0
for lang in english arabic; do
  rm -f "$out/main-$lang"*.bmp "$out/main-$lang"*.png
  if ! "$(dirname "$0")/../wine-exec" "$tool" "$app" "$lang" "$out/main-$lang"; then
    echo "screenshots in $lang failed"; status=1
  fi
  for bmp in "$out/main-$lang"-*.bmp; do
    [ -e "$bmp" ] || continue
    png=${bmp%.bmp}.png
    convert "$bmp" "$png" && rm -f "$bmp" && echo "saved $png" || status=1
  done
done
exit $status
