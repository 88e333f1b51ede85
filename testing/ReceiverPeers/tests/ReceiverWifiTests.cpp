/*
 * Exercises the receiver's Wi-Fi side end to end against in-memory doubles. In each test a
 * WifiRoad holds the rig: the receiver, its QUIC transport, an input sink, logs and a clock that
 * moves only as the test advances it. The listener must be reported ready before a pad can arrive,
 * and a pad must be trusted before it connects. Pen samples and control records then go in through
 * the pad, and the results are read back from the sink, the events, the log lines and the last
 * status. Work that is timed or queued shows up only after the clock has been advanced.
 */
#include <gtest/gtest.h>

#include "DisplayCore/DisplayRequest.h"
#include "DuroroDavedCore/SpikeCommand.h"
#include "MorvitLink/ControlRecord.h"
#include "MorvitLink/PenDatagram.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/SelfSignedCertificate.h"
#include "TabletProtocol/MacKeys.h"
#include "testing/ReceiverPeers/CableIPad.h"
#include "testing/ReceiverPeers/ReceiverRig.h"
#include "testing/ReceiverPeers/WifiPad.h"

namespace receiver_peers {
namespace receiver_wifi_tests {
namespace {

using duroro_daved_core::ProbeAction;
using duroro_daved_core::SpikePacket;
using morvit_link::Bytes;
using morvit_link::ControlRecord;
using platform::quic::ConnectionState;
using platform::quic::ListenerState;
using platform::quic::MemoryConnectionGroup;
using platform::quic::MemoryStream;
using Kind = SpikePacket::Kind;
using enum ProbeAction;

// Reduces the sink's events to their actions, in the order posted, so that a whole stroke can be
// compared with one expected list.
std::vector<ProbeAction> actions(const recording_sink::RecordingSink& sink) {
    std::vector<ProbeAction> out;
    for (const auto& event : sink.events()) {
        out.push_back(event.action);
    }
    return out;
}

// Follows one listener from starting to advertised, then makes a renamed listener fail until the
// receiver gives up. Waits are measured on the virtual clock by watching the count of "cannot
// listen" lines.
TEST(ReceiverWifi, TheListenerAdvertisesOnceReadyAndRetriesOnItsSchedule) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    EXPECT_TRUE(road.rig.lastStatus()->wifi.is<morvit_receiver::ReceiverStatus::Transport::Starting>())
        << road.rig.lastStatus()->wifi.describe() << "\n"
        << testing::PrintToString(road.rig.logs());
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    // Advertising is claimed only once Avahi confirms it.
    EXPECT_EQ(road.rig.countLogs("Wi-Fi: advertising"), 0U);
    // The advertiser has been asked by now, though nothing is logged yet: the request and its
    // confirmation are separate steps, and the status text follows the second.
    ASSERT_TRUE(road.rig.advertiser.advertised());
    EXPECT_EQ(road.rig.advertiser.advertised()->port, 47300);
    road.rig.on([&] {
        road.rig.advertiser.report({platform::dnssd::AdvertiseState::Kind::registered, "Studio"});
    });
    EXPECT_TRUE(
        road.rig.logged("Wi-Fi: advertising \"Studio\" (_morvit._udp, QUIC morvit/1) on port 47300."));
    EXPECT_TRUE(road.rig.lastStatus()->wifi.is<morvit_receiver::ReceiverStatus::Transport::Ready>());

