/*
 * Draws scenes of a desk into an in-memory image and checks single pixels of the result. A test
 * changes the fixture's JSON through fixtureDesk, paints it with draw at four pixels per raw unit,
 * and reads it back with Drawn::at in the same raw units, so probe points can be compared directly
 * with the numbers in the JSON. Colours go through isColour, which forgives small rounding
 * differences. Two tests set up their own image and painter because they need another offset,
 * transform or pixel ratio, and two call the fitting and floor colour functions without drawing.
 */
#include <QImage>
#include <QJsonArray>
#include <QPainter>

#include <gtest/gtest.h>

#include "Art/DeskFixture.h"
#include "DiridaZurudidorDesign/Art/Z4700Picture.h"

namespace dirida_zurudidor_design {
namespace {

using testing::editedFixture;
using testing::setSceneMember;

// The edit changes the JSON before it is read; the default edit leaves it alone. When reading
// fails the expectation is recorded and an empty desk is returned, so the test goes on without
// dereferencing an empty optional.
std::shared_ptr<const Z4700Desk> fixtureDesk(const std::function<void(QJsonObject&)>& edit = [](QJsonObject&) {}) {
    auto desk = Z4700Desk::read(editedFixture(edit));
    EXPECT_TRUE(desk.has_value());
    return std::make_shared<const Z4700Desk>(desk.value_or(Z4700Desk{}));
}

// The corners run top left, top right, bottom right, bottom left, with y growing downwards.
// Screens depend on this order: the first edge is taken as the top of the screen.
QJsonArray square(double x, double y, double side) {
    return QJsonArray{QJsonArray{x, y}, QJsonArray{x + side, y}, QJsonArray{x + side, y + side}, QJsonArray{x, y + side}};
}

QJsonObject poly(const char* role, const char* fill, QJsonArray points) {
    return QJsonObject{{"k", "poly"}, {"role", role}, {"fill", fill}, {"p", points}};
}

// The corners double as the outline. The default of 100 by 100 millimetres matches the proportions
// of square(), so a square screen is fitted without changing its shape; a test passes another mm
// to break the fit.
QJsonObject screen(int index, const char* bg, QJsonArray corners, QJsonArray mm = QJsonArray{100, 100}) {
    return QJsonObject{{"k", "screen"}, {"of", "ipad"},  {"index", index}, {"corners", corners}, {"outline", corners},
                       {"mm", mm},      {"bg", bg},      {"edge", 0}};
}

// Draws a scene of the desk at scale 4 into a 400 x 200 image.
struct Drawn {
    QImage image;
    // Takes raw units and truncates to a pixel: at(50, 45) reads pixel (200, 180), and at(50, 0.2)
    // reads row 0. Points must stay below 100 across and 50 down, or they fall outside the image.
    QColor at(double rawX, double rawY) const { return image.pixelColor(static_cast<int>(rawX * 4), static_cast<int>(rawY * 4)); }
};

// The defaults stand for a plain drawing: no dresses, the computer drawn in the order of the
// scene's list, its shadows shown, and no floor finish asked for. A test passes just the argument
// it is about.
Drawn draw(const std::shared_ptr<const Z4700Desk>& desk, Z4700SceneKind kind, const Z4700Dress& computer = {},
           const std::vector<Z4700Dress>& ipads = {}, std::optional<double> compOpacity = std::nullopt,
           bool hideCompShadows = false, std::optional<Z4700Floor> floor = std::nullopt) {
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is painted over it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const Z4700Picture picture{kind, QSizeF(400, 200), 0, 4, QPointF(0, 0), desk};
    Z4700Picture::draw(painter, picture, computer, ipads, compOpacity, hideCompShadows, floor);
    painter.end();
    return {image};
}

// The tolerance is per channel and inclusive, and alpha counts like the colours. It absorbs the
// rounding of blending and of the premultiplied format, where exact equality would be brittle.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

::testing::AssertionResult isColour(const QColor& actual, const char* hex) {
    const QColor expected = Z4700Colour::parse(QString::fromLatin1(hex)).toQColor();
    if (near(actual, expected)) {
        return ::testing::AssertionSuccess();
    }
    // The message shows alpha as well, because two colours that look the same can differ in that
    // channel alone.
    return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " is not " << hex;
}

TEST(Z4700Picture, MissingSceneDrawsNothingAndPortPointIsTheOffset) {
    QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The fallback desk has no pair scene to draw. The call still passes an opacity, hidden
    // shadows and a floor finish, to show that none of these paints a floor on its own.
    const Z4700Picture picture{Z4700SceneKind::pair, QSizeF(50, 50), 0, 2, QPointF(7, 9), Z4700Desk::fallback()};
    Z4700Picture::draw(painter, picture, {}, {}, 1.0, true, Z4700Floor::dark);
    painter.end();
    // Every seventh pixel from 0 to 49 is probed, 8 by 8 points in all, and a fully transparent
    // pixel reads as 0. The assertion stops at the first painted one instead of reporting them
    // all.
    for (int y = 0; y < 50; y += 7) {
        for (int x = 0; x < 50; x += 7) {
            ASSERT_EQ(image.pixel(x, y), 0u);
        }
    }
    EXPECT_EQ(picture.portPoint(0), QPointF(7, 9));

    const Z4700Picture placed{Z4700SceneKind::pair, QSizeF(50, 50), 0, 2, QPointF(7, 9), fixtureDesk()};
    // The fixture's port 0 lies at raw (60, 20). Scaled by 2 and moved by the offset it comes to
    // (127, 49).
    EXPECT_EQ(placed.portPoint(0), QPointF(7 + 2 * 60, 9 + 2 * 20));
    // An index below or beyond the scene's ports gives the bare offset, the same answer as a desk
    // without the scene.
    EXPECT_EQ(placed.portPoint(-1), QPointF(7, 9));
    EXPECT_EQ(placed.portPoint(1), QPointF(7, 9));
}

TEST(Z4700Picture, FloorFinishComesFromTheArgumentElseTheEnvironmentElseThePalette) {
    const auto desk = fixtureDesk();
    // Low on the picture the band has faded out: the floor colour itself.
    EXPECT_TRUE(isColour(draw(desk, Z4700SceneKind::solo).at(50, 45), "#F34D21"));
    // The finish given as an argument wins over the one used when none is given, which the line
    // above drew in orange.
    EXPECT_TRUE(isColour(draw(desk, Z4700SceneKind::solo, {}, {}, std::nullopt, false, Z4700Floor::dark).at(50, 45), "#0A0A0B"));
    // With "floors" removed there is no finish to choose from, and the palette's own floor colour
    // shows.
    const auto noFloors = fixtureDesk([](QJsonObject& d) { d.remove("floors"); });
    EXPECT_TRUE(isColour(draw(noFloors, Z4700SceneKind::solo).at(50, 45), "#102030"));
    // The band darkens the top of the picture.
    const Drawn orange = draw(desk, Z4700SceneKind::solo);
    // The first probe is in pixel row 0, where the band is strongest, and the second in row 80.
    // Red must drop by more than 10, well beyond the tolerance of near. The next check shows that
    // the band has already faded out at the lower probe.
    EXPECT_LT(orange.at(50, 0.2).red(), orange.at(50, 20).red() - 10);
    EXPECT_TRUE(isColour(orange.at(50, 20), "#F34D21"));
    // Grid lines: the fixture's grid colour over the floor on y = 10.
    EXPECT_FALSE(isColour(draw(desk, Z4700SceneKind::pair).at(50, 10), "#F34D21"));
}

TEST(Z4700Picture, HidingComputerShadowsKeepsTheOthers) {
    const auto desk = fixtureDesk();
    const Drawn shown = draw(desk, Z4700SceneKind::pair);
    const Drawn hidden = draw(desk, Z4700SceneKind::pair, {}, {}, std::nullopt, true);
    // The same point is read in both drawings: it must be tinted while the shadow is shown and
    // must be bare floor once it is hidden.
    EXPECT_FALSE(isColour(shown.at(20, 44), "#F34D21"));  // the computer's shadow
    EXPECT_TRUE(isColour(hidden.at(20, 44), "#F34D21"));
    EXPECT_EQ(shown.at(65, 41), hidden.at(65, 41));       // the iPad's shadow stays
    // The equality above would also hold if both drawings had lost the iPad's shadow, so this
    // makes sure that a shadow is there.
    EXPECT_FALSE(isColour(hidden.at(65, 41), "#F34D21"));
}

TEST(Z4700Picture, OverlappingShadowsDoNotDarkenEachOther) {
    // The squares overlap from 20 to 30 both ways. Point (15, 15) lies in the first alone, (25,
    // 25) in both, and (45, 45) in neither.
    const auto desk = fixtureDesk([](QJsonObject& d) {
        setSceneMember(d, "solo", "shadows",
                       QJsonArray{QJsonObject{{"p", square(10, 10, 20)}}, QJsonObject{{"p", square(20, 20, 20)}}});
    });
    const Drawn drawn = draw(desk, Z4700SceneKind::solo);
    EXPECT_EQ(drawn.at(15, 15), drawn.at(25, 25));
    // Bare floor must differ from the shadow; otherwise the equality above would pass with no
    // shadow drawn at all.
    EXPECT_NE(drawn.at(15, 15), drawn.at(45, 45));
}

TEST(Z4700Picture, ComputerOpacityLayersTheComputerBeneathTheOthers) {
    // The red iPad square covers x 10 to 30 and the blue computer square x 20 to 40. Point (25,
    // 20) is in the overlap and (35, 20) is in blue alone.
    const auto desk = fixtureDesk([](QJsonObject& d) {
        setSceneMember(d, "solo", "ops",
                       QJsonArray{poly("ipad", "#FF0000", square(10, 10, 20)), poly("comp", "#0000FF", square(20, 10, 20))});
    });
    // Without an opacity the list order decides, and the computer comes last, so blue is on top.
    EXPECT_TRUE(isColour(draw(desk, Z4700SceneKind::solo).at(25, 20), "#0000FF"));
    // Giving an opacity, even a full 1.0, moves the computer into a layer below the other pieces.
    // The overlap turns red although nothing became translucent.
    const Drawn layered = draw(desk, Z4700SceneKind::solo, {}, {}, 1.0);
    EXPECT_TRUE(isColour(layered.at(25, 20), "#FF0000"));
    EXPECT_TRUE(isColour(layered.at(35, 20), "#0000FF"));
    const Drawn faded = draw(desk, Z4700SceneKind::solo, {}, {}, 0.5);
    const QColor half = faded.at(35, 20);
    // Blue is (255 + 33) / 2 = 144 and red is 243 / 2 = 121, as the blue itself has no red. The
    // point lies outside the iPad square, so the floor is all that shows through.
    EXPECT_NEAR(half.blue(), (255 + 0x21) / 2, 4);  // half blue over the orange floor
    EXPECT_NEAR(half.red(), 0xF3 / 2, 4);
}

TEST(Z4700Picture, ScreensTakeTheDressOfTheirIndex) {
    // The three screens share a white background of their own, so a change of colour at a probe
    // can come from a dress alone.
    const auto desk = fixtureDesk([](QJsonObject& d) {
        setSceneMember(d, "both", "ops",
                       QJsonArray{screen(0, "#FFFFFF", square(10, 10, 20)), screen(1, "#FFFFFF", square(50, 10, 20)),
                                  screen(-1, "#FFFFFF", square(80, 10, 10))});
    });
    Z4700Dress green;
    // The dress for index 0 replaces the screen's background, while the second dress leaves the
    // background unset and just dims it.
    green.bg = Z4700Colour{0, 1, 0, 1};
    Z4700Dress dimmed;
    dimmed.dim = 0.5;
    // One dress is given for three screens. Index 1 is past the end of the list and -1 is before
    // its start, and both must fall back rather than read outside the vector.
    const Drawn one = draw(desk, Z4700SceneKind::both, {}, {green});
    EXPECT_TRUE(isColour(one.at(20, 20), "#00FF00"));
    EXPECT_TRUE(isColour(one.at(60, 20), "#FFFFFF"));  // no dress for index 1: its own background
    EXPECT_TRUE(isColour(one.at(85, 15), "#FFFFFF"));  // nor for a negative index
    const Drawn two = draw(desk, Z4700SceneKind::both, {}, {green, dimmed});
    // White dimmed by half comes to about 128 in each colour channel, which is 0x80.
    EXPECT_TRUE(isColour(two.at(60, 20), "#808080"));
}

TEST(Z4700Picture, PainterRunsOnTheFittedScreenAlsoWhenTheFitIsDegenerate) {
    // The first screen is 100 by 100 millimetres. The second has the width 0, from which no
    // proportion can be worked out, so its fit fails.
    const auto desk = fixtureDesk([](QJsonObject& d) {
        setSceneMember(d, "solo", "ops",
                       QJsonArray{screen(0, "#000000", square(10, 10, 20)),
                                  screen(1, "#000000", square(50, 10, 20), QJsonArray{0, 10})});
    });
    std::vector<Z4700Screen> seen;
    Z4700Dress painted;
    // The callback records what it is handed and then fills that rectangle, so the test can check
    // both the geometry and where the paint lands. It writes to seen by reference, which outlives
    // the draw call.
    painted.screen = [&](QPainter& p, const Z4700Screen& s) {
        seen.push_back(s);
        p.fillRect(s.rect, Qt::yellow);
    };
    const Drawn drawn = draw(desk, Z4700SceneKind::solo, {}, {painted, painted});
    ASSERT_EQ(seen.size(), 2u);
    // The rectangle is in pixels: the corner 10 × 4 = 40 and the side 20 × 4 = 80.
    EXPECT_EQ(seen[0].rect, QRectF(40, 40, 80, 80));
    EXPECT_TRUE(isColour(drawn.at(20, 20), "#FFFF00"));
    // The callback still runs when the fit fails, but gets a default screen. Its rectangle is
    // empty, so the yellow fill paints nothing and the black background stays.
    EXPECT_EQ(seen[1], Z4700Screen{});  // "mm" width 0
    EXPECT_TRUE(isColour(drawn.at(60, 20), "#000000"));
}

TEST(Z4700Screen, FittingLaysTheRectangleOntoTheCorners) {
    // A parallelogram: across (40, 10), down (5, 30).
    const std::vector<QPointF> corners{{10, 10}, {50, 20}, {55, 50}, {15, 40}};
    const Z4700Screen fit = Z4700Screen::fitting(corners, QSizeF(200, 100));
    // The width is the length of the top edge, about 41.23. The height follows from the
    // millimetres, not from the corners: 100 / 200 of the width, about 20.62.
    const double width = std::hypot(40.0, 10.0);
    EXPECT_NEAR(fit.rect.width(), width, 1e-9);
    EXPECT_NEAR(fit.rect.height(), width / 2, 1e-9);
    // The centre is the mean of the corners: (10 + 50 + 55 + 15) / 4 = 32.5 across and (10 + 20 +
    // 50 + 40) / 4 = 30 down.
    EXPECT_NEAR(fit.rect.center().x(), 32.5, 1e-9);
    EXPECT_NEAR(fit.rect.center().y(), 30, 1e-9);
    // The mapped points are listed in the order of the corners, so a mirrored or turned transform
    // fails even though it covers the same area.
    const QPointF mapped[] = {fit.transform.map(fit.rect.topLeft()), fit.transform.map(fit.rect.topRight()),
                              fit.transform.map(fit.rect.bottomRight()), fit.transform.map(fit.rect.bottomLeft())};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(mapped[i].x(), corners[i].x(), 1e-9) << i;
        EXPECT_NEAR(mapped[i].y(), corners[i].y(), 1e-9) << i;
    }

