# Sourced after e2e-session.sh by the scripts run inside scripts/with-secret-service:
# start_slow_keyring DELAY puts slow_keyring_relay.py on the session's private bus in
# the keyring's place ($keyring_bus), answering every call DELAY seconds late and
# noting each call in $work/journal; a failure then shows the relay's errors and
# the calls. With a folder as its second argument, the test holds chosen calls
# through it (the relay's --holds).
start_slow_keyring() {
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/slow_keyring_relay.py" --keyring-bus "$keyring_bus" \
        --delay "$1" --journal "$work/journal" --ready "$work/relay.ready" ${2:+--holds "$2"} 2>"$work/relay.err" &
    pids+=($!)
    within 30 file_has "$work/relay.ready" || { cat "$work/relay.err"; fail "the slow keyring relay did not start"; }
    on_failure() {
        echo "--- the relay's errors"
        cat "$work/relay.err"
        echo "--- the keyring calls"
        cat "$work/journal"
    }
}
