#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DiridaZurudidor/CompanionPorts.h"
#include "DiridaZurudidor/DeepRecordingController.h"
#include "DiridaZurudidorCore/AllowedKeys.h"
#include "DiridaZurudidorCore/AppKeyAllowlist.h"
#include "DiridaZurudidorCore/CompanionPreferences.h"
#include "DiridaZurudidorCore/CompanionStatus.h"
#include "DiridaZurudidorCore/DiagnosticsFeed.h"
#include "DiridaZurudidorCore/PairingScope.h"
#include "DiridaZurudidorCore/PairingSurfaces.h"
#include "DiridaZurudidorCore/PermissionGuides.h"
#include "DuroroDavedCore/SystemSuspension.h"
#include "MorvitDiagnostics/DiagnosticsCollector.h"
#include "MorvitDiagnostics/DiagnosticsExport.h"
#include "MorvitDiagnostics/DiagnosticsReport.h"
#include "MorvitReceiver/ReceiverStatus.h"
#include "Platform/Executor/Executor.h"
#include "Platform/Preferences/Preferences.h"

namespace dirida_zurudidor {

// The application's one central model, confined to the main executor. It
// mirrors the receiver's status for the views, keeps the owner's settings,
// follows the input permission, sleep, lock and the front application, owns
// the receiver once started, and is the only place that calls into it.
class CompanionModel : public std::enable_shared_from_this<CompanionModel> {
public:
    enum class Mode : std::uint8_t { live, noReceiver };

    // The observable properties; observers hear which one changed.
    enum class Property : std::uint8_t {
        status,
        coaching,
        activity,
        accessibilityGranted,
        accessibilityGuide,
        allowlist,
        allowedKeys,
        keyRequests,
        preferences,
        pairingScope,
        privateServiceName,
        installed,
        isScanning,
        lastError,
        diagnosticsLog,
        targetApp,
        launchAtLogin,
        catalogBytes,
        paused,
        // Display mode's panel state (displayPanel()) changed.
        displayPanel,
        // Display mode's state or its screen-recording permission changed.
        display,
        // The displays were added, removed or rearranged.
        screens,
        // What the settings window says of the settings file (preferencesNotice()).
        preferencesNotice,
    };
    using Observer = std::function<void(Property)>;

    struct Parts {
        platform::executor::Executor* main = nullptr;
        platform::preferences::Preferences* defaults = nullptr;
        Mode mode = Mode::live;
        CompanionSystem system;
        std::shared_ptr<DisplayPort> display;
        std::shared_ptr<DeepRecordingController> deepRecording;
        ReceiverFactory makeReceiver;
        // How long the shutdown waits for each part to stop before it goes on
        // without it; each bound counts from when that part was asked.
        base::Duration receiverStopBound = base::Duration::seconds(5);
        // Display mode's streamers, where the shutdown waits for them (an end
        // that cannot run the main executor).
        base::Duration displayStopBound = base::Duration::seconds(2);
        // The deep recording's stop lines and the day file's close.
        base::Duration recordingStopBound = base::Duration::seconds(2);
    };

    // Creation: loads every preference and builds the first-run allow list
    // when none is stored. Starts nothing.
    static std::shared_ptr<CompanionModel> make(Parts parts);
    // Display mode goes before the receiver: its streamers' streams post to
    // the receiver's queue until they have ended, and it waits for them as it goes.
    ~CompanionModel();
    CompanionModel(const CompanionModel&) = delete;
    CompanionModel& operator=(const CompanionModel&) = delete;

    // Observers, told after each change of an observable property.
    std::uint64_t observe(Observer observer);
    void unobserve(std::uint64_t token);

    // Start-up, timers and observers.
    void start();
    void diagnosticsTick();
    void scanInstalledApps();
    void applyScan(const std::vector<dirida_zurudidor_core::InstalledApp>& apps);
    void frontAppChanged(const std::optional<std::string>& bundleID);
    void screensChanged();
    // The displays now, as the system lists them (read anew on each call).
    std::vector<dirida_zurudidor_core::DisplayArrangement::Display> screens() const;
    // Display mode's controller tells of a change the views may show.
    void displayChanged();
    // Starts the collector's session recorder, or stops a running one.
    void toggleSessionRecording();
    // The encoded diagnostics report and its file name.
    using Report = std::pair<std::string, std::string>;
    std::expected<Report, morvit_diagnostics::DiagnosticsExport::Error> makeDiagnosticsReport(
        morvit_diagnostics::WallTime created) const;

    // Receiver configuration and events.
    morvit_receiver::ReceiverConfiguration receiverConfiguration() const;
    std::function<void(const morvit_receiver::ReceiverEvent&)> receiverEventSink();
    void handle(const morvit_receiver::ReceiverEvent& event);

