/*
 * Runs a whole drawing session with a lost cable on virtual time, then checks what the diagnostics
 * make of it. RecordedSession does the drawing in its constructor, and each test builds its own,
 * so no state passes between them. The first test compares the collector with the receiver's own
 * status; the other two encode the receiver's and the iPad's reports and put them through their
 * audits, and the second also tampers with its report to see it refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "MorvitDiagnostics/DiagnosticsExport.h"
#include "MorvitDiagnostics/SendQueueReport.h"
#include "testing/DiagnosticsSession/CableDiagnosticsSession.h"

namespace diagnostics_session {
namespace {

using namespace base::literals;
using namespace morvit_diagnostics;
using Kind = DiagEvent::Kind;

// 23:59:30 on the last day of a year. Both file names are derived from it: the receiver's ends in
// 2359, the iPad's in 235930 with the seconds.
const WallTime created = WallTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 31)) + std::chrono::hours(23) +
                         std::chrono::minutes(59) + std::chrono::seconds(30);

// Writes the file as the share sheet would be handed it: only bytes that passed.
bool share(const std::expected<std::string, DiagnosticsExport::Error>& bytes, const std::filesystem::path& folder) {
    // Returns before the stream is opened, so a refused report leaves not even an empty file
    // behind.
    if (!bytes) {
        return false;
    }
    std::ofstream(folder / DiagnosticsExport::fileName(created), std::ios::binary) << *bytes;
    return true;
}

// The process id keeps parallel test programs apart and the counter keeps folders within one
// program apart. The destructor also runs when an ASSERT leaves the test early.
struct TempFolder {
    TempFolder() {
        path = std::filesystem::temp_directory_path() /
               ("diagnostics-share-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    bool empty() const { return std::filesystem::is_empty(path); }
    std::filesystem::path path;
    static inline int counter = 0;
};

// Draws, loses the cable for two seconds, plugs it in again and draws on.
struct RecordedSession {
    RecordedSession() {
        if (!session.ready()) {
            return;
        }
        // Started before the cable is plugged in, so the recording covers both strokes and the gap
        // between them.
        session.collector().startSession();
        ok = session.plugIn() && session.stroke(3_s);
        session.unplug();
        session.idle(2_s);
        ok = ok && session.plugIn() && session.stroke(3_s);
        // Longer than the one second between ticks, so at least one tick falls after the last pen
        // state and the collector catches up with the receiver's final counts.
        session.idle(1500_ms);
    }
    CableDiagnosticsSession session;
    bool ok = false;
};

TEST(DiagnosticsSession, TheCollectorFollowsADrawingSessionWithAReconnect) {
    RecordedSession recorded;
    ASSERT_TRUE(recorded.ok);
    const DiagnosticsCollector& collector = recorded.session.collector();
    const auto status = recorded.session.rig().lastStatus();
    ASSERT_TRUE(status);
    // The session takes at least 9.57 s: 606 pen states and one unplug at 10 ms each, and 3.5 s of
    // idling. One tick on the first step and one each second after it make ten.
    EXPECT_GE(recorded.session.ticks(), 10u);

    // Every second has a point; cable seconds while drawing carry the arrival lateness.
    const auto& points = collector.history().points();
    ASSERT_GE(points.size(), 10u);
    for (std::size_t i = 1; i < points.size(); ++i) {
        EXPECT_EQ(points[i].t, points[i - 1].t + 1);
    }
    const auto drawing = std::count_if(points.begin(), points.end(), [](const DelayPoint& point) {
        return point.route == DiagRoute::usb && point.delayMs.has_value();
    });
    // Six seconds are drawn in all; the bound of four leaves room for seconds that a stroke fills
    // only in part.
    EXPECT_GE(drawing, 4);
    EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const DelayPoint& point) { return !point.route; }));
    // One route throughout: no marks.
    EXPECT_TRUE(collector.history().marks().empty());

    // The unplugged cable: a disconnect, then one reconnect as long as the receiver measured.
    ASSERT_EQ(status->timing.reconnects, 1);
    ASSERT_EQ(status->timing.reconnectMillis.size(), 1u);
    const std::uint32_t reconnectMs = status->timing.reconnectMillis[0];
    // The cable is out for the 2 s of idling, which sets the lower bound. The upper one leaves
    // under 2 s for the link to come back.
    EXPECT_GE(reconnectMs, 2'000u);
    EXPECT_LT(reconnectMs, 4'000u);
    std::vector<Kind> kinds;
    for (const DiagEvent& event : collector.events()) {
        kinds.push_back(event.kind);
        EXPECT_EQ(event.route, DiagRoute::usb);
    }
    // Comparing the whole list also shows that the first plug-in adds no event and that nothing is
    // logged twice.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::disconnected, Kind::reconnected}));
    EXPECT_EQ(collector.events().back().ms, reconnectMs);
    EXPECT_EQ(collector.reconnects(), 1);
    EXPECT_EQ(collector.reconnectMillis(), status->timing.reconnectMillis);

    EXPECT_EQ(collector.counters().posted, static_cast<std::uint64_t>(status->eventsPosted));
    // The strokes send 606 pen states, so more than 500 posted events can't come from one stroke
    // alone, which has 303.
    EXPECT_GT(collector.counters().posted, 500u);
    EXPECT_EQ(collector.lastError(), std::nullopt);

    // The recorded session: one minute so far, drawing and posting in it.
    ASSERT_TRUE(collector.isRecording());
    const auto minutes = collector.session()->minuteSummaries();
    ASSERT_EQ(minutes.size(), 1u);
    EXPECT_GE(minutes[0].drawingSeconds, 4);
    EXPECT_EQ(minutes[0].reconnects, 1);
    EXPECT_EQ(minutes[0].posted, collector.counters().posted);
    // Follows from the process reading the session feeds in, whose processor time grows by 30 ms
    // each second.
    EXPECT_EQ(minutes[0].cpuMeanPercent, 3.0);
    ASSERT_TRUE(minutes[0].receiveToPost);
    EXPECT_EQ(minutes[0].receiveToPost->count, status->timing.receiveToPost.total());
}

TEST(DiagnosticsSession, ItsReportPassesItsOwnAuditAndAnythingElseIsRefused) {
    RecordedSession recorded;
    ASSERT_TRUE(recorded.ok);
    const DiagnosticsReport report =
        DiagnosticsReport::make(recorded.session.collector(), "2.4.1", "2401", "6.1.0", created);
    ASSERT_TRUE(report.session);

    TempFolder folder;
    const auto bytes = DiagnosticsExport::encode(report);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(DiagnosticsSanitizer::audit(*bytes).empty());
    EXPECT_NE(bytes->find("\"kind\": \"reconnected\""), std::string::npos);
    ASSERT_TRUE(share(bytes, folder.path));
    const auto written = folder.path / "VediRU-diagnostics-2026-12-31-2359.json";
    ASSERT_TRUE(std::filesystem::exists(written));
    // Read back from the disk rather than from the bytes in memory, so the comparison below covers
    // the written file and the parser as well.
    std::ifstream in(written, std::ios::binary);
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto decoded = DiagnosticsReport::fromJson(nlohmann::json::parse(read));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, report);

    // One unknown member anywhere, or one free text, and nothing is written.
    TempFolder refusedFolder;
    // The extra member is put into the JSON itself and goes through encodeAudited, the entry that
    // takes JSON instead of a report. Index 2 exists because a session has at least ten points.
    auto withKey = report.toJson();
    withKey["history"][2]["ipadName"] = 1;
    const auto keyed = DiagnosticsExport::encodeAudited(withKey, DiagnosticsSanitizer::allowedKeys(),
                                                        DiagnosticsSanitizer::allowedValues());
    EXPECT_FALSE(share(keyed, refusedFolder.path));
    ASSERT_FALSE(keyed);
    // The failure gives the place and the sort of problem but not the member's name, so the
    // refusal doesn't repeat what it refused.
    EXPECT_EQ(std::get<DiagnosticsExport::Failure>(keyed.error()),
              DiagnosticsExport::Failure::unsafe({"$.history[2]: key"}));

    // The version is a plain string in the report, so this text can go the ordinary way through
    // encode and must be stopped by the check of values.
    auto withText = report;
    withText.versions.macOS = "Studio Mac";
    const auto texted = DiagnosticsExport::encode(withText);
    EXPECT_FALSE(share(texted, refusedFolder.path));
    ASSERT_FALSE(texted);
    EXPECT_EQ(std::get<DiagnosticsExport::Failure>(texted.error()),
              DiagnosticsExport::Failure::unsafe({"$.versions.macOS: text"}));
    EXPECT_TRUE(refusedFolder.empty());
}

TEST(DiagnosticsSession, TheSimulatedIpadsSendQueueReportPassesItsAudit) {
    RecordedSession recorded;
    ASSERT_TRUE(recorded.ok);
    const SendQueueRecorder& recorder = recorded.session.iPadRecorder();
    // Every pen state of both strokes reached the cable: 2 x (hover, 300 contacts, lift, exit).
    EXPECT_EQ(recorder.usb().age.total(), 606u);
    EXPECT_EQ(recorder.usb().dropped, 0u);
    // The session records its sends under the cable route alone, so the other route must stay
    // empty.
    EXPECT_EQ(recorder.wifi().age.total(), 0u);

    const auto report = SendQueueReport::make(recorder, "17.5", "1702", "18.2", created);
    const auto bytes = SendQueueExport::encode(report);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(SendQueueExport::audit(*bytes).empty());
    EXPECT_EQ(SendQueueExport::fileName(created), "ZazoVev-ipad-send-2026-12-31-235930.json");
    // The run lasts well under a minute of virtual time, so both strokes land in one summary,
    // which therefore holds all 606 states.
    ASSERT_EQ(report.session.minutes.size(), 1u);
    ASSERT_TRUE(report.session.minutes[0].usb);
    EXPECT_EQ(report.session.minutes[0].usb->count, 606u);
    EXPECT_TRUE(report.session.recording);
}

}  // namespace
}  // namespace diagnostics_session
