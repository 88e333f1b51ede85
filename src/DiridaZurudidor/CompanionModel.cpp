/*
 * Sets up the model's state from system and stored settings, then carries later changes to the
 * views, the receiver and the display side. make() constructs the object and fills it through
 * createDefaults() before a caller can observe it. After that, changes go through assign(), which
 * calls notify() only when the value differs. Receiver calls are posted to the main executor with
 * a shared reference to the model, while display calls run at once and are followed by
 * refreshDisplayPanel(). Results of saving go to saved(), which feeds both the log and the
 * settings notice.
 */
#include "DiridaZurudidor/CompanionModel.h"

#include <array>
#include <cassert>

namespace dirida_zurudidor {

using namespace dirida_zurudidor_core;

// Only notFound carries a text for the views. notRegistered leaves the switch and ends as {off,
// {}}, as would a value outside the enumeration.
LaunchAtLogin::State LaunchAtLogin::State::of(Status status) {
    switch (status) {
        case Status::enabled:
            return {Kind::on, {}};
        case Status::requiresApproval:
            return {Kind::needsApproval, {}};
        case Status::notFound:
            return {Kind::unavailable, notInstalledText};
        case Status::notRegistered:
            break;
    }
    return {Kind::off, {}};
}

// A switch with no default: a property added without its name fails to compile
// (-Wswitch), where a table indexed by the raw value would be read past its end.
std::string_view rawValue(CompanionModel::Property property) {
    using P = CompanionModel::Property;
    switch (property) {
        case P::status:
            return "status";
        case P::coaching:
            return "coaching";
        case P::activity:
            return "activity";
        case P::accessibilityGranted:
            return "accessibilityGranted";
        case P::accessibilityGuide:
            return "accessibilityGuide";
        case P::allowlist:
            return "allowlist";
        case P::allowedKeys:
            return "allowedKeys";
        case P::keyRequests:
            return "keyRequests";
        case P::preferences:
            return "preferences";
        case P::pairingScope:
            return "pairingScope";
        case P::privateServiceName:
            return "privateServiceName";
        case P::installed:
            return "installed";
        case P::isScanning:
            return "isScanning";
        case P::lastError:
            return "lastError";
        case P::diagnosticsLog:
            return "diagnosticsLog";
        case P::targetApp:
            return "targetApp";
        case P::launchAtLogin:
            return "launchAtLogin";
        case P::catalogBytes:
            return "catalogBytes";
        case P::paused:
            return "paused";
        case P::displayPanel:
            return "displayPanel";
        case P::display:
            return "display";
        case P::screens:
            return "screens";
        case P::preferencesNotice:
            return "preferencesNotice";
    }
    // Reached only by a value cast into the enumeration that matches no enumerator.
    return "unknown";
}

// main and defaults are dereferenced here and kept as references, so both must be non-null and
// outlive the model.
CompanionModel::CompanionModel(Parts parts)
    : main_(*parts.main),
      defaults_(*parts.defaults),
      mode_(parts.mode),
      system_(std::move(parts.system)),
      display_(std::move(parts.display)),
      deepRecording_(std::move(parts.deepRecording)),
      makeReceiver_(std::move(parts.makeReceiver)),
      receiverStopBound_(parts.receiverStopBound),
      displayStopBound_(parts.displayStopBound),
      recordingStopBound_(parts.recordingStopBound) {}

CompanionModel::~CompanionModel() {
    // Members are destroyed in reverse order of declaration, and receiver_ is declared after
    // display_, so without this reset the receiver would go first. The reset drops the model's own
    // reference; another holder of the display side would keep it alive.
    display_.reset();
}

std::shared_ptr<CompanionModel> CompanionModel::make(Parts parts) {
    // std::make_shared cannot reach the private constructor. The model must be owned by a
    // shared_ptr, because setPaused() and withReceiver() call shared_from_this().
    std::shared_ptr<CompanionModel> model(new CompanionModel(std::move(parts)));
    model->createDefaults();
    return model;
}

// The order matters: the settings store gets its log before the first load, and unreadable() is
// asked once that load has been tried.
void CompanionModel::createDefaults() {
    accessibilityGranted_ = system_.postingAllowed();
    if (auto seed = system_.randomSeed()) {
        // When no name can be made from the seed, the bare prefix is used.
        privateServiceName_ = PrivateServiceName::make(*seed).value_or(std::string(PrivateServiceName::prefix));
    } else {
        // Without randomness the name carries nothing of this computer.
        privateServiceName_ = std::string(PrivateServiceName::prefix) + "222222";
    }
    launchAtLogin_ = LaunchAtLogin::State{LaunchAtLogin::State::Kind::off, {}};
    // Captures a copy of the log function instead of the model, so the store can go on logging
    // after the model is gone.
    defaults_.setLog([log = system_.log](const std::string& line) {
        log(LogCategory::power, LogLevel::error, line);
    });
    preferences_ = CompanionPreferences::load(defaults_);
    if (auto reason = defaults_.unreadable()) {
        // Every setting reads as its default now; writing them would lose the
        // user's, so nothing is saved this run.
        log(LogCategory::power, LogLevel::error,
            "settings: cannot read " + *reason + "; running on defaults and saving nothing until restarted");
        // saved() looks causes up by this same text, so a later save that fails with an equal
        // description is not logged a second time.
        savesLogged_.insert(platform::preferences::PreferencesError{
            platform::preferences::PreferencesError::Kind::unreadable, *reason, {}, 0}
                                .describe());
        // Set directly, without assign(): make() has not returned yet, so there is no observer to
        // tell.
        preferencesNotice_ = SettingsNotice::unreadable(*reason);
    }
    pairingScope_ = PairingScopes::load(defaults_);
    allowedKeys_ = AllowedKeys::load(defaults_);
    accessibilityGuide_ = AccessibilityGuide::load(system_.postingAllowed(), defaults_);
    if (auto stored = AppKeyAllowlist::load(defaults_)) {
        allowlist_ = std::move(*stored);
    } else {
        // Nothing usable stored: the default applications among the installed ones.
        std::vector<AppKey> keys;
        // The application itself is left out, so it cannot land in its own allow list.
        for (const auto& app : system_.scanApps()) {
            if (app.key.bundleID != system_.ownBundleID) {
                keys.push_back(app.key);
            }
        }
        const auto& defaults = morvit_receiver::ReceiverConfiguration::defaultAllowedApps();
        allowlist_ = AppKeyAllowlist::defaultList(keys, std::set<std::string, std::less<>>(defaults.begin(), defaults.end()));
        // Stores the first list so that the next start can load it; a failure shows up as the
        // settings notice.
        saved(allowlist_.save(defaults_));
    }
    readLaunchAtLogin();
    if (deepRecording_) {
        // A recording starts by noting the application in front, as the model sees it.
        deepRecording_->useSystem(
            [frontApp = system_.frontApp] {
                // Runs when the recording asks, so it reports the application in front at that
                // moment. With no frontApp function, or no application in front, it gives an empty
                // FrontApp.
                const auto app = frontApp ? frontApp() : std::nullopt;
                return app ? DeepRecordingController::FrontApp{app->bundleID, app->name}
                           : DeepRecordingController::FrontApp{};
            },
            [log = system_.log](const std::string& line) { log(LogCategory::power, LogLevel::error, line); });
    }
}

// Tokens count up from 1 and are not reused: after observers 1 and 2, removing 1 still gives the
// next one 3. The map is ordered by token, so observers are called in the order they registered.
std::uint64_t CompanionModel::observe(Observer observer) {
    const auto token = nextObserver_++;
    viewObservers_.emplace(token, std::move(observer));
    return token;
}

void CompanionModel::unobserve(std::uint64_t token) { viewObservers_.erase(token); }

void CompanionModel::notify(Property property) {
    // A copy: an observer may add or remove observers.
    const auto observers = viewObservers_;
    // An observer removed during this round is still called once more, and one added waits for the
    // next change.
    for (const auto& [token, observer] : observers) {
        observer(property);
    }
}

void CompanionModel::log(LogCategory category, LogLevel level, const std::string& text) const {
    system_.log(category, level, text);
}

// Whether to run is decided when the task runs, not when it is posted: body is dropped if there is
// no receiver or the shutdown began in between. The captured self keeps the model alive until
// then.
void CompanionModel::withReceiver(std::function<void(ReceiverPort&)> body) {
    main_.post([self = shared_from_this(), body = std::move(body)] {
        if (self->receiver_ && self->ending_ == Ending::running) {
            body(*self->receiver_);
        }
    });
}

// The event is dropped when there is no deep recording or it has no host.
void CompanionModel::deepEvent(morvit_deep_recording::DeepEvent event, bool sync) {
    if (deepRecording_ && deepRecording_->host()) {
        deepRecording_->host()->event(std::move(event), sync);
    }
}

void CompanionModel::saved(const platform::preferences::PreferencesResult& result) {
    if (result) {
        assign(preferencesNotice_, std::optional<std::string>(), Property::preferencesNotice);
        return;
    }
    const auto& error = result.error();
    // Causes stay in the set after a save succeeds, so one that fails, recovers and fails again is
    // logged once, while the notice is cleared and then set again.
    if (const std::string cause = error.describe(); !savesLogged_.contains(cause)) {
        savesLogged_.insert(cause);
        log(LogCategory::power, LogLevel::error, "settings not saved: " + cause);
    }
    assign(preferencesNotice_,
           std::optional<std::string>(error.kind == platform::preferences::PreferencesError::Kind::unreadable
                                          ? SettingsNotice::unreadable(error.detail)
                                          : SettingsNotice::notSaved(error)),
           Property::preferencesNotice);
}

// Observers hear of a change of text only; the same text with another code still replaces the
// code.
void CompanionModel::setLastError(const std::string& text, morvit_diagnostics::DiagErrorCode code) {
    assign(lastError_, std::optional<std::string>(text), Property::lastError);
    lastErrorCode_ = code;
}

// Under publicScope the generated name stands in for the host name. Other scopes use the host
// name, or "Computer" when it is missing or empty.
std::string CompanionModel::serviceName() const {
    if (pairingScope_ == PairingScope::publicScope) {
        return privateServiceName_;
    }
    auto name = system_.hostName();
    return name && !name->empty() ? *name : std::string("Computer");
}

CompanionStatus CompanionModel::companionStatus() const {
    return CompanionStatus::make(status_, accessibilityGranted_, paused_);
}

DiagnosticsSummary CompanionModel::diagnosticsSummary() const {
    return DiagnosticsFeed::summary(status_, lastError_, targetApp_,
                                    display_ ? display_->frameRateReading() : std::nullopt);
}

// The display side is told at once, the receiver in a posted task.
void CompanionModel::setPaused(bool paused) {
    assign(paused_, paused, Property::paused);
    main_.post([self = shared_from_this()] {
        if (self->receiver_) {
            // Reads paused_ when the task runs, so pausing and resuming before either task has run
            // sends enabled twice and never the outdated pause.
            self->receiver_->setOwnerEnabled(!self->paused_);
        }
    });
    if (display_) {
        display_->setInputPaused(paused);
        refreshDisplayPanel();
    }
}

// Separate from setPaused(): paused_ and the receiver are left as they are.
void CompanionModel::pauseDisplay() {
    if (display_) {
        display_->pauseByOwner();
        refreshDisplayPanel();
    }
}

void CompanionModel::resumeDisplay() {
    if (display_) {
        display_->resumeByOwner();
        refreshDisplayPanel();
    }
}

void CompanionModel::refreshDisplayPanel() {
    if (display_) {
        // An unchanged panel state notifies nobody, so this can be called often.
        assign(displayPanel_, display_->panelState(), Property::displayPanel);
    }
}

// Takes the state from the system's login item and not from the stored settings, so a change made
// outside the application shows at the next read.
void CompanionModel::readLaunchAtLogin() {
    assign(launchAtLogin_, LaunchAtLogin::State::of(system_.loginItemStatus()), Property::launchAtLogin);
}

}  // namespace dirida_zurudidor
