#include <gmock/gmock.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTabletEvent>
#include <QTextLayout>

#include "DiridaZurudidor/SettingsViews/IPadPage.h"
#include "DiridaZurudidor/SettingsViews/PenTestPadView.h"
#include "DiridaZurudidor/SettingsViews/PenTestPageView.h"
#include "DiridaZurudidor/SettingsViews/SettingsWindowView.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/MacWelcome.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/Switch.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"
#include "GoldenImage.h"
#include "ViewsFixture.h"

namespace dirida_zurudidor::settings_views::testing {
namespace {

using morvit_receiver::ReceiverStatus;
using morvit_receiver::TrustedDevice;
using ::testing::Contains;
using ::testing::Not;

// A cable iPad's fingerprint: with this computer's it gives the short code both screens show.
const std::string cableHex(64, 'b');

// Every line a foot note's text takes at the width it has fits the height it was given, as drawn
// at 1x and at 2x: nothing is cut or hidden.
void expectWholeAtOneAndTwoTimes(QWidget& window, QWidget& foot, const QString& text) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        QImage image(window.size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        QTextLayout layout(text, dirida_zurudidor_design::macFont(12, 400), &image);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        double height = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(foot.width() - 8);
            height += line.height();
            ++lines;
        }
        layout.endLayout();
        EXPECT_GE(foot.height(), static_cast<int>(height)) << lines << " lines";
        EXPECT_EQ(foot.heightForWidth(foot.width()), foot.height());
    }
}

struct SettingsViewTest : ViewsFixture {
    std::unique_ptr<SettingsWindowView> window(std::optional<std::string> tab = std::nullopt) {
        return openWindow(std::move(tab));
    }
    IPadPage* ipad(SettingsWindowView& view) { return qobject_cast<IPadPage*>(view.page()); }
};

TEST_F(SettingsViewTest, OpensOnTheAskedTabAndAnyOtherTextOnTheIPadTab) {
    const std::vector<std::pair<std::optional<std::string>, settings::SettingsTab>> rows{
        {std::nullopt, settings::SettingsTab::ipad},
        {"diagnostics", settings::SettingsTab::diagnostics},
        {"pencilTest", settings::SettingsTab::pencilTest},
        {"Diagnostics", settings::SettingsTab::ipad},
        {"", settings::SettingsTab::ipad}};
    for (const auto& [raw, expected] : rows) {
        auto view = window(raw);
        EXPECT_EQ(view->tab(), expected) << raw.value_or("(none)");
        EXPECT_EQ(view->size(), QSize(720, 640));
    }
}

TEST_F(SettingsViewTest, TheRailSelectsPagesAndOnlyTheIPadItemCarriesTheDot) {
    auto view = window();
    ASSERT_NE(ipad(*view), nullptr);
    for (auto tab : base::EnumCases<settings::SettingsTab>::all) {
        auto* item = view->rail()->item(tab);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->item().active, tab == settings::SettingsTab::ipad);
        EXPECT_EQ(item->item().signal.has_value(), tab == settings::SettingsTab::ipad);
    }
    EXPECT_EQ(view->rail()->item(settings::SettingsTab::ipad)->item().status, model->companionStatus().headline);

    // Selected without turning the Qt loop, so the 0.1 s settle timer cannot
    // fire in between however slow the machine is.
    const auto select = [&](settings::SettingsTab tab) {
        view->rail()->item(tab)->click();
        main.runUntilIdle();
    };
    select(settings::SettingsTab::pencilTest);
    EXPECT_EQ(view->tab(), settings::SettingsTab::pencilTest);
    EXPECT_NE(qobject_cast<PenTestPageView*>(view->page()), nullptr);
    EXPECT_TRUE(view->rail()->item(settings::SettingsTab::pencilTest)->item().active);
    EXPECT_FALSE(view->rail()->item(settings::SettingsTab::ipad)->item().active);
    // The page arrives until 0.1 s after the latest selection.
    EXPECT_TRUE(view->switching());
    EXPECT_TRUE(qobject_cast<dirida_zurudidor_design::DesignWidget*>(view->page())->environment().arriving);
    select(settings::SettingsTab::ipad);
    EXPECT_TRUE(view->switching());
    spin(400);
    EXPECT_FALSE(view->switching());
    EXPECT_FALSE(qobject_cast<dirida_zurudidor_design::DesignWidget*>(view->page())->environment().arriving);
}

