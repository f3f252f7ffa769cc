#include "engines/latin_words.h"

#include <gtest/gtest.h>

namespace subtext::batch {
namespace {

TEST(LatinWords, TellsLinesOfLatinWordsFromOtherReadings) {
  struct Case {
    const char* text;
    bool latin;
  };
  const Case cases[] = {
      {"Nobody knows the way home.", true},
      {"Nobodyknowsthewayhome.", true},  // as the Chinese recogniser reads it
      {"OK", true},
      {"I'll be back in 5 minutes.", true},
      {"Can you hear me? Hello?", true},
      {"\"Trust me,\" she said...", true},
      {"Café crème", true},  // accented letters are Latin too
      {"这个APP不好用", false},
      {"好的 OK", false},
      {"2024", false},
      {"10:45", false},
      {"3 - 2", false},
      {"A", false},  // one letter: a detail of the picture as often as a word
      {"はい", false},
      {"Да, конечно.", false},
      {"안녕 OK", false},
      {"", false},
      {"\xff\xfe", false},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(is_latin_words(c.text), c.latin) << c.text;
}

}  // namespace
}  // namespace subtext::batch
