#include <gmock/gmock.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <QAccessible>
#include <QClipboard>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QTextLayout>
#include <algorithm>
#include <iterator>

#include "DiridaZurudidor/GuideViews/HowToGuide.h"
#include "DiridaZurudidor/GuideViews/RuleBlock.h"
#include "DiridaZurudidor/WelcomeViews/OnboardingView.h"
#include "DiridaZurudidor/WelcomeViews/WelcomePieces.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorDesign/DesktopLook.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/MotionEffect.h"
#include "DiridaZurudidorDesign/Painting.h"
#include "DiridaZurudidorDesign/Pairing.h"
#include "DiridaZurudidorDesign/Status.h"
#include "GoldenImage.h"

namespace dirida_zurudidor::welcome_views {
namespace {

using morvit_receiver::ReceiverStatus;
using morvit_receiver::TrustedDevice;
using morvit_receiver::WifiAllowQuestion;
using panel::Page;
using panel::Scene;
using ::testing::ElementsAre;

// Fingerprints are SHA-256 digests: 32 bytes, 64 hexadecimal digits.
const std::string cableHex = "0a0b0c0d0e0f1011" + std::string(48, 'e');

ReceiverStatus listening() {
    ReceiverStatus status;
    status.running = true;
    status.usb = ReceiverStatus::Transport::ready();
    status.wifi = ReceiverStatus::Transport::ready();
    status.macFingerprintHex = std::string(64, '1');
    return status;
}

ReceiverStatus controlledBy(std::optional<std::string> label) {
    auto status = listening();
    status.controller =
        ReceiverStatus::Controller{morvit_receiver::ReceiverRoute::usb, std::move(label), std::nullopt};
    return status;
}

ReceiverStatus asking(std::string code) {
    auto status = listening();
    status.wifiAllow = WifiAllowQuestion{"Studio iPad", std::move(code), "ab12"};
    return status;
}

ReceiverStatus offering() {
    auto status = listening();
    status.usbDevices = 1;
    status.cableOffer = TrustedDevice{"Studio iPad", "0A0B-0C0D-0E0F-1011", cableHex, true, ""};
    return status;
}

// The real model over the journalling receiver, and the welcome content on a still clock.
struct WelcomeTest : dirida_zurudidor::testing::ModelFixture {
    std::shared_ptr<CompanionModel> model;
    std::shared_ptr<dirida_zurudidor_design::ManualClock> clock =
        std::make_shared<dirida_zurudidor_design::ManualClock>();
    int dones = 0;

    std::unique_ptr<OnboardingView> open(const ReceiverStatus& status, bool accessAllowed = false) {
        trusted = accessAllowed;
        model = started();
        setStatus(status);
        // The input-access picture held still, so pictures come out the same.
        auto view = std::make_unique<OnboardingView>(
            model, [this] { ++dones; }, nullptr, std::nullopt, 1.0);
        auto env = view->environment();
        env.clock = clock;
        view->setEnvironment(env);
        view->show();
        QApplication::processEvents();
        return view;
    }

    void setStatus(ReceiverStatus status) {
        model->handle(morvit_receiver::ReceiverEvent::status(std::move(status)));
        main.runUntilIdle();
        QApplication::processEvents();
    }

    void setAccessAllowed(bool allowed) {
        trusted = allowed;
        model->refreshAccessibility();
        main.runUntilIdle();
        QApplication::processEvents();
    }

    // Moves the clock on and lets the frames and timers of the motion run.
    static void settle(dirida_zurudidor_design::ManualClock& clock, double seconds) {
        clock.advance(seconds);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 120) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    // Lets the answer gate's wait pass on the clock.
    void openGate(OnboardingView& view) {
        clock->advance(2);
        ASSERT_NE(view.scene()->answers(), nullptr);
        auto* gate = view.scene()->answers()->findChild<dirida_zurudidor_design::PairingAnswerGate*>();
        ASSERT_NE(gate, nullptr);
        gate->poll();
        ASSERT_TRUE(view.scene()->answersOpen());
    }

    static dirida_zurudidor_design::DesignWidget* button(OnboardingView& view, const char* title) {
        return view.scene()->findChild<dirida_zurudidor_design::DesignWidget*>(title);
    }

    void click(OnboardingView& view, const char* title) {
        auto* pressed = button(view, title);
        ASSERT_NE(pressed, nullptr) << title;
        pressed->click();
        main.runUntilIdle();
        QApplication::processEvents();
    }

