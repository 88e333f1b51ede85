// Pairing and the trusted list: pairing offers, allow questions, cable offers
// and forgetting iPads. Every change of the list is stored on the key store's
// own queue (keyring()), never here; nothing is written while the pairing key
// is held back, and a refusal says why where the owner asked.

#include <utility>

#include "MorvitLink/LinkText.h"
#include "MorvitQUIC/LinkKeychainGate.h"
#include "MorvitReceiver/TabletReceiver.h"

namespace morvit_receiver {

using What = ReceiverStatus::Refusal::What;

namespace {

// Where a Forget's write may have been kept all the same: why, and that the
// next look says. A keyring that answered with an error of its own is not
// said to have been late.
std::string notForCertain(const morvit_quic::TrustStoreError& error, std::string_view them) {
    if (error.timedOut()) {
        return "your keyring did not answer in time, so " + std::string(them) +
               " may have been forgotten all the same; Vesk XT checks once your keyring answers.";
    }
    return error.describe() + "; Vesk XT looks at your keyring again to see whether it kept the change.";
}

// "Forgot Sketch iPad 1A2B-3C4D-5E6F-7081." or why not.
std::string forgottenLine(const morvit_link::TrustRecord& record, const morvit_quic::TrustStoreResult<void>& result) {
    if (!result && result.error().outcomeUnknown()) {
        return "Could not forget " + record.label() + " " + record.fingerprint().shortText() +
               " for certain: " + notForCertain(result.error(), "it");
    }
    if (!result) {
        return "Could not forget " + record.label() + " " + record.fingerprint().shortText() + ": " +
               result.error().describe();
    }
    return "Forgot " + record.label() + " " + record.fingerprint().shortText() + ".";
}

// "Forgot every trusted iPad." or why not.
std::string forgottenAllLine(const std::optional<morvit_quic::TrustStoreError>& failure) {
    if (failure && failure->outcomeUnknown()) {
        return "Could not forget every trusted iPad for certain: " + notForCertain(*failure, "they");
    }
    if (failure) {
        return "Could not forget trusted iPads: " + failure->describe();
    }
    return "Forgot every trusted iPad.";
}

// What the row of a Forget (all: Forget all) whose write may have been kept
// says.
std::string forgetMaybeReason(const morvit_quic::TrustStoreError& error, bool all) {
    if (error.timedOut()) {
        return std::string(all ? ReceiverStatus::Refusal::forgetAllUnknown
                               : ReceiverStatus::Refusal::forgetUnknown);
    }
    return std::string(all ? "The iPads" : "This iPad") + " may not have been forgotten (" +
           error.describe() + "); Vesk XT looks at your keyring again to see whether it kept the change.";
}

// "storage failed (the keyring is locked)": the iPad's answer, with why.
std::string withReason(std::string said, const std::optional<morvit_quic::TrustStoreError>& error) {
    if (error) {
        said += " (" + error->describe() + ")";
    }
    return said;
}

// A reason as a sentence of its own: one full stop at its end.
std::string withFullStop(std::string text) {
    if (!text.ends_with('.')) {
        text += '.';
    }
    return text;
}

}  // namespace

void TabletReceiver::refuse(What what, std::string reason, std::optional<std::string> fingerprintHex,
                            bool offerCable) {
    // Refused because the keys are held back: the refusal goes once they
    // answer again. Any other stays until the owner asks again.
    refusalForHold_ = heldReason() == reason;
    status_.refusal = ReceiverStatus::Refusal{what, std::move(reason), std::move(fingerprintHex), offerCable, false};
}

void TabletReceiver::openPairing() {
    if (!trust_ || !identity_) {
        return;
    }
    if (const auto held = heldReason()) {
        log(ReceiverLogLevel::warning, "Could not open pairing: " + *held);
        refuse(What::pairing, *held);
        publishStatus();
        return;
    }
    if (status_.refusal && status_.refusal->what == What::pairing) {
        status_.refusal.reset();
    }
    auto offer = trust_->openPairingOffer(identity_->fingerprint(), configuration_.serviceName, now());
    if (offer) {
        info(
            "Ready to pair for 2 minutes. On the iPad, scan the QR code or type the code this computer "
            "shows.");
    } else {
        log(ReceiverLogLevel::error, "Could not open pairing: " + offer.error().describe());
    }
    publishStatus();
}

void TabletReceiver::closePairing() {
    if (trust_) {
        trust_->withdrawOffer();
    }
    publishStatus();
}

void TabletReceiver::setAllowListening(bool on) {
    if (on == allowListening_) {
        return;
    }
    allowListening_ = on;
    if (server_) {
        server_->setAllowListening(on);
    } else if (trust_) {
        (void)trust_->setAllowListening(on);
    }
    publishStatus();
}

void TabletReceiver::answerWifiAllow(const std::string& fingerprintHex, const std::string& code, bool allow) {
    if (!server_ || !trust_) {
        publishStatus();
        return;
    }
    auto question = trust_->pendingAllow(now());
    if (!question || !question->code) {
        publishStatus();
        return;
    }
    const std::string hex = question->fingerprint.hex();
    if (hex.empty() || hex != fingerprintHex || question->code->text() != code) {
        publishStatus();
        return;
    }
    const std::string name = ReceiverEvent::iPadName(question->label, question->fingerprint);
    if (const auto held = heldReason(); held && allow) {
        // Nothing is written while the keyring does not hold the pairing key:
        // the iPad hears that its record could not be kept.
        server_->refuseAllow(question->fingerprint, morvit_link::AllowResult::storageFailed());
        log(ReceiverLogLevel::warning, "Could not allow " + name + ": " + *held);
        refuse(What::allow, *held, hex);
        publishStatus();
        return;
    }
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    server_->decideAllow(
        question->fingerprint, allow,
        [weak, name, hex](const morvit_quic::QuicLinkServer::AllowOutcome& outcome) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            using D = morvit_link::AllowDecision;
            if (outcome.left && outcome.left->added) {
                self->log(
                    ReceiverLogLevel::warning,
                    withReason(name + " stopped waiting before it heard it was allowed; it is not allowed",
                               outcome.left->undoError) +
                        ".");
                if (outcome.left->undoError) {
                    self->writeRefused(*outcome.left->undoError);
                }
            } else if (std::holds_alternative<D::Allowed>(outcome.decision.value())) {
                self->info("Allowed " + name + " on Wi-Fi.");
            } else if (const auto* refused = std::get_if<D::Refused>(&outcome.decision.value())) {
                if (refused->result.is<morvit_link::AllowResult::Declined>()) {
                    self->info("Not now for " + name +
                               "; it is not asked about again until Vesk XT restarts.");
                } else {
                    const std::string why = withReason(refused->result.describe(), outcome.kept.storeError);
                    self->log(ReceiverLogLevel::warning, "Could not allow " + name + ": " + why + ".");
                    self->refuse(What::allow, why, hex);
                    if (outcome.kept.storeError) {
                        self->writeRefused(*outcome.kept.storeError);
                    }
                }
            }
            self->publishStatus();
        });
    publishStatus();
}

