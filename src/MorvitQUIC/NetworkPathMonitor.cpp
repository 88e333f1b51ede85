/*
 * Turns the platform monitor's path reports into NetworkPath values and passes each one to a
 * single handler. A report enters through the callback given in start(), is converted without
 * touching the object's state, and goes straight on to the handler. Stopping is final: stopped_ is
 * set once and makes later starts do nothing.
 */
#include "MorvitQUIC/NetworkPathMonitor.h"

#include <utility>
#include <vector>

namespace morvit_quic {

using morvit_link::NetworkPath;
using platform::network::Interface;
using platform::network::Path;

NetworkPathMonitor::NetworkPathMonitor(std::unique_ptr<platform::network::PathMonitor> monitor)
    : monitor_(std::move(monitor)) {}

NetworkPathMonitor::~NetworkPathMonitor() {
    stop();
}

void NetworkPathMonitor::start(Handler handler) {
    // An empty handler is refused here because calling an empty std::function would throw at the
    // first report.
    if (stopped_ || !monitor_ || !handler) {
        return;
    }
    // The callback owns the handler and does not capture this, since convert() is static.
    monitor_->start([handler = std::move(handler)](const Path& path) { handler(convert(path)); });
}

void NetworkPathMonitor::stop() {
    if (stopped_) {
        return;
    }
    // Set before the monitor is told, so the destructor's stop() after an explicit one does
    // nothing.
    stopped_ = true;
    if (monitor_) {
        monitor_->stop();
    }
}

std::optional<NetworkPath::Interface> NetworkPathMonitor::convert(const Interface& interface) {
    switch (interface.kind) {
        case Interface::Kind::loopback:
            return std::nullopt;
        case Interface::Kind::wifi:
            return NetworkPath::Interface{interface.name, NetworkPath::InterfaceKind::wifi};
        case Interface::Kind::wiredEthernet:
            return NetworkPath::Interface{interface.name, NetworkPath::InterfaceKind::wiredEthernet};
        case Interface::Kind::cellular:
            return NetworkPath::Interface{interface.name, NetworkPath::InterfaceKind::cellular};
        case Interface::Kind::other:
            break;
    }
    return NetworkPath::Interface{interface.name, NetworkPath::InterfaceKind::other};
}

NetworkPath NetworkPathMonitor::convert(const Path& path) {
    NetworkPath::Status status = NetworkPath::Status::unsatisfied;
    switch (path.status) {
        case Path::Status::satisfied:
            status = NetworkPath::Status::satisfied;
            break;
        case Path::Status::requiresConnection:
            status = NetworkPath::Status::requiresConnection;
            break;
        case Path::Status::unsatisfied:
            break;
    }
    std::vector<NetworkPath::Interface> interfaces;
    interfaces.reserve(path.interfaces.size());
    for (const auto& interface : path.interfaces) {
        // Loopback converts to nothing and is left out, so a path with loopback and wifi yields
        // one interface, in the reported order.
        if (auto converted = convert(interface)) {
            interfaces.push_back(std::move(*converted));
        }
    }
    return NetworkPath(status, std::move(interfaces));
}

}  // namespace morvit_quic
