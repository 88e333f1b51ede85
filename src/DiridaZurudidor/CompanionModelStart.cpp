/*
 * Brings the model into operation and keeps it current from timers, system observers and
 * background scans. start() installs the timers and observers before it makes the receiver, so the
 * suspension state and the front application are known when it decides whether to hold the
 * receiver or announce a start. The timer, observer and scan callbacks hold the model weakly and
 * do nothing once it is gone. A tick each second feeds the latest status to the diagnostics log
 * and, while it has a host, to the deep recording. Scans refill the installed-app tables that
 * opening apps and editing the allowlist rely on.
 */
#include <cassert>
#include <chrono>

#include "DiridaZurudidor/CompanionModel.h"
#include "MorvitReceiver/ReceiverDiagnostic.h"

namespace dirida_zurudidor {

using namespace dirida_zurudidor_core;
using duroro_daved_core::SystemSuspension;

// Without a receiver, by mode or by failure, the timers, observers and scans set up first keep
// running; only the steps after the early return are skipped.
void CompanionModel::start() {
    startDiagnosticsTimer();
    installObservers();
    startPermissionTimer();
    scanInstalledApps();
    if (system_.watchFolders) {
        std::weak_ptr<CompanionModel> weak = weak_from_this();
        // A change in the folders only asks for a new scan. Several changes during a running scan
        // end in one more scan, through rescanWanted_.
        folderWatcher_ = system_.watchFolders(system_.searchFolders(), [weak] {
            if (auto self = weak.lock()) {
                self->scanInstalledApps();
            }
        });
    }
    if (mode_ == Mode::noReceiver) {
        auto status = status_;
        status.running = false;
        assign(status_, std::move(status), Property::status);
        return;
    }
    // A missing factory is turned into an error value, so it takes the same path as a factory that
    // fails.
    auto made = makeReceiver_ ? makeReceiver_(receiverConfiguration(), receiverEventSink())
                              : std::expected<std::shared_ptr<ReceiverPort>, std::string>(
                                    std::unexpected(std::string("no receiver in this build")));
    if (!made) {
        // The last error gets the prefix and the status only the reason: without a factory they
        // read "Cannot start: no receiver in this build" and "no receiver in this build".
        setLastError("Cannot start: " + made.error(), morvit_diagnostics::DiagErrorCode::receiverStartFailed);
        // The windows tell why no iPad can connect from the status, as they do for the other causes.
        auto status = status_;
        status.running = false;
        status.startFailure = made.error();
        assign(status_, std::move(status), Property::status);
        tellConnectProblems();
        return;
    }
    receiver_ = *made;
    if (display_) {
        display_->setReceiver(receiver_);
    }
    // Taken now and handed over in the task posted below. The catalogue may still lack icons,
    // which iconLoaded follows up once they are read.
    const bool granted = accessibilityGranted_;
    auto catalog = appCatalogBytes();
    const auto front = frontBundleID_;
    if (suspension_.isSuspended()) {
        // Held at launch: no goodbye, the iPads never saw this computer running.
        // Queued ahead of the start below, which a suspended receiver refuses.
        suspendEpoch_ = askSuspension(std::nullopt, nullptr);
        log(LogCategory::power, LogLevel::defaultLevel,
            "suspend at launch: " + suspensionSummary() + "; receiver held (epoch " +
                std::to_string(suspendEpoch_) + ")");
    } else {
        // Until the receiver first reports, the routes it was asked to start are starting,
        // not off: its start may wait long (for a keyring) before it says anything.
        using morvit_receiver::ReceiverStatus;
        const auto configuration = receiverConfiguration();
        auto status = status_;
        status.startWait = ReceiverStatus::StartWait::firstReport;
        // Only routes the configuration turns on are marked as starting; a route that is switched
        // off keeps the state it has.
        if (configuration.usb) {
            status.usb = ReceiverStatus::Transport::starting();
        }
        if (configuration.wifi) {
            status.wifi = ReceiverStatus::Transport::starting();
        }
        assign(status_, std::move(status), Property::status);
    }
    const bool visible = !allowSurfaces_.visibleKeys().empty();
    // Runs later on the main executor, so it looks at receiver_ and ending_ again instead of
    // relying on what held when it was posted. The strong self keeps the model alive until then.
    main_.post([self = shared_from_this(), visible, granted, catalog = std::move(catalog), front] {
        // A shutdown begun first has queued the receiver's stop: nothing starts it after that.
        if (!self->receiver_ || self->ending_ != Ending::running) {
            return;
        }
        auto& receiver = *self->receiver_;
        // These four values go in before start(), so the receiver has them from its first moment
        // of running.
        receiver.setAllowListening(visible);
        receiver.setPostingAllowed(granted);
        receiver.setCatalog(catalog);
        receiver.setFrontApp(front);
        receiver.start();
    });
}

void CompanionModel::startDiagnosticsTimer() {
    // Lets this be called again without replacing a running timer.
    if (diagnosticsTimer_.isActive()) {
        return;
    }
    std::weak_ptr<CompanionModel> weak = weak_from_this();
    diagnosticsTimer_ = main_.every(base::Duration::seconds(1), [weak] {
        if (auto self = weak.lock()) {
            self->diagnosticsTick();
        }
    });
}

void CompanionModel::startPermissionTimer() {
    std::weak_ptr<CompanionModel> weak = weak_from_this();
    // Every 1.5 seconds the posting permission is read again and the suspension logic gets a poll
    // event, in addition to the events the observers deliver.
    permissionTimer_ = main_.every(base::Duration::milliseconds(1500), [weak] {
        if (auto self = weak.lock()) {
            self->refreshAccessibility();
            self->handleSuspension(SystemSuspension::Event::poll);
        }
    });
}

// Each observer is optional, and a system that lacks one is simply not watched for it. The initial
// front application is read here as well, because an observer reports later changes only when they
// happen.
void CompanionModel::installObservers() {
    std::weak_ptr<CompanionModel> weak = weak_from_this();
    if (system_.observeWorkspace) {
        for (auto event : {SystemSuspension::Event::willSleep, SystemSuspension::Event::didWake,
                           SystemSuspension::Event::screensDidWake, SystemSuspension::Event::sessionResigned,
                           SystemSuspension::Event::sessionActivated}) {
            observers_.push_back(system_.observeWorkspace(event, [weak, event] {
                if (auto self = weak.lock()) {
                    self->handleSuspension(event);
                }
            }));
        }
    }
    if (system_.observeScreenLock) {
        lockObserver_ = system_.observeScreenLock([weak](bool locked) {
            if (auto self = weak.lock()) {
                self->handleSuspension(locked ? SystemSuspension::Event::screenLocked
                                              : SystemSuspension::Event::screenUnlocked);
            }
        });
    }
    // Handled after the sleep, session and lock observers are in place, so no change can fall
    // between this first look and the first report.
    handleSuspension(SystemSuspension::Event::launched);
    const auto front = system_.frontApp();
    const bool ours = front && front->bundleID == std::optional<std::string>(system_.ownBundleID);
    // If this application is itself in front at launch, no other target is known yet and the
    // target is left empty.
    assign(targetApp_, front && !ours ? TargetApp::make(front->name.value_or(""), front->version) : std::nullopt,
           Property::targetApp);
    frontAppChanged(front ? front->bundleID : std::nullopt);
    if (system_.observeFrontApp) {
        observers_.push_back(system_.observeFrontApp([weak](std::optional<FrontApplication> app) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            const bool own = app && app->bundleID == std::optional<std::string>(self->system_.ownBundleID);
            // When this application comes forward the target stays as it was: going from an editor
            // to this window still shows the editor. The deep recording further down is told of
            // every change, this application included.
            if (app && !own) {
                if (auto target = TargetApp::make(app->name.value_or(""), app->version)) {
                    self->assign(self->targetApp_, std::optional<TargetApp>(target), Property::targetApp);
                }
            }
            self->frontAppChanged(app ? app->bundleID : std::nullopt);
            if (self->deepRecording_) {
                self->deepRecording_->noteFrontApp(app ? app->bundleID : std::nullopt,
                                                   app ? app->name : std::nullopt);
            }
        }));
    }
    if (system_.observeScreens) {
        observers_.push_back(system_.observeScreens([weak] {
            if (auto self = weak.lock()) {
                self->screensChanged();
            }
        }));
    }
}

