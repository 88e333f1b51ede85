#pragma once

#include <algorithm>
#include <cerrno>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace morvit_usb {

// The bounded send queue of one tunnel. Written bytes are compacted away only
// when new bytes are appended.
class UsbOutbox {
public:
    static constexpr std::size_t maxPending = 262'144;

    // Refuses (false) when the unsent bytes would exceed maxPending; empty input is accepted.
    bool append(std::span<const std::uint8_t> bytes);

    // Writes from head until done or the writer would block. The writer makes
    // one write and returns the count written or the errno. False on a write
    // error; the unwritten rest stays queued either way.
    template <typename Writer>
    requires std::invocable<Writer&, std::span<const std::uint8_t>>
    bool drain(Writer&& write);

    std::size_t pendingCount() const { return pending_.size() - head_; }
    bool isEmpty() const { return head_ == pending_.size(); }
    const std::vector<std::uint8_t>& pending() const { return pending_; }
    std::size_t head() const { return head_; }

private:
    std::vector<std::uint8_t> pending_;
    std::size_t head_ = 0;
};

template <typename Writer>
requires std::invocable<Writer&, std::span<const std::uint8_t>>
bool UsbOutbox::drain(Writer&& write) {
    while (head_ < pending_.size()) {
        const std::expected<std::size_t, int> written =
            write(std::span<const std::uint8_t>(pending_).subspan(head_));
        if (!written) {
            if (written.error() == EINTR) {
                continue;
            }
            if (written.error() == EAGAIN || written.error() == EWOULDBLOCK) {
                return true;
            }
            return false;
        }
        if (*written == 0) {
            return true;
        }
        // A writer never reports more than it was given; clamp in case one does.
        head_ += std::min(*written, pending_.size() - head_);
    }
    pending_ = {};
    head_ = 0;
    return true;
}

}  // namespace morvit_usb
