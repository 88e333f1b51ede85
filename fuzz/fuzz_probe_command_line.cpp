// links: DuroroDavedCore
//
// Input: the arguments of one command line, separated by NUL bytes. The
// parser must answer every list with a command or a typed error, and what it
// accepts must hold the ranges it promises.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DuroroDavedCore/ProbeCommandLine.h"
#include "DuroroDavedCore/ProbeLimits.h"

using namespace duroro_daved_core;

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back().push_back(static_cast<char>(data[i]));
        }
    }
    if (size == 0) {
        arguments.clear();
    }

    const auto command = ProbeCommandLine::parse(arguments);
    if (!command) {
        require(!describe(command.error()).empty());
    } else if (const auto* stroke = command->as<ProbeCommand::Stroke>()) {
        const ProbeConfiguration& c = stroke->options.configuration;
        // Accepted options always form a valid configuration.
        require(
            ProbeConfiguration::make(c.countdownSeconds, c.hoverSeconds, c.strokeSeconds, c.rateHz, c.margin)
                .has_value());
        require(c.interval() >= base::Duration::nanoseconds(2'083'333) &&
                c.interval() <= base::Duration::nanoseconds(33'333'334));
        if (stroke->options.rect) {
            const DisplayRect& r = *stroke->options.rect;
            require(std::isfinite(r.x) && std::isfinite(r.y) && r.width > 0 && r.height > 0);
        }
    } else if (const auto* usb = command->as<ProbeCommand::UsbDevices>()) {
        require(usb->seconds >= 1 && usb->seconds <= 600);
    } else if (const auto* receive = command->as<ProbeCommand::Receive>()) {
        const ReceiveOptions& o = receive->options;
        require(o.usb || o.wifi);
        require(!o.name || (!o.name->empty() && o.name->front() != '-' && o.wifi));
    }

    // The rect parser alone, on the whole input as one value.
    if (!arguments.empty()) {
        const auto rect = StrokeOptions::parseRect(arguments.front());
        require(!rect || (rect->width > 0 && rect->height > 0));
    }
    return 0;
}
