#!/usr/bin/env bash
# vesk-xt ends while its keyring does not answer: run inside
# scripts/with-secret-service, whose gnome-keyring-daemon is stopped (SIGSTOP)
# before vesk-xt starts, so the receiver's queue waits on it from the start.
# SIGTERM (or a logout) must take the windows away at once, while vesk-xt still
# waits for the receiver; after the receiver's 5 s bound the shutdown goes on
# without it and, the receiver's queue left running, the process ends at once
# with status 0, letting nothing go.
# Usage: vesk-xt-slow-keyring-e2e.sh VESK_XT. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=
more_tools=(xdotool)
[[ -n ${VESK_SECRET_SERVICE_SCRATCH:-} ]] || { echo "SKIP: not inside scripts/with-secret-service"; exit 77; }
keyring=$(cat "$VESK_SECRET_SERVICE_SCRATCH/keyring.pid")
keyring_bus=$DBUS_SESSION_BUS_ADDRESS

source "$(dirname "$0")/e2e-session.sh"
# The keyring's session bus, not the session's own private one.
export DBUS_SESSION_BUS_ADDRESS=$keyring_bus
# The keyring answers again whatever happens: its run stops it in order.
trap 'kill -CONT "$keyring" 2>/dev/null; cleanup' EXIT
visible_windows() { [[ -n $(xdotool search --onlyvisible --classname '^vesk-xt$' 2>/dev/null) ]]; }
no_visible_windows() { ! visible_windows; }

kill -STOP "$keyring"
"$vesk" >"$work/vesk.log" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)
within 60 visible_windows || fail "the welcome window did not show"
sleep 1
kill -TERM "$vesk_pid"
within 3 no_visible_windows || fail "the windows still show after SIGTERM"
kill -0 "$vesk_pid" 2>/dev/null || fail "vesk-xt ended before the receiver's bound passed: the keyring answered?"
echo "SIGTERM: the windows went at once, while vesk-xt still waited for the receiver"
reap "$vesk_pid" "vesk-xt (after SIGTERM, keyring stopped)" 30
((status == 0)) || fail "vesk-xt ended with status $status"
in_order "signal SIGTERM: shutting down" \
    "shutdown: the receiver did not stop within 5 s (its queue is busy); shutting down without it" \
    "shutdown: done" "shutdown: still running: the receiver; the process ends now, letting nothing go"
! grep -qE "ERROR: AddressSanitizer|runtime error:" "$work/vesk.log" || fail "a sanitizer reported"
echo "the receiver left running: shutdown done, then the process ended at once with status 0"
echo "PASS"
