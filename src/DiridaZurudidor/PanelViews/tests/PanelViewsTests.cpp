#include <gtest/gtest.h>
#include <optional>
#include <tuple>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "DiridaZurudidor/Panel/ArrowOutline.h"
#include "DiridaZurudidor/PanelViews/MenuPanel.h"
#include "DiridaZurudidor/PanelViews/PairingCodeTile.h"
#include "DiridaZurudidor/PanelViews/PairingQuestionRow.h"
#include "DiridaZurudidor/PanelViews/PanelContent.h"
#include "DiridaZurudidor/PanelViews/PanelSurface.h"
#include "DiridaZurudidor/PanelViews/PulseChipView.h"
#include "DiridaZurudidor/PanelViews/TrayColours.h"
#include "DiridaZurudidor/PanelViews/TrayPanel.h"
#include "DiridaZurudidor/Settings/IPadTab.h"
#include "DiridaZurudidor/Settings/PermissionsTab.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "DiridaZurudidorDesign/Brand.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DesktopLook.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/MenuPieces.h"
#include "DiridaZurudidorDesign/MotionEffect.h"
#include "DiridaZurudidorDesign/Scroller.h"
#include "DiridaZurudidorDesign/Status.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"
#include "GoldenImage.h"
#include "testing/TrayDockDouble/FakeTrayDock.h"

