/*
 * Turns what the receiver logs and reports into lines for someone running it from a terminal.
 * toolHint is a stateless lookup by phrase. RoutesLine::next builds the sentence for the whole
 * status it is given and compares it with the last one said, so a caller can pass every status and
 * print only what comes back.
 */
#include "tools/tablet-probe/ReceiveSupport.h"

#include <array>
#include <tuple>
#include <utility>

#include "DiridaZurudidorCore/CompanionStatus.h"

namespace tablet_probe {

std::optional<std::string> toolHint(std::string_view logText) {
    struct Hint {
        std::string_view marks;
        std::string_view hint;
    };
    // Searched in order, and the first mark found wins, so a text holding two marks gets the
    // earlier hint. A mark must match the receiver's wording exactly: if that is reworded, the
    // hint silently disappears.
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

RoutesLine::RoutesLine(bool usb, bool wifi, std::string posting, bool keyring)
    : usb_(usb), wifi_(wifi), posting_(std::move(posting)), keyring_(keyring) {}

std::optional<std::string> RoutesLine::next(const morvit_receiver::ReceiverStatus& status) {
    using Transport = morvit_receiver::ReceiverStatus::Transport;
    using Starting = dirida_zurudidor_core::StartingRoutes;
    const auto starting = Starting::of(status);
    const bool waits = starting && starting->wait == Starting::Wait::keyring;
    // The routes that do not wait for the keyring, in the order the windows name them.
    std::string receiving;
    for (const auto& [on, transport, name] :
         {std::tuple{usb_, &status.usb, "USB"}, std::tuple{wifi_, &status.wifi, "Wi-Fi"}}) {
        // Only a route still starting during a keyring wait is left out: with both asked for and
        // USB in that state, receiving becomes "Wi-Fi".
        if (on && !(waits && transport->template is<Transport::Starting>())) {
            receiving += (receiving.empty() ? "" : " and ") + std::string(name);
        }
    }
    std::string line;
    if (receiving.empty() && waits) {
        line = keyring_ ? starting->detail() : "Starting " + starting->routes;
    } else {
        line = "Receiving on " + receiving + " with " + posting_;
        if (waits) {
            line +=
                "; " + starting->routes + (keyring_ ? " starts once your keyring answers" : " starts next");
        }
    }
    // Compared without the ending, which differs between the first line and later ones; with it,
    // an unchanged status would be said twice.
    if (line == said_) {
        return std::nullopt;
    }
    const bool first = !said_;
    said_ = line;
    return line + (first ? "; Ctrl-C stops." : ".");
}

}  // namespace tablet_probe
