#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Base/Time.h"
#include "MorvitLink/PeerFingerprint.h"
#include "MorvitQUIC/LinkKeychainGate.h"
#include "MorvitReceiver/ReceiverDiagnostic.h"
#include "MorvitReceiver/ReceiverStatus.h"
#include "Platform/KeyStore/KeyStore.h"

namespace morvit_receiver {

// The owner's log line for a start that took a newer list than the one noted
// as stored last: what changed since, by name.
std::string listChangedSinceLine(const morvit_quic::ListChanges& changes);
// The owner's log line for what a look (or a start) found of the list, where
// it is news.
std::optional<std::string> reconciledLine(const morvit_quic::Reconciliation& reconciliation);

// What one look at the key store found, as the keeper weighs it.
struct KeysFinding {
    enum class Kind : std::uint8_t {
        // The identity is there (and its list): identity, answerer.
        ready,
        // A keyring answers on the session bus but not in time, or changed
        // hands while it was read: why.
        late,
        // What holds the key back, with the owner's ways forward: lock, the
        // other identity found (otherFound), why (for the owner, but for a
        // locked store, whose rows say it themselves).
        held,
        // Neither trying again nor a new key mends it (a damaged list, an
        // older copy of it): why.
        failed,
        // The owner's word was for another keyring than the one that answers:
        // nothing was written.
        handsChanged,
        // The owner's word was for a keyring that could not take a new key,
        // and now can: nothing was written.
        unblocked,
        // There are no key files to keep a new key in: why.
        noKeyFiles,
    };
    Kind kind = Kind::failed;
    std::optional<morvit_link::PeerFingerprint> identity;
    std::optional<morvit_link::PeerFingerprint> otherFound;
    // Who answered for the store: the keyring the identity came from, or the
    // one that answered without it; nothing while none answered.
    std::optional<std::string> answerer;
    // What the store said of itself, where it was asked (it never prompts).
    std::optional<platform::keystore::KeyStoreState> state;
    morvit_quic::LinkIdentityStore::IdentitySource source =
        morvit_quic::LinkIdentityStore::IdentitySource::loaded;
    // The identity came from the key files (the store, or the one a new key
    // went to).
    bool inKeyFiles = false;
    // What a check found of the list beside the identity in use.
    std::optional<morvit_quic::Reconciliation> reconciled;
    // The locked keyrings that may hold a newer copy of the list (held).
    std::vector<std::string> lockedCopies;
    std::optional<ReceiverStatus::KeychainLock> lock;
    // Why, in the owner's words; detail, where there is more for the log
    // (the damaged item's place and what is wrong with it).
    std::string why;
    std::string detail;
    // failed: by this computer's own files (the note beside the keys, or
    // the key files, could not be written: a full disk, a read-only
    // folder), which no keyring's notice tells the end of.
    bool local = false;

    // What the windows say of a damaged list, and of an older copy of it
    // found at a start; the log says where and what besides.
    static constexpr std::string_view damagedList =
        "The list of trusted iPads is damaged. Choose Forget all iPads to start a new list; every iPad then "
        "pairs again.";
    // What the windows say of a pairing key that is there but cannot be
    // read (its file or keyring item is damaged); the log says where and what.
    static constexpr std::string_view damagedKey =
        "This computer's pairing key is damaged and can't be read.";
    static constexpr std::string_view olderList =
        "The keyring that answers holds an older copy of the list of trusted iPads than the one Vesk XT kept "
        "last. Start or unlock the keyring that holds the newer one, or choose Forget all iPads to start a new "
        "list.";

