#!/usr/bin/env bash
# vesk-xt end to end through its tray panel: under Xvfb with a real XEmbed tray
# (trayer; no status-notifier host runs on the private session bus, so the
# tray item docks there), the tray item is clicked with xdotool and the panel
# is worked as a user would: the pairing QR code is read back from a
# screenshot with zbarimg and a Wi-Fi iPad pairs with it; a Wi-Fi iPad asking
# to be allowed is let in with a click on "Allow"; a new cable iPad's offer is
# accepted with a click on its "Allow", and that iPad then draws. Each state is
# kept as a screenshot in SHOTS.
# Usage: vesk-xt-tray-e2e.sh VESK_XT IPAD_PEER SHOTS. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)

more_tools=(trayer xdotool zbarimg import convert xwininfo python3)
source "$here/e2e-session.sh"

keep_screenshots

# Onboarding done: no welcome window, the panel is the way in. The receiver's own
# lines (ports, pairing, allowing) are in the debug log.
echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"
export VESK_XT_DEBUG=1

start_ipads

"$vesk" >"$work/vesk.log" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)

# The tray starts after vesk-xt, as a desktop panel may at login: the item docks when it comes.
within 30 logged "no system tray runs yet" || fail "vesk-xt did not start without a tray"
trayer --edge top --align right --widthtype request --height 28 --SetDockType true --transparent false \
    >"$work/trayer.log" 2>&1 &
pids+=($!)
within 10 tray_up || fail "trayer did not start"
tray=$(tray_window)

dock_item
echo "tray item $icon: ${icon_w}x${icon_h} at $icon_x,$icon_y"

wifi_port


# Step 1: a click on the tray item opens the panel, alone: no welcome window.
xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
within 10 panel_window >/dev/null || fail "the panel did not open (windows: $(windows | tr '\n' ' '))"
panel=$(panel_window)
eval "$(xdotool getwindowgeometry --shell "$panel")"
echo "panel $panel: ${WIDTH}x${HEIGHT} at $X,$Y"
# Under the item, its middle within the panel's width (the panel keeps clear of the screen's edge).
((Y >= icon_y + icon_h && X <= icon_x + icon_w / 2 && X + WIDTH >= icon_x + icon_w / 2)) ||
    fail "the panel is not under the tray item"

# The QR code as the screen shows it.
qr_text() { shot 1-panel-pairing && zbarimg -q --raw "$shots/1-panel-pairing.png" 2>/dev/null | head -1; }
qr_ready() { [[ $(qr_text) == MORVIT-PAIR:* ]]; }
within 20 qr_ready || fail "no pairing QR code could be read from the screen"
qr=$(qr_text)
echo "QR read from the screen: ${qr:0:24}..."

tell scan "$port" "$qr"
hear 30 || fail "the Wi-Fi iPad did not pair"
[[ $line == paired ]] || fail "the Wi-Fi iPad said: $line"
within 10 logged 'Paired with "Sketch iPad"' || fail "vesk-xt did not log the pairing"
logged "using the QR code." || fail "the pairing was not by the QR code"
hear 30 || fail "the paired iPad did not come back"
[[ $line == "trusted again" ]] || fail "the paired iPad said: $line"
shot 2-paired
echo "step 1: QR read from the panel, the iPad paired and came back trusted"

# Step 2: an iPad on the Wi-Fi asks to be allowed while the panel is open.
# The service name the iPad would find it under (DNS-SD does not reach this private test).
service=$(sed -nE 's/.*asking Avahi to advertise "(.*)"\.$/\1/p' "$work/vesk.log" | head -1)
[[ -n $service ]] || fail "vesk-xt named no service to advertise"
tell ask "$port" "$service"
hear 30 || fail "the asking iPad showed no code"
[[ $line == code* ]] || fail "the asking iPad said: $line"
code=${line#code }
# The question is logged a moment after the iPad's "is connecting to pair" line:
# wait for the question's own line, which names the iPad.
asked() { grep -qE '"Studio iPad" [0-9A-F-]+ asks to be allowed on Wi-Fi\.' "$work/vesk.log"; }
within 10 asked || fail "vesk-xt did not hear the question"

# The panel's last capsule is the chosen side of the "Pause input" switch, its
# last row. The primary button of the row just above it once it is enabled
# (a disabled button is drawn dimmed) and has come to rest: the same place in
# two looks in a row. Sets button_x and button_y and keeps a screenshot as $1.
button_at_rest() {
    local first second
    first=$(capsules "$panel" | tail -2)
    [[ $(wc -l <<<"$first") == 2 ]] || return 1
    sleep 0.2
    second=$(capsules "$panel" | tail -2)
    [[ $first == "$second" ]] || return 1
    read -r button_x button_y _ < <(head -1 <<<"$second")
    shot "$1"
}
# Clicks the button above "Pause input" once, when it is enabled and at rest;
# `$2` must not hold before the click and must hold after it: a click the panel
# does not take is a failure, never tried again.
press_once() {
    local name=$1 done=$2
    "$done" && fail "let in before anything was clicked ($done)"
    within 15 button_at_rest "$name" || fail "no enabled button above Pause input (see $name.png)"
    xdotool mousemove "$button_x" "$button_y" click 1
    within 10 "$done" || fail "the click at $button_x,$button_y did not take (see $name.png)"
}

allowed_logged() { logged 'Allowed "Studio iPad"'; }
press_once 3-allow-question allowed_logged
hear 30 || fail "the allowed iPad did not hear back"
[[ $line == allowed ]] || fail "the allowed iPad said: $line"
shot 4-allowed
echo "step 2: \"Allow\" clicked at $button_x,$button_y; the iPad with code $code is on Wi-Fi"

# Step 3: a new iPad on the cable offers to pair; its row's "Allow" accepts it and it draws.
tell plug
hear 10 || fail "the cable iPad did not plug in"
[[ $line == plugged ]] || fail "the cable iPad said: $line"
within 30 logged 'Pair this iPad to use it' || fail "vesk-xt did not offer the cable iPad"
paired_over_usb() { logged 'Paired over USB: "Cable iPad"'; }
press_once 5-cable-offer paired_over_usb
hear 60 || fail "the cable iPad was not admitted"
[[ $line == admitted ]] || fail "the cable iPad said: $line"
hear 30 || fail "the cable iPad's stroke did not move the pointer"
[[ $line == drew* ]] || fail "the cable iPad said: $line"
shot 6-cable-drew
echo "step 3: the offer's \"Allow\" clicked at $button_x,$button_y; the cable iPad $line"

exec {PEER[1]}>&-
echo "PASS"
