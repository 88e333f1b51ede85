#include <gtest/gtest.h>

#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/SpikeCommand.h"
#include "LinkFraming/MacAway.h"
#include "TabletProtocol/MacKeys.h"
#include "testing/ReceiverPeers/CableIPad.h"
#include "testing/ReceiverPeers/ReceiverRig.h"

namespace receiver_peers {
namespace {

using duroro_daved_core::ProbeAction;
using duroro_daved_core::SpikePacket;
using fake_usbmuxd::FakeUsbmuxd;
using Kind = SpikePacket::Kind;
using enum ProbeAction;

constexpr std::int64_t deviceID = 1;

std::vector<ProbeAction> actions(const recording_sink::RecordingSink& sink) {
    std::vector<ProbeAction> out;
    for (const auto& event : sink.events()) {
        out.push_back(event.action);
    }
    return out;
}

// The receiver with the cable route on, and the iPad at the other end of the fake usbmuxd.
struct CableRoad {
    CableRoad() : rig(true) {
        if (rig.daemon && rig.make(rig.configuration(false, true))) {
            rig.start();
            rig.settle();
        }
    }
    bool ready() const { return rig.daemon && rig.receiver; }

    // Runs virtual time with the iPad answering what the computer sends.
    void drive(base::Duration total) {
        for (base::Duration done; done < total; done += 10_ms) {
            rig.executor.advanceBy(10_ms);
            rig.settle();
            pad.pump(*rig.daemon, deviceID, rig.executor.now());
            rig.settle();
        }
    }
    template <class Until>
    bool driveUntil(Until until, base::Duration limit = 5_s) {
        for (base::Duration done; done < limit; done += 10_ms) {
            if (until()) {
                return true;
            }
            drive(10_ms);
        }
        return until();
    }
    std::optional<morvit_usb::UsbLinkID> link() {
        std::optional<morvit_usb::UsbLinkID> found;
        rig.on([&] {
            const auto links = rig.receiver->cables().links();
            if (!links.empty()) {
                found = links.front();
            }
        });
        return found;
    }
    bool admitted() {
        bool yes = false;
        const auto l = link();
        rig.on([&] {
            yes = l && rig.receiver->cables().isAdmitted(*l) &&
                  rig.receiver->core().arbiter().routeOf(morvit_receiver::ReceiverEndpoint::usb(*l));
        });
        return yes;
    }
    // One pen packet from the iPad, 8 ms after the last.
    bool pen(Kind kind, float x, float y) {
        drive(10_ms);
        return pad.send(*rig.daemon, deviceID, ReceiverRig::pen(kind, ++sequence, x, y));
    }
    // Plugs in a trusted iPad and waits until it is admitted.
    bool plugInTrusted() {
        rig.on([&] { (void)rig.receiver->trust()->pinWired(pad.fingerprint(), pad.label(), false); });
        rig.daemon->attach(FakeUsbmuxd::Device{.deviceID = deviceID});
        return driveUntil([&] { return pad.isAdmitted() && admitted(); });
    }

    // Plugs in an iPad that is not trusted and waits until the owner is offered it.
    bool plugInOffered() {
        rig.daemon->attach(FakeUsbmuxd::Device{.deviceID = deviceID});
        return driveUntil([&] {
            const auto status = rig.lastStatus();
            return status && status->cableOffer.has_value();
        });
    }

