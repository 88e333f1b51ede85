#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DiridaZurudidor/DeepRecordingHost.h"
#include "DiridaZurudidor/DisplaySecondBuilder.h"
#include "DiridaZurudidor/MainThreadWatchdog.h"
#include "DiridaZurudidor/MarkHotKey.h"
#include "DiridaZurudidorCore/ThisBuild.h"
#include "MorvitDeepRecording/DeepRecordingSwitch.h"
#include "Platform/Executor/Executor.h"
#include "Platform/HotKey/GlobalHotKey.h"
#include "Platform/Preferences/Preferences.h"

namespace dirida_zurudidor {

// The main thread's face of deep recording: follows the "deepRecording"
// preference once a second, starts and stops recordings with their host,
// mark hot key and watchdog, publishes the recording's size and health, and
// deletes the recordings on request. Everything runs on the main executor.
class DeepRecordingController : public std::enable_shared_from_this<DeepRecordingController> {
public:
    static constexpr std::int64_t capBytes = morvit_deep_recording::DeepRecordingStore::defaultCapBytes;

    struct FrontApp {
        std::optional<std::string> bundleID;
        std::optional<std::string> name;
    };

    // What the controller builds on; every part can be replaced in tests.
    struct Environment {
        platform::executor::Executor* main = nullptr;
        platform::preferences::Preferences* preferences = nullptr;
        std::filesystem::path folder;
        // The application's version and build (the commit), for the start line: this build's own.
        std::string appVersion = dirida_zurudidor_core::thisBuild().marketingVersion;
        std::string buildNumber = dirida_zurudidor_core::thisBuild().buildNumber;
        std::function<DeepRecordingHost::Runtime()> hostRuntime = DeepRecordingHost::standardRuntime;
        std::function<std::unique_ptr<platform::hot_key::GlobalHotKey>()> hotKey;
        std::function<std::shared_ptr<MainThreadWatchdog>(MainThreadWatchdog::FreezeHandler)> watchdog;
        std::function<std::vector<DisplayInfo>()> displays = [] { return SystemSampler::displays(); };
        std::function<FrontApp()> frontApp = [] { return FrontApp{}; };
        // Where the controller says what goes wrong (each problem once); nowhere when unset.
        std::function<void(const std::string&)> log;
        std::function<std::optional<std::string>()> hardwareModel = [] { return SystemSampler().hardwareModel(); };
        std::function<std::string()> osVersion;
        std::function<morvit_deep_recording::TimeZone()> timeZone = [] {
            return morvit_deep_recording::TimeZone::current();
        };
    };

    // The published values; a change of any calls onChange.
    struct Published {
        bool isOn = false;
        std::int64_t bytes = 0;
        std::uint64_t droppedLines = 0;
        std::uint64_t writeErrors = 0;
        bool shortcutWorks = false;
        // Why the running recording cannot write (the last failed file
        // operation), or why turning it off was not kept; none when all is well.
        std::optional<std::string> problem;
        bool operator==(const Published&) const = default;
    };

    static std::shared_ptr<DeepRecordingController> make(Environment environment);

    // $XDG_STATE_HOME/vesk-xt/recordings, or ~/.local/state/vesk-xt/recordings.
    static std::optional<std::filesystem::path> recordingsFolder(const std::function<const char*(const char*)>& env);
    // The kernel's release as major.minor.patch.
    static std::string kernelVersion();

    void followSwitch(std::shared_ptr<morvit_diagnostics::PenTimingLog> timings);
    void start(const std::string& reason, std::shared_ptr<morvit_diagnostics::PenTimingLog> timings);
    // Stops a running recording: its stop lines are written and the day file
    // closed. With a bound the wait for the recording's queue ends after it
    // (the stop still runs there later, and the recording is noted as left
    // running meanwhile); whether the stop was done in time.
    bool stop(const std::string& reason, std::optional<base::Duration> bound = std::nullopt);
    // The panel's turn-off: writes false under the switch's key, then stops.
    void turnOff();
    void deleteAll();
    void refreshSize();
    void noteFrontApp(const std::optional<std::string>& bundleID, const std::optional<std::string>& name);
    // The menu's "Mark this moment".
    void markFromMenu();
    std::optional<morvit_deep_recording::DisplaySecond> displaySecond(const DisplaySecondBuilder::Input& input,
                                                                      std::uint64_t now);

    const Published& published() const { return published_; }
    const std::shared_ptr<DeepRecordingHost>& host() const { return host_; }
    std::function<void()> onChange;
    // Called after each mark that reached a running recording.
    std::function<void()> onMark;

    // The model's view of the system: the application in front, read at each
    // start, and the log. Replaces what the environment gave.
    void useSystem(std::function<FrontApp()> frontApp, std::function<void(const std::string&)> log);
    // The bundle identifier of the application in front, as last recorded;
    // none without a recording.
    const std::optional<std::string>& frontApp() const { return frontApp_; }

private:
    explicit DeepRecordingController(Environment environment);

    void publish(Published next);
    // Logs a problem the first time it is seen.
    void tell(const std::optional<std::string>& problem);
    void mark(const std::string& source);

    Environment environment_;
    Published published_;
    std::shared_ptr<DeepRecordingHost> host_;
    std::unique_ptr<MarkHotKey> hotKey_;
    std::shared_ptr<MainThreadWatchdog> watchdog_;
    bool checkedOnce_ = false;
    std::optional<std::string> frontApp_;
    std::set<std::string, std::less<>> told_;
    DisplaySecondBuilder displaySeconds_;
};

}  // namespace dirida_zurudidor
