#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "Base/EnumCases.h"
#include "Base/Time.h"
#include "LinkFraming/MacAway.h"
#include "Platform/Session/LoginSessionReader.h"

namespace duroro_daved_core {

// Why input is suspended (sleep, a switched-away session, a locked screen), fed by the
// system's notifications and by polls of the login session. Each event answers whether
// the receiver must now suspend, resume or do nothing.
class SystemSuspension {
public:
    enum class Reason : std::uint8_t { asleep, sessionInactive, screenLocked };
    // "asleep", "switched away", "screen locked".
    friend std::string_view rawValue(Reason reason);

    enum class Event : std::uint8_t {
        launched,
        willSleep,
        didWake,
        screensDidWake,
        sessionResigned,
        sessionActivated,
        screenLocked,
        screenUnlocked,
        poll,
    };
    // The case name, e.g. "screensDidWake".
    friend std::string_view rawValue(Event event);

    // What the login session reported; none where it did not say.
    using Observed = platform::session::LoginSessionState;

    enum class Action : std::uint8_t { none, suspend, resume };

    // An observation may not clear a reason set less than this long ago.
    static constexpr base::Duration observationGrace = base::Duration::seconds(2);
    // A poll clears a sleep whose wake was never announced after this long.
    static constexpr base::Duration forgottenSleep = base::Duration::seconds(60);

    Action handle(Event event, const Observed& observed, base::Instant now);
    // The reason to show and tell the iPad: locked, else switched away, else asleep.
    std::optional<link_framing::MacAway::Reason> headline() const;
    bool isSuspended() const { return !reasons_.empty(); }

    const std::set<Reason>& reasons() const { return reasons_; }
    // When each present reason was last set.
    const std::map<Reason, base::Instant>& since() const { return since_; }

    bool operator==(const SystemSuspension&) const = default;

private:
    void set(Reason reason, base::Instant now);
    // Inserts the reason and renews its time even when it was present.
    void renew(Reason reason, base::Instant now);
    void clear(Reason reason);
    void observe(Reason reason, std::optional<bool> flag, base::Instant now);

    std::set<Reason> reasons_;
    std::map<Reason, base::Instant> since_;
};

// Reads the login session's lock and console state for the suspension polls.
class LoginSession {
public:
    // Without a reader the session says nothing.
    explicit LoginSession(std::shared_ptr<platform::session::LoginSessionReader> reader)
        : reader_(std::move(reader)) {}

    SystemSuspension::Observed current() const {
        return reader_ ? observed(reader_->current()) : SystemSuspension::Observed{};
    }
    // A session that says nothing stays unknown; one that says anything but its lock state
    // counts as unlocked; the console state is passed on as it is.
    static SystemSuspension::Observed observed(const platform::session::LoginSessionState& state);

private:
    std::shared_ptr<platform::session::LoginSessionReader> reader_;
};

// Runs the application's suspension steps strictly in order.
struct SuspendOrder {
    SuspendOrder() = delete;

    template <class First, class Second, class Third, class Fourth>
    static void run(First&& first, Second&& second, Third&& third, Fourth&& fourth) {
        first();
        second();
        third();
        fourth();
    }
};

}  // namespace duroro_daved_core

template <>
struct base::EnumCases<duroro_daved_core::SystemSuspension::Reason> {
    static constexpr std::array all{duroro_daved_core::SystemSuspension::Reason::asleep,
                                    duroro_daved_core::SystemSuspension::Reason::sessionInactive,
                                    duroro_daved_core::SystemSuspension::Reason::screenLocked};
};

template <>
struct base::EnumCases<duroro_daved_core::SystemSuspension::Event> {
    static constexpr std::array all{duroro_daved_core::SystemSuspension::Event::launched,
                                    duroro_daved_core::SystemSuspension::Event::willSleep,
                                    duroro_daved_core::SystemSuspension::Event::didWake,
                                    duroro_daved_core::SystemSuspension::Event::screensDidWake,
                                    duroro_daved_core::SystemSuspension::Event::sessionResigned,
                                    duroro_daved_core::SystemSuspension::Event::sessionActivated,
                                    duroro_daved_core::SystemSuspension::Event::screenLocked,
                                    duroro_daved_core::SystemSuspension::Event::screenUnlocked,
                                    duroro_daved_core::SystemSuspension::Event::poll};
};

template <>
struct base::EnumCases<duroro_daved_core::SystemSuspension::Action> {
    static constexpr std::array all{duroro_daved_core::SystemSuspension::Action::none,
                                    duroro_daved_core::SystemSuspension::Action::suspend,
                                    duroro_daved_core::SystemSuspension::Action::resume};
};
