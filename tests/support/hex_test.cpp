/*
 * Checks that hex is written in lower case and read in either, that odd lengths and foreign
 * characters are refused, and that is_hex wants the exact length.
 */
#include "support/hex.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(Hex, RoundTripsAndRefusesBadInput) {
    const std::vector<std::uint8_t> bytes{0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(to_hex(bytes), "007fabff");
    EXPECT_EQ(from_hex("007FABff"), bytes);
    EXPECT_FALSE(from_hex("abc").has_value());
    EXPECT_FALSE(from_hex("zz").has_value());
    EXPECT_TRUE(is_hex("0aF9", 4));
    EXPECT_FALSE(is_hex("0aF9", 3));
    EXPECT_FALSE(is_hex("0ag9", 4));
}

}  // namespace
}  // namespace veltra
