#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/ClosedRange.h"
#include "Base/Time.h"
#include "MorvitLink/LaneScheduler.h"
#include "MorvitLink/LinkServerSession.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/QuicLinkShared.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "Platform/Crypto/Random.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/Executor.h"
#include "Platform/Quic/QuicTransport.h"

namespace morvit_quic {

class QuicLinkServer;

// What became of the record a pairing or an allow would add, told with the
// verdict (or the decision) to the owner's log.
struct KeptRecord {
    // Why it could not be stored, when it could not (the iPad was answered
    // storageFailed).
    std::optional<TrustStoreError> storeError;
    // The handshake's time ran out before the record could be stored (the
    // keyring kept earlier work waiting): nothing was written.
    bool tooLate = false;
};

// What became of the record of an iPad that left before it heard it was
// paired (or allowed): it never knew it was, so the record it added is taken
// out again.
struct LeftRecord {
    // Whether a record had been added for it.
    bool added = false;
    // Why taking it out of the store failed, when it did: it is out of the
    // list in use, noted unsettled, and stored once the keyring takes it.
    std::optional<TrustStoreError> undoError;
    // Its handshake's time ran out while the record waited on the keyring:
    // the keyring was too slow for a pairing over Wi-Fi.
    bool slow = false;
    // The owner was told already, as the iPad was (its time ran out while the
    // record waited): what follows is only whether the record could be taken
    // out of the keyring.
    bool toldAlready = false;
};

// What the iPad heard of the record its pairing or allow added: it was told
// (the record stands), or it never will be (it gave up, its handshake's time
// ran out, or the server went): the record is taken out again.
enum class Heard : std::uint8_t { told, gaveUp, deadlinePassed, serverGone };

// What the QUIC link server reports, synchronously on its executor. The
// server holds its delegate weakly.
class QuicLinkServerDelegate {
public:
    virtual ~QuicLinkServerDelegate() = default;

    // A session asks for admission after a good hello; true lets the iPad in.
    virtual bool shouldAdmit(QuicLinkServer& server, LinkPeerID peer, const PeerCertificate& certificate) = 0;
    // Never called; the untimed form is part of the interface only.
    virtual void didReceivePen(QuicLinkServer&, ByteView, LinkPeerID, base::Instant) {}
    virtual void didReceivePenTimed(QuicLinkServer& server, ByteView penState, LinkPeerID peer,
                                    base::Instant receivedAt,
                                    const std::optional<morvit_link::PenSampleTiming>& timing) = 0;
    virtual void didReceiveCommand(QuicLinkServer& server, ByteView command, LinkPeerID peer,
                                   base::Instant receivedAt) = 0;
    // Once per peer.
    virtual void didClose(QuicLinkServer& server, LinkPeerID peer, const morvit_link::LinkCloseReason& reason,
                          const morvit_link::LinkMetrics& metrics) = 0;
    // During every TLS handshake.
    virtual void didDecideTrust(QuicLinkServer&, const std::optional<morvit_link::TrustDecision>&,
                                const std::optional<PeerCertificate>&) {}
    // The verdict the iPad is told now, with what became of its record.
    virtual void didFinishPairing(QuicLinkServer&, const morvit_link::PairingVerdict&, const PeerCertificate&,
                                  const KeptRecord&) {}
    // The iPad's connection closed while its pairing proof was being checked
    // and stored, so it never heard the verdict: the verdict reached (nothing
    // when the proof was not checked at all), and what became of the record
    // it added, told once that is written.
    virtual void didAbandonPairing(QuicLinkServer&, const std::optional<morvit_link::PairingVerdict>& verdict,
                                   const PeerCertificate&, const LeftRecord& record) {
        (void)verdict;
        (void)record;
    }
    virtual void didAskToBeAllowed(QuicLinkServer&, const std::string& name, morvit_link::AllowCode code,
                                   const PeerCertificate&) {
        (void)name;
        (void)code;
    }
};

// This machine's end of the Wi-Fi link: the QUIC listener with mutual
// certificates, its DNS-SD advertising, one peer (connection, session, send
// lanes) per iPad, the trust checks at the handshake and when the connection
// becomes ready, and the traffic of each peer. Everything runs on the
// executor given at construction; every public call must be made on it.
class QuicLinkServer : public std::enable_shared_from_this<QuicLinkServer> {
public:
    struct Limits {
        int maxPeers = 4;
        int maxStreamsPerPeer = 4;
        base::Duration tickNanos = base::Duration::milliseconds(100);
        base::Duration pathReportNanos = base::Duration::seconds(2);
        base::ClosedRange<std::uint8_t> versions{1, 7};
        bool operator==(const Limits&) const = default;
    };

