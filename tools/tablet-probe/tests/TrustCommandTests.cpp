#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/LinkKeychainGate.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/ReceiverConfiguration.h"
#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/KeyStoreNote.h"
#include "Platform/KeyStore/MemoryListNotes.h"
#include "testing/KeyStoreDoubles/ScriptedListNotes.h"
#include "Platform/ReceiverLock/ReceiverLock.h"
#include "testing/KeyStoreDoubles/SharedKeyStore.h"
#include "testing/KeyStoreDoubles/SwitchingKeyStore.h"
#include "tools/tablet-probe/ProbeTool.h"
#include "tools/tablet-probe/ReceiveCommand.h"
#include "tools/tablet-probe/ToolKeyStore.h"

namespace tablet_probe {
namespace trust_command_tests {
namespace {

namespace fs = std::filesystem;
namespace keystore = platform::keystore;
using key_store_doubles::ScriptedKeyStore;
using key_store_doubles::SwitchingKeyStore;
using morvit_link::Bytes;
using morvit_link::PeerFingerprint;
using morvit_link::TrustBook;
using morvit_quic::KeyStoreTrustBookStore;
namespace LinkIdentityStore = morvit_quic::LinkIdentityStore;
using morvit_quic::LinkKeychainGate;
using morvit_quic::StoredBook;
using platform::receiver_lock::ReceiverLock;

const std::string& label() {
    return morvit_receiver::MacLinkKeychain::companion().identityLabel;
}
const std::string& account() {
    return morvit_receiver::MacLinkKeychain::companion().trustAccount;
}
const keystore::ItemName listItem{std::string(KeyStoreTrustBookStore::defaultService),
                                  morvit_receiver::MacLinkKeychain::companion().trustAccount};

PeerFingerprint ipad(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return PeerFingerprint(bytes);
}

std::optional<StoredBook> storedIn(std::shared_ptr<keystore::KeyStore> keys) {
    auto loaded = KeyStoreTrustBookStore(listItem.service, listItem.account, std::move(keys)).load();
    return loaded ? std::optional(*loaded) : std::nullopt;
}

std::string waitingFor(std::string_view what) {
    return "tablet-probe: waiting for the keyring to hand over " + std::string(what) +
           " (a keyring that is slow to answer holds this up; Ctrl-C stops)";
}

const std::string notAnswering =
    " again once it answers (a keyring program that hangs may need to be started again).";

struct TempFolder {
    TempFolder() {
        char pattern[] = "/tmp/vesk-trust-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

// What one run of a command said.
struct Said {
    ExitStatus status = ExitStatus::success;
    std::vector<std::string> out;
    std::vector<std::string> err;
    bool asked = false;
    // The error stream when the keyring was first asked for.
    std::vector<std::string> errWhenAsked;
};

// This computer's keyrings as the trust commands meet them: "mine" holds the
// identity in use, made and noted as the receiver makes it, and its list.
// Other keyrings may take over the name; the lists' notes and the receiver
// lock live beside them.
struct Keyrings {
    TempFolder folder;
    std::shared_ptr<SwitchingKeyStore> keys = std::make_shared<SwitchingKeyStore>();
    std::shared_ptr<ScriptedKeyStore> mine = keys->add("mine");
    std::shared_ptr<key_store_doubles::ScriptedListNotes> notes = std::make_shared<key_store_doubles::ScriptedListNotes>();
    std::shared_ptr<morvit_quic::TrustAuthority> owner;
    PeerFingerprint inUse = startReceiver();

    PeerFingerprint startReceiver() {
        LinkKeychainGate gate(label(), "Morvit Mac test", account(), keys, notes);
        auto opened = gate.open();
        auto* ready = opened ? opened->as<LinkKeychainGate::Outcome::Ready>() : nullptr;
        EXPECT_NE(ready, nullptr);
        owner = ready->authority;
        return ready->identity.fingerprint();
    }
    fs::path lockPath() const { return folder.path / "receiver.lock"; }
    // Where the commands look for the receiver lock; nothing: its place in the data folder.
    std::optional<fs::path> lockAt = lockPath();

    Said run(const std::string& action) {
        Said run;
        ProbeToolEnvironment env;
        env.out = [&run](std::string_view line) { run.out.emplace_back(line); };
        env.err = [&run](std::string_view line) { run.err.emplace_back(line); };
        env.keyring = [this, &run] {
            run.asked = true;
            run.errWhenAsked = run.err;
            return keys;
        };
        env.listNotes = notes;
        env.receiverLockPath = lockAt;
        run.status = runProbeTool(std::vector<std::string>{"trust", action}, env);
        return run;
    }
    void noteUnsettled(std::vector<std::string> unsettled) {
        auto note = notes->read(account());
        note.unsettled = std::move(unsettled);
        ASSERT_TRUE(notes->write(account(), note));
    }
};

// Every item of ours in the keyrings named, to tell that nothing was written.
std::vector<std::optional<Bytes>> itemsOf(const std::vector<std::shared_ptr<ScriptedKeyStore>>& keyrings) {
    std::vector<std::optional<Bytes>> items;
    for (const auto& keyring : keyrings) {
        for (const auto& item :
             {LinkIdentityStore::keyItem(label()), LinkIdentityStore::certificateItem(label()), listItem}) {
            items.push_back(keyring->peek(item));
        }
    }
    return items;
}

// Another account's keyring, added to keys as "theirs": an identity of its
// own and a list of its own, with one iPad; and that identity.
std::pair<std::shared_ptr<ScriptedKeyStore>, morvit_quic::LinkIdentity> anotherAccountsKeyring(
    SwitchingKeyStore& keys) {
    auto theirs = keys.add("theirs");
    auto identity = LinkIdentityStore::create(*theirs, label(), "Another", platform::crypto::systemRandom());
    EXPECT_TRUE(identity);
    TrustBook book;
    EXPECT_TRUE(
        book.upsert(morvit_link::TrustRecord(ipad(3), morvit_link::TrustOrigin::code, "Their iPad", false)));
    EXPECT_TRUE(theirs->write(listItem, book.encode(), 3));
    return {theirs, std::move(*identity)};
}

std::string listed(const PeerFingerprint& fingerprint, const std::string& name) {
    return "\"" + name + "\" " + fingerprint.shortText() + " (USB cable) " + fingerprint.hex();
}

// Listing only reads: the records as stored, a record whose pairing is under
// way (noted, its iPad not told yet) among them and marked, and nothing
// written to the keyring or the note while a receiver is storing a pairing
// (noted before it is stored).
TEST(TrustList, ShowsTheStoredRecordsMarksAPairingUnderWayAndWritesNothing) {
    Keyrings k;
    ASSERT_TRUE(k.owner->pinWired(ipad(1), "Drawing iPad", false));
    ASSERT_TRUE(k.owner->pinWired(ipad(2), "Sketch iPad", false));
    k.noteUnsettled({ipad(2).hex(), ipad(3).hex()});
    const auto note = k.notes->read(account());
    const auto noteWrites = k.notes->writes();
    const auto saves = k.mine->calls(ScriptedKeyStore::Operation::save);
    const auto erases = k.mine->calls(ScriptedKeyStore::Operation::erase);

    const Said run = k.run("list");
    EXPECT_EQ(run.status, ExitStatus::success);
    EXPECT_EQ(run.out,
              (std::vector<std::string>{listed(ipad(1), "Drawing iPad"),
                                        listed(ipad(2), "Sketch iPad") +
                                            " - not trusted: not confirmed to the iPad (a pairing under "
                                            "way, or a failed one being taken out)"}));
    EXPECT_EQ(run.errWhenAsked, std::vector<std::string>{waitingFor("the trusted iPads")});
    EXPECT_EQ(k.notes->writes(), noteWrites);
    EXPECT_EQ(k.notes->read(account()), note);
    EXPECT_EQ(k.mine->calls(ScriptedKeyStore::Operation::save), saves);
    EXPECT_EQ(k.mine->calls(ScriptedKeyStore::Operation::erase), erases);
}

// Before the keyring is asked anything the owner is told the tool waits for
// it. A keyring that does not answer, or is locked, gets its own way out; only
// a list read and found damaged gets the advice to forget it.
TEST(TrustList, AKeyringInTheWayGetsItsOwnWayOut) {
    const std::string again = "tablet-probe trust list";
    const std::string locked =
        "The keyring is locked: unlock it (the login keyring), then run " + again + " again.";
    const std::string forget =
        "tablet-probe trust forget stores an empty list in its place; every iPad then pairs again.";
    struct Case {
        const char* what;
        std::function<void(Keyrings&)> setUp;
        std::string first;
        std::string then;
    };
    const Case cases[] = {
        {"no keyring answers", [](Keyrings& k) { k.keys->answer(std::nullopt); },
         "tablet-probe: cannot read the trusted iPads: the key store is unavailable: no keyring answers",
         "The keyring did not answer: run " + again + notAnswering},
        {"locked", [](Keyrings& k) { k.mine->setLocked(true); },
         "tablet-probe: cannot read the trusted iPads: the key store needs the owner's approval", locked},
        {"locked, showing no items",
         [](Keyrings& k) {
             k.mine->setHidesItemsWhileLocked(true);
             k.mine->setLocked(true);
         },
         "tablet-probe: the keyring is locked and shows no trusted iPads while it is.", locked},
        {"a key file that holds no whole item",
         [](Keyrings& k) {
             k.mine->failLoadsOf(listItem, keystore::KeyStoreError::corrupt("/keys/list", "no header"));
         },
         "tablet-probe: cannot read the trusted iPads: key file /keys/list is damaged: no header", forget},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        Keyrings k;
        ASSERT_TRUE(k.owner->pinWired(ipad(1), "Drawing iPad", false));
        each.setUp(k);
        const Said run = k.run("list");
        EXPECT_EQ(run.status, ExitStatus::failure);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err,
                  (std::vector<std::string>{waitingFor("the trusted iPads"), each.first, each.then}));
        EXPECT_EQ(run.errWhenAsked, std::vector<std::string>{waitingFor("the trusted iPads")});
    }

    Keyrings k;
    ASSERT_TRUE(k.mine->write(listItem, Bytes{1, 2, 3}, 5));
    const Said run = k.run("list");
    EXPECT_EQ(run.status, ExitStatus::failure);
    ASSERT_EQ(run.err.size(), 3U);
    EXPECT_TRUE(
        run.err[1].starts_with("tablet-probe: cannot read the trusted iPads: the list of trusted iPads in "))
        << run.err[1];
    EXPECT_EQ(run.err[2], forget);
}

// A keyring that does not answer when asked for this computer's identity is
// not asked again for the list: each call to a silent keyring waits as long as
// the bus lets it. Any other refusal of that one call leaves the list to be
// read as it stands.
TEST(TrustList, AKeyringSilentOnTheIdentityIsNotAskedForTheList) {
    using Operation = ScriptedKeyStore::Operation;
    Keyrings k;
    ASSERT_TRUE(k.owner->pinWired(ipad(1), "Drawing iPad", false));
    // The list, were it asked for, would be found damaged, and said so.
    k.mine->failLoadsOf(listItem, keystore::KeyStoreError::corrupt("/keys/list", "no header"));
    k.mine->failNext(Operation::load, keystore::KeyStoreError::unavailable("Timeout was reached"));
    const Said silent = k.run("list");
    EXPECT_EQ(silent.status, ExitStatus::failure);
    EXPECT_TRUE(silent.out.empty());
    EXPECT_EQ(silent.err, (std::vector<std::string>{
                              waitingFor("the trusted iPads"),
                              "tablet-probe: cannot read the trusted iPads: the key store is unavailable: "
                              "Timeout was reached",
                              "The keyring did not answer: run tablet-probe trust list" + notAnswering}));

    k.mine->clearFailures();
    k.mine->failNext(Operation::load, keystore::KeyStoreError::corrupt("/keys/identity", "no header"));
    const Said refused = k.run("list");
    EXPECT_EQ(refused.status, ExitStatus::success);
    EXPECT_EQ(refused.out, std::vector<std::string>{listed(ipad(1), "Drawing iPad")});
}

// Forgetting writes only into the keyring found holding the identity noted
// as in use: another account's keyring on the name, one that holds no keys,
// none at all or a locked one gets nothing written (and no identity made),
// and the command says so and fails. Where it is found, the list there is
// stored empty, stamped above the one before, and the note says so.
TEST(TrustForget, WritesOnlyIntoTheKeyringThatHoldsTheIdentityInUse) {
    Keyrings k;
    ASSERT_TRUE(k.owner->pinWired(ipad(1), "Drawing iPad", false));
    ASSERT_TRUE(k.owner->pinWired(ipad(2), "Sketch iPad", false));
    k.noteUnsettled({ipad(2).hex()});
    // The list is stored above the copy there and the ceiling its owner noted.
    const std::uint64_t stamp = std::max(storedIn(k.mine)->stamp, k.notes->read(account()).ceiling);

    const auto [theirs, stranger] = anotherAccountsKeyring(*k.keys);
    const auto theirList = theirs->peek(listItem);
    auto fresh = k.keys->add("fresh");
    const auto everything = [&] { return itemsOf({k.mine, theirs, fresh}); };
    const auto before = everything();
    const auto note = k.notes->read(account());

    const std::string again = "tablet-probe trust forget";
    struct Case {
        std::optional<std::string> answering;
        bool locked;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"theirs",
         false,
         {"tablet-probe: the keyring that answers holds another link identity (" +
          stranger.fingerprint().shortText() + ") than the one this computer uses (" + k.inUse.shortText() +
          "): the trusted iPads there are not this computer's. Nothing was changed."}},
        {"fresh",
         false,
         {"tablet-probe: the keyring that answers holds none of this computer's keys (its link identity is " +
          k.inUse.shortText() + "), so its trusted iPads are not there. Nothing was changed."}},
        {std::nullopt,
         false,
         {"tablet-probe: cannot find this computer's link identity: key store (find key): the key store is "
          "unavailable: no keyring answers. Nothing was changed.",
          "The keyring did not answer: run " + again + notAnswering}},
        {"mine",
         true,
         {"tablet-probe: the keyring is locked, so this computer's link identity cannot be read. Nothing was "
          "changed.",
          "The keyring is locked: unlock it (the login keyring), then run " + again + " again."}},
    };
    const std::string waiting = waitingFor("this computer's link identity and trusted iPads");
    for (const Case& each : cases) {
        SCOPED_TRACE(each.answering.value_or("none"));
        k.keys->answer(each.answering);
        k.mine->setLocked(each.locked);
        const Said run = k.run("forget");
        EXPECT_EQ(run.status, ExitStatus::failure);
        EXPECT_TRUE(run.out.empty());
        auto said = each.said;
        said.insert(said.begin(), waiting);
        EXPECT_EQ(run.err, said);
        EXPECT_EQ(run.errWhenAsked, std::vector<std::string>{waiting});
        EXPECT_EQ(everything(), before) << "nothing written, no identity made";
        EXPECT_EQ(k.notes->read(account()), note);
    }

