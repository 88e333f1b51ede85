// The settings window's own pieces: the rail with its symbols and badge, the
// page change, the reveal of a new pairing code, and the pages' drawn parts
// (link picture, pencil test, share sheet, About), with their goldens at 1x
// and 2x where art is drawn.

#include <gmock/gmock.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTabletEvent>

#include "DiridaZurudidor/Panel/PairingCode.h"
#include "DiridaZurudidor/PanelViews/PairingCodeTile.h"
#include "DiridaZurudidor/Settings/GeneralTab.h"
#include "DiridaZurudidor/SettingsViews/DiagnosticsPageView.h"
#include "DiridaZurudidor/SettingsViews/IPadPage.h"
#include "DiridaZurudidor/SettingsViews/PageExit.h"
#include "DiridaZurudidor/SettingsViews/PenTestPadView.h"
#include "DiridaZurudidor/SettingsViews/PenTestPageView.h"
#include "DiridaZurudidor/SettingsViews/SettingsRail.h"
#include "DiridaZurudidor/SettingsViews/SettingsWindowView.h"
#include "DiridaZurudidor/SettingsViews/ShareSheetView.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorDesign/Art/MacLinkArt.h"
#include "DiridaZurudidorDesign/Brand.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Switch.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"
#include "GoldenImage.h"
#include "ViewsFixture.h"

namespace dirida_zurudidor::settings_views::testing {
namespace {

using morvit_receiver::ReceiverStatus;
using morvit_receiver::TrustedDevice;
using settings::SettingsTab;
using ::testing::Contains;

struct WindowTest : ViewsFixture {
    // Clicks a rail item as the pointer would, without turning the Qt loop (the
    // 0.1 s settle timer must not fire in between).
    static void choose(SettingsWindowView& view, SettingsTab tab) { view.rail()->item(tab)->click(); }

    // The link art stands still at one moment, so that pictures are the same on every run.
    static void stillArt(QWidget& root) {
        for (auto* picture : root.findChildren<LinkPicture*>()) {
            picture->art()->setClock([] { return dirida_zurudidor_design::MacLinkArt::stillTime; });
        }
    }

    // The window drawn at 2 device pixels per point.
    static QImage atTwice(QWidget& view) {
        QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        view.render(&image);
        return image;
    }

