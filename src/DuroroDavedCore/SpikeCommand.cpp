/*
 * Translates commands to and from a small packet: four magic bytes, a type byte, a payload length
 * byte, then the payload. Decoding works from the outside in, so size, magic and type are settled
 * before decodePayload reads a field, and a failed check gives none rather than a partly filled
 * command. The overload that takes allowedApps adds one filter on top of the plain decode.
 * Encoding visits the stored variant and writes the same layout without the decoder's checks, so a
 * command built with bad values can encode to a packet that decode refuses.
 */
#include "DuroroDavedCore/SpikeCommand.h"

#include <algorithm>

#include "DuroroDavedCore/OutputValues.h"
#include "TabletProtocol/BoundedText.h"

namespace duroro_daved_core {

namespace {

using tablet_protocol::BoundedText;
using tablet_protocol::KeyModifiers;
using tablet_protocol::TextCharset;
using tablet_protocol::TextRule;

// The type byte on the wire. The numbers do not follow the order of SpikeCommand::Value
// (RunShortcut is fourth there but 5 here), so a variant index cannot stand in for them. decode
// uses openApp and holdKey as the ends of the valid range, so a type added after holdKey must move
// that upper end.
enum class CommandType : std::uint8_t {
    openApp = 1,
    keystroke = 2,
    holdModifiers = 3,
    secondaryClick = 4,
    runShortcut = 5,
    holdKey = 6,
};

// Bits 0 to 4: a modifier byte of 0x1F is accepted, 0x20 is refused.
constexpr std::uint8_t definedModifierBits = 0x1F;
constexpr std::uint16_t highestKeyCode = 127;

// The rules and the app list are never destroyed: the receiver's queue may
// decode a command while the process ends.
const TextRule& bundleIDRule() {
    static const TextRule* const rule = new TextRule(
        TextRule::make("bundleID", 1, SpikeCommand::maxBundleIDBytes, TextCharset::bundleIdentifier).value());
    return *rule;
}

const TextRule& shortcutNameRule() {
    static const TextRule* const rule = new TextRule(
        TextRule::make("shortcutName", 1, SpikeCommand::maxShortcutNameBytes, TextCharset::displayText)
            .value());
    return *rule;
}

// Low byte first: 0x31 0x00 gives 49. The caller must have checked that two bytes exist.
std::uint16_t loadU16(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// Accepts exactly 0 and 1, so a flag byte of 2 refuses the packet instead of counting as pressed.
std::optional<bool> pressedFlag(std::uint8_t byte) {
    if (byte > 1) {
        return std::nullopt;
    }
    return byte == 1;
}

bool isDefinedModifiers(std::uint8_t bits) {
    return (bits & ~definedModifierBits) == 0;
}

// The payload must satisfy the rule and also equal the resulting text byte for byte, so text that
// BoundedText would hold in another form is refused rather than quietly changed.
std::optional<std::string> checkedText(std::span<const std::uint8_t> payload, const TextRule& rule) {
    auto text = BoundedText::make(payload, rule);
    if (!text || !std::ranges::equal(text->utf8(), payload)) {
        return std::nullopt;
    }
    return std::string(payload.begin(), payload.end());
}

std::optional<SpikeCommand> decodePayload(std::uint8_t type, std::span<const std::uint8_t> payload) {
    switch (static_cast<CommandType>(type)) {
        case CommandType::openApp: {
            auto bundleID = checkedText(payload, bundleIDRule());
            if (!bundleID) {
                return std::nullopt;
            }
            return SpikeCommand::openApp(std::move(*bundleID));
        }
        case CommandType::keystroke: {
            if (payload.size() != 3) {
                return std::nullopt;
            }
            const std::uint16_t code = loadU16(payload);
            // A modifier key is refused as the main key, since modifiers travel in the third byte.
            // A third byte of 0 is valid here and means a plain keystroke.
            if (code > highestKeyCode || isModifierKeyCode(code) || !isDefinedModifiers(payload[2])) {
                return std::nullopt;
            }
            return SpikeCommand::keystroke(code, KeyModifiers{payload[2]});
        }
        case CommandType::holdModifiers: {
            if (payload.size() != 2) {
                return std::nullopt;
            }
            const auto pressed = pressedFlag(payload[1]);
            // Unlike a keystroke, a hold without modifier bits is refused: there would be nothing
            // to press or release.
            if (!pressed || payload[0] == 0 || !isDefinedModifiers(payload[0])) {
                return std::nullopt;
            }
            return SpikeCommand::holdModifiers(KeyModifiers{payload[0]}, *pressed);
        }
        case CommandType::secondaryClick:
            if (!payload.empty()) {
                return std::nullopt;
            }
            return SpikeCommand::secondaryClick();
        case CommandType::runShortcut: {
            auto name = checkedText(payload, shortcutNameRule());
            if (!name) {
                return std::nullopt;
            }
            return SpikeCommand::runShortcut(std::move(*name));
        }
        case CommandType::holdKey: {
            if (payload.size() != 3) {
                return std::nullopt;
            }
            const std::uint16_t code = loadU16(payload);
            const auto pressed = pressedFlag(payload[2]);
            // The bytes 0x31 0x00 0x01 press Space (49); a code absent from holdableKeys is
            // refused whatever its flag.
            if (!pressed ||
                std::ranges::find(SpikeCommand::holdableKeys, code) == SpikeCommand::holdableKeys.end()) {
                return std::nullopt;
            }
            return SpikeCommand::holdKey(code, *pressed);
        }
    }
    return std::nullopt;
}

}  // namespace

const std::set<std::string>& SpikeCommand::defaultAllowedApps() {
    static const std::set<std::string>* const apps =
        new std::set<std::string>{"com.adobe.Photoshop", "com.adobe.illustrator", "org.kde.krita",
                                  "com.apple.dt.Xcode",  "com.apple.finder",      "com.apple.Safari",
                                  "com.apple.Notes",     "com.apple.Preview",     "com.figma.Desktop"};
    return *apps;
}

// Compares the lowest magic byte first, so a command starts with 0x43 0x56 0x52 0x4D. Four bytes
// are enough here, while decode needs at least six.
bool SpikeCommand::isCommandPacket(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == static_cast<std::uint8_t>(magic) &&
           bytes[1] == static_cast<std::uint8_t>(magic >> 8) &&
           bytes[2] == static_cast<std::uint8_t>(magic >> 16) &&
           bytes[3] == static_cast<std::uint8_t>(magic >> 24);
}

std::optional<SpikeCommand> SpikeCommand::decode(std::span<const std::uint8_t> bytes) {
    // The lower size bound makes the reads of bytes 4 and 5 valid and keeps the subtraction below
    // from wrapping.
    if (bytes.size() < headerLength || bytes.size() > maxLength || !isCommandPacket(bytes)) {
        return std::nullopt;
    }
    // The declared length must match exactly, which refuses both truncated packets and trailing
    // bytes. A keystroke is 9 bytes long and carries 3 here.
    if (bytes[5] != bytes.size() - headerLength) {
        return std::nullopt;
    }
    const std::uint8_t type = bytes[4];
    if (type < static_cast<std::uint8_t>(CommandType::openApp) ||
        type > static_cast<std::uint8_t>(CommandType::holdKey)) {
        return std::nullopt;
    }
    return decodePayload(type, bytes.subspan(headerLength));
}

std::optional<SpikeCommand> SpikeCommand::decode(std::span<const std::uint8_t> bytes,
                                                 const std::set<std::string>& allowedApps) {
    auto command = decode(bytes);
    if (command) {
        // get_if gives null for the other commands, so they pass without consulting the list. The
        // match is exact and case-sensitive, and an empty set refuses every open-app.
        if (const auto* open = std::get_if<OpenApp>(&command->value());
            open && !allowedApps.contains(open->bundleID)) {
            return std::nullopt;
        }
    }
    return command;
}

std::vector<std::uint8_t> SpikeCommand::encode() const {
    struct Payload {
        CommandType type;
        std::vector<std::uint8_t> bytes;
    };
    struct Encoder {
        // Cut by bytes: a cut inside a character gives a packet the decoder refuses.
        static std::vector<std::uint8_t> prefix(const std::string& text, std::size_t limit) {
            const auto count = static_cast<std::ptrdiff_t>(std::min(text.size(), limit));
            return std::vector<std::uint8_t>(text.begin(), text.begin() + count);
        }
        static std::uint8_t low(std::uint16_t code) { return static_cast<std::uint8_t>(code & 0xFF); }
        static std::uint8_t high(std::uint16_t code) { return static_cast<std::uint8_t>(code >> 8); }
        static std::uint8_t flag(bool pressed) { return pressed ? 1 : 0; }

        Payload operator()(const OpenApp& c) const {
            return {CommandType::openApp, prefix(c.bundleID, maxBundleIDBytes)};
        }
        Payload operator()(const Keystroke& c) const {
            return {CommandType::keystroke, {low(c.keyCode), high(c.keyCode), c.modifiers.rawValue}};
        }
        Payload operator()(const HoldModifiers& c) const {
            return {CommandType::holdModifiers, {c.modifiers.rawValue, flag(c.pressed)}};
        }
        Payload operator()(const RunShortcut& c) const {
            return {CommandType::runShortcut, prefix(c.name, maxShortcutNameBytes)};
        }
        Payload operator()(const HoldKey& c) const {
            return {CommandType::holdKey, {low(c.keyCode), high(c.keyCode), flag(c.pressed)}};
        }
        Payload operator()(const SecondaryClick&) const { return {CommandType::secondaryClick, {}}; }
    };
    const Payload payload = std::visit(Encoder{}, value_);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(headerLength + payload.bytes.size());
    for (std::size_t i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(magic >> (8 * i)));
    }
    bytes.push_back(static_cast<std::uint8_t>(payload.type));
    // Fits in one byte because the texts are cut to 128 and 64 bytes and the other payloads hold
    // at most 3.
    bytes.push_back(static_cast<std::uint8_t>(payload.bytes.size()));
    bytes.insert(bytes.end(), payload.bytes.begin(), payload.bytes.end());
    return bytes;
}

}  // namespace duroro_daved_core
