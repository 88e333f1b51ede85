#!/usr/bin/env bash
# vesk-xt's tray panel takes a click only once it has come to rest, and then for what it shows
# there, at the scale SCALE (QT_SCALE_FACTOR 1, 1.5 or 2; the screen holds the 1366x768 points
# of a laptop at that scale, 2732x1536 pixels at 2x), under Xvfb with a real XEmbed tray
# (trayer), with or without a window manager (openbox):
# - the pairing QR code read off the screen pairs a Wi-Fi iPad, which then goes: the panel
#   says "No iPad connected" beside Wi-Fi not being advertised (no avahi-daemon runs here);
# - a click on the header, where nothing answers, keeps the panel open;
# - "Pause input", clicked twice 0.4 s apart three times over, takes every click in its order
#   (vesk-xt's log says input went off and on) while the status card above changes with it,
#   and stays where it was; paused, the panel is kept as 3-paused.png;
# - rows come and go while the panel is open (an iPad on Wi-Fi asks to be allowed, and is told
#   "Not now"): the panel's window frame is read from the X server every 2 ms, and at a table
#   of moments after it begins to change one click is made through XTest, where "Pause input"
#   was before the question came (on the question's title at rest) and where "Settings…" was
#   before it went (under the panel at rest). A click the X server took 0.1 s or more before
#   the panel's last frame does nothing and leaves the panel open; a later one does what the
#   place shows at rest, or nothing; the panel closes only for a click outside it at rest.
#   In most rounds vesk-xt is stopped (SIGSTOP) from just before the click until 0.1 to 0.3 s
#   after it, as a busy machine may hold it: it hears of the click, and of what the window
#   manager did about it, that much later than the X server took it.
# The tray item is kept zoomed eight times (0-item-zoomed.png) for a look at its edges, and the
# frames of each change (NAME.frames) beside the screenshots. Each click is made once: a click
# that did what it must not is a failure, never tried again.
# Usage: vesk-xt-tray-clicks-e2e.sh VESK_XT IPAD_PEER SHOTS SCALE [openbox]. Exit 0 passes, 77 skips.
set -u
vesk=$1
peer=$2
shots=$3
scale=$4
manager=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

# Points to the screen's pixels at this scale, rounded.
px() { awk -v v="$1" -v s="$scale" 'BEGIN { printf "%d", v * s + (v < 0 ? -0.5 : 0.5) }'; }

more_tools=(trayer xdotool xwininfo zbarimg import convert python3 awk)
[[ -n $manager ]] && more_tools+=("$manager")
screen_size="$(px 1366)x$(px 768)"
capsule_scale=$scale
source "$here/e2e-session.sh"

keep_screenshots
[[ -z $manager ]] || start_window_manager "$manager"

echo '{"onboarding.done.v1": true}' >"$XDG_CONFIG_HOME/vesk-xt/preferences.json"
export VESK_XT_DEBUG=1
start_ipads

QT_SCALE_FACTOR=$scale "$vesk" >"$work/vesk.log" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)
trayer --edge top --align right --widthtype request --height "$(px 28)" --SetDockType true --transparent false \
    >"$work/trayer.log" 2>&1 &
pids+=($!)
within 10 tray_up || fail "trayer did not start"
tray=$(tray_window)
dock_item
echo "${scale}x: screen $screen_size; tray item $icon: ${icon_w}x${icon_h} at $icon_x,$icon_y"
wifi_port
service=$(sed -nE 's/.*asking Avahi to advertise "(.*)"\.$/\1/p' "$work/vesk.log" | head -1)
[[ -n $service ]] || fail "vesk-xt named no service to advertise"

# The item as the tray shows it, eight times as large, for a look at its edges.
shot 0-tray
convert "$work/screen.ppm" -crop "${icon_w}x${icon_h}+$icon_x+$icon_y" +repage -scale 800% "$shots/0-item-zoomed.png"

