#pragma once

#include <QString>
#include <string_view>

namespace dirida_zurudidor::settings_views {

// The library's UTF-8 texts as Qt strings.
inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace dirida_zurudidor::settings_views
