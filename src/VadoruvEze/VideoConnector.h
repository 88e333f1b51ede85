#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Time.h"
#include "MorvitUSB/UsbmuxProtocol.h"
#include "Platform/Files/UniqueFd.h"
#include "VadoruvEze/VideoRoute.h"

// Opening the video stream to the iPad: through usbmuxd to the iPad's video
// port on the cable, or to a test receiver on this machine. Every function
// blocks the calling thread (never the streamer's queue) and either returns a
// connected socket or closes everything it opened and fails.
namespace vadoruv_eze::VideoConnector {

inline constexpr std::string_view usbmuxdPath = "/var/run/usbmuxd";
inline constexpr int sendBufferBytes = 262'144;
// The iPad app's video port; its pen link is on 47281.
inline constexpr std::uint16_t videoPort = 47'282;
// The time the display controller gives a cable connection attempt.
inline constexpr base::Duration usbConnectTimeout = base::Duration::milliseconds(1'500);
// findDevice never waits longer than this, whatever its timeout.
inline constexpr base::Duration findDeviceLimit = base::Duration::milliseconds(600);
inline constexpr std::size_t readChunkBytes = 4'096;

// How this client names itself to usbmuxd.
inline constexpr std::string_view connectProgramName = "Morvit";
inline constexpr std::string_view listenProgramName = "morvit-display-spike";
inline constexpr std::string_view clientVersion = "morvit-usb-1";

template <class T>
using Result = std::expected<T, VideoConnectError>;

// The cable route: asks usbmuxd at socketPath to splice a connection to port
// on the device; the same socket then carries the video.
Result<ConnectedVideoSocket> connectUSB(std::int64_t deviceID, std::uint16_t port, std::string_view socketPath,
                                        base::Duration timeout);
// Route-level entry: usb finds the first suitable device and connects to it,
// wifi always fails (the link carries that stream), simulator connects locally.
Result<ConnectedVideoSocket> connect(VideoRoute route, std::uint16_t port, std::string_view socketPath,
                                     base::Duration timeout);
// The first attached iPad on a USB connection that usbmuxd reports.
Result<morvit_usb::UsbDevice> findDevice(std::string_view socketPath, base::Duration timeout);
// TCP to 127.0.0.1 at port: a test receiver on this machine.
Result<ConnectedVideoSocket> connectLocal(std::uint16_t port);

// A blocking Unix socket connected to usbmuxd.
Result<platform::files::UniqueFd> openUsbmuxd(std::string_view path);
// No SIGPIPE, a 256 KiB send buffer, non-blocking; fails (closing fd) when it
// cannot be made non-blocking.
Result<platform::files::UniqueFd> configureSocket(platform::files::UniqueFd fd);
// Writes every byte, retrying on EINTR; false on any other error or a zero write.
bool writeAll(int fd, std::span<const std::uint8_t> bytes);
// One read of at most 4096 bytes once readable before deadline (CLOCK_MONOTONIC);
// nothing on time-out, end of stream or error.
std::optional<std::vector<std::uint8_t>> readSome(int fd, base::Instant deadline);

}  // namespace vadoruv_eze::VideoConnector
