#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "DuroroDavedCG/ChordGuard.h"
#include "DuroroDavedCG/EvdevTranslator.h"
#include "DuroroDavedCG/LinuxKeyMap.h"
#include "DuroroDavedCG/XTestTranslator.h"
#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "DuroroDavedCore/TabletEventSink.h"
#include "Platform/Input/UinputBackend.h"
#include "Platform/Input/X11Connection.h"
#include "Platform/Input/XTestBackend.h"

namespace duroro_daved_cg {

// Posts through the virtual uinput pen, keyboard and mouse. The pointer and the held
// modifiers are read from X11 when a connection is given, else they read as unknown;
// keys are placed on that server's live layout (symbols it lacks on spare keys), else by
// the US layout, which types printable ASCII, line breaks and tab only.
//
// Every call makes all of its events first and posts nothing when one cannot be made.
// A key going down (as a key, a held key or typed text) that would complete a chord this
// desktop must never receive from an iPad (isRefusedLinuxChord), with the modifiers the
// sink holds or the X server reports as held, fails the call with eventCreationFailed; so
// does a modifier going down that would complete one with a key the sink holds down.
// A call that has nothing to post on Linux (leaving proximity without a tool, the Fn
// key, a scroll step below one unit, releasing a key that has no Linux key) reports
// skipped. A failed device write is postingFailed; reports already written by that call
// stay written, but every key and button they pressed is let go again.
class UinputEventSink final : public duroro_daved_core::TabletEventSink {
public:
    // area: the union of the displays in X screen pixels, the one the backend was made for.
    UinputEventSink(duroro_daved_core::ProbeEventEncoder encoder, LinuxOutputSettings settings,
                    tablet_mapping::MapRect area, platform::input::UinputBackend backend,
                    std::optional<platform::input::X11Connection> readings);

    duroro_daved_core::SinkOutcome post(const duroro_daved_core::ProbeEvent& event) override;
    std::optional<duroro_daved_core::ScreenPoint> pointerLocation() override;
    duroro_daved_core::SinkOutcome postInput(const duroro_daved_core::SyntheticInput& input) override;
    duroro_daved_core::KeyModifiers heldModifiers() override;
    duroro_daved_core::SinkOutcome postStrokes(const duroro_daved_core::TypingStroke& stroke) override;
    duroro_daved_core::SinkOutcome postScroll(const duroro_daved_core::ScrollWheelInput& input) override;

    // How the sink follows the displays: it reads their area (none when it cannot be told)
    // whenever the pen comes into proximity, and makes devices for a new area.
    struct DisplayFollowing {
        std::function<std::optional<tablet_mapping::MapRect>()> readArea;
        std::function<std::expected<platform::input::UinputBackend, platform::input::InputError>(
            const tablet_mapping::MapRect&)>
            makeBackend;
    };
    void follow(DisplayFollowing following) { following_ = std::move(following); }
    // Moves the pen and the mouse to a new area of the displays: lets go of every key and
    // button the devices hold, then re-creates them for the area. Keeps the old devices
    // when the new ones cannot be made.
    std::expected<void, platform::input::InputError> changeArea(const tablet_mapping::MapRect& area);
    const tablet_mapping::MapRect& area() const { return translator_.area; }

private:
    duroro_daved_core::SinkOutcome deliver(std::span<const PostedEvent> events);
    // The pen path: one pen report, made in a buffer kept from call to call.
    duroro_daved_core::SinkOutcome deliverPenPoint(const PointerEvent& point);
    // After a write failed: lets go of what these frames pressed.
    void releaseAfterFailure(std::span<const EvdevFrame> frames);
    // Keeps count of the keys and buttons the devices hold after a frame was written.
    void noteWritten(platform::input::UinputDevice device,
                     std::span<const platform::input::EvdevEvent> events);

    PostedEventMaker maker_;
    LinuxOutputSettings settings_;
    EvdevTranslator translator_;
    platform::input::UinputBackend backend_;
    std::optional<platform::input::X11Connection> readings_;
    // After the connection it may use: the layout of the X server when there is one.
    std::unique_ptr<EvdevKeyLayout> layout_;
    ChordGuard chords_;
    WheelRemainder wheel_;
    DisplayFollowing following_;
    // Keys and buttons down on the devices, by device and code.
    std::vector<std::pair<platform::input::UinputDevice, std::uint16_t>> held_;
    // The keyboard keys each Mac key down pressed (its key and its level's modifiers), by Mac
    // key code: its up lets go of these, even when the layout, the locks or the held
    // modifiers would place the key otherwise by then.
    std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> keysDown_;
    // The last pen report, its room reused by the next.
    PenReport penReport_;
};

// Posts through the XTEST extension of an X server: pointer moves, clicks, drags, keys,
// typing and wheel clicks, without pressure or tilt. Reads the pointer and the held
// modifiers from the same server. Failures and skips as for UinputEventSink.
class XTestEventSink final : public duroro_daved_core::TabletEventSink {
public:
    XTestEventSink(duroro_daved_core::ProbeEventEncoder encoder, LinuxOutputSettings settings,
                   platform::input::XTestBackend backend);

    duroro_daved_core::SinkOutcome post(const duroro_daved_core::ProbeEvent& event) override;
    std::optional<duroro_daved_core::ScreenPoint> pointerLocation() override;
    duroro_daved_core::SinkOutcome postInput(const duroro_daved_core::SyntheticInput& input) override;
    duroro_daved_core::KeyModifiers heldModifiers() override;
    duroro_daved_core::SinkOutcome postStrokes(const duroro_daved_core::TypingStroke& stroke) override;
    duroro_daved_core::SinkOutcome postScroll(const duroro_daved_core::ScrollWheelInput& input) override;

private:
    duroro_daved_core::SinkOutcome deliver(std::span<const PostedEvent> events);

    PostedEventMaker maker_;
    LinuxOutputSettings settings_;
    XTestTranslator translator_;
    platform::input::XTestBackend backend_;
    ChordGuard chords_;
    WheelRemainder wheel_;
};

}  // namespace duroro_daved_cg
