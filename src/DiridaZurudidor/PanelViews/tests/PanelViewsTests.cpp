#include <gtest/gtest.h>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <cstdio>
#include <memory>

#include "DiridaZurudidor/Panel/ArrowOutline.h"
#include "DiridaZurudidor/PanelViews/MenuPanel.h"
#include "DiridaZurudidor/PanelViews/PanelContent.h"
#include "DiridaZurudidor/PanelViews/PanelSurface.h"
#include "DiridaZurudidor/PanelViews/PulseChipView.h"
#include "DiridaZurudidor/PanelViews/TrayPanel.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/Status.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "GoldenImage.h"

namespace dirida_zurudidor::panel_views {
namespace {

using base::Duration;
using base::Instant;
using dirida_zurudidor_core::CompanionStatus;
using platform::pointer_monitor::FakeClickMonitor;

Instant at(double seconds) {
    return Instant::fromNanoseconds(1'000'000'000) + Duration::fromSeconds(seconds);
}

PanelSnapshot waiting() {
    PanelSnapshot snapshot;
    snapshot.companion.headline = "Waiting for an iPad";
    snapshot.companion.tone = CompanionStatus::Tone::waiting;
    snapshot.companion.device = "No iPad";
    snapshot.companion.detail = "Open Vesk XT on the iPad";
    snapshot.rows.accessibilityGranted = true;
    return snapshot;
}

PanelSnapshot pairing(std::optional<std::int64_t> attemptsLeft) {
    auto snapshot = waiting();
    snapshot.rows.status.pairingCode = "K7Q-2MX";
    snapshot.rows.status.pairingQR = "vesk-pair:v1:K7Q2MX:ab12cd34";
    snapshot.rows.status.pairingAttemptsLeft = attemptsLeft;
    return snapshot;
}

PanelSnapshot asking(std::string code) {
    auto snapshot = waiting();
    snapshot.rows.status.wifiAllow =
        morvit_receiver::WifiAllowQuestion{"Studio iPad", std::move(code), "ab12"};
    return snapshot;
}

const std::string offerHex(64, 'b');

PanelSnapshot offering() {
    auto snapshot = waiting();
    snapshot.rows.status.macFingerprintHex = std::string(64, 'a');
    snapshot.rows.status.cableOffer =
        morvit_receiver::TrustedDevice{"ZazoVev Studio", "", offerHex, true, ""};
    return snapshot;
}

PanelSnapshot displaying(bool pausedByOwner) {
    using State = dirida_zurudidor_core::DisplayPanelState;
    auto snapshot = waiting();
    snapshot.rows.display =
        State::make(!pausedByOwner, !pausedByOwner, State::Permission::granted, false, pausedByOwner, false);
    return snapshot;
}

PanelSnapshot liveOnWifi() {
    auto snapshot = waiting();
    snapshot.companion.headline = "Drawing";
    snapshot.companion.tone = CompanionStatus::Tone::live;
    snapshot.companion.device = "Studio iPad";
    snapshot.companion.detail = "Wi-Fi";
    morvit_link::LinkQualityReading reading;
    reading.grade = morvit_link::LinkGrade::good;
    reading.displayMs = 12;
    snapshot.rows.status.linkQuality = reading;
    return snapshot;
}

struct Recorder {
    std::vector<panel::WifiAnswer> answers;
    PanelActions actions() {
        PanelActions result;
        result.answerWifi = [this](const panel::WifiAnswer& answer) { answers.push_back(answer); };
        return result;
    }
};

dirida_zurudidor_design::MacButton* button(QWidget& root, const char* name) {
    return root.findChild<dirida_zurudidor_design::MacButton*>(name);
}

TEST(PanelContent, PairingTileShowsTheCodeTheQrAndTheWrongCodesLine) {
    for (const auto& [left, line] : std::vector<std::pair<std::optional<std::int64_t>, QString>>{
             {4, "4 wrong codes left before a new one is needed."},
             {1, "1 wrong code left before a new one is needed."},
             {0, "0 wrong codes left before a new one is needed."},
             {std::nullopt, QString()}}) {
        PanelContent content({});
        content.show(pairing(left), at(0), false);
        ASSERT_NE(content.findChild<QWidget*>("pairingTile"), nullptr);
        auto* wrong = content.findChild<QLabel*>("wrongCodes");
        EXPECT_EQ(wrong ? wrong->text() : QString(), line);
    }
    PanelContent content({});
    content.show(waiting(), at(0), false);
    EXPECT_EQ(content.findChild<QWidget*>("pairingTile"), nullptr);
}

TEST(PanelContent, TheQrTileDecodesToTheReceiversText) {
    PanelContent content({});
    const auto snapshot = pairing(std::nullopt);
    content.show(snapshot, at(0), false);
    auto* qr = content.findChild<QLabel*>("pairingQR");
    ASSERT_NE(qr, nullptr);
    QTemporaryDir dir;
    const QString path = dir.filePath("qr.png");
    ASSERT_TRUE(qr->pixmap().save(path));
    const std::string command = "zbarimg --quiet --raw -Sbinary " + path.toStdString();
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string decoded;
    std::array<char, 256> chunk{};
    while (const auto n = fread(chunk.data(), 1, chunk.size(), pipe.get())) {
        decoded.append(chunk.data(), n);
    }
    while (!decoded.empty() && decoded.back() == '\n') {
        decoded.pop_back();
    }
    EXPECT_EQ(decoded, *snapshot.status().pairingQR);
}

TEST(PanelContent, WifiAnswerWaitsForTheGateAndAnswersOnce) {
    Recorder recorder;
    PanelContent content(recorder.actions());
    content.show(asking("1A2B-3C4D"), at(0), false);
    auto* allow = button(content, "wifiAllow");
    ASSERT_NE(allow, nullptr);
    EXPECT_FALSE(allow->isEnabled());
    allow->click();
    content.wake(at(0.3));
    EXPECT_FALSE(content.wifiAnswerOpen());
    EXPECT_TRUE(recorder.answers.empty());
    content.wake(at(0.5));
    ASSERT_TRUE(content.wifiAnswerOpen());
    allow = button(content, "wifiAllow");
    EXPECT_TRUE(allow->isEnabled());
    allow->click();
    ASSERT_EQ(recorder.answers.size(), 1U);
    EXPECT_EQ(recorder.answers[0], (panel::WifiAnswer{"ab12", "1A2B-3C4D", true}));

    // A new code is a new question: the gate closes again.
    content.show(asking("9Z8Y-7X6W"), at(1), false);
    EXPECT_FALSE(content.wifiAnswerOpen());
    EXPECT_FALSE(button(content, "wifiNotNow")->isEnabled());
    content.wake(at(1.5));
    button(content, "wifiNotNow")->click();
    ASSERT_EQ(recorder.answers.size(), 2U);
    EXPECT_EQ(recorder.answers[1], (panel::WifiAnswer{"ab12", "9Z8Y-7X6W", false}));
}

TEST(PanelContent, TheGateOpensFromItsOwnTimerAndOnlyTheWifiRowAsks) {
    auto snapshot = asking("1A2B-3C4D");
    // Another attention row beside the question: only one row is the question's.
    snapshot.rows.accessibilityGranted = false;
    PanelContent content({});
    content.show(snapshot, at(0), false);
    EXPECT_EQ(content.findChildren<QWidget*>("wifiAllowRow").size(), 1);
    EXPECT_FALSE(content.wifiAnswerOpen());
    QEventLoop loop;
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(content.wifiAnswerOpen());
}

// Each question has its own gate: a question that leaves and comes back, or a
// panel closed and reopened, waits again, and no gate opens on another's wait.
TEST(PanelContent, EachQuestionGateWaitsItsOwnTime) {
    struct Case {
        const char* name;
        PanelSnapshot snapshot;
        bool (PanelContent::*open)() const;
    };
    const Case cases[] = {{"wifi", asking("1A2B-3C4D"), &PanelContent::wifiAnswerOpen},
                          {"cable", offering(), &PanelContent::cableAnswerOpen}};
    for (const auto& c : cases) {
        PanelContent content({});
        content.show(c.snapshot, at(0), false);
        content.wake(at(0.5));
        EXPECT_TRUE((content.*c.open)()) << c.name;

        // Gone before its wait ended and back again: the old row's wait opens nothing.
        content.show(waiting(), at(1), false);
        content.show(c.snapshot, at(1.1), false);
        content.show(waiting(), at(1.2), false);
        content.show(c.snapshot, at(1.3), false);
        EXPECT_FALSE((content.*c.open)()) << c.name << ": back again";
        content.wake(at(1.6));
        EXPECT_FALSE((content.*c.open)()) << c.name << ": not on the first row's wait";
        content.wake(at(1.8));
        EXPECT_TRUE((content.*c.open)()) << c.name;

        content.reset();
        content.show(c.snapshot, at(3), false);
        EXPECT_FALSE((content.*c.open)()) << c.name << ": reopened";
        content.wake(at(3.5));
        EXPECT_TRUE((content.*c.open)()) << c.name;
    }

    // The cable offer first, the Wi-Fi question 0.3 s later: each opens on its own wait.
    auto both = offering();
    both.rows.status.wifiAllow = asking("1A2B-3C4D").rows.status.wifiAllow;
    PanelContent content({});
    content.show(offering(), at(0), false);
    content.show(both, at(0.3), false);
    content.wake(at(0.5));
    EXPECT_TRUE(content.cableAnswerOpen());
    EXPECT_FALSE(content.wifiAnswerOpen());
    content.wake(at(0.8));
    EXPECT_TRUE(content.wifiAnswerOpen());
}

// A rebuild lets the old controls go; the gate then enables only the current buttons.
TEST(PanelContent, ARebuildLetsTheOldControlsGo) {
    PanelContent content({});
    content.show(asking("1A2B-3C4D"), at(0), false);
    const QPointer<QWidget> old = button(content, "wifiAllow");
    content.show(asking("1A2B-3C4D"), at(0.1), false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    content.wake(at(0.5));
    EXPECT_EQ(content.findChildren<QWidget*>("wifiAllow").size(), 1);
    EXPECT_TRUE(button(content, "wifiAllow")->isEnabled());
}

TEST(PanelContent, TheFootnoteShowsOnlyAReason) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"Input could not start", true}, {"", false}, {std::nullopt, false}};
    for (const auto& [reason, shown] : cases) {
        auto snapshot = waiting();
        snapshot.noReceiverMessage = reason;
        PanelContent content({});
        content.show(snapshot, at(0), false);
        EXPECT_EQ(content.findChild<dirida_zurudidor_design::MacFoot*>() != nullptr, shown)
            << reason.value_or("none");
    }
}

TEST(PanelContent, ThePulseChipSpeaksItsReadingAndOpensDiagnosticsOnce) {
    int opened = 0;
    PanelActions actions;
    actions.openDiagnostics = [&] { ++opened; };
    PanelContent content(actions);
    content.show(liveOnWifi(), at(0), false);
    EXPECT_EQ(content.findChild<QWidget*>("statusCapsule"), nullptr);
    auto* chip = content.findChild<PulseChipView*>("pulseChip");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->accessibleName(), "Wi-Fi, 12 millisecond round trip, Good");
    EXPECT_EQ(chip->accessibleDescription(), "Opens Diagnostics in Settings");
    EXPECT_EQ(chip->toolTip(), "Open Diagnostics");
    chip->click();
    EXPECT_EQ(opened, 1);

