#include "tools/tablet-probe/TrustCommand.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "MorvitQUIC/LinkKeychainGate.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/ReceiverConfiguration.h"
#include "MorvitReceiver/ReceiverStatus.h"
#include "Platform/ReceiverLock/ReceiverLock.h"
#include "Platform/SessionBus/SessionBusAddress.h"
#include "tools/tablet-probe/ToolKeyStore.h"

namespace tablet_probe {

namespace {

namespace keystore = platform::keystore;
using morvit_link::PeerFingerprint;
using morvit_quic::KeyStoreTrustBookStore;
using morvit_quic::LinkIdentityError;
using morvit_quic::LinkKeychainGate;
using morvit_quic::TrustStoreError;
using platform::receiver_lock::ReceiverLock;

const morvit_receiver::MacLinkKeychain& keychain() {
    return morvit_receiver::MacLinkKeychain::companion();
}

// The list's item as whichever keyring answers holds it; never written through.
KeyStoreTrustBookStore listReader(std::shared_ptr<keystore::KeyStore> keyStore) {
    return KeyStoreTrustBookStore(std::string(KeyStoreTrustBookStore::defaultService),
                                  keychain().trustAccount, std::move(keyStore));
}

// The key store, said first to be waited for wherever it may be a keyring:
// choosing it asks the keyring on the session bus, and a keyring that does
// not answer holds each call for as long as the bus lets it. The lines that
// say the choice are held for the command to say once it knows whose keyring
// answers.
struct OpenedKeyStore {
    std::shared_ptr<keystore::KeyStore> store;
    // Nothing where the environment handed in the keyring.
    std::shared_ptr<HeldKeyStoreLines> lines;
    // The line that says which store was chosen and why ("key store: Secret
    // Service (the keys in use are kept there, …)"): not said where the
    // keyring that answers holds another computer's keys.
    std::string choiceLine;

