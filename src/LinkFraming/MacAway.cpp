/*
 * Reads and writes the two fixed-size messages about the Mac going away. Decoding demands the
 * exact length, tag, version and zero reserved bytes, so longer or newer forms are refused whole.
 */
#include "LinkFraming/MacAway.h"

#include <utility>

namespace link_framing {

std::optional<MacAwayWatch> MacAwayWatch::decode(std::span<const std::uint8_t> payload) {
    if (payload.size() != payloadBytes)
        return std::nullopt;
    LinkReader reader(payload);
    if (!reader.header(tag, version) || !reader.zeros(1))
        return std::nullopt;
    return MacAwayWatch{};
}

std::vector<std::uint8_t> MacAwayWatch::encode() const {
    LinkWriter writer(tag, payloadBytes);
    writer.u8(version).zeros(1);
    return std::move(writer).payload();
}

std::optional<MacAway> MacAway::decode(std::span<const std::uint8_t> payload) {
    if (payload.size() != payloadBytes)
        return std::nullopt;
    LinkReader reader(payload);
    if (!reader.header(tag, version))
        return std::nullopt;
    // Zero is no Reason, so a byte that could not be read is refused just like an unknown value
    // such as 4.
    const auto reason = tablet_protocol::fromRaw<Reason>(reader.u8().value_or(0));
    if (!reason || !reader.zeros(1))
        return std::nullopt;
    return MacAway{*reason};
}

std::vector<std::uint8_t> MacAway::encode() const {
    LinkWriter writer(tag, payloadBytes);
    writer.u8(version).u8(std::to_underlying(reason)).zeros(1);
    // The writer is spent by this call and must not be used afterwards.
    return std::move(writer).payload();
}

}  // namespace link_framing
