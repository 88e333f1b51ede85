#include "VadoruvEze/StreamerOptions.h"

#include "Platform/SystemSampler/HostReadings.h"

namespace vadoruv_eze {

StreamerOptions::StreamerOptions(FrameSourceKind source, VideoCodecKind codec,
                                 std::optional<std::filesystem::path> logPath, bool reconnect,
                                 std::optional<std::function<bool()>> permission, Connect connect)
    : source(std::move(source)), codec(codec), logPath(std::move(logPath)), connect(std::move(connect)),
      reconnect(reconnect) {
    if (permission && *permission) {
        this->permission = std::move(*permission);
    } else if (this->source.isScreen()) {
        this->permission = [] { return ScreenRecordingPermission::granted(); };
    } else {
        this->permission = [] { return true; };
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
            return ThermalLevel::serious;
    }
}

ThermalLevel StreamerOptions::defaultThermal() {
    // A machine without thermal zones reports nothing: it is not running hot.
    return thermalFromRaw(platform::system_sampler::readThermalLevel("/").value_or(0));
}

}  // namespace vadoruv_eze
