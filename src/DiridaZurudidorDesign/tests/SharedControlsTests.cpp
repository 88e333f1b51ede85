#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

#include "DiridaZurudidorDesign/Arrival.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DesignAccessible.h"
#include "DiridaZurudidorDesign/DesktopLook.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/MenuPieces.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/Status.h"
#include "DiridaZurudidorDesign/Switch.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"
#include "DiridaZurudidorDesign/WindowSurface.h"

namespace dirida_zurudidor_design {
namespace shared_controls_tests {
namespace {

void clickAt(QWidget* widget, QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(widget, &release);
}

DesktopLook lookWith(bool reduceMotion) {
    DesktopLook look;
    look.reduceMotion = reduceMotion;
    return look;
}

// The desktop's reduce-motion setting reaches every piece of a window through its
// surface, when the window is made and whenever the desktop changes it: a waiting dot
// stands still, a switch takes the short ease, an arrival only fades.
TEST(WindowSurface, HandsTheDesktopsReduceMotionToEveryPiece) {
    DesktopLookFeed desktop;
    desktop.set(lookWith(true));
    WindowSurface surface(MenuGlass::solid, nullptr, &desktop);
    auto* column = new QVBoxLayout(&surface);
    auto* status = new MacStatus(QStringLiteral("Waiting for your iPad"), Signal::waiting, true);
    auto* toggle = new MacOnOff(false, false, {});
    column->addWidget(status);
    column->addWidget(toggle);
    surface.show();
    EXPECT_TRUE(status->dot()->environment().systemReduceMotion);
    EXPECT_TRUE(status->dot()->environment().reduceMotion());
    EXPECT_FALSE(status->dot()->pulsing());
    EXPECT_FALSE(status->dot()->ticking());
    EXPECT_TRUE(toggle->environment().systemReduceMotion);

    desktop.set(lookWith(false));
    EXPECT_TRUE(status->dot()->pulsing());
    EXPECT_TRUE(status->dot()->ticking());
    EXPECT_FALSE(toggle->environment().reduceMotion());

    // A piece made later inside the window starts with the setting too.
    desktop.set(lookWith(true));
    auto* later = new MacStatusDot(Signal::waiting, std::nullopt, &surface);
    EXPECT_TRUE(later->environment().systemReduceMotion);
    EXPECT_FALSE(later->pulsing());
    EXPECT_FALSE(status->dot()->ticking());
    // The application's override still wins for the motion of arrivals.
    DesignEnvironment overridden = surface.environment();
    overridden.reduceMotionOverride = false;
    surface.setEnvironment(overridden);
    EXPECT_FALSE(toggle->environment().reduceMotion());
}

// Plain Qt text inside a window is set in the design's face at the size of its small
// texts (the instruction under a QR code), not in the desktop's default font.
TEST(WindowSurface, PlainTextInsideTakesTheDesignFace) {
    DesktopLookFeed desktop;
    WindowSurface surface(MenuGlass::solid, nullptr, &desktop);
    auto* column = new QVBoxLayout(&surface);
    auto* instruction = new QLabel(QStringLiteral("On the iPad, open Vesk XT, choose Pair a Mac, and scan this QR code."));
    column->addWidget(instruction);
    auto* inside = new QWidget;
    column->addWidget(inside);
    auto* deeper = new QLabel(QStringLiteral("Or type:"), inside);
    surface.show();
    const QFont design = macFont(12, 400);
    for (const QLabel* label : {instruction, deeper}) {
        EXPECT_EQ(label->font().family(), design.family());
        EXPECT_EQ(label->font().pointSizeF(), design.pointSizeF());
    }
}

// The shared feed the windows read is one object for the whole process.
TEST(WindowSurface, EveryWindowReadsTheOneSharedFeed) {
    DesktopLookFeed& shared = DesktopLookFeed::shared();
    EXPECT_EQ(&shared, &DesktopLookFeed::shared());
    const DesktopLook before = shared.look();
    shared.set(lookWith(true));
    WindowSurface first(MenuGlass::liquid);
    WindowSurface second(MenuGlass::solid);
    EXPECT_TRUE(first.environment().systemReduceMotion);
    EXPECT_TRUE(second.environment().systemReduceMotion);
    shared.set(lookWith(false));
    EXPECT_FALSE(first.environment().systemReduceMotion);
    EXPECT_FALSE(second.environment().systemReduceMotion);
    shared.set(before);
}

// A waiting dot breathes a step at a time, and not at all while hidden or while its
// window is minimised.
TEST(StatusDot, AHiddenDotStopsItsFramesAndAShownOneGoesOn) {
    auto clock = std::make_shared<ManualClock>();
    // The breath begins when the dot is shown, not when the clock began.
    clock->set(7.3);
    DesignEnvironment env;
    env.clock = clock;
    QWidget holder;
    auto* dot = new MacStatusDot(Signal::waiting, std::nullopt, &holder);
    dot->setEnvironment(env);
    holder.show();
    ASSERT_TRUE(dot->pulsing());
    EXPECT_TRUE(dot->ticking());
    // Each frame waits for the breath's next step.
    auto* driver = dot->findChild<FrameDriver*>();
    ASSERT_NE(driver, nullptr);
    const auto inMs = [](double seconds) { return static_cast<int>(std::ceil(seconds * 1000)); };
    EXPECT_EQ(driver->frameInterval(), inMs(pulseFrameDelay(0)));
    clock->advance(0.2);
    driver->frame();
    EXPECT_EQ(driver->frameInterval(), inMs(pulseFrameDelay(0.2)));
    EXPECT_TRUE(dot->ticking());

    holder.showMinimized();
    EXPECT_FALSE(dot->ticking()) << "nobody sees a minimised window's dot";
    holder.showNormal();
    EXPECT_TRUE(dot->ticking());
    holder.hide();
    EXPECT_FALSE(dot->ticking());
    holder.show();
    EXPECT_TRUE(dot->ticking());
    dot->setSignal(Signal::on);
    EXPECT_FALSE(dot->ticking());
}

// Each frame repaints the widget it moves; the frames end when the step says it is done.
TEST(FrameDriver, RepaintsEachFrameAndStopsWhenTheStepIsDone) {
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } paints;
    QWidget owner;
    owner.resize(20, 20);
    owner.show();
    QApplication::processEvents();
    owner.installEventFilter(&paints);
    int left = 2;
    auto* driver = new FrameDriver(&owner, [&left] { return --left > 0; });
    driver->start();
    driver->frame();
    QApplication::processEvents();
    EXPECT_TRUE(driver->running());
    EXPECT_EQ(paints.count, 1);
    driver->frame();
    QApplication::processEvents();
    EXPECT_FALSE(driver->running());
    EXPECT_EQ(paints.count, 2);
}

// A frame step that deletes the widget it moves ends there: nothing of the widget or of
// its driver is read afterwards (the sanitiser stops the test otherwise).
TEST(FrameDriver, AStepThatDeletesItsOwnerEndsTheFrames) {
    auto* owner = new QWidget;
    QPointer<QWidget> watched(owner);
    int steps = 0;
    auto* driver = new FrameDriver(owner, [&] {
        ++steps;
        delete owner;
        return true;
    });
    driver->start();
    driver->frame();
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(watched.isNull());
}

// A click whose action deletes the piece clicked (a row that goes once answered) reads
// nothing of it afterwards, by the pointer, by the keyboard and for a switch.
TEST(DesignWidget, AnActionThatDeletesItsPieceIsSafe) {
    const auto check = [](auto make, auto press) {
        auto* holder = new QWidget;
        QPointer<QWidget> gone;
        QWidget* piece = make(holder, [&gone] { delete gone.data(); });
        gone = piece;
        piece->resize(120, 40);
        holder->show();
        press(piece);
        EXPECT_TRUE(gone.isNull());
        delete holder;
    };
    const auto button = [](QWidget* holder, std::function<void()> action) -> QWidget* {
        return new MacButton(QStringLiteral("Allow"), MacButton::Kind::primary, false, false, std::move(action), holder);
    };
    check(button, [](QWidget* piece) { clickAt(piece, QPointF(60, 20)); });
    check(button, [](QWidget* piece) {
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QApplication::sendEvent(piece, &space);
    });
    check(
        [](QWidget* holder, std::function<void()> action) -> QWidget* {
            return new MacOnOff(false, false, [action](bool) { action(); }, holder);
        },
        [](QWidget* piece) { clickAt(piece, QPointF(80, 17)); });
    check(
        [](QWidget* holder, std::function<void()> action) -> QWidget* {
            return new MacToggleRow(QStringLiteral("Pause input"), std::nullopt, std::nullopt, false, std::nullopt,
                                    false, [action](bool) { action(); }, holder);
        },
        [](QWidget* piece) { clickAt(piece, QPointF(10, 10)); });
}

QAccessibleInterface* accessible(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    EXPECT_NE(face, nullptr);
    return face;
}

// A factory that gives tiles an interface of their own, as a window's own piece classes do.
QAccessibleInterface* tileFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(MacTile::staticMetaObject.className())) {
        if (auto* tile = qobject_cast<MacTile*>(object)) {
            return new QAccessibleWidget(tile, QAccessible::Grouping);
        }
    }
    return nullptr;
}

