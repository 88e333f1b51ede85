/*
 * Answers the receiver's questions about a Linux desktop: how input can be posted, what is held
 * down, where the displays are, which way scrolling goes and how good the radio link is. Each
 * reader turns a platform call into the receiver's own type and has a defined answer for when the
 * platform has none: no backend, the sink's modifiers, an error text, off, or no reading. The
 * posting and held-input readers keep an X connection between calls, while the others ask afresh
 * each time.
 */
#include "MorvitReceiverLinux/LinuxReceiverReadings.h"

#include "Platform/DesktopSettings/ScrollDirection.h"
#include "Platform/Displays/X11Displays.h"
#include "Platform/Input/PostingAccess.h"
#include "Platform/WifiRadio/WifiRadio.h"
#include "TabletMapping/MacDisplay.h"

namespace morvit_receiver_linux {

// The lambda keeps the bare pointer and uses it at each later connect, so the display name must
// outlive this object, as must the uinput path.
PostingPermission::PostingPermission(const char* uinputPath, const char* displayName)
    : PostingPermission(uinputPath,
                        [displayName] { return platform::input::X11Connection::connect(displayName); }) {}

PostingPermission::PostingPermission(const char* uinputPath, Connect connect)
    : uinputPath_(uinputPath), connect_(std::move(connect)) {}

// Asks again on each call, so a change in the permissions of the uinput device shows at the next
// poll. While that device is writable, the X connection is neither opened nor checked.
duroro_daved_cg::PostingBackend PostingPermission::route() {
    using duroro_daved_cg::PostingBackend;
    if (platform::input::uinputWritable(uinputPath_)) {
        return PostingBackend::uinput;
    }
    if (connection_ && !connection_->isHealthy()) {
        connection_.reset();
    }
    if (!connection_) {
        // A failed connect leaves connection_ empty, so the next call tries again.
        auto connected = connect_();
        if (!connected) {
            return PostingBackend::none;
        }
        connection_ = std::move(*connected);
        // An extension does not come or go while a connection lives.
        xtest_ = connection_->hasExtension("XTEST");
    }
    return xtest_ ? PostingBackend::xtest : PostingBackend::none;
}

X11HeldInput::X11HeldInput(duroro_daved_core::TabletEventSink& sink, const char* displayName,
                           duroro_daved_cg::CommandKey command)
    : sink_(sink) {
    // Tried once, here: if it fails, state_ stays empty and current() uses the sink for the life
    // of this object.
    if (auto state = duroro_daved_cg::X11InputState::connect(displayName, command)) {
        state_.emplace(std::move(*state));
    }
}

duroro_daved_core::HeldInput X11HeldInput::current() {
    if (state_) {
        return state_->current();
    }
    duroro_daved_core::HeldInput held;
    held.modifiers = sink_.heldModifiers();
    return held;
}

std::expected<morvit_receiver::DisplayGeometry, std::string> RandrDisplays::read() {
    auto list = platform::displays::activeDisplays(displayName_);
    if (!list) {
        return std::unexpected("no display server to draw on (" + list.error() +
                               "); run under a desktop session or a virtual X display");
    }
    const auto displays = duroro_daved_cg::RandrMainDisplay::macDisplays(list->displays);
    // front() below needs at least one display, so an empty list has to leave first.
    if (displays.empty()) {
        return std::unexpected(std::string("the display server reports no active display"));
    }
    morvit_receiver::DisplayGeometry geometry;
    geometry.main = displays.front().frame;
    // With a single display, geometry.all is not set, since the span would equal the main frame.
    if (displays.size() > 1) {
        geometry.all = tablet_mapping::MacDisplay::unionRect(displays);
    }
    return geometry;
}

bool DesktopScrolling::naturalScrolling() {
    return platform::desktop::naturalScrolling().value_or(false);
}

std::optional<morvit_link::RadioReading> Nl80211Radio::read() {
    const auto station = platform::wifi_radio::readStation();
    if (!station) {
        return std::nullopt;
    }
    morvit_link::RadioBand band = morvit_link::RadioBand::unknown;
    switch (platform::wifi_radio::bandOf(station->frequencyMHz)) {
        case platform::wifi_radio::Band::unknown:
            break;
        case platform::wifi_radio::Band::ghz2_4:
            band = morvit_link::RadioBand::ghz2_4;
            break;
        case platform::wifi_radio::Band::ghz5:
            band = morvit_link::RadioBand::ghz5;
            break;
        case platform::wifi_radio::Band::ghz6:
            band = morvit_link::RadioBand::ghz6;
            break;
    }
    // One of the two facts is enough: a known band without a signal is reported, and so is a
    // signal on an unknown band. Just when both are missing is there no reading.
    if (band == morvit_link::RadioBand::unknown && !station->signalDBm) {
        return std::nullopt;
    }
    return morvit_link::RadioReading(band, station->signalDBm);
}

}  // namespace morvit_receiver_linux