    struct NegotiatedTLS {
        std::uint16_t version = 0;
        bool earlyDataAccepted = false;
        bool operator==(const NegotiatedTLS&) const = default;
    };

    struct Peer {
        LinkPeerID id;
        std::shared_ptr<platform::quic::ConnectionGroup> group;
        morvit_link::LinkServerSession session;
        morvit_link::LaneScheduler lanes;
        std::optional<PeerCertificate> certificate;
        std::shared_ptr<platform::quic::Stream> control;
        std::vector<std::shared_ptr<platform::quic::Stream>> streams;
        std::shared_ptr<platform::quic::DatagramFlow> datagram;
        bool closed = false;
        int videoStreams = 0;
        // Set with closed, for work of this peer's that runs off the executor.
        std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
        // While its pairing's record waits on the key store: when the iPad
        // stops waiting for it.
        std::optional<base::Instant> pairingDeadline;
        // Set when the owner was told of its pairing's end as the iPad was,
        // before the record's write came back.
        std::shared_ptr<std::atomic<bool>> ownerTold = std::make_shared<std::atomic<bool>>(false);
    };

    using ListenerStateHandler = std::function<void(platform::quic::ListenerState)>;
    // Runs work where it may wait: off the server's executor.
    using SlowWork = std::function<void(std::function<void()> work)>;
    using AdvertiseStateHandler = std::function<void(const platform::dnssd::AdvertiseState&)>;

    static constexpr base::Duration defaultLinger = base::Duration::milliseconds(200);
    static constexpr base::Duration noticeLinger = base::Duration::milliseconds(500);
    static constexpr std::size_t readMaximum = 260;

    // advertiser may be null (no advertising) and must outlive the server;
    // serviceName absent means no advertising either. Port 0 lets the system
    // choose.
    static std::shared_ptr<QuicLinkServer> make(
        platform::executor::Executor& executor, platform::quic::Transport& transport,
        platform::dnssd::ServiceAdvertiser* advertiser, Limits limits,
        std::shared_ptr<const LinkIdentity> identity, std::shared_ptr<TrustAuthority> trust,
        std::optional<std::string> serviceName, std::uint16_t port, bool peerToPeer,
        platform::crypto::RandomSource& random = platform::crypto::systemRandom());
    ~QuicLinkServer();
    QuicLinkServer(const QuicLinkServer&) = delete;
    QuicLinkServer& operator=(const QuicLinkServer&) = delete;

