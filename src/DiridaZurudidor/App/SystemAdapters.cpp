/*
 * Fills the CompanionSystem table of functions with this desktop's own answers: logind, X11,
 * desktop entries, autostart and the log. makeCompanionSystem builds the shared objects once and
 * captures them in closures, so they live as long as the table or a copy of it. The application
 * scan fills an index under a mutex; opening an application, drawing its icon and matching the
 * front window look things up there, and before the first scan they find no entry. The executors
 * and preferences are captured by reference and must outlive the table.
 */
#include "DiridaZurudidor/App/SystemAdapters.h"

#include <grp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "DiridaZurudidor/ProcessSample.h"
#include "DiridaZurudidor/Settings/MappingTab.h"
#include "DiridaZurudidor/SettingsViews/AppIcon.h"
#include "DiridaZurudidorCore/InstalledApps.h"
#include "DuroroDavedCore/SystemSuspension.h"
#include "Platform/Apps/AppLauncher.h"
#include "Platform/Apps/DesktopApps.h"
#include "Platform/Apps/DesktopFileId.h"
#include "Platform/Autostart/LoginItem.h"
#include "Platform/Displays/DisplayChangeWatch.h"
#include "Platform/FolderWatch/FolderWatcher.h"
#include "Platform/FrontWindow/FrontWindow.h"
#include "Platform/Session/LogindSession.h"
#include "MorvitReceiverLinux/LinuxReceiverReadings.h"

namespace dirida_zurudidor_app {

using dirida_zurudidor::CompanionSystem;
using dirida_zurudidor::LogCategory;
using dirida_zurudidor::LogLevel;
using dirida_zurudidor::Registration;

void writeLog(LogCategory category, LogLevel level, const std::string& text) {
    if (level == LogLevel::debug && std::getenv("VESK_XT_DEBUG") == nullptr) {
        return;
    }
    // Only power has a name of its own here; each other category prints as output.
    const char* name = category == LogCategory::power ? "power" : "output";
    std::fprintf(stderr, "vesk-xt: %s: %s\n", name, text.c_str());
    std::fflush(stderr);
}

void useInstalledIcon() {
    const QString own = QCoreApplication::applicationDirPath() + QStringLiteral("/" VESK_DATA_FROM_BIN "/icons");
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << own);
    const QString name = QString::fromLatin1(ownDesktopID);
    // fromTheme gives an empty icon for an unknown name, which would replace Qt's default, so the
    // name is checked first.
    if (QIcon::hasThemeIcon(name)) {
        QApplication::setWindowIcon(QIcon::fromTheme(name));
    }
}

std::optional<std::string> computerName() {
    char name[256] = {};
    // One byte is kept back from gethostname: at most 255 of the 256 are written and the last
    // stays zero, so the name is ended even if it was cut short.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return std::nullopt;
    }
    return std::string(name);
}

namespace {

// The last scan's entries by id, for icons and opening; shared with the scan's thread.
struct AppIndex {
    // Guards the three maps below. The scan swaps them in from its thread while others read, so
    // copy out what is needed and let go before slow work such as launching or rendering.
    std::mutex mutex;
    std::map<std::string, platform::apps::DesktopApp> byID;
    std::map<std::filesystem::path, std::string> idByPath;
    // The Icon value of each listed application by the id the iPad knows it by.
    std::map<std::string, std::string> iconByLinkID;
};

// Owns the folder watcher for the model's port. The watcher may be null, and stop then does
// nothing.
class FolderWatchAdapter final : public dirida_zurudidor::FolderWatch {
public:
    explicit FolderWatchAdapter(std::unique_ptr<platform::folder_watch::InotifyFolderWatcher> watcher)
        : watcher_(std::move(watcher)) {}
    void stop() override {
        if (watcher_) {
            watcher_->stop();
        }
    }

private:
    std::unique_ptr<platform::folder_watch::InotifyFolderWatcher> watcher_;
};

dirida_zurudidor::LaunchAtLogin::Status statusOf(platform::autostart::LoginItemStatus status) {
    switch (status) {
        case platform::autostart::LoginItemStatus::enabled:
            return dirida_zurudidor::LaunchAtLogin::Status::enabled;
        case platform::autostart::LoginItemStatus::notFound:
            return dirida_zurudidor::LaunchAtLogin::Status::notFound;
        case platform::autostart::LoginItemStatus::notRegistered:
            break;
    }
    return dirida_zurudidor::LaunchAtLogin::Status::notRegistered;
}

// The name of the group owning a file; none when it cannot be read or is root's.
std::optional<std::string> owningGroup(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0 || info.st_gid == 0) {
        return std::nullopt;
    }
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    // A non-zero result is an error, such as a buffer too small for the entry; zero with found
    // still null means no group has this id. The name points into buffer, so it is returned as a
    // copy.
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return std::string(found->gr_name);
}

}  // namespace

