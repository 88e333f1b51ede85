#include <gmock/gmock.h>
#include <signal.h>

#include <algorithm>
#include <iterator>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

#include "DiridaZurudidor/App/AppDelegate.h"
#include "DiridaZurudidor/App/PanelGlide.h"
#include "DiridaZurudidor/PanelViews/PanelContent.h"
#include "DiridaZurudidor/PanelViews/TrayPanel.h"
#include "DiridaZurudidor/SettingsViews/PenTestPadView.h"
#include "DiridaZurudidor/SettingsViews/PenTestPageView.h"
#include "DiridaZurudidor/SettingsViews/SettingsWindowView.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"

namespace dirida_zurudidor_app {
namespace {

using dirida_zurudidor::testing::ModelFixture;

// A left click at the middle of a widget, as the pointer gives it.
void clickMiddle(QWidget* widget) {
    const QPointF middle = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(middle);
    QMouseEvent press(QEvent::MouseButtonPress, middle, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, middle, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QCoreApplication::sendEvent(widget, &release);
}

struct DelegateTest : ModelFixture {
    std::unique_ptr<AppDelegate> launched() {
        model = dirida_zurudidor::CompanionModel::make(parts());
        auto delegate = std::make_unique<AppDelegate>(AppDelegate::Parts{
            .model = model,
            .installSignals = [this](platform::signals::StopSignals::Handler handler)
                -> std::unique_ptr<platform::signals::StopSignals> {
                auto manual = std::make_unique<platform::signals::ManualStopSignals>(std::move(handler));
                signals = manual.get();
                return manual;
            },
            .quit = [this](int status) { quits.push_back(status); },
            .log = [this](const std::string& line) { logs.push_back(line); },
            .makeClickMonitor = nullptr,
            .makeTrayDock = nullptr,
            .ending = [this] { journal.push_back("ending"); },
            .beforeDone = [this] { logs.push_back("what the end leaves running"); }});
        delegate->launch();
        main.runUntilIdle();
        return delegate;
    }
    // The lines that say why the process ends.
    std::vector<std::string> reasons() const {
        std::vector<std::string> found;
        std::copy_if(logs.begin(), logs.end(), std::back_inserter(found),
                     [](const std::string& line) { return line.ends_with(": shutting down"); });
        return found;
    }
    std::shared_ptr<dirida_zurudidor::CompanionModel> model;
    platform::signals::ManualStopSignals* signals = nullptr;
    std::vector<int> quits;
};

TEST_F(DelegateTest, EachStopSignalShutsDownOnceAndEndsWithStatusZero) {
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        journal.clear();
        quits.clear();
        auto delegate = launched();
        ASSERT_NE(signals, nullptr);
        journal.clear();
        signals->deliver(number);
        signals->deliver(number);
        delegate->applicationWillTerminate();
        EXPECT_EQ(quits, (std::vector<int>{0, 0})) << number;
        EXPECT_EQ(only("receiver.stop").size(), 1u) << number;
        EXPECT_EQ(only("display.stop").size(), 1u) << number;
        EXPECT_FALSE(model->hasTimers());
    }
    EXPECT_THAT(logs, ::testing::Contains("signal SIGTERM: shutting down"));
    EXPECT_THAT(logs, ::testing::Contains("signal SIGHUP: shutting down"));
}

// Whatever ends the process, the first reason is logged in one line and gives
// the status; the shutdown runs once, this copy says it is ending before
// anything stops, and a later reason adds nothing. A launch heard after that
// shows no window: this copy goes in a moment.
TEST_F(DelegateTest, TheFirstReasonToEndIsLoggedOnceAndGivesTheStatus) {
    struct Case {
        std::string name;
        std::function<std::optional<int>(AppDelegate&)> end;
        std::string why;
        int status;
        // What the event loop is asked: nothing after an exit() (it will not
        // run again) or when it has ended already.
        std::vector<int> quits;
    };
    const std::vector<Case> cases{
        {"X display lost",
         [](AppDelegate& d) { return std::optional(d.exitCalled(":7: xcb connection error 1")); },
         "the X display went away (:7: xcb connection error 1): shutting down",
         0,
         {}},
        {"unexpected exit()",
         [](AppDelegate& d) { return std::optional(d.exitCalled(std::nullopt)); },
         "exit() was called while running: shutting down",
         1,
         {}},
        {"session bus lost",
         [](AppDelegate& d) {
             d.sessionBusLost("closed");
             return std::optional<int>();
         },
         "the session bus went away (closed): shutting down",
         0,
         {0}},
        {"SIGINT",
         [this](AppDelegate&) {
             signals->deliver(SIGINT);
             return std::optional<int>();
         },
         "signal SIGINT: shutting down",
         0,
         {0}},
        {"quitting",
         [](AppDelegate& d) {
             d.applicationWillTerminate();
             return std::optional<int>();
         },
         "the application is quitting: shutting down",
         0,
         {}},
    };
    for (const auto& c : cases) {
        auto delegate = launched();
        logs.clear();
        journal.clear();
        quits.clear();
        const auto given = c.end(*delegate);
        if (given) {
            EXPECT_EQ(*given, c.status) << c.name;
        }
        // The shutdown ran for this reason, and took the windows and the tray away.
        ASSERT_FALSE(journal.empty()) << c.name;
        EXPECT_EQ(journal.front(), "ending") << c.name;
        EXPECT_EQ(only("receiver.stop").size(), 1u) << c.name;
        EXPECT_EQ(delegate->tray(), nullptr) << c.name;
        EXPECT_FALSE(delegate->windows().onboarding()->isVisible()) << c.name;
        EXPECT_EQ(quits, c.quits) << c.name;
        EXPECT_EQ(delegate->endStatus(), c.status) << c.name;
        // Every later reason finds the shutdown done and the status kept.
        signals->deliver(SIGTERM);
        delegate->sessionBusLost("closed");
        EXPECT_EQ(delegate->exitCalled(":7: xcb connection error 1"), c.status) << c.name;
        EXPECT_EQ(delegate->exitCalled(std::nullopt), c.status) << c.name;
        delegate->applicationWillTerminate();
        delegate->showRequested();
        EXPECT_FALSE(delegate->windows().onboarding()->isVisible()) << c.name;
        EXPECT_EQ(only("ending").size(), 1u) << c.name;
        EXPECT_EQ(reasons(), std::vector<std::string>{c.why}) << c.name;
        EXPECT_EQ(std::count(logs.begin(), logs.end(), "shutdown: done"), 1) << c.name;
        // What the end leaves running is said once, right before "shutdown: done", which
        // is the end's last word.
        ASSERT_GE(logs.size(), 2u) << c.name;
        EXPECT_EQ(logs.back(), "shutdown: done") << c.name;
        EXPECT_EQ(logs[logs.size() - 2], "what the end leaves running") << c.name;
        EXPECT_EQ(std::count(logs.begin(), logs.end(), "what the end leaves running"), 1) << c.name;
        EXPECT_EQ(only("receiver.stop").size(), 1u) << c.name;
        EXPECT_EQ(only("display.stop").size(), 1u) << c.name;
        EXPECT_FALSE(model->hasTimers()) << c.name;
    }
}

// A stop signal began the shutdown and the receiver has not answered yet when
// the X display goes away: the exit() finishes that shutdown there and then,
// under the signal's reason and status.
TEST_F(DelegateTest, TheDisplayGoingAwayFinishesTheShutdownASignalBegan) {
    auto delegate = launched();
    receiver->holdAnswers = true;
    logs.clear();
    journal.clear();
    signals->deliver(SIGTERM);
    main.runUntilIdle();
    ASSERT_FALSE(delegate->hasShutDown());
    EXPECT_EQ(delegate->exitCalled(":7: xcb connection error 1"), 0);
    EXPECT_TRUE(delegate->hasShutDown());
    EXPECT_EQ(only("receiver.stop"), (std::vector<std::string>{"receiver.stop", "receiver.stopAndWait"}));
    EXPECT_EQ(only("display.stop").size(), 1u);
    EXPECT_EQ(reasons(), std::vector<std::string>{"signal SIGTERM: shutting down"});
    // The receiver's late answer adds nothing.
    receiver->answerHeld();
    main.runUntilIdle();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "shutdown: done"), 1);
    EXPECT_EQ(quits, (std::vector<int>{0}));
}

