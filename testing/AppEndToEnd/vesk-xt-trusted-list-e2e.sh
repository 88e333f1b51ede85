#!/usr/bin/env bash
# The trusted list of vesk-xt through keyring trouble, seen from outside: run
# inside scripts/with-secret-service, whose gnome-keyring-daemon keeps this
# computer's keys. Each run plays one row, VESK_TRUSTED_ROW (HELD unless set);
# every row ends with vesk-xt started again and the stored list read by
# tablet-probe on the keyring's own bus.
#   HELD     vesk-xt's session bus has slow_keyring_relay.py in the keyring's
#            place, passing every call on at once unless the script holds one.
#            Two Wi-Fi iPads are paired by the QR code. The first keyring call
#            of the Forget on the first row is held VESK_TRUSTED_HOLD seconds
#            (30 unless set: past the bus's 25 s limit; 5 for a keyring that is
#            only slow); while it waits, Forget on the second row. After a
#            restart every iPad whose Forget was said done is not in the stored
#            list, every one whose Forget was refused still is, and the log
#            never speaks of another copy of the list (only one keyring answered).
#            Then LATE: a new iPad scans the QR code while the next keyring call
#            is held VESK_TRUSTED_PAIR_HOLD seconds (2 unless set); told
#            "paired", it is in the stored list after a restart.
#   HELDPAIR HELD with a pairing code opened first, which a new iPad scans
#            while the first Forget's call waits; told "paired", it is in the
#            stored list after a restart.
#   OLDER    P1 is paired, the keyrings folder copied (a backup), P2 paired and
#            P1 forgotten. A daemon over the copy answers when vesk-xt starts,
#            then the account's own daemon again, vesk-xt running throughout:
#            the copy's list is not taken as newer, and after a restart P2 is
#            still trusted and P1 still forgotten.
#   OLDERLIVE P1 is paired, the folder copied, P2 paired; the copy's daemon
#            takes the name while vesk-xt runs, Forget on P2 then, and the
#            account's own daemon comes back: after a restart P1 is trusted and
#            P2 is as its Forget was said to end.
#   OLDCOLLECTION  P1 is paired and its list stored again in a second
#            collection "old" of the same folder; P2 is paired. The daemon
#            starts with login locked and old open: vesk-xt does not take old's
#            list as the list in use; login is unlocked, both rows show, and
#            once P1 is forgotten P2 is still trusted after a restart.
#   ENDHELD  Through the relay: P1 and P2 paired; the write of the Forget on P1
#            is held past the bus's 25 s limit, vesk-xt ends, and in the next
#            run P3 pairs by the QR code; the held write lands only then. After
#            a restart P2 and P3 are trusted.
#   CUTPAIR  Through the relay: P1 paired; a new iPad scans the QR code, its
#            save's write is held and vesk-xt ends 3 s later. The next run
#            pairs P2, and the held save lands only then. After a restart P1
#            and P2 are trusted and listed, and the iPad cut short is not.
#   STALELOCKED  P1 paired; every item of ours is copied into a second
#            collection "old", which is locked, then P2 paired. The daemon
#            starts with login unlocked and old locked (as a collection with
#            another password is): Wi-Fi listens and both iPads are listed,
#            at two starts.
#   NOTELOST P1 and P2 paired, the keyrings folder copied, P3 paired. The
#            note beside the key folder is removed and a daemon over the copy
#            answers first; P1 is forgotten in the copy's list; the account's
#            own daemon comes back while vesk-xt runs. After a restart P2 and
#            P3 are trusted and P1 is forgotten.
#   LATEKEYRING  P1 paired; the note removed and no keyring on the bus when
#            vesk-xt starts; the account's daemon starts 12 s later. The key
#            the iPads know is the one in use, or is offered by name, at this
#            start and the next; the keyring's identity is never replaced.
# What vesk-xt said of the keyring at each step is printed (ROW log: ...).
# Screenshots of each step stay in SHOTS.
# Usage: [VESK_TRUSTED_ROW=HELD|HELDPAIR|OLDER|OLDERLIVE|OLDCOLLECTION|ENDHELD|CUTPAIR|STALELOCKED|NOTELOST|LATEKEYRING] [VESK_TRUSTED_HOLD=SECONDS]
#        [VESK_TRUSTED_PAIR_HOLD=SECONDS]
#        vesk-xt-trusted-list-e2e.sh VESK_XT IPAD_PEER TABLET_PROBE SHOTS. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=$2
probe=$3
shots=$4
here=$(cd "$(dirname "$0")" && pwd)
more_tools=(xdotool zbarimg import convert secret-tool)
[[ -n ${VESK_SECRET_SERVICE_SCRATCH:-} ]] || { echo "SKIP: not inside scripts/with-secret-service"; exit 77; }
keyring_bus=$DBUS_SESSION_BUS_ADDRESS
# The keyring's folders, before the session below makes its own: its daemon is
# started again over them, or over a copy of them.
keyring_env=(HOME="$HOME" XDG_DATA_HOME="$XDG_DATA_HOME" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR")
keyrings=$XDG_DATA_HOME/keyrings
row=${VESK_TRUSTED_ROW:-HELD}

source "$here/e2e-session.sh"
source "$here/slow-keyring.sh"
keep_screenshots
holds=$work/holds
mkdir -p "$holds"
if [[ $row == HELD* || $row == ENDHELD || $row == CUTPAIR ]]; then
    start_slow_keyring 0 "$holds"
else
    # The keyring daemon changes under vesk-xt: it talks to it straight, and
    # sees the name change hands.
    export DBUS_SESSION_BUS_ADDRESS=$keyring_bus
fi
echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"
export VESK_XT_DEBUG=1
hold_for=${VESK_TRUSTED_HOLD:-30}
# LATE's hold: an iPad waits only seconds for its pairing to be kept, so a
# longer hold only shows it give up.
pair_hold_for=${VESK_TRUSTED_PAIR_HOLD:-2}

# The stored list as tablet-probe reads it, on the keyring's own bus (never
# through the relay): one "LABEL FINGERPRINT" line per trusted iPad.
stored_list() {
    DBUS_SESSION_BUS_ADDRESS=$keyring_bus "$probe" trust list >"$work/list.out" 2>&1 ||
        fail "tablet-probe trust list failed: $(cat "$work/list.out")"
    cat "$work/list.out"
}
# Whether the stored list names the fingerprint $1 (its short form, as the log writes it).
stored() { stored_list | grep -qF -- "$1"; }

settings_window() { xdotool search --onlyvisible --classname '^vesk-xt$' 2>/dev/null | head -1; }
has_settings_window() { [[ -n $(settings_window) ]]; }
open_settings() {
    "$vesk" >>"$work/launch.log" 2>&1 || fail "$1: launching again failed"
    within 20 has_settings_window || fail "$1: the settings window did not open"
    window=$(settings_window)
}
start_vesk() {
    "$vesk" >>"$work/vesk.log" 2>&1 &
    vesk_pid=$!
    pids+=($vesk_pid)
}
stop_vesk() {
    kill -TERM "$vesk_pid"
    reap "$vesk_pid" "$1: vesk-xt (after SIGTERM)" 60
    ((status == 0)) || fail "$1: vesk-xt ended with status $status"
}
# The log lines written since the mark $1 (a line count).
log_since() { tail -n +"$(($1 + 1))" "$work/vesk.log"; }
log_mark() { wc -l <"$work/vesk.log"; }

# Red text in the settings window (the danger buttons' titles), top to bottom:
# "x y width height" each, the middle in root coordinates. The letters of one
# title are joined by widening them before they are counted.
red_titles() {
    eval "$(xdotool getwindowgeometry --shell "$window")" || return 1
    import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" -depth 8 "ppm:$work/red.ppm" 2>/dev/null || return 1
    convert "$work/red.ppm" -fuzz 12% -fill white -opaque 'rgb(255,69,58)' -fill black +opaque white \
        -morphology Dilate Rectangle:7x3 -define connected-components:verbose=true \
        -connected-components 4 null: 2>/dev/null |
        awk -v left="$X" -v top="$Y" '$NF == "gray(255)" || $NF == "srgb(255,255,255)" {
            split($2, box, /[x+]/)
            w = box[1]; h = box[2]
            if (h >= 8 && h <= 30 && w >= 20)
                print left + box[3] + int(w / 2), top + box[4] + int(h / 2), w, h
        }' | sort -n -k2,2
}

