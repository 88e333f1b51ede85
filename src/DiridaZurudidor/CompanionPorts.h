#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DiridaZurudidor/DisplaySecondBuilder.h"
#include "DiridaZurudidorCore/DiagnosticsFeed.h"
#include "DiridaZurudidorCore/DisplayArrangement.h"
#include "DiridaZurudidorCore/InstalledApps.h"
#include "DiridaZurudidorCore/PermissionGuides.h"
#include "DiridaZurudidorCore/ThisBuild.h"
#include "DisplayCore/DisplayRequest.h"
#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCore/SystemSuspension.h"
#include "LinkFraming/InstalledAppList.h"
#include "LinkFraming/MacAway.h"
#include "MorvitDiagnostics/DiagVocabulary.h"
#include "MorvitDiagnostics/PenTimingLog.h"
#include "MorvitReceiver/ReceiverConfiguration.h"
#include "MorvitReceiver/ReceiverEvent.h"
#include "MorvitUSB/UsbLinkService.h"

// The seams between the central model and everything it drives: the receiver,
// the display controller and the operating system. The application fills them
// with the real receiver and system services; tests fill them with doubles.
namespace dirida_zurudidor {

// The tablet receiver as the model reaches it. Every call hops onto the
// receiver's own queue and returns at once, so the model's thread (the
// windows') never waits for the receiver, whatever holds its queue (a keyring
// that takes seconds to answer); answers come back on the model's executor.
// Only stopAndWait waits, bounded, for ends that cannot run that executor.
class ReceiverPort {
public:
    virtual ~ReceiverPort() = default;

    virtual void setAllowListening(bool on) = 0;
    virtual void setPostingAllowed(bool allowed) = 0;
    virtual void setCatalog(std::optional<std::vector<std::uint8_t>> catalog) = 0;
    virtual void setFrontApp(std::optional<std::string> bundleID) = 0;
    virtual void start() = 0;
    virtual void setOwnerEnabled(bool enabled) = 0;
    virtual void setConfiguration(morvit_receiver::ReceiverConfiguration configuration) = 0;
    virtual void setInstalledPages(std::optional<link_framing::InstalledAppList> list) = 0;
    virtual void displaysChanged() = 0;
    virtual void sendAppList(const morvit_receiver::ReceiverPeer& peer) = 0;
    virtual void sendAppIcon(const std::string& bundleID, std::vector<std::uint8_t> png,
                             const morvit_receiver::ReceiverPeer& peer) = 0;
    virtual void openPairing() = 0;
    virtual void closePairing() = 0;
    virtual void forgetTrusted(const std::string& fingerprintHex) = 0;
    virtual void forgetAllTrusted() = 0;
    virtual void retryKeychain() = 0;
    // answered: what the key row said when the owner chose "Make a new key" (the receiver
    // drops a click whose question has changed since).
    virtual void renewPairingKey(std::optional<morvit_receiver::ReceiverStatus::KeychainLock> answered) = 0;
    virtual void useFoundPairingKey() = 0;
    // Where a locked keyring's copy of the trusted list holds the keys back:
    // go on with the open one, counting the locked copy as older.
    virtual void goOnWithoutLockedCopy() = 0;
    // The pairing key found in the keyring beside the key files in use:
    // use it, or keep the key in use.
    virtual void useKeyFoundElsewhere() = 0;
    virtual void keepKeyInUse() = 0;
    virtual void pairOverUsb(const std::string& fingerprintHex) = 0;
    virtual void declineCableOffer(const std::string& fingerprintHex) = 0;
    virtual void answerWifiAllow(const std::string& fingerprintHex, const std::string& code, bool allow) = 0;
    virtual void sendDisplayReply(const display_core::DisplayReply& reply,
                                  const morvit_receiver::ReceiverEndpoint& to) = 0;

    // Queues a suspension and returns the epoch it gets: suspensions are
    // numbered in the order asked, and the receiver's queue, the only place
    // that posts input, runs them in that order ahead of any later input.
    // suspended is called on the model's executor once the receiver released
    // everything and closed its transports.
    virtual std::uint64_t suspend(std::optional<link_framing::MacAway::Reason> reason,
                                  std::function<void(std::uint64_t epoch)> suspended) = 0;
    // Queues the stop (everything released, transports closed); stopped is
    // called on the model's executor once it ran.
    virtual void stop(std::function<void()> stopped) = 0;
    // Stops and waits at most bound: for an end of the process that cannot
    // run the model's executor. Whether the receiver stopped in time; one
    // that did not is left running (LeftRunning.h) as "the receiver".
    virtual bool stopAndWait(base::Duration bound) = 0;
    // Asks for a resume under epoch; done gets whether the receiver runs,
    // called on the model's executor.
    virtual void resume(std::uint64_t epoch, std::function<void(bool running)> done) = 0;

