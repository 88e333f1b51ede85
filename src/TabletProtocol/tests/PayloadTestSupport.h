#pragma once

// Byte building, round trips and truncation loops for the payload record tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol::payload_test {

using Bytes = std::vector<std::uint8_t>;

// Little-endian payload bytes written by hand, independent of WireWriter.
class ByteBuilder {
public:
    ByteBuilder& u8(std::uint64_t value) { return put(value, 1); }
    ByteBuilder& u16(std::uint64_t value) { return put(value, 2); }
    ByteBuilder& u32(std::uint64_t value) { return put(value, 4); }
    ByteBuilder& i32(std::int32_t value) { return put(static_cast<std::uint32_t>(value), 4); }
    ByteBuilder& text(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    ByteBuilder& text8(std::string_view value) { return u8(value.size()).text(value); }
    ByteBuilder& text16(std::string_view value) { return u16(value.size()).text(value); }
    const Bytes& bytes() const { return bytes_; }

private:
    ByteBuilder& put(std::uint64_t value, int width) {
        for (int index = 0; index < width; ++index) {
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
        }
        return *this;
    }

    Bytes bytes_;
};

// Encodes into a writer as large as the message type's largest payload.
template <class T>
Bytes encoded(const T& record) {
    WireWriter writer(maxPayloadBytes(T::messageType));
    const auto written = record.encode(writer);
    EXPECT_TRUE(written) << written.error().describe();
    return std::move(writer).bytes();
}

// Decodes and requires the whole payload to be consumed on success.
template <class T>
WireResult<T> decoded(const Bytes& payload) {
    WireReader reader(payload);
    auto record = T::decode(reader);
    if (record) {
        EXPECT_TRUE(reader.isAtEnd()) << reader.remaining() << " bytes left";
    }
    return record;
}

template <class T>
void expectRoundTrip(const T& record) {
    const auto back = decoded<T>(encoded(record));
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, record);
}

// Every proper prefix of a valid payload fails as truncated.
template <class T>
void expectEveryTruncationRejected(const Bytes& payload) {
    for (std::size_t length = 0; length < payload.size(); ++length) {
        WireReader reader(std::span<const std::uint8_t>(payload.data(), length));
        const auto record = T::decode(reader);
        ASSERT_FALSE(record) << "prefix of " << length << " bytes decoded";
        EXPECT_TRUE(record.error().template is<WireError::Truncated>())
            << length << ": " << record.error().describe();
    }
}

// Every proper prefix fails as truncated, naming the field that the prefix cuts:
// layout holds (first offset of the field, its label) in payload order.
template <class T>
void expectTruncationLabels(const Bytes& payload,
                            const std::vector<std::pair<std::size_t, std::string>>& layout) {
    ASSERT_FALSE(layout.empty());
    ASSERT_EQ(layout.front().first, 0u);
    for (std::size_t field = 0; field < layout.size(); ++field) {
        const std::size_t end = field + 1 < layout.size() ? layout[field + 1].first : payload.size();
        for (std::size_t length = layout[field].first; length < end; ++length) {
            WireReader reader(std::span<const std::uint8_t>(payload.data(), length));
            const auto record = T::decode(reader);
            ASSERT_FALSE(record) << "prefix of " << length << " bytes decoded";
            EXPECT_EQ(record.error(), WireError::truncated(layout[field].second))
                << "prefix of " << length << " bytes: " << record.error().describe();
        }
    }
}

// Every writer too small for the record fails with the writer's capacity error and nothing else.
template <class T>
void expectEveryShortWriterRefused(const T& record, std::size_t size) {
    for (std::size_t capacity = 0; capacity < size; ++capacity) {
        WireWriter writer(capacity);
        const auto written = record.encode(writer);
        ASSERT_FALSE(written) << capacity;
        const auto* error = written.error().template as<WireError::CountOutOfRange>();
        ASSERT_NE(error, nullptr) << written.error().describe();
        EXPECT_EQ(error->allowed, (ClosedRange{0, static_cast<std::int64_t>(capacity)}));
        EXPECT_GT(error->count, static_cast<std::int64_t>(capacity));
    }
}

}  // namespace tablet_protocol::payload_test
