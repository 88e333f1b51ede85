/*
 * Feeds stream bytes through a splitter that outlives the sessions, and passes the resulting
 * frames to the core of the current session. Until that core reports its peer ready, each frame
 * must pass admitsBeforeHello(); the rest are counted in skipped_. A close action, from a frame or
 * from tick(), ends the core but leaves session_ set until stop() or the next start(). A splitter
 * failure is kept for the life of the object, and receive() then returns nothing, even after
 * another start().
 */
#include "DisplayCore/SharedStreamSession.h"

#include <algorithm>

namespace display_core {

void SharedStreamSession::start(std::uint32_t session, VideoSecurity security, base::Instant now,
                                VideoDecodeCapabilities capabilities) {
    session_ = session;
    core_.emplace(now, std::move(security), capabilities);
}

void SharedStreamSession::stop() {
    session_.reset();
    core_.reset();
}

bool SharedStreamSession::closes(const std::vector<Action>& actions) {
    return std::any_of(actions.begin(), actions.end(), [](const Action& action) {
        return std::holds_alternative<VideoReceiverCore::Close>(action);
    });
}

// Needs a core, since the expected proof comes from its security; receive() tests core_ first. The
// header check comes before the payload is parsed, so other kinds are turned away early.
bool SharedStreamSession::admitsBeforeHello(std::span<const std::uint8_t> frame) const {
    const auto header = VideoChannelCodec::header(frame);
    if (!header || header->kind != VideoMessageKind::hello) {
        return false;
    }
    const auto message =
        VideoChannelCodec::payload(VideoMessageKind::hello, frame, VideoChannel::headerBytes);
    if (!message) {
        return false;
    }
    const auto& hello = *message->as<VideoHello>();
    return hello.role() == VideoPeer::mac && sameProof(hello.proof(), core_->security().hello().mac);
}

std::vector<SharedStreamSession::Action> SharedStreamSession::receive(std::span<const std::uint8_t> bytes,
                                                                      base::Instant now) {
    std::vector<Action> result;
    if (streamFailure_) {
        return result;
    }
    for (const Bytes& frame : splitter_.append(bytes)) {
        if (!core_ || (!core_->peerReady() && !admitsBeforeHello(frame))) {
            ++skipped_;
            continue;
        }
        auto actions = core_->receiveFrame(frame, now);
        const bool closed = closes(actions);
        result.insert(result.end(), std::make_move_iterator(actions.begin()),
                      std::make_move_iterator(actions.end()));
        if (closed) {
            core_.reset();
            return result;
        }
    }
    // Checked after the loop, so whole frames cut before the break still reach the core. The close
    // is reported even if no core was running.
    if (splitter_.failure()) {
        streamFailure_ = splitter_.failure();
        core_.reset();
        result.push_back(VideoReceiverCore::Close{"video stream error: " + streamFailure_->describe()});
    }
    return result;
}

std::vector<SharedStreamSession::Action> SharedStreamSession::tick(base::Instant now) {
    if (!core_) {
        return {};
    }
    auto actions = core_->tick(now);
    if (closes(actions)) {
        core_.reset();
    }
    return actions;
}

// used_ is set only when an id is really handed out; with no expected id, each call returns
// nothing and used_ stays false.
std::optional<std::uint32_t> CableSessionGate::take() {
    if (!expected_ || used_) {
        return std::nullopt;
    }
    used_ = true;
    return expected_;
}

}  // namespace display_core