    // Suspension and shutdown. Neither waits for the receiver: a suspension
    // is queued on the receiver's own queue with the epoch it gets, and is
    // logged when the receiver reports it done.
    void handleSuspension(duroro_daved_core::SystemSuspension::Event event);
    void resumeReceiver(const std::string& reason);
    std::string suspensionSummary() const;
    // The shutdown, once, in order: Display mode stops and its streamers are
    // waited for, at most displayStopBound; the receiver releases everything
    // and closes its transports; then the deep recording stops with "quit",
    // and the folder watcher, timers and observers go. From its start on,
    // receiver events act no more (log lines are still written). A part that
    // does not stop in time is logged and left running (LeftRunning.h).
    // beginShutdown hands the receiver's stop over and goes on when the
    // receiver reports back, or once receiverStopBound has passed (saying so);
    // the main executor keeps running meanwhile, and finished is called on it
    // at the end (at once when the shutdown is already done).
    void beginShutdown(std::function<void()> finished);
    // The same for an end that cannot run the main executor: waits for the
    // receiver itself, at most its bound (what is left of it for a shutdown
    // begun), and finishes a shutdown begun, calling its finished callbacks.
    void shutdown();
    bool isShutDown() const { return ending_ == Ending::done; }
    bool isShuttingDown() const { return ending_ != Ending::running; }

    // Preferences, allow list and receiver actions.
    void setUseUSB(bool on);
    void setUseWiFi(bool on);
    void setMenuGlass(dirida_zurudidor_core::MenuGlass glass);
    void setOnboardingDone(bool done);
    void setPairingScope(dirida_zurudidor_core::PairingScope scope);
    void setLaunchAtLogin(bool on);
    void setPaused(bool paused);
    void addAppKey(const std::string& bundleID, const std::string& name);
    void removeAppKey(const std::string& bundleID);
    void moveAppKeys(const std::set<std::size_t>& fromOffsets, std::size_t toOffset);
    std::optional<std::vector<std::uint8_t>> appCatalogBytes();
    void openApp(const std::string& bundleID);
    void applyAppKeyEdit(const link_framing::AppKeyEdit& edit, const morvit_receiver::ReceiverPeer& from);
    void sendAppIcon(const std::string& bundleID, const morvit_receiver::ReceiverPeer& to);
    // Reads an app's icon on the background executor; iconLoaded takes it on the main one.
    void loadIcon(const std::string& bundleID);
    void iconLoaded(const std::string& bundleID, const std::optional<std::vector<std::uint8_t>>& png);
    void setPairingVisible(bool visible);
    // A view that shows pairing controls came on screen (shown) or went: holds
    // or releases its instance under its window's key, and tells the receiver
    // when whether pairing is visible changed.
    void showPairing(const std::string& key, dirida_zurudidor_core::PairingSurfaces::Instance instance, bool shown);
    void openPairing();
    void closePairing();
    void forgetDevice(const std::string& fingerprintHex);
    void forgetAllDevices();
    void retryLinkKey();
    // "Make a new key" on a key row that showed `shown` (the receiver ignores a click on a
    // question that has changed since).
    void makeNewPairingKey(std::optional<morvit_receiver::ReceiverStatus::KeychainLock> shown);
    // The key the store answers with in place of the one in use becomes the one in use.
    void useFoundPairingKey();
    // Goes on without the locked keyring's copy of the trusted list.
    void goOnWithoutLockedCopy();
    // The offer of the key found in the keyring beside the key files: taken, or declined.
    void useKeyFoundElsewhere();
    void keepKeyInUse();
    void confirmCablePairing(const std::string& fingerprintHex);
    void declineCablePairing(const std::string& fingerprintHex);
    void answerWifiQuestion(const std::string& fingerprintHex, const std::string& code, bool allow);
    // Display mode stopped or resumed from this computer (the tray panel's row).
    void pauseDisplay();
    void resumeDisplay();
    // Reads the display side's panel state again; observers hear of a change.
    // The model calls it after each call into the display side and on every tick.
    void refreshDisplayPanel();

    // Input permission and allowed keys.
    void requestAccessibility();
    void refreshAccessibility();
    // How input is posted and the group owning /dev/uinput (read anew on each call).
    duroro_daved_cg::PostingBackend postingRoute() const { return system_.postingRoute(); }
    std::optional<std::string> uinputGroup() const { return system_.uinputGroup(); }
    // The screen-recording permission, kept by the display side.
    dirida_zurudidor_core::GuideStage screenRecordingStage() const;
    void requestScreenRecording();
    void refreshScreenRecording();
    void allowKeyRequest(const duroro_daved_core::KeyChord& chord);
    void dismissKeyRequest(const duroro_daved_core::KeyChord& chord);
    void removeAllowedKey(const duroro_daved_core::KeyChord& chord);

    void setLastError(const std::string& text, morvit_diagnostics::DiagErrorCode code);

