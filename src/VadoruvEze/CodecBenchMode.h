#pragma once

#include <array>
#include <string>

#include "DisplayCore/VideoFormatChoice.h"

namespace vadoruv_eze {

// One run of the codec benchmark: a format, and whether unchanged frames are skipped.
struct CodecBenchMode {
    display_core::VideoFormatChoice format = display_core::VideoFormatChoice::h264();
    bool skipUnchanged = true;

    // "H.264 4:2:0, changed frames only" or "HEVC 4:4:4, every frame".
    std::string description() const;

    static CodecBenchMode h264ChangedOnly() { return {}; }
    // The five modes in the order the benchmark runs them.
    static std::array<CodecBenchMode, 5> all();

    bool operator==(const CodecBenchMode&) const = default;
};

}  // namespace vadoruv_eze