# At rest: the same geometry and the same light capsules in two looks 0.3 s apart. Sets
# pl pt pw ph (the panel's window: left, top, width, height) and caps (its capsules, top to bottom).
# The two looks of the last call, for a failure to tell.
at_rest() {
    local first firstcaps second
    first=$(geometry_of "$panel")
    firstcaps=$(capsules "$panel")
    sleep 0.3
    second=$(geometry_of "$panel")
    caps=$(capsules "$panel")
    looks="frames ${first:-none} then ${second:-none}; capsules $(tr "\n" ";" <<<"$firstcaps") then $(tr "\n" ";" <<<"$caps")"
    [[ -n $first && $first == "$second" && $firstcaps == "$caps" ]] || return 1
    read -r pl pt pw ph <<<"$first"
}
settle() { within 15 at_rest || fail "$1: the panel did not come to rest (see failure.png; the last two looks: $looks)"; }
open_panel() {
    xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
    within 10 panel_window >/dev/null || fail "$1: the panel did not open (windows: $(windows | tr '\n' ' '))"
    panel=$(panel_window)
    settle "$1"
}
panel_open() { [[ $(windows) == "$panel" ]]; }
# The lowest capsule is the chosen side of the "Pause input" switch: "x y" of its middle.
switch_at() { tail -1 <<<"$caps" | awk '{print $1, $2}'; }
# How often input was paused and resumed so far, as vesk-xt says it did.
switches() { grep -cE 'output: input: (off \(paused by the owner\)|on)$' "$work/vesk.log"; }

# Step 1: the panel opens on the pairing code; the QR code read off the screen pairs a
# Wi-Fi iPad, which then goes.
open_panel 1-open
# The text of the QR code in the panel as the screen shows it now (kept as $1.png).
qr_text() {
    shot "$1" || return 1
    convert "$work/screen.ppm" -crop "${pw}x${ph}+$pl+$pt" +repage "$work/panel.png" 2>/dev/null
    zbarimg -q --raw "$work/panel.png" 2>/dev/null | head -1
}
qr_ready() { [[ $(qr_text 1-panel-pairing) == MORVIT-PAIR:* ]]; }
within 20 qr_ready || fail "no pairing QR code could be read from the screen at ${scale}x"
tell scan "$port" "$(qr_text 1-panel-pairing)"
hear 30 || fail "the Wi-Fi iPad did not pair"
[[ $line == paired ]] || fail "the Wi-Fi iPad said: $line"
hear 30 || fail "the paired iPad did not come back"
[[ $line == "trusted again" ]] || fail "the paired iPad said: $line"
code_gone() { logged 'Paired with "Sketch iPad"' && at_rest && [[ $(qr_text 1-paired) != MORVIT-PAIR:* ]]; }
within 20 code_gone || fail "the panel did not come to rest without the pairing code (see failure.png)"
read -r _ pause_y < <(switch_at)
[[ -n ${pause_y:-} ]] || fail "no Pause input switch in the panel (see 1-paired.png)"
echo "step 1: paired by the QR code read at ${scale}x; the panel ${pw}x${ph} at $pl,$pt"

# Step 2: the header, where nothing answers (its middle: the arrow's strip, the padding and
# half the header, 9 + 16 + 17 points down): the panel stays open, nothing opens.
xdotool mousemove $((pl + pw / 2)) $((pt + $(px 42))) click 1
sleep 0.5
panel_open || fail "a click on the header closed the panel (windows: $(windows | tr '\n' ' '))"
echo "step 2: a click on the header left the panel open"

# Step 3: "Pause input" twice, 0.4 s apart, three times: each click takes, in its order. The
# row is clicked on its title, 60 points into the panel, level with its switch.
pause_x=$((pl + $(px 60)))
switched() { (($(switches) == $1)); }
# Paused at rest, kept for a look at the status card.
count=$(switches)
xdotool mousemove "$pause_x" "$pause_y" click 1
within 5 switched $((count + 1)) || fail "the click on Pause input at $pause_x,$pause_y did not pause input"
settle paused
shot 3-paused
xdotool mousemove "$pause_x" "$pause_y" click 1
within 5 switched $((count + 2)) || fail "the click on Pause input at $pause_x,$pause_y did not resume input"
settle resumed
for round in 1 2 3; do
    count=$(switches)
    xdotool mousemove "$pause_x" "$pause_y" click 1 sleep 0.4 click 1
    within 5 switched $((count + 2)) ||
        fail "round $round: of two clicks on Pause input 0.4 s apart, $(($(switches) - count)) took"
    [[ $(grep -E 'output: input: (off \(paused by the owner\)|on)$' "$work/vesk.log" | tail -2 | sed -E 's/.*output: input: //' | tr '\n' '|') == "off (paused by the owner)|on|" ]] ||
        fail "round $round: the two clicks did not pause, then resume"
    panel_open || fail "round $round: clicks on Pause input closed the panel"
    settle "round $round"
    [[ $(windows | wc -l) == 1 ]] || fail "round $round: a click on Pause input opened a window"
    read -r _ again < <(switch_at)
    ((again == pause_y)) || fail "round $round: Pause input moved from $pause_y to $again"
done
echo "step 3: Pause input paused and resumed 3 times, each second click 0.4 s after the first"