TEST_F(DelegateTest, QuitInThePanelSaysWhyAndEndsTheEventLoopWithStatusZero) {
    defaults.setBoolean("onboarding.done.v1", true);
    auto delegate = launched();
    delegate->tray()->toggleAt(QRect(600, 0, 24, 24));
    main.runUntilIdle();
    auto* quit = delegate->tray()->panel().findChild<QWidget*>(
        QString("footer%1").arg(static_cast<int>(dirida_zurudidor::panel::FooterItem::Command::quit)));
    ASSERT_NE(quit, nullptr);
    logs.clear();
    clickMiddle(quit);
    QCoreApplication::processEvents();
    main.runUntilIdle();
    EXPECT_EQ(quits, (std::vector<int>{0}));
    // The event loop's end reaches the shutdown, which adds no second reason.
    delegate->applicationWillTerminate();
    EXPECT_EQ(reasons(), std::vector<std::string>{"Quit chosen in the menu: shutting down"});
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "shutdown: done"), 1);
    EXPECT_EQ(only("receiver.stop").size(), 1u);
}

TEST_F(DelegateTest, QuittingRunsTheShutdownOnce) {
    auto delegate = launched();
    delegate->applicationWillTerminate();
    delegate->applicationWillTerminate();
    EXPECT_EQ(only("receiver.stop").size(), 1u);
    EXPECT_TRUE(quits.empty());
}

