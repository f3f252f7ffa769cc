// Copies made by the real ffmpeg of small videos rendered here, read back with ffprobe.
#include "serve/playable_copies.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/error.h"
#include "testing/temp_dir.h"

namespace subtext::batch::serve {
namespace {

namespace fs = std::filesystem;
using subtext::testing::TempDir;

// The output of a shell command (the test's own, with paths it made).
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) pclose(pipe);
  return out;
}

// Two seconds of testsrc2 with a tone, in `codecs` ("-c:v ... -c:a ...") at `path`.
void render(const fs::path& path, const std::string& codecs) {
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x180:r=25:d=2 -f lavfi "
      "-i sine=d=2 -shortest " +
      codecs + " '" + path.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Asks for the copy as the server does, from a request's thread that ends at once, and then
// again until it is made.
Playable wait_until_made(PlayableCopies& copies, const fs::path& video) {
  std::thread([&] { copies.playable(video); }).join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    Playable state = copies.playable(video);
    if (state.ready || !state.error.empty() || std::chrono::steady_clock::now() > deadline) {
      return state;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Runs the test with TMPDIR in a folder of its own, so that the copies' folder can be found.
class PlayableCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_);
    previous_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", previous_.c_str(), 1);
  }
  size_t entries(const fs::path& dir) const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  TempDir videos_;
  TempDir temps_;
  fs::path temp_ = fs::path(temps_.path()) / "tmp";
  std::string previous_;
};

