#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCore/ProbeCommandLine.h"
#include "MorvitReceiver/ReceiverPlatform.h"
#include "tools/tablet-probe/ProbeTool.h"

namespace tablet_probe {

// The QR code of a text drawn with half-block characters, two modules per
// character row, with a quiet zone of two modules; empty when it cannot be encoded.
std::vector<std::string> terminalQr(const std::string& text);

// `receive`: the receiver on the main display until a stop signal. Ctrl-C ends
// it with the cancelled status, SIGTERM and SIGHUP (an ordinary request to
// stop) with success, each after the clean stop.
ExitStatus receive(const duroro_daved_core::ReceiveOptions& options, const ProbeToolEnvironment& environment);

}  // namespace tablet_probe