// Quit from the tray panel: the shutdown begins once the press was handled
// (it takes the tray away), the event loop keeps running while the receiver
// stops, and the loop is ended only once the receiver reported back.
TEST_F(DelegateTest, QuitFromTheTrayEndsTheLoopOnceTheReceiverHasStopped) {
    auto delegate = launched();
    ASSERT_NE(delegate->tray(), nullptr);
    auto& panel = delegate->tray()->panel();
    panel.toggle(std::nullopt, {200, 200}, std::nullopt);
    QCoreApplication::processEvents();
    ASSERT_NE(panel.content(), nullptr);
    QShortcut* quit = nullptr;
    for (auto* shortcut : panel.content()->findChildren<QShortcut*>()) {
        if (shortcut->key().toString() == "Ctrl+Q") {
            quit = shortcut;
        }
    }
    ASSERT_NE(quit, nullptr);
    receiver->holdAnswers = true;
    journal.clear();
    Q_EMIT quit->activated();
    EXPECT_NE(delegate->tray(), nullptr) << "the tray went while its own press was handled";
    QCoreApplication::processEvents();
    main.runUntilIdle();
    EXPECT_EQ(delegate->tray(), nullptr);
    EXPECT_EQ(only("receiver.stop"), (std::vector<std::string>{"receiver.stop"}));
    EXPECT_TRUE(quits.empty()) << "the loop ended before the receiver stopped";
    EXPECT_FALSE(delegate->hasShutDown());

    receiver->answerHeld();
    EXPECT_EQ(quits, (std::vector<int>{0}));
    EXPECT_TRUE(delegate->hasShutDown());
    EXPECT_THAT(logs, ::testing::Contains("shutdown: done"));
    delegate->applicationWillTerminate();
    EXPECT_EQ(only("receiver.stop").size(), 1U);
}

