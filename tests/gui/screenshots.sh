#!/usr/bin/env bash
# Saves PNG screenshots of the main window in English and in Arabic under the build tree.
set -u
tool=$1 app=$2 out=$3
mkdir -p "$out"
status=0
for lang in english arabic; do
  rm -f "$out/main-$lang.bmp" "$out/main-$lang.png"
  if ! "$(dirname "$0")/../wine-exec" "$tool" "$app" "$lang" "$out/main-$lang.bmp"; then
    echo "screenshot in $lang failed"; status=1; continue
  fi
  convert "$out/main-$lang.bmp" "$out/main-$lang.png" && rm -f "$out/main-$lang.bmp" || status=1
  echo "saved $out/main-$lang.png"
done
exit $status
