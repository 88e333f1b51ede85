#include "Platform/Preferences/PreferencesDocument.h"

#include <charconv>
#include <limits>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Preferences/Preferences.h"

namespace platform::preferences {

namespace {

using Json = nlohmann::json;

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view dataMember = "data";

int sextet(char c) {
    const std::size_t at = alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::optional<Value> fromJson(const Json& json, int depth) {
    switch (json.type()) {
        case Json::value_t::boolean:
            return Value::boolean(json.get<bool>());
        case Json::value_t::number_integer:
            return Value::integer(json.get<std::int64_t>());
        case Json::value_t::number_unsigned: {
            const auto whole = json.get<std::uint64_t>();
            if (whole > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return Value::integer(static_cast<std::int64_t>(whole));
        }
        case Json::value_t::number_float:
            return Value::real(json.get<double>());
        case Json::value_t::string: {
            const auto& text = json.get_ref<const std::string&>();
            if (text.size() > PreferenceLimits::maxValueBytes) {
                return std::nullopt;
            }
            return Value::text(text);
        }
        case Json::value_t::object: {
            if (json.size() != 1 || !json.contains(dataMember) || !json.at(dataMember).is_string()) {
                return std::nullopt;
            }
            auto bytes = PreferencesDocument::fromBase64(json.at(dataMember).get_ref<const std::string&>());
            if (!bytes || bytes->size() > PreferenceLimits::maxValueBytes) {
                return std::nullopt;
            }
            return Value::data(std::move(*bytes));
        }
        case Json::value_t::array: {
            if (depth >= PreferenceLimits::maxListDepth || json.size() > PreferenceLimits::maxListItems) {
                return std::nullopt;
            }
            List items;
            items.reserve(json.size());
            for (const Json& item : json) {
                // A list with one unreadable item is unreadable as a whole.
                std::optional<Value> converted = fromJson(item, depth + 1);
                if (!converted) {
                    return std::nullopt;
                }
                items.push_back(std::move(*converted));
            }
            return Value::list(std::move(items));
        }
        default:
            return std::nullopt;
    }
}

Json toJson(const Value& value) {
    struct Convert {
        Json operator()(bool v) const { return v; }
        Json operator()(std::int64_t v) const { return v; }
        Json operator()(double v) const { return v; }
        Json operator()(const std::string& v) const { return v; }
        Json operator()(const Data& v) const {
            return Json::object({{std::string(dataMember), PreferencesDocument::base64(v)}});
        }
        Json operator()(const List& v) const {
            Json array = Json::array();
            for (const Value& item : v) {
                array.push_back(toJson(item));
            }
            return array;
        }
    };
    return std::visit(Convert{}, value.variant());
}

// The byte-order mark a file may start with; the parser skips it.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Whether a number token is one the parser would refuse (a real number too
// large for a double, which fails the whole text) or read as another number
// (a whole number beyond 64 bits becomes a rounded real; a real too small for
// a double becomes zero). Anything that is not a JSON number is none of these.
bool unholdableNumber(std::string_view token) {
    std::size_t at = token.starts_with('-') ? 1 : 0;
    const auto digits = [&] {
        const std::size_t start = at;
        while (at < token.size() && token[at] >= '0' && token[at] <= '9') {
            ++at;
        }
        return at - start;
    };
    const std::size_t intStart = at;
    const std::size_t intDigits = digits();
    if (intDigits == 0 || (intDigits > 1 && token[intStart] == '0')) {
        return false;
    }
    bool whole = true;
    if (at < token.size() && token[at] == '.') {
        ++at;
        if (digits() == 0) {
            return false;
        }
        whole = false;
    }
    if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
        ++at;
        if (at < token.size() && (token[at] == '+' || token[at] == '-')) {
            ++at;
        }
        if (digits() == 0) {
            return false;
        }
        whole = false;
    }
    if (at != token.size()) {
        return false;
    }
    const char* const first = token.data();
    const char* const last = token.data() + token.size();
    if (whole) {
        // The parser holds whole numbers from the least 64-bit signed to the greatest unsigned one.
        std::int64_t asSigned = 0;
        std::uint64_t asUnsigned = 0;
        return std::from_chars(first, last, asSigned).ec != std::errc{} &&
               std::from_chars(first, last, asUnsigned).ec != std::errc{};
    }
    double real = 0;
    return std::from_chars(first, last, real).ec == std::errc::result_out_of_range;
}

// The text with each number the parser cannot hold replaced by null, which is
// valid wherever a number is: its member then reads as absent instead of failing
// the whole file or reading as another number, and its own text is still taken
// from the original. Returns nothing when there is no such number.
std::optional<std::string> unholdableNumbersAsNull(std::string_view text) {
    constexpr std::string_view numberChars = "0123456789+-.eE";
    std::string parseable;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\') {
                    ++at;
                }
            }
            ++at;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && numberChars.find(text[end]) != std::string_view::npos) {
            ++end;
        }
        if (unholdableNumber(text.substr(at, end - at))) {
            parseable.append(text.substr(copied, at - copied));
            parseable += "null";
            copied = end;
        }
        at = end;
    }
    if (copied == 0) {
        return std::nullopt;
    }
    parseable.append(text.substr(copied));
    return parseable;
}

