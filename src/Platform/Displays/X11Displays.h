#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::displays {

// One active display in X screen pixels.
struct X11Display {
    // The RandR monitor's name atom, or the CRTC id where monitors are not offered.
    std::uint32_t id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    bool operator==(const X11Display&) const = default;
};

// Where a display list came from.
enum class DisplaySource : std::uint8_t { monitors, crtcs, screen };

struct DisplayList {
    std::vector<X11Display> displays;
    DisplaySource source = DisplaySource::screen;
    bool operator==(const DisplayList&) const = default;
};

// The RandR monitor that this program sets for its Extend display (the virtual
// display that extends the desktop to the iPad) carries this name.
inline constexpr std::string_view extendMonitorName = "Vesk XT Display 5650:0E01:1";

// Which display is the main one, for every list of displays in the program: one
// marked primary that is not this program's own Extend monitor, else the first
// listed that is not ours (the server lists monitors that programs set before the
// outputs' own, so without a primary ours would come first), else the first. isOwn
// tells ours; the end for an empty list.
template <class Displays, class IsOwn>
auto findMain(Displays& displays, IsOwn isOwn) {
    auto main =
        std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.primary && !isOwn(d); });
    if (main == displays.end()) {
        main = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return !isOwn(d); });
    }
    if (main == displays.end()) {
        main = displays.begin();
    }
    return main;
}

// Moves the main display (findMain) to the front and marks it as the only primary
// one; every other display keeps its order.
template <class Display, class IsOwn>
void putMainFirst(std::vector<Display>& displays, IsOwn isOwn) {
    if (displays.empty()) {
        return;
    }
    const auto main = findMain(displays, isOwn);
    std::rotate(displays.begin(), main, main + 1);
    for (std::size_t i = 0; i < displays.size(); ++i) {
        displays[i].primary = i == 0;
    }
}

// Drops displays of zero size and puts the main one first (putMainFirst); own is
// the id of this program's Extend monitor, when the server lists it.
std::vector<X11Display> orderMainFirst(std::span<const X11Display> displays,
                                       std::optional<std::uint32_t> own = std::nullopt);

// Why no X server answers at displayName (nullptr takes $DISPLAY): "DISPLAY is not
// set", or that the named display cannot be opened; none when one answers.
std::optional<std::string> unreachableReason(const char* displayName = nullptr);
// The reason unreachableReason gives for a named display that cannot be opened.
std::string cannotOpenReason(std::string_view displayName);

// The local socket of an X display name (":0", ":1.0", "unix:2"), where a
// server that runs accepts connections; none for a display on another host
// or a name that is not understood.
std::optional<std::string> displaySocketPath(std::string_view displayName);

// The inode of the other end of a Unix socket, from the kernel's socket
// diagnostics' reply about it (sock_diag, asked with UDIAG_SHOW_PEER): 0 while
// that end has none (a connection still waiting in a listening socket's queue)
// or where the reply names no other end; none for a reply that is not such a
// message (an error, cut short, an attribute that runs past its end).
std::optional<std::uint32_t> unixDiagPeer(std::span<const std::byte> reply);

// An X server's local socket, by path and in the abstract namespace (a server
// listens on either or both), fixed ahead so that a signal handler may ask
// whether the server still runs.
class DisplaySocket {
public:
    // None where displaySocketPath gives none.
    static std::optional<DisplaySocket> of(std::string_view displayName);
    // Whether a server runs there: it replies to a connection setup within
    // replyBound (any reply: one that refuses the connection comes from a live
    // server too), or has by then taken the connection from its socket's queue
    // and holds it (a server that another client holds grabbed, or a busy one,
    // replies once it may). That the socket takes a connection is not enough:
    // for a moment after an X server has begun to end, or has been killed, its
    // socket still takes connections into its queue that nobody will ever
    // answer. Only socket calls, fstat(), poll(), clock_gettime() and close():
    // safe in a signal handler.
    bool answers() const;
    static constexpr int replyBoundMilliseconds = 1000;

private:
    DisplaySocket() = default;
    sockaddr_un path_{};
    socklen_t pathLength_ = 0;
    sockaddr_un abstract_{};
    socklen_t abstractLength_ = 0;
};

// The active displays of the X server (nullptr takes $DISPLAY), main first: RandR
// monitors where offered (1.5), else CRTCs that drive an output, else the whole screen.
// This program's Extend monitor (extendMonitorName) is listed but never the main one.
// Fails with a reason when no server can be reached.
std::expected<DisplayList, std::string> activeDisplays(const char* displayName = nullptr);

// The names of a list's displays by id, as the X server calls them: a RandR monitor's
// name, or the first output a CRTC drives. A display whose name cannot be read, and
// the whole screen, are left out; no server gives no names.
std::map<std::uint32_t, std::string> displayNames(const DisplayList& list, const char* displayName = nullptr);

}  // namespace platform::displays
