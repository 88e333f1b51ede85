// links: MorvitLink
// Decodes arbitrary bytes as a link quality report ("GVRM"); a report that
// decodes must encode back to exactly the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "MorvitLink/LinkQualityReport.h"

using morvit_link::LinkQualityReport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const auto report = LinkQualityReport::decode(input);
    if (!report) {
        return 0;
    }
    if (!LinkQualityReport::looksLike(input)) {
        std::abort();
    }
    const auto bytes = report->encode();
    if (!bytes || bytes->size() != size || !std::equal(bytes->begin(), bytes->end(), input.begin())) {
        std::abort();
    }
    return 0;
}
