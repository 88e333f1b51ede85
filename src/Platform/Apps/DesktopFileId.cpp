#include "Platform/Apps/DesktopFileId.h"

#include <algorithm>
#include <cstddef>

namespace platform::apps {

bool isValidDesktopFileId(std::string_view id) {
    constexpr std::size_t kMaxBytes = 255;  // NAME_MAX: the id is also a file name
    if (id.size() > kMaxBytes || id.size() <= kDesktopSuffix.size() || !id.ends_with(kDesktopSuffix)) {
        return false;
    }
    char previous = '.';  // so a leading dot counts as an empty part
    for (const char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_' || c == '.';
        if (!allowed || (c == '.' && previous == '.')) {
            return false;
        }
        previous = c;
    }
    return true;
}

std::string linkIdOf(std::string_view desktopFileId) {
    std::string id(desktopFileId);
    std::ranges::replace(id, '_', '-');
    return id;
}

}  // namespace platform::apps
