/*
 * Gives video routes their stored names and display labels, words connection errors for people,
 * and turns a connected socket into the wire that carries the video. A connection holds either a
 * descriptor of its own or a shared stream, and the code here branches on which of the two it is.
 * makeVideoWire is the last step, since it may take the descriptor out of the connection.
 */
#include "VadoruvEze/VideoRoute.h"

#include "VadoruvEze/SharedVideoStream.h"
#include "VadoruvEze/SocketVideoWire.h"
#include "VadoruvEze/VideoWire.h"

namespace vadoruv_eze {

std::string_view rawValue(VideoRoute route) {
    switch (route) {
        case VideoRoute::usb:
            return "usb";
        case VideoRoute::wifi:
            return "wifi";
        case VideoRoute::simulator:
            return "simulator";
    }
    // Reached only by a value outside the enumerators, which is treated as the cable.
    return "usb";
}

// Searches through rawValue, so the two directions cannot drift apart. The match is exact: "usb"
// is found, "USB" gives nothing.
std::optional<VideoRoute> videoRouteFromRaw(std::string_view raw) {
    for (const auto route : allVideoRoutes) {
        if (rawValue(route) == raw) {
            return route;
        }
    }
    return std::nullopt;
}

std::string_view label(VideoRoute route) {
    switch (route) {
        case VideoRoute::usb:
            return "USB cable";
        case VideoRoute::wifi:
            return "Wi-Fi";
        case VideoRoute::simulator:
            return "Simulator (this computer, test pattern only)";
    }
    return "USB cable";
}

std::string VideoConnectError::describe() const {
    // One overload per kind of error, with no catch-all, so std::visit stops compiling if a kind
    // is added without a text.
    struct Visitor {
        std::string operator()(const Usbmuxd& error) const { return "usbmuxd: " + error.text; }
        std::string operator()(const Refused& error) const {
            return "the iPad app is not listening (" + error.text + ")";
        }
        std::string operator()(const Socket& error) const { return error.text; }
        std::string operator()(const NoDevice&) const { return "no iPad on the cable"; }
    };
    return std::visit(Visitor{}, value_);
}

ConnectedVideoSocket::ConnectedVideoSocket(platform::files::UniqueFd fd, VideoRoute route_, std::string peerLabel_,
                                           std::vector<std::uint8_t> leftover_)
    : transport(std::move(fd)), route(route_), peerLabel(std::move(peerLabel_)), leftover(std::move(leftover_)) {}

ConnectedVideoSocket::ConnectedVideoSocket(std::shared_ptr<SharedVideoStream> stream, VideoRoute route_,
                                           std::string peerLabel_)
    : transport(std::move(stream)), route(route_), peerLabel(std::move(peerLabel_)) {}

// The number is only lent: the connection still owns the descriptor, and the caller must not close
// it. A shared stream has none to give.
std::optional<int> ConnectedVideoSocket::fd() const {
    if (const auto* descriptor = std::get_if<platform::files::UniqueFd>(&transport)) {
        return descriptor->get();
    }
    return std::nullopt;
}

// Moves the descriptor into the wire, so call this once per connection. Bytes in leftover are not
// passed on; they stay with the connection for the caller. A shared stream is attached to instead,
// and an empty one gives null.
std::shared_ptr<VideoWire> makeVideoWire(ConnectedVideoSocket& socket) {
    if (auto* descriptor = std::get_if<platform::files::UniqueFd>(&socket.transport)) {
        return std::make_shared<SocketVideoWire>(std::move(*descriptor));
    }
    auto& stream = std::get<std::shared_ptr<SharedVideoStream>>(socket.transport);
    if (!stream) {
        return nullptr;
    }
    return SharedVideoStream::Attachment::make(stream);
}

}  // namespace vadoruv_eze