    // The pen arrival stamps at or after since (the diagnostics tick's read).
    virtual std::vector<base::Instant> penArrivals(base::Instant since) = 0;
    virtual std::shared_ptr<morvit_diagnostics::PenTimingLog> penTimings() = 0;
};

// The display controller as the model drives it: one call per thing the
// model tells Display mode.
class DisplayPort {
public:
    virtual ~DisplayPort() = default;

    virtual void setReceiver(std::shared_ptr<ReceiverPort> receiver) = 0;
    // Stops a running Display mode session (at shutdown); its streamer ends
    // on its own queue afterwards.
    virtual void stop() = 0;
    // Waits at most bound until every streamer told to stop has ended, without
    // running the model's executor: a streamer's stream reaches the receiver's
    // queue until it ends. Whether they all ended in time; those that did not
    // are left running (LeftRunning.h) as "Display mode".
    virtual bool waitUntilStopped(base::Duration bound) = 0;
    // The format of the Display-mode stream being sent; none while not sharing.
    virtual std::optional<std::string> videoFormat() const { return std::nullopt; }
    // The host session follows each suspension reason on its own.
    virtual void suspend(display_core::DisplayStopReason reason) = 0;
    virtual void resume(display_core::DisplayStopReason reason) = 0;
    virtual void setInputPaused(bool paused) = 0;
    virtual void statusChanged(const morvit_receiver::ReceiverStatus& status) = 0;
    virtual void handle(const morvit_receiver::DisplayLinkEvent& event) = 0;
    // The displays changed.
    virtual void update() = 0;
    virtual std::optional<morvit_diagnostics::FrameRateReading> frameRateReading() = 0;
    virtual DisplaySecondBuilder::Input displaySecondInput() = 0;
    // The screen-recording permission: where its guide stands, asking for it
    // (the guide's next step) and checking it again.
    virtual dirida_zurudidor_core::ScreenRecordingGuide screenRecordingGuide() const = 0;
    virtual void requestScreenRecording() = 0;
    virtual void refreshScreenRecording() = 0;
    // Display mode's row in the tray panel and the settings, and the owner's
    // stop and resume from it.
    virtual dirida_zurudidor_core::DisplayPanelState panelState() const = 0;
    virtual void pauseByOwner() = 0;
    virtual void resumeByOwner() = 0;
};

// A registration with a system notice; removing it (or dropping it) ends it.
class Registration {
public:
    Registration() = default;
    explicit Registration(std::function<void()> remove) : remove_(std::move(remove)) {}
    Registration(Registration&& other) noexcept : remove_(std::exchange(other.remove_, {})) {}
    Registration& operator=(Registration&& other) noexcept {
        if (this != &other) {
            remove();
            remove_ = std::exchange(other.remove_, {});
        }
        return *this;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { remove(); }

    void remove() {
        if (auto remove = std::exchange(remove_, {})) {
            remove();
        }
    }
    bool isActive() const { return static_cast<bool>(remove_); }

private:
    std::function<void()> remove_;
};

// Watches folders and calls its action once after a burst of changes.
class FolderWatch {
public:
    virtual ~FolderWatch() = default;
    virtual void stop() = 0;
};

// The state of the login item.
struct LaunchAtLogin {
    enum class Status : std::uint8_t { enabled, requiresApproval, notFound, notRegistered };
    struct State {
        enum class Kind : std::uint8_t { unavailable, on, off, needsApproval };
        Kind kind = Kind::off;
        std::string text;
        static State of(Status status);
        bool operator==(const State&) const = default;
    };
    // Only an installed copy can start at login; a copy run from its build folder cannot.
    static constexpr const char* notInstalledText =
        "This copy is not installed: bash scripts/install installs it.";
};

// The application in front.
struct FrontApplication {
    std::optional<std::string> bundleID;
    std::optional<std::string> name;
    std::optional<std::string> version;
    bool operator==(const FrontApplication&) const = default;
};

enum class LogCategory : std::uint8_t { output, power };
enum class LogLevel : std::uint8_t { debug, info, defaultLevel, error };

// Everything of the operating system the model uses.
struct CompanionSystem {
    // Whether this process may post input (the Accessibility trust's role).
    std::function<bool()> postingAllowed = [] { return false; };
    // How input is posted (uinput, XTest or not at all), and the group owning
    // /dev/uinput when it is not root: what the input guide tells the user.
    std::function<duroro_daved_cg::PostingBackend()> postingRoute = [] { return duroro_daved_cg::PostingBackend::none; };
    std::function<std::optional<std::string>()> uinputGroup = [] { return std::optional<std::string>(); };
    std::function<duroro_daved_core::SystemSuspension::Observed()> sessionObservation = [] {
        return duroro_daved_core::SystemSuspension::Observed{};
    };
    // The computer's name shown to iPads; none when the system gives none.
    std::function<std::optional<std::string>()> hostName = [] { return std::optional<std::string>(); };
    // Six bytes for a private service name; none when the random source failed.
    std::function<std::optional<std::vector<std::uint8_t>>()> randomSeed = [] {
        return std::optional<std::vector<std::uint8_t>>();
    };
    // The "wifiPlayoutOff" preference of the standard store.
    std::function<bool()> wifiPlayoutOff = [] { return false; };
    // This application's own desktop-file id; empty when unknown.
    std::string ownBundleID;
    // The program's version and build (the commit), and the system's version
    // (major.minor.patch), for reports: this build's own unless a test says otherwise.
    std::optional<std::string> appVersion = dirida_zurudidor_core::thisBuild().marketingVersion;
    std::optional<std::string> buildNumber = dirida_zurudidor_core::thisBuild().buildNumber;
    std::function<std::string()> osVersion = [] { return std::string(); };

