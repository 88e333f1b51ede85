#include "Platform/Quic/NgtcpTransport.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "Platform/Quic/UdpSocket.h"

namespace platform::quic {
namespace {

constexpr std::size_t kCidLength = 18;
constexpr std::size_t kMaxPacketSize = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;
constexpr std::size_t kReceiveBufferSize = 65536;
constexpr int kReadsPerWakeup = 64;
constexpr std::size_t kMaxQueuedDatagrams = 256;
constexpr const char* kPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

std::uint64_t nowNanos(executor::Executor& executor) {
    return executor.now().nanoseconds();
}

bool randomBytes(std::uint8_t* out, std::size_t length) {
    return gnutls_rnd(GNUTLS_RND_RANDOM, out, length) == 0;
}

std::string cidKey(const std::uint8_t* data, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}
std::string cidKey(const ngtcp2_cid& cid) {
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

int verifyPeer(gnutls_session_t session);

// The TLS credentials of one side: its identity (when it has one) and the
// verify hook, shared by every connection of a listener.
std::expected<std::shared_ptr<gnutls_certificate_credentials_st>, QuicError> makeCredentials(
    const TlsOptions& options) {
    gnutls_certificate_credentials_t raw = nullptr;
    if (gnutls_certificate_allocate_credentials(&raw) != GNUTLS_E_SUCCESS) {
        return std::unexpected(QuicError{"TLS credentials could not be made"});
    }
    Credentials credentials(raw);
    if (options.identity) {
        gnutls_datum_t certificate{const_cast<unsigned char*>(options.identity->certificateDer.data()),
                                   static_cast<unsigned>(options.identity->certificateDer.size())};
        gnutls_datum_t key{const_cast<unsigned char*>(options.identity->privateKeyPkcs8.data()),
                           static_cast<unsigned>(options.identity->privateKeyPkcs8.size())};
        const int result = gnutls_certificate_set_x509_key_mem2(credentials.get(), &certificate, &key,
                                                                GNUTLS_X509_FMT_DER, nullptr, 0);
        if (result < 0) {
            return std::unexpected(
                QuicError{std::string("TLS identity refused: ") + gnutls_strerror(result)});
        }
    }
    // The only certificate check: with no trust store GnuTLS judges neither a
    // CA nor the dates, so the owner's verifier decides alone.
    gnutls_certificate_set_verify_function(credentials.get(), verifyPeer);
    return std::shared_ptr<gnutls_certificate_credentials_st>(credentials.release(), CredentialsDeleter{});
}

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

    // Server: made from a client's first Initial packet.
    std::optional<QuicError> initServer(const ngtcp2_pkt_hd& header, const SocketAddress& local,
                                        const SocketAddress& remote);
    std::optional<QuicError> initClient(const SocketAddress& local, const SocketAddress& remote);

    // ConnectionGroup
    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewStreamHandler(StreamHandler handler) override { streamHandler_ = std::move(handler); }
    void start() override;
    void cancel() override;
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

    friend class Endpoint;
    friend class StreamImpl;
};

// ---------------------------------------------------------------------------
// The socket and its routing table.

class Endpoint final : public std::enable_shared_from_this<Endpoint> {
public:
    Endpoint(executor::Executor& executor, UdpSocket socket)
        : executor_(executor), socket_(std::move(socket)) {}
    ~Endpoint() { watch_.cancel(); }

    bool startReading() {
        if (watch_.isActive()) {
            return true;
        }
        std::weak_ptr<Endpoint> weak = weak_from_this();
        watch_ = executor_.watchReadable(socket_.fd(), [weak] {
            if (auto endpoint = weak.lock()) {
                endpoint->onReadable();
            }
        });
        return watch_.isActive();
    }

    void serve(QuicOptions options, PeerVerifier verifier,
               std::shared_ptr<gnutls_certificate_credentials_st> credentials, std::size_t maxConnections,
               std::function<void(std::shared_ptr<ConnectionGroup>)> onGroup, const void* owner) {
        owner_ = owner;
        serverOptions_ = std::move(options);
        serverVerifier_ = std::move(verifier);
        serverCredentials_ = std::move(credentials);
        maxConnections_ = maxConnections;
        onGroup_ = std::move(onGroup);
        accepting_ = true;
    }
    // Only the listener that serves may stop serving: a replaced listener
    // that goes away later leaves its successor alone.
    void stopAccepting(const void* owner) {
        if (owner != owner_) {
            return;
        }
        accepting_ = false;
        onGroup_ = nullptr;
    }
    bool accepting() const { return accepting_; }
    void setClient(std::weak_ptr<Connection> client) { client_ = std::move(client); }

    void addRoute(const std::string& key, const std::shared_ptr<Connection>& connection) {
        routes_[key] = connection;
    }
    void removeRoute(const std::string& key) { routes_.erase(key); }
    void connectionClosed(Connection& connection) {
        for (const std::string& key : connection.routes()) {
            routes_.erase(key);
        }
        if (open_ > 0) {
            --open_;
        }
    }