// Ignores this application, so the receiver keeps the last other one as its front application.
// With an empty own bundle ID nothing is ignored.
void CompanionModel::frontAppChanged(const std::optional<std::string>& bundleID) {
    if (!system_.ownBundleID.empty() && bundleID == std::optional<std::string>(system_.ownBundleID)) {
        return;
    }
    // Stored as well as sent, because start() reads it for a receiver that did not exist when the
    // observers were installed.
    frontBundleID_ = bundleID;
    withReceiver([bundleID](ReceiverPort& receiver) { receiver.setFrontApp(bundleID); });
}

std::vector<dirida_zurudidor_core::DisplayArrangement::Display> CompanionModel::screens() const {
    if (!system_.screens) {
        return {};
    }
    return system_.screens();
}

void CompanionModel::displayChanged() {
    refreshDisplayPanel();
    notify(Property::display);
}

void CompanionModel::screensChanged() {
    if (display_) {
        // Updated before the notification, so whoever reacts to it finds the display side already
        // adjusted.
        display_->update();
    }
    notify(Property::screens);
    if (deepRecording_ && deepRecording_->host()) {
        deepEvent(morvit_deep_recording::DeepEvent::make(
                      morvit_deep_recording::DeepEventKind::displays,
                      {.displays = SystemSampler::displays()}),
                  false);
    }
    withReceiver([](ReceiverPort& receiver) { receiver.displaysChanged(); });
}

