/*
 * Turns the USB link service's events into printable lines and records how its Listen request
 * fared. For each event the handler given to the service first updates the shared state, then asks
 * usbDeviceLine for text and hands any result to onLine. Strings that come with an event pass
 * through terminalText before they are shown. The caller and the handler share the state, so once
 * the watch is over failure() can say why nothing was listed.
 */
#include "tools/tablet-probe/UsbDeviceWatch.h"

#include <cstdio>

namespace tablet_probe {

namespace {

// The length of the UTF-8 sequence starting at text[at], or 0 when it is not
// a well-formed one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // low and high bound the second byte only. Leads 0xC0 and 0xC1 are left out because they could
    // only encode values below U+0080. The narrowed ranges reject overlong forms after 0xE0 and
    // 0xF0, surrogates after 0xED, and values past U+10FFFF after 0xF4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test must come first, as it keeps byte(at + 1) inside the text: E2 82 at the end
    // needs 3 bytes, has 2, and gives 0.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void appendEscape(std::string& out, const char* prefix, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\%s{%x}", prefix, value);
    out += buffer;
}

std::string productText(const std::optional<std::int64_t>& productID) {
    if (!productID) {
        return "product id unknown";
    }
    char buffer[64];
    // The hex part is unsigned, so a negative id shows as 16 digits. Even then the text takes at
    // most 52 characters, which fits the buffer.
    std::snprintf(buffer, sizeof buffer, "product id %lld (0x%04llX)", static_cast<long long>(*productID),
                  static_cast<unsigned long long>(*productID));
    return buffer;
}

std::string connectionText(const std::optional<std::string>& connectionType) {
    if (!connectionType) {
        return "connection unknown";
    }
    if (*connectionType == "USB") {
        return "USB";
    }
    if (*connectionType == "Network") {
        return "network";
    }
    // Any other kind the daemon names is shown, made safe for the terminal.
    return "connection " + terminalText(*connectionType);
}

}  // namespace

std::string terminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Every branch moves at forward by at least one byte, so the loop ends on any input.
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x20 || lead == 0x7F) {
            appendEscape(out, "u", lead);
            at += 1;
        } else if (lead == '\\') {
            out += "\\\\";
            at += 1;
        } else if (lead < 0x80) {
            out += text[at];
            at += 1;
        } else if (const std::size_t length = utf8Length(text, at); length == 0) {
            // Only the lead byte is skipped, so decoding resumes at the very next byte and
            // readable text survives: E2 followed by 'A' gives \x{e2}A.
            appendEscape(out, "x", lead);
            at += 1;
        } else if (lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
            // U+0080...U+009F: the C1 controls, which some terminals obey.
            appendEscape(out, "u", static_cast<unsigned char>(text[at + 1]));
            at += 2;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::optional<std::string> UsbDeviceWatchState::failure() const {
    // Acceptance outweighs a recorded failure, whether that came before it or after.
    if (accepted) {
        return std::nullopt;
    }
    if (lastFailure) {
        return "usbmuxd never accepted the Listen request: " + terminalText(*lastFailure);
    }
    return "usbmuxd never answered the Listen request";
}

std::optional<std::string> usbDeviceLine(const morvit_usb::UsbLinkEvent& event) {
    using morvit_usb::UsbLinkEvent;
    if (std::holds_alternative<UsbLinkEvent::Listening>(event.value())) {
        return "listening to usbmuxd";
    }
    if (const auto* failed = std::get_if<UsbLinkEvent::ListenFailed>(&event.value())) {
        return "usbmuxd: " + terminalText(failed->reason.describe()) +
               (failed->retrying ? "; retrying" : "; giving up");
    }
    if (const auto* attached = std::get_if<UsbLinkEvent::DeviceAttached>(&event.value())) {
        const morvit_usb::UsbDevice& d = attached->device;
        return "attached: device " + std::to_string(d.deviceID) + ", " + productText(d.productID) + ", " +
               connectionText(d.connectionType);
    }
    if (const auto* detached = std::get_if<UsbLinkEvent::DeviceDetached>(&event.value())) {
        return "detached: device " + std::to_string(detached->deviceID);
    }
    return std::nullopt;
}

std::shared_ptr<morvit_usb::UsbLinkService> startUsbDeviceWatch(
    platform::executor::Executor& executor, std::function<void(const std::string&)> onLine,
    std::shared_ptr<UsbDeviceWatchState> state) {
    morvit_usb::UsbLinkConfiguration configuration("tablet-probe");
    // Only the Listen connection: the listing must not open links to the devices.
    configuration.connectToDevices = false;
    std::shared_ptr<morvit_usb::UsbLinkService> service = morvit_usb::UsbLinkService::make(
        configuration, executor,
        [onLine = std::move(onLine), state = std::move(state)](const morvit_usb::UsbLinkEvent& event) {
            using morvit_usb::UsbLinkEvent;
            // The state is updated before onLine runs, so a callback that reads it sees the event
            // already counted. A null state skips both updates but the line is still produced.
            if (state && std::holds_alternative<UsbLinkEvent::Listening>(event.value())) {
                state->accepted = true;
            } else if (const auto* failed = std::get_if<UsbLinkEvent::ListenFailed>(&event.value());
                       state && failed != nullptr) {
                state->lastFailure = failed->reason.describe();
            }
            if (std::optional<std::string> line = usbDeviceLine(event)) {
                onLine(*line);
            }
        });
    service->start();
    return service;
}

}  // namespace tablet_probe
