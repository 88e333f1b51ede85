/*
 * Converts link preferences to and from their fixed 8-byte form and names the smoothing choices
 * for the logs. Decoding checks every byte and yields nothing on a mismatch, so a payload is taken
 * whole or not at all.
 */
#include "MorvitLink/LinkPreferences.h"

#include <algorithm>

#include "MorvitLink/LinkProtocol.h"

namespace morvit_link {

const char* label(PenSmoothing smoothing) {
    switch (smoothing) {
        case PenSmoothing::lowestDelay:
            return "lowest-delay";
        case PenSmoothing::automatic:
            return "automatic";
        case PenSmoothing::smoothest:
            return "smoothest";
    }
    return "";
}

bool LinkPreferences::hasTag(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= tag.size() && std::equal(tag.begin(), tag.end(), bytes.begin());
}

std::optional<LinkPreferences> LinkPreferences::decode(std::span<const std::uint8_t> bytes) {
    // The length test must stay first: it stops the evaluation before any index is read from a
    // shorter payload.
    if (bytes.size() != size || !hasTag(bytes) || bytes[4] != version || bytes[6] > 1 || bytes[7] != 0) {
        return std::nullopt;
    }
    const auto smoothing = base::fromRaw<PenSmoothing>(bytes[5]);
    if (!smoothing) {
        return std::nullopt;
    }
    return LinkPreferences{*smoothing, bytes[6] == 1};
}

std::vector<std::uint8_t> LinkPreferences::encode() const {
    std::vector<std::uint8_t> bytes(tag.begin(), tag.end());
    bytes.reserve(size);
    bytes.push_back(version);
    bytes.push_back(std::to_underlying(smoothing));
    bytes.push_back(wantsPeerToPeer ? 1 : 0);
    bytes.push_back(0);
    return bytes;
}

// Having no negotiated version counts as unsupported. Version 5 fails; 6 and 7 pass.
bool LinkPreferences::isSupported(std::optional<std::uint8_t> negotiatedVersion) {
    return negotiatedVersion && *negotiatedVersion >= LinkProtocol::preferencesVersion;
}

}  // namespace morvit_link
