/*
 * Checks parse_srt in both directions: on what format_subtitles writes, and on hand-written text
 * with the variations and damage that other files may bring.
 */
#include "serve/saved_cues.h"

#include <gtest/gtest.h>

#include "subtitles/subtitle_file.h"

namespace subtext::batch::serve {
namespace {

TEST(SavedCuesTest, ReadsBackWhatIsWritten) {
  // The fractional times show the rounding to whole milliseconds: 1500.4 comes back as 1500 and
  // 3999.6 as 4000.
  const std::vector<Cue> cues = {
      {0, 1500, "第一句"}, {1500.4, 3999.6, "two\nlines"}, {3600000, 3600001, "an hour in"}};
  const std::vector<Cue> back = parse_srt(format_subtitles(cues, Format::srt, false));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].start_ms, 1500);
  EXPECT_EQ(back[1].end_ms, 4000);
  EXPECT_EQ(back[1].text, "two\nlines");
  EXPECT_EQ(back[2].start_ms, 3600000);
}

TEST(SavedCuesTest, TakesOtherToolsFilesAndPassesOverDamage) {
  // Block 2 has no time line and block 3 ends before it starts, so both are dropped with their
  // text. Block 4 has coordinates after its times and no line break at its end, yet is kept.
  const std::string text =
      "\xEF\xBB\xBF"
      "1\r\n00:00:01,000 --> 00:00:02.500\r\nfirst\r\n\r\n"
      "2\r\nnot a time\r\nlost\r\n\r\n"
      "3\r\n00:00:05,000 --> 00:00:04,000\r\nbackwards\r\n\r\n"
      "4\r\n00:00:06,000 --> 00:00:07,000 X1:10\r\nlast";
  const std::vector<Cue> back = parse_srt(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].text, "first");
  EXPECT_EQ(back[0].end_ms, 2500);
  EXPECT_EQ(back[1].text, "last");
  EXPECT_TRUE(parse_srt("").empty());
}

// A time line as it may come, and the start it gives (-1: not a time line).
TEST(SavedCuesTest, ReadsTimesAsWritten) {
  const struct {
    const char* line;
    double start_ms;
  } cases[] = {
      {"00:00:01,500 --> 00:00:09,000", 1500}, {"00:00:01.500 --> 00:00:09.000", 1500},
      {"00:00:01,5 --> 00:00:09,000", 1500},   {"00:00:01,05 --> 00:00:09,000", 1050},
      {"0:00:01,005 --> 0:00:09,000", 1005},   {"100:00:00,000 --> 100:00:01,000", 360000000},
      {"00:00:01,500-->00:00:09,000", 1500},   {"00:60:00,000 --> 01:00:01,000", -1},
      {"00:00:60,000 --> 00:01:01,000", -1},   {"00:00:01,5000 --> 00:00:09,000", -1},
      {"00:00:01 --> 00:00:09", -1},           {"00:00:-1,000 --> 00:00:09,000", -1},
  };
  // Each line is wrapped in a full block, so a rejected time line leaves no cue at all and yields
  // the -1.
  for (const auto& c : cases) {
    const std::vector<Cue> back = parse_srt(std::string("1\n") + c.line + "\ntext\n");
    EXPECT_EQ(back.empty() ? -1 : back[0].start_ms, c.start_ms) << c.line;
  }
}

}  // namespace
}  // namespace subtext::batch::serve
