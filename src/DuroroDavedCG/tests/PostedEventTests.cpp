/*
 * Checks the typed events that stand for pen, key, text and scroll input. Two routes lead to such
 * an event: PostedEventMaker makes it straight from the input, while ProbeEventEncoder first makes
 * an EncodedEvent of loose fields that postedEvent() then converts. The tests send the same input
 * down both routes and compare the results, then damage encoded events to see the conversion
 * refuse them. Descriptions of finished events are compared as exact text.
 */
#include "DuroroDavedCG/PostedEvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace duroro_daved_cg {
namespace posted_event_tests {
namespace {

using duroro_daved_core::EncodedEvent;
using duroro_daved_core::EncodedEventKind;
using duroro_daved_core::ModifierKey;
using duroro_daved_core::PenPointer;
using duroro_daved_core::PenSample;
using duroro_daved_core::ProbeAction;
using duroro_daved_core::ProbeEvent;
using duroro_daved_core::ProbeEventEncoder;
using duroro_daved_core::ProbeField;
using duroro_daved_core::ProbeOutputMode;
using duroro_daved_core::ProximityStyle;
using duroro_daved_core::ScrollWheelInput;
using duroro_daved_core::SinkError;
using duroro_daved_core::SyntheticInput;
using duroro_daved_core::TypingStroke;

// These fractions are exact in binary, so both routes can be compared for equality and the
// location prints as 100.5, -20.25 in the description test.
const PenSample sample{{100.5, -20.25}, {16384, 8192}, 0.75, {0.5, -1}, -30};

// Two output modes by two proximity styles give four encoders, so a branch on either setting is
// compared under both values of the other.
std::vector<ProbeEventEncoder> encoders() {
    std::vector<ProbeEventEncoder> all;
    for (ProbeOutputMode mode : {ProbeOutputMode::tablet, ProbeOutputMode::plainMouse}) {
        for (ProximityStyle style : {ProximityStyle::tabletProximityEvent, ProximityStyle::mouseSubtype}) {
            ProbeEventEncoder encoder;
            encoder.mode = mode;
            encoder.proximityStyle = style;
            all.push_back(encoder);
        }
    }
    return all;
}

// The posting path makes the same typed events the encoder's field view stands for.
TEST(PostedEvent, MadeStraightOrFromTheEncodersFieldsTheEventsAreTheSame) {
    for (const ProbeEventEncoder& encoder : encoders()) {
        PostedEventMaker maker{encoder};
        std::string mode(rawValue(encoder.mode)), style(rawValue(encoder.proximityStyle));
        for (ProbeAction action : base::allCases<ProbeAction>) {
            for (PenPointer pointer : {PenPointer::pen, PenPointer::eraser}) {
                ProbeEvent event{action, sample, pointer};
                std::optional<EncodedEvent> encoded = encoder.encode(event);
                std::optional<PostedEvent> made = maker.make(event);
                // Having no event is a valid answer, but both routes must give it for the same
                // action. Stopping here also keeps *made from being read while empty.
                ASSERT_EQ(encoded.has_value(), made.has_value()) << mode << " " << rawValue(action);
                if (encoded) {
                    EXPECT_EQ(postedEvent(*encoded), *made)
                        << mode << " " << style << " " << rawValue(action);
                }
            }
        }
        // 65535 is the largest code 16 bits hold, and a released modifier comes with flags of 0.
        const SyntheticInput inputs[] = {
            SyntheticInput::key(6, true, 0x100008),
            SyntheticInput::key(65535, false, 0),
            SyntheticInput::modifier(ModifierKey::command, true,
                                     duroro_daved_core::flagMask(ModifierKey::command)),
            SyntheticInput::modifier(ModifierKey::command, false, 0),
            SyntheticInput::modifier(ModifierKey::function, true,
                                     duroro_daved_core::flagMask(ModifierKey::function)),
            SyntheticInput::secondaryButton(true, sample),
            SyntheticInput::secondaryButton(false, sample),
        };
        for (const SyntheticInput& input : inputs) {
            EXPECT_EQ(postedEvent(encoder.encodeInput(input)), maker.make(input))
                << mode << " " << input.name();
        }
        // The text is four UTF-16 units but three characters, as 0xD83D and 0xDE00 form one
        // surrogate pair. Each stroke becomes two events, key down at index 0 and key up at index
        // 1.
        for (const TypingStroke& stroke : {TypingStroke::text({'h', 0xE9, 0xD83D, 0xDE00}),
                                           TypingStroke::returnKey(), TypingStroke::tab()}) {
            std::array<EncodedEvent, 2> encoded = encoder.encodeStroke(stroke);
            auto made = maker.make(stroke);
            ASSERT_TRUE(made.has_value());
            EXPECT_EQ(postedEvent(encoded[0]), (*made)[0]);
            EXPECT_EQ(postedEvent(encoded[1]), (*made)[1]);
        }
        ScrollWheelInput scroll{{5, 6}, 120, -7, {}, {}};
        EXPECT_EQ(postedEvent(encoder.encodeScroll(scroll)), maker.make(scroll));
    }
}

TEST(PostedEvent, RefusesWhatNoEventCanBeMadeOf) {
    const SinkError keyDown = SinkError::eventCreationFailed(EncodedEventKind::keyDown);
    // Typed text of no units, of 21 units or with a lone surrogate.
    for (const std::vector<std::uint16_t>& units :
         {std::vector<std::uint16_t>{}, std::vector<std::uint16_t>(21, 'a'),
          std::vector<std::uint16_t>{0xD800}}) {
        TypingStroke stroke = TypingStroke::text(units);
        EXPECT_EQ(PostedEventMaker{}.make(stroke), std::unexpected(keyDown));
        // encodeStroke() hands back events even for such text, so on this route the refusal comes
        // from postedEvent().
        EXPECT_EQ(postedEvent(ProbeEventEncoder{}.encodeStroke(stroke)[0]), std::unexpected(keyDown));
    }
    EncodedEvent key = ProbeEventEncoder{}.encodeInput(SyntheticInput::key(6, true, 0));
    // The key code is the first field. 70000 does not fit in 16 bits, and cutting it down would
    // give 70000 - 65536 = 4464, a different key code, so the event has to be refused.
    key.fields.front().value = duroro_daved_core::FieldValue::integer(70000);
    EXPECT_EQ(postedEvent(key), std::unexpected(keyDown));
    EncodedEvent modifier =
        ProbeEventEncoder{}.encodeInput(SyntheticInput::modifier(ModifierKey::shift, true, 2));
    // Missing flags differ from the flags of 0 that a released modifier has, so the conversion
    // must refuse them rather than fill in 0.
    modifier.flags.reset();
    EXPECT_EQ(postedEvent(modifier),
              std::unexpected(SinkError::eventCreationFailed(EncodedEventKind::flagsChanged)));
    EncodedEvent scroll = ProbeEventEncoder{}.encodeScroll(ScrollWheelInput{});
    scroll.wheel.reset();
    EXPECT_EQ(postedEvent(scroll),
              std::unexpected(SinkError::eventCreationFailed(EncodedEventKind::scrollWheel)));
}

TEST(PostedEvent, DescriptionsGiveTypedTextByLengthOnly) {
    // make() can fail for a stroke and can give nothing for a pen event, but returns a plain event
    // for a key, modifier or scroll, which is why only some results are dereferenced here.
    PostedEventMaker maker;
    auto typed = maker.make(TypingStroke::text({'s', 'e', 'c', 'r', 'e', 't'}));
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(describe((*typed)[0]), "key(down, text of 6)");
    EXPECT_EQ(describe(maker.make(SyntheticInput::key(6, false, 0))), "key(up, 6)");
    EXPECT_EQ(describe(maker.make(SyntheticInput::modifier(ModifierKey::command, false, 0))),
              "modifier(command, up)");
    EXPECT_EQ(describe(*maker.make(ProbeEvent{ProbeAction::down, sample, PenPointer::pen})),
              "pointer(leftMouseDown, 100.5, -20.25, tablet)");
    EXPECT_EQ(describe(*maker.make(ProbeEvent{ProbeAction::proximityEnter, sample, PenPointer::eraser})),
              "proximity(enter, eraser)");
    EXPECT_EQ(describe(maker.make(ScrollWheelInput{{0, 0}, 5, -3, {}, {}})), "scroll(5, -3)");
}

}  // namespace
}  // namespace posted_event_tests
}  // namespace duroro_daved_cg
