/*
 * Runs one_line over tables of input and expected output: first how control characters turn into
 * spaces when no limit is set, then how text is cut at a limit of ten bytes.
 */
#include "common/one_line.h"

#include <gtest/gtest.h>

namespace subtext {
namespace {

TEST(OneLine, TurnsEveryControlCharacterIntoASpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text, 中文", "plain text, 中文"},
      {"line one\nline two\r\n", "line one line two"},
      {"tab\there, bell\a, escape\x1b[31m, delete\x7f", "tab here, bell , escape [31m, delete"},
      {"C1 \xC2\x80 and \xC2\x85 and \xC2\x9B[2J", "C1   and   and  [2J"},
      {"not C1: \xC2\xA0 \xC2\xBF \xC3\x80", "not C1: \xC2\xA0 \xC2\xBF \xC3\x80"},
      {"stray bytes \xff\xC2", "stray bytes \xff\xC2"},
      {"OpenCV(4.6.0) /x/window.cpp:967: error: (-215) in function 'imshow'\n",
       "OpenCV(4.6.0) /x/window.cpp:967: error: (-215) in function 'imshow'"},
  };
  for (const auto& [text, line] : cases) {
    EXPECT_EQ(one_line(text), line) << ::testing::PrintToString(text);
  }
}

TEST(OneLine, CutsLongTextAtACharacterBoundary) {
  // 中 and 文 take three bytes each. In "123456789中文" the tenth byte falls inside 中, which is still
  // finished, giving 12 bytes before the dots; after ten digits the limit falls right before 中,
  // which is left out whole.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(10, 'x'), std::string(10, 'x')},
      {std::string(11, 'x'), std::string(10, 'x') + "..."},
      {"123456789中文", "123456789中..."},
      {"1234567890中", "1234567890..."},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(one_line(text, 10), line) << text;
}

}  // namespace
}  // namespace subtext
