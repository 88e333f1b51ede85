#pragma once

#include <optional>
#include <string>
#include <string_view>

// The tool's own way beside receiver texts written for the application's controls.
namespace tablet_probe {

// The line the tool prints after a receiver log text written for the
// application's controls: how to do the same with this tool. None for other texts.
std::optional<std::string> toolHint(std::string_view logText);

}  // namespace tablet_probe
