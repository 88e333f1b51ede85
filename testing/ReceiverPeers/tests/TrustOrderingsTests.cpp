#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "Platform/KeyStore/MemoryListNotes.h"
#include "testing/DatagramLoop/DatagramLoop.h"
#include "testing/KeyStoreDoubles/KeyringDaemon.h"
#include "testing/KeyStoreDoubles/KeyringFolder.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"
#include "testing/KeyStoreDoubles/ScriptedListNotes.h"
#include "testing/KeyStoreDoubles/SwitchingKeyStore.h"
#include "testing/ReceiverPeers/KeyringCalls.h"
#include "testing/ReceiverPeers/SeededRandom.h"
#include "testing/ReceiverPeers/WifiLoopback.h"
#include "testing/RecordingSink/RecordingSink.h"

// The trusted list against random orderings of what an owner, iPads and
// keyrings do, each sequence drawn from a seed and replayable: the real
// receiver, keychain gate, list owner and QUIC server run on the virtual
// clock over keyring doubles, and a plain model beside them keeps what the
// owner and each iPad were told. After every step and every restart the
// model's promises are checked; a failure prints its seed and the fewest
// steps that still fail.
//
// A seed draws the same steps and the same run on every build: every queue
// runs on the test's thread in virtual time, the key store's calls one at a
// time in the order made, the datagrams between the computer and the iPads
// on a loop of this process (each there when its send returns), and the
// keys, codes and nonces from a fixed seed.
//
// VESK_TRUST_ORDERINGS=<count> runs that many sequences (a longer run);
// VESK_TRUST_ORDERINGS_SEED=<seed> runs one sequence (with the count, that
// many from it); VESK_TRUST_ORDERINGS_STEPS=<op:arg,...> runs the steps given;
// VESK_TRUST_ORDERINGS_VERBOSE=1 prints each step, what the model holds and
// what the program logged. Besides the changes, the ends and the keyrings
// changing hands, the steps take in kills, writes that land late, stale
// locked copies, lost notes and the check that the keys are not held back
// for good.
namespace receiver_peers {
namespace trust_orderings_tests {
namespace {

using namespace base::literals;
using key_store_doubles::KeyringDaemon;
using key_store_doubles::KeyringFolder;
using key_store_doubles::ScriptedKeyStore;
using key_store_doubles::ScriptedListNotes;
using key_store_doubles::SwitchingKeyStore;
using morvit_link::PeerFingerprint;
using morvit_receiver::ReceiverStatus;
using Lock = ReceiverStatus::KeychainLock;

const auto& names = morvit_receiver::MacLinkKeychain::companion();

platform::keystore::ItemName bookItem() {
    return {std::string(morvit_quic::KeyStoreTrustBookStore::defaultService), names.trustAccount};
}
platform::keystore::ItemName keyItem() {
    return morvit_quic::LinkIdentityStore::keyItem(names.identityLabel);
}
platform::keystore::ItemName certificateItem() {
    return morvit_quic::LinkIdentityStore::certificateItem(names.identityLabel);
}

// What one sequence does, one step at a time. The numbers are the steps'
// names in VESK_TRUST_ORDERINGS_STEPS: new ones go at the end.
enum class Op : std::uint8_t {
    // An iPad pairs with the code shown, and the keyring answers.
    pair,
    // An iPad pairs while the keyring is frozen, and gives up after arg ms.
    pairGivesUp,
    // An iPad pairs while the keyring is frozen; the program ends meanwhile.
    pairCutByTheEnd,
    // The last iPad pairs again, while its earlier pairing's save waits.
    pairAgainDuringASave,
    // An iPad asks to be allowed on Wi-Fi, and the owner allows it.
    allow,
    forget,
    forgetAll,
    // The next keyring call does not answer in time.
    callTimesOut,
    // The keyring freezes; thawed by thaw.
    freeze,
    thaw,
    // The next write of the list answers after the handshake's time.
    callSlowerThanTheHandshake,
    // No keyring answers; the account's keyring answers again.
    keyringGone,
    keyringBack,
    anotherAccountsKeyring,
    anEmptyKeyring,
    // A copy of the account's keyring taken earlier takes the name.
    anOlderCopy,
    // The account's keyring's collection is locked; unlocked.
    lock,
    unlock,
    // The owner clicks what the key row offers.
    clickTheKeyRow,
    // Time passes (the ask-again ladder, the handshake limits, the timers).
    wait,
    wifiOffAndOn,
    rename,
    // The note beside the keys cannot be written (a full disk); it can again.
    noteFull,
    noteFree,
    // The program ends, and starts again.
    restart,