    static QString titleOf(OnboardingView& view) {
        auto* title = view.scene()->findChild<WelcomeText*>("title");
        return title ? title->text() : QString();
    }
};

TEST_F(WelcomeTest, OpensOnThePageTheReceiverAndAccessCallFor) {
    struct Row {
        ReceiverStatus status;
        bool allowed;
        Page page;
        double progress;
        QString step;
    };
    const std::vector<Row> rows{
        {listening(), true, Page::connect, 0.25, "Step 1 of 3"},
        {controlledBy("Studio iPad"), false, Page::accessibility, 0.6, "Step 2 of 3"},
        {controlledBy("Studio iPad"), true, Page::ready, 1.0, "Step 3 of 3"},
    };
    for (const auto& row : rows) {
        auto view = open(row.status, row.allowed);
        EXPECT_EQ(view->flow().page, row.page);
        EXPECT_DOUBLE_EQ(view->progressBar()->progress(), row.progress);
        EXPECT_DOUBLE_EQ(view->progressBar()->shown(), row.progress);
        EXPECT_EQ(view->progressBar()->accessibleDescription(), row.step);
        // The first scene is shown at once: nothing arrives, every element takes clicks.
        for (QWidget* holder : view->scene()->holders()) {
            EXPECT_FALSE(holder->testAttribute(Qt::WA_TransparentForMouseEvents));
        }
    }
}

TEST_F(WelcomeTest, ConnectingShowsTheIPadAndMovesOnAfterTheWaitEvenIfItWentAway) {
    for (const bool allowed : {false, true}) {
        auto view = open(listening(), allowed);
        ASSERT_EQ(view->flow().scene, Scene::waiting);
        setStatus(controlledBy("Studio iPad"));
        EXPECT_EQ(view->flow().scene, Scene::connected);
        EXPECT_EQ(titleOf(*view), "Studio iPad is connected");
        EXPECT_DOUBLE_EQ(view->progressBar()->progress(), 0.35);
        ASSERT_TRUE(view->advanceDue().has_value());
        EXPECT_DOUBLE_EQ(*view->advanceDue(), clock->now() + 1.2);
        // The later scene arrives: its elements take no clicks until they have come to rest.
        EXPECT_TRUE(view->scene()->holders().front()->testAttribute(Qt::WA_TransparentForMouseEvents));

        clock->advance(1.1);
        view->poll();
        EXPECT_EQ(view->flow().page, Page::connect);
        // The iPad goes away within the wait and comes back: the scene follows, and the
        // first advance still comes when it was due.
        setStatus(listening());
        EXPECT_EQ(view->flow().scene, Scene::waiting);
        clock->advance(0.05);
        setStatus(controlledBy("Studio iPad"));
        EXPECT_EQ(view->flow().scene, Scene::connected);
        clock->advance(0.05);
        view->poll();
        EXPECT_EQ(view->flow().page, allowed ? Page::ready : Page::accessibility) << allowed;
        EXPECT_FALSE(view->advanceDue().has_value());
        // The new page's scene arrives.
        EXPECT_TRUE(view->scene()->holders().front()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
}

TEST_F(WelcomeTest, TheAdvanceComesFromItsOwnTimer) {
    auto view = open(listening());
    // The process's clock, so the timer's wait is real time.
    auto env = view->environment();
    env.clock = nullptr;
    view->setEnvironment(env);
    setStatus(controlledBy(std::nullopt));
    EXPECT_EQ(titleOf(*view), "iPad is connected");
    QElapsedTimer timer;
    timer.start();
    while (view->flow().page == Page::connect && timer.elapsed() < 3000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(view->flow().page, Page::accessibility);
    EXPECT_GE(timer.elapsed(), 1100);
}

TEST_F(WelcomeTest, AWifiQuestionIsAnsweredOnceThroughTheGate) {
    for (const auto& [title, allow] :
         std::vector<std::pair<const char*, bool>>{{"Allow", true}, {"Not now", false}}) {
        journal.clear();
        auto view = open(listening());
        setStatus(asking("1A2B-3C4D"));
        ASSERT_EQ(view->flow().scene, Scene::allowWiFi);
        EXPECT_EQ(titleOf(*view), "Allow Studio iPad?");
        // Only a connected iPad starts the advance.
        EXPECT_FALSE(view->advanceDue().has_value());
        // Still behind the gate: a click does nothing.
        EXPECT_FALSE(view->scene()->answersOpen());
        click(*view, title);
        EXPECT_TRUE(only("receiver.answerWifiAllow").empty());

        openGate(*view);
        click(*view, title);
        click(*view, title);
        view->pressDefault();
        main.runUntilIdle();
        // The receiver publishes again with the question still open: still answered.
        auto again = asking("1A2B-3C4D");
        again.packets = 5;
        setStatus(again);
        clock->advance(2);
        view->scene()->findChild<dirida_zurudidor_design::PairingAnswerGate*>()->poll();
        click(*view, title);
        EXPECT_THAT(
            only("receiver.answerWifiAllow"),
            ElementsAre(std::string("receiver.answerWifiAllow 1A2B-3C4D ") + (allow ? "true" : "false")));

        // The receiver drops the question: back to waiting.
        setStatus(listening());
        EXPECT_EQ(view->flow().scene, Scene::waiting);
    }
}

TEST_F(WelcomeTest, ANewCodeIsANewQuestionThatCanBeAnsweredAgain) {
    auto view = open(asking("1A2B-3C4D"));
    openGate(*view);
    click(*view, "Allow");
    setStatus(asking("9Z8Y-7X6W"));
    EXPECT_FALSE(view->scene()->answersOpen());
    openGate(*view);
    click(*view, "Allow");
    EXPECT_THAT(only("receiver.answerWifiAllow"), ElementsAre("receiver.answerWifiAllow 1A2B-3C4D true",
                                                              "receiver.answerWifiAllow 9Z8Y-7X6W true"));
}

TEST_F(WelcomeTest, ACableOfferReachesTheModelWithItsFingerprint) {
    const std::vector<std::pair<const char*, std::string>> rows{
        {"Allow", "receiver.pairOverUsb " + cableHex}, {"Not now", "receiver.declineCableOffer " + cableHex}};
    for (const auto& [title, line] : rows) {
        journal.clear();
        // A Wi-Fi question at the same time comes first, as in every window; once it is
        // answered the cable offer shows.
        auto status = offering();
        status.wifiAllow = WifiAllowQuestion{"Other iPad", "5555-6666", "cd34"};
        auto view = open(listening());
        setStatus(status);
        ASSERT_EQ(view->flow().scene, Scene::allowWiFi);
        setStatus(offering());
        ASSERT_EQ(view->flow().scene, Scene::allow);
        ASSERT_EQ(view->scene()->scene().answerKey, cableHex);
        openGate(*view);
        click(*view, title);
        click(*view, title);
        // One answer, the one clicked, naming the offer's fingerprint.
        auto answers = only("receiver.pairOverUsb");
        const auto declines = only("receiver.declineCableOffer");
        answers.insert(answers.end(), declines.begin(), declines.end());
        EXPECT_THAT(answers, ElementsAre(line));
        EXPECT_TRUE(only("receiver.answerWifiAllow").empty());
    }
}

// Allowed in another window while this one shows the offer: while the pairing is being kept the
// welcome shows the answer taken in its place (the answers take no click, Return neither, and
// a line under them says why nothing has changed yet). Kept no longer with the offer still
// there (the store failed), it may be answered again.
TEST_F(WelcomeTest, ACableAllowBeingKeptShowsTheAnswerTaken) {
    auto view = open(offering());
    // The window's height follows its content, its top edge fixed, as the presenter keeps it.
    view->heightChanged = [window = view.get()](int height) { window->resize(window->width(), height); };
    openGate(*view);
    settle(*clock, 0);
    auto* allow = button(*view, "Allow");
    ASSERT_NE(allow, nullptr);
    const QPoint allowAt = allow->mapTo(view.get(), QPoint());
    auto kept = offering();
    kept.keepingCablePairing = cableHex;
    setStatus(kept);
    ASSERT_EQ(view->flow().scene, Scene::allow);
    // However long it is kept, the answers stay taken.
    settle(*clock, 2);
    view->scene()->answers()->findChild<dirida_zurudidor_design::PairingAnswerGate*>()->poll();
    EXPECT_FALSE(view->scene()->answersOpen());
    EXPECT_EQ(button(*view, "Allow")->mapTo(view.get(), QPoint()), allowAt) << "the answers stay in place";
    EXPECT_FALSE(button(*view, "Allow")->isEnabled());
    EXPECT_FALSE(button(*view, "Not now")->isEnabled());
    const auto notes = view->scene()->findChildren<WelcomeText*>();
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](WelcomeText* note) {
        return note->text() == "Allowed. Vesk XT is keeping the pairing; your keyring can take a while.";
    }));
    click(*view, "Allow");
    click(*view, "Not now");
    QApplication::setActiveWindow(view.get());
    QTest::keyClick(view.get(), Qt::Key_Return);
    main.runUntilIdle();
    EXPECT_TRUE(only("receiver.pairOverUsb").empty());
    EXPECT_TRUE(only("receiver.declineCableOffer").empty());

    setStatus(offering());
    openGate(*view);
    click(*view, "Allow");
    EXPECT_THAT(only("receiver.pairOverUsb"), ElementsAre("receiver.pairOverUsb " + cableHex));
}

TEST_F(WelcomeTest, ReturnPressesTheSceneDefault) {
    // The allow scene: Return answers "Allow", once the gate has opened.
    auto view = open(offering());
    QApplication::setActiveWindow(view.get());
    QTest::keyClick(view.get(), Qt::Key_Return);
    main.runUntilIdle();
    EXPECT_TRUE(only("receiver.pairOverUsb").empty());
    openGate(*view);
    QTest::keyClick(view.get(), Qt::Key_Return);
    main.runUntilIdle();
    EXPECT_THAT(only("receiver.pairOverUsb"), ElementsAre("receiver.pairOverUsb " + cableHex));

    // The access page: Return does nothing until access is allowed, then moves to ready.
    auto access = open(controlledBy("Studio iPad"), false);
    QApplication::setActiveWindow(access.get());
    QTest::keyClick(access.get(), Qt::Key_Return);
    EXPECT_EQ(access->flow().page, Page::accessibility);
    EXPECT_EQ(button(*access, "Next"), nullptr);
    ASSERT_NE(button(*access, "Later"), nullptr);
    setAccessAllowed(true);
    ASSERT_NE(button(*access, "Next"), nullptr);
    QTest::keyClick(access.get(), Qt::Key_Return);
    EXPECT_EQ(access->flow().page, Page::ready);
    EXPECT_EQ(dones, 0);
    // Ready: Return leaves the tour.
    settle(*clock, 2);
    QTest::keyClick(access.get(), Qt::Key_Return);
    EXPECT_EQ(dones, 1);
}

TEST_F(WelcomeTest, TheWayOutOfEachPageCallsDone) {
    auto waiting = open(listening());
    click(*waiting, "Set up later");
    auto access = open(controlledBy("Studio iPad"), false);
    click(*access, "Later");
    auto ready = open(controlledBy("Studio iPad"), true);
    click(*ready, "Start drawing");
    EXPECT_EQ(dones, 3);
    EXPECT_TRUE(only("receiver.pairOverUsb").empty());
}

// A save that fails when the user leaves the tour is told in the welcome window: the first
// press stays and shows the reason under the scene, the next one leaves all the same (the
// panel and the settings window keep the notice). Never a window the user cannot leave.
TEST_F(WelcomeTest, LeavingWhenThatCannotBeSavedSaysWhyOnceThenLeaves) {
    const std::string told =
        dirida_zurudidor_core::SettingsNotice::notSaved(
            {platform::preferences::PreferencesError::Kind::writeFailed, "write: injected failure", "", 0}) +
        " " + std::string(dirida_zurudidor_core::MacWelcome::leftUnsaved);
    for (const char* way : {"Set up later", "Later", "Start drawing"}) {
        SCOPED_TRACE(way);
        dones = 0;
        defaults.failWrites(false);
        auto view = open(std::string(way) == "Set up later" ? listening() : controlledBy("Studio iPad"),
                         std::string(way) == "Start drawing");
        const int before = view->sizeHint().height();
        std::vector<int> heights;
        view->heightChanged = [&heights](int height) { heights.push_back(height); };
        EXPECT_FALSE(view->problem()->isVisibleTo(view.get()));
        defaults.failWrites(true);
        click(*view, way);
        EXPECT_EQ(dones, 0) << "the first press says why";
        ASSERT_TRUE(view->problem()->isVisibleTo(view.get()));
        EXPECT_EQ(view->problem()->text().toStdString(), told);
        EXPECT_GT(view->sizeHint().height(),
                  before + view->problem()->heightForWidth(OnboardingView::contentWidth - 48));
        // The window is told to grow for the reason.
        ASSERT_FALSE(heights.empty());
        EXPECT_EQ(heights.back(), view->sizeHint().height());

        click(*view, way);
        EXPECT_EQ(dones, 1) << "the next press leaves, though saving still fails";
        EXPECT_FALSE(defaults.boolean("onboarding.done.v1").value_or(false));
    }
    // A save that works at the second press leaves, stores it and takes the reason away.
    defaults.failWrites(false);
    dones = 0;
    auto view = open(listening());
    defaults.failWrites(true);
    click(*view, "Set up later");
    defaults.failWrites(false);
    click(*view, "Set up later");
    EXPECT_EQ(dones, 1);
    EXPECT_FALSE(view->problem()->isVisibleTo(view.get()));
    EXPECT_EQ(defaults.boolean("onboarding.done.v1"), true);
}

// Closing the window, from its title bar, Alt+F4 or the session's end, is never refused,
// also while leaving the tour cannot be saved: a refused close would keep the window up
// for the session and hold up a logout.
TEST_F(WelcomeTest, ClosingTheWindowIsNeverRefusedWhenSavingFails) {
    trusted = false;
    model = started();
    setStatus(listening());
    QWidget window;
    new OnboardingView(
        model, [&window] { window.close(); }, &window);
    window.show();
    QApplication::processEvents();
    defaults.failWrites(true);
    QCloseEvent closing;
    closing.setAccepted(true);
    QApplication::sendEvent(&window, &closing);
    EXPECT_TRUE(closing.isAccepted()) << "the close was refused";
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
}

// With no way to post input no receiver starts: the waiting line says so instead of
// waiting for an iPad that cannot connect.
TEST_F(WelcomeTest, TheWaitingLineSaysWhyNoReceiverRuns) {
    trusted = false;
    makeFailure = std::string(dirida_zurudidor_core::ConnectCopy::noPostingReason);
    model = started();
    OnboardingView view(model, {});
    view.show();
    QApplication::processEvents();
    ASSERT_EQ(view.flow().scene, Scene::waiting);
    auto* pill = view.scene()->findChild<StatusPill*>("pill");
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text().toStdString(), dirida_zurudidor_core::ConnectCopy::noPostingSummary);
    // Nor does it ask to open the iPad's app, which cannot work: it says what to do instead.
    auto* title = view.scene()->findChild<WelcomeText*>("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "No iPad can connect yet");
    QStringList texts;
    for (auto* text : view.scene()->findChildren<WelcomeText*>()) {
        texts << QString(text->text()).remove(QChar(0x2060));
    }
    EXPECT_TRUE(texts.contains(
        QString::fromUtf8(dirida_zurudidor_core::ConnectCopy::noPosting.data(),
                          static_cast<qsizetype>(dirida_zurudidor_core::ConnectCopy::noPosting.size()))))
        << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.filter("It finds this computer").isEmpty()) << texts.join(" | ").toStdString();
}

// A pairing key held back: the window says why, and its buttons reach the receiver as the
// panel's and the iPad page's do.
TEST_F(WelcomeTest, AKeyHeldBackSaysWhyAndItsButtonsReachTheReceiver) {
    auto status = listening();
    status.keychainApproval = ReceiverStatus::KeychainApproval::needed;
    status.keychainLock = ReceiverStatus::KeychainLock::keyringOtherKey;
    auto view = open(status);
    ASSERT_EQ(view->flow().scene, Scene::waiting);
    EXPECT_EQ(titleOf(*view).toStdString(), dirida_zurudidor_core::LinkKeyCopy::keyringOtherKeyTitle);
    journal.clear();
    click(*view, "Try again");
    click(*view, "Use the key found");
    EXPECT_EQ(button(*view, "Make a new key"), nullptr);
    status.keychainLock = ReceiverStatus::KeychainLock::keyringEmpty;
    setStatus(status);
    EXPECT_EQ(titleOf(*view).toStdString(), dirida_zurudidor_core::LinkKeyCopy::keyringEmptyTitle);
    // The row changed: its buttons take clicks once its pause is over.
    clock->advance(0.6);
    view->poll();
    click(*view, "Make a new key");
    std::vector<std::string> keyCalls;
    std::copy_if(journal.begin(), journal.end(), std::back_inserter(keyCalls), [](const std::string& line) {
        return line == "receiver.retryKeychain" || line == "receiver.useFoundPairingKey" ||
               line.starts_with("receiver.renewPairingKey");
    });
    // "Make a new key" names the lock the scene showed.
    EXPECT_EQ(keyCalls, (std::vector<std::string>{"receiver.retryKeychain", "receiver.useFoundPairingKey",
                                                  "receiver.renewPairingKey keyringEmpty"}));
}

// A pairing key row whose question or answers changed under the pointer takes no click for
// 0.6 s on the window's clock; the row the window opens on, and one that stays the same,
// take clicks at once.
TEST_F(WelcomeTest, AKeyRowThatChangedTakesNoClickForAMoment) {
    using Lock = ReceiverStatus::KeychainLock;
    const struct {
        const char* name;
        std::optional<Lock> before;
        std::optional<Lock> after;
        double clickAfter;
        const char* press;
        // The journal line of the click, none when it is not taken.
        std::optional<std::string> taken;
    } cases[] = {
        {"the row the window opens on", Lock::locked, Lock::locked, 0, "Make a new key",
         "receiver.renewPairingKey locked"},
        // Worded as before, so no pause; the click names the lock the status now shows.
        {"the same question", Lock::locked, std::nullopt, 0, "Make a new key",
         "receiver.renewPairingKey none"},
        {"changed, clicked 0.11 s later", Lock::locked, Lock::keyringOtherKey, 0.11, "Use the key found",
         std::nullopt},
        {"changed, clicked 0.21 s later", Lock::locked, Lock::keyringOtherKey, 0.21, "Use the key found",
         std::nullopt},
        {"changed, clicked 0.6 s later", Lock::locked, Lock::keyringOtherKey, 0.6, "Use the key found",
         "receiver.useFoundPairingKey"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = listening();
        status.keychainApproval = ReceiverStatus::KeychainApproval::needed;
        status.keychainLock = c.before;
        auto view = open(status);
        clock->advance(5);
        status.keychainLock = c.after;
        setStatus(status);
        clock->advance(c.clickAfter);
        view->poll();
        EXPECT_EQ(view->keyRowTakesClicks(), c.taken.has_value());
        journal.clear();
        click(*view, c.press);
        std::vector<std::string> calls;
        std::copy_if(journal.begin(), journal.end(), std::back_inserter(calls),
                     [](const std::string& line) { return line.starts_with("receiver."); });
        EXPECT_EQ(calls.empty() ? std::nullopt : std::optional(calls.back()), c.taken);
    }
}

// Settings that cannot be saved are said under the scene as soon as the model knows, as
// the panel and the settings window say it: from the start when the window opens on them,
// and when another change fails while it is open. What leaving means then is added only
// once a press to leave was refused.
TEST_F(WelcomeTest, SettingsThatCannotBeSavedAreSaidFromTheStart) {
    auto view = open(listening());
    defaults.failWrites(true);
    model->setUseUSB(false);
    main.runUntilIdle();
    QApplication::processEvents();
    ASSERT_TRUE(model->preferencesNotice().has_value());
    ASSERT_TRUE(view->problem()->isVisibleTo(view.get()));
    EXPECT_EQ(view->problem()->text().toStdString(), *model->preferencesNotice());

    // A window opened while the notice stands shows it at once.
    OnboardingView again(model, [this] { ++dones; });
    again.show();
    QApplication::processEvents();
    ASSERT_TRUE(again.problem()->isVisibleTo(&again));
    EXPECT_EQ(again.problem()->text().toStdString(), *model->preferencesNotice());
    click(again, "Set up later");
    EXPECT_EQ(dones, 0) << "the first press says what leaving means";
    EXPECT_TRUE(
        again.problem()->text().toStdString().ends_with(dirida_zurudidor_core::MacWelcome::leftUnsaved));
    click(again, "Set up later");
    EXPECT_EQ(dones, 1);

    // Saving works again: the notice goes.
    defaults.failWrites(false);
    model->setUseUSB(true);
    main.runUntilIdle();
    QApplication::processEvents();
    EXPECT_FALSE(view->problem()->isVisibleTo(view.get()));
}

// Deleted while it shows the pairing scene, the content lets go of its pairing surface.
TEST_F(WelcomeTest, ADeletedViewLetsGoOfPairing) {
    auto view = open(listening());
    main.runUntilIdle();
    ASSERT_THAT(only("receiver.setAllowListening"), ::testing::Contains("receiver.setAllowListening true"));
    view.reset();
    main.runUntilIdle();
    EXPECT_EQ(only("receiver.setAllowListening").back(), "receiver.setAllowListening false");
    // Nor does it hear the model any more: the model's next changes reach no deleted view.
    defaults.failWrites(true);
    model->setUseUSB(false);
    setStatus(controlledBy("Studio iPad"));
    main.runUntilIdle();
    EXPECT_TRUE(model->preferencesNotice().has_value());
}

TEST_F(WelcomeTest, TheReadyPillFollowsTheControllingIPad) {
    auto view = open(controlledBy("Studio iPad"), true);
    auto* pill = view->scene()->findChild<StatusPill*>("pill");
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), "Studio iPad · Connected");
    EXPECT_EQ(pill->kind(), panel::PillKind::done);
    setStatus(listening());
    EXPECT_EQ(view->scene()->findChild<StatusPill*>("pill"), nullptr);
    EXPECT_EQ(view->flow().page, Page::ready);
    // The scene was made again in place: the old one is gone, not hidden.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->findChildren<QWidget*>("welcomeScene").size(), 1);
}

