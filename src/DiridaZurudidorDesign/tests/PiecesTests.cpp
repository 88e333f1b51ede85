/*
 * Tries out the library's widgets and the plain functions behind them: captions, dot grids, bars,
 * switches, buttons, codes, fields, tiles and brand images, and the reading of the desktop's
 * settings. Measurements and colours are mostly compared with tables of exact values. Mouse
 * behaviour is checked by sending events straight to a widget, and animation by advancing a
 * ManualClock and reading the value shown. The tests share no state beyond the small helpers for
 * clicks and desktop readings.
 */
#include <gtest/gtest.h>

#include <QLayout>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>

#include <cmath>
#include <limits>

#include "DiridaZurudidorDesign/Brand.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DesktopLook.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/MenuPieces.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/Scroller.h"
#include "DiridaZurudidorDesign/Switch.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor_design {
namespace pieces_tests {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// sendEvent() hands the events to this widget directly and returns when they are handled, so a
// widget need not be shown, and whether the point counts as a hit is left to the widget. The
// release names no held button, since Qt reports the state after the event.
void clickAt(QWidget* widget, QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(widget, &release);
}

// A caption whose note changes in place (the time left of a pairing offer) is
// painted again and asks its layout for the new width; the same note changes nothing.
TEST(MacCap, ANewNoteRepaintsAndResizesTheCaption) {
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            // Paints are only counted; returning false lets the event go on to the caption, which
            // still draws itself.
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } paints;
    QWidget holder;
    auto* row = new QHBoxLayout(&holder);
    auto& cap = *new MacCap(QStringLiteral("Pairing"), QStringLiteral("2:05 left"));
    row->addWidget(&cap);
    holder.resize(240, 40);
    holder.show();
    QApplication::processEvents();
    cap.installEventFilter(&paints);
    // Until the first showing's paints are over.
    for (int quiet = 0, round = 0; quiet < 3 && round < 100; ++round) {
        const int before = paints.count;
        QApplication::processEvents();
        quiet = paints.count == before ? quiet + 1 : 0;
    }
    // Measured with the note in place, for comparison with the width after the note is taken away.
    const int wide = holder.sizeHint().width();

    paints.count = 0;
    cap.setNote(QStringLiteral("2:05 left"));
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 0);

    cap.setNote(QStringLiteral("0:59 left"));
    QApplication::processEvents();
    EXPECT_GE(paints.count, 1);
    EXPECT_EQ(cap.note(), QStringLiteral("0:59 left"));

    cap.setNote(std::nullopt);
    QApplication::processEvents();
    EXPECT_FALSE(cap.note().has_value());
    // A layout remembers its size hints, so the holder only gets narrower if the caption reports
    // that its own size has changed.
    EXPECT_LT(holder.sizeHint().width(), wide);
}

TEST(DotGrid, Centres) {
    // Centres begin at half the spacing and go on by whole spacings: 4 fits into 10 and 12 does
    // not. With a width of 20 the columns are 4 and 12, and the next, 20, falls on the edge.
    const auto one = dotGridCentres(QSizeF(10, 10), 8);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], QPointF(4, 4));
    const auto rows = dotGridCentres(QSizeF(20, 9), 8);
    EXPECT_EQ(rows, (std::vector<QPointF>{{4, 4}, {12, 4}}));
    EXPECT_TRUE(dotGridCentres(QSizeF(4, 100), 8).empty());  // width at most spacing / 2
    // Spacing that is not a positive number draws nothing, and drawing always ends.
    for (double spacing : {0.0, -8.0, nan, inf, 1e-9}) {
        EXPECT_TRUE(dotGridCentres(QSizeF(300, 200), spacing).empty()) << spacing;
    }
    EXPECT_TRUE(dotGridCentres(QSizeF(nan, 10), 8).empty());
}

TEST(DotGrid, APointOnTheFarEdgeIsOutside) {
    // The second centre would be 4 + 8 = 12, exactly the height here and the width below, and is
    // left out.
    EXPECT_EQ(dotGridCentres(QSizeF(10, 12), 8), (std::vector<QPointF>{{4, 4}}));
    EXPECT_EQ(dotGridCentres(QSizeF(12, 10), 8), (std::vector<QPointF>{{4, 4}}));
}

