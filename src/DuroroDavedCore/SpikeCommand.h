#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "TabletProtocol/MacKeys.h"

namespace duroro_daved_core {

// One command from the iPad: express-key actions, held keys and modifiers, secondary click.
class SpikeCommand {
public:
    struct OpenApp {
        std::string bundleID;
        bool operator==(const OpenApp&) const = default;
    };
    struct Keystroke {
        std::uint16_t keyCode;
        tablet_protocol::KeyModifiers modifiers;
        bool operator==(const Keystroke&) const = default;
    };
    struct HoldModifiers {
        tablet_protocol::KeyModifiers modifiers;
        bool pressed;
        bool operator==(const HoldModifiers&) const = default;
    };
    struct RunShortcut {
        std::string name;
        bool operator==(const RunShortcut&) const = default;
    };
    struct HoldKey {
        std::uint16_t keyCode;
        bool pressed;
        bool operator==(const HoldKey&) const = default;
    };
    struct SecondaryClick {
        bool operator==(const SecondaryClick&) const = default;
    };
    using Value = std::variant<OpenApp, Keystroke, HoldModifiers, RunShortcut, HoldKey, SecondaryClick>;

    static SpikeCommand openApp(std::string bundleID) { return SpikeCommand{OpenApp{std::move(bundleID)}}; }
    static SpikeCommand keystroke(std::uint16_t keyCode, tablet_protocol::KeyModifiers modifiers) {
        return SpikeCommand{Keystroke{keyCode, modifiers}};
    }
    static SpikeCommand holdModifiers(tablet_protocol::KeyModifiers modifiers, bool pressed) {
        return SpikeCommand{HoldModifiers{modifiers, pressed}};
    }
    static SpikeCommand runShortcut(std::string name) { return SpikeCommand{RunShortcut{std::move(name)}}; }
    static SpikeCommand holdKey(std::uint16_t keyCode, bool pressed) {
        return SpikeCommand{HoldKey{keyCode, pressed}};
    }
    static SpikeCommand secondaryClick() { return SpikeCommand{SecondaryClick{}}; }

    // "MRVC" from the most significant byte down.
    static constexpr std::uint32_t magic = 0x4D525643;
    static constexpr std::size_t headerLength = 6;
    static constexpr std::size_t maxBundleIDBytes = 128;
    static constexpr std::size_t maxShortcutNameBytes = 64;
    static constexpr std::size_t maxLength = 134;
    // The keys a hold-key command may hold: Space.
    static constexpr std::array<std::uint16_t, 1> holdableKeys{49};
    // The bundle ids an open-app command may launch unless configured otherwise.
    static const std::set<std::string>& defaultAllowedApps();

    // At least 4 bytes beginning with the command magic.
    static bool isCommandPacket(std::span<const std::uint8_t> bytes);
    // None for any packet whose length, magic, type or payload breaks a rule.
    static std::optional<SpikeCommand> decode(std::span<const std::uint8_t> bytes);
    // As decode, but an open-app outside allowedApps gives none.
    static std::optional<SpikeCommand> decode(std::span<const std::uint8_t> bytes,
                                              const std::set<std::string>& allowedApps);
    // Texts are cut by bytes to their limits; a cut inside a character makes a packet the decoder refuses.
    std::vector<std::uint8_t> encode() const;

    const Value& value() const { return value_; }
    bool operator==(const SpikeCommand&) const = default;

private:
    explicit SpikeCommand(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace duroro_daved_core
