// links: TabletProtocol
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "TabletProtocol/PencilSample.h"

// Reads a pencil sample from any JSON document: a failure names its reason, and a sample
// that reads comes back unchanged through its own encoding, as an object and as text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tablet_protocol::PencilSample;
    const nlohmann::ordered_json document =
        nlohmann::ordered_json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        return 0;
    }
    const auto sample = PencilSample::fromJson(document);
    if (!sample) {
        (void)sample.error().describe();
        return 0;
    }
    const nlohmann::ordered_json encoded = sample->toJson();
    if (PencilSample::fromJson(encoded) != sample) {
        __builtin_trap();
    }
    const auto reparsed = nlohmann::ordered_json::parse(encoded.dump(), nullptr, false);
    if (reparsed.is_discarded() || PencilSample::fromJson(reparsed) != sample) {
        __builtin_trap();
    }
    return 0;
}
