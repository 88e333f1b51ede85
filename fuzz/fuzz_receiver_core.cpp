// The receiver core's entry point takes payloads straight from the wire. The
// input is cut into payloads (a length byte, then that many bytes; the top bit
// of the length byte picks one of two endpoints on different routes); each
// payload goes through handle, time moves on and tick runs. Any input must be
// handled without a crash, and stopping must leave nothing held.
// links: DuroroDavedCore

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "DuroroDavedCore/SpikeReceiverCore.h"

namespace {

using namespace duroro_daved_core;

class NullSink : public TabletEventSink {
public:
    SinkOutcome post(const ProbeEvent&) override { return SinkResult::posted; }
    std::optional<ScreenPoint> pointerLocation() override { return ScreenPoint{960, 540}; }
    SinkOutcome postInput(const SyntheticInput&) override { return SinkResult::posted; }
    KeyModifiers heldModifiers() override { return {}; }
    SinkOutcome postStrokes(const TypingStroke&) override { return SinkResult::posted; }
    SinkOutcome postScroll(const ScrollWheelInput&) override { return SinkResult::posted; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NullSink sink;
    SpikeReceiverCore<std::uint32_t> core(sink, SpikeReceiverLimits{}, 0, 0, 1920, 1080,
                                          {"org.example.Paint.desktop"});
    base::Instant now = base::Instant() + base::Duration::seconds(1);
    core.admit(1, now, SpikeLinkRoute::usb);
    core.admit(2, now, SpikeLinkRoute::wifi);

    const std::span<const std::uint8_t> input(data, size);
    std::size_t offset = 0;
    while (offset < input.size()) {
        const std::uint8_t header = input[offset++];
        const std::uint32_t endpoint = (header & 0x80) != 0 ? 2 : 1;
        const std::size_t length = std::min<std::size_t>(header & 0x7F, input.size() - offset);
        core.handle(input.subspan(offset, length), endpoint, now);
        offset += length;
        now += base::Duration::milliseconds(4);
        if (offset % 5 == 0) {
            core.tick(now);
            core.stepTyping(now, SystemSuspension::Observed{});
            core.stepScrollMomentum(now);
        }
    }
    core.stop();
    if (core.holdsSomething()) {
        std::abort();
    }
    return 0;
}