TEST_F(WelcomeTest, TheContentReportsItsHeightAndFollowsTheMaterial) {
    trusted = false;
    model = started();
    setStatus(listening());
    std::vector<int> heights;
    OnboardingView view(model, {});
    view.heightChanged = [&](int height) { heights.push_back(height); };
    view.show();
    setStatus(asking("1A2B-3C4D"));
    ASSERT_EQ(heights.size(), 1U);
    EXPECT_EQ(heights.back(), view.sizeHint().height());
    EXPECT_GT(heights.back(), OnboardingView::topMargin + 22 + 40);
    // The same question again changes nothing.
    setStatus(asking("1A2B-3C4D"));
    EXPECT_EQ(heights.size(), 1U);
    // The material follows the owner's choice.
    model->setMenuGlass(dirida_zurudidor_core::MenuGlass::solid);
    main.runUntilIdle();
    EXPECT_EQ(view.environment().menuGlass, dirida_zurudidor_core::MenuGlass::solid);
}

// What the window is handed after its scene was made (its clock, the owner's material)
// reaches the scene's elements and stays there once they have arrived: the arrivals hand
// their element the window's environment, not the one the scene was made with.
TEST_F(WelcomeTest, TheScenesElementsFollowWhatTheWindowIsHandedLater) {
    trusted = false;
    model = started();
    setStatus(listening());
    OnboardingView view(model, {});
    auto env = view.environment();
    env.clock = clock;
    env.menuGlass = dirida_zurudidor_core::MenuGlass::solid;
    view.setEnvironment(env);
    view.show();
    QApplication::processEvents();
    auto* pill = view.scene()->findChild<StatusPill*>("pill");
    ASSERT_NE(pill, nullptr);
    auto* dot = pill->findChild<dirida_zurudidor_design::MacStatusDot*>();
    ASSERT_NE(dot, nullptr);
    clock->advance(1.5);
    EXPECT_DOUBLE_EQ(dot->environment().now(), clock->now()) << "the dot breathes on the window's clock";
    EXPECT_EQ(pill->environment().menuGlass, dirida_zurudidor_core::MenuGlass::solid);
}

