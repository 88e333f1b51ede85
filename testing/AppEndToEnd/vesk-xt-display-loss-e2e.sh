#!/usr/bin/env bash
# The X display goes away under vesk-xt while a cable iPad draws, the same iPad
# is on Wi-Fi and deep recording is on, for several rounds of each way:
#   TERM    Xvfb ends by SIGTERM
#   KILL    Xvfb ends by SIGKILL
#   STOP    Xvfb and vesk-xt get SIGTERM one right after the other, as at the
#           end of a desktop session or a test's clean-up: the lost display
#           and the signal race
# Each round must end the way src/DiridaZurudidor/App/README.md says ("Ending"):
# one orderly shutdown with one line that says why, "shutdown: done" once, status 0, the
# iPad told goodbye on Wi-Fi, its cable link closed, the day file closed with
# its stop line after the seconds just drawn, and no sanitizer report.
# Usage: vesk-xt-display-loss-e2e.sh VESK_XT IPAD_PEER [ROUNDS_EACH [WAYS]]
# (default 2 rounds, or VESK_DISPLAY_LOSS_ROUNDS; ways "TERM KILL STOP").
# Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=$2
rounds=${3:-${VESK_DISPLAY_LOSS_ROUNDS:-2}}
ways=${4:-TERM KILL STOP}
more_tools=(python3)

# The leak check: vesk-xt ends these runs from inside the exit() that Qt's X
# connection calls (a STOP round may also get to return from main() first),
# with its own threads still alive; it ends the process there after its
# shutdown, so LeakSanitizer's exit-time check never runs on that path. Should
# that ever regress, the check would run while other threads still work, where
# the clang-19 runtime can deadlock (a thread's report waits on the loader
# lock the check holds): leaks are not looked for here, only errors. The
# scripts whose vesk-xt returns from main() after joining its threads
# (SIGTERM, a lost session bus) keep the leak check.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
# The Wi-Fi port is in the debug log.
export VESK_XT_DEBUG=1

source "$(dirname "$0")/e2e-session.sh"

sanitizer_report() { grep -qE "ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer" "$work/vesk.log"; }
recordings=$XDG_STATE_HOME/vesk-xt/recordings
# A second with drawn pen samples is in the day file.
drawn_on_disk() { grep -hs '"draw":' "$recordings"/deep-*.jsonl | grep -q '"type":"sec"'; }
# The day file ends with its stop line for "quit", and the last second with
# drawn samples lies at most 2 s before it: the seconds just drawn were kept.
closed_after_drawing() {
    python3 - "$recordings" <<'PY'
import glob, json, sys
files = sorted(glob.glob(sys.argv[1] + "/deep-*.jsonl"))
if not files:
    sys.exit("no day file")
lines = [json.loads(line) for line in open(files[-1]) if line.strip()]
last = lines[-1]
if last.get("type") != "stop" or last.get("reason") != "quit":
    sys.exit("the day file ends with %s, not the stop line for quit" % json.dumps(last)[:200])
drawn = [line for line in lines if line.get("type") == "sec" and "draw" in line]
if not drawn:
    sys.exit("no second with drawn samples in the day file")
gap = last["mono"] - drawn[-1]["mono"]
if gap > 2000:
    sys.exit("the last drawn second lies %d ms before the stop line: the seconds just drawn were lost" % gap)
PY
}

vesk_pid=
on_failure() {
    if [[ -n $vesk_pid ]] && ! ended "$vesk_pid"; then
        echo "--- vesk-xt still runs:"
        ps -L -o pid,lwp,stat,wchan:24,comm -p "$vesk_pid" 2>/dev/null | head -40
        ls -l "/proc/$vesk_pid/fd/" 2>/dev/null | head -40
        tr '\0' '\n' <"/proc/$vesk_pid/environ" 2>/dev/null | grep -E "^(DISPLAY|USBMUXD|XDG_RUNTIME)"
    fi
    echo "--- the day file's last lines"
    tail -n 5 "$recordings"/deep-*.jsonl 2>/dev/null | cut -c1-400
}

echo '{"onboarding.done.v1": true, "deepRecording": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"

