/*
 * Builds the tray and windows around the model and leads each way of ending through the same few
 * steps. noteEnd records the reason, then shutdownThen (event loop still running) or shutdownOnce
 * (blocking) calls beginEnding and stops the model, and both finish in shutdownDone.
 * shutdownBegun_ and shutDown_ mark the two stages, so overlapping requests to end join the
 * shutdown under way instead of starting another.
 */
#include "DiridaZurudidor/App/AppDelegate.h"

#include <signal.h>
#include <string.h>

#include <cassert>

#include "DiridaZurudidor/App/PanelGlide.h"
#include "DiridaZurudidor/PanelViews/TrayPanel.h"

namespace dirida_zurudidor_app {

AppDelegate::AppDelegate(Parts parts) : parts_(std::move(parts)) {
    windows_ = std::make_unique<WindowPresenter>(parts_.model, welcomeGlide_);
}

// Defined here because the header only forward-declares TrayPanel, and destroying its unique_ptr
// needs the complete type.
AppDelegate::~AppDelegate() = default;

void AppDelegate::launch() {
    if (parts_.installSignals) {
        // The QPointer turns null when this object is destroyed, so a signal delivered after that
        // does nothing.
        QPointer<AppDelegate> self(this);
        signals_ = parts_.installSignals([self](int number) {
            if (self) {
                self->handleSignal(number);
            }
        });
    }
    // The tray item's mark flash joins once the tray exists.
    if (const auto& recording = parts_.model->deepRecording()) {
        recording->onMark = nullptr;
    }
    parts_.model->start();
    makeTray();
    if (!parts_.model->preferences().onboardingDone) {
        windows_->showWelcome();
    }
}

void AppDelegate::makeTray() {
    namespace views = dirida_zurudidor::panel_views;
    using dirida_zurudidor::panel::FooterItem;
    using dirida_zurudidor::panel::RowAction;
    views::TrayPanel::Hooks hooks;
    hooks.row = [this](RowAction action) {
        switch (action) {
            case RowAction::showAccessibilityHowTo:
                windows_->showAccessibilityHowTo();
                break;
            case RowAction::requestScreenRecording:
            case RowAction::showScreenRecordingHowTo:
                windows_->showScreenRecordingHowTo();
                break;
            default:
                break;
        }
    };
    hooks.footer = [this](FooterItem::Command command) {
        if (command == FooterItem::Command::openSettings) {
            tray_->panel().closePanel();
            windows_->showSettings();
        } else if (command == FooterItem::Command::quit && parts_.quit) {
            noteEnd("Quit chosen in the menu", 0);
            leaveScreen();
            // After this click's handling: the shutdown takes the tray away.
            QMetaObject::invokeMethod(
                this, [this] { shutdownThen([this] { parts_.quit(0); }); }, Qt::QueuedConnection);
        }
    };
    hooks.openDiagnostics = [this] {
        tray_->panel().closePanel();
        windows_->showSettings("diagnostics");
    };
    tray_ = std::make_unique<views::TrayPanel>(
        parts_.model, std::move(hooks), parts_.makeClickMonitor ? parts_.makeClickMonitor() : nullptr,
        std::make_unique<PanelGlide>(), nullptr, parts_.makeTrayDock ? parts_.makeTrayDock() : nullptr);
    if (const auto& recording = parts_.model->deepRecording()) {
        // Captures this object, which is why leaveTray takes the hook off again before the tray is
        // destroyed.
        recording->onMark = [this] {
            if (tray_) {
                tray_->flashMark();
            }
        };
    }
    if (!tray_->showItem() && parts_.log) {
        parts_.log("tray: no system tray runs yet; the menu panel's item appears when one starts");
    }
}

void AppDelegate::leaveScreen() {
    windows_->hideAll();
    if (tray_) {
        tray_->panel().closePanel();
        tray_->item().hide();
    }
}

void AppDelegate::beginEnding() {
    // Set before the callback runs, so a shutdown requested from inside it does not begin a second
    // one.
    shutdownBegun_ = true;
    if (parts_.ending) {
        parts_.ending();
    }
    leaveScreen();
    leaveTray();
}

void AppDelegate::leaveTray() {
    if (const auto& recording = parts_.model->deepRecording()) {
        recording->onMark = nullptr;
    }
    tray_.reset();
}

// The callback runs at once after a finished shutdown, and is otherwise queued; only the first
// call starts the work. A menu quit followed by a stop signal thus queues two callbacks but stops
// the model once.
void AppDelegate::shutdownThen(std::function<void()> then) {
    if (shutDown_) {
        if (then) {
            then();
        }
        return;
    }
    if (then) {
        afterShutdown_.push_back(std::move(then));
    }
    if (shutdownBegun_) {
        return;
    }
    // The owner sees the application go at once, whatever the receiver takes to stop.
    beginEnding();
    QPointer<AppDelegate> self(this);
    parts_.model->beginShutdown([self] {
        if (self) {
            self->shutdownDone();
        }
    });
}

void AppDelegate::shutdownOnce() {
    if (shutDown_) {
        return;
    }
    if (!shutdownBegun_) {
        beginEnding();
    }
    // Also runs when beginShutdown is still pending. Whichever completion reaches shutdownDone
    // second finds shutDown_ set and returns.
    parts_.model->shutdown();
    shutdownDone();
}

void AppDelegate::shutdownDone() {
    if (shutDown_) {
        return;
    }
    // Set before the callbacks below, so a shutdownThen made from one of them runs its callback
    // directly instead of adding to the list.
    shutDown_ = true;
    if (parts_.beforeDone) {
        parts_.beforeDone();
    }
    if (parts_.log) {
        parts_.log("shutdown: done");
    }
    // The list is moved out first, so the member is already empty while the callbacks run, in the
    // order they were queued.
    for (auto& then : std::exchange(afterShutdown_, {})) {
        then();
    }
}

void AppDelegate::noteEnd(const std::string& why, int status) {
    // Tests whether a status is present, not its value, so a first reason with status 0 still
    // counts.
    if (endStatus_) {
        return;
    }
    endStatus_ = status;
    if (parts_.log) {
        parts_.log(why + ": shutting down");
    }
}

void AppDelegate::handleSignal(int signalNumber) {
    // Gives the name without its SIG prefix, or null for a number it does not know: SIGTERM logs
    // as "signal SIGTERM", an unknown 99 as "signal SIG99".
    const char* name = sigabbrev_np(signalNumber);
    noteEnd(std::string("signal SIG") + (name != nullptr ? name : std::to_string(signalNumber).c_str()), 0);
    shutdownThen([this] {
        if (parts_.quit) {
            parts_.quit(0);
        }
    });
}

// endStatus_ is checked besides shutdownBegun_ because a menu quit notes its reason first and
// begins the shutdown only in a later turn of the event loop.
void AppDelegate::showRequested() {
    // An ending copy shows nothing more: it goes in a moment.
    if (endStatus_ || shutdownBegun_) {
        return;
    }
    if (parts_.log) {
        parts_.log("launched again: showing this copy's window");
    }
    if (!parts_.model->preferences().onboardingDone) {
        windows_->showWelcome();
    } else {
        windows_->showSettings();
    }
}

void AppDelegate::sessionBusLost(const std::string& reason) {
    noteEnd("the session bus went away (" + reason + ")", 0);
    shutdownThen([this] {
        if (parts_.quit) {
            parts_.quit(0);
        }
    });
}

int AppDelegate::exitCalled(const std::optional<std::string>& displayLoss) {
    if (displayLoss) {
        noteEnd("the X display went away (" + *displayLoss + ")", 0);
    } else {
        noteEnd("exit() was called while running", 1);
    }
    shutdownOnce();
    // Holds a value by now, since noteEnd has just run. If a menu quit came first, this is its 0,
    // not the 1 passed above.
    return *endStatus_;
}

// After a quit that already went through shutdownThen, both calls find their work done and change
// nothing.
void AppDelegate::applicationWillTerminate() {
    noteEnd("the application is quitting", 0);
    shutdownOnce();
}

}  // namespace dirida_zurudidor_app
