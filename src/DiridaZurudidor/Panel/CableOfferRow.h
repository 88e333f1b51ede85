#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DiridaZurudidor/Panel/AnswerGate.h"
#include "DiridaZurudidorCore/MacWelcome.h"
#include "DiridaZurudidorCore/PairingQuestion.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor::panel {

namespace core = dirida_zurudidor_core;

// An answer to a cable iPad's pairing offer, for the model's confirm or decline operation.
struct CableAnswer {
    std::string fingerprintHex;
    bool accept = false;
    bool operator==(const CableAnswer&) const = default;
};

// The row that puts a cable iPad's pairing offer to the user: who offers, the
// short code both screens show, and "Not now" and "Allow" behind the answer
// gate. The row slides into the panel, so the gate also waits for it to settle.
struct CableOfferRow {
    using Offer = dirida_zurudidor_core::MacWelcome::ConnectPhase::Allow;

    Offer offer;
    AnswerGate gate;

    // The offer the row shows: a cable iPad with a fingerprint that gives a
    // short code against this computer's own (PairingQuestion::cable). Without that
    // code there is nothing to compare, and the offer is not put to the user.
    static std::optional<Offer> of(const morvit_receiver::ReceiverStatus& status);
    // The question as every window puts it.
    static core::PairingQuestion question(const Offer& offer);
    // "Allow " + the display name + "?".
    std::string title() const;
    // What the row says under its title, as every window says it.
    static std::string subtitle();
    // The fingerprint, a line feed, the code: another iPad is a new question.
    static std::string questionKey(const Offer& offer);

    // The row shows this offer at now (first shown, or its offer replaced).
    std::optional<AnswerGate::Wake> show(const Offer& shown, base::Instant now, bool reduceMotion);
    // The answers take clicks: the gate is open, and no answer is being kept.
    bool answerOpen() const { return gate.isOpen() && !offer.keeping; }
    // A click on "Allow" (true) or "Not now" (false); none while the answers take no click.
    std::optional<CableAnswer> press(bool accept) const;
};

}  // namespace dirida_zurudidor::panel