TEST(MacStats, BarsMoveLinearlyToNewValuesAndNewCellsStartAtTheirValue) {
    auto clock = std::make_shared<ManualClock>();
    DesignEnvironment env;
    env.clock = clock;
    MacStats stats({{QStringLiteral("Events"), QStringLiteral("0/s"), 0.0}});
    stats.setEnvironment(env);
    // Cell 0 was there before and has to travel from 0 to 1; cell 1 is new and shows its 0.5 at
    // once. The travel is linear over 0.08 s, so 0.04 s gives 0.5.
    stats.setItems({{QStringLiteral("Events"), QStringLiteral("240/s"), 1.0},
                    {QStringLiteral("Delay"), QStringLiteral("4 ms"), 0.5},
                    {QStringLiteral("Route"), QStringLiteral("USB"), std::nullopt}});
    EXPECT_EQ(stats.shownFraction(0), 0);
    EXPECT_EQ(stats.shownFraction(1), 0.5);
    clock->advance(0.04);
    EXPECT_NEAR(stats.shownFraction(0), 0.5, 1e-9);
    clock->advance(0.04);
    EXPECT_EQ(stats.shownFraction(0), 1);
    stats.resize(300, stats.height());
    const auto cells = stats.cellRects();
    ASSERT_EQ(cells.size(), 3u);
    // Three cells share the 300 equally, which puts the second at 100.
    EXPECT_EQ(cells[1].left(), 100);
}

TEST(MacStats, BarFractions) {
    const struct {
        std::optional<double> bar;
        double fraction;
    } cases[] = {{std::nullopt, 0}, {0.0, 0}, {0.4, 0.4}, {1.0, 1}, {1.5, 1}, {inf, 0}, {-0.2, 0}, {nan, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(MacStats::barFraction(c.bar), c.fraction);
    }
}

TEST(GripDots, SixDotsInTwoColumns) {
    EXPECT_EQ(GripDots::centres(), (std::vector<QPointF>{{4, 4}, {8, 4}, {4, 9}, {8, 9}, {4, 14}, {8, 14}}));
    GripDots grip;
    EXPECT_EQ(grip.size(), QSize(12, 18));
}

TEST(SubtleScroller, Knobs) {
    // The knob loses 2 at each end, so a length of 40 becomes 36. A track 4 wide is filled across,
    // while one 10 wide leaves 2 free on either side. A length of 3 would come out negative and
    // stops at 0, but a track without length or width has no knob at all.
    EXPECT_EQ(subtleKnob(QRectF(0, 10, 4, 40)), QRectF(0, 12, 4, 36));
    EXPECT_EQ(subtleKnob(QRectF(0, 10, 10, 40)), QRectF(2, 12, 6, 36));
    EXPECT_EQ(subtleKnob(QRectF(0, 10, 10, 3)), QRectF(2, 12, 6, 0));
    EXPECT_FALSE(subtleKnob(QRectF(0, 10, 10, 0)).has_value());
    EXPECT_FALSE(subtleKnob(QRectF(0, 10, 0, 40)).has_value());
}

TEST(SubtleScroller, InstalledOncePerScrollAreaAndNowhereElse) {
    QScrollArea area;
    auto* content = new QWidget;
    // The installer is made before the content sits in a scroll area, so it must look for the area
    // when installNow() is called and not when it is built.
    auto* first = new SubtleScrollerInstaller(content);
    area.setWidget(content);
    EXPECT_TRUE(first->installNow());
    auto* installed = area.verticalScrollBar();
    EXPECT_NE(qobject_cast<SubtleScroller*>(installed), nullptr);
    auto* second = new SubtleScrollerInstaller(content);
    // A second installer finds the bar already in place and leaves it there; replacing it would
    // leave the pointer held here dangling.
    EXPECT_FALSE(second->installNow());
    EXPECT_EQ(area.verticalScrollBar(), installed);
    QWidget loose;
    SubtleScrollerInstaller alone(&loose);
    EXPECT_FALSE(alone.installNow());

    auto* scroller = qobject_cast<SubtleScroller*>(installed);
    EXPECT_EQ(scroller->knobColour(), MacColor::knob());
    scroller->setSliderDown(true);
    EXPECT_EQ(scroller->knobColour(), MacColor::knobHover());
}

TEST(MacSwitch, TapsCallBackOnlyForAnotherOption) {
    std::vector<QVariant> picked;
    // Two options carry the equal value 2 on purpose: the selection is looked up by value, and the
    // first match, index 1, is the one reported.
    MacSwitch s({{1, QStringLiteral("One")}, {2, QStringLiteral("Two")}, {2, QStringLiteral("Too")}}, QVariant(2),
                MacSwitch::Size::regular, false, [&picked](const QVariant& v) { picked.push_back(v); });
    s.resize(300, 38);
    EXPECT_EQ(s.selectedIndex(), 1);
    s.tap(1);
    s.tap(2);  // equal value: shown selected too, never calls back
    EXPECT_TRUE(picked.empty());
    s.tap(0);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], QVariant(1));
    // The inset is 3 on each side, so three segments share 300 - 6 = 294, which is 98 each, and
    // the height is 38 - 6 = 32.
    EXPECT_EQ(s.segmentRect(0), QRectF(3, 3, 98, 32));
    clickAt(&s, QPointF(150, 19));
    EXPECT_EQ(picked.size(), 1u);  // the selected segment
    // The first option calls back a second time because a tap does not move the selection itself:
    // it is still 2 until the owner calls setSelection().
    clickAt(&s, QPointF(40, 19));
    EXPECT_EQ(picked.size(), 2u);
}

