/*
 * Reads the arrangement of an X screen and probes whether an X server answers at all.
 * activeDisplays() tries RandR monitors, then CRTCs, then the whole screen, and records which
 * source gave the list, because displayNames() needs that to know what the ids mean. The probe is
 * separate and avoids XCB: DisplaySocket::of() prepares the socket addresses beforehand, and
 * answers() then needs just system calls on them, all under one shared deadline. Where a reply
 * does not come in time, the kernel is asked whether the server took the connection.
 */
#include "Platform/Displays/X11Displays.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace platform::displays {

namespace {

// XCB hands out replies allocated with malloc(), so they go back through free() and not delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Also runs for a connection that failed, since xcb_connect() returns an object to be released in
// that case too.
struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// None means the request failed; an empty list means the server answered with no monitors. The 1
// in the request asks for active monitors only. The id of each display is the atom of the
// monitor's name.
std::optional<std::vector<X11Display>> fromMonitors(xcb_connection_t* c, xcb_window_t root) {
    Reply<xcb_randr_get_monitors_reply_t> reply{
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr)};
    if (!reply) {
        return std::nullopt;
    }
    std::vector<X11Display> displays;
    // Each entry is followed by its own list of outputs, so entries differ in size and have to be
    // stepped through with the iterator, not indexed.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& m = *it.data;
        displays.push_back(X11Display{m.name, m.x, m.y, m.width, m.height, m.primary != 0});
    }
    return displays;
}

// Here the id of a display is its CRTC. One CRTC may drive several outputs showing the same
// picture; they give one display, which is primary when any of them is the primary output. None
// means that the resources could not be read, while a CRTC that cannot be read is just left out.
std::optional<std::vector<X11Display>> fromCrtcs(xcb_connection_t* c, xcb_window_t root) {
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources{
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root),
                                                     nullptr)};
    if (!resources) {
        return std::nullopt;
    }
    Reply<xcb_randr_get_output_primary_reply_t> primary{
        xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr)};
    // A failed request is treated like a server without a primary output: no display is marked,
    // and the list is still usable.
    xcb_randr_output_t primaryOutput = primary ? primary->output : XCB_NONE;

    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    std::vector<X11Display> displays;
    for (int i = 0; i < count; ++i) {
        Reply<xcb_randr_get_crtc_info_reply_t> info{xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp), nullptr)};
        // A CRTC without a mode or without outputs shows nothing, so it is no display.
        if (!info || info->mode == XCB_NONE || info->num_outputs == 0) {
            continue;
        }
        const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(info.get());
        int outputCount = xcb_randr_get_crtc_info_outputs_length(info.get());
        bool isPrimary = primaryOutput != XCB_NONE &&
                         std::find(outputs, outputs + outputCount, primaryOutput) != outputs + outputCount;
        displays.push_back(X11Display{crtcs[i], info->x, info->y, info->width, info->height, isPrimary});
    }
    return displays;
}

// The atom of our Extend monitor's name, where the server knows that name (it
// does once the monitor was set); monitors are listed by it.
std::optional<std::uint32_t> extendMonitorAtom(xcb_connection_t* c) {
    // The 1 means "only if it exists": the lookup does not create the atom, and an unknown name
    // comes back as XCB_NONE.
    Reply<xcb_intern_atom_reply_t> atom{xcb_intern_atom_reply(
        c,
        xcb_intern_atom(c, 1, static_cast<std::uint16_t>(extendMonitorName.size()), extendMonitorName.data()),
        nullptr)};
    if (!atom || atom->atom == XCB_NONE) {
        return std::nullopt;
    }
    return atom->atom;
}

}  // namespace

// Drops displays without an area, then leaves the order to putMainFirst(), telling it which
// display has the id in own. With no own id the test matches nothing. The result can be empty even
// when the input was not, so activeDisplays() checks it again.
std::vector<X11Display> orderMainFirst(std::span<const X11Display> displays,
                                       std::optional<std::uint32_t> own) {
    std::vector<X11Display> result;
    for (const X11Display& display : displays) {
        if (display.width > 0 && display.height > 0) {
            result.push_back(display);
        }
    }
    putMainFirst(result, [own](const X11Display& d) { return own && d.id == *own; });
    return result;
}

// None means the display could be opened; the connection made to find out is closed again on
// return. A null name falls back to $DISPLAY, and an empty name counts as not set.
std::optional<std::string> unreachableReason(const char* displayName) {
    const char* name = displayName != nullptr ? displayName : std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') {
        return std::string("DISPLAY is not set");
    }
    std::unique_ptr<xcb_connection_t, Disconnect> connection{xcb_connect(name, nullptr)};
    if (xcb_connection_has_error(connection.get()) != 0) {
        return cannotOpenReason(name);
    }
    return std::nullopt;
}

