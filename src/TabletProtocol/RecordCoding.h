#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireScalars.h"
#include "TabletProtocol/WireWriter.h"

// Step-by-step helpers for the records' encoders and decoders: each keeps the
// first error and does nothing after it, so a record reads as its layout table.
namespace tablet_protocol {

// An enumeration whose raw value is one wire byte.
template <class E>
concept OneByteEnum = std::is_enum_v<E> && sizeof(E) == 1;

// Appends fields in order; after the first capacity error nothing more is
// written and that error is the result. Integers go under the writer's width
// names ("u8" ... "u64"), as its capacity errors require.
class RecordWriter {
public:
    explicit RecordWriter(WireWriter& into) : into_(into) {}

    RecordWriter& u8(std::uint8_t value) {
        return step([&] { return into_.appendUInt8(value); });
    }
    RecordWriter& u16(std::uint16_t value) {
        return step([&] { return into_.appendUInt16(value); });
    }
    RecordWriter& u32(std::uint32_t value) {
        return step([&] { return into_.appendUInt32(value); });
    }
    RecordWriter& u64(std::uint64_t value) {
        return step([&] { return into_.appendUInt64(value); });
    }
    RecordWriter& instant(MonotonicInstant value) { return u64(value.nanoseconds); }
    template <OneByteEnum E>
    RecordWriter& raw(E value) {
        return u8(static_cast<std::uint8_t>(value));
    }
    RecordWriter& bytes(std::span<const std::uint8_t> value, std::string_view field) {
        return step([&] { return into_.appendBytes(value, field); });
    }
    RecordWriter& text8(const BoundedText& text) {
        return step([&] { return into_.appendText8(text); });
    }

    WireResult<void> result() const { return result_; }

private:
    template <class Append>
    RecordWriter& step(Append append) {
        if (result_) {
            result_ = append();
        }
        return *this;
    }

    WireWriter& into_;
    WireResult<void> result_;
};

// Reads fields into variables; a failed read keeps its error for failure().
class RecordReader {
public:
    explicit RecordReader(WireReader& from) : from_(from) {}

    bool read(std::uint8_t& out, std::string_view field) { return take(from_.readUInt8(field), out); }
    bool read(std::uint16_t& out, std::string_view field) { return take(from_.readUInt16(field), out); }
    bool read(std::uint32_t& out, std::string_view field) { return take(from_.readUInt32(field), out); }
    bool read(std::uint64_t& out, std::string_view field) { return take(from_.readUInt64(field), out); }
    bool read(MonotonicInstant& out, std::string_view field) { return read(out.nanoseconds, field); }
    bool readText8(std::optional<BoundedText>& out, const TextRule& rule) {
        auto text = from_.readText8(rule);
        if (!text) {
            return fail(text.error());
        }
        out.emplace(std::move(*text));
        return true;
    }
    bool readBytes(std::span<const std::uint8_t>& out, std::int64_t count, std::string_view field) {
        return take(from_.readBytes(count, field), out);
    }
    // One byte that must be a raw value of E: unknownEnumValue(field, raw) otherwise.
    template <OneByteEnum E>
    bool readEnum(E& out, std::string_view field) {
        std::uint8_t raw = 0;
        return read(raw, field) && take(EnumRawCheck::check<E>(raw, field), out);
    }

    bool fail(WireError error) {
        error_.emplace(std::move(error));
        return false;
    }
    // The error of the failed step; only after a step returned false.
    std::unexpected<WireError> failure() const { return std::unexpected(*error_); }

private:
    template <class T, class U>
    bool take(WireResult<T>&& result, U& out) {
        if (!result) {
            return fail(std::move(result).error());
        }
        out = std::move(*result);
        return true;
    }

    WireReader& from_;
    std::optional<WireError> error_;
};

}  // namespace tablet_protocol
