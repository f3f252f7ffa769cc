#include "pipeline/run_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/error.h"
#include "testing/temp_dir.h"

namespace subtext::batch {
namespace {

using subtext::testing::read_file;
using subtext::testing::TempDir;
using subtext::testing::write_file;
using Lines = std::optional<std::vector<std::string>>;

// Reads "line <n>" for the n-th picture it is given; its memory is the count and the picture
// of the first read, and recall takes them back.
class CountingEngine : public OcrEngine {
 public:
  Lines read(const cv::Mat&) override {
    ++count;
    if (count == 2) return std::nullopt;  // a refusal is recorded as such
    return std::vector<std::string>{"line " + std::to_string(count)};
  }
  Memory memory() const override { return {std::to_string(count), {0}}; }
  void recall(const Memory& memory, const std::map<size_t, cv::Mat>& pictures) override {
    recalled = memory.text;
    count = std::stoi(memory.text);
    first_shade = pictures.at(0).at<cv::Vec3b>(0, 0)[0];
  }
  int count = 0;
  std::string recalled;
  int first_shade = -1;
};

cv::Mat picture(int shade) { return cv::Mat(20, 80, CV_8UC3, cv::Scalar::all(shade)); }

class RunStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.file("film.mp4"), "not really a video, but bytes to know it by");
    write_file(dir.file("other.mp4"), "another video's bytes");
    settings.every_s = 0.5;
  }
  // Reads `count` pictures (shades 10, 20, ...) through a state, from the `first`-th on.
  std::vector<Lines> read_some(RunState& state, int first, int count) {
    std::vector<Lines> readings;
    for (int i = first; i < first + count; ++i) readings.push_back(state.read(picture(10 * i)));
    return readings;
  }
  std::string path() const { return dir.file("film.srt.state"); }
  nlohmann::json key() const { return state_key(dir.file("film.mp4"), settings); }

  TempDir dir;
  BatchSettings settings;
};

TEST_F(RunStateTest, ResumedReadingsAreTheRecordedOnesThenTheEngineGoesOn) {
  std::vector<Lines> first_run;
  {
    CountingEngine engine;
    RunState state(engine, path(), key(), false);
    first_run = read_some(state, 1, 3);
    state.note_stop(1500);
  }
  // A kill while a line was being written leaves it cut off.
  write_file(path(), read_file(path()) + "{\"lines\":[\"li");

  CountingEngine engine;
  RunState state(engine, path(), key(), true);
  EXPECT_EQ(state.restored(), 3u);
  EXPECT_EQ(read_some(state, 1, 3), first_run);
  EXPECT_EQ(engine.count, 3);  // not read again: its memory came back with the last one
  EXPECT_EQ(engine.recalled, "3");
  EXPECT_EQ(engine.first_shade, 10);  // the picture of the first replayed read
  EXPECT_EQ(read_some(state, 4, 1), (std::vector<Lines>{std::vector<std::string>{"line 4"}}));

  CountingEngine again;
  RunState third(again, path(), key(), true);
  EXPECT_EQ(third.restored(), 4u);
  EXPECT_EQ(read_some(third, 1, 4)[3], Lines(std::vector<std::string>{"line 4"}));
  third.remove();
  EXPECT_FALSE(subtext::testing::file_exists(path()));
}

TEST_F(RunStateTest, WithoutResumeAnOldFileIsReplacedAtTheFirstReading) {
  {
    CountingEngine engine;
    RunState state(engine, path(), key(), false);
    read_some(state, 1, 3);
  }
  CountingEngine engine;
  RunState fresh(engine, path(), key(), false);
  EXPECT_EQ(fresh.restored(), 0u);
  read_some(fresh, 1, 1);
  CountingEngine later;
  EXPECT_EQ(RunState(later, path(), key(), true).restored(), 1u);
}