coproc PEER { exec "$peer" --commands 2>"$work/peer.err"; }
pids+=($PEER_PID)
read -r -t 20 line <&"${PEER[0]}" || fail "the iPads did not start"
[[ $line == USBMUXD_SOCKET_ADDRESS=* ]] || fail "the iPads said: $line"
export USBMUXD_SOCKET_ADDRESS=${line#*=}

qr_text() { shot qr && zbarimg -q --raw "$shots/qr.png" 2>/dev/null | head -1; }
qr_ready() { [[ $(qr_text) == MORVIT-PAIR:* && $(qr_text) != "${last_qr:-}" ]]; }
# A new iPad scans the QR code the settings window shows: its answer in `answer`.
scan_new() {
    within 30 qr_ready || fail "$1: no new pairing QR code could be read from the settings window"
    last_qr=$(qr_text)
    echo "scan $port $last_qr" >&"${PEER[1]}"
    read -r -t 60 answer <&"${PEER[0]}" || fail "$1: the new iPad did not answer"
}
# "Pair" in the "Pair an iPad" row, the page's lowest light button once no code is open.
press_pair() {
    within 15 lowest_capsule_at_rest "$window" || fail "$1: no Pair button in the settings window"
    xdotool mousemove "$button_x" "$button_y" click 1
}
# The fingerprints vesk-xt logged pairing, in order.
paired_fingerprints() { grep -oE "Paired .* [0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}" "$work/vesk.log"; }

# The page scrolled to its foot, where the trusted rows are.
scroll_to_foot() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + WIDTH * 2 / 3)) $((Y + HEIGHT / 2))
    for _ in 1 2 3 4 5 6 7 8 9 10; do xdotool click 5; done
    xdotool mousemove $((X + 20)) $((Y + 20))
}
# The Forget buttons of the trusted rows, top to bottom, once two looks agree:
# the narrow red titles ("Remove all iPads" is far wider).
forget_buttons() { red_titles | awk '$3 < 70'; }
forgets_at_rest() {
    local look
    look=$(forget_buttons)
    sleep 0.3
    [[ $look == "$(forget_buttons)" && $(grep -c . <<<"$look") == "$1" ]] || return 1
    mapfile -t forgets <<<"$look"
}
click_at() { xdotool mousemove "$1" "$2" click 1; }
# Pairs a new iPad by the QR code of the open settings window ($1 names the
# row); its fingerprint in `newcomer`.
pair_new() {
    local mark
    mark=$(log_mark)
    scan_new "$1"
    [[ $answer == paired ]] || fail "$1: the new iPad said: $answer"
    read -r -t 30 answer <&"${PEER[0]}"
    [[ $answer == "trusted again" ]] || fail "$1: the new iPad, once paired, said: $answer"
    newcomer_paired() { log_since "$mark" | grep -q "Paired with "; }
    within 10 newcomer_paired || fail "$1: vesk-xt did not log the pairing"
    newcomer=$(log_since "$mark" | grep -m1 "Paired with " | grep -oE "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}")
}
# Starts vesk-xt on an empty log, opens its settings window and pairs a new
# iPad by the QR code ($1 names the row); its fingerprint in `newcomer`.
start_and_pair() {
    start_listening "$1" 60
    open_settings "$1"
    pair_new "$1"
}
# Forget on the trusted row $2 (1 the top one) of $3 rows; waits until the log says it is done.
forget_row() {
    local mark x y
    scroll_to_foot
    within 15 forgets_at_rest "$3" || fail "$1: not $3 Forget buttons in the settings window: $(forget_buttons | tr '\n' ';')"
    mark=$(log_mark)
    read -r x y _ <<<"${forgets[$2 - 1]}"
    click_at "$x" "$y"
    forgot_logged() { log_since "$mark" | grep -qE "Forgot |Could not forget "; }
    within 60 forgot_logged || fail "$1: the Forget said nothing"
    log_since "$mark" | grep -E "Forgot |Could not forget " | sed "s/^/$1 log: /"
}
# keyring_items.py on the keyring's bus; a daemon that ended meanwhile is named
# (gnome-keyring-daemon 42 can drop its bus connection on a new caller's first
# calls when the machine is busy), rather than seen later as a page that says
# the keyring does not answer.
items() {
    local status=0
    DBUS_SESSION_BUS_ADDRESS=$keyring_bus /usr/bin/python3 "$here/keyring_items.py" "$@" || status=$?
    kill -0 "$(cat "$VESK_SECRET_SERVICE_SCRATCH/keyring.pid")" 2>/dev/null ||
        fail "the keyring daemon ended during keyring_items.py $1 (not vesk-xt's doing)"
    return $status
}
trust_copies() { items copies com.ferrowgate.morvit.link.trust companion; }
restart_keyring() { env "${keyring_env[@]}" $VESK_SECRET_SERVICE_RESTART "$1" || fail "the keyring daemon did not start again ($1)"; }
# Holds the next keyring call of the member $1 (whichever call, unless
# named) until `let_go`.
hold_next_call() {
    rm -f "$holds/held" "$holds/release"
    echo "${1:-*}" >"$holds/hold.new" && mv "$holds/hold.new" "$holds/hold"
}
held() { [[ -e $holds/held ]]; }
let_go() { : >"$holds/release"; within 10 released || fail "$1: the held call was not let go"; }
released() { [[ ! -e $holds/held ]]; }
write_call=org.freedesktop.Secret.Collection.CreateItem
# The note beside the key folder, as a reset data folder loses it.
note_file=$XDG_DATA_HOME/vesk-xt/key-store
# Starts vesk-xt again, checks the stored list on its keyring, and ends it:
# $2... the iPads that must be trusted, after "--" those that must not.
check_after_restart() {
    local name=$1 fingerprint must=1
    shift
    start_listening "$name" 90
    sleep 3
    stop_vesk "$name"
    trust_copies | sed "s/^/$name copies after: /" | cut -c1-80
    stored_list >/dev/null
    grep -F '"' "$work/list.out" | sed "s/^/$name stored: /"
    for fingerprint in "$@"; do
        if [[ $fingerprint == -- ]]; then must=0; continue; fi
        if ((must)); then
            stored "$fingerprint" || fail "$name: $fingerprint is not trusted after a restart: $(cat "$work/list.out")"
        else
            ! stored "$fingerprint" || fail "$name: $fingerprint is trusted after a restart: $(cat "$work/list.out")"
        fi
    done
}
# Starts vesk-xt on an empty log and waits $2 s for its Wi-Fi listener; $port is then its port.
start_listening() {
    : >"$work/vesk.log"
    start_vesk
    within "$2" logged "Wi-Fi: listening on port " || fail "$1: the Wi-Fi listener did not start"
    port=$(grep -m1 -oE "Wi-Fi: listening on port [0-9]+" "$work/vesk.log" | grep -oE "[0-9]+$")
}
# Whatever vesk-xt said of the keyring and the trusted list since the mark $2.
say_log() { log_since "$2" | grep -iE "keyring|list|trusted|key store|pairing key|older|newer|wait" | sed "s/^/$1 log: /"; }


