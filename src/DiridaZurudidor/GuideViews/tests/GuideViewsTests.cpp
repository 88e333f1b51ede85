#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "DiridaZurudidor/GuideViews/AccessibilityHowTo.h"
#include "DiridaZurudidor/GuideViews/HowToGuide.h"
#include "DiridaZurudidor/GuideViews/HowToWindows.h"
#include "DiridaZurudidor/GuideViews/ShowingPicture.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"
#include "GoldenImage.h"
#include "GuideFixture.h"

namespace dirida_zurudidor::guide_views::testing {
namespace {

using Timeline = dirida_zurudidor_core::AccessibilityHowToTimeline;
using dirida_zurudidor_core::GuideStage;
using dirida_zurudidor_design::testing::matchesGolden;
using panel::GuideCard;

QImage shot(QWidget& widget) {
    QApplication::processEvents();
    return widget.grab().toImage();
}

// Counts the paints a widget gets while Qt runs for `millis` of real time.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int during(int millis) {
        paints_ = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < millis) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return paints_;
    }
    // Runs the loop until the widget has painted `count` times, for at most
    // `limitMillis`: a loaded machine delays frames but does not lose them.
    bool untilPaints(int count, int limitMillis) {
        paints_ = 0;
        QElapsedTimer timer;
        timer.start();
        while (paints_ < count && timer.elapsed() < limitMillis) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return paints_ >= count;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints_;
        }
        return false;
    }

private:
    int paints_ = 0;
};

struct HowToPictureTest : GuideFixture {
    std::unique_ptr<AccessibilityHowTo> picture(std::optional<double> frozenAt,
                                                std::optional<bool> reduceMotion = std::nullopt) {
        auto made = std::make_unique<AccessibilityHowTo>(frozenAt, nullptr, &appearance);
        made->setEnvironment(environment(reduceMotion));
        made->show();
        return made;
    }
};

// Each still case draws one picture whatever the clock says, and runs no timer.
TEST_F(HowToPictureTest, HoldsStillWhenFrozenUnderReducedMotionAndWhenAllowed) {
    using Route = duroro_daved_cg::PostingBackend;
    struct Case {
        const char* name;
        std::optional<double> frozenAt;
        std::optional<bool> reduceMotion;
        bool allowed;
        InputAccessPicture::Phase expected;
        Route route = Route::uinput;
    };
    const Case cases[] = {
        {"frozen", 1.0, std::nullopt, false, Timeline::phase(1.0)},
        {"frozen beats reduced motion", 0.0, true, false, Timeline::Rest{}},
        {"reduced motion", std::nullopt, true, false, Timeline::On{}},
        {"allowed", std::nullopt, std::nullopt, true, Timeline::On{}},
        {"allowed beats a frozen time", 0.0, std::nullopt, true, Timeline::On{}},
        // Posting through XTest: /dev/uinput is still closed, so the given time stands.
        {"allowed through XTest", 0.0, std::nullopt, true, Timeline::Rest{}, Route::xtest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HowToGuide card(GuideCard::input(c.allowed, c.frozenAt, c.route), {}, nullptr, &appearance);
        card.setEnvironment(environment(c.reduceMotion));
        card.show();
        AccessibilityHowTo& shown = *card.picture();
        EXPECT_FALSE(shown.animating());
        EXPECT_EQ(shown.picture().phase, c.expected);
        const QImage before = shot(shown);
        clock->advance(1.3);
        EXPECT_EQ(shown.picture().phase, c.expected);
        EXPECT_EQ(shot(shown), before);
    }
}

// Playing, it draws new frames, at most 30 a second; a still picture is drawn once.
TEST_F(HowToPictureTest, OnlyThePlayingPictureRedraws) {
    auto playing = picture(std::nullopt);
    PaintCounter playingPaints(playing.get());
    // Never faster than 30 a second (a loaded machine only makes it slower), and it goes on.
    EXPECT_LE(playingPaints.during(300), 10);
    EXPECT_TRUE(playingPaints.untilPaints(3, 3000));
    // A still picture runs no frame timer: nothing asks it to draw again.
    auto still = picture(2.6);
    EXPECT_FALSE(still->animating());
    EXPECT_TRUE(playing->animating());
    QApplication::processEvents();
    PaintCounter stillPaints(still.get());
    // A new desktop look, a forced one or another still time redraws it.
    appearance.set(true);
    EXPECT_TRUE(stillPaints.untilPaints(1, 2000));
    still->setForcedDark(false);
    EXPECT_TRUE(stillPaints.untilPaints(1, 2000));
    still->setFrozenAt(0.0);
    EXPECT_TRUE(stillPaints.untilPaints(1, 2000));
}

TEST_F(HowToPictureTest, PlaysTheLoopFromWhenItFirstShows) {
    clock->set(50.5);
    auto shown = picture(std::nullopt);
    EXPECT_TRUE(shown->animating());
    EXPECT_EQ(shown->picture().phase, Timeline::phase(0));
    clock->advance(1.6);
    EXPECT_EQ(shown->picture().phase, InputAccessPicture::Phase(Timeline::Press{}));
    clock->advance(4);
    EXPECT_EQ(shown->picture().phase, InputAccessPicture::Phase(Timeline::Press{}));
    // Given a fixed time it stops; without one it plays on from the same origin.
    shown->setFrozenAt(2.6);
    EXPECT_FALSE(shown->animating());
    shown->setFrozenAt(std::nullopt);
    EXPECT_TRUE(shown->animating());
    EXPECT_EQ(shown->picture().phase, InputAccessPicture::Phase(Timeline::Press{}));
    shown->hide();
    EXPECT_FALSE(shown->animating());
}

TEST_F(HowToPictureTest, FollowsTheDesktopLookUnlessForced) {
    auto shown = picture(2.6);
    EXPECT_FALSE(shown->picture().dark);
    appearance.set(true);
    // Read again after the change has settled, not inside the signal.
    EXPECT_FALSE(shown->picture().dark);
    QApplication::processEvents();
    EXPECT_TRUE(shown->picture().dark);
    shown->setForcedDark(false);
    EXPECT_FALSE(shown->picture().dark);
    shown->setForcedDark(std::nullopt);
    EXPECT_TRUE(shown->picture().dark);
}

struct GuideCardTest : GuideFixture {};

TEST_F(GuideCardTest, AskingAndAllowedCards) {
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        HowToGuide card(
            GuideCard::input(allowed, 0.0, duroro_daved_cg::PostingBackend::uinput), [] {}, nullptr,
            &appearance);
        card.setEnvironment(environment());
        card.resize(460, card.heightForWidth(460) > 0 ? card.heightForWidth(460) : card.sizeHint().height());
        card.show();
        EXPECT_EQ(card.button() == nullptr, allowed);
        EXPECT_EQ(card.status() != nullptr, allowed);
        ASSERT_NE(card.steps(), nullptr);
        EXPECT_TRUE(card.steps()->accessibleName().startsWith("1. Save the rule"));
        EXPECT_DOUBLE_EQ(card.steps()->opacity(), allowed ? 0.45 : 1.0);
        if (!allowed) {
            EXPECT_EQ(card.button()->accessibleDescription().toStdString(), "Opens " + card.card().place);
        }
        EXPECT_TRUE(matchesGolden(shot(card), allowed ? "card-allowed" : "card-asking"));
    }
}

TEST_F(GuideCardTest, AllowAsksThroughTheModelAndActivationChecksAgain) {
    AccessibilityGuideView view(model, std::nullopt, nullptr, &appearance);
    view.setEnvironment(environment());
    view.show();
    ASSERT_NE(view.button(), nullptr);
    view.button()->click();
    main.runUntilIdle();
    EXPECT_EQ(model->accessibilityGuide().stage, GuideStage::waiting);

    // The access is given (the rule opens /dev/uinput); nothing changes until the
    // application becomes active.
    route = duroro_daved_cg::PostingBackend::uinput;
    trusted = true;
    QApplication::processEvents();
    EXPECT_NE(view.button(), nullptr);
    becomeActive();
    EXPECT_EQ(model->accessibilityGuide().stage, GuideStage::allowed);
    EXPECT_EQ(view.button(), nullptr);
    ASSERT_NE(view.status(), nullptr);
    EXPECT_EQ(view.picture()->frozenAt(), GuideCard::allowedPictureTime);

    // Taken back: the next return to the application brings the button back.
    trusted = false;
    becomeActive();
    EXPECT_EQ(model->accessibilityGuide().stage, GuideStage::off);
    EXPECT_NE(view.button(), nullptr);
    EXPECT_EQ(view.picture()->frozenAt(), std::nullopt);
}