    bool send(std::span<const std::uint8_t> bytes, const SocketAddress& remote, const SocketAddress& local) {
        return socket_.send(bytes, remote, local);
    }
    const SocketAddress& localAddress() const { return socket_.localAddress(); }
    UdpSocket& socket() { return socket_; }

    void dispatch(std::span<const std::uint8_t> packet, const SocketAddress& local,
                  const SocketAddress& remote);
    std::size_t openConnections() const { return open_; }

private:
    void onReadable();
    void accept(std::span<const std::uint8_t> packet, const SocketAddress& local,
                const SocketAddress& remote);

    executor::Executor& executor_;
    UdpSocket socket_;
    executor::TaskHandle watch_;
    std::map<std::string, std::weak_ptr<Connection>> routes_;
    std::weak_ptr<Connection> client_;

    bool accepting_ = false;
    const void* owner_ = nullptr;
    QuicOptions serverOptions_;
    PeerVerifier serverVerifier_;
    std::shared_ptr<gnutls_certificate_credentials_st> serverCredentials_;
    std::size_t maxConnections_ = 0;
    std::size_t open_ = 0;
    std::function<void(std::shared_ptr<ConnectionGroup>)> onGroup_;
    std::array<std::uint8_t, kReceiveBufferSize> buffer_{};
};

void Endpoint::onReadable() {
    auto keep = shared_from_this();
    for (int round = 0; round < kReadsPerWakeup; ++round) {
        const auto datagram = socket_.receive(buffer_);
        if (!datagram) {
            return;
        }
        if (datagram->length == 0) {
            continue;
        }
        dispatch(std::span<const std::uint8_t>(buffer_.data(), datagram->length), datagram->local,
                 datagram->remote);
    }
}

void Endpoint::dispatch(std::span<const std::uint8_t> packet, const SocketAddress& local,
                        const SocketAddress& remote) {
    if (packet.empty()) {
        return;  // ngtcp2 asserts on an empty packet; UDP allows one
    }
    if (auto client = client_.lock()) {
        client->readPacket(packet, local, remote);
        return;
    }
    ngtcp2_version_cid ids{};
    const int decoded = ngtcp2_pkt_decode_version_cid(&ids, packet.data(), packet.size(), kCidLength);
    if (decoded == NGTCP2_ERR_VERSION_NEGOTIATION) {
        if (!accepting_) {
            return;
        }
        // A version we do not speak: tell the client which one we do.
        std::array<std::uint8_t, kMaxPacketSize> out{};
        std::uint8_t unused = 0;
        randomBytes(&unused, 1);
        const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
        const ngtcp2_ssize written = ngtcp2_pkt_write_version_negotiation(
            out.data(), out.size(), unused, ids.scid, ids.scidlen, ids.dcid, ids.dcidlen, versions, 1);
        if (written > 0) {
            socket_.send(std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(written)), remote,
                         local);
        }
        return;
    }
    if (decoded != 0) {
        return;
    }
    const auto found = routes_.find(cidKey(ids.dcid, ids.dcidlen));
    if (found != routes_.end()) {
        if (auto connection = found->second.lock()) {
            connection->readPacket(packet, local, remote);
            return;
        }
        routes_.erase(found);
    }
    if (ids.version != 0) {
        accept(packet, local, remote);
    }
    // Short-header packets for unknown connections are dropped.
}

void Endpoint::accept(std::span<const std::uint8_t> packet, const SocketAddress& local,
                      const SocketAddress& remote) {
    if (!accepting_) {
        return;
    }
    ngtcp2_pkt_hd header{};
    if (ngtcp2_accept(&header, packet.data(), packet.size()) != 0) {
        return;
    }
    if (open_ >= maxConnections_) {
        // Refused before any state is made for it.
        std::array<std::uint8_t, kMaxPacketSize> out{};
        const ngtcp2_ssize written =
            ngtcp2_crypto_write_connection_close(out.data(), out.size(), header.version, &header.scid,
                                                 &header.dcid, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
        if (written > 0) {
            socket_.send(std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(written)), remote,
                         local);
        }
        return;
    }
    auto connection = std::make_shared<Connection>(executor_, shared_from_this(), Connection::Role::server,
                                                   serverOptions_, serverVerifier_, serverCredentials_);
    if (const auto error = connection->initServer(header, local, remote)) {
        return;
    }
    ++open_;
    connection->self_ = connection;
    for (const std::string& key : connection->routes()) {
        routes_[key] = connection;
    }
    // The engine reads the first packet before the owner sees the group: an
    // Initial that does not decrypt never becomes a group, and an owner that
    // refuses the group at once can tell the client so, since the Initial
    // keys then exist for the close.
    connection->readPacket(packet, local, remote);
    if (connection->isClosed()) {
        return;
    }
    if (onGroup_) {
        onGroup_(connection);
    } else {
        connection->cancel();
    }
}

// ---------------------------------------------------------------------------
// Engine callbacks

Connection* owner(void* userData) {
    return static_cast<Connection*>(userData);
}

int verifyPeer(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    if (ref == nullptr) {
        return GNUTLS_E_CERTIFICATE_ERROR;
    }
    return static_cast<Connection*>(ref->user_data)->verify(session) ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
}

void randomCallback(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
    // ngtcp2 uses these bytes only for packet padding and grease decisions;
    // secrets come from gnutls_rnd directly.
    if (!randomBytes(dest, length)) {
        std::memset(dest, 0, length);
    }
}

ngtcp2_callbacks Connection::callbacks(Role role) {
    ngtcp2_callbacks cb{};
    if (role == Role::client) {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    } else {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = randomCallback;
    cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length,
                                  void* user) { return owner(user)->onNewConnectionId(cid, token, length); };
    cb.remove_connection_id = [](ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
        return owner(user)->onRemoveConnectionId(cid);
    };
    cb.stream_open = [](ngtcp2_conn*, std::int64_t id, void* user) { return owner(user)->onStreamOpen(id); };
    cb.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                             const std::uint8_t* data, std::size_t length, void* user, void*) {
        return owner(user)->onStreamData(id, data, length, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
    };
    cb.stream_close = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, void* user,
                         void*) {
        return owner(user)->onStreamClose(id, (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0);
    };
    cb.stream_reset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user, void*) {
        return owner(user)->onStreamClose(id, true);
    };
    cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                     std::uint64_t length, void* user,
                                     void*) { return owner(user)->onAcked(id, offset, length); };
    cb.recv_datagram = [](ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t length,
                          void* user) { return owner(user)->onDatagram(data, length); };
    cb.handshake_completed = [](ngtcp2_conn*, void* user) { return owner(user)->onHandshakeDone(false); };
    cb.handshake_confirmed = [](ngtcp2_conn*, void* user) { return owner(user)->onHandshakeDone(true); };
    cb.extend_max_local_streams_bidi = [](ngtcp2_conn*, std::uint64_t, void* user) {
        owner(user)->events_.push_back([connection = owner(user)->weak_from_this()] {
            if (auto strong = connection.lock()) {
                strong->flush();
            }
        });
        return 0;
    };
    return cb;
}