    void say(bool choiceHolds = true) const {
        if (lines) {
            lines->release(choiceHolds ? std::nullopt : std::optional(choiceLine));
        }
    }
};

OpenedKeyStore openKeyStore(const ProbeToolEnvironment& env, std::string_view what) {
    const auto probes = keyStoreProbes(env);
    if (env.keyring || platform::session_bus::named(probes.environment, probes.socketExists)) {
        env.err("tablet-probe: waiting for the keyring to hand over " + std::string(what) +
                " (a keyring that is slow to answer holds this up; Ctrl-C stops)");
    }
    if (env.keyring) {
        return {env.keyring(), nullptr, {}};
    }
    auto chosen = chooseKeyStoreForTrust(env);
    return {std::shared_ptr<keystore::KeyStore>(std::move(chosen.choice.store)), std::move(chosen.lines),
            chosen.choice.logLine()};
}

// What stands in the way, for the way out the owner is told.
enum class Trouble : std::uint8_t { locked, noAnswer, damaged, other };

Trouble troubleOf(const keystore::KeyStoreError& error) {
    if (error.is<keystore::KeyStoreError::NeedsApproval>()) {
        return Trouble::locked;
    }
    if (error.is<keystore::KeyStoreError::Unavailable>()) {
        return Trouble::noAnswer;
    }
    // A key file that does not hold a whole item: only the list's item is read here.
    if (error.is<keystore::KeyStoreError::Corrupt>()) {
        return Trouble::damaged;
    }
    return Trouble::other;
}

Trouble troubleOf(const TrustStoreError& error) {
    if (error.is<TrustStoreError::NeedsApproval>()) {
        return Trouble::locked;
    }
    if (error.damagedStamp()) {
        return Trouble::damaged;
    }
    if (const auto* failed = error.as<TrustStoreError::KeyStore>()) {
        return troubleOf(failed->error);
    }
    return Trouble::other;
}

// The way out of a keyring that is locked or does not answer; again is the
// command to run then.
std::optional<std::string> wayOut(Trouble trouble, std::string_view again) {
    switch (trouble) {
        case Trouble::locked:
            return "The keyring is locked: unlock it (the login keyring), then run " + std::string(again) +
                   " again.";
        case Trouble::noAnswer:
            return "The keyring did not answer: run " + std::string(again) +
                   " again once it answers (a keyring program that hangs may need to be started again).";
        case Trouble::damaged:
        case Trouble::other:
            break;
    }
    return std::nullopt;
}

void tellWayOut(const ProbeToolEnvironment& env, Trouble trouble, std::string_view again) {
    if (auto way = wayOut(trouble, again)) {
        env.err(*way);
    }
}

// Why the keyring that answers holds no list of this computer's: it holds
// another link identity than the one noted as in use, or none of this
// computer's keys. Nothing for any other failure.
std::optional<std::string> notThisComputers(const LinkKeychainGate::Error& error,
                                            const PeerFingerprint& inUse) {
    const auto* identity = std::get_if<LinkIdentityError>(&error);
    if (identity == nullptr) {
        return std::nullopt;
    }
    if (const auto* other = std::get_if<LinkIdentityError::OtherIdentity>(&identity->value())) {
        return "tablet-probe: the keyring that answers holds another link identity (" +
               other->found.shortText() + ") than the one this computer uses (" + inUse.shortText() +
               "): the trusted iPads there are not this computer's.";
    }
    if (identity->is<LinkIdentityError::KeysMissing>()) {
        return "tablet-probe: the keyring that answers holds none of this computer's keys (its link identity "
               "is " +
               inUse.shortText() + "), so its trusted iPads are not there.";
    }
    return std::nullopt;
}

// The key that cannot be read, where that is why the identity was not found.
bool keyDamaged(const LinkKeychainGate::Error& error) {
    const auto* identity = std::get_if<LinkIdentityError>(&error);
    return identity != nullptr && identity->is<LinkIdentityError::DamagedItem>();
}

// What a key that cannot be read means for the trusted iPads, and the way out.
constexpr std::string_view damagedKeyWayOut =
    "The trusted iPads belong to that key: none can connect while it can't be read, and a new key forgets "
    "them all. Open Vesk XT and choose Make a new key in Settings › iPad; every iPad then pairs again.";

// The identity noted as in use: only the keyring that holds it holds this
// computer's list. Nothing where none is noted (no receiver ever started).
std::optional<PeerFingerprint> notedInUse(keystore::KeyStore& keyStore) {
    const auto noted = keyStore.notedIdentity(keychain().identityLabel);
    return noted ? PeerFingerprint::fromHex(*noted) : std::nullopt;
}

// After a record whose iPad was not told it is paired.
constexpr std::string_view unconfirmedMark =
    " - not trusted: not confirmed to the iPad (a pairing under way, or a failed one being taken out)";

ExitStatus listTrusted(const ProbeToolEnvironment& env) {
    constexpr std::string_view again = "tablet-probe trust list";
    const auto opened = openKeyStore(env, "the trusted iPads");
    const auto& keyStore = opened.store;
    if (!keyStore) {
        opened.say();
        env.err("tablet-probe: no key store to read the trusted iPads from");
        return ExitStatus::failure;
    }
    // Only the keyring that holds the identity noted as in use holds this
    // computer's list (another account's keyring may answer on the bus); the
    // identity is read, nothing is made or written.
    if (const auto inUse = notedInUse(*keyStore)) {
        LinkKeychainGate gate(keychain().identityLabel, "Morvit Mac " + hostName(), keychain().trustAccount,
                              keyStore, trustListNotes(env));
        const auto identity = gate.findInUse();
        if (!identity) {
            if (const auto notHere = notThisComputers(identity.error(), *inUse)) {
                opened.say(false);
                env.err(*notHere + " None of them is listed.");
                return ExitStatus::failure;
            }
            // A keyring that did not answer is not asked again for the list.
            const auto* failed = std::get_if<LinkIdentityError>(&identity.error());
            const auto* store =
                failed != nullptr ? std::get_if<LinkIdentityError::KeyStore>(&failed->value()) : nullptr;
            if (store != nullptr && troubleOf(store->error) == Trouble::noAnswer) {
                opened.say();
                env.err("tablet-probe: cannot read the trusted iPads: " + store->error.describe());
                tellWayOut(env, Trouble::noAnswer, again);
                return ExitStatus::failure;
            }
            // The list is read as it is stored; no iPad on it can connect.
            if (keyDamaged(identity.error())) {
                opened.say();
                env.err("tablet-probe: warning: " + LinkKeychainGate::describe(identity.error()) + ".");
                env.err(std::string(damagedKeyWayOut));
            }
        }
    }
    opened.say();
    // Read only, and no owner of the list is made: one would weigh the copy
    // against the note and write back what it decided, beside a running
    // receiver that is storing a pairing.
    const auto found = listReader(keyStore).load();
    if (!found) {
        const Trouble trouble = troubleOf(found.error());
        env.err("tablet-probe: cannot read the trusted iPads: " + found.error().describe());
        if (trouble == Trouble::damaged) {
            env.err(
                "tablet-probe trust forget stores an empty list in its place; every iPad then pairs again.");
        }
        tellWayOut(env, trouble, again);
        return ExitStatus::failure;
    }
    const std::vector<morvit_link::TrustRecord> records =
        found->book ? found->book->records() : std::vector<morvit_link::TrustRecord>{};
    if (records.empty()) {
        // A keyring that shows none of its items while it is locked looks empty.
        if (const auto state = keyStore->inspect();
            state && state->blocked == keystore::KeyStoreState::Block::locked) {
            env.err("tablet-probe: the keyring is locked and shows no trusted iPads while it is.");
            tellWayOut(env, Trouble::locked, again);
            return ExitStatus::failure;
        }
        env.out("No trusted iPads.");
        return ExitStatus::success;
    }
    const auto notes = trustListNotes(env);
    const std::vector<std::string> unsettled =
        notes ? notes->read(keychain().trustAccount).unsettled : std::vector<std::string>{};
    for (const auto& record : records) {
        const auto device = morvit_receiver::TrustedDevice::trusted(record);
        std::string line = "\"" + device.label + "\" " + device.fingerprint + " (" + device.pairedBy + ") " +
                           device.fingerprintHex;
        // Stored before the iPad was told it is paired: until it is, the
        // receiver does not trust it, and takes it out if it never is. The
        // note does not tell a pairing still under way from one whose iPad
        // was told it failed, whose record waits for a slow keyring to take
        // it out: the line says both.
        if (std::ranges::find(unsettled, device.fingerprintHex) != unsettled.end()) {
            line += std::string(unconfirmedMark);
        }
        env.out(line);
    }
    return ExitStatus::success;
}

// Holds the receiver lock while forgetting, so that no receiver starts with
// the list meanwhile; false, said why, when a receiver runs. A lock that
// cannot be tried is warned of, and forgetting goes on, as receive does.
bool holdOffReceivers(const ProbeToolEnvironment& env, std::optional<ReceiverLock>& lock) {
    const auto path = receiverLockPath(env);
    if (!path) {
        return true;
    }
    auto acquired = ReceiverLock::acquire(*path, ReceiverLock::forgetHolder);
    if (acquired) {
        if (const auto& problem = acquired->noteProblem()) {
            env.err("tablet-probe: warning: " + *problem);
        }
        lock.emplace(std::move(*acquired));
        return true;
    }
    if (const auto& holder = acquired.error().holder) {
        const bool application = *holder == ReceiverLock::applicationHolder;
        env.err("tablet-probe: a receiver is running (" + *holder +
                "); it keeps trusting its iPads and would save them back. " +
                (application ? "Quit Vesk XT first" : "Stop it first (Ctrl-C)") +
                ", then run tablet-probe trust forget again.");
        return false;
    }
    env.err("tablet-probe: warning: " + acquired.error().reason +
            "; a receiver may be running on this account, and would save back the iPads it trusts");
    return true;
}

// Why the keyring that answers is not the one to write into.
void refuseKeyring(const ProbeToolEnvironment& env, const LinkKeychainGate::Error& error,
                   const PeerFingerprint& inUse) {
    if (const auto notHere = notThisComputers(error, inUse)) {
        env.err(*notHere + " Nothing was changed.");
        return;
    }
    if (keyDamaged(error)) {
        env.err("tablet-probe: cannot forget the trusted iPads: " + LinkKeychainGate::describe(error) +
                ". Nothing was changed.");
        env.err(std::string(damagedKeyWayOut));
        return;
    }
    env.err("tablet-probe: cannot find this computer's link identity: " + LinkKeychainGate::describe(error) +
            ". Nothing was changed.");
    const auto* identity = std::get_if<LinkIdentityError>(&error);
    const auto* store =
        identity != nullptr ? std::get_if<LinkIdentityError::KeyStore>(&identity->value()) : nullptr;
    if (store != nullptr) {
        tellWayOut(env, troubleOf(store->error), "tablet-probe trust forget");
    }
}

ExitStatus forgetTrusted(const ProbeToolEnvironment& env) {
    constexpr std::string_view again = "tablet-probe trust forget";
    std::optional<ReceiverLock> lock;
    if (!holdOffReceivers(env, lock)) {
        return ExitStatus::failure;
    }
    const auto opened = openKeyStore(env, "this computer's link identity and trusted iPads");
    const auto& keyStore = opened.store;
    if (!keyStore) {
        opened.say();
        env.err("tablet-probe: no key store to forget the trusted iPads in");
        return ExitStatus::failure;
    }
    // Only the keyring that holds the identity noted as in use holds this
    // computer's list: with none noted, none is known to.
    const auto inUse = notedInUse(*keyStore);
    if (!inUse) {
        opened.say();
        env.err(
            "tablet-probe: this computer has noted no link identity as in use, so no keyring is known to "
            "hold "
            "its trusted iPads. Nothing was changed. Vesk XT and tablet-probe receive note it when they "
            "start.");
        return ExitStatus::failure;
    }
    const auto notes = trustListNotes(env);
    LinkKeychainGate gate(keychain().identityLabel, "Morvit Mac " + hostName(), keychain().trustAccount,
                          keyStore, notes);
    // From here on the gate holds every write to the keyring found holding it.
    const auto found = gate.findInUse();
    if (!found) {
        opened.say(!notThisComputers(found.error(), *inUse));
        refuseKeyring(env, found.error(), *inUse);
        return ExitStatus::failure;
    }
    opened.say();
    const auto* ready = found->as<LinkKeychainGate::Outcome::Ready>();
    if (ready == nullptr) {
        env.err(
            "tablet-probe: the keyring is locked, so this computer's link identity cannot be read. Nothing "
            "was changed.");
        tellWayOut(env, Trouble::locked, again);
        return ExitStatus::failure;
    }
    const auto before = listReader(keyStore).load();
    // An empty list stamped above every copy and the one noted, rather than
    // none: with no list stored, an older copy would be taken for newer.
    // The list's owner stores it, over a damaged copy too.
    auto started = gate.startListOver();
    if (!started) {
        env.err("tablet-probe: could not forget the trusted iPads: " + started.error().describe());
        tellWayOut(env, troubleOf(started.error()), again);
        return ExitStatus::failure;
    }
    if (!before && troubleOf(before.error()) == Trouble::damaged) {
        env.out("Replaced the damaged trusted-iPad list (" + before.error().describe() +
                ") with an empty one; each iPad pairs again with a new code or QR code.");
    } else if (before && (!before->book || before->book->records().empty())) {
        env.out("No iPad was trusted; the trusted-iPad list is stored empty.");
    } else if (before) {
        const std::size_t count = before->book->records().size();
        env.out("Forgot " + std::to_string(count) + (count == 1 ? " trusted iPad" : " trusted iPads") +
                "; each pairs again with a new code or QR code.");
    } else {
        env.out("Forgot every trusted iPad; each pairs again with a new code or QR code.");
    }
    return ExitStatus::success;
}

}  // namespace

ExitStatus trust(duroro_daved_core::TrustAction action, const ProbeToolEnvironment& env) {
    return action == duroro_daved_core::TrustAction::forget ? forgetTrusted(env) : listTrusted(env);
}

}  // namespace tablet_probe
