#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "DisplayCore/DisplayRequest.h"
#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCG/LinuxKeyMap.h"
#include "DuroroDavedCG/SystemReadings.h"
#include "MorvitReceiver/ReceiverEvent.h"
#include "MorvitReceiver/ReceiverPlatform.h"
#include "Platform/Files/UniqueFd.h"
#include "Platform/Input/X11Connection.h"

// What the receive and trust commands need around the receiver: the posting
// permission and held-input readings on one X connection each, the lock that
// tells `trust forget` a receiver runs, and the tool's own way beside texts
// written for the application's controls.
namespace tablet_probe {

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

// The lock a running receiver holds (the application, or `receive`): one
// receiver per account, with one link identity, and `trust forget` in another
// process does not report success while the receiver keeps (and later saves
// back) the iPads it trusts. A file lock: it goes with the process.
class ReceiverLock {
public:
    // Who holds it, as written into the lock file and named in refusals.
    static constexpr std::string_view applicationHolder = "Vesk XT";
    static constexpr std::string_view receiveHolder = "tablet-probe receive";

    // $XDG_DATA_HOME/vesk-xt/receiver.lock (or under $HOME/.local/share); none
    // when neither names a folder.
    static std::optional<std::filesystem::path> defaultPath();

    // Takes the lock and notes the holder in it; fails when another holder has
    // it. The folder is made when missing.
    static std::expected<ReceiverLock, std::string> acquire(const std::filesystem::path& path,
                                                            std::string_view holder = receiveHolder);
    // Whether some process holds the lock right now.
    static bool isHeld(const std::filesystem::path& path);
    // Who holds the lock now: one of the two holders above, or "another receiver"
    // when the note names neither; none when nobody holds it.
    static std::optional<std::string> heldBy(const std::filesystem::path& path);

private:
    explicit ReceiverLock(platform::files::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::files::UniqueFd fd_;
};

// The line the tool prints after a receiver log text written for the
// application's controls: how to do the same with this tool. None for other texts.
std::optional<std::string> toolHint(std::string_view logText);

}  // namespace tablet_probe