    // The program is killed (no end of its own: the note and the keyring
    // stay as they stand), and starts again.
    kill,
    // The next write a keyring daemon is asked is answered "did not answer
    // in time" and done later: at the next landLateWrites, or (odd arg)
    // right after the next start.
    writeLandsLate,
    // The program ends while the next write a keyring daemon is asked waits
    // (arg bit 0: killed, else its own end), and starts again; the write is
    // done later: at the next landLateWrites, or (arg bit 1) right after the
    // next start.
    endDuringAWrite,
    // The writes the daemons hold are done now.
    landLateWrites,
    // The account's keyring folder gains a collection, locked at every
    // start, holding an older copy of our items (the identity and the list);
    // the keyring starts again beside it with the login collection open,
    // and (odd arg) the program too.
    staleLockedCopy,
    // The note beside the keys is lost (a reset data folder) while the
    // program is away; it starts again with an older copy of the account's
    // keyring answering first (even arg), or with no keyring answering for
    // 12 s, as the keyring program starts late (odd arg).
    loseNote,
    // The account's keyring that holds the newest list of the identity in
    // use answers and is unlocked: within the ask-again ladder the keys are
    // not held back, and a pairing works.
    liveness,
    // Another program removes our identity from the account's keyring,
    // leaving the list.
    keysDeleted,
    // An iPad pairs; while its record is stored the owner clicks Forget of
    // another iPad, and the program ends while that Forget's write waits
    // (odd arg: killed).
    pairBesideAForget,
    // The disk fills during the next pairing (after its note that it is
    // under way) and stays full until the program has ended.
    diskFullToTheEnd,
};

constexpr int opCount = static_cast<int>(Op::diskFullToTheEnd) + 1;

const char* opName(Op op) {
    switch (op) {
        case Op::pair:
            return "pair";
        case Op::pairGivesUp:
            return "pair, gives up";
        case Op::pairCutByTheEnd:
            return "pair, cut by the end";
        case Op::pairAgainDuringASave:
            return "pair again during a save";
        case Op::allow:
            return "allow";
        case Op::forget:
            return "forget";
        case Op::forgetAll:
            return "forget all";
        case Op::callTimesOut:
            return "a call times out";
        case Op::freeze:
            return "freeze";
        case Op::thaw:
            return "thaw";
        case Op::callSlowerThanTheHandshake:
            return "a write slower than the handshake";
        case Op::keyringGone:
            return "keyring gone";
        case Op::keyringBack:
            return "keyring back";
        case Op::anotherAccountsKeyring:
            return "another account's keyring";
        case Op::anEmptyKeyring:
            return "an empty keyring";
        case Op::anOlderCopy:
            return "an older copy of ours";
        case Op::lock:
            return "lock";
        case Op::unlock:
            return "unlock";
        case Op::clickTheKeyRow:
            return "click the key row";
        case Op::wait:
            return "wait";
        case Op::wifiOffAndOn:
            return "Wi-Fi off and on";
        case Op::rename:
            return "rename";
        case Op::noteFull:
            return "note cannot be written";
        case Op::noteFree:
            return "note can be written";
        case Op::restart:
            return "end and start again";
        case Op::kill:
            return "kill and start again";
        case Op::writeLandsLate:
            return "the next write lands late";
        case Op::endDuringAWrite:
            return "the end comes during the next write";
        case Op::landLateWrites:
            return "late writes land";
        case Op::staleLockedCopy:
            return "a stale locked copy";
        case Op::loseNote:
            return "the note is lost";
        case Op::liveness:
            return "the newest keyring answers, open";
        case Op::keysDeleted:
            return "our keys deleted";
        case Op::pairBesideAForget:
            return "pair beside a forget";
        case Op::diskFullToTheEnd:
            return "the disk fills until the end";
    }
    return "?";
}

struct Step {
    Op op;
    // What the step picks among (an iPad, a delay, an answer), as the seed drew it.
    std::uint32_t arg = 0;
};

std::string describe(const std::vector<Step>& steps) {
    std::ostringstream out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        out << "  " << i + 1 << ". " << opName(steps[i].op) << " (" << steps[i].arg << ")\n";
    }
    out << "  as VESK_TRUST_ORDERINGS_STEPS=";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        out << (i > 0 ? "," : "") << static_cast<int>(steps[i].op) << ":" << steps[i].arg;
    }
    out << "\n";
    return out.str();
}

// Draws a sequence of steps from the seed: single steps, and short episodes
// that put the owner's and the iPads' changes beside what a keyring does
// meanwhile (frozen behind a call that times out, changing hands, ending).
// Each draw is its own statement: the order of the engine's draws is the
// program's, not the compiler's.
std::vector<Step> draw(std::uint64_t seed, std::size_t count) {
    std::mt19937_64 random(seed);
    const auto arg = [&] { return static_cast<std::uint32_t>(random() % 10'000); };
    const auto pick = [&](std::initializer_list<Op> among) {
        return *(among.begin() + static_cast<std::ptrdiff_t>(random() % among.size()));
    };
    // An argument that makes a click on the key row "Make a new key" where
    // the row offers it.
    const auto newKey = [&] { return 1 + 4 * (arg() % 2500); };
    const auto change = [&] { return pick({Op::pair, Op::forget, Op::forget, Op::allow, Op::forgetAll}); };
    struct Weighted {
        Op op;
        int weight;
    };
    static const std::vector<Weighted> weights{
        {Op::pair, 10},
        {Op::pairGivesUp, 3},
        {Op::pairCutByTheEnd, 2},
        {Op::pairAgainDuringASave, 2},
        {Op::allow, 3},
        {Op::forget, 5},
        {Op::forgetAll, 1},
        {Op::callTimesOut, 4},
        {Op::freeze, 3},
        {Op::thaw, 3},
        {Op::callSlowerThanTheHandshake, 2},
        {Op::keyringGone, 2},
        {Op::keyringBack, 3},
        {Op::anotherAccountsKeyring, 2},
        {Op::anEmptyKeyring, 2},
        {Op::anOlderCopy, 3},
        {Op::lock, 2},
        {Op::unlock, 2},
        {Op::clickTheKeyRow, 4},
        {Op::wait, 3},
        {Op::wifiOffAndOn, 2},
        {Op::rename, 1},
        {Op::noteFull, 1},
        {Op::noteFree, 2},
        {Op::restart, 3},
        {Op::kill, 3},
        {Op::writeLandsLate, 2},
        {Op::endDuringAWrite, 2},
        {Op::landLateWrites, 3},
        {Op::staleLockedCopy, 1},
        {Op::loseNote, 1},
        {Op::liveness, 2},
        {Op::keysDeleted, 1},
        {Op::pairBesideAForget, 1},
        {Op::diskFullToTheEnd, 1},
    };
    int total = 0;
    for (const auto& each : weights) {
        total += each.weight;
    }
    std::vector<Step> steps;
    const auto add = [&](Op op, std::uint32_t with) { steps.push_back(Step{op, with}); };
    // Each step's op is drawn before its argument.
    const auto addDrawn = [&](Op op) { add(op, arg()); };
    while (steps.size() < count) {
        const auto episode = random() % 16;
        switch (episode) {
            case 0:
                // Two changes behind a call that does not answer in time.
                add(Op::callTimesOut, 2 * arg());
                add(Op::freeze, 3 * arg());
                addDrawn(change());
                addDrawn(change());
                add(Op::thaw, arg());
                break;
            case 1:
                // A change while a look is asked: the ask-again ladder, or the hands.
                add(Op::freeze, 3 * arg());
                addDrawn(change());
                addDrawn(pick({Op::wait, Op::keyringGone, Op::anOlderCopy, Op::lock, Op::clickTheKeyRow}));
                add(Op::thaw, arg());
                break;
            case 2:
                // A new key clicked while a look runs and another keyring without the keys answers.
                add(Op::anEmptyKeyring, 2 * arg());
                add(Op::freeze, 3 * arg());
                addDrawn(pick({Op::keyringGone, Op::lock}));
                add(Op::clickTheKeyRow, newKey());
                add(Op::anEmptyKeyring, 2 * arg() + 1);
                add(Op::thaw, arg());
                break;
            case 3:
                // A new key clicked while none answers, and the account's keyring back, late.
                add(Op::keyringGone, arg());
                add(Op::clickTheKeyRow, newKey());
                add(Op::callTimesOut, 2 * arg() + 1);
                add(Op::keyringBack, arg());
                add(Op::wait, arg());
                break;
            case 4:
                // The end while a change waits on the keyring.
                add(Op::freeze, 3 * arg());
                addDrawn(change());
                add(Op::restart, arg());
                add(Op::thaw, arg());
                break;
            case 10:
                // The end while a change's write waits; the next run changes
                // the list too before the write lands.
                addDrawn(Op::endDuringAWrite);
                addDrawn(change());
                addDrawn(pick({Op::pair, Op::forget, Op::allow}));
                addDrawn(Op::landLateWrites);
                addDrawn(pick({Op::restart, Op::kill}));
                break;
            case 11:
                // A change whose write lands after the program gave up on
                // it, an older copy meanwhile, and another change.
                addDrawn(Op::writeLandsLate);
                addDrawn(change());
                add(Op::anOlderCopy, 2 * arg() + 1);
                addDrawn(change());
                addDrawn(Op::landLateWrites);
                addDrawn(Op::keyringBack);
                addDrawn(Op::restart);
                break;
            case 12:
                // The note lost, and changes before and after the account's
                // keyring answers again.
                addDrawn(Op::pair);
                addDrawn(Op::loseNote);
                addDrawn(change());
                addDrawn(pick({Op::keyringBack, Op::wait, Op::restart}));
                addDrawn(Op::liveness);
                break;
            case 13:
                // A stale locked copy beside the login keyring, and a start on it.
                addDrawn(Op::pair);
                addDrawn(Op::staleLockedCopy);
                addDrawn(pick({Op::restart, Op::kill, Op::forget}));
                addDrawn(Op::liveness);
                break;
            case 14:
                // An iPad told it is paired while the keyring is busy, and the end.
                addDrawn(Op::pair);
                addDrawn(pick({Op::pairBesideAForget, Op::diskFullToTheEnd}));
                addDrawn(pick({Op::restart, Op::kill}));
                break;
            case 15:
                // Our keys gone from the account's keyring, a new key there,
                // and a start.
                addDrawn(Op::pair);
                addDrawn(Op::keysDeleted);
                add(Op::clickTheKeyRow, newKey());
                addDrawn(Op::restart);
                addDrawn(Op::liveness);
                break;
            default: {
                int at = static_cast<int>(random() % static_cast<std::uint64_t>(total));
                for (const auto& each : weights) {
                    if (at < each.weight) {
                        addDrawn(each.op);
                        break;
                    }
                    at -= each.weight;
                }
                break;
            }
        }
    }
    steps.resize(count);
    return steps;
}

// What an iPad was told last of its pairing, as the model keeps it.
enum class Told : std::uint8_t {
    // It heard it is paired, and was not forgotten since.
    paired,
    // It heard its pairing failed, or the owner forgot it since.
    notPaired,
    // It heard nothing (it gave up, or the end cut it off): it is not
    // trusted after the next start.
    nothing,
    // The owner asked to forget it and heard that failed; the keyring may
    // have done it all the same: either way is sound.
    either,
};

// One run of the program over the keyrings and the note, which outlive it:
// its store of the keyrings and of the key files, and its window onto the
// note, each closed when the run is gone.
struct Life {
    recording_sink::RecordingSink sink;
    std::unique_ptr<VirtualWifiLoopback> road = std::make_unique<VirtualWifiLoopback>(sink);
    std::shared_ptr<KeyringCalls> calls;
    std::shared_ptr<KeyringCalls> filesCalls;
    std::shared_ptr<ScriptedListNotes::Window> notes;
};

// A keyring another account (or nobody) keeps: nothing of ours may ever be
// written into it, unless the owner makes a new key there on its row's word.
struct Foreign {
    std::shared_ptr<ScriptedKeyStore> keyring;
    std::vector<std::optional<std::vector<std::uint8_t>>> items;
};

// How a run ends.
enum class End : std::uint8_t { stop, kill };

// The account's keyring folder as it was once, with the identity it held.
struct Snapshot {
    std::optional<std::string> identity;
    KeyringFolder::Contents contents;
};

// A keyring by the name it answers as (nothing for the key files), or the
// account's: whichever of its daemons answers.
struct Holder {
    std::optional<std::string> name;
    bool theAccounts = false;
};

// Since the note beside the keys was lost: the iPads told before, and the
// keyrings whose answers end the wait for what they were told: the one
// holding the newest list by stamp, and the one written last (stamps stored
// across an earlier loss do not order the lists).
struct Lost {
    std::set<std::string> excused;
    std::vector<Holder> until;
    // The note itself was lost (not only left behind by a full disk): the
    // program knows no stamp from before, so a copy it cannot order may be
    // stamped above anything it stores.
    bool noteGone = false;
};

class World {
public:
    World() {
        KeyringFolder::restartClock();
        startTheAccountsKeyring(true);
        // The account's keyring, copied from time to time: an older copy of
        // it can take the name later.
        snapshot();
    }

    // Runs the steps; the first broken promise, or nothing.
    std::optional<std::string> run(const std::vector<Step>& steps) {
        if (auto failed = start()) {
            return "at the start: " + *failed;
        }
        const bool verbose = std::getenv("VESK_TRUST_ORDERINGS_VERBOSE") != nullptr;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            step(steps[i]);
            if (verbose) {
                trace(std::to_string(i + 1) + ". " + opName(steps[i].op));
            }
            const auto failed = failure_ ? failure_ : check(false);
            if (failed) {
                return "after step " + std::to_string(i + 1) + " (" + opName(steps[i].op) + "): " + *failed;
            }
            // Taken once the check has seen which identity the step left in
            // the account's keyring (a new key made there among them).
            snapshot();
        }
        end(End::stop);
        if (auto failed = start()) {
            return "at the last start: " + *failed;
        }
        // Writes still held land, and the start after them keeps every promise too.
        if (landLateWrites() > 0) {
            settleKeyring();
            if (auto failed = check(false)) {
                return "once the last writes held landed: " + *failed;
            }
            end(End::stop);
            if (auto failed = start()) {
                return "at the start after the last writes held landed: " + *failed;
            }
        }
        return std::nullopt;
    }

private:
    VirtualWifiLoopback& road() { return *life_->road; }

    void trace(const std::string& what) {
        std::size_t told[4] = {};
        for (const auto& [hex, each] : model_) {
            (void)hex;
            ++told[static_cast<int>(each)];
        }
        std::cout << what << ": paired " << told[0] << ", not paired " << told[1] << ", told nothing "
                  << told[2] << ", either " << told[3]
                  << (heldBack() ? ", held back" : "")
                  << (lost_ ? ", note lost" : "") << "\n";
        const auto logs = road().logs();
        for (std::size_t at = seenLogs_; at < logs.size(); ++at) {
            std::cout << "     " << logs[at] << "\n";
        }
        seenLogs_ = logs.size();
    }

    // A run starts over the keyrings and the note as they are. What fails at
    // a start in the middle of a step is kept for the step's check.
    std::optional<std::string> start() {
        life_ = std::make_unique<Life>();
        seenLogs_ = 0;
        heardLogs_ = 0;
        // What the owner asked of the life before and did not hear: it ended with it.
        forgetting_.clear();
        forgettingAll_.reset();
        // A new program holds no keyring's writes back.
        bus_->holdWritesTo(std::nullopt);
        life_->calls = std::make_shared<KeyringCalls>(bus_);
        life_->filesCalls = std::make_shared<KeyringCalls>(files_);
        life_->notes = std::make_shared<ScriptedListNotes::Window>(notes_);
        unnotedAtStart_ = notes_->unnotedReservations();
        // As a key is made in the key files, whether what the row the owner
        // answered said of the keyring still holds.
        life_->filesCalls->beforeEachWrite([this] {
            if (!filesWordStood_) {
                filesWordStood_ = rowStillHolds();
            }
        });
        // The next start keeps the store noted as holding the keys in use:
        // the key files, once a new key went there.
        road().keyStore = keysInFiles_ ? life_->filesCalls : life_->calls;
        road().listNotes = life_->notes;
        road().fallbackKeyStore = keysInFiles_ ? nullptr : life_->filesCalls;
        road().interleaved = true;
        // A frozen keyring answers no new run either, until it thaws.
        road().keyringRuns = !frozen_;
        road().datagrams = datagrams_;
        road().random = &random_;
        life_->calls->onRoad([road = life_->road.get()] { return road->onReceiverQueue(); });
        life_->filesCalls->onRoad([road = life_->road.get()] { return road->onReceiverQueue(); });
        if (!road().start(false)) {
            return keep("the receiver did not start");
        }
        road().advance(500_ms);
        settleKeyring();
        if (auto failed = check(true)) {
            return keep(*failed);
        }
        if (std::exchange(landAfterStart_, false) && landLateWrites() > 0) {
            settleKeyring();
            if (auto failed = check(false)) {
                return keep("once writes held landed after the start: " + *failed);
            }
        }
        return std::nullopt;
    }
    std::optional<std::string> keep(const std::string& failed) {
        if (!failure_) {
            failure_ = failed;
        }
        return failed;
    }

    // The run ends: by its own end (it waits for what the keyring is asked
    // while it answers; a frozen one it leaves behind), or killed (nothing
    // more at all). Either way nothing it still holds reaches the keyrings
    // or the note afterwards.
    void end(End how) {
        if (!life_) {
            return;
        }
        if (how == End::stop) {
            // Room on the disk again by the end, unless it stays full until
            // then: the end writes what it could not note before.
            if (!diskFullToTheEnd_) {
                notes_->failWrites(false);
                noteFull_ = false;
            }
            road().stop();
            if (!frozen_) {
                road().keyringRuns = true;
                road().advance(100_ms);
            }
        } else {
            road().halt(false);
            cutWhileFull();
        }
        toldWhileFull_.clear();
        if (diskFullToTheEnd_) {
            diskFullToTheEnd_ = false;
            noteFull_ = false;
            notes_->failWrites(false);
            noteLeftBehind();
        }
        bury();
    }
    // The disk stayed full to the end: the note holds none of the stamps
    // stored since it filled, so an older copy answering next cannot be told
    // from the newest list, as with a lost note, until the keyring holding
    // the newest list answers (and is merged with it). With the note lost
    // already, that keyring is waited for too.
    void noteLeftBehind() {
        auto now = lostNow();
        if (!lost_) {
            lost_ = std::move(now);
            return;
        }
        lost_->excused.insert(now.excused.begin(), now.excused.end());
        for (const auto& each : now.until) {
            if (std::ranges::none_of(lost_->until, [&](const Holder& held) {
                    return held.name == each.name && held.theAccounts == each.theAccounts;
                })) {
                lost_->until.push_back(each);
            }
        }
    }
    // What the program cannot know once the note is lost, until the keyrings
    // holding the newest lists answer. A record a copy of the list marks
    // unsettled was stored before its iPad heard how its pairing went; only
    // the note said whether it heard since: either way is sound now.
    Lost lostNow() {
        Lost lost;
        const auto byStamp = newest();
        lost.until.push_back(Holder{byStamp.holder, byStamp.daemon == account_});
        std::optional<KeyringFolder::Item> last;
        std::shared_ptr<KeyringDaemon> lastIn;
        forEachListCopy([&](const std::shared_ptr<KeyringDaemon>& daemon, const KeyringFolder::Item& item) {
            if (!last || item.modified > last->modified) {
                last = item;
                lastIn = daemon;
            }
        });
        if (lastIn && lastIn != byStamp.daemon) {
            lost.until.push_back(Holder{lastIn->answering(), lastIn == account_});
        }
        const auto marked = markedUnsettled();
        for (auto& [hex, told] : model_) {
            lost.excused.insert(hex);
            if (marked.contains(hex)) {
                told = Told::either;
            }
        }
        return lost;
    }
    // The records any copy of the list beside the identity in use marks
    // unsettled, that a start may read once the note is lost: the keyrings'
    // copies, the older copies of the account's keyring that may answer
    // later, and the copies in keyrings a new key went to. Such a record is
    // kept, as its iPad proved the pairing code (only the note said whether
    // it heard since).
    std::set<std::string> markedUnsettled() {
        std::set<std::string> marked;
        const auto take = [&](const std::optional<platform::keystore::ItemMarks>& marks) {
            if (marks) {
                marked.insert(marks->unsettled.begin(), marks->unsettled.end());
            }
        };
        forEachListCopy([&](const std::shared_ptr<KeyringDaemon>&, const KeyringFolder::Item& item) { take(item.marks); });
        for (const auto* taken : snapshotsOfTheIdentityInUse()) {
            for (const auto& [collection, held] : taken->contents.collections) {
                (void)collection;
                for (const auto& item : held.items) {
                    if (item.name == bookItem()) {
                        take(item.marks);
                    }
                }
            }
        }
        for (const auto& [keyring, name] : newKeys_) {
            (void)name;
            if (identityOf_[keyring.get()] == identityInUse_) {
                if (const auto copy = keyring->peekStored(bookItem())) {
                    take(copy->marks);
                }
            }
        }
        return marked;
    }
    // The run that ended is gone: its stores and note window close, and it
    // is never driven again. A process that ends while the keyring still
    // holds its call, or is killed, is gone without unwinding: what waits is
    // never answered and never torn down. It is kept, untouched, for as long
    // as the test program runs (as the system would reclaim it only at the
    // process's end), rather than destroyed half-way with its links open.
    void bury() {
        if (std::getenv("VESK_TRUST_ORDERINGS_VERBOSE") != nullptr) {
            trace("   the run ends");
        }
        life_->calls->onRoad(nullptr);
        life_->filesCalls->onRoad(nullptr);
        life_->calls->cut();
        life_->filesCalls->cut();
        life_->notes->close();
        if (frozen_ || road().halted()) {
            static auto* const gone = new std::vector<std::unique_ptr<Life>>();
            gone->push_back(std::move(life_));
            return;
        }
        life_.reset();
    }
    // Ends the run where it stands now, from inside one of its keyring calls.
    void endFromWithin(End how) {
        if (how == End::stop && !diskFullToTheEnd_) {
            notes_->failWrites(false);
            noteFull_ = false;
        }
        road().halt(how == End::stop);
        cutWhileFull();
        endedWithin_ = true;
    }
    // Killed, or ended inside a keyring call, while the disk is full: an iPad
    // told it is paired since it filled is kept only if the list's store that
    // says so landed first; the note never could say it.
    void cutWhileFull() {
        if (diskFullToTheEnd_) {
            for (const auto& hex : toldWhileFull_) {
                if (model_[hex] == Told::paired) {
                    model_[hex] = Told::either;
                }
            }
        }
        toldWhileFull_.clear();
    }
    // After a step that ended its run from within: the run is gone, and the
    // next one starts.
    void startAfterAnEndWithin() {
        if (!std::exchange(endedWithin_, false)) {
            return;
        }
        if (diskFullToTheEnd_) {
            diskFullToTheEnd_ = false;
            noteFull_ = false;
            notes_->failWrites(false);
            noteLeftBehind();
        }
        bury();
        (void)start();
    }

    void settleKeyring() {
        road().keyringRuns = !frozen_;
        road().advance(1_s);
        if (!frozen_) {
            lookedAt_ = bus_->answering();
        }
    }

    // The account's keyring as it is now, kept for an older copy later.
    void snapshot() { snapshots_.push_back(Snapshot{identityOf_[folder_.get()], folder_->contents()}); }
    // A daemon of the account's keyring starts over its folder (the first,
    // or one after a crash, an upgrade, a login), with its login collection
    // opened or left locked, and takes the name. The daemon before it is
    // gone, with the writes it held.
    void startTheAccountsKeyring(bool opened) {
        folder_->addCollection("login", opened);
        accountsName_ = "A" + std::to_string(++daemons_);
        account_ = std::make_shared<KeyringDaemon>(folder_, accountsName_);
        // The next login gives the password again.
        folder_->addCollection("login", true);
        bus_->add(accountsName_, account_);
        answer(accountsName_);
    }

    // The writes the daemons hold land now; how many.
    std::size_t landLateWrites() {
        std::size_t landed = 0;
        for (const auto& [folder, daemon] : ours()) {
            (void)folder;
            landed += daemon->landHeld();
        }
        return landed;
    }
    // The next write asked of whichever daemon answers then is held by it.
    void holdTheNextWrite() {
        life_->calls->beforeNextWrite([this] {
            if (const auto answering = bus_->answering()) {
                if (auto daemon = bus_->keyring<KeyringDaemon>(*answering)) {
                    daemon->holdNextWrite();
                }
            }
        });
    }

    std::optional<std::string> identity() {
        std::optional<std::string> found;
        road().onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
            if (receiver.identity()) {
                found = receiver.identity()->fingerprint().hex();
            }
        });
        return found;
    }
    std::optional<ReceiverStatus> status() { return road().status(); }

