/*
 * Checks the integer rule from both sides: a table of texts with the value each must give, and a
 * table of texts that must give nothing. Together they fix the accepted digits, signs, underscores
 * and white space, and the clamping at both ends of int64_t.
 */
#include "entry/integer_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace subtext {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct GoodCase {
  std::string text;
  int64_t value;
};

// "9223372036854775808" shows the clamping: before the last digit the magnitude is
// 922337203685477580, above (limit - 8) / 10 = 922337203685477579, so the limit is returned. With
// a minus the limit is one higher and the same digits fit exactly as kMin.
TEST(IntegerRuleTest, ReadsIntegers) {
  const std::vector<GoodCase> cases = {
      {"1", 1},
      {"01", 1},
      {"+1", 1},
      {"\xEF\xBC\x91", 1},  // full-width one
      {"\xEF\xBC\x91\xEF\xBC\x90", 10},
      {" 1 ", 1},
      {"\u30001\u3000", 1},  // ideographic space
      {"\u00A01\u00A0", 1},  // no-break space
      {"\t1\t", 1},
      {"  +7\u2003", 7},  // em space
      {"2", 2},
      {"0", 0},
      {"-0", 0},
      {"-5", -5},
      {"1_000", 1000},
      {"1_0", 10},
      {"1_2_3", 123},
      {"-1_0", -10},
      {"\xD9\xA4\xD9\xA2", 42},          // Arabic-Indic four, two
      {"\xE0\xA5\xA7\xE0\xA5\xA6", 10},  // Devanagari one, zero
      {"0000000000000000000000000000042", 42},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999999999999", kMax},
      {"+99999999999999999999999999999999", kMax},
      {"-9223372036854775807", kMin + 1},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"-99999999999999999999999999999999", kMin},
      {"9_223_372_036_854_775_807", kMax},
  };
  for (const GoodCase& c : cases) {
    const std::optional<int64_t> value = parse_integer(c.text);
    // Must stop the test on failure, since the next line dereferences the value.
    ASSERT_TRUE(value.has_value()) << ::testing::PrintToString(c.text);
    EXPECT_EQ(*value, c.value) << ::testing::PrintToString(c.text);
  }
}

// "1_ " fails because an underscore needs a digit right after it, and "1 0" because only white
// space may follow the number. The last entry gives its length explicitly; otherwise the string
// would end at the NUL and read as a valid "1".
TEST(IntegerRuleTest, RejectsEverythingElse) {
  const std::vector<std::string> cases = {
      "",
      "   ",
      "\u3000",
      "1.0",
      "+ 1",
      "- 1",
      "1 0",
      "1__0",
      "_1",
      "1_",
      "-_1",
      "1_ ",
      "\xEF\xBC\x8B"
      "1",  // full-width plus
      "\xEF\xBC\x8D"
      "1",  // full-width minus
      "\xE2\x88\x92"
      "1",              // minus sign U+2212
      "1\xEF\xBC\x8C",  // full-width comma
      "1,",
      "abc",
      "1a",
      "--1",
      "+-1",
      "+",
      "-",
      "0x10",
      "1e3",
      "\xC2\xBD",      // vulgar fraction one half: a number, but not a decimal digit
      "\xE2\x85\xA0",  // Roman numeral one
      "\xFF",
      "1\xC0\xAF",         // overlong encoding
      "\xEF\xBC\x91\xE4",  // truncated sequence after a digit
      std::string("1\0", 2),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(parse_integer(text).has_value()) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace subtext