std::string cannotOpenReason(std::string_view displayName) {
    return "the X display \"" + std::string(displayName) + "\" cannot be opened";
}

// Gives a path for local displays only. "unix:1.0" has host "unix", number "1" and screen "0", and
// becomes /tmp/.X11-unix/X1; ":0" becomes /tmp/.X11-unix/X0. Another host before the colon, a
// missing number or anything but digits in number or screen gives none.
std::optional<std::string> displaySocketPath(std::string_view displayName) {
    const auto colon = displayName.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view host = displayName.substr(0, colon);
    if (!host.empty() && host != "unix") {
        return std::nullopt;
    }
    const std::string_view rest = displayName.substr(colon + 1);
    const std::string_view number = rest.substr(0, rest.find('.'));
    // The screen part is checked but does not enter the path, as all screens of a server share one
    // socket. ":0." passes with an empty screen.
    const std::string_view screen = number.size() < rest.size() ? rest.substr(number.size() + 1) : "";
    const auto digits = [](std::string_view text) {
        return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (number.empty() || !digits(number) || !digits(screen)) {
        return std::nullopt;
    }
    return "/tmp/.X11-unix/X" + std::string(number);
}

// Builds both addresses in advance, so that answers() has no strings to allocate. The size check
// leaves room for one byte beyond the path, which the first address uses for its ending zero and
// the second for its leading zero.
std::optional<DisplaySocket> DisplaySocket::of(std::string_view displayName) {
    const auto path = displaySocketPath(displayName);
    DisplaySocket socket;
    if (!path || path->size() >= sizeof socket.path_.sun_path) {
        return std::nullopt;
    }
    socket.path_.sun_family = AF_UNIX;
    std::memcpy(socket.path_.sun_path, path->c_str(), path->size() + 1);
    socket.pathLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size() + 1);
    socket.abstract_.sun_family = AF_UNIX;
    socket.abstract_.sun_path[0] = '\0';
    std::memcpy(socket.abstract_.sun_path + 1, path->data(), path->size());
    // An abstract name starts with a zero byte and ends where the length says, so no ending zero
    // may be counted. For ":0" the path has 17 characters, and the name takes 18 bytes with the
    // leading zero.
    socket.abstractLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path->size());
    return socket;
}

namespace {

// A connection setup with no authorisation, in little-endian order, protocol 11.0.
constexpr std::array<std::uint8_t, 12> setupRequest{'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The monotonic clock does not jump when the system time is set, so a deadline built on it stays
// right.
std::int64_t monotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// "replied" also covers a server that took the connection but stayed silent. "cannotTell" is
// returned when no socket could be made, which says nothing about the server.
enum class SetupReply : std::uint8_t { replied, none, cannotTell };

// Whether the process at the other end of a connected Unix socket has taken the
// connection from its listening queue (accept()): the kernel gives that end an inode
// only then. Asked of the kernel's socket diagnostics (sock_diag). An X server that
// another client holds grabbed, or a busy one, takes a new connection and answers it
// later; one that has begun to end, or is stopped, never takes it. None where the
// kernel does not say. Only socket calls and fstat(): safe in a signal handler.
std::optional<bool> takenByServer(int fd) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
        return std::nullopt;
    }
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } asked{};
    asked.header.nlmsg_len = sizeof asked;
    asked.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    asked.header.nlmsg_flags = NLM_F_REQUEST;
    asked.request.sdiag_family = AF_UNIX;
    // All state bits are set, so the socket's state does not decide whether it is found.
    asked.request.udiag_states = ~0U;
    asked.request.udiag_ino = static_cast<std::uint32_t>(own.st_ino);
    asked.request.udiag_show = UDIAG_SHOW_PEER;
    asked.request.udiag_cookie[0] = ~0U;  // no cookie: found by its inode
    asked.request.udiag_cookie[1] = ~0U;
    // The port id stays zero, which addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    alignas(nlmsghdr) std::array<char, 512> reply{};
    ssize_t got = -1;
    if (::sendto(diag, &asked, sizeof asked, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof asked)) {
        // The kernel answers within sendto(): nothing to wait for.
        got = ::recv(diag, reply.data(), reply.size(), MSG_DONTWAIT);
    }
    ::close(diag);
    if (got < 0) {
        return std::nullopt;
    }
    // An inode other than zero at the other end means the connection was taken, zero that it still
    // waits. A reply that cannot be parsed stays "cannot say" and does not turn into a no.
    const auto peer = unixDiagPeer(std::as_bytes(std::span(reply.data(), static_cast<std::size_t>(got))));
    return peer ? std::optional<bool>(*peer != 0) : std::nullopt;
}

