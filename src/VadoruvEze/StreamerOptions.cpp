/*
 * Settles the defaults of a streamer's options that depend on other values: which permission check
 * applies, and how a raw thermal reading becomes a level.
 */
#include "VadoruvEze/StreamerOptions.h"

#include "Platform/SystemSampler/HostReadings.h"

namespace vadoruv_eze {

StreamerOptions::StreamerOptions(FrameSourceKind sourceKind, VideoCodecKind askedCodec,
                                 std::optional<std::filesystem::path> logFile, bool reconnectAfterFailure,
                                 std::optional<std::function<bool()>> permissionCheck, Connect connector)
    : source(std::move(sourceKind)), codec(askedCodec), logPath(std::move(logFile)), connect(std::move(connector)),
      reconnect(reconnectAfterFailure) {
    // A given check that holds no function counts as not given, since calling an empty
    // std::function throws. The source is then asked through the member, because the parameter has
    // already been moved from.
    if (permissionCheck && *permissionCheck) {
        permission = std::move(*permissionCheck);
    } else if (source.isScreen()) {
        permission = ScreenRecordingPermission::check();
    } else {
        permission = [] { return true; };
    }
}

ThermalLevel StreamerOptions::thermalFromRaw(std::int64_t raw) {
    switch (raw) {
        case 0:
            return ThermalLevel::nominal;
        case 1:
            return ThermalLevel::fair;
        case 2:
            return ThermalLevel::serious;
        case 3:
            return ThermalLevel::critical;
        default:
            // Readings outside the scale, such as -1 or 4, land here.
            return ThermalLevel::serious;
    }
}

ThermalLevel StreamerOptions::defaultThermal() {
    // A machine without thermal zones reports nothing: it is not running hot.
    return thermalFromRaw(platform::system_sampler::readThermalLevel("/").value_or(0));
}

}  // namespace vadoruv_eze
