#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor_core {

// The sentences about the two permissions that several windows share.
// "Accessibility" is the right to post input: write access to /dev/uinput
// (pressure and tilt), else XTest on X11. "Screen Recording" is granted on X11.
struct PermissionCopy {
    PermissionCopy() = delete;

    static constexpr std::string_view accessibilityIntro =
        "Vesk XT turns your Pencil into pen-tablet input: it moves the pointer and presses with pressure and "
        "tilt, "
        "and sends the shortcuts you assign (key presses and right-click) and the text you write in Write. "
        "For that "
        "it needs access to the input device /dev/uinput. Vesk XT never reads your keystrokes, and reads "
        "your screen "
        "only in Display mode.";
    static constexpr std::string_view accessibilityPurpose =
        "Lets Vesk XT move the pointer and press for your Pencil, and send the shortcuts you assign (key "
        "presses and "
        "right-click) and the text you write in Write.";
    static constexpr std::string_view accessibilityMissing =
        "Vesk XT needs access to /dev/uinput before it can move the pointer, press for your Pencil and send "
        "the "
        "shortcuts you assign (key presses and right-click) and the text you write in Write. Until then "
        "nothing is "
        "drawn.";
    // The receiver picks its way to post input (uinput, else XTest) once, when Vesk XT
    // starts: access given later is used only after a new start. The permission poll
    // sees it within 1.5 s (the guides turn "Allowed"), but nothing is posted until then.
    static constexpr std::string_view restartStep =
        "Quit Vesk XT and open it again: it looks for a way to post input only when it starts.";
    // Shown once the steps were shown: the access is still missing, so the rule was not
    // applied yet.
    static constexpr std::string_view accessibilityReAdd =
        "Saved the rule already? Run sudo udevadm control --reload-rules && sudo udevadm trigger, or restart "
        "the computer. Then quit Vesk XT and open it again.";
    static constexpr std::string_view accessibilityReason =
        "Vesk XT needs it to move the pointer, press and send your shortcuts and text";
    // On X11 reading the screen takes no permission: nothing to name here.
    static constexpr std::string_view privacyNote =
        "Vesk XT never reads your keystrokes. It reads your screen only in Display mode.";
    static constexpr std::string_view accessibilityTitle = "Turn on input access";
    static constexpr std::string_view accessibilityPath = "/etc/udev/rules.d, a rule for /dev/uinput";
    // The udev rule that gives the user at the seat access to /dev/uinput.
    static constexpr std::string_view uinputRule =
        "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", OPTIONS+=\"static_node=uinput\"";
    // The rule's file name, and the folder a system install (scripts/install --system) puts
    // it in, which udev reads.
    static constexpr std::string_view uinputRuleFile = "60-vesk-xt-uinput.rules";
    static constexpr std::string_view installedRuleFolder = "/usr/local/lib/udev/rules.d";
    // What makes udev read a new rule and apply it now.
    static constexpr std::string_view udevReloadCommand =
        "sudo udevadm control --reload-rules && sudo udevadm trigger";
    static constexpr std::array<std::string_view, 3> accessibilitySteps{
        "Save the rule KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", "
        "OPTIONS+=\"static_node=uinput\" as "
        "/etc/udev/rules.d/60-vesk-xt-uinput.rules (as root). A system install has put it in "
        "/usr/local/lib/udev/rules.d already.",
        "Run sudo udevadm control --reload-rules && sudo udevadm trigger, or restart the computer.",
        restartStep};

    // X11 lets Vesk XT read the screen: the how-to's title says there is nothing to turn on,
    // as its steps do.
    static constexpr std::string_view screenRecordingTitle = "Nothing to turn on for Screen Recording";
    static constexpr std::string_view screenRecordingPane = "Screen sharing";
    static constexpr std::string_view screenRecordingPath =
        "Your desktop's screen sharing question (on X11 nothing needs turning on)";
    // What this desktop does: X11 lets a program read the screen without asking.
    static constexpr std::array<std::string_view, 3> screenRecordingSteps{
        "Nothing to allow on X11: Vesk XT reads the screen without asking.",
        "It reads it only in Display mode, while your paired iPad shows this computer.",
        "The iPad shows this computer by itself."};
    static constexpr std::string_view screenRecordingPrivacy =
        "Vesk XT reads your screen only while your paired iPad is in Display mode, and sends it only to that "
        "iPad, "
        "encrypted. Nothing goes to a server.";
    static constexpr std::string_view displayModeNeedsTitle = "Display mode needs Screen Recording";
    static constexpr std::string_view displayModeRequest =
        "Your iPad asked to show this computer's screen (Display mode). Your desktop needs your OK to share "
        "the "
        "screen. The picture goes only to your paired iPad, encrypted, never to a server.";
    static constexpr std::string_view screenRecordingOffTitle = "Screen Recording is off";
    static constexpr std::string_view screenRecordingTurnOn =
        "Allow screen sharing for Vesk XT when your desktop asks. You may need to quit and reopen Vesk XT.";
    static constexpr std::string_view screenRecordingReAdd =
        "Already allowed and still nothing? Quit Vesk XT and open it again.";
    static constexpr std::string_view screenRecordingOff =
        "Allow screen sharing for Vesk XT when your desktop asks. You may need to quit and reopen Vesk XT. "
        "Already "
        "allowed and still nothing? Quit Vesk XT and open it again.";
    static constexpr std::string_view allowButton = "Allow";
    static constexpr std::string_view openSettingsButton = "Show how";

    // The missing-access sentence, with the advice for an access already set up
    // once the check has been made.
    static std::string accessibilityNeeded(bool afterPrompt);
};

// The pairing key in the key store (Secret Service) needs the user's approval.
struct LinkKeyCopy {
    LinkKeyCopy() = delete;

