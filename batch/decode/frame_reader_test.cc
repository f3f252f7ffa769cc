#include "decode/frame_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/error.h"
#include "testing/temp_dir.h"
#include "testing/test_video.h"

namespace subtext::batch {
namespace {

using subtext::testing::frame_number_of;
using subtext::testing::TempDir;
using subtext::testing::write_test_video;

constexpr int kFrames = 75;  // numbered from 1
constexpr double kEverything = -std::numeric_limits<double>::infinity();

void ffmpeg(const std::string& arguments) {
  const std::string command = "ffmpeg -nostdin -v error -y " + arguments;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// How a numbered test video is encoded.
struct Encoding {
  const char* name;
  const char* rate;     // frames a second
  const char* options;  // ffmpeg's output options
  bool turned;          // stored on its side with a rotation to show it upright
};

// A video of kFrames numbered frames, each one distinct, encoded as `e` says.
std::string numbered_video(const TempDir& dir, const Encoding& e) {
  const std::string raw = dir.file("raw.mkv"), video = dir.file(std::string(e.name) + ".mp4");
  write_test_video(raw, kFrames, 160, 96);
  // Frames keep their numbers at any rate: each one is given its new time, none is dropped.
  ffmpeg("-i '" + raw + "' -vf 'setpts=N/(" + e.rate + ")/TB' -r " + e.rate + " " + e.options +
         " '" + video + "'");
  if (!e.turned) return video;
  const std::string turned = dir.file(std::string(e.name) + "_turned.mp4");
  ffmpeg("-i '" + video + "' -c copy -metadata:s:v:0 rotate=90 '" + turned + "'");
  return turned;
}

struct Shown {
  int number;
  double ms;
};

// Every frame of the video, decoding everything.
std::vector<Shown> all_frames(const std::string& path) {
  FrameReader reader(path);
  std::vector<Shown> frames;
  Frame frame;
  while (reader.next(kEverything, frame))
    frames.push_back({frame_number_of(frame.image), frame.ms});
  return frames;
}

const char kBFrames[] = "-c:v libx264 -preset veryfast -bf 3 -g 30 -pix_fmt yuv420p";

TEST(FrameReader, GivesTheFirstFrameAtOrAfterEachTime) {
  const Encoding encodings[] = {
      {"still", "25", "-c:v libx264 -preset ultrafast -qp 0 -g 10 -pix_fmt yuv444p", false},
      {"ntsc", "24000/1001", kBFrames, false},
      {"bframes", "25", kBFrames, false},
      {"bframes", "25", kBFrames, true},
  };
  TempDir dir;
  for (const Encoding& e : encodings) {
    const std::string path = numbered_video(dir, e);
    const std::vector<Shown> all = all_frames(path);
    ASSERT_EQ(all.size(), static_cast<size_t>(kFrames)) << path;
    FrameReader sizes(path);
    const double frame_ms = sizes.frame_ms();
    EXPECT_EQ(sizes.size(), e.turned ? cv::Size(96, 160) : cv::Size(160, 96)) << path;
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(all[i].number, i + 1) << path;
      EXPECT_NEAR(all[i].ms, i * frame_ms, 0.5) << path;
    }
    // Increasing, as a run asks: on a frame, between frames, just short of one, far ahead.
    const double wanted[] = {0,    0.2,  frame_ms, 2.5 * frame_ms,          500, 1000 - 1e-3, 1000,
                             1001, 2002, 2900,     (kFrames - 1) * frame_ms};
    FrameReader reader(path);
    const cv::Rect crop(3, 5, 41, 29);
    reader.set_crop(crop);
    double last_from = kEverything;
    size_t expected = 0;  // the frame after the one given last
    for (double from : wanted) {
      if (from < last_from) continue;  // the same list serves every rate
      last_from = from;
      while (expected < all.size() && all[expected].ms + 1e-6 < from) ++expected;
      Frame frame;
      ASSERT_TRUE(reader.next(from, frame)) << path << " " << from;
      ASSERT_LT(expected, all.size());
      EXPECT_EQ(frame_number_of(frame.image), all[expected].number) << path << " " << from;
      EXPECT_DOUBLE_EQ(frame.ms, all[expected].ms) << path << " " << from;
      EXPECT_EQ(frame.image.size(), crop.size());
      ++expected;
    }
    Frame after;
    EXPECT_FALSE(reader.next(kFrames * frame_ms + 1, after)) << path;
    EXPECT_NEAR(reader.last_ms(), all.back().ms, 1e-6) << path;
  }
}

TEST(FrameReader, ConvertsACropAsTheWholeFrameCropped) {
  TempDir dir;
  const std::string flat = dir.file("detail.mp4"), turned = dir.file("detail_turned.mp4");
  ffmpeg("-f lavfi -i testsrc2=size=200x120:rate=25 -t 1 " + std::string(kBFrames) + " '" + flat +
         "'");
  ffmpeg("-i '" + flat + "' -c copy -metadata:s:v:0 rotate=270 '" + turned + "'");
  for (const std::string& path : {flat, turned}) {
    const cv::Size size = FrameReader(path).size();
    const cv::Rect crops[] = {{0, 0, size.width, size.height},
                              {1, 1, 33, 17},
                              {37, 51, 40, 30},
                              {size.width - 13, size.height - 7, 13, 7},
                              {0, size.height / 5 * 4, size.width, size.height / 5},
                              {5, 3, 1, 1}};
    for (const cv::Rect& shown : crops) {
      FrameReader whole(path), part(path);
      part.set_crop(shown);
      Frame a, b;
      int frames = 0;
      while (whole.next(kEverything, a)) {
        ASSERT_TRUE(part.next(kEverything, b)) << path;
        ASSERT_EQ(b.image.size(), shown.size()) << path;
        // Padding a view takes the pixels around it: a crop must stand alone.
        EXPECT_FALSE(a.image.isSubmatrix() || b.image.isSubmatrix()) << path;
        EXPECT_EQ(cv::norm(a.image(shown), b.image, cv::NORM_INF), 0)
            << path << " frame " << frames << " crop " << shown;
        ++frames;
      }
      EXPECT_EQ(frames, 25) << path;
    }
  }
}

TEST(FrameReader, DecodesOnlyTheFramesItNeeds) {
  TempDir dir;
  // Three B-frames between others, which nothing refers to.
  const std::string path =
      numbered_video(dir, {"sparse", "25",
                           "-c:v libx264 -preset veryfast -bf 3 -g 250 -pix_fmt yuv420p "
                           "-x264-params b-adapt=0:b-pyramid=none:scenecut=0",
                           false});
  FrameReader reader(path);
  Frame frame;
  std::vector<int> taken;
  for (double from = 0; reader.next(from, frame); from = frame.ms + 1000) {
    taken.push_back(frame_number_of(frame.image));
  }
  EXPECT_EQ(taken, (std::vector<int>{1, 26, 51}));
  EXPECT_LT(reader.decoded(), kFrames / 2) << "of " << kFrames;
}

// Players count time from the start of the file, not of its video stream: a video that starts
// two seconds after the file's audio shows its first frame at two seconds.
TEST(FrameReader, CountsTimeFromTheStartOfTheFile) {
  TempDir dir;
  const std::string video = numbered_video(dir, {"video", "25", kBFrames, false});
  for (const char* container : {"mp4", "ts", "mkv"}) {
    const std::string path = dir.file(std::string("late.") + container);
    ffmpeg("-f lavfi -i anullsrc=r=48000:cl=mono -itsoffset 2 -i '" + video +
           "' -t 5 -map 0:a -map 1:v -c:v copy -c:a aac '" + path + "'");
    FrameReader reader(path);
    Frame frame;
    ASSERT_TRUE(reader.next(kEverything, frame)) << path;
    EXPECT_EQ(frame_number_of(frame.image), 1) << path;
    EXPECT_NEAR(frame.ms, 2000, 40) << path;
    const double first_ms = frame.ms;
    // Asking for a time finds the frame shown then.
    FrameReader later(path);
    ASSERT_TRUE(later.next(2500, frame)) << path;
    EXPECT_EQ(frame_number_of(frame.image),
              1 + static_cast<int>(std::lround((frame.ms - first_ms) / 40)))
        << path;
    EXPECT_NEAR(frame.ms, 2500, 40) << path;
  }
}

// Two recordings of different sizes joined into one stream: the frames after the join are
// scaled to the first size, so a crop measured on the first frame still fits them.
TEST(FrameReader, ScalesFramesOfALaterSizeToTheFirst) {
  TempDir dir;
  const std::string raw = dir.file("raw.mkv");
  write_test_video(raw, 25, 160, 96);
  const std::string first = dir.file("first.ts"), second = dir.file("second.ts");
  ffmpeg("-i '" + raw + "' -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + first + "'");
  ffmpeg("-i '" + raw + "' -vf scale=120:72 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
         second + "'");
  const std::string joined = dir.file("joined.ts");
  ASSERT_EQ(std::system(("cat '" + first + "' '" + second + "' > '" + joined + "'").c_str()), 0);

  FrameReader reader(joined);
  ASSERT_EQ(reader.size(), cv::Size(160, 96));
  const cv::Rect bottom_fifth(0, 76, 160, 20);
  reader.set_crop(bottom_fifth);
  std::vector<int> numbers;
  Frame frame;
  while (reader.next(kEverything, frame)) {
    EXPECT_EQ(frame.image.size(), bottom_fifth.size());
    numbers.push_back(frame_number_of(frame.image));
  }
  ASSERT_EQ(numbers.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(numbers[i], i % 25 + 1) << i;
  EXPECT_EQ(reader.scaled_from(), std::optional<cv::Size>(cv::Size(120, 72)));
}

// A picture attached as cover art is not a video: audio with a cover is refused as having no
// video, and a video with a cover reads its real frames.
TEST(FrameReader, PassesOverCoverArt) {
  TempDir dir;
  const std::string cover = dir.file("cover.png"), video = dir.file("video.mp4");
  ffmpeg("-f lavfi -i testsrc2=size=64x64 -frames:v 1 '" + cover + "'");
  write_test_video(video, kFrames, 160, 96);
  const std::string tone = "-f lavfi -i sine=d=2 -i '" + cover + "' -map 0 -map 1 ";
  const std::string song_mp3 = dir.file("song.mp3"), song_m4a = dir.file("song.m4a");
  ffmpeg(tone + "-c:a libmp3lame -c:v mjpeg -disposition:v attached_pic '" + song_mp3 + "'");
  ffmpeg(tone + "-c:a aac -c:v png -disposition:v attached_pic '" + song_m4a + "'");
  for (const std::string& song : {song_mp3, song_m4a}) {
    try {
      FrameReader reader(song);
      ADD_FAILURE() << song << " opened as a video";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "has no video stream, only a still picture attached to its audio")
          << song;
    }
  }
  const std::string covered = dir.file("covered.mp4");
  ffmpeg("-i '" + cover + "' -i '" + video +
         "' -map 0 -map 1 -c copy -disposition:v:0 attached_pic '" + covered + "'");
  EXPECT_EQ(all_frames(covered).size(), static_cast<size_t>(kFrames));
}

// A file name with a colon is a file, whatever comes before the colon, and relative to the
// working directory.
TEST(FrameReader, OpensNamesWithAColonAsFiles) {
  TempDir dir;
  write_test_video(dir.file("plain.mkv"), 5, 160, 96);
  const char* names[] = {"10:30.mkv", "pipe:0.mkv", "file:named.mkv", "http:x.mkv"};
  char* was = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  for (const char* name : names) {
    ASSERT_EQ(std::rename("plain.mkv", name), 0) << name;
    try {
      EXPECT_EQ(all_frames(name).size(), 5u) << name;
    } catch (const Error& e) {
      ADD_FAILURE() << name << ": " << e.what();
    }
    ASSERT_EQ(std::rename(name, "plain.mkv"), 0) << name;
  }
  EXPECT_EQ(chdir(was), 0);
  std::free(was);
}

// Colours come out as they went in, whatever colour matrix and range the stream is tagged
// with: four patches of known colour, encoded as each row says, read whole and cropped.
TEST(FrameReader, ReadsColoursByTheStreamsMatrixAndRange) {
  struct Tagging {
    const char* name;
    const char* matrix;  // ffmpeg's name for it
    const char* range;   // tv: limited, pc: full
    const char* pixels;  // pixel format
  };
  const Tagging taggings[] = {
      {"bt601_limited", "bt470bg", "tv", "yuv420p"},
      {"bt709_limited", "bt709", "tv", "yuv420p"},
      {"bt601_full", "bt470bg", "pc", "yuv420p"},
      {"bt709_full", "bt709", "pc", "yuv420p"},
      {"bt709_limited_10bit", "bt709", "tv", "yuv420p10le"},
      {"bt601_full_10bit", "bt470bg", "pc", "yuv420p10le"},
      {"jpeg_full", "bt470bg", "pc", "yuvj420p"},
  };
  constexpr int kSide = 48;  // of each patch
  const cv::Vec3b patches[] = {{40, 60, 200}, {70, 180, 40}, {200, 70, 50}, {220, 220, 220}};
  const char* colours[] = {"0xC83C28", "0x28B446", "0x3246C8", "0xDCDCDC"};  // RGB of the same
  TempDir dir;
  for (const Tagging& t : taggings) {
    const std::string path = dir.file(std::string(t.name) + ".mp4");
    std::string graph;
    for (int i = 0; i < 4; ++i) {
      graph += "color=c=" + std::string(colours[i]) + ":s=" + std::to_string(kSide) + "x" +
               std::to_string(kSide) + ":r=5:d=0.4,format=rgb24[p" + std::to_string(i) + "];";
    }
    graph += std::string("[p0][p1][p2][p3]hstack=4,scale=out_color_matrix=") + t.matrix +
             ":out_range=" + t.range + ",format=" + t.pixels;
    ffmpeg("-filter_complex '" + graph + "' -c:v libx264 -qp 0 -preset ultrafast -colorspace " +
           t.matrix + " -color_range " + t.range + " '" + path + "'");
    const cv::Rect crops[] = {{}, {4, 6, 4 * kSide - 10, kSide - 12}};
    for (const cv::Rect& crop : crops) {
      FrameReader reader(path);
      reader.set_crop(crop);
      Frame frame;
      ASSERT_TRUE(reader.next(kEverything, frame)) << path;
      for (int i = 0; i < 4; ++i) {
        // The middle of each patch, away from where chroma is shared with the next one.
        const cv::Rect middle(i * kSide + 16 - crop.x, 16 - crop.y, 16, 16);
        const cv::Scalar mean = cv::mean(frame.image(middle));
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(mean[c], patches[i][c], 3)
              << t.name << " crop " << crop << " patch " << i << " channel " << c;
        }
      }
    }
  }
}

TEST(FrameReadAhead, GivesTheFramesTheReaderGivesAndStopsEarly) {
  TempDir dir;
  const std::string path = numbered_video(dir, {"ahead", "25", kBFrames, false});
  {
    FrameReader reader(path);
    FrameReadAhead ahead(
        reader, [](double ms) { return ms + 200; }, 0);
    std::vector<int> taken;
    Frame frame;
    while (ahead.next(frame)) taken.push_back(frame_number_of(frame.image));
    EXPECT_EQ(taken, (std::vector<int>{1, 6, 11, 16, 21, 26, 31, 36, 41, 46, 51, 56, 61, 66, 71}));
    EXPECT_FALSE(ahead.next(frame));
    EXPECT_NEAR(ahead.end_ms(), (kFrames - 1) * 40.0, 1e-6);
  }
  {
    // Stopping after one frame leaves the thread waiting with the frames its bytes allow
    // (here five frames' worth, or the two it always keeps) decoded; destroying the
    // read-ahead ends it.
    const size_t frame_bytes = 160 * 96 * 3;
    for (const auto& [ahead_bytes, most_decoded] :
         {std::pair<size_t, size_t>{5 * frame_bytes, 8}, {1, 5}}) {
      FrameReader reader(path);
      {
        FrameReadAhead ahead(
            reader, [](double) { return kEverything; }, kEverything, ahead_bytes);
        Frame frame;
        ASSERT_TRUE(ahead.next(frame));
        EXPECT_EQ(frame_number_of(frame.image), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      EXPECT_GE(reader.decoded(), most_decoded - 3) << ahead_bytes;
      EXPECT_LE(reader.decoded(), most_decoded) << ahead_bytes;
    }
  }
  {
    // What the reading thread throws reaches the caller after the frames before it.
    FrameReader reader(path);
    FrameReadAhead ahead(
        reader,
        [](double ms) {
          if (ms > 100) throw std::runtime_error("no further");
          return ms + 40;
        },
        0);
    Frame frame;
    int taken = 0;
    try {
      while (ahead.next(frame)) ++taken;
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "no further");
    }
    EXPECT_EQ(taken, 4);  // 0, 40, 80, 120 ms
  }
}

}  // namespace
}  // namespace subtext::batch
