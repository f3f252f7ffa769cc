/*
 * Checks the merging of two readings and the matching of pieces to their text. Readings are
 * written as short marks that a helper turns into symbols, and results are mostly compared as
 * joined text, so a misplaced space fails a case just as a wrong character does.
 */
#include "engines/merged_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace subtext::batch {
namespace {

// A reading written as "text/confidence" pairs, a leading space marking a space before.
std::vector<ReadSymbol> reading(const std::vector<std::string>& marks) {
  std::vector<ReadSymbol> symbols;
  for (const std::string& mark : marks) {
    // Each mark needs a slash, with a number after it: " 기/0.8" becomes 기 at 0.8 with a space
    // before.
    const size_t slash = mark.rfind('/');
    const bool space = mark[0] == ' ';
    symbols.push_back({mark.substr(space ? 1 : 0, slash - (space ? 1 : 0)),
                       std::stof(mark.substr(slash + 1)), space});
  }
  return symbols;
}

TEST(MergedReading, TakesTheOtherReadingsCharactersOnlyWhereItIsSurerOfThem) {
  struct Case {
    const char* what;
    std::vector<std::string> surer, other;
    std::string expected;
  };
  // With the margin of 0.05 used below, 하 at 0.98 does not beat 아 at 0.95, while 遅 at 0.88 beats 欄
  // at 0.78. In the spaces case 거 replaces 기 but takes over its space, and 야 stays without one, as
  // in the surer reading.
  const std::vector<Case> cases = {
      {"the surer reading where the other is less sure",
       {"遅/0.8", "刻/0.75", "だ/0.98"},
       {"欄/0.78", "刻/0.99", "だ/0.96"},
       "遅刻だ"},
      {"the other's character, surer by more than the margin",
       {"欄/0.78", "刻/0.75"},
       {"遅/0.88", "刻/0.99"},
       "遅刻"},
      {"the other's character, surer by less than the margin",
       {"아/0.95", "니/0.99"},
       {"하/0.98", "니/0.99"},
       "아니"},
      {"a mark the other inserted",
       {"大/0.99", "丈/0.99", "夫/0.99"},
       {"大/0.99", "丈/0.99", "人/0.99", "夫/0.99"},
       "大丈夫"},
      {"a character the other lost",
       {"今/0.98", "ま/0.99", "で/0.99"},
       {"ま/0.99", "で/0.99"},
       "今まで"},
      {"the surer reading's spaces",
       {"하/0.99", "는/0.99", " 기/0.8", "야/0.99"},
       {"하/0.99", "는/0.99", "거/0.98", " 야/0.99"},
       "하는 거야"},
      {"a differing run at the end", {"か/0.99", "欄/0.5"}, {"か/0.99", "ら/0.98"}, "から"},
      {"nothing from an empty other", {"は/0.9", "い/0.9"}, {}, "はい"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(merged_reading(reading(c.surer), reading(c.other), 0.05f)), c.expected)
        << c.what;
  }
}

TEST(MergedReading, SpelledGivesEachCharacterTheSpacesOfTheText) {
  EXPECT_EQ(text_of(spelled("그런 뜻이", {{"그", 0.9f}, {"런", 0.9f}, {"뜻", 0.8f}, {"이", 0.9f}})),
            "그런 뜻이");
  const std::vector<ReadSymbol> symbols = spelled("7 시", {{"7", 0.9f}, {"시", 0.5f}});
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_FALSE(symbols[0].space_before);
  EXPECT_TRUE(symbols[1].space_before);
  EXPECT_FLOAT_EQ(symbols[1].confidence, 0.5f);
  // Pieces that do not spell the text (a quotation mark the text has straightened) give none.
  EXPECT_TRUE(spelled("\"날\"", {{"“", 0.9f}, {"날", 0.9f}, {"”", 0.9f}}).empty());
  // The pieces run out while い is still left in the text, so the result is empty, not a partial
  // list.
  EXPECT_TRUE(spelled("はい", {{"は", 0.9f}}).empty());
}

}  // namespace
}  // namespace subtext::batch
