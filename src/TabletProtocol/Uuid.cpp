/*
 * Converts identifiers between their 16 bytes and the 36-character text, and hashes them for
 * unordered containers. Reading takes digits of either case while writing gives upper case, so
 * text parsed from lower case comes back changed in case but equal in bytes.
 */
#include "TabletProtocol/Uuid.h"

namespace tablet_protocol {
namespace {

constexpr std::size_t kTextLength = 36;

bool isHyphenPosition(std::size_t index) {
    // These indexes count characters of the text. The writer below counts bytes instead, so its
    // hyphens fall before bytes 4, 6, 8 and 10.
    return index == 8 || index == 13 || index == 18 || index == 23;
}

std::optional<std::uint8_t> hexValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return static_cast<std::uint8_t>(digit - '0');
    }
    if (digit >= 'a' && digit <= 'f') {
        return static_cast<std::uint8_t>(digit - 'a' + 10);
    }
    if (digit >= 'A' && digit <= 'F') {
        return static_cast<std::uint8_t>(digit - 'A' + 10);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != kTextLength) {
        return std::nullopt;
    }
    Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (isHyphenPosition(index)) {
            if (text[index] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const auto value = hexValue(text[index]);
        if (!value) {
            return std::nullopt;
        }
        // Two digits fill one byte, high half first: for "E6" the first digit stores 0xE0 and the
        // second ORs in 6, giving 0xE6. The length check and the four hyphens leave 32 digits, so
        // the byte index stops at 15.
        std::uint8_t& byte = bytes[nibble / 2];
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? *value << 4 : byte | *value);
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(kTextLength);
    for (std::size_t index = 0; index < bytes_.size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) {
            result.push_back('-');
        }
        result.push_back(kDigits[bytes_[index] >> 4]);
        result.push_back(kDigits[bytes_[index] & 0x0F]);
    }
    return result;
}

}  // namespace tablet_protocol

std::size_t std::hash<tablet_protocol::Uuid>::operator()(const tablet_protocol::Uuid& uuid) const noexcept {
    // FNV-1a over the 16 bytes: cheap and spreads every byte.
    std::uint64_t state = 0xCBF29CE484222325ull;
    for (const std::uint8_t byte : uuid.bytes()) {
        state = (state ^ byte) * 0x100000001B3ull;
    }
    return static_cast<std::size_t>(state);
}
