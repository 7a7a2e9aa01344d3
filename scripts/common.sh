# Shared set-up for scripts/run.sh and scripts/test.sh: packages, build, a throw-away Wine prefix.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${ZORVEK_BUILD_DIR:-$ROOT/build}

# Debian packages the build and the tests need, each with a command that shows it is there.
PACKAGES=(
  "cmake:cmake" "make:make" "g++:g++"
  "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix"
  "wine:wine" "/usr/lib/wine/wine64:wine64"
  "Xvfb:xvfb" "xauth:xauth"
  "/usr/bin/convert:imagemagick"
  "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fonts-dejavu-core"
  "/usr/bin/ffmpeg:ffmpeg" "/usr/bin/ffprobe:ffmpeg" "/usr/bin/yt-dlp:yt-dlp" "/usr/bin/python3:python3"
  "npm:npm" "wixl:wixl" "git:git"
)

source "$ROOT/scripts/windows_media_tools.sh"

ensure_packages() {
  local missing=() entry probe pkg
  for entry in "${PACKAGES[@]}"; do
    probe=${entry%%:*}; pkg=${entry#*:}
    if [[ $probe == /* ]]; then [ -e "$probe" ] && continue
    else command -v "$probe" >/dev/null 2>&1 && continue; fi
    missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build_all() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null || return 1
  cmake --build "$BUILD_DIR" -j "$(nproc)" -- --no-print-directory -s || return 1
}

# make_prefix DIR: a fresh Wine prefix in DIR/prefix with its own HOME in DIR/home.
# MODE is "x11" (a display is set) or "null" (no windows can be shown).
make_prefix() {
  local dir=$1 mode=${2:-x11}
  rm -rf "$dir"
  mkdir -p "$dir/home"
  export HOME="$dir/home"
  export WINEPREFIX="$dir/prefix"
  export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  touch "$HOME/.zorvek-test-home"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /t REG_SZ /d 'DejaVu Sans' /f >/dev/null 2>&1
  if [ "$mode" = null ]; then
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
  else
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  fi
  # A server kept alive makes every later start fast; restarting it once after the boot
  # avoids a prefix whose RPC service cannot start (every window would then stall 10 s).
  wineserver -k; wineserver -w
  wineserver -p
  local i
  for i in $(seq 1 60); do
    wine sc query rpcss 2>/dev/null | grep -q RUNNING && break
    sleep 0.5
  done
  touch "$WINEPREFIX/.zorvek-test-prefix"
}

stop_prefix() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  true
}

# start_xvfb: a private X display for windows and screenshots; sets DISPLAY and XVFB_PID.
start_xvfb() {
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    sleep 1
    if kill -0 "$XVFB_PID" 2>/dev/null; then export DISPLAY=":$n"; return 0; fi
  done
  echo "Could not start Xvfb" >&2
  return 1
}

stop_xvfb() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  XVFB_PID=""
}
