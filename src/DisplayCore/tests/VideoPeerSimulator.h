#pragma once

#include <gtest/gtest.h>

#include "DisplayCore/VideoChannelCodec.h"
#include "DisplayCore/VideoChannelDeframer.h"
#include "DisplayCore/VideoReceiverCore.h"

namespace display_core::testing {

// The Mac's end of a video stream for tests: writes frames (sealed after its
// hello when the security has keys) and reads what the receiver sends back.
class SimulatedMac {
public:
    explicit SimulatedMac(const VideoSecurity& security)
        : security_(security), cipher_(VideoCipher::make(security, VideoPeer::mac)) {}

    Bytes hello() const { return VideoChannelCodec::encode(VideoHello::macHello(security_.hello().mac)); }
    // Sealed when the stream is sealed.
    Bytes frame(const VideoMessage& message) {
        const Bytes plain = VideoChannelCodec::encode(message);
        return cipher_ ? cipher_->seal(plain) : plain;
    }

    // Every message in the send actions, unsealed; fails the test on anything else.
    std::vector<VideoMessage> read(const std::vector<VideoReceiverCore::Action>& actions) {
        std::vector<VideoMessage> messages;
        for (const auto& action : actions) {
            const auto* send = std::get_if<VideoReceiverCore::Send>(&action);
            if (send == nullptr) {
                continue;
            }
            for (VideoMessage& message : deframer_.append(send->bytes)) {
                if (const auto* sealed = message.as<SealedMessage>()) {
                    EXPECT_TRUE(cipher_);
                    const auto plain = cipher_->open(sealed->counter, sealed->ciphertext, sealed->tag);
                    EXPECT_TRUE(plain);
                    const auto inner = VideoChannelCodec::decodeFrame(*plain, VideoPeer::mac);
                    EXPECT_TRUE(inner);
                    messages.push_back(*inner);
                } else {
                    messages.push_back(std::move(message));
                }
            }
            EXPECT_FALSE(deframer_.failure());
        }
        return messages;
    }

private:
    VideoSecurity security_;
    std::optional<VideoCipher> cipher_;
    VideoChannelDeframer deframer_{VideoPeer::mac};
};

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline std::optional<std::string> closeReason(const std::vector<VideoReceiverCore::Action>& actions) {
    if (actions.empty()) {
        return std::nullopt;
    }
    if (const auto* close = std::get_if<VideoReceiverCore::Close>(&actions.back())) {
        return close->reason;
    }
    return std::nullopt;
}

}  // namespace display_core::testing
