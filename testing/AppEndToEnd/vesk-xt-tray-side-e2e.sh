#!/usr/bin/env bash
# vesk-xt's tray panel beside a real XEmbed tray (trayer) on each edge of a small screen,
# with or without a window manager (openbox): for the tray down the right and the left
# side (the item at mid-height and in a corner) and along the top and the bottom, the
# panel is opened many times in a row with clicks on the item, and after every opening
# the window as the X server has it mapped lies wholly on the screen, 3 pixels from the
# item on the side facing it, and the tip of its arrow, as the screen shows it, is at the
# item's middle; the pairing QR code is whole at the first opening (zbarimg reads it from
# the screen). Each round's tray stands on another edge than the last, so its first
# opening moves the window. Last, with the panel open in a corner, a new cable iPad offers
# to pair: the offer's "Allow" shows in the panel, and shows again when the panel opens
# anew on the waiting offer. Each state is kept as a screenshot.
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

[[ -z $manager ]] || start_window_manager "$manager"

echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"
export VESK_XT_DEBUG=1
start_ipads
"$vesk" >"$work/vesk.log" 2>&1 &
pids+=($!)
wifi_port
within 30 logged 'Ready to pair for 2 minutes' || fail "vesk-xt opened no pairing offer at its start"
# Seen once written: the offer ran out 2 minutes after, at the latest.
offered_at=$SECONDS

no_panel() { [[ $(windows | wc -l) == 0 ]]; }
# The panel at rest (its height glide over): the same geometry in two looks 0.3 s apart.
panel_at_rest() {
    local first
    first=$(geometry_of "$panel")
    sleep 0.3
    [[ -n $first && $first == "$(geometry_of "$panel")" ]]
}
# The arrow's tip on the screen, doubled to stay in whole pixels: the sum of the first and
# the last of the panel's pixels (any not white) along the line 4 pixels inside the panel's
# edge that faces the item, where only the arrow reaches. $1: column (a side tray; $2 the
# x, $3 and $4 the rows looked at) or row (a tray along the top or the bottom; $2 the y,
# $3 and $4 the columns); -1 when the line holds none.
tip_along() {
    python3 - "$work/screen.ppm" "$@" <<'PY'
import sys
path, axis, line, first, last = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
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
def dark(x, y):
    return min(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) < 200
hits = [i for i in range(first, last) if (dark(line, i) if axis == "column" else dark(i, line))]
print(hits[0] + hits[-1] if hits else -1)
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
# How many times each round opens the panel: a window manager that puts the window
# elsewhere than asked does so in some openings only.
opens=6

# The open panel's window as mapped, once at rest, checked: wholly on the screen, 3 pixels
# from the item on the side facing it, that side reaching past the item's middle. With $2
# "look", the screen is kept as the screenshot $1 and the arrow's tip, as it shows there,
# is checked to be at the item's middle. Sets x, y, w and h; tip and middle (twice the tip,
# twice the middle).
check_frame() {
    local shot_name=$1 look=${2:-}
    within 10 panel_at_rest || fail "$shot_name: the panel did not come to rest"
    read -r x y w h < <(geometry_of "$panel")
    echo "$shot_name: panel ${w}x${h} at $x,$y"
    [[ $look == look ]] && shot "$shot_name"
    ((x >= 0 && y >= 0 && x + w <= screen_w && y + h <= screen_h)) ||
        fail "$shot_name: the panel ${w}x${h}+$x+$y is not wholly on the ${screen_size} screen (see failure.png)"
    # The gap between the item and the panel's edge that faces it; the line 4 pixels inside
    # that edge, across which the arrow's tip is measured, from `first` to `last`; the
    # item's middle along it, doubled.
    local gap axis line first last
    case $edge in
    right) gap=$((icon_x - (x + w))) axis=column line=$((x + w - 5)) first=$y last=$((y + h)) middle=$((icon_y * 2 + icon_h)) ;;
    left) gap=$((x - (icon_x + icon_w))) axis=column line=$((x + 4)) first=$y last=$((y + h)) middle=$((icon_y * 2 + icon_h)) ;;
    top) gap=$((y - (icon_y + icon_h))) axis=row line=$((y + 4)) first=$x last=$((x + w)) middle=$((icon_x * 2 + icon_w)) ;;
    bottom) gap=$((icon_y - (y + h))) axis=row line=$((y + h - 5)) first=$x last=$((x + w)) middle=$((icon_x * 2 + icon_w)) ;;
    esac
    ((gap >= 2 && gap <= 4)) ||
        fail "$shot_name: the panel ${w}x${h}+$x+$y is $gap pixels from the item, not beside it (see failure.png)"
    ((2 * first < middle && middle < 2 * last)) ||
        fail "$shot_name: the panel ${w}x${h}+$x+$y does not reach the item's middle at $((middle / 2)) (see failure.png)"
    if [[ $look == look ]]; then
        tip=$(tip_along "$axis" "$line" "$first" "$last")
        # In whole pixels: within 2 pixels of each other.
        ((tip >= 0 && tip - middle <= 4 && middle - tip <= 4)) ||
            fail "$shot_name: the arrow's tip is at $((tip / 2)), the item's middle at $((middle / 2)) (see $shot_name.png)"
        echo "$shot_name: the arrow's tip at $((tip / 2)), the item's middle at $((middle / 2))"
    fi
}