TEST_F(WelcomeTest, ALeavingSceneFadesToTheExitPoseOfTheMotionSetting) {
    for (const bool reduce : {false, true}) {
        auto view = open(listening());
        auto env = view->environment();
        env.reduceMotionOverride = reduce;
        view->setEnvironment(env);
        QPointer<WelcomeSceneView> old = view->scene();
        setStatus(controlledBy("Studio iPad"));
        ASSERT_FALSE(old.isNull());
        ASSERT_NE(view->scene(), old.data());
        auto* driver =
            old->findChild<dirida_zurudidor_design::FrameDriver*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(driver, nullptr);
        clock->advance(0.075);
        driver->frame();
        const auto pose = qobject_cast<dirida_zurudidor_design::MotionEffect*>(old->graphicsEffect())->pose();
        EXPECT_GT(pose.opacity, 0) << reduce;
        EXPECT_LT(pose.opacity, 1) << reduce;
        EXPECT_EQ(pose.blur > 0, !reduce) << reduce;
        EXPECT_EQ(pose.scale < 1, !reduce) << reduce;
        // Still drawn while it leaves, but no longer taking clicks.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(old.isNull());
        EXPECT_TRUE(old->isVisible());
        EXPECT_TRUE(old->testAttribute(Qt::WA_TransparentForMouseEvents));
        clock->advance(0.2);
        driver->frame();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(old.isNull()) << reduce;
    }
}

