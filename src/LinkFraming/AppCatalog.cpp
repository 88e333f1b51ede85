/*
 * Turns a list of apps into one compact byte string and back, and cuts that string into chunks for
 * sending. The bytes are a version and an app count, then for each app a length and bundle ID, a
 * length and name, and a two-byte length and icon. Encoding and decoding share the same name and
 * icon checks and both refuse duplicate bundle IDs; encoding answers a bad catalog with an empty
 * optional, decoding with an error that says what was wrong. CatalogChunk wraps the general
 * LinkChunk with the catalog's own tag and limits.
 */
#include "LinkFraming/AppCatalog.h"

#include <array>
#include <charconv>
#include <string_view>
#include <unordered_set>

#include "LinkFraming/LinkText.h"

namespace link_framing {

namespace {

using DecodeError = AppCatalog::DecodeError;

// The limit counts bytes, not characters, because the length is sent as a byte count.
bool isValidName(std::string_view name) {
    return !name.empty() && name.size() <= AppCatalog::maxNameBytes && LinkText::isValid(name);
}

// An empty icon is valid and stands for an app without one. Otherwise the byte limit is checked
// first, then the header must parse and its size must fit maxIconSide.
bool isValidIcon(std::span<const std::uint8_t> png) {
    if (png.empty())
        return true;
    if (png.size() > AppCatalog::maxIconBytes)
        return false;
    const auto header = PNGHeader::parse(png);
    return header && header->fits(AppCatalog::maxIconSide);
}

// For example, "badName" and 3 give "badName(3)". A 64-bit number has at most 20 digits, so 24
// characters always suffice and the error code of to_chars need not be read.
std::string withNumber(std::string_view name, std::size_t number) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    std::string text(name);
    text += '(';
    text.append(digits.data(), end);
    text += ')';
    return text;
}

}  // namespace

// The number is the byte count, version or app count that was refused, or else the zero-based
// position of the app at fault. std::visit needs an overload for each alternative, so adding an
// error without one here does not compile.
std::string DecodeError::describe() const {
    struct Describer {
        std::string operator()(const TooLarge& c) const { return withNumber("tooLarge", c.byteCount); }
        std::string operator()(const UnknownVersion& c) const {
            return withNumber("unknownVersion", c.version);
        }
        std::string operator()(const TooManyApps& c) const { return withNumber("tooManyApps", c.count); }
        std::string operator()(const BadBundleID& c) const { return withNumber("badBundleID", c.app); }
        std::string operator()(const DuplicateBundleID& c) const {
            return withNumber("duplicateBundleID", c.app);
        }
        std::string operator()(const BadName& c) const { return withNumber("badName", c.app); }
        std::string operator()(const IconTooLarge& c) const { return withNumber("iconTooLarge", c.app); }
        std::string operator()(const BadIcon& c) const { return withNumber("badIcon", c.app); }
        std::string operator()(const Empty&) const { return "empty"; }
        std::string operator()(const Truncated&) const { return "truncated"; }
        std::string operator()(const TrailingBytes&) const { return "trailingBytes"; }
    };
    return std::visit(Describer{}, value_);
}

// All or nothing: the first app that breaks a rule discards the bytes written so far.
std::optional<std::vector<std::uint8_t>> AppCatalog::encode() const {
    if (apps.size() > maxApps)
        return std::nullopt;
    // The views point into the apps' own strings, which stay unchanged while this const method
    // runs.
    std::unordered_set<std::string_view> seen;
    // The count gets a single byte, so maxApps must not exceed 255. The same holds for the longest
    // bundle ID and name, whose lengths are cast to a byte below.
    std::vector<std::uint8_t> bytes{version, static_cast<std::uint8_t>(apps.size())};
    for (const App& app : apps) {
        if (!BundleIDFormat::isValid(app.bundleID) || !seen.insert(app.bundleID).second)
            return std::nullopt;
        if (!isValidName(app.name) || !isValidIcon(app.iconPNG))
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(app.bundleID.size()));
        bytes.insert(bytes.end(), app.bundleID.begin(), app.bundleID.end());
        bytes.push_back(static_cast<std::uint8_t>(app.name.size()));
        bytes.insert(bytes.end(), app.name.begin(), app.name.end());
        // The low byte goes first: 300 bytes, 0x012C, are written as 0x2C, 0x01. Two bytes allow
        // for at most 65535, which bounds maxIconBytes.
        bytes.push_back(static_cast<std::uint8_t>(app.iconPNG.size() & 0xFFu));
        bytes.push_back(static_cast<std::uint8_t>(app.iconPNG.size() >> 8));
        bytes.insert(bytes.end(), app.iconPNG.begin(), app.iconPNG.end());
    }
    return bytes;
}

