/*
 * Checks which batches check_outputs refuses, down to the wording, and that checked_inputs gives
 * the refusal to every share alike. The first two tests go through refusal, which turns a thrown
 * Error into its text, so accepted and refused batches are compared in the same way. The last test
 * makes real directories and runs each share of several splits one after another in this process,
 * counting how often every file is handed out.
 */
#include "pipeline/outputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/error.h"
#include "testing/temp_dir.h"

namespace subtext::batch {
namespace {

// The error check_outputs throws for the inputs of `settings`, or "" when it throws none.
std::string refusal(const BatchSettings& settings) {
  // batch_inputs runs inside the try as well, so an Error from listing the inputs would also come
  // back as the refusal.
  try {
    check_outputs(settings, batch_inputs(settings));
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(OutputPaths, RefusesTwoVideosWritingOneFileAndADirectoryItCannotWriteInto) {
  subtext::testing::TempDir dir;
  subtext::testing::write_file(dir.file("plain"), "");
  struct Case {
    std::vector<std::string> videos;
    std::string output_dir;
    std::string refusal;
  };
  // The output name drops the video's folder and extension, so a/x.mp4 and b/x.mkv meet in
  // ./x.srt. In the third case c.mp4 stands between the two that collide, and the message still
  // gives each name as it was spelled. None of these videos is created: the outcome must not
  // depend on their being there.
  const Case cases[] = {
      {{"a/x.mp4", "b/y.mkv"}, ".", ""},
      {{"a/x.mp4", "b/x.mkv"}, ".", "a/x.mp4 and b/x.mkv would both write ./x.srt"},
      {{"x.mp4", "c.mp4", "./x.mp4"},
       dir.path(),
       "x.mp4 and ./x.mp4 would both write " + dir.path() + "/x.srt"},
      {{"x.mp4"},
       "/nonexistent/dir",
       "cannot write into --output-dir /nonexistent/dir: No such file or directory"},
      {{"x.mp4"},
       dir.file("plain"),
       "cannot write into --output-dir " + dir.file("plain") + ": not a directory"},
  };
  for (const Case& c : cases) {
    BatchSettings settings;
    settings.videos = c.videos;
    settings.output_dir = c.output_dir;
    EXPECT_EQ(refusal(settings), c.refusal) << c.videos.back();
  }
}

TEST(OutputPaths, StandardOutputAndOneFileNeedNoOutputDir) {
  BatchSettings settings;
  settings.videos = {"a.mp4"};
  settings.output_dir = "/nonexistent";  // not used with -o
  for (const char* output : {"-", "x.srt"}) {
    settings.output_file = output;
    EXPECT_EQ(refusal(settings), "") << output;
  }
}

// Two videos that would write one file are refused in every share, whichever shares they fall
// in; videos whose outputs differ are each read in exactly one share.
TEST(OutputPaths, SharesRefuseACollisionInAnyShare) {
  struct Layout {
    const char* what;
    std::vector<std::string> files;  // below lib/
    bool recursive;
    const char* refusal;  // "" when every share is accepted
  };
  const Layout layouts[] = {
      {"one name, two containers",
       {"a.mp4", "a.mkv", "b.mp4", "c.mp4"},
       false,
       "would both write out/a.srt"},
      {"one name in any case of extension",
       {"film.MP4", "film.mts", "x.mp4"},
       false,
       "would both write out/film.srt"},
      {"one name in a subfolder",
       {"s1/e1.mp4", "s1/e1.webm", "e1.mp4"},
       true,
       "would both write out/s1/e1.srt"},
      {"one name in two subfolders", {"s1/e1.mp4", "s2/e1.mp4", "e1.mp4"}, true, ""},
  };
  for (const Layout& layout : layouts) {
    subtext::testing::TempDir dir;
    for (const std::string& file : layout.files) {
      // A name such as s1/e1.mp4 needs lib/s1 to exist before the file can be written.
      std::filesystem::create_directories(
          std::filesystem::path(dir.file("lib/" + file)).parent_path());
      subtext::testing::write_file(dir.file("lib/" + file), "x");
    }
    std::map<std::string, int> read;
    // No layout has more than four files, so with five shares at least one share is empty; it must
    // report the collision too.
    for (int64_t count : {2, 3, 5}) {
      for (int64_t k = 1; k <= count; ++k) {
        BatchSettings settings;
        settings.videos = {dir.file("lib")};
        settings.output_dir = "out";
        settings.recursive = layout.recursive;
        settings.shard = {k, count};
        std::string message;
        try {
          // A refused share throws before the loop body runs and so adds nothing to the counts,
          // which run on over all three splits.
          for (const Input& input : checked_inputs(settings)) ++read[input.key];
        } catch (const Error& e) {
          message = e.what();
        }
        if (*layout.refusal == 0) {
          EXPECT_EQ(message, "") << layout.what << ", share " << k << "/" << count;
        } else {
          EXPECT_NE(message.find(layout.refusal), std::string::npos)
              << layout.what << ", share " << k << "/" << count << ": " << message;
        }
      }
    }
    if (*layout.refusal == 0) {
      // Each of the three splits hands the file out once, which makes 3; one split leaving it out
      // would give 2.
      for (const std::string& file : layout.files) EXPECT_EQ(read[file], 3) << file;
    }
  }
}

}  // namespace
}  // namespace subtext::batch