    // The finding of a look's result; state and answerer as the store said
    // them right after it.
    static KeysFinding of(const morvit_quic::LinkKeychainGate::Result& result,
                          std::optional<platform::keystore::KeyStoreState> state,
                          std::optional<std::string> answerer);
    // Whether a look that found result should ask the store what it says of
    // itself (a store that did not answer, or answered with another
    // identity, is not asked).
    static bool asksState(const morvit_quic::LinkKeychainGate::Result& result, bool answered);
};

// Keeps this computer's pairing key while the program runs: which identity
// is in use and which keyring holds it, what holds it back and what the
// owner is offered, the looks at the key store and when each is made (the
// start, a notice of the store, a write it refused, a late keyring asked
// again, a keyring watched from the moment it is followed), and the owner's
// words (Allow access, Try again, Make a new key, Use the key found).
//
// A pure machine: each call takes the time and what happened, and returns
// the steps to take; the receiver runs them (its key store calls on the key
// store's own queue) and hands back what each look found. One look runs at a
// time; what comes meanwhile is looked at after it.
class KeysKeeper {
public:
    enum class Timer : std::uint8_t {
        // A keyring that answered late (or not at all) is asked again.
        askAgain,
        // A new key asked for while no keyring answers goes to the key files
        // once none has answered for longer than a restart.
        newKeyWait,
    };

    // A look at the store, on the store's queue.
    struct Look {
        enum class Kind : std::uint8_t {
            // The identity and its list, made where none is and none is lost.
            open,
            // Whether the keyring that answers holds the identity in use (and
            // the list in use: one it holds apart is written over).
            check,
            // The identity found, which the owner chose (shown).
            useFound,
            // A new identity where the store answers, on the owner's word for
            // that keyring (expected).
            newKey,
            // A new identity in the key files, which become the store, on the
            // owner's word while the keyring that answered then (expected;
            // nothing: none) still does.
            newKeyInFiles,
            // The identity found in the keyring beside the key files in use
            // (shown), on the owner's word: that keyring becomes the store.
            useElsewhere,
        };
        Kind kind = Kind::open;
        // The owner's Allow access: the store's prompting pass runs first.
        bool prompts = false;
        // The owner's word to go on without a locked copy of the list that
        // may be newer: the list in use is stored above it.
        bool passLocked = false;
        // newKeyInFiles: the word was for a keyring that could not take a new
        // key (locked, or without a collection); it stands only while that
        // keyring still cannot.
        bool whileBlocked = false;
        // newKey: the word was for a key that cannot be read, which the new
        // one replaces; without it, such a key is left as it is.
        bool replacesDamaged = false;
        std::optional<morvit_link::PeerFingerprint> shown;
        std::optional<std::string> expected;
        bool operator==(const Look&) const = default;

        static Look of(Kind kind, bool prompts = false) {
            Look look;
            look.kind = kind;
            look.prompts = prompts;
            return look;
        }
        static Look usingFound(const morvit_link::PeerFingerprint& shown) {
            Look look = of(Kind::useFound);
            look.shown = shown;
            return look;
        }
        static Look newKeyFor(std::optional<std::string> expected, bool replacesDamaged = false) {
            Look look = of(Kind::newKey);
            look.expected = std::move(expected);
            look.replacesDamaged = replacesDamaged;
            return look;
        }
        static Look newKeyInFilesFor(std::optional<std::string> expected, bool whileBlocked) {
            Look look = of(Kind::newKeyInFiles);
            look.expected = std::move(expected);
            look.whileBlocked = whileBlocked;
            return look;
        }
    };
    // Who answers for the store now, and (with state) what it says of itself.
    struct CheckHands {
        bool state = true;
        bool operator==(const CheckHands&) const = default;
    };
    // Follow the store's notices from now on.
    struct Watch {
        bool operator==(const Watch&) const = default;
    };
    struct Arm {
        Timer timer;
        base::Duration after;
        bool operator==(const Arm&) const = default;
    };
    struct Disarm {
        Timer timer;
        bool operator==(const Disarm&) const = default;
    };
    struct Say {
        ReceiverLogLevel level;
        std::string text;
        // Whether it may name iPads (ReceiverEvent::Log::mayName).
        bool mayName = true;
        bool operator==(const Say&) const = default;
    };
    // The identity and the list the look found become the ones in use.
    struct Adopt {
        bool operator==(const Adopt&) const = default;
    };
    // The routes follow the keys: the Wi-Fi listener starts again with
    // another identity, the cable links look at their trust again.
    struct Follow {
        bool operator==(const Follow&) const = default;
    };
    // The pairing invitation ends: nothing could keep a pairing now.
    struct EndPairing {
        bool operator==(const EndPairing&) const = default;
    };
    // Records left out of the list in use but still in the store are stored
    // without them now.
    struct Flush {
        bool operator==(const Flush&) const = default;
    };
    // With the key files in use on a session with a bus: whether the keyring
    // holds another identity of this program's, which the owner is offered
    // (a look that makes nothing, writes nothing and notes nothing), and its
    // notices followed.
    struct LookElsewhere {
        bool operator==(const LookElsewhere&) const = default;
    };
    // The owner passed over the identity found elsewhere: it is noted so,
    // and not offered again.
    struct NotePassed {
        morvit_link::PeerFingerprint identity;
        bool operator==(const NotePassed&) const = default;
    };
    using Step = std::variant<Look, CheckHands, Watch, Arm, Disarm, Say, Adopt, Follow, EndPairing, Flush,
                              LookElsewhere, NotePassed>;
    using Steps = std::vector<Step>;

