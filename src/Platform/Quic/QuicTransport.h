#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Base/Time.h"

namespace platform::quic {

using Bytes = std::vector<std::uint8_t>;

// What a transport failure says about itself; `description` is the text the
// link's close reasons carry.
struct QuicError {
    std::string description;

    bool operator==(const QuicError&) const = default;
};

// The QUIC transport parameters a listener or a client asks for.
struct QuicOptions {
    std::vector<std::string> alpn;
    base::Duration idleTimeout = base::Duration::seconds(10);
    std::uint64_t maxDatagramFrameSize = 1200;
    std::uint64_t initialMaxStreamsBidi = 4;
    // Window for data on streams the remote side opened, and (so that a peer
    // can send on streams this side opened) for local ones too.
    std::uint64_t initialMaxStreamDataBidiRemote = 1'048'576;
    std::uint64_t initialMaxStreamDataBidiLocal = 1'048'576;
    std::uint64_t initialMaxData = 4'194'304;
    // The first RTT guess before any sample; a local network wants a small one
    // so the handshake's second flight is not held back by pacing.
    base::Duration initialRtt = base::Duration::milliseconds(10);
};

// A TLS 1.3 identity: the PKCS#8 DER private key and the DER certificate.
struct TlsIdentity {
    Bytes privateKeyPkcs8;
    Bytes certificateDer;
};

// Judges the peer's leaf certificate (DER) during the handshake; absent when
// the peer presented none. True lets the handshake go on. It runs inside the
// transport's packet processing: it must not call back into the connection.
using PeerVerifier = std::function<bool(const std::optional<Bytes>& leafCertificate)>;

struct TlsOptions {
    std::optional<TlsIdentity> identity;
    PeerVerifier verify;
};

// How a message is sent: an identifier, an expiry in milliseconds (0 never
// expires: a datagram still unsent when it expires is dropped), and a
// relative priority in 0...1 (higher goes first when both a stream and the
// datagram flow have something to send).
struct ContentContext {
    std::string identifier;
    std::uint32_t expirationMs = 0;
    double relativePriority = 0.5;

    bool operator==(const ContentContext&) const = default;
};

// One network interface that carries a connection's current path.
struct PathInterface {
    enum class Kind : std::uint8_t { wifi, wiredEthernet, cellular, loopback, other };

    Kind kind = Kind::other;
    std::string name;

    bool operator==(const PathInterface&) const = default;
};

// The transport's figures for one connection. RTTs are in seconds.
struct TransferReport {
    double smoothedRtt = 0;
    double minimumRtt = 0;
    double rttVariance = 0;
    std::uint64_t sentBytes = 0;
    std::uint64_t retransmittedBytes = 0;

    bool operator==(const TransferReport&) const = default;
};

enum class ConnectionState : std::uint8_t { setup, waiting, ready, failed, cancelled };

// One QUIC stream. Callbacks run on the transport's executor.
class Stream {
public:
    using SendCompletion = std::function<void(std::optional<QuicError>)>;
    // content (absent or empty when nothing came), isComplete (the peer ended
    // the stream), an error when the stream failed.
    using ReceiveHandler =
        std::function<void(std::optional<Bytes> content, bool isComplete, std::optional<QuicError> error)>;

    virtual ~Stream() = default;

    virtual std::int64_t streamId() const = 0;
    // Opens an outgoing stream on the wire (inbound streams are open already).
    virtual void start() = 0;
    // Queues bytes; isComplete ends this side of the stream after them. The
    // completion runs once the bytes have been handed to packets, or with an
    // error when they never will be.
    virtual void send(Bytes bytes, const ContentContext& context, bool isComplete,
                      SendCompletion completion) = 0;
    // Delivers between minimum and maximum bytes once they are there (fewer
    // when the stream ends or fails). One receive is outstanding at a time.
    virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) = 0;
    virtual void cancel() = 0;
    virtual std::vector<PathInterface> pathInterfaces() const = 0;
    virtual void requestTransferReport(std::function<void(TransferReport)> completion) = 0;
};

// The connection's unreliable datagram flow (RFC 9221).
class DatagramFlow {
public:
    using ReceiveHandler = std::function<void(std::optional<Bytes> content, std::optional<QuicError> error)>;

    virtual ~DatagramFlow() = default;

