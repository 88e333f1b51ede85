#!/usr/bin/env bash
# vesk-xt and a keyring daemon that changes under it, as a new user meets it:
# run inside scripts/with-secret-service, whose gnome-keyring-daemon keeps this
# computer's keys on the run's own session bus.
#   RESTART  vesk-xt runs with its keys in the unlocked keyring and Wi-Fi
#            listening; the daemon ends and another starts over the same
#            keyring folder, unlocked with the same password (as after a
#            crash, an upgrade or --replace). A new iPad then scans the QR code
#            that the settings window shows: it pairs, comes back trusted, and
#            the keyring keeps it (one item more).
#   STANDIN  another keyring daemon answers in place of the first, unlocked and
#            empty, when vesk-xt starts: it makes nothing there and says the
#            keyring does not hold the key. That daemon ends: at once vesk-xt
#            says the keyring does not answer. The first keyring comes back:
#            vesk-xt uses its key and Wi-Fi listens, with no click.
#   PROMPT   the login keyring is locked when vesk-xt starts (the keys are in
#            it); "Allow access" in the settings window shows the keyring's own
#            unlock prompt (gcr-prompter, the desktop's prompter). SIGTERM to
#            vesk-xt while the prompt is shown: vesk-xt ends in order with
#            status 0, and the keyring daemon lives on and answers. The prompt
#            stays with the keyring; the owner's password in it still unlocks
#            the keyring.
# Screenshots of each step stay in SHOTS.
# Usage: vesk-xt-keyring-daemon-e2e.sh VESK_XT IPAD_PEER SHOTS. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
prompter=/usr/libexec/gcr-prompter
more_tools=(xdotool zbarimg import convert secret-tool)
[[ -n ${VESK_SECRET_SERVICE_SCRATCH:-} ]] || { echo "SKIP: not inside scripts/with-secret-service"; exit 77; }
# The keyring's folders and bus, before the session below makes its own: the
# daemon is started again over the same keyring files.
keyring_env=(HOME="$HOME" XDG_DATA_HOME="$XDG_DATA_HOME" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR")
keyring_bus=$DBUS_SESSION_BUS_ADDRESS
password=$(cat "$VESK_SECRET_SERVICE_SCRATCH/password")

source "$here/e2e-session.sh"
[[ -x $prompter ]] || fail "gnome-keyring's prompter $prompter is not installed (Debian package gcr)"
export DBUS_SESSION_BUS_ADDRESS=$keyring_bus
keep_screenshots

# The daemon the run's keyring runs in now.
keyring_pid() { cat "$VESK_SECRET_SERVICE_SCRATCH/keyring.pid"; }
restart_keyring() { env "${keyring_env[@]}" $VESK_SECRET_SERVICE_RESTART "$1" || fail "the keyring daemon did not start again ($1)"; }
# The object paths of vesk-xt's items in the keyring, unlocked then locked,
# as the keyring answers them.
search_items() {
    gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
        --method org.freedesktop.Secret.Service.SearchItems "{'xdg:schema': 'org.veskxt.Secret'}" 2>&1
}
# How many there are, locked or not. Counted by their paths: what secret-tool
# prints holds each secret's raw bytes, where a "[" can begin a line.
our_items() { search_items | grep -o "'/org/freedesktop/secrets/collection/[^']*'" | wc -l; }
# The same items: their paths, then each one's label, dates and attributes
# (never its secret).
list_items() {
    search_items
    secret-tool search --all xdg:schema org.veskxt.Secret 2>&1 | grep -a -E '^(\[|label|created|modified|attribute\.)'
}
# The keyring's default collection is there to store in (a daemon making its
# login keyring has the name before the alias).
has_default() {
    gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
        --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q "collection/login"
}
# The keyring daemon of the run answers a call made after everything vesk-xt sent.
keyring_answers() {
    kill -0 "$1" 2>/dev/null && has_default &&
        [[ $(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
            sed -n 's/^ *uint32 //p') == "$1" ]]
}
settings_window() { xdotool search --onlyvisible --classname '^vesk-xt$' 2>/dev/null | head -1; }
has_settings_window() { [[ -n $(settings_window) ]]; }
# The settings window, opened by launching again (no tray runs).
open_settings() {
    "$vesk" >>"$work/launch.log" 2>&1 || fail "$1: launching again failed"
    within 20 has_settings_window || fail "$1: the settings window did not open"
    window=$(settings_window)
}
start_vesk() {
    : >"$work/vesk.log"
    "$vesk" >"$work/vesk.log" 2>&1 &
    vesk_pid=$!
    pids+=($vesk_pid)
}
stop_vesk() {
    kill -TERM "$vesk_pid"
    reap "$vesk_pid" "$1: vesk-xt (after SIGTERM)" 30
    ((status == 0)) || fail "$1: vesk-xt ended with status $status"
    ! logged "did not stop within" || fail "$1: a part of vesk-xt did not stop in time"
    logged "shutdown: done" || fail "$1: vesk-xt's shutdown did not finish"
}

echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"
export VESK_XT_DEBUG=1

# RESTART
within 30 has_default || fail "RESTART: the keyring has no default collection"
coproc PEER { exec "$peer" --commands 2>"$work/peer.err"; }
pids+=($PEER_PID)
read -r -t 20 line <&"${PEER[0]}" || fail "RESTART: the iPads did not start"
[[ $line == USBMUXD_SOCKET_ADDRESS=* ]] || fail "RESTART: the iPads said: $line"
export USBMUXD_SOCKET_ADDRESS=${line#*=}
start_vesk
within 60 logged "Wi-Fi: listening on port " || fail "RESTART: the Wi-Fi listener did not start"
logged "key store: Secret Service (it answered on the session bus)" || fail "RESTART: the keys are not in the keyring"
port=$(grep -m1 -oE "Wi-Fi: listening on port [0-9]+" "$work/vesk.log" | grep -oE "[0-9]+$")
before=$(our_items)
((before > 0)) || fail "RESTART: the keyring holds no item of vesk-xt"
first=$(keyring_pid)
restart_keyring unlocked
[[ $(keyring_pid) != "$first" ]] || fail "RESTART: the same keyring daemon runs"
(($(our_items) == before)) || fail "RESTART: the new daemon does not show the $before items"

open_settings RESTART
qr_text() { shot restart-settings && zbarimg -q --raw "$shots/restart-settings.png" 2>/dev/null | head -1; }
qr_ready() { [[ $(qr_text) == MORVIT-PAIR:* ]]; }
within 20 qr_ready || fail "RESTART: no pairing QR code could be read from the settings window"
echo "scan $port $(qr_text)" >&"${PEER[1]}"
read -r -t 30 line <&"${PEER[0]}" || fail "RESTART: the new iPad did not pair"
[[ $line == paired ]] || fail "RESTART: the new iPad said: $line (vesk-xt: $(grep -m1 -F 'Pairing refused' "$work/vesk.log"))"
within 10 logged "using the QR code." || fail "RESTART: vesk-xt did not log the pairing"
read -r -t 30 line <&"${PEER[0]}" || fail "RESTART: the paired iPad did not come back"
[[ $line == "trusted again" ]] || fail "RESTART: the paired iPad said: $line"
after=$(our_items)
((after == before + 1)) || fail "RESTART: the keyring holds $after items of vesk-xt, not $((before + 1)):
$(list_items)"
shot restart-paired
echo "RESTART: after the keyring daemon started again, a new iPad paired by the QR code and the keyring keeps it ($before -> $after items)"
stop_vesk RESTART
exec {PEER[1]}>&-

# STANDIN
restart_keyring another
within 30 has_default || fail "STANDIN: the stand-in keyring has no default collection"
start_vesk
within 60 logged "which now holds none of them; nothing new was made" || fail "STANDIN: vesk-xt took the stand-in keyring for its own"
within 30 logged "Wi-Fi: Link identity unavailable (" || fail "STANDIN: vesk-xt did not say the key is missing"
! logged "Wi-Fi: listening on port " || fail "STANDIN: Wi-Fi listens with the stand-in keyring"
open_settings STANDIN
shot standin-empty
unanswered="the Secret Service did not answer on the session bus"
! logged "$unanswered" || fail "STANDIN: the keyring was said not to answer while it answered"
restart_keyring stopped
within 15 logged "$unanswered" || fail "STANDIN: the keyring's end was not followed: vesk-xt does not say it does not answer"
shot standin-stopped
restart_keyring unlocked
within 30 logged "Wi-Fi: listening on port " || fail "STANDIN: the first keyring's return was not followed: Wi-Fi does not listen"
shot standin-back
! logged "The session does not exist" || fail "STANDIN: a call went out with a session of a daemon that had gone"
echo "STANDIN: the stand-in keyring held nothing, its end was followed at once, and the first keyring's return opened Wi-Fi"
stop_vesk STANDIN

# PROMPT
restart_keyring locked
within 30 has_default || fail "PROMPT: the keyring has no default collection"
start_vesk
within 60 logged "the pairing key needs the owner's OK (the keyring is locked)" ||
    fail "PROMPT: vesk-xt did not find the keyring locked"
open_settings PROMPT
# "Allow access" is the page's lowest light button.
within 15 lowest_capsule_at_rest "$window" || fail "PROMPT: no Allow access button in the settings window"
shot prompt-locked
prompt_window() { xdotool search --onlyvisible --classname 'gcr-prompter' 2>/dev/null | head -1; }
prompt_shown() { [[ -n $(prompt_window) ]]; }
! prompt_shown || fail "PROMPT: an unlock prompt shows before Allow access was clicked"
# The prompter, as the desktop would start it on demand (it ends by itself when idle a while).
"$prompter" >"$work/prompter.log" 2>&1 &
pids+=($!)
prompter_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.gnome.keyring.SystemPrompter 2>/dev/null | grep -q "boolean true"
}
within 20 prompter_up || fail "PROMPT: the prompter did not start ($(cat "$work/prompter.log"))"
xdotool mousemove "$button_x" "$button_y" click 1
within 20 prompt_shown || fail "PROMPT: no unlock prompt after the click on Allow access at $button_x,$button_y"
shot prompt-shown
daemon=$(keyring_pid)
stop_vesk PROMPT
keyring_answers "$daemon" || fail "PROMPT: the keyring daemon $daemon does not answer after vesk-xt ended with its prompt shown"
prompt_shown || fail "PROMPT: the unlock prompt went with vesk-xt"
shot prompt-after-end
echo "PROMPT: SIGTERM with the unlock prompt shown: vesk-xt ended in order, the keyring daemon answers, the prompt stays"

# The owner answers the prompt left behind: the keyring opens, its daemon lives on.
xdotool windowfocus --sync "$(prompt_window)" 2>/dev/null
xdotool type "$password"
xdotool key Return
# The keyring hands out the items' secrets once it is open.
unlocked() { secret-tool search --all xdg:schema org.veskxt.Secret 2>/dev/null | grep -q '^secret = '; }
within 20 unlocked || fail "PROMPT: the owner's password in the prompt left behind did not unlock the keyring"
keyring_answers "$daemon" || fail "PROMPT: the keyring daemon $daemon ended when the prompt left behind was answered"
echo "PROMPT: the owner's password in the prompt left behind unlocked the keyring; its daemon answers"
echo "PASS"
