/*
 * Puts a benchmark mode into words and lists the five modes to run: three formats with unchanged
 * frames skipped, then H.264 and HEVC 4:4:4 with every frame encoded.
 */
#include "VadoruvEze/CodecBenchMode.h"

namespace vadoruv_eze {

using display_core::VideoFormatChoice;

std::string CodecBenchMode::description() const {
    return format.description() + (skipUnchanged ? ", changed frames only" : ", every frame");
}

std::array<CodecBenchMode, 5> CodecBenchMode::all() {
    return {CodecBenchMode{VideoFormatChoice::h264(), true}, CodecBenchMode{VideoFormatChoice::hevc(), true},
            CodecBenchMode{VideoFormatChoice::hevc444(), true}, CodecBenchMode{VideoFormatChoice::h264(), false},
            CodecBenchMode{VideoFormatChoice::hevc444(), false}};
}

}  // namespace vadoruv_eze