    // The keyring that holds the key is locked.
    static constexpr std::string_view approvalTitle = "Vesk XT needs your OK to use its pairing key";
    static constexpr std::string_view approvalBody =
        "Your keyring is locked, and it holds the pairing key your iPads know. To keep your paired iPads, click "
        "Allow access and unlock the keyring with your password. Or make a new key, kept in Vesk XT's own files, "
        "and pair your iPads again.";
    static constexpr std::string_view lockedTitle = "The pairing key is still locked";
    static constexpr std::string_view lockedBody =
        "Your keyring only lets Vesk XT use the key once it is unlocked. Click Allow access and unlock it, "
        "or make a new key and pair your iPads again.";
    // The Secret Service has no keyring to keep the key in.
    static constexpr std::string_view noKeyringTitle = "Your keyring has no place for the pairing key";
    static constexpr std::string_view noKeyringBody =
        "The Secret Service on this account has no keyring to keep the key in. Make a new key, kept in Vesk "
        "XT's own files, and pair your iPads again.";
    // The keyring that holds the key does not answer (not running, or no
    // session bus): the key is kept, not replaced.
    static constexpr std::string_view unreachableTitle = "Your keyring does not answer";
    static constexpr std::string_view unreachableBody =
        "Your keyring holds the pairing key your iPads know, but it does not answer. To keep your paired "
        "iPads, start it and click Allow access. Or make a new key, kept in Vesk XT's own files, and pair "
        "your iPads again.";
    // This process cannot reach the keyring that holds the key: it was
    // started without a session bus, and none can come later.
    static constexpr std::string_view noSessionBusTitle = "Vesk XT cannot reach your keyring";
    static constexpr std::string_view noSessionBusBody =
        "Your keyring holds the pairing key your iPads know, but Vesk XT was started without a session bus, "
        "so it cannot reach the keyring. To keep your paired iPads, quit Vesk XT and open it again from your "
        "desktop. Or make a new key, kept in Vesk XT's own files, and pair your iPads again.";
    // No keyring can be reached and there is no folder for key files.
    static constexpr std::string_view noStoreTitle = "Vesk XT has nowhere to keep its pairing key";
    static constexpr std::string_view noStoreBody =
        "Vesk XT was started without a session bus, so it cannot reach your keyring, and without a home "
        "folder (HOME and XDG_DATA_HOME are unset) for its own key files. Quit Vesk XT and open it again "
        "from your desktop.";
    // The keyring did not answer when Vesk XT chose where to keep its keys,
    // which it does once as it starts, and there is no folder for key files.
    static constexpr std::string_view noStoreKeyringAwayBody =
        "Your keyring did not answer when Vesk XT started, and Vesk XT has no home folder (HOME and "
        "XDG_DATA_HOME are unset) for its own key files. It asks the keyring only as it starts: start your "
        "keyring, then quit Vesk XT and open it again.";
    // The keyring noted as holding the key answers without any of the keys.
    static constexpr std::string_view keyringEmptyTitle = "Your keyring does not hold the pairing key";
    static constexpr std::string_view keyringEmptyBody =
        "Vesk XT kept the pairing key your iPads know in your keyring, but the keyring that answers now "
        "holds none of its keys: another keyring program, or a keyring made anew, may answer in its place. "
        "To keep your paired iPads, make the keyring that holds the key answer again and click Try again. Or "
        "make a new key and pair your iPads again.";
    // The key files noted as holding the key are empty.
    static constexpr std::string_view keyFilesEmptyTitle = "The pairing key's files are gone";
    static constexpr std::string_view keyFilesEmptyBody =
        "Vesk XT kept the pairing key your iPads know in its own key files, and they hold none of its keys "
        "now. To keep your paired iPads, put the files back in vesk-xt/keys in your data folder (usually "
        "~/.local/share) and click Try again. Or make a new key and pair your iPads again.";
    // The keyring, or the key files, noted as holding the key answer with a
    // key that is damaged and cannot be read.
    static constexpr std::string_view keyDamagedTitle = "The pairing key can't be read";
    static constexpr std::string_view keyringKeyDamagedBody =
        "Vesk XT kept the pairing key your iPads know in your keyring, and the key there is damaged, so Vesk "
        "XT can't read it. Make a new key: every iPad then pairs again. Or, if you have a copy of the "
        "keyring from before, put it back and click Try again.";
    static constexpr std::string_view keyFilesKeyDamagedBody =
        "Vesk XT kept the pairing key your iPads know in its own key files, and the key file is damaged, so "
        "Vesk XT can't read it. Make a new key: every iPad then pairs again. Or, if you have a copy of the "
        "files from before, put it back in vesk-xt/keys in your data folder (usually ~/.local/share) and "
        "click Try again.";
    // The keyring, or the key files, noted as holding the key answer with
    // another key.
    static constexpr std::string_view keyringOtherKeyTitle = "Your keyring holds another pairing key";
    static constexpr std::string_view keyringOtherKeyBody =
        "The keyring that answers now holds another pairing key than the one your iPads know: another "
        "keyring program, or an earlier keyring, may answer in its place. To keep your paired iPads, make "
        "the "
        "keyring that holds their key answer again and click Try again. Or use the key found: iPads that "
        "knew it work again, and those paired since pair again.";
    static constexpr std::string_view keyFilesOtherKeyTitle = "The key files hold another pairing key";
    static constexpr std::string_view keyFilesOtherKeyBody =
        "Vesk XT's own key files hold another pairing key than the one your iPads know, as when older files "
        "are put back. To keep your paired iPads, put back the files that hold their key in vesk-xt/keys in "
        "your data folder (usually ~/.local/share) and click Try again. Or use the key found: iPads that "
        "knew it work again, and those paired since pair again.";
    // A keyring that is locked holds a copy of the trusted list that may be
    // newer than the open one's: said after the keyring(s) by name.
    static constexpr std::string_view lockedCopyTitle = "A locked keyring may hold a newer list";
    static constexpr std::string_view lockedCopyBody =
        " is locked, and it may hold a newer list of your trusted iPads than the one open now. To keep every "
        "iPad you paired, click Allow access and unlock it. Or go on without it: Vesk XT counts its copy as "
        "older until it is unlocked.";
    static constexpr std::string_view lockedCopiesBody =
        " are locked, and they may hold a newer list of your trusted iPads than the one open now. To keep "
        "every iPad you paired, click Allow access and unlock them. Or go on without them: Vesk XT counts "
        "their copies as older until they are unlocked.";
    // A keyring beside the key files in use holds another pairing key of
    // this computer's.
    static constexpr std::string_view foundElsewhereTitle = "Your keyring holds another pairing key";
    static constexpr std::string_view foundElsewhereBody =
        "Vesk XT uses a pairing key kept in its own files, and your keyring holds another key of this "
        "computer's, which iPads paired before may know. Use the key found: iPads that knew it work again, "
        "and those paired since pair again. Or keep the key in use.";
    static constexpr std::string_view allowAccessButton = "Allow access";
    static constexpr std::string_view tryAgainButton = "Try again";
    static constexpr std::string_view newKeyButton = "Make a new key";
    static constexpr std::string_view useFoundKeyButton = "Use the key found";
    static constexpr std::string_view goOnButton = "Go on without it";
    static constexpr std::string_view keepKeyButton = "Keep this key";

    // What a button of the link key row does: ask the store again ("Allow
    // access", "Try again"), make a new key, use the key found, or go on
    // without the locked keyring's copy of the list.
    enum class Action : std::uint8_t { retry, newKey, useFoundKey, goOn };
    struct Button {
        std::string_view title;
        Action action = Action::retry;
        // The first button is the primary one, the others secondary.
        bool primary = false;
        bool operator==(const Button&) const = default;
    };

    // What the link key row shows for a need and what holds the key back.
    struct Row {
        std::string_view title;
        std::string_view body;
        // The button that asks the store again ("Allow access", which may
        // show the keyring's unlock prompt, or "Try again"); none where
        // asking again cannot help.
        std::optional<std::string_view> retryButton = allowAccessButton;
        bool offersNewKey = true;
        // "Use the key found", where the store answers with another key.
        bool offersFoundKey = false;
        // "Go on without it", where a locked keyring's copy of the list holds
        // the keys back.
        bool offersGoOn = false;
        // What the body speaks of, said before it: the locked keyrings by name.
        std::string named = {};
        // The whole text under the title.
        std::string text() const;
        // The buttons every window shows for the row, in order.
        std::vector<Button> buttons() const;
        bool operator==(const Row&) const = default;
    };
    // lockedCopies: the locked keyrings, by name, that may hold a newer copy
    // of the list (the receiver's keychainLockedCopies).
    static Row row(morvit_receiver::ReceiverStatus::KeychainApproval need,
                   std::optional<morvit_receiver::ReceiverStatus::KeychainLock> lock,
                   const std::vector<std::string>& lockedCopies = {});
    // The keyrings named in a sentence: "Your keyring "X"", "Your keyrings
    // "X" and "Y"".
    static std::string keyringNames(const std::vector<std::string>& names);
};

// Why no iPad can reach this computer by a route, with what to do on Linux.
struct ConnectCopy {
    ConnectCopy() = delete;

    // Short forms, for the status lines of the panel and the welcome window.
    static constexpr std::string_view keySummary = "The pairing key needs your OK.";
    static constexpr std::string_view lockedCopySummary = "A locked keyring may hold a newer list.";
    static constexpr std::string_view keyUnreachableSummary = "Your keyring does not answer.";
    static constexpr std::string_view keyNoSessionBusSummary = "Vesk XT cannot reach your keyring.";
    static constexpr std::string_view keyNoStoreSummary = "Nowhere to keep the pairing key.";
    static constexpr std::string_view keyMissingSummary = "The pairing key is missing.";
    static constexpr std::string_view keyOtherSummary = "Another pairing key was found.";
    static constexpr std::string_view keyDamagedSummary = "The pairing key can't be read.";
    // The pairing key or the list of trusted iPads was read and cannot be used
    // (ReceiverStatus::trustProblem): a damaged list, an older copy of it, or a key
    // that could not be read.
    static constexpr std::string_view listDamagedSummary = "The list of trusted iPads is damaged.";
    static constexpr std::string_view listOlderSummary = "The keyring holds an older list of trusted iPads.";
    static constexpr std::string_view keyUnusableSummary = "The pairing key can't be used.";
    static constexpr std::string_view wifiSummary = "Wi-Fi not advertised: start avahi-daemon";
    static constexpr std::string_view cableSummary = "Cable service missing: install usbmuxd";
    static constexpr std::string_view noPostingSummary = "No way to post input here";
    static constexpr std::string_view notStartedSummary = "Vesk XT could not start receiving";
    // Both routes switched off.
    static constexpr std::string_view noRouteSummary = "No route on";
    static constexpr std::string_view noRoute = "Turn on USB or Wi-Fi in Settings › iPad";

    // While a start waits before its routes listen (StartingRoutes): the headline, the
    // short forms, and the iPad page's pairing row.
    static constexpr std::string_view startingHeadline = "Starting";
    static constexpr std::string_view startingSummary = "Starting…";
    static constexpr std::string_view keyringSummary = "Waiting for your keyring";
    static constexpr std::string_view startingPairing =
        "Vesk XT is starting. Pairing opens once Wi-Fi listens.";
    // The routes that wait follow this, as in "Pairing starts once it answers, with USB and Wi-Fi."
    static constexpr std::string_view keyringPairing =
        "Vesk XT asked your keyring for its pairing key and waits for the answer; a keyring that is "
        "just starting can take a while. Pairing starts once it answers, with ";

    // The receiver's own reason when it finds no way to post input (the
    // application's receiver gives this as its start failure).
    static constexpr std::string_view noPostingReason =
        "no way to post input here: /dev/uinput is not writable and the display server has no XTEST";
    static constexpr std::string_view noPosting =
        "No way to post input here: /dev/uinput is not writable and the display server has no XTEST, so no "
        "iPad can connect. Give this user access to /dev/uinput with the udev rule 60-vesk-xt-uinput.rules "
        "(Settings › Permissions › Show me how), then quit Vesk XT and open it again.";
    // Any other reason no receiver could be made: the sentence says it after this beginning.
    static constexpr std::string_view notStarted =
        "Vesk XT could not start receiving, so no iPad can connect. Quit it and open it again. The reason: ";

    static constexpr std::string_view keyLocked =
        "The pairing key needs your OK. Your keyring is locked: in Settings › iPad, click Allow access to "
        "unlock it, or make a new key.";
    static constexpr std::string_view keyLockedCopy =
        "A locked keyring may hold a newer list of your trusted iPads: in Settings › iPad, click Allow "
        "access to unlock it, or go on without it.";
    static constexpr std::string_view keyUnreachable =
        "The pairing key is in your keyring, which does not answer: start it, then in Settings › iPad click "
        "Allow access, or make a new key.";
    static constexpr std::string_view keyNoKeyring =
        "The pairing key needs your OK. Your keyring has no place for it: in Settings › iPad, choose Make a "
        "new key.";
    static constexpr std::string_view keyNoSessionBus =
        "The pairing key is in your keyring, which Vesk XT cannot reach: it was started without a session "
        "bus. Quit it and open it again from your desktop, or in Settings › iPad make a new key.";
    static constexpr std::string_view keyNoStore =
        "Vesk XT has nowhere to keep its pairing key: no session bus to reach your keyring, and no home "
        "folder for its own key files. Quit it and open it again from your desktop.";
    static constexpr std::string_view keyNoStoreKeyringAway =
        "Vesk XT has nowhere to keep its pairing key: your keyring did not answer when it started, and it "
        "has "
        "no home folder for its own key files. Start your keyring, then quit Vesk XT and open it again.";
    static constexpr std::string_view keyringOtherKey =
        "The keyring that answers now holds another pairing key than the one your iPads know: make the "
        "keyring that holds theirs answer, then in Settings › iPad click Try again, or use the key found.";
    static constexpr std::string_view keyFilesOtherKey =
        "Vesk XT's key files hold another pairing key than the one your iPads know: put back the files that "
        "hold theirs, then in Settings › iPad click Try again, or use the key found.";
    static constexpr std::string_view keyringEmpty =
        "The pairing key your iPads know is not in the keyring that answers now: make the keyring that holds "
        "it answer, then in Settings › iPad click Try again, or make a new key.";
    static constexpr std::string_view keyFilesEmpty =
        "The pairing key your iPads know is gone from Vesk XT's key files: put them back, then in Settings › "
        "iPad click Try again, or make a new key.";
    static constexpr std::string_view keyringKeyDamaged =
        "The pairing key in your keyring is damaged, so Vesk XT can't read it: in Settings › iPad, choose "
        "Make a new key (every iPad then pairs again), or put back a copy of the keyring and click "
        "Try again.";
    static constexpr std::string_view keyFilesKeyDamaged =
        "The pairing key in Vesk XT's key files is damaged, so Vesk XT can't read it: in Settings › iPad, "
        "choose Make a new key (every iPad then pairs again), or put back a copy of the files and click Try "
        "again.";
    static constexpr std::string_view listDamaged =
        "The list of trusted iPads is damaged: in Settings › iPad, choose Forget all iPads to start a new "
        "list; every iPad then pairs again.";
    static constexpr std::string_view listOlder =
        "The keyring that answers holds an older copy of the list of trusted iPads than the one Vesk XT "
        "kept last: start or unlock the keyring that holds the newer one, or in Settings › iPad choose "
        "Forget all iPads to start a new list.";
    // The row that says pairing cannot happen now, in the panel as on the iPad page.
    static constexpr std::string_view pairingUnavailableTitle = "Pairing unavailable";
    static constexpr std::string_view wifiNotAdvertised =
        "Wi-Fi is not advertised, so iPads cannot find this computer: Avahi is not running. Start it with: "
        "sudo systemctl enable --now avahi-daemon";
    static constexpr std::string_view cableServiceMissing =
        "The USB cable service is missing: usbmuxd is not running. Install it with: sudo apt install usbmuxd "
        "(it starts when an iPad is plugged in)";
};

// Pairing, and what a paired iPad may do.
struct PairingCopy {
    PairingCopy() = delete;

    // On X11 the screen is read without a permission: Display mode needs none.
    static constexpr std::string_view pairedCan =
        "A paired iPad can move the pointer, press your shortcuts and type text into the app in front. In "
        "Display mode it shows this computer's screen.";
    // What the user checks before allowing an iPad on the Wi-Fi (pairedCan follows it).
    static constexpr std::string_view wifiAllowCheck =
        "It's on your Wi-Fi and asks to draw on this computer. Allow only if Vesk XT on the iPad shows this "
        "code.";
    static constexpr std::string_view cableConfirmBody =
        "It's on the USB cable and proved this key. Check that Vesk XT on the iPad shows this code under "
        "This iPad. "
        "Once paired it works by cable and Wi-Fi. A paired iPad can move the pointer, press your shortcuts "
        "and type "
        "text into the app in front. In Display mode it shows this computer's screen.";
    static constexpr std::string_view pauseEffect = "Pencil, shortcuts, typing and the Display picture stop";
    // The status detail line while an iPad asks to pair and none is connected.
    static constexpr std::string_view cableAsks = "On the cable · asks to pair";
    // ... and once its Allow was clicked, while the pairing is being kept.
    static constexpr std::string_view cableKeeping = "On the cable · keeping the pairing";
    // Under a cable offer's answers once Allow was clicked, while the pairing is being kept.
    static constexpr std::string_view keepingCablePairing =
        "Allowed. Vesk XT is keeping the pairing; your keyring can take a while.";
    static constexpr std::string_view wifiAsks = "On Wi-Fi · asks to pair";

    static std::string codeFooter(std::int64_t minutes, std::int64_t attempts);
    static std::string pairHint(std::int64_t minutes);
    // The foot of the settings window's pairing block. pairMinutes: how long Pair opens a code
    // for, while the page offers Pair; without it, what Pair does is left out. pairedCanAbove:
    // a row above already ends with pairedCan (the open code, an iPad that asks), so the foot
    // does not say it a second time.
    static std::string settingsText(std::optional<std::int64_t> pairMinutes, std::string_view scopeText,
                                    bool noIPadPaired, bool pairedCanAbove);
};

// A text as a window wraps it: a word joiner (U+2060) after each hyphen that is
// followed by more of its word, and after the slash that begins a path, so no line
// ends inside a file name or a command's option ("60-vesk-xt-" / "uinput.rules") or
// right after a path's first slash ("/" / "dev/uinput"); a long path may still break
// after its other slashes. For painting only: logs and copied texts keep the plain text.
std::string keepNamesWhole(std::string_view text);

}  // namespace dirida_zurudidor_core
