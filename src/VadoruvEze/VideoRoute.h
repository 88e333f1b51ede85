#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Files/UniqueFd.h"

// Where a video stream to the iPad runs, the opened stream handed to the
// streamer, and why opening one failed.
namespace vadoruv_eze {

class SharedVideoStream;
class VideoWire;

enum class VideoRoute : std::uint8_t { usb, wifi, simulator };

inline constexpr std::array<VideoRoute, 3> allVideoRoutes{VideoRoute::usb, VideoRoute::wifi,
                                                          VideoRoute::simulator};

// "usb", "wifi", "simulator".
std::string_view rawValue(VideoRoute route);
// The route of a raw value; nothing for any other text.
std::optional<VideoRoute> videoRouteFromRaw(std::string_view raw);
// "USB cable", "Wi-Fi", "Simulator (this computer, test pattern only)".
std::string_view label(VideoRoute route);

class VideoConnectError {
public:
    struct Usbmuxd {
        std::string text;
        bool operator==(const Usbmuxd&) const = default;
    };
    struct Refused {
        std::string text;
        bool operator==(const Refused&) const = default;
    };
    struct Socket {
        std::string text;
        bool operator==(const Socket&) const = default;
    };
    struct NoDevice {
        bool operator==(const NoDevice&) const = default;
    };
    using Value = std::variant<Usbmuxd, Refused, Socket, NoDevice>;

    static VideoConnectError usbmuxd(std::string text) { return VideoConnectError(Usbmuxd{std::move(text)}); }
    static VideoConnectError refused(std::string text) { return VideoConnectError(Refused{std::move(text)}); }
    static VideoConnectError socket(std::string text) { return VideoConnectError(Socket{std::move(text)}); }
    static VideoConnectError noDevice() { return VideoConnectError(NoDevice{}); }

    const Value& value() const { return value_; }
    // "usbmuxd: <text>", "the iPad app is not listening (<text>)", "<text>",
    // "no iPad on the cable".
    std::string describe() const;
    bool operator==(const VideoConnectError&) const = default;

private:
    explicit VideoConnectError(Value value) : value_(std::move(value)) {}
    Value value_;
};

// An opened video stream: a connected, non-blocking socket (owned by the
// record until a wire takes it) or an iPad's shared Wi-Fi stream.
struct ConnectedVideoSocket {
    using Transport = std::variant<platform::files::UniqueFd, std::shared_ptr<SharedVideoStream>>;

    ConnectedVideoSocket(platform::files::UniqueFd fd, VideoRoute route, std::string peerLabel,
                         std::vector<std::uint8_t> leftover = {});
    ConnectedVideoSocket(std::shared_ptr<SharedVideoStream> stream, VideoRoute route, std::string peerLabel);

    Transport transport;
    VideoRoute route;
    // The name of the other end shown to the user.
    std::string peerLabel;
    // Video bytes read while connecting (past the usbmuxd reply); feed them
    // before anything the wire reads.
    std::vector<std::uint8_t> leftover;

    // The descriptor, or nothing for a shared stream.
    std::optional<int> fd() const;
};

// The wire for an opened stream: a socket wire taking the descriptor, or a new
// attachment to the shared stream. The leftover bytes stay in the record.
std::shared_ptr<VideoWire> makeVideoWire(ConnectedVideoSocket& socket);

}  // namespace vadoruv_eze
