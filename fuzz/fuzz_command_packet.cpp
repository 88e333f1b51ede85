// links: DuroroDavedCore
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "DuroroDavedCore/SpikeCommand.h"

// Decodes the input as a command and traps if an accepted one fails isCommandPacket, exceeds
// maxLength or encodes to other bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using duroro_daved_core::SpikeCommand;
    const std::span<const std::uint8_t> bytes(data, size);
    auto command = SpikeCommand::decode(bytes);
    if (!command) {
        return 0;
    }
    if (!SpikeCommand::isCommandPacket(bytes) || size > SpikeCommand::maxLength) {
        __builtin_trap();
    }
    // A decoded command encodes back to exactly the bytes it came from.
    const auto encoded = command->encode();
    // Sizes are compared first because this form of equal takes its length from encoded alone and
    // would read past data if encoded were longer.
    if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) {
        __builtin_trap();
    }
    (void)SpikeCommand::decode(bytes, SpikeCommand::defaultAllowedApps());
    return 0;
}
