/*
 * Buffers stream bytes between the application and the ngtcp2 connection, and passes datagram
 * calls on to it. Outgoing bytes wait in chunks_: send() appends, the connection's write loop
 * takes from firstUnwritten() and reports through wrote(), and acked() frees them. Incoming bytes
 * gather in inbound_ until tryDeliver() can satisfy the pending read. Methods that take a done
 * list append callbacks to it instead of running them, so the caller can run them when its own
 * state is settled. Streams and flows hold the connection weakly and must cope with its being
 * gone.
 */
#include "Platform/Quic/NgtcpInternal.h"

#include <algorithm>

namespace platform::quic::ngtcp {

// ---------------------------------------------------------------------------
// Stream behaviour

StreamImpl::Chunk* StreamImpl::firstUnwritten() const {
    for (const Chunk& chunk : chunks_) {
        // An empty chunk that carries the end, as from send() with no bytes and isComplete set,
        // counts as unwritten until finWritten is set.
        if (chunk.written < chunk.data.size() || (chunk.fin && !chunk.finWritten)) {
            return const_cast<Chunk*>(&chunk);
        }
    }
    return nullptr;
}

void StreamImpl::start() {
    if (startRequested_ || id_ >= 0) {
        return;
    }
    startRequested_ = true;
    if (auto connection = connection_.lock()) {
        if (connection->closed()) {
            return;
        }
        connection->unopened_.push_back(shared_from_this());
        connection->streamStartRequested();
    }
}

void StreamImpl::send(Bytes bytes, const ContentContext& context, bool isComplete,
                      SendCompletion completion) {
    auto connection = connection_.lock();
    if (!connection || connection->closed() || failed_ || sendShut_) {
        if (completion) {
            completion(QuicError{"stream is not open for sending"});
        }
        return;
    }
    if (bytes.empty() && !isComplete) {
        if (completion) {
            completion(std::nullopt);
        }
        return;
    }
    Chunk chunk;
    // Offsets count from the start of the stream: chunks of 100 and 50 bytes end at 100 and 150.
    // With the queue empty, earlier bytes have been acknowledged, so counting goes on from
    // ackedOffset_.
    chunk.endOffset = (chunks_.empty() ? ackedOffset_ : chunks_.back().endOffset) + bytes.size();
    chunk.data = std::move(bytes);
    chunk.fin = isComplete;
    chunk.priority = context.relativePriority;
    chunk.completion = std::move(completion);
    chunks_.push_back(std::move(chunk));
    if (isComplete) {
        sendShut_ = true;  // nothing may follow the end
    }
    connection->flush();
}

void StreamImpl::wrote(std::size_t bytes, bool finWritten, std::vector<std::function<void()>>& done) {
    Chunk* chunk = firstUnwritten();
    if (chunk == nullptr) {
        return;
    }
    // These bytes belong to the chunk the write loop just took, since both ask firstUnwritten(). A
    // 1000-byte chunk written as 600 and then 400 completes on the second call; one that carries
    // the end also waits for finWritten.
    chunk->written += bytes;
    writtenOffset_ += bytes;
    if (finWritten) {
        chunk->finWritten = true;
    }
    if (chunk->written == chunk->data.size() && (!chunk->fin || chunk->finWritten) && chunk->completion) {
        done.push_back([completion = std::move(chunk->completion)] { completion(std::nullopt); });
        chunk->completion = nullptr;
    }
}

void StreamImpl::acked(std::uint64_t upTo) {
    // A smaller, older value must not move the offset back. In the loop below, an empty final
    // chunk after 150 bytes also ends at 150, so the offset alone would release it before its end
    // was written; the finWritten test holds it.
    ackedOffset_ = std::max(ackedOffset_, upTo);
    // ngtcp2 reads stream bytes from our buffers until they are acknowledged.
    while (!chunks_.empty() && chunks_.front().endOffset <= ackedOffset_ &&
           chunks_.front().written == chunks_.front().data.size() &&
           (!chunks_.front().fin || chunks_.front().finWritten) && !chunks_.front().completion) {
        chunks_.pop_front();
    }
}

void StreamImpl::received(const std::uint8_t* data, std::size_t length, bool fin) {
    inbound_.insert(inbound_.end(), data, data + length);
    if (fin) {
        finReceived_ = true;
    }
}

// The first error is kept and later ones are ignored. Unfinished sends get it through their
// completions, and a waiting read is answered by tryDeliver(), which hands over buffered bytes
// first.
void StreamImpl::fail(const QuicError& error, std::vector<std::function<void()>>& done) {
    if (failed_) {
        return;
    }
    failed_ = true;
    error_ = error;
    for (Chunk& chunk : chunks_) {
        if (chunk.completion) {
            done.push_back([completion = std::move(chunk.completion), error] { completion(error); });
            chunk.completion = nullptr;
        }
    }
    tryDeliver(done);
}

void StreamImpl::tryDeliver(std::vector<std::function<void()>>& done) {
    if (!pending_ || endDelivered_) {
        return;
    }
    const std::size_t available = inbound_.size() - inboundRead_;
    const bool ended = finReceived_ || error_.has_value();
    // With a minimum of 4 and 3 bytes buffered the read waits, but once the stream has ended or
    // failed those 3 bytes are delivered.
    if (available < pending_->minimum && !ended) {
        return;
    }
    if (available == 0 && !ended) {
        return;
    }
    const std::size_t take = std::min(available, pending_->maximum);
    std::optional<Bytes> content;
    if (take > 0) {
        content = Bytes(inbound_.begin() + static_cast<std::ptrdiff_t>(inboundRead_),
                        inbound_.begin() + static_cast<std::ptrdiff_t>(inboundRead_ + take));
    }
    // Consumed bytes are skipped by index rather than erased, which spares a shift on each read;
    // the buffer is cleared once it is read to its end.
    inboundRead_ += take;
    if (inboundRead_ == inbound_.size()) {
        inbound_.clear();
        inboundRead_ = 0;
    }
    // The end or the error comes with the last bytes, not before: with 10 bytes buffered after a
    // failure and a maximum of 6, the first read gets 6 and no error, the next gets 4 and the
    // error. A received end wins over an error.
    const bool complete = finReceived_ && inbound_.empty();
    std::optional<QuicError> error = (inbound_.empty() && !finReceived_) ? error_ : std::nullopt;
    if (complete || error) {
        endDelivered_ = true;
    }
    auto handler = std::move(pending_->handler);
    pending_.reset();
    if (take > 0) {
        if (auto connection = connection_.lock()) {
            connection->streamConsumed(id_, take);  // flow credit goes back as data is read
        }
    }
    done.push_back([handler = std::move(handler), content = std::move(content), complete, error]() mutable {
        handler(std::move(content), complete, std::move(error));
    });
}

void StreamImpl::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) {
    if (endDelivered_) {
        handler(std::nullopt, finReceived_, error_);
        return;
    }
    // Both limits are at least 1, so a delivery made before the end carries data and makes
    // progress.
    pending_ = PendingReceive{std::max<std::size_t>(minimum, 1), std::max<std::size_t>(maximum, 1),
                              std::move(handler)};
    deliver();
}