void CompanionModel::diagnosticsTick() {
    const base::Instant now = main_.now();
    const auto route = DiagnosticsFeed::route(status_);
    std::vector<base::Instant> arrivals;
    // Pen arrivals are read only on the USB route; on another route the list stays empty.
    if (route == morvit_diagnostics::DiagRoute::usb && receiver_) {
        arrivals = receiver_->penArrivals(arrivalsReadAt_);
    }
    // Moves on with every tick, whatever the route. After ticks at 10 s and 11 s, the read at 11 s
    // starts from 10 s even if the link was on Wi-Fi at 10 s, so older arrivals are not asked for.
    arrivalsReadAt_ = now;
    const auto sample = system_.sampleProcess();
    const auto frameRates = display_ ? display_->frameRateReading() : std::nullopt;
    diagnosticsLog_.ingest(DiagnosticsFeed::tick(status_, now, arrivals, lastErrorCode_, sample, frameRates));
    notify(Property::diagnosticsLog);
    // The display side also changes by itself (a stream starts, the permission is granted).
    refreshDisplayPanel();
    if (mode_ == Mode::noReceiver || !deepRecording_) {
        return;
    }
    // host() is checked after this call, so the tick goes by whatever state followSwitch leaves
    // behind.
    deepRecording_->followSwitch(receiver_ ? receiver_->penTimings() : nullptr);
    if (!deepRecording_->host()) {
        return;
    }
    std::optional<std::uint64_t> cpu;
    std::optional<std::uint64_t> footprint;
    if (sample) {
        // A negative reading is raised to 0 first; cast directly, -1 would become
        // 18446744073709551615.
        cpu = static_cast<std::uint64_t>(std::max<std::int64_t>(0, sample->cpuNanos.count()));
        footprint = sample->footprintBytes;
    }
    deepRecording_->host()->tick(deepSecond(now), cpu, footprint);
}

namespace {

std::string transportWord(const morvit_receiver::ReceiverStatus::Transport& transport) {
    using T = morvit_receiver::ReceiverStatus::Transport;
    const auto& value = transport.value();
    if (std::holds_alternative<T::Failed>(value)) {
        return "failed";
    }
    if (std::holds_alternative<T::Starting>(value)) {
        return "starting";
    }
    if (std::holds_alternative<T::Ready>(value)) {
        return "ready";
    }
    // Every alternative not tested above ends up here, so a new transport state would read as off
    // until it gets its own word.
    return "off";
}

}  // namespace

// Gathers one second of the recording from the current status without changing the model. Optional
// parts of the status that are absent leave their fields at the defaults.
morvit_deep_recording::DeepSecond CompanionModel::deepSecond(base::Instant now) const {
    using morvit_receiver::ReceiverStatus;
    morvit_deep_recording::DeepSecond second;
    // Two clocks are kept: the wall time gives the date, while mono comes from the executor's
    // clock that also paces the ticks.
    second.wall = std::chrono::system_clock::now();
    second.mono = static_cast<std::uint64_t>(now.nanoseconds());
    second.route = DiagnosticsFeed::route(status_);
    second.pen = std::string(morvit_receiver::rawValue(status_.pen));
    if (status_.wifiPen) {
        second.lostTotal = status_.wifiPen->lostSamples;
        second.filledTotal = status_.wifiPen->filledSamples;
    }
    if (status_.linkQuality) {
        if (status_.linkQuality->displayMs) {
            second.rttMs = *status_.linkQuality->displayMs;
        }
        second.grade = std::string(morvit_link::title(status_.linkQuality->grade));
    }
    if (status_.smoothing) {
        second.smoothing = std::string(morvit_link::label(*status_.smoothing));
    }
    second.inputEnabled = status_.inputEnabled;
    // The status counters are signed and the recorded ones unsigned, so a negative count becomes 0
    // instead of wrapping to a huge number.
    const auto clamp = [](std::int64_t value) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, value)); };
    second.counters = {clamp(status_.eventsPosted), clamp(status_.postFailures), clamp(status_.releaseFailures),
                       clamp(status_.malformed)};
    // The receiver's own error comes first. The model's last error code is used only when that
    // text cannot be classified.
    second.errorCode = morvit_diagnostics::classify(status_.lastError);
    if (!second.errorCode) {
        second.errorCode = lastErrorCode_;
    }
    // The raw error text is not recorded, only what redactedOutputError makes of it.
    second.errorText = morvit_receiver::ReceiverDiagnostic::redactedOutputError(status_.lastError);
    second.reconnectTotal = status_.timing.reconnects;
    second.reconnectMillis = status_.timing.reconnectMillis;
    second.wifiListener = transportWord(status_.wifi);
    second.usbListener = transportWord(status_.usb);
    if (deepRecording_) {
        second.app = deepRecording_->frontApp();
    }
    if (display_ && deepRecording_) {
        // Needs second.mono, so it has to come after the clock is set above.
        second.display = deepRecording_->displaySecond(display_->displaySecondInput(), second.mono);
    }
    return morvit_deep_recording::DeepSecond::make(std::move(second));
}

