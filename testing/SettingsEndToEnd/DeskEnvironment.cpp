// One QApplication on the real X server (xvfb-run's) for every test of this
// program, in a private home: no session bus (so no keyring starts and the
// keys are files), no system bus (no logind: the session counts as unknown),
// and no desktop theme (so the save dialog is Qt's own, driven by keys).

#include "testing/SettingsEndToEnd/DeskEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <memory>

namespace settings_e2e {

namespace {

std::filesystem::path home;

void point(const char* name, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    ::setenv(name, folder.c_str(), 1);
}

class DeskEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/vesk-settings-e2e-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return;
        }
        home = pattern;
        point("HOME", home / "home");
        point("XDG_CONFIG_HOME", home / "config");
        point("XDG_DATA_HOME", home / "data");
        point("XDG_STATE_HOME", home / "state");
        point("XDG_CACHE_HOME", home / "cache");
        point("XDG_RUNTIME_DIR", home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(home / "home" / "Documents");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (home / "no-system-bus").string()).c_str(), 1);
        for (const char* name : {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "QT_SCALE_FACTOR"}) {
            ::unsetenv(name);
        }
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (::getenv("DISPLAY") == nullptr) {
            return;
        }
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        application_.reset();
        std::error_code ignored;
        if (!home.empty()) {
            std::filesystem::remove_all(home, ignored);
        }
    }

private:
    int argc_ = 1;
    char name_[24] = "settings-e2e";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new DeskEnvironment);

}  // namespace

const std::filesystem::path& deskHome() { return home; }

bool hasDisplay() { return QApplication::instance() != nullptr; }

}  // namespace settings_e2e
