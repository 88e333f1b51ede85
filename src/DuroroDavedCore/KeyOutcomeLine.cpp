/*
 * Writes the log line for a key command from the raw packet and what became of it. The packet is
 * decoded again here to name what was asked, and anything that is not a key command gives no line
 * at all. The refused and performed paths share that step and differ only in the ending they add.
 */
#include "DuroroDavedCore/KeyOutcomeLine.h"

#include <string_view>

#include "DuroroDavedCore/SpikeCommand.h"
#include "TabletProtocol/MacKeys.h"

namespace duroro_daved_core {

namespace {

using tablet_protocol::MacKeys;

// What was asked for, in words, as it stands after "key: " in the line.
struct Label {
    std::string text;
    // Holds and lifts that posted nothing are not worth a line.
    bool isHold = false;
};

// Commands other than these four have no label, which keeps them out of the key log.
std::optional<Label> label(const SpikeCommand& command) {
    const auto edge = [](bool pressed) {
        return pressed ? std::string_view(" down") : std::string_view(" up");
    };
    const SpikeCommand::Value& value = command.value();
    if (const auto* keystroke = std::get_if<SpikeCommand::Keystroke>(&value)) {
        return Label{MacKeys::chordName(keystroke->keyCode, keystroke->modifiers), false};
    }
    if (const auto* hold = std::get_if<SpikeCommand::HoldModifiers>(&value)) {
        return Label{"hold " + MacKeys::modifierSymbols(hold->modifiers) + std::string(edge(hold->pressed)),
                     true};
    }
    if (const auto* hold = std::get_if<SpikeCommand::HoldKey>(&value)) {
        // A held key's command is named without modifiers, hence the empty set.
        return Label{"hold " + MacKeys::chordName(hold->keyCode, {}) + std::string(edge(hold->pressed)),
                     true};
    }
    if (std::holds_alternative<SpikeCommand::SecondaryClick>(value)) {
        return Label{"right-click", false};
    }
    return std::nullopt;
}

// The key command's label, when the payload is one.
std::optional<Label> askedBy(std::span<const std::uint8_t> payload) {
    // The length is tested first, so isCommandPacket only ever sees four bytes or more.
    if (payload.size() < 4 || !SpikeCommand::isCommandPacket(payload)) {
        return std::nullopt;
    }
    const std::optional<SpikeCommand> command = SpikeCommand::decode(payload);
    if (!command) {
        return std::nullopt;
    }
    return label(*command);
}

}  // namespace

// A refused hold is logged too; isHold silences only posts that came to nothing.
std::optional<std::string> KeyOutcomeLine::refused(std::span<const std::uint8_t> payload,
                                                   SpikeIgnoreReason reason) {
    const std::optional<Label> asked = askedBy(payload);
    if (!asked) {
        return std::nullopt;
    }
    return "key: " + asked->text + " refused: " + std::string(rawValue(reason));
}

std::optional<std::string> KeyOutcomeLine::performed(std::span<const std::uint8_t> payload,
                                                     const SyntheticOutput::Outcome& outcome,
                                                     const std::optional<SpikePenOutput::Release>& handover) {
    const std::optional<Label> asked = askedBy(payload);
    if (!asked) {
        return std::nullopt;
    }
    const std::string prefix = "key: " + asked->text;
    // Must come before the count is read: std::get throws when the outcome holds Failed and not
    // Posted.
    if (const auto* failed = std::get_if<SyntheticOutput::Outcome::Failed>(&outcome.value())) {
        return prefix + " failed posting " + std::string(failed->input.name()) +
               "; everything held was released";
    }
    const std::int64_t count = std::get<SyntheticOutput::Outcome::Posted>(outcome.value()).count;
    // A hold that posted 0 events is dropped even when a handover took place, while a keystroke
    // with 0 events still gets its line.
    if (count == 0 && asked->isHold) {
        return std::nullopt;
    }
    std::string line = prefix + " posted (" + std::to_string(count) + " events";
    // With 4 events and 2 keys lifted, the line ends in "posted (4 events after lifting 2 of
    // another iPad's)".
    if (handover) {
        line += " after lifting " + std::to_string(handover->keys.posted.size()) + " of another iPad's";
    }
    return line + ")";
}

}  // namespace duroro_daved_core