    // The applications installed, by name; called off the model's executor.
    std::function<std::vector<dirida_zurudidor_core::InstalledApp>()> scanApps = [] {
        return std::vector<dirida_zurudidor_core::InstalledApp>{};
    };
    // Runs work off the model's executor; the work posts its result back.
    std::function<void(std::function<void()>)> background = [](std::function<void()> work) { work(); };
    std::function<std::vector<std::filesystem::path>()> searchFolders = [] {
        return std::vector<std::filesystem::path>{};
    };
    std::function<std::unique_ptr<FolderWatch>(std::vector<std::filesystem::path>, std::function<void()>)>
        watchFolders;

    // Login item: the current status, and a change that gives the failure text.
    std::function<LaunchAtLogin::Status()> loginItemStatus = [] { return LaunchAtLogin::Status::notFound; };
    std::function<std::optional<std::string>(bool)> setLoginItem = [](bool) {
        return std::optional<std::string>("no login items here");
    };

    std::function<std::optional<morvit_diagnostics::ProcessSample>()> sampleProcess = [] {
        return std::optional<morvit_diagnostics::ProcessSample>();
    };
    std::function<std::optional<FrontApplication>()> frontApp = [] {
        return std::optional<FrontApplication>();
    };
    // Opens the application; done gets the failure text, on the model's executor.
    std::function<void(const std::filesystem::path&, std::function<void(std::optional<std::string>)>)>
        openApplication;
    std::function<std::optional<std::vector<std::uint8_t>>(const std::string& bundleID, std::uint32_t pixels)>
        appIconPNG = [](const std::string&, std::uint32_t) { return std::optional<std::vector<std::uint8_t>>(); };
    std::function<void(const std::vector<dirida_zurudidor_core::GuideEffect>&)> performAccessibilityEffects =
        [](const std::vector<dirida_zurudidor_core::GuideEffect>&) {};

    // Notices. Each returns its registration; the handler runs on the model's executor.
    std::function<Registration(duroro_daved_core::SystemSuspension::Event,
                               std::function<void()>)>
        observeWorkspace;
    std::function<Registration(std::function<void(bool locked)>)> observeScreenLock;
    // Holds back the sleep under way until the registration is dropped: the
    // will-sleep handling keeps it until the receiver has stopped. Absent
    // where nothing delays sleep.
    std::function<Registration()> holdSleep;
    std::function<Registration(std::function<void(std::optional<FrontApplication>)>)> observeFrontApp;
    std::function<Registration(std::function<void()>)> observeScreens;
    // The displays as the settings draw them, main first; none by default.
    std::function<std::vector<dirida_zurudidor_core::DisplayArrangement::Display>()> screens;

    std::function<void(LogCategory, LogLevel, const std::string&)> log =
        [](LogCategory, LogLevel, const std::string&) {};
};

// Makes the receiver with its configuration and event sink (called on the
// receiver's queue); fails with the reason it could not be made.
using ReceiverFactory = std::function<std::expected<std::shared_ptr<ReceiverPort>, std::string>(
    morvit_receiver::ReceiverConfiguration configuration,
    std::function<void(const morvit_receiver::ReceiverEvent&)> sink)>;

}  // namespace dirida_zurudidor
