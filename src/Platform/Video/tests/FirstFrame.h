#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Video/VideoEncoderSession.h"

namespace platform::video {

// The first frame `encoder` makes of `picture` (forced a keyframe, the encoder
// flushed), with the parameter sets in front, as a decoder takes it; empty when
// the encoder failed or made none.
inline std::vector<std::uint8_t> firstFrame(VideoEncoderSession& encoder, const Picture& picture) {
    auto packets = encoder.encode(picture, 0, true);
    auto rest = encoder.flush();
    if (!packets || !rest) {
        return {};
    }
    packets->insert(packets->end(), rest->begin(), rest->end());
    if (packets->empty()) {
        return {};
    }
    std::vector<std::uint8_t> frame = encoder.headerParameterSets();
    frame.insert(frame.end(), packets->front().annexB.begin(), packets->front().annexB.end());
    return frame;
}

}  // namespace platform::video
