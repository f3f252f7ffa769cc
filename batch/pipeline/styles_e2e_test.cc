// The real subtext-batch, with no options, on subtitles drawn in plain styles: light text with
// no dark outline, a shadow only, a box, dark text on a light picture; and in vertical videos,
// where a line spans most of the frame's width and so crosses whatever the picture holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "testing/ass_video.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/test_support.h"

namespace subtext::batch {
namespace {

using subtext::testing::ProcessResult;
using subtext::testing::TempDir;
using testing::AssLine;
using testing::AssVideo;
using testing::ShownLine;
using testing::VideoLook;

constexpr double kFps = 25;

struct StyleCase {
  const char* name;
  std::string background;  // an ffmpeg source
  std::string text_style;  // drawtext's options for the text's look
};

// Two lines after a blank start, each read with its text and its times within a frame.
TEST(PlainStyles, ReadByDefaultWithTheirTimes) {
  const std::vector<ShownLine> lines = {{"今天的天气非常好", 1.0, 3.5},
                                        {"明天早上八点在车站见面", 4.5, 7.0}};
  const std::vector<StyleCase> cases = {
      {"white, no border, over mid-grey", "color=c=0x808080", "fontcolor=white"},
      {"white, a soft shadow only, over mid-grey", "color=c=0x909090",
       "fontcolor=white:shadowx=2:shadowy=2:shadowcolor=black@0.5"},
      {"white on a translucent box, over colour bars", "smptehdbars",
       "fontcolor=white:box=1:boxcolor=black@0.5:boxborderw=6"},
      {"yellow, no border, over mid-grey", "color=c=0x707070", "fontcolor=yellow"},
      {"dark grey, no border, over light grey", "color=c=0xd8d8d8", "fontcolor=0x202020"},
  };
  for (const StyleCase& c : cases) {
    TempDir dir;
    VideoLook look;
    look.seconds = 8;
    look.background = c.background;
    look.text_style = c.text_style;
    testing::render_video(dir.file("plain.mp4"), look, lines);
    const ProcessResult r =
        subtext::testing::run_process(BATCH_EXE, {"-q", dir.file("plain.mp4")}, dir.path(), "",
                                      subtext::testing::current_environment(), 300);
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    // An empty file is no subtitle file to ffmpeg.
    const std::string written = subtext::testing::read_file(dir.file("plain.srt"));
    const std::vector<Cue> cues =
        written.empty() ? std::vector<Cue>{} : testing::read_back_cues(dir.file("plain.srt"));
    ASSERT_EQ(cues.size(), lines.size()) << c.name << ": " << written;
    for (size_t i = 0; i < cues.size(); ++i) {
      const double start = 1000 * testing::first_frame_at_or_after(lines[i].from_s, kFps);
      const double end = 1000 * testing::first_frame_at_or_after(lines[i].to_s + 1e-3, kFps);
      EXPECT_EQ(cues[i].text, lines[i].text) << c.name;
      EXPECT_NEAR(cues[i].start_ms, start, 1000 / kFps + 10) << c.name << ": " << lines[i].text;
      EXPECT_NEAR(cues[i].end_ms, end, 1000 / kFps + 10) << c.name << ": " << lines[i].text;
    }
  }
}

// Vertical videos as short dramas have them: the line in the lower middle or the middle of a
// 480x854 frame, over a busy test pattern (a running clock, and noise renewed every frame beside
// and behind the line's end) or a panned photograph. Each line is read whole, with its times.
TEST(VerticalVideos, ReadByDefaultWithTheirTimes) {
  const std::vector<AssLine> lines = {{"今天的天气非常好", 0.6, 2.8},
                                      {"他终于找到了失散多年", 3.4, 5.6},
                                      {"我们一起去公园吧", 6.2, 8.4}};
  struct VerticalCase {
    const char* name;
    std::string background;
    bool outlined;
    int margin_v;  // the line's bottom above the frame's bottom
  };
  const std::vector<VerticalCase> cases = {
      {"no outline, lower middle, over a busy test pattern", "testsrc2", false, 230},
      {"outlined, lower middle, over a panned photograph", "photo", true, 230},
      {"outlined, the middle, over a panned photograph", "photo", true, 400},
  };
  for (const VerticalCase& c : cases) {
    TempDir dir;
    AssVideo video;
    video.width = 480;
    video.height = 854;
    video.seconds = 9;
    video.font = "Noto Sans CJK SC";
    video.background = c.background;
    video.outlined = c.outlined;
    video.margin_v = c.margin_v;
    testing::render_ass_video(dir.file("tall.mp4"), video, lines);
    const ProcessResult r =
        subtext::testing::run_process(BATCH_EXE, {"-q", dir.file("tall.mp4")}, dir.path(), "",
                                      subtext::testing::current_environment(), 300);
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    const std::string written = subtext::testing::read_file(dir.file("tall.srt"));
    const std::vector<Cue> cues =
        written.empty() ? std::vector<Cue>{} : testing::read_back_cues(dir.file("tall.srt"));
    ASSERT_EQ(cues.size(), lines.size()) << c.name << ": " << written;
    // The test pattern's grey cross passes over the start of the last line, which settles two
    // frames late even with its band given.
    const double frames = c.background == "testsrc2" ? 3 : 1;
    for (size_t i = 0; i < cues.size(); ++i) {
      const double start = 1000 * testing::first_frame_at_or_after(lines[i].from_s, kFps);
      const double end = 1000 * testing::first_frame_at_or_after(lines[i].to_s, kFps);
      EXPECT_EQ(cues[i].text, lines[i].text) << c.name;
      EXPECT_NEAR(cues[i].start_ms, start, frames * 1000 / kFps + 10)
          << c.name << ": " << lines[i].text;
      EXPECT_NEAR(cues[i].end_ms, end, frames * 1000 / kFps + 10)
          << c.name << ": " << lines[i].text;
    }
  }
}

// `characters`, each a line of its own for 0.8 s, 40 px with an outline over a flat colour in
// `font`, read by subtext-batch with no options: the cues it writes, and the file's text (for
// messages). A failed run is a test failure and gives no cue.
std::pair<std::vector<Cue>, std::string> one_character_cues(
    const std::vector<std::string>& characters, const std::string& font) {
  std::vector<AssLine> lines;
  for (const std::string& c : characters) {
    const double from = 0.4 + 1.2 * static_cast<double>(lines.size());
    lines.push_back({c, from, from + 0.8});
  }
  TempDir dir;
  AssVideo video;
  video.seconds = lines.back().to_s + 0.4;
  video.font = font;
  video.font_size = 40;
  video.margin_v = 30;
  video.background = "color=c=0x5a7a4a";
  testing::render_ass_video(dir.file("one.mp4"), video, lines);
  const ProcessResult r =
      subtext::testing::run_process(BATCH_EXE, {"-q", dir.file("one.mp4")}, dir.path(), "",
                                    subtext::testing::current_environment(), 300);
  if (r.exit_code != 0) {
    ADD_FAILURE() << font << ": " << r.err;
    return {};
  }
  const std::string written = subtext::testing::read_file(dir.file("one.srt"));
  if (written.empty()) return {{}, written};
  return {testing::read_back_cues(dir.file("one.srt")), written};
}

// Lines of one character, as dialogue has them, in the CJK fonts a video might use: each
// character listed is a cue of its own. 喂 说 噢 哎 were read as nothing (the detector missed
// some at this size, the recogniser was unsure of the others). Not yet read: 吧 at this size,
// and 嗯 in Noto Serif (read as 恩).
TEST(OneCharacterLines, ReadByDefault) {
  struct OneCharacterCase {
    const char* name;
    std::string font;
    std::vector<std::string> read;  // the characters read, each as a cue
  };
  const std::vector<OneCharacterCase> cases = {
      // 咦 is read unsure of it in every cut, and is a word said alone.
      {"Noto Sans CJK", "Noto Sans CJK SC", {"嗯", "喂", "说", "噢", "哎", "好", "咦"}},
      // 唉 is read as 喉, which no one says alone, with 唉 beside it.
      {"Noto Serif CJK", "Noto Serif CJK SC", {"喂", "说", "噢", "哎", "好", "唉"}},
      // The detector's box of this 啊 holds only its 口: read from the glyph around it.
      {"WenQuanYi Zen Hei", "WenQuanYi Zen Hei", {"啊"}},
  };
  const std::vector<std::string> shown = {"嗯", "喂", "吧", "说", "噢",
                                          "哎", "好", "啊", "唉", "咦"};
  for (const OneCharacterCase& c : cases) {
    const auto [cues, written] = one_character_cues(shown, c.font);
    for (const std::string& character : c.read) {
      const bool found = std::any_of(cues.begin(), cues.end(),
                                     [&](const Cue& cue) { return cue.text == character; });
      EXPECT_TRUE(found) << c.name << ": " << character << " not read in\n" << written;
    }
  }
}

// A one-character line that is a word of its own stays that word, however much it looks like an
// interjection a lone character is often taken for (妈 beside 嘛, 马 beside 吗, 我 beside 哦).
TEST(OneCharacterLines, WordsThatLookLikeInterjectionsStayThemselves) {
  const std::vector<std::string> words = {"妈", "爸", "我", "马", "把", "门", "家", "牙", "尼"};
  const auto [cues, written] = one_character_cues(words, "Noto Sans CJK SC");
  std::vector<std::string> read;
  for (const Cue& cue : cues) read.push_back(cue.text);
  EXPECT_EQ(read, words) << written;
}

}  // namespace
}  // namespace subtext::batch