    void setDelegate(std::weak_ptr<QuicLinkServerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Told whether DNS-SD advertising works (for the log and the status);
    // advertising that fails never stops the server.
    void setAdvertiseStateHandler(AdvertiseStateHandler handler) { onAdvertiseState_ = std::move(handler); }
    // Where the changes of the trust book that a peer or the owner asks for
    // (a pairing proof's record, an allowed iPad) run: storing the book waits
    // on the key store, which the server's executor never does. The outcome
    // comes back on the executor. Without it they run inline, on the
    // executor (for a store that answers at once).
    void setTrustChanges(SlowWork run) { trustChanges_ = std::move(run); }
    // Told when a close schedules the connection's cancellation.
    void setLingerObserver(std::function<void(LinkPeerID, base::Duration)> observer) {
        onLingerScheduled_ = std::move(observer);
    }

    std::expected<void, platform::quic::QuicError> start(ListenerStateHandler onListenerState);
    void stop(bool noticeQueued);
    std::expected<void, platform::quic::QuicError> setPeerToPeer(bool enabled);

    // Queries.
    std::optional<std::uint16_t> port() const;
    std::vector<LinkPeerID> peerIDs() const;
    std::vector<LinkPeerID> establishedPeers() const;
    std::optional<morvit_link::LinkMetrics> metrics(LinkPeerID id) const;
    std::optional<morvit_link::PenDelayWindow::Summary> penDelaySummary(LinkPeerID id) const;
    std::optional<PeerCertificate> certificate(LinkPeerID id) const;
    std::optional<std::uint8_t> negotiatedVersion(LinkPeerID id) const;
    std::optional<morvit_link::PairingChannel> channel(LinkPeerID id) const;
    std::optional<NegotiatedTLS> negotiatedTLS(LinkPeerID id) const;
    // When the peer's handshake (with its pairing) runs out of time.
    std::optional<base::Instant> handshakeDeadline(LinkPeerID id) const;
    std::optional<morvit_link::WifiPathChooser::Path> wifiPath(LinkPeerID id) const;
    int handshakesCompleted() const { return handshakesCompleted_; }
    platform::quic::ListenerState listenerState() const { return listenerState_; }
    int listenerRestarts() const { return listenerRestarts_; }
    bool peerToPeer() const { return peerToPeer_; }
    const Limits& limits() const { return limits_; }

    // Traffic and control.
    bool sendCommand(ByteView command, LinkPeerID id);
    bool sendBulk(const std::vector<Bytes>& commands, LinkPeerID id, bool replace);
    void disconnect(LinkPeerID id, morvit_link::ControlRecord::GoodbyeReason reason);
    std::shared_ptr<platform::quic::Stream> openVideoStream(LinkPeerID id);
    bool videoStreamsUsedUp(LinkPeerID id) const;
    void setAllowListening(bool on);
    // The owner's answer to the allow question: the iPad is answered and done
    // is called with the decision on the executor, once the book is stored
    // (at once, inline, without trust changes set). An allowed iPad that left
    // before it heard it is taken out again, as a pairing's is, and done
    // hears of it (left) once that is written.
    struct AllowOutcome {
        morvit_link::AllowDecision decision;
        KeptRecord kept;
        std::optional<LeftRecord> left;
    };
    void decideAllow(const PeerFingerprint& fingerprint, bool allowed,
                     std::function<void(const AllowOutcome&)> done);
    // Answers the pending allow question of that iPad with result, writing
    // nothing (its record could not be kept): the question is withdrawn.
    void refuseAllow(const PeerFingerprint& fingerprint, const morvit_link::AllowResult& result);
    void networkPathChanged();

    // The 100 ms tick; the timer calls it, tests may too. It runs only while
    // there is a peer (connecting or open) or an allow question or intent.
    void tick();
    bool tickRunning() const { return timer_.isActive(); }

private:
    QuicLinkServer(platform::executor::Executor& executor, platform::quic::Transport& transport,
                   platform::dnssd::ServiceAdvertiser* advertiser, Limits limits,
                   std::shared_ptr<const LinkIdentity> identity, std::shared_ptr<TrustAuthority> trust,
                   std::optional<std::string> serviceName, std::uint16_t port, bool peerToPeer,
                   platform::crypto::RandomSource& random);

    using PeerPtr = std::shared_ptr<Peer>;
    using Events = morvit_link::LinkServerSession::Events;

    void checkQueue() const;
    bool hasTickWork() const;
    void wakeTick();
    base::Instant now() const { return executor_.now(); }
    PeerPtr find(LinkPeerID id) const;
    PeerPtr findOpen(LinkPeerID id) const;

    std::expected<std::shared_ptr<platform::quic::Listener>, platform::quic::QuicError> makeListener(
        std::uint16_t port, bool restartOnFailure);
    void listenerStateChanged(const std::shared_ptr<platform::quic::Listener>& from,
                              platform::quic::ListenerState state, bool restartOnFailure,
                              const ListenerStateHandler& onState);
    void advertise();
    bool verifyPeer(const std::optional<PeerCertificate>& certificate);
    void acceptGroup(std::shared_ptr<platform::quic::ConnectionGroup> group);
    void groupStateChanged(LinkPeerID id, platform::quic::ConnectionState state,
                           const std::optional<platform::quic::QuicError>& error);
    void closePeer(const PeerPtr& peer, const morvit_link::LinkCloseReason& reason);

    void acceptStream(LinkPeerID id, std::shared_ptr<platform::quic::Stream> stream);
    void postRead(LinkPeerID id, const std::shared_ptr<platform::quic::Stream>& stream);
    void receiveControl(LinkPeerID id, const std::shared_ptr<platform::quic::Stream>& stream,
                        std::optional<Bytes> content, bool isComplete,
                        const std::optional<platform::quic::QuicError>& error);
    void openDatagramFlow(const PeerPtr& peer);
    void postDatagramReceive(const PeerPtr& peer, const std::shared_ptr<platform::quic::DatagramFlow>& flow);
    void receiveDatagram(const PeerPtr& peer, std::optional<Bytes> content,
                         const std::optional<platform::quic::QuicError>& error,
                         const std::shared_ptr<platform::quic::DatagramFlow>& flow);
    void handleEvents(Events events, const PeerPtr& peer);
    // False when the rest of the batch is to be dropped.
    bool handleEvent(const morvit_link::LinkServerSession::Event& event, const PeerPtr& peer);
    std::optional<Bytes> nonce(const PeerPtr& peer);
    void flush(const PeerPtr& peer);
    void controlSent(LinkPeerID id);
    void answerAllow(std::uint64_t token, const morvit_link::AllowResult& result);
    // Sends an allowed iPad its acceptance while it still waits for it;
    // false when it stopped waiting (it left, or its session's limits passed
    // meanwhile): then it never hears it, and its record is not to stand.
    bool tellAllowed(const PeerPtr& peer);
    // The record a pairing or an allow stored, on its way to the iPad.
    struct StoredRecord {
        std::optional<morvit_link::PairingVerdict> verdict;
        BookChange change;
        // When the iPad stops waiting for the verdict.
        base::Instant deadline;
        bool tooLate = false;
        // Set when the iPad had left by the time the record was stored, and
        // it was taken out again in the same step.
        std::optional<LeftRecord> left;
        // Set once the owner was told of the pairing's end as the iPad was.
        std::shared_ptr<std::atomic<bool>> ownerTold;
    };
    // Runs the change off the executor (trustChanges_), or inline.
    void changeTrust(std::function<void()> work);
    // How the server's verdicts reach the list's owner, kept apart from the
    // server so that they still do once it is gone.
    struct TrustWrites {
        SlowWork run;
        std::shared_ptr<TrustAuthority> trust;
        platform::executor::Executor* executor = nullptr;
        std::weak_ptr<QuicLinkServer> server;
        // Runs work where changes run (off the executor), or inline.
        void change(std::function<void()> work) const;
        // The one path of every verdict on a stored record: told settles it
        // at once (the note follows off the executor); any other end takes it
        // out again off the executor, and then tells then (on the executor,
        // while the server exists) how that went.
        void heard(const PeerFingerprint& fingerprint, std::uint64_t claim, Heard heard,
                   std::function<void(const LeftRecord&)> then = nullptr) const;
    };
    TrustWrites trustWrites();
    // The pairing proof's verdict, back from the trust change: nothing when
    // the proof was not checked (its connection had already closed).
    void pairingVerified(LinkPeerID id, const PeerCertificate& certificate, StoredRecord stored);
    void pathReportCollected(LinkPeerID id, const platform::quic::TransferReport& report);
    void scheduleCancel(std::shared_ptr<platform::quic::ConnectionGroup> group, base::Duration linger);

    platform::executor::Executor& executor_;
    platform::quic::Transport& transport_;
    platform::dnssd::ServiceAdvertiser* advertiser_;
    Limits limits_;
    std::weak_ptr<QuicLinkServerDelegate> delegate_;
    std::shared_ptr<const LinkIdentity> identity_;
    std::shared_ptr<TrustAuthority> trust_;
    std::optional<std::string> serviceName_;
    std::uint16_t requestedPort_;
    std::shared_ptr<platform::quic::Listener> listener_;
    bool peerToPeer_;
    int listenerRestarts_ = 0;
    std::map<LinkPeerID, PeerPtr> peers_;
    std::uint64_t nextPeer_ = 1;
    platform::executor::TaskHandle timer_;
    base::Instant lastPathReport_;
    platform::quic::ListenerState listenerState_ = platform::quic::ListenerState::setup;
    base::Duration lingerNanos_ = defaultLinger;
    std::function<void(LinkPeerID, base::Duration)> onLingerScheduled_;
    int handshakesCompleted_ = 0;
    AdvertiseStateHandler onAdvertiseState_;
    ListenerStateHandler onListenerState_;
    std::optional<std::uint16_t> advertisedPort_;
    // Connections closed and waiting out their linger.
    std::vector<std::pair<platform::executor::TaskHandle, std::shared_ptr<platform::quic::ConnectionGroup>>>
        lingers_;
    platform::crypto::RandomSource& random_;
    SlowWork trustChanges_;
};

}  // namespace morvit_quic
