/*
 * Turns chunks of a stream into decoded frames by filling one buffer in two stages: first the 8
 * header bytes, then the rest of the length that header gives. push runs consume, which loops over
 * both stages, and fail records the error that later pushes return. The buffer, the frame length
 * and the failure persist between calls, so a frame may be split at any byte.
 */
#include "TabletProtocol/StreamDeframer.h"

#include <algorithm>
#include <exception>

#include "TabletProtocol/WireCodec.h"

namespace tablet_protocol {
namespace {

// The header fields that decodeHeader judges.
constexpr std::size_t kJudgedHeaderBytes = 8;

}  // namespace

StreamDeframer::Output StreamDeframer::push(std::span<const std::uint8_t> bytes) {
    Output output;
    if (failure_) {
        output.failure = failure_;
        return output;
    }
    try {
        consume(bytes, output);
    } catch (const std::exception&) {
        // Running out of memory mid-frame leaves the stream unusable, not the process.
        fail(WireError::inconsistent("unexpected stream error"), output);
    }
    return output;
}

void StreamDeframer::fail(WireError error, Output& output) {
    // The copy has to come before the move, which leaves error in an unspecified state.
    failure_ = error;
    output.failure = std::move(error);
    buffer_.clear();
    frameLength_.reset();
}

void StreamDeframer::consume(std::span<const std::uint8_t> bytes, Output& output) {
    std::size_t position = 0;
    while (true) {
        const std::size_t left = bytes.size() - position;
        if (!frameLength_) {
            if (left == 0) {
                return;
            }
            // The cap hands decodeHeader exactly 8 bytes: with 5 buffered and 10 left, 3 are
            // taken.
            const std::size_t take = std::min(kJudgedHeaderBytes - buffer_.size(), left);
            buffer_.insert(buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(position),
                           bytes.begin() + static_cast<std::ptrdiff_t>(position + take));
            position += take;
            if (buffer_.size() < kJudgedHeaderBytes) {
                continue;
            }
            const auto header = WireCodec::decodeHeader(buffer_);
            if (!header) {
                fail(header.error(), output);
                return;
            }
            frameLength_ = header->frameLength();
            buffer_.reserve(*frameLength_);
            continue;
        }
        // Needs a judged length no smaller than the 8 bytes already buffered, or the subtraction
        // wraps. With nothing missing, the frame is decoded even if no input is left, so the
        // empty-input test sits inside the branch.
        const std::size_t missing = *frameLength_ - buffer_.size();
        if (missing > 0) {
            if (left == 0) {
                return;
            }
            const std::size_t take = std::min(missing, left);
            buffer_.insert(buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(position),
                           bytes.begin() + static_cast<std::ptrdiff_t>(position + take));
            position += take;
            continue;
        }
        auto frame = WireCodec::decodeFrame(buffer_);
        if (!frame) {
            fail(frame.error(), output);
            return;
        }
        output.frames.push_back(std::move(*frame));
        // clear keeps the storage for the next frame.
        buffer_.clear();
        frameLength_.reset();
    }
}

}  // namespace tablet_protocol