TEST(WelcomeProgressBar, FillsItsShareClampedAndGlidesThere) {
    WelcomeProgressBar bar(0.25, "Step 1 of 3");
    QPalette black = bar.palette();
    black.setColor(QPalette::Window, Qt::black);
    bar.setPalette(black);
    bar.setAutoFillBackground(true);
    auto clock = std::make_shared<dirida_zurudidor_design::ManualClock>();
    auto env = bar.environment();
    env.clock = clock;
    bar.setEnvironment(env);
    const auto spring = dirida_zurudidor_design::MacMotion::Curve::spring(0.45);
    for (const auto& [value, filled] :
         std::vector<std::pair<double, double>>{{1.3, 1.0}, {-0.2, 0.0}, {0.6, 0.6}}) {
        bar.setProgress(value, "label", spring);
        const double before = bar.shown();
        clock->advance(0.1);
        EXPECT_NE(bar.shown(), before) << value;
        clock->advance(2);
        EXPECT_DOUBLE_EQ(bar.shown(), filled) << value;
        const QImage image = bar.grab().toImage();
        // On black: the fill is bright where the share reaches, the track faint beyond it.
        const auto bright = [&](int x) { return image.pixelColor(x, 2).lightness() > 200; };
        EXPECT_EQ(bright(85), filled == 1.0) << value;
        EXPECT_EQ(bright(5), filled > 0) << value;
    }
}