    // What the windows are told of the keys.
    struct View {
        std::optional<ReceiverStatus::KeychainApproval> approval;
        std::optional<ReceiverStatus::KeychainLock> lock;
        std::optional<std::string> problem;
        // Where the owner's OK is for locked keyrings that may hold a newer
        // copy of the list, beside an open one: their names.
        std::vector<std::string> lockedCopies;
        // A start waits for a keyring that answered late.
        bool waitingForKeyring = false;
        // The key in use went to the key files on the owner's word.
        bool keysInKeyFiles = false;
        // The keyring beside the key files in use holds another identity of
        // this program's: offered to the owner, as the iPads may know it.
        std::optional<morvit_link::PeerFingerprint> foundElsewhere;
        bool operator==(const View&) const = default;
    };

    // The tries of a keyring that answered late, or not at all: it is asked
    // again after each of these, the last one repeated.
    static constexpr std::array<base::Duration, 5> askAgainLadder{
        base::Duration::seconds(1), base::Duration::seconds(2), base::Duration::seconds(5),
        base::Duration::seconds(10), base::Duration::seconds(30)};
    // How long a keyring that answers late is waited for before the windows
    // say it does not answer (and offer a new key); it is still asked again.
    static constexpr base::Duration latePatience = base::Duration::seconds(60);
    // How long a new key waits for a keyring that does not answer before it
    // goes to the key files: longer than a keyring program takes to start again.
    static constexpr base::Duration restartGrace = base::Duration::seconds(5);

    // hasKeyFiles: a new key can go to key files beside the store.
    // keyringExpected: a keyring could have kept the keys (the session has a
    // bus), so keys found in the key files are there because none could.
    // looksElsewhere: a keyring may be looked at beside the key files.
    explicit KeysKeeper(bool hasKeyFiles, bool keyringExpected = false, bool looksElsewhere = false)
        : hasKeyFiles_(hasKeyFiles), keyringExpected_(keyringExpected), looksElsewhere_(looksElsewhere) {}

    // A start with no keys yet.
    Steps start(base::Instant now);
    // What the look asked for found.
    Steps looked(base::Instant now, const KeysFinding& found);
    // Who answers now and what the store says, as CheckHands asked (state:
    // nothing where it was not asked).
    Steps handsSeen(base::Instant now, const std::optional<std::string>& answerer,
                    const std::optional<platform::keystore::KeyStoreState>& state);
    // Who answers now, where the store's state was not asked.
    Steps answererSeen(base::Instant now, const std::optional<std::string>& answerer);
    // The store says something may have changed.
    Steps noticed(base::Instant now);
    // The watch the keeper asked for follows the store now.
    Steps watching(base::Instant now);
    Steps timer(base::Instant now, Timer which);
    // A write of the list that the store refused as it is now.
    Steps writeRefused(base::Instant now);

