/*
 * Reassembles frames from a byte stream that may be split anywhere. Both readers collect a header,
 * remember what it declares, then collect the payload, so a partial frame survives between calls
 * in the buffer and the optional header state. The deframer decodes each frame and checks its
 * sender, while the splitter hands out the raw bytes. A stored failure makes later calls return at
 * once.
 */
#include "DisplayCore/VideoChannelDeframer.h"

#include <algorithm>

namespace display_core {

namespace {

// Moves input bytes into the buffer until it holds target bytes; true when it does.
bool fill(Bytes& buffer, std::span<const std::uint8_t>& input, std::size_t target) {
    // With 8 bytes held, a target of 20 and 5 bytes of input, it takes all 5 and returns false.
    if (buffer.size() < target) {
        const std::size_t take = std::min(target - buffer.size(), input.size());
        buffer.insert(buffer.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(take));
        input = input.subspan(take);
    }
    return buffer.size() >= target;
}

}  // namespace

VideoChannelDeframer::VideoChannelDeframer(VideoPeer local) : local_(local) {
    buffer_.reserve(VideoChannelCodec::maxFrameBytes);
}

void VideoChannelDeframer::fail(VideoChannelError error) {
    failure_ = std::move(error);
    // Swapping with an empty vector releases the storage, which clear() would keep.
    Bytes().swap(buffer_);
    pending_.reset();
}

std::vector<VideoMessage> VideoChannelDeframer::append(std::span<const std::uint8_t> bytes) {
    std::vector<VideoMessage> messages;
    if (failure_) {
        return messages;
    }
    std::span<const std::uint8_t> input = bytes;
    while (!input.empty()) {
        if (!pending_) {
            if (!fill(buffer_, input, VideoChannel::headerBytes)) {
                return messages;
            }
            const auto parsed = VideoChannelCodec::header(buffer_);
            if (!parsed) {
                fail(parsed.error());
                return messages;
            }
            // Tested as soon as the header is known, so no payload is collected for a refused
            // kind. Hello and sealed frames are exempt.
            if (parsed->kind != VideoMessageKind::hello && parsed->kind != VideoMessageKind::sealed &&
                sender(parsed->kind) == local_) {
                fail(VideoChannelError::wrongSender(parsed->kind));
                return messages;
            }
            pending_ = *parsed;
        }
        // Runs in the same pass as the header, so an empty payload completes without further
        // input.
        if (!fill(buffer_, input, VideoChannel::headerBytes + pending_->length)) {
            return messages;
        }
        auto message = VideoChannelCodec::payload(pending_->kind, buffer_, VideoChannel::headerBytes);
        if (!message) {
            fail(message.error());
            return messages;
        }
        messages.push_back(std::move(*message));
        buffer_.clear();
        pending_.reset();
    }
    return messages;
}

VideoMessageSplitter::VideoMessageSplitter() {
    buffer_.reserve(VideoChannelCodec::maxFrameBytes);
}

std::vector<Bytes> VideoMessageSplitter::append(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> frames;
    if (failure_) {
        return frames;
    }
    std::span<const std::uint8_t> input = bytes;
    while (!input.empty()) {
        if (!length_) {
            if (!fill(buffer_, input, VideoChannel::headerBytes)) {
                return frames;
            }
            const auto parsed = VideoChannelCodec::header(buffer_);
            if (!parsed) {
                failure_ = parsed.error();
                Bytes().swap(buffer_);
                return frames;
            }
            length_ = parsed->length;
        }
        if (!fill(buffer_, input, VideoChannel::headerBytes + *length_)) {
            return frames;
        }
        // Copied, not moved, so buffer_ keeps its reserved storage for the next frame.
        frames.push_back(buffer_);
        buffer_.clear();
        length_.reset();
    }
    return frames;
}

}  // namespace display_core
