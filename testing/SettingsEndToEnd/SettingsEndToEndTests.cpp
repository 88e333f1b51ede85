// The settings window as a person uses it: clicks, drags and keys go through
// the X server (xdotool), the iPad is a simulated one on a fake usbmuxd, and
// what the person sees is read back from the X server's pixels.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QScrollBar>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "DiridaZurudidor/Settings/DiagnosticsSharing.h"
#include "DiridaZurudidor/SettingsViews/DiagnosticsPageView.h"
#include "DiridaZurudidor/SettingsViews/PenTestPadView.h"
#include "DiridaZurudidor/SettingsViews/SettingsWindowView.h"
#include "MorvitDiagnostics/DiagnosticsExport.h"
#include "testing/SettingsEndToEnd/DeskEnvironment.h"
#include "testing/SettingsEndToEnd/DeskUser.h"
#include "testing/SettingsEndToEnd/SettingsDesk.h"

namespace settings_e2e {
namespace {

using namespace std::chrono_literals;
using dirida_zurudidor::settings::SettingsTab;
using dirida_zurudidor::settings_views::DiagnosticsPageView;
using dirida_zurudidor::settings_views::PenTestPadView;
using dirida_zurudidor::settings_views::SettingsWindowView;
using Kind = duroro_daved_core::SpikePacket::Kind;

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: in a
// helper it would leave only the helper, and the test body would go on without a display. It
// expands to two if statements, so it belongs on a line of its own at the top of a test.
#define SKIP_WITHOUT_DESK_TOOLS()                                                 \
    if (!hasDisplay()) {                                                       \
        GTEST_SKIP() << "no X display (run under xvfb-run)";                   \
    }                                                                          \
    if (std::system("command -v xdotool > /dev/null 2>&1") != 0) {             \
        GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)"; \
    }

// Finds by object name at any depth below root. A null root gives null, so lookups can be nested,
// and can be polled while a page or window is still being built.
QWidget* named(QWidget* root, const QString& name) {
    return root != nullptr ? root->findChild<QWidget*>(name) : nullptr;
}

// The button titled title inside the part of the settings window named part.
QWidget* buttonIn(SettingsDesk& desk, const QString& part, const QString& title) {
    // Looks for the part first, so that a button of the same title elsewhere in the window is not
    // taken. A missing part and a missing button both give null.
    return named(named(desk.windows().settings(), part), title);
}

// Null while there is no settings window or no pad in it, which lets waits poll it; steps that
// dereference the result first wait for the pad.
PenTestPadView* padOf(SettingsDesk& desk) {
    return desk.windows().settings() != nullptr ? desk.windows().settings()->findChild<PenTestPadView*>() : nullptr;
}

// The pad's drawing area on the screen, inside its rounded border.
QRect padArea(DeskUser& user, SettingsDesk& desk) {
    // Comes before the measuring below, which dereferences the pad without a null check.
    user.placeOf("the pen test pad", [&] { return padOf(desk); });
    return user.onMain([&] {
        auto* pad = padOf(desk);
        // Read within onMain because Qt widgets belong to the GUI thread. A pad of 400x300 at
        // (100, 200) gives an area of 380x280 at (110, 210).
        return QRect(pad->mapToGlobal(QPoint(0, 0)), pad->size()).adjusted(10, 10, -10, -10);
    });
}

// Ink is drawn near white; nothing else on the dark pad comes close (the hint
// and the pointer's ring are grey).
bool isInk(QRgb pixel) { return qRed(pixel) >= 215 && qGreen(pixel) >= 215 && qBlue(pixel) >= 215; }

// The callers only compare the count with 0, so a single near-white pixel anywhere in the area is
// enough to fail them.
int inkPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += isInk(image.pixel(x, y)) ? 1 : 0;
        }
    }
    return count;
}