// Starts the RandR watch and falls back to three Qt signals. The watch is given a copy of handler,
// so the fallback still has it to move from. Dropping the registration ends whichever was set up.
Registration observeScreenChanges(platform::executor::Executor& main, std::function<void()> handler) {
    // RandR's own notices: a new resolution or a moved output too, not
    // only displays added, removed or made primary.
    auto watch = platform::displays::DisplayChangeWatch::start(main, nullptr, handler);
    if (watch) {
        std::shared_ptr<platform::displays::DisplayChangeWatch> held = std::move(*watch);
        return Registration([held]() mutable { held.reset(); });
    }
    writeLog(dirida_zurudidor::LogCategory::power, dirida_zurudidor::LogLevel::error,
             "display changes are followed only as Qt reports them: " + watch.error());
    auto* application = qGuiApp;
    // All three connections call one shared handler, so state it keeps is common to them. One
    // change may call it more than once: unplugging the primary screen can raise both
    // screenRemoved and primaryScreenChanged.
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    auto added = QObject::connect(application, &QGuiApplication::screenAdded, [shared](QScreen*) { (*shared)(); });
    auto removed =
        QObject::connect(application, &QGuiApplication::screenRemoved, [shared](QScreen*) { (*shared)(); });
    auto primary = QObject::connect(application, &QGuiApplication::primaryScreenChanged,
                                    [shared](QScreen*) { (*shared)(); });
    // The lambdas were connected without a receiver object, so these handles are what ends them
    // before the application goes.
    return Registration([added, removed, primary] {
        QObject::disconnect(added);
        QObject::disconnect(removed);
        QObject::disconnect(primary);
    });
}

// The session reader is asked afresh each time. The notices may be null, and then the workspace,
// lock and sleep-hold functions stay as they were in system. The closures share ownership of both
// objects.
void followSession(CompanionSystem& system, std::shared_ptr<SessionNotices> notices,
                   std::shared_ptr<platform::session::LoginSessionReader> session) {
    system.sessionObservation = [session] { return duroro_daved_core::LoginSession::observed(session->current()); };
    if (notices) {
        system.observeWorkspace = [notices](duroro_daved_core::SystemSuspension::Event event,
                                            std::function<void()> handler) {
            return notices->observe(event, std::move(handler));
        };
        system.observeScreenLock = [notices](std::function<void(bool)> handler) {
            return notices->observeLock(std::move(handler));
        };
        system.holdSleep = [notices] { return notices->holdSleep(); };
    }
}