# Step 4: rows come and go under the pointer. `watch_start DELAY X Y FREEZE` reads the
# panel's window frame as the X server has it every 2 ms into $work/frames ("microseconds x y
# width height", a line each time it changes) and clicks at X,Y (through XTest) DELAY seconds
# after it first changes, saying "click MICROSECONDS" once the X server has taken the click;
# with FREEZE above 0, vesk-xt is stopped just before the click and goes on FREEZE seconds
# after it.
watching=
watch_start() {
    rm -f "$work/frames"
    python3 - "$((panel))" "$1" "$2" "$3" "$4" "$vesk_pid" >"$work/frames" 2>/dev/null <<'PY' &
import ctypes, os, signal, sys, time
x11 = ctypes.CDLL("libX11.so.6")
xtest = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(display)
window, delay, x, y = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
freeze, vesk = float(sys.argv[5]), int(sys.argv[6])
last, began, clicked, resume = None, None, False, None
def now():
    return time.time_ns() // 1000
while True:
    r, gx, gy, w, h, b, d = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(), ctypes.c_uint(),
                             ctypes.c_uint(), ctypes.c_uint())
    x11.XGetGeometry(display, window, ctypes.byref(r), ctypes.byref(gx), ctypes.byref(gy), ctypes.byref(w),
                     ctypes.byref(h), ctypes.byref(b), ctypes.byref(d))
    ax, ay, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    x11.XTranslateCoordinates(display, window, root, 0, 0, ctypes.byref(ax), ctypes.byref(ay), ctypes.byref(child))
    frame = (ax.value, ay.value, w.value, h.value)
    if frame != last:
        if last is not None and began is None:
            began = now()
        print(now(), *frame, flush=True)
        last = frame
    if began is not None and not clicked and now() >= began + delay * 1e6:
        if freeze > 0:
            os.kill(vesk, signal.SIGSTOP)
        xtest.XTestFakeMotionEvent(display, -1, x, y, 0)
        xtest.XTestFakeButtonEvent(display, 1, 1, 0)
        xtest.XTestFakeButtonEvent(display, 1, 0, 0)
        x11.XSync(display, 0)
        print("click", now(), flush=True)
        clicked = True
        if freeze > 0:
            resume = now() + freeze * 1e6
    if resume is not None and now() >= resume:
        os.kill(vesk, signal.SIGCONT)
        resume = None
    time.sleep(0.002)
PY
    watching=$!
    within 20 file_has "$work/frames" || fail "the panel's frame could not be watched"
}
# vesk-xt goes on whatever became of the watch.
watch_stop() { kill "$watching" 2>/dev/null; wait "$watching" 2>/dev/null; watching=; kill -CONT "$vesk_pid"; }
# When the frame first changed after the watch began, when it last changed, and when the
# click was taken (microseconds).
first_change() { grep -v '^click' "$work/frames" | awk 'NR == 2 { print $1 }'; }
last_change() { grep -v '^click' "$work/frames" | tail -1 | cut -d' ' -f1; }
click_time() { awk '$1 == "click" { print $2 }' "$work/frames"; }
clicked() { [[ -n $(click_time) ]]; }

