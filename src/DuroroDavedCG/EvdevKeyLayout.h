#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Input/XTestBackend.h"
#include "Platform/Input/XkbLayout.h"

namespace duroro_daved_cg {

// Where a symbol sits on the keyboard as evdev keys: the key and the modifier keys to hold
// around it (Shift, AltGr) so that it gives that symbol.
struct EvdevPlacement {
    std::uint16_t key = 0;
    std::vector<std::uint16_t> modifiers;
    bool operator==(const EvdevPlacement&) const = default;
};

// The keyboard layout keys are placed by on the virtual uinput keyboard.
class EvdevKeyLayout {
public:
    virtual ~EvdevKeyLayout() = default;
    // Called before the keys of one posting call are placed: the layout or the locks may
    // have changed since the last.
    virtual void refresh() {}
    // The key and level modifiers for keysym, typed as a character or pressed as a key of a
    // chord; none when the layout cannot give it.
    virtual std::optional<EvdevPlacement> place(std::uint32_t keysym,
                                                platform::input::XkbLayout::For use) = 0;
    // Called before typed text is placed: a key to press once before the text and once
    // after it (Caps Lock when it is on, so the text arrives as itself); the text's keys
    // are then placed as if it were off.
    virtual std::optional<std::uint16_t> beginTyping() { return std::nullopt; }
};

// The US layout, for when nothing tells the real one: the keys of the Mac key table and
// printable ASCII, line breaks and tab.
class UsEvdevLayout final : public EvdevKeyLayout {
public:
    std::optional<EvdevPlacement> place(std::uint32_t keysym, platform::input::XkbLayout::For use) override;
};

// The live layout of an X server (the one the uinput keyboard's keys go through), read
// through XKB at each refresh; symbols it lacks are bound to spare keys. While the layout
// cannot be read, keys are placed by the US layout. The connection must outlive it.
class XkbEvdevLayout final : public EvdevKeyLayout {
public:
    explicit XkbEvdevLayout(xcb_connection_t* connection) : connection_(connection), spares_(connection) {}

    void refresh() override;
    std::optional<EvdevPlacement> place(std::uint32_t keysym, platform::input::XkbLayout::For use) override;
    std::optional<std::uint16_t> beginTyping() override;

private:
    xcb_connection_t* connection_;
    platform::input::SpareKeys spares_;
    std::optional<platform::input::XkbLayout> layout_;
    // Spare keys bound since the last refresh: not rebound before their events are written.
    std::vector<std::uint8_t> busy_;
};

}  // namespace duroro_daved_cg
