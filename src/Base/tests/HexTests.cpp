/*
 * Checks that hexBytes<N> reads exactly 2N hex digits and gives nullopt for other input.
 */
#include <gtest/gtest.h>

#include "Base/Hex.h"

namespace {

TEST(Hex, ReadsExactlyTwoDigitsABytesInEitherCase) {
    EXPECT_EQ(base::hexBytes<3>("00aF9e"), (std::array<std::uint8_t, 3>{0x00, 0xAF, 0x9E}));
    EXPECT_EQ(base::hexBytes<2>("09Ff"), (std::array<std::uint8_t, 2>{0x09, 0xFF}));
    // Entries such as "0a:b" have the right length, so only the digit check refuses them.
    for (const std::string_view refused : {"", "0a", "0a0", "0a0b0c", "0g0b", "0a:b", "G0ab", "0a b"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(base::hexBytes<2>(refused), std::nullopt);
    }
}

}  // namespace
