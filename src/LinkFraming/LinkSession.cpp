/*
 * Drives one link end through its handshake and its life after it. Bytes enter through receive,
 * the frame decoder cuts them into payloads, and handle judges each payload by the current phase
 * and turns it into at most one event. Time enters separately through tick, which returns a reason
 * instead of an event. Both paths can move the phase to closed, and no code here leaves that phase
 * again, so a later receive or tick yields nothing.
 */
#include "LinkFraming/LinkSession.h"

#include <algorithm>
#include <ranges>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

namespace link_framing {

// Each alternative has its own lambda and there is no catch-all, so a reason added to the variant
// fails to compile until it gets a text here.
std::string LinkSession::CloseReason::describe() const {
    return std::visit(
        base::Overloaded{
            [](const VersionMismatch& c) {
                return base::CaseText("versionMismatch").field("peer", c.peer).str();
            },
            [](const Framing& c) { return base::CaseText("framing").printed(c.failure.describe()).str(); },
            [](const NotHello&) { return std::string("notHello"); },
            [](const WrongRole&) { return std::string("wrongRole"); },
            [](const DuplicateHello&) { return std::string("duplicateHello"); },
            [](const HelloTimeout&) { return std::string("helloTimeout"); },
            [](const Silent&) { return std::string("silent"); },
        },
        value_);
}

std::string LinkSession::Phase::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Closed& c) { return base::CaseText("closed").printed(c.reason.describe()).str(); },
            [](const AwaitingHello&) { return std::string("awaitingHello"); },
            [](const Open&) { return std::string("open"); },
        },
        value_);
}

std::string LinkSession::Event::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Payload& c) {
                // Only the size is printed, so the content of a payload stays out of the text.
                return base::CaseText("payload").printed(std::to_string(c.bytes.size()) + " bytes").str();
            },
            [](const Closed& c) { return base::CaseText("closed").printed(c.reason.describe()).str(); },
            [](const Opened&) { return std::string("opened"); },
        },
        value_);
}

// The hello time-out and the silence clock both start from the same reading, so lastHeard_ has a
// usable value before any payload arrives.
LinkSession::LinkSession(LinkHello::Role local, std::optional<base::Duration> silenceTimeoutNanos,
                         base::Instant now)
    : local_(local), silenceTimeoutNanos_(silenceTimeoutNanos), startedAt_(now), lastHeard_(now) {}

std::vector<std::uint8_t> LinkSession::helloFrame() const {
    // An 8-byte hello always fits a frame.
    return *LinkFrame::encode(LinkHello{local_, LinkHello::currentVersion}.encode());
}

std::vector<LinkSession::Event> LinkSession::receive(std::span<const std::uint8_t> bytes, base::Instant now) {
    std::vector<Event> events;
    // Bytes that arrive after the close are dropped here, before they reach the decoder.
    if (std::holds_alternative<Phase::Closed>(phase_.value())) {
        return events;
    }
    for (auto& payload : decoder_.feed(bytes)) {
        // Any complete payload counts as a sign of life, including a keepalive that yields no
        // event. A reading older than the stored one leaves the time as it is.
        lastHeard_ = std::max(lastHeard_, now);
        auto event = handle(std::move(payload));
        if (!event) {
            continue;
        }
        // This must be read before the event is moved into the list on the next line.
        const bool closes = std::holds_alternative<Event::Closed>(event->value());
        events.push_back(std::move(*event));
        if (closes) {
            // Payloads that came in the same batch behind the closing one are discarded, and a
            // decoder failure is not reported on top, so the closed event stays the last.
            return events;
        }
    }
    // The failure is looked at only after the decoded payloads were handled, so their events come
    // before the closed event.
    if (const auto& failure = decoder_.failure()) {
        const auto reason = CloseReason::framing(*failure);
        phase_ = Phase::closed(reason);
        events.push_back(Event::closed(reason));
    }
    return events;
}

// Returns nothing only for a keepalive on an open session. Expects a phase other than closed,
// which receive has checked.
std::optional<LinkSession::Event> LinkSession::handle(std::vector<std::uint8_t> payload) {
    const auto closeWith = [this](CloseReason reason) {
        phase_ = Phase::closed(reason);
        return Event::closed(reason);
    };
    // The first payload must be a hello; whatever fails to decode as one closes the session.
    if (std::holds_alternative<Phase::AwaitingHello>(phase_.value())) {
        const auto hello = LinkHello::decode(payload);
        if (!hello) {
            return closeWith(CloseReason::notHello());
        }
        // The role is judged before the version.
        if (hello->role == local_) {
            return closeWith(CloseReason::wrongRole());
        }
        if (hello->version != LinkHello::currentVersion) {
            return closeWith(CloseReason::versionMismatch(hello->version));
        }
        phase_ = Phase::open();
        return Event::opened();
    }
    // A second hello closes the session even if it equals the first.
    if (LinkHello::isHello(payload)) {
        return closeWith(CloseReason::duplicateHello());
    }
    if (std::ranges::equal(payload, LinkKeepalive::payload)) {
        return std::nullopt;
    }
    return Event::payload(std::move(payload));
}

// Reports a time-out once: the phase is then closed, neither branch matches on the next call, and
// the result is empty. With a start at 10 s, a tick at 11.9 s does nothing and one at 12 s closes
// with helloTimeout.
std::optional<LinkSession::CloseReason> LinkSession::tick(base::Instant now) {
    std::optional<CloseReason> reason;
    if (std::holds_alternative<Phase::AwaitingHello>(phase_.value())) {
        // A clock reading before the start counts as no time passed.
        if (now.since(startedAt_) >= helloTimeoutNanos) {
            reason = CloseReason::helloTimeout();
        }
    } else if (std::holds_alternative<Phase::Open>(phase_.value()) && silenceTimeoutNanos_) {
        if (now.since(lastHeard_) >= *silenceTimeoutNanos_) {
            reason = CloseReason::silent();
        }
    }
    if (reason) {
        phase_ = Phase::closed(*reason);
    }
    return reason;
}

void LinkSession::noteHeard(base::Instant now) {
    lastHeard_ = std::max(lastHeard_, now);
}

}  // namespace link_framing