    // The golden picture at 1x and at 2x.
    static void expectGoldens(SettingsWindowView& view, const char* name) {
        settle();
        stillArt(view);
        EXPECT_TRUE(dirida_zurudidor_design::testing::matchesGolden(view.grab().toImage(), name));
        EXPECT_TRUE(dirida_zurudidor_design::testing::matchesGolden(atTwice(view), QString(name) + "@2x"));
    }
};

// Selecting.

TEST_F(WindowTest, SelectingTheCurrentTabKeepsThePageAndItsInk) {
    auto view = openWindow("pencilTest");
    auto* page = qobject_cast<PenTestPageView*>(view->page());
    ASSERT_NE(page, nullptr);
    auto* pad = page->pad();
    for (const auto& [type, at] : {std::pair{QEvent::MouseButtonPress, QPointF(40, 60)},
                                   std::pair{QEvent::MouseMove, QPointF(140, 90)},
                                   std::pair{QEvent::MouseButtonRelease, QPointF(140, 90)}}) {
        QMouseEvent event(type, at, pad->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
        QApplication::sendEvent(pad, &event);
    }
    ASSERT_EQ(pad->canvas().segments().size(), 1u);

    choose(*view, SettingsTab::pencilTest);
    EXPECT_EQ(view->page(), page);
    EXPECT_EQ(page->pad()->canvas().segments().size(), 1u);
    EXPECT_EQ(view->exitingPage(), nullptr) << "nothing leaves";
    // It still counts as a selection: rows that appear now arrive.
    EXPECT_TRUE(view->switching());
    settle();
    EXPECT_EQ(view->page(), page);
}

TEST_F(WindowTest, AnotherTabLetsTheOldPageLeaveWithItsExitMotion) {
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduced motion" : "full motion");
        auto view = openWindow();
        auto env = view->environment();
        env.systemReduceMotion = reduce;
        view->setEnvironment(env);
        QWidget* old = view->page();
        choose(*view, SettingsTab::general);
        EXPECT_NE(view->page(), old);
        PageExit* exit = view->exitingPage();
        ASSERT_NE(exit, nullptr);
        EXPECT_FALSE(exit->isHidden());
        EXPECT_EQ(exit->pose(), dirida_zurudidor_core::MacMotion::Pose::rest());
        EXPECT_TRUE(exit->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the new page takes the clicks";
        clock->advance(0.08);
        const auto halfway = exit->pose();
        EXPECT_GT(halfway.opacity, 0);
        EXPECT_LT(halfway.opacity, 1);
        EXPECT_EQ(halfway.blur > 0, !reduce);
        EXPECT_EQ(halfway.scale < 1, !reduce);
        clock->advance(0.2);
        QPointer<PageExit> watched = exit;
        exit->frame();
        EXPECT_TRUE(exit->isHidden());
        QCoreApplication::sendPostedEvents(exit, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull()) << "gone once its curve has run";
    }
}

// Listening with four trusted iPads: an iPad page longer than the window.
morvit_receiver::ReceiverStatus withFourTrustedIPads() {
    auto status = listening();
    status.trustedIPads = {device("Studio iPad", "aa01"), device("Sketch iPad", "bb02"),
                           device("Desk iPad", "cc03"), device("Travel iPad", "dd04")};
    return status;
}

// Revealing a new pairing code.

TEST_F(WindowTest, AfterPairTheNewCodeIsScrolledIntoViewEveryTime) {
    auto view = openWindow();
    auto status = withFourTrustedIPads();
    setStatus(status);
    settle();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        view->scrollArea()->verticalScrollBar()->setValue(0);
        auto* pair = view->page()->findChild<QWidget*>("Pair");
        ASSERT_NE(pair, nullptr);
        click(pair);
        ASSERT_THAT(journal, Contains("receiver.openPairing"));
        status.pairingCode = "4821";
        status.pairingQR = "vesk://pair?code=4821&round=" + std::to_string(round);
        status.pairingSecondsLeft = 120;
        // The status arrives the way the receiver sends it; the window is left to its own turns.
        model->handle(morvit_receiver::ReceiverEvent::status(status));
        main.runUntilIdle();
        settle();
        auto* code = view->page()->findChild<QWidget*>("pairing.code");
        ASSERT_NE(code, nullptr);
        QWidget* viewport = view->scrollArea()->viewport();
        const QRect shown(code->mapTo(viewport, QPoint(0, 0)), code->size());
        EXPECT_GE(shown.top(), 0);
        // Its bottom edge at the bottom of what is seen.
        EXPECT_EQ(shown.bottom() + 1, viewport->height());
        status.pairingCode.reset();
        status.pairingQR.reset();
        status.pairingSecondsLeft.reset();
        setStatus(status);
        settle();
        journal.clear();
    }
}

TEST_F(WindowTest, ACableOfferIsScrolledIntoViewWithItsAnswers) {
    auto view = openWindow();
    auto status = withFourTrustedIPads();
    setStatus(status);
    settle();
    status.usbDevices = 1;
    status.macFingerprintHex = std::string(64, 'a');
    status.cableOffer = TrustedDevice{"Studio iPad", "0A0B-0C0D-0E0F-1011", std::string(64, 'b'), true, ""};
    model->handle(morvit_receiver::ReceiverEvent::status(status));
    main.runUntilIdle();
    settle();
    ASSERT_GT(view->scrollArea()->verticalScrollBar()->value(), 0) << "the offer starts below the fold";
    auto* answers = view->page()->findChild<QWidget*>("cableAnswers");
    ASSERT_NE(answers, nullptr);
    QWidget* viewport = view->scrollArea()->viewport();
    for (const char* name : {"Not now", "Allow"}) {
        auto* button = answers->findChild<QWidget*>(name);
        ASSERT_NE(button, nullptr) << name;
        const QRect shown(button->mapTo(viewport, QPoint(0, 0)), button->size());
        EXPECT_TRUE(viewport->rect().contains(shown)) << name << " is out of sight";
    }
}

// The pairing code is the menu panel's tile: the QR code in whole modules with its quiet
// zone on a white square, the code in its capsule and the wrong codes left.
TEST_F(WindowTest, ThePairingCodeShowsTheQRInWholeModulesOnItsWhiteTileWithTheCodeAndTheWrongCodesLeft) {
    auto view = openWindow();
    auto status = listening();
    status.pairingCode = "4821";
    status.pairingQR = "vesk://pair?code=4821&key=0A0B0C0D";
    status.pairingSecondsLeft = 100;
    status.pairingAttemptsLeft = 3;
    setStatus(status);
    settle();
    auto* code = view->page()->findChild<QWidget*>("pairing.code");
    ASSERT_NE(code, nullptr);
    auto* qr = code->findChild<panel_views::PairingQrView*>();
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->size(), QSize(160, 160));
    const auto symbol = panel::pairingQRSymbol(*status.pairingQR);
    ASSERT_TRUE(symbol.has_value());
    const auto place = qr->placement(1);
    ASSERT_TRUE(place.has_value());
    const int quiet = panel::QrSymbol::quietModules * place->scale;
    ASSERT_GE(place->offset, quiet);
    // Each pixel of the symbol and of its quiet zone is black or white as its module is.
    const QImage picture = qr->grab().toImage();
    int wrong = 0;
    for (int y = place->offset - quiet; y < place->offset + place->side + quiet; ++y) {
        for (int x = place->offset - quiet; x < place->offset + place->side + quiet; ++x) {
            const bool inside = x >= place->offset && x < place->offset + place->side && y >= place->offset &&
                                y < place->offset + place->side;
            const bool dark = inside && symbol->darkAt((x - place->offset) / place->scale,
                                                       (y - place->offset) / place->scale);
            wrong += qGray(picture.pixel(x, y)) != (dark ? 0 : 255) ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
    auto* capsule = code->findChild<dirida_zurudidor_design::MacCode*>();
    ASSERT_NE(capsule, nullptr);
    EXPECT_TRUE(capsule->accessibleName().startsWith("Pairing code"));
    auto* left = code->findChild<QLabel*>("wrongCodes");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->text(), "3 wrong codes left before a new one is needed.");
    EXPECT_EQ(left->palette().color(QPalette::WindowText), dirida_zurudidor_design::MacColor::text());
}

// The window's frame.

// The window has a real title bar here: the rail and the page start right under it.
TEST_F(WindowTest, TheRailAndThePageStartUnderTheTitleBarWithoutAnEmptyBand) {
    auto view = openWindow();
    EXPECT_LE(view->rail()->mapTo(view.get(), QPoint(0, 0)).y(), 12);
    EXPECT_LE(view->scrollArea()->mapTo(view.get(), QPoint(0, 0)).y(), 12);
}

// Counts the layout requests that reach a widget.
struct LayoutRequests : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::LayoutRequest ? 1 : 0;
        return false;
    }
    // Turns the event loop until a whole second passes without a request (the page's
    // last rows laid out; on a loaded machine a late one can come after a shorter
    // pause), for ten seconds at most. A page that keeps asking never settles, and the
    // count after it shows that.
    void settle() {
        QElapsedTimer waited;
        waited.start();
        for (int before = -1; before != count && waited.elapsed() < 10000;) {
            before = count;
            ViewsFixture::spin(1000);
        }
    }
};

