#pragma once

#include <optional>
#include <string>

namespace platform::input {

inline constexpr const char* defaultUinputPath = "/dev/uinput";

// The uinput node may be written by this process (a udev rule or group grants it).
bool uinputWritable(const char* path = defaultUinputPath);

// An X server is reachable (nullptr takes $DISPLAY) and offers the XTEST extension.
bool xtestPresent(const char* displayName = nullptr);

// The group that owns the uinput node, when it is not root: joining it is how
// a user gets write access without a udev rule. None when the node is missing
// or owned by root's group.
std::optional<std::string> uinputGroup(const char* path = defaultUinputPath);

}  // namespace platform::input
