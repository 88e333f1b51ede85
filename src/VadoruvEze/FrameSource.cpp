/*
 * Puts into words why a frame source stopped or a capture could not start, by testing which
 * alternative the variant holds.
 */
#include "VadoruvEze/FrameSource.h"

namespace vadoruv_eze {

std::string SourceStop::describe() const {
    if (const auto* failed = std::get_if<Failed>(&value_)) {
        return failed->message;
    }
    return "userStopped";
}

std::string CaptureError::describe() const {
    if (const auto* gone = std::get_if<TargetGone>(&value_)) {
        return gone->name + " is no longer available";
    }
    if (const auto* stream = std::get_if<Stream>(&value_)) {
        return "capture failed: " + stream->reason;
    }
    // Reached for NotPermitted, the alternative left after the two tests above.
    return "Screen Recording permission is not granted";
}

}  // namespace vadoruv_eze