// The members of a text already known to be one JSON object, each as its key
// token and its value exactly as written, in the order they appear.
std::vector<PreferencesDocument::RawMember> rawMembers(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r";
    std::size_t at = text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    const auto skipBlanks = [&] {
        while (at < text.size() && blanks.find(text[at]) != std::string_view::npos) {
            ++at;
        }
    };
    // Past the string token that starts at `at`.
    const auto skipString = [&] {
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\') {
                ++at;
            }
        }
        ++at;
    };
    // To the "," or "}" that ends the value starting at `at`.
    const auto skipValue = [&] {
        int depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                skipString();
                continue;
            }
            if (depth == 0 && (c == ',' || c == '}')) {
                return;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                --depth;
            }
            ++at;
        }
    };
    std::vector<PreferencesDocument::RawMember> members;
    skipBlanks();
    ++at;  // the object's "{"
    for (;;) {
        skipBlanks();
        if (at >= text.size() || text[at] != '"') {
            return members;
        }
        const std::size_t keyStart = at;
        skipString();
        PreferencesDocument::RawMember member;
        member.key = std::string(text.substr(keyStart, at - keyStart));
        skipBlanks();
        ++at;  // ":"
        skipBlanks();
        const std::size_t valueStart = at;
        skipValue();
        std::size_t valueEnd = at;
        while (valueEnd > valueStart && blanks.find(text[valueEnd - 1]) != std::string_view::npos) {
            --valueEnd;
        }
        member.value = std::string(text.substr(valueStart, valueEnd - valueStart));
        members.push_back(std::move(member));
        if (at < text.size() && text[at] == ',') {
            ++at;
        }
    }
}

}  // namespace

std::expected<PreferencesDocument::Decoded, std::string> PreferencesDocument::decode(std::string_view text) {
    if (text.size() > PreferenceLimits::maxFileBytes) {
        return std::unexpected("the file is larger than " + std::to_string(PreferenceLimits::maxFileBytes) +
                               " bytes");
    }
    const std::optional<std::string> parseable = unholdableNumbersAsNull(text);
    Json json = Json::parse(parseable ? std::string_view(*parseable) : text, nullptr, false);
    if (json.is_discarded()) {
        return std::unexpected(std::string("the file is not JSON"));
    }
    if (!json.is_object()) {
        return std::unexpected(std::string("the file is not a JSON object"));
    }
    Decoded decoded;
    for (const auto& [key, member] : json.items()) {
        if (!checkKey(key)) {
            continue;
        }
        if (std::optional<Value> value = fromJson(member, 0)) {
            decoded.values.insert_or_assign(key, std::move(*value));
        }
    }
    // The members left out above keep their text; a later duplicate of a key
    // wins, as it does for the parser.
    for (RawMember& raw : rawMembers(text)) {
        std::string key = Json::parse(raw.key).get<std::string>();
        if (decoded.values.contains(key)) {
            continue;
        }
        decoded.unread.insert_or_assign(std::move(key), std::move(raw));
    }
    return decoded;
}

std::string PreferencesDocument::encode(const ValueMap& values, const RawMembers& unread) {
    if (values.empty() && unread.empty()) {
        return "{}\n";
    }
    // Each member's text as a dump of the whole object writes it, one level in.
    std::map<std::string_view, std::string> members;
    for (const auto& [key, value] : values) {
        std::string text = Json(key).dump() + ": ";
        for (const char c : toJson(value).dump(2)) {
            text.push_back(c);
            if (c == '\n') {
                text += "  ";
            }
        }
        members.emplace(key, std::move(text));
    }
    for (const auto& [key, raw] : unread) {
        members.emplace(key, raw.key + ": " + raw.value);
    }
    std::string text = "{\n";
    bool first = true;
    for (const auto& [key, member] : members) {
        text += first ? "  " : ",\n  ";
        text += member;
        first = false;
    }
    return text + "\n}\n";
}

std::string PreferencesDocument::base64(const Data& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                    (left > 1 ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0U) |
                                    (left > 2 ? static_cast<std::uint32_t>(bytes[i + 2]) : 0U);
        text.push_back(alphabet[group >> 18 & 63]);
        text.push_back(alphabet[group >> 12 & 63]);
        text.push_back(left > 1 ? alphabet[group >> 6 & 63] : '=');
        text.push_back(left > 2 ? alphabet[group & 63] : '=');
    }
    return text;
}

std::optional<Data> PreferencesDocument::fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    Data bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t padding = last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0) : 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const int value = j < 4 - padding ? sextet(text[i + j]) : 0;
            if (value < 0 || (j >= 4 - padding && text[i + j] != '=')) {
                return std::nullopt;
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // Bits below the last whole byte must be zero, so each text has one reading.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (padding < 1) {
            bytes.push_back(static_cast<std::uint8_t>(group));
        }
    }
    return bytes;
}

}  // namespace platform::preferences