    // The pointer over it brightens it at once; leaving restores it.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(chip, &enter);
    EXPECT_DOUBLE_EQ(chip->overlayOpacity(), 0.06);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(chip, &leave);
    EXPECT_DOUBLE_EQ(chip->overlayOpacity(), 0);

    // The pill grows with its text: no round trip on the cable, a long one on Wi-Fi.
    auto widthFor = [](morvit_link::LinkQualityReading reading) {
        return PulseChipView(panel::PulseChipLabel::make(dirida_zurudidor_core::PulseChip::make(reading)), {})
            .sizeHint()
            .width();
    };
    auto slow = *liveOnWifi().rows.status.linkQuality;
    slow.displayMs = 12345;
    const int usb = widthFor(morvit_link::LinkQualityReading::cable());
    const int wifi = widthFor(*liveOnWifi().rows.status.linkQuality);
    EXPECT_LT(usb, wifi);
    EXPECT_LT(wifi, widthFor(slow));
    EXPECT_EQ(chip->height(), 26);
}

TEST(PanelContent, FooterShortcutsRunTheirCommands) {
    using Command = panel::FooterItem::Command;
    std::vector<Command> ran;
    PanelActions actions;
    actions.footer = [&](Command command) { ran.push_back(command); };
    PanelContent content(actions);
    content.show(waiting(), at(0), false);
    std::map<QString, QShortcut*> byKey;
    for (auto* shortcut : content.findChildren<QShortcut*>()) {
        byKey[shortcut->key().toString()] = shortcut;
    }
    ASSERT_EQ(byKey.size(), 2U);
    ASSERT_TRUE(byKey.contains("Ctrl+,") && byKey.contains("Ctrl+Q"));
    emit byKey["Ctrl+,"]->activated();
    emit byKey["Ctrl+Q"]->activated();
    EXPECT_EQ(ran, (std::vector<Command>{Command::openSettings, Command::quit}));
}

