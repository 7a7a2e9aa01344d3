#!/usr/bin/env bash
# Builds the benchmarks and runs them under Wine in a throw-away prefix and HOME, with a
# private Xvfb display, exactly as scripts/test.sh does for the tests; prints one table.
# The fixtures (hundreds of thousands of files) are made from the Linux side inside that
# prefix, and removed again after each benchmark.
#   --quick   a tenth of the files for benchmarks 1-3, 6 and 8 (10,000 instead of 100,000): the
#             ratios per file hold, the run takes minutes instead of a quarter of an hour.
#   --only L  only the benchmarks of list L, comma-separated: engine (1-4), memory (5),
#             window (6-7, 10-12), real-files (8), programs (9), recovery (13). ZORVEK_BENCH_ONLY does
#             the same.
set -u
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DIRECTORIES=1000
ONLY=${ZORVEK_BENCH_ONLY:-}
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) DIRECTORIES=100 ;;
        --only) ONLY=${2:-}; shift ;;
        *) echo "usage: $0 [--quick] [--only engine,memory,window,real-files,programs,recovery,claims]" >&2; exit 2 ;;
    esac
    shift
done
wanted() { [ -z "$ONLY" ] || case ",$ONLY," in *",$1,"*) true ;; *) false ;; esac; }
# Benchmark 8: a temp level of 2,510 folders of 100 files, a thousand more than the candidate limit.
REAL_FOLDERS=$((DIRECTORIES * 251 / 100))
PROGRAMS=2000
# Benchmark 13: a machine with 100,000 Windows Installer component values.
CLAIM_VALUES=100000
export ZORVEK_BUILD_DIR=${ZORVEK_BENCH_BUILD_DIR:-$(dirname "$HERE")/build/bench-build}
source "$HERE/common.sh"
PACKAGES+=("python3:python3")
ensure_packages || exit 1

started_at=$(date +%s)
mkdir -p "$BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DZORVEK_BENCH=ON -DZORVEK_TESTS=OFF >/dev/null || exit 1
build_all || { echo "Build failed" >&2; exit 1; }
BIN="$BUILD_DIR/bench/bin"
APP="$BUILD_DIR/ZORVEK_CLEANER.exe"
fixtures() { python3 "$ROOT/bench/make_fixtures.py" "$@"; }
RUN_DIR="$BUILD_DIR/bench-run"
RESULTS="$BUILD_DIR/bench-results.txt"
REPORT="$BUILD_DIR/bench-report.txt"

unset DISPLAY
start_xvfb || exit 1
trap 'stop_prefix; stop_xvfb' EXIT
echo "Preparing a throw-away Wine prefix in $RUN_DIR"
make_prefix "$RUN_DIR" x11
: >"$RESULTS"

# Every Windows program runs through tests/wine-exec, which refuses to start outside the
# throw-away prefix and HOME made above.
run_windows() {
    local status=0
    timeout 3600 "$ROOT/tests/wine-exec" "$@" >>"$RESULTS" || status=$?
    [ $status -eq 0 ] || echo "FAIL	$(basename "$1") ended with status $status" >>"$RESULTS"
}

