/*
 * Checks the link messages that carry no pen input: peer info and catalog revisions, app picker
 * requests, app key edits, front app watches and away watches. The tests send encoded messages at
 * chosen instants and compare the result or the refusal reason, then the counters. What differs
 * between the messages is who may send them, how closely they may follow each other and whether
 * the input switch matters. Several calls that look like queries also count what they grant, so
 * the expected totals depend on how often the test calls them.
 */
#include "SpikeReceiverCoreTests.h"

namespace duroro_daved_core::receiver_core_tests {
namespace {

using link_framing::AppPickerRequest;
using link_framing::FrontApp;
using link_framing::FrontAppWatch;

Bytes watch(bool on) {
    return FrontAppWatch{on}.encode();
}

// The core notes the revision it last told a peer as already known, so a peer is not sent the same
// catalog twice. A peer info with an older number corrects that note and may bring the catalog
// again, if the sender is in control and 2 s have passed.
TEST_F(SpikeReceiverCoreTest, PeerInfoAsksForTheCatalogOnlyWhenItIsBehind) {
    admit("A");
    admit("B");
    EXPECT_EQ(send("A", peerInfo(3), start),
              Result::peerInfo(*link_framing::PeerInfo::decode(peerInfo(3)), false))
        << "no catalog yet";
    // A reported 3 and is behind 5. B is tracked but has sent no peer info, so it is not named.
    EXPECT_EQ(core.setCatalogRevision(5, start + ms), std::vector<std::string>{"A"});
    EXPECT_EQ(core.peers().at("A").knownCatalogRevision, 5u);

    takeControl("A", 1, start + 2 * seconds);
    struct Case {
        const char* name;
        std::string endpoint;
        std::uint32_t known;
        base::Instant at;
        bool sendCatalog;
    };
    // The catalog goes out at 4 s, so the request at 5 s is only 1 s later and gets none. B asks
    // at 8 s, well past any spacing, which leaves control as the reason for its refusal.
    const Case cases[] = {
        {"already current", "A", 5, start + 3 * seconds, false},
        {"behind", "A", 4, start + 4 * seconds, true},
        {"behind again within 2 s", "A", 4, start + 5 * seconds, false},
        {"behind but not in control", "B", 4, start + 8 * seconds, false},
    };
    std::uint32_t sequence = 1;
    for (const Case& c : cases) {
        // A keeps drawing, so it stays in control.
        send("A", pen(++sequence, Kind::hover), c.at - 10 * ms);
        const Result result = send(c.endpoint, peerInfo(c.known), c.at);
        EXPECT_EQ(result, Result::peerInfo(*link_framing::PeerInfo::decode(peerInfo(c.known)), c.sendCatalog))
            << c.name;
    }
    // B is kept as it sent itself and shows once it controls.
    EXPECT_EQ(core.peers().at("B").knownCatalogRevision, 4u);
    EXPECT_EQ(send("X", peerInfo(4), start + 9 * seconds), Result::ignored(Reason::untracked));
    // Five peer infos were accepted: one before the loop and four in it. The two catalogs are the
    // one announced with revision 5 and the one for the row named behind.
    EXPECT_EQ(core.stats().peerInfos, 5);
    EXPECT_EQ(core.stats().catalogsSent, 2);
    EXPECT_EQ(core.stats().malformed, 1);
}

TEST_F(SpikeReceiverCoreTest, CatalogRevisionsNameTheEndpointsToTell) {
    admit("A");
    admit("B");
    admit("C");
    send("A", peerInfo(7), start);
    send("B", peerInfo(6), start);
    // Revision 0 names nobody, although both peers report other numbers.
    EXPECT_EQ(core.setCatalogRevision(0, start + ms), std::vector<std::string>{});
    EXPECT_EQ(core.setCatalogRevision(7, start + ms), std::vector<std::string>{"B"});
    EXPECT_EQ(core.setCatalogRevision(7, start + 2 * ms), std::vector<std::string>{});
    // B was told of revision 7 just 2 ms earlier and is named again: a new revision is not held
    // back by the 2 s spacing that applies to requests.
    EXPECT_EQ(core.setCatalogRevision(8, start + 3 * ms), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(core.stats().catalogsSent, 3);

    // A catalog request: only with a catalog, from a known peer in control, spaced 2 s.
    EXPECT_FALSE(core.mayReceiveCatalog("C", start + seconds));
    // A true answer is booked as a catalog sent and starts the spacing, so call this once per
    // request. A is granted at 1 s and refused at 2 s; the grants to A and B take the count from 3
    // to 5.
    EXPECT_TRUE(core.mayReceiveCatalog("A", start + seconds));
    EXPECT_FALSE(core.mayReceiveCatalog("A", start + 2 * seconds));
    EXPECT_TRUE(core.mayReceiveCatalog("B", start + 3 * seconds));
    EXPECT_EQ(core.stats().catalogsSent, 5);
}

// Lists and icons have separate limits: a list needs spacing, while icons may come in a burst up
// to a total. With no controller any tracked endpoint may ask; once there is one, others are
// refused.
TEST_F(SpikeReceiverCoreTest, AppPickerRequestsAreLimitedByKind) {
    admit("A");
    admit("B");
    const Bytes list = AppPickerRequest::installedApps().encode();
    const Bytes icon = AppPickerRequest::icon("com.example.Paint")->encode();
    EXPECT_EQ(send("A", list, start), Result::appPicker(AppPickerRequest::installedApps()));
    EXPECT_EQ(send("A", list, start + 500 * ms), Result::ignored(Reason::appKeysRateLimited));
    // Icons have their own allowance: 120 in 10 s, with no spacing.
    for (int n = 0; n < 120; ++n) {
        ASSERT_NE(send("A", icon, start + 500 * ms).as<Result::AppPicker>(), nullptr) << n;
    }
    EXPECT_EQ(send("A", icon, start + 500 * ms), Result::ignored(Reason::appKeysRateLimited));
    // The list refused at 500 ms did not restart the spacing, which still runs from the accepted
    // one at 0 ms.
    EXPECT_NE(send("A", list, start + 1000 * ms).as<Result::AppPicker>(), nullptr);

    takeControl("A", 1, start + 2 * seconds);
    EXPECT_EQ(send("B", list, start + 2 * seconds + ms), Result::ignored(Reason::appKeysNotFromController));
    // Input being off does not matter to the picker.
    core.setInputEnabled(false);
    EXPECT_NE(send("A", list, start + 4 * seconds).as<Result::AppPicker>(), nullptr);
    // Accepted are 120 icons and 3 lists. Refused are the early list, icon 121 and B's list.
    EXPECT_EQ(core.stats().pickerRequests, 123);
    EXPECT_EQ(core.stats().pickerRequestsRefused, 3);
}

// An edit must pass three tests: it comes from the controller, it is not too close to the last
// accepted one, and input is on. The picker, by contrast, keeps working while input is off.
TEST_F(SpikeReceiverCoreTest, AppKeyEditsNeedControlInputAndSpacing) {
    admit("A");
    admit("B");
    takeControl("A", 1, start);
    const auto edit = *link_framing::AppKeyEdit::add("com.example.Paint");
    EXPECT_EQ(send("B", edit.encode(), start + ms), Result::ignored(Reason::appKeysNotFromController));
    EXPECT_EQ(send("A", edit.encode(), start + ms), Result::appKeyEdit(edit));
    EXPECT_EQ(send("A", edit.encode(), start + 100 * ms), Result::ignored(Reason::appKeyEditRateLimited));
    core.setInputEnabled(false);
    EXPECT_EQ(send("A", edit.encode(), start + seconds), Result::ignored(Reason::inputPaused));
    EXPECT_EQ(core.stats().appKeyEdits, 1);
    EXPECT_EQ(core.stats().appKeyEditsRefused, 3);
}

TEST_F(SpikeReceiverCoreTest, FrontAppWatchesAndNotices) {
    admit("A");
    admit("B");
    EXPECT_EQ(core.setFrontApp("com.example.Paint", start), std::vector<std::string>{});
    const FrontApp paint = *FrontApp::make("com.example.Paint");
    EXPECT_EQ(send("A", watch(true), start), Result::frontAppWatch(true, paint));
    // A repeat after 100 ms is still accepted as a watch, but the reply carries no app. B's first
    // watch shortly after does get one.
    EXPECT_EQ(send("A", watch(true), start + 100 * ms), Result::frontAppWatch(true, std::nullopt));
    EXPECT_EQ(send("B", watch(true), start + 300 * ms), Result::frontAppWatch(true, paint));

    EXPECT_EQ(core.setFrontApp("com.example.Mail", start + seconds), (std::vector<std::string>{"A", "B"}));
    const Core::Stats before = core.stats();
    // Setting the same app again names nobody and leaves all counters untouched, so a caller may
    // repeat it freely.
    EXPECT_EQ(core.setFrontApp("com.example.Mail", start + seconds), std::vector<std::string>{});
    EXPECT_EQ(core.stats(), before);

    // Once A controls, B is no longer told; a watch turned off ends the notices.
    takeControl("A", 1, start + 2 * seconds);
    EXPECT_EQ(send("B", watch(true), start + 2 * seconds),
              Result::ignored(Reason::frontAppNotFromController));
    EXPECT_EQ(core.setFrontApp(std::nullopt, start + 2 * seconds), std::vector<std::string>{"A"});
    EXPECT_EQ(send("A", watch(false), start + 2500 * ms), Result::frontAppWatch(false, std::nullopt));
    EXPECT_EQ(core.setFrontApp("com.example.Paint", start + 2500 * ms), std::vector<std::string>{});
    EXPECT_EQ(core.stats().frontAppWatches, 4);
    EXPECT_EQ(core.stats().frontAppWatchesRefused, 1);
    // Reports count replies that carry an app as well as notices: 2 replies, 2 notices for Mail
    // and 1 to A when no app is in front.
    EXPECT_EQ(core.stats().frontAppReports, 5);
}

// Any tracked endpoint may ask to be told, whether or not it is in control and even while input is
// off.
TEST_F(SpikeReceiverCoreTest, MacAwayWatchesNeedOnlyTracking) {
    admit("A");
    admit("B");
    takeControl("A", 1, start);
    const Bytes away = link_framing::MacAwayWatch{}.encode();
    core.setInputEnabled(false);
    EXPECT_EQ(send("B", away, start + ms), Result::awayWatch());
    EXPECT_EQ(send("X", away, start + ms), Result::ignored(Reason::untracked));
    EXPECT_EQ(core.awayNoticeTargets(), std::vector<std::string>{"B"});
    send("A", away, start + 2 * ms);
    EXPECT_EQ(core.awayNoticeTargets(), (std::vector<std::string>{"A", "B"}));
    core.removeEndpoint("B");
    EXPECT_EQ(core.awayNoticeTargets(), std::vector<std::string>{"A"});
    EXPECT_EQ(core.stats().awayWatches, 2);
    // Asking for the targets counts them as notified: the three calls returned 1, 2 and 1 names,
    // which makes 4.
    EXPECT_EQ(core.stats().awayNotices, 4);
}

}  // namespace
}  // namespace duroro_daved_core::receiver_core_tests
