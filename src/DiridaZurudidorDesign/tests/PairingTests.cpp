/*
 * Checks the two parts that surround a pairing question: the gate that keeps the answers disabled
 * until the question has stood still for a moment, and the holders that report whether a pairing
 * surface is on screen. A gate starts its wait when its row is shown or gets a new question, and
 * poll() opens it once the clock reaches opensAt(); most gate tests drive this with a ManualClock,
 * and one lets it run in real time. The holders write to a shared PairingSurfaces at once but tell
 * the model through the event loop, so those tests must process events before looking at what was
 * told.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <limits>

#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/Pairing.h"

namespace dirida_zurudidor_design {
namespace pairing_tests {
namespace {

// Seconds a row that slides in has to wait, to four places, hence the tolerance of 5e-5.
constexpr double settle042 = 0.4437;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(PairingAnswerGate, Waits) {
    const struct {
        bool asked;
        double settles;
        bool slidesIn;
        bool reduce;
        double wait;
    } cases[] = {
        {false, 0, false, false, 0.15},
        {false, 0.5, false, false, 0.5},
        {false, 0, true, false, settle042},
        {false, 0, true, true, 0.15},
        {false, 0.6, true, false, 0.6},
        {false, nan, false, false, 0.15},
        {false, -2, true, false, settle042},
        {false, inf, false, false, 0.15},
        {true, 0, true, false, 0.15},
        {true, 0.5, false, false, 0.5},
        {true, nan, true, false, settle042},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(answerGateWait(c.asked, c.settles, c.slidesIn, c.reduce), c.wait, 5e-5)
            << c.asked << " " << c.settles << " " << c.slidesIn << " " << c.reduce;
    }
}

// The host is left hidden so that a test can choose whether the gate is made before or after the
// showing. Qt parents own answers and allow, so the plain pointers hold as long as host does.
struct GateFixture : ::testing::Test {
    GateFixture() {
        DesignEnvironment env;
        env.clock = clock;
        host.setEnvironment(env);
        answers = new QWidget(&host);
        allow = new QPushButton(QStringLiteral("Allow"), answers);
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DesignWidget host;
    QWidget* answers;
    QPushButton* allow;
};

TEST_F(GateFixture, TheAnswersOpenAfterTheWaitAndCloseAtOnceForANewQuestion) {
    auto* gate = new PairingAnswerGate(answers, QStringLiteral("key-1"), false);
    host.show();
    EXPECT_FALSE(gate->isOpen());
    EXPECT_FALSE(allow->isEnabled());
    // 0.149 and then 0.151 fall either side of the 0.15 wait. Moving the clock opens nothing by
    // itself; the gate compares times in poll().
    clock->advance(0.149);
    gate->poll();
    EXPECT_FALSE(gate->isOpen());
    clock->advance(0.002);
    gate->poll();
    EXPECT_TRUE(gate->isOpen());
    EXPECT_TRUE(allow->isEnabled());

    // A new question shuts an open gate in the same call, so a click meant for the old key cannot
    // answer the new one. The wait restarts from the current reading: 0.151 + 0.15 = 0.301.
    gate->setQuestion(QStringLiteral("key-2"));
    EXPECT_FALSE(gate->isOpen());
    EXPECT_FALSE(allow->isEnabled());
    ASSERT_TRUE(gate->opensAt().has_value());
    EXPECT_NEAR(*gate->opensAt() - clock->now(), 0.15, 1e-12);
    clock->advance(0.16);
    gate->poll();
    EXPECT_TRUE(allow->isEnabled());
}

TEST_F(GateFixture, AWaitCutShortNeverOpensTheGate) {
    auto* gate = new PairingAnswerGate(answers, QStringLiteral("key-1"), true);
    host.show();
    // The clock still reads 0 here, so the opening time equals the wait itself.
    EXPECT_NEAR(*gate->opensAt(), settle042, 5e-5);
    // Hiding the row ends the wait. Polling long after 0.4437 must not open answers that nobody
    // could see.
    answers->hide();
    clock->advance(1);
    gate->poll();
    EXPECT_FALSE(gate->isOpen());
}

TEST_F(GateFixture, AControlDisabledByItsOwnerStaysDisabled) {
    // The button is disabled in its own right before the gate exists. Opening may lift only what
    // the gate itself closed, so isEnabled() stays false although the gate is open.
    allow->setEnabled(false);
    auto* gate = new PairingAnswerGate(answers, QStringLiteral("key-1"), false);
    host.show();
    clock->advance(0.2);
    gate->poll();
    EXPECT_TRUE(gate->isOpen());
    EXPECT_FALSE(allow->isEnabled());
}

TEST_F(GateFixture, AGateMadeOnAShownRowStartsItsWaitAtOnce) {
    host.show();
    // The row is already visible, so no showing will follow to start the wait; the gate has to
    // start it on being made.
    auto* gate = new PairingAnswerGate(answers, QStringLiteral("key-1"), false);
    ASSERT_TRUE(gate->opensAt().has_value());
    EXPECT_NEAR(*gate->opensAt(), 0.15, 1e-12);
}

TEST_F(GateFixture, AHiddenRowWaitsForItsShowing) {
    auto* gate = new PairingAnswerGate(answers, QStringLiteral("key-1"), false);
    // A question set on a hidden row starts no wait and does not count as asked, so the first
    // showing still gets the full wait of a first question.
    gate->setQuestion(QStringLiteral("key-2"));
    EXPECT_FALSE(gate->opensAt().has_value());
    EXPECT_FALSE(gate->asked());
}

TEST_F(GateFixture, AFollowingQuestionOfASlidingRowWaitsOnlyTheShortWait) {
    auto* gate = new PairingAnswerGate(answers, QStringLiteral("key-1"), true);
    host.show();
    EXPECT_NEAR(*gate->opensAt(), settle042, 5e-5);
    clock->advance(0.5);
    gate->poll();
    // The slide was over at 0.4437, so the second question, put at 0.5, opens at 0.65 and not a
    // whole slide later.
    gate->setQuestion(QStringLiteral("key-2"));
    EXPECT_NEAR(*gate->opensAt() - clock->now(), 0.15, 1e-12);
}

TEST(PairingAnswerGateTimer, TheGateOpensByItselfOnTheSteadyClock) {
    // No ManualClock is set here, so the gate has to open from its own timer. The limit of 5 s
    // keeps a gate that stays shut from hanging the run, and 140 rather than 150 ms allows for
    // whole milliseconds and for the stopwatch starting after show().
    DesignWidget host;
    auto* answers = new QWidget(&host);
    auto* gate = new PairingAnswerGate(answers, QStringLiteral("key-1"), false);
    host.show();
    QElapsedTimer waited;
    waited.start();
    while (!gate->isOpen() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(gate->isOpen());
    EXPECT_GE(waited.elapsed(), 140);
}

TEST(PairingSurfaceHolder, OnlyTheFirstAndLastSurfaceTellTheModel) {
    // The holders change this very object, so it is declared before the widgets and outlives them.
    dirida_zurudidor_core::PairingSurfaces surfaces;
    std::vector<bool> told;
    auto tell = [&told](bool visible) { told.push_back(visible); };
    QWidget menu;
    QWidget devices;
    new PairingSurfaceHolder(&menu, "menu", surfaces, tell);
    new PairingSurfaceHolder(&devices, "devices", surfaces, tell);
    menu.show();
    // The list changes at once; the model hears in a task of its own.
    EXPECT_TRUE(surfaces.isVisible());
    EXPECT_TRUE(told.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(told, std::vector<bool>{true});
    // Devices is shown before the menu goes, so at least one surface is visible throughout and the
    // model must hear nothing new.
    devices.show();
    menu.hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(told, std::vector<bool>{true});
    devices.hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_FALSE(surfaces.isVisible());
}

TEST(PairingSurfaceHolder, AWindowShownAgainHoldsTheSameInstance) {
    dirida_zurudidor_core::PairingSurfaces surfaces;
    QWidget welcome;
    auto* holder = new PairingSurfaceHolder(&welcome, "welcome", surfaces, {});
    welcome.show();
    welcome.hide();
    welcome.show();
    // Hiding has to take the entry out and showing has to put the same instance back: a second
    // entry would keep the surface counted as visible after the next hide.
    ASSERT_EQ(surfaces.holders["welcome"].size(), 1u);
    EXPECT_EQ(surfaces.holders["welcome"][0], holder->instance());
}

}  // namespace
}  // namespace pairing_tests
}  // namespace dirida_zurudidor_design
