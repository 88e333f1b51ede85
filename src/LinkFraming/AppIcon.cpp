/*
 * Turns one app's icon into a checked byte body and back, and carries that body in tagged chunks.
 * On the way out, chunkFrames() encodes, cuts the body and encodes each piece under the icon tag.
 * On the way in, AppIconChunk::decode() reads single pieces, and AppIcon::decode() expects the
 * whole body already joined. Encoding and decoding share the same identifier and PNG checks.
 */
#include "LinkFraming/AppIcon.h"

#include "LinkFraming/LinkText.h"

namespace link_framing {

namespace {

// Looks at the size and the PNG header, not at the pixel data, so a PNG with a good header and
// damaged contents still passes.
bool isIconPNG(std::span<const std::uint8_t> png) {
    if (png.empty() || png.size() > AppIcon::maxPNGBytes)
        return false;
    const auto header = PNGHeader::parse(png);
    return header && header->fits(AppIcon::maxSide);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AppIcon::encode(const std::string& bundleID,
                                                         std::span<const std::uint8_t> png) {
    // Has to come before the casts below: they narrow the lengths to one and two bytes, which is
    // lossless just for lengths within the limits.
    if (!BundleIDFormat::isValid(bundleID) || !isIconPNG(png))
        return std::nullopt;
    std::vector<std::uint8_t> body;
    // The exact final size, since minBodyBytes counts the version, the identifier length and the
    // two PNG length bytes.
    body.reserve(minBodyBytes + bundleID.size() + png.size());
    body.push_back(version);
    body.push_back(static_cast<std::uint8_t>(bundleID.size()));
    body.insert(body.end(), bundleID.begin(), bundleID.end());
    // Low byte first: a PNG of 300 bytes (0x012C) is written as 2C 01.
    body.push_back(static_cast<std::uint8_t>(png.size() & 0xFFu));
    body.push_back(static_cast<std::uint8_t>(png.size() >> 8));
    body.insert(body.end(), png.begin(), png.end());
    return body;
}

std::vector<std::vector<std::uint8_t>> AppIcon::chunkFrames(const std::string& bundleID,
                                                            std::span<const std::uint8_t> png) {
    const auto body = encode(bundleID, png);
    if (!body || body->size() < minBodyBytes || body->size() > maxBodyBytes)
        return {};
    std::vector<std::vector<std::uint8_t>> payloads;
    // The largest body, 12420 bytes, gives 51 chunks of 240 and one of 180, which is the 52 that
    // AppIconChunk::maxCount allows.
    for (const LinkChunk& chunk : LinkChunk::cut(*body, chunkDataBytes))
        payloads.push_back(chunk.encode(AppIconChunk::tag));
    return payloads;
}

std::optional<AppIcon> AppIcon::decode(std::span<const std::uint8_t> body) {
    if (body.size() < minBodyBytes || body.size() > maxBodyBytes)
        return std::nullopt;
    LinkReader reader(body);
    // An absent byte yields an empty optional, which is unequal to the version and so is refused
    // too.
    if (reader.u8() != version)
        return std::nullopt;
    auto bundleID = reader.text8(BundleIDFormat::maxBytes);
    if (!bundleID || !BundleIDFormat::isValid(*bundleID))
        return std::nullopt;
    const auto pngBytes = reader.u16();
    // The PNG must fill the rest of the body exactly; both missing and surplus bytes are refused.
    if (!pngBytes || *pngBytes < 1 || *pngBytes > maxPNGBytes || reader.remaining() != *pngBytes)
        return std::nullopt;
    const auto png = reader.bytes(*pngBytes);
    if (!png || !isIconPNG(*png))
        return std::nullopt;
    // Copies the PNG out of the reader's view, so the icon doesn't depend on the caller's buffer.
    return AppIcon{std::move(*bundleID), {png->begin(), png->end()}};
}

std::optional<AppIconChunk> AppIconChunk::decode(std::span<const std::uint8_t> payload) {
    const auto chunk = LinkChunk::decode(payload, tag,
                                         {.maxDataBytes = maxDataBytes,
                                          .minTotalLength = minTotalLength,
                                          .maxTotalLength = maxTotalLength,
                                          .maxCount = maxCount});
    if (!chunk)
        return std::nullopt;
    // Filled by position: swapping two fields of the same type would still compile, so keep the
    // order of the declaration.
    return AppIconChunk{chunk->revision, chunk->totalLength, chunk->index, chunk->count, chunk->data};
}

std::vector<std::uint8_t> AppIconChunk::encode() const {
    return LinkChunk{revision, totalLength, index, count, data}.encode(tag);
}

}  // namespace link_framing
