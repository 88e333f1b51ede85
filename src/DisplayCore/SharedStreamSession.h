#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "DisplayCore/VideoReceiverCore.h"

namespace display_core {

// Runs one video receiver session after another over one long-lived byte
// stream: cuts it into raw frames, quietly drops frames that cannot belong to
// the current session (those before its hello), and turns a broken stream into
// one final close.
class SharedStreamSession {
public:
    using Action = VideoReceiverCore::Action;

    // A new core in place of any earlier one (dropped without a close action).
    void start(std::uint32_t session, VideoSecurity security, base::Instant now,
               VideoDecodeCapabilities capabilities);
    void stop();

    std::vector<Action> receive(std::span<const std::uint8_t> bytes, base::Instant now);
    std::vector<Action> tick(base::Instant now);

    // Runs body on the current core and keeps what it changed; nothing without a core.
    template <class Body>
    auto withCore(Body&& body) -> std::optional<std::invoke_result_t<Body, VideoReceiverCore&>> {
        if (!core_) {
            return std::nullopt;
        }
        return body(*core_);
    }

    const std::optional<VideoReceiverCore>& core() const { return core_; }
    std::optional<std::uint32_t> session() const { return session_; }
    const std::optional<VideoChannelError>& streamFailure() const { return streamFailure_; }
    std::int64_t skipped() const { return skipped_; }

private:
    // Before the core accepted its hello, only the Mac's hello with the expected proof passes.
    bool admitsBeforeHello(std::span<const std::uint8_t> frame) const;
    static bool closes(const std::vector<Action>& actions);

    std::optional<VideoReceiverCore> core_;
    std::optional<std::uint32_t> session_;
    std::optional<VideoChannelError> streamFailure_;
    std::int64_t skipped_ = 0;
    VideoMessageSplitter splitter_;
};

// The session id the next cable video connection must carry, handed out once.
class CableSessionGate {
public:
    explicit CableSessionGate(std::optional<std::uint32_t> expected) : expected_(expected) {}

    std::optional<std::uint32_t> take();

    std::optional<std::uint32_t> expected() const { return expected_; }
    bool used() const { return used_; }

    bool operator==(const CableSessionGate&) const = default;

private:
    std::optional<std::uint32_t> expected_;
    bool used_ = false;
};

}  // namespace display_core