    // Derived views.
    std::string serviceName() const;
    dirida_zurudidor_core::CompanionStatus companionStatus() const;
    dirida_zurudidor_core::DiagnosticsSummary diagnosticsSummary() const;
    // The Display-mode stream's format, none while not sharing.
    std::optional<std::string> videoFormat() const { return display_ ? display_->videoFormat() : std::nullopt; }

    // Reading.
    const morvit_receiver::ReceiverStatus& status() const { return status_; }
    const std::optional<morvit_link::LinkCoaching>& coaching() const { return coaching_; }
    const dirida_zurudidor_core::ActivityMeter& activity() const { return activity_; }
    bool accessibilityGranted() const { return accessibilityGranted_; }
    const dirida_zurudidor_core::AccessibilityGuide& accessibilityGuide() const { return accessibilityGuide_; }
    const dirida_zurudidor_core::AppKeyAllowlist& allowlist() const { return allowlist_; }
    const dirida_zurudidor_core::AllowedKeys& allowedKeys() const { return allowedKeys_; }
    const dirida_zurudidor_core::KeyRequest& keyRequests() const { return keyRequests_; }
    const dirida_zurudidor_core::CompanionPreferences& preferences() const { return preferences_; }
    // Why settings are not being kept, for the settings window: the settings
    // file cannot be read, or the last change could not be saved. None while
    // saving works.
    const std::optional<std::string>& preferencesNotice() const { return preferencesNotice_; }
    dirida_zurudidor_core::PairingScope pairingScope() const { return pairingScope_; }
    const std::string& privateServiceName() const { return privateServiceName_; }
    const std::vector<dirida_zurudidor_core::AppKey>& installed() const { return installed_; }
    bool isScanning() const { return isScanning_; }
    bool scannedOnce() const { return scannedOnce_; }
    const std::optional<std::string>& pendingLaunch() const { return pendingLaunch_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    std::optional<morvit_diagnostics::DiagErrorCode> lastErrorCode() const { return lastErrorCode_; }
    const morvit_diagnostics::DiagnosticsCollector& diagnosticsLog() const { return diagnosticsLog_; }
    const std::optional<dirida_zurudidor_core::TargetApp>& targetApp() const { return targetApp_; }
    const std::optional<std::string>& frontBundleID() const { return frontBundleID_; }
    const LaunchAtLogin::State& launchAtLogin() const { return launchAtLogin_; }
    std::int64_t catalogBytes() const { return catalogBytes_; }
    bool paused() const { return paused_; }
    const dirida_zurudidor_core::DisplayPanelState& displayPanel() const { return displayPanel_; }
    Mode mode() const { return mode_; }
    dirida_zurudidor_core::PairingSurfaces& allowSurfaces() { return allowSurfaces_; }
    const duroro_daved_core::SystemSuspension& suspension() const { return suspension_; }
    std::uint64_t suspendEpoch() const { return suspendEpoch_; }
    const std::shared_ptr<ReceiverPort>& receiver() const { return receiver_; }
    const std::shared_ptr<DeepRecordingController>& deepRecording() const { return deepRecording_; }
    // Display mode's side; none without one.
    const std::shared_ptr<DisplayPort>& display() const { return display_; }
    bool hasTimers() const { return diagnosticsTimer_.isActive() || permissionTimer_.isActive(); }
    std::size_t observerCount() const { return observers_.size(); }
    bool hasLockObserver() const { return lockObserver_.isActive(); }
    bool hasFolderWatcher() const { return folderWatcher_ != nullptr; }

private:
    // Logs each new reason no iPad can connect once (see CompanionModelEvents.cpp).
    void tellConnectProblems();
    explicit CompanionModel(Parts parts);

    void notify(Property property);
    template <class T>
    void assign(T& field, T value, Property property) {
        if (field == value) {
            field = std::move(value);
            return;
        }
        field = std::move(value);
        notify(property);
    }
    // Runs body with the receiver as a task on the main executor; nothing
    // once the shutdown has begun.
    void withReceiver(std::function<void(ReceiverPort&)> body);
    // Queues the receiver's suspension and returns its epoch; then runs on main
    // once the receiver reports it done.
    std::uint64_t askSuspension(std::optional<link_framing::MacAway::Reason> told,
                                std::function<void(CompanionModel&, std::uint64_t epoch)> then);
    // Stops Display mode, waiting for its streamers at most displayStopBound,
    // and marks the receiver's stop as asked from then on.
    void beginEnding();
    void finishShutdown();
    void log(LogCategory category, LogLevel level, const std::string& text) const;
    void deepEvent(morvit_deep_recording::DeepEvent event, bool sync);

    void createDefaults();
    void startDiagnosticsTimer();
    void installObservers();
    void startPermissionTimer();
    void savePreferences();
    // Tells of a failed save (the log once per cause, the notice each time);
    // a save that worked clears the notice.
    void saved(const platform::preferences::PreferencesResult& result);
    void pushConfiguration(morvit_receiver::ReceiverConfiguration configuration);
    void pushConfigurationAndCatalog(morvit_receiver::ReceiverConfiguration configuration,
                                     std::optional<std::vector<std::uint8_t>> catalog);
    void pushPostingAllowed(bool granted);
    void allowlistChanged();
    void readLaunchAtLogin();
    morvit_deep_recording::DeepSecond deepSecond(base::Instant now) const;

    platform::executor::Executor& main_;
    platform::preferences::Preferences& defaults_;
    Mode mode_;
    CompanionSystem system_;
    std::shared_ptr<DisplayPort> display_;
    std::shared_ptr<DeepRecordingController> deepRecording_;
    ReceiverFactory makeReceiver_;

    morvit_receiver::ReceiverStatus status_;
    // The reasons no iPad can connect that the log has told of, so that each is told once.
    std::vector<dirida_zurudidor_core::ConnectProblem::Kind> toldProblems_;
    dirida_zurudidor_core::DisplayPanelState displayPanel_;
    std::optional<morvit_link::LinkCoaching> coaching_;
    dirida_zurudidor_core::ActivityMeter activity_;
    bool accessibilityGranted_ = false;
    dirida_zurudidor_core::AccessibilityGuide accessibilityGuide_;
    dirida_zurudidor_core::AppKeyAllowlist allowlist_;
    dirida_zurudidor_core::AllowedKeys allowedKeys_;
    dirida_zurudidor_core::KeyRequest keyRequests_;
    dirida_zurudidor_core::CompanionPreferences preferences_;
    std::optional<std::string> preferencesNotice_;
    std::set<std::string, std::less<>> savesLogged_;
    dirida_zurudidor_core::PairingScope pairingScope_ = dirida_zurudidor_core::PairingScope::home;
    std::string privateServiceName_;
    std::vector<dirida_zurudidor_core::AppKey> installed_;
    bool isScanning_ = false;
    std::map<std::string, dirida_zurudidor_core::AppKey, std::less<>> installedByID_;
    std::map<std::string, std::filesystem::path, std::less<>> installedURLs_;
    bool scannedOnce_ = false;
    bool rescanWanted_ = false;
    std::optional<std::string> pendingLaunch_;
    std::unique_ptr<FolderWatch> folderWatcher_;
    // Icons read so far (none: the app has none that fits), those being read, and
    // the iPad requests waiting for them; the catalogue's own icons apart.
    std::map<std::string, std::optional<std::vector<std::uint8_t>>> pickerIcons_;
    std::set<std::string> iconsLoading_;
    std::vector<std::pair<std::string, morvit_receiver::ReceiverPeer>> iconRequests_;
    std::map<std::string, std::optional<std::vector<std::uint8_t>>> catalogIcons_;
    std::set<std::string> catalogIconsLoading_;
    bool catalogIconsFound_ = false;
    std::optional<std::string> lastError_;
    std::optional<morvit_diagnostics::DiagErrorCode> lastErrorCode_;
    morvit_diagnostics::DiagnosticsCollector diagnosticsLog_;
    platform::executor::TaskHandle diagnosticsTimer_;
    base::Instant arrivalsReadAt_{};
    std::optional<dirida_zurudidor_core::TargetApp> targetApp_;
    std::optional<std::string> frontBundleID_;
    LaunchAtLogin::State launchAtLogin_;
    std::int64_t catalogBytes_ = 0;
    bool paused_ = false;
    std::shared_ptr<ReceiverPort> receiver_;
    dirida_zurudidor_core::PairingSurfaces allowSurfaces_;
    std::vector<Registration> observers_;
    platform::executor::TaskHandle permissionTimer_;
    duroro_daved_core::SystemSuspension suspension_;
    Registration lockObserver_;
    std::uint64_t suspendEpoch_ = 0;
    base::Instant lastResumeAt_{};
    bool resumedOnce_ = false;
    // Suspensions asked of the receiver that it has not reported done yet, and
    // the sleep held back until none is left.
    std::size_t suspensionsUnderWay_ = 0;
    std::vector<Registration> sleepHolds_;

    enum class Ending : std::uint8_t { running, stoppingReceiver, done };
    Ending ending_ = Ending::running;
    base::Duration receiverStopBound_;
    base::Duration displayStopBound_;
    base::Duration recordingStopBound_;
    base::Instant stopAskedAt_{};
    platform::executor::TaskHandle stopOverdue_;
    std::vector<std::function<void()>> whenShutDown_;

    std::map<std::uint64_t, Observer> viewObservers_;
    std::uint64_t nextObserver_ = 1;
};

std::string_view rawValue(CompanionModel::Property property);

}  // namespace dirida_zurudidor
