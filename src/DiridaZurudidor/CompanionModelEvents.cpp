#include "DiridaZurudidor/CompanionModel.h"

#include <algorithm>

namespace dirida_zurudidor {

using namespace dirida_zurudidor_core;
using morvit_receiver::ReceiverEvent;
using morvit_receiver::ReceiverLogLevel;

morvit_receiver::ReceiverConfiguration CompanionModel::receiverConfiguration() const {
    const auto ids = allowlist_.bundleIDs();
    morvit_receiver::ReceiverConfiguration configuration(
        serviceName(), preferences_.useWiFi, preferences_.useUSB, false, "Morvit",
        std::set<std::string>(ids.begin(), ids.end()), morvit_receiver::MacLinkKeychain::companion(), false);
    configuration.allowedShortcuts.clear();
    configuration.allowedChords = allowedKeys_.effective();
    configuration.opensPairingWhenEmpty = pairingScope_ == PairingScope::home;
    configuration.wifiPlayout = !system_.wifiPlayoutOff();
    return configuration;
}

std::function<void(const ReceiverEvent&)> CompanionModel::receiverEventSink() {
    std::weak_ptr<CompanionModel> weak = weak_from_this();
    auto* main = &main_;
    // Called on the receiver's queue: copy the event and hand it to the main executor.
    return [weak, main](const ReceiverEvent& event) {
        main->post([weak, event] {
            if (auto self = weak.lock()) {
                self->handle(event);
            }
        });
    };
}

namespace {

LogLevel levelOfDiagnostic(const morvit_receiver::ReceiverDiagnostic& diagnostic) {
    // The missing cable service is told once, with what to do, as a reason no
    // iPad can connect (tellConnectProblems); the receiver's own line for it
    // stays in the recording and the debug log.
    static constexpr auto missing = morvit_receiver::ReceiverDiagnostic::UsbStep::daemonMissing;
    if (diagnostic.text == morvit_receiver::ReceiverDiagnostic::usb(missing).text) {
        return LogLevel::debug;
    }
    return diagnostic.level == ReceiverLogLevel::info ? LogLevel::defaultLevel : LogLevel::error;
}

}  // namespace

// Each reason no iPad can connect is written to the log once, without the
// debug switch, when it appears; it is told again if it comes back later.
void CompanionModel::tellConnectProblems() {
    std::vector<ConnectProblem::Kind> now;
    for (const auto& problem : ConnectProblem::of(status_)) {
        now.push_back(problem.kind);
        if (std::find(toldProblems_.begin(), toldProblems_.end(), problem.kind) == toldProblems_.end()) {
            log(LogCategory::output, LogLevel::error, problem.text);
        }
    }
    toldProblems_ = std::move(now);
}

void CompanionModel::handle(const ReceiverEvent& event) {
    using morvit_deep_recording::DeepEvent;
    using morvit_deep_recording::DeepEventKind;
    std::visit(
        [&](const auto& value) {
            using E = std::decay_t<decltype(value)>;
            // Once the owner quit, nothing an iPad asks is acted on (no app is
            // opened, no Display-mode session starts, no setting changes); what
            // the receiver says while it stops is still written down.
            if constexpr (!std::is_same_v<E, ReceiverEvent::Log> && !std::is_same_v<E, ReceiverEvent::Diagnostic>) {
                if (isShuttingDown()) {
                    return;
                }
            }
            if constexpr (std::is_same_v<E, ReceiverEvent::Status>) {
                if (value.status.links > status_.links) {
                    scanInstalledApps();
                }
                assign(status_, value.status, Property::status);
                tellConnectProblems();
                if (display_) {
                    display_->statusChanged(status_);
                    refreshDisplayPanel();
                }
                activity_.record(value.status.packets, main_.now());
                notify(Property::activity);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::OpenApp>) {
                if (!allowlist_.contains(value.bundleID)) {
                    return;
                }
                if (!scannedOnce_) {
                    pendingLaunch_ = value.bundleID;
                } else {
                    openApp(value.bundleID);
                }
            } else if constexpr (std::is_same_v<E, ReceiverEvent::RunShortcut>) {
                // Shortcuts are not run on this computer.
            } else if constexpr (std::is_same_v<E, ReceiverEvent::Diagnostic>) {
                const auto& diagnostic = value.diagnostic;
                deepEvent(DeepEvent::make(DeepEventKind::receiver,
                                          {.text = diagnostic.text,
                                           .value = std::string(morvit_receiver::rawValue(diagnostic.level))}),
                          false);
                log(LogCategory::output, levelOfDiagnostic(diagnostic), diagnostic.text);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::Display>) {
                if (display_) {
                    display_->handle(value.event);
                    refreshDisplayPanel();
                }
            } else if constexpr (std::is_same_v<E, ReceiverEvent::AppKeyEdit>) {
                applyAppKeyEdit(value.edit, value.from);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::AppIconRequested>) {
                sendAppIcon(value.bundleID, value.from);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::KeyChordRefused>) {
                keyRequests_.ask(value.chord, allowedKeys_);
                notify(Property::keyRequests);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::Coaching>) {
                assign(coaching_, std::optional<morvit_link::LinkCoaching>(value.coaching), Property::coaching);
                deepEvent(DeepEvent::make(DeepEventKind::coaching,
                                          {.value = std::string(morvit_link::title(value.coaching.reading.grade))}),
                          false);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::Log>) {
                // A line that may name iPads or applications is for the debug log only.
                const LogLevel level = value.mayName                                ? LogLevel::debug
                                       : value.level == ReceiverLogLevel::info ? LogLevel::defaultLevel
                                                                                  : LogLevel::error;
                log(LogCategory::output, level, std::string(morvit_receiver::rawValue(value.level)) + ": " + value.text);
            }
        },
        event.value());
}

}  // namespace dirida_zurudidor
