#!/usr/bin/env bash
# vesk-xt's start asks a slow keyring only what it needs, and the questions
# that do not depend on each other at the same time. Run inside
# scripts/with-secret-service: its gnome-keyring-daemon stays on the keyring's
# bus, and vesk-xt's session bus has a relay in its place that passes every
# call on and answers it 2 s late (VESK_KEYRING_RELAY_DELAY seconds when
# set), noting each call with how many were
# waiting for their answer then (slow_keyring_relay.py). Two starts, one row
# each, each run until Wi-Fi listens and then ended:
#   FIRST  nothing is stored yet: the link identity is made and stored
#   LATER  the identity is read back, with the trusted list
# Counted over the whole run, so no call is missed by when it is read; the
# overlap is seen in the relay's own note of pending calls, not in a time.
# Usage: vesk-xt-keyring-calls-e2e.sh VESK_XT. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=
[[ -n ${VESK_SECRET_SERVICE_SCRATCH:-} ]] || { echo "SKIP: not inside scripts/with-secret-service"; exit 77; }
keyring_bus=$DBUS_SESSION_BUS_ADDRESS

source "$(dirname "$0")/e2e-session.sh"
# The relay owns the Secret Service's name on the session's private bus.
source "$(dirname "$0")/slow-keyring.sh"
start_slow_keyring "${VESK_KEYRING_RELAY_DELAY:-2}"
calls() { wc -l <"$work/journal"; }
# Whether the loads of the key, the certificate and the trusted list were
# waiting for their answers together.
loads_overlap() { grep -q "^call org.freedesktop.Secret.Service.SearchItems .* pending=3$" "$work/journal"; }
# Whether the first start's look at the keyring asked for its default
# collection while its search for items of ours waited, in whichever order
# the two calls reached the relay: the second of them finds the first pending.
state_beside_search() {
    grep -E "^call org.freedesktop.Secret.Service.(ReadAlias|SearchItems) " "$work/journal" | head -2 |
        awk '/ReadAlias/ { alias = 1 } /SearchItems/ { search = 1 } END { exit !(alias && search && / pending=2$/) }'
}

fingerprints=()
for row in FIRST LATER; do
    : >"$work/journal"
    : >"$work/vesk.log"
    # Info lines, the fingerprint among them, only with the debug switch.
    started=$SECONDS
    VESK_XT_DEBUG=1 "$vesk" >"$work/vesk.log" 2>&1 &
    vesk_pid=$!
    pids+=($vesk_pid)
    within 200 logged "Wi-Fi: listening on port " || fail "$row: Wi-Fi did not listen"
    echo "$row: Wi-Fi listens $((SECONDS - started)) s after the launch"
    fingerprints+=("$(grep -m1 -oE "link fingerprint: [0-9A-F-]+" "$work/vesk.log")")
    kill -TERM "$vesk_pid"
    reap "$vesk_pid" "$row: vesk-xt" 30
    ((status == 0)) || fail "$row: vesk-xt ended with status $status"
    made=$(calls)
    echo "$row: $made keyring calls; most waiting at once: $(grep -oE "pending=[0-9]+" "$work/journal" | sort -t= -k2 -n | tail -1)"
    # FIRST: the session (2), the store's state beside the search for our
    # items (4), the three loads (3), and storing the key and the certificate
    # (3 each: the default collection's lock, then the item), and the
    # identity just made read back, its certificate and its key at once, as a
    # check that the keyring holds it and no other program's (3 each). LATER: the
    # session (2), and the three loads, each found one with its item and
    # secret (3 + 2 + 2).
    case $row in
        FIRST) most=21 ;;
        LATER) most=9 ;;
    esac
    ((made <= most)) || fail "$row: $made keyring calls, more than the $most the start needs"
    ! grep -m1 "^relay-error " "$work/journal" || fail "$row: the relay could not pass a call on"
    loads_overlap || fail "$row: the key, its certificate and the trusted list were asked one after another"
    # The first start's look at the keyring asks for its default collection
    # while its search for items of ours waits.
    if [[ $row == FIRST ]] && ! state_beside_search; then
        fail "$row: the keyring's state and its items were asked one after another"
    fi
done
[[ -n ${fingerprints[0]} && ${fingerprints[0]} == "${fingerprints[1]}" ]] ||
    fail "the identity made at the first start was not the one read at the next (${fingerprints[*]})"

# A first start ended while it stores the identity it made: the key is in
# the keyring, its certificate is not. The next start certifies that key
# again and uses it; the key is neither deleted nor replaced.
#   CUT     nothing stored: ended (SIGTERM) once the key's item is being created
#   RESUME  the key is found without its certificate and certified again
label=com.ferrowgate.morvit.link.companion-identity
item() { DBUS_SESSION_BUS_ADDRESS=$keyring_bus secret-tool lookup service "$label" account "$1" 2>/dev/null | sha256sum | cut -c1-16; }
empty=$(printf '' | sha256sum | cut -c1-16)
DBUS_SESSION_BUS_ADDRESS=$keyring_bus secret-tool clear service "$label" account private-key
DBUS_SESSION_BUS_ADDRESS=$keyring_bus secret-tool clear service "$label" account certificate
DBUS_SESSION_BUS_ADDRESS=$keyring_bus secret-tool clear service com.ferrowgate.morvit.link.trust account companion
rm -rf "$XDG_DATA_HOME/vesk-xt/key-store"
[[ $(item private-key) == "$empty" ]] || fail "CUT: the identity of the rows before was not cleared"
: >"$work/journal"
: >"$work/vesk.log"
VESK_XT_DEBUG=1 "$vesk" >"$work/vesk.log" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)
within 200 grep -q "^call org.freedesktop.Secret.Collection.CreateItem " "$work/journal" ||
    fail "CUT: the first start stored nothing"
kill -TERM "$vesk_pid"
reap "$vesk_pid" "CUT: vesk-xt" 30
((status == 0)) || fail "CUT: vesk-xt ended with status $status"
# The relay passes the call on after its delay, whoever sent it.
key_stored() { [[ $(item private-key) != "$empty" ]]; }
within 20 key_stored || fail "CUT: the key's item was not stored"
[[ $(item certificate) == "$empty" ]] || fail "CUT: the certificate was stored too; the start was not cut short"
key=$(item private-key)
echo "CUT: ended with the key stored and its certificate not"

: >"$work/vesk.log"
VESK_XT_DEBUG=1 "$vesk" >"$work/vesk.log" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)
within 200 logged "Wi-Fi: listening on port " || fail "RESUME: Wi-Fi did not listen"
logged "a new certificate was made for the same key" ||
    fail "RESUME: the key found without its certificate was not certified again"
kill -TERM "$vesk_pid"
reap "$vesk_pid" "RESUME: vesk-xt" 30
((status == 0)) || fail "RESUME: vesk-xt ended with status $status"
[[ $(item private-key) == "$key" ]] || fail "RESUME: the key found was replaced"
[[ $(item certificate) != "$empty" ]] || fail "RESUME: no certificate was stored for the key"
echo "RESUME: the same key, certified again"
echo "PASS"
