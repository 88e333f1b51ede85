/*
 * Converts a quality reading and the optional playout state to a fixed-length byte record and
 * back. Encoding writes each field at its offset, then runs the bytes through decode and compares,
 * so decode alone settles which reports are valid. Decoding checks ranges and also that fields
 * belonging to an unset cause are zero, which leaves one byte form per report. Both directions
 * answer with an empty optional on failure, never with a partial result.
 */
#include "MorvitLink/LinkQualityReport.h"

#include <algorithm>

namespace morvit_link {

namespace {

// Marks an absent 16-bit field, so 65535 itself cannot be carried as a value.
constexpr std::uint16_t absent16 = 0xFFFF;
// Lies outside the permitted 0 to 60 ms, so it cannot be mistaken for a real delay.
constexpr std::uint8_t absentAdded = 255;

// Low byte first: 300 is 0x012C and is stored as 2C 01. The caller must make sure that offset + 1
// lies inside the buffer.
void put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t get16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Clamping keeps the cast from wrapping: 70000 becomes 65535 instead of 4464. The altered number
// then no longer matches the reading, and the comparison at the end of encode turns the report
// down.
std::uint16_t clamp16(int value) {
    return static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
}

std::uint16_t optional16(const std::optional<int>& value) {
    return value ? clamp16(*value) : absent16;
}

std::optional<int> readOptional(std::uint16_t raw) {
    return raw == absent16 ? std::nullopt : std::optional<int>(raw);
}

}  // namespace

// The size test has to come first, or std::equal would read past the end of a short span. True
// means only that the prefix fits, not that the rest decodes.
bool LinkQualityReport::looksLike(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

std::optional<std::vector<std::uint8_t>> LinkQualityReport::encode() const {
    // Cable readings have no wire form; decode accepts neither value.
    if (reading.route == LinkQualityRoute::usb || reading.basis == LinkQualityReading::Basis::cable) {
        return std::nullopt;
    }
    // The zero fill matters: byte 11 and the fields of causes that are not present stay untouched
    // below, and decode insists that they are zero.
    std::vector<std::uint8_t> bytes(playout ? playoutLength : baseLength, 0);
    std::copy(magic.begin(), magic.end(), bytes.begin());
    bytes[4] = playout ? playoutVersion : baseVersion;
    bytes[5] = std::to_underlying(reading.grade);
    bytes[6] = std::to_underlying(reading.route);
    bytes[7] = std::to_underlying(reading.basis);

    std::uint8_t flags = 0;
    for (const LinkCause& cause : reading.causes) {
        const std::uint8_t flag = LinkCause::flag(cause.kind());
        // A second cause of the same kind would overwrite the bytes of the first, so the report is
        // refused.
        if ((flags & flag) != 0) {
            return std::nullopt;
        }
        flags |= flag;
        // Only periodic stalls and a weak link have bytes of their own. The other kinds are
        // carried by their flag, with loss and delay taken from the reading's fields.
        if (const auto* stalls = cause.as<LinkCause::PeriodicStalls>()) {
            put16(bytes, 18, clamp16(stalls->intervalMs));
            put16(bytes, 20, clamp16(stalls->stallMs));
            put16(bytes, 22, clamp16(stalls->count));
        } else if (const auto* weak = cause.as<LinkCause::WeakLink>()) {
            bytes[9] = std::to_underlying(weak->band);
            // Zero stands for an absent signal strength, since real readings are negative.
            const int rssi = weak->rssiDBm ? std::clamp(*weak->rssiDBm, -128, 127) : 0;
            // Stored as two's complement: -70 becomes 186, and decode casts it back through
            // int8_t.
            bytes[10] = static_cast<std::uint8_t>(static_cast<std::int8_t>(rssi));
        }
    }
    bytes[8] = flags;
    put16(bytes, 12, optional16(reading.displayMs));
    put16(bytes, 14, optional16(reading.delayP95Ms));
    put16(bytes, 16, optional16(reading.lossPerMille));

    if (playout) {
        bytes[24] = std::to_underlying(playout->smoothing);
        // Checked before the cast to one byte below, which would turn 300 into 44 and would let
        // 255 pass as the absent mark.
        if (playout->addedMs && (*playout->addedMs < 0 || *playout->addedMs > 60)) {
            return std::nullopt;
        }
        // An empty optional also compares unequal to 0, so lowestDelay needs an explicit 0 and not
        // just a missing value.
        if (playout->smoothing == PenSmoothing::lowestDelay && playout->addedMs != 0) {
            return std::nullopt;
        }
        bytes[25] = playout->addedMs ? static_cast<std::uint8_t>(*playout->addedMs) : absentAdded;
    }
    // Catches what the steps above let through, such as clamped numbers, causes out of order, or a
    // highLoss figure that differs from lossPerMille.
    const auto check = decode(bytes);
    if (!check || *check != *this) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<LinkQualityReport> LinkQualityReport::decode(std::span<const std::uint8_t> bytes) {
    // The length is tested before byte 4 is read, so a short or empty span is never indexed.
    // Length and version must agree: 24 bytes with version 2 is rejected.
    const bool base = bytes.size() == baseLength && bytes[4] == baseVersion;
    const bool withPlayout = bytes.size() == playoutLength && bytes[4] == playoutVersion;
    if (!base && !withPlayout) {
        return std::nullopt;
    }
    LinkQualityReport report;
    if (withPlayout) {
        const auto smoothing = base::fromRaw<PenSmoothing>(bytes[24]);
        if (!smoothing) {
            return std::nullopt;
        }
        const std::uint8_t added = bytes[25];
        if (added == absentAdded) {
            if (*smoothing == PenSmoothing::lowestDelay) {
                return std::nullopt;
            }
            report.playout = Playout{*smoothing, std::nullopt};
        } else {
            if (added > 60 || (*smoothing == PenSmoothing::lowestDelay && added != 0)) {
                return std::nullopt;
            }
            report.playout = Playout{*smoothing, added};
        }
    }
    // Byte 11 carries nothing and must be zero.
    if (!looksLike(bytes) || bytes[11] != 0) {
        return std::nullopt;
    }
    const auto grade = base::fromRaw<LinkGrade>(bytes[5]);
    const std::uint8_t flags = bytes[8];
    // Admits just wifi or direct and pen or ping, which makes the plain casts below valid. Flags
    // above 31 would have bits beyond the five causes.
    if (!grade || (bytes[6] != 1 && bytes[6] != 2) || (bytes[7] != 1 && bytes[7] != 2) || flags > 31) {
        return std::nullopt;
    }
    // Causes explain a fair or poor link, so a better grade may not have them.
    if ((*grade == LinkGrade::excellent || *grade == LinkGrade::good) && flags != 0) {
        return std::nullopt;
    }
    LinkQualityReading& reading = report.reading;
    reading.grade = *grade;
    reading.route = static_cast<LinkQualityRoute>(bytes[6]);
    reading.basis = static_cast<LinkQualityReading::Basis>(bytes[7]);
    reading.displayMs = readOptional(get16(bytes, 12));
    reading.delayP95Ms = readOptional(get16(bytes, 14));
    reading.lossPerMille = readOptional(get16(bytes, 16));
    // The displayed delay starts at 1, while the other two may be 0. A loss of 1000 per mille
    // means everything.
    if ((reading.displayMs && (*reading.displayMs < 1 || *reading.displayMs > 9999)) ||
        (reading.delayP95Ms && *reading.delayP95Ms > 9999) ||
        (reading.lossPerMille && *reading.lossPerMille > 1000)) {
        return std::nullopt;
    }

    // The causes are appended in the order of Kind. As equality compares the vectors element by
    // element, moving one of these blocks would make encode refuse readings in the usual order.
    const auto has = [&](LinkCause::Kind kind) { return (flags & LinkCause::flag(kind)) != 0; };
    if (has(LinkCause::Kind::noSharedNetwork)) {
        if (reading.route != LinkQualityRoute::direct) {
            return std::nullopt;
        }
        reading.causes.push_back(LinkCause::noSharedNetwork());
    }
    // Read even without the flag, so that leftover numbers for an unset cause are found and
    // rejected.
    const int interval = get16(bytes, 18);
    const int stall = get16(bytes, 20);
    const int count = get16(bytes, 22);
    if (has(LinkCause::Kind::periodicStalls)) {
        if (interval < 150 || interval > 2000 || stall < 1 || stall > 1000 || count < 4 || count > 1000) {
            return std::nullopt;
        }
        reading.causes.push_back(LinkCause::periodicStalls(interval, stall, count));
    } else if (interval != 0 || stall != 0 || count != 0) {
        return std::nullopt;
    }
    const std::uint8_t band = bytes[9];
    const auto rssi = static_cast<std::int8_t>(bytes[10]);
    if (has(LinkCause::Kind::weakLink)) {
        // Leaves -127 to 0, the range RadioReading keeps plus the 0 that means absent.
        if (band >= 4 || rssi > 0 || rssi == -128) {
            return std::nullopt;
        }
        const auto radioBand = static_cast<RadioBand>(band);
        // A weak link must name a band or a strength; with neither it would say nothing.
        if (radioBand == RadioBand::unknown && rssi == 0) {
            return std::nullopt;
        }
        reading.causes.push_back(
            LinkCause::weakLink(radioBand, rssi == 0 ? std::nullopt : std::optional<int>(rssi)));
    } else if (band != 0 || rssi != 0) {
        return std::nullopt;
    }
    if (has(LinkCause::Kind::highLoss)) {
        // The cause gets its number from this field, so the flag is invalid when the field is
        // absent.
        if (!reading.lossPerMille) {
            return std::nullopt;
        }
        reading.causes.push_back(LinkCause::highLoss(*reading.lossPerMille));
    }
    if (has(LinkCause::Kind::highDelay)) {
        if (!reading.delayP95Ms) {
            return std::nullopt;
        }
        reading.causes.push_back(LinkCause::highDelay(*reading.delayP95Ms));
    }
    return report;
}

}  // namespace morvit_link
