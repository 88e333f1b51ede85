#!/usr/bin/env bash
# vesk-xt as a process on a fresh account: started without an X display,
# without its Qt platform plugin, with a log reader that goes away, without a
# session bus, and losing its session bus. Each must end the way the log says,
# never by a signal's default action or an abort; without a session bus none
# is started on the X display for it.
# A second launch beside a running copy hands over to it and ends; the
# command-line receiver refuses beside it.
# Usage: vesk-xt-process-e2e.sh VESK_XT TABLET_PROBE. Exit 0 passes, 77 skips.
set -u
vesk=$1
probe=$2
peer=
more_tools=(xdotool)

source "$(dirname "$0")/e2e-session.sh"
holds_inhibitor() { inhibitors | grep -q "'sleep', 'Vesk XT', '[^']*', 'delay'"; }
released_inhibitor() { ! holds_inhibitor; }
echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"

# No X display: one clear line and status 1, not Qt's abort (134) with its core.
for display in unset ":987"; do
    status=0
    if [[ $display == unset ]]; then
        env -u DISPLAY timeout -k 5 30 "$vesk" >"$work/nodisplay.log" 2>&1 || status=$?
    else
        DISPLAY=$display timeout -k 5 30 "$vesk" >"$work/nodisplay.log" 2>&1 || status=$?
    fi
    ((status == 1)) || { cat "$work/nodisplay.log"; fail "without a display ($display) the status was $status, not 1"; }
    grep -q "^vesk-xt: no X display to run on: " "$work/nodisplay.log" || {
        cat "$work/nodisplay.log"
        fail "without a display ($display) nothing said so"
    }
    ! grep -qi "reinstalling" "$work/nodisplay.log" || fail "Qt's abort text was printed ($display)"
done
echo "no display: status 1 with a clear line"

# The display answers but Qt cannot start on it (its platform plugin cannot be
# found): Qt's own reason and status 1, not the missing display's line, nor
# Qt's abort (134).
status=0
QT_QPA_PLATFORM=xcb-missing timeout -k 5 30 "$vesk" >"$work/noplugin.log" 2>&1 || status=$?
((status == 1)) || { cat "$work/noplugin.log"; fail "without its platform plugin the status was $status, not 1"; }
grep -q "^vesk-xt: This application failed to start because no Qt platform plugin could be initialized" \
    "$work/noplugin.log" || { cat "$work/noplugin.log"; fail "Qt's reason was not passed on"; }
! grep -q "no X display" "$work/noplugin.log" || { cat "$work/noplugin.log"; fail "a display that answers was said to be missing"; }
echo "no platform plugin: Qt's reason and status 1"

# The log's reader goes away: the next log line must not end the program with
# SIGPIPE (status 141); SIGTERM still runs the orderly shutdown and ends with 0.
mkfifo "$work/log.fifo"
exec 7<>"$work/log.fifo"
"$vesk" >"$work/log.fifo" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)
started=
while read -r -t 30 -u 7 line; do
    echo "$line" >>"$work/vesk.log"
    if [[ $line == *"tray: no system tray runs yet"* ]]; then
        started=yes
        break
    fi
done
[[ -n $started ]] || fail "vesk-xt did not start"
within 10 holds_inhibitor || fail "no sleep delay inhibitor is held"
exec 7<&-
rm -f "$work/log.fifo"
kill -TERM "$vesk_pid"
reap "$vesk_pid" "vesk-xt with its log reader gone (after SIGTERM)" 20
((status == 0)) || fail "with its log reader gone vesk-xt ended with status $status"
released_inhibitor || fail "the inhibitor outlived vesk-xt"
echo "log reader gone: SIGTERM still ended it in order with status 0"

# One copy: a second launch asks the running copy to show its window, says so
# and ends with 0; the command-line receiver and `trust forget` refuse beside it.
visible_windows() { [[ -n $(xdotool search --onlyvisible --classname '^vesk-xt$' 2>/dev/null) ]]; }
: >"$work/vesk.log"
"$vesk" >"$work/vesk.log" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)
within 30 logged "tray: no system tray runs yet" || fail "vesk-xt did not start"
logged "login item: not offered: this copy is not installed" || fail "the copy in the build folder offered the login item"
! visible_windows || fail "a window shows before the second launch (onboarding is done)"
status=0
timeout -k 5 30 "$vesk" >"$work/second.log" 2>&1 || status=$?
((status == 0)) || { cat "$work/second.log"; fail "the second launch ended with status $status"; }
grep -q "^vesk-xt: Vesk XT is already running on this account; it shows its window now." "$work/second.log" ||
    { cat "$work/second.log"; fail "the second launch did not say it handed over"; }