// Once shown and laid out, an idle window lays nothing out again, shown or closed: a
// refit of the page that asked for the next refit kept the window's thread busy for good.
TEST_F(WindowTest, AnIdleWindowLaysItsPageOutNoMore) {
    setStatus(withFourTrustedIPads());
    for (const char* tab : {"ipad", "general", "about"}) {
        auto view = openWindow(tab);
        LayoutRequests requests;
        view->page()->installEventFilter(&requests);
        requests.settle();
        requests.count = 0;
        spin(500);
        EXPECT_EQ(requests.count, 0) << tab << ", shown";
        view->hide();
        requests.settle();
        requests.count = 0;
        spin(500);
        EXPECT_EQ(requests.count, 0) << tab << ", closed";
        view->page()->removeEventFilter(&requests);
    }
}

// The receiver's status comes each second: rail items that show the same are not drawn
// again (a window left open repainted its whole rail every second).
TEST_F(WindowTest, TheRailIsNotDrawnAgainForTheSameStatus) {
    // Whole items drawn: the iPad item's waiting dot breathes in a square of its own.
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                const auto* item = static_cast<QWidget*>(watched);
                count += static_cast<QPaintEvent*>(event)->rect() == item->rect() ? 1 : 0;
            }
            return false;
        }
    } paints;
    auto status = withFourTrustedIPads();
    status.pairingSecondsLeft = 90;
    setStatus(status);
    auto view = openWindow("general");
    const auto items = view->findChildren<RailItemButton*>();
    ASSERT_FALSE(items.isEmpty());
    for (auto* item : items) {
        item->installEventFilter(&paints);
    }
    spin(300);
    paints.count = 0;
    // A second later: only the time left of the pairing offer changed.
    status.pairingSecondsLeft = 89;
    setStatus(status);
    spin(300);
    EXPECT_EQ(paints.count, 0);
}

// A settings file that cannot be written is said above the page, not over it.
TEST_F(WindowTest, TheNoticeOfAFailedSaveTakesItsOwnRoomAboveThePage) {
    auto view = openWindow();
    // A page longer than the window, so that it scrolls under the notice.
    auto status = withFourTrustedIPads();
    setStatus(status);
    settle();
    auto* bar = view->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    settle();
    defaults.failWrites(true);
    model->setUseUSB(false);
    main.runUntilIdle();
    settle();
    QLabel* notice = view->preferencesNotice();
    ASSERT_TRUE(notice->isVisible());
    ASSERT_FALSE(notice->text().isEmpty());
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width())) << "the notice is cut";
    ASSERT_GT(bar->maximum(), 0) << "the page does not scroll";
    QWidget* viewport = view->scrollArea()->viewport();
    for (const int place : {bar->value(), 0, bar->maximum() / 2, bar->maximum()}) {
        SCOPED_TRACE(place);
        bar->setValue(place);
        settle();
        const QRect said(notice->mapTo(view.get(), QPoint(0, 0)), notice->size());
        // The page's rows are drawn only inside the viewport: the notice lies above it.
        const QRect page(viewport->mapTo(view.get(), QPoint(0, 0)), viewport->size());
        EXPECT_LT(said.bottom(), page.top());
        EXPECT_GT(page.height(), 300);
        for (QWidget* row : view->page()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QRect shown = QRect(row->mapTo(view.get(), QPoint(0, 0)), row->size()).intersected(page);
            EXPECT_FALSE(row->isVisible() && shown.intersects(said)) << row->objectName().toStdString();
        }
        // And nothing is drawn over it: its red words are in the window's picture.
        const QImage picture = view->grab(said).toImage();
        int red = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                red += c.red() > 180 && c.green() < 110 && c.blue() < 110 ? 1 : 0;
            }
        }
        EXPECT_GT(red, 50) << "the notice is covered";
    }
}

