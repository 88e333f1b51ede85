// links: MorvitLink
// Input: one control record. A record that decodes encodes back to exactly the
// same bytes; a refused one names its error and never crashes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "MorvitLink/ControlRecord.h"

using namespace morvit_link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto record = ControlRecord::decode(bytes);
    if (!record) {
        if (record.error().describe().empty()) {
            std::abort();
        }
        return 0;
    }
    const auto encoded = record->encode();
    if (!encoded || !std::equal(encoded->begin(), encoded->end(), bytes.begin(), bytes.end())) {
        std::abort();
    }
    if (record->describe().empty()) {
        std::abort();
    }
    return 0;
}