// Access given while the rule's "Copy" menu is open: the rule goes from the card
// without pulling the open menu out from under the event it runs in.
TEST_F(GuideCardTest, AccessGivenWhileTheRulesMenuIsOpenRetiresTheRule) {
    AccessibilityGuideView view(model, std::nullopt, nullptr, &appearance);
    view.setEnvironment(environment());
    view.resize(460, view.heightForWidth(460));
    view.show();
    const QPointer<RuleBlock> rule = view.ruleBlock();
    ASSERT_FALSE(rule.isNull());

    // The access is given while the menu is up, then the menu is dismissed.
    bool dismissed = false;
    QTimer::singleShot(0, &view, [&] {
        trusted = true;
        becomeActive();
    });
    QTimer::singleShot(0, &view, [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (QWidget* menu = QApplication::activePopupWidget()) {
            menu->close();
        }
        dismissed = true;
    });
    QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(4, 4), rule->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(rule.data(), &open);
    while (!dismissed) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(model->accessibilityGuide().stage, GuideStage::allowed);
    EXPECT_TRUE(rule.isNull());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    ASSERT_NE(view.ruleBlock(), nullptr);
    EXPECT_TRUE(view.ruleBlock()->isVisibleTo(&view));
}

TEST_F(GuideCardTest, BecomingActiveWhileStillWaitingKeepsWaiting) {
    AccessibilityGuideView view(model, std::nullopt, nullptr, &appearance);
    model->requestAccessibility();
    main.runUntilIdle();
    becomeActive();
    EXPECT_EQ(model->accessibilityGuide().stage, GuideStage::waiting);
    EXPECT_NE(view.button(), nullptr);
}

struct WindowTest : GuideFixture {
    int closes = 0;

    template <class W>
    std::unique_ptr<W> window() {
        auto made = std::make_unique<W>(model, [this] { ++closes; }, 0.0, nullptr, &appearance);
        made->setEnvironment(environment());
        made->resize(made->sizeHint());
        made->show();
        return made;
    }

    void expectState(HowToWindowView& view, bool allowed) {
        EXPECT_EQ(view.header()->status()->accessibleName(), allowed ? "Status: Allowed" : "Status: Off");
        EXPECT_EQ(view.tile()->flags().lifted, !allowed);
        EXPECT_EQ(view.guide()->card().allowed, allowed);
        EXPECT_EQ(view.shown().donePrimary, allowed);
        EXPECT_EQ(view.tile()->content(), view.guide());
    }
};

TEST_F(WindowTest, AccessibilityWindowFollowsTheAccessOnActivation) {
    auto view = window<AccessibilityHowToWindow>();
    expectState(*view, false);
    // Nothing here can grant the access: asking would only show this window again, so the
    // card offers no button, only the steps.
    EXPECT_EQ(view->guide()->button(), nullptr);
    EXPECT_EQ(view->findChild<QWidget*>("askButton"), nullptr);
    // The picture is the terminal of the steps and the access it gives, not a switch.
    ASSERT_NE(view->guide()->picture(), nullptr);
    EXPECT_EQ(view->guide()->picture()->accessibleName().toStdString(),
              panel::InputPicture::accessibilityLabel);
    EXPECT_TRUE(matchesGolden(shot(*view), "window-input-asking"));
    const std::string askNote = view->shown().footNote;

    trusted = true;
    becomeActive();
    expectState(*view, true);
    EXPECT_NE(view->shown().footNote, askNote);
    view->resize(view->sizeHint());
    EXPECT_TRUE(matchesGolden(shot(*view), "window-input-allowed"));
    EXPECT_EQ(closes, 0);
}

// The input window says how this computer posts input now, and follows a change
// when the user comes back (a udev rule saved, a group joined).
TEST_F(WindowTest, AccessibilityWindowTellsHowInputIsPosted) {
    auto view = window<AccessibilityHowToWindow>();
    ASSERT_NE(view->routeFoot(), nullptr);
    EXPECT_EQ(view->routeNoteShown(), panel::inputAccessNote(route, uinputGroup));
    EXPECT_NE(view->routeNoteShown()->find("(XTest)"), std::string::npos);
    EXPECT_NE(view->routeNoteShown()->find("usermod -aG input"), std::string::npos);

    // The picture's access row says what the note says: /dev/uinput opens only with the rule.
    const auto uinputShownWritable = [&view] {
        const AccessibilityHowTo* picture = view->guide()->picture();
        return panel::InputPicture::access(picture->picture().phase) >= 0.5;
    };
    EXPECT_FALSE(uinputShownWritable());

    // Allowed through XTest: the header says Allowed, /dev/uinput is still closed.
    trusted = true;
    becomeActive();
    EXPECT_EQ(view->guide()->card().allowed, true);
    EXPECT_FALSE(uinputShownWritable());
    EXPECT_EQ(view->guide()->picture()->frozenAt(), 0.0);

    route = duroro_daved_cg::PostingBackend::uinput;
    becomeActive();
    EXPECT_EQ(view->routeNoteShown(), panel::inputAccessNote(duroro_daved_cg::PostingBackend::uinput, uinputGroup));
    EXPECT_EQ(view->routeNoteShown()->find("XTest"), std::string::npos);
    EXPECT_TRUE(uinputShownWritable());

    // Still allowed, another way in: the note and the picture change, nothing else.
    route = duroro_daved_cg::PostingBackend::xtest;
    becomeActive();
    EXPECT_NE(view->routeNoteShown()->find("(XTest)"), std::string::npos);
    EXPECT_FALSE(uinputShownWritable());
}

TEST_F(WindowTest, ScreenRecordingWindowChecksOnActivationAndAsksThroughTheDisplay) {
    auto view = window<ScreenRecordingHowToWindow>();
    // X11 reads the screen without asking: the title, the picture and the steps say so
    // alike; no settings pane with a switch.
    EXPECT_EQ(view->header()->title().toStdString(), "Nothing to turn on for Screen Recording");
    EXPECT_EQ(view->guide()->picture(), nullptr);
    auto* picture = qobject_cast<ShowingPicture*>(view->guide()->pictureWidget());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->accessibleName().toStdString(), panel::GuideCard::showingPictureLabel);
    EXPECT_EQ(view->findChildren<AccessibilityHowTo*>().size(), 0);
    EXPECT_EQ(view->guide()->card().steps.front(),
              "Nothing to allow on X11: Vesk XT reads the screen without asking.");
    expectState(*view, false);
    const std::string note = view->shown().footNote;
    ASSERT_NE(view->guide()->button(), nullptr);
    view->guide()->button()->click();
    EXPECT_EQ(permissions->requests, 1);
    expectState(*view, false);

    permissions->granted = true;
    EXPECT_EQ(permissions->refreshes, 0);
    becomeActive();
    EXPECT_EQ(permissions->refreshes, 1);
    expectState(*view, true);
    // The privacy note says the same in both states.
    EXPECT_EQ(view->shown().footNote, note);
    view->resize(view->sizeHint());
    EXPECT_TRUE(matchesGolden(shot(*view), "window-screen-allowed"));
}

TEST_F(WindowTest, DoneAndEscapeOnlyClose) {
    auto view = window<AccessibilityHowToWindow>();
    view->done()->button()->click();
    EXPECT_EQ(closes, 1);
    view->activateWindow();
    QApplication::processEvents();
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(model->accessibilityGuide().stage, GuideStage::off);
}

}  // namespace
}  // namespace dirida_zurudidor::guide_views::testing
