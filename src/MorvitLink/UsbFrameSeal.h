#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "LinkFraming/LinkFrame.h"
#include "Platform/Crypto/Crypto.h"

namespace morvit_link {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The sealing state of one authenticated cable link. A sealed frame is the
// 4-byte little-endian counter, the payload, and the first 16 bytes of
// HMAC-SHA256 under the sender's key over counter and payload. Counters run
// from 0 in each direction with no window: a lost, repeated or reordered frame
// fails.
class UsbFrameSeal {
public:
    static constexpr std::size_t tagLength = 16;
    static constexpr std::size_t overhead = 20;
    // A sealed frame travels as one link frame payload.
    static constexpr std::size_t maxPayload = link_framing::LinkFrame::maxPayload - overhead;
    static constexpr std::size_t minFrame = overhead + 1;

    enum class OpenFailure : std::uint8_t { badTag, sequence };

    UsbFrameSeal(platform::crypto::SymmetricKey sendKey, platform::crypto::SymmetricKey receiveKey,
                 std::optional<platform::crypto::SymmetricKey> videoKey, std::uint32_t sent = 0,
                 std::uint32_t received = 0);

    // Whether count more payloads of these sizes could be sealed now: each
    // 1...maxPayload bytes, and the send counter not running out among them.
    bool canSeal(std::span<const ByteView> payloads) const;
    // The sealed frame, advancing the send counter; nothing, with the counter
    // untouched, for an empty payload, one longer than maxPayload (its frame
    // could never be sent, and the counters of the two sides would part), or
    // when the counter is exhausted.
    std::optional<Bytes> seal(ByteView payload);
    // Checks the tag, then the counter, and gives the payload. A frame with a
    // wrong tag never changes a counter.
    std::expected<Bytes, OpenFailure> open(ByteView frame);

    const platform::crypto::SymmetricKey& sendKey() const { return sendKey_; }
    const platform::crypto::SymmetricKey& receiveKey() const { return receiveKey_; }
    const std::optional<platform::crypto::SymmetricKey>& videoKey() const { return videoKey_; }
    std::uint32_t sent() const { return sent_; }
    std::uint32_t received() const { return received_; }

    bool operator==(const UsbFrameSeal&) const = default;

private:
    platform::crypto::SymmetricKey sendKey_;
    platform::crypto::SymmetricKey receiveKey_;
    std::optional<platform::crypto::SymmetricKey> videoKey_;
    std::uint32_t sent_;
    std::uint32_t received_;
};

}  // namespace morvit_link
