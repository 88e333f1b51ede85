// The link server and the iPad's client over real QUIC on 127.0.0.1: two
// executors in virtual time, each with its own UDP socket.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MorvitLink/ControlRecord.h"
#include "MorvitLink/PairingCode.h"
#include "MorvitLink/PairingTicket.h"
#include "MorvitQUIC/QuicLinkClient.h"
#include "MorvitQUIC/QuicLinkServer.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"
#include "testing/QuicPeers/QuicTestIdentity.h"

namespace morvit_link {
inline void PrintTo(const LinkCloseReason& reason, std::ostream* out) {
    *out << reason.describe();
}
}  // namespace morvit_link

namespace morvit_quic {
namespace quic_link_loopback_tests {
namespace {

using namespace base::literals;
using morvit_link::ControlRecord;
using morvit_link::LinkCloseReason;
using platform::quic::ConnectionState;
using GoodbyeReason = ControlRecord::GoodbyeReason;

const base::Instant t0 = base::Instant::fromNanoseconds(5'000'000'000'000);

// Keeps every listener on the loopback address.
class LoopbackTransport final : public platform::quic::Transport {
public:
    explicit LoopbackTransport(std::unique_ptr<platform::quic::Transport> inner) : inner_(std::move(inner)) {}
    std::expected<std::shared_ptr<platform::quic::Listener>, platform::quic::QuicError> makeListener(
        platform::quic::ListenerConfig config) override {
        // Overwrites whatever address the server put in its config, so the tests do not listen on
        // other interfaces. Client configs pass through unchanged, because the dials here already
        // name the loopback address.
        config.bindAddress = "127.0.0.1";
        return inner_->makeListener(std::move(config));
    }
    std::expected<std::shared_ptr<platform::quic::ConnectionGroup>, platform::quic::QuicError> makeClient(
        platform::quic::ClientConfig config) override {
        return inner_->makeClient(std::move(config));
    }

private:
    std::unique_ptr<platform::quic::Transport> inner_;
};

// Writes down what the server reports, in the order it is reported, and decides nothing beyond the
// admit flag. Tests read the lists directly once a pump has returned, when neither executor is
// running a task.
struct MacDelegate final : QuicLinkServerDelegate {
    bool admit = true;
    std::vector<LinkPeerID> admitted;
    std::vector<std::pair<Bytes, std::optional<morvit_link::PenSampleTiming>>> pens;
    std::vector<Bytes> commands;
    std::vector<std::pair<LinkPeerID, LinkCloseReason>> closes;
    std::vector<std::pair<std::optional<morvit_link::TrustDecision>, std::optional<PeerCertificate>>>
        decisions;
    std::vector<morvit_link::PairingVerdict> verdicts;
    std::vector<morvit_link::AllowCode> allowCodes;

    bool shouldAdmit(QuicLinkServer&, LinkPeerID peer, const PeerCertificate&) override {
        // Recorded before the answer is given, so admitted lists the peers the server asked about.
        // An empty list therefore proves that admission was never reached.
        admitted.push_back(peer);
        return admit;
    }
    void didReceivePenTimed(QuicLinkServer&, ByteView pen, LinkPeerID, base::Instant,
                            const std::optional<morvit_link::PenSampleTiming>& timing) override {
        // The view does not own its bytes, so they are copied here to be compared after the
        // callback has returned.
        pens.emplace_back(Bytes(pen.begin(), pen.end()), timing);
    }
    void didReceiveCommand(QuicLinkServer&, ByteView command, LinkPeerID, base::Instant) override {
        commands.emplace_back(command.begin(), command.end());
    }
    void didClose(QuicLinkServer&, LinkPeerID peer, const LinkCloseReason& reason,
                  const morvit_link::LinkMetrics&) override {
        closes.emplace_back(peer, reason);
    }
    void didDecideTrust(QuicLinkServer&, const std::optional<morvit_link::TrustDecision>& decision,
                        const std::optional<PeerCertificate>& certificate) override {
        decisions.emplace_back(decision, certificate);
    }
    void didFinishPairing(QuicLinkServer&, const morvit_link::PairingVerdict& verdict, const PeerCertificate&,
                          const KeptRecord& kept) override {
        // Filled together with keptRecords, so the same index in both lists belongs to the same
        // pairing. Refused verdicts land here too, not just accepted ones.
        verdicts.push_back(verdict);
        keptRecords.push_back(kept);
    }
    void didAskToBeAllowed(QuicLinkServer&, const std::string&, morvit_link::AllowCode code,
                           const PeerCertificate&) override {
        allowCodes.push_back(code);
    }
    void didAbandonPairing(QuicLinkServer&, const std::optional<morvit_link::PairingVerdict>& verdict,
                           const PeerCertificate&, const LeftRecord& left) override {
        // Keeps the verdict, which is empty if the proof was not checked, next to whether a record
        // had been added. The full report goes to leftRecords under the same index.
        abandoned.emplace_back(verdict, left.added);
        leftRecords.push_back(left);
    }
    std::vector<std::pair<std::optional<morvit_link::PairingVerdict>, bool>> abandoned;
    std::vector<LeftRecord> leftRecords;
    std::vector<KeptRecord> keptRecords;
};

Bytes penState(std::uint8_t tag) {
    Bytes state(36, tag);
    state[8] = 1;  // contact
    return state;
}

// Runs one computer and as many iPads as a test dials, each side on its own manual executor, with
// UDP between them. The members pad and padTrust describe the iPad that dials next, so a test
// replaces them to bring in another one; iPads already dialled keep what they were given.
// Everything that touches the server goes through onMac().
class QuicLinkLoopback : public ::testing::Test {
protected:
    // Both clocks start at the same instant, and pump() moves them by equal steps, so times taken
    // on one side can be compared with the other's.
    QuicLinkLoopback()
        : macExecutor(t0),
          padExecutor(t0),
          macTransport(platform::quic::makeNgtcpTransport(macExecutor)),
          padTransport(platform::quic::makeNgtcpTransport(padExecutor)) {
        mac = identity("mac", "Studio Mac");
        pad = identity("pad", "Drawing iPad");
        auto trust = *TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
        padTrust = *TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
        delegate = std::make_shared<MacDelegate>();
        serveWith(std::move(trust));
    }
    // The Mac's server, listening, with trust as its trusted list.
    void serveWith(std::shared_ptr<TrustAuthority> trust) {
        macTrust = std::move(trust);
        // The 0 lets the system choose a free port, which is read back below for later dials.
        // Calling this again replaces the server, and dial() then reaches the new one.
        server =
            QuicLinkServer::make(macExecutor, macTransport, nullptr, {}, mac, macTrust, "Studio", 0, false);
        server->setDelegate(delegate);
        // An ASSERT inside this task leaves the task only. A failed start would be reported, and
        // the constructor would still go on.
        onMac([&] {
            ASSERT_TRUE(server->start(nullptr));
            port = *server->port();
        });
    }
    ~QuicLinkLoopback() override {
        for (auto& group : rawGroups) {
            // The handlers write into state lists that belong to the test body, and those are gone
            // by the time the fixture is destroyed. They are taken off first, since cancel() may
            // report one more state.
            group->setStateHandler(nullptr);
            group->cancel();
        }
        rawGroups.clear();
        clients.clear();
        server.reset();
    }

