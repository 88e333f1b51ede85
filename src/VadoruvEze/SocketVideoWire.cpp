#include "VadoruvEze/SocketVideoWire.h"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace vadoruv_eze {

SocketVideoWire::SocketVideoWire(platform::files::UniqueFd fd) : fd_(std::move(fd)) {}

SocketVideoWire::~SocketVideoWire() { close(); }

void SocketVideoWire::start(platform::executor::Executor& queue, OnBytes onBytes, OnEnd onEnd,
                            OnWritable onWritable) {
    if (closed_ || queue_ != nullptr) {
        return;
    }
    queue_ = &queue;
    onBytes_ = std::move(onBytes);
    onEnd_ = std::move(onEnd);
    onWritable_ = std::move(onWritable);
    // The watches are cancelled by close (and so by the destructor) before the
    // descriptor goes, so they may hold the wire by address.
    read_ = queue.watchReadable(fd_.get(), [this] { readAvailable(); });
}

void SocketVideoWire::readAvailable() {
    if (closed_) {
        return;
    }
    std::vector<std::uint8_t> buffer(readChunkBytes);
    const ssize_t count = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count > 0) {
        buffer.resize(static_cast<std::size_t>(count));
        // Copied: the callback may close or release this wire.
        auto deliver = onBytes_;
        if (deliver) {
            deliver(buffer);
        }
        return;
    }
    // EWOULDBLOCK is EAGAIN on Linux.
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    const auto end = count == 0 ? VideoWireEnd::closedByPeer() : VideoWireEnd::readFailed(errno);
    // The stream is over: stop watching it, so a readable end of stream does
    // not fire again while the owner has not closed the wire yet.
    read_.cancel();
    auto deliver = onEnd_;
    if (deliver) {
        deliver(end);
    }
}

std::optional<std::size_t> SocketVideoWire::write(std::span<const std::uint8_t> bytes) {
    if (closed_) {
        return std::nullopt;
    }
    while (true) {
        const ssize_t written = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            return static_cast<std::size_t>(written);
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            resumeWritable();
            return 0;
        }
        return std::nullopt;
    }
}

void SocketVideoWire::resumeWritable() {
    if (writeResumed_ || queue_ == nullptr) {
        return;
    }
    writeResumed_ = true;
    // Pausing and closing cancel this watch on the same queue, so it never
    // fires for a paused or closed wire.
    write_ = queue_->watchWritable(fd_.get(), [this] {
        auto notify = onWritable_;
        if (notify) {
            notify();
        }
    });
}

void SocketVideoWire::pauseWritable() {
    if (!writeResumed_) {
        return;
    }
    writeResumed_ = false;
    write_.cancel();
}

void SocketVideoWire::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    writeResumed_ = false;
    write_.cancel();
    read_.cancel();
    onBytes_ = nullptr;
    onEnd_ = nullptr;
    onWritable_ = nullptr;
    fd_.reset();
}

}  // namespace vadoruv_eze