// Whether ink lies within 3 pixels of the screen point, in a look at area.
bool inkNear(const QImage& image, QRect area, QPoint point) {
    // Image coordinates start at the area's corner: for an area at (110, 210), the screen point
    // (150, 260) is pixel (40, 50). This takes one image pixel for each screen unit.
    const QPoint local = point - area.topLeft();
    // A square of 7 by 7 pixels, which leaves room for the rounding between pen, pointer and
    // canvas positions.
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            const QPoint p = local + QPoint(dx, dy);
            // Near an edge part of the square falls outside the image, where QImage has no valid
            // pixel to read; only the part inside counts.
            if (image.rect().contains(p) && isInk(image.pixel(p))) {
                return true;
            }
        }
    }
    return false;
}

// Throws where an ASSERT macro would only return from the current function, and could not be used
// in helpers that return a value, such as PenMapping::measure. The text is built by the caller
// even when the condition holds, so building it must be valid in both cases.
void require(bool condition, const std::string& what) {
    if (!condition) {
        throw StepFailed(what);
    }
}

// Follows one iPad from trusted to forgotten to offered again. The model, the key store, the
// widgets and the iPad's own view of its admission are each looked at, since forgetting in one
// place alone would let it back in.
TEST(SettingsEndToEnd, ForgetOnTheIPadPageRemovesItsKeyAndRefusesItAtItsNextConnection) {
    SKIP_WITHOUT_DESK_TOOLS();
    SettingsDesk desk({.iPadTrusted = true});
    ASSERT_TRUE(desk.ready()) << desk.failure();
    const auto fingerprint = desk.iPad().fingerprint();
    const QString row = QString::fromStdString("trusted:" + fingerprint.hex());
    desk.windows().showSettings("ipad");
    desk.plugIn();

    DeskUser::run("forget", [&](DeskUser& user) {
        // Asks both ends: the iPad must know it is admitted and the model must count its link.
        // Either alone could be true a moment before the other.
        user.waitFor("the trusted iPad to be let in on the cable", [&] {
            return desk.iPad().isAdmitted() && desk.model().status().links == 1;
        });
        user.placeOf("the trusted iPad's row", [&] { return named(desk.windows().settings(), row); });
        user.screenshot("trusted-ipad-on-the-cable");

        user.clickOn("Forget on the iPad's row", [&] { return buttonIn(desk, row, "Forget"); });
        // The model and the page are both waited for, as the row may outlive the model's entry
        // until the page is rebuilt.
        user.waitFor("the row and the trusted list to empty", [&] {
            return desk.model().status().trustedIPads.empty() && named(desk.windows().settings(), row) == nullptr;
        });
        user.waitFor("the key store to drop the iPad", [&] { return !desk.storesTrust(fingerprint); });
        // Its link closes at once (the receiver may connect again straight away; it is
        // then only offered, as below).
        user.waitFor("the forgotten iPad's link to close", [&] { return !desk.iPad().isAdmitted(); });
        user.screenshot("forgotten");

        // Its next connection: proven on the cable, yet only offered, never let in.
        user.onMain([&] { desk.unplug(); });
        // Leaves time for the unplugging to be noticed, so that the plugging in below counts as a
        // new connection.
        user.pause(300ms);
        user.onMain([&] { desk.plugIn(); });
        user.waitFor("the iPad to come back as an offer", [&] {
            const auto& offer = desk.model().status().cableOffer;
            return offer && offer->fingerprintHex == fingerprint.hex();
        });
        user.placeOf("the cable offer", [&] { return named(desk.windows().settings(), "pairing.cable"); });
        // The checks below are about things that must not happen, and they would pass trivially if
        // asked too soon. The pause gives a wrongful admission time to show.
        user.pause(500ms);
        user.check("the forgotten iPad stays out", [&] { return !desk.iPad().isAdmitted(); });
        // Here a failed send is the wanted result: pen returns false when the iPad's input could
        // not be sent.
        user.check("the forgotten iPad cannot send pen input", [&] { return !desk.pen(Kind::hover, 0.5f, 0.5f); });
        user.check("nobody holds the pen", [&] { return !desk.model().status().controller.has_value(); });
        user.check("the trusted list stays empty", [&] { return desk.model().status().trustedIPads.empty(); });
        user.check("the key store stays without the iPad", [&] { return !desk.storesTrust(fingerprint); });
        user.screenshot("refused-and-offered");
    });
}