    std::shared_ptr<LinkIdentity> identity(const std::string& label, const std::string& name) {
        auto made = LinkIdentityStore::create(keys, label, name, platform::crypto::systemRandom());
        EXPECT_TRUE(made.has_value());
        return std::make_shared<LinkIdentity>(std::move(*made));
    }
    template <class F>
    void onMac(F&& task) {
        // Runs the task on the computer's executor and waits for it, so results written to
        // captured locals can be read on the next line.
        macExecutor.invokeSync(std::forward<F>(task));
    }
    // Pins each side in the other's list. Both are needed: the server judges the iPad's
    // certificate and the client judges the computer's.
    void trustEachOther() {
        ASSERT_TRUE(macTrust->pinWired(pad->fingerprint(), "Drawing iPad", false));
        ASSERT_TRUE(padTrust->pinWired(mac->fingerprint(), "Studio", false));
    }

    // One dialled iPad with what its client reported. The callbacks hold a reference to this
    // object, so it must stay at one address for as long as the client lives.
    struct Pad {
        std::shared_ptr<QuicLinkClient> client;
        std::vector<QuicLinkClient::Phase> phases;
        std::vector<Bytes> commands;
        std::vector<morvit_link::PairingCompletion> completions;
        std::vector<morvit_link::AllowCode> allowCodes;
    };
    Pad& dial(std::optional<std::string> serviceName = "Studio") {
        // Held through a pointer, so the references in the callbacks and in the tests stay valid
        // when a later dial makes the vector grow.
        auto& padSide = *clients.emplace_back(std::make_unique<Pad>());
        padSide.client = QuicLinkClient::make(padExecutor, *padTransport, pad, padTrust);
        padSide.client->onPhase = [&padSide](const QuicLinkClient::Phase& phase) {
            padSide.phases.push_back(phase);
        };
        padSide.client->onCommand = [&padSide](const Bytes& command) { padSide.commands.push_back(command); };
        padSide.client->onPairing = [&padSide](const morvit_link::PairingCompletion& completion) {
            padSide.completions.push_back(completion);
        };
        padSide.client->onAllowCode = [&padSide](morvit_link::AllowCode code) {
            padSide.allowCodes.push_back(code);
        };
        // Starts the dial and returns without waiting. The callbacks are set by now, so nothing
        // the client reports is missed, and the caller pumps until the state it needs is reached.
        padSide.client->connect({"127.0.0.1", port}, std::move(serviceName), false, false, std::nullopt);
        return padSide;
    }
    // A bare QUIC connection with the link's parameters, for what the
    // client never does.
    std::shared_ptr<platform::quic::ConnectionGroup> rawDial(std::optional<platform::quic::TlsIdentity> tls,
                                                             std::vector<ConnectionState>& states) {
        platform::quic::ClientConfig config;
        config.quic = linkQuicOptions();
        config.tls.identity = tls;
        // Accepts whichever certificate the computer shows, so a failed raw connection comes from
        // the server's decision and not from this end.
        config.tls.verify = [](const std::optional<Bytes>&) { return true; };
        config.host = "127.0.0.1";
        config.port = port;
        auto group = *padTransport->makeClient(config);
        // Keeps a reference to the caller's list, which has to stay in place until the handler is
        // taken off in the destructor.
        group->setStateHandler([&states](ConnectionState state, std::optional<platform::quic::QuicError>) {
            states.push_back(state);
        });
        group->start();
        // Kept here so that the connection lives on when a test ignores the returned pointer.
        rawGroups.push_back(group);
        return group;
    }
    platform::quic::TlsIdentity padTls() const { return {pad->privateKeyPkcs8(), pad->certificate()}; }

    // Drives both sides in steps of virtual time until done() holds.
    bool pump(const std::function<bool()>& done, base::Duration limit = 3_s, base::Duration step = 1_ms) {
        // The limit is measured on the computer's clock. With the defaults that allows 3 s of
        // virtual time in steps of 1 ms.
        const base::Instant end = macExecutor.now() + limit;
        while (true) {
            // The iPad runs before and after the computer, so that a request, its answer and the
            // reaction to it can fit into one round before the clocks move.
            padExecutor.runUntilIdle();
            macExecutor.runUntilIdle();
            padExecutor.runUntilIdle();
            // Asked before the limit is looked at, so a condition that comes true in the last
            // round still counts. A condition that stays false turns the call into a plain wait
            // for the whole limit.
            if (done()) {
                return true;
            }
            if (macExecutor.now() >= end) {
                return false;
            }
            // Both clocks move by the same step. Moving just one would let the timeouts of that
            // side run out against a peer that seems silent.
            padExecutor.advanceBy(step);
            macExecutor.advanceBy(step);
        }
    }
    static bool established(const Pad& padSide) { return padSide.client->isEstablished(); }