    virtual void start() = 0;
    virtual void setStateHandler(std::function<void(ConnectionState, std::optional<QuicError>)> handler) = 0;
    // Queues one datagram; dropped when it is still unsent after the context's
    // expiry or does not fit a packet. The completion says whether it went out.
    virtual void send(Bytes bytes, const ContentContext& context, Stream::SendCompletion completion) = 0;
    // Delivers the next whole datagram.
    virtual void receiveMessage(ReceiveHandler handler) = 0;
    virtual void cancel() = 0;
    virtual std::vector<PathInterface> pathInterfaces() const = 0;
    // The largest datagram payload that can go out now (the peer's limit and
    // the path's packet size); 0 when unknown.
    virtual std::size_t maxPayload() const = 0;
};

// One QUIC connection with its streams and datagram flow.
class ConnectionGroup {
public:
    using StateHandler = std::function<void(ConnectionState, std::optional<QuicError>)>;
    using StreamHandler = std::function<void(std::shared_ptr<Stream>)>;

    virtual ~ConnectionGroup() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    // Each stream the peer opens.
    virtual void setNewStreamHandler(StreamHandler handler) = 0;
    virtual void start() = 0;
    // Closes the connection (a CONNECTION_CLOSE goes out) and reports cancelled.
    virtual void cancel() = 0;
    // The owner has closed its link on this connection and only lets the last
    // records drain before it cancels: from now on the connection takes no
    // place under its listener's connection cap.
    virtual void releasePlace() {}

    // A new outgoing bidirectional stream, not started; absent once closed.
    virtual std::shared_ptr<Stream> openStream() = 0;
    // The datagram flow; absent when the peer does not take datagrams.
    virtual std::shared_ptr<DatagramFlow> openDatagramFlow() = 0;

    // TLS facts once ready: the peer's leaf certificate, the negotiated TLS
    // version (0x0304 for TLS 1.3), whether early data was accepted, and the
    // RFC 8446 exporter secret for a label with an empty context.
    virtual std::optional<Bytes> peerCertificate() const = 0;
    virtual std::uint16_t negotiatedTlsVersion() const = 0;
    virtual bool earlyDataAccepted() const = 0;
    virtual Bytes exporterSecret(std::string_view label, std::size_t length) const = 0;
    virtual std::vector<PathInterface> pathInterfaces() const = 0;
    virtual TransferReport transferReport() const = 0;
};

enum class ListenerState : std::uint8_t { setup, waiting, ready, failed, cancelled };

class Listener {
public:
    using StateHandler = std::function<void(ListenerState, std::optional<QuicError>)>;
    using GroupHandler = std::function<void(std::shared_ptr<ConnectionGroup>)>;

    virtual ~Listener() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    // Each connection whose handshake completed (the peer's certificate has
    // passed the verifier); it reports ready once started.
    virtual void setNewGroupHandler(GroupHandler handler) = 0;
    virtual void start() = 0;
    virtual void cancel() = 0;
    // The bound UDP port, once bound.
    virtual std::optional<std::uint16_t> port() const = 0;
};

struct ListenerConfig {
    QuicOptions quic;
    TlsOptions tls;
    // 0 lets the system choose.
    std::uint16_t port = 0;
    // Connections whose handshake completed count against this cap; beyond it
    // a new client is refused with CONNECTION_REFUSED before any state is made
    // for it. Handshakes under way are bounded apart (and answered with a
    // stateless Retry when many are pending), so silent or spoofed clients
    // cannot hold the places real ones need.
    std::size_t maxConnections = 4;
    // A handshake not complete by then is dropped.
    base::Duration handshakeTimeout = base::Duration::seconds(5);
    // "::" takes IPv6 and IPv4 (mapped) on one socket; a numeric address binds
    // to that address only.
    std::string bindAddress = "::";
};

struct ClientConfig {
    QuicOptions quic;
    TlsOptions tls;
    // A numeric IPv4 or IPv6 address: nothing here resolves names, so nothing
    // blocks the executor.
    std::string host;
    std::uint16_t port = 0;
};

// Makes listeners and client connections; the QUIC link server and client
// take one, so tests can hand them the in-memory double.
class Transport {
public:
    virtual ~Transport() = default;
    virtual std::expected<std::shared_ptr<Listener>, QuicError> makeListener(ListenerConfig config) = 0;
    // A connection group that dials when started; it reports ready once the
    // handshake is confirmed (the server has judged this side's certificate).
    virtual std::expected<std::shared_ptr<ConnectionGroup>, QuicError> makeClient(ClientConfig config) = 0;
};

}  // namespace platform::quic
