// subtext-batch where somebody watches it: the progress line on a terminal, and the preview
// window, where q pressed through the X server ends a video early.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>

#include "testing/test_support.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace subtext::batch {
namespace {

using subtext::testing::ProcessResult;
using subtext::testing::TempDir;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

class InteractiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    videos_ = new TempDir();
    const std::vector<testing::ShownLine> lines = {
        {"第一句", 0.3, 5.0}, {"第二句", 10.0, 15.0}, {"第三句", 30.0, 35.0}};
    testing::VideoLook look;
    look.seconds = 40;
    // The preview's video moves, so that every sample is read and q comes long before its
    // end; the others are about what is shown, not about reading, and stand still.
    testing::render_video(videos_->file("moving.mp4"), look, lines);
    look.background = "smptebars";
    testing::render_video(videos_->file("long.mp4"), look, lines);
  }
  static void TearDownTestSuite() { delete videos_; }

  // Runs subtext-batch with a terminal for its streams, through script(1), which copies
  // what the terminal shows to its own output.
  ProcessResult run_on_terminal(const std::string& options) {
    const std::string command =
        quoted(BATCH_EXE) + " " + options + " -o out.srt " + quoted(videos_->file("long.mp4"));
    return subtext::testing::run_process("/usr/bin/script", {"-qefc", command, "/dev/null"},
                                         out.path(), "", subtext::testing::current_environment(),
                                         300);
  }

  static TempDir* videos_;
  TempDir out;
};

TempDir* InteractiveTest::videos_ = nullptr;

TEST_F(InteractiveTest, AProgressLineUpdatesInPlaceOnATerminal) {
  const ProcessResult r = run_on_terminal("");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Each update starts over the same line: carriage return, then erase to the line's end.
  static const std::regex update(
      "\r\033\\[K[^\r]*/long\\.mp4: (\\d+)% \\d+:\\d\\d elapsed(, \\d+:\\d\\d left)?");
  std::vector<int> percents;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), update);
       it != std::sregex_iterator(); ++it) {
    percents.push_back(std::stoi((*it)[1]));
  }
  ASSERT_FALSE(percents.empty()) << r.out;
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << r.out;
  EXPECT_NE(r.out.find(" left"), std::string::npos) << r.out;
  // The line is wiped before the summary, which stands on a line of its own.
  const std::string summary = "\r\033[K" + videos_->file("long.mp4") + ": 3 subtitles, ";
  EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
}

TEST_F(InteractiveTest, QuietShowsNothingOnATerminal) {
  const ProcessResult r = run_on_terminal("--quiet");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testing::read_back_cues(out.file("out.srt")).size(), 3u);
}

TEST_F(InteractiveTest, QInThePreviewEndsTheVideoAndWritesWhatWasRead) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  // The key goes to the focused window through the X server, as a user's would.
  auto presser = std::async(std::launch::async, [] {
    return std::system(
        "timeout 60 xdotool search --sync --onlyvisible --name '^image$' windowfocus --sync "
        "key q >/dev/null 2>&1");
  });
  const ProcessResult r = subtext::testing::run_process(
      BATCH_EXE, {"--preview", "-o", "out.srt", videos_->file("moving.mp4")}, out.path(), "",
      subtext::testing::current_environment(), 300);
  EXPECT_EQ(presser.get(), 0);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"((\d+) samples)"))) << r.out;
  EXPECT_LT(std::stoi(m[1]), 80) << "q must end the video before its end: " << r.out;
  // What was read until then is written, a whole file that a subtitle parser reads (when q
  // came before the first subtitle, an empty one).
  ASSERT_TRUE(subtext::testing::file_exists(out.file("out.srt")));
  if (!subtext::testing::read_file(out.file("out.srt")).empty()) {
    EXPECT_NO_THROW(testing::read_back_cues(out.file("out.srt")));
  }
}

}  // namespace
}  // namespace subtext::batch
