/*
 * Tests the Diagnostics page together with a working deep recorder, but on queues and clocks that
 * the test moves by hand. The fixture holds two models: `model` from the shared fixture, and
 * `recording`, which also has the deep recording controller writing below a temporary folder. A
 * test sends a receiver status with status() and then calls ticks(), since the page's figures
 * follow the model's tick once a second. The second half uses the same fixture for golden pictures
 * of the page in the settings window.
 */
#include <gmock/gmock.h>

#include <QLabel>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DiridaZurudidor/DeepRecordingController.h"
#include "DiridaZurudidor/SettingsViews/DelayCardView.h"
#include "DiridaZurudidor/SettingsViews/DiagnosticsPageView.h"
#include "DiridaZurudidor/SettingsViews/SettingsWindowView.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/Switch.h"
#include "MorvitDiagnostics/DiagnosticsReport.h"
#include "Platform/HotKey/GlobalHotKey.h"
#include "GoldenImage.h"
#include "ViewsFixture.h"

namespace dirida_zurudidor::settings_views::testing {
namespace {

namespace fs = std::filesystem;
using morvit_receiver::ReceiverStatus;
using platform::executor::ManualExecutor;

// A receiver with one Wi-Fi link and a pen delay of the given median and worst; tests change
// single fields of the result to get other situations.
ReceiverStatus drawingOverWifi(std::uint64_t medianMs, std::uint64_t worstMs) {
    ReceiverStatus status;
    status.running = true;
    status.controller = ReceiverStatus::Controller{morvit_receiver::ReceiverRoute::wifi, "Studio iPad", "Soft"};
    status.links = 1;
    status.wifiPen = ReceiverStatus::WifiPen{base::Duration::milliseconds(medianMs),
                                             base::Duration::milliseconds(worstMs), 3, 0, false};
    return status;
}

// Registers nothing with the system and drops the callback, so no key press on the machine running
// the tests can reach the recorder.
class NoHotKey final : public platform::hot_key::GlobalHotKey {
public:
    std::int32_t registerKey(std::function<void()>) override { return 0; }
    void unregister() override {}
};

// A model whose deep recording writes into a temporary folder, on queues the test runs.
struct DiagnosticsBlockTest : ViewsFixture {
    // The process id and the test's name keep runs side by side out of each other's folders. The
    // test's info can be read here because the fixture is constructed for each test while that
    // test is current.
    fs::path base = fs::temp_directory_path() / ("diagnostics-block-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
    std::shared_ptr<DeepRecordingController> deep;
    std::shared_ptr<CompanionModel> recording;
    std::vector<fs::path> opened;

    DiagnosticsBlockTest() {
        fs::create_directories(base);
        DeepRecordingController::Environment env;
        // Plain pointers into the inherited part of the fixture, which is destroyed after the
        // members declared here, the controller among them.
        env.main = &main;
        env.preferences = &defaults;
        env.folder = base / "recordings";
        env.hostRuntime = [this] {
            DeepRecordingHost::Runtime runtime;
            // One manual executor serves as the recorder's queue and as its monotonic clock. With
            // the constant wall clock below, nothing that is recorded depends on the real time.
            runtime.queue = queue;
            runtime.monotonic = queue;
            runtime.wallClock = [] { return morvit_diagnostics::WallTime(std::chrono::seconds(1743422400)); };
            // The sampler looks below a folder that the fixture never creates, so readings of the
            // real machine stay out of the recording.
            runtime.sampler = {.root = base / "root", .station = [] { return std::nullopt; },
                               .powerSaver = [] { return std::optional<bool>(); }};
            return runtime;
        };
        env.hotKey = [] { return std::make_unique<NoHotKey>(); };
        env.watchdog = [this](MainThreadWatchdog::FreezeHandler onFreeze) {
            // The watchdog waits on the manual queues too, so a slow test run cannot pass for a
            // frozen main thread.
            return MainThreadWatchdog::make(queue, main, queue, std::move(onFreeze));
        };
        env.displays = [] { return std::vector<DisplayInfo>{}; };
        env.hardwareModel = [] { return std::optional<std::string>(); };
        env.osVersion = [] { return std::string("6.1.0"); };
        env.timeZone = [] { return *morvit_deep_recording::TimeZone::named("Etc/UTC"); };
        deep = DeepRecordingController::make(std::move(env));
        // Starts from the same parts as the shared fixture and adds the recorder before the model
        // is made.
        auto made = parts();
        made.deepRecording = deep;
        recording = CompanionModel::make(std::move(made));
        recording->start();
        main.runUntilIdle();
    }
    ~DiagnosticsBlockTest() override {
        // Shutting down can leave work on the recorder's queue and answers on main. Both are run
        // out before the folder goes, because a late write would fail or leave files behind.
        recording->shutdown();
        queue->runUntilIdle();
        main.runUntilIdle();
        fs::remove_all(base);
    }

    std::unique_ptr<DiagnosticsPageView> page(std::shared_ptr<CompanionModel> of,
                                              settings::HistoryRange range = settings::HistoryRange::oneMinute) {
        auto made = std::make_unique<DiagnosticsPageView>(std::move(of), range);
        // Stands in for opening the folder on the desktop: the path is noted and success reported.
        made->setRecordingsFolder(base / "recordings", [this](const fs::path& at) {
            opened.push_back(at);
            return true;
        });
        made->resize(500, 1200);
        made->show();
        QApplication::processEvents();
        return made;
    }
    void status(std::shared_ptr<CompanionModel>& of, ReceiverStatus value) {
        of->handle(morvit_receiver::ReceiverEvent::status(std::move(value)));
        main.runUntilIdle();
    }
    // Seconds of the model's once-a-second tick, with the deep recorder's queue run.
    void ticks(int seconds) {
        // Goes second by second instead of in one jump. The tick on main can hand work to the
        // recorder's queue, whose answers need main once more, hence the three steps in this
        // order.
        for (int i = 0; i < seconds; ++i) {
            main.advanceBy(base::Duration::seconds(1));
            queue->runUntilIdle();
            main.runUntilIdle();
        }
        QApplication::processEvents();
    }
    static QString tileValue(QWidget* root, const QString& label) {
        auto* tile = root->findChild<QWidget*>(label);
        // A missing tile gives a text that matches no expected value, so the test fails with a
        // message and does not crash.
        return tile == nullptr ? QString("(none)") : tile->findChild<QLabel*>("value")->text();
    }
    static bool alerted(QWidget* root, const QString& label) {
        // Tells an alert by the red in the label's style sheet, so a change of that colour has to
        // be made here as well. The tile and its value label must exist.
        return root->findChild<QWidget*>(label)->findChild<QLabel*>("value")->styleSheet().contains("255,69,58");
    }
    std::string dayFile() const {
        // Joins the files in the order the directory lists them, which is not fixed, so the result
        // is good only for looking up a piece of text. The folder must exist, or the iterator
        // throws.
        std::string all;
        for (const auto& entry : fs::directory_iterator(base / "recordings")) {
            std::ifstream in(entry.path());
            std::stringstream bytes;
            bytes << in.rdbuf();
            all += bytes.str();
        }
        return all;
    }
};

TEST_F(DiagnosticsBlockTest, TheDelayCardDrawsTheCollectorsSeconds) {
    auto shown = page(model);
    auto* card = shown->delayCard();
    // Before any status the first value is a dash, as there is no delay to show, while the fourth
    // is a count and starts at 0.
    EXPECT_EQ(card->value(0), "—");
    EXPECT_EQ(card->value(3), "0");
    EXPECT_TRUE(card->graph()->drawing().emptyTextAt.has_value());

    status(model, drawingOverWifi(6, 9));
    ticks(5);
    EXPECT_EQ(card->value(0), "6 ms");
    EXPECT_EQ(card->value(1), "6 ms");
    EXPECT_EQ(card->value(2), "9 ms");
    const auto drawn = card->graph()->drawing();
    EXPECT_FALSE(drawn.emptyTextAt.has_value());
    ASSERT_EQ(drawn.strokes.size(), 1u);
    EXPECT_EQ(drawn.strokes[0].route, settings::DiagRoute::wifi);
    // Five ticks must leave at least four points; the loose bound allows for a second at the edge
    // that has no reading yet.
    ASSERT_GE(drawn.strokes[0].points.size(), 4u);
    // The newest second lies on the right edge; the line begins part-way across.
    EXPECT_DOUBLE_EQ(drawn.strokes[0].points.back().x, card->graph()->width());
    EXPECT_GT(drawn.strokes[0].points.front().x, settings::DelayGraph::left);
    EXPECT_EQ(card->graph()->accessibleName(), "Delay over the last minute");

    // The span switch changes the graph only, and a new page starts from the window's span again.
    shown->findChild<dirida_zurudidor_design::MacSwitch*>("graphSpan")->tap(1);
    EXPECT_EQ(shown->range(), settings::HistoryRange::tenMinutes);
    EXPECT_EQ(card->graph()->accessibleName(), "Delay over the last 10 minutes");
    EXPECT_EQ(page(model)->range(), settings::HistoryRange::oneMinute);
}

TEST_F(DiagnosticsBlockTest, TilesFollowTheStatusAndOnlyARealErrorIsRed) {
    auto shown = page(model);
    EXPECT_EQ(tileValue(shown.get(), "Video"), "Not sharing");
    EXPECT_EQ(tileValue(shown.get(), "Last error"), "None");
    EXPECT_FALSE(alerted(shown.get(), "Last error"));
    // "None yet" is a normal state and stays in the ordinary colour; of the two tiles only a real
    // error may turn red.
    EXPECT_EQ(tileValue(shown.get(), "Drawing in"), "None yet");
    EXPECT_FALSE(alerted(shown.get(), "Drawing in"));
    // Without a Display-mode reading the frame-rate row is empty.
    auto* rates = shown->findChild<QWidget*>("frameRates");
    ASSERT_NE(rates, nullptr);
    EXPECT_TRUE(rates->findChildren<QLabel*>("value").empty());

    auto failing = drawingOverWifi(6, 9);
    failing.lastError = "Release failed: keyUp";
    failing.eventsPosted = 120;
    status(model, failing);
    // The page shows the new status after the next tick.
    ticks(1);
    EXPECT_EQ(tileValue(shown.get(), "Last error"), "Release failed: keyUp");
    EXPECT_TRUE(alerted(shown.get(), "Last error"));
    auto* counters = shown->findChild<dirida_zurudidor_design::MacStats*>("counters");
    ASSERT_EQ(counters->items().size(), 4u);
    EXPECT_EQ(counters->items()[0].label, "Posted");
    EXPECT_EQ(counters->items()[0].value, "120");
}

TEST_F(DiagnosticsBlockTest, TheSessionToggleStartsCountsAndStops) {
    auto shown = page(model);
    EXPECT_EQ(shown->recordButton()->text, "Record session");
    click(named(shown.get(), "recordSession"));
    EXPECT_TRUE(model->diagnosticsLog().isRecording());
    // The expected times count from the first tick after the click: that tick shows 0:00, and 65
    // more make one minute and five seconds.
    ticks(1);
    EXPECT_EQ(shown->recordButton()->text, "Stop · 0:00");
    ticks(65);
    EXPECT_EQ(shown->recordButton()->text, "Stop · 1:05");
    EXPECT_TRUE(shown->recordButton()->glowing);
    click(named(shown.get(), "recordSession"));
    EXPECT_FALSE(model->diagnosticsLog().isRecording());
    EXPECT_TRUE(model->diagnosticsLog().session().has_value()) << "kept for sharing";
    EXPECT_EQ(shown->recordButton()->text, "Record session");
}

TEST_F(DiagnosticsBlockTest, TheDeepRecordingRowReachesTheRecorder) {
    auto shown = page(recording);
    EXPECT_EQ(named(shown.get(), "deepRecording"), nullptr) << "off with nothing on disk";

    // The switch is the preference; the tick follows it and the row appears.
    defaults.writeFromOutside("deepRecording", platform::preferences::Value::boolean(true));
    ticks(2);
    ASSERT_TRUE(deep->published().isOn);
    auto* row = named<dirida_zurudidor_design::MacTitleRow>(shown.get(), "deepRecording");
    ASSERT_NE(row, nullptr);
    EXPECT_NE(named(row, "Turn off"), nullptr);
    EXPECT_NE(named(row, "Show folder"), nullptr);
    click(named(row, "Show folder"));
    EXPECT_THAT(opened, ::testing::ElementsAre(base / "recordings"));

    click(named(row, "Turn off"));
    // Turning off still writes a last entry on the recorder's queue, so the queue has to run
    // before dayFile() can find "switchedOff".
    queue->runUntilIdle();
    main.runUntilIdle();
    EXPECT_FALSE(deep->published().isOn);
    // The button must store the preference as well. If it only stopped the recorder, the next tick
    // would read the old value and switch it on again.
    EXPECT_EQ(defaults.boolean("deepRecording"), false);
    EXPECT_THAT(dayFile(), ::testing::HasSubstr("switchedOff"));
    ticks(1);
    EXPECT_FALSE(deep->published().isOn) << "the switch stays off";

    // Off with recordings on disk: the delete asks first, and Cancel keeps them.
    ASSERT_GT(deep->published().bytes, 0);
    row = named<dirida_zurudidor_design::MacTitleRow>(shown.get(), "deepRecording");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(named(row, "Turn off"), nullptr);
    click(named(row, "Delete recordings…"));
    ASSERT_TRUE(shown->deleteConfirmation().showing());
    auto* confirm = named(shown.get(), "deleteConfirmation");
    ASSERT_NE(confirm, nullptr);
    bool saysUndone = false;
    // The sentence is looked for among all the labels of the confirmation, by its text and not by
    // an object name.
    for (auto* label : confirm->findChildren<QLabel*>()) {
        saysUndone = saysUndone || label->text() == QString::fromUtf8("This can’t be undone.");
    }
    EXPECT_TRUE(saysUndone);
    click(named(confirm, "Cancel"));
    EXPECT_FALSE(shown->deleteConfirmation().showing());
    EXPECT_TRUE(fs::exists(base / "recordings"));

    // Row and confirmation are both looked up again, since Cancel may have replaced them.
    click(named(named(shown.get(), "deepRecording"), "Delete recordings…"));
    click(named(named(shown.get(), "deleteConfirmation"), "Delete Recordings"));
    EXPECT_EQ(deep->published().bytes, 0);
    // Passes when the folder is gone and also when it is there but empty.
    EXPECT_FALSE(fs::exists(base / "recordings") && !fs::is_empty(base / "recordings"));
    EXPECT_EQ(named(shown.get(), "deepRecording"), nullptr);
}

TEST_F(DiagnosticsBlockTest, ASessionWithAFreeTextShowsTheRefusalAndWritesNothing) {
    auto shown = page(model);
    shown->setShareFolder(base / "shared", [this](const fs::path& at) {
        opened.push_back(at);
        return true;
    });
    bool asked = false;
    // The chooser would give a valid path, so a missing report.json cannot be put down to a
    // cancelled dialog. `asked` shows whether it was ever called.
    shown->setSaveChooser([&](const QString&) {
        asked = true;
        return std::optional<QString>(QString::fromStdString((base / "report.json").string()));
    });
    click(named(shown.get(), "recordSession"));
    status(model, drawingOverWifi(6, 9));
    ticks(3);
    // The report of this session, with a text the format never holds where a version belongs.
    shown->setReportMaker([this](morvit_diagnostics::WallTime created) {
        auto report = morvit_diagnostics::DiagnosticsReport::make(model->diagnosticsLog(), "1.4", "212", "6.1.0",
                                                                  created);
        // The one change to an otherwise real report. encode() refuses the free text, and its
        // error is passed on as the maker's result, which puts the sheet into its refusal.
        report.versions.app = "Ana's studio computer";
        auto bytes = morvit_diagnostics::DiagnosticsExport::encode(report);
        using Made = std::expected<std::pair<std::string, std::string>, morvit_diagnostics::DiagnosticsExport::Error>;
        if (!bytes) {
            return Made(std::unexpected(bytes.error()));
        }
        return Made(std::pair(*bytes, morvit_diagnostics::DiagnosticsExport::fileName(created)));
    });
    click(named(shown.get(), "shareDiagnostics"));
    auto* refusal = named<QLabel>(shown.get(), "refusal");
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->text(), "The file could not be made safely, so nothing was shared.");
    EXPECT_FALSE(named(shown.get(), "Save…")->isEnabled());
    EXPECT_FALSE(named(shown.get(), "Share…")->isEnabled());
    // Both buttons are clicked although they are disabled: neither the chooser nor the folder
    // opener may run.
    click(named(shown.get(), "Save…"));
    click(named(shown.get(), "Share…"));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(fs::exists(base / "report.json"));
    // Not even the folder for shared files is made when the report is refused.
    EXPECT_FALSE(fs::exists(base / "shared"));
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing

namespace dirida_zurudidor::settings_views::testing {
namespace {

// Golden pictures of the Diagnostics page in the settings window.
struct DiagnosticsGoldenTest : DiagnosticsBlockTest {
    std::unique_ptr<SettingsWindowView> window() {
        // Uses `recording` and not `model`, because the deep recording row needs the controller.
        std::unique_ptr<SettingsWindowView> made(
            static_cast<SettingsWindowView*>(makeSettingsView(recording, "diagnostics", {})));
        auto env = made->environment();
        // A clock that is never advanced, set before the window is shown, so that no animation
        // stands at a different point in each grab.
        env.clock = std::make_shared<dirida_zurudidor_design::ManualClock>();
        made->setEnvironment(env);
        made->show();
        QApplication::processEvents();
        return made;
    }
    static void expectGolden(SettingsWindowView& view, const char* name) {
        QApplication::processEvents();
        EXPECT_TRUE(dirida_zurudidor_design::testing::matchesGolden(view.grab().toImage(), name));
    }
    // Wi-Fi seconds of changing delay, a while on the cable (no Wi-Fi delay), then Wi-Fi again.
    void drawAcrossRoutes() {
        for (int i = 0; i < 40; ++i) {
            // Seconds 0 to 21 are Wi-Fi, 22 to 27 the cable and 28 to 39 Wi-Fi again, so the graph
            // has two changes of route and a gap between them.
            if (i >= 22 && i < 28) {
                auto cable = drawingOverWifi(0, 0);
                cable.controller->route = morvit_receiver::ReceiverRoute::usb;
                cable.wifiPen.reset();
                status(recording, cable);
            } else {
                // Fixed arithmetic in place of random numbers keeps the picture the same on each
                // run: the medians begin 4, 11, 5 and the worst values 12, 17, 22.
                status(recording, drawingOverWifi(4 + static_cast<std::uint64_t>((i * 7) % 13),
                                                  12 + static_cast<std::uint64_t>((i * 5) % 20)));
            }
            ticks(1);
        }
    }
};

TEST_F(DiagnosticsGoldenTest, DelayCardWithRouteChanges) {
    auto view = window();
    drawAcrossRoutes();
    // Started after the forty seconds are drawn, so one more tick shows the button in its running
    // state at the very start of a session.
    click(named(view->page(), "recordSession"));
    ticks(1);
    expectGolden(*view, "diagnostics-delay");
}

TEST_F(DiagnosticsGoldenTest, DeepRecordingRowWithItsConfirmation) {
    defaults.writeFromOutside("deepRecording", platform::preferences::Value::boolean(true));
    auto view = window();
    // The row appears only once a tick has read the preference, so the ticks come before the
    // search for its button.
    ticks(2);
    click(named(named(view->page(), "deepRecording"), "Delete recordings…"));
    QApplication::processEvents();
    // The confirmation changes the page's height, and the events above must have laid it out
    // before the maximum is read.
    view->scrollArea()->verticalScrollBar()->setValue(view->scrollArea()->verticalScrollBar()->maximum());
    expectGolden(*view, "diagnostics-deep-recording");
}

TEST_F(DiagnosticsGoldenTest, EmptyGraph) {
    // No status is sent and no tick run, so the graph has no seconds to draw.
    auto view = window();
    expectGolden(*view, "diagnostics-empty");
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing
