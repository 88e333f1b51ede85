// vesk-xt: the desktop application. It runs the tablet receiver and follows
// sleep, lock and the owner's settings; a stop signal, quitting, or the
// session bus or the X display going away shuts it down in order, releasing
// everything the pen held, and it exits with 0.

#include <unistd.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <expected>
#include <optional>

#include "DiridaZurudidor/App/AppDelegate.h"
#include "DiridaZurudidor/App/DisplayConnection.h"
#include "DiridaZurudidor/App/ExitWatch.h"
#include "DiridaZurudidor/App/LiveReceiver.h"
#include "DiridaZurudidor/App/OneCopy.h"
#include "DiridaZurudidor/App/OwnEnvironment.h"
#include "DiridaZurudidor/App/QtMainExecutor.h"
#include "DiridaZurudidor/App/SessionNotices.h"
#include "DiridaZurudidor/App/SystemAdapters.h"
#include "DiridaZurudidor/ControllerDisplay.h"
#include "DiridaZurudidor/DeepRecordingController.h"
#include "DiridaZurudidor/LeftRunning.h"
#include "DiridaZurudidor/X11DisplayController.h"
#include "Platform/Capture/OwnClients.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Displays/X11Displays.h"
#include "Platform/Executor/MonotonicClock.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/HotKey/X11HotKey.h"
#include "Platform/PointerMonitor/X11ClickMonitor.h"
#include "Platform/Preferences/MemoryPreferences.h"
#include "Platform/Preferences/PreferencesFile.h"
#include "Platform/ReceiverLock/ReceiverLock.h"
#include "Platform/Signals/SessionBusLoss.h"
#include "Platform/Signals/StopSignals.h"
#include "Platform/TrayDock/X11TrayDock.h"

using namespace dirida_zurudidor_app;