void TabletReceiver::pairOverUsb(const morvit_usb::UsbLinkID& link) {
    if (!trust_) {
        return;
    }
    // Accepting goes by the offered iPad's fingerprint; the link picks which offer.
    auto offer = cables_.pendingOffer(now());
    if (!offer || !(offer->link == link)) {
        publishStatus();
        return;
    }
    const auto fingerprint = offer->announcement.fingerprint();
    const std::string label = offer->announcement.label();
    if (const auto held = heldReason()) {
        log(ReceiverLogLevel::error, "USB pairing failed: " + *held);
        refuse(What::cablePairing, *held, fingerprint.hex());
        publishStatus();
        return;
    }
    // Pinned where waiting on the key store is allowed; the offer is taken
    // here once the book is stored.
    auto trust = trust_;
    status_.keepingCablePairing = fingerprint.hex();
    viaKeyring([trust, fingerprint, label] {
        auto pinned = std::make_shared<morvit_quic::TrustStoreResult<morvit_link::WiredPin>>(
            trust->pinWired(fingerprint, label, false));
        return [trust, pinned, fingerprint](TabletReceiver& self) {
            self.cablePinned(trust, fingerprint, *pinned);
        };
    });
}

void TabletReceiver::cablePinned(const std::shared_ptr<morvit_quic::TrustAuthority>& trust,
                                 const morvit_link::PeerFingerprint& fingerprint,
                                 const morvit_quic::TrustStoreResult<morvit_link::WiredPin>& pinned) {
    status_.keepingCablePairing.reset();
    // The offer is taken with the outcome the store gave; nothing is asked of
    // it again here.
    struct Done {
        const morvit_quic::TrustStoreResult<morvit_link::WiredPin>& pinned;
        bool isTrusted(const morvit_link::PeerFingerprint& each) const { return trust->isTrusted(each); }
        morvit_quic::TrustStoreResult<morvit_link::WiredPin> pinWired(const morvit_link::PeerFingerprint&,
                                                                      std::string_view, bool) const {
            return pinned;
        }
        std::shared_ptr<morvit_quic::TrustAuthority> trust;
    } done{pinned, trust};
    const base::Instant at = now();
    auto accepted = cables_.acceptOffer(fingerprint.hex(), at, done);
    if (!pinned) {
        log(ReceiverLogLevel::error, "USB pairing failed: " + pinned.error().describe());
        refuse(What::cablePairing, pinned.error().describe(), fingerprint.hex());
        writeRefused(pinned.error());
    } else if (accepted && *accepted) {
        const auto& value = **accepted;
        using P = morvit_link::WiredPin;
        if (value.pin.is<P::Pinned>() || value.pin.is<P::AlreadyTrusted>()) {
            info("Paired over USB: " + ReceiverEvent::iPadName(value.label, value.fingerprint) +
                 " may now use the cable and Wi-Fi.");
            if (status_.refusal && status_.refusal->offerCable) {
                status_.refusal.reset();
            }
            tickCableLinks();
        } else if (value.pin.is<P::BookFull>()) {
            log(ReceiverLogLevel::warning,
                "Could not pair \"" + value.label + "\": 8 iPads are trusted. Forget one first.");
        }
    } else if (pinned->is<morvit_link::WiredPin::Pinned>()) {
        // The offer went meanwhile; the iPad is trusted all the same.
        tickCableLinks();
    }
    publishStatus();
}

