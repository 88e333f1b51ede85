#include "DuroroDavedCore/KeyOutcomeLine.h"

#include <string_view>

#include "DuroroDavedCore/SpikeCommand.h"
#include "TabletProtocol/MacKeys.h"

namespace duroro_daved_core {

namespace {

using tablet_protocol::MacKeys;

struct Label {
    std::string text;
    // Holds and lifts that posted nothing are not worth a line.
    bool isHold = false;
};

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
        return Label{"hold " + MacKeys::chordName(hold->keyCode, {}) + std::string(edge(hold->pressed)),
                     true};
    }
    if (std::holds_alternative<SpikeCommand::SecondaryClick>(value)) {
        return Label{"right-click", false};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> KeyOutcomeLine::text(std::span<const std::uint8_t> payload, const Result& result) {
    if (payload.size() < 4 || !SpikeCommand::isCommandPacket(payload)) {
        return std::nullopt;
    }
    const std::optional<SpikeCommand> command = SpikeCommand::decode(payload);
    if (!command) {
        return std::nullopt;
    }
    const std::optional<Label> asked = label(*command);
    if (!asked) {
        return std::nullopt;
    }
    const std::string prefix = "key: " + asked->text;

    if (const auto* ignored = std::get_if<Result::Ignored>(&result.value())) {
        return prefix + " refused: " + ignored->reason;
    }
    const auto* key = std::get_if<Result::Key>(&result.value());
    if (key == nullptr) {
        return std::nullopt;
    }
    if (const auto* failed = std::get_if<SyntheticOutput::Outcome::Failed>(&key->outcome.value())) {
        return prefix + " failed posting " + std::string(failed->input.name()) +
               "; everything held was released";
    }
    const std::int64_t count = std::get<SyntheticOutput::Outcome::Posted>(key->outcome.value()).count;
    if (count == 0 && asked->isHold) {
        return std::nullopt;
    }
    std::string line = prefix + " posted (" + std::to_string(count) + " events";
    if (key->handover) {
        line += " after lifting " + std::to_string(key->handover->keys.posted.size()) + " of another iPad's";
    }
    return line + ")";
}

}  // namespace duroro_daved_core
