// links: MorvitLink
// Decodes arbitrary bytes as link preferences ("SVRM") and hands them to the
// per-peer table; a decoded message must encode back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "MorvitLink/LinkPreferences.h"

using morvit_link::LinkPreferences;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const auto preferences = LinkPreferences::decode(input);
    if (preferences) {
        const auto bytes = preferences->encode();
        if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), input.begin())) {
            std::abort();
        }
    }
    morvit_link::PeerLinkPreferences<int> table;
    const auto outcome = table.receive(input, 1, 7, true, base::Instant::fromNanoseconds(size));
    if (outcome.has_value() != preferences.has_value()) {
        std::abort();
    }
    return 0;
}
