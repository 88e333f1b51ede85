/*
 * Derives the panel's attention rows from one input value and holds back clicks while the set of
 * rows changes. One function reduces the inputs to presence flags; another tests them in a fixed
 * order and builds the rows with their texts and buttons. The guard compares successive flag sets,
 * and a difference starts a block that ends when the owner hands back the newest token. Flags and
 * rows are worked out separately, so a new kind of row needs a flag too if its arrival is to block
 * clicks.
 */
#include "DiridaZurudidor/Panel/PanelRows.h"

#include "DiridaZurudidor/Panel/RefusalNotice.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/CompanionStatus.h"
#include "DiridaZurudidorCore/MacMotion.h"
#include "DiridaZurudidorCore/PairingQuestion.h"

namespace dirida_zurudidor::panel {

namespace {

// A refusal of what the panel asks (pairing, an allow, a cable pairing); forgetting is
// asked only in the settings window, which says it there.
std::optional<RefusalNotice> panelRefusal(const morvit_receiver::ReceiverStatus& status) {
    // Both the presence flag and the row are made through this filter, so they agree on whether a
    // refusal shows.
    auto notice = RefusalNotice::of(status);
    if (notice &&
        (notice->what == RefusalNotice::What::forget || notice->what == RefusalNotice::What::forgetAll)) {
        return std::nullopt;
    }
    return notice;
}

}  // namespace

PanelRows PanelRows::make(const PanelRowInputs& inputs) {
    // The values are matched to the fields of PanelRows by position. All are bools, so a swapped
    // pair would still compile; keep this order and the struct's the same. Only presence counts:
    // one Wi-Fi question replaced by another leaves the value equal.
    return {inputs.keyRequest.has_value(),
            core::CompanionStatus::updateNeededText(inputs.status).has_value(),
            inputs.status.wifiAllow.has_value(),
            CableOfferRow::of(inputs.status).has_value(),
            panelRefusal(inputs.status).has_value(),
            inputs.status.keychainApproval.has_value(),
            core::ConnectProblem::ofUnusableKeys(inputs.status).has_value(),
            inputs.preferencesNotice.has_value(),
            !inputs.accessibilityGranted,
            inputs.display.visible,
            inputs.deepRecordingOn};
}

namespace {

// Gives one of two shapes: a stacked state returns early with the permission button and the how-to
// link, any other gets a single line with at most one button. An action that is neither stop nor
// resume leaves that line without a button. The caller checks that the display is visible.
PanelRow displayRow(const core::DisplayPanelState& state) {
    using Action = core::DisplayPanelState::Action;
    PanelRow row;
    row.kind = PanelRow::Kind::display;
    row.title = state.title;
    if (state.stacked) {
        // Attention states such as screen sharing being off.
        row.subtitle = state.subtitle;
        row.signal = PanelRow::Signal::failed;
        row.stacked = true;
        row.buttons.push_back({std::string(core::DisplayPanelState::actionTitle(state.action)),
                               ButtonKind::primary, RowAction::requestScreenRecording});
        row.showMeHow = RowAction::showScreenRecordingHowTo;
        return row;
    }
    row.signal = state.live ? PanelRow::Signal::on : PanelRow::Signal::none;
    if (state.action == Action::stop) {
        row.buttons.push_back(
            {std::string(PanelRowList::stopTitle), ButtonKind::secondary, RowAction::pauseDisplay});
    } else if (state.action == Action::resume) {
        row.buttons.push_back(
            {std::string(PanelRowList::resumeTitle), ButtonKind::primary, RowAction::resumeDisplay});
    }
    return row;
}

}  // namespace

std::vector<PanelRow> PanelRowList::make(const PanelRowInputs& inputs) {
    std::vector<PanelRow> rows;
    const auto& status = inputs.status;
    if (inputs.keyRequest) {
        PanelRow row;
        row.kind = PanelRow::Kind::keyRequest;
        row.chord = inputs.keyRequest;
        rows.push_back(std::move(row));
    }
    if (auto text = core::CompanionStatus::updateNeededText(status)) {
        PanelRow row;
        row.kind = PanelRow::Kind::updateNeeded;
        row.title = std::move(*text);
        row.signal = PanelRow::Signal::failed;
        rows.push_back(std::move(row));
    }
    // The pairing questions in the order every window puts them.
    for (const auto& question : core::PairingQuestion::pending(status)) {
        PanelRow row;
        if (question.route == core::PairingQuestion::Route::wifi) {
            row.kind = PanelRow::Kind::wifiAllow;
            // The Wi-Fi row carries the status's own question whole, while the cable row's offer
            // is put together from the fields of the pending question.
            row.question = status.wifiAllow;
        } else {
            row.kind = PanelRow::Kind::cableOffer;
            row.cableOffer =
                CableOfferRow::Offer{question.iPad, question.code, question.key, question.keeping};
        }
        rows.push_back(std::move(row));
    }
    // Why a pairing asked here did not happen, next to where it was asked.
    if (auto notice = panelRefusal(status)) {
        PanelRow row;
        row.kind = PanelRow::Kind::refusal;
        row.title = std::move(notice->title);
        row.subtitle = std::move(notice->text);
        row.signal = PanelRow::Signal::failed;
        rows.push_back(std::move(row));
    }
    // Both branches make a row of the keychain kind, and keychainNeed tells them apart: it is set
    // here and stays empty below, where the row brings its own title and buttons. When both
    // conditions hold the approval wins, so there is at most one such row.
    if (status.keychainApproval) {
        PanelRow row;
        row.kind = PanelRow::Kind::keychain;
        row.keychainNeed = status.keychainApproval;
        row.keychainLock = status.keychainLock;
        row.keychainLockedCopies = status.keychainLockedCopies;
        rows.push_back(std::move(row));
    } else if (status.keyFoundElsewhere) {
        // The keys work; the owner chooses which key the iPads go on with.
        using Copy = core::LinkKeyCopy;
        PanelRow row;
        row.kind = PanelRow::Kind::keychain;
        row.title = Copy::foundElsewhereTitle;
        row.subtitle = std::string(Copy::foundElsewhereBody);
        row.signal = PanelRow::Signal::failed;
        row.stacked = true;
        row.buttons.push_back(
            {std::string(Copy::useFoundKeyButton), ButtonKind::primary, RowAction::useKeyFoundElsewhere});
        row.buttons.push_back({std::string(Copy::keepKeyButton), ButtonKind::secondary, RowAction::keepKeyInUse});
        rows.push_back(std::move(row));
    }
    // Keys that cannot be used; keys held back for the owner have the key row above instead.
    if (auto problem = core::ConnectProblem::ofUnusableKeys(status)) {
        PanelRow row;
        row.kind = PanelRow::Kind::pairingUnavailable;
        row.title = core::ConnectCopy::pairingUnavailableTitle;
        row.subtitle = std::move(problem->text);
        row.signal = PanelRow::Signal::failed;
        rows.push_back(std::move(row));
    }
    if (inputs.preferencesNotice) {
        PanelRow row;
        row.kind = PanelRow::Kind::settingsNotice;
        row.title = settingsNoticeTitle;
        row.subtitle = *inputs.preferencesNotice;
        row.signal = PanelRow::Signal::failed;
        rows.push_back(std::move(row));
    }
    if (!inputs.accessibilityGranted) {
        PanelRow row;
        row.kind = PanelRow::Kind::accessibility;
        row.title = accessibilityOffTitle;
        // The words change once the steps have been shown, but that changes no presence flag, so
        // it does not block clicks.
        row.subtitle = core::PermissionCopy::accessibilityNeeded(inputs.accessibilityPromptShown);
        row.signal = PanelRow::Signal::failed;
        row.stacked = true;
        row.buttons.push_back({std::string(core::PermissionCopy::allowButton), ButtonKind::primary,
                               RowAction::requestAccessibility});
        row.showMeHow = RowAction::showAccessibilityHowTo;
        rows.push_back(std::move(row));
    }
    if (inputs.display.visible) {
        rows.push_back(displayRow(inputs.display));
    }
    // This row depends on no input, so the list is never empty, and it needs no flag in PanelRows
    // because it neither arrives nor leaves.
    PanelRow pause;
    pause.kind = PanelRow::Kind::pauseInput;
    pause.title = pauseInputTitle;
    pause.hint = std::string(core::PairingCopy::pauseEffect);
    rows.push_back(std::move(pause));
    return rows;
}

base::Duration RowsGuard::settleTime(bool reduceMotion) {
    // Taken from the motion plan, so a longer animation lengthens the block without a change here.
    return base::Duration::fromSeconds(core::MacMotion::Plan::make(reduceMotion).longestDuration());
}

std::optional<RowsGuard::Wake> RowsGuard::observe(const PanelRows& rows, base::Instant now,
                                                  bool reduceMotion) {
    if (!last) {
        last = rows;
        return std::nullopt;
    }
    // An unchanged value neither starts a block nor extends one that is running, so the panel may
    // be evaluated as often as needed.
    if (*last == rows) {
        return std::nullopt;
    }
    last = rows;
    // The count doubles as the token. With settle time 0.4754 s, a change at 0 s asks for wake(1)
    // at 0.4754 s; another at 0.3 s asks for wake(2) at 0.7754 s. The first wake then finds
    // changes at 2 and does nothing, and the second ends the block.
    ++changes;
    moving = true;
    return Wake{changes, now + settleTime(reduceMotion)};
}

// No timer runs here: until the owner calls this with the newest token, moving stays true and
// clicks stay blocked.
void RowsGuard::wake(std::uint64_t token) {
    if (token == changes) {
        moving = false;
    }
}

}  // namespace dirida_zurudidor::panel
