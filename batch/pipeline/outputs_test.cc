#include "pipeline/outputs.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "testing/temp_dir.h"

namespace subtext::batch {
namespace {

// The error check_outputs throws for the inputs of `settings`, or "" when it throws none.
std::string refusal(const BatchSettings& settings) {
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

}  // namespace
}  // namespace subtext::batch
