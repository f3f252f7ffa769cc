/*
 * Checks the way from OCR readings to the text of a subtitle file. Readings are first compared as
 * strings, then timed samples are grouped into cues by build_cues, and last the cues are formatted
 * as SRT, WebVTT and plain text and output paths are derived. The sample helpers give the frame
 * time and the boundary the same value, so a cue's expected times can be read straight off the
 * samples.
 */
#include "subtitles/subtitles.h"

#include <gtest/gtest.h>

#include "subtitles/cues_for_tests.h"
#include "subtitles/subtitle_file.h"

namespace subtext::batch {
namespace {

TEST(ReadingDistance, CountsCodePointsAndIgnoresSpaceAndPunctuation) {
  EXPECT_EQ(reading_distance("今天天气很好", "今天天气很好。"), 0u);
  EXPECT_EQ(reading_distance("今天天气很好", "今天天气很坏"), 1u);
  EXPECT_EQ(reading_distance("今天 天气", "今天天气"), 0u);
  // Against an empty reading the distance is the length of the other one, here two insertions.
  EXPECT_EQ(reading_distance("", "你好"), 2u);
  EXPECT_EQ(reading_distance("abc", "xyz"), 3u);
  // A dash between Chinese characters is the recogniser's 一; elsewhere it is punctuation.
  EXPECT_EQ(reading_distance("我们—起去公园", "我们一起去公园"), 0u);
  // The full-width hyphen U+FF0D is taken for the stroke too, as both its neighbours are Han.
  EXPECT_EQ(reading_distance("我们－起去公园", "我们一起去公园"), 0u);
  // No character follows this dash, so it stays punctuation and is dropped.
  EXPECT_EQ(reading_distance("好—", "好"), 0u);
  EXPECT_EQ(reading_distance("e-mail", "email"), 0u);
}

// The readings of the first four checks have ten significant code points, so the noise limit is
// 0.25 * 10 = 2.5 edits: one or two misread characters pass, the six replaced in the fourth check
// do not. The last pair has four code points, a limit of one edit, and differs in all four.
TEST(SameSubtitle, NoiseButNotAnotherLine) {
  EXPECT_TRUE(same_subtitle("我们明天早上八点出发", "我们明天早上八点出发。"));
  EXPECT_TRUE(same_subtitle("我们明天早上八点出发", "我们明天早上入点出发"));
  EXPECT_TRUE(same_subtitle("我们明天早上八点出发", "我们明大早上入点出发"));
  EXPECT_FALSE(same_subtitle("我们明天早上八点出发", "你们后天晚上九点回来"));
  EXPECT_FALSE(same_subtitle("你好世界", "再见朋友"));
}

// A sample whose picture changed since the one before, and one whose picture did not.
Sample at(double ms, std::vector<std::string> lines) { return {ms, ms, std::move(lines), true}; }
// With the picture unchanged, a reading within the noise limit goes on the running piece, and so
// does an empty one between two equal readings. The same samples made with at() would cut it.
Sample still(double ms, std::vector<std::string> lines) {
  return {ms, ms, std::move(lines), false};
}

// Lines shown back to back, 800 ms each, as the frame-by-frame reading gives them.
std::vector<Sample> back_to_back(const std::vector<std::string>& texts) {
  // The empty sample at the end closes the last cue: of seven lines the last starts at 4800 ms and
  // ends at 5600.
  std::vector<Sample> samples;
  for (size_t i = 0; i < texts.size(); ++i) samples.push_back(at(800.0 * i, {texts[i]}));
  samples.push_back(at(800.0 * texts.size(), {}));
  return samples;
}

struct CueCase {
  const char* name;
  std::vector<Sample> samples;
  // The rows give times and text only; track and place keep their defaults, 0 and none.
  std::vector<Cue> expected;
};

// Where readings of a held picture disagree, the time each text stood decides, not which came
// first: in the second row the misreading stands 100 + 100 ms and the expected text 900 + 900 ms.
TEST(BuildCues, Table) {
  const std::vector<CueCase> cases = {
      {"noise on an unchanged picture merges; the most frequent reading wins; empty ends",
       {at(0, {}), at(500, {"我们出发吧"}), still(1000, {"我们出发巴"}),
        still(1500, {"我们出发吧"}), at(2000, {})},
       {{500, 2000, "我们出发吧"}}},
      {"a misreading on a held picture loses to the reading that stood longest, first or not",
       {at(0, {}), at(500, {"你是不是有什么事瞒看我"}), still(600, {"你是不是有什么事瞒着我"}),
        still(1500, {"你是不是有什么事瞒看我"}), still(1600, {"你是不是有什么事瞒着我"}),
        at(2500, {})},
       {{500, 2500, "你是不是有什么事瞒着我"}}},
      {"punctuation and spaces are not another subtitle",
       {at(0, {"我们出发吧"}), at(500, {"我们 出发吧。"}), at(1000, {})},
       {{0, 1000, "我们出发吧"}}},
      {"short different lines back to back stay apart, however alike",
       back_to_back({"是的", "好的", "对", "走", "我们走吧", "我们走了", "你好"}),
       {{0, 800, "是的"},
        {800, 1600, "好的"},
        {1600, 2400, "对"},
        {2400, 3200, "走"},
        {3200, 4000, "我们走吧"},
        {4000, 4800, "我们走了"},
        {4800, 5600, "你好"}}},
      {"the same line after a gap is a new subtitle",
       {at(0, {"好的"}), at(120, {}), at(240, {"好的"}), at(500, {})},
       {{0, 120, "好的"}, {240, 500, "好的"}}},
      {"a missed detection on an unchanged picture does not cut",
       {at(0, {"好的"}), still(500, {}), still(1000, {"好的"}), at(1500, {})},
       {{0, 1500, "好的"}}},
      {"a missed line of two does not cut",
       {at(0, {"第一行", "第二行"}), at(500, {"第二行"}), at(1000, {"第一行", "第二行"}),
        at(1500, {})},
       {{0, 1500, "第一行\n第二行"}}},
      {"another line replaces one without a gap",
       {at(0, {"你好世界"}), at(500, {"再见朋友"})},
       {{0, 500, "你好世界"}, {500, 1000, "再见朋友"}}},
      {"a stray line beside a subtitle neither cuts it nor stays in it",
       {at(0, {"路", "时间过得真快"}), at(500, {"路", "时间过得真快"}), at(1000, {"时间过得真快"}),
        at(1500, {"时间过得真快"}), at(2000, {})},
       {{0, 2000, "时间过得真快"}}},
      {"a sample without a reading changes nothing",
       {at(0, {"你好"}), {500, 500, std::nullopt}, at(1000, {"你好"}), at(1500, {})},
       {{0, 1500, "你好"}}},
      {"lines of one frame stay together in order",
       {at(0, {"第一行", "第二行"}), still(500, {"第一行", "第二行"})},
       {{0, 1000, "第一行\n第二行"}}},
  };
  for (const CueCase& c : cases) {
    // The video ends 500 ms after the last sample, which sets the end of a cue still showing
    // there: a line first read at 500 ms ends at 1000. Each row needs at least one sample for
    // back().
    expect_cues(build_cues(c.samples, c.samples.back().time_ms + 500), c.expected, c.name);
  }
}

// 3723004 ms is 1 h, 2 min, 3 s and 4 ms. That cue has no length, so its end is moved one
// millisecond on, and its empty line is dropped because it would end the cue early.
TEST(FormatSubtitles, SrtVttTxt) {
  const std::vector<Cue> cues = {{1000, 2500.4, "你好"}, {3723004, 3723004, "第一行\n\n第二行"}};
  EXPECT_EQ(format_subtitles(cues, Format::srt, false),
            "1\n00:00:01,000 --> 00:00:02,500\n你好\n\n"
            "2\n01:02:03,004 --> 01:02:03,005\n第一行\n第二行\n\n");
  EXPECT_EQ(format_subtitles(cues, Format::vtt, false),
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\n你好\n\n"
            "01:02:03.004 --> 01:02:03.005\n第一行\n第二行\n\n");
  // Plain text turns each line break into a space, so the empty line leaves two spaces.
  EXPECT_EQ(format_subtitles(cues, Format::txt, false), "你好\n第一行  第二行\n");
  EXPECT_EQ(format_subtitles({{0, 1, "a\nb"}}, Format::txt, true), "a\nb\n\n");
}

// WebVTT reads & and < as the start of markup; SRT and plain text keep them as they are.
TEST(FormatSubtitles, EscapesMarkupInWebVtt) {
  const std::vector<Cue> cues = {{0, 1000, "Tom & Jerry <3\n1 < 2 > 0 -->"}};
  EXPECT_EQ(format_subtitles(cues, Format::vtt, false),
            "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nTom &amp; Jerry &lt;3\n"
            "1 &lt; 2 &gt; 0 --&gt;\n\n");
  EXPECT_EQ(format_subtitles(cues, Format::srt, false),
            "1\n00:00:00,000 --> 00:00:01,000\nTom & Jerry <3\n1 < 2 > 0 -->\n\n");
}

// Only the last extension goes, so a.b.mkv keeps its ".b". A name that merely starts with a dot
// has no extension and gets one added, while the lone dot of "clip." is replaced. An empty
// directory leaves the bare file name.
TEST(OutputPath, StemInDirectory) {
  struct Case {
    const char* video;
    const char* dir;
    const char* extension;
    const char* output;
  };
  const Case cases[] = {
      {"videos/下载.mp4", ".", "srt", "./下载.srt"}, {"a.b.mkv", "out/", "vtt", "out/a.b.vtt"},
      {"/x/noext", "/o", "txt", "/o/noext.txt"},     {".hidden", "d", "srt", "d/.hidden.srt"},
      {"dir.d/clip", "d", "srt", "d/clip.srt"},  // a dot in a folder's name is no extension
      {"clip.", "d", "ass", "d/clip.ass"},           {"10:30.mp4", "", "srt", "10:30.srt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_path_for(c.video, c.dir, c.extension), c.output) << c.video << " " << c.dir;
  }
}

}  // namespace
}  // namespace subtext::batch