    // The executors come before the transports because members are built in the order they are
    // declared, and each transport is made from its executor.
    platform::executor::ManualExecutor macExecutor;
    platform::executor::ManualExecutor padExecutor;
    LoopbackTransport macTransport;
    std::unique_ptr<platform::quic::Transport> padTransport;
    key_store_doubles::MemoryKeyStore keys;
    std::shared_ptr<LinkIdentity> mac;
    std::shared_ptr<LinkIdentity> pad;
    std::shared_ptr<TrustAuthority> macTrust;
    std::shared_ptr<TrustAuthority> padTrust;
    std::shared_ptr<MacDelegate> delegate;
    std::shared_ptr<QuicLinkServer> server;
    std::uint16_t port = 0;
    std::vector<std::unique_ptr<Pad>> clients;
    std::vector<std::shared_ptr<platform::quic::ConnectionGroup>> rawGroups;
};

TEST_F(QuicLinkLoopback, TrustedPadIsAdmittedPensArriveInOrderCommandsFlowBothWays) {
    trustEachOther();
    auto& padSide = dial();
    ASSERT_TRUE(pump([&] { return established(padSide); }));
    // Peer numbers start at 1 for a new server, which the calls below rely on.
    EXPECT_EQ(delegate->admitted, std::vector<LinkPeerID>{LinkPeerID{1}});
    ASSERT_TRUE(padSide.client->trustDecision()->is<morvit_link::TrustDecision::Trusted>());
    onMac([&] {
        EXPECT_EQ(server->establishedPeers(), std::vector<LinkPeerID>{LinkPeerID{1}});
        EXPECT_EQ(server->certificate(LinkPeerID{1})->label, "Drawing iPad");
        EXPECT_EQ(server->channel(LinkPeerID{1})->binding.size(), 32U);
    });

    for (std::uint8_t tag = 1; tag <= 10; ++tag) {
        ASSERT_TRUE(padSide.client->sendPen(penState(tag)));
        // Waits for each pen before sending the next. Datagrams carry no promise of order, so
        // sending all ten at once would test the network and not the link.
        ASSERT_TRUE(pump([&] { return delegate->pens.size() == tag; }));
    }
    for (std::uint8_t tag = 1; tag <= 10; ++tag) {
        // Tags start at 1 and the list at 0, so the pen with tag 1 is expected at index 0.
        EXPECT_EQ(delegate->pens[tag - 1].first, penState(tag));
        EXPECT_TRUE(delegate->pens[tag - 1].second.has_value());
    }

    ASSERT_TRUE(padSide.client->sendCommand(Bytes{1, 2, 3}));
    ASSERT_TRUE(pump([&] { return !delegate->commands.empty(); }));
    EXPECT_EQ(delegate->commands.front(), (Bytes{1, 2, 3}));
    // The server is called on its own executor, as in the rest of these tests, while the client
    // can be called directly because its executor is idle between pumps.
    onMac([&] { EXPECT_TRUE(server->sendCommand(Bytes{4, 5}, LinkPeerID{1})); });
    ASSERT_TRUE(pump([&] { return !padSide.commands.empty(); }));
    EXPECT_EQ(padSide.commands.front(), (Bytes{4, 5}));

    // The computer says goodbye; both ends close.
    onMac([&] { server->disconnect(LinkPeerID{1}, GoodbyeReason::userDisconnect); });
    ASSERT_TRUE(pump([&] { return padSide.client->phase().is<QuicLinkClient::Phase::Closed>(); }));
    // One goodbye has two names: the iPad sees it as the peer's, the computer as its own local
    // close.
    EXPECT_EQ(padSide.phases.back(),
              QuicLinkClient::Phase::closed(LinkCloseReason::peerGoodbye(GoodbyeReason::userDisconnect)));
    EXPECT_EQ(delegate->closes.back().second, LinkCloseReason::local(GoodbyeReason::userDisconnect));
}

TEST_F(QuicLinkLoopback, PairingByCodeOnTheSameConnectionThenHello) {
    // The offer gives the code as text. Parsing it and putting it into a ticket is the part a
    // person plays by typing it on the iPad.
    const auto offer = macTrust->openPairingOffer(mac->fingerprint(), "Studio", macExecutor.now());
    ASSERT_TRUE(offer.has_value());
    const auto code = morvit_link::PairingCode::parse(offer->code);
    ASSERT_TRUE(code.has_value());
    padTrust->setTicket(morvit_link::PairingTicket::make(morvit_link::PairingTicket::Source::code(*code),
                                                         "Studio", padExecutor.now()));
    auto& padSide = dial();
    ASSERT_TRUE(pump([&] { return established(padSide); }));
    // The link was established, so the pairing must be complete on both sides by now: one verdict
    // at the computer and one completion at the iPad.
    ASSERT_EQ(delegate->verdicts.size(), 1U);
    ASSERT_EQ(padSide.completions.size(), 1U);
    EXPECT_TRUE(padSide.completions[0].is<morvit_link::PairingCompletion::Paired>());
    const auto records = macTrust->records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].fingerprint(), pad->fingerprint());
    // The origin records how trust came about, and it has to differ from that of an iPad let in by
    // the allow exchange.
    EXPECT_EQ(records[0].origin(), morvit_link::TrustOrigin::code);
    EXPECT_TRUE(padTrust->isTrusted(mac->fingerprint()));
    // Admission was asked once, for the hello that followed the pairing. Pairing itself does not
    // ask for it.
    EXPECT_EQ(delegate->admitted.size(), 1U);
}

// The record of a pairing is stored off the server's executor (the key
// store may answer late, or not at all): a trusted iPad's pens go on arriving
// while it waits, and the pairing iPad hears its verdict once it is stored.
// An iPad whose connection closed before its verdict came is not paired: its
// proof is not even checked when its turn comes after the close, and a record
// stored while it closed is reported as abandoned, not as paired.
TEST_F(QuicLinkLoopback, PairingWaitsForItsStoreOffTheServerQueueAndAnIpadThatLeftIsNotPaired) {
    auto book = std::make_shared<key_store_doubles::MemoryTrustBookStore>();
    // Replaces the server made by the constructor, so that this test holds the book behind the
    // trusted list and can look at what is stored.
    serveWith(*TrustAuthority::make(book));
    // An executor that nothing advances but the test. Trust changes posted to it stay undone until
    // runUntilIdle(), which is how a slow key store is played.
    platform::executor::ManualExecutor keyring(t0);
    server->setTrustChanges([&keyring](std::function<void()> work) { keyring.post(std::move(work)); });
    trustEachOther();
    auto& drawing = dial();
    ASSERT_TRUE(pump([&] { return established(drawing); }));

    // Makes a new iPad with an empty trusted list and a ticket for a fresh offer, then dials. It
    // replaces pad, so the caller has to take the fingerprint before the next call.
    const auto pairOne = [&](const char* name) -> Pad& {
        pad = identity(name, name);
        padTrust = *TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
        const auto offer = macTrust->openPairingOffer(mac->fingerprint(), "Studio", macExecutor.now());
        const auto code = morvit_link::PairingCode::parse(offer->code);
        padTrust->setTicket(morvit_link::PairingTicket::make(morvit_link::PairingTicket::Source::code(*code),
                                                             "Studio", padExecutor.now()));
        return dial();
    };

    // The verdict waits on the store; the drawing iPad's pens do not.
    auto& pairing = pairOne("first");
    const auto pairingPrint = pad->fingerprint();
    // One waiting task means the proof has reached the computer and its check and store are
    // queued, but not begun.
    ASSERT_TRUE(pump([&] { return keyring.pendingTaskCount() == 1; }));
    for (std::uint8_t tag = 1; tag <= 5; ++tag) {
        ASSERT_TRUE(drawing.client->sendPen(penState(tag)));
        ASSERT_TRUE(pump([&] { return delegate->pens.size() == tag; }));
    }
    EXPECT_TRUE(delegate->verdicts.empty());
    // The change is still queued, so the iPad must not count as trusted yet, even in memory.
    EXPECT_FALSE(macTrust->isTrusted(pairingPrint));
    keyring.runUntilIdle();
    ASSERT_TRUE(pump([&] { return established(pairing); }));
    ASSERT_EQ(delegate->verdicts.size(), 1U);
    EXPECT_TRUE(delegate->verdicts[0].is<morvit_link::PairingVerdict::Accepted>());
    EXPECT_TRUE(macTrust->isTrusted(pairingPrint));
    // Stored and told, but still marked as unsettled: settling is a second task on the keyring,
    // which the next run carries out.
    EXPECT_EQ(book->unsettled(), std::vector{pairingPrint}) << "until it is settled, once told";
    keyring.runUntilIdle();
    EXPECT_TRUE(book->unsettled().empty()) << "told: its record stands";

    // An iPad that gives up while its turn has not come: nothing is checked or stored.
    auto& late = pairOne("second");
    const auto latePrint = pad->fingerprint();
    ASSERT_TRUE(pump([&] { return keyring.pendingTaskCount() == 1; }));
    late.client->close(GoodbyeReason::userDisconnect);
    // The computer has to have seen the close before the keyring runs. Otherwise this would be an
    // ordinary pairing and the record would be written.
    ASSERT_TRUE(pump([&] { return delegate->closes.size() == 1; }));
    keyring.runUntilIdle();
    ASSERT_TRUE(pump([&] { return delegate->abandoned.size() == 1; }));
    // No verdict and nothing added: the proof was not looked at, so there is nothing to take back.
    EXPECT_EQ(delegate->abandoned[0], std::make_pair(std::optional<morvit_link::PairingVerdict>(), false));
    EXPECT_FALSE(macTrust->isTrusted(latePrint));
    EXPECT_EQ(delegate->verdicts.size(), 1U) << "a verdict nobody heard is not a pairing";

    // One that leaves while its record is being stored: the record it added
    // is taken out again, and then it is reported as abandoned.
    auto& leaving = pairOne("third");
    const auto leavingPrint = pad->fingerprint();
    ASSERT_TRUE(pump([&] { return keyring.pendingTaskCount() == 1; }));
    // The number is 4 because the drawing iPad is 1 and the iPads named first and second were 2
    // and 3. Another dial earlier in this test would shift it.
    book->beforeNextSave(
        [&] { macExecutor.post([&] { server->disconnect(LinkPeerID{4}, GoodbyeReason::userDisconnect); }); });
    ASSERT_TRUE(pump([&] {
        // Taking the record out is keyring work as well, so the keyring runs in each round.
        // Running it once would store the record and leave the undo waiting.
        keyring.runUntilIdle();
        return delegate->abandoned.size() == 2;
    }));
    ASSERT_TRUE(delegate->abandoned[1].first.has_value());
    EXPECT_TRUE(delegate->abandoned[1].first->is<morvit_link::PairingVerdict::Accepted>());
    EXPECT_TRUE(delegate->abandoned[1].second) << "its record was added";
    EXPECT_FALSE(delegate->leftRecords[1].undoError);
    EXPECT_FALSE(macTrust->isTrusted(leavingPrint)) << "an iPad that never heard it was paired is not";
    // Looks at the stored book itself, since the trusted list in memory could be right while the
    // record came back at the next load.
    EXPECT_FALSE(book->stored()->record(leavingPrint)) << "nor is it kept";
    EXPECT_TRUE(book->unsettled().empty());
    EXPECT_EQ(delegate->verdicts.size(), 1U);
    (void)leaving;
}

// What an iPad heard of its pairing is what is stored, in every order of its
// leaving and its record's store: it leaves before its turn, while the
// keyring stores its record (taken out again in the same step), or after the
// store but before it heard the verdict (taken out once back). The same iPad
// pairing again afterwards hears it is paired, and stays so: the first
// attempt's undo takes out only what that attempt added. A keyring so slow
// that the iPad's time runs out before the store begins writes nothing; one
// whose store ends just before it, with the verdict back at it, tells the
// iPad nothing, and its record is taken out again.
TEST_F(QuicLinkLoopback, WhatAPairingIPadHeardIsWhatIsStoredInEveryOrder) {
    // The moments at which the iPad can be lost, placed against the keyring's turn and the
    // verdict's way back to the server. The first three are a disconnect, the last two are its
    // handshake deadline.
    enum class Leaves {
        beforeItsTurn,
        duringTheStore,
        beforeTheVerdict,
        afterItsTime,
        asTheVerdictComesBack
    };
    struct Case {
        const char* what;
        Leaves leaves;
        bool pairsAgain;
    };
    const std::vector<Case> cases{
        {"leaves before its turn", Leaves::beforeItsTurn, false},
        {"leaves while its record is stored", Leaves::duringTheStore, false},
        {"leaves after the store, before the verdict", Leaves::beforeTheVerdict, false},
        {"leaves before its turn, pairs again", Leaves::beforeItsTurn, true},
        {"leaves while its record is stored, pairs again", Leaves::duringTheStore, true},
        {"leaves after the store, before the verdict, pairs again", Leaves::beforeTheVerdict, true},
        {"its time runs out before its turn", Leaves::afterItsTime, false},
        {"its time runs out as its verdict comes back", Leaves::asTheVerdictComesBack, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        auto book = std::make_shared<key_store_doubles::MemoryTrustBookStore>();
        // A fresh delegate must be in place before serveWith(), which hands it to the new server.
        // The counts below then start at zero for each case.
        delegate = std::make_shared<MacDelegate>();
        serveWith(*TrustAuthority::make(book));
        // Starts at the computer's present time and not at t0, because earlier cases have already
        // moved the clocks on.
        platform::executor::ManualExecutor keyring(macExecutor.now());
        server->setTrustChanges([&keyring](std::function<void()> work) { keyring.post(std::move(work)); });
        pad = identity("leaving", "Leaving iPad");
        const auto ipad = pad->fingerprint();
        // Dials as the same iPad each time but with an empty trusted list, so a second attempt has
        // to pair again and cannot lean on what the first one left on its side.
        const auto dialWithCode = [&]() -> Pad& {
            padTrust = *TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
            const auto offer = macTrust->openPairingOffer(mac->fingerprint(), "Studio", macExecutor.now());
            const auto code = morvit_link::PairingCode::parse(offer->code);
            padTrust->setTicket(morvit_link::PairingTicket::make(
                morvit_link::PairingTicket::Source::code(*code), "Studio", padExecutor.now()));
            return dial();
        };
        auto& first = dialWithCode();
        ASSERT_TRUE(pump([&] { return keyring.pendingTaskCount() == 1; }));
        LinkPeerID peer{};
        // The newest peer is last in the list, so this is the iPad that has just dialled.
        onMac([&] { peer = server->peerIDs().back(); });
        const auto leave = [&] { server->disconnect(peer, GoodbyeReason::userDisconnect); };
        platform::executor::TaskHandle turn;
        switch (each.leaves) {
            case Leaves::beforeItsTurn:
                // Nothing has run on the keyring yet, so the link is closed before the proof is
                // checked.
                onMac(leave);
                break;
            case Leaves::duringTheStore:
                // The hook runs as the save begins, and onMac() waits for the disconnect. The
                // server therefore knows of the close before the store returns.
                book->beforeNextSave([&] { onMac(leave); });
                break;
            case Leaves::beforeTheVerdict:
                // Posted and not waited for, so the save completes first and the disconnect is
                // handled when the computer's executor next runs.
                book->beforeNextSave([&] { macExecutor.post(leave); });
                break;
            case Leaves::afterItsTime: {
                // The keyring's turn comes at the iPad's deadline, before the
                // connection's own tick closes it.
                base::Instant deadline;
                onMac([&] { deadline = *server->handshakeDeadline(peer); });
                // The keyring is run from the computer's own executor, at the very instant of the
                // deadline. The loop below must not run it earlier.
                turn = macExecutor.postAt(deadline, [&] { keyring.runUntilIdle(); });
                break;
            }
            case Leaves::asTheVerdictComesBack: {
                // Its record is stored just before its deadline, and the
                // verdict reaches the server's queue at it.
                base::Instant deadline;
                onMac([&] { deadline = *server->handshakeDeadline(peer); });
                // With a deadline D this runs at D minus 1 ms, so the store begins in time.
                // Passing 1 ms inside the task makes the clock read D before the server can take
                // up the verdict.
                turn = macExecutor.postAt(deadline - 1_ms, [&] {
                    keyring.runUntilIdle();
                    macExecutor.passTime(1_ms);
                });
                break;
            }
        }
        const bool turnAtItsTime =
            each.leaves == Leaves::afterItsTime || each.leaves == Leaves::asTheVerdictComesBack;
        ASSERT_TRUE(pump(
            [&] {
                // In the two deadline cases the posted task decides when the keyring runs. Running
                // it here as well would store the record long before the deadline and turn them
                // into plain pairings.
                if (!turnAtItsTime) {
                    keyring.runUntilIdle();
                }
                // Either list ends the wait, because a store that came too late gives a refused
                // verdict while a lost iPad gives an abandoned pairing.
                return !delegate->abandoned.empty() || !delegate->verdicts.empty();
            },
            8_s));
        if (each.leaves == Leaves::asTheVerdictComesBack) {
            ASSERT_TRUE(delegate->verdicts.empty()) << "never told it was paired";
            // Said when its time ran out, and again once its record is out.
            ASSERT_TRUE(pump([&] {
                keyring.runUntilIdle();
                // Two reports for one iPad: the first when its time ran out, the second when the
                // undo is done. The second is the one that carries the accepted verdict and the
                // details of the record.
                return delegate->abandoned.size() == 2;
            }));
            ASSERT_TRUE(delegate->abandoned[1].first.has_value());
            EXPECT_TRUE(delegate->abandoned[1].first->is<morvit_link::PairingVerdict::Accepted>());
            EXPECT_TRUE(delegate->leftRecords[1].added);
            EXPECT_TRUE(delegate->leftRecords[1].slow);
            // Marks the second report as a repeat, so that an owner who has already been told does
            // not hear of the same iPad as if it were new.
            EXPECT_TRUE(delegate->leftRecords[1].toldAlready);
            EXPECT_FALSE(delegate->leftRecords[1].undoError);
        } else if (each.leaves == Leaves::afterItsTime) {
            ASSERT_EQ(delegate->keptRecords.size(), 1U);
            EXPECT_TRUE(delegate->keptRecords[0].tooLate);
            // The iPad's time was up before the store began, so the proof ends as a storage
            // failure and not as a pairing that has to be undone.
            EXPECT_EQ(delegate->verdicts[0],
                      morvit_link::PairingVerdict::refused(morvit_link::PairResult::storageFailed()));
            EXPECT_EQ(book->saves(), 0U) << "nothing was written";
        } else {
            ASSERT_EQ(delegate->abandoned.size(), 1U);
            // A record was added if the store ran at all. That holds for the two later disconnects
            // and not for the one before its turn, which is skipped.
            EXPECT_EQ(delegate->leftRecords[0].added, each.leaves != Leaves::beforeItsTurn);
            EXPECT_FALSE(delegate->leftRecords[0].undoError);
        }
        // Checked before the second attempt, so a record left over from the first cannot be
        // mistaken for the new one.
        EXPECT_FALSE(macTrust->isTrusted(ipad)) << "it never heard it was paired";
        if (each.pairsAgain) {
            auto& again = dialWithCode();
            ASSERT_TRUE(pump([&] {
                keyring.runUntilIdle();
                return established(again);
            }));
            ASSERT_TRUE(pump([&] {
                keyring.runUntilIdle();
                // Waits until the second pairing is settled, after the iPad has been told.
                return book->unsettled().empty();
            }));
            (void)pump(
                [&] {
                    // The condition stays false on purpose, so this runs the keyring for the full
                    // 500 ms. Late work of the first attempt gets its chance to remove the new
                    // record before the checks below.
                    keyring.runUntilIdle();
                    return false;
                },
                500_ms);
        }
        EXPECT_EQ(macTrust->isTrusted(ipad), each.pairsAgain);
        const auto stored = book->stored();
        // An empty book counts the same as one without this iPad: not stored.
        EXPECT_EQ(stored && stored->record(ipad) != nullptr, each.pairsAgain) << "memory and store agree";
        EXPECT_TRUE(book->unsettled().empty());
        (void)first;
        onMac([&] { server->stop(false); });
        // The server's trust changes refer to the keyring, which is local to this round of the
        // loop, so the server goes first.
        server.reset();
    }
}

// A stranger let through the handshake because a pairing offer is open may
// pair, nothing more: a plain hello is refused before anyone is asked to
// admit it, and it never counts as an established peer.
TEST_F(QuicLinkLoopback, AStrangerLetInToPairCannotReachAdmissionWithAPlainHello) {
    // The open offer is what gets the unknown certificate through the handshake, with the decision
    // Pairing and not Trusted.
    ASSERT_TRUE(macTrust->openPairingOffer(mac->fingerprint(), "Studio", macExecutor.now()).has_value());
    std::vector<ConnectionState> states;
    auto raw = rawDial(padTls(), states);
    ASSERT_TRUE(pump([&] { return !states.empty(); }));
    ASSERT_EQ(states.front(), ConnectionState::ready);
    ASSERT_EQ(delegate->decisions.size(), 1U);
    EXPECT_TRUE(delegate->decisions[0].first->is<morvit_link::TrustDecision::Pairing>());

    auto control = raw->openStream();
    control->start();
    // Sent as the first record, where an iPad that is to be paired would send its pair request.
    // The raw connection is used because the client does not do this.
    control->send(*ControlRecord::hello({{1, 7}, 1200}).encode(), quicControlContentContext(), false,
                  nullptr);
    Bytes answer;
    // Each completed read posts the next one until an error ends the chain. The answer may come in
    // pieces, so they are collected and decoded further down.
    std::function<void()> read = [&] {
        control->receive(
            1, 260, [&](std::optional<Bytes> content, bool, std::optional<platform::quic::QuicError> error) {
                if (content) {
                    answer.insert(answer.end(), content->begin(), content->end());
                }
                if (!error) {
                    read();
                }
            });
    };
    read();
    ASSERT_TRUE(pump([&] { return !delegate->closes.empty(); }));
    EXPECT_EQ(delegate->closes[0].second,
              LinkCloseReason::refused(ControlRecord::HelloResult::pairingRequired, {1, 7}));
    // The refusal happens before admission, so the delegate was not even asked.
    EXPECT_TRUE(delegate->admitted.empty());
    onMac([&] { EXPECT_TRUE(server->establishedPeers().empty()); });
    // The computer has closed the link by now, yet the answer still has to arrive, or the iPad
    // would not learn that it must pair.
    ASSERT_TRUE(pump([&] { return !answer.empty(); }));
    const auto record = ControlRecord::decode(answer);
    ASSERT_TRUE(record.has_value());
    const auto* ack = record->as<ControlRecord::HelloAck>();
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->result, ControlRecord::HelloResult::pairingRequired);
}

TEST_F(QuicLinkLoopback, HelloLaterThanFiveSecondsIsAHandshakeTimeout) {
    // Both sides trust each other, so the missing hello is the one thing that can end this link.
    trustEachOther();
    std::vector<ConnectionState> states;
    auto raw = rawDial(padTls(), states);
    ASSERT_TRUE(pump([&] { return !states.empty(); }));
    ASSERT_EQ(states.front(), ConnectionState::ready);
    auto stream = raw->openStream();
    stream->start();
    // Allows 6 s, enough for the 5 s limit to run out. Steps of 10 ms are used because nothing
    // happens in between.
    ASSERT_TRUE(pump([&] { return !delegate->closes.empty(); }, 6_s, 10_ms));
    EXPECT_EQ(delegate->closes[0].second, LinkCloseReason::handshakeTimeout());
    stream->send(*ControlRecord::hello({{1, 7}, 1200}).encode(), quicControlContentContext(), false, nullptr);
    // A plain wait that gives the late hello time to arrive. It must not bring a closed link to
    // admission.
    pump([] { return false; }, 100_ms);
    EXPECT_TRUE(delegate->admitted.empty());
}

TEST_F(QuicLinkLoopback, AllowExchangeAcceptedAndRefused) {
    // Without this an unknown iPad with no offer open is turned away at the handshake.
    onMac([&] { server->setAllowListening(true); });
    padTrust->setAllowIntent(padExecutor.now());
    auto& padSide = dial();
    ASSERT_TRUE(pump([&] { return !delegate->allowCodes.empty() && !padSide.allowCodes.empty(); }));
    const std::string text = delegate->allowCodes[0].text();
    // Both sides work out the code for themselves and a person compares them, so the texts must
    // match exactly: nine characters with a dash in the middle, four on each side.
    EXPECT_EQ(text, padSide.allowCodes[0].text());
    ASSERT_EQ(text.size(), 9U);
    EXPECT_EQ(text[4], '-');

    // The iPad's owner confirms first and the computer's owner decides second. Neither side trusts
    // the other until both have done so.
    padSide.client->confirmAllowCode();
    std::vector<morvit_link::AllowDecision> decisions;
    onMac([&] {
        server->decideAllow(pad->fingerprint(), true, [&](const QuicLinkServer::AllowOutcome& outcome) {
            decisions.push_back(outcome.decision);
        });
    });
    ASSERT_TRUE(pump([&] { return established(padSide); }));
    ASSERT_EQ(decisions.size(), 1U);
    EXPECT_TRUE(decisions[0].is<morvit_link::AllowDecision::Allowed>());
    EXPECT_TRUE(macTrust->isTrusted(pad->fingerprint()));
    EXPECT_TRUE(padTrust->isTrusted(mac->fingerprint()));
    EXPECT_EQ(macTrust->records()[0].origin(), morvit_link::TrustOrigin::allow);

    // A second iPad is refused: it hears declined and the cooldown starts.
    auto other = identity("other", "Other iPad");
    // The fixture now dials as this other iPad. The first one stays connected, so the decision
    // below has to find its link by fingerprint.
    pad = other;
    padTrust = *TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
    padTrust->setAllowIntent(padExecutor.now());
    auto& refused = dial();
    ASSERT_TRUE(pump([&] { return delegate->allowCodes.size() == 2; }));
    onMac([&] {
        server->decideAllow(other->fingerprint(), false, [&](const QuicLinkServer::AllowOutcome& outcome) {
            decisions.push_back(outcome.decision);
        });
    });
    ASSERT_TRUE(pump([&] { return refused.client->phase().is<QuicLinkClient::Phase::Closed>(); }));
    ASSERT_EQ(decisions.size(), 2U);
    EXPECT_TRUE(decisions[1].is<morvit_link::AllowDecision::Refused>());

    EXPECT_EQ(
        refused.phases.back(),
        QuicLinkClient::Phase::closed(LinkCloseReason::allowRefused(morvit_link::AllowResult::declined())));
    // The refused iPad stays declined; any other waits out the cooldown.
    const auto again = macTrust->claimAllow(98, other->fingerprint(), "Other iPad", macExecutor.now());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, morvit_link::AllowResult::declined());
    // A made-up fingerprint that has not asked before. It gets the cooldown, where the iPad
    // refused above goes on hearing that it was declined.
    const auto third = *morvit_link::PeerFingerprint::make(Bytes(32, 7));
    const auto claim = macTrust->claimAllow(99, third, "Third iPad", macExecutor.now());
    ASSERT_TRUE(claim.has_value());
    EXPECT_TRUE(std::holds_alternative<morvit_link::AllowResult::CoolingDown>(claim->value()));
}