// Where the pen lands on the screen for an iPad position: two hovers, each
// read from the X pointer, give the scale and offset of both axes.
struct PenMapping {
    // Screen = a * pen + b on each axis: a is the number of pixels for one whole unit of pen
    // position, b the screen position of pen position 0.
    double ax = 0, bx = 0, ay = 0, by = 0;

    // With the pointer at (384, 240) for 0.3 and at (896, 560) for 0.7, ax is 512 / 0.4 = 1280 and
    // bx is 384 - 0.3 * 1280 = 0; likewise ay is 320 / 0.4 = 800 and by is 0.
    static PenMapping measure(DeskUser& user, SettingsDesk& desk) {
        const auto hoverAt = [&](float x, float y) {
            // Kept so the wait below can tell that the pointer moved; the hover must therefore
            // land somewhere other than where the pointer already is.
            const QPoint before = user.onMain([] { return QCursor::pos(); });
            for (int i = 0; i < 3; ++i) {
                require(user.onMain([&] { return desk.pen(Kind::hover, x, y); }), "the iPad could not send");
                user.pause(15ms);
            }
            user.waitFor("the pen's hover to move the pointer", [&] { return QCursor::pos() != before; });
            // The wait ends at the first change of position, so the pointer gets time to settle
            // before the reading that the scale rests on.
            user.pause(150ms);
            return user.onMain([] { return QCursor::pos(); });
        };
        const QPoint low = hoverAt(0.3f, 0.3f);
        const QPoint high = hoverAt(0.7f, 0.7f);
        PenMapping mapping;
        mapping.ax = (high.x() - low.x()) / 0.4;
        mapping.bx = low.x() - 0.3 * mapping.ax;
        mapping.ay = (high.y() - low.y()) / 0.4;
        mapping.by = low.y() - 0.3 * mapping.ay;
        // A scale of 100 means only 40 pixels between the two hovers. Anything at or below that,
        // including a pointer that stood still on one axis or moved backwards, is rejected before
        // toPen divides by it.
        require(mapping.ax > 100 && mapping.ay > 100, "the pen does not map onto the screen");
        return mapping;
    }
    std::pair<float, float> toPen(QPoint screen) const {
        // The inverse of the mapping: with ax = 1280 and bx = 0, screen x 640 becomes pen x 0.5.
        return {static_cast<float>((screen.x() - bx) / ax), static_cast<float>((screen.y() - by) / ay)};
    }
};

// Takes an unknown iPad from offer to trust, then proves that the trust is of use: its pen events
// travel through the pointer to the pad and come back as pixels.
TEST(SettingsEndToEnd, PairOnTheCableOfferTrustsTheIPadAndItsPenInksThePencilTestPad) {
    SKIP_WITHOUT_DESK_TOOLS();
    SettingsDesk desk({});
    ASSERT_TRUE(desk.ready()) << desk.failure();
    const auto fingerprint = desk.iPad().fingerprint();
    desk.windows().showSettings("ipad");
    desk.plugIn();

    DeskUser::run("cable-offer", [&](DeskUser& user) {
        user.waitFor("the cable offer", [&] {
            const auto& offer = desk.model().status().cableOffer;
            return offer && offer->fingerprintHex == fingerprint.hex();
        });
        user.check("an iPad on offer sends no input before it is paired",
                   [&] { return !desk.iPad().isAdmitted() && !desk.pen(Kind::hover, 0.5f, 0.5f); });
        user.placeOf("the cable offer", [&] { return named(desk.windows().settings(), "pairing.cable"); });
        user.screenshot("cable-offer");

        user.clickOn("Allow on the cable offer", [&] { return buttonIn(desk, "cableAnswers", "Allow"); });
        // The size is tested before the first entry is read, since the list is empty until the
        // pairing is done. The check of pairedBy further down relies on this wait for its index 0.
        user.waitFor("the iPad to be admitted and trusted", [&] {
            const auto& status = desk.model().status();
            return desk.iPad().isAdmitted() && status.links == 1 && status.trustedIPads.size() == 1 &&
                   status.trustedIPads[0].fingerprintHex == fingerprint.hex();
        });
        user.waitFor("the offer to go", [&] { return named(desk.windows().settings(), "pairing.cable") == nullptr; });
        user.check("paired by the cable", [&] { return desk.model().status().trustedIPads[0].pairedBy == "USB cable"; });
        user.check("the key store holds the paired iPad", [&] { return desk.storesTrust(fingerprint); });
        user.screenshot("paired");

        // Its pen now works: it draws on the pencil test pad through the X server.
        user.clickOn("the Pencil test tab", [&]() -> QWidget* {
            // The rail's entry is looked up by its tab rather than by an object name.
            auto* view = desk.windows().settings()->findChild<SettingsWindowView*>();
            return view != nullptr ? view->rail()->item(SettingsTab::pencilTest) : nullptr;
        });
        const QRect area = padArea(user, desk);
        // Without an empty start, ink found later could not be put down to the stroke.
        require(inkPixels(user.look(area)) == 0, "the pad has ink before any stroke");
        // Measured once the pad is shown and known to be empty; it uses hovers alone, so the pen
        // does not touch the pad before the stroke.
        const auto mapping = PenMapping::measure(user, desk);
        // A slanted line, a fifth of the width in from each side and 40 pixels from top to bottom,
        // so that an error in either axis moves it off the points looked at later.
        const QPoint from(area.left() + area.width() / 5, area.center().y() - 20);
        const QPoint to(area.right() - area.width() / 5, area.center().y() + 20);
        // Takes screen positions, so the stroke can be planned in the same coordinates in which
        // its pixels are read back. The pause spaces the events out in time.
        const auto send = [&](Kind kind, QPoint at) {
            const auto [x, y] = mapping.toPen(at);
            require(user.onMain([&] { return desk.pen(kind, x, y); }), "the iPad could not send");
            user.pause(12ms);
        };
        send(Kind::hover, from);
        constexpr int steps = 30;
        // Gives 31 contacts, both ends included. Multiplying before dividing matters: i / steps by
        // itself is integer division and would be 0 until the last step. For an offset of (300,
        // 40), step 15 gives (150, 20).
        for (int i = 0; i <= steps; ++i) {
            send(Kind::contact, from + (to - from) * i / steps);
        }
        // The pen is lifted before it leaves proximity, so the stroke has ended by the time the
        // pen is gone.
        send(Kind::lift, to);
        send(Kind::exitProximity, to);
        // Five segments are enough although 31 contacts were sent, so the test does not depend on
        // each contact becoming a segment of its own.
        user.waitFor("the iPad's stroke on the pad", [&] {
            return desk.model().status().controller.has_value() && padOf(desk)->canvas().segments().size() >= 5;
        });
        const QImage seen = user.look(area);
        const QPoint middle = (from + to) / 2;
        require(inkNear(seen, area, middle) && inkNear(seen, area, from + (to - from) / 4) &&
                    inkNear(seen, area, from + (to - from) * 3 / 4),
                "no ink along the iPad's stroke");
        // The stroke's lower end is 20 pixels below the middle, so this point lies 40 pixels lower
        // still, beyond the tolerance of inkNear. It catches a pad that has turned light all over,
        // which the checks above would accept.
        require(!inkNear(seen, area, middle + QPoint(0, 60)), "ink away from the iPad's stroke");
        user.screenshot("ipad-stroke-on-the-pad");
    });
}

// Uses no iPad: the mouse alone must ink the pad. Both the canvas's segments and the screen's
// pixels are examined, after the drag and again after Clear.
TEST(SettingsEndToEnd, AMouseDragInksThePencilTestPadAndClearEmptiesIt) {
    SKIP_WITHOUT_DESK_TOOLS();
    SettingsDesk desk({});
    ASSERT_TRUE(desk.ready()) << desk.failure();
    desk.windows().showSettings("pencilTest");

    DeskUser::run("pen-test-pad", [&](DeskUser& user) {
        const QRect area = padArea(user, desk);
        require(inkPixels(user.look(area)) == 0, "the pad has ink before any stroke");
        user.screenshot("empty-pad");

        const QPoint from(area.left() + 40, area.center().y() - 30);
        const QPoint to(area.right() - 40, area.center().y() + 30);
        std::vector<QPoint> path;
        // Makes 13 points, 12 steps from end to end; the wait after the drag asks for half that
        // many segments.
        for (int i = 0; i <= 12; ++i) {
            path.push_back(from + (to - from) * i / 12);
        }
        user.drag(path);
        user.waitFor("the drag's ink", [&] { return padOf(desk)->canvas().segments().size() >= 6; });
        // all_of is true for an empty list, so this needs the wait above it, which ensures at
        // least six segments. 7.5 is exact in binary, so comparing with == is reliable.
        user.check("mouse lines 7.5 points wide", [&] {
            const auto& segments = padOf(desk)->canvas().segments();
            return std::ranges::all_of(segments, [](const auto& segment) { return segment.width == 7.5; });
        });
        const QImage seen = user.look(area);
        for (int quarter = 1; quarter <= 3; ++quarter) {
            require(inkNear(seen, area, from + (to - from) * quarter / 4), "no ink along the drag");
        }
        // The drag ends 30 pixels below the centre, which puts this point 20 pixels below its
        // lowest end.
        require(!inkNear(seen, area, from + (to - from) / 2 + QPoint(0, 50)), "ink away from the drag");
        user.screenshot("mouse-ink");

        user.clickOn("Clear", [&] { return named(desk.windows().settings(), "clear"); });
        user.waitFor("the pad to empty", [&] { return padOf(desk)->canvas().segments().empty(); });
        // The canvas is empty before the repainted pad reaches the X server; looking at once could
        // still find the old ink.
        user.pause(200ms);
        require(inkPixels(user.look(area)) == 0, "ink is left after Clear");
        user.screenshot("cleared");
    });
}

// Null when no modal widget is open and also when the open one is not a file dialog.
QFileDialog* openDialog() { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }

DiagnosticsPageView* diagnosticsOf(SettingsDesk& desk) {
    return desk.windows().settings() != nullptr ? desk.windows().settings()->findChild<DiagnosticsPageView*>()
                                                 : nullptr;
}

// Waits for the save dialog and gives it the keyboard.
void focusSaveDialog(DeskUser& user) {
    user.waitFor("the save dialog", [] { return openDialog() != nullptr && openDialog()->isVisible(); });
    user.placeOf("the save dialog", [] { return openDialog(); });
    // The X window id belongs to the top-level window, hence window(); xdotool takes it as decimal
    // text.
    const auto window = user.onMain([] { return openDialog()->window()->winId(); });
    user.xdotool({"windowfocus", std::to_string(window)});
    // The null test is needed because a dialog without a native window has a null handle, which
    // would equal a null focus window and end the wait too early.
    user.waitFor("the dialog to have the keyboard", [] { return QApplication::focusWindow() != nullptr &&
                                                                 QApplication::focusWindow() == openDialog()->windowHandle(); });
}

// Cancels one save and completes another, then compares the file on disk with the report the sheet
// holds. The documents folder has to be empty at the start for the cancelled save to prove
// anything.
TEST(SettingsEndToEnd, ADiagnosticsFileSavedThroughTheSaveDialogPassesTheAuditAndReadsBack) {
    SKIP_WITHOUT_DESK_TOOLS();
    SettingsDesk desk({});
    ASSERT_TRUE(desk.ready()) << desk.failure();
    desk.windows().showSettings("diagnostics");
    const auto documents = deskHome() / "home" / "Documents";
    const auto saved = documents / "studio-report.json";
    std::error_code ignored;
    // Clears what an earlier run left behind; with the error code it does not throw if that fails.
    // The creation below has no error code, so a folder that cannot be made ends the test there.
    std::filesystem::remove_all(documents, ignored);
    std::filesystem::create_directories(documents);
    // The length is passed along with the data, so the text need not end in a zero byte.
    const QString save = QString::fromUtf8(dirida_zurudidor::settings::DiagnosticsShareSheet::saveButton.data(),
                                           dirida_zurudidor::settings::DiagnosticsShareSheet::saveButton.size());

    DeskUser::run("diagnostics-save", [&](DeskUser& user) {
        user.clickOn("Share diagnostics…", [&] { return named(desk.windows().settings(), "shareDiagnostics"); });
        user.placeOf("the share sheet", [&] { return named(desk.windows().settings(), "shareSheet"); });
        user.screenshot("share-sheet");

        // Escape in the dialog saves nothing.
        user.clickOn("Save…", [&] { return buttonIn(desk, "shareSheet", save); });
        focusSaveDialog(user);
        user.screenshot("save-dialog");
        user.keys({"Escape"});
        user.waitFor("the dialog to close", [] { return openDialog() == nullptr; });
        // Gives a wrongly reported or written save time to appear before its absence is checked.
        user.pause(200ms);
        user.check("no Saved after a cancelled save", [&] { return named(desk.windows().settings(), "saved") == nullptr; });
        require(std::filesystem::is_empty(documents), "a cancelled save wrote a file");

        // A name typed into the dialog, then Return.
        user.clickOn("Save…", [&] { return buttonIn(desk, "shareSheet", save); });
        focusSaveDialog(user);
        // Selects the name already in the field, so that the typed one replaces it. The name has
        // no folder, so the file lands in documents only if the dialog opened there.
        user.keys({"ctrl+a"});
        user.type("studio-report.json");
        user.screenshot("save-dialog-named");
        user.keys({"Return"});
        user.waitFor("the sheet to say Saved", [&] {
            return openDialog() == nullptr && named(desk.windows().settings(), "saved") != nullptr;
        });
        user.screenshot("saved");

        require(std::filesystem::is_regular_file(saved), "no file at " + saved.string());
        // Binary mode and a copy of the whole stream buffer keep each byte as it is on disk, as
        // the comparison below is exact.
        std::ifstream in(saved, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string file = bytes.str();
        const std::string offered = user.onMain([&] { return diagnosticsOf(desk)->sheet()->exported().file->data; });
        require(file == offered, "the saved file differs from the report the sheet offered");
        const auto issues = morvit_diagnostics::DiagnosticsSanitizer::audit(file);
        // The message is put together before require looks at the condition, so front() must not
        // be reached when there are no issues.
        require(issues.empty(), "the saved file fails the audit: " + (issues.empty() ? "" : issues.front()));
        require(morvit_diagnostics::DiagnosticsSanitizer::parse(file).has_value(), "the saved file is not JSON");

        // Escape in the settings window closes the sheet, as Cancel does.
        const auto window = user.onMain([&] { return desk.windows().settings()->window()->winId(); });
        // Keys go to the window that holds the focus, and that was the dialog, now closed; Escape
        // has to reach the settings window.
        user.xdotool({"windowfocus", std::to_string(window)});
        user.waitFor("the settings window to have the keyboard", [&] {
            return QApplication::focusWindow() == desk.windows().settings()->window()->windowHandle();
        });
        user.keys({"Escape"});
        user.waitFor("the sheet to close", [&] {
            return named(desk.windows().settings(), "shareSheet") == nullptr && !diagnosticsOf(desk)->sheet();
        });
        user.screenshot("sheet-closed-by-escape");
    });
}

// Whether a widget lies wholly within the visible part of the settings page.
bool wholeInView(QWidget* widget) {
    // Starts from the widget's own window, so callers pass only the widget. A null widget gives
    // false, which lets a wait poll before the code exists.
    auto* view = widget != nullptr ? qobject_cast<SettingsWindowView*>(widget->window()->findChild<SettingsWindowView*>())
                                   : nullptr;
    if (view == nullptr) {
        return false;
    }
    QWidget* viewport = view->scrollArea()->viewport();
    // In viewport coordinates, which shift as the page scrolls. In a viewport 600 high, a widget
    // 100 high fits at y 500, covering 500 to 599, but not at 550.
    const QRect place(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    return widget->isVisible() && viewport->rect().contains(place);
}

TEST(SettingsEndToEnd, PairBringsTheNewCodeIntoViewAndTheWindowReopensOnTheTabItWasClosedOn) {
    SKIP_WITHOUT_DESK_TOOLS();
    // The code reaches this computer over Wi-Fi: it is offered only while Wi-Fi listens.
    SettingsDesk desk({.iPadTrusted = true, .wifi = true});
    ASSERT_TRUE(desk.ready()) << desk.failure();
    desk.windows().showSettings("ipad");

    DeskUser::run("pair-and-reopen", [&](DeskUser& user) {
        // The second round shows that the page scrolls to a new code each time, not just the
        // first.
        for (int round = 0; round < 2; ++round) {
            user.clickOn("Pair", [&] {
                return named(named(desk.windows().settings(), "pairingState"), "Pair");
            });
            user.waitFor("the pairing code", [&] { return desk.model().status().pairingCode.has_value(); });
            user.waitFor("the code wholly in view", [&] {
                return wholeInView(named(desk.windows().settings(), "pairing.code"));
            });
            // The picture only: the X server shows the scrolled page a moment later.
            user.pause(400ms);
            user.screenshot("code-in-view-" + std::to_string(round));
            user.clickOn("Stop", [&] { return named(named(desk.windows().settings(), "pairingState"), "Stop"); });
            user.waitFor("the offer to close", [&] { return !desk.model().status().pairingCode.has_value(); });
            // Back to the top, so that the next round cannot pass merely because the page was left
            // scrolled to the code.
            user.onMain([&] {
                desk.windows().settings()->findChild<SettingsWindowView*>()->scrollArea()->verticalScrollBar()->setValue(0);
            });
        }

        user.clickOn("Pencil test in the rail", [&] {
            auto* view = desk.windows().settings()->findChild<SettingsWindowView*>();
            return view != nullptr ? view->rail()->item(SettingsTab::pencilTest) : nullptr;
        });
        user.waitFor("the pencil test page", [&] { return padOf(desk) != nullptr; });
        user.onMain([&] { desk.windows().settings()->close(); });
        // The window object is still used after close(): closing hides it, and the same settings()
        // pointer is asked whether it is visible.
        user.waitFor("the window to close", [&] { return !desk.windows().settings()->isVisible(); });
        // No tab is named here, unlike at the start, so the page shown has to come from what the
        // window remembers.
        user.onMain([&] { desk.windows().showSettings(); });
        user.placeOf("the pen test pad, shown again", [&] { return padOf(desk); });
        // Compares the view's current tab with the rail's highlighted entry, as the two could
        // disagree after reopening.
        user.check("the rail shows Pencil test chosen", [&] {
            auto* view = desk.windows().settings()->findChild<SettingsWindowView*>();
            return view != nullptr && view->tab() == SettingsTab::pencilTest &&
                   view->rail()->item(SettingsTab::pencilTest)->item().active;
        });
        user.screenshot("reopened-on-pencil-test");
    });
}

}  // namespace
}  // namespace settings_e2e