int Connection::onNewConnectionId(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length) {
    std::array<std::uint8_t, NGTCP2_MAX_CIDLEN> bytes{};
    if (length > bytes.size() || !randomBytes(bytes.data(), length) ||
        !randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN)) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    ngtcp2_cid_init(cid, bytes.data(), length);
    const std::string key = cidKey(*cid);
    routes_.push_back(key);
    if (!closed_) {
        endpoint_->addRoute(key, shared_from_this());
    }
    return 0;
}

int Connection::onRemoveConnectionId(const ngtcp2_cid* cid) {
    const std::string key = cidKey(*cid);
    std::erase(routes_, key);
    endpoint_->removeRoute(key);
    return 0;
}

int Connection::onStreamOpen(std::int64_t id) {
    auto stream = std::make_shared<StreamImpl>(weak_from_this(), id);
    streams_[id] = stream;
    events_.push_back([self = weak_from_this(), stream] {
        auto connection = self.lock();
        if (!connection || connection->closed_) {
            return;
        }
        if (connection->streamHandler_) {
            connection->streamHandler_(stream);
        } else {
            stream->cancel();
        }
    });
    return 0;
}

int Connection::onStreamData(std::int64_t id, const std::uint8_t* data, std::size_t length, bool fin) {
    const auto found = streams_.find(id);
    if (found == streams_.end()) {
        // Data for a stream nobody reads: give the credit straight back.
        ngtcp2_conn_extend_max_stream_offset(conn_.get(), id, length);
        ngtcp2_conn_extend_max_offset(conn_.get(), length);
        return 0;
    }
    found->second->received(data, length, fin);
    events_.push_back([stream = found->second] { stream->deliver(); });
    return 0;
}

int Connection::onStreamClose(std::int64_t id, bool reset) {
    const auto found = streams_.find(id);
    if (found == streams_.end()) {
        return 0;
    }
    auto stream = found->second;
    streams_.erase(found);
    events_.push_back([stream, reset] {
        if (!reset) {
            stream->deliver();
            return;
        }
        std::vector<std::function<void()>> done;
        stream->fail(QuicError{"stream reset by peer"}, done);
        for (auto& step : done) {
            step();
        }
    });
    return 0;
}

int Connection::onAcked(std::int64_t id, std::uint64_t offset, std::uint64_t length) {
    const auto found = streams_.find(id);
    if (found != streams_.end()) {
        found->second->acked(offset + length);
    }
    return 0;
}

int Connection::onDatagram(const std::uint8_t* data, std::size_t length) {
    if (inboundDatagrams_.size() >= kMaxQueuedDatagrams) {
        // Nobody is reading: the oldest pen sample is the least useful.
        inboundDatagrams_.pop_front();
    }
    inboundDatagrams_.emplace_back(data, data + length);
    events_.push_back([self = weak_from_this()] {
        if (auto connection = self.lock()) {
            connection->deliverDatagrams(connection->events_);
        }
    });
    return 0;
}

