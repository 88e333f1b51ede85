#pragma once

// The ngtcp2 transport's inner classes, shared by its source files: a
// connection (Connection) with its streams and datagram flow, the UDP
// endpoint that routes packets to connections, and the listener.

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Executor/Executor.h"
#include "Platform/Quic/QuicTransport.h"
#include "Platform/Quic/UdpSocket.h"

namespace platform::quic::ngtcp {

constexpr std::size_t kCidLength = 18;
constexpr std::size_t kMaxPacketSize = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;
constexpr std::size_t kReceiveBufferSize = 65536;
constexpr int kReadsPerWakeup = 64;
constexpr std::size_t kMaxQueuedDatagrams = 256;
// Handshakes under way that hold state before new clients must first prove
// their address with a Retry round trip (spoofed sources never can), and
// the most that hold state at all.
constexpr std::size_t kRetryAbove = 4;
constexpr std::size_t kMaxHalfOpen = 16;
constexpr base::Duration kRetryTokenLifetime = base::Duration::seconds(10);
constexpr const char* kPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

inline std::uint64_t nowNanos(executor::Executor& executor) {
    return executor.now().nanoseconds();
}

inline bool randomBytes(std::uint8_t* out, std::size_t length) {
    return gnutls_rnd(GNUTLS_RND_RANDOM, out, length) == 0;
}

inline std::string cidKey(const std::uint8_t* data, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}
inline std::string cidKey(const ngtcp2_cid& cid) {
    return cidKey(cid.data, cid.datalen);
}

struct CredentialsDeleter {
    void operator()(gnutls_certificate_credentials_t credentials) const {
        gnutls_certificate_free_credentials(credentials);
    }
};
using Credentials = std::unique_ptr<gnutls_certificate_credentials_st, CredentialsDeleter>;

struct SessionDeleter {
    void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
};
using Session = std::unique_ptr<gnutls_session_int, SessionDeleter>;

struct ConnDeleter {
    void operator()(ngtcp2_conn* conn) const { ngtcp2_conn_del(conn); }
};
using Conn = std::unique_ptr<ngtcp2_conn, ConnDeleter>;

// The GnuTLS verify hook: hands the peer's chain to its connection's verifier.
int verifyPeer(gnutls_session_t session);

// ngtcp2's random callback.
void randomCallback(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx* context);

// The TLS credentials of one side: its identity (when it has one) and the
// verify hook, shared by every connection of a listener.
std::expected<std::shared_ptr<gnutls_certificate_credentials_st>, QuicError> makeCredentials(
    const TlsOptions& options);

class Connection;
class Endpoint;

// ---------------------------------------------------------------------------
// Streams

class StreamImpl final : public Stream, public std::enable_shared_from_this<StreamImpl> {
public:
    StreamImpl(std::weak_ptr<Connection> connection, std::int64_t id)
        : connection_(std::move(connection)), id_(id) {}

    std::int64_t streamId() const override { return id_; }
    void start() override;
    void send(Bytes bytes, const ContentContext& context, bool isComplete,
              SendCompletion completion) override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override;
    void cancel() override;
    std::vector<PathInterface> pathInterfaces() const override;
    void requestTransferReport(std::function<void(TransferReport)> completion) override;

    struct Chunk {
        Bytes data;
        std::size_t written = 0;
        bool fin = false;
        bool finWritten = false;
        double priority = 0.5;
        SendCompletion completion;
        std::uint64_t endOffset = 0;  // stream offset just past this chunk
    };