namespace dirida_zurudidor::panel_views {
namespace {

using base::Duration;
using base::Instant;
using dirida_zurudidor_core::CompanionStatus;
using platform::pointer_monitor::FakeClickMonitor;

Instant at(double seconds) {
    return Instant::fromNanoseconds(1'000'000'000) + Duration::fromSeconds(seconds);
}

void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until rows on their way out have left and been deleted.
void letRowsLeave() {
    runEventsFor(600);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
    // The code is taken over Wi-Fi: its listener is up.
    snapshot.rows.status.wifi = morvit_receiver::ReceiverStatus::Transport::ready();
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
    // Nothing listens for the iPad that would use the code: no code is offered.
    for (const auto& wifi :
         {morvit_receiver::ReceiverStatus::Transport::off(),
          morvit_receiver::ReceiverStatus::Transport::failed("bind: Address already in use")}) {
        auto unreachable = pairing(4);
        unreachable.rows.status.wifi = wifi;
        PanelContent shown({});
        shown.show(unreachable, at(0), false);
        EXPECT_EQ(shown.findChild<QWidget*>("pairingTile"), nullptr);
    }
}

// What zbarimg reads from a picture; empty when it finds no code.
std::string decodeQr(const QImage& picture) {
    QTemporaryDir dir;
    const QString path = dir.filePath("qr.png");
    if (!picture.save(path)) {
        return {};
    }
    const std::string command = "zbarimg --quiet --raw -Sbinary " + path.toStdString();
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string decoded;
    std::array<char, 256> chunk{};
    while (pipe) {
        const auto n = fread(chunk.data(), 1, chunk.size(), pipe.get());
        if (n == 0) {
            break;
        }
        decoded.append(chunk.data(), n);
    }
    while (!decoded.empty() && decoded.back() == '\n') {
        decoded.pop_back();
    }
    return decoded;
}

// Shows a widget offscreen and lays it out, as a window on the screen is.
void laidOut(QWidget& widget) {
    widget.adjustSize();
    widget.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// The panel as it is drawn, at a scale: what the screen shows.
QImage rendered(QWidget& widget, double scale) {
    QImage picture((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::black);
    widget.render(&picture);
    return picture;
}

// A receiver's pairing text as long as the real one (103 bytes: a version 6 symbol).
const std::string longQr = "MORVIT-PAIR:1:" + std::string(40, 'A') + ":" + std::string(48, '7');

// The QR code is drawn whole: the panel as drawn decodes to the receiver's text at 1x
// and 2x, its modules sit on whole device pixels (nothing but black and white) and the
// 4-module quiet zone around them is white.
TEST(PanelContent, TheQrCodeOnScreenIsWholeAndDecodes) {
    ASSERT_EQ(longQr.size(), 103U);
    auto snapshot = pairing(std::nullopt);
    snapshot.rows.status.pairingQR = longQr;
    PanelSurface surface;
    auto* content = new PanelContent({}, &surface);
    surface.layout()->addWidget(content);
    content->show(snapshot, at(0), true);
    laidOut(surface);
    auto* qr = content->findChild<PairingQrView*>("pairingQR");
    ASSERT_NE(qr, nullptr);
    for (const double scale : {1.0, 2.0}) {
        const QImage screen = rendered(surface, scale);
        EXPECT_EQ(decodeQr(screen), longQr) << scale;

        const auto place = qr->placement(scale);
        ASSERT_TRUE(place);
        const int modules = place->side / place->scale;
        EXPECT_EQ(modules, 41) << "version 6";
        EXPECT_EQ(place->side, modules * place->scale);
        EXPECT_GE(place->offset, 4 * place->scale) << "the quiet zone fits in the white square";
        EXPECT_LE(place->side, static_cast<int>(PairingQrView::frameSide * scale));
        const QPoint origin = qr->mapTo(&surface, QPoint(0, 0)) * scale;
        const QImage square =
            screen.copy(QRect(origin, QSize(PairingQrView::tileSide, PairingQrView::tileSide) * scale));
        const QRect symbol(place->offset, place->offset, place->side, place->side);
        const QRect quiet =
            symbol.adjusted(-4 * place->scale, -4 * place->scale, 4 * place->scale, 4 * place->scale);
        int grey = 0;
        int darkInQuiet = 0;
        for (int y = quiet.top(); y <= quiet.bottom(); ++y) {
            for (int x = quiet.left(); x <= quiet.right(); ++x) {
                const int v = qGray(square.pixel(x, y));
                if (symbol.contains(x, y)) {
                    grey += (v != 0 && v != 255) ? 1 : 0;
                } else {
                    darkInQuiet += v != 255 ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(grey, 0) << scale << ": modules on whole pixels";
        EXPECT_EQ(darkInQuiet, 0) << scale << ": the quiet zone is white";
    }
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

// A notice that changes no row keeps its controls; a new question makes its row anew,
// and the gate then enables only the current buttons.
TEST(PanelContent, ANewQuestionRemakesItsRowAndLetsTheOldOneGo) {
    PanelContent content({});
    content.show(asking("1A2B-3C4D"), at(0), false);
    const QPointer<QWidget> first = button(content, "wifiAllow");
    auto busier = asking("1A2B-3C4D");
    busier.rates = {3, 4};
    busier.currentRate = 4;
    content.show(busier, at(0.1), false);
    EXPECT_EQ(button(content, "wifiAllow"), first.data()) << "nothing of the row changed";
    content.show(asking("9Z8Y-7X6W"), at(0.2), false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    content.wake(at(0.7));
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
    // Settings that are not kept are a row of their own among the rows, not the footnote
    // under them that the panel's scrolling may hide.
    auto snapshot = waiting();
    snapshot.rows.preferencesNotice =
        "Vesk XT can’t save its settings (lock /c/vesk-xt/preferences.json.lock: Permission denied), so "
        "changes last only until it quits. Make sure you can write to /c/vesk-xt; settings you change after "
        "that are kept.";
    PanelContent content({});
    content.show(snapshot, at(0), false);
    EXPECT_EQ(content.findChild<dirida_zurudidor_design::MacFoot*>("footnote"), nullptr);
    auto* row = content.findChild<QWidget*>("settingsNoticeRow");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisibleTo(&content));
    snapshot.rows.preferencesNotice.reset();
    content.show(snapshot, at(1), false);
    letRowsLeave();
    EXPECT_EQ(content.findChild<QWidget*>("settingsNoticeRow"), nullptr) << "a save worked again";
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

// The key request and the pairing key's rows are drawn with their texts and buttons,
// worded and answered as in the settings window.
TEST(PanelContent, KeyRequestAndPairingKeyRowsAskAndAnswer) {
    const duroro_daved_core::KeyChord chord{6, tablet_protocol::KeyModifiers{4}};
    std::vector<std::pair<duroro_daved_core::KeyChord, bool>> keys;
    std::vector<panel::RowAction> actions;
    PanelActions hooks;
    hooks.answerKey = [&](const duroro_daved_core::KeyChord& asked, bool allow) {
        keys.emplace_back(asked, allow);
    };
    hooks.row = [&](panel::RowAction action) { actions.push_back(action); };
    std::vector<std::optional<morvit_receiver::ReceiverStatus::KeychainLock>> newKeys;
    hooks.newPairingKey = [&](std::optional<morvit_receiver::ReceiverStatus::KeychainLock> shown) {
        newKeys.push_back(shown);
    };
    PanelContent content(hooks);
    auto snapshot = waiting();
    snapshot.rows.keyRequest = chord;
    snapshot.rows.status.keychainApproval = morvit_receiver::ReceiverStatus::KeychainApproval::needed;
    content.show(snapshot, at(0), false);

    auto* key = content.findChild<dirida_zurudidor_design::MacTitleRow*>("keyRequestRow");
    ASSERT_NE(key, nullptr);
    const settings::KeyRequestRow request{chord};
    EXPECT_EQ(key->accessibleName().toStdString(), request.title());
    EXPECT_GT(key->layout()->totalHeightForWidth(308), 2 * dirida_zurudidor_design::MacTile::minimumHeight)
        << "not an empty tile";
    button(*key, "allowKey")->click();
    button(*key, "notNowKey")->click();
    EXPECT_EQ(keys,
              (std::vector<std::pair<duroro_daved_core::KeyChord, bool>>{{chord, true}, {chord, false}}));

    using Need = morvit_receiver::ReceiverStatus::KeychainApproval;
    using Lock = morvit_receiver::ReceiverStatus::KeychainLock;
    struct Case {
        Need need;
        std::optional<Lock> lock;
        std::string title;
        // The button that asks again, if any; whether a new key is offered.
        std::optional<QString> retry;
        bool newKey;
        // Whether the key found may be used.
        bool found = false;
    };
    // Worded as the settings window words it, for what holds the key back,
    // with only the buttons that can help.
    for (const auto& c : std::vector<Case>{
             {Need::needed, Lock::locked, "Vesk XT needs your OK to use its pairing key", "Allow access",
              true},
             {Need::stillRefused, Lock::locked, "The pairing key is still locked", "Allow access", true},
             {Need::needed, Lock::noKeyring, "Your keyring has no place for the pairing key", std::nullopt,
              true},
             {Need::needed, Lock::noSessionBus, "Vesk XT cannot reach your keyring", std::nullopt, true},
             {Need::needed, Lock::noStore, "Vesk XT has nowhere to keep its pairing key", std::nullopt,
              false},
             {Need::needed, Lock::keyringEmpty, "Your keyring does not hold the pairing key", "Try again",
              true},
             {Need::needed, Lock::unreachable, "Your keyring does not answer", "Allow access", true},
             {Need::needed, Lock::keyringOtherKey, "Your keyring holds another pairing key", "Try again",
              false, true},
             {Need::needed, Lock::keyringKeyDamaged, "The pairing key can't be read", "Try again", true}}) {
        SCOPED_TRACE(c.title);
        snapshot.rows.status.keychainApproval = c.need;
        snapshot.rows.status.keychainLock = c.lock;
        content.show(snapshot, at(1), false);
        auto* link = content.findChild<dirida_zurudidor_design::MacTitleRow*>("linkKeyRow");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->accessibleName().toStdString(), c.title);
        auto* dot = link->findChild<dirida_zurudidor_design::MacStatusDot*>();
        ASSERT_NE(dot, nullptr);
        EXPECT_EQ(dot->signal(), dirida_zurudidor_design::Signal::failed);
        auto* retry = button(*link, "linkKeyAllow");
        ASSERT_EQ(retry != nullptr, c.retry.has_value());
        if (retry != nullptr) {
            EXPECT_EQ(retry->accessibleName(), *c.retry);
        }
        auto* newKey = button(*link, "linkKeyNew");
        ASSERT_EQ(newKey != nullptr, c.newKey);
        if (newKey != nullptr) {
            EXPECT_EQ(newKey->accessibleName(), "Make a new key");
        }
        auto* found = button(*link, "linkKeyUseFound");
        ASSERT_EQ(found != nullptr, c.found);
        if (found != nullptr) {
            EXPECT_EQ(found->accessibleName(), "Use the key found");
        }
    }
    snapshot.rows.status.keychainLock = Lock::unreachable;
    content.show(snapshot, at(2), false);
    content.wake(Instant::max());
    auto* link = content.findChild<QWidget*>("linkKeyRow");
    button(*link, "linkKeyAllow")->click();
    button(*link, "linkKeyNew")->click();
    snapshot.rows.status.keychainLock = Lock::keyringOtherKey;
    content.show(snapshot, at(3), false);
    content.wake(Instant::max());
    button(*content.findChild<QWidget*>("linkKeyRow"), "linkKeyUseFound")->click();
    // A locked keyring that may hold a newer list, named: unlock it or go on without it; a new
    // key would help nothing.
    snapshot.rows.status.keychainLock = Lock::locked;
    snapshot.rows.status.keychainLockedCopies = {"Old keys"};
    content.show(snapshot, at(4), false);
    content.wake(Instant::max());
    auto* lockedRow = content.findChild<dirida_zurudidor_design::MacTitleRow*>("linkKeyRow");
    ASSERT_NE(lockedRow, nullptr);
    link = lockedRow;
    EXPECT_EQ(button(*link, "linkKeyNew"), nullptr);
    EXPECT_TRUE(lockedRow->titleBlock()->sub().value_or("").contains("Your keyring \"Old keys\" is locked"));
    button(*link, "linkKeyGoOn")->click();
    // Beside working key files, the key found in the keyring is offered: use it or keep.
    snapshot.rows.status.keychainApproval.reset();
    snapshot.rows.status.keychainLock.reset();
    snapshot.rows.status.keychainLockedCopies.clear();
    snapshot.rows.status.keyFoundElsewhere = "0a1b2c3d";
    content.show(snapshot, at(5), false);
    content.wake(Instant::max());
    link = content.findChild<QWidget*>("linkKeyRow");
    ASSERT_NE(link, nullptr);
    button(*link, "linkKeyUseElsewhere")->click();
    button(*link, "linkKeyKeep")->click();
    EXPECT_EQ(actions, (std::vector<panel::RowAction>{
                           panel::RowAction::retryLinkKey, panel::RowAction::useFoundPairingKey,
                           panel::RowAction::goOnWithoutLockedCopy, panel::RowAction::useKeyFoundElsewhere,
                           panel::RowAction::keepKeyInUse}));
    // A new key is asked for the lock the row showed.
    EXPECT_EQ(newKeys, (std::vector<std::optional<Lock>>{Lock::unreachable}));
}

// The pairing key's row that changed while the panel showed it takes no click for 0.6 s; the
// row the panel opens on, and one whose question and answers stay, take clicks at once.
TEST(PanelContent, AKeyRowThatChangedTakesNoClickForAMoment) {
    using Lock = morvit_receiver::ReceiverStatus::KeychainLock;
    const struct {
        const char* name;
        std::optional<Lock> before;
        std::optional<Lock> after;
        double clickAfter;
        // What a click on the row's last button asks, none while it takes no click.
        std::optional<std::string> taken;
    } cases[] = {
        {"the same question", Lock::locked, std::nullopt, 0, "new key 0"},
        {"changed, clicked 0.11 s later", Lock::locked, Lock::keyringOtherKey, 0.11, std::nullopt},
        {"changed, clicked 0.21 s later", Lock::locked, Lock::keyringOtherKey, 0.21, std::nullopt},
        {"changed, clicked 0.6 s later", Lock::locked, Lock::keyringOtherKey, 0.6, "use found"},
        {"changed, one answer left, clicked 0.6 s later", Lock::keyringOtherKey, Lock::noSessionBus, 0.6,
         "new key 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        PanelActions hooks;
        hooks.row = [&](panel::RowAction action) {
            asked.push_back(action == panel::RowAction::useFoundPairingKey ? "use found" : "other");
        };
        hooks.newPairingKey = [&](std::optional<Lock> shown) {
            asked.push_back("new key " + std::to_string(static_cast<int>(shown.value_or(Lock::locked))));
        };
        PanelContent content(hooks);
        content.resize(340, 600);
        auto snapshot = waiting();
        snapshot.rows.status.keychainApproval = morvit_receiver::ReceiverStatus::KeychainApproval::needed;
        snapshot.rows.status.keychainLock = c.before;
        content.show(snapshot, at(0), false);
        EXPECT_TRUE(content.keyRowTakesClicks()) << "the row the panel opens on";
        snapshot.rows.status.keychainLock = c.after;
        content.show(snapshot, at(5), false);
        content.wake(at(5 + c.clickAfter));
        EXPECT_EQ(content.keyRowTakesClicks(), c.taken.has_value());
        auto buttons =
            content.findChild<QWidget*>("linkKeyRow")->findChildren<dirida_zurudidor_design::MacButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        buttons.back()->click();
        EXPECT_EQ(asked.empty() ? std::nullopt : std::optional(asked.back()), c.taken);
    }
}

// A click as the window system delivers it: to the widget under the point that takes mouse
// events, where a widget that takes none lets it fall to what is under it.
void clickAt(QWidget& window, QPoint at) {
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
    QApplication::processEvents();
}

// Shows the content as a window of its own and lets its layout settle.
void settleShown(PanelContent& content) {
    content.QWidget::show();
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
}

QRect placeIn(QWidget& window, QWidget* part) {
    return QRect(part->mapTo(&window, QPoint(0, 0)), part->size());
}

// While the pairing key is held back another keyring takes the name: the key row passes for a
// moment through a shorter state, and "Pause input" and the footer slide up under the pointer
// that waited on the row's answer. What moved takes no click for the pause after the change
// (the row keeps its answers' pause too); a click after it does what is under the pointer then.
// A row made anew at its own height moves nothing and holds nothing back.
TEST(PanelContent, WhatAChangedRowMovedTakesNoClickForAMoment) {
    using Lock = morvit_receiver::ReceiverStatus::KeychainLock;
    std::vector<bool> paused;
    std::vector<panel::FooterItem::Command> commands;
    std::vector<panel::RowAction> answers;
    PanelActions actions;
    actions.setPaused = [&](bool on) { paused.push_back(on); };
    actions.footer = [&](panel::FooterItem::Command command) { commands.push_back(command); };
    actions.row = [&](panel::RowAction action) { answers.push_back(action); };
    PanelContent content(actions);
    auto snapshot = waiting();
    snapshot.rows.status.keychainApproval = morvit_receiver::ReceiverStatus::KeychainApproval::needed;
    snapshot.rows.status.keychainLock = Lock::keyringOtherKey;
    content.show(snapshot, at(0), false);
    settleShown(content);
    QWidget* answer = button(*content.findChild<QWidget*>("linkKeyRow"), "linkKeyUseFound");
    ASSERT_NE(answer, nullptr);
    const QPoint pointer = answer->mapTo(&content, answer->rect().center());
    auto* footer = content.findChild<QWidget*>(
        QString("footer%1").arg(static_cast<int>(panel::FooterItem::Command::quit)));
    ASSERT_NE(footer, nullptr);

    snapshot.rows.status.keychainLock = Lock::unreachable;
    content.show(snapshot, at(5), false);
    settleShown(content);
    auto* pause = content.findChild<dirida_zurudidor_design::MacToggleRow*>("pauseInput");
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(placeIn(content, pause).contains(pointer)) << "Pause input slid under the pointer";
    EXPECT_TRUE(content.takesClicks()) << "no row came or went";
    EXPECT_FALSE(content.pauseRowTakesClicks());
    content.wake(at(5.599));
    clickAt(content, pointer);
    clickAt(content, placeIn(content, footer).center());
    EXPECT_TRUE(paused.empty()) << "a click meant for the key row's answer";
    EXPECT_TRUE(commands.empty()) << "the footer moved up too";
    EXPECT_TRUE(answers.empty());

    content.wake(at(5.6));
    EXPECT_TRUE(content.pauseRowTakesClicks());
    clickAt(content, pointer);
    EXPECT_EQ(paused, std::vector<bool>{true}) << "what the row then shows there";
    clickAt(content, placeIn(content, footer).center());
    EXPECT_EQ(commands, std::vector<panel::FooterItem::Command>{panel::FooterItem::Command::quit});
    // The model's next notice, with nothing changed, holds nothing back again.
    content.show(snapshot, at(6), false);
    EXPECT_TRUE(content.pauseRowTakesClicks());
    // The device row made anew at another height moves the pairing tile and all under it; the
    // pause ends by itself, on the panel's own timer.
    auto coded = pairing(4);
    content.show(coded, at(30), false);
    content.wake(at(31));
    settleShown(content);
    auto* tile = content.findChild<QWidget*>("pairingTile");
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(tile->testAttribute(Qt::WA_TransparentForMouseEvents));
    coded.companion = liveOnWifi().companion;
    content.show(coded, at(40), false);
    EXPECT_TRUE(tile->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(content.pauseRowTakesClicks());
    runEventsFor(700);
    EXPECT_FALSE(tile->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(content.pauseRowTakesClicks());
    // A footnote that comes moves only the footer under it.
    coded.noReceiverMessage = "Vesk XT could not start receiving.";
    content.show(coded, at(50), false);
    EXPECT_TRUE(content.pauseRowTakesClicks());
    EXPECT_TRUE(content.findChild<QWidget*>("footer")->testAttribute(Qt::WA_TransparentForMouseEvents));
    content.wake(at(50.6));
    EXPECT_FALSE(content.findChild<QWidget*>("footer")->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Another reason takes the footnote's place at once.
    coded.noReceiverMessage = "Vesk XT could not start receiving: no display server.";
    content.show(coded, at(51), false);
    EXPECT_EQ(content.findChildren<QWidget*>("footnote").size(), 1);

    // A pairing tile that comes moves everything under it, with no row coming or going.
    PanelContent opened(actions);
    opened.show(waiting(), at(0), false);
    settleShown(opened);
    opened.show(pairing(4), at(1), false);
    EXPECT_TRUE(opened.takesClicks());
    EXPECT_FALSE(opened.pauseRowTakesClicks());
    opened.wake(at(1.6));
    EXPECT_TRUE(opened.pauseRowTakesClicks());

    // The display row made anew at its height (Stop becomes Resume): nothing under it moved.
    PanelContent display(actions);
    display.show(displaying(false), at(0), false);
    settleShown(display);
    // Named by its kind's place among the kinds, as rows without a name of their own are.
    const QString displayRow = QString("row%1").arg(static_cast<int>(panel::PanelRow::Kind::display));
    const int before = display.findChild<QWidget*>(displayRow)->height();
    display.show(displaying(true), at(1), false);
    settleShown(display);
    ASSERT_EQ(display.findChild<QWidget*>(displayRow)->height(), before);
    EXPECT_TRUE(display.pauseRowTakesClicks());
    auto* toggle = display.findChild<dirida_zurudidor_design::MacToggleRow*>("pauseInput");
    clickAt(display, placeIn(display, toggle).center());
    EXPECT_EQ(paused, (std::vector<bool>{true, true}));
}

// No iPad, and Wi-Fi not advertised: the device row says so under its title, paused or not.
// The title is never cut for the detail (beside it, "No iPad connected" came out as "No" /
// "i…"), the row keeps its height when input is paused, nothing under it moves, and a second
// click on Pause input 0.4 s after the first takes: a quick off and on. A short detail, as a
// connected iPad's, stays beside the title.
TEST(PanelContent, PausingKeepsTheDeviceTitleWholeAndPauseInputInPlace) {
    std::vector<bool> paused;
    PanelActions actions;
    actions.setPaused = [&](bool on) { paused.push_back(on); };
    PanelContent content(actions);
    auto snapshot = waiting();
    snapshot.companion.headline = "Waiting";
    snapshot.companion.device = "No iPad connected";
    snapshot.companion.detail = std::string(dirida_zurudidor_core::ConnectCopy::wifiSummary);
    content.show(snapshot, at(0), false);
    settleShown(content);
    const auto titleWhole = [&content](const char* when) {
        auto* row = content.findChild<dirida_zurudidor_design::MacTitleRow*>("deviceRow");
        ASSERT_NE(row, nullptr) << when;
        const auto* title = row->titleBlock();
        EXPECT_GE(title->width(), title->sizeHint().width()) << when << ": the title is cut";
        EXPECT_EQ(title->headLines(title->width()), 1) << when;
    };
    titleWhole("waiting");
    const int rowHeight = content.findChild<QWidget*>("deviceRow")->height();
    auto* toggle = content.findChild<dirida_zurudidor_design::MacToggleRow*>("pauseInput");
    ASSERT_NE(toggle, nullptr);
    const QPoint pause = placeIn(content, toggle).center();

    double now = 1;
    for (const bool on : {true, false, true}) {
        clickAt(content, pause);
        ASSERT_FALSE(paused.empty());
        EXPECT_EQ(paused.back(), on) << "the click took";
        snapshot.paused = on;
        snapshot.companion.headline = on ? "Paused" : "Waiting";
        snapshot.companion.tone = on ? CompanionStatus::Tone::paused : CompanionStatus::Tone::waiting;
        content.show(snapshot, at(now + 0.05), false);
        settleShown(content);
        titleWhole(on ? "paused" : "resumed");
        EXPECT_EQ(content.findChild<QWidget*>("deviceRow")->height(), rowHeight);
        EXPECT_EQ(placeIn(content, toggle).center(), pause) << "Pause input stays where it was";
        content.wake(at(now + 0.4));
        EXPECT_TRUE(content.pauseRowTakesClicks()) << "0.4 s after the click";
        now += 0.4;
    }
    clickAt(content, pause);
    EXPECT_EQ(paused, (std::vector<bool>{true, false, true, false}));

    // A connected iPad's route and state fit beside the title: they stay there.
    snapshot.companion.device = "Studio iPad";
    snapshot.companion.detail = "USB · input paused";
    content.show(snapshot, at(now + 1), false);
    settleShown(content);
    EXPECT_NE(content.findChild<QLabel*>("deviceDetail"), nullptr);
    titleWhole("connected");
}

// A cable offer whose Allow is being kept shows the answer taken in its place: the answers
// stay where they were, take no click, and a line under them says the pairing is being kept;
// what the taller row pushed down waits out the pause. Kept no longer with the offer still
// there (the store failed), the answers take clicks again.
TEST(PanelContent, ACableAllowBeingKeptShowsTheAnswerTaken) {
    std::vector<panel::CableAnswer> answers;
    PanelActions actions;
    actions.answerCable = [&](const panel::CableAnswer& answer) { answers.push_back(answer); };
    PanelContent content(actions);
    auto snapshot = offering();
    content.show(snapshot, at(0), false);
    content.wake(at(5));
    settleShown(content);
    auto* row = content.findChild<QWidget*>("cableOfferRow");
    ASSERT_NE(row, nullptr);
    const QRect allowAt = placeIn(content, button(*row, "cableAllow"));
    EXPECT_EQ(row->findChild<QWidget*>("questionKeeping"), nullptr);

    snapshot.rows.status.keepingCablePairing = offerHex;
    content.show(snapshot, at(10), false);
    settleShown(content);
    row = content.findChild<QWidget*>("cableOfferRow");
    ASSERT_NE(row, nullptr);
    auto* allow = button(*row, "cableAllow");
    auto* notNow = button(*row, "cableNotNow");
    EXPECT_EQ(placeIn(content, allow), allowAt) << "the answers stay where they were";
    EXPECT_FALSE(allow->isEnabled());
    EXPECT_FALSE(notNow->isEnabled());
    EXPECT_FALSE(content.cableAnswerOpen());
    auto* keeping = row->findChild<dirida_zurudidor_design::MacFoot*>("questionKeeping");
    ASSERT_NE(keeping, nullptr);
    EXPECT_EQ(keeping->accessibleName(),
              "Allowed. Vesk XT is keeping the pairing; your keyring can take a while.");
    EXPECT_GT(placeIn(content, keeping).top(), allowAt.bottom()) << "under the answers";
    EXPECT_FALSE(content.pauseRowTakesClicks()) << "the taller row pushed it down";
    content.wake(at(11));
    clickAt(content, allowAt.center());
    allow->click();
    notNow->click();
    EXPECT_TRUE(answers.empty());

    snapshot.rows.status.keepingCablePairing.reset();
    content.show(snapshot, at(50), false);
    content.wake(at(51));
    settleShown(content);
    row = content.findChild<QWidget*>("cableOfferRow");
    EXPECT_EQ(row->findChild<QWidget*>("questionKeeping"), nullptr);
    clickAt(content, allowAt.center());
    EXPECT_EQ(answers, (std::vector<panel::CableAnswer>{{offerHex, true}}));
}

// While the pairing key is held back the panel shows no code left from before; a pairing
// refused says why under the questions, and that the cable works where the keyring was too
// slow for Wi-Fi; the row goes with the refusal.
TEST(PanelContent, AHeldKeyShowsNoCodeAndARefusalSaysWhy) {
    PanelContent content({});
    content.resize(340, 600);
    auto snapshot = pairing(4);
    content.show(snapshot, at(0), false);
    EXPECT_NE(content.findChild<PairingCodeTile*>(), nullptr);
    snapshot.rows.status.keychainApproval = morvit_receiver::ReceiverStatus::KeychainApproval::needed;
    content.show(snapshot, at(1), false);
    EXPECT_EQ(content.findChild<PairingCodeTile*>(), nullptr);
    snapshot.rows.status.refusal = morvit_receiver::ReceiverStatus::Refusal{
        morvit_receiver::ReceiverStatus::Refusal::What::pairing,
        "Your keyring took too long to keep the pairing.", "ab12", true, false};
    content.show(snapshot, at(2), false);
    auto* refusal = content.findChild<dirida_zurudidor_design::MacTitleRow*>("refusalRow");
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->accessibleName(), "Pairing didn't go through");
    const QString text = refusal->titleBlock()->sub().value_or(QString()).remove(QChar(0x2060));
    EXPECT_TRUE(text.startsWith("Your keyring took too long to keep the pairing. ")) << text.toStdString();
    EXPECT_TRUE(text.contains("USB cable")) << text.toStdString();
    snapshot.rows.status.refusal.reset();
    content.show(snapshot, at(3), false);
    letRowsLeave();
    EXPECT_EQ(content.findChild<QWidget*>("refusalRow"), nullptr);
}

// A snapshot as the model publishes it about once a second: only the link's rate moved.
PanelSnapshot tick(PanelSnapshot snapshot, int second) {
    snapshot.rows.status.packets = 100 + second;
    snapshot.rates = {1.0 + second, 2.0 + second};
    snapshot.currentRate = 2.0 + second;
    return snapshot;
}

// A press held over several notices is one click when released; the pointer's hover stays.
TEST(PanelContent, APressAndAHoverSurviveTheModelsNotices) {
    std::vector<bool> paused;
    PanelActions actions;
    actions.setPaused = [&](bool on) { paused.push_back(on); };
    PanelContent content(actions);
    content.resize(340, 600);
    content.show(waiting(), at(0), false);
    QPointer<dirida_zurudidor_design::MacToggleRow> toggle =
        content.findChild<dirida_zurudidor_design::MacToggleRow*>("pauseInput");
    ASSERT_NE(toggle, nullptr);
    const QPointF middle = QRectF(toggle->rect()).center();
    QEnterEvent enter(middle, middle, middle);
    QCoreApplication::sendEvent(toggle, &enter);
    QMouseEvent press(QEvent::MouseButtonPress, middle, middle, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(toggle, &press);
    for (int second = 1; second <= 5; ++second) {
        content.show(tick(waiting(), second), at(second * 0.26), false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_FALSE(toggle.isNull()) << "the row was made anew under the pointer";
    EXPECT_TRUE(toggle->hovering());
    EXPECT_TRUE(toggle->pressed());
    QMouseEvent release(QEvent::MouseButtonRelease, middle, middle, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(toggle, &release);
    EXPECT_EQ(paused, std::vector<bool>{true});
    EXPECT_EQ(content.findChild<QLabel*>("activityText")->text(), "7 packets/s") << "the rate still follows";
}

// The code selected with a drag and copied after several notices is the whole code.
TEST(PanelContent, TheCodeCopiesAfterTheModelsNotices) {
    for (const auto& [name, snapshot, code] :
         std::vector<std::tuple<const char*, PanelSnapshot, std::string>>{
             {"pairing", pairing(std::nullopt), "K7Q-2MX"}, {"wifi", asking("1A2B-3C4D"), "1A2B-3C4D"}}) {
        PanelContent content({});
        content.show(snapshot, at(0), false);
        QPointer<dirida_zurudidor_design::MacCode> piece;
        for (auto* found : content.findChildren<dirida_zurudidor_design::MacCode*>()) {
            piece = found;
        }
        ASSERT_NE(piece, nullptr) << name;
        const QPointF from(4, piece->height() / 2.0);
        const QPointF to(piece->width() - 4, piece->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, from, from, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(piece, &press);
        QMouseEvent drag(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(piece, &drag);
        QMouseEvent release(QEvent::MouseButtonRelease, to, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(piece, &release);
        QApplication::clipboard()->clear();
        for (int second = 1; second <= 3; ++second) {
            content.show(tick(snapshot, second), at(second), false);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        ASSERT_FALSE(piece.isNull()) << name << ": the code was made anew";
        EXPECT_TRUE(piece->selected()) << name;
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QCoreApplication::sendEvent(piece, &copy);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), code) << name;
    }
}

// One question, one presentation: the cable offer and the Wi-Fi question are put as in
// the other windows, each code whole in one capsule.
TEST(PanelContent, QuestionsShowTheirCodeWholeInOnePiece) {
    const auto offer = panel::CableOfferRow::of(offering().status());
    ASSERT_TRUE(offer);
    for (const auto& [name, snapshot, title, code] :
         std::vector<std::tuple<const char*, PanelSnapshot, std::string, std::string>>{
             {"cable", offering(), "Allow Vesk XT Studio?", offer->code},
             {"wifi", asking("1A2B-3C4D"), "Allow Studio iPad?", "1A2B-3C4D"}}) {
        PanelContent content({});
        content.show(snapshot, at(0), false);
        auto* row = content.findChild<PairingQuestionRow*>();
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->accessibleName().toStdString(), title) << name;
        const auto codes = row->findChildren<dirida_zurudidor_design::MacCode*>();
        ASSERT_EQ(codes.size(), 1) << name;
        EXPECT_EQ(codes[0]->accessibleName(),
                  dirida_zurudidor_design::MacCode::spokenLabel("Code", QString::fromStdString(code)))
            << name;
    }
}

// The panel's pieces: the brand disc in the header, the hairline, the footer's commands
// as whole rows with their shortcuts, and the activity row's text before its graph.
TEST(PanelContent, HeaderDividerFooterAndActivityRow) {
    PanelSurface surface;
    auto* content = new PanelContent({}, &surface);
    surface.layout()->addWidget(content);
    auto snapshot = tick(waiting(), 4);
    snapshot.rows.deepRecordingOn = true;
    snapshot.markShortcutWorks = true;
    content->show(snapshot, at(0), true);
    laidOut(surface);
    EXPECT_EQ(surface.width(), 340);
    EXPECT_NE(content->findChild<dirida_zurudidor_design::BrandCircle*>("brandDisc"), nullptr);
    auto* divider = content->findChild<QWidget*>("divider");
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->height(), 1);
    const auto items =
        content->findChild<QWidget*>("footer")->findChildren<dirida_zurudidor_design::MacMenuItem*>();
    ASSERT_EQ(items.size(), 3);
    for (auto* item : items) {
        EXPECT_GE(item->width(), item->sizeHint().width())
            << item->accessibleName().toStdString() << " is cut";
        EXPECT_EQ(item->QWidget::height(), dirida_zurudidor_design::MacMenuItem::height);
        EXPECT_GT(item->y(),
                  divider->mapTo(content, QPoint()).y() - item->parentWidget()->mapTo(content, QPoint()).y());
    }
    auto* rate = content->findChild<QLabel*>("activityText");
    auto* graph = content->findChild<Sparkline*>("sparkline");
    ASSERT_NE(graph, nullptr);
    EXPECT_LT(rate->mapTo(content, QPoint()).x(), graph->mapTo(content, QPoint()).x())
        << "the rate, then the graph";
    EXPECT_EQ(graph->height(), 20);
    EXPECT_GE(graph->width(), 44);
    EXPECT_LE(graph->width(), 76);
    auto* row = content->findChild<QWidget*>("activityRow");
    ASSERT_NE(row, nullptr);
    // The graph sits at the row's trailing edge, 12 points in, as wide as it may be; the
    // gap between the text and the graph takes the rest.
    QWidget* control = graph->parentWidget();
    const int graphRight = graph->mapTo(content, QPoint(graph->width(), 0)).x();
    const int controlRight = control->mapTo(content, QPoint(control->width(), 0)).x();
    const int rowRight = row->mapTo(content, QPoint(row->width(), 0)).x();
    EXPECT_EQ(graphRight + 12, controlRight) << "the graph keeps 12 points of room after it";
    EXPECT_EQ(controlRight + dirida_zurudidor_design::MacTile::metrics({}).trailing, rowRight)
        << "its control reaches the tile's trailing padding";
    EXPECT_EQ(graph->width(), Sparkline::maximumWidth);
    const int rateRight = rate->mapTo(content, QPoint(rate->width(), 0)).x();
    EXPECT_GT(graph->mapTo(content, QPoint()).x() - rateRight, 12) << "not right after the text";
}

// "Screen · stretched" takes the room the other statistics spare: it is shown whole.
TEST(PanelContent, TheMappingStatisticFits) {
    PanelSurface surface;
    auto* content = new PanelContent({}, &surface);
    surface.layout()->addWidget(content);
    auto snapshot = waiting();
    morvit_receiver::ReceiverStatus::Mapping mapping;
    mapping.aspectCorrect = false;
    snapshot.rows.status.mapping = mapping;
    content->show(snapshot, at(0), true);
    laidOut(surface);
    auto* stats = content->findChild<dirida_zurudidor_design::MacStats*>("stats");
    ASSERT_EQ(stats->items().size(), 3U);
    ASSERT_EQ(stats->items()[0].value, QString("Screen · stretched"));
    const auto cells = stats->cellRects();
    const double padding = 14;
    EXPECT_GE(
        cells[0].width() - 2 * padding,
        QFontMetricsF(dirida_zurudidor_design::macFont(15, 500)).horizontalAdvance(stats->items()[0].value));
    EXPECT_DOUBLE_EQ(cells[2].right(), stats->width()) << "the cells still share the strip";
}

// Rows that come between rows already shown take their place in the fixed order, and
// "Pause input" follows the model's pause.
TEST(PanelContent, ArrivingRowsKeepTheFixedOrderAndThePauseFollowsTheModel) {
    PanelContent content({});
    auto snapshot = displaying(false);
    snapshot.rows.keyRequest = duroro_daved_core::KeyChord{6, tablet_protocol::KeyModifiers{4}};
    content.show(snapshot, at(0), false);
    snapshot.rows.accessibilityGranted = false;
    snapshot.rows.status.wifiAllow = asking("1A2B-3C4D").rows.status.wifiAllow;
    snapshot.paused = true;
    content.show(snapshot, at(1), false);
    auto* rows = content.findChild<QWidget*>("rows");
    std::vector<QString> order;
    for (int i = 0; i < rows->layout()->count(); ++i) {
        order.push_back(rows->layout()->itemAt(i)->widget()->objectName());
    }
    const auto named = [](panel::PanelRow::Kind kind) {
        return QString("row%1").arg(static_cast<int>(kind));
    };
    EXPECT_EQ(order, (std::vector<QString>{"keyRequestRow", "wifiAllowRow",
                                           named(panel::PanelRow::Kind::accessibility),
                                           named(panel::PanelRow::Kind::display), "pauseInput"}));
    EXPECT_TRUE(content.findChild<dirida_zurudidor_design::MacToggleRow*>("pauseInput")->isOn());
    snapshot.paused = false;
    content.show(snapshot, at(2), false);
    EXPECT_FALSE(content.findChild<dirida_zurudidor_design::MacToggleRow*>("pauseInput")->isOn());
}

// Turning liquid to solid redraws the panel in the solid material.
TEST(PanelContent, TheSolidMaterialRedrawsThePanel) {
    PanelSurface surface;
    auto* content = new PanelContent({}, &surface);
    surface.layout()->addWidget(content);
    auto snapshot = waiting();
    content->show(snapshot, at(0), true);
    surface.adjustSize();
    const QImage liquid = surface.grab().toImage();
    snapshot.menuGlass = dirida_zurudidor_core::MenuGlass::solid;
    content->show(snapshot, at(1), true);
    EXPECT_EQ(surface.environment().menuGlass, dirida_zurudidor_core::MenuGlass::solid);
    auto* tile = content->findChild<dirida_zurudidor_design::MacTile*>("deviceRow");
    EXPECT_EQ(tile->environment().menuGlass, dirida_zurudidor_core::MenuGlass::solid);
    EXPECT_NE(surface.grab().toImage(), liquid);
}

// Rows that come move in, rows that go move out and stay until they have; a change of
// content in place does not move.
TEST(PanelContent, RowsArriveAndLeaveWithTheirMotion) {
    PanelContent content({});
    content.show(waiting(), at(0), false);
    content.show(asking("1A2B-3C4D"), at(1), false);
    QPointer<QWidget> row = content.findChild<QWidget*>("wifiAllowRow");
    ASSERT_NE(row, nullptr);
    auto* arriving = qobject_cast<dirida_zurudidor_design::MotionEffect*>(row->graphicsEffect());
    ASSERT_NE(arriving, nullptr) << "the new row arrives";
    content.show(waiting(), at(2), false);
    ASSERT_FALSE(row.isNull()) << "the row leaves with its motion";
    EXPECT_TRUE(row->testAttribute(Qt::WA_TransparentForMouseEvents));
    QEventLoop loop;
    QTimer::singleShot(800, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(row.isNull()) << "and is gone once it has left";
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

// A press as the display server reports it, in its pixels, at a place in points (the
// screen's top-left corner is the origin of both), made at `made` when the monitor says.
platform::pointer_monitor::ButtonPress pressAt(QPointF points, std::uint8_t button = 1,
                                               std::optional<Instant> made = std::nullopt) {
    const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    std::optional<base::ClosedRange<Instant>> when;
    if (made) {
        when = base::ClosedRange{*made, *made};
    }
    return {static_cast<std::int16_t>(std::lround(points.x() * ratio)),
            static_cast<std::int16_t>(std::lround(points.y() * ratio)), button, when};
}

// A glide the test steps by hand: it records the heights it is aimed at (and moves while
// one differs from the window's); a step sets the owned height and puts it on the window
// through the panel, as the application's glide does, or sets a frame whose top edge has
// drifted, as a frame source that resizes from the bottom would; `arrive` ends the glide.
struct FakeGlide final : HeightGlide {
    QWidget* window = nullptr;
    std::function<void(int)> setHeight;
    std::function<void()> rested;
    int resets = 0;
    bool gliding = false;
    std::vector<double> aims;
    dirida_zurudidor_core::MacMotion::HeightOwner owned;

    void attach(QWidget* to, std::function<void(int)> set, std::function<void()> rest) override {
        window = to;
        setHeight = std::move(set);
        rested = std::move(rest);
    }
    void reset() override {
        ++resets;
        gliding = false;
        owned.owned.reset();
    }
    void glide(double contentHeight) override {
        aims.push_back(contentHeight);
        gliding = gliding || contentHeight != window->height();
    }
    bool moving() const override { return gliding; }
    void arrive() {
        take(static_cast<int>(aims.back()));
        gliding = false;
        rested();
    }
    const dirida_zurudidor_core::MacMotion::HeightOwner& owner() const override { return owned; }
    void step(int height, int drift) {
        owned.set(height, true);
        const QRect frame = window->geometry();
        window->setGeometry(frame.x(), frame.y() + drift, frame.width(), height);
    }
    void take(int height) {
        owned.set(height, true);
        setHeight(height);
    }
};

struct PanelFixture : ::testing::Test {
    FakeGlide* glide = nullptr;
    double clock = 0;
    int reads = 0;
    PanelSnapshot snapshot = waiting();
    Clicks clicks;
    std::vector<bool> shown;
    // What the panel's clicks asked of the model.
    std::vector<bool> paused;
    std::vector<panel::FooterItem::Command> commands;
    std::unique_ptr<MenuPanel> panel;
    const panel::ScreenRect screen{0, 0, 1280, 800};

    void SetUp() override {
        MenuPanel::Parts parts;
        parts.actions.setPaused = [this](bool on) { paused.push_back(on); };
        parts.actions.footer = [this](panel::FooterItem::Command command) { commands.push_back(command); };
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
        if (cut) {
            parts.translucent = [] { return false; };
        }
        panel = std::make_unique<MenuPanel>(std::move(parts));
    }
    bool gliding = false;
    // No compositing manager: the window is cut to its outline.
    bool cut = false;
    void press(const panel::ScreenRect& item) { panel->toggle(item, {item.x, item.y}, screen); }
};

TEST_F(PanelFixture, PlacedUnderTheItemWithTheArrowClampedNearEitherEdge) {
    for (const auto& item : {panel::ScreenRect{1250, 0, 24, 24}, panel::ScreenRect{4, 0, 24, 24}}) {
        press(item);
        ASSERT_TRUE(panel->isVisible());
        const auto expected = panel::PanelPlacement::make(item, {item.x, item.y}, screen);
        EXPECT_EQ(panel->placement(), expected);
        EXPECT_EQ(panel->pos(), QPoint(static_cast<int>(expected.x), static_cast<int>(expected.pin.y)));
        EXPECT_GE(panel->x(), 0);
        EXPECT_LE(panel->x() + panel->width(), 1280);
        auto* surface = panel->findChild<PanelSurface*>();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->arrow(), (panel::ArrowPlace{panel::ArrowSide::top, item.midX() - panel->x()}))
            << "the arrow at the item's middle";
        panel->closePanel();
        clock += 1;
    }
    EXPECT_EQ(shown, (std::vector<bool>{true, false, true, false}));
}

// A tray along any edge of the screen: the panel opens on the screen, 3 points from the
// item on the side facing it, with the arrow's strip on that side and the content beside it.
TEST_F(PanelFixture, OnTheScreenBesideTheItemWhateverEdgeTheTrayIsOn) {
    using Side = panel::ArrowSide;
    struct Case {
        const char* name;
        panel::ScreenRect item;
        Side side;
    };
    for (const Case& c :
         {Case{"top", {600, 0, 24, 24}, Side::top}, Case{"bottom", {600, 776, 24, 24}, Side::bottom},
          Case{"bottom-right corner", {1256, 776, 24, 24}, Side::bottom},
          Case{"left, low", {0, 600, 24, 24}, Side::left},
          Case{"right, high", {1256, 100, 24, 24}, Side::right}}) {
        press(c.item);
        ASSERT_TRUE(panel->isVisible()) << c.name;
        EXPECT_EQ(panel->placement().side, c.side) << c.name;
        const QRect frame = panel->geometry();
        EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(frame)) << c.name << ": " << frame.x() << "," << frame.y()
                                                            << " " << frame.width() << "x" << frame.height();
        const QRect item(static_cast<int>(c.item.x), static_cast<int>(c.item.y), 24, 24);
        const int strip = static_cast<int>(panel::ArrowOutline::arrowHeight);
        QRect stripRect;
        switch (c.side) {
            case Side::top:
                EXPECT_EQ(frame.top(), item.bottom() + 1 + 3) << c.name;
                stripRect = QRect(0, 0, frame.width(), strip);
                break;
            case Side::bottom:
                EXPECT_EQ(frame.bottom() + 1, item.top() - 3) << c.name;
                stripRect = QRect(0, frame.height() - strip, frame.width(), strip);
                break;
            case Side::left:
                EXPECT_EQ(frame.left(), item.right() + 1 + 3) << c.name;
                stripRect = QRect(0, 0, strip, frame.height());
                break;
            case Side::right:
                EXPECT_EQ(frame.right() + 1, item.left() - 3) << c.name;
                stripRect = QRect(frame.width() - strip, 0, strip, frame.height());
                break;
        }
        auto* surface = panel->findChild<PanelSurface*>();
        EXPECT_EQ(surface->arrow(),
                  panel->placement().arrowFor({static_cast<double>(frame.x()), static_cast<double>(frame.y()),
                                               static_cast<double>(frame.width()),
                                               static_cast<double>(frame.height())}))
            << c.name;
        EXPECT_EQ(surface->geometry(), panel->rect()) << c.name;
        // The content keeps its width and lies beside the strip, never under the arrow.
        const QRect content(panel->content()->mapTo(panel.get(), QPoint()), panel->content()->size());
        EXPECT_EQ(content.width(), static_cast<int>(panel::PanelPlacement::width)) << c.name;
        EXPECT_FALSE(content.intersects(stripRect)) << c.name;
        EXPECT_TRUE(panel->rect().contains(content)) << c.name;
        panel->closePanel();
        clock += 1;
    }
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
    clock = 5;
    press({600, 0, 24, 24});
    ASSERT_TRUE(clicks.fake->watching());
    clicks.fake->press(pressAt(panel->geometry().center()));
    EXPECT_TRUE(panel->isShown());
    // One made before the panel opened, told of only now, was no click elsewhere on it.
    clicks.fake->press(pressAt(QPoint(10, 700), 1, at(clock - 0.5)));
    EXPECT_TRUE(panel->isShown());
    clicks.fake->press(pressAt(QPoint(10, 700), 3));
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

// However many rows ask, the panel stays on the screen: the header and the footer are
// fixed and the middle scrolls with the thin scroller.
TEST_F(PanelFixture, ATallPanelStaysOnTheScreenAndItsRowsScroll) {
    snapshot = pairing(4);
    snapshot.rows.status.pairingQR = longQr;
    snapshot.rows.status.macFingerprintHex = offering().rows.status.macFingerprintHex;
    snapshot.rows.status.cableOffer = offering().rows.status.cableOffer;
    snapshot.rows.accessibilityGranted = false;
    press({600, 0, 24, 24});
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->geometry().bottom() + 1, 800 - 6)
        << "the panel reaches 6 points above the screen's bottom";
    auto* footer = panel->findChild<QWidget*>("footer");
    ASSERT_NE(footer, nullptr);
    const QRect footerOnPanel(footer->mapTo(panel.get(), QPoint()), footer->size());
    EXPECT_TRUE(panel->rect().contains(footerOnPanel)) << "Settings and Quit stay in view";
    auto* area = panel->content()->scrollArea();
    auto* bar = area->verticalScrollBar();
    EXPECT_NE(qobject_cast<dirida_zurudidor_design::SubtleScroller*>(bar), nullptr);
    EXPECT_GT(bar->maximum(), 0) << "the rows scroll";
    auto* pause = panel->findChild<QWidget*>("pauseInput");
    area->ensureWidgetVisible(pause);
    const QRect shown(pause->mapTo(area->viewport(), QPoint()), pause->size());
    EXPECT_TRUE(area->viewport()->rect().contains(shown)) << "Pause input scrolls into view";

    // A short panel does not scroll.
    panel->closePanel();
    clock += 1;
    snapshot = waiting();
    press({600, 0, 24, 24});
    EXPECT_EQ(panel->content()->scrollArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(panel->content()->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// Without a compositing manager whatever the panel leaves transparent comes out black on
// an X screen: there the window is cut to its arrowed outline, at each height it takes;
// with one the window stays whole and its edges blend.
TEST(PanelShape, WithoutCompositingTheWindowIsCutToItsOutline) {
    bool translucent = false;
    double clock = 0;
    MenuPanel::Parts parts;
    parts.now = [&clock] { return at(clock); };
    parts.read = [] { return waiting(); };
    parts.translucent = [&translucent] { return translucent; };
    MenuPanel panel(std::move(parts));
    const panel::ScreenRect screen{0, 0, 1280, 800};
    const auto open = [&](double itemX) {
        const panel::ScreenRect item{itemX, 0, 24, 24};
        panel.toggle(item, {item.x, item.y}, screen);
        ASSERT_TRUE(panel.isVisible());
    };
    const auto reopen = [&](double itemX) {
        panel.closePanel();
        clock += 1;
        open(itemX);
    };
    const auto cutAt = [&panel](int height) {
        const int w = panel.width();
        const auto tip = static_cast<int>(panel.findChild<PanelSurface*>()->arrow().offset);
        const QRegion mask = panel.mask();
        EXPECT_TRUE(mask.contains(QPoint(w / 2, height / 2))) << height;
        EXPECT_TRUE(mask.contains(QPoint(tip, 5))) << "the arrow at " << tip << ", " << height;
        EXPECT_TRUE(mask.contains(QPoint(w / 2, height - 3))) << "the bottom edge, " << height;
        for (const QPoint outside :
             {QPoint(0, 9), QPoint(w - 1, 9), QPoint(0, height - 1), QPoint(w - 1, height - 1),
              QPoint(tip - 30, 4), QPoint(tip + 30, 4), QPoint(w / 2, height)}) {
            EXPECT_FALSE(mask.contains(outside))
                << outside.x() << "," << outside.y() << " of height " << height;
        }
    };
    open(600);
    const int height = panel.height();
    cutAt(height);
    // Opened again under an item further left: the same height, the arrow elsewhere.
    reopen(60);
    ASSERT_EQ(panel.height(), height);
    ASSERT_LT(panel.findChild<PanelSurface*>()->arrow().offset, 100);
    cutAt(height);
    // A new height (the glide's, or grown content) cuts the window afresh.
    const QRect frame = panel.geometry();
    panel.setGeometry(frame.x(), frame.y(), frame.width(), frame.height() + 90);
    ASSERT_EQ(panel.height(), height + 90);
    cutAt(panel.height());

    // Opened again, at the same height, with a compositing manager running: the whole window shows.
    reopen(600);
    ASSERT_EQ(panel.height(), height);
    EXPECT_FALSE(panel.mask().isEmpty());
    panel.closePanel();
    clock += 1;
    translucent = true;
    open(600);
    ASSERT_EQ(panel.height(), height);
    EXPECT_TRUE(panel.mask().isEmpty());

    // Off X (here the offscreen platform, as on Wayland) windows are always composited,
    // whatever the X display beside it runs.
    testing_fixtures::FakeTrayDock uncomposited;
    EXPECT_TRUE(MenuPanel::translucentBeside(uncomposited));
}

// Whether `widget` shows whole: inside the middle's visible part and inside the window.
::testing::AssertionResult showsWhole(MenuPanel& panel, QWidget* widget) {
    if (widget == nullptr) {
        return ::testing::AssertionFailure() << "not there";
    }
    auto* viewport = panel.content()->scrollArea()->viewport();
    const QRect inView(widget->mapTo(viewport, QPoint()), widget->size());
    const QRect inWindow(widget->mapTo(&panel, QPoint()), widget->size());
    if (!viewport->rect().contains(inView) || !panel.rect().contains(inWindow)) {
        return ::testing::AssertionFailure()
               << widget->objectName().toStdString() << " at " << inView.y() << ".." << inView.bottom()
               << " of a middle " << viewport->height() << " tall, " << inWindow.y() << ".." << inWindow.bottom()
               << " of a window " << panel.height() << " tall";
    }
    return ::testing::AssertionSuccess();
}

// A pairing question that comes while the panel is open, in a panel whose middle scrolls,
// is brought into view with its answers, as the settings window brings its offer, and kept
// there as the rest of the panel changes around it (the QR tile coming above it) until the
// user scrolls; a question waiting when the panel opens is shown the same way.
TEST_F(PanelFixture, AQuestionIsScrolledIntoViewWholeAndKeptThere) {
    struct Case {
        const char* name;
        std::function<void(PanelSnapshot&)> ask;
        const char* answers[3];
    };
    const Case cases[] = {
        {"a cable offer",
         [](PanelSnapshot& s) {
             s.rows.status.macFingerprintHex = offering().rows.status.macFingerprintHex;
             s.rows.status.cableOffer = offering().rows.status.cableOffer;
         },
         {"cableAllow", "cableNotNow", "cableCode"}},
        {"a Wi-Fi question",
         [](PanelSnapshot& s) { s.rows.status.wifiAllow = asking("1A2B-3C4D").rows.status.wifiAllow; },
         {"wifiAllow", "wifiNotNow", "wifiCode"}},
    };
    // The question's answers and its code, whole in view.
    const auto answersShow = [this](const Case& c) {
        for (const char* name : c.answers) {
            EXPECT_TRUE(showsWhole(*panel, panel->findChild<QWidget*>(name))) << name;
        }
    };
    // Status first without the pairing tile, which comes after the question.
    const auto before = [] {
        auto s = waiting();
        s.rows.accessibilityGranted = false;
        s.rows.display = displaying(false).rows.display;
        return s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snapshot = before();
        press({600, 0, 24, 24});
        ASSERT_TRUE(panel->isShown());
        auto* area = panel->content()->scrollArea();
        auto* bar = area->verticalScrollBar();
        c.ask(snapshot);
        panel->refresh();
        runEventsFor(50);
        answersShow(c);
        // The pairing tile with its QR code comes above the question on a later notice.
        const auto tile = pairing(4);
        snapshot.rows.status.wifi = tile.rows.status.wifi;
        snapshot.rows.status.pairingCode = tile.rows.status.pairingCode;
        snapshot.rows.status.pairingQR = longQr;
        snapshot.rows.status.pairingAttemptsLeft = tile.rows.status.pairingAttemptsLeft;
        panel->refresh();
        runEventsFor(50);
        ASSERT_NE(panel->findChild<QWidget*>("pairingTile"), nullptr);
        ASSERT_GT(bar->maximum(), 0) << "the middle scrolls";
        answersShow(c);
        // Scrolled no further than that: the question's row ends at the bottom of the middle.
        QWidget* row = panel->findChild<QWidget*>(c.answers[0]);
        while (row->parentWidget() != nullptr && row->parentWidget()->objectName() != "rows") {
            row = row->parentWidget();
        }
        EXPECT_EQ(row->mapTo(area->viewport(), QPoint(0, row->height())).y(), area->viewport()->height());

        // Scrolled back by the user: the panel stays where the user left it, whatever comes
        // that is not a new question.
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        ASSERT_EQ(bar->value(), 0);
        snapshot.rows.status.packets += 1;
        panel->refresh();
        snapshot.rows.status.pairingAttemptsLeft = 3;
        panel->refresh();
        runEventsFor(50);
        EXPECT_EQ(bar->value(), 0);

        // Opened again with the question waiting: it shows whole, its answers in view.
        panel->closePanel();
        clock += 1;
        press({600, 0, 24, 24});
        runEventsFor(50);
        answersShow(c);
        panel->closePanel();
        clock += 1;
    }
}

// The first opening on a question already waiting, the panel made afresh: the question
// shows whole, over a tray on any edge.
TEST_F(PanelFixture, AQuestionWaitingAtTheFirstOpeningShowsWhole) {
    snapshot = pairing(4);
    snapshot.rows.status.pairingQR = longQr;
    snapshot.rows.accessibilityGranted = false;
    snapshot.rows.display = displaying(false).rows.display;
    snapshot.rows.status.macFingerprintHex = offering().rows.status.macFingerprintHex;
    snapshot.rows.status.cableOffer = offering().rows.status.cableOffer;
    press({600, 0, 24, 24});
    runEventsFor(50);
    ASSERT_GT(panel->content()->scrollArea()->verticalScrollBar()->maximum(), 0) << "the middle scrolls";
    for (const char* name : {"cableAllow", "cableNotNow", "cableCode"}) {
        EXPECT_TRUE(showsWhole(*panel, panel->findChild<QWidget*>(name))) << name;
    }
}

// Beside a tray down a side of the screen, its item at mid-height, the whole content shows:
// the panel slides up to stay on the screen, the QR code whole, the arrow at the item.
TEST_F(PanelFixture, BesideAMidHeightItemTheWholePanelShowsItsArrowAtTheItem) {
    snapshot = pairing(4);
    snapshot.rows.status.pairingQR = longQr;
    for (const panel::ScreenRect item : {panel::ScreenRect{0, 386, 28, 28}, panel::ScreenRect{1252, 386, 28, 28}}) {
        press(item);
        runEventsFor(20);
        ASSERT_TRUE(panel->isVisible());
        const QRect frame = panel->geometry();
        EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_EQ(panel->content()->scrollArea()->verticalScrollBar()->maximum(), 0) << "nothing is cut";
        EXPECT_TRUE(showsWhole(*panel, panel->findChild<QWidget*>("pairingQR")));
        const auto arrow = panel->findChild<PanelSurface*>()->arrow();
        EXPECT_EQ(arrow.side, item.x == 0 ? panel::ArrowSide::left : panel::ArrowSide::right);
        EXPECT_NEAR(frame.y() + arrow.offset, item.midY(), 1) << "the arrow at the item";
        panel->closePanel();
        clock += 1;
    }
}

// Cut to its outline, the window keeps the arrow on the side facing the item: over a tray
// at the bottom of the screen the tip points down, beside one on the left or right sideways.
TEST(PanelShape, TheCutFollowsTheArrowsSide) {
    double clock = 0;
    MenuPanel::Parts parts;
    parts.now = [&clock] { return at(clock); };
    parts.read = [] { return waiting(); };
    parts.translucent = [] { return false; };
    MenuPanel panel(std::move(parts));
    const panel::ScreenRect screen{0, 0, 1280, 800};
    struct Case {
        const char* name;
        panel::ScreenRect item;
    };
    for (const Case& c : {Case{"bottom", {600, 776, 24, 24}}, Case{"left", {0, 300, 24, 24}},
                          Case{"right", {1256, 600, 24, 24}}}) {
        panel.toggle(c.item, {c.item.x, c.item.y}, screen);
        ASSERT_TRUE(panel.isVisible()) << c.name;
        const int w = panel.width();
        const int h = panel.height();
        const QRegion mask = panel.mask();
        // The tip, in the window, and the four corners of the window, all outside the body.
        const QPoint tip =
            QPoint(static_cast<int>(c.item.x + 12), static_cast<int>(c.item.y + 12)) - panel.pos();
        QPoint inTip;
        QPoint pastTip;
        QPoint oppositeStrip;
        switch (panel.placement().side) {
            case panel::ArrowSide::bottom:
                inTip = {tip.x(), h - 5};
                pastTip = {tip.x() + 30, h - 4};
                oppositeStrip = {tip.x(), 4};
                break;
            case panel::ArrowSide::left:
                inTip = {5, tip.y()};
                pastTip = {4, tip.y() + 30};
                oppositeStrip = {w - 4, tip.y()};
                break;
            case panel::ArrowSide::right:
                inTip = {w - 5, tip.y()};
                pastTip = {w - 4, tip.y() - 30};
                oppositeStrip = {4, tip.y()};
                break;
            case panel::ArrowSide::top:
                ADD_FAILURE() << c.name << " opened under its item";
                break;
        }
        EXPECT_TRUE(mask.contains(QPoint(w / 2, h / 2))) << c.name;
        EXPECT_TRUE(mask.contains(inTip)) << c.name << ": the arrow at " << inTip.x() << "," << inTip.y();
        EXPECT_TRUE(mask.contains(oppositeStrip)) << c.name << ": the body reaches the far edge";
        for (const QPoint outside :
             {pastTip, QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)}) {
            EXPECT_FALSE(mask.contains(outside)) << c.name << ": " << outside.x() << "," << outside.y();
        }
        panel.closePanel();
        clock += 1;
    }
}

// Scrolled down and closed, the panel opens again with its rows at the top.
TEST_F(PanelFixture, EachOpeningStartsAtTheTopOfItsRows) {
    snapshot = pairing(4);
    snapshot.rows.status.pairingQR = longQr;
    snapshot.rows.display = displaying(false).rows.display;
    snapshot.rows.accessibilityGranted = false;
    snapshot.rows.deepRecordingOn = true;
    for (const auto& close : std::vector<std::function<void()>>{
             [this] { panel->closePanel(); },
             [this] {
                 press({600, 0, 24, 24});
             },
             [this] {
                 QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                 QApplication::sendEvent(panel.get(), &escape);
             }}) {
        press({600, 0, 24, 24});
        ASSERT_TRUE(panel->isShown());
        auto* bar = panel->content()->scrollArea()->verticalScrollBar();
        EXPECT_EQ(bar->value(), 0);
        ASSERT_GT(bar->maximum(), 0);
        bar->setValue(bar->maximum());
        close();
        ASSERT_FALSE(panel->isShown());
        clock += 1;
        press({600, 0, 24, 24});
        ASSERT_TRUE(panel->isShown());
        EXPECT_EQ(bar->value(), 0) << "the device row is in view again";
        auto* device = panel->findChild<QWidget*>("deviceRow");
        ASSERT_NE(device, nullptr);
        EXPECT_GE(device->mapTo(panel->content()->scrollArea()->viewport(), QPoint()).y(), 0);
        panel->closePanel();
        clock += 1;
    }
}

// What of `widget` shows on `top`: its rectangle cut by every widget it lies in (a scrolled
// middle shows only what its viewport holds).
QRect shownPart(QWidget* widget, QWidget* top) {
    QRect shown(widget->mapTo(top, QPoint()), widget->size());
    for (QWidget* parent = widget->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        shown &= QRect(parent->mapTo(top, QPoint()), parent->size());
        if (parent == top) {
            break;
        }
    }
    return shown;
}

// Settings that are not kept are said whole, without scrolling, whatever the middle holds:
// in the first minutes with the start's pairing code and QR code, with other attention
// rows, on a large and on a small screen.
TEST_F(PanelFixture, TheSettingsNoticeShowsWholeUnderTheStartsCode) {
    snapshot = pairing(4);
    snapshot.rows.status.pairingQR = longQr;
    snapshot.rows.accessibilityGranted = false;
    snapshot.rows.display = displaying(false).rows.display;
    snapshot.rows.preferencesNotice =
        "Vesk XT can’t save its settings (create folder /home/ann/.config/vesk-xt: Not a directory), so "
        "changes last only until it quits. Move aside the file /home/ann/.config/vesk-xt: Vesk XT needs a "
        "folder there; settings you change after that are kept.";
    for (const panel::ScreenRect& screen :
         {panel::ScreenRect{0, 0, 1280, 800}, panel::ScreenRect{0, 0, 1024, 600},
          panel::ScreenRect{0, 0, 800, 480}}) {
        SCOPED_TRACE(screen.height);
        const panel::ScreenRect item{600, 0, 24, 24};
        panel->toggle(item, {item.x, item.y}, screen);
        ASSERT_TRUE(panel->isShown());
        QApplication::processEvents();
        ASSERT_GT(panel->content()->scrollArea()->verticalScrollBar()->maximum(), 0) << "the middle scrolls";
        auto* row = panel->findChild<QWidget*>("settingsNoticeRow");
        ASSERT_NE(row, nullptr);
        ASSERT_GT(row->height(), 0);
        EXPECT_EQ(shownPart(row, panel.get()), QRect(row->mapTo(panel.get(), QPoint()), row->size()))
            << "the notice is whole in the panel's view";
        auto* device = panel->findChild<QWidget*>("deviceRow");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(row->mapTo(panel.get(), QPoint(row->width(), 0)).x(),
                  device->mapTo(panel.get(), QPoint(device->width(), 0)).x())
            << "its right edge lines up with the scrolled rows'";
        // Scrolling the middle leaves it where it is.
        auto* bar = panel->content()->scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
        EXPECT_EQ(shownPart(row, panel.get()).size(), row->size());
        panel->closePanel();
        clock += 1;
    }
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
    const int top = static_cast<int>(panel->placement().pin.y);
    EXPECT_EQ(opened.y(), top);
    EXPECT_EQ(panel->pin(), (panel::PanelPin{panel->placement().pin.y, false, {}}));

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
    EXPECT_LT(glide->aims.back(), panel->height()) << ::testing::PrintToString(glide->aims);
    auto* surface = panel->findChild<PanelSurface*>();
    surface->parentWidget()->layout()->activate();
    EXPECT_EQ(surface->geometry(), panel->rect());
    EXPECT_EQ(panel->content()->y(), static_cast<int>(panel::ArrowOutline::arrowHeight));

    // Closing forgets the glide and the anchor; a new opening starts at the content's height.
    const int resets = glide->resets;
    panel->closePanel();
    EXPECT_GT(glide->resets, resets);
    EXPECT_FALSE(panel->pin());
    clock += 1;
    snapshot = waiting();
    press(item);
    EXPECT_EQ(panel->geometry(), opened);
}

// Over a tray at the bottom of the screen the bottom edge is pinned 3 points over the item:
// the panel grows and shrinks upwards, whatever frames the glide hands it.
TEST_F(GlidingPanel, OverABottomTrayTheBottomEdgeIsPinned) {
    const panel::ScreenRect item{600, 776, 24, 24};
    press(item);
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->pin(), (panel::PanelPin{773, true, {}}));
    const QRect opened = panel->geometry();
    EXPECT_EQ(opened.bottom() + 1, 773);
    snapshot = asking("1A2B-3C4D");
    panel->refresh();
    ASSERT_EQ(glide->aims.size(), 1U);
    for (const auto& [height, drift] :
         {std::pair{opened.height() + 40, 0}, {static_cast<int>(glide->aims.back()), -25}}) {
        glide->step(height, drift);
        EXPECT_EQ(panel->height(), height);
        EXPECT_EQ(panel->geometry().bottom() + 1, 773) << height;
    }
    EXPECT_LT(panel->y(), opened.y()) << "grown upwards";
}

// A row comes while the panel is open: until the height has glided to the content's, the
// content keeps its own height at the top (every row drawn whole where it will be at rest,
// the window's edge uncovering the footer) and the panel takes no click, inside it or on the
// part it is uncovering. The same when the row goes and the panel shrinks. At rest, clicks do
// what is under them, and one below the panel closes it.
TEST_F(GlidingPanel, RowsStayWholeAndClicksWaitWhileTheHeightGlides) {
    press({600, 0, 24, 24});
    const QRect opened = panel->geometry();
    const auto place = [this](const char* name) {
        QWidget* part = panel->findChild<QWidget*>(name);
        EXPECT_NE(part, nullptr) << name;
        return part != nullptr ? QRect(part->mapTo(panel.get(), QPoint()), part->size()) : QRect();
    };
    const QRect pauseBefore = place("pauseInput");
    const QString settings =
        QString("footer%1").arg(static_cast<int>(panel::FooterItem::Command::openSettings));
    const QRect settingsBefore = place(settings.toLatin1().constData());
    ASSERT_TRUE(panel->rect().contains(settingsBefore));

    snapshot = asking("1A2B-3C4D");
    panel->refresh();
    ASSERT_TRUE(glide->moving());
    EXPECT_TRUE(panel->holdsClicks());
    const int grown = static_cast<int>(glide->aims.back());
    ASSERT_GT(grown, opened.height());
    // Half way: every row whole at its place at rest, the window's edge cutting the content.
    glide->take((opened.height() + grown) / 2);
    QApplication::processEvents();
    auto* content = panel->content();
    EXPECT_EQ(content->y(), static_cast<int>(panel::ArrowOutline::arrowHeight));
    EXPECT_EQ(content->height(), content->restHeight()) << "the content is never squeezed";
    const QRect pauseGliding = place("pauseInput");
    auto* pauseRow = panel->findChild<QWidget*>("pauseInput");
    EXPECT_EQ(shownPart(pauseRow, content).size(), pauseRow->size())
        << "Pause input is drawn whole in the content (the window's edge may not have reached it)";
    EXPECT_GT(pauseGliding.top(), pauseBefore.bottom()) << "under the new row, where it stays";
    EXPECT_GT(place(settings.toLatin1().constData()).top(), pauseGliding.bottom()) << "Settings… under it";
    // Clicks where Pause input and Settings… were land on nothing, and keep the panel open.
    content->wake(Instant::max());
    for (const QRect& before : {pauseBefore, settingsBefore}) {
        clickAt(*panel, before.center());
        clicks.fake->press(pressAt(panel->mapToGlobal(before.center())));
    }
    // So does a press on the part the window is still uncovering, outside its frame now, and
    // the loss of the focus a window manager may answer it with.
    const QPoint uncovering(panel->x() + 100, panel->geometry().bottom() + 20);
    clicks.fake->press(pressAt(uncovering));
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(panel.get(), &deactivate);
    runEventsFor(400);
    EXPECT_TRUE(panel->isShown());
    EXPECT_TRUE(paused.empty());
    EXPECT_TRUE(commands.empty());
    // Near the end of the glide the window shows Pause input where it rests: a click on it
    // waits all the same.
    glide->take(grown - 1);
    QApplication::processEvents();
    ASSERT_TRUE(panel->rect().contains(pauseGliding.center()));
    clickAt(*panel, pauseGliding.center());
    EXPECT_TRUE(paused.empty()) << "a click on Pause input before rest";

    glide->arrive();
    EXPECT_FALSE(panel->holdsClicks());
    EXPECT_EQ(place("pauseInput"), pauseGliding) << "nothing moved as the window came to rest";
    clickAt(*panel, pauseGliding.center());
    EXPECT_EQ(paused, std::vector<bool>{true}) << "at rest a click does what is under it";

    // The row goes: while it closes, what is under it stays drawn whole (the middle keeps the
    // room the row still takes), and the panel shrinks; a press where its foot was waits too.
    snapshot = waiting();
    panel->refresh();
    for (const int ms : {0, 60, 120}) {
        runEventsFor(ms);
        EXPECT_EQ(shownPart(pauseRow, content).size(), pauseRow->size()) << ms << " ms into the row's going";
    }
    letRowsLeave();
    ASSERT_TRUE(glide->moving());
    const QPoint oldFoot(panel->x() + 100, panel->geometry().bottom() - 10);
    glide->take(opened.height());
    clicks.fake->press(pressAt(oldFoot));
    EXPECT_TRUE(panel->isShown()) << "a click on where the panel was is held, not taken for one elsewhere";
    const Instant gliding = at(clock);
    clock += 0.1;
    glide->arrive();
    // The monitor tells of a press a moment after it was made, on a busy machine long after:
    // one made while the panel glided is held however late it is told of; one without a time
    // of its own may have been made in the second before.
    clock += 0.9;
    clicks.fake->press(pressAt(oldFoot));
    EXPECT_TRUE(panel->isShown()) << "a press told of 0.9 s after the rest, where the panel was";
    clock += 2;
    clicks.fake->press(pressAt(oldFoot, 1, gliding));
    EXPECT_TRUE(panel->isShown()) << "a press told of 3 s after it was made while the panel glided";
    clicks.fake->press(pressAt(oldFoot, 1, at(clock - 0.5)));
    EXPECT_FALSE(panel->isShown()) << "at rest, the same place is elsewhere";
}

// A press under way when a change starts the panel gliding was aimed at what was there: its
// release, during the glide or after it, clicks nothing, however the pointer moves meanwhile.
TEST_F(GlidingPanel, APressMadeBeforeTheGlideClicksNothingWhenReleased) {
    press({600, 0, 24, 24});
    panel->content()->wake(Instant::max());
    auto* pauseRow = panel->findChild<QWidget*>("pauseInput");
    ASSERT_NE(pauseRow, nullptr);
    const auto send = [pauseRow](QEvent::Type type, Qt::MouseButtons buttons) {
        const QPointF middle = QRectF(pauseRow->rect()).center();
        QMouseEvent event(type, middle, pauseRow->mapToGlobal(middle), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(pauseRow, &event);
    };
    for (const bool releasedGliding : {true, false}) {
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        snapshot = releasedGliding ? asking("1A2B-3C4D") : waiting();
        panel->refresh();
        letRowsLeave();
        ASSERT_TRUE(panel->holdsClicks());
        send(QEvent::MouseMove, Qt::LeftButton);
        if (!releasedGliding) {
            glide->arrive();
            panel->content()->wake(Instant::max());
        }
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        EXPECT_TRUE(paused.empty()) << (releasedGliding ? "released while gliding" : "released at rest");
        if (releasedGliding) {
            glide->arrive();
            panel->content()->wake(Instant::max());
        }
    }
    // A press and its release with no change between click.
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(paused, std::vector<bool>{true});
}

// A key goes to the focused control only where a click on it would: not while the panel glides
// (nor, by the same rule, while the parts a change moved settle); Escape closes it all the same.
TEST_F(GlidingPanel, KeysLandOnlyWhereClicksWould) {
    press({600, 0, 24, 24});
    panel->content()->wake(Instant::max());
    auto* pauseRow = panel->findChild<QWidget*>("pauseInput");
    ASSERT_NE(pauseRow, nullptr);
    pauseRow->setFocus();
    QWindow* window = panel->windowHandle();
    ASSERT_NE(window, nullptr);
    snapshot = asking("1A2B-3C4D");
    panel->refresh();
    ASSERT_TRUE(panel->holdsClicks());
    for (const auto key : {Qt::Key_Space, Qt::Key_Return}) {
        QTest::keyClick(window, key);
    }
    EXPECT_TRUE(paused.empty()) << "keys while the panel glides";
    glide->arrive();
    ASSERT_FALSE(panel->holdsClicks());
    panel->content()->wake(Instant::max());
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_EQ(paused, std::vector<bool>{true}) << "at rest a key does what it is for";
    snapshot = waiting();
    panel->refresh();
    letRowsLeave();
    ASSERT_TRUE(panel->holdsClicks());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(panel->isShown());
}

// A window manager takes the focus away for a press on the desktop. A held press (where the
// panel was while it glided) answers for the loss, however late the click monitor would tell
// of it: the panel has the monitor tell of what it has first, and keeps open. A loss no held
// press answers for closes the panel at once, gliding or not.
TEST_F(GlidingPanel, LosingTheFocusClosesUnlessAHeldPressTookIt) {
    QEvent deactivate(QEvent::WindowDeactivate);
    const auto openAndGrow = [&] {
        clock += 1;
        snapshot = waiting();
        press({600, 0, 24, 24});
        // The window system's own news of the opening first.
        runEventsFor(50);
        snapshot = asking("1A2B-3C4D");
        panel->refresh();
        ASSERT_TRUE(panel->holdsClicks());
    };
    openAndGrow();
    const QPoint uncovering(panel->x() + 100, panel->geometry().bottom() + 20);
    for (const bool withTime : {true, false}) {
        clicks.fake->pressLate(pressAt(uncovering, 1, withTime ? std::optional(at(clock)) : std::nullopt));
        clock += 0.3;
        QApplication::sendEvent(panel.get(), &deactivate);
        EXPECT_TRUE(panel->isShown()) << "a held press told of after the loss it brought, "
                                      << (withTime ? "with" : "without") << " its time";
    }
    // Each held press answers for one loss.
    QApplication::sendEvent(panel.get(), &deactivate);
    EXPECT_FALSE(panel->isShown());
    // Gliding, a loss no press answers for closes at once.
    openAndGrow();
    QApplication::sendEvent(panel.get(), &deactivate);
    EXPECT_FALSE(panel->isShown());
    // A held press long before does not answer for a later loss either.
    openAndGrow();
    clicks.fake->press(pressAt(uncovering));
    ASSERT_TRUE(panel->isShown());
    clock += 1.1;
    QApplication::sendEvent(panel.get(), &deactivate);
    EXPECT_FALSE(panel->isShown());
    // Nor does one of the last opening.
    openAndGrow();
    clicks.fake->press(pressAt(uncovering));
    panel->closePanel();
    clock += 0.3;
    press({600, 0, 24, 24});
    ASSERT_TRUE(panel->isShown());
    QApplication::sendEvent(panel.get(), &deactivate);
    EXPECT_FALSE(panel->isShown());
    // A press elsewhere told of late closes the panel before the loss is looked at.
    openAndGrow();
    clicks.fake->pressLate(pressAt(QPoint(10, 700)));
    QApplication::sendEvent(panel.get(), &deactivate);
    EXPECT_FALSE(panel->isShown());
    EXPECT_FALSE(clicks.fake->watching());
}

// Closed while its height glides, the panel opens again taking clicks: the hold ends with
// the panel that had it.
TEST_F(GlidingPanel, ClosedWhileGlidingItOpensAgainTakingClicks) {
    press({600, 0, 24, 24});
    runEventsFor(50);
    snapshot = asking("1A2B-3C4D");
    panel->refresh();
    ASSERT_TRUE(panel->holdsClicks());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(panel.get(), &escape);
    ASSERT_FALSE(panel->isShown());
    clock += 1;
    press({600, 0, 24, 24});
    ASSERT_TRUE(panel->isShown());
    EXPECT_FALSE(panel->holdsClicks());
    panel->content()->wake(Instant::max());
    auto* pauseRow = panel->findChild<QWidget*>("pauseInput");
    ASSERT_NE(pauseRow, nullptr);
    clickAt(*panel, pauseRow->mapTo(panel.get(), pauseRow->rect().center()));
    EXPECT_EQ(paused, std::vector<bool>{true});
}

// A press the click monitor reports is in the display server's pixels; the panel is placed in
// points. At 1x, 1.5x and 2x (the test's registrations run it at each scale) a press on the
// panel, on its header where nothing answers or on a row, keeps it open, and a press beside it
// closes it.
TEST_F(PanelFixture, APressOnThePanelKeepsItOpenAtEveryScale) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    const double ratio = primary->devicePixelRatio();
    const QByteArray asked = qgetenv("QT_SCALE_FACTOR");
    EXPECT_DOUBLE_EQ(ratio, asked.isEmpty() ? 1.0 : asked.toDouble()) << "the scale the test runs at";
    const QRect area = primary->geometry();
    const panel::ScreenRect points{static_cast<double>(area.x()), static_cast<double>(area.y()),
                                   static_cast<double>(area.width()), static_cast<double>(area.height())};
    const panel::ScreenRect item{points.maxX() - 60, points.y, 24, 24};
    panel->toggle(item, {item.x, item.y}, points);
    ASSERT_TRUE(panel->isShown());
    const QRect frame = panel->geometry();
    auto* header = panel->findChild<QWidget*>("header");
    ASSERT_NE(header, nullptr);
    for (const QPoint at :
         {header->mapToGlobal(header->rect().center()), frame.center(),
          QPoint(frame.left() + 1, frame.bottom() - 1), QPoint(frame.right() - 1, frame.top() + 1)}) {
        clicks.fake->press(pressAt(at));
        EXPECT_TRUE(panel->isShown())
            << "a press at " << at.x() << "," << at.y() << " in a panel at " << frame.x() << "," << frame.y()
            << " " << frame.width() << "x" << frame.height() << ", " << ratio << "x";
    }
    clicks.fake->press(pressAt(QPoint(frame.left() - 4, frame.center().y())));
    EXPECT_FALSE(panel->isShown()) << "a press beside the panel closes it";
}

// A gliding panel cut to its outline.
struct CutGlidingPanel : PanelFixture {
    void SetUp() override {
        gliding = true;
        cut = true;
        PanelFixture::SetUp();
    }
};

// A window manager frames the panel's window at the screen's corner and tells of that place
// before it moves the frame to where the window was asked to go. The panel takes what the
// window system tells as news (the arrow, and the cut around it, follow the window) and asks
// nothing back; what it sets afterwards, each height of a glide, stands at its placement.
TEST_F(CutGlidingPanel, APlaceTheWindowSystemTellsOfIsNotAskedBack) {
    // Beside a tray down the left side, low: the panel stands on the item, its bottom edge pinned.
    press({0, 600, 24, 24});
    ASSERT_EQ(panel->placement().side, panel::ArrowSide::left);
    ASSERT_TRUE(panel->pin() && panel->pin()->bottom);
    const QRect placed = panel->geometry();
    ASSERT_EQ(placed.x(), 27);
    const auto frameOf = [](const QRect& rect) {
        return panel::ScreenRect{static_cast<double>(rect.x()), static_cast<double>(rect.y()),
                                 static_cast<double>(rect.width()), static_cast<double>(rect.height())};
    };
    auto* surface = panel->findChild<PanelSurface*>();
    ASSERT_NE(surface, nullptr);
    const auto cutAsAimed = [&] {
        return panel->mask() ==
               QRegion(PanelSurface::outline(panel->size(), surface->arrow()).toFillPolygon().toPolygon(),
                       Qt::WindingFill);
    };
    ASSERT_TRUE(cutAsAimed());

    // The window system's own change: the window's platform geometry, told back as a move.
    QWindow* window = panel->windowHandle();
    ASSERT_NE(window, nullptr);
    const QRect corner(QPoint(0, 0), placed.size());
    window->setGeometry(corner);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->geometry(), corner) << "heard";
    EXPECT_EQ(window->geometry(), corner) << "and not asked back";
    EXPECT_EQ(surface->arrow(), panel->placement().arrowFor(frameOf(corner)));
    EXPECT_TRUE(cutAsAimed());

    // The content grows meanwhile: the glide's heights go on the window at the placement.
    snapshot = asking("1A2B-3C4D");
    panel->refresh();
    ASSERT_EQ(glide->aims.size(), 1U);
    for (const int height : {placed.height() + 40, static_cast<int>(glide->aims.back())}) {
        glide->take(height);
        const int top = static_cast<int>(panel->pin()->topFor(height));
        EXPECT_EQ(window->geometry(), QRect(27, top, placed.width(), height)) << height;
        EXPECT_EQ(surface->arrow(), panel->placement().arrowFor(frameOf(panel->geometry()))) << height;
        EXPECT_TRUE(cutAsAimed()) << height;
    }
}

// Under a top tray each of the glide's heights keeps the placement's top-left, and the cut
// follows the new size.
TEST_F(CutGlidingPanel, UnderATopTrayTheCutFollowsEachHeight) {
    press({600, 0, 24, 24});
    ASSERT_TRUE(panel->pin() && !panel->pin()->bottom);
    const QRect placed = panel->geometry();
    auto* surface = panel->findChild<PanelSurface*>();
    ASSERT_NE(surface, nullptr);
    for (const int height : {placed.height() + 40, placed.height() + 90, placed.height() - 30}) {
        glide->take(height);
        EXPECT_EQ(panel->geometry(), QRect(placed.topLeft(), QSize(placed.width(), height)));
        EXPECT_EQ(panel->mask(),
                  QRegion(PanelSurface::outline(panel->size(), surface->arrow()).toFillPolygon().toPolygon(),
                          Qt::WindingFill))
            << height;
    }
}

TEST_F(PanelFixture, WithoutAGlideContentOverABottomTrayGrowsUpwardsAtOnce) {
    press({600, 776, 24, 24});
    const QRect opened = panel->geometry();
    snapshot = asking("1A2B-3C4D");
    panel->refresh();
    EXPECT_GT(panel->height(), opened.height());
    EXPECT_EQ(panel->geometry().bottom(), opened.bottom());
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
    letRowsLeave();
    EXPECT_EQ(panel.findChild<QWidget*>("cableOfferRow"), nullptr);
    EXPECT_FALSE(panel.content()->cableAnswerOpen());
    panel.closePanel();
}

// A settings file that cannot be written: the open panel says so, as the settings window does.
TEST_F(TrayModelTest, TheSettingsFilesNoticeShowsInThePanel) {
    auto model = started();
    TrayPanel tray(model, {}, nullptr);
    tray.toggleAt(QRect(600, 0, 24, 24));
    auto& panel = tray.panel();
    ASSERT_TRUE(panel.isShown());
    EXPECT_EQ(panel.findChild<QWidget*>("footnote"), nullptr);
    defaults.failWrites(true);
    model->setUseUSB(false);
    main.runUntilIdle();
    ASSERT_TRUE(model->preferencesNotice());
    EXPECT_EQ(PanelSnapshot::read(*model).rows.preferencesNotice, model->preferencesNotice());
    auto* row = panel.findChild<QWidget*>("settingsNoticeRow");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->accessibleName().toStdString(), panel::PanelRowList::settingsNoticeTitle);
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
    letRowsLeave();
    EXPECT_EQ(button(panel, "displayResume"), nullptr);
    panel.closePanel();
}

// The key request and the pairing key's rows answer through the model as the settings window does.
TEST_F(TrayModelTest, KeyAndPairingKeyRowsAnswerThroughTheModel) {
    auto model = started();
    TrayPanel tray(model, {}, nullptr);
    const duroro_daved_core::KeyChord chord{4, tablet_protocol::KeyModifiers{4}};
    sink(morvit_receiver::ReceiverEvent::keyChordRefused(chord));
    morvit_receiver::ReceiverStatus status;
    status.keychainApproval = morvit_receiver::ReceiverStatus::KeychainApproval::needed;
    sink(morvit_receiver::ReceiverEvent::status(status));
    main.runUntilIdle();
    tray.toggleAt(QRect(600, 0, 24, 24));
    auto& panel = tray.panel();
    ASSERT_NE(panel.findChild<QWidget*>("keyRequestRow"), nullptr);
    journal.clear();
    button(panel, "linkKeyAllow")->click();
    button(panel, "linkKeyNew")->click();
    main.runUntilIdle();
    EXPECT_EQ(only("receiver.retryKeychain").size(), 1U);
    EXPECT_EQ(only("receiver.renewPairingKey"), std::vector<std::string>{"receiver.renewPairingKey none"});
    status.keychainLock = morvit_receiver::ReceiverStatus::KeychainLock::keyringOtherKey;
    sink(morvit_receiver::ReceiverEvent::status(status));
    main.runUntilIdle();
    letRowsLeave();
    // The row changed its question: past its pause it takes the click.
    panel.content()->wake(Instant::max());
    button(panel, "linkKeyUseFound")->click();
    main.runUntilIdle();
    EXPECT_EQ(only("receiver.useFoundPairingKey").size(), 1U);
    button(panel, "allowKey")->click();
    main.runUntilIdle();
    EXPECT_FALSE(model->keyRequests().pending);
    EXPECT_EQ(model->allowedKeys().chords.size(), 1U);
    letRowsLeave();
    EXPECT_EQ(panel.findChild<QWidget*>("keyRequestRow"), nullptr) << "answered, the row goes";
    panel.closePanel();
}

// The mark's ink: the colour the tray asks its icons to use, rimmed when it hardly stands out
// from the ground the tray shows behind the item; where the tray names none, a light mark
// with a dark rim. No desktop colour scheme enters into it.
TEST(TrayInk, TheTraysColourRimmedWhereItIsFaintElseARimmedMark) {
    const QColor light = dirida_zurudidor_design::MacColor::text();
    const std::optional<QColor> unknown;
    const QColor darkTray(32, 32, 34);
    const QColor lightTray(236, 236, 238);
    const std::vector<std::tuple<const char*, std::optional<QColor>, std::optional<QColor>, TrayPanel::Ink>>
        cases{
            {"black", QColor(0, 0, 0), unknown, {QColor(0, 0, 0), false}},
            {"white", QColor(255, 255, 255), unknown, {QColor(255, 255, 255), false}},
            {"blue", QColor(0x20, 0x80, 0xC0), unknown, {QColor(0x20, 0x80, 0xC0), false}},
            {"half transparent: the colour alone",
             QColor(10, 20, 30, 128),
             unknown,
             {QColor(10, 20, 30), false}},
            {"white on a dark tray", QColor(255, 255, 255), darkTray, {QColor(255, 255, 255), false}},
            {"dark grey on a light tray", QColor(46, 52, 54), lightTray, {QColor(46, 52, 54), false}},
            {"its own ground's colour", darkTray, darkTray, {darkTray, true}},
            {"near a dark ground", QColor(48, 48, 52), darkTray, {QColor(48, 48, 52), true}},
            {"near a light ground", QColor(220, 220, 222), lightTray, {QColor(220, 220, 222), true}},
            // Contrast 2.95: just under the least that goes plain.
            {"grey on black", QColor(88, 88, 88), QColor(0, 0, 0), {QColor(88, 88, 88), true}},
            // Contrast 3.05: just over it.
            {"a lighter grey on black", QColor(90, 90, 90), QColor(0, 0, 0), {QColor(90, 90, 90), false}},
            {"ground not a colour", darkTray, QColor(), {darkTray, false}},
            {"none", std::nullopt, unknown, {light, true}},
            {"none on a dark tray", std::nullopt, darkTray, {light, true}},
            {"not a colour", QColor(), unknown, {light, true}},
        };
    for (const auto& [name, tray, ground, ink] : cases) {
        EXPECT_EQ(TrayPanel::inkFor(tray, ground), ink) << name;
    }
}

// The ratio of the standard's relative luminances: 21 between black and white, 1 between a
// colour and itself, the same whichever comes first.
TEST(TrayInk, ContrastRatios) {
    const struct {
        QColor a;
        QColor b;
        double ratio;
    } cases[] = {
        {QColor(0, 0, 0), QColor(255, 255, 255), 21.0}, {QColor(255, 255, 255), QColor(0, 0, 0), 21.0},
        {QColor(32, 32, 34), QColor(32, 32, 34), 1.0},  {QColor(118, 118, 118), QColor(255, 255, 255), 4.54},
        {QColor(255, 0, 0), QColor(0, 0, 0), 5.25},     {QColor(0, 255, 0), QColor(0, 0, 0), 15.3},
        {QColor(0, 0, 255), QColor(0, 0, 0), 2.44},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01)
            << c.a.name().toStdString() << c.b.name().toStdString();
    }
}

// Counts the pixels of the item laid on a ground that stand out by more than 100 grey levels
// from the ground, or from `from` when given, within `area` (the whole item when empty).
int standingOut(const QImage& item, QRgb ground, QRect area = {}, std::optional<QRgb> from = {}) {
    QImage on(item.size(), QImage::Format_ARGB32_Premultiplied);
    on.fill(ground);
    QPainter painter(&on);
    painter.drawImage(QPoint(), item);
    painter.end();
    if (area.isEmpty()) {
        area = on.rect();
    }
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += std::abs(qGray(on.pixel(x, y)) - qGray(from.value_or(ground))) > 100 ? 1 : 0;
        }
    }
    return count;
}

// The rimmed mark reads on a light and on a dark tray alike; a plain light mark does not
// read on a light one.
TEST(TrayInk, ARimmedMarkReadsOnLightAndDarkTrays) {
    const QColor light = dirida_zurudidor_design::MacColor::text();
    for (const bool lit : {false, true}) {
        const QImage rimmed = TrayPanel::itemImage({light, true}, lit, 22, 1);
        EXPECT_GT(standingOut(rimmed, qRgb(236, 236, 238)), 20) << "light tray, lit " << lit;
        EXPECT_GT(standingOut(rimmed, qRgb(32, 32, 34)), 20) << "dark tray, lit " << lit;
    }
    // Lit, the mark itself shows on the light ground, on a tray as light as the ground too.
    const QImage lit = TrayPanel::itemImage({light, true}, true, 22, 1);
    const QRect middle = lit.rect().adjusted(6, 6, -6, -6);
    for (const QRgb tray : {qRgb(236, 236, 238), qRgb(255, 255, 255), qRgb(32, 32, 34)}) {
        EXPECT_GT(standingOut(lit, tray, middle, light.rgb()), 12) << qGray(tray);
    }
    EXPECT_LT(standingOut(TrayPanel::itemImage({light, false}, false, 22, 1), qRgb(236, 236, 238)), 5);
}

// A tray that names a colour close to its own ground: the mark keeps a rim (light around a
// dark mark, dark around a light one) and reads there, plain and lit.
TEST(TrayInk, AColourCloseToTheTraysGroundStillReads) {
    for (const QRgb ground : {qRgb(32, 32, 34), qRgb(236, 236, 238), qRgb(60, 90, 160)}) {
        for (const int step : {0, 12}) {
            const QColor named = QColor(ground).lighter(100 + step);
            const TrayPanel::Ink ink = TrayPanel::inkFor(named, QColor(ground));
            for (const bool lit : {false, true}) {
                EXPECT_GT(standingOut(TrayPanel::itemImage(ink, lit, 22, 1), ground), 20)
                    << QColor(ground).name().toStdString() << " +" << step << " lit " << lit;
            }
        }
    }
}

using platform::tray_dock::Dock;
using platform::tray_dock::Edge;
using platform::tray_dock::Embedding;
using platform::tray_dock::Rgb;
using testing_fixtures::FakeTrayDock;

// The item takes the tray's own colour whatever scheme the desktop names: a dark scheme
// over a light tray that asks for dark icons gives a dark mark, not a white one on light.
// A change of the desktop's look, and each opening of the panel, asks the tray again.
TEST_F(TrayModelTest, TheItemTakesTheTraysColourWhateverSchemeTheDesktopNames) {
    auto model = started();
    dirida_zurudidor_design::DesktopLookFeed desktop;
    desktop.set({.dark = true, .reduceMotion = false, .schemeStated = true});
    auto owned = std::make_unique<FakeTrayDock>();
    FakeTrayDock& dock = *owned;
    dock.colour = Rgb{0, 0, 0};
    TrayPanel tray(model, {}, nullptr, nullptr, &desktop, std::move(owned));
    const auto shown = [&tray] {
        const QImage image = tray.item().icon().pixmap(QSize(22, 22), 1.0).toImage();
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const auto drawn = [](const TrayPanel::Ink& ink) {
        return TrayPanel::itemImage(ink, false, 22, 1).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const TrayPanel::Ink onLight{QColor(0, 0, 0), false};
    const TrayPanel::Ink onDark{QColor(255, 255, 255), false};
    const TrayPanel::Ink rimmed{dirida_zurudidor_design::MacColor::text(), true};
    EXPECT_EQ(tray.ink(), onLight) << "prefer-dark over a light tray";
    EXPECT_EQ(shown(), drawn(onLight));
    // The desktop turns light while the tray turns dark: the tray is asked again.
    dock.colour = Rgb{255, 255, 255};
    int before = dock.colourQuestions;
    desktop.set({.dark = false, .reduceMotion = false, .schemeStated = true});
    EXPECT_GT(dock.colourQuestions, before);
    EXPECT_EQ(tray.ink(), onDark) << "prefer-light over a dark tray";
    EXPECT_EQ(shown(), drawn(onDark));
    ASSERT_NE(drawn(onDark), drawn(onLight));
    // A tray that names no colour: the rimmed mark, whatever the scheme.
    dock.colour.reset();
    desktop.set({.dark = true, .reduceMotion = false, .schemeStated = true});
    EXPECT_EQ(tray.ink(), rimmed);
    EXPECT_EQ(shown(), drawn(rimmed));
    // The tray set its colours since: the next opening finds out.
    dock.colour = Rgb{0, 0, 0};
    before = dock.colourQuestions;
    tray.toggleAt(QRect(600, 0, 24, 24));
    EXPECT_GT(dock.colourQuestions, before);
    EXPECT_EQ(tray.ink(), onLight);
    tray.panel().closePanel();
    EXPECT_EQ(shown(), drawn(tray.ink()));
}

// The tray's colours set or changed after the item docked, or another tray taking over, reach
// the mark while the panel stays closed: the dock's watch tells.
TEST_F(TrayModelTest, TheMarkFollowsTheTraysColoursWithoutThePanelOpening) {
    auto model = started();
    auto owned = std::make_unique<FakeTrayDock>();
    FakeTrayDock& dock = *owned;
    TrayPanel item(model, {}, nullptr, nullptr, nullptr, std::move(owned));
    ASSERT_TRUE(dock.watching());
    const TrayPanel::Ink rimmed{dirida_zurudidor_design::MacColor::text(), true};
    ASSERT_EQ(item.ink(), rimmed);
    for (const Rgb colour : {Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{0x20, 0x80, 0xC0}}) {
        dock.colour = colour;
        dock.tellChanged();
        EXPECT_EQ(item.ink(), (TrayPanel::Ink{QColor(colour.red, colour.green, colour.blue), false}));
    }
    EXPECT_FALSE(item.panel().isShown());
    const QImage shown = item.item().icon().pixmap(QSize(22, 22), 1.0).toImage();
    EXPECT_EQ(
        shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
        TrayPanel::itemImage(item.ink(), false, 22, 1).convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// A window of the program's that the dock says a tray holds, shown and placed.
struct DockedWindow {
    QWidget window;
    explicit DockedWindow(FakeTrayDock& dock, std::optional<Dock> place = std::nullopt) {
        window.setGeometry(10, 10, 22, 22);
        dock.embeddings[static_cast<std::uint32_t>(window.winId())] = Embedding::docked;
        if (place) {
            dock.docks[static_cast<std::uint32_t>(window.winId())] = *place;
        }
    }
};

// The ground the tray shows behind the item decides the rim of a colour it names, read again
// whenever the ink is, at the item's place as the dock has it now.
TEST_F(TrayModelTest, TheMarkKeepsItsRimOnAGroundCloseToTheTraysColour) {
    auto model = started();
    dirida_zurudidor_design::DesktopLookFeed desktop;
    auto owned = std::make_unique<FakeTrayDock>();
    FakeTrayDock& dock = *owned;
    dock.colour = Rgb{250, 250, 250};
    dock.ground = Rgb{240, 240, 240};
    const Dock place{{1200, 300, 28, 84}, {1202, 329, 24, 24}, Edge::right};
    DockedWindow docked(dock, place);
    TrayPanel item(model, {}, nullptr, nullptr, &desktop, std::move(owned));
    docked.window.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(item.itemWindow(), &docked.window);
    EXPECT_EQ(item.ink(), (TrayPanel::Ink{QColor(250, 250, 250), true}));
    ASSERT_FALSE(dock.groundQuestions.empty());
    EXPECT_EQ(dock.groundQuestions.back(), place.item);
    dock.ground = Rgb{30, 30, 30};
    desktop.set({.dark = true, .reduceMotion = false, .schemeStated = true});
    EXPECT_EQ(item.ink(), (TrayPanel::Ink{QColor(250, 250, 250), false}));
}

// The item's own window is the one the dock says a tray holds, whatever its class or name;
// the ground is read again each time it is shown, placed or sized (a docking brings all
// three at once: read once for them), and not for other events of that window or for
// other windows, which are asked about once.
TEST_F(TrayModelTest, TheGroundIsReadAgainWhenTheTrayPlacesTheItem) {
    auto model = started();
    dirida_zurudidor_design::DesktopLookFeed desktop;
    auto owned = std::make_unique<FakeTrayDock>();
    FakeTrayDock& dock = *owned;
    dock.colour = Rgb{250, 250, 250};
    dock.ground = Rgb{240, 240, 240};
    TrayPanel item(model, {}, nullptr, nullptr, &desktop, std::move(owned));
    QCoreApplication::processEvents();
    // An ordinary window of the program, bearing the name of Qt's own tray item class.
    QWidget another;
    another.setObjectName("QSystemTrayIconSys");
    another.show();
    another.move(300, 300);
    QCoreApplication::processEvents();
    another.move(320, 300);
    another.resize(200, 120);
    QCoreApplication::processEvents();
    EXPECT_EQ(std::count(dock.embeddingQuestions.begin(), dock.embeddingQuestions.end(),
                         static_cast<std::uint32_t>(another.winId())),
              1)
        << "window management places it: asked once";
    EXPECT_EQ(item.itemWindow(), nullptr);
    const int atStart = dock.colourQuestions;
    DockedWindow docked(dock, Dock{{0, 0, 30, 30}, {2, 2, 26, 26}, std::nullopt});
    docked.window.show();
    docked.window.move(20, 10);
    docked.window.resize(24, 26);
    QCoreApplication::processEvents();
    EXPECT_EQ(item.itemWindow(), &docked.window);
    EXPECT_EQ(dock.colourQuestions, atStart + 1) << "docked";
    QEvent other(QEvent::User);
    QCoreApplication::sendEvent(&docked.window, &other);
    another.move(340, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(dock.colourQuestions, atStart + 1) << "other events, other windows";
    docked.window.move(60, 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(dock.colourQuestions, atStart + 2) << "placed again";
    EXPECT_EQ(item.ink(), (TrayPanel::Ink{QColor(250, 250, 250), true}));
}

// A window outside window management that no tray holds yet is not the item's: it is
// asked about again when it is placed, and taken once a tray has docked it.
TEST_F(TrayModelTest, TheItemsWindowIsTakenOnceATrayDocksIt) {
    auto model = started();
    auto owned = std::make_unique<FakeTrayDock>();
    FakeTrayDock& dock = *owned;
    TrayPanel item(model, {}, nullptr, nullptr, nullptr, std::move(owned));
    QWidget window;
    window.setGeometry(0, 0, 22, 22);
    const auto id = static_cast<std::uint32_t>(window.winId());
    dock.embeddings[id] = Embedding::loose;
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(item.itemWindow(), nullptr);
    dock.embeddings[id] = Embedding::docked;
    window.move(4, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(item.itemWindow(), &window);
}

// A press on the item places the panel at the item's place as the dock has it at the press,
// facing the edge the tray keeps: a tray down the right side whose item Qt never heard the
// place of.
TEST_F(TrayModelTest, APressOnTheItemPlacesThePanelWhereTheDockHasTheItem) {
    auto model = started();
    auto owned = std::make_unique<FakeTrayDock>();
    FakeTrayDock& dock = *owned;
    TrayPanel tray(model, {}, nullptr, nullptr, nullptr, std::move(owned));
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->devicePixelRatio(), 1.0);
    const QRect area = screen->availableGeometry();
    const int right = area.x() + area.width();
    const Dock place{
        {right - 28, area.y() + 100, 28, 200}, {right - 26, area.y() + 250, 24, 24}, Edge::right};
    DockedWindow docked(dock, place);
    docked.window.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(tray.itemWindow(), &docked.window);
    tray.toggleAtItem();
    ASSERT_TRUE(tray.panel().isShown());
    EXPECT_EQ(tray.panel().placement().side, panel::ArrowSide::right);
    EXPECT_DOUBLE_EQ(tray.panel().placement().target, area.y() + 250 + 12);
    tray.panel().closePanel();
    // The tray moved its window since: the next press (past the reopening guard) finds the
    // item where it is now.
    dock.docks[static_cast<std::uint32_t>(docked.window.winId())].item.y += 40;
    runEventsFor(300);
    tray.toggleAtItem();
    ASSERT_TRUE(tray.panel().isShown());
    EXPECT_DOUBLE_EQ(tray.panel().placement().target, area.y() + 290 + 12);
    tray.panel().closePanel();
}

// The tray at the bottom of the screen: the panel opens over the item, on the screen.
TEST_F(TrayModelTest, APressOnAnItemAtTheBottomOfTheScreenOpensThePanelOverIt) {
    auto model = started();
    TrayPanel tray(model, {}, nullptr);
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    const QRect item(area.center().x(), area.bottom() + 1 - 24, 24, 24);
    tray.toggleAt(item);
    ASSERT_TRUE(tray.panel().isShown());
    const QRect frame = tray.panel().geometry();
    EXPECT_TRUE(area.contains(frame))
        << frame.y() << "+" << frame.height() << " on a screen " << area.height() << " high";
    EXPECT_EQ(frame.bottom() + 1, item.top() - 3);
    EXPECT_EQ(tray.panel().placement().side, panel::ArrowSide::bottom);
    tray.panel().closePanel();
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

// The item as a tray draws it at 1x, 1.5x and 2x: its icon painted into the item's place (19
// points of a 28 pixel slot at 1.5x) at the screen's pixel ratio. Along the tablet's top and
// bottom edges, and along the top of the lit capsule, every pixel is wholly the mark's, the
// rim's or the tray's: no band of part-covered pixels (at 1.5x a picture made for 2x and
// scaled down, or a rim moved by 1.5 pixels, leaves grey bands there).
TEST_F(TrayModelTest, TheItemIsSharpAtEveryScale) {
    auto model = started();
    TrayPanel tray(model, {}, nullptr);
    ASSERT_TRUE(tray.ink().rimmed) << "no tray colour: the light mark with its dark rim";
    for (const bool lit : {false, true}) {
        if (lit) {
            // A mark lights the closed item for a moment: long enough to draw it.
            tray.flashMark();
            ASSERT_TRUE(tray.highlighted());
        }
        for (const double scale : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::to_string(scale) + (lit ? " lit" : " plain"));
            QImage place(QSize(28, 28), QImage::Format_ARGB32_Premultiplied);
            place.setDevicePixelRatio(scale);
            place.fill(Qt::transparent);
            {
                QPainter painter(&place);
                tray.item().icon().paint(&painter, QRect(QPoint(), QSize(28, 28) / scale));
            }
            // The picture's own square in the slot: the item's 22 points, or the whole slot
            // where it is smaller, in its middle.
            const int side = std::min(28, static_cast<int>(TrayPanel::itemSize * scale));
            const QRect drawn((28 - side) / 2, (28 - side) / 2, side, side);
            // Columns across the straight middle of the tablet's top and bottom edges, in the
            // bands those edges lie in (lit, down to the capsule's own edges).
            const double inset = std::round(side * (lit ? 0.2 : 0.1));
            const double u = (side - 2 * inset) / 16;
            const std::pair<double, double> bands[] = {{lit ? 0 : inset + 1 * u, inset + 4.2 * u},
                                                       {inset + 11.8 * u, lit ? side : inset + 15 * u}};
            std::vector<QRgb> looked;
            for (int x = drawn.left() + static_cast<int>(inset + 6 * u); x <= drawn.left() + inset + 10 * u;
                 ++x) {
                for (const auto& [from, to] : bands) {
                    for (int y = drawn.top() + static_cast<int>(from); y < drawn.top() + to; ++y) {
                        looked.push_back(place.pixel(x, y));
                    }
                }
            }
            ASSERT_GT(looked.size(), 20U);
            // Covered pixels are the ink's or the rim's: the lightest and the darkest there.
            int light = 0;
            int dark = 255;
            for (const QRgb pixel : looked) {
                if (qAlpha(pixel) == 255) {
                    light = std::max(light, qGray(pixel));
                    dark = std::min(dark, qGray(pixel));
                }
            }
            int parts = 0;
            int blends = 0;
            for (const QRgb pixel : looked) {
                const int alpha = qAlpha(pixel);
                parts += alpha > 8 && alpha < 247 ? 1 : 0;
                blends += alpha >= 247 && qGray(pixel) > dark + 12 && qGray(pixel) < light - 12 ? 1 : 0;
            }
            EXPECT_GT(light - dark, 150) << "the ink and its rim";
            EXPECT_EQ(parts, 0) << "part-covered pixels along the edges, of " << looked.size();
            EXPECT_EQ(blends, 0) << "ink and rim blended into grey, of " << looked.size();
        }
    }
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
    auto keyRows = waiting();
    keyRows.rows.keyRequest = duroro_daved_core::KeyChord{6, tablet_protocol::KeyModifiers{4}};
    keyRows.rows.status.keychainApproval = morvit_receiver::ReceiverStatus::KeychainApproval::stillRefused;
    keyRows.rows.deepRecordingOn = true;
    keyRows.markShortcutWorks = true;
    auto solid = live;
    solid.menuGlass = dirida_zurudidor_core::MenuGlass::solid;
    // A locked keyring that may hold a newer list, named; the key found in the keyring
    // beside the key files in use, offered.
    auto lockedCopy = waiting();
    lockedCopy.rows.status.keychainApproval = morvit_receiver::ReceiverStatus::KeychainApproval::needed;
    lockedCopy.rows.status.keychainLock = morvit_receiver::ReceiverStatus::KeychainLock::locked;
    lockedCopy.rows.status.keychainLockedCopies = {"Old keys"};
    auto keyFound = waiting();
    keyFound.rows.status.keyFoundElsewhere = "0a1b2c3d";
    const std::vector<std::pair<QString, PanelSnapshot>> states{{"panel_waiting", waiting()},
                                                                {"panel_pairing", pairing(4)},
                                                                {"panel_wifi_allow", asking("1A2B-3C4D")},
                                                                {"panel_cable_offer", offering()},
                                                                {"panel_display_live", displaying(false)},
                                                                {"panel_display_stopped", displaying(true)},
                                                                {"panel_pulse_chip", liveOnWifi()},
                                                                {"panel_live", live},
                                                                {"panel_key_rows", keyRows},
                                                                {"panel_solid", solid},
                                                                {"panel_locked_copy", lockedCopy},
                                                                {"panel_key_found", keyFound}};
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

// The tray item on a dark and on a light desktop panel, plain and lit, at 1x, 1.5x and 2x:
// the mark and its lit state read on both.
TEST(PanelGolden, TrayItemOnDarkAndLightPanels) {
    for (const double scale : {1.0, 1.5, 2.0}) {
        constexpr int cell = 34;
        QImage strip(QSize(12 * cell, cell) * scale, QImage::Format_ARGB32_Premultiplied);
        strip.setDevicePixelRatio(scale);
        QPainter painter(&strip);
        int x = 0;
        // The inks of trays that name their icons' colour (white on a dark tray, a dark
        // grey on a light one), then the rimmed mark of a tray that names none, on a dark
        // and on a light tray, then colours named close to the tray's own ground (a dark
        // grey on a dark tray, a light grey on a light one), rimmed.
        const QColor darkGround(32, 32, 34);
        const QColor lightGround(236, 236, 238);
        const std::vector<std::pair<TrayPanel::Ink, bool>> inks{
            {TrayPanel::inkFor(QColor(255, 255, 255)), true},
            {TrayPanel::inkFor(QColor(46, 52, 54)), false},
            {TrayPanel::inkFor(std::nullopt), true},
            {TrayPanel::inkFor(std::nullopt), false},
            {TrayPanel::inkFor(QColor(44, 44, 48), darkGround), true},
            {TrayPanel::inkFor(QColor(222, 222, 226), lightGround), false}};
        for (const auto& [ink, darkTray] : inks) {
            for (const bool lit : {false, true}) {
                painter.fillRect(QRect(x, 0, cell, cell), darkTray ? darkGround : lightGround);
                painter.drawImage(QPointF(x + 6, 6), TrayPanel::itemImage(ink, lit, 22, scale));
                x += cell;
            }
        }
        painter.end();
        const QString name = scale == 1 ? "tray_item" : scale == 2 ? "tray_item@2x" : "tray_item@1.5x";
        EXPECT_TRUE(dirida_zurudidor_design::testing::matchesGolden(strip, name)) << name.toStdString();
    }
    // Lit and plain differ on both panels, and the plain mark contrasts with its panel.
    for (const bool dark : {true, false}) {
        const auto ink = TrayPanel::inkFor(dark ? QColor(255, 255, 255) : QColor(46, 52, 54));
        const QImage plain = TrayPanel::itemImage(ink, false, 22, 1);
        const QImage lit = TrayPanel::itemImage(ink, true, 22, 1);
        EXPECT_NE(plain, lit);
        int strongest = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                const QColor c = plain.pixelColor(x, y);
                if (c.alpha() > 200) {
                    strongest = std::max(strongest, std::abs(qGray(c.rgb()) - (dark ? 32 : 236)));
                }
            }
        }
        EXPECT_GT(strongest, 150) << (dark ? "dark" : "light") << " panel";
    }
}

}  // namespace
}  // namespace dirida_zurudidor::panel_views

