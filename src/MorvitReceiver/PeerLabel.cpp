/*
 * Swaps a known product word at the start of a label for this program's name.
 */
#include "MorvitReceiver/PeerLabel.h"

#include <array>

namespace morvit_receiver {

std::string PeerLabel::display(std::string_view label) {
    static constexpr std::array<std::string_view, 3> prefixes{"Morvit ", "Quorvane ", "ZazoVev "};
    for (const std::string_view prefix : prefixes) {
        // "Morvit Studio" becomes "Vesk XT Studio"; a bare "Morvit " is kept.
        if (label.starts_with(prefix) && label.size() > prefix.size()) {
            return "Vesk XT " + std::string(label.substr(prefix.size()));
        }
    }
    return std::string(label);
}

}  // namespace morvit_receiver
