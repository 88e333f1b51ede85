#pragma once

#include <string>
#include <string_view>

namespace morvit_receiver {

// The name shown for the label an iPad announces: a label that begins with one
// of the product family's own words shows this program's name in its place. The
// windows and the receiver's log lines name an iPad by it alike.
struct PeerLabel {
    PeerLabel() = delete;

    // "Morvit ", "Quorvane " and "ZazoVev " are tried in that order; the first
    // that begins the label and is shorter than it is replaced by "Vesk XT ".
    // Case-sensitive; any other label comes back unchanged.
    static std::string display(std::string_view label);
};

}  // namespace morvit_receiver