// The status dot of a row: on for a live Display mode, failed for what needs the user.
TEST(PanelContent, RowDotsShowTheirSignal) {
    using dirida_zurudidor_design::MacStatusDot;
    using dirida_zurudidor_design::Signal;
    using State = dirida_zurudidor_core::DisplayPanelState;
    auto needsAccess = waiting();
    needsAccess.rows.accessibilityGranted = false;
    auto sharingOff = waiting();
    sharingOff.rows.display = State::make(false, false, State::Permission::notAsked, true, false, false);
    const std::tuple<const char*, PanelSnapshot, panel::PanelRow::Kind, std::optional<Signal>> cases[] = {
        {"live", displaying(false), panel::PanelRow::Kind::display, Signal::on},
        {"stopped", displaying(true), panel::PanelRow::Kind::display, std::nullopt},
        {"sharing off", sharingOff, panel::PanelRow::Kind::display, Signal::failed},
        {"input access off", needsAccess, panel::PanelRow::Kind::accessibility, Signal::failed},
    };
    for (const auto& [name, snapshot, kind, signal] : cases) {
        PanelContent content({});
        content.show(snapshot, at(0), false);
        auto* row = content.findChild<QWidget*>(QString("row%1").arg(static_cast<int>(kind)));
        ASSERT_NE(row, nullptr) << name;
        auto* dot = row->findChild<MacStatusDot*>();
        EXPECT_EQ(dot ? std::optional(dot->signal()) : std::nullopt, signal) << name;
    }
}

