/*
 * Turns endpoints and routes into text and hash values; each holds exactly one of two
 * alternatives, so the code tests for the cable and otherwise takes Wi-Fi for granted.
 */
#include "MorvitReceiver/ReceiverEndpoint.h"

namespace morvit_receiver {

namespace {

std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::string ReceiverEndpoint::description() const {
    if (const auto* link = usbLink()) {
        return link->description();
    }
    return "Wi-Fi " + wifiPeer()->description();
}

std::string DisplayEndpoint::description() const {
    return endpoint.description();
}

DisplayEndpoint::Route DisplayEndpoint::route() const {
    if (const auto* link = endpoint.usbLink()) {
        // Only the device id goes into the route, so "USB device 7 #2" and "USB device 7 #3" give
        // equal routes.
        return Route::usb(link->deviceID);
    }
    return Route::wifi();
}

}  // namespace morvit_receiver

std::size_t std::hash<morvit_receiver::ReceiverEndpoint>::operator()(
    const morvit_receiver::ReceiverEndpoint& endpoint) const noexcept {
    if (const auto* link = endpoint.usbLink()) {
        // The seed, 0 here and 1 for Wi-Fi, keeps equal inner hashes of the two alternatives
        // apart.
        return morvit_receiver::combine(0, std::hash<morvit_usb::UsbLinkID>{}(*link));
    }
    return morvit_receiver::combine(1, std::hash<morvit_quic::LinkPeerID>{}(*endpoint.wifiPeer()));
}

std::size_t std::hash<morvit_receiver::DisplayEndpoint::Route>::operator()(
    const morvit_receiver::DisplayEndpoint::Route& route) const noexcept {
    if (const auto* usb = route.asUsb()) {
        return morvit_receiver::combine(0, std::hash<std::int64_t>{}(usb->deviceID));
    }
    return morvit_receiver::combine(1, 0);
}