// Connects to address and says a connection setup; whether the server's reply
// begins (Failed 0, Success 1 or Authenticate 2) before the deadline, or else
// whether the server has at least taken the connection (takenByServer: where
// the kernel cannot say, silence reads as a server that has begun to end).
SetupReply setupReply(const sockaddr_un& address, socklen_t length, std::int64_t deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return SetupReply::cannotTell;
    }
    SetupReply result = SetupReply::none;
    // A full queue of waiting connections makes connect() wait, up to what is left.
    const std::int64_t left = std::max<std::int64_t>(deadline - monotonicMilliseconds(), 1);
    // The time left is kept at 1 ms or more, because a zero SO_SNDTIMEO means waiting without
    // limit. 1500 ms splits into 1 s and 500000 µs.
    const timeval limit{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // MSG_NOSIGNAL turns a closed other end into an error instead of a SIGPIPE that could end the
    // process. A request sent only in part counts as no answer.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        ::send(fd, setupRequest.data(), setupRequest.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
            static_cast<ssize_t>(setupRequest.size())) {
        pollfd reply{fd, POLLIN, 0};
        while (true) {
            // Worked out anew on each round, so interrupted polls cannot stretch the wait past the
            // deadline.
            const std::int64_t wait = deadline - monotonicMilliseconds();
            if (wait <= 0) {
                // No reply in time: a live server that holds the connection answers later.
                result = takenByServer(fd).value_or(false) ? SetupReply::replied : SetupReply::none;
                break;
            }
            const int ready = ::poll(&reply, 1, static_cast<int>(wait));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // Starts at a value that is no valid reply. If the server closes the connection,
            // recv() returns 0, and the result stays "none".
            std::uint8_t first = 0xff;
            if (ready == 1 && ::recv(fd, &first, 1, MSG_DONTWAIT) == 1 && first <= 2) {
                result = SetupReply::replied;
            } else if (ready == 0) {
                continue;  // the deadline, checked above
            }
            break;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

// Finds the inode of the other end in a sock_diag reply: none for a malformed or cut-off message,
// 0 where no peer is given. Lengths are checked before each read, and fields are copied with
// memcpy() since the bytes need not be aligned. In a 40-byte reply the headers take 32 bytes; the
// peer attribute starts at 32 with length 8, and its value is at 36.
std::optional<std::uint32_t> unixDiagPeer(std::span<const std::byte> reply) {
    // One message: the socket's description, then its attributes.
    constexpr std::size_t first = NLMSG_LENGTH(sizeof(unix_diag_msg));
    nlmsghdr header{};
    if (reply.size() < first) {
        return std::nullopt;
    }
    std::memcpy(&header, reply.data(), sizeof header);
    // The kernel answers a failed request with another message type, which ends here. A length
    // beyond the bytes received means the message was cut off.
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < first ||
        header.nlmsg_len > reply.size()) {
        return std::nullopt;
    }
    for (std::size_t at = NLMSG_ALIGN(first); at < header.nlmsg_len;) {
        rtattr attribute{};
        if (at + sizeof attribute > header.nlmsg_len) {
            return std::nullopt;
        }
        std::memcpy(&attribute, reply.data() + at, sizeof attribute);
        // A length below the attribute's own header is refused; a zero length would otherwise keep
        // the loop in the same place for ever.
        if (attribute.rta_len < sizeof attribute || at + attribute.rta_len > header.nlmsg_len) {
            return std::nullopt;
        }
        if (attribute.rta_type == UNIX_DIAG_PEER) {
            std::uint32_t peer = 0;
            if (attribute.rta_len < RTA_LENGTH(sizeof peer)) {
                return std::nullopt;
            }
            std::memcpy(&peer, reply.data() + at + RTA_LENGTH(0), sizeof peer);
            return peer;
        }
        // Attributes start on 4-byte boundaries: one of length 5 moves on by 8.
        at += RTA_ALIGN(attribute.rta_len);
    }
    return 0;  // no other end at all
}

// Tries the socket file first, then the abstract name, and stops at the first that does not give
// "none". Both share one deadline, so the second try gets only the time the first left over. errno
// is put back, as code interrupted by a signal handler may be about to read it.
bool DisplaySocket::answers() const {
    const int savedErrno = errno;
    const std::int64_t deadline = monotonicMilliseconds() + replyBoundMilliseconds;
    bool answered = false;
    for (const auto& [address, length] :
         {std::pair{&path_, pathLength_}, std::pair{&abstract_, abstractLength_}}) {
        const SetupReply reply = setupReply(*address, length, deadline);
        if (reply != SetupReply::none) {
            answered = true;  // cannot tell: taken as answering
            break;
        }
    }
    errno = savedErrno;
    return answered;
}

// Falls from the finest source to the coarsest: a source that fails or lists nothing usable gives
// way to the next. An error is returned only when there is no connection or no such screen.
std::expected<DisplayList, std::string> activeDisplays(const char* displayName) {
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, Disconnect> connection{xcb_connect(displayName, &screenNumber)};
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c) != 0) {
        return std::unexpected("cannot connect to the X server");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The setup lists the screens in order and XCB offers no index, so this steps to the one in
    // the display name: for ":0.1" one step.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0 || screens.data == nullptr) {
        return std::unexpected("the X server has no such screen");
    }
    const xcb_screen_t& screen = *screens.data;

    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr != nullptr && randr->present != 0) {
        Reply<xcb_randr_query_version_reply_t> version{
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr)};
        // 1.5 gives 105 and allows monitors; 1.4 gives 104 and goes straight to CRTCs; an
        // unanswered query gives 0 and skips both.
        std::uint32_t level = version ? version->major_version * 100 + version->minor_version : 0;
        if (level >= 105) {
            std::optional<std::vector<X11Display>> monitors = fromMonitors(c, screen.root);
            if (monitors) {
                std::vector<X11Display> ordered = orderMainFirst(*monitors, extendMonitorAtom(c));
                if (!ordered.empty()) {
                    return DisplayList{std::move(ordered), DisplaySource::monitors};
                }
            }
        }
        if (level >= 103) {
            std::optional<std::vector<X11Display>> crtcs = fromCrtcs(c, screen.root);
            if (crtcs) {
                std::vector<X11Display> ordered = orderMainFirst(*crtcs);
                if (!ordered.empty()) {
                    return DisplayList{std::move(ordered), DisplaySource::crtcs};
                }
            }
        }
    }
    // On a broken connection the requests above fail as if RandR had nothing to give. Without this
    // check the whole screen would be reported from the setup data read at connecting.
    if (xcb_connection_has_error(c) != 0) {
        return std::unexpected("the X server connection broke");
    }
    // The id 0 stands for no atom or CRTC, which is why displayNames() returns early for this
    // source.
    X11Display whole{0, 0, 0, screen.width_in_pixels, screen.height_in_pixels, true};
    return DisplayList{orderMainFirst(std::span(&whole, 1)), DisplaySource::screen};
}