if [[ $row == OLDER ]]; then
    # P1 paired; the keyrings folder is copied (a backup); P2 paired, P1
    # forgotten: the account's keyring holds {P2}, the copy {P1}, stamped lower.
    start_listening OLDER 60
    open_settings OLDER
    pair_new OLDER
    p1=$newcomer
    mkdir -p "$VESK_SECRET_SERVICE_SCRATCH/another-data"
    cp -a "$keyrings" "$VESK_SECRET_SERVICE_SCRATCH/another-data/keyrings" || fail "OLDER: cannot copy the keyrings folder"
    trust_copies | sed 's/^/OLDER copy kept: /' | cut -c1-80
    press_pair OLDER
    pair_new OLDER
    p2=$newcomer
    forget_row OLDER 1 2
    log_since 0 | grep -qE "Forgot .*$p1" || fail "OLDER: the Forget of $p1 was not done"
    ! stored "$p1" && stored "$p2" || fail "OLDER: the stored list is not {$p2}: $(cat "$work/list.out")"
    trust_copies | sed 's/^/OLDER account keyring: /' | cut -c1-80
    echo "OLDER: $p1 paired, the folder copied, $p2 paired, $p1 forgotten"
    stop_vesk OLDER

    # A daemon over the copy answers first.
    restart_keyring another
    mark=$(log_mark)
    start_vesk
    sleep 20
    open_settings OLDER
    scroll_to_foot
    sleep 1
    shot older-copy-answers
    # A fresh start knows no list but the keyring's: a trusted row now is the
    # copy's list taken as the one in use.
    within 10 forgets_at_rest 0 || fail "OLDER: while only the copy answers, the iPad page shows trusted rows ($(forget_buttons | grep -c .)): the copy's list is in use"
    say_log "OLDER (copy answers)" "$mark"
    trust_copies | sed 's/^/OLDER copy keyring now: /' | cut -c1-80
    # The copy's list is never the one in use without a word: taking {P1} would
    # let a forgotten iPad in again.
    if logged "it is the list in use now"; then
        fail "OLDER: vesk-xt took the copy's list as newer than the one stored last"
    fi
    logged "older copy" || fail "OLDER: vesk-xt said nothing of an older copy while the copy answered"
    # The account's own keyring answers again, with vesk-xt running.
    mark=$(log_mark)
    restart_keyring unlocked
    sleep 20
    shot older-own-back
    say_log "OLDER (own keyring back)" "$mark"
    stop_vesk OLDER
    start_listening OLDER 60
    sleep 3
    stop_vesk OLDER
    trust_copies | sed 's/^/OLDER account keyring after: /' | cut -c1-80
    stored_list >/dev/null
    grep -F '"' "$work/list.out" | sed 's/^/OLDER stored: /'
    stored "$p2" || fail "OLDER: $p2 was told \"paired\", yet after the copy answered it is not trusted: $(cat "$work/list.out")"
    ! stored "$p1" || fail "OLDER: the Forget of $p1 was lost: after the copy answered it is trusted again: $(cat "$work/list.out")"
    echo "OLDER: after the older copy answered first, $p2 is still trusted and $p1 still forgotten"
    echo "PASS"
    exit 0