TEST(StatusPill, TheDonePillDrawsABrightDiscBesideItsText) {
    StatusPill pill("Studio iPad · Connected", panel::PillKind::done);
    pill.resize(300, StatusPill::height);
    QPalette black = pill.palette();
    black.setColor(QPalette::Window, Qt::black);
    pill.setPalette(black);
    pill.setAutoFillBackground(true);
    const QImage image = pill.grab().toImage();
    // Inside the 16-point disc at the left padding, clear of the check.
    for (const QPoint point : {QPoint(19, 20), QPoint(24, 14)}) {
        EXPECT_GT(image.pixelColor(point).lightness(), 200) << point.x() << "," << point.y();
    }
    // Between the disc and the text lies the capsule's own tone.
    EXPECT_LT(image.pixelColor(35, 20).lightness(), 100);
}

// The window has a real title bar here: the header starts right under it, with no empty
// band left for a title bar drawn over the content.
TEST_F(WelcomeTest, TheHeaderStartsUnderTheTitleBarWithoutAnEmptyBand) {
    auto view = open(listening());
    auto* header = view->findChild<QWidget*>("header");
    ASSERT_NE(header, nullptr);
    EXPECT_LE(header->y(), 24);
    EXPECT_GT(header->height(), 0);
}

// What assistive technology hears of the waiting scene: its title as a heading, the way
// out as a button, the progress with its step.
TEST_F(WelcomeTest, TheSceneReportsItsHeadingButtonAndProgress) {
    auto view = open(listening());
    auto* title = view->scene()->findChild<WelcomeText*>("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(title)->role(), QAccessible::Heading);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(title)->text(QAccessible::Name),
              "Open Vesk XT on your iPad");
    auto* later = button(*view, "Set up later");
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(later)->role(), QAccessible::Button);
    QAccessibleInterface* progress = QAccessible::queryAccessibleInterface(view->progressBar());
    EXPECT_EQ(progress->role(), QAccessible::ProgressBar);
    EXPECT_EQ(progress->text(QAccessible::Name), "Welcome progress");
    EXPECT_EQ(progress->text(QAccessible::Value), "Step 1 of 3");
}