    // Every later listener fails at once: retries after 1, 2, 4, 8, 15, 30, 30 and 30 s, then none.
    road.rig.transport.failNextListener = platform::quic::QuicError{"address in use"};
    // The new name makes the receiver open another listener, which meets the failure armed above.
    // That is the first "cannot listen" line, logged before any retry.
    road.rig.on([&] {
        road.rig.receiver->setConfiguration([&] {
            auto config = road.rig.receiver->configuration();
            config.serviceName = "Studio 2";
            return config;
        }());
    });
    // Taken after the first failure. A failed attempt is expected to leave no listener behind, so
    // this number must still hold at the end.
    const std::size_t listenersBefore = road.rig.transport.listeners.size();
    const std::uint64_t delays[] = {1, 2, 4, 8, 15, 30, 30, 30};
    // Before retry i the log holds i + 1 failures: the first one and i retries. For i = 0 the loop
    // therefore waits while the count is 1. The failure is armed anew on each pass because it
    // covers one listener, and the 40 s limit, above the longest delay of 30 s, ends the wait if
    // no retry comes.
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        road.rig.transport.failNextListener = platform::quic::QuicError{"address in use"};
        const base::Instant from = road.rig.executor.now();
        while (road.rig.countLogs("Wi-Fi: cannot listen") == i + 1 && road.rig.executor.now() - from < 40_s) {
            road.rig.advance(10_ms);
        }
        const base::Duration waited = road.rig.executor.now() - from;
        // The clock moves in 10 ms steps, so both the start and the end of a wait are known only
        // to within one step. The 4 s delay passes at anything from 3.99 s to 4.01 s.
        EXPECT_GE(waited, base::Duration::seconds(delays[i]) - 10_ms) << "retry " << i;
        EXPECT_LE(waited, base::Duration::seconds(delays[i]) + 10_ms) << "retry " << i;
    }
    // One failure from the rename and eight from the retries.
    EXPECT_EQ(road.rig.countLogs("Wi-Fi: cannot listen"), 9U);
    const auto status = road.rig.lastStatus();
    const auto* failed = status->wifi.as<morvit_receiver::ReceiverStatus::Transport::Failed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->reason, "cannot listen: address in use");
    // Twice the longest delay, so a further retry on the 30 s rhythm would show up here.
    road.rig.advance(60_s, 1_s);
    EXPECT_EQ(road.rig.countLogs("Wi-Fi: cannot listen"), 9U);
    EXPECT_EQ(road.rig.transport.listeners.size(), listenersBefore);
}