TEST_F(PlayableCopiesTest, RemuxesOrTranscodesIntoAPrivateFolderRemovedAtClose) {
  struct Case {
    const char* name;
    const char* codecs;
    Playback how;
    const char* streams;  // of the copy, as ffprobe names them
  };
  const Case cases[] = {
      {"direct.mp4", "-c:v libx264 -preset ultrafast -c:a aac", Playback::kDirect, ""},
      {"remux.ts", "-c:v libx264 -preset ultrafast -c:a aac", Playback::kRemux, "h264,aac,"},
      {"remux.mkv", "-c:v libx264 -preset ultrafast -c:a ac3", Playback::kRemux, "h264,aac,"},
      {"transcode.avi", "-c:v mpeg4 -c:a libmp3lame", Playback::kTranscode, "h264,aac,"},
      {"transcode.ts", "-c:v mpeg2video -c:a mp2", Playback::kTranscode, "h264,aac,"},
      {"remux.webm.mkv", "-c:v libvpx -deadline realtime -c:a aac", Playback::kRemux, "vp8,opus,"},
  };
  PlayableCopies copies;
  for (const Case& c : cases) {
    const fs::path video = fs::path(videos_.path()) / c.name;
    render(video, c.codecs);
  }
  const size_t beside = entries(videos_.path());
  for (const Case& c : cases) {
    const fs::path video = fs::path(videos_.path()) / c.name;
    const Playable state = wait_until_made(copies, video);
    ASSERT_TRUE(state.ready) << c.name << ": " << state.error;
    EXPECT_EQ(state.plan.how, c.how) << c.name;
    if (c.how == Playback::kDirect) {
      EXPECT_EQ(state.file, video);
      continue;
    }
    EXPECT_EQ(state.file.parent_path().parent_path(), temp_) << c.name;
    EXPECT_EQ(fs::status(state.file.parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    const std::string probed =
        output_of("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                  state.file.string() + "' | tr '\\n' ,");
    EXPECT_EQ(probed, c.streams) << c.name;
    const double seconds =
        std::stod(output_of("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                            state.file.string() + "'"));
    EXPECT_NEAR(seconds, 2, 0.15) << c.name;
    // An MP4 copy is indexed by its fragments, a WebM copy only plays whole.
    const bool mp4 = state.plan.container == "mp4";
    EXPECT_EQ(!state.growing.empty(), mp4) << c.name;
    EXPECT_EQ(state.fragments.fragments.empty(), !mp4) << c.name;
    // Asked again, the same copy: nothing is made twice.
    EXPECT_EQ(copies.playable(video).file, state.file);
  }
  EXPECT_EQ(entries(videos_.path()), beside) << "nothing written beside the videos";
  EXPECT_EQ(entries(temp_), 1u);
  copies.close();
  EXPECT_EQ(entries(temp_), 0u) << "the copies' folder is removed";
}

// A minute of an old AVI: the copy plays from its first fragments while ffmpeg makes the rest,
// which the index finds as they come, one each 2 s, up to the key frames of the whole copy.
TEST_F(PlayableCopiesTest, ATranscodedCopyPlaysFromItsFirstFragmentsWhileMade) {
  const fs::path video = fs::path(videos_.path()) / "episode.avi";
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=640x360:r=25:d=60 -f lavfi "
      "-i sine=d=60 -shortest -c:v mpeg4 -c:a libmp3lame '" +
      video.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  PlayableCopies copies;
  std::thread([&] { copies.playable(video); }).join();
  Playable state;
  size_t seen_while_made = 0;  // most fragments seen before the copy was whole
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state = copies.playable(video);
    if (!state.ready) seen_while_made = std::max(seen_while_made, state.fragments.fragments.size());
  } while (!state.ready && state.error.empty() && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(state.ready) << state.error;
  EXPECT_GT(seen_while_made, 0u) << "no fragment could play before the copy was whole";
  EXPECT_NEAR(state.seconds, 60, 0.1);
  EXPECT_TRUE(fs::equivalent(state.growing, state.file)) << "the whole copy is the growing one";
  const std::string keys = output_of(
      "ffprobe -v error -select_streams v -skip_frame nokey -show_entries frame=pts_time "
      "-of csv=p=0 '" +
      state.file.string() + "' | tr -d , | tr '\\n' ' '");
  // The player's times are those of the pictures shown, a frame or two after the fragment's
  // first decode time.
  std::istringstream shown(keys);
  size_t n = 0;
  for (double seconds; shown >> seconds; ++n) {
    ASSERT_LT(n, state.fragments.fragments.size()) << keys;
    const double decoded = state.fragments.fragments[n].seconds;
    EXPECT_TRUE(decoded <= seconds && seconds - decoded < 0.2) << decoded << " for " << seconds;
    EXPECT_NEAR(decoded, 2.0 * n, 0.05);
  }
  EXPECT_EQ(n, state.fragments.fragments.size());
  EXPECT_EQ(state.fragments.codecs.substr(0, 5), "avc1.");
  EXPECT_EQ(state.fragments.codecs.substr(state.fragments.codecs.find(',')), ",mp4a.40.2");
}

// The folders a server killed outright (SIGKILL) left are removed when the next one starts;
// those of servers still running, and anything else, stay.
TEST_F(PlayableCopiesTest, RemovesTheFoldersOfServersKilledOutright) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  struct Case {
    const char* name;
    std::string owner;  // the owner file's text; none when empty
    bool kept;
  };
  const Case cases[] = {
      {"subtext-serve-Kd93jQ", std::to_string(gone) + "\n", false},
      {"subtext-serve-a0TmZ2", std::to_string(getpid()) + "\n", true},
      {"subtext-serve-NoOwnr", "", true},
      {"subtext-serve-Garble", "not a process\n", true},
      {"other-XXw81b", std::to_string(gone) + "\n", true},
  };
  for (const Case& c : cases) {
    fs::create_directories(temp_ / c.name);
    subtext::testing::write_file((temp_ / c.name / "1.part.mp4").string(), "....");
    if (!c.owner.empty())
      subtext::testing::write_file((temp_ / c.name / "owner").string(), c.owner);
  }
  PlayableCopies copies;
  for (const Case& c : cases) EXPECT_EQ(fs::exists(temp_ / c.name), c.kept) << c.name;
  // The folder a server makes names it as its owner.
  const fs::path video = fs::path(videos_.path()) / "old.avi";
  render(video, "-c:v mpeg4 -an");
  const Playable state = wait_until_made(copies, video);
  ASSERT_TRUE(state.ready) << state.error;
  EXPECT_EQ(subtext::testing::read_file((state.file.parent_path() / "owner").string()),
            std::to_string(getpid()) + "\n");
}

TEST_F(PlayableCopiesTest, SaysWhyNoCopyComes) {
  const fs::path video = fs::path(videos_.path()) / "old.avi";
  render(video, "-c:v mpeg4 -an");
  const fs::path text = fs::path(videos_.path()) / "notes.ts";
  subtext::testing::write_file(text.string(), "not a video\n");
  PlayableCopies copies;
  try {
    copies.playable(text);
    ADD_FAILURE() << "a text file was taken for a video";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("notes.ts"), std::string::npos) << e.what();
  }
  // Without the ffmpeg program.
  const std::string path = std::getenv("PATH");
  setenv("PATH", temp_.c_str(), 1);
  const Playable state = wait_until_made(copies, video);
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(state.ready);
  EXPECT_EQ(state.error, "playing old.avi here needs the ffmpeg program (apt install ffmpeg)");
  copies.close();
  EXPECT_EQ(entries(temp_), 0u);
}

}  // namespace
}  // namespace subtext::batch::serve