    bool trusted(const PeerFingerprint& ipad) {
        bool found = false;
        road().onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
            found = receiver.trust() && receiver.trust()->isTrusted(ipad);
        });
        return found;
    }
    bool listInForce() {
        bool found = false;
        road().onReceiver(
            [&](morvit_receiver::TabletReceiver& receiver) { found = receiver.trust() != nullptr; });
        return found;
    }

    // The newest copy of the list stored beside the identity in use, and
    // the keyring that holds it (by the name it answers as; nothing for the
    // key files).
    struct Newest {
        std::optional<platform::keystore::StoredItem> copy;
        std::optional<std::string> holder;
        std::shared_ptr<KeyringDaemon> daemon;
        std::shared_ptr<ScriptedKeyStore> scripted;
    };
    Newest newest() {
        Newest found;
        if (!identityInUse_) {
            return found;
        }
        const auto consider = [&](const platform::keystore::StoredItem& copy) {
            if (!found.copy || copy.stamp.value_or(0) > found.copy->stamp.value_or(0)) {
                found.copy = copy;
                return true;
            }
            return false;
        };
        // Where no list is stored at all, the keyring holding the identity.
        if (identityOf_[folder_.get()] == identityInUse_) {
            found.holder = account_->answering();
            found.daemon = account_;
        }
        forEachListCopy([&](const std::shared_ptr<KeyringDaemon>& daemon, const KeyringFolder::Item& item) {
            if (consider(platform::keystore::StoredItem{item.bytes, item.stamp, item.marks})) {
                found.holder = daemon->answering();
                found.daemon = daemon;
                found.scripted.reset();
            }
        });
        for (const auto& [keyring, name] : newKeys_) {
            if (identityOf_[keyring.get()] != identityInUse_) {
                continue;
            }
            const auto copy = keyring->peekStored(bookItem());
            if ((copy && consider(*copy)) || (!found.daemon && !found.scripted)) {
                found.holder = keyring == files_ ? std::nullopt : std::optional(name);
                found.daemon.reset();
                found.scripted = keyring;
            }
        }
        return found;
    }

    // The list a start would trust: the newest copy among the keyrings
    // holding the identity in use, less what is unsettled (as the list's
    // owner holds it now: the end writes the note that says so).
    std::optional<morvit_link::TrustBook> stored() {
        if (!identityInUse_) {
            return std::nullopt;
        }
        const auto found = newest();
        auto book = found.copy ? morvit_link::TrustBook::decode(found.copy->bytes)
                               : morvit_link::LinkResult<morvit_link::TrustBook>(morvit_link::TrustBook{});
        if (!book) {
            return std::nullopt;
        }
        std::vector<PeerFingerprint> unsettled;
        road().onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
            if (receiver.trust()) {
                unsettled = receiver.trust()->unsettled();
            }
        });
        for (const auto& fingerprint : unsettled) {
            (void)book->remove(fingerprint);
        }
        return *book;
    }
    // Each copy of the list a keyring daemon of ours holds beside the
    // identity in use, with the daemon.
    template <class Each>
    void forEachListCopy(Each each) {
        for (const auto& [folder, daemon] : ours()) {
            if (identityOf_[folder] != identityInUse_) {
                continue;
            }
            for (const auto& [collection, items] : daemon->holding()) {
                (void)collection;
                for (const auto& item : items) {
                    if (item.name == bookItem()) {
                        each(daemon, item);
                    }
                }
            }
        }
    }
    // The keyring daemons that may hold our identity, by their folder: the
    // account's, and its older copies.
    std::vector<std::pair<const void*, std::shared_ptr<KeyringDaemon>>> ours() {
        std::vector<std::pair<const void*, std::shared_ptr<KeyringDaemon>>> found{{folder_.get(), account_}};
        for (const auto& [folder, daemon] : copies_) {
            found.emplace_back(folder.get(), daemon);
        }
        return found;
    }

    // What an iPad was told, as the model keeps it from now on.
    void tell(const std::string& hex, Told told) {
        model_[hex] = told;
        if (diskFullToTheEnd_ && told == Told::paired) {
            toldWhileFull_.insert(hex);
        }
        if (lost_) {
            lost_->excused.erase(hex);
        }
    }

    // What the owner heard of the forgets asked: "Forgot ..." makes the iPad
    // one that must not be trusted; a refusal leaves either way sound.
    void hearForgets() {
        const auto logs = road().logs();
        for (std::size_t at = heardLogs_; at < logs.size(); ++at) {
            const auto& line = logs[at];
            if (line == "Forgot every trusted iPad." && forgettingAll_) {
                const auto covered = *std::exchange(forgettingAll_, std::nullopt);
                for (const auto& hex : covered) {
                    if (model_[hex] == Told::either) {
                        tell(hex, Told::notPaired);
                    }
                }
            } else if (line.starts_with("Could not forget trusted iPads")) {
                forgettingAll_.reset();
            }
            for (auto it = forgetting_.begin(); it != forgetting_.end();) {
                if (line.find(it->shortText()) == std::string::npos ||
                    !(line.starts_with("Forgot ") || line.starts_with("Could not forget "))) {
                    ++it;
                    continue;
                }
                if (line.starts_with("Forgot ")) {
                    tell(it->hex(), Told::notPaired);
                }
                it = forgetting_.erase(it);
            }
        }
        heardLogs_ = logs.size();
    }

    // Every promise the model keeps, checked now; started: right after a start.
    std::optional<std::string> check(bool started) {
        hearForgets();
        for (const auto& calls : {life_->calls, life_->filesCalls}) {
            if (auto road = calls->callsOnTheRoad(); !road.empty()) {
                return "a keyring call ran on the receiver's queue: " + road.front();
            }
        }
        // Nothing is written into a keyring not found holding the identity in
        // use, nor a key made in the key files, but on the owner's word for
        // the row shown, while the keyring the row was about answers (for the
        // key files: as that word is acted on).
        // The owner's "Use the key found" taken: the keyring that held it holds
        // the identity in use from now on, another account's or not. The
        // identity is the one in use as soon as the program notes it so,
        // though what holds the keys back then (a locked copy of its list)
        // keeps the one before in memory until it is opened.
        auto now = identity();
        const bool firstStartPossible = nothingNoted_;
        if (word_ == "found" && identityInUse_) {
            const auto noted = (keysInFiles_ ? std::static_pointer_cast<platform::keystore::KeyStore>(files_)
                                             : std::static_pointer_cast<platform::keystore::KeyStore>(bus_))
                                   ->notedIdentity(names.identityLabel);
            if (noted && *noted != *identityInUse_) {
                now = noted;
            }
        }
        if (word_ == "found" && foundIn_ && now && identityInUse_ && *now != *identityInUse_) {
            if (const auto theirs = foreign_.find(*foundIn_); theirs != foreign_.end()) {
                newKeys_.emplace_back(theirs->second.keyring, theirs->first);
                madeIn_ = theirs->second.keyring.get();
                foreign_.erase(theirs);
            }
        }
        for (auto it = foreign_.begin(); it != foreign_.end();) {
            if (items(*it->second.keyring) == it->second.items) {
                ++it;
                continue;
            }
            // With nothing noted of which store holds the keys (the note lost,
            // and no keyring found holding them since), the program makes
            // an identity in a keyring that answers empty, as at a first start.
            const bool firstStart = firstStartPossible && word_ != it->first;
            if (word_ != it->first && !firstStart) {
                return "something was written into " + it->first +
                       ", which was not found holding this computer's identity";
            }
            // The owner's new key there: it holds ours from now on.
            newKeys_.emplace_back(it->second.keyring, it->first);
            madeIn_ = it->second.keyring.get();
            if (firstStart) {
                madeAsAtAFirstStart_ = true;
            } else {
                word_.reset();
                wordTaken_ = true;
            }
            it = foreign_.erase(it);
        }
        if (bus_->notedAsHoldingKeys()) {
            nothingNoted_ = false;
        }
        if (!keysInFiles_ && items(*files_) != filesItems_) {
            if (word_ != "files" || !filesWordStood_.value_or(false)) {
                return "a key was made in the key files without the owner's word standing for it";
            }
            filesItems_ = items(*files_);
            word_.reset();
            wordTaken_ = true;
            keysInFiles_ = true;
            newKeys_.emplace_back(files_, "files");
            madeIn_ = files_.get();
        }
        filesWordStood_.reset();
        if (now && identityInUse_ && *now != *identityInUse_) {
            if (!wordTaken_ && !word_ && !madeAsAtAFirstStart_) {
                if (!firstStartPossible) {
                    return "the identity in use changed without the owner's word";
                }
                // Made as at a first start in a keyring of ours that answered empty.
                for (const auto& [folder, daemon] : ours()) {
                    if (daemon->answering() == bus_->answering()) {
                        madeIn_ = folder;
                    }
                }
            }
            madeAsAtAFirstStart_ = false;
            // A new key in a keyring of ours (where ours were missing) on the
            // owner's word for it.
            if (!wordTaken_ && word_ && *word_ != "found") {
                for (const auto& [folder, daemon] : ours()) {
                    if (daemon->answering() == *word_) {
                        madeIn_ = folder;
                    }
                }
            }
            // Another identity on the owner's word: every iPad pairs again.
            model_.clear();
            lost_.reset();
            word_.reset();
            wordTaken_ = false;
        }
        if (now) {
            if (!identityInUse_) {
                identityOf_[folder_.get()] = now;
            }
            if (madeIn_ != nullptr && identityInUse_ != now) {
                identityOf_[madeIn_] = now;
                madeIn_ = nullptr;
            }
            identityInUse_ = now;
        }
        // A lost note leaves the program no way to know what the keyrings
        // holding the newest lists say, until each has answered with that
        // list open and the keys not held back: the iPads told before wait.
        if (lost_ && !frozen_ && !newestLocked() && !heldBack()) {
            std::erase_if(lost_->until, [&](const Holder& each) {
                return bus_->answering() == (each.theAccounts ? std::optional(accountsName_) : each.name);
            });
            if (lost_->until.empty()) {
                lost_.reset();
            }
        }
        if (!listInForce()) {
            return std::nullopt;
        }
        // While the note is lost, the keyring holding the newest list may not
        // answer: what the program can store is weighed once it does.
        const auto book = lost_ ? std::nullopt : stored();
        for (const auto& [hex, told] : model_) {
            if (lost_ && lost_->excused.contains(hex)) {
                continue;
            }
            const auto ipad = *PeerFingerprint::fromHex(hex);
            const bool inMemory = trusted(ipad);
            const bool kept = lost_ ? told == Told::paired : book && book->record(ipad) != nullptr;
            switch (told) {
                case Told::paired:
                    if (!inMemory) {
                        return "an iPad told it is paired is not trusted: " + ipad.shortText();
                    }
                    if (!kept) {
                        return "an iPad told it is paired is not stored: " + ipad.shortText();
                    }
                    break;
                case Told::notPaired:
                    if (inMemory) {
                        return "an iPad told it is not paired is trusted: " + ipad.shortText();
                    }
                    if (kept) {
                        return "an iPad told it is not paired is stored: " + ipad.shortText();
                    }
                    break;
                case Told::nothing:
                    if (started && inMemory) {
                        return "an iPad never told it is paired is trusted after a start: " +
                               ipad.shortText();
                    }
                    break;
                case Told::either:
                    break;
            }
        }
        return std::nullopt;
    }
    // Whether the windows say the keys are held back: the program reads no
    // list until the owner's word or the keyring lets it.
    bool heldBack() {
        const auto shown = status();
        return shown && (shown->keychainLock || shown->trustProblem);
    }
    // Whether the keyring daemon answering now keeps its newest copy of the
    // list in a locked collection: the program cannot read it until it opens.
    bool newestLocked() {
        const auto answering = bus_->answering();
        const auto daemon = answering ? bus_->keyring<KeyringDaemon>(*answering) : nullptr;
        if (!daemon) {
            return false;
        }
        std::optional<std::string> in;
        std::uint64_t highest = 0;
        for (const auto& [collection, items] : daemon->holding()) {
            for (const auto& item : items) {
                if (item.name == bookItem() && (!in || item.stamp.value_or(0) > highest)) {
                    in = collection;
                    highest = item.stamp.value_or(0);
                }
            }
        }
        return in && daemon->isLocked(*in);
    }
    static std::vector<std::optional<std::vector<std::uint8_t>>> items(const ScriptedKeyStore& keyring) {
        return {keyring.peek(keyItem()), keyring.peek(certificateItem()), keyring.peek(bookItem())};
    }

    // The pairing code shown, opened first when none is.
    std::optional<std::string> openCode() {
        road().onReceiver([](morvit_receiver::TabletReceiver& receiver) {
            if (!receiver.status().pairingCode) {
                receiver.openPairing();
            }
        });
        road().advance(50_ms);
        return status() ? status()->pairingCode : std::nullopt;
    }

    // An iPad dials with the code shown (opened first when none is), and
    // what it heard is noted once its link has settled; false when it could
    // not dial.
    bool dial(bool giveUp, base::Duration after, bool again = false) {
        const auto code = openCode();
        if (!code) {
            return false;
        }
        if (!again || !lastIPad_) {
            road().nextIPad();
        }
        road().clearPhases();
        if (!road().dial(*code)) {
            return false;
        }
        if (giveUp) {
            road().advance(after);
            road().hangUp();
        }
        (void)road().await([&] { return road().closed() || road().established(); }, 8_s);
        noteWhatItHeard();
        return true;
    }
    void noteWhatItHeard() {
        const auto ipad = road().padFingerprint();
        lastIPad_ = ipad;
        if (road().padPaired()) {
            tell(ipad.hex(), Told::paired);
            return;
        }
        const auto reason = road().closeReason();
        if (reason && reason->is<morvit_link::LinkCloseReason::PairingRefused>()) {
            tell(ipad.hex(), Told::notPaired);
            return;
        }
        // Heard nothing: unless an earlier pairing of it stands, it is not
        // trusted after the next start.
        if (!model_.contains(ipad.hex())) {
            tell(ipad.hex(), Told::nothing);
        }
    }

    // An iPad dials with the code shown, and its proof waits on the frozen
    // keyring: it has heard nothing yet.
    bool startPairingOnItsWay() {
        const auto code = openCode();
        if (!code) {
            return false;
        }
        road().nextIPad();
        road().clearPhases();
        if (!road().dial(*code)) {
            return false;
        }
        (void)road().await([&] { return road().keyring().pendingTaskCount() > 0; }, 3_s);
        const auto ipad = road().padFingerprint();
        lastIPad_ = ipad;
        if (!model_.contains(ipad.hex())) {
            tell(ipad.hex(), Told::nothing);
        }
        return true;
    }
    morvit_receiver::ReceiverConfiguration configuration() {
        std::optional<morvit_receiver::ReceiverConfiguration> found;
        road().onReceiver(
            [&](morvit_receiver::TabletReceiver& receiver) { found = receiver.configuration(); });
        return *found;
    }

    std::optional<PeerFingerprint> pickTrusted(std::uint32_t arg) {
        std::vector<morvit_link::TrustRecord> records;
        road().onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
            if (receiver.trust()) {
                records = receiver.trust()->records();
            }
        });
        if (records.empty()) {
            return std::nullopt;
        }
        return records[arg % records.size()].fingerprint();
    }
    // The owner clicks Forget of ipad (on the receiver's queue, or queued
    // behind what it holds now).
    void clickForget(const PeerFingerprint& ipad, bool queued = false) {
        const auto forget = [hex = ipad.hex()](morvit_receiver::TabletReceiver& receiver) {
            receiver.forgetTrusted(hex);
        };
        if (queued) {
            if (!road().postToReceiver(forget)) {
                return;
            }
        } else {
            road().onReceiver(forget);
        }
        // Until the owner hears how it went, either way is sound.
        tell(ipad.hex(), Told::either);
        forgetting_.push_back(ipad);
    }

    // The owner clicks a button of the key row the windows show: the one the
    // step drew (arg % 4: ask again, Make a new key, Use the key found, Go on
    // without it) where the row offers it, else one of those it offers (arg /
    // 4). Nothing the row does not show is ever clicked.
    void click(const ReceiverStatus& shown, std::uint32_t arg) {
        using Copy = dirida_zurudidor_core::LinkKeyCopy;
        const auto buttons =
            Copy::row(*shown.keychainApproval, shown.keychainLock, shown.keychainLockedCopies).buttons();
        if (buttons.empty()) {
            return;
        }
        const auto wanted = static_cast<Copy::Action>(arg % 4);
        const bool offered = std::ranges::any_of(buttons, [&](const Copy::Button& each) { return each.action == wanted; });
        const auto action = offered ? wanted : buttons[(arg / 4) % buttons.size()].action;
        const auto lock = shown.keychainLock;
        // The keyring the row is about: the one that answered the program's
        // last look (while frozen, the look before the freeze).
        const auto about = frozen_ ? lookedAt_ : bus_->answering();
        switch (action) {
            case Copy::Action::retry:
                // "Allow access" (the owner unlocks what the prompt asks) or "Try again".
                if (auto scripted = this->scripted()) {
                    scripted->setApprovalAnswer(true);
                } else {
                    daemon()->setApprovalAnswer(true);
                }
                road().onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.retryKeychain(); });
                break;
            case Copy::Action::newKey:
                // For the key files while no keyring answers or the one that
                // does cannot keep it, else for the keyring the row is about.
                word_ = lock == Lock::unreachable || lock == Lock::locked || lock == Lock::noKeyring
                            ? std::optional<std::string>("files")
                            : about;
                wordRow_ = lock;
                road().onReceiver(
                    [lock](morvit_receiver::TabletReceiver& receiver) { receiver.renewPairingKey(lock); });
                break;
            case Copy::Action::useFoundKey:
                // The key the keyring the row is about holds: that keyring
                // holds the identity in use from then on.
                word_ = "found";
                foundIn_ = about;
                road().onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.useFoundPairingKey(); });
                break;
            case Copy::Action::goOn:
                goOnWithoutLockedCopies();
                road().onReceiver(
                    [](morvit_receiver::TabletReceiver& receiver) { receiver.goOnWithoutLockedCopy(); });
                break;
        }
    }
    // The owner goes on without the locked copies of the list: an iPad told
    // it is paired whose record only they may hold is given up on the
    // owner's word (either way is sound); one the open copy holds stays.
    void goOnWithoutLockedCopies() {
        const auto open = openCopy();
        for (auto& [hex, told] : model_) {
            const auto ipad = *PeerFingerprint::fromHex(hex);
            if (told == Told::paired && !(open && open->record(ipad) != nullptr)) {
                told = Told::either;
            }
        }
    }
    // What the program knows of the list while none is in force: the copy
    // the store answers with (the key files', or the keyring's that answers)
    // and the list the note says was stored last, in one book.
    std::optional<morvit_link::TrustBook> knownWithoutAList() {
        morvit_link::TrustBook known;
        const auto noted = notes_->read(bookItem().account);
        if (noted.identity == identityInUse_ && !noted.stored.empty()) {
            if (auto book = morvit_link::TrustBook::decode(noted.stored)) {
                known = std::move(*book);
            }
        }
        if (const auto there = copyThere()) {
            for (const auto& record : there->records()) {
                (void)known.upsert(record);
            }
        }
        return known;
    }
    // The copy of the list the store the program uses answers with now: the
    // key files', or the newest open one of the keyring that answers.
    std::optional<morvit_link::TrustBook> copyThere() {
        const auto answering = bus_->answering();
        const auto scripted = keysInFiles_ ? files_ : answering ? bus_->keyring<ScriptedKeyStore>(*answering) : nullptr;
        if (!scripted) {
            return openCopy();
        }
        const auto copy = scripted->peekStored(bookItem());
        if (!copy) {
            return std::nullopt;
        }
        auto book = morvit_link::TrustBook::decode(copy->bytes);
        return book ? std::optional(std::move(*book)) : std::nullopt;
    }
    // The newest list the keyring answering now holds open, beside the
    // identity in use; nothing where it holds none.
    std::optional<morvit_link::TrustBook> openCopy() {
        const auto answering = bus_->answering();
        const auto daemon = answering ? bus_->keyring<KeyringDaemon>(*answering) : nullptr;
        if (!daemon) {
            return std::nullopt;
        }
        std::optional<KeyringFolder::Item> newest;
        for (const auto& [collection, items] : daemon->holding()) {
            if (daemon->isLocked(collection)) {
                continue;
            }
            for (const auto& item : items) {
                if (item.name == bookItem() && (!newest || item.stamp.value_or(0) > newest->stamp.value_or(0))) {
                    newest = item;
                }
            }
        }
        if (!newest) {
            return std::nullopt;
        }
        auto book = morvit_link::TrustBook::decode(newest->bytes);
        return book ? std::optional(std::move(*book)) : std::nullopt;
    }

    void step(const Step& step) {
        lapse();
        switch (step.op) {
            case Op::pair:
                dial(false, {});
                break;
            case Op::pairGivesUp:
                frozen_ = true;
                road().keyringRuns = false;
                dial(true, base::Duration::milliseconds(100 + step.arg % 3000));
                frozen_ = false;
                settleKeyring();
                break;
            case Op::pairCutByTheEnd: {
                frozen_ = true;
                road().keyringRuns = false;
                (void)startPairingOnItsWay();
                // Whether the end waits for the keyring is drawn too.
                frozen_ = step.arg % 2 == 0;
                end(End::stop);
                frozen_ = false;
                (void)start();
                break;
            }
            case Op::pairAgainDuringASave:
                frozen_ = true;
                road().keyringRuns = false;
                dial(true, base::Duration::milliseconds(50 + step.arg % 500));
                frozen_ = false;
                road().keyringRuns = true;
                dial(false, {}, true);
                break;
            case Op::allow: {
                road().onReceiver(
                    [](morvit_receiver::TabletReceiver& receiver) { receiver.setAllowListening(true); });
                road().nextIPad();
                road().clearPhases();
                if (!road().dialToBeAllowed()) {
                    break;
                }
                if (road().await([&] { return status() && status()->wifiAllow.has_value(); }, 3_s)) {
                    const auto question = *status()->wifiAllow;
                    road().onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
                        receiver.answerWifiAllow(question.fingerprintHex, question.code, true);
                    });
                }
                (void)road().await([&] { return road().closed() || road().established(); }, 8_s);
                noteWhatItHeard();
                road().onReceiver(
                    [](morvit_receiver::TabletReceiver& receiver) { receiver.setAllowListening(false); });
                break;
            }
            case Op::forget: {
                const auto ipad = pickTrusted(step.arg);
                if (!ipad) {
                    break;
                }
                clickForget(*ipad);
                settleKeyring();
                break;
            }
            case Op::forgetAll: {
                std::set<std::string> covered;
                // With no list in force (the keys held back, or a start still
                // waiting on the keyring), the program forgets the iPads it
                // knows of: those of the copy there and of the list noted as
                // stored last.
                const auto known = listInForce() ? std::nullopt : knownWithoutAList();
                for (auto& [hex, told] : model_) {
                    // While the note is lost, the list in use may lack an iPad
                    // that a copy it cannot be ordered against holds: that one
                    // is not forgotten (nor one whose own forget was left
                    // undecided), and a merge keeps it, by name. A note only
                    // left behind by a full disk still holds the ceiling of
                    // every stamp tried unnoted, and the empty list is stored
                    // above it: every copy stored before is older, and every
                    // iPad is forgotten.
                    const auto ipad = *PeerFingerprint::fromHex(hex);
                    if (lost_ && lost_->noteGone && (known ? known->record(ipad) == nullptr : !trusted(ipad))) {
                        continue;
                    }
                    if (told == Told::paired) {
                        told = Told::either;
                    }
                    if (told == Told::either) {
                        covered.insert(hex);
                    }
                }
                road().onReceiver(
                    [](morvit_receiver::TabletReceiver& receiver) { receiver.forgetAllTrusted(); });
                forgettingAll_ = std::move(covered);
                settleKeyring();
                break;
            }
            case Op::callTimesOut:
                // The next call does not answer in time; the daemon may have
                // done it all the same.
                if (auto scripted = this->scripted()) {
                    scripted->failNext(
                        step.arg % 2 == 0 ? ScriptedKeyStore::Operation::save
                                          : ScriptedKeyStore::Operation::load,
                        platform::keystore::KeyStoreError::unavailable("the keyring did not answer in time"));
                } else {
                    daemon()->timeOutNext(step.arg % 4 >= 2);
                }
                break;
            case Op::freeze:
                // Frozen for a while, and for the next steps, or until a thaw
                // (arg a multiple of 3).
                frozen_ = true;
                frozenFor_ = step.arg % 3;
                road().keyringRuns = false;
                road().advance(base::Duration::milliseconds(100 + step.arg % 8000));
                return;
            case Op::thaw:
                frozen_ = false;
                settleKeyring();
                break;
            case Op::callSlowerThanTheHandshake:
                life_->calls->slowNextWrite(6_s, [this](base::Duration span) {
                    if (life_) {
                        life_->road->passTime(span);
                    }
                });
                dial(false, {});
                break;
            case Op::keyringGone:
                answer(std::nullopt);
                handedFor_ = 1 + step.arg % 3;
                settleKeyring();
                break;
            case Op::keyringBack:
                // The account's keyring answers again: the same daemon, or
                // (odd arg) one started again over its folder.
                if (step.arg % 2 == 1) {
                    startTheAccountsKeyring(true);
                } else {
                    answer(accountsName_);
                }
                settleKeyring();
                break;
            case Op::anotherAccountsKeyring:
                hand(
                    "theirs",
                    [this](const std::shared_ptr<ScriptedKeyStore>& keyring) {
                        morvit_quic::LinkKeychainGate theirs(
                            names.identityLabel, "Morvit Mac theirs", names.trustAccount, keyring,
                            std::make_shared<platform::keystore::MemoryListNotes>(), random_);
                        (void)theirs.open();
                    },
                    step.arg);
                break;
            case Op::anEmptyKeyring:
                hand(
                    step.arg % 2 == 0 ? "empty" : "another empty",
                    [](const std::shared_ptr<ScriptedKeyStore>&) {}, step.arg);
                break;
            case Op::anOlderCopy: {
                // A copy of the account's keyring taken earlier (a restored
                // folder, a second daemon) takes the name: while the program
                // runs, or (odd arg) as it starts again.
                const bool atAStart = step.arg % 2 == 1;
                if (atAStart) {
                    end(End::stop);
                }
                answerAnOlderCopy(snapshots_[(step.arg / 2) % snapshots_.size()], 1 + step.arg % 3);
                if (atAStart) {
                    (void)start();
                } else {
                    settleKeyring();
                }
                break;
            }
            case Op::lock:
                if (step.arg % 3 == 2) {
                    // Started again with its login keyring locked, and an
                    // older copy of the list in an open "old" collection.
                    const auto& taken = snapshots_[(step.arg / 3) % snapshots_.size()];
                    for (const auto& item : taken.contents.collections.count("login") > 0
                                                ? taken.contents.collections.at("login").items
                                                : std::vector<KeyringFolder::Item>{}) {
                        if (item.name == bookItem()) {
                            // Copied whole, its marks (attributes) too: a copy
                            // without them reads as one of an earlier version.
                            folder_->put("old", item.name, item.bytes, item.stamp, item.marks);
                        }
                    }
                    startTheAccountsKeyring(false);
                } else if (auto scripted = this->scripted()) {
                    scripted->setLocked(true);
                } else {
                    daemon()->lock("login");
                }
                settleKeyring();
                break;
            case Op::unlock:
                if (auto scripted = this->scripted()) {
                    scripted->setLocked(false);
                } else {
                    daemon()->unlock("login");
                }
                settleKeyring();
                break;
            case Op::clickTheKeyRow: {
                const auto shown = status();
                if (!shown || !shown->keychainApproval) {
                    break;
                }
                click(*shown, step.arg);
                settleKeyring();
                break;
            }
            case Op::wait:
                road().advance(base::Duration::milliseconds(500 + step.arg % 40'000), 50_ms);
                break;
            case Op::wifiOffAndOn:
            case Op::rename: {
                morvit_receiver::ReceiverConfiguration config = configuration();
                if (step.op == Op::rename) {
                    config.serviceName = "Studio " + std::to_string(step.arg % 7);
                } else {
                    config.wifi = false;
                }
                // While a pairing's record is on its way to the keyring, the
                // listener goes (renamed, it comes back as another): queued on
                // the receiver's queue before the record's save comes back.
                frozen_ = true;
                road().keyringRuns = false;
                const bool dialed = startPairingOnItsWay();
                (void)road().postToReceiver([config](morvit_receiver::TabletReceiver& receiver) {
                    receiver.setConfiguration(config);
                });
                frozen_ = false;
                road().keyring().runUntilIdle();
                settleKeyring();
                if (dialed) {
                    // A rename to the name it had changes nothing: the pairing
                    // goes on, and the iPad hears how it went.
                    (void)road().await([&] { return road().closed() || road().established(); }, 8_s);
                    noteWhatItHeard();
                }
                if (step.op == Op::wifiOffAndOn) {
                    config.wifi = true;
                    road().onReceiver([config](morvit_receiver::TabletReceiver& receiver) {
                        receiver.setConfiguration(config);
                    });
                    road().advance(500_ms);
                }
                break;
            }
            case Op::noteFull:
                noteFull_ = true;
                if (step.arg % 2 == 0) {
                    notes_->failWrites(true);
                } else {
                    // The disk fills during the next pairing: after its note
                    // that it is under way, before the one that it was told.
                    notes_->failAfter(1);
                    dial(false, {});
                }
                break;
            case Op::noteFree:
                noteFull_ = false;
                notes_->failWrites(false);
                break;
            case Op::restart:
                end(End::stop);
                if (step.arg % 2 == 1) {
                    // The keyring that answered goes with the end: the
                    // account's own answers at the start.
                    answer(accountsName_);
                    handedFor_ = 0;
                }
                (void)start();
                break;
            case Op::kill:
                end(End::kill);
                if (step.arg % 2 == 1) {
                    answer(accountsName_);
                    handedFor_ = 0;
                }
                (void)start();
                break;
            case Op::writeLandsLate:
                holdTheNextWrite();
                landAfterStart_ = landAfterStart_ || step.arg % 2 == 1;
                break;
            case Op::endDuringAWrite: {
                const End how = step.arg % 2 == 1 ? End::kill : End::stop;
                holdTheNextWrite();
                life_->calls->duringNextWrite([this, how] { endFromWithin(how); });
                landAfterStart_ = landAfterStart_ || (step.arg / 2) % 2 == 1;
                break;
            }
            case Op::landLateWrites:
                if (landLateWrites() > 0) {
                    settleKeyring();
                }
                break;
            case Op::staleLockedCopy:
                staleLockedCopy(step.arg);
                break;
            case Op::loseNote:
                loseNote(step.arg);
                break;
            case Op::liveness:
                if (auto failed = liveness(step.arg)) {
                    (void)keep("the keys are held back for good: " + *failed);
                }
                break;
            case Op::keysDeleted:
                // Another program (a keyring manager, a clean-up) removes the
                // identity's items from the account's keyring; the list
                // stays, still the list of that identity.
                (void)account_->erase(keyItem());
                (void)account_->erase(certificateItem());
                settleKeyring();
                break;
            case Op::pairBesideAForget: {
                const auto other = pickTrusted(step.arg);
                if (!other) {
                    dial(false, {});
                    break;
                }
                const End how = step.arg % 2 == 1 ? End::kill : End::stop;
                // While the new iPad's record is stored, the owner clicks
                // Forget of another: its write waits behind the record's, and
                // the end comes while it does. What the step arms is for
                // these two writes only: where the pairing writes nothing
                // (the keys held back) or the Forget's write does not come
                // (refused, or behind a frozen keyring), nothing is left
                // armed for a later write, the end's among them.
                const auto fired = std::make_shared<int>(0);
                const auto calls = life_->calls;
                calls->duringNextWrite([this, calls, fired, ipad = *other, how] {
                    *fired = 1;
                    clickForget(ipad, true);
                    holdTheNextWrite();
                    calls->duringNextWrite([this, fired, how] {
                        *fired = 2;
                        endFromWithin(how);
                    });
                });
                dial(false, {});
                if (*fired == 1) {
                    settleKeyring();
                }
                if (*fired < 2) {
                    calls->duringNextWrite(nullptr);
                }
                if (*fired == 1) {
                    calls->beforeNextWrite(nullptr);
                }
                break;
            }
            case Op::diskFullToTheEnd:
                // As noteFull's pairing, with the disk full through the end.
                noteFull_ = true;
                diskFullToTheEnd_ = true;
                notes_->failAfter(1);
                dial(false, {});
                break;
        }
        startAfterAnEndWithin();
    }

    // A copy of the account's keyring as it was taken answers, for a few
    // steps (handed).
    void answerAnOlderCopy(const Snapshot& taken, std::uint32_t handed) {
        auto folder = std::make_shared<KeyringFolder>(taken.contents);
        const std::string name = "copy " + std::to_string(copies_.size() + 1);
        auto copy = std::make_shared<KeyringDaemon>(folder, name);
        bus_->add(name, copy);
        identityOf_[folder.get()] = taken.identity;
        copies_.emplace_back(folder, copy);
        answer(name);
        handedFor_ = handed;
    }
    // The snapshots holding the identity in use (and so a copy of its list
    // as it was then, or none).
    std::vector<const Snapshot*> snapshotsOfTheIdentityInUse() {
        std::vector<const Snapshot*> found;
        for (const auto& each : snapshots_) {
            if (identityInUse_ && each.identity == identityInUse_) {
                found.push_back(&each);
            }
        }
        return found;
    }

    void staleLockedCopy(std::uint32_t arg) {
        const auto taken = snapshotsOfTheIdentityInUse();
        if (taken.empty() || keysInFiles_) {
            return;
        }
        const auto& copy = *taken[(arg / 2) % taken.size()];
        const auto login = copy.contents.collections.find("login");
        if (login == copy.contents.collections.end()) {
            return;
        }
        // One that was the default once, or one copied back: its password is
        // not the login one, so it is read locked at every start.
        folder_->addCollection("stale", false);
        for (const auto& item : login->second.items) {
            if (item.name == keyItem() || item.name == certificateItem() || item.name == bookItem()) {
                folder_->put("stale", item.name, item.bytes, item.stamp, item.marks);
            }
        }
        if (arg % 2 == 1) {
            end(End::stop);
            startTheAccountsKeyring(true);
            handedFor_ = 0;
            (void)start();
        } else {
            startTheAccountsKeyring(true);
            handedFor_ = 0;
            settleKeyring();
        }
    }

    void loseNote(std::uint32_t arg) {
        if (keysInFiles_ || !identityInUse_ || identityOf_[folder_.get()] != identityInUse_ ||
            !holdsOurKey(*account_)) {
            return;
        }
        const auto copies = snapshotsOfTheIdentityInUse();
        const bool olderCopyFirst = arg % 2 == 0;
        if (olderCopyFirst && copies.empty()) {
            return;
        }
        end(End::stop);
        landLateWrites();
        notes_->lose();
        bus_->forgetNotes();
        nothingNoted_ = true;
        // Until the keyring holding the newest list answers, the program has
        // no way to know what the iPads told before were told.
        lost_ = lostNow();
        lost_->noteGone = true;
        if (olderCopyFirst) {
            answerAnOlderCopy(*copies[(arg / 2) % copies.size()], 1 + (arg / 2) % 3);
            (void)start();
            return;
        }
        // The keyring program starts late (the order of a login's autostarts varies).
        answer(std::nullopt);
        handedFor_ = 0;
        (void)start();
        road().advance(12_s, 50_ms);
        answer(accountsName_);
        settleKeyring();
    }

    // The account's keyring holding the newest list of the identity in use
    // answers, open, and nothing holds its calls: within the ask-again ladder
    // the keys are not held back, and a pairing works. Why not, or nothing.
    std::optional<std::string> liveness(std::uint32_t arg) {
        const auto found = newest();
        if (!identityInUse_ || (!found.daemon && !found.scripted)) {
            return std::nullopt;
        }
        // Where our keys are gone from it, only the owner's word goes on.
        if (found.daemon && !holdsOurKey(*found.daemon)) {
            return std::nullopt;
        }
        // A keyring another took the name of since is gone, with our keys.
        if (found.scripted && found.holder &&
            bus_->keyring<ScriptedKeyStore>(*found.holder) != found.scripted) {
            return std::nullopt;
        }
        frozen_ = false;
        frozenFor_ = 0;
        handedFor_ = 0;
        noteFull_ = false;
        notes_->failWrites(false);
        life_->calls->calm();
        if (found.daemon) {
            found.daemon->calm();
            found.daemon->unlock("login");
        } else {
            found.scripted->clearFailures();
            found.scripted->setLocked(false);
        }
        if (found.holder) {
            answer(found.holder);
        }
        settleKeyring();
        base::Duration ladder;
        for (const auto each : morvit_receiver::KeysKeeper::askAgainLadder) {
            ladder = ladder + each;
        }
        road().advance(ladder, 50_ms);
        auto shown = status();
        // A locked collection that a write may have reached (one given up on
        // or left running, or any, once the note is lost) may truly hold a
        // newer list: the windows name it, and the owner clicks what the row
        // offers (unlocks it, or goes on without it). Beside an open copy
        // stamped as the highest stamp reserved, no write can have gone
        // there: it holds nothing back.
        if (shown && shown->keychainApproval && !shown->keychainLockedCopies.empty() &&
            std::ranges::all_of(shown->keychainLockedCopies,
                                [](const std::string& name) { return name == "stale"; })) {
            if (const auto newest = noWriteAboveTheOpenCopy()) {
                return "with " + found.holder.value_or("the key files") +
                       " answering, open, the windows name a locked copy no write can have reached (the open "
                       "copy is stamped " + std::to_string(*newest) + ", as high as any stamp reserved)";
            }
            click(*shown, arg);
            settleKeyring();
            road().advance(ladder, 50_ms);
            shown = status();
        }
        if (!shown || shown->keychainApproval || shown->trustProblem) {
            return "with " + found.holder.value_or("the key files") +
                   " answering, open, the windows still say " +
                   (shown && shown->trustProblem ? "\"" + *shown->trustProblem + "\""
                                                 : std::string("the keys are held back"));
        }
        // A full list refuses a new iPad whatever holds the keys.
        std::size_t held = 0;
        road().onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
            held = receiver.trust() ? receiver.trust()->records().size() : 0;
        });
        if (held >= morvit_link::TrustBook::capacity) {
            return std::nullopt;
        }
        if (!dial(false, {})) {
            return "with " + found.holder.value_or("the key files") + " answering, open, no iPad could dial";
        }
        if (model_[road().padFingerprint().hex()] != Told::paired) {
            return "with " + found.holder.value_or("the key files") + " answering, open, a pairing failed";
        }
        return std::nullopt;
    }

    // The stamp of the open copy of the list the keyring answering now holds,
    // where it is as high as every stamp the note reserved and this run
    // could not note none: no write can have gone anywhere else. Nothing
    // where one may have (or the note is lost, or names another identity).
    std::optional<std::uint64_t> noWriteAboveTheOpenCopy() {
        const auto answering = bus_->answering();
        const auto daemon = answering ? bus_->keyring<KeyringDaemon>(*answering) : nullptr;
        if (!daemon || lost_ || !identityInUse_ || notes_->unnotedReservations() != unnotedAtStart_) {
            return std::nullopt;
        }
        const auto noted = notes_->read(bookItem().account);
        if (noted.identity != identityInUse_) {
            return std::nullopt;
        }
        std::optional<std::uint64_t> open;
        for (const auto& [collection, items] : daemon->holding()) {
            for (const auto& item : items) {
                if (item.name == bookItem() && !daemon->isLocked(collection)) {
                    open = std::max(open.value_or(0), item.stamp.value_or(0));
                }
            }
        }
        if (!open || *open < std::max(noted.reserved, noted.stamp)) {
            return std::nullopt;
        }
        return open;
    }

    // Whether the daemon holds our identity's key, where a start can read it
    // (a collection locked at every start aside).
    // Whether the daemon holds our identity whole (its key and its
    // certificate) outside the stale copy: a half left by a removal that did
    // not go through holds nothing the program can start from.
    static bool holdsOurKey(KeyringDaemon& daemon) {
        bool key = false;
        bool certificate = false;
        for (const auto& [collection, items] : daemon.holding()) {
            if (collection == "stale") {
                continue;
            }
            for (const auto& item : items) {
                key = key || item.name == keyItem();
                certificate = certificate || item.name == certificateItem();
            }
        }
        return key && certificate;
    }

    // What lasts only a few steps ends before the next one: a freeze thaws,
    // and the account's own keyring takes the name back.
    void lapse() {
        if (frozen_ && frozenFor_ > 0 && --frozenFor_ == 0) {
            frozen_ = false;
            settleKeyring();
        }
        if (handedFor_ > 0 && --handedFor_ == 0) {
            answer(accountsName_);
            settleKeyring();
        }
    }

    // Another keyring takes the name (filled by fill when it is new), for a
    // few steps: then the account's own answers again.
    void hand(const std::string& name,
              const std::function<void(const std::shared_ptr<ScriptedKeyStore>&)>& fill, std::uint32_t arg) {
        if (!foreign_.contains(name)) {
            auto keyring = bus_->add(name);
            fill(keyring);
            foreign_[name] = Foreign{keyring, items(*keyring)};
        }
        answer(name);
        handedFor_ = 1 + arg % 3;
        settleKeyring();
    }
    // Another keyring answers, or none. The owner's word for a new key
    // stands while what its row said of the keyrings holds as it is acted
    // on (rowStillHolds): the check weighs it then.
    void answer(std::optional<std::string> name) { bus_->answer(std::move(name)); }
    // Whether what the row the owner's word for the key files answered said
    // still holds: no keyring answers (unreachable), or the one that answers
    // cannot keep a key (locked, or without a collection to keep it in).
    bool rowStillHolds() {
        const auto answering = bus_->answering();
        if (wordRow_ == Lock::unreachable) {
            return !answering;
        }
        if (!answering) {
            return false;
        }
        if (auto daemon = bus_->keyring<KeyringDaemon>(*answering)) {
            return daemon->cannotKeepItems();
        }
        auto scripted = bus_->keyring<ScriptedKeyStore>(*answering);
        return scripted && scripted->isLocked();
    }
    // The daemon that answers now, when one of ours does.
    std::shared_ptr<KeyringDaemon> daemon() {
        const auto answering = bus_->answering();
        auto found = answering ? bus_->keyring<KeyringDaemon>(*answering) : nullptr;
        return found ? found : account_;
    }
    // The keyring that answers now, when another account's (or an empty one) does.
    std::shared_ptr<ScriptedKeyStore> scripted() {
        const auto answering = bus_->answering();
        return answering ? bus_->keyring<ScriptedKeyStore>(*answering) : nullptr;
    }

    // Keys, codes and nonces of every run, and the datagrams between the
    // computer and the iPads: the same on every build. Every sequence draws
    // its keys from the same seed, so that its steps alone replay it.
    SeededRandom random_{1};
    std::shared_ptr<datagram_loop::DatagramLoop> datagrams_ = datagram_loop::DatagramLoop::make();
    std::shared_ptr<SwitchingKeyStore> bus_ = std::make_shared<SwitchingKeyStore>();
    std::shared_ptr<KeyringFolder> folder_ = std::make_shared<KeyringFolder>();
    std::shared_ptr<KeyringDaemon> account_;
    std::string accountsName_;
    int daemons_ = 0;
    std::vector<std::pair<std::shared_ptr<KeyringFolder>, std::shared_ptr<KeyringDaemon>>> copies_;
    std::map<std::string, Foreign> foreign_;
    std::vector<Snapshot> snapshots_;
    // The identity each keyring of ours holds, and where the owner's new key
    // went last, until its identity is seen.
    std::map<const void*, std::optional<std::string>> identityOf_;
    const void* madeIn_ = nullptr;
    std::shared_ptr<ScriptedListNotes> notes_ = std::make_shared<ScriptedListNotes>();
    // Nothing notes which store holds the keys (the note was lost, and no
    // look since found a keyring holding them), and an identity was made as
    // at a first start, in a keyring that answered empty.
    bool nothingNoted_ = false;
    bool madeAsAtAFirstStart_ = false;
    // The reservations the note could not keep, as the run started: one more
    // since, and the run stamps above what the note says it reserved.
    std::size_t unnotedAtStart_ = 0;
    std::unique_ptr<Life> life_;
    bool frozen_ = false;
    std::uint32_t frozenFor_ = 0;
    std::uint32_t handedFor_ = 0;
    bool noteFull_ = false;
    bool diskFullToTheEnd_ = false;
    std::set<std::string> toldWhileFull_;
    // Writes held land right after the next start.
    bool landAfterStart_ = false;
    // The run ended from inside one of its keyring calls, during this step.
    bool endedWithin_ = false;
    // The first promise broken at a start or by a step's own check.
    std::optional<std::string> failure_;
    std::size_t seenLogs_ = 0;
    std::size_t heardLogs_ = 0;
    std::vector<PeerFingerprint> forgetting_;
    // The iPads a Forget all asked and not yet heard of covers.
    std::optional<std::set<std::string>> forgettingAll_;
    std::map<std::string, Told> model_;
    std::optional<Lost> lost_;
    std::optional<std::string> identityInUse_;
    // The owner's word for a new key: "files", the keyring's name, or "found"
    // (the identity shown); the row it answered; whether a key was made on
    // it; and whether that row still held as the key files were first
    // written since the last check.
    std::optional<std::string> word_;
    // Where the owner's "Use the key found" found the key: the keyring the
    // row was about.
    std::optional<std::string> foundIn_;
    // The keyring that answered the program's last look, as far as the
    // steps let it look.
    std::optional<std::string> lookedAt_;
    std::optional<Lock> wordRow_;
    bool wordTaken_ = false;
    std::optional<bool> filesWordStood_;
    // The keyrings a new key went to, by name.
    std::vector<std::pair<std::shared_ptr<ScriptedKeyStore>, std::string>> newKeys_;
    std::shared_ptr<ScriptedKeyStore> files_ = std::make_shared<ScriptedKeyStore>();
    bool keysInFiles_ = false;
    std::vector<std::optional<std::vector<std::uint8_t>>> filesItems_ = items(ScriptedKeyStore{});
    std::optional<PeerFingerprint> lastIPad_;
};

