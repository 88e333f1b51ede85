#!/usr/bin/env bash
# vesk-xt's windows when the screen shrinks under them (RandR, as a smaller resolution or a
# display unplugged does), with or without a window manager (openbox). Each window is
# moved towards the bottom-right corner of a 1920x1080 screen, past where the smaller
# screen will end, and the screen shrinks: the welcome window (to 1280x800) and the
# settings window (to 1024x768) soon lie wholly on it again, their frames included. Last,
# the settings window is closed there (as its frame's close button does), the screen
# shrinks while it is closed, and opened again it shows wholly on the screen. Each step
# is kept as a screenshot.
# Usage: vesk-xt-screen-shrink-e2e.sh VESK_XT SCREEN_MODE SHOTS [openbox]. Exit 0 passes, 77 skips.
set -u
vesk=$1
screen_mode=$2
shots=$3
manager=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

more_tools=(xdotool xwininfo xprop import convert python3)
[[ -n $manager ]] && more_tools+=("$manager")
# As large as the screen gets: RandR shrinks it, and grows it back up to this.
screen_size=1920x1080
source "$here/e2e-session.sh"

keep_screenshots

[[ -z $manager ]] || start_window_manager "$manager"

window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
shown() { [[ -n $(window_named "$1") ]]; }

# A window's frame on the root, the window manager's borders and title bar included:
# "X Y W H".
frame_of() {
    local x y w h left=0 right=0 top=0 bottom=0 extents
    read -r x y w h < <(xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}')
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -oE '[0-9]+, [0-9]+, [0-9]+, [0-9]+$')
    [[ -n $extents ]] && IFS=', ' read -r left right top bottom <<<"$extents"
    echo $((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))
}
screen_is() { [[ $(xwininfo -root | awk '/Width:/ {w = $NF} /Height:/ {h = $NF} END {print w "x" h}') == "$1" ]]; }
# Window $1's frame wholly on a screen of WxH $2.
wholly_on() {
    local x y w h
    read -r x y w h < <(frame_of "$1")
    ((x >= 0 && y >= 0 && x + w <= ${2%x*} && y + h <= ${2#*x}))
}
# Window $1's frame past the right or the bottom edge of WxH $2.
past() {
    local x y w h
    read -r x y w h < <(frame_of "$1")
    ((x + w > ${2%x*} || y + h > ${2#*x}))
}
# Closes window $1 as its frame's close button does: the window manager's WM_DELETE_WINDOW.
close_window() {
    python3 - "$1" <<'PY'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit(1)
window = int(sys.argv[1], 0)
event = ClientMessage()
event.type = 33  # ClientMessage
event.window = window
event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.format = 32
event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.data[1] = 0  # CurrentTime
x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x11.XFlush(display)
x11.XCloseDisplay(display)
PY
}

# Each window towards the bottom-right corner of the full screen, past where WxH $2 ends.
to_corner() {
    xdotool windowmove "$1" "$3" "$4"
    cornered() { wholly_on "$1" 1920x1080 && past "$1" "$2"; }
    within 10 cornered "$1" "$2" || fail "the window did not move towards the corner: $(frame_of "$1")"
}
# The screen at WxH $1.
screen_to() {
    "$screen_mode" "$1" || fail "the screen did not go to $1"
    within 10 screen_is "$1" || fail "the screen is not $1"
}
settings_window() { window_named "Vesk XT Settings"; }

# Onboarding not done: the welcome window opens at start.
"$vesk" >"$work/vesk.log" 2>&1 &
pids+=($!)
within 30 logged "receiver: started" || fail "vesk-xt did not start"
within 20 shown "Welcome to Vesk XT" || fail "the welcome window did not open"
welcome=$(window_named "Welcome to Vesk XT")
to_corner "$welcome" 1280x800 1000 420
shot 1-welcome
echo "welcome on 1920x1080: $(frame_of "$welcome")"
screen_to 1280x800
within 10 wholly_on "$welcome" 1280x800 ||
    fail "on 1280x800 the welcome window is not wholly on the screen: $(frame_of "$welcome") (see failure.png)"
shot 2-welcome-shrunk
echo "welcome on 1280x800: $(frame_of "$welcome")"

# Closing the welcome window marks onboarding done: launched again, the running copy opens
# its settings window.
close_window "$welcome" || fail "cannot close the welcome window"
within 10 eval '! shown "Welcome to Vesk XT"' || fail "the welcome window did not close"
screen_to 1920x1080
"$vesk" >>"$work/launch.log" 2>&1 || fail "launching again failed"
within 20 shown "Vesk XT Settings" || fail "the settings window did not open"
settings=$(settings_window)
to_corner "$settings" 1024x768 1120 380
shot 3-settings
echo "settings on 1920x1080: $(frame_of "$settings")"
screen_to 1024x768
within 10 wholly_on "$settings" 1024x768 ||
    fail "on 1024x768 the settings window is not wholly on the screen: $(frame_of "$settings") (see failure.png)"
shot 4-settings-shrunk
echo "settings on 1024x768: $(frame_of "$settings")"

# Closed towards the corner of the full screen, opened again after the screen shrank.
screen_to 1920x1080
to_corner "$settings" 1024x768 1120 380
close_window "$settings" || fail "cannot close the settings window"
within 10 eval '! shown "Vesk XT Settings"' || fail "the settings window did not close"
screen_to 1024x768
"$vesk" >>"$work/launch.log" 2>&1 || fail "launching again failed"
within 20 shown "Vesk XT Settings" || fail "the settings window did not open again"
settings=$(settings_window)
within 10 wholly_on "$settings" 1024x768 ||
    fail "on 1024x768 the settings window opened again is not wholly on the screen: $(frame_of "$settings") (see failure.png)"
shot 5-settings-reopened
echo "settings opened again on 1024x768: $(frame_of "$settings")"
echo "PASS"
