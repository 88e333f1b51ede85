/*
 * Checks the list of allowed key chords and the request that asks to extend it. The list is tested
 * from its stored form, through single edits up to its limit, and back through a save and load.
 * The request tests then use such a list to decide what may be offered and approved. An in-memory
 * store stands in for the preferences.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "DiridaZurudidorCore/AllowedKeys.h"
#include "Platform/Preferences/MemoryPreferences.h"
#include "TabletProtocol/MacKeys.h"

namespace dirida_zurudidor_core {
namespace {

using platform::preferences::List;
using platform::preferences::MemoryPreferences;
using platform::preferences::Value;
using tablet_protocol::KeyModifiers;

// The second number is a set of bits: 1 is command, 2 shift and 4 option, so shift with command is
// 3.
constexpr KeyChord optionQ{12, KeyModifiers{4}};
constexpr KeyChord commandZ{6, KeyModifiers{1}};
constexpr KeyChord shiftCommandZ{6, KeyModifiers{3}};
constexpr KeyChord commandQ{12, KeyModifiers{1}};
constexpr KeyChord commandS{1, KeyModifiers{1}};

// Builds the stored form, a flat list in which each chord takes two integers, code and then
// modifiers.
List integers(std::initializer_list<std::int64_t> values) {
    List list;
    for (const std::int64_t value : values) {
        list.push_back(Value::integer(value));
    }
    return list;
}

TEST(AllowedKeys, StoredListsLoad) {
    struct Case {
        const char* name;
        std::optional<Value> stored;
        std::vector<KeyChord> expected;
    };
    // 33 pairs make 66 integers, one pair above what load() accepts.
    List sixtySix;
    for (int i = 0; i < 33; ++i) {
        sixtySix.push_back(Value::integer(i));
        sixtySix.push_back(Value::integer(1));
    }
    // Leaving out the last pair gives 64 integers, exactly the limit.
    List sixtyFour(sixtySix.begin(), sixtySix.end() - 2);
    // A fault in the list as a whole, such as an odd count, too many integers or a text among
    // them, yields no chords. A fault in one pair drops only that pair. The value 260 is 256 + 4:
    // cut to a byte it would pass as option, so an empty result proves it is not cut.
    const std::vector<Case> cases{
        {"nothing stored", std::nullopt, {}},
        {"[6,1] is built in", Value::list(integers({6, 1})), {}},
        {"[12,4,7] odd count", Value::list(integers({12, 4, 7})), {}},
        {"[12,4,12,4] one chord", Value::list(integers({12, 4, 12, 4})), {optionQ}},
        {"66 integers", Value::list(sixtySix), {}},
        {"[70000,1,12,4] option+Q only", Value::list(integers({70000, 1, 12, 4})), {optionQ}},
        {"undefined modifier bit", Value::list(integers({12, 32, 12, 4})), {optionQ}},
        {"negative values", Value::list(integers({-1, 4, 12, -4, 12, 4})), {optionQ}},
        {"modifiers above a byte", Value::list(integers({12, 260})), {}},
        {"a text among the integers", Value::list({Value::integer(12), Value::text("4")}), {}},
        {"not a list", Value::integer(12), {}},
        {"command+Q never allowed", Value::list(integers({12, 1, 1, 1})), {commandS}},
        {"unnamed key", Value::list(integers({0x7F, 0, 1, 1})), {commandS}},
    };
    for (const Case& c : cases) {
        MemoryPreferences store;
        if (c.stored) {
            store.writeFromOutside(AllowedKeys::key, *c.stored);
        }
        EXPECT_EQ(AllowedKeys::load(store).chords, c.expected) << c.name;
    }
    // 64 integers: 32 pairs of which code 6 with command is built in; the rest load.
    MemoryPreferences store;
    store.writeFromOutside(AllowedKeys::key, Value::list(sixtyFour));
    const AllowedKeys loaded = AllowedKeys::load(store);
    // Checks that a list at the limit is not thrown away, without fixing its exact contents.
    EXPECT_FALSE(loaded.chords.empty());
    EXPECT_EQ(std::ranges::count(loaded.chords, commandZ), 0);
}

TEST(AllowedKeys, AllowRemoveAndEffective) {
    AllowedKeys keys;
    // The built-in chords are in effect with an empty list, yet never appear in chords.
    EXPECT_EQ(keys.effective(), (std::unordered_set<KeyChord>{commandZ, shiftCommandZ}));
    EXPECT_FALSE(keys.allow(commandZ));
    EXPECT_FALSE(keys.allow(commandQ));
    // 1 | 32 contains command, but the undefined bit is enough to refuse the chord.
    EXPECT_FALSE(keys.allow(KeyChord{12, KeyModifiers{1 | 32}}));
    EXPECT_TRUE(keys.allow(optionQ));
    EXPECT_FALSE(keys.allow(optionQ));
    EXPECT_EQ(keys.chords, std::vector{optionQ});
    EXPECT_EQ(keys.effective(), (std::unordered_set<KeyChord>{commandZ, shiftCommandZ, optionQ}));

    AllowedKeys full;
    std::vector<KeyChord> admissible;
    for (const auto& key : tablet_protocol::MacKeys::all()) {
        // Shift and option are tried separately to get enough candidates without command.
        for (const std::uint8_t modifiers : {std::uint8_t{2}, std::uint8_t{4}}) {
            const KeyChord chord{key.code, KeyModifiers{modifiers}};
            // The list stays empty during this loop, so canAllow() is not affected by the limit.
            // 33 candidates are one more than fit.
            if (full.canAllow(chord) && admissible.size() < 33) {
                admissible.push_back(chord);
            }
        }
    }
    // Must stop the test on failure, because the code below indexes up to 32.
    ASSERT_EQ(admissible.size(), 33U);
    for (std::size_t i = 0; i < 32; ++i) {
        ASSERT_TRUE(full.allow(admissible[i]));
    }
    EXPECT_TRUE(full.isFull());
    EXPECT_FALSE(full.allow(admissible[32]));
    // Removing entry 5 moves entry 6 into its place, and the freed room is filled at the end.
    full.remove(admissible[5]);
    EXPECT_TRUE(full.allow(admissible[32]));
    EXPECT_EQ(full.chords.back(), admissible[32]);
    EXPECT_EQ(full.chords[5], admissible[6]) << "the others keep their order";
    // The constructor applies the same limit and keeps 32 of the 33.
    EXPECT_EQ(AllowedKeys(admissible).chords.size(), 32U);

    MemoryPreferences store;
    ASSERT_TRUE(full.save(store));
    // 32 chords of two integers each, the largest list that load() still takes.
    EXPECT_EQ(store.list(AllowedKeys::key)->size(), 64U);
    EXPECT_EQ(AllowedKeys::load(store), full);
}

// One chord at most is pending. Approving or dismissing a different chord must leave it alone, so
// a late answer cannot settle the wrong question.
TEST(KeyRequest, AskApproveDismiss) {
    AllowedKeys keys;
    KeyRequest request;
    request.ask(commandQ, keys);
    EXPECT_EQ(request.pending, std::nullopt) << "a chord that can never be allowed is not offered";
    request.ask(optionQ, keys);
    request.ask(commandS, keys);
    EXPECT_EQ(request.pending, optionQ) << "the first chord stays pending";
    EXPECT_FALSE(request.approve(commandS, keys));
    EXPECT_EQ(request.pending, optionQ);
    request.dismiss(commandS);
    EXPECT_EQ(request.pending, optionQ);
    EXPECT_TRUE(request.approve(optionQ, keys));
    EXPECT_EQ(request.pending, std::nullopt);
    EXPECT_EQ(keys.chords, std::vector{optionQ});
    request.ask(commandS, keys);
    request.dismiss(commandS);
    EXPECT_EQ(request.pending, std::nullopt);

    // Allowed elsewhere in the meantime: approving still clears the request.
    request.ask(commandS, keys);
    ASSERT_TRUE(keys.allow(commandS));
    // False means the list did not change, not that the request is still open.
    EXPECT_FALSE(request.approve(commandS, keys));
    EXPECT_EQ(request.pending, std::nullopt);
}

}  // namespace
}  // namespace dirida_zurudidor_core
