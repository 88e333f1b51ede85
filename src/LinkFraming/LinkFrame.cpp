/*
 * Adds a length prefix to outgoing payloads and recovers payloads from a byte stream that may
 * arrive in pieces of any size. The decoder keeps a partial frame in buffer_ between calls to
 * feed, with its payload length in declared_. The first bad length sets failure_, after which
 * further input is ignored.
 */
#include "LinkFraming/LinkFrame.h"

#include <algorithm>

namespace link_framing {

std::optional<std::vector<std::uint8_t>> LinkFrame::encode(std::span<const std::uint8_t> payload) {
    if (payload.empty() || payload.size() > maxPayload) {
        return std::nullopt;
    }
    const auto n = static_cast<std::uint16_t>(payload.size());
    std::vector<std::uint8_t> frame;
    frame.reserve(headerBytes + payload.size());
    // High byte first, unlike the little-endian fields inside payloads: 288 is written as 01 20.
    frame.push_back(static_cast<std::uint8_t>(n >> 8));
    frame.push_back(static_cast<std::uint8_t>(n & 0xFFu));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::string LinkFrameDecoder::Failure::describe() const {
    const std::string prefix = "LinkFraming.LinkFrameDecoder.Failure.";
    if (const auto* oversize = std::get_if<Oversize>(&value_)) {
        return prefix + "oversize(" + std::to_string(oversize->length) + ")";
    }
    return prefix + "zeroLength";
}

LinkFrameDecoder::LinkFrameDecoder() {
    buffer_.reserve(maxBuffered);
}

std::vector<std::vector<std::uint8_t>> LinkFrameDecoder::feed(std::span<const std::uint8_t> bytes) {
    std::vector<std::vector<std::uint8_t>> payloads;
    if (failure_) {
        return payloads;
    }
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (buffer_.size() < LinkFrame::headerBytes) {
            // The prefix is gathered byte by byte because one call may end between its two bytes.
            buffer_.push_back(bytes[at]);
            ++at;
            if (buffer_.size() < LinkFrame::headerBytes) {
                continue;
            }
            const auto length = static_cast<std::uint16_t>(std::uint16_t{buffer_[0]} << 8 | buffer_[1]);
            if (length == 0 || length > LinkFrame::maxPayload) {
                failure_ = length == 0 ? Failure::zeroLength() : Failure::oversize(length);
                // The stream cannot be resynchronised, so the buffer goes for good.
                std::vector<std::uint8_t>().swap(buffer_);
                declared_ = 0;
                // Frames completed earlier in this call are still returned, so a caller has to
                // look at failure() even when it receives payloads.
                return payloads;
            }
            declared_ = length;
            continue;
        }
        // Never 0 here, because a zero length was refused above, so each pass consumes input. With
        // 5 declared and 3 payload bytes buffered, it takes 2 and leaves the rest for the next
        // frame.
        const std::size_t wanted = LinkFrame::headerBytes + declared_ - buffer_.size();
        const std::size_t take = std::min(wanted, bytes.size() - at);
        const auto chunk = bytes.subspan(at, take);
        buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
        at += take;
        if (buffer_.size() == LinkFrame::headerBytes + declared_) {
            payloads.emplace_back(buffer_.begin() + LinkFrame::headerBytes, buffer_.end());
            // Emptying the buffer makes the next byte count as a prefix byte.
            buffer_.clear();
            declared_ = 0;
        }
    }
    return payloads;
}

}  // namespace link_framing
