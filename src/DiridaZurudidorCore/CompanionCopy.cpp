/*
 * Puts together the texts and buttons the program shows about permissions, the link key and
 * pairing. For the link key, row() picks one title and body from the state of the key store, and
 * Row then turns its flags into the text and the ordered buttons. The pairing functions join fixed
 * sentences with the current numbers. keepNamesWhole() works on finished text and only adds
 * invisible characters to it. Nothing here keeps state between calls.
 */
#include "DiridaZurudidorCore/CompanionCopy.h"

namespace dirida_zurudidor_core {

std::string PermissionCopy::accessibilityNeeded(bool afterPrompt) {
    std::string text(accessibilityMissing);
    if (afterPrompt) {
        text += " ";
        text += accessibilityReAdd;
    }
    return text;
}

// Makes the start of a sentence that the row's body goes on with. One name gives: Your keyring
// "Login". Three give: Your keyrings "A", "B" and "C". The caller makes sure that there is at
// least one name.
std::string LinkKeyCopy::keyringNames(const std::vector<std::string>& names) {
    std::string text = names.size() == 1 ? "Your keyring " : "Your keyrings ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += i + 1 == names.size() ? " and " : ", ";
        }
        text += '"' + names[i] + '"';
    }
    return text;
}

// The first matching case wins, and the key store's state is looked at before the approval state.
// Fields a case doesn't name keep the defaults of Row, so a case without a retryButton shows
// whatever Row sets by default, while std::nullopt takes the button away.
LinkKeyCopy::Row LinkKeyCopy::row(morvit_receiver::ReceiverStatus::KeychainApproval need,
                                  std::optional<morvit_receiver::ReceiverStatus::KeychainLock> lock,
                                  const std::vector<std::string>& lockedCopies) {
    using Lock = morvit_receiver::ReceiverStatus::KeychainLock;
    const auto made = [&]() -> Row {
        // The open keyring holds the key; a locked one only may hold a newer list.
        if (lock == Lock::locked && !lockedCopies.empty()) {
            return {.title = lockedCopyTitle,
                    .body = lockedCopies.size() == 1 ? lockedCopyBody : lockedCopiesBody,
                    .offersGoOn = true,
                    .named = keyringNames(lockedCopies)};
        }
        if (lock == Lock::noKeyring) {
            return {.title = noKeyringTitle, .body = noKeyringBody, .retryButton = std::nullopt};
        }
        if (lock == Lock::unreachable) {
            return {.title = unreachableTitle, .body = unreachableBody};
        }
        // Asking again cannot reach what this process cannot reach.
        if (lock == Lock::noSessionBus) {
            return {.title = noSessionBusTitle, .body = noSessionBusBody, .retryButton = std::nullopt};
        }
        if (lock == Lock::noStore) {
            return {.title = noStoreTitle, .body = noStoreBody, .retryButton = std::nullopt};
        }
        if (lock == Lock::noStoreKeyringAway) {
            return {.title = noStoreTitle, .body = noStoreKeyringAwayBody, .retryButton = std::nullopt};
        }
        if (lock == Lock::keyringOtherKey) {
            return {.title = keyringOtherKeyTitle,
                    .body = keyringOtherKeyBody,
                    .retryButton = tryAgainButton,
                    .offersFoundKey = true};
        }
        if (lock == Lock::keyFilesOtherKey) {
            return {.title = keyFilesOtherKeyTitle,
                    .body = keyFilesOtherKeyBody,
                    .retryButton = tryAgainButton,
                    .offersFoundKey = true};
        }
        if (lock == Lock::keyringEmpty) {
            return {.title = keyringEmptyTitle, .body = keyringEmptyBody, .retryButton = tryAgainButton};
        }
        if (lock == Lock::keyFilesEmpty) {
            return {.title = keyFilesEmptyTitle, .body = keyFilesEmptyBody, .retryButton = tryAgainButton};
        }
        if (lock == Lock::keyringKeyDamaged) {
            return {.title = keyDamagedTitle, .body = keyringKeyDamagedBody, .retryButton = tryAgainButton};
        }
        if (lock == Lock::keyFilesKeyDamaged) {
            return {.title = keyDamagedTitle, .body = keyFilesKeyDamagedBody, .retryButton = tryAgainButton};
        }
        // Reached when the key store's state has chosen no text of its own, for example when lock
        // is empty.
        if (need == morvit_receiver::ReceiverStatus::KeychainApproval::stillRefused) {
            return {.title = lockedTitle, .body = lockedBody};
        }
        return {.title = approvalTitle, .body = approvalBody};
    };
    // The choice sits in a lambda so that each of its returns passes through the step below, which
    // sets offersNewKey for whichever row was chosen.
    Row row = made();
    // Which rows offer a new key is the receiver's rule too: it takes none
    // that the row in force does not offer.
    row.offersNewKey = !lock || morvit_receiver::ReceiverStatus::offersNewKey(*lock, lockedCopies);
    return row;
}