TEST(PanelContent, RowsMovingRefuseClicksForTheSettleTime) {
    for (const auto& [reduce, settle] : std::vector<std::pair<bool, double>>{{false, 0.4754}, {true, 0.2}}) {
        PanelContent content({});
        content.show(waiting(), at(0), reduce);
        EXPECT_TRUE(content.takesClicks());
        content.show(asking("1A2B-3C4D"), at(1), reduce);
        EXPECT_FALSE(content.takesClicks());
        EXPECT_TRUE(content.testAttribute(Qt::WA_TransparentForMouseEvents));
        content.wake(at(1 + settle - 0.01));
        EXPECT_FALSE(content.takesClicks()) << reduce;
        content.wake(at(1 + settle + 0.001));
        EXPECT_TRUE(content.takesClicks()) << reduce;
        EXPECT_FALSE(content.testAttribute(Qt::WA_TransparentForMouseEvents));
    }
}

TEST(PanelContent, ActivityAndPulseChip) {
    PanelContent content({});
    auto snapshot = waiting();
    content.show(snapshot, at(0), false);
    EXPECT_EQ(content.findChild<QLabel*>("activityText")->text(), "Idle");
    EXPECT_NE(content.findChild<QWidget*>("statusCapsule"), nullptr);
    EXPECT_EQ(content.findChild<QWidget*>("pulseChip"), nullptr);

    snapshot.rows.status.packets = 120;
    snapshot.rates = {2.0, 3.0};
    snapshot.currentRate = 3.0;
    content.show(snapshot, at(1), false);
    EXPECT_EQ(content.findChild<QLabel*>("activityText")->text(), "3 packets/s");
}