    ReceiverRig rig;
    CableIPad pad;
    std::uint32_t sequence = 0;
};

TEST(ReceiverCable, AnUntrustedIpadIsOfferedPinnedDrawsAndIsClosedAsRevokedWhenForgotten) {
    CableRoad road;
    ASSERT_TRUE(road.ready());
    // Proven, not trusted: the owner sees an offer naming the iPad.
    ASSERT_TRUE(road.plugInOffered());
    EXPECT_EQ(road.rig.lastStatus()->cableOffer->fingerprintHex, road.pad.fingerprint().hex());
    // The log words the question as the panel and the iPad page put it, with the answer that pairs.
    EXPECT_TRUE(
        road.rig.logged("Pair this iPad to use it: the tray panel and Settings \u203A iPad ask \"Allow "
                        "Drawing iPad?\". Check "
                        "that the iPad shows the same code, then click Allow."));
    EXPECT_FALSE(road.admitted());
    EXPECT_EQ(road.rig.lastStatus()->links, 0) << "an offer waiting for its answer connects nothing";
    // Input before admission never reaches the sink.
    EXPECT_FALSE(road.pad.send(*road.rig.daemon, deviceID, ReceiverRig::pen(Kind::hover, 1, 0.5f, 0.5f)));

    const auto link = road.link();
    ASSERT_TRUE(link);
    road.rig.on([&] { road.rig.receiver->pairOverUsb(*link); });
    ASSERT_TRUE(road.driveUntil([&] { return road.admitted(); }));
    EXPECT_TRUE(road.rig.logged("Paired over USB: \"Drawing iPad\" " + road.pad.fingerprint().shortText() +
                                " may now use the cable and Wi-Fi."));
    EXPECT_EQ(road.rig.lastStatus()->trustedIPads.size(), 1U);
    EXPECT_EQ(road.rig.lastStatus()->trustedIPads[0].pairedBy, "USB cable");
    EXPECT_EQ(road.rig.lastStatus()->links, 1);

    // A stroke lands as tablet events, ending where the stroke ends.
    ASSERT_TRUE(road.pen(Kind::hover, 0.20f, 0.30f));
    ASSERT_TRUE(road.pen(Kind::contact, 0.22f, 0.32f));
    ASSERT_TRUE(road.pen(Kind::contact, 0.40f, 0.45f));
    ASSERT_TRUE(road.pen(Kind::lift, 0.40f, 0.45f));
    ASSERT_TRUE(road.pen(Kind::exitProximity, 0.40f, 0.45f));
    road.drive(20_ms);
    EXPECT_EQ(actions(road.rig.sink),
              (std::vector<ProbeAction>{proximityEnter, hover, down, drag, up, proximityExit}));
    const auto events = road.rig.sink.events();
    EXPECT_NEAR(events[4].sample.location.x, 0.40 * 1920, 1.0);
    EXPECT_NEAR(events[4].sample.location.y, 0.45 * 1080, 1.0);
    EXPECT_EQ(road.rig.lastStatus()->controller->route, morvit_receiver::ReceiverRoute::usb);

    // Forgetting the iPad closes its link as revoked at the next tick.
    road.rig.on([&] { road.rig.receiver->forgetTrusted(road.pad.fingerprint().hex()); });
    road.drive(200_ms);
    EXPECT_TRUE(road.rig.logged("USB: " + link->description() + " closed: this iPad was forgotten."));
    road.rig.on([&] { EXPECT_FALSE(road.rig.receiver->cables().contains(*link)); });
}

// While the key store keeps a cable pairing that was allowed, which a slow keyring can take many
// seconds over, the status names the iPad whose pairing is being kept; once stored it names none.
TEST(ReceiverCable, TheStatusNamesTheCablePairingBeingKept) {
    CableRoad road;
    ASSERT_TRUE(road.ready());
    ASSERT_TRUE(road.plugInOffered());
    const auto link = road.link();
    ASSERT_TRUE(link);
    std::optional<std::string> keeping;
    // The store's work waits on the queue behind this call, as behind a keyring that takes its time.
    road.rig.executor.invokeSync([&] {
        road.rig.receiver->pairOverUsb(*link);
        keeping = road.rig.receiver->status().keepingCablePairing;
    });
    EXPECT_EQ(keeping, road.pad.fingerprint().hex());
    ASSERT_TRUE(road.driveUntil([&] { return road.admitted(); }));
    EXPECT_EQ(road.rig.lastStatus()->keepingCablePairing, std::nullopt);
}

// What the sink let go of so far: the pen out of proximity, the held space
// key and the held shift.
struct Released {
    bool pen = false;
    bool key = false;
    bool modifier = false;
    bool all() const { return pen && key && modifier; }
};

Released released(const recording_sink::RecordingSink& sink) {
    Released out;
    const auto posted = actions(sink);
    out.pen = !posted.empty() && posted.back() == proximityExit;
    for (const auto& input : sink.inputs()) {
        if (const auto* key = std::get_if<duroro_daved_core::SyntheticInput::Key>(&input.value())) {
            out.key = out.key || (key->code == 49 && !key->down);
        }
        out.modifier = out.modifier || input.name() == "modifierUp";
    }
    return out;
}

// Unplugging the cable or losing usbmuxd mid-stroke, with the space key and
// shift held, releases all three at once: no waiting for the 350 ms of quiet.
TEST(ReceiverCable, UnplugAndDaemonLossReleaseThePenKeyAndModifierAtOnce) {
    struct Case {
        const char* name;
        void (*cut)(FakeUsbmuxd&);
    };
    const Case cases[] = {
        {"unplug", [](FakeUsbmuxd& daemon) { daemon.detach(deviceID); }},
        {"usbmuxd gone", [](FakeUsbmuxd& daemon) { daemon.stopDaemon(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CableRoad road;
        ASSERT_TRUE(road.ready());
        ASSERT_TRUE(road.plugInTrusted());
        ASSERT_TRUE(road.pen(Kind::hover, 0.2f, 0.3f));
        ASSERT_TRUE(road.pen(Kind::contact, 0.3f, 0.3f));
        ASSERT_TRUE(road.pad.send(*road.rig.daemon, deviceID,
                                  duroro_daved_core::SpikeCommand::holdKey(49, true).encode()));
        // Key commands are rate limited: the second one a little later.
        road.drive(100_ms);
        ASSERT_TRUE(road.pad.send(
            *road.rig.daemon, deviceID,
            duroro_daved_core::SpikeCommand::holdModifiers(tablet_protocol::KeyModifiers::shift, true)
                .encode()));
        road.drive(10_ms);
        ASSERT_EQ(actions(road.rig.sink).back(), down);
        ASSERT_EQ(road.rig.sink.inputs().size(), 2U) << "space and shift are down";
        ASSERT_FALSE(released(road.rig.sink).key);

        const base::Instant cutAt = road.rig.executor.now();
        c.cut(*road.rig.daemon);
        while (!released(road.rig.sink).all() && road.rig.executor.now() - cutAt < 1_s) {
            road.rig.executor.advanceBy(1_ms);
            road.rig.settle();
        }
        EXPECT_TRUE(released(road.rig.sink).all());
        EXPECT_LE(road.rig.executor.now() - cutAt, 5_ms) << "released at once, not after the quiet time";
        const auto posted = actions(road.rig.sink);
        EXPECT_EQ(posted[posted.size() - 2], up);
    }
}

// Suspending for sleep tells the iPad that asked why its link closes, sealed
// on its cable, then closes the link with nothing held.
// The desktop's scroll direction is read (a wake-up of its settings service)
// only while an iPad is linked.
TEST(ReceiverCable, TheScrollDirectionIsReadOnlyWhileAnIpadIsLinked) {
    CableRoad road;
    ASSERT_TRUE(road.ready());
    road.drive(5_s);
    const int idle = road.rig.scrolling.reads;
    road.drive(10_s);
    EXPECT_EQ(road.rig.scrolling.reads, idle) << "no iPad: not read";

    ASSERT_TRUE(road.plugInTrusted());
    road.rig.scrolling.natural = true;
    const int linked = road.rig.scrolling.reads;
    road.drive(2_s);
    EXPECT_GE(road.rig.scrolling.reads - linked, 3);
    road.rig.on([&] { EXPECT_TRUE(road.rig.receiver->core().scroll().natural()); });
}

TEST(ReceiverCable, SleepTellsTheWatchingIpadWhyTheLinkCloses) {
    CableRoad road;
    ASSERT_TRUE(road.ready());
    ASSERT_TRUE(road.plugInTrusted());
    ASSERT_TRUE(road.pad.send(*road.rig.daemon, deviceID, link_framing::MacAwayWatch{}.encode()));
    road.drive(20_ms);
    const std::size_t before = road.pad.received().size();
    const std::uint64_t epoch = road.rig.receiver->suspend(link_framing::MacAway::Reason::asleep);
    EXPECT_EQ(epoch, 1U);
    EXPECT_TRUE(road.rig.logged("Told the iPad why the link closes (asleep)."));
    road.drive(50_ms);
    bool told = false;
    for (std::size_t i = before; i < road.pad.received().size(); ++i) {
        if (auto away = link_framing::MacAway::decode(road.pad.received()[i])) {
            told = away->reason == link_framing::MacAway::Reason::asleep;
        }
    }
    EXPECT_TRUE(told);
    EXPECT_FALSE(road.rig.lastStatus()->running);
}

// A suspension asked mid-stroke comes back with its epoch at once, before the
// receiver's queue ran it; the queue runs it ahead of the samples it handles
// later, so the stroke ends with the release and nothing is drawn after it.
TEST(ReceiverCable, ASuspensionHandedOverMidStrokeComesBeforeTheSamplesBehindIt) {
    CableRoad road;
    ASSERT_TRUE(road.ready());
    ASSERT_TRUE(road.plugInTrusted());
    ASSERT_TRUE(road.pad.send(*road.rig.daemon, deviceID, link_framing::MacAwayWatch{}.encode()));
    ASSERT_TRUE(road.pen(Kind::hover, 0.2f, 0.3f));
    ASSERT_TRUE(road.pen(Kind::contact, 0.3f, 0.3f));
    road.drive(10_ms);
    const auto link = road.link();
    ASSERT_TRUE(link);
    const auto endpoint = morvit_receiver::ReceiverEndpoint::usb(*link);
    const auto sample = [&](float x) {
        road.rig.executor.post([&road, endpoint, x] {
            road.rig.receiver->handleDatagram(ReceiverRig::pen(Kind::contact, ++road.sequence, x, 0.3f),
                                              endpoint, road.rig.executor.now());
        });
    };
    // A sample the queue handles draws ...
    sample(0.35f);
    road.rig.settle();
    ASSERT_EQ(actions(road.rig.sink).back(), drag);
    const std::size_t before = actions(road.rig.sink).size();

    std::optional<std::uint64_t> reported;
    const std::uint64_t epoch =
        road.rig.receiver->suspendThen(link_framing::MacAway::Reason::asleep, [&](std::uint64_t done) {
            EXPECT_TRUE(road.rig.executor.isCurrent());
            reported = done;
        });
    EXPECT_EQ(epoch, 1U);
    EXPECT_FALSE(reported);
    EXPECT_EQ(actions(road.rig.sink).size(), before) << "the suspension ran on the asking thread";
    // ... one it handles after the suspension does not.
    sample(0.40f);
    road.drive(50_ms);
    EXPECT_EQ(reported, 1U);
    const auto posted = actions(road.rig.sink);
    EXPECT_EQ(std::vector<ProbeAction>(posted.begin() + static_cast<std::ptrdiff_t>(before), posted.end()),
              (std::vector<ProbeAction>{up, proximityExit}));
    EXPECT_TRUE(road.rig.logged("Told the iPad why the link closes (asleep)."));
    EXPECT_FALSE(road.rig.lastStatus()->running);
}

TEST(ReceiverCable, AnIpadThatNeverProvesItselfIsClosedAfterFiveSeconds) {
    CableRoad road;
    ASSERT_TRUE(road.ready());
    road.rig.daemon->attach(FakeUsbmuxd::Device{.deviceID = deviceID});
    // The iPad stays silent: no pump.
    for (int i = 0; i < 60; ++i) {
        road.rig.advance(100_ms);
    }
    EXPECT_GE(road.rig.countLogs("USB: USB device 1 #1 closed: no identity proof in time."), 1U);
}

}  // namespace
}  // namespace receiver_peers
