#!/usr/bin/env bash
# Adds (start) or removes (stop) three more fixed drives for the drive-card tests: drive letters
# on folders of the throw-away test prefix, made from the Linux side, their letters listed in
# C:\ztest\extra-drive-letters.txt. Letters late in the alphabet keep the earlier drives' cards
# on the first page. Wine's mount manager sees a changed letter only after the prefix's server
# restarts, so both steps restart it (they run alone).
set -eu
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/.zorvek-test-prefix" ]; then
  echo "extra_drives.sh: refusing to run without a throw-away test prefix" >&2
  exit 125
fi
if [ ! -f "${HOME:-/nonexistent}/.zorvek-test-home" ]; then
  echo "extra_drives.sh: refusing to run with a real HOME" >&2
  exit 125
fi

list="$WINEPREFIX/drive_c/ztest/extra-drive-letters.txt"
case "${1:-}" in
  start)
    mkdir -p "$(dirname "$list")"
    : > "$list"
    made=0
    for letter in z y x w v u t; do
      [ $made -lt 3 ] || break
      link="$WINEPREFIX/dosdevices/$letter:"
      [ -e "$link" ] || [ -L "$link" ] && continue
      mkdir -p "$WINEPREFIX/extra-drive-$letter"
      ln -s "$WINEPREFIX/extra-drive-$letter" "$link"
      printf '%s' "$letter" >> "$list"
      made=$((made + 1))
    done
    [ $made -eq 3 ] || { echo "extra_drives.sh: no three free drive letters" >&2; exit 1; }
    ;;
  stop)
    if [ -f "$list" ]; then
      letters=$(cat "$list")
      for ((i = 0; i < ${#letters}; i++)); do
        letter=${letters:i:1}
        link="$WINEPREFIX/dosdevices/$letter:"
        # Only the links this script made, pointing into the prefix, are removed.
        [ -L "$link" ] && [ "$(readlink "$link")" = "$WINEPREFIX/extra-drive-$letter" ] && rm -f "$link"
        rm -rf "$WINEPREFIX/extra-drive-$letter"
      done
      rm -f "$list"
    fi
    ;;
  *) echo "usage: extra_drives.sh start|stop" >&2; exit 2 ;;
esac

bash "$(dirname "${BASH_SOURCE[0]}")/restart_server.sh"