// A monitor the test keeps a handle on after the panel owns it.
struct Clicks {
    FakeClickMonitor* fake = nullptr;
    std::unique_ptr<platform::pointer_monitor::ClickMonitor> make() {
        auto monitor = std::make_unique<FakeClickMonitor>();
        fake = monitor.get();
        return monitor;
    }
};

// A glide the test steps by hand: it records the heights it is aimed at, and a
// step sets the owned height and a frame whose top edge has drifted, as a frame
// source that resizes from the bottom would.
struct FakeGlide final : HeightGlide {
    QWidget* window = nullptr;
    int resets = 0;
    std::vector<double> aims;
    dirida_zurudidor_core::MacMotion::HeightOwner owned;

    void attach(QWidget* to) override { window = to; }
    void reset() override {
        ++resets;
        owned.owned.reset();
    }
    void glide(double contentHeight) override { aims.push_back(contentHeight); }
    const dirida_zurudidor_core::MacMotion::HeightOwner& owner() const override { return owned; }
    void step(int height, int drift) {
        owned.set(height, true);
        const QRect frame = window->geometry();
        window->setGeometry(frame.x(), frame.y() + drift, frame.width(), height);
    }
};

struct PanelFixture : ::testing::Test {
    FakeGlide* glide = nullptr;
    double clock = 0;
    int reads = 0;
    PanelSnapshot snapshot = waiting();
    Clicks clicks;
    std::vector<bool> shown;
    std::unique_ptr<MenuPanel> panel;
    const panel::ScreenRect screen{0, 0, 1280, 800};

    void SetUp() override {
        MenuPanel::Parts parts;
        parts.clicks = clicks.make();
        parts.now = [this] { return at(clock); };
        parts.read = [this] {
            ++reads;
            return snapshot;
        };
        parts.shownChanged = [this](bool on) { shown.push_back(on); };
        if (gliding) {
            auto made = std::make_unique<FakeGlide>();
            glide = made.get();
            parts.glide = std::move(made);
        }
        panel = std::make_unique<MenuPanel>(std::move(parts));
    }
    bool gliding = false;
    void press(const panel::ScreenRect& item) { panel->toggle(item, {item.x, item.y}, screen); }
};

TEST_F(PanelFixture, PlacedUnderTheItemWithTheArrowClampedNearEitherEdge) {
    for (const auto& item : {panel::ScreenRect{1250, 0, 24, 24}, panel::ScreenRect{4, 0, 24, 24}}) {
        press(item);
        ASSERT_TRUE(panel->isVisible());
        const auto expected = panel::PanelPlacement::make(item, {item.x, item.y}, screen);
        EXPECT_EQ(panel->placement(), expected);
        EXPECT_EQ(panel->pos(), QPoint(static_cast<int>(expected.x), static_cast<int>(expected.top)));
        EXPECT_GE(panel->x(), 0);
        EXPECT_LE(panel->x() + panel->width(), 1280);
        auto* surface = panel->findChild<PanelSurface*>();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->arrowX(), expected.arrowX);
        panel->closePanel();
        clock += 1;
    }
    EXPECT_EQ(shown, (std::vector<bool>{true, false, true, false}));
}