// An allowed iPad is told only while it still waits for the answer. Here the
// list's store takes longer than the silence either side of a link allows,
// with neither side running meanwhile (the machine stalled): by the time the
// store comes back, the iPad has stopped waiting, though its close has not
// reached the computer yet. Its record is taken out again, as for an iPad
// that left, and the owner hears it left; a second iPad answered in time is
// kept.
TEST_F(QuicLinkLoopback, AnAllowAnsweredAfterTheIPadStoppedWaitingIsNotKept) {
    auto book = std::make_shared<key_store_doubles::MemoryTrustBookStore>();
    serveWith(*TrustAuthority::make(book));
    platform::executor::ManualExecutor keyring(macExecutor.now());
    server->setTrustChanges([&keyring](std::function<void()> work) { keyring.post(std::move(work)); });
    onMac([&] { server->setAllowListening(true); });
    struct Case {
        const char* what;
        base::Duration store;
        bool kept;
    };
    // One store lasts 6 s and one 2 s, on either side of the silence limit. Both cases use the
    // same server, so the second also shows that the first left nothing behind that stands in its
    // way.
    for (const auto& each :
         {Case{"a store past the silence limit", 6_s, false}, Case{"a store within it", 2_s, true}}) {
        SCOPED_TRACE(each.what);
        pad = identity(each.what, "Allowed iPad");
        padTrust = *TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
        padTrust->setAllowIntent(padExecutor.now());
        auto& padSide = dial();
        // The keyring must be empty before the decision, so that the single task counted after it
        // is known to be the store of this answer.
        ASSERT_TRUE(pump([&] { return !padSide.allowCodes.empty() && keyring.pendingTaskCount() == 0; }));
        // Both lists grow by one with each case: a single code is expected in the first round and
        // two in the second.
        ASSERT_TRUE(pump([&] { return delegate->allowCodes.size() == clients.size(); }));
        padSide.client->confirmAllowCode();
        std::vector<QuicLinkServer::AllowOutcome> outcomes;
        onMac([&] {
            server->decideAllow(pad->fingerprint(), true, [&](const QuicLinkServer::AllowOutcome& outcome) {
                outcomes.push_back(outcome);
            });
        });
        // The decision has only queued its store. The outcome callback is not called until that
        // has run and come back.
        ASSERT_EQ(keyring.pendingTaskCount(), 1U);
        book->beforeNextSave([&] {
            // Both clocks jump inside the save without either executor running a task. Time has
            // passed for both sides, and neither has acted on it yet.
            macExecutor.passTime(each.store);
            padExecutor.passTime(each.store);
        });
        keyring.runUntilIdle();
        // The computer's queue runs first: the answer comes back before the
        // iPad's close does.
        macExecutor.runUntilIdle();
        ASSERT_TRUE(pump([&] {
            keyring.runUntilIdle();
            // Waits for the outcome and for the iPad to end up established or closed, so the same
            // condition serves both cases.
            return !outcomes.empty() &&
                   (established(padSide) || padSide.client->phase().is<QuicLinkClient::Phase::Closed>());
        }));
        // Carries out what is still queued, such as settling the record, before memory and store
        // are compared.
        keyring.runUntilIdle();
        macExecutor.runUntilIdle();
        // What the iPad believes has to agree with what the computer keeps. Trust on one side
        // alone would leave a pair that cannot connect.
        EXPECT_EQ(padTrust->isTrusted(mac->fingerprint()), each.kept) << "what the iPad heard";
        EXPECT_EQ(macTrust->isTrusted(pad->fingerprint()), each.kept);
        const auto stored = book->stored();
        EXPECT_EQ(stored && stored->record(pad->fingerprint()) != nullptr, each.kept)
            << "memory and store agree";
        EXPECT_TRUE(book->unsettled().empty());
        ASSERT_EQ(outcomes.size(), 1U);
        // The outcome describes a departure just when the iPad left. An answer heard in time
        // leaves this empty.
        EXPECT_EQ(outcomes[0].left.has_value(), !each.kept);
        if (outcomes[0].left) {
            EXPECT_TRUE(outcomes[0].left->added);
            EXPECT_FALSE(outcomes[0].left->undoError);
            EXPECT_FALSE(outcomes[0].left->slow) << "an allow has no handshake limit that ran out";
        }
        if (each.kept) {
            // Closed here so that this iPad's link does not outlive its round.
            padSide.client->close(GoodbyeReason::userDisconnect);
            ASSERT_TRUE(pump([&] { return padSide.client->phase().is<QuicLinkClient::Phase::Closed>(); }));
        }
    }
}