    // Called by the connection (outside any engine call unless noted).
    void setId(std::int64_t id) { id_ = id; }
    bool hasUnwritten() const { return !failed_ && firstUnwritten() != nullptr; }
    double nextPriority() const {
        const Chunk* chunk = firstUnwritten();
        return chunk != nullptr ? chunk->priority : 0;
    }
    Chunk* firstUnwritten() const;
    void wrote(std::size_t bytes, bool finWritten, std::vector<std::function<void()>>& done);
    void acked(std::uint64_t upTo);
    void received(const std::uint8_t* data, std::size_t length, bool fin);  // inside the engine
    void fail(const QuicError& error, std::vector<std::function<void()>>& done);
    void tryDeliver(std::vector<std::function<void()>>& done);
    // Hands waiting bytes to the reader, one read after another.
    void deliver();
    bool started() const { return id_ >= 0; }
    bool wantsStart() const { return startRequested_ && id_ < 0; }

private:
    std::weak_ptr<Connection> connection_;
    std::int64_t id_;
    bool startRequested_ = false;
    bool sendShut_ = false;
    bool failed_ = false;
    std::deque<Chunk> chunks_;
    std::uint64_t writtenOffset_ = 0;
    std::uint64_t ackedOffset_ = 0;

    Bytes inbound_;
    std::size_t inboundRead_ = 0;
    bool finReceived_ = false;
    std::optional<QuicError> error_;
    struct PendingReceive {
        std::size_t minimum = 1;
        std::size_t maximum = 0;
        ReceiveHandler handler;
    };
    std::optional<PendingReceive> pending_;
    bool endDelivered_ = false;
    bool delivering_ = false;
};

// A datagram frame's type and length take at most 3 bytes at these sizes; a
// short-header packet's own header, packet number and AEAD tag stay within 64.
constexpr std::size_t kDatagramFrameOverhead = 3;
constexpr std::size_t kPacketOverhead = 64;

class DatagramFlowImpl final : public DatagramFlow {
public:
    explicit DatagramFlowImpl(std::weak_ptr<Connection> connection) : connection_(std::move(connection)) {}

    void start() override;
    void setStateHandler(std::function<void(ConnectionState, std::optional<QuicError>)> handler) override {
        stateHandler_ = std::move(handler);
    }
    void send(Bytes bytes, const ContentContext& context, Stream::SendCompletion completion) override;
    void receiveMessage(ReceiveHandler handler) override;
    void cancel() override;
    std::vector<PathInterface> pathInterfaces() const override;
    std::size_t maxPayload() const override;

    std::function<void(ConnectionState, std::optional<QuicError>)> stateHandler_;
    std::optional<ReceiveHandler> pending_;
    bool cancelled_ = false;

private:
    std::weak_ptr<Connection> connection_;
};

// ---------------------------------------------------------------------------
// Connections

class Connection final : public ConnectionGroup, public std::enable_shared_from_this<Connection> {
public:
    enum class Role { server, client };

    Connection(executor::Executor& executor, std::shared_ptr<Endpoint> endpoint, Role role,
               QuicOptions options, PeerVerifier verifier,
               std::shared_ptr<gnutls_certificate_credentials_st> credentials)
        : executor_(executor),
          endpoint_(std::move(endpoint)),
          role_(role),
          options_(std::move(options)),
          verifier_(std::move(verifier)),
          credentials_(std::move(credentials)) {
        connRef_.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
            return static_cast<Connection*>(ref->user_data)->conn_.get();
        };
        connRef_.user_data = this;
    }
    ~Connection() override { timer_.cancel(); }

    // Server: made from a client's first Initial packet; `retriedFrom` is the
    // client's first destination id when the Initial carried a valid Retry
    // token. The handshake must complete within `handshakeTimeout`.
    std::optional<QuicError> initServer(const ngtcp2_pkt_hd& header, const SocketAddress& local,
                                        const SocketAddress& remote, const ngtcp2_cid* retriedFrom,
                                        base::Duration handshakeTimeout);
    std::optional<QuicError> initClient(const SocketAddress& local, const SocketAddress& remote);

