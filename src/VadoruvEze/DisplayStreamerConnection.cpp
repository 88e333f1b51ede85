// The streamer's connection, hello and receive path.
#include <thread>

#include "Base/Overloaded.h"
#include "DisplayCore/VideoChannelCodec.h"
#include "VadoruvEze/DisplayStreamer.h"
#include "VadoruvEze/StreamerConnection.h"

namespace vadoruv_eze {

using display_core::VideoHello;
using display_core::VideoMessage;

// The log keeps the route a stream came in by; connected() compares the route itself, so this
// mapping decides nothing.
LinkLogCode linkLogCodeFor(VideoRoute route) {
    switch (route) {
        case VideoRoute::usb:
            return LinkLogCode::usb;
        case VideoRoute::wifi:
            return LinkLogCode::wifi;
        case VideoRoute::simulator:
            return LinkLogCode::simulator;
    }
    // A value outside the three cases is logged as a plain socket, so each path returns a code.
    return LinkLogCode::socket;
}

// The visitor has no catch-all, so an error alternative added without a matching lambda stops the
// build instead of being logged under a wrong code.
LinkLogCode linkLogCodeFor(const VideoConnectError& error) {
    return std::visit(base::Overloaded{
                          [](const VideoConnectError::Usbmuxd&) { return LinkLogCode::usbmuxd; },
                          [](const VideoConnectError::Refused&) { return LinkLogCode::refused; },
                          [](const VideoConnectError::Socket&) { return LinkLogCode::socket; },
                          [](const VideoConnectError::NoDevice&) { return LinkLogCode::noDevice; },
                      },
                      error.value());
}

// Starts one connect attempt away from the caller and returns at once; the outcome comes back
// through the queue to connected(). A streamer that is not running starts nothing, which also ends
// the retry chain after a stop.
void DisplayStreamer::reconnect(base::Duration delay) {
    if (!running_) {
        return;
    }
    // Each attempt gets its own number, so an older one still under way loses its claim. If
    // attempt 5 is pending and this makes 6, connected() drops the outcome of 5.
    const std::uint64_t generation = ++generation_;
    emit(StreamerEvent::Status{"Looking for the iPad\u2026"});
    // The attempt holds the streamer weakly; a socket that arrives for a
    // streamer that is gone is closed with its record.
    auto attempt = [weak = weak_from_this(), connect = options_.connect, queue = queue_, generation] {
        // The attempt works from captured copies alone, as it may run on another thread; streamer
        // state is touched only in the task posted to the queue.
        auto outcome = connect();
        // The shared holder keeps the posted closure copyable even where the outcome itself can
        // only be moved.
        auto shared = std::make_shared<decltype(outcome)>(std::move(outcome));
        queue->post([weak, shared, generation] {
            if (const auto self = weak.lock()) {
                self->connected(std::move(*shared), generation);
            }
        });
    };
    // A supplied runner receives the delay along with the attempt and has to do the waiting
    // itself, since the attempt does not sleep.
    if (environment_.runConnect) {
        environment_.runConnect(delay, std::move(attempt));
        return;
    }
    // Nobody joins or cancels this thread. It may wake after a stop or a newer attempt, and then
    // the weak pointer or the generation check discards its result.
    std::thread([delay, attempt = std::move(attempt)] {
        std::this_thread::sleep_for(std::chrono::nanoseconds(delay.count()));
        attempt();
    }).detach();
}

// Takes an attempt's outcome on the queue and either opens the connection, plans the next attempt,
// or ends the session. An outcome counts only while the streamer runs, its number is the latest
// and no connection is open.
void DisplayStreamer::connected(std::expected<ConnectedVideoSocket, VideoConnectError> outcome,
                                std::uint64_t generation) {
    // A stale or surplus socket is closed when the record goes out of scope.
    if (!running_ || generation != generation_ || connection_) {
        return;
    }
    if (!outcome) {
        const VideoConnectError& error = outcome.error();
        const std::string text = error.describe();
        emit(StreamerEvent::Status{"Waiting for the iPad: " + text});
        const LinkLogCode code = linkLogCodeFor(error);
        // Retries repeat the same failure, so the link log gets a line only when the code changes:
        // refused, refused, noDevice gives two lines. The status event still goes out each time.
        // openConnection() resets the memory, so a failure after a stream is logged afresh.
        if (lastConnectFailure_ != code) {
            lastConnectFailure_ = code;
            logLink(LinkLogState::connectFailed, code);
        }
        // The retry goes through reconnect() and so takes a new generation. Without retries the
        // first failure is final, and Ended is emitted before Fatal.
        if (options_.reconnect) {
            reconnect(reconnectDelay);
        } else {
            logLink(LinkLogState::fatal, code);
            emit(StreamerEvent::Ended{code});
            emit(StreamerEvent::Fatal{text});
        }
        return;
    }
    // The route is known only once the socket exists, so the refusal sits here, before
    // openConnection() can start the wire or queue a hello.
    if (options_.source.isScreen() && outcome->route == VideoRoute::simulator) {
        outcome = std::unexpected(VideoConnectError::noDevice());  // closes the socket now
        endCapture(LinkLogCode::routeRefused, "screen capture is sent only to a paired iPad");
        return;
    }
    openConnection(std::move(*outcome));
}

// Builds the connection record, starts the wire, then queues the hello. The record must exist
// before wire->start(), because the handlers look up connection_ and compare its generation.
void DisplayStreamer::openConnection(ConnectedVideoSocket socket) {
    auto wire = makeVideoWire(socket);
    connection_ = std::make_unique<StreamerConnection>(wire, generation_, socket.peerLabel, socket.route, now());
    lastConnectFailure_.reset();
    logLink(LinkLogState::streamOpen, linkLogCodeFor(socket.route));
    // A new peer holds no earlier pictures to build on, so the first encoded frame has to be a
    // keyframe. Frame numbers restart too: encoded() increments before use, so the first frame is
    // 1.
    forceNextKeyframe_ = true;
    nextFrameID_ = 0;
    const std::uint64_t generation = generation_;
    const auto weak = weak_from_this();
    wire->start(
        *queue_,
        [weak, generation](std::span<const std::uint8_t> bytes) {
            const auto self = weak.lock();
            // A handler of an old wire can still run after a newer connection has taken its place;
            // without the generation test its bytes would enter the new stream.
            if (!self || !self->connection_ || self->connection_->generation != generation) {
                return;
            }
            // Handling bytes can queue replies such as pongs, so the writes are pumped afterwards,
            // but not when receive() reports the connection gone.
            if (self->receive(bytes)) {
                self->pumpWrites();
            }
        },
        [weak, generation](VideoWireEnd end) {
            if (const auto self = weak.lock()) {
                self->wireEnded(end, generation);
            }
        },
        [weak, generation] {
            const auto self = weak.lock();
            if (self && self->connection_ && self->connection_->generation == generation) {
                self->pumpWrites();
            }
        });
    updateCapture();
    // Updating the capture can end with the connection closed, so the pointer is tested again
    // before the lines below use it.
    if (!connection_) {
        return;
    }
    // Whether a cipher exists sets the rule for the whole stream: with one, pumpWrites() seals all
    // but hellos and receive() insists on seals; without one, a sealed message is a protocol
    // error.
    if (const auto& keys = options_.security.keys()) {
        connection_->cipher.emplace(keys->macToIPad, keys->iPadToMac);
    }
    connection_->scheduler.enqueueControlBytes(display_core::VideoChannelCodec::encode(
        VideoHello(display_core::VideoPeer::mac, helloMinVersion, helloMaxVersion, options_.security.hello().mac,
                   display_core::VideoDecodeCapabilities{})));
    // Bytes that came along with the socket take the same path as bytes from the wire. They may
    // already hold the peer's hello, or end the connection, in which case there is nothing left to
    // pump.
    if (!socket.leftover.empty() && !receive(socket.leftover)) {
        return;
    }
    pumpWrites();
}

// Closes the wire and brings gate, log and capture into line. Without an open connection it does
// nothing, so a second call is harmless. An absent detail means that no Disconnected event is
// emitted.
void DisplayStreamer::closeConnection(LinkLogCode code, std::optional<std::string> detail) {
    if (!connection_) {
        return;
    }
    // connection_ is emptied first, so whatever the calls below trigger finds no connection and a
    // nested close returns at once. The record itself lives until this function returns.
    auto connection = std::move(connection_);
    connection->wire->close();
    // The gate must know that the peer is gone before updateCapture() decides whether capture is
    // still wanted.
    gate_.setPeerConnected(false);
    logLink(LinkLogState::disconnected, code);
    updateCapture();
    if (detail) {
        emit(StreamerEvent::Disconnected{*detail});
    }
}

// Turns the way a wire ended into a log code and text for fail(). An end reported by a wire that
// has since been replaced is ignored, so it cannot take down its successor.
void DisplayStreamer::wireEnded(const VideoWireEnd& end, std::uint64_t generation) {
    if (!connection_ || connection_->generation != generation) {
        return;
    }
    std::visit(base::Overloaded{
                   [this](const VideoWireEnd::ClosedByPeer&) {
                       fail(LinkLogCode::ipadClosed, "the iPad closed the video stream");
                   },
                   [this](const VideoWireEnd::WriteFailed& failed) {
                       fail(LinkLogCode::writeFailed,
                            "video stream write failed (error " + std::to_string(failed.error) + ")");
                   },
                   [this](const VideoWireEnd::ReadFailed& failed) {
                       fail(LinkLogCode::readFailed,
                            "video stream read failed (error " + std::to_string(failed.error) + ")");
                   },
               },
               end.value());
}

// Splits the bytes into messages, opens sealed ones and hands them on in order. Needs an open
// connection on entry. False means that the connection is gone, and the caller must not use it
// again.
bool DisplayStreamer::receive(std::span<const std::uint8_t> bytes) {
    StreamerConnection& connection = *connection_;
    const base::Instant receivedAt = now();
    // Stamped before parsing, so even part of a message counts as a sign of life for the silence
    // time-out in tick().
    connection.lastReceive = receivedAt;
    const auto messages = connection.deframer.append(bytes);
    for (const VideoMessage& message : messages) {
        // Handling the previous message may have closed the connection, which leaves the reference
        // above dangling; the pointer is tested before it is used again.
        if (!connection_) {
            return false;
        }
        // A hello travels in the clear because it is what sets peerReady; on a stream with a
        // cipher each other kind must arrive sealed.
        if (connection.cipher && message.kind() != display_core::VideoMessageKind::hello) {
            const auto* sealed = message.as<display_core::SealedMessage>();
            if (sealed == nullptr) {
                fail(LinkLogCode::protocolError, "an unsealed video message on a sealed stream");
                return false;
            }
            // The hello has to be accepted first, so a seal that comes too early is refused
            // without being opened.
            if (!connection.peerReady) {
                fail(LinkLogCode::protocolError, "video before the iPad's hello");
                return false;
            }
            auto opened = connection.cipher->open(sealed->counter, sealed->ciphertext, sealed->tag);
            if (!opened) {
                fail(LinkLogCode::badSeal, "a sealed video message did not verify");
                return false;
            }
            // The opened bytes are themselves a whole encoded message, which is decoded and then
            // handled like an unsealed one.
            auto inner = display_core::VideoChannelCodec::decodeFrame(*opened, display_core::VideoPeer::mac);
            if (!inner) {
                fail(LinkLogCode::protocolError, "sealed video message malformed");
                return false;
            }
            if (!handleMessage(*inner, receivedAt)) {
                return false;
            }
            continue;
        }
        if (!connection.cipher && message.kind() == display_core::VideoMessageKind::sealed) {
            fail(LinkLogCode::protocolError, "a sealed video message on a TLS stream");
            return false;
        }
        if (!handleMessage(message, receivedAt)) {
            return false;
        }
    }
    // Messages the deframer did return are handled before its failure is reported. connection_ is
    // tested first, since the reference is valid only while the record exists.
    if (connection_ && connection.deframer.failure()) {
        fail(LinkLogCode::protocolError, "video stream protocol error: " + connection.deframer.failure()->describe());
        return false;
    }
    return connection_ != nullptr;
}

// Acts on one message already out of its seal. False tells receive() to stop, because the
// connection has ended.
bool DisplayStreamer::handleMessage(const VideoMessage& message, base::Instant receivedAt) {
    StreamerConnection& connection = *connection_;
    if (const auto* hello = message.as<VideoHello>()) {
        return handleHello(*hello);
    }
    if (const auto* ping = message.as<display_core::ClockPing>()) {
        // The pong is built only when the scheduler writes it, so its last field is the write
        // time, not the queueing time. By then the message may be gone, hence the copy.
        const display_core::ClockPing copy = *ping;
        const bool queued = connection.scheduler.enqueueControl([copy, receivedAt](base::Instant writeTime) {
            return display_core::VideoChannelCodec::encode(display_core::ClockPong{
                copy.id, copy.sentAt, receivedAt.nanoseconds(), writeTime.nanoseconds()});
        });
        if (!queued) {
            fail(LinkLogCode::controlLaneFull, "control lane full");
            return false;
        }
        return true;
    }
    if (message.as<display_core::KeyframeRequest>() != nullptr) {
        ++stats_.keyframeRequestsReceived;
        // This only marks the need. encode() forces the keyframe with a later frame, spaced from
        // the last forced one, and repairIfOwed() covers a screen that has stopped changing.
        connection.scheduler.requestKeyframe();
        return true;
    }
    if (const auto* report = message.as<display_core::ReceiverReport>()) {
        // Kept for adapt(), which takes it out at the next statistics window; a second report
        // within one window replaces the first.
        connection.lastReport = *report;
        emit(StreamerEvent::Report{*report});
        writeLogLine(display_log::receiverLine(*report));
        return connection_ != nullptr;
    }
    // Stream formats, slices and pongs are not the Mac's to act on.
    return true;
}

// Checks version and proof, and on the first valid hello marks the peer ready, which lets encode()
// start work. Repeated valid hellos change nothing.
bool DisplayStreamer::handleHello(const VideoHello& hello) {
    StreamerConnection& connection = *connection_;
    // The peer's range must contain helloMinVersion. If that were 1, ranges 1-1 and 1-3 would pass
    // and 2-3 would be refused.
    if (hello.role() != display_core::VideoPeer::iPad || hello.minVersion() > helloMinVersion ||
        hello.maxVersion() < helloMinVersion) {
        fail(LinkLogCode::incompatibleVersion, "the iPad speaks video channel " +
                                                   std::to_string(hello.minVersion()) + "-" +
                                                   std::to_string(hello.maxVersion()));
        return false;
    }
    // On a shared stream, hellos that follow the accepted one are ignored before their proof is
    // compared.
    if (connection.peerReady && options_.sharedStream) {
        return true;
    }
    if (display_core::sameProof(hello.proof(), options_.security.hello().iPad)) {
        if (connection.peerReady) {
            return true;
        }
        connection.peerReady = true;
        // A peer that goes no higher than the minimum version keeps the record's default
        // capabilities.
        if (hello.maxVersion() > helloMinVersion) {
            connection.peerCapabilities = hello.capabilities();
        }
        logLink(LinkLogState::ipadHello, linkLogCodeFor(connection.route));
        emit(StreamerEvent::Connected{connection.peer});
        gate_.setPeerConnected(true);
        updateCapture();
        return connection_ != nullptr;
    }
    // On a shared stream a hello with another proof is passed over, not treated as an error. If no
    // matching one follows, the hello time-out in tick() ends the connection.
    if (options_.sharedStream) {
        return true;
    }
    fail(LinkLogCode::badProof, "the video stream did not prove it belongs to this session");
    return false;
}

}  // namespace vadoruv_eze
