/*
 * Checks the hex digits of known bytes, the length and alphabet of a random token, and the
 * comparison of equal, differing, shorter, longer and empty secrets.
 */
#include "common/secrets.h"

#include <gtest/gtest.h>

namespace subtext {
namespace {

TEST(Secrets, HexAndComparison) {
  // 0x00 and 0x0f show that leading zeros are kept, so four bytes give eight digits.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_of(bytes, sizeof bytes), "000fa5ff");
  const std::string token = random_hex(32);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, random_hex(32));
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  const struct {
    const char* given;
    const char* secret;
    bool same;
  } cases[] = {
      {"c0ffee", "c0ffee", true},   {"c0ffef", "c0ffee", false}, {"c0ff", "c0ffee", false},
      {"c0ffee0", "c0ffee", false}, {"", "c0ffee", false},       {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_secret(c.given, c.secret), c.same) << c.given << " / " << c.secret;
  }
}

}  // namespace
}  // namespace subtext