// A statistics value takes the colour of the text around it: the window's light text on
// the dark strip, whatever the desktop's own palette says.
TEST_F(WindowTest, StatisticsValuesAreDrawnInTheWindowsTextColour) {
    const QPalette desktop = QApplication::palette();
    QPalette lightDesktop = desktop;
    lightDesktop.setColor(QPalette::WindowText, Qt::black);
    lightDesktop.setColor(QPalette::Window, QColor(239, 239, 239));
    QPalette darkDesktop = desktop;
    darkDesktop.setColor(QPalette::WindowText, Qt::white);
    darkDesktop.setColor(QPalette::Window, QColor(50, 50, 50));
    const struct {
        const char* tab;
        const char* strip;
    } pages[] = {{"pencilTest", "readouts"}, {"diagnostics", "counters"}};
    for (const auto& [appearance, palette] :
         {std::pair{"light desktop", lightDesktop}, std::pair{"dark desktop", darkDesktop}}) {
        QApplication::setPalette(palette);
        for (const auto& c : pages) {
            SCOPED_TRACE(std::string(appearance) + ", " + c.tab);
            auto view = openWindow(c.tab);
            settle();
            auto* stats = view->page()->findChild<dirida_zurudidor_design::MacStats*>(c.strip);
            ASSERT_NE(stats, nullptr);
            ASSERT_FALSE(stats->items().empty());
            // The colour the values are drawn with.
            EXPECT_EQ(stats->palette().color(QPalette::WindowText).name().toStdString(),
                      dirida_zurudidor_design::MacColor::text().name().toStdString());
            // And the drawn glyphs, as the window shows them: in each cell, under the grey
            // label, the value is the only bright ink on the dark strip (no bar is filled yet).
            const QImage window = view->grab().toImage();
            const QPoint origin = stats->mapTo(view.get(), QPoint(0, 0));
            const auto cells = stats->cellRects();
            for (std::size_t i = 0; i < cells.size(); ++i) {
                SCOPED_TRACE(stats->items()[i].label.toStdString() + " = " +
                             stats->items()[i].value.toStdString());
                const QRect cell = cells[i].toAlignedRect().translated(origin);
                // The cell's leading padding holds no text: the strip's ground.
                const int ground = qGray(window.pixel(cell.left() + 6, cell.center().y()));
                ASSERT_LT(ground, 80) << "not the dark strip";
                int brightest = 0;
                int glyph = 0;
                for (int y = cell.top() + cell.height() * 45 / 100; y <= cell.bottom(); ++y) {
                    for (int x = cell.left() + 2; x < cell.right(); ++x) {
                        const int gray = qGray(window.pixel(x, y));
                        brightest = std::max(brightest, gray);
                        glyph += gray > 200 ? 1 : 0;
                    }
                }
                EXPECT_GT(brightest, 200) << "the value is not drawn light";
                EXPECT_GE(glyph, 4) << "too little light ink for a glyph";
            }
        }
    }
    QApplication::setPalette(desktop);
}

// The rail.

TEST_F(WindowTest, TheRailDrawsEverySymbolAndOnlyTheIPadItemHasTheBadgeOnItsRing) {
    auto view = openWindow();
    for (auto tab : base::EnumCases<SettingsTab>::all) {
        auto* item = view->rail()->item(tab);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->badge() != nullptr, tab == SettingsTab::ipad);
        // The symbol is drawn over the title: ink in the upper half of the item.
        const QImage picture = item->grab().toImage();
        int lit = 0;
        for (int y = 8; y < 30; ++y) {
            for (int x = 20; x < 52; ++x) {
                lit += qGray(picture.pixel(x, y)) > 70 ? 1 : 0;
            }
        }
        EXPECT_GT(lit, 12) << settings::rawValue(tab);
    }
    // The badge sits in the item's top-trailing corner.
    auto* badge = view->rail()->item(SettingsTab::ipad)->badge();
    EXPECT_EQ(badge->geometry(), QRect(72 - 16 - 11, 5, 11, 11));
    // Its ring follows the material.
    auto env = view->environment();
    env.menuGlass = dirida_zurudidor_core::MenuGlass::solid;
    view->setEnvironment(env);
    EXPECT_EQ(badge->ring(), QColor(11, 11, 12));
    env.menuGlass = dirida_zurudidor_core::MenuGlass::liquid;
    view->setEnvironment(env);
    EXPECT_EQ(badge->ring(), dirida_zurudidor_design::MacColor::backdropGlass());
}

TEST_F(WindowTest, TheWaitingBadgeBreathesUnlessMotionIsReduced) {
    auto view = openWindow();
    setStatus(listening());
    auto* badge = view->rail()->item(SettingsTab::ipad)->badge();
    ASSERT_NE(badge, nullptr);
    ASSERT_EQ(badge->signal(), Signal::waiting);
    EXPECT_TRUE(badge->pulsing());
    EXPECT_DOUBLE_EQ(badge->opacity(), 1.0);
    clock->advance(0.55);
    EXPECT_NEAR(badge->opacity(), 0.25, 1e-9);
    clock->advance(0.55);
    EXPECT_NEAR(badge->opacity(), 1.0, 1e-9);
    clock->advance(0.275);
    EXPECT_GT(badge->opacity(), 0.25);
    EXPECT_LT(badge->opacity(), 1.0);

    auto env = view->environment();
    env.systemReduceMotion = true;
    view->setEnvironment(env);
    EXPECT_FALSE(badge->pulsing());
    EXPECT_DOUBLE_EQ(badge->opacity(), 1.0);

    // A live link is steady.
    env.systemReduceMotion = false;
    view->setEnvironment(env);
    auto status = listening();
    status.controller =
        ReceiverStatus::Controller{morvit_receiver::ReceiverRoute::usb, "Studio iPad", std::nullopt};
    status.links = 1;
    setStatus(status);
    EXPECT_EQ(badge->signal(), Signal::on);
    EXPECT_FALSE(badge->pulsing());
}

