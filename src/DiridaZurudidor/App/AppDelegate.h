#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DiridaZurudidor/App/WindowGlide.h"
#include "DiridaZurudidor/App/WindowPresenter.h"
#include "DiridaZurudidor/CompanionModel.h"
#include "Platform/PointerMonitor/ClickMonitor.h"
#include "Platform/Signals/StopSignals.h"
#include "Platform/TrayDock/TrayDock.h"

namespace dirida_zurudidor::panel_views {
class TrayPanel;
}

namespace dirida_zurudidor_app {

// The spine of the application: owns the model and the window presenter,
// runs the launch sequence, and turns every end of the process (the stop
// signals, quitting, the session bus or the X display going away, an exit()
// called by a library) into one orderly shutdown. The first reason to end is
// logged in one line ending ": shutting down" and gives the process's status;
// later ones change neither.
class AppDelegate : public QObject {
public:
    struct Parts {
        std::shared_ptr<dirida_zurudidor::CompanionModel> model;
        // Arms the stop signals with the given handler; none when they cannot be.
        std::function<std::unique_ptr<platform::signals::StopSignals>(
            platform::signals::StopSignals::Handler)>
            installSignals;
        // Ends the event loop with the status.
        std::function<void(int status)> quit;
        std::function<void(const std::string&)> log;
        // Watches the desktop's clicks so the tray panel closes on a click elsewhere;
        // none when the desktop offers no such watch.
        std::function<std::unique_ptr<platform::pointer_monitor::ClickMonitor>()> makeClickMonitor;
        // What the display server tells of the system tray; none when it tells nothing.
        std::function<std::unique_ptr<platform::tray_dock::TrayDock>()> makeTrayDock;
        // Called once as the shutdown begins: from then on this copy no longer
        // answers as the running one, so that a launch waits for it to end
        // instead of handing over to it.
        std::function<void()> ending;
        // Called once right before the shutdown is said done: waits (within its
        // bounds) for what the receiver's threads still do, which may say more,
        // and says what is left running, so that "shutdown: done" is the last
        // word of the end.
        std::function<void()> beforeDone;
    };

    explicit AppDelegate(Parts parts);
    ~AppDelegate() override;

    void launch();
    // A stop signal: the shutdown (once), then the process ends with status 0.
    void handleSignal(int signalNumber);
    // The shutdown (once) without holding the event loop: the windows and the
    // tray item go at once, the event loop keeps running while the receiver
    // stops; then runs on the main thread once it is done (at once when it is).
    void shutdownThen(std::function<void()> then);
    // Another launch asked this copy to show itself: the welcome window while
    // onboarding is not done, else the settings window; nothing once the
    // shutdown has begun.
    void showRequested();
    // The session bus went away (GLib would otherwise end the process with a
    // SIGTERM of its own): the shutdown, once, then status 0, logged with the cause.
    void sessionBusLost(const std::string& reason);
    // exit() was called while this copy ran (ExitWatch): the event loop will
    // not run again. The shutdown, once, with the reason: the X display went
    // away (displayLoss says how; Qt's platform ends the process then), an end
    // like the session bus's with status 0; else an unexpected exit(), status 1.
    // Gives the status to end with, the first reason's when there was one.
    int exitCalled(const std::optional<std::string>& displayLoss);
    // The application is quitting by other means.
    void applicationWillTerminate();

    WindowPresenter& windows() { return *windows_; }
    // The tray item and its panel, from launch on.
    dirida_zurudidor::panel_views::TrayPanel* tray() const { return tray_.get(); }
    WindowGlide& welcomeGlide() { return welcomeGlide_; }
    bool hasShutDown() const { return shutDown_; }
    // The status of the first reason to end, once there is one.
    std::optional<int> endStatus() const { return endStatus_; }

private:
    // Logs why the process ends and keeps its status; only the first reason counts.
    void noteEnd(const std::string& why, int status);
    // The shutdown done where the event loop cannot run (after it ended, or
    // inside exit()): waits for the receiver, bounded; finishes one begun by
    // shutdownThen.
    void shutdownOnce();
    // The shutdown's first steps: this copy says it is ending, then leaves the screen.
    void beginEnding();
    // Hides the windows, the tray's panel and its item.
    void leaveScreen();
    void leaveTray();
    void shutdownDone();
    void makeTray();

    Parts parts_;
    WindowGlide welcomeGlide_{true};
    std::unique_ptr<WindowPresenter> windows_;
    std::unique_ptr<dirida_zurudidor::panel_views::TrayPanel> tray_;
    std::unique_ptr<platform::signals::StopSignals> signals_;
    bool shutdownBegun_ = false;
    bool shutDown_ = false;
    std::vector<std::function<void()>> afterShutdown_;
    std::optional<int> endStatus_;
};

}  // namespace dirida_zurudidor_app
