/*
 * Implements the transport interfaces with plain objects that record what the code under test asks
 * for and let a test inject what the network would bring. The overrides are the tested code's
 * side; methods such as deliver, completeSend, reportState and arrive are the test's side and run
 * the stored handlers before they return. A transport makes listeners and client groups, a
 * listener hands over server groups through arrive, and a group makes streams and datagram flows,
 * with shared pointers kept or returned so that the test reaches the same objects. Events are not
 * queued: a handler must be set, or a receive posted, before the test injects something for it.
 */
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Quic/QuicTransport.h"

namespace platform::quic {

// The in-memory double of the QUIC transport, for tests of the link server
// and client: nothing touches a socket, and the test plays the network by
// scripting what the peer and the TLS layer do. Everything runs on the
// caller's thread, synchronously.

class MemoryStream final : public Stream {
public:
    // One send call as it was made. The defaulted equality lets a test compare a whole record,
    // with content, context and end mark, in one step.
    struct Sent {
        Bytes bytes;
        ContentContext context;
        bool isComplete = false;

        bool operator==(const Sent&) const = default;
    };

    explicit MemoryStream(std::int64_t id) : id_(id) {}

    std::int64_t streamId() const override { return id_; }
    void start() override { started = true; }
    void send(Bytes bytes, const ContentContext& context, bool isComplete,
              SendCompletion completion) override {
        sent.push_back(Sent{std::move(bytes), context, isComplete});
        // The completion is parked rather than run, so the test decides when the send finishes by
        // calling completeSend. An empty one is not queued, so after three sends with one empty
        // completion, sent holds 3 and waitingCompletions returns 2.
        if (completion) {
            completions_.push_back(std::move(completion));
        }
    }
    // Holds a single handler: posting again before deliver replaces the earlier one, which is then
    // not called, while receivesPosted counts both posts.
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override {
        ++receivesPosted;
        lastReceiveRange = {minimum, maximum};
        pending_ = std::move(handler);
    }
    // Just raises the flag. A pending receive and waiting completions stay where they are, so the
    // test must answer them itself if the tested code waits for them.
    void cancel() override { cancelled = true; }
    std::vector<PathInterface> pathInterfaces() const override { return interfaces; }
    // Requests are parked; the test answers one by calling the stored function with a report of
    // its choice.
    void requestTransferReport(std::function<void(TransferReport)> completion) override {
        reportRequests.push_back(std::move(completion));
    }

    // The peer's side: answers the pending receive. False when none is posted.
    bool deliver(std::optional<Bytes> content, bool isComplete = false,
                 std::optional<QuicError> error = std::nullopt) {
        if (!pending_) {
            return false;
        }
        // The handler is taken out before it runs, because it may post the next receive from
        // inside the call. Clearing the slot afterwards would wipe that new handler.
        auto handler = std::move(pending_);
        // A moved-from handler is not guaranteed to test as empty, and hasPendingReceive relies on
        // that test.
        pending_ = nullptr;
        handler(std::move(content), isComplete, std::move(error));
        return true;
    }
    bool hasPendingReceive() const { return static_cast<bool>(pending_); }
    // Runs the oldest send completion; false when none waits.
    bool completeSend(std::optional<QuicError> error = std::nullopt) {
        if (completions_.empty()) {
            return false;
        }
        // Popped before it runs, so a completion that sends again or calls completeSend itself
        // finds the queue already up to date.
        auto completion = std::move(completions_.front());
        completions_.pop_front();
        completion(std::move(error));
        return true;
    }
    std::size_t waitingCompletions() const { return completions_.size(); }

    std::vector<Sent> sent;
    bool started = false;
    bool cancelled = false;
    int receivesPosted = 0;
    // Minimum and maximum of the latest receive, in that order; both zero until one is posted.
    std::pair<std::size_t, std::size_t> lastReceiveRange{0, 0};
    std::vector<PathInterface> interfaces;
    std::vector<std::function<void(TransferReport)>> reportRequests;

private:
    std::int64_t id_;
    ReceiveHandler pending_;
    std::deque<SendCompletion> completions_;
};

class MemoryDatagramFlow final : public DatagramFlow {
public:
    void start() override { started = true; }
    void setStateHandler(std::function<void(ConnectionState, std::optional<QuicError>)> handler) override {
        stateHandler_ = std::move(handler);
    }
    void send(Bytes bytes, const ContentContext& context, Stream::SendCompletion completion) override {
        sent.emplace_back(std::move(bytes), context);
        // Unlike a stream's, this completion runs inside send, before it returns. To make a
        // datagram fail, the test sets sendError beforehand.
        if (completion) {
            completion(sendError);
        }
    }
    void receiveMessage(ReceiveHandler handler) override {
        ++receivesPosted;
        pending_ = std::move(handler);
    }
    void cancel() override { cancelled = true; }
    std::vector<PathInterface> pathInterfaces() const override { return interfaces; }
    std::size_t maxPayload() const override { return payloadLimit; }

    bool deliver(std::optional<Bytes> content, std::optional<QuicError> error = std::nullopt) {
        if (!pending_) {
            return false;
        }
        // Same order as in the stream: empty the slot first, so that the handler can post its next
        // receive.
        auto handler = std::move(pending_);
        pending_ = nullptr;
        handler(std::move(content), std::move(error));
        return true;
    }
    void reportState(ConnectionState state, std::optional<QuicError> error = std::nullopt) {
        if (stateHandler_) {
            stateHandler_(state, std::move(error));
        }
    }

    std::vector<std::pair<Bytes, ContentContext>> sent;
    // What every send completes with.
    std::optional<QuicError> sendError;
    // Returned by maxPayload but not enforced: send records a longer message like any other, and
    // the test can check its size in sent.
    std::size_t payloadLimit = 1200;
    bool started = false;
    bool cancelled = false;
    int receivesPosted = 0;
    std::vector<PathInterface> interfaces;

private:
    ReceiveHandler pending_;
    std::function<void(ConnectionState, std::optional<QuicError>)> stateHandler_;
};

class MemoryConnectionGroup final : public ConnectionGroup {
public:
    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewStreamHandler(StreamHandler handler) override { streamHandler_ = std::move(handler); }
    void start() override { started = true; }
    // Repeated calls change nothing, so cancelCount ends at 0 or 1. No state is reported to the
    // handler; a test that wants the cancelled state seen calls reportState.
    void cancel() override {
        if (!cancelled) {
            cancelled = true;
            ++cancelCount;
        }
    }
    void releasePlace() override { placeReleased = true; }
    std::shared_ptr<Stream> openStream() override {
        if (cancelled) {
            return nullptr;
        }
        auto stream = std::make_shared<MemoryStream>(nextLocalStream_);
        nextLocalStream_ += 4;
        openedStreams.push_back(stream);
        return stream;
    }
    // Null when the group is cancelled or the test has turned datagrams off. Otherwise a second
    // call makes a new flow and replaces the one in the field, so a test that needs the first must
    // have kept its pointer.
    std::shared_ptr<DatagramFlow> openDatagramFlow() override {
        if (cancelled || !datagramsAllowed) {
            return nullptr;
        }
        flow = std::make_shared<MemoryDatagramFlow>();
        return flow;
    }
    std::optional<Bytes> peerCertificate() const override { return certificate; }
    std::uint16_t negotiatedTlsVersion() const override { return tlsVersion; }
    bool earlyDataAccepted() const override { return earlyData; }
    Bytes exporterSecret(std::string_view label, std::size_t length) const override {
        // Whatever the test set, even of the wrong length: the owner checks.
        exporterLabels.emplace_back(label);
        exporterLengths.push_back(length);
        return exporter;
    }
    std::vector<PathInterface> pathInterfaces() const override { return interfaces; }
    TransferReport transferReport() const override { return report; }

    // The network's side.
    void reportState(ConnectionState state, std::optional<QuicError> error = std::nullopt) {
        if (stateHandler_) {
            stateHandler_(state, std::move(error));
        }
    }
    // The peer opens a stream; the owner hears of it at once.
    std::shared_ptr<MemoryStream> peerOpensStream() {
        // The new stream is returned to the test and not added to openedStreams, which lists local
        // ones. Its id is used up even when no handler is set.
        auto stream = std::make_shared<MemoryStream>(nextPeerStream_);
        nextPeerStream_ += 4;
        if (streamHandler_) {
            streamHandler_(stream);
        }
        return stream;
    }

