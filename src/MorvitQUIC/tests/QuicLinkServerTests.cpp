/*
 * Checks the server end of a QUIC link, from the listener's settings to the goodbye sent when a
 * peer leaves, with an in-memory transport, advertiser and key stores and a clock moved by hand.
 * The base fixture starts one server; a test lets a connection arrive, reports it ready, opens a
 * stream and delivers a hello, then reads the result from the stream's sent records, the recording
 * delegate or the server itself. Direct server calls run as tasks on the executor, while transport
 * events are raised straight from the test. A derived fixture adds a client session that plays an
 * untrusted iPad asking to be allowed, and a few plain tests cover conversion and interface
 * helpers without a server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MorvitLink/AllowExchange.h"
#include "MorvitLink/ControlRecord.h"
#include "MorvitLink/LinkClientSession.h"
#include "MorvitLink/LinkLabels.h"
#include "MorvitLink/PenDatagram.h"
#include "MorvitQUIC/QuicLinkServer.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/MemoryTransport.h"
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"
#include "testing/QuicPeers/QuicTestIdentity.h"

namespace morvit_quic {
namespace quic_link_server_tests {
namespace {

using namespace base::literals;
using morvit_link::ControlRecord;
using morvit_link::LinkCloseReason;
using platform::quic::ConnectionState;
using platform::quic::ListenerState;
using platform::quic::MemoryConnectionGroup;
using platform::quic::MemoryListener;
using platform::quic::MemoryStream;
using platform::quic::QuicError;
using GoodbyeReason = ControlRecord::GoodbyeReason;

}  // namespace
}  // namespace quic_link_server_tests
}  // namespace morvit_quic

namespace morvit_link {
// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of ControlRecord. With it a failed record comparison prints describe() instead of raw bytes.
inline void PrintTo(const ControlRecord& record, std::ostream* out) {
    *out << record.describe();
}
}  // namespace morvit_link

namespace morvit_quic {
namespace quic_link_server_tests {
namespace {

// The executor's clock starts here, at 1000 s, and pen times are built as offsets from it. Being
// far from zero, it leaves room for times to differ visibly from an unset value.
const base::Instant t0 = base::Instant::fromNanoseconds(1'000'000'000'000);

// The result is dereferenced without a check, so callers must pass records that can be encoded.
Bytes encoded(const ControlRecord& record) {
    return *record.encode();
}

// Fills the whole pen state with the tag and then overwrites the kind byte with 1. The tests read
// the tag back from byte 0 to tell which pen arrived, so tag 3 comes out as pen[0] == 3. No
// history is attached.
Bytes penDatagram(std::uint64_t sequence, base::Instant sentAt, std::uint8_t tag) {
    morvit_link::PenDatagram::PenState state{};
    state.fill(tag);
    state[morvit_link::PenDatagram::kindOffset] = 1;
    return morvit_link::PenDatagram::make(sequence, sentAt.nanoseconds(), state, std::nullopt)->encode();
}

// The same text serves as both name arguments. The fixture creates its two identities in one
// store, so they need different names.
std::shared_ptr<LinkIdentity> makeIdentity(key_store_doubles::MemoryKeyStore& store,
                                           const std::string& name) {
    auto identity = LinkIdentityStore::create(store, name, name, platform::crypto::systemRandom());
    EXPECT_TRUE(identity.has_value());
    return std::make_shared<LinkIdentity>(std::move(*identity));
}

// Keeps what the server reports in the order of arrival, so tests can compare both counts and
// sequence. Pens and commands come as views and are copied into owned bytes, because they are read
// long after the callback has returned. Arguments that no test looks at are dropped.
struct Recorder final : QuicLinkServerDelegate {
    // The answer given to an admission request; a test can set it to false before the hello
    // arrives to refuse the peer.
    bool admit = true;
    std::vector<LinkPeerID> admissions;
    // A pen's bytes stay paired with its own timing, which lets a test see that recovered samples
    // are not given the timing of the datagram that carried them.
    std::vector<std::pair<Bytes, std::optional<morvit_link::PenSampleTiming>>> pens;
    std::vector<Bytes> commands;
    std::vector<std::pair<LinkPeerID, LinkCloseReason>> closes;
    // Both halves may be empty: a peer whose certificate cannot be used is reported with neither a
    // decision nor a certificate.
    std::vector<std::pair<std::optional<morvit_link::TrustDecision>, std::optional<PeerCertificate>>>
        decisions;

    bool shouldAdmit(QuicLinkServer&, LinkPeerID peer, const PeerCertificate&) override {
        admissions.push_back(peer);
        return admit;
    }
    void didReceivePenTimed(QuicLinkServer&, ByteView pen, LinkPeerID, base::Instant,
                            const std::optional<morvit_link::PenSampleTiming>& timing) override {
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
};

// Owns a started server together with everything the server was given. Nothing is trusted at
// first, so a test that needs the pad accepted calls trustPad() before the connection arrives. The
// listener has not reported ready yet either; tests that need that state report it themselves.
class QuicLinkServerTest : public ::testing::Test {
protected:
    QuicLinkServerTest() : executor(t0) {
        mac = makeIdentity(keys, "mac");
        pad = makeIdentity(keys, "pad");
        trust = *TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
        delegate = std::make_shared<Recorder>();
        server = QuicLinkServer::make(executor, transport, &advertiser, {}, mac, trust, "Studio", 0, true);
        // The delegate and the linger observer are set before start(), so no event from the
        // running server can be missed.
        server->setDelegate(delegate);
        server->setLingerObserver(
            [this](LinkPeerID id, base::Duration linger) { lingers.emplace_back(id, linger); });
        on([&] {
            // States collected here are those the server passes on to its owner, which are fewer
            // than those the listeners report: a failure that is retried does not show up.
            ASSERT_TRUE(server->start([this](ListenerState state) { listenerStates.push_back(state); }));
        });
    }

    // Runs the task on the executor and returns when it is done, which is why tasks may capture
    // locals by reference and the results can be read on the next line. A failed ASSERT inside a
    // task leaves the task, not the test.
    template <class F>
    void on(F&& task) {
        executor.invokeSync(std::forward<F>(task));
    }
    // Gives the newest listener, so after a restart the same call reaches the replacement. A test
    // that still needs the earlier one must take its shared pointer first.
    MemoryListener& listener() { return *transport.listeners.back(); }
    // Pins the pad's fingerprint. It has to happen before arrive(), since an unknown peer is
    // already refused there, and the pin is looked up again when the connection becomes ready.
    void trustPad() { ASSERT_TRUE(trust->pinWired(pad->fingerprint(), "Pad", false)); }

    // A trusted iPad whose connection is ready, with its control stream open.
    struct Link {
        std::shared_ptr<MemoryConnectionGroup> group;
        std::shared_ptr<MemoryStream> control;
    };
    Link readyPad() {
        auto group = listener().arrive(pad->certificate());
        // The exporter bytes must be in place before ready is reported, because the server reads
        // them at that moment to make the channel binding. Setting them later would leave the
        // binding without these 32 bytes.
        group->exporter = Bytes(32, 0x5A);
        group->reportState(ConnectionState::ready);
        return Link{group, group->peerOpensStream()};
    }
    Link establishedPad() {
        auto link = readyPad();
        // The hello offers versions 1 and 7 and a datagram size of 1200. Its delivery is what
        // moves the peer from ready to established.
        EXPECT_TRUE(link.control->deliver(encoded(ControlRecord::hello({{1, 7}, 1200}))));
        return link;
    }
    // The records the server sent on a stream, decoded.
    static std::vector<ControlRecord> records(const MemoryStream& stream) {
        std::vector<ControlRecord> out;
        for (const auto& sent : stream.sent) {
            out.push_back(*ControlRecord::decode(sent.bytes));
        }
        return out;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the server before the
    // executor, transport and advertiser, which the server was given by reference or pointer. Keep
    // them declared ahead of it.
    platform::executor::ManualExecutor executor;
    platform::quic::MemoryTransport transport;
    platform::dnssd::ManualAdvertiser advertiser;
    key_store_doubles::MemoryKeyStore keys;
    std::shared_ptr<LinkIdentity> mac;
    std::shared_ptr<LinkIdentity> pad;
    std::shared_ptr<TrustAuthority> trust;
    std::shared_ptr<Recorder> delegate;
    std::shared_ptr<QuicLinkServer> server;
    std::vector<ListenerState> listenerStates;
    std::vector<std::pair<LinkPeerID, base::Duration>> lingers;
};

TEST_F(QuicLinkServerTest, ListenerCarriesTheLinkParametersAndAdvertisesOnceReady) {
    const auto& config = listener().config;
    // These limits are part of the agreement with the peer. The windows fit together: four streams
    // of 1,048,576 bytes each make exactly the 4,194,304 bytes allowed for the whole connection.
    EXPECT_EQ(config.quic.alpn, std::vector<std::string>{"morvit/1"});
    EXPECT_EQ(config.quic.idleTimeout, 10_s);
    EXPECT_EQ(config.quic.maxDatagramFrameSize, 1200U);
    EXPECT_EQ(config.quic.initialMaxStreamsBidi, 4U);
    EXPECT_EQ(config.quic.initialMaxStreamDataBidiRemote, 1'048'576U);
    EXPECT_EQ(config.quic.initialMaxData, 4'194'304U);
    EXPECT_EQ(config.maxConnections, 4U);
    EXPECT_EQ(config.handshakeTimeout, 5_s);
    ASSERT_TRUE(config.tls.identity.has_value());
    EXPECT_EQ(config.tls.identity->certificateDer, mac->certificate());
    EXPECT_TRUE(listener().started);

    // Starting the listener is not enough to advertise; the service appears when the listener
    // reports ready, so a client cannot find it earlier.
    EXPECT_FALSE(advertiser.advertised().has_value());
    listener().reportState(ListenerState::ready);
    ASSERT_TRUE(advertiser.advertised().has_value());
    EXPECT_EQ(*advertiser.advertised(), (platform::dnssd::ServiceRecord{"Studio", "_morvit._udp", 47300}));
    EXPECT_EQ(listenerStates, std::vector<ListenerState>{ListenerState::ready});

    // Advertising that fails is reported and changes nothing else.
    std::vector<platform::dnssd::AdvertiseState> reports;
    server->setAdvertiseStateHandler([&](const auto& state) { reports.push_back(state); });
    advertiser.report({platform::dnssd::AdvertiseState::Kind::failed, "daemon not running"});
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(server->listenerState(), ListenerState::ready);

    // Stopping both cancels the listener and withdraws the service, here without any peer to say
    // goodbye to.
    on([&] { server->stop(false); });
    EXPECT_TRUE(listener().cancelled);
    EXPECT_FALSE(advertiser.advertised().has_value());
}

// A listener that fails at start is reported, not replaced; a server that
// goes away while advertising withdraws its service.
TEST_F(QuicLinkServerTest, AFailedFirstListenerIsReportedAndAServerGoneWithdraws) {
    listener().reportState(ListenerState::ready);
    ASSERT_TRUE(advertiser.advertised().has_value());
    listener().reportState(ListenerState::failed, QuicError{"address in use"});
    // Still one listener: a retry belongs to a listener that replaced another after a peer-to-peer
    // switch, not to the first one.
    EXPECT_EQ(transport.listeners.size(), 1U);
    EXPECT_EQ(listenerStates.back(), ListenerState::failed);
    // The server is released in an executor task, like the other direct calls to it.
    on([&] { server.reset(); });
    EXPECT_FALSE(advertiser.advertised().has_value());
}

// A peer counts as established only once its hello was admitted, not when
// its connection is ready.
TEST_F(QuicLinkServerTest, AReadyPeerIsNotEstablishedBeforeItsHello) {
    trustPad();
    auto link = readyPad();
    on([&] {
        // The first connection gets ID 1, and it is listed as a peer from the time it is accepted,
        // before any hello.
        EXPECT_EQ(server->peerIDs(), std::vector<LinkPeerID>{LinkPeerID{1}});
        EXPECT_TRUE(server->establishedPeers().empty());
    });
    ASSERT_TRUE(link.control->deliver(encoded(ControlRecord::hello({{1, 7}, 1200}))));
    on([&] { EXPECT_EQ(server->establishedPeers(), std::vector<LinkPeerID>{LinkPeerID{1}}); });
}

TEST_F(QuicLinkServerTest, TrustedPadIsAdmittedAndItsPensAndCommandsFlow) {
    trustPad();
    auto link = establishedPad();
    const LinkPeerID id{1};
    EXPECT_EQ(delegate->admissions, std::vector<LinkPeerID>{id});
    ASSERT_EQ(delegate->decisions.size(), 1U);
    EXPECT_TRUE(delegate->decisions[0].first->is<morvit_link::TrustDecision::Trusted>());
    // One entry means the keying material was exported once for this connection, under the shared
    // label.
    EXPECT_EQ(link.group->exporterLabels,
              std::vector<std::string>{std::string(morvit_link::LinkLabels::tlsExporter)});

    on([&] {
        EXPECT_EQ(server->establishedPeers(), std::vector<LinkPeerID>{id});
        // The hello offered 1 and 7, and the server settled on 7.
        EXPECT_EQ(server->negotiatedVersion(id), std::optional<std::uint8_t>(7));
        EXPECT_EQ(server->negotiatedTLS(id), (QuicLinkServer::NegotiatedTLS{0x0304, false}));
        EXPECT_EQ(server->certificate(id)->fingerprint, pad->fingerprint());
        EXPECT_EQ(server->channel(id)->binding, Bytes(32, 0x5A));
        EXPECT_EQ(server->handshakesCompleted(), 1);
    });
    const auto sent = records(*link.control);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(std::holds_alternative<ControlRecord::HelloAck>(sent[0].value()));
    EXPECT_EQ(link.control->sent[0].context, quicControlContentContext());
    // The last receive on the control stream asked for at least 1 and at most 260 bytes.
    EXPECT_EQ(link.control->lastReceiveRange, (std::pair<std::size_t, std::size_t>{1, 260}));

    // Pen datagrams, in order, with their timings.
    ASSERT_TRUE(link.group->flow);
    EXPECT_TRUE(link.group->flow->started);
    // Sequence 3, for example, is stamped t0 + 24 ms and filled with 3, so it must come out as the
    // third pen with first byte 3.
    for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
        ASSERT_TRUE(
            link.group->flow->deliver(penDatagram(sequence, t0 + 8_ms * sequence, std::uint8_t(sequence))));
    }
    ASSERT_EQ(delegate->pens.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(delegate->pens[i].first[0], i + 1);
        EXPECT_TRUE(delegate->pens[i].second.has_value());
    }

    // Commands both ways.
    ASSERT_TRUE(link.control->deliver(encoded(ControlRecord::command({9, 8, 7}))));
    EXPECT_EQ(delegate->commands, (std::vector<Bytes>{{9, 8, 7}}));
    bool queued = false;
    // The return value says whether the command was taken for sending, and the record itself is
    // then looked for on the control stream.
    on([&] { queued = server->sendCommand(Bytes{1, 2}, id); });
    EXPECT_TRUE(queued);
    EXPECT_EQ(records(*link.control).back(), ControlRecord::command({1, 2}));
}

// A datagram that brings back three lost samples from its history delivers
// four pens, oldest first, each with its own timing.
TEST_F(QuicLinkServerTest, RecoveredPensArriveOldestFirstWithTheirTimings) {
    trustPad();
    auto link = establishedPad();
    // Sequence 1 sets the starting point. When 5 comes next, the server can tell that 2, 3 and 4
    // were lost and takes them from the history.
    ASSERT_TRUE(link.group->flow->deliver(penDatagram(1, t0, 1)));
    std::vector<morvit_link::PenDatagram::Earlier> history;
    for (std::uint8_t sequence = 4; sequence >= 2; --sequence) {  // newest first
        Bytes earlier(morvit_link::PenDatagram::penStateSize, sequence);
        earlier[morvit_link::PenDatagram::kindOffset] = 1;
        history.push_back(*morvit_link::PenDatagram::Earlier::make(
            sequence, (t0 + 8_ms * sequence).nanoseconds(), earlier));
    }
    morvit_link::PenDatagram::PenState state{};
    state.fill(5);
    state[morvit_link::PenDatagram::kindOffset] = 1;
    // The newest sample is stamped t0 + 40 ms, which is 8 ms times 5, so one formula covers the
    // times of samples 2 to 5 below.
    const auto datagram = morvit_link::PenDatagram::make(5, (t0 + 40_ms).nanoseconds(), state, history);
    ASSERT_TRUE(datagram.has_value());
    ASSERT_TRUE(link.group->flow->deliver(datagram->encode()));
    ASSERT_EQ(delegate->pens.size(), 5U);
    // pens[0] came from the first datagram, so sample n sits at index n - 1. The loop starts at 2
    // because sample 1 was stamped t0 itself and would not fit the 8 ms formula.
    for (std::uint8_t sequence = 2; sequence <= 5; ++sequence) {
        const auto& [pen, timing] = delegate->pens[sequence - 1];
        EXPECT_EQ(pen[0], sequence);
        ASSERT_TRUE(timing.has_value());
        EXPECT_EQ(timing->sentAt, (t0 + 8_ms * sequence).nanoseconds());
    }
}

// The verdict falls inside arrive(), before the connection is started. Every refusal here still
// reports to the delegate, so the decisions list grows by one each time, and a refused connection
// leaves no peer behind.
TEST_F(QuicLinkServerTest, HandshakeVerdicts) {
    // Unknown iPad, no offer, no allow listening: refused with a decision.
    auto refused = listener().arrive(pad->certificate());
    EXPECT_FALSE(refused->started);
    ASSERT_EQ(delegate->decisions.size(), 1U);
    EXPECT_TRUE(delegate->decisions[0].first->is<morvit_link::TrustDecision::Rejected>());

    // A key that is not P-256: refused with no decision and no certificate.
    auto p384 = listener().arrive(quic_peers::makeTestIdentity(quic_peers::KeyKind::p384).certificateDer);
    EXPECT_FALSE(p384->started);
    ASSERT_EQ(delegate->decisions.size(), 2U);
    EXPECT_FALSE(delegate->decisions[1].first.has_value());
    EXPECT_FALSE(delegate->decisions[1].second.has_value());

    // No certificate at all.
    listener().arrive(std::nullopt);
    EXPECT_FALSE(delegate->decisions[2].first.has_value());
    on([&] { EXPECT_TRUE(server->peerIDs().empty()); });
}

// Trust and certificate are checked a second time when the connection becomes ready, because
// either may have changed since the handshake. The test changes one of them between arrive() and
// ready.
TEST_F(QuicLinkServerTest, ReadyTimeChecksCloseWithTheirReasons) {
    trustPad();
    // Trusted at the handshake, forgotten before ready.
    auto forgotten = listener().arrive(pad->certificate());
    ASSERT_TRUE(trust->forget(pad->fingerprint()));
    forgotten->reportState(ConnectionState::ready);
    // Ready with no readable certificate.
    trustPad();
    auto unusable = listener().arrive(pad->certificate());
    unusable->certificate.reset();
    unusable->reportState(ConnectionState::ready);
    // Failed and cancelled groups; a second close of the same peer is quiet.
    auto failed = listener().arrive(pad->certificate());
    failed->reportState(ConnectionState::failed, QuicError{"handshake lost"});
    failed->reportState(ConnectionState::cancelled);

    // Four states were reported but three closes are expected: the cancelled state that follows
    // the failure concerns a peer that is already closed.
    ASSERT_EQ(delegate->closes.size(), 3U);
    EXPECT_EQ(delegate->closes[0].second, LinkCloseReason::transport("peer certificate not trusted"));
    EXPECT_EQ(delegate->closes[1].second, LinkCloseReason::transport("peer certificate unusable"));
    EXPECT_EQ(delegate->closes[2].second, LinkCloseReason::transport("handshake lost"));
    EXPECT_FALSE(forgotten->flow);

    // The cancellation follows the linger.
    EXPECT_FALSE(forgotten->cancelled);
    executor.advanceBy(200_ms);
    EXPECT_TRUE(forgotten->cancelled);
}

TEST_F(QuicLinkServerTest, FifthConnectionIsRefusedWithoutUsingAnId) {
    trustPad();
    std::vector<std::shared_ptr<MemoryConnectionGroup>> groups;
    for (int i = 0; i < 5; ++i) {
        groups.push_back(listener().arrive(pad->certificate()));
    }
    // Four connections fit, with IDs 1 to 4. The one at index 4 is cancelled without ever being
    // started.
    EXPECT_TRUE(groups[4]->cancelled);
    EXPECT_FALSE(groups[4]->started);
    on([&] { EXPECT_EQ(server->peerIDs().size(), 4U); });

    // A failed peer frees its place. The next connection then gets ID 5, which shows that the
    // refused one used up no ID and that the ID of the closed peer is not given out again.
    groups[0]->reportState(ConnectionState::failed, QuicError{"gone"});
    auto next = listener().arrive(pad->certificate());
    EXPECT_TRUE(next->started);
    on([&] {
        const auto ids = server->peerIDs();
        EXPECT_EQ(ids.back(), LinkPeerID{5});
        EXPECT_EQ(ids.back().description(), "peer-5");
    });
}

TEST_F(QuicLinkServerTest, EmptyBindingStillOpensTheDatagramFlow) {
    trustPad();
    auto group = listener().arrive(pad->certificate());
    // An exporter result of 31 bytes instead of 32 yields an empty binding. The connection is kept
    // and its datagram flow still opens.
    group->exporter = Bytes(31, 1);
    group->reportState(ConnectionState::ready);
    EXPECT_TRUE(group->flow);
    on([&] { EXPECT_TRUE(server->channel(LinkPeerID{1})->binding.empty()); });

    auto noFlow = listener().arrive(pad->certificate());
    // Must be set before ready, when the server opens the flow. Unlike a missing binding, a
    // missing flow closes the peer.
    noFlow->datagramsAllowed = false;
    noFlow->reportState(ConnectionState::ready);
    EXPECT_EQ(delegate->closes.back().second, LinkCloseReason::transport("no datagram flow"));
}

// The three cases share one server and one delegate, so the list of closes keeps growing from case
// to case and the counts build on each other.
TEST_F(QuicLinkServerTest, StreamRoles) {
    trustPad();
    {
        // A silent first stream; the hello on the second makes it the control stream.
        auto link = readyPad();
        auto second = link.group->peerOpensStream();
        ASSERT_TRUE(second->deliver(encoded(ControlRecord::hello({{1, 7}, 1200}))));
        EXPECT_FALSE(second->sent.empty());
        // Once the second stream has become the control stream, a single byte on the first one is
        // a protocol error. The goodbye goes out on the stream that carried the hello.
        ASSERT_TRUE(link.control->deliver(Bytes{1}));
        ASSERT_EQ(delegate->closes.size(), 1U);
        EXPECT_EQ(delegate->closes[0].second, LinkCloseReason::local(GoodbyeReason::protocolError));
        EXPECT_EQ(records(*second).back(), ControlRecord::goodbye(GoodbyeReason::protocolError));
    }
    {
        // A fifth inbound stream.
        auto link = establishedPad();
        // The control stream and these three make four, the limit on inbound streams, and no
        // further close is reported. The next stream exceeds it and costs the peer its connection.
        for (int i = 0; i < 3; ++i) {
            link.group->peerOpensStream();
        }
        EXPECT_EQ(delegate->closes.size(), 1U);
        auto fifth = link.group->peerOpensStream();
        EXPECT_FALSE(fifth->started);
        ASSERT_EQ(delegate->closes.size(), 2U);
        EXPECT_EQ(records(*link.control).back(), ControlRecord::goodbye(GoodbyeReason::protocolError));
    }
    {
        // Last bytes together with the end: the bytes first, then the close.
        auto link = establishedPad();
        // The second argument marks the end of the stream, so the command and the end arrive in
        // one delivery.
        ASSERT_TRUE(link.control->deliver(encoded(ControlRecord::command({4})), true));
        EXPECT_EQ(delegate->commands.back(), Bytes{4});
        EXPECT_EQ(delegate->closes.back().second, LinkCloseReason::transport("control stream ended"));
    }
}

TEST_F(QuicLinkServerTest, CommandLanes) {
    trustPad();
    auto link = readyPad();
    const LinkPeerID id{1};
    // The connection is ready, but without a hello there is no established session to carry a
    // command.
    on([&] { EXPECT_FALSE(server->sendCommand(Bytes{1}, id)); });
    ASSERT_TRUE(link.control->deliver(encoded(ControlRecord::hello({{1, 7}, 1200}))));
    // The helloAck holds one of the four in-flight places.
    on([&] {
        // A command of 300 bytes is refused by itself. The peer stays open, as the sends that
        // follow still succeed.
        EXPECT_FALSE(server->sendCommand(Bytes(300, 1), id));
        // Bulk: replace drops what waits even when the new batch is refused.
        std::vector<Bytes> bulk(10, Bytes(200, 2));
        EXPECT_TRUE(server->sendBulk(bulk, id, false));
        // 1400 records of 200 bytes are 280,000 bytes, too much for the bulk lane, whereas the
        // first batch was 2,000 bytes.
        EXPECT_FALSE(server->sendBulk(std::vector<Bytes>(1400, Bytes(200, 3)), id, true));
        // Three more fill the in-flight places, then 32 wait, and the next closes.
        for (int i = 0; i < 32; ++i) {
            EXPECT_TRUE(server->sendCommand(Bytes{5}, id)) << i;
        }
        // The refusal here has a further effect: a full queue closes the peer with
        // controlQueueFull.
        EXPECT_FALSE(server->sendCommand(Bytes{6}, id));
    });
    // No send is completed in this test, so the count stays at the four in-flight places, and the
    // close adds no goodbye to it.
    EXPECT_EQ(link.control->sent.size(), 4U);
    EXPECT_EQ(delegate->closes.back().second, LinkCloseReason::controlQueueFull());
}

TEST_F(QuicLinkServerTest, SendCompletionsLetTheNextRecordsGo) {
    trustPad();
    auto link = establishedPad();
    on([&] {
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(server->sendCommand(Bytes{std::uint8_t(i)}, LinkPeerID{1}));
        }
    });
    EXPECT_EQ(link.control->sent.size(), 4U);
    // A completion frees its place even when it carries an error. Two completions let two waiting
    // records go, taking the count from 4 to 6.
    EXPECT_TRUE(link.control->completeSend(QuicError{"lost"}));
    EXPECT_TRUE(link.control->completeSend());
    EXPECT_EQ(link.control->sent.size(), 6U);
    // Commands leave in order, after what the session sent on its own.
    std::vector<Bytes> commands;
    for (const auto& record : records(*link.control)) {
        if (const auto* command = std::get_if<ControlRecord::Command>(&record.value())) {
            commands.push_back(command->bytes);
        }
    }
    // The number of commands among the six sent records is left open, since the session's own
    // records take places too. The loop then checks that those sent begin with 0 and have no gap
    // or swap.
    ASSERT_GE(commands.size(), 2U);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i], Bytes{std::uint8_t(i)});
    }
}

TEST_F(QuicLinkServerTest, AtMostTwoVideoStreams) {
    trustPad();
    auto link = establishedPad();
    on([&] {
        EXPECT_TRUE(server->openVideoStream(LinkPeerID{1}));
        // One open stream leaves room for a second. The flag turns true at two, and the third
        // request is refused without opening anything on the connection.
        EXPECT_FALSE(server->videoStreamsUsedUp(LinkPeerID{1}));
        EXPECT_TRUE(server->openVideoStream(LinkPeerID{1}));
        EXPECT_TRUE(server->videoStreamsUsedUp(LinkPeerID{1}));
        EXPECT_FALSE(server->openVideoStream(LinkPeerID{1}));
    });
    EXPECT_EQ(link.group->openedStreams.size(), 2U);
    // The server opens a video stream but does not start it.
    EXPECT_FALSE(link.group->openedStreams[0]->started);
}

TEST_F(QuicLinkServerTest, StopSaysGoodbyeAndLingers) {
    trustPad();
    auto link = establishedPad();
    on([&] { server->stop(true); });
    EXPECT_EQ(records(*link.control).back(), ControlRecord::goodbye(GoodbyeReason::shutdown));
    EXPECT_EQ(delegate->closes.back().second, LinkCloseReason::local(GoodbyeReason::shutdown));
    ASSERT_EQ(lingers.size(), 1U);
    EXPECT_EQ(lingers[0].second, 500_ms);
    // While it lingers the connection no longer takes a place from a new iPad.
    EXPECT_TRUE(link.group->placeReleased);
    // Stepping 499 ms and then 1 ms pins the cancellation to exactly 500 ms after the stop.
    executor.advanceBy(499_ms);
    EXPECT_FALSE(link.group->cancelled);
    executor.advanceBy(1_ms);
    EXPECT_TRUE(link.group->cancelled);

    // Started again: closes linger 200 ms.
    on([&] { ASSERT_TRUE(server->start(nullptr)); });
    auto again = establishedPad();
    EXPECT_FALSE(again.group->placeReleased);
    on([&] { server->disconnect(LinkPeerID{2}, GoodbyeReason::userDisconnect); });
    EXPECT_EQ(lingers.back().second, 200_ms);
    EXPECT_TRUE(again.group->placeReleased);
}

TEST_F(QuicLinkServerTest, PeerToPeerSwitchKeepsThePortAndFallsBackOnce) {
    // Setting true leaves the current listener in place, while setting false below replaces it.
    on([&] { ASSERT_TRUE(server->setPeerToPeer(true)); });
    EXPECT_EQ(transport.listeners.size(), 1U);

    // Gives the listener a known bound port, which the replacement is then expected to ask for, so
    // that the service stays reachable where it was.
    listener().boundPort = 50000;
    // Keeps the old listener in hand, since listener() returns the new one after the switch.
    auto first = transport.listeners.back();
    on([&] { ASSERT_TRUE(server->setPeerToPeer(false)); });
    ASSERT_EQ(transport.listeners.size(), 2U);
    EXPECT_TRUE(first->cancelled);
    EXPECT_EQ(listener().config.port, 50000);
    on([&] { EXPECT_EQ(server->listenerRestarts(), 1); });

    // The old listener's states are ignored; the new one's failure retries once on any port.
    first->reportState(ListenerState::failed);
    listener().reportState(ListenerState::failed, QuicError{"in use"});
    ASSERT_EQ(transport.listeners.size(), 3U);
    EXPECT_EQ(listener().config.port, 0);
    // The failure that led to the retry is not passed on. It is the next failure, on any port,
    // that reaches the owner, and no fourth listener is tried.
    EXPECT_TRUE(listenerStates.empty());
    listener().reportState(ListenerState::failed, QuicError{"no"});
    EXPECT_EQ(transport.listeners.size(), 3U);
    EXPECT_EQ(listenerStates, std::vector<ListenerState>{ListenerState::failed});

    // Without a listener only the field changes.
    on([&] {
        server->stop(false);
        ASSERT_TRUE(server->setPeerToPeer(true));
        EXPECT_TRUE(server->peerToPeer());
    });
    EXPECT_EQ(transport.listeners.size(), 3U);
}

TEST_F(QuicLinkServerTest, PathReportsEveryTwoSecondsWhileAControlStreamExists) {
    trustPad();
    auto link = establishedPad();
    // The first tick reports at once, then every 2 s.
    executor.advanceBy(100_ms);
    ASSERT_EQ(link.control->reportRequests.size(), 1U);
    // The report is in seconds: 0.004 becomes 4 ms and 0.002 becomes 2 ms. The negative variance
    // turns into zero instead of a negative or huge duration.
    link.control->reportRequests[0](platform::quic::TransferReport{0.004, 0.002, -1.0, 900, 12});
    on([&] {
        const auto path = *server->metrics(LinkPeerID{1})->path;
        EXPECT_EQ(path.smoothedRTTNanos, 4_ms);
        EXPECT_EQ(path.minimumRTTNanos, 2_ms);
        EXPECT_EQ(path.rttVarianceNanos, base::Duration::zero());
        EXPECT_EQ(path.sentBytes, 900U);
    });
    // The first request was made by 100 ms. At 2000 ms there is still one, and at 2100 ms, 2 s
    // after the first, the second appears.
    executor.advanceBy(1900_ms);
    EXPECT_EQ(link.control->reportRequests.size(), 1U);
    executor.advanceBy(100_ms);
    EXPECT_EQ(link.control->reportRequests.size(), 2U);

    on([&] { server->disconnect(LinkPeerID{1}, GoodbyeReason::userDisconnect); });
    // The second report is answered after the peer has gone. Nothing is expected of it except that
    // the callback copes with a missing peer.
    link.control->reportRequests[1](platform::quic::TransferReport{1, 1, 1, 1, 1});
}

TEST_F(QuicLinkServerTest, NetworkChangeProbesEveryOpenSessionAndThePathIsRead) {
    trustPad();
    auto link = establishedPad();
    link.control->interfaces = {{platform::quic::PathInterface::Kind::loopback, "lo"},
                                {platform::quic::PathInterface::Kind::wiredEthernet, "eth0"}};
    // Completes sends until none is outstanding. With the in-flight places free, the probe can go
    // out at once instead of waiting, and the count taken next is stable.
    while (link.control->completeSend()) {
    }
    const std::size_t before = link.control->sent.size();
    on([&] {
        // The expected value is built from eth0 alone, so this also shows that the loopback entry
        // is left out. An unknown peer has no path.
        EXPECT_EQ(server->wifiPath(LinkPeerID{1}),
                  morvit_link::WifiPathChooser::classify(std::vector<morvit_link::NetworkPath::Interface>{
                      {"eth0", morvit_link::NetworkPath::InterfaceKind::wiredEthernet}}));
        EXPECT_EQ(server->wifiPath(LinkPeerID{9}), std::nullopt);
        server->networkPathChanged();
        EXPECT_EQ(server->metrics(LinkPeerID{1})->pathChanges, 1U);
    });
    ASSERT_GT(link.control->sent.size(), before);
    EXPECT_TRUE(std::holds_alternative<ControlRecord::Ping>(records(*link.control).back().value()));
}

// Negative and non-finite input gives zero, and infinity does too instead of reaching the cap.
// Finite values are capped at one hour, so 7200 s comes out as 3600 s, while 0.0015 s is converted
// exactly to 1,500,000 ns.
TEST(QuicLinkShared, DurationFromSeconds) {
    const std::vector<std::pair<double, std::uint64_t>> cases{
        {0.0, 0},
        {-1.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {0.0015, 1'500'000},
        {3600.0, 3'600'000'000'000},
        {7200.0, 3'600'000'000'000},
    };
    for (const auto& [seconds, nanos] : cases) {
        EXPECT_EQ(durationFromSeconds(seconds), base::Duration::nanoseconds(nanos)) << seconds;
    }
}

TEST(QuicLinkShared, WifiPathSkipsLoopbackAndKnowsOnlyInfrastructureHere) {
    using platform::quic::PathInterface;
    // A path made up of loopback alone gives no answer rather than a default kind.
    EXPECT_EQ(classifyPath(std::vector<PathInterface>{{PathInterface::Kind::loopback, "lo"}}), std::nullopt);
    EXPECT_EQ(classifyPath(std::vector<PathInterface>{{PathInterface::Kind::loopback, "lo"},
                                                      {PathInterface::Kind::wifi, "wlan0"}}),
              morvit_link::WifiPathChooser::Path::infrastructure);
    // A Wi-Fi interface whose name only looks like a peer-to-peer link.
    EXPECT_EQ(classifyPath(std::vector<PathInterface>{{PathInterface::Kind::wifi, "awdl0"}}),
              morvit_link::WifiPathChooser::Path::infrastructure);
}

// With false and true as the first two arguments, the name decides: without one the first result
// field is clear and the last is set, and with "wlan0" it is the other way round and the name is
// carried over. With true and false no name is needed. The first and last fields are opposites in
// these three cases.
TEST(QuicLinkShared, InterfaceRule) {
    EXPECT_EQ(WifiLinkInterfaces::apply(false, true, std::nullopt),
              (WifiLinkInterfaces{false, std::nullopt, true}));
    EXPECT_EQ(WifiLinkInterfaces::apply(false, true, "wlan0"), (WifiLinkInterfaces{true, "wlan0", false}));
    EXPECT_EQ(WifiLinkInterfaces::apply(true, false, std::nullopt),
              (WifiLinkInterfaces{true, std::nullopt, false}));
}

// An unknown iPad asking to be allowed, played by the iPad's own session.
class QuicLinkServerAllowTest : public QuicLinkServerTest {
protected:
    // The pad is never pinned here. Listening has to be switched on before readyPad(), because an
    // unknown peer would otherwise be refused as it arrives. The client session is made with the
    // same size and versions as the hello used elsewhere.
    QuicLinkServerAllowTest() : iPad(1200, {1, 7}) {
        on([&] { server->setAllowListening(true); });
        link = readyPad();
        // The channel must hold the same 32 bytes that readyPad() sets as the exporter, together
        // with both fingerprints, so that the iPad and the server work from the same binding.
        const morvit_link::PairingChannel channel{pad->fingerprint(), mac->fingerprint(), Bytes(32, 0x5A)};
        start = morvit_link::AllowStart::make(platform::crypto::systemRandom(), "Drawing iPad", channel);
    }
    // Hands the iPad's sent records to the server and the server's new
    // records back to the iPad, until neither has more.
    void relay(morvit_link::LinkClientSession::Events events) {
        while (true) {
            for (const auto& event : events) {
                if (const auto* send = event.as<morvit_link::LinkClientSession::Event::Send>()) {
                    ASSERT_TRUE(link.control->deliver(send->bytes));
                }
                if (const auto* code = event.as<morvit_link::LinkClientSession::Event::ShowAllowCode>()) {
                    shownCode = code->code;
                }
            }
            events.clear();
            while (relayed < link.control->sent.size()) {
                auto more = iPad.receiveControl(link.control->sent[relayed++].bytes, executor.now());
                events.insert(events.end(), more.begin(), more.end());
            }
            if (events.empty()) {
                return;
            }
        }
    }
    // The starting index must not exceed the number of records sent so far. Tests take it from
    // sent.size() just before the action they examine.
    std::vector<ControlRecord> sentSince(std::size_t from) {
        auto all = records(*link.control);
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }

    morvit_link::LinkClientSession iPad;
    Link link;
    std::optional<morvit_link::AllowStart> start;
    // Counts the server records already handed to the iPad. It is kept between calls to relay(),
    // so no record is replayed to the session.
    std::size_t relayed = 0;
    // Stays empty until the session asks for the code to be shown, which tests use as proof that
    // the exchange got that far.
    std::optional<morvit_link::AllowCode> shownCode;
};

TEST_F(QuicLinkServerAllowTest, QuestionExpiresSixtySecondsAfterTheCode) {
    relay(iPad.startAllow(executor.now(), *start));
    ASSERT_TRUE(shownCode.has_value());
    ASSERT_TRUE(trust->pendingAllow(executor.now()).has_value());
    const std::size_t before = link.control->sent.size();
    // The iPad keeps the control stream alive with its pings while the question waits.
    for (int second = 0; second < 60 && delegate->closes.empty(); ++second) {
        executor.advanceBy(1_s);
        ASSERT_TRUE(link.control->deliver(encoded(
            ControlRecord::ping(static_cast<std::uint32_t>(second + 1), executor.now().nanoseconds()))));
        // Completing the sends frees the in-flight places. Without this the server's later
        // records, the expiry answer among them, would stay queued and never show up in sent.
        while (link.control->completeSend()) {
        }
    }
    const auto sent = sentSince(before);
    // Searches the whole range, because the server may send other records around the result while
    // the pings go on.
    EXPECT_NE(
        std::find(sent.begin(), sent.end(), ControlRecord::allowResult(morvit_link::AllowResult::expired())),
        sent.end());
    EXPECT_EQ(delegate->closes.back().second,
              LinkCloseReason::allowRefused(morvit_link::AllowResult::expired()));
}

TEST_F(QuicLinkServerAllowTest, QuestionWithoutACodeExpiresAfterFiveSecondsWithAGoodbye) {
    // The request is claimed, but the reveal never comes.
    auto events = iPad.startAllow(executor.now(), *start);
    for (const auto& event : events) {
        if (const auto* send = event.as<morvit_link::LinkClientSession::Event::Send>()) {
            ASSERT_TRUE(link.control->deliver(send->bytes));
        }
    }
    executor.advanceBy(5_s);
    EXPECT_EQ(records(*link.control).back(), ControlRecord::goodbye(GoodbyeReason::shutdown));
    const auto third = *morvit_link::PeerFingerprint::make(Bytes(32, 7));
    // Another device with its own fingerprint and ID asks next. A returned result is a refusal,
    // here because of the cooldown, which therefore holds for other devices as well as the one
    // that failed.
    const auto claim = trust->claimAllow(99, third, "Other", executor.now());
    ASSERT_TRUE(claim.has_value());
    EXPECT_TRUE(std::holds_alternative<morvit_link::AllowResult::CoolingDown>(claim->value()));
}

// An iPad whose connection ends while its question is shown takes the
// question with it; one that goes before its code was shown also starts the
// cooldown.
TEST_F(QuicLinkServerAllowTest, AClosedPeersQuestionIsWithdrawn) {
    relay(iPad.startAllow(executor.now(), *start));
    ASSERT_TRUE(shownCode.has_value());
    ASSERT_TRUE(trust->pendingAllow(executor.now()).has_value());
    link.group->reportState(ConnectionState::failed, QuicError{"gone"});
    ASSERT_EQ(delegate->closes.size(), 1U);
    // The close of the peer clears the pending question without waiting for its 60 s to run out.
    EXPECT_FALSE(trust->pendingAllow(executor.now()).has_value());
    const auto other = *morvit_link::PeerFingerprint::make(Bytes(32, 7));
    // An empty result means the claim was accepted. The code had been shown before the connection
    // ended, so no cooldown stands in the way.
    EXPECT_FALSE(trust->claimAllow(99, other, "Other", executor.now()).has_value());
}

TEST_F(QuicLinkServerAllowTest, APeerClosedBeforeItsCodeStartsTheCooldown) {
    for (const auto& event : iPad.startAllow(executor.now(), *start)) {
        if (const auto* send = event.as<morvit_link::LinkClientSession::Event::Send>()) {
            ASSERT_TRUE(link.control->deliver(send->bytes));
        }
    }
    // The connection ends while the question is claimed but has no code yet. This is the case that
    // starts the cooldown, in contrast to the test before it.
    link.group->reportState(ConnectionState::failed, QuicError{"gone"});
    ASSERT_EQ(delegate->closes.size(), 1U);
    const auto other = *morvit_link::PeerFingerprint::make(Bytes(32, 7));
    const auto claim = trust->claimAllow(99, other, "Other", executor.now());
    ASSERT_TRUE(claim.has_value());
    EXPECT_TRUE(std::holds_alternative<morvit_link::AllowResult::CoolingDown>(claim->value()));
}

TEST_F(QuicLinkServerAllowTest, SwitchingListeningOffAnswersNotListening) {
    relay(iPad.startAllow(executor.now(), *start));
    ASSERT_TRUE(shownCode.has_value());
    const std::size_t before = link.control->sent.size();
    on([&] { server->setAllowListening(false); });
    const auto sent = sentSince(before);
    ASSERT_FALSE(sent.empty());
    // The answer is the first record after the switch, so a waiting question is settled at once
    // and not left to expire.
    EXPECT_EQ(sent.front(), ControlRecord::allowResult(morvit_link::AllowResult::notListening()));
}

}  // namespace
}  // namespace quic_link_server_tests
}  // namespace morvit_quic