// One factory answers for each class: a class's own factory gives its pieces their
// interface and the design factory gives every other piece its own, in either order of
// installation.
TEST(Accessibility, OneFactoryPerClassInEitherInstallationOrder) {
    for (const bool designFirst : {true, false}) {
        QAccessible::removeFactory(designAccessibleFactory);
        QAccessible::removeFactory(tileFactory);
        if (designFirst) {
            QAccessible::installFactory(designAccessibleFactory);
            QAccessible::installFactory(tileFactory);
        } else {
            QAccessible::installFactory(tileFactory);
            QAccessible::installFactory(designAccessibleFactory);
        }
        QWidget window;
        auto* tile = new MacTile({}, new QWidget, &window);
        auto* button = new MacButton(
            QStringLiteral("Allow"), MacButton::Kind::primary, false, false, [] {}, &window);
        EXPECT_EQ(accessible(tile)->role(), QAccessible::Grouping) << "design first: " << designFirst;
        EXPECT_EQ(dynamic_cast<DesignAccessible*>(accessible(tile)), nullptr) << designFirst;
        EXPECT_NE(dynamic_cast<DesignAccessible*>(accessible(button)), nullptr) << designFirst;
        EXPECT_EQ(accessible(button)->role(), QAccessible::Button) << designFirst;
    }
    QAccessible::removeFactory(tileFactory);
}

