#!/usr/bin/env bash
# The installed program: `cmake --install` of this build into a staging folder
# (DESTDIR) with the prefix /usr/local, then the tree checked as a desktop would
# read it, and the installed vesk-xt started from there: it finds its own fonts
# and icon, its windows carry the class its desktop entry names, and it offers
# the login item, which a copy run from the build folder does not.
# Usage: vesk-xt-installed-e2e.sh BUILD_DIR DESKTOP_FILES_TOOL. Exit 0 passes, 77 skips.
set -u
build=$1
desktop_files=$2
peer=
more_tools=(xdotool xprop desktop-file-validate)
vesk=
source "$(dirname "$0")/e2e-session.sh"

prefix=/usr/local
stage=$work/stage
root=$stage$prefix
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install failed"; }
# The install says what to run after, in the words of the input how-to.
grep -qxF "  sudo udevadm control --reload-rules && sudo udevadm trigger" "$work/install.log" ||
    { cat "$work/install.log"; fail "the install did not say how to apply the udev rule"; }
echo "installed into $stage"

# The tools run from the tree.
"$root/bin/tablet-probe" --help >"$work/help.txt" 2>&1 || { cat "$work/help.txt"; fail "tablet-probe --help failed"; }
grep -q "^USAGE" "$work/help.txt" || { cat "$work/help.txt"; fail "tablet-probe --help printed no usage"; }
for program in vesk-codec-bench vesk-display-loopback; do
    [[ -x $root/bin/$program ]] || fail "$program is not installed in bin"
done
echo "tablet-probe --help runs from $root/bin"

# The desktop entry is valid and names what the tree holds.
entry=$root/share/applications/vesk-xt.desktop
desktop-file-validate "$entry" >"$work/validate.txt" 2>&1 || { cat "$work/validate.txt" "$entry"; fail "the desktop entry is not valid"; }
[[ ! -s $work/validate.txt ]] || { cat "$work/validate.txt"; fail "desktop-file-validate had remarks"; }
value() { sed -n "s/^$1=//p" "$entry"; }
[[ $(value Exec) == "\"$prefix/bin/vesk-xt\"" ]] || fail "Exec= is $(value Exec), not the installed program"
icon=$(value Icon)
[[ -n $icon ]] || fail "the entry names no icon"
for size in 16 22 24 32 48 64 128 256; do
    [[ -s $root/share/icons/hicolor/${size}x${size}/apps/$icon.png ]] || fail "no ${size}x${size} icon named $icon"
done
grep -q "<svg" "$root/share/icons/hicolor/scalable/apps/$icon.svg" || fail "no scalable icon named $icon"
echo "desktop entry valid; icon $icon at every size and as SVG"

# The udev rule is where the input how-to says a system install puts it.
rule=$("$desktop_files" how-to-rule)
grep -qxF 'KERNEL=="uinput", SUBSYSTEM=="misc", TAG+="uaccess", OPTIONS+="static_node=uinput"' "$stage$rule" ||
    fail "no uinput rule at $rule"
[[ ${rule%/*} == "$prefix/lib/udev/rules.d" ]] || fail "the how-to's rule $rule is not in the prefix's udev rules folder"
echo "udev rule at $rule"

# The installed program: its window's class is the entry's StartupWMClass, its fonts
# come from its own share folder and the login item is offered, starting it.
vesk=$root/bin/vesk-xt
"$vesk" >"$work/vesk.log" 2>&1 &
vesk_pid=$!
pids+=($vesk_pid)
within 30 logged "tray: no system tray runs yet" || fail "the installed vesk-xt did not start"
logged "login item: offered; it starts $vesk" || fail "the installed copy did not offer the login item"
window() { xdotool search --onlyvisible --classname '^vesk-xt$' 2>/dev/null | head -1; }
has_window() { [[ -n $(window) ]]; }
within 20 has_window || fail "the installed vesk-xt showed no welcome window"
class=$(xprop -id "$(window)" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\(.*\)"$/\1/p')
[[ $class == "$(value StartupWMClass)" ]] || fail "the window's class \"$class\" is not StartupWMClass=$(value StartupWMClass)"
xprop -id "$(window)" _NET_WM_ICON | head -c 200 | grep -q "^_NET_WM_ICON(CARDINAL) = " ||
    fail "the installed vesk-xt's window carries no icon"
fonts_mapped() { grep -q "$root/share/vesk-xt/fonts/Outfit-" "/proc/$vesk_pid/maps"; }
within 10 fonts_mapped || fail "the installed vesk-xt does not draw with its installed fonts"
# Its window's pixels go to the X server over the connection, not through a shared memory
# segment, with which every small repaint would wait for a round trip.
grep -qE "/memfd:xorg|/SYSV" "/proc/$vesk_pid/maps" && fail "the installed vesk-xt draws through X shared memory"
kill -TERM "$vesk_pid"
reap "$vesk_pid" "the installed vesk-xt (after SIGTERM)" 20
((status == 0)) || fail "the installed vesk-xt ended with status $status"
echo "installed vesk-xt: window class $class, its icon, its own fonts, no X shared memory, login item offered"
echo "PASS"
