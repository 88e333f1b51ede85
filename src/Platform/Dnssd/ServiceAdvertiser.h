#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Executor/Executor.h"

namespace platform::dnssd {

// One DNS-SD service instance: its instance name, its type ("_morvit._udp")
// and the port it is reached on. No TXT record, the default domain.
struct ServiceRecord {
    std::string name;
    std::string type;
    std::uint16_t port = 0;

    bool operator==(const ServiceRecord&) const = default;
};

// How advertising goes. `detail` says why it failed, or the name finally
// registered when the first one collided with another machine's.
struct AdvertiseState {
    enum class Kind : std::uint8_t { registering, registered, failed };

    Kind kind = Kind::registering;
    std::string detail;

    bool operator==(const AdvertiseState&) const = default;
};

// Advertises at most one service at a time. Failing to advertise is never
// fatal: it is reported, and advertising starts by itself when the daemon
// comes back. Reports arrive on the executor the advertiser was made with;
// none arrives after withdraw() or destruction.
class ServiceAdvertiser {
public:
    using StateHandler = std::function<void(const AdvertiseState&)>;

    virtual ~ServiceAdvertiser() = default;
    // Replaces whatever was advertised before.
    virtual void advertise(const ServiceRecord& record, StateHandler onState) = 0;
    virtual void withdraw() = 0;
};

// Through the Avahi daemon on the system bus.
std::unique_ptr<ServiceAdvertiser> makeAvahiAdvertiser(executor::Executor& executor);

// For tests: records what is advertised and reports what the test says.
class ManualAdvertiser final : public ServiceAdvertiser {
public:
    void advertise(const ServiceRecord& record, StateHandler onState) override {
        record_ = record;
        handler_ = std::move(onState);
    }
    void withdraw() override {
        record_.reset();
        handler_ = nullptr;
    }
    const std::optional<ServiceRecord>& advertised() const { return record_; }
    void report(const AdvertiseState& state) {
        if (handler_) {
            handler_(state);
        }
    }

private:
    std::optional<ServiceRecord> record_;
    StateHandler handler_;
};

}  // namespace platform::dnssd