// Quitting, or the session ending, while the receiver is slow to stop: the
// windows and the tray item go at once, before the receiver has reported,
// and onboarding stays as it was.
TEST_F(DelegateTest, TheWindowsGoAtOnceWhenTheApplicationEnds) {
    struct Case {
        std::string name;
        std::function<void(AppDelegate&)> end;
    };
    const std::vector<Case> cases{
        {"Quit in the panel",
         [](AppDelegate& d) {
             d.tray()->toggleAt(QRect(600, 0, 24, 24));
             auto* quit = d.tray()->panel().findChild<QWidget*>(
                 QString("footer%1").arg(static_cast<int>(dirida_zurudidor::panel::FooterItem::Command::quit)));
             ASSERT_NE(quit, nullptr);
             clickMiddle(quit);
         }},
        {"SIGTERM", [this](AppDelegate&) { signals->deliver(SIGTERM); }},
        {"the session bus lost", [](AppDelegate& d) { d.sessionBusLost("closed"); }},
    };
    for (const auto& c : cases) {
        quits.clear();
        auto delegate = launched();
        auto& windows = delegate->windows();
        windows.showSettings();
        windows.showAccessibilityHowTo();
        QCoreApplication::processEvents();
        const std::vector<QWidget*> shown{windows.onboarding(), windows.settings(), windows.howTo()};
        for (QWidget* window : shown) {
            ASSERT_TRUE(window != nullptr && window->isVisible()) << c.name;
        }
        ASSERT_TRUE(delegate->tray()->item().isVisible()) << c.name;
        receiver->holdAnswers = true;

        c.end(*delegate);
        // Hidden as the end begins, before the event loop turns again.
        for (QWidget* window : shown) {
            EXPECT_FALSE(window->isVisible()) << c.name;
        }
        EXPECT_TRUE(delegate->tray() == nullptr ||
                    (!delegate->tray()->item().isVisible() && !delegate->tray()->panel().isVisible()))
            << c.name;
        QCoreApplication::processEvents();
        main.runUntilIdle();
        EXPECT_TRUE(quits.empty()) << c.name << ": the receiver has not stopped yet";
        EXPECT_FALSE(model->preferences().onboardingDone) << c.name;

        receiver->answerHeld();
        EXPECT_EQ(quits, (std::vector<int>{0})) << c.name;
        receiver->holdAnswers = false;
        delegate->applicationWillTerminate();
    }
}

TEST_F(DelegateTest, TheWelcomeWindowOpensOnlyUntilOnboardingIsDone) {
    auto first = launched();
    ASSERT_NE(first->windows().onboarding(), nullptr);
    EXPECT_TRUE(first->windows().onboarding()->isVisible());
    // The welcome window shows pairing: the receiver is told so.
    main.runUntilIdle();
    EXPECT_THAT(only("receiver.setAllowListening"), ::testing::Contains("receiver.setAllowListening true"));
    first->windows().onboarding()->close();
    main.runUntilIdle();
    EXPECT_TRUE(model->preferences().onboardingDone);
    EXPECT_EQ(only("receiver.setAllowListening").back(), "receiver.setAllowListening false");
    first->applicationWillTerminate();

    auto second = launched();
    EXPECT_EQ(second->windows().onboarding(), nullptr);
    second->applicationWillTerminate();
}

TEST_F(DelegateTest, LeavingTheTourClosesTheWelcomeWindowAndRecordsIt) {
    auto delegate = launched();
    QWidget* welcome = delegate->windows().onboarding();
    ASSERT_NE(welcome, nullptr);
    // The window is as wide as its content and as tall as the content asks.
    EXPECT_EQ(welcome->width(), 460);
    QCoreApplication::processEvents();
    auto* later = welcome->findChild<QWidget*>("Set up later");
    ASSERT_NE(later, nullptr);
    EXPECT_FALSE(model->preferences().onboardingDone);
    clickMiddle(later);
    main.runUntilIdle();
    EXPECT_FALSE(welcome->isVisible());
    EXPECT_TRUE(model->preferences().onboardingDone);
    EXPECT_EQ(only("receiver.setAllowListening").back(), "receiver.setAllowListening false");
    // Shown again (from the settings), it opens on fresh content.
    delegate->windows().showWelcome();
    QCoreApplication::processEvents();
    EXPECT_TRUE(welcome->isVisible());
    EXPECT_NE(welcome->findChild<QWidget*>("Set up later"), nullptr);
    delegate->applicationWillTerminate();
}

