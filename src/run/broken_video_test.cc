/*
 * Runs the whole extraction on damaged or odd video files and checks that it throws nothing and
 * still writes a transcript. Each case builds its file, run_extraction samples it, and the fake
 * service records the size of each snapshot and answers with a numbered text. The expected
 * transcript is then built from the number of snapshots received, so a case need not fix how many
 * frames can be decoded. The snapshot list is shared by all cases and must be cleared before each
 * run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>

#include "common/error.h"
#include "run/run_extraction.h"
#include "testing/fake_ocr_service.h"
#include "testing/recording_preview.h"
#include "testing/temp_dir.h"
#include "testing/test_video.h"

namespace subtext {
namespace {

using testing::RecordedRequest;
using testing::TempDir;

// With 40 frames and one sample every 10, a run takes at most 4 samples.
constexpr int kFrames = 40;
constexpr int64_t kInterval = 10;

// Shortens the file in place. The minimum matters because resize would otherwise pad a shorter
// file with NUL bytes.
std::string cut_to(const std::string& path, size_t size) {
  std::string bytes = testing::read_file(path);
  bytes.resize(std::min(size, bytes.size()));
  testing::write_file(path, bytes);
  return path;
}

// The smaller of the two limits wins: SIZE_MAX leaves only the fraction in force, and a fraction
// of 1.0 leaves only at_most.
std::string mp4_cut_to(const TempDir& dir, double fraction, size_t at_most) {
  const std::string path = dir.file("video.mp4");
  testing::write_test_video(path, kFrames);
  const size_t size = testing::read_file(path).size();
  return cut_to(path, std::min(static_cast<size_t>(size * fraction), at_most));
}

// The command goes through the shell, so callers put paths in single quotes. A failed assertion
// leaves only this helper; the caller carries on, with the test already marked as failed.
void ffmpeg(const std::string& arguments) {
  const std::string command = "ffmpeg -nostdin -v error -y " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// An MPEG transport stream of `frames` frames of the given size, numbered from `first`.
std::string transport_stream(const TempDir& dir, const std::string& name, int frames, int first,
                             cv::Size size) {
  // The frames are first written to an intermediate file, which ffmpeg then encodes. With first =
  // 21, the frame n = 1 is painted with number 21, so a second stream can carry on the count of
  // the first.
  const std::string lossless = dir.file(name + ".mkv");
  testing::write_test_video(
      lossless, frames, size.width, size.height,
      [first](int n, cv::Mat& frame) { testing::paint_frame_number(first + n - 1, frame); });
  const std::string ts = dir.file(name + ".ts");
  ffmpeg("-i '" + lossless + "' -c:v mpeg2video -q:v 2 '" + ts + "'");
  return ts;
}

// Transport streams may be joined byte for byte; the decoder meets the new size midway.
std::string size_change(const TempDir& dir, cv::Size first, cv::Size second) {
  // Frames 1 to 20 have the first size, 21 to 40 the second.
  const int half = kFrames / 2;
  std::string bytes = testing::read_file(transport_stream(dir, "first", half, 1, first)) +
                      testing::read_file(transport_stream(dir, "second", half, half + 1, second));
  testing::write_file(dir.file("video.ts"), bytes);
  return dir.file("video.ts");
}

struct BrokenVideoCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // returns the path to open
  Rectangle rectangle;
  // Every snapshot has one of these sizes. Where the frames change size, the decoder may
  // hand them over at either size, so the crop must fit whichever comes.
  std::vector<cv::Size> sizes;
  size_t min_samples = 0;  // 0 where not opening at all is as good as decoding what is there
};

// The handler answers token requests separately, so only recognition requests are counted. It
// stores the size before it builds the reply, which makes the first text "sample 1" and restarts
// the count whenever seen is cleared.
class BrokenVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loopback.service().set_handler([this](const RecordedRequest& request) {
      if (request.path == "/oauth/2.0/token") return testing::token_reply();
      seen.push_back(testing::decode_snapshot(request).size());
      return testing::words_reply({"sample " + std::to_string(seen.size())});
    });
  }

  testing::TempDir dir{true};
  testing::LoopbackService loopback;
  std::vector<cv::Size> seen;
};

TEST_F(BrokenVideoTest, ABrokenVideoNeverCrashesTheRunAndTheTranscriptIsWritten) {
  // 598 - 36 = 562 wide and 330 - 292 = 38 high, which is the size expected in region_size.
  const Rectangle region = std::vector<int64_t>{36, 292, 598, 330};
  // The expected crops are 640x40 in a big frame and 320x40 in a small one: the height stays the
  // same while the width is cut to the frame.
  const Rectangle band = std::vector<int64_t>{0, -40, 640, 360};
  const std::vector<cv::Size> region_size = {{562, 38}};
  const cv::Size big(640, 360), small(320, 180);
  auto file_of = [](std::string bytes) {
    return [bytes](const TempDir& d) {
      testing::write_file(d.file("video.mp4"), bytes);
      return d.file("video.mp4");
    };
  };
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  const std::string noise = [] {
    std::mt19937 random(7);
    std::string bytes(256 * 1024, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
  }();
  const BrokenVideoCase cases[] = {
      {"MP4 cut to half", [](auto& d) { return mp4_cut_to(d, 0.5, SIZE_MAX); }, region,
       region_size},
      {"MP4 with its index first, cut to half",
       [](auto& d) {
         const std::string tail_index = mp4_cut_to(d, 1.0, SIZE_MAX);
         const std::string path = d.file("indexed.mp4");
         // With the index at the front, it survives the cut, so this case can demand at least one
         // sample, unlike the plain half file above.
         ffmpeg("-i '" + tail_index + "' -c copy -movflags +faststart '" + path + "'");
         return cut_to(path, testing::read_file(path).size() / 2);
       },
       region, region_size, 1},
      {"MP4 cut to 1 KB", [](auto& d) { return mp4_cut_to(d, 1.0, 1024); }, region, region_size},
      {"MPEG-TS cut to half",
       [](auto& d) {
         const std::string ts = transport_stream(d, "whole", kFrames, 1, {640, 360});
         return cut_to(ts, testing::read_file(ts).size() / 2);
       },
       region, region_size, 1},
      {"random bytes named .mp4", file_of(noise), region, region_size},
      {"zero-length file", file_of(""), region, region_size},
      {"directory named like the video",
       [](auto& d) {
         mkdir(d.file("video.mp4").c_str(), 0755);
         return d.file("video.mp4");
       },
       region, region_size},
      {"frames shrink midway, bottom band",
       [=](auto& d) { return size_change(d, big, small); },
       band,
       {{640, 40}, {320, 40}},
       3},
      {"frames shrink midway, whole frame",
       [=](auto& d) { return size_change(d, big, small); },
       WholeFrame{},
       {big, small},
       3},
      {"frames grow midway, bottom band",
       [=](auto& d) { return size_change(d, small, big); },
       band,
       {{640, 40}, {320, 40}},
       3},
      {"frames grow midway, whole frame",
       [=](auto& d) { return size_change(d, small, big); },
       WholeFrame{},
       {big, small},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir video_dir;
    RunSettings settings;
    settings.mp4Name = c.make(video_dir);
    settings.rectangle = c.rectangle;
    settings.timeS = kInterval;
    seen.clear();
    // Without this, the transcript of the previous case could satisfy the check that the file
    // exists.
    unlink("test.txt");
    testing::RecordingPreview preview;
    std::ostringstream out, err;
    EXPECT_NO_THROW(run_extraction(settings, {"ak", "sk"}, out, err, preview,
                                   OcrService{loopback.host(), loopback.ca_file()}));
    // Holds even for a video that yields no sample; the transcript expected below is then an empty
    // file.
    ASSERT_TRUE(testing::file_exists("test.txt"));
    EXPECT_GE(seen.size(), c.min_samples);
    EXPECT_LE(seen.size(), static_cast<size_t>(kFrames / kInterval));
    for (const cv::Size& size : seen) {
      EXPECT_NE(std::find(c.sizes.begin(), c.sizes.end(), size), c.sizes.end()) << size;
    }
    // Each snapshot sent to the service must also have been shown in the preview, and nothing
    // else.
    EXPECT_EQ(preview.shown.size(), seen.size());
    // Whole-frame runs end each block of text with a blank line, the other runs with a single line
    // break.
    const char* block_end = run_mode(settings) == RunMode::whole_frame ? "\n\n" : "\n";
    std::string transcript;
    for (size_t i = 1; i <= seen.size(); ++i)
      transcript += "sample " + std::to_string(i) + block_end;
    EXPECT_EQ(testing::read_file("test.txt"), transcript);
  }
}

}  // namespace
}  // namespace subtext
