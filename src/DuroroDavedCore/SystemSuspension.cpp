#include "DuroroDavedCore/SystemSuspension.h"

namespace duroro_daved_core {

std::string_view SystemSuspension::rawValue(Reason reason) {
    switch (reason) {
        case Reason::asleep:
            return "asleep";
        case Reason::sessionInactive:
            return "switched away";
        case Reason::screenLocked:
            return "screen locked";
    }
    return "asleep";
}

std::optional<SystemSuspension::Reason> SystemSuspension::reasonFromRaw(std::string_view raw) {
    for (const Reason reason : allReasons) {
        if (rawValue(reason) == raw) {
            return reason;
        }
    }
    return std::nullopt;
}

std::string_view SystemSuspension::rawValue(Event event) {
    switch (event) {
        case Event::launched:
            return "launched";
        case Event::willSleep:
            return "willSleep";
        case Event::didWake:
            return "didWake";
        case Event::screensDidWake:
            return "screensDidWake";
        case Event::sessionResigned:
            return "sessionResigned";
        case Event::sessionActivated:
            return "sessionActivated";
        case Event::screenLocked:
            return "screenLocked";
        case Event::screenUnlocked:
            return "screenUnlocked";
        case Event::poll:
            return "poll";
    }
    return "poll";
}

std::optional<SystemSuspension::Event> SystemSuspension::eventFromRaw(std::string_view raw) {
    for (const Event event : allEvents) {
        if (rawValue(event) == raw) {
            return event;
        }
    }
    return std::nullopt;
}

void SystemSuspension::set(Reason reason, std::uint64_t now) {
    if (reasons_.insert(reason).second) {
        since_[reason] = now;
    }
}

void SystemSuspension::renew(Reason reason, std::uint64_t now) {
    reasons_.insert(reason);
    since_[reason] = now;
}

void SystemSuspension::clear(Reason reason) {
    reasons_.erase(reason);
    since_.erase(reason);
}

void SystemSuspension::observe(Reason reason, std::optional<bool> flag, std::uint64_t now) {
    if (!flag) {
        return;
    }
    if (*flag) {
        set(reason, now);
        return;
    }
    // A poll that still sees the old state shortly after a notification does not undo it.
    if (const auto entry = since_.find(reason); entry != since_.end()) {
        const std::uint64_t setAt = entry->second;
        if (now <= setAt || now - setAt < observationGraceNanos) {
            return;
        }
    }
    clear(reason);
}

SystemSuspension::Action SystemSuspension::handle(Event event, const Observed& observed, std::uint64_t now) {
    const bool wasSuspended = isSuspended();
    const std::optional<bool> inactive =
        observed.onConsole ? std::optional<bool>(!*observed.onConsole) : std::nullopt;
    const auto observeSession = [&] {
        observe(Reason::screenLocked, observed.screenLocked, now);
        observe(Reason::sessionInactive, inactive, now);
    };

    switch (event) {
        case Event::willSleep:
            set(Reason::asleep, now);
            break;
        case Event::didWake:
        case Event::screensDidWake:
            clear(Reason::asleep);
            observeSession();
            break;
        case Event::sessionResigned:
            renew(Reason::sessionInactive, now);
            break;
        case Event::sessionActivated:
            clear(Reason::sessionInactive);
            clear(Reason::asleep);
            observeSession();
            break;
        case Event::screenLocked:
            renew(Reason::screenLocked, now);
            break;
        case Event::screenUnlocked:
            clear(Reason::screenLocked);
            clear(Reason::asleep);
            observe(Reason::sessionInactive, inactive, now);
            break;
        case Event::launched:
        case Event::poll:
            if (reasons_.contains(Reason::asleep)) {
                // A wake that was never announced.
                const auto entry = since_.find(Reason::asleep);
                if (entry == since_.end() ||
                    (now > entry->second && now - entry->second >= forgottenSleepNanos)) {
                    clear(Reason::asleep);
                }
            }
            observeSession();
            break;
    }

    const bool suspended = isSuspended();
    if (!wasSuspended && suspended) {
        return Action::suspend;
    }
    if (wasSuspended && !suspended) {
        return Action::resume;
    }
    return Action::none;
}

std::optional<link_framing::MacAway::Reason> SystemSuspension::headline() const {
    if (reasons_.contains(Reason::screenLocked)) {
        return link_framing::MacAway::Reason::locked;
    }
    if (reasons_.contains(Reason::sessionInactive)) {
        return link_framing::MacAway::Reason::switchedAway;
    }
    if (reasons_.contains(Reason::asleep)) {
        return link_framing::MacAway::Reason::asleep;
    }
    return std::nullopt;
}

SystemSuspension::Observed LoginSession::observed(const LoginSessionReading& reading) {
    if (!reading.readable) {
        return {};
    }
    return {reading.locked.value_or(false), reading.onConsole};
}

}  // namespace duroro_daved_core