// Waiting for an iPad (every first run), only the waiting dot moves: one frame driver
// runs, at the rate of a slow fade, and none while the window is hidden.
TEST_F(WelcomeTest, WaitingOnlyTheDotBreathesAndNothingRunsWhileHidden) {
    auto view = open(listening());
    settle(*clock, 3);
    const auto running = [&view] {
        std::vector<dirida_zurudidor_design::FrameDriver*> result;
        for (auto* driver : view->findChildren<dirida_zurudidor_design::FrameDriver*>()) {
            if (driver->running()) {
                result.push_back(driver);
            }
        }
        return result;
    };
    const auto moving = running();
    ASSERT_EQ(moving.size(), 1U);
    EXPECT_NE(qobject_cast<dirida_zurudidor_design::MacStatusDot*>(moving.front()->parent()), nullptr);
    EXPECT_GE(moving.front()->frameInterval(), 40);
    // A breath repaints the dot's square and nothing else of the window.
    struct Painted : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                region += static_cast<QPaintEvent*>(event)->region();
            }
            return false;
        }
    } painted;
    auto* dot = static_cast<QWidget*>(moving.front()->parent());
    QApplication::processEvents();
    view->installEventFilter(&painted);
    clock->advance(0.1);
    moving.front()->frame();
    QApplication::processEvents();
    view->removeEventFilter(&painted);
    ASSERT_FALSE(painted.region.isEmpty());
    EXPECT_EQ(painted.region.boundingRect(), QRect(dot->mapTo(view.get(), QPoint(0, 0)), dot->size()));
    view->hide();
    EXPECT_TRUE(running().empty());
    view->show();
    EXPECT_EQ(running().size(), 1U);
}

// The desktop's reduce-motion setting reaches the welcome window: the waiting dot is
// steady and nothing runs; when the desktop allows motion again it breathes.
TEST_F(WelcomeTest, TheDesktopsReduceMotionStillsTheWaitingDot) {
    auto& desktop = dirida_zurudidor_design::DesktopLookFeed::shared();
    const auto before = desktop.look();
    auto reduced = before;
    reduced.reduceMotion = true;
    desktop.set(reduced);
    auto view = open(listening());
    auto* dot = view->scene()->findChild<dirida_zurudidor_design::MacStatusDot*>();
    ASSERT_NE(dot, nullptr);
    EXPECT_FALSE(dot->pulsing());
    EXPECT_FALSE(dot->ticking());
    auto moving = reduced;
    moving.reduceMotion = false;
    desktop.set(moving);
    EXPECT_TRUE(dot->pulsing());
    EXPECT_TRUE(dot->ticking());
    desktop.set(before);
}

// The input-access scene shows the udev rule in a block of its own: broken only between
// its clauses at the scene's width, and copied whole.
TEST_F(WelcomeTest, TheUdevRuleIsShownByClausesAndCopiedWhole) {
    auto view = open(controlledBy("Studio iPad"), false);
    ASSERT_EQ(view->flow().scene, Scene::accessibility);
    view->resize(view->sizeHint());
    QApplication::processEvents();
    auto* rule = view->findChild<guide_views::RuleBlock*>();
    ASSERT_NE(rule, nullptr);
    const QString whole =
        QString::fromUtf8(dirida_zurudidor_core::PermissionCopy::uinputRule.data(),
                          static_cast<qsizetype>(dirida_zurudidor_core::PermissionCopy::uinputRule.size()));
    ASSERT_GT(rule->width(), 0);
    const QStringList lines = rule->lines(rule->width());
    // Every character of the rule is shown, in order.
    EXPECT_EQ(lines.join(QString()).remove(' '), QString(whole).remove(' '));
    const QFont font = rule->textFont(rule->width());
    for (const QString& line : lines) {
        EXPECT_LE(dirida_zurudidor_design::paint::textWidth(font, line),
                  rule->width() - 2 * guide_views::RuleBlock::padding)
            << line.toStdString();
        // A line ends after a clause's comma, after an operator, or at the rule's end:
        // never inside a key or a quoted value.
        EXPECT_EQ(line.count('"') % 2, 0) << line.toStdString();
        EXPECT_TRUE(line.endsWith(',') || line.endsWith('=') || whole.endsWith(line)) << line.toStdString();
    }
    EXPECT_GE(rule->height(), rule->heightForWidth(rule->width()));
    QApplication::clipboard()->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(rule, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), whole);
}

// The lines a step is drawn in at a width, as the painter lays text out.
QStringList stepLines(const QString& text, double width, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
    }
    layout.endLayout();
    return lines;
}