int Connection::onHandshakeDone(bool confirmed) {
    // Under TLS 1.3 client authentication a client's handshake completes
    // before the server has judged its certificate: a client is up only once
    // the handshake is confirmed. A server is confirmed at completion.
    if (role_ == Role::client && !confirmed) {
        return 0;
    }
    if (ready_) {
        return 0;
    }
    ready_ = true;
    events_.push_back([self = weak_from_this()] {
        if (auto connection = self.lock(); connection && !connection->closed_) {
            connection->reportState(ConnectionState::ready, std::nullopt);
            if (connection->flow_ && connection->flow_->stateHandler_) {
                connection->flow_->stateHandler_(ConnectionState::ready, std::nullopt);
            }
        }
    });
    return 0;
}

bool Connection::verify(gnutls_session_t session) {
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    std::optional<Bytes> leaf;
    if (chain != nullptr && count > 0) {
        leaf = Bytes(chain[0].data, chain[0].data + chain[0].size);
    }
    peerCertificate_ = leaf;
    return verifier_ ? verifier_(leaf) : false;
}

// ---------------------------------------------------------------------------
// Connection set-up

void Connection::fillSettings(ngtcp2_settings& settings, std::uint64_t now) const {
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now;
    settings.initial_rtt = options_.initialRtt.count();
    settings.log_printf = nullptr;
}

void Connection::fillParams(ngtcp2_transport_params& params) const {
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_bidi = options_.initialMaxStreamsBidi;
    params.initial_max_streams_uni = 0;
    params.initial_max_stream_data_bidi_remote = options_.initialMaxStreamDataBidiRemote;
    params.initial_max_stream_data_bidi_local = options_.initialMaxStreamDataBidiLocal;
    params.initial_max_data = options_.initialMaxData;
    params.max_idle_timeout = options_.idleTimeout.count();
    params.max_datagram_frame_size = options_.maxDatagramFrameSize;
}

void Connection::setPath(const SocketAddress& local, const SocketAddress& remote) {
    local_ = local;
    remote_ = remote;
    path_.local.addr = local_.get();
    path_.local.addrlen = local_.length;
    path_.remote.addr = remote_.get();
    path_.remote.addrlen = remote_.length;
}

std::optional<QuicError> Connection::initTls() {
    const unsigned flags =
        (role_ == Role::server ? GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET : GNUTLS_CLIENT) |
        GNUTLS_NO_TICKETS;
    gnutls_session_t raw = nullptr;
    if (gnutls_init(&raw, flags) != GNUTLS_E_SUCCESS) {
        return QuicError{"TLS session could not be made"};
    }
    session_.reset(raw);
    if (gnutls_priority_set_direct(raw, kPriorities, nullptr) != GNUTLS_E_SUCCESS) {
        return QuicError{"TLS priorities refused"};
    }
    const int configured = role_ == Role::server ? ngtcp2_crypto_gnutls_configure_server_session(raw)
                                                 : ngtcp2_crypto_gnutls_configure_client_session(raw);
    if (configured != 0) {
        return QuicError{"TLS session could not be set up for QUIC"};
    }
    if (gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials_.get()) != GNUTLS_E_SUCCESS) {
        return QuicError{"TLS credentials refused"};
    }
    if (role_ == Role::server) {
        gnutls_certificate_server_set_request(raw, GNUTLS_CERT_REQUIRE);
    }
    std::vector<gnutls_datum_t> protocols;
    for (const std::string& name : options_.alpn) {
        alpnStorage_.emplace_back(name.begin(), name.end());
    }
    for (Bytes& name : alpnStorage_) {
        protocols.push_back(gnutls_datum_t{name.data(), static_cast<unsigned>(name.size())});
    }
    if (!protocols.empty() &&
        gnutls_alpn_set_protocols(raw, protocols.data(), static_cast<unsigned>(protocols.size()),
                                  GNUTLS_ALPN_MANDATORY) != GNUTLS_E_SUCCESS) {
        return QuicError{"ALPN refused"};
    }
    gnutls_session_set_ptr(raw, &connRef_);
    return std::nullopt;
}

std::optional<QuicError> Connection::initServer(const ngtcp2_pkt_hd& header, const SocketAddress& local,
                                                const SocketAddress& remote) {
    setPath(local, remote);
    std::array<std::uint8_t, kCidLength> scidBytes{};
    if (!randomBytes(scidBytes.data(), scidBytes.size())) {
        return QuicError{"no random source"};
    }
    ngtcp2_cid scid{};
    ngtcp2_cid_init(&scid, scidBytes.data(), scidBytes.size());
    ngtcp2_settings settings{};
    fillSettings(settings, nowNanos(executor_));
    ngtcp2_transport_params params{};
    fillParams(params);
    params.original_dcid = header.dcid;
    params.stateless_reset_token_present = 1;
    if (!randomBytes(params.stateless_reset_token, sizeof params.stateless_reset_token)) {
        return QuicError{"no random source"};
    }
    const ngtcp2_callbacks cb = callbacks(role_);
    ngtcp2_conn* raw = nullptr;
    if (ngtcp2_conn_server_new(&raw, &header.scid, &scid, &path_, header.version, &cb, &settings, &params,
                               nullptr, this) != 0) {
        return QuicError{"connection could not be made"};
    }
    conn_.reset(raw);
    if (auto error = initTls()) {
        return error;
    }
    ngtcp2_conn_set_tls_native_handle(raw, session_.get());
    routes_.push_back(cidKey(scid));
    routes_.push_back(cidKey(header.dcid));
    return std::nullopt;
}