    k.mine->setLocked(false);
    k.keys->answer("mine");
    const Said run = k.run("forget");
    EXPECT_EQ(run.status, ExitStatus::success);
    EXPECT_EQ(run.out, std::vector<std::string>{
                           "Forgot 2 trusted iPads; each pairs again with a new code or QR code."});
    EXPECT_EQ(storedIn(k.mine)->book, TrustBook{});
    EXPECT_EQ(storedIn(k.mine)->stamp, stamp + 1);
    EXPECT_EQ(k.notes->read(account()).identity, k.inUse.hex());
    EXPECT_EQ(k.notes->read(account()).stamp, stamp + 1);
    EXPECT_TRUE(k.notes->read(account()).unsettled.empty());
    EXPECT_EQ(theirs->peek(listItem), theirList);
    EXPECT_EQ(k.run("list").out, std::vector<std::string>{"No trusted iPads."});
}

// Listing reads only the list of the keyring that holds the identity noted as
// in use: where another account's keyring answers (another identity), or one
// that holds none of this computer's keys, it says whose the keyring is, as
// forgetting does, lists none of its iPads, and fails.
TEST(TrustList, AKeyringThatHoldsAnotherComputersKeysIsNamedForWhatItIs) {
    Keyrings k;
    ASSERT_TRUE(k.owner->pinWired(ipad(1), "Drawing iPad", false));
    const auto [theirs, stranger] = anotherAccountsKeyring(*k.keys);
    (void)k.keys->add("fresh");
    const auto before = itemsOf({k.mine, theirs});
    const struct {
        std::string answering;
        std::string said;
    } cases[] = {
        {"theirs", "tablet-probe: the keyring that answers holds another link identity (" +
                       stranger.fingerprint().shortText() + ") than the one this computer uses (" +
                       k.inUse.shortText() +
                       "): the trusted iPads there are not this computer's. None of them is listed."},
        {"fresh",
         "tablet-probe: the keyring that answers holds none of this computer's keys (its link "
         "identity is " +
             k.inUse.shortText() + "), so its trusted iPads are not there. None of them is listed."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.answering);
        k.keys->answer(each.answering);
        const Said run = k.run("list");
        EXPECT_EQ(run.status, ExitStatus::failure);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err, (std::vector<std::string>{waitingFor("the trusted iPads"), each.said}));
        EXPECT_EQ(itemsOf({k.mine, theirs}), before) << "nothing written, no identity made";
    }
    k.keys->answer("mine");
    EXPECT_EQ(k.run("list").out, std::vector<std::string>{listed(ipad(1), "Drawing iPad")});
}

// This computer's key store as the application chooses it, by the choice
// itself over what the test hands it: the Secret Service is a keyring in
// which a start of the receiver made the identity, noted in a data folder of
// the test's as the keys in use. Connecting to it may be made to fail, as to
// a keyring that does not answer.
struct ChosenKeyStore {
    TempFolder folder;
    std::shared_ptr<SwitchingKeyStore> keys = std::make_shared<SwitchingKeyStore>();
    std::shared_ptr<ScriptedKeyStore> mine = keys->add("mine");
    std::optional<std::string> connectFails;
    PeerFingerprint inUse = startReceiver();