fi

if [[ $row == OLDERLIVE ]]; then
    # vesk-xt runs with {P1, P2} stored; the keyrings folder was copied when
    # only P1 was paired. The copy's daemon takes the name while vesk-xt runs;
    # Forget on P2 then; the account's own daemon comes back. Whatever the
    # Forget was said to do holds after a restart, and P1 stays trusted.
    start_listening OLDERLIVE 60
    open_settings OLDERLIVE
    pair_new OLDERLIVE
    p1=$newcomer
    mkdir -p "$VESK_SECRET_SERVICE_SCRATCH/another-data"
    cp -a "$keyrings" "$VESK_SECRET_SERVICE_SCRATCH/another-data/keyrings" || fail "OLDERLIVE: cannot copy the keyrings folder"
    press_pair OLDERLIVE
    pair_new OLDERLIVE
    p2=$newcomer
    mark=$(log_mark)
    restart_keyring another
    sleep 15
    say_log "OLDERLIVE (copy answers)" "$mark"
    mark=$(log_mark)
    scroll_to_foot
    sleep 1
    shot olderlive-copy
    echo "OLDERLIVE: while the copy answers, the iPad page shows $(forget_buttons | grep -c .) Forget buttons"
    if within 5 forgets_at_rest 2; then
        read -r x y _ <<<"${forgets[1]}"
        click_at "$x" "$y"
        forgot_logged() { log_since "$mark" | grep -qE "Forgot |Could not forget "; }
        within 60 forgot_logged || fail "OLDERLIVE: the Forget of $p2 said nothing"
        say_log "OLDERLIVE (Forget of $p2 while the copy answers)" "$mark"
        log_since "$mark" | grep -E "Forgot |Could not forget " | sed "s/^/OLDERLIVE log: /"
    fi
    if log_since "$mark" | grep -qE "Forgot .*$p2"; then p2_outcome=forgot; else p2_outcome=kept; fi
    shot olderlive-forget
    items copies com.ferrowgate.morvit.link.trust companion | sed 's/^/OLDERLIVE copy keyring: /' | cut -c1-80
    mark=$(log_mark)
    restart_keyring unlocked
    sleep 20
    say_log "OLDERLIVE (own keyring back)" "$mark"
    shot olderlive-own-back
    stop_vesk OLDERLIVE
    : >"$work/vesk.log"
    start_vesk
    sleep 20
    say_log "OLDERLIVE (restart)" 0
    stop_vesk OLDERLIVE
    trust_copies | sed 's/^/OLDERLIVE account keyring after: /' | cut -c1-80
    stored_list >/dev/null
    grep -F '"' "$work/list.out" | sed 's/^/OLDERLIVE stored: /'
    stored "$p1" || fail "OLDERLIVE: $p1 was never forgotten, yet it is not trusted: $(cat "$work/list.out")"
    case $p2_outcome in
        forgot) ! stored "$p2" || fail "OLDERLIVE: $p2 was said forgotten while the copy answered, yet it is trusted after the own keyring came back: $(cat "$work/list.out")" ;;
        kept) stored "$p2" || fail "OLDERLIVE: $p2 was not forgotten, yet it is not trusted: $(cat "$work/list.out")" ;;
    esac
    echo "OLDERLIVE: $p2 $p2_outcome while the copy answered; the stored list agrees after the own keyring came back"
    echo "PASS"
    exit 0
fi

