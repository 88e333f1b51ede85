/*
 * Turns payloads into counted, tagged frames and back for one cable link. Sending and receiving
 * use separate keys and counters, and a counter moves only when its own call succeeds, so the two
 * ends stay in step while frames arrive whole and in order. Payload bytes are tagged, not
 * encrypted.
 */
#include "MorvitLink/UsbFrameSeal.h"

#include <limits>

namespace morvit_link {

namespace crypto = platform::crypto;

namespace {

// Marks a spent counter and is never sent as a frame number, so a counter cannot wrap to 0 and
// reuse one under the same key.
constexpr std::uint32_t exhausted = std::numeric_limits<std::uint32_t>::max();

}  // namespace

UsbFrameSeal::UsbFrameSeal(crypto::SymmetricKey sendKey, crypto::SymmetricKey receiveKey,
                           std::optional<crypto::SymmetricKey> videoKey, std::uint32_t sent,
                           std::uint32_t received)
    : sendKey_(std::move(sendKey)),
      receiveKey_(std::move(receiveKey)),
      videoKey_(std::move(videoKey)),
      sent_(sent),
      received_(received) {}

// The subtraction cannot underflow, as sent_ never exceeds exhausted. With sent_ at exhausted - 2,
// two payloads pass and three are refused.
bool UsbFrameSeal::canSeal(std::span<const ByteView> payloads) const {
    if (payloads.size() > static_cast<std::size_t>(exhausted - sent_)) {
        return false;
    }
    for (const ByteView payload : payloads) {
        if (payload.empty() || payload.size() > maxPayload) {
            return false;
        }
    }
    return true;
}

std::optional<Bytes> UsbFrameSeal::seal(ByteView payload) {
    if (sent_ == exhausted || payload.empty() || payload.size() > maxPayload) {
        return std::nullopt;
    }
    Bytes frame;
    frame.reserve(payload.size() + overhead);
    // Low byte first: a counter of 258 is written as 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        frame.push_back(static_cast<std::uint8_t>(sent_ >> shift));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    const crypto::Digest tag = crypto::hmacSha256(sendKey_.bytes(), frame);
    frame.insert(frame.end(), tag.begin(), tag.begin() + tagLength);
    ++sent_;
    return frame;
}

std::expected<Bytes, UsbFrameSeal::OpenFailure> UsbFrameSeal::open(ByteView frame) {
    if (frame.size() < minFrame) {
        return std::unexpected(OpenFailure::badTag);
    }
    const ByteView body = frame.first(frame.size() - tagLength);
    // The tag covers the counter too, so the counter is read only after the tag has matched.
    const crypto::Digest expected = crypto::hmacSha256(receiveKey_.bytes(), body);
    if (!crypto::constantTimeEqual(ByteView(expected).first(tagLength), frame.last(tagLength))) {
        return std::unexpected(OpenFailure::badTag);
    }
    const std::uint32_t counter =
        static_cast<std::uint32_t>(frame[0]) | static_cast<std::uint32_t>(frame[1]) << 8 |
        static_cast<std::uint32_t>(frame[2]) << 16 | static_cast<std::uint32_t>(frame[3]) << 24;
    if (counter != received_ || received_ == exhausted) {
        return std::unexpected(OpenFailure::sequence);
    }
    ++received_;
    return Bytes(body.begin() + 4, body.end());
}

}  // namespace morvit_link