// Checks run in the order of the bytes, so the error returned belongs to the first problem met,
// and no partly read catalog gets out.
std::expected<AppCatalog, DecodeError> AppCatalog::decode(std::span<const std::uint8_t> bytes) {
    // Has to come before the reads of bytes[0] and bytes[1].
    if (bytes.size() < minEncodedBytes)
        return std::unexpected(DecodeError::empty());
    if (bytes.size() > maxEncodedBytes)
        return std::unexpected(DecodeError::tooLarge(bytes.size()));
    // The version is checked before the count because the meaning of the rest depends on it.
    if (bytes[0] != version)
        return std::unexpected(DecodeError::unknownVersion(bytes[0]));
    const std::size_t n = bytes[1];
    if (n > maxApps)
        return std::unexpected(DecodeError::tooManyApps(n));

    // Starts behind the version and count. A read past the end gives an empty result, which is
    // reported as truncated.
    LinkReader reader(bytes, minEncodedBytes);
    AppCatalog catalog;
    catalog.apps.reserve(n);
    // Owns copies, unlike the set in encode, because each bundleID is moved into the catalog at
    // the end of its round.
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < n; ++i) {
        const auto idLength = reader.u8();
        if (!idLength)
            return std::unexpected(DecodeError::truncated());
        const auto idBytes = reader.bytes(*idLength);
        if (!idBytes)
            return std::unexpected(DecodeError::truncated());
        std::string bundleID(idBytes->begin(), idBytes->end());
        if (!LinkMessage::isStrictUtf8(*idBytes) || !BundleIDFormat::isValid(bundleID)) {
            return std::unexpected(DecodeError::badBundleID(i));
        }
        if (!seen.insert(bundleID).second)
            return std::unexpected(DecodeError::duplicateBundleID(i));

        const auto nameLength = reader.u8();
        if (!nameLength)
            return std::unexpected(DecodeError::truncated());
        // Refused before the bytes are read, so an overlong name is badName even when the input
        // also ends early. The icon length below is treated alike.
        if (*nameLength > maxNameBytes)
            return std::unexpected(DecodeError::badName(i));
        const auto nameBytes = reader.bytes(*nameLength);
        if (!nameBytes)
            return std::unexpected(DecodeError::truncated());
        std::string name(nameBytes->begin(), nameBytes->end());
        if (!LinkMessage::isStrictUtf8(*nameBytes) || !isValidName(name)) {
            return std::unexpected(DecodeError::badName(i));
        }

        const auto iconLength = reader.u16();
        if (!iconLength)
            return std::unexpected(DecodeError::truncated());
        if (*iconLength > maxIconBytes)
            return std::unexpected(DecodeError::iconTooLarge(i));
        const auto icon = reader.bytes(*iconLength);
        if (!icon)
            return std::unexpected(DecodeError::truncated());
        // A length of zero gives an empty span, which passes as no icon.
        if (!isValidIcon(*icon))
            return std::unexpected(DecodeError::badIcon(i));

        catalog.apps.push_back(App{std::move(bundleID), std::move(name), {icon->begin(), icon->end()}});
    }
    // Bytes left after the last app are an error, so the count and the lengths must account for
    // the whole input.
    if (!reader.isAtEnd())
        return std::unexpected(DecodeError::trailingBytes());
    return catalog;
}

// An empty result means the arguments were refused.
std::vector<std::vector<std::uint8_t>> AppCatalog::chunkFrames(std::span<const std::uint8_t> bytes,
                                                               std::size_t chunkSize) {
    if (bytes.size() < minEncodedBytes || bytes.size() > maxEncodedBytes)
        return {};
    if (chunkSize < 1 || chunkSize > CatalogChunk::maxDataBytes)
        return {};
    // Rounds up: 1001 bytes in chunks of 500 make (1001 + 499) / 500 = 3. The check above has
    // already ruled out a division by zero.
    if ((bytes.size() + chunkSize - 1) / chunkSize > CatalogChunk::maxCount)
        return {};
    std::vector<std::vector<std::uint8_t>> payloads;
    for (const LinkChunk& chunk : LinkChunk::cut(bytes, chunkSize))
        payloads.push_back(chunk.encode(CatalogChunk::tag));
    return payloads;
}

// Passes the catalog's limits to the general decoder, then copies the fields over; a payload that
// LinkChunk refuses gives an empty result.
std::optional<CatalogChunk> CatalogChunk::decode(std::span<const std::uint8_t> payload) {
    const auto chunk = LinkChunk::decode(payload, tag,
                                         {.maxDataBytes = maxDataBytes,
                                          .minTotalLength = minTotalLength,
                                          .maxTotalLength = maxTotalLength,
                                          .maxCount = maxCount});
    if (!chunk)
        return std::nullopt;
    return CatalogChunk{chunk->revision, chunk->totalLength, chunk->index, chunk->count, chunk->data};
}

// Uses the same tag as chunkFrames and decode, so the three agree on the frame. The catalog's
// limits are passed in decode, not here.
std::vector<std::uint8_t> CatalogChunk::encode() const {
    return LinkChunk{revision, totalLength, index, count, data}.encode(tag);
}

}  // namespace link_framing
