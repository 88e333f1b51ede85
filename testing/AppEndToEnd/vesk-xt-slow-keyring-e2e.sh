#!/usr/bin/env bash
# vesk-xt ends while its keyring does not answer: run inside
# scripts/with-secret-service, whose gnome-keyring-daemon is stopped (SIGSTOP)
# before vesk-xt starts, so the key store's calls wait on it from the start
# (on a queue of their own: the receiver's never waits on the keyring).
# Each way to end, one row each:
#   TERM    SIGTERM
#   HUP     SIGHUP (a logout)
#   LAUNCH  SIGTERM, then a second launch 1 s later, while the first is
#           still ending
#   XLOSS   the X server ends (last: it takes the session's display with it;
#           this row runs on an X server of its own)
# The windows go at once, and the receiver stops at once, nothing held,
# whatever the keyring does; the call still waiting on the keyring is waited
# for at most 2 s, then the process says it is left running and ends at once
# with status 0, letting nothing go. The launch made meanwhile is not taken in
# by the ending copy: it waits for it to end, then runs and shows its own window.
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
no_sanitizer_report() {
    ! grep -qE "ERROR: AddressSanitizer|runtime error:" "$1" || fail "a sanitizer reported in $1"
}
# The first copy's receiver lock notes that it is ending; the second launch says it waits for that.
ending_noted() { grep -qx "ending" "$XDG_DATA_HOME/vesk-xt/receiver.lock" 2>/dev/null; }
said_it_waits() {
    grep -q "^vesk-xt: Vesk XT is ending on this account; this launch starts once it has ended." "$work/second.log"
}
stopped="shutdown: receiver stopped, nothing held"
stuck="receiver: a call to the keyring is still under way after 2000 ms; the program ends without waiting for it"
left="shutdown: still running: the keyring's calls; the process ends now, letting nothing go"

kill -STOP "$keyring"
for row in TERM HUP LAUNCH XLOSS; do
    if [[ $row == XLOSS ]]; then
        Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp 3>"$work/row.display" 2>>"$work/xvfb.log" &
        xvfb_pid=$!
        pids+=($xvfb_pid)
        within 10 file_has "$work/row.display" || fail "$row: Xvfb did not start"
        export DISPLAY=:$(head -1 "$work/row.display")
    fi
    : >"$work/vesk.log"
    "$vesk" >"$work/vesk.log" 2>&1 &
    vesk_pid=$!
    pids+=($vesk_pid)
    within 60 visible_windows || fail "$row: the welcome window did not show"
    sleep 1
    end_asked=${EPOCHREALTIME/./}
    case $row in
        TERM | LAUNCH) kill -TERM "$vesk_pid"; why="signal SIGTERM: shutting down" ;;
        HUP) kill -HUP "$vesk_pid"; why="signal SIGHUP: shutting down" ;;
        XLOSS) kill -TERM "$xvfb_pid"; why="the X display went away (" ;;
    esac
    if [[ $row != XLOSS ]]; then
        within 3 no_visible_windows || fail "$row: the windows still show"
    fi
    if [[ $row == LAUNCH ]]; then
        # The second launch comes while the first copy is ending: once its
        # lock says so, the first copy is held still (SIGSTOP) until the
        # launch has said that it waits, so the overlap does not hang on how
        # fast a loaded machine starts the second process.
        within 10 ending_noted || fail "$row: the first copy's lock does not say that it is ending"
        kill -STOP "$vesk_pid"
        until_launch=$((end_asked + 1000000 - ${EPOCHREALTIME/./}))
        ((until_launch <= 0)) || sleep "$(printf "0.%06d" "$until_launch")"
        : >"$work/second.log"
        "$vesk" >"$work/second.log" 2>&1 &
        second_pid=$!
        pids+=($second_pid)
        within 30 said_it_waits || { kill -CONT "$vesk_pid"; cat "$work/second.log"; fail "$row: the second launch did not say it waits"; }
        kill -CONT "$vesk_pid"
    fi
    reap "$vesk_pid" "$row: vesk-xt (keyring stopped)" 30
    ((status == 0)) || fail "$row: vesk-xt ended with status $status"
    # The X display's loss ends the process right after the shutdown, before
    # anything is destroyed; it waits for the keyring's call all the same, and
    # says what it leaves running as every other end does, before its last
    # line.
    in_order "$why" "$stopped" "$stuck" "$left" "shutdown: done"
    [[ $(tail -1 "$work/vesk.log") == *"shutdown: done" ]] || fail "$row: a line after \"shutdown: done\""
    ! logged "did not stop within" || fail "$row: a part of the shutdown waited for the keyring"
    ! logged "launched again: showing this copy's window" || fail "$row: the ending copy took a launch as its own"
    no_sanitizer_report "$work/vesk.log"
    if [[ $row == LAUNCH ]]; then
        # The second launch runs once the first has ended, and shows its own window.
        within 30 visible_windows || { cat "$work/second.log"; fail "$row: no window shows after the second launch"; }
        kill -0 "$second_pid" 2>/dev/null || { cat "$work/second.log"; fail "$row: the second launch did not run"; }
        ! grep -q "already running" "$work/second.log" || { cat "$work/second.log"; fail "$row: the second launch handed over to the ending copy"; }
        sleep 2
        kill -0 "$second_pid" 2>/dev/null || { cat "$work/second.log"; fail "$row: the second copy ended by itself"; }
        visible_windows || fail "$row: the second copy's window went"
        echo "$row: the launch waited for the ending copy, then ran with its window shown"
        kill -TERM "$second_pid"
        reap "$second_pid" "$row: the second copy (keyring stopped)" 30
        ((status == 0)) || { cat "$work/second.log"; fail "$row: the second copy ended with status $status"; }
        no_sanitizer_report "$work/second.log"
    fi
    echo "$row: the windows went, the receiver stopped at once, the keyring's call was left running; status 0"
done
echo "PASS"
