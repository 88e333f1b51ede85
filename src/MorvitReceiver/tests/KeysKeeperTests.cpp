#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "MorvitReceiver/KeysKeeper.h"

// The keeper of the pairing key on a virtual clock: keyring events, the
// owner's words and the timers come in every order, and each write it asks
// for must be for the keyring and the question that stand when it lands.
namespace morvit_receiver {
namespace {

using namespace base::literals;
using Lock = ReceiverStatus::KeychainLock;
using Kind = KeysKeeper::Look::Kind;
using FindingKind = KeysFinding::Kind;

morvit_link::PeerFingerprint print(std::uint8_t tag) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(tag);
    return morvit_link::PeerFingerprint(bytes);
}

const auto ours = print(0x11);
const auto theirs = print(0x22);

KeysFinding ready(const morvit_link::PeerFingerprint& identity, std::string answerer) {
    KeysFinding found;
    found.kind = FindingKind::ready;
    found.identity = identity;
    found.answerer = std::move(answerer);
    return found;
}
KeysFinding held(Lock lock, std::optional<std::string> answerer,
                 std::optional<morvit_link::PeerFingerprint> other = std::nullopt) {
    KeysFinding found;
    found.kind = FindingKind::held;
    found.lock = lock;
    found.answerer = std::move(answerer);
    found.otherFound = other;
    found.why = "Link identity unavailable (held).";
    return found;
}
KeysFinding late(std::string answerer) {
    KeysFinding found;
    found.kind = FindingKind::late;
    found.answerer = std::move(answerer);
    found.why = "key store (find key): the keyring did not answer in time";
    return found;
}

std::optional<KeysKeeper::Look> lookIn(const KeysKeeper::Steps& steps) {
    for (const auto& step : steps) {
        if (const auto* look = std::get_if<KeysKeeper::Look>(&step)) {
            return *look;
        }
    }
    return std::nullopt;
}

// The keeper with the world around it: the keyrings that answer, what the
// owner clicks, and the timers it armed, each run when the virtual clock
// reaches it. Every look it asks for is answered by what answers at the
// moment the look runs, as the key store's queue would.
struct World {
    KeysKeeper keeper{true};
    base::Instant now = base::Instant() + 1000_s;
    // Who answers for the store now, and what each keyring holds.
    std::optional<std::string> answering = std::string("A");
    std::map<std::string, KeysFinding> holds{{"A", ready(ours, "A")}};
    // Every look asked for, in order, and the ones not yet answered.
    std::vector<KeysKeeper::Look> looks;
    std::vector<KeysKeeper::Look> waiting;
    int checks = 0;
    int adopted = 0;
    int followed = 0;
    int pairingEnded = 0;
    bool checking = false;
    bool stateToo = true;
    std::vector<std::string> said;
    std::map<KeysKeeper::Timer, base::Instant> timers;
    // What the new keys were made in (keyring name, or "files").
    std::vector<std::string> madeIn;

