/*
 * Owns the current deep recording and mirrors its state for the panel. followSwitch compares the
 * stored preference with host_ and calls start or stop. start builds the host first, then the mark
 * hot key and the watchdog, and stop takes them down in the opposite order. Status reports from
 * the host are posted to the main executor and end in publish, which calls onChange when a value
 * differs. The methods take a set host_ to mean a running recording, so marks and application
 * changes without one are dropped.
 */
#include "DiridaZurudidor/DeepRecordingController.h"

#include <sys/utsname.h>

namespace dirida_zurudidor {

using morvit_deep_recording::DeepEventKind;
using morvit_deep_recording::DeepRecordingStore;
using morvit_deep_recording::DeepRecordingSwitch;

std::shared_ptr<DeepRecordingController> DeepRecordingController::make(Environment environment) {
    // The constructor is private, which rules out std::make_shared. The object has to live in a
    // shared_ptr because start calls weak_from_this for its callbacks.
    return std::shared_ptr<DeepRecordingController>(new DeepRecordingController(std::move(environment)));
}

DeepRecordingController::DeepRecordingController(Environment environment) : environment_(std::move(environment)) {
    // Environment gives osVersion no default, and start calls it without a check, so it is filled
    // in here.
    if (!environment_.osVersion) {
        environment_.osVersion = kernelVersion;
    }
}

std::optional<std::filesystem::path> DeepRecordingController::recordingsFolder(
    const std::function<const char*(const char*)>& env) {
    const char* state = env("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is invalid and ignored, as for every XDG folder.
    if (state != nullptr && state[0] == '/') {
        return DeepRecordingStore::folder(state);
    }
    const char* home = env("HOME");
    // Reached when XDG_STATE_HOME is unset or relative. HOME has to be absolute as well; otherwise
    // the caller gets no folder rather than one relative to the working directory.
    if (home != nullptr && home[0] == '/') {
        return DeepRecordingStore::folder(std::filesystem::path(home) / ".local" / "state");
    }
    return std::nullopt;
}

std::string DeepRecordingController::kernelVersion() {
    utsname names{};
    if (::uname(&names) != 0) {
        return "unknown";
    }
    std::string release(names.release);
    std::string out;
    int dots = 0;
    for (char c : release) {
        if (c >= '0' && c <= '9') {
            out.push_back(c);
        } else if (c == '.' && dots < 2 && !out.empty() && out.back() != '.') {
            out.push_back(c);
            ++dots;
        } else {
            break;
        }
    }
    // A result that ends in a dot has a number missing, so "6.-test" gives "unknown" and not "6.".
    return out.empty() || out.back() == '.' ? "unknown" : out;
}

void DeepRecordingController::publish(Published next) {
    if (next == published_) {
        return;
    }
    // Stored before onChange runs, so a listener that reads published() sees the new values.
    published_ = next;
    if (onChange) {
        onChange();
    }
}

void DeepRecordingController::useSystem(std::function<FrontApp()> frontApp,
                                        std::function<void(const std::string&)> log) {
    // An empty function leaves the present one in place. For frontApp this matters because start
    // calls it without a check.
    if (frontApp) {
        environment_.frontApp = std::move(frontApp);
    }
    if (log) {
        environment_.log = std::move(log);
    }
}

void DeepRecordingController::tell(const std::optional<std::string>& problem) {
    // told_ is not emptied when a recording ends, so a problem with the same text is logged once
    // in the controller's lifetime, even if it went away and came back.
    if (!problem || told_.contains(*problem)) {
        return;
    }
    told_.insert(*problem);
    if (environment_.log) {
        environment_.log("deep recording: " + *problem);
    }
}

void DeepRecordingController::followSwitch(std::shared_ptr<morvit_diagnostics::PenTimingLog> timings) {
    // Without preferences the switch counts as off.
    const bool on = environment_.preferences != nullptr &&
                    DeepRecordingSwitch::isOn(DeepRecordingSwitch::read(*environment_.preferences));
    if (on && !host_) {
        start(checkedOnce_ ? "switchedOn" : "launch", std::move(timings));
    } else if (!on) {
        // With the switch off at the first check no host will report a size, so recordings kept
        // from earlier runs are measured here.
        if (!checkedOnce_) {
            refreshSize();
        }
        if (host_) {
            stop("switchedOff");
        }
    }
    // Set last, so that the whole first call still sees false: a recording started then gets the
    // reason "launch", a later one "switchedOn".
    checkedOnce_ = true;
}

void DeepRecordingController::start(const std::string& reason,
                                    std::shared_ptr<morvit_diagnostics::PenTimingLog> timings) {
    if (host_) {
        return;
    }
    const morvit_deep_recording::RecordingSession session{
        .app = environment_.appVersion,
        .build = environment_.buildNumber,
        .macOS = environment_.osVersion(),
        .model = environment_.hardwareModel().value_or("unknown"),
    };
    // The host keeps onStatus and this controller keeps the host. A shared pointer in the callback
    // would close that circle and neither would be freed.
    std::weak_ptr<DeepRecordingController> weak = weak_from_this();
    platform::executor::Executor* main = environment_.main;
    auto onStatus = [weak, main](const DeepRecordingHost::Status& status) {
        // The host calls this on its queue, or on the calling thread for deleteAll, so the
        // published values are changed in a task on the main executor.
        main->post([weak, status] {
            auto self = weak.lock();
            // A status can still be waiting on the executor when stop runs. Without the isOn check
            // it would put counters back that stop has just cleared.
            if (!self || !self->published_.isOn) {
                return;
            }
            Published next = self->published_;
            next.bytes = status.bytes;
            next.droppedLines = status.droppedLines;
            next.writeErrors = status.writeErrors;
            // A failure the recording has not got past yet (lines waiting or lost).
            next.problem = status.writeErrors != 0 ? status.lastError : std::nullopt;
            self->tell(next.problem);
            self->publish(next);
        });
    };
    host_ = DeepRecordingHost::make(session, environment_.timeZone(), environment_.folder, std::move(timings),
                                    std::move(onStatus), environment_.hostRuntime());
    // Has to come before the events below: the host's queue works in order, so the start lines
    // come first in the recording.
    host_->start(reason);
    Published next = published_;
    next.isOn = true;
    next.droppedLines = 0;
    next.writeErrors = 0;
    next.problem.reset();
    publish(next);

    host_->event(DeepEvent::make(DeepEventKind::displays, {.displays = environment_.displays()}), false);

    // Cleared so that the application in front is written again for this recording, even if it is
    // the same as in the last one. If there is no bundle identifier, noteFrontApp finds no
    // difference and writes nothing.
    frontApp_.reset();
    const FrontApp front = environment_.frontApp();
    noteFrontApp(front.bundleID, front.name);

    // Stays at failed when the environment has no hot key, so the event below then says
    // "unavailable".
    std::int32_t status = platform::hot_key::HotKeyStatus::failed;
    if (environment_.hotKey) {
        auto hotKey = std::make_unique<MarkHotKey>(environment_.hotKey(), [weak] {
            if (auto self = weak.lock()) {
                self->mark("hotkey");
            }
        });
        status = hotKey->registerKey();
        // A hot key that was not registered is destroyed at the end of this block, and hotKey_
        // stays empty.
        if (status == platform::hot_key::HotKeyStatus::registered) {
            hotKey_ = std::move(hotKey);
        }
    }
    next = published_;
    next.shortcutWorks = status == platform::hot_key::HotKeyStatus::registered;
    publish(next);
    host_->event(DeepEvent::make(DeepEventKind::hotkey,
                                 {.code = std::to_string(status),
                                  .value = next.shortcutWorks ? "registered" : "unavailable"}),
                 false);

    if (environment_.watchdog) {
        // The handler holds the host weakly: a freeze reported after the recording's end finds no
        // host, and the watchdog does not prolong the host's life.
        std::weak_ptr<DeepRecordingHost> weakHost = host_;
        watchdog_ = environment_.watchdog([weakHost](std::uint64_t nanos) {
            if (auto host = weakHost.lock()) {
                host->freeze(nanos);
            }
        });
        if (watchdog_) {
            watchdog_->start();
        }
    }
}

bool DeepRecordingController::stop(const std::string& reason, std::optional<base::Duration> bound) {
    // The watchdog and the hot key go first, so that neither brings in new lines while the host
    // writes its stop lines.
    if (watchdog_) {
        watchdog_->stop();
        watchdog_.reset();
    }
    if (hotKey_) {
        hotKey_->unregister();
        hotKey_.reset();
    }
    const bool stopped = host_ != nullptr;
    bool inTime = true;
    if (host_) {
        inTime = host_->stop(reason, bound);
        // This drops just the controller's reference. Work still queued after a bound ran out
        // holds its own and keeps the host alive.
        host_.reset();
    }
    Published next = published_;
    next.isOn = false;
    next.shortcutWorks = false;
    next.droppedLines = 0;
    next.writeErrors = 0;
    next.problem.reset();
    publish(next);
    // After a stop that ran out of time the day file may still be open and the disk may not
    // answer, so the last known size stays published instead of being measured here.
    if (stopped && inTime) {
        refreshSize();
    }
    return inTime;
}

void DeepRecordingController::turnOff() {
    platform::preferences::PreferencesResult kept;
    if (environment_.preferences != nullptr) {
        kept = environment_.preferences->setBoolean(DeepRecordingSwitch::key, false);
    }
    // stop clears the published problem, so a failed save is published after it and not before.
    stop("switchedOff");
    if (!kept) {
        // The switch still reads on, so the next second starts a new recording.
        Published next = published_;
        next.problem = "turning off was not saved (" + kept.error().detail + "); recording goes on while \"" +
                       std::string(DeepRecordingSwitch::key) + "\" is true";
        tell(next.problem);
        publish(next);
    }
}

void DeepRecordingController::refreshSize() {
    const DeepRecordingStore store(environment_.folder, capBytes);
    Published next = published_;
    next.bytes = store.diskBytes();
    publish(next);
}

void DeepRecordingController::deleteAll() {
    // A running host deletes through its own queue, in order with its writes, and then reports the
    // new size through onStatus. Without a host the folder is deleted directly and measured again,
    // so files that could not be removed still show in the size.
    if (host_) {
        host_->deleteAll();
        return;
    }
    (void)DeepRecordingStore::deleteAll(environment_.folder);
    refreshSize();
}

void DeepRecordingController::noteFrontApp(const std::optional<std::string>& bundleID,
                                           const std::optional<std::string>& name) {
    // Compares the identifier alone: a new name under the same bundle identifier writes no event.
    if (!host_ || bundleID == frontApp_) {
        return;
    }
    frontApp_ = bundleID;
    host_->event(DeepEvent::make(DeepEventKind::app, {.id = bundleID, .name = name}), false);
}

void DeepRecordingController::mark(const std::string& source) {
    if (!host_) {
        return;
    }
    host_->mark(source);
    if (onMark) {
        onMark();
    }
}

void DeepRecordingController::markFromMenu() {
    mark("menu");
}

std::optional<morvit_deep_recording::DisplaySecond> DeepRecordingController::displaySecond(
    const DisplaySecondBuilder::Input& input, std::uint64_t now) {
    return displaySeconds_.second(input, now);
}

}  // namespace dirida_zurudidor
