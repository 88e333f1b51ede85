#include <QPainter>

#include <gtest/gtest.h>

#include "DiridaZurudidor/GuideViews/SystemSettingsPicture.h"
#include "GoldenImage.h"

namespace dirida_zurudidor::guide_views::testing {
namespace {

using Timeline = dirida_zurudidor_core::AccessibilityHowToTimeline;
using dirida_zurudidor_design::testing::matchesGolden;

SystemSettingsPicture howTo(SystemSettingsPicture::Phase phase, bool dark) {
    SystemSettingsPicture picture;
    picture.phase = phase;
    picture.dark = dark;
    picture.pane = "Input access";
    picture.showsPointer = true;
    picture.appName = "Vesk XT";
    return picture;
}

// Pictures side by side on a mid grey, each with room for its shadow.
QImage strip(const std::vector<SystemSettingsPicture>& pictures) {
    constexpr int cellWidth = 284;
    constexpr int cellHeight = 200;
    QImage image(cellWidth * static_cast<int>(pictures.size()), cellHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(96, 96, 100));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        painter.save();
        painter.translate(static_cast<double>(i) * cellWidth + 20, 12);
        pictures[i].draw(painter);
        painter.restore();
    }
    return image;
}

// The loop's main moments: resting, gliding halfway, pressing, sliding halfway,
// on, fading halfway.
std::vector<SystemSettingsPicture> loop(bool dark) {
    return {howTo(Timeline::Rest{}, dark),       howTo(Timeline::Approach{0.5}, dark),
            howTo(Timeline::Press{}, dark),      howTo(Timeline::Slide{0.5}, dark),
            howTo(Timeline::On{}, dark),         howTo(Timeline::Reset{0.5}, dark)};
}

TEST(SystemSettingsPictureTest, LoopInTheLightLook) { EXPECT_TRUE(matchesGolden(strip(loop(false)), "picture-loop-light")); }

TEST(SystemSettingsPictureTest, LoopInTheDarkLook) { EXPECT_TRUE(matchesGolden(strip(loop(true)), "picture-loop-dark")); }

// The selected row with the add/remove bar (no pointer even though asked for),
// the same in the dark look, and a pane name too long for the title bar.
TEST(SystemSettingsPictureTest, SelectedRowBarAndLongTitle) {
    auto selected = howTo(Timeline::On{}, false);
    selected.selected = true;
    selected.showsAddRemove = true;
    auto darkSelected = selected;
    darkSelected.dark = true;
    auto plain = howTo(Timeline::Rest{}, false);
    plain.showsPointer = false;
    plain.pane = "Screen & System Audio Recording and a little more besides";
    EXPECT_TRUE(matchesGolden(strip({selected, darkSelected, plain}), "picture-variants"));
}

// A name too long for the title bar shrinks to 70%, then is cut where the bar's room ends.
TEST(SystemSettingsPictureTest, LongPaneNameShrinksThenIsCut) {
    auto picture = howTo(Timeline::Rest{}, false);
    picture.showsPointer = false;
    picture.pane = "Screen & System Audio Recording and a little more besides";
    const QImage titleBar = strip({picture}).copy(QRect(20, 12, 244, 34));
    EXPECT_TRUE(matchesGolden(titleBar, "picture-long-title", {.channel = 8, .fraction = 0}));
}

TEST(SystemSettingsPictureTest, SizeAndMarksFollowTheBar) {
    auto picture = howTo(Timeline::Rest{}, false);
    EXPECT_EQ(picture.size(), QSizeF(244, 140));
    auto marks = picture.marks();
    ASSERT_EQ(marks.size(), 1U);
    // The pointer's path ends with its tip on the switch's centre.
    EXPECT_EQ(marks.at(SystemSettingsPicture::appSwitch), QRectF(198, 82, 26, 15));

    picture.showsAddRemove = true;
    EXPECT_EQ(picture.size(), QSizeF(244, 163));
    marks = picture.marks();
    EXPECT_EQ(marks.at(SystemSettingsPicture::addCell), QRectF(10, 135, 23, 23));
    EXPECT_EQ(marks.at(SystemSettingsPicture::removeCell), QRectF(33.5, 135, 23, 23));
}

TEST(SystemSettingsPictureTest, PointerArrowStretchesIntoItsRectangle) {
    const QPainterPath arrow = pointerArrow(QRectF(10, 20, 22, 17));
    ASSERT_EQ(arrow.elementCount(), 8);
    EXPECT_EQ(QPointF(arrow.elementAt(0)), QPointF(10, 20));
    EXPECT_EQ(QPointF(arrow.elementAt(3)), QPointF(10 + 5.8 * 2, 20 + 16.6));
    EXPECT_EQ(arrow.boundingRect(), QRectF(10, 20, 20.8, 16.6));
}

// The switch's knob and fill follow its position, clamped; the ring only when outlined.
TEST(SystemSettingsPictureTest, SwitchDrawsItsPosition) {
    auto draw = [](double on, bool outlined) {
        QImage image(26, 15, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        drawSettingsSwitch(painter, {0, 0}, on, QColor(0, 0, 255), QColor(255, 0, 0), outlined);
        return image;
    };
    const QImage off = draw(0, false);
    const QImage on = draw(1, false);
    // Knob at the left when off: white there, the red track at the right.
    EXPECT_EQ(off.pixelColor(7, 7), QColor(Qt::white));
    EXPECT_GT(off.pixelColor(20, 7).red(), 200);
    EXPECT_EQ(on.pixelColor(18, 7), QColor(Qt::white));
    EXPECT_GT(on.pixelColor(5, 7).blue(), 200);
    EXPECT_EQ(draw(-3, false), off);
    EXPECT_EQ(draw(4, false), on);
    EXPECT_NE(draw(0, true), off);
}

}  // namespace
}  // namespace dirida_zurudidor::guide_views::testing
