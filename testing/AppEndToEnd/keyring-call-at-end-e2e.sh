#!/usr/bin/env bash
# vesk-xt and `tablet-probe receive` end (SIGTERM) while a call to a slow
# keyring is under way: each first start makes the link key behind a keyring
# that answers every call 4 s late (slow_keyring_relay.py in front of the
# gnome-keyring-daemon of scripts/with-secret-service). One row each for each
# program, by the call waiting when the signal comes:
#   SEARCH  the first search for the stored key (the key is made once it answers)
#   CREATE  the key's item being created (the key was just made)
# The end waits for the keyring's queue at most 2 s, then says that the call
# is still under way and what it leaves running, and the process ends at once
# with status 0, letting nothing go: no sanitizer report, whatever the
# keyring's answer meets afterwards.
# Neither start waits on the keyring: each program receives before the keyring
# has answered its first call.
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

for program in vesk-xt tablet-probe; do
    for row in SEARCH CREATE; do
        case $row in
            SEARCH) call=Service.SearchItems ;;
            CREATE) call=Collection.CreateItem ;;
        esac
        forget_keys
        # The answers of the row before come through meanwhile: they are not counted.
        sleep 5
        : >"$work/journal"
        : >"$work/vesk.log"
        case $program in
            vesk-xt) "$vesk" >"$work/vesk.log" 2>&1 & receiving="output: receiver: started" ;;
            tablet-probe) "$probe" receive >"$work/vesk.log" 2>&1 & receiving="Receiving on " ;;
        esac
        pid=$!
        pids+=($pid)
        within 120 asked "$call" || fail "$program $row: the keyring was never asked $call"
        # The keyring answers each call 4 s late, and the search comes after two
        # calls: a start that waits on the keyring has not begun receiving yet,
        # and it follows no signal until the keyring has answered.
        logged "$receiving" || fail "$program $row: the keyring was asked $call before the program began receiving"
        kill -TERM "$pid"
        # 2 s for the keyring's queue, the rest of the end, and a loaded machine.
        reap "$pid" "$program $row" 20
        ((status == 0)) || fail "$program $row: ended with status $status"
        logged "a call to the keyring is still under way after 2000 ms" ||
            fail "$program $row: the end did not say that the keyring's call is still under way"
        logged "$left" || fail "$program $row: the end did not say what it leaves running"
        ! grep -qE "ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:" "$work/vesk.log" ||
            fail "$program $row: a sanitizer reported"
        echo "$program $row: ended with status 0 while $call waited, leaving the keyring's call running"
    done
done
echo "PASS"