! grep -q "tray: " "$work/second.log" || fail "the second launch started a tray item of its own"
within 10 visible_windows || fail "the running copy showed no window"
logged "launched again: showing this copy's window" || fail "the running copy did not hear the second launch"
kill -0 "$vesk_pid" || fail "the running copy ended"
echo "second launch: handed over to the running copy, which shows its window; status 0"

status=0
timeout -k 5 30 "$probe" trust forget >"$work/forget.log" 2>&1 || status=$?
((status != 0)) || fail "trust forget succeeded beside the running copy"
grep -q "a receiver is running (Vesk XT)" "$work/forget.log" || { cat "$work/forget.log"; fail "trust forget did not name Vesk XT"; }
status=0
timeout -k 5 20 "$probe" receive >"$work/receive.log" 2>&1 || status=$?
((status != 0 && status != 124)) || { cat "$work/receive.log"; fail "tablet-probe receive ran beside the running copy ($status)"; }
grep -q "Vesk XT is running on this account" "$work/receive.log" || { cat "$work/receive.log"; fail "receive did not name Vesk XT"; }
echo "tablet-probe: receive and trust forget refuse beside vesk-xt"
kill -TERM "$vesk_pid"
reap "$vesk_pid" "vesk-xt (after SIGTERM)" 20
((status == 0)) || fail "vesk-xt ended with status $status"

# No session bus named (no DBUS_SESSION_BUS_ADDRESS, no $XDG_RUNTIME_DIR/bus):
# the key store says there is none, and no bus is started on the X display
# (dbus-launch's autolaunch, which owns this selection) while vesk-xt runs,
# nor left after it.
machine_id=$(cat /var/lib/dbus/machine-id 2>/dev/null || cat /etc/machine-id)
bus_selection="_DBUS_SESSION_BUS_SELECTION_$(id -un)_$machine_id"
[[ $(selection_owner "$bus_selection") == 0x0 ]] || fail "a session bus is on the X display before the test"
[[ ! -e $XDG_RUNTIME_DIR/bus ]] || fail "the test's runtime folder names a bus"
: >"$work/vesk.log"
env -u DBUS_SESSION_BUS_ADDRESS "$vesk" >"$work/vesk.log" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)
within 60 logged "tray: no system tray runs yet" || fail "vesk-xt did not start without a session bus"
within 60 logged "receiver: started" || fail "the receiver did not start without a session bus"
within 30 logged "(no session bus: " || fail "the key store did not say there is no session bus"
kill -TERM "$vesk_pid"
reap "$vesk_pid" "vesk-xt without a session bus (after SIGTERM)" 20
((status == 0)) || fail "without a session bus vesk-xt ended with status $status"
owner=$(selection_owner "$bus_selection")
if [[ $owner != 0x0 ]]; then
    # The bus started on the display outlives vesk-xt: end it, by the process id it names.
    bus_pid=$(xprop -id "$owner" _DBUS_SESSION_BUS_PID 2>/dev/null | grep -oE "[0-9]+$")
    [[ -n $bus_pid ]] && kill "$bus_pid"
    fail "a session bus was started on the X display for vesk-xt (dbus-daemon ${bus_pid:-?}) and outlived it"
fi
echo "no session bus: none started on the X display, none left; status 0"

# The session bus goes away: the log says so, and the shutdown is the orderly one.
: >"$work/vesk.log"
"$vesk" >"$work/vesk.log" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)
within 30 logged "tray: no system tray runs yet" || fail "vesk-xt did not start"
session_bus=$(pgrep -f -- "--config-file=$work/session.conf")
[[ -n $session_bus ]] || fail "the session bus is not running"
kill -TERM "$session_bus"
reap "$vesk_pid" "vesk-xt (after losing the session bus)" 20
((status == 0)) || fail "after losing the session bus vesk-xt ended with status $status"
logged "power: the session bus went away (" || fail "the log does not name the lost session bus"
! logged "signal SIGTERM" || fail "the lost session bus was logged as a SIGTERM"
in_order "the session bus went away (" "shutdown: receiver stopped, nothing held" "shutdown: done"
echo "session bus gone: logged as such, shutdown in order, status 0"
echo "PASS"
