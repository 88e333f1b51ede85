#!/usr/bin/env bash
# vesk-xt and `tablet-probe receive` end while a call to a slow keyring is
# under way: each first start makes the link key behind a keyring that answers
# every call 4 s late (slow_keyring_relay.py in front of the
# gnome-keyring-daemon of scripts/with-secret-service). One row each for each
# program and way to end, by the call waiting when the end comes:
#   SEARCH  the first search for the stored key (the key is made once it answers)
#   CREATE  the key's item being created (the key was just made)
# Both programs are ended by SIGTERM; vesk-xt also by its X display going
# away (the X server ends; those rows run on an X server of their own).
# The end waits for the keyring's queue at most 2 s, then says that the call
# is still under way and what it leaves running, and the process ends at once
# with status 0, letting nothing go: no sanitizer report, whatever the
# keyring's answer meets afterwards. tablet-probe's stop line says that every
# button and key is released and the call left running, never that nothing
# is held.
# Neither start waits on the keyring: each program runs, and follows the stop
# signals, before the keyring has answered its first call (tablet-probe says
# that its routes wait for the keyring). vesk-xt says what its end leaves
# running before "shutdown: done", and nothing after it.
# Usage: keyring-call-at-end-e2e.sh VESK_XT TABLET_PROBE. Exit 0 passes, 77 skips.
set -u
vesk=$1
probe=$2
peer=
[[ -n ${VESK_SECRET_SERVICE_SCRATCH:-} ]] || { echo "SKIP: not inside scripts/with-secret-service"; exit 77; }
keyring_bus=$DBUS_SESSION_BUS_ADDRESS
more_tools=(secret-tool)

source "$(dirname "$0")/e2e-session.sh"
source "$(dirname "$0")/slow-keyring.sh"
start_slow_keyring 4
# Nothing stored: each start makes its key.
forget_keys() {
    local service
    for service in com.ferrowgate.morvit.link.companion-identity; do
        DBUS_SESSION_BUS_ADDRESS=$keyring_bus secret-tool clear service "$service" account private-key
        DBUS_SESSION_BUS_ADDRESS=$keyring_bus secret-tool clear service "$service" account certificate
    done
    DBUS_SESSION_BUS_ADDRESS=$keyring_bus secret-tool clear service com.ferrowgate.morvit.link.trust account companion
    rm -rf "$XDG_DATA_HOME/vesk-xt/key-store"
}
asked() { grep -q "^call org.freedesktop.Secret.$1 " "$work/journal"; }
left="shutdown: still running: the keyring's calls; the process ends now, letting nothing go"

for end in "vesk-xt TERM" "vesk-xt XLOSS" "tablet-probe TERM"; do
    read -r program how <<<"$end"
    for row in SEARCH CREATE; do
        case $row in
            SEARCH) call=Service.SearchItems ;;
            CREATE) call=Collection.CreateItem ;;
        esac
        name="$program $how $row"
        forget_keys
        # The answers of the row before come through meanwhile: they are not counted.
        sleep 5
        : >"$work/journal"
        : >"$work/vesk.log"
        if [[ $how == XLOSS ]]; then
            rm -f "$work/row.display"
            Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp 3>"$work/row.display" 2>>"$work/xvfb.log" &
            xvfb_pid=$!
            pids+=($xvfb_pid)
            within 10 file_has "$work/row.display" || fail "$name: Xvfb did not start"
            row_display=:$(head -1 "$work/row.display")
        else
            row_display=$DISPLAY
        fi
        case $program in
            vesk-xt) DISPLAY=$row_display "$vesk" >"$work/vesk.log" 2>&1 & receiving="output: receiver: started" ;;
            tablet-probe) "$probe" receive >"$work/vesk.log" 2>&1 & receiving="Waiting for your keyring to start " ;;
        esac
        pid=$!
        pids+=($pid)
        within 120 asked "$call" || fail "$name: the keyring was never asked $call"
        # The keyring answers each call 4 s late, and the search comes after two
        # calls: a start that waited on the keyring would not have begun yet,
        # and would follow no signal until the keyring has answered.
        logged "$receiving" || fail "$name: the keyring was asked $call before the program began"
        case $how in
            TERM) kill -TERM "$pid"; why="signal SIGTERM: shutting down" ;;
            XLOSS) kill -TERM "$xvfb_pid"; why="the X display went away (" ;;
        esac
        # 2 s for the keyring's queue, the rest of the end, and a loaded machine.
        reap "$pid" "$name" 20
        ((status == 0)) || fail "$name: ended with status $status"
        logged "a call to the keyring is still under way after 2000 ms" ||
            fail "$name: the end did not say that the keyring's call is still under way"
        logged "$left" || fail "$name: the end did not say what it leaves running"
        if [[ $program == vesk-xt ]]; then
            # What the end leaves running is said before the end is said done, and nothing after.
            in_order "$why" "a call to the keyring is still under way after 2000 ms" "$left" "shutdown: done"
            said_last "shutdown: done" || fail "$name: something was said after \"shutdown: done\": $(tail -n 1 "$work/vesk.log")"
        else
            logged "Stopped; no button or key is held, but a call to the keyring is left running." ||
                fail "$name: the stop line did not say what it released and what it leaves running"
            ! logged "nothing is held" || fail "$name: the stop line said that nothing is held"
        fi
        ! grep -qE "ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:" "$work/vesk.log" ||
            fail "$name: a sanitizer reported"
        if [[ $how == XLOSS ]]; then
            reap "$xvfb_pid" "$name: Xvfb" 20
        fi
        echo "$name: ended with status 0 while $call waited, leaving the keyring's call running"
    done
done
echo "PASS"
