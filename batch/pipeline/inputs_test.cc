/*
 * Checks how the batch's list of videos is built and split: the share computed from a key, the
 * names taken for videos, and the listing of real directories in a temporary tree. The directory
 * tests go through batch_inputs and then check_outputs or in_share, the same steps a run takes.
 * The files hold a single letter, since listing goes by name and file type and never reads
 * content.
 */
#include "pipeline/inputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/error.h"
#include "pipeline/outputs.h"
#include "testing/temp_dir.h"

namespace subtext::batch {
namespace {

using subtext::testing::TempDir;

// The shares must not change between builds, machines or releases: a rerun of a share after an
// upgrade must pick the same videos. The values are those of any SHA-256, e.g.
// int.from_bytes(hashlib.sha256(key).digest()[:8], "big") % count + 1 in Python.
TEST(ShardOf, StableValues) {
  EXPECT_EQ(shard_of("a.mp4", 3), 2);
  EXPECT_EQ(shard_of("series/s01e01.mkv", 8), 8);
  // With one share the remainder is always 0, so every key falls in share 1.
  EXPECT_EQ(shard_of("a.mp4", 1), 1);
}

// The names are fixed, so the counts are the same in every run and the tolerance of 100 around
// 1000 cannot make the test flaky.
TEST(ShardOf, SharesAreRoughlyEven) {
  std::map<int64_t, int> counts;
  for (int i = 0; i < 3000; ++i) ++counts[shard_of("film" + std::to_string(i) + ".mp4", 3)];
  ASSERT_EQ(counts.size(), 3u);
  for (const auto& [share, count] : counts) EXPECT_NEAR(count, 1000, 100) << share;
}

TEST(IsVideoName, Extensions) {
  for (const char* name : {"a.mp4", "B.MKV", "c.d.webm", "e.ts", "f.Mov"}) {
    EXPECT_TRUE(is_video_name(name)) << name;
  }
  // Covers a name without a dot, a name that is only an extension, a video extension that is not
  // the last one, and an empty extension.
  for (const char* name : {"a.srt", "mp4", ".mp4", "a.mp4.part", "notes.txt", "a."}) {
    EXPECT_FALSE(is_video_name(name)) << name;
  }
}

// Builds a tree with videos at three depths, a text file, a hidden file and a video inside a
// hidden folder, so that each rule of the listing has something to leave out.
class BatchInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"lib/b.mp4", "lib/a.mkv", "lib/notes.txt", "lib/s1/c.mp4",
                             "lib/s1/deep/d.webm", "lib/.hidden/e.mp4", "lib/.f.mp4"}) {
      std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
      subtext::testing::write_file(dir.file(name), "x");
    }
  }
  std::vector<std::string> keys(const std::vector<Input>& inputs) {
    std::vector<std::string> k;
    // An error is appended to its key, so an unexpected one breaks the comparison of the lists
    // instead of going unnoticed.
    for (const Input& i : inputs) k.push_back(i.key + (i.error.empty() ? "" : " !" + i.error));
    return k;
  }
  TempDir dir;
};

TEST_F(BatchInputsTest, DirectoriesGiveTheirVideosSortedWithOutputsBelowTheOutputDir) {
  BatchSettings s;
  // given.avi is never created: a path that is not a directory is listed without being looked for,
  // and stays after the directory's videos because arguments keep their order.
  s.videos = {dir.file("lib"), "given.avi"};
  s.output_dir = "out";
  const std::vector<Input> flat = batch_inputs(s);
  EXPECT_EQ(keys(flat), (std::vector<std::string>{"a.mkv", "b.mp4", "given.avi"}));
  EXPECT_EQ(flat[0].video, dir.file("lib") + "/a.mkv");
  EXPECT_EQ(flat[0].output, "out/a.srt");
  EXPECT_EQ(flat[2].output, "out/given.srt");

  // The same settings with recursion and another format: the subfolders now appear in both key and
  // output, and the extension follows the format.
  s.recursive = true;
  s.format = Format::vtt;
  const std::vector<Input> deep = batch_inputs(s);
  EXPECT_EQ(keys(deep), (std::vector<std::string>{"a.mkv", "b.mp4", "s1/c.mp4", "s1/deep/d.webm",
                                                  "given.avi"}));
  EXPECT_EQ(deep[3].output, "out/s1/deep/d.vtt");
}

TEST_F(BatchInputsTest, ProblemsComeBackAsErrors) {
  std::filesystem::create_directories(dir.file("empty"));
  subtext::testing::write_file(dir.file("lib/b.webm"), "x");
  BatchSettings s;
  s.videos = {dir.file("empty"), dir.file("lib")};
  const std::vector<Input> inputs = batch_inputs(s);
  // One entry for the empty directory, then a.mkv, b.mp4 and b.webm; the videos in s1 are left out
  // without --recursive.
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs[0].error, "holds no video files (--recursive reads its subfolders)");
  EXPECT_EQ(inputs[2].key, "b.mp4");
  EXPECT_EQ(inputs[2].error, "");
  // b.mp4 and b.webm would write one file: the batch is refused before anything is read.
  EXPECT_EQ(inputs[3].key, "b.webm");
  EXPECT_EQ(inputs[3].output, inputs[2].output);
  // Caught by hand because the message matters: it must name both videos, the earlier one first.
  try {
    check_outputs(s, inputs);
    ADD_FAILURE() << "two videos with one output accepted";
  } catch (const subtext::Error& e) {
    EXPECT_NE(std::string(e.what()).find(dir.file("lib") + "/b.mp4 and " + dir.file("lib") +
                                         "/b.webm would both write"),
              std::string::npos)
        << e.what();
  }
}

// The shares of a directory's videos do not depend on where it is mounted, and together they
// are the whole batch, each video once.
TEST_F(BatchInputsTest, SharesSplitTheBatchTheSameWayWherever) {
  std::filesystem::copy(dir.file("lib"), dir.file("elsewhere"),
                        std::filesystem::copy_options::recursive);
  BatchSettings s;
  s.recursive = true;
  std::map<std::string, int> seen;
  for (int64_t k = 1; k <= 3; ++k) {
    s.shard = {k, 3};
    s.videos = {dir.file("lib")};
    const std::vector<std::string> here = keys(in_share(batch_inputs(s), s.shard));
    // The trailing slash must not change the keys, or the same video would land in another share.
    s.videos = {dir.file("elsewhere") + "/"};
    EXPECT_EQ(keys(in_share(batch_inputs(s), s.shard)), here);
    for (const std::string& key : here) ++seen[key];
  }
  // A count of 1 for each key shows that no video is lost and none is in two shares.
  EXPECT_EQ(seen, (std::map<std::string, int>{
                      {"a.mkv", 1}, {"b.mp4", 1}, {"s1/c.mp4", 1}, {"s1/deep/d.webm", 1}}));
}

}  // namespace
}  // namespace subtext::batch
