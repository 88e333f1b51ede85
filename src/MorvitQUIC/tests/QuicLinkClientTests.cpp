/*
 * Plays through the life of the iPad's link client with no network and no real clock: the tests
 * stand in for the computer, the TLS layer and the connection. A dial leaves a config and a
 * connection group in the memory transport. A test then calls the config's verifier by hand,
 * reports the group and its datagram flow ready, and delivers control records. These steps build
 * on one another, so their order matters. What the client does comes back as phases, sent records,
 * events and metrics, and time moves when a test advances the manual executor. A separate table
 * test covers the peer-to-peer choice.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "MorvitLink/ControlRecord.h"
#include "MorvitLink/PairingCode.h"
#include "MorvitLink/PairingTicket.h"
#include "MorvitQUIC/QuicLinkClient.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/MemoryTransport.h"
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"

namespace morvit_link {
inline void PrintTo(const LinkCloseReason& reason, std::ostream* out) {
    *out << reason.describe();
}
}  // namespace morvit_link

namespace morvit_quic {
namespace quic_link_client_tests {
namespace {

using namespace base::literals;
using morvit_link::ControlRecord;
using morvit_link::LinkCloseReason;
using platform::quic::ConnectionState;
using platform::quic::MemoryConnectionGroup;
using platform::quic::MemoryStream;
using Phase = QuicLinkClient::Phase;
using PenSendEvent = QuicLinkClient::PenSendEvent;
using GoodbyeReason = ControlRecord::GoodbyeReason;

const base::Instant t0 = base::Instant::fromNanoseconds(9'000'000'000'000);

// The tag fills the 36 bytes except index 8, which is set to 1 whatever the tag is. States with
// different tags therefore compare unequal, and a test can tell which one was sent.
Bytes penState(std::uint8_t tag) {
    Bytes state(36, tag);
    state[8] = 1;
    return state;
}

// Holds one client that has not dialled yet, with its own identity and an empty trusted list.
// Tests that need another client make it from the same executor, transport and trust. The helpers
// then act on the newest connection, while phases goes on recording the fixture's own client.
class QuicLinkClientTest : public ::testing::Test {
protected:
    // The phase handler is set before a test can dial, so phases holds the client's reports from
    // the first one on.
    QuicLinkClientTest() : executor(t0) {
        mac = identity("mac", "Studio Mac");
        pad = identity("pad", "Drawing iPad");
        trust = *TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
        client = QuicLinkClient::make(executor, transport, pad, trust);
        client->onPhase = [this](const Phase& phase) { phases.push_back(phase); };
    }

    // The result is dereferenced unchecked, so creating the identity has to succeed. Both
    // identities live in the same key store and are told apart by label.
    std::shared_ptr<LinkIdentity> identity(const std::string& label, const std::string& name) {
        auto made = LinkIdentityStore::create(keys, label, name, platform::crypto::systemRandom());
        return std::make_shared<LinkIdentity>(std::move(*made));
    }
    // Picks the group of the latest dial. Call it after a connect: the list is empty before that,
    // and back() on an empty vector is undefined.
    MemoryConnectionGroup& group() { return *transport.clients.back(); }
    void dial() { client->connect({"127.0.0.1", 47300}, "Studio", false, false, std::nullopt); }
    // The TLS layer shows the computer's certificate to the client's verifier.
    bool handshake() {
        // Calls the newest config's verifier directly and returns its verdict, so a test can
        // change the trusted list between this step and ready().
        return transport.clientConfigs.back().tls.verify(std::optional<Bytes>(mac->certificate()));
    }
    // The certificate and the exporter are filled in before the state is reported, because the
    // client judges the computer once more when it hears ready. Reporting first would have it
    // judge a group with no certificate.
    void ready() {
        group().certificate = mac->certificate();
        group().exporter = Bytes(32, 3);
        group().reportState(ConnectionState::ready);
    }
    // The control stream is the first one the client opened on the newest group. It can be used
    // once the client has opened it, which the tests wait for by reporting the flow ready first.
    MemoryStream& control() { return *group().openedStreams.front(); }
    // Trusted, ready, hello answered: established.
    void establish() {
        // The pin has to come before the handshake, since the verifier refuses a computer nothing
        // vouches for. A failed ASSERT in this helper ends the helper, not the test that called
        // it.
        ASSERT_TRUE(trust->pinWired(mac->fingerprint(), "Studio", false));
        dial();
        ASSERT_TRUE(handshake());
        ready();
        group().flow->reportState(ConnectionState::ready);
        // The session exists as soon as connection and flow are ready, but the link does not count
        // as established until the accepted hello answer below is delivered.
        ASSERT_TRUE(client->session().has_value());
        ASSERT_TRUE(control().deliver(
            *ControlRecord::helloAck({ControlRecord::HelloResult::accepted, 7, {1, 7}, 1200}).encode()));
        ASSERT_TRUE(client->isEstablished());
    }

    platform::executor::ManualExecutor executor;
    platform::quic::MemoryTransport transport;
    key_store_doubles::MemoryKeyStore keys;
    std::shared_ptr<LinkIdentity> mac;
    std::shared_ptr<LinkIdentity> pad;
    std::shared_ptr<TrustAuthority> trust;
    std::shared_ptr<QuicLinkClient> client;
    std::vector<Phase> phases;
};

TEST_F(QuicLinkClientTest, DialsWithTheLinkParametersOnce) {
    dial();
    ASSERT_EQ(transport.clientConfigs.size(), 1U);
    const auto& config = transport.clientConfigs[0];
    // The expected values are what both ends must agree on, so a change to the protocol name or
    // the frame size has to show up here.
    EXPECT_EQ(config.quic.alpn, std::vector<std::string>{"morvit/1"});
    EXPECT_EQ(config.quic.maxDatagramFrameSize, 1200U);
    EXPECT_EQ(config.tls.identity->certificateDer, pad->certificate());
    EXPECT_EQ(config.port, 47300);
    EXPECT_TRUE(group().started);
    // A second connect on the same client is ignored: the transport still holds one config.
    dial();
    EXPECT_EQ(transport.clientConfigs.size(), 1U);
}

TEST_F(QuicLinkClientTest, DialLimit) {
    struct Case {
        base::Duration unanswered;
        bool answered;
        base::Duration closesAt;
    };
    // Two limits run side by side: the settable one for a computer that does not answer, and a
    // fixed 5 s for the whole dial. Set to 2 s it closes at 2 s; set to 8 s the fixed limit comes
    // first, at 5 s; set to 1 s with an answer it no longer applies, so the close again comes at 5
    // s.
    const std::vector<Case> cases{{2_s, false, 2_s}, {8_s, false, 5_s}, {1_s, true, 5_s}};
    for (const auto& c : cases) {
        auto dialling = QuicLinkClient::make(executor, transport, pad, trust);
        std::vector<Phase> seen;
        dialling->onPhase = [&](const Phase& phase) { seen.push_back(phase); };
        // Set before connect, so that the dial starts with this case's limit.
        dialling->unansweredTimeoutNanos = c.unanswered;
        const base::Instant start = executor.now();
        dialling->connect({"127.0.0.1", 1}, "Studio", false, false, std::nullopt);
        if (c.answered) {
            // An answer is modelled by the verifier being called with a certificate. The pin makes
            // it accept, so the client goes on waiting and does not close for lack of trust.
            ASSERT_TRUE(trust->pinWired(mac->fingerprint(), "Studio", false));
            EXPECT_TRUE(transport.clientConfigs.back().tls.verify(std::optional<Bytes>(mac->certificate())));
        }
        // Checks both sides of the limit. For the first case nothing may be reported at 1.9 s, and
        // exactly one phase must be there at 2 s.
        executor.advanceTo(start + c.closesAt - 100_ms);
        EXPECT_TRUE(seen.empty());
        executor.advanceTo(start + c.closesAt);
        ASSERT_EQ(seen.size(), 1U);
        EXPECT_EQ(seen[0], Phase::closed(LinkCloseReason::transport("connect timed out")));
        (void)trust->forget(mac->fingerprint());
    }
}

TEST_F(QuicLinkClientTest, TheComputerIsJudgedAtTheHandshakeAndAgainWhenReady) {
    // Unknown computer: refused, and the close follows on the executor.
    dial();
    EXPECT_FALSE(handshake());
    EXPECT_TRUE(client->trustDecision()->is<morvit_link::TrustDecision::Rejected>());
    // The verifier only returns its verdict; the close is a task on the executor. Without running
    // it here, phases would still be empty and back() would have nothing to return.
    executor.runUntilIdle();
    EXPECT_EQ(phases.back(), Phase::closed(LinkCloseReason::transport("Mac identity not trusted")));

    // Trusted at the handshake, forgotten before ready.
    auto second = QuicLinkClient::make(executor, transport, pad, trust);
    std::optional<Phase> last;
    second->onPhase = [&](const Phase& phase) { last = phase; };
    // Pinned so that this handshake passes, which leaves the check at ready as the one that can
    // refuse the computer.
    ASSERT_TRUE(trust->pinWired(mac->fingerprint(), "Studio", false));
    second->connect({"127.0.0.1", 1}, "Studio", false, false, std::nullopt);
    EXPECT_TRUE(transport.clientConfigs.back().tls.verify(std::optional<Bytes>(mac->certificate())));
    ASSERT_TRUE(trust->forget(mac->fingerprint()));
    ready();
    // The wording differs from the refusal above, identity there and certificate here, so the
    // reason tells which of the two checks closed the link.
    EXPECT_EQ(last, Phase::closed(LinkCloseReason::transport("Mac certificate not trusted")));

    // The close's cancel reports cancelled later: no second phase.
    const auto count = phases.size();
    // Gives the cancelled group time to report its end. The phases counted are those of the first
    // client, whose group is at the front of the list.
    executor.advanceBy(200_ms);
    EXPECT_TRUE(transport.clients.front()->cancelled);
    EXPECT_EQ(phases.size(), count);
}

TEST_F(QuicLinkClientTest, ExpiredTicketFallsBackToAllowOrCloses) {
    const auto code = morvit_link::PairingCode::make(1234, mac->fingerprint());
    trust->setTicket(
        morvit_link::PairingTicket::make(morvit_link::PairingTicket::Source::code(code), "Studio", t0));
    dial();
    EXPECT_TRUE(handshake());
    EXPECT_TRUE(client->trustDecision()->is<morvit_link::TrustDecision::Pairing>());
    // Stays under the 5 s limit on a dial, so the connection is still waiting when it becomes
    // ready.
    executor.advanceBy(4_s);
    // The ticket runs out between the handshake and ready; an allow intent is live.
    auto ticket = *trust->ticket();
    // The ticket is a local copy, so the change counts only after setTicket. An expiry equal to
    // the present moment already makes it unusable.
    ticket.expiresAt = executor.now();
    trust->setTicket(ticket);
    trust->setAllowIntent(executor.now());
    // The client picks its request at ready, from what the trusted list holds then and not from
    // the handshake's verdict. The live intent therefore yields an allow request although the
    // handshake was judged as pairing.
    ready();
    group().flow->reportState(ConnectionState::ready);
    ASSERT_FALSE(control().sent.empty());
    EXPECT_TRUE(std::holds_alternative<morvit_link::AllowRequest>(
        ControlRecord::decode(control().sent[0].bytes)->value()));

    // Without the intent nothing admits the computer any more.
    auto second = QuicLinkClient::make(executor, transport, pad, trust);
    std::optional<Phase> last;
    second->onPhase = [&](const Phase& phase) { last = phase; };
    // A fresh ticket lets the second handshake pass. With the intent cleared, it is the one thing
    // that admits this computer until it is expired below.
    trust->setTicket(morvit_link::PairingTicket::make(morvit_link::PairingTicket::Source::code(code),
                                                      "Studio", executor.now()));
    trust->clearAllowIntent();
    second->connect({"127.0.0.1", 1}, "Studio", false, false, std::nullopt);
    EXPECT_TRUE(transport.clientConfigs.back().tls.verify(std::optional<Bytes>(mac->certificate())));
    ticket = *trust->ticket();
    ticket.expiresAt = executor.now();
    trust->setTicket(ticket);
    ready();
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(last->is<Phase::Closed>());
    // The refusal comes before a session is made, so no control record can have gone out.
    EXPECT_FALSE(second->session().has_value());
}

TEST_F(QuicLinkClientTest, PairingTicketStartsAPairRequest) {
    const auto code = morvit_link::PairingCode::make(1234, mac->fingerprint());
    trust->setTicket(
        morvit_link::PairingTicket::make(morvit_link::PairingTicket::Source::code(code), "Studio", t0));
    dial();
    EXPECT_TRUE(handshake());
    ready();
    group().flow->reportState(ConnectionState::ready);
    ASSERT_FALSE(control().sent.empty());
    // The pair request has to be the first record on the control stream; a hello ahead of it would
    // be sent by an iPad the computer does not know yet.
    const auto first = ControlRecord::decode(control().sent[0].bytes);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(std::holds_alternative<morvit_link::PairRequest>(first->value()));
    EXPECT_EQ(control().sent[0].context, quicControlContentContext());
}

// Mismatched codes entered against a ticket use it up: with two it still
// starts a pair request, with three it is spent and the live allow intent
// asks to be allowed instead.
TEST_F(QuicLinkClientTest, ATicketWithThreeMismatchesIsSpent) {
    const auto code = morvit_link::PairingCode::make(1234, mac->fingerprint());
    // 0 and 2 lie below the limit and 3 is the limit itself, so the cases show that the third
    // mismatch is the one that spends the ticket.
    for (const int mismatches : {0, 2, 3}) {
        SCOPED_TRACE(mismatches);
        trust->setTicket(morvit_link::PairingTicket::make(morvit_link::PairingTicket::Source::code(code),
                                                          "Studio", executor.now()));
        trust->setAllowIntent(executor.now());
        auto link = QuicLinkClient::make(executor, transport, pad, trust);
        link->connect({"127.0.0.1", 47300}, "Studio", false, false, std::nullopt);
        ASSERT_TRUE(handshake());
        auto ticket = *trust->ticket();
        // Raised after the handshake, which passed with a ticket at 0 mismatches. Only the choice
        // made at ready sees the new count.
        ticket.mismatches = mismatches;
        trust->setTicket(ticket);
        ready();
        group().flow->reportState(ConnectionState::ready);
        ASSERT_FALSE(control().sent.empty());
        const auto first = ControlRecord::decode(control().sent[0].bytes);
        ASSERT_TRUE(first.has_value());
        // The two expectations mirror each other: for 2 the first record is a pair request and no
        // allow request, for 3 it is the reverse.
        EXPECT_EQ(std::holds_alternative<morvit_link::PairRequest>(first->value()), mismatches < 3);
        EXPECT_EQ(std::holds_alternative<morvit_link::AllowRequest>(first->value()), mismatches == 3);
        link->close(GoodbyeReason::userDisconnect);
    }

    // A spent ticket and no service name to ask to be allowed by: gone.
    trust->setTicket(morvit_link::PairingTicket::make(morvit_link::PairingTicket::Source::code(code),
                                                      "Studio", executor.now()));
    auto link = QuicLinkClient::make(executor, transport, pad, trust);
    std::optional<Phase> last;
    link->onPhase = [&](const Phase& phase) { last = phase; };
    // The missing service name is what differs from the loop above. The allow intent is still live
    // there, yet without a name the client closes instead of asking.
    link->connect({"127.0.0.1", 47300}, std::nullopt, false, false, std::nullopt);
    ASSERT_TRUE(transport.clientConfigs.back().tls.verify(std::optional<Bytes>(mac->certificate())));
    auto ticket = *trust->ticket();
    ticket.mismatches = 3;
    trust->setTicket(ticket);
    ready();
    EXPECT_EQ(last, Phase::closed(LinkCloseReason::transport("pairing ticket gone")));
}

// The hello offers what the flow can carry, never more than 1200 bytes.
TEST_F(QuicLinkClientTest, TheHelloOffersAtMostTwelveHundredBytes) {
    ASSERT_TRUE(trust->pinWired(mac->fingerprint(), "Studio", false));
    dial();
    ASSERT_TRUE(handshake());
    ready();
    // Put in place before the flow is reported ready, since the hello that follows takes its offer
    // from it. With 1500 here the smaller bound wins and 1200 is offered.
    group().flow->payloadLimit = 1500;
    group().flow->reportState(ConnectionState::ready);
    ASSERT_FALSE(control().sent.empty());
    const auto hello = ControlRecord::decode(control().sent[0].bytes);
    ASSERT_TRUE(hello.has_value());
    ASSERT_NE(hello->as<ControlRecord::Hello>(), nullptr);
    EXPECT_EQ(hello->as<ControlRecord::Hello>()->maxDatagramPayload, 1200);
}

TEST_F(QuicLinkClientTest, PensBeforeAndAfterTheSession) {
    // Before the session both sends return false and keep nothing for later: the first pen counted
    // below is the one sent after establish().
    EXPECT_FALSE(client->sendPen(penState(1)));
    EXPECT_FALSE(client->sendCommand(Bytes{1}));
    establish();
    // Without anyone listening for their fate, pens go out all the same.
    ASSERT_TRUE(client->sendPen(penState(1)));
    ASSERT_EQ(group().flow->sent.size(), 1U);
    // Emptied so that the counts from here on start at zero; the total further down relies on it.
    group().flow->sent.clear();
    std::vector<PenSendEvent> events;
    client->onPenSend = [&](const PenSendEvent& event) { events.push_back(event); };
    ASSERT_TRUE(client->sendPen(penState(1)));
    ASSERT_EQ(group().flow->sent.size(), 1U);
    EXPECT_EQ(group().flow->sent[0].second, quicPenContentContext());
    ASSERT_EQ(events.size(), 1U);
    // Both instants equal the present one because the manual clock does not move during a send.
    // The last value says whether the send failed.
    EXPECT_EQ(events[0], PenSendEvent::processed(executor.now(), executor.now(), false));
    // A send that fails is reported and counted.
    group().flow->sendError = platform::quic::QuicError{"no route"};
    // Still returns true with the flow failing: the result says the pen was taken, and the failure
    // shows in the event and the counter.
    ASSERT_TRUE(client->sendPen(penState(2)));
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[1], PenSendEvent::processed(executor.now(), executor.now(), true));
    EXPECT_EQ(client->metrics().sender.penSendErrors, 1U);
    group().flow->sendError.reset();
    // Each completed send frees its place: far more pens than may be in
    // flight at once all go out.
    for (std::uint8_t tag = 3; tag < 103; ++tag) {
        ASSERT_TRUE(client->sendPen(penState(tag)));
    }
    // One pen after the list was emptied, the one that failed, and a hundred with tags 3 to 102
    // make 102. The flow lists the failed send as well.
    EXPECT_EQ(group().flow->sent.size(), 102U);

    ASSERT_TRUE(client->sendCommand(Bytes{7}));
    EXPECT_EQ(*ControlRecord::decode(control().sent.back().bytes), ControlRecord::command({7}));
    EXPECT_EQ(client->queuedControlCount(), 0U);
    // Control sends count as failed only when they fail.
    while (control().completeSend()) {
    }
    // The loop above completed the outstanding control sends without an error, so the counter must
    // still be zero. It also leaves the next command as the only send waiting, and the error below
    // lands on that one.
    EXPECT_EQ(client->metrics().sender.controlSendErrors, 0U);
    ASSERT_TRUE(client->sendCommand(Bytes{8}));
    ASSERT_TRUE(control().completeSend(platform::quic::QuicError{"reset"}));
    EXPECT_EQ(client->metrics().sender.controlSendErrors, 1U);

    client->close(GoodbyeReason::userDisconnect);
    // The goodbye has to be the last record sent, and it carries the reason passed to close(),
    // which the final phase repeats as a local one.
    EXPECT_EQ(*ControlRecord::decode(control().sent.back().bytes),
              ControlRecord::goodbye(GoodbyeReason::userDisconnect));
    EXPECT_EQ(phases.back(), Phase::closed(LinkCloseReason::local(GoodbyeReason::userDisconnect)));
    EXPECT_FALSE(client->sendPen(penState(2)));
}

TEST_F(QuicLinkClientTest, InboundStreamsOnlyWhileEstablished) {
    std::vector<std::shared_ptr<platform::quic::Stream>> handed;
    client->onInboundStream = [&](std::shared_ptr<platform::quic::Stream> stream) {
        handed.push_back(stream);
    };
    ASSERT_TRUE(trust->pinWired(mac->fingerprint(), "Studio", false));
    dial();
    auto early = group().peerOpensStream();
    // A stream opened by the computer before the link is established is cancelled at once.
    EXPECT_TRUE(early->cancelled);
    ASSERT_TRUE(handshake());
    ready();
    group().flow->reportState(ConnectionState::ready);
    ASSERT_TRUE(control().deliver(
        *ControlRecord::helloAck({ControlRecord::HelloResult::accepted, 7, {1, 7}, 1200}).encode()));
    auto video = group().peerOpensStream();
    EXPECT_FALSE(video->cancelled);
    // One and not two: the early stream was neither handed over nor kept for later.
    EXPECT_EQ(handed.size(), 1U);
}

TEST_F(QuicLinkClientTest, ControlStreamEndClosesAndAnEmptyReadReArms) {
    establish();
    // Asks for between 1 and 260 bytes, so a read can complete with part of a record.
    EXPECT_EQ(control().lastReceiveRange, (std::pair<std::size_t, std::size_t>{1, 260}));
    const int before = control().receivesPosted;
    // A read with no content and no end mark means nothing more than that. The client must post
    // the next one, or later records would go unread.
    ASSERT_TRUE(control().deliver(std::nullopt));
    EXPECT_EQ(control().receivesPosted, before + 1);
    ASSERT_TRUE(control().deliver(std::nullopt, true));
    EXPECT_EQ(phases.back(), Phase::closed(LinkCloseReason::transport("control stream ended")));
}

TEST_F(QuicLinkClientTest, AGroupThatEndsClosesTheLinkWithItsReason) {
    struct Case {
        ConnectionState state;
        std::optional<platform::quic::QuicError> error;
        std::string reason;
    };
    for (const Case& c :
         {Case{ConnectionState::cancelled, std::nullopt, "cancelled"},
          Case{ConnectionState::failed, platform::quic::QuicError{"idle timeout"}, "idle timeout"}}) {
        auto link = QuicLinkClient::make(executor, transport, pad, trust);
        std::optional<Phase> last;
        link->onPhase = [&](const Phase& phase) { last = phase; };
        link->connect({"127.0.0.1", 47300}, "Studio", false, false, std::nullopt);
        // Reported right after the dial, with neither handshake nor ready before it. A group that
        // ends without an error gives the plain word cancelled, otherwise the error's own text
        // becomes the reason.
        group().reportState(c.state, c.error);
        EXPECT_EQ(last, Phase::closed(LinkCloseReason::transport(c.reason)));
    }
}

TEST(ConnectWithPolicy, Decisions) {
    using ConnectWithPolicy::Choice;
    EXPECT_TRUE(ConnectWithPolicy::asksForDirect(Choice::direct));
    EXPECT_FALSE(ConnectWithPolicy::asksForDirect(Choice::wifi));
    // Direct gives true whatever the second value is. For the other two choices the second value
    // decides: true gives no answer at all, false gives a firm no. An empty result must stay
    // distinct from false.
    const std::vector<std::tuple<Choice, bool, std::optional<bool>>> cases{
        {Choice::direct, true, true},       {Choice::direct, false, true},
        {Choice::wifi, true, std::nullopt}, {Choice::automatic, true, std::nullopt},
        {Choice::automatic, false, false},  {Choice::wifi, false, false},
    };
    for (const auto& [choice, undecided, expected] : cases) {
        EXPECT_EQ(ConnectWithPolicy::peerToPeerDecision(choice, undecided), expected);
    }
}

}  // namespace
}  // namespace quic_link_client_tests
}  // namespace morvit_quic
