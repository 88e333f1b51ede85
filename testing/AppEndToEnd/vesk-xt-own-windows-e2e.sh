#!/usr/bin/env bash
# vesk-xt's own windows stay out of what Display mode streams, however they were
# made and whatever the host is called.
# First round: under a GTK desktop's Qt theme (which would hand a file dialog to
# GTK, on an X connection of GTK's) the Save dialog of Diagnostics is still Qt's
# own, on Qt's connection: with it open (reached by clicks, as a user would), a
# cable iPad asks for Display mode on the main display and decodes what comes;
# the dialog's area there is one flat grey while the screen shows the dialog.
# Then vesk-xt runs in a host-name (UTS) namespace of its own, so the test can
# rename its host as a user would: its settings window, which shows the pairing
# QR code, is made while the host has a second name, and the host is then
# renamed to a third name, or back to the first, before the iPad asks for
# Display mode. zbarimg reads the QR code from the screen; from the decoded
# picture it must not, and the window's area there is one flat grey. A round
# with one rename before the window is made stands beside them. The screen and
# the decoded picture of each round stay in SHOTS. The renames need root (as CI
# runs); others skip after the first round.
# Usage: vesk-xt-own-windows-e2e.sh VESK_XT IPAD_PEER SHOTS. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)

more_tools=(zbarimg import convert xwininfo xprop xdotool unshare nsenter hostname)
source "$here/e2e-session.sh"
gtk_theme=$(find /usr/lib/*/qt6/plugins/platformthemes -name 'libqgtk3.so' 2>/dev/null | head -1)
[[ -n $gtk_theme ]] || { echo "SKIP: Qt's GTK platform theme is not installed (scripts/setup installs it)"; exit 77; }

rm -rf "$shots"
mkdir -p "$shots"
echo "screenshots: $shots"
echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"

# The grey the capture paints over the program's own windows.
blank=60

# Whether the area WxH+X+Y of the picture $1 is one flat grey of the blank (mean
# and spread per channel within a few levels); says what it found otherwise.
flat_blank() {
    local stats red green blue spread
    stats=$(convert "$1" -crop "$2" +repage -format \
        '%[fx:round(255*mean.r)] %[fx:round(255*mean.g)] %[fx:round(255*mean.b)] %[fx:round(255*standard_deviation)]' info:)
    read -r red green blue spread <<<"$stats"
    found="mean $red $green $blue, spread $spread"
    for channel in "$red" "$green" "$blue"; do
        ((channel >= blank - 4 && channel <= blank + 4 && spread <= 3)) || return 1
    done
}

# Starts the cable iPad and waits for its usbmuxd.
start_peer() {
    coproc PEER { exec "$peer" --display 2>>"$work/peer.err"; }
    peer_pid=$PEER_PID
    pids+=($peer_pid)
    read -r -t 20 line <&"${PEER[0]}" || fail "$1: the iPad did not start"
    [[ $line == USBMUXD_SOCKET_ADDRESS=* ]] || fail "$1: the iPad said: $line"
    export USBMUXD_SOCKET_ADDRESS=${line#*=}
}
# Plugs the iPad in, asks for Display mode on the main display and keeps a
# decoded picture as $shots/$1-stream.png.
stream_shot() {
    echo show >&"${PEER[1]}"
    read -r -t 40 line <&"${PEER[0]}" || fail "$1: Display mode did not start"
    [[ $line == "streaming 1920x1080" ]] || fail "$1: the iPad said: $line"
    echo "shot $work/stream.ppm" >&"${PEER[1]}"
    read -r -t 20 line <&"${PEER[0]}" || fail "$1: no picture from the stream"
    [[ $line == shot ]] || fail "$1: the iPad said: $line"
    convert "$work/stream.ppm" "$shots/$1-stream.png" || fail "$1: cannot convert the decoded picture"
}
# Ends vesk-xt ($1) and the iPad.
end_round() {
    exec {PEER[1]}>&-
    kill "$1"
    reap "$1" "$2: vesk-xt" 20
    ((status == 0)) || fail "$2: vesk-xt ended with status $status"
    reap "$peer_pid" "$2: the iPad" 20
}
# The settings window, opened by launching again: vesk-xt's one shown window (no
# tray runs). The wait needs a window found: the pipeline alone succeeds with none.
settings_window() { xdotool search --onlyvisible --classname '^vesk-xt$' 2>/dev/null | head -1; }
has_settings_window() { [[ -n $(settings_window) ]]; }

# The secondary (raised) capsules in window $1 as the screen shows it, top to
# bottom and left to right: "x y width height" each, x and y the middle in root
# coordinates. A capsule is an area of the raised ground's grey, a button's
# height high and wider than a small button.
raised_capsules() {
    eval "$(xdotool getwindowgeometry --shell "$1")" || return 1
    import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" -depth 8 "ppm:$work/raised.ppm" 2>/dev/null || return 1
    convert "$work/raised.ppm" -colorspace gray -fx '(u*255 >= 41 && u*255 <= 46) ? 1 : 0' \
        -define connected-components:verbose=true -connected-components 4 null: 2>/dev/null |
        awk -v left="$X" -v top="$Y" '$NF == "gray(255)" {
            split($2, box, /[x+]/)
            w = box[1]; h = box[2]
            if (h >= 36 && h <= 44 && w >= 60) print left + box[3] + int(w / 2), top + box[4] + int(h / 2), w, h
        }' | sort -n -k2,2 -k1,1
}

# The Save dialog of Diagnostics open under a GTK desktop's theme: Qt's own, on
# Qt's connection, not GTK's file chooser.
save_dialog_round() {
    local name=save-dialog
    start_peer "$name"
    : >"$work/vesk.log"
    # GTK's libraries keep caches for the life of the process: those are not leaks of vesk-xt's.
    QT_QPA_PLATFORMTHEME=gtk3 GDK_BACKEND=x11 NO_AT_BRIDGE=1 LSAN_OPTIONS="suppressions=$here/gtk-theme-lsan.supp" \
        "$vesk" >"$work/vesk.log" 2>&1 &
    local vesk_pid=$!
    pids+=($vesk_pid)
    within 30 logged "receiver: started" || fail "$name: vesk-xt did not start"
    echo plug >&"${PEER[1]}"
    read -r -t 60 line <&"${PEER[0]}" || fail "$name: the cable iPad was not admitted"
    [[ $line == admitted ]] || fail "$name: the iPad said: $line"
    "$vesk" >>"$work/launch.log" 2>&1 || fail "$name: launching again failed"
    within 20 has_settings_window || fail "$name: the settings window did not open"
    local window
    window=$(settings_window)
    # One click, once the window is painted and in its place: a window just mapped on a
    # busy machine may not have laid out its rail yet, and a click then goes nowhere.
    # The page it opens on ends in a light button ("Pair") that comes to rest once it is.
    within 15 lowest_capsule_at_rest "$window" || fail "$name: the settings window did not come to rest"
    # The rail's seventh item, Diagnostics: the rail lies 12 points inside the
    # window, its items 58 high and 2 apart from 10 down, the lower two after a
    # separator of 13.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + 12 + 42)) $((Y + 12 + 10 + 6 * 60 + 13 + 29)) click 1
    # Its page ends in two raised buttons side by side: "Record session" and
    # "Share diagnostics…", which opens the share sheet with its one light
    # capsule, "Share…"; "Save…" stands just left of it.
    share_row() { [[ $(raised_capsules "$window" | awk '$3 > 200' | wc -l) == 2 ]]; }
    within 15 share_row || fail "$name: the Diagnostics page did not show its share button"
    local share_x share_y
    read -r share_x share_y _ < <(raised_capsules "$window" | awk '$3 > 200' | tail -1)
    xdotool mousemove "$share_x" "$share_y" click 1
    sheet_up() { [[ $(capsules "$window" | wc -l) -ge 1 ]]; }
    within 15 sheet_up || fail "$name: the share sheet did not open"
    local sheet_x sheet_y sheet_w
    read -r sheet_x sheet_y sheet_w _ < <(capsules "$window" | tail -1)
    xdotool mousemove $((sheet_x - sheet_w / 2 - 40)) "$sheet_y" click 1
    # The Save dialog, by its title.
    save_dialog() { xdotool search --onlyvisible --name '^Share diagnostics$' 2>/dev/null | head -1; }
    has_save_dialog() { [[ -n $(save_dialog) ]]; }
    within 20 has_save_dialog || fail "$name: no Save dialog opened"
    local dialog
    dialog=$(save_dialog)
    ! xprop -id "$dialog" WM_WINDOW_ROLE 2>/dev/null | grep -q '"GtkFileChooserDialog"' ||
        fail "$name: the Save dialog is GTK's file chooser"
    # Made on Qt's connection, as the settings window: Xvfb gives each client 2^21 ids.
    ((dialog >> 21 == window >> 21)) || fail "$name: the dialog was made on an X connection other than Qt's"
    eval "$(xwininfo -id "$dialog" | sed -nE 's/^ *Absolute upper-left X: *(-?[0-9]+)/x=\1/p;
        s/^ *Absolute upper-left Y: *(-?[0-9]+)/y=\1/p; s/^ *Width: *([0-9]+)/w=\1/p; s/^ *Height: *([0-9]+)/h=\1/p')"
    # Its inside a few pixels in from its edges, on the screen.
    local left=$((x < 0 ? 4 : x + 4)) top=$((y < 0 ? 4 : y + 4))
    local right=$((x + w - 4 > 1920 ? 1920 : x + w - 4)) bottom=$((y + h - 4 > 1080 ? 1080 : y + h - 4))
    local area="$((right - left))x$((bottom - top))+$left+$top"
    # Qt has drawn it in the GTK theme's light colours: not the blank's grey nor what lay there before.
    dialog_drawn() {
        import -window root -depth 8 "$shots/$name-screen.png" 2>/dev/null || return 1
        local mean
        mean=$(convert "$shots/$name-screen.png" -crop "$area" +repage -format '%[fx:round(255*mean)]' info:)
        ((mean > 150))
    }
    within 20 dialog_drawn || fail "$name: the Save dialog was not drawn on the screen at $area"

    stream_shot "$name"
    flat_blank "$shots/$name-stream.png" "$area" ||
        fail "$name: the Save dialog's area in the stream is not blank ($found at $area)"
    echo "$name: the Save dialog (Qt's own, under the GTK theme) at $area shows on the screen; in the stream it decodes" \
        "to one grey ($found)"
    end_round "$vesk_pid" "$name"
}

save_dialog_round
unshare --uts true 2>/dev/null || { echo "SKIP: no host-name namespace can be made here (needs root)"; exit 77; }

# One round: vesk-xt starts on host FIRST, its settings window is made on
# SECOND, and Display mode starts on host LAST.
round() {
    local name=$1 first=$2 second=$3 last=$4
    start_peer "$name"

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

    # The settings window, made under the second name.
    name_host "$second"
    "$vesk" >>"$work/launch.log" 2>&1 || fail "$name: launching again failed"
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
    # With an iPad paired the page offers "Pair", its lowest light button.
    screen_qr && fail "$name: a pairing QR code shows before Pair was clicked"
    within 15 lowest_capsule_at_rest "$window" || fail "$name: no Pair button in the settings window"
    xdotool mousemove "$button_x" "$button_y" click 1
    within 20 screen_qr || fail "$name: no pairing QR code could be read from the screen after Pair at $button_x,$button_y"

    name_host "$last"
    stream_shot "$name"

    local decoded
    decoded=$(zbarimg -q --raw "$shots/$name-stream.png" 2>/dev/null | head -1)
    [[ -z $decoded ]] || fail "$name: the QR code was read from the stream (${decoded:0:20}...)"
    # The window's inside, a few pixels in from its edges: its mean and spread per channel.
    eval "$(xwininfo -id "$window" | sed -nE 's/^ *Absolute upper-left X: *(-?[0-9]+)/x=\1/p;
        s/^ *Absolute upper-left Y: *(-?[0-9]+)/y=\1/p; s/^ *Width: *([0-9]+)/w=\1/p; s/^ *Height: *([0-9]+)/h=\1/p')"
    local area="$((w - 8))x$((h - 8))+$((x + 4))+$((y + 4))"
    flat_blank "$shots/$name-stream.png" "$area" ||
        fail "$name: the window's area in the stream is not blank ($found at $area)"
    echo "$name: window made on \"$second\", streamed on \"$last\": QR read from the screen, not from the stream;" \
        "the window's area $area decodes to one grey ($found)"
    end_round "$vesk_pid" "$name"
}

round two-renames own-a.test own-b.test own-c.test
round rename-and-back own-a.test own-b.test own-a.test
round one-rename own-a.test own-b.test own-b.test
echo "PASS"