TEST_F(SettingsViewTest, PairButtonsCallTheModelAndTheStateRowFollowsTheStatus) {
    auto view = window();
    setStatus(listening());
    auto* page = ipad(*view);
    ASSERT_NE(named(page, "Pair"), nullptr);
    click(named(page, "Pair"));
    EXPECT_THAT(journal, Contains("receiver.openPairing"));

    auto open = listening();
    open.pairingCode = "4821";
    open.pairingSecondsLeft = 125;
    setStatus(open);
    page = ipad(*view);
    EXPECT_EQ(named(page, "Pair"), nullptr);
    ASSERT_NE(named(page, "pairing.code"), nullptr);
    click(named(page, "Stop"));
    EXPECT_THAT(journal, Contains("receiver.closePairing"));

    // A trust problem wins over an open code: no code, only the way out.
    open.trustProblem = "The trusted list could not be read.";
    setStatus(open);
    page = ipad(*view);
    EXPECT_EQ(named(page, "pairing.code"), nullptr);
    EXPECT_EQ(named(page, "Stop"), nullptr);
    click(named(page, "Forget all iPads"));
    EXPECT_THAT(journal, Contains("receiver.forgetAllTrusted"));
}

// The value texts beside a route's switch.
QStringList valuesOf(QWidget* row) {
    QStringList texts;
    if (row != nullptr) {
        for (auto* label : row->findChildren<QLabel*>()) {
            texts << label->text();
        }
    }
    return texts;
}

// With Wi-Fi off nothing listens for the iPad that would use a code: no code, no QR code and
// no time left are offered, and the row says why and how to turn Wi-Fi on. The Wi-Fi row's
// switch says Off; no second "Off" stands beside it.
TEST_F(SettingsViewTest, WithWifiOffNoCodeIsOfferedAndThePageSaysWhy) {
    using dirida_zurudidor_design::MacCap;
    using dirida_zurudidor_design::MacTitleRow;
    auto view = window();
    auto status = listening();
    status.wifi = ReceiverStatus::Transport::off();
    status.pairingCode = "4821";
    status.pairingQR = "vesk://pair?code=4821";
    status.pairingSecondsLeft = 100;
    setStatus(status);
    auto* page = ipad(*view);
    EXPECT_EQ(named(page, "pairing.code"), nullptr);
    EXPECT_EQ(named(page, "Stop"), nullptr);
    EXPECT_EQ(named(page, "Pair"), nullptr);
    auto* state = named<MacTitleRow>(page, "pairingState");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->titleBlock()->head(), "Pairing needs Wi-Fi");
    EXPECT_FALSE(named<MacCap>(page, "pairingCaption")->note().has_value());
    EXPECT_THAT(valuesOf(named(page, "wifiRow")), Not(Contains(QString("Off"))));

    // Wi-Fi listens again: the open offer shows.
    status.wifi = ReceiverStatus::Transport::ready();
    setStatus(status);
    page = ipad(*view);
    EXPECT_NE(named(page, "pairing.code"), nullptr);
    EXPECT_EQ(named<MacCap>(page, "pairingCaption")->note(), QString("1:40 left"));
}

// A receiver held in its start by the keyring: both switches On, and nothing on the page
// says a route is off or asks to turn Wi-Fi on; Pair comes once Wi-Fi listens.
TEST_F(SettingsViewTest, WhileTheStartWaitsForTheKeyringThePageSaysSo) {
    using dirida_zurudidor_design::MacTitleRow;
    auto view = window();
    ReceiverStatus status;
    status.usb = ReceiverStatus::Transport::starting();
    status.wifi = ReceiverStatus::Transport::starting();
    status.startWait = ReceiverStatus::StartWait::keyring;
    setStatus(status);
    auto* page = ipad(*view);
    for (const char* row : {"usbRow", "wifiRow"}) {
        EXPECT_THAT(valuesOf(named(page, row)), Contains(QString("Waiting for your keyring"))) << row;
    }
    EXPECT_EQ(named(page, "Pair"), nullptr);
    auto* state = named<MacTitleRow>(page, "pairingState");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->titleBlock()->head(), "Waiting for your keyring");

    status.startWait.reset();
    status.usb = ReceiverStatus::Transport::ready();
    status.wifi = ReceiverStatus::Transport::ready();
    setStatus(status);
    EXPECT_NE(named(ipad(*view), "Pair"), nullptr);
}

// A pairing key that went to the key files because no keyring could keep it: the page says
// where it is kept under this computer's fingerprint, whole (not cut to the label column),
// wrapped to the page's width, at 1x and 2x.
TEST_F(SettingsViewTest, APairingKeyKeptInKeyFilesIsSaidWholeUnderThisComputer) {
    auto view = window();
    ReceiverStatus status;
    status.wifi = ReceiverStatus::Transport::ready();
    status.macFingerprint = "ABCD-EF01-2345-6789";
    setStatus(status);
    const QString caption = QString::fromStdString(std::string(settings::IPadTab::keyInKeyFilesCaption));
    auto* own = named<dirida_zurudidor_design::MacRow>(ipad(*view), "thisComputer");
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->accessibleName().contains(caption));
    EXPECT_EQ(named(ipad(*view), "thisComputerCaption"), nullptr);
    status.keysInKeyFiles = true;
    setStatus(status);
    settle();
    own = named<dirida_zurudidor_design::MacRow>(ipad(*view), "thisComputer");
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->accessibleName().contains(caption)) << own->accessibleName().toStdString();
    EXPECT_EQ(own->labelColumn()->sub(), std::nullopt) << "the label column would cut it";
    auto* foot = named<dirida_zurudidor_design::MacFoot>(ipad(*view), "thisComputerCaption");
    ASSERT_NE(foot, nullptr);
    EXPECT_EQ(foot->accessibleName(), caption);
    // Under the row, as wide as it: wider than the label column, so it is not cut to it.
    EXPECT_GE(foot->width(), own->width() - 1);
    EXPECT_GT(foot->mapTo(own->parentWidget(), QPoint()).y(), own->mapTo(own->parentWidget(), QPoint()).y());
    EXPECT_GT(foot->heightForWidth(200), foot->heightForWidth(foot->width())) << "narrower, it wraps";
    expectWholeAtOneAndTwoTimes(*view, *foot, caption);
}

