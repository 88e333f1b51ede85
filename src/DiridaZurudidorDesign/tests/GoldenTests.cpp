/*
 * Draws the design controls in chosen states and compares them with stored pictures and with a
 * stored text listing of their geometry. One table of shots feeds both: shoot turns an entry into
 * an image for the picture tests, and the geometry test builds the same controls and writes down
 * where each widget lies. Time comes from a manual clock where a picture is taken, so an animation
 * stands at the same moment in every run. A separate group of tests checks the image comparison
 * itself, since the pictures are worth no more than its limits.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTextStream>
#include <QVBoxLayout>

#include <functional>

#include "DiridaZurudidorDesign/Arrival.h"
#include "DiridaZurudidorDesign/Brand.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MotionEffect.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/MenuPieces.h"
#include "DiridaZurudidorDesign/Scroller.h"
#include "DiridaZurudidorDesign/Specimens.h"
#include "DiridaZurudidorDesign/Status.h"
#include "DiridaZurudidorDesign/Switch.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"
#include "GoldenImage.h"

namespace dirida_zurudidor_design {
namespace {

using testing::matchesGolden;

// Enter comes before move, as it does with a real pointer. The events are sent straight to the
// widget and handled before the call returns, so neither the real cursor nor an event loop is
// needed.
void hover(QWidget* w, QPointF at) {
    QEnterEvent enter(at, w->mapTo(w->window(), at), w->mapToGlobal(at));
    QApplication::sendEvent(w, &enter);
    // No button is held, which makes this a plain hover and not a drag.
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &move);
}

// Presses at the centre and never releases, so the control is still held down when its picture is
// taken.
void press(QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &down);
}

// One picture: a control on a window surface of the given material, in a state.
struct Shot {
    // Names the golden file and, with dashes turned to underscores, the test. It must therefore be
    // unique in the table, and renaming a shot also means renaming or remaking its golden picture.
    const char* name;
    QSize size;
    // Must build a new widget at each call: the picture test and the geometry test both call it,
    // and the surface that receives the widget deletes it afterwards.
    std::function<QWidget*()> make;
    // Runs after the control is shown and laid out, and gets the clock that the control's
    // environment uses. An empty function leaves the control at rest.
    std::function<void(QWidget*, ManualClock&)> state = {};
    MenuGlass glass = MenuGlass::solid;
};

// Builds a surface around one control, brings it into its state and returns the picture. The order
// matters: the state step comes after the size and layout are settled, because hover and press
// work from the control's rectangle, and rendering comes last. The surface owns the layout and the
// control, and all of them are gone when the function returns.
QImage shoot(const Shot& shot) {
    // The pointer is shared, so when the state step advances this clock, the widgets see the new
    // time through their environment.
    auto clock = std::make_shared<ManualClock>();
    DesignEnvironment env;
    env.clock = clock;
    WindowSurface surface(shot.glass);
    auto* layout = new QVBoxLayout(&surface);
    layout->setContentsMargins(8, 8, 8, 8);
    QWidget* control = shot.make();
    layout->addWidget(control);
    // The glass goes both into the surface and into the environment, so the control and the ground
    // under it are drawn for the same material.
    surface.setEnvironment(env.withGlass(shot.glass));
    surface.resize(shot.size);
    surface.show();
    // Applies the layout now. Otherwise it would wait for an event loop that does not run here,
    // and the control would still have its old rectangle in the state step.
    layout->activate();
    // Calling an empty std::function throws, and most shots have none.
    if (shot.state) {
        shot.state(control, *clock);
    }
    return renderWidget(surface);
}

QWidget* onTile(QWidget* inside) {
    return new MacTile({}, inside);
}

// The table is built on the first call and then kept, so the references handed out stay valid. It
// holds functions rather than widgets, because it may be read while tests are being registered and
// a widget must not be created before the application object exists.
const std::vector<Shot>& shots() {
    using K = MacButton::Kind;
    // Sizes are those of the whole surface, which keeps a margin of 8 on each side: a shot of 240
    // × 40 leaves the control 224 × 24. A new entry needs a golden picture and also adds lines to
    // the geometry listing.
    static const std::vector<Shot> all = {
        {"cap", {240, 40}, [] { return new MacCap(QStringLiteral("Devices"), QStringLiteral("2 of 4")); }},
        {"cap-no-note", {240, 40}, [] { return new MacCap(QStringLiteral("Devices"), std::nullopt); }},
        {"foot", {220, 80}, [] { return new MacFoot(QStringLiteral("A long foot note that wraps onto a second line and a third.")); }},
        {"code", {260, 62}, [] { return new MacCode(QStringLiteral("482 913"), QStringLiteral("Code")); }},
        {"code-liquid", {260, 62}, [] { return new MacCode(QStringLiteral("482 913"), QStringLiteral("Code")); }, {}, MenuGlass::liquid},
        {"code-shrunk", {140, 62}, [] { return new MacCode(QStringLiteral("482 913 775"), QStringLiteral("Code")); }},
        {"code-on-tile", {280, 80}, [] { return onTile(new MacCode(QStringLiteral("482 913"), QStringLiteral("Code"))); }},
        {"link", {160, 34}, [] { return new MacLinkButton(QStringLiteral("Show me how"), {}); }},
        {"link-hover", {160, 34}, [] { return new MacLinkButton(QStringLiteral("Show me how"), {}); },
         [](QWidget* w, ManualClock&) { hover(w, {4, 4}); }},
        {"status-on", {200, 42}, [] { return new MacStatus(QStringLiteral("Connected"), Signal::on, true); }},
        {"status-waiting-dim", {200, 42}, [] { return new MacStatus(QStringLiteral("Waiting for iPad"), Signal::waiting, true); },
         [](QWidget*, ManualClock& clock) { clock.advance(0.55); }},
        {"status-paused", {200, 42}, [] { return new MacStatus(QStringLiteral("Paused"), Signal::paused, false); }},
        {"status-failed", {200, 42}, [] { return new MacStatus(QStringLiteral("No input access"), Signal::failed, true); }},
        {"row", {360, 70}, [] { return new MacRow(QStringLiteral("Route"), QStringLiteral("Cable first"), std::nullopt, Signal::on, true, new MacOnOff(true, false, {})); }},
        {"row-liquid", {360, 70}, [] { return new MacRow(QStringLiteral("Route"), std::nullopt, std::nullopt, std::nullopt, false, new MacOnOff(false, false, {})); }, {}, MenuGlass::liquid},
        {"title-row", {360, 90}, [] {
             MacTitleRow::Options o;
             o.subtitle = QStringLiteral("Compare the code with the one the iPad shows.");
             o.signal = Signal::waiting;
             return new MacTitleRow(QStringLiteral("Allow iPad?"), o, new MacButton(QStringLiteral("Allow"), K::primary, false, false, {}));
         }},
        {"title-row-stacked", {360, 120}, [] {
             // Stacking puts the button under the text, which is why this shot is 30 taller than
             // the one before.
             MacTitleRow::Options o;
             o.subtitle = QStringLiteral("Stacked under the title.");
             o.stacked = true;
             return new MacTitleRow(QStringLiteral("Keys"), o, new MacButton(QStringLiteral("Add"), K::secondary, false, true, {}));
         }},
        {"toggle-row", {360, 70}, [] { return new MacToggleRow(QStringLiteral("Pause input"), std::nullopt, std::nullopt, false, QStringLiteral("3 apps"), true, {}); }},
        {"toggle-row-disabled", {360, 70}, [] { return new MacToggleRow(QStringLiteral("Pause input"), std::nullopt, std::nullopt, true, std::nullopt, false, {}); }},
        {"tile-lifted", {300, 66}, [] { return new MacTile({true}, new MacCap(QStringLiteral("Lifted"), std::nullopt)); }},
        {"switch", {300, 54}, [] { return new MacSwitch({{0, QStringLiteral("USB")}, {1, QStringLiteral("Wi-Fi")}, {2, QStringLiteral("Both")}}, QVariant(1), MacSwitch::Size::regular, false, {}); }},
        {"switch-hover", {300, 54}, [] { return new MacSwitch({{0, QStringLiteral("USB")}, {1, QStringLiteral("Wi-Fi")}, {2, QStringLiteral("Both")}}, QVariant(1), MacSwitch::Size::regular, false, {}); },
         [](QWidget* w, ManualClock&) { hover(w, {20, 19}); }},
        {"switch-small-readonly", {300, 46}, [] { return new MacSwitch({{0, QStringLiteral("USB")}, {1, QStringLiteral("Wi-Fi")}}, QVariant(0), MacSwitch::Size::small, true, {}); }},
        {"switch-none", {300, 54}, [] { return new MacSwitch({{0, QStringLiteral("A")}, {1, QStringLiteral("B")}}, std::nullopt, MacSwitch::Size::regular, false, {}); }},
        {"switch-sliding", {300, 54}, [] { return new MacSwitch({{0, QStringLiteral("USB")}, {1, QStringLiteral("Wi-Fi")}, {2, QStringLiteral("Both")}}, QVariant(0), MacSwitch::Size::regular, false, {}); },
         [](QWidget* w, ManualClock& clock) {
             // Moves from the first to the last segment and stops 0.07 seconds later, so the
             // picture catches the marker on its way. The cast holds because this entry's own make
             // function returns a MacSwitch.
             static_cast<MacSwitch*>(w)->setSelection(QVariant(2));
             clock.advance(0.07);
         }},
        {"onoff-liquid", {130, 50}, [] { return new MacOnOff(true, false, {}); }, {}, MenuGlass::liquid},
        {"button-primary", {160, 56}, [] { return new MacButton(QStringLiteral("Allow"), K::primary, false, false, {}); }},
        {"button-primary-hover", {160, 56}, [] { return new MacButton(QStringLiteral("Allow"), K::primary, false, false, {}); },
         [](QWidget* w, ManualClock&) { hover(w, QRectF(w->rect()).center()); }},
        {"button-secondary-pressed", {160, 56}, [] { return new MacButton(QStringLiteral("Not now"), K::secondary, false, false, {}); },
         [](QWidget* w, ManualClock& clock) {
             // The clock moves after the press, so the picture shows the button as it looks after
             // being held for 0.2 seconds.
             press(w);
             clock.advance(0.2);
         }},
        {"button-danger-disabled", {160, 56}, [] {
             // The button is disabled before it is laid out or shown, so the picture holds the
             // resting look and no change from enabled to disabled.
             auto* b = new MacButton(QStringLiteral("Forget"), K::danger, false, false, {});
             b->setEnabled(false);
             return b;
         }},
        {"button-fullwidth-liquid", {260, 56}, [] { return new MacButton(QStringLiteral("Open settings"), K::secondary, true, false, {}); }, {}, MenuGlass::liquid},
        {"button-compact-on-tile", {260, 70}, [] { return onTile(new MacButton(QStringLiteral("Copy"), K::secondary, false, true, {})); }},
        {"icon-button", {60, 50}, [] { return new MacIconButton(Glyph::checkmark, QStringLiteral("Copy"), {}); }},
        {"icon-button-hover", {60, 50}, [] { return new MacIconButton(Glyph::chevronRight, QStringLiteral("More"), {}); },
         [](QWidget* w, ManualClock&) { hover(w, {17, 17}); }},
        {"dropdown-down", {260, 52}, [] { return new MacDropdownButton(QStringLiteral("Main display"), MacDropdownButton::Chevron::down, {}); }},
        {"dropdown-right-hover", {260, 52}, [] { return new MacDropdownButton(QStringLiteral("Keys"), MacDropdownButton::Chevron::right, {}); },
         [](QWidget* w, ManualClock&) { hover(w, {30, 18}); }},
        {"menu-item", {260, 48}, [] { return new MacMenuItem(QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"), {}); }},
        {"menu-item-hover", {260, 48}, [] { return new MacMenuItem(QStringLiteral("Quit"), QString(), {}); },
         [](QWidget* w, ManualClock&) { hover(w, {30, 16}); }},
        {"field", {260, 50}, [] { return new MacField(QStringLiteral("Vesk XT on artist-desktop"), false); }},
        {"field-mono-trailing", {260, 50}, [] { return new MacField(QStringLiteral("/home/artist/.local/share/vesk-xt/logs/receiver.log"), true, new MacIconButton(Glyph::checkmark, QStringLiteral("Copy"), {})); }},
        {"stats", {360, 90}, [] { return new MacStats({{QStringLiteral("Events"), QStringLiteral("240/s"), 0.8}, {QStringLiteral("Delay"), QStringLiteral("4 ms"), 1.5}, {QStringLiteral("Loss"), QStringLiteral("0%"), 0.0}}); }},
        {"stats-one-liquid", {200, 80}, [] { return new MacStats({{QStringLiteral("Route"), QStringLiteral("Wi-Fi"), std::nullopt}}); }, {}, MenuGlass::liquid},
        {"preview", {300, 96}, [] {
             auto* tall = new MacTile({true}, new MacCap(QStringLiteral("Content taller than the well"), std::nullopt));
             // The surface leaves 284 × 80 for the preview, and 400 × 200 is larger both ways. The
             // picture therefore shows how content that does not fit is cut off.
             tall->setMinimumSize(400, 200);
             return new MacPreview(80, tall);
         }},
        {"chip", {220, 42}, [] { return new MacChip(QStringLiteral("Wi-Fi · 12 ms · Good"), MacColor::text()); }},
        {"dot-grid", {120, 80}, [] { return new DotGrid(8, 1, MacColor::white(0.3)); }},
        {"grip-dots", {40, 40}, [] { return new GripDots; }},
        {"brand", {200, 60}, [] {
             // The layout makes the three marks children of the box, so they are deleted together
             // with it.
             auto* box = new QWidget;
             auto* l = new QHBoxLayout(box);
             l->addWidget(new BrandCircle(false, false));
             l->addWidget(new BrandCircle(true, true));
             l->addWidget(new BrandLogo(24, 1));
             return box;
         }},
        {"wordmark", {200, 40}, [] { return new MacWordmark(20); }},
        {"backdrop-liquid", {80, 40}, [] { return new QWidget; }, {}, MenuGlass::liquid},
        {"motion-arriving", {200, 62}, [] { return new MacButton(QStringLiteral("Allow"), K::primary, true, false, {}); },
         [](QWidget* w, ManualClock&) { motionEffect(w)->setPose({0.5, 5, 2, 1}); }},
        {"motion-leaving", {200, 62}, [] { return new MacButton(QStringLiteral("Not now"), K::secondary, true, false, {}); },
         [](QWidget* w, ManualClock& clock) {
             // The environment is taken from the widget itself, so the leaving motion runs on the
             // same manual clock as the rest of the shot. A fresh environment would not carry that
             // clock.
             DesignEnvironment env = static_cast<DesignWidget*>(w)->environment();
             // The callback does nothing, so the widget stays in place for the picture.
             FrameDriver* driver = leave(w, env, [](QWidget*) {});
             clock.advance(0.08);
             // No event loop is ticking, so the frame is asked for by hand after the clock has
             // moved; without it the picture would miss the 0.08 seconds of motion.
             driver->frame();
         }},
    };
    return all;
}

// The comparison sees a wordmark drawn at another size in a window-sized picture: few
// pixels of the whole differ, most of a square or two do. Scattered stray pixels and a
// picture drawn the same again still pass.
TEST(GoldenComparison, SeesAWordmarkAtAnotherSizeButForgivesStrayPixels) {
    // Paints the wordmark into a picture of 460 × 620, centred on y 37 whatever its height: a mark
    // of 11 starts at 31 and one of 7 at 33, both after truncation. The two pictures thus differ
    // just around the mark.
    const auto header = [](double height) {
        QImage image(460, 620, QImage::Format_ARGB32);
        image.fill(MacColor::dark());
        MacWordmark mark(height);
        QPainter painter(&image);
        mark.render(&painter, QPoint(62, static_cast<int>(37 - height / 2)));
        return image;
    };
    const QImage golden = header(11);
    // Drawing the same header twice must give no difference, or the check of the smaller mark
    // would prove nothing.
    EXPECT_EQ(testing::goldenDifference(header(11), golden), std::nullopt);
    const QImage smaller = header(7);
    const auto why = testing::goldenDifference(smaller, golden);
    ASSERT_TRUE(why.has_value()) << "a wordmark of 7 points passed for one of 11";
    // The wording tells which limit failed: this phrase belongs to the message for a square, not
    // to the one for the whole picture.
    EXPECT_NE(why->find("pixels of the square at"), std::string::npos) << *why;
    // The share of the whole alone lets it pass: the squares are what see it.
    EXPECT_EQ(testing::goldenDifference(smaller, golden,
                                        {.channel = 8, .fraction = 0.002, .tile = 16, .tileFraction = 1}),
              std::nullopt);

    QImage speckled = golden;
    // 37 shares no factor with 460, so the 200 specks fall in 200 different columns. That is well
    // below the 570 pixels the whole may differ by, and they are spread so that no square passes
    // its own limit of 12.
    for (int i = 0; i < 200; ++i) {
        speckled.setPixelColor((i * 37) % 460, (i * 53) % 620, Qt::white);
    }
    EXPECT_EQ(testing::goldenDifference(speckled, golden), std::nullopt) << "stray pixels are forgiven";
}

// The squares on the right and bottom edges are cut short (460 = 28 × 16 + 12, 449 = 28 × 16 + 1):
// each is measured against its own size, and a change there is seen where it is.
TEST(GoldenComparison, TheEdgeSquaresCountAgainstTheirOwnSize) {
    struct Case {
        QSize picture;
        QPoint square;
        int width;  // of the cut-short square
        // The largest number of changed pixels that still passes; the test also tries one more.
        int forgiven;
        const char* seen;
    };
    // In both cases the whole picture stays far below its limit, which is 570.4 pixels for the
    // first and about 15.3 for the second. A failure can therefore come from the square alone.
    const Case cases[] = {
        // 5 % of 12 × 12 is 7.2.
        {{460, 620},
         {448, 608},
         12,
         7,
         "8 of the 144 pixels of the square at 448,608 differ (8 in the whole picture; largest channel "
         "difference 255)"},
        // The last column and row are one pixel wide: a single pixel is more than 5 % of that square.
        {{449, 17},
         {448, 16},
         1,
         0,
         "1 of the 1 pixels of the square at 448,16 differ (1 in the whole picture; largest channel "
         "difference 255)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seen);
        QImage golden(c.picture, QImage::Format_ARGB32);
        golden.fill(Qt::black);
        // Turns the first pixels of the square white, row by row from its top left. With a width
        // of 12, eight pixels fill part of one row; with a width of 1 the single pixel is the
        // corner of the picture.
        const auto marked = [&](int count) {
            QImage image = golden;
            for (int i = 0; i < count; ++i) {
                image.setPixelColor(c.square.x() + i % c.width, c.square.y() + i / c.width, Qt::white);
            }
            return image;
        };
        EXPECT_EQ(testing::goldenDifference(marked(c.forgiven), golden), std::nullopt);
        const auto why = testing::goldenDifference(marked(c.forgiven + 1), golden);
        ASSERT_TRUE(why.has_value());
        // The full text is compared, which also pins the position, the area of 144 or 1 and both
        // counts. A square measured as a full 256 pixels would fail here.
        EXPECT_EQ(*why, c.seen);
    }
}

// Each limit is "more than": a change of exactly the limit passes, one more fails.
TEST(GoldenComparison, EachLimitIsAnUpperBoundThatPasses) {
    // A case brings its own tolerance, so that the limit under test is the one that decides.
    struct Case {
        const char* limit;
        testing::GoldenTolerance tolerance;
        // The picture changed to just the limit (false) or one past it (true).
        std::function<QImage(const QImage&, bool)> change;
    };
    const Case cases[] = {
        {"channel",
         {},
         [](const QImage& golden, bool past) {
             // Black becomes a red of 8 or 9 over the whole picture. At 8 no pixel counts as
             // different; at 9 all of them do, and the share of the whole fails at once.
             QImage image = golden;
             image.fill(QColor(past ? 9 : 8, 0, 0));
             return image;
         }},
        {"share of the whole: 0.2 % of 500 × 100 is 100 pixels, one to a square",
         {},
         [](const QImage& golden, bool past) {
             // The changed pixels lie 16 apart, 31 to a row, so each has a square to itself. One
             // pixel of 256 is far below the square's limit, which leaves the share of the whole
             // to decide between 100 and 101.
             QImage image = golden;
             for (int i = 0; i < (past ? 101 : 100); ++i) {
                 image.setPixelColor((i % 31) * 16, (i / 31) * 16, Qt::white);
             }
             return image;
         }},
        {"share of a square: 5 % of 20 × 20 is 20 pixels",
         {.channel = 8, .fraction = 1, .tile = 20, .tileFraction = 0.05},
         [](const QImage& golden, bool past) {
             // A fraction of 1 switches off the limit for the whole picture. The first 20 pixels
             // fill the top row of the first square, and the next one starts its second row, so
             // all of them count against the same 400 pixels.
             QImage image = golden;
             for (int i = 0; i < (past ? 21 : 20); ++i) {
                 image.setPixelColor(i % 20, i / 20, Qt::white);
             }
             return image;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        QImage golden(500, 100, QImage::Format_ARGB32);
        golden.fill(Qt::black);
        // Both sides are tried for the same limit: passing at the limit rules out a comparison
        // that is too strict, and failing one step past it rules out one that is too loose.
        EXPECT_EQ(testing::goldenDifference(c.change(golden, false), golden, c.tolerance), std::nullopt);
        EXPECT_NE(testing::goldenDifference(c.change(golden, true), golden, c.tolerance), std::nullopt);
    }
}

// Text given in points grows with the screen's resolution, so at another value many golden
// pictures would differ at once. This test names the cause, where the others would just show its
// effects. The first check is an assertion because the next line dereferences the screen.
TEST(Golden, ScreenAndPicturesAreAt96Dpi) {
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), 96);
}

// The parameter is an index into shots(), not the shot itself.
class ControlPictures : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ControlPictures, MatchTheirGoldenPictures) {
    const Shot& shot = shots()[GetParam()];
    EXPECT_TRUE(matchesGolden(shoot(shot), QString::fromLatin1(shot.name)));
}

// The upper end of the range is exclusive, so this makes one test for each shot, and a shot added
// to the table is covered without further changes.
INSTANTIATE_TEST_SUITE_P(Controls, ControlPictures, ::testing::Range<std::size_t>(0, shots().size()),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores, so
                             // "row-liquid" runs as row_liquid. Two shots that differ just in a
                             // dash and an underscore would clash here.
                             std::string name = shots()[info.param].name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(Golden, TheSpecimenPanelInBothMaterials) {
    DesignEnvironment still;
    still.clock = std::make_shared<ManualClock>();  // the waiting dot holds still
    // Each material gets a panel of its own. The check below is an expectation, so a mismatch in
    // the first does not keep the second from being compared.
    for (const MenuGlass glass : {MenuGlass::solid, MenuGlass::liquid}) {
        auto panel = specimenPanel(glass, still);
        panel->show();
        EXPECT_TRUE(matchesGolden(renderWidget(*panel),
                                  glass == MenuGlass::solid ? QStringLiteral("panel-solid") : QStringLiteral("panel-liquid")));
    }
}

// Every widget of the panel with its place and size, one line each.
void describe(const QWidget& widget, int depth, QTextStream& out) {
    // The position is relative to the parent, so when a container moves, its own line changes and
    // those of its children do not.
    const QRect g = widget.geometry();
    out << QString(depth * 2, ' ') << widget.metaObject()->className() << ' ' << g.x() << ',' << g.y() << ' '
        << g.width() << 'x' << g.height() << '\n';
    // The children come in the order the parent holds them, so a change of order shows in the
    // listing as well. The recursion writes a parent before its children.
    for (QObject* child : widget.children()) {
        // The cast gives null for children that are not widgets, such as layouts. Windows of their
        // own are left out because their position is on the screen, not within the panel.
        if (auto* w = qobject_cast<QWidget*>(child); w != nullptr && !w->isWindow()) {
            describe(*w, depth + 1, out);
        }
    }
}

// Writes one listing for the specimen panel and all the shots and compares it with the stored file
// line by line. It catches shifts that a picture's tolerance might forgive, such as a control that
// moved by one pixel.
TEST(Golden, TheGeometryOfEveryControlStaysPut) {
    QString text;
    QTextStream out(&text);
    for (const MenuGlass glass : {MenuGlass::solid}) {
        auto panel = specimenPanel(glass);
        panel->show();
        panel->layout()->activate();
        describe(*panel, 0, out);
    }
    for (const Shot& shot : shots()) {
        // The same margins and size as in shoot, but always on the solid material and without
        // running the shot's state, so the listing describes the controls at rest.
        WindowSurface surface(MenuGlass::solid);
        auto* layout = new QVBoxLayout(&surface);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(shot.make());
        surface.resize(shot.size);
        surface.show();
        // Without this the widgets could still report the geometry they had before the layout ran.
        layout->activate();
        // The heading separates the shots, so a differing line can be traced to its control.
        out << "# " << shot.name << '\n';
        describe(surface, 0, out);
    }
    out.flush();
    const QString path = testing::goldenDir() + QStringLiteral("/geometry.txt");
    // The same variable that rewrites the golden pictures rewrites this listing. The test then
    // returns without comparing.
    if (qgetenv("VESK_REMAKE_GOLDENS") == "1") {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        return;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no " << path.toStdString() << " (scripts/make-goldens makes it)";
    const QStringList expected = QString::fromUtf8(file.readAll()).split('\n');
    const QStringList actual = text.split('\n');
    // The loop runs to the longer of the two lists and treats a missing line as empty, so lines
    // added or lost at the end are noticed too.
    for (qsizetype i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const QString e = i < expected.size() ? expected[i] : QString();
        const QString a = i < actual.size() ? actual[i] : QString();
        // Stops at the first difference, because one inserted line shifts all that follow and
        // would report each of them. The number starts at 1, as editors count lines.
        ASSERT_EQ(a.toStdString(), e.toStdString()) << "geometry line " << i + 1 << " of " << path.toStdString();
    }
}

}  // namespace
}  // namespace dirida_zurudidor_design