if [[ $row == OLDCOLLECTION ]]; then
    # P1 paired: its list is copied into a second collection "old" of the
    # same keyrings folder; P2 paired into the login collection.
    start_listening OLDCOLLECTION 60
    open_settings OLDCOLLECTION
    pair_new OLDCOLLECTION
    p1=$newcomer
    read -r _ _ _ p1_list <<<"$(trust_copies | grep '^login ')"
    attributes=$(items attributes com.ferrowgate.morvit.link.trust companion login) || fail "OLDCOLLECTION: no attributes: $attributes"
    echo "OLDCOLLECTION: the list of {$p1}: $attributes"
    press_pair OLDCOLLECTION
    pair_new OLDCOLLECTION
    p2=$newcomer
    stop_vesk OLDCOLLECTION
    items make-collection old >/dev/null || fail "OLDCOLLECTION: the collection old was not made"
    # shellcheck disable=SC2086 # the attributes are words
    items store old "$p1_list" "com.ferrowgate.morvit.link.trust" $attributes >/dev/null ||
        fail "OLDCOLLECTION: the old list was not stored"
    trust_copies | sed 's/^/OLDCOLLECTION copies: /' | cut -c1-80
    restart_keyring locked
    items unlock old || fail "OLDCOLLECTION: the collection old could not be unlocked"
    trust_copies | sed 's/^/OLDCOLLECTION copies, login locked: /' | cut -c1-80
    : >"$work/vesk.log"
    start_vesk
    sleep 20
    open_settings OLDCOLLECTION
    scroll_to_foot
    sleep 1
    shot oldcollection-login-locked
    # A fresh start knows no list but the keyring's: a trusted row now is old's.
    within 10 forgets_at_rest 0 || fail "OLDCOLLECTION: with login locked, the iPad page shows trusted rows ($(forget_buttons | grep -c .)): old's list is in use"
    say_log "OLDCOLLECTION (login locked)" 0
    logged "Wi-Fi: listening on port " && echo "OLDCOLLECTION: NOTE: Wi-Fi listens while login is locked"
    logged "it is the list in use now" && fail "OLDCOLLECTION: vesk-xt took the old collection's list as the list in use"
    mark=$(log_mark)
    items unlock login || fail "OLDCOLLECTION: login could not be unlocked"
    within 30 logged "Wi-Fi: listening on port " || echo "OLDCOLLECTION: NOTE: login unlocked, Wi-Fi did not listen within 30 s"
    sleep 3
    shot oldcollection-login-open
    say_log "OLDCOLLECTION (login unlocked)" "$mark"
    forget_row OLDCOLLECTION 1 2
    log_since "$mark" | grep -qE "Forgot .*$p1" || fail "OLDCOLLECTION: the Forget of $p1 was not done"
    stop_vesk OLDCOLLECTION
    start_listening OLDCOLLECTION 60
    sleep 3
    stop_vesk OLDCOLLECTION
    trust_copies | sed 's/^/OLDCOLLECTION copies after: /' | cut -c1-80
    stored_list >/dev/null
    grep -F '"' "$work/list.out" | sed 's/^/OLDCOLLECTION stored: /'
    stored "$p2" || fail "OLDCOLLECTION: $p2 is not trusted after $p1 was forgotten: $(cat "$work/list.out")"
    ! stored "$p1" || fail "OLDCOLLECTION: $p1 was said forgotten, yet it is trusted after a restart: $(cat "$work/list.out")"
    echo "OLDCOLLECTION: with the old collection open and login locked, then unlocked, forgetting $p1 kept $p2"
    echo "PASS"
    exit 0
fi
if [[ $row == ENDHELD ]]; then
    start_and_pair ENDHELD
    p1=$newcomer
    press_pair ENDHELD
    pair_new ENDHELD
    p2=$newcomer
    scroll_to_foot
    within 15 forgets_at_rest 2 || fail "ENDHELD: not two Forget buttons: $(forget_buttons | tr '\n' ';')"
    mark=$(log_mark)
    hold_next_call "$write_call"
    read -r x y _ <<<"${forgets[0]}"
    click_at "$x" "$y"
    within 15 held || fail "ENDHELD: the Forget of $p1 wrote nothing"
    echo "ENDHELD: the Forget of $p1 is written; the write is held"
    # Past the session bus's 25 s limit.
    sleep 30
    shot endheld-timed-out
    log_since "$mark" | grep -E "Forgot |Could not forget " | sed 's/^/ENDHELD log: /'
    stop_vesk ENDHELD
    held || fail "ENDHELD: the held write was answered before the end"
    log_since "$mark" | grep -iE "still running" | sed 's/^/ENDHELD log: /'
    start_listening ENDHELD 90
    open_settings ENDHELD
    press_pair ENDHELD
    pair_new ENDHELD
    p3=$newcomer
    echo "ENDHELD: in the next run $p3 was told \"paired\"; the first run's write lands now"
    let_go ENDHELD
    sleep 5
    trust_copies | sed 's/^/ENDHELD copies, the late write in: /' | cut -c1-80
    stop_vesk ENDHELD
    check_after_restart ENDHELD "$p2" "$p3"
    say_log "ENDHELD (restart)" 0
    echo "ENDHELD: $p1's Forget written, held past the limit and past the end, then $p3 paired: $p2 and $p3 trusted after a restart; $p1 $(stored "$p1" && echo trusted || echo forgotten)"
    echo "PASS"
    exit 0
fi

