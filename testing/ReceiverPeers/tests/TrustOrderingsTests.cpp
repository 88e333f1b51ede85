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

#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "Platform/KeyStore/MemoryListNotes.h"
#include "testing/KeyStoreDoubles/FailingListNotes.h"
#include "testing/KeyStoreDoubles/KeyringDaemon.h"
#include "testing/KeyStoreDoubles/KeyringFolder.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"
#include "testing/KeyStoreDoubles/SwitchingKeyStore.h"
#include "testing/ReceiverPeers/KeyringCalls.h"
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
// VESK_TRUST_ORDERINGS=<count> runs that many sequences (a longer run);
// VESK_TRUST_ORDERINGS_SEED=<seed> runs one sequence.
namespace receiver_peers {
namespace trust_orderings_tests {
namespace {

using namespace base::literals;
using key_store_doubles::KeyringDaemon;
using key_store_doubles::KeyringFolder;
using key_store_doubles::ScriptedKeyStore;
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

// What one sequence does, one step at a time.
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
};

const char* opName(Op op) {
    switch (op) {
        case Op::pair: return "pair";
        case Op::pairGivesUp: return "pair, gives up";
        case Op::pairCutByTheEnd: return "pair, cut by the end";
        case Op::pairAgainDuringASave: return "pair again during a save";
        case Op::allow: return "allow";
        case Op::forget: return "forget";
        case Op::forgetAll: return "forget all";
        case Op::callTimesOut: return "a call times out";
        case Op::freeze: return "freeze";
        case Op::thaw: return "thaw";
        case Op::callSlowerThanTheHandshake: return "a write slower than the handshake";
        case Op::keyringGone: return "keyring gone";
        case Op::keyringBack: return "keyring back";
        case Op::anotherAccountsKeyring: return "another account's keyring";
        case Op::anEmptyKeyring: return "an empty keyring";
        case Op::anOlderCopy: return "an older copy of ours";
        case Op::lock: return "lock";
        case Op::unlock: return "unlock";
        case Op::clickTheKeyRow: return "click the key row";
        case Op::wait: return "wait";
        case Op::wifiOffAndOn: return "Wi-Fi off and on";
        case Op::rename: return "rename";
        case Op::noteFull: return "note cannot be written";
        case Op::noteFree: return "note can be written";
        case Op::restart: return "end and start again";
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
std::vector<Step> draw(std::uint64_t seed, std::size_t count) {
    std::mt19937_64 random(seed);
    const auto arg = [&] { return static_cast<std::uint32_t>(random() % 10'000); };
    const auto pick = [&](std::initializer_list<Op> among) {
        return *(among.begin() + static_cast<std::ptrdiff_t>(random() % among.size()));
    };
    // An argument that makes a click on the key row "Make a new key".
    const auto newKey = [&] { return 1 + 3 * (arg() % 3000); };
    const auto change = [&] { return pick({Op::pair, Op::forget, Op::forget, Op::allow, Op::forgetAll}); };
    struct Weighted {
        Op op;
        int weight;
    };
    static const std::vector<Weighted> weights{
        {Op::pair, 10},         {Op::pairGivesUp, 3},
        {Op::pairCutByTheEnd, 2}, {Op::pairAgainDuringASave, 2},
        {Op::allow, 3},         {Op::forget, 5},
        {Op::forgetAll, 1},     {Op::callTimesOut, 4},
        {Op::freeze, 3},        {Op::thaw, 3},
        {Op::callSlowerThanTheHandshake, 2},
        {Op::keyringGone, 2},   {Op::keyringBack, 3},
        {Op::anotherAccountsKeyring, 2},
        {Op::anEmptyKeyring, 2}, {Op::anOlderCopy, 3},
        {Op::lock, 2},          {Op::unlock, 2},
        {Op::clickTheKeyRow, 4}, {Op::wait, 3},
        {Op::wifiOffAndOn, 2},  {Op::rename, 1},
        {Op::noteFull, 1},      {Op::noteFree, 2},
        {Op::restart, 3},
    };
    int total = 0;
    for (const auto& each : weights) {
        total += each.weight;
    }
    std::vector<Step> steps;
    const auto add = [&](Op op, std::uint32_t with) { steps.push_back(Step{op, with}); };
    while (steps.size() < count) {
        switch (random() % 10) {
            case 0:
                // Two changes behind a call that does not answer in time.
                add(Op::callTimesOut, 2 * arg());
                add(Op::freeze, 3 * arg());
                add(change(), arg());
                add(change(), arg());
                add(Op::thaw, arg());
                break;
            case 1:
                // A change while a look is asked: the ask-again ladder, or the hands.
                add(Op::freeze, 3 * arg());
                add(change(), arg());
                add(pick({Op::wait, Op::keyringGone, Op::anOlderCopy, Op::lock, Op::clickTheKeyRow}), arg());
                add(Op::thaw, arg());
                break;
            case 2:
                // A new key clicked while a look runs and another keyring without the keys answers.
                add(Op::anEmptyKeyring, 2 * arg());
                add(Op::freeze, 3 * arg());
                add(pick({Op::keyringGone, Op::lock}), arg());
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
                add(change(), arg());
                add(Op::restart, arg());
                add(Op::thaw, arg());
                break;
            default: {
                int at = static_cast<int>(random() % static_cast<std::uint64_t>(total));
                for (const auto& each : weights) {
                    if (at < each.weight) {
                        add(each.op, arg());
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

// One run of the program over the keyrings and the note, which outlive it.
struct Life {
    recording_sink::RecordingSink sink;
    std::unique_ptr<VirtualWifiLoopback> road = std::make_unique<VirtualWifiLoopback>(sink);
};

// A keyring another account (or nobody) keeps: nothing of ours may ever be
// written into it, unless the owner makes a new key there on its row's word.
struct Foreign {
    std::shared_ptr<ScriptedKeyStore> keyring;
    std::vector<std::optional<std::vector<std::uint8_t>>> items;
};

class World {
public:
    explicit World(std::uint64_t seed) : random_(seed) {
        startTheAccountsKeyring(true);
        calls_ = std::make_shared<KeyringCalls>(bus_);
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
                std::size_t told[4] = {};
                for (const auto& [hex, each] : model_) {
                    (void)hex;
                    ++told[static_cast<int>(each)];
                }
                std::cout << i + 1 << ". " << opName(steps[i].op) << ": paired " << told[0] << ", not paired "
                          << told[1] << ", told nothing " << told[2] << ", either " << told[3]
                          << (status() && status()->keychainLock ? ", held back" : "") << "\n";
                const auto logs = road().logs();
                for (std::size_t at = seenLogs_; at < logs.size(); ++at) {
                    std::cout << "     " << logs[at] << "\n";
                }
                seenLogs_ = logs.size();
            }
            if (auto failed = check(false)) {
                return "after step " + std::to_string(i + 1) + " (" + opName(steps[i].op) + "): " + *failed;
            }
        }
        end();
        if (auto failed = start()) {
            return "at the last start: " + *failed;
        }
        return std::nullopt;
    }

private:
    VirtualWifiLoopback& road() { return *life_->road; }

    std::optional<std::string> start() {
        life_ = std::make_unique<Life>();
        seenLogs_ = 0;
        heardLogs_ = 0;
        // What the owner asked of the life before and did not hear: it ended with it.
        forgetting_.clear();
        forgettingAll_ = false;
        // The next start keeps the store noted as holding the keys in use:
        // the key files, once a new key went there.
        road().keyStore = keysInFiles_ ? filesCalls_ : calls_;
        road().listNotes = notes_;
        road().fallbackKeyStore = keysInFiles_ ? nullptr : files_;
        road().interleaved = true;
        calls_->onRoad([road = life_->road.get()] { return road->onReceiverQueue(); });
        filesCalls_->onRoad([road = life_->road.get()] { return road->onReceiverQueue(); });
        if (!road().start(false)) {
            return "the receiver did not start";
        }
        road().advance(500_ms);
        settleKeyring();
        return check(true);
    }

    void end() {
        if (!life_) {
            return;
        }
        // Room on the disk again by the end: the end writes what it could
        // not note before.
        notes_->failWrites(false);
        noteFull_ = false;
        // The end waits for what the keyring is asked while it answers; a
        // frozen one it leaves behind, and the process is gone.
        road().stop();
        if (!frozen_) {
            road().keyringRuns = true;
            road().advance(100_ms);
        }
        calls_->onRoad(nullptr);
        filesCalls_->onRoad(nullptr);
        if (frozen_) {
            // A process that ends while the keyring still holds its call is
            // gone without unwinding: what waits for that call is never
            // answered and never torn down. It is kept, untouched, for as
            // long as the test program runs (as the system would reclaim it
            // only at the process's end), rather than destroyed half-way with
            // its links still open.
            static auto* const gone = new std::vector<std::unique_ptr<Life>>();
            gone->push_back(std::move(life_));
            return;
        }
        life_.reset();
    }

    void settleKeyring() {
        road().keyringRuns = !frozen_;
        road().advance(1_s);
    }

    // The account's keyring as it is now, kept for an older copy later.
    void snapshot() {
        snapshots_.push_back(Snapshot{identityOf_[folder_.get()], folder_->contents()});
    }
    // A daemon of the account's keyring starts over its folder (the first,
    // or one after a crash, an upgrade, a login), with its login collection
    // opened or left locked, and takes the name.
    void startTheAccountsKeyring(bool opened) {
        folder_->addCollection("login", opened);
        accountsName_ = "A" + std::to_string(++daemons_);
        account_ = std::make_shared<KeyringDaemon>(folder_, accountsName_);
        // The next login gives the password again.
        folder_->addCollection("login", true);
        bus_->add(accountsName_, account_);
        answer(accountsName_);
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
        road().onReceiver([&](morvit_receiver::TabletReceiver& receiver) { found = receiver.trust() != nullptr; });
        return found;
    }

    // The list a start would trust: the newest copy among the keyrings
    // holding the identity in use, less what is unsettled (as the list's
    // owner holds it now: the end writes the note that says so).
    std::optional<morvit_link::TrustBook> stored() {
        if (!identityInUse_) {
            return std::nullopt;
        }
        std::optional<platform::keystore::StoredItem> newest;
        const auto consider = [&](const platform::keystore::StoredItem& copy) {
            if (!newest || copy.stamp.value_or(0) > newest->stamp.value_or(0)) {
                newest = copy;
            }
        };
        for (const auto& [folder, daemon] : ours()) {
            if (identityOf_[folder] != identityInUse_) {
                continue;
            }
            for (const auto& [collection, items] : daemon->holding()) {
                (void)collection;
                for (const auto& item : items) {
                    if (item.name == bookItem()) {
                        consider(platform::keystore::StoredItem{item.bytes, item.stamp, item.marks, {}});
                    }
                }
            }
        }
        for (const auto& keyring : newKeys_) {
            if (identityOf_[keyring.get()] == identityInUse_) {
                if (auto copy = keyring->peekStored(bookItem())) {
                    consider(*copy);
                }
            }
        }
        auto book = newest ? morvit_link::TrustBook::decode(newest->bytes)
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
    // The keyring daemons that may hold our identity, by their folder: the
    // account's, and its older copies.
    std::vector<std::pair<const void*, std::shared_ptr<KeyringDaemon>>> ours() {
        std::vector<std::pair<const void*, std::shared_ptr<KeyringDaemon>>> found{{folder_.get(), account_}};
        for (const auto& [folder, daemon] : copies_) {
            found.emplace_back(folder.get(), daemon);
        }
        return found;
    }

    // Every promise the model keeps, checked now; started: right after a start.
    // What the owner heard of the forgets asked: "Forgot ..." makes the iPad
    // one that must not be trusted; a refusal leaves either way sound.
    void hearForgets() {
        const auto logs = road().logs();
        for (std::size_t at = heardLogs_; at < logs.size(); ++at) {
            const auto& line = logs[at];
            if (line == "Forgot every trusted iPad." && forgettingAll_) {
                forgettingAll_ = false;
                for (auto& [hex, told] : model_) {
                    (void)hex;
                    told = told == Told::either ? Told::notPaired : told;
                }
            } else if (line.starts_with("Could not forget trusted iPads")) {
                forgettingAll_ = false;
            }
            for (auto it = forgetting_.begin(); it != forgetting_.end();) {
                if (line.find(it->shortText()) == std::string::npos ||
                    !(line.starts_with("Forgot ") || line.starts_with("Could not forget "))) {
                    ++it;
                    continue;
                }
                if (line.starts_with("Forgot ")) {
                    model_[it->hex()] = Told::notPaired;
                }
                it = forgetting_.erase(it);
            }
        }
        heardLogs_ = logs.size();
    }

    std::optional<std::string> check(bool started) {
        hearForgets();
        if (auto road = calls_->callsOnTheRoad(); !road.empty()) {
            return "a keyring call ran on the receiver's queue: " + road.front();
        }
        // Nothing is written into a keyring not found holding the identity in
        // use, nor a key made in the key files, but on the owner's word for
        // the row shown, while that word stands.
        for (auto it = foreign_.begin(); it != foreign_.end();) {
            if (items(*it->second.keyring) == it->second.items) {
                ++it;
                continue;
            }
            if (word_ != it->first) {
                return "something was written into " + it->first +
                       ", which was not found holding this computer's identity";
            }
            // The owner's new key there: it holds ours from now on.
            newKeys_.push_back(it->second.keyring);
            madeIn_ = it->second.keyring.get();
            word_.reset();
            wordTaken_ = true;
            it = foreign_.erase(it);
        }
        if (!keysInFiles_ && items(*files_) != filesItems_) {
            if (word_ != "files") {
                return "a key was made in the key files without the owner's word standing for it";
            }
            filesItems_ = items(*files_);
            word_.reset();
            wordTaken_ = true;
            keysInFiles_ = true;
            newKeys_.push_back(files_);
            madeIn_ = files_.get();
        }
        const auto now = identity();
        if (now && identityInUse_ && *now != *identityInUse_) {
            if (!wordTaken_ && word_ != "found") {
                return "the identity in use changed without the owner's word";
            }
            // Another identity on the owner's word: every iPad pairs again.
            model_.clear();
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
        if (!listInForce()) {
            return std::nullopt;
        }
        const auto book = stored();
        for (const auto& [hex, told] : model_) {
            const auto ipad = *PeerFingerprint::fromHex(hex);
            const bool inMemory = trusted(ipad);
            const bool kept = book && book->record(ipad) != nullptr;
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
                        return "an iPad never told it is paired is trusted after a start: " + ipad.shortText();
                    }
                    break;
                case Told::either:
                    break;
            }
        }
        return std::nullopt;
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
    // what it heard is noted once its link has settled.
    void dial(bool giveUp, base::Duration after, bool again = false) {
        const auto code = openCode();
        if (!code) {
            return;
        }
        if (!again || !lastIPad_) {
            road().nextIPad();
        }
        road().clearPhases();
        if (!road().dial(*code)) {
            return;
        }
        if (giveUp) {
            road().advance(after);
            road().hangUp();
        }
        (void)road().await([&] { return road().closed() || road().established(); }, 8_s);
        noteWhatItHeard();
    }
    void noteWhatItHeard() {
        const auto ipad = road().padFingerprint();
        lastIPad_ = ipad;
        if (road().padPaired()) {
            model_[ipad.hex()] = Told::paired;
            return;
        }
        const auto reason = road().closeReason();
        if (reason && reason->is<morvit_link::LinkCloseReason::PairingRefused>()) {
            model_[ipad.hex()] = Told::notPaired;
            return;
        }
        // Heard nothing: unless an earlier pairing of it stands, it is not
        // trusted after the next start.
        if (!model_.contains(ipad.hex())) {
            model_[ipad.hex()] = Told::nothing;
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
            model_[ipad.hex()] = Told::nothing;
        }
        return true;
    }
    morvit_receiver::ReceiverConfiguration configuration() {
        std::optional<morvit_receiver::ReceiverConfiguration> found;
        road().onReceiver([&](morvit_receiver::TabletReceiver& receiver) { found = receiver.configuration(); });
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
                end();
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
                road().onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.setAllowListening(true); });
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
                road().onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.setAllowListening(false); });
                break;
            }
            case Op::forget: {
                const auto ipad = pickTrusted(step.arg);
                if (!ipad) {
                    break;
                }
                road().onReceiver([hex = ipad->hex()](morvit_receiver::TabletReceiver& receiver) {
                    receiver.forgetTrusted(hex);
                });
                // Until the owner hears how it went, either way is sound.
                model_[ipad->hex()] = Told::either;
                forgetting_.push_back(*ipad);
                settleKeyring();
                break;
            }
            case Op::forgetAll: {
                road().onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.forgetAllTrusted(); });
                for (auto& [hex, told] : model_) {
                    (void)hex;
                    if (told == Told::paired) {
                        told = Told::either;
                    }
                }
                forgettingAll_ = true;
                settleKeyring();
                break;
            }
            case Op::callTimesOut:
                // The next call does not answer in time; the daemon may have
                // done it all the same.
                if (auto scripted = this->scripted()) {
                    scripted->failNext(step.arg % 2 == 0 ? ScriptedKeyStore::Operation::save
                                                         : ScriptedKeyStore::Operation::load,
                                       platform::keystore::KeyStoreError::unavailable(
                                           "the keyring did not answer in time"));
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
                calls_->slowNextWrite(6_s, [this](base::Duration span) {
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
                hand("theirs", [](const std::shared_ptr<ScriptedKeyStore>& keyring) {
                    morvit_quic::LinkKeychainGate theirs(names.identityLabel, "Morvit Mac theirs",
                                                         names.trustAccount, keyring,
                                                         std::make_shared<platform::keystore::MemoryListNotes>());
                    (void)theirs.open();
                }, step.arg);
                break;
            case Op::anEmptyKeyring:
                hand(step.arg % 2 == 0 ? "empty" : "another empty", [](const std::shared_ptr<ScriptedKeyStore>&) {},
                     step.arg);
                break;
            case Op::anOlderCopy: {
                // A copy of the account's keyring taken earlier (a restored
                // folder, a second daemon) takes the name: while the program
                // runs, or (odd arg) as it starts again.
                const bool atAStart = step.arg % 2 == 1;
                if (atAStart) {
                    end();
                }
                const auto& taken = snapshots_[(step.arg / 2) % snapshots_.size()];
                auto folder = std::make_shared<KeyringFolder>(taken.contents);
                const std::string name = "copy " + std::to_string(copies_.size() + 1);
                auto copy = std::make_shared<KeyringDaemon>(folder, name);
                bus_->add(name, copy);
                identityOf_[folder.get()] = taken.identity;
                copies_.emplace_back(folder, copy);
                answer(name);
                handedFor_ = 1 + step.arg % 3;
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
                            folder_->put("old", item.name, item.bytes, item.stamp);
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
                const auto lock = shown->keychainLock;
                switch (step.arg % 3) {
                    case 0:
                        if (auto scripted = this->scripted()) {
                            scripted->setApprovalAnswer(true);
                        } else {
                            daemon()->setApprovalAnswer(true);
                        }
                        road().onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.retryKeychain(); });
                        break;
                    case 1:
                        // "Make a new key": for the key files while no keyring
                        // answers or the one that does cannot keep it, else
                        // for the empty keyring the row is about.
                        word_ = lock == Lock::unreachable || lock == Lock::locked || lock == Lock::noKeyring
                                    ? std::optional<std::string>("files")
                                    : bus_->answering();
                        wordWhileAnswering_ = bus_->answering();
                        road().onReceiver([lock](morvit_receiver::TabletReceiver& receiver) {
                            receiver.renewPairingKey(lock);
                        });
                        break;
                    default:
                        word_ = "found";
                        road().onReceiver([](morvit_receiver::TabletReceiver& receiver) {
                            receiver.useFoundPairingKey();
                        });
                        break;
                }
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
                road().postToReceiver([config](morvit_receiver::TabletReceiver& receiver) {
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
                end();
                if (step.arg % 2 == 1) {
                    // The keyring that answered goes with the end: the
                    // account's own answers at the start.
                    answer(accountsName_);
                    handedFor_ = 0;
                }
                (void)start();
                break;
        }
        snapshot();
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
    void hand(const std::string& name, const std::function<void(const std::shared_ptr<ScriptedKeyStore>&)>& fill,
              std::uint32_t arg) {
        if (!foreign_.contains(name)) {
            auto keyring = bus_->add(name);
            fill(keyring);
            foreign_[name] = Foreign{keyring, items(*keyring)};
        }
        answer(name);
        handedFor_ = 1 + arg % 3;
        settleKeyring();
    }
    // Another keyring answers, or none: the owner's word for a new key stands
    // only while the keyring its row was about answers (for the key files:
    // while none does).
    void answer(std::optional<std::string> name) {
        if (word_ && *word_ != "found" && name != wordWhileAnswering_) {
            word_.reset();
        }
        bus_->answer(std::move(name));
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

    std::mt19937_64 random_;
    std::shared_ptr<SwitchingKeyStore> bus_ = std::make_shared<SwitchingKeyStore>();
    std::shared_ptr<KeyringFolder> folder_ = std::make_shared<KeyringFolder>();
    std::shared_ptr<KeyringDaemon> account_;
    std::string accountsName_;
    int daemons_ = 0;
    std::vector<std::pair<std::shared_ptr<KeyringFolder>, std::shared_ptr<KeyringDaemon>>> copies_;
    std::map<std::string, Foreign> foreign_;
    struct Snapshot {
        std::optional<std::string> identity;
        KeyringFolder::Contents contents;
    };
    std::vector<Snapshot> snapshots_;
    // The identity each keyring of ours holds, and where the owner's new key
    // went last, until its identity is seen.
    std::map<const void*, std::optional<std::string>> identityOf_;
    const void* madeIn_ = nullptr;
    std::shared_ptr<KeyringCalls> calls_;
    std::shared_ptr<key_store_doubles::FailingListNotes> notes_ =
        std::make_shared<key_store_doubles::FailingListNotes>();
    std::unique_ptr<Life> life_;
    bool frozen_ = false;
    std::uint32_t frozenFor_ = 0;
    std::uint32_t handedFor_ = 0;
    bool noteFull_ = false;
    std::size_t seenLogs_ = 0;
    std::size_t heardLogs_ = 0;
    std::vector<PeerFingerprint> forgetting_;
    bool forgettingAll_ = false;
    std::map<std::string, Told> model_;
    std::optional<std::string> identityInUse_;
    // The owner's word for a new key: "files", the keyring's name, or "found"
    // (the identity shown); and whether a key was made on it.
    std::optional<std::string> word_;
    std::optional<std::string> wordWhileAnswering_;
    bool wordTaken_ = false;
    std::vector<std::shared_ptr<ScriptedKeyStore>> newKeys_;
    std::shared_ptr<ScriptedKeyStore> files_ = std::make_shared<ScriptedKeyStore>();
    std::shared_ptr<KeyringCalls> filesCalls_ = std::make_shared<KeyringCalls>(files_);
    bool keysInFiles_ = false;
    std::vector<std::optional<std::vector<std::uint8_t>>> filesItems_ = items(ScriptedKeyStore{});
    std::optional<PeerFingerprint> lastIPad_;
};

std::optional<std::string> runSequence(std::uint64_t seed, const std::vector<Step>& steps) {
    World world(seed);
    return world.run(steps);
}

// The fewest steps of a failing sequence that still fail the same way.
std::vector<Step> shrink(std::uint64_t seed, std::vector<Step> steps) {
    for (std::size_t chunk = steps.size() / 2; chunk >= 1; chunk /= 2) {
        for (std::size_t at = 0; at + chunk <= steps.size();) {
            std::vector<Step> fewer = steps;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(at),
                        fewer.begin() + static_cast<std::ptrdiff_t>(at + chunk));
            if (runSequence(seed, fewer)) {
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
// failure's shrunk steps to be run again while it is looked into.
std::vector<Step> parse(const std::string& text) {
    std::vector<Step> steps;
    std::istringstream in(text);
    for (std::string each; std::getline(in, each, ',');) {
        const auto colon = each.find(':');
        steps.push_back(Step{static_cast<Op>(std::stoul(each.substr(0, colon))),
                             static_cast<std::uint32_t>(std::stoul(each.substr(colon + 1)))});
    }
    return steps;
}

TEST(TrustOrderings, EveryPromiseHoldsInRandomOrderings) {
    if (const char* given = std::getenv("VESK_TRUST_ORDERINGS_STEPS")) {
        const auto failed = runSequence(0, parse(given));
        EXPECT_FALSE(failed) << *failed;
        return;
    }
    constexpr std::size_t stepsPerSequence = 24;
    const std::uint64_t count = fromEnvironment("VESK_TRUST_ORDERINGS", 12);
    const std::uint64_t first = fromEnvironment("VESK_TRUST_ORDERINGS_SEED", 1);
    const std::uint64_t last = std::getenv("VESK_TRUST_ORDERINGS_SEED") != nullptr ? first : first + count - 1;
    for (std::uint64_t seed = first; seed <= last; ++seed) {
        const auto steps = draw(seed, stepsPerSequence);
        if (std::getenv("VESK_TRUST_ORDERINGS_VERBOSE") != nullptr) {
            std::cout << "seed " << seed << ":\n" << describe(steps);
        }
        if (const auto failed = runSequence(seed, steps)) {
            const auto fewest = shrink(seed, steps);
            ADD_FAILURE() << "seed " << seed << ": " << *failed << "\nshrunk to " << fewest.size()
                          << " steps (VESK_TRUST_ORDERINGS_SEED=" << seed << " replays the whole sequence):\n"
                          << describe(fewest) << "which fail with: " << runSequence(seed, fewest).value_or("?");
            return;
        }
    }
}

}  // namespace
}  // namespace trust_orderings_tests
}  // namespace receiver_peers