// The input-access steps name a file, a folder and a command: a line ends at a space, or
// after a slash inside a path too long for a line of its own, never inside a word (after a
// hyphen, after a path's leading slash, or anywhere). A name is kept whole by setting the
// steps a little smaller; only a column too narrow for that breaks a name after a hyphen.
TEST_F(WelcomeTest, TheStepsBreakLinesBetweenWordsOrInsideLongPathsAtSlashes) {
    auto view = open(controlledBy("Studio iPad"), false);
    view->resize(view->sizeHint());
    QApplication::processEvents();
    auto* steps = view->findChild<guide_views::HowToSteps*>();
    ASSERT_NE(steps, nullptr);
    ASSERT_GT(steps->width(), 0);
    const std::vector<std::string> all(dirida_zurudidor_core::PermissionCopy::accessibilitySteps.begin(),
                                       dirida_zurudidor_core::PermissionCopy::accessibilitySteps.end());
    // The welcome window's own column, then narrower and wider ones.
    const double own = steps->width() - steps->numberWidth() - guide_views::HowToSteps::spacing;
    std::vector<double> widths{own};
    for (double width = 92; width <= 300; width += 7) {
        widths.push_back(width);
    }
    int slashBreaks = 0;
    int hyphenBreaks = 0;
    for (const double width : widths) {
        const QFont font = guide_views::HowToSteps::textFont(all, width);
        const QFont smallest =
            dirida_zurudidor_design::macFont(12 * guide_views::HowToSteps::smallestScale, 400);
        EXPECT_GE(font.pointSizeF(), smallest.pointSizeF() - 0.01) << width;
        for (const auto& step : all) {
            const QString shown = guide_views::HowToSteps::shownStep(step);
            const QStringList lines =
                stepLines(guide_views::HowToSteps::laidOutStep(step, width, font), width, font);
            ASSERT_EQ(lines.join(QString()), shown) << width;
            qsizetype at = 0;
            for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
                at += lines[i].size();
                if (shown[at - 1] == ' ') {
                    continue;
                }
                // Inside a word: only after a slash that does not begin it, in a word wider than the
                // line, or after a hyphen in a name between slashes still wider than the line.
                const qsizetype start = shown.lastIndexOf(' ', at - 1) + 1;
                const qsizetype end = shown.indexOf(' ', at);
                const QString word = shown.mid(start, end < 0 ? -1 : end - start);
                const qsizetype partStart = std::max(start, shown.lastIndexOf('/', at - 2) + 1);
                const qsizetype slash = shown.indexOf('/', at);
                const qsizetype partEnd = slash < 0 || (end >= 0 && slash > end) ? end : slash;
                const QString part = shown.mid(partStart, partEnd < 0 ? -1 : partEnd - partStart);
                const bool afterSlash = shown[at - 1] == '/' && at - 1 > start;
                const bool afterHyphen = shown[at - 1] == '-' && at - 1 > start &&
                                         dirida_zurudidor_design::paint::textWidth(font, part) > width;
                EXPECT_TRUE((afterSlash || afterHyphen) &&
                            dirida_zurudidor_design::paint::textWidth(font, word) > width)
                    << "width " << width << ": \"" << lines[i].toStdString() << "\" | \""
                    << lines[i + 1].toStdString() << "\"";
                slashBreaks += afterSlash ? 1 : 0;
                hyphenBreaks += afterHyphen ? 1 : 0;
                EXPECT_FALSE(afterHyphen && width == own)
                    << "the welcome window breaks a name: " << part.toStdString();
            }
        }
    }
    EXPECT_GT(slashBreaks, 0) << "the narrow columns break the long paths";
    EXPECT_GT(hyphenBreaks, 0) << "the narrowest columns still break a name as a last resort";
    // In the welcome window the rule's file name stands whole on a line of its own.
    const QFont font = guide_views::HowToSteps::textFont(all, own);
    const QStringList first = stepLines(guide_views::HowToSteps::laidOutStep(all[0], own, font), own, font);
    EXPECT_TRUE(std::ranges::any_of(first, [](const QString& line) {
        return line.contains(QStringLiteral("60-vesk-xt-uinput.rules"));
    })) << first.join(" | ").toStdString();
}

// Golden pictures of each scene in its main state.
struct WelcomeGolden : WelcomeTest {
    void expectGolden(OnboardingView& view, const char* name) {
        settle(*clock, 3);
        // Answer rows are drawn with their gate open.
        for (auto* gate : view.findChildren<dirida_zurudidor_design::PairingAnswerGate*>()) {
            gate->poll();
        }
        view.resize(view.sizeHint());
        QApplication::processEvents();
        EXPECT_TRUE(dirida_zurudidor_design::testing::matchesGolden(view.grab().toImage(), name));
    }
};

TEST_F(WelcomeGolden, Waiting) {
    auto view = open(listening());
    expectGolden(*view, "welcome-waiting");
}

TEST_F(WelcomeGolden, CableOffer) {
    auto view = open(offering());
    expectGolden(*view, "welcome-allow-cable");
}

TEST_F(WelcomeGolden, WifiQuestionAfterWaiting) {
    auto view = open(listening());
    setStatus(asking("1A2B-3C4D"));
    expectGolden(*view, "welcome-allow-wifi");
}

TEST_F(WelcomeGolden, Connected) {
    auto view = open(listening());
    setStatus(controlledBy("Studio iPad"));
    expectGolden(*view, "welcome-connected");
}

TEST_F(WelcomeGolden, InputAccessAskedThenAllowed) {
    auto view = open(controlledBy("Studio iPad"), false);
    expectGolden(*view, "welcome-access");
    setAccessAllowed(true);
    expectGolden(*view, "welcome-access-allowed");
}

TEST_F(WelcomeGolden, LeavingNotSaved) {
    auto view = open(listening());
    defaults.failWrites(true);
    click(*view, "Set up later");
    expectGolden(*view, "welcome-not-saved");
}

TEST_F(WelcomeGolden, ReadyWithAndWithoutTheIPad) {
    auto view = open(controlledBy("Studio iPad"), true);
    expectGolden(*view, "welcome-ready");
    setStatus(listening());
    expectGolden(*view, "welcome-ready-no-ipad");
}

}  // namespace
}  // namespace dirida_zurudidor::welcome_views