// Takes one iPad through its whole visit: trusted, connected, drawing, falling silent with the pen
// and two keys down, and finally forgotten.
TEST(ReceiverWifi, ATrustedIpadSaysHelloDrawsAndIsReleasedWhenWifiFallsSilent) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    WifiPad pad(road.padKeys, "Drawing iPad");
    road.trust(pad);
    ASSERT_TRUE(road.connect(pad));
    EXPECT_EQ(road.peers(), 1U);
    EXPECT_TRUE(road.rig.logged("iPad connected over Wi-Fi: \"Drawing iPad\" " +
                                pad.identity.fingerprint().shortText()));
    road.rig.on([&] { EXPECT_TRUE(road.rig.receiver->holdsLatencyActivity()); });

    const struct {
        Kind kind;
        float x, y;
    } stroke[] = {{Kind::hover, 0.2f, 0.3f},
                  {Kind::contact, 0.25f, 0.3f},
                  {Kind::contact, 0.5f, 0.5f},
                  {Kind::lift, 0.5f, 0.5f}};
    for (const auto& step : stroke) {
        road.rig.executor.advanceBy(8_ms);
        ASSERT_TRUE(road.pen(pad, step.kind, step.x, step.y));
        road.rig.advance(10_ms, 1_ms);
    }
    road.rig.advance(100_ms, 1_ms);
    // Four samples make five actions. The first hover gives both proximityEnter and hover, the
    // first contact gives down, the second, at another place, gives drag, and the lift gives up.
    EXPECT_EQ(actions(road.rig.sink), (std::vector<ProbeAction>{proximityEnter, hover, down, drag, up}));
    EXPECT_EQ(road.rig.lastStatus()->controller->route, morvit_receiver::ReceiverRoute::wifi);

    // A new stroke with the space key and shift held, then silence: all three
    // are released after 350 ms of quiet and within one tick more.
    road.rig.executor.advanceBy(8_ms);
    ASSERT_TRUE(road.pen(pad, Kind::contact, 0.5f, 0.5f));
    road.rig.on([&] {
        // Encoded twice: the command becomes the payload of a control record, and the record is
        // then encoded for the control stream. An ASSERT inside a lambda leaves only the lambda,
        // so the test itself would carry on after a failure here.
        ASSERT_TRUE(pad.control->deliver(
            *ControlRecord::command(duroro_daved_core::SpikeCommand::holdKey(49, true).encode()).encode()));
    });
    // Key commands are rate limited: the second one a little later.
    road.rig.advance(100_ms, 1_ms);
    road.rig.on([&] {
        ASSERT_TRUE(
            pad.control->deliver(*ControlRecord::command(duroro_daved_core::SpikeCommand::holdModifiers(
                                                             tablet_protocol::KeyModifiers::shift, true)
                                                             .encode())
                                      .encode()));
    });
    // The quiet time is counted from this key command, not from the pen contact 100 ms earlier. If
    // commands did not count as a sign of life, the release could come from about 250 ms after
    // this point and break the lower bound below.
    const base::Instant lastPacketAt = road.rig.executor.now();
    // Long enough for the input to be posted, yet well short of the 350 ms after which it would be
    // released.
    road.rig.advance(60_ms, 1_ms);
    ASSERT_EQ(actions(road.rig.sink).back(), down);
    ASSERT_EQ(road.rig.sink.inputs().size(), 2U) << "space and shift are down";
    // The sink keeps the two presses in its list, so the releases are counted by name instead of
    // by the list's size. The pen counts as released once its last action is proximityExit.
    const auto allReleased = [&] {
        std::size_t ups = 0;
        for (const auto& input : road.rig.sink.inputs()) {
            ups += input.name() == "keyUp" || input.name() == "modifierUp" ? 1 : 0;
        }
        return ups == 2 && actions(road.rig.sink).back() == proximityExit;
    };
    // Steps of 1 ms keep the measured time exact to 1 ms, and the 1 s limit ends the loop if no
    // release comes.
    while (!allReleased() && road.rig.executor.now() - lastPacketAt < 1_s) {
        road.rig.advance(1_ms, 1_ms);
    }
    ASSERT_TRUE(allReleased());
    const base::Duration quiet = road.rig.executor.now() - lastPacketAt;
    EXPECT_GE(quiet, 350_ms);
    // 350 ms of quiet, up to 100 ms until the next tick, and 1 ms for the polling step make 451
    // ms.
    EXPECT_LE(quiet, 451_ms) << "within 350 ms and one 100 ms tick";
    const auto posted = actions(road.rig.sink);
    // The last action is proximityExit, so the one before it must be up: the pen is lifted before
    // it leaves, never taken away while still pressed.
    EXPECT_EQ(posted[posted.size() - 2], up);

    // Forgetting the iPad closes its connection.
    road.rig.on([&] { road.rig.receiver->forgetTrusted(pad.identity.fingerprint().hex()); });
    road.rig.advance(1_s);
    EXPECT_EQ(road.peers(), 0U);
    EXPECT_TRUE(road.rig.lastStatus()->trustedIPads.empty());
}

// Stops the receiver while the pen is down and lets the posting of the release fail. The failure
// must reach the log, the counter and the status the owner sees.
TEST(ReceiverWifi, AFailedReleaseIsCountedLoggedAndShown) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    WifiPad pad(road.padKeys, "Drawing iPad");
    road.trust(pad);
    ASSERT_TRUE(road.connect(pad));
    ASSERT_TRUE(road.pen(pad, Kind::hover, 0.5f, 0.5f));
    road.rig.advance(20_ms, 1_ms);
    ASSERT_TRUE(road.pen(pad, Kind::contact, 0.5f, 0.5f));
    road.rig.advance(60_ms, 1_ms);
    ASSERT_EQ(actions(road.rig.sink), (std::vector<ProbeAction>{proximityEnter, hover, down}));
    // Three actions have been posted so far, so the fourth attempt is the up that stopping the
    // receiver brings about.
    road.rig.sink.failAttempt(4);
    road.rig.on([&] { road.rig.receiver->stop(); });
    EXPECT_TRUE(road.rig.logged(
        "RELEASE FAILED: up (postingFailed(planned failure)). Click the physical mouse or trackpad once."));
    const auto status = road.rig.lastStatus();
    EXPECT_EQ(status->releaseFailures, 1);
    EXPECT_EQ(status->lastError, "Release failed: up");
    EXPECT_TRUE(status->attention);
}

