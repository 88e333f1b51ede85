// links: MorvitLink
// Input: a stored trust book. A book that decodes keeps its rules (at most 8
// records, no repeated fingerprint, clean labels) and survives encode/decode;
// a version-2 input encodes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <unordered_set>

#include "MorvitLink/LinkText.h"
#include "MorvitLink/TrustBook.h"

using namespace morvit_link;

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto book = TrustBook::decode(bytes);
    if (!book) {
        return 0;
    }
    require(book->records().size() <= TrustBook::capacity);
    std::unordered_set<PeerFingerprint> seen;
    for (const auto& record : book->records()) {
        require(seen.insert(record.fingerprint()).second);
        require(LinkText::isClean(record.label()));
    }
    const auto encoded = book->encode();
    require(TrustBook::decode(encoded) == *book);
    if (size > 0 && data[0] == TrustBook::formatVersion) {
        require(std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end()));
    }
    return 0;
}
