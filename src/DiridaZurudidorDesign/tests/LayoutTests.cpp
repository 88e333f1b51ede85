/*
 * Tests pages, arrival and leaving motion, window backdrops, small text widgets and wrapped text
 * by building the real widgets and reading back positions, effects and pixels. Time comes from a
 * manual clock carried in the environment: a test shows a widget, advances the clock, and calls
 * frame() by hand before reading the new state. Layouts are activated and deferred deletions
 * flushed by hand too, since no event loop runs between the steps. The wrapped text tests hold
 * measuring and drawing against each other, so a change to one has to be matched in the other.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include <cmath>
#include <string_view>

#include "DiridaZurudidorDesign/Arrival.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/MotionEffect.h"
#include "DiridaZurudidorDesign/PageStack.h"
#include "DiridaZurudidorDesign/Painting.h"
#include "DiridaZurudidorDesign/Status.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"
#include "DiridaZurudidorDesign/WindowSurface.h"

namespace dirida_zurudidor_design {
namespace {

// Seconds from the start of a block's arrival until it counts as settled. Tests add it to the
// block's own start: the third block starts at 0.2 and is ready at 0.6437.
constexpr double settle042 = 0.4437;

// The clock is shared by pointer between the fixture and the environments it hands out, so
// advancing it in a test moves time for the widgets already built.
struct PageFixture : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Builds a fresh environment on each call, so a test can change its copy without touching
    // another's. Arriving is left at its default, which puts blocks at rest at once; tests of the
    // motion switch it on with withArriving(true).
    DesignEnvironment env() const {
        DesignEnvironment e;
        e.clock = clock;
        return e;
    }
    // Returns the blocks in the order they were added, from top to bottom, so index i in the
    // result is block i of the page. The pointers are plain ones and dangle once the page has
    // deleted its blocks.
    std::vector<QWidget*> fill(MacPageStack& page, int blocks) {
        std::vector<QWidget*> added;
        for (int i = 0; i < blocks; ++i) {
            added.push_back(new MacCap(QStringLiteral("Block %1").arg(i), std::nullopt));
            page.addBlock(added.back());
        }
        return added;
    }
};

TEST_F(PageFixture, AnArrivingPageComesInBlockByBlockFromTheTop) {
    MacPageStack page;
    page.setEnvironment(env().withArriving(true));
    const auto blocks = fill(page, 10);
    page.show();
    // Starts are 0.055 apart and stop growing at the fourth block: 0.09 + 3 * 0.055 = 0.255. Later
    // blocks share that start, so a long page does not take longer to come in than one of four
    // blocks.
    const double starts[] = {0.09, 0.145, 0.2, 0.255, 0.255, 0.255, 0.255, 0.255, 0.255, 0.255};
    for (int i = 0; i < 10; ++i) {
        const MacArrival* arrival = MacArrival::of(blocks[static_cast<std::size_t>(i)]);
        ASSERT_NE(arrival, nullptr);
        EXPECT_EQ(arrival->model().index, i);
        EXPECT_NEAR(*arrival->model().readyAt, starts[i] + settle042, 5e-5) << i;
    }
    // Twelve points apart, one under the other.
    EXPECT_EQ(blocks[1]->y() - blocks[0]->y() - blocks[0]->height(), MacPageStack::spacing);
}

TEST_F(PageFixture, APageShownWithoutArrivingIsAtRestAtOnce) {
    MacPageStack page;
    page.setEnvironment(env());
    const auto blocks = fill(page, 3);
    page.show();
    for (QWidget* block : blocks) {
        // At rest means both the resting pose and a block that takes the mouse; a block still
        // arriving lets mouse events through.
        EXPECT_EQ(motionEffect(block)->pose(), MacMotion::Pose::rest());
        EXPECT_FALSE(block->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
}

TEST_F(PageFixture, UnderReduceMotionAllBlocksFadeTogether) {
    MacPageStack page;
    DesignEnvironment reduced = env().withArriving(true);
    // The override is set on the environment before the page gets it, so the arrivals are built
    // with reduced motion from the start.
    reduced.reduceMotionOverride = true;
    page.setEnvironment(reduced);
    const auto blocks = fill(page, 5);
    page.show();
    for (QWidget* block : blocks) {
        // One ready time for every block: the stagger by index is gone, and with the clock still
        // at 0 each is done at 0.15.
        EXPECT_NEAR(*MacArrival::of(block)->model().readyAt, 0.15, 1e-12);
    }
}

TEST_F(PageFixture, ARemovedBlockLeavesTheOthersAsTheyAreAndALateBlockArrivesOnlyWhileArriving) {
    MacPageStack page;
    page.setEnvironment(env().withArriving(true));
    const auto blocks = fill(page, 3);
    page.show();
    // The third block settles at 0.2 + 0.4437 = 0.6437, so one second is past its end. The clock
    // alone changes nothing in the model; frame() makes the arrival read the new time and mark
    // itself ready.
    clock->advance(1);
    MacArrival::of(blocks[2])->frame();
    page.removeBlock(blocks[1]);
    EXPECT_EQ(page.blockCount(), 2);
    // The third block has moved up to second place, yet its arrival must not start again with the
    // new position.
    EXPECT_TRUE(MacArrival::of(blocks[2])->model().ready);
    // The page has to lose its arriving state before the late block is added, since the block
    // takes its environment from the page.
    page.setEnvironment(env());
    auto* late = new MacCap(QStringLiteral("Late"), std::nullopt);
    page.addBlock(late);
    late->show();
    EXPECT_EQ(MacArrival::of(late)->model().arrives, false);
    EXPECT_EQ(motionEffect(late)->pose(), MacMotion::Pose::rest());
}

TEST_F(PageFixture, RowsWhoseTextsWrapGetTheHeightTheirTextNeedsAtThePageWidth) {
    // Sized as a scrolling page is: its width given, its height asked for that width.
    MacPageStack page;
    page.setEnvironment(env());
    const QString words = QStringLiteral(
        "A sentence long enough to wrap over several lines of a narrow page, "
        "and then some more words so that it surely does.");
    MacTitleRow::Options options;
    options.subtitle = words;
    auto* row = new MacTitleRow(QStringLiteral("Title"), options, nullptr);
    auto* foot = new MacFoot(words + QStringLiteral(" ") + words);
    auto* cap = new MacCap(QStringLiteral("After"), std::nullopt);
    page.addBlock(new MacCap(QStringLiteral("Before"), std::nullopt));
    page.addBlock(row);
    page.addBlock(foot);
    page.addBlock(cap);
    page.show();
    for (const int width : {260, 420}) {
        // The height is worked out for the width first, then the layout is activated so that
        // positions are set now and not on a later layout event.
        page.resize(width, page.layout()->totalHeightForWidth(width));
        page.layout()->activate();
        // At 4000 the words fit without wrapping, so a greater height at the real width proves
        // that they wrapped. Without this the checks below could pass on text of a single line.
        EXPECT_GT(row->titleBlock()->heightForWidth(row->titleBlock()->width()),
                  row->titleBlock()->heightForWidth(4000))
            << width;
        // The row may give its title block more height than the text needs, but less would cut the
        // last lines.
        EXPECT_GE(row->titleBlock()->height(), row->titleBlock()->heightForWidth(row->titleBlock()->width()))
            << width;
        // The foot spans the whole page, so its height must be exactly the one for the page width.
        // The block after it then starts one spacing below, which fails if the layout used the
        // unwrapped height.
        EXPECT_EQ(foot->height(), foot->heightForWidth(width)) << width;
        EXPECT_EQ(cap->y(), foot->y() + foot->height() + MacPageStack::spacing) << width;
        EXPECT_LE(cap->y() + cap->height(), page.height()) << width;
    }
    // Room below the blocks stays empty: they keep their heights and stay at the top.
    const int rowHeight = row->height();
    page.resize(420, page.height() + 200);
    page.layout()->activate();
    EXPECT_EQ(row->height(), rowHeight);
    EXPECT_EQ(page.blockCount(), 4);
    EXPECT_EQ(page.block(3), cap);
    // An index equal to the count gives null rather than a failure; the test below asks the same
    // of a negative one.
    EXPECT_EQ(page.block(4), nullptr);
}

TEST_F(PageFixture, ClearingTakesEveryBlockOutAndTheStackTakesNewOnesFromTheTop) {
    MacPageStack page;
    page.setEnvironment(env());
    const auto old = fill(page, 3);
    page.show();
    EXPECT_EQ(page.block(0), old[0]);
    EXPECT_EQ(page.block(-1), nullptr);
    // Guarded pointers turn null when their widget is destroyed, so deletion can be seen without
    // reading freed memory through the plain pointers in old.
    std::vector<QPointer<QWidget>> watched(old.begin(), old.end());
    page.clearBlocks();
    EXPECT_EQ(page.blockCount(), 0);
    EXPECT_EQ(page.block(0), nullptr);
    // Right after clearing, the blocks are hidden and have no parent but still exist, because
    // their deletion is deferred. These two lines must therefore come before the flush below.
    EXPECT_FALSE(watched[0]->isVisible());
    EXPECT_EQ(watched[0]->parent(), nullptr);
    // Deferred deletions wait for an event loop; sending the posted events by hand carries them
    // out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& gone : watched) {
        EXPECT_TRUE(gone.isNull());
    }
    const auto fresh = fill(page, 2);
    page.layout()->activate();
    EXPECT_EQ(page.block(1), fresh[1]);
    // With the old blocks gone from the layout the first new one sits at the very top, with no
    // leftover spacing above it.
    EXPECT_EQ(fresh[0]->y(), 0);
}

TEST_F(PageFixture, AnArrivalStepsAsideOnceAtRestSoAFadedRowInsideStillDraws) {
    // Two effects one inside the other (the block's arrival, the disabled row's fade)
    // drew nothing of the row's content in the settings window (its General page
    // golden shows the row); at rest the arrival's effect is off.
    MacPageStack page;
    page.setEnvironment(env().withArriving(true));
    auto* row = new MacToggleRow(QStringLiteral("Open when you log in"), QStringLiteral("Why it cannot"),
                                 std::nullopt, true, std::nullopt, false, {});
    page.addBlock(row);
    page.show();
    EXPECT_TRUE(motionEffect(row)->isEnabled());
    // The only block settles at 0.09 + 0.4437 = 0.5337, so two seconds are well past it.
    clock->advance(2);
    MacArrival::of(row)->frame();
    EXPECT_EQ(motionEffect(row)->pose(), MacMotion::Pose::rest());
    EXPECT_FALSE(motionEffect(row)->isEnabled());
    // A frozen picture (leaving) is drawn by the effect, at rest or not.
    motionEffect(row)->freeze(QPixmap(4, 4));
    EXPECT_TRUE(motionEffect(row)->isEnabled());
    motionEffect(row)->freeze(std::nullopt);
    EXPECT_FALSE(motionEffect(row)->isEnabled());
}

TEST(WindowSurface, SolidIsOpaqueDarkAndLiquidWashesTheGround) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paintBackdrop(p, QRectF(0, 0, 4, 4), MenuGlass::solid, true);
    }
    EXPECT_EQ(image.pixel(1, 1), qRgba(11, 11, 12, 255));
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paintBackdrop(p, QRectF(0, 0, 4, 4), MenuGlass::liquid, true);
    }
    // Over a translucent window only the wash is drawn, so the desktop shows through.
    EXPECT_NEAR(qAlpha(image.pixel(1, 1)), 184, 1);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paintBackdrop(p, QRectF(0, 0, 4, 4), MenuGlass::liquid, false);
    }
    // With the last argument false nothing behind the window can show, so liquid glass must cover
    // the ground completely.
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 255);
    WindowSurface surface(MenuGlass::solid);
    EXPECT_EQ(surface.environment().menuGlass, MenuGlass::solid);
    // The surface is the parent and deletes the status. The status is created before the glass
    // changes, so the check below shows that a change reaches children that already exist.
    auto* status = new MacStatus(QStringLiteral("Connected"), Signal::on, false, &surface);
    surface.setGlass(MenuGlass::liquid);
    EXPECT_EQ(status->environment().menuGlass, MenuGlass::liquid);
}

TEST(TextPieces, AFootNoteWrapsAndAStatusGrowsInsteadOfCutting) {
    MacFoot foot(
        QStringLiteral("A long foot note that has to wrap onto further lines when the column is narrow."));
    // At 2000 the note stands on one line, so more than twice that height means it wrapped onto
    // more than two.
    EXPECT_GT(foot.heightForWidth(120), 2 * foot.heightForWidth(2000));
    MacStatus shortText(QStringLiteral("On"), Signal::on, false);
    MacStatus longText(QStringLiteral("On, and a good deal longer"), Signal::on, false);
    EXPECT_GT(longText.sizeHint().width(), shortText.sizeHint().width() + 60);
    MacStatus capsule(QStringLiteral("On"), Signal::on, true);
    // The capsule adds a fixed 22 to the width of the same text and has a fixed height of 26, so
    // its width still follows the words.
    EXPECT_EQ(capsule.sizeHint().width(), shortText.sizeHint().width() + 22);
    EXPECT_EQ(capsule.sizeHint().height(), 26);
    EXPECT_EQ(capsule.accessibleName(), QStringLiteral("Status: On"));
}

}  // namespace
}  // namespace dirida_zurudidor_design

namespace dirida_zurudidor_design {
namespace {

TEST(Arrival, ItArrivesFromTheMomentItIsShownAndNotBefore) {
    auto clock = std::make_shared<ManualClock>();
    DesignEnvironment env;
    env.clock = clock;
    env.arriving = true;
    auto* item = new MacCap(QStringLiteral("Hidden first"), std::nullopt);
    auto* arrival = new MacArrival(item, 0, 4, env);
    // Setting a tool tip sends the item an event while it is hidden. An arrival that started on
    // just any event would begin here, at time 0, and be ready at 0.5337 instead of 1.5337.
    item->setToolTip(QStringLiteral("an event before it shows"));
    clock->advance(1);
    item->show();
    ASSERT_TRUE(arrival->model().readyAt.has_value());
    EXPECT_NEAR(*arrival->model().readyAt, 1 + 0.09 + 0.4437, 5e-5);
    // The item has no parent, so the test has to delete it.
    delete item;
}

TEST(Arrival, OnAShownItemItArrivesAtOnceAndANewEnvironmentKeepsItsSettleTime) {
    auto clock = std::make_shared<ManualClock>();
    DesignEnvironment env;
    env.clock = clock;
    env.arriving = true;
    auto* item = new MacCap(QStringLiteral("Shown"), std::nullopt);
    // Shown before the arrival is attached, so no show event will follow and the arrival has to
    // start by itself in its constructor.
    item->show();
    auto* arrival = new MacArrival(item, 2, 4, env);
    ASSERT_TRUE(arrival->model().readyAt.has_value());
    EXPECT_NEAR(*arrival->model().readyAt, 0.2 + 0.4437, 5e-5);
    // While the item is on its way a frame driver runs beneath it and the mouse passes through it.
    EXPECT_TRUE(item->findChild<FrameDriver*>()->running());
    EXPECT_TRUE(item->testAttribute(Qt::WA_TransparentForMouseEvents));
    // A container handing down its own environment does not wipe the settle time.
    DesignWidget::handDown(item, env.withArrivalSettles(0));
    arrival->setEnvironment(env);
    // The environment handed down carries a settle time of 0; after setEnvironment the item must
    // again hold its own, 0.6437, because the arrival writes it back.
    EXPECT_NEAR(item->environment().arrivalSettles, 0.2 + 0.4437, 5e-5);
    delete item;
}

TEST(Motion, ByDefaultALeavingItemIsHiddenAndDeleted) {
    auto clock = std::make_shared<ManualClock>();
    DesignEnvironment env;
    env.clock = clock;
    QWidget page;
    QPointer<QWidget> item = new QWidget(&page);
    item->setFocusPolicy(Qt::StrongFocus);
    page.show();
    FrameDriver* driver = leave(item, env);
    // Focus is refused as soon as leaving begins, before any frame has run, so the keyboard cannot
    // land on an item that is going away.
    EXPECT_EQ(item->focusPolicy(), Qt::NoFocus);
    clock->advance(1);
    driver->frame();
    // Hidden by the frame that ends the motion, while the object itself lives until the deferred
    // deletion is flushed below.
    EXPECT_TRUE(item->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(item.isNull());
}

}  // namespace
}  // namespace dirida_zurudidor_design

namespace dirida_zurudidor_design {
namespace {

// A picture of `dpi` logical dots an inch, as a screen of that DPI is to the text drawn on it.
QImage pictureAt(int dpi, QSize size = {1, 1}) {
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    // QImage keeps whole dots per metre, so the DPI is converted at 0.0254 metres an inch and
    // rounded: 96 gives 3779.5, stored as 3780.
    picture.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
    picture.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
    return picture;
}

// A word wider than the room breaks where it must, rather than running past the edge.
TEST(WrappedText, AWordWiderThanTheRoomBreaksAnywhere) {
    const QFont font = macFont(13, 400);
    const QString word = QStringLiteral("Unbreakablewordwithoutanyspaces");
    // The room is a third of the word, so no line can hold more than a third and at least three
    // lines are needed.
    const double room = paint::textWidth(font, word) / 3;
    EXPECT_GE(paint::measureWrapped(pictureAt(96), font, word, room, 0).lines, 3);
}

// Measures are kept from one layout to the next, yet every part of the question counts: a
// text asked for in another font, width, spacing or line limit, or for a device of another
// DPI (a screen's DPI changed), gets its own answer, the one drawing it there gives.
TEST(WrappedText, AKeptMeasureAnswersOnlyItsOwnQuestion) {
    // One call to measureWrapped with all that its answer depends on. A maxLines of 0 sets no
    // limit, and what names the question in failure messages.
    struct Question {
        const char* what;
        QFont font;
        QString text;
        double width;
        double spacing;
        int maxLines;
        int dpi = 96;
    };
    const QString text = QStringLiteral("Pair this iPad with the code the panel shows, then draw");
    // Same family, size and weight as the base font and different only in letter spacing, so a
    // kept measure looked up by those three alone would give the wrong answer.
    QFont tracked = macFont(13, 400);
    tracked.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    const Question base{"base", macFont(13, 400), text, 150, 4, 0};
    // Each question between the two base entries changes one thing. The base comes again at the
    // end to show that its answer outlived the others.
    const Question questions[] = {
        base,
        {"narrower", base.font, text, 90, 4, 0},
        {"more spacing", base.font, text, 150, 9, 0},
        {"one line at most", base.font, text, 150, 4, 1},
        {"larger font", macFont(17, 400), text, 150, 4, 0},
        {"tracked font", tracked, text, 150, 4, 0},
        {"other text", base.font, text + text, 150, 4, 0},
        {"a denser screen", base.font, text, 150, 4, 0, 144},
        {"a sparser screen", base.font, text, 150, 4, 0, 72},
        base,
    };
    const auto drawn = [](const Question& q) {
        QImage picture = pictureAt(q.dpi, {400, 400});
        QPainter painter(&picture);
        return paint::drawWrapped(painter, QRectF(0, 0, q.width, 400), q.text, q.font, Qt::white, q.spacing,
                                  q.maxLines);
    };
    const auto baseDrawn = drawn(base);
    // The second round asks everything again once all measures have been taken, so answers kept
    // from the first round are checked too.
    for (int round = 0; round < 2; ++round) {
        for (const Question& q : questions) {
            SCOPED_TRACE(q.what);
            const auto expected = drawn(q);
            const auto measured =
                paint::measureWrapped(pictureAt(q.dpi), q.font, q.text, q.width, q.spacing, q.maxLines);
            EXPECT_EQ(measured.lines, expected.lines);
            EXPECT_DOUBLE_EQ(measured.height, expected.height);
            if (std::string_view(q.what) != "base") {
                // The question's own answer differs from the base's, so a mix-up shows.
                EXPECT_TRUE(expected.lines != baseDrawn.lines || expected.height != baseDrawn.height);
            }
        }
    }
}

// A line feed in a wrapped text starts a new line, measured and drawn alike, however wide
// the room.
TEST(WrappedText, ALineFeedBreaksTheLine) {
    const QFont font = macFont(13, 400);
    const double line = paint::lineHeight(font);
    const struct {
        const char* text;
        int lines;
    } cases[] = {{"One line", 1}, {"First\nSecond", 2}, {"First\n\nThird", 3}};
    // At a width of 2000 none of these texts wraps by itself, so every break comes from a line
    // feed. An empty line between two feeds counts as a line, which makes the last case three.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto measured = paint::measureWrapped(pictureAt(96), font, c.text, 2000, 4);
        EXPECT_EQ(measured.lines, c.lines);
        QImage picture(2000, 200, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        const auto drawn = paint::drawWrapped(painter, QRectF(0, 0, 2000, 200), c.text, font, Qt::white, 4);
        painter.end();
        EXPECT_EQ(drawn.lines, c.lines);
        EXPECT_DOUBLE_EQ(drawn.height, measured.height);
        // Ink on the first line and, with a break, on the last one, each from the left edge.
        const int lastTop = static_cast<int>((c.lines - 1) * (line + 4));
        for (const int top : {0, lastTop}) {
            // Starts at the picture's full width, so a line without bright pixels keeps 2000 and
            // fails the check below.
            int left = picture.width();
            for (int y = top; y < top + static_cast<int>(line); ++y) {
                for (int x = 0; x < 200; ++x) {
                    if (qGray(picture.pixel(x, y)) > 128) {
                        left = std::min(left, x);
                    }
                }
            }
            EXPECT_LT(left, 6) << "no line drawn at " << top;
        }
    }
}

// A text cut at its line limit ends its last kept line in an ellipsis: that line is drawn
// other than the same line of the whole text. A text that ends on its last line is not cut.
TEST(WrappedText, ATextCutAtItsLineLimitEndsInAnEllipsis) {
    const QFont font = macFont(13, 400);
    const QString text = QStringLiteral("Pair this iPad with the code the panel shows, then draw on it");
    const double width = 150;
    const auto drawn = [&](int maxLines) {
        QImage picture(static_cast<int>(width), 200, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        paint::drawWrapped(painter, QRectF(0, 0, width, 200), text, font, Qt::white, 0, maxLines);
        painter.end();
        return picture;
    };
    // Rounded up so that the copied strip holds the whole first line and not all but its last row
    // of pixels.
    const int firstLine = static_cast<int>(std::ceil(paint::lineHeight(font)));
    const auto firstLineOf = [&](const QImage& picture) {
        return picture.copy(0, 0, picture.width(), firstLine);
    };
    const int lines = paint::measureWrapped(pictureAt(96), font, text, width, 0).lines;
    // With fewer lines a limit of one might cut little or nothing, and the comparison below would
    // mean less.
    ASSERT_GE(lines, 3);
    const QImage whole = drawn(0);
    EXPECT_NE(firstLineOf(drawn(1)), firstLineOf(whole)) << "cut after one line";
    EXPECT_EQ(drawn(lines), whole) << "as many lines as the text has: nothing cut";
}

}  // namespace
}  // namespace dirida_zurudidor_design
