/*
 * Turns host readings into the state records used for recording: CPU, memory, thermal, power,
 * Wi-Fi and displays. Sampling is stateful: CPU figures are differences between two calls, so the
 * first call has none, while Wi-Fi and power are kept and read again only when their interval has
 * passed. Readings that cannot be had mostly stay empty instead of becoming zero. The display
 * lists are built apart from sampling and use none of its state.
 */
#include "DiridaZurudidor/SystemSampler.h"

#include "Platform/SystemSampler/HostReadings.h"
#include "Platform/SystemSampler/PowerProfiles.h"

namespace dirida_zurudidor {

namespace readings = platform::system_sampler;
using morvit_deep_recording::CPUMath;

namespace {

constexpr double bytesPerMB = 1'048'576.0;

// Counts in units of 1024 * 1024 bytes, so 1,572,864 bytes gives 1.5. A missing reading stays
// missing.
std::optional<double> megabytes(std::optional<std::uint64_t> bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    return static_cast<double>(*bytes) / bytesPerMB;
}

// True when nothing was read yet, when the clock stands before the last reading, or when the
// interval has passed. The backwards case is tested first because the unsigned subtraction would
// wrap.
bool due(const std::optional<std::uint64_t>& at, std::uint64_t mono, std::uint64_t every) {
    return !at || mono < *at || mono - *at >= every;
}

}  // namespace

SystemSampler::SystemSampler() : SystemSampler(Sources{}) {}

SystemSampler::SystemSampler(Sources sources) : sources_(std::move(sources)) {
    // Filled in here so that readPower() can call it unchecked. A station source may stay empty,
    // as readWifi() tests for it.
    if (!sources_.powerSaver) {
        sources_.powerSaver = [] { return readings::readPowerSaver(); };
    }
}

std::string SystemSampler::thermalText(int level) {
    switch (level) {
        case 0:
            return "nominal";
        case 1:
            return "fair";
        case 2:
            return "serious";
        default:
            // Levels below zero count as nominal, and 3 or more as critical.
            return level < 0 ? "nominal" : "critical";
    }
}

// Channel number from a frequency in MHz, empty outside the known bands. The casts to a signed
// type keep the subtractions from wrapping.
std::optional<std::int64_t> SystemSampler::channelOf(std::uint32_t f) {
    switch (platform::wifi_radio::bandOf(f)) {
        case platform::wifi_radio::Band::ghz2_4:
            // 2412 gives (2412 - 2407) / 5 = 1. Channel 14 lies off the 5 MHz grid: the formula
            // would give 15 for 2484.
            return f == 2484 ? 14 : (static_cast<std::int64_t>(f) - 2407) / 5;
        case platform::wifi_radio::Band::ghz5:
            // 5180 gives 180 / 5 = 36.
            return (static_cast<std::int64_t>(f) - 5000) / 5;
        case platform::wifi_radio::Band::ghz6:
            // 5955 gives channel 1. Channel 2 at 5935 lies below the base, where the formula would
            // give -3.
            return f == 5935 ? 2 : (static_cast<std::int64_t>(f) - 5950) / 5;
        case platform::wifi_radio::Band::unknown:
            break;
    }
    return std::nullopt;
}

// An associated station gives the full picture. Without one, the wireless interface only tells on
// from off, and with no such interface the result is empty.
std::optional<WifiState> SystemSampler::readWifi() const {
    const auto station = sources_.station ? sources_.station() : std::nullopt;
    if (station) {
        std::optional<std::string> band;
        switch (platform::wifi_radio::bandOf(station->frequencyMHz)) {
            case platform::wifi_radio::Band::ghz2_4:
                band = "2.4";
                break;
            case platform::wifi_radio::Band::ghz5:
                band = "5";
                break;
            case platform::wifi_radio::Band::ghz6:
                band = "6";
                break;
            case platform::wifi_radio::Band::unknown:
                break;
        }
        // Widens an optional number to 64 bits and keeps an empty one empty.
        const auto wide = [](const auto& value) -> std::optional<std::int64_t> {
            if (!value) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(*value);
        };
        return WifiState::make(true, wide(station->signalDBm), wide(station->noiseDBm), station->txMbps,
                               station->frequencyMHz ? channelOf(*station->frequencyMHz) : std::nullopt, band,
                               wide(station->widthMHz));
    }
    const auto interface = readings::findWirelessInterface(sources_.root);
    if (!interface) {
        return std::nullopt;
    }
    // A wireless interface that is down is switched off; one that is up but
    // not associated is on with nothing to report.
    const bool up = readings::readInterfaceUp(sources_.root, *interface).value_or(false);
    // An interface whose state cannot be read is reported as off, through the false default above.
    return WifiState::make(up, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// A power saver state that cannot be read counts as not in low power.
PowerState SystemSampler::readPower() const {
    const auto supply = readings::readPowerSupply(sources_.root);
    return PowerState{
        .source = supply.source,
        .battery = supply.battery,
        .charging = supply.charging,
        .lowPower = sources_.powerSaver().value_or(false),
    };
}

std::optional<std::string> SystemSampler::hardwareModel() const {
    return readings::readHardwareModel(sources_.root);
}

// Call with a monotonic time in nanoseconds, on the same clock each time, since the CPU share and
// both reread intervals are measured against the previous values.
MacState SystemSampler::sample(std::uint64_t mono, std::optional<std::uint64_t> cpuNanos,
                               std::optional<std::uint64_t> footprintBytes) {
    const auto ticks = readings::readCpuTicks(sources_.root);
    std::optional<double> cpu;
    if (ticks && lastTicks_) {
        cpu = CPUMath::total(*lastTicks_, *ticks);
    }
    // Stored even when the read failed, so the call after a failure has no total CPU either and
    // the one after that starts afresh.
    lastTicks_ = ticks;

    std::optional<double> cpuApp;
    if (cpuNanos) {
        // The strict comparison keeps a zero or wrapped interval out of the calculation. A call
        // without cpuNanos leaves the previous pair in place, so the next figure spans the gap.
        if (lastProcess_ && lastProcess_->mono < mono) {
            cpuApp = CPUMath::app(lastProcess_->cpuNanos, *cpuNanos, mono - lastProcess_->mono);
        }
        lastProcess_ = Process{.cpuNanos = *cpuNanos, .mono = mono};
    }

    if (due(wifiAt_, mono, wifiEveryNanos)) {
        // An empty result is kept as well, and is not retried until the interval has passed.
        wifi_ = readWifi();
        wifiAt_ = mono;
    }
    if (due(powerAt_, mono, powerEveryNanos)) {
        power_ = readPower();
        powerAt_ = mono;
    }

    const auto thermal = readings::readThermalLevel(sources_.root);
    return MacState::make(cpu, cpuApp, readings::readMemoryPressure(sources_.root),
                          megabytes(readings::readSwapUsedBytes(sources_.root)),
                          megabytes(readings::readCompressedBytes(sources_.root)), megabytes(footprintBytes),
                          thermal ? std::optional(thermalText(*thermal)) : std::nullopt, power_, wifi_);
}

std::vector<DisplayInfo> SystemSampler::displays(const platform::displays::DisplayList& list) {
    std::vector<DisplayInfo> out;
    for (const auto& display : list.displays) {
        // Displays beyond the event's limit are dropped in list order.
        if (out.size() == morvit_deep_recording::DeepEvent::maxDisplays) {
            break;
        }
        out.push_back(DisplayInfo::make(display.width, display.height, std::nullopt, display.primary, false));
    }
    return out;
}

// Gives an empty list when the active displays cannot be read.
std::vector<DisplayInfo> SystemSampler::displays() {
    const auto list = platform::displays::activeDisplays();
    return list ? displays(*list) : std::vector<DisplayInfo>{};
}

}  // namespace dirida_zurudidor
