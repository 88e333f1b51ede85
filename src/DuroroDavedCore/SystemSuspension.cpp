/*
 * Keeps the set of reasons for suspending input and reports when it turns from empty to non-empty
 * or back. Notifications set or clear reasons directly, while the observed session state passes
 * through observe, which ignores unknown values and does not clear a reason set moments ago.
 * since_ must hold times for exactly the reasons in reasons_, so changes go through set, renew and
 * clear. LoginSession prepares the observed state that handle receives.
 */
#include "DuroroDavedCore/SystemSuspension.h"

namespace duroro_daved_core {

std::string_view rawValue(SystemSuspension::Reason reason) {
    switch (reason) {
        case SystemSuspension::Reason::asleep:
            return "asleep";
        case SystemSuspension::Reason::sessionInactive:
            return "switched away";
        case SystemSuspension::Reason::screenLocked:
            return "screen locked";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "asleep";
}

std::string_view rawValue(SystemSuspension::Event event) {
    switch (event) {
        case SystemSuspension::Event::launched:
            return "launched";
        case SystemSuspension::Event::willSleep:
            return "willSleep";
        case SystemSuspension::Event::didWake:
            return "didWake";
        case SystemSuspension::Event::screensDidWake:
            return "screensDidWake";
        case SystemSuspension::Event::sessionResigned:
            return "sessionResigned";
        case SystemSuspension::Event::sessionActivated:
            return "sessionActivated";
        case SystemSuspension::Event::screenLocked:
            return "screenLocked";
        case SystemSuspension::Event::screenUnlocked:
            return "screenUnlocked";
        case SystemSuspension::Event::poll:
            return "poll";
    }
    return "poll";
}

void SystemSuspension::set(Reason reason, base::Instant now) {
    // Keeps the first time while the reason is present, so repeated polls that see the same state
    // do not extend the grace period or the wait for a forgotten sleep.
    if (reasons_.insert(reason).second) {
        since_[reason] = now;
    }
}

void SystemSuspension::renew(Reason reason, base::Instant now) {
    reasons_.insert(reason);
    // Restarts the grace period, so a poll with an older view cannot undo a notification that
    // confirms a reason already present.
    since_[reason] = now;
}

void SystemSuspension::clear(Reason reason) {
    reasons_.erase(reason);
    since_.erase(reason);
}

void SystemSuspension::observe(Reason reason, std::optional<bool> flag, base::Instant now) {
    // An unknown value is no evidence either way, so the reason stays as it was.
    if (!flag) {
        return;
    }
    if (*flag) {
        set(reason, now);
        return;
    }
    // A poll that still sees the old state shortly after a notification does not undo it.
    if (const auto entry = since_.find(reason); entry != since_.end()) {
        const base::Instant setAt = entry->second;
        // With a reason set at 10 s and a grace of 2 s, a false flag at 11 s is ignored and one at
        // 12 s clears it. A now at or before the set time is ignored as well.
        if (now <= setAt || now.since(setAt) < observationGrace) {
            return;
        }
    }
    clear(reason);
}

SystemSuspension::Action SystemSuspension::handle(Event event, const Observed& observed, base::Instant now) {
    const bool wasSuspended = isSuspended();
    // Unknown must stay unknown: turned into false, it would clear sessionInactive without
    // evidence.
    const std::optional<bool> inactive =
        observed.onConsole ? std::optional<bool>(!*observed.onConsole) : std::nullopt;
    const auto observeSession = [&] {
        observe(Reason::screenLocked, observed.screenLocked, now);
        observe(Reason::sessionInactive, inactive, now);
    };

    switch (event) {
        case SystemSuspension::Event::willSleep:
            set(Reason::asleep, now);
            break;
        case SystemSuspension::Event::didWake:
        case SystemSuspension::Event::screensDidWake:
            // The action is worked out after the observations, so waking to a locked screen stays
            // suspended without a resume in between.
            clear(Reason::asleep);
            observeSession();
            break;
        case SystemSuspension::Event::sessionResigned:
            renew(Reason::sessionInactive, now);
            break;
        case SystemSuspension::Event::sessionActivated:
            clear(Reason::sessionInactive);
            // Activity in the session also ends a sleep, so input need not wait for a separate
            // wake event.
            clear(Reason::asleep);
            observeSession();
            break;
        case SystemSuspension::Event::screenLocked:
            renew(Reason::screenLocked, now);
            break;
        case SystemSuspension::Event::screenUnlocked:
            clear(Reason::screenLocked);
            clear(Reason::asleep);
            // The lock state is left out on purpose of this observation: a reading that still says
            // locked would at once set the reason just cleared.
            observe(Reason::sessionInactive, inactive, now);
            break;
        case SystemSuspension::Event::launched:
        case SystemSuspension::Event::poll:
            if (reasons_.contains(Reason::asleep)) {
                // A wake that was never announced.
                const auto entry = since_.find(Reason::asleep);
                // A sleep set at 100 s survives a poll at 159 s and is cleared by one at 160 s.
                if (entry == since_.end() ||
                    (now > entry->second && now.since(entry->second) >= forgottenSleep)) {
                    clear(Reason::asleep);
                }
            }
            observeSession();
            break;
    }

    const bool suspended = isSuspended();
    // Only the edges give an action. If the screen locks during sleep, the later wake removes
    // asleep but leaves screenLocked, and the answer is none.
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

SystemSuspension::Observed LoginSession::observed(const platform::session::LoginSessionState& state) {
    if (!state.screenLocked && !state.onConsole) {
        return {};
    }
    // A known console state with no lock value yields unlocked, which lets observe clear an old
    // screenLocked; left unknown, it would stay set.
    return {state.screenLocked.value_or(false), state.onConsole};
}

}  // namespace duroro_daved_core
