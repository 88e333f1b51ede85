#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCG/LinuxKeyMap.h"
#include "DuroroDavedCG/SystemReadings.h"
#include "MorvitReceiver/ReceiverPlatform.h"
#include "Platform/Input/X11Connection.h"

// The tablet receiver's platform readings on Linux, shared by the application
// and the command-line tool: whether input may be posted, what the X server
// holds, the displays from RandR, the desktop's scrolling and the radio.
namespace morvit_receiver_linux {

// Whether this process may post: /dev/uinput writable, or XTEST on the X
// server. The X connection is opened once and kept; it is opened again only
// after it broke, so the 0.5 s permission poll opens no connection of its own.
class PostingPermission {
public:
    using Connect =
        std::function<std::expected<platform::input::X11Connection, platform::input::InputError>()>;

    PostingPermission(const char* uinputPath, const char* displayName);
    // For tests: how the X connection is made.
    PostingPermission(const char* uinputPath, Connect connect);

    bool allowsPosting() { return route() != duroro_daved_cg::PostingBackend::none; }
    // How input would be posted now: uinput when /dev/uinput is writable, else XTest
    // when the X server offers it, else none.
    duroro_daved_cg::PostingBackend route();

private:
    const char* uinputPath_;
    Connect connect_;
    std::optional<platform::input::X11Connection> connection_;
    bool xtest_ = false;
};

// What the X server reports held: buttons 1 and 3 and the modifiers, from one
// pointer query on one kept connection. Without an X server, the sink's
// modifiers (uinput gives no button state back).
class X11HeldInput final : public morvit_receiver::HeldInputReader {
public:
    X11HeldInput(duroro_daved_core::TabletEventSink& sink, const char* displayName,
                 duroro_daved_cg::CommandKey command);
    duroro_daved_core::HeldInput current() override;
    bool readsServer() const { return state_.has_value(); }

private:
    duroro_daved_core::TabletEventSink& sink_;
    std::optional<duroro_daved_cg::X11InputState> state_;
};

// The main display and the span of all displays from RandR, in X pixels (one
// point per pixel); without a display server, a text that says so.
class RandrDisplays final : public morvit_receiver::DisplayReader {
public:
    explicit RandrDisplays(const char* displayName) : displayName_(displayName) {}
    std::expected<morvit_receiver::DisplayGeometry, std::string> read() override;

private:
    const char* displayName_;
};

// The desktop's natural-scrolling setting where one can be read, else off.
class DesktopScrolling final : public morvit_receiver::ScrollDirectionReader {
public:
    bool naturalScrolling() override;
};

// The associated wireless station through nl80211, as a band and a signal.
class Nl80211Radio final : public morvit_receiver::RadioReader {
public:
    std::optional<morvit_link::RadioReading> read() override;
};

}  // namespace morvit_receiver_linux