TEST(ReceiverWifi, AnUntrustedIpadIsRefusedAtTheHandshake) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    // The pad is never trusted in this test, and with pairing closed as well nothing is left that
    // would let its certificate in.
    road.rig.on([&] { road.rig.receiver->closePairing(); });
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    WifiPad pad(road.padKeys, "Stranger");
    std::shared_ptr<MemoryConnectionGroup> group;
    // The connection is handed to the listener directly, without the road's connect, because the
    // test needs the group itself to see that the receiver never started it.
    road.rig.on([&] { group = road.listener().arrive(pad.identity.certificate()); });
    EXPECT_FALSE(group->started);
    EXPECT_EQ(road.peers(), 0U);
    EXPECT_EQ(road.rig.countLogs("Refused \"Stranger\" " + pad.identity.fingerprint().shortText() +
                                 ": not paired."),
              1U);
}

// Display requests on the control lane reach the display side with whether
// the iPad may ask; its link closing is reported to the display side too.
TEST(ReceiverWifi, DisplayRequestsArePassedOnWithTheirAllowedFlag) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    WifiPad pad(road.padKeys, "Drawing iPad");
    road.trust(pad);
    ASSERT_TRUE(road.connect(pad));
    const auto request = display_core::DisplayRequest::stop(7);
    // The request is dereferenced from here on, so the test must stop if none could be made.
    ASSERT_TRUE(request);
    road.rig.on(
        [&] { ASSERT_TRUE(pad.control->deliver(*ControlRecord::command(request->encode()).encode())); });
    std::vector<morvit_receiver::DisplayLinkEvent> displayEvents;
    // Rebuilds the list from all events so far, so earlier entries keep their places: the first
    // request stays at 0 and the second comes at 1. Clearing the list invalidates pointers into
    // it, so asked must not be used after the next collect.
    const auto collect = [&] {
        displayEvents.clear();
        for (const auto& event : road.rig.events) {
            if (const auto* d = event.as<morvit_receiver::ReceiverEvent::Display>()) {
                displayEvents.push_back(d->event);
            }
        }
    };
    collect();
    ASSERT_EQ(displayEvents.size(), 1U);
    const auto* asked = displayEvents[0].as<morvit_receiver::DisplayLinkEvent::Request>();
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(asked->allowed);
    EXPECT_EQ(asked->request, *request);

    // Forgotten, the same request is passed on as not allowed before the link closes.
    road.rig.on([&] {
        (void)road.rig.receiver->trust()->forget(pad.identity.fingerprint());
        // Removing the entry straight from the trusted list and delivering within the same call
        // lets the request arrive on a link that is still open. The receiver's own forgetTrusted
        // would close the connection.
        ASSERT_TRUE(pad.control->deliver(*ControlRecord::command(request->encode()).encode()));
    });
    collect();
    // At least two, not exactly two, since the end of the link may already have been reported
    // behind the second request.
    ASSERT_GE(displayEvents.size(), 2U);
    ASSERT_NE(displayEvents[1].as<morvit_receiver::DisplayLinkEvent::Request>(), nullptr);
    EXPECT_FALSE(displayEvents[1].as<morvit_receiver::DisplayLinkEvent::Request>()->allowed);
    road.rig.on([&] { pad.group->reportState(ConnectionState::failed, platform::quic::QuicError{"gone"}); });
    road.rig.advance(1_s);
    collect();
    ASSERT_FALSE(displayEvents.empty());
    EXPECT_NE(displayEvents.back().as<morvit_receiver::DisplayLinkEvent::Closed>(), nullptr);
}

