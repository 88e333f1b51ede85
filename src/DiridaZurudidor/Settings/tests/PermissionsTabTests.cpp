/*
 * Checks the Permissions page: the rows for input access and screen recording, and the block of
 * keys the iPad may press. The row tests feed permission states in and compare the form, texts,
 * signal and action that come out. The key tests follow a chord from request to approval to its
 * row, using an AllowedKeys list and a KeyRequest that the block is rebuilt from after each step.
 * The last test compares the footnote's promises with the two functions that refuse chords, so the
 * text and the rules cannot drift apart unnoticed.
 */
#include <gtest/gtest.h>

#include <set>

#include "DiridaZurudidor/Settings/PermissionsTab.h"
#include "DuroroDavedCG/ChordGuard.h"
#include "TabletProtocol/ChordText.h"
#include "TabletProtocol/MacKeys.h"

namespace dirida_zurudidor::settings {
namespace {

using tablet_protocol::KeyModifiers;
using Form = PermissionRow::Form;
using Action = PermissionRow::Action;
using Permission = DisplayPanelState::Permission;

// Walks the row through not granted, not granted with the second flag set, granted, and granted
// through XTest alone. While access is off the explanation stands in the subtitle; once granted it
// moves to the hint, so it is never shown twice.
TEST(PermissionsTab, InputAccessRow) {
    const PermissionRow fresh = PermissionsTab::accessibilityRow(false, false);
    EXPECT_EQ(fresh.form, Form::ask);
    EXPECT_EQ(fresh.title, "Input access is off");
    EXPECT_EQ(fresh.signal, Signal::failed);
    EXPECT_EQ(fresh.button, "Allow");
    EXPECT_EQ(fresh.action, Action::requestAccess);
    EXPECT_TRUE(fresh.showMeHow);
    EXPECT_EQ(fresh.hint, std::nullopt);
    ASSERT_TRUE(fresh.subtitle);
    EXPECT_TRUE(fresh.subtitle->ends_with("Until then nothing is drawn.")) << *fresh.subtitle;

    const PermissionRow later = PermissionsTab::accessibilityRow(false, true);
    ASSERT_TRUE(later.subtitle);
    // The second flag adds to the first explanation and does not replace it, so the longer text
    // must begin with the shorter one.
    EXPECT_TRUE(later.subtitle->starts_with(*fresh.subtitle));
    EXPECT_GT(later.subtitle->size(), fresh.subtitle->size());

    const PermissionRow granted = PermissionsTab::accessibilityRow(true, true);
    EXPECT_EQ(granted.form, Form::allowed);
    EXPECT_EQ(granted.title, "Input access");
    EXPECT_EQ(granted.signal, Signal::on);
    EXPECT_EQ(granted.subtitle, std::nullopt) << "the explanation is only the hint";
    ASSERT_TRUE(granted.hint);
    EXPECT_TRUE(granted.hint->starts_with("Lets Vesk XT move the pointer"));
    EXPECT_EQ(granted.action, Action::openAccessSettings);
    // It opens the how-to window, as the ask row's link does, under the same label.
    EXPECT_EQ(granted.button, "Show me how");
    // The button already carries this label, so a separate link beside it would offer the same
    // thing twice.
    EXPECT_FALSE(granted.showMeHow);
    EXPECT_EQ(granted.allowedText, "Allowed");

    // Allowed only through XTest (/dev/uinput not writable): the row does not say "Allowed"
    // as if the Pencil had what it needs, and says what is missing.
    const PermissionRow pointer =
        PermissionsTab::accessibilityRow(true, false, duroro_daved_cg::PostingBackend::xtest);
    EXPECT_EQ(pointer.form, Form::allowed);
    EXPECT_EQ(pointer.allowedText, "Pointer only");
    // Access that works in part is shown as paused, neither on nor failed, and the form stays
    // "allowed" because there is nothing left to ask for.
    EXPECT_EQ(pointer.signal, Signal::paused);
    ASSERT_TRUE(pointer.subtitle);
    EXPECT_NE(pointer.subtitle->find("without pressure or tilt"), std::string::npos);
    EXPECT_NE(pointer.subtitle->find("/dev/uinput"), std::string::npos);
    EXPECT_EQ(pointer.action, Action::openAccessSettings);
}

// The panel state that makes a screen recording guide which is off and not yet asked turn into a
// question. The default DisplayPanelState gives the quiet "not asked" row for the same guide.
DisplayPanelState waitingPanel() {
    return DisplayPanelState::make(false, false, Permission::notAsked, true, false, false);
}

TEST(PermissionsTab, ScreenRecordingRows) {
    struct Case {
        const char* name;
        ScreenRecordingGuide guide;
        bool iPadWaits;
        Form form;
        std::string title;
        std::optional<std::string> button;
        Signal signal;
    };
    // The first two cases share one guide and differ in the panel alone: an iPad that waits turns
    // the quiet row into a question. The third has no waiting iPad, but its guide's second flag is
    // set, which also gives a question, with other words.
    const Case cases[] = {
        {"never asked",
         {dirida_zurudidor_core::GuideStage::off, false},
         false,
         Form::notAsked,
         "Screen Recording",
         std::nullopt,
         Signal::paused},
        {"iPad waits",
         {dirida_zurudidor_core::GuideStage::off, false},
         true,
         Form::ask,
         "Display mode needs Screen Recording",
         "Allow",
         Signal::failed},
        {"denied",
         {dirida_zurudidor_core::GuideStage::off, true},
         false,
         Form::ask,
         "Screen Recording is off",
         "Show how",
         Signal::failed},
        {"granted",
         {dirida_zurudidor_core::GuideStage::allowed, true},
         false,
         Form::allowed,
         "Screen Recording",
         "Show me how",
         Signal::on},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayPanelState panel = c.iPadWaits ? waitingPanel() : DisplayPanelState{};
        const PermissionRow row = PermissionsTab::screenRecordingRow(
            PermissionsTab::chooseScreenRecording(std::nullopt, panel, c.guide));
        EXPECT_EQ(row.form, c.form);
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.button, c.button);
        EXPECT_EQ(row.signal, c.signal);
        if (c.form == Form::notAsked) {
            EXPECT_EQ(row.note, "Not asked yet · only for Display mode");
        }
        if (c.form == Form::ask) {
            // Both question rows, "Allow" and "Show how", lead to the same action; just the label
            // differs.
            EXPECT_EQ(row.action, Action::requestScreenRecording);
            EXPECT_TRUE(row.subtitle.has_value());
        }
    }
    // A demonstration row wins over the live permission.
    const ScreenRecordingRow demo{ScreenRecordingRow::NotAsked{}};
    EXPECT_EQ(PermissionsTab::chooseScreenRecording(demo, waitingPanel(),
                                                    {dirida_zurudidor_core::GuideStage::allowed, true}),
              demo);
}

// Shown as Ctrl+Shift+K: key code 40 is K, and modifier value 3 is bit 1, shown as Ctrl, plus bit
// 2, shown as Shift.
constexpr KeyChord shiftCommandK{40, KeyModifiers{3}};

// Follows one chord through its life. Asking makes it the pending request without allowing it;
// approving puts it in the list and clears the request. The block is a snapshot, so it has to be
// made again after each change.
TEST(AllowedKeysBlock, CaptionRequestAndRows) {
    AllowedKeys allowed;
    KeyRequest requests;
    AllowedKeysBlock empty = AllowedKeysBlock::make(allowed, requests);
    EXPECT_EQ(empty.note, "0 of 32");
    EXPECT_EQ(empty.request, std::nullopt);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(AllowedKeysBlock::alwaysText(), "Ctrl+Z Undo, Ctrl+Shift+Z Redo");

    requests.ask(shiftCommandK, allowed);
    AllowedKeysBlock asking = AllowedKeysBlock::make(allowed, requests);
    ASSERT_TRUE(asking.request);
    EXPECT_EQ(asking.request->title(), "Allow Ctrl+Shift+K from the iPad?");
    EXPECT_EQ(asking.request->subtitle(),
              "A Pencil gesture on your iPad asked to press Ctrl+Shift+K here. Allow it once and it works "
              "from then on.");

    ASSERT_TRUE(requests.approve(shiftCommandK, allowed));
    AllowedKeysBlock after = AllowedKeysBlock::make(allowed, requests);
    EXPECT_EQ(after.request, std::nullopt);
    EXPECT_EQ(after.note, "1 of 32");
    ASSERT_EQ(after.rows.size(), 1u);
    EXPECT_EQ(after.rows[0].name, "Ctrl+Shift+K");
    EXPECT_EQ(after.rows[0].removeLabel, "Remove Ctrl+Shift+K");

    // Four modifier bits give three words here, because two of them are both shown as Ctrl and the
    // word is written once.
    EXPECT_EQ(chordText({40, KeyModifiers{15}}), "Ctrl+Alt+Shift+K");
    // A key code without a name is still shown, as its number in hexadecimal, so that a row or
    // question is never left without a label.
    EXPECT_EQ(chordText({0x7F, KeyModifiers{1}}), "Ctrl+Key 0x7F");
}

// With the list full, an approval could not be stored, so the question must not come up at all.
TEST(AllowedKeysBlock, FullListAsksNothing) {
    AllowedKeys allowed;
    KeyRequest requests;
    // Stops on the number of chords stored, not on the codes tried, so a code that the list turns
    // down costs nothing. The limit of 128 ends the loop if too few are accepted, and the
    // assertion after it reports that.
    for (std::uint16_t code = 0; allowed.chords.size() < AllowedKeys::maxChords && code < 128; ++code) {
        allowed.allow({code, KeyModifiers{1}});
    }
    ASSERT_EQ(allowed.chords.size(), 32u);
    requests.ask(shiftCommandK, allowed);
    const AllowedKeysBlock block = AllowedKeysBlock::make(allowed, requests);
    EXPECT_EQ(block.note, "32 of 32");
    EXPECT_EQ(block.request, std::nullopt);
    EXPECT_EQ(block.rows.size(), 32u);
}

// The footnote names the chords that can never be pressed here: every chord the chord
// guard refuses on the desktop and every chord refused before posting, each in its fewest
// modifiers (more modifiers held do not make one allowed), and nothing that can be pressed.
TEST(AllowedKeysBlock, TheFootnoteNamesWhatIsRefusedHere) {
    EXPECT_EQ(
        AllowedKeysBlock::footnote(),
        "Pick a key for squeeze or double-tap on the iPad. The first time you use it, Vesk XT asks here. "
        "Never allowed: switching to a text console (Ctrl+Alt+F1 to F12), ending or locking the session "
        "(Ctrl+Alt+Backspace, Ctrl+Alt+Delete, Ctrl+Alt+L, Super+L), closing or killing a window or "
        "quitting an app (Alt+F4, Ctrl+Alt+Esc, Ctrl+Q), switching apps (Alt+Tab, Super+Tab, Ctrl+Tab, "
        "Alt+Esc) and switching the input source (Ctrl+Space, Super+Space).");
    // The chords the footnote names, one entry for each, with ranges written out so they can be
    // compared with the refused ones by name.
    std::set<std::string> named;
    for (const auto& group : AllowedKeysBlock::neverAllowed()) {
        // Looks for the group's words followed by " (", so the group must head a bracketed list
        // and not merely occur somewhere in the sentence.
        EXPECT_NE(AllowedKeysBlock::footnote().find(std::string(group.what) + " ("), std::string::npos)
            << group.what;
        for (const std::string_view chord : group.chords) {
            EXPECT_NE(AllowedKeysBlock::footnote().find(chord), std::string::npos) << chord;
            if (const auto range = chord.find(" to F"); range != std::string_view::npos) {
                // "Ctrl+Alt+F1 to F12": the function keys from the first to the last.
                const std::string stem(chord.substr(0, chord.rfind('F', range)));
                // For "Ctrl+Alt+F1 to F12" the match is at 11 and the last F before it at 9, so
                // the stem is "Ctrl+Alt+" and the first number is the one character from 10, "1".
                // The match is five characters long, so the last number starts at 16: "12".
                const int first =
                    std::stoi(std::string(chord.substr(stem.size() + 1, range - stem.size() - 1)));
                const int last = std::stoi(std::string(chord.substr(range + 5)));
                for (int key = first; key <= last; ++key) {
                    named.insert(stem + "F" + std::to_string(key));
                }
            } else {
                named.insert(std::string(chord));
            }
        }
    }

    // Every refused chord, and those among them with the fewest modifiers.
    std::set<std::string> refused;
    // Needed because more modifiers do not free a refused chord: naming every variant would swell
    // the footnote, so completeness is asked just of the smallest sets.
    std::set<std::string> fewestOnly;
    // The guard's side: a broad set of keys under every set of the four desktop modifiers.
    std::vector<std::pair<std::uint32_t, std::string>> keys{
        {' ', "Space"},    {0xFF09, "Tab"},   {0xFF1B, "Esc"},   {0xFF08, "Backspace"}, {0xFFFF, "Delete"},
        {0xFF0D, "Enter"}, {0xFF50, "Home"},  {0xFF57, "End"},   {0xFF55, "Page Up"},   {0xFF56, "Page Down"},
        {0xFF51, "Left"},  {0xFF52, "Up"},    {0xFF53, "Right"}, {0xFF54, "Down"},      {0xFF63, "Insert"},
        {0xFF61, "Print"}, {0xFF13, "Pause"}, {0xFF67, "Menu"}};
    // The keysym of a plain letter is its lowercase character, while chords are written with the
    // capital, so 'k' is paired with "K".
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        keys.emplace_back(static_cast<std::uint32_t>(letter),
                          std::string(1, static_cast<char>(letter - 'a' + 'A')));
    }
    for (char digit = '0'; digit <= '9'; ++digit) {
        keys.emplace_back(static_cast<std::uint32_t>(digit), std::string(1, digit));
    }
    // Goes on to F24, past the F12 the footnote ends at, so that a guard refusing Ctrl+Alt+F13 as
    // well would show up as not named.
    for (std::uint32_t f = 0; f < 24; ++f) {
        keys.emplace_back(0xFFBE + f, "F" + std::to_string(f + 1));
    }
    // The bit order must match the words joined further down: 1 Ctrl, 2 Alt, 4 Shift, 8 Super. If
    // the two differed, a refusal would be recorded under the wrong name.
    const auto desktop = [](unsigned bits) {
        return duroro_daved_cg::LinuxModifiers{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                               (bits & 8) != 0};
    };
    for (const auto& [keysym, name] : keys) {
        for (unsigned bits = 0; bits < 16; ++bits) {
            if (!duroro_daved_cg::isRefusedLinuxChord(keysym, desktop(bits))) {
                continue;
            }
            bool fewest = true;
            // Looks for a smaller set that is refused already. A candidate counts if its bits all
            // lie within the current set and it is not that set itself. With bits 7 (Ctrl, Alt,
            // Shift), candidate 3 (Ctrl, Alt) qualifies; if it is refused, 7 is not among the
            // fewest and the search stops.
            for (unsigned fewer = 0; fewest && fewer < 16; ++fewer) {
                fewest = (fewer & bits) != fewer || fewer == bits ||
                         !duroro_daved_cg::isRefusedLinuxChord(keysym, desktop(fewer));
            }
            // The words are joined in the order the footnote writes them, since the sets compare
            // plain text: bits 3 with Backspace gives "Ctrl+Alt+Backspace".
            std::string chord;
            for (const auto& [bit, word] :
                 {std::pair{1U, "Ctrl"}, {2U, "Alt"}, {4U, "Shift"}, {8U, "Super"}}) {
                chord += (bits & bit) != 0 ? std::string(word) + "+" : "";
            }
            refused.insert(chord + name);
            if (fewest) {
                fewestOnly.insert(chord + name);
            }
        }
    }
    // Refused before posting: every named key under every set of the five modifiers.
    for (const auto& [code, name] : tablet_protocol::MacKeys::names()) {
        for (unsigned bits = 0; bits < 32; ++bits) {
            const KeyModifiers modifiers{static_cast<std::uint8_t>(bits)};
            if (!tablet_protocol::MacKeys::isRefusedChord(code, modifiers)) {
                continue;
            }
            bool fewest = true;
            // The same search over 32 sets, for the five modifiers of the protocol. What counts as
            // fewest is judged against this refusal alone, not against the guard's.
            for (unsigned fewer = 0; fewest && fewer < 32; ++fewer) {
                fewest = (fewer & bits) != fewer || fewer == bits ||
                         !tablet_protocol::MacKeys::isRefusedChord(
                             code, KeyModifiers{static_cast<std::uint8_t>(fewer)});
            }
            // Written with the desktop names, so a chord refused by both sides falls on one entry
            // in the set.
            refused.insert(tablet_protocol::linuxChordName(code, modifiers));
            if (fewest) {
                fewestOnly.insert(tablet_protocol::linuxChordName(code, modifiers));
            }
        }
    }
    // First direction: a chord named in the footnote must be refused by at least one side, or the
    // text would deny something that works.
    for (const auto& chord : named) {
        EXPECT_TRUE(refused.contains(chord)) << chord << " is named but can be pressed";
    }
    // Second direction: a newly refused chord fails here until the footnote names it.
    for (const auto& chord : fewestOnly) {
        EXPECT_TRUE(named.contains(chord)) << chord << " is refused but not named";
    }
}

}  // namespace
}  // namespace dirida_zurudidor::settings
