#!/usr/bin/env bash
# vesk-xt's own windows stay out of what Display mode streams, whatever the host
# is called. vesk-xt runs in a host-name (UTS) namespace of its own, so the test
# can rename its host as a user would: its settings window, which shows the
# pairing QR code, is made while the host has a second name, and the host is
# then renamed to a third name, or back to the first, before a cable iPad asks
# for Display mode on the main display and decodes what comes. zbarimg reads the
# QR code from the screen; from the decoded picture it must not, and the
# window's area there is one flat grey. A round with one rename before the
# window is made stands beside them. The screen and the decoded picture of each
# round stay in SHOTS. The rename needs root (as CI runs); others skip.
# Usage: vesk-xt-own-windows-e2e.sh VESK_XT IPAD_PEER SHOTS. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)

more_tools=(zbarimg import convert xwininfo xprop xdotool unshare nsenter hostname)
source "$here/e2e-session.sh"
unshare --uts true 2>/dev/null || { echo "SKIP: no host-name namespace can be made here (needs root)"; exit 77; }

rm -rf "$shots"
mkdir -p "$shots"
echo "screenshots: $shots"
echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"

# The grey the capture paints over the program's own windows.
blank=60

# One round: vesk-xt starts on host FIRST, its settings window is made on
# SECOND, and Display mode starts on host LAST.
round() {
    local name=$1 first=$2 second=$3 last=$4
    coproc PEER { exec "$peer" --display 2>>"$work/peer.err"; }
    local peer_pid=$PEER_PID
    pids+=($peer_pid)
    read -r -t 20 line <&"${PEER[0]}" || fail "$name: the iPad did not start"
    [[ $line == USBMUXD_SOCKET_ADDRESS=* ]] || fail "$name: the iPad said: $line"
    export USBMUXD_SOCKET_ADDRESS=${line#*=}

    : >"$work/vesk.log"
    # unshare gives vesk-xt its own host name and execs it, keeping the process id.
    unshare --uts -- bash -c 'hostname "$1" && exec "$2"' - "$first" "$vesk" >"$work/vesk.log" 2>&1 &
    local vesk_pid=$!
    pids+=($vesk_pid)
    name_host() { nsenter --uts --target "$vesk_pid" hostname "$1" || fail "$name: cannot rename the host to $1"; }
    within 30 logged "receiver: started" || fail "$name: vesk-xt did not start"
    echo plug >&"${PEER[1]}"
    read -r -t 60 line <&"${PEER[0]}" || fail "$name: the cable iPad was not admitted"
    [[ $line == admitted ]] || fail "$name: the iPad said: $line"

    # The settings window, opened by launching again, made under the second name:
    # vesk-xt's one shown window (no tray runs).
    name_host "$second"
    "$vesk" >>"$work/launch.log" 2>&1 || fail "$name: launching again failed"
    # The wait needs a window found: the pipeline alone succeeds with none.
    settings_window() { xdotool search --onlyvisible --classname '^vesk-xt$' 2>/dev/null | head -1; }
    has_settings_window() { [[ -n $(settings_window) ]]; }
    within 20 has_settings_window || fail "$name: the settings window did not open"
    local window
    window=$(settings_window)
    local machine
    machine=$(xprop -id "$window" WM_CLIENT_MACHINE | sed -nE 's/.*= "(.*)"$/\1/p')
    [[ $machine == "$second" ]] || fail "$name: the settings window names the host \"$machine\", not \"$second\""
    screen_qr() {
        import -window root -depth 8 "$shots/$name-screen.png" 2>/dev/null &&
            [[ $(zbarimg -q --raw "$shots/$name-screen.png" 2>/dev/null | head -1) == MORVIT-PAIR:* ]]
    }
    # With an iPad paired the page offers "Pair", its lowest light button, once
    # it has come to rest: the same place in two looks in a row.
    pair_at_rest() {
        local look again
        look=$(capsules "$window" | tail -1)
        [[ -n $look ]] || return 1
        sleep 0.2
        again=$(capsules "$window" | tail -1)
        [[ $look == "$again" ]] || return 1
        read -r pair_x pair_y _ <<<"$again"
    }
    screen_qr && fail "$name: a pairing QR code shows before Pair was clicked"
    within 15 pair_at_rest || fail "$name: no Pair button in the settings window"
    xdotool mousemove "$pair_x" "$pair_y" click 1
    within 20 screen_qr || fail "$name: no pairing QR code could be read from the screen after Pair at $pair_x,$pair_y"

    name_host "$last"
    echo show >&"${PEER[1]}"
    read -r -t 40 line <&"${PEER[0]}" || fail "$name: Display mode did not start"
    [[ $line == "streaming 1920x1080" ]] || fail "$name: the iPad said: $line"
    echo "shot $work/stream.ppm" >&"${PEER[1]}"
    read -r -t 20 line <&"${PEER[0]}" || fail "$name: no picture from the stream"
    [[ $line == shot ]] || fail "$name: the iPad said: $line"
    convert "$work/stream.ppm" "$shots/$name-stream.png" || fail "$name: cannot convert the decoded picture"

    local decoded
    decoded=$(zbarimg -q --raw "$shots/$name-stream.png" 2>/dev/null | head -1)
    [[ -z $decoded ]] || fail "$name: the QR code was read from the stream (${decoded:0:20}...)"
    # The window's inside, a few pixels in from its edges: its mean and spread per channel.
    eval "$(xwininfo -id "$window" | sed -nE 's/^ *Absolute upper-left X: *(-?[0-9]+)/x=\1/p;
        s/^ *Absolute upper-left Y: *(-?[0-9]+)/y=\1/p; s/^ *Width: *([0-9]+)/w=\1/p; s/^ *Height: *([0-9]+)/h=\1/p')"
    local area="$((w - 8))x$((h - 8))+$((x + 4))+$((y + 4))"
    local stats
    stats=$(convert "$shots/$name-stream.png" -crop "$area" +repage -format \
        '%[fx:round(255*mean.r)] %[fx:round(255*mean.g)] %[fx:round(255*mean.b)] %[fx:round(255*standard_deviation)]' info:)
    read -r red green blue spread <<<"$stats"
    for channel in "$red" "$green" "$blue"; do
        ((channel >= blank - 4 && channel <= blank + 4 && spread <= 3)) ||
            fail "$name: the window's area in the stream is not blank (mean $red $green $blue, spread $spread at $area)"
    done
    echo "$name: window made on \"$second\", streamed on \"$last\": QR read from the screen, not from the stream;" \
        "the window's area $area decodes to grey $red $green $blue (spread $spread)"

    exec {PEER[1]}>&-
    kill "$vesk_pid"
    reap "$vesk_pid" "$name: vesk-xt" 20
    ((status == 0)) || fail "$name: vesk-xt ended with status $status"
    reap "$peer_pid" "$name: the iPad" 20
}

round two-renames own-a.test own-b.test own-c.test
round rename-and-back own-a.test own-b.test own-a.test
round one-rename own-a.test own-b.test own-b.test
echo "PASS"
