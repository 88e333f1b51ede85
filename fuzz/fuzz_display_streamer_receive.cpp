// links: VadoruvEze PlatformExecutor
// The display streamer's receive path fed arbitrary iPad bytes after a valid
// hello. Input: one mode byte (bit 0: sealed stream; bit 1: the bytes are
// whole frames, each behind a length byte, sealed with the iPad's key; bit 2:
// shared Wi-Fi stream; bits 4-7: the piece size the bytes arrive in), then the
// bytes. The streamer must never crash, must end a broken stream with its
// three events in order, and must stop cleanly afterwards.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "DisplayCore/VideoChannelCodec.h"
#include "Platform/Executor/ManualExecutor.h"
#include "VadoruvEze/DisplayStreamer.h"
#include "VadoruvEze/SocketPair.h"

using namespace vadoruv_eze;
using display_core::Bytes;

namespace {

// Plays the iPad's side of a socket pair against a DisplayStreamer and checks the events it
// reports. The connect closure hands the streamer one end, and the harness writes the hello and
// the input to the other. The streamer's work is queued on a manual executor, which the harness
// drains after start, after each piece sent and after stop. Event texts gather in a vector that is
// checked before the stop.
void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Unsealed streams get bare proofs with a fixed iPad value; sealed ones derive their security from
// a fixed key. Constants keep a failing input repeatable.
display_core::VideoSecurity securityFor(bool sealed) {
    if (!sealed) {
        display_core::VideoProofs proofs;
        proofs.iPad.bytes.fill(0x42);
        return display_core::VideoSecurity(proofs);
    }
    platform::crypto::Digest raw{};
    raw.fill(0x17);
    const std::array<std::uint8_t, 16> first{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return display_core::VideoSecurity::derive(platform::crypto::SymmetricKey(raw), 9, first, first);
}

// A source that never starts: capture ends, the stream stays.
class RefusingSource final : public FrameSource {
public:
    PixelSize outputSize() const override { return {16, 16}; }
    std::expected<void, CaptureError> start(platform::executor::Executor&, OnFrame, OnStop) override {
        return std::unexpected(CaptureError::stream("fuzz"));
    }
    void stop() override {}
    bool resize(std::int64_t, std::int64_t) override { return false; }
    std::int64_t displayRefreshRate() const override { return 60; }
};

void sendAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error, which ends the loop; without
        // it SIGPIPE would kill the run.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a mode byte, data[0] would be out of bounds and size - 1 would wrap.
    if (size == 0 || size > 16384) {
        return 0;
    }
    const bool sealed = (data[0] & 0x01) != 0;
    const bool framed = (data[0] & 0x02) != 0;
    const bool shared = (data[0] & 0x04) != 0;
    // Gives 1 to 961 bytes in steps of 64: a mode byte of 0x20 gives 2 * 64 + 1 = 129.
    const std::size_t piece = static_cast<std::size_t>(data[0] >> 4) * 64 + 1;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    const auto security = securityFor(sealed);

    auto pair = SocketPair::make();
    require(pair.has_value());
    // The shared pointer lets the connect closure, whose own captures are const, move the
    // descriptor out.
    auto macEnd = std::make_shared<platform::files::UniqueFd>(std::move(pair->first));
    platform::files::UniqueFd ipadEnd = std::move(pair->second);

    auto queue = std::make_shared<platform::executor::ManualExecutor>();
    std::vector<std::string> events;
    StreamerOptions options(
        FrameSourceKind::injected("fuzz", [] { return std::make_unique<RefusingSource>(); }), VideoCodecKind::h264,
        std::nullopt, false, std::nullopt, [macEnd]() -> std::expected<ConnectedVideoSocket, VideoConnectError> {
            // The pair serves one connection; a later attempt finds the descriptor moved away and
            // reports no device.
            if (macEnd->get() < 0) {
                return std::unexpected(VideoConnectError::noDevice());
            }
            return ConnectedVideoSocket(std::move(*macEnd), VideoRoute::usb, "fuzz");
        });
    options.security = security;
    options.sharedStream = shared;
    StreamerEnvironment environment;
    environment.queue = queue;
    // Declared before the streamer, like events, because its callbacks hold both by reference.
    std::vector<platform::executor::TaskHandle> attempts;
    environment.runConnect = [&](base::Duration delay, std::function<void()> attempt) {
        attempts.push_back(queue->postAt(queue->now() + delay, std::move(attempt)));
    };
    auto streamer = DisplayStreamer::make(
        std::move(options), [&](const StreamerEvent& event) { events.push_back(event.describe()); },
        std::move(environment));
    streamer->start();
    queue->runUntilIdle();

    const Bytes hello = display_core::VideoChannelCodec::encode(display_core::VideoHello(
        display_core::VideoPeer::iPad, 2, 3, security.hello().iPad, display_core::VideoDecodeCapabilities{}));
    Bytes stream = hello;
    // Framing counts only on a sealed stream; otherwise the input follows the hello unchanged,
    // even where sealed frames are expected.
    if (framed && sealed) {
        auto cipher = display_core::VideoCipher::make(security, display_core::VideoPeer::iPad);
        std::size_t at = 0;
        while (at < input.size()) {
            // A length byte larger than what is left takes the rest: 02 AA BB 05 CC gives the
            // frames AA BB and CC. A zero gives an empty frame, and at still moves on by one.
            const std::size_t length = std::min<std::size_t>(input[at], input.size() - at - 1);
            const Bytes sealedFrame = cipher->seal(input.subspan(at + 1, length));
            stream.insert(stream.end(), sealedFrame.begin(), sealedFrame.end());
            at += length + 1;
        }
    } else {
        stream.insert(stream.end(), input.begin(), input.end());
    }
    // The hello is cut up too, so with a piece of 1 it is sent byte by byte.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        sendAll(ipadEnd.get(), std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
        queue->runUntilIdle();
    }
    queue->runUntilIdle();

    // A failure is told as disconnected, ended, fatal, once.
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].starts_with("disconnected: ")) {
            require(i + 2 < events.size());
            require(events[i + 1].starts_with("ended: "));
            // 14 is the length of "disconnected: ", so "disconnected: x" must be followed two
            // events later by "fatal: x".
            require(events[i + 2] == "fatal: " + events[i].substr(14));
        }
    }
    bool stopped = false;
    // Stop must call back even when the stream has already failed.
    streamer->stop([&] { stopped = true; });
    queue->runUntilIdle();
    require(stopped);
    require(!streamer->isCapturing());
    return 0;
}
