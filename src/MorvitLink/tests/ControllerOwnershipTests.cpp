/*
 * Checks the rules by which links, over Wi-Fi or cable, claim control for an iPad. A Wi-Fi claim
 * is answered with granted or busy, and a busy one must change nothing. A cable goes through two
 * steps: it is added unproven, which blocks Wi-Fi claims, and then claimed for an iPad, which
 * returns the Wi-Fi links it pushed out. Links are named by capital letters and iPads by f1, f2
 * and f3.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "MorvitLink/ControllerOwnership.h"

namespace morvit_link {
namespace {

using Ownership = ControllerOwnership<std::string, std::string>;
using Claim = Ownership::Claim;

// Takes a copy so that it can sort in place; the tests using it check which values come back and
// leave their order open.
std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

TEST(ControllerOwnership, WifiLinksOfOneIpadShareControl) {
    Ownership table;
    EXPECT_EQ(table.claimWifi("A", "f1"), Claim::granted);
    EXPECT_EQ(table.claimWifi("B", "f1"), Claim::granted);
    // The copy lets the whole state be compared, so a refused claim that left even a trace of C
    // would show.
    const Ownership before = table;
    EXPECT_EQ(table.claimWifi("C", "f2"), Claim::busy);
    EXPECT_EQ(table, before);
    EXPECT_EQ(table.holders(), std::vector<std::string>{"f1"});

    // A link never blocks itself: alone, it may change its iPad.
    Ownership single;
    EXPECT_EQ(single.claimWifi("A", "f1"), Claim::granted);
    EXPECT_EQ(single.claimWifi("A", "f2"), Claim::granted);
    EXPECT_EQ(single.wifiHolder("A"), "f2");
}

TEST(ControllerOwnership, CablesStandInTheWayOfOtherIpads) {
    Ownership table;
    table.addCable("U");
    EXPECT_EQ(table.claimWifi("A", "f1"), Claim::busy) << "an unproven cable blocks every iPad";
    EXPECT_EQ(table.claimWifi("A", "f2"), Claim::busy);
    EXPECT_TRUE(table.holders().empty());

    EXPECT_TRUE(table.claimCable("U", "f1").empty());
    EXPECT_EQ(table.claimWifi("A", "f1"), Claim::granted) << "the same iPad's cable does not";
    EXPECT_EQ(table.claimWifi("B", "f2"), Claim::busy);

    table.release("U");
    table.release("A");
    EXPECT_EQ(table.claimWifi("B", "f2"), Claim::granted) << "released, another iPad may claim";
    // Releasing a link that was never known must leave B's claim standing.
    table.release("nobody");
    EXPECT_EQ(table.wifiHolder("B"), "f2");
}

TEST(ControllerOwnership, AProvenCableDisplacesOtherIpadsWifiLinks) {
    Ownership table;
    ASSERT_EQ(table.claimWifi("A", "f2"), Claim::granted);
    ASSERT_EQ(table.claimWifi("B", "f2"), Claim::granted);
    table.addCable("U");
    EXPECT_EQ(sorted(table.claimCable("U", "f1")), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(table.wifiHolder("A"), std::nullopt);
    EXPECT_EQ(table.holders(), std::vector<std::string>{"f1"});

    Ownership same;
    ASSERT_EQ(same.claimWifi("A", "f1"), Claim::granted);
    same.addCable("U");
    EXPECT_TRUE(same.claimCable("U", "f1").empty());
    EXPECT_EQ(same.wifiHolder("A"), "f1") << "the same iPad keeps its Wi-Fi link beside the cable";

    // Re-adding a proven cable makes it unproven again.
    same.addCable("U");
    // The result is an optional inside an optional: the outer one says whether the cable is
    // registered, the inner one which iPad it is proven for.
    const auto cable = same.cable("U");
    ASSERT_TRUE(cable.has_value());
    EXPECT_EQ(*cable, std::nullopt);
}

TEST(ControllerOwnership, AnUnregisteredCableClaimsNothing) {
    Ownership table;
    ASSERT_EQ(table.claimWifi("A", "f2"), Claim::granted);
    EXPECT_TRUE(table.claimCable("U", "f1").empty());
    // Here the outer optional is empty: claiming does not register a cable, so addCable has to
    // come first.
    EXPECT_EQ(table.cable("U"), std::nullopt);
    EXPECT_EQ(table.wifiHolder("A"), "f2");
}

TEST(ControllerOwnership, HoldersCountProvenIpadsOnce) {
    Ownership table;
    ASSERT_EQ(table.claimWifi("A", "f1"), Claim::granted);
    ASSERT_EQ(table.claimWifi("B", "f1"), Claim::granted);
    table.addCable("U");
    // A and B both stand for f1, which is listed once; the cable is still unproven and adds no
    // holder.
    EXPECT_EQ(table.holders(), std::vector<std::string>{"f1"});
    table.claimCable("U", "f1");
    table.addCable("V");
    // A second cable proven for another iPad does not remove the first, so both iPads are holders.
    table.claimCable("V", "f3");
    EXPECT_EQ(sorted(table.holders()), (std::vector<std::string>{"f1", "f3"}));
}

}  // namespace
}  // namespace morvit_link