CompanionSystem makeCompanionSystem(platform::executor::Executor& main, platform::executor::Executor& background,
                                    platform::preferences::Preferences& preferences,
                                    std::shared_ptr<SessionNotices> notices) {
    CompanionSystem system;
    system.ownBundleID = ownDesktopID;
    auto permission = std::make_shared<morvit_receiver_linux::PostingPermission>("/dev/uinput", nullptr);
    system.postingAllowed = [permission] { return permission->allowsPosting(); };
    system.postingRoute = [permission] { return permission->route(); };
    system.uinputGroup = [] { return owningGroup("/dev/uinput"); };
    followSession(system, notices, std::make_shared<platform::session::LogindSessionReader>());
    system.hostName = computerName;
    system.randomSeed = []() -> std::optional<std::vector<std::uint8_t>> {
        std::vector<std::uint8_t> seed(6);
        // A short read is refused like an error: 4 of 6 bytes, say, would leave the last two zero.
        if (getrandom(seed.data(), seed.size(), 0) != static_cast<ssize_t>(seed.size())) {
            return std::nullopt;
        }
        return seed;
    };
    system.wifiPlayoutOff = [&preferences] { return preferences.boolean("wifiPlayoutOff").value_or(false); };

    auto index = std::make_shared<AppIndex>();
    const auto environment = platform::apps::XdgEnvironment::fromProcess();
    // Icons by the entries' Icon names, in the desktop's theme first; read off the main thread.
    const auto iconSearch = platform::apps::IconSearch::fromApplicationDirs(
        environment.applicationDirs, {QIcon::themeName().toStdString()});
    // Builds its maps without the lock and swaps them in at the end, so the index's readers wait
    // only for the swap and never see half a scan.
    system.scanApps = [index, environment, iconSearch, &main, &background] {
        platform::apps::DesktopApps source(environment);
        std::vector<dirida_zurudidor_core::InstalledApp> apps;
        std::map<std::string, platform::apps::DesktopApp> byID;
        std::map<std::filesystem::path, std::string> idByPath;
        for (const auto& app : source.installedApps()) {
            // emplace keeps the first entry for an id or path and ignores later duplicates. Every
            // id stored in idByPath is thus present in byID, which lets the at() below succeed.
            byID.emplace(app.id, app);
            idByPath.emplace(app.path, app.id);
        }
        apps = dirida_zurudidor_core::InstalledApps::scan(source, {ownDesktopID, std::string(ownDesktopID) + ".desktop"});
        std::map<std::string, std::string> iconByLinkID;
        for (const auto& app : apps) {
            if (const auto id = idByPath.find(app.url); id != idByPath.end()) {
                iconByLinkID.emplace(app.key.bundleID, byID.at(id->second).icon);
            }
        }
        // The icon map is copied into this task before it is moved into the index below; captured
        // after that move it would have lost its entries. setSources runs on main, and the work it
        // hands over runs on background.
        main.post([iconByLinkID, iconSearch, &background] {
            dirida_zurudidor::settings_views::AppIcons::shared().setSources(
                iconByLinkID, iconSearch, [&background](std::function<void()> work) { background.post(std::move(work)); });
        });
        std::lock_guard lock(index->mutex);
        index->byID = std::move(byID);
        index->idByPath = std::move(idByPath);
        index->iconByLinkID = std::move(iconByLinkID);
        return apps;
    };
    system.background = [&background](std::function<void()> work) { background.post(std::move(work)); };
    system.searchFolders = [environment] { return environment.applicationDirs; };
    system.watchFolders = [&main](std::vector<std::filesystem::path> folders, std::function<void()> changed)
        -> std::unique_ptr<dirida_zurudidor::FolderWatch> {
        return std::make_unique<FolderWatchAdapter>(
            platform::folder_watch::InotifyFolderWatcher::start(main, folders, std::move(changed)));
    };

    // Only an installed copy can start at login: a build folder's program moves or goes.
    auto config = platform::autostart::XdgAutostartItem::configHome();
    const auto installed = platform::autostart::XdgAutostartItem::installedSelf(
        VESK_INSTALL_BINDIR, std::filesystem::path(VESK_DATA_FROM_BIN) / "applications" /
                                 (std::string(ownDesktopID) + ".desktop"));
    if (!installed) {
        writeLog(LogCategory::power, LogLevel::defaultLevel,
                 "login item: not offered: this copy is not installed (bash scripts/install installs it)");
    } else if (!config) {
        writeLog(LogCategory::power, LogLevel::defaultLevel,
                 "login item: not offered: no configuration folder (neither XDG_CONFIG_HOME nor HOME)");
    } else {
        writeLog(LogCategory::power, LogLevel::defaultLevel, "login item: offered; it starts " + installed->string());
    }
    // The item is made in every case, so the two closures need no null check. Without a
    // configuration folder it gets a placeholder path and no program; without an installed copy it
    // gets no program either.
    auto item = std::make_shared<platform::autostart::XdgAutostartItem>(
        config.value_or("/nonexistent"), ownDesktopID, applicationName, config ? installed : std::nullopt);
    system.loginItemStatus = [item] { return statusOf(item->status()); };
    system.setLoginItem = [item](bool on) { return item->set(on); };

    system.sampleProcess = [] { return dirida_zurudidor::sampleProcess(); };
    auto launcher = std::make_shared<platform::apps::AppLauncher>(platform::apps::DesktopApps(environment), main);
    // done is called once, before this returns, with no text on success and the reason otherwise.
    // The id is copied out under the lock, and the launch runs without it.
    system.openApplication = [index, launcher](const std::filesystem::path& path,
                                               std::function<void(std::optional<std::string>)> done) {
        std::optional<std::string> id;
        {
            std::lock_guard lock(index->mutex);
            if (auto found = index->idByPath.find(path); found != index->idByPath.end()) {
                id = found->second;
            }
        }
        if (!id) {
            done(std::string("That app is no longer in your Applications folders."));
            return;
        }
        auto launched = launcher->launch(*id);
        done(launched ? std::nullopt : std::optional<std::string>(launched.error().describe()));
    };
    // Called on the background executor.
    system.appIconPNG = [index, iconSearch](const std::string& bundleID,
                                            std::uint32_t pixels) -> std::optional<std::vector<std::uint8_t>> {
        std::string icon;
        {
            std::lock_guard lock(index->mutex);
            auto found = index->iconByLinkID.find(bundleID);
            if (found == index->iconByLinkID.end()) {
                return std::nullopt;
            }
            icon = found->second;
        }
        return dirida_zurudidor::settings_views::renderIconPNG(icon, iconSearch, pixels);
    };
    // The application in front: the active window's WM_CLASS matched against
    // the desktop entries of the last scan; this process's own windows are ours.
    auto frontHandlers = std::make_shared<std::vector<std::function<void()>>>();
    std::shared_ptr<platform::front_window::X11FrontWindow> front = platform::front_window::X11FrontWindow::connect(
        main, nullptr, [frontHandlers] {
            // A copy, because a handler may add an observer, and push_back can move the vector's
            // elements under the loop.
            const auto handlers = *frontHandlers;
            for (const auto& handler : handlers) {
                handler();
            }
        });
    // Answers in order: none without an X connection or window, ourselves by process id, the
    // matching desktop entry, then the bare window class. A window with our own pid is settled
    // before the lock and needs no scan.
    const auto frontNow = [front, index]() -> std::optional<dirida_zurudidor::FrontApplication> {
        if (!front) {
            return std::nullopt;
        }
        const auto window = front->current();
        if (!window) {
            return std::nullopt;
        }
        if (window->pid && *window->pid == static_cast<std::uint32_t>(::getpid())) {
            return dirida_zurudidor::FrontApplication{ownDesktopID, applicationName, std::nullopt};
        }
        // Held to the end of the match: the ids and the name must come from the same scan, or
        // byID.at could miss an id just taken from it.
        std::lock_guard lock(index->mutex);
        std::vector<std::string> ids;
        for (const auto& [id, app] : index->byID) {
            ids.push_back(id);
        }
        if (auto id = platform::front_window::desktopIDFor(*window, ids)) {
            return dirida_zurudidor::FrontApplication{platform::apps::linkIdOf(*id), index->byID.at(*id).name,
                                                     std::nullopt};
        }
        if (window->windowClass.empty()) {
            return std::nullopt;
        }
        return dirida_zurudidor::FrontApplication{std::nullopt, window->windowClass, std::nullopt};
    };
    system.frontApp = frontNow;
    system.observeFrontApp = [frontHandlers, frontNow](std::function<void(std::optional<dirida_zurudidor::FrontApplication>)> handler) {
        frontHandlers->push_back([handler, frontNow] { handler(frontNow()); });
        const auto slot = frontHandlers->size() - 1;
        // The slot is emptied, not erased, so the other indexes stay right: with slots 0, 1 and 2,
        // dropping 1 leaves 2 where its registration expects it. The list therefore does not
        // shrink.
        return Registration([frontHandlers, slot] { (*frontHandlers)[slot] = [] {}; });
    };
    system.screens = [] { return dirida_zurudidor::settings::MappingTab::currentScreens(); };
    system.observeScreens = [&main](std::function<void()> handler) {
        return observeScreenChanges(main, std::move(handler));
    };
    system.log = writeLog;
    return system;
}

}  // namespace dirida_zurudidor_app
