// The access tokens a login hands out: their form, and that they come from a real random source.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <set>
#include <string>

#include "server/actions.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

TEST(GameServerTokens, AreSixtyFourLowercaseHexDigits) {
  for (int i = 0; i < 100; ++i) {
    const std::string token = server::actions::NewToken();
    ASSERT_EQ(token.size(), 64u) << token;
    for (char c : token) ASSERT_GE(HexValue(c), 0) << token;
  }
}

TEST(GameServerTokens, NeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    const std::string token = server::actions::NewToken();
    ASSERT_TRUE(seen.insert(token).second) << "token repeated after " << i << ": " << token;
  }
}

// Every one of the 256 bits is set in about half of the tokens. A part of the token left
// unfilled, filled with a counter or a constant, or one byte copied over the others shows as
// bits far from half; for a uniform source 2000 tokens put every bit within 40-60 % with a
// chance of failing below one in 10^15.
TEST(GameServerTokens, EveryBitIsSetInAboutHalfOfThem) {
  constexpr int kTokens = 2000;
  std::array<int, 256> set{};
  // Two bytes equal at the same two places in most tokens: one byte copied over another.
  std::array<int, 32> same_as_next{};
  for (int i = 0; i < kTokens; ++i) {
    const std::string token = server::actions::NewToken();
    ASSERT_EQ(token.size(), 64u);
    for (std::size_t digit = 0; digit < 64; ++digit) {
      const int value = HexValue(token[digit]);
      ASSERT_GE(value, 0);
      for (int b = 0; b < 4; ++b) {
        if (value & (1 << b)) ++set[digit * 4 + static_cast<std::size_t>(b)];
      }
    }
    for (std::size_t byte = 0; byte < 32; ++byte) {
      const std::size_t next = (byte + 1) % 32;
      if (token.substr(byte * 2, 2) == token.substr(next * 2, 2)) ++same_as_next[byte];
    }
  }
  for (std::size_t bit = 0; bit < set.size(); ++bit) {
    EXPECT_GT(set[bit], kTokens * 40 / 100) << "bit " << bit;
    EXPECT_LT(set[bit], kTokens * 60 / 100) << "bit " << bit;
  }
  // One in 256 by chance: about 8 of 2000.
  for (std::size_t byte = 0; byte < same_as_next.size(); ++byte) {
    EXPECT_LT(same_as_next[byte], 60) << "byte " << byte;
  }
}

}  // namespace
