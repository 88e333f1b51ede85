/*
 * Turns queued stream bytes and datagrams into QUIC packets and sends them. flush() is the centre:
 * it opens waiting streams, lets writeLoop() fill packets until ngtcp2 has no more to write or
 * holds back, then calls runEvents() and sets the timer. Callbacks earned while writing go to
 * events_ rather than running inside the loop, because they may send again. engineDepth_ is above
 * zero while one of the loop's ngtcp2 write calls is on the stack; flush() then returns at once,
 * so the library is not entered again from its own callbacks. Inbound datagrams go the other way,
 * through deliverDatagrams().
 */
#include "Platform/Quic/NgtcpInternal.h"

#include <algorithm>
#include <cstring>

namespace platform::quic::ngtcp {

// ---------------------------------------------------------------------------
// Writing: streams and datagrams into packets

void Connection::flushSoon() {
    if (engineDepth_ > 0 || flushPosted_) {
        return;
    }
    flushPosted_ = true;
    executor_.post([self = weak_from_this()] {
        if (auto connection = self.lock()) {
            // Cleared before flushing, so a request made during the flush can post another task.
            // Until then, repeated calls share the one already posted.
            connection->flushPosted_ = false;
            connection->flush();
        }
    });
}

void Connection::flush() {
    if (closed_ || !conn_ || engineDepth_ > 0) {
        return;
    }
    if (role_ == Role::client && !started_) {
        return;
    }
    // A callback in runEvents() may drop the last outside reference or close the connection, hence
    // the second closed_ test. The timer comes last because writing changes when ngtcp2 next wants
    // to be called.
    auto keep = shared_from_this();
    openPendingStreams();
    writeLoop();
    runEvents();
    if (!closed_) {
        scheduleTimer();
    }
}

void Connection::openPendingStreams() {
    while (!unopened_.empty()) {
        auto& stream = unopened_.front();
        std::int64_t id = -1;
        const int result = ngtcp2_conn_open_bidi_stream(conn_.get(), &id, nullptr);
        // Streams open in the order they were queued, so a blocked front holds back those behind
        // it: with a peer limit of 4, a fifth and a sixth both wait here.
        if (result == NGTCP2_ERR_STREAM_ID_BLOCKED) {
            return;  // opened once the peer grants more streams
        }
        if (result != 0) {
            std::vector<std::function<void()>> done;
            stream->fail(QuicError{ngtcp2_strerror(result)}, done);
            unopened_.erase(unopened_.begin());
            for (auto& step : done) {
                events_.push_back(std::move(step));
            }
            continue;
        }
        stream->setId(id);
        streams_[id] = stream;
        unopened_.erase(unopened_.begin());
    }
}

bool Connection::sendPacket(const ngtcp2_path& path, const std::uint8_t* data, std::size_t length) {
    SocketAddress local;
    SocketAddress remote;
    std::memcpy(&local.storage, path.local.addr, path.local.addrlen);
    local.length = static_cast<socklen_t>(path.local.addrlen);
    std::memcpy(&remote.storage, path.remote.addr, path.remote.addrlen);
    remote.length = static_cast<socklen_t>(path.remote.addrlen);
    // Bytes handed to the system; ngtcp2 0.12 keeps no byte counters of its
    // own and cannot say how many of them were retransmissions.
    sentBytes_ += length;
    return endpoint_->send(std::span<const std::uint8_t>(data, length), remote, local);
}

void Connection::writeLoop() {
    std::array<std::uint8_t, kMaxPacketSize> packet{};
    // Streams ngtcp2 refused in this pass. Without the list the same stream would be picked again
    // round after round; the next flush tries them afresh.
    std::vector<std::int64_t> blocked;
    std::vector<std::function<void()>> done;
    // A library error ends the connection; completions already earned still run.
    const auto abandon = [&](int error) {
        for (auto& step : done) {
            events_.push_back(std::move(step));
        }
        failWithEngineError(error);
    };
    // The bound keeps one flush from holding the executor without end; rounds that only drop or
    // skip something count too.
    for (int guard = 0; guard < 4096; ++guard) {
        const std::uint64_t now = nowNanos(executor_);
        // Datagrams past their expiry are worthless: drop them unsent.
        while (!datagrams_.empty() && datagrams_.front().deadline != 0 &&
               datagrams_.front().deadline <= now) {
            // Only the front is tested: a datagram further back is tested when it gets there,
            // before it can be written.
            if (datagrams_.front().completion) {
                done.push_back([completion = std::move(datagrams_.front().completion)] {
                    completion(QuicError{"expired"});
                });
            }
            datagrams_.pop_front();
        }
        StreamImpl* stream = nullptr;
        for (auto& [id, candidate] : streams_) {
            if (candidate->hasUnwritten() && std::find(blocked.begin(), blocked.end(), id) == blocked.end() &&
                (stream == nullptr || candidate->nextPriority() > stream->nextPriority())) {
                stream = candidate.get();
            }
        }
        // A tie goes to the datagram: at the default 0.5 for both it is tried first, while a
        // stream at 0.8 goes ahead of it. Datagrams wait until ready_ is set.
        const bool datagramFirst =
            ready_ && !datagrams_.empty() &&
            (stream == nullptr || datagrams_.front().priority >= stream->nextPriority());
        ngtcp2_path_storage storage{};
        ngtcp2_path_storage_zero(&storage);
        ngtcp2_pkt_info info{};
        ngtcp2_ssize written = 0;
        if (datagramFirst) {
            OutboundDatagram& datagram = datagrams_.front();
            ngtcp2_vec vector{datagram.data.data(), datagram.data.size()};
            int accepted = 0;
            ++engineDepth_;
            written = ngtcp2_conn_writev_datagram(conn_.get(), &storage.path, &info, packet.data(),
                                                  packet.size(), &accepted, NGTCP2_WRITE_DATAGRAM_FLAG_NONE,
                                                  nextDatagramId_, &vector, 1, now);
            --engineDepth_;
            // Nothing written and nothing accepted can also mean congestion, so the size decides.
            // With a path limit of 1200, a datagram of 1150 bytes is dropped, since 1150 + 64 =
            // 1214, while one of 1136 gives exactly 1200 and stays queued.
            const bool neverFits =
                written == 0 && !accepted &&
                datagram.data.size() + 64 > ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
            if (written == NGTCP2_ERR_INVALID_ARGUMENT || neverFits) {
                if (datagram.completion) {
                    done.push_back([completion = std::move(datagram.completion)] {
                        completion(QuicError{"datagram too large"});
                    });
                }
                datagrams_.pop_front();
                continue;
            }
            if (written < 0) {
                abandon(static_cast<int>(written));
                return;
            }
            // ngtcp2 can fill a packet with other frames and leave the datagram out; it then stays
            // at the front for the next round, and the id is not used up.
            if (accepted) {
                ++nextDatagramId_;
                if (datagram.completion) {
                    done.push_back(
                        [completion = std::move(datagram.completion)] { completion(std::nullopt); });
                }
                datagrams_.pop_front();
            }
            if (written == 0) {
                break;  // congestion or pacing: try again at the next expiry
            }
        } else if (stream != nullptr) {
            StreamImpl::Chunk* chunk = stream->firstUnwritten();
            // Writing resumes inside the chunk: with 1200 of 3000 bytes written, the vector covers
            // the remaining 1800.
            ngtcp2_vec vector{chunk->data.data() + chunk->written, chunk->data.size() - chunk->written};
            const std::uint32_t flags =
                chunk->fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE;
            ngtcp2_ssize consumed = -1;
            ++engineDepth_;
            written = ngtcp2_conn_writev_stream(conn_.get(), &storage.path, &info, packet.data(),
                                                packet.size(), &consumed, flags, stream->streamId(), &vector,
                                                vector.len > 0 ? 1 : 0, now);
            --engineDepth_;
            // These errors concern one stream, not the connection, so it is set aside and the
            // others go on.
            if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
                written == NGTCP2_ERR_STREAM_NOT_FOUND) {
                blocked.push_back(stream->streamId());
                continue;
            }
            if (written < 0) {
                abandon(static_cast<int>(written));
                return;
            }
            // -1 means the packet holds no data of this stream; 0 is a real result for an empty
            // chunk that carries only the end.
            if (consumed >= 0) {
                const auto count = static_cast<std::size_t>(consumed);
                // The end flag is passed with each write of a final chunk but takes effect only
                // with its last byte: of 1800 bytes left, a write of 1100 does not finish it, and
                // the next 700 does.
                const bool finWritten = chunk->fin && chunk->written + count == chunk->data.size();
                stream->wrote(count, finWritten, done);
            }
            if (written == 0) {
                break;  // congestion or pacing: the timer brings us back
            }
        } else {
            // No application data can go now. This sends what the library itself owes, such as
            // acknowledgements and handshake data, until it has nothing more.
            ++engineDepth_;
            written =
                ngtcp2_conn_write_pkt(conn_.get(), &storage.path, &info, packet.data(), packet.size(), now);
            --engineDepth_;
            if (written < 0) {
                abandon(static_cast<int>(written));
                return;
            }
            if (written == 0) {
                break;
            }
        }
        sendPacket(storage.path, packet.data(), static_cast<std::size_t>(written));
    }
    // Tells ngtcp2 when the burst ended, which its pacing uses to time the next one.
    ngtcp2_conn_update_pkt_tx_time(conn_.get(), nowNanos(executor_));
    for (auto& step : done) {
        events_.push_back(std::move(step));
    }
}