void CompanionModel::toggleSessionRecording() {
    if (diagnosticsLog_.isRecording()) {
        diagnosticsLog_.stopSession();
    } else {
        diagnosticsLog_.startSession();
    }
    notify(Property::diagnosticsLog);
}

std::expected<CompanionModel::Report, morvit_diagnostics::DiagnosticsExport::Error> CompanionModel::makeDiagnosticsReport(
    morvit_diagnostics::WallTime created) const {
    const std::string os = system_.osVersion();
    const auto report = morvit_diagnostics::DiagnosticsReport::make(
        diagnosticsLog_, system_.appVersion, system_.buildNumber,
        os.empty() ? std::nullopt : std::optional<std::string>(os), created);
    auto bytes = morvit_diagnostics::DiagnosticsExport::encode(report);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // The name uses the same creation time as the report, so the two agree.
    return Report{std::move(*bytes), morvit_diagnostics::DiagnosticsExport::fileName(created)};
}

void CompanionModel::scanInstalledApps() {
    // One scan at a time. A request during a scan only sets a flag, so three of them lead to a
    // single further scan, which applyScan starts.
    if (isScanning_) {
        rescanWanted_ = true;
        return;
    }
    assign(isScanning_, true, Property::isScanning);
    std::weak_ptr<CompanionModel> weak = weak_from_this();
    auto scan = system_.scanApps;
    auto& main = main_;
    // Only a copy of the scan function is used in the background; the result is applied on the
    // main executor. If the model has gone by then, the result is dropped.
    system_.background([weak, scan, &main] {
        auto apps = scan();
        main.post([weak, apps = std::move(apps)] {
            if (auto self = weak.lock()) {
                self->applyScan(apps);
            }
        });
    });
}

void CompanionModel::applyScan(const std::vector<InstalledApp>& scanned) {
    std::vector<InstalledApp> apps;
    for (const auto& app : scanned) {
        // Leaves this application out of its own lists. Without an own bundle ID every scanned app
        // is kept.
        if (system_.ownBundleID.empty() || app.key.bundleID != system_.ownBundleID) {
            apps.push_back(app);
        }
    }
    std::vector<AppKey> keys;
    for (const auto& app : apps) {
        keys.push_back(app.key);
    }
    assign(installed_, std::move(keys), Property::installed);
    installedByID_.clear();
    installedURLs_.clear();
    for (const auto& app : apps) {
        // The first app with a given bundle ID wins. Both tables are filled from the same entry,
        // so the key and the URL found for an ID belong together even when two copies are
        // installed.
        installedByID_.try_emplace(app.key.bundleID, app.key);
        installedURLs_.try_emplace(app.key.bundleID, app.url);
    }
    // Drops found icons and remembered failures alike, so an app that was updated or newly
    // installed is read again the next time its icon is needed.
    pickerIcons_.clear();
    catalogIcons_.clear();
    // Has to be cleared before the rescan below, or scanInstalledApps would merely set the flag
    // again and return.
    assign(isScanning_, false, Property::isScanning);
    scannedOnce_ = true;
    withReceiver([list = InstalledApps::appList(apps)](ReceiverPort& receiver) { receiver.setInstalledPages(list); });
    // An app asked for before the first scan waits here, the latest request replacing an earlier
    // one. It is opened only now that the URLs are filled in, and only if it is still on the
    // allowlist, which may have changed meanwhile.
    if (auto pending = std::exchange(pendingLaunch_, std::nullopt)) {
        if (allowlist_.contains(*pending)) {
            openApp(*pending);
        }
    }
    // Comes last, so this result is applied in full before the next scan begins.
    if (std::exchange(rescanWanted_, false)) {
        scanInstalledApps();
    }
}

}  // namespace dirida_zurudidor
