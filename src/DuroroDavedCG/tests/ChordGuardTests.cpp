/*
 * Checks which key chords ChordGuard refuses, and that it tracks held keys and modifiers
 * correctly. Events are built with the real encoder and converted to posted events, as the guard
 * expects. The tests follow a protocol: allows() asks and notes the event, commit() makes the note
 * lasting once the event is posted, and rollback() discards it. Most chords are tried with Command
 * mapped to Ctrl and to Super, since the same Mac keys can be harmless under one and refused under
 * the other.
 */
#include "DuroroDavedCG/ChordGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DuroroDavedCore/ProbeEventEncoder.h"

namespace duroro_daved_cg {
namespace {

using duroro_daved_core::EncodedEvent;
using duroro_daved_core::ModifierKey;
using duroro_daved_core::ProbeEventEncoder;
using duroro_daved_core::SyntheticInput;
using duroro_daved_core::TypingStroke;

// Mac virtual key codes, which follow no alphabetical or numerical order. macDelete is the key
// Linux calls Backspace, and macForwardDelete is its Delete, as the case texts below show.
constexpr std::uint16_t macF1 = 122, macF4 = 118, macDelete = 51, macForwardDelete = 117, macTab = 48,
                        macEsc = 53, macL = 37, macQ = 12, macW = 13, macSpace = 49;

// Combines the masks of the modifiers that are down once the event has happened; a release
// therefore passes the ones that remain.
std::uint64_t flagsOf(const std::vector<ModifierKey>& keys) {
    std::uint64_t flags = 0;
    for (ModifierKey key : keys) {
        flags |= duroro_daved_core::flagMask(key);
    }
    return flags;
}

// The result is dereferenced directly, so this is for events that postedEvent() accepts.
PostedEvent typedOf(const EncodedEvent& event) {
    return *postedEvent(event);
}

// Holds the Mac modifiers one by one as the key output does, then asks about the key.
bool allowed(CommandKey command, const std::vector<ModifierKey>& held, const PostedEvent& key) {
    ChordGuard guard(command);
    std::vector<ModifierKey> down;
    for (ModifierKey modifier : held) {
        // Added before encoding, because the flags of a press include the modifier being pressed.
        down.push_back(modifier);
        EXPECT_TRUE(guard.allows(typedOf(
            ProbeEventEncoder{}.encodeInput(SyntheticInput::modifier(modifier, true, flagsOf(down))))));
        // Without the commit the modifier would stay a mere note and not count as posted.
        guard.commit();
    }
    // The answer is all that is needed: the guard is local, so this last note is neither committed
    // nor rolled back.
    return guard.allows(key);
}

// The flags are 0 even when modifiers are held, so a refusal has to come from the modifiers the
// guard has tracked itself.
PostedEvent keyDown(std::uint16_t code) {
    return typedOf(ProbeEventEncoder{}.encodeInput(SyntheticInput::key(code, true, 0)));
}

// Copies the text unit by unit and keeps the first event of the encoded stroke.
PostedEvent typed(const std::u16string& text) {
    return typedOf(ProbeEventEncoder{}.encodeStroke(
        TypingStroke::text(std::vector<std::uint16_t>(text.begin(), text.end())))[0]);
}

// Command with Option and F1 shows the difference: as Ctrl it forms Ctrl+Alt+F1 and is refused, as
// Super it is allowed. For typed text, one refused character is enough: "aQ" under Ctrl is refused
// while "ab" passes.
TEST(ChordGuard, RefusedChordsKeepTheirMeaningForEitherCommandKey) {
    using enum ModifierKey;
    // Modifiers are pressed in the listed order before the key; the two booleans are the expected
    // answers for each Command mapping.
    struct Case {
        std::vector<ModifierKey> held;
        PostedEvent key;
        bool allowedWithCommandAsCtrl;
        bool allowedWithCommandAsSuper;
        const char* what;
    };
    const Case cases[] = {
        {{control, option}, keyDown(macF1), false, false, "Ctrl+Alt+F1 switches terminals"},
        {{command, option}, keyDown(macF1), false, true, "Command as Ctrl with Alt and F1"},
        {{control, option}, keyDown(macDelete), false, false, "Ctrl+Alt+Backspace"},
        {{control, option}, keyDown(macForwardDelete), false, false, "Ctrl+Alt+Delete"},
        {{control, option}, keyDown(macEsc), false, false, "Ctrl+Alt+Esc"},
        {{option}, keyDown(macTab), false, false, "Alt+Tab"},
        {{shift, option}, keyDown(macTab), false, false, "Alt+Shift+Tab"},
        {{option}, keyDown(macEsc), false, false, "Alt+Esc"},
        {{option}, keyDown(macF4), false, false, "Alt+F4"},
        {{command}, keyDown(macTab), true, false, "Ctrl+Tab is allowed, Super+Tab is not"},
        {{command}, keyDown(macL), true, false, "Super+L locks"},
        {{control, option}, keyDown(macL), false, false, "Ctrl+Alt+L locks"},
        {{control}, keyDown(macQ), false, false, "Ctrl+Q quits"},
        {{command}, keyDown(macQ), false, true, "Command+Q as Ctrl+Q"},
        {{command}, keyDown(macSpace), false, false, "Ctrl+Space and Super+Space switch input"},
        {{option}, keyDown(macSpace), true, true, "Alt+Space"},
        {{command}, keyDown(macW), true, true, "Ctrl+W"},
        {{command, shift}, keyDown(macF1), true, true, "Ctrl+Shift+F1"},
        {{}, keyDown(macTab), true, true, "Tab alone"},
        {{option}, typed(u"\t"), false, false, "typed tab under Alt"},
        {{control}, typed(u"aQ"), false, false, "typed Q under Ctrl"},
        {{control}, typed(u"ab"), true, true, "typed ab under Ctrl"},
        {{}, typed(u"q\t "), true, true, "typed text alone"},
    };
    // Each mapping gets a fresh guard inside allowed(), so no case inherits held keys from the one
    // before.
    for (const Case& c : cases) {
        EXPECT_EQ(allowed(CommandKey::control, c.held, c.key), c.allowedWithCommandAsCtrl) << c.what;
        EXPECT_EQ(allowed(CommandKey::super, c.held, c.key), c.allowedWithCommandAsSuper) << c.what;
    }
}

// Walks one guard through a failed press, a successful press and a release of Alt, using Tab as
// the probe. The order matters, since each step starts from what the previous commit or rollback
// left behind.
TEST(ChordGuard, FollowsReleasesAndDropsWhatAFailedCallNoted) {
    ChordGuard guard(CommandKey::control);
    const ProbeEventEncoder encoder;
    ASSERT_TRUE(guard.allows(typedOf(encoder.encodeInput(
        SyntheticInput::modifier(ModifierKey::option, true, flagsOf({ModifierKey::option}))))));
    guard.rollback();  // the call failed: Alt never went down
    EXPECT_TRUE(guard.allows(keyDown(macTab)));
    guard.rollback();  // only asked: Tab is not held

    ASSERT_TRUE(guard.allows(typedOf(encoder.encodeInput(
        SyntheticInput::modifier(ModifierKey::option, true, flagsOf({ModifierKey::option}))))));
    guard.commit();
    // The same press as before, but now committed, so Tab would complete Alt+Tab.
    EXPECT_FALSE(guard.allows(keyDown(macTab)));
    // The release has to be allowed and committed too before Tab is free again.
    ASSERT_TRUE(
        guard.allows(typedOf(encoder.encodeInput(SyntheticInput::modifier(ModifierKey::option, false, 0)))));
    guard.commit();
    EXPECT_TRUE(guard.allows(keyDown(macTab)));
    guard.rollback();
    // What the system reports as held counts too.
    EXPECT_FALSE(guard.allows(keyDown(macTab), LinuxModifiers{false, true, false, false}));
    // Command and Control share Ctrl: letting go of one keeps the other's.
    for (ModifierKey key : {ModifierKey::control, ModifierKey::command}) {
        // These presses are not committed, yet Q is refused below, so notes from earlier allows()
        // calls count for later ones.
        ASSERT_TRUE(
            guard.allows(typedOf(encoder.encodeInput(SyntheticInput::modifier(key, true, flagsOf({key}))))));
    }
    ASSERT_TRUE(guard.allows(typedOf(encoder.encodeInput(
        SyntheticInput::modifier(ModifierKey::command, false, flagsOf({ModifierKey::control}))))));
    // Command is up but Control still holds Ctrl, so this is Ctrl+Q. A guard with a single Ctrl
    // flag would have cleared it with Command and let Q through.
    EXPECT_FALSE(guard.allows(keyDown(macQ)));
}

// A key held down repeats, so a modifier that goes down while it is held completes the
// chord as surely as the key going down under the modifier would.
TEST(ChordGuard, AModifierThatCompletesARefusedChordWithAHeldKeyIsRefused) {
    using enum ModifierKey;
    // Here the ordinary key goes down first and the modifier second, the reverse of the chord
    // table above.
    struct Case {
        std::uint16_t heldKey;
        ModifierKey modifier;
        bool allowedWithCommandAsCtrl;
        bool allowedWithCommandAsSuper;
        const char* what;
    };
    const Case cases[] = {
        {macL, command, true, false, "L held, then Super: locks"},
        {macTab, option, false, false, "Tab held, then Alt: switches applications"},
        {macQ, command, false, true, "Q held, then Command as Ctrl: quits"},
        {macW, command, true, true, "W held, then Ctrl or Super"},
    };
    for (const Case& c : cases) {
        for (CommandKey command : {CommandKey::control, CommandKey::super}) {
            ChordGuard guard(command);
            // No modifier is down yet, so the key is allowed; the commit makes it a held key for
            // the next question.
            ASSERT_TRUE(guard.allows(keyDown(c.heldKey))) << c.what;
            guard.commit();
            bool allowed = guard.allows(typedOf(ProbeEventEncoder{}.encodeInput(
                SyntheticInput::modifier(c.modifier, true, flagsOf({c.modifier})))));
            EXPECT_EQ(allowed, command == CommandKey::control ? c.allowedWithCommandAsCtrl
                                                              : c.allowedWithCommandAsSuper)
                << c.what;
            // Once the key is up, the modifier alone is fine.
            guard.rollback();
            // The rollback has already dropped the modifier's note, so this release is judged with
            // the key alone held.
            ASSERT_TRUE(guard.allows(
                typedOf(ProbeEventEncoder{}.encodeInput(SyntheticInput::key(c.heldKey, false, 0)))));
            guard.commit();
            // The same modifier event as before now passes, which shows that the refusal came from
            // the held key and not from the modifier.
            EXPECT_TRUE(guard.allows(typedOf(ProbeEventEncoder{}.encodeInput(
                SyntheticInput::modifier(c.modifier, true, flagsOf({c.modifier}))))))
                << c.what;
        }
    }
}

}  // namespace
}  // namespace duroro_daved_cg
