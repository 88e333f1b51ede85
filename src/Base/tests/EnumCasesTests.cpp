/*
 * Checks the enum helpers on an enum whose raw values 1, 4 and 9 leave gaps, so a raw value cannot
 * pass for a position.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "Base/EnumCases.h"

namespace base_test {
enum class Lane : std::uint8_t { control = 1, pen = 4, bulk = 9 };
}  // namespace base_test

// Stands outside base_test because a template may only be specialized in a namespace that encloses
// its own.
template <>
struct base::EnumCases<base_test::Lane> {
    static constexpr std::array all{base_test::Lane::control, base_test::Lane::pen, base_test::Lane::bulk};
};

namespace base_test {
namespace {

TEST(EnumCases, FromRawFindsOnlyDeclaredCases) {
    EXPECT_EQ(base::fromRaw<Lane>(4), Lane::pen);
    EXPECT_EQ(base::fromRaw<Lane>(9), Lane::bulk);
    EXPECT_EQ(base::fromRaw<Lane>(0), std::nullopt);
    EXPECT_EQ(base::fromRaw<Lane>(5), std::nullopt);
    EXPECT_EQ(base::caseIndex(Lane::bulk), 2u);
    EXPECT_EQ(base::allCases<Lane>.size(), 3u);
}

}  // namespace
}  // namespace base_test