    keystore::KeyStoreProbes probes() {
        keystore::KeyStoreProbes probes;
        probes.environment = [data =
                                  folder.path / "data"](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_DATA_HOME") {
                return data.string();
            }
            if (name == "DBUS_SESSION_BUS_ADDRESS") {
                return "unix:path=/nonexistent-vesk/bus";
            }
            return std::nullopt;
        };
        probes.connectSecretService =
            [this]() -> std::expected<std::unique_ptr<keystore::KeyStore>, std::string> {
            if (connectFails) {
                return std::unexpected(*connectFails);
            }
            return std::make_unique<key_store_doubles::SharedKeyStore>(keys);
        };
        probes.socketExists = [](const std::string&) { return false; };
        return probes;
    }
    PeerFingerprint startReceiver() {
        auto choice = keystore::chooseKeyStore(probes(), [](std::string_view) {});
        EXPECT_EQ(choice.backend, keystore::KeyStoreBackend::secretService);
        std::shared_ptr<keystore::KeyStore> store(std::move(choice.store));
        auto notes =
            std::make_shared<keystore::FileListNotes>(*keystore::keyStoreNotePath(probes().environment));
        LinkKeychainGate gate(label(), "Morvit Mac test", account(), store, notes);
        auto opened = gate.open();
        auto* ready = opened ? opened->as<LinkKeychainGate::Outcome::Ready>() : nullptr;
        EXPECT_NE(ready, nullptr);
        EXPECT_TRUE(ready->authority->pinWired(ipad(1), "Drawing iPad", false));
        return ready->identity.fingerprint();
    }
    Said run(const std::string& action) {
        Said run;
        ProbeToolEnvironment env;
        env.out = [&run](std::string_view line) { run.out.emplace_back(line); };
        env.err = [&run](std::string_view line) { run.err.emplace_back(line); };
        env.keyStoreProbes = [this] { return probes(); };
        env.receiverLockPath = folder.path / "receiver.lock";
        run.status = runProbeTool(std::vector<std::string>{"trust", action}, env);
        return run;
    }
};

bool anySays(const std::vector<std::string>& lines, std::string_view text) {
    return std::ranges::any_of(lines,
                               [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// What the key store's choice says is said as far as it holds for these
// commands: where the keyring that answers holds another account's identity,
// not that the keys in use are kept there; where it does not answer, not what
// the receiver's Wi-Fi does meanwhile (no receiver runs here).
TEST(TrustCommand, SaysTheKeyStoresChoiceOnlyAsFarAsItHolds) {
    ChosenKeyStore k;
    const Said listing = k.run("list");
    EXPECT_EQ(listing.status, ExitStatus::success);
    EXPECT_EQ(listing.out, std::vector<std::string>{listed(ipad(1), "Drawing iPad")});
    EXPECT_TRUE(anySays(listing.err, "key store: Secret Service (the keys in use are kept there"))
        << testing::PrintToString(listing.err);

    const auto [theirs, stranger] = anotherAccountsKeyring(*k.keys);
    k.keys->answer("theirs");
    for (const std::string action : {"list", "forget"}) {
        SCOPED_TRACE(action);
        const Said run = k.run(action);
        EXPECT_EQ(run.status, ExitStatus::failure);
        EXPECT_TRUE(run.out.empty());
        EXPECT_FALSE(anySays(run.err, "the keys in use are kept there")) << testing::PrintToString(run.err);
        ASSERT_FALSE(run.err.empty());
        EXPECT_TRUE(
            run.err.back().starts_with("tablet-probe: the keyring that answers holds another link "
                                       "identity (" +
                                       stranger.fingerprint().shortText() + ")"))
            << run.err.back();
    }

    k.keys->answer("mine");
    k.connectFails = "Timeout was reached";
    const Said silent = k.run("list");
    EXPECT_EQ(silent.status, ExitStatus::failure);
    EXPECT_TRUE(silent.out.empty());
    EXPECT_FALSE(anySays(silent.err, "Wi-Fi")) << testing::PrintToString(silent.err);
    EXPECT_TRUE(anySays(silent.err,
                        "key store: warning: this computer's link identity and trusted iPads are kept in the "
                        "Secret Service, which cannot be reached now"))
        << testing::PrintToString(silent.err);
    ASSERT_FALSE(silent.err.empty());
    EXPECT_EQ(silent.err.back(), "The keyring did not answer: run tablet-probe trust list" + notAnswering);
}

// The key store's lines wait until the command knows whose keyring answers
// (the line left out then is not said); once they are said, a line the store
// says later goes out at once. None says what the receiver's Wi-Fi does.
TEST(TrustCommand, TheKeyStoresLinesWaitUntilSaidThenGoOutAtOnce) {
    std::vector<std::string> said;
    HeldKeyStoreLines lines([&said](std::string_view line) { said.emplace_back(line); });
    const std::string choice = "key store: Secret Service (the keys in use are kept there, and it answered)";
    lines.add(choice);
    lines.add(
        "key store: warning: kept in the Secret Service, which cannot be reached now; Wi-Fi waits for it");
    EXPECT_TRUE(said.empty());
    lines.release(choice);
    EXPECT_EQ(said, std::vector<std::string>{
                        "key store: warning: kept in the Secret Service, which cannot be reached now"});
    lines.add("key store: warning: the note cannot be written");
    EXPECT_EQ(said.back(), "key store: warning: the note cannot be written");
    lines.release();
    EXPECT_EQ(said.size(), 2U);
}

// The empty list is stamped above both the copy found and the stamp noted as
// stored last, so that no copy left anywhere is taken for newer; a damaged
// list beside the identity in use is replaced as well.
TEST(TrustForget, StoresTheEmptyListAboveTheCopyFoundAndTheNotedStamp) {
    struct Case {
        const char* what;
        std::optional<Bytes> stored;
        std::uint64_t storedStamp;
        std::uint64_t noted;
        std::string said;
    };
    TrustBook one;
    ASSERT_TRUE(
        one.upsert(morvit_link::TrustRecord(ipad(1), morvit_link::TrustOrigin::wired, "iPad", false)));
    const Case cases[] = {
        {"an older copy than the one noted", one.encode(), 2, 7,
         "Forgot 1 trusted iPad; each pairs again with a new code or QR code."},
        {"a damaged list", Bytes{9, 9, 9}, 9, 4, "Replaced the damaged trusted-iPad list ("},
        {"no list", std::nullopt, 0, 4, "No iPad was trusted; the trusted-iPad list is stored empty."},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        Keyrings k;
        ASSERT_TRUE(k.mine->erase(listItem));
        if (each.stored) {
            ASSERT_TRUE(k.mine->write(listItem, *each.stored, each.storedStamp));
        }
        ASSERT_TRUE(k.notes->write(account(), keystore::ListNote{k.inUse.hex(), each.noted, {}, 0, {}}));
        const std::uint64_t ceiling = k.notes->read(account()).ceiling;
        const Said run = k.run("forget");
        EXPECT_EQ(run.status, ExitStatus::success);
        ASSERT_EQ(run.out.size(), 1U);
        EXPECT_TRUE(run.out[0].starts_with(each.said)) << run.out[0];
        const std::uint64_t above = std::max({each.storedStamp, each.noted, ceiling}) + 1;
        EXPECT_EQ(storedIn(k.mine)->book, TrustBook{});
        EXPECT_EQ(storedIn(k.mine)->stamp, above);
        EXPECT_EQ(k.notes->read(account()).stamp, above);
    }
}

// With no identity noted as in use, no keyring is known to hold this
// computer's list: the one that answers gets nothing written.
TEST(TrustForget, WithNoIdentityNotedNothingIsWritten) {
    TempFolder folder;
    auto keys = std::make_shared<SwitchingKeyStore>();
    auto keyring = keys->add("keyring");
    ASSERT_TRUE(LinkIdentityStore::create(*keyring, label(), "Some", platform::crypto::systemRandom()));
    ASSERT_TRUE(keyring->write(listItem, TrustBook{}.encode(), 1));
    const auto before = itemsOf({keyring});
    Said run;
    ProbeToolEnvironment env;
    env.out = [&run](std::string_view line) { run.out.emplace_back(line); };
    env.err = [&run](std::string_view line) { run.err.emplace_back(line); };
    env.keyring = [keys] { return keys; };
    env.listNotes = std::make_shared<keystore::MemoryListNotes>();
    env.receiverLockPath = folder.path / "receiver.lock";
    EXPECT_EQ(runProbeTool(std::vector<std::string>{"trust", "forget"}, env), ExitStatus::failure);
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(
        run.err.back(),
        "tablet-probe: this computer has noted no link identity as in use, so no keyring is known to hold "
        "its trusted iPads. Nothing was changed. Vesk XT and tablet-probe receive note it when they start.");
    EXPECT_EQ(itemsOf({keyring}), before);
}

// While a receiver runs, forgetting in another process would report success
// and change nothing the receiver trusts: it is refused before the keyring is
// asked anything, naming who runs, and works once it stopped.
TEST(TrustForget, IsRefusedWhileAReceiverRuns) {
    struct Case {
        std::string_view holder;
        std::string said;
    };
    const Case cases[] = {
        {ReceiverLock::receiveHolder,
         "tablet-probe: a receiver is running (tablet-probe receive); it keeps trusting its iPads and would "
         "save "
         "them back. Stop it first (Ctrl-C), then run tablet-probe trust forget again."},
        {ReceiverLock::applicationHolder,
         "tablet-probe: a receiver is running (Vesk XT); it keeps trusting its iPads and would save them "
         "back. "
         "Quit Vesk XT first, then run tablet-probe trust forget again."},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.holder));
        Keyrings k;
        ASSERT_TRUE(k.owner->pinWired(ipad(1), "Drawing iPad", false));
        const auto before = itemsOf({k.mine});
        {
            auto running = ReceiverLock::acquire(k.lockPath(), each.holder);
            ASSERT_TRUE(running) << running.error().reason;
            const Said refused = k.run("forget");
            EXPECT_EQ(refused.status, ExitStatus::failure);
            EXPECT_EQ(refused.err, std::vector<std::string>{each.said});
            EXPECT_FALSE(refused.asked);
            EXPECT_EQ(itemsOf({k.mine}), before);
        }
        EXPECT_EQ(k.run("forget").status, ExitStatus::success);
        EXPECT_EQ(storedIn(k.mine)->book, TrustBook{});
    }
}

// Where no key store can run, or the keyring refuses the empty list, each
// command says so and fails, and the list stays as it was.
TEST(TrustForget, AStoreThatCannotTakeTheEmptyListChangesNothing) {
    const std::string again = "tablet-probe trust forget";
    struct Case {
        keystore::KeyStoreError refusal;
        std::string wayOut;
    };
    const Case cases[] = {
        {keystore::KeyStoreError::unavailable("the keyring left the bus"),
         "The keyring did not answer: run " + again + notAnswering},
        {keystore::KeyStoreError::needsApproval(),
         "The keyring is locked: unlock it (the login keyring), then run " + again + " again."},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.refusal.describe());
        Keyrings k;
        ASSERT_TRUE(k.owner->pinWired(ipad(1), "Drawing iPad", false));
        const auto before = k.mine->peek(listItem);
        k.mine->failNext(ScriptedKeyStore::Operation::save, each.refusal);
        const Said run = k.run("forget");
        EXPECT_EQ(run.status, ExitStatus::failure);
        EXPECT_TRUE(run.out.empty());
        ASSERT_GE(run.err.size(), 2U);
        EXPECT_EQ(run.err[run.err.size() - 2],
                  "tablet-probe: could not forget the trusted iPads: " +
                      morvit_quic::TrustStoreError::keyStore(each.refusal).describe());
        EXPECT_EQ(run.err.back(), each.wayOut);
        EXPECT_EQ(k.mine->peek(listItem), before);
    }

    for (const std::string action : {"list", "forget"}) {
        SCOPED_TRACE(action);
        Keyrings k;
        Said run;
        ProbeToolEnvironment env;
        env.out = [&run](std::string_view line) { run.out.emplace_back(line); };
        env.err = [&run](std::string_view line) { run.err.emplace_back(line); };
        env.keyring = [] { return nullptr; };
        env.listNotes = k.notes;
        env.receiverLockPath = k.lockPath();
        EXPECT_EQ(runProbeTool(std::vector<std::string>{"trust", action}, env), ExitStatus::failure);
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.back(), action == "list"
                                      ? "tablet-probe: no key store to read the trusted iPads from"
                                      : "tablet-probe: no key store to forget the trusted iPads in");
    }
}

