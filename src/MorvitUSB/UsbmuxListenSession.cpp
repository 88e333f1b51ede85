/*
 * Turns the bytes read on a Listen connection into events: first the daemon's answer to the
 * request, then devices coming and going. One read may hold several packets or only part of one,
 * so receive keeps taking packets until the decoder needs more bytes. A malformed message, an
 * early notification and a refusal all end in fail, after which further bytes yield no events.
 */
#include "MorvitUSB/UsbmuxListenSession.h"

#include "Base/Overloaded.h"

namespace morvit_usb {

namespace {

using base::Overloaded;

}  // namespace

std::string UsbmuxListenSession::FailReason::describe() const {
    return std::visit(
        Overloaded{
            [](const MalformedMessage& c) { return "malformed usbmuxd message: " + c.error.describe(); },
            [](const NotificationBeforeResult&) {
                return std::string("usbmuxd sent a notification before the Listen result");
            },
            [](const Refused& c) { return "usbmuxd refused Listen: " + c.result.describe(); },
        },
        value_);
}

std::string UsbmuxListenSession::Event::describe() const {
    return std::visit(
        Overloaded{
            [](const Attached& c) { return "attached(" + c.device.describe() + ")"; },
            [](const Detached& c) { return "detached(deviceID: " + std::to_string(c.deviceID) + ")"; },
            [](const Failed& c) { return "failed(" + c.reason.describe() + ")"; },
            [](const Listening&) { return std::string("listening"); },
        },
        value_);
}

std::vector<UsbmuxListenSession::Event> UsbmuxListenSession::fail(std::vector<Event> events,
                                                                  FailReason reason) {
    phase_ = Phase::failed;
    // Events from earlier packets of the same read are kept, with failed last: a good result, an
    // attached device and then a malformed packet give listening, attached, failed.
    events.push_back(Event::failed(std::move(reason)));
    return events;
}

std::vector<UsbmuxListenSession::Event> UsbmuxListenSession::receive(std::span<const std::uint8_t> bytes) {
    std::vector<Event> events;
    if (phase_ == Phase::failed) {
        return events;
    }
    auto source = bytes;
    for (;;) {
        auto packet = decoder_.push(source);
        if (!packet) {
            return fail(std::move(events), FailReason::malformedMessage(packet.error()));
        }
        if (!*packet) {
            return events;
        }
        const auto reply = UsbmuxReply::parse((*packet)->payload);
        if (!reply) {
            return fail(std::move(events), FailReason::malformedMessage(reply.error()));
        }
        const auto* result = std::get_if<UsbmuxReply::Result>(&reply->value());
        if (phase_ == Phase::awaitingResult) {
            if (result == nullptr) {
                return fail(std::move(events), FailReason::notificationBeforeResult());
            }
            // A success that carries another request's tag does not count as the answer to Listen.
            if (!result->result.isOk() || (*packet)->tag != UsbmuxRequest::listenTag) {
                return fail(std::move(events), FailReason::refused(result->result));
            }
            phase_ = Phase::listening;
            events.push_back(Event::listening());
            // Notifications may follow the result in the same read, so the loop goes on instead of
            // returning.
            continue;
        }
        // A further result matches neither case and is passed over without an event or a failure.
        if (const auto* attached = std::get_if<UsbmuxReply::Attached>(&reply->value())) {
            events.push_back(Event::attached(attached->device));
        } else if (const auto* detached = std::get_if<UsbmuxReply::Detached>(&reply->value())) {
            events.push_back(Event::detached(detached->deviceID));
        }
    }
}

}  // namespace morvit_usb
