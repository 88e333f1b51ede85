#pragma once

#include <concepts>
#include <optional>
#include <utility>

namespace tablet_mapping {

// Holds back a new value while the pen is busy; it takes effect once the pen is neutral.
template <std::equality_comparable T>
struct NeutralGate {
    T current;
    std::optional<T> pending;

    explicit NeutralGate(T initial) : current(std::move(initial)) {}

    // True when the value took effect now. While busy the value waits, unless it equals
    // the current one, which cancels anything waiting.
    bool submit(T value, bool busy) {
        if (!busy) {
            current = std::move(value);
            pending.reset();
            return true;
        }
        if (value == current) {
            pending.reset();
        } else {
            pending = std::move(value);
        }
        return false;
    }

    // Makes a waiting value current; true when that changed the current value.
    bool settle() {
        if (!pending) {
            return false;
        }
        const bool changed = !(*pending == current);
        if (changed) {
            current = *pending;
        }
        pending.reset();
        return changed;
    }

    // What will be in force once the pen is neutral.
    const T& latest() const { return pending ? *pending : current; }

    bool operator==(const NeutralGate&) const = default;
};

}  // namespace tablet_mapping
