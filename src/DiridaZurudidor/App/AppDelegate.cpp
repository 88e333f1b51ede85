#include "DiridaZurudidor/App/AppDelegate.h"

#include <signal.h>
#include <string.h>

#include <cassert>

namespace dirida_zurudidor_app {

AppDelegate::AppDelegate(Parts parts) : parts_(std::move(parts)) {
    windows_ = std::make_unique<WindowPresenter>(parts_.model, welcomeGlide_);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::launch() {
    if (parts_.installSignals) {
        QPointer<AppDelegate> self(this);
        signals_ = parts_.installSignals([self](int number) {
            if (self) {
                self->handleSignal(number);
            }
        });
    }
    // The tray panel's mark flash joins here once the panel exists.
    if (const auto& recording = parts_.model->deepRecording()) {
        recording->onMark = nullptr;
    }
    parts_.model->start();
    if (!parts_.model->preferences().onboardingDone) {
        windows_->showWelcome();
    }
}

void AppDelegate::shutdownOnce() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    parts_.model->shutdown();
    if (parts_.log) {
        parts_.log("shutdown: done");
    }
}

void AppDelegate::handleSignal(int signalNumber) {
    if (parts_.log) {
        const char* name = sigabbrev_np(signalNumber);
        parts_.log(std::string("signal SIG") + (name != nullptr ? name : std::to_string(signalNumber).c_str()) +
                   ": shutting down");
    }
    shutdownOnce();
    if (parts_.quit) {
        parts_.quit(0);
    }
}

void AppDelegate::applicationWillTerminate() { shutdownOnce(); }

}  // namespace dirida_zurudidor_app
