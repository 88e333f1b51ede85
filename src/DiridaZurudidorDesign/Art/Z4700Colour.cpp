#include "DiridaZurudidorDesign/Art/Z4700Colour.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace dirida_zurudidor_design {
namespace {

// Spaces and tabs, and the other space separators; line breaks stay.
bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

// A whole piece as a decimal number, independent of the process locale.
std::optional<double> decimal(const QString& piece) {
    std::string text = piece.toStdString();
    if (!text.empty() && text.front() == '+') {
        text.erase(0, 1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

constexpr Z4700Colour black{0, 0, 0, 1};

}  // namespace

Z4700Colour Z4700Colour::parse(const QString& text) {
    const QString s = trimmedBlanks(text);
    if (s.startsWith(u'#') && s.size() == 7) {
        unsigned v = 0;
        for (qsizetype i = 1; i < 7; ++i) {
            const int digit = hexDigit(s[i]);
            if (digit < 0) {
                return black;
            }
            v = v * 16 + static_cast<unsigned>(digit);
        }
        return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, 1};
    }
    if (s.startsWith(QLatin1String("rgba(")) && s.endsWith(u')')) {
        const QString inner = s.mid(5, s.size() - 6);
        std::vector<double> numbers;
        for (const QString& piece : inner.split(u',', Qt::SkipEmptyParts)) {
            if (const auto number = decimal(trimmedBlanks(piece))) {
                numbers.push_back(*number);
            }
        }
        if (numbers.empty()) {
            return black;
        }
        const auto at = [&](std::size_t i, double otherwise) {
            return i < numbers.size() ? numbers[i] : otherwise;
        };
        return {numbers[0] / 255, at(1, 0) / 255, at(2, 0) / 255, at(3, 1)};
    }
    return black;
}

QColor Z4700Colour::toQColor() const {
    const auto unit = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(unit(r)), static_cast<float>(unit(g)),
                            static_cast<float>(unit(b)), static_cast<float>(unit(a)));
}

}  // namespace dirida_zurudidor_design