if [[ $row == CUTPAIR ]]; then
    start_and_pair CUTPAIR
    p1=$newcomer
    press_pair CUTPAIR
    within 30 qr_ready || fail "CUTPAIR: no pairing QR code could be read from the settings window"
    last_qr=$(qr_text)
    mark=$(log_mark)
    hold_next_call "$write_call"
    echo "scan $port $last_qr" >&"${PEER[1]}"
    within 30 held || fail "CUTPAIR: the pairing wrote nothing"
    newcomer_logged() { log_since "$mark" | grep -qF "is connecting to pair"; }
    within 10 newcomer_logged || fail "CUTPAIR: vesk-xt did not log the new iPad"
    cut=$(log_since "$mark" | grep -m1 "is connecting to pair" | grep -oE "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}")
    sleep 3
    stop_vesk CUTPAIR
    read -r -t 30 answer <&"${PEER[0]}" || answer="(nothing)"
    echo "CUTPAIR: $cut's save is held; vesk-xt ended 3 s later and the iPad was told: $answer"
    [[ $answer != paired ]] || fail "CUTPAIR: $cut was told \"paired\" with its save still held"
    ! log_since "$mark" | grep -qF "Paired with" || fail "CUTPAIR: vesk-xt logged the pairing its save still held"
    start_listening CUTPAIR 90
    open_settings CUTPAIR
    press_pair CUTPAIR
    pair_new CUTPAIR
    p2=$newcomer
    let_go CUTPAIR
    echo "CUTPAIR: $p2 paired in the next run; $cut's save lands now"
    sleep 5
    trust_copies | sed 's/^/CUTPAIR copies, the late save in: /' | cut -c1-80
    stop_vesk CUTPAIR
    check_after_restart CUTPAIR "$p1" "$p2" -- "$cut"
    # And the windows: the rows of a start after the late save.
    : >"$work/vesk.log"
    start_vesk
    within 90 logged "Wi-Fi: listening on port " || fail "CUTPAIR: Wi-Fi did not listen"
    open_settings CUTPAIR
    scroll_to_foot
    within 15 forgets_at_rest 2 || fail "CUTPAIR: not two trusted rows: $(forget_buttons | tr '\n' ';')"
    shot cutpair-rows
    say_log "CUTPAIR (restart)" 0
    stop_vesk CUTPAIR
    check_after_restart CUTPAIR "$p1" "$p2" -- "$cut"
    echo "CUTPAIR: $cut, cut short while its save waited, is not trusted at two starts after the save landed; $p1 and $p2 are"
    echo "PASS"
    exit 0
fi

if [[ $row == STALELOCKED ]]; then
    start_and_pair STALELOCKED
    p1=$newcomer
    items make-collection old >/dev/null || fail "STALELOCKED: the collection old was not made"
    items copy-ours login old >/dev/null || fail "STALELOCKED: our items were not copied into old"
    # Locked at once, as a collection with a password of its own stays: an
    # open copy seen older would be cleared away by the next store.
    items lock old || fail "STALELOCKED: old could not be locked"
    press_pair STALELOCKED
    pair_new STALELOCKED
    p2=$newcomer
    stop_vesk STALELOCKED
    restart_keyring unlocked
    trust_copies | sed 's/^/STALELOCKED copies: /' | cut -c1-80
    trust_copies | grep -q '^old locked ' || fail "STALELOCKED: the copy in old is not locked: $(trust_copies)"
    for start in 1 2; do
        : >"$work/vesk.log"
        start_vesk
        within 60 logged "Wi-Fi: listening on port " || {
            say_log "STALELOCKED (start $start)" 0
            fail "STALELOCKED: start $start: Wi-Fi does not listen beside the locked copy"
        }
        open_settings STALELOCKED
        scroll_to_foot
        within 15 forgets_at_rest 2 || fail "STALELOCKED: start $start: not two trusted rows: $(forget_buttons | tr '\n' ';')"
        shot "stalelocked-$start"
        say_log "STALELOCKED (start $start)" 0
        ! logged "keyring is locked" || fail "STALELOCKED: start $start: the open login keyring was called locked"
        stop_vesk STALELOCKED
        trust_copies | sed "s/^/STALELOCKED copies after start $start: /" | cut -c1-80
    done
    echo "STALELOCKED: beside a locked stale copy in old, Wi-Fi listened and $p1 and $p2 were listed at two starts"
    echo "PASS"
    exit 0
fi

if [[ $row == NOTELOST ]]; then
    start_and_pair NOTELOST
    p1=$newcomer
    press_pair NOTELOST
    pair_new NOTELOST
    p2=$newcomer
    stop_vesk NOTELOST
    mkdir -p "$VESK_SECRET_SERVICE_SCRATCH/another-data"
    cp -a "$keyrings" "$VESK_SECRET_SERVICE_SCRATCH/another-data/keyrings" || fail "NOTELOST: cannot copy the keyrings folder"
    start_listening NOTELOST 60
    open_settings NOTELOST
    press_pair NOTELOST
    pair_new NOTELOST
    p3=$newcomer
    stop_vesk NOTELOST
    echo "NOTELOST: the copy holds {$p1, $p2}; the account's keyring {$p1, $p2, $p3}"
    rm -f "$note_file" || fail "NOTELOST: the note could not be removed"
    restart_keyring another
    start_listening NOTELOST 60
    open_settings NOTELOST
    forget_row NOTELOST 1 2
    log_since 0 | grep -qE "Forgot .*$p1" || fail "NOTELOST: the Forget of $p1 was not done in the copy's list"
    say_log "NOTELOST (copy answers)" 0
    mark=$(log_mark)
    restart_keyring unlocked
    sleep 20
    shot notelost-own-back
    say_log "NOTELOST (own keyring back)" "$mark"
    stop_vesk NOTELOST
    check_after_restart NOTELOST "$p2" "$p3" -- "$p1"
    echo "NOTELOST: with the note lost and the copy first, $p1 forgotten there stays forgotten, and $p2 and $p3 stay trusted"
    echo "PASS"
    exit 0
fi

