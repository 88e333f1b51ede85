/*
 * Feeds pen packets to the translator and checks the actions it plans and the state it is left in.
 * A packet first has to carry a newer sequence than the last; then its kind, stroke number and
 * eraser flag are weighed against the current phase. The resulting actions keep enter, down, up
 * and exit properly paired, whatever packets were lost between. Phase, pointer, contact stroke and
 * last sequence carry over from one packet to the next.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DuroroDavedCore/SpikeTranslator.h"

namespace duroro_daved_core {
namespace {

using enum ProbeAction;
using Kind = SpikePacket::Kind;
using Actions = std::vector<ProbeAction>;

SpikePacket packet(std::uint32_t sequence, Kind kind, std::uint8_t stroke = 0, bool eraser = false) {
    SpikePacket p;
    p.sequence = sequence;
    p.kind = kind;
    p.stroke = stroke;
    p.eraser = eraser;
    return p;
}

SpikeTranslator::Outcome acts(Actions actions) {
    return SpikeTranslator::Outcome::actions(std::move(actions));
}

// Sets the phase alone: the pointer stays the pen, the contact stroke 0, and no sequence has been
// seen, so the first packet is accepted whatever its number.
SpikeTranslator inPhase(PenPhase phase) {
    SpikeTranslator t;
    t.phase = phase;
    return t;
}

TEST(SpikeTranslatorTest, PlanTableFromEveryPhase) {
    struct Case {
        PenPhase phase;
        Kind kind;
        Actions expected;
        PenPhase after;
    };
    // Missing steps are filled in from the phase. A contact out of proximity enters first, and a
    // hover or exit during contact lifts first, so a lost lift packet leaves no button down.
    const Case cases[] = {
        {PenPhase::outOfProximity, Kind::hover, {proximityEnter, hover}, PenPhase::hovering},
        {PenPhase::hovering, Kind::hover, {hover}, PenPhase::hovering},
        {PenPhase::contact, Kind::hover, {up, hover}, PenPhase::hovering},
        {PenPhase::outOfProximity, Kind::contact, {proximityEnter, down}, PenPhase::contact},
        {PenPhase::hovering, Kind::contact, {down}, PenPhase::contact},
        {PenPhase::contact, Kind::contact, {drag}, PenPhase::contact},
        {PenPhase::outOfProximity, Kind::lift, {}, PenPhase::outOfProximity},
        {PenPhase::hovering, Kind::lift, {}, PenPhase::hovering},
        {PenPhase::contact, Kind::lift, {up}, PenPhase::hovering},
        {PenPhase::outOfProximity, Kind::exitProximity, {}, PenPhase::outOfProximity},
        {PenPhase::hovering, Kind::exitProximity, {proximityExit}, PenPhase::outOfProximity},
        {PenPhase::contact, Kind::exitProximity, {up, proximityExit}, PenPhase::outOfProximity},
    };
    for (const Case& c : cases) {
        SpikeTranslator t = inPhase(c.phase);
        EXPECT_EQ(t.translate(packet(1, c.kind)), acts(c.expected));
        EXPECT_EQ(t.phase, c.after);
        // Holds for the rows with no actions too: a packet that plans nothing still uses up its
        // sequence.
        EXPECT_EQ(t.lastSequence, 1u);
    }
}

TEST(SpikeTranslatorTest, StrokeNumbers) {
    SpikeTranslator t;
    EXPECT_EQ(t.translate(packet(1, Kind::contact, 5)), acts({proximityEnter, down}));
    EXPECT_EQ(t.contactStroke, 5);
    EXPECT_EQ(t.translate(packet(2, Kind::contact, 5)), acts({drag}));
    // A new stroke number during contact means that the lift between the strokes was missed, so an
    // up is put before the down.
    EXPECT_EQ(t.translate(packet(3, Kind::contact, 6)), acts({up, down}));
    EXPECT_EQ(t.contactStroke, 6);
    // Stroke 0 names no stroke: the contact goes on as a drag and 6 stays the current number.
    EXPECT_EQ(t.translate(packet(4, Kind::contact, 0)), acts({drag}));
    EXPECT_EQ(t.contactStroke, 6);
    EXPECT_EQ(t.translate(packet(5, Kind::exitProximity, 6)), acts({up, proximityExit}));
    EXPECT_EQ(t.contactStroke, 0);
}

TEST(SpikeTranslatorTest, SequenceOrdering) {
    struct Step {
        std::uint32_t sequence;
        bool stale;
    };
    // Order is judged on the 32-bit difference, so 0 follows 0xFFFFFFFF. From 5, a step of
    // 0x7FFFFFFF to 0x80000004 is newer, but a step of 0x80000000 to 0x80000005 counts as stale.
    const std::vector<std::vector<Step>> scripts = {
        {{10, false}, {9, true}, {10, true}, {11, false}},
        {{0xFFFFFFFF, false}, {0, false}},
        {{5, false}, {0x80000005u, true}, {0x80000004u, false}},
    };
    for (const auto& script : scripts) {
        SpikeTranslator t = inPhase(PenPhase::hovering);
        for (const Step& step : script) {
            EXPECT_EQ(t.wouldAccept(step.sequence), !step.stale) << step.sequence;
            const SpikeTranslator before = t;
            EXPECT_EQ(t.translate(packet(step.sequence, Kind::hover)).isStale(), step.stale) << step.sequence;
            if (step.stale) {
                // A stale packet must change nothing, or the next packet in a script would be
                // compared with the wrong number.
                EXPECT_EQ(t, before);
            }
        }
    }
}

TEST(SpikeTranslatorTest, LiftWhileHoveringConsumesTheSequence) {
    SpikeTranslator t = inPhase(PenPhase::hovering);
    EXPECT_EQ(t.translate(packet(7, Kind::lift)), acts({}));
    EXPECT_TRUE(t.translate(packet(7, Kind::hover)).isStale());
    t.forgetSequence();
    // forgetSequence clears the number but not the phase: 7 is accepted again, and the pen is
    // still hovering, so no new enter is planned.
    EXPECT_EQ(t.translate(packet(7, Kind::hover)), acts({hover}));
}

TEST(SpikeTranslatorTest, PointerSwitch) {
    SpikeTranslator hovering = inPhase(PenPhase::hovering);
    // A change of pointer needs a fresh proximity: the pen leaves and the eraser enters before the
    // hover.
    EXPECT_EQ(hovering.translate(packet(1, Kind::hover, 0, true)),
              acts({proximityExit, proximityEnter, hover}));
    EXPECT_EQ(hovering.pointer, PenPointer::eraser);

    SpikeTranslator touching = inPhase(PenPhase::contact);
    // During contact the eraser flag is put off, so a stroke is not cut in two or finished with
    // another pointer.
    EXPECT_EQ(touching.translate(packet(1, Kind::contact, 0, true)), acts({drag}));
    EXPECT_EQ(touching.pointer, PenPointer::pen);

    SpikeTranslator away;
    EXPECT_EQ(away.translate(packet(1, Kind::exitProximity, 0, true)), acts({}));
    EXPECT_EQ(away.pointer, PenPointer::eraser);

    SpikeTranslator leaving = inPhase(PenPhase::hovering);
    // The exit belongs to the pointer that entered, so the pen leaves as the pen in spite of the
    // flag.
    EXPECT_EQ(leaving.translate(packet(1, Kind::exitProximity, 0, true)), acts({proximityExit}));
    EXPECT_EQ(leaving.pointer, PenPointer::pen);
}

TEST(SpikeTranslatorTest, ReleaseAndPerform) {
    SpikeTranslator t = inPhase(PenPhase::contact);
    t.contactStroke = 3;
    EXPECT_EQ(t.release(), (Actions{up, proximityExit}));
    EXPECT_EQ(t.phase, PenPhase::outOfProximity);
    EXPECT_EQ(t.contactStroke, 0);
    EXPECT_EQ(t.release(), Actions{});
    SpikeTranslator h = inPhase(PenPhase::hovering);
    EXPECT_EQ(h.release(), Actions{proximityExit});
    // An illegal action ends the run.
    SpikeTranslator p;
    // The drag is illegal without a down. The hover after it would be legal by itself but is not
    // performed either, and the result lists just what was done.
    EXPECT_EQ(p.perform(Actions{proximityEnter, drag, hover}), Actions{proximityEnter});
    EXPECT_EQ(p.phase, PenPhase::hovering);
}

}  // namespace
}  // namespace duroro_daved_core
