#include <QPainter>

#include <gtest/gtest.h>

#include "DiridaZurudidor/GuideViews/InputAccessPicture.h"
#include "GoldenImage.h"

namespace dirida_zurudidor::guide_views::testing {
namespace {

using Timeline = dirida_zurudidor_core::AccessibilityHowToTimeline;
using dirida_zurudidor_design::testing::matchesGolden;

// Pictures side by side on a mid grey, each with room for its shadow.
QImage strip(const std::vector<InputAccessPicture>& pictures) {
    constexpr int cellWidth = 284;
    constexpr int cellHeight = 170;
    QImage image(cellWidth * static_cast<int>(pictures.size()), cellHeight,
                 QImage::Format_ARGB32_Premultiplied);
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

// The loop's main moments: nothing typed, typing halfway, the commands run, the access
// turning on, on, fading for the next round.
std::vector<InputAccessPicture> loop(bool dark) {
    std::vector<InputAccessPicture> pictures;
    for (const Timeline::Phase& phase :
         {Timeline::Phase(Timeline::Rest{}), Timeline::Phase(Timeline::Approach{0.5}),
          Timeline::Phase(Timeline::Press{}), Timeline::Phase(Timeline::Slide{0.5}),
          Timeline::Phase(Timeline::On{}), Timeline::Phase(Timeline::Reset{0.5})}) {
        pictures.push_back({phase, dark});
    }
    return pictures;
}

TEST(InputAccessPictureTest, LoopInTheLightLook) {
    EXPECT_TRUE(matchesGolden(strip(loop(false)), "input-loop-light"));
}

TEST(InputAccessPictureTest, LoopInTheDarkLook) {
    EXPECT_TRUE(matchesGolden(strip(loop(true)), "input-loop-dark"));
}

QImage drawn(const InputAccessPicture& picture) {
    QImage image(picture.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    picture.draw(painter);
    return image;
}

// Counts the pixels of the access's green, and of the terminal's light text.
struct Seen {
    int green = 0;
    int text = 0;
};
Seen look(const QImage& image) {
    Seen seen;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            seen.green += c.green() > 170 && c.red() < 90 && c.blue() < 120;
            // The terminal's lines, under its title bar.
            seen.text += y > 28 && y < 92 && c.red() > 120 && c.green() > 120 && c.blue() > 120;
        }
    }
    return seen;
}

// Nothing is granted before the rule is applied; typed commands and then the green access
// show as the loop goes; with everything on, the text sits in the dark terminal.
TEST(InputAccessPictureTest, TheAccessTurnsOnOnlyOnceTheCommandsAreTyped) {
    const Seen rest = look(drawn({Timeline::Rest{}, false}));
    const Seen typed = look(drawn({Timeline::Press{}, false}));
    const Seen on = look(drawn({Timeline::On{}, false}));
    EXPECT_EQ(rest.green, 0);
    EXPECT_EQ(typed.green, 0);
    EXPECT_GT(on.green, 400) << "the access capsule is green";
    EXPECT_GT(typed.text, rest.text + 200) << "the commands are typed";
    EXPECT_EQ(look(drawn({Timeline::On{}, true})).green, on.green) << "the access looks the same in the dark";
}

}  // namespace
}  // namespace dirida_zurudidor::guide_views::testing
