#include "tools/tablet-probe/ReceiveSupport.h"

#include <array>

namespace tablet_probe {

std::optional<std::string> toolHint(std::string_view logText) {
    struct Hint {
        std::string_view marks;
        std::string_view hint;
    };
    static constexpr std::array<Hint, 5> hints{{
        {"Choose Forget all iPads",
         "With this tool: stop it (Ctrl-C), run tablet-probe trust forget, then start it again."},
        {"Settings \u203A iPad",
         "This tool does not pair a cable iPad: pair it over Wi-Fi with the code first (tablet-probe "
         "receive --pair); the cable then works at once."},
        {"Choose Pair an iPad on this computer",
         "With this tool: start it with tablet-probe receive --pair to show a pairing code."},
        {"the code this computer shows", "This computer's code and QR code are printed below."},
        {"needs the owner's OK",
         "With this tool: unlock the login keyring (Secret Service), then start tablet-probe receive again."},
    }};
    for (const Hint& each : hints) {
        if (logText.find(each.marks) != std::string_view::npos) {
            return std::string(each.hint);
        }
    }
    return std::nullopt;
}

}  // namespace tablet_probe
