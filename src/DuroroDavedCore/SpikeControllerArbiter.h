/*
 * Keeps a bounded list of endpoints and at most one of them as the controller. An endpoint has to
 * be admitted first: without an entry, penDecision ignores it and mayControl refuses it.
 * penDecision is the call that makes an endpoint the controller, and recordAccepted then keeps its
 * claim fresh; once takeoverQuiet passes without a recorded acceptance, another endpoint may take
 * over. The methods share their state without locking, so the caller has to serialize them.
 */
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "Base/Time.h"

#include "DuroroDavedCore/SpikeReceiverLimits.h"

namespace duroro_daved_core {

// Decides which of several connected endpoints drives the Mac. Instants come from the
// caller; nothing here reads a clock.
template <std::equality_comparable ID>
class SpikeControllerArbiter {
public:
    struct Entry {
        ID id;
        SpikeLinkRoute route;
        base::Instant lastSeen;
        bool operator==(const Entry&) const = default;
    };

    class Admission {
    public:
        struct Admitted {
            // The endpoint that lost its entry to make room; none when the id was already known or
            // a slot was free.
            std::optional<ID> evicting;
            bool operator==(const Admitted&) const = default;
        };
        struct Refused {
            bool operator==(const Refused&) const = default;
        };
        using Value = std::variant<Admitted, Refused>;

        static Admission admitted(std::optional<ID> evicting) {
            return Admission{Admitted{std::move(evicting)}};
        }
        static Admission refused() { return Admission{Refused{}}; }

        const Value& value() const { return value_; }
        bool operator==(const Admission&) const = default;

    private:
        explicit Admission(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    class PenDecision {
    public:
        // replacing is the previous controller, or none if there was none. It equals the asking id
        // when a controller returns after its own quiet spell.
        struct NewSession {
            std::optional<ID> replacing;
            bool operator==(const NewSession&) const = default;
        };
        struct Deliver {
            bool operator==(const Deliver&) const = default;
        };
        struct Ignore {
            bool operator==(const Ignore&) const = default;
        };
        using Value = std::variant<NewSession, Deliver, Ignore>;

        static PenDecision newSession(std::optional<ID> replacing) {
            return PenDecision{NewSession{std::move(replacing)}};
        }
        static PenDecision deliver() { return PenDecision{Deliver{}}; }
        static PenDecision ignore() { return PenDecision{Ignore{}}; }

        const Value& value() const { return value_; }
        bool operator==(const PenDecision&) const = default;

    private:
        explicit PenDecision(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    struct IdleEviction {
        std::vector<ID> evicted;
        bool controllerEvicted = false;
        bool operator==(const IdleEviction&) const = default;
    };

    // The floor of 2 is applied before the conversion, so a negative limit cannot turn into a huge
    // size. It also means that a full list holds at least one entry besides the controller, which
    // admit can evict.
    explicit SpikeControllerArbiter(const SpikeReceiverLimits& limits)
        : takeoverQuiet_(limits.takeoverQuiet),
          idleEvict_(limits.idleEvict),
          maxEndpoints_(static_cast<std::size_t>(std::max<std::int64_t>(limits.maxEndpoints, 2))) {}

    base::Duration takeoverQuiet() const { return takeoverQuiet_; }
    base::Duration idleEvict() const { return idleEvict_; }
    std::size_t maxEndpoints() const { return maxEndpoints_; }
    const std::optional<ID>& active() const { return active_; }
    base::Instant activeLastAccepted() const { return activeLastAccepted_; }
    const std::vector<Entry>& entries() const { return entries_; }

    // A known id has its time refreshed and keeps its stored route. A new id takes a free slot or,
    // when the list is full, the slot of a victim other than the controller. With two slots held
    // by a Wi-Fi controller and a USB endpoint, a third id evicts the USB one.
    Admission admit(const ID& id, SpikeLinkRoute route, base::Instant now) {
        if (Entry* entry = find(id)) {
            entry->lastSeen = now;
            return Admission::admitted(std::nullopt);
        }
        if (entries_.size() < maxEndpoints_) {
            entries_.push_back(Entry{id, route, now});
            return Admission::admitted(std::nullopt);
        }
        // Wi-Fi before USB, then the longest silent, then the earliest admitted.
        std::optional<std::size_t> victim;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry& candidate = entries_[i];
            if (active_ && candidate.id == *active_) {
                continue;
            }
            if (!victim) {
                victim = i;
                continue;
            }
            const Entry& best = entries_[*victim];
            // Strict comparisons let the earlier index win a tie, and entries_ is in admission
            // order because new entries are appended.
            if (candidate.route < best.route ||
                (candidate.route == best.route && candidate.lastSeen < best.lastSeen)) {
                victim = i;
            }
        }
        if (!victim) {
            return Admission::refused();
        }
        ID evicted = entries_[*victim].id;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*victim));
        entries_.push_back(Entry{id, route, now});
        return Admission::admitted(std::move(evicted));
    }

