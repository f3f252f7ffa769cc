/*
 * Checks the dialogue through string streams: a whole input goes in, and both the resulting
 * settings and the exact console text are compared. Valid dialogues must show all the prompts,
 * while a bad answer must leave its own prompt as the last one shown. The remaining tests call the
 * region parser and the two line readers directly, for edge cases that would be clumsy to reach
 * through four questions.
 */
#include "entry/dialogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"

namespace subtext {
namespace {

const std::string kNoticeText = "高精度的接口次数有限,请自己去注册";
// In the order they are asked, since expect_console() joins the first entries to build the
// expected text. They are spelled out here rather than shared with the code, so a changed prompt
// fails the tests.
const std::vector<std::string> kPrompts = {
    "请选择调用精度:1普通识别,2高精度识别\n",
    "请输入你的视频文件的完整目录和文件名:默认为 下载.mp4\n",
    "请输入字幕的矩形范围格式为:x1,y1,x2,y2 默认为:36,292,598,330 如果输入0则为全屏 \n"
    "矩形坐标可以先默认,然后运行显示起来用截图工具把字幕矩阵区域的坐标搞到来!\n",
    "请输入视频截图间隔多少帧,默认为60\n",
};
const std::vector<int64_t> kDefaultRegion = {36, 292, 598, 330};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The notice ends with the product page address, a build setting, so only its form is checked;
// everything after it must be exactly the first `prompt_count` prompts.
void expect_console(const std::string& written, size_t prompt_count) {
  // rfind with position 0 can match only at the start, so this is a starts-with check. A failed
  // ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_EQ(written.rfind(kNoticeText, 0), 0u) << written;
  const size_t line_end = written.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  const std::string address = written.substr(kNoticeText.size(), line_end - kNoticeText.size());
  EXPECT_EQ(address.rfind("http", 0), 0u) << address;
  EXPECT_FALSE(contains(address, " ")) << address;
  std::string prompts;
  for (size_t i = 0; i < prompt_count; ++i) prompts += kPrompts[i];
  EXPECT_EQ(written.substr(line_end + 1), prompts);
}

struct DialogueCase {
  std::string input;
  int64_t MS;
  std::string mp4Name;
  Rectangle rectangle;
  int64_t timeS;
};

// Each input holds one line per question. In the second case "01" reads as 1, " " stays a
// one-space file name, "0" selects the whole frame and "1_0" reads as 10. Another case ends in
// "60" without LF, which must still be taken as the interval.
TEST(DialogueTest, WholeDialogues) {
  const std::vector<DialogueCase> cases = {
      {"1\n\n\n\n", 1, "下载.mp4", kDefaultRegion, 60},
      {"01\n \n0\n1_0\n", 1, " ", WholeFrame{}, 10},
      {"+1\r\nD:\\视频\\第1集.mp4\r\n 0\r\n-3\r\n", 1, "D:\\视频\\第1集.mp4",
       std::vector<int64_t>{0}, -3},
      {"\xEF\xBC\x91\n\"a b.mp4\"\n36, 292, 598, 330\n0\n", 1, "\"a b.mp4\"", kDefaultRegion, 0},
      {"\u30001\u3000\nv.mkv\n00\n 60 \n", 1, "v.mkv", std::vector<int64_t>{0}, 60},
      {"2\n/tmp/x.mp4\n10,20,30,40,50\n60", 2, "/tmp/x.mp4",
       std::vector<int64_t>{10, 20, 30, 40, 50}, 60},
      {"-5\nx\n36,292\n\xEF\xBC\x95\n", -5, "x", std::vector<int64_t>{36, 292}, 5},
      {"0\nx\n+0\n99999999999999999999\n", 0, "x", std::vector<int64_t>{0},
       std::numeric_limits<int64_t>::max()},
  };
  for (const DialogueCase& c : cases) {
    // Names the input in failures reported from inside expect_console(), which does not know the
    // case.
    SCOPED_TRACE(::testing::PrintToString(c.input));
    std::istringstream in(c.input);
    std::ostringstream out;
    const RunSettings settings = ask_run_settings(in, out);
    EXPECT_EQ(settings.MS, c.MS);
    EXPECT_EQ(settings.mp4Name, c.mp4Name);
    EXPECT_EQ(settings.rectangle, c.rectangle);
    EXPECT_EQ(settings.timeS, c.timeS);
    expect_console(out.str(), kPrompts.size());
  }
}

struct FailureCase {
  std::string input;
  size_t prompts_written;  // the question that failed is the last one shown
  std::string message_part;
};

// The input often runs on past the bad answer, which shows that the dialogue stops by itself and
// not because the lines ran out. In ",36" the text meant as a region lands on the precision
// question, so only one prompt appears; with "1" and an empty line before it, the same text
// reaches the region question and fails at piece 1. Full-width commas do not split, so the whole
// answer counts as piece 1.
TEST(DialogueTest, BadAnswerStopsBeforeTheNextQuestion) {
  const std::vector<FailureCase> cases = {
      {"", 1, "console input ended before the precision answer"},
      {"\n", 1, "precision answer is empty"},
      {"1.0\n", 1, "precision answer \"1.0\""},
      {"abc\n\n\n\n", 1, "precision"},
      {"\xEF\xBC\x8B"
       "1\n",
       1, "precision"},
      {"1\n", 2, "console input ended before the video answer"},
      {"1\n\xFF\n", 2, "video answer"},
      {"1\n\n", 3, "console input ended before the region answer"},
      // Full-width commas, as a Chinese input method types them.
      {"1\n\n36，292，598，330\n60\n", 3, "piece 1 of the region answer"},
      {"1\n\n36,292,598,330,\n60\n", 3, "piece 5 of the region answer is empty"},
      {"1\n\n36,,292\n60\n", 3, "piece 2 of the region answer is empty"},
      {",36\n", 1, "precision"},
      {"1\n\n,36\n", 3, "piece 1 of the region answer is empty"},
      {"1\n\n \n", 3, "piece 1 of the region answer \" \""},
      {"1\n\n36.5,292,598,330\n", 3, "piece 1 of the region answer \"36.5\""},
      {"1\n\n\n", 4, "console input ended before the interval answer"},
      {"1\n\n\n   \n", 4, "interval answer \"   \""},
      {"1\n\n\n1.5\n", 4, "interval answer \"1.5\""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    std::istringstream in(c.input);
    std::ostringstream out;
    try {
      ask_run_settings(in, out);
      // Reached only if no exception was thrown; without it a wrongly accepted answer would pass
      // the message checks unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_TRUE(contains(message, c.message_part)) << message;
      // The message must fit on one line, even when it quotes what was typed.
      EXPECT_FALSE(contains(message, "\n")) << message;
    }
    expect_console(out.str(), c.prompts_written);
  }
}

// Only the empty answer and the exact text "0" are special. The other spellings of zero, such as "
// 0", "+0" or a full-width zero, go through the integer rule and give the list {0}. White space
// around a piece is dropped by that rule, not by the splitting.
TEST(DialogueTest, ParseRectangle) {
  const std::vector<std::pair<std::string, Rectangle>> cases = {
      {"", kDefaultRegion},
      {"0", WholeFrame{}},
      {" 0", std::vector<int64_t>{0}},
      {"0 ", std::vector<int64_t>{0}},
      {"00", std::vector<int64_t>{0}},
      {"+0", std::vector<int64_t>{0}},
      {"-0", std::vector<int64_t>{0}},
      {"\xEF\xBC\x90", std::vector<int64_t>{0}},
      {"36,292,598,330", kDefaultRegion},
      {"36, 292, 598, 330", kDefaultRegion},
      {"\u300036 ,\t292,598 , 330\u3000", kDefaultRegion},
      {"10,20,30,40,50", std::vector<int64_t>{10, 20, 30, 40, 50}},
      {"36,292", std::vector<int64_t>{36, 292}},
      {"7", std::vector<int64_t>{7}},
      {"-1,1_0,\xEF\xBC\x91\xEF\xBC\x92,0", std::vector<int64_t>{-1, 10, 12, 0}},
  };
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(parse_rectangle(answer), expected) << ::testing::PrintToString(answer);
  }

  // Covers empty pieces at the start, middle and end, separators other than the ASCII comma, and
  // pieces the integer rule refuses. "36 292 598 330" is a single piece with digits after inner
  // white space, so it fails as a whole.
  const std::vector<std::string> bad = {
      ",",      "0,",   ",0",       "36,,292",        "36,292,598,330,",
      " ",      "a",    "36.0,292", "36 292 598 330", "36，292",
      "36;292", "0x24", "1__0",     "\xFF",
  };
  for (const std::string& answer : bad) {
    try {
      parse_rectangle(answer);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(answer);
    } catch (const Error& e) {
      // Each refusal must also tell the user the expected format.
      EXPECT_TRUE(contains(e.what(), "x1,y1,x2,y2")) << e.what();
    }
  }
}

// At most one CR goes with the LF, so "abc\r\r\n" keeps a CR. Spaces and quotes stay, and a second
// line is left in the stream.
TEST(DialogueTest, ReadAnswerRemovesOnlyTheLineEnd) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc\n", "abc"},     {"abc\r\n", "abc"}, {"abc\r\r\n", "abc\r"},     {"\n", ""},
      {" a b \n", " a b "}, {"last", "last"},   {"\"q\"\nnext\n", "\"q\""},
  };
  for (const auto& [input, answer] : cases) {
    std::istringstream in(input);
    EXPECT_EQ(read_answer(in, "video"), answer) << ::testing::PrintToString(input);
  }
}

TEST(DialogueTest, TheFinalEnterTakesAnyLineAndFailsOnlyOnEndedInput) {
  // "\xC3" is both a cut-off UTF-8 sequence and a line without LF; it passes because the bytes are
  // never decoded.
  for (const std::string input : {"\n", "anything\n", "\xff\xfe\x80\n", "\xC3", "a\r\n"}) {
    std::istringstream in(input);
    EXPECT_NO_THROW(read_final_enter(in)) << ::testing::PrintToString(input);
  }
  std::istringstream ended("");
  EXPECT_THROW(read_final_enter(ended), Error);
}

}  // namespace
}  // namespace subtext