// Assistive technology learns what each control is: a button that can be pressed, a
// switch with its name and whether it is on, a heading, a row named by its label.
TEST(Accessibility, ControlsReportTheirRolesNamesAndStates) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    int presses = 0;
    auto* button = new MacButton(QStringLiteral("Allow"), MacButton::Kind::primary, false, false, [&] { ++presses; });
    bool on = false;
    auto* toggleRow = new MacToggleRow(QStringLiteral("Pause input"), std::nullopt, std::nullopt, false, std::nullopt,
                                       on, [&on](bool value) { on = value; });
    auto* cap = new MacCap(QStringLiteral("Pairing"), std::nullopt);
    auto* onOff = new MacOnOff(true, false, {});
    auto* row = new MacRow(QStringLiteral("Mapping"), std::nullopt, std::nullopt, std::nullopt, false, onOff);
    auto* item = new MacMenuItem(QStringLiteral("Quit"), QStringLiteral("Ctrl+Q"), {});
    const QString value = QStringLiteral("/home/artist/.local/share/vesk-xt/recordings/2026-12-13/deep.jsonl");
    auto* field = new MacField(value, true);
    auto* dot = new MacStatusDot(Signal::waiting);
    for (QWidget* w : std::initializer_list<QWidget*>{button, toggleRow, cap, row, item, field, dot}) {
        column->addWidget(w);
    }
    window.resize(320, 400);
    window.show();

    QAccessibleInterface* b = accessible(button);
    EXPECT_EQ(b->role(), QAccessible::Button);
    EXPECT_EQ(b->text(QAccessible::Name), QStringLiteral("Allow"));
    ASSERT_NE(b->actionInterface(), nullptr);
    EXPECT_TRUE(b->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(presses, 1);
    // Only the press presses: moving the focus there does not.
    b->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(presses, 1);
    button->setEnabled(false);
    EXPECT_TRUE(accessible(button)->state().disabled);
    EXPECT_FALSE(accessible(button)->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    QAccessibleInterface* t = accessible(toggleRow);
    EXPECT_EQ(t->role(), QAccessible::CheckBox);
    EXPECT_EQ(t->text(QAccessible::Name), QStringLiteral("Pause input"));
    EXPECT_TRUE(t->state().checkable);
    EXPECT_FALSE(t->state().checked);
    t->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(on);
    EXPECT_TRUE(accessible(toggleRow)->state().checked);
    // The switch inside the row is named by it and says the same state.
    QAccessibleInterface* inner = accessible(toggleRow->toggle());
    EXPECT_EQ(inner->role(), QAccessible::CheckBox);
    EXPECT_EQ(inner->text(QAccessible::Name), QStringLiteral("Pause input"));
    EXPECT_TRUE(inner->state().checked);

    EXPECT_EQ(accessible(cap)->role(), QAccessible::Heading);
    EXPECT_EQ(accessible(cap)->text(QAccessible::Name), QStringLiteral("Pairing"));

    EXPECT_EQ(accessible(row)->role(), QAccessible::ListItem);
    EXPECT_EQ(accessible(row)->text(QAccessible::Name), QStringLiteral("Mapping"));
    QAccessibleInterface* o = accessible(onOff);
    EXPECT_EQ(o->role(), QAccessible::CheckBox);
    EXPECT_EQ(o->text(QAccessible::Name), QStringLiteral("Mapping"));
    EXPECT_TRUE(o->state().checked);
    o->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(onOff->selectedIndex(), std::optional<int>(1));  // the owner keeps the value: nothing written back

    EXPECT_EQ(accessible(item)->role(), QAccessible::MenuItem);
    EXPECT_EQ(accessible(field)->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible(field)->text(QAccessible::Value), value);
    EXPECT_EQ(accessible(dot)->role(), QAccessible::NoRole);
}

// A value cut in the middle on screen is copied whole, by the keyboard.
TEST(MacField, CopyingACutValueCopiesTheWholeValue) {
    const QString value = QStringLiteral("/home/artist/.local/share/vesk-xt/recordings/2026-12-13/deep.jsonl");
    MacField field(value, true);
    field.resize(200, 34);
    field.show();
    ASSERT_NE(field.shownText(), value);
    auto* label = field.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    label->setSelection(0, static_cast<int>(label->text().size()));
    QApplication::clipboard()->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(label, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), value);

    // A value shown whole copies what is selected of it, as any label does.
    MacField shortField(QStringLiteral("abc def"), false);
    shortField.resize(200, 34);
    shortField.show();
    auto* shortLabel = shortField.findChild<QLabel*>();
    shortLabel->setSelection(0, 3);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(shortLabel, &again);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc"));
}

// A row's "on" dot keeps the room of its halo: the dot, glow and all, lies inside the
// block that draws it, so the halo is round on every side.
TEST(Tiles, TheHaloOfARowsDotIsNotCut) {
    MacTitleRow row(QStringLiteral("Studio iPad"), {QStringLiteral("Connected over USB"), Signal::on, std::nullopt, false, false},
                    nullptr);
    row.resize(320, 60);
    row.show();
    auto* dot = row.titleBlock()->findChild<MacStatusDot*>();
    ASSERT_NE(dot, nullptr);
    EXPECT_TRUE(row.titleBlock()->rect().contains(dot->geometry())) << dot->geometry().x() << "," << dot->geometry().y();
}

// Opaque content in a preview well is cut at the well's rounded corners with a smooth
// edge: along the arc the content is partly covered, never stepped pixel by pixel.
TEST(MacPreview, OpaqueContentIsCutSmoothlyAtTheCorners) {
    struct Opaque : QWidget {
        Opaque() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding); }
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
    };
    auto* content = new Opaque;
    MacPreview well(100, content);
    well.resize(200, 100);
    well.show();
    ASSERT_EQ(content->size(), QSize(200, 100));
    // On the arc the content's red is partly covered and blends with what lies under
    // it; a stepped cut leaves only whole red pixels and none of it outside.
    const QImage image = well.grab().toImage();
    int partial = 0;
    for (int y = 0; y < 22; ++y) {
        for (int x = 0; x < 22; ++x) {
            const QColor c = image.pixelColor(x, y);
            partial += c.red() < 235 && c.red() - c.green() > 40 ? 1 : 0;
        }
    }
    EXPECT_LT(image.pixelColor(0, 0).red() - image.pixelColor(0, 0).green(), 10);
    EXPECT_EQ(image.pixelColor(22, 22).red(), 255);
    EXPECT_EQ(image.pixelColor(100, 50).red(), 255);
    EXPECT_GE(partial, 15);
}

// A repaint inside the well that misses its rounded corners draws only what changed; one
// that reaches a corner, any of the four, still leaves that corner cut on the screen.
TEST(MacPreview, ARepaintClearOfTheCornersDrawsOnlyWhatChanged) {
    struct Counting : QWidget {
        Counting(QWidget* parent, QColor colour) : QWidget(parent), colour(std::move(colour)) {}
        QColor colour;
        int paints = 0;
        void paintEvent(QPaintEvent*) override {
            ++paints;
            QPainter(this).fillRect(rect(), colour);
        }
    };
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Red squares in the four corners, a blue one in the middle.
    const QPoint corners[] = {{0, 0}, {170, 0}, {0, 70}, {170, 70}};
    std::vector<Counting*> sides;
    for (const QPoint& at : corners) {
        sides.push_back(new Counting(content, Qt::red));
        sides.back()->setGeometry(QRect(at, QSize(30, 30)));
    }
    auto* middle = new Counting(content, Qt::blue);
    middle->setGeometry(80, 30, 40, 40);
    MacPreview well(100, content);
    well.resize(200, 100);
    well.show();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
    const auto sidePaints = [&sides] {
        int paints = 0;
        for (const Counting* side : sides) {
            paints += side->paints;
        }
        return paints;
    };
    ASSERT_GT(sidePaints(), 0);
    for (Counting* side : sides) {
        side->paints = 0;
    }

    middle->colour = Qt::green;
    middle->update();
    QApplication::processEvents();
    EXPECT_GT(middle->paints, 0);
    EXPECT_EQ(sidePaints(), 0) << "the whole content was drawn again for a change in the middle";
    EXPECT_EQ(well.screen()->grabWindow(well.winId()).toImage().pixelColor(100, 50), QColor(Qt::green))
        << "the change is not on the screen";

    // Each corner drawn again on its own, at its outermost pixels.
    const QPoint outermost[] = {{0, 0}, {199, 0}, {0, 99}, {199, 99}};
    for (std::size_t i = 0; i < sides.size(); ++i) {
        SCOPED_TRACE(i);
        const QPoint inSide = outermost[i] - corners[i];
        sides[i]->paints = 0;
        sides[i]->update(QRect(inSide - QPoint(2, 2), QSize(5, 5)));
        QApplication::processEvents();
        EXPECT_GT(sides[i]->paints, 0);
        const QImage shown = well.screen()->grabWindow(well.winId()).toImage();
        ASSERT_FALSE(shown.isNull());
        const QColor corner = shown.pixelColor(outermost[i]);
        EXPECT_LT(corner.red() - corner.green(), 10) << "the corner is not cut on the screen";
        EXPECT_EQ(shown.pixelColor(corners[i] + QPoint(15, 15)).red(), 255);
    }
}

}  // namespace
}  // namespace shared_controls_tests
}  // namespace dirida_zurudidor_design
