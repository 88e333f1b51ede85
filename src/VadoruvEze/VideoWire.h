#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "Platform/Executor/Executor.h"

// The byte-stream interface the display streamer writes and reads the video
// channel through, whatever carries it, and why such a stream ended.
namespace vadoruv_eze {

// Why a video wire ended. Error numbers are errno values, -1 for a network
// error that carries none, -2 when the Wi-Fi stream met a malformed frame header.
class VideoWireEnd {
public:
    static constexpr std::int32_t noErrorNumber = -1;
    static constexpr std::int32_t malformedFrame = -2;

    struct ReadFailed {
        std::int32_t error = 0;
        bool operator==(const ReadFailed&) const = default;
    };
    struct WriteFailed {
        std::int32_t error = 0;
        bool operator==(const WriteFailed&) const = default;
    };
    struct ClosedByPeer {
        bool operator==(const ClosedByPeer&) const = default;
    };
    using Value = std::variant<ReadFailed, WriteFailed, ClosedByPeer>;

    static VideoWireEnd readFailed(std::int32_t error) { return VideoWireEnd(ReadFailed{error}); }
    static VideoWireEnd writeFailed(std::int32_t error) { return VideoWireEnd(WriteFailed{error}); }
    static VideoWireEnd closedByPeer() { return VideoWireEnd(ClosedByPeer{}); }

    const Value& value() const { return value_; }
    // "read failed (errno 104)", "write failed (errno 32)", "closed by peer".
    std::string describe() const;
    bool operator==(const VideoWireEnd&) const = default;

private:
    explicit VideoWireEnd(Value value) : value_(value) {}
    Value value_;
};

// One video channel byte stream. Used from one serial executor (the
// streamer's): every callback runs there, and the owner calls the wire from
// there. Wires are held in shared pointers.
class VideoWire {
public:
    using OnBytes = std::function<void(std::span<const std::uint8_t>)>;
    using OnEnd = std::function<void(VideoWireEnd)>;
    using OnWritable = std::function<void()>;

    virtual ~VideoWire() = default;

    // Begins reading; callbacks run on queue, which must outlive the wire or
    // its close. onEnd comes at most once.
    virtual void start(platform::executor::Executor& queue, OnBytes onBytes, OnEnd onEnd,
                       OnWritable onWritable) = 0;
    // bytes is never empty. The count accepted from the front (partial writes
    // are normal); 0 when nothing fits now (onWritable follows unless
    // paused); nothing when the wire is closed, replaced or broken, after
    // which the owner closes it. Never blocks.
    virtual std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) = 0;
    // The owner no longer wants onWritable.
    virtual void pauseWritable() = 0;
    // Stops; idempotent. Callbacks already posted may still run.
    virtual void close() = 0;
};

}  // namespace vadoruv_eze
