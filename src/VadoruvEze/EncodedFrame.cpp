/*
 * Tells callers whether an encode result carries a picture, and turns an encoder's description or
 * a creation error into one line of text for logs and the user.
 */
#include "VadoruvEze/EncodedFrame.h"

namespace vadoruv_eze {

const EncodedFrame* EncodeResult::encodedFrame() const {
    const auto* frame = std::get_if<Frame>(&value_);
    return frame != nullptr ? &frame->frame : nullptr;
}

std::string EncoderDescription::describe() const {
    const VideoFormatChoice format(codec, chroma);
    // Integer division drops the fraction: 4,500,000 bit/s reads "4 Mbit/s", and less than
    // 1,000,000 reads "0 Mbit/s".
    std::string text = format.description() + " " + size.description() + " " +
                       std::to_string(averageBitRate / 1'000'000) + " Mbit/s";
    text += lowLatencyRateControl ? ", low-latency rate control" : ", real-time (no low-latency rate control)";
    // Three cases: an empty optional means hardware was not reported, so the backend name is left
    // out of the text.
    if (!hardwareReported) {
        text += ", hardware required at creation";
    } else if (*hardwareReported) {
        text += ", hardware (" + backend + ")";
    } else {
        text += ", software (" + backend + ")";
    }
    if (!refused.empty()) {
        text += "; refused: ";
        for (std::size_t i = 0; i < refused.size(); ++i) {
            text += (i == 0 ? "" : ", ") + refused[i];
        }
    }
    return text;
}

std::string FfmpegEncodeError::describe() const {
    return "create(" + std::to_string(status) + ")";
}

}  // namespace vadoruv_eze
