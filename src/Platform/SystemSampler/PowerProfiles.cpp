/*
 * Asks a D-Bus daemon for its active power profile and reduces the answer to whether it is the
 * saving one. Each call opens its own connection, which a smart pointer closes on return, and
 * makes at most two property reads on it, the second only when the first gives nothing.
 */
#include "Platform/SystemSampler/PowerProfiles.h"

#include <systemd/sd-bus.h>

#include <memory>

namespace platform::system_sampler {
namespace {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

// Set on the connection, so it bounds each property read on its own: two unanswered reads can take
// about 500 ms.
constexpr std::uint64_t timeoutMicros = 250'000;

std::optional<std::string> activeProfile(sd_bus* bus, const char* service, const char* path, const char* interface) {
    sd_bus_error error{};  // the same as SD_BUS_ERROR_NULL, without a C compound literal
    char* value = nullptr;
    const int result = sd_bus_get_property_string(bus, service, path, interface, "ActiveProfile", &error, &value);
    sd_bus_error_free(&error);
    if (result < 0 || value == nullptr) {
        return std::nullopt;
    }
    // The caller owns the string sd-bus hands out, so it is copied and then freed.
    std::string profile(value);
    std::free(value);
    return profile;
}

}  // namespace

std::optional<bool> readPowerSaver(const std::string& busAddress) {
    sd_bus* raw = nullptr;
    if (busAddress.empty()) {
        if (sd_bus_open_system(&raw) < 0) {
            return std::nullopt;
        }
    } else {
        if (sd_bus_new(&raw) < 0) {
            return std::nullopt;
        }
        // Owns the connection during set-up, so a failed step closes it; the release below
        // prevents a second unref by the later owner.
        std::unique_ptr<sd_bus, BusUnref> fresh(raw);
        if (sd_bus_set_address(raw, busAddress.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
            sd_bus_start(raw) < 0) {
            return std::nullopt;
        }
        fresh.release();
    }
    std::unique_ptr<sd_bus, BusUnref> bus(raw);
    (void)sd_bus_set_method_call_timeout(bus.get(), timeoutMicros);
    // The daemon's older and newer names.
    auto profile = activeProfile(bus.get(), "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                                 "net.hadess.PowerProfiles");
    if (!profile) {
        profile = activeProfile(bus.get(), "org.freedesktop.UPower.PowerProfiles",
                                "/org/freedesktop/UPower/PowerProfiles", "org.freedesktop.UPower.PowerProfiles");
    }
    if (!profile) {
        return std::nullopt;
    }
    return *profile == "power-saver";
}

}  // namespace platform::system_sampler
