#include "MorvitUSB/UsbTunnel.h"

namespace morvit_usb {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

using link_framing::LinkHello;
using link_framing::LinkSession;

}  // namespace

std::string UsbTunnel::Event::describe() const {
    return std::visit(
        Overloaded{
            [](const Payload& c) { return "payload(" + std::to_string(c.bytes.size()) + " bytes)"; },
            [](const Closed& c) { return "closed(" + c.reason + ")"; },
            [](const TunnelOpen&) { return std::string("tunnelOpen"); },
            [](const Opened&) { return std::string("opened"); },
        },
        value_);
}

UsbTunnel::UsbTunnel(std::uint64_t now) : phase_(Phase::AwaitingResult{}), startedAt_(now) {}

std::vector<std::uint8_t> UsbTunnel::macHelloFrame() {
    return LinkSession(LinkHello::Role::mac, std::nullopt, 0).helloFrame();
}

bool UsbTunnel::isOpen() const {
    const auto* stream = std::get_if<Phase::Stream>(&phase_.value());
    return stream != nullptr && stream->session.isOpen();
}

std::vector<UsbTunnel::Event> UsbTunnel::close(std::string reason) {
    phase_ = Phase(Phase::Closed{});
    return {Event::closed(std::move(reason))};
}

std::vector<UsbTunnel::Event> UsbTunnel::receive(std::span<const std::uint8_t> bytes, std::uint64_t now) {
    if (auto* stream = std::get_if<Phase::Stream>(&phase_.mutableValue())) {
        return receiveStream(stream->session, bytes, now);
    }
    auto* awaiting = std::get_if<Phase::AwaitingResult>(&phase_.mutableValue());
    if (awaiting == nullptr) {
        return {};
    }
    auto source = bytes;
    const auto packet = awaiting->decoder.push(source);
    if (!packet) {
        return close("malformed usbmuxd reply: " + packet.error().describe());
    }
    if (!*packet) {
        return {};
    }
    if ((*packet)->tag != UsbmuxRequest::connectTag) {
        return close("usbmuxd answered another request");
    }
    const auto reply = UsbmuxReply::parse((*packet)->payload);
    if (!reply) {
        return close("malformed usbmuxd reply: " + reply.error().describe());
    }
    const auto* result = std::get_if<UsbmuxReply::Result>(&reply->value());
    if (result == nullptr) {
        return close("usbmuxd sent " + reply->describe() + " instead of a Connect result");
    }
    if (!result->result.isOk()) {
        return close("usbmuxd Connect failed: " + result->result.describe());
    }
    // The link session, and so its hello time-out, starts at the Result.
    phase_ = Phase(Phase::Stream{LinkSession(LinkHello::Role::mac, std::nullopt, now)});
    std::vector<Event> events{Event::tunnelOpen()};
    auto& session = std::get<Phase::Stream>(phase_.mutableValue()).session;
    for (auto& event : receiveStream(session, source, now)) {
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<UsbTunnel::Event> UsbTunnel::receiveStream(LinkSession& session,
                                                       std::span<const std::uint8_t> bytes,
                                                       std::uint64_t now) {
    std::vector<Event> events;
    for (const auto& event : session.receive(bytes, now)) {
        if (const auto* payload = std::get_if<LinkSession::Event::Payload>(&event.value())) {
            events.push_back(Event::payload(payload->bytes));
        } else if (std::holds_alternative<LinkSession::Event::Opened>(event.value())) {
            events.push_back(Event::opened());
        } else if (const auto* closed = std::get_if<LinkSession::Event::Closed>(&event.value())) {
            const auto text = "stream closed: " + closed->reason.describe();
            phase_ = Phase(Phase::Closed{});
            events.push_back(Event::closed(text));
            break;
        }
    }
    return events;
}

std::optional<std::string> UsbTunnel::tick(std::uint64_t now) {
    if (std::holds_alternative<Phase::AwaitingResult>(phase_.value())) {
        if (now > startedAt_ && now - startedAt_ >= connectTimeoutNanos) {
            phase_ = Phase(Phase::Closed{});
            return "no Connect result from usbmuxd";
        }
        return std::nullopt;
    }
    if (auto* stream = std::get_if<Phase::Stream>(&phase_.mutableValue())) {
        if (const auto reason = stream->session.tick(now)) {
            const auto text = "stream closed: " + reason->describe();
            phase_ = Phase(Phase::Closed{});
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace morvit_usb
