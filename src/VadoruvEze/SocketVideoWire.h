#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Platform/Executor/Executor.h"
#include "Platform/Files/UniqueFd.h"
#include "VadoruvEze/VideoWire.h"

namespace vadoruv_eze {

// A video wire over a connected, non-blocking socket (the cable's video stream
// through usbmuxd, or the local test route). Lives on the streamer's queue:
// the descriptor watches deliver there and the owner calls it from there.
class SocketVideoWire final : public VideoWire {
public:
    static constexpr std::size_t readChunkBytes = 16'384;

    // Owns fd from now on; it is closed by close() or the destructor.
    explicit SocketVideoWire(platform::files::UniqueFd fd);
    ~SocketVideoWire() override;
    SocketVideoWire(const SocketVideoWire&) = delete;
    SocketVideoWire& operator=(const SocketVideoWire&) = delete;

    void start(platform::executor::Executor& queue, OnBytes onBytes, OnEnd onEnd, OnWritable onWritable) override;
    std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) override;
    void pauseWritable() override;
    void close() override;

    int fd() const { return fd_.get(); }
    bool isClosed() const { return closed_; }
    // True while writability events are wanted.
    bool writeResumed() const { return writeResumed_; }

private:
    void readAvailable();
    void resumeWritable();

    platform::files::UniqueFd fd_;
    platform::executor::TaskHandle read_;
    platform::executor::TaskHandle write_;
    bool writeResumed_ = false;
    bool closed_ = false;
    platform::executor::Executor* queue_ = nullptr;
    OnBytes onBytes_;
    OnEnd onEnd_;
    OnWritable onWritable_;
};

}  // namespace vadoruv_eze
