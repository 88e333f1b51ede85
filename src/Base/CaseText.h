#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Builds the printed form of an enumeration case with associated values, as
// error and reason texts show them in close reasons and log lines:
//   CaseText("unknownType").value(14)                          -> unknownType(14)
//   CaseText("wrongLength").field("expected", 4).field("actual", 5)
//                                                              -> wrongLength(expected: 4, actual: 5)
//   CaseText("invalidField").value("goodbye")                  -> invalidField("goodbye")
//   CaseText("badTag")                                         -> badTag
// Texts are quoted with \" \\ \n \r \t and \u{..} escapes for other controls;
// reals print in their shortest round-trip form with ".0" when integral.
class CaseText {
public:
    explicit CaseText(std::string_view name) : text_(name) {}

    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) CaseText& value(T number) {
        return append({}, integer(number));
    }
    CaseText& value(bool flag) { return append({}, flag ? "true" : "false"); }
    CaseText& value(double number) { return append({}, real(number)); }
    CaseText& value(std::string_view text) { return append({}, quoted(text)); }
    CaseText& value(const char* text) { return value(std::string_view(text)); }
    // A value already in printed form (a nested case, a type name).
    CaseText& printed(std::string_view text) { return append({}, std::string(text)); }

    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) CaseText& field(std::string_view label,
                                                                               T number) {
        return append(label, integer(number));
    }
    CaseText& field(std::string_view label, bool flag) { return append(label, flag ? "true" : "false"); }
    CaseText& field(std::string_view label, double number) { return append(label, real(number)); }
    CaseText& field(std::string_view label, std::string_view text) { return append(label, quoted(text)); }
    CaseText& field(std::string_view label, const char* text) { return field(label, std::string_view(text)); }
    CaseText& printedField(std::string_view label, std::string_view text) {
        return append(label, std::string(text));
    }

    std::string str() const { return hasValues_ ? text_ + ")" : text_; }
    operator std::string() const { return str(); }

    static std::string quoted(std::string_view text);
    static std::string real(double number);

private:
    template <std::integral T>
    static std::string integer(T number) {
        if constexpr (std::is_signed_v<T>) {
            return signedText(static_cast<std::int64_t>(number));
        } else {
            return unsignedText(static_cast<std::uint64_t>(number));
        }
    }
    static std::string signedText(std::int64_t number);
    static std::string unsignedText(std::uint64_t number);

    CaseText& append(std::string_view label, const std::string& printedValue);

    std::string text_;
    bool hasValues_ = false;
};

}  // namespace base
