#!/usr/bin/env bash
# vesk-xt's tray mark under a real XEmbed tray (trayer, a dark one) that names its icons'
# colour through _NET_SYSTEM_TRAY_COLORS, with the panel closed throughout:
# 1. the tray names a colour close to its own ground before the item docks: once docked,
#    the mark shows anyway (it keeps a rim);
# 2. the tray names a light colour after the item docked: the mark changes to it;
# 3. the tray names a colour close to its ground again: the mark changes, and shows.
# Each state is kept as a screenshot of the item in SHOTS.
# Usage: vesk-xt-tray-colours-e2e.sh VESK_XT SHOTS. Exit 0 passes, 77 skips.
set -u
vesk=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)

more_tools=(trayer xdotool xprop xwininfo import convert compare python3)
source "$here/e2e-session.sh"

rm -rf "$shots"
mkdir -p "$shots"
echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"

# The tray's ground: a dark grey tint, opaque.
trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
    --transparent true --alpha 0 --tint 0x202022 >"$work/trayer.log" 2>&1 &
pids+=($!)
within 10 tray_up || fail "trayer did not start"
tray=$(tray_window)
owner=$(tray_owner)
# Names the icons' colour (red, green and blue from 0 to 255); the error, warning and
# success colours follow.
name_colour() {
    xprop -id "$owner" -f _NET_SYSTEM_TRAY_COLORS 32c -set _NET_SYSTEM_TRAY_COLORS \
        "$(($1 * 257)),$(($2 * 257)),$(($3 * 257)),65535,0,0,65535,65535,0,0,65535,0" ||
        fail "cannot set the tray's colours"
}

# Step 1: a colour close to the tray's ground (contrast about 1.1), named before vesk-xt starts.
name_colour 40 40 44
"$vesk" >"$work/vesk.log" 2>&1 &
pids+=($!)

within 30 icon_line >/dev/null || fail "the tray item did not dock in the tray"
within 10 item_at_rest || fail "the tray item did not come to rest"
read_icon
echo "tray item: ${icon_w}x${icon_h} at $icon_x,$icon_y"

# The item as the screen shows it, kept as SHOTS/$1.png. Its place is read again for each
# shot, so a place read while the tray was still making room is not kept.
item_shot() {
    read_icon
    import -window root -crop "${icon_w}x${icon_h}+$icon_x+$icon_y" +repage -depth 8 "$shots/$1.png" 2>/dev/null
}
# Whether the item shows a mark: its lightest and darkest grey differ by more than 100
# of 255 levels (a mark in a colour close to the ground, unrimmed, differs by about 10).
shows_mark() {
    item_shot "$1" || return 1
    local spread
    spread=$(convert "$shots/$1.png" -colorspace gray -format '%[fx:int(255*(maxima-minima))]' info: 2>/dev/null)
    [[ -n $spread ]] && ((spread > 100))
}
# Whether the item shows a mark and looks other than in the screenshot $2.
changed_and_shows() {
    shows_mark "$1" || return 1
    local differing
    differing=$(compare -metric AE "$shots/$1.png" "$shots/$2.png" null: 2>&1)
    [[ $differing =~ ^[0-9]+$ ]] && ((differing > 20))
}

within 10 shows_mark 1-close-before-docking || fail "the docked mark does not show on the tray (see 1-close-before-docking.png)"
echo "step 1: a colour close to the tray's ground named before docking: the mark shows"

# Step 2: a light colour, named after docking.
name_colour 230 230 230
within 10 changed_and_shows 2-light 1-close-before-docking ||
    fail "the mark did not follow the tray's new colour (see 2-light.png)"
echo "step 2: a light colour named after docking: the mark follows"

# Step 3: close to the ground again.
name_colour 44 44 48
within 10 changed_and_shows 3-close-after-docking 2-light ||
    fail "the mark did not follow, or does not show (see 3-close-after-docking.png)"
echo "step 3: a colour close to the ground named after docking: the mark follows and shows"

# None of it opened the panel: vesk-xt shows no window but the item.
for id in $(xdotool search --onlyvisible --classname '^vesk-xt$' 2>/dev/null); do
    ((id == icon)) || fail "a vesk-xt window opened ($id)"
done
echo "PASS"