TEST_F(DelegateTest, SettingsKeepsItsOpenTabAndSwitchesWhenATabIsAsked) {
    defaults.setBoolean("onboarding.done.v1", true);
    auto delegate = launched();
    auto& windows = delegate->windows();
    windows.showSettings();
    windows.showSettings();
    EXPECT_EQ(windows.settingsContentBuilds(), 1);
    EXPECT_EQ(windows.settingsTab(), "ipad");
    EXPECT_EQ(windows.settings()->size(), QSize(720, 640));
    // Its size is fixed (the window manager is told so, and offers no resizing or
    // maximising): the content never lies on a strip of the window's own grey.
    EXPECT_EQ(windows.settings()->minimumSize(), QSize(720, 640));
    EXPECT_EQ(windows.settings()->maximumSize(), QSize(720, 640));
    windows.settings()->resize(1000, 900);
    EXPECT_EQ(windows.settings()->size(), QSize(720, 640));
    // Watching the window for closes and minimising takes none of its other events
    // (the window itself leaves an event of no type unhandled).
    QEvent other(QEvent::None);
    EXPECT_FALSE(QCoreApplication::sendEvent(windows.settings(), &other));
    windows.showSettings("diagnostics");
    EXPECT_EQ(windows.settingsContentBuilds(), 2);
    EXPECT_EQ(windows.settingsTab(), "diagnostics");
    // Closed and opened again without a tab, it comes back as it was left: on the tab the
    // person chose last, with the page and what it held (the pencil test's ink).
    auto* view = qobject_cast<dirida_zurudidor::settings_views::SettingsWindowView*>(
        windows.settings()->findChild<QWidget*>("veskContent", Qt::FindDirectChildrenOnly));
    ASSERT_NE(view, nullptr);
    view->select(dirida_zurudidor::settings::SettingsTab::pencilTest);
    auto* pencil = qobject_cast<dirida_zurudidor::settings_views::PenTestPageView*>(view->page());
    ASSERT_NE(pencil, nullptr);
    auto* pad = pencil->pad();
    for (const auto& [type, at] : {std::pair{QEvent::MouseButtonPress, QPointF(40, 60)},
                                   std::pair{QEvent::MouseMove, QPointF(140, 90)},
                                   std::pair{QEvent::MouseButtonRelease, QPointF(140, 90)}}) {
        QMouseEvent event(type, at, pad->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
        QCoreApplication::sendEvent(pad, &event);
    }
    ASSERT_EQ(pad->canvas().segments().size(), 1u);
    windows.settings()->close();
    QCoreApplication::processEvents();
    windows.showSettings();
    QCoreApplication::processEvents();
    EXPECT_TRUE(windows.settings()->isVisible());
    EXPECT_EQ(windows.settingsTab(), "pencilTest");
    EXPECT_EQ(windows.settingsContentBuilds(), 2);
    EXPECT_EQ(windows.settings()->findChild<QWidget*>("veskContent", Qt::FindDirectChildrenOnly), view);
    EXPECT_EQ(view->page(), pencil);
    EXPECT_EQ(pencil->pad()->canvas().segments().size(), 1u) << "the ink is kept";
    // Minimising the window hides its pairing surface, which the iPad page holds.
    view->select(dirida_zurudidor::settings::SettingsTab::ipad);
    QCoreApplication::processEvents();
    main.runUntilIdle();
    journal.clear();
    windows.settings()->setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    main.runUntilIdle();
    EXPECT_THAT(only("receiver.setAllowListening"),
                ::testing::ElementsAre("receiver.setAllowListening false"));
    // The how-to window is made once and shown again as it was.
    windows.showAccessibilityHowTo();
    QWidget* howTo = windows.howTo();
    howTo->close();
    windows.showAccessibilityHowTo();
    EXPECT_EQ(windows.howTo(), howTo);
    EXPECT_TRUE(howTo->isVisible());
    // Done only hides the screen-sharing window, 500 points wide; the next request shows the same one.
    windows.showScreenRecordingHowTo();
    QWidget* sharing = windows.screenRecordingHowTo();
    EXPECT_EQ(sharing->width(), 500);
    auto* done = sharing->findChild<QWidget*>("doneButton");
    ASSERT_NE(done, nullptr);
    clickMiddle(done);
    QCoreApplication::processEvents();
    EXPECT_FALSE(sharing->isVisible());
    windows.showScreenRecordingHowTo();
    EXPECT_EQ(windows.screenRecordingHowTo(), sharing);
    EXPECT_TRUE(sharing->isVisible());
    delegate->applicationWillTerminate();
}

// A window manager may make the window fill the screen (or maximise it) whatever its size
// hints say: the window goes back to its own size and place at once. Minimising stays.
TEST_F(DelegateTest, TheSettingsWindowRefusesToFillTheScreen) {
    defaults.setBoolean("onboarding.done.v1", true);
    auto delegate = launched();
    auto& windows = delegate->windows();
    windows.showSettings();
    QWidget* window = windows.settings();
    QCoreApplication::processEvents();
    const QRect frame = window->geometry();
    const struct {
        const char* what;
        Qt::WindowStates asked;
        Qt::WindowStates kept;
    } cases[] = {
        {"full screen", Qt::WindowFullScreen, Qt::WindowNoState},
        {"maximised", Qt::WindowMaximized, Qt::WindowNoState},
        {"both", Qt::WindowFullScreen | Qt::WindowMaximized, Qt::WindowNoState},
        {"minimised", Qt::WindowMinimized, Qt::WindowMinimized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window->setWindowState(Qt::WindowNoState);
        window->show();
        QCoreApplication::processEvents();
        // As the window manager's state arrives: the window is told of it as a state change.
        window->setWindowState(c.asked);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->windowState(), c.kept);
        if (c.kept == Qt::WindowNoState) {
            EXPECT_EQ(window->geometry(), frame);
        }
    }
    delegate->applicationWillTerminate();
}

// Windows left partly off the screen (as a smaller resolution leaves them) are brought back
// wholly onto its visible area, each moved as little as it must; a window too tall for it
// keeps its top edge on the screen. A window closed off the screen comes back onto it.
TEST_F(DelegateTest, EveryWindowIsBroughtWhollyOntoTheScreen) {
    auto delegate = launched();
    auto& windows = delegate->windows();
    windows.showSettings();
    windows.showAccessibilityHowTo();
    windows.showScreenRecordingHowTo();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Along one axis: the frame's span within the area's, or from its start when longer.
    const auto within = [](int start, int length, int low, int size) {
        return length > size ? start == low : start >= low && start + length <= low + size;
    };
    const auto wholly = [&](QWidget* window) {
        const QRect frame = window->frameGeometry();
        return within(frame.x(), frame.width(), area.x(), area.width()) &&
               within(frame.y(), frame.height(), area.y(), area.height());
    };
    const std::vector<QWidget*> all{windows.settings(), windows.onboarding(), windows.howTo(),
                                    windows.screenRecordingHowTo()};
    for (QWidget* window : all) {
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->isVisible());
        window->move(area.right() - 100, area.y() + 40);
        QCoreApplication::processEvents();
        ASSERT_FALSE(wholly(window));
    }
    windows.keepOnScreen();
    QCoreApplication::processEvents();
    for (QWidget* window : all) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        EXPECT_TRUE(wholly(window));
        const QRect frame = window->frameGeometry();
        if (frame.height() <= area.height()) {
            EXPECT_EQ(frame.y(), area.y() + 40) << "not moved up or down";
        }
        if (frame.width() <= area.width()) {
            EXPECT_EQ(frame.right(), area.right()) << "moved left only as far as it must";
        }
    }

    QWidget* settings = windows.settings();
    settings->close();
    settings->move(area.right() + 200, area.bottom() + 200);
    windows.showSettings();
    QCoreApplication::processEvents();
    EXPECT_TRUE(wholly(settings));
    delegate->applicationWillTerminate();
}

