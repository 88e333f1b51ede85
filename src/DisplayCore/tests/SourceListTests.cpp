/*
 * Checks how the list of things to share is built and how a chosen window is then followed. Window
 * records are filtered, named and rounded into entries, which are merged with the displays and the
 * extend entry. A watch compares later records of one window with its starting frame and reports
 * moves, resizes and disappearance. The last tests cover plain functions that decide whether a
 * pointer move matters to an area and which value a capture yields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DisplayCore/SourceList.h"

namespace display_core {
namespace source_list_tests {
namespace {

constexpr std::int32_t ownPID = 100;

// Builds a record that passes the filters: PID 200 differs from ownPID, the layer is 0 and the
// frame is big enough. Tests then spoil one property of it at a time.
WindowInfo window(std::uint32_t id, const std::string& owner,
                  std::optional<std::string> title = std::nullopt) {
    return WindowInfo{.id = id,
                      .ownerPID = 200,
                      .ownerName = owner,
                      .title = std::move(title),
                      .layer = 0,
                      .onScreen = true,
                      .alpha = 1,
                      .frame = {10, 20, 800.5, 600.4}};
}

TEST(SourceListTests, onlyShareableWindowsAreOffered) {
    std::vector<WindowInfo> windows;
    // Each record up to the one with id 0 breaks a single rule, so a rule that stops working adds
    // an entry and the count of 1 fails.
    auto narrow = window(1, "Narrow");
    narrow.frame.width = 199;
    auto menu = window(2, "Menu");
    menu.layer = 25;
    auto own = window(3, "Vesk XT");
    own.ownerPID = ownPID;
    auto faded = window(4, "Faded");
    faded.alpha = 0.01;
    auto offscreen = window(5, "Off");
    offscreen.onScreen = false;
    auto nameless = window(6, "x");
    nameless.ownerName.reset();
    auto zero = window(0, "Zero");
    // Dock has an ordinary record and is dropped for its owner name alone. Window 8 stays, with
    // the spaces around its name trimmed.
    windows = {narrow, menu, own, window(7, "Dock"), faded, offscreen, nameless, zero, window(8, " Editor ")};
    const auto entries = SourceList::windowEntries(windows, ownPID, true);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source(), DisplaySource::window(8));
    EXPECT_EQ(entries[0].name(), "Editor");
    EXPECT_EQ(entries[0].width(), 801);  // 800.5 rounds away from zero
    EXPECT_EQ(entries[0].height(), 600);
    EXPECT_FALSE(entries[0].isMain());

    std::vector<WindowInfo> many;
    for (std::uint32_t id = 1; id <= 17; ++id) {
        many.push_back(window(id, "App"));
    }
    EXPECT_EQ(SourceList::windowEntries(many, ownPID, true).size(), 16u);
}

// A title that equals the owner name or holds only spaces is left out, so a name never ends in a
// bare dash or reads Editor twice.
TEST(SourceListTests, titlesJoinTheOwnerName) {
    const std::vector<WindowInfo> windows{window(1, "Editor", "notes.txt"), window(2, "Editor", "Editor"),
                                          window(3, "Editor", "  "),
                                          window(4, "Editor", std::string(60, 'a'))};
    const auto titled = SourceList::windowEntries(windows, ownPID, true);
    ASSERT_EQ(titled.size(), 4u);
    EXPECT_EQ(titled[0].name(), "Editor \u2014 notes.txt");
    EXPECT_EQ(titled[1].name(), "Editor");
    EXPECT_EQ(titled[2].name(), "Editor");
    // The limit of 48 counts UTF-8 bytes, not characters. Editor, two spaces and the three-byte
    // dash take 11, which leaves room for 37 of the 60 letters.
    EXPECT_EQ(titled[3].name(), "Editor \u2014 " + std::string(48 - 11, 'a'));
    for (const auto& entry : SourceList::windowEntries(windows, ownPID, false)) {
        EXPECT_EQ(entry.name(), "Editor");
    }
}

TEST(SourceListTests, windowStates) {
    EXPECT_EQ(SourceList::windowState(window(1, "App"), ownPID),
              SourceList::WindowState(SourceList::Shown{{10, 20, 800.5, 600.4}}));
    auto hidden = window(1, "App");
    // Too small a height makes the window Hidden, whereas an excluded owner name or our own PID
    // makes it Gone.
    hidden.frame.height = 149;
    EXPECT_EQ(SourceList::windowState(hidden, ownPID), SourceList::WindowState(SourceList::Hidden{}));
    EXPECT_EQ(SourceList::windowState(window(1, "Control Center"), ownPID),
              SourceList::WindowState(SourceList::Gone{}));
    auto own = window(1, "App");
    own.ownerPID = ownPID;
    EXPECT_EQ(SourceList::windowState(own, ownPID), SourceList::WindowState(SourceList::Gone{}));
}

TEST(SourceListTests, mergePutsTheMainDisplayFirstThenExtendThenWindows) {
    std::vector<DisplaySourceEntry> displays;
    for (std::uint32_t id = 1; id <= 9; ++id) {
        displays.push_back(*DisplaySourceEntry::make(DisplaySource::display(id), "D", 100, 100, id == 9));
    }
    const std::vector<DisplaySourceEntry> windows{
        *DisplaySourceEntry::make(DisplaySource::window(50), "W", 300, 200, false)};
    const auto merged = SourceList::merge(displays, windows, true);
    ASSERT_EQ(merged.size(), 10u);
    EXPECT_EQ(merged[0].source(), DisplaySource::display(9));
    EXPECT_EQ(merged[1].source(), DisplaySource::display(1));
    // Index 7 holds the last display: 9 and then 1 to 7 make eight, and display 8 is dropped. The
    // extend entry does not count towards that cap.
    EXPECT_EQ(merged[7].source(), DisplaySource::display(7));
    EXPECT_EQ(merged[8], DisplaySourceEntry::extend());
    EXPECT_EQ(merged[9].source(), DisplaySource::window(50));
    EXPECT_EQ(SourceList::merge(displays, windows, false).size(), 9u);
}

TEST(WindowWatchTests, movesAtOnceResizesOnceSettled) {
    const SourceFrame start{0, 0, 800, 600};
    WindowWatch watch(start);
    auto info = window(1, "App");
    info.frame = {10, 0, 800.5, 600};
    EXPECT_EQ(watch.observe(info), WindowWatch::Event(WindowWatch::Moved{{10, 0, 800.5, 600}}));
    EXPECT_EQ(watch.observe(info), std::nullopt);
    // A new size is held as pending and reported once the next observation agrees with it within 1
    // point. Here 950 replaces 900, and 950.6 then confirms 950.
    info.frame = {10, 0, 900, 600};
    EXPECT_EQ(watch.observe(info), std::nullopt);
    info.frame = {10, 0, 950, 600};  // another size: waits again
    EXPECT_EQ(watch.observe(info), std::nullopt);
    info.frame = {10, 0, 950.6, 600};
    EXPECT_EQ(watch.observe(info), WindowWatch::Event(WindowWatch::Resized{}));
    EXPECT_TRUE(watch.ended());
    // After Resized the watch is finished, so even a missing window gives no Gone event.
    EXPECT_EQ(watch.observe(std::nullopt), std::nullopt);

    WindowWatch back(start);
    info.frame = {0, 0, 900, 600};
    back.observe(info);
    info.frame = start;  // the old size again clears the pending one
    EXPECT_EQ(back.observe(info), std::nullopt);
    EXPECT_FALSE(back.pendingSize());

    // A size exactly 1 point off still counts as the same size.
    WindowWatch edge(start);
    info.frame = {5, 5, 801, 599};
    EXPECT_EQ(edge.observe(info), WindowWatch::Event(WindowWatch::Moved{{5, 5, 801, 599}}));

    WindowWatch gone(start);
    EXPECT_EQ(gone.observe(std::nullopt), WindowWatch::Event(WindowWatch::Gone{}));
    WindowWatch hidden(start);
    info.frame.x = NAN;
    EXPECT_EQ(hidden.observe(info), WindowWatch::Event(WindowWatch::Hidden{}));
}

TEST(PointerChangeTests, nearnessOfPointerMoves) {
    // The area spans x 100 to 500 and y 100 to 400. The values 68, 532 and 432 below show a margin
    // of 32 points, with the edge itself inside.
    const SourceFrame area{100, 100, 400, 300};
    // One near point of the two is enough, whichever it is, so entering and leaving both count.
    EXPECT_TRUE(PointerChange::isNearArea(SourcePoint{2000, 2000}, SourcePoint{80, 200}, area));
    EXPECT_TRUE(
        PointerChange::isNearArea(SourcePoint{68, 200}, SourcePoint{2000, 2000}, area));  // edge included
    EXPECT_FALSE(PointerChange::isNearArea(SourcePoint{67, 200}, SourcePoint{2000, 2000}, area));
    EXPECT_TRUE(PointerChange::isNearArea(SourcePoint{532, 432}, SourcePoint{2000, 2000}, area));
    EXPECT_FALSE(PointerChange::isNearArea(SourcePoint{533, 432}, SourcePoint{2000, 2000}, area));
    EXPECT_FALSE(PointerChange::isNearArea(SourcePoint{200, 200}, SourcePoint{200, 200}, area));
    EXPECT_FALSE(PointerChange::isNearArea(std::nullopt, std::nullopt, std::nullopt));
    // Without an area to compare with, a change of position counts wherever it happens.
    EXPECT_TRUE(PointerChange::isNearArea(std::nullopt, SourcePoint{9000, 9000}, std::nullopt));
    EXPECT_FALSE(PointerChange::isNearArea(SourcePoint{NAN, 200}, std::nullopt, area));
}

TEST(PointerChangeTests, captureChangesAndResolution) {
    // The first argument decides before the others: 1 gives unchanged, and 2 or no value gives
    // none, whatever stands beside it here. At 0 the rest matters: a second value of 2 or a true
    // flag gives changed, otherwise the result is unchanged.
    EXPECT_EQ(PointerChange::classify(std::nullopt, 3, true), CaptureChange::none);
    EXPECT_EQ(PointerChange::classify(1, 3, true), CaptureChange::unchanged);
    EXPECT_EQ(PointerChange::classify(0, 0, false), CaptureChange::unchanged);
    EXPECT_EQ(PointerChange::classify(0, std::nullopt, false), CaptureChange::unchanged);
    EXPECT_EQ(PointerChange::classify(0, 2, false), CaptureChange::changed);
    EXPECT_EQ(PointerChange::classify(0, 0, true), CaptureChange::changed);
    EXPECT_EQ(PointerChange::classify(2, 5, true), CaptureChange::none);

    using R = std::optional<std::pair<int, bool>>;
    // An unchanged capture may fall back to the second value, so no value and 4 give 4 with false.
    // A changed one without a new value gives nothing, and none gives nothing even when both
    // values exist.
    EXPECT_EQ(PointerChange::resolve<int>(CaptureChange::unchanged, 5, 4), R({5, false}));
    EXPECT_EQ(PointerChange::resolve<int>(CaptureChange::unchanged, std::nullopt, 4), R({4, false}));
    EXPECT_EQ(PointerChange::resolve<int>(CaptureChange::unchanged, std::nullopt, std::nullopt),
              std::nullopt);
    EXPECT_EQ(PointerChange::resolve<int>(CaptureChange::changed, 5, 4), R({5, true}));
    EXPECT_EQ(PointerChange::resolve<int>(CaptureChange::changed, std::nullopt, 4), std::nullopt);
    EXPECT_EQ(PointerChange::resolve<int>(CaptureChange::none, 5, 4), std::nullopt);
}

}  // namespace
}  // namespace source_list_tests
}  // namespace display_core
