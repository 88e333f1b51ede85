/*
 * Bounds one second of application state, working on its own by-value copy and returning it.
 */
#include "MorvitDeepRecording/DeepSecond.h"

#include "MorvitDeepRecording/DeepText.h"

namespace morvit_deep_recording {

DeepSecond DeepSecond::make(DeepSecond fields) {
    fields.errorText = DeepText::clip(fields.errorText, 120);
    fields.app = DeepText::clip(fields.app, 160);
    if (fields.reconnectTotal < 0) {
        fields.reconnectTotal = 0;
    }
    if (fields.reconnectMillis.size() > maxReconnectMillis) {
        // Drops the oldest from the front: of 300 durations the first 44 go. The size check keeps
        // the subtraction from reaching before begin().
        fields.reconnectMillis.erase(fields.reconnectMillis.begin(),
                                     fields.reconnectMillis.end() - static_cast<std::ptrdiff_t>(maxReconnectMillis));
    }
    return fields;
}

}  // namespace morvit_deep_recording
