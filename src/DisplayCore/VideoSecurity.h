#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "DisplayCore/VideoMessages.h"
#include "DisplayCore/VideoProof.h"
#include "Platform/Crypto/Crypto.h"

namespace display_core {

// The proofs a session's two video hellos carry and, on the cable, the keys
// that seal everything after the hellos.
class VideoSecurity {
public:
    struct SealKeys {
        platform::crypto::SymmetricKey macToIPad;
        platform::crypto::SymmetricKey iPadToMac;
        bool operator==(const SealKeys&) const = default;
    };

    // The given proofs used as they are, without keys (Wi-Fi).
    explicit VideoSecurity(VideoProofs hello) : hello_(hello) {}

    // Derives the proofs and both keys from the cable link's video key, the
    // session id and the request's two proofs (the Mac's first). Deterministic.
    static VideoSecurity derive(const platform::crypto::SymmetricKey& linkKey, std::uint32_t sessionID,
                                std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);
    // Zero proofs, no keys.
    static const VideoSecurity& unsecured();

    const VideoProofs& hello() const { return hello_; }
    const std::optional<SealKeys>& keys() const { return keys_; }
    bool hasSealKeys() const { return keys_.has_value(); }

    bool operator==(const VideoSecurity&) const = default;

private:
    VideoSecurity(VideoProofs hello, SealKeys keys) : hello_(hello), keys_(std::move(keys)) {}

    VideoProofs hello_;
    std::optional<SealKeys> keys_;
};

// The sealing state of one side of one stream: AES-256-GCM under the key of
// each direction, with strict counters that refuse replayed, dropped or
// reordered messages.
class VideoCipher {
public:
    class Failure {
    public:
        struct Counter {
            std::uint64_t expected = 0;
            std::uint64_t got = 0;
            bool operator==(const Counter&) const = default;
        };
        struct Authentication {
            bool operator==(const Authentication&) const = default;
        };
        struct Malformed {
            bool operator==(const Malformed&) const = default;
        };
        using Value = std::variant<Counter, Authentication, Malformed>;

        static Failure counter(std::uint64_t expected, std::uint64_t got) { return {Counter{expected, got}}; }
        static Failure authentication() { return {Authentication{}}; }
        static Failure malformed() { return {Malformed{}}; }

        const Value& value() const { return value_; }
        // "counter(expected: 5, got: 7)", "authentication", "malformed".
        std::string describe() const;

        bool operator==(const Failure&) const = default;

        Failure(Value value) : value_(value) {}

    private:
        Value value_;
    };

    // Nothing when the security has no keys; the Mac sends under macToIPad, any other role under iPadToMac.
    static std::optional<VideoCipher> make(const VideoSecurity& security, VideoPeer role);
    VideoCipher(platform::crypto::SymmetricKey sendKey, platform::crypto::SymmetricKey receiveKey)
        : sendKey_(std::move(sendKey)), receiveKey_(std::move(receiveKey)) {}

    // The encoded sealed frame carrying the frame bytes; the counter advances.
    Bytes seal(std::span<const std::uint8_t> frame);
    // The plaintext frame; the counter advances only on success.
    std::expected<Bytes, Failure> open(std::uint64_t counter, std::span<const std::uint8_t> ciphertext,
                                       std::span<const std::uint8_t> tag);

    std::uint64_t sent() const { return sent_; }
    std::uint64_t received() const { return received_; }

    // Four zero bytes, then the counter big-endian.
    static std::array<std::uint8_t, 12> nonce(std::uint64_t counter);

private:
    platform::crypto::SymmetricKey sendKey_;
    platform::crypto::SymmetricKey receiveKey_;
    std::uint64_t sent_ = 0;
    std::uint64_t received_ = 0;
};

}  // namespace display_core