std::optional<QuicError> Connection::initClient(const SocketAddress& local, const SocketAddress& remote) {
    setPath(local, remote);
    std::array<std::uint8_t, kCidLength> dcidBytes{};
    std::array<std::uint8_t, kCidLength> scidBytes{};
    if (!randomBytes(dcidBytes.data(), dcidBytes.size()) ||
        !randomBytes(scidBytes.data(), scidBytes.size())) {
        return QuicError{"no random source"};
    }
    ngtcp2_cid dcid{};
    ngtcp2_cid scid{};
    ngtcp2_cid_init(&dcid, dcidBytes.data(), dcidBytes.size());
    ngtcp2_cid_init(&scid, scidBytes.data(), scidBytes.size());
    ngtcp2_settings settings{};
    fillSettings(settings, nowNanos(executor_));
    ngtcp2_transport_params params{};
    fillParams(params);
    const ngtcp2_callbacks cb = callbacks(role_);
    ngtcp2_conn* raw = nullptr;
    if (ngtcp2_conn_client_new(&raw, &dcid, &scid, &path_, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                               nullptr, this) != 0) {
        return QuicError{"connection could not be made"};
    }
    conn_.reset(raw);
    if (auto error = initTls()) {
        return error;
    }
    ngtcp2_conn_set_tls_native_handle(raw, session_.get());
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Driving the engine

void Connection::start() {
    if (started_) {
        return;
    }
    started_ = true;
    if (role_ == Role::client && !closed_) {
        self_ = shared_from_this();
        if (!endpoint_->startReading()) {
            fail(QuicError{"the socket cannot be watched"}, false, nullptr);
            return;
        }
        flush();  // the first Initial
    }
    if (!stateReported_) {
        reportState(state_, stateError_);
    }
}

void Connection::readPacket(std::span<const std::uint8_t> packet, const SocketAddress& local,
                            const SocketAddress& remote) {
    if (closed_) {
        return;
    }
    auto keep = shared_from_this();
    SocketAddress packetLocal = local;
    SocketAddress packetRemote = remote;
    ngtcp2_path path{};
    path.local.addr = packetLocal.get();
    path.local.addrlen = packetLocal.length;
    path.remote.addr = packetRemote.get();
    path.remote.addrlen = packetRemote.length;
    ngtcp2_pkt_info info{};
    ++engineDepth_;
    const int result =
        ngtcp2_conn_read_pkt(conn_.get(), &path, &info, packet.data(), packet.size(), nowNanos(executor_));
    --engineDepth_;
    if (result != 0) {
        switch (result) {
            case NGTCP2_ERR_DRAINING: {
                ngtcp2_connection_close_error closeError{};
                ngtcp2_conn_get_connection_close_error(conn_.get(), &closeError);
                runEvents();
                std::string text = "closed by peer (error " + std::to_string(closeError.error_code);
                if (closeError.reasonlen > 0) {
                    text += ": " + std::string(reinterpret_cast<const char*>(closeError.reason),
                                               std::min<std::size_t>(closeError.reasonlen, 64));
                }
                fail(QuicError{text + ")"}, false, nullptr);
                return;
            }
            case NGTCP2_ERR_CRYPTO: {
                const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_.get());
                ngtcp2_connection_close_error closeError{};
                ngtcp2_connection_close_error_set_transport_error_tls_alert(&closeError, alert, nullptr, 0);
                fail(QuicError{"TLS handshake failed (alert " + std::to_string(alert) + ")"}, true,
                     &closeError);
                return;
            }
            case NGTCP2_ERR_DROP_CONN:
                fail(QuicError{"connection dropped"}, false, nullptr);
                return;
            case NGTCP2_ERR_DISCARD_PKT:
                break;
            default:
                failWithEngineError(result);
                return;
        }
    }
    runEvents();
    flush();
}

void Connection::runEvents() {
    while (!events_.empty()) {
        auto batch = std::move(events_);
        events_.clear();
        for (auto& event : batch) {
            event();
        }
    }
}