// Looks the names up over a new connection, reading each id as an atom or a CRTC according to
// list.source, so the list must come from the same server. Displays whose name cannot be read are
// missing from the map; callers have to expect gaps, and an empty map when the connection fails.
std::map<std::uint32_t, std::string> displayNames(const DisplayList& list, const char* displayName) {
    std::map<std::uint32_t, std::string> names;
    if (list.source == DisplaySource::screen) {
        return names;
    }
    std::unique_ptr<xcb_connection_t, Disconnect> connection{xcb_connect(displayName, nullptr)};
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c) != 0) {
        return names;
    }
    for (const X11Display& display : list.displays) {
        std::string name;
        if (list.source == DisplaySource::monitors) {
            Reply<xcb_get_atom_name_reply_t> atom{
                xcb_get_atom_name_reply(c, xcb_get_atom_name(c, display.id), nullptr)};
            if (atom) {
                // Names in XCB replies have no ending zero, so the length has to be taken from the
                // reply.
                name.assign(xcb_get_atom_name_name(atom.get()),
                            static_cast<std::size_t>(xcb_get_atom_name_name_length(atom.get())));
            }
        } else {
            // A CRTC is named after the first output it drives.
            Reply<xcb_randr_get_crtc_info_reply_t> info{xcb_randr_get_crtc_info_reply(
                c, xcb_randr_get_crtc_info(c, display.id, XCB_CURRENT_TIME), nullptr)};
            if (info && xcb_randr_get_crtc_info_outputs_length(info.get()) > 0) {
                const xcb_randr_output_t output = xcb_randr_get_crtc_info_outputs(info.get())[0];
                Reply<xcb_randr_get_output_info_reply_t> out{xcb_randr_get_output_info_reply(
                    c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr)};
                if (out) {
                    name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(out.get())),
                                static_cast<std::size_t>(xcb_randr_get_output_info_name_length(out.get())));
                }
            }
        }
        if (!name.empty()) {
            names.emplace(display.id, std::move(name));
        }
    }
    return names;
}

}  // namespace platform::displays
