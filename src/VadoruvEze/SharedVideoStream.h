#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "DisplayCore/VideoChannelDeframer.h"
#include "Platform/Executor/Executor.h"
#include "Platform/Quic/QuicTransport.h"
#include "VadoruvEze/VideoWire.h"

namespace vadoruv_eze {

// The video stream of one iPad's Wi-Fi link. It outlives single streamers:
// each streamer attaches its own Attachment, and only the latest attachment is
// served. Frames are delivered whole, so a new attachment starts at a frame
// boundary. Every failure kills the stream for good.
//
// The QUIC stream is confined to the transport's executor (streamQueue), so
// every call on it hops there; callbacks into a streamer are posted to that
// attachment's queue, never run on the stream's queue.
class SharedVideoStream : public std::enable_shared_from_this<SharedVideoStream> {
public:
    class Attachment;

    static constexpr std::size_t receiveMaximumBytes = 65'536;
    // Bytes handed to the connection whose send has not completed; one write
    // of any size is taken when nothing is in flight.
    static constexpr std::size_t maxInFlightBytes = 67'584;

    // connection: a video stream the link opened for this iPad, not started yet.
    // streamQueue: the executor the QUIC stream runs on; it must outlive this object.
    static std::shared_ptr<SharedVideoStream> make(std::shared_ptr<platform::quic::Stream> connection,
                                                   platform::executor::Executor& streamQueue);
    ~SharedVideoStream();
    SharedVideoStream(const SharedVideoStream&) = delete;
    SharedVideoStream& operator=(const SharedVideoStream&) = delete;

    // Not dead: the display controller reuses an open stream.
    bool isOpen() const;
    // The link went away or was replaced: dead, the current attachment hears closedByPeer.
    void close();

    // Used by attachments only.
    void attach(const std::shared_ptr<Attachment>& attachment);
    std::optional<std::size_t> send(const Attachment& attachment, std::span<const std::uint8_t> bytes);
    void detach(const Attachment& attachment);

    std::size_t inFlight() const;

private:
    SharedVideoStream(std::shared_ptr<platform::quic::Stream> connection, platform::executor::Executor& streamQueue);

    void receiveNext();
    void received(std::optional<platform::quic::Bytes> content, bool isComplete,
                  std::optional<platform::quic::QuicError> error);
    void sendCompleted(std::size_t count, std::optional<platform::quic::QuicError> error);
    void markDead(VideoWireEnd reason);

    const std::shared_ptr<platform::quic::Stream> connection_;
    platform::executor::Executor& queue_;
    mutable std::mutex lock_;
    bool started_ = false;
    bool dead_ = false;
    std::weak_ptr<Attachment> current_;
    std::size_t inFlight_ = 0;
    display_core::VideoMessageSplitter splitter_;
};

// One streamer's view of a shared stream.
class SharedVideoStream::Attachment final : public VideoWire,
                                            public std::enable_shared_from_this<Attachment> {
public:
    static std::shared_ptr<Attachment> make(std::shared_ptr<SharedVideoStream> stream);
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    void start(platform::executor::Executor& queue, OnBytes onBytes, OnEnd onEnd, OnWritable onWritable) override;
    std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) override;
    void pauseWritable() override;
    void close() override;

    // Called by the stream.
    void deliverBytes(std::vector<std::uint8_t> frame);
    void deliverEnd(VideoWireEnd reason);
    void markWaiting();
    void clearWaiting();
    void notifyWritable();

    const std::shared_ptr<SharedVideoStream>& stream() const { return stream_; }
    bool isWaiting() const;

private:
    explicit Attachment(std::shared_ptr<SharedVideoStream> stream) : stream_(std::move(stream)) {}

    const std::shared_ptr<SharedVideoStream> stream_;
    mutable std::mutex lock_;
    platform::executor::Executor* queue_ = nullptr;
    OnBytes onBytes_;
    OnEnd onEnd_;
    OnWritable onWritable_;
    bool waiting_ = false;
    bool closed_ = false;
};

}  // namespace vadoruv_eze