    // ConnectionGroup
    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewStreamHandler(StreamHandler handler) override { streamHandler_ = std::move(handler); }
    void start() override;
    void cancel() override;
    void releasePlace() override;
    std::shared_ptr<Stream> openStream() override;
    std::shared_ptr<DatagramFlow> openDatagramFlow() override;
    std::optional<Bytes> peerCertificate() const override;
    std::uint16_t negotiatedTlsVersion() const override;
    bool earlyDataAccepted() const override;
    Bytes exporterSecret(std::string_view label, std::size_t length) const override;
    std::vector<PathInterface> pathInterfaces() const override;
    TransferReport transferReport() const override;

    // Endpoint side
    void readPacket(std::span<const std::uint8_t> packet, const SocketAddress& local,
                    const SocketAddress& remote);
    const std::vector<std::string>& routes() const { return routes_; }
    bool isClosed() const { return closed_; }
    bool isServer() const { return role_ == Role::server; }
    const SocketAddress& localAddress() const { return local_; }
    const SocketAddress& remoteAddress() const { return remote_; }
    // Ends a server connection with a transport error before its owner has it.
    void refuse(std::uint64_t errorCode, const std::string& text);
    // Which of its listener's bounds the connection counts against.
    enum class Place : std::uint8_t { none, halfOpen, established };
    Place place = Place::none;

    // Stream and flow side
    void flush();
    // The largest datagram the peer takes that also fits the path's packets.
    std::size_t datagramPayloadLimit() const {
        if (!conn_ || closed_) {
            return 0;
        }
        const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_.get());
        if (remote == nullptr || remote->max_datagram_frame_size <= kDatagramFrameOverhead) {
            return 0;
        }
        const std::size_t frameLimit =
            static_cast<std::size_t>(remote->max_datagram_frame_size) - kDatagramFrameOverhead;
        const std::size_t packet = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
        const std::size_t pathLimit = packet > kPacketOverhead ? packet - kPacketOverhead : 0;
        return std::min(frameLimit, pathLimit);
    }
    void streamStartRequested() { flush(); }
    void shutdownStream(std::int64_t id) {
        if (conn_ && !closed_ && id >= 0) {
            ngtcp2_conn_shutdown_stream(conn_.get(), id, 0);
            flush();
        }
    }
    void streamConsumed(std::int64_t id, std::size_t bytes) {
        if (conn_ && !closed_ && bytes > 0) {
            ngtcp2_conn_extend_max_stream_offset(conn_.get(), id, bytes);
            ngtcp2_conn_extend_max_offset(conn_.get(), bytes);
            flushSoon();
        }
    }
    void queueDatagram(Bytes bytes, const ContentContext& context, Stream::SendCompletion completion);
    void datagramReceiveRequested() {
        deliverDatagrams(events_);
        runEvents();
    }
    void datagramFlowCancelled() {
        datagrams_.clear();
        inboundDatagrams_.clear();
    }
    bool closed() const { return closed_; }

    // Engine callbacks (inside ngtcp2 calls: they only record what happened)
    int onStreamOpen(std::int64_t id);
    int onStreamData(std::int64_t id, const std::uint8_t* data, std::size_t length, bool fin);
    int onStreamClose(std::int64_t id, bool reset);
    int onAcked(std::int64_t id, std::uint64_t offset, std::uint64_t length);
    int onDatagram(const std::uint8_t* data, std::size_t length);
    int onNewConnectionId(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length);
    int onRemoveConnectionId(const ngtcp2_cid* cid);
    int onHandshakeDone(bool confirmed);
    bool verify(gnutls_session_t session);

