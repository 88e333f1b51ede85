#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "MorvitLink/NetworkPath.h"
#include "Platform/Network/PathMonitor.h"

namespace morvit_quic {

// Watches this machine's network interfaces and hands every path report, as
// the platform-neutral NetworkPath, to one handler on the monitor's executor.
// A stopped monitor stays stopped: the owner makes a new one.
class NetworkPathMonitor {
public:
    using Handler = std::function<void(const morvit_link::NetworkPath&)>;

    explicit NetworkPathMonitor(std::unique_ptr<platform::network::PathMonitor> monitor);
    ~NetworkPathMonitor();
    NetworkPathMonitor(const NetworkPathMonitor&) = delete;
    NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;

    // The current path arrives soon after, then every change.
    void start(Handler handler);
    // No report reaches the handler afterwards.
    void stop();

    static morvit_link::NetworkPath convert(const platform::network::Path& path);
    // Absent for loopback, which never carries the link.
    static std::optional<morvit_link::NetworkPath::Interface> convert(
        const platform::network::Interface& interface);

private:
    std::unique_ptr<platform::network::PathMonitor> monitor_;
    bool stopped_ = false;
};

}  // namespace morvit_quic