TEST_F(QuicLinkLoopback, FifthConnectionIsRefusedAndTheNextGetsTheNextId) {
    trustEachOther();
    // Sized for the six dials up front, because each connection's handler keeps a reference to its
    // element, and growing the vector would move them.
    std::vector<std::vector<ConnectionState>> states(6);
    std::vector<std::shared_ptr<platform::quic::ConnectionGroup>> raws;
    for (int i = 0; i < 4; ++i) {
        raws.push_back(rawDial(padTls(), states[static_cast<std::size_t>(i)]));
        // Waits for each connection before dialling the next, so the fifth dial finds the four
        // places taken.
        ASSERT_TRUE(pump([&] { return !states[static_cast<std::size_t>(i)].empty(); }));
    }
    raws.push_back(rawDial(padTls(), states[4]));
    ASSERT_TRUE(pump([&] { return !states[4].empty(); }));
    // The refusal arrives as a failed connection, and the server's list stays at four.
    EXPECT_EQ(states[4].front(), ConnectionState::failed);
    onMac([&] { EXPECT_EQ(server->peerIDs().size(), 4U); });

    raws[0]->cancel();
    // The place is free once the server has noticed the cancel and reported the close, so the next
    // dial has to wait for that.
    ASSERT_TRUE(pump([&] { return !delegate->closes.empty(); }));
    raws.push_back(rawDial(padTls(), states[5]));
    ASSERT_TRUE(pump([&] { return !states[5].empty(); }));
    EXPECT_EQ(states[5].front(), ConnectionState::ready);
    // The first four got 1 to 4 and the next gets 5: the refused connection used up no number, and
    // the number of the closed one is not given out again.
    onMac([&] { EXPECT_EQ(server->peerIDs().back(), LinkPeerID{5}); });
}