std::optional<std::string> runSequence(const std::vector<Step>& steps) {
    World world;
    return world.run(steps);
}

// Which promise a failure broke, without where and of which iPad: the
// last part of what it says that names no iPad.
std::string promiseBroken(const std::string& failure) {
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const auto next = failure.find(": ", at);
        parts.push_back(failure.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) {
            break;
        }
        at = next + 2;
    }
    const bool namesAnIPad = parts.size() > 1 && parts.back().size() == 19 && parts.back()[4] == '-';
    return parts[parts.size() - (namesAnIPad ? 2 : 1)];
}

// The fewest steps of a failing sequence that still break the same promise.
std::vector<Step> shrink(std::vector<Step> steps, const std::string& failure) {
    const auto broken = promiseBroken(failure);
    for (std::size_t chunk = steps.size() / 2; chunk >= 1; chunk /= 2) {
        for (std::size_t at = 0; at + chunk <= steps.size();) {
            std::vector<Step> fewer = steps;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(at),
                        fewer.begin() + static_cast<std::ptrdiff_t>(at + chunk));
            if (const auto failed = runSequence(fewer); failed && promiseBroken(*failed) == broken) {
                steps = std::move(fewer);
            } else {
                at += chunk;
            }
        }
    }
    return steps;
}

std::uint64_t fromEnvironment(const char* name, std::uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : otherwise;
}

