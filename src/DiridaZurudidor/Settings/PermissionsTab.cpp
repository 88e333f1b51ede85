/*
 * Turns permission state and the allowed key list into plain row values: texts, signal, button and
 * action. Nothing here draws, asks for a right or changes the list; a row names its action as an
 * enum value for its user to carry out. Screen recording takes two steps, chooseScreenRecording to
 * settle which state counts and screenRecordingRow to word it. Stored, pending and built-in chords
 * get their text from chordText, while the refused ones are written out by hand and must be kept
 * in the same style.
 */
#include "DiridaZurudidor/Settings/PermissionsTab.h"

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "TabletProtocol/ChordText.h"

namespace dirida_zurudidor::settings {

namespace {

using dirida_zurudidor_core::PermissionCopy;
using tablet_protocol::KeyModifiers;

}  // namespace

std::string_view PermissionsTab::footnote() {
    return PermissionCopy::privacyNote;
}

// A granted right ignores promptShown, and a missing one ignores route. Fields a branch leaves
// alone keep the defaults of PermissionRow, so an ask row has no hint and no allowedText.
PermissionRow PermissionsTab::accessibilityRow(bool granted, bool promptShown,
                                               duroro_daved_cg::PostingBackend route) {
    PermissionRow row;
    if (granted) {
        row.form = PermissionRow::Form::allowed;
        row.title = std::string(inputAccessTitle);
        row.hint = std::string(PermissionCopy::accessibilityPurpose);
        row.signal = Signal::on;
        row.button = std::string(showMeHowButton);
        row.action = PermissionRow::Action::openAccessSettings;
        row.allowedText = std::string(allowedText);
        // Must come after the plain allowed values, because it overwrites two of them and adds a
        // subtitle. Form, title, button and action stay those of an allowed row, so XTest shows as
        // "Pointer only" with a paused dot.
        if (route == duroro_daved_cg::PostingBackend::xtest) {
            // Allowed, but not what the Pencil needs: the how-to opens /dev/uinput.
            row.allowedText = std::string(pointerOnlyText);
            row.subtitle = std::string(pointerOnlySubtitle);
            row.signal = Signal::paused;
        }
        return row;
    }
    row.form = PermissionRow::Form::ask;
    row.title = std::string(inputAccessOffTitle);
    // promptShown changes just this wording; the button and its action are the same before and
    // after the first prompt.
    row.subtitle = PermissionCopy::accessibilityNeeded(promptShown);
    row.signal = Signal::failed;
    row.button = std::string(PermissionCopy::allowButton);
    row.action = PermissionRow::Action::requestAccess;
    row.showMeHow = true;
    return row;
}

ScreenRecordingRow PermissionsTab::chooseScreenRecording(const std::optional<ScreenRecordingRow>& demo,
                                                         const DisplayPanelState& panel,
                                                         const ScreenRecordingGuide& guide) {
    // Checked first, so with a demo row neither the panel nor the live permission is read.
    if (demo) {
        return *demo;
    }
    return ScreenRecordingRow::make(panel, guide.permission());
}

PermissionRow PermissionsTab::screenRecordingRow(const ScreenRecordingRow& chosen) {
    PermissionRow row;
    // Attention is tested first because it carries its own panel, whose title and subtitle replace
    // the fixed ones. The other two states share the title set below.
    if (const auto* attention = std::get_if<ScreenRecordingRow::Attention>(&chosen.value)) {
        row.form = PermissionRow::Form::ask;
        row.title = attention->panel.title;
        row.subtitle = attention->panel.subtitle;
        row.signal = Signal::failed;
        row.button = std::string(DisplayPanelState::actionTitle(attention->panel.action));
        // Whatever its title, the button goes through the display controller's request.
        row.action = PermissionRow::Action::requestScreenRecording;
        row.showMeHow = true;
        return row;
    }
    row.title = std::string(screenRecordingTitle);
    if (std::holds_alternative<ScreenRecordingRow::Allowed>(chosen.value)) {
        row.form = PermissionRow::Form::allowed;
        row.hint = std::string(PermissionCopy::screenRecordingPrivacy);
        row.signal = Signal::on;
        row.button = std::string(showMeHowButton);
        row.action = PermissionRow::Action::openScreenRecordingSettings;
        row.allowedText = std::string(allowedText);
        return row;
    }
    // What is left is the not-asked state. Button stays empty and action stays none from the
    // defaults, so the row offers nothing to press, just the note.
    row.form = PermissionRow::Form::notAsked;
    row.signal = Signal::paused;
    row.note = std::string(ScreenRecordingRow::notAskedText);
    return row;
}

std::string chordText(const KeyChord& chord) {
    return tablet_protocol::linuxChordName(chord.keyCode, chord.modifiers);
}

std::string countNote(std::size_t count, std::size_t limit) {
    return std::to_string(count) + " of " + std::to_string(limit);
}

std::string KeyRequestRow::title() const {
    return "Allow " + chordText(chord) + " from the iPad?";
}

std::string KeyRequestRow::subtitle() const {
    return "A Pencil gesture on your iPad asked to press " + chordText(chord) +
           " here. Allow it once and it works from then on.";
}

std::string AllowedKeysBlock::alwaysText() {
    // Must use the same numbering as KeyChord::keyCode, as it goes through chordText like a stored
    // chord. The command modifier comes out as Ctrl in the text.
    constexpr std::uint16_t keyZ = 6;
    return chordText({keyZ, KeyModifiers::command}) + " Undo, " +
           chordText({keyZ, KeyModifiers::of({KeyModifiers::shift, KeyModifiers::command})}) + " Redo";
}

const std::vector<AllowedKeysBlock::Refused>& AllowedKeysBlock::neverAllowed() {
    // Built on the first call and shared afterwards, so the returned reference stays valid. The
    // views point at string literals, which also outlive every caller. The footnote lists groups
    // and chords in this order.
    static const std::vector<Refused> groups{
        {"switching to a text console", {"Ctrl+Alt+F1 to F12"}},
        {"ending or locking the session", {"Ctrl+Alt+Backspace", "Ctrl+Alt+Delete", "Ctrl+Alt+L", "Super+L"}},
        {"closing or killing a window or quitting an app", {"Alt+F4", "Ctrl+Alt+Esc", "Ctrl+Q"}},
        {"switching apps", {"Alt+Tab", "Super+Tab", "Ctrl+Tab", "Alt+Esc"}},
        {"switching the input source", {"Ctrl+Space", "Super+Space"}},
    };
    return groups;
}

std::string AllowedKeysBlock::footnote() {
    std::string text =
        "Pick a key for squeeze or double-tap on the iPad. The first time you use it, Vesk XT asks here. "
        "Never allowed: ";
    const auto& groups = neverAllowed();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // With five groups this puts nothing before index 0, a comma before 1 to 3 and " and "
        // before 4. The test for the first index comes first, so a single group would get no " and
        // ".
        text += i == 0 ? "" : (i + 1 == groups.size() ? " and " : ", ");
        text += std::string(groups[i].what) + " (";
        for (std::size_t j = 0; j < groups[i].chords.size(); ++j) {
            // The conversion to std::string is needed: the separator is a plain character pointer,
            // which cannot be added to a string_view.
            text += (j == 0 ? "" : ", ") + std::string(groups[i].chords[j]);
        }
        text += ")";
    }
    return text + ".";
}

AllowedKeysBlock AllowedKeysBlock::make(const AllowedKeys& allowed, const KeyRequest& requests) {
    AllowedKeysBlock block;
    // Counts stored chords alone; a pending request does not raise the number until it is in the
    // list.
    block.note = countNote(allowed.chords.size(), AllowedKeys::maxChords);
    if (requests.pending) {
        block.request = KeyRequestRow{*requests.pending};
    }
    // Rows keep the order of the stored list, without sorting or merging. Each row carries its
    // chord beside the text, so its user need not parse the name back.
    for (const KeyChord& chord : allowed.chords) {
        std::string name = chordText(chord);
        block.rows.push_back({chord, name, "Remove " + name});
    }
    return block;
}

}  // namespace dirida_zurudidor::settings