    void take(const KeysKeeper::Steps& steps) {
        for (const auto& step : steps) {
            if (const auto* look = std::get_if<KeysKeeper::Look>(&step)) {
                looks.push_back(*look);
                waiting.push_back(*look);
            } else if (const auto* check = std::get_if<KeysKeeper::CheckHands>(&step)) {
                ++checks;
                checking = true;
                stateToo = check->state;
            } else if (const auto* arm = std::get_if<KeysKeeper::Arm>(&step)) {
                timers[arm->timer] = now + arm->after;
            } else if (const auto* disarm = std::get_if<KeysKeeper::Disarm>(&step)) {
                timers.erase(disarm->timer);
            } else if (const auto* say = std::get_if<KeysKeeper::Say>(&step)) {
                said.push_back(say->text);
            } else if (std::holds_alternative<KeysKeeper::Adopt>(step)) {
                ++adopted;
            } else if (std::holds_alternative<KeysKeeper::Follow>(step)) {
                ++followed;
            } else if (std::holds_alternative<KeysKeeper::EndPairing>(step)) {
                ++pairingEnded;
            }
        }
    }
    // What a look finds in the keyring that answers as it runs.
    KeysFinding lookAt(const KeysKeeper::Look& look) {
        if (look.kind == Kind::newKeyInFiles && look.expected != answering) {
            KeysFinding changed;
            changed.kind = FindingKind::handsChanged;
            changed.answerer = answering;
            return changed;
        }
        if (look.kind == Kind::newKeyInFiles) {
            madeIn.push_back("files");
            return ready(print(static_cast<std::uint8_t>(0x40 + madeIn.size())), "files");
        }
        if (!answering) {
            return held(Lock::unreachable, std::nullopt);
        }
        if (look.kind == Kind::newKey) {
            if (look.expected != answering) {
                KeysFinding changed;
                changed.kind = FindingKind::handsChanged;
                changed.answerer = answering;
                return changed;
            }
            const auto there = holds.at(*answering);
            if (there.kind == FindingKind::ready && there.identity != keeper.inUse()) {
                return held(Lock::keyringOtherKey, answering, there.identity);
            }
            madeIn.push_back(*answering);
            auto made = ready(print(static_cast<std::uint8_t>(0x40 + madeIn.size())), *answering);
            holds[*answering] = made;
            return made;
        }
        const auto there = holds.at(*answering);
        if (there.kind == FindingKind::ready && look.kind == Kind::check &&
            there.identity != keeper.inUse()) {
            return held(Lock::keyringOtherKey, answering, there.identity);
        }
        if (there.kind == FindingKind::ready && look.kind == Kind::useFound && there.identity != look.shown) {
            return held(Lock::keyringOtherKey, answering, there.identity);
        }
        return there;
    }
    // The key store's queue runs what waits on it.
    void run() {
        while (!waiting.empty() || checking) {
            if (!waiting.empty()) {
                const auto look = waiting.front();
                waiting.erase(waiting.begin());
                take(keeper.looked(now, lookAt(look)));
            } else {
                checking = false;
                std::optional<platform::keystore::KeyStoreState> state;
                if (answering) {
                    state = platform::keystore::KeyStoreState{};
                }
                take(stateToo ? keeper.handsSeen(now, answering, state)
                              : keeper.answererSeen(now, answering));
            }
        }
    }
    void advance(base::Duration total) {
        const base::Instant end = now + total;
        while (true) {
            auto next = std::min_element(timers.begin(), timers.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
            if (next == timers.end() || next->second > end) {
                break;
            }
            now = next->second;
            const auto which = next->first;
            timers.erase(next);
            take(keeper.timer(now, which));
            run();
        }
        now = end;
    }
    // Another keyring takes the name (or none has it), and says so.
    void handOver(std::optional<std::string> to) {
        answering = std::move(to);
        take(keeper.noticed(now));
        run();
    }
    void startAndSettle() {
        take(keeper.start(now));
        run();
        take(keeper.watching(now));
        run();
    }
    std::size_t saidCount(const std::string& text) const {
        return static_cast<std::size_t>(std::count(said.begin(), said.end(), text));
    }
    std::size_t count(Kind kind) const {
        return static_cast<std::size_t>(
            std::count_if(looks.begin(), looks.end(), [&](const auto& look) { return look.kind == kind; }));
    }
};

TEST(KeysKeeper, AStartFindsTheKeysAndWatchesFromTheFirstLook) {
    World world;
    world.startAndSettle();
    EXPECT_EQ(world.keeper.inUse(), ours);
    EXPECT_FALSE(world.keeper.held());
    EXPECT_EQ(world.count(Kind::open), 1U);
    EXPECT_EQ(world.checks, 1) << "one look at who answers right after the watch subscribed";
}

// A keyring that took the name between the first look and the watch's
// subscription told nobody: the look after subscribing finds it.
TEST(KeysKeeper, AKeyringThatTookTheNameBeforeTheWatchIsLookedAt) {
    World world;
    world.take(world.keeper.start(world.now));
    world.run();
    world.holds["B"] = KeysFinding{};
    world.holds["B"].kind = FindingKind::held;
    world.holds["B"].lock = Lock::keyringEmpty;
    world.holds["B"].answerer = "B";
    world.answering = "B";
    world.take(world.keeper.watching(world.now));
    EXPECT_FALSE(world.stateToo) << "a watch just set asks the bus who answers, not the keyring";
    world.run();
    EXPECT_EQ(world.keeper.view().lock, Lock::keyringEmpty);
}

// "Make a new key" while the keyring does not answer is for the key files, as
// the row says, and only if no keyring answers for longer than a restart.
// Whatever answers before then is looked at as at any look, and the click is
// dropped: nothing is made in it, whichever keyring it is.
TEST(KeysKeeper, ANewKeyAskedWhileNoKeyringAnswersNeverGoesToAKeyringThatComesBack) {
    struct Case {
        const char* what;
        // When a keyring takes the name after the click; none: never.
        std::optional<base::Duration> after;
        std::string who;
        std::optional<Lock> lock;
        std::vector<std::string> madeIn;
        // Why the log says no key was made; none when one was.
        std::optional<std::string> dropped;
    };
    const std::string shown = "a keyring answers again; the windows say what it holds.";
    const std::vector<Case> cases{
        {"none answers", std::nullopt, "", std::nullopt, {"files"}, std::nullopt},
        {"another account's keyring, 1 s after", 1_s, "theirs", Lock::keyringOtherKey, {}, shown},
        {"another account's keyring, 3 s after", 3_s, "theirs", Lock::keyringOtherKey, {}, shown},
        {"another account's keyring, 4.9 s after", 4900_ms, "theirs", Lock::keyringOtherKey, {}, shown},
        {"the account's own keyring, 1 s after", 1_s, "A", std::nullopt, {},
         "your keyring answers again with this computer's pairing key."},
        {"an empty keyring, 2 s after", 2_s, "empty", Lock::keyringEmpty, {}, shown},
        // It owns the name: what it holds is waited for, late as it answers.
        {"the account's own keyring answering late, 1 s after", 1_s, "late", Lock::unreachable, {},
         "a keyring answers again, though late; the windows say what it holds."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        World world;
        world.holds["theirs"] = ready(theirs, "theirs");
        world.holds["empty"] = held(Lock::keyringEmpty, "empty");
        world.holds["late"] = late("late");
        world.startAndSettle();
        world.handOver(std::nullopt);
        ASSERT_EQ(world.keeper.view().lock, Lock::unreachable) << "shown at once";
        world.take(world.keeper.newKey(world.now, Lock::unreachable));
        world.run();
        if (each.after) {
            world.advance(*each.after);
            world.handOver(each.who);
        }
        world.advance(10_s);
        EXPECT_EQ(world.madeIn, each.madeIn);
        EXPECT_EQ(world.count(Kind::newKey), 0U) << "nothing made in a keyring on this word";
        EXPECT_EQ(world.keeper.view().lock, each.lock);
        EXPECT_EQ(world.timers.count(KeysKeeper::Timer::newKeyWait), 0U);
        const auto said = std::count_if(world.said.begin(), world.said.end(), [](const std::string& line) {
            return line.starts_with("No new pairing key was made: ");
        });
        EXPECT_EQ(said, each.dropped ? 1 : 0);
        if (each.dropped) {
            EXPECT_EQ(world.saidCount("No new pairing key was made: " + *each.dropped), 1U);
        }
        if (each.madeIn.empty()) {
            EXPECT_EQ(world.keeper.inUse(), ours);
        } else {
            EXPECT_NE(world.keeper.inUse(), ours);
            EXPECT_TRUE(world.keeper.view().keysInKeyFiles);
        }
    }
}

// "Make a new key" for a keyring that answered without the keys is for that
// keyring: one that took the name meanwhile gets nothing, and is shown.
TEST(KeysKeeper, ANewKeyForAnEmptyKeyringIsMadeOnlyInIt) {
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "another keyring took the name before the click ran" : "the same keyring");
        World world;
        world.holds["theirs"] = ready(theirs, "theirs");
        world.startAndSettle();
        world.holds["empty"] = held(Lock::keyringEmpty, "empty");
        world.handOver("empty");
        ASSERT_EQ(world.keeper.view().lock, Lock::keyringEmpty);
        if (swapped) {
            world.answering = "theirs";
        }
        world.take(world.keeper.newKey(world.now, Lock::keyringEmpty));
        world.run();
        if (swapped) {
            EXPECT_TRUE(world.madeIn.empty());
            EXPECT_EQ(world.keeper.view().lock, Lock::keyringOtherKey);
            EXPECT_EQ(world.keeper.otherFound(), theirs);
            EXPECT_EQ(world.keeper.inUse(), ours);
        } else {
            EXPECT_EQ(world.madeIn, std::vector<std::string>{"empty"});
            EXPECT_FALSE(world.keeper.held());
            EXPECT_NE(world.keeper.inUse(), ours);
        }
    }
}

// A click that came while a look ran is for the keyring its row was about:
// when the look finds another keyring without the keys in its place, the
// same question stands, but nothing is made there, and the log says why.
TEST(KeysKeeper, AQueuedNewKeyGoesOnlyToTheKeyringItsRowWasAbout) {
    World world;
    world.startAndSettle();
    world.holds["empty"] = held(Lock::keyringEmpty, "empty");
    world.holds["other empty"] = held(Lock::keyringEmpty, "other empty");
    world.handOver("empty");
    ASSERT_EQ(world.keeper.view().lock, Lock::keyringEmpty);
    // A notice starts a look; the owner clicks while it runs; by the time
    // it runs another empty keyring answers.
    world.take(world.keeper.noticed(world.now));
    EXPECT_TRUE(world.stateToo) << "a notice asks the keyring's state too";
    world.take(world.keeper.newKey(world.now, Lock::keyringEmpty));
    world.answering = "other empty";
    world.run();
    EXPECT_TRUE(world.madeIn.empty()) << "nothing made in the keyring the row was not about";
    EXPECT_EQ(world.keeper.inUse(), ours);
    EXPECT_EQ(world.keeper.view().lock, Lock::keyringEmpty);
    EXPECT_EQ(world.saidCount("No new pairing key was made: another keyring answers now; the windows say what "
                              "it holds."),
              1U);
}

// A collection that holds items of ours unlocked while the keys are in use
// may hold a newer list than the one in force: the keeper looks again; a
// notice that unlocks nothing of ours asks for no look.
TEST(KeysKeeper, AnUnlockedCollectionOfOursIsLookedAt) {
    World world;
    world.startAndSettle();
    const auto withLocked = [](std::size_t count) {
        platform::keystore::KeyStoreState state;
        state.holdsItems = true;
        state.lockedItems = count;
        return state;
    };
    const auto notice = [&](std::size_t locked) {
        world.take(world.keeper.noticed(world.now));
        world.checking = false;
        const auto before = world.looks.size();
        world.take(world.keeper.handsSeen(world.now, world.answering, withLocked(locked)));
        const bool looked = world.looks.size() > before;
        world.run();
        return looked;
    };
    EXPECT_FALSE(notice(2)) << "two items of ours locked, as at the start of the session";
    EXPECT_FALSE(notice(2)) << "nothing of ours unlocked";
    EXPECT_TRUE(notice(0)) << "unlocked: looked at";
    EXPECT_EQ(world.looks.back().kind, Kind::check);
    EXPECT_FALSE(notice(1)) << "one locked again: nothing newer to read there";
}

// A click for a question that is no longer shown is not taken for the one
// shown now, and a click that comes while a look runs is weighed after it,
// against what the look found.
TEST(KeysKeeper, AClickForAnotherQuestionThanTheOneShownDoesNothing) {
    World world;
    world.holds["theirs"] = ready(theirs, "theirs");
    world.holds["empty"] = held(Lock::keyringEmpty, "empty");
    world.startAndSettle();
    world.handOver("theirs");
    ASSERT_EQ(world.keeper.view().lock, Lock::keyringOtherKey);
    const auto looks = world.looks.size();
    world.take(world.keeper.newKey(world.now, Lock::keyringEmpty));
    world.run();
    EXPECT_EQ(world.looks.size(), looks) << "the row answered is not the one shown";

    // The empty keyring takes over while a look runs; the owner's click on
    // "Use the key found" (for the other-key row still shown) comes meanwhile.
    world.answering = "empty";
    world.take(world.keeper.noticed(world.now));
    world.take(world.keeper.useFound(world.now));
    world.run();
    EXPECT_EQ(world.keeper.view().lock, Lock::keyringEmpty);
    EXPECT_EQ(world.count(Kind::useFound), 0U) << "Use the key found was for a key no longer shown";
    EXPECT_EQ(world.keeper.inUse(), ours);
}

// "Use the key found" takes the key shown with the question: another found
// by the time it runs is shown in its turn.
TEST(KeysKeeper, UseTheKeyFoundTakesOnlyTheOneShown) {
    World world;
    world.holds["theirs"] = ready(theirs, "theirs");
    world.holds["later"] = ready(print(0x33), "later");
    world.startAndSettle();
    world.handOver("theirs");
    world.answering = "later";
    world.take(world.keeper.useFound(world.now));
    world.run();
    EXPECT_EQ(world.keeper.inUse(), ours);
    EXPECT_EQ(world.keeper.otherFound(), print(0x33));
    world.take(world.keeper.useFound(world.now));
    world.run();
    EXPECT_EQ(world.keeper.inUse(), print(0x33));
    EXPECT_FALSE(world.keeper.held());
}

// A keyring that answers late is asked again by itself on the ladder, for as
// long as it takes: after a minute the windows say it does not answer, and
// it is still asked every 30 s, so a keyring that answers again is used with
// no click.
TEST(KeysKeeper, ALateKeyringIsAskedAgainForAsLongAsItTakes) {
    World world;
    world.holds["A"] = late("A");
    world.take(world.keeper.start(world.now));
    world.run();
    EXPECT_TRUE(world.keeper.view().waitingForKeyring);
    EXPECT_FALSE(world.keeper.held());
    std::vector<base::Duration> asked;
    base::Instant last = world.now;
    for (int tick = 0; tick < 200; ++tick) {
        const auto before = world.looks.size();
        world.advance(1_s);
        if (world.looks.size() > before) {
            asked.push_back(world.now - last);
            last = world.now;
        }
        if (world.now - (base::Instant() + 1000_s) == 150_s) {
            EXPECT_EQ(world.keeper.view().lock, Lock::unreachable) << "said not to answer after a minute";
            EXPECT_FALSE(world.keeper.view().waitingForKeyring);
        }
        if (world.now - (base::Instant() + 1000_s) == 190_s) {
            world.holds["A"] = ready(ours, "A");
        }
    }
    ASSERT_GE(asked.size(), 6U);
    EXPECT_EQ(std::vector<base::Duration>(asked.begin(), asked.begin() + 5),
              (std::vector<base::Duration>{1_s, 2_s, 5_s, 10_s, 30_s}));
    EXPECT_EQ(world.keeper.inUse(), ours) << "used once it answered, with no click";
    EXPECT_FALSE(world.keeper.held());
    EXPECT_TRUE(world.timers.empty()) << "nothing is asked again once it answered";
}

// A failure of this computer's own files (the note beside the keys, or the
// key files, could not be written: a full disk) ends with no notice of a
// keyring's: it is looked at again on the ladder, with what is wrong said
// once and shown meanwhile, and the keys are taken once it is mended, with
// no click. The keyring answered for it: a minute of lateness that follows
// counts from then, not from a late answer before it.
TEST(KeysKeeper, AFailureOfThisComputersOwnFilesIsLookedAtAgainUntilItIsMended) {
    KeysFinding full;
    full.kind = FindingKind::failed;
    full.local = true;
    full.why = "Link identity unavailable (the note could not be written); Vesk XT tries again by itself.";
    World world;
    world.holds["A"] = late("A");
    world.take(world.keeper.start(world.now));
    world.run();
    world.holds["A"] = full;
    std::vector<base::Duration> asked;
    base::Instant last = world.now;
    for (int tick = 0; tick < 60; ++tick) {
        const auto before = world.looks.size();
        world.advance(1_s);
        if (world.looks.size() > before) {
            asked.push_back(world.now - last);
            last = world.now;
        }
    }
    EXPECT_EQ(asked, (std::vector<base::Duration>{1_s, 2_s, 5_s, 10_s, 30_s}));
    EXPECT_EQ(world.saidCount("Wi-Fi: " + full.why), 1U) << "said once";
    EXPECT_EQ(world.keeper.view().problem, full.why) << "shown while it lasts";
    EXPECT_FALSE(world.keeper.view().waitingForKeyring);

    world.holds["A"] = late("A");
    world.advance(20_s);
    EXPECT_FALSE(world.keeper.held()) << "late for a moment, not for a minute";
    EXPECT_TRUE(world.keeper.view().waitingForKeyring);
    world.holds["A"] = ready(ours, "A");
    world.advance(30_s);
    EXPECT_EQ(world.keeper.inUse(), ours);
    EXPECT_FALSE(world.keeper.view().problem);
    EXPECT_TRUE(world.timers.empty()) << "nothing is asked again once mended";
}

// Notices and refused writes during a look are looked at after it, once.
TEST(KeysKeeper, WhatComesDuringALookIsLookedAtAfterIt) {
    World world;
    world.startAndSettle();
    world.take(world.keeper.writeRefused(world.now));
    ASSERT_EQ(world.waiting.size(), 1U);
    world.answering = std::nullopt;
    world.take(world.keeper.noticed(world.now));
    world.take(world.keeper.noticed(world.now));
    EXPECT_EQ(world.waiting.size(), 1U) << "one look at a time";
    world.run();
    EXPECT_EQ(world.keeper.view().lock, Lock::unreachable);
}

// A keyring that ends while the keys are in use is shown at once; the same
// keyring back holds them again with no click, and no new key is made.
TEST(KeysKeeper, AKeyringThatEndsIsShownAtOnceAndTakenBackWhenItReturns) {
    World world;
    world.startAndSettle();
    world.handOver(std::nullopt);
    EXPECT_EQ(world.keeper.view().lock, Lock::unreachable);
    world.advance(2_s);
    world.handOver("A");
    EXPECT_FALSE(world.keeper.held());
    EXPECT_EQ(world.keeper.inUse(), ours);
    EXPECT_NE(std::find(world.said.begin(), world.said.end(),
                        "Wi-Fi: your keyring holds this computer's pairing key again; pairing works again."),
              world.said.end());
    EXPECT_TRUE(world.madeIn.empty());
}

// Where a new key goes for each row, as the row says; a row that offers
// none (a click it could not take) gets none, says so, and changes nothing,
// whatever the keyring answers meanwhile.
TEST(KeysKeeper, ANewKeyGoesWhereItsRowSays) {
    struct Case {
        Lock lock;
        std::vector<std::string> lockedCopies;
        std::optional<Kind> look;
        // The wait for a keyring starting again, before the key files.
        bool waits;
    };
    const std::vector<Case> cases{
        {Lock::locked, {}, Kind::newKeyInFiles, false},
        {Lock::noKeyring, {}, Kind::newKeyInFiles, false},
        {Lock::noSessionBus, {}, Kind::newKeyInFiles, false},
        {Lock::keyringEmpty, {}, Kind::newKey, false},
        {Lock::keyFilesEmpty, {}, Kind::newKey, false},
        {Lock::keyringKeyDamaged, {}, Kind::newKey, false},
        {Lock::keyFilesKeyDamaged, {}, Kind::newKey, false},
        {Lock::unreachable, {}, std::nullopt, true},
        // The open keyring holds the key; a locked one only may hold a newer list.
        {Lock::locked, {"Old keys"}, std::nullopt, false},
        {Lock::keyringOtherKey, {}, std::nullopt, false},
        {Lock::keyFilesOtherKey, {}, std::nullopt, false},
        {Lock::noStore, {}, std::nullopt, false},
        {Lock::noStoreKeyringAway, {}, std::nullopt, false},
    };
    const std::string refused = "No new pairing key was made: the question shown does not offer one.";
    for (const auto& each : cases) {
        SCOPED_TRACE(static_cast<int>(each.lock));
        const bool offered = ReceiverStatus::offersNewKey(each.lock, each.lockedCopies);
        EXPECT_EQ(offered, each.look.has_value() || each.waits) << "the rows' rule is the keeper's";
        KeysKeeper keeper(true);
        const auto now = base::Instant() + 1000_s;
        (void)keeper.start(now);
        auto found = held(each.lock, "A", theirs);
        found.lockedCopies = each.lockedCopies;
        (void)keeper.looked(now, found);
        const auto shown = keeper.view();
        std::optional<Kind> asked;
        bool waits = false;
        std::vector<std::string> said;
        for (const auto& step : keeper.newKey(now, each.lock)) {
            if (const auto* look = std::get_if<KeysKeeper::Look>(&step)) {
                asked = look->kind;
                EXPECT_EQ(look->expected, std::optional<std::string>("A")) << "the keyring the row was about";
                // Only the word for a damaged key lets the new one replace what cannot be read.
                EXPECT_EQ(look->replacesDamaged,
                          each.lock == Lock::keyringKeyDamaged || each.lock == Lock::keyFilesKeyDamaged);
            } else if (const auto* arm = std::get_if<KeysKeeper::Arm>(&step)) {
                waits = arm->timer == KeysKeeper::Timer::newKeyWait;
            } else if (const auto* say = std::get_if<KeysKeeper::Say>(&step)) {
                said.push_back(say->text);
            }
        }
        EXPECT_EQ(asked, each.look);
        EXPECT_EQ(waits, each.waits);
        EXPECT_EQ(said, offered ? std::vector<std::string>{} : std::vector{refused});
        if (!offered) {
            EXPECT_EQ(keeper.view(), shown) << "nothing changed";
            // Nor is the click kept for after a look: the keyring answering
            // with the plain locked row does not make it one that was taken.
            (void)keeper.retry(now);
            ASSERT_TRUE(keeper.busy());
            (void)keeper.newKey(now, each.lock);
            found.lockedCopies.clear();
            EXPECT_EQ(lookIn(keeper.looked(now + 1_s, found)), std::nullopt);
        }
    }
}

// A key that is there and cannot be read is held back like a missing one, in
// the owner's words, with no path on screen; its place and cause are logged
// once, in full. The look that finds it asks nothing else of the store.
TEST(KeysKeeper, ADamagedKeyIsHeldBackInTheOwnersWordsAndItsPlaceIsLogged) {
    const std::string detail =
        "this computer's pairing key, /home/a/.local/share/vesk-xt/keys/x@private-key, is damaged: the file "
        "does not begin with the key file magic";
    const morvit_quic::LinkKeychainGate::Result result =
        std::unexpected(morvit_quic::LinkKeychainGate::Error(morvit_quic::LinkIdentityError::damagedItem(
            platform::keystore::KeyStoreBackend::files, "/home/a/.local/share/vesk-xt/keys/x@private-key",
            "the file does not begin with the key file magic")));
    const auto found = KeysFinding::of(result, std::nullopt, std::string("files"));
    EXPECT_EQ(found.kind, FindingKind::held);
    EXPECT_EQ(found.lock, Lock::keyFilesKeyDamaged);
    EXPECT_EQ(found.why, KeysFinding::damagedKey);
    EXPECT_EQ(found.detail, detail);
    const morvit_quic::LinkKeychainGate::Result inKeyring =
        std::unexpected(morvit_quic::LinkKeychainGate::Error(morvit_quic::LinkIdentityError::damagedItem(
            platform::keystore::KeyStoreBackend::secretService, "item", "not a key")));
    const auto foundInKeyring = KeysFinding::of(inKeyring, std::nullopt, std::string("A"));
    EXPECT_EQ(foundInKeyring.lock, Lock::keyringKeyDamaged);
    EXPECT_EQ(foundInKeyring.why, KeysFinding::damagedKey);
    EXPECT_EQ(foundInKeyring.detail, "this computer's pairing key, item, is damaged: not a key");
    // A key that is missing, not damaged, keeps its own words and has no place to log.
    const morvit_quic::LinkKeychainGate::Result missing = std::unexpected(morvit_quic::LinkKeychainGate::Error(
        morvit_quic::LinkIdentityError::keysMissing(platform::keystore::KeyStoreBackend::files)));
    const auto foundMissing = KeysFinding::of(missing, std::nullopt, std::string("files"));
    EXPECT_EQ(foundMissing.lock, Lock::keyFilesEmpty);
    EXPECT_TRUE(foundMissing.why.starts_with("Link identity unavailable (")) << foundMissing.why;
    EXPECT_TRUE(foundMissing.detail.empty());

    KeysKeeper keeper(true);
    const auto now = base::Instant() + 1000_s;
    (void)keeper.start(now);
    const auto steps = keeper.looked(now, found);
    EXPECT_TRUE(keeper.held());
    EXPECT_EQ(keeper.view().lock, Lock::keyFilesKeyDamaged);
    EXPECT_EQ(keeper.view().problem, std::string(KeysFinding::damagedKey));
    EXPECT_EQ(keeper.heldReason(), std::string(KeysFinding::damagedKey));
    EXPECT_EQ(keeper.view().problem->find('/'), std::string::npos) << "no path on screen";
    std::vector<KeysKeeper::Say> said;
    for (const auto& step : steps) {
        if (const auto* say = std::get_if<KeysKeeper::Say>(&step)) {
            said.push_back(*say);
        }
    }
    // The place names no iPad: it reaches the owner's log as it is, not only the debug log.
    EXPECT_EQ(said, (std::vector<KeysKeeper::Say>{
                        {ReceiverLogLevel::error, "Wi-Fi: " + std::string(KeysFinding::damagedKey)},
                        {ReceiverLogLevel::error, "Wi-Fi: " + detail + ".", false}}));
    // Found again as it was: not said again.
    for (const auto& step : keeper.looked(now, found)) {
        EXPECT_FALSE(std::holds_alternative<KeysKeeper::Say>(step));
    }
}

// What each finding tells the receiver to do, and what the windows are told:
// the identity and list are taken only when they are another than the ones
// in use; each hold is logged once however often it is found again, and ends
// the pairing invitation; the owner's Allow access that is still refused says
// so, and is forgotten once the keys answer; a start waits while a keyring
// answers late, and no longer once it answers or is said not to.
TEST(KeysKeeper, EachFindingTakesTheKeysOnlyWhenTheyChangeAndSaysEachHoldOnce) {
    World world;
    world.holds["A"] = late("A");
    world.take(world.keeper.start(world.now));
    EXPECT_TRUE(world.keeper.view().waitingForKeyring);
    world.run();
    EXPECT_TRUE(world.keeper.view().waitingForKeyring) << "late: the start still waits";
    EXPECT_EQ(world.adopted, 0);
    world.holds["A"] = ready(ours, "A");
    world.advance(1_s);
    EXPECT_FALSE(world.keeper.view().waitingForKeyring);
    EXPECT_EQ(world.adopted, 1);
    EXPECT_TRUE(world.timers.empty()) << "not asked again once it answered";
    const int followed = world.followed;
    world.take(world.keeper.writeRefused(world.now));
    world.run();
    EXPECT_EQ(world.adopted, 1) << "the same identity: the list in use stays";
    EXPECT_EQ(world.followed, followed + 1);

    const std::string lockedLine = "Wi-Fi: the pairing key needs the owner's OK (the keyring is locked).";
    world.holds["A"] = held(Lock::locked, "A");
    for (int time = 0; time < 3; ++time) {
        world.take(world.keeper.writeRefused(world.now));
        world.run();
    }
    EXPECT_EQ(world.saidCount(lockedLine), 1U) << "said once";
    EXPECT_EQ(world.pairingEnded, 3) << "the invitation ends with each hold";
    EXPECT_EQ(world.keeper.view().approval, ReceiverStatus::KeychainApproval::needed);
    world.take(world.keeper.retry(world.now));
    ASSERT_TRUE(world.looks.back().prompts) << "Allow access lets the keyring prompt";
    world.run();
    EXPECT_EQ(world.keeper.view().approval, ReceiverStatus::KeychainApproval::stillRefused);
    EXPECT_EQ(world.saidCount(lockedLine), 1U);
    world.holds["A"] = ready(ours, "A");
    world.take(world.keeper.writeRefused(world.now));
    world.run();
    EXPECT_FALSE(world.keeper.held());
    world.holds["A"] = held(Lock::locked, "A");
    world.take(world.keeper.writeRefused(world.now));
    world.run();
    EXPECT_EQ(world.keeper.view().approval, ReceiverStatus::KeychainApproval::needed)
        << "a new hold, a new question";
    EXPECT_EQ(world.saidCount(lockedLine), 2U);

    // Another identity found, then the one in use again: nothing is left of the question.
    world.holds["A"] = ready(theirs, "A");
    world.take(world.keeper.writeRefused(world.now));
    world.run();
    EXPECT_EQ(world.keeper.otherFound(), theirs);
    world.holds["A"] = ready(ours, "A");
    world.take(world.keeper.writeRefused(world.now));
    world.run();
    EXPECT_FALSE(world.keeper.otherFound());
    EXPECT_FALSE(world.keeper.view().problem);
    EXPECT_EQ(world.adopted, 1);
}

// A hold says its reason in the log once, however often it is found again; a
// locked keyring shows no problem beside its question.
TEST(KeysKeeper, AHoldIsSaidOnceAndALockedOneShowsNoProblem) {
    World world;
    world.startAndSettle();
    world.handOver(std::nullopt);
    for (int time = 0; time < 3; ++time) {
        world.take(world.keeper.writeRefused(world.now));
        world.run();
    }
    world.advance(20_s);
    EXPECT_EQ(world.saidCount("Wi-Fi: Link identity unavailable (held)."), 1U);
    EXPECT_EQ(world.keeper.view().problem, "Link identity unavailable (held).");
    world.holds["A"] = held(Lock::locked, "A");
    world.handOver("A");
    EXPECT_EQ(world.keeper.view().lock, Lock::locked);
    EXPECT_FALSE(world.keeper.view().problem);
    // A damaged list ends the question: its problem is shown alone.
    world.holds["A"] = KeysFinding{};
    world.holds["A"].kind = FindingKind::failed;
    world.holds["A"].why = "The trusted-iPad list is damaged.";
    world.take(world.keeper.writeRefused(world.now));
    world.run();
    EXPECT_FALSE(world.keeper.view().approval);
    EXPECT_FALSE(world.keeper.view().lock);
    EXPECT_EQ(world.keeper.view().problem, "The trusted-iPad list is damaged.");
}

// A keyring that answers late again after it once answered is asked again
// from the start of the ladder, and a start that is held back does not wait.
TEST(KeysKeeper, TheLadderStartsOverAfterEachAnswer) {
    World world;
    world.startAndSettle();
    const auto looks = world.looks.size();
    world.holds["A"] = late("A");
    world.take(world.keeper.writeRefused(world.now));
    world.run();
    world.advance(1_s);
    EXPECT_EQ(world.looks.size(), looks + 2) << "asked again after 1 s";
    world.holds["A"] = ready(ours, "A");
    world.advance(2_s);
    EXPECT_TRUE(world.timers.empty());
    const std::string lateLine =
        "Wi-Fi: your keyring answered late (" + late("A").why + "); asking it again.";
    EXPECT_EQ(world.saidCount(lateLine), 1U) << "said once for the whole ladder";
    // Late again long after: the patience starts over too.
    world.advance(100_s);
    world.holds["A"] = late("A");
    world.take(world.keeper.writeRefused(world.now));
    world.run();
    EXPECT_FALSE(world.keeper.held()) << "not held as not answering at once";
    EXPECT_EQ(world.saidCount(lateLine), 2U);
    ASSERT_EQ(world.timers.count(KeysKeeper::Timer::askAgain), 1U);
    EXPECT_EQ(world.timers[KeysKeeper::Timer::askAgain] - world.now, 1_s) << "from the start of the ladder";
    EXPECT_FALSE(world.keeper.view().waitingForKeyring) << "a running program does not wait: it has its keys";

    World fresh;
    fresh.holds["A"] = held(Lock::keyringEmpty, "A");
    fresh.take(fresh.keeper.start(fresh.now));
    fresh.run();
    EXPECT_FALSE(fresh.keeper.view().waitingForKeyring) << "held back: the windows ask the owner instead";
}

// What a look's outcome is to the keeper, and whether the store is asked what
// it says of itself after it.
TEST(KeysKeeper, WhatALooksOutcomeIs) {
    using morvit_quic::LinkIdentityError;
    using morvit_quic::LinkKeychainGate;
    using platform::keystore::KeyStoreError;
    using Outcome = LinkKeychainGate::Outcome;
    const auto error = [](LinkKeychainGate::Error e) {
        return LinkKeychainGate::Result(std::unexpected(std::move(e)));
    };
    const auto unavailable = LinkIdentityError::keyStore(KeyStoreError::unavailable("no answer"), "find key");
    const auto noBus = LinkIdentityError::keyStore(
        KeyStoreError::outOfReach(KeyStoreError::OutOfReach::Lacking::sessionBus, "x"), "x");
    const auto other = LinkIdentityError::otherIdentity(platform::keystore::KeyStoreBackend::files, theirs);
    const auto damaged =
        morvit_quic::TrustStoreError::unreadable("item", morvit_link::LinkWireError::truncated());
    const platform::keystore::KeyStoreState noCollection{
        platform::keystore::KeyStoreState::Block::noCollection, false};
    struct Case {
        const char* what;
        LinkKeychainGate::Result result;
        std::optional<platform::keystore::KeyStoreState> state;
        std::optional<std::string> answerer;
        FindingKind kind;
        std::optional<Lock> lock;
        bool asksState;
    };
    const std::vector<Case> cases{
        {"locked", Outcome::needsApproval(), std::nullopt, "A", FindingKind::held, Lock::locked, true},
        {"no collection", Outcome::needsApproval(), noCollection, "A", FindingKind::held, Lock::noKeyring,
         true},
        {"hands changed", Outcome::handsChanged(), std::nullopt, "A", FindingKind::handsChanged, std::nullopt,
         true},
        {"unavailable with a keyring that answers", error(unavailable), std::nullopt, "A", FindingKind::late,
         std::nullopt, false},
        {"unavailable with none", error(unavailable), std::nullopt, std::nullopt, FindingKind::held,
         Lock::unreachable, false},
        {"no session bus", error(noBus), std::nullopt, "A", FindingKind::held, Lock::noSessionBus, true},
        {"another identity in the key files", error(other), std::nullopt, "A", FindingKind::held,
         Lock::keyFilesOtherKey, false},
        {"a damaged list", error(damaged), std::nullopt, "A", FindingKind::failed, std::nullopt, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        const auto found = KeysFinding::of(each.result, each.state, each.answerer);
        EXPECT_EQ(found.kind, each.kind);
        EXPECT_EQ(found.lock, each.lock);
        EXPECT_EQ(KeysFinding::asksState(each.result, true), each.asksState);
        EXPECT_FALSE(KeysFinding::asksState(each.result, false)) << "none answers: nothing to ask";
    }
    EXPECT_EQ(KeysFinding::of(error(other), std::nullopt, "A").otherFound, theirs);
    EXPECT_EQ(KeysFinding::of(error(damaged), std::nullopt, "A").why, KeysFinding::damagedList);
    const auto older = KeysFinding::of(error(morvit_quic::TrustStoreError::olderCopy(3, 5)), std::nullopt, "A");
    EXPECT_EQ(older.kind, FindingKind::failed);
    EXPECT_EQ(older.why, KeysFinding::olderList);
    EXPECT_NE(older.detail.find("stamped 3"), std::string::npos) << older.detail;
    // Any other failure of the list is said as the identity's.
    const auto replaced =
        KeysFinding::of(error(morvit_quic::TrustStoreError::identityReplaced()), std::nullopt, "A");
    EXPECT_TRUE(replaced.why.starts_with("Link identity unavailable (")) << replaced.why;
    // What this computer's own files could not take is its own to mend, and
    // tried again; nothing else is.
    const auto noteFull = KeysFinding::of(
        error(morvit_quic::TrustStoreError::noteFailed("no space left on device")), std::nullopt, "A");
    EXPECT_EQ(noteFull.kind, FindingKind::failed);
    EXPECT_TRUE(noteFull.local);
    EXPECT_EQ(
        noteFull.why,
        "Link identity unavailable (the pairing could not be noted beside this computer's keys (no space "
        "left on device)); Vesk XT tries again by itself.");
    const auto filesFull =
        KeysFinding::of(error(LinkIdentityError::keyStore(
                            KeyStoreError::writeFailed("/keys/key", "write", ENOSPC), "store key")),
                        std::nullopt, "A");
    EXPECT_EQ(filesFull.kind, FindingKind::failed);
    EXPECT_TRUE(filesFull.local);
    EXPECT_FALSE(replaced.local);
    EXPECT_FALSE(older.local);
    EXPECT_FALSE(KeysFinding::of(error(damaged), std::nullopt, "A").local);
}

// The ladder of a late keyring stops with any answer, whatever comes: the
// keys, another hold, or a failure no retry mends; one that answers late
// again starts it over. A hold that is found again is said once.
TEST(KeysKeeper, AnyAnswerStopsTheLadderAndEachHoldIsSaidOnce) {
    KeysFinding damaged;
    damaged.kind = FindingKind::failed;
    damaged.why = std::string(KeysFinding::damagedList);
    struct Case {
        const char* what;
        KeysFinding answer;
    };
    const std::vector<Case> cases{
        {"the keys", ready(ours, "A")},
        {"a keyring without the keys", held(Lock::keyringEmpty, "A")},
        {"a damaged list", damaged},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        World world;
        world.startAndSettle();
        world.holds["A"] = late("A");
        world.take(world.keeper.writeRefused(world.now));
        world.run();
        ASSERT_EQ(world.timers.count(KeysKeeper::Timer::askAgain), 1U);
        // The answer comes by a look of its own, before the ladder's turn.
        world.holds["A"] = each.answer;
        const int followed = world.followed;
        for (int time = 0; time < 2; ++time) {
            world.take(world.keeper.writeRefused(world.now));
            world.run();
        }
        EXPECT_EQ(world.timers.count(KeysKeeper::Timer::askAgain), 0U) << "the ladder stopped";
        EXPECT_EQ(world.followed, followed + 2) << "the routes follow each answer";
        for (const auto& line : world.said) {
            EXPECT_LE(world.saidCount(line), 1U) << line;
        }
        world.holds["A"] = late("A");
        world.take(world.keeper.writeRefused(world.now));
        world.run();
        ASSERT_EQ(world.timers.count(KeysKeeper::Timer::askAgain), 1U) << "late again: asked again";
        EXPECT_EQ(world.timers[KeysKeeper::Timer::askAgain] - world.now, 1_s);
    }
}

// A notice that comes while a look runs is looked at after it: the look read
// the keyring that answered before, the one after reads the one that answers
// now. One that comes after a look at who answers (the one right after the
// watch) is looked at at once.
TEST(KeysKeeper, ANoticeDuringALookIsLookedAtAfterIt) {
    World world;
    world.holds["B"] = held(Lock::keyringEmpty, "B");
    world.take(world.keeper.start(world.now));
    world.run();
    world.take(world.keeper.watching(world.now));
    world.run();
    EXPECT_FALSE(world.keeper.busy()) << "the look at who answers is over";
    world.take(world.keeper.writeRefused(world.now));
    ASSERT_EQ(world.waiting.size(), 1U);
    const auto look = world.waiting.front();
    world.waiting.clear();
    const auto found = world.lookAt(look);
    world.answering = "B";
    world.take(world.keeper.noticed(world.now));
    EXPECT_EQ(world.checks, 1) << "not while the look runs";
    world.take(world.keeper.looked(world.now, found));
    EXPECT_FALSE(world.keeper.held()) << "the look read A";
    world.run();
    EXPECT_EQ(world.checks, 2);
    EXPECT_EQ(world.keeper.view().lock, Lock::keyringEmpty) << "and the one after it, B";
}

// Without key files beside the keyring, a new key asked for while no keyring
// answers has nowhere to go: nothing is waited for or made.
TEST(KeysKeeper, WithoutKeyFilesANewKeyWhileNoKeyringAnswersWaitsForNothing) {
    KeysKeeper keeper(false);
    const auto now = base::Instant() + 1000_s;
    (void)keeper.start(now);
    (void)keeper.looked(now, held(Lock::unreachable, std::nullopt));
    for (const auto& step : keeper.newKey(now, Lock::unreachable)) {
        EXPECT_FALSE(std::holds_alternative<KeysKeeper::Arm>(step));
        EXPECT_FALSE(std::holds_alternative<KeysKeeper::Look>(step));
    }
    EXPECT_TRUE(keeper.timer(now + 5_s, KeysKeeper::Timer::newKeyWait).empty());
}

template <class S>
bool has(const KeysKeeper::Steps& steps) {
    return std::ranges::any_of(steps, [](const KeysKeeper::Step& step) { return std::holds_alternative<S>(step); });
}

// A key kept in the key files on a session with a bus may have been made
// while the keyring that holds the one the iPads know had not answered yet:
// the keyring is looked at, and another identity of ours there is offered
// (never taken, never kept back in silence); the owner uses it, or keeps the
// key in use, which is then not offered again.
TEST(KeysKeeper, AKeyFoundInTheKeyringBesideTheKeyFilesIsOfferedNotTakenInSilence) {
    const auto now = base::Instant() + 1000_s;
    KeysFinding inFiles = ready(ours, "files");
    inFiles.inKeyFiles = true;

    KeysKeeper keeper(true, true, true);
    (void)keeper.start(now);
    ASSERT_TRUE(has<KeysKeeper::LookElsewhere>(keeper.looked(now, inFiles)));
    EXPECT_TRUE(keeper.elsewhereSeen(now, ours, std::nullopt).empty()) << "the key in use";
    EXPECT_EQ(keeper.view().foundElsewhere, std::nullopt);
    const auto offered = keeper.elsewhereSeen(now, theirs, std::nullopt);
    EXPECT_EQ(keeper.view().foundElsewhere, theirs);
    ASSERT_EQ(offered.size(), 1U);
    EXPECT_NE(std::get<KeysKeeper::Say>(offered.front()).text.find(theirs.shortText()), std::string::npos);
    EXPECT_FALSE(keeper.held()) << "an offer holds nothing back";
    EXPECT_TRUE(keeper.elsewhereSeen(now, theirs, std::nullopt).empty()) << "said once";
    EXPECT_TRUE(has<KeysKeeper::LookElsewhere>(keeper.elsewhereNoticed(now)));

    const auto use = lookIn(keeper.useElsewhere(now));
    ASSERT_TRUE(use);
    EXPECT_EQ(use->kind, Kind::useElsewhere);
    EXPECT_EQ(use->shown, theirs);
    const auto taken = keeper.looked(now, ready(theirs, "A"));
    EXPECT_TRUE(has<KeysKeeper::Adopt>(taken));
    EXPECT_FALSE(has<KeysKeeper::LookElsewhere>(taken)) << "the keyring is the store now";
    EXPECT_EQ(keeper.inUse(), theirs);
    EXPECT_EQ(keeper.view().foundElsewhere, std::nullopt);
    EXPECT_TRUE(keeper.elsewhereNoticed(now).empty());

    KeysKeeper keeping(true, true, true);
    (void)keeping.start(now);
    (void)keeping.looked(now, inFiles);
    (void)keeping.elsewhereSeen(now, theirs, std::nullopt);
    const auto kept = keeping.keepKeyInUse(now);
    ASSERT_TRUE(has<KeysKeeper::NotePassed>(kept));
    EXPECT_EQ(keeping.view().foundElsewhere, std::nullopt);
    EXPECT_TRUE(keeping.elsewhereSeen(now, theirs, theirs.hex()).empty());
    EXPECT_EQ(keeping.view().foundElsewhere, std::nullopt) << "passed over: not offered again";

    KeysKeeper inKeyring(true, true, true);
    (void)inKeyring.start(now);
    EXPECT_FALSE(has<KeysKeeper::LookElsewhere>(inKeyring.looked(now, ready(ours, "A"))));
    EXPECT_TRUE(inKeyring.elsewhereSeen(now, theirs, std::nullopt).empty());
}

// "Go on without it" answers only the question of a locked keyring that may
// hold a newer list: its look passes that copy over.
TEST(KeysKeeper, GoingOnWithoutALockedCopyPassesItOverOnlyWhereThatIsTheQuestion) {
    const auto now = base::Instant() + 1000_s;
    KeysKeeper keeper(true);
    (void)keeper.start(now);
    KeysFinding locked = held(Lock::locked, std::string("A"));
    (void)keeper.looked(now, locked);
    EXPECT_EQ(lookIn(keeper.goOn(now)), std::nullopt) << "a locked keyring of the keys themselves";

    locked.lockedCopies = {"Old keys"};
    const auto said = keeper.looked(now + 1_s, locked);
    EXPECT_EQ(keeper.view().lockedCopies, std::vector<std::string>{"Old keys"});
    bool named = false;
    for (const auto& step : said) {
        if (const auto* say = std::get_if<KeysKeeper::Say>(&step)) {
            named = named || say->text.find("\"Old keys\" is locked") != std::string::npos;
        }
    }
    EXPECT_TRUE(named) << "the keyring that is locked, by name";
    const auto onward = lookIn(keeper.goOn(now + 2_s));
    ASSERT_TRUE(onward);
    EXPECT_TRUE(onward->passLocked);
    (void)keeper.looked(now + 3_s, ready(ours, "A"));
    EXPECT_TRUE(keeper.view().lockedCopies.empty());
}

// A start that takes a newer list than the one noted as stored last (a
// change the keyring kept after the program stopped waiting for it) says
// what changed since, by name.
TEST(KeysKeeper, AStartThatTakesANewerListSaysWhatChangedByName) {
    morvit_quic::ListChanges changes;
    changes.added.emplace_back(theirs, morvit_link::TrustOrigin::qr, "Sketch iPad", false);
    changes.removed.emplace_back(ours, morvit_link::TrustOrigin::code, "Studio iPad", false);
    const auto line = listChangedSinceLine(changes);
    EXPECT_NE(line.find("now trusted: \"Sketch iPad\" " + theirs.shortText()), std::string::npos) << line;
    EXPECT_NE(line.find("no longer trusted: \"Studio iPad\" " + ours.shortText()), std::string::npos) << line;
    EXPECT_NE(listChangedSinceLine({}).find("the same iPads are trusted"), std::string::npos);
}

}  // namespace
}  // namespace morvit_receiver
