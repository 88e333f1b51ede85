// links: MorvitLink
// Decodes arbitrary bytes as a pen datagram; whatever decodes must encode back
// to the same bytes, and its history must follow the datagram's own rules; the
// in-place view must agree with it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "MorvitLink/DatagramFreshness.h"
#include "MorvitLink/PenDatagram.h"

using morvit_link::PenDatagram;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const auto datagram = PenDatagram::decode(input);
    const auto view = PenDatagram::decodeView(input);
    if (datagram.has_value() != view.has_value() || (!datagram && datagram.error() != view.error())) {
        std::abort();
    }
    if (!datagram) {
        return 0;
    }
    // The view reads the same fields in place.
    const auto state = view->penState();
    if (view->sequence() != datagram->sequence() || view->sentAt() != datagram->sentAt() ||
        state.data() != input.data() + PenDatagram::headerSize ||
        !std::equal(state.begin(), state.end(), datagram->penState().begin()) ||
        view->hasHistory() != datagram->history().has_value() ||
        (datagram->history() && view->historyCount() != datagram->history()->size())) {
        std::abort();
    }
    const auto bytes = datagram->encode();
    if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), input.begin())) {
        std::abort();
    }
    if (datagram->sequence() == 0 ||
        (datagram->history() && datagram->history()->size() > PenDatagram::maxHistory)) {
        std::abort();
    }
    // The freshness judge takes every decoded datagram without trouble.
    morvit_link::DatagramFreshness freshness;
    std::vector<morvit_link::DatagramFreshness::Earlier> earlier;
    if (datagram->history()) {
        for (const auto& entry : *datagram->history()) {
            earlier.push_back({entry.sequence, entry.sentAt});
        }
    }
    const auto admission =
        freshness.admitWithHistory(datagram->sequence(), datagram->sentAt(),
                                   base::Instant::fromNanoseconds(datagram->sentAt()), earlier);
    for (const std::size_t position : admission.recovered) {
        if (position >= earlier.size()) {
            std::abort();
        }
    }
    return 0;
}
