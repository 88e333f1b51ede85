#pragma once

#include "MorvitLink/ControlRecord.h"

#include <optional>
#include <vector>

namespace morvit_link {

// Cuts the control stream's chunks into records. Holds at most one partial
// record between pushes; a bad header fails as soon as its four bytes are in,
// and the first failure ends the stream for good.
class ControlDeframer {
public:
    struct Output {
        std::vector<ControlRecord> records;  // completed by this push, in stream order
        std::optional<LinkWireError> failure;
        bool operator==(const Output&) const = default;
    };

    ControlDeframer() { buffer_.reserve(ControlRecord::maxRecordBytes); }

    Output push(ByteView chunk);

    const std::optional<LinkWireError>& failure() const { return failure_; }
    std::size_t bufferedBytes() const { return buffer_.size(); }

private:
    Bytes buffer_;
    std::optional<LinkWireError> failure_;
};

}  // namespace morvit_link