// A trusted iPad's caption says how it was paired, whole under its row at 1x and 2x: the label
// column cut "not confirmed: plug it in and choose Pair" after a few words. The row still
// speaks it; an iPad without a caption has none under its row.
TEST_F(SettingsViewTest, ATrustedIPadsCaptionIsSaidWholeUnderItsRow) {
    auto view = window();
    auto status = listening();
    const QString caption = "not confirmed: plug it in and choose Pair";
    status.trustedIPads = {device("Studio iPad", "aa01", caption.toStdString()),
                           device("Couch iPad", "bb02", "")};
    setStatus(status);
    settle();
    auto* row = named<dirida_zurudidor_design::MacRow>(ipad(*view), "trusted:aa01");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->labelColumn()->sub(), std::nullopt) << "the label column would cut it";
    EXPECT_TRUE(row->accessibleName().contains(" · " + caption)) << row->accessibleName().toStdString();
    auto* foot = named<dirida_zurudidor_design::MacFoot>(ipad(*view), "trustedCaption:aa01");
    ASSERT_NE(foot, nullptr);
    EXPECT_EQ(foot->accessibleName(), caption);
    EXPECT_GE(foot->width(), row->width() - 1);
    EXPECT_GT(foot->mapTo(view.get(), QPoint()).y(), row->mapTo(view.get(), QPoint()).y()) << "under its row";
    EXPECT_LT(foot->mapTo(view.get(), QPoint()).y(),
              named(ipad(*view), "trusted:bb02")->mapTo(view.get(), QPoint()).y())
        << "above the next iPad's row";
    expectWholeAtOneAndTwoTimes(*view, *foot, caption);
    EXPECT_EQ(named(ipad(*view), "trustedCaption:bb02"), nullptr);
    EXPECT_FALSE(named(ipad(*view), "trusted:bb02")->accessibleName().contains(" · "));
}

// With no receiver neither route listens: each route says so in two words, and why, with
// what to do, is said once under both, the rule file's name on one line.
TEST_F(SettingsViewTest, WithNoReceiverWhyIsSaidOnceUnderTheRoutes) {
    auto view = window();
    ReceiverStatus status;
    status.startFailure = std::string(dirida_zurudidor_core::ConnectCopy::noPostingReason);
    setStatus(status);
    auto* page = ipad(*view);
    for (const char* row : {"usbRow", "wifiRow"}) {
        EXPECT_EQ(valuesOf(named(page, row)), QStringList{"Not listening"}) << row;
    }
    EXPECT_EQ(page->findChildren<dirida_zurudidor_design::MacFoot*>("routesProblem").size(), 1);
    // No Pair that could do nothing: the pairing row says why there is none.
    EXPECT_EQ(named(page, "Pair"), nullptr);
    auto* state = named<dirida_zurudidor_design::MacTitleRow>(page, "pairingState");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->titleBlock()->head(), "Pairing unavailable");

    // Laid out as the page lays its notes out, at any width no line ends inside the
    // hyphenated file name or right after the first slash of /dev/uinput.
    const QString shown =
        qs(dirida_zurudidor_core::keepNamesWhole(dirida_zurudidor_core::ConnectCopy::noPosting));
    for (int width = 120; width <= 640; width += 8) {
        QTextLayout layout(shown, dirida_zurudidor_design::macFont(11.5, 400));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const QString text = shown.mid(line.textStart(), line.textLength()).trimmed();
            EXPECT_FALSE(text.endsWith('-') || text.endsWith(QChar(0x2060)) || text.endsWith(" /"))
                << width << ": " << text.toStdString();
        }
        layout.endLayout();
    }
}