// A press taken back (what it was aimed at moved, or the piece was hidden) clicks nothing when
// released, even after the pointer wandered off and back; a press kept, dragged off and back
// on, clicks; a press off the drawn shape never does. The same for a switch's segment.
TEST(DesignWidget, APressTakenBackClicksNothing) {
    int clicks = 0;
    MacButton button(QStringLiteral("Allow"), MacButton::Kind::primary, false, false,
                     [&clicks] { ++clicks; });
    button.resize(button.sizeHint());
    button.show();
    const QPointF centre = QRectF(button.rect()).center();
    const auto send = [&button](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, button.mapToGlobal(at), Qt::LeftButton, buttons, {});
        QApplication::sendEvent(&button, &event);
    };
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    ASSERT_TRUE(button.pressed());
    button.cancelPress();
    EXPECT_FALSE(button.pressed());
    // Leaving and coming back would press the button again after an ordinary press, as the later
    // moves show, so a cancelled press has to be remembered as cancelled until the release.
    send(QEvent::MouseMove, QPointF(-20, -20), Qt::LeftButton);
    send(QEvent::MouseMove, centre, Qt::LeftButton);
    EXPECT_FALSE(button.pressed()) << "back on the button, the press stays taken back";
    send(QEvent::MouseButtonRelease, centre, Qt::NoButton);
    EXPECT_EQ(clicks, 0);
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    // Hiding must drop the press too: the button is visible again by the time the release comes,
    // so visibility alone could not tell the two cases apart.
    button.hide();
    button.show();
    send(QEvent::MouseButtonRelease, centre, Qt::NoButton);
    EXPECT_EQ(clicks, 0) << "hidden while pressed";
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    send(QEvent::MouseMove, QPointF(-20, -20), Qt::LeftButton);
    EXPECT_FALSE(button.pressed());
    send(QEvent::MouseMove, centre, Qt::LeftButton);
    EXPECT_TRUE(button.pressed());
    send(QEvent::MouseButtonRelease, centre, Qt::NoButton);
    EXPECT_EQ(clicks, 1);
    // The corner outside the capsule is not the button, whatever the pointer does next.
    send(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton);
    send(QEvent::MouseMove, centre, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, centre, Qt::NoButton);
    EXPECT_EQ(clicks, 1);

    std::vector<QVariant> picked;
    MacSwitch two({{1, QStringLiteral("One")}, {2, QStringLiteral("Two")}}, QVariant(2),
                  MacSwitch::Size::regular, false, [&picked](const QVariant& v) { picked.push_back(v); });
    two.resize(300, 38);
    // With two options in 300 a segment is 147 wide, so 40 lies in the first one. It is not
    // selected, so an ordinary click there would call back.
    const QPointF first(40, 19);
    QMouseEvent press(QEvent::MouseButtonPress, first, two.mapToGlobal(first), Qt::LeftButton, Qt::LeftButton,
                      {});
    QApplication::sendEvent(&two, &press);
    two.cancelPress();
    QMouseEvent release(QEvent::MouseButtonRelease, first, two.mapToGlobal(first), Qt::LeftButton,
                        Qt::NoButton, {});
    QApplication::sendEvent(&two, &release);
    EXPECT_TRUE(picked.empty());
    // Taking back a press spends that press alone; the next full click works as usual.
    clickAt(&two, first);
    EXPECT_EQ(picked.size(), 1U);
}