    // The owner's words; each is for the question the windows show.
    // "Allow access" and "Try again".
    Steps retry(base::Instant now);
    // "Make a new key", for the row answered (nothing: whichever is shown).
    Steps newKey(base::Instant now, std::optional<ReceiverStatus::KeychainLock> answered);
    // "Use the key found": the one shown with the question.
    Steps useFound(base::Instant now);
    // "Go on without it": a locked keyring that may hold a newer copy of the
    // list is passed over, and the list the open one holds is stored above it.
    Steps goOn(base::Instant now);
    // What a look elsewhere found: the identity there, if any, and the one
    // the owner passed over before, if any.
    Steps elsewhereSeen(base::Instant now, const std::optional<morvit_link::PeerFingerprint>& found,
                        const std::optional<std::string>& passedHex);
    // The elsewhere store says something may have changed (a keyring took the name).
    Steps elsewhereNoticed(base::Instant now);
    // "Use the key found" for the identity found elsewhere, and "Keep this key".
    Steps useElsewhere(base::Instant now);
    Steps keepKeyInUse(base::Instant now);

    const View& view() const { return view_; }
    // Whether the pairing key is held back (the owner's word or the keyring
    // is awaited): nothing is written meanwhile.
    bool held() const { return view_.approval.has_value(); }
    // Why, for the owner; nothing while it is not held back.
    std::optional<std::string> heldReason() const;
    // The other identity the store answered with, shown to the owner.
    const std::optional<morvit_link::PeerFingerprint>& otherFound() const { return otherFound_; }
    const std::optional<morvit_link::PeerFingerprint>& inUse() const { return inUse_; }
    // Whether a look (or a check of hands) is under way.
    bool busy() const { return busy_; }

private:
    enum class Owner : std::uint8_t { retry, newKey, useFound, goOn };
    // The owner's word that came while a look ran, with the question shown
    // then: it is taken after the look only if that question still stands.
    struct Queued {
        Owner owner;
        std::optional<ReceiverStatus::KeychainLock> answered;
        std::optional<morvit_link::PeerFingerprint> shown;
        // The keyring the question shown was about: a new key goes there only.
        std::optional<std::string> about;
    };

    // A look at who answers for the store (and, with state, what it says of
    // itself), or after the look under way.
    Steps askWhoAnswers(bool state);
    // The next look: whether the keyring holds the identity in use, or, with
    // none, the identity and its list.
    Look nextLook() const;
    void look(Steps& steps, Look look);
    // What comes after a look or a check of hands: the owner's word that
    // came meanwhile, or another look.
    void after(base::Instant now, Steps& steps);
    void askAgainLater(Steps& steps, const std::string& why);
    void stopAskingAgain(Steps& steps);
    void dropNewKeyWait(Steps& steps, const std::string& why);
    void hold(Steps& steps, const KeysFinding& found);
    Steps owner(base::Instant now, Owner which, std::optional<ReceiverStatus::KeychainLock> answered,
                std::optional<std::optional<std::string>> about = std::nullopt);

    bool hasKeyFiles_;
    bool keyringExpected_;
    bool looksElsewhere_;
    // The key in use is kept in the key files (a look elsewhere is worth it),
    // and the identity found elsewhere that the owner was told of last.
    bool inKeyFiles_ = false;
    std::optional<morvit_link::PeerFingerprint> toldElsewhere_;
    View view_;
    std::optional<morvit_link::PeerFingerprint> inUse_;
    std::optional<morvit_link::PeerFingerprint> otherFound_;
    // Who answered at the last look, what the store said of itself then, and
    // who answered when the key was held back.
    std::optional<std::string> lastAnswerer_;
    std::optional<platform::keystore::KeyStoreState> seen_;
    std::optional<std::string> heldAnswerer_;
    // What the store said of itself last, by a look or a check of hands:
    // how many of our items it held locked then.
    std::optional<platform::keystore::KeyStoreState> counted_;
    // The look under way, and what waits for it.
    bool busy_ = false;
    std::optional<Look> looking_;
    bool again_ = false;
    std::optional<Queued> queued_;
    // The owner asked for a prompt since the key was held back.
    bool prompted_ = false;
    // A keyring that answered late: how often, since when, and whether it
    // is to be asked again.
    std::size_t lateTries_ = 0;
    std::optional<base::Instant> lateSince_;
    bool askArmed_ = false;
    // A new key asked for while no keyring answers.
    bool newKeyWaiting_ = false;
    bool watchAsked_ = false;
};

}  // namespace morvit_receiver