# One round: $1 is the way it ends (see the top), $2 the round's name.
round() {
    local way=$1 name=$2 line port service xvfb_pid
    : >"$work/vesk.log"
    # A fresh key store each round: every round's iPad is a new one, and the
    # trusted list holds at most eight.
    rm -rf "$recordings" "$work/round.display" "$XDG_DATA_HOME/vesk-xt/keys" "$XDG_DATA_HOME/vesk-xt/key-store"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$work/round.display" 2>>"$work/xvfb.log" &
    xvfb_pid=$!
    pids+=($xvfb_pid)
    within 10 file_has "$work/round.display" || fail "$name: Xvfb did not start"
    export DISPLAY=:$(head -1 "$work/round.display")

    coproc PEER { exec "$peer" --until-gone 2>"$work/peer.err"; }
    local peer_pid=$PEER_PID peer_in peer_out
    # Copies of the coprocess's pipes: bash closes its own as soon as the
    # iPads end, and their last lines must still be read.
    exec {peer_in}>&"${PEER[1]}" {peer_out}<&"${PEER[0]}"
    pids+=($peer_pid)
    read -r -t 20 line <&"$peer_out" || fail "$name: the iPads did not start"
    [[ $line == USBMUXD_SOCKET_ADDRESS=* ]] || fail "$name: the iPads said: $line"
    export USBMUXD_SOCKET_ADDRESS=${line#*=}

    "$vesk" >"$work/vesk.log" 2>&1 &
    vesk_pid=$!
    pids+=($vesk_pid)
    read -r -t 60 line <&"$peer_out" || fail "$name: the cable iPad was not admitted"
    [[ $line == admitted ]] || fail "$name: the iPads said: $line"
    read -r -t 30 line <&"$peer_out" || fail "$name: the stroke did not move the pointer"
    [[ $line == drew* ]] || fail "$name: the iPads said: $line"
    within 30 logged "Wi-Fi: listening on port " || fail "$name: the Wi-Fi listener did not start"
    port=$(grep -m1 -oE "Wi-Fi: listening on port [0-9]+" "$work/vesk.log" | grep -oE "[0-9]+$")
    service=$(sed -nE 's/.*asking Avahi to advertise "([^"]*)".*/\1/p' "$work/vesk.log" | head -1)
    echo "dial $port ${service:-vesk-xt}" >&"$peer_in"
    read -r -t 30 line <&"$peer_out" || fail "$name: the Wi-Fi iPad did not answer"
    [[ $line == "wifi established" ]] || fail "$name: the iPads said: $line"
    # Drawing goes on; once drawn seconds reach the disk, a little more is drawn
    # that only the shutdown's flush can keep.
    within 20 drawn_on_disk || fail "$name: no drawn second reached the day file"
    sleep 1.5

    case $way in
        TERM | KILL) kill -"$way" "$xvfb_pid" ;;
        STOP) kill -TERM "$xvfb_pid" && kill -TERM "$vesk_pid" ;;
    esac
    reap "$vesk_pid" "$name: vesk-xt" 30
    local vesk_status=$status
    local cable= wifi=
    while [[ -z $cable || -z $wifi ]] && read -r -t 20 line <&"$peer_out"; do
        case $line in
            "cable closed") cable=yes ;;
            "wifi closed: "*) wifi=${line#wifi closed: } ;;
        esac
    done
    # Their input closes (bash's own copy too while they run): they end.
    exec {peer_in}>&-
    [[ -z ${PEER[1]:-} ]] || eval "exec ${PEER[1]}>&-"
    reap "$peer_pid" "$name: the iPads" 20
    exec {peer_out}<&-
    reap "$xvfb_pid" "$name: Xvfb" 20

    ! sanitizer_report || fail "$name: a sanitizer reported"
    ((vesk_status == 0)) || fail "$name: vesk-xt ended with status $vesk_status, not 0"
    [[ $(grep -c "shutdown: done" "$work/vesk.log") == 1 ]] || fail "$name: \"shutdown: done\" was not logged once"
    [[ $(grep -c ": shutting down$" "$work/vesk.log") == 1 ]] || fail "$name: not one line says why vesk-xt ended"
    # Under STOP the signal or the lost display comes first, whichever the
    # event loop hears first; only the first one is logged.
    local why_line="power: the X display went away ("
    [[ $way != STOP ]] || why_line=$(grep -m1 -oE "power: (signal SIGTERM|the X display went away \()" "$work/vesk.log")
    in_order "${why_line:-no reason}" "shutdown: receiver stopped, nothing held" \
        "shutdown: deep recording stopped" "shutdown: done"
    [[ $wifi == "peerGoodbye(shutdown)" ]] || fail "$name: the Wi-Fi iPad was not told goodbye (${wifi:-its link did not end})"
    [[ -n $cable ]] || fail "$name: the cable link did not close"
    local why
    why=$(closed_after_drawing 2>&1) || fail "$name: $why"
    echo "$name: $(grep -m1 -oE "(signal SIGTERM|the X display went away \([^)]*\)): shutting down" "$work/vesk.log");" \
        "shutdown in order, status 0, goodbye on Wi-Fi, cable closed, day file closed after the drawn seconds"
}

for way in $ways; do
    for ((n = 1; n <= rounds; n++)); do
        round "$way" "$way round $n"
    done
done
echo "PASS"