TEST(MacSwitch, ReadOnlyNoSelectionAndNoOptions) {
    int calls = 0;
    MacSwitch readOnly({{1, QStringLiteral("A")}, {2, QStringLiteral("B")}}, QVariant(1), MacSwitch::Size::small, true,
                       [&calls](const QVariant&) { ++calls; });
    readOnly.tap(1);
    EXPECT_EQ(calls, 0);
    // No option has the value 7, so there is neither a selected index nor an indicator to draw.
    MacSwitch none({{1, QStringLiteral("A")}}, QVariant(7), MacSwitch::Size::regular, false, {});
    EXPECT_FALSE(none.selectedIndex().has_value());
    EXPECT_FALSE(none.indicatorRect().has_value());
    MacSwitch empty({}, std::nullopt, MacSwitch::Size::onOff, false, [&calls](const QVariant&) { ++calls; });
    empty.resize(100, 34);
    EXPECT_EQ(empty.height(), 34);
    // Without options the inner width of 100 - 6 = 94 is given as if there were one segment, which
    // avoids a division by zero, and a tap on index 0 finds nothing to report.
    EXPECT_EQ(empty.segmentWidth(), 94);
    empty.tap(0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(MacSwitch::metrics(MacSwitch::Size::onOff).readOnlyOpacity, 0.55);
    EXPECT_EQ(MacSwitch::metrics(MacSwitch::Size::small).readOnlyOpacity, 0.6);
}

TEST(MacSwitch, TheIndicatorSlidesWhoeverChangesTheSelection) {
    auto clock = std::make_shared<ManualClock>();
    DesignEnvironment env;
    env.clock = clock;
    MacSwitch s({{1, QStringLiteral("A")}, {2, QStringLiteral("B")}}, QVariant(1), MacSwitch::Size::regular, false, {});
    s.setEnvironment(env);
    s.resize(206, 38);
    // The clock is moved to 5 first so that the slide must count from the moment of the change;
    // one counted from 0 would already be over.
    clock->set(5);
    s.setSelection(QVariant(2));
    EXPECT_TRUE(s.findChild<FrameDriver*>()->running());
    // At a width of 206 a segment is 100 wide, so the indicator goes from 3 to 103. Right after
    // the change it still stands at 3.
    EXPECT_EQ(s.indicatorRect()->left(), 3);
    clock->advance(0.1);
    const double mid = s.indicatorRect()->left();
    EXPECT_GT(mid, 3);
    EXPECT_LT(mid, 103);
    clock->advance(0.2);
    EXPECT_EQ(s.indicatorRect()->left(), 103);
    EXPECT_EQ(MacSwitch::slideAnimation(true).duration, 0.2);
    EXPECT_EQ(MacSwitch::slideAnimation(false).duration, 0.28);
    // progress() takes a share of the duration and not seconds: 0.5 would lie beyond the end of a
    // 0.2 s slide, yet it gives half. The other slide is already past 0.9 halfway through.
    EXPECT_NEAR(MacSwitch::slideAnimation(true).progress(0.5), 0.5, 1e-6);
    EXPECT_GT(MacSwitch::slideAnimation(false).progress(0.5), 0.9);
}

TEST(MacOnOff, OnIsSelectedAndTappingOffWritesFalse) {
    bool value = true;
    MacOnOff toggle(value, false, [&value](bool v) { value = v; });
    EXPECT_EQ(toggle.width(), 104);
    EXPECT_EQ(toggle.height(), 34);
    EXPECT_EQ(toggle.selectedIndex(), 1);
    // Off is index 0 and on is index 1, so tapping index 0 while on is a change and writes false.
    toggle.tap(0);
    EXPECT_FALSE(value);
}

TEST(MacButton, MetricsAndFills) {
    const struct {
        bool compact;
        bool onTile;
        double height, text, padding;
    } sizes[] = {{true, true, 28, 13, 13}, {true, false, 28, 13, 13}, {false, true, 34, 14, 16}, {false, false, 40, 14, 20}};
    for (const auto& c : sizes) {
        const auto m = MacButton::metrics(c.compact, c.onTile);
        EXPECT_EQ(m.height, c.height);
        EXPECT_EQ(m.textSize, c.text);
        EXPECT_EQ(m.padding, c.padding);
    }
    using K = MacButton::Kind;
    EXPECT_EQ(MacButton::fill(K::primary, false, MenuGlass::solid), MacColor::bright());
    EXPECT_EQ(MacButton::fill(K::primary, true, MenuGlass::solid), MacColor::white(1));
    EXPECT_EQ(MacButton::fill(K::secondary, false, MenuGlass::solid).rgba(), qRgba(35, 35, 38, 255));
    EXPECT_EQ(MacButton::fill(K::danger, true, MenuGlass::solid).rgba(), qRgba(44, 44, 49, 255));
    // Solid glass gets an opaque fill, liquid glass a thin white-out of 0.10 alpha, compared
    // within QColor's rounding.
    EXPECT_NEAR(MacButton::fill(K::secondary, false, MenuGlass::liquid).alphaF(), 0.10, 1e-4);
    EXPECT_EQ(MacButton::ink(K::primary), MacColor::dark());
    EXPECT_EQ(MacButton::ink(K::danger), MacColor::red());
}

TEST(MacButton, PressShrinksWithinTheEaseAndAClickRunsTheActionOnce) {
    auto clock = std::make_shared<ManualClock>();
    DesignEnvironment env;
    env.clock = clock;
    int clicks = 0;
    MacButton button(QStringLiteral("Allow"), MacButton::Kind::primary, false, false, [&clicks] { ++clicks; });
    button.setEnvironment(env);
    button.resize(button.sizeHint());
    EXPECT_EQ(button.height(), 40);
    const QPointF centre = QRectF(button.rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, button.mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(&button, &press);
    // The clock has not moved since the press, so the shrink has only begun and the scale is still
    // 1. After 0.12 s it must be exactly the pressed scale.
    EXPECT_EQ(button.scale(), 1);
    clock->advance(0.12);
    EXPECT_EQ(button.scale(), MacButton::pressedScale);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, button.mapToGlobal(centre), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(&button, &release);
    // The action runs on release without waiting for the button to grow back, which takes another
    // 0.12 s.
    EXPECT_EQ(clicks, 1);
    clock->advance(0.12);
    EXPECT_EQ(button.scale(), 1);
    // The corners outside the capsule are not the button.
    clickAt(&button, QPointF(1, 1));
    EXPECT_EQ(clicks, 1);
    button.setEnabled(false);
    clickAt(&button, centre);
    EXPECT_EQ(clicks, 1);
}

TEST(MacButton, OnATileItTakesItsTileSize) {
    DesignEnvironment env;
    auto* button = new MacButton(QStringLiteral("Copy"), MacButton::Kind::secondary, false, false, {});
    auto* compact = new MacButton(QStringLiteral("Copy"), MacButton::Kind::secondary, false, true, {});
    // The buttons sit inside a plain widget, which knows nothing of environments, so the tile has
    // to pass onTile down through it to reach them.
    auto* box = new QWidget;
    button->setParent(box);
    compact->setParent(box);
    MacTile tile({}, box);
    tile.setEnvironment(env);
    EXPECT_TRUE(button->environment().onTile);
    EXPECT_EQ(button->height(), 34);
    EXPECT_EQ(compact->height(), 28);
}

TEST(MacCode, SpokenLabelAndCapsuleOnAndOffATile) {
    EXPECT_EQ(MacCode::spokenLabel(QStringLiteral("Code"), QStringLiteral("4F2-9")).toStdString(), "Code 4 F 2 - 9");
    // An empty code leaves the label and its space, with nothing after it.
    EXPECT_EQ(MacCode::spokenLabel(QStringLiteral("Code"), QString()).toStdString(), "Code ");
    MacCode code(QStringLiteral("123 456"), QStringLiteral("Code"));
    DesignEnvironment env;
    code.setEnvironment(env);
    // The capsule is a little stronger on a tile, 0.10 against 0.075, as the surface beneath it is
    // already lighter than the panel.
    EXPECT_NEAR(code.capsuleFill().alphaF(), 0.075, 1e-4);
    code.setEnvironment(env.withOnTile(true));
    EXPECT_NEAR(code.capsuleFill().alphaF(), 0.10, 1e-4);
    code.resize(400, 46);
    EXPECT_EQ(code.codeScale(), 1);
    code.resize(60, 46);
    // At 60 wide only 28 is left for the code, far too little, and the scale stops at its lower
    // bound of 0.7.
    EXPECT_EQ(code.codeScale(), 0.7);
}

// A code too wide for its capsule shrinks, to no less than 0.7 of its size, and is cut
// only when even that is too wide: at every width the code is measured as it is drawn.
TEST(MacCode, ShrinksToSevenTenthsBeforeItIsCut) {
    const QString offer = QStringLiteral("4CA2-678C-8F56-3F9A");
    MacCode code(offer, QStringLiteral("Code"));
    const int natural = code.sizeHint().width();
    int cutAt = 0;
    // Goes down one pixel at a time and stops at the first width that cuts the code, so the moment
    // of cutting is found exactly.
    for (int width = natural; width > 60; --width) {
        code.resize(width, 46);
        const double scale = code.codeScale();
        EXPECT_GE(scale, 0.7) << width;
        EXPECT_LE(scale, 1.0) << width;
        // As large as fits: no smaller than the plain ratio less what the engine's rounding takes.
        const double ratio = std::min(1.0, (width - 32.0) / (natural - 32.0));
        EXPECT_GT(scale, std::max(0.7, ratio - 0.05) - 1e-9) << width;
        if (code.shownCode() != offer) {
            cutAt = width;
            EXPECT_EQ(scale, 0.7) << "cut at " << width << " before reaching 0.7";
            // A cut code ends in an ellipsis, so it cannot be mistaken for a complete one.
            EXPECT_TRUE(code.shownCode().endsWith(QChar(0x2026))) << width;
            break;
        }
    }
    // Without this the test would also pass if the loop ended with no cut, leaving the check at
    // 0.7 unused.
    ASSERT_GT(cutAt, 0) << "a narrow enough capsule cuts the code";
}

TEST(MacKeyCap, AtLeastFortyWideAndAlwaysTwentyEightHigh) {
    MacKeyCap one(QStringLiteral("K"));
    // A single letter needs less room than this, so 40 is the lower bound at work; the long name
    // below outgrows it in width but not in height.
    EXPECT_EQ(one.sizeHint(), QSize(40, 28));
    MacKeyCap longName(QStringLiteral("\u2303\u2325\u21e7\u2318Forward Delete"));
    EXPECT_GT(longName.sizeHint().width(), 100);
    EXPECT_EQ(longName.sizeHint().height(), 28);
}

TEST(MacLinkButton, ClickRunsTheAction) {
    int runs = 0;
    MacLinkButton link(QStringLiteral("Show me how"), [&runs] { ++runs; });
    link.resize(link.sizeHint());
    clickAt(&link, QPointF(5, 5));
    EXPECT_EQ(runs, 1);
}

TEST(MacMenuItem, AClickBetweenTitleAndShortcutRunsItOnce) {
    int runs = 0;
    MacMenuItem item(QStringLiteral("Quit"), QStringLiteral("Ctrl+Q"), [&runs] { ++runs; });
    item.resize(300, 32);
    // The middle of the row belongs to neither text. Unlike MacButton, which refuses a click at
    // (1, 1), the item takes clicks over its whole rectangle.
    clickAt(&item, QPointF(150, 16));
    clickAt(&item, QPointF(1, 1));  // outside the capsule's rounded end, still the row
    EXPECT_EQ(runs, 2);
}

TEST(MacField, LongTextKeepsItsEndsAndATrailingViewSitsClose) {
    const QString text = QStringLiteral("/home/artist/.local/share/vesk-xt/recordings/2026-12-13/deep.jsonl");
    MacField field(text, true);
    field.resize(200, 34);
    const QString shown = field.shownText();
    EXPECT_NE(shown, text);
    // The text is shortened in the middle, so both the start of the path and the file's ending
    // stay readable.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("jsonl")));
    // 14 is kept free on each side of a field 200 wide, so the text runs from 14 to 186.
    EXPECT_EQ(field.textRect().left(), 14);
    EXPECT_EQ(field.textRect().right(), 186);
    auto* copy = new MacIconButton(Glyph::checkmark, QStringLiteral("Copy"), {});
    MacField withButton(QStringLiteral("abc"), false, copy);
    withButton.resize(200, 34);
    withButton.show();
    // QRect::right() is the last pixel inside, one less than the edge, hence the + 1. The button
    // ends 3 short of the field's edge, closer than the 14 that text keeps.
    EXPECT_EQ(copy->geometry().right() + 1, 197);
}

TEST(Tiles, MetricsByFlags) {
    using F = MacTile::Flags;
    const struct {
        F flags;
        double leading, trailing, vertical, radius;
    } cases[] = {
        {F{false, false, false, true}, 18, 8, 14, 22},
        {F{false, true, true, true}, 18, 8, 14, 22},
        {F{false, true, true, false}, 18, 16, 14, 22},
        {F{false, true, false, false}, 18, 6, 9, 25},
        {F{true, false, false, false}, 18, 6, 6, 25},
    };
    for (const auto& c : cases) {
        const auto m = MacTile::metrics(c.flags);
        EXPECT_EQ(m.leading, c.leading);
        EXPECT_EQ(m.trailing, c.trailing);
        EXPECT_EQ(m.vertical, c.vertical);
        EXPECT_EQ(m.radius, c.radius);
    }
    MacTitleRow::Options withSubtitle;
    withSubtitle.subtitle = QStringLiteral("sub");
    EXPECT_TRUE(MacTitleRow::flagsFor(withSubtitle).tall);
    MacTitleRow::Options stacked = withSubtitle;
    // Stacking cancels the height that a subtitle asks for, although the subtitle is still set.
    stacked.stacked = true;
    EXPECT_FALSE(MacTitleRow::flagsFor(stacked).tall);
    EXPECT_FALSE(MacTitleRow::flagsFor({}).tall);
}

TEST(Tiles, ARowIsNarrowerInTheCompactPanelAndItsLabelStopsAtTwoLines) {
    MacRow row(QStringLiteral("A label long enough to need three lines in its narrow column"), QStringLiteral("caption"),
               std::nullopt, Signal::on, true, new QWidget);
    DesignEnvironment env;
    row.setEnvironment(env);
    EXPECT_EQ(row.labelColumn()->width(), 132);
    // The same row is given the compact environment afterwards, so the narrower column has to be
    // applied to a built row and not just while building it.
    row.setEnvironment(env.withCompact(true));
    EXPECT_EQ(row.labelColumn()->maximumWidth(), 92);
    // The label would need more lines at a width of 92, so 2 shows the limit and not the natural
    // count.
    EXPECT_EQ(row.labelColumn()->headLines(92), 2);
}

TEST(Tiles, ARowControlKeepsItsWidthAtItsEndUnlessItAsksToFillTheRow) {
    const auto controlIn = [](bool trailing, bool fills) {
        auto* control = new QWidget;
        control->setMinimumSize(60, 20);
        if (fills) {
            // An expanding policy with a stretch of 1 is how a control asks for the row's whole
            // remaining width; without it the control keeps close to its minimum of 60.
            QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            policy.setHorizontalStretch(1);
            control->setSizePolicy(policy);
        }
        auto row = std::make_unique<MacRow>(QStringLiteral("Label"), std::nullopt, std::nullopt, std::nullopt, trailing,
                                            control);
        row->resize(500, 50);
        row->show();
        // Layouts normally wait for the event loop. Activating them by hand, the outer one first
        // because it gives the inner one its size, makes the geometry valid right away.
        row->layout()->activate();
        control->parentWidget()->layout()->activate();
        // The row is returned along with the geometry because the checks still ask it for its
        // content's width.
        return std::make_pair(std::move(row), control->geometry());
    };
    const auto [leading, atStart] = controlIn(false, false);
    const auto [trailing, atEnd] = controlIn(true, false);
    const auto [filling, filled] = controlIn(false, true);
    EXPECT_EQ(atStart.left(), MacRow::labelWidth(false) + 12);
    EXPECT_LT(atStart.width(), 100);
    // QRect::right() is the last pixel inside, so a control flush with the end lies at the width
    // minus 1.
    EXPECT_EQ(atEnd.right(), leading->content()->width() - 1);
    EXPECT_LT(atEnd.width(), 100);
    EXPECT_EQ(filled.left(), atStart.left());
    // The filling control starts where a leading one does and ends where a trailing one does, so
    // it covers the whole space after the label.
    EXPECT_EQ(filled.right(), atEnd.right());
}

TEST(Tiles, ADisabledToggleRowIgnoresClicks) {
    bool value = false;
    MacToggleRow row(QStringLiteral("Pause input"), std::nullopt, std::nullopt, true, std::nullopt, value,
                     [&value](bool v) { value = v; });
    row.resize(300, 50);
    row.show();
    // The point lies over the label and not over the switch, so it tests the row's own click
    // handling.
    clickAt(&row, QPointF(20, 25));
    EXPECT_FALSE(value);
    EXPECT_FALSE(row.toggle()->isEnabled());
    MacToggleRow live(QStringLiteral("Pause input"), std::nullopt, std::nullopt, false, QStringLiteral("3 apps"), value,
                      [&value](bool v) { value = v; });
    live.resize(300, 50);
    live.show();
    clickAt(&live, QPointF(20, 25));
    EXPECT_TRUE(value);
    EXPECT_EQ(live.toggle()->selectedIndex(), 1);
    // Tapping the switch inside the row has to reach the same callback, and isOn() follows without
    // the owner setting the value again.
    live.toggle()->tap(0);
    EXPECT_FALSE(value);
    EXPECT_FALSE(live.isOn());
}

TEST(Brand, MenuBarIconsAreOwnCopiesAndAMissingMarkIsEmpty) {
    const QImage small = menuBarIcon(16);
    const QImage large = menuBarIcon(21);
    EXPECT_EQ(small.size(), QSize(16, 16));
    EXPECT_EQ(large.size(), QSize(21, 21));
    EXPECT_EQ(small.text(QStringLiteral("Description")), QStringLiteral("Vesk XT"));
    const BrandAssets none;
    // With no artwork the icon keeps its size and is transparent, so a caller gets a usable image
    // of 18 by 18 and not a null one.
    const QImage empty = menuBarIcon(18, none);
    EXPECT_EQ(empty.size(), QSize(18, 18));
    EXPECT_EQ(qAlpha(empty.pixel(9, 9)), 0);
    QImage changed = menuBarIcon(18);
    // Painting over a returned icon must not show up in the next one, even if icons are kept
    // between calls.
    changed.fill(Qt::red);
    EXPECT_NE(menuBarIcon(18), changed);
    BrandLogo square(16, 1);
    // The second number is width divided by height, so a width of 16 at 2 gives a height of 8.
    BrandLogo wide(16, 2);
    EXPECT_EQ(square.size(), QSize(16, 16));
    EXPECT_EQ(wide.size(), QSize(16, 8));
    EXPECT_EQ(MacWordmark(145).frame(), QSizeF(1074, 145));
}

// The wordmark's letters fill its frame: they start at its leading edge (so it stands
// where it is placed, 10 after the disc in the welcome header) and reach across it.
TEST(MacWordmark, LettersFillTheFrameFromItsLeadingEdge) {
    const QImage& art = *BrandAssets::drawn().find(QStringLiteral("Wordmark"));
    ASSERT_EQ(art.size(), QSize(1074, 145));
    // The bounds start inside out so that the first letter pixel sets all four. Blank artwork
    // would leave left at 1074 and fail the first check.
    int left = art.width(), right = -1, top = art.height(), bottom = -1;
    for (int y = 0; y < art.height(); ++y) {
        for (int x = 0; x < art.width(); ++x) {
            // Only pixels more than half opaque count, which keeps the soft edges of the letters
            // from widening the bounds.
            if (qAlpha(art.pixel(x, y)) > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_LE(left, 2) << "the letters start at the leading edge";
    // Touching the frame in one direction is enough: letters that keep their proportions may fill
    // either the width or the height first.
    const bool acrossWidth = right >= art.width() - 3;
    const bool acrossHeight = top <= 2 && bottom >= art.height() - 3;
    EXPECT_TRUE(acrossWidth || acrossHeight) << left << ".." << right << " x " << top << ".." << bottom;
    // Centred top to bottom.
    EXPECT_NEAR(top, art.height() - 1 - bottom, 2);
}

// The tests fill this by position, so the order of the fields matters to them; empty braces stand
// for a setting that could not be read.
struct ReadingsGiven {
    std::optional<unsigned> colorScheme;
    std::optional<unsigned> reducedMotion;
    std::optional<bool> enableAnimations;
    std::optional<QString> gnomeColorScheme;
};

DesktopReadings readings(const ReadingsGiven& given) {
    DesktopReadings r;
    r.colorScheme = given.colorScheme;
    r.reducedMotion = given.reducedMotion;
    r.enableAnimations = given.enableAnimations;
    r.gnomeColorScheme = given.gnomeColorScheme;
    return r;
}

TEST(DesktopLook, ReadingsGiveTheLookWithSafeDefaults) {
    // Dark unless a light scheme is named; whether a scheme was named at all is kept.
    EXPECT_EQ(lookFrom({}), (DesktopLook{true, false, false}));
    // The three values of a look are dark, reduced motion and whether a scheme was named. A
    // colorScheme of 2 means light and 1 dark; 0 names none and so stays dark by default.
    EXPECT_EQ(lookFrom(readings({2, {}, {}, {}})), (DesktopLook{false, false, true}));
    EXPECT_EQ(lookFrom(readings({1, {}, {}, {}})), (DesktopLook{true, false, true}));
    EXPECT_EQ(lookFrom(readings({0, {}, {}, {}})), (DesktopLook{true, false, false}));
    // A colorScheme that was read settles the matter even when it is 0, so the GNOME setting is
    // ignored here. Below, with no colorScheme at all, the same setting gives a light look.
    EXPECT_EQ(lookFrom(readings({0, {}, {}, QStringLiteral("prefer-light")})),
              (DesktopLook{true, false, false}));
    EXPECT_EQ(lookFrom(readings({{}, {}, {}, QStringLiteral("prefer-light")})),
              (DesktopLook{false, false, true}));
    EXPECT_EQ(lookFrom(readings({{}, {}, {}, QStringLiteral("prefer-dark")})),
              (DesktopLook{true, false, true}));
    EXPECT_EQ(lookFrom(readings({{}, {}, {}, QStringLiteral("default")})), (DesktopLook{true, false, false}));
    // Either source is enough to reduce motion: the setting itself, or animations being switched
    // off.
    EXPECT_EQ(lookFrom(readings({{}, 1, {}, {}})), (DesktopLook{true, true}));
    EXPECT_EQ(lookFrom(readings({{}, {}, false, {}})), (DesktopLook{true, true}));
    EXPECT_EQ(lookFrom(readings({{}, {}, true, {}})), (DesktopLook{true, false}));
    // The text comes with a line break at its end, which must not spoil the match; a word that is
    // neither true nor false gives no value instead of a guess.
    EXPECT_EQ(parseGSettingsBool(QStringLiteral("false\n")), false);
    EXPECT_EQ(parseGSettingsBool(QStringLiteral("maybe")), std::nullopt);
    EXPECT_EQ(parseGSettingsString(QStringLiteral("'prefer-dark'\n")), QStringLiteral("prefer-dark"));
    // A single quote mark cannot serve as both the opening and the closing one, so this is no
    // string at all, not an empty one.
    EXPECT_EQ(parseGSettingsString(QStringLiteral("'")), std::nullopt);
}

}  // namespace
}  // namespace pieces_tests
}  // namespace dirida_zurudidor_design
