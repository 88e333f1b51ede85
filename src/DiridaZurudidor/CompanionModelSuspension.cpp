#include <algorithm>

#include "DiridaZurudidor/CompanionModel.h"

namespace dirida_zurudidor {

using duroro_daved_core::SystemSuspension;

namespace {

constexpr base::Duration failSafeSpacing = base::Duration::seconds(5);

display_core::DisplayStopReason stopReason(SystemSuspension::Reason reason) {
    switch (reason) {
        case SystemSuspension::Reason::asleep:
            return display_core::DisplayStopReason::asleep;
        case SystemSuspension::Reason::sessionInactive:
            return display_core::DisplayStopReason::sessionInactive;
        case SystemSuspension::Reason::screenLocked:
            break;
    }
    return display_core::DisplayStopReason::screenLocked;
}

std::string toldName(std::optional<link_framing::MacAway::Reason> reason) {
    if (!reason) {
        return "nothing";
    }
    switch (*reason) {
        case link_framing::MacAway::Reason::locked:
            return "locked";
        case link_framing::MacAway::Reason::asleep:
            return "asleep";
        case link_framing::MacAway::Reason::switchedAway:
            return "switchedAway";
    }
    return "nothing";
}

}  // namespace

std::string CompanionModel::suspensionSummary() const {
    if (suspension_.reasons().empty()) {
        return "none";
    }
    std::vector<std::string> names;
    for (auto reason : suspension_.reasons()) {
        names.emplace_back(rawValue(reason));
    }
    std::sort(names.begin(), names.end());
    std::string summary;
    for (const auto& name : names) {
        summary += (summary.empty() ? "" : ", ") + name;
    }
    return summary;
}

void CompanionModel::handleSuspension(SystemSuspension::Event event) {
    const auto before = suspension_.reasons();
    const base::Instant now = main_.now();
    const auto observed = system_.sessionObservation();
    const auto action = suspension_.handle(event, observed, now);
    const auto& after = suspension_.reasons();
    if (display_) {
        for (auto reason : base::EnumCases<SystemSuspension::Reason>::all) {
            if (after.contains(reason) && !before.contains(reason)) {
                display_->suspend(stopReason(reason));
            }
        }
        for (auto reason : base::EnumCases<SystemSuspension::Reason>::all) {
            if (before.contains(reason) && !after.contains(reason)) {
                display_->resume(stopReason(reason));
            }
        }
        refreshDisplayPanel();
    }
    const std::string eventName(rawValue(event));
    if (event != SystemSuspension::Event::poll || before != after) {
        log(LogCategory::power, LogLevel::defaultLevel, eventName + ": suspended for " + suspensionSummary());
        deepEvent(morvit_deep_recording::DeepEvent::make(morvit_deep_recording::DeepEventKind::system,
                                                         {.text = suspensionSummary(), .value = eventName}),
                  true);
    }
    switch (action) {
        case SystemSuspension::Action::suspend:
            if (receiver_) {
                const auto told = suspension_.headline();
                suspendEpoch_ = receiver_->suspend(told);
                log(LogCategory::power, LogLevel::defaultLevel,
                    "suspend (" + suspensionSummary() + "): receiver stopped, epoch " +
                        std::to_string(suspendEpoch_) + ", iPad told " + toldName(told));
            }
            break;
        case SystemSuspension::Action::resume:
            resumeReceiver(eventName);
            break;
        case SystemSuspension::Action::none:
            // A receiver left stopped with nothing holding it is asked again, at most every 5 s.
            if (event == SystemSuspension::Event::poll && after.empty() && receiver_ && !status_.running &&
                (!resumedOnce_ || now - lastResumeAt_ >= failSafeSpacing)) {
                resumeReceiver("fail-safe");
            }
            break;
    }
}

void CompanionModel::resumeReceiver(const std::string& reason) {
    if (!receiver_) {
        return;
    }
    lastResumeAt_ = main_.now();
    resumedOnce_ = true;
    // The epoch in force now travels with the task: a suspension that comes
    // before the task runs has a newer epoch, and the receiver refuses this one.
    const std::uint64_t epoch = suspendEpoch_;
    std::weak_ptr<CompanionModel> weak = weak_from_this();
    main_.post([weak, reason, epoch] {
        auto self = weak.lock();
        if (!self || !self->receiver_) {
            return;
        }
        self->receiver_->resume(epoch, [weak, reason, epoch](bool running) {
            auto model = weak.lock();
            if (!model) {
                return;
            }
            if (running) {
                model->log(LogCategory::power, LogLevel::defaultLevel,
                           "resume (" + reason + "): receiver running, epoch " + std::to_string(epoch));
            } else {
                const std::string now = model->suspension_.isSuspended()
                                            ? "suspended for " + model->suspensionSummary()
                                            : std::string("not suspended");
                model->log(LogCategory::power, LogLevel::defaultLevel,
                           "resume (" + reason + ") refused for epoch " + std::to_string(epoch) + ": now " + now);
            }
        });
    });
}

void CompanionModel::shutdown() {
    if (display_) {
        display_->stop();
        log(LogCategory::power, LogLevel::defaultLevel, "shutdown: display mode stopped");
    }
    if (receiver_) {
        receiver_->stopAndWait();
        log(LogCategory::power, LogLevel::defaultLevel, "shutdown: receiver stopped, nothing held");
    }
    if (deepRecording_) {
        deepRecording_->stop("quit");
        log(LogCategory::power, LogLevel::defaultLevel, "shutdown: deep recording stopped");
    }
    if (folderWatcher_) {
        folderWatcher_->stop();
        folderWatcher_.reset();
    }
    permissionTimer_.cancel();
    diagnosticsTimer_.cancel();
    observers_.clear();
    lockObserver_.remove();
    log(LogCategory::power, LogLevel::defaultLevel, "shutdown: timers and observers removed");
}

}  // namespace dirida_zurudidor
