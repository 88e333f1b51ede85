/*
 * Pins down the fixed chord sets, the chord hash and the epoch rule of the suspend gate. The chord
 * tests are plain lookups without shared state. The gate test depends on its order of calls,
 * because each suspend makes the epochs handed out earlier useless.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "DuroroDavedCore/KeyChord.h"
#include "DuroroDavedCore/SuspendGate.h"

namespace duroro_daved_core {
namespace {

using tablet_protocol::KeyModifiers;

TEST(KeyChordTests, FixedSetsAndForbiddenChords) {
    struct Case {
        KeyChord chord;
        bool defaultAllowed;
        bool space;
        bool forbidden;
    };
    // Space (49) is a space chord alone, with shift or with option, but forbidden with command.
    // Key 6 with control is in neither set and yet not forbidden, so the three answers do not
    // cover every chord.
    const std::vector<Case> cases{
        {{6, KeyModifiers::command}, true, false, false},
        {{6, KeyModifiers::command | KeyModifiers::shift}, true, false, false},
        {{6, KeyModifiers::control}, false, false, false},
        {{49, {}}, false, true, false},
        {{49, KeyModifiers::shift}, false, true, false},
        {{49, KeyModifiers::option}, false, true, false},
        {{49, KeyModifiers::command}, false, false, true},
        {{12, KeyModifiers::command}, false, false, true},
        {{48, KeyModifiers::command | KeyModifiers::shift}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chord.keyCode) + "/" + std::to_string(c.chord.modifiers.rawValue));
        EXPECT_EQ(KeyChord::defaultAllowed().contains(c.chord), c.defaultAllowed);
        EXPECT_EQ(KeyChord::spaceChords().contains(c.chord), c.space);
        EXPECT_EQ(c.chord.isForbidden(), c.forbidden);
    }
    // The rows above name two allowed chords and three space chords; the sizes prove that the sets
    // hold nothing else.
    EXPECT_EQ(KeyChord::defaultAllowed().size(), 2u);
    EXPECT_EQ(KeyChord::spaceChords().size(), 3u);
}

// Mixing code and modifiers by plain addition would fail here: 0 with 1 and 1 with 0 both give 1,
// as 255 with 1 and 256 with 0 both give 256.
TEST(KeyChordTests, DistinctChordsHashApart) {
    std::unordered_set<std::size_t> hashes;
    for (const std::uint16_t code : std::vector<std::uint16_t>{0, 1, 255, 256, 65535}) {
        for (const std::uint8_t raw : std::vector<std::uint8_t>{0, 1, 31, 255}) {
            hashes.insert(std::hash<KeyChord>{}(KeyChord{code, KeyModifiers{raw}}));
        }
    }
    // Five codes times four modifier values.
    EXPECT_EQ(hashes.size(), 20u);
}

TEST(SuspendGateTests, OnlyTheLatestEpochReopens) {
    SuspendGate gate;
    EXPECT_TRUE(gate.isOpen());
    // The gate is already open, so there is nothing to resume.
    EXPECT_FALSE(gate.resume(0));
    const std::uint64_t first = gate.suspend();
    const std::uint64_t second = gate.suspend();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    // A second suspend came after this epoch, so its holder may no longer open the gate.
    EXPECT_FALSE(gate.resume(first));
    EXPECT_FALSE(gate.isOpen());
    EXPECT_TRUE(gate.resume(second));
    EXPECT_TRUE(gate.isOpen());
    // An epoch reopens the gate once; resuming leaves the epoch count at 2.
    EXPECT_FALSE(gate.resume(second));
    EXPECT_EQ(gate.epoch(), 2u);
}

}  // namespace
}  // namespace duroro_daved_core
