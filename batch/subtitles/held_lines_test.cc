/*
 * Checks how differing readings of one subtitle are recognised, joined and settled, working up
 * from pairs of strings to whole runs of pieces. The pairwise tests call partial_reading() and
 * near_copy() directly, and the table sends pieces through join_held_lines(), which relies on both
 * and then takes each cue's text from best_reading(). That last choice is also tested alone, with
 * competing times.
 */
#include "subtitles/held_lines.h"

#include <gtest/gtest.h>

#include "subtitles/cues_for_tests.h"

namespace subtext::batch {
namespace {

TEST(PartialReading, HeadOrTailLostButNotAShortWord) {
  // Five code points of nine just pass the half rule, as 2 * 5 >= 9.
  EXPECT_TRUE(partial_reading("什么都不要", "无论发生什么都不要"));
  // Punctuation is not counted, so this is three code points of four, the shortest part accepted.
  EXPECT_TRUE(partial_reading("，知道了", "嗯，知道了"));
  EXPECT_TRUE(partial_reading("你相信世界上有奇", "你相信世界上有奇迹"));
  // This is half of the whole, so only kPartialLength refuses it.
  EXPECT_FALSE(partial_reading("我们", "我们走吧"));  // too short to tell
  EXPECT_FALSE(partial_reading("走", "我们走吧"));
  EXPECT_FALSE(partial_reading("世界", "你相信世界上有奇迹"));        // not half of it
  EXPECT_FALSE(partial_reading("我们走了", "我们走吧"));              // another word, not a piece
  EXPECT_FALSE(partial_reading("时间过得真快", "路\n时间过得真快"));  // a stray line is no part
}

TEST(NearCopy, NoiseShareOfTheLongerButNotEveryCharacter) {
  struct Case {
    const char* a;
    const char* b;
    bool copy;
  };
  // One difference in four code points is accepted and one in two refused, which bounds
  // kNoiseShare from both sides.
  const Case cases[] = {{"这部电影讲述了一个", "这部电影讲述了一", true},
                        {"嗯，知道了", "，知道了", true},
                        {"好的", "好", false},
                        {"是的", "好的", false},
                        {"你好世界", "再见朋友", false}};
  for (const Case& c : cases) EXPECT_EQ(near_copy(c.a, c.b), c.copy) << c.a << " " << c.b;
}

// A piece of a band from `start` to `end` ms read as `text` all along.
Piece piece(double start, double end, std::string text) {
  // The text goes in twice: pieces are compared by the cue's, while the joined cue's text is
  // picked from the readings.
  return {{start, end, text}, {{text, end - start}}};
}

struct HeldCase {
  const char* name;
  std::vector<Piece> pieces;
  std::vector<Cue> expected;
};

TEST(JoinHeldLines, Table) {
  // A near-copy joins below 4 * 40 = 160 ms and a glimpse is below 3 * 40 = 120 ms. Both limits
  // are strict, so the 120 ms cues "走" and "好" are kept.
  const double frame = 40;
  // In the first case the misread piece stands 280 ms, too long for a near-copy. It joins only
  // because the tail after it, 7 code points of the first piece's 9, is a partial reading of that
  // piece, whose text then wins with 960 + 760 = 1720 ms.
  const std::vector<HeldCase> cases = {
      {"a held line read with one character wrong, then only its tail, is one cue",
       {piece(600, 1560, "他终于找到了失散多"), piece(1560, 1840, "他终于我到了失散多"),
        piece(1840, 2600, "于找到了失散多")},
       {{600, 2600, "他终于找到了失散多"}}},
      {"a line read whole, then without its last character, then whole again",
       {piece(6200, 6680, "这部电影讲述了一个"), piece(6680, 7000, "这部电影讲述了一"),
        piece(7000, 8400, "这部电影讲述了一个")},
       {{6200, 8400, "这部电影讲述了一个"}}},
      {"a line whose head something hid for most of it still reads whole",
       {piece(600, 1000, "什么都不要"), piece(1000, 1800, "生什么都不要"),
        piece(1800, 2000, "无论发生什么都不要"), piece(2000, 2800, "发生什么都不要")},
       {{600, 2800, "无论发生什么都不要"}}},
      {"a one-character misreading read back and forth stays one cue",
       {piece(0, 1200, "嗯，知道了"), piece(1200, 1400, "，知道了"),
        piece(1400, 2600, "嗯，知道了"), piece(2600, 2700, "这个ApP到底好不好用"),
        piece(2700, 5200, "这个APP到底好不好用")},
       {{0, 2600, "嗯，知道了"}, {2600, 5200, "这个APP到底好不好用"}}},
      {"a long line read back and forth with one character misread is one cue",
       {piece(0, 900, "这个问题比我们想象的还要复杂"),
        piece(900, 1300, "这个问题此我们想象的还要复杂"),
        piece(1300, 2000, "这个问题比我们想象的还要复杂"),
        piece(2000, 2200, "这个问题此我们想象的还要复杂"),
        piece(2200, 2600, "这个问题比我们想象的还要复杂")},
       {{0, 2600, "这个问题比我们想象的还要复杂"}}},
      {"a long line misread for a while inside it is one cue",
       {piece(9000, 9520, "请大家注意安全"), piece(9520, 10000, "请太家注意安全"),
        piece(10000, 11200, "请大家注意安全")},
       {{9000, 11200, "请大家注意安全"}}},
      {"a long line changed by one character that stays is another line",
       {piece(0, 1280, "我们明天早上出发"), piece(1280, 1680, "你们明天早上出发"),
        piece(1760, 2400, "好的")},
       {{0, 1280, "我们明天早上出发"}, {1280, 1680, "你们明天早上出发"}, {1760, 2400, "好的"}}},
      {"a line misread while it settles, then read right for longer, is one cue",
       {piece(9000, 9520, "请太家注意安全"), piece(9520, 11200, "请大家注意安全")},
       {{9000, 11200, "请大家注意安全"}}},
      {"a stray glimpse of two frames is left out; one that a longer cue reads stays",
       {piece(0, 2000, "故事到这里就结束了"), piece(2400, 2480, "3"), piece(3000, 3080, "好的"),
        piece(4000, 5000, "好的")},
       {{0, 2000, "故事到这里就结束了"}, {3000, 3080, "好的"}, {4000, 5000, "好的"}}},
      {"two different short lines in a row stay apart",
       {piece(0, 800, "我们走吧"), piece(800, 1600, "我们走了"), piece(1600, 2400, "是的"),
        piece(2400, 3200, "好的"), piece(3200, 3320, "好")},
       {{0, 800, "我们走吧"},
        {800, 1600, "我们走了"},
        {1600, 2400, "是的"},
        {2400, 3200, "好的"},
        {3200, 3320, "好"}}},
      {"a real one-character line after a long one stays apart",
       {piece(0, 2000, "我们走吧"), piece(2000, 2120, "走"), piece(2120, 2240, "我们")},
       {{0, 2000, "我们走吧"}, {2000, 2120, "走"}, {2120, 2240, "我们"}}},
      {"a line repeated after a gap stays two cues, a near-copy too",
       {piece(0, 2000, "请大家注意安全"), piece(2080, 4000, "请大家注意安全"),
        piece(4040, 4160, "请太家注意安全")},
       {{0, 2000, "请大家注意安全"},
        {2080, 4000, "请大家注意安全"},
        {4040, 4160, "请太家注意安全"}}},
      {"a short line read a few frames wrong is one cue; longer, it is another line",
       {piece(0, 1000, "来吧走吧"), piece(1000, 1120, "来巴走吧"), piece(1200, 2000, "来吧走吧"),
        piece(2000, 2800, "来巴走吧")},
       {{0, 1120, "来吧走吧"}, {1200, 2000, "来吧走吧"}, {2000, 2800, "来巴走吧"}}},
  };
  for (const HeldCase& c : cases) {
    // A wrong cue count ends only this call, so the remaining cases still run.
    expect_cues(join_held_lines(c.pieces, frame), c.expected, c.name);
  }
}

// In the five-reading case the text with 论 gathers 160 + 400 + 800 + 640 = 2000 ms and the one
// with a space 2040. That lead is not more than one frame, so the longer text stays.
TEST(BestReading, TheReadingMostTimeAgreesWith) {
  // A partial reading counts for the whole one; a stray line counts for nothing but itself.
  const double frame = 40;
  // The whole line gets 400 + 900 = 1300 ms, its part only its own 900.
  EXPECT_EQ(best_reading({{"知道了", 900}, {"嗯，知道了", 400}}, frame), "嗯，知道了");
  EXPECT_EQ(best_reading({{"时间过得真快", 900}, {"路\n时间过得真快", 400}}, frame),
            "时间过得真快");
  EXPECT_EQ(best_reading({{"我们出发吧", 500}, {"我们出发巴", 300}, {"我们出发吧", 100}}, frame),
            "我们出发吧");
  // The times tie, so the later reading replaces the first by having fewer lines.
  EXPECT_EQ(best_reading({{"第一行\n第二行", 500}, {"第一行", 500}}, frame), "第一行");
  // Within a frame, the reading that holds more of the line: the gap read as a space lost 论.
  EXPECT_EQ(best_reading({{"什么都不要", 400},
                          {"生什么都不要", 800},
                          {"无论发生什么都不要", 160},
                          {"无 发生什么都不要", 200},
                          {"发生什么都不要", 640}},
                         frame),
            "无论发生什么都不要");
  // More than a frame apart, the time decides.
  EXPECT_EQ(best_reading({{"我们出发吧", 200}, {"我们出发巴吧", 150}}, frame), "我们出发吧");
}

}  // namespace
}  // namespace subtext::batch
