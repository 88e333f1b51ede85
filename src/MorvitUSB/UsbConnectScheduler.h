#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Base/EnumCases.h"
#include "Base/Time.h"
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
            base::Instant due;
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

        static State waiting(base::Instant due) { return State{Waiting{due}}; }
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
        State state = State::waiting({});
        std::int64_t attempts = 0;
        std::int64_t refusals = 0;
        bool operator==(const Entry&) const = default;
    };

    enum class Attach : std::uint8_t {
        tracked,
        alreadyTracked,
        full,
    };

    // Indexed by attempts, clamped to 1...3; the first element is never used by a failure.
    static constexpr std::array<base::Duration, 4> failureBackoffNanos{
        base::Duration::zero(), base::Duration::milliseconds(250), base::Duration::milliseconds(500),
        base::Duration::seconds(1)};
    static constexpr std::int64_t slowAfterAttempts = 300;
    static constexpr base::Duration slowRetryNanos = base::Duration::seconds(5);
    static constexpr std::size_t maxDevices = 8;
    static constexpr std::int64_t maxRefusals = 5;
    static constexpr base::Duration refusalRetryNanos = base::Duration::seconds(2);

    Attach track(const UsbDevice& device, base::Instant now);
    bool forget(std::int64_t deviceID);
    // The waiting devices due by now, lowest deviceID first; each becomes connecting.
    std::vector<UsbDevice> due(base::Instant now);
    void connected(std::int64_t deviceID);
    void failed(std::int64_t deviceID, base::Instant now);
    void refused(std::int64_t deviceID, base::Instant now);

    std::optional<State> state(std::int64_t deviceID) const;
    std::optional<std::int64_t> attempts(std::int64_t deviceID) const;
    std::optional<std::int64_t> refusals(std::int64_t deviceID) const;
    // The earliest due time among waiting entries.
    std::optional<base::Instant> nextDue() const;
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

template <>
struct base::EnumCases<morvit_usb::UsbConnectScheduler::Attach> {
    using Attach = morvit_usb::UsbConnectScheduler::Attach;
    static constexpr std::array all{Attach::tracked, Attach::alreadyTracked, Attach::full};
};
