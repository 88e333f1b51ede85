/*
 * Reports the machine's network path, using netlink messages only as a wake-up and reading the
 * whole interface list afresh each time. start binds the socket, has the executor watch it and
 * posts a first report; later messages lead to drainAndReport. report compares the new path with
 * the last one, so the handler hears only of differences. stop drops the shared handler, which
 * also silences callbacks already queued.
 */
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <optional>

#include "Platform/Files/UniqueFd.h"
#include "Platform/Network/PathMonitor.h"

namespace platform::network {
namespace {

// Wi-Fi is looked for before the type file is read, because wireless interfaces usually give the
// Ethernet type as well and would pass for wired.
Interface::Kind kindOf(const std::string& name, unsigned flags) {
    if (flags & IFF_LOOPBACK) {
        return Interface::Kind::loopback;
    }
    struct stat info {};
    if (::stat(("/sys/class/net/" + name + "/wireless").c_str(), &info) == 0 ||
        ::stat(("/sys/class/net/" + name + "/phy80211").c_str(), &info) == 0) {
        return Interface::Kind::wifi;
    }
    std::ifstream typeFile("/sys/class/net/" + name + "/type");
    int type = -1;
    if (typeFile >> type && type == ARPHRD_ETHER) {
        return Interface::Kind::wiredEthernet;
    }
    return Interface::Kind::other;
}

class NetlinkPathMonitor final : public PathMonitor {
public:
    explicit NetlinkPathMonitor(executor::Executor& executor) : executor_(executor) {}
    ~NetlinkPathMonitor() override { stop(); }

    void start(Handler handler) override {
        // Callbacks hold this weakly and check it before they touch the monitor, so one that runs
        // after stop or destruction does nothing.
        handler_ = std::make_shared<Handler>(std::move(handler));
        // Non-blocking, since drainAndReport reads until recv fails; a blocking socket would hang
        // the executor there.
        files::UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (fd) {
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
            if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                socket_ = std::move(fd);
                std::weak_ptr<Handler> weak = handler_;
                watch_ = executor_.watchReadable(socket_.get(), [this, weak] {
                    if (weak.lock()) {
                        drainAndReport();
                    }
                });
            }
        }
        std::weak_ptr<Handler> weak = handler_;
        executor_.post([this, weak] {
            if (weak.lock()) {
                report();
            }
        });
    }

    void stop() override {
        // The watch is cancelled before the socket closes, so the executor is not left watching a
        // closed descriptor.
        handler_.reset();
        watch_.cancel();
        socket_.reset();
    }

private:
    void drainAndReport() {
        std::array<char, 8192> buffer{};
        // Many notifications come in a burst; one report covers them all.
        while (::recv(socket_.get(), buffer.data(), buffer.size(), 0) > 0) {
        }
        report();
    }

    void report() {
        Path path = readCurrentPath();
        if (last_ && *last_ == path) {
            return;
        }
        last_ = path;
        if (handler_) {
            // This copy keeps the handler alive while it runs, even if it calls stop.
            auto handler = handler_;
            (*handler)(path);
        }
    }

    executor::Executor& executor_;
    std::shared_ptr<Handler> handler_;
    files::UniqueFd socket_;
    executor::TaskHandle watch_;
    std::optional<Path> last_;
};

}  // namespace

Path readCurrentPath() {
    Path path;
    ifaddrs* list = nullptr;
    // A failed read looks the same as no network: unsatisfied, with no interfaces.
    if (::getifaddrs(&list) != 0) {
        return path;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries may have no address, and link-layer ones are skipped, so an interface without an
        // IP address is not listed.
        if (entry->ifa_addr == nullptr ||
            (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6)) {
            continue;
        }
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_RUNNING) == 0) {
            continue;
        }
        const std::string name = entry->ifa_name;
        // The list has one entry per address, so an interface with both an IPv4 and an IPv6
        // address comes up twice but is kept once.
        bool listed = false;
        for (const Interface& known : path.interfaces) {
            listed = listed || known.name == name;
        }
        if (listed) {
            continue;
        }
        const Interface interface { kindOf(name, entry->ifa_flags), name };
        path.interfaces.push_back(interface);
        if (interface.kind != Interface::Kind::loopback) {
            path.status = Path::Status::satisfied;
        }
    }
    ::freeifaddrs(list);
    return path;
}

std::unique_ptr<PathMonitor> makeNetlinkPathMonitor(executor::Executor& executor) {
    return std::make_unique<NetlinkPathMonitor>(executor);
}

}  // namespace platform::network