void Connection::flushSoon() {
    if (engineDepth_ > 0 || flushPosted_) {
        return;
    }
    flushPosted_ = true;
    executor_.post([self = weak_from_this()] {
        if (auto connection = self.lock()) {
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
    std::vector<std::int64_t> blocked;
    std::vector<std::function<void()>> done;
    // A library error ends the connection; completions already earned still run.
    const auto abandon = [&](int error) {
        for (auto& step : done) {
            events_.push_back(std::move(step));
        }
        failWithEngineError(error);
    };
    for (int guard = 0; guard < 4096; ++guard) {
        const std::uint64_t now = nowNanos(executor_);
        // Datagrams past their expiry are worthless: drop them unsent.
        while (!datagrams_.empty() && datagrams_.front().deadline != 0 &&
               datagrams_.front().deadline <= now) {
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
            ngtcp2_vec vector{chunk->data.data() + chunk->written, chunk->data.size() - chunk->written};
            const std::uint32_t flags =
                chunk->fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE;
            ngtcp2_ssize consumed = -1;
            ++engineDepth_;
            written = ngtcp2_conn_writev_stream(conn_.get(), &storage.path, &info, packet.data(),
                                                packet.size(), &consumed, flags, stream->streamId(), &vector,
                                                vector.len > 0 ? 1 : 0, now);
            --engineDepth_;
            if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
                written == NGTCP2_ERR_STREAM_NOT_FOUND) {
                blocked.push_back(stream->streamId());
                continue;
            }
            if (written < 0) {
                abandon(static_cast<int>(written));
                return;
            }
            if (consumed >= 0) {
                const auto count = static_cast<std::size_t>(consumed);
                const bool finWritten = chunk->fin && chunk->written + count == chunk->data.size();
                stream->wrote(count, finWritten, done);
            }
            if (written == 0) {
                break;  // congestion or pacing: the timer brings us back
            }
        } else {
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
    ngtcp2_conn_update_pkt_tx_time(conn_.get(), nowNanos(executor_));
    for (auto& step : done) {
        events_.push_back(std::move(step));
    }
}

void Connection::scheduleTimer() {
    const std::uint64_t expiry = ngtcp2_conn_get_expiry(conn_.get());
    timer_.cancel();
    if (expiry == UINT64_MAX) {
        return;
    }
    timer_ = executor_.postAt(base::Instant::fromNanoseconds(expiry), [self = weak_from_this()] {
        if (auto connection = self.lock()) {
            connection->onTimer();
        }
    });
}

void Connection::onTimer() {
    if (closed_) {
        return;
    }
    auto keep = shared_from_this();
    const int result = ngtcp2_conn_handle_expiry(conn_.get(), nowNanos(executor_));
    if (result == NGTCP2_ERR_IDLE_CLOSE) {
        fail(QuicError{"idle timeout"}, false, nullptr);
        return;
    }
    if (result == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        fail(QuicError{"handshake timeout"}, false, nullptr);
        return;
    }
    if (result != 0) {
        failWithEngineError(result);
        return;
    }
    flush();
}

void Connection::cancel() {
    if (closed_) {
        return;
    }
    auto keep = shared_from_this();
    ngtcp2_connection_close_error closeError{};
    ngtcp2_connection_close_error_set_application_error(&closeError, 0, nullptr, 0);
    if (!started_ && role_ == Role::client) {
        finish(ConnectionState::cancelled, std::nullopt);
        return;
    }
    std::array<std::uint8_t, kMaxPacketSize> packet{};
    ngtcp2_path_storage storage{};
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
        conn_.get(), &storage.path, &info, packet.data(), packet.size(), &closeError, nowNanos(executor_));
    if (written > 0) {
        sendPacket(storage.path, packet.data(), static_cast<std::size_t>(written));
    }
    finish(ConnectionState::cancelled, std::nullopt);
}

void Connection::fail(QuicError error, bool sendClose, const ngtcp2_connection_close_error* closeError) {
    if (closed_) {
        return;
    }
    if (sendClose && closeError != nullptr && !ngtcp2_conn_is_in_closing_period(conn_.get()) &&
        !ngtcp2_conn_is_in_draining_period(conn_.get())) {
        std::array<std::uint8_t, kMaxPacketSize> packet{};
        ngtcp2_path_storage storage{};
        ngtcp2_path_storage_zero(&storage);
        ngtcp2_pkt_info info{};
        const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
            conn_.get(), &storage.path, &info, packet.data(), packet.size(), closeError, nowNanos(executor_));
        if (written > 0) {
            sendPacket(storage.path, packet.data(), static_cast<std::size_t>(written));
        }
    }
    finish(ConnectionState::failed, std::move(error));
}

void Connection::failWithEngineError(int error) {
    ngtcp2_connection_close_error closeError{};
    ngtcp2_connection_close_error_set_transport_error_liberr(&closeError, error, nullptr, 0);
    fail(QuicError{ngtcp2_strerror(error)}, true, &closeError);
}

void Connection::finish(ConnectionState state, std::optional<QuicError> error) {
    auto keep = shared_from_this();
    closed_ = true;
    timer_.cancel();
    endpoint_->connectionClosed(*this);
    const QuicError streamError = error.value_or(QuicError{"connection cancelled"});
    std::vector<std::function<void()>> done;
    for (auto& [id, stream] : streams_) {
        stream->fail(streamError, done);
    }
    for (auto& stream : unopened_) {
        stream->fail(streamError, done);
    }
    streams_.clear();
    unopened_.clear();
    for (auto& datagram : datagrams_) {
        if (datagram.completion) {
            done.push_back(
                [completion = std::move(datagram.completion), streamError] { completion(streamError); });
        }
    }
    datagrams_.clear();
    runEvents();
    for (auto& step : done) {
        step();
    }
    if (flow_) {
        if (flow_->pending_) {
            auto handler = std::move(*flow_->pending_);
            flow_->pending_.reset();
            handler(std::nullopt, streamError);
        }
        if (flow_->stateHandler_ && state == ConnectionState::failed) {
            flow_->stateHandler_(ConnectionState::failed, streamError);
        }
    }
    reportState(state, std::move(error));
    self_.reset();
}

void Connection::reportState(ConnectionState state, std::optional<QuicError> error) {
    state_ = state;
    stateError_ = error;
    if (!started_ && role_ == Role::server) {
        // The owner has not started the group yet: it hears the state then.
        stateReported_ = false;
        return;
    }
    stateReported_ = true;
    if (stateHandler_) {
        auto handler = stateHandler_;
        handler(state, std::move(error));
    }
}

std::shared_ptr<Stream> Connection::openStream() {
    if (closed_) {
        return nullptr;
    }
    return std::make_shared<StreamImpl>(weak_from_this(), -1);
}

std::shared_ptr<DatagramFlow> Connection::openDatagramFlow() {
    if (closed_) {
        return nullptr;
    }
    if (!flow_) {
        flow_ = std::make_shared<DatagramFlowImpl>(weak_from_this());
    }
    return flow_;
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
        auto handler = std::move(*flow_->pending_);
        flow_->pending_.reset();
        Bytes datagram = std::move(inboundDatagrams_.front());
        inboundDatagrams_.pop_front();
        handler(std::move(datagram), std::nullopt);
    }
    deliveringDatagrams_ = false;
}

std::optional<Bytes> Connection::peerCertificate() const {
    if (!session_) {
        return std::nullopt;
    }
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session_.get(), &count);
    if (chain == nullptr || count == 0) {
        return peerCertificate_;
    }
    return Bytes(chain[0].data, chain[0].data + chain[0].size);
}

