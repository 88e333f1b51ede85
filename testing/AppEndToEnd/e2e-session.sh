# Sourced by the application's end-to-end scripts: a scratch home, a virtual X
# display, private system and session buses and python3-dbusmock's logind with
# one login session, and the helpers the scripts wait and check with.
# The sourcing script sets `vesk` and `peer` first, and `more_tools` (an array)
# when it needs more than the session does.

# Skips (exit 77) when one of the named tools is not installed.
need_tools() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}
need_tools Xvfb dbus-daemon gdbus ${more_tools[@]+"${more_tools[@]}"}
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || { echo "SKIP: python3-dbusmock is not installed"; exit 77; }

work=$(mktemp -d /tmp/vesk-e2e-XXXXXX)
pids=()
# Every wait here is bounded: a process that does not end (a deadlocked exit,
# a daemon stuck in its clean-up) is killed and named, and the test fails
# instead of hanging until the CI's time-out.
cleanup() {
    local pid name killed=()
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        if ! within 15 ended "$pid"; then
            name=$(ps -o args= -p "$pid" 2>/dev/null | cut -c1-100)
            kill -KILL "$pid" 2>/dev/null
            killed+=("$pid (${name:-?})")
        fi
        within 5 ended "$pid" && wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
    if ((${#killed[@]})); then
        echo "FAIL: still running 15 s after SIGTERM, killed: ${killed[*]}"
        exit 1
    fi
}
trap cleanup EXIT
# A time-out's SIGTERM ends the script through the same clean-up.
trap 'exit 1' TERM INT

# A hook the sourcing script may define to say more on failure.
on_failure() { :; }
fail() {
    echo "FAIL: $*"
    on_failure
    echo "--- vesk-xt's log"
    cat "$work/vesk.log" 2>/dev/null
    echo "--- the iPad's errors"
    cat "$work/peer.err" 2>/dev/null
    exit 1
}

# Waits up to $1 seconds of wall-clock time for the command in the remaining
# arguments to succeed, trying every 0.1 s (a slow try counts its own time).
within() {
    local until=$((${EPOCHREALTIME/./} + $1 * 1000000))
    shift
    while true; do
        "$@" && return 0
        ((${EPOCHREALTIME/./} < until)) || return 1
        sleep 0.1
    done
}
ended() { ! kill -0 "$1" 2>/dev/null; }
# Collects the status of the child $1 into `status` once it has ended, waiting
# at most $3 seconds; one still running then is killed and the test fails
# naming it ($2).
reap() {
    if ! within "$3" ended "$1"; then
        kill -KILL "$1" 2>/dev/null
        fail "$2 did not end within $3 s; killed"
    fi
    status=0
    wait "$1" 2>/dev/null || status=$?
}
logged() { grep -qF -- "$1" "$work/vesk.log"; }
# The light capsules in window $1 as the screen shows it, top to bottom:
# "x y width height" each, x and y the middle in root coordinates (needs xdotool,
# import and convert). A capsule is a light (above 88% grey) connected area of a
# button's height and width that fills most of its box (its title is dark): an
# enabled primary button, or the chosen side of a switch. The sourcing script may set
# `capsule_scale` (1 unless set): the screen's pixels a point, which sizes a button.
capsules() {
    eval "$(xdotool getwindowgeometry --shell "$1")" || return 1
    import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" -depth 8 "ppm:$work/capsules.ppm" 2>/dev/null || return 1
    convert "$work/capsules.ppm" -colorspace gray -threshold 88% \
        -define connected-components:verbose=true -connected-components 4 null: 2>/dev/null |
        awk -v left="$X" -v top="$Y" -v s="${capsule_scale:-1}" '$NF == "gray(255)" {
            split($2, box, /[x+]/)
            w = box[1]; h = box[2]
            if (h >= 20 * s && h <= 44 * s && w >= 30 * s && w <= 240 * s && $4 >= 0.6 * w * h)
                print left + box[3] + int(w / 2), top + box[4] + int(h / 2), w, h
        }' | sort -n -k2,2
}
# The lowest capsule in window $1 once it has come to rest (the same place in
# two looks in a row): its middle in button_x and button_y.
lowest_capsule_at_rest() {
    local look again
    look=$(capsules "$1" | tail -1)
    [[ -n $look ]] || return 1
    sleep 0.2
    again=$(capsules "$1" | tail -1)
    [[ $look == "$again" ]] || return 1
    read -r button_x button_y _ <<<"$again"
}
# The line number of the first log line holding $1.
line_of() { grep -nF -- "$1" "$work/vesk.log" | head -1 | cut -d: -f1; }
in_order() {
    local previous=0 line
    for text in "$@"; do
        line=$(line_of "$text")
        [[ -n $line ]] || fail "not logged: $text"
        ((line >= previous)) || fail "logged out of order: $text"
        previous=$line
    done
}
# Whether the log's last line holds $1: the program said nothing after it.
said_last() { [[ $(tail -n 1 "$work/vesk.log") == *"$1"* ]]; }
file_has() { [[ -s $1 ]]; }
# Starts the window manager $1 (openbox) on the session's display and waits
# until it has taken the screen over.
start_window_manager() {
    "$1" --sm-disable >"$work/wm.log" 2>&1 &
    pids+=($!)
    wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    within 10 wm_up || fail "$1 did not start"
}
# The window owning the X selection $1, in hex; 0x0 when none does.
selection_owner() {
    python3 - "$1" <<'PY'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
owner = x11.XGetSelectionOwner(display, x11.XInternAtom(display, sys.argv[1].encode(), 0)) if display else 0
print(hex(owner))
PY
}
# The window owning the screen's tray selection, in hex; 0x0 when none does.
tray_owner() { selection_owner _NET_SYSTEM_TRAY_S0; }
# For the tray scripts, with a real XEmbed tray (trayer): trayer's window, and the tray
# up once it owns the screen's tray selection.
tray_window() { xdotool search --classname '^panel$' 2>/dev/null | head -1; }
tray_up() { [[ -n $(tray_window) && $(tray_owner) != 0x0 ]]; }
# vesk-xt's item docked in the tray $tray: xwininfo's tree line, "WxH+x+y +X+Y" in it.
icon_line() { xwininfo -tree -id "$tray" 2>/dev/null | grep -m1 '("vesk-xt" '; }
# Whether the item stays where the tray keeps it: a tray may size or move a new item once,
# as it makes room for it, so a place read before that is stale.
item_at_rest() {
    local first
    first=$(icon_line)
    sleep 0.3
    [[ -n $first && $first == "$(icon_line)" ]]
}
# Sets icon (its window), icon_w, icon_h and icon_x, icon_y (its absolute position).
read_icon() {
    read -r icon icon_w icon_h icon_x icon_y < <(icon_line |
        sed -E 's/^ *(0x[0-9a-f]+) .* ([0-9]+)x([0-9]+)[+-][0-9]+[+-][0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2 \3 \4 \5/')
}
# Waits for vesk-xt's item to dock in the tray $tray and come to rest there; reads its place.
# A failure is told after the prefix $1, if given.
dock_item() {
    within 30 icon_line >/dev/null || fail "${1:-}the tray item did not dock in the tray"
    within 10 item_at_rest || fail "${1:-}the tray item did not come to rest"
    read_icon
}
# A window as the X server has it mapped: "left top width height" on the root.
geometry_of() {
    xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}'
}
# For the scripts with iPads that take commands (IPAD_PEER --commands, set as `peer`): starts
# them, points vesk-xt at their usbmuxd, and defines `tell` (one command to the iPads) and
# `hear TIMEOUT` (their next line into $line).
start_ipads() {
    coproc PEER { exec "$peer" --commands 2>"$work/peer.err"; }
    pids+=($PEER_PID)
    read -r -t 20 line <&"${PEER[0]}" || fail "the iPads did not start"
    [[ $line == USBMUXD_SOCKET_ADDRESS=* ]] || fail "the iPads said: $line"
    export USBMUXD_SOCKET_ADDRESS=${line#*=}
    tell() { echo "$*" >&"${PEER[1]}"; }
    hear() { read -r -t "$1" line <&"${PEER[0]}"; }
}
# The port vesk-xt's Wi-Fi listens on, once it does, into $port.
wifi_port() {
    within 30 logged "Wi-Fi: listening on port " || fail "the Wi-Fi listener did not start"
    port=$(grep -m1 -oE "Wi-Fi: listening on port [0-9]+" "$work/vesk.log" | grep -oE "[0-9]+$")
}
# vesk-xt's shown windows other than the tray item; the panel when it is the one.
windows() {
    local id
    for id in $(xdotool search --onlyvisible --classname '^vesk-xt$' 2>/dev/null); do
        ((id == icon)) || echo "$id"
    done
}
panel_window() { [[ $(windows | wc -l) == 1 ]] && windows; }
# Screenshots kept in the folder $shots, emptied first: `shot NAME` keeps the screen as
# $shots/NAME.png, its pixels also in $work/screen.ppm, and a failure keeps one.
keep_screenshots() {
    rm -rf "$shots"
    mkdir -p "$shots"
    echo "screenshots: $shots"
    on_failure() {
        shot failure
        echo "--- screenshots in $shots"
    }
}
shot() {
    import -window root -depth 8 "ppm:$work/screen.ppm" 2>/dev/null && convert "$work/screen.ppm" "$shots/$1.png" 2>/dev/null
}
logind() { gdbus call --system --dest org.freedesktop.login1 "$@"; }
inhibitors() { logind --object-path /org/freedesktop/login1 --method org.freedesktop.login1.Manager.ListInhibitors; }

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME/vesk-xt" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# The sourcing script may set `screen_size` (WxH, 1920x1080 unless set) and `xvfb_args`
# (an array of further Xvfb options).
Xvfb -displayfd 3 -screen 0 "${screen_size:-1920x1080}x24" ${xvfb_args[@]+"${xvfb_args[@]}"} -noreset -nolisten tcp \
    3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
within 10 file_has "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$work/display")

# Both buses private, without service activation: nothing (a keyring, a
# status-notifier host, say) starts behind the test's back, so keys live in
# files under XDG_DATA_HOME.
for bus in system session; do
    cat >"$work/$bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$work/$bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$work/$bus.conf" --nofork --print-address=3 3>"$work/$bus.address" 2>/dev/null &
    pids+=($!)
done
within 10 file_has "$work/system.address" || fail "the private system bus did not start"
within 10 file_has "$work/session.address" || fail "the private session bus did not start"
export DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$work/system.address")
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/session.address")

/usr/bin/python3 -m dbusmock --system --template logind >"$work/logind.log" 2>&1 &
pids+=($!)
within 10 inhibitors >/dev/null 2>&1 || fail "the logind stand-in did not start"
logind --object-path /org/freedesktop/login1 --method org.freedesktop.DBus.Mock.AddSession \
    c1 seat0 "$(id -u)" tester true >/dev/null || fail "cannot add the login session"
export XDG_SESSION_ID=c1
