// links: DisplayCore
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "DisplayCore/DisplaySourcesPage.h"

using namespace display_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (DisplaySourcesRequest::isValid(bytes) && !DisplaySourcesRequest::matches(bytes)) {
        __builtin_trap();
    }
    const auto page = DisplaySourcesPage::decode(bytes);
    if (!page) {
        return 0;
    }
    // A decoded page is in its one canonical form: it encodes to the same bytes.
    const auto encoded = page->encode();
    if (!std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) {
        __builtin_trap();
    }
    // Its entries page again into pages that decode and gather back into the same list.
    DisplaySourceListAssembler assembler;
    bool complete = false;
    for (const auto& again : DisplaySourcesPage::pages(page->listID(), page->entries())) {
        const auto decoded = DisplaySourcesPage::decode(again.encode());
        if (!decoded || *decoded != again) {
            __builtin_trap();
        }
        complete = assembler.accept(*decoded);
    }
    if (!complete || *assembler.list() != page->entries()) {
        __builtin_trap();
    }
    return 0;
}
