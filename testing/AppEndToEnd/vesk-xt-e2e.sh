#!/usr/bin/env bash
# vesk-xt end to end: under Xvfb, with python3-dbusmock's logind on a private
# system bus and a private session bus, an iPad on a fake usbmuxd pairs over
# the cable and draws; then sleep, wake, lock, unlock and SIGTERM, each checked
# against the application's log, logind's inhibitor list and the recording.
# Usage: vesk-xt-e2e.sh VESK_XT IPAD_PEER. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=$2

for tool in Xvfb dbus-daemon gdbus; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || { echo "SKIP: python3-dbusmock is not installed"; exit 77; }

work=$(mktemp -d /tmp/vesk-e2e-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "--- vesk-xt's log"
    cat "$work/vesk.log" 2>/dev/null
    echo "--- the iPad's errors"
    cat "$work/peer.err" 2>/dev/null
    exit 1
}

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
within() {
    local seconds=$1
    shift
    local tries=$((seconds * 10))
    while ((tries-- > 0)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
logged() { grep -qF -- "$1" "$work/vesk.log"; }
# The line number of the first log line holding $1.
line_of() { grep -nF -- "$1" "$work/vesk.log" | head -1 | cut -d: -f1; }
in_order() {
    local previous=0 line
    for text in "$@"; do
        line=$(line_of "$text")
        [[ -n $line ]] || fail "not logged: $text"
        ((line >= previous)) || fail "logged out of order: $text"
        previous=$line
    done
}
logind() { gdbus call --system --dest org.freedesktop.login1 "$@"; }
inhibitors() { logind --object-path /org/freedesktop/login1 --method org.freedesktop.login1.Manager.ListInhibitors; }
holds_inhibitor() { inhibitors | grep -q "'sleep', 'Vesk XT', '[^']*', 'delay'"; }
released_inhibitor() { ! holds_inhibitor; }
sleep_signal() {
    logind --object-path /org/freedesktop/login1 --method org.freedesktop.DBus.Mock.EmitSignal \
        org.freedesktop.login1.Manager PrepareForSleep b "[<$1>]" >/dev/null
}
set_locked() {
    logind --object-path /org/freedesktop/login1/session/c1 --method org.freedesktop.login1.Session.SetLockedHint "$1" >/dev/null
}
file_has() { [[ -s $1 ]]; }

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME/vesk-xt" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# Deep recording on, so the flush before sleep can be seen in the day file.
echo '{"deepRecording": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"

Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
within 10 file_has "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$work/display")

# Both buses private, without service activation: nothing (a keyring, say)
# starts behind the test's back, so keys live in files under XDG_DATA_HOME.
for bus in system session; do
    cat >"$work/$bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$work/$bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$work/$bus.conf" --nofork --print-address=3 3>"$work/$bus.address" 2>/dev/null &
    pids+=($!)
done
within 10 file_has "$work/system.address" || fail "the private system bus did not start"
within 10 file_has "$work/session.address" || fail "the private session bus did not start"
export DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$work/system.address")
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/session.address")

/usr/bin/python3 -m dbusmock --system --template logind >"$work/logind.log" 2>&1 &
pids+=($!)
within 10 inhibitors >/dev/null 2>&1 || fail "the logind stand-in did not start"
logind --object-path /org/freedesktop/login1 --method org.freedesktop.DBus.Mock.AddSession \
    c1 seat0 "$(id -u)" tester true >/dev/null || fail "cannot add the login session"
export XDG_SESSION_ID=c1

# The iPad: trusted in the key store, on a fake usbmuxd of its own.
coproc PEER { exec "$peer" 2>"$work/peer.err"; }
pids+=($PEER_PID)
read -r -t 20 line <&"${PEER[0]}" || fail "the iPad did not start"
[[ $line == USBMUXD_SOCKET_ADDRESS=* ]] || fail "the iPad said: $line"
export USBMUXD_SOCKET_ADDRESS=${line#*=}

"$vesk" >"$work/vesk.log" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)

read -r -t 60 line <&"${PEER[0]}" || fail "the iPad was not admitted on the cable"
[[ $line == admitted ]] || fail "the iPad said: $line"
read -r -t 30 line <&"${PEER[0]}" || fail "the stroke did not move the pointer"
[[ $line == drew* ]] || fail "the iPad said: $line"
echo "iPad paired over the cable and $line"

within 10 holds_inhibitor || fail "no sleep delay inhibitor is held"

# Sleep: the receiver stops and the recording is flushed before the inhibitor goes.
sleep_signal true
within 10 logged "sleep: input released and recordings saved; sleep inhibitor released" || fail "sleep was not handled"
grep -rqs '"willSleep"' "$XDG_STATE_HOME/vesk-xt/recordings" || fail "the sleep was not in the recording when the inhibitor went"
within 5 released_inhibitor || fail "the inhibitor is still held after sleep"
in_order "willSleep: suspended for asleep" "suspend (asleep): receiver stopped, epoch" "iPad told asleep" \
    "sleep: input released and recordings saved; sleep inhibitor released"
echo "sleep: receiver suspended, recording flushed, inhibitor released"

# Wake: resumed under the stored epoch, the inhibitor taken again.
sleep_signal false
within 10 logged "resume (didWake): receiver running, epoch" || fail "wake did not resume the receiver"
within 5 holds_inhibitor || fail "the inhibitor was not taken again after wake"
in_order "didWake: suspended for none" "resume (didWake): receiver running, epoch"
echo "wake: receiver resumed, inhibitor held again"

# Lock and unlock.
set_locked true
within 10 logged "iPad told locked" || fail "the lock did not suspend the receiver"
in_order "screenLocked: suspended for screen locked" "suspend (screen locked): receiver stopped, epoch"
set_locked false
within 10 logged "resume (screenUnlocked): receiver running, epoch" || fail "the unlock did not resume the receiver"
echo "lock: receiver suspended, unlock resumed it"

# SIGTERM: one orderly shutdown, then status 0.
kill -TERM "$vesk_pid"
within 20 bash -c "! kill -0 $vesk_pid 2>/dev/null" || fail "vesk-xt did not end after SIGTERM"
wait "$vesk_pid"
status=$?
((status == 0)) || fail "vesk-xt ended with status $status"
in_order "signal SIGTERM: shutting down" "shutdown: receiver stopped, nothing held" "shutdown: deep recording stopped" \
    "shutdown: timers and observers removed" "shutdown: done"
[[ $(grep -c "shutdown: done" "$work/vesk.log") == 1 ]] || fail "the shutdown ran more than once"
grep -rqs '"quit"' "$XDG_STATE_HOME/vesk-xt/recordings" || fail "the recording has no stop line for quit"
grep -rqs '"type":"sec"' "$XDG_STATE_HOME/vesk-xt/recordings" || fail "the recording has no second of the tick"
released_inhibitor || fail "the inhibitor outlived vesk-xt"
echo "SIGTERM: shutdown in order, status 0"
exec {PEER[1]}>&-
echo "--- vesk-xt's power log"
grep "power:" "$work/vesk.log"
echo "PASS"
