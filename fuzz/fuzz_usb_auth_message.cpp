// links: MorvitLink
// Decodes arbitrary bytes as a cable authentication message. Whatever decodes
// must encode back to the same bytes, and only bytes with the magic decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "MorvitLink/UsbAuthMessage.h"

using morvit_link::UsbAuthMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const auto decoded = UsbAuthMessage::decode(input);
    if (!decoded) {
        (void)decoded.error().describe();
        return 0;
    }
    if (!UsbAuthMessage::hasMagic(input) || size > UsbAuthMessage::maxLength) {
        std::abort();
    }
    const auto encoded = decoded->encode();
    if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), input.begin())) {
        std::abort();
    }
    return 0;
}
