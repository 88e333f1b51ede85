/*
 * Defines the error value shared by the codec and the stream readers: a variant with one small
 * struct per cause, holding the details needed to report it. Code creates errors through the
 * static factories, then inspects them with is() and as() or prints them with describe().
 * VideoResult carries either a decoded value or one of these errors.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "DisplayCore/VideoChannel.h"

namespace display_core {

// The one error of the video channel codec and its byte-stream readers.
class VideoChannelError {
public:
    struct UnsupportedVersion {
        std::uint8_t version = 0;
        bool operator==(const UnsupportedVersion&) const = default;
    };
    struct UnknownKind {
        // The raw byte, as it matched no VideoMessageKind.
        std::uint8_t kind = 0;
        bool operator==(const UnknownKind&) const = default;
    };
    struct PayloadTooLarge {
        VideoMessageKind kind{};
        std::int64_t declared = 0;
        std::int64_t limit = 0;
        bool operator==(const PayloadTooLarge&) const = default;
    };
    struct Truncated {
        std::string field;
        bool operator==(const Truncated&) const = default;
    };
    struct TrailingBytes {
        // Negative when a frame is shorter than its header declares.
        std::int64_t count = 0;
        bool operator==(const TrailingBytes&) const = default;
    };
    struct Invalid {
        std::string text;
        bool operator==(const Invalid&) const = default;
    };
    struct WrongSender {
        VideoMessageKind kind{};
        bool operator==(const WrongSender&) const = default;
    };
    struct BadMagic {
        bool operator==(const BadMagic&) const = default;
    };
    using Value = std::variant<UnsupportedVersion, UnknownKind, PayloadTooLarge, Truncated, TrailingBytes,
                               Invalid, WrongSender, BadMagic>;

    static VideoChannelError unsupportedVersion(std::uint8_t version) {
        return {UnsupportedVersion{version}};
    }
    static VideoChannelError unknownKind(std::uint8_t kind) { return {UnknownKind{kind}}; }
    static VideoChannelError payloadTooLarge(VideoMessageKind kind, std::int64_t declared,
                                             std::int64_t limit) {
        return {PayloadTooLarge{kind, declared, limit}};
    }
    static VideoChannelError truncated(std::string field) { return {Truncated{std::move(field)}}; }
    static VideoChannelError trailingBytes(std::int64_t count) { return {TrailingBytes{count}}; }
    static VideoChannelError invalid(std::string text) { return {Invalid{std::move(text)}}; }
    static VideoChannelError wrongSender(VideoMessageKind kind) { return {WrongSender{kind}}; }
    static VideoChannelError badMagic() { return {BadMagic{}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    // Returns null when another alternative is held. The pointer refers into this object and must
    // not outlive it.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

    // "badMagic", "unknownKind(9)", "payloadTooLarge(kind: videoSlice, declared: 32817, limit: 32816)",
    // "truncated(\"id\")".
    std::string describe() const;

    bool operator==(const VideoChannelError&) const = default;

    // Deliberately usable as an implicit conversion: the factories return braced alternatives,
    // which would not compile if this were explicit.
    VideoChannelError(Value value) : value_(std::move(value)) {}

private:
    Value value_;
};

template <class T>
using VideoResult = std::expected<T, VideoChannelError>;

}  // namespace display_core