// A sequence written out as "op:arg,op:arg" (ops by their number), for a
// failure's shrunk steps to be run again while it is looked into; nothing
// when it names no step this test knows.
std::optional<std::vector<Step>> parse(const std::string& text) {
    std::vector<Step> steps;
    std::istringstream in(text);
    for (std::string each; std::getline(in, each, ',');) {
        const auto colon = each.find(':');
        if (colon == std::string::npos) {
            return std::nullopt;
        }
        const auto op = std::strtoul(each.substr(0, colon).c_str(), nullptr, 10);
        if (op >= static_cast<unsigned long>(opCount)) {
            return std::nullopt;
        }
        steps.push_back(Step{static_cast<Op>(op), static_cast<std::uint32_t>(std::strtoul(
                                                      each.substr(colon + 1).c_str(), nullptr, 10))});
    }
    return steps;
}

// Sequences that once broke a promise through the test's own doubles, kept
// as they were shrunk: each must keep every promise.
TEST(TrustOrderings, SequencesThatOnceFailedKeepEveryPromise) {
    const std::vector<std::pair<std::string, std::string>> sequences{
        // The older copy a lock leaves in an open collection, at the stamp of
        // the list that settled a pairing told while the disk was full: a
        // copy that lost its marks read as one that never settled it.
        {"copy of a settled list", "1:7819,34:6361,14:17632,8:28926,16:2618,9:3675,12:77"},
        // Forget all, clicked while an older copy answers after a disk full
        // to the end: the empty list is stored above the ceiling of every
        // stamp tried unnoted, so the list the full disk left in the
        // account's keyring is older, and its iPad forgotten with the rest.
        {"forget all above a disk full to the end",
         "8:26967,16:9076,18:477,14:6315,9:103,9:2453,29:1080,23:9181,0:5707,34:5627,24:8897,25:971,0:6385,"
         "29:9813,5:8716,31:4307,34:2128,26:4036,0:6522,15:8095,6:9633,12:5507"},
    };
    for (const auto& [what, text] : sequences) {
        const auto steps = parse(text);
        ASSERT_TRUE(steps.has_value()) << what;
        const auto failed = runSequence(*steps);
        EXPECT_FALSE(failed) << what << ": " << failed.value_or("");
    }
}

