#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "MorvitUSB/UsbmuxProtocol.h"

namespace morvit_usb {

// Decides when each accepted device may next be connected: at once on attach,
// after a growing pause on failure, 2 s after a refusal, never after five
// refusals. A plain value; the owner hands in the monotonic time.
class UsbConnectScheduler {
public:
    class State {
    public:
        struct Waiting {
            std::uint64_t due = 0;
            bool operator==(const Waiting&) const = default;
        };
        struct Connecting {
            bool operator==(const Connecting&) const = default;
        };
        struct Connected {
            bool operator==(const Connected&) const = default;
        };
        struct GaveUp {
            bool operator==(const GaveUp&) const = default;
        };
        using Value = std::variant<Waiting, Connecting, Connected, GaveUp>;

        static State waiting(std::uint64_t due) { return State{Waiting{due}}; }
        static State connecting() { return State{Connecting{}}; }
        static State connected() { return State{Connected{}}; }
        static State gaveUp() { return State{GaveUp{}}; }

        const Value& value() const { return value_; }
        // "waiting(due: n)", "connecting", "connected", "gaveUp".
        std::string describe() const;
        bool operator==(const State&) const = default;

    private:
        explicit State(Value value) : value_(value) {}
        Value value_;
    };

    struct Entry {
        UsbDevice device;
        State state = State::waiting(0);
        std::int64_t attempts = 0;
        std::int64_t refusals = 0;
        bool operator==(const Entry&) const = default;
    };

    enum class Attach : std::uint8_t {
        tracked,
        alreadyTracked,
        full,
    };
    static constexpr std::array<Attach, 3> allAttaches{Attach::tracked, Attach::alreadyTracked, Attach::full};

    // Indexed by attempts, clamped to 1...3; the first element is never used by a failure.
    static constexpr std::array<std::uint64_t, 4> failureBackoffNanos{0, 250'000'000, 500'000'000,
                                                                      1'000'000'000};
    static constexpr std::int64_t slowAfterAttempts = 300;
    static constexpr std::uint64_t slowRetryNanos = 5'000'000'000;
    static constexpr std::size_t maxDevices = 8;
    static constexpr std::int64_t maxRefusals = 5;
    static constexpr std::uint64_t refusalRetryNanos = 2'000'000'000;

    Attach track(const UsbDevice& device, std::uint64_t now);
    bool forget(std::int64_t deviceID);
    // The waiting devices due by now, lowest deviceID first; each becomes connecting.
    std::vector<UsbDevice> due(std::uint64_t now);
    void connected(std::int64_t deviceID);
    void failed(std::int64_t deviceID, std::uint64_t now);
    void refused(std::int64_t deviceID, std::uint64_t now);

    std::optional<State> state(std::int64_t deviceID) const;
    std::optional<std::int64_t> attempts(std::int64_t deviceID) const;
    std::optional<std::int64_t> refusals(std::int64_t deviceID) const;
    // The earliest due time among waiting entries.
    std::optional<std::uint64_t> nextDue() const;
    // Tracked deviceIDs, ascending.
    std::vector<std::int64_t> deviceIDs() const;

    const std::map<std::int64_t, Entry>& entries() const { return entries_; }

private:
    // Ordered by deviceID, the order every walk over the devices uses.
    std::map<std::int64_t, Entry> entries_;
};

// The case name, e.g. "alreadyTracked".
std::string describe(UsbConnectScheduler::Attach attach);

}  // namespace morvit_usb
