#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCore/ProbeCommandLine.h"
#include "MorvitReceiver/ReceiverPlatform.h"
#include "tools/tablet-probe/ProbeTool.h"

namespace tablet_probe {

// The receiver's platform readings on Linux.

// The main display and the span of all displays from RandR, in X pixels (one
// point per pixel); without a display server, a text that says so.
class RandrDisplays final : public morvit_receiver::DisplayReader {
public:
    explicit RandrDisplays(const char* displayName) : displayName_(displayName) {}
    std::expected<morvit_receiver::DisplayGeometry, std::string> read() override;

private:
    const char* displayName_;
};

// The desktop's natural-scrolling setting where one can be read, else off.
class DesktopScrolling final : public morvit_receiver::ScrollDirectionReader {
public:
    bool naturalScrolling() override;
};

// The associated wireless station through nl80211, as a band and a signal.
class Nl80211Radio final : public morvit_receiver::RadioReader {
public:
    std::optional<morvit_link::RadioReading> read() override;
};

// The QR code of a text drawn with half-block characters, two modules per
// character row, with a quiet zone of two modules; empty when it cannot be encoded.
std::vector<std::string> terminalQr(const std::string& text);

// `receive`: the receiver on the main display until a stop signal. Ctrl-C ends
// it with the cancelled status, SIGTERM and SIGHUP (an ordinary request to
// stop) with success, each after the clean stop.
ExitStatus receive(const duroro_daved_core::ReceiveOptions& options, const ProbeToolEnvironment& environment);
// `trust list` and `trust forget`: the receiver's trusted-iPad list in the key store.
// Forgetting erases whatever is stored, a damaged list included, and is refused
// while a receiver runs (it would keep and save back the iPads it trusts).
ExitStatus trust(duroro_daved_core::TrustAction action, const ProbeToolEnvironment& environment);

}  // namespace tablet_probe
