/*
 * Turns one PeerInfo message into bytes and back. Decoding checks the size, then reads the fixed
 * fields and two length-prefixed texts in wire order, and gives nothing at the first check that
 * fails. Encoding is more lenient: a text that cannot be sent goes out with length 0, which
 * decoding reads as absent.
 */
#include "LinkFraming/PeerInfo.h"

#include "LinkFraming/LinkText.h"

namespace link_framing {

namespace {

// An empty length is an absent text; anything else must be a valid text.
bool readOptionalText(LinkReader& reader, std::size_t maxBytes, std::optional<std::string>& out) {
    const auto text = reader.text8(maxBytes);
    if (!text)
        return false;
    if (text->empty()) {
        out.reset();
        return true;
    }
    if (!LinkText::isValid(*text))
        return false;
    out = *text;
    return true;
}

std::string sendable(const std::optional<std::string>& text, std::size_t maxBytes) {
    if (!text)
        return {};
    auto cut = LinkText::prefix(*text, maxBytes);
    return LinkText::isValid(cut) ? cut : std::string{};
}

}  // namespace

std::optional<PeerInfo> PeerInfo::decode(std::span<const std::uint8_t> payload) {
    if (payload.size() < minPayloadBytes || payload.size() > maxPayloadBytes)
        return std::nullopt;
    LinkReader reader(payload);
    if (!reader.header(tag, version) || !reader.zeros(1))
        return std::nullopt;
    PeerInfo info;
    // The 12-byte minimum already covers this field, so the fallback 0 is not reached.
    info.knownCatalogRevision = reader.u32().value_or(0);
    if (!readOptionalText(reader, maxLabelBytes, info.label))
        return std::nullopt;
    if (!readOptionalText(reader, maxPresetBytes, info.preset))
        return std::nullopt;
    // Bytes left after the preset refuse the message, even when the total stays within 84.
    if (!reader.isAtEnd())
        return std::nullopt;
    return info;
}

std::vector<std::uint8_t> PeerInfo::encode() const {
    LinkWriter writer(tag, maxPayloadBytes);
    writer.u8(version).zeros(1).u32(knownCatalogRevision);
    writer.text8(sendable(label, maxLabelBytes)).text8(sendable(preset, maxPresetBytes));
    return std::move(writer).payload();
}

}  // namespace link_framing
