#pragma once

namespace platform::input {

inline constexpr const char* defaultUinputPath = "/dev/uinput";

// The uinput node may be written by this process (a udev rule or group grants it).
bool uinputWritable(const char* path = defaultUinputPath);

// An X server is reachable (nullptr takes $DISPLAY) and offers the XTEST extension.
bool xtestPresent(const char* displayName = nullptr);

}  // namespace platform::input