void Connection::queueDatagram(Bytes bytes, const ContentContext& context,
                               Stream::SendCompletion completion) {
    if (closed_) {
        if (completion) {
            completion(QuicError{"connection closed"});
        }
        return;
    }
    OutboundDatagram datagram;
    datagram.data = std::move(bytes);
    datagram.priority = context.relativePriority;
    // 0 means no deadline, and the write loop tests for it. At 5,000,000,000 ns, an expiry of 200
    // ms gives 5,200,000,000 ns.
    datagram.deadline = context.expirationMs == 0 ? 0
                                                  : (base::Instant::fromNanoseconds(nowNanos(executor_)) +
                                                     base::Duration::milliseconds(context.expirationMs))
                                                        .nanoseconds();
    datagram.completion = std::move(completion);
    // Higher priority first; equal priorities keep their order.
    auto at = std::find_if(datagrams_.begin(), datagrams_.end(), [&](const OutboundDatagram& queued) {
        return queued.priority < datagram.priority;
    });
    datagrams_.insert(at, std::move(datagram));
    flush();
}

void Connection::deliverDatagrams(std::vector<std::function<void()>>& done) {
    (void)done;
    // A receive posted from inside a handler is served by this loop, not
    // by a nested call: the stack stays flat however many datagrams wait.
    if (deliveringDatagrams_) {
        return;
    }
    auto keep = shared_from_this();
    deliveringDatagrams_ = true;
    while (flow_ && flow_->pending_ && !flow_->cancelled_ && !inboundDatagrams_.empty() && !closed_) {
        // The handler is taken out before it runs so that it can post the next read. The loop then
        // tests its conditions again, as the handler may also have cancelled the flow or closed
        // the connection.
        auto handler = std::move(*flow_->pending_);
        flow_->pending_.reset();
        Bytes datagram = std::move(inboundDatagrams_.front());
        inboundDatagrams_.pop_front();
        handler(std::move(datagram), std::nullopt);
    }
    deliveringDatagrams_ = false;
}

}  // namespace platform::quic::ngtcp