private:
    std::optional<QuicError> initTls();
    static ngtcp2_callbacks callbacks(Role role);
    void fillSettings(ngtcp2_settings& settings, std::uint64_t now) const;
    // Writes a CONNECTION_CLOSE, sends it and keeps it for late packets.
    void sendClose(const ngtcp2_connection_close_error& error);
    void fillParams(ngtcp2_transport_params& params) const;
    void setPath(const SocketAddress& local, const SocketAddress& remote);

    void writeLoop();
    bool sendPacket(const ngtcp2_path& path, const std::uint8_t* data, std::size_t length);
    void scheduleTimer();
    void onTimer();
    void flushSoon();
    void fail(QuicError error, bool sendClose, const ngtcp2_connection_close_error* closeError);
    // Closes with the transport error that matches an ngtcp2 error code.
    void failWithEngineError(int error);
    void finish(ConnectionState state, std::optional<QuicError> error);
    void reportState(ConnectionState state, std::optional<QuicError> error);
    void deliverDatagrams(std::vector<std::function<void()>>& done);
    void runEvents();
    void openPendingStreams();

    executor::Executor& executor_;
    std::shared_ptr<Endpoint> endpoint_;
    Role role_;
    QuicOptions options_;
    PeerVerifier verifier_;
    std::shared_ptr<gnutls_certificate_credentials_st> credentials_;
    ngtcp2_crypto_conn_ref connRef_{};
    Session session_;
    Conn conn_;
    std::vector<Bytes> alpnStorage_;

    SocketAddress local_;
    SocketAddress remote_;
    ngtcp2_path path_{};

    StateHandler stateHandler_;
    StreamHandler streamHandler_;
    bool started_ = false;
    bool ready_ = false;
    bool closed_ = false;
    ConnectionState state_ = ConnectionState::setup;
    std::optional<QuicError> stateError_;
    bool stateReported_ = true;

    std::map<std::int64_t, std::shared_ptr<StreamImpl>> streams_;
    std::vector<std::shared_ptr<StreamImpl>> unopened_;
    std::shared_ptr<DatagramFlowImpl> flow_;

    struct OutboundDatagram {
        Bytes data;
        std::uint64_t deadline = 0;  // 0 never expires
        double priority = 1.0;
        Stream::SendCompletion completion;
    };
    std::deque<OutboundDatagram> datagrams_;
    std::deque<Bytes> inboundDatagrams_;
    std::uint64_t nextDatagramId_ = 1;
    bool deliveringDatagrams_ = false;

    std::vector<std::function<void()>> events_;
    std::vector<std::string> routes_;
    std::optional<Bytes> peerCertificate_;
    executor::TaskHandle timer_;
    bool flushPosted_ = false;
    int engineDepth_ = 0;
    std::uint64_t sentBytes_ = 0;
    std::shared_ptr<Connection> self_;
    std::optional<Bytes> closePacket_;

    friend class Endpoint;
    friend class StreamImpl;
};

// ---------------------------------------------------------------------------
// The socket and its routing table.

class Endpoint final : public std::enable_shared_from_this<Endpoint> {
public:
    Endpoint(executor::Executor& executor, std::unique_ptr<DatagramSocket> socket);
    ~Endpoint() { watch_.cancel(); }

    bool startReading();

    // What a listener asks of the connections it accepts.
    struct Service {
        QuicOptions options;
        PeerVerifier verifier;
        std::shared_ptr<gnutls_certificate_credentials_st> credentials;
        std::size_t maxConnections = 0;
        base::Duration handshakeTimeout;
        std::function<void(std::shared_ptr<ConnectionGroup>)> onGroup;
    };
    void serve(Service service, const void* owner) {
        owner_ = owner;
        service_ = std::move(service);
        accepting_ = true;
    }
    // Only the listener that serves may stop serving: a replaced listener
    // that goes away later leaves its successor alone.
    void stopAccepting(const void* owner) {
        if (owner != owner_) {
            return;
        }
        accepting_ = false;
        service_.onGroup = nullptr;
    }
    bool accepting() const { return accepting_; }
    void setClient(std::weak_ptr<Connection> client) { client_ = std::move(client); }

    void addRoute(const std::string& key, const std::shared_ptr<Connection>& connection) {
        routes_[key] = connection;
    }
    void removeRoute(const std::string& key) { routes_.erase(key); }
    // A server connection finished its handshake: it takes an established
    // place and goes to the listener's owner, or is refused when the places
    // are taken.
    void handshakeCompleted(Connection& connection);
    // The connection gives up its established place (its owner lets it linger).
    void releasePlace(Connection& connection);
    // The connection ended; `closePacket` is the CONNECTION_CLOSE it sent, if
    // it sent one, which late packets to its ids get again for a while.
    void connectionClosed(Connection& connection, std::optional<Bytes> closePacket, base::Duration linger);