// The state file follows the rule of every file written whole (write_whole_file): new, it
// gets 0644 less the umask; replaced or resumed, it keeps its mode.
TEST_F(RunStateTest, KeepsTheModeOfTheFileItReplaces) {
  auto mode_of = [&] {
    struct stat info {};
    return stat(path().c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
  };
  const mode_t was = umask(077);
  {
    CountingEngine engine;
    RunState state(engine, path(), key(), false);
    read_some(state, 1, 2);
  }
  EXPECT_EQ(mode_of(), 0600);
  ASSERT_EQ(chmod(path().c_str(), 0640), 0);
  {
    CountingEngine engine;
    RunState resumed(engine, path(), key(), true);
    read_some(resumed, 1, 3);
  }
  EXPECT_EQ(mode_of(), 0640);
  {
    CountingEngine engine;
    RunState fresh(engine, path(), key(), false);
    read_some(fresh, 1, 1);
  }
  EXPECT_EQ(mode_of(), 0640);
  umask(was);
}

struct StaleCase {
  const char* name;
  std::string content;  // of the state file; empty: recorded by a run with the key below
  std::string video;    // the video resumed
  double every_s;       // the setting resumed with
  int shift;            // added to the shades of the pictures the resumed run reads
  const char* message;  // part of the error
};

// A video's name is bytes: whatever they are, the state file made for it is its own.
TEST_F(RunStateTest, AnyNameResumesItsOwnFile) {
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"ASCII", "film.mp4"},
      {"UTF-8", "\xE5\xAD\x97\xE5\xB9\x95.mp4"},
      {"Latin-1", "caf\xE9.mp4"},
      {"a byte UTF-8 never holds", "\xFF\xFE.mp4"},
      {"a cut-off character", "a\xE5\xAD.mp4"},
  };
  for (const auto& c : cases) {
    const std::string video = dir.file(c.name);
    write_file(video, "the bytes of " + c.name);
    const std::string state_file = video + ".srt.state";
    {
      CountingEngine engine;
      RunState state(engine, state_file, state_key(video, settings), false);
      read_some(state, 1, 2);
    }
    CountingEngine engine;
    try {
      RunState state(engine, state_file, state_key(video, settings), true);
      EXPECT_EQ(state.restored(), 2u) << c.what;
    } catch (const Error& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
    }
  }
}

TEST_F(RunStateTest, AStaleOrForeignFileIsAnErrorNamingIt) {
  const std::vector<StaleCase> cases = {
      {"other video", "", "other.mp4", 0.5, 0, "belongs to another video"},
      {"other settings", "", "film.mp4", 1, 0,
       "was made with other settings (every: 0.5 there, 1.0 here)"},
      {"other pictures", "", "film.mp4", 0.5, 5, "its reading 1 was of another picture"},
      {"not JSON", "hello\n", "film.mp4", 0.5, 0, "is not one subtext-batch writes"},
      {"not ours", "{\"a\":1}\n", "film.mp4", 0.5, 0, "is not one subtext-batch writes"},
      {"no whole line", "{\"subtext-batch state\"", "film.mp4", 0.5, 0, "is not one"},
      {"other version",
       R"({"subtext-batch state":1,"version":"subtext-batch 0.1"})"
       "\n",
       "film.mp4", 0.5, 0, "was written by \"subtext-batch 0.1\""},
  };
  for (const StaleCase& c : cases) {
    if (c.content.empty()) {
      CountingEngine engine;
      RunState state(engine, path(), key(), false);
      read_some(state, 1, 2);
    } else {
      write_file(path(), c.content);
    }
    const std::string before = read_file(path());
    BatchSettings resumed = settings;
    resumed.every_s = c.every_s;
    CountingEngine engine;
    try {
      RunState state(engine, path(), state_key(dir.file(c.video), resumed), true);
      for (int i = 1; i <= 2; ++i) state.read(picture(10 * i + c.shift));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("the state file " + path()), std::string::npos) << c.name;
      EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
      EXPECT_NE(message.find("remove it, or run without --resume"), std::string::npos) << message;
    }
    EXPECT_EQ(read_file(path()), before) << c.name;  // left as it was
  }
}

// The language is one of the settings a state file is made for, either way round.
TEST_F(RunStateTest, AFileOfAnotherLanguageIsAnError) {
  BatchSettings english = settings;
  english.languages = parse_languages("eng");
  const std::pair<const BatchSettings*, const BatchSettings*> cases[] = {{&english, &settings},
                                                                         {&settings, &english}};
  const char* const expected[] = {"(lang: \"eng\" there, none here)",
                                  "(lang: none there, \"eng\" here)"};
  for (int i = 0; i < 2; ++i) {
    {
      CountingEngine engine;
      RunState state(engine, path(), state_key(dir.file("film.mp4"), *cases[i].first), false);
      read_some(state, 1, 2);
    }
    CountingEngine engine;
    try {
      RunState state(engine, path(), state_key(dir.file("film.mp4"), *cases[i].second), true);
      ADD_FAILURE() << expected[i] << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(expected[i]), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace subtext::batch
