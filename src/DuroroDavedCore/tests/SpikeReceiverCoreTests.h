/*
 * Turns short calls into encoded datagrams and runs them through a receiver core whose postings
 * land in a recording sink. A test admits an endpoint, sends it payloads with explicit instants,
 * and then reads the outcome from the returned result, the core's counters or the sink. The
 * helpers at namespace scope build payloads and digest the recording; the fixture ties one sink,
 * one core and one start time together. No helper reads a real clock, so a test controls timing
 * through the instants it passes.
 */
#pragma once

// Shared fixture of the receiver core tests: a core keyed by strings over a recording
// sink, payload builders, and a replay of the sink that names whatever is left down.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "DuroroDavedCore/SpikeReceiverCore.h"
#include "DuroroDavedCore/tests/TestInstants.h"
#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/MacAway.h"
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/PeerInfo.h"
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/TypeText.h"
#include "testing/RecordingSink/RecordingSink.h"

namespace duroro_daved_core::receiver_core_tests {

using Core = SpikeReceiverCore<std::string>;
using Result = Core::DatagramResult;
using Reason = SpikeIgnoreReason;
using Bytes = std::vector<std::uint8_t>;
using Kind = SpikePacket::Kind;
using recording_sink::RecordingSink;

constexpr base::Duration ms = base::Duration::milliseconds(1);
constexpr base::Duration seconds = base::Duration::seconds(1);
inline const std::set<std::string> paintApp{"com.example.Paint"};

// The core posts to this sink long after the call returns, so the sink has to outlive it.
inline Core makeCore(RecordingSink& sink, const SpikeReceiverLimits& limits = {}) {
    return Core(sink, limits, 0, 0, 1920, 1080, paintApp);
}

// Contact packets share stroke 1, so two in a row continue one stroke instead of lifting and
// pressing again. For other kinds the pressure argument is dropped: a hover asked for with 0.9 is
// encoded with pressure 0 and stroke 0.
inline Bytes pen(std::uint32_t sequence, Kind kind, float x = 0.5f, float y = 0.5f, float pressure = 0.5f) {
    SpikePacket packet;
    packet.sequence = sequence;
    packet.kind = kind;
    packet.x = x;
    packet.y = y;
    packet.pressure = kind == Kind::contact ? pressure : 0.0f;
    packet.stroke = kind == Kind::contact ? 1 : 0;
    const auto bytes = packet.encode();
    return Bytes(bytes.begin(), bytes.end());
}

inline Bytes command(const SpikeCommand& value) {
    return value.encode();
}

inline Bytes peerInfo(std::uint32_t knownRevision, std::string label = "Studio iPad") {
    return link_framing::PeerInfo{std::move(label), std::nullopt, knownRevision}.encode();
}

// The result of make is dereferenced unchecked, so pass a text that make accepts; mapping() below
// has the same precondition.
inline Bytes typeText(std::uint16_t id, std::string_view text, bool returnAfter = false) {
    return link_framing::TypeText::make(id, text, returnAfter)->encode();
}

inline Bytes mapping(tablet_mapping::MappingMode mode, double width, double height,
                     std::optional<tablet_mapping::MappingPlacement> placement = std::nullopt) {
    return link_framing::MappingConfig::make(mode, 1.0, tablet_mapping::MapSize{width, height}, placement)
        ->encode();
}

// The sequence orders messages while the gesture number groups them, so the steps of one gesture
// repeat the number and raise the sequence.
inline Bytes scroll(link_framing::ScrollGesture::Phase phase, std::uint32_t sequence,
                    std::uint16_t gesture = 1, double dy = 0, double vy = 0, double x = 0.5, double y = 0.5) {
    link_framing::ScrollGesture::Fields fields;
    fields.phase = phase;
    fields.gesture = gesture;
    fields.sequence = sequence;
    fields.dy = dy;
    fields.vy = vy;
    fields.x = x;
    fields.y = y;
    return link_framing::ScrollGesture::make(fields).encode();
}

// Replays every value the sink recorded and names what is still down or running.
inline std::vector<std::string> stillHeld(const RecordingSink& sink) {
    bool button = false;
    bool proximity = false;
    bool secondary = false;
    bool gesture = false;
    bool momentum = false;
    std::set<std::uint16_t> keys;
    std::set<ModifierKey> modifiers;
    for (const RecordingSink::Posted& value : sink.posted()) {
        if (const auto* event = std::get_if<ProbeEvent>(&value)) {
            // An action other than down or up leaves the button as it was: after down, drag it
            // still counts as down.
            button = event->action == ProbeAction::down || (button && event->action != ProbeAction::up);
            proximity = event->action == ProbeAction::proximityEnter ||
                        (proximity && event->action != ProbeAction::proximityExit);
        } else if (const auto* input = std::get_if<SyntheticInput>(&value)) {
            if (const auto* key = std::get_if<SyntheticInput::Key>(&input->value())) {
                // insert and erase return different types, so both arms are cast to void to let
                // the conditional compile.
                key->down ? (void)keys.insert(key->code) : (void)keys.erase(key->code);
            } else if (const auto* modifier = std::get_if<SyntheticInput::Modifier>(&input->value())) {
                modifier->down ? (void)modifiers.insert(modifier->key) : (void)modifiers.erase(modifier->key);
            } else {
                // With Key and Modifier ruled out, std::get throws if the value holds something
                // other than a secondary button.
                secondary = std::get<SyntheticInput::SecondaryButton>(input->value()).down;
            }
        } else if (const auto* wheel = std::get_if<ScrollWheelInput>(&value)) {
            // Events between began and ended leave the flag alone. Gesture and momentum are
            // tracked apart, because one can have ended while the other still runs.
            if (wheel->phase == ScrollPhase::began || wheel->phase == ScrollPhase::ended) {
                gesture = wheel->phase == ScrollPhase::began;
            }
            if (wheel->momentum == MomentumPhase::began || wheel->momentum == MomentumPhase::ended) {
                momentum = wheel->momentum == MomentumPhase::began;
            }
        }
    }
    // An empty result means that everything pressed or begun was also lifted or ended. The sets
    // iterate in ascending order, so the names do not depend on the order of pressing.
    std::vector<std::string> held;
    if (button) {
        held.emplace_back("pen button");
    }
    if (proximity) {
        held.emplace_back("pen in proximity");
    }
    if (secondary) {
        held.emplace_back("secondary button");
    }
    for (const std::uint16_t code : keys) {
        held.push_back("key " + std::to_string(code));
    }
    for (const ModifierKey key : modifiers) {
        held.emplace_back(symbol(key));
    }
    if (gesture) {
        held.emplace_back("scroll gesture");
    }
    if (momentum) {
        held.emplace_back("scroll momentum");
    }
    return held;
}

// The pen actions among the recorded values, in order.
inline std::vector<ProbeAction> penActions(const RecordingSink& sink) {
    std::vector<ProbeAction> actions;
    for (const ProbeEvent& event : sink.events()) {
        actions.push_back(event.action);
    }
    return actions;
}

inline std::vector<ScrollWheelInput> wheels(const RecordingSink& sink) {
    std::vector<ScrollWheelInput> result;
    for (const RecordingSink::Posted& value : sink.posted()) {
        if (const auto* wheel = std::get_if<ScrollWheelInput>(&value)) {
            result.push_back(*wheel);
        }
    }
    return result;
}

class SpikeReceiverCoreTest : public ::testing::Test {
protected:
    // Declared before the core because members are initialised in this order and destroyed in
    // reverse; the core needs a live sink.
    RecordingSink sink;
    Core core = makeCore(sink);
    // A clock well past zero, so "quiet since the start" never counts by accident.
    base::Instant start = base::Instant() + 100 * seconds;

    // Admission happens at the start instant, whatever time the test has reached. ASSERT_EQ
    // returns from this helper alone, so the calling test carries on after a failure here.
    void admit(const std::string& endpoint, SpikeLinkRoute route = SpikeLinkRoute::wifi) {
        ASSERT_EQ(core.admit(endpoint, start, route), Core::Admission::admitted(std::nullopt));
    }
    Result send(const std::string& endpoint, const Bytes& payload, base::Instant at) {
        return core.handle(payload, endpoint, at);
    }
    // Makes the endpoint the controller with the pen hovering (proximity entered).
    void takeControl(const std::string& endpoint, std::uint32_t sequence, base::Instant at) {
        ASSERT_TRUE(send(endpoint, pen(sequence, Kind::hover), at).as<Result::Pen>() != nullptr);
    }
};

}  // namespace duroro_daved_core::receiver_core_tests
