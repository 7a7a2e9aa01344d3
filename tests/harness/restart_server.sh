#!/usr/bin/env bash
# Restarts the throw-away prefix's server and waits for its RPC service: after a test that
# started a desktop of its own (Wine keeps that desktop's screen size as the display's until it
# restarts), and after drive letters were added or removed. Nothing Wine starts may keep
# CTest's output pipes open, or the step would never be seen to end.
set -eu
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/.zorvek-test-prefix" ]; then
  echo "restart_server.sh: refusing to run without a throw-away test prefix" >&2
  exit 125
fi
log="$WINEPREFIX/server-restart.log"
wineserver -k; wineserver -w
wineserver -p >"$log" 2>&1 </dev/null
for i in $(seq 1 60); do
  wine sc query rpcss >"$log" 2>&1 </dev/null
  grep -q RUNNING "$log" && break
  sleep 0.5
done
