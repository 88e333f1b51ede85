/*
 * Picks the stream's codec and chroma layout from the offer and the encoder's support, lists the
 * encoder setups to attempt from that choice, and names formats for display.
 */
#include "DisplayCore/VideoFormatChoice.h"

namespace display_core {

std::string_view name(ChromaFormat chroma) {
    switch (chroma) {
        case ChromaFormat::monochrome:
            return "4:0:0";
        case ChromaFormat::yuv420:
            return "4:2:0";
        case ChromaFormat::yuv422:
            return "4:2:2";
        case ChromaFormat::yuv444:
            return "4:4:4";
    }
    return "4:2:0";
}

VideoFormatChoice VideoFormatChoice::negotiate(const DecodeOffer& offer, const EncoderSupport& encoder) {
    // HEVC support alone does not select HEVC; the offer must also request it.
    if (offer.requestCodec == VideoCodecKind::hevc && encoder.hevc()) {
        return offer.capabilities.contains(VideoDecodeCapabilities::hevc444) && encoder.hevc444() ? hevc444()
                                                                                                  : hevc();
    }
    return h264();
}

// Starts at the preferred format and steps down: 4:4:4 HEVC yields five attempts, 4:2:0 HEVC four
// and H.264 two. The 4:4:4 format is tried only with low latency.
std::vector<EncoderAttempt> VideoFormatChoice::fallbacks(const VideoFormatChoice& preferred) {
    std::vector<EncoderAttempt> attempts;
    if (preferred == hevc444()) {
        attempts.push_back({hevc444(), true});
    }
    if (preferred.codec() == VideoCodecKind::hevc) {
        attempts.push_back({hevc(), true});
        attempts.push_back({hevc(), false});
    }
    attempts.push_back({h264(), true});
    attempts.push_back({h264(), false});
    return attempts;
}

std::string VideoFormatChoice::description() const {
    std::string text(displayName(codec_));
    text += ' ';
    text += name(chroma_);
    return text;
}

}  // namespace display_core
