// links: DuroroDavedCore
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "DuroroDavedCore/SpikePenOutput.h"

namespace {

using namespace duroro_daved_core;

// Accepts everything and checks that what it is handed is postable.
class CheckingSink : public TabletEventSink {
public:
    SinkOutcome post(const ProbeEvent& event) override {
        const PenSample& s = event.sample;
        if (!std::isfinite(s.location.x) || !std::isfinite(s.location.y) ||
            !(s.pressure >= 0 && s.pressure <= 1) || s.tabletPoint.x < 0 || s.tabletPoint.x > 32767 ||
            s.tabletPoint.y < 0 || s.tabletPoint.y > 32767) {
            __builtin_trap();
        }
        (void)encoder.encode(event);
        return SinkResult::posted;
    }
    std::optional<ScreenPoint> pointerLocation() override { return ScreenPoint{100, 100}; }
    SinkOutcome postInput(const SyntheticInput&) override { return SinkResult::posted; }
    KeyModifiers heldModifiers() override { return {}; }
    SinkOutcome postStrokes(const TypingStroke&) override { return SinkResult::posted; }
    SinkOutcome postScroll(const ScrollWheelInput&) override { return SinkResult::posted; }

    ProbeEventEncoder encoder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto packet = SpikePacket::decode(bytes);
    if (QuicLanePolicy::isPenPacket(bytes) != packet.has_value()) {
        __builtin_trap();
    }
    if (!packet) {
        (void)packet.error().describe();
        return 0;
    }
    // Re-encoding keeps every field; only the reserved byte and the unused flag bits are dropped.
    if (SpikePacket::decode(packet->encode()) != *packet) {
        __builtin_trap();
    }
    // A run of packets through the pen output, with the packet's own bytes as the sequence source.
    static SpikePenOutput output(DisplayRect{0, 0, 1920, 1080},
                                 tablet_mapping::MappingSettings::defaultValue());
    static CheckingSink sink;
    static base::Instant now;
    now += base::Duration::milliseconds(4);
    (void)output.handle(*packet, now, sink);
    (void)output.releaseIfQuiet(now, base::Duration::milliseconds(350), sink);
    return 0;
}
