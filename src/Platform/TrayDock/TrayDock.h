#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Video/Picture.h"

// What the desktop's system tray says about itself and about the item the program
// docks in it: the tray's colours, the ground it shows behind the item, where it
// holds the item and which screen edge it keeps for itself, and whether a
// compositing manager runs beside it. Positions are in the screen's pixels.
namespace platform::tray_dock {

using video::PixelRect;

enum class Edge : std::uint8_t { left, right, top, bottom };

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

// The tray that holds an item, as the display server has it now.
struct Dock {
    // The window at the top of the item's ancestry: the tray's, or the frame a
    // window manager put around it.
    PixelRect frame;
    // The item's own window on the screen. A tray that moves its window after
    // docking the item (growing to its edge, say) moves the item without telling
    // it, so a place the item's toolkit kept can be stale.
    PixelRect item;
    // The screen edge whose strip a window of that ancestry reserves, its widest.
    std::optional<Edge> reserved;
    bool operator==(const Dock&) const = default;
};

// How one of the program's top-level windows stands to a tray.
enum class Embedding : std::uint8_t {
    // The server knows no such window.
    gone,
    // The window manager places it: an ordinary window, never a tray's item.
    managed,
    // Outside window management, as a tray's item must be, and not held by
    // another window: not docked (or no longer).
    loose,
    // Outside window management and held inside another program's window: a tray
    // has docked it.
    docked,
};

class TrayDock {
public:
    virtual ~TrayDock() = default;

    // The colour the tray asks its icons to draw in; none without a tray or when
    // it names none.
    virtual std::optional<Rgb> iconColour() = 0;
    // What the screen shows at the four corner pixels of `area`, averaged: at the
    // item's place, the ground the tray paints behind its icons (the mark lies
    // inside the corners). None for an area that is empty or not wholly on the
    // screen, or a screen whose pixels cannot be read so.
    virtual std::optional<Rgb> groundAt(const PixelRect& area) = 0;
    // Whether a compositing manager runs: only then do a window's transparent
    // pixels show what lies behind it.
    virtual bool compositingManagerRuns() = 0;
    // The tray holding the item whose window is `item`; none for a window the
    // server does not know.
    virtual std::optional<Dock> dockOf(std::uint32_t item) = 0;
    virtual Embedding embeddingOf(std::uint32_t window) = 0;
    // From now on calls `changed` on the executor the dock works on whenever the
    // tray's colours may have changed: the tray sets, changes or deletes them,
    // another tray takes over, or the tray ends; and whenever the ground behind the
    // item may have: the window at the top of the ancestry of the item last asked
    // about with `dockOf` (while watching) moves or changes size. Replaces an
    // earlier handler; false when nothing can be watched.
    virtual bool watch(std::function<void()> changed) = 0;
    // Whether the tray is being watched (until its display server goes away).
    virtual bool watching() const = 0;
};

// Where no display server tells anything of a tray: every answer is none.
class NoTrayDock final : public TrayDock {
public:
    std::optional<Rgb> iconColour() override { return std::nullopt; }
    std::optional<Rgb> groundAt(const PixelRect&) override { return std::nullopt; }
    bool compositingManagerRuns() override { return false; }
    std::optional<Dock> dockOf(std::uint32_t) override { return std::nullopt; }
    Embedding embeddingOf(std::uint32_t) override { return Embedding::gone; }
    bool watch(std::function<void()>) override { return false; }
    bool watching() const override { return false; }
};

}  // namespace platform::tray_dock
