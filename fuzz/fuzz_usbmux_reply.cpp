// links: MorvitUSB
// Feeds arbitrary bytes to the usbmuxd packet reader and reply parser, and to
// the listen session and the tunnel that sit on top of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "MorvitUSB/UsbTunnel.h"
#include "MorvitUSB/UsbmuxListenSession.h"
#include "MorvitUSB/UsbmuxProtocol.h"

using namespace morvit_usb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    // The whole input as one packet payload.
    (void)UsbmuxReply::parse(input);

    // The input as a stream of packets.
    UsbmuxPacketDecoder decoder;
    std::span<const std::uint8_t> source = input;
    while (!source.empty()) {
        const auto before = source.size();
        const auto packet = decoder.push(source);
        if (packet && *packet) {
            if ((*packet)->payload.empty() || (*packet)->payload.size() > UsbmuxHeader::maxLength) {
                std::abort();
            }
            (void)UsbmuxReply::parse((*packet)->payload);
        }
        // A call consumes bytes, and returns nothing only once the source is used up.
        if (source.size() >= before || (packet && !*packet && !source.empty())) {
            std::abort();
        }
    }

    UsbmuxListenSession listen;
    (void)listen.receive(input);

    UsbTunnel tunnel(base::Instant{});
    const auto events = tunnel.receive(input, base::Instant::fromNanoseconds(1));
    // Every ending reads as a text.
    for (const auto& event : events) {
        (void)event.describe();
    }
    if (const auto reason = tunnel.tick(base::Instant{} + UsbTunnel::connectTimeoutNanos)) {
        (void)reason->describe();
    }
    return 0;
}