// The pairing key's row offers only the buttons that can help with what holds
// the key back, each answered by the receiver: no "Allow access" where no
// keyring can ever answer this process, none at all where nothing can help.
TEST_F(SettingsViewTest, ThePairingKeyRowOffersOnlyWhatCanHelp) {
    using dirida_zurudidor_design::MacButton;
    using dirida_zurudidor_design::MacTitleRow;
    using Lock = ReceiverStatus::KeychainLock;
    struct Case {
        Lock lock;
        QString title;
        std::vector<std::pair<QString, std::string>> buttons;
        std::vector<std::string> lockedCopies = {};
    };
    const std::vector<Case> cases{
        {Lock::keyringEmpty,
         "Your keyring does not hold the pairing key",
         {{"Try again", "receiver.retryKeychain"},
          {"Make a new key", "receiver.renewPairingKey keyringEmpty"}}},
        {Lock::noSessionBus,
         "Vesk XT cannot reach your keyring",
         {{"Make a new key", "receiver.renewPairingKey noSessionBus"}}},
        // A damaged key: tried again once a copy is back, or replaced by a new one.
        {Lock::keyFilesKeyDamaged,
         "The pairing key can't be read",
         {{"Try again", "receiver.retryKeychain"},
          {"Make a new key", "receiver.renewPairingKey keyFilesKeyDamaged"}}},
        {Lock::noStore, "Vesk XT has nowhere to keep its pairing key", {}},
        {Lock::keyringOtherKey,
         "Your keyring holds another pairing key",
         {{"Try again", "receiver.retryKeychain"}, {"Use the key found", "receiver.useFoundPairingKey"}}},
        // A locked keyring beside the open one that holds the key: a new key would help nothing.
        {Lock::locked,
         "A locked keyring may hold a newer list",
         {{"Allow access", "receiver.retryKeychain"}, {"Go on without it", "receiver.goOnWithoutLockedCopy"}},
         {"Old keys"}},
    };
    auto view = window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        auto status = listening();
        status.keychainApproval = ReceiverStatus::KeychainApproval::needed;
        status.keychainLock = c.lock;
        status.keychainLockedCopies = c.lockedCopies;
        setStatus(status);
        // Each case changes the row under the pointer: its buttons wait out their pause.
        clock->advance(1);
        ipad(*view)->poll();
        auto* state = named<MacTitleRow>(ipad(*view), "pairingState");
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->titleBlock()->head(), c.title);
        std::vector<QString> shown;
        for (auto* each : state->findChildren<MacButton*>()) {
            shown.push_back(each->objectName());
        }
        std::vector<QString> wanted;
        for (const auto& [title, call] : c.buttons) {
            wanted.push_back(title);
        }
        EXPECT_EQ(shown, wanted);
        for (const auto& [title, call] : c.buttons) {
            const std::size_t before = journal.size();
            named<MacButton>(state, title)->click();
            main.runUntilIdle();
            ASSERT_GT(journal.size(), before) << title.toStdString();
            EXPECT_EQ(journal.back(), call);
        }
    }
}

// The key found in the keyring beside the key files in use is offered under this computer's
// key, and either answer reaches the receiver; the row's buttons wait out a change as the key
// row's do.
TEST_F(SettingsViewTest, AKeyFoundInTheKeyringBesideTheKeyFilesIsOffered) {
    using dirida_zurudidor_design::MacButton;
    using dirida_zurudidor_design::MacTitleRow;
    auto view = window();
    auto status = listening();
    status.keysInKeyFiles = true;
    setStatus(status);
    ipad(*view)->poll();
    EXPECT_EQ(named<MacTitleRow>(ipad(*view), "keyFoundElsewhere"), nullptr);
    status.keyFoundElsewhere = "0a1b2c3d";
    setStatus(status);
    ipad(*view)->poll();
    auto* offer = named<MacTitleRow>(ipad(*view), "keyFoundElsewhere");
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->titleBlock()->head(), "Your keyring holds another pairing key");
    const std::size_t early = journal.size();
    named<MacButton>(offer, "Use the key found")->click();
    main.runUntilIdle();
    EXPECT_EQ(journal.size(), early) << "a row just shown takes no click";
    clock->advance(1);
    ipad(*view)->poll();
    for (const auto& [title, call] : std::vector<std::pair<QString, std::string>>{
             {"Use the key found", "receiver.useKeyFoundElsewhere"}, {"Keep this key", "receiver.keepKeyInUse"}}) {
        const std::size_t before = journal.size();
        named<MacButton>(named<MacTitleRow>(ipad(*view), "keyFoundElsewhere"), title)->click();
        main.runUntilIdle();
        ASSERT_GT(journal.size(), before) << title.toStdString();
        EXPECT_EQ(journal.back(), call);
    }
}