TEST_F(DelegateTest, TheTrayPanelShowsPairingAndAnswersTheWifiQuestion) {
    auto delegate = launched();
    delegate->windows().onboarding()->close();
    main.runUntilIdle();
    ASSERT_EQ(only("receiver.setAllowListening").back(), "receiver.setAllowListening false");
    ASSERT_NE(delegate->tray(), nullptr);

    // Open, the panel holds pairing open; closed, it lets it go.
    delegate->tray()->toggleAt(QRect(600, 0, 24, 24));
    main.runUntilIdle();
    auto& panel = delegate->tray()->panel();
    ASSERT_TRUE(panel.isShown());
    EXPECT_EQ(only("receiver.setAllowListening").back(), "receiver.setAllowListening true");

    morvit_receiver::ReceiverStatus status;
    status.wifiAllow = morvit_receiver::WifiAllowQuestion{"Studio iPad", "1A2B-3C4D", "ab12"};
    sink(morvit_receiver::ReceiverEvent::status(status));
    main.runUntilIdle();
    auto* allow = panel.findChild<QWidget*>("wifiAllow");
    ASSERT_NE(allow, nullptr);
    EXPECT_FALSE(allow->isEnabled());
    panel.content()->wake(base::Instant::max());
    allow = panel.findChild<QWidget*>("wifiAllow");
    ASSERT_TRUE(allow->isEnabled());
    clickMiddle(allow);
    main.runUntilIdle();
    EXPECT_EQ(only("receiver.answerWifiAllow").size(), 1u);
    EXPECT_THAT(only("receiver.answerWifiAllow"), ::testing::Contains(::testing::HasSubstr("1A2B-3C4D")));

    panel.closePanel();
    main.runUntilIdle();
    EXPECT_EQ(only("receiver.setAllowListening").back(), "receiver.setAllowListening false");
    delegate->applicationWillTerminate();
}

