#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "DisplayCore/VideoChannelCodec.h"

namespace display_core {

// Decodes a video channel byte stream, delivered in runs of any size, into the
// messages that the local side may receive. Stops for good at the first error:
// the error is kept and every later call returns nothing.
class VideoChannelDeframer {
public:
    explicit VideoChannelDeframer(VideoPeer local);

    // The messages these bytes complete, in stream order; on a failure, those
    // completed before the failing frame.
    std::vector<VideoMessage> append(std::span<const std::uint8_t> bytes);

    VideoPeer local() const { return local_; }
    const std::optional<VideoChannelError>& failure() const { return failure_; }
    std::size_t bufferedByteCount() const { return buffer_.size(); }

private:
    void fail(VideoChannelError error);

    VideoPeer local_;
    std::optional<VideoChannelError> failure_;
    // The frame being collected, header included; its storage is kept between frames.
    Bytes buffer_;
    std::optional<VideoChannelCodec::Header> pending_;
};

// Cuts a video channel byte stream into whole raw frames (header and payload)
// without decoding payloads or applying sender rules. Stops for good at the
// first header error.
class VideoMessageSplitter {
public:
    VideoMessageSplitter();

    std::vector<Bytes> append(std::span<const std::uint8_t> bytes);

    const std::optional<VideoChannelError>& failure() const { return failure_; }
    std::size_t bufferedByteCount() const { return buffer_.size(); }
    std::size_t bufferCapacity() const { return buffer_.capacity(); }

    bool operator==(const VideoMessageSplitter&) const = default;

private:
    std::optional<VideoChannelError> failure_;
    Bytes buffer_;
    std::optional<std::size_t> length_;
};

}  // namespace display_core
