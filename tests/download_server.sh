#!/usr/bin/env bash
# CTest fixture for the download road test: "start" makes two small MP4 files with ffmpeg (Opus
# audio and AAC audio) inside the test prefix and serves them with python3's http.server on
# 127.0.0.1, and copies the real Windows ffmpeg.exe and ffprobe.exe that scripts/test.sh fetched
# (scripts/windows_media_tools.sh) into the prefix; "stop" ends that server and turns the road
# test's BMP screenshots into PNG files.
set -u
action=$1 shots=$2 windows_tools=${3:-}
dir="$WINEPREFIX/drive_c/ztest/download_road"
site="$dir/site"
case $action in
start)
  rm -rf "$dir"; mkdir -p "$site" "$dir/shots" "$dir/windows-tools"
  for exe in ffmpeg.exe ffprobe.exe; do
    if [ ! -f "$windows_tools/$exe" ]; then
      echo "No Windows $exe in $windows_tools: scripts/test.sh fetches it from the npm registry (see its messages)." >&2
      exit 1
    fi
    cp "$windows_tools/$exe" "$dir/windows-tools/$exe" || exit 1
  done
  for audio in opus:libopus aac:aac; do
    name=${audio%%:*} codec=${audio#*:}
    ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=10 -f lavfi -i sine=frequency=440 -t 2 \
      -c:v libx264 -pix_fmt yuv420p -c:a "$codec" "$site/${name}_clip.mp4" || exit 1
  done
  # A token file only this run serves, so a server of another run on the same port is never taken for ours.
  token="token-$$-$RANDOM$RANDOM.txt"
  echo "$token" >"$site/$token"
  for port in $(seq 18700 18760); do
    (cd "$site" && exec timeout 3600 python3 -m http.server "$port" --bind 127.0.0.1 >"$dir/server.log" 2>&1) &
    pid=$!
    for i in $(seq 1 30); do
      kill -0 "$pid" 2>/dev/null || break
      if python3 -c "import urllib.request,sys; urllib.request.urlopen('http://127.0.0.1:$port/$token', timeout=1)" 2>/dev/null; then
        echo "$pid" >"$dir/server.pid"; printf '%s' "$port" >"$dir/server_port.txt"
        echo "serving $site on 127.0.0.1:$port"; exit 0
      fi
      sleep 0.2
    done
    kill "$pid" 2>/dev/null
  done
  echo "no port for the test server" >&2; exit 1 ;;
stop)
  if [ -f "$dir/server.pid" ]; then
    pid=$(cat "$dir/server.pid")
    pkill -P "$pid" 2>/dev/null; kill "$pid" 2>/dev/null
    rm -f "$dir/server.pid"
  fi
  mkdir -p "$shots"
  for bmp in "$dir"/shots/*.bmp; do
    [ -e "$bmp" ] || continue
    convert "$bmp" "$shots/$(basename "${bmp%.bmp}").png" && echo "saved $shots/$(basename "${bmp%.bmp}").png"
  done
  exit 0 ;;
esac
exit 2