void TabletReceiver::declineCableOffer(const morvit_usb::UsbLinkID& link) {
    const base::Instant at = now();
    if (auto offer = cables_.pendingOffer(at); offer && offer->link == link) {
        (void)cables_.declineOffer(offer->announcement.fingerprint().hex(), at);
    }
    publishStatus();
}

void TabletReceiver::pairOverUsb(const std::string& fingerprintHex) {
    auto offer = cables_.pendingOffer(now());
    if (!offer || offer->announcement.fingerprint().hex() != fingerprintHex) {
        publishStatus();
        return;
    }
    pairOverUsb(offer->link);
}

void TabletReceiver::declineCableOffer(const std::string& fingerprintHex) {
    auto offer = cables_.pendingOffer(now());
    if (!offer || offer->announcement.fingerprint().hex() != fingerprintHex) {
        publishStatus();
        return;
    }
    declineCableOffer(offer->link);
}

void TabletReceiver::forgetTrusted(const std::string& fingerprintHex) {
    if (!trust_) {
        return;
    }
    std::optional<morvit_link::TrustRecord> found;
    for (const auto& record : trust_->records()) {
        if (record.fingerprint().hex() == fingerprintHex) {
            found = record;
            break;
        }
    }
    if (!found) {
        return;
    }
    if (const auto held = heldReason()) {
        log(ReceiverLogLevel::error,
            "Could not forget " + found->label() + " " + found->fingerprint().shortText() + ": " + *held);
        refuse(What::forget, *held, fingerprintHex);
        publishStatus();
        return;
    }
    auto trust = trust_;
    viaKeyringTold([trust, record = *found] {
        auto forgot =
            std::make_shared<morvit_quic::TrustStoreResult<void>>(trust->forget(record.fingerprint()));
        return Told{[forgot, record](TabletReceiver& self) { self.forgotten(record, *forgot); },
                    forgottenLine(record, *forgot)};
    });
}

void TabletReceiver::forgotten(const morvit_link::TrustRecord& record,
                               const morvit_quic::TrustStoreResult<void>& result) {
    if (!result) {
        log(ReceiverLogLevel::error, forgottenLine(record, result));
        if (result.error().outcomeUnknown()) {
            // Not a failure: the keyring may have done it all the same. The
            // next look at it says which, by name.
            refuse(What::forget, forgetMaybeReason(result.error(), false), record.fingerprint().hex());
            status_.refusal->unknown = true;
            std::erase_if(forgetsToCheck_, [&](const auto& each) { return each.fingerprint() == record.fingerprint(); });
            forgetsToCheck_.push_back(record);
        } else {
            refuse(What::forget, result.error().describe(), record.fingerprint().hex());
        }
        writeRefused(result.error());
        publishStatus();
        return;
    }
    // The owner changed the list since: what a start found changed is no longer news.
    status_.listChangedAtStart.reset();
    // Only this row's refusal goes: another row's stays under it.
    if (status_.refusal && status_.refusal->what == What::forget &&
        status_.refusal->fingerprintHex == record.fingerprint().hex()) {
        status_.refusal.reset();
    }
    info(forgottenLine(record, result));
    trustChanged();
}