if [[ $row == LATEKEYRING ]]; then
    start_and_pair LATEKEYRING
    p1=$newcomer
    known=$(grep -m1 -oE "This computer's link fingerprint: [0-9A-F]{4}-[0-9A-F]{4}" "$work/vesk.log" | grep -oE "[0-9A-F]{4}-[0-9A-F]{4}$")
    [[ -n $known ]] || fail "LATEKEYRING: no link fingerprint logged"
    stop_vesk LATEKEYRING
    # The identity's key items, whichever preset names them.
    identity_items() {
        local label
        for label in com.ferrowgate.morvit.link.companion-identity com.ferrowgate.morvit.link.mac-identity; do
            items copies "$label" private-key
        done
    }
    identity_before=$(identity_items)
    [[ -n $identity_before ]] || fail "LATEKEYRING: no identity item in the keyring"
    rm -f "$note_file" || fail "LATEKEYRING: the note could not be removed"
    restart_keyring stopped
    : >"$work/vesk.log"
    start_vesk
    sleep 12
    restart_keyring unlocked
    # The key the iPads know: in use, or offered by name.
    known_kept() {
        grep -qE "This computer's link fingerprint: $known|your keyring holds another pairing key of this computer's, $known" "$work/vesk.log"
    }
    for start in 1 2; do
        within 60 known_kept || {
            say_log "LATEKEYRING (start $start)" 0
            fail "LATEKEYRING: start $start: the key the iPads know ($known) is neither in use nor offered"
        }
        grep -E "link fingerprint|another pairing key|new key|key files" "$work/vesk.log" | sed "s/^/LATEKEYRING start $start log: /"
        open_settings LATEKEYRING
        # The page's head, where the key found is offered.
        eval "$(xdotool getwindowgeometry --shell "$window")"
        xdotool mousemove $((X + WIDTH * 2 / 3)) $((Y + HEIGHT / 2))
        for _ in 1 2 3 4 5 6 7 8 9 10; do xdotool click 4; done
        sleep 2
        shot "latekeyring-$start"
        # The key found is offered under "This computer", near the foot.
        scroll_to_foot
        sleep 1
        shot "latekeyring-$start-foot"
        stop_vesk LATEKEYRING
        [[ $(identity_items) == "$identity_before" ]] ||
            fail "LATEKEYRING: start $start: the keyring's identity changed"
        : >"$work/vesk.log"
        [[ $start == 2 ]] || start_vesk
    done
    echo "LATEKEYRING: the note lost and the keyring 12 s late: $known was in use or offered at two starts, and the keyring's identity is unchanged"
    echo "PASS"
    exit 0