// The radio is read off the receiver's queue while a Wi-Fi iPad holds the pen,
// and not again within 10 s.
TEST(ReceiverWifi, TheRadioIsReadWhileWifiHoldsThePenAndNotAgainWithinTenSeconds) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    WifiPad pad(road.padKeys, "Drawing iPad");
    road.trust(pad);
    ASSERT_TRUE(road.connect(pad));
    road.rig.radio.reading = morvit_link::RadioReading(morvit_link::RadioBand::ghz5, -52);
    // The pen hovers all along, so the iPad keeps the pen.
    const auto hover = [&](base::Duration total) {
        // A sample every 100 ms stays well inside the 350 ms of silence after which the pen would
        // be released. A total of 2500 ms sends 25 samples.
        for (base::Duration done; done < total; done += 100_ms) {
            ASSERT_TRUE(road.pen(pad, Kind::hover, 0.2f, 0.2f));
            road.rig.advance(100_ms, 10_ms);
        }
    };
    hover(2500_ms);
    EXPECT_EQ(road.rig.radio.reads, 1);
    road.rig.on([&] { EXPECT_EQ(road.rig.receiver->radio(), road.rig.radio.reading); });

    // The next assessments, 2 s apart, do not read it again within 10 s.
    road.rig.radio.reading.reset();
    // With the reading emptied, another read would bring back nothing. The value still present
    // afterwards is therefore the one kept from the first read. About 4 s have passed by then,
    // well short of 10 s.
    hover(1500_ms);
    EXPECT_EQ(road.rig.radio.reads, 1);
    road.rig.on([&] { EXPECT_TRUE(road.rig.receiver->radio().has_value()); });
}

// Command packets leave one outcome line in the keys log, naming the route;
// a refused chord is offered to the owner.
TEST(ReceiverWifi, CommandOutcomesGoToTheKeysLog) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    WifiPad pad(road.padKeys, "Drawing iPad");
    road.trust(pad);
    ASSERT_TRUE(road.connect(pad));
    // Key code 0 with command is not an allowed chord.
    const auto refused =
        duroro_daved_core::SpikeCommand::keystroke(0, tablet_protocol::KeyModifiers::command).encode();
    road.rig.on([&] { ASSERT_TRUE(pad.control->deliver(*ControlRecord::command(refused).encode())); });
    // The clock is not advanced after the delivery: the outcome line has to be there as soon as
    // the record has been handled.
    ASSERT_EQ(road.rig.keyLines.size(), 1U);
    EXPECT_TRUE(road.rig.keyLines[0].ends_with(" from Wi-Fi")) << road.rig.keyLines[0];
    bool offered = false;
    // Connecting leaves events of its own in the list, so the whole list is searched and no
    // position is assumed.
    for (const auto& event : road.rig.events) {
        offered = offered || event.as<morvit_receiver::ReceiverEvent::KeyChordRefused>() != nullptr;
    }
    EXPECT_TRUE(offered);
}

// The cable takes the pen from Wi-Fi at once, without the quiet time another
// Wi-Fi link would have to wait for.
TEST(ReceiverWifi, TheCableTakesOverFromWifiAtOnce) {
    WifiRoad road(true);
    ASSERT_TRUE(road.rig.receiver && road.rig.daemon);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    // Both links are given this one key, so the receiver sees the same iPad on the cable and on
    // Wi-Fi, not two devices.
    const auto key = platform::crypto::P256PrivateKey::generate(platform::crypto::systemRandom()).value();
    WifiPad pad(key, "Drawing iPad");
    road.trust(pad);
    ASSERT_TRUE(road.connect(pad));
    ASSERT_TRUE(road.pen(pad, Kind::hover, 0.2f, 0.2f));
    road.rig.advance(20_ms, 1_ms);
    ASSERT_EQ(road.rig.lastStatus()->controller->route, morvit_receiver::ReceiverRoute::wifi);

    CableIPad cable("Drawing iPad", true, key);
    road.rig.daemon->attach(fake_usbmuxd::FakeUsbmuxd::Device{.deviceID = 1});
    // Up to 300 rounds of 10 ms, so the cable has 3 s to be admitted. Each round first lets the
    // receiver work and then pumps the cable's side of the exchange.
    for (int i = 0; i < 300 && !cable.isAdmitted(); ++i) {
        road.rig.advance(10_ms);
        cable.pump(*road.rig.daemon, 1, road.rig.executor.now());
        // The Wi-Fi link keeps hovering meanwhile.
        (void)road.pen(pad, Kind::hover, 0.2f, 0.2f);
    }
    ASSERT_TRUE(cable.isAdmitted());
    // A fresh Wi-Fi sample just 5 ms before the cable's first one. The switch below then cannot be
    // put down to Wi-Fi having gone quiet.
    ASSERT_TRUE(road.pen(pad, Kind::hover, 0.21f, 0.2f));
    road.rig.advance(5_ms, 1_ms);
    ASSERT_TRUE(cable.send(*road.rig.daemon, 1, ReceiverRig::pen(Kind::hover, 1, 0.5f, 0.5f)));
    road.rig.advance(10_ms);
    EXPECT_EQ(road.rig.lastStatus()->controller->route, morvit_receiver::ReceiverRoute::usb);
    EXPECT_EQ(road.rig.countLogs("Controller switched to USB device 1 #1"), 1U);
}

