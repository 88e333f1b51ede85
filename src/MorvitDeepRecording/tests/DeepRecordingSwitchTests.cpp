/*
 * Checks that deep recording is on just for a stored boolean true; text, numbers, a list holding
 * true and a missing value all count as off.
 */
#include <gtest/gtest.h>

#include "MorvitDeepRecording/DeepRecordingSwitch.h"
#include "Platform/Preferences/MemoryPreferences.h"

namespace morvit_deep_recording {
namespace {

using platform::preferences::MemoryPreferences;
using platform::preferences::Value;

TEST(DeepRecordingSwitch, OnlyAStoredTrueTurnsItOn) {
    MemoryPreferences preferences;
    EXPECT_FALSE(DeepRecordingSwitch::isOn(DeepRecordingSwitch::read(preferences)));
    const std::pair<Value, bool> cases[] = {
        {Value::boolean(true), true},   {Value::boolean(false), false}, {Value::text("true"), false},
        {Value::integer(1), false},     {Value::real(1.0), false},      {Value::list({Value::boolean(true)}), false},
    };
    for (const auto& [value, on] : cases) {
        // Overwrites the same key, so each pass sees its own value and needs no reset.
        preferences.writeFromOutside(DeepRecordingSwitch::key, value);
        EXPECT_EQ(DeepRecordingSwitch::isOn(DeepRecordingSwitch::read(preferences)), on) << value.describe();
    }
}

}  // namespace
}  // namespace morvit_deep_recording
