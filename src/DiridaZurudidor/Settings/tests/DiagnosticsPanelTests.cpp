/*
 * Checks the words, signals and buttons of the diagnostics settings: the tiles, the record button,
 * the deep recording row and the question before deleting. Most of these are worked out afresh
 * from the values handed in, so a test fills a summary or a Published value and compares the
 * result. Two things keep state between calls: the collector, whose session the record button
 * follows from start through ticks to stop, and DeleteConfirmation, which must be asked before it
 * can be answered.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/Settings/DiagnosticsPanel.h"
#include "MorvitDiagnostics/DiagnosticsCollector.h"

namespace dirida_zurudidor::settings {
namespace {

using Published = DeepRecordingRow::Published;
using Button = DeepRecordingRow::Button;

TEST(DiagnosticsPanel, Tiles) {
    DiagnosticsSummary summary;
    summary.lastError = "None";
    summary.targetApp = "None yet";
    // Only the exact text "None" counts as no error. Any other text raises the alert, even "none"
    // in small letters further down, so whoever fills the summary must keep the spelling.
    EXPECT_FALSE(DiagnosticsPanel::lastErrorTile(summary).alert);
    EXPECT_FALSE(DiagnosticsPanel::drawingInTile(summary).alert);
    summary.lastError = "Posting down failed";
    EXPECT_EQ(DiagnosticsPanel::lastErrorTile(summary),
              (DiagnosticsTile{"Last error", "Posting down failed", true, 80}));
    summary.lastError = "none";
    EXPECT_TRUE(DiagnosticsPanel::lastErrorTile(summary).alert);
    // No video description means that nothing is being shared. A description that is present is
    // shown as it came.
    EXPECT_EQ(DiagnosticsPanel::videoTile(std::nullopt),
              (DiagnosticsTile{"Video", "Not sharing", false, 80}));
    EXPECT_EQ(DiagnosticsPanel::videoTile("HEVC 4:2:0 1920x1080").value, "HEVC 4:2:0 1920x1080");
    EXPECT_TRUE(DiagnosticsPanel::frameRateTiles(summary).empty());
    // There is one tile for each entry, in the order given, and none for an empty list.
    summary.frameRates = {{"Screen capture", "60 fps of 60"}, {"iPad present", "Waiting for the iPad"}};
    const auto rates = DiagnosticsPanel::frameRateTiles(summary);
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[1], (DiagnosticsTile{"iPad present", "Waiting for the iPad", false, 92}));
    const auto options = DiagnosticsPanel::rangeOptions();
    EXPECT_EQ(options[0].title, "1 min");
    EXPECT_EQ(options[1].value, HistoryRange::tenMinutes);
}

// Seconds are padded to two digits, minutes are not. Minutes never roll over into hours: 3725 is
// 62 * 60 + 5 and shows as 62:05.
TEST(RecordButton, ClockText) {
    EXPECT_EQ(RecordButton::clockText(0), "0:00");
    EXPECT_EQ(RecordButton::clockText(9), "0:09");
    EXPECT_EQ(RecordButton::clockText(65), "1:05");
    EXPECT_EQ(RecordButton::clockText(600), "10:00");
    EXPECT_EQ(RecordButton::clockText(3725), "62:05");
}

// The button is made anew from the session each time and does not update itself, so the test calls
// make() again after every step.
TEST(RecordButton, FollowsTheSession) {
    morvit_diagnostics::DiagnosticsCollector collector;
    EXPECT_EQ(RecordButton::make(collector.session()).text, "Record session");
    collector.startSession();
    // A session that has started but has seen no tick yet already shows the stop button, with the
    // clock at 0:00.
    const RecordButton fresh = RecordButton::make(collector.session());
    EXPECT_EQ(fresh.text, "Stop · 0:00");
    EXPECT_EQ(fresh.accessibilityLabel, "Stop recording");
    EXPECT_TRUE(fresh.glowing);
    // These 67 ticks run from 1 s to 67 s, so the first and last are 66 seconds apart. The
    // session's time comes from the ticks and not from a real clock, as the loop itself takes
    // almost no time.
    for (std::uint64_t second = 0; second <= 66; ++second) {
        morvit_diagnostics::DiagnosticsTick tick;
        tick.at = base::Instant::fromNanoseconds(1'000'000'000 + second * 1'000'000'000);
        collector.ingest(tick);
    }
    // The expected text is built from the session's own count, so this line checks only that the
    // button shows that count. The bound below checks that the count itself moved.
    EXPECT_EQ(RecordButton::make(collector.session()).text,
              "Stop · " + RecordButton::clockText(collector.session()->elapsedSeconds()));
    EXPECT_GE(collector.session()->elapsedSeconds(), 65u);
    collector.stopSession();
    const RecordButton stopped = RecordButton::make(collector.session());
    EXPECT_EQ(stopped.text, "Record session");
    EXPECT_EQ(stopped.help, "Record a summary of each minute, to share with Share diagnostics");
    EXPECT_FALSE(stopped.glowing);
}

TEST(DeepRecordingRow, States) {
    // With recording off, nothing on disk and no errors, there is nothing to tell and the row is
    // hidden.
    EXPECT_FALSE(DeepRecordingRow::isShown(Published{}));

    // As the texts below show, the six values are: recording is on, bytes on disk, lines not
    // saved, write errors, the keyboard shortcut works, and the last failure. The shortcut is
    // false here but is not mentioned, since it matters only while recording.
    const Published onDisk{false, 2'500'000, 0, 0, false, {}};
    EXPECT_TRUE(DeepRecordingRow::isShown(onDisk));
    EXPECT_EQ(DeepRecordingRow::title(onDisk), "Deep recordings are on this computer");
    EXPECT_EQ(DeepRecordingRow::signal(onDisk), Signal::paused);
    // Turning off is offered only while recording is on, and deleting only when there are bytes on
    // disk. The case with both, below, shows all three buttons.
    EXPECT_EQ(DeepRecordingRow::buttons(onDisk),
              (std::vector<Button>{Button::showFolder, Button::deleteRecordings}));
    EXPECT_EQ(
        DeepRecordingRow::detailText(onDisk),
        "2.5 MB on this computer. It stays on this computer: Share diagnostics never includes it. Days older "
        "than 30 days are deleted.");

    // Recording that is on shows the row even before the first byte is written.
    const Published onEmpty{true, 0, 0, 0, true, {}};
    EXPECT_TRUE(DeepRecordingRow::isShown(onEmpty));
    EXPECT_EQ(DeepRecordingRow::title(onEmpty), "Deep recording is on");
    EXPECT_EQ(DeepRecordingRow::signal(onEmpty), Signal::on);
    EXPECT_EQ(DeepRecordingRow::buttons(onEmpty), (std::vector<Button>{Button::showFolder, Button::turnOff}));
    EXPECT_NE(DeepRecordingRow::detailText(onEmpty).find(" Ctrl+Alt+Super+M marks a moment. "),
              std::string::npos);

    // Lost data outranks the on state: the signal is failed although recording continues. The
    // counts of one also check the singular forms, "1 byte" and "1 line".
    const Published gaps{true, 1, 1, 0, false, {}};
    EXPECT_EQ(DeepRecordingRow::signal(gaps), Signal::failed);
    EXPECT_EQ(DeepRecordingRow::buttons(gaps),
              (std::vector<Button>{Button::showFolder, Button::turnOff, Button::deleteRecordings}));
    EXPECT_EQ(
        DeepRecordingRow::detailText(gaps),
        "1 byte on this computer. Warning: 1 line not saved; the recording has gaps. Ctrl+Alt+Super+M is "
        "taken by another app; use Mark this moment in the menu. It stays on this computer: Share "
        "diagnostics "
        "never includes it. Days older than 30 days are deleted.");
    // Write errors alone are enough for the failed signal, and they count even when recording is
    // off.
    EXPECT_EQ(DeepRecordingRow::signal(Published{false, 5, 0, 2, false, {}}), Signal::failed);
}

TEST(DeepRecordingRow, GapWarning) {
    // The arguments are the lines not saved and the write errors. A count of zero is left out of
    // the sentence, and a count of one takes the singular.
    EXPECT_EQ(DeepRecordingRow::gapWarning(3, 1),
              "Warning: 3 lines not saved, 1 write error; the recording has gaps.");
    EXPECT_EQ(DeepRecordingRow::gapWarning(1, 0), "Warning: 1 line not saved; the recording has gaps.");
    EXPECT_EQ(DeepRecordingRow::gapWarning(0, 2), "Warning: 2 write errors; the recording has gaps.");

    // A recording that cannot write says why.
    const Published unwritable{true, 0, 0, 3, true,
                               "cannot create /home/u/.local/state/vesk-xt: Read-only file system"};
    EXPECT_EQ(DeepRecordingRow::signal(unwritable), Signal::failed);
    EXPECT_TRUE(DeepRecordingRow::isShown(unwritable));
    // The failure text follows the gap warning and is closed with a full stop and a space, so the
    // next sentence can follow directly.
    EXPECT_NE(DeepRecordingRow::detailText(unwritable)
                  .find("Warning: 3 write errors; the recording has gaps. Last failure: cannot create "
                        "/home/u/.local/state/vesk-xt: Read-only file system. "),
              std::string::npos)
        << DeepRecordingRow::detailText(unwritable);
}

TEST(DeepRecordingRow, ByteCounts) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // Units are steps of 1000, not 1024, and a negative count is shown as zero. KB is rounded to a
    // whole number, MB to one decimal and GB to two, with trailing zeros dropped. The unit is
    // settled after rounding: 999'600 bytes would round to 1000 KB and so becomes 1 MB, while
    // 999'499 stays at 999 KB.
    const Case cases[] = {{-5, "0 bytes"},
                          {0, "0 bytes"},
                          {1, "1 byte"},
                          {999, "999 bytes"},
                          {1000, "1 KB"},
                          {10'000, "10 KB"},
                          {120'400, "120 KB"},
                          {1499, "1 KB"},
                          {999'499, "999 KB"},
                          {999'600, "1 MB"},
                          {1'000'000, "1 MB"},
                          {1'260'000, "1.3 MB"},
                          {12'340'000, "12.3 MB"},
                          {2'250'000'000, "2.25 GB"},
                          {3'000'000'000'000, "3 TB"}};
    for (const Case& c : cases) {
        EXPECT_EQ(DeepRecordingRow::byteCountText(c.bytes), c.text) << c.bytes;
    }
}

// choose() returns true only if the dialog was showing and the answer was yes, and it closes the
// dialog either way. One ask() therefore allows at most one deletion.
TEST(DeleteConfirmation, AnyOutcomeEndsIt) {
    DeleteConfirmation confirm;
    EXPECT_FALSE(confirm.choose(true)) << "nothing without the dialog";
    confirm.ask();
    EXPECT_TRUE(confirm.showing());
    EXPECT_FALSE(confirm.choose(false));
    EXPECT_FALSE(confirm.showing());
    confirm.ask();
    EXPECT_TRUE(confirm.choose(true));
    EXPECT_FALSE(confirm.showing());
    EXPECT_EQ(DeepRecordingRow::confirmMessage(true), "Recording goes on in a new file.");
    EXPECT_EQ(DeepRecordingRow::confirmMessage(false), "This can’t be undone.");
}

}  // namespace
}  // namespace dirida_zurudidor::settings