// Accessibility.

TEST_F(WindowTest, TheRailReportsPageTabsWithTheSelectionAndTheIPadStatus) {
    auto view = openWindow();
    QAccessibleInterface* rail = QAccessible::queryAccessibleInterface(view->rail());
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->role(), QAccessible::PageTabList);
    EXPECT_EQ(rail->text(QAccessible::Name), "Settings pages");
    for (auto tab : base::EnumCases<SettingsTab>::all) {
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(view->rail()->item(tab));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::PageTab) << settings::rawValue(tab);
        EXPECT_EQ(item->text(QAccessible::Name).toStdString(), settings::railEntry(tab).title);
        EXPECT_EQ(item->state().selected, tab == SettingsTab::ipad);
        EXPECT_EQ(item->text(QAccessible::Value).toStdString(),
                  tab == SettingsTab::ipad ? model->companionStatus().headline : std::string());
    }
    // The tool's press selects the page.
    QAccessibleInterface* general =
        QAccessible::queryAccessibleInterface(view->rail()->item(SettingsTab::general));
    ASSERT_NE(general->actionInterface(), nullptr);
    general->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(view->tab(), SettingsTab::general);
    EXPECT_TRUE(general->state().selected);
}

TEST_F(WindowTest, PageControlsReportTheirRolesNamesAndStates) {
    auto view = openWindow();
    setStatus(listening());
    settle();
    auto* pair = view->page()->findChild<dirida_zurudidor_design::MacButton*>("Pair");
    ASSERT_NE(pair, nullptr);
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(pair);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), "Pair");
    // The route switches: check boxes with their name and whether they are on.
    auto* usb = view->page()->findChild<dirida_zurudidor_design::MacToggleRow*>("usbRow");
    ASSERT_NE(usb, nullptr);
    QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(usb->toggle());
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->role(), QAccessible::CheckBox);
    EXPECT_EQ(toggle->state().checked, model->preferences().useUSB);
    EXPECT_FALSE(toggle->text(QAccessible::Name).isEmpty());
    // Captions are read as headings or static text.
    auto* caption = view->page()->findChild<dirida_zurudidor_design::MacCap*>("pairingCaption");
    ASSERT_NE(caption, nullptr);
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(caption);
    ASSERT_NE(heading, nullptr);
    EXPECT_THAT(heading->role(), ::testing::AnyOf(QAccessible::Heading, QAccessible::StaticText));
}

// A route row's value says what to do, commands included: none of it is cut off.
TEST_F(WindowTest, ARouteRowShowsItsWholeProblemText) {
    auto view = openWindow();
    auto status = listening();
    status.usbmuxdMissing = true;
    status.advertising =
        platform::dnssd::AdvertiseState{platform::dnssd::AdvertiseState::Kind::failed, "gone"};
    setStatus(status);
    settle();
    const struct {
        const char* row;
        std::string_view text;
    } cases[] = {{"usbRow", dirida_zurudidor_core::ConnectCopy::cableServiceMissing},
                 {"wifiRow", dirida_zurudidor_core::ConnectCopy::wifiNotAdvertised}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto* row = view->page()->findChild<dirida_zurudidor_design::MacToggleRow*>(c.row);
        ASSERT_NE(row, nullptr);
        QLabel* value = nullptr;
        for (auto* label : row->findChildren<QLabel*>()) {
            if (label->text() == QString::fromUtf8(c.text.data(), static_cast<qsizetype>(c.text.size()))) {
                value = label;
            }
        }
        ASSERT_NE(value, nullptr);
        ASSERT_GT(value->width(), 0);
        EXPECT_GE(value->height(), value->heightForWidth(value->width())) << "the value is cut off";
        EXPECT_LE(value->geometry().bottom(), value->parentWidget()->height());
        EXPECT_GE(value->mapTo(row, QPoint(0, value->height())).y(), 0);
        EXPECT_LE(value->mapTo(row, QPoint(0, value->height())).y(), row->height());
    }
}

// The iPad page's link picture.

TEST_F(WindowTest, TheIPadPageShowsTheLinkPictureWithItsChip) {
    auto view = openWindow();
    auto status = listening();
    status.controller =
        ReceiverStatus::Controller{morvit_receiver::ReceiverRoute::wifi, "Studio iPad", "Soft"};
    status.links = 1;
    setStatus(status);
    settle();
    auto* preview = view->page()->findChild<dirida_zurudidor_design::MacPreview*>("linkPicture");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->height(), 170);
    auto* picture = qobject_cast<LinkPicture*>(preview->content());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->geometry(), preview->rect()) << "the art fills the well";
    EXPECT_EQ(picture->art()->geometry(), picture->rect());
    EXPECT_FALSE(picture->art()->animating()) << "a connected link stands still";
    auto* chip = picture->chip();
    EXPECT_EQ(chip->x(), 14);
    EXPECT_EQ(chip->geometry().bottom() + 1, picture->height() - 12);
    EXPECT_LE(chip->width(), 360);
    EXPECT_EQ(preview->accessibleName(), "Connected over Wi-Fi · pressure Soft");
    // No iPad: the waiting rings move.
    setStatus(listening());
    settle();
    preview = view->page()->findChild<dirida_zurudidor_design::MacPreview*>("linkPicture");
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(qobject_cast<LinkPicture*>(preview->content())->art()->animating());
}

// The pencil test.

TEST_F(WindowTest, ThePencilTestShowsBarsAndOpensTheFirstAllowedApp) {
    auto view = openWindow("pencilTest");
    auto* page = qobject_cast<PenTestPageView*>(view->page());
    ASSERT_NE(page, nullptr);
    // Five readouts in the statistics strip, every bar empty without a readout.
    const auto& items = page->stats()->items();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].label, "Pressure");
    EXPECT_EQ(items[0].value, "—");
    for (const auto& item : items) {
        EXPECT_EQ(item.bar, std::optional<double>(0.0)) << item.label.toStdString();
    }
    // A pen readout fills the bars.
    auto* pad = page->pad();
    QPointingDevice stylus("stylus", 7, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                           QInputDevice::Capability::Position | QInputDevice::Capability::Pressure |
                               QInputDevice::Capability::XTilt,
                           1, 3);
    QTabletEvent hover(QEvent::TabletMove, &stylus, QPointF(50, 50), pad->mapToGlobal(QPointF(50, 50)), 0.5,
                       30, 0, 0, 0, 0, {}, Qt::NoButton, Qt::NoButton);
    QApplication::sendEvent(pad, &hover);
    EXPECT_EQ(page->stats()->items()[0].value, "50%");
    EXPECT_NEAR(page->stats()->items()[0].bar.value_or(-1), 0.5, 1e-9);
    EXPECT_NEAR(page->stats()->items()[1].bar.value_or(-1), 0.5, 1e-9);

    // With an empty list only "Clear".
    EXPECT_EQ(page->findChild<QWidget*>("open"), nullptr);
    EXPECT_NE(page->findChild<QWidget*>("clear"), nullptr);
    model->addAppKey("org.krita.Krita.desktop", "Krita");
    main.runUntilIdle();
    settle();
    auto* open = page->findChild<dirida_zurudidor_design::MacButton*>("open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->accessibleName(), "Open Krita");
    // Both split the row.
    auto* clear = page->findChild<QWidget*>("clear");
    EXPECT_EQ(open->width(), clear->width());
    EXPECT_EQ(open->y(), clear->y());
}

// The share sheet.

struct ShareSheetTest : WindowTest {
    std::unique_ptr<SettingsWindowView> view = openWindow("diagnostics");
    DiagnosticsPageView* page() { return qobject_cast<DiagnosticsPageView*>(view->page()); }
    void open() {
        ASSERT_NE(page(), nullptr);
        page()->setSaveChooser([](const QString&) {
            return std::optional<QString>(QDir::temp().filePath("vesk-share-sheet-test.json"));
        });
        click(page()->findChild<QWidget*>("shareDiagnostics"));
        settle();
    }
};

TEST_F(ShareSheetTest, TheSheetLiesOverTheWindowWithItsTitleAndCapsuleRows) {
    open();
    ShareSheetView* sheet = page()->sheetView();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), view.get()) << "over the window, not inside the scrolling page";
    EXPECT_EQ(sheet->geometry(), view->rect());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->panel()->width(), 420);
    EXPECT_TRUE(view->rect().contains(sheet->panel()->geometry())) << "the whole sheet is on screen";
    auto* title = sheet->findChild<QLabel*>("sheetTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Share diagnostics");
    const auto rows = sheet->findChildren<ShareItemRow*>();
    ASSERT_EQ(rows.size(), 8);
    EXPECT_EQ(rows[0]->accessibleName(), "Included: Delay and route history");
    EXPECT_TRUE(rows[0]->included());
    EXPECT_EQ(rows[7]->accessibleName(), "Never included: Your screen");
    EXPECT_FALSE(rows[7]->included());
    for (auto* row : rows) {
        EXPECT_GE(row->height(), 40);
        EXPECT_EQ(row->width(), 420 - 2 * 18);
    }
    // Clicks beside the sheet do not reach the page under it.
    EXPECT_FALSE(sheet->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// An open sheet that is not changing lays nothing out again: placing the sheet on each of
// its layout's requests asked for the next one, which kept the window's thread busy for
// good and starved a native Save dialog's drawing.
TEST_F(ShareSheetTest, AnIdleSheetLaysItselfOutNoMore) {
    open();
    ShareSheetView* sheet = page()->sheetView();
    ASSERT_NE(sheet, nullptr);
    LayoutRequests requests;
    sheet->panel()->installEventFilter(&requests);
    requests.settle();
    requests.count = 0;
    spin(500);
    EXPECT_EQ(requests.count, 0);
    sheet->panel()->removeEventFilter(&requests);
}

TEST_F(ShareSheetTest, EscapeClosesTheSheetLikeCancel) {
    open();
    QPointer<ShareSheetView> sheet = page()->sheetView();
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet->hasFocus() || sheet->isAncestorOf(QApplication::focusWidget()));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(sheet->findChild<QWidget*>("Save…"), &escape);
    EXPECT_FALSE(page()->sheet().has_value());
    settle();
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    EXPECT_EQ(view->findChild<QWidget*>("shareSheet"), nullptr);
}

TEST_F(ShareSheetTest, SavedShowsBesideTheButtonsWithoutMovingThem) {
    open();
    ShareSheetView* sheet = page()->sheetView();
    ASSERT_NE(sheet, nullptr);
    auto place = [&](const char* name) {
        auto* button = sheet->findChild<QWidget*>(name);
        return button == nullptr ? QRect() : QRect(button->mapTo(view.get(), QPoint(0, 0)), button->size());
    };
    const QRect cancel = place("Cancel");
    const QRect save = place("Save…");
    click(sheet->findChild<QWidget*>("Save…"));
    settle();
    sheet = page()->sheetView();
    ASSERT_NE(sheet, nullptr);
    auto* saved = sheet->findChild<QWidget*>("saved");
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(saved->isVisible());
    EXPECT_EQ(place("Cancel"), cancel);
    EXPECT_EQ(place("Save…"), save);
    EXPECT_TRUE(view->rect().contains(place("Share…")));
    EXPECT_LT(saved->mapTo(view.get(), QPoint(0, 0)).x(), cancel.x()) << "at the left of the buttons";
    QFile::remove(QDir::temp().filePath("vesk-share-sheet-test.json"));
}

// Save… asks where to put the file, offering it as JSON under its suggested name.
TEST_F(ShareSheetTest, TheSaveDialogOffersJson) {
    const auto dialog = makeSaveDialog(view.get(), "VediRU-diagnostics-2026-12-13-2104.json");
    EXPECT_EQ(dialog->nameFilters(), QStringList{"JSON (*.json)"});
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    EXPECT_TRUE(dialog->selectedFiles().front().endsWith("/VediRU-diagnostics-2026-12-13-2104.json"));
}

// The Save dialog goes with its window: hidden by the program (the shutdown hides every
// window at once), the window takes its open dialog with it, which saves nothing.
TEST_F(ShareSheetTest, TheSaveDialogClosesWithItsWindow) {
    view->show();
    const auto dialog = makeSaveDialog(view.get(), "VediRU-diagnostics-2026-12-13-2104.json");
    dialog->open();
    ASSERT_TRUE(dialog->isVisible());
    view->hide();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

// The symbol stands before the text, and the two are centred together in the capsule.
TEST_F(ShareSheetTest, ShareDiagnosticsShowsItsSymbolBeforeItsText) {
    ASSERT_NE(page(), nullptr);
    auto* button =
        qobject_cast<dirida_zurudidor_design::MacButton*>(page()->findChild<QWidget*>("shareDiagnostics"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), "Share diagnostics…");
    // The button as the window shows it, on the window's own ground.
    const QImage picture =
        view->grab(QRect(button->mapTo(view.get(), QPoint(0, 0)), button->size())).toImage();
    // The columns with ink brighter than the capsule, across the button's middle band.
    std::vector<bool> inked(picture.width(), false);
    for (int x = 0; x < picture.width(); ++x) {
        for (int y = picture.height() / 4; y < picture.height() * 3 / 4; ++y) {
            inked[x] = inked[x] || qGray(picture.pixel(x, y)) > 150;
        }
    }
    const auto first = static_cast<int>(std::find(inked.begin(), inked.end(), true) - inked.begin());
    const auto last = static_cast<int>(inked.rend() - std::find(inked.rbegin(), inked.rend(), true)) - 1;
    ASSERT_GE(last, first);
    const double text = QFontMetricsF(dirida_zurudidor_design::macFont(button->metrics().textSize, 500))
                            .horizontalAdvance("Share diagnostics…");
    // The symbol's ink (at least 6 columns, below) and its 7-point gap come before the text.
    EXPECT_GE(last - first + 1, text + 7 + 6) << "no symbol before the text";
    // The symbol is a mark of its own: a few columns of ink, then bare capsule before the text.
    const auto gap = static_cast<int>(std::find(inked.begin() + first, inked.end(), false) - inked.begin());
    const auto text0 = static_cast<int>(std::find(inked.begin() + gap, inked.end(), true) - inked.begin());
    // The tray is 0.6 of the 13 px symbol wide.
    EXPECT_GE(gap - first, 6) << "the symbol's ink";
    EXPECT_LE(gap - first, 13) << "the symbol's ink";
    EXPECT_GE(text0 - gap, 4) << "no room between the symbol and the text";
    EXPECT_NEAR(first + last + 1, button->width(), 4) << "symbol and text are not centred together";
}

// Diagnostics tiles.

TEST_F(WindowTest, NoTileLabelIsCut) {
    // A Display-mode stream, so that the frame-rate tiles show too.
    display->rates = morvit_diagnostics::FrameRateReading{60, 60, 60, 58.0};
    auto view = openWindow("diagnostics");
    settle();
    const auto labels = view->page()->findChildren<QLabel*>("label");
    ASSERT_GE(labels.size(), 5);
    bool sawCapture = false;
    for (auto* label : labels) {
        sawCapture = sawCapture || label->text() == "Screen capture";
        EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(label->text()), label->width())
            << label->text().toStdString();
    }
    EXPECT_TRUE(sawCapture);
}

// The frame rates read at a glance: each value on one line in the window at 1x, up to the
// widest a stream gives (a 120 Hz display captured at its full rate, the iPad not heard yet).
TEST_F(WindowTest, FrameRateValuesStayOnOneLine) {
    const morvit_diagnostics::FrameRateReading readings[] = {
        {60, 60, 60, 58.0},
        {120, 120, 120, 120.0},
        {118, 120, 120, std::nullopt},
    };
    for (const auto& reading : readings) {
        display->rates = reading;
        auto view = openWindow("diagnostics");
        settle();
        auto* row = view->page()->findChild<QWidget*>("frameRates");
        ASSERT_NE(row, nullptr);
        const auto values = row->findChildren<QLabel*>("value");
        ASSERT_EQ(values.size(), 2);
        for (auto* value : values) {
            SCOPED_TRACE(value->text().toStdString());
            EXPECT_LE(QFontMetricsF(value->font()).horizontalAdvance(value->text()), value->width());
            EXPECT_LT(value->height(), 2 * QFontMetricsF(value->font()).lineSpacing());
        }
    }
}

// About.

TEST_F(WindowTest, AboutShowsTheBrandDiscThisBuildsVersionAndTheDescriptionOnce) {
    auto view = openWindow("about");
    settle();
    auto* disc = view->page()->findChild<dirida_zurudidor_design::BrandCircle*>("brandDisc");
    ASSERT_NE(disc, nullptr);
    EXPECT_TRUE(disc->isVisible());
    auto* version = view->page()->findChild<QLabel*>("version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text().toStdString(),
              settings::AboutTab::versionLine(settings::AboutTab::thisBuild()));
    EXPECT_NE(version->text(), "Development build");
    EXPECT_EQ(view->page()->findChildren<dirida_zurudidor_design::MacFoot*>().size(), 1);
}

// The description, then who made it on a line of its own.
TEST_F(WindowTest, AboutsNoteBreaksAfterTheDescription) {
    auto view = openWindow("about");
    auto* foot = view->page()->findChild<dirida_zurudidor_design::MacFoot*>("aboutFoot");
    ASSERT_NE(foot, nullptr);
    // So wide that the whole note would fit on one line.
    const dirida_zurudidor_design::MacFoot oneLine("The computer side.");
    EXPECT_GE(foot->heightForWidth(6000), 2 * oneLine.heightForWidth(6000));
}

// Goldens of the window: each shows what its name says.

TEST_F(WindowTest, GoldenIPadPageWithNoIPad) {
    auto view = openWindow();
    setStatus(listening());
    expectGoldens(*view, "ipad-no-ipad");
}

TEST_F(WindowTest, GoldenIPadPageReadyToPair) {
    auto view = openWindow();
    auto status = listening();
    status.controller =
        ReceiverStatus::Controller{morvit_receiver::ReceiverRoute::wifi, "Studio iPad", "Soft"};
    status.links = 1;
    status.pairingCode = "4821";
    status.pairingQR = "vesk://pair?code=4821&key=0A0B0C0D";
    status.pairingSecondsLeft = 125;
    status.trustedIPads = {device("Studio iPad", "aa01")};
    setStatus(status);
    expectGoldens(*view, "ipad-ready-to-pair");
}

TEST_F(WindowTest, GoldenIPadPageCableOffer) {
    auto view = openWindow();
    auto status = listening();
    status.usbDevices = 1;
    // Both fingerprints known: the short code both screens show can be drawn.
    status.macFingerprintHex = std::string(64, 'a');
    status.cableOffer = TrustedDevice{"Studio iPad", "0A0B-0C0D-0E0F-1011", std::string(64, 'b'), true, ""};
    setStatus(status);
    expectGoldens(*view, "ipad-cable-offer");
}

TEST_F(WindowTest, GoldenPencilTestWithInk) {
    auto view = openWindow("pencilTest");
    auto* page = qobject_cast<PenTestPageView*>(view->page());
    ASSERT_NE(page, nullptr);
    auto* pad = page->pad();
    for (int i = 0; i < 3; ++i) {
        const QPointF at(40.0 + 60 * i, 60.0 + 30 * i);
        QMouseEvent event(i == 0 ? QEvent::MouseButtonPress : QEvent::MouseMove, at, pad->mapToGlobal(at),
                          i == 0 ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(pad, &event);
    }
    model->addAppKey("org.krita.Krita.desktop", "Krita");
    main.runUntilIdle();
    expectGoldens(*view, "pencil-test-ink");
}

TEST_F(WindowTest, GoldenPencilTestEmpty) {
    auto view = openWindow("pencilTest");
    expectGoldens(*view, "pencil-test-empty");
}

TEST_F(ShareSheetTest, GoldenDiagnosticsShareSheet) {
    open();
    expectGoldens(*view, "diagnostics-share-sheet");
}

TEST_F(WindowTest, GoldenAbout) {
    auto view = openWindow("about");
    // The version line names the commit the build came from: the picture shows a fixed one.
    auto* version = view->page()->findChild<QLabel*>("version");
    ASSERT_NE(version, nullptr);
    version->setText("0.1.0 (1a2b3c4)");
    expectGoldens(*view, "about");
}

TEST_F(WindowTest, GoldenGeneral) {
    auto view = openWindow("general");
    expectGoldens(*view, "general");
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing
