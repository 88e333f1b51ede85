#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Time.h"
#include "DiridaZurudidor/Panel/CableOfferRow.h"
#include "DiridaZurudidorCore/PermissionGuides.h"
#include "DuroroDavedCore/KeyChord.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor::panel {

namespace core = dirida_zurudidor_core;
using morvit_receiver::ReceiverStatus;

// What the attention rows of the panel read from the application model.
struct PanelRowInputs {
    ReceiverStatus status;
    // The key chord an iPad currently asks to press.
    std::optional<duroro_daved_core::KeyChord> keyRequest;
    bool accessibilityGranted = false;
    // The steps for input access were shown once already.
    bool accessibilityPromptShown = false;
    core::DisplayPanelState display;
    // A deep recording runs ("Mark this moment" in the footer).
    bool deepRecordingOn = false;
    // Why settings are not being kept (the model's notice), while they are not.
    std::optional<std::string> preferencesNotice;
};

// Which rows are present, compared as a whole: a new value animates the
// panel and guards it against clicks while its rows move.
struct PanelRows {
    bool key = false;
    bool pair = false;
    bool wifi = false;
    // A cable iPad offers to pair (its row sits just under the Wi-Fi question, as on the
    // settings window's iPad page).
    bool cable = false;
    // A pairing, an allow or a cable pairing asked here was refused: why, under the questions.
    bool refusal = false;
    bool keychain = false;
    // The pairing key or the list of trusted iPads cannot be used (a damaged list, say).
    bool unavailable = false;
    // Settings are not being kept.
    bool settings = false;
    bool access = false;
    bool display = false;
    bool mark = false;

    static PanelRows make(const PanelRowInputs& inputs);
    bool operator==(const PanelRows&) const = default;
};

enum class ButtonKind : std::uint8_t { primary, secondary };

// What a row button does through the model.
enum class RowAction : std::uint8_t {
    requestAccessibility,
    showAccessibilityHowTo,
    requestScreenRecording,
    showScreenRecordingHowTo,
    pauseDisplay,
    resumeDisplay,
    // The pairing key's row: ask the key store again, make a new key, use the key found, or
    // go on without a locked keyring's copy of the list.
    retryLinkKey,
    makeNewPairingKey,
    useFoundPairingKey,
    goOnWithoutLockedCopy,
    // The offer of a key found in the keyring beside the key files.
    useKeyFoundElsewhere,
    keepKeyInUse
};

struct RowButton {
    std::string title;
    ButtonKind kind = ButtonKind::primary;
    RowAction action = RowAction::requestAccessibility;
    bool operator==(const RowButton&) const = default;
};

// One row of the attention list, in the order the panel shows them.
struct PanelRow {
    enum class Kind : std::uint8_t {
        keyRequest,
        updateNeeded,
        wifiAllow,
        cableOffer,
        refusal,
        keychain,
        // Pairing cannot happen: the pairing key or the list of trusted iPads cannot be
        // used; says why and what to do, as the iPad page's row does.
        pairingUnavailable,
        settingsNotice,
        accessibility,
        display,
        pauseInput
    };
    enum class Signal : std::uint8_t { none, on, failed };

    Kind kind = Kind::pauseInput;
    std::string title;
    std::optional<std::string> subtitle;
    Signal signal = Signal::none;
    // The trailing controls go under the texts.
    bool stacked = false;
    std::vector<RowButton> buttons;
    // A "Show me how" link beside the buttons, with the action it runs.
    std::optional<RowAction> showMeHow;
    // keyRequest, cableOffer, wifiAllow and keychain rows are views of their own over these.
    std::optional<duroro_daved_core::KeyChord> chord;
    std::optional<CableOfferRow::Offer> cableOffer;
    std::optional<morvit_receiver::WifiAllowQuestion> question;
    std::optional<ReceiverStatus::KeychainApproval> keychainNeed;
    // What holds the key back, for the row's words.
    std::optional<ReceiverStatus::KeychainLock> keychainLock;
    std::vector<std::string> keychainLockedCopies;
    // pauseInput: the hint under the switch.
    std::optional<std::string> hint;

    bool operator==(const PanelRow&) const = default;
};

struct PanelRowList {
    static constexpr std::string_view accessibilityOffTitle = "Input access is off";
    // Over the settings file's notice, which says why and what to do.
    static constexpr std::string_view settingsNoticeTitle = "Settings aren’t being kept";
    static constexpr std::string_view pauseInputTitle = "Pause input";
    static constexpr std::string_view showMeHowTitle = "Show me how";
    static constexpr std::string_view showMeHowHint =
        "Opens a picture of how Vesk XT gets input access";
    static constexpr std::string_view stopTitle = "Stop";
    static constexpr std::string_view resumeTitle = "Resume";

    // Every present row in the fixed order, "Pause input" always last.
    static std::vector<PanelRow> make(const PanelRowInputs& inputs);
};

// Blocks clicks on the panel while its rows arrive, leave and the panel
// resizes: each change of the rows value after the first appearance blocks for
// the longest settle time of the motion plan (0.4754 s, 0.2 s under reduce
// motion); a later change extends the block to its own settle time.
struct RowsGuard {
    struct Wake {
        std::uint64_t token = 0;
        base::Instant at;
        bool operator==(const Wake&) const = default;
    };

    std::optional<PanelRows> last;
    bool moving = false;
    std::uint64_t changes = 0;

    static base::Duration settleTime(bool reduceMotion);

    // Every evaluation of the panel. The first value seen (the panel's first
    // appearance) is not guarded. A wake asks the owner to call wake(token) at its time.
    std::optional<Wake> observe(const PanelRows& rows, base::Instant now, bool reduceMotion);
    void wake(std::uint64_t token);
    bool takesClicks() const { return !moving; }
};

}  // namespace dirida_zurudidor::panel
