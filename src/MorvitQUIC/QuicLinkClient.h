/*
 * Declares a client that makes one connection and reports its progress through callbacks. make()
 * hands out the shared pointer the class depends on. The owner then sets the callbacks and calls
 * connect(), and phase_ moves from Connecting towards Established or Closed. Phase and
 * PenSendEvent are closed sets of cases, built through named factories and read by testing which
 * case is held. The connection group, its control stream, its datagram flow, the session and the
 * send lanes are plain members without a lock, so the single executor is what keeps them
 * consistent.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/Time.h"
#include "MorvitLink/LaneScheduler.h"
#include "MorvitLink/LinkClientSession.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/QuicLinkShared.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "Platform/Crypto/Random.h"
#include "Platform/Executor/Executor.h"
#include "Platform/Quic/QuicTransport.h"

namespace morvit_quic {

// The iPad's connect-with choice. Nothing in this program calls these; they
// are kept for the simulated iPad.
namespace ConnectWithPolicy {
enum class Choice : std::uint8_t { automatic, wifi, direct };
bool asksForDirect(Choice choice);
// The result has three states: true, false and nothing. Testing it in an if asks whether there is
// a value, not whether that value is true.
std::optional<bool> peerToPeerDecision(Choice choice, bool undecided);
}  // namespace ConnectWithPolicy

// The iPad's end of the Wi-Fi link, the counterpart of the QUIC link server:
// it dials, presents its certificate, judges the computer's against its trust
// book, pairs or asks to be allowed when the computer is not trusted yet,
// opens the control stream and the datagram flow, runs a LinkClientSession
// over them and sends pen datagrams and control records through its lanes.
// One dial per client. Everything runs on the executor it was made with.
class QuicLinkClient : public std::enable_shared_from_this<QuicLinkClient> {
public:
    // Holds exactly one case together with that case's data, so a close reason cannot be read
    // while the link is up. The private constructor leaves the three factories as the way to make
    // a new one.
    class Phase {
    public:
        struct Connecting {
            bool operator==(const Connecting&) const = default;
        };
        struct Established {
            morvit_link::LinkNegotiated negotiated;
            bool operator==(const Established&) const = default;
        };
        struct Closed {
            morvit_link::LinkCloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        using Value = std::variant<Established, Closed, Connecting>;

        static Phase connecting() { return Phase{Connecting{}}; }
        static Phase established(morvit_link::LinkNegotiated negotiated) {
            return Phase{Established{negotiated}};
        }
        static Phase closed(morvit_link::LinkCloseReason reason) { return Phase{Closed{std::move(reason)}}; }
        // Gives the whole variant for std::visit, which makes the compiler insist that each case
        // is handled.
        const Value& value() const { return value_; }
        template <class C>
        bool is() const {
            // C must be one of the three case types; another type fails to compile instead of
            // answering false.
            return std::holds_alternative<C>(value_);
        }
        template <class C>
        const C* as() const {
            // Null when another case is held. The pointer leads into this Phase, so it must not be
            // kept across a change of phase.
            return std::get_if<C>(&value_);
        }
        // Compares the case first and then its data: two Closed phases with different reasons are
        // unequal, while two Connecting phases are equal.
        bool operator==(const Phase&) const = default;

    private:
        // There is no default constructor, so a holder has to name its first phase, as phase_ does
        // with connecting(). The order of the cases in Value therefore decides nothing.
        explicit Phase(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // Tells what became of a pen send. Processed carries two times, so a listener can take their
    // difference: enqueued at 10 ms and processed at 14 ms gives 4 ms. The other two cases carry
    // one time and no such measure.
    class PenSendEvent {
    public:
        struct Processed {
            base::Instant enqueuedAt;
            base::Instant at;
            // A failed send is still Processed, so whoever counts successes must test this flag as
            // well as the case.
            bool failed = false;
            bool operator==(const Processed&) const = default;
        };
        struct Superseded {
            base::Instant at;
            bool operator==(const Superseded&) const = default;
        };
        struct Dropped {
            base::Instant at;
            bool operator==(const Dropped&) const = default;
        };
        using Value = std::variant<Processed, Superseded, Dropped>;

        static PenSendEvent processed(base::Instant enqueuedAt, base::Instant at, bool failed) {
            return PenSendEvent{Processed{enqueuedAt, at, failed}};
        }
        static PenSendEvent superseded(base::Instant at) { return PenSendEvent{Superseded{at}}; }
        static PenSendEvent dropped(base::Instant at) { return PenSendEvent{Dropped{at}}; }
        const Value& value() const { return value_; }
        bool operator==(const PenSendEvent&) const = default;

    private:
        explicit PenSendEvent(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // The computer's service address: numeric, nothing here resolves names.
    struct Endpoint {
        std::string host;
        // Stays 0 unless the caller fills it in, and 0 is not a port that can be dialled.
        std::uint16_t port = 0;
    };

    // A limit that is checked from the tick is noticed up to one interval late: one of 5 s at 5.1
    // s at the latest, when ticks run on time.
    static constexpr base::Duration tickInterval = base::Duration::milliseconds(100);
    // The same 200 ms as the server's defaultLinger; the server's longer noticeLinger has no
    // counterpart here.
    static constexpr base::Duration closeLinger = base::Duration::milliseconds(200);
    static constexpr base::Duration pathReportInterval = base::Duration::seconds(2);

    // The executor, the transport and the random source are kept as plain references and must
    // outlive the client. The identity and the trust book are shared, so the client keeps those
    // alive itself.
    static std::shared_ptr<QuicLinkClient> make(
        platform::executor::Executor& executor, platform::quic::Transport& transport,
        std::shared_ptr<const LinkIdentity> identity, std::shared_ptr<TrustAuthority> trust,
        platform::crypto::RandomSource& random = platform::crypto::systemRandom());
    ~QuicLinkClient();
    // A copy would share the same connection and streams while keeping its own flags and lanes,
    // and the two would drift apart.
    QuicLinkClient(const QuicLinkClient&) = delete;
    QuicLinkClient& operator=(const QuicLinkClient&) = delete;

    // Callbacks, each optional, called synchronously on the executor.
    std::function<void(const Phase&)> onPhase;
    // The certificate can be absent, so a handler has to test it before reading a fingerprint.
    std::function<void(const morvit_link::TrustDecision&, const std::optional<PeerCertificate>&)> onTrust;
    // The bytes come by reference; a handler that needs them later should take a copy.
    std::function<void(const Bytes&)> onCommand;
    std::function<void(const morvit_link::PairingCompletion&)> onPairing;
    std::function<void(std::shared_ptr<platform::quic::Stream>)> onInboundStream;
    std::function<void(morvit_link::AllowCode)> onAllowCode;
    std::string allowName = "iPad";
    std::function<void(const PenSendEvent&)> onPenSend;
    // A Duration in spite of its name: set it through the Duration factories, as the default does
    // with seconds(5), not with a bare count of nanoseconds.
    base::Duration unansweredTimeoutNanos = base::Duration::seconds(5);

    // The two bools stand side by side and the two optional strings have one type, so swapped
    // arguments still compile. Check the order at each call.
    void connect(const Endpoint& endpoint, std::optional<std::string> serviceName, bool peerToPeer,
                 bool wifiOnly, std::optional<std::string> interface);
    // ByteView does not own its bytes, so the caller's buffer must stay alive and unchanged for
    // the length of the call.
    bool sendPen(ByteView penState);
    bool sendCommand(ByteView payload);
    void close(morvit_link::ControlRecord::GoodbyeReason reason);
    void pathChanged();
    void confirmAllowCode();

    morvit_link::LinkMetrics metrics() const;
    // Asks the phase and not the session, so it is false both before the link is up and once it
    // has closed.
    bool isEstablished() const { return phase_.is<Phase::Established>(); }
    std::size_t queuedControlCount() const { return lanes_.queuedControlCount(); }
    std::optional<std::uint8_t> negotiatedVersion() const;
    std::optional<morvit_link::WifiPathChooser::Path> currentPath() const;

    const Phase& phase() const { return phase_; }
    // This getter and its neighbours return references to live members. What they show can change
    // as the connection proceeds, so copy a value that must stay fixed.
    const std::optional<morvit_link::TrustDecision>& trustDecision() const { return trustDecision_; }
    const std::optional<PeerCertificate>& peerCertificate() const { return peerCertificate_; }
    bool handshakeCompleted() const { return handshakeCompleted_; }
    bool peerToPeer() const { return peerToPeer_; }
    // Empty while no session exists; test it before reading through it.
    const std::optional<morvit_link::LinkClientSession>& session() const { return session_; }
    const morvit_link::LaneScheduler& lanes() const { return lanes_; }

    // The 100 ms tick; the timer calls it.
    void tick();

private:
    QuicLinkClient(platform::executor::Executor& executor, platform::quic::Transport& transport,
                   std::shared_ptr<const LinkIdentity> identity, std::shared_ptr<TrustAuthority> trust,
                   platform::crypto::RandomSource& random);

    using Events = morvit_link::LinkClientSession::Events;

    // Times come from the executor's own clock, so they can be compared with the times its timers
    // are set for.
    base::Instant now() const { return executor_.now(); }
    bool verifyMac(const std::optional<PeerCertificate>& certificate);
    void groupStateChanged(platform::quic::ConnectionState state,
                           const std::optional<platform::quic::QuicError>& error);
    void macReady();
    void openFlows();
    // One handler serves both flows, and the bool tells which of them changed.
    void flowStateChanged(bool control, platform::quic::ConnectionState state,
                          const std::optional<platform::quic::QuicError>& error);
    void startSessionIfReady();
    void postControlRead();
    void controlReceived(std::optional<Bytes> content, bool isComplete,
                         const std::optional<platform::quic::QuicError>& error);
    void inboundConnection(std::shared_ptr<platform::quic::Stream> stream);
    // Takes the batch by value, so the handler owns it even if the session produces new events
    // while this batch is being worked through.
    void handleEvents(Events events);
    // False when the rest of the batch is dropped.
    bool handleEvent(const morvit_link::LinkClientSession::Event& event);
    void pump();
    void penSendCompleted(const std::optional<platform::quic::QuicError>& error,
                          std::optional<base::Instant> enqueuedAt);
    void controlSendCompleted(const std::optional<platform::quic::QuicError>& error);
    void closeWithTransport(const std::string& text);
    void finish(const morvit_link::LinkCloseReason& reason);
    std::optional<PeerFingerprint> macFingerprint() const;

    platform::executor::Executor& executor_;
    platform::quic::Transport& transport_;
    platform::crypto::RandomSource& random_;
    Phase phase_ = Phase::connecting();
    std::optional<morvit_link::TrustDecision> trustDecision_;
    std::optional<PeerCertificate> peerCertificate_;
    bool handshakeCompleted_ = false;
    // Starts true, unlike the flags around it, which start false.
    bool peerToPeer_ = true;
    std::shared_ptr<const LinkIdentity> identity_;
    std::shared_ptr<TrustAuthority> trust_;
    std::shared_ptr<platform::quic::ConnectionGroup> group_;
    std::shared_ptr<platform::quic::Stream> control_;
    std::shared_ptr<platform::quic::DatagramFlow> datagram_;
    // One flag per flow, because the two become ready independently and in either order.
    bool controlReady_ = false;
    bool datagramReady_ = false;
    std::optional<morvit_link::LinkClientSession> session_;
    std::optional<base::Instant> pendingPenAt_;
    // In the order the server's call spells out by name: room for 32 control records, 4 of them in
    // flight, 262,144 bytes (256 KiB) of bulk data and 64 pen datagrams in flight.
    morvit_link::LaneScheduler lanes_{32, 4, 262'144, 64};
    platform::executor::TaskHandle timer_;
    platform::executor::TaskHandle cancelLater_;
    std::shared_ptr<platform::quic::ConnectionGroup> closingGroup_;
    base::Instant lastPathReport_;
    base::Instant connectStartedAt_;
    morvit_link::LinkMetrics closedMetrics_;
    std::optional<morvit_link::PairingStart> pairingStart_;
    std::optional<morvit_link::AllowStart> allowStart_;
    std::optional<std::string> serviceName_;
    WifiLinkInterfaces interfaces_;
};

}  // namespace morvit_quic
