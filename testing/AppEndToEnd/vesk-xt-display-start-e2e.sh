#!/usr/bin/env bash
# The X server ends while vesk-xt starts: right after vesk-xt's own check of
# the display, while Qt connects and sets up, or once vesk-xt runs. Each launch
# gets a fresh Xvfb. It is killed (SIGKILL) a set delay after vesk-xt first
# connected to it (its own check, which strace shows the moment it happens),
# for a table of delays across Qt's connection, and once more after vesk-xt has
# started. It is ended as at log-out (SIGTERM) at delays swept in 5 ms steps
# across the 0.3 s after Qt's own connection (vesk-xt's second), where Qt sets
# up its screens: for a moment an ending server still takes connections, and a
# fault that comes in one launch of twenty there is caught in 60 launches with
# a chance of 95 in 100.
# The moment between vesk-xt's own check and Qt's connection is also made
# every time: a stand-in display (vesk-stand-in-x) takes the check's
# connection and refuses the next, Qt's, as an X server that ends or
# refuses clients right then would.
# Every launch must end the way src/DiridaZurudidor/App/README.md says: while
# starting, status 1 with vesk-xt's own "no X display" line; once running, the orderly
# shutdown with status 0, "shutdown: done" its last line; never an abort (134) or a crash
# (139), never Qt's hint about reinstalling, never a sanitizer report, and never a claim
# that the X server has no XTEST (it went away).
# Usage: vesk-xt-display-start-e2e.sh VESK_XT STAND_IN_X. Exit 0 passes, 77 skips.
set -u
vesk=$1
stand_in_x=$2
peer=
more_tools=(strace)
# LeakSanitizer cannot run under strace (ptrace); the other checks do.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

source "$(dirname "$0")/e2e-session.sh"
echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"
sanitizer_report() { grep -qE "ERROR: AddressSanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer" "$work/vesk.log"; }

# One launch: $1 is the delay in seconds after vesk-xt's first connection to
# the X server, or "started" to wait until vesk-xt runs; $2 the signal that
# ends the server (KILL unless given); $3 which of vesk-xt's connections the
# delay counts from (1 unless given). Sets `outcome`.
launch() {
    local delay=$1 signal=${2:-KILL} nth=${3:-1} line xvfb_pid vesk_pid seen=0
    : >"$work/vesk.log"
    rm -f "$work/start.display" "$work/connects"
    mkfifo "$work/connects"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/start.display" 2>>"$work/xvfb.log" &
    xvfb_pid=$!
    pids+=($xvfb_pid)
    within 10 file_has "$work/start.display" || fail "SIG$signal, delay $delay: Xvfb did not start"
    local display=:$(head -1 "$work/start.display")
    DISPLAY=$display strace -f -qq --seccomp-bpf -e trace=connect -o "$work/connects" "$vesk" >"$work/vesk.log" 2>&1 &
    vesk_pid=$!
    pids+=($vesk_pid)
    exec {connects}<"$work/connects"
    local connected=
    while read -r -t 60 -u "$connects" line; do
        if [[ $line == *"/tmp/.X11-unix/X${display#:}"* ]] && ((++seen == nth)); then
            connected=yes
            break
        fi
    done
    # strace must never wait to write: the rest of its lines go nowhere.
    cat <&"$connects" >/dev/null &
    exec {connects}<&-
    [[ -n $connected ]] || fail "SIG$signal, delay $delay: vesk-xt did not connect to the X server $nth time(s)"
    if [[ $delay == started ]]; then
        within 60 logged "tray: no system tray runs yet" || fail "vesk-xt did not start"
    else
        sleep "$delay"
    fi
    kill -"$signal" "$xvfb_pid"
    reap "$vesk_pid" "delay $delay: vesk-xt" 60
    local vesk_status=$status
    reap "$xvfb_pid" "delay $delay: Xvfb" 20
    ! sanitizer_report || fail "SIG$signal, delay $delay: a sanitizer reported"
    ! grep -qi "reinstalling" "$work/vesk.log" || fail "SIG$signal, delay $delay: Qt's hint about reinstalling was printed"
    # Xvfb has XTEST: a server that went away lacked nothing.
    ! grep -q "has no XTEST" "$work/vesk.log" || fail "SIG$signal, delay $delay: said the X server has no XTEST: $(grep -m1 "has no XTEST" "$work/vesk.log")"
    if ((vesk_status == 1)); then
        grep -q "^vesk-xt: no X display to run on: " "$work/vesk.log" ||
            fail "SIG$signal, delay $delay: status 1 without vesk-xt's own line"
        ! logged "shutdown: done" || fail "SIG$signal, delay $delay: status 1 after a shutdown"
        outcome=starting
    elif ((vesk_status == 0)); then
        logged "power: the X display went away (" || fail "SIG$signal, delay $delay: status 0 without the lost display logged"
        [[ $(grep -c "shutdown: done" "$work/vesk.log") == 1 ]] || fail "SIG$signal, delay $delay: \"shutdown: done\" was not logged once"
        said_last "shutdown: done" || fail "SIG$signal, delay $delay: said after \"shutdown: done\": $(sed -n '/shutdown: done/,$p' "$work/vesk.log" | sed -n 2p)"
        outcome=running
    else
        fail "SIG$signal, delay $delay: vesk-xt ended with status $vesk_status"
    fi
    echo "SIG$signal, delay $delay after connection $nth: $outcome (status $vesk_status): $(grep -m1 -E "no X display to run on|the X display went away" "$work/vesk.log")"
}

# The display answers vesk-xt's own check and refuses Qt's connection made
# right after: vesk-xt's own line, in its check's words, and status 1.
: >"$work/vesk.log"
"$stand_in_x" first-only >"$work/stand-in.display" 2>>"$work/stand-in.log" &
stand_in_pid=$!
pids+=($stand_in_pid)
within 10 file_has "$work/stand-in.display" || fail "the stand-in display did not start"
display=$(head -1 "$work/stand-in.display")
DISPLAY=$display "$vesk" >"$work/vesk.log" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)
reap "$vesk_pid" "refused after the check: vesk-xt" 60
((status == 1)) || fail "refused after the check: vesk-xt ended with status $status, not 1"
grep -qF "vesk-xt: no X display to run on: the X display \"$display\" cannot be opened. " "$work/vesk.log" ||
    fail "refused after the check: vesk-xt did not say in its own words that the display cannot be opened"
! grep -qiE "reinstalling|platform plugin" "$work/vesk.log" || fail "refused after the check: Qt's words were printed"
! sanitizer_report || fail "refused after the check: a sanitizer reported"
kill -TERM "$stand_in_pid"
reap "$stand_in_pid" "the stand-in display" 10
echo "refused after the check: $(grep -m1 "no X display to run on" "$work/vesk.log") (status 1)"

for delay in 0 0.002 0.005 0.01 0.02 0.03 0.05 0.08 0.12 0.2 0.35 0.6 1; do
    launch "$delay"
    # Killed right after vesk-xt's own check, the server is gone before vesk-xt can have started.
    [[ $delay != 0 || $outcome == starting ]] || fail "killed right after the check, vesk-xt still started"
done
launch started
[[ $outcome == running ]] || fail "killed once vesk-xt ran, it did not shut down in order"
for ((step = 0; step < 60; step++)); do
    launch "$(printf '0.%03d' $((step * 5)))" TERM 2
done
echo "PASS"