void TabletReceiver::trustChanged() {
    std::vector<morvit_quic::LinkPeerID> closing;
    for (const auto& [peer, certificate] : wifiPeers_) {
        if (!trust_ || !trust_->isTrusted(certificate.fingerprint)) {
            closing.push_back(peer);
        }
    }
    for (const auto peer : closing) {
        if (server_) {
            server_->disconnect(peer, morvit_link::ControlRecord::GoodbyeReason::shutdown);
        }
    }
    tickCableLinks();
    publishStatus();
}

void TabletReceiver::forgetAllTrusted() {
    if (const auto held = heldReason()) {
        log(ReceiverLogLevel::error, "Could not forget trusted iPads: " + *held);
        refuse(What::forgetAll, *held);
        publishStatus();
        return;
    }
    // Without a list and without a key store nothing can be erased: never report that as done.
    if (!trust_ && !platform_.keyStore) {
        log(ReceiverLogLevel::error, "Could not forget trusted iPads: no key store");
        refuse(What::forgetAll, "no key store");
        publishStatus();
        return;
    }
    auto trust = trust_;
    auto gate = keyGate();
    viaKeyringTold([trust, gate] {
        std::optional<morvit_quic::TrustStoreError> failure;
        if (trust) {
            if (auto erased = trust->forgetAll(); !erased) {
                failure = erased.error();
            }
        } else if (auto erased = gate->startListOver(); !erased) {
            // A damaged list, or an older copy of it: an empty one is stored
            // where the identity in use is kept, and the next look takes it.
            failure = erased.error();
        }
        const bool withoutList = !trust;
        return Told{[failure, withoutList](TabletReceiver& self) { self.forgottenAll(failure, withoutList); },
                    forgottenAllLine(failure)};
    });
}

void TabletReceiver::forgottenAll(std::optional<morvit_quic::TrustStoreError> failure, bool withoutList) {
    if (!failure && withoutList && trust_) {
        // A look took the list in while the empty one was being stored: it
        // was read before, and still holds every iPad. Its owner forgets
        // them too before the owner hears they are forgotten.
        forgetAllTrusted();
        return;
    }
    if (failure) {
        log(ReceiverLogLevel::error, forgottenAllLine(failure));
        if (failure->outcomeUnknown()) {
            // Not a failure: the keyring may have done it all the same. The
            // next look at it says which.
            refuse(What::forgetAll, forgetMaybeReason(*failure, true));
            status_.refusal->unknown = true;
            forgetAllToCheck_ = true;
        } else {
            refuse(What::forgetAll, failure->describe());
        }
        if (trust_) {
            runKeys(keeper_.writeRefused(now()));
        }
        publishStatus();
        return;
    }
    if (status_.refusal && status_.refusal->what == What::forgetAll) {
        status_.refusal.reset();
    }
    status_.listChangedAtStart.reset();
    info("Forgot every trusted iPad.");
    if (!trust_) {
        // The damaged list is gone: the keys are opened again over an empty one.
        runKeys(keeper_.writeRefused(now()));
        return;
    }
    stopWifi();
    pairingOpenedAtStart_ = false;
    pairingAtStart();
    tickCableLinks();
    if (running_) {
        switchRoutes();
    }
    publishStatus();
}

void TabletReceiver::noteTrustDecision(const std::optional<morvit_link::TrustDecision>& decision,
                                       const std::optional<morvit_quic::PeerCertificate>& certificate) {
    const std::string name = certificate
                                 ? ReceiverEvent::iPadName(certificate->label, certificate->fingerprint)
                                 : std::string("an iPad without a usable certificate");
    if (decision) {
        using T = morvit_link::TrustDecision;
        if (std::holds_alternative<T::Pairing>(decision->value())) {
            info(name + " is connecting to pair.");
        } else if (const auto* rejected = std::get_if<T::Rejected>(&decision->value())) {
            if (rejected->rejection.is<morvit_link::TrustRejection::UnknownPeer>()) {
                log(ReceiverLogLevel::warning,
                    "Refused " + name +
                        ": not paired. Choose Pair an iPad on this computer, then pair with its code.");
            } else {
                log(ReceiverLogLevel::warning, "Refused " + name + ": " + rejected->rejection.describe());
            }
        }
    }
    publishStatus();
}

