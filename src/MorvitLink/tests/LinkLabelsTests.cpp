/*
 * Pins the length of each protocol label and checks that the labels are distinct, printable and
 * free of spaces. A new label has to be added to LinkLabels::all, to the table of lengths and to
 * the count of 14 together, or a test fails.
 */
#include "MorvitLink/LinkLabels.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace morvit_link {
namespace {

TEST(LinkLabels, LengthsAreTheWireLengths) {
    const std::pair<std::string_view, std::size_t> expected[] = {
        {LinkLabels::pairingSalt, 14},       {LinkLabels::pairingCheck, 10},
        {LinkLabels::pairingProof, 10},      {LinkLabels::pairingConfirmation, 11},
        {LinkLabels::pairingTranscript, 11}, {LinkLabels::allowTranscript, 12},
        {LinkLabels::allowCommitment, 22},   {LinkLabels::allowCode, 20},
        {LinkLabels::allowSalt, 15},         {LinkLabels::allowAcceptance, 10},
        {LinkLabels::cableTranscript, 13},   {LinkLabels::cableFrameKey, 21},
        {LinkLabels::cableVideoKey, 19},     {LinkLabels::tlsExporter, 23},
    };
    for (const auto& [label, length] : expected) {
        // A string_view's size excludes the terminating zero, and bytes() must not add one either.
        EXPECT_EQ(label.size(), length) << label;
        EXPECT_EQ(LinkLabels::bytes(label).size(), length);
    }
    EXPECT_EQ(std::size(expected), LinkLabels::all.size());
}

TEST(LinkLabels, AllDistinctPrintableAscii) {
    std::set<std::string_view> seen;
    for (const auto label : LinkLabels::all) {
        EXPECT_TRUE(seen.insert(label).second) << "duplicate " << label;
        for (const char c : label) {
            // The bounds also shut out the space (0x20) and DEL (0x7F).
            EXPECT_TRUE(c > 0x20 && c < 0x7F) << label;
        }
    }
    EXPECT_EQ(seen.size(), 14u);
}

}  // namespace
}  // namespace morvit_link
