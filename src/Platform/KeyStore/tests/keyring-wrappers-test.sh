#!/usr/bin/env bash
# The wrappers that give the real keyring tests their Secret Service
# (scripts/with-secret-service, scripts/with-fresh-session): where the keyring
# daemon is installed, a Secret Service that cannot be had fails the run and
# names the daemon, and the wrapped command does not run; where the daemon is
# not installed, the run is a GoogleTest skip with the reason (status 0),
# unless the run must have every tool (VESK_TEST_TOOLS_REQUIRED=1).
#
#   keyring-wrappers-test.sh SCRIPTS_FOLDER
set -u
scripts=$1
work=$(mktemp -d /tmp/vesk-keyring-wrappers-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

# A daemon that is installed but cannot start.
cat >"$work/broken-keyring-daemon" <<'DAEMON'
#!/bin/sh
echo "cannot open the keyring folder" >&2
exit 1
DAEMON
chmod +x "$work/broken-keyring-daemon"
# A session bus on which no Secret Service can be activated: dbus-send answers
# the list of activatable names without it.
mkdir "$work/no-activation"
cat >"$work/no-activation/dbus-send" <<'SEND'
#!/bin/sh
echo '   array [ string "org.freedesktop.DBus" ]'
SEND
chmod +x "$work/no-activation/dbus-send"

# name | wrapper | daemon | PATH before the system's | VESK_TEST_TOOLS_REQUIRED | status | text the output holds
cases=(
    "daemon installed, does not start|with-secret-service|$work/broken-keyring-daemon|||1|with-secret-service: FAILED: $work/broken-keyring-daemon is installed, yet no Secret Service could be started for this test: $work/broken-keyring-daemon exited: cannot open the keyring folder"
    "daemon not installed|with-secret-service|$work/missing/gnome-keyring-daemon|||0|[  SKIPPED ] no Secret Service for this test: $work/missing/gnome-keyring-daemon is not installed"
    "daemon not installed, every tool required|with-secret-service|$work/missing/gnome-keyring-daemon||1|1|with-secret-service: FAILED: no Secret Service for this test: $work/missing/gnome-keyring-daemon is not installed; this run must have it (VESK_TEST_TOOLS_REQUIRED=1): install it with scripts/setup --tests (Debian package gnome-keyring)"
    "fresh session, daemon installed, nothing to activate|with-fresh-session|$work/broken-keyring-daemon|$work/no-activation||1|with-fresh-session: FAILED: $work/broken-keyring-daemon is installed, yet no fresh session with a Secret Service could be started for this test: no Secret Service can be activated on the session bus"
    "fresh session, daemon not installed|with-fresh-session|$work/missing/gnome-keyring-daemon|||0|[  SKIPPED ] no fresh session with a Secret Service for this test: $work/missing/gnome-keyring-daemon is not installed"
    "fresh session, daemon not installed, every tool required|with-fresh-session|$work/missing/gnome-keyring-daemon||1|1|with-fresh-session: FAILED: no fresh session with a Secret Service for this test: $work/missing/gnome-keyring-daemon is not installed; this run must have it"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name wrapper daemon before required want text <<<"$entry"
    rm -f "$work/ran"
    output=$(PATH="${before:+$before:}$PATH" VESK_KEYRING_DAEMON="$daemon" VESK_TEST_TOOLS_REQUIRED="$required" \
        timeout 60 "$scripts/$wrapper" touch "$work/ran" 2>&1)
    status=$?
    problems=()
    [ "$status" = "$want" ] || problems+=("exit status $status, not $want")
    grep -qF -- "$text" <<<"$output" || problems+=("the output does not say: $text")
    [ ! -e "$work/ran" ] || problems+=("the wrapped command ran")
    if [ "$want" != 0 ] && grep -qF '[  SKIPPED ]' <<<"$output"; then
        problems+=("a failure shows as a skip")
    fi
    if ((${#problems[@]})); then
        failures=$((failures + 1))
        echo "FAIL: $name:"
        printf '  %s\n' "${problems[@]}"
        echo "  output:"
        sed 's/^/    /' <<<"$output"
    else
        echo "ok: $name"
    fi
done
exit $((failures > 0))