    // Input that cannot be fitted: a wrong number of corners, even for a closed ring, a size that
    // is not positive, or a top edge without length. Each case must give an empty rectangle and
    // the identity, never a division by zero.
    const struct {
        const char* name;
        std::vector<QPointF> corners;
        QSizeF mm;
    } degenerate[] = {
        {"three corners", {{0, 0}, {1, 0}, {1, 1}}, QSizeF(1, 1)},
        {"five corners", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, QSizeF(1, 1)},
        {"no width in millimetres", corners, QSizeF(0, 1)},
        {"negative width in millimetres", corners, QSizeF(-1, 1)},
        {"no height", corners, QSizeF(1, 0)},
        {"all corners at one point", {{3, 3}, {3, 3}, {3, 3}, {3, 3}}, QSizeF(1, 1)},
    };
    for (const auto& c : degenerate) {
        SCOPED_TRACE(c.name);
        const Z4700Screen s = Z4700Screen::fitting(c.corners, c.mm);
        EXPECT_EQ(s.rect, QRectF());
        EXPECT_TRUE(s.transform.isIdentity());
    }
}

TEST(Z4700Picture, FloorColoursWithoutAFinishUseThePaletteAndTheStandardBand) {
    const auto noFloors = fixtureDesk([](QJsonObject& d) { d.remove("floors"); });
    // A finish is asked for, but the desk has none, so the request is ignored and the palette
    // supplies the floor, grid and shadow. The band has no entry there and takes a fixed colour.
    const Z4700FloorColours colours = Z4700Picture::floorColours(*noFloors, Z4700Floor::dark);
    EXPECT_EQ(colours.floor, noFloors->floor);
    EXPECT_EQ(colours.grid, noFloors->grid);
    EXPECT_EQ(colours.shadow, noFloors->shadow);
    EXPECT_EQ(colours.band, Z4700Colour::parse(QStringLiteral("#3C0A00")));
    // With "floors" in place the dark finish brings its own band, opaque black here.
    EXPECT_EQ(Z4700Picture::floorColours(*fixtureDesk(), Z4700Floor::dark).band, (Z4700Colour{0, 0, 0, 1}));
}

// The columns that hold a pixel of the given colour.
std::pair<int, int> columnsOf(const QImage& image, const QColor& colour) {
    // These starting values mark "nothing found": without a match the result is {width, -1}, with
    // first greater than last. Callers can tell by comparing the two.
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The wide tolerance takes in pixels at the edges of letters that are slightly blended
            // with the floor.
            if (near(image.pixelColor(x, y), colour, 40)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

TEST(Z4700Picture, LetteringIsTrackedToItsLengthFromTheMatrixOrigin) {
    // Builds a desk with one line of blue text. The matrix is the identity moved to (10, 30), so
    // the lettering starts at raw x 10 whatever its length.
    const auto lettering = [](const char* text, double length) {
        return fixtureDesk([=](QJsonObject& d) {
            setSceneMember(d, "solo", "ops",
                           QJsonArray{QJsonObject{{"k", "text"}, {"text", text}, {"fill", "#0000FF"}, {"size", 10},
                                                  {"length", length}, {"m", QJsonArray{1, 0, 0, 1, 10, 30}}}});
        });
    };
    const QColor blue(0, 0, 255);
    // Two letters spread over 60 raw units: from x = 10 to about 70 (x 40 to 280 at scale 4).
    const auto [first, last] = columnsOf(draw(lettering("II", 60), Z4700SceneKind::solo).image, blue);
    // The slack of 8 and 12 pixels, 2 and 3 raw units, leaves room for the blank margins that a
    // font keeps beside its letters.
    EXPECT_NEAR(first, 40, 8);
    EXPECT_NEAR(last, 280, 12);
    // One letter is not tracked: it keeps its own narrow width whatever the length.
    const auto [one, oneLast] = columnsOf(draw(lettering("I", 60), Z4700SceneKind::solo).image, blue);
    EXPECT_NEAR(one, 40, 8);
    // 30 pixels are 7.5 raw units; a letter stretched to the length would cover about 240 pixels.
    EXPECT_LT(oneLast - one, 30);
    // This fails when no blue was found, since the range is then {400, -1}, which the upper bound
    // above would let pass.
    EXPECT_GT(oneLast, one);
}

TEST(Z4700Picture, PencilOutlineAndRingAreInked) {
    // The body lists four corners without repeating the first, and the ring is a single line at x
    // 70. The piece names just its white fill, so the red found below is the ink of the drawing.
    const auto desk = fixtureDesk([](QJsonObject& d) {
        setSceneMember(d, "solo", "ops",
                       QJsonArray{QJsonObject{{"k", "pencil"},
                                              {"body", QJsonArray{QJsonArray{10, 10}, QJsonArray{50, 10}, QJsonArray{50, 20}, QJsonArray{10, 20}}},
                                              {"ring", QJsonArray{QJsonArray{70, 10}, QJsonArray{70, 20}}},
                                              {"fill", "#FFFFFF"}}});
    });
    const Drawn drawn = draw(desk, Z4700SceneKind::solo);
    EXPECT_TRUE(isColour(drawn.at(30, 15), "#FFFFFF"));
    EXPECT_TRUE(isColour(drawn.at(10, 15), "#FF0000"));  // the closing edge, back to the first point
    EXPECT_TRUE(isColour(drawn.at(70, 15), "#FF0000"));  // the ring
}

TEST(Z4700Picture, DrawingLeavesThePainterAsItWasAndFollowsItsTransform) {
    // The three pieces cover three ways of drawing that could each lose the painter's transform: a
    // computer in its own layer, tracked lettering and a screen painted by a callback.
    const auto desk = fixtureDesk([](QJsonObject& d) {
        setSceneMember(d, "solo", "ops",
                       QJsonArray{poly("comp", "#0000FF", square(10, 10, 10)),
                                  QJsonObject{{"k", "text"}, {"text", "II"}, {"fill", "#00FF00"}, {"size", 10},
                                              {"length", 20}, {"m", QJsonArray{1, 0, 0, 1, 10, 40}}},
                                  screen(0, "#000000", square(30, 10, 10))});
    });
    // The ratio 2 doubles the pixels behind the same logical size. A layer or transform that
    // ignores the ratio passes at 1 and lands in the wrong place at 2.
    for (const double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        QImage image(static_cast<int>(400 * ratio), static_cast<int>(200 * ratio), QImage::Format_ARGB32_Premultiplied);
        // The ratio is set before the painter is opened, so the painter works in logical units and
        // the numbers below hold for both ratios.
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.translate(100, 0);
        const Z4700Picture picture{Z4700SceneKind::solo, QSizeF(200, 200), 0, 4, QPointF(0, 0), desk};
        Z4700Dress painted;
        painted.screen = [](QPainter& p, const Z4700Screen& s) { p.fillRect(s.rect, Qt::yellow); };
        // The opacity of 1.0 sends the computer through its layer without changing its colour.
        Z4700Picture::draw(painter, picture, {}, {painted}, 1.0, false, std::nullopt);
        // Callers go on painting with the same painter, so clip, transform and opacity must come
        // back as they were.
        EXPECT_FALSE(painter.hasClipping());
        EXPECT_EQ(painter.transform(), QTransform::fromTranslate(100, 0));
        EXPECT_EQ(painter.opacity(), 1);
        painter.end();
        // Turns logical coordinates into pixels. Logical x is 100 + 4 × raw x: 160 is raw 15,
        // inside the computer; 135 is raw 8.75, just left of it; 240 is raw 35, inside the screen.
        const auto at = [&](double x, double y) {
            return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
        };
        EXPECT_EQ(at(50, 100).alpha(), 0);                    // left of the translated picture
        EXPECT_TRUE(isColour(at(160, 60), "#0000FF"));        // the layered computer, in place
        EXPECT_TRUE(isColour(at(135, 60), "#F34D21"));
        EXPECT_TRUE(isColour(at(240, 60), "#FFFF00"));        // the screen's content, in place too
        // The columns are real pixels, so they are divided by the ratio. The text runs from 100 +
        // 4 × 10 = 140 to 100 + 4 × 30 = 220.
        const auto [first, last] = columnsOf(image, QColor(0, 255, 0));
        EXPECT_NEAR(first / ratio, 140, 8);                   // the lettering moved with the painter
        EXPECT_NEAR(last / ratio, 220, 8);
    }
}

}  // namespace
}  // namespace dirida_zurudidor_design