fi
start_listening HELD 60
open_settings HELD
scan_new HELD
[[ $answer == paired ]] || fail "HELD: the first iPad said: $answer"
read -r -t 30 answer <&"${PEER[0]}"
[[ $answer == "trusted again" ]] || fail "HELD: the first iPad, once paired, said: $answer"
press_pair HELD
scan_new HELD
[[ $answer == paired ]] || fail "HELD: the second iPad said: $answer"
read -r -t 30 answer <&"${PEER[0]}"
[[ $answer == "trusted again" ]] || fail "HELD: the second iPad, once paired, said: $answer"
two_paired() { (($(paired_fingerprints | wc -l) == 2)); }
within 10 two_paired || fail "HELD: vesk-xt logged $(paired_fingerprints | wc -l) pairings, not 2"
echo "HELD: two iPads paired: $(paired_fingerprints | grep -oE "[0-9A-F-]{19}$" | tr '\n' ' ')"
mapfile -t fingerprints < <(paired_fingerprints | grep -oE "[0-9A-F-]{19}$")
((${#fingerprints[@]} == 2)) || fail "HELD: vesk-xt logged ${#fingerprints[@]} pairings, not 2"
for fingerprint in "${fingerprints[@]}"; do
    stored "$fingerprint" || fail "HELD: the stored list does not hold $fingerprint, paired: $(cat "$work/list.out")"
done

# The rows show the iPads in the order they were paired.
row_fingerprints=("${fingerprints[@]}")

# HELDPAIR: a pairing code is opened first; a new iPad scans it while the
# first Forget's call waits.
if [[ $row == HELDPAIR ]]; then
    press_pair HELDPAIR
    within 30 qr_ready || fail "HELDPAIR: no pairing QR code could be read from the settings window"
    last_qr=$(qr_text)
fi
scroll_to_foot
within 15 forgets_at_rest 2 || fail "HELD: not two Forget buttons in the settings window: $(forget_buttons | tr '\n' ';')"
shot held-rows

mark=$(log_mark)
hold_next_call
read -r x y _ <<<"${forgets[0]}"
click_at "$x" "$y"
within 15 held || fail "HELD: Forget on the first row made no keyring call"
echo "HELD: Forget on ${row_fingerprints[0]}; its call is held: $(grep -m1 '^held ' "$work/journal")"
sleep 1
shot held-waiting
held || fail "HELD: the first Forget's call was answered before the second Forget"
# The second row's Forget where it is now (the first row may show that it waits).
read -r x y _ <<<"$(forget_buttons | tail -1)"
click_at "$x" "$y"
if [[ $row == HELDPAIR ]]; then
    sleep 1
    echo "scan $port $last_qr" >&"${PEER[1]}"
    newcomer_logged() { log_since "$mark" | grep -qF "is connecting to pair"; }
    within 20 newcomer_logged || fail "HELDPAIR: vesk-xt did not log the new iPad"
    newcomer=$(log_since "$mark" | grep -m1 "is connecting to pair" | grep -oE "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}")
    held || fail "HELDPAIR: the first Forget's call was answered before the new iPad asked to pair"
    echo "HELDPAIR: the new iPad $newcomer asks to pair while the first Forget's call waits"
fi
# Past the session bus's 25 s limit for an answer, unless the run asks for a
# keyring that is only slow (VESK_TRUSTED_HOLD seconds).
sleep "$hold_for"
shot held-timed-out
let_go HELD
echo "HELD: the held call was let go $hold_for s later"
# Each Forget says how it ended.
outcome() {
    if log_since "$mark" | grep -qE "Forgot .*$1"; then
        echo forgot
    elif log_since "$mark" | grep -qE "Could not forget .*$1"; then
        echo refused
    fi
}
both_ended() { [[ -n $(outcome "${row_fingerprints[0]}") && -n $(outcome "${row_fingerprints[1]}") ]]; }
within 60 both_ended || fail "HELD: not both Forgets said how they ended: $(log_since "$mark" | grep -i forg)"
shot held-ended
log_since "$mark" | grep -iE "forg|keyring|list" | sed 's/^/HELD log: /'
outcomes=("$(outcome "${row_fingerprints[0]}")" "$(outcome "${row_fingerprints[1]}")")
if [[ $row == HELDPAIR ]]; then
    read -r -t 90 answer <&"${PEER[0]}" || fail "HELDPAIR: the new iPad did not answer"
    echo "HELDPAIR: the new iPad $newcomer was told: $answer"
    [[ $answer != paired ]] || { read -r -t 60 again <&"${PEER[0]}"; echo "HELDPAIR: it then said: ${again:-nothing}"; }
    log_since "$mark" | grep -iE "pair" | sed 's/^/HELDPAIR log: /'
fi
stop_vesk HELD
: >"$work/vesk.log"
start_vesk
within 90 logged "Wi-Fi: listening on port " || fail "HELD: after the restart the Wi-Fi listener did not start"
port=$(grep -m1 -oE "Wi-Fi: listening on port [0-9]+" "$work/vesk.log" | grep -oE "[0-9]+$")
stored_list >/dev/null
for i in 0 1; do
    case ${outcomes[i]} in
        forgot) ! stored "${row_fingerprints[i]}" ||
            fail "HELD: ${row_fingerprints[i]} was said forgotten, yet after a restart it is trusted: $(cat "$work/list.out")" ;;
        refused) stored "${row_fingerprints[i]}" ||
            fail "HELD: the Forget of ${row_fingerprints[i]} was refused, yet after a restart it is not trusted: $(cat "$work/list.out")" ;;
    esac
done
no_other_copy_claimed() {
    for claim in "now held an older copy" "now held another list" "now held a damaged list" "holds an older copy"; do
        ! grep -F "$claim" "$work/vesk.log" "$work/launch.log" || fail "$1: with one keyring, vesk-xt claimed another copy: $claim"
    done
}
no_other_copy_claimed HELD
if [[ $row == HELDPAIR ]]; then
    if [[ $answer == paired ]]; then
        stored "$newcomer" || fail "HELDPAIR: $newcomer was told \"paired\", yet after a restart it is not trusted: $(cat "$work/list.out")"
        echo "HELDPAIR: told \"paired\" during the held call, and trusted after a restart"
    else
        echo "HELDPAIR: not told \"paired\"; after a restart it is $(stored "$newcomer" && echo trusted || echo not trusted)"
    fi
fi
echo "HELD: first row ${outcomes[0]}, second row ${outcomes[1]}; after a restart the stored list agrees"
grep -F '"' "$work/list.out" | sed 's/^/HELD stored: /'

# LATE
open_settings LATE
press_pair LATE
within 30 qr_ready || fail "LATE: no pairing QR code could be read from the settings window"
last_qr=$(qr_text)
mark=$(log_mark)
hold_next_call
echo "scan $port $last_qr" >&"${PEER[1]}"
within 30 held || fail "LATE: the pairing made no keyring call"
echo "LATE: a new iPad scans the QR code; a keyring call is held: $(grep '^held ' "$work/journal" | tail -1)"
sleep "$pair_hold_for"
let_go LATE
read -r -t 90 answer <&"${PEER[0]}" || fail "LATE: the new iPad did not answer"
newcomer_logged() { log_since "$mark" | grep -qF "is connecting to pair"; }
within 10 newcomer_logged || fail "LATE: vesk-xt did not log the new iPad"
newcomer=$(log_since "$mark" | grep -m1 "is connecting to pair" | grep -oE "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}")
echo "LATE: the new iPad $newcomer was told: $answer"
if [[ $answer == paired ]]; then
    read -r -t 60 again <&"${PEER[0]}"
    echo "LATE: it then said: ${again:-nothing}"
fi
log_since "$mark" | grep -iE "pair|keyring|list" | sed 's/^/LATE log: /'
stop_vesk LATE
: >"$work/vesk.log"
start_vesk
within 90 logged "Wi-Fi: listening on port " || fail "LATE: after the restart the Wi-Fi listener did not start"
if [[ $answer == paired ]]; then
    stored "$newcomer" || fail "LATE: $newcomer was told \"paired\", yet after a restart it is not trusted: $(cat "$work/list.out")"
    echo "LATE: told \"paired\", and trusted after a restart"
else
    stored_list >/dev/null
    echo "LATE: not told \"paired\"; after a restart it is $(stored "$newcomer" && echo trusted || echo not trusted)"
fi
grep -F '"' "$work/list.out" | sed 's/^/LATE stored: /'
no_other_copy_claimed LATE
stop_vesk LATE-RESTART
echo "PASS"