std::uint16_t Connection::negotiatedTlsVersion() const {
    if (!session_ || !ready_) {
        return 0;
    }
    return gnutls_protocol_get_version(session_.get()) == GNUTLS_TLS1_3 ? 0x0304 : 0;
}

bool Connection::earlyDataAccepted() const {
    return session_ && (gnutls_session_get_flags(session_.get()) & GNUTLS_SFLAGS_EARLY_DATA) != 0;
}

Bytes Connection::exporterSecret(std::string_view label, std::size_t length) const {
    if (!session_ || !ready_ || length == 0) {
        return {};
    }
    Bytes out(length);
    if (gnutls_prf_rfc5705(session_.get(), label.size(), label.data(), 0, nullptr, length,
                           reinterpret_cast<char*>(out.data())) != GNUTLS_E_SUCCESS) {
        return {};
    }
    return out;
}

std::vector<PathInterface> Connection::pathInterfaces() const {
    return interfacesForLocalAddress(local_);
}

TransferReport Connection::transferReport() const {
    TransferReport report;
    report.sentBytes = sentBytes_;
    if (!conn_) {
        return report;
    }
    ngtcp2_conn_stat stat{};
    ngtcp2_conn_get_conn_stat(conn_.get(), &stat);
    report.smoothedRtt = static_cast<double>(stat.smoothed_rtt) / 1e9;
    report.minimumRtt = stat.min_rtt == UINT64_MAX ? 0 : static_cast<double>(stat.min_rtt) / 1e9;
    report.rttVariance = static_cast<double>(stat.rttvar) / 1e9;
    // ngtcp2 0.12 does not count retransmitted bytes.
    report.retransmittedBytes = 0;
    return report;
}

// ---------------------------------------------------------------------------
// Stream behaviour

