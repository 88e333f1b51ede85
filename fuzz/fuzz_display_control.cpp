// links: DisplayCore
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "DisplayCore/DisplayRequest.h"

using namespace display_core;

// Offers the same bytes to the request decoder and then to the reply decoder, and traps when
// either accepts something its matches test or its encoder disagrees with. Refused bytes are a
// normal result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // A decoded record is in its one canonical form: it encodes to the same bytes.
    if (const auto request = DisplayRequest::decodeResult(bytes)) {
        const auto encoded = request->encode();
        // With both ends given, equal also fails on a length difference.
        if (!DisplayRequest::matches(bytes) ||
            !std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) {
            __builtin_trap();
        }
    }
    if (const auto reply = DisplayReply::decode(bytes)) {
        const auto encoded = reply->encode();
        if (!DisplayReply::matches(bytes) ||
            !std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) {
            __builtin_trap();
        }
        (void)describe(reply->reason());
    }
    return 0;
}