    bool noteSeen(const ID& id, base::Instant now) {
        Entry* entry = find(id);
        if (!entry) {
            return false;
        }
        // An instant that arrives late cannot move lastSeen backwards and bring the endpoint
        // closer to eviction.
        entry->lastSeen = std::max(entry->lastSeen, now);
        return true;
    }

    // Decides first and commits after, so replacing still names the old controller when active_ is
    // overwritten. Deliver leaves activeLastAccepted_ alone: without recordAccepted the controller
    // turns quiet takeoverQuiet after its session began, even while its packets arrive.
    PenDecision penDecision(const ID& id, base::Instant now) {
        noteSeen(id, now);
        PenDecision decision = decide(id, now);
        if (std::holds_alternative<typename PenDecision::NewSession>(decision.value())) {
            active_ = id;
            activeLastAccepted_ = now;
        }
        return decision;
    }

    // Gives what penDecision would give at this instant, since decide does not look at lastSeen,
    // but changes nothing.
    PenDecision previewDecision(const ID& id, base::Instant now) const { return decide(id, now); }

    void recordAccepted(const ID& id, base::Instant now) {
        if (active_ && *active_ == id) {
            activeLastAccepted_ = std::max(activeLastAccepted_, now);
        }
    }

    // Unlike penDecision, a USB endpoint does not override a Wi-Fi controller here.
    bool mayControl(const ID& id, base::Instant now) const {
        if (!findConst(id)) {
            return false;
        }
        return !active_ || *active_ == id || controllerQuiet(now);
    }

    // Forgets Wi-Fi entries silent for idleEvict; USB entries are never evicted for silence.
    IdleEviction evictIdle(base::Instant now) {
        IdleEviction result;
        // Ids are gathered first because remove erases from entries_, which would invalidate this
        // loop. The lastSeen < now test keeps an entry stamped at or after now, even with an
        // idleEvict of zero.
        for (const Entry& entry : entries_) {
            if (entry.route == SpikeLinkRoute::wifi && entry.lastSeen < now &&
                now - entry.lastSeen >= idleEvict_) {
                result.evicted.push_back(entry.id);
            }
        }
        for (const ID& id : result.evicted) {
            if (remove(id)) {
                result.controllerEvicted = true;
            }
        }
        return result;
    }

    // True when the id was the controller.
    bool remove(const ID& id) {
        std::erase_if(entries_, [&](const Entry& entry) { return entry.id == id; });
        if (active_ && *active_ == id) {
            active_.reset();
            return true;
        }
        return false;
    }

    // The controller steps down but stays tracked.
    bool dropController(const ID& id) {
        // The entry remains, so the endpoint's next penDecision starts a new session if no other
        // has taken over.
        if (active_ && *active_ == id) {
            active_.reset();
            return true;
        }
        return false;
    }

    std::optional<SpikeLinkRoute> routeOf(const ID& id) const {
        if (const Entry* entry = findConst(id)) {
            return entry->route;
        }
        return std::nullopt;
    }

    std::vector<ID> ids() const {
        std::vector<ID> result;
        result.reserve(entries_.size());
        for (const Entry& entry : entries_) {
            result.push_back(entry.id);
        }
        return result;
    }

    bool operator==(const SpikeControllerArbiter&) const = default;

private:
    // The pointer leads into entries_, so it must not be kept across a push or an erase.
    Entry* find(const ID& id) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
        return it == entries_.end() ? nullptr : &*it;
    }
    const Entry* findConst(const ID& id) const {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
        return it == entries_.end() ? nullptr : &*it;
    }

    // A time at or below the last acceptance never counts as quiet.
    bool controllerQuiet(base::Instant now) const {
        // With the last acceptance at 10 s and a takeoverQuiet of 2 s, 11 s is not quiet and 12 s
        // is.
        return now > activeLastAccepted_ && now - activeLastAccepted_ >= takeoverQuiet_;
    }

    // The order of the tests matters. Quiet comes before the identity test, so a controller
    // returning after a pause gets a new session instead of Deliver. The route test is reached
    // while the controller is still active: USB takes over from Wi-Fi at once, while an equal or
    // lower route is ignored until the controller goes quiet.
    PenDecision decide(const ID& id, base::Instant now) const {
        const Entry* entry = findConst(id);
        if (!entry) {
            return PenDecision::ignore();
        }
        if (!active_) {
            return PenDecision::newSession(std::nullopt);
        }
        if (controllerQuiet(now)) {
            return PenDecision::newSession(active_);
        }
        if (*active_ == id) {
            return PenDecision::deliver();
        }
        // A controller without an entry counts as Wi-Fi.
        SpikeLinkRoute controllerRoute = routeOf(*active_).value_or(SpikeLinkRoute::wifi);
        if (controllerRoute < entry->route) {
            return PenDecision::newSession(active_);
        }
        return PenDecision::ignore();
    }

    base::Duration takeoverQuiet_;
    base::Duration idleEvict_;
    std::size_t maxEndpoints_;
    std::optional<ID> active_;
    // Meaningful only while active_ is set: remove and dropController leave the old value, and the
    // next new session overwrites it.
    base::Instant activeLastAccepted_;
    std::vector<Entry> entries_;
};

}  // namespace duroro_daved_core
