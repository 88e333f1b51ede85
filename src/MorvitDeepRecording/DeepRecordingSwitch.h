#pragma once

#include <optional>
#include <string_view>

namespace morvit_deep_recording {

// Whether deep recording is wanted: one key of the preferences file, written
// from outside the program. Nothing here writes it.
struct DeepRecordingSwitch {
    DeepRecordingSwitch() = delete;

    static constexpr std::string_view key = "deepRecording";

    // On only for a stored Boolean true; absent, false or a value of another
    // type (which the preferences layer reads as absent) is off.
    static bool isOn(const std::optional<bool>& value) { return value.value_or(false); }
};

}  // namespace morvit_deep_recording
