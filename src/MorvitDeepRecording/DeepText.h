#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvit_deep_recording {

// The clipping rule for every free text a recording writes.
struct DeepText {
    DeepText() = delete;

    // Drops control and format characters (Cc, Cf), trims blanks (Zs and tab)
    // at both ends, and keeps at most `max` user-perceived characters. Nothing
    // left, or text that is not UTF-8, gives no text. A cut text may end in a
    // blank: trimming is not repeated after cutting.
    static std::optional<std::string> clip(const std::optional<std::string>& text, std::size_t max);
    static std::optional<std::string> clip(std::string_view text, std::size_t max);
    static std::optional<std::string> clip(const char* text, std::size_t max) { return clip(std::string_view(text), max); }
};

}  // namespace morvit_deep_recording
