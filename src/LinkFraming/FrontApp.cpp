/*
 * Converts two small messages, an on/off switch and an optional bundle identifier, to tagged,
 * versioned payloads and back. Both decoders check the size, then the header, then the fields, and
 * give up at the first mismatch. Every FrontApp built here goes through the one constructor, which
 * keeps an identifier only if BundleIDFormat accepts it.
 */
#include "LinkFraming/FrontApp.h"

#include "LinkFraming/LinkText.h"

namespace link_framing {

std::optional<FrontAppWatch> FrontAppWatch::decode(std::span<const std::uint8_t> payload) {
    if (payload.size() != payloadBytes)
        return std::nullopt;
    LinkReader reader(payload);
    if (!reader.header(tag, version))
        return std::nullopt;
    const std::uint8_t on = reader.u8().value_or(0xFF);
    if (on > 1)
        return std::nullopt;
    return FrontAppWatch{on == 1};
}

std::vector<std::uint8_t> FrontAppWatch::encode() const {
    LinkWriter writer(tag, payloadBytes);
    writer.u8(version).u8(on ? 1 : 0);
    return std::move(writer).payload();
}

FrontApp::FrontApp(std::optional<std::string> bundleID) {
    if (bundleID && BundleIDFormat::isValid(*bundleID))
        bundleID_ = std::move(bundleID);
}

std::optional<FrontApp> FrontApp::make(std::string validBundleID) {
    // Checked before construction because the constructor would drop a bad identifier silently,
    // and the caller could not tell that from none().
    if (!BundleIDFormat::isValid(validBundleID))
        return std::nullopt;
    return FrontApp(std::move(validBundleID));
}

std::optional<FrontApp> FrontApp::decode(std::span<const std::uint8_t> payload) {
    if (payload.size() < headerBytes || payload.size() > maxPayloadBytes)
        return std::nullopt;
    LinkReader reader(payload);
    if (!reader.header(tag, version))
        return std::nullopt;
    auto bundleID = reader.text8(BundleIDFormat::maxBytes);
    if (!bundleID || !reader.isAtEnd())
        return std::nullopt;
    // Length 0 is how encode writes a missing identifier, so it is a valid message and not a
    // refusal.
    if (bundleID->empty())
        return none();
    return make(std::move(*bundleID));
}

std::vector<std::uint8_t> FrontApp::encode() const {
    LinkWriter writer(tag, maxPayloadBytes);
    writer.u8(version).text8(bundleID_.value_or(std::string{}));
    return std::move(writer).payload();
}

}  // namespace link_framing
