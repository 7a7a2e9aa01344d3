#!/usr/bin/env bash
# Makes, from the Linux side, the links that Wine cannot make itself (CreateSymbolicLinkW
# leaves no usable link and junctions are not supported), inside the throw-away test prefix:
#   C:\ztest\unix-links\target\sub\inner.txt   a plain tree
#   C:\ztest\unix-links\dir-link    -> target     directory symbolic link
#   C:\ztest\unix-links\file.txt, file-link.txt -> file.txt
#   C:\ztest\unix-links\hard-a.txt, hard-b.txt    two names of one file
#   <LocalAppData>\zt-linked\App\keep.txt, link -> C:\ztest\unix-links\target   an owned tree with a link
#   C:\ztest\unix-links\local-link -> <LocalAppData>   another name of the local application data
#   a drive letter on /proc, which Wine reports as a RAM disk (never opened by the tests)
#   a second fixed drive on a folder of the prefix, its letter in second-drive-letter.txt
set -eu
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/.zorvek-test-prefix" ]; then
  echo "unix_links.sh: refusing to run without a throw-away test prefix" >&2
  exit 125
fi
if [ ! -f "${HOME:-/nonexistent}/.zorvek-test-home" ]; then
  echo "unix_links.sh: refusing to run with a real HOME" >&2
  exit 125
fi

root="$WINEPREFIX/drive_c/ztest/unix-links"
rm -rf "$root"
mkdir -p "$root/target/sub"
printf 'inner' > "$root/target/sub/inner.txt"
ln -s target "$root/dir-link"
printf 'file' > "$root/file.txt"
ln -s file.txt "$root/file-link.txt"
printf 'hard' > "$root/hard-a.txt"
ln "$root/hard-a.txt" "$root/hard-b.txt"

for local in "$WINEPREFIX"/drive_c/users/*/AppData/Local; do
  [ -d "$local" ] || continue
  rm -rf "$local/zt-linked"
  mkdir -p "$local/zt-linked/App"
  printf 'keep' > "$local/zt-linked/App/keep.txt"
  ln -s "$root/target" "$local/zt-linked/App/link"
  ln -sfn "$local" "$root/local-link"
done

for letter in r s t u v w x y; do
  link="$WINEPREFIX/dosdevices/$letter:"
  [ -e "$link" ] || [ -L "$link" ] && continue
  ln -s /proc "$link"
  printf '%s' "$letter" > "$root/ram-drive-letter.txt"
  break
done

second="$WINEPREFIX/second-drive"
mkdir -p "$second"
for letter in m n o p q; do
  link="$WINEPREFIX/dosdevices/$letter:"
  if [ -L "$link" ] && [ "$(readlink "$link")" = "$second" ]; then :
  elif [ -e "$link" ] || [ -L "$link" ]; then continue
  else ln -s "$second" "$link"; fi
  printf '%s' "$letter" > "$root/second-drive-letter.txt"
  break
done

# Wine's mount manager lists the drive letters it found in dosdevices when it started; a new
# letter shows in GetLogicalDrives only after the prefix's server restarts. Nothing Wine starts
# may keep CTest's output pipes open, or this step would never be seen to end.
bash "$(dirname "${BASH_SOURCE[0]}")/restart_server.sh"
