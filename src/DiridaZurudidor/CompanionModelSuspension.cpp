/*
 * Turns sleep, lock and session events into suspending and resuming the receiver and the display,
 * and takes the model through its shutdown. handleSuspension feeds an event to suspension_, passes
 * changed reasons to the display, then asks the receiver through askSuspension or resumeReceiver,
 * whose answers come back later. suspendEpoch_ ties a resume to the suspension asked here last,
 * and suspensionsUnderWay_ decides when held sleeps are let go. ending_ moves from running to
 * stoppingReceiver to done: beginEnding stops the display, the receiver follows, and
 * finishShutdown ends the rest.
 */
#include <algorithm>
#include <utility>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/LeftRunning.h"

namespace dirida_zurudidor {

using duroro_daved_core::SystemSuspension;

namespace {

// Counted from the last resume asked: after one at 100 s, polls at 102 s and 104 s ask nothing and
// a poll at 105 s asks again.
constexpr base::Duration failSafeSpacing = base::Duration::seconds(5);

// screenLocked shares the last return, so a value outside the listed cases also counts as a locked
// screen.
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

// Sorting gives the same text for the same reasons, whatever order the set yields them in: names b
// and a give "a, b".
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

// Compares the reasons before and after the event, so the display hears of each reason by itself
// while the receiver gets the single action that handle decides.
void CompanionModel::handleSuspension(SystemSuspension::Event event) {
    // Taken by value before handle runs: a reference could show the changed set, and no difference
    // would be found.
    const auto before = suspension_.reasons();
    const base::Instant now = main_.now();
    const auto observed = system_.sessionObservation();
    const auto action = suspension_.handle(event, observed, now);
    const auto& after = suspension_.reasons();
    if (display_) {
        // New reasons go in before old ones are taken out. When asleep gives way to screenLocked
        // in one event, the display gets suspend(screenLocked) and then resume(asleep), so it is
        // not left without a reason in between.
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
    // A poll that changes nothing leaves no line, while other events are logged even when the
    // reasons stay the same.
    if (event != SystemSuspension::Event::poll || before != after) {
        log(LogCategory::power, LogLevel::defaultLevel, eventName + ": suspended for " + suspensionSummary());
        deepEvent(morvit_deep_recording::DeepEvent::make(morvit_deep_recording::DeepEventKind::system,
                                                         {.text = suspensionSummary(), .value = eventName}),
                  true);
    }
    switch (action) {
        case SystemSuspension::Action::suspend:
            if (receiver_ && ending_ == Ending::running) {
                // told and summary are copied into the callback, so its line shows the reasons at
                // the time of asking, even if they change before the receiver has stopped.
                const auto told = suspension_.headline();
                const std::string summary = suspensionSummary();
                suspendEpoch_ =
                    askSuspension(told, [summary, told](CompanionModel& model, std::uint64_t epoch) {
                        model.log(LogCategory::power, LogLevel::defaultLevel,
                                  "suspend (" + summary + "): receiver stopped, epoch " +
                                      std::to_string(epoch) + ", iPad told " + toldName(told));
                    });
            }
            break;
        case SystemSuspension::Action::resume:
            resumeReceiver(eventName);
            break;
        case SystemSuspension::Action::none:
            // A receiver left stopped with nothing holding it is asked again, at most every 5 s.
            if (event == SystemSuspension::Event::poll && after.empty() && receiver_ && !status_.running &&
                (!resumedOnce_ || now - lastResumeAt_ >= failSafeSpacing)) {
                // The first resume is not held to the spacing, as lastResumeAt_ has no request to
                // count from yet.
                resumeReceiver("fail-safe");
            }
            break;
    }
    // The machine sleeps once the receiver has released everything and closed
    // its links (a suspension asked now or earlier and still on its way), and
    // after the recording wrote the sleep above.
    if (event == SystemSuspension::Event::willSleep && suspensionsUnderWay_ > 0 && system_.holdSleep) {
        // Comes after the switch, so a suspension asked for this same event is already counted.
        // With none under way no hold is taken, as no answer would come to let it go.
        sleepHolds_.push_back(system_.holdSleep());
    }
}

// Needs a receiver_, which the caller checks. Returns the epoch the receiver gave; then may be
// empty, and is skipped if the model is gone by the time of the answer.
std::uint64_t CompanionModel::askSuspension(std::optional<link_framing::MacAway::Reason> told,
                                            std::function<void(CompanionModel&, std::uint64_t epoch)> then) {
    ++suspensionsUnderWay_;
    std::weak_ptr<CompanionModel> weak = weak_from_this();
    return receiver_->suspend(told, [weak, then = std::move(then)](std::uint64_t epoch) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (then) {
            then(*self, epoch);
        }
        // Comes after then, so its log line is written before the sleep may go on. With two
        // suspensions under way, the first answer takes the count to 1 and keeps the holds, the
        // second takes it to 0 and drops them.
        if (self->suspensionsUnderWay_ > 0 && --self->suspensionsUnderWay_ == 0) {
            self->sleepHolds_.clear();
        }
    });
}

// Only posts the request; the receiver's answer is logged when it comes and changes nothing in the
// model.
void CompanionModel::resumeReceiver(const std::string& reason) {
    if (!receiver_ || ending_ != Ending::running) {
        return;
    }
    // Noted when asked, not when answered, so a refused resume also delays the next fail-safe try.
    lastResumeAt_ = main_.now();
    resumedOnce_ = true;
    // The epoch in force now travels with the task: a suspension that comes
    // before the task runs has a newer epoch, and the receiver refuses this one.
    const std::uint64_t epoch = suspendEpoch_;
    std::weak_ptr<CompanionModel> weak = weak_from_this();
    main_.post([weak, reason, epoch] {
        auto self = weak.lock();
        // Checked again, since a shutdown may have begun or the model may have gone between the
        // post and this run.
        if (!self || !self->receiver_ || self->ending_ != Ending::running) {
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
                // Describes the reasons at the time of the answer, which may differ from those
                // when the resume was asked.
                const std::string now = model->suspension_.isSuspended()
                                            ? "suspended for " + model->suspensionSummary()
                                            : std::string("not suspended");
                model->log(LogCategory::power, LogLevel::defaultLevel,
                           "resume (" + reason + ") refused for epoch " + std::to_string(epoch) + ": now " + now);
            }
        });
    });
}

namespace {

// The count is in nanoseconds: 2,000,000,000 gives 2000 ms and so "2 s", 1,500,000,000 gives "1500
// ms". Anything below a millisecond is dropped.
std::string boundText(base::Duration bound) {
    const std::uint64_t millis = bound.count() / 1'000'000;
    return millis % 1000 == 0 ? std::to_string(millis / 1000) + " s" : std::to_string(millis) + " ms";
}

// The shutdown goes on without a part that does not stop within its bound (a
// receiver whose queue waits on a keyring, a streamer whose encoder hangs):
// the windows and the process must not wait on it.
std::string overdueLine(std::string_view part, base::Duration bound, std::string_view why) {
    return "shutdown: " + std::string(part) + " did not stop within " + boundText(bound) + std::string(why) +
           "; shutting down without it";
}

// Starts with a space because overdueLine puts why straight after the bound: "within 2 s (its
// queue is busy); shutting down without it".
constexpr std::string_view receiverOverdue = " (its queue is busy)";

}  // namespace

// The common start of both ways to shut down, entered only while ending_ is running. It blocks the
// caller while the display's streamers end.
void CompanionModel::beginEnding() {
    // Set before the display wait, so from here on handleSuspension asks no suspension, and a
    // resume posted earlier returns without reaching the receiver.
    ending_ = Ending::stoppingReceiver;
    // An app the iPad asked for before the first scan was done is not opened now.
    pendingLaunch_.reset();
    if (display_) {
        // Display mode's streamers reach the receiver's queue until they end
        // (a Wi-Fi stream's sends and its close): they are waited for before
        // the receiver is asked to stop, whichever way the shutdown goes on.
        display_->stop();
        if (display_->waitUntilStopped(displayStopBound_)) {
            log(LogCategory::power, LogLevel::defaultLevel, "shutdown: display mode stopped");
        } else {
            log(LogCategory::power, LogLevel::error, overdueLine("display mode", displayStopBound_, ""));
        }
    }
    // The receiver's bound counts from here: a slow display stop takes none of it.
    stopAskedAt_ = main_.now();
}

// Does not block for the receiver. A call made during a shutdown only adds its callback to the
// list, and a call after it runs finished at once.
void CompanionModel::beginShutdown(std::function<void()> finished) {
    if (ending_ == Ending::done) {
        if (finished) {
            finished();
        }
        return;
    }
    if (finished) {
        whenShutDown_.push_back(std::move(finished));
    }
    if (ending_ != Ending::running) {
        return;
    }
    beginEnding();
    if (!receiver_) {
        finishShutdown();
        return;
    }
    std::weak_ptr<CompanionModel> weak = weak_from_this();
    // This timer and the stop callback below compete. Whichever runs first finds stoppingReceiver
    // and calls finishShutdown, which sets done, so the other does nothing and the shutdown is
    // finished once.
    stopOverdue_ = main_.postAt(stopAskedAt_ + receiverStopBound_, [weak] {
        auto self = weak.lock();
        if (self && self->ending_ == Ending::stoppingReceiver) {
            self->log(LogCategory::power, LogLevel::error,
                      overdueLine("the receiver", self->receiverStopBound_, receiverOverdue));
            noteLeftRunning("the receiver");
            self->finishShutdown();
        }
    });
    receiver_->stop([weak] {
        auto self = weak.lock();
        if (self && self->ending_ == Ending::stoppingReceiver) {
            self->log(LogCategory::power, LogLevel::defaultLevel, "shutdown: receiver stopped, nothing held");
            self->finishShutdown();
        }
    });
}

// Finishes before it returns. It can take over from a beginShutdown still waiting for the
// receiver: the ending is not begun twice, and the callbacks stored there run from finishShutdown.
void CompanionModel::shutdown() {
    if (ending_ == Ending::done) {
        return;
    }
    if (ending_ == Ending::running) {
        beginEnding();
    }
    if (receiver_) {
        // Time already spent counts: with a 3 s bound and a stop asked 1 s ago, 2 s are left to
        // wait.
        const base::Duration waited = main_.now() - stopAskedAt_;
        if (receiver_->stopAndWait(receiverStopBound_ - waited)) {
            log(LogCategory::power, LogLevel::defaultLevel, "shutdown: receiver stopped, nothing held");
        } else {
            log(LogCategory::power, LogLevel::error,
                overdueLine("the receiver", receiverStopBound_, receiverOverdue));
        }
    }
    finishShutdown();
}

void CompanionModel::finishShutdown() {
    // Set first, so a late receiver answer, or a callback below that calls beginShutdown or
    // shutdown again, finds the ending done and does not start it anew.
    ending_ = Ending::done;
    stopOverdue_.cancel();
    if (deepRecording_) {
        if (deepRecording_->stop("quit", recordingStopBound_)) {
            log(LogCategory::power, LogLevel::defaultLevel, "shutdown: deep recording stopped");
        } else {
            log(LogCategory::power, LogLevel::error,
                overdueLine("the deep recording", recordingStopBound_, ""));
        }
    }
    if (folderWatcher_) {
        folderWatcher_->stop();
        folderWatcher_.reset();
    }
    permissionTimer_.cancel();
    diagnosticsTimer_.cancel();
    observers_.clear();
    lockObserver_.remove();
    // Nothing is left to hold a sleep back for.
    sleepHolds_.clear();
    log(LogCategory::power, LogLevel::defaultLevel, "shutdown: timers and observers removed");
    // Comes last, so the callbacks find the parts above already ended. The list is emptied as it
    // is taken, so each callback runs once.
    for (auto& finished : std::exchange(whenShutDown_, {})) {
        finished();
    }
}

}  // namespace dirida_zurudidor