void StreamImpl::deliver() {
    // A reader posts its next read from inside its handler: that read is
    // served by this loop, not by a call nested in the handler, so the stack
    // stays flat however many bytes wait (up to a whole stream window when a
    // gap is filled).
    if (delivering_) {
        return;
    }
    // A handler may drop the last outside reference, and delivering_ is still written after the
    // loop.
    auto keep = shared_from_this();
    delivering_ = true;
    for (;;) {
        std::vector<std::function<void()>> done;
        tryDeliver(done);
        if (done.empty()) {
            break;
        }
        for (auto& step : done) {
            step();
        }
    }
    delivering_ = false;
}

void StreamImpl::cancel() {
    std::vector<std::function<void()>> done;
    const bool wasOpen = !failed_;
    // Failing comes before pending_ is cleared so that a waiting read still gets its answer. The
    // callbacks run last, after the connection has been told.
    fail(QuicError{"stream cancelled"}, done);
    pending_.reset();
    if (auto connection = connection_.lock(); connection && wasOpen) {
        connection->shutdownStream(id_);
    }
    for (auto& step : done) {
        step();
    }
}

std::vector<PathInterface> StreamImpl::pathInterfaces() const {
    auto connection = connection_.lock();
    return connection ? connection->pathInterfaces() : std::vector<PathInterface>{};
}

void StreamImpl::requestTransferReport(std::function<void(TransferReport)> completion) {
    auto connection = connection_.lock();
    completion(connection ? connection->transferReport() : TransferReport{});
}

// ---------------------------------------------------------------------------
// Datagram flow behaviour

void DatagramFlowImpl::start() {
    auto connection = connection_.lock();
    if (!connection) {
        return;
    }
    if (connection->closed()) {
        if (stateHandler_) {
            stateHandler_(ConnectionState::failed, QuicError{"connection closed"});
        }
        return;
    }
    if (stateHandler_) {
        stateHandler_(ConnectionState::ready, std::nullopt);
    }
}

void DatagramFlowImpl::send(Bytes bytes, const ContentContext& context, Stream::SendCompletion completion) {
    auto connection = connection_.lock();
    if (!connection || cancelled_) {
        if (completion) {
            completion(QuicError{"datagram flow closed"});
        }
        return;
    }
    connection->queueDatagram(std::move(bytes), context, std::move(completion));
}

void DatagramFlowImpl::receiveMessage(ReceiveHandler handler) {
    auto connection = connection_.lock();
    if (!connection || connection->closed() || cancelled_) {
        handler(std::nullopt, QuicError{"datagram flow closed"});
        return;
    }
    pending_ = std::move(handler);
    connection->datagramReceiveRequested();
}

void DatagramFlowImpl::cancel() {
    // Connection::deliverDatagrams() tests this flag before each datagram, so a cancel made inside
    // a handler stops its loop once that handler returns.
    cancelled_ = true;
    pending_.reset();
    if (auto connection = connection_.lock()) {
        connection->datagramFlowCancelled();
    }
}

std::size_t DatagramFlowImpl::maxPayload() const {
    auto connection = connection_.lock();
    return connection ? connection->datagramPayloadLimit() : 0;
}

std::vector<PathInterface> DatagramFlowImpl::pathInterfaces() const {
    auto connection = connection_.lock();
    return connection ? connection->pathInterfaces() : std::vector<PathInterface>{};
}

}  // namespace platform::quic::ngtcp