TEST_F(PanelFixture, EscapeClosesAndTheItemsOwnClickDoesNotReopen) {
    const panel::ScreenRect item{600, 0, 24, 24};
    press(item);
    ASSERT_TRUE(panel->isShown());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(panel.get(), &escape);
    EXPECT_FALSE(panel->isShown());
    EXPECT_FALSE(panel->isVisible());
    clock += 0.1;
    press(item);
    EXPECT_FALSE(panel->isShown());
    clock += 0.2;
    press(item);
    EXPECT_TRUE(panel->isShown());
    // A later press on the item closes it.
    clock += 1;
    press(item);
    EXPECT_FALSE(panel->isShown());
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(PanelFixture, EachOpeningGatesItsQuestionAfresh) {
    const panel::ScreenRect item{600, 0, 24, 24};
    snapshot = asking("1A2B-3C4D");
    press(item);
    panel->content()->wake(Instant::max());
    ASSERT_TRUE(panel->content()->wifiAnswerOpen());
    panel->closePanel();
    clock += 1;
    press(item);
    EXPECT_FALSE(panel->content()->wifiAnswerOpen()) << "the new content's gate waits again";
}

TEST_F(PanelFixture, AClickElsewhereClosesAClickInsideDoesNot) {
    press({600, 0, 24, 24});
    ASSERT_TRUE(clicks.fake->watching());
    const QPoint inside = panel->geometry().center();
    clicks.fake->press({static_cast<std::int16_t>(inside.x()), static_cast<std::int16_t>(inside.y()), 1});
    EXPECT_TRUE(panel->isShown());
    clicks.fake->press({10, 700, 3});
    EXPECT_FALSE(panel->isShown());
    EXPECT_FALSE(clicks.fake->watching());
}

TEST_F(PanelFixture, ReadsTheModelOnlyWhileShownAndClosesWhenItLosesFocus) {
    panel->refresh();
    EXPECT_EQ(reads, 0);
    press({600, 0, 24, 24});
    EXPECT_EQ(reads, 1);
    EXPECT_NE(panel->findChild<QWidget*>("footer"), nullptr);
    const QRect before = panel->geometry();
    snapshot = asking("1A2B-3C4D");
    panel->refresh();
    EXPECT_EQ(reads, 2);
    // The content grew: the bottom edge moves, the top edge stays.
    EXPECT_EQ(panel->y(), before.y());
    EXPECT_GT(panel->height(), before.height());
    EXPECT_NE(panel->findChild<QWidget*>("wifiAllowRow"), nullptr);
    // The rows moved: clicks wait for them to settle.
    EXPECT_FALSE(panel->content()->takesClicks());
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(panel.get(), &deactivate);
    EXPECT_FALSE(panel->isShown());
    panel->refresh();
    EXPECT_EQ(reads, 2);
}

struct GlidingPanel : PanelFixture {
    void SetUp() override {
        gliding = true;
        PanelFixture::SetUp();
    }
};

TEST_F(GlidingPanel, TheHeightGlidesToTheContentWithTheTopEdgePinned) {
    const panel::ScreenRect item{600, 0, 24, 24};
    press(item);
    ASSERT_EQ(glide->window, panel.get());
    const QRect opened = panel->geometry();
    const int top = static_cast<int>(panel->placement().top);
    EXPECT_EQ(opened.y(), top);
    EXPECT_EQ(panel->anchorTop(), panel->placement().top);

    // New content: the glide is aimed at its height; the window waits for the glide.
    snapshot = asking("1A2B-3C4D");
    panel->refresh();
    ASSERT_EQ(glide->aims.size(), 1U);
    EXPECT_GT(glide->aims.back(), opened.height());
    EXPECT_EQ(panel->geometry(), opened);

    // Each step's frame keeps the top edge at the anchor, whatever top it brings.
    for (const auto& [height, drift] :
         {std::pair{opened.height() + 40, -40}, {static_cast<int>(glide->aims.back()), 25}}) {
        glide->step(height, drift);
        EXPECT_EQ(panel->y(), top) << height;
        EXPECT_EQ(panel->height(), height);
    }
    // While the glide owns a height, a frame of another height takes the owned one.
    panel->resize(panel->width(), panel->height() + 100);
    EXPECT_EQ(panel->height(), static_cast<int>(glide->aims.back()));
    EXPECT_EQ(panel->y(), top);

    // Shrinking content: while the window is still taller, the surface fills all of it
    // (no transparent gap under the content) and the content keeps to its top.
    snapshot = waiting();
    panel->refresh();
    EXPECT_LT(glide->aims.back(), panel->height());
    auto* surface = panel->findChild<PanelSurface*>();
    surface->parentWidget()->layout()->activate();
    EXPECT_EQ(surface->geometry(), panel->rect());
    EXPECT_EQ(panel->content()->y(), static_cast<int>(panel::ArrowOutline::arrowHeight));

    // Closing forgets the glide and the anchor; a new opening starts at the content's height.
    const int resets = glide->resets;
    panel->closePanel();
    EXPECT_GT(glide->resets, resets);
    EXPECT_FALSE(panel->anchorTop());
    clock += 1;
    snapshot = waiting();
    press(item);
    EXPECT_EQ(panel->geometry(), opened);
}

// The tray panel over the real model: a cable offer's answers reach the receiver
// once per click, and only once the answer gate opened.
struct TrayModelTest : dirida_zurudidor::testing::ModelFixture {};

TEST_F(TrayModelTest, CableOfferAnswersReachTheModelOnce) {
    auto model = started();
    TrayPanel tray(model, {}, nullptr);
    tray.toggleAt(QRect(600, 0, 24, 24));
    auto& panel = tray.panel();
    ASSERT_TRUE(panel.isShown());
    sink(morvit_receiver::ReceiverEvent::status(offering().status()));
    main.runUntilIdle();
    ASSERT_NE(panel.findChild<QWidget*>("cableOfferRow"), nullptr);
    button(panel, "cableAllow")->click();
    main.runUntilIdle();
    EXPECT_TRUE(only("receiver.pairOverUsb").empty()) << "the gate is still closed";
    EXPECT_FALSE(button(panel, "cableAllow")->isEnabled());

    panel.content()->wake(Instant::max());
    ASSERT_TRUE(panel.content()->cableAnswerOpen());
    button(panel, "cableAllow")->click();
    main.runUntilIdle();
    EXPECT_EQ(only("receiver.pairOverUsb"), std::vector<std::string>{"receiver.pairOverUsb " + offerHex});
    button(panel, "cableNotNow")->click();
    main.runUntilIdle();
    EXPECT_EQ(only("receiver.declineCableOffer"),
              std::vector<std::string>{"receiver.declineCableOffer " + offerHex});
    EXPECT_EQ(only("receiver.pairOverUsb").size(), 1U);

    // The offer is gone: so is its row.
    sink(morvit_receiver::ReceiverEvent::status({}));
    main.runUntilIdle();
    EXPECT_EQ(panel.findChild<QWidget*>("cableOfferRow"), nullptr);
    EXPECT_FALSE(panel.content()->cableAnswerOpen());
    panel.closePanel();
}

TEST_F(TrayModelTest, DisplayRowsStopAndResumeThroughTheModel) {
    using State = dirida_zurudidor_core::DisplayPanelState;
    auto model = started();
    TrayPanel tray(model, {}, nullptr);
    display->panel = displaying(false).rows.display;
    model->refreshDisplayPanel();
    tray.toggleAt(QRect(600, 0, 24, 24));
    auto& panel = tray.panel();
    ASSERT_NE(button(panel, "displayStop"), nullptr);
    EXPECT_EQ(button(panel, "displayResume"), nullptr);
    journal.clear();
    // Stopping changes the display side's state at once, as the controller does:
    // the panel is rebuilt while the button's click is still running.
    display->panel = displaying(true).rows.display;
    button(panel, "displayStop")->click();
    EXPECT_EQ(only("display."), std::vector<std::string>{"display.pauseByOwner"});
    QCoreApplication::processEvents();

    // The display side now offers "Resume"; the open panel followed.
    panel.content()->wake(Instant::max());
    ASSERT_NE(button(panel, "displayResume"), nullptr);
    EXPECT_EQ(button(panel, "displayStop"), nullptr);
    journal.clear();
    display->panel = State{};
    button(panel, "displayResume")->click();
    EXPECT_EQ(only("display."), std::vector<std::string>{"display.resumeByOwner"});
    QCoreApplication::processEvents();
    EXPECT_EQ(button(panel, "displayResume"), nullptr);
    panel.closePanel();
}

void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST_F(TrayModelTest, TheItemIsLitWhileOpenAndFlashesForAMarkOnlyWhileClosed) {
    auto model = started();
    TrayPanel tray(model, {}, nullptr);
    tray.flashMark();
    EXPECT_TRUE(tray.highlighted());
    runEventsFor(420);
    EXPECT_FALSE(tray.highlighted()) << "0.35 s later the closed item is plain again";

    tray.toggleAt(QRect(600, 0, 24, 24));
    EXPECT_TRUE(tray.highlighted());
    tray.flashMark();
    runEventsFor(420);
    EXPECT_TRUE(tray.highlighted()) << "a mark while open changes nothing";
    tray.panel().closePanel();
    EXPECT_FALSE(tray.highlighted());

    // Opened during the flash: the item stays lit as an open panel's item is.
    tray.flashMark();
    runEventsFor(300);
    tray.toggleAt(QRect(600, 0, 24, 24));
    ASSERT_TRUE(tray.panel().isShown());
    runEventsFor(120);
    EXPECT_TRUE(tray.highlighted());
    tray.panel().closePanel();
}

// Golden pictures of the panel's main states.
TEST(PanelGolden, MainStates) {
    auto live = waiting();
    live.companion.headline = "Drawing";
    live.companion.tone = CompanionStatus::Tone::live;
    live.companion.device = "Studio iPad";
    live.companion.detail = "Wi-Fi";
    live.rows.status.packets = 500;
    live.rates = {1, 4, 9, 12, 8, 15, 20, 18};
    live.currentRate = 18;
    const std::vector<std::pair<QString, PanelSnapshot>> states{{"panel_waiting", waiting()},
                                                                {"panel_pairing", pairing(4)},
                                                                {"panel_wifi_allow", asking("1A2B-3C4D")},
                                                                {"panel_cable_offer", offering()},
                                                                {"panel_display_live", displaying(false)},
                                                                {"panel_display_stopped", displaying(true)},
                                                                {"panel_pulse_chip", liveOnWifi()},
                                                                {"panel_live", live}};
    for (const auto& [name, snapshot] : states) {
        PanelSurface surface;
        auto* content = new PanelContent({}, &surface);
        content->setFixedWidth(static_cast<int>(panel::PanelPlacement::width));
        surface.layout()->addWidget(content);
        content->show(snapshot, at(0), true);
        surface.adjustSize();
        EXPECT_TRUE(dirida_zurudidor_design::testing::matchesGolden(surface.grab().toImage(), name))
            << name.toStdString();
    }
}

}  // namespace
}  // namespace dirida_zurudidor::panel_views
