#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/MacKeys.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {

// What an on-screen key does. The factories do not check; ExpressKey::make runs
// validate, and decode reads and validates.
class ExpressKeyAction {
public:
    struct Unassigned {
        bool operator==(const Unassigned&) const = default;
    };
    struct Keystroke {
        std::uint16_t keyCode = 0;
        KeyModifiers modifiers;
        bool operator==(const Keystroke&) const = default;
    };
    struct HoldModifiers {
        KeyModifiers modifiers;
        bool operator==(const HoldModifiers&) const = default;
    };
    struct OpenApplication {
        BoundedText bundleIdentifier;
        bool operator==(const OpenApplication&) const = default;
    };
    struct RunShortcut {
        BoundedText name;
        bool operator==(const RunShortcut&) const = default;
    };
    struct TypeText {
        BoundedText text;
        bool operator==(const TypeText&) const = default;
    };

    // In declaration order; the index is the kind byte on the wire.
    using Case = std::variant<Unassigned, Keystroke, HoldModifiers, OpenApplication, RunShortcut, TypeText>;

    static constexpr std::uint16_t maxKeyCode = 127;
    // "bundleIdentifier", 3...155 bytes, bundleIdentifier charset.
    static const TextRule& bundleIdentifierRule();
    // "shortcutName", 1...64 bytes, displayText.
    static const TextRule& shortcutNameRule();
    // "text", 1...256 bytes, typedText.
    static const TextRule& textRule();

    static ExpressKeyAction unassigned();
    static ExpressKeyAction keystroke(std::uint16_t keyCode, KeyModifiers modifiers);
    static ExpressKeyAction holdModifiers(KeyModifiers modifiers);
    static ExpressKeyAction openApplication(BoundedText bundleIdentifier);
    static ExpressKeyAction runShortcut(BoundedText name);
    static ExpressKeyAction typeText(BoundedText text);

    const Case& variant() const { return case_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(case_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&case_);
    }
    std::uint8_t kind() const { return static_cast<std::uint8_t>(case_.index()); }

    // keystroke: keyCode above 127 (valueOutOfRange "keyCode"), then modifier bits
    // above 16 (unknownEnumValue "modifiers"); holdModifiers: raw outside 1...31
    // (valueOutOfRange "modifiers"); text cases: a rule other than the case's own
    // (invalidText with that rule's field).
    WireResult<void> validate() const;

    // For logs, e.g. keystroke(keyCode: 12, modifiers: 9).
    std::string describe() const;

    // The kind byte, then the case's payload.
    WireResult<void> encode(WireWriter& writer) const;
    static WireResult<ExpressKeyAction> decode(WireReader& reader);

    bool operator==(const ExpressKeyAction&) const = default;

private:
    explicit ExpressKeyAction(Case value) : case_(std::move(value)) {}

    Case case_;
};

// One on-screen key of the layout.
class ExpressKey {
public:
    static constexpr ClosedRange idRange{0, 15};
    // "label", 1...32 bytes, displayText.
    static const TextRule& labelRule();

    // Makes the label under labelRule first, then checks as the other make.
    static WireResult<ExpressKey> make(std::uint8_t id, std::string_view labelText, ExpressKeyAction action);
    // Checks in order: id above 15 (valueOutOfRange "keyID"), a label under
    // another rule (invalidText "label"), then the action's validate.
    static WireResult<ExpressKey> make(std::uint8_t id, BoundedText label, ExpressKeyAction action);

    std::uint8_t id() const { return id_; }
    const BoundedText& label() const { return label_; }
    const ExpressKeyAction& action() const { return action_; }

    bool operator==(const ExpressKey&) const = default;

private:
    ExpressKey(std::uint8_t id, BoundedText label, ExpressKeyAction action)
        : id_(id), label_(std::move(label)), action_(std::move(action)) {}

    std::uint8_t id_;
    BoundedText label_;
    ExpressKeyAction action_;
};

// Up to 16 on-screen keys and which of them the Pencil's squeeze and double tap trigger.
class ExpressKeyLayout {
public:
    static constexpr MessageType messageType = MessageType::expressKeyLayout;
    static constexpr std::size_t maxKeys = 16;
    // How an absent Pencil binding travels.
    static constexpr std::uint8_t absentBinding = 255;

    // Checks in order: revision 0, more than 16 keys, a repeated id, then each
    // binding must name a key of the layout.
    static WireResult<ExpressKeyLayout> make(std::uint32_t revision, std::vector<ExpressKey> keys,
                                             std::optional<std::uint8_t> squeezeKeyID,
                                             std::optional<std::uint8_t> doubleTapKeyID);

    std::uint32_t revision() const { return revision_; }
    const std::vector<ExpressKey>& keys() const { return keys_; }
    std::optional<std::uint8_t> squeezeKeyID() const { return squeezeKeyID_; }
    std::optional<std::uint8_t> doubleTapKeyID() const { return doubleTapKeyID_; }

    // The first key with that id.
    std::optional<ExpressKey> key(std::uint8_t id) const;

    WireResult<void> encode(WireWriter& writer) const;
    static WireResult<ExpressKeyLayout> decode(WireReader& reader);

    bool operator==(const ExpressKeyLayout&) const = default;

private:
    ExpressKeyLayout(std::uint32_t revision, std::vector<ExpressKey> keys,
                     std::optional<std::uint8_t> squeezeKeyID, std::optional<std::uint8_t> doubleTapKeyID)
        : revision_(revision),
          keys_(std::move(keys)),
          squeezeKeyID_(squeezeKeyID),
          doubleTapKeyID_(doubleTapKeyID) {}

    std::uint32_t revision_;
    std::vector<ExpressKey> keys_;
    std::optional<std::uint8_t> squeezeKeyID_;
    std::optional<std::uint8_t> doubleTapKeyID_;
};

}  // namespace tablet_protocol