// One iPad on four Wi-Fi connections and on the cable: five endpoints for a
// core that tracks four. The cable's admission evicts one Wi-Fi link, and the
// ticks after it evict nobody else.
TEST(ReceiverWifi, FiveEndpointsSettleAfterOneEviction) {
    WifiRoad road(true);
    ASSERT_TRUE(road.rig.receiver && road.rig.daemon);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    const auto key = platform::crypto::P256PrivateKey::generate(platform::crypto::systemRandom()).value();
    std::vector<std::unique_ptr<WifiPad>> connections;
    for (int i = 0; i < 4; ++i) {
        connections.push_back(std::make_unique<WifiPad>(key, "Drawing iPad"));
        // Trusting the first pad is enough, as the other three use the same key and so have the
        // same fingerprint.
        if (i == 0) {
            road.trust(*connections.back());
        }
        ASSERT_TRUE(road.connect(*connections.back()));
        road.rig.advance(100_ms);
    }
    // These four fill every place the core has, so the cable can come in only if one of them goes.
    ASSERT_EQ(road.peers(), 4U);

    CableIPad cable("Drawing iPad", true, key);
    road.rig.daemon->attach(fake_usbmuxd::FakeUsbmuxd::Device{.deviceID = 1});
    for (int i = 0; i < 300 && !cable.isAdmitted(); ++i) {
        road.rig.advance(10_ms);
        cable.pump(*road.rig.daemon, 1, road.rig.executor.now());
    }
    ASSERT_TRUE(cable.isAdmitted());
    road.rig.advance(1_s);
    EXPECT_EQ(road.rig.countLogs("iPad connected over USB"), 1U);
    const std::string evicted = "Wi-Fi \"Drawing iPad\": evicted for a new connection";
    EXPECT_EQ(road.rig.countLogs(evicted), 1U);
    // Many ticks later, past the core's 5 s idle eviction, still only that one
    // link went: each tick keeps the live links the core tracks, and never
    // admits one in a way that evicts another. The iPads keep their links alive.
    for (int i = 0; i < 80; ++i) {
        road.rig.advance(100_ms);
        cable.pump(*road.rig.daemon, 1, road.rig.executor.now());
        // Every fifth round of 100 ms, so the links are refreshed every 500 ms over the 8 s of the
        // loop, far more often than the 5 s idle limit. The evicted pad is still in the list,
        // which is why the result of its keepAlive is ignored.
        if (i % 5 == 0) {
            road.rig.on([&] {
                for (const auto& connection : connections) {
                    (void)connection->keepAlive(road.rig.executor.now());
                }
            });
        }
    }
    EXPECT_EQ(road.rig.countLogs(evicted), 1U);
    EXPECT_EQ(road.rig.countLogs("iPad disconnected from Wi-Fi"), 1U);
    EXPECT_EQ(road.peers(), 3U);
    // Every live link is still tracked by the core: none was dropped silently.
    road.rig.on([&] {
        const auto& arbiter = road.rig.receiver->core().arbiter();
        // Three Wi-Fi links and the cable. The loop below then checks the Wi-Fi peers one by one,
        // since the right total alone could hide a stale entry standing in for a live link.
        EXPECT_EQ(arbiter.entries().size(), 4U);
        for (const auto& [peer, certificate] : road.rig.receiver->wifiPeers()) {
            EXPECT_TRUE(arbiter.routeOf(morvit_receiver::ReceiverEndpoint::wifi(peer))) << peer.description();
        }
    });
}

}  // namespace
}  // namespace receiver_wifi_tests
}  // namespace receiver_peers