    // What the TLS layer reports once ready.
    std::optional<Bytes> certificate;
    Bytes exporter;
    // The TLS protocol number of version 1.3, the same value the ngtcp2 connection reports. A test
    // changes it to see how the owner treats another version.
    std::uint16_t tlsVersion = 0x0304;
    bool earlyData = false;
    bool datagramsAllowed = true;
    std::vector<PathInterface> interfaces;
    TransferReport report;

    bool started = false;
    bool cancelled = false;
    bool placeReleased = false;
    int cancelCount = 0;
    std::vector<std::shared_ptr<MemoryStream>> openedStreams;
    std::shared_ptr<MemoryDatagramFlow> flow;
    // Mutable because exporterSecret is const but still logs its calls. Entries at the same index
    // in the two vectors belong to the same call.
    mutable std::vector<std::string> exporterLabels;
    mutable std::vector<std::size_t> exporterLengths;

private:
    StateHandler stateHandler_;
    StreamHandler streamHandler_;
    // QUIC keeps the opener and direction of a stream in the two low bits of its id, hence the
    // steps of four: local streams get 1, 5, 9 and peer streams 0, 4, 8. That is the server's
    // view, and groups from makeClient use the same numbering.
    std::int64_t nextLocalStream_ = 1;
    std::int64_t nextPeerStream_ = 0;
};

class MemoryListener final : public Listener {
public:
    explicit MemoryListener(ListenerConfig made) : config(std::move(made)) {}

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewGroupHandler(GroupHandler handler) override { groupHandler_ = std::move(handler); }
    void start() override { started = true; }
    void cancel() override { cancelled = true; }
    std::optional<std::uint16_t> port() const override { return boundPort; }

    void reportState(ListenerState state, std::optional<QuicError> error = std::nullopt) {
        if (stateHandler_) {
            stateHandler_(state, std::move(error));
        }
    }
    // A client arrives: the TLS layer asks the listener's verifier about its
    // certificate, and when that lets it in a group is handed to the owner.
    // The group is returned in either case (it never reaches the owner when
    // refused).
    std::shared_ptr<MemoryConnectionGroup> arrive(std::optional<Bytes> certificate) {
        auto group = std::make_shared<MemoryConnectionGroup>();
        group->certificate = certificate;
        // With no verifier configured the client is refused. The verifier is asked even if no
        // group handler is set, and the certificate is stored in the group beforehand, so a
        // refused group still shows it.
        const bool admitted = config.tls.verify && config.tls.verify(certificate);
        if (admitted && groupHandler_) {
            groupHandler_(group);
        }
        return group;
    }
    // A group handed over before (or without) any TLS check.
    std::shared_ptr<MemoryConnectionGroup> arriveUnchecked() {
        auto group = std::make_shared<MemoryConnectionGroup>();
        if (groupHandler_) {
            groupHandler_(group);
        }
        return group;
    }

    ListenerConfig config;
    bool started = false;
    bool cancelled = false;
    // What port returns. A test can reset it to play a listener that has no port.
    std::optional<std::uint16_t> boundPort = 47300;

private:
    StateHandler stateHandler_;
    GroupHandler groupHandler_;
};

class MemoryTransport final : public Transport {
public:
    std::expected<std::shared_ptr<Listener>, QuicError> makeListener(ListenerConfig config) override {
        // One-shot failure: the error is copied out before the field is cleared, so the following
        // call succeeds again. The failed call adds nothing to listeners.
        if (failNextListener) {
            auto error = *failNextListener;
            failNextListener.reset();
            return std::unexpected(error);
        }
        auto listener = std::make_shared<MemoryListener>(std::move(config));
        listeners.push_back(listener);
        return listener;
    }
    std::expected<std::shared_ptr<ConnectionGroup>, QuicError> makeClient(ClientConfig config) override {
        // Configuration and group are appended together, so clientConfigs[i] is what clients[i]
        // was made with. This call has no failure path; a test plays a failed connection through
        // the group's reportState.
        clientConfigs.push_back(config);
        auto group = std::make_shared<MemoryConnectionGroup>();
        clients.push_back(group);
        return group;
    }

    std::optional<QuicError> failNextListener;
    std::vector<std::shared_ptr<MemoryListener>> listeners;
    std::vector<ClientConfig> clientConfigs;
    std::vector<std::shared_ptr<MemoryConnectionGroup>> clients;
};

}  // namespace platform::quic
