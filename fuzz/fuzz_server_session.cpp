// links: MorvitLink
// Drives the computer's link session with arbitrary control bytes, datagrams,
// timer ticks and host answers, read as a script from the input. The session
// must never crash, must report closed exactly once and nothing after it, and
// must hand on only 36-byte pen states, the same whether as copies or views.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "MorvitLink/LinkServerSession.h"
#include "MorvitLink/PairingOffer.h"

using namespace morvit_link;

namespace {

// Every byte takes the seed, so different seeds give unequal fingerprints and the same seed gives
// the same one on each run.
PeerFingerprint fingerprint(std::uint8_t seed) {
    std::array<std::uint8_t, PeerFingerprint::length> bytes{};
    bytes.fill(seed);
    return PeerFingerprint(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One setup byte and at least one script byte are needed; without this check, `size - 1` would
    // wrap for an empty input.
    if (size < 2) {
        return 0;
    }
    // Bit 0 decides whether a channel is bound at all; bits 1 and 2 count only if it is. For
    // example, 0x03 binds with 32 bytes and false, 0x05 with 31 bytes and true.
    const std::uint8_t setup = data[0];
    std::span<const std::uint8_t> script(data + 1, size - 1);
    base::Instant now = base::Instant::fromNanoseconds(1'000'000'000);
    LinkServerSession session(now, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    if ((setup & 1) != 0) {
        session.bindChannel(fingerprint(0xAA), fingerprint(0xBB), Bytes((setup & 2) != 0 ? 32 : 31, 0x99),
                            (setup & 4) != 0);
    }
    int closedEvents = 0;
    // The count outlives each call, so an event after Closed aborts whether it comes in the same
    // batch or a later one. The test runs before the increment, which also catches a second
    // Closed.
    const auto take = [&](const LinkServerSession::Events& events) {
        for (const auto& event : events) {
            if (closedEvents > 0) {
                std::abort();  // nothing after closed
            }
            if (event.is<LinkServerSession::Event::Closed>()) {
                ++closedEvents;
            }
            if (const auto* pen = event.as<LinkServerSession::Event::Pen>();
                pen && pen->penState.size() != 36) {
                std::abort();
            }
        }
    };
    // Each step is an op byte, a length byte and a body cut to what remains: 03 0A 01 gives op 3
    // with a one-byte body. At least two bytes go per step, so the loop ends, and a lone last byte
    // is ignored.
    while (script.size() >= 2) {
        const std::uint8_t op = script[0];
        const std::size_t length = std::min<std::size_t>(script[1], script.size() - 2);
        const auto body = script.subspan(2, length);
        script = script.subspan(2 + length);
        // The remainder uses the low three bits, leaving bit 3 free as a choice within a case: op
        // 4 passes false to admit, op 12 passes true.
        switch (op % 8) {
            case 0:
            case 1:
                take(session.receiveControl(body, now));
                break;
            case 2: {
                // The road that hands on views must judge exactly as the one
                // that copies, its views lying inside the datagram.
                LinkServerSession twin = session;
                // The twin is copied before either call, so both start from the same state; only
                // `session` carries on to later steps.
                const auto views = twin.receivePenStates(body, now);
                const auto outcome = session.receiveDatagram(body, now);
                const auto copies = outcome.payloads();
                if (views.size() != copies.size() || twin.lastTimings() != session.lastTimings() ||
                    !(twin.metrics() == session.metrics())) {
                    std::abort();
                }
                // The counts were found equal above, so `copies[k]` is in range.
                for (std::size_t k = 0; k < views.size(); ++k) {
                    if (!std::equal(views[k].begin(), views[k].end(), copies[k].begin(), copies[k].end()) ||
                        views[k].data() < body.data() ||
                        views[k].data() + views[k].size() > body.data() + body.size()) {
                        std::abort();
                    }
                }
                for (const Bytes& state : outcome.payloads()) {
                    if (state.size() != 36) {
                        std::abort();
                    }
                }
                if (outcome.payloads().size() > 0 &&
                    session.lastTimings().size() > outcome.payloads().size()) {
                    std::abort();
                }
                break;
            }
            case 3:
                // Time only moves forward, by 50 ms per body byte: 20 bytes make one second, and
                // an empty body ticks at an unchanged time.
                now += base::Duration::milliseconds(length * 50);
                take(session.tick(now));
                break;
            case 4:
                take(session.admit((op & 8) != 0, now));
                break;
            case 5:
                take(session.probePath(now));
                break;
            case 6:
                take(session.answerPairingRequest(
                    (op & 8) != 0 ? PairingAvailability::open()
                                  : PairingAvailability::lockedOut(base::Duration::milliseconds(length)),
                    Bytes(body.begin(), body.end())));
                take(session.answerAllowRequest(std::nullopt, Bytes(body.begin(), body.end())));
                break;
            case 7:
                take(session.sendAllowResult(
                    (op & 8) != 0 ? std::nullopt : std::optional(AllowResult::declined()), now));
                take(session.finishPairing(PairingVerdict::refused(PairResult::noOffer())));
                break;
        }
        // This runs after every op, including datagrams, whose outcome never passes through
        // `take`; a datagram that closed the session would therefore abort here.
        if (session.isClosed() != (closedEvents == 1)) {
            std::abort();
        }
    }
    // Closing an already closed session must yield no events, while an open one must yield its
    // single Closed here; either way the count ends at one.
    take(session.close(ControlRecord::GoodbyeReason::shutdown));
    if (closedEvents != 1) {
        std::abort();
    }
    return 0;
}
