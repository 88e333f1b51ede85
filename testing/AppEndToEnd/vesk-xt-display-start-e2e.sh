#!/usr/bin/env bash
# The X server ends while vesk-xt starts: right after vesk-xt's own check of
# the display, while Qt connects and sets up, or once vesk-xt runs. Each launch
# gets a fresh Xvfb, killed a set delay after vesk-xt first connected to it
# (its own check, which strace shows the moment it happens), for a table of
# delays across Qt's connection, and once more after vesk-xt has started.
# Every launch must end the way the README's "Running" says: while starting,
# status 1 with vesk-xt's own "no X display" line; once running, the orderly
# shutdown with status 0; never an abort (134) or a crash (139), never Qt's
# hint about reinstalling, never a sanitizer report.
# Usage: vesk-xt-display-start-e2e.sh VESK_XT. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=
more_tools=(strace)
# LeakSanitizer cannot run under strace (ptrace); the other checks do.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

source "$(dirname "$0")/e2e-session.sh"
echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"
sanitizer_report() { grep -qE "ERROR: AddressSanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer" "$work/vesk.log"; }

# One launch: $1 is the delay in seconds after vesk-xt's first connection to
# the X server, or "started" to wait until vesk-xt runs. Sets `outcome`.
launch() {
    local delay=$1 line xvfb_pid vesk_pid
    : >"$work/vesk.log"
    rm -f "$work/start.display" "$work/connects"
    mkfifo "$work/connects"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/start.display" 2>>"$work/xvfb.log" &
    xvfb_pid=$!
    pids+=($xvfb_pid)
    within 10 file_has "$work/start.display" || fail "delay $delay: Xvfb did not start"
    local display=:$(head -1 "$work/start.display")
    DISPLAY=$display strace -f -qq --seccomp-bpf -e trace=connect -o "$work/connects" "$vesk" >"$work/vesk.log" 2>&1 &
    vesk_pid=$!
    pids+=($vesk_pid)
    exec {connects}<"$work/connects"
    local connected=
    while read -r -t 60 -u "$connects" line; do
        if [[ $line == *"/tmp/.X11-unix/X${display#:}"* ]]; then
            connected=yes
            break
        fi
    done
    # strace must never wait to write: the rest of its lines go nowhere.
    cat <&"$connects" >/dev/null &
    exec {connects}<&-
    [[ -n $connected ]] || fail "delay $delay: vesk-xt never connected to the X server"
    if [[ $delay == started ]]; then
        within 60 logged "tray: no system tray runs yet" || fail "vesk-xt did not start"
    else
        sleep "$delay"
    fi
    kill -KILL "$xvfb_pid"
    reap "$vesk_pid" "delay $delay: vesk-xt" 60
    local vesk_status=$status
    reap "$xvfb_pid" "delay $delay: Xvfb" 20
    ! sanitizer_report || fail "delay $delay: a sanitizer reported"
    ! grep -qi "reinstalling" "$work/vesk.log" || fail "delay $delay: Qt's hint about reinstalling was printed"
    if ((vesk_status == 1)); then
        grep -q "^vesk-xt: no X display to run on: " "$work/vesk.log" ||
            fail "delay $delay: status 1 without vesk-xt's own line"
        ! logged "shutdown: done" || fail "delay $delay: status 1 after a shutdown"
        outcome=starting
    elif ((vesk_status == 0)); then
        logged "power: the X display went away (" || fail "delay $delay: status 0 without the lost display logged"
        [[ $(grep -c "shutdown: done" "$work/vesk.log") == 1 ]] || fail "delay $delay: \"shutdown: done\" was not logged once"
        outcome=running
    else
        fail "delay $delay: vesk-xt ended with status $vesk_status"
    fi
    echo "delay $delay: $outcome (status $vesk_status): $(grep -m1 -E "no X display to run on|the X display went away" "$work/vesk.log")"
}

for delay in 0 0.002 0.005 0.01 0.02 0.03 0.05 0.08 0.12 0.2 0.35 0.6 1; do
    launch "$delay"
    # Killed right after vesk-xt's own check, the server is gone before vesk-xt can have started.
    [[ $delay != 0 || $outcome == starting ]] || fail "killed right after the check, vesk-xt still started"
done
launch started
[[ $outcome == running ]] || fail "killed once vesk-xt ran, it did not shut down in order"
echo "PASS"
