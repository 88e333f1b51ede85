// links: DisplayCore
// Input: one byte picking the codec, then parameter sets separated by the bytes
// "|||". The reader must never fail loudly, and what it reads lies in range.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "DisplayCore/ParameterSetInspector.h"

using namespace display_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const VideoCodecKind codec = (data[0] & 1) != 0 ? VideoCodecKind::hevc : VideoCodecKind::h264;
    std::vector<Bytes> sets(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (i + 2 < size && data[i] == '|' && data[i + 1] == '|' && data[i + 2] == '|') {
            sets.emplace_back();
            i += 2;
        } else {
            sets.back().push_back(data[i]);
        }
    }
    const auto info = ParameterSetInspector::inspect(codec, sets);
    if (info &&
        (info->bitDepthLuma < 8 || info->bitDepthLuma > 16 || info->profile < 0 || info->profile > 255)) {
        std::abort();
    }
    return 0;
}
