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

LinkKeyCopy::Row LinkKeyCopy::row(morvit_receiver::ReceiverStatus::KeychainApproval need,
                                  std::optional<morvit_receiver::ReceiverStatus::KeychainLock> lock,
                                  const std::vector<std::string>& lockedCopies) {
    using Lock = morvit_receiver::ReceiverStatus::KeychainLock;
    // The open keyring holds the key; a locked one only may hold a newer
    // list. A new key would lose every paired iPad for nothing.
    if (lock == Lock::locked && !lockedCopies.empty()) {
        Row row{lockedCopyTitle, lockedCopies.size() == 1 ? lockedCopyBody : lockedCopiesBody, allowAccessButton,
                false};
        row.named = keyringNames(lockedCopies);
        row.offersGoOn = true;
        return row;
    }
    if (lock == Lock::noKeyring) {
        return {noKeyringTitle, noKeyringBody, std::nullopt, true};
    }
    if (lock == Lock::unreachable) {
        return {unreachableTitle, unreachableBody, allowAccessButton, true};
    }
    // Asking again cannot reach what this process cannot reach.
    if (lock == Lock::noSessionBus) {
        return {noSessionBusTitle, noSessionBusBody, std::nullopt, true};
    }
    if (lock == Lock::noStore) {
        return {noStoreTitle, noStoreBody, std::nullopt, false};
    }
    if (lock == Lock::noStoreKeyringAway) {
        return {noStoreTitle, noStoreKeyringAwayBody, std::nullopt, false};
    }
    // Making a new key would put the key found out of the way for good.
    if (lock == Lock::keyringOtherKey) {
        return {keyringOtherKeyTitle, keyringOtherKeyBody, tryAgainButton, false, true};
    }
    if (lock == Lock::keyFilesOtherKey) {
        return {keyFilesOtherKeyTitle, keyFilesOtherKeyBody, tryAgainButton, false, true};
    }
    if (lock == Lock::keyringEmpty) {
        return {keyringEmptyTitle, keyringEmptyBody, tryAgainButton, true};
    }
    if (lock == Lock::keyFilesEmpty) {
        return {keyFilesEmptyTitle, keyFilesEmptyBody, tryAgainButton, true};
    }
    if (lock == Lock::keyringKeyDamaged) {
        return {keyDamagedTitle, keyringKeyDamagedBody, tryAgainButton, true};
    }
    if (lock == Lock::keyFilesKeyDamaged) {
        return {keyDamagedTitle, keyFilesKeyDamagedBody, tryAgainButton, true};
    }
    if (need == morvit_receiver::ReceiverStatus::KeychainApproval::stillRefused) {
        return {lockedTitle, lockedBody, allowAccessButton, true};
    }
    return {approvalTitle, approvalBody, allowAccessButton, true};
}

std::string LinkKeyCopy::Row::text() const {
    return named + std::string(body);
}

std::vector<LinkKeyCopy::Button> LinkKeyCopy::Row::buttons() const {
    std::vector<Button> made;
    const auto add = [&made](std::string_view label, Action action) {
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

std::string keepNamesWhole(std::string_view text) {
    constexpr std::string_view joiner = "\u2060";
    std::string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        kept += text[i];
        const bool moreOfTheWord = i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\n';
        const bool startsAWord = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\n' || text[i - 1] == '(';
        if (moreOfTheWord && (text[i] == '-' || (text[i] == '/' && startsAWord))) {
            kept += joiner;
        }
    }
    return kept;
}

}  // namespace dirida_zurudidor_core
