/*
 * Drives the App Keys settings page with real pointer input on an X server and checks what reaches
 * the stored list and the catalogue the receiver got. A global environment builds the one
 * QApplication that the tests share. Each test fills the fixture's data first, then calls open(),
 * then moves the pointer through xdotool, a separate process, while this one keeps handling
 * events. The results are read back twice, from the model's allowlist and from the last decoded
 * catalogue, and the two must agree.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QStringList>

#include "DiridaZurudidor/SettingsViews/AppKeysPage.h"
#include "DiridaZurudidor/SettingsViews/MacAppPicker.h"
#include "DiridaZurudidor/SettingsViews/SettingsWindowView.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "LinkFraming/AppCatalog.h"
#include "ViewsFixture.h"

namespace {

// One application object on the X server that xvfb-run started.
class XcbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Must be set before the QApplication below is constructed, since Qt picks its platform
        // plugin there.
        qputenv("QT_QPA_PLATFORM", "xcb");
        // QApplication keeps references to argc and argv for as long as it lives, so they are
        // static rather than locals of this call.
        static int argc = 1;
        static char name[] = "DiridaZurudidorSettingsViewsX11Tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        dirida_zurudidor_design::MacFont::loadApplicationFonts();
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it, so nothing here may.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new XcbEnvironment);

}  // namespace

namespace dirida_zurudidor::settings_views::testing {
namespace {

struct AppKeysX11Test : ViewsFixture {
    std::unique_ptr<SettingsWindowView> window;

    // Call this after the model or the app list is filled. The fixed position keeps the window at
    // a known place on the screen, and raising and activating it puts it in front before xdotool
    // aims at global coordinates.
    void open() {
        window.reset(static_cast<SettingsWindowView*>(makeSettingsView(model, "appKeys", {})));
        window->move(40, 40);
        window->show();
        window->raise();
        window->activateWindow();
        spin(400);
        main.runUntilIdle();
    }
    // Null when the window shows some other page, which is why the tests assert on it before use.
    AppKeysPage* page() const { return qobject_cast<AppKeysPage*>(window->page()); }

    // Runs xdotool with these arguments while the event loop goes on, as a user's hand would.
    void xdotool(const QStringList& arguments) {
        QProcess process;
        process.start("xdotool", arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
        QElapsedTimer timer;
        timer.start();
        // Blocking in waitForFinished would leave the window deaf to the pointer events while they
        // are being sent, so events and the main queue are pumped in turns until xdotool ends or
        // 15 seconds pass.
        while (process.state() != QProcess::NotRunning && timer.elapsed() < 15000) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            main.runUntilIdle();
        }
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // xdotool may exit before the window has handled its last events, so the loop runs a
        // little longer before a test reads results.
        spin(200);
        main.runUntilIdle();
        QApplication::processEvents();
    }
    // A press on the widget's centre, a move in steps by dy, a release.
    void drag(QWidget* widget, int dy) {
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        QStringList arguments{"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.1",
                              "mousedown", "1"};
        for (int step = 1; step <= 8; ++step) {
            // Multiplying before dividing makes the last step land exactly on dy: for 125 the
            // offsets run 15, 31, 46 and so on to 125.
            arguments << "sleep" << "0.05" << "mousemove" << QString::number(at.x())
                      << QString::number(at.y() + dy * step / 8);
        }
        arguments << "sleep" << "0.1" << "mouseup" << "1";
        xdotool(arguments);
    }
    void click(QWidget* widget) {
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.1", "click", "1"});
    }
    std::vector<std::string> order() const {
        std::vector<std::string> ids;
        for (const auto& app : model->allowlist().apps) {
            ids.push_back(app.name);
        }
        return ids;
    }
    // Empty when no catalogue has arrived or it does not decode, so comparing it with a filled
    // order() then fails.
    std::vector<std::string> catalogOrder() const {
        std::vector<std::string> names;
        if (receiver->lastCatalog) {
            if (auto catalog = link_framing::AppCatalog::decode(*receiver->lastCatalog)) {
                for (const auto& app : catalog->apps) {
                    names.push_back(app.name);
                }
            }
        }
        return names;
    }
};

TEST_F(AppKeysX11Test, ARealDragOfTheGripReordersTheListTheIPadGets) {
    for (const char* name : {"Krita", "Inkscape", "Blender", "Notes"}) {
        model->addAppKey(std::string("org.example.") + name, name);
    }
    main.runUntilIdle();
    open();
    ASSERT_NE(page(), nullptr);
    ASSERT_NE(page()->list(), nullptr);
    // Two rows down and a little: round(125 / 56) = 2.
    drag(page()->list()->grip(0), 125);
    EXPECT_EQ(order(), (std::vector<std::string>{"Inkscape", "Blender", "Krita", "Notes"}));
    EXPECT_EQ(catalogOrder(), order());

    // Up again, from the last row to the second.
    drag(page()->list()->grip(3), -112);
    // -112 / 56 = -2, so Notes goes from index 3 to index 1, and Blender and Krita each move down
    // one.
    EXPECT_EQ(order(), (std::vector<std::string>{"Inkscape", "Notes", "Blender", "Krita"}));
    EXPECT_EQ(catalogOrder(), order());
}

TEST_F(AppKeysX11Test, AddingAnAppThroughThePicker) {
    // Set before open(), so that the picker has this one app to offer when the page is built.
    apps = {{{"org.example.Darktable", "Darktable"}, "/usr/share/applications/org.example.Darktable.desktop"}};
    open();
    ASSERT_NE(page(), nullptr);
    auto cells = page()->picker()->cells();
    ASSERT_EQ(cells.size(), 1u);
    // Bring the cell into the window's view before the pointer goes there.
    window->scrollArea()->ensureWidgetVisible(cells.front());
    spin(200);
    click(cells.front());
    EXPECT_EQ(order(), (std::vector<std::string>{"Darktable"}));
    EXPECT_EQ(catalogOrder(), order());
    // An app that is already on the list is no longer offered by the picker.
    EXPECT_TRUE(page()->picker()->cells().empty());
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing
