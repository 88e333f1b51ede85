/*
 * Turns logind's session events into calls of registered handlers, and delays sleep with an
 * inhibitor while work is still open. start ties a watcher to handle, which updates the sleep
 * state and passes the event to run or to the lock handlers. Will-sleep handlers may call
 * holdSleep; each dropped hold asks releaseForSleep whether the inhibitor can go. No lock guards
 * the maps or counters, so registrations, drops and events belong on one thread.
 */
#include "DiridaZurudidor/App/SessionNotices.h"

#include <cstring>

namespace dirida_zurudidor_app {

using duroro_daved_core::SystemSuspension;
using platform::session::SessionEvent;

std::shared_ptr<SessionNotices> SessionNotices::start(platform::executor::Executor& main,
                                                      platform::session::LogindOptions options, Log log) {
    // The constructor is private, so make_shared cannot reach it. The callback below gets a weak
    // pointer because the notices own the watcher: a strong one would close a circle of ownership.
    std::shared_ptr<SessionNotices> notices(new SessionNotices(options, std::move(log)));
    std::weak_ptr<SessionNotices> weak = notices;
    auto watcher = platform::session::LogindSessionWatcher::start(main, options, [weak](SessionEvent event) {
        if (auto self = weak.lock()) {
            self->handle(event);
        }
    });
    // Without a watcher the caller still gets an object: registrations work but no event comes,
    // and no inhibitor is taken, as nothing would tell when to release it.
    if (!watcher) {
        notices->log_("sleep and lock are not followed: " + watcher.error().describe());
        return notices;
    }
    notices->watcher_ = *watcher;
    if (notices->watcher_->sessionPath().empty()) {
        notices->log_("no login session of ours is known to logind: only sleep and wake are followed");
    }
    notices->takeInhibitor();
    return notices;
}

void SessionNotices::takeInhibitor() {
    auto taken = platform::session::SleepInhibitor::take(options_, "Vesk XT",
                                                         "Release pen input and save recordings before sleep");
    if (!taken) {
        inhibitor_.reset();
        log_(std::string("no sleep delay inhibitor: ") + std::strerror(taken.error()));
        return;
    }
    inhibitor_.emplace(std::move(*taken));
}

dirida_zurudidor::Registration SessionNotices::observe(SystemSuspension::Event event, std::function<void()> handler) {
    const auto token = next_++;
    handlers_.emplace(token, std::make_pair(event, std::move(handler)));
    std::weak_ptr<SessionNotices> weak = weak_from_this();
    return dirida_zurudidor::Registration([weak, token] {
        if (auto self = weak.lock()) {
            self->handlers_.erase(token);
        }
    });
}

dirida_zurudidor::Registration SessionNotices::observeLock(std::function<void(bool)> handler) {
    const auto token = next_++;
    lockHandlers_.emplace(token, std::move(handler));
    std::weak_ptr<SessionNotices> weak = weak_from_this();
    return dirida_zurudidor::Registration([weak, token] {
        if (auto self = weak.lock()) {
            self->lockHandlers_.erase(token);
        }
    });
}

dirida_zurudidor::Registration SessionNotices::holdSleep() {
    if (!sleeping_) {
        return {};
    }
    ++sleepHolds_;
    std::weak_ptr<SessionNotices> weak = weak_from_this();
    // The round ties the hold to its sleep. A hold taken in round 0 and dropped after a wake sees
    // round 1 and returns, so it cannot lower the count of a later sleep.
    const std::uint64_t round = sleepRound_;
    return dirida_zurudidor::Registration([weak, round] {
        auto self = weak.lock();
        if (!self || self->sleepRound_ != round || self->sleepHolds_ == 0) {
            return;
        }
        --self->sleepHolds_;
        self->releaseForSleep();
    });
}

void SessionNotices::releaseForSleep() {
    if (!sleeping_ || sleepHolds_ > 0) {
        return;
    }
    sleeping_ = false;
    if (inhibitor_ && inhibitor_->isHeld()) {
        inhibitor_->release();
        log_("sleep: input released and recordings saved; sleep inhibitor released");
    }
}

// A handler added while this runs waits for the next event; one removed meanwhile is still called
// from the copy if its turn is yet to come.
void SessionNotices::run(SystemSuspension::Event event) {
    // A copy: a handler may remove registrations.
    const auto handlers = handlers_;
    for (const auto& [token, entry] : handlers) {
        if (entry.first == event) {
            entry.second();
        }
    }
}

void SessionNotices::handle(SessionEvent event) {
    switch (event) {
        case SessionEvent::willSleep:
            // Set before the handlers run, since holdSleep gives an empty registration otherwise.
            // If no hold is left, the call after them releases at once.
            sleeping_ = true;
            run(SystemSuspension::Event::willSleep);
            releaseForSleep();
            break;
        case SessionEvent::didWake:
            // Holds of the sleep that ended no longer count.
            ++sleepRound_;
            sleeping_ = false;
            sleepHolds_ = 0;
            // Taken before the wake handlers, so the next sleep is already delayed while they run.
            takeInhibitor();
            run(SystemSuspension::Event::didWake);
            break;
        case SessionEvent::sessionResigned:
            run(SystemSuspension::Event::sessionResigned);
            break;
        case SessionEvent::sessionActivated:
            run(SystemSuspension::Event::sessionActivated);
            break;
        case SessionEvent::screenLocked:
        case SessionEvent::screenUnlocked: {
            const auto handlers = lockHandlers_;
            for (const auto& [token, handler] : handlers) {
                handler(event == SessionEvent::screenLocked);
            }
            break;
        }
        case SessionEvent::watchLost:
            log_("the login manager's bus went away: sleep and lock are no longer followed");
            break;
    }
}

}  // namespace dirida_zurudidor_app
