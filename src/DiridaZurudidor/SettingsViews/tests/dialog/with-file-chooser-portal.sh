#!/usr/bin/env bash
# Runs a command on a private session bus where a stand-in FileChooser portal answers
# (file_chooser_portal.py, through python3-dbusmock), and ends with its status. Skips
# (77) without dbus-daemon or python3-dbusmock. Every wait is bounded.
#
# usage: with-file-chooser-portal.sh COMMAND [ARG...]
set -uo pipefail
here=$(dirname "$(realpath "$0")")
command -v dbus-daemon >/dev/null || { echo "SKIP: dbus-daemon is not installed"; exit 77; }
command -v gdbus >/dev/null || { echo "SKIP: gdbus is not installed"; exit 77; }
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || { echo "SKIP: python3-dbusmock is not installed"; exit 77; }

work=$(mktemp -d /tmp/vesk-portal-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The bus outlives the command: GLib ends a process whose session bus closes under it.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" >"$work/bus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
/usr/bin/python3 -m dbusmock --template "$here/file_chooser_portal.py" >"$work/portal.log" 2>&1 &
pids+=($!)
answered=no
for _ in $(seq 100); do
    if gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
        --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.FileChooser version \
        >/dev/null 2>&1; then
        answered=yes
        break
    fi
    sleep 0.1
done
if [[ $answered != yes ]]; then
    echo "with-file-chooser-portal: the stand-in portal did not answer within 10 s" >&2
    cat "$work/bus.log" "$work/portal.log" >&2
    exit 1
fi
status=0
"$@" || status=$?
exit "$status"