void TabletReceiver::notePairingVerdict(const morvit_link::PairingVerdict& verdict,
                                        const morvit_quic::PeerCertificate& certificate,
                                        const morvit_quic::KeptRecord& kept) {
    const std::string name = ReceiverEvent::iPadName(certificate.label, certificate.fingerprint);
    using V = morvit_link::PairingVerdict;
    if (const auto* accepted = std::get_if<V::Accepted>(&verdict.value())) {
        const bool qr = accepted->record.origin() == morvit_link::TrustOrigin::qr;
        info("Paired with " + name + (qr ? " using the QR code." : " using the code."));
        if (status_.refusal && status_.refusal->what == What::pairing) {
            status_.refusal.reset();
        }
    } else if (const auto* refused = std::get_if<V::Refused>(&verdict.value())) {
        if (const auto* wrong = refused->result.as<morvit_link::PairResult::WrongCode>()) {
            const int left = wrong->attemptsLeft;
            log(ReceiverLogLevel::warning, "Wrong pairing code from " + name + " (" + std::to_string(left) +
                                               " " + (left == 1 ? "try" : "tries") + " left).");
        } else if (kept.tooLate) {
            // The keyring kept the pairing waiting past the iPad's time
            // limit: nothing was stored, and the cable does not wait so.
            log(ReceiverLogLevel::warning, "Pairing refused for " + name +
                                               ": your keyring took too long to keep the pairing; nothing "
                                               "was stored. Try again, or pair "
                                               "over the USB cable.");
            refuse(What::pairing, "Your keyring took too long to keep the pairing.",
                   certificate.fingerprint.hex(), true);
        } else if (refused->result.is<morvit_link::PairResult::NoOffer>()) {
            // It scanned a code that is no longer open (it ran out, or ended
            // while the keys were held back): said where pairing was asked, in
            // the words of the key's row there; what holds the keys back, in
            // the program's words, goes to the log only.
            const auto held = heldReason();
            const std::string why =
                held ? std::string(
                           "The code it used is no longer open: it closed when the pairing key was held "
                           "back.")
                     : std::string("The code it used is no longer open. Choose Pair an iPad for a new one.");
            log(ReceiverLogLevel::warning, "Pairing refused for " + name + ": " + why +
                                               (held ? " What holds it back: " + withFullStop(*held) : ""));
            refuse(What::pairing, why, certificate.fingerprint.hex());
        } else {
            const std::string why = withReason(refused->result.describe(), kept.storeError);
            log(ReceiverLogLevel::warning, "Pairing refused for " + name + ": " + why + ".");
            if (refused->result.is<morvit_link::PairResult::StorageFailed>()) {
                refuse(What::pairing, why, certificate.fingerprint.hex());
                if (kept.storeError) {
                    writeRefused(*kept.storeError);
                } else {
                    runKeys(keeper_.writeRefused(now()));
                }
            }
        }
    }
    publishStatus();
}

void TabletReceiver::notePairingAbandoned(const std::optional<morvit_link::PairingVerdict>& verdict,
                                          const morvit_quic::PeerCertificate& certificate,
                                          const morvit_quic::LeftRecord& left) {
    (void)verdict;
    const std::string name = ReceiverEvent::iPadName(certificate.label, certificate.fingerprint);
    if (left.toldAlready) {
        // Said when its time ran out; what is left to say is a record the
        // keyring has not let go of yet.
        if (left.undoError) {
            log(ReceiverLogLevel::warning,
                name + "'s record is out of the list in use and is taken out of the keyring once it answers (" +
                    left.undoError->describe() + ").");
            writeRefused(*left.undoError);
        }
        publishStatus();
        return;
    }
    // Told once its record is out of the list again (or was never stored).
    if (left.slow) {
        // The keyring kept it waiting past the iPad's time limit; the cable
        // does not wait so.
        log(ReceiverLogLevel::warning, name +
                                           " stopped waiting before its pairing finished; it is not paired. "
                                           "Your keyring took too long to "
                                           "keep the pairing: try again, or pair over the USB cable.");
        refuse(What::pairing, "Your keyring took too long to keep the pairing.",
               certificate.fingerprint.hex(), true);
        if (left.undoError) {
            writeRefused(*left.undoError);
        }
    } else if (left.undoError) {
        log(ReceiverLogLevel::warning,
            name +
                " stopped waiting before its pairing finished; it is not paired. Its record is out of the "
                "list in use and is taken out of the keyring once it answers (" +
                left.undoError->describe() + ").");
        writeRefused(*left.undoError);
    } else {
        log(ReceiverLogLevel::warning,
            name + " stopped waiting before its pairing finished; it is not paired.");
    }
    publishStatus();
}

void TabletReceiver::noteAllowQuestion(const std::string& label,
                                       const morvit_link::PeerFingerprint& fingerprint) {
    info("\"" + morvit_link::LinkText::clean(label, 64) + "\" " + fingerprint.shortText() +
         " asks to be allowed on Wi-Fi.");
    publishStatus();
}

}  // namespace morvit_receiver