TEST_F(DelegateTest, TheTrayPanelGlidesToItsNewHeightWithItsTopEdgeFixed) {
    defaults.setBoolean("onboarding.done.v1", true);
    auto delegate = launched();
    delegate->tray()->toggleAt(QRect(600, 0, 24, 24));
    auto& panel = delegate->tray()->panel();
    ASSERT_TRUE(panel.isShown());
    const QRect opened = panel.geometry();
    ASSERT_TRUE(panel.pin());
    ASSERT_EQ(panel.pin()->y, opened.y());

    morvit_receiver::ReceiverStatus status;
    status.wifiAllow = morvit_receiver::WifiAllowQuestion{"Studio iPad", "1A2B-3C4D", "ab12"};
    sink(morvit_receiver::ReceiverEvent::status(status));
    main.runUntilIdle();
    // The window glide moves the height over its frames; the top edge never moves.
    auto* glide = dynamic_cast<PanelGlide*>(panel.glide());
    ASSERT_NE(glide, nullptr);
    ASSERT_TRUE(glide->windowGlide().isAnimating());
    const double start = WindowGlide::mediaTime();
    std::vector<int> heights{panel.height()};
    for (double t = 0; t <= 1.2; t += WindowGlide::frameSeconds) {
        glide->windowGlide().step(start + t);
        EXPECT_EQ(panel.y(), opened.y()) << t;
        if (heights.back() != panel.height()) {
            heights.push_back(panel.height());
        }
    }
    EXPECT_GT(heights.size(), 3U) << "the height moved in steps";
    EXPECT_TRUE(std::is_sorted(heights.begin(), heights.end()));
    // Settled: the window ends where the content does.
    panel.layout()->activate();
    EXPECT_EQ(panel.height(), panel.content()->mapTo(&panel, QPoint(0, panel.content()->height())).y());
    EXPECT_GT(panel.height(), opened.height());
    delegate->applicationWillTerminate();
}

}  // namespace
}  // namespace dirida_zurudidor_app