// An iPad that reconnects while the computer lets its old connection linger
// is not refused: only the three live iPads and the new one hold places.
TEST_F(QuicLinkLoopback, ALingeringCloseTakesNoPlaceFromAReconnectingPad) {
    trustEachOther();
    std::vector<Pad*> pads;
    for (int i = 0; i < 4; ++i) {
        pads.push_back(&dial());
        ASSERT_TRUE(pump([&] { return established(*pads.back()); }));
    }
    // No pump follows, so the old connection is still on its way out when the new dial reaches the
    // server.
    onMac([&] { server->disconnect(LinkPeerID{1}, GoodbyeReason::userDisconnect); });
    auto& again = dial();
    // Stops at a close as well, so a refused iPad ends the wait at once and the next line says
    // what went wrong.
    ASSERT_TRUE(pump(
        [&] { return established(again) || again.client->phase().is<QuicLinkClient::Phase::Closed>(); }));
    EXPECT_TRUE(established(again));
    // The three that stayed and the new one make 4, the most the server takes.
    onMac([&] { EXPECT_EQ(server->establishedPeers().size(), 4U); });
}

TEST_F(QuicLinkLoopback, HandshakesThatFail) {
    // A certificate whose key is not P-256: no decision, no certificate.
    std::vector<ConnectionState> p384;
    rawDial(quic_peers::makeTestIdentity(quic_peers::KeyKind::p384), p384);
    // The iPad's end sees a failed state in each of the three cases below; only the computer's
    // decision list tells them apart.
    ASSERT_TRUE(pump([&] { return !p384.empty(); }));
    EXPECT_EQ(p384.front(), ConnectionState::failed);
    ASSERT_EQ(delegate->decisions.size(), 1U);
    EXPECT_FALSE(delegate->decisions[0].first.has_value());
    EXPECT_FALSE(delegate->decisions[0].second.has_value());

    // An unknown iPad with no offer and no allow listening.
    std::vector<ConnectionState> unknown;
    rawDial(padTls(), unknown);
    ASSERT_TRUE(pump([&] { return !unknown.empty(); }));
    EXPECT_EQ(unknown.front(), ConnectionState::failed);
    ASSERT_EQ(delegate->decisions.size(), 2U);
    // Here the certificate could be read, so there is a decision, and it is Rejected. In the cases
    // before and after this one there is no certificate to judge and the decision is empty.
    EXPECT_TRUE(delegate->decisions[1].first->is<morvit_link::TrustDecision::Rejected>());

    // An iPad that shows no certificate at all: judged and reported the same way.
    std::vector<ConnectionState> bare;
    rawDial(std::nullopt, bare);
    ASSERT_TRUE(pump([&] { return !bare.empty(); }));
    EXPECT_EQ(bare.front(), ConnectionState::failed);
    // One report for each failed handshake, so a handshake without a certificate is not passed
    // over in silence.
    ASSERT_EQ(delegate->decisions.size(), 3U);
    EXPECT_FALSE(delegate->decisions[2].first.has_value());
    EXPECT_FALSE(delegate->decisions[2].second.has_value());
    onMac([&] { EXPECT_TRUE(server->peerIDs().empty()); });
}

