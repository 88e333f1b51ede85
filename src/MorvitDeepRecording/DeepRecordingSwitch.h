#pragma once

#include <optional>
#include <string_view>

#include "Platform/Preferences/Preferences.h"

namespace morvit_deep_recording {

// Whether deep recording is wanted: one key of the preferences file, written
// from outside the program. Nothing here writes it.
struct DeepRecordingSwitch {
    DeepRecordingSwitch() = delete;

    static constexpr std::string_view key = "deepRecording";

    // The stored value of the key, of whatever type; none when nothing is stored.
    static std::optional<platform::preferences::Value> read(platform::preferences::Preferences& preferences) {
        return preferences.value(key);
    }
    // On only for a stored Boolean true; absent, false or a value of any other type is off.
    static bool isOn(const std::optional<platform::preferences::Value>& value) {
        if (!value) {
            return false;
        }
        const bool* flag = value->as<bool>();
        return flag != nullptr && *flag;
    }
};

}  // namespace morvit_deep_recording
