/*
 * Turns the bytes read on one Connect connection into events, moving through three phases: waiting
 * for the Connect result, running the link session, and closed. receive feeds the packet decoder
 * until a whole reply is there, then hands whatever follows it to the session, whose events
 * receiveStream translates. The owner passes in the bytes and the time, and tick ends a wait that
 * has lasted too long. Both calls can close the tunnel, and from then on neither reports anything
 * more.
 */
#include "MorvitUSB/UsbTunnel.h"

#include "Base/Overloaded.h"

namespace morvit_usb {

namespace {

using base::Overloaded;
using link_framing::LinkHello;
using link_framing::LinkSession;

}  // namespace

std::string UsbTunnel::CloseReason::describe() const {
    return std::visit(
        Overloaded{
            [](const MalformedReply& c) { return "malformed usbmuxd reply: " + c.error.describe(); },
            [](const AnsweredAnotherRequest&) { return std::string("usbmuxd answered another request"); },
            [](const UnexpectedReply& c) {
                return "usbmuxd sent " + c.reply.describe() + " instead of a Connect result";
            },
            [](const ConnectRefused& c) { return "usbmuxd Connect failed: " + c.result.describe(); },
            [](const NoConnectResult&) { return std::string("no Connect result from usbmuxd"); },
            [](const StreamClosed& c) { return "stream closed: " + c.reason.describe(); },
        },
        value_);
}

std::string UsbTunnel::Event::describe() const {
    return std::visit(
        Overloaded{
            [](const Payload& c) { return "payload(" + std::to_string(c.bytes.size()) + " bytes)"; },
            [](const Closed& c) { return "closed(" + c.reason.describe() + ")"; },
            [](const TunnelOpen&) { return std::string("tunnelOpen"); },
            [](const Opened&) { return std::string("opened"); },
        },
        value_);
}

UsbTunnel::UsbTunnel(base::Instant now) : phase_(Phase::AwaitingResult{}), startedAt_(now) {}

std::vector<std::uint8_t> UsbTunnel::macHelloFrame() {
    // The frame comes from a throwaway session, so the tunnel's own session and its time-outs are
    // not affected.
    return LinkSession(LinkHello::Role::mac, std::nullopt, base::Instant{}).helloFrame();
}

bool UsbTunnel::isOpen() const {
    const auto* stream = std::get_if<Phase::Stream>(&phase_.value());
    // Still false in the stream phase until the session itself has opened, so a tunnelOpen event
    // alone does not make this true.
    return stream != nullptr && stream->session.isOpen();
}

std::vector<UsbTunnel::Event> UsbTunnel::close(CloseReason reason) {
    // Called only before the stream phase, so there are no earlier events to keep.
    phase_ = Phase(Phase::Closed{});
    return {Event::closed(std::move(reason))};
}

std::vector<UsbTunnel::Event> UsbTunnel::receive(std::span<const std::uint8_t> bytes, base::Instant now) {
    if (auto* stream = std::get_if<Phase::Stream>(&phase_.mutableValue())) {
        return receiveStream(stream->session, bytes, now);
    }
    auto* awaiting = std::get_if<Phase::AwaitingResult>(&phase_.mutableValue());
    if (awaiting == nullptr) {
        return {};
    }
    // push takes the packet off the front of source, which leaves the bytes behind it for the link
    // session.
    auto source = bytes;
    const auto packet = awaiting->decoder.push(source);
    if (!packet) {
        return close(CloseReason::malformedReply(packet.error()));
    }
    if (!*packet) {
        return {};
    }
    // The tag is checked before the payload is parsed, so a reply to another request is named as
    // such even when its payload is malformed.
    if ((*packet)->tag != UsbmuxRequest::connectTag) {
        return close(CloseReason::answeredAnotherRequest());
    }
    const auto reply = UsbmuxReply::parse((*packet)->payload);
    if (!reply) {
        return close(CloseReason::malformedReply(reply.error()));
    }
    const auto* result = std::get_if<UsbmuxReply::Result>(&reply->value());
    if (result == nullptr) {
        return close(CloseReason::unexpectedReply(*reply));
    }
    if (!result->result.isOk()) {
        return close(CloseReason::connectRefused(result->result));
    }
    // The link session, and so its hello time-out, starts at the Result.
    phase_ = Phase(Phase::Stream{LinkSession(LinkHello::Role::mac, std::nullopt, now)});
    std::vector<Event> events{Event::tunnelOpen()};
    // Fetched from the new phase, since the assignment above destroyed what awaiting pointed to.
    // One read holding both the result and the hello gives tunnelOpen, then opened.
    auto& session = std::get<Phase::Stream>(phase_.mutableValue()).session;
    for (auto& event : receiveStream(session, source, now)) {
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<UsbTunnel::Event> UsbTunnel::receiveStream(LinkSession& session,
                                                       std::span<const std::uint8_t> bytes,
                                                       base::Instant now) {
    std::vector<Event> events;
    for (const auto& event : session.receive(bytes, now)) {
        if (const auto* payload = std::get_if<LinkSession::Event::Payload>(&event.value())) {
            events.push_back(Event::payload(payload->bytes));
        } else if (std::holds_alternative<LinkSession::Event::Opened>(event.value())) {
            events.push_back(Event::opened());
        } else if (const auto* closed = std::get_if<LinkSession::Event::Closed>(&event.value())) {
            // This destroys the session that the parameter refers to, so it must not be used
            // again; the break also keeps closed the last event.
            phase_ = Phase(Phase::Closed{});
            events.push_back(Event::closed(CloseReason::streamClosed(closed->reason)));
            break;
        }
    }
    return events;
}

std::optional<UsbTunnel::CloseReason> UsbTunnel::tick(base::Instant now) {
    if (std::holds_alternative<Phase::AwaitingResult>(phase_.value())) {
        // The first test keeps a time before the start from counting as elapsed. Started at 10 s,
        // a tunnel still waits at 12.9 s and closes at 13 s.
        if (now > startedAt_ && now - startedAt_ >= connectTimeoutNanos) {
            phase_ = Phase(Phase::Closed{});
            return CloseReason::noConnectResult();
        }
        return std::nullopt;
    }
    if (auto* stream = std::get_if<Phase::Stream>(&phase_.mutableValue())) {
        if (const auto reason = stream->session.tick(now)) {
            phase_ = Phase(Phase::Closed{});
            return CloseReason::streamClosed(*reason);
        }
    }
    return std::nullopt;
}

}  // namespace morvit_usb
