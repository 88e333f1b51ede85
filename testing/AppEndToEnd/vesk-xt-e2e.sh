#!/usr/bin/env bash
# vesk-xt end to end: under Xvfb, with python3-dbusmock's logind on a private
# system bus and a private session bus, an iPad on a fake usbmuxd pairs over
# the cable and draws; then sleep, wake, lock, unlock and SIGTERM, each checked
# against the application's log, logind's inhibitor list and the recording.
# Usage: vesk-xt-e2e.sh VESK_XT IPAD_PEER. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=$2

source "$(dirname "$0")/e2e-session.sh"
holds_inhibitor() { inhibitors | grep -q "'sleep', 'Vesk XT', '[^']*', 'delay'"; }
released_inhibitor() { ! holds_inhibitor; }
sleep_signal() {
    logind --object-path /org/freedesktop/login1 --method org.freedesktop.DBus.Mock.EmitSignal \
        org.freedesktop.login1.Manager PrepareForSleep b "[<$1>]" >/dev/null
}
set_locked() {
    logind --object-path /org/freedesktop/login1/session/c1 --method org.freedesktop.login1.Session.SetLockedHint "$1" >/dev/null
}

# An app the iPad may open: it writes down the environment it was started with.
mkdir -p "$XDG_DATA_HOME/applications"
cat >"$work/envdump" <<SCRIPT
#!/bin/sh
env >"$work/child.env.part" && mv "$work/child.env.part" "$work/child.env"
SCRIPT
chmod +x "$work/envdump"
printf '[Desktop Entry]\nType=Application\nName=Env Dump\nExec=%s\n' "$work/envdump" \
    >"$XDG_DATA_HOME/applications/vesk-envdump.desktop"
app_keys=$(printf '[{"bundleID":"vesk-envdump.desktop","name":"Env Dump"}]' | base64 -w0)
# Deep recording on, so the flush before sleep can be seen in the day file.
echo '{"deepRecording": true, "appKeys.allowlist.v1": {"data": "'"$app_keys"'"}}' \
    >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"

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

# An app opened from the iPad gets the session's environment, not vesk-xt's own
# settings for its drawing (Qt's shared memory stays on for a drawing program).
echo "open vesk-envdump.desktop" >&"${PEER[1]}"
read -r -t 20 line <&"${PEER[0]}" || fail "the iPad did not ask to open the app"
[[ $line == "asked to open vesk-envdump.desktop" ]] || fail "the iPad said: $line"
within 20 file_has "$work/child.env" || fail "the app opened from the iPad did not start"
grep -q "^DISPLAY=$DISPLAY$" "$work/child.env" || fail "the app did not get the session's environment"
! grep -q "^QT_XCB_NO_MITSHM=" "$work/child.env" || fail "the app inherited vesk-xt's QT_XCB_NO_MITSHM"
echo "app opened from the iPad: the session's environment, without QT_XCB_NO_MITSHM"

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
reap "$vesk_pid" "vesk-xt (after SIGTERM)" 20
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