std::string LinkKeyCopy::Row::text() const {
    // The names are empty except for locked copies, and then the body stands alone.
    return named + std::string(body);
}

std::vector<LinkKeyCopy::Button> LinkKeyCopy::Row::buttons() const {
    std::vector<Button> made;
    const auto add = [&made](std::string_view label, Action action) {
        // made.empty() is evaluated before the button is added, so the third value is true for the
        // first button alone. A row without a retry button thus passes that mark on to the next
        // button it offers, such as the one for a new key.
        made.push_back({label, action, made.empty()});
    };
    if (retryButton) {
        add(*retryButton, Action::retry);
    }
    if (offersNewKey) {
        add(newKeyButton, Action::newKey);
    }
    if (offersFoundKey) {
        add(useFoundKeyButton, Action::useFoundKey);
    }
    if (offersGoOn) {
        add(goOnButton, Action::goOn);
    }
    return made;
}

std::string PairingCopy::codeFooter(std::int64_t minutes, std::int64_t attempts) {
    return "One iPad can pair with this code for " + std::to_string(minutes) + " minutes. " +
           std::to_string(attempts) + " wrong codes end it. " + std::string(pairedCan);
}

std::string PairingCopy::pairHint(std::int64_t minutes) {
    return "Shows a code and QR code for " + std::to_string(minutes) +
           " minutes. The iPad scans or types it. " + std::string(pairedCan);
}

// Each optional sentence brings its own space, so leaving one out leaves no gap. With no minutes
// given the sentence on pairing is dropped, and pairedCanAbove leaves out the closing sentence
// where it already stands above.
std::string PairingCopy::settingsText(std::optional<std::int64_t> pairMinutes, std::string_view scopeText,
                                      bool noIPadPaired, bool pairedCanAbove) {
    const std::string pair = pairMinutes
                                 ? "Pair an iPad shows a code and QR code for " +
                                       std::to_string(*pairMinutes) + " minutes; the iPad scans or types it. "
                                 : std::string();
    std::string text =
        std::string(noIPadPaired ? "No iPad is paired yet. " : "") + pair + std::string(scopeText);
    if (!pairedCanAbove) {
        text += " " + std::string(pairedCan);
    }
    return text;
}

// Inserts U+2060, the word joiner, which has no width and forbids a line break at its place.
// "X-Resource" gets one after the hyphen, and "/usr/lib" one after the first slash only, so a long
// path can still break further on. A hyphen with a space after it, as in "a - b", is left alone.
std::string keepNamesWhole(std::string_view text) {
    constexpr std::string_view joiner = "\u2060";
    std::string kept;
    // Going byte by byte is fine for UTF-8: the bytes of longer characters never equal the ASCII
    // ones compared here, so a joiner can't land inside a character.
    for (std::size_t i = 0; i < text.size(); ++i) {
        kept += text[i];
        const bool moreOfTheWord = i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\n';
        // An opening bracket counts as a word's start too, so the slash in "(/etc" stays with its
        // name.
        const bool startsAWord = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\n' || text[i - 1] == '(';
        if (moreOfTheWord && (text[i] == '-' || (text[i] == '/' && startsAWord))) {
            kept += joiner;
        }
    }
    return kept;
}

}  // namespace dirida_zurudidor_core
