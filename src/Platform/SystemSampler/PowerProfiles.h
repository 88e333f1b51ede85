#pragma once

#include <optional>
#include <string>

namespace platform::system_sampler {

// Whether power-profiles-daemon runs the "power-saver" profile: asked on the
// system bus (or the given bus address) within a short time-out. None when no
// daemon answers.
std::optional<bool> readPowerSaver(const std::string& busAddress = {});

}  // namespace platform::system_sampler
