#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "TabletProtocol/Frame.h"
#include "TabletProtocol/WireError.h"

namespace tablet_protocol {

// Cuts a reliable byte stream back into frames. A header is judged as soon as
// its 8th byte arrives, at most one frame is buffered, and the first error ends
// the stream for good: every later push only repeats it.
class StreamDeframer {
public:
    struct Output {
        // In stream order.
        std::vector<Frame> frames;
        std::optional<WireError> failure;

        bool operator==(const Output&) const = default;
    };

    // Consumes the bytes in order. Frames completed before a failure in the same
    // push are still returned with it.
    Output push(std::span<const std::uint8_t> bytes);

    std::size_t bufferedByteCount() const { return buffer_.size(); }
    const std::optional<WireError>& failure() const { return failure_; }

private:
    void consume(std::span<const std::uint8_t> bytes, Output& output);
    void fail(WireError error, Output& output);

    std::vector<std::uint8_t> buffer_;
    // The whole length of the buffered frame, once its header was judged.
    std::optional<std::size_t> frameLength_;
    std::optional<WireError> failure_;
};

}  // namespace tablet_protocol
