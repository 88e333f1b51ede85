/*
 * Converts typed values to JSON and back, reporting a mismatch as a typed error. encode and decode
 * choose their branch at compile time from the value's type and call themselves for vector
 * elements, while records are handled by their own toJson and fromJson. A record's fromJson builds
 * an ObjectReader over the document, reads its members through required or optional, and passes
 * the filled record to finish. The reader's one piece of changing state is the first error: once
 * it is set, later reads do nothing and return empty values, so callers need no check between
 * reads.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Base/EnumCases.h"
#include "MorvitDiagnostics/LatencyStats.h"
#include "TabletProtocol/PencilSample.h"

// The JSON forms of the diagnostics records. Documents use nlohmann::json, whose
// objects keep their members sorted by name, the order the shared files are
// written in. An absent optional member is left out, never written as null.
namespace morvit_diagnostics::diagnostics_json {

using Json = nlohmann::json;
using tablet_protocol::JsonDecodingError;
template <class T>
using JsonResult = tablet_protocol::JsonResult<T>;

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// An enum qualifies when rawValue called on it gives text. Another kind of enum passed to decode
// falls through to T::fromJson, which cannot compile for an enum.
template <class T>
concept TextEnum = std::is_enum_v<T> && requires(T value) {
    { rawValue(value) } -> std::convertible_to<std::string_view>;
};

template <class T>
Json encode(const T& value) {
    if constexpr (TextEnum<T>) {
        return Json(std::string(rawValue(value)));
    } else if constexpr (std::is_same_v<T, LatencyStats>) {
        // LatencyStats writes an insertion-ordered document. The conversion rebuilds it with
        // sorted members, so count is followed by maxMs, p50Ms and p95Ms.
        return Json(value.toJson());
    } else if constexpr (IsVector<T>::value) {
        // Starting from an explicit array makes an empty vector come out as []. A default Json
        // would be null, which decode rejects for a vector.
        Json array = Json::array();
        for (const auto& element : value) {
            array.push_back(encode(element));
        }
        return array;
    } else if constexpr (requires { value.toJson(); }) {
        return value.toJson();
    } else {
        return Json(value);
    }
}

// Adds the member when the value is present.
template <class T>
void put(Json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = encode(*value);
    }
}

// Reads one value of a document; errors carry the member's name.
template <class T>
JsonResult<T> decode(const Json& value, std::string_view key) {
    const auto fail = [&](JsonDecodingError::Reason reason) {
        return std::unexpected(JsonDecodingError{reason, std::string(key)});
    };
    using Reason = JsonDecodingError::Reason;
    // C++ counts bool as an integral type, so it has to be picked out before the integer branch.
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) {
            return fail(Reason::typeMismatch);
        }
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!value.is_number_integer()) {
            return fail(Reason::typeMismatch);
        }
        // The two kinds of stored integer are range-checked in their own type before the cast. For
        // a 32-bit unsigned T, 4294967296 is above the maximum and gives dataCorrupted instead of
        // wrapping to 0.
        if (value.is_number_unsigned()) {
            const auto raw = value.get<std::uint64_t>();
            if (raw > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return fail(Reason::dataCorrupted);
            }
            return static_cast<T>(raw);
        }
        const auto raw = value.get<std::int64_t>();
        // The minimum is compared as signed, so -1 fails for an unsigned T, whose minimum is 0.
        // The maximum is compared as unsigned, and only for positive values, because a 64-bit
        // unsigned maximum does not fit in int64_t.
        if (raw < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (raw > 0 && static_cast<std::uint64_t>(raw) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
            return fail(Reason::dataCorrupted);
        }
        return static_cast<T>(raw);
    } else if constexpr (std::is_same_v<T, double>) {
        // Whole numbers pass as well, so a double written as 3 is read as 3.0.
        if (!value.is_number()) {
            return fail(Reason::typeMismatch);
        }
        return value.get<double>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) {
            return fail(Reason::typeMismatch);
        }
        return value.get<std::string>();
    } else if constexpr (TextEnum<T>) {
        if (!value.is_string()) {
            return fail(Reason::typeMismatch);
        }
        const auto found = base::fromRaw<T>(value.get_ref<const std::string&>());
        if (!found) {
            return fail(Reason::dataCorrupted);
        }
        return *found;
    } else if constexpr (std::is_same_v<T, LatencyStats>) {
        // fromJson takes the ordered document type, hence the conversion. Only the reason of its
        // error is kept; the key reported is this member's, not the inner one.
        auto stats = LatencyStats::fromJson(nlohmann::ordered_json(value));
        if (!stats) {
            return fail(stats.error().reason);
        }
        return *stats;
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) {
            return fail(Reason::typeMismatch);
        }
        T out;
        out.reserve(value.size());
        for (const Json& element : value) {
            // Elements are decoded under the vector's own key, so a bad element is reported by
            // that name without its index. The first failure discards the elements read so far.
            auto decoded = decode<typename T::value_type>(element, key);
            if (!decoded) {
                return std::unexpected(decoded.error());
            }
            out.push_back(std::move(*decoded));
        }
        return out;
    } else {
        // The record's error passes through unchanged and so names the inner member, not key.
        return T::fromJson(value);
    }
}

// Reads the members of one object, keeping the first error; the record is
// returned by finish only when every read succeeded.
class ObjectReader {
public:
    explicit ObjectReader(const Json& object) : object_(object) {
        if (!object.is_object()) {
            error_ = JsonDecodingError{JsonDecodingError::Reason::notAnObject, ""};
        }
    }

    template <class T>
    T required(const char* key) {
        // Leaving the first error in place makes the order of the reads decide which problem is
        // reported. T must be default-constructible for the placeholder returned here.
        if (error_) {
            return T{};
        }
        const auto found = object_.find(key);
        if (found == object_.end()) {
            error_ = JsonDecodingError{JsonDecodingError::Reason::keyNotFound, key};
            return T{};
        }
        return take(decode<T>(*found, key));
    }

    // A missing member and null both read as absent.
    template <class T>
    std::optional<T> optional(const char* key) {
        if (error_) {
            return std::nullopt;
        }
        const auto found = object_.find(key);
        if (found == object_.end() || found->is_null()) {
            return std::nullopt;
        }
        auto decoded = decode<T>(*found, key);
        if (!decoded) {
            error_ = decoded.error();
            return std::nullopt;
        }
        return std::move(*decoded);
    }

    template <class T>
    JsonResult<T> finish(T value) const {
        if (error_) {
            return std::unexpected(*error_);
        }
        return value;
    }

private:
    template <class T>
    T take(JsonResult<T> decoded) {
        if (!decoded) {
            error_ = decoded.error();
            return T{};
        }
        return std::move(*decoded);
    }

    // Held by reference, so the document must outlive the reader.
    const Json& object_;
    std::optional<JsonDecodingError> error_;
};

}  // namespace morvit_diagnostics::diagnostics_json
