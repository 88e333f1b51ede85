/*
 * Turns streamer values into text and codes: the sharing name of a source kind, the log spelling
 * of link states and codes, the log code of a capture error and a one-line description of an
 * event. Variant values go through std::visit with one lambda per alternative, so a new
 * alternative needs its own branch here. An Ended event is spelled through the same code table as
 * the link log.
 */
#include "VadoruvEze/StreamerTypes.h"

#include "Base/Overloaded.h"

namespace vadoruv_eze {

std::string FrameSourceKind::sharingName() const {
    return std::visit(base::Overloaded{
                          [](const Screen& screen) { return screen.target.name; },
                          [](const Synthetic& synthetic) { return "test pattern " + synthetic.size.description(); },
                          [](const Injected& injected) { return injected.label; },
                      },
                      value_);
}

// There is no default case, so a compiler with switch warnings on can point out a state that has
// no name yet.
std::string_view rawValue(LinkLogState state) {
    switch (state) {
        case LinkLogState::streamOpen:
            return "stream_open";
        case LinkLogState::ipadHello:
            return "ipad_hello";
        case LinkLogState::captureStarted:
            return "capture_started";
        case LinkLogState::captureStopped:
            return "capture_stopped";
        case LinkLogState::disconnected:
            return "disconnected";
        case LinkLogState::connectFailed:
            return "connect_failed";
        case LinkLogState::fatal:
            return "fatal";
    }
    // Reached only by a value outside the enumerators, for instance one cast from a raw byte.
    return {};
}

std::string_view rawValue(LinkLogCode code) {
    // A name's position is the numeric value of its code, so the order must follow LinkLogCode
    // exactly: silence is 13 and names[13] is "silence". A code inserted into the enum but not
    // here shifts the names after it; too few names still compile and leave empty views at the
    // end.
    static constexpr std::array<std::string_view, 27> names{
        "usb",          "wifi",         "simulator",      "stopped",       "ipad_closed",
        "read_failed",  "write_failed", "incompatible_version",            "control_lane_full",
        "protocol_error",               "bad_proof",      "bad_seal",      "hello_timeout",
        "silence",      "no_device",    "usbmuxd",        "refused",       "socket",
        "connect_error",                "target_gone",    "not_permitted", "capture_failed",
        "encoder_start",                "sck_stopped",    "route_refused", "permission_revoked",
        "user_stopped"};
    const auto index = static_cast<std::size_t>(code);
    // A value past the table gives an empty view instead of a read beyond it.
    return index < names.size() ? names[index] : std::string_view{};
}

// Only the kind of error decides; details carried by the error do not reach the code.
LinkLogCode linkLogCodeFor(const CaptureError& error) {
    return std::visit(base::Overloaded{
                          [](const CaptureError::TargetGone&) { return LinkLogCode::targetGone; },
                          [](const CaptureError::Stream&) { return LinkLogCode::captureFailed; },
                          [](const CaptureError::NotPermitted&) { return LinkLogCode::notPermitted; },
                      },
                      error.value());
}

std::string StreamerEvent::describe() const {
    return std::visit(base::Overloaded{
                          [](const Status& e) { return "status: " + e.text; },
                          [](const Connected& e) { return "connected: " + e.peer; },
                          [](const Disconnected& e) { return "disconnected: " + e.detail; },
                          [](const Encoder& e) { return "encoder: " + e.description; },
                          [](const Streaming& e) { return "streaming: " + e.size.description(); },
                          [](const Format& e) { return "format: " + e.summary; },
                          [](const Stats&) { return std::string("stats"); },
                          [](const Report&) { return std::string("report"); },
                          [](const Fatal& e) { return "fatal: " + e.text; },
                          [](const Ended& e) { return "ended: " + std::string(rawValue(e.code)); },
                      },
                      value_);
}

}  // namespace vadoruv_eze
