// links: MorvitLink
// Input: an identity announcement. One that decodes encodes back to exactly the
// same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "MorvitLink/IdentityAnnouncement.h"

using namespace morvit_link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto announcement = IdentityAnnouncement::decode(bytes);
    if (!announcement) {
        return 0;
    }
    const auto encoded = announcement->encode();
    if (!IdentityAnnouncement::isAnnouncement(bytes) ||
        !std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) {
        std::abort();
    }
    return 0;
}
