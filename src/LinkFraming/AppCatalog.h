/*
 * Describes the app catalog as a value, as one encoded byte string, and as the chunks that carry
 * it. A catalog is encoded once, the resulting bytes are hashed into a revision and cut into
 * payloads, and the receiving side decodes them back into a catalog or gets a DecodeError that
 * says why not. The chunk type takes its total length bounds from the catalog's own limits, so the
 * two layers can't disagree about size.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "LinkFraming/LinkMessage.h"

namespace link_framing {

// The applications on the iPad's app keys with their names and icons.
// Encoded: 0 version 1 | 1 n (0 ... 16) | n apps: L, bundleID, M, name, P u16, icon
struct AppCatalog {
    // Equality covers the icon bytes too, so two entries with the same identifier and name but
    // different pictures are unequal.
    struct App {
        std::string bundleID;
        std::string name;
        // Empty for no icon.
        std::vector<std::uint8_t> iconPNG;
        bool operator==(const App&) const = default;
    };

    // Why catalog bytes were refused; per-app cases carry the app's 0-based position.
    class DecodeError {
    public:
        // Holds the size that was refused; 199747 is the smallest that exceeds maxEncodedBytes.
        struct TooLarge {
            std::size_t byteCount;
            bool operator==(const TooLarge&) const = default;
        };
        struct UnknownVersion {
            std::uint8_t version;
            bool operator==(const UnknownVersion&) const = default;
        };
        struct TooManyApps {
            std::size_t count;
            bool operator==(const TooManyApps&) const = default;
        };
        struct BadBundleID {
            std::size_t app;
            bool operator==(const BadBundleID&) const = default;
        };
        struct DuplicateBundleID {
            std::size_t app;
            bool operator==(const DuplicateBundleID&) const = default;
        };
        struct BadName {
            std::size_t app;
            bool operator==(const BadName&) const = default;
        };
        struct IconTooLarge {
            std::size_t app;
            bool operator==(const IconTooLarge&) const = default;
        };
        struct BadIcon {
            std::size_t app;
            bool operator==(const BadIcon&) const = default;
        };
        struct Empty {
            bool operator==(const Empty&) const = default;
        };
        struct Truncated {
            bool operator==(const Truncated&) const = default;
        };
        struct TrailingBytes {
            bool operator==(const TrailingBytes&) const = default;
        };
        using Value = std::variant<TooLarge, UnknownVersion, TooManyApps, BadBundleID, DuplicateBundleID,
                                   BadName, IconTooLarge, BadIcon, Empty, Truncated, TrailingBytes>;

        // The constructor is private, so outside code gets its errors from these factories. A new
        // case needs a struct, an entry in Value and a factory here.
        static DecodeError tooLarge(std::size_t byteCount) { return DecodeError(TooLarge{byteCount}); }
        static DecodeError unknownVersion(std::uint8_t versionByte) {
            return DecodeError(UnknownVersion{versionByte});
        }
        static DecodeError tooManyApps(std::size_t count) { return DecodeError(TooManyApps{count}); }
        static DecodeError badBundleID(std::size_t app) { return DecodeError(BadBundleID{app}); }
        static DecodeError duplicateBundleID(std::size_t app) { return DecodeError(DuplicateBundleID{app}); }
        static DecodeError badName(std::size_t app) { return DecodeError(BadName{app}); }
        static DecodeError iconTooLarge(std::size_t app) { return DecodeError(IconTooLarge{app}); }
        static DecodeError badIcon(std::size_t app) { return DecodeError(BadIcon{app}); }
        static DecodeError empty() { return DecodeError(Empty{}); }
        static DecodeError truncated() { return DecodeError(Truncated{}); }
        static DecodeError trailingBytes() { return DecodeError(TrailingBytes{}); }

        // C must be one of the alternatives of Value; another type fails to compile instead of
        // giving false.
        template <class C>
        bool is() const {
            return std::holds_alternative<C>(value_);
        }
        // Gives a pointer into this object, or null when another case is held. The pointer must
        // not outlive the error or an assignment to it.
        template <class C>
        const C* as() const {
            return std::get_if<C>(&value_);
        }
        const Value& variant() const { return value_; }
        // For logs: "tooLarge(199747)", "badName(0)", "truncated".
        std::string describe() const;

        // The variant compares the case first and its fields second, so badName(0) and badIcon(0)
        // differ although both hold 0.
        bool operator==(const DecodeError&) const = default;

    private:
        explicit DecodeError(Value value) : value_(value) {}
        Value value_;
    };

    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t maxApps = 16;
    // Counted in bytes, not characters, so a name with accents or emoji reaches the limit with
    // fewer characters.
    static constexpr std::size_t maxNameBytes = 64;
    // Has to stay within 65535, because the icon length P is a u16.
    static constexpr std::size_t maxIconBytes = 12288;
    static constexpr std::uint32_t maxIconSide = 256;
    // The version byte and the app count: a catalog with no apps is still two bytes long.
    static constexpr std::size_t minEncodedBytes = 2;
    // The sum of the other limits: 2 + 16 × (1 + 128 + 1 + 64 + 2 + 12288) = 2 + 16 × 12484 =
    // 199746. Recompute it whenever the app count, identifier, name or icon limit changes.
    static constexpr std::size_t maxEncodedBytes = 199746;

    // The vector itself enforces no limit; a list longer than maxApps can be built and is turned
    // down by encode().
    std::vector<App> apps;

    // None when the catalog breaks a limit; names are not cut here.
    std::optional<std::vector<std::uint8_t>> encode() const;
    static std::expected<AppCatalog, DecodeError> decode(std::span<const std::uint8_t> bytes);
    // Works on the encoded bytes, not on the struct, so a revision can be had without decoding and
    // equal bytes give equal revisions.
    static std::uint32_t revision(std::span<const std::uint8_t> bytes) {
        return LinkMessage::revisionHash(bytes);
    }
    // The "A" payloads in index order; empty unless the bytes number 2 ... 199,746,
    // the chunk size is 1 ... 1024 and at most 833 chunks result. The bytes are not decoded.
    static std::vector<std::vector<std::uint8_t>> chunkFrames(std::span<const std::uint8_t> bytes,
                                                              std::size_t chunkSize);

    bool operator==(const AppCatalog&) const = default;
};

// One chunk of encoded catalog bytes ("A"), in the shared chunk layout.
struct CatalogChunk {
    static constexpr std::uint32_t tag = LinkMessage::tag('A');
    static constexpr std::size_t headerBytes = LinkChunk::headerBytes;
    // Wider than the 240 bytes that are sent, which leaves room for a sender with larger chunks.
    static constexpr std::size_t maxDataBytes = 1024;
    static constexpr std::size_t maxPayloadBytes = headerBytes + maxDataBytes;
    // What the Mac puts into every chunk but the last.
    static constexpr std::size_t sentDataBytes = 240;
    static constexpr std::uint32_t minTotalLength = AppCatalog::minEncodedBytes;
    static constexpr std::uint32_t maxTotalLength = AppCatalog::maxEncodedBytes;
    // The largest catalog at 240 bytes a chunk: 832 full chunks carry 199680 bytes and one more
    // carries the last 66. A smaller sentDataBytes would need a higher count.
    static constexpr std::uint16_t maxCount = 833;

    std::uint32_t revision = 0;
    std::uint32_t totalLength = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
    std::vector<std::uint8_t> data;

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    static std::optional<CatalogChunk> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    bool operator==(const CatalogChunk&) const = default;
};

}  // namespace link_framing
