#include "DuroroDavedCG/LinuxEventSinks.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <linux/input-event-codes.h>

namespace duroro_daved_cg {

using duroro_daved_core::KeyModifiers;
using duroro_daved_core::ProbeEvent;
using duroro_daved_core::ScreenPoint;
using duroro_daved_core::ScrollWheelInput;
using duroro_daved_core::SinkError;
using duroro_daved_core::SinkOutcome;
using duroro_daved_core::SinkResult;
using duroro_daved_core::SyntheticInput;
using duroro_daved_core::TypingStroke;

namespace {

std::optional<ScreenPoint> pointerOf(const platform::input::X11Connection& connection) {
    std::optional<platform::input::PointerReading> reading = connection.queryPointer();
    if (!reading) {
        return std::nullopt;
    }
    return ScreenPoint{static_cast<double>(reading->x), static_cast<double>(reading->y)};
}

bool pressesKeys(std::span<const PostedEvent> events) {
    return std::any_of(events.begin(), events.end(), [](const PostedEvent& e) {
        const auto* key = std::get_if<KeyEvent>(&e);
        return key != nullptr && key->down;
    });
}

bool hasKeys(std::span<const PostedEvent> events) {
    return std::any_of(events.begin(), events.end(),
                       [](const PostedEvent& e) { return std::holds_alternative<KeyEvent>(e); });
}

// The modifiers the X server reports as held, by anyone.
LinuxModifiers serverModifiers(const platform::input::X11Connection& connection) {
    std::optional<platform::input::PointerReading> reading = connection.queryPointer();
    if (!reading) {
        return {};
    }
    using platform::input::X11Mask;
    return LinuxModifiers{(reading->mask & X11Mask::control) != 0, (reading->mask & X11Mask::mod1) != 0,
                          (reading->mask & X11Mask::shift) != 0, (reading->mask & X11Mask::mod4) != 0};
}

// Refuses the whole call when one of its key downs would complete a refused chord.
std::optional<SinkError> guard(ChordGuard& chords, std::span<const PostedEvent> events,
                               LinuxModifiers alsoHeld) {
    for (const PostedEvent& event : events) {
        if (!chords.allows(event, alsoHeld)) {
            chords.rollback();
            return SinkError::eventCreationFailed(kindOf(event));
        }
    }
    return std::nullopt;
}

KeyModifiers modifiersOf(const platform::input::X11Connection& connection, CommandKey command) {
    std::optional<platform::input::PointerReading> reading = connection.queryPointer();
    return reading ? modifiersFromX11Mask(reading->mask, command) : KeyModifiers{};
}

}  // namespace

UinputEventSink::UinputEventSink(duroro_daved_core::ProbeEventEncoder encoder, LinuxOutputSettings settings,
                                 tablet_mapping::MapRect area, platform::input::UinputBackend backend,
                                 std::optional<platform::input::X11Connection> readings)
    : maker_{encoder},
      settings_(settings),
      translator_{area, settings.command},
      backend_(std::move(backend)),
      readings_(std::move(readings)),
      chords_(settings.command) {
    if (readings_) {
        layout_ = std::make_unique<XkbEvdevLayout>(readings_->raw());
    } else {
        layout_ = std::make_unique<UsEvdevLayout>();
    }
    translator_.layout = layout_.get();
}

SinkOutcome UinputEventSink::deliver(std::span<const PostedEvent> events) {
    if (events.size() == 1 && EvdevTranslator::isPenPoint(events.front())) {
        // Neither a key nor a modifier: the chord guard has nothing to refuse.
        return deliverPenPoint(std::get<PointerEvent>(events.front()));
    }
    if (hasKeys(events)) {
        // The user may have switched layouts or locks since the last keys.
        layout_->refresh();
    }
    LinuxModifiers held = readings_ && pressesKeys(events) ? serverModifiers(*readings_) : LinuxModifiers{};
    if (std::optional<SinkError> refused = guard(chords_, events, held)) {
        return std::unexpected(*refused);
    }
    std::vector<EvdevFrame> frames;
    WheelRemainder wheel = wheel_;
    // Mac keys this call presses (with the keys they press) or lets go of.
    struct KeyChange {
        std::uint16_t code;
        bool down;
        std::vector<std::uint16_t> keys;
    };
    std::vector<KeyChange> keyChanges;
    for (const PostedEvent& event : events) {
        const auto* key = std::get_if<KeyEvent>(&event);
        bool macKey = key != nullptr && !key->text;
        auto wentDown = std::find_if(keysDown_.begin(), keysDown_.end(),
                                     [&](const auto& entry) { return macKey && entry.first == key->code; });
        if (macKey && !key->down && wentDown != keysDown_.end()) {
            EvdevFrame release{platform::input::UinputDevice::keyboard, {}};
            for (auto it = wentDown->second.rbegin(); it != wentDown->second.rend(); ++it) {
                release.events.push_back(platform::input::EvdevEvent{EV_KEY, *it, 0});
            }
            release.events.push_back(platform::input::EvdevEvent{EV_SYN, SYN_REPORT, 0});
            frames.push_back(std::move(release));
            keyChanges.push_back(KeyChange{key->code, false, {}});
            continue;
        }
        std::expected<EvdevTranslation, SinkError> translated = translator_.translate(event, wheel);
        if (!translated) {
            chords_.rollback();
            return std::unexpected(translated.error());
        }
        wheel = translated->remainder;
        if (macKey) {
            KeyChange change{key->code, key->down, {}};
            for (const EvdevFrame& f : translated->frames) {
                for (const platform::input::EvdevEvent& e : f.events) {
                    if (e.type == EV_KEY && e.value != 0) {
                        change.keys.push_back(e.code);
                    }
                }
            }
            keyChanges.push_back(std::move(change));
        }
        if (frames.empty()) {
            frames = std::move(translated->frames);
        } else {
            frames.insert(frames.end(), std::make_move_iterator(translated->frames.begin()),
                          std::make_move_iterator(translated->frames.end()));
        }
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::expected<void, platform::input::InputError> written =
            backend_.write(frames[i].device, frames[i].events);
        // Part of a failed frame may have gone out: its keys count as held.
        noteWritten(frames[i].device, frames[i].events);
        if (!written) {
            releaseAfterFailure(std::span(frames).first(i + 1));
            chords_.rollback();
            return std::unexpected(SinkError::postingFailed(written.error().describe()));
        }
    }
    wheel_ = wheel;
    chords_.commit();
    for (KeyChange& change : keyChanges) {
        auto entry = std::find_if(keysDown_.begin(), keysDown_.end(),
                                  [&](const auto& e) { return e.first == change.code; });
        if (!change.down) {
            if (entry != keysDown_.end()) {
                keysDown_.erase(entry);
            }
        } else if (entry == keysDown_.end()) {
            keysDown_.emplace_back(change.code, std::move(change.keys));
        } else {
            // Pressed again before its up: its up lets go of both presses' keys.
            for (std::uint16_t code : change.keys) {
                if (std::find(entry->second.begin(), entry->second.end(), code) == entry->second.end()) {
                    entry->second.push_back(code);
                }
            }
        }
    }
    return frames.empty() ? SinkResult::skipped : SinkResult::posted;
}

SinkOutcome UinputEventSink::deliverPenPoint(const PointerEvent& point) {
    if (std::expected<void, SinkError> made = translator_.penReport(point, penReport_); !made) {
        return std::unexpected(made.error());
    }
    constexpr platform::input::UinputDevice pen = platform::input::UinputDevice::pen;
    const std::span<const platform::input::EvdevEvent> events = penReport_.events();
    std::expected<void, platform::input::InputError> written = backend_.write(pen, events);
    // Part of a failed report may have gone out: its buttons count as held.
    noteWritten(pen, events);
    if (!written) {
        const EvdevFrame report{pen, {events.begin(), events.end()}};
        releaseAfterFailure(std::span(&report, 1));
        return std::unexpected(SinkError::postingFailed(written.error().describe()));
    }
    return SinkResult::posted;
}

void UinputEventSink::releaseAfterFailure(std::span<const EvdevFrame> frames) {
    for (const EvdevFrame& release : releasesFor(frames)) {
        if (backend_.write(release.device, release.events)) {
            noteWritten(release.device, release.events);
        }
    }
}

void UinputEventSink::noteWritten(platform::input::UinputDevice device,
                                  std::span<const platform::input::EvdevEvent> events) {
    for (const platform::input::EvdevEvent& e : events) {
        if (e.type != EV_KEY) {
            continue;
        }
        auto key = std::pair(device, e.code);
        auto it = std::find(held_.begin(), held_.end(), key);
        if (e.value != 0 && it == held_.end()) {
            held_.push_back(key);
        } else if (e.value == 0 && it != held_.end()) {
            held_.erase(it);
        }
    }
}

std::expected<void, platform::input::InputError> UinputEventSink::changeArea(
    const tablet_mapping::MapRect& area) {
    if (!following_.makeBackend) {
        return std::unexpected(
            platform::input::InputError::deviceUnavailable("the devices cannot be re-created"));
    }
    // Let go first, so nothing stays pressed on devices that go away.
    for (platform::input::UinputDevice device : base::allCases<platform::input::UinputDevice>) {
        std::vector<platform::input::EvdevEvent> releases;
        for (const auto& [heldDevice, code] : held_) {
            if (heldDevice == device) {
                releases.push_back(platform::input::EvdevEvent{EV_KEY, code, 0});
            }
        }
        if (!releases.empty()) {
            releases.push_back(platform::input::EvdevEvent{EV_SYN, SYN_REPORT, 0});
            (void)backend_.write(device, releases);
        }
    }
    held_.clear();
    keysDown_.clear();
    std::expected<platform::input::UinputBackend, platform::input::InputError> made =
        following_.makeBackend(area);
    if (!made) {
        return std::unexpected(made.error());
    }
    backend_ = std::move(*made);
    translator_.area = area;
    return {};
}

SinkOutcome UinputEventSink::post(const ProbeEvent& event) {
    if (event.action == duroro_daved_core::ProbeAction::proximityEnter && following_.readArea) {
        // A display added or a resolution changed since the last stroke moves the area.
        if (std::optional<tablet_mapping::MapRect> area = following_.readArea();
            area && *area != translator_.area) {
            // On failure the old devices stay and post into the old area.
            (void)changeArea(*area);
        }
    }
    if (event.action != duroro_daved_core::ProbeAction::proximityEnter &&
        event.action != duroro_daved_core::ProbeAction::proximityExit) {
        // The pen path: a pen point goes straight to its report.
        PointerEvent point = maker_.pointer(event);
        if (point.tablet) {
            return deliverPenPoint(point);
        }
    }
    std::optional<PostedEvent> typed = maker_.make(event);
    if (!typed) {
        return SinkResult::skipped;
    }
    return deliver(std::span(&*typed, 1));
}

std::optional<ScreenPoint> UinputEventSink::pointerLocation() {
    return readings_ ? pointerOf(*readings_) : std::nullopt;
}

SinkOutcome UinputEventSink::postInput(const SyntheticInput& input) {
    PostedEvent typed = maker_.make(input);
    return deliver(std::span(&typed, 1));
}

KeyModifiers UinputEventSink::heldModifiers() {
    return readings_ ? modifiersOf(*readings_, settings_.command) : KeyModifiers{};
}

SinkOutcome UinputEventSink::postStrokes(const TypingStroke& stroke) {
    std::expected<std::array<PostedEvent, 2>, SinkError> typed = maker_.make(stroke);
    if (!typed) {
        return std::unexpected(typed.error());
    }
    return deliver(*typed);
}

SinkOutcome UinputEventSink::postScroll(const ScrollWheelInput& input) {
    PostedEvent typed = maker_.make(input);
    return deliver(std::span(&typed, 1));
}

XTestEventSink::XTestEventSink(duroro_daved_core::ProbeEventEncoder encoder, LinuxOutputSettings settings,
                               platform::input::XTestBackend backend)
    : maker_{encoder},
      settings_(settings),
      translator_{settings.command},
      backend_(std::move(backend)),
      chords_(settings.command) {}

SinkOutcome XTestEventSink::deliver(std::span<const PostedEvent> events) {
    LinuxModifiers held = pressesKeys(events) ? serverModifiers(backend_.connection()) : LinuxModifiers{};
    if (std::optional<SinkError> refused = guard(chords_, events, held)) {
        return std::unexpected(*refused);
    }
    std::vector<platform::input::XTestAction> actions;
    WheelRemainder wheel = wheel_;
    for (const PostedEvent& event : events) {
        std::expected<XTestTranslation, SinkError> translated = translator_.translate(event, wheel);
        if (!translated) {
            chords_.rollback();
            return std::unexpected(translated.error());
        }
        wheel = translated->remainder;
        actions.insert(actions.end(), std::make_move_iterator(translated->actions.begin()),
                       std::make_move_iterator(translated->actions.end()));
    }
    if (actions.empty()) {
        wheel_ = wheel;
        chords_.commit();
        return SinkResult::skipped;
    }
    std::expected<void, platform::input::InputError> performed = backend_.perform(actions);
    if (!performed) {
        chords_.rollback();
        return std::unexpected(SinkError::postingFailed(performed.error().describe()));
    }
    wheel_ = wheel;
    chords_.commit();
    return SinkResult::posted;
}

SinkOutcome XTestEventSink::post(const ProbeEvent& event) {
    std::optional<PostedEvent> typed = maker_.make(event);
    if (!typed) {
        return SinkResult::skipped;
    }
    return deliver(std::span(&*typed, 1));
}

std::optional<ScreenPoint> XTestEventSink::pointerLocation() {
    return pointerOf(backend_.connection());
}

SinkOutcome XTestEventSink::postInput(const SyntheticInput& input) {
    PostedEvent typed = maker_.make(input);
    return deliver(std::span(&typed, 1));
}

KeyModifiers XTestEventSink::heldModifiers() {
    return modifiersOf(backend_.connection(), settings_.command);
}

SinkOutcome XTestEventSink::postStrokes(const TypingStroke& stroke) {
    std::expected<std::array<PostedEvent, 2>, SinkError> typed = maker_.make(stroke);
    if (!typed) {
        return std::unexpected(typed.error());
    }
    return deliver(*typed);
}

SinkOutcome XTestEventSink::postScroll(const ScrollWheelInput& input) {
    PostedEvent typed = maker_.make(input);
    return deliver(std::span(&typed, 1));
}

}  // namespace duroro_daved_cg
