/*
 * Converts encoded video between start-code framing and length-prefixed framing. In fromAnnexB,
 * split cuts the stream into units, type reads each unit's header, and the predicates decide
 * whether it is dropped, kept apart or appended to the data. The spans from split point into the
 * caller's buffer, so they are valid only as long as it is; both conversions copy the bytes out.
 */
#include "VadoruvEze/NalUnits.h"

namespace vadoruv_eze::NalUnits {

std::vector<std::span<const std::uint8_t>> split(std::span<const std::uint8_t> annexB) {
    std::vector<std::span<const std::uint8_t>> units;
    const std::size_t size = annexB.size();
    std::size_t start = size;  // where the current unit began; size = none yet
    std::size_t i = 0;
    while (i + 3 <= size) {
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
            if (start < size) {
                // In 00 00 01 67 AA 00 00 00 01 65 the second match is at index 6; stepping back
                // over the zero at 5 leaves the unit 67 AA.
                std::size_t end = i;
                // A four-byte start code's leading zero belongs to the code.
                while (end > start && annexB[end - 1] == 0) {
                    --end;
                }
                if (end > start) {
                    units.push_back(annexB.subspan(start, end - start));
                }
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // No start code follows the last unit, so it runs to the end; if the input ends in a start
    // code, start equals size and nothing is added.
    if (start < size) {
        units.push_back(annexB.subspan(start));
    }
    return units;
}

int type(VideoCodecKind codec, std::span<const std::uint8_t> unit) {
    if (unit.empty()) {
        // Matches none of the predicates below.
        return -1;
    }
    // HEVC 0x26 gives 19, H.264 0x65 gives 5: both IDR.
    return codec == VideoCodecKind::hevc ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
}

bool isParameterSet(VideoCodecKind codec, int type) {
    return codec == VideoCodecKind::hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
}

bool isDelimiter(VideoCodecKind codec, int type) {
    return codec == VideoCodecKind::hevc ? type == 35 : type == 9;
}

bool isIdr(VideoCodecKind codec, int type) {
    return codec == VideoCodecKind::hevc ? (type == 19 || type == 20) : type == 5;
}

WireFrame fromAnnexB(VideoCodecKind codec, std::span<const std::uint8_t> annexB) {
    WireFrame frame;
    for (const auto unit : split(annexB)) {
        const int unitType = type(codec, unit);
        if (isDelimiter(codec, unitType)) {
            continue;
        }
        if (isParameterSet(codec, unitType)) {
            frame.parameterSets.emplace_back(unit.begin(), unit.end());
            continue;
        }
        // One IDR slice marks the whole frame.
        frame.hasIdr = frame.hasIdr || isIdr(codec, unitType);
        const auto length = static_cast<std::uint32_t>(unit.size());
        // High byte first: 300 bytes become 00 00 01 2C.
        frame.data.push_back(static_cast<std::uint8_t>(length >> 24));
        frame.data.push_back(static_cast<std::uint8_t>(length >> 16));
        frame.data.push_back(static_cast<std::uint8_t>(length >> 8));
        frame.data.push_back(static_cast<std::uint8_t>(length));
        frame.data.insert(frame.data.end(), unit.begin(), unit.end());
    }
    return frame;
}

Bytes toAnnexB(std::span<const Bytes> units) {
    Bytes out;
    for (const Bytes& unit : units) {
        // Units must come without length prefixes, as in parameterSets.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

}  // namespace vadoruv_eze::NalUnits
