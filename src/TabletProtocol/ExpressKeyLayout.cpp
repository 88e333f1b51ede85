/*
 * Checks, writes and reads a layout of on-screen keys, each with a label and an action, plus two
 * optional Pencil bindings. Validation is layered: an action checks its own payload, a key checks
 * its id and label and then its action, and the layout checks what spans several keys. Decoding
 * climbs the same layers from the inside out and ends in the layout's make, so received and
 * locally built layouts meet the same rules. Later layers rely on earlier ones, as the duplicate
 * test needs ids that the key has already limited to 15.
 */
#include "TabletProtocol/ExpressKeyLayout.h"

#include <algorithm>

#include "Base/CaseText.h"

namespace tablet_protocol {
namespace {

// The order must stay that of ExpressKeyAction::Case. Encode writes the variant's index while
// decode switches on these values, so TypeText at index 5 has to meet typeText, also 5. Moving an
// entry in just one of the two would make decode read the wrong payload.
enum class Kind : std::uint8_t {
    unassigned,
    keystroke,
    holdModifiers,
    openApplication,
    runShortcut,
    typeText
};

// Bits above function (16) name no modifier.
constexpr std::uint8_t knownModifierBits = 31;

const char* const bindingMessage = "Pencil binding names a key that is not in the layout";

// A raw value of 31 passes and 32 is refused. Zero passes as well, since a keystroke may have no
// modifiers; validate refuses it later for holdModifiers.
WireResult<KeyModifiers> readModifiers(WireReader& reader) {
    const auto raw = reader.readUInt8("modifiers");
    if (!raw) {
        return std::unexpected(raw.error());
    }
    if (*raw > knownModifierBits) {
        return std::unexpected(WireError::unknownEnumValue("modifiers", *raw));
    }
    return KeyModifiers{*raw};
}

// Compares the rule a text carries, not its characters. A text made under an unequal rule is
// refused even if its content would fit the expected one.
WireResult<void> requireRule(const BoundedText& text, const TextRule& expected) {
    if (text.rule() != expected) {
        return std::unexpected(WireError::invalidText(expected.field()));
    }
    return {};
}

std::string quoted(const BoundedText& text) {
    return "\"" + text.text() + "\"";
}

bool hasKey(const std::vector<ExpressKey>& keys, std::uint8_t id) {
    return std::ranges::any_of(keys, [id](const ExpressKey& key) { return key.id() == id; });
}

}  // namespace

// The rules are never destroyed: decoding on a receiver's queue may read them
// while the process ends.
const TextRule& ExpressKeyAction::bundleIdentifierRule() {
    // The rule is built on the first call, and C++ makes concurrent first calls wait for that one
    // initialisation. Calling value() assumes that TextRule::make accepts these constants;
    // changing them to limits it refuses would throw on first use.
    static const TextRule* const rule =
        new TextRule(TextRule::make("bundleIdentifier", 3, 155, TextCharset::bundleIdentifier).value());
    return *rule;
}

const TextRule& ExpressKeyAction::shortcutNameRule() {
    static const TextRule* const rule =
        new TextRule(TextRule::make("shortcutName", 1, 64, TextCharset::displayText).value());
    return *rule;
}

const TextRule& ExpressKeyAction::textRule() {
    static const TextRule* const rule =
        new TextRule(TextRule::make("text", 1, 256, TextCharset::typedText).value());
    return *rule;
}

ExpressKeyAction ExpressKeyAction::unassigned() {
    return ExpressKeyAction(Unassigned{});
}

ExpressKeyAction ExpressKeyAction::keystroke(std::uint16_t keyCode, KeyModifiers modifiers) {
    return ExpressKeyAction(Keystroke{keyCode, modifiers});
}

ExpressKeyAction ExpressKeyAction::holdModifiers(KeyModifiers modifiers) {
    return ExpressKeyAction(HoldModifiers{modifiers});
}

ExpressKeyAction ExpressKeyAction::openApplication(BoundedText bundleIdentifier) {
    return ExpressKeyAction(OpenApplication{std::move(bundleIdentifier)});
}

ExpressKeyAction ExpressKeyAction::runShortcut(BoundedText name) {
    return ExpressKeyAction(RunShortcut{std::move(name)});
}

ExpressKeyAction ExpressKeyAction::typeText(BoundedText text) {
    return ExpressKeyAction(TypeText{std::move(text)});
}

// Unassigned matches no branch and is valid, as it has no payload to check.
WireResult<void> ExpressKeyAction::validate() const {
    if (const auto* stroke = as<Keystroke>()) {
        // A key code of 127 passes and 128 fails. When both fields are bad, the result depends on
        // the path: for key code 200 with modifiers 40, validate alone reports keyCode, but decode
        // reports modifiers, because readModifiers fails before validate runs.
        if (stroke->keyCode > maxKeyCode) {
            return std::unexpected(WireError::valueOutOfRange("keyCode"));
        }
        if (stroke->modifiers.rawValue > knownModifierBits) {
            return std::unexpected(WireError::unknownEnumValue("modifiers", stroke->modifiers.rawValue));
        }
    } else if (const auto* hold = as<HoldModifiers>()) {
        // Holding no modifier would do nothing, so zero is refused here, unlike for a keystroke. A
        // value of 32 gives valueOutOfRange for an action built by the factory, but
        // unknownEnumValue from the wire, where readModifiers meets it first.
        if (hold->modifiers.isEmpty() || hold->modifiers.rawValue > knownModifierBits) {
            return std::unexpected(WireError::valueOutOfRange("modifiers"));
        }
    } else if (const auto* open = as<OpenApplication>()) {
        return requireRule(open->bundleIdentifier, bundleIdentifierRule());
    } else if (const auto* shortcut = as<RunShortcut>()) {
        return requireRule(shortcut->name, shortcutNameRule());
    } else if (const auto* typed = as<TypeText>()) {
        return requireRule(typed->text, textRule());
    }
    return {};
}

std::string ExpressKeyAction::describe() const {
    if (const auto* stroke = as<Keystroke>()) {
        return base::CaseText("keystroke")
            .field("keyCode", stroke->keyCode)
            .field("modifiers", stroke->modifiers.rawValue)
            .str();
    }
    if (const auto* hold = as<HoldModifiers>()) {
        return base::CaseText("holdModifiers").value(hold->modifiers.rawValue).str();
    }
    if (const auto* open = as<OpenApplication>()) {
        return "openApplication(" + quoted(open->bundleIdentifier) + ")";
    }
    if (const auto* shortcut = as<RunShortcut>()) {
        return "runShortcut(" + quoted(shortcut->name) + ")";
    }
    if (const auto* typed = as<TypeText>()) {
        // Typed text may be private: a log shows its length only.
        return base::CaseText("typeText").field("length", typed->text.text().size()).str();
    }
    return "unassigned";
}

// Only the kind byte tells a reader how the payload is laid out, so it must go first. A keystroke
// takes 1 + 2 + 1 = 4 bytes. Nothing is validated here; an action that reaches the wire through a
// layout was checked when its key was made.
WireResult<void> ExpressKeyAction::encode(WireWriter& writer) const {
    if (auto ok = writer.appendUInt8(kind()); !ok) {
        return ok;
    }
    if (const auto* stroke = as<Keystroke>()) {
        if (auto ok = writer.appendUInt16(stroke->keyCode); !ok) {
            return ok;
        }
        return writer.appendUInt8(stroke->modifiers.rawValue);
    }
    if (const auto* hold = as<HoldModifiers>()) {
        return writer.appendUInt8(hold->modifiers.rawValue);
    }
    if (const auto* open = as<OpenApplication>()) {
        return writer.appendText8(open->bundleIdentifier);
    }
    if (const auto* shortcut = as<RunShortcut>()) {
        return writer.appendText8(shortcut->name);
    }
    if (const auto* typed = as<TypeText>()) {
        // Typed text uses the 16-bit text call where the other texts use the 8-bit one. Decode
        // must keep the matching readText16.
        return writer.appendText16(typed->text);
    }
    // Unassigned ends here with its kind byte alone.
    return {};
}

WireResult<ExpressKeyAction> ExpressKeyAction::decode(WireReader& reader) {
    const auto kindRaw = reader.readUInt8("action");
    if (!kindRaw) {
        return std::unexpected(kindRaw.error());
    }
    // The lambda lets each case return its own read error, while all successful cases meet in the
    // single validate call below.
    auto action = [&]() -> WireResult<ExpressKeyAction> {
        // Kind has a fixed underlying type, so casting an unknown byte such as 6 is well defined.
        // It matches no case and leaves the switch for the unknownEnumValue return.
        switch (static_cast<Kind>(*kindRaw)) {
            case Kind::unassigned:
                return unassigned();
            case Kind::keystroke: {
                const auto keyCode = reader.readUInt16("keyCode");
                if (!keyCode) {
                    return std::unexpected(keyCode.error());
                }
                const auto modifiers = readModifiers(reader);
                if (!modifiers) {
                    return std::unexpected(modifiers.error());
                }
                return keystroke(*keyCode, *modifiers);
            }
            case Kind::holdModifiers: {
                const auto modifiers = readModifiers(reader);
                if (!modifiers) {
                    return std::unexpected(modifiers.error());
                }
                return holdModifiers(*modifiers);
            }
            case Kind::openApplication: {
                auto text = reader.readText8(bundleIdentifierRule());
                if (!text) {
                    return std::unexpected(text.error());
                }
                return openApplication(std::move(*text));
            }
            case Kind::runShortcut: {
                auto text = reader.readText8(shortcutNameRule());
                if (!text) {
                    return std::unexpected(text.error());
                }
                return runShortcut(std::move(*text));
            }
            case Kind::typeText: {
                auto text = reader.readText16(textRule());
                if (!text) {
                    return std::unexpected(text.error());
                }
                return typeText(std::move(*text));
            }
        }
        return std::unexpected(WireError::unknownEnumValue("action", *kindRaw));
    }();
    if (!action) {
        return action;
    }
    // Texts were read under their own rules and modifier bits were tested, so what this still
    // catches is a key code above 127 and a holdModifiers of zero.
    if (auto valid = action->validate(); !valid) {
        return std::unexpected(valid.error());
    }
    return action;
}

const TextRule& ExpressKey::labelRule() {
    static const TextRule* const rule =
        new TextRule(TextRule::make("label", 1, 32, TextCharset::displayText).value());
    return *rule;
}

WireResult<ExpressKey> ExpressKey::make(std::uint8_t id, std::string_view labelText,
                                        ExpressKeyAction action) {
    auto label = BoundedText::make(labelText, labelRule());
    if (!label) {
        return std::unexpected(label.error());
    }
    return make(id, std::move(*label), std::move(action));
}

WireResult<ExpressKey> ExpressKey::make(std::uint8_t id, BoundedText label, ExpressKeyAction action) {
    // ExpressKeyLayout::make shifts by this id, so widening the range past 31 would break its
    // 32-bit mask.
    if (!idRange.contains(id)) {
        return std::unexpected(WireError::valueOutOfRange("keyID"));
    }
    if (auto ok = requireRule(label, labelRule()); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = action.validate(); !ok) {
        return std::unexpected(ok.error());
    }
    return ExpressKey(id, std::move(label), std::move(action));
}

WireResult<ExpressKeyLayout> ExpressKeyLayout::make(std::uint32_t revision, std::vector<ExpressKey> keys,
                                                    std::optional<std::uint8_t> squeezeKeyID,
                                                    std::optional<std::uint8_t> doubleTapKeyID) {
    if (revision == 0) {
        return std::unexpected(WireError::valueOutOfRange("revision"));
    }
    // Ids are limited to 0...15, so 17 keys always contain a repeated id. Testing the count first
    // reports countOutOfRange for them.
    if (keys.size() > maxKeys) {
        return std::unexpected(WireError::countOutOfRange("keys", static_cast<std::int64_t>(keys.size()),
                                                          {0, static_cast<std::int64_t>(maxKeys)}));
    }
    // Ids are at most 15, so one bit each.
    std::uint32_t seen = 0;
    for (const ExpressKey& key : keys) {
        // Id 3 gives bit 8: the first such key sets it in seen, and a second one finds it set and
        // is refused.
        const std::uint32_t bit = 1u << key.id();
        if ((seen & bit) != 0) {
            return std::unexpected(WireError::inconsistent("duplicate ExpressKey id"));
        }
        seen |= bit;
    }
    // An absent binding is skipped, and both may name the same key. In a layout without keys, any
    // present binding is refused. The check must run before keys is moved from below.
    for (const auto& binding : {squeezeKeyID, doubleTapKeyID}) {
        if (binding && !hasKey(keys, *binding)) {
            return std::unexpected(WireError::inconsistent(bindingMessage));
        }
    }
    return ExpressKeyLayout(revision, std::move(keys), squeezeKeyID, doubleTapKeyID);
}

// Returns a copy, so the result stays valid after the layout is gone.
std::optional<ExpressKey> ExpressKeyLayout::key(std::uint8_t id) const {
    const auto found = std::ranges::find_if(keys_, [id](const ExpressKey& key) { return key.id() == id; });
    if (found == keys_.end()) {
        return std::nullopt;
    }
    return *found;
}

WireResult<void> ExpressKeyLayout::encode(WireWriter& writer) const {
    if (auto ok = writer.appendUInt32(revision_); !ok) {
        return ok;
    }
    if (auto ok = writer.appendUInt8(static_cast<std::uint8_t>(keys_.size())); !ok) {
        return ok;
    }
    // Keys go out in the order they are stored; ids need not ascend, and decode keeps that order.
    for (const ExpressKey& key : keys_) {
        if (auto ok = writer.appendUInt8(key.id()); !ok) {
            return ok;
        }
        if (auto ok = writer.appendText8(key.label()); !ok) {
            return ok;
        }
        if (auto ok = key.action().encode(writer); !ok) {
            return ok;
        }
    }
    // Both binding bytes are written even when absent, so an empty layout takes 4 + 1 + 2 = 7
    // bytes. The value 255 cannot be mistaken for a key, as ids end at 15. Squeeze comes first, as
    // in bindingFields in decode.
    for (const auto& binding : {squeezeKeyID_, doubleTapKeyID_}) {
        if (auto ok = writer.appendUInt8(binding.value_or(absentBinding)); !ok) {
            return ok;
        }
    }
    return {};
}

WireResult<ExpressKeyLayout> ExpressKeyLayout::decode(WireReader& reader) {
    const auto revision = reader.readUInt32("revision");
    if (!revision) {
        return std::unexpected(revision.error());
    }
    const auto keyCount = reader.readUInt8("keyCount");
    if (!keyCount) {
        return std::unexpected(keyCount.error());
    }
    // Refuses an excessive count before reserving memory or reading a key.
    if (*keyCount > maxKeys) {
        return std::unexpected(
            WireError::countOutOfRange("keys", *keyCount, {0, static_cast<std::int64_t>(maxKeys)}));
    }
    std::vector<ExpressKey> keys;
    keys.reserve(*keyCount);
    for (std::uint8_t index = 0; index < *keyCount; ++index) {
        const auto id = reader.readUInt8("keyID");
        if (!id) {
            return std::unexpected(id.error());
        }
        auto label = reader.readText8(ExpressKey::labelRule());
        if (!label) {
            return std::unexpected(label.error());
        }
        auto action = ExpressKeyAction::decode(reader);
        if (!action) {
            return std::unexpected(action.error());
        }
        // The id is tested only now, after label and action were read. A key with id 20 and an
        // unknown action kind therefore reports the action.
        auto key = ExpressKey::make(*id, std::move(*label), std::move(*action));
        if (!key) {
            return std::unexpected(key.error());
        }
        keys.push_back(std::move(*key));
    }
    std::optional<std::uint8_t> bindings[2];
    const char* const bindingFields[2] = {"squeezeKeyID", "doubleTapKeyID"};
    for (std::size_t index = 0; index < 2; ++index) {
        const auto raw = reader.readUInt8(bindingFields[index]);
        if (!raw) {
            return std::unexpected(raw.error());
        }
        // Only 255 leaves the binding empty. Other bytes pass through unchecked, so 16...254 are
        // refused by make because no key can have such an id.
        if (*raw != absentBinding) {
            bindings[index] = *raw;
        }
    }
    // Revision 0, repeated ids and unmatched bindings surface only here, once the whole layout has
    // been read.
    return make(*revision, std::move(keys), bindings[0], bindings[1]);
}

}  // namespace tablet_protocol