clicks=0
held=0
# One change and one click: `$1` names it; `$2` is the change (a command); the click comes
# $3 seconds after the window starts to change, at $4,$5 (where something was before the
# change), vesk-xt stopped across it for $6 seconds (0: not stopped). Checks what the click
# did against the panel at rest after it.
click_after_change() {
    local name=$1 change=$2 delay=$3 cx=$4 cy=$5 freeze=$6 start sent rest did
    local switched_before
    switched_before=$(switches)
    watch_start "$delay" "$cx" "$cy" "$freeze"
    "$change"
    within 10 clicked || fail "$name: the panel did not change (its frames: $(tr "\n" ";" <"$work/frames"))"
    sleep 0.2
    if panel_open; then
        settle "$name"
    fi
    watch_stop
    cp "$work/frames" "$shots/$name.frames"
    start=$(first_change) sent=$(click_time) rest=$(last_change)
    clicks=$((clicks + 1))
    # Before rest: the X server had taken the click 0.1 s before the panel's last frame (a
    # program held up that long sets its last frame and reads the click after it).
    local moving=$((sent < rest - 100000))
    ((moving)) && held=$((held + 1))
    local when="$(((sent - start) / 1000)) ms after the change began, $( ((moving)) && echo "$(((rest - sent) / 1000)) ms before rest" || echo "at rest")"
    [[ $freeze == 0 ]] || when+=", vesk-xt stopped for $freeze s"
    did=nothing
    if ! panel_open; then
        # Closed: only for a click outside the panel at rest. A closed panel moves no more: it
        # was at rest if its frame at the click is the one it opens with again.
        shot "$name-closed"
        local frame
        frame=$(grep -v '^click' "$work/frames" | awk -v t="$sent" '$1 <= t { f = $2 " " $3 " " $4 " " $5 } END { print f }')
        open_panel "$name-reopened"
        if [[ $frame != "$pl $pt $pw $ph" ]]; then
            fail "$name: the click at $cx,$cy, $(((sent - start) / 1000)) ms after the change began, closed the panel while it moved (its frame $frame, at rest $pl $pt $pw $ph; see $name-closed.png)"
        fi
        ((cx < pl || cx >= pl + pw || cy < pt || cy >= pt + ph)) ||
            fail "$name: the click at $cx,$cy, $when, closed the panel, which holds that place at rest (see $name-closed.png)"
        did="closed the panel, outside it at rest"
    elif [[ $(windows | wc -l) != 1 ]]; then
        shot "$name-window"
        fail "$name: the click at $cx,$cy, $when, opened a window (see $name-window.png)"
    elif (($(switches) != switched_before)); then
        # Pause input took it: only where it is at rest, and only at rest.
        local sy
        read -r _ sy < <(switch_at)
        if ((moving)) || ((cy < sy - $(px 30) || cy > sy + $(px 30))); then
            shot "$name-paused"
            fail "$name: the click at $cx,$cy, $when, switched Pause input, which is at y $sy at rest (see $name-paused.png)"
        fi
        did="switched Pause input, under it at rest"
        # Back as it was, for the next round.
        xdotool mousemove "$cx" "$cy" click 1
        within 5 switched $((switched_before + 2)) || fail "$name: Pause input did not switch back"
        settle "$name-resumed"
    fi
    if hear 0.05; then
        fail "$name: the click at $cx,$cy, $when, answered the asking iPad (it said: $line)"
    fi
    echo "$name: a click $when: $did"
}

# The iPad's question comes: the panel grows under the pointer.
ask() {
    tell ask "$port" "$service"
    hear 30 || fail "the asking iPad showed no code"
    [[ $line == code* ]] || fail "the asking iPad said: $line"
}
# "Not now": the capsule-less button left of the question's "Allow", once at rest (the
# Allow capsule is the one above the switch).
not_now() {
    local ax ay aw
    read -r ax ay aw _ < <(tail -2 <<<"$caps" | head -1)
    xdotool mousemove $((ax - aw / 2 - $(px 12) - $(px 24))) "$ay" click 1
    hear 10 || fail "the question's Not now did not take"
    [[ $line == failed:* ]] || fail "after Not now, the asking iPad said: $line"
}
question_shows() { at_rest && (($(wc -l <<<"$caps") == 2)); }
# The receiver takes five questions in ten minutes, each at least 10 s after the last was
# refused: five rounds, a question coming and going in each. Each round: the click's delay
# after the change began, and how long vesk-xt is stopped across the click as the panel grows
# and as it shrinks.
refused=0
for round in "0.05 0 0" "0.25 0.1 0.3" "0.45 0.3 0.2" "0.7 0.2 0.1" "1.0 0 0.3"; do
    read -r delay grow_freeze shrink_freeze <<<"$round"
    while ((${EPOCHREALTIME/./} < refused + 10500000)); do sleep 0.2; done
    # The question comes above "Pause input": a click where Pause input's title was, which at
    # rest is on the question's title.
    settle "before $delay"
    read -r _ pause_y < <(switch_at)
    click_after_change "4-grows-$delay" ask "$delay" "$((pl + $(px 60)))" "$pause_y" "$grow_freeze"
    within 15 question_shows || fail "the question's Allow does not show (see failure.png)"
    shot "4-question-$delay"
    # The question goes: a click where "Settings…" was (above "Quit Vesk XT" and the padding:
    # 16 + 32 + 16 points up from the panel's foot), under the panel at rest.
    click_after_change "4-shrinks-$delay" not_now "$delay" "$((pl + $(px 60)))" "$((pt + ph - $(px 64)))" \
        "$shrink_freeze"
    refused=${EPOCHREALTIME/./}
done
((held >= 2)) || fail "only $held of $clicks clicks came while the panel moved: the table of moments did not reach into the changes"
echo "step 4: $clicks clicks after rows came and went, $held of them while the panel moved: none took before rest"

shot 5-end
exec {PEER[1]}>&-
echo "PASS"
