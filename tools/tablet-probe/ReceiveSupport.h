#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "MorvitReceiver/ReceiverStatus.h"

// The tool's own way beside receiver texts written for the application's controls.
namespace tablet_probe {

// The line the tool prints after a receiver log text written for the
// application's controls: how to do the same with this tool. None for other texts.
std::optional<std::string> toolHint(std::string_view logText);

// What the tool says of its routes, as the receiver's status shows them: while
// the start waits for the keyring, which routes wait ("Waiting for your
// keyring to start USB and Wi-Fi"); then where it receives, with the way it
// posts input, and which route still waits. A line only when it says
// something new; the first one ends with how to stop. Where no keyring can
// answer (no session bus), the start waits only for the key files, and the
// lines say the routes start.
class RoutesLine {
public:
    // usb, wifi: the routes asked for; posting: how input is posted ("XTest");
    // keyring: a keyring may answer for the keys (the session has a bus).
    RoutesLine(bool usb, bool wifi, std::string posting, bool keyring = true);
    std::optional<std::string> next(const morvit_receiver::ReceiverStatus& status);

private:
    bool usb_;
    bool wifi_;
    std::string posting_;
    bool keyring_;
    // The last line said, without its end.
    std::optional<std::string> said_;
};

}  // namespace tablet_probe
