#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Executor/Executor.h"

namespace platform::network {

// One network interface as the machine reports it.
struct Interface {
    enum class Kind : std::uint8_t { wifi, wiredEthernet, cellular, loopback, other };

    Kind kind = Kind::other;
    std::string name;

    bool operator==(const Interface&) const = default;
};

// The machine's network path: whether any interface can carry traffic, and
// the interfaces that are up and hold an address, in the system's order.
struct Path {
    enum class Status : std::uint8_t { satisfied, unsatisfied, requiresConnection };

    Status status = Status::unsatisfied;
    std::vector<Interface> interfaces;

    bool operator==(const Path&) const = default;
};

// Watches the interfaces and reports the current path soon after start and
// then on every change, on the executor it was made with.
class PathMonitor {
public:
    using Handler = std::function<void(const Path&)>;

    virtual ~PathMonitor() = default;
    virtual void start(Handler handler) = 0;
    // No report reaches the handler after stop returns.
    virtual void stop() = 0;
};

// Linux: rtnetlink link and address notifications, the interface list from
// getifaddrs and kinds from sysfs (a wireless folder means Wi-Fi, ARP type 1
// Ethernet). A monitor whose netlink socket cannot be opened still reports the
// path once at start.
std::unique_ptr<PathMonitor> makeNetlinkPathMonitor(executor::Executor& executor);

// The current path, read once.
Path readCurrentPath();

// For tests: reports what the test pushes.
class ManualPathMonitor final : public PathMonitor {
public:
    void start(Handler handler) override { handler_ = std::move(handler); }
    void stop() override { handler_ = nullptr; }
    bool isStarted() const { return static_cast<bool>(handler_); }
    void push(const Path& path) {
        if (handler_) {
            handler_(path);
        }
    }

private:
    Handler handler_;
};

}  // namespace platform::network