TEST_F(QuicLinkLoopback, BytesOnASecondStreamAreAProtocolError) {
    trustEachOther();
    std::vector<ConnectionState> states;
    auto raw = rawDial(padTls(), states);
    ASSERT_TRUE(pump([&] { return !states.empty(); }));
    auto control = raw->openStream();
    control->start();
    control->send(*ControlRecord::hello({{1, 7}, 1200}).encode(), quicControlContentContext(), false,
                  nullptr);
    // The link has to be admitted first, so that the close below is due to the second stream and
    // not to a missing hello.
    ASSERT_TRUE(pump([&] { return !delegate->admitted.empty(); }));
    std::string received;
    control->receive(1, 260, [&](std::optional<Bytes>, bool, std::optional<platform::quic::QuicError>) {});
    auto second = raw->openStream();
    second->start();
    // A single byte is enough: iPads may send on the control stream alone, whatever the bytes on
    // another one mean.
    second->send(Bytes{1}, quicControlContentContext(), false, nullptr);
    ASSERT_TRUE(pump([&] { return !delegate->closes.empty(); }));
    EXPECT_EQ(delegate->closes[0].second, LinkCloseReason::local(GoodbyeReason::protocolError));
}

TEST_F(QuicLinkLoopback, AVanishedPadIsClosedByTheIdleTimeout) {
    trustEachOther();
    auto& padSide = dial();
    ASSERT_TRUE(pump([&] { return established(padSide); }));
    ASSERT_TRUE(padSide.client->sendPen(penState(1)));
    ASSERT_TRUE(pump([&] { return !delegate->pens.empty(); }));
    // The iPad stops answering: only the computer's side runs from here.
    for (int i = 0; i < 1200 && delegate->closes.empty(); ++i) {
        // The iPad's executor is left standing, so it neither answers nor acknowledges. The loop
        // allows 1200 steps of 10 ms, which is 12 s and longer than QUIC's own limit, so the
        // reason checked below is what shows which limit ended the link.
        macExecutor.advanceBy(10_ms);
        macExecutor.runUntilIdle();
    }
    // The session's own silence limit ends the link before QUIC's 10 s
    // idle time-out (the transport's tests show that one) would.
    ASSERT_EQ(delegate->closes.size(), 1U);
    EXPECT_EQ(delegate->closes[0].second, LinkCloseReason::controlTimeout());
    // The connection gives back its place as well: the server lists no peer any more.
    onMac([&] { EXPECT_TRUE(server->peerIDs().empty()); });
}

}  // namespace
}  // namespace quic_link_loopback_tests
}  // namespace morvit_quic