namespace {

std::optional<std::string> environmentValue(std::string_view name) {
    const char* value = ::secure_getenv(std::string(name).c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Qt's platform plugin: xcb unless QT_QPA_PLATFORM names another (offscreen in tests).
bool usesX11Platform() {
    const auto platform = environmentValue("QT_QPA_PLATFORM");
    return !platform || platform->empty() || platform->starts_with("xcb");
}

// Says what still runs on a thread of its own with what it uses
// (LeftRunning.h), unless that was said already; whether anything does.
bool sayLeftRunning() {
    static std::optional<std::string> said;
    const auto line = dirida_zurudidor::leftRunningLine();
    if (line && line != said) {
        writeLog(dirida_zurudidor::LogCategory::power, dirida_zurudidor::LogLevel::error, *line);
        said = line;
    }
    return line.has_value();
}

// When something still runs, the program says so and ends with status at
// once, without the exit handlers: nothing may be destroyed under that thread.
void endIfLeftRunning(int status) {
    if (sayLeftRunning()) {
        std::fflush(nullptr);
        ::_exit(status);
    }
}

// How Qt's connection to the X server broke; none while it works (or without X).
std::optional<std::string> brokenDisplay() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    const int error = connection != nullptr ? xcb_connection_has_error(connection) : 0;
    if (error == 0) {
        return std::nullopt;
    }
    return environmentValue("DISPLAY").value_or("no DISPLAY") + ": xcb connection error " +
           std::to_string(error);
}

}  // namespace

int main(int argc, char** argv) {
    // Disarmed last, when everything below is gone and its threads joined.
    struct DisarmLast {
        ~DisarmLast() { ExitWatch::disarm(); }
    } disarmLast;
    // libcrypto's state lives as long as the process (started so before main(),
    // Crypto.h): the receiver's queue may still use it while an exit() runs.
    if (!platform::crypto::initialiseForProcess()) {
        std::fprintf(stderr, "vesk-xt: libcrypto cannot start\n");
        return 1;
    }
    // Before any thread starts, so every thread inherits the mask and the
    // signals wait in the signalfd for the main loop.
    if (!platform::signals::blockStopSignals()) {
        std::fprintf(stderr, "vesk-xt: cannot block the stop signals: %s\n", std::strerror(errno));
        return 1;
    }
    // A log reader that went away must not end the program before its shutdown.
    platform::signals::ignoreBrokenPipes();
    const bool x11 = usesX11Platform();
    // The variables this program keeps for itself (Qt's connection without shared
    // memory; no session bus where none is named), set while this is its only thread:
    // from the first thread on, the environment is only read.
    if (const auto settled = settleOwnEnvironment(x11); !settled) {
        std::fprintf(stderr, "vesk-xt: %s\n", settled.error().c_str());
        return 1;
    }
    // Without an X server Qt's xcb platform aborts with a core dump and a hint
    // about reinstalling; say what is missing instead.
    if (x11) {
        if (const auto why = platform::displays::unreachableReason()) {
            std::fprintf(stderr, "%s\n", noDisplayLine(*why).c_str());
            return 1;
        }
    }
    // One copy per account, and never beside `tablet-probe receive`: both answer
    // as this computer with the same link identity.
    const auto lockPath = platform::receiver_lock::ReceiverLock::defaultPath();
    auto claim = claimLaunch(lockPath, showSocketPath(lockPath), {},
                             [] { std::fprintf(stderr, "%s\n", waitingForEndLine.data()); });
    if (const auto end = launchEnd(claim)) {
        std::fprintf(stderr, "%s\n", end->message.c_str());
        return end->status;
    }
    if (!claim.warning.empty()) {
        std::fprintf(stderr, "vesk-xt: warning: %s; a second copy would not be noticed\n",
                     claim.warning.c_str());
    }
    if (claim.lock && claim.lock->noteProblem()) {
        std::fprintf(stderr, "vesk-xt: warning: %s\n", claim.lock->noteProblem()->c_str());
    }
    // An X server that ends while Qt connects is told of as a missing display.
    std::optional<ConnectingToDisplay> connecting;
    if (x11) {
        connecting.emplace(environmentValue("DISPLAY").value_or(""));
    }
    QApplication application(argc, argv);
    connecting.reset();
    QApplication::setApplicationName(applicationName);
    QApplication::setDesktopFileName(ownDesktopID);
    useInstalledIcon();
    // The application lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The screen capture leaves the program's windows out of what it streams: those
    // of every connection the X server says this process made (a native dialog has
    // one of its own), and those of Qt's connection, listed here, also where the
    // server cannot say (a display reached over the network).
    platform::capture::OwnClients::Listing ownWindows;
    if (auto* xApplication = application.nativeInterface<QNativeInterface::QX11Application>()) {
        ownWindows = platform::capture::OwnClients::add(xApplication->connection());
    }

    QtMainExecutor main;
    platform::executor::SerialQueue background("vesk-xt.scan");
    auto watchdogQueue =
        std::make_shared<platform::executor::SerialQueue>("com.ferrowgate.morvit.companion.watchdog");

    std::shared_ptr<platform::preferences::Preferences> preferences;
    if (auto file = platform::preferences::PreferencesFile::defaultFile(environmentValue)) {
        preferences = std::make_shared<platform::preferences::PreferencesFile>(*file);
    } else {
        writeLog(dirida_zurudidor::LogCategory::power, dirida_zurudidor::LogLevel::error,
                 "no configuration folder (neither XDG_CONFIG_HOME nor HOME): settings are not kept");
        preferences = std::make_shared<platform::preferences::MemoryPreferences>();
    }

    const auto powerLog = [](const std::string& line) {
        writeLog(dirida_zurudidor::LogCategory::power, dirida_zurudidor::LogLevel::defaultLevel, line);
    };
    auto notices = SessionNotices::start(main, platform::session::LogindOptions{}, powerLog);

    dirida_zurudidor::DeepRecordingController::Environment recording;
    recording.main = &main;
    recording.preferences = preferences.get();
    if (auto folder = dirida_zurudidor::DeepRecordingController::recordingsFolder(
            [](const char* name) { return ::secure_getenv(name); })) {
        recording.folder = *folder;
    }
    recording.hotKey = [&main]() -> std::unique_ptr<platform::hot_key::GlobalHotKey> {
        return std::make_unique<platform::hot_key::X11HotKey>(main, platform::hot_key::X11HotKey::markKeysym,
                                                              platform::hot_key::X11HotKey::markModifiers);
    };
    recording.watchdog = [&main,
                          watchdogQueue](dirida_zurudidor::MainThreadWatchdog::FreezeHandler onFreeze) {
        return dirida_zurudidor::MainThreadWatchdog::make(
            watchdogQueue, main, std::make_shared<platform::executor::MonotonicClock>(), std::move(onFreeze));
    };
    recording.osVersion = [] { return dirida_zurudidor::DeepRecordingController::kernelVersion(); };

    // GLib's shared session-bus connection would raise SIGTERM when the bus goes
    // away; the watch turns that off and the delegate hears of the loss (on the
    // main context) and says so. Connecting waits on the bus, so the watch is
    // taken on the background queue, and the key store waits for it before
    // libsecret asks GLib for the bus: the watch has the connection first.
    std::function<void(const std::string&)> busLost;
    const auto busWatch =
        platform::signals::SessionBusWatch::start(background, [&busLost](const std::string& reason) {
            if (busLost) {
                busLost(reason);
            }
        });

    dirida_zurudidor::CompanionModel::Parts parts;
    parts.main = &main;
    parts.defaults = preferences.get();
    parts.mode = dirida_zurudidor::CompanionModel::Mode::live;
    parts.system = makeCompanionSystem(main, background, *preferences, notices);
    parts.system.osVersion = [] { return dirida_zurudidor::DeepRecordingController::kernelVersion(); };
    // Input access has no system prompt or settings page here: showing the
    // steps opens the how-to window, once the delegate exists.
    auto showSteps = std::make_shared<std::function<void()>>();
    parts.system.performAccessibilityEffects =
        [showSteps](const std::vector<dirida_zurudidor_core::GuideEffect>& effects) {
            for (auto effect : effects) {
                if (effect == dirida_zurudidor_core::GuideEffect::openSettingsPage && *showSteps) {
                    (*showSteps)();
                }
            }
        };
    // Display mode runs on the main thread; it answers through the receiver's own queue.
    dirida_zurudidor::X11DisplaySetup displaySetup;
    displaySetup.executor = &main;
    displaySetup.defaults = preferences;
    displaySetup.log = [](const std::string& line) {
        writeLog(dirida_zurudidor::LogCategory::output, dirida_zurudidor::LogLevel::defaultLevel, line);
    };
    // The controller's changes reach the views through the model, once it exists.
    auto displayChanged = std::make_shared<std::function<void()>>();
    displaySetup.changed = [displayChanged] {
        if (*displayChanged) {
            (*displayChanged)();
        }
    };
    parts.display = std::make_shared<dirida_zurudidor::ControllerDisplay>(
        dirida_zurudidor::makeX11DisplayController(std::move(displaySetup)),
        [&main](const std::shared_ptr<dirida_zurudidor::ReceiverPort>& receiver) {
            return liveDisplayLink(receiver, main);
        });
    parts.deepRecording = dirida_zurudidor::DeepRecordingController::make(recording);
    parts.makeReceiver = liveReceiverFactory(
        main, {.displayName = nullptr,
               .uinputPath = "/dev/uinput",
               .log =
                   [](std::string_view line) {
                       writeLog(dirida_zurudidor::LogCategory::output,
                                dirida_zurudidor::LogLevel::defaultLevel, std::string(line));
                   },
               .beforeSessionBus = [busWatch] { busWatch->waitUntilTaken(); }});
    auto model = dirida_zurudidor::CompanionModel::make(std::move(parts));
    *displayChanged = [weak = std::weak_ptr<dirida_zurudidor::CompanionModel>(model)] {
        if (auto held = weak.lock()) {
            held->displayChanged();
        }
    };

    // As the shutdown begins this copy stops answering as the running one.
    auto ending = std::make_shared<std::function<void()>>();
    auto owned = std::make_unique<AppDelegate>(AppDelegate::Parts{
        .model = model,
        .installSignals = [&main](platform::signals::StopSignals::Handler handler)
            -> std::unique_ptr<platform::signals::StopSignals> {
            auto started = platform::signals::SignalFdStopSignals::start(main, std::move(handler));
            if (!started) {
                std::fprintf(stderr, "vesk-xt: stop signals are not followed: %s\n",
                             std::strerror(started.error()));
                return nullptr;
            }
            return std::move(*started);
        },
        .quit = [](int status) { QCoreApplication::exit(status); },
        .log = powerLog,
        .makeClickMonitor = [&main]() -> std::unique_ptr<platform::pointer_monitor::ClickMonitor> {
            return std::make_unique<platform::pointer_monitor::X11ClickMonitor>(main);
        },
        .makeTrayDock = [&main]() -> std::unique_ptr<platform::tray_dock::TrayDock> {
            return std::make_unique<platform::tray_dock::X11TrayDock>(main);
        },
        .ending =
            [ending] {
                if (*ending) {
                    (*ending)();
                }
            },
        // The keyring's call under way (a key store chosen late, a keyring that
        // does not answer) is waited for before the end is said done, not after:
        // what it says, or that it runs on, comes before "shutdown: done".
        .beforeDone =
            [&model] {
                awaitKeyringCalls(model->receiver());
                sayLeftRunning();
            }});
    AppDelegate& delegate = *owned;
    // Qt's X11 platform calls exit() when its connection to the X server
    // breaks; that, or any other exit() from here on, runs the one orderly
    // shutdown first, on this thread, before anything is destroyed, and the
    // process then ends at once, saying what it leaves running.
    ExitWatch::arm(
        [&delegate, &model] {
            const int status = delegate.exitCalled(brokenDisplay());
            // Nothing is let go on this end, but what letting go of the
            // receiver waits for is waited for all the same: a call to the
            // keyring still under way is said as every other end says it.
            awaitKeyringCalls(model->receiver());
            sayLeftRunning();
            return status;
        },
        [&main](std::function<void()> task) { main.post(std::move(task)); });
    busLost = [&delegate](const std::string& reason) { delegate.sessionBusLost(reason); };
    // Launching again brings this copy's window forward.
    std::unique_ptr<ShowRequests> showRequests;
    if (claim.lock) {
        if (const auto socket = showSocketPath(lockPath)) {
            auto listening = ShowRequests::listen(main, *socket, [&delegate] { delegate.showRequested(); });
            if (listening) {
                showRequests = std::move(*listening);
            } else {
                powerLog("launching again will not show this copy: " + listening.error());
            }
        }
    }
    // A launch from now on finds this copy ending: it waits for the lock
    // instead of asking a copy that is about to go to show itself.
    *ending = [&claim, &showRequests, powerLog] {
        if (claim.lock) {
            if (const auto problem = claim.lock->noteEnding()) {
                powerLog("a launch while this copy ends may hand over to it: " + *problem);
            }
        }
        showRequests.reset();
    };
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });
    *showSteps = [&delegate] { delegate.windows().showAccessibilityHowTo(); };
    delegate.launch();
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    // The shutdown has run. An exit() while the rest winds down (Qt's X11
    // platform finding the X server gone meanwhile) ends at once with this
    // status: nothing is destroyed under a thread that still runs.
    ExitWatch::arm([status] { return status; });
    // A part that did not stop in time (the receiver's queue waiting on a
    // keyring) goes on using the main executor and all the rest.
    endIfLeftRunning(status);
    // The event loop will not run again: nothing runs on the main executor
    // from here on. The tasks still queued for it let go of what they hold,
    // and so does one posted from here on this thread (a window that goes
    // with the delegate lets go of its pairing), so that the model and its
    // receiver go at the reset below, while everything the receiver's queue
    // may reach still exists.
    main.close();
    *ending = nullptr;
    showRequests.reset();
    busLost = nullptr;
    *showSteps = nullptr;
    owned.reset();
    const std::weak_ptr<dirida_zurudidor::CompanionModel> modelLeft = model;
    model.reset();
    // A model still held (by a task another thread posted after the close,
    // which the executor keeps) still has its receiver and the receiver's
    // threads: they run on, and nothing may be destroyed under them.
    if (!modelLeft.expired()) {
        dirida_zurudidor::noteLeftRunning("the application model, held past its release");
    }
    // A receiver's queue that did not let go of it in time is kept running.
    endIfLeftRunning(status);
    background.shutdown();
    watchdogQueue->shutdown();
    return status;
}