StreamImpl::Chunk* StreamImpl::firstUnwritten() const {
    for (const Chunk& chunk : chunks_) {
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
    inboundRead_ += take;
    if (inboundRead_ == inbound_.size()) {
        inbound_.clear();
        inboundRead_ = 0;
    }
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

// ---------------------------------------------------------------------------
// Listener

class ListenerImpl final : public Listener, public std::enable_shared_from_this<ListenerImpl> {
public:
    ListenerImpl(std::shared_ptr<Endpoint> endpoint, ListenerConfig config,
                 std::shared_ptr<gnutls_certificate_credentials_st> credentials)
        : endpoint_(std::move(endpoint)), config_(std::move(config)), credentials_(std::move(credentials)) {}
    ~ListenerImpl() override {
        if (endpoint_) {
            endpoint_->stopAccepting(this);
        }
    }

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewGroupHandler(GroupHandler handler) override { groupHandler_ = std::move(handler); }

    void start() override {
        if (state_ != ListenerState::setup) {
            return;
        }
        std::weak_ptr<ListenerImpl> weak = weak_from_this();
        endpoint_->serve(
            config_.quic, config_.tls.verify, credentials_, config_.maxConnections,
            [weak](std::shared_ptr<ConnectionGroup> group) {
                auto listener = weak.lock();
                if (listener && listener->groupHandler_) {
                    listener->groupHandler_(std::move(group));
                } else {
                    group->cancel();
                }
            },
            this);
        if (!endpoint_->startReading()) {
            report(ListenerState::failed, QuicError{"the socket cannot be watched"});
            return;
        }
        report(ListenerState::ready, std::nullopt);
    }

    void cancel() override {
        if (state_ == ListenerState::cancelled) {
            return;
        }
        endpoint_->stopAccepting(this);
        report(ListenerState::cancelled, std::nullopt);
    }

    // Hands one datagram to the endpoint as if a client at 127.0.0.1:9 had
    // sent it; returns the connections made so far.
    std::size_t feed(std::span<const std::uint8_t> packet) {
        const auto remote = SocketAddress::numeric("127.0.0.1", 9);
        endpoint_->dispatch(packet, endpoint_->localAddress(), *remote);
        return endpoint_->openConnections();
    }

    const std::shared_ptr<Endpoint>& endpoint() const { return endpoint_; }

    std::optional<std::uint16_t> port() const override {
        const std::uint16_t bound = endpoint_->localAddress().port();
        return bound == 0 ? std::nullopt : std::optional<std::uint16_t>(bound);
    }

private:
    void report(ListenerState state, std::optional<QuicError> error) {
        state_ = state;
        if (stateHandler_) {
            auto handler = stateHandler_;
            handler(state, std::move(error));
        }
    }

    std::shared_ptr<Endpoint> endpoint_;
    ListenerConfig config_;
    std::shared_ptr<gnutls_certificate_credentials_st> credentials_;
    StateHandler stateHandler_;
    GroupHandler groupHandler_;
    ListenerState state_ = ListenerState::setup;
};

}  // namespace

namespace {

std::expected<std::shared_ptr<Listener>, QuicError> makeListenerOn(std::shared_ptr<Endpoint> endpoint,
                                                                   ListenerConfig config) {
    auto credentials = makeCredentials(config.tls);
    if (!credentials) {
        return std::unexpected(credentials.error());
    }
    return std::make_shared<ListenerImpl>(std::move(endpoint), std::move(config), std::move(*credentials));
}

}  // namespace

std::expected<std::shared_ptr<Listener>, QuicError> makeListener(executor::Executor& executor,
                                                                 ListenerConfig config) {
    auto address = SocketAddress::numeric(config.bindAddress, config.port);
    if (!address) {
        return std::unexpected(QuicError{"not a numeric address: " + config.bindAddress});
    }
    auto socket = UdpSocket::bind(*address);
    if (!socket && config.bindAddress == "::") {
        // No IPv6 on this machine: listen on IPv4 alone.
        address = SocketAddress::numeric("0.0.0.0", config.port);
        socket = UdpSocket::bind(*address);
    }
    if (!socket) {
        return std::unexpected(socket.error());
    }
    return makeListenerOn(std::make_shared<Endpoint>(executor, std::move(*socket)), std::move(config));
}

std::expected<std::shared_ptr<ConnectionGroup>, QuicError> makeClient(executor::Executor& executor,
                                                                      ClientConfig config) {
    const auto remote = SocketAddress::numeric(config.host, config.port);
    if (!remote) {
        return std::unexpected(QuicError{"not a numeric address: " + config.host});
    }
    auto socket = UdpSocket::connect(*remote);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    auto credentials = makeCredentials(config.tls);
    if (!credentials) {
        return std::unexpected(credentials.error());
    }
    const SocketAddress local = socket->localAddress();
    auto endpoint = std::make_shared<Endpoint>(executor, std::move(*socket));
    auto connection = std::make_shared<Connection>(executor, endpoint, Connection::Role::client, config.quic,
                                                   config.tls.verify, std::move(*credentials));
    if (auto error = connection->initClient(local, *remote)) {
        return std::unexpected(*error);
    }
    endpoint->setClient(connection);
    return connection;
}

}  // namespace platform::quic

namespace platform::quic {
namespace {

class NgtcpTransport final : public Transport {
public:
    explicit NgtcpTransport(executor::Executor& executor) : executor_(executor) {}
    std::expected<std::shared_ptr<Listener>, QuicError> makeListener(ListenerConfig config) override {
        // A listener replaced on its own port (a peer-to-peer switch) takes
        // over the socket of the one it replaces: that socket still carries
        // the open connections and holds the port, so a second bind would fail.
        std::erase_if(endpoints_, [](const std::weak_ptr<Endpoint>& endpoint) { return endpoint.expired(); });
        if (config.port != 0) {
            for (const auto& weak : endpoints_) {
                auto endpoint = weak.lock();
                if (endpoint && !endpoint->accepting() && endpoint->localAddress().port() == config.port) {
                    return makeListenerOn(std::move(endpoint), std::move(config));
                }
            }
        }
        auto made = platform::quic::makeListener(executor_, std::move(config));
        if (made) {
            endpoints_.push_back(static_cast<ListenerImpl&>(**made).endpoint());
        }
        return made;
    }
    std::expected<std::shared_ptr<ConnectionGroup>, QuicError> makeClient(ClientConfig config) override {
        return platform::quic::makeClient(executor_, std::move(config));
    }

private:
    executor::Executor& executor_;
    std::vector<std::weak_ptr<Endpoint>> endpoints_;
};

}  // namespace

std::unique_ptr<Transport> makeNgtcpTransport(executor::Executor& executor) {
    return std::make_unique<NgtcpTransport>(executor);
}

}  // namespace platform::quic

namespace platform::quic::testing {

std::size_t feedListener(Listener& listener, std::span<const std::uint8_t> packet) {
    auto* impl = dynamic_cast<ListenerImpl*>(&listener);
    if (impl == nullptr) {
        return 0;
    }
    return impl->feed(packet);
}

}  // namespace platform::quic::testing
