#!/usr/bin/env bash
# vesk-xt's tray panel beside a real XEmbed tray (trayer) down a side of the screen, on a
# small screen, with or without a window manager (openbox): for the tray's item at
# mid-height and in a corner, a click on the item opens the panel, and the window as the
# X server has it mapped lies wholly on the screen, beside the item 3 pixels from it; the
# tip of its arrow, as the screen shows it, is at the item's middle; and the pairing QR
# code is whole (zbarimg reads it from the screen). Last, with the panel open in the
# corner, a new cable iPad offers to pair: the offer's "Allow" shows in the panel, and
# shows again when the panel opens anew on the waiting offer. Each state is kept as a
# screenshot.
# Usage: vesk-xt-tray-side-e2e.sh VESK_XT IPAD_PEER SHOTS WxH [openbox]. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=$2
shots=$3
screen_size=$4
manager=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

more_tools=(trayer xdotool xwininfo xprop zbarimg import convert python3)
[[ -n $manager ]] && more_tools+=("$manager")
# A white root: the dark panel and its arrow stand out from it pixel by pixel.
xvfb_args=(-wr)
source "$here/e2e-session.sh"
screen_w=${screen_size%x*}
screen_h=${screen_size#*x}

keep_screenshots

if [[ -n $manager ]]; then
    "$manager" --sm-disable >"$work/wm.log" 2>&1 &
    pids+=($!)
    wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    within 10 wm_up || fail "$manager did not start"
fi

echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"
export VESK_XT_DEBUG=1
coproc PEER { exec "$peer" --commands 2>"$work/peer.err"; }
pids+=($PEER_PID)
read -r -t 20 line <&"${PEER[0]}" || fail "the iPads did not start"
[[ $line == USBMUXD_SOCKET_ADDRESS=* ]] || fail "the iPads said: $line"
export USBMUXD_SOCKET_ADDRESS=${line#*=}
tell() { echo "$*" >&"${PEER[1]}"; }
hear() { read -r -t "$1" line <&"${PEER[0]}"; }
"$vesk" >"$work/vesk.log" 2>&1 &
pids+=($!)
within 30 logged "Wi-Fi: listening on port " || fail "the Wi-Fi listener did not start"

no_panel() { [[ $(windows | wc -l) == 0 ]]; }
# The panel's window as the X server has it mapped: "X Y W H" on the root.
geometry_of() {
    xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}'
}
# The panel at rest (its height glide over): the same geometry in two looks 0.3 s apart.
panel_at_rest() {
    local first
    first=$(geometry_of "$panel")
    sleep 0.3
    [[ -n $first && $first == "$(geometry_of "$panel")" ]]
}
# The arrow's tip on the screen: the middle of the panel's pixels (any not white) in the
# column 4 pixels inside the panel's edge that faces the item, where only the arrow reaches.
tip_y() {
    python3 - "$work/screen.ppm" "$1" "$2" "$3" <<'PY'
import sys
path, column, top, bottom = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = open(path, "rb").read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
width = int(fields[1])
pixels = data[at + 1:]
rows = [y for y in range(top, bottom)
        if min(pixels[(y * width + column) * 3:(y * width + column) * 3 + 3]) < 200]
print((rows[0] + rows[-1]) / 2 if rows else -1)
PY
}

# The offer's "Allow" in the open panel, enabled and at rest: the light capsule in the
# left part of the panel (the buttons of a question start at the row's left; the chosen
# side of "Pause input" lies at the right), the same in two looks 0.3 s apart. Sets
# allow_x and allow_y and keeps a screenshot named $1.
allow_capsule() {
    local x
    x=$(xwininfo -id "$panel" 2>/dev/null | awk '/Absolute upper-left X/ {print $NF}')
    capsules "$panel" | awk -v left="$x" '$1 - left < 210 {print $1, $2}'
}
allow_shows() {
    local first
    first=$(allow_capsule)
    [[ $(wc -l <<<"$first") == 1 && -n $first ]] || return 1
    sleep 0.3
    [[ $first == "$(allow_capsule)" ]] || return 1
    read -r allow_x allow_y <<<"$first"
    shot "$1"
}
offer=0

round=0
# One round: a trayer with the arguments given; its item clicked; the panel checked; closed.
check_side_tray() {
    local name=$1 edge=$2
    shift 2
    round=$((round + 1))
    trayer --edge "$edge" "$@" --widthtype request --height 28 --SetDockType true --SetPartialStrut true \
        --transparent false >"$work/trayer-$round.log" 2>&1 &
    local trayer_pid=$!
    pids+=($trayer_pid)
    within 10 tray_up || fail "$name: trayer did not start"
    tray=$(tray_window)
    within 30 icon_line >/dev/null || fail "$name: the tray item did not dock in the tray"
    # The item where the tray keeps it (it may move once as the tray sizes itself to it).
    item_at_rest() {
        local first
        first=$(icon_line)
        sleep 0.3
        [[ -n $first && $first == "$(icon_line)" ]]
    }
    within 10 item_at_rest || fail "$name: the tray item did not come to rest"
    read_icon
    echo "$name: tray item ${icon_w}x${icon_h} at $icon_x,$icon_y; visible area: $(xprop -root _NET_WORKAREA 2>/dev/null)"

    xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
    within 10 panel_window >/dev/null || fail "$name: the panel did not open (windows: $(windows | tr '\n' ' '))"
    panel=$(panel_window)
    within 10 panel_at_rest || fail "$name: the panel did not come to rest"
    local x y w h
    read -r x y w h < <(geometry_of "$panel")
    shot "$round-$name"
    echo "$name: panel ${w}x${h} at $x,$y"

    ((x >= 0 && y >= 0 && x + w <= screen_w && y + h <= screen_h)) ||
        fail "$name: the panel ${w}x${h}+$x+$y is not wholly on the ${screen_size} screen (see $round-$name.png)"
    local gap column
    if [[ $edge == right ]]; then
        gap=$((icon_x - (x + w)))
        column=$((x + w - 5))
    else
        gap=$((x - (icon_x + icon_w)))
        column=$((x + 4))
    fi
    ((gap >= 2 && gap <= 4)) || fail "$name: the panel is $gap pixels from the item, not beside it (see $round-$name.png)"
    local tip middle
    tip=$(tip_y "$column" "$y" $((y + h)))
    middle=$((icon_y * 2 + icon_h))
    # Twice the tip and twice the middle, in whole pixels: within 2 pixels of each other.
    python3 -c "import sys; sys.exit(0 if abs(2 * $tip - $middle) <= 4 else 1)" ||
        fail "$name: the arrow's tip is at $tip, the item's middle at $((middle / 2)) (see $round-$name.png)"
    echo "$name: the arrow's tip at y $tip, the item's middle at y $((middle / 2))"
    local qr
    convert "$work/screen.ppm" -crop "${w}x${h}+$x+$y" +repage "$work/panel.png" 2>/dev/null
    qr=$(zbarimg -q --raw "$work/panel.png" 2>/dev/null | head -1)
    [[ $qr == MORVIT-PAIR:* ]] || fail "$name: the pairing QR code is not whole on the screen (see $round-$name.png)"

    if ((offer)); then
        # A new cable iPad offers to pair while the panel is open.
        tell plug
        hear 10 || fail "the cable iPad did not plug in"
        [[ $line == plugged ]] || fail "the cable iPad said: $line"
        within 30 logged 'Pair this iPad to use it' || fail "vesk-xt did not offer the cable iPad"
        within 10 allow_shows "$round-$name-offer" || fail "$name: the offer's Allow does not show (see failure.png)"
        echo "$name: the cable offer that came while open shows its Allow"
        # Opened anew on the waiting offer.
        xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
        within 10 no_panel || fail "$name: the panel did not close"
        sleep 0.3
        xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
        within 10 panel_window >/dev/null || fail "$name: the panel did not open again"
        panel=$(panel_window)
        within 10 allow_shows "$round-$name-offer-reopened" ||
            fail "$name: the waiting offer's Allow does not show at opening (see failure.png)"
        echo "$name: the waiting cable offer shows its Allow at opening"
        # It is the offer's Allow: one click accepts the iPad.
        paired_over_usb() { logged 'Paired over USB: "Cable iPad"'; }
        paired_over_usb && fail "$name: the cable iPad was accepted before anything was clicked"
        xdotool mousemove "$allow_x" "$allow_y" click 1
        within 10 paired_over_usb || fail "$name: the click on Allow at $allow_x,$allow_y did not take"
        echo "$name: its Allow, clicked once, accepted the cable iPad"
    fi

    # A second click on the item closes the panel (an accepted offer may have closed it);
    # the tray goes before the next round.
    if ! no_panel; then
        xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
        within 10 no_panel || fail "$name: the panel did not close"
    fi
    kill "$trayer_pid"
    within 10 ended "$trayer_pid" || fail "$name: trayer did not end"
    within 10 eval '[[ $(tray_owner) == 0x0 ]]' || fail "$name: the tray selection stayed owned"
}

check_side_tray mid-height right --align center
check_side_tray top-corner right --align left
offer=1
check_side_tray bottom-corner left --align right
exec {PEER[1]}>&-
echo "PASS"