// A pairing key row whose question or answers changed under the pointer takes no click for
// 0.6 s on the window's clock: a click aimed at "Allow access" does not land on "Try again",
// nor one aimed at "Make a new key" on "Use the key found", which share their places.
TEST_F(SettingsViewTest, AKeyRowThatChangedTakesNoClickForAMoment) {
    using dirida_zurudidor_design::MacButton;
    using Lock = ReceiverStatus::KeychainLock;
    const struct {
        const char* name;
        std::optional<Lock> before;
        std::optional<Lock> after;
        double clickAfter;
        // The journal line of the click on the row's last button, none when it is not taken.
        std::optional<std::string> taken;
    } cases[] = {
        {"the same question, clicked at once", Lock::locked, std::nullopt, 0,
         "receiver.renewPairingKey locked"},
        {"changed, clicked 0.11 s later", Lock::locked, Lock::keyringOtherKey, 0.11, std::nullopt},
        {"changed, clicked 0.21 s later", Lock::locked, Lock::keyringOtherKey, 0.21, std::nullopt},
        {"changed, clicked 0.59 s later", Lock::locked, Lock::keyringOtherKey, 0.59, std::nullopt},
        {"changed, clicked 0.6 s later", Lock::locked, Lock::keyringOtherKey, 0.6,
         "receiver.useFoundPairingKey"},
        {"changed back, clicked 1 s later", Lock::keyringOtherKey, Lock::noKeyring, 1,
         "receiver.renewPairingKey noKeyring"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = window();
        auto status = listening();
        status.keychainApproval = ReceiverStatus::KeychainApproval::needed;
        status.keychainLock = c.before;
        setStatus(status);
        clock->advance(5);
        status.keychainLock = c.after;
        setStatus(status);
        clock->advance(c.clickAfter);
        ipad(*view)->poll();
        EXPECT_EQ(ipad(*view)->keyRowTakesClicks(), c.taken.has_value());
        auto buttons = named(ipad(*view), "pairingState")->findChildren<MacButton*>();
        ASSERT_GE(buttons.size(), 1);
        journal.clear();
        buttons.back()->click();
        main.runUntilIdle();
        EXPECT_EQ(journal.empty() ? std::nullopt : std::optional(journal.back()), c.taken);
    }
}

// A refused request says why where it was asked: under its question, its iPad's row or the
// control that asked; what was asked of a row that has gone since, under the pairing rows or
// the list. Said once, and gone with the refusal.
TEST_F(SettingsViewTest, ARefusalSaysWhyWhereItWasAsked) {
    using dirida_zurudidor_design::MacTitleRow;
    using What = ReceiverStatus::Refusal::What;
    const std::string wifiHex = "1a2b";
    const QString cableAnchor = QString::fromStdString(
        std::string(dirida_zurudidor_core::rawValue(dirida_zurudidor_core::PairingReveal::Anchor::cable)));
    const auto asks = [&](ReceiverStatus& s) {
        s.wifiAllow = morvit_receiver::WifiAllowQuestion{"Studio iPad", "1A2B-3C4D", wifiHex};
    };
    const auto offers = [](ReceiverStatus& s) {
        s.macFingerprintHex = std::string(64, 'a');
        s.cableOffer = TrustedDevice{"ZazoVev Studio", "", cableHex, true, ""};
    };
    const struct {
        const char* name;
        What what;
        std::optional<std::string> hex;
        std::function<void(ReceiverStatus&)> change;
        // The row just above the refusal; empty: the first of the foot, above its line.
        QString above;
        std::string title;
    } cases[] = {
        {"pairing", What::pairing, std::nullopt, {}, "pairingState", "Pairing didn't go through"},
        {"allow, its question still asked", What::allow, wifiHex, asks, "wifiAllow",
         "The iPad wasn't allowed"},
        {"allow, its question gone", What::allow, wifiHex, {}, "pairingState", "The iPad wasn't allowed"},
        {"cable pairing, the iPad still offers", What::cablePairing, cableHex, offers, cableAnchor,
         "The iPad on the cable wasn't paired"},
        {"forget, its iPad still listed",
         What::forget,
         "aa11",
         {},
         "trusted:aa11",
         "The iPad wasn't forgotten"},
        {"forget, its iPad gone", What::forget, "cc33", {}, "trusted:bb22", "The iPad wasn't forgotten"},
        {"forget all, from the foot", What::forgetAll, std::nullopt, {}, "", "The iPads weren't forgotten"},
        {"forget all, from the damaged list", What::forgetAll, std::nullopt,
         [](ReceiverStatus& s) { s.trustProblem = "The trusted list is damaged."; }, "pairingState",
         "The iPads weren't forgotten"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = window();
        auto status = listening();
        status.trustedIPads = {device("Studio", "aa11"), device("Desk", "bb22")};
        if (c.change) {
            c.change(status);
        }
        setStatus(status);
        auto* page = ipad(*view);
        EXPECT_EQ(named(page, "refusal"), nullptr);
        status.refusal = ReceiverStatus::Refusal{c.what, "the keyring is locked", c.hex, false, false};
        setStatus(status);
        ASSERT_EQ(page->findChildren<MacTitleRow*>("refusal").size(), 1);
        auto* said = named<MacTitleRow>(page, "refusal");
        EXPECT_EQ(said->titleBlock()->head().toStdString(), c.title);
        EXPECT_EQ(said->titleBlock()->sub(), std::optional<QString>("The keyring is locked."));
        auto* layout = said->parentWidget()->layout();
        const int index = layout->indexOf(said);
        QWidget* above = index > 0 ? layout->itemAt(index - 1)->widget() : nullptr;
        // The row named, or the block that holds it with its caption under it.
        QWidget* expected = c.above.isEmpty() ? nullptr : page->findChild<QWidget*>(c.above);
        EXPECT_TRUE(above == expected ||
                    (above != nullptr && expected != nullptr && above->isAncestorOf(expected)))
            << (above != nullptr ? above->objectName().toStdString() : "nothing") << " above";
        if (c.above.isEmpty()) {
            EXPECT_NE(named(layout->itemAt(index + 1)->widget(), "Remove all iPads"), nullptr);
        }
        status.refusal.reset();
        setStatus(status);
        EXPECT_EQ(named(page, "refusal"), nullptr);
    }
}

TEST_F(SettingsViewTest, RowsAreBuiltAgainOnlyWhenWhatTheyShowChanged) {
    auto view = window();
    auto status = listening();
    setStatus(status);
    const int builds = ipad(*view)->builds();
    status.packets = 4000;
    status.eventsPosted = 3990;
    setStatus(status);
    EXPECT_EQ(ipad(*view)->builds(), builds);
    status.usbDevices = 2;
    setStatus(status);
    EXPECT_EQ(ipad(*view)->builds(), builds + 1);
}

// While an offer counts down, only the caption's note follows the seconds: the
// rows stay, so an answer that has waited out its gate stays clickable.
TEST_F(SettingsViewTest, TheTimeLeftTicksInThePairingCaptionWithoutBuildingTheRowsAgain) {
    using dirida_zurudidor_design::MacCap;
    auto view = window();
    auto status = listening();
    status.usbDevices = 1;
    status.pairingCode = "4821";
    status.pairingSecondsLeft = 125;
    status.macFingerprintHex = std::string(64, 'a');
    status.cableOffer = TrustedDevice{"Studio iPad", "0A0B-0C0D-0E0F-1011", cableHex, true, ""};
    setStatus(status);
    const int builds = ipad(*view)->builds();
    auto* caption = named<MacCap>(ipad(*view), "pairingCaption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->note(), QString("2:05 left"));
    QWidget* pair = named(named(ipad(*view), "cableAnswers"), "Allow");
    ASSERT_NE(pair, nullptr);

    status.pairingSecondsLeft = 59;
    setStatus(status);
    EXPECT_EQ(ipad(*view)->builds(), builds);
    EXPECT_EQ(named(named(ipad(*view), "cableAnswers"), "Allow"), pair);
    EXPECT_EQ(caption->note(), QString("0:59 left"));

    // The offer's end is a change of the rows: built again, and no note.
    status.pairingSecondsLeft.reset();
    status.pairingCode.reset();
    setStatus(status);
    EXPECT_EQ(ipad(*view)->builds(), builds + 1);
    ASSERT_NE(named<MacCap>(ipad(*view), "pairingCaption"), nullptr);
    EXPECT_FALSE(named<MacCap>(ipad(*view), "pairingCaption")->note().has_value());
}

// While the pairing key is held back the page counts nothing down and shows no code, even
// from a status that still carries the offer: the key's row says what holds pairing back.
TEST_F(SettingsViewTest, AHeldKeyStopsTheCountdownAndTheCode) {
    using dirida_zurudidor_design::MacCap;
    auto view = window();
    auto status = listening();
    status.pairingCode = "4821";
    status.pairingQR = "vesk-pair:4821:first";
    status.pairingSecondsLeft = 107;
    setStatus(status);
    EXPECT_EQ(named<MacCap>(ipad(*view), "pairingCaption")->note(), QString("1:47 left"));
    EXPECT_NE(named(ipad(*view), "pairing.code"), nullptr);
    status.keychainApproval = ReceiverStatus::KeychainApproval::needed;
    setStatus(status);
    EXPECT_FALSE(named<MacCap>(ipad(*view), "pairingCaption")->note().has_value());
    EXPECT_EQ(named(ipad(*view), "pairing.code"), nullptr);
    status.pairingSecondsLeft = 106;
    setStatus(status);
    EXPECT_FALSE(named<MacCap>(ipad(*view), "pairingCaption")->note().has_value()) << "nothing counts down";
}

// The Wi-Fi switch's own preference and a new QR picture for the same code are
// each, alone, a change of what the rows show.
TEST_F(SettingsViewTest, TheWifiSwitchAndANewQRPictureAloneBuildTheRowsAgain) {
    using dirida_zurudidor_design::MacToggleRow;
    auto view = window();
    auto status = listening();
    status.pairingCode = "4821";
    status.pairingQR = "vesk-pair:4821:first";
    status.pairingSecondsLeft = 100;
    setStatus(status);
    ASSERT_NE(named<MacToggleRow>(ipad(*view), "wifiRow"), nullptr);
    ASSERT_TRUE(named<MacToggleRow>(ipad(*view), "wifiRow")->isOn());
    const int builds = ipad(*view)->builds();

    model->setUseWiFi(false);
    main.runUntilIdle();
    QApplication::processEvents();
    EXPECT_EQ(ipad(*view)->builds(), builds + 1);
    EXPECT_FALSE(named<MacToggleRow>(ipad(*view), "wifiRow")->isOn());

    status.pairingQR = "vesk-pair:4821:second";
    setStatus(status);
    EXPECT_EQ(ipad(*view)->builds(), builds + 2);
}

TEST_F(SettingsViewTest, ThePageKeepsItsScrollWhenItsRowsAreBuiltAgainAndANewTabStartsAtTheTop) {
    auto view = window();
    auto status = listening();
    status.trustedIPads = {device("Studio iPad", "aa01"), device("Sketch iPad", "bb02"), device("Desk iPad", "cc03")};
    setStatus(status);
    spin(50);
    auto* bar = view->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 120);
    bar->setValue(120);
    const int builds = ipad(*view)->builds();
    status.usbDevices = 2;
    setStatus(status);
    spin(50);
    ASSERT_EQ(ipad(*view)->builds(), builds + 1);
    EXPECT_EQ(bar->value(), 120);

    view->select(settings::SettingsTab::general);
    view->select(settings::SettingsTab::ipad);
    spin(50);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(SettingsViewTest, ACableOfferIsAnsweredOnlyAfterTheGateOpensAndByTheOfferedFingerprint) {
    auto view = window();
    auto status = listening();
    status.usbDevices = 1;
    status.macFingerprintHex = std::string(64, 'a');
    status.cableOffer = TrustedDevice{"Studio iPad", "0A0B-0C0D-0E0F-1011", cableHex, true, ""};
    setStatus(status);
    auto* page = ipad(*view);
    auto* answers = named(page, "cableAnswers");
    ASSERT_NE(answers, nullptr);
    ASSERT_NE(named(page, "pairing.cable"), nullptr);
    EXPECT_FALSE(answers->isEnabled());
    click(named(answers, "Allow"));
    EXPECT_THAT(journal, Not(Contains("receiver.pairOverUsb " + cableHex)));
    clock->advance(1);
    spin(400);
    ASSERT_TRUE(answers->isEnabled());
    click(named(answers, "Allow"));
    EXPECT_THAT(journal, Contains("receiver.pairOverUsb " + cableHex));
    click(named(answers, "Not now"));
    EXPECT_THAT(journal, Contains("receiver.declineCableOffer " + cableHex));

    // Allowed, and the pairing is being kept: the answer shows taken, in place, with a line
    // saying so; neither answer is sent again meanwhile.
    journal.clear();
    status.keepingCablePairing = cableHex;
    setStatus(status);
    page = ipad(*view);
    answers = named(page, "cableAnswers");
    ASSERT_NE(answers, nullptr);
    clock->advance(1);
    spin(400);
    EXPECT_FALSE(named(answers, "Allow")->isEnabled());
    EXPECT_FALSE(named(answers, "Not now")->isEnabled());
    auto* keeping = named<dirida_zurudidor_design::MacFoot>(named(page, "pairing.cable"), "questionKeeping");
    ASSERT_NE(keeping, nullptr);
    EXPECT_EQ(keeping->accessibleName().toStdString(),
              dirida_zurudidor_core::PairingCopy::keepingCablePairing);
    click(named(answers, "Allow"));
    click(named(answers, "Not now"));
    EXPECT_THAT(journal, Not(Contains("receiver.pairOverUsb " + cableHex)));
    EXPECT_THAT(journal, Not(Contains("receiver.declineCableOffer " + cableHex)));
}

TEST_F(SettingsViewTest, ForgetAndRemoveAllWithItsConfirmation) {
    auto view = window();
    auto status = listening();
    status.trustedIPads = {device("Studio iPad", "aa01"), device("Couch iPad", "bb02", "")};
    setStatus(status);
    auto* page = ipad(*view);
    click(named(named(page, "trusted:bb02"), "Forget"));
    EXPECT_THAT(journal, Contains("receiver.forgetTrusted bb02"));

    // Cancel ends the question and forgets nothing.
    click(named(page, "Remove all iPads"));
    ASSERT_NE(named<QLabel>(page, "removeAllQuestion"), nullptr);
    EXPECT_EQ(named<QLabel>(page, "removeAllQuestion")->text(), "Remove 2 iPads?");
    click(named(page, "Cancel"));
    EXPECT_EQ(named<QLabel>(page, "removeAllQuestion"), nullptr);
    EXPECT_THAT(journal, Not(Contains("receiver.forgetAllTrusted")));

    click(named(page, "Remove all iPads"));
    click(named(page, "Remove"));
    EXPECT_THAT(journal, Contains("receiver.forgetAllTrusted"));
    EXPECT_FALSE(page->removeAll().confirming());

    // The last iPad forgotten elsewhere while asking: the control goes with the question.
    journal.clear();
    status.trustedIPads = {device("Studio iPad", "aa01")};
    setStatus(status);
    click(named(page, "Remove all iPads"));
    EXPECT_EQ(named<QLabel>(page, "removeAllQuestion")->text(), "Remove 1 iPad?");
    status.trustedIPads.clear();
    setStatus(status);
    EXPECT_FALSE(page->removeAll().confirming());
    EXPECT_EQ(named(page, "Remove all iPads"), nullptr);
    EXPECT_EQ(named(page, "Remove"), nullptr);
}

TEST_F(SettingsViewTest, RoutesAndScopeWriteThePreferences) {
    auto view = window();
    setStatus(listening());
    auto* page = ipad(*view);
    click(named(page, "usbRow"));
    EXPECT_FALSE(model->preferences().useUSB);
    click(named(ipad(*view), "wifiRow"));
    EXPECT_FALSE(model->preferences().useWiFi);
    auto* scope = named<dirida_zurudidor_design::MacSwitch>(ipad(*view), "scopeSwitch");
    ASSERT_NE(scope, nullptr);
    scope->tap(1);
    QApplication::processEvents();
    EXPECT_EQ(model->pairingScope(), dirida_zurudidor_core::PairingScope::publicScope);
}

// The pen test pad.

struct PadTest : ViewsFixture {
    settings::PenTestState state;
    PenTestPadView pad{state};
    QPointingDevice stylus{"stylus",
                           7,
                           QInputDevice::DeviceType::Stylus,
                           QPointingDevice::PointerType::Pen,
                           QInputDevice::Capability::Position | QInputDevice::Capability::Pressure |
                               QInputDevice::Capability::XTilt | QInputDevice::Capability::YTilt,
                           1,
                           3};

    PadTest() {
        pad.resize(400, 250);
        pad.show();
    }
    void pen(QEvent::Type type, QPointF at, double pressure, float xTilt, Qt::MouseButtons buttons) {
        QTabletEvent event(type, &stylus, at, pad.mapToGlobal(at), pressure, xTilt, 0, 0, 0, 0, {},
                           type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton, buttons);
        event.ignore();
        QApplication::sendEvent(&pad, &event);
        // Taken by the pad: no mouse-made copy of the stroke follows.
        EXPECT_TRUE(event.isAccepted());
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, pad.mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
        QApplication::sendEvent(&pad, &event);
    }
};

TEST_F(PadTest, APenStrokeDrawsInkWidenedByPressureAndReportsItsReadout) {
    pen(QEvent::TabletMove, {50, 50}, 0, 30, Qt::NoButton);  // hovering draws nothing
    EXPECT_TRUE(pad.canvas().segments().empty());
    pen(QEvent::TabletPress, {50, 50}, 0.2, 30, Qt::LeftButton);
    pen(QEvent::TabletMove, {80, 60}, 1.0, 30, Qt::LeftButton);
    pen(QEvent::TabletMove, {120, 70}, 0.5, 30, Qt::LeftButton);
    pen(QEvent::TabletRelease, {120, 70}, 0, 30, Qt::NoButton);
    ASSERT_EQ(pad.canvas().segments().size(), 2u);
    EXPECT_DOUBLE_EQ(pad.canvas().segments()[0].width, 12.0);
    EXPECT_DOUBLE_EQ(pad.canvas().segments()[1].width, 7.0);
    EXPECT_EQ(pad.canvas().segments()[1].to, (settings::PadPoint{120, 70}));
    ASSERT_TRUE(state.readout.has_value());
    EXPECT_TRUE(state.hasInk);
    // The pen's ink is on the picture.
    const QImage picture = pad.grab().toImage();
    EXPECT_GT(qGray(picture.pixel(100, 65)), 150);
    EXPECT_LT(qGray(picture.pixel(300, 200)), 60);
}

TEST_F(PadTest, TheMouseDrawsWithItsStandInWidthAndClearDropsTheInk) {
    mouse(QEvent::MouseMove, {10, 10}, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    mouse(QEvent::MouseMove, {60, 10}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {60, 10}, Qt::NoButton);
    mouse(QEvent::MouseMove, {90, 10}, Qt::NoButton);
    ASSERT_EQ(pad.canvas().segments().size(), 1u);
    EXPECT_DOUBLE_EQ(pad.canvas().segments()[0].width, 7.5);
    EXPECT_FALSE(state.readout.has_value());
    pad.clear();
    EXPECT_TRUE(pad.canvas().segments().empty());
}

// Golden pictures of the window's pages are in WindowPiecesTests.cpp (1x and 2x).

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing
