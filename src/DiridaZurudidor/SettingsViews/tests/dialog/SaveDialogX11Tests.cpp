// The Save dialog of Diagnostics under the desktop's own Qt theme (ctest runs this
// program once for each theme it names in QT_QPA_PLATFORMTHEME), on a private X
// server that cannot say which process an X client is: there the capture knows the
// program's windows only by Qt's connection, which the program lists. Under the
// portal's theme a FileChooser portal answers on the session bus
// (with-file-chooser-portal.sh): Qt's theme hands file dialogs only to a portal that
// has said its version.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include <xcb/xcb.h>

#include "DiridaZurudidor/SettingsViews/DiagnosticsPageView.h"
#include "Platform/Capture/OwnClients.h"
#include "Platform/Capture/X11Screen.h"
#include "testing/GrowableScreen/GrowableScreen.h"

namespace dirida_zurudidor::settings_views {
namespace {

bool spinUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 10'000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The FileChooser portal's version, once the portal has answered on Qt's connection
// (0 when none answers). The portal theme asked for it as the application started;
// its answer came before this one, and has been taken in once this one is.
unsigned portalVersion() {
    auto asked = QDBusMessage::createMethodCall(
        portalName, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    asked << QStringLiteral("org.freedesktop.portal.FileChooser") << QStringLiteral("version");
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(asked));
    spinUntil([&] { return watcher.isFinished(); });
    QApplication::processEvents();
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return 0;
    }
    return reply.arguments().front().value<QDBusVariant>().variant().toUInt();
}

// How many times the stand-in portal was asked for a dialog (its OpenFile and SaveFile).
int portalDialogs() {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        portalName, portalPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return -1;
    }
    int dialogs = 0;
    const auto calls = reply.arguments().front().value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        qulonglong when = 0;
        QString method;
        QVariantList arguments;
        calls.beginStructure();
        calls >> when >> method >> arguments;
        calls.endStructure();
        dialogs += method == QStringLiteral("OpenFile") || method == QStringLiteral("SaveFile") ? 1 : 0;
    }
    calls.endArray();
    return dialogs;
}

// The dialog is Qt's own widget, made on Qt's connection, and so painted out of
// what Display mode streams; a dialog the theme hands to GTK or to a portal would
// be neither.
TEST(SaveDialog, IsQtsOwnWindowUnderTheDesktopsThemeAndLeftOutOfTheCapture) {
    const char* theme = std::getenv("QT_QPA_PLATFORMTHEME");
    ASSERT_NE(theme, nullptr) << "ctest names the desktop's theme in QT_QPA_PLATFORMTHEME";
    testing_fixtures::GrowableScreen screen(1280, 800, 4096, 2304, {"-extension", "X-Resource"});
    ASSERT_TRUE(screen.ready()) << screen.failure();
    ASSERT_FALSE(platform::capture::serverNamesClientProcesses(screen.display().c_str()));
    // GTK reads the display from the environment, Qt from its argument.
    ::setenv("DISPLAY", screen.display().c_str(), 1);
    testing_fixtures::QtArguments arguments("save-dialog", screen.display());
    QApplication application(arguments.argc(), arguments.argv());
    auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    const auto listing = platform::capture::OwnClients::add(x11->connection());
    ASSERT_TRUE(listing);

    QWidget window;
    window.setGeometry(40, 40, 700, 500);
    window.show();
    // Under the portal's theme a plain file dialog goes to the portal here, another
    // process: otherwise this run could not tell the program's dialog from the portal's.
    const bool portal = std::string_view(theme) == "xdgdesktopportal";
    if (portal) {
        ASSERT_GT(portalVersion(), 0U) << "no FileChooser portal answers on this session bus";
        QFileDialog plain(&window);
        plain.setAcceptMode(QFileDialog::AcceptSave);
        plain.open();
        ASSERT_TRUE(spinUntil([] { return portalDialogs() == 1; }))
            << "the portal's theme did not hand a plain file dialog to the portal";
        plain.reject();
    }
    const auto dialog = makeSaveDialog(&window, "VediRU-diagnostics-2026-12-13-2104.json");
    dialog->open();
    EXPECT_TRUE(spinUntil([&] {
        return dialog->windowHandle() != nullptr && dialog->windowHandle()->isExposed();
    })) << "under the "
        << theme << " theme the Save dialog is not a window of Qt's on the screen";
    ASSERT_TRUE(dialog->isVisible());
    const xcb_setup_t* setup = xcb_get_setup(x11->connection());
    const auto id = static_cast<std::uint32_t>(dialog->winId());
    EXPECT_EQ(id & ~setup->resource_id_mask, setup->resource_id_base) << "not made on Qt's connection";
    if (portal) {
        EXPECT_EQ(portalDialogs(), 1) << "the Save dialog went to the portal too";
    }

    // What the capture paints out covers the dialog.
    auto capture = platform::capture::X11Screen::open(screen.display().c_str(), false);
    ASSERT_TRUE(capture) << capture.error();
    const QRect shown = dialog->geometry();
    bool covered = false;
    ASSERT_TRUE(spinUntil([&] {
        QRegion own;
        for (const auto& area : (*capture)->ownWindowAreas()) {
            own += QRect(area.x, area.y, area.width, area.height);
        }
        covered = (QRegion(shown) - own).isEmpty();
        return covered;
    })) << "the dialog at "
        << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
        << " is not all painted out";
    dialog->reject();
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views
