#pragma once

// Helpers for the payload record tests: encoding into a writer of the type's
// largest payload, exact decoding, and the every-truncation loop.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol::record_testing {

using Bytes = std::vector<std::uint8_t>;

template <class T>
Bytes encoded(const T& record, std::size_t capacity) {
    WireWriter writer(capacity);
    const auto written = record.encode(writer);
    EXPECT_TRUE(written) << written.error().describe();
    return std::move(writer).bytes();
}

template <WirePayload T>
Bytes encoded(const T& record) {
    return encoded(record, maxPayloadBytes(T::messageType));
}

// Decodes and, on success, requires that the decoder read every byte.
template <class T>
WireResult<T> decoded(std::span<const std::uint8_t> bytes) {
    WireReader reader(bytes);
    auto result = T::decode(reader);
    if (result) {
        EXPECT_TRUE(reader.isAtEnd()) << reader.remaining() << " bytes left unread";
    }
    return result;
}

template <class T>
void expectFailure(const WireResult<T>& result, const WireError& expected) {
    ASSERT_FALSE(result) << "accepted; wanted " << expected.describe();
    EXPECT_TRUE(result.error() == expected)
        << "got " << result.error().describe() << "\nwant " << expected.describe();
}

// Encodes, checks the size, decodes back to an equal record.
template <class T>
void expectRoundTrip(const T& record, std::size_t expectedBytes) {
    const Bytes bytes = encoded(record);
    EXPECT_EQ(bytes.size(), expectedBytes);
    const auto back = decoded<T>(bytes);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_TRUE(*back == record);
}

// A field's first byte within the encoding and the name a short read of it reports.
struct FieldAt {
    std::size_t offset;
    std::string field;
};

// Every proper prefix of a valid encoding fails with truncated(the field being
// read where the prefix ends). layout lists the fields by ascending offset.
template <class T>
void expectEveryTruncationRejected(const Bytes& full, const std::vector<FieldAt>& layout) {
    ASSERT_FALSE(layout.empty());
    ASSERT_EQ(layout.front().offset, 0u);
    std::size_t entry = 0;
    for (std::size_t length = 0; length < full.size(); ++length) {
        while (entry + 1 < layout.size() && layout[entry + 1].offset <= length) {
            ++entry;
        }
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        WireReader reader{std::span<const std::uint8_t>(full).first(length)};
        expectFailure(T::decode(reader), WireError::truncated(layout[entry].field));
    }
    EXPECT_TRUE(decoded<T>(full)) << "the full encoding must decode";
}

// The layout of a fixed-size record repeated count times from offset base.
inline std::vector<FieldAt> repeated(const std::vector<FieldAt>& layout, std::size_t stride,
                                     std::size_t count, std::size_t base) {
    std::vector<FieldAt> all;
    for (std::size_t index = 0; index < count; ++index) {
        for (const FieldAt& field : layout) {
            all.push_back({base + index * stride + field.offset, field.field});
        }
    }
    return all;
}

}  // namespace tablet_protocol::record_testing