# "C:\users\x\Temp" -> "$WINEPREFIX/drive_c/users/x/Temp"; only drive C lives in the prefix.
unix_path() {
    local p=${1//\\//}
    case "$p" in
        [Cc]:/*) echo "$WINEPREFIX/drive_c/${p:3}" ;;
        *) return 1 ;;
    esac
}

folders=$("$ROOT/tests/wine-exec" "$BIN/engine_bench.exe" --folders | tr -d '\r')
LOCAL=$(unix_path "$(echo "$folders" | awk -F'\t' '$1=="LOCAL"{print $2}')") || { echo "No local app data on C:" >&2; exit 1; }
TEMP_DIR=$(unix_path "$(echo "$folders" | awk -F'\t' '$1=="TEMP"{print $2}')") || { echo "No temp folder on C:" >&2; exit 1; }
case "$LOCAL$TEMP_DIR" in "$WINEPREFIX"/*"$WINEPREFIX"/*) ;; *) echo "Fixture folders outside the prefix" >&2; exit 1 ;; esac
CACHE="$LOCAL/Google/Chrome/User Data"
TWIN="$LOCAL/Google/Chrome Twin/User Data"

stage() { echo "[$(( $(date +%s) - started_at )) s] $*"; }

FILES=$((DIRECTORIES * 100))
if wanted engine; then
    stage "Fixtures for benchmarks 1-3: 2 x $FILES cache files, a temp tree of $((DIRECTORIES * 50))"
    fixtures cache "$CACHE" 1 $DIRECTORIES && fixtures cache "$TWIN" 1 $DIRECTORIES &&
        fixtures tree "$TEMP_DIR" $((DIRECTORIES * 50)) || exit 1
    stage "Benchmarks 1-4"
    run_windows "$BIN/engine_bench.exe" --directories $DIRECTORIES
    rm -rf "$LOCAL/Google" "$TEMP_DIR/zbench-tree"
fi

if wanted memory; then
    stage "Benchmark 5"
    run_windows "$BIN/memory_bench.exe"
fi

# Benchmarks 10-11: a tenth as many Chrome profiles of 1,000 files of 100 bytes, their twin, and
# seven probe profiles for the call-by-call breakdown.
PROFILES=$((DIRECTORIES / 10))
if wanted window; then
    stage "Fixtures for benchmarks 6 and 10-11: $FILES temp files, 2 x $FILES cache files in $PROFILES profiles"
    fixtures flat "$TEMP_DIR" zbench-gui $DIRECTORIES &&
        fixtures cache "$CACHE" 1 $PROFILES 1000 100 && fixtures cache "$TWIN" 1 $PROFILES 1000 100 &&
        fixtures cache "$LOCAL/Google/Chrome Probe/User Data" 1 7 1000 100 || exit 1
    stage "Benchmarks 6-7, 10-12"
    run_windows "$BIN/window_bench.exe" --directories $DIRECTORIES "$APP" "$BIN/minimal_window.exe" "$BIN/minimal_window_v6.exe" "$BIN/hostile_tool.exe"
    rm -rf "$TEMP_DIR/zbench-gui" "$LOCAL/Google" "$WINEPREFIX/drive_c/zbench-flood"
fi

if wanted real-files; then
    stage "Fixtures for benchmark 8: $((REAL_FOLDERS * 100)) temp files, a twin of $((REAL_FOLDERS * 100))"
    fixtures wide "$TEMP_DIR" zbench-real $REAL_FOLDERS && fixtures flat "$LOCAL" zbench-real-twin $REAL_FOLDERS || exit 1
    stage "Benchmark 8"
    run_windows "$BIN/scale_bench.exe" --real-files $REAL_FOLDERS
    rm -rf "$TEMP_DIR/zbench-real" "$LOCAL/zbench-real-twin"
fi

if wanted programs; then
    stage "Benchmark 9: $PROGRAMS uninstall registrations"
    run_windows "$BIN/scale_bench.exe" --programs $PROGRAMS
fi

if wanted recovery; then
    stage "Benchmark 13: $((DIRECTORIES * 10)) leftover files moved to recovery and a twin deleted"
    run_windows "$BIN/recovery_bench.exe" --files $((DIRECTORIES * 10))
fi

if wanted claims; then
    stage "Benchmark 14: $CLAIM_VALUES component values"
    run_windows "$BIN/scale_bench.exe" --claims $CLAIM_VALUES
fi
stage "Done"

# The table: every ROW line, then the notes of each benchmark, then any failure.
{
    echo "ZORVEK CLEANER benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), Wine $(wine --version 2>/dev/null), $(nproc) cores"
    echo "Absolute times are Wine's: every file-system call crosses into the wineserver and Linux."
    echo
    awk -F'\t' '
        $1 == "ROW" { n++; for (i = 2; i <= 6; i++) { cell[n, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
        END {
            split("#|Figure|Value|Target|Met", head, "|")
            for (i = 2; i <= 6; i++) if (length(head[i - 1]) > w[i]) w[i] = length(head[i - 1])
            line = ""; rule = ""
            for (i = 2; i <= 6; i++) { line = line sprintf("%-" w[i] "s  ", head[i - 1]); rule = rule sprintf("%s  ", sprintf("%" w[i] "s", "")) }
            gsub(/ /, "-", rule); print line; print rule
            for (r = 1; r <= n; r++) { line = ""; for (i = 2; i <= 6; i++) line = line sprintf("%-" w[i] "s  ", cell[r, i]); print line }
        }' "$RESULTS"
    echo
    awk -F'\t' '$1 == "NOTE" { print "[" $2 "] " $3 }' "$RESULTS"
    if grep -q '^FAIL' "$RESULTS"; then
        echo
        awk -F'\t' '$1 == "FAIL" { print "FAILED: " $2 }' "$RESULTS"
    fi
    echo
    echo "Whole run: $(( $(date +%s) - started_at )) s (build included)"
} | tee "$REPORT"
echo "Report: $REPORT"
! grep -q '^FAIL' "$RESULTS"