    bool send(std::span<const std::uint8_t> bytes, const SocketAddress& remote, const SocketAddress& local) {
        return dropOutgoing || socket_->send(bytes, remote, local);
    }
    // Tests lose every packet this endpoint sends while set.
    bool dropOutgoing = false;
    const SocketAddress& localAddress() const { return socket_->localAddress(); }

    void dispatch(std::span<const std::uint8_t> packet, const SocketAddress& local,
                  const SocketAddress& remote);
    // Connection objects alive (half-open, established or lingering).
    std::size_t openConnections() const { return open_; }
    // Connection ids that route to open connections.
    std::size_t routedIds() const { return routes_.size(); }

private:
    void onReadable();
    void accept(std::span<const std::uint8_t> packet, const SocketAddress& local,
                const SocketAddress& remote);
    // Answers an Initial without making state: a Retry, or a close.
    void sendRetry(const ngtcp2_pkt_hd& header, const SocketAddress& local, const SocketAddress& remote);
    void refuse(const ngtcp2_pkt_hd& header, const SocketAddress& local, const SocketAddress& remote,
                std::uint64_t errorCode);
    // Late packets for a closed connection get its close again.
    bool answerClosing(const std::string& key, const SocketAddress& local, const SocketAddress& remote);

    executor::Executor& executor_;
    std::unique_ptr<DatagramSocket> socket_;
    executor::TaskHandle watch_;
    std::map<std::string, std::weak_ptr<Connection>> routes_;
    std::weak_ptr<Connection> client_;

    bool accepting_ = false;
    const void* owner_ = nullptr;
    Service service_;
    std::size_t open_ = 0;
    std::size_t halfOpen_ = 0;
    std::size_t established_ = 0;
    // The key of this endpoint's Retry tokens.
    std::array<std::uint8_t, 32> retrySecret_{};

    struct Closing {
        std::shared_ptr<const Bytes> packet;
        SocketAddress local;
        SocketAddress remote;
        base::Instant until;
    };
    std::map<std::string, Closing> closing_;
    std::array<std::uint8_t, kReceiveBufferSize> buffer_{};
};

// ---------------------------------------------------------------------------
// Listener

class ListenerImpl final : public Listener, public std::enable_shared_from_this<ListenerImpl> {
public:
    ListenerImpl(std::shared_ptr<Endpoint> endpoint, ListenerConfig config,
                 std::shared_ptr<gnutls_certificate_credentials_st> credentials)
        : endpoint_(std::move(endpoint)), config_(std::move(config)), credentials_(std::move(credentials)) {}
    ~ListenerImpl() override;

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewGroupHandler(GroupHandler handler) override { groupHandler_ = std::move(handler); }
    void start() override;
    void cancel() override;
    std::optional<std::uint16_t> port() const override;

    // Hands one datagram to the endpoint as if a client at 127.0.0.1:9 had
    // sent it; returns the connections made so far.
    std::size_t feed(std::span<const std::uint8_t> packet);

    const std::shared_ptr<Endpoint>& endpoint() const { return endpoint_; }

private:
    void report(ListenerState state, std::optional<QuicError> error);

    std::shared_ptr<Endpoint> endpoint_;
    ListenerConfig config_;
    std::shared_ptr<gnutls_certificate_credentials_st> credentials_;
    StateHandler stateHandler_;
    GroupHandler groupHandler_;
    ListenerState state_ = ListenerState::setup;
};

// A listener on an endpoint that exists already (a replaced listener's).
std::expected<std::shared_ptr<Listener>, QuicError> makeListenerOn(std::shared_ptr<Endpoint> endpoint,
                                                                   ListenerConfig config);

}  // namespace platform::quic::ngtcp