namespace morvit_quic {
namespace quic_link_loopback_tests {
namespace {

// Switching peer-to-peer replaces the listener on the same port while the
// old one's iPads stay connected through the same socket.
TEST_F(QuicLinkLoopback, PeerToPeerSwitchKeepsThePortAndTheOpenPads) {
    trustEachOther();
    auto& first = dial();
    ASSERT_TRUE(pump([&] { return established(first); }));
    onMac([&] {
        // Done on the server's executor while the first iPad is connected. The port must not
        // change, because iPads that know the computer would otherwise dial the old one.
        ASSERT_TRUE(server->setPeerToPeer(true));
        EXPECT_EQ(server->port(), port);
        EXPECT_EQ(server->listenerRestarts(), 1);
    });
    // Sent over the connection made before the switch, which shows that it still carries data and
    // is not merely listed.
    ASSERT_TRUE(first.client->sendCommand(Bytes{7}));
    ASSERT_TRUE(pump([&] { return !delegate->commands.empty(); }));

    // Dials the unchanged port and so reaches the new listener. Together with the first iPad that
    // makes two established peers.
    auto& second = dial();
    ASSERT_TRUE(pump([&] { return established(second); }));
    onMac([&] { EXPECT_EQ(server->establishedPeers().size(), 2U); });
    EXPECT_TRUE(delegate->closes.empty());
}

}  // namespace
}  // namespace quic_link_loopback_tests
}  // namespace morvit_quic