// A receiver lock that cannot be tried, or no data folder to keep one in (no
// receiver could hold it then either), does not stop forgetting; the first
// is warned of.
TEST(TrustForget, ALockThatCannotBeTakenDoesNotStopIt) {
    {
        Keyrings k;
        k.lockAt = fs::path("/proc/vesk-no-such-folder/receiver.lock");
        const Said run = k.run("forget");
        EXPECT_EQ(run.status, ExitStatus::success);
        ASSERT_FALSE(run.err.empty());
        EXPECT_TRUE(run.err[0].starts_with("tablet-probe: warning: ")) << run.err[0];
        EXPECT_TRUE(run.err[0].ends_with(
            "; a receiver may be running on this account, and would save back the iPads it trusts"))
            << run.err[0];
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
        const char* value = getenv(name);
        saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }
    Keyrings k;
    k.lockAt = std::nullopt;
    const Said run = k.run("forget");
    for (const auto& [name, value] : saved) {
        value ? (void)setenv(name.c_str(), value->c_str(), 1) : (void)unsetenv(name.c_str());
    }
    EXPECT_EQ(run.status, ExitStatus::success);
    EXPECT_EQ(storedIn(k.mine)->book, TrustBook{});
}

// The key files under a temporary XDG_DATA_HOME, with no session bus, so the
// command chooses its key store as the application does and finds the keys
// and notes a start of the receiver left there, and nothing of the user's.
struct TempDataHome {
    TempDataHome() {
        for (const char* name : {"XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS"}) {
            if (const char* value = getenv(name)) {
                saved.emplace_back(name, value);
            } else {
                saved.emplace_back(name, std::nullopt);
            }
        }
        setenv("XDG_DATA_HOME", folder.path.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    ~TempDataHome() {
        for (const auto& [name, value] : saved) {
            value ? (void)setenv(name.c_str(), value->c_str(), 1) : (void)unsetenv(name.c_str());
        }
    }
    TempFolder folder;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

Said runAsItIs(const std::string& action) {
    Said run;
    ProbeToolEnvironment env;
    env.out = [&run](std::string_view line) { run.out.emplace_back(line); };
    env.err = [&run](std::string_view line) { run.err.emplace_back(line); };
    run.status = runProbeTool(std::vector<std::string>{"trust", action}, env);
    return run;
}

// A start in the key files as the system's key store is chosen (the data home
// in force), which trusts one iPad, "Drawing iPad".
void startTrustingOne() {
    auto choice = keystore::chooseKeyStore(keystore::KeyStoreProbes::system(), [](std::string_view) {});
    ASSERT_EQ(choice.backend, keystore::KeyStoreBackend::files);
    std::shared_ptr<keystore::KeyStore> keys(std::move(choice.store));
    auto notes = std::make_shared<keystore::FileListNotes>(
        *keystore::keyStoreNotePath(keystore::KeyStoreProbes::system().environment));
    LinkKeychainGate gate(label(), "Morvit Mac test", account(), keys, notes);
    auto opened = gate.open();
    ASSERT_TRUE(opened && opened->isReady());
    ASSERT_TRUE(
        opened->as<LinkKeychainGate::Outcome::Ready>()->authority->pinWired(ipad(1), "Drawing iPad", false));
}

TEST(TrustCommand, ListsAndMendsTheListInTheKeyFilesOfARealStart) {
    TempDataHome home;
    ASSERT_NO_FATAL_FAILURE(startTrustingOne());
    const Said listing = runAsItIs("list");
    EXPECT_EQ(listing.status, ExitStatus::success);
    EXPECT_EQ(listing.out, std::vector<std::string>{listed(ipad(1), "Drawing iPad")});

    // A key file cut short: the key store cannot read the list's item at all.
    const auto file = keystore::FileKeyStore(home.folder.path / "vesk-xt" / "keys").pathOf(listItem).value();
    std::ofstream(file, std::ios::trunc) << "cut short";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const Said damaged = runAsItIs("list");
    EXPECT_EQ(damaged.status, ExitStatus::failure);
    ASSERT_FALSE(damaged.err.empty());
    EXPECT_EQ(damaged.err.back(),
              "tablet-probe trust forget stores an empty list in its place; every iPad then pairs again.");

    const Said forgotten = runAsItIs("forget");
    EXPECT_EQ(forgotten.status, ExitStatus::success);
    ASSERT_EQ(forgotten.out.size(), 1U);
    EXPECT_TRUE(
        forgotten.out[0].starts_with("Replaced the damaged trusted-iPad list (key file " + file.string()))
        << forgotten.out[0];
    EXPECT_EQ(runAsItIs("list").out, std::vector<std::string>{"No trusted iPads."});
}

// The pairing key's file overwritten with a line of text: the trusted iPads
// belong to that key, which no iPad can connect with now and which a new key
// in Vesk XT replaces, forgetting them. Forget refuses, says so in the owner's
// words and changes nothing; the list is still listed as stored, with that.
TEST(TrustCommand, ADamagedPairingKeyIsSaidAndNothingIsForgotten) {
    TempDataHome home;
    ASSERT_NO_FATAL_FAILURE(startTrustingOne());
    const fs::path folder = home.folder.path / "vesk-xt";
    const auto keyFile =
        keystore::FileKeyStore(folder / "keys").pathOf(LinkIdentityStore::keyItem(label())).value();
    std::ofstream(keyFile, std::ios::trunc) << "one line of text\n";
    ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
    const auto everything = [&] {
        std::vector<std::string> read;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            // The keys and their note; the receiver lock a forget holds is no part of them.
            if (!entry.is_regular_file() || entry.path().filename() == "receiver.lock") {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            read.push_back(entry.path().string() + ":" +
                           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        std::ranges::sort(read);
        return read;
    };
    const auto before = everything();
    const std::string damaged = "this computer's pairing key, " + keyFile.string() +
                                ", is damaged: the file does not begin with the key file magic";
    const std::string wayOut =
        "The trusted iPads belong to that key: none can connect while it can't be read, and a new key "
        "forgets them all. Open Vesk XT and choose Make a new key in Settings › iPad; every iPad then pairs "
        "again.";

    const Said forgot = runAsItIs("forget");
    EXPECT_EQ(forgot.status, ExitStatus::failure);
    EXPECT_TRUE(forgot.out.empty());
    ASSERT_GE(forgot.err.size(), 2U);
    EXPECT_EQ(forgot.err[forgot.err.size() - 2],
              "tablet-probe: cannot forget the trusted iPads: " + damaged + ". Nothing was changed.");
    EXPECT_EQ(forgot.err.back(), wayOut);
    EXPECT_EQ(everything(), before) << "nothing was changed";

    const Said listing = runAsItIs("list");
    EXPECT_EQ(listing.status, ExitStatus::success);
    EXPECT_EQ(listing.out, std::vector<std::string>{listed(ipad(1), "Drawing iPad")});
    ASSERT_GE(listing.err.size(), 2U);
    EXPECT_EQ(listing.err[listing.err.size() - 2], "tablet-probe: warning: " + damaged + ".");
    EXPECT_EQ(listing.err.back(), wayOut);
    EXPECT_EQ(everything(), before);
}

TEST(TrustCommand, TheTerminalQrCodeHasEvenRowsOfHalfBlocks) {
    const auto lines = terminalQr("MORVIT:1234-5678");
    ASSERT_FALSE(lines.empty());
    // Version 1 at least: 21 modules plus the quiet zone, two rows per line.
    EXPECT_GE(lines.size(), 12U);
    const auto codePoints = [](const std::string& line) {
        std::size_t n = 0;
        for (unsigned char c : line) {
            n += (c & 0xC0) != 0x80 ? 1 : 0;
        }
        return n;
    };
    for (const auto& line : lines) {
        EXPECT_EQ(codePoints(line), codePoints(lines.front())) << "every row is as wide as the code";
    }
    EXPECT_EQ(codePoints(lines.front()), 2 * lines.size() - (codePoints(lines.front()) % 2 == 1 ? 1 : 0));
    EXPECT_NE(lines[1].find("\u2588"), std::string::npos);
}

}  // namespace
}  // namespace trust_command_tests
}  // namespace tablet_probe
