// The real subtext-batch on libass renders of subtitles in other languages, default run
// (bands found, every frame followed), read with --lang.
#include <gtest/gtest.h>

#include <sstream>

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

constexpr double kFps = 25;
// Slowly drifting dark colours, as behind most films' subtitles.
const char kCalm[] = "gradients=c0=0x1d2b3a:c1=0x3d5a6e:c2=0x6e5a40:n=3:speed=0.01:seed=5";

ProcessResult run_batch(const TempDir& dir, const std::vector<std::string>& args) {
  return subtext::testing::run_process(BATCH_EXE, args, dir.path(), "",
                                       subtext::testing::current_environment(), 600);
}

// Lines of 1.2 to 2 s with gaps between them, from 0.6 s on.
std::vector<AssLine> timed(const std::vector<std::string>& texts) {
  std::vector<AssLine> lines;
  double at = 0.6;
  for (size_t i = 0; i < texts.size(); ++i) {
    const double shown = 1.2 + 0.4 * static_cast<double>(i % 3);
    lines.push_back({texts[i], at, at + shown});
    at += shown + 0.6;
  }
  return lines;
}

// Every line read exactly, one cue each, starting and ending on its first and past its last
// frame (within a frame).
void expect_cues(const std::string& file, const std::vector<AssLine>& lines) {
  const std::vector<Cue> cues = testing::read_back_cues(file);
  ASSERT_EQ(cues.size(), lines.size()) << subtext::testing::read_file(file);
  for (size_t i = 0; i < cues.size(); ++i) {
    EXPECT_EQ(cues[i].text, lines[i].text);
    const double start = 1000 * testing::first_frame_at_or_after(lines[i].from_s, kFps);
    const double end = 1000 * testing::first_frame_at_or_after(lines[i].to_s, kFps);
    EXPECT_NEAR(cues[i].start_ms, start, 1000 / kFps + 10) << lines[i].text;
    EXPECT_NEAR(cues[i].end_ms, end, 1000 / kFps + 10) << lines[i].text;
  }
}

const std::vector<std::string> kEnglish = {
    "Nobody knows the way home.",
    "Wait! Don't open that door.",
    "It's 7:45, we're late again.",
    "Where were you on June 3rd?",
    "Yes.",
    "The train leaves at 9:15 from platform 2.",
};

struct Language {
  const char* lang;
  const char* font;
  bool soft_shadow;
  std::vector<std::string> texts;
};

class LanguagesTest : public ::testing::TestWithParam<Language> {};

TEST_P(LanguagesTest, ReadsEveryLineWithItsTimes) {
  const Language& l = GetParam();
  TempDir dir;
  // 720p over drifting colours: small lines (480p) over a bright photograph are not read
  // well yet (bench/languages.sh measures the backgrounds).
  AssVideo video;
  video.width = 1280;
  video.height = 720;
  video.font_size = 44;
  video.background = kCalm;
  video.font = l.font;
  video.soft_shadow = l.soft_shadow;
  const std::vector<AssLine> lines = timed(l.texts);
  video.seconds = lines.back().to_s + 0.8;
  testing::render_ass_video(dir.file("film.mp4"), video, lines);
  ProcessResult r = run_batch(dir, {"-q", "--lang", l.lang, "film.mp4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_cues(dir.file("film.srt"), lines);
}

INSTANTIATE_TEST_SUITE_P(
    Renders, LanguagesTest,
    ::testing::Values(
        Language{"eng", "Noto Sans", false, kEnglish},
        Language{"jpn",
                 "Noto Sans CJK JP",
                 true,
                 {"誰も帰り道を知らない。", "待って！そのドアを開けないで。", "はい。",
                  "電車は9時15分に2番線から出ます。", "今まで本当にありがとう。"}},
        // In Noto Serif CJK KR Tesseract misread a jamo in three lines of five (길 as 김).
        Language{"kor",
                 "Noto Sans CJK KR",
                 false,
                 {"아무도 집에 가는 길을 몰라요.", "잠깐! 그 문 열지 마.", "네.",
                  "기차는 9시 15분에 출발해요.", "그동안 정말 고마웠어요."}}),
    [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.lang); });

// A bilingual film: each line is read by the engine that fits its script.
TEST(Bilingual, EachLineInItsOwnScript) {
  TempDir dir;
  AssVideo video;
  video.width = 1280;
  video.height = 720;
  video.font_size = 44;
  video.background = kCalm;
  video.font = "Noto Sans CJK SC";
  const std::vector<AssLine> lines = timed({"没有人知道回家的路。", "Nobody knows the way home.",
                                            "等等！别打开那扇门。", "Wait! Don't open that door."});
  video.seconds = lines.back().to_s + 0.8;
  testing::render_ass_video(dir.file("film.mp4"), video, lines);
  ProcessResult r = run_batch(dir, {"-q", "--lang", "eng+chi", "film.mp4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_cues(dir.file("film.srt"), lines);
}

// The Chinese engine, the default, keeps the spaces between English words.
TEST(EnglishWithTheChineseEngine, KeepsTheSpacesBetweenWords) {
  TempDir dir;
  AssVideo video;
  const std::vector<AssLine> lines = timed(kEnglish);
  video.seconds = lines.back().to_s + 0.8;
  testing::render_ass_video(dir.file("film.mp4"), video, lines);
  ProcessResult r = run_batch(dir, {"-q", "film.mp4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<Cue> cues = testing::read_back_cues(dir.file("film.srt"));
  ASSERT_EQ(cues.size(), lines.size()) << subtext::testing::read_file(dir.file("film.srt"));
  // Words apart as drawn: each drawn word is found whole, between spaces, in the cue.
  int words = 0, apart = 0;
  for (size_t i = 0; i < cues.size(); ++i) {
    std::istringstream drawn(lines[i].text), read(cues[i].text);
    std::vector<std::string> read_words;
    for (std::string word; read >> word;) read_words.push_back(word);
    for (std::string word; drawn >> word; ++words) {
      apart += std::count(read_words.begin(), read_words.end(), word) > 0;
    }
  }
  EXPECT_GE(apart, words * 95 / 100) << apart << " of " << words << " words apart";
}

}  // namespace
}  // namespace subtext::batch
