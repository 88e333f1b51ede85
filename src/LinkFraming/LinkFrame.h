#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace link_framing {

// The cable link's frame: a big-endian 16-bit payload length, then the payload.
struct LinkFrame {
    static constexpr std::size_t headerBytes = 2;
    static constexpr std::size_t maxPayload = 288;
    // Published beside the frame limit; the frame layer does not enforce it.
    static constexpr std::size_t messageLimit = 256;

    // Absent for an empty payload or one longer than maxPayload.
    static std::optional<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> payload);
};

// Cuts a byte stream into frame payloads. A bad length prefix ends it for good.
class LinkFrameDecoder {
public:
    class Failure {
    public:
        struct Oversize {
            std::uint16_t length;
            bool operator==(const Oversize&) const = default;
        };
        struct ZeroLength {
            bool operator==(const ZeroLength&) const = default;
        };
        using Value = std::variant<Oversize, ZeroLength>;

        static Failure oversize(std::uint16_t length) { return Failure{Oversize{length}}; }
        static Failure zeroLength() { return Failure{ZeroLength{}}; }

        const Value& value() const { return value_; }
        // "LinkFraming.LinkFrameDecoder.Failure.zeroLength" or "...oversize(n)".
        std::string describe() const;
        bool operator==(const Failure&) const = default;

    private:
        explicit Failure(Value value) : value_(value) {}
        Value value_;
    };

    // The prefix plus the largest payload.
    static constexpr std::size_t maxBuffered = LinkFrame::headerBytes + LinkFrame::maxPayload;

    LinkFrameDecoder();

    // The payloads of every frame these bytes complete, in stream order.
    std::vector<std::vector<std::uint8_t>> feed(std::span<const std::uint8_t> bytes);

    std::size_t bufferedCount() const { return buffer_.size(); }
    const std::optional<Failure>& failure() const { return failure_; }
    // Payload length of the frame being assembled; 0 until its prefix is read.
    std::size_t declared() const { return declared_; }

private:
    std::optional<Failure> failure_;
    std::vector<std::uint8_t> buffer_;
    std::size_t declared_ = 0;
};

}  // namespace link_framing
