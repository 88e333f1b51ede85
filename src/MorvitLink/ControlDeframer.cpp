/*
 * Rebuilds control records from stream chunks that may split or join them anywhere. The buffer
 * first fills to the header size, then to the length the header announces, and is decoded and
 * emptied once that count is reached. A 16-byte ping arriving as 10 and 6 bytes is therefore
 * delivered by the second push.
 */
#include "MorvitLink/ControlDeframer.h"

#include <algorithm>

namespace morvit_link {

ControlDeframer::Output ControlDeframer::push(ByteView chunk) {
    Output output;
    if (failure_) {
        output.failure = failure_;
        return output;
    }
    const auto failWith = [&](LinkWireError error) {
        // The error is stored so that later pushes repeat it without reading their chunk. Records
        // completed earlier in this push stay in the output beside the failure.
        failure_ = error;
        buffer_.clear();
        output.failure = std::move(error);
        return output;
    };
    std::size_t position = 0;
    for (;;) {
        std::size_t needed = 0;
        if (buffer_.size() >= ControlRecord::headerSize) {
            const auto header = ControlRecord::readHeader(buffer_);
            if (!header) {
                return failWith(header.error());
            }
            needed = ControlRecord::headerSize + header->payloadLength - buffer_.size();
            if (needed == 0) {
                auto record = ControlRecord::decode(buffer_);
                if (!record) {
                    return failWith(record.error());
                }
                output.records.push_back(std::move(*record));
                buffer_.clear();
                continue;
            }
        } else {
            needed = ControlRecord::headerSize - buffer_.size();
        }
        // Tested after the completeness check above, so a record that ends with the chunk's last
        // byte is delivered by this push, not the next.
        if (position == chunk.size()) {
            return output;
        }
        const std::size_t take = std::min(needed, chunk.size() - position);
        buffer_.insert(buffer_.end(), chunk.begin() + static_cast<std::ptrdiff_t>(position),
                       chunk.begin() + static_cast<std::ptrdiff_t>(position + take));
        position += take;
        if (buffer_.size() == ControlRecord::headerSize) {
            const auto header = ControlRecord::readHeader(buffer_);
            if (!header) {
                return failWith(header.error());
            }
        }
    }
}

}  // namespace morvit_link
