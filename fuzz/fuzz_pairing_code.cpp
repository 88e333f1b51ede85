// links: MorvitLink
// Input: typed pairing-code text. A code that parses prints as a text that
// parses back to it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "MorvitLink/PairingCode.h"

using namespace morvit_link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto code = PairingCode::parse(text);
    if (!code) {
        return 0;
    }
    const auto printed = code->text();
    if (printed.size() != 11 || PairingCode::parse(printed) != code) {
        std::abort();
    }
    return 0;
}
