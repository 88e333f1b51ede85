#!/usr/bin/env bash
# SIGTERM to scripts/run-on-xvfb (what scripts/run becomes without a desktop)
# reaches the command, which stops cleanly, and takes the virtual display down
# too; the script ends with the command's status.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
marks=$(mktemp -d)
trap 'rm -rf "$marks"' EXIT

# The command: notes its display, then waits for SIGTERM and ends with status 0.
bash "$root/scripts/run-on-xvfb" bash -c '
  echo "$DISPLAY" >"$1/display"
  trap "echo stopped >\"$1/stopped\"; exit 0" TERM
  while :; do sleep 0.05; done' _ "$marks" &
script=$!
for _ in $(seq 200); do
  [ -s "$marks/display" ] && break
  sleep 0.05
done
display=$(cat "$marks/display")
[ -n "$display" ] || { echo "FAIL: the command never started"; exit 1; }
xvfb=$(pgrep -P "$script" -x Xvfb)
[ -n "$xvfb" ] || { echo "FAIL: no Xvfb beside the command"; exit 1; }

kill -TERM "$script"
# Bounded: a script still running 20 s after SIGTERM is killed and the test fails.
for _ in $(seq 200); do
  kill -0 "$script" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$script" 2>/dev/null; then
  kill -KILL "$script" "$xvfb" 2>/dev/null
  echo "FAIL: scripts/run-on-xvfb ($script) did not end within 20 s of SIGTERM; killed"
  exit 1
fi
status=0
wait "$script" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status, not 0"; exit 1; }
[ -f "$marks/stopped" ] || { echo "FAIL: the command was not told to stop"; exit 1; }
if kill -0 "$xvfb" 2>/dev/null; then
  echo "FAIL: Xvfb $xvfb still runs"
  kill "$xvfb"
  exit 1
fi
echo "PASS: the command stopped on SIGTERM and the display $display went with it"
