#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Executor/Executor.h"
#include "Platform/TrayDock/TrayDock.h"

namespace platform::tray_dock {

// The X11 system tray, over one connection of its own:
// - the tray is the window owning the screen's tray selection (_NET_SYSTEM_TRAY_S<n>),
//   its icons' colour the first of its _NET_SYSTEM_TRAY_COLORS;
// - a compositing manager owns _NET_WM_CM_S<n>;
// - an item is docked by XEmbed: an override-redirect window moved into a window of
//   the tray; the strip a tray keeps is its _NET_WM_STRUT_PARTIAL or _NET_WM_STRUT;
// - the selection's owner changing is told by XFIXES, the colours changing by the
//   owner's property notices, the tray's window moving by its structure notices;
// - the ground is read from the root's pixels (capture's reader).
// Every question is a round trip on the executor's thread; events are read there.
class X11TrayDock final : public TrayDock {
public:
    // Connects now; none takes $DISPLAY. Where the display does not answer, every
    // answer is none and nothing is watched.
    explicit X11TrayDock(executor::Executor& executor, std::optional<std::string> display = std::nullopt);
    ~X11TrayDock() override;
    X11TrayDock(const X11TrayDock&) = delete;
    X11TrayDock& operator=(const X11TrayDock&) = delete;

    std::optional<Rgb> iconColour() override;
    std::optional<Rgb> groundAt(const PixelRect& area) override;
    bool compositingManagerRuns() override;
    std::optional<Dock> dockOf(std::uint32_t item) override;
    Embedding embeddingOf(std::uint32_t window) override;
    bool watch(std::function<void()> changed) override;
    bool watching() const override;

private:
    struct Server;
    // The connection while it works; none once it has failed.
    Server* server();
    void readEvents();
    // Follows the properties of the selection's new owner (none: the tray is gone).
    void follow(std::uint32_t owner);
    // Asks for what this connection follows on `window`: the owner's property notices,
    // the frame's moves.
    void select(std::uint32_t window);
    // Events that a question's replies brought in wait in the connection's queue,
    // which its socket no longer tells of: they are read once the question is done.
    void readQueuedSoon();

    executor::Executor& executor_;
    std::unique_ptr<Server> x_;
    std::function<void()> changed_;
    executor::TaskHandle readable_;
    bool readPosted_ = false;
    // Tasks posted to the executor hold this weakly: gone with the dock.
    std::shared_ptr<X11TrayDock*> self_;
};

}  // namespace platform::tray_dock