TEST(TrustOrderings, EveryPromiseHoldsInRandomOrderings) {
    if (const char* given = std::getenv("VESK_TRUST_ORDERINGS_STEPS")) {
        const auto steps = parse(given);
        ASSERT_TRUE(steps.has_value()) << "not a sequence of steps: " << given;
        if (std::getenv("VESK_TRUST_ORDERINGS_VERBOSE") != nullptr) {
            std::cout << describe(*steps);
        }
        const auto failed = runSequence(*steps);
        EXPECT_FALSE(failed) << *failed;
        return;
    }
    constexpr std::size_t stepsPerSequence = 24;
    const bool oneSeed =
        std::getenv("VESK_TRUST_ORDERINGS_SEED") != nullptr && std::getenv("VESK_TRUST_ORDERINGS") == nullptr;
    const std::uint64_t count = oneSeed ? 1 : fromEnvironment("VESK_TRUST_ORDERINGS", 12);
    const std::uint64_t first = fromEnvironment("VESK_TRUST_ORDERINGS_SEED", 1);
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        const auto steps = draw(seed, stepsPerSequence);
        if (std::getenv("VESK_TRUST_ORDERINGS_VERBOSE") != nullptr) {
            std::cout << "seed " << seed << ":\n" << describe(steps);
        }
        if (const auto failed = runSequence(steps)) {
            const auto fewest = shrink(steps, *failed);
            ADD_FAILURE() << "seed " << seed << ": " << *failed << "\nshrunk to " << fewest.size()
                          << " steps (VESK_TRUST_ORDERINGS_SEED=" << seed
                          << " replays the whole sequence):\n"
                          << describe(fewest) << "which fail with: " << runSequence(fewest).value_or("?");
            return;
        }
    }
}

}  // namespace
}  // namespace trust_orderings_tests
}  // namespace receiver_peers
