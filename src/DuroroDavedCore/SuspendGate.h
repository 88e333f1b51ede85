#pragma once

#include <cstdint>

namespace duroro_daved_core {

// Shuts input while the machine is suspended. Each suspension gets a new epoch, so a
// resume meant for an earlier suspension cannot open a gate that was shut again since.
class SuspendGate {
public:
    bool isOpen() const { return !suspended_; }
    bool suspended() const { return suspended_; }
    std::uint64_t epoch() const { return epoch_; }

    // Shuts the gate; the new epoch, wrapping around.
    std::uint64_t suspend() {
        suspended_ = true;
        ++epoch_;
        return epoch_;
    }
    // Opens only a suspended gate whose epoch is the one given.
    bool resume(std::uint64_t epoch) {
        if (!suspended_ || epoch != epoch_) {
            return false;
        }
        suspended_ = false;
        return true;
    }

    bool operator==(const SuspendGate&) const = default;

private:
    bool suspended_ = false;
    std::uint64_t epoch_ = 0;
};

}  // namespace duroro_daved_core