# The pairing QR code whole in the panel as the screen shows it now.
qr_whole() {
    shot qr-look || return 1
    convert "$work/screen.ppm" -crop "${w}x${h}+$x+$y" +repage "$work/panel.png" 2>/dev/null
    [[ $(zbarimg -q --raw "$work/panel.png" 2>/dev/null | head -1) == MORVIT-PAIR:* ]]
}

# One opening: a click on the item opens the panel, whose window is checked (named $1; $2
# "look" checks the arrow on the screen too). With $3 "qr", the pairing QR code is waited
# for (the Wi-Fi listener it needs may still be starting again after the last closing), and
# the panel, grown to hold it, is checked anew.
check_opening() {
    local shot_name=$1 look=$2 what=$3
    xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
    within 10 panel_window >/dev/null || fail "$shot_name: the panel did not open (windows: $(windows | tr '\n' ' '))"
    panel=$(panel_window)
    check_frame "$shot_name" "$look"
    if [[ $what == qr ]]; then
        within 20 qr_whole || fail "$shot_name: the pairing QR code is not whole on the screen (see failure.png)"
        check_frame "$shot_name-qr" look
        echo "$shot_name: the QR code is whole on the screen"
    fi
}

# A second click on the item closes the open panel; the next click comes after the guard
# that keeps the closing click from opening it again.
close_panel() {
    if ! no_panel; then
        xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
        within 10 no_panel || fail "$1: the panel did not close"
    fi
    sleep 0.35
}

# One round: a trayer on the edge $2 with the further arguments given; the panel opened
# and checked $opens times; the tray ended.
check_tray() {
    local name=$1
    edge=$2
    shift 2
    round=$((round + 1))
    trayer --edge "$edge" "$@" --widthtype request --height 28 --SetDockType true --SetPartialStrut true \
        --transparent false >"$work/trayer-$round.log" 2>&1 &
    local trayer_pid=$!
    pids+=($trayer_pid)
    within 10 tray_up || fail "$name: trayer did not start"
    tray=$(tray_window)
    dock_item "$name: "
    echo "$name: tray item ${icon_w}x${icon_h} at $icon_x,$icon_y; visible area: $(xprop -root _NET_WORKAREA 2>/dev/null)"

    # Every other opening the tray's window stands 48 pixels along its edge toward the
    # screen's middle, as a tray moves when items come and go: each opening places the
    # panel's window anew, away from where it was last shown.
    local tray_x tray_y item_x=$icon_x item_y=$icon_y dx=0 dy=0
    read -r tray_x tray_y _ < <(geometry_of "$tray")
    case $edge in
    left | right) dy=$((2 * icon_y + icon_h < screen_h ? 48 : -48)) ;;
    top | bottom) dx=$((2 * icon_x + icon_w < screen_w ? 48 : -48)) ;;
    esac
    local opening
    for ((opening = 1; opening <= opens; opening++)); do
        if ((opening > 1)); then
            local step=$((opening % 2 == 0))
            xdotool windowmove "$tray" $((tray_x + step * dx)) $((tray_y + step * dy))
            item_moved() {
                item_at_rest && read_icon && ((icon_x == item_x + step * dx && icon_y == item_y + step * dy))
            }
            within 10 item_moved || fail "$name: the tray item did not move with its tray (it is at $icon_x,$icon_y)"
        fi
        # The screen is looked at in the first and the last opening (the mapped window in
        # every one); the pairing offer made at start lasts 2 minutes: its QR code is read in
        # the first round.
        check_opening "$round-$name-$opening" "$( ((opening == 1 || opening == opens)) && echo look)" \
            "$( ((round == 1 && opening == 1)) && echo qr)"
        ((opening == opens)) || close_panel "$name"
    done
    echo "$name: opened $opens times beside the item"

    if ((offer)); then
        # The start's pairing offer runs out 2 minutes after it opened, and its QR code's
        # card then goes, moving the cards under it: waited for first, so that the Allow
        # measured at rest below stays where it was measured.
        local left=$((offered_at + 123 - SECONDS))
        ((left <= 0)) || sleep "$left"
        # A new cable iPad offers to pair while the panel is open.
        tell plug
        hear 10 || fail "the cable iPad did not plug in"
        [[ $line == plugged ]] || fail "the cable iPad said: $line"
        within 30 logged 'Pair this iPad to use it' || fail "vesk-xt did not offer the cable iPad"
        within 10 allow_shows "$round-$name-offer" || fail "$name: the offer's Allow does not show (see failure.png)"
        echo "$name: the cable offer that came while open shows its Allow"
        # Opened anew on the waiting offer.
        close_panel "$name"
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

    # The panel closes (an accepted offer may have closed it); the tray goes before the next round.
    close_panel "$name"
    kill "$trayer_pid"
    within 10 ended "$trayer_pid" || fail "$name: trayer did not end"
    within 10 eval '[[ $(tray_owner) == 0x0 ]]' || fail "$name: the tray selection stayed owned"
}

check_tray right-mid-height right --align center
check_tray right-top-corner right --align left
check_tray top-right top --align right
check_tray left-mid-height left --align center
check_tray bottom-left bottom --align left
offer=1
check_tray left-bottom-corner left --align right
exec {PEER[1]}>&-
echo "PASS"
