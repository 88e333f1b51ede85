// links: MorvitLink
// Input: one byte that picks the piece size, then the control stream. Pushing
// the stream in pieces gives the same records and failure as pushing it whole,
// the buffer never holds more than one record, and a failure sticks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "MorvitLink/ControlDeframer.h"

using namespace morvit_link;

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool growing = (data[0] & 0x80) != 0;
    std::size_t piece = (data[0] & 0x3F) + 1u;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    ControlDeframer whole;
    const auto reference = whole.push(stream);
    require(reference.failure == whole.failure());
    require(whole.bufferedBytes() <= ControlRecord::maxRecordBytes);

    ControlDeframer pieces;
    std::vector<ControlRecord> records;
    std::optional<LinkWireError> failure;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        if (growing) {
            piece = piece % 64 + 1;
        }
        auto output = pieces.push(stream.subspan(at, std::min(piece, stream.size() - at)));
        require(pieces.bufferedBytes() <= ControlRecord::maxRecordBytes);
        if (failure) {
            require(output.records.empty() && output.failure == failure);
            continue;
        }
        records.insert(records.end(), output.records.begin(), output.records.end());
        failure = output.failure;
    }
    require(records == reference.records);
    require(failure == reference.failure);
    require(pieces.bufferedBytes() == whole.bufferedBytes());

    for (const auto& record : records) {
        const auto bytes = record.encode();
        require(bytes.has_value() && ControlRecord::decode(*bytes) == record);
    }
    if (failure) {
        const auto again = pieces.push(stream);
        require(again.records.empty() && again.failure == failure);
    }
    return 0;
}
