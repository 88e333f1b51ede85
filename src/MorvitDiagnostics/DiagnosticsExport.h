#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "MorvitDiagnostics/DiagnosticsJson.h"
#include "MorvitDiagnostics/DiagnosticsReport.h"

namespace morvit_diagnostics {

// A set of texts looked up by string_view without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The audit that proves a diagnostics document holds nothing but what its
// format produces: member names from one allow-list, texts from another
// (versions and the creation stamp by their rules). Shared by both exports.
namespace DiagnosticsSanitizer {

// Issues beyond this many are not looked for.
inline constexpr std::size_t maxIssues = 32;
// Documents nested deeper than this are not read.
inline constexpr int maxDepth = 512;

// Every member name the report format uses, from a sample report that
// carries every optional member; built once.
const TextSet& allowedKeys();
// The format's fixed texts; built once.
const TextSet& allowedValues();

// Reads a document back as the audit sees it: none unless it is JSON whose
// top level is an object or an array.
std::optional<diagnostics_json::Json> parse(std::string_view bytes);

// The issues of a document under the report's allow-lists; ["not JSON"] when
// it cannot be read back.
std::vector<std::string> audit(std::string_view data);
// The same under other allow-lists.
std::vector<std::string> auditWith(std::string_view data, const TextSet& keys, const TextSet& values);

// The walk over one value at path (restored on return), appending issue
// texts: "<path>: key" for a refused member name, "<path>: text" for a
// refused text. Once 32 issues are held nothing more is examined.
void audit(const diagnostics_json::Json& value, std::string& path, const TextSet& keys, const TextSet& values,
           std::vector<std::string>& issues);

// Adds every member name of every object inside value.
void collectKeys(const diagnostics_json::Json& value, TextSet& keys);

}  // namespace DiagnosticsSanitizer

// Turns a report into the bytes of the shared file, under the size cap and
// the audit, and names the file.
namespace DiagnosticsExport {

inline constexpr std::size_t maxBytes = 2'000'000;
// What the diagnostics panel shows for any failure.
inline constexpr std::string_view refusalText = "The file could not be made safely, so nothing was shared.";

// Why a document was refused.
class Failure {
public:
    struct Unsafe {
        std::vector<std::string> issues{};
        bool operator==(const Unsafe&) const = default;
    };
    struct TooLarge {
        std::int64_t bytes = 0;
        bool operator==(const TooLarge&) const = default;
    };
    using Value = std::variant<Unsafe, TooLarge>;

    static Failure unsafe(std::vector<std::string> issues) { return Failure(Unsafe{std::move(issues)}); }
    static Failure tooLarge(std::int64_t bytes) { return Failure(TooLarge{bytes}); }

    const Value& value() const { return value_; }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    // unsafe(["$: key"]), tooLarge(2000001).
    std::string describe() const;
    bool operator==(const Failure&) const = default;

private:
    explicit Failure(Value value) : value_(std::move(value)) {}
    Value value_;
};

// The JSON writer could not write the document (a number that is not
// finite, a text that is not UTF-8).
struct EncoderError {
    std::string reason{};
    bool operator==(const EncoderError&) const = default;
};

using Error = std::variant<Failure, EncoderError>;

// Pretty-printed with sorted keys and "/" unescaped; refused when larger than
// 2,000,000 bytes or when the audit finds anything.
std::expected<std::string, Error> encode(const DiagnosticsReport& report);

// The same steps for any document under the given allow-lists.
std::expected<std::string, Error> encodeAudited(const diagnostics_json::Json& document, const TextSet& keys,
                                                const TextSet& values);

// "VediRU-diagnostics-2026-03-05-0704.json" from the report's creation date.
std::string fileName(WallTime created);

}  // namespace DiagnosticsExport

}  // namespace morvit_diagnostics
